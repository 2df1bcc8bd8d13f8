/*
 * ONVIF answers as the camera side's client reads them: the generated
 * gSOAP deserializers behind the client calls the camera kinds make most
 * (device information, capabilities, services and scopes, profiles and
 * stream addresses, snapshot address, relay outputs, network interfaces)
 * and the event notifications a camera pushes. Input: an operation byte,
 * then the camera's HTTP answers, NUL-separated, one per connection the
 * call opens (a 401 Digest challenge leads to a second one). Whatever the
 * answers, a call ends with a code, the texts it fills stay terminated in
 * their fields, and nothing it allocates outlives it (LeakSanitizer).
 */
#include <cstring>
#include <string>

#include "platform/bp/bp_log.h"
#include "src/oag/onvif/oag_onvif.h"
#include "src/oag/onvif/oag_soap.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_soap.h"

namespace {

const char kUrl[] = "http://192.0.2.10/onvif/device_service";
const char kMediaUrl[] = "http://192.0.2.10/onvif/Media";
const char kUser[] = "admin";
const char kPasswd[] = "pa:ss";

template <size_t N>
void CheckText(const char (&sz)[N])
{
    FUZZ_CHECK(memchr(sz, '\0', N) != nullptr);
}

void CheckStream(const OAG_ONVIF_STREAM_INFO_S &st)
{
    CheckText(st.szProfileToken);
    CheckText(st.szVideoEncToken);
    CheckText(st.szVideoSrcToken);
    CheckText(st.szVideoSrcCfgToken);
    CheckText(st.szAnalyticsToken);
    CheckText(st.szAudioEncToken);
    CheckText(st.szPtzCfgToken);
    CheckText(st.szPtzNodeToken);
    CheckText(st.szUdpUri);
    CheckText(st.szTcpUri);
    CheckText(st.szSnapUri);
}

void OpDeviceInfo()
{
    OAG_ONVIF_DEV_INFO_S st = {};
    (void)OAG_Onvif_GetDeviceInfo(kUrl, kUser, kPasswd, &st);
    CheckText(st.szManufacturer);
    CheckText(st.szModel);
    CheckText(st.szFirmwareVersion);
    CheckText(st.szSerialNumber);
    CheckText(st.szHardwareId);
}

void OpCapabilities()
{
    uint32_t u32In = 0, u32Relay = 0;
    OAG_ONVIF_SERVICE_ADDR_S stAddr = {};
    OAG_PLUS_SERVICE_CAP_S stCap = {};
    (void)OAG_Onvif_GetCapabilities(kUrl, kUser, kPasswd, &u32In, &u32Relay, &stAddr, &stCap);
    for (const OAG_ONVIF_ADDR_SLOT_S *p : {&stAddr.stDevice, &stAddr.stDeviceIO, &stAddr.stAnalytics, &stAddr.stEvents,
                                           &stAddr.stImaging, &stAddr.stMedia, &stAddr.stPtz, &stAddr.stSearch,
                                           &stAddr.stReplay, &stAddr.stPlus})
        CheckText(p->szAddr);
}

void OpServices()
{
    OAG_PLUS_SERVICE_CAP_S stCap = {};
    (void)OAG_Onvif_Devicemgmt_GetServices(kUrl, kUser, kPasswd, 0, &stCap);
    uint32_t u32Type = 0;
    char szScope[64];
    memset(szScope, 0x5A, sizeof(szScope));
    if (OAG_Onvif_Devicemgmt_GetScopes(kUrl, kUser, kPasswd, &u32Type, szScope) == 0)
        CheckText(szScope);
}

void OpRtspUri()
{
    OAG_ONVIF_PTZ_CFG_REF_S stPtz = {};
    uint8_t u8Num = 0;
    char szToken[64] = {};
    OAG_ONVIF_STREAM_INFO_S astStream[3] = {};
    uint32_t u32Tcp = 0;
    (void)OAG_Onvif_GetRtspUri(kMediaUrl, &stPtz, kUser, kPasswd, 0, &u8Num, szToken, astStream, &u32Tcp);
    CheckText(szToken);
    CheckText(stPtz.szPtzCfgToken);
    CheckText(stPtz.szPtzNodeToken);
    for (const auto &st : astStream)
        CheckStream(st);
}

void OpSnapshotUri()
{
    OAG_ONVIF_STREAM_INFO_S astStream[3] = {};
    snprintf(astStream[0].szProfileToken, sizeof(astStream[0].szProfileToken), "%s", "Profile_1");
    (void)OAG_Onvif_Media_GetSnapshotUri(kMediaUrl, kUser, kPasswd, 0, 0, astStream);
    for (const auto &st : astStream)
        CheckStream(st);
}

void OpRelays()
{
    OAG_ONVIF_RELAY_OUTPUTS_S st = {};
    if (OAG_Onvif_Devicemgmt_GetRelayOutputs(kUrl, kUser, kPasswd, &st) == 0) {
        FUZZ_CHECK(st.u16Num <= sizeof(st.astOutput) / sizeof(st.astOutput[0]));
        for (const auto &stOut : st.astOutput)
            CheckText(stOut.szToken);
    }
}

void OpNetwork()
{
    OAG_ONVIF_NET_CFG_S st = {};
    (void)OAG_Onvif_Devicemgmt_GetNetworkInterfaces(kUrl, kUser, kPasswd, &st);
    CheckText(st.szIPv4);
    CheckText(st.szGateway);
    char szMac[32];
    memset(szMac, 0x5A, sizeof(szMac));
    if (OAG_Onvif_GetMacInfo(kUrl, kUser, kPasswd, "192.0.2.10", szMac) == 0)
        CheckText(szMac);
}

/* A notification the camera pushes to the recorder's event listener. */
void OpNotify()
{
    OAG_SOAP_CTX_S *pstCtx = OAG_SOAP_PUB_Init();
    if (pstCtx == nullptr)
        FuzzFail("OAG_SOAP_PUB_Init");
    pstCtx->socket = pstCtx->fopen(pstCtx, kUrl, "192.0.2.10", 80);
    struct __tev__Notify stIn = {};
    if (soap_recv___tev__Notify(pstCtx, &stIn) == SOAP_OK && stIn.wsnt__Notify != nullptr) {
        const struct _wsnt__Notify &stNotify = *stIn.wsnt__Notify;
        for (int m = 0; m < stNotify.__sizeNotificationMessage; m++) {
            const struct wsnt__NotificationMessageHolderType &stHolder = stNotify.NotificationMessage[m];
            if (stHolder.Topic != nullptr && stHolder.Topic->__mixed != nullptr)
                FUZZ_CHECK(strlen(stHolder.Topic->__mixed) < OAG_ONVIF_MAX_ANSWER);
        }
    }
    OAG_SOAP_PUB_Destroy(&pstCtx);
}

void (*const kOps[])() = {OpDeviceInfo, OpCapabilities, OpServices, OpRtspUri,
                          OpSnapshotUri, OpRelays,      OpNetwork,  OpNotify};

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
    FuzzSoapFeed(pu8Data + 1, ulSize - 1);
    kOps[pu8Data[0] % (sizeof(kOps) / sizeof(kOps[0]))]();
    return 0;
}
