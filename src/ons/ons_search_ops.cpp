/*
 * The operations of the ONVIF search service and their SOAP bodies: the
 * requests checked and turned into search sessions (ons_search_func.cpp),
 * results asked for, states and recordings read.
 */
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
#include "src/ons/ons_search_func.h"
#include "src/ons/ons_search_internal.h"
#include "src/ons/ons_soap_defer.h"
#include "src/ons/ons_time.h"

namespace ons_se {
namespace {

/* ---- Operations ---------------------------------------------------------------- */

uint32_t FindRecordings(const struct _tse__FindRecordings *pstReq, struct _tse__FindRecordingsResponse *pstRsp)
{
    // KeepAliveTime is mandatory here, unlike in FindEvents, which hands a missing one on to
    // ONS_SE_ParseKeepAliveTime. A missing Scope is not refused at this point but passed on to
    // ParseScope.
    if (pstReq == nullptr || pstReq->KeepAliveTime == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return 333;
    }
    SessionPtr pstSession = CreateSearchSession();
    // Recording searches are type 0 and event searches type 1; extended searches keep the struct's
    // default of 2.
    pstSession->u32SearchType = 0;
    // With true the time range comes from the scope's filter text, because this request has no
    // start or end field of its own. FindEvents passes false and fills the range itself.
    uint32_t u32Ret = ParseScope(pstReq->Scope, true, pstSession.get());
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to parse scope.");
        return u32Ret;
    }
    if (pstReq->MaxMatches != nullptr) {
        pstSession->bHasMaxMatches = true;
        pstSession->MaxMatches = *pstReq->MaxMatches;
    }
    if (ONS_SE_ParseKeepAliveTime(pstReq->KeepAliveTime, &pstSession->KeepAliveTime) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to parse KeepAliveTime.");
        return 339;
    }
    // The client's address is stored before the session starts, so it is already there when
    // results are turned into replay addresses for a later request.
    KeepClientAddress(pstSession.get());
    return StartSession(pstSession, &pstRsp->SearchToken);
}

uint32_t FindEvents(const struct _tse__FindEvents *pstReq, struct _tse__FindEventsResponse *pstRsp)
{
    if (pstReq == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return 333;
    }
    SessionPtr pstSession = CreateSearchSession();
    pstSession->u32SearchType = 1;
    pstSession->stQry.stSearchBeginTime = static_cast<uint32_t>(pstReq->StartPoint);
    // A missing EndPoint closes the range at the current time, so the query has a fixed end:
    // StartPoint 1000 asked at 5000 searches 1000 to 5000.
    pstSession->stQry.stSearchEndTime =
        pstReq->EndPoint != nullptr ? static_cast<uint32_t>(*pstReq->EndPoint) : NowSec();
    uint32_t u32Ret = ParseScope(pstReq->Scope, false, pstSession.get());
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to parse scope.");
        return u32Ret;
    }
    if (pstReq->MaxMatches != nullptr) {
        pstSession->bHasMaxMatches = true;
        pstSession->MaxMatches = *pstReq->MaxMatches;
    }
    // The pointer may be null here; ONS_SE_ParseKeepAliveTime decides what that means, and a
    // non-zero result from it becomes 339.
    if (ONS_SE_ParseKeepAliveTime(pstReq->KeepAliveTime, &pstSession->KeepAliveTime) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to parse KeepAliveTime.");
        return 339;
    }
    KeepClientAddress(pstSession.get());
    u32Ret = StartSession(pstSession, &pstRsp->SearchToken);
    if (u32Ret == 326)
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send search msg.");
    return u32Ret;
}

/* Takes a results request into its session: 0 when the session owns the
 * context now (answered already or waiting). */
uint32_t TakeResultsRequest(struct soap *pstSoap, const char *pszToken, const int *ps32Min, const int *ps32Max,
                            const char *pszWait, bool bExt = false)
{
    // The lookup and the lock below are two separate steps. The shared pointer keeps the session's
    // memory valid in between, but the session may leave its list meanwhile, which is why bGone is
    // tested again under the lock.
    SessionPtr pstSession = GetSearchSessionByToken(pszToken, bExt);
    if (pstSession == nullptr)
        return 337;
    ONS_SE_RELEASE_S stOld;
    struct soap *pstDone = nullptr;
    uint32_t u32Ret = 0;
    {
        // Held until the request is either stored with its timer or answered, so nobody else using
        // this lock sees a half-replaced request. SendResultsToClient therefore runs with the list
        // locked, and a slow client delays the other sessions of the same list.
        std::lock_guard lk(ListOf(*pstSession).mtx);
        if (pstSession->bGone)
            return 337;
        ONS_SE_RESULTS_REQ_S &stReq = pstSession->stReq;
        // A session keeps one results request at a time, so a new one pushes out the old. If
        // request A waits on timer 7 when B arrives, stOld takes timer 7 and A, and stReq then
        // describes B only. The keep-alive timer and the count flag in stOld stay at their
        // defaults, because the session itself remains listed.
        stOld.u32WaitTimer = stReq.ulWaitTimerID;
        stOld.pstSoap = stReq.pstGetResultsSoap;
        // Must follow the two saves above: it clears the timer id and context pointer, and without
        // the copies the old request could no longer be released.
        stReq = ONS_SE_RESULTS_REQ_S{};
        stReq.pstGetResultsSoap = pstSoap;
        stReq.HasMinResults = ps32Min != nullptr;
        stReq.iMinResults = ps32Min != nullptr ? *ps32Min : 0;
        stReq.HasMaxResults = ps32Max != nullptr;
        // Without MaxResults the limit is 1000, while HasMaxResults still records that the client
        // gave none.
        stReq.iMaxResults = ps32Max != nullptr ? *ps32Max : kDefaultMaxResults;
        stReq.u32WaitTime = ONS_SE_GetWaitTime(pszWait);
        // Reset together with the request, so that a value left from the previous one does not
        // carry over.
        pstSession->bResponse = false;
        // Two ways on from here: if the answer of "vod" is already in, the client is served at
        // once and no timer is armed; otherwise the request stays in the session until that answer
        // arrives or ProcWaitTimeExpire runs.
        if (pstSession->bSearchCompleted) {
            u32Ret = SendResultsToClient(*pstSession);
            /* Answered: released here. Failed: the server answers the fault
             * and frees the context, so the session forgets it. */
            pstDone = u32Ret == 0 ? pstSoap : nullptr;
            // Cleared on success and failure alike, and before the lock is dropped: in both cases
            // the context is about to be freed by someone else, and a pointer left here would
            // dangle.
            stReq.pstGetResultsSoap = nullptr;
            if (u32Ret != 0) {
                if (bExt) {
                    ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send results to client, session token:%s.",
                            pstSession->SearchToken);
                    ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to check extend search results, session token:%s.",
                            pstSession->SearchToken);
                } else {
                    ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to check results, session token:%s.", pstSession->SearchToken);
                }
                // The detailed code goes to the log only; the client gets 326 for whatever went
                // wrong while sending.
                u32Ret = 326;
            }
        } else if (RegistTimer(stReq.u32WaitTime, ProcWaitTimeExpire, &stReq.ulWaitTimerID) != 0) {
            // Without a timer nothing would bound the wait, so the request is refused. Dropping
            // the pointer leaves the context with the caller, which still has to send the fault
            // through it.
            stReq.pstGetResultsSoap = nullptr;
            u32Ret = 326;
        }
    }
    // Done after the lock is released, as ONS_SE_RELEASE_S requires. On this path it covers only
    // the request that was replaced, not the new one.
    Release(stOld);
    // pstDone is set only when the request was answered above; for a waiting or refused request it
    // is null. After this call pstSoap must not be used by any caller that got 0.
    ONS_SoapFreeKept(pstDone);
    return u32Ret;
}

uint32_t GetSearchState(const char *pszToken, enum tt__SearchState *penState)
{
    SessionPtr pstSession = GetSearchSessionByToken(pszToken);
    if (pstSession == nullptr)
        return 337;
    // List 0 is the right lock because the lookup above left bExt at false and so searched the
    // standard sessions.
    std::lock_guard lk(g_stSe.astList[0].mtx);
    if (pstSession->bGone)
        return 337;
    // The state follows what the client has fetched, not only what "vod" has answered. Before the
    // answer it is Queued; with 25 results of which 10 were returned it is Searching; with all 25
    // returned it is Completed. A search that found nothing is Completed at once, since 0 >= 0.
    if (!pstSession->bSearchCompleted)
        *penState = tt__SearchState__Queued;
    else if (pstSession->u32AlreadyRetNum >= pstSession->vecResults.size())
        *penState = tt__SearchState__Completed;
    else
        *penState = tt__SearchState__Searching;
    return 0;
}

uint32_t EndSearch(const char *pszToken, time_t *ptEndpoint)
{
    SessionPtr pstSession = GetSearchSessionByToken(pszToken);
    if (pstSession == nullptr)
        return 337;
    ONS_SE_RELEASE_S stRel;
    {
        std::lock_guard lk(g_stSe.astList[0].mtx);
        if (pstSession->bGone)
            return 337;
        const ONS_SE_SEARCH_SESSION_S &st = *pstSession;
        const uint32_t u32Found = static_cast<uint32_t>(st.vecResults.size());
        // The end point tells how far the client got. Take a range of 1000 to 5000 and three
        // results ending at 2000, 3000 and 4000: with all three fetched it is 5000, with two
        // fetched 3000, with none fetched or no answer yet 1000. The test for more than 0 also
        // protects the index u32AlreadyRetNum - 1.
        uint32_t u32End = st.stQry.stSearchBeginTime;
        if (st.bSearchCompleted && st.u32AlreadyRetNum >= u32Found)
            u32End = st.stQry.stSearchEndTime;
        else if (st.bSearchCompleted && st.u32AlreadyRetNum > 0)
            u32End = st.vecResults[st.u32AlreadyRetNum - 1].u32Latest;
        *ptEndpoint = static_cast<time_t>(u32End);
        // Taken out of the list under the same lock that covered the reads, so the reported end
        // point cannot change before the session is gone. Its timers and kept request are released
        // only after the unlock.
        stRel = Unlist(pstSession);
    }
    Release(stRel);
    return 0;
}

uint32_t GetRecordingInformation(const char *pszToken, struct _tse__GetRecordingInformationResponse *pstRsp)
{
    char szHost[64] = {};
    uint16_t u16Http = 0;
    if (ONS_PUB_GetDeviceIPAndPort(sizeof(szHost), szHost, &u16Http) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get device IP and port.");
        return BP_E_GENERAL;
    }
    CFG_PORT_S stPort{};
    (void)Cfg_Get(CFG_PORT_CMD, &stPort);
    // The recording is described from its token alone, without any session. The first scan skips
    // one character and reads up to the slash; the other two skip ahead to the first B and the
    // first E. So C3/B1000/E2000 gives channel 3, begin 1000 and end 2000. A part that does not
    // match leaves its buffer empty and reads as 0.
    char szChl[32] = {};
    char szBegin[32] = {};
    char szEnd[32] = {};
    (void)sscanf(pszToken, "%*c%31[^/]", szChl);
    (void)sscanf(pszToken, "%*[^B]B%31[^/]", szBegin);
    (void)sscanf(pszToken, "%*[^E]E%31[^/]", szEnd);
    const auto u8Chl = static_cast<uint8_t>(strtoul(szChl, nullptr, 10));
    const auto u32Begin = static_cast<uint32_t>(strtoul(szBegin, nullptr, 10));
    const auto u32End = static_cast<uint32_t>(strtoul(szEnd, nullptr, 10));
    // A local session that is never listed and needs no lock or release. It exists only to hand
    // the track types to FillRecordInfo, which takes them from a session.
    ONS_SE_SEARCH_SESSION_S stTracks;
    stTracks.vecTrackType = {0, 1};
    ONS_SE_RECORD_INFO_S stRec{};
    snprintf(stRec.szToken, sizeof(stRec.szToken), "%s", pszToken);
    // The replay path repeats the token's three values in lower case: channel 3 from 1000 to 2000
    // becomes c3/b1000/e2000. The RTSP port is the one in the device's port configuration.
    snprintf(stRec.szReplayUrl, sizeof(stRec.szReplayUrl), "rtsp://%s:%u/c%u/b%u/e%u/replay/", szHost,
             static_cast<unsigned>(stPort.u16RtspPort), static_cast<unsigned>(u8Chl), u32Begin, u32End);
    stRec.u32Earliest = u32Begin;
    stRec.u32Latest = u32End;
    // The operation's body has to set this global before calling here. What is allocated from the
    // context lives until the context is cleaned up, so the failure return below has nothing to
    // free.
    struct soap *pstSoap = gpstOnsCurSoap;
    auto *pstInfo = Alloc<struct tt__RecordingInformation>(pstSoap);
    if (pstInfo == nullptr || !FillRecordInfo(pstSoap, stTracks, stRec, pstInfo, true))
        return 337;
    /* Its Name is the token itself here. */
    pstInfo->Source->Name = pstInfo->RecordingToken;
    // SourceId and Address now point at the same string, as Name and RecordingToken do, so
    // changing the text through one field changes the other as well.
    pstInfo->Source->SourceId = pstInfo->Source->Address;
    pstRsp->RecordingInformation = pstInfo;
    return 0;
}

/* The private search's filter: types, relation, smart condition. */
uint32_t ParseSearchFilter(const struct tplt__RecordingSearchFilter &stFilter, ONS_SE_SEARCH_SESSION_S *pstSession)
{
    // At least one record type is required, and the first must not be null. A null entry further
    // on is accepted and kept as an empty string by the loop below, so the list keeps its length
    // and order.
    if (stFilter.__sizeRecordingType <= 0 || stFilter.RecordingType == nullptr || stFilter.RecordingType[0] == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Search RecordingType.");
        return 333;
    }
    for (int i = 0; i < stFilter.__sizeRecordingType; i++)
        pstSession->vecRecordType.emplace_back(stFilter.RecordingType[i] == nullptr ? "" : stFilter.RecordingType[i]);
    // Case is ignored and only the leading letters are compared: "AND" gives 0 and "Or" gives 1.
    // Once a filter is present its relation is mandatory, so null is refused like an unknown word.
    const char *pszRel = stFilter.RelationType;
    if (pszRel != nullptr && strncasecmp(pszRel, "and", 3) == 0) {
        pstSession->u8RelationType = 0;
    } else if (pszRel != nullptr && strncasecmp(pszRel, "or", 2) == 0) {
        pstSession->u8RelationType = 1;
    } else {
        if (pszRel != nullptr)
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input relation type[%s].", pszRel);
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to parse record relation type.");
        return 333;
    }
    // Set only after the relation was recognised, because u8RelationType is 0 both for "and" and
    // for a session without any filter.
    pstSession->bHasRelation = true;
    if (const struct tplt__SmartCondition *pstCond = stFilter.SmartCondition; pstCond != nullptr) {
        pstSession->bHasSmartCond = true;
        pstSession->u32SmartParam1 = pstCond->Value1;
        pstSession->u32SmartParam2 = pstCond->Value2;
        pstSession->u8SmartType = static_cast<uint8_t>(pstCond->Kind);
        if (pstCond->Condition != nullptr) {
            /* Refused rather than cut: a shortened rule would search for
             * something else. */
            const size_t ulLen = strnlen(pstCond->Condition, sizeof(pstSession->szSmartCond));
            // strnlen stops at the buffer size of 256, so 255 characters still fit and 256 or more
            // are refused.
            if (ulLen >= sizeof(pstSession->szSmartCond)) {
                ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Smart condition longer than %zu bytes.",
                        sizeof(pstSession->szSmartCond) - 1);
                return 333;
            }
            // No terminator is copied. The text ends correctly because szSmartCond starts zeroed,
            // the session is new, and ulLen is at most 255.
            memcpy(pstSession->szSmartCond, pstCond->Condition, ulLen);
        }
    }
    return 0;
}

uint32_t StartRecordingSearch(const struct _tpl__StartRecordingSearch *pstReq,
                              struct _tpl__StartRecordingSearchResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->Scope == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return 333;
    }
    // Until StartSession the session is held only by this pointer, so each early return below
    // simply drops it with nothing to unlist or release.
    auto pstSession = std::make_shared<ONS_SE_SEARCH_SESSION_S>();
    pstSession->bExt = true;
    pstSession->stQry.stSearchBeginTime = pstReq->StartTime;
    pstSession->stQry.stSearchEndTime = pstReq->EndTime;
    const struct tplt__RecordingSearchScope &stScope = *pstReq->Scope;
    // Exactly one source, since the query holds a single channel number. The calling body checks
    // rights for up to 255 sources, so a request naming two passes there and is refused here with
    // 333.
    if (stScope.__sizeIncludedSources != 1 || stScope.IncludedSources == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input includedSources info.");
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to parse extend record search scope.");
        return 333;
    }
    uint8_t u8Chl = 0;
    const char *pszSrc = stScope.IncludedSources[0];
    // The token must resolve, and channel 0 is refused even when the lookup itself succeeds.
    if (pszSrc == nullptr || ONS_MEDIA_GetChlIndexByVideoSrcToken(pszSrc, &u8Chl) != 0 || u8Chl == 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid IncludedSources token:%s.", pszSrc == nullptr ? "" : pszSrc);
        return 333;
    }
    pstSession->stQry.u8IncludeSourceID = u8Chl;
    // The filter is optional. Without it the session has no record types, and bHasRelation and
    // bHasSmartCond stay false.
    if (stScope.SearchFilter != nullptr && ParseSearchFilter(*stScope.SearchFilter, pstSession.get()) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to parse search filter.");
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get extend search session request.");
        return 333;
    }
    if (pstReq->MaxMatches != nullptr) {
        pstSession->bHasMaxMatches = true;
        pstSession->MaxMatches = *pstReq->MaxMatches;
    }
    // A bad keep-alive time is answered with 333 here, where the standard searches use 339.
    if (ONS_SE_ParseKeepAliveTime(pstReq->KeepAliveTime, &pstSession->KeepAliveTime) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to parse KeepAliveTime.");
        return 333;
    }
    KeepClientAddress(pstSession.get());
    return StartSession(pstSession, &pstRsp->SearchToken);
}

uint32_t EndExtRecordingSearch(const char *pszToken)
{
    if (pszToken == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return 337;
    }
    // true selects the list of extended sessions; tokens of the standard searches are looked up in
    // the other list.
    SessionPtr pstSession = GetSearchSessionByToken(pszToken, true);
    if (pstSession == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get searchtoken[%s] recording search results.", pszToken);
        return 337;
    }
    // Called without the list lock held. EndSearch uses Unlist and Release instead because it must
    // read the session's progress in the same locked step; nothing is reported back here.
    DelSearchSession(pstSession);
    return 0;
}

std::string LastRecToken()
{
    std::lock_guard lk(g_stSe.astList[0].mtx);
    // The string returned is built while the lock is still held, so the caller gets its own copy
    // and not a view of a buffer that may be rewritten. This token is guarded by the standard
    // list's lock.
    return g_stSe.szLastRecToken;
}

/* The body's channel of a search token: 0, or the fault already set. */
int VerifySearchToken(const char *pszToken, bool bExt = false)
{
    uint8_t u8Chl = 0;
    // The right to be checked depends on the channel the session searches, so the token is
    // resolved first. The session is not held afterwards, so the operation that follows has to
    // look it up again and cope with its being gone.
    const uint32_t u32Ret =
        bExt ? ONS_SE_GetChlByExtSearchToken(pszToken, &u8Chl) : ONS_SE_GetChlBySearchToken(pszToken, &u8Chl);
    if (u32Ret != 0) {
        if (bExt)
            ONS_LOG(BP_LOG_DETAIL, u32Ret, "Invalid event SearchToken[%s].", pszToken == nullptr ? "" : pszToken);
        else
            ONS_LOG(BP_LOG_DETAIL, u32Ret, "Invalid SearchToken.");
        return ONS_ProcessResult(320);
    }
    return ONS_PUB_VerifyByChl(USER_AUTH_PLAYBACK, u8Chl);
}

/* The channels of a scope's sources for the right check: 0 or the fault. */
/* The common body of the results requests: the session keeps the context. */
int GetResultsBody(struct soap *pstSoap, const char *pszToken, const int *ps32Min, const int *ps32Max,
                   const char *pszWait, bool bExt = false)
{
    // Comes before the request is taken: a user without playback right on the channel must not be
    // able to push out the request another client has waiting in that session.
    if (VerifySearchToken(pszToken, bExt) != SOAP_OK)
        return SOAP_FAULT;
    const uint32_t u32Ret = TakeResultsRequest(pstSoap, pszToken, ps32Min, ps32Max, pszWait, bExt);
    /* Kept: nothing of the context may be touched any more. */
    return u32Ret == 0 ? SOAP_OK : ONS_ProcessResult(u32Ret);
}

int VerifyScope(const struct tt__SearchScope *pstScope)
{
    std::vector<uint32_t> vecChl;
    // The limit is tested before the loop, so the count sent by the client bounds neither the work
    // nor the size of vecChl beyond 255 entries.
    if (pstScope != nullptr && pstScope->__sizeIncludedSources > 255) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "sizeIncludedSources exceed %u.", 256u);
        return ONS_ProcessResult(320);
    }
    if (pstScope != nullptr && pstScope->IncludedSources != nullptr)
        for (int i = 0; i < pstScope->__sizeIncludedSources; i++) {
            uint8_t u8Chl = 0;
            if (pstScope->IncludedSources[i].Token == nullptr ||
                ONS_MEDIA_GetChlIndexByVideoSrcToken(pstScope->IncludedSources[i].Token, &u8Chl) != 0) {
                ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid VedioSourceToken.");
                return ONS_ProcessResult(320);
            }
            vecChl.push_back(u8Chl);
        }
    // A scope without sources is checked as channel 1, the same channel a new session's query has
    // by default in u8IncludeSourceID. An empty list would otherwise name no channel to check at
    // all.
    if (vecChl.empty())
        vecChl.push_back(1);
    return ONS_PUB_VerifyByMultiChl(USER_AUTH_PLAYBACK, static_cast<uint32_t>(vecChl.size()), vecChl.data());
}

// Receive half of an operation whose answer may come later: it reads the request, runs the body
// and serializes no response. SOAP_OK means that the session has taken over the context; any other
// value means that the caller still owns it and has a fault to answer.
template <class W, class R, class G, class B>
int RecvDeferred(struct soap *pstSoap, G pfnGet, const char *pszTag, B pfnBody, void (*pfnDefault)(struct soap *, W *))
{
    // This wrapper lives on the stack and ends with the call, while the context may be kept much
    // longer. The body must copy what the session needs, as TakeResultsRequest does with the
    // limits and the wait time.
    W stWrap;
    pfnDefault(pstSoap, &stWrap);
    if (pfnGet(pstSoap, &stWrap, pszTag, nullptr) == nullptr)
        return pstSoap->error;
    // The message has to be read to its end before the body runs, because after a successful body
    // the context may already be freed and cannot be read from.
    if (ONS_SoapRecvEnd(pstSoap) != SOAP_OK)
        return pstSoap->error;
    auto *pstRsp = static_cast<R *>(soap_malloc(pstSoap, sizeof(R)));
    if (pstRsp == nullptr)
        return pstSoap->error = SOAP_EOM;
    memset(static_cast<void *>(pstRsp), 0, sizeof(R));
    const int s32Ret = pfnBody(pstSoap, stWrap, pstRsp);
    if (s32Ret == SOAP_OK)
        return SOAP_OK; /* kept: may be answered and freed already */
    // Reached only on a fault, when the context was not taken over and may still be written to.
    pstSoap->error = s32Ret;
    return s32Ret;
}


} // namespace
} // namespace ons_se

// The lambda unwraps the request from the gSOAP wrapper struct. The inner pointer may be null,
// which the body tests itself.
int ONS_SE_RecvGetRecordingSearchResults(struct soap *pstSoap)
{
    return ons_se::RecvDeferred<struct __tse__GetRecordingSearchResults, struct _tse__GetRecordingSearchResultsResponse>(
        pstSoap, soap_get___tse__GetRecordingSearchResults, "-tse:GetRecordingSearchResults",
        [](struct soap *pst, struct __tse__GetRecordingSearchResults &stW,
           struct _tse__GetRecordingSearchResultsResponse *pstRsp) {
            return __tse__GetRecordingSearchResults(pst, stW.tse__GetRecordingSearchResults, pstRsp);
        },
        soap_default___tse__GetRecordingSearchResults);
}

int ONS_SE_RecvGetExtRecordingSearchResults(struct soap *pstSoap)
{
    return ons_se::RecvDeferred<struct __tpl__GetRecordingSearchResults, struct _tpl__GetRecordingSearchResultsResponse>(
        pstSoap, soap_get___tpl__GetRecordingSearchResults, "-tpl:GetRecordingSearchResults",
        [](struct soap *pst, struct __tpl__GetRecordingSearchResults &stW,
           struct _tpl__GetRecordingSearchResultsResponse *pstRsp) {
            return __tpl__GetRecordingSearchResults(pst, stW.tpl__GetRecordingSearchResults, pstRsp);
        },
        soap_default___tpl__GetRecordingSearchResults);
}

int ONS_SE_RecvGetEventSearchResults(struct soap *pstSoap)
{
    return ons_se::RecvDeferred<struct __tse__GetEventSearchResults, struct _tse__GetEventSearchResultsResponse>(
        pstSoap, soap_get___tse__GetEventSearchResults, "-tse:GetEventSearchResults",
        [](struct soap *pst, struct __tse__GetEventSearchResults &stW,
           struct _tse__GetEventSearchResultsResponse *pstRsp) {
            return __tse__GetEventSearchResults(pst, stW.tse__GetEventSearchResults, pstRsp);
        },
        soap_default___tse__GetEventSearchResults);
}

/* ---- Bodies ---------------------------------------------------------------------- */

extern "C" {

int __tse__FindRecordings(struct soap *pstSoap,
                          struct _tse__FindRecordings *pstReq, struct _tse__FindRecordingsResponse *pstRsp)
{
    // Set before anything else, since helpers called from here take no context argument;
    // GetRecordingInformation, for example, allocates from this global.
    gpstOnsCurSoap = pstSoap;
    // A null request is let through to the right check as an empty scope and is then refused by
    // FindRecordings with 333.
    if (ons_se::VerifyScope(pstReq == nullptr ? nullptr : pstReq->Scope) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(ons_se::FindRecordings(pstReq, pstRsp));
}

int __tse__FindEvents(struct soap *pstSoap, struct _tse__FindEvents *pstReq, struct _tse__FindEventsResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ons_se::VerifyScope(pstReq == nullptr ? nullptr : pstReq->Scope) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(ons_se::FindEvents(pstReq, pstRsp));
}

// The response argument is left unnamed and unfilled: on success the session sends the answer
// itself, at once or later. After GetResultsBody has returned SOAP_OK, pstSoap may no longer
// exist, so nothing may be added behind that call.
int __tse__GetRecordingSearchResults(struct soap *pstSoap,
                                     struct _tse__GetRecordingSearchResults *pstReq, struct _tse__GetRecordingSearchResultsResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (pstReq == nullptr)
        return ONS_ProcessResult(337);
    return ons_se::GetResultsBody(pstSoap, pstReq->SearchToken, pstReq->MinResults, pstReq->MaxResults, pstReq->WaitTime);
}

int __tse__GetEventSearchResults(struct soap *pstSoap,
                                 struct _tse__GetEventSearchResults *pstReq, struct _tse__GetEventSearchResultsResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (pstReq == nullptr)
        return ONS_ProcessResult(333);
    return ons_se::GetResultsBody(pstSoap, pstReq->SearchToken, pstReq->MinResults, pstReq->MaxResults, pstReq->WaitTime);
}

int __tse__GetSearchState(struct soap *pstSoap,
                          struct _tse__GetSearchState *pstReq, struct _tse__GetSearchStateResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(337);
    // The session can end between this check and the lookup inside GetSearchState, which then
    // answers 337.
    if (ons_se::VerifySearchToken(pstReq->SearchToken) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(ons_se::GetSearchState(pstReq->SearchToken, &pstRsp->State));
}

int __tse__EndSearch(struct soap *pstSoap, struct _tse__EndSearch *pstReq, struct _tse__EndSearchResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(337);
    if (ons_se::VerifySearchToken(pstReq->SearchToken) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(ons_se::EndSearch(pstReq->SearchToken, &pstRsp->Endpoint));
}

int __tse__GetRecordingInformation(struct soap *pstSoap,
                                   struct _tse__GetRecordingInformation *pstReq, struct _tse__GetRecordingInformationResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(337);
    // A null token becomes an empty string, so both take the path that falls back to the latest
    // recording, and the copy can be replaced there.
    std::string strToken = pstReq->RecordingToken == nullptr ? "" : pstReq->RecordingToken;
    uint8_t u8Chl = 0;
    if (strToken.empty()) {
        /* The latest results' first recording, only for a user who may
         * play that channel back. */
        strToken = ons_se::LastRecToken();
        // No search has left a token yet. The user is verified before this is said, so a caller
        // who fails that check gets its fault and not 337.
        if (strToken.empty()) {
            if (ONS_PUB_Verify() != SOAP_OK)
                return SOAP_FAULT;
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "The recording token is null.");
            return ONS_ProcessResult(337);
        }
        // The client did not name this recording, so an unreadable token and a missing playback
        // right both give 337, the same code as when there is no recording. Only a token sent by
        // the client gets 320 or the right check's own fault.
        if (ONS_SE_GetChlByRecToken(strToken.c_str(), &u8Chl) != 0 ||
            ONS_PUB_VerifyByChl(USER_AUTH_PLAYBACK, u8Chl) != SOAP_OK)
            return ONS_ProcessResult(337);
    } else {
        if (ONS_SE_GetChlByRecToken(strToken.c_str(), &u8Chl) != 0) {
            ONS_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Invalid RecordingToken.");
            return ONS_ProcessResult(320);
        }
        if (ONS_PUB_VerifyByChl(USER_AUTH_PLAYBACK, u8Chl) != SOAP_OK)
            return SOAP_FAULT;
    }
    return ONS_ProcessResult(ons_se::GetRecordingInformation(strToken.c_str(), pstRsp));
}

int __tse__GetMediaAttributes(struct soap *pstSoap,
                              struct _tse__GetMediaAttributes *, struct _tse__GetMediaAttributesResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstRsp == nullptr)
        return ONS_ProcessResult(333);
    auto *pstAttr = ons_se::Alloc<struct tt__MediaAttributes>(pstSoap);
    if (pstAttr == nullptr)
        return ONS_ProcessResult(256);
    // Read once, so that From and Until are exactly 36000 seconds, or ten hours, apart.
    const uint32_t u32Now = ons_se::NowSec();
    pstAttr->RecordingToken = ons_se::Dup(pstSoap, "RecordingToken");
    pstAttr->From = static_cast<time_t>(u32Now);
    pstAttr->Until = static_cast<time_t>(u32Now) + 36000;
    pstRsp->__sizeMediaAttributes = 1;
    pstRsp->MediaAttributes = pstAttr;
    // The copy of the token can fail for lack of memory, and that is tested only here, after the
    // attributes were linked into the response; the result is then a fault with 256.
    return ONS_ProcessResult(pstAttr->RecordingToken == nullptr ? 256 : 0);
}

int __tse__GetRecordingSummary(struct soap *pstSoap,
                               struct _tse__GetRecordingSummary *, struct _tse__GetRecordingSummaryResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstRsp == nullptr)
        return ONS_ProcessResult(333);
    auto *pstSum = ons_se::Alloc<struct tt__RecordingSummary>(pstSoap);
    if (pstSum == nullptr)
        return ONS_ProcessResult(256);
    pstSum->DataFrom = 0;
    // The figures are fixed and not read from storage: data from time 0 until eight hours (28800
    // seconds) from now, in 1000 recordings.
    pstSum->DataUntil = static_cast<time_t>(ons_se::NowSec()) + 28800;
    pstSum->NumberRecordings = 1000;
    pstRsp->Summary = pstSum;
    return 0;
}

int __tse__GetServiceCapabilities(struct soap *pstSoap,
                                  struct _tse__GetServiceCapabilities *, struct _tse__GetServiceCapabilitiesResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    // ONVIF lets clients read service capabilities before they authenticate, so no right is
    // required here.
    ONS_PUB_NoVerify(pstSoap);
    if (pstRsp == nullptr)
        return ONS_ProcessResult(333);
    auto *pstCaps = ons_se::Alloc<struct tse__Capabilities>(pstSoap);
    // The capability fields are pointers, so each value needs storage that is still there when the
    // response is serialized after this function returns; locals would be gone by then.
    auto *penFalse = ons_se::Alloc<enum xsd__boolean>(pstSoap);
    auto *penTrue = ons_se::Alloc<enum xsd__boolean>(pstSoap);
    if (pstCaps == nullptr || penFalse == nullptr || penTrue == nullptr)
        return ONS_ProcessResult(256);
    *penFalse = false_;
    *penTrue = true_;
    pstCaps->MetadataSearch = penFalse;
    pstCaps->GeneralStartEvents = penTrue;
    pstRsp->Capabilities = pstCaps;
    return 0;
}

int __tpl__StartRecordingSearch(struct soap *pstSoap,
                               struct _tpl__StartRecordingSearch *pstReq, struct _tpl__StartRecordingSearchResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    const struct tplt__RecordingSearchScope *pstScope = pstReq == nullptr ? nullptr : pstReq->Scope;
    // Sources are mandatory for the extended search. There is no fallback to channel 1 as in
    // VerifyScope, and a missing list is answered with 320.
    if (pstScope == nullptr || pstScope->IncludedSources == nullptr || pstScope->__sizeIncludedSources <= 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid VedioSourceToken.");
        return ONS_ProcessResult(320);
    }
    if (pstScope->__sizeIncludedSources > 255) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "__sizeIncludedSources exceed 256.");
        return ONS_ProcessResult(320);
    }
    std::vector<uint32_t> vecChl;
    for (int i = 0; i < pstScope->__sizeIncludedSources; i++) {
        uint8_t u8Chl = 0;
        if (pstScope->IncludedSources[i] == nullptr ||
            ONS_MEDIA_GetChlIndexByVideoSrcToken(pstScope->IncludedSources[i], &u8Chl) != 0) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid VedioSourceToken.");
            return ONS_ProcessResult(320);
        }
        vecChl.push_back(u8Chl);
    }
    // One check covers all the named channels and comes before StartRecordingSearch creates
    // anything.
    if (ONS_PUB_VerifyByMultiChl(USER_AUTH_PLAYBACK, static_cast<uint32_t>(vecChl.size()), vecChl.data()) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(ons_se::StartRecordingSearch(pstReq, pstRsp));
}

int __tpl__GetRecordingSearchResults(struct soap *pstSoap,
                                     struct _tpl__GetRecordingSearchResults *pstReq, struct _tpl__GetRecordingSearchResultsResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (pstReq == nullptr || pstReq->SearchToken == nullptr)
        return ONS_ProcessResult(333);
    // The final true makes both the right check and the lookup use the extended sessions.
    return ons_se::GetResultsBody(pstSoap, pstReq->SearchToken, pstReq->MinResults, pstReq->MaxResults, pstReq->WaitTime, true);
}

int __tpl__EndRecordingSearch(struct soap *pstSoap,
                              struct _tpl__EndRecordingSearch *pstReq, struct _tpl__EndRecordingSearchResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (pstReq == nullptr || pstReq->SearchToken == nullptr)
        return ONS_ProcessResult(337);
    // Ending a search needs the same playback right on its channel as reading its results.
    if (ons_se::VerifySearchToken(pstReq->SearchToken, true) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(ons_se::EndExtRecordingSearch(pstReq->SearchToken));
}

} // extern "C"

void ONS_SE_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc)
{
    char szXAddr[128];
    (void)snprintf(szXAddr, sizeof(szXAddr), "http://%s:%u/onvif/search", pszAddr != nullptr ? pszAddr : "",
                   static_cast<unsigned>(u16Port));
    // The literal repeats what __tse__GetServiceCapabilities answers, so a changed capability has
    // to be changed in both places or clients will see two different sets.
    ONS_PUB_FillService(pstSvc, pszAddr, szXAddr, 2, 40, s32IncludeCap,
                        "<tse:Capabilities MetadataSearch=\"false\" GeneralStartEvents=\"true\"></tse:Capabilities>");
}
