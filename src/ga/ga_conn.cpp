/*
 * The guard agent's states, threads and timers, the heartbeat cycle with
 * its reconnection, and the TCP transport (one short connection per
 * document).
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/ga/ga_internal.h"
#include "src/stor/stor_disk.h"

namespace {

// Made on the heap because GA_ThreadStart returns without waiting for the new thread to read it.
// ThreadMain owns it from then on and deletes it.
struct ThreadArg {
    void (*pfn)(void *);
    void *pArg;
};

// Wraps the function handed to GA_ThreadStart and settles the thread count after it. The argument
// is deleted before the count goes down, so a count of 0 in GA_StopAll means that every thread's
// function has returned and its argument is gone. The notification reaches GA_Sleep too, since
// both wait on cvThr; that is why GA_Sleep waits in a loop.
void *ThreadMain(void *pv)
{
    auto *p = static_cast<ThreadArg *>(pv);
    p->pfn(p->pArg);
    delete p;
    GA_STATE_S &s = GaState();
    std::lock_guard<std::mutex> lk(s.mtxThr);
    s.u32Threads--;
    s.cvThr.notify_all();
    return nullptr;
}

// Takes mtxThr itself, so it must not be called with that mutex held. GA_SemWait calls it while
// holding mtxSem, which fixes the lock order as mtxSem first, then mtxThr.
bool Stopping()
{
    GA_STATE_S &s = GaState();
    std::lock_guard<std::mutex> lk(s.mtxThr);
    return s.bStop;
}

// The id is written only on success. A failed registration leaves the caller's slot as it was, and
// a slot of 0 goes on meaning that no timer is set.
uint32_t RegTimer(uint32_t u32Type, uint32_t u32Ms, BP_TMR_PROC_PF pfn, uint32_t *pu32Id)
{
    BP_TMR_S st{u32Type, u32Ms, pfn, nullptr, 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(GaHmod(), &st);
    if (u32Ret == BP_OK)
        *pu32Id = st.u32TimerId;
    return u32Ret;
}

/* ---- Heartbeat ---- */

void HeartSend(void *)
{
    // One heartbeat cycle, run on its own thread: send with retries, then either go offline and
    // arm the poll timer, or process the answer and go online. The poll timer tests the connection
    // and starts a new cycle once the centre accepts one, so a lost centre is found again without
    // waiting for the next heartbeat period.
    uint32_t u32Total = 0, u32Free = 0;
    uint32_t u32Ret = STOR_GetDiskCapInfo(0, 0, &u32Total, &u32Free);
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to get disk capability info.", u32Ret);
        // A disk that can't be read doesn't hold the heartbeat back: it goes out with both sizes
        // at 0.
        u32Total = u32Free = 0;
    }
    GA_LOG(BP_LOG_DETAIL, 0, "Disk capability info, total:%u GB, free:%u GB.", u32Total, u32Free);
    GA_BASIC_CFG_S stBasic{};
    if ((u32Ret = GA_ReadBasic(&stBasic)) != BP_OK)
        return;
    GA_SERVER_S stServer{};
    GA_MakeServer(stBasic, &stServer);
    GA_HEART_INFO_S stInfo{0, u32Total, u32Free, "core"};
    std::string strAnswer;
    uint32_t u32Count = 0;
    // The loop leaves with u32Count below GA_ATTEMPTS only through the break on success, so
    // equality afterwards means that every attempt failed. An answer that GA_HeartAnswerDoc
    // refuses counts as a failed attempt as well, and the message is sent again.
    for (; u32Count < GA_ATTEMPTS; u32Count++) {
        if ((u32Ret = GA_SendHeartMessage(stServer, stInfo, &strAnswer)) == BP_OK)
            break;
        GA_LOG(BP_LOG_DETAIL, u32Ret, "[err:%u]Failed to send heart to ga, count[%u].", u32Ret, u32Count + 1);
        // A stop during the pause ends the cycle at once, without changing the online state or
        // arming a reconnection.
        if (!GA_Sleep(1000))
            return;
    }
    GA_STATE_S &s = GaState();
    if (u32Count == GA_ATTEMPTS) {
        // Kept apart because u32Ret is reused for the timer registration below, while the closing
        // log line must carry the code of the failed send.
        const uint32_t u32SendRet = u32Ret;
        GA_SetOnline(0);
        GA_StopTimer(s.u32LogTimer);
        /* One poll timer at a time, however many heartbeats failed. */
        static std::mutex s_mtxPoll;
        // Heartbeat threads can overlap, as GA_StartHeartThread does not look for one already
        // running. The lock makes the test of the slot and its filling one step, so two failing
        // cycles can't both register a timer.
        std::lock_guard<std::mutex> lk(s_mtxPoll);
        /* A heartbeat still under way when the agent was disabled leaves
         * no reconnection behind. */
        if (s.u32PollTimer.load() == 0 && !Stopping() && s.u32Enabled.load() == 1) {
            uint32_t u32Id = 0;
            u32Ret = RegTimer(BP_TMR_PERIODIC, GA_POLL_PERIOD_MS, [](uint32_t, void *) {
                // The connection test may wait up to 3 s, so it runs on a thread and not in the
                // timer's callback. On any failure the thread just ends and the timer, still
                // registered, brings the next try.
                GA_ThreadStart(
                    [](void *) {
                        GA_BASIC_CFG_S stB{};
                        uint32_t u32R = GA_GetBasicRec(&stB);
                        if (u32R != BP_OK) {
                            GA_LOG(BP_LOG_ERROR, u32R, "[err:%u]Falied to get ga basic from cfg, cmd:%u.", u32R,
                                   CFG_GA_BASIC_CMD);
                            return;
                        }
                        GA_SERVER_S stS{};
                        GA_MakeServer(stB, &stS);
                        if ((u32R = GA_SendTCPConnectTest(stS)) != BP_OK) {
                            GA_LOG(BP_LOG_DETAIL, u32R, "[err:%u]Connect test failed.", u32R);
                            return;
                        }
                        // The slot is emptied before the heartbeat starts. Should that heartbeat
                        // fail too, HeartSend arms a new poll only when it finds the slot at 0; in
                        // the other order its reconnection could be skipped and then the old timer
                        // removed.
                        GA_StopTimer(GaState().u32PollTimer);
                        GA_StartHeartThread();
                    },
                    nullptr);
            }, &u32Id);
            if (u32Ret != BP_OK)
                GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to reg cycle timer for poll timer.", u32Ret);
            else
                s.u32PollTimer = u32Id;
        }
        /* Told only once offline with the reconnection armed: whoever acts
         * on the line finds the poll already counting. */
        GA_LOG(BP_LOG_ERROR, u32SendRet, "[err:%u]Failed to send heart msg to guard agent.", u32SendRet);
        return;
    }
    // An answer that fails to parse or to be processed leaves the online state as it was, neither
    // set nor cleared. The enable flag is read again because the agent may have been disabled
    // while the exchange was under way, and it must not come online after that.
    if (GA_ProcHeartRespMsg(strAnswer.c_str()) != BP_OK || s.u32Enabled.load() != 1)
        return;
    GA_SetOnline(1);
    // The failure branch above stops the log timer, so the first good heartbeat after a loss
    // starts it again. A u8LogExpire of 0 means no log timer is wanted, and a slot in use is left
    // alone.
    if (stBasic.u8LogExpire != 0 && s.u32LogTimer.load() == 0 && !Stopping())
        (void)GA_StartLogTimer(stBasic.u8LogExpire);
}

/* ---- Transport ---- */

uint32_t OpenTCPConnect(const char *pszAddr, uint16_t u16Port, int *ps32Fd)
{
    // Connects without blocking and waits in poll, so an unreachable address costs about 3 s and
    // not the system's own connect timeout. The address must be IPv4 text, since inet_aton takes
    // nothing else. On success the caller owns the descriptor and closes it with CloseTCPConnect;
    // on failure it is closed here and *ps32Fd is not written.
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(u16Port);
    if (inet_aton(pszAddr, &stAddr.sin_addr) == 0) {
        GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to transform Addr(%s) to net addr.", pszAddr);
        return BP_E_GENERAL;
    }
    const int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s32Fd < 0) {
        GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create socket, err info:%s.", strerror(errno));
        return BP_E_GENERAL;
    }
    const int s32Flags = fcntl(s32Fd, F_GETFL);
    // The socket stays non-blocking after the connect. That is why the send and receive loops poll
    // before each call and treat EAGAIN as a reason to go round again.
    if (s32Flags < 0 || fcntl(s32Fd, F_SETFL, s32Flags | O_NONBLOCK) != 0) {
        GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Set socket unblock error, err info:%s.", strerror(errno));
        close(s32Fd);
        return BP_E_GENERAL;
    }
    int s32Err = 0;
    long lOptRet = 0;     /* getsockopt's result when it failed */
    long lConnectRet = 0; /* connect's result when it failed outright */
    // A non-blocking connect normally returns EINPROGRESS, which is the waiting case and no error.
    // Any other code, such as ENETUNREACH, is final at once.
    if (connect(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0 && errno != EISCONN) {
        if (errno != EINPROGRESS) {
            s32Err = errno;
            lConnectRet = -1;
        } else {
            /* A distant centre needs more than a few tens of milliseconds:
             * wait for writability up to 3 s. */
            pollfd stPfd{s32Fd, POLLOUT, 0};
            const int s32N = poll(&stPfd, 1, 3000);
            // Being writable doesn't prove the connection: a refused one wakes poll as well.
            // SO_ERROR gives the real outcome, 0 when connected or a code such as ECONNREFUSED,
            // and it lands in s32Err like the errors of the other branches.
            socklen_t ulLen = sizeof(s32Err);
            if (s32N <= 0)
                s32Err = s32N == 0 ? ETIMEDOUT : errno;
            else if ((lOptRet = getsockopt(s32Fd, SOL_SOCKET, SO_ERROR, &s32Err, &ulLen)) != 0)
                s32Err = errno;
        }
    }
    // From here s32Err alone decides. lConnectRet and lOptRet only choose which log text tells
    // where the failure arose.
    if (s32Err != 0) {
        if (lConnectRet != 0)
            GA_LOG(BP_LOG_DETAIL, BP_E_GENERAL,
                   "Failed to connect tcp server. system error info is %s, and the return value is %ld.",
                   strerror(s32Err), lConnectRet);
        else if (lOptRet != 0)
            GA_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to connect tcp server. system error info is %s, ret %ld.",
                   strerror(s32Err), lOptRet);
        else
            GA_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to connect tcp server. system error info is %s.",
                   strerror(s32Err));
        GA_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to connect to addr:%s, port:%hu, errno:%u.", pszAddr, u16Port,
               100u);
        close(s32Fd);
        return BP_E_GENERAL;
    }
    *ps32Fd = s32Fd;
    return BP_OK;
}

// A failed close is only logged; the callers keep the result they already have.
void CloseTCPConnect(int s32Fd)
{
    if (close(s32Fd) != 0)
        GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to close, err info: %s.", strerror(errno));
}

/* The heartbeat answer: read until the length its header gives has come,
 * the centre closed, or the wait ended. A short first read is no failure.
 * The wait is real time (socket I/O), bounded by u32AnswerWaitMs. */
void ReadAnswer(int s32Fd, std::string *pstrAnswer)
{
    // Whatever has arrived is handed over, even when it is cut short or empty. No result is
    // returned because GA_HeartAnswerDoc judges the bytes by comparing their number with the
    // announced length.
    char acBuf[GA_HEART_RSP_MAX + 1];
    size_t ulHave = 0;
    // The end is fixed once, before the loop, so an answer that trickles in byte by byte can't
    // stretch the total wait.
    const auto tEnd =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(GaState().u32AnswerWaitMs.load());
    while (ulHave < sizeof(acBuf)) {
        const auto s64Left =
            std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now()).count();
        if (s64Left <= 0) {
            GA_LOG(BP_LOG_DETAIL, BP_E_TIMEOUT, "No heart answer within %u ms, got %u bytes.",
                   GaState().u32AnswerWaitMs.load(), static_cast<uint32_t>(ulHave));
            break;
        }
        pollfd stPfd{s32Fd, POLLIN, 0};
        // Waits in slices of at most 1 s and works out the remaining time anew in each round. With
        // 2500 ms left and nothing arriving, the slices are 1000, 1000 and about 500 ms.
        const int s32N = poll(&stPfd, 1, static_cast<int>(std::min<int64_t>(s64Left, 1000)));
        if (s32N < 0) {
            if (errno == EINTR)
                continue;
            GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Poll error, error info is %s", strerror(errno));
            break;
        }
        if (s32N == 0)
            continue;
        /* One byte more than the room lets an over-long answer show. */
        const ssize_t s64Got = recv(s32Fd, acBuf + ulHave, sizeof(acBuf) - ulHave, 0);
        if (s64Got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "receive data err,error info:%s ", strerror(errno));
            break;
        }
        // The centre closed its side; what came before is the answer.
        if (s64Got == 0)
            break;
        ulHave += static_cast<size_t>(s64Got);
        // The length can be read only once the whole header is in; until then the loop just
        // collects.
        if (ulHave >= GA_FRAME_HEAD_LEN) {
            uint32_t u32Want = 0;
            const auto *pu8 = reinterpret_cast<const uint8_t *>(acBuf) + 6;
            // Bytes 6 to 9 hold the length of the whole frame, header included, lowest byte first.
            // For example 2C 01 00 00 gives 0x012C, so 300 bytes are expected.
            u32Want = pu8[0] | (pu8[1] << 8) | (pu8[2] << 16) | (static_cast<uint32_t>(pu8[3]) << 24);
            /* Past the length: one more read shows whether more follows. */
            if (ulHave > u32Want)
                break;
            if (ulHave == u32Want) {
                stPfd.revents = 0;
                // The frame looks complete, but surplus bytes may still be on their way. They get
                // 50 ms to show up, and if they do they are added, so that the size no longer
                // matches the header and GA_HeartAnswerDoc refuses the answer.
                if (poll(&stPfd, 1, 50) > 0) {
                    const ssize_t s64More = recv(s32Fd, acBuf + ulHave, sizeof(acBuf) - ulHave, 0);
                    if (s64More > 0)
                        ulHave += static_cast<size_t>(s64More);
                }
                break;
            }
        }
    }
    pstrAnswer->assign(acBuf, ulHave);
}

} // namespace

/* ---- Threads and time ---- */

uint32_t GA_ThreadStart(void (*pfn)(void *), void *pArg)
{
    // The count goes up before the thread exists. Otherwise a quick thread could lower it first,
    // or GA_StopAll could see 0 while a thread was just starting. The stop flag is tested under
    // the same lock, so no thread is counted in once GA_StopAll has set it.
    GA_STATE_S &s = GaState();
    {
        std::lock_guard<std::mutex> lk(s.mtxThr);
        if (s.bStop)
            return BP_E_GENERAL;
        s.u32Threads++;
    }
    const uint32_t u32Ret = BP_thr_create(ThreadMain, new ThreadArg{pfn, pArg});
    if (u32Ret != BP_OK) {
        std::lock_guard<std::mutex> lk(s.mtxThr);
        // No thread came into being, so nothing else will take this count back, and GA_StopAll
        // would wait for it forever.
        s.u32Threads--;
    }
    return u32Ret;
}

// Sleeps u32Ms on the system clock module's monotonic time, but ends early when GA_StopAll sets
// the flag. False means the agent is stopping and the caller should leave. The end is an absolute
// time, so a wakeup caused by some other thread's end doesn't lengthen the pause.
bool GA_Sleep(uint32_t u32Ms)
{
    GA_STATE_S &s = GaState();
    const uint64_t u64End = SYS_ClockMonoMs() + u32Ms;
    std::unique_lock<std::mutex> lk(s.mtxThr);
    while (!s.bStop && !SYS_ClockWaitUntil(s.cvThr, lk, u64End)) {
    }
    return !s.bStop;
}

// Posts add up: three posts before any wait let three calls of GA_SemWait through.
void GA_SemPost()
{
    GA_STATE_S &s = GaState();
    std::lock_guard<std::mutex> lk(s.mtxSem);
    s.u32Sem++;
    s.cvSem.notify_all();
}

// Takes one post, or returns false when the agent stops or u32CapRun no longer equals the number
// the caller was started with. That test is made only while the count is 0, so posts already there
// are still taken first.
bool GA_SemWait(uint32_t u32Gen)
{
    GA_STATE_S &s = GaState();
    std::unique_lock<std::mutex> lk(s.mtxSem);
    while (s.u32Sem == 0) {
        /* a disabled agent's capture thread leaves its wait too */
        if (Stopping() || s.u32CapRun.load() != u32Gen)
            return false;
        // Neither the stop flag nor a change of u32CapRun notifies cvSem, so the wait ends every
        // 50 ms to look at them again.
        s.cvSem.wait_for(lk, std::chrono::milliseconds(50));
    }
    s.u32Sem--;
    return true;
}

// Disables the agent first, so that timers stop producing work, and then sets the flag that wakes
// sleepers and bars new threads. After that the count can only fall, and the call returns when it
// is 0. It must not be called from a thread made by GA_ThreadStart, which would wait for its own
// end.
void GA_StopAll()
{
    GA_STATE_S &s = GaState();
    GA_ProcUnEnableGa();
    GA_StopTimer(s.u32PollTimer);
    std::unique_lock<std::mutex> lk(s.mtxThr);
    s.bStop = true;
    s.cvThr.notify_all();
    while (s.u32Threads != 0)
        s.cvThr.wait_for(lk, std::chrono::milliseconds(20), [&] { return s.u32Threads == 0; });
}

// Puts the state back for a new start and lifts the bar on new threads. The timer ids are only
// forgotten here, not unregistered, so GA_StopAll has to come first; a timer still registered
// could no longer be stopped.
void GA_ResetState()
{
    GA_STATE_S &s = GaState();
    {
        std::lock_guard<std::mutex> lk(s.mtxThr);
        s.bStop = false;
    }
    s.u32Enabled = 0;
    GA_SetOnline(0);
    s.u32HeartTimer = 0;
    s.u32PollTimer = 0;
    s.u32LogTimer = 0;
    s.u32RandomTimer = 0;
    s.u32CurTaskId = 0;
    s.u32AlarmRun = 0;
    s.u32CapRun = 0;
    s.u32PicStorFlag = 0;
    s.u32PicFileNo = 0;
    s.u32AnswerWaitMs = GA_ANSWER_WAIT_MS;
    GA_ClearAlarms();
    GA_ClearCaptures();
    std::lock_guard<std::mutex> lk(s.mtxSem);
    // Posts left from the last run would let the next GA_SemWait return at once.
    s.u32Sem = 0;
}

/* ---- States ---- */

bool GA_IsGaEnable()
{
    if (GaState().u32Enabled.load() == 1)
        return true;
    GA_LOG(BP_LOG_DETAIL, 0, "Guard agent is not enable.");
    return false;
}

bool GA_IsOnline()
{
    GA_STATE_S &s = GaState();
    std::lock_guard<std::mutex> lk(s.mtxOnline);
    if (s.u32IsOnline == 1)
        return true;
    GA_LOG(BP_LOG_DETAIL, 0, "Guard agent is not online.");
    return false;
}

void GA_SetOnline(uint32_t u32On)
{
    GA_STATE_S &s = GaState();
    std::lock_guard<std::mutex> lk(s.mtxOnline);
    s.u32IsOnline = u32On;
}

// The exchange takes the id and empties the slot in one step. Two threads stopping the same timer
// can't both unregister it: the second one gets 0, which means no timer, and does nothing.
void GA_StopTimer(std::atomic<uint32_t> &u32Slot)
{
    const uint32_t u32Id = u32Slot.exchange(0);
    if (u32Id != 0)
        (void)BP_TMR_Unregist(GaHmod(), u32Id);
}

// Unlike the slots given to GA_StopTimer, this id is a plain number, so mtxHeart holds the test,
// the unregistering and the reset together.
void GA_StopHeartTimer()
{
    GA_STATE_S &s = GaState();
    std::lock_guard<std::mutex> lk(s.mtxHeart);
    if (s.u32HeartTimer != 0)
        (void)BP_TMR_Unregist(GaHmod(), s.u32HeartTimer);
    s.u32HeartTimer = 0;
}

// Changes the period of the running heartbeat timer and creates none: without one it returns
// BP_E_NOTFOUND. Minutes become milliseconds, so 5 gives 300000.
uint32_t GA_ModifyHeartTimer(uint32_t u32Minutes)
{
    GA_STATE_S &s = GaState();
    std::lock_guard<std::mutex> lk(s.mtxHeart);
    if (s.u32HeartTimer == 0)
        return BP_E_NOTFOUND;
    BP_TMR_S st{BP_TMR_PERIODIC, u32Minutes * 60000u, [](uint32_t, void *) { GA_StartHeartThread(); }, nullptr,
                s.u32HeartTimer};
    return BP_TMR_ModifyTimerExpr(GaHmod(), &st);
}

// Runs the cycle on a new thread, since its retries and socket waits would hold up a timer
// callback. When the agent is stopping, GA_ThreadStart refuses and that is only logged.
void GA_StartHeartThread()
{
    const uint32_t u32Ret = GA_ThreadStart(HeartSend, nullptr);
    if (u32Ret != BP_OK)
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to create heart send thread.", u32Ret);
}

uint32_t GA_ChlNum() { return DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM(); }

uint32_t GA_GetBasicRec(GA_BASIC_CFG_S *pstBasic)
{
    /* Never stored: the guard agent is off and has no centre. */
    const uint32_t u32Ret = Cfg_Get(CFG_GA_BASIC_CMD, pstBasic);
    // A missing record is turned into an all-zero one with BP_OK, so callers can't tell it from a
    // stored record. Other errors pass through unlogged, which leaves the wording to the caller.
    if (u32Ret == CFG_E_NOREC)
        *pstBasic = GA_BASIC_CFG_S{};
    return u32Ret == CFG_E_NOREC ? BP_OK : u32Ret;
}

uint32_t GA_ReadBasic(GA_BASIC_CFG_S *pstBasic)
{
    const uint32_t u32Ret = GA_GetBasicRec(pstBasic);
    if (u32Ret != BP_OK)
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to get guard agent basic from cfg, cmd: %u.", u32Ret,
               CFG_GA_BASIC_CMD);
    return u32Ret;
}

uint32_t GA_ReadInfo(GA_BASIC_CFG_S *pstBasic, std::vector<GA_CHL_CFG_S> *pvecChl, bool bQuery)
{
    // The vector is sized before its address goes into pstChl, because the configuration call
    // writes the channel records straight into it. Resizing it in between would leave that pointer
    // dangling.
    pvecChl->assign(GA_ChlNum(), GA_CHL_CFG_S{});
    GA_INFO_CFG_S stInfo{};
    stInfo.pstChl = pvecChl->data();
    uint32_t u32Ret = Cfg_Get(CFG_GA_INFO_CMD, &stInfo);
    if (u32Ret == CFG_E_NOREC) {
        stInfo.stBasic = GA_BASIC_CFG_S{};
        pvecChl->assign(GA_ChlNum(), GA_CHL_CFG_S{});
        u32Ret = BP_OK;
    }
    if (u32Ret != BP_OK) {
        // bQuery only picks the wording of the log line; the result is the same. *pstBasic is not
        // written on this path.
        if (bQuery)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to get guard agent info from cfg, cmd: %u.", u32Ret,
                   CFG_GA_INFO_CMD);
        else
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to get guard agent info from cfg, cmd:%u.", u32Ret,
                   CFG_GA_INFO_CMD);
        return u32Ret;
    }
    *pstBasic = stInfo.stBasic;
    return BP_OK;
}

void GA_MakeServer(const GA_BASIC_CFG_S &stBasic, GA_SERVER_S *pstServer)
{
    *pstServer = GA_SERVER_S{};
    // One byte less than the field is copied, and the structure was cleared just before, so the ID
    // ends in a NUL even when it fills the whole length.
    memcpy(pstServer->szAgentID, stBasic.szDevAgentID, sizeof(pstServer->szAgentID) - 1);
    (void)BP_inet_ntop(&stBasic.stServerIP, pstServer->szAddr, sizeof(pstServer->szAddr));
    pstServer->u16Port = stBasic.u16ServerPort;
}

// Starts the agent from the stored configuration. An agent that is switched off is no error and
// gives BP_OK with nothing started. u32Enabled may already be 1 when GA_ProcEnableGa is called;
// that function also looks at u32AlarmRun, so a first start still goes through InitThreads.
uint32_t GA_Init()
{
    GA_BASIC_CFG_S stBasic{};
    std::vector<GA_CHL_CFG_S> vecChl;
    uint32_t u32Ret = GA_ReadInfo(&stBasic, &vecChl);
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to get guard agent cfg, cmd:%u.", u32Ret, CFG_GA_INFO_CMD);
        return u32Ret;
    }
    GA_STATE_S &s = GaState();
    s.u32Enabled = stBasic.u32EnableFlag == 1 ? 1 : 0;
    if (stBasic.u32EnableFlag != 1)
        return BP_OK;
    GA_OperLogThread(600);
    if ((u32Ret = GA_ProcEnableGa()) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to Init ga thread.", u32Ret);
        return u32Ret;
    }
    for (const GA_CHL_CFG_S &st : vecChl)
        if (st.u32EnableRandom == 1) {
            if ((u32Ret = GA_EnableRandomCapture(stBasic.u8RandomCapExpire)) != BP_OK) {
                GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to add random capture.", u32Ret);
                GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to proc capture task.", u32Ret);
                return u32Ret;
            }
            // One channel with the flag is enough, since the random capture is switched on once
            // for the agent and not per channel.
            break;
        }
    return BP_OK;
}

namespace {

/* The heartbeat timer and the alarm and picture threads; 0 or the code. */
uint32_t InitThreads(GA_STATE_S &s)
{
    // Each failing step undoes those before it, so an error leaves the agent disabled and without
    // a heartbeat timer. A heartbeat thread already started by then finds u32Enabled at 0 and
    // doesn't go online.
    GA_BASIC_CFG_S stBasic{};
    uint32_t u32Ret = GA_ReadBasic(&stBasic);
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to creat heart send thread.", u32Ret);
        return u32Ret;
    }
    {
        std::lock_guard<std::mutex> lk(s.mtxHeart);
        if (s.u32HeartTimer == 0) {
            // A stored period of 0 would make a timer with no interval, so it counts as 1 minute,
            // or 60000 ms. A timer already registered keeps its period.
            const uint32_t u32Minutes = stBasic.u8Expire == 0 ? 1u : stBasic.u8Expire;
            if ((u32Ret = RegTimer(BP_TMR_PERIODIC, u32Minutes * 60000u,
                                   [](uint32_t, void *) { GA_StartHeartThread(); }, &s.u32HeartTimer)) != BP_OK) {
                GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to reg cycle timer for heart send.", u32Ret);
                GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to creat heart send thread.", u32Ret);
                return u32Ret;
            }
        }
    }
    /* Enabled before the first heartbeat, which looks at it. */
    s.u32Enabled = 1;
    // The first heartbeat goes out now; the timer alone would bring it only after a full period.
    GA_StartHeartThread();
    if ((u32Ret = GA_StartAlarmThread()) != BP_OK) {
        s.u32Enabled = 0;
        GA_StopHeartTimer();
        GA_LOG(BP_LOG_SEVERE, u32Ret, "[err:%u]Failed to create alarm send thread.", u32Ret);
        return u32Ret;
    }
    if ((u32Ret = GA_StartCaptureThread()) != BP_OK) {
        s.u32Enabled = 0;
        GA_StopHeartTimer();
        // The alarm thread is already started at this point, so its run number is cleared just as
        // GA_ProcUnEnableGa does when disabling.
        s.u32AlarmRun = 0;
        GA_LOG(BP_LOG_SEVERE, u32Ret, "[err:%u]Failed to call create picture send thread.", u32Ret);
        return u32Ret;
    }
    return BP_OK;
}

} // namespace

uint32_t GA_ProcEnableGa()
{
    GA_STATE_S &s = GaState();
    // Both tests are needed, because GA_Init sets the flag before any thread exists. If the agent
    // really runs, enabling it again only sends an extra heartbeat.
    if (s.u32Enabled.load() == 1 && s.u32AlarmRun.load() != 0) {
        GA_StartHeartThread();
        return BP_OK;
    }
    const uint32_t u32Ret = InitThreads(s);
    if (u32Ret != BP_OK)
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to Init thread.", u32Ret);
    return u32Ret;
}

// The flag is cleared first, so that a heartbeat still under way neither goes online nor arms a
// reconnection. The threads are not waited for: clearing the run numbers tells them to leave, as
// GA_SemWait shows for the capture thread, and GA_StopAll does the waiting.
void GA_ProcUnEnableGa()
{
    GA_STATE_S &s = GaState();
    s.u32Enabled = 0;
    GA_SetOnline(0);
    GA_StopTimer(s.u32LogTimer);
    GA_StopTimer(s.u32RandomTimer);
    GA_StopHeartTimer();
    /* A disabled agent tries no reconnection either. */
    GA_StopTimer(s.u32PollTimer);
    const uint32_t u32Task = s.u32CurTaskId.load();
    if (u32Task != 0) {
        const uint32_t u32Ret = GA_ReleaseData(u32Task);
        if (u32Ret != BP_OK)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to release data.", u32Ret);
    }
    s.u32AlarmRun = 0;
    s.u32CapRun = 0;
}

/* ---- Heartbeat answer ---- */

uint32_t GA_ProcHeartRespMsg(const char *pszAnswer)
{
    // Acts on the centre's two wishes, a new heartbeat period and a picture request. The code
    // returned is that of the last step run, and HeartSend goes online only on BP_OK.
    GA_HEART_RESP_S stResp{};
    uint32_t u32Ret = GA_PUB_ProcHeartResp(pszAnswer, &stResp);
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to proc heart resp msg.", u32Ret);
        return u32Ret;
    }
    GA_BASIC_CFG_S stBasic{};
    if ((u32Ret = GA_ReadBasic(&stBasic)) != BP_OK)
        return u32Ret;
    if (stResp.u8Expires != 0 && stResp.u8Expires != stBasic.u8Expire) {
        stBasic.u8Expire = stResp.u8Expires;
        // The timer is changed first and the record stored only if that worked, so the
        // configuration never names a period the timer refused. With 5 stored and 10 in the
        // answer, the timer goes to 600000 ms and then 10 is saved. An answer of 0 asks for no
        // change.
        if ((u32Ret = GA_ModifyHeartTimer(stResp.u8Expires)) == BP_OK &&
            (u32Ret = Cfg_Set(CFG_GA_BASIC_CMD, &stBasic)) != BP_OK)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to set Expires[%u] to cfg, cmd:%u.", u32Ret,
                   stResp.u8Expires, CFG_GA_BASIC_CMD);
    }
    if (stResp.u8Count != 0) {
        u32Ret = GA_ProcRequestCapture(stResp);
        if (u32Ret != BP_OK)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to proc Request Capture.", u32Ret);
    }
    return u32Ret;
}

/* ---- Transport ---- */

uint32_t GA_SendTCPConnectTest(const GA_SERVER_S &stServer)
{
    // Success means only that something accepted the connection; no byte is sent, so the heartbeat
    // that follows has to prove the centre.
    int s32Fd = -1;
    if (OpenTCPConnect(stServer.szAddr, stServer.u16Port, &s32Fd) != BP_OK) {
        GA_LOG(BP_LOG_DETAIL, BP_E_FAILED, "Failed to connect to addr:%s, port:%hu, err:%u.", stServer.szAddr,
               stServer.u16Port, 100u);
        return BP_E_FAILED;
    }
    CloseTCPConnect(s32Fd);
    return BP_OK;
}

uint32_t GA_TCP_SendData(const GA_SERVER_S &stServer, const std::string &strFrame, bool bWantAnswer,
                         std::string *pstrAnswer)
{
    // Sends one frame over a connection of its own. BP_OK means the system took all the bytes, not
    // that the centre has handled them. An empty frame opens no connection and leaves *pstrAnswer
    // untouched.
    if (bWantAnswer && pstrAnswer == nullptr) {
        GA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return BP_E_PARAM;
    }
    if (strFrame.empty()) {
        GA_LOG(BP_LOG_ERROR, 0, "Send no data.");
        return BP_OK;
    }
    int s32Fd = -1;
    uint32_t u32Ret = OpenTCPConnect(stServer.szAddr, stServer.u16Port, &s32Fd);
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_DETAIL, u32Ret, "Failed to connect to addr:%s, port:%hu, err:%u.", stServer.szAddr,
               stServer.u16Port, u32Ret);
        return u32Ret;
    }
    size_t ulSent = 0;
    /* The whole frame within 3 s of real time (a socket is real I/O). */
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (ulSent < strFrame.size()) {
        // Checked once per round, before a wait of up to 1 s, so the real limit can be somewhat
        // later: a round begun at 2.9 s may last until 3.9 s. The time spent connecting is not
        // counted.
        if (std::chrono::steady_clock::now() > tEnd) {
            GA_LOG(BP_LOG_ERROR, BP_E_TIMEOUT, "Send msg timeout, BeginTime %lu, SendTime %lu", 0ul, 3ul);
            CloseTCPConnect(s32Fd);
            return BP_E_TIMEOUT;
        }
        pollfd stPfd{s32Fd, POLLOUT, 0};
        const int s32N = poll(&stPfd, 1, 1000);
        GA_LOG(BP_LOG_DETAIL, 0, "Poll revents.0X%x, iPollFlag:%d.", static_cast<unsigned>(stPfd.revents), s32N);
        if (s32N < 0) {
            GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Poll error. strerror=%s", strerror(errno));
            CloseTCPConnect(s32Fd);
            return BP_E_GENERAL;
        }
        if (s32N == 0)
            GA_LOG(BP_LOG_DETAIL, 0, "Poll Flag 0. strerror=%s", strerror(errno));
        if (s32N == 0 || (stPfd.revents & POLLOUT) == 0)
            continue;
        // MSG_NOSIGNAL makes a connection closed by the other side show up as an error here;
        // without it SIGPIPE would end the process. A large frame may be taken in parts, so ulSent
        // moves on by what was accepted and the next round sends the rest.
        const ssize_t s64N = send(s32Fd, strFrame.data() + ulSent, strFrame.size() - ulSent, MSG_NOSIGNAL);
        if (s64N < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Return len:%d, errno:%s, Send length:%u, Total:%d.", -1,
                   strerror(errno), static_cast<uint32_t>(ulSent), static_cast<int>(strFrame.size()));
            CloseTCPConnect(s32Fd);
            return BP_E_GENERAL;
        }
        ulSent += static_cast<size_t>(s64N);
    }
    // A missing or broken answer doesn't change the result, as the sending itself succeeded.
    // Callers look at the text to find out.
    if (bWantAnswer)
        ReadAnswer(s32Fd, pstrAnswer);
    CloseTCPConnect(s32Fd);
    return BP_OK;
}
