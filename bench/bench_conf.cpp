/*
 * The log query (1601) answering 2000 records from a full operation-log
 * ring, next to a bare query of the same 2000 records from the platform's
 * special log: what conf adds (codec, zone conversion per record, copy).
 * conf runs in-process on a temporary root; the request comes from a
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
#include "src/conf/conf_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

constexpr uint32_t kRing = 20000;

struct Env {
    std::string strRoot;
    uint32_t hClient = 0;
    uint32_t u32ConfId = 0;
    bool bOk = false;

    Env()
    {
        char acDir[] = "/tmp/nvrbench.XXXXXX";
        if (mkdtemp(acDir) == nullptr)
            return;
        strRoot = acDir;
        SYS_SetRoot(strRoot.c_str());
        uint32_t u32Num = 0;
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, CONF_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            Cfg_RegDescs(pastDesc, u32Num);
        }
        if (Cfg_Init(CFG_INIT_NORMAL) != 0 || BP_LOG_SpecLogInit(kRing) != 0)
            return;
        for (uint32_t i = 0; i < kRing + 100; i++) {
            CORE_OPT_LOG_S st{};
            st.u32Time = 1600000000 + i;
            st.u16Major = 3;
            st.u16Minor = 501;
            snprintf(st.szUserName, sizeof(st.szUserName), "admin");
            BP_LOG_SpecLogWrite(&st, sizeof(st));
        }
        CORE_MOD_S *pstConf = Module_Conf_Create("conf");
        if (pstConf == nullptr || Module_Reg(pstConf) != 0 || Module_Start(pstConf) != 0)
            return;
        u32ConfId = pstConf->u32ModId;
        CORE_MOD_INFO_S stInfo{};
        snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", "bench");
        stInfo.u32Attr = 1;
        stInfo.u32Mask = 15;
        bOk = BP_ModInit(&stInfo, &hClient) == 0 && BP_ModStart(hClient) == 0;
    }
};

Env &TheEnv()
{
    static Env *s_p = new Env;
    return *s_p;
}

void BM_BareSpecLogQuery2000(benchmark::State &state)
{
    if (!TheEnv().bOk) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<uint8_t> vecBuf(2000 * BP_LOG_SPEC_REC_LEN);
    for (auto _ : state) {
        BP_LOG_SPEC_QUERY_S st{3, 0, 0, 0xFFFFFFFFu, 1, 2000, vecBuf.data(), 0, 0, 0};
        if (BP_LOG_SpecLogQuery(&st) != 0 || st.u32RetNum != 2000)
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(vecBuf.data());
    }
}
BENCHMARK(BM_BareSpecLogQuery2000)->Unit(benchmark::kMicrosecond);

void BM_ConfLogQuery1601With2000(benchmark::State &state)
{
    Env &env = TheEnv();
    if (!env.bOk) {
        state.SkipWithError("set-up failed");
        return;
    }
    uint32_t u32Seq = 1;
    for (auto _ : state) {
        VMP_OBJ_PTR<VMP_LOG_QUERY_MSG_S> pstObj(VMP_CreateLogQueryMsg(BP_ModIdOfHandle(env.hClient), nullptr, nullptr));
        if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != 0) {
            state.SkipWithError("encode failed");
            break;
        }
        pstObj->stUserLog.Body()->u32LoginID = 0xFFFFFFFFu;
        pstObj->stType.Body()->u16MajorType = 3;
        *pstObj->stRange.Body() = VMP_TIME_RANGE_S{0, 0xFFFFFFF0u};
        VMP_SetReqMsgHead(VMP_MSG_LOG_QUERY, u32Seq++, BP_ModIdOfHandle(env.hClient), env.u32ConfId, env.hClient,
                          pstObj.get());
        BP_MSG_HEAD_S *pstRsp = nullptr;
        uint32_t u32Ret = BP_SendSyncMsg(env.hClient, env.u32ConfId, pstObj->pstReqMsg, 10, &pstRsp);
        if (u32Ret != 0 || pstRsp == nullptr || pstRsp->u16Status != 0 ||
            BP_MsgContentLen(pstRsp) != 2000 * (4 + sizeof(VMP_LOG_ENTRY_S)))
            state.SkipWithError("1601 failed");
        if (pstRsp != nullptr)
            BP_FreeMsgData(pstRsp);
        BP_FreeMsgData(pstObj->pstReqMsg);
    }
}
BENCHMARK(BM_ConfLogQuery1601With2000)->Unit(benchmark::kMicrosecond);

} // namespace
