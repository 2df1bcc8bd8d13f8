/*
 * The snapshot request (754): the camera side stores the camera's picture
 * under ROOT/tmp/Snapshot (a 0700 directory) and the worker answers its
 * path in IE 800; a channel without camera record is refused before any
 * camera call. The picture is served by the test HTTP peer. Reboot and
 * firmware upgrade: which requests are answered and how.
 */
#include <endian.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "src/conf/conf_boolean.h"
#include "src/conf/conf_main.h"
#include "src/oag/oag_dev_cfg.h"
#include "src/sip/ptm.h"
#include "src/sip/sgc_camera.h"
#include "src/vmp_msg/vmp_msg_alarm_io.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_gb.h"
#include "src/vmp_msg/vmp_msg_ipc_probe.h"
#include "src/vmp_msg/vmp_msg_poe.h"
#include "src/vmp_msg/vmp_msg_snap_vod.h"
#include "tests/oag_wk/wk_env.h"

namespace {

using namespace wktest;
using WkMaintTest = WkTest;
namespace fs = std::filesystem;

// Returns the file's bytes unchanged: binary mode and stream buffer iterators skip no whitespace
// and translate nothing. A file that cannot be opened gives an empty string, which the comparison
// with the picture then catches.
std::string ReadAll(const std::string &strPath)
{
    std::ifstream is(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(is), {});
}

// Goes through one stored picture and two refusals. The peer serves strFiles, the camera kind
// hands out strSnapUrl, and the path read from the answer leads to the stored copy, so the
// comparison covers the whole way from the camera's URL to the file.
TEST_F(WkMaintTest, SnapshotStoredAndAnswered)
{
    const std::string strFiles = s_pRoot->Dir() + "/peer_files";
    fs::create_directories(strFiles);
    std::string strJpeg = "\xFF\xD8\xFF\xE0";
    // Since 7 and 256 have no common factor, i * 7 cut to a byte runs through all 256 values, zero
    // and line feed included. A copy that treats the picture as text would not match.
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
    // rfind with position 0 is a prefix test: the name must begin with the mapped channel, 3,
    // while whatever follows is left open.
    ASSERT_EQ(strPath.rfind(strDir + "snapshot_3_", 0), 0u) << strPath;
    EXPECT_EQ(ReadAll(strPath), strJpeg);
    struct stat st = {};
    ASSERT_EQ(stat(strDir.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions to
    // compare.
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

// Tells apart three outcomes: an answer, a failure answer and silence. Silence cannot be waited
// for, so it is shown by a later request being answered first and by the router's time-out at the
// end.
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
        // Send does not wait for an answer, as Ask would; an accepted start has none to wait for.
        Send<VMP_UPGRADE_IPC_INNER_MSG_S>(reinterpret_cast<Ctor>(VMP_CreateUpgradeIpcInnerMsg), 11012,
                                          [](VMP_UPGRADE_IPC_INNER_MSG_S *) {});
    };
    Upgrade();
    // The last argument, false, keeps AskWith from waiting, since the state poll gets no answer
    // from the worker.
    AskWith<VMP_UPGRADE_IPC_STAT_INNER_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreateUpgradeIpcStatInnerMsg), 11013,
        [](VMP_UPGRADE_IPC_STAT_INNER_MSG_S *pst) { pst->stCameras.SetCount(1); },
        [](VMP_UPGRADE_IPC_STAT_INNER_MSG_S *pst) { *pst->stCameras.At(0) = ResCode(); }, false);
    auto pAfter = Ask<VMP_GET_SNAPSHOT_MSG_S>(reinterpret_cast<Ctor>(VMP_CreateGetSnapshotMsg), 754,
                                              [](VMP_GET_SNAPSHOT_MSG_S *) {});
    ASSERT_NE(pAfter, nullptr);
    // With the snapshot's answer in hand, an answer to either earlier request would already be
    // queued here.
    EXPECT_EQ(m_ptz.Pending(), 0u);
    EXPECT_EQ(m_stKind.vecUpgradeChl, std::vector<uint8_t>{kMapping});
    EXPECT_EQ(m_stKind.vecUpgradeStatChl, std::vector<uint8_t>{kMapping});

    /* a refused start: failure type, status 0, the camera in IE 5 */
    m_stKind.u32UpgradeResult = 51034;
    Upgrade();
    MsgPtr pFail = m_ptz.Wait(11012);
    ASSERT_NE(pFail, nullptr);
    // The refusal shows in the message type alone; a check of u16Status would take it for success,
    // as it stays 0.
    EXPECT_EQ(pFail->u8Type, BP_MSG_TYPE_RSP_FAIL);
    EXPECT_EQ(pFail->u16Status, 0u);
    ReadRsp<VMP_UPGRADE_IPC_INNER_MSG_S>(VMP_CreateUpgradeIpcInnerMsg, pFail, [](VMP_UPGRADE_IPC_INNER_MSG_S *pst) {
        EXPECT_EQ(pst->stRspResCode.Body()->u8MappingChlIndex, kMapping);
    });
    /* the router answers the two it never heard back about by its time-out */
    AdvanceSettled(m_ptz.Handle(), 15000);
    // The two open requests are the first, accepted start and the state poll; the refused start
    // was answered above and its reply has already been taken.
    EXPECT_NE(m_ptz.Wait(11012), nullptr);
    EXPECT_NE(m_ptz.Wait(11013), nullptr);
}

/* What the camera's alarm and address slots were handed, and what they answer. */
std::vector<CFG_SWITCH_IN_S> g_vecIn;
std::vector<CFG_SWITCH_OUT_S> g_vecOut;
std::vector<OAG_DEV_NET_ADDR_S> g_vecAddr;
std::vector<std::pair<int32_t, OAG_ALARM_OUT_ACT_S>> g_vecAct;
// Returned by all four installed slots. It and the lists have to live at file level because the
// slot lambdas capture nothing.
uint32_t g_u32SlotResult = 0;

// Replaces four camera slots with recorders and resets what they share, so that a result such as
// 50202 set by one test does not carry over into the next. Each test that reads the lists has to
// install first.
void InstallIoSlots(OAG_DEV_S *pst, void *)
{
    g_vecIn.clear();
    g_vecOut.clear();
    g_vecAddr.clear();
    g_u32SlotResult = 0;
    pst->_SetAlarmInput = [](OAG_DEV_S *, int32_t, void *pv) {
        // The block is copied because the tests look at it only after the request has ended, when
        // the caller's pointer may no longer be valid.
        g_vecIn.push_back(*static_cast<CFG_SWITCH_IN_S *>(pv));
        return g_u32SlotResult;
    };
    pst->_SetAlarmOutput = [](OAG_DEV_S *, int32_t, void *pv) {
        g_vecOut.push_back(*static_cast<CFG_SWITCH_OUT_S *>(pv));
        return g_u32SlotResult;
    };
    g_vecAct.clear();
    pst->_ActAlarmOut = [](OAG_DEV_S *, int32_t lIndex, void *pv) {
        g_vecAct.push_back({lIndex, *static_cast<OAG_ALARM_OUT_ACT_S *>(pv)});
        return g_u32SlotResult;
    };
    pst->_SetDevIpCfg = [](OAG_DEV_S *, int32_t, void *pv) {
        g_vecAddr.push_back(*static_cast<OAG_DEV_NET_ADDR_S *>(pv));
        return g_u32SlotResult;
    };
}

// Filled by position, so the values depend on the member order of VMP_RES_CODE_S. u8Mapping picks
// the camera's channel, and u8Num, in the last place, is the input or output number that the input
// test reads back as u8ChlID.
VMP_RES_CODE_S Io(uint8_t u8Mapping, uint8_t u8Num) { return {17, 0, u8Mapping, 0, 7, 0, 0, u8Num}; }

TEST_F(WkMaintTest, AlarmInputsAndOutputsAnswerTheFirstFailure)
{
    ASSERT_EQ(OAG_SM_WithDev("IPC3", InstallIoSlots, nullptr), 0u);
    using Ctor = VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF);
    /* input 1, a channel without camera, input 2: both inputs set, the
     * answer is the first failure; the camera names its inputs itself */
    auto Inputs = [&](uint32_t u32Num, bool bShort) {
        return AskWith<VMP_SET_ALARM_INPUT_INNER_MSG_S>(
            reinterpret_cast<Ctor>(VMP_CreateSetAlarmInputInnerMsg), 10300,
            [&](VMP_SET_ALARM_INPUT_INNER_MSG_S *pst) { pst->stResCode.SetCount(u32Num); },
            [&](VMP_SET_ALARM_INPUT_INNER_MSG_S *pst) {
                // The entry without camera sits between two good ones, so a batch that stopped at
                // the first failure would miss input 2.
                const VMP_RES_CODE_S astRes[] = {Io(kMapping, 1), Io(9, 1), Io(kMapping, 2)};
                for (uint32_t i = 0; i < u32Num; i++) {
                    *pst->stResCode.At(i) = astRes[i];
                    snprintf(pst->stInInfo.At(i)->szName, sizeof(pst->stInInfo.At(i)->szName), "Door");
                    pst->stInInfo.At(i)->u8AlarmType = 2;
                    pst->stEnabled.At(i)->u32Value = i == 0 ? 1 : 0;
                }
                // Overwriting the type in the element's header makes the last settings entry
                // unrecognisable as such, which leaves the request with one settings entry fewer
                // than inputs.
                if (bShort) /* the last input's settings missing */
                    pst->stInInfo.Ie(u32Num - 1)->u16Type = htole16(9999);
            });
    };
    auto pIn = Inputs(3, false);
    EXPECT_EQ(Status(pIn), 102u);
    ASSERT_EQ(g_vecIn.size(), 2u);
    EXPECT_STREQ(g_vecIn[0].stBody.szNameDesc, "AlarmIn1");
    EXPECT_STREQ(g_vecIn[1].stBody.szNameDesc, "AlarmIn2");
    EXPECT_EQ(g_vecIn[0].stBody.bIsEnable, 1u);
    EXPECT_EQ(g_vecIn[1].stBody.bIsEnable, 0u);
    EXPECT_EQ(g_vecIn[0].stBody.RunMode, 2u);
    EXPECT_EQ(g_vecIn[1].stResCode.u8ChlID, 2u);
    /* fewer input settings than inputs: refused, nothing sent */
    g_vecIn.clear();
    EXPECT_EQ(Status(Inputs(2, true)), 102u);
    // Channel 9 is the second entry here and would give 102 as well, so the empty list is what
    // shows that the request was refused as a whole: otherwise input 1 would have been recorded.
    EXPECT_TRUE(g_vecIn.empty());

    auto Outputs = [&](std::vector<VMP_RES_CODE_S> vecRes) {
        return AskWith<VMP_SET_ALARM_OUTPUT_INNER_MSG_S>(
            reinterpret_cast<Ctor>(VMP_CreateSetAlarmOutputInnerMsg), 10301,
            [&](VMP_SET_ALARM_OUTPUT_INNER_MSG_S *pst) { pst->stResCode.SetCount(static_cast<uint32_t>(vecRes.size())); },
            [&](VMP_SET_ALARM_OUTPUT_INNER_MSG_S *pst) {
                for (uint32_t i = 0; i < vecRes.size(); i++) {
                    *pst->stResCode.At(i) = vecRes[i];
                    snprintf(pst->stOutInfo.At(i)->szName, sizeof(pst->stOutInfo.At(i)->szName), "Siren");
                    pst->stOutInfo.At(i)->u8AlarmType = 2;
                    pst->stOutInfo.At(i)->u32Delay = 30;
                }
            });
    };
    EXPECT_EQ(Status(Outputs({Io(kMapping, 1)})), 0u);
    ASSERT_EQ(g_vecOut.size(), 1u);
    EXPECT_STREQ(g_vecOut[0].stBody.szName, "Siren");
    EXPECT_EQ(g_vecOut[0].stBody.DurationSec, 30u);
    EXPECT_EQ(g_vecOut[0].stBody.DefaultStatus, 2u);
    /* a camera that refuses: the device layer's code for a refused
     * setting, every entry tried */
    g_u32SlotResult = 50202;
    auto pOut = Outputs({Io(kMapping, 1), Io(9, 1)});
    EXPECT_EQ(Status(pOut), 51034u);
    EXPECT_EQ(pOut->u8Type, BP_MSG_TYPE_RSP_FAIL);
    // The count spans the whole test: one accepted output from before and the refused one now.
    // Channel 9 reaches no slot, and its 102 gives way to the earlier 51034.
    EXPECT_EQ(g_vecOut.size(), 2u);
}

TEST_F(WkMaintTest, AddressChangeAndChannelQueries)
{
    ASSERT_EQ(OAG_SM_WithDev("IPC3", InstallIoSlots, nullptr), 0u);
    using Ctor = VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF);
    auto Move = [&](uint8_t u8Mapping) {
        return Ask<VMP_IPCADDR_MODBYUCAST_INNER_MSG_S>(
            reinterpret_cast<Ctor>(VMP_CreateIpcaddrModbyucastInnerMsg), 10121,
            [&](VMP_IPCADDR_MODBYUCAST_INNER_MSG_S *pst) {
                pst->stResCode.Body()->u8MappingChlIndex = u8Mapping;
                VMP_SERVER_ADDR_S &stAddr = *pst->stServerAddr.Body();
                stAddr.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
                memcpy(stAddr.stAddr.au8Addr, "\xc0\xa8\x05\x14", 4);
                stAddr.u16Port = 8080;
                VMP_NET_MASK_GW_S &stGw = *pst->stMaskGw.Body();
                // The mask is given as a prefix length, 24, and is passed on as that number, not
                // as 255.255.255.0.
                stGw.u32Netmask = 24;
                stGw.stGateway.u16Family = BP_ADDR_FAMILY_IPV4;
                memcpy(stGw.stGateway.au8Addr, "\xc0\xa8\x05\x01", 4);
            });
    };
    EXPECT_EQ(Status(Move(kMapping)), 0u);
    ASSERT_EQ(g_vecAddr.size(), 1u);
    EXPECT_STREQ(g_vecAddr[0].szAddr, "192.168.5.20");
    EXPECT_EQ(g_vecAddr[0].u32Port, 8080u);
    EXPECT_STREQ(g_vecAddr[0].szGateway, "192.168.5.1");
    EXPECT_EQ(g_vecAddr[0].u32Netmask, 24u);
    g_u32SlotResult = 50700; /* the address is taken */
    // Unlike an alarm output setting, which turns 50202 into 51034, the address change passes the
    // camera's code on unchanged.
    EXPECT_EQ(Status(Move(kMapping)), 50700u);
    EXPECT_EQ(Status(Move(9)), 102u);
    EXPECT_EQ(g_vecAddr.size(), 2u);

    /* basic information: the record's 64 bytes unchanged */
    OAG_DEV_LIST_S *pstDev = nullptr;
    // OAG_Dev_GetDev returns 1 when it found the record, and the record has to be given back with
    // OAG_Dev_ReleaseDev after the change.
    ASSERT_EQ(OAG_Dev_GetDev(kMapping, &pstDev), 1u);
    snprintf(pstDev->stParam.szModel, sizeof(pstDev->stParam.szModel), "SIM-1");
    // Only two of the profiles count, which is why the third resolution code in the GB answer
    // below is expected to be 0.
    pstDev->stParam.u32StreamNum = 2;
    pstDev->stParam.astProfile[0].u32Width = 1920;
    pstDev->stParam.astProfile[0].u32Height = 1080;
    pstDev->stParam.astProfile[1].u32Width = 704;
    pstDev->stParam.astProfile[1].u32Height = 576;
    OAG_Dev_ReleaseDev(pstDev);
    auto pInfo = Ask<VMP_QUERY_CHANNEL_BASIC_INFO_INNER_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreateQueryChannelBasicInfoInnerMsg), 11062,
        [](VMP_QUERY_CHANNEL_BASIC_INFO_INNER_MSG_S *) {});
    ASSERT_EQ(Status(pInfo), 0u);
    ReadRsp<VMP_QUERY_CHANNEL_BASIC_INFO_INNER_MSG_S>(
        VMP_CreateQueryChannelBasicInfoInnerMsg, pInfo,
        [](VMP_QUERY_CHANNEL_BASIC_INFO_INNER_MSG_S *pst) { EXPECT_STREQ(pst->stBasicInfo.Body()->szInfo, "SIM-1"); });
    EXPECT_EQ(Status(Ask<VMP_QUERY_CHANNEL_BASIC_INFO_INNER_MSG_S>(
                  reinterpret_cast<Ctor>(VMP_CreateQueryChannelBasicInfoInnerMsg), 11062,
                  [](VMP_QUERY_CHANNEL_BASIC_INFO_INNER_MSG_S *pst) { pst->stResCode.Body()->u8MappingChlIndex = 9; })),
              102u);

    /* GB/T 28181 settings of an ONVIF camera's channel: the code entry and
     * the name of global channel 7 (not of channel 3), 3600, its profiles'
     * resolution codes; keep-alive interval and count from record 131. */
    CFG_SIP_S stSip = {};
    stSip.u8HeartBeatCount = 1;
    stSip.u16SipPort = 5066;            /* not part of the answer */
    stSip.u16HeartBeatInterval = 45;
    ASSERT_EQ(Cfg_Set(CFG_SIP_CMD, &stSip), 0u);
    /* the entry of global channel 7, and one of channel 3 that must not be read */
    GB_CAM_CODE_S stGbDev = {};
    stGbDev.stResCode.u8ChlID = kGlobalChl;
    // These two doubles serve as carriers of text: memcpy puts eight characters into each without
    // a number conversion. The answer joins them longitude first, giving 12345678ABCDEFGH.
    memcpy(&stGbDev.dLatitude, "ABCDEFGH", 8);
    memcpy(&stGbDev.dLongitude, "12345678", 8);
    ASSERT_EQ(PTM_CONF_SetCamGBInfoByChnID(&stGbDev), 0u);
    GB_CAM_CODE_S stDecoy = {};
    stDecoy.stResCode.u8ChlID = kMapping;
    memcpy(&stDecoy.dLatitude, "decoy!!!", 8);
    memcpy(&stDecoy.dLongitude, "decoy!!!", 8);
    ASSERT_EQ(PTM_CONF_SetCamGBInfoByChnID(&stDecoy), 0u);
    VMP_RES_CODE_S stChl = {};
    CORE_GetChlResCode(kGlobalChl, &stChl);
    CFG_CHL_NAME_S stName{stChl, "Gate"};
    ASSERT_EQ(Cfg_Set(CFG_CHL_NAME_CMD, &stName), 0u);
    VMP_RES_CODE_S stThird = {};
    CORE_GetChlResCode(kMapping, &stThird);
    CFG_CHL_NAME_S stOther{stThird, "Analog3"};
    ASSERT_EQ(Cfg_Set(CFG_CHL_NAME_CMD, &stOther), 0u);
    auto pGb = Ask<VMP_GET_GB_CONFIG_MSG_S>(reinterpret_cast<Ctor>(VMP_CreateGetGbConfigMsg), 11059,
                                            [](VMP_GET_GB_CONFIG_MSG_S *) {});
    ASSERT_EQ(Status(pGb), 0u);
    ReadRsp<VMP_GET_GB_CONFIG_MSG_S>(VMP_CreateGetGbConfigMsg, pGb, [](VMP_GET_GB_CONFIG_MSG_S *pst) {
        // The answer block is checked by byte offset, with memcpy into au32 so that no read
        // depends on alignment: 3600 at 0, the keep-alive pair at 4, the code at 20, the name at
        // 36, the resolution codes at 100.
        const auto *pu8 = reinterpret_cast<const uint8_t *>(pst->stConfig.Body());
        uint32_t au32[4] = {};
        memcpy(au32, pu8, 4);
        EXPECT_EQ(au32[0], 3600u);
        memcpy(au32, pu8 + 4, 8);
        EXPECT_EQ(au32[0], 45u); /* HeartBeatInterval */
        EXPECT_EQ(au32[1], 1u);  /* HeartBeatCount */
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(pu8 + 20), 16), "12345678ABCDEFGH");
        EXPECT_STREQ(reinterpret_cast<const char *>(pu8 + 36), "Gate");
        memcpy(au32, pu8 + 100, 16);
        // 1920x1080 gives code 6 and 704x576 gives 3.
        EXPECT_EQ(au32[0], 6u);
        EXPECT_EQ(au32[1], 3u);
        EXPECT_EQ(au32[2], 0u);
        EXPECT_EQ(std::vector<uint8_t>(pu8 + 116, pu8 + 120), (std::vector<uint8_t>{1, 2, 4, 8}));
        EXPECT_EQ(pu8[12], 0u);
    });
    // A missing camera record is 108 for this request, where the basic information query above
    // gives 102.
    EXPECT_EQ(Status(Ask<VMP_GET_GB_CONFIG_MSG_S>(reinterpret_cast<Ctor>(VMP_CreateGetGbConfigMsg), 11059,
                                                  [](VMP_GET_GB_CONFIG_MSG_S *pst) {
                                                      pst->stResCode.Body()->u8MappingChlIndex = 9;
                                                  })),
              108u);
}

// Manual switching needs settings stored for the output first, because the switching time comes
// from there. The test therefore asks once before and again after storing them, then checks the
// two failures.
TEST_F(WkMaintTest, ManualOutputTakesItsStoredDelay)
{
    ASSERT_EQ(OAG_SM_WithDev("IPC3", InstallIoSlots, nullptr), 0u);
    using Ctor = VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF);
    auto Act = [&](VMP_RES_CODE_S stOut, uint8_t u8State) {
        return AskWith<VMP_MANUALLY_ACTION_OUTPUT_MSG_S>(
            reinterpret_cast<Ctor>(VMP_CreateManuallyActionOutputMsg), 1004,
            [](VMP_MANUALLY_ACTION_OUTPUT_MSG_S *pst) { pst->stOutputs.SetCount(1); },
            [&](VMP_MANUALLY_ACTION_OUTPUT_MSG_S *pst) {
                *pst->stOutputs.At(0) = stOut;
                *pst->stAction.Body() = {u8State, 1, {}};
            });
    };
    /* no stored settings for the output: the store's code, no camera call */
    EXPECT_NE(Status(Act(Io(kMapping, 1), 1)), 0u);
    EXPECT_TRUE(g_vecAct.empty());
    CFG_SWITCH_OUT_S stOut = {};
    stOut.stResCode = Io(kMapping, 1);
    snprintf(stOut.stBody.szName, sizeof(stOut.stBody.szName), "Siren");
    stOut.stBody.DurationSec = 20;
    ASSERT_EQ(Cfg_Set(CFG_SWITCH_OUT_CMD, &stOut), 0u);
    EXPECT_EQ(Status(Act(Io(kMapping, 1), 1)), 0u);
    ASSERT_EQ(g_vecAct.size(), 1u);
    EXPECT_EQ(g_vecAct[0].first, 1); /* the output number of the resource code */
    EXPECT_EQ(g_vecAct[0].second.u8State, 1u);
    EXPECT_EQ(g_vecAct[0].second.u8Opener, 1u);
    // The request holds no delay, so these 20 seconds can only come from DurationSec in the store.
    EXPECT_EQ(g_vecAct[0].second.u32Delay, 20u);
    /* a camera that refuses: its code; a channel without camera: 102 */
    g_u32SlotResult = 50202;
    // Here the camera's code comes through as it is, while the same 50202 is answered as 51034
    // when an output's settings are written.
    EXPECT_EQ(Status(Act(Io(kMapping, 1), 0)), 50202u);
    EXPECT_EQ(Status(Act(Io(9, 1), 1)), 102u);
    EXPECT_EQ(g_vecAct.size(), 2u);
}

} // namespace
