/*
 * Record search benchmark: a day of one channel in an index of 100,000
 * segments (16 channels of 30 s segments back to back), searched
 *  1. as client request 201 through the gateway and "vod" (a client on
 *     loopback, logged in as admin), the channel's flush included;
 *  2. as the store function (5384) the module ends in;
 *  3. as the bare SQLite query of the same rows on the same file;
 * p50 of 20 searches each, in one run. With NVR_BENCH_SMOKE set: 2,000
 * segments and 3 searches, a check that the road works.
 * gtest on the gateway's in-process fixture (a failed step fails the run).
 */
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_stor.h"
#include "platform/sys/sys_board.h"
#include "src/conf/conf_main.h"
#include "src/frame/adpt.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/stor/stor_cfg.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/net/admin_login.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kChannels = 16;
constexpr uint32_t kWaitMs = 5000;
constexpr int64_t kT0 = 1797000000;

double P50Ms(std::vector<double> vec)
{
    std::sort(vec.begin(), vec.end());
    return vec[vec.size() / 2] * 1e3;
}

double Sec(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

class BenchSearch : public AdapterEnv {
protected:
    void SetUp() override
    {
        uint32_t u32Num = 0;
        for (auto pfnDescs : {ADPT_CfgDescs, USER_CfgDescs, CORE_SysValCfgDescs, STOR_CfgDescs, CONF_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        AdapterEnv::SetUp();
        SYS_BoardSet("disks", "1");
        SYS_BoardSet("disk0.size_mb", "65536");
        DRV_SRReset();
        SYS_ClockSetRealTime(kT0);
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        m_pstVod = Module_Vod_Create("vod");
        ASSERT_NE(nullptr, m_pstVod);
        ASSERT_EQ(0u, Module_Reg(m_pstVod));
        ASSERT_EQ(0u, Module_Start(m_pstVod));
        StartGateway();
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        m_u32Login = TestAdminLogin(&m_stClient, kWaitMs);
        ASSERT_NE(0u, m_u32Login);
        VmpFrame stBind;
        ASSERT_TRUE(m_stClient.Bind(m_u32Login, &stBind, kWaitMs));
    }
    void TearDown() override
    {
        m_stClient.Close();
        StopGateway();
        if (m_pstVod != nullptr)
            (void)Module_DeInit(m_pstVod);
        DRV_SRReset();
        AdapterEnv::TearDown();
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        USER_ResetForTest();
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
        BP_MEM_FreeEx(&m_pstVod, __FILE__, __LINE__);
    }
    /* The answer; should the module wait on the clock, the clock moves. */
    VmpFrame Call(const VmpRequest &stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Send(stReq));
        for (int i = 0; i < 500; i++) {
            if (m_stClient.WaitResponse(stReq.Seq(), &stRsp, 10))
                return stRsp;
            if (SYS_ClockWaiterCount() != 0)
                SYS_ClockAdvance(50);
        }
        ADD_FAILURE() << "no answer to " << stReq.Command();
        return stRsp;
    }

    VmpClient m_stClient;
    uint32_t m_u32Login = 0;
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstVod = nullptr;
};

TEST_F(BenchSearch, DayOfOneChannelThroughGatewayStoreAndBareQuery)
{
    const bool bSmoke = getenv("NVR_BENCH_SMOKE") != nullptr;
    const uint32_t u32Segs = bSmoke ? 2000 : 100000, u32Runs = bSmoke ? 3 : 20;
    DRV_DISK_ROW_S astRows[4]{};
    DRV_DISK_QUERY_S stDq{4, 0, reinterpret_cast<uint64_t>(astRows)};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_QUERY, &stDq, sizeof(stDq))); /* mounts the disk */

    /* The rows go in once the disk is mounted: mounting drops rows whose
     * file is missing, and these have none. */
    const std::string strDb = DRV_DiskDir(0, 0) + "/index.db";
    const uint32_t u32End = static_cast<uint32_t>(kT0) - 3600, u32Begin = u32End - 86400;
    sqlite3 *pDb = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(strDb.c_str(), &pDb));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb, "BEGIN", nullptr, nullptr, nullptr));
    sqlite3_stmt *pIns = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(pDb,
                                            "INSERT INTO segments(res, copy, begin, end, bits, name, size)"
                                            " VALUES(?,0,?,?,128,?,1000)",
                                            -1, &pIns, nullptr));
    for (uint32_t i = 0; i < u32Segs; i++) {
        const uint32_t c = i % kChannels, k = i / kChannels;
        const uint32_t u32B = u32End - 30 * (u32Segs / kChannels) + 30 * k;
        sqlite3_bind_int64(pIns, 1, static_cast<int64_t>((5u << 24) | c));
        sqlite3_bind_int64(pIns, 2, u32B);
        sqlite3_bind_int64(pIns, 3, u32B + 30);
        const std::string strName = "bench-" + std::to_string(i) + ".ts";
        sqlite3_bind_text(pIns, 4, strName.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(SQLITE_DONE, sqlite3_step(pIns));
        sqlite3_reset(pIns);
    }
    sqlite3_finalize(pIns);
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb, "COMMIT", nullptr, nullptr, nullptr));

    /* 201 for channel 4 (index 3) through the gateway, the store function
     * and the bare query on the same file, taken in turn so that each
     * round finds the machine as loaded for all three. */
    VMP_RES_CODE_S stRes{};
    stRes.u8DevType = 17;
    stRes.u8MappingChlIndex = 4;
    stRes.u8ResType = 1;
    stRes.u8ChlID = 4;
    std::vector<double> vecGw, vecStore, vecBare;
    auto pstQ = std::make_unique<DRV_REC_QUERY_S>();
    sqlite3_stmt *pSel = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(pDb,
                                            "SELECT begin, end, bits FROM segments WHERE res=? AND end>=? AND"
                                            " begin<=? ORDER BY begin",
                                            -1, &pSel, nullptr));
    uint32_t u32Rows = 0;
    for (uint32_t q = 0; q < u32Runs; q++) {
        const VmpRequest stReq = VmpRequest(201, m_stClient.NextSeq())
                                     .UserLog(m_u32Login, "admin", "127.0.0.1")
                                     .Ie(VMP_IE_RES_CODE, stRes)
                                     .Ie(507, VMP_U32_S{0})
                                     .Ie(4, VMP_TIME_RANGE_S{u32Begin, u32End});
        auto t0 = Clock::now();
        const VmpFrame stRsp = Call(stReq);
        vecGw.push_back(Sec(t0));
        ASSERT_EQ(0u, stRsp.stHead.u16Status);
        VMP_RECORD_FILE_S stFile{};
        ASSERT_TRUE(stRsp.IeAs(510, &stFile));
        ASSERT_EQ(u32End - 30 * std::min(u32Segs / kChannels, 86400u / 30), stFile.u32BeginTime);

        memset(pstQ.get(), 0, sizeof(*pstQ));
        pstQ->u32IdCount = 1;
        pstQ->au32ResId[0] = (5u << 24) | 3;
        pstQ->u32Begin = u32Begin;
        pstQ->u32End = u32End;
        pstQ->u32Relation = 1;
        t0 = Clock::now();
        ASSERT_EQ(0u, DRV_DiskCtl(DRV_OSTRA_REC_QUERY, pstQ.get(), sizeof(*pstQ)));
        vecStore.push_back(Sec(t0));
        ASSERT_EQ(1u, pstQ->u32Count);

        t0 = Clock::now();
        sqlite3_bind_int64(pSel, 1, (5 << 24) | 3);
        sqlite3_bind_int64(pSel, 2, u32Begin);
        sqlite3_bind_int64(pSel, 3, u32End);
        u32Rows = 0;
        while (sqlite3_step(pSel) == SQLITE_ROW)
            u32Rows++;
        sqlite3_reset(pSel);
        vecBare.push_back(Sec(t0));
    }
    sqlite3_finalize(pSel);
    sqlite3_close(pDb);
    EXPECT_GE(u32Rows, std::min(u32Segs / kChannels, 86400u / 30));
    printf("bench_search: %u segments indexed, a day of one channel (%u rows), p50 of %u\n", u32Segs, u32Rows, u32Runs);
    printf("  201 through the gateway and vod: %8.3f ms\n", P50Ms(vecGw));
    printf("  store function 5384:             %8.3f ms\n", P50Ms(vecStore));
    printf("  bare SQLite query, same file:    %8.3f ms\n", P50Ms(vecBare));
}

} // namespace
