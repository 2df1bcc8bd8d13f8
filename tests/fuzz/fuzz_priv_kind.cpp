/*
 * The private camera extension's answers as its camera kind (access type
 * 2) reads them: the open (device information, capabilities, the
 * extension's services and encoder options, profiles, disconnect store,
 * relays, snapshot addresses) and the kind's reading slots (basic
 * information, motion, tamper, the smart detections, the snapshot switch).
 * Input: an operation byte, then the camera's HTTP answers, NUL-separated,
 * one per connection (see fuzz_soap.h). The slots run on a camera whose
 * services are set as an open leaves them. Whatever the answers, the kind
 * ends each call with a code, keeps its texts terminated, and the camera
 * object frees everything (LeakSanitizer).
 */
#include <cstring>

#include "platform/bp/bp_log.h"
#include "src/oag/oag_onvif_kind.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_soap.h"

namespace {

constexpr uint32_t kPrivKind = 2;
const char kHost[] = "http://127.0.0.1";

template <size_t N>
void CheckText(const char (&sz)[N])
{
    FUZZ_CHECK(memchr(sz, '\0', N) != nullptr);
}

template <size_t N>
void SetText(char (&sz)[N], const char *pszPath)
{
    snprintf(sz, N, "%s%s", kHost, pszPath);
}

/* Services and profile tokens as an open of the kind leaves them. */
void AsOpened(OAG_ONVIF_DEV_S *pst)
{
    SetText(pst->stService.stDevice.szAddr, "/onvif/device_service");
    SetText(pst->stService.stMedia.szAddr, "/onvif/Media");
    SetText(pst->stService.stAnalytics.szAddr, "/onvif/Analytics");
    SetText(pst->stService.stImaging.szAddr, "/onvif/Imaging");
    SetText(pst->stService.stPtz.szAddr, "/onvif/PTZ");
    SetText(pst->stService.stPlus.szAddr, "/onvif/Plus");
    pst->stService.stPlus.u32Present = 1;
    pst->stPlusCap.u32FlagC = 1;
    snprintf(pst->astStream[0].szProfileToken, 64, "%s", "Profile_1");
    snprintf(pst->astStream[0].szVideoSrcToken, 64, "%s", "VideoSource_1");
    snprintf(pst->astStream[0].szVideoEncToken, 64, "%s", "VideoEncoder_1");
    snprintf(pst->astStream[0].szAnalyticsToken, 64, "%s", "VideoAnalytics_1");
    pst->astStream[0].u32Valid = 1;
    pst->u32AlarmInNum = 2;
    pst->u32Opened = 1;
}

void CheckKind(const OAG_ONVIF_DEV_S *pst)
{
    CheckText(pst->stDevInfo.szManufacturer);
    CheckText(pst->stDevInfo.szModel);
    CheckText(pst->stDevInfo.szFirmwareVersion);
    CheckText(pst->stDevInfo.szSerialNumber);
    CheckText(pst->szMac);
    CheckText(pst->szLocalAddr);
    CheckText(pst->stService.stPlus.szAddr);
    CheckText(pst->stService.stMedia.szAddr);
    FUZZ_CHECK(pst->u32AlarmInNum <= OAG_ONVIF_ALARM_IN_MAX);
    for (const auto &st : pst->astStream) {
        CheckText(st.szProfileToken);
        CheckText(st.szTcpUri);
        CheckText(st.szUdpUri);
        CheckText(st.szSnapUri);
    }
    for (const auto &st : pst->astAlarmIn)
        CheckText(st.szToken);
}

template <typename T>
uint32_t Slot(OAG_DEV_S *pstDev, OAG_DEV_CFG_PF pfn)
{
    T st = {};
    return pfn != nullptr ? pfn(pstDev, 0, &st) : 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    FuzzSoapInstall();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 1 || ulSize > 262144)
        return -1;
    OAG_DEV_S *pstDev = OAG_DEV_Transmigration_SpawnByType(kPrivKind);
    if (pstDev == nullptr)
        FuzzFail("SpawnByType");
    Dev_SetDevCode(pstDev, "IPC5");
    Dev_SetServiceUrl(pstDev, "http://127.0.0.1/onvif/device_service");
    Dev_SetUserPwd(pstDev, "admin", "pa:ss");
    Dev_SetAddr(pstDev, "127.0.0.1", 80);
    pstDev->u8AccessType = kPrivKind;
    auto *pst = static_cast<OAG_ONVIF_DEV_S *>(pstDev);
    FuzzSoapFeed(pu8Data + 1, ulSize - 1);
    const uint8_t u8Op = pu8Data[0] % 10;
    if (u8Op == 0) {
        OAG_DEV_PARAM_S stParam = {};
        OAG_DEV_OPEN_PARAM_S stOpen = {&stParam, nullptr, 0, 5};
        if (Dev_OpenDev(pstDev, &stOpen) == 0)
            FUZZ_CHECK(stOpen.u8ChlNum == pst->u8IpcChlNum);
    } else {
        AsOpened(pst);
        switch (u8Op) {
        case 1: {
            auto *pstParam = new OAG_DEV_PARAM_S();
            (void)pstDev->_GetDevBasicInfo(pstDev, 0, pstParam);
            CheckText(pstParam->szNetmask);
            CheckText(pstParam->szGateway);
            delete pstParam;
            break;
        }
        case 2:
            (void)Slot<OAG_MOV_DETECT_S>(pstDev, pstDev->_GetMovDetect);
            break;
        case 3:
            (void)Slot<OAG_TAMPER_PROOF_S>(pstDev, pstDev->_GetTamperProof);
            break;
        case 4:
            (void)Slot<OAG_SMART_AUDIO_DETECT_S>(pstDev, pstDev->_GetAudioDetect);
            break;
        case 5:
            (void)Slot<OAG_SMART_LINE_DETECT_S>(pstDev, pstDev->_GetLineCrossDetect);
            break;
        case 6:
            (void)Slot<OAG_SMART_FIELD_DETECT_S>(pstDev, pstDev->_GetFieldDetect);
            break;
        case 7:
            (void)Slot<OAG_SMART_FACE_DETECT_S>(pstDev, pstDev->_GetFaceDetect);
            break;
        case 8:
            (void)Slot<OAG_SMART_PEOPLE_COUNT_S>(pstDev, pstDev->_GetPeopleCount);
            break;
        default:
            (void)Slot<uint32_t>(pstDev, pstDev->_GetSmartBasicInfo);
            break;
        }
    }
    CheckKind(pst);
    (void)Dev_CloseDev(pstDev);
    OAG_DEV_Transmigration_KillByType(kPrivKind, pstDev);
    return 0;
}
