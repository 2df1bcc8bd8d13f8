/*
 * The log query (1601) answering 2000 records from a full operation-log
 * ring, next to a bare query of the same 2000 records from the platform's
 * special log: what conf adds (codec, zone conversion per record, copy).
 * And a manual open and close of local alarm output 1 (two 1004 requests,
 * the board's relay checked after each), next to the bare synchronous
 * request/response round trip between two modules, twice, in the same
 * run. conf runs in-process on a temporary root; the requests come from a
 * module inside the process (login id 0xFFFFFFFF), answered synchronously.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_path.h"
#include "platform/drv/drv_alarm.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_res.h"
#include "src/plan/plan.h"
#include "src/snap/snap.h"
#include "src/stor/stor_cfg.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_sysval.h"
#include "src/frame/adpt.h"
#include "src/frame/user_func.h"
#include "src/mt/mt.h"
#include "src/net/net_cfg.h"
#include "src/rm/rm_cfg.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "bench/bench_root.h"

namespace {

// Size of the log ring in records, ten times what one query returns.
constexpr uint32_t kRing = 20000;

/* The reference peer: answers every request at once, without IEs. */
uint32_t EchoProc(BP_MSG_HEAD_S *pstMsg, void *pArg)
{
    // Stays null until the answer is created, and the request's sender gets an error code if that
    // fails.
    BP_MSG_HEAD_S *pstRsp = nullptr;
    if (BP_CreateRespMsg(pstMsg, &pstRsp) != 0)
        return BP_E_NOMEM;
    pstRsp->u8Type = BP_MSG_TYPE_RSP_OK;
    // pArg points at Env::hEcho, so the handle is read when a request arrives. The Env must
    // therefore stay at its address as long as the echo module runs.
    BP_SendRespMsg(*static_cast<uint32_t *>(pArg), pstRsp);
    // Sending leaves the answer with this function, which has to free it.
    BP_FreeMsgData(pstRsp);
    return 0;
}

// The whole set-up shared by the benchmarks, done in the constructor. A failing step returns early
// and leaves its name in pszFailed, and each benchmark checks Ok() before using the handles.
struct Env {
    std::string strRoot;
    uint32_t hClient = 0;
    uint32_t u32ConfId = 0;
    uint32_t hEcho = 0;
    const char *pszFailed = nullptr; /* the set-up step that failed */

    // Keeps only the first failure, since later ones would mostly follow from it. It returns bOk
    // unchanged so that steps can be chained with || and stop at the first that fails.
    bool Step(bool bOk, const char *pszWhat)
    {
        if (!bOk && pszFailed == nullptr) {
            pszFailed = pszWhat;
            fprintf(stderr, "bench_conf: set-up failed at %s\n", pszWhat);
        }
        return bOk;
    }

    Env()
    {
        // Comes first because the configuration and the log set up below work on this root.
        strRoot = bench::TempRoot();
        if (!Step(!strRoot.empty(), "mkdtemp"))
            return;
        uint32_t u32Num = 0;
        // All descriptors are registered before Cfg_Init runs.
        Cfg_RegDesc(CORE_LinkageCfgDesc());
        /* Every table conf reads at start (the custom-made info, ports,
         * network and maintenance settings): a missing one fails its start. */
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, CONF_CfgDescs, PLAN_CfgDescs, SNAP_CfgDescs,
                              STOR_CfgDescs, RM_CfgDescs, MT_CfgDescs, NET_CfgDescs, ADPT_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            Cfg_RegDescs(pastDesc, u32Num);
        }
        // The || skips the log set-up when the configuration fails.
        if (!Step(Cfg_Init(CFG_INIT_NORMAL) == 0, "Cfg_Init") ||
            !Step(BP_LOG_SpecLogInit(kRing) == 0, "BP_LOG_SpecLogInit"))
            return;
        // Writes 20,100 records, 100 more than the ring's size, so that the queries meet a full
        // ring. The times rise by one second per record from 1600000000.
        for (uint32_t i = 0; i < kRing + 100; i++) {
            CORE_OPT_LOG_S st{};
            st.u32Time = 1600000000 + i;
            // Both log benchmarks ask for major type 3, so every record written here is a match.
            st.u16Major = 3;
            st.u16Minor = 501;
            snprintf(st.szUserName, sizeof(st.szUserName), "admin");
            BP_LOG_SpecLogWrite(&st, sizeof(st));
        }
        // Conf is created only once configuration and log are ready; it is then registered and
        // started in that order, each step depending on the one before.
        CORE_MOD_S *pstConf = Module_Conf_Create("conf");
        if (!Step(pstConf != nullptr, "Module_Conf_Create") || !Step(Module_Reg(pstConf) == 0, "Module_Reg conf") ||
            !Step(Module_Start(pstConf) == 0, "Module_Start conf"))
            return;
        // The destination of the 1601 and 1004 requests.
        u32ConfId = pstConf->u32ModId;
        // Serves both helper modules; only the name is changed for the second.
        CORE_MOD_INFO_S stInfo{};
        snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", "bench");
        stInfo.u32Attr = 1;
        stInfo.u32Mask = 15;
        // Init fills hClient, and the start needs it, so the && order matters.
        if (!Step(BP_ModInit(&stInfo, &hClient) == 0 && BP_ModStart(hClient) == 0, "client module"))
            return;
        snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", "echo");
        (void)Step(BP_ModInit(&stInfo, &hEcho) == 0 && BP_RegMsgProc(hEcho, EchoProc, &hEcho) == 0 &&
                       BP_ModStart(hEcho) == 0,
                   "echo module");
    }
    bool Ok() const { return pszFailed == nullptr; }
};

// The environment is built on the first call, ahead of the timed loop of whichever benchmark runs
// first. It is never deleted, so the modules and the pointer to hEcho stay valid until the process
// ends.
Env &TheEnv()
{
    static Env *s_p = new Env;
    return *s_p;
}

void BM_BareSpecLogQuery2000(benchmark::State &state)
{
    if (!TheEnv().Ok()) {
        state.SkipWithError(TheEnv().pszFailed);
        return;
    }
    // Room for all 2000 records, allocated once so that the loop times the query alone.
    std::vector<uint8_t> vecBuf(2000 * BP_LOG_SPEC_REC_LEN);
    for (auto _ : state) {
        // Built anew on each pass because the call writes its results, such as u32RetNum, into it.
        // The time range spans the full 32 bits, so only type and count limit the answer.
        BP_LOG_SPEC_QUERY_S st{3, 0, 0, 0xFFFFFFFFu, 1, 2000, vecBuf.data(), 0, 0, 0};
        if (BP_LOG_SpecLogQuery(&st) != 0 || st.u32RetNum != 2000)
            state.SkipWithError("query failed");
        // Keeps the compiler from treating the records as unused.
        benchmark::DoNotOptimize(vecBuf.data());
    }
}
BENCHMARK(BM_BareSpecLogQuery2000)->Unit(benchmark::kMicrosecond);

void BM_ConfLogQuery1601With2000(benchmark::State &state)
{
    Env &env = TheEnv();
    if (!env.Ok()) {
        state.SkipWithError(env.pszFailed);
        return;
    }
    uint32_t u32Seq = 1;
    for (auto _ : state) {
        // The pointer releases the message object at the end of each pass, but the encoded request
        // in pstReqMsg is freed by hand below.
        VMP_OBJ_PTR<VMP_LOG_QUERY_MSG_S> pstObj(VMP_CreateLogQueryMsg(BP_ModIdOfHandle(env.hClient), nullptr, nullptr));
        if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != 0) {
            state.SkipWithError("encode failed");
            break;
        }
        // The bodies are filled after VMP_Encode_Req, through pointers from Body(); the head is
        // set last, before sending.
        pstObj->stUserLog.Body()->u32LoginID = 0xFFFFFFFFu;
        pstObj->stType.Body()->u16MajorType = 3;
        *pstObj->stRange.Body() = VMP_TIME_RANGE_S{0, 0xFFFFFFF0u};
        // Each request gets a new sequence number.
        VMP_SetReqMsgHead(VMP_MSG_LOG_QUERY, u32Seq++, BP_ModIdOfHandle(env.hClient), env.u32ConfId, env.hClient,
                          pstObj.get());
        BP_MSG_HEAD_S *pstRsp = nullptr;
        uint32_t u32Ret = BP_SendSyncMsg(env.hClient, env.u32ConfId, pstObj->pstReqMsg, 10, &pstRsp);
        // The length check proves that exactly 2000 entries came back, each taking 4 bytes on top
        // of the entry itself. A shorter answer would make conf look faster than it is.
        if (u32Ret != 0 || pstRsp == nullptr || pstRsp->u16Status != 0 ||
            BP_MsgContentLen(pstRsp) != 2000 * (4 + sizeof(VMP_LOG_ENTRY_S)))
            state.SkipWithError("1601 failed");
        // A failed send can leave no answer, hence the null check.
        if (pstRsp != nullptr)
            BP_FreeMsgData(pstRsp);
        BP_FreeMsgData(pstObj->pstReqMsg);
    }
}
BENCHMARK(BM_ConfLogQuery1601With2000)->Unit(benchmark::kMicrosecond);

void BM_BareSyncRoundTripTwice(benchmark::State &state)
{
    Env &env = TheEnv();
    if (!env.Ok()) {
        state.SkipWithError(env.pszFailed);
        return;
    }
    // One request serves all round trips and only its sequence number changes, so allocating
    // requests is not part of the baseline.
    BP_MSG_HEAD_S *pstReq = nullptr;
    BP_AllocMsgData(0, &pstReq);
    pstReq->u16Command = VMP_MSG_MANUALLY_ACTION_OUTPUT;
    const uint32_t u32Dst = BP_ModIdOfHandle(env.hEcho);
    uint32_t u32Seq = 0;
    for (auto _ : state) {
        // Two trips per pass, to match the open and the close of the 1004 benchmark.
        for (int i = 0; i < 2; i++) {
            pstReq->u32SeqNum = ++u32Seq;
            BP_MSG_HEAD_S *pstRsp = nullptr;
            if (BP_SendSyncMsg(env.hClient, u32Dst, pstReq, 5, &pstRsp) != 0) {
                state.SkipWithError("sync send failed");
                break;
            }
            // Each answer belongs to the caller and is freed before the next trip.
            BP_FreeMsgData(pstRsp);
        }
    }
    BP_FreeMsgData(pstReq);
}
// Wall time, because CPU time of the calling thread leaves out whatever it spends blocked waiting
// for the answer.
BENCHMARK(BM_BareSyncRoundTripTwice)->UseRealTime()->Unit(benchmark::kMicrosecond);

/* One 1004 for local output 1 through conf; false when it failed or the
 * relay did not follow. */
bool Action1004(Env &env, uint32_t u32Seq, uint8_t u8Open)
{
    VMP_OBJ_PTR<VMP_MANUALLY_ACTION_OUTPUT_MSG_S> pstObj(
        VMP_CreateManuallyActionOutputMsg(BP_ModIdOfHandle(env.hClient), nullptr, nullptr));
    if (pstObj == nullptr)
        return false;
    // The counts are set before encoding, and the entries are reached through At(0) only
    // afterwards.
    pstObj->stUserLog.SetCount(1);
    pstObj->stOutputs.SetCount(1);
    if (VMP_Encode_Req(pstObj.get()) != 0)
        return false;
    *pstObj->stUserLog.At(0) = VMP_USER_LOG_INFO_S{};
    // Set after the whole entry has been cleared; the other order would wipe the login id.
    pstObj->stUserLog.At(0)->u32LoginID = 0xFFFFFFFFu;
    *pstObj->stAction.Body() = VMP_ALARM_OUT_ACTION_S{u8Open, 1, {}};
    *pstObj->stOutputs.At(0) = VMP_RES_CODE_S{16, 0, 0, 0, 8, 0, 0, 1};
    VMP_SetReqMsgHead(VMP_MSG_MANUALLY_ACTION_OUTPUT, u32Seq, BP_ModIdOfHandle(env.hClient), env.u32ConfId,
                      env.hClient, pstObj.get());
    BP_MSG_HEAD_S *pstRsp = nullptr;
    const uint32_t u32Ret = BP_SendSyncMsg(env.hClient, env.u32ConfId, pstObj->pstReqMsg, 10, &pstRsp);
    // Relay index 0 is output 1. The relay must read back the value just requested, 1 after an
    // open and 0 after a close. The status is read here, before the answer is freed.
    const bool bOk = u32Ret == 0 && pstRsp != nullptr && pstRsp->u16Status == 0 && DRV_AlarmRelayGet(0) == u8Open;
    if (pstRsp != nullptr)
        BP_FreeMsgData(pstRsp);
    BP_FreeMsgData(pstObj->pstReqMsg);
    return bOk;
}

// Each pass opens and closes, so the relay is back at 0 for the next one and every request changes
// its state. The first pass uses sequence numbers 1 and 2, the next 3 and 4.
void BM_Conf1004OpenClose(benchmark::State &state)
{
    Env &env = TheEnv();
    if (!env.Ok()) {
        state.SkipWithError(env.pszFailed);
        return;
    }
    uint32_t u32Seq = 1;
    for (auto _ : state) {
        if (!Action1004(env, u32Seq++, 1) || !Action1004(env, u32Seq++, 0)) {
            state.SkipWithError("1004 failed");
            break;
        }
    }
}
// Wall time again, so the result can be set against the bare round trips.
BENCHMARK(BM_Conf1004OpenClose)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
