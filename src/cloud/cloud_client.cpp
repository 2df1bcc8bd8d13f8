/*
 * The cloud client's cycles: a registration or keep-alive exchange runs on
 * a thread of its own and, when it ends, arms the one timer that starts the
 * next. One mutex guards the timer id, the running flag and the run-again
 * mark, so cycles never overlap and an early request is never lost.
 */
#include <sys/random.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_sys.h"
#include "platform/bp/bp_version.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/cloud/cloud_internal.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_net.h"
#include "src/frame/core_sync.h"
#include "src/frame/led_func.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/net/net_ddns.h"
#include "src/net/net_mod.h"
#include "src/net/net_login_func.h"
#include "src/net/net_port_map.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "src/vmp_msg/vmp_msg_ipc_query.h"

// Keeps the recorder registered with the cloud service by a chain of exchanges, each on a detached
// thread. CycleThread builds, posts and applies one request through Exchange, lets Schedule pick
// the next kind and wait from the resulting DevState, starts the device library when online, and
// arms a one-shot timer whose TimerProc starts the next thread. RequestCycle cuts that wait short
// for enable, port, address and NAT changes. g_mtxCloud guards the state, NAT data and keep-alive
// counters; s_mtxCycle guards the chain. Where both are held, s_mtxCycle is taken first, so code
// holding g_mtxCloud must not take s_mtxCycle.
std::mutex g_mtxCloud;
CLOUD_STATE_S g_stCloud{};
CLOUD_STUN_INFO_S g_stStunInfo{};
CLOUD_KEEPALIVE_S g_stKeepAlive{};

namespace {

constexpr uint32_t kCfgPort = 8;
constexpr uint32_t kCfgCustomMade = 149;
constexpr uint32_t kCustomMadeLen = 3236;
// The model text is cut out of the custom-made record, so offset and length belong together: 31
// bytes from 1344 end at 1375, inside the 3236 bytes read.
constexpr uint32_t kModelOffset = 1344;
// Serves both as the wait after a failed keep-alive and as the stand-by interval while
// KeepLiveInterval is 0.
constexpr uint32_t kRetryMs = 60000;
constexpr uint32_t kSyncWaitSec = 5;

// The order of the values matters: RequestCycle keeps the larger one, so a registration mark
// replaces a keep-alive mark and not the other way round.
enum CYCLE_E : uint32_t { CYCLE_NONE = 0, CYCLE_KEEPALIVE = 1, CYCLE_REGISTER = 2 };

/* The cycle chain. */
std::mutex s_mtxCycle;
// Signalled when a cycle thread ends its chain step; CLOUD_DeInit waits on it for s_bRunning to
// fall.
std::condition_variable s_cvCycle;
// 0 means that no timer is pending. TimerProc compares its own id with this one, so setting it to
// 0 is enough to disarm a callback that is already on its way.
uint32_t s_u32TimerId = 0;
// Stays true from the thread's start until the thread has armed the next timer, also across cycles
// run back to back in one thread.
bool s_bRunning = false;
// The kind of cycle asked for while another was running; the running thread picks it up at its end
// in place of a timer.
uint32_t s_u32Again = CYCLE_NONE;
uint32_t s_u32ModId = 0;
uint32_t s_u32Cycles = 0;

/* The device library's last start inputs. */
char s_szLastStun[64] = {};
char s_szLastLocal[64] = {};

void CycleThread(uint32_t u32Kind);

/* Lock held. false when the thread could not be started. */
bool StartCycleLocked(uint32_t u32Kind)
{
    // std::thread reports a failed start by throwing, which is turned into a return value here.
    // The thread is detached, so s_bRunning and s_cvCycle are the means to wait for its end.
    try {
        std::thread(CycleThread, u32Kind).detach();
    } catch (const std::system_error &) {
        return false;
    }
    // Setting the flag after the start is sound because the caller holds s_mtxCycle: the new
    // thread needs that mutex to clear the flag, so it cannot clear it before it is set. After a
    // failed start the flag stays false.
    s_bRunning = true;
    return true;
}

void TimerProc(uint32_t u32TimerId, void *pArg)
{
    // The cycle kind travels as the pointer's value; pArg points to nothing and must not be
    // dereferenced.
    const auto u32Kind = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pArg));
    std::lock_guard<std::mutex> lk(s_mtxCycle);
    // If RequestCycle takes timer 7 off just as it fires, s_u32TimerId is already 0 when the
    // callback gets the lock, so 7 != 0 and no second cycle starts.
    if (u32TimerId != s_u32TimerId || s_bRunning)
        return; /* replaced meanwhile */
    s_u32TimerId = 0;
    if (!StartCycleLocked(u32Kind))
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_thr_create. err is %u", BP_E_GENERAL);
}

/* Cut the wait: the pending timer gives way to a cycle of that kind now;
 * a running cycle is marked to run again (registration wins). */
/* false only when a cycle was due and its thread could not be started. */
bool RequestCycle(uint32_t u32Kind, bool bOnlyWhenPending)
{
    uint32_t u32Old = 0;
    bool bStarted = true;
    {
        std::lock_guard<std::mutex> lk(s_mtxCycle);
        // This test comes before the pending test, so a request during a running cycle is kept
        // even when bOnlyWhenPending is set and no timer exists. With a keep-alive (1) marked, a
        // registration (2) replaces it; the reverse leaves the mark as it is.
        if (s_bRunning) {
            if (u32Kind > s_u32Again)
                s_u32Again = u32Kind;
            return true;
        }
        // No timer and no running cycle means the chain is at rest, for instance while the cloud
        // is disabled; such a caller must not wake it.
        if (bOnlyWhenPending && s_u32TimerId == 0)
            return true;
        u32Old = s_u32TimerId;
        s_u32TimerId = 0;
        bStarted = StartCycleLocked(u32Kind);
    }
    // Unregistered after the lock is released, because TimerProc takes the same mutex. A callback
    // that slips in between finds its id replaced and returns.
    if (u32Old != 0)
        (void)BP_TMR_Unregist(NET_ModHandle(), u32Old);
    return bStarted;
}

std::string RandNum()
{
    // Two numbers below 100000 are joined without padding, so 7 and 12345 give "712345". At most
    // ten digits result, well within the buffer. A short or failed read gives "", which
    // BuildRequest treats as an error.
    uint32_t au32[2] = {};
    if (getrandom(au32, sizeof(au32), 0) != static_cast<ssize_t>(sizeof(au32)))
        return "";
    char sz[32];
    snprintf(sz, sizeof(sz), "%u%u", au32[0] % 100000, au32[1] % 100000);
    return sz;
}

struct USER_VISIT_S {
    std::string strAdmin;
    std::string strList;
};

// Appends one account to the list. The administrator is skipped because the list already begins
// with that name: administrator "root" with users "a" and "b" gives "root;a;b". Empty names are
// skipped too, so no empty item arises between separators.
bool UserVisit(const void *pRecord, void *pArg)
{
    auto *pst = static_cast<USER_VISIT_S *>(pArg);
    const auto *pstUser = static_cast<const USER_INFO_S *>(pRecord);
    // The length is bounded by the field, as the stored name may fill it without a terminator.
    const std::string strName(pstUser->szUserName, strnlen(pstUser->szUserName, sizeof(pstUser->szUserName)));
    if (strName.empty() || strName == pst->strAdmin || strName == USER_NAME_BACKUP)
        return true;
    pst->strList += ";" + strName;
    return true;
}

/* The administrator first, then every other account but the backup one. */
uint32_t __CLOUD_GetUserList(std::string *pstrOut)
{
    // One byte larger than the 20 that are read, so the last byte stays 0 and ends the text even
    // for a name of full length.
    char szAdmin[21] = {};
    uint32_t u32Ret = Cfg_GetLen(CFG_ADMIN_NAME_CMD, szAdmin, 20);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Both members start with the administrator's name: the first is what UserVisit compares
    // against, the second is the list it extends.
    USER_VISIT_S st{szAdmin, szAdmin};
    USER_INFO_S stRec{};
    if ((u32Ret = Cfg_ForEach(CFG_USER_LIST_CMD, &stRec, UserVisit, &st)) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get all user error");
        return BP_E_GENERAL;
    }
    *pstrOut = st.strList;
    return BP_OK;
}

/* A camera's channel name ("" when it has none). */
std::string ChannelName(const VMP_RES_CODE_S &stCode)
{
    // The resource code is the lookup key, set in the record before Cfg_Get fills in the rest. A
    // failed lookup yields "" and not an error, so one unnamed camera does not stop the request.
    CFG_CHL_NAME_S stRec{};
    stRec.stResCode = stCode;
    if (Cfg_Get(CFG_CHL_NAME_CMD, &stRec) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get channel name");
        return "";
    }
    return std::string(stRec.szName, strnlen(stRec.szName, 63));
}

namespace {

/* The answer a decoded object's bodies point into: it lives as long. */
struct RSP_FREE {
    void operator()(BP_MSG_HEAD_S *pstRsp) const { BP_FreeMsgData(pstRsp); }
};
using RSP_OWNER = std::unique_ptr<BP_MSG_HEAD_S, RSP_FREE>;

/* Asks a module on the network module's behalf, waits for the answer and
 * decodes it into the object, whose bodies fnComplete checks: 0; the
 * send's code (logged with pszSendFail); the answer's status or the
 * decode's code, or 112 for a body missing (logged as a decode failure). */
uint32_t AskModule(const char *pszDst, uint16_t u16Command, VMP_MSG_OBJ_S *pstObj, const char *pszSendFail,
                   const std::function<bool()> &fnComplete, RSP_OWNER *pOwn)
{
    BP_MSG_HEAD_S *pstRsp = nullptr;
    const uint32_t u32Ret = CORE_SyncAsk({.hMod = NET_ModHandle(), .u32SrcModId = NET_ModId(), .pszDst = pszDst,
                                          .u16Command = u16Command, .pfnSeq = NET_NextSeq,
                                          .u32WaitSec = kSyncWaitSec},
                                         pstObj, &pstRsp);
    if (u32Ret != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "%s", pszSendFail);
        return u32Ret;
    }
    // Ownership passes to the caller before any check, so the answer is freed on the failure paths
    // as well. On success the caller must keep pOwn alive while it reads the object's bodies.
    pOwn->reset(pstRsp);
    // A non-zero status in the answer's head is returned as it stands and the body is not decoded.
    // If status and decode are both 0 but fnComplete finds a body missing, the result is
    // BP_E_GENERAL.
    const uint32_t u32Decode = pstRsp->u16Status != 0 ? uint32_t{pstRsp->u16Status} : CORE_SyncDecode(pstObj, pstRsp);
    if (u32Decode != BP_OK || !fnComplete()) {
        CLOUD_LOG(BP_LOG_ERROR, u32Decode, "Failed to decode response msg.");
        return u32Decode != BP_OK ? u32Decode : uint32_t{BP_E_GENERAL};
    }
    return BP_OK;
}

} // namespace

/* The cameras' serial numbers and channel names from the channel registry
 * (10118). The texts are made only when the registry marks the list valid;
 * its all-zero entries (channels that are no camera) are left out. */
uint32_t __CLOUD_GetIpcSerial(CLOUD_IPC_SERIAL_S *pstOut)
{
    pstOut->bValid = 0;
    VMP_OBJ_PTR<VMP_GET_IPC_SERIAL_NUM_MSG_S> pstObj(VMP_CreateGetIpcSerialNumMsg(NET_ModId(), nullptr, nullptr));
    if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to call VMP_CreateGetIpcSerialNumMsg.");
        return BP_E_NULL;
    }
    RSP_OWNER pOwn;
    const uint32_t u32Ret = AskModule("rm", VMP_MSG_GET_IPC_SERIAL_NUM_INNER, pstObj.get(),
                                      "Failed to send get ipc serial numbers message.",
                                      [&] { return pstObj->stChanged.Body() != nullptr; }, &pOwn);
    if (u32Ret != BP_OK)
        return u32Ret;
    pstOut->bValid = pstObj->stChanged.Body()->u32Changed;
    // A list not marked valid is still a success: the caller gets BP_OK with empty texts and has
    // to look at bValid.
    if (pstOut->bValid != 1)
        return BP_OK;
    static const VMP_RES_CODE_S s_stNone{};
    uint32_t u32Cameras = 0;
    for (uint32_t i = 0; i < pstObj->stSerialNum.Count(); i++) {
        const VMP_IPC_SERIAL_NUM_S *pstEntry = pstObj->stSerialNum.At(i);
        if (pstEntry == nullptr || memcmp(&pstEntry->stResCode, &s_stNone, sizeof(s_stNone)) == 0)
            continue;
        // Counts the cameras taken and not the index i, so skipped entries leave no stray
        // separator: none, A, none, B gives "A;B". Both texts get their separator together, so the
        // n-th name belongs to the n-th serial number; if B has no name, the names read "Front;".
        if (u32Cameras++ > 0) {
            pstOut->strSerial += ";";
            pstOut->strName += ";";
        }
        pstOut->strSerial.append(pstEntry->szSerialNum, strnlen(pstEntry->szSerialNum, 31));
        pstOut->strName += ChannelName(pstEntry->stResCode);
    }
    return BP_OK;
}

/* The alarms since the previous summary and the types the alarm module
 * saw since it was last asked (11008); the module empties its type list on
 * every answer, so each type goes out once. */
uint32_t __CLOUD_GetAlarmNumAndType(CLOUD_ALARM_INFO_S *pstOut)
{
    pstOut->bValid = 0;
    VMP_OBJ_PTR<VMP_GET_ALARM_NUM_TYPE_INNER_MSG_S> pstObj(VMP_CreateGetAlarmNumTypeMsg(NET_ModId(), nullptr, nullptr));
    if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to call VMP_CreateGetAlarmNumTypeMsg.");
        return BP_E_NULL;
    }
    RSP_OWNER pOwn;
    const uint32_t u32Ret = AskModule("alarm", VMP_MSG_GET_ALARM_NUM_TYPE_INNER, pstObj.get(),
                                      "Failed to send get alarm num and type numbers message.",
                                      [&] { return pstObj->stAlarmNum.Body() != nullptr; }, &pOwn);
    if (u32Ret != BP_OK)
        return u32Ret;
    const VMP_ALARM_NUM_TYPE_S *pstNum = pstObj->stAlarmNum.Body();
    const uint64_t u64Total = pstNum->u64AlarmCount;
    {
        // Difference and new base are handled under one lock. With 100 from the previous summary
        // and a total of 120 now, "20" is sent and 120 becomes the base for the next.
        std::lock_guard<std::mutex> lk(g_mtxCloud);
        pstOut->strAlarmNum = std::to_string(u64Total - g_stKeepAlive.u64LastAlarmNum);
        g_stKeepAlive.u64LastAlarmNum = u64Total;
    }
    for (size_t i = 0; i < sizeof(pstNum->au16AlarmType) / sizeof(pstNum->au16AlarmType[0]); i++) {
        // The array is filled from the front and a 0 ends it, so 5, 9, 0 gives "5;9".
        const uint16_t u16Type = pstNum->au16AlarmType[i];
        if (u16Type == 0)
            break;
        if (i > 0)
            pstOut->strAlarmType += ";";
        pstOut->strAlarmType += std::to_string(u16Type);
    }
    pstOut->bValid = 1;
    return BP_OK;
}

// Joins software version and model as "version;model". Either lookup may fail without stopping the
// request: the failure is logged and that part stays empty, while the semicolon remains, so the
// service can still tell the parts apart.
std::string __CLOUD_CreateVersionInfo()
{
    BP_SW_VERSION_S stVer{};
    if (BP_GetSwVersion(&stVer) != BP_OK)
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get software version. ret is %u", BP_E_GENERAL);
    // The whole record is read to reach the model text inside it. szModel is one byte longer than
    // what is copied, so it stays terminated.
    std::vector<char> vecCustom(kCustomMadeLen);
    char szModel[32] = {};
    if (Cfg_GetLen(kCfgCustomMade, vecCustom.data(), kCustomMadeLen) == BP_OK)
        memcpy(szModel, vecCustom.data() + kModelOffset, sizeof(szModel) - 1);
    else
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get custom made info.");
    stVer.szVersion[sizeof(stVer.szVersion) - 1] = '\0';
    return std::string(stVer.szVersion) + ";" + szModel;
}

/* Everything a request needs; 0 or the failed step's code (logged). */
uint32_t BuildRequest(uint32_t u32Type, CLOUD_PACK_IN_S *pstIn, std::string *pstrUrl)
{
    // The steps that can fail come before the random numbers and their times are changed, so a
    // request that cannot be built leaves the previous ones in the state.
    CFG_CLOUD_S stCfg{};
    uint32_t u32Ret = Cfg_GetLen(CFG_CLOUD_CMD, &stCfg, sizeof(stCfg));
    if (u32Ret != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Fail to get CLOUD info,[err code = %u]", u32Ret);
        return u32Ret;
    }
    // The stored address may fill its field, so it is ended by hand before it is used as a C
    // string.
    stCfg.szServerAddr[sizeof(stCfg.szServerAddr) - 1] = '\0';
    *pstrUrl = CLOUD_ServiceUrl(stCfg.szServerAddr);
    /* Decided before the exchange starts: the summary resets the count. */
    bool bGetAlarm = false;
    if (u32Type == 1) {
        std::lock_guard<std::mutex> lk(g_mtxCloud);
        // A period of 0 is read as 1, which also keeps the modulo below from dividing by zero.
        // With a period of 3, a summary goes out at count 0, the counts 1 and 2 pass without one,
        // and count 3 brings the next. Count 65535 forces one before the 16-bit counter wraps.
        const uint32_t u32Period = g_stKeepAlive.u32AlarmPeriod == 0 ? 1 : g_stKeepAlive.u32AlarmPeriod;
        g_stKeepAlive.bGetAlarm = (g_stKeepAlive.u16KeepAliveCnt % u32Period == 0 || u32Period == 1 ||
                                   g_stKeepAlive.u16KeepAliveCnt == 65535)
                                      ? 1
                                      : 0;
        // The decision is copied to a local because the lock is released here and the alarm step
        // follows much later.
        bGetAlarm = g_stKeepAlive.bGetAlarm == 1;
    }
    BP_ADDR_S stAddr{};
    if ((u32Ret = CORE_GetPrimaryNicIp(&stAddr)) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "get local ip error. err is %u", u32Ret);
        return u32Ret;
    }
    char szIp[64] = {};
    (void)BP_inet_ntop(&stAddr, szIp, sizeof(szIp));
    pstIn->u32Type = u32Type;
    pstIn->strRandNum = RandNum();
    if (pstIn->strRandNum.empty()) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create rand num. err is %u", BP_E_GENERAL);
        return BP_E_GENERAL;
    }
    CFG_PORT_S stPort{};
    if ((u32Ret = Cfg_GetLen(kCfgPort, &stPort, sizeof(stPort))) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Fail to get port map cmd cfg, err is %u", u32Ret);
        return u32Ret;
    }
    NET_PORT_STATUS_S stStatus{};
    NET_GetPortStatus(&stStatus);
    // One copy of the NAT data feeds both the port strings and the STUN string, so the two agree
    // even if the device library reports new data in between.
    const CLOUD_STUN_INFO_S stStun = CLOUD_GetStunInfo();
    __CLOUD_CreateServerPortsStr(stPort, stStatus, stStun, pstIn->astrPorts);
    pstIn->strStun = __CLOUD_CreateStunInfoStr(stStun);
    pstIn->strVersion = __CLOUD_CreateVersionInfo();
    if ((u32Ret = __CLOUD_GetUserList(&pstIn->strUserList)) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get user list, err is %u", u32Ret);
        return u32Ret;
    }
    /* A registration goes out without the cameras when the registry does
     * not answer; a keep-alive fails. */
    if ((u32Ret = __CLOUD_GetIpcSerial(&pstIn->stIpc)) != BP_OK) {
        // Drops whatever was filled in before the failure, so a registration that goes on carries
        // an empty camera list and not half of one.
        pstIn->stIpc = {};
        if (u32Type == 1)
            return u32Ret;
        std::lock_guard<std::mutex> lk(g_mtxCloud);
        g_stCloud.DevState = CLOUD_DEV_OFFLINE;
        g_stCloud.bServerAnswered = 0;
    }
    if (u32Type == 1 && bGetAlarm) {
        if ((u32Ret = __CLOUD_GetAlarmNumAndType(&pstIn->stAlarm)) != BP_OK) {
            CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get Alarm num and type, err is %u", u32Ret);
            return u32Ret;
        }
        std::lock_guard<std::mutex> lk(g_mtxCloud);
        // Reset once the alarm data is in hand; Exchange adds 1 after an accepted answer. If the
        // exchange fails after this point the count stays 0, so the next keep-alive asks for a
        // summary again.
        g_stKeepAlive.u16KeepAliveCnt = 0;
    }
    const auto u32Now = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    std::lock_guard<std::mutex> lk(g_mtxCloud);
    snprintf(g_stCloud.szLocalIP, sizeof(g_stCloud.szLocalIP), "%s", szIp);
    // A keep-alive moves the current number to the previous one before it is overwritten below. A
    // registration replaces the current number and leaves the previous one alone.
    if (u32Type == 1)
        memcpy(g_stCloud.szPreRandNum, g_stCloud.szCurRandNum, sizeof(g_stCloud.szPreRandNum));
    snprintf(g_stCloud.szCurRandNum, sizeof(g_stCloud.szCurRandNum), "%s", pstIn->strRandNum.c_str());
    // Must run before u32CurRandTime is overwritten. From 0 and 0, a request at 1000 sets both
    // times to 1000; the next at 1060 gives previous 1000 and current 1060.
    g_stCloud.u32PreRandTime = g_stCloud.u32PreRandTime != 0 ? g_stCloud.u32CurRandTime : u32Now;
    g_stCloud.u32CurRandTime = u32Now;
    return BP_OK;
}

/* One exchange: 0 when posted and answered. */
uint32_t Exchange(uint32_t u32Type)
{
    CLOUD_PACK_IN_S stIn{};
    std::string strUrl;
    uint32_t u32Ret = BuildRequest(u32Type, &stIn, &strUrl);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The state already holds the new random number when the request is packed and sent, so it is
    // in place before the service can answer.
    std::string strBody;
    if ((u32Ret = __CLOUD_XmlPackPostMsg(stIn, &strBody)) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Failed to pack post msg, err is %u", u32Ret);
        return u32Ret;
    }
    std::string strAnswer;
    if ((u32Ret = CLOUD_PostMsgToCloud(strBody, strUrl, &strAnswer)) != BP_OK) {
        CLOUD_LOG(BP_LOG_DETAIL, u32Ret, "Failed to post msg to cloud. err is %u", u32Ret);
        return u32Ret;
    }
    if ((u32Ret = __CLOUD_XmlParseRespMsg(strAnswer.c_str())) != BP_OK) {
        if (u32Type == 1)
            CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Failed to parse resp msg. err is %u", u32Ret);
        else
            CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Failed to parse resp msg %u", u32Ret);
        return u32Ret;
    }
    if (u32Type == 1) {
        std::lock_guard<std::mutex> lk(g_mtxCloud);
        // Counts keep-alives whose answer was accepted, which makes the alarm period a number of
        // successful exchanges. The cast brings the sum, computed as int, back to 16 bits.
        g_stKeepAlive.u16KeepAliveCnt = static_cast<uint16_t>(g_stKeepAlive.u16KeepAliveCnt + 1);
    }
    return BP_OK;
}

/* The library device goes away, when there is one. */
void StopDevLib()
{
    bool bStarted = false;
    {
        // Reading and clearing the flag in one locked step lets just one of several callers stop
        // the library. The stop itself runs unlocked, because the library's callbacks in this
        // program take g_mtxCloud too.
        std::lock_guard<std::mutex> lk(g_mtxCloud);
        bStarted = g_stCloud.bIsStartStun != 0;
        g_stCloud.bIsStartStun = 0;
    }
    if (bStarted)
        CLOUD_DevLibStop();
}

/* A new STUN server or local address restarts the library. */
void __CLOUD_CheckDeviceCloudChange(const CLOUD_STATE_S &st)
{
    // Only stops the library; the restart comes from __CLOUD_StartDeviceCloud, which CycleThread
    // calls next and which finds bIsStartStun at 0. After a reset the remembered texts are empty,
    // so the first address counts as a change, and the stop does nothing if the library is not
    // running.
    bool bChanged = false;
    if (strncmp(st.StunServerIP, s_szLastStun, sizeof(s_szLastStun)) != 0) {
        memcpy(s_szLastStun, st.StunServerIP, sizeof(s_szLastStun));
        bChanged = true;
    }
    if (strncmp(st.szLocalIP, s_szLastLocal, sizeof(s_szLastLocal)) != 0) {
        memcpy(s_szLastLocal, st.szLocalIP, sizeof(s_szLastLocal));
        bChanged = true;
    }
    if (!bChanged)
        return;
    StopDevLib();
}

uint32_t __CLOUD_StartDeviceCloud()
{
    const CLOUD_STATE_S st = CLOUD_GetState();
    // Without a STUN server from the service there is nothing to start against, and a running
    // library is left alone. Both count as success, which lets this be called after each online
    // cycle.
    if (st.StunServerIP[0] == '\0' || st.bIsStartStun != 0)
        return BP_OK;
    CFG_CLOUD_S stCfg{};
    uint32_t u32Ret = Cfg_GetLen(CFG_CLOUD_CMD, &stCfg, sizeof(stCfg));
    if (u32Ret != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Fail to get CLOUD info,[err code = %u]", u32Ret);
        return u32Ret;
    }
    stCfg.szServerAddr[sizeof(stCfg.szServerAddr) - 1] = '\0';
    std::string strBase = CLOUD_ServiceUrl(stCfg.szServerAddr);
    if (strBase.size() > 2)
        strBase.resize(strBase.size() - 2); /* without "/p" */
    CLOUD_LOG(BP_LOG_NOTICE, 0, "Libcloud_DeviceStartCloud");
    u32Ret = CLOUD_DevLibStart(st.szDeviceSerialNumber, strBase.c_str(), st.StunServerIP);
    // The lock is taken after the library call has returned, as a callback during the start may
    // need it.
    std::lock_guard<std::mutex> lk(g_mtxCloud);
    if (u32Ret != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call Libcloud_DeviceStartCloud. err is %u", u32Ret);
        g_stCloud.bIsStartStun = 0;
        return u32Ret;
    }
    g_stCloud.bIsStartStun = 1;
    return BP_OK;
}

// Brings the client to rest after a disable. Two paths lead here: CLOUD_ChangeEnable, which does
// not wait for a running cycle, and that cycle itself when it finds the cloud disabled at its end.
// Every step can therefore be repeated without harm. The serial number, server domain and last
// result are kept.
void __CLOUD_StopDeviceCloud()
{
    uint32_t u32Old = 0;
    {
        // Timer id and run-again mark go in one locked step, so neither can start another cycle
        // from the old chain.
        std::lock_guard<std::mutex> lk(s_mtxCycle);
        u32Old = s_u32TimerId;
        s_u32TimerId = 0;
        s_u32Again = CYCLE_NONE;
    }
    if (u32Old != 0)
        (void)BP_TMR_Unregist(NET_ModHandle(), u32Old);
    {
        std::lock_guard<std::mutex> lk(g_mtxCloud);
        g_stCloud.DevState = CLOUD_DEV_OFFLINE;
        g_stCloud.CloudUserName[0] = '\0';
        g_stCloud.DevName[0] = '\0';
        g_stCloud.KeepLiveInterval = 0;
        g_stCloud.bServerAnswered = 0;
        g_stCloud.u32CurRandTime = g_stCloud.u32PreRandTime = 0;
        g_stCloud.szCurRandNum[0] = g_stCloud.szPreRandNum[0] = '\0';
        g_stCloud.stSDKPasswd = {};
    }
    StopDevLib();
    // With these emptied, the next online cycle sees both inputs as changed and starts the library
    // afresh.
    memset(s_szLastStun, 0, sizeof(s_szLastStun));
    memset(s_szLastLocal, 0, sizeof(s_szLastLocal));
}

/* After a cycle: the next one's kind and wait (0: none), and whether the
 * library is to be started. */
void Schedule(uint32_t u32Kind, uint32_t *pu32Next, uint32_t *pu32WaitMs, bool *pbStart)
{
    // Works on one snapshot, so kind, wait and library check agree with each other even if the
    // state changes meanwhile.
    const CLOUD_STATE_S st = CLOUD_GetState();
    /* No interval from the service yet counts as the 60 s default. */
    const uint32_t u32IntervalMs = st.KeepLiveInterval == 0 ? kRetryMs : st.KeepLiveInterval * 1000;
    *pu32Next = CYCLE_NONE;
    *pu32WaitMs = 0;
    *pbStart = false;
    // Offline leads back to a registration. With an interval of 30, a failed registration is
    // repeated after 30000 ms, while a failed keep-alive is followed by one after 60000 ms. States
    // other than offline and online arm no timer, so the chain rests until a cycle is requested.
    if (st.DevState == CLOUD_DEV_OFFLINE) {
        (void)LED_CloudLight(0);
        *pu32Next = CYCLE_REGISTER;
        *pu32WaitMs = u32Kind == CYCLE_REGISTER ? u32IntervalMs : kRetryMs;
    } else if (st.DevState == CLOUD_DEV_ONLINE) {
        /* the 60 s default still arms the keep-alive: without it an online
         * recorder would never be heard from again */
        if (u32Kind == CYCLE_REGISTER && st.KeepLiveInterval == 0)
            CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Keepalive interval err");
        (void)LED_CloudLight(1);
        *pu32Next = CYCLE_KEEPALIVE;
        *pu32WaitMs = u32IntervalMs;
        *pbStart = true;
        __CLOUD_CheckDeviceCloudChange(st);
    }
}

void CycleThread(uint32_t u32Kind)
{
    // Each pass is one exchange. The loop repeats just for a marked request; otherwise the thread
    // arms the timer and ends, and TimerProc starts a new thread.
    for (;;) {
        const uint32_t u32Ret = Exchange(u32Kind == CYCLE_REGISTER ? 0 : 1);
        {
            std::lock_guard<std::mutex> lk(g_mtxCloud);
            // Any failure in building, posting or parsing ends as offline. This has to be stored
            // before Schedule reads the state, as that is what turns the next cycle into a
            // registration.
            if (u32Ret != BP_OK) {
                /* the result stays what the post or the answer made it */
                g_stCloud.DevState = CLOUD_DEV_OFFLINE;
                g_stCloud.CloudUserName[0] = '\0';
                g_stCloud.DevName[0] = '\0';
                g_stCloud.bServerAnswered = 0;
            }
        }
        const bool bEnabled = CLOUD_GetState().bCloudEnable == 1;
        uint32_t u32Next = CYCLE_NONE;
        uint32_t u32WaitMs = 0;
        bool bStart = false;
        if (bEnabled)
            Schedule(u32Kind, &u32Next, &u32WaitMs, &bStart);
        else
            __CLOUD_StopDeviceCloud();
        // Done before s_mtxCycle is taken, since a NAT report from the library goes through
        // RequestCycle, which needs that mutex. s_bRunning is still true here, so such a report
        // marks another run and starts no second thread.
        if (bStart) {
            const uint32_t u32Start = __CLOUD_StartDeviceCloud();
            if (u32Start != BP_OK && u32Kind == CYCLE_REGISTER)
                CLOUD_LOG(BP_LOG_ERROR, u32Start, "DeviceRegister Fail to Start __CLOUD_StartDeviceCloud, err is %u",
                          u32Start);
            else if (u32Start != BP_OK)
                CLOUD_LOG(BP_LOG_ERROR, u32Start, "DeviceKeepAlive Fail to Start Cloud_StartDeviceCloud, err is %u",
                          u32Start);
        }
        // Held to the end of the pass, so a request arrives either before it and is found as a
        // mark, or after it and finds the pending timer. The gap in which it could be lost does
        // not exist.
        std::lock_guard<std::mutex> lk(s_mtxCycle);
        s_u32Cycles++;
        // The enable flag is read again because the cloud may have been switched off since
        // bEnabled was taken. CLOUD_GetState locks g_mtxCloud inside s_mtxCycle, which is the
        // order to keep.
        if (bEnabled && s_u32Again != CYCLE_NONE && CLOUD_GetState().bCloudEnable == 1) {
            u32Kind = s_u32Again;
            s_u32Again = CYCLE_NONE;
            continue; /* the marked cycle at once, still "running" */
        }
        s_u32Again = CYCLE_NONE;
        if (bEnabled && u32Next != CYCLE_NONE && CLOUD_GetState().bCloudEnable == 1) {
            BP_TMR_S stTmr{BP_TMR_ONESHOT, u32WaitMs, TimerProc, reinterpret_cast<void *>(uintptr_t{u32Next}), 0};
            // Registered with s_mtxCycle held, so even a timer that fires at once waits in
            // TimerProc until its id is stored and s_bRunning is false; otherwise it would be
            // taken for a replaced one.
            const uint32_t u32Tmr = BP_TMR_RegTimerProc(NET_ModHandle(), &stTmr);
            if (u32Tmr != BP_OK)
                CLOUD_LOG(BP_LOG_ERROR, u32Tmr, "Fail to set regtimer error, err is %u", u32Tmr);
            else
                s_u32TimerId = stTmr.u32TimerId;
        }
        // Cleared in the same locked step that stored the timer id, so a waiter in CLOUD_DeInit
        // that sees false also sees the timer it has to remove.
        s_bRunning = false;
        s_cvCycle.notify_all();
        return;
    }
}

} // namespace

// Returns a copy, so the fields belong to one moment but may be out of date right after. Must not
// be called with g_mtxCloud held: the mutex is not recursive.
CLOUD_STATE_S CLOUD_GetState()
{
    std::lock_guard<std::mutex> lk(g_mtxCloud);
    return g_stCloud;
}

CLOUD_STUN_INFO_S CLOUD_GetStunInfo()
{
    std::lock_guard<std::mutex> lk(g_mtxCloud);
    return g_stStunInfo;
}

uint32_t CLOUD_ServerAnswered()
{
    std::lock_guard<std::mutex> lk(g_mtxCloud);
    return g_stCloud.bServerAnswered;
}

// Failed exchanges count as well, since the counter moves once for each pass of CycleThread
// whatever its result.
uint32_t CLOUD_CycleCount()
{
    std::lock_guard<std::mutex> lk(s_mtxCycle);
    return s_u32Cycles;
}

// Looks at the running flag alone: a timer waiting to start the next cycle still counts as idle.
bool CLOUD_CycleIdle()
{
    std::lock_guard<std::mutex> lk(s_mtxCycle);
    return !s_bRunning;
}

// Resets the state, derives the device id and, when the configuration enables the cloud, starts
// the first registration. The reset comes first, so if a later step fails the cloud counts as
// disabled and port changes start nothing.
uint32_t CLOUD_Init(uint32_t u32ModId)
{
    s_u32ModId = u32ModId;
    {
        std::lock_guard<std::mutex> lk(g_mtxCloud);
        g_stCloud = {};
        g_stStunInfo = {};
        g_stKeepAlive = {0, 1, 1, 0};
    }
    memset(s_szLastStun, 0, sizeof(s_szLastStun));
    memset(s_szLastLocal, 0, sizeof(s_szLastLocal));
    CFG_CLOUD_S stCfg{};
    uint32_t u32Ret = Cfg_GetLen(CFG_CLOUD_CMD, &stCfg, sizeof(stCfg));
    if (u32Ret != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get cloud cfg. err is %u", u32Ret);
        return BP_E_GENERAL;
    }
    uint8_t au8Mac[6] = {};
    if ((u32Ret = NET_GetMAC_ByCardID(0, au8Mac)) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Get Mac address failed.");
        return BP_E_FAILED;
    }
    DRV_SYS_BASIC_INFO_S stInfo{};
    if ((u32Ret = DRV_SysCtl(DRV_SYS_GET_BASIC_INFO, &stInfo, sizeof(stInfo))) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get dev SN. ret is %u", u32Ret);
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Failed to query device ID. err is %u", u32Ret);
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to init device serial No. err is %u", u32Ret);
        return BP_E_GENERAL;
    }
    stInfo.szSerialNo[sizeof(stInfo.szSerialNo) - 1] = '\0';
    stCfg.szServerAddr[sizeof(stCfg.szServerAddr) - 1] = '\0';
    {
        std::lock_guard<std::mutex> lk(g_mtxCloud);
        // The first MAC byte is left out. 00:1a:2b:3c:4d:5e gives "1a2b3c4d5e", ten digits that
        // with the terminator fill szMacStr exactly.
        snprintf(g_stCloud.szMacStr, sizeof(g_stCloud.szMacStr), "%2.2x%2.2x%2.2x%2.2x%2.2x", au8Mac[1], au8Mac[2],
                 au8Mac[3], au8Mac[4], au8Mac[5]);
        // The id the service and the device library know the recorder by: the board's serial
        // number followed by those ten digits.
        snprintf(g_stCloud.szDeviceSerialNumber, sizeof(g_stCloud.szDeviceSerialNumber), "%s%s", stInfo.szSerialNo,
                 g_stCloud.szMacStr);
        snprintf(g_stCloud.CloudSerDomain, sizeof(g_stCloud.CloudSerDomain), "%s", stCfg.szServerAddr);
        g_stCloud.bCloudEnable = stCfg.u32Enable;
    }
    // Comes after the state is complete, because the registration thread reads the serial number
    // and the enable flag as soon as it runs.
    std::lock_guard<std::mutex> lk(s_mtxCycle);
    s_u32TimerId = 0;
    s_u32Again = CYCLE_NONE;
    s_u32Cycles = 0;
    if (CLOUD_GetState().bCloudEnable == 1 && !StartCycleLocked(CYCLE_REGISTER)) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_thr_create. err is %u", BP_E_GENERAL);
        return BP_E_GENERAL;
    }
    return BP_OK;
}

void CLOUD_DeInit()
{
    {
        // The flag goes down before the wait, so the running cycle neither follows a run-again
        // mark nor arms a new timer after this point.
        std::lock_guard<std::mutex> lk(g_mtxCloud);
        g_stCloud.bCloudEnable = 0;
    }
    std::unique_lock<std::mutex> lk(s_mtxCycle);
    // Blocks as long as the running exchange does, so it must not be called from a cycle thread,
    // which would wait for itself.
    s_cvCycle.wait(lk, [] { return !s_bRunning; });
    // A timer may still be pending from before the flag went down. Its id is taken under the lock
    // and it is unregistered outside, as in RequestCycle.
    const uint32_t u32Old = s_u32TimerId;
    s_u32TimerId = 0;
    lk.unlock();
    if (u32Old != 0)
        (void)BP_TMR_Unregist(NET_ModHandle(), u32Old);
    StopDevLib();
}

// Values other than 0 and 1 change nothing and still return BP_OK.
uint32_t CLOUD_ChangeEnable(uint32_t u32Enable)
{
    if (u32Enable == 1) {
        {
            // The state is set before the cycle is requested, since the thread checks bCloudEnable
            // at its end. Zeroed times make the next request set both to the same moment.
            std::lock_guard<std::mutex> lk(g_mtxCloud);
            g_stCloud.bCloudEnable = 1;
            g_stCloud.DevState = CLOUD_DEV_ENABLING;
            g_stCloud.u32CurRandTime = g_stCloud.u32PreRandTime = 0;
        }
        // Not limited to a pending timer, because after a disable there is none. If a cycle is
        // still running, it is marked to register again when it ends.
        if (!RequestCycle(CYCLE_REGISTER, false)) {
            CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to create thread");
            return BP_E_GENERAL;
        }
    } else if (u32Enable == 0) {
        {
            // Cleared first: a cycle still running then sees the flag at its end and cleans up
            // itself, whatever it wrote to the state in the meantime.
            std::lock_guard<std::mutex> lk(g_mtxCloud);
            g_stCloud.bCloudEnable = 0;
        }
        __CLOUD_StopDeviceCloud();
        (void)LED_CloudLight(0);
    }
    return BP_OK;
}

// Registers again with the new ports or address without waiting for the timer. A disabled cloud or
// a chain at rest is left alone and counts as success.
uint32_t CLOUD_PortOrIpAddrChangeProc()
{
    if (CLOUD_GetState().bCloudEnable == 1 && !RequestCycle(CYCLE_REGISTER, true)) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to create thread for regist");
        return BP_E_GENERAL;
    }
    return BP_OK;
}

int32_t __CLOUD_DeviceStunInfoChanged(const CLOUD_STUN_INFO_S *pstInfo)
{
    if (pstInfo == nullptr) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_NULL, "Unvalid param pstCallInfo null");
        return -1;
    }
    {
        // Stored before the request, so the keep-alive it triggers already carries the new data; a
        // cycle in progress may have copied the old data, which is why it is marked to run again.
        std::lock_guard<std::mutex> lk(g_mtxCloud);
        g_stStunInfo = *pstInfo;
    }
    if (!RequestCycle(CYCLE_KEEPALIVE, true)) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create thread. err is %u", BP_E_GENERAL);
        return -1;
    }
    return 0;
}

namespace {

/* The tunnel rules of a remote client's session: only RTSP goes to its own
 * port; the web server on the HTTP port hands the media, client-message
 * and ONVIF connections over by their kind. */
struct T2U_RULE_S {
    const char *pszName;
    // A pointer to a member, so the constant table names the port and the value is taken from the
    // record in force when a session is set up.
    uint16_t CFG_PORT_S::*pPort;
};
// The order is fixed by __CLOUD_DeviceTunnelConnected, whose switch picks the log text by index; a
// change here needs the same change there.
constexpr T2U_RULE_S s_astRules[] = {
    {"HttpPort", &CFG_PORT_S::u16HttpPort},  {"RTSPPort", &CFG_PORT_S::u16RtspPort},
    {"MediaPort", &CFG_PORT_S::u16HttpPort}, {"SdkMapPort", &CFG_PORT_S::u16HttpPort},
    {"OnvifPort", &CFG_PORT_S::u16HttpPort},
};

} // namespace

// Reads each port through the table. With HTTP on 80 and RTSP on 554 the rules are 80, 554, 80,
// 80, 80.
std::vector<CLOUD_T2U_RULE_S> CLOUD_TunnelRules(const CFG_PORT_S &stPort)
{
    std::vector<CLOUD_T2U_RULE_S> vec;
    for (const auto &st : s_astRules)
        vec.push_back({st.pszName, stPort.*st.pPort});
    return vec;
}

int32_t __CLOUD_DeviceTunnelConnected(uint32_t u32SessionId)
{
    BP_ADDR_S stAddr{};
    // Used as the rule address and stored as szLocalIP if the address lookup fails; the session is
    // then still set up and the failure just logged.
    char szIp[64] = "0.0.0.0";
    uint32_t u32Ret = CORE_GetPrimaryNicIp(&stAddr);
    if (u32Ret != BP_OK)
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "get local ip error. err is %u", u32Ret);
    else
        (void)BP_inet_ntop(&stAddr, szIp, sizeof(szIp));
    {
        std::lock_guard<std::mutex> lk(g_mtxCloud);
        snprintf(g_stCloud.szLocalIP, sizeof(g_stCloud.szLocalIP), "%s", szIp);
    }
    CFG_PORT_S stPort{};
    if ((u32Ret = Cfg_GetLen(kCfgPort, &stPort, sizeof(stPort))) != BP_OK) {
        CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Fail to get port map cmd cfg, err is %u", u32Ret);
        return -1;
    }
    const std::vector<CLOUD_T2U_RULE_S> vecRules = CLOUD_TunnelRules(stPort);
    // A rule that fails is logged and the remaining ones are still tried, so the return value 0
    // does not tell that all of them were added. Only an unreadable port record gives -1.
    for (size_t i = 0; i < vecRules.size(); i++) {
        const uint16_t u16Port = vecRules[i].u16Port;
        const int32_t s32Ret = CLOUD_DevLibAddRule(u32SessionId, vecRules[i].pszName, szIp, u16Port);
        if (s32Ret == 0)
            continue;
        switch (i) {
        case 0:
            CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                      "Fail to add t2u rule, set HttpPort error %d, szLocalIP %s, u16HttpPort %u.", s32Ret, szIp,
                      u16Port);
            break;
        case 1:
            CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                      "Fail to add t2u rule, set RTSPPort error %d, szLocalIP %s, u16RTSPPort %u.", s32Ret, szIp,
                      u16Port);
            break;
        case 2:
            CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                      "Fail to add t2u rule, set MediaPort error %d, szLocalIP %s, u16MediaPort %u.", s32Ret, szIp,
                      u16Port);
            break;
        case 3:
            CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                      "Fail to add t2u rule, set SdkMapPort error %d, szLocalIP %s, u16SdkMapPort %u.", s32Ret, szIp,
                      u16Port);
            break;
        default:
            CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to add t2u rule,set OnvifPort error:%d", s32Ret);
            break;
        }
    }
    CLOUD_LOG(BP_LOG_NOTICE, 0, "call Libcloud_AddT2URule ok");
    return 0;
}
