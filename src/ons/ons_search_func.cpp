/*
 * Search sessions of the ONVIF search service (ons_search_func.h).
 *
 * A session lives in its list from before its query goes to "vod" until
 * EndSearch or its keep-alive time; an answer of "vod" finds it by the
 * query's sequence number. Callers hold a shared reference taken under the
 * list's mutex, so a session deleted meanwhile (expiry, EndSearch) stays
 * valid for them and is seen as gone. Timers are unregistered only after
 * the list's mutex is released: unregistering waits for a running
 * callback, which takes that mutex.
 */
#include "src/ons/ons_search_func.h"
#include "src/ons/ons_search_internal.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cfg/cfg.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_soap_defer.h"
#include "src/ons/ons_time.h"
#include "src/vmp_msg/vmp_msg_vod_query.h"

// Runs recording and event searches for clients and hands their results back in pages.
// StartSession turns a filled session into a query for "vod", gives it a token and lists it.
// ONS_SE_TakeVodAnswer later decodes the answer, stores the recordings in the session and replies
// at once if a results request is already waiting. If no answer has come by the end of the wait
// time, ProcWaitTimeExpire replies with what the session then holds. The reply builders continue
// from u32AlreadyRetNum, so repeated requests walk through the stored results. Whatever a session
// holds (timers, kept request, count) leaves it through Unlist and is given back by Release.
const ONS_SE_RECORD_TYPE_S gstOnsSeRecordTypeTbl[ONS_SE_RECORD_TYPE_NUM] = {
    {"Manual", 5, 0},       {nullptr, 255, 1},     {"Motion", 1, 2},     {"DigitalInput", 2, 3},
    {"SignalLoss", 8, 4},   {"AudioDetect", 9, 5}, {nullptr, 255, 6},    {"Normal", 0, 7},
    {"FaceDetect", 12, 8},  {"LineDetect", 13, 9}, {"FieldDetect", 14, 10},
};

namespace ons_se {

// astList[0] holds the standard sessions and astList[1] the extended ones, each list under its own
// mutex. u32Count and u32TokenCounter belong to mtxCount and are shared by both kinds.
// szLastRecToken is written and cleared under the mutex of astList[0].
ONS_SE_STATE_S g_stSe;


// Wall-clock seconds cut to 32 bits, the width in which search windows and recording times are
// kept.
uint32_t NowSec()
{
    return static_cast<uint32_t>(SYS_ClockRealTimeSec());
}

// Gives back what Unlist or an answered request took out of a session. Call it with no list mutex
// held: unregistering a timer can wait for a callback that is itself waiting for that mutex. A
// timer id of 0 means there is no timer to unregister.
void Release(const ONS_SE_RELEASE_S &stRel)
{
    if (stRel.u32AliveTimer != 0 && BP_TMR_Unregist(ONS_PUB_GetModuleHandle(), stRel.u32AliveTimer) != 0)
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to unregist Timer, TimerId is: %llu.",
                static_cast<unsigned long long>(stRel.u32AliveTimer));
    if (stRel.u32WaitTimer != 0 && BP_TMR_Unregist(ONS_PUB_GetModuleHandle(), stRel.u32WaitTimer) != 0)
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to unregist Timer, TimerId is: %llu.",
                static_cast<unsigned long long>(stRel.u32WaitTimer));
    ONS_SoapFreeKept(stRel.pstSoap);
    // Marks a session that took a slot in CreateSearchSessionToken. A release that ends just a
    // waiting request leaves this false, so the session keeps its slot.
    if (stRel.bCounted) {
        std::lock_guard lk(g_stSe.mtxCount);
        if (g_stSe.u32Count > 0)
            g_stSe.u32Count--;
    }
}

/* Takes the session out of the list (list mutex held): what it held is
 * returned for release. */
ONS_SE_RELEASE_S Unlist(const SessionPtr &pstSession)
{
    ONS_SE_RELEASE_S stRel;
    // A session can be deleted from two sides, for example by its keep-alive timer and by a caller
    // that still holds a reference. The second one gets an empty release, so timers, request and
    // slot are given back once.
    if (pstSession->bGone)
        return stRel;
    g_stSe.astList[pstSession->bExt ? 1 : 0].lst.remove(pstSession);
    pstSession->bGone = true;
    stRel.u32AliveTimer = pstSession->AliveTimerID;
    stRel.u32WaitTimer = pstSession->stReq.ulWaitTimerID;
    stRel.pstSoap = pstSession->stReq.pstGetResultsSoap;
    stRel.bCounted = pstSession->bCounted;
    // What was copied to stRel is cleared in the session, so ownership moves to the release. A
    // holder of an old reference then finds no timer and no kept request in it.
    pstSession->AliveTimerID = 0;
    pstSession->stReq.ulWaitTimerID = 0;
    pstSession->stReq.pstGetResultsSoap = nullptr;
    pstSession->bCounted = false;
    return stRel;
}

// The list, and with it the mutex, that belongs to a session. bExt has to keep its value while the
// session is listed, or the session would be looked for in the wrong list and under the wrong
// mutex.
ONS_SE_LIST_S &ListOf(const ONS_SE_SEARCH_SESSION_S &stSession)
{
    return g_stSe.astList[stSession.bExt ? 1 : 0];
}

// Unlists under the mutex and releases after the inner block has ended, which keeps the timer
// unregistration outside the lock. Calling it for a session already gone changes nothing.
void DelSearchSession(const SessionPtr &pstSession)
{
    ONS_SE_RELEASE_S stRel;
    {
        std::lock_guard lk(ListOf(*pstSession).mtx);
        stRel = Unlist(pstSession);
    }
    Release(stRel);
}

// Looks in one list only: a standard token is not found with bExt true, nor the reverse. The
// shared reference returned outlives the lock, so a caller that takes the mutex again has to check
// bGone before it uses the session further. Null token or no match gives nullptr.
SessionPtr GetSearchSessionByToken(const char *pszToken, bool bExt)
{
    if (pszToken == nullptr)
        return nullptr;
    ONS_SE_LIST_S &stList = g_stSe.astList[bExt ? 1 : 0];
    std::lock_guard lk(stList.mtx);
    for (const SessionPtr &p : stList.lst)
        if (strcmp(p->SearchToken, pszToken) == 0)
            return p;
    ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL,
            bExt ? "Failed to get extend search session by searchtoken[%s]."
                 : "Failed to get search session by searchtoken[%s].",
            pszToken);
    return nullptr;
}

/* The next token; 112 at the session limit. Count and counter move
 * together under one lock. */
uint32_t CreateSearchSessionToken(ONS_SE_SEARCH_SESSION_S *pstSession)
{
    std::lock_guard lk(g_stSe.mtxCount);
    if (g_stSe.u32Count > kSessionMax) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Search session num reach max.");
        return BP_E_GENERAL;
    }
    g_stSe.u32Count++;
    // Steps from 0xFFFFFFFF to 1, leaving out 0, because ONS_SE_DumpSessions takes number 0 as a
    // request for all sessions. After a reset to 0 the first token is "SearchToken[1]".
    g_stSe.u32TokenCounter = g_stSe.u32TokenCounter == 0xFFFFFFFFu ? 1 : g_stSe.u32TokenCounter + 1;
    snprintf(pstSession->SearchToken, sizeof(pstSession->SearchToken), "SearchToken[%u]", g_stSe.u32TokenCounter);
    // Records that this session owns a slot; Unlist passes the mark on so that Release lowers the
    // count again.
    pstSession->bCounted = true;
    return 0;
}

void ProcKeepAliveTimeout(uint32_t u32TimerId, void *);
void ProcWaitTimeExpire(uint32_t u32TimerId, void *);

// Arms a one-shot timer. The callback gets no session pointer, just the timer id, so the id
// written to *pu32Id has to be stored in the session for the callback to find it. On failure
// *pu32Id is left as it was.
uint32_t RegistTimer(uint32_t u32Sec, BP_TMR_PROC_PF pfnProc, uint32_t *pu32Id)
{
    // The product is computed in 32 bits: 4294967 seconds is the largest value that fits, while
    // 4294968 would wrap to 704 ms. Callers have to pass a limited time, as ONS_SE_GetWaitTime
    // does.
    BP_TMR_S stTmr{BP_TMR_ONESHOT, u32Sec * 1000, pfnProc, nullptr, 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(ONS_PUB_GetModuleHandle(), &stTmr);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to regist timer.");
        return u32Ret;
    }
    *pu32Id = stTmr.u32TimerId;
    return 0;
}

/* ---- Replies ------------------------------------------------------------------- */

char *Dup(struct soap *pstSoap, const char *psz)
{
    // The copy lives in the soap context's own memory and goes away with it, so a reply does not
    // point into the session's strings and nothing here frees the copies one by one.
    return soap_strdup(pstSoap, psz);
}

// Optional times are pointers in the reply structures, so the value needs its own allocation in
// the soap context. Returns nullptr when there is no memory.
time_t *TimeOf(struct soap *pstSoap, uint32_t u32Sec)
{
    auto *p = Alloc<time_t>(pstSoap);
    if (p != nullptr)
        *p = static_cast<time_t>(u32Sec);
    return p;
}

// Turns one stored recording into the standard reply form, with one track for each entry of
// vecTrackType. All memory comes from pstSoap. A false return means memory ran out; the caller
// then drops the whole reply and does not send a partly filled one.
bool FillRecordInfo(struct soap *pstSoap, const ONS_SE_SEARCH_SESSION_S &stSession, const ONS_SE_RECORD_INFO_S &stRec,
                    struct tt__RecordingInformation *pstInfo, bool bInfoRequest)
{
    auto *pstSrc = Alloc<struct tt__RecordingSourceInformation>(pstSoap);
    const size_t ulTracks = stSession.vecTrackType.size();
    auto *pstTracks = Alloc<struct tt__TrackInformation>(pstSoap, ulTracks);
    if (pstSrc == nullptr || pstTracks == nullptr)
        return false;
    pstSrc->SourceId = Dup(pstSoap, stRec.szToken);
    pstSrc->Name = Dup(pstSoap, "The recording soure name");
    pstSrc->Location = Dup(pstSoap, "The recording soure information location");
    pstSrc->Description = Dup(pstSoap, "The recording source information Description");
    pstSrc->Address = Dup(pstSoap, stRec.szReplayUrl);
    pstInfo->RecordingToken = Dup(pstSoap, stRec.szToken);
    pstInfo->Source = pstSrc;
    pstInfo->EarliestRecording = TimeOf(pstSoap, stRec.u32Earliest);
    pstInfo->LatestRecording = TimeOf(pstSoap, stRec.u32Latest);
    pstInfo->Content = Dup(pstSoap, "The recording information content");
    for (size_t t = 0; t < ulTracks; t++) {
        char szTrack[48];
        if (bInfoRequest)
            snprintf(szTrack, sizeof(szTrack), "TrackToken[%d]", static_cast<int>(t));
        else
            snprintf(szTrack, sizeof(szTrack), "TrackToken[%u]", static_cast<unsigned>(t));
        pstTracks[t].TrackToken = Dup(pstSoap, szTrack);
        // vecTrackType holds the numeric enum values chosen by ParseScope: {0} when the filter
        // names video alone, {0, 1} otherwise. Tracks have no times of their own, so each one gets
        // the span of the whole recording.
        pstTracks[t].TrackType = static_cast<enum tt__TrackType>(stSession.vecTrackType[t]);
        pstTracks[t].Description = Dup(pstSoap, "The track information Description");
        pstTracks[t].DataFrom = static_cast<time_t>(stRec.u32Earliest);
        pstTracks[t].DataTo = static_cast<time_t>(stRec.u32Latest);
    }
    pstInfo->__sizeTrack = static_cast<int>(ulTracks);
    pstInfo->Track = ulTracks == 0 ? nullptr : pstTracks;
    pstInfo->RecordingStatus = tt__RecordingStatus__Unknown;
    return pstInfo->RecordingToken != nullptr && pstInfo->Content != nullptr && pstSrc->Address != nullptr;
}

/* Sends a built reply on the kept results request; bEvents: the events
 * reply (else recordings) in the log. */
uint32_t SendKeptReply(ONS_SE_SEARCH_SESSION_S &stSession, const void *pvRsp, const ONS_SOAP_RSP_OPS_S &stOps,
                       bool bEvents)
{
    // The request must still be kept in the session at this point. It is not freed or cleared
    // here: the callers take it out of the session after the send, whether that worked or not.
    struct soap *pstSoap = stSession.stReq.pstGetResultsSoap;
    // The send runs while the caller holds the list's mutex. The timeout limits how long a client
    // that does not read can hold up the other sessions of that list.
    pstSoap->send_timeout = kReplySendTimeoutS;
    const int s32Err = ONS_SoapSendRsp(pstSoap, pvRsp, stOps);
    if (s32Err != SOAP_OK) {
        if (bEvents)
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send event search results, session token:%s, soap err:%d.",
                    stSession.SearchToken, s32Err);
        else
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                    "Failed to send recording search results to client, session token:%s, soap err:%d.",
                    stSession.SearchToken, s32Err);
        return BP_E_GENERAL;
    }
    // Set only after a successful send. ProcWaitTimeExpire reads it and does not reply again when
    // the flag is set.
    stSession.bResponse = true;
    return 0;
}

// Builds one page of recordings. Before "vod" has answered the page is empty and Queued. With 10
// found, 4 already returned and a maximum of 5, 6 are left, so 5 go out as Searching; the next
// request finds 1 left and sends it as Completed.
uint32_t SendRecordingResults(ONS_SE_SEARCH_SESSION_S &stSession)
{
    struct soap *pstSoap = stSession.stReq.pstGetResultsSoap;
    auto *pstRsp = Alloc<struct _tse__GetRecordingSearchResultsResponse>(pstSoap);
    auto *pstList = Alloc<struct tt__FindRecordingResultList>(pstSoap);
    if (pstRsp == nullptr || pstList == nullptr)
        return BP_E_NOMEM;
    pstRsp->ResultList = pstList;
    const uint32_t u32Found = static_cast<uint32_t>(stSession.vecResults.size());
    uint32_t u32Num = 0;
    if (!stSession.bSearchCompleted) {
        pstList->SearchState = tt__SearchState__Queued;
    } else if (stSession.u32AlreadyRetNum >= u32Found) {
        pstList->SearchState = tt__SearchState__Completed;
    } else {
        const uint32_t u32Left = u32Found - stSession.u32AlreadyRetNum;
        // A negative maximum is taken as 0. Casting it straight to unsigned would turn -1 into the
        // largest value and lift the limit.
        const uint32_t u32Max = stSession.stReq.iMaxResults < 0 ? 0 : static_cast<uint32_t>(stSession.stReq.iMaxResults);
        if (u32Left <= u32Max) {
            u32Num = u32Left;
            pstList->SearchState = tt__SearchState__Completed;
        } else {
            u32Num = u32Max;
            pstList->SearchState = tt__SearchState__Searching;
        }
    }
    if (u32Num > 0) {
        auto *pstInfos = Alloc<struct tt__RecordingInformation>(pstSoap, u32Num);
        if (pstInfos == nullptr)
            return BP_E_NOMEM;
        for (uint32_t i = 0; i < u32Num; i++)
            if (!FillRecordInfo(pstSoap, stSession, stSession.vecResults[stSession.u32AlreadyRetNum + i], &pstInfos[i])) {
                ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to continue fill results, session token:%s.",
                        stSession.SearchToken);
                return BP_E_NOMEM;
            }
        pstList->__sizeRecordingInformation = static_cast<int>(u32Num);
        pstList->RecordingInformation = pstInfos;
        // Keeps the token of the first recording of the page. Recording replies belong to standard
        // sessions, so the mutex already held by the caller is the one ONS_SE_SearchListDeinit
        // takes to clear this text.
        snprintf(g_stSe.szLastRecToken, sizeof(g_stSe.szLastRecToken), "%s",
                 stSession.vecResults[stSession.u32AlreadyRetNum].szToken);
    }
    // The allocation failures above return before this step, so their recordings are still due.
    // From here on the page counts as returned and the next request starts after it.
    stSession.u32AlreadyRetNum += u32Num;
    return SendKeptReply(stSession, pstRsp, kRecRspOps, false);
}

// Describes one edge of a recording as an event. The begin edge carries the earliest time with
// IsDataPresent "true", the end edge the latest time with "false". A recording from 100 to 200
// therefore gives true at 100 and false at 200.
bool FillEvent(struct soap *pstSoap, const ONS_SE_RECORD_INFO_S &stRec, bool bBegin, struct tt__FindEventResult *pstRes)
{
    const uint32_t u32Time = bBegin ? stRec.u32Earliest : stRec.u32Latest;
    auto *pstHolder = Alloc<struct wsnt__NotificationMessageHolderType>(pstSoap);
    auto *pstMsgWrap = Alloc<struct _wsnt__NotificationMessageHolderType_Message>(pstSoap);
    auto *pstMsg = Alloc<struct _tt__Message>(pstSoap);
    auto *pstData = Alloc<struct tt__ItemList>(pstSoap);
    auto *pstItem = Alloc<struct tt__SimpleItem>(pstSoap);
    if (pstHolder == nullptr || pstMsgWrap == nullptr || pstMsg == nullptr || pstData == nullptr || pstItem == nullptr)
        return false;
    pstItem->Name = Dup(pstSoap, "IsDataPresent");
    pstItem->Value = Dup(pstSoap, bBegin ? "true" : "false");
    pstData->__sizeSimpleItem = 1;
    pstData->SimpleItem = pstItem;
    pstMsg->Data = pstData;
    pstMsg->UtcTime = static_cast<time_t>(u32Time);
    pstMsgWrap->tt__Message = pstMsg;
    pstHolder->Message = pstMsgWrap;
    pstRes->RecordingToken = Dup(pstSoap, stRec.szToken);
    pstRes->TrackToken = nullptr;
    pstRes->Time = static_cast<time_t>(u32Time);
    pstRes->Event = pstHolder;
    pstRes->StartStateEvent = true_;
    return pstRes->RecordingToken != nullptr && pstItem->Name != nullptr && pstItem->Value != nullptr;
}

// Pages through events, two for each recording, while u32AlreadyRetNum still counts recordings.
// The state stays "Searching" on every page that is filled from the results, even the last;
// "Completed" comes with the request that finds nothing left.
uint32_t SendEventsResults(ONS_SE_SEARCH_SESSION_S &stSession)
{
    struct soap *pstSoap = stSession.stReq.pstGetResultsSoap;
    auto *pstRsp = Alloc<struct _tse__GetEventSearchResultsResponse>(pstSoap);
    auto *pstList = Alloc<struct tt__FindEventResultList>(pstSoap);
    if (pstRsp == nullptr || pstList == nullptr)
        return BP_E_NOMEM;
    pstRsp->ResultList = pstList;
    const uint32_t u32Found = static_cast<uint32_t>(stSession.vecResults.size());
    uint32_t u32Num = 0;
    const char *pszState = "Searching";
    if (!stSession.bSearchCompleted) {
        pszState = "Queued";
    } else if (stSession.u32AlreadyRetNum >= u32Found) {
        pszState = "Completed";
    } else {
        // Doubled in 64 bits, so a large number of recordings cannot wrap before it is compared
        // with the maximum.
        const uint64_t u64Events = 2ull * (u32Found - stSession.u32AlreadyRetNum);
        const uint64_t u64Max = stSession.stReq.iMaxResults < 0 ? 0 : static_cast<uint64_t>(stSession.stReq.iMaxResults);
        u32Num = static_cast<uint32_t>(u64Events < u64Max ? u64Events : u64Max);
    }
    pstList->SearchState = Dup(pstSoap, pszState);
    if (u32Num > 0) {
        auto *pstRes = Alloc<struct tt__FindEventResult>(pstSoap, u32Num);
        if (pstRes == nullptr)
            return BP_E_NOMEM;
        // Even positions are begin events and odd ones end events of the same recording, hence i /
        // 2. With 3 recordings and a maximum of 5 the page holds both events of the first two and
        // the begin of the third; u32AlreadyRetNum grows by 5 / 2 = 2, so the next page opens with
        // the third again.
        for (uint32_t i = 0; i < u32Num; i++)
            if (!FillEvent(pstSoap, stSession.vecResults[stSession.u32AlreadyRetNum + i / 2], i % 2 == 0, &pstRes[i])) {
                ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to continue fill results, session token:%s.",
                        stSession.SearchToken);
                return BP_E_NOMEM;
            }
        pstList->__sizeResult = static_cast<int>(u32Num);
        pstList->Result = pstRes;
    }
    /* An odd count ends on a begin event: its recording comes again. */
    stSession.u32AlreadyRetNum += u32Num / 2;
    return SendKeptReply(stSession, pstRsp, kEvtRspOps, true);
}

// The extended counterpart of SendRecordingResults: it uses the extended response types, numeric
// states, and adds the names of the recording types to each result.
uint32_t SendExtResultsToClient(ONS_SE_SEARCH_SESSION_S &stSession)
{
    struct soap *pstSoap = stSession.stReq.pstGetResultsSoap;
    auto *pstRsp = Alloc<struct _tpl__GetRecordingSearchResultsResponse>(pstSoap);
    auto *pstList = Alloc<struct tplt__RecordingResultList>(pstSoap);
    if (pstRsp == nullptr || pstList == nullptr)
        return BP_E_NOMEM;
    pstRsp->ResultList = pstList;
    const uint32_t u32Found = static_cast<uint32_t>(stSession.vecResults.size());
    const uint32_t u32Left = u32Found > stSession.u32AlreadyRetNum ? u32Found - stSession.u32AlreadyRetNum : 0;
    const int32_t s32Max = stSession.stReq.iMaxResults;
    // State 0 goes out until "vod" has answered, and 2 when nothing is left. With 7 left and a
    // maximum of 3 the state is 1; with 3 left and the same maximum it is 2.
    if (!stSession.bSearchCompleted)
        pstList->SearchState = 0;
    else if (u32Left == 0)
        pstList->SearchState = 2;
    else
        pstList->SearchState = s32Max >= 0 && u32Left > static_cast<uint32_t>(s32Max) ? 1 : 2;
    // Without a maximum, or with a maximum of 0, everything left is sent. A negative maximum sends
    // nothing, and a positive one caps the page: 7 left with a maximum of 3 gives 3.
    uint32_t u32Num = !stSession.bSearchCompleted ? 0 : u32Left;
    if (stSession.stReq.HasMaxResults && s32Max != 0)
        u32Num = s32Max < 0 ? 0 : std::min(u32Num, static_cast<uint32_t>(s32Max));
    if (u32Num > 0) {
        auto *pstRes = Alloc<struct tplt__RecordingResult>(pstSoap, u32Num);
        if (pstRes == nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc ResultList memory.");
            ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to fill recording results, session token:%s.",
                    stSession.SearchToken);
            return BP_E_NOMEM;
        }
        for (uint32_t i = 0; i < u32Num; i++) {
            const ONS_SE_RECORD_INFO_S &stRec = stSession.vecResults[stSession.u32AlreadyRetNum + i];
            auto *pstTime = Alloc<struct tplt__TimeRange>(pstSoap);
            // One slot for each row of the type table. The loop below adds at most one name per
            // row, so the array cannot overflow as long as both use the same table.
            auto *ppszTypes = Alloc<char *>(pstSoap, ONS_SE_RECORD_TYPE_NUM);
            if (pstTime == nullptr || ppszTypes == nullptr) {
                ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to soap malloc Result memory.");
                ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to fill recording results, session token:%s.",
                        stSession.SearchToken);
                return BP_E_NOMEM;
            }
            pstTime->Begin = stRec.u32Earliest;
            pstTime->End = stRec.u32Latest;
            // Translates the recording's mask back to names. Bits above the low 32 are ignored,
            // and so are rows without a name. A mask of 0x84 has bits 2 and 7 set and gives
            // "Motion" and "Normal". With no match the list is sent as absent.
            int s32Types = 0;
            for (const ONS_SE_RECORD_TYPE_S &stRow : gstOnsSeRecordTypeTbl)
                if (stRow.pszName != nullptr && (stRec.u64Mask & 0xFFFFFFFFull & (1ull << stRow.u32Bit)) != 0)
                    ppszTypes[s32Types++] = Dup(pstSoap, stRow.pszName);
            pstRes[i].RecordingToken = Dup(pstSoap, stRec.szToken);
            pstRes[i].Time = pstTime;
            pstRes[i].__sizeRecordingType = s32Types;
            pstRes[i].RecordingType = s32Types == 0 ? nullptr : ppszTypes;
        }
        pstList->__sizeResult = static_cast<int>(u32Num);
        pstList->Result = pstRes;
    }
    stSession.u32AlreadyRetNum += u32Num;
    return SendKeptReply(stSession, pstRsp, kExtRspOps, false);
}

/* The reply of the kept request (list mutex held). */
uint32_t SendResultsToClient(ONS_SE_SEARCH_SESSION_S &stSession)
{
    // The precondition of all three reply builders, which use the kept request without testing it
    // again. Both callers here check for it first, so this guards later uses.
    if (stSession.stReq.pstGetResultsSoap == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    // The extended kind is decided first, so u32SearchType matters only for standard sessions: 0
    // asks for recordings, 1 for events.
    if (stSession.bExt)
        return SendExtResultsToClient(stSession);
    switch (stSession.u32SearchType) {
    case 0:
        return SendRecordingResults(stSession);
    case 1:
        return SendEventsResults(stSession);
    default:
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "SearchType:%u is err, session token:%s.", stSession.u32SearchType,
                stSession.SearchToken);
        return BP_E_GENERAL;
    }
}

/* ---- Timers -------------------------------------------------------------------- */

void ProcKeepAliveTimeout(uint32_t u32TimerId, void *)
{
    // Finds the session by its spent timer id, first in the standard list and then in the extended
    // one. What it held is collected in stRel under the lock and released once both locks are
    // free. Finding nothing is possible when the session was deleted after the timer had fired but
    // before this code got the mutex.
    ONS_SE_RELEASE_S stRel;
    bool bFound = false;
    for (ONS_SE_LIST_S &stList : g_stSe.astList) {
        std::lock_guard lk(stList.mtx);
        for (const SessionPtr &p : stList.lst)
            if (p->AliveTimerID == u32TimerId) {
                p->AliveTimerID = 0; /* spent: not unregistered from its own callback */
                // The reference p points at the list's own element, which the removal inside
                // Unlist destroys. The temporary copy keeps the session alive while Unlist goes on
                // reading and clearing its fields. The loop must end right after this, since its
                // iterator is no longer valid.
                stRel = Unlist(SessionPtr(p));
                bFound = true;
                break;
            }
        if (bFound)
            break;
    }
    if (!bFound) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get search session by AliveTimeId[%llu].",
                static_cast<unsigned long long>(u32TimerId));
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get timerID[%llu]'s recording info search results failed.",
                static_cast<unsigned long long>(u32TimerId));
        return;
    }
    Release(stRel);
}

// Ends the wait of a results request. If "vod" has answered meanwhile, ONS_SE_TakeVodAnswer has
// cleared the timer id, so no session matches. Otherwise the client gets its reply now, in the
// usual case an empty one with the state for an unfinished search.
void ProcWaitTimeExpire(uint32_t u32TimerId, void *)
{
    for (ONS_SE_LIST_S &stList : g_stSe.astList) {
        struct soap *pstDone = nullptr;
        {
            std::lock_guard lk(stList.mtx);
            ONS_SE_SEARCH_SESSION_S *pstSession = nullptr;
            for (const SessionPtr &p : stList.lst)
                if (p->stReq.ulWaitTimerID == u32TimerId) {
                    pstSession = p.get();
                    break;
                }
            // Leaves the inner block, so the mutex of this list is released before that of the
            // next one is taken.
            if (pstSession == nullptr)
                continue;
            // The one-shot timer is spent. Clearing the id here keeps a later Unlist from handing
            // it on for unregistration.
            pstSession->stReq.ulWaitTimerID = 0;
            if (pstSession->bResponse || pstSession->stReq.pstGetResultsSoap == nullptr)
                return;
            if (SendResultsToClient(*pstSession) != 0) {
                ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send results to client, session token:%s.",
                        pstSession->SearchToken);
                if (!pstSession->bExt && pstSession->u32SearchType == 0)
                    ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send recording results.");
                else if (!pstSession->bExt && pstSession->u32SearchType == 1)
                    ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send event results.");
            }
            // The request is taken out of the session even when the send failed, so nobody else
            // can reply on it or free it. It is freed after the lock has ended.
            pstDone = pstSession->stReq.pstGetResultsSoap;
            pstSession->stReq.pstGetResultsSoap = nullptr;
        }
        ONS_SoapFreeKept(pstDone);
        return;
    }
    ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get search session by timerID[%llu] failed.",
            static_cast<unsigned long long>(u32TimerId));
}

/* ---- Parsing ------------------------------------------------------------------- */

/* The two quoted times of a "boolean(...EarliestRecording...LatestRecording...)"
 * filter: true when both read. */
bool GetRecdSearchTime(const char *pszFilter, uint32_t *pu32Begin, uint32_t *pu32End)
{
    // The length test comes first and rejects anything over 256 characters before the text is
    // searched. The two field names only have to occur somewhere; the times themselves are taken
    // by position, the first quoted text as begin and the second as end.
    bool bOk = strnlen(pszFilter, 257) < 257 && strncmp(pszFilter, "boolean", 7) == 0 &&
               strstr(pszFilter, "EarliestRecording") != nullptr && strstr(pszFilter, "LatestRecording") != nullptr;
    if (!bOk)
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input recording search filter[%s].", pszFilter);
    uint32_t au32Time[2] = {};
    const char *p = pszFilter;
    for (int i = 0; bOk && i < 2; i++) {
        const char *pszOpen = strchr(p, '"');
        const char *pszClose = pszOpen == nullptr ? nullptr : strchr(pszOpen + 1, '"');
        // Accepts 1 to 30 characters between the quotes. The upper bound keeps the copy within
        // szNum[32] with room for the final NUL.
        if (pszClose == nullptr || pszClose - pszOpen - 1 > 30 || pszClose - pszOpen - 1 == 0) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, i == 0 ? "Parse search begin time from[%s] failed."
                                                     : "Parse search end time from[%s] failed.", pszFilter);
            bOk = false;
            break;
        }
        char szNum[32] = {};
        memcpy(szNum, pszOpen + 1, static_cast<size_t>(pszClose - pszOpen - 1));
        char *pszEnd = nullptr;
        const unsigned long ulVal = strtoul(szNum, &pszEnd, 10);
        // strtoul accepts a minus sign and wraps the value, so the sign is refused separately.
        // *pszEnd has to be the end of the text, which turns away "100s". Zero and values beyond
        // 32 bits are refused as well.
        if (szNum[0] == '-' || *pszEnd != '\0' || ulVal == 0 || ulVal > 0xFFFFFFFFul) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, i == 0 ? "Parse search begin time[%s] failed."
                                                     : "Parse search end time[%s] failed.", szNum);
            bOk = false;
            break;
        }
        au32Time[i] = static_cast<uint32_t>(ulVal);
        // Continues behind the closing quote, so the second round cannot take that quote as its
        // opening one.
        p = pszClose + 1;
    }
    // The outputs are written only when both times were read. On false the caller's values are
    // unchanged.
    if (!bOk) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to parase recording search time.");
        return false;
    }
    *pu32Begin = au32Time[0];
    *pu32End = au32Time[1];
    return true;
}

// Carries the client's search scope into the session. A missing scope is no error: the session
// keeps its window of the last six hours from CreateSearchSession. At most one source is accepted.
// Bad sources give 333, and a filter error is passed on from ONS_SE_ParseFilter.
uint32_t ParseScope(const struct tt__SearchScope *pstScope, bool bParseTime, ONS_SE_SEARCH_SESSION_S *pstSession)
{
    if (pstScope == nullptr) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Invalid input Param.");
        return 0;
    }
    if (pstScope->__sizeIncludedSources > 1) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Size of IncludedSources is exceed.");
        return 333;
    }
    if (pstScope->__sizeIncludedSources == 1 && pstScope->IncludedSources == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "IncludedSources is null.");
        return 333;
    }
    if (pstScope->__sizeIncludedSources == 1 && pstScope->IncludedSources[0].Token != nullptr) {
        uint8_t u8Chl = 0;
        // Channels count from 1, so an index of 0 is refused like a failed lookup.
        if (ONS_MEDIA_GetChlIndexByVideoSrcToken(pstScope->IncludedSources[0].Token, &u8Chl) != 0 || u8Chl == 0) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid IncludedSources token:%s.", pstScope->IncludedSources[0].Token);
            return 333;
        }
        pstSession->stQry.u8IncludeSourceID = u8Chl;
    }
    if (pstScope->RecordingInformationFilter == nullptr)
        return 0;
    ONS_SE_FILTER_S stFilter{};
    const uint32_t u32Ret = ONS_SE_ParseFilter(pstScope->RecordingInformationFilter, bParseTime, &stFilter);
    if (u32Ret != 0)
        return u32Ret;
    // Without bParseTime the window set earlier in the session stays, and times in the filter are
    // not looked at. A begin later than the end is accepted here, since the query builders put the
    // two in order.
    if (bParseTime) {
        /* An unreadable range searches the last six hours. */
        const uint32_t u32Now = NowSec();
        pstSession->stQry.stSearchBeginTime = stFilter.bTime ? stFilter.u32Begin : u32Now - kSixHours;
        pstSession->stQry.stSearchEndTime = stFilter.bTime ? stFilter.u32End : u32Now;
    }
    pstSession->TrackType = stFilter.u32TrackType;
    // Track type 3 stands for a filter that names video but not audio, so results list one track.
    // Any other accepted filter lists two.
    if (stFilter.u32TrackType == 3)
        pstSession->vecTrackType = {0};
    else
        pstSession->vecTrackType = {0, 1};
    pstSession->stQry.bHasHostID = stFilter.bHost;
    pstSession->stQry.u32HostID = stFilter.u32Host;
    return 0;
}

/* ---- The query to "vod" -------------------------------------------------------- */

/* Builds the 201 request of a session (sequence number set in its
 * condition); the caller sends it. */
uint32_t BuildVodQry(ONS_SE_SEARCH_SESSION_S *pstSession, uint32_t *pu32Dst, BP_MSG_HEAD_S **ppstMsg)
{
    // Everything that can fail without a message comes first, so these early returns have nothing
    // to free.
    uint32_t u32Ret = BP_GetModuleID(ONS_PUB_GetModuleHandle(), "vod", pu32Dst);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get module[%s] Id.", "vod");
        return u32Ret;
    }
    VMP_RES_CODE_S stCode{};
    u32Ret = ONS_MEDIA_ResCodeOfChl(pstSession->stQry.u8IncludeSourceID, &stCode);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to parse chanl, channel is %u.", pstSession->stQry.u8IncludeSourceID);
        return u32Ret;
    }
    VMP_OBJ_PTR<VMP_VOD_QRY_MSG_S> pstObj(VMP_CreateVodQryMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create vod qry msg.");
        return BP_E_NOMEM;
    }
    /* Known type names only ("Smart" among several included): an unknown
     * one is skipped. */
    std::vector<uint32_t> vecCodes;
    uint64_t u64Mask = 0;
    for (const std::string &strType : pstSession->vecRecordType) {
        const ONS_SE_RECORD_TYPE_S *pstRow = nullptr;
        for (const ONS_SE_RECORD_TYPE_S &stRow : gstOnsSeRecordTypeTbl)
            if (stRow.pszName != nullptr && strType == stRow.pszName)
                pstRow = &stRow;
        // An unknown name is left out and the query goes on with the rest. If no name is known,
        // the query carries an empty type list and the mask is 0.
        if (pstRow == nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input recording type[%s].", strType.c_str());
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to trans record type, type=%s", strType.c_str());
            continue;
        }
        vecCodes.push_back(pstRow->u32Code);
        // The codes go to "vod", while the mask stays in the session and later becomes part of the
        // extended recording tokens. "Motion" and "Normal" set bits 2 and 7, giving 132 and a
        // token that contains "type132".
        u64Mask |= 1ull << pstRow->u32Bit;
    }
    pstSession->stQry.u64RecordTypeMask = u64Mask;
    const ONS_SE_VOD_QRY_S &stQry = pstSession->stQry;
    // Counts and presence flags are set before VMP_Encode_Req, and the bodies are filled after it.
    // Keep that order, and keep each flag in step with the condition that later fills its body.
    pstObj->stResCode.SetCount(1);
    pstObj->stRecordType.SetCount(static_cast<uint32_t>(vecCodes.size()));
    pstObj->stHaHost.u32Present = stQry.bHasHostID ? 1 : 0;
    pstObj->stTypeRelation.u32Present = pstSession->bHasRelation ? 1 : 0;
    u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Faild to encode VOD qry Msg.");
        if (pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return u32Ret;
    }
    VMP_USER_LOG_INFO_S *pstUser = pstObj->stUserLog.Body();
    *pstUser = VMP_USER_LOG_INFO_S{};
    pstUser->u32LoginID = kLoginInside;
    *pstObj->stResCode.At(0) = stCode;
    // A client may name the times in reverse. The smaller one is sent as begin, so 200 and 100
    // become the window 100 to 200; the session keeps them as given.
    const uint32_t u32A = stQry.stSearchBeginTime;
    const uint32_t u32B = stQry.stSearchEndTime;
    pstObj->stTimeRange.Body()->u32Begin = u32A < u32B ? u32A : u32B;
    pstObj->stTimeRange.Body()->u32End = u32A < u32B ? u32B : u32A;
    if (stQry.bHasHostID) {
        *pstObj->stHaHost.Body() = VMP_HA_HOST_ID_S{};
        pstObj->stHaHost.Body()->u32HostId = stQry.u32HostID;
    }
    for (uint32_t i = 0; i < vecCodes.size(); i++)
        pstObj->stRecordType.At(i)->u32Value = vecCodes[i];
    if (pstSession->bHasRelation)
        pstObj->stTypeRelation.Body()->u32Value = pstSession->u8RelationType;
    VMP_SetReqMsgHead(VMP_MSG_VOD_QRY, ONS_PUB_GetSeqNum(), ONS_PUB_GetModuleID(), *pu32Dst,
                      ONS_PUB_GetModuleHandle(), pstObj.get());
    // The answer is matched by this number, so it has to be in the session before StartSession
    // lists it and sends the query.
    pstSession->stQry.SeqNum = pstObj->pstReqMsg->u32SeqNum;
    *ppstMsg = pstObj->pstReqMsg;
    // The message now belongs to the caller, which sends and frees it. Clearing the pointer keeps
    // the object from referring to it any longer.
    pstObj->pstReqMsg = nullptr;
    return 0;
}

/* The integrated (smart) query 226 of an extended session. */
uint32_t BuildSmartQry(ONS_SE_SEARCH_SESSION_S *pstSession, uint32_t *pu32Dst, BP_MSG_HEAD_S **ppstMsg)
{
    // A search for "Smart" alone needs a rule from the client. Without one there is nothing to put
    // into the filter, so it stops before any message is made.
    if (!pstSession->bHasSmartCond) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Start smart record search with no smart rule.");
        return BP_E_PARAM;
    }
    uint32_t u32Ret = BP_GetModuleID(ONS_PUB_GetModuleHandle(), "vod", pu32Dst);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get module VOD Id.");
        return u32Ret;
    }
    VMP_RES_CODE_S stCode{};
    u32Ret = ONS_MEDIA_ResCodeOfChl(pstSession->stQry.u8IncludeSourceID, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    VMP_OBJ_PTR<VMP_VOD_QRY_MMI_BY_INTG_MSG_S> pstObj(VMP_CreateVodQryMmiByIntgMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create smart vod qry msg.");
        return BP_E_NOMEM;
    }
    // Only the filter is sent, not the two option parts. As in BuildVodQry, these flags are set
    // before the encoding and the bodies are written after it.
    pstObj->stIntgFilter.u32Present = 1;
    pstObj->stIntgOption.u32Present = 0;
    pstObj->stIntgOption2.u32Present = 0;
    u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode smart vod qry request.");
        if (pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return u32Ret;
    }
    *pstObj->stUserLog.Body() = VMP_USER_LOG_INFO_S{};
    pstObj->stUserLog.Body()->u32LoginID = kLoginInside;
    *pstObj->stResCode.Body() = stCode;
    const uint32_t u32A = pstSession->stQry.stSearchBeginTime;
    const uint32_t u32B = pstSession->stQry.stSearchEndTime;
    pstObj->stTimeRange.Body()->u32Begin = u32A < u32B ? u32A : u32B;
    pstObj->stTimeRange.Body()->u32End = u32A < u32B ? u32B : u32A;
    // The rule is copied with the size of szRule, so szSmartCond in the session must be at least
    // that large. Keep both in mind when changing either array.
    VMP_INTG_FILTER_S *pstFilter = pstObj->stIntgFilter.Body();
    *pstFilter = VMP_INTG_FILTER_S{};
    /* Bytes as given (NUL-terminated, at most 255): only "vod" reads them. */
    memcpy(pstFilter->szRule, pstSession->szSmartCond, sizeof(pstFilter->szRule));
    pstFilter->u8Rule = pstSession->u8SmartType;
    VMP_SetReqMsgHead(VMP_MSG_VOD_QRY_MMI_BY_INTG, ONS_PUB_GetSeqNum(), ONS_PUB_GetModuleID(), *pu32Dst,
                      ONS_PUB_GetModuleHandle(), pstObj.get());
    pstSession->stQry.SeqNum = pstObj->pstReqMsg->u32SeqNum;
    *ppstMsg = pstObj->pstReqMsg;
    pstObj->pstReqMsg = nullptr;
    return 0;
}

/* Common tail of both find operations: token, keep-alive timer, list,
 * query. The session is listed before its query leaves, so the answer
 * always finds it; a failed send removes it again. */
uint32_t StartSession(const SessionPtr &pstSession, char **ppszToken)
{
    uint32_t u32Dst = 0;
    BP_MSG_HEAD_S *pstMsg = nullptr;
    // Only an extended session whose single type is "Smart" takes the smart query. "Smart" next to
    // other names goes through BuildVodQry, which skips it as unknown.
    const bool bSmart = pstSession->bExt && pstSession->vecRecordType.size() == 1 &&
                        pstSession->vecRecordType[0] == "Smart";
    if (bSmart) {
        if (BuildSmartQry(pstSession.get(), &u32Dst, &pstMsg) != 0) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to start smart record search.");
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send search msg.");
            return 326;
        }
    } else if (BuildVodQry(pstSession.get(), &u32Dst, &pstMsg) != 0) {
        char szBegin[32] = {};
        char szEnd[32] = {};
        const time_t tBegin = pstSession->stQry.stSearchBeginTime;
        const time_t tEnd = pstSession->stQry.stSearchEndTime;
        (void)ctime_r(&tBegin, szBegin);
        (void)ctime_r(&tEnd, szEnd);
        // ctime_r ends its text with a newline, which would break the log line. The text needs 26
        // bytes, so 32 are enough.
        szBegin[strcspn(szBegin, "\n")] = '\0';
        szEnd[strcspn(szEnd, "\n")] = '\0';
        if (pstSession->bExt) {
            /* The extended find words it as the smart one does. */
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to start record search.");
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send search msg.");
        } else {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send search msg, BeginTime[%s] EndTime[%s].", szBegin,
                    szEnd);
        }
        return 326;
    }
    // Comes after the query has been built, so a query that cannot be built uses up neither a slot
    // nor a token number. From here on a failure also has to free the message.
    if (CreateSearchSessionToken(pstSession.get()) != 0) {
        BP_FreeMsgData(pstMsg);
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create a search session token.");
        return 338;
    }
    if (RegistTimer(pstSession->KeepAliveTime, ProcKeepAliveTimeout, &pstSession->AliveTimerID) != 0) {
        BP_FreeMsgData(pstMsg);
        // The session is not in a list yet, so DelSearchSession is not the way back. The slot
        // taken with the token is returned directly: no timers, no request, just the count.
        Release(ONS_SE_RELEASE_S{0, 0, nullptr, true});
        return 326;
    }
    // Copied for the client's reply before the session is listed. A failed copy is handled
    // together with a failed send below, where the session is taken out again.
    char *pszToken = ONS_PUB_SoapStrdup(pstSession->SearchToken);
    {
        std::lock_guard lk(ListOf(*pstSession).mtx);
        ListOf(*pstSession).lst.push_back(pstSession);
    }
    const uint32_t u32Ret = BP_SendAsyncMsg(ONS_PUB_GetModuleHandle(), u32Dst, pstMsg);
    // The message is freed here whether the send worked or not; none of the paths after this may
    // use it.
    BP_FreeMsgData(pstMsg);
    if (u32Ret != 0 || pszToken == nullptr) {
        if (bSmart)
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to qry channel[%u] smart vod msg.",
                    static_cast<unsigned>(pstSession->stQry.u8IncludeSourceID));
        else
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send vod qry msg.");
        // Takes back list entry, timer and slot in one go. If the query had already left and only
        // the token copy failed, the answer will find no session and is logged and dropped.
        DelSearchSession(pstSession);
        return pszToken == nullptr ? 104 : 326;
    }
    *ppszToken = pszToken;
    return 0;
}

/* Address and RTSP port the searching client reached: the results' replay
 * addresses carry them. */
void KeepClientAddress(ONS_SE_SEARCH_SESSION_S *pstSession)
{
    // When the address of the client's connection cannot be read, the device's own address text is
    // used. If the port configuration cannot be read, u16RtspPort keeps its earlier value.
    uint16_t u16Http = 0;
    if (ONS_PUB_GetDeviceIPAndPort(sizeof(pstSession->szHost), pstSession->szHost, &u16Http) != 0)
        snprintf(pstSession->szHost, sizeof(pstSession->szHost), "%s", ONS_PUB_GetDeviceIPStr());
    CFG_PORT_S stPort{};
    if (Cfg_Get(CFG_PORT_CMD, &stPort) == 0)
        pstSession->u16RtspPort = stPort.u16RtspPort;
}

// Makes an unlisted session whose window is the six hours up to now, which holds unless the
// client's scope names another. It has no token, timer or slot until StartSession gives it one.
SessionPtr CreateSearchSession()
{
    auto pstSession = std::make_shared<ONS_SE_SEARCH_SESSION_S>();
    const uint32_t u32Now = NowSec();
    pstSession->stQry.stSearchBeginTime = u32Now - kSixHours;
    pstSession->stQry.stSearchEndTime = u32Now;
    return pstSession;
}


// Formats one session as text for diagnosis. It reads fields that timers and answers change, so
// the caller holds the list's mutex, as ONS_SE_DumpSessions does.
std::string PrintSession(const ONS_SE_SEARCH_SESSION_S &st)
{
    std::string str;
    char szLine[256];
    snprintf(szLine, sizeof(szLine),
             "\r\n *************************   SearchToken: %s   ***********************************\r\n",
             st.SearchToken);
    str += szLine;
    // Every line is built in the shared szLine and cut to its 256 bytes. The label is padded to 24
    // characters so that the values line up.
    auto Line = [&](const char *pszLabel, const std::string &strVal) {
        snprintf(szLine, sizeof(szLine), "\r\n %-24s%s", pszLabel, strVal.c_str());
        str += szLine;
    };
    auto Num = [](uint64_t u64) { return std::to_string(u64); };
    auto Flag = [](bool b) { return std::string(b ? "true" : "false"); };
    Line("SeqNum:", Num(st.stQry.SeqNum));
    Line("MaxMatches:", std::to_string(st.MaxMatches));
    Line("KeepAliveTime:", Num(st.KeepAliveTime) + "(S)");
    Line("AliveTimerID:", Num(st.AliveTimerID));
    Line("u32HostID:", Num(st.stQry.u32HostID));
    Line("u8IncludeSourceID:", Num(st.stQry.u8IncludeSourceID));
    Line("stSearchBeginTime", Num(st.stQry.stSearchBeginTime));
    Line("stSearchEndTime", Num(st.stQry.stSearchEndTime));
    Line("TrackType:", Num(st.TrackType));
    snprintf(szLine, sizeof(szLine), "%p", static_cast<void *>(st.stReq.pstGetResultsSoap));
    // szLine is both the source of the value and the buffer Line writes to. This works because the
    // argument is copied into a temporary std::string before Line starts.
    Line("pstGetResultsSoap:", szLine);
    Line("HasMinResults:", Flag(st.stReq.HasMinResults));
    Line("iMinResults:", std::to_string(st.stReq.iMinResults));
    Line("HasMaxResults:", Flag(st.stReq.HasMaxResults));
    Line("iMaxResults:", std::to_string(st.stReq.iMaxResults));
    Line("u32WaitTime:", Num(st.stReq.u32WaitTime) + "(S)");
    Line("ulWaitTimerID:", Num(st.stReq.ulWaitTimerID));
    Line("bSearchCompleted:", Flag(st.bSearchCompleted));
    Line("bResponse:", Flag(st.bResponse));
    Line("u32AlreadyRetNum:", Num(st.u32AlreadyRetNum));
    Line("u32SearchedNum:", Num(st.vecResults.size()));
    return str;
}

} // namespace ons_se

/* ---- Interface ------------------------------------------------------------------- */

uint32_t ONS_SE_ParseFilter(const char *pszFilter, bool bParseTime, ONS_SE_FILTER_S *pstOut)
{
    // Null arguments are the only case in which *pstOut stays untouched. An unreadable time is not
    // an error here: it shows as bTime false, and the caller picks the window.
    if (pszFilter == nullptr || pstOut == nullptr)
        return BP_E_PARAM;
    *pstOut = ONS_SE_FILTER_S{};
    if (bParseTime)
        pstOut->bTime = ons_se::GetRecdSearchTime(pszFilter, &pstOut->u32Begin, &pstOut->u32End);
    // The words are searched anywhere in the text. "Video" alone gives track type 3, "Audio" alone
    // is refused with 325, and both or neither give 0.
    const bool bVideo = strstr(pszFilter, "Video") != nullptr;
    const bool bAudio = strstr(pszFilter, "Audio") != nullptr;
    if (bAudio && !bVideo) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "RecordingInformationFilter:%s not support.", pszFilter);
        return 325;
    }
    pstOut->u32TrackType = bVideo && !bAudio ? 3 : 0;
    if (const char *pszHost = strstr(pszFilter, "Host"); pszHost != nullptr) {
        char szNum[32] = {};
        // The digits must follow "Host" directly: "Host12" gives 12, while "Host=12" reads nothing
        // and leaves bHost false. At most 31 digits are taken, which fits szNum with its NUL.
        if (sscanf(pszHost + 4, "%31[0-9]", szNum) == 1) {
            pstOut->u32Host = static_cast<uint32_t>(strtoul(szNum, nullptr, 10));
            pstOut->bHost = true;
        }
    }
    return 0;
}

uint32_t ONS_SE_ParseKeepAliveTime(const char *pszText, uint32_t *pu32Sec)
{
    if (pszText == nullptr || pu32Sec == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return BP_E_NULL;
    }
    // A bad text does not fail the search. Unreadable, zero or negative times become
    // kDefaultKeepAlive, and longer ones are cut to kMaxKeepAlive. An error is returned only for
    // null arguments.
    long lSec = 0;
    if (ONS_GetTerminationTime(pszText, 0, &lSec) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "KeepAliveTime:%s error.", pszText);
        lSec = 0;
    }
    if (lSec < 0)
        lSec = 0;
    if (lSec > static_cast<long>(ons_se::kMaxKeepAlive)) {
        ONS_LOG(BP_LOG_NOTICE, BP_E_PARAM, "KeepAliveTime is too long.");
        lSec = ons_se::kMaxKeepAlive;
    }
    *pu32Sec = lSec == 0 ? ons_se::kDefaultKeepAlive : static_cast<uint32_t>(lSec);
    return 0;
}

uint32_t ONS_SE_GetWaitTime(const char *pszText)
{
    if (pszText == nullptr)
        return ons_se::kDefaultWait;
    long lSec = 0;
    bool bOk = true;
    // Takes two forms: a duration such as "PT5S", or a plain number of seconds such as "5". Both
    // give 5. An unreadable, zero or negative value gives the default wait, so the result is
    // always at least usable as a timer period.
    if (strstr(pszText, "PT") != nullptr && strchr(pszText, 'S') != nullptr) {
        bOk = ONS_GetTerminationTime(pszText, 0, &lSec) == 0;
        if (!bOk)
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to trans time type.");
    } else {
        lSec = strtol(pszText, nullptr, 10);
    }
    if (!bOk || lSec <= 0) {
        ONS_LOG(BP_LOG_NOTICE, BP_E_PARAM, "WaitTime:%s error, use the default wait time:%u", pszText, ons_se::kDefaultWait);
        return ons_se::kDefaultWait;
    }
    /* The platform timer takes milliseconds in 32 bits. */
    return lSec > 4294967l ? 4294967u : static_cast<uint32_t>(lSec);
}

// Empties both lists and resets the counters. The releases are collected first and carried out
// after each list's mutex is free, since unregistering a timer may wait for a callback that needs
// it.
void ONS_SE_SearchListDeinit()
{
    std::vector<ons_se::ONS_SE_RELEASE_S> vecRel;
    {
        for (ons_se::ONS_SE_LIST_S &stList : ons_se::g_stSe.astList) {
            std::lock_guard lk(stList.mtx);
            while (!stList.lst.empty()) {
                // Copied out of the list before Unlist removes the element, so the session stays
                // valid until its fields have been cleared.
                ons_se::SessionPtr p = stList.lst.front();
                vecRel.push_back(ons_se::Unlist(p));
            }
        }
        std::lock_guard lk(ons_se::g_stSe.astList[0].mtx);
        ons_se::g_stSe.szLastRecToken[0] = '\0';
    }
    for (const ons_se::ONS_SE_RELEASE_S &st : vecRel)
        Release(st);
    // Comes after the releases, which lower the count one by one. Resetting the token counter
    // makes numbering start at 1 again.
    std::lock_guard lk(ons_se::g_stSe.mtxCount);
    ons_se::g_stSe.u32Count = 0;
    ons_se::g_stSe.u32TokenCounter = 0;
}

namespace ons_se {
namespace {

/* The answer's recordings as {begin, end, mask}: 0, or the decoder's code. */
uint32_t DecodeVodAnswer(const BP_MSG_HEAD_S *pstMsg, std::vector<ONS_SE_RECORD_INFO_S> *pvecRec)
{
    // The object's kind follows the command of the answer, and the same kind decides below which
    // parts are read. The caller has already limited the commands to the two search queries.
    VMP_OBJ_PTR<VMP_MSG_OBJ_S> pstObj(pstMsg->u16Command == VMP_MSG_VOD_QRY
                                          ? static_cast<VMP_MSG_OBJ_S *>(VMP_CreateVodQryMsg(ONS_PUB_GetModuleID(), nullptr, nullptr))
                                          : VMP_CreateVodQryMmiByIntgMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    (void)VMP_CreateRspMsg(pstObj.get(), const_cast<BP_MSG_HEAD_S *>(pstMsg));
    const uint32_t u32Ret = VMP_Decode_Rsp(pstObj.get());
    // The answer belongs to the caller, so the object lets go of it before it is destroyed. A
    // request message held by the object is freed here instead.
    pstObj->pstRspMsg = nullptr;
    if (pstObj->pstReqMsg != nullptr) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
    }
    if (u32Ret != 0)
        return u32Ret;
    if (auto *pstQry = VMP_As<VMP_VOD_QRY_MSG_S>(pstObj.get())) {
        const uint32_t u32Masks = pstQry->stRspTypeMask.Count();
        for (uint32_t i = 0; i < pstQry->stRspRecordFile.Count(); i++) {
            const VMP_RECORD_FILE_S *pstFile = pstQry->stRspRecordFile.At(i);
            ONS_SE_RECORD_INFO_S stRec{};
            stRec.u32MainType = pstFile->u32RecordType;
            stRec.u32Earliest = pstFile->u32BeginTime;
            stRec.u32Latest = pstFile->u32EndTime;
            // Masks are a separate list beside the files and may be shorter. A recording without a
            // mask gets 0, which yields no type names in the extended reply.
            stRec.u64Mask = i < u32Masks ? pstQry->stRspTypeMask.At(i)->u64Mask : 0;
            pvecRec->push_back(stRec);
        }
    } else if (auto *pstIntg = VMP_As<VMP_VOD_QRY_MMI_BY_INTG_MSG_S>(pstObj.get())) {
        // The smart answer has time ranges only, so main type and mask stay 0.
        for (uint32_t i = 0; i < pstIntg->stRspTimeRange.Count(); i++) {
            ONS_SE_RECORD_INFO_S stRec{};
            stRec.u32Earliest = pstIntg->stRspTimeRange.At(i)->u32Begin;
            stRec.u32Latest = pstIntg->stRspTimeRange.At(i)->u32End;
            pvecRec->push_back(stRec);
        }
    }
    return 0;
}

/* Fills a session from its answer (its list's mutex held). */
void AddResults(ONS_SE_SEARCH_SESSION_S &stSession, bool bSmart, std::vector<ONS_SE_RECORD_INFO_S> &vecRec)
{
    // Set for an empty answer too, which is how the reply builders tell "nothing found" from "not
    // answered yet".
    stSession.bSearchCompleted = true;
    if (vecRec.empty())
        ONS_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "Recording files num is 0.");
    /* The private search applies MaxMatches; the standard one keeps all. */
    if (stSession.bExt && stSession.bHasMaxMatches && stSession.MaxMatches >= 0 &&
        vecRec.size() > static_cast<size_t>(stSession.MaxMatches))
        vecRec.resize(static_cast<size_t>(stSession.MaxMatches));
    const unsigned uChl = stSession.stQry.u8IncludeSourceID;
    // Any relation other than 1 is written as "and", including the case where the client named
    // none.
    const char *pszRel = stSession.u8RelationType == 1 ? "or" : "and";
    for (ONS_SE_RECORD_INFO_S &stRec : vecRec) {
        stRec.u32Chl = uChl;
        // Builds the recording tokens. For channel 3 from 100 to 200 the standard form is
        // "C3/B100/E200". A smart search adds "/smart", and another extended search adds its type
        // mask and relation, for example "/type132/and".
        if (!stSession.bExt)
            snprintf(stRec.szToken, sizeof(stRec.szToken), "C%u/B%u/E%u", uChl, stRec.u32Earliest, stRec.u32Latest);
        else if (bSmart)
            snprintf(stRec.szToken, sizeof(stRec.szToken), "C%u/B%u/E%u/smart", uChl, stRec.u32Earliest,
                     stRec.u32Latest);
        else
            snprintf(stRec.szToken, sizeof(stRec.szToken), "C%hhu/B%u/E%u/type%llu/%s", static_cast<uint8_t>(uChl),
                     stRec.u32Earliest, stRec.u32Latest,
                     static_cast<unsigned long long>(stSession.stQry.u64RecordTypeMask), pszRel);
        // The path follows the form ONS_VOD_ParseURL reads, with lower-case elements, for example
        // "/c3/b100/e200/replay/". Changing one side means changing the other.
        snprintf(stRec.szReplayUrl, sizeof(stRec.szReplayUrl), "rtsp://%s:%u/c%u/b%u/e%u/replay/", stSession.szHost,
                 static_cast<unsigned>(stSession.u16RtspPort), uChl, stRec.u32Earliest, stRec.u32Latest);
    }
    stSession.vecResults = std::move(vecRec);
}

} // namespace
} // namespace ons_se

// Tells the caller whether the message was a search answer. True means it has been dealt with,
// even if it could not be decoded or its session is gone; false leaves it to other handlers.
bool ONS_SE_TakeVodAnswer(const BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg == nullptr ||
        (pstMsg->u16Command != VMP_MSG_VOD_QRY && pstMsg->u16Command != VMP_MSG_VOD_QRY_MMI_BY_INTG))
        return false;
    if (pstMsg->u8Type != BP_MSG_TYPE_RSP_OK)
        return true; /* a failed search stays Queued */
    const bool bSmart = pstMsg->u16Command == VMP_MSG_VOD_QRY_MMI_BY_INTG;
    // Decoded before any list is locked, so the mutex is held just for finding and filling the
    // session.
    std::vector<ons_se::ONS_SE_RECORD_INFO_S> vecRec;
    const uint32_t u32Ret = ons_se::DecodeVodAnswer(pstMsg, &vecRec);
    if (u32Ret != 0) {
        if (bSmart)
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode smart recording search results response.");
        else
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode vod qry response.");
        return true;
    }
    for (ons_se::ONS_SE_LIST_S &stList : ons_se::g_stSe.astList) {
        ons_se::ONS_SE_RELEASE_S stRel;
        {
            std::lock_guard lk(stList.mtx);
            ons_se::ONS_SE_SEARCH_SESSION_S *pstSession = nullptr;
            for (const ons_se::SessionPtr &p : stList.lst)
                if (p->stQry.SeqNum == pstMsg->u32SeqNum) {
                    pstSession = p.get();
                    break;
                }
            if (pstSession == nullptr)
                continue;
            // AddResults moves the recordings out of vecRec. That is fine because this branch
            // returns, so the other list is never searched with an emptied vector.
            ons_se::AddResults(*pstSession, bSmart, vecRec);
            // Both are set only while a results request is waiting. If the timer has already
            // replied, the results just stay in the session for the client's next request.
            if (pstSession->stReq.ulWaitTimerID != 0 && pstSession->stReq.pstGetResultsSoap != nullptr) {
                if (ons_se::SendResultsToClient(*pstSession) != 0) {
                    ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send results to client, session token:%s.",
                            pstSession->SearchToken);
                    if (!pstSession->bExt && pstSession->u32SearchType == 0)
                        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send recording results.");
                    else if (!pstSession->bExt && pstSession->u32SearchType == 1)
                        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send event results.");
                }
                // Request and timer leave the session under the lock and are released after it. A
                // timer callback that was waiting for the mutex then finds no matching id and does
                // not reply a second time.
                stRel.pstSoap = pstSession->stReq.pstGetResultsSoap;
                stRel.u32WaitTimer = pstSession->stReq.ulWaitTimerID;
                pstSession->stReq.pstGetResultsSoap = nullptr;
                pstSession->stReq.ulWaitTimerID = 0;
            }
        }
        ons_se::Release(stRel);
        return true;
    }
    if (bSmart)
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get extend search session by seqnum[%u].", pstMsg->u32SeqNum);
    else {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get search session by SeqNum[%u].", pstMsg->u32SeqNum);
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get extend search session by SeqNum[%u].", pstMsg->u32SeqNum);
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get search session by seqnum[%u].", pstMsg->u32SeqNum);
    }
    return true;
}

namespace ons_se {
namespace {

// Reads just the channel while the lock is held, so no session reference leaves the function. The
// token is looked for only in the list that bExt selects, and *pu8Chl is written only on success.
uint32_t ChlByToken(const char *pszToken, bool bExt, uint8_t *pu8Chl)
{
    if (pszToken == nullptr || pu8Chl == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return BP_E_PARAM;
    }
    ONS_SE_LIST_S &stList = g_stSe.astList[bExt ? 1 : 0];
    std::lock_guard lk(stList.mtx);
    for (const SessionPtr &p : stList.lst)
        if (strcmp(p->SearchToken, pszToken) == 0) {
            *pu8Chl = p->stQry.u8IncludeSourceID;
            return 0;
        }
    ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find session(%s).", pszToken);
    return BP_E_GENERAL;
}

} // namespace
} // namespace ons_se

uint32_t ONS_SE_GetChlBySearchToken(const char *pszToken, uint8_t *pu8Chl)
{
    return ons_se::ChlByToken(pszToken, false, pu8Chl);
}

uint32_t ONS_SE_GetChlByExtSearchToken(const char *pszToken, uint8_t *pu8Chl)
{
    return ons_se::ChlByToken(pszToken, true, pu8Chl);
}

std::string ONS_SE_DumpSessions(uint32_t u32Id)
{
    std::string str;
    // A number prints the one standard session with that token; 0, which no token uses, prints the
    // head line and all standard sessions.
    if (u32Id != 0) {
        char szToken[64];
        snprintf(szToken, sizeof(szToken), "SearchToken[%u]", u32Id);
        std::lock_guard lk(ons_se::g_stSe.astList[0].mtx);
        for (const ons_se::SessionPtr &p : ons_se::g_stSe.astList[0].lst)
            if (strcmp(p->SearchToken, szToken) == 0)
                return PrintSession(*p);
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "ons search mt, session is null");
        return str;
    }
    uint32_t u32Count = 0;
    {
        // The count is read in a block of its own, so its mutex is free before the list's mutex is
        // taken. The code here does not hold both at once, which leaves no lock order to get
        // wrong. The count covers both kinds of session.
        std::lock_guard lk(ons_se::g_stSe.mtxCount);
        u32Count = ons_se::g_stSe.u32Count;
    }
    char szHead[160];
    snprintf(szHead, sizeof(szHead),
             "\r\n *************************search-session-count:%lu***********************************\r\n ",
             static_cast<unsigned long>(u32Count));
    str += szHead;
    std::lock_guard lk(ons_se::g_stSe.astList[0].mtx);
    for (const ons_se::SessionPtr &p : ons_se::g_stSe.astList[0].lst)
        str += PrintSession(*p);
    return str;
}

uint32_t ONS_SE_SessionCountForTest()
{
    std::lock_guard lk(ons_se::g_stSe.mtxCount);
    return ons_se::g_stSe.u32Count;
}

// Counts timer ids that are still set in both lists. A session with a keep-alive timer and a
// waiting request adds 2.
uint32_t ONS_SE_ArmedTimersForTest()
{
    uint32_t n = 0;
    for (ons_se::ONS_SE_LIST_S &stList : ons_se::g_stSe.astList) {
        std::lock_guard lk(stList.mtx);
        for (const ons_se::SessionPtr &p : stList.lst)
            n += (p->AliveTimerID != 0 ? 1 : 0) + (p->stReq.ulWaitTimerID != 0 ? 1 : 0);
    }
    return n;
}

// Sets the last number used, not the next one: after 41 the next token is "SearchToken[42]", and
// after 0xFFFFFFFF it is "SearchToken[1]".
void ONS_SE_SetTokenCounterForTest(uint32_t u32Value)
{
    std::lock_guard lk(ons_se::g_stSe.mtxCount);
    ons_se::g_stSe.u32TokenCounter = u32Value;
}
