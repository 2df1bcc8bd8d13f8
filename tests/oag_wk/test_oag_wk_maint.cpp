/*
 * The snapshot request (754): the camera side stores the camera's picture
 * under ROOT/tmp/Snapshot (a 0700 directory) and the worker answers its
 * path in IE 800; a channel without camera record is refused before any
 * camera call. The picture is served by the test HTTP peer. Reboot and
 * firmware upgrade: which requests are answered and how.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_poe.h"
#include "src/vmp_msg/vmp_msg_snap_vod.h"
#include "tests/oag_wk/wk_env.h"

namespace {

using namespace wktest;
using WkMaintTest = WkTest;
namespace fs = std::filesystem;

std::string ReadAll(const std::string &strPath)
{
    std::ifstream is(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(is), {});
}

TEST_F(WkMaintTest, SnapshotStoredAndAnswered)
{
    const std::string strFiles = s_pRoot->Dir() + "/peer_files";
    fs::create_directories(strFiles);
    std::string strJpeg = "\xFF\xD8\xFF\xE0";
    for (int i = 0; i < 3000; i++)
        strJpeg += static_cast<char>(i * 7);
    strJpeg += "\xFF\xD9";
    {
        std::ofstream os(strFiles + "/snap.jpg", std::ios::binary);
        os << strJpeg;
    }
    Peer peer({Which("python3"), TestSourceDir() + "/tests/oag_mgr2/snap_peer.py", strFiles}, strFiles);
    ASSERT_NE(peer.Port(), 0);
    m_stKind.strSnapUrl = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/snap.jpg";

    using Ctor = VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF);
    auto pRsp = Ask<VMP_GET_SNAPSHOT_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreateGetSnapshotMsg), 754,
        [](VMP_GET_SNAPSHOT_MSG_S *pst) { pst->stStreamIndex.Body()->u32Value = 1; });
    ASSERT_EQ(Status(pRsp), 0u);
    std::string strPath;
    ReadRsp<VMP_GET_SNAPSHOT_MSG_S>(VMP_CreateGetSnapshotMsg, pRsp,
                                    [&](VMP_GET_SNAPSHOT_MSG_S *pst) { strPath = pst->stUri.Body()->szUri; });
    const std::string strDir = s_pRoot->Path("/tmp/Snapshot/");
    ASSERT_EQ(strPath.rfind(strDir + "snapshot_3_", 0), 0u) << strPath;
    EXPECT_EQ(ReadAll(strPath), strJpeg);
    struct stat st = {};
    ASSERT_EQ(stat(strDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    /* no camera record: 102 */
    auto pNone = Ask<VMP_GET_SNAPSHOT_MSG_S>(reinterpret_cast<Ctor>(VMP_CreateGetSnapshotMsg), 754,
                                             [](VMP_GET_SNAPSHOT_MSG_S *pst) {
                                                 pst->stResCode.Body()->u8MappingChlIndex = 9;
                                             });
    EXPECT_EQ(Status(pNone), 102u);
    /* a picture the peer does not have: the download's code (a second
     * later, so the file name is new) */
    AdvanceSettled(m_ptz.Handle(), 1000);
    m_stKind.strSnapUrl = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/none.jpg";
    auto pMissing = Ask<VMP_GET_SNAPSHOT_MSG_S>(reinterpret_cast<Ctor>(VMP_CreateGetSnapshotMsg), 754,
                                                [](VMP_GET_SNAPSHOT_MSG_S *) {});
    EXPECT_EQ(Status(pMissing), 112u);
}

TEST_F(WkMaintTest, RebootAndUpgradeAnswers)
{
    using Ctor = VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF);
    /* reboot: answered 0 once the camera side had it */
    auto pReboot = AskWith<VMP_REBOOT_IPC_INNER_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreateRebootIpcInnerMsg), 10132, [](VMP_REBOOT_IPC_INNER_MSG_S *) {},
        [](VMP_REBOOT_IPC_INNER_MSG_S *pst) {
            *pst->stResCode.Body() = ResCode();
            snprintf(pst->stUserLog.Body()->szUserName, sizeof(pst->stUserLog.Body()->szUserName), "admin");
        });
    EXPECT_EQ(Status(pReboot), 0u);
    EXPECT_EQ(pReboot->u8Type, BP_MSG_TYPE_RSP_OK);
    EXPECT_EQ(m_stKind.u32Reboots.load(), 1u);

    /* upgrade start accepted: no answer (the snapshot asked after it comes
     * back first from the same worker); the state poll is never answered */
    auto Upgrade = [&]() {
        Send<VMP_UPGRADE_IPC_INNER_MSG_S>(reinterpret_cast<Ctor>(VMP_CreateUpgradeIpcInnerMsg), 11012,
                                          [](VMP_UPGRADE_IPC_INNER_MSG_S *) {});
    };
    Upgrade();
    AskWith<VMP_UPGRADE_IPC_STAT_INNER_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreateUpgradeIpcStatInnerMsg), 11013,
        [](VMP_UPGRADE_IPC_STAT_INNER_MSG_S *pst) { pst->stCameras.SetCount(1); },
        [](VMP_UPGRADE_IPC_STAT_INNER_MSG_S *pst) { *pst->stCameras.At(0) = ResCode(); }, false);
    auto pAfter = Ask<VMP_GET_SNAPSHOT_MSG_S>(reinterpret_cast<Ctor>(VMP_CreateGetSnapshotMsg), 754,
                                              [](VMP_GET_SNAPSHOT_MSG_S *) {});
    ASSERT_NE(pAfter, nullptr);
    EXPECT_EQ(m_ptz.Pending(), 0u);
    EXPECT_EQ(m_stKind.vecUpgradeChl, std::vector<uint8_t>{kMapping});
    EXPECT_EQ(m_stKind.vecUpgradeStatChl, std::vector<uint8_t>{kMapping});

    /* a refused start: failure type, status 0, the camera in IE 5 */
    m_stKind.u32UpgradeResult = 51034;
    Upgrade();
    MsgPtr pFail = m_ptz.Wait(11012);
    ASSERT_NE(pFail, nullptr);
    EXPECT_EQ(pFail->u8Type, BP_MSG_TYPE_RSP_FAIL);
    EXPECT_EQ(pFail->u16Status, 0u);
    ReadRsp<VMP_UPGRADE_IPC_INNER_MSG_S>(VMP_CreateUpgradeIpcInnerMsg, pFail, [](VMP_UPGRADE_IPC_INNER_MSG_S *pst) {
        EXPECT_EQ(pst->stRspResCode.Body()->u8MappingChlIndex, kMapping);
    });
    /* the router answers the two it never heard back about by its time-out */
    AdvanceSettled(m_ptz.Handle(), 15000);
    EXPECT_NE(m_ptz.Wait(11012), nullptr);
    EXPECT_NE(m_ptz.Wait(11013), nullptr);
}

} // namespace
