/*
 * Recording search (tse) and replay (trp) client: the camera's data-present
 * events turned into recorded spans, its recording summary and the replay
 * address of a recording.
 */
#include <cstring>

#include "platform/bp/bp_sys.h"
#include "platform/sys/sys_clock.h"
#include "src/oag/onvif/oag_onvif_internal.h"

namespace {

// Size of the work array in OAG_Onvif_Search_GetEventSearchResults and the bound that
// GetRecordFiles and CloseOpenSpan keep to. Raising it enlarges that allocation too.
constexpr uint32_t kMaxSpans = 1000;
constexpr int kMaxQueuedPolls = 5;

// Limits connect, accept, send and receive to 10 seconds each; gSOAP reads positive values as
// seconds and negative ones as microseconds. It has to run before the request is sent to have an
// effect on it.
void SetSearchTimeout(OAG_SOAP_CTX_S *pstSoap)
{
    if (!pstSoap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input is invalid.");
        return;
    }
    pstSoap->recv_timeout = pstSoap->send_timeout = pstSoap->connect_timeout = pstSoap->accept_timeout = 10;
}

// Works as a prefix test: strnlen caps the searched text at 13 characters, the length of the word
// itself, so a match can only start at the first character. "IsDataPresentX" passes, while
// "xIsDataPresent" and shorter names do not.
bool IsDataPresent(const char *pszName) { return pszName && memmem(pszName, strnlen(pszName, 13), "IsDataPresent", 13); }

/* Where the walk over the answers stands: a span opened by a result of an
 * earlier answer stays open into the next one. */
struct SPAN_WALK_S {
    // While this is set, u32Start holds the time of the "true" result that opened the span.
    bool bOpen = false;
    uint32_t u32Start = 0;
    uint32_t u32Last = 0; /* time of the last result read */
};

/* One answer's results into spans. */
void GetRecordFiles(const struct tt__FindEventResultList *pstList, SPAN_WALK_S *pstWalk,
                    OAG_ONVIF_RECORD_SPAN_S *pstSpans, uint32_t *pu32Num)
{
    // The caller has already checked that Result is set. The count must be below kMaxSpans on
    // entry, because a span is stored before the cap is tested.
    for (int i = 0; i < pstList->__sizeResult; i++) {
        const struct tt__FindEventResult &stRes = pstList->Result[i];
        const struct _tt__Message *pstMsg =
            stRes.Event && stRes.Event->Message ? stRes.Event->Message->tt__Message : nullptr;
        if (!pstMsg || !pstMsg->Data) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
            continue;
        }
        const char *pszValue = nullptr;
        // Stops at the first matching item that has a value; a matching item without one is passed
        // over and the search goes on.
        for (int k = 0; k < pstMsg->Data->__sizeSimpleItem && pstMsg->Data->SimpleItem && !pszValue; k++) {
            const struct tt__SimpleItem &stItem = pstMsg->Data->SimpleItem[k];
            if (stItem.Name && stItem.Value && IsDataPresent(stItem.Name))
                pszValue = stItem.Value;
        }
        if (!pszValue) {
            OAG_LOG(BP_LOG_DETAIL, 0, "Get 'IsDataPresent' failed.");
            continue;
        }
        // Taken before the value is judged, so even a result with an undefined value moves the
        // last time on.
        pstWalk->u32Last = uint32_t(stRes.Time);
        if (!strcmp(pszValue, "true")) {
            // A repeated "true" keeps the first start: true at 100, true at 150 and false at 200
            // give the one span 100 to 200.
            if (!pstWalk->bOpen) {
                pstWalk->bOpen = true;
                pstWalk->u32Start = uint32_t(stRes.Time);
            }
        } else if (!strcmp(pszValue, "false")) {
            // A "false" with no open span adds nothing, so a second "false" in a row has no
            // effect.
            if (pstWalk->bOpen) {
                pstSpans[(*pu32Num)++] = {pstWalk->u32Start, uint32_t(stRes.Time)};
                pstWalk->bOpen = false;
            }
        } else {
            // An undefined value neither opens nor closes a span; the walk carries on with the
            // next result.
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "The IsDataPresent value:%s is undefined.", pszValue);
            continue;
        }
        // Returning here keeps the next store inside the array. The remaining results of this
        // answer are not read, and the polling loop stops on the same count.
        if (*pu32Num >= kMaxSpans) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Reach the max record files.");
            return;
        }
    }
}

/* A camera that recorded straight through the end of the search reports no
 * end: its span ends with the search (or at the last result when the
 * search had no end). */
void CloseOpenSpan(const SPAN_WALK_S &stWalk, uint32_t u32SearchEnd, OAG_ONVIF_RECORD_SPAN_S *pstSpans,
                   uint32_t *pu32Num)
{
    // With a span open since 100 and no search end, a last result at 180 gives 100 to 180. If the
    // opening result was also the last one, end equals start and no span is stored.
    const uint32_t u32End = u32SearchEnd != 0 ? u32SearchEnd : stWalk.u32Last;
    if (stWalk.bOpen && u32End > stWalk.u32Start && *pu32Num < kMaxSpans)
        pstSpans[(*pu32Num)++] = {stWalk.u32Start, u32End};
}

} // namespace

// Starts a search on the camera and hands back its token, which
// OAG_Onvif_Search_GetEventSearchResults needs to fetch the results and OAG_Onvif_Search_EndSearch
// to end the search. The token buffer is written only on success.
uint32_t OAG_Onvif_Search_FindEvents(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                     const OAG_ONVIF_EVENT_QUERY_S *pstQuery, uint32_t u32TokenLen, char *pszToken)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstQuery || !pszToken || u32TokenLen == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input is invalid.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Made("Failed to init soap.");
    if (!pstSoap)
        return BP_E_GENERAL;
    SetSearchTimeout(pstSoap);
    char szKeepAlive[32];
    snprintf(szKeepAlive, sizeof(szKeepAlive), "PT%uS", pstQuery->u32KeepAlive);
    // The request takes these optional values by pointer, so they are locals that must live until
    // the call returns.
    time_t tEnd = time_t(pstQuery->u32End);
    int s32Max = int(pstQuery->u32MaxMatches);
    char szSource[16], szHost[24];
    struct tt__SourceReference stSource = {};
    struct tt__SearchScope stScope = {};
    if (pstQuery->u32SourceFilter == 1) {
        // The modulo keeps the number to three digits: source 7 gives "00700", and so does 1007.
        // The text is thus always five characters and fits szSource.
        snprintf(szSource, sizeof(szSource), "%03u00", pstQuery->u32SourceNum % 1000u);
        snprintf(szHost, sizeof(szHost), "Host%u", pstQuery->u32HostNum);
        stSource.Token = szSource;
        stScope.__sizeIncludedSources = 1;
        stScope.IncludedSources = &stSource;
        stScope.RecordingInformationFilter = szHost;
    }
    struct tt__EventFilter stFilter = {};
    struct _tse__FindEvents stReq = {};
    stReq.StartPoint = time_t(pstQuery->u32Start);
    // A null pointer leaves the optional element out of the request, so an end of 0 means a search
    // without end and a maximum of 0 means no limit is sent.
    stReq.EndPoint = pstQuery->u32End ? &tEnd : nullptr;
    stReq.Scope = &stScope;
    // The filter goes out empty, so the camera is not asked to narrow by topic; GetRecordFiles
    // picks out the data-present results later.
    stReq.SearchFilter = &stFilter;
    stReq.IncludeStartState = false_;
    stReq.MaxMatches = pstQuery->u32MaxMatches ? &s32Max : nullptr;
    stReq.KeepAliveTime = szKeepAlive;
    struct _tse__FindEventsResponse stRsp = {};
    OAG_SOAP_PUB_SetAuth(pstSoap, pszUser, pszPasswd);
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tse__FindEvents(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to find events, soap err:%d, SearchUrl:%s.", s32Err, pszUrl);
        return BP_E_GENERAL;
    }
    if (!stRsp.SearchToken) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "SearchToken is empty url:%s.", pszUrl);
        return BP_E_GENERAL;
    }
    // The answer's strings belong to the soap context, so the token is copied into the caller's
    // buffer.
    OAG_Onvif_CopyText(pszToken, u32TokenLen, stRsp.SearchToken);
    return 0;
}

// Polls a search started by OAG_Onvif_Search_FindEvents and turns its results into spans. Returns
// that come before the polling leave pstList untouched. After it the list is always set, and on a
// failed poll it still carries the spans closed so far along with the error code. A non-null
// pstSpans is a heap block that passes to the caller.
uint32_t OAG_Onvif_Search_GetEventSearchResults(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                const OAG_ONVIF_EVENT_FETCH_S *pstFetch, uint8_t u8RecTokenLen,
                                                char *pszRecToken, OAG_ONVIF_RECORD_SPAN_LIST_S *pstList)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstFetch || !pszRecToken || !pstList || u8RecTokenLen == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input is invalid.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Made("Failed to init soap.");
    if (!pstSoap)
        return BP_E_GENERAL;
    SetSearchTimeout(pstSoap);
    /* An answer read up to the span cap is far above the usual bound. */
    pstSoap->recv_maxlength = OAG_ONVIF_MAX_SEARCH_ANSWER;
    // Spans are gathered in an array of the full cap, since their number is unknown until polling
    // ends; the caller then gets a copy of the exact size.
    auto *pstWork = static_cast<OAG_ONVIF_RECORD_SPAN_S *>(
        BP_MEM_CallocEx(OAG_Ctrl_GetHandle(), kMaxSpans, sizeof(OAG_ONVIF_RECORD_SPAN_S), __FILE__, __LINE__));
    if (!pstWork) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No Memory.");
        return BP_E_NOMEM;
    }
    char szWait[32];
    snprintf(szWait, sizeof(szWait), "PT%uS", pstFetch->u32WaitSec);
    int s32Max = int(pstFetch->u32MaxResults);
    struct _tse__GetEventSearchResults stReq = {};
    stReq.SearchToken = soap_strdup(pstSoap, pstFetch->szSearchToken);
    stReq.MaxResults = pstFetch->u32MaxResults ? &s32Max : nullptr;
    stReq.WaitTime = szWait;
    uint32_t u32Ret = 0, u32Num = 0;
    int s32Polls = 0;
    bool bWaited = false, bTokenTaken = false;
    SPAN_WALK_S stWalk;
    for (;;) {
        // Cleared on each pass, so no pointer from an earlier answer is mistaken for part of this
        // one.
        struct _tse__GetEventSearchResultsResponse stRsp = {};
        OAG_SOAP_PUB_SetAuth(pstSoap, pszUser, pszPasswd);
        int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tse__GetEventSearchResults(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
        if (s32Err) {
            OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get events search results, soap err:%d, SearchUrl:%s.", s32Err, pszUrl);
            u32Ret = 112;
            break;
        }
        const struct tt__FindEventResultList *pstRes = stRsp.ResultList;
        // An answer without a list ends the polling as a normal finish, with the return code still
        // 0.
        if (!pstRes) {
            OAG_LOG(BP_LOG_DETAIL, 0, "ResultList is empty.");
            break;
        }
        // Six Queued answers are waited out, which brings the counter to 6; the seventh answer
        // then ends the loop with 112 before its state is looked at.
        if (s32Polls > kMaxQueuedPolls) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get search results list timeout.");
            u32Ret = 112;
            break;
        }
        // A missing state becomes an empty string, which is neither Queued nor Completed, so the
        // results are still read.
        const char *pszState = pstRes->SearchState ? pstRes->SearchState : "";
        if (!strcmp(pszState, "Queued")) {
            SYS_ClockSleepMs(10);
            s32Polls++;
            bWaited = true;
            continue;
        }
        /* The last page (often the only one) comes as Completed: read too. */
        const bool bCompleted = !strcmp(pszState, "Completed");
        // Ends the loop without an error and also guards the read of Result[0] below.
        if (pstRes->__sizeResult <= 0 || !pstRes->Result)
            break;
        // The recording token comes from the first result of an answer and is taken once. If that
        // result has none, a later answer may supply it; if none does, the caller's buffer stays
        // as it was.
        if (!bTokenTaken && pstRes->Result[0].RecordingToken) {
            OAG_Onvif_CopyText(pszRecToken, u8RecTokenLen, pstRes->Result[0].RecordingToken);
            bTokenTaken = true;
        }
        // The walk and the count carry over between answers: true at 100 in one and false at 160
        // in the next make one span.
        GetRecordFiles(pstRes, &stWalk, pstWork, &u32Num);
        // Another answer is fetched only if a Queued one came earlier, this one is not Completed
        // and there is room for more spans. Without a Queued answer, the first page with results
        // ends the loop.
        if (bCompleted || !bWaited || u32Num >= kMaxSpans)
            break;
    }
    // Only a clean finish closes the open span; after a failed poll its end is not known and it is
    // dropped.
    if (u32Ret == 0)
        CloseOpenSpan(stWalk, pstFetch->u32SearchEnd, pstWork, &u32Num);
    pstList->u32Num = u32Num;
    // Finding no spans is a success with a count of 0 and a null pointer.
    pstList->pstSpans = nullptr;
    if (u32Num > 0) {
        pstList->pstSpans = static_cast<OAG_ONVIF_RECORD_SPAN_S *>(
            BP_MEM_MallocEx(OAG_Ctrl_GetHandle(), u32Num * sizeof(OAG_ONVIF_RECORD_SPAN_S), __FILE__, __LINE__));
        if (!pstList->pstSpans) {
            OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory.");
            // Reset so that the count never promises spans behind a null pointer.
            pstList->u32Num = 0;
            u32Ret = 104;
        } else {
            memcpy(pstList->pstSpans, pstWork, u32Num * sizeof(OAG_ONVIF_RECORD_SPAN_S));
        }
    }
    // Every way out of the loop is a break, so this one release covers them all. A return added
    // inside the loop would leak the array.
    BP_MEM_FreeEx(&pstWork, __FILE__, __LINE__);
    return u32Ret;
}

// Takes the token that OAG_Onvif_Search_FindEvents wrote; an empty one is refused before a context
// is opened.
uint32_t OAG_Onvif_Search_EndSearch(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                    const char *pszToken)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken || pszToken[0] == '\0') {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input is invalid.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap.");
    if (!pstSoap)
        return BP_E_GENERAL;
    SetSearchTimeout(pstSoap);
    struct _tse__EndSearch stReq = {soap_strdup(pstSoap, pszToken)};
    struct _tse__EndSearchResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tse__EndSearch(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to end search, soap err:%d, SearchUrl:%s.", s32Err, pszUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

uint32_t OAG_Onvif_Search_GetRecordingSummary(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                              OAG_ONVIF_RECORDING_SUMMARY_S *pstSummary)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstSummary) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input is invalid.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap.");
    if (!pstSoap)
        return BP_E_GENERAL;
    SetSearchTimeout(pstSoap);
    struct _tse__GetRecordingSummary stReq = {};
    struct _tse__GetRecordingSummaryResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tse__GetRecordingSummary(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get recording summary, soap err:%d, SearchUrl:%s.", s32Err, pszUrl);
        return BP_E_GENERAL;
    }
    // A missing summary is logged only at detail level but still returned as an error, with
    // pstSummary left unwritten.
    if (!stRsp.Summary) {
        OAG_LOG(BP_LOG_DETAIL, 0, "URL:%s, summary field is empty.", pszUrl);
        return BP_E_GENERAL;
    }
    // Times are narrowed from time_t to 32-bit seconds, the same form the spans use.
    pstSummary->u32DataFrom = uint32_t(stRsp.Summary->DataFrom);
    pstSummary->u32DataUntil = uint32_t(stRsp.Summary->DataUntil);
    pstSummary->u32NumRecordings = uint32_t(stRsp.Summary->NumberRecordings);
    return 0;
}

// Asks for the address under which one recording can be played back. The recording token must not
// be empty; OAG_Onvif_Search_GetEventSearchResults is one source of it.
uint32_t OAG_Onvif_Replay_GetReplayUrl(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                       const char *pszRecToken, uint32_t u32Len, char *pszOut)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszRecToken || pszRecToken[0] == '\0' || !pszOut || u32Len == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input is invalid.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap.");
    if (!pstSoap)
        return BP_E_GENERAL;
    struct tt__Transport stTransport = {};
    stTransport.Protocol = tt__TransportProtocol__TCP;
    // Filled by position, so the values must follow the field order of the generated structs. The
    // request only points at stSetup and stTransport, which must therefore outlive the call.
    struct tt__StreamSetup stSetup = {tt__StreamType__RTP_Unicast, &stTransport};
    struct _trp__GetReplayUri stReq = {&stSetup, soap_strdup(pstSoap, pszRecToken)};
    struct _trp__GetReplayUriResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___trp__GetReplayUri(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get replay uri, soap err:%d, ReplayServerUrl:%s.", s32Err, pszUrl);
        return BP_E_GENERAL;
    }
    // A call that succeeds without an address counts as a failure, so 0 is returned only once
    // pszOut has been filled.
    if (!stRsp.Uri) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Replay Uri is empty, url:%s.", pszUrl);
        return BP_E_GENERAL;
    }
    OAG_Onvif_CopyText(pszOut, u32Len, stRsp.Uri);
    return 0;
}
