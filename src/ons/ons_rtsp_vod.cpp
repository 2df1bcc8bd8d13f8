/*
 * Playback sessions of the RTSP server (ons_rtsp_vod.h): the replay
 * address grammar, the play window, and the session kind's operations,
 * each one asynchronous request to "vod" (10400 describe, 10401 or, for
 * smart playback, 230 set-up, 204 play and pause, 205 close) or the reading
 * of its answer. "vod" sends the recording itself, interleaved on the
 * client's connection or to its UDP ports.
 */
#include "src/ons/ons_rtsp_vod.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/drv/drv.h"
#include "platform/drv/drv_vod.h"
#include "src/ons/ons.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_rtsp_internal.h"
#include "src/vmp_msg/vmp_msg_hot_standby.h"
#include "src/vmp_msg/vmp_msg_vod_session.h"

namespace {

/* The decimal number right after a marker in the path: true when one is
 * there and fits. */
bool NumberAfter(const char *pszPath, const char *pszMarker, uint64_t u64Max, uint64_t *pu64Out)
{
    // Only the first occurrence of the marker is tried. If no digit follows it, a later occurrence
    // is not looked for, and *pu64Out is left as it was.
    const char *p = strstr(pszPath, pszMarker);
    if (p == nullptr)
        return false;
    p += strlen(pszMarker);
    // strtoull would by itself skip blanks and accept a sign, turning "-1" into a huge value.
    // Requiring a digit first rules both out.
    if (*p < '0' || *p > '9')
        return false;
    char *pszEnd = nullptr;
    // Reading stops at the first character that is not a digit, so "/c12/b100" gives 12 for "/c".
    // A number above the caller's limit is refused, not cut down: "/c300" fails against 255.
    const unsigned long long ullVal = strtoull(p, &pszEnd, 10);
    if (ullVal > u64Max)
        return false;
    *pu64Out = ullVal;
    return true;
}

/* The path of an address: from the first "/" after "scheme://host". */
const char *PathOf(const char *pszUrl)
{
    // The scheme and host are skipped because the second slash of "://" would otherwise count as
    // part of a marker: a host named c5 would be read as channel 5. Without a slash after the host
    // the path is empty, and no marker is found in it.
    const char *p = strstr(pszUrl, "://");
    p = p == nullptr ? pszUrl : p + 3;
    const char *pszSlash = strchr(p, '/');
    return pszSlash == nullptr ? "" : pszSlash;
}

} // namespace

// Reads the channel alone, without logging and without judging the rest of the address. *pu8Chl is
// written only when the number is there and is at most 255.
bool ONS_VOD_UrlChannel(const char *pszUrl, uint8_t *pu8Chl)
{
    uint64_t u64 = 0;
    if (pszUrl == nullptr || pu8Chl == nullptr || !NumberAfter(PathOf(pszUrl), "/c", 0xFF, &u64))
        return false;
    *pu8Chl = static_cast<uint8_t>(u64);
    return true;
}

// The channel and the word "replay" are required, and the begin and end are optional. The type
// mask and its relation are required together once "type" occurs. *pstOut is reset first and
// filled step by step, so after a failure it may hold part of the result.
uint32_t ONS_VOD_ParseURL(const char *pszUrl, ONS_VOD_URL_S *pstOut)
{
    if (pszUrl == nullptr || pstOut == nullptr)
        return BP_E_PARAM;
    *pstOut = ONS_VOD_URL_S{};
    const char *pszPath = PathOf(pszUrl);
    pstOut->bSmart = strstr(pszPath, "smart") != nullptr;
    pstOut->bHasType = strstr(pszPath, "type") != nullptr;
    uint64_t u64 = 0;
    if (!NumberAfter(pszPath, "/c", 0xFF, &u64)) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to parse channel, pcURL is: %s.", pszUrl);
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get channel by Uri[%s].", pszUrl);
        return BP_E_GENERAL;
    }
    pstOut->u8ChlIndex = static_cast<uint8_t>(u64);
    /* The begin and the end are optional (an address of a channel's whole
     * recording, a smart one): only one written but unreadable is logged. */
    pstOut->u32Begin = 0;
    // A begin that is missing, has no digits or exceeds 32 bits is left at 0 and parsing goes on.
    // The later steps take 0 as no begin given.
    if (NumberAfter(pszPath, "/b", 0xFFFFFFFF, &u64)) {
        pstOut->u32Begin = static_cast<uint32_t>(u64);
    } else if (strstr(pszPath, "/b") != nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to parse record begin time, pcURL is: %s.", pszUrl);
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get record begin time by Uri[%s].", pszUrl);
    }
    pstOut->u32End = 0;
    // The end follows the same rule as the begin, and 0 stands for no end given.
    if (NumberAfter(pszPath, "/e", 0xFFFFFFFF, &u64)) {
        pstOut->u32End = static_cast<uint32_t>(u64);
    } else if (strstr(pszPath, "/e") != nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to parse record end time, pcURL is: %s.", pszUrl);
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get record end time by Uri[%s].", pszUrl);
    }
    // bHasType was set by "type" anywhere in the path, but the mask is read from "/type". An
    // address with the word and no such marker is refused instead of being played without its
    // filter.
    if (pstOut->bHasType) {
        const char *pszType = strstr(pszPath, "/type");
        if (pszType == nullptr || !NumberAfter(pszType, "/type", UINT64_MAX, &pstOut->u64RecordType)) {
            if (pszType == nullptr)
                ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input replay url[%s].", pszUrl);
            else
                ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to parse record type, pcURL is: %s.", pszUrl);
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get record type by Uri[%s].", pszUrl);
            return BP_E_PARAM;
        }
        /* The relation word follows the mask. */
        if (strstr(pszType, "and") != nullptr) {
            pstOut->u8Relation = 0;
        } else if (strstr(pszType, "or") != nullptr) {
            pstOut->u8Relation = 1;
        } else {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input type replay uri[%s].", pszUrl);
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get record relation type by Uri[%s].", pszUrl);
            return BP_E_PARAM;
        }
        // Set only once both the mask and the relation have been read. For example,
        // "/type6/or/replay/video" gives mask 6 and relation 1. "and" is looked for before "or",
        // from "/type" to the end of the path.
        pstOut->bHasRelation = true;
    }
    // The track word is searched for from "replay" on, so "video" or "audio" earlier in the path
    // has no effect. With neither word u8VODType stays 0 and the address is still accepted.
    const char *pszReplay = strstr(pszPath, "replay");
    if (pszReplay == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get vod type by Uri[%s].", pszUrl);
        return BP_E_GENERAL;
    }
    if (strstr(pszReplay, "video") != nullptr)
        pstOut->u8VODType = 1;
    else if (strstr(pszReplay, "audio") != nullptr)
        pstOut->u8VODType = 2;
    return 0;
}

// Turns the request's Range into seconds for "vod". A start of 0xFFFFFFFF means carry on from the
// current position, and *pbEnd tells whether *pu32End is to be sent. On failure the three outputs
// are not written.
uint32_t ONS_VOD_PlayWindow(const ONS_VOD_URL_S &stUrl, const ONS_RTSP_INFO_S &stInfo, uint32_t *pu32Start,
                            uint32_t *pu32End, bool *pbEnd)
{
    if (stInfo.u32RangeGiven == 0) {
        /* A PLAY without a Range resumes where the task stands (after a
         * PAUSE: where it paused), not at the address's begin. */
        *pu32Start = 0xFFFFFFFFu;
        *pu32End = 0;
        *pbEnd = false;
        return 0;
    }
    // Type 0 holds offsets from the address's begin. With begin 1000 and end 1600, a range of 30
    // to 120 gives 1030 to 1120, and 30 to 900 gives 1030 to 1600. A start offset of 700 is
    // refused.
    if (stInfo.u32RangeType == 0) {
        /* In 64 bits: a begin plus an offset past 2^32 is beyond any end. */
        const uint64_t u64Start = static_cast<uint64_t>(stUrl.u32Begin) + stInfo.u32NptBegin;
        if (u64Start > stUrl.u32End) {
            /* a client's range beyond the recording it names */
            ONS_LOG(BP_LOG_NOTICE, BP_E_PARAM,
                    "Invalid input playback begin time: %u, end time: %u, npt begin offset: %u.", stUrl.u32Begin,
                    stUrl.u32End, stInfo.u32NptBegin);
            return BP_E_PARAM;
        }
        uint64_t u64End = stUrl.u32End;
        // An end offset of 0 means the client named no end, and the address's end stands. One past
        // the address's end is cut back to it.
        if (stInfo.u32NptEnd != 0) {
            const uint64_t u64Asked = static_cast<uint64_t>(stUrl.u32Begin) + stInfo.u32NptEnd;
            u64End = u64Asked < u64End ? u64Asked : u64End;
        }
        *pu32Start = static_cast<uint32_t>(u64Start);
        *pu32End = static_cast<uint32_t>(u64End);
        *pbEnd = true;
        return 0;
    }
    // Type 1 holds absolute times, which are passed on without comparing them with the address's
    // window. A begin of 0 becomes the carry-on value, and an end of 0 means no end.
    if (stInfo.u32RangeType == 1) {
        *pu32Start = stInfo.u32ClockBegin == 0 ? 0xFFFFFFFFu : stInfo.u32ClockBegin;
        *pu32End = stInfo.u32ClockEnd;
        *pbEnd = stInfo.u32ClockEnd != 0;
        return 0;
    }
    ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input rtsp time type: %d.", static_cast<int>(stInfo.u32RangeType));
    // The code must differ from BP_E_PARAM: ONS_VOD_Play reads that one as a range outside the
    // recording and sets *pbOutside for it.
    return BP_E_NULL;
}

// Writes the position u32Sec and u32Ms as clock time or as npt. Clock is used when the client
// asked in it, and also when the address has no begin from which an npt could be counted. Without
// an end the text stops after the dash.
void ONS_VOD_RangeText(const ONS_VOD_URL_S &stUrl, const ONS_VOD_ASK_S &stAsk, uint32_t u32Sec, uint32_t u32Ms,
                       char *pszOut, size_t ulSize)
{
    // The time is broken down in UTC, which is what the "Z" added by the callers of this lambda
    // states.
    auto Clock = [](uint32_t u32At, char *psz, size_t ul) {
        const time_t t = static_cast<time_t>(u32At);
        struct tm stTm {};
        (void)gmtime_r(&t, &stTm);
        (void)strftime(psz, ul, "%Y%m%dT%H%M%S", &stTm);
    };
    char szEnd[32] = {};
    /* the window runs through its end's second: the media ends where the
     * next second begins */
    const uint64_t u64EndSec = static_cast<uint64_t>(stAsk.u32End) + 1;
    if (stAsk.u8Clock != 0 || stUrl.u32Begin == 0) {
        char szStart[32];
        Clock(u32Sec, szStart, sizeof(szStart));
        if (stAsk.u8End != 0) {
            // The sum is brought back into 32 bits for the lambda, and one byte of the buffer is
            // kept free for the "Z" appended next.
            Clock(static_cast<uint32_t>(std::min<uint64_t>(u64EndSec, UINT32_MAX)), szEnd, sizeof(szEnd) - 1);
            strcat(szEnd, "Z");
        }
        (void)snprintf(pszOut, ulSize, "clock=%s.%03uZ-%s", szStart, u32Ms, szEnd);
        return;
    }
    // Begin 1000, end 1599 and a position of 1010 s and 250 ms give "npt=10.250-600". With an
    // origin of 999500 ms the same position gives "npt=10.750-600.500".
    const uint64_t u64AtMs = static_cast<uint64_t>(u32Sec) * 1000 + u32Ms;
    const uint64_t u64ZeroMs = stAsk.u64OriginMs != 0 ? stAsk.u64OriginMs : static_cast<uint64_t>(stUrl.u32Begin) * 1000;
    // A position before npt 0 is reported as 0, since the unsigned subtraction would otherwise
    // wrap to a huge value.
    const uint64_t u64FromMs = u64AtMs > u64ZeroMs ? u64AtMs - u64ZeroMs : 0;
    const uint64_t u64EndMs = u64EndSec * 1000;
    // An end that lies before npt 0 has no npt to express it, so it is left out and the range is
    // written open.
    if (stAsk.u8End != 0 && u64EndMs >= u64ZeroMs) {
        const uint64_t u64Span = u64EndMs - u64ZeroMs;
        if (u64Span % 1000 == 0)
            (void)snprintf(szEnd, sizeof(szEnd), "%llu", static_cast<unsigned long long>(u64Span / 1000));
        else
            (void)snprintf(szEnd, sizeof(szEnd), "%llu.%03llu", static_cast<unsigned long long>(u64Span / 1000),
                           static_cast<unsigned long long>(u64Span % 1000));
    }
    (void)snprintf(pszOut, ulSize, "npt=%llu.%03llu-%s", static_cast<unsigned long long>(u64FromMs / 1000),
                   static_cast<unsigned long long>(u64FromMs % 1000), szEnd);
}

/* ---- Playback operations of the RTSP server ---- */

namespace {

constexpr uint32_t kVodLoginInside = 0xFFFFFFFF;
/* The window describe and set-up ask "vod" for: everything up to the end
 * of 2036. The PLAY's range then picks the part played. */
constexpr uint32_t kWindowEnd = 2114352000;
constexpr uint32_t kVodTransTcp = 2;
constexpr uint32_t kVodTransUdp = 0;
constexpr uint8_t kClientAddrKind = 5;

// The channel comes from the parsed address, so stVodFindDataInfo must have been filled by
// ONS_VOD_ParseURL before a describe or a set-up.
uint32_t VodResCode(const ONS_RTSP_SESSION_S *pstSession, VMP_RES_CODE_S *pstCode)
{
    const uint32_t u32Ret = ONS_MEDIA_ResCodeOfChl(pstSession->stVodFindDataInfo.u8ChlIndex, pstCode);
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get res code of channel %u.", pstSession->stVodFindDataInfo.u8ChlIndex);
    return u32Ret;
}

/* Header, IE 2 and the send to "vod"; the sequence number goes into the
 * session. The log texts name the step that failed. */
struct VodLogs {
    const char *pszNoModule;
    const char *pszSend;
};

// The last step of the requests to "vod" in this file. pstObj must already be encoded with its
// values written, because this adds just the user record and the header before sending pstReqMsg.
uint32_t SendToVod(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, VMP_USER_LOG_INFO_S *pstUser, ONS_RTSP_SESSION_S *pstSession,
                   const VodLogs &stLogs)
{
    uint32_t u32Dst = 0;
    uint32_t u32Ret = BP_GetModuleID(ONS_PUB_GetModuleHandle(), "vod", &u32Dst);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "%s", stLogs.pszNoModule);
        return u32Ret;
    }
    *pstUser = VMP_USER_LOG_INFO_S{};
    pstUser->u32LoginID = kVodLoginInside;
    VMP_SetReqMsgHead(u16Cmd, ONS_PUB_GetSeqNum(), ONS_PUB_GetModuleID(), u32Dst, ONS_PUB_GetModuleHandle(), pstObj);
    // The number is stored before the send, so it is already in the session when the answer
    // arrives, however soon that is. After a failed send it stays there.
    pstSession->u32VmpSeqNum = pstObj->pstReqMsg->u32SeqNum;
    u32Ret = BP_SendAsyncMsg(ONS_PUB_GetModuleHandle(), u32Dst, pstObj->pstReqMsg);
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "%s", stLogs.pszSend);
    return u32Ret;
}

/* IE 501 of a set-up: where the client takes the stream (UDP: its own
 * address, or the destination it named, which the session layer allows
 * only when it is the client's address). */
VMP_MEDIA_ADDR_S ClientAddr(const ONS_RTSP_SESSION_S *pstSession)
{
    VMP_MEDIA_ADDR_S stAddr{};
    stAddr.u8Kind = kClientAddrKind;
    stAddr.u16Port = static_cast<uint16_t>(pstSession->aulClientPort[0]);
    stAddr.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    // Over TCP a destination named by the client is not used, because the stream goes back on the
    // connection itself.
    const char *pszDst = pstSession->u8Tcp == 0 && pstSession->u32DestinationGiven != 0 ? pstSession->szDestination
                                                                                       : pstSession->szClientIpAddr;
    in_addr stIn{};
    // Text that is not an IPv4 address leaves the address bytes zero, and no error is reported to
    // the caller.
    if (inet_pton(AF_INET, pszDst, &stIn) == 1)
        memcpy(stAddr.stAddr.au8Addr, &stIn, 4);
    return stAddr;
}

uint32_t SmartSetup(ONS_RTSP_SESSION_S *pstSession, const VMP_RES_CODE_S &stCode)
{
    VMP_OBJ_PTR<VMP_VOD_OPEN_NET_BY_INTG_MSG_S> pstObj(
        VMP_CreateVodOpenNetByIntgMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create smart replay msg.");
        return BP_E_NOMEM;
    }
    // Optional fields are marked present before the encode and get their values after it. A mark
    // set later would come too late for the encoded request.
    pstObj->stFd.u32Present = 1;
    pstObj->stTransport.u32Present = 1;
    const uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode smart replay request.");
        return u32Ret;
    }
    *pstObj->stResCode.Body() = stCode;
    *pstObj->stTimeRange.Body() = VMP_TIME_RANGE_S{0, kWindowEnd};
    *pstObj->stClientAddr.Body() = ClientAddr(pstSession);
    pstObj->stFd.Body()->u32Value = static_cast<uint32_t>(pstSession->iCliFd);
    pstObj->stTransport.Body()->u32Value = pstSession->u8Tcp != 0 ? kVodTransTcp : kVodTransUdp;
    return SendToVod(pstObj.get(), VMP_MSG_VOD_OPEN_NET_BY_INTG, pstObj->stUserLog.Body(), pstSession,
                     {"Failed to get module VOD Id.", "Failed to send smart replay msg to module VOD."});
}

// Sets up one track of an ordinary replay. Unlike the smart set-up it can carry the record type
// filter, a host number and the handle of a task that already exists.
uint32_t CommonSetup(ONS_RTSP_SESSION_S *pstSession, const VMP_RES_CODE_S &stCode)
{
    const ONS_VOD_URL_S &stUrl = pstSession->stVodFindDataInfo;
    VMP_OBJ_PTR<VMP_VOD_SETUP_MSG_S> pstObj(VMP_CreateVodSetupMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc pstVodSetUpMsg memory.");
        return BP_E_NOMEM;
    }
    // These four conditions are repeated below where the values are written. The two places must
    // agree, or a value would be written to a field that was not encoded, or an encoded field
    // would be left without one.
    pstObj->stHandle.u32Present = pstSession->u32VodTaskNo != 0 ? 1 : 0;
    pstObj->stHaHost.u32Present = pstSession->u32UaHost != 0 ? 1 : 0;
    pstObj->stTypeMask.u32Present = stUrl.bHasType ? 1 : 0;
    pstObj->stTypeRelation.u32Present = stUrl.bHasRelation ? 1 : 0;
    const uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode pstVodSetUpMsg requeset.");
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to fill replay setup request.");
        return u32Ret;
    }
    *pstObj->stResCode.Body() = stCode;
    pstObj->stTransport.Body()->u32Value = pstSession->u8Tcp != 0 ? kVodTransTcp : kVodTransUdp;
    *pstObj->stClientAddr.Body() = ClientAddr(pstSession);
    VMP_RECORD_FILE_S &stFile = *pstObj->stRecordFile.Body();
    stFile = VMP_RECORD_FILE_S{};
    stFile.u32BeginTime = 0;
    // The task is opened on the whole recording even if the address names a begin and an end.
    // ONS_VOD_Play applies these later, which lets a client seek without a new set-up.
    stFile.u32EndTime = kWindowEnd;
    pstObj->stFd.Body()->u32Value = static_cast<uint32_t>(pstSession->iCliFd);
    pstObj->stVodType.Body()->u32Value = stUrl.u8VODType;
    // A task number is present once ONS_VOD_SetupResponse has stored one, so the set-up of a
    // second track names the task opened for the first.
    if (pstSession->u32VodTaskNo != 0)
        pstObj->stHandle.Body()->u32Value = pstSession->u32VodTaskNo;
    if (pstSession->u32UaHost != 0)
        *pstObj->stHaHost.Body() = VMP_HA_HOST_ID_S{pstSession->u32UaHostNum, {}};
    // The mask can use all 64 bits read from the address, and it goes into the second member of
    // the structure.
    if (stUrl.bHasType)
        *pstObj->stTypeMask.Body() = VMP_RECORD_TYPE_MASK_S{0, stUrl.u64RecordType};
    if (stUrl.bHasRelation)
        pstObj->stTypeRelation.Body()->u32Value = stUrl.u8Relation;
    return SendToVod(pstObj.get(), VMP_MSG_VOD_SETUP, pstObj->stUserLog.Body(), pstSession,
                     {"Failed to get MOD_CORE_VOD's module id.", "Failed to send setup common replay message."});
}

} // namespace

// Asks "vod" what the recording in the address's window contains. Begin 1000 without an end asks
// for 1000 to kWindowEnd, end 1600 without a begin asks for 0 to 1600, and an address with neither
// asks for everything up to kWindowEnd.
uint32_t ONS_VOD_Describe(ONS_RTSP_SESSION_S *pstSession)
{
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = VodResCode(pstSession, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    VMP_OBJ_PTR<VMP_VOD_DESCRIBE_MSG_S> pstObj(VMP_CreateVodDescribeMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Malloc pstVodDescribeVmpMsg failed.");
        return BP_E_NOMEM;
    }
    pstObj->stHaHost.u32Present = pstSession->u32UaHost != 0 ? 1 : 0;
    u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode pstVodDescribeVmpMsg request.");
        return u32Ret;
    }
    *pstObj->stResCode.Body() = stCode;
    pstObj->stMediaKind.Body()->u32Value = 3;
    /* An address with a begin or an end is described from its own window,
     * so one with no recording in it is told so (404) rather than
     * described from a recording it does not name. */
    const ONS_VOD_URL_S &stUrl = pstSession->stVodFindDataInfo;
    *pstObj->stTimeRange.Body() = stUrl.u32Begin == 0 && stUrl.u32End == 0
                                      ? VMP_TIME_RANGE_S{0, kWindowEnd}
                                      : VMP_TIME_RANGE_S{stUrl.u32Begin, stUrl.u32End != 0 ? stUrl.u32End : kWindowEnd};
    if (pstSession->u32UaHost != 0)
        *pstObj->stHaHost.Body() = VMP_HA_HOST_ID_S{pstSession->u32UaHostNum, {}};
    return SendToVod(pstObj.get(), VMP_MSG_VOD_DESCRIBE, pstObj->stUserLog.Body(), pstSession,
                     {"Failed to get MOD_CORE_VOD module Id.", "Failed to send async message."});
}

uint32_t ONS_VOD_DescribeResponse(ONS_RTSP_SESSION_S *pstSession, const BP_MSG_HEAD_S *pstAns, ONS_RTSP_BODY_S *pstBody)
{
    VMP_OBJ_PTR<VMP_VOD_DESCRIBE_MSG_S> pstObj(VMP_CreateVodDescribeMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "VMP_CreateVodDescribeMsg fail.");
        return BP_E_NOMEM;
    }
    const uint32_t u32Ret = ONS_RTSP_DecodeAnswer(pstObj.get(), pstAns);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "VMP_Decode_Rsp failed.");
        return u32Ret;
    }
    // An answer can decode well and still have no media description. It is refused here, before
    // the SDP builder is given the pointer.
    if (pstObj->stRspMediaDesc.Body() == nullptr)
        return BP_E_GENERAL;
    return ONS_VOD_BuildSdp(pstSession, pstObj->stRspMediaDesc.Body(), pstBody);
}

// bSmart selects the request to send, and ONS_VOD_SetupResponse uses the same flag to choose how
// to decode the answer. The flag must not change between the two.
uint32_t ONS_VOD_Setup(ONS_RTSP_SESSION_S *pstSession)
{
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = VodResCode(pstSession, &stCode);
    if (u32Ret == 0)
        u32Ret = pstSession->stVodFindDataInfo.bSmart ? SmartSetup(pstSession, stCode) : CommonSetup(pstSession, stCode);
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "%s",
                pstSession->stVodFindDataInfo.bSmart ? "Failed to smart replay setup." : "Failed to common replay setup.");
    return u32Ret;
}

uint32_t ONS_VOD_SetupResponse(ONS_RTSP_SESSION_S *pstSession, const BP_MSG_HEAD_S *pstAns, ONS_RTSP_RSP_S *pstRsp)
{
    uint32_t u32Handle = 0;
    if (pstSession->stVodFindDataInfo.bSmart) {
        VMP_OBJ_PTR<VMP_VOD_OPEN_NET_BY_INTG_MSG_S> pstObj(
            VMP_CreateVodOpenNetByIntgMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
        ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
        if (pstObj == nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "pstSmartVodOpenCls is NULL.");
            return BP_E_NOMEM;
        }
        // A failed decode and an answer without a handle count alike: with no handle there is no
        // task to play or close.
        if (ONS_RTSP_DecodeAnswer(pstObj.get(), pstAns) != 0 || pstObj->stRspHandle.Body() == nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to decode pstSmartVodOpenCls rsp.");
            return BP_E_GENERAL;
        }
        u32Handle = pstObj->stRspHandle.Body()->u32Value;
    } else {
        VMP_OBJ_PTR<VMP_VOD_SETUP_MSG_S> pstObj(VMP_CreateVodSetupMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
        ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
        if (pstObj == nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "pstVodOpenVmpMsg is NULL.");
            return BP_E_NOMEM;
        }
        if (ONS_RTSP_DecodeAnswer(pstObj.get(), pstAns) != 0 || pstObj->stRspHandle.Body() == nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to decode pstVodOpenVmpMsg rsp.");
            return BP_E_GENERAL;
        }
        u32Handle = pstObj->stRspHandle.Body()->u32Value;
    }
    // ONS_VOD_Play, ONS_VOD_Stop, ONS_VOD_FillPlayAnswer and the set-up of a further track name
    // the task by this number. It is stored only after the answer has been read completely, so a
    // failed set-up leaves the earlier number in place.
    pstSession->u32VodTaskNo = u32Handle;
    *pstRsp = ONS_RTSP_RSP_S{};
    pstRsp->u32SessionType = ONS_RTSP_SESSION_VOD;
    pstRsp->u32CSeq = pstSession->u32CSeq;
    (void)snprintf(pstRsp->szSession, sizeof(pstRsp->szSession), "%u", pstSession->u32TaskNo);
    pstRsp->u32Unicast = 1;
    pstRsp->u8Tcp = pstSession->u8Tcp;
    // The channel pair follows from the track: 0 and 1 for video, 2 and 3 otherwise, so the two
    // tracks stay apart on one connection.
    const bool bVideo = pstSession->stVodFindDataInfo.u8VODType == 1;
    pstRsp->au32Interleaved[0] = bVideo ? 0 : 2;
    pstRsp->au32Interleaved[1] = bVideo ? 1 : 3;
    memcpy(pstRsp->au32ClientPort, pstSession->aulClientPort, sizeof(pstRsp->au32ClientPort));
    memcpy(pstRsp->au32ServerPort, pstSession->aulServerPort, sizeof(pstRsp->au32ServerPort));
    return 0;
}

// Serves PLAY and PAUSE alike, with u32PlayStatus telling "vod" which one is meant. *pbOutside is
// set only when the range lies outside the recording, so the caller can tell this from other
// failures.
uint32_t ONS_VOD_Play(ONS_RTSP_SESSION_S *pstSession, const ONS_RTSP_INFO_S &stInfo, bool *pbOutside)
{
    uint32_t u32Start = 0;
    uint32_t u32End = 0;
    bool bEnd = false;
    *pbOutside = false;
    /* npt from the session's npt 0 (its second: the key frame found is
     * then at or before the asked instant) */
    ONS_VOD_URL_S stWindow = pstSession->stVodFindDataInfo;
    // The window is a copy, and the begin in the session is not changed. An origin of 999500 ms
    // gives a begin of 999, so npt 10 asks for second 1009.
    if (pstSession->stAsk.u64OriginMs != 0)
        stWindow.u32Begin = static_cast<uint32_t>(pstSession->stAsk.u64OriginMs / 1000);
    uint32_t u32Ret = 0;
    // The method is tested so that a PAUSE before the first PLAY does not start the window, and
    // u32Played so that a PLAY after a pause resumes. Both cases go to ONS_VOD_PlayWindow, which
    // returns the carry-on value for a missing Range.
    if (stInfo.u32RangeGiven == 0 && stInfo.u8Method == ONS_RTSP_PLAY && pstSession->u32Played == 0 &&
        stWindow.u32Begin != 0) {
        /* The task stands at the channel's first recording (it was set up
         * on the whole of it): a first PLAY without a Range plays the
         * address's window, as npt=0- does. */
        u32Start = stWindow.u32Begin;
        u32End = stWindow.u32End;
        bEnd = u32End != 0;
    } else if ((u32Ret = ONS_VOD_PlayWindow(stWindow, stInfo, &u32Start, &u32End, &bEnd)) != 0) {
        *pbOutside = u32Ret == BP_E_PARAM;
        return u32Ret;
    }
    VMP_OBJ_PTR<VMP_VOD_PLAY_MSG_S> pstObj(VMP_CreateVodPlayMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create vod play msg.");
        return BP_E_NOMEM;
    }
    pstObj->stPlayRef.u32Present = 1;
    // The end is encoded only if there is one. Leaving the field out is how an open end is told to
    // "vod", and the value is written below under the same condition.
    pstObj->stPlayEnd.u32Present = bEnd ? 1 : 0;
    u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Req.");
        return u32Ret;
    }
    pstObj->stHandle.Body()->u32Value = pstSession->u32VodTaskNo;
    *pstObj->stPlayCtrl.Body() = VMP_PLAY_CTRL_S{u32Start, stInfo.u32PlayStatus};
    pstObj->stPlayRef.Body()->u32Value = stInfo.u32CSeq;
    if (bEnd)
        pstObj->stPlayEnd.Body()->u32Value = u32End;
    u32Ret = SendToVod(pstObj.get(), VMP_MSG_VOD_PLAY, pstObj->stUserLog.Body(), pstSession,
                       {"Failed to get module VOD id.", "Failed to call BP_SendAsyncMsg."});
    if (u32Ret != 0)
        return u32Ret;
    // What was asked is recorded only after a successful send, so a failed request leaves the
    // earlier record intact. ONS_VOD_FillPlayAnswer later writes the Range from it.
    ONS_VOD_ASK_S &stAsk = pstSession->stAsk;
    stAsk.u8Method = stInfo.u8Method;
    stAsk.u32Date = pstSession->u32Paused; /* the answers after a PAUSE carry a Date, the PAUSE's own not */
    // Without a Range the form and end of the earlier request are kept, so a resumed play is
    // answered in the same units as before.
    if (stInfo.u32RangeGiven != 0) {
        stAsk.u8Clock = stInfo.u32RangeType == 1 ? 1 : 0;
        // An end of 0 is recorded as no end, even where ONS_VOD_PlayWindow reported one, so the
        // answer's range is written open.
        stAsk.u8End = bEnd && u32End != 0 ? 1 : 0;
        stAsk.u32End = stAsk.u8End != 0 ? u32End : 0;
    } else if (stAsk.u8Method == ONS_RTSP_PLAY && stAsk.u32End == 0 && pstSession->stVodFindDataInfo.u32End != 0) {
        /* the first PLAY without a Range: the address's window */
        stAsk.u8End = 1;
        stAsk.u32End = pstSession->stVodFindDataInfo.u32End;
    }
    // Set after u32Date has been taken from this flag above. In the other order the answer to the
    // first PAUSE would carry a Date too.
    if (stInfo.u32PlayStatus == ONS_RTSP_PLAY_PAUSE)
        pstSession->u32Paused = 1;
    return 0;
}

// Completes the answer with the position where the stream will really start, which can differ from
// the one asked for. If the driver fails or has nothing to play, szRange and szRtpInfo are left as
// the caller had them.
void ONS_VOD_FillPlayAnswer(ONS_RTSP_SESSION_S *pstSession, ONS_RTSP_RSP_S *pstRsp)
{
    DRV_VOD_GATE_S stGate{};
    stGate.u32Task = pstSession->u32VodTaskNo;
    // One query returns both the recording time and the packet's sequence number and RTP time, so
    // the Range and the RTP-Info below describe the same packet.
    const uint32_t u32Ret = DRV_VodCtl(DRV_VOD_GATE_QUERY, &stGate, sizeof(stGate));
    if (u32Ret != 0 || (stGate.u32Flags & DRV_VOD_GATE_NOTHING) != 0) {
        /* nothing left to play: the answer says no more than the request */
        if (u32Ret != 0)
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to query the gate of vod task %u.", pstSession->u32VodTaskNo);
        return;
    }
    ONS_VOD_ASK_S &stAsk = pstSession->stAsk;
    const uint64_t u64AtMs = static_cast<uint64_t>(stGate.u32Sec) * 1000 + stGate.u32Ms;
    const uint64_t u64BeginMs = static_cast<uint64_t>(pstSession->stVodFindDataInfo.u32Begin) * 1000;
    // Fixes npt 0 once for the whole session, at the earlier of the first position and the
    // address's begin. With begin 1000 s and a first packet at 999.500 s the origin is 999500 ms
    // and the answer starts at npt 0.000. Later answers and seeks are counted from it.
    if (stAsk.u64OriginMs == 0 && u64BeginMs != 0)
        stAsk.u64OriginMs = u64AtMs < u64BeginMs ? u64AtMs : u64BeginMs;
    // Must follow the choice of the origin, which it reads through stAsk. An address without a
    // begin has no origin and gets clock times.
    ONS_VOD_RangeText(pstSession->stVodFindDataInfo, stAsk, stGate.u32Sec, stGate.u32Ms, pstRsp->szRange,
                      sizeof(pstRsp->szRange));
    /* the first packet after the answer: its number and time are where
     * the Range starts */
    if (pstSession->szTrackUrl[0] != '\0')
        (void)snprintf(pstRsp->szRtpInfo, sizeof(pstRsp->szRtpInfo), "url=%s;seq=%u;rtptime=%u",
                       pstSession->szTrackUrl, stGate.u32Seq & 0xFFFFu, stGate.u32RtpTime);
}

// Asks "vod" to close the task stored by the set-up. A return of 0 means the request was sent, and
// the close itself is confirmed by the later answer.
uint32_t ONS_VOD_Stop(ONS_RTSP_SESSION_S *pstSession)
{
    VMP_OBJ_PTR<VMP_VOD_CLOSE_MSG_S> pstObj(VMP_CreateVodCloseMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    ONS_RTSP_REQ_GUARD_S stGuard{pstObj.get()};
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Malloc fail.");
        return BP_E_NOMEM;
    }
    const uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Req failed.");
        return u32Ret;
    }
    pstObj->stHandle.Body()->u32Value = pstSession->u32VodTaskNo;
    return SendToVod(pstObj.get(), VMP_MSG_VOD_CLOSE, pstObj->stUserLog.Body(), pstSession,
                     {"BP_GetModuleID fail.", "BP_SendAsyncMsg failed."});
}
