/*
 * Device IO: the recorder's alarm outputs as relay outputs and its alarm
 * inputs as digital inputs, local ones and those of its cameras, through
 * the device service and the device IO service alike. Lists and settings
 * belong to "conf", an output's delay range to "rm".
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/bp/bp.h"
#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_deviceio.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media_internal.h"
#include "src/ons/ons_req_util.h"
#include "src/vmp_msg/vmp_msg_alarm_io.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"

namespace {

using ons_fault::kInvalidArgVal;
using ons_fault::kAction;
// Answered when a relay token does not parse, names a number beyond the device's outputs, or
// belongs to an output whose delay range cannot be read.
constexpr uint32_t kNoRelay = 346;
// Covers a delay that is missing, cannot be parsed or lies outside the output's range.
constexpr uint32_t kBadDelay = 347;
// Answered for any mode other than bistable, the one mode GetRelayOutputs and
// GetRelayOutputOptions report.
constexpr uint32_t kBadMode = 348;
using ons_fault::kOutOfMemory;
// One wait value shared by the requests to "conf" and "rm" in this code. Listing outputs asks once
// for the list and once more per output, so the waits can add up.
constexpr uint32_t kIoWait = 5;
// Used by the token parser. Token() spells the same text in its own format strings, so both must
// change together or the tokens handed out would no longer be accepted.
constexpr const char *kOutPrefix = "AlarmOutput_";

/* The inputs (bInputs) or outputs as "conf" lists them. */
uint32_t GetSwitchList(bool bInputs, std::vector<VMP_RES_CODE_S> *pvecOut)
{
    VMP_OBJ_PTR<VMP_QUERY_BOOLEAN_LIST_MSG_S> pstObj(
        VMP_CreateQueryBooleanListMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    // Set before encoding, unlike the body fields, which are written afterwards.
    pstObj->u32IsAlarmIn = bInputs ? 1 : 0;
    if (!ONS_EncodeReq(pstObj.get()))
        return BP_E_NOMEM;
    ONS_InnerLog(pstObj->stUserLog.Body());
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint16_t u16Cmd = bInputs ? VMP_MSG_QUERY_BOOLEAN_LIST : VMP_MSG_QUERY_BOOLEAN_LIST_EX;
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), u16Cmd, "conf", kIoWait);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Query switchlist [%lu] failed[%lu]", static_cast<unsigned long>(u16Cmd),
                static_cast<unsigned long>(u32Ret));
        return BP_E_GENERAL;
    }
    // Cleared only once the answer has arrived, so that a reused vector does not mix old and new
    // entries.
    pvecOut->clear();
    for (uint32_t i = 0; i < pstObj->stList.Count(); i++)
        pvecOut->push_back(pstObj->stList.At(i)->stResCode);
    return 0;
}

// Reads the settings of one output, addressed by its resource code. pstOut is written only on
// success.
uint32_t GetAlarmOutput(const VMP_RES_CODE_S &stCode, VMP_ALARM_OUT_INFO_S *pstOut)
{
    VMP_OBJ_PTR<VMP_QUERY_ALARM_OUTPUT_MSG_S> pstObj(
        VMP_CreateQueryAlarmOutputMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (!ONS_EncodeReq(pstObj.get()))
        return BP_E_NOMEM;
    ONS_InnerLog(pstObj->stUserLog.Body());
    *pstObj->stResCode.Body() = stCode;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    // A successful ask does not by itself mean the record was in the answer, so the body pointer
    // is tested before it is copied.
    if (ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_QUERY_ALARM_OUTPUT, "conf", kIoWait) != 0 ||
        pstObj->stOutInfo.Body() == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "alarm output info Rsp Failed[%lu]", 112ul);
        return BP_E_GENERAL;
    }
    *pstOut = *pstObj->stOutInfo.Body();
    return 0;
}

// Writes a complete settings record for one output. The result of the ask is returned unchanged,
// and the caller turns it into a client fault.
uint32_t SetAlarmOutput(const VMP_RES_CODE_S &stCode, const VMP_ALARM_OUT_INFO_S &stInfo)
{
    VMP_OBJ_PTR<VMP_SET_ALARM_OUTPUT_MSG_S> pstObj(
        VMP_CreateSetAlarmOutputMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    // Marks the settings element as present before the encode call; its content is filled in after
    // it.
    pstObj->stOutInfo.u32Present = 1;
    if (!ONS_EncodeReq(pstObj.get()))
        return BP_E_NOMEM;
    ONS_InnerLog(pstObj->stUserLog.Body());
    *pstObj->stResCode.Body() = stCode;
    *pstObj->stOutInfo.Body() = stInfo;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    return ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_SET_ALARM_OUTPUT, "conf", kIoWait);
}

/* The delay range of an output (IE 597 of 506, mask 0x10). */
uint32_t GetSwitchCap(const VMP_RES_CODE_S &stCode, uint32_t *pu32Min, uint32_t *pu32Max)
{
    VMP_OBJ_PTR<VMP_QRY_CHL_CAP_MSG_S> pstObj(VMP_CreateQryChlCapMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (!ONS_EncodeReq(pstObj.get()))
        return BP_E_NOMEM;
    ONS_InnerLog(pstObj->stUserLog.Body());
    // The output is named in the channel header and the wanted capability in the mask. Both are
    // needed for the answer to hold the range of this output.
    pstObj->stChlHeader.Body()->stResCode = stCode;
    pstObj->stCapMask.Body()->u32CapMask = 0x10;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    // The minimum comes from u16Cap4 and the maximum from u16Cap6. If the ask fails or the
    // capability is absent, neither output is touched.
    if (ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_QRY_CHL_CAP, "rm", kIoWait) != 0 || pstObj->stSwitchCap.Body() == nullptr)
        return BP_E_GENERAL;
    *pu32Min = pstObj->stSwitchCap.Body()->u16Cap4;
    *pu32Max = pstObj->stSwitchCap.Body()->u16Cap6;
    return 0;
}

// Switches one output on or off by hand. u8Action is 1 for active and 0 for inactive, as
// SetRelayOutputState passes it.
uint32_t SetAlarmOutputState(const VMP_RES_CODE_S &stCode, uint8_t u8Action)
{
    VMP_OBJ_PTR<VMP_MANUALLY_ACTION_OUTPUT_MSG_S> pstObj(
        VMP_CreateManuallyActionOutputMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    // Both lists get their count before encoding, and only then are their entries at index 0
    // written. The message could carry more outputs, but one is sent per call.
    pstObj->stUserLog.SetCount(1);
    pstObj->stOutputs.SetCount(1);
    if (!ONS_EncodeReq(pstObj.get()))
        return BP_E_NOMEM;
    ONS_InnerLog(pstObj->stUserLog.At(0));
    pstObj->stAction.Body()->u8State = u8Action;
    pstObj->stAction.Body()->u8Opener = 1;
    *pstObj->stOutputs.At(0) = stCode;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    return ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_MANUALLY_ACTION_OUTPUT, "conf", kIoWait);
}

// Builds the public token from a resource code. Mapping index 0 means a local port: channel 2
// gives "AlarmOutput_2", while channel 2 of mapping index 3 gives "AlarmOutput_D3_2".
// ONS_DEVICEIO_GetResCodeByRelayOutputToken reverses the output forms. Callers treat a null result
// as out of memory.
char *Token(bool bOutput, const VMP_RES_CODE_S &st)
{
    char sz[64];
    const unsigned uMap = st.u8MappingChlIndex;
    const unsigned uChl = st.u8ChlID;
    if (bOutput) {
        if (uMap == 0)
            snprintf(sz, sizeof(sz), "AlarmOutput_%u", uChl);
        else
            snprintf(sz, sizeof(sz), "AlarmOutput_D%u_%u", uMap, uChl);
    } else {
        if (uMap == 0)
            snprintf(sz, sizeof(sz), "AlarmInput_%u", uChl);
        else
            snprintf(sz, sizeof(sz), "AlarmInput_D%u_%u", uMap, uChl);
    }
    return ONS_PUB_SoapStrdup(sz);
}

// Lists the outputs with their settings for both services. The output parameters are written only
// at the end, so an empty list returns 0 and leaves them as they were. One output whose settings
// cannot be read fails the whole list.
uint32_t GetRelayOutputs(int *ps32Num, struct tt__RelayOutput **ppastOut)
{
    std::vector<VMP_RES_CODE_S> vec;
    uint32_t u32Ret = GetSwitchList(false, &vec);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Query input switchlist failed[%lu]", static_cast<unsigned long>(u32Ret));
        return kAction;
    }
    if (vec.empty())
        return 0;
    auto *pastOut = ONS_SoapZero<struct tt__RelayOutput>(vec.size());
    if (pastOut == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "malloc memory failed.");
        return kOutOfMemory;
    }
    for (size_t i = 0; i < vec.size(); i++) {
        VMP_ALARM_OUT_INFO_S stInfo{};
        if (GetAlarmOutput(vec[i], &stInfo) != 0)
            return kAction;
        struct tt__RelayOutput &st = pastOut[i];
        st.token = Token(true, vec[i]);
        st.Properties = ONS_SoapZero<struct tt__RelayOutputSettings>();
        if (st.token == nullptr || st.Properties == nullptr)
            return kOutOfMemory;
        // A constant, in line with SetRelayOutputSettings, which accepts no other mode.
        st.Properties->Mode = tt__RelayMode__Bistable;
        char sz[32];
        // The delay is written in seconds alone: 90 becomes "PT90S" rather than "PT1M30S".
        // ONS_DEVICEIO_ParseDuration reads either form back as 90.
        snprintf(sz, sizeof(sz), "PT%uS", stInfo.u32Delay);
        st.Properties->DelayTime = ONS_PUB_SoapStrdup(sz);
        // Type 2 stands for idle closed and 1 for idle open, the same pairs SetRelayOutputSettings
        // writes. Any other value is logged and shown as open, so one odd record does not spoil
        // the list.
        if (stInfo.u8AlarmType == 2) {
            st.Properties->IdleState = tt__RelayIdleState__closed;
        } else {
            if (stInfo.u8AlarmType != 1) {
                // One byte longer than the field and zeroed, so the name is terminated for the log
                // even if it fills its array.
                char szName[sizeof(stInfo.szName) + 1] = {};
                memcpy(szName, stInfo.szName, sizeof(stInfo.szName));
                ONS_LOG(BP_LOG_NOTICE, 0, "the output[%s] defaultStatus is error.", szName);
            }
            st.Properties->IdleState = tt__RelayIdleState__open;
        }
    }
    *ps32Num = static_cast<int>(vec.size());
    *ppastOut = pastOut;
    return 0;
}

// Checks everything before writing anything. The order decides which fault a client sees when
// several values are wrong: missing delay, mode, token, delay text, delay range, then idle state.
// Only a request that passes them all reaches "conf".
uint32_t SetRelayOutputSettings(const char *pszToken, const struct tt__RelayOutputSettings *pstProp)
{
    if (pszToken == nullptr || pstProp == nullptr)
        return kInvalidArgVal;
    if (pstProp->DelayTime == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kBadDelay, "The relayoutput delaytime is null.");
        return kBadDelay;
    }
    if (pstProp->Mode != tt__RelayMode__Bistable) {
        ONS_LOG(BP_LOG_ERROR, kBadMode, "The relayoutput RelayMode:[%u] is not support.",
                static_cast<unsigned>(pstProp->Mode));
        return kBadMode;
    }
    VMP_RES_CODE_S stCode{};
    if (ONS_DEVICEIO_GetResCodeByRelayOutputToken(pszToken, &stCode) != 0)
        return kNoRelay;
    uint32_t u32Delay = 0;
    // The parser caps huge values rather than wrapping them, so an oversized delay arrives at the
    // range test below as a large number and is not mistaken for a short one.
    if (ONS_DEVICEIO_ParseDuration(pstProp->DelayTime, &u32Delay) != 0) {
        ONS_LOG(BP_LOG_ERROR, kBadDelay, "Invalid relayoutput delaytime.");
        return kBadDelay;
    }
    uint32_t u32Min = 0;
    uint32_t u32Max = 0;
    // The range is asked for per output, since it depends on the resource code. If it cannot be
    // read the setting is refused rather than accepted unchecked.
    if (GetSwitchCap(stCode, &u32Min, &u32Max) != 0)
        return kNoRelay;
    // Both limits are allowed values: with a range of 5 to 300, delays of 5 and 300 pass while 4
    // and 301 give kBadDelay.
    if (u32Delay < u32Min || u32Delay > u32Max) {
        ONS_LOG(BP_LOG_ERROR, kBadDelay, "Invalid relayoutput delaytime:%u. MinTime:%u MaxTime:%u", u32Delay, u32Min,
                u32Max);
        return kBadDelay;
    }
    // Starts from zeros and not from the stored settings, so the record sent holds just the name,
    // the idle type and the delay set here.
    VMP_ALARM_OUT_INFO_S stInfo{};
    snprintf(stInfo.szName, sizeof(stInfo.szName), "%s", pszToken);
    if (pstProp->IdleState == tt__RelayIdleState__closed) {
        stInfo.u8AlarmType = 2;
    } else if (pstProp->IdleState == tt__RelayIdleState__open) {
        stInfo.u8AlarmType = 1;
    } else {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "IdleState:[%u] is Invalid.", static_cast<unsigned>(pstProp->IdleState));
        return kInvalidArgVal;
    }
    stInfo.u32Delay = u32Delay;
    const uint32_t u32Ret = SetAlarmOutput(stCode, stInfo);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Set Channel[%u]'s relayout[%s] failed.", stCode.u8ChlID, pszToken);
        return kAction;
    }
    return 0;
}

// Turns a token and a logical state into a manual action. The token is only parsed here, not
// looked up in the list of outputs as GetRelayOutputOptions does.
uint32_t SetRelayOutputState(const char *pszToken, enum tt__RelayLogicalState eState)
{
    if (pszToken == nullptr)
        return kInvalidArgVal;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = ONS_DEVICEIO_GetResCodeByRelayOutputToken(pszToken, &stCode);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to get ResCode by RelayOutputToken[%s].", u32Ret, pszToken);
        return kNoRelay;
    }
    uint8_t u8Action = 0;
    // Inactive keeps the initial 0. A value that is neither state is refused before any message
    // goes out.
    if (eState == tt__RelayLogicalState__active)
        u8Action = 1;
    else if (eState != tt__RelayLogicalState__inactive)
        return kInvalidArgVal;
    if ((u32Ret = SetAlarmOutputState(stCode, u8Action)) != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to set channel[%u]'s relay output state[token:%s].", u32Ret,
                stCode.u8ChlID, pszToken);
        return kAction;
    }
    return 0;
}

// Lists the inputs by token only, with no further query per input. It checks pstRsp itself, which
// is why its handler does not.
uint32_t GetDigitalInputs(struct _tmd__GetDigitalInputsResponse *pstRsp)
{
    if (pstRsp == nullptr)
        return kInvalidArgVal;
    std::vector<VMP_RES_CODE_S> vec;
    if (GetSwitchList(true, &vec) != 0)
        return kAction;
    if (vec.empty())
        return 0;
    auto *pastIn = ONS_SoapZero<struct tt__DigitalInput>(vec.size());
    if (pastIn == nullptr)
        return kOutOfMemory;
    // A failed token leaves the response untouched, as the count and the array are assigned after
    // the loop.
    for (size_t i = 0; i < vec.size(); i++)
        if ((pastIn[i].token = Token(false, vec[i])) == nullptr)
            return kOutOfMemory;
    pstRsp->__sizeDigitalInputs = static_cast<int>(vec.size());
    pstRsp->DigitalInputs = pastIn;
    return 0;
}

// Describes what SetRelayOutputSettings will accept for one output: the bistable mode and the
// delay range. Unlike the setters it also checks the token against the list of outputs.
uint32_t GetRelayOutputOptions(const struct _tmd__GetRelayOutputOptions *pstReq,
                               struct _tmd__GetRelayOutputOptionsResponse *pstRsp)
{
    if (pstReq == nullptr || pstRsp == nullptr || pstReq->RelayOutputToken == nullptr)
        return kInvalidArgVal;
    VMP_RES_CODE_S stCode{};
    if (ONS_DEVICEIO_GetResCodeByRelayOutputToken(pstReq->RelayOutputToken, &stCode) != 0)
        return kNoRelay;
    std::vector<VMP_RES_CODE_S> vec;
    uint32_t u32Ret = GetSwitchList(false, &vec);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Query output switchlist failed[%lu]", static_cast<unsigned long>(u32Ret));
        return kAction;
    }
    // A parsed token proves only its form, so the outputs sharing its mapping index are counted
    // and the channel must lie in 1 to that count. With two outputs under index 3,
    // "AlarmOutput_D3_2" passes and "AlarmOutput_D3_3" gives kNoRelay. This relies on the outputs
    // of a device being numbered from 1 without gaps.
    uint32_t u32Same = 0;
    for (const VMP_RES_CODE_S &st : vec)
        u32Same += st.u8MappingChlIndex == stCode.u8MappingChlIndex ? 1 : 0;
    if (stCode.u8ChlID < 1 || stCode.u8ChlID > u32Same)
        return kNoRelay;
    uint32_t u32Min = 0;
    uint32_t u32Max = 0;
    if (GetSwitchCap(stCode, &u32Min, &u32Max) != 0)
        return kNoRelay;
    // Mode and Discrete are pointers in the options struct, so each value needs memory of its own
    // that lasts as long as the response.
    auto *pstOpt = ONS_SoapZero<struct tmd__RelayOutputOptions>();
    auto *peMode = ONS_SoapZero<enum tt__RelayMode>();
    auto *peDiscrete = ONS_SoapZero<enum xsd__boolean>();
    if (pstOpt == nullptr || peMode == nullptr || peDiscrete == nullptr)
        return kOutOfMemory;
    /* Only the mode the settings accept; any delay within the range. */
    *peMode = tt__RelayMode__Bistable;
    *peDiscrete = false_;
    pstOpt->__sizeMode = 1;
    pstOpt->Mode = peMode;
    pstOpt->Discrete = peDiscrete;
    char sz[32];
    // Two numbers separated by a space, minimum first: a range of 5 to 300 is sent as "5 300".
    snprintf(sz, sizeof(sz), "%u %u", u32Min, u32Max);
    pstOpt->DelayTimes = ONS_PUB_SoapStrdup(sz);
    // Repeats the client's own spelling and not a rebuilt token, so "AlarmOutput_02" comes back
    // unchanged although it means channel 2.
    pstOpt->token = ONS_PUB_SoapStrdup(pstReq->RelayOutputToken);
    if (pstOpt->DelayTimes == nullptr || pstOpt->token == nullptr)
        return kOutOfMemory;
    pstRsp->__sizeRelayOutputOptions = 1;
    pstRsp->RelayOutputOptions = pstOpt;
    return 0;
}

bool AllDigits(const char *psz, size_t ulLen)
{
    // An empty run is refused, so tokens such as "AlarmOutput_" or "AlarmOutput_D_1" fail instead
    // of yielding a number without digits.
    if (ulLen == 0)
        return false;
    for (size_t i = 0; i < ulLen; i++)
        if (psz[i] < '0' || psz[i] > '9')
            return false;
    return true;
}

/* A decimal run in 1..255 (leading zeros accepted). */
bool Number(const char *psz, size_t ulLen, uint8_t *pu8)
{
    if (!AllDigits(psz, ulLen))
        return false;
    unsigned long ul = 0;
    for (size_t i = 0; i < ulLen; i++) {
        ul = ul * 10 + static_cast<unsigned long>(psz[i] - '0');
        // Testing after each digit keeps the sum small: it is at most 255 before a step and 2559
        // after it, so no length of input can overflow it.
        if (ul > 255)
            return false;
    }
    // Zero is refused because channels start at 1, and because mapping index 0 already means a
    // local port, which is written without the D part.
    if (ul < 1)
        return false;
    *pu8 = static_cast<uint8_t>(ul);
    return true;
}

/* The device and device IO services' SetRelayOutputState: the config
 * right, then the state. */
template <class T>
int ServeRelayOutputState(struct soap *pstSoap, const T *pstReq)
{
    // A template because the two services have separate request types that share the member names
    // RelayOutputToken and LogicalState.
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    return ONS_ProcessResult(SetRelayOutputState(pstReq->RelayOutputToken, pstReq->LogicalState));
}

} // namespace

// Parses "AlarmOutput_<n>" or "AlarmOutput_D<m>_<n>" into a resource code, without asking whether
// such an output exists. pstCode is reset and filled along the way, so after an error its content
// must not be used.
uint32_t ONS_DEVICEIO_GetResCodeByRelayOutputToken(const char *pszToken, VMP_RES_CODE_S *pstCode)
{
    if (pszToken == nullptr || pstCode == nullptr)
        return BP_E_PARAM;
    // Works on a copy limited to 63 characters, far more than the 20 of the longest token Token()
    // writes, "AlarmOutput_D255_255".
    char szTok[64] = {};
    snprintf(szTok, sizeof(szTok), "%s", pszToken);
    const size_t ulPrefix = strlen(kOutPrefix);
    if (strncmp(szTok, kOutPrefix, ulPrefix) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input param failed.");
        return BP_E_PARAM;
    }
    const char *p = szTok + ulPrefix;
    *pstCode = VMP_RES_CODE_S{};
    pstCode->u8ResType = 8;
    // For "AlarmOutput_D3_2" the separator is the first underscore after the D: "3" becomes the
    // mapping index and "2" the channel. A second underscore would end up in the channel part and
    // fail the digit test.
    if (*p == 'D') {
        const char *pszSep = strchr(p + 1, '_');
        if (pszSep == nullptr || !Number(p + 1, static_cast<size_t>(pszSep - p - 1), &pstCode->u8MappingChlIndex) ||
            !Number(pszSep + 1, strlen(pszSep + 1), &pstCode->u8ChlID))
            return BP_E_PARAM;
        pstCode->u8DevType = 17;
        return 0;
    }
    // The local form: everything after the prefix must be the channel number, and the mapping
    // index stays 0 from the reset above.
    if (!Number(p, strlen(p), &pstCode->u8ChlID))
        return BP_E_PARAM;
    pstCode->u8DevType = 16;
    return 0;
}

// Reads the hours, minutes and seconds of a duration that starts with "PT". "PT1H30M" gives 3600 +
// 1800 = 5400. A unit without digits counts as 0, so "PTS" gives 0. A total above UINT32_MAX is
// returned as UINT32_MAX.
uint32_t ONS_DEVICEIO_ParseDuration(const char *pszText, uint32_t *pu32Sec)
{
    if (pszText == nullptr || pu32Sec == nullptr || strncmp(pszText, "PT", 2) != 0 || strlen(pszText) > 64)
        return BP_E_PARAM;
    /* Wide enough for any digits given; the caller's range test sees the
     * true value (a delay of 20 hours is not 6464 seconds). */
    uint64_t u64H = 0;
    uint64_t u64M = 0;
    uint64_t u64S = 0;
    const char *pszField = pszText + 2;
    // p looks for a unit letter while pszField marks where the current number began. At each
    // letter the digits between the two are read, and pszField moves behind the letter for the
    // next field.
    for (const char *p = pszField; *p != '\0'; p++) {
        uint64_t *pu64 = *p == 'H' ? &u64H : (*p == 'M' ? &u64M : (*p == 'S' ? &u64S : nullptr));
        if (pu64 == nullptr)
            continue;
        uint64_t u64 = 0;
        // Once the value exceeds UINT32_MAX further digits are skipped. It therefore stays below
        // about 43 billion, and the multiplication by 3600 further down still fits in 64 bits.
        for (const char *q = pszField; q < p && *q >= '0' && *q <= '9'; q++)
            u64 = u64 > UINT32_MAX ? u64 : u64 * 10 + static_cast<uint64_t>(*q - '0');
        *pu64 = u64;
        pszField = p + 1;
    }
    const uint64_t u64Sec = u64H * 3600 + u64M * 60 + u64S;
    *pu32Sec = u64Sec > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(u64Sec);
    return 0;
}

extern "C" {

// The device service's entry to the shared list; the device IO handler that follows differs only
// in its response type. Null is checked here because the addresses of two response members are
// passed on.
int __tds__GetRelayOutputs(struct soap *pstSoap, struct _tds__GetRelayOutputs *,
                           struct _tds__GetRelayOutputsResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstRsp == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    // Goes through ONS_ProcessResult for success as well, as GetRelayOutputs returns 0 or a fault
    // code.
    return ONS_ProcessResult(GetRelayOutputs(&pstRsp->__sizeRelayOutputs, &pstRsp->RelayOutputs));
}

int __tmd__GetRelayOutputs(struct soap *pstSoap, struct _tmd__GetRelayOutputs *,
                           struct _tmd__GetRelayOutputsResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstRsp == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    return ONS_ProcessResult(GetRelayOutputs(&pstRsp->__sizeRelayOutputs, &pstRsp->RelayOutputs));
}

// Token and properties sit directly in this request. They may be null at this point, and
// SetRelayOutputSettings tests both.
int __tds__SetRelayOutputSettings(struct soap *pstSoap, struct _tds__SetRelayOutputSettings *pstReq,
                                  struct _tds__SetRelayOutputSettingsResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    return ONS_ProcessResult(SetRelayOutputSettings(pstReq->RelayOutputToken, pstReq->Properties));
}

// In the device IO service the token and properties are nested in RelayOutput, so that pointer
// needs a check of its own before it is followed.
int __tmd__SetRelayOutputSettings(struct soap *pstSoap, struct _tmd__SetRelayOutputSettings *pstReq,
                                  struct _tmd__SetRelayOutputSettingsResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstReq->RelayOutput == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    return ONS_ProcessResult(SetRelayOutputSettings(pstReq->RelayOutput->token, pstReq->RelayOutput->Properties));
}

int __tds__SetRelayOutputState(struct soap *pstSoap, struct _tds__SetRelayOutputState *pstReq,
                               struct _tds__SetRelayOutputStateResponse *)
{
    return ServeRelayOutputState(pstSoap, pstReq);
}

int __tmd__SetRelayOutputState(struct soap *pstSoap, struct _tmd__SetRelayOutputState *pstReq,
                               struct _tmd__SetRelayOutputStateResponse *)
{
    return ServeRelayOutputState(pstSoap, pstReq);
}

// Reading the inputs calls the plain verify, not the configuration right that the setters ask for.
int __tmd__GetDigitalInputs(struct soap *pstSoap, struct _tmd__GetDigitalInputs *,
                            struct _tmd__GetDigitalInputsResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(GetDigitalInputs(pstRsp));
}

// Sets up the request through ONS_PUB_NoVerify, without a rights check of its own. Null requests,
// responses and tokens are caught inside GetRelayOutputOptions.
int __tmd__GetRelayOutputOptions(struct soap *pstSoap, struct _tmd__GetRelayOutputOptions *pstReq,
                                 struct _tmd__GetRelayOutputOptionsResponse *pstRsp)
{
    ONS_PUB_NoVerify(pstSoap);
    return ONS_ProcessResult(GetRelayOutputOptions(pstReq, pstRsp));
}

} // extern "C"
