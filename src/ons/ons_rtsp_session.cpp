/*
 * RTSP sessions: each parsed and authorised request runs against a
 * session record; the steps that need "media" send one asynchronous
 * request, whose answer comes back through the server's queue and is
 * matched by sequence number. Deadlines (not platform timers) bound the
 * waits: they are checked on the server thread, which owns every socket,
 * so a time-out answer needs no hand-over and no timer can race a
 * session's removal.
 *
 * A session is named only on the connection that made it: another
 * connection naming it gets 454.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sys/sys_clock.h"
#include "src/ons/ons.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_rtsp.h"
#include "src/ons/ons_rtsp_internal.h"
#include "src/vmp_msg/vmp_msg_chl_talk.h"
#include "src/vmp_msg/vmp_msg_live.h"
#include "src/vmp_msg/vmp_msg_vod_session.h"

namespace {

constexpr uint64_t kRspWaitMs = 15000;
constexpr uint64_t kWaitPlayMs = 30000;
constexpr uint64_t kKeepAliveMs = 60000;
constexpr uint32_t kStatusNoCapacity = 50404;
constexpr uint32_t kStatusVodDriver = 50402; /* "vod"'s driver made no task */

std::mutex g_mtxSession; /* the list and every session; dumps read under it */
std::list<std::unique_ptr<ONS_RTSP_SESSION_S>> g_lstSession;
uint32_t g_u32NextTaskNo = 1;

struct OnsBody {
    ONS_RTSP_BODY_S stBody{};
};

void SendFault(int32_t s32Fd, uint32_t u32CSeq, const char *pszSession, uint16_t u16Status)
{
    ONS_RTSP_RSP_S stRsp{};
    stRsp.u16Status = u16Status;
    stRsp.u32CSeq = u32CSeq;
    if (pszSession != nullptr)
        (void)snprintf(stRsp.szSession, sizeof(stRsp.szSession), "%s", pszSession);
    const uint32_t u32Ret = ONS_RTSP_Send_Rsp(s32Fd, &stRsp);
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "ONS_RTSP_Send_Rsp fail(Error code:%u).", u32Ret);
}

void SendFaultOfSession(const ONS_RTSP_SESSION_S &stSession, uint16_t u16Status, bool bSessionHeader)
{
    char szNum[16];
    (void)snprintf(szNum, sizeof(szNum), "%u", stSession.u32TaskNo);
    SendFault(stSession.iCliFd, stSession.u32CSeq, bSessionHeader ? szNum : nullptr, u16Status);
}

void SendChallenge(const ONS_RTSP_INFO_S &stInfo, const ONS_RTSP_FD_NODE_S *pstNode, uint32_t u32Stale)
{
    ONS_RTSP_RSP_S stRsp{};
    stRsp.u16Status = 401;
    stRsp.u32CSeq = stInfo.u32CSeq;
    memcpy(stRsp.szSession, stInfo.szSession, sizeof(stRsp.szSession));
    if (ONS_RTSP_FillChallenge(pstNode, u32Stale, &stRsp) != 0) {
        SendFault(stInfo.s32Fd, stInfo.u32CSeq, stInfo.szSession, 500);
        return;
    }
    (void)ONS_RTSP_Send_Rsp(stInfo.s32Fd, &stRsp);
}

ONS_RTSP_SESSION_S *FindByTaskNo(uint32_t u32TaskNo)
{
    for (auto &pst : g_lstSession) {
        if (pst->u32TaskNo == u32TaskNo)
            return pst.get();
    }
    return nullptr;
}

ONS_RTSP_SESSION_S *FindBySeq(uint32_t u32Seq)
{
    for (auto &pst : g_lstSession) {
        if (pst->u32VmpSeqNum == u32Seq)
            return pst.get();
    }
    return nullptr;
}

void DelSession(ONS_RTSP_SESSION_S *pstSession)
{
    ONS_RTSP_FdNode_SessionCnt_Dec(ONS_RTSP_NodeOfFd(pstSession->iCliFd));
    g_lstSession.remove_if([pstSession](const auto &pst) { return pst.get() == pstSession; });
}

/* Tears a session down towards "media" (when it has tracks) and deletes
 * it. */
void CleanSession(ONS_RTSP_SESSION_S *pstSession)
{
    switch (pstSession->u32SessionType) {
    case ONS_RTSP_SESSION_TALK:
        if (pstSession->u32TalkHandle != 0)
            (void)ONS_Talk_TeardownProc(pstSession);
        break;
    case ONS_RTSP_SESSION_VOD:
        if (pstSession->u32VodTaskNo != 0)
            (void)ONS_VOD_Stop(pstSession);
        break;
    default:
        if (pstSession->u8MediaCount != 0)
            (void)ONS_Live_TeardownProc(pstSession);
        break;
    }
    DelSession(pstSession);
}

/* A new session of the request's kind, or none (no memory; logged). */
ONS_RTSP_SESSION_S *CreateSession(const ONS_RTSP_INFO_S &stInfo, ONS_RTSP_FD_NODE_S *pstNode)
{
    std::unique_ptr<ONS_RTSP_SESSION_S> pstNew(new (std::nothrow) ONS_RTSP_SESSION_S());
    if (pstNew == nullptr) {
        if (stInfo.u32SessionType == ONS_RTSP_SESSION_VOD)
            ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Creat vod session fail.");
        else if (stInfo.u32SessionType == ONS_RTSP_SESSION_LIVE)
            ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Creat live session fail.");
        return nullptr;
    }
    pstNew->u32TaskNo = g_u32NextTaskNo++;
    if (g_u32NextTaskNo == 0)
        g_u32NextTaskNo = 1;
    pstNew->u32SessionType = stInfo.u32SessionType;
    pstNew->iCliFd = stInfo.s32Fd;
    pstNew->u64ConnId = pstNode->u64Id;
    pstNew->u32CSeq = stInfo.u32CSeq;
    pstNew->u8Tcp = stInfo.u8Tcp;
    memcpy(pstNew->szServerIpAddr, pstNode->szLocal, sizeof(pstNew->szServerIpAddr));
    memcpy(pstNew->szClientIpAddr, pstNode->szPeer, sizeof(pstNew->szClientIpAddr));
    pstNew->u64KeepAliveDeadlineMs = SYS_ClockMonoMs() + kKeepAliveMs;
    ONS_RTSP_FdNode_SessionCnt_Inc(pstNode);
    g_lstSession.push_back(std::move(pstNew));
    return g_lstSession.back().get();
}

/* The Session header's number ("123" or "123;timeout=60"): false when it
 * has none. */
bool SessionNumber(const char *pszSession, uint32_t *pu32Num)
{
    if (pszSession[0] < '0' || pszSession[0] > '9')
        return false;
    char *pcEnd = nullptr;
    const unsigned long ulNum = strtoul(pszSession, &pcEnd, 10);
    if (ulNum > UINT32_MAX || (*pcEnd != '\0' && *pcEnd != ';' && *pcEnd != ' '))
        return false;
    *pu32Num = static_cast<uint32_t>(ulNum);
    return true;
}

enum class Lookup { FOUND, UNKNOWN, FOREIGN };

Lookup FindOwn(const ONS_RTSP_INFO_S &stInfo, const ONS_RTSP_FD_NODE_S *pstNode, ONS_RTSP_SESSION_S **ppstOut)
{
    uint32_t u32Num = 0;
    *ppstOut = nullptr;
    if (!SessionNumber(stInfo.szSession, &u32Num))
        return Lookup::UNKNOWN;
    ONS_RTSP_SESSION_S *pstSession = FindByTaskNo(u32Num);
    if (pstSession == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "__ONS_RTSP_GetSessionByTaskNo fail,TaskNo is %u, session is %s.", u32Num,
                stInfo.szSession);
        return Lookup::UNKNOWN;
    }
    if (pstSession->u64ConnId != pstNode->u64Id) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "Session %u named from another connection (%s)", u32Num, pstNode->szPeer);
        return Lookup::FOREIGN;
    }
    *ppstOut = pstSession;
    return Lookup::FOUND;
}

/* Answers a failed lookup: 454 for another connection's session, the
 * given status for an unknown one. */
void AnswerLookup(const ONS_RTSP_INFO_S &stInfo, Lookup enFound, uint16_t u16Unknown)
{
    SendFault(stInfo.s32Fd, stInfo.u32CSeq, stInfo.szSession, enFound == Lookup::FOREIGN ? 454 : u16Unknown);
}

/* The address of a request by the session kind: the live form or the
 * replay form. 0 or the parser's code (logged); 108 for a live or talk
 * address of a stream the recorder does not have, or a replay address of
 * a channel it does not have, answered 404 by the caller: a client's
 * wrong address, not a fault of ours. */
uint32_t ParseUrl(const ONS_RTSP_INFO_S &stInfo, ONS_RTSP_URL_S *pstUrl, ONS_VOD_URL_S *pstVod)
{
    *pstUrl = ONS_RTSP_URL_S{};
    *pstVod = ONS_VOD_URL_S{};
    const bool bVod = stInfo.u32SessionType == ONS_RTSP_SESSION_VOD;
    uint32_t u32Ret = bVod ? ONS_VOD_ParseURL(stInfo.szUrl, pstVod) : ONS_RTSP_ParseLiveUrl(stInfo.szUrl, pstUrl);
    /* channel 0 is the recorder's own line (a talk); a channel without a
     * camera now may still hold recordings: "vod" says */
    VMP_RES_CODE_S stCode{};
    if (u32Ret == 0 && !bVod && pstUrl->u32Chl != 0)
        u32Ret = ONS_RTSP_StreamExists(pstUrl->u32Chl, pstUrl->u32Stream);
    else if (u32Ret == 0 && bVod && ONS_MEDIA_ResCodeOfChl(pstVod->u8ChlIndex, &stCode) != 0)
        u32Ret = BP_E_NOTFOUND;
    if (u32Ret == BP_E_NOTFOUND)
        ONS_LOG(BP_LOG_NOTICE, u32Ret, "No such stream, url is %s.", stInfo.szUrl);
    else if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to parse url, url is %s.", stInfo.szUrl);
    return u32Ret;
}

/* The answer to an address ParseUrl refused. */
uint16_t StatusOfUrl(uint32_t u32Parse)
{
    return u32Parse == BP_E_NOTFOUND ? 404 : 500;
}

void DescribeReq(const ONS_RTSP_INFO_S &stInfo, ONS_RTSP_FD_NODE_S *pstNode)
{
    ONS_RTSP_URL_S stUrl;
    ONS_VOD_URL_S stVod;
    const uint32_t u32Parse = ParseUrl(stInfo, &stUrl, &stVod);
    if (u32Parse != 0) {
        SendFault(stInfo.s32Fd, stInfo.u32CSeq, stInfo.szSession, StatusOfUrl(u32Parse));
        return;
    }
    const bool bVod = stInfo.u32SessionType == ONS_RTSP_SESSION_VOD;
    const bool bTalkDescribe = stInfo.u32SessionType == ONS_RTSP_SESSION_TALK;
    pstNode->u32TalkChl = bTalkDescribe ? stUrl.u32Chl + 1 : 0;
    pstNode->u32TalkStream = stUrl.u32Stream;
    ONS_RTSP_SESSION_S *pstSession = CreateSession(stInfo, pstNode);
    if (pstSession == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Creat session fail.");
        SendFault(stInfo.s32Fd, stInfo.u32CSeq, stInfo.szSession, 500);
        return;
    }
    pstSession->u16ChlId = static_cast<uint16_t>(bVod ? stVod.u8ChlIndex : stUrl.u32Chl);
    pstSession->u8StreamType = static_cast<uint8_t>(bVod ? 0 : stUrl.u32Stream + 1);
    pstSession->stVodFindDataInfo = stVod;
    pstSession->u32UaHost = stInfo.u32UaHost;
    pstSession->u32UaHostNum = stInfo.u32UaHostNum;
    ONS_LOG(BP_LOG_DETAIL, 0, "client=%s, describe request, cseq=%u, url=%s", pstNode->szPeer, stInfo.u32CSeq,
            stInfo.szUrl);
    const bool bTalk = pstSession->u32SessionType == ONS_RTSP_SESSION_TALK;
    /* The wait counts from the request going out, not from when this
     * thread gets back to it. */
    const uint64_t u64SentMs = SYS_ClockMonoMs();
    const uint32_t u32Ret = bVod    ? ONS_VOD_Describe(pstSession)
                            : bTalk ? ONS_Talk_DescribeProc(pstSession)
                                    : ONS_Live_DescribeProc(pstSession);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "ONS_RTSP_IF_Describe fail(%u)", u32Ret);
        ONS_LOG(BP_LOG_ERROR, u32Ret, "ONS_RTSP_EncDescribe fail.");
        DelSession(pstSession);
        SendFault(stInfo.s32Fd, stInfo.u32CSeq, stInfo.szSession, 500);
        return;
    }
    pstSession->u64RspDeadlineMs = u64SentMs + kRspWaitMs;
    pstSession->u16RspCmd = bVod ? VMP_MSG_VOD_DESCRIBE : VMP_MSG_MEDIA_DESCRIBE;
}

/* Whether two replay addresses name the same recording (their tracks
 * aside). */
bool SameRecording(const ONS_VOD_URL_S &stA, const ONS_VOD_URL_S &stB)
{
    return stA.u8ChlIndex == stB.u8ChlIndex && stA.u32Begin == stB.u32Begin && stA.u32End == stB.u32End &&
           stA.bSmart == stB.bSmart && stA.u64RecordType == stB.u64RecordType && stA.u8Relation == stB.u8Relation;
}

/* A further SETUP of a playback session: the same recording, a track not
 * yet set up. */
bool VodTrackFits(const ONS_RTSP_SESSION_S &stSession, const ONS_VOD_URL_S &stVod)
{
    const uint8_t u8Type = stVod.u8VODType == 2 ? ONS_RTSP_MEDIA_AUDIO : ONS_RTSP_MEDIA_VIDEO;
    const bool bSameTrack = stSession.u8MediaCount == 1 && stSession.astTrack[0].u8MediaType == u8Type;
    return stSession.u32SessionType == ONS_RTSP_SESSION_VOD && !bSameTrack && stSession.u8MediaCount < 2 &&
           SameRecording(stVod, stSession.stVodFindDataInfo);
}

/* Whether the connection's last describe found a recording at the
 * playback session's address (and Host). */
bool ConnDescribed(const ONS_RTSP_FD_NODE_S &stNode, const ONS_RTSP_SESSION_S &stSession)
{
    return stNode.u32VodDescribed != 0 && SameRecording(stNode.stVodDescribed, stSession.stVodFindDataInfo) &&
           stNode.u32VodDescribedHost == stSession.u32UaHost &&
           (stSession.u32UaHost == 0 || stNode.u32VodDescribedHostNum == stSession.u32UaHostNum);
}

/* What a describe of a playback session's address found, kept on its
 * connection: a recording there marks the address; nothing there takes
 * the mark off it. */
void NoteDescribed(const ONS_RTSP_SESSION_S &stSession, bool bFound)
{
    ONS_RTSP_FD_NODE_S *pstNode = ONS_RTSP_NodeOfFd(stSession.iCliFd);
    if (pstNode == nullptr || pstNode->u64Id != stSession.u64ConnId)
        return;
    if (!bFound) {
        if (ConnDescribed(*pstNode, stSession))
            pstNode->u32VodDescribed = 0;
        return;
    }
    pstNode->stVodDescribed = stSession.stVodFindDataInfo;
    pstNode->u32VodDescribedHost = stSession.u32UaHost;
    pstNode->u32VodDescribedHostNum = stSession.u32UaHostNum;
    pstNode->u32VodDescribed = 1;
}

uint16_t VodSetupCmd(const ONS_RTSP_SESSION_S &stSession)
{
    return stSession.stVodFindDataInfo.bSmart ? VMP_MSG_VOD_OPEN_NET_BY_INTG : VMP_MSG_VOD_SETUP;
}

/* The describe of a first SETUP's address awaited on its behalf. */
bool DescribingForSetup(const ONS_RTSP_SESSION_S &stSession)
{
    return stSession.u8SetupDescribe == ONS_VOD_DESCRIBE_BEFORE || stSession.u8SetupDescribe == ONS_VOD_DESCRIBE_AFTER;
}

/* Sends a playback SETUP's next request to "vod", the describe of its
 * address (u8Describe BEFORE or AFTER) or its set-up, and starts the wait
 * for the answer: 0 or the failing step's code. */
uint32_t VodSetupStep(ONS_RTSP_SESSION_S *pstSession, uint8_t u8Describe)
{
    /* the wait counts from the request going out */
    const uint64_t u64SentMs = SYS_ClockMonoMs();
    const bool bDescribe = u8Describe == ONS_VOD_DESCRIBE_BEFORE || u8Describe == ONS_VOD_DESCRIBE_AFTER;
    const uint32_t u32Ret = bDescribe ? ONS_VOD_Describe(pstSession) : ONS_VOD_Setup(pstSession);
    if (u32Ret != 0)
        return u32Ret;
    pstSession->u8SetupDescribe = u8Describe;
    if (!bDescribe) {
        const bool bAudio = pstSession->stVodFindDataInfo.u8VODType == 2;
        pstSession->astTrack[pstSession->u8MediaCount++] =
            ONS_RTSP_TRACK_S{static_cast<uint8_t>(bAudio ? ONS_RTSP_MEDIA_AUDIO : ONS_RTSP_MEDIA_VIDEO), 0};
    }
    pstSession->u64WaitPlayDeadlineMs = 0;
    pstSession->u64RspDeadlineMs = u64SentMs + kRspWaitMs;
    pstSession->u16RspCmd = bDescribe ? VMP_MSG_VOD_DESCRIBE : VodSetupCmd(*pstSession);
    return 0;
}

/* A further SETUP of a live or talk session: the same stream, a track not
 * yet set up. */
bool LiveTrackFits(const ONS_RTSP_SESSION_S &stSession, const ONS_RTSP_URL_S &stUrl)
{
    uint8_t u8Type = stUrl.u32Track == 1 ? ONS_RTSP_MEDIA_VIDEO : ONS_RTSP_MEDIA_AUDIO;
    if (stSession.u32SessionType == ONS_RTSP_SESSION_TALK)
        u8Type = static_cast<uint8_t>(stUrl.u32Track == 2 ? 1 : 2); /* the talk's track kind */
    const bool bSameTrack = stSession.u8MediaCount == 1 && stSession.astTrack[0].u8MediaType == u8Type;
    return stSession.u8MediaCount < 2 && !bSameTrack && stUrl.u32Chl == stSession.u16ChlId &&
           stUrl.u32Stream + 1 == stSession.u8StreamType;
}

void SetupReq(const ONS_RTSP_INFO_S &stInfo, ONS_RTSP_FD_NODE_S *pstNode)
{
    ONS_RTSP_URL_S stUrl;
    ONS_VOD_URL_S stVod;
    const uint32_t u32Parse = ParseUrl(stInfo, &stUrl, &stVod);
    if (u32Parse != 0) {
        SendFault(stInfo.s32Fd, stInfo.u32CSeq, stInfo.szSession, StatusOfUrl(u32Parse));
        return;
    }
    const bool bVod = stInfo.u32SessionType == ONS_RTSP_SESSION_VOD;
    if (stInfo.u8Tcp == 0 && stInfo.u32DestinationGiven != 0 && strcmp(stInfo.szDestination, stInfo.szPeerAddr) != 0) {
        /* Media sent to a third party on a client's word would make the
         * recorder a flood source: only the client's own address. */
        ONS_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "Destination %s refused for client %s", stInfo.szDestination,
                stInfo.szPeerAddr);
        SendFault(stInfo.s32Fd, stInfo.u32CSeq, stInfo.szSession, 403);
        return;
    }
    ONS_RTSP_SESSION_S *pstSession = nullptr;
    if (stInfo.szSession[0] != '\0') {
        const Lookup enFound = FindOwn(stInfo, pstNode, &pstSession);
        if (enFound != Lookup::FOUND) {
            AnswerLookup(stInfo, enFound, 500);
            return;
        }
        const bool bFits = bVod || pstSession->u32SessionType == ONS_RTSP_SESSION_VOD ? VodTrackFits(*pstSession, stVod)
                                                                                       : LiveTrackFits(*pstSession, stUrl);
        if (!bFits || pstSession->u64RspDeadlineMs != 0 || pstSession->u32Played != 0) {
            SendFault(stInfo.s32Fd, stInfo.u32CSeq, stInfo.szSession, 455);
            return;
        }
    } else {
        pstSession = CreateSession(stInfo, pstNode);
        if (pstSession == nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Creat session fail(session type %u).", stInfo.u32SessionType);
            SendFault(stInfo.s32Fd, stInfo.u32CSeq, stInfo.szSession, 500);
            return;
        }
        pstSession->u16ChlId = static_cast<uint16_t>(bVod ? stVod.u8ChlIndex : stUrl.u32Chl);
        pstSession->u8StreamType = static_cast<uint8_t>(bVod ? 0 : stUrl.u32Stream + 1);
    }
    if (bVod) {
        pstSession->stVodFindDataInfo = stVod;
        /* recordings play on the first track (audio joins its task) */
        if (pstSession->szTrackUrl[0] == '\0')
            memcpy(pstSession->szTrackUrl, stInfo.szUrlAsSent, sizeof(pstSession->szTrackUrl));
    }
    pstSession->u32CSeq = stInfo.u32CSeq;
    pstSession->u8Tcp = stInfo.u8Tcp;
    memcpy(pstSession->aulInterleaved, stInfo.au32Interleaved, sizeof(pstSession->aulInterleaved));
    memcpy(pstSession->aulClientPort, stInfo.au32ClientPort, sizeof(pstSession->aulClientPort));
    memcpy(pstSession->aulServerPort, stInfo.au32ServerPort, sizeof(pstSession->aulServerPort));
    memcpy(pstSession->szDestination, stInfo.szDestination, sizeof(pstSession->szDestination));
    pstSession->u32DestinationGiven = stInfo.u32DestinationGiven;
    pstSession->u32UaHost = stInfo.u32UaHost;
    pstSession->u32UaHostNum = stInfo.u32UaHostNum;
    pstSession->u8PendingTrack = stUrl.u32Track == 1   ? ONS_RTSP_MEDIA_VIDEO
                                 : stUrl.u32Track == 2 ? ONS_RTSP_MEDIA_AUDIO
                                                       : 0;
    ONS_LOG(BP_LOG_DETAIL, 0, "client=%s, setup request, cseq=%u, url=%s", pstNode->szPeer, stInfo.u32CSeq,
            stInfo.szUrl);
    const bool bTalk = pstSession->u32SessionType == ONS_RTSP_SESSION_TALK;
    const uint64_t u64SentMs = SYS_ClockMonoMs(); /* as for DESCRIBE */
    uint32_t u32Ret = 0;
    if (bVod) {
        /* A first SETUP of an address no DESCRIBE on the connection found
         * a recording at (a client with the address from a search or an
         * earlier connection) asks first whether it names one: "vod" sets
         * up the channel's whole recording and would take a window of
         * nothing on a channel that records elsewhere. */
        const bool bAsk = pstSession->u8MediaCount == 0 && !ConnDescribed(*pstNode, *pstSession);
        u32Ret = VodSetupStep(pstSession, bAsk ? ONS_VOD_DESCRIBE_BEFORE : ONS_VOD_DESCRIBE_NONE);
    } else if (bTalk) {
        u32Ret = ONS_Talk_ParseURL(stUrl, stInfo.szUrl, pstSession);
        if (u32Ret == 0)
            u32Ret = ONS_Talk_SetupProc(pstSession);
        if (u32Ret == 0 && pstSession->u8MediaCount < 2)
            pstSession->astTrack[pstSession->u8MediaCount++] =
                ONS_RTSP_TRACK_S{static_cast<uint8_t>(pstSession->u32ChlType), 0};
    } else {
        u32Ret = ONS_Live_SetupProc(pstSession);
    }
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "__ONS_RTSP_IF_Setup fail(%u)", u32Ret);
        ONS_LOG(BP_LOG_ERROR, u32Ret, "__ONS_RTSP_EncSetup fail.");
        SendFaultOfSession(*pstSession, 500, true);
        CleanSession(pstSession);
        return;
    }
    if (bVod)
        return; /* awaited as VodSetupStep set */
    pstSession->u64WaitPlayDeadlineMs = 0;
    pstSession->u64RspDeadlineMs = u64SentMs + kRspWaitMs;
    pstSession->u16RspCmd = bTalk ? VMP_MSG_UPONVIF_SETUP_TALK : VMP_MSG_MEDIA_SETUP;
}

void PlayReq(const ONS_RTSP_INFO_S &stInfo, ONS_RTSP_FD_NODE_S *pstNode)
{
    if (stInfo.szSession[0] == '\0')
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Session err(session:%s).", stInfo.szSession);
    ONS_RTSP_SESSION_S *pstSession = nullptr;
    const Lookup enFound = FindOwn(stInfo, pstNode, &pstSession);
    if (enFound != Lookup::FOUND) {
        AnswerLookup(stInfo, enFound, 500);
        return;
    }
    const bool bVod = pstSession->u32SessionType == ONS_RTSP_SESSION_VOD;
    /* A live stream cannot pause; a PLAY needs a track set up (a recording
     * also the task "vod" made for it). */
    if ((!bVod && stInfo.u8Method == ONS_RTSP_PAUSE) || pstSession->u8MediaCount == 0 ||
        pstSession->u64RspDeadlineMs != 0 || (bVod && pstSession->u32VodTaskNo == 0)) {
        SendFault(stInfo.s32Fd, stInfo.u32CSeq, stInfo.szSession, 455);
        return;
    }
    pstSession->u32CSeq = stInfo.u32CSeq;
    ONS_LOG(BP_LOG_DETAIL, 0, "client=%s, play request, cseq=%u, url=%s", pstNode->szPeer, stInfo.u32CSeq,
            stInfo.szUrl);
    pstSession->u64WaitPlayDeadlineMs = 0;
    /* The request to the serving module first: a 200 only when it went out
     * (a range "vod" cannot play gets a 500, not a 200 and a 500). The wait
     * for its answer counts from the request going out. */
    const uint64_t u64SentMs = SYS_ClockMonoMs();
    bool bOutside = false;
    const uint32_t u32Ret = bVod ? ONS_VOD_Play(pstSession, stInfo, &bOutside)
                            : pstSession->u32SessionType == ONS_RTSP_SESSION_TALK ? ONS_Talk_PlayProc(pstSession)
                                                                                  : ONS_Live_PlayProc(pstSession);
    if (bOutside) {
        /* a Range beyond the recording the address names: the client's, and
         * the session stays for another */
        SendFaultOfSession(*pstSession, 457, true);
        return;
    }
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "__ONS_RTSP_IF_Play fail(error code:%u)", u32Ret);
        ONS_LOG(BP_LOG_ERROR, u32Ret, "__ONS_RTSP_EncPlay fail(%u).", u32Ret);
        SendFaultOfSession(*pstSession, 500, true);
        return;
    }
    if (pstSession->u32SessionType == ONS_RTSP_SESSION_TALK) {
        /* Answered once "media" started the talk: a talk the camera side
         * could not start is a failed PLAY, never a 200. */
        pstSession->u64RspDeadlineMs = u64SentMs + kRspWaitMs;
        pstSession->u16RspCmd = VMP_MSG_UPONVIF_PLAY_TALK;
        return;
    }
    pstSession->u32Played = 1;
    if (bVod) {
        /* Answered once "vod" took it: the answer then says where the media
         * starts, and no frame of before follows it. */
        pstSession->u64RspDeadlineMs = u64SentMs + kRspWaitMs;
        pstSession->u16RspCmd = VMP_MSG_VOD_PLAY;
        return;
    }
    ONS_RTSP_RSP_S stRsp{};
    stRsp.u16Status = 200;
    stRsp.u32CSeq = stInfo.u32CSeq;
    (void)snprintf(stRsp.szSession, sizeof(stRsp.szSession), "%u", pstSession->u32TaskNo);
    (void)ONS_RTSP_Send_Rsp(stInfo.s32Fd, &stRsp);
    ONS_LOG(BP_LOG_DETAIL, 0, "client=%s, play response, cseq=%u, chl=%u", pstNode->szPeer, stInfo.u32CSeq,
            pstSession->u16ChlId);
}

/* "vod" took a playback's PLAY or PAUSE: its answer now. A PLAY's task
 * holds its output until the answer is written. */
void PlayAnswer(ONS_RTSP_SESSION_S *pstSession)
{
    const ONS_VOD_ASK_S &stAsk = pstSession->stAsk;
    ONS_RTSP_RSP_S stRsp{};
    stRsp.u16Status = 200;
    stRsp.u32CSeq = pstSession->u32CSeq;
    (void)snprintf(stRsp.szSession, sizeof(stRsp.szSession), "%u", pstSession->u32TaskNo);
    stRsp.u32Date = stAsk.u32Date;
    stRsp.u32DateTime = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    const bool bPlay = stAsk.u8Method == ONS_RTSP_PLAY;
    if (bPlay)
        ONS_VOD_FillPlayAnswer(pstSession, &stRsp);
    (void)ONS_RTSP_Send_Rsp(pstSession->iCliFd, &stRsp);
    if (bPlay)
        ONS_RTSP_OpenGateWhenWritten(pstSession->iCliFd, pstSession->u32VodTaskNo);
    ONS_LOG(BP_LOG_DETAIL, 0, "client=%s, play response, cseq=%u, chl=%u", pstSession->szClientIpAddr,
            pstSession->u32CSeq, pstSession->u16ChlId);
}

/* "media" started a talk: its PLAY's answer now. */
void TalkPlayAnswer(ONS_RTSP_SESSION_S *pstSession)
{
    ONS_LOG(BP_LOG_DETAIL, 0, "ons recv play rsp");
    pstSession->u32Played = 1;
    ONS_RTSP_RSP_S stRsp{};
    stRsp.u16Status = 200;
    stRsp.u32CSeq = pstSession->u32CSeq;
    (void)snprintf(stRsp.szSession, sizeof(stRsp.szSession), "%u", pstSession->u32TaskNo);
    (void)ONS_RTSP_Send_Rsp(pstSession->iCliFd, &stRsp);
    ONS_LOG(BP_LOG_DETAIL, 0, "client=%s, play response, cseq=%u, chl=%u", pstSession->szClientIpAddr,
            pstSession->u32CSeq, pstSession->u16ChlId);
}

void TeardownReq(const ONS_RTSP_INFO_S &stInfo, ONS_RTSP_FD_NODE_S *pstNode)
{
    if (stInfo.szSession[0] == '\0')
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Length is 0,szSession is :%s.", stInfo.szSession);
    ONS_RTSP_SESSION_S *pstSession = nullptr;
    const Lookup enFound = FindOwn(stInfo, pstNode, &pstSession);
    if (enFound != Lookup::FOUND) {
        AnswerLookup(stInfo, enFound, 454);
        return;
    }
    ONS_LOG(BP_LOG_DETAIL, 0, "client=%s, teardown request, cseq=%u, url=%s", pstNode->szPeer, stInfo.u32CSeq,
            stInfo.szUrl);
    ONS_RTSP_RSP_S stRsp{};
    stRsp.u16Status = 200;
    stRsp.u32CSeq = stInfo.u32CSeq;
    (void)snprintf(stRsp.szSession, sizeof(stRsp.szSession), "%u", pstSession->u32TaskNo);
    const uint32_t u32Chl = pstSession->u16ChlId;
    CleanSession(pstSession);
    (void)ONS_RTSP_Send_Rsp(stInfo.s32Fd, &stRsp);
    ONS_LOG(BP_LOG_DETAIL, 0, "client=%s, teardown response, cseq=%u, chl=%u", pstNode->szPeer, stInfo.u32CSeq, u32Chl);
}

void KeepAliveReq(const ONS_RTSP_INFO_S &stInfo, ONS_RTSP_FD_NODE_S *pstNode)
{
    uint32_t u32Num = 0;
    if (stInfo.szSession[0] != '\0' && SessionNumber(stInfo.szSession, &u32Num) && u32Num != 0) {
        ONS_RTSP_SESSION_S *pstSession = nullptr;
        const Lookup enFound = FindOwn(stInfo, pstNode, &pstSession);
        if (enFound != Lookup::FOUND) {
            ONS_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Failed to get session by taskno(%u), session=%s.", u32Num,
                    stInfo.szSession);
            AnswerLookup(stInfo, enFound, 500);
            return;
        }
        if (pstSession->u32Played != 0)
            pstSession->u32KeepAlive = 1;
        pstSession->u64KeepAliveDeadlineMs = SYS_ClockMonoMs() + kKeepAliveMs;
    }
    ONS_RTSP_RSP_S stRsp{};
    ONS_RTSP_FillBaseRsp(&stInfo, &stRsp);
    const uint32_t u32Ret = ONS_RTSP_Send_Rsp(stInfo.s32Fd, &stRsp);
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "ONS_RTSP_Send_Rsp fail, err is %d", u32Ret);
}

void DescribeAnswer(ONS_RTSP_SESSION_S *pstSession, const BP_MSG_HEAD_S *pstMsg)
{
    auto pstBody = std::make_unique<OnsBody>();
    const uint32_t u32Type = pstSession->u32SessionType;
    const uint32_t u32Ret = u32Type == ONS_RTSP_SESSION_VOD    ? ONS_VOD_DescribeResponse(pstSession, pstMsg, &pstBody->stBody)
                            : u32Type == ONS_RTSP_SESSION_TALK ? ONS_Talk_DescribeResponse(pstSession, pstMsg, &pstBody->stBody)
                                                               : ONS_Live_DescribeResponse(pstSession, pstMsg, &pstBody->stBody);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "__ONS_RTSP_IF_DescribeResponse fail(%u),ChlId is %u.", u32Ret,
                pstSession->u16ChlId);
        SendFaultOfSession(*pstSession, 500, false);
    } else {
        ONS_RTSP_RSP_S stRsp{};
        stRsp.u16Status = 200;
        stRsp.u32CSeq = pstSession->u32CSeq;
        stRsp.pstBody = &pstBody->stBody;
        (void)ONS_RTSP_Send_Rsp(pstSession->iCliFd, &stRsp);
        ONS_LOG(BP_LOG_DETAIL, 0, "client=%s, describe response, chl=%u", pstSession->szClientIpAddr,
                pstSession->u16ChlId);
        if (u32Type == ONS_RTSP_SESSION_VOD)
            NoteDescribed(*pstSession, true);
    }
    DelSession(pstSession); /* a DESCRIBE never leaves a session behind */
}

void SetupAnswer(ONS_RTSP_SESSION_S *pstSession, const BP_MSG_HEAD_S *pstMsg)
{
    ONS_RTSP_RSP_S stRsp{};
    const uint32_t u32Type = pstSession->u32SessionType;
    const uint32_t u32Ret = u32Type == ONS_RTSP_SESSION_VOD    ? ONS_VOD_SetupResponse(pstSession, pstMsg, &stRsp)
                            : u32Type == ONS_RTSP_SESSION_TALK ? ONS_Talk_SetupResponse(pstSession, pstMsg, &stRsp)
                                                               : ONS_Live_SetupResponse(pstSession, pstMsg, &stRsp);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "__ONS_RTSP_IF_SetupResponse fail(%u),ChlId is %u.", u32Ret,
                pstSession->u16ChlId);
        SendFaultOfSession(*pstSession, 500, true);
        return;
    }
    stRsp.u16Status = 200;
    stRsp.u32Transport = 1;
    /* The wait for PLAY counts from the answer the client acts on. */
    pstSession->u64WaitPlayDeadlineMs = SYS_ClockMonoMs() + kWaitPlayMs;
    (void)ONS_RTSP_Send_Rsp(pstSession->iCliFd, &stRsp);
    ONS_LOG(BP_LOG_DETAIL, 0, "client=%s, setup response, cseq=%u, chl=%u", pstSession->szClientIpAddr,
            pstSession->u32CSeq, pstSession->u16ChlId);
}

/* A replay address that names no recording: a client's wrong address,
 * not a fault of ours. The session goes with its answer. */
void AnswerNothing(ONS_RTSP_SESSION_S *pstSession)
{
    ONS_LOG(BP_LOG_NOTICE, BP_E_NOTFOUND, "No recording to replay on channel %u.", pstSession->u16ChlId);
    NoteDescribed(*pstSession, false);
    SendFaultOfSession(*pstSession, 404, false);
    DelSession(pstSession);
}

/* A failure answer of the serving module to the request u16Cmd: 503 when
 * its capacity is exhausted, else 500. A DESCRIBE leaves no session; a
 * failed set-up's stays until its connection ends. */
void AnswerFailure(ONS_RTSP_SESSION_S *pstSession, uint16_t u16Cmd, uint32_t u32Status)
{
    ONS_LOG(BP_LOG_ERROR, u32Status, "Rsp error, rtsp is %u.ChlId is %u.", u16Cmd, pstSession->u16ChlId);
    const uint16_t u16Status = u32Status == kStatusNoCapacity ? 503 : 500;
    if (u16Status == 500)
        ONS_LOG(BP_LOG_ERROR, u32Status, "Convert to common err 500.");
    const bool bDescribe = u16Cmd == VMP_MSG_MEDIA_DESCRIBE || u16Cmd == VMP_MSG_VOD_DESCRIBE;
    SendFaultOfSession(*pstSession, u16Status, !bDescribe);
    if (bDescribe)
        DelSession(pstSession);
}

/* The answer to a describe asked on a first SETUP's behalf: an address
 * of no recording (108) is answered 404 and its session goes. Otherwise,
 * asked before the set-up, the set-up goes now ("vod" tells of its own
 * failures); asked after "vod" could make no task, that failure stands. */
void SetupDescribed(ONS_RTSP_SESSION_S *pstSession, const BP_MSG_HEAD_S *pstMsg)
{
    const bool bFail = pstMsg->u8Type == BP_MSG_TYPE_RSP_FAIL;
    if (bFail && pstMsg->u16Status == BP_E_NOTFOUND) {
        AnswerNothing(pstSession);
        return;
    }
    if (!bFail)
        NoteDescribed(*pstSession, true);
    if (pstSession->u8SetupDescribe == ONS_VOD_DESCRIBE_AFTER) {
        pstSession->u8SetupDescribe = ONS_VOD_DESCRIBE_DONE;
        AnswerFailure(pstSession, VodSetupCmd(*pstSession), kStatusVodDriver);
        return;
    }
    if (bFail)
        ONS_LOG(BP_LOG_WARN, pstMsg->u16Status, "Describe before setup fail(%u),ChlId is %u.", pstMsg->u16Status,
                pstSession->u16ChlId);
    const uint32_t u32Ret = VodSetupStep(pstSession, ONS_VOD_DESCRIBE_DONE);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "__ONS_RTSP_IF_Setup fail(%u)", u32Ret);
        ONS_LOG(BP_LOG_ERROR, u32Ret, "__ONS_RTSP_EncSetup fail.");
        SendFaultOfSession(*pstSession, 500, true);
        CleanSession(pstSession);
    }
}

} // namespace

void ONS_RTSP_SessionInit()
{
    std::lock_guard lk(g_mtxSession);
    g_lstSession.clear();
    g_u32NextTaskNo = 1;
}

void ONS_RTSP_RsqMsgProc(ONS_RTSP_FD_NODE_S *pstNode, const char *pcText, uint32_t u32Len, bool *pbTeardown)
{
    std::unique_ptr<ONS_RTSP_INFO_S> pstInfo(new (std::nothrow) ONS_RTSP_INFO_S());
    if (pstInfo == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "pstRTSPInfo malloc memory failed.");
        *pbTeardown = false;
        return;
    }
    ONS_RTSP_INFO_S &stInfo = *pstInfo;
    stInfo.s32Fd = pstNode->s32Fd;
    stInfo.pstNode = pstNode;
    stInfo.au32ClientPort[0] = pstNode->u16PeerPort;
    stInfo.au32ClientPort[1] = pstNode->u16PeerPort + 1u;
    stInfo.au32ServerPort[0] = pstNode->u16LocalPort;
    stInfo.au32ServerPort[1] = pstNode->u16LocalPort + 1u;
    memcpy(stInfo.szPeerAddr, pstNode->szPeer, sizeof(stInfo.szPeerAddr));
    memcpy(stInfo.szLocalAddr, pstNode->szLocal, sizeof(stInfo.szLocalAddr));
    std::lock_guard lk(g_mtxSession);
    *pbTeardown = false;
    uint32_t u32Ret = ONS_RTSP_RsqParse(pcText, u32Len, &stInfo);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_DETAIL, u32Ret, "ONS_RTSP_RsqParse failed.");
        if (u32Ret == BP_E_NOAUTH) {
            SendChallenge(stInfo, pstNode, 0);
        } else if (stInfo.u8Method == ONS_RTSP_TEARDOWN && stInfo.szSession[0] == '\0') {
            SendFault(stInfo.s32Fd, stInfo.u32CSeq, stInfo.szSession, 454);
        } else {
            SendFault(stInfo.s32Fd, stInfo.u32CSeq, stInfo.szSession, u32Ret == BP_E_NOTSUPP ? 405 : 500);
        }
        return;
    }
    ONS_RTSP_AUTH_OUT_S stAuth;
    if (ONS_RTSP_CheckAuth(&stInfo, pstNode, &stAuth) != 0) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_NOAUTH, "Failed to check auth.");
        SendChallenge(stInfo, pstNode, stAuth.u32Stale);
        return;
    }
    if (stAuth.u32Dynamic == 0 && ONS_RTSP_CheckNetSecurity(&stInfo, pstNode) != 0) {
        SendFault(stInfo.s32Fd, stInfo.u32CSeq, stInfo.szSession, 403);
        return;
    }
    pstNode->u64LastUseMs = SYS_ClockMonoMs();
    pstNode->u32Authorised = 1;
    ONS_RTSP_URL_S stLineUrl;
    if (stInfo.u32SessionType == ONS_RTSP_SESSION_LIVE && ONS_RTSP_ParseLiveUrl(stInfo.szUrl, &stLineUrl) == 0) {
        /* GStreamer sends the back-channel Require only with the DESCRIBE
         * and the back channel's own SETUP: the audio SETUP of a stream the
         * connection described as a talk belongs to the talk too. Channel
         * 0 is the recorder's own audio line, which has no live stream: a
         * talk always. */
        const bool bTalkTrack = stInfo.u8Method == ONS_RTSP_SETUP && stLineUrl.u32Track >= 2 &&
                                pstNode->u32TalkChl == stLineUrl.u32Chl + 1 &&
                                pstNode->u32TalkStream == stLineUrl.u32Stream;
        if (stLineUrl.u32Chl == 0 || bTalkTrack)
            stInfo.u32SessionType = ONS_RTSP_SESSION_TALK;
    }
    switch (stInfo.u8Method) {
    case ONS_RTSP_DESCRIBE:
        DescribeReq(stInfo, pstNode);
        break;
    case ONS_RTSP_SETUP:
        SetupReq(stInfo, pstNode);
        break;
    case ONS_RTSP_PLAY:
    case ONS_RTSP_PAUSE:
        PlayReq(stInfo, pstNode);
        break;
    case ONS_RTSP_TEARDOWN:
        /* The connection ends with an answered TEARDOWN; a refused login
         * keeps it, or the Digest retry would meet a closed connection. */
        TeardownReq(stInfo, pstNode);
        *pbTeardown = true;
        break;
    default:
        KeepAliveReq(stInfo, pstNode);
        break;
    }
}

uint32_t ONS_RTSP_VmpRspProc(const BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg == nullptr)
        return BP_E_PARAM;
    if (pstMsg->u8Type < BP_MSG_TYPE_RSP_OK) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error vmp msg type(%u).", pstMsg->u8Type);
        return BP_E_PARAM;
    }
    std::lock_guard lk(g_mtxSession);
    ONS_RTSP_SESSION_S *pstSession = FindBySeq(pstMsg->u32SeqNum);
    if (pstSession == nullptr) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_NOTFOUND, "ONS_RTSP_GetSessionBySeqNum fail,u32SeqNum is %u.", pstMsg->u32SeqNum);
        return BP_E_NOTFOUND;
    }
    const uint16_t u16Cmd = pstMsg->u16Command;
    const bool bAwaited = pstSession->u64RspDeadlineMs != 0 && pstSession->u16RspCmd == u16Cmd;
    if (u16Cmd == VMP_MSG_MEDIA_PLAY || u16Cmd == VMP_MSG_MEDIA_STOP || (u16Cmd == VMP_MSG_UPONVIF_PLAY_TALK && !bAwaited) ||
        u16Cmd == VMP_MSG_UPONVIF_STOP_TALK || (u16Cmd == VMP_MSG_VOD_PLAY && !bAwaited) ||
        u16Cmd == VMP_MSG_VOD_CLOSE)
        return 0;
    if (!bAwaited) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Rsp is timeout,rtsp is %u.ChlId is %u.", u16Cmd, pstSession->u16ChlId);
        return BP_E_GENERAL;
    }
    pstSession->u64RspDeadlineMs = 0;
    const bool bFail = pstMsg->u8Type == BP_MSG_TYPE_RSP_FAIL;
    if (u16Cmd == VMP_MSG_VOD_DESCRIBE && DescribingForSetup(*pstSession)) {
        SetupDescribed(pstSession, pstMsg);
        return 0;
    }
    if (bFail && u16Cmd == VMP_MSG_VOD_DESCRIBE && pstMsg->u16Status == BP_E_NOTFOUND) {
        /* no recording in the address's window: a client's wrong address */
        AnswerNothing(pstSession);
        return 0;
    }
    /* "vod" answers a first set-up its driver could not make 50402 whether
     * the address names no recording or something failed: unless it was
     * described for this SETUP, a describe tells the two apart (the
     * recording may have gone since the connection's DESCRIBE). */
    const bool bVodSetup = u16Cmd == VMP_MSG_VOD_SETUP || u16Cmd == VMP_MSG_VOD_OPEN_NET_BY_INTG;
    if (bFail && bVodSetup && pstMsg->u16Status == kStatusVodDriver && pstSession->u32VodTaskNo == 0 &&
        pstSession->u8SetupDescribe == ONS_VOD_DESCRIBE_NONE &&
        VodSetupStep(pstSession, ONS_VOD_DESCRIBE_AFTER) == 0)
        return 0;
    if (bFail) {
        AnswerFailure(pstSession, u16Cmd, pstMsg->u16Status);
        return 0;
    }
    if (u16Cmd == VMP_MSG_MEDIA_DESCRIBE || u16Cmd == VMP_MSG_VOD_DESCRIBE)
        DescribeAnswer(pstSession, pstMsg);
    else if (u16Cmd == VMP_MSG_VOD_PLAY)
        PlayAnswer(pstSession);
    else if (u16Cmd == VMP_MSG_UPONVIF_PLAY_TALK)
        TalkPlayAnswer(pstSession);
    else
        SetupAnswer(pstSession, pstMsg);
    return 0;
}

void ONS_RTSP_SessionSweep(uint64_t u64NowMs, bool bKeepAlive)
{
    std::lock_guard lk(g_mtxSession);
    for (auto it = g_lstSession.begin(); it != g_lstSession.end();) {
        ONS_RTSP_SESSION_S *pstSession = (it++)->get();
        if (pstSession->u64RspDeadlineMs != 0 && u64NowMs >= pstSession->u64RspDeadlineMs) {
            pstSession->u64RspDeadlineMs = 0;
            if (pstSession->u16RspCmd == VMP_MSG_VOD_PLAY || pstSession->u16RspCmd == VMP_MSG_UPONVIF_PLAY_TALK) {
                /* the session stays: a later PLAY may still be taken */
                ONS_LOG(BP_LOG_ERROR, BP_E_TIMEOUT, "Play response time out,ChlId is %u.", pstSession->u16ChlId);
                SendFaultOfSession(*pstSession, 500, true);
            } else if ((pstSession->u16RspCmd == VMP_MSG_MEDIA_DESCRIBE ||
                        pstSession->u16RspCmd == VMP_MSG_VOD_DESCRIBE) &&
                       !DescribingForSetup(*pstSession)) {
                ONS_LOG(BP_LOG_ERROR, BP_E_TIMEOUT, "Enter ONS_RTSP_EncDescribeTimeout,ChlId is %u.",
                        pstSession->u16ChlId);
                SendFaultOfSession(*pstSession, 500, false);
                DelSession(pstSession);
            } else {
                ONS_LOG(BP_LOG_ERROR, BP_E_TIMEOUT, "Enter ONS_RTSP_EncSetupTimeout,ChlId is %u.", pstSession->u16ChlId);
                SendFaultOfSession(*pstSession, 500, true);
                CleanSession(pstSession);
            }
            continue;
        }
        if (pstSession->u64WaitPlayDeadlineMs != 0 && u64NowMs >= pstSession->u64WaitPlayDeadlineMs) {
            ONS_LOG(BP_LOG_ERROR, BP_E_TIMEOUT, "Enter ONS_RTSP_EncSetupPlayTimeout,ChlId is %u.", pstSession->u16ChlId);
            CleanSession(pstSession);
            continue;
        }
        if (bKeepAlive && pstSession->u32KeepAlive != 0 && u64NowMs >= pstSession->u64KeepAliveDeadlineMs) {
            ONS_LOG(BP_LOG_NOTICE, 0, "rtsp session is timeout, clean it, session=%u, client=%s", pstSession->u32TaskNo,
                    pstSession->szClientIpAddr);
            CleanSession(pstSession);
        }
    }
}

void ONS_RTSP_DelSessionsOfConn(uint64_t u64ConnId)
{
    std::lock_guard lk(g_mtxSession);
    for (auto it = g_lstSession.begin(); it != g_lstSession.end();) {
        ONS_RTSP_SESSION_S *pstSession = (it++)->get();
        if (pstSession->u64ConnId == u64ConnId)
            CleanSession(pstSession);
    }
}

void ONS_RTSP_ConnAlive(uint64_t u64ConnId)
{
    const uint64_t u64Deadline = SYS_ClockMonoMs() + kKeepAliveMs;
    std::lock_guard lk(g_mtxSession);
    for (auto &pst : g_lstSession) {
        if (pst->u64ConnId == u64ConnId && pst->u32Played != 0)
            pst->u64KeepAliveDeadlineMs = u64Deadline;
    }
}

void ONS_RTSP_DelSessionsOfChl(uint32_t u32Chl)
{
    std::lock_guard lk(g_mtxSession);
    for (auto it = g_lstSession.begin(); it != g_lstSession.end();) {
        ONS_RTSP_SESSION_S *pstSession = (it++)->get();
        const bool bKind = pstSession->u32SessionType == ONS_RTSP_SESSION_LIVE ||
                           pstSession->u32SessionType == ONS_RTSP_SESSION_TALK;
        if (bKind && pstSession->u16ChlId == u32Chl)
            CleanSession(pstSession);
    }
}

void ONS_RTSP_DelAllSessions()
{
    std::lock_guard lk(g_mtxSession);
    while (!g_lstSession.empty())
        CleanSession(g_lstSession.front().get());
}

uint32_t ONS_RTSP_SessionCount()
{
    std::lock_guard lk(g_mtxSession);
    return static_cast<uint32_t>(g_lstSession.size());
}

std::string ONS_RTSP_DumpLive(uint32_t u32Chl)
{
    std::string strOut;
    char szBuf[1024];
    (void)snprintf(szBuf, sizeof(szBuf), "\r\n LoopCnt:  %u\r\n ", ONS_RTSP_IdleLoops());
    strOut += szBuf;
    const uint64_t u64Now = SYS_ClockMonoMs();
    std::lock_guard lk(g_mtxSession);
    unsigned long ulCount = 0;
    static const char *const apszMedia[] = {"NONE", "VIDEO", "AUDIO"};
    static const char *const apszStream[] = {"NONE", "Main", "Sub", "Third"};
    for (const auto &pst : g_lstSession) {
        if (pst->u32SessionType != ONS_RTSP_SESSION_LIVE || (u32Chl != 0 && pst->u16ChlId != u32Chl))
            continue;
        const int s32Keep = pst->u32KeepAlive != 0 && pst->u64KeepAliveDeadlineMs > u64Now
                                ? static_cast<int>((pst->u64KeepAliveDeadlineMs - u64Now) / 1000)
                                : 0;
        int s32OnFd = 0;
        for (const auto &pstOther : g_lstSession)
            s32OnFd += pstOther->u64ConnId == pst->u64ConnId ? 1 : 0;
        (void)snprintf(
            szBuf, sizeof(szBuf),
            "\r\n *************************rtsp-live-count:%lu***********************************\r\n u16ChlId:      "
            "%u\r\n TransType:     %s\r\n StreamType:    %s\r\n u32TaskNo:     %u\r\n u32VmpSeqNum:  %u\r\n iCliFd:        "
            "%d\r\n SessionCntOnFD %d\r\n KeepAlive      %d\r\n stMediaCB:\r\n    u8MediaCount:       %u\r\n    "
            "stMediaTypeTask:\r\n        u8MediaType: %s     u32SetupTaskNo: %u\r\n        u8MediaType: %s     "
            "u32SetupTaskNo: %u\r\n    aulClientPort:      %u - %u\r\n    aulServerPort:      %u - %u\r\n    "
            "szClientIpAddr:     %s\r\n    szServerIpAddr:     %s\r\n ",
            ++ulCount, pst->u16ChlId, pst->u8Tcp != 0 ? "TCP" : "UDP", apszStream[pst->u8StreamType & 3],
            pst->u32TaskNo, pst->u32VmpSeqNum, pst->iCliFd,
            s32OnFd, s32Keep, pst->u8MediaCount,
            apszMedia[pst->astTrack[0].u8MediaType % 3], pst->astTrack[0].u32SetupTaskNo,
            apszMedia[pst->astTrack[1].u8MediaType % 3], pst->astTrack[1].u32SetupTaskNo, pst->aulClientPort[0],
            pst->aulClientPort[1], pst->aulServerPort[0], pst->aulServerPort[1], pst->szClientIpAddr,
            pst->szServerIpAddr);
        strOut += szBuf;
    }
    (void)snprintf(szBuf, sizeof(szBuf), "\r\n total:%lu\r\n", ulCount);
    return strOut + szBuf;
}

std::string ONS_RTSP_DumpTalk(uint32_t u32Chl)
{
    std::string strOut;
    char szBuf[1024];
    const uint64_t u64Now = SYS_ClockMonoMs();
    std::lock_guard lk(g_mtxSession);
    uint32_t u32Count = 0;
    static const char *const apszStream[] = {"NONE", "Main", "Sub", "Third"};
    for (const auto &pst : g_lstSession) {
        if (pst->u32SessionType != ONS_RTSP_SESSION_TALK || (u32Chl != 0 && pst->u16ChlId != u32Chl))
            continue;
        const int s32Keep = pst->u32KeepAlive != 0 && pst->u64KeepAliveDeadlineMs > u64Now
                                ? static_cast<int>((pst->u64KeepAliveDeadlineMs - u64Now) / 1000)
                                : 0;
        uint32_t u32OnFd = 0;
        for (const auto &pstOther : g_lstSession)
            u32OnFd += pstOther->u64ConnId == pst->u64ConnId ? 1 : 0;
        (void)snprintf(
            szBuf, sizeof(szBuf),
            "\r\n *************************rtsp-talk-count:%u***********************************\r\n u16ChlId:      "
            "%u\r\n TransType:     %s\r\n StreamType:    %s\r\n u32TaskNo:     %u\r\n u32VmpSeqNum:  %u\r\n iCliFd:        "
            "%d\r\n SessionCntOnFD %u\r\n KeepAlive      %d\r\n u32ChlType     %u\r\n stMediaCB:\r\n    aulClientPort:   "
            "   %u - %u\r\n    aulServerPort:      %u - %u\r\n    szClientIpAddr:     %s\r\n    szServerIpAddr:     "
            "%s\r\n ",
            ++u32Count, pst->u16ChlId, pst->u8Tcp != 0 ? "TCP" : "UDP", apszStream[pst->u8StreamType & 3],
            pst->u32TaskNo, pst->u32VmpSeqNum, pst->iCliFd, u32OnFd, s32Keep, pst->u32ChlType, pst->aulClientPort[0],
            pst->aulClientPort[1], pst->aulServerPort[0], pst->aulServerPort[1], pst->szClientIpAddr,
            pst->szServerIpAddr);
        strOut += szBuf;
    }
    (void)snprintf(szBuf, sizeof(szBuf), "\r\n total:%u\r\n", u32Count);
    return strOut + szBuf;
}

std::string ONS_RTSP_DumpVod(uint32_t u32Chl)
{
    std::string strOut;
    char szBuf[1024];
    const uint64_t u64Now = SYS_ClockMonoMs();
    std::lock_guard lk(g_mtxSession);
    unsigned long ulCount = 0;
    for (const auto &pst : g_lstSession) {
        if (pst->u32SessionType != ONS_RTSP_SESSION_VOD || (u32Chl != 0 && pst->u16ChlId != u32Chl))
            continue;
        const int s32Keep = pst->u32KeepAlive != 0 && pst->u64KeepAliveDeadlineMs > u64Now
                                ? static_cast<int>((pst->u64KeepAliveDeadlineMs - u64Now) / 1000)
                                : 0;
        const ONS_VOD_URL_S &stVod = pst->stVodFindDataInfo;
        (void)snprintf(szBuf, sizeof(szBuf),
                       "\r\n *************************rtsp-vod-count:%lu***********************************\r\n "
                       "stVodFindDataInfo:\r\n    u8ChlIndex:         %u\r\n    u8VODType:          %u\r\n    "
                       "u32Begin:           %u\r\n    u32End:             %u\r\n    u32VodTaskNo:       %u\r\n    "
                       "KeepAlive:          %d\r\n ",
                       ++ulCount, stVod.u8ChlIndex, stVod.u8VODType, stVod.u32Begin, stVod.u32End, pst->u32VodTaskNo,
                       s32Keep);
        strOut += szBuf;
    }
    (void)snprintf(szBuf, sizeof(szBuf), "\r\n total:%lu\r\n", ulCount);
    return strOut + szBuf;
}
