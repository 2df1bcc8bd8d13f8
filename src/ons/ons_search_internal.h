/*
 * What the search sessions (ons_search_func.cpp) share with the search
 * service's operations (ons_search_ops.cpp): the session, its list and the
 * helpers that keep, answer and release it.
 */
#ifndef NVR_ONS_ONS_SEARCH_INTERNAL_H
#define NVR_ONS_ONS_SEARCH_INTERNAL_H

#include <cstdint>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_soap_defer.h"

namespace ons_se {

constexpr uint32_t kSessionMax = 100;       /* tested before counting: 101 may live */
constexpr uint32_t kSixHours = 21600;
constexpr uint32_t kDefaultWait = 10;
constexpr uint32_t kDefaultKeepAlive = 30;
constexpr uint32_t kMaxKeepAlive = 600;
constexpr int32_t kDefaultMaxResults = 1000;
constexpr uint32_t kLoginInside = 0xFFFFFFFF;
/* A client that does not read its answer holds the list for a bounded time. */
constexpr int kReplySendTimeoutS = 5;

struct ONS_SE_VOD_QRY_S {
    uint32_t SeqNum = 0;
    uint32_t stSearchBeginTime = 0;
    uint32_t stSearchEndTime = 0;
    uint64_t u64RecordTypeMask = 0;
    uint8_t u8IncludeSourceID = 1;
    bool bHasHostID = false;
    uint32_t u32HostID = 0;
};

struct ONS_SE_RESULTS_REQ_S {
    struct soap *pstGetResultsSoap = nullptr;
    bool HasMinResults = false;
    int32_t iMinResults = 0;
    bool HasMaxResults = false;
    int32_t iMaxResults = kDefaultMaxResults;
    uint32_t u32WaitTime = 0;
    uint32_t ulWaitTimerID = 0;
};

struct ONS_SE_RECORD_INFO_S {
    char szToken[128];
    char szReplayUrl[128];
    uint32_t u32Chl;
    uint32_t u32MainType;
    uint32_t u32Earliest;
    uint32_t u32Latest;
    uint64_t u64Mask; /* extended results: the recording's record types */
};

struct ONS_SE_SEARCH_SESSION_S {
    char SearchToken[64] = {};
    bool bHasMaxMatches = false;
    int32_t MaxMatches = 0;
    uint32_t KeepAliveTime = 0;
    uint32_t AliveTimerID = 0;
    uint32_t u32SearchType = 2;
    ONS_SE_VOD_QRY_S stQry;
    uint32_t TrackType = 5;
    std::vector<uint32_t> vecTrackType;
    ONS_SE_RESULTS_REQ_S stReq;
    bool bSearchCompleted = false;
    bool bResponse = false;
    uint32_t u32AlreadyRetNum = 0;
    std::vector<ONS_SE_RECORD_INFO_S> vecResults;
    /* What the searching client saw: result addresses use it. */
    char szHost[64] = {};
    uint16_t u16RtspPort = 0;
    bool bGone = false; /* removed from the list */
    bool bExt = false;  /* an extended (private) search */
    /* Extended searches: the types asked, relation and smart condition. */
    std::vector<std::string> vecRecordType;
    bool bHasRelation = false;
    uint8_t u8RelationType = 0;
    bool bHasSmartCond = false;
    uint8_t u8SmartType = 0;
    uint32_t u32SmartParam1 = 0;
    uint32_t u32SmartParam2 = 0;
    char szSmartCond[256] = {};
    bool bCounted = false;
};
using SessionPtr = std::shared_ptr<ONS_SE_SEARCH_SESSION_S>;

struct ONS_SE_LIST_S {
    std::mutex mtx;
    std::list<SessionPtr> lst;
};

struct ONS_SE_STATE_S {
    std::mutex mtxCount; /* session count and token counter */
    uint32_t u32Count = 0;
    uint32_t u32TokenCounter = 0;
    /* 0 standard, 1 extended: never both locks held at once. */
    ONS_SE_LIST_S astList[2];
    char szLastRecToken[128] = {};
};
extern ONS_SE_STATE_S g_stSe;

/* What a session gives up when it leaves its list, released unlocked. */
struct ONS_SE_RELEASE_S {
    uint32_t u32AliveTimer = 0;
    uint32_t u32WaitTimer = 0;
    struct soap *pstSoap = nullptr;
    bool bCounted = false;
};

constexpr ONS_SOAP_RSP_OPS_S kRecRspOps =
    ONS_SoapRspOps<struct _tse__GetRecordingSearchResultsResponse, soap_serialize__tse__GetRecordingSearchResultsResponse,
                   soap_put__tse__GetRecordingSearchResultsResponse>("tse:GetRecordingSearchResultsResponse");
constexpr ONS_SOAP_RSP_OPS_S kEvtRspOps =
    ONS_SoapRspOps<struct _tse__GetEventSearchResultsResponse, soap_serialize__tse__GetEventSearchResultsResponse,
                   soap_put__tse__GetEventSearchResultsResponse>("tse:GetEventSearchResultsResponse");

constexpr ONS_SOAP_RSP_OPS_S kExtRspOps =
    ONS_SoapRspOps<struct _tpl__GetRecordingSearchResultsResponse, soap_serialize__tpl__GetRecordingSearchResultsResponse,
                   soap_put__tpl__GetRecordingSearchResultsResponse>("tpl:GetRecordingSearchResultsResponse");

uint32_t NowSec();
void Release(const ONS_SE_RELEASE_S &stRel);
/* Takes the session out of its list: what it held, to release unlocked. */
ONS_SE_RELEASE_S Unlist(const SessionPtr &pstSession);
ONS_SE_LIST_S &ListOf(const ONS_SE_SEARCH_SESSION_S &stSession);
void DelSearchSession(const SessionPtr &pstSession);
SessionPtr GetSearchSessionByToken(const char *pszToken, bool bExt = false);
void ProcWaitTimeExpire(uint32_t u32TimerId, void *);
uint32_t RegistTimer(uint32_t u32Sec, BP_TMR_PROC_PF pfnProc, uint32_t *pu32Id);

char *Dup(struct soap *pstSoap, const char *psz);
template <class T>
T *Alloc(struct soap *pstSoap, size_t ulNum = 1)
{
    auto *p = static_cast<T *>(soap_malloc(pstSoap, sizeof(T) * (ulNum == 0 ? 1 : ulNum)));
    if (p != nullptr)
        memset(static_cast<void *>(p), 0, sizeof(T) * (ulNum == 0 ? 1 : ulNum));
    return p;
}
time_t *TimeOf(struct soap *pstSoap, uint32_t u32Sec);
/* bInfoRequest: for GetRecordingInformation (its track tokens are written
 * signed), else for a results reply. */
bool FillRecordInfo(struct soap *pstSoap, const ONS_SE_SEARCH_SESSION_S &stSession, const ONS_SE_RECORD_INFO_S &stRec,
                    struct tt__RecordingInformation *pstInfo, bool bInfoRequest = false);
uint32_t SendResultsToClient(ONS_SE_SEARCH_SESSION_S &stSession);

uint32_t ParseScope(const struct tt__SearchScope *pstScope, bool bParseTime, ONS_SE_SEARCH_SESSION_S *pstSession);
uint32_t StartSession(const SessionPtr &pstSession, char **ppszToken);
void KeepClientAddress(ONS_SE_SEARCH_SESSION_S *pstSession);
SessionPtr CreateSearchSession();

} // namespace ons_se

#endif
