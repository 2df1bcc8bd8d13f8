/*
 * The disk side of module "stor" through the gateway: the disk lists from
 * the simulated disks, property, use type and formatting, health requests
 * against scripted driver tables, the full-disk strategy, the disk-group
 * switch and its channel moves, quotas against a group's capacity, and the
 * driver's disk alarms.
 */
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "tests/stor/stor_disk_env.h"

namespace {

void StorGroupCodeForTest(uint32_t u32Group, char szOut[16])
{
    // Three digits with leading zeros, so group 5 becomes "005"; snprintf ends the text within the
    // 16 bytes.
    snprintf(szOut, 16, "%03u", u32Group);
}

// Uses m_pRoot, so it works in the bodies of the fixture's tests and nowhere else. The path starts
// with a slash and is appended to the root directory.
#define Exists(path) (access((m_pRoot->Dir() + (path)).c_str(), F_OK) == 0)

TEST_F(StorDiskEnv, DiskListPlacesRowsByUnit)
{
    /* Disk 1 becomes a redundancy disk with a group code of its own. */
    DRV_DISK_PROP_S stP{1, 0, 2, "007"};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_SET_PROP, &stP, sizeof(stP)));
    VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_DISK_LIST));
    ASSERT_EQ(0, stRsp.stHead.u16Status);
    auto vecLocal = All<VMP_DISK_INFO_S>(stRsp, VMP_IE_DISK_INFO);
    auto vecNet = All<VMP_NAS_DISK_INFO_S>(stRsp, VMP_IE_NAS_DISK_INFO);
    // Three local rows for two present disks: an empty slot keeps its row, so the index in the
    // list equals the slot.
    ASSERT_EQ(3u, vecLocal.size());
    ASSERT_EQ(1u, vecNet.size());
    EXPECT_EQ(256u, vecLocal[0].u32Capacity);
    // Resource codes count disks from 1 while slots count from 0, so slot 0 answers as channel 1.
    EXPECT_EQ(1u, vecLocal[0].stResCode.u8ChlID);
    EXPECT_EQ(10u, vecLocal[0].stResCode.u8ResType);
    EXPECT_EQ(0u, vecLocal[0].u8Property);
    EXPECT_EQ(1u, vecLocal[0].u8GroupNo);
    EXPECT_STREQ("SIM-DISK-0-0", vecLocal[0].szName);
    EXPECT_EQ(2u, vecLocal[1].u8Property);
    EXPECT_EQ(1u, vecLocal[1].u8GroupNo) << "a redundancy disk lists in group 1 whatever its code";
    /* The empty slot. */
    EXPECT_EQ(0u, vecLocal[2].u8Status);
    EXPECT_EQ(255u, vecLocal[2].u8Property);
    EXPECT_EQ(0u, vecLocal[2].u32Capacity);
    EXPECT_EQ('\0', vecLocal[2].szName[0]);
    /* The network disk: unit 254, type 24, nothing written in bytes 8-287. */
    EXPECT_EQ(254u, vecNet[0].stResCode.u8PortID);
    EXPECT_EQ(24u, vecNet[0].stResCode.u8ResType);
    EXPECT_EQ(1024u, vecNet[0].u32Capacity);
    for (uint8_t u8 : vecNet[0].au8Reserved)
        ASSERT_EQ(0u, u8);
    /* The redundancy disk never counts in a capacity sum (GB). */
    uint32_t u32Total = 0, u32Free = 0;
    ASSERT_EQ(0u, STOR_GetDiskCapInfo(0, 0, &u32Total, &u32Free));
    EXPECT_EQ(1u, u32Total); /* 256 MB is 0 GB, the network disk 1 GB */
    ASSERT_EQ(0u, STOR_GetDiskCapInfo(2, 0, &u32Total, &u32Free));
    EXPECT_EQ(0u, u32Total);
}

TEST_F(StorDiskEnv, ListsRefuseAClientWithoutLoginAndADriverFailure)
{
    // Built without the fixture's Req(), so the request does not carry the login and is refused
    // with 105.
    VmpFrame stRsp = Call(VmpRequest(VMP_MSG_QUERY_DISK_LIST, m_stClient.NextSeq()));
    EXPECT_EQ(105, stRsp.stHead.u16Status);
    // The two lists treat the same driver error 112 differently: the disk list turns it into
    // 50200, the physical disk query hands it through unchanged.
    DRV_FaultSet("DRV_DiskCtl", DRV_DISK_QUERY, 112);
    EXPECT_EQ(50200, Status(Req(VMP_MSG_QUERY_DISK_LIST)));
    DRV_FaultSet("DRV_DiskCtl", DRV_DISK_PHY_INFO, 112);
    EXPECT_EQ(112, Status(Req(VMP_MSG_QRY_PHY_DISK_INFO)));
    DRV_FaultClearAll();
    stRsp = Call(Req(VMP_MSG_QRY_PHY_DISK_INFO));
    VMP_PHY_DISK_INFO_S stPhy{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_PHY_DISK_INFO, &stPhy));
    // Unlike the disk list, which has three local rows, this answer leaves the empty slot out of
    // its count.
    ASSERT_EQ(2u, stPhy.u32Num);
    EXPECT_EQ(2u, stPhy.astDisk[1].stResCode.u8ChlID);
    EXPECT_EQ(256u, stPhy.astDisk[1].u32Value);
}

TEST_F(StorDiskEnv, SetPropertyByUseType)
{
    struct Case {
        const char *pszWhat;
        VMP_RES_CODE_S stDisk;
        VMP_DISK_PROPERTY_S stProp;
        uint16_t u16Status;
        uint32_t u32PropCalls, u32UseCalls;
    };
    // The rows build on one another. The network disk becomes a backup disk in row four, returns
    // to normal in row five, and only then does row six repeat a use type already in force. The
    // last two columns count the driver calls for property and use type.
    const Case astCases[] = {
        {"local read-only", Disk(0, 0), {1, 0, 3, 0}, 0, 1, 0},
        {"local backup: op log only", Disk(0, 1), {0, 0, 1, 1}, 0, 0, 0},
        {"use type 2 checked before anything", Disk(254, 0), {0, 0, 1, 2}, 102, 0, 0},
        {"network disk to backup", Disk(254, 0), {0, 0, 1, 1}, 0, 0, 1},
        {"network disk back to normal", Disk(254, 0), {0, 0, 2, 0}, 0, 1, 1},
        {"same use type again skips 5447", Disk(254, 0), {0, 0, 2, 0}, 0, 1, 0},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszWhat);
        // Clearing the trace keeps the counts per row; without it the calls of earlier rows would
        // add up.
        DRV_TraceClear();
        EXPECT_EQ(c.u16Status, Status(Req(VMP_MSG_SET_DISK_PROPERTY).Ie(5, c.stDisk).Ie(566, c.stProp)));
        EXPECT_EQ(c.u32PropCalls, Calls("DRV_DiskCtl", DRV_DISK_SET_PROP).size());
        EXPECT_EQ(c.u32UseCalls, Calls("DRV_DiskCtl", DRV_DISK_SET_USE_TYPE).size());
    }
    /* The driver holds the property and group, record 20 the attribute. */
    EXPECT_NE(std::string::npos, m_pRoot->ReadFile("/var/lib/nvrsim/disk/0-0/meta").find("property=1"));
    EXPECT_NE(std::string::npos, m_pRoot->ReadFile("/var/lib/nvrsim/disk/0-0/meta").find("group=003"));
    STOR_CFG_DISK_ATTR_S stRec{0, 0, {}, 0};
    ASSERT_EQ(0u, Cfg_Get(CFG_DISK_ATTR_CMD, &stRec));
    EXPECT_EQ(1u, stRec.u32Attr);
    // The 9 is a value that no row stores, so reading 0 afterwards proves that Cfg_Get filled the
    // field.
    stRec = {254, 0, {}, 9};
    ASSERT_EQ(0u, Cfg_Get(CFG_DISK_ATTR_CMD, &stRec)) << "a normal network disk has its attribute record";
    EXPECT_EQ(0u, stRec.u32Attr);
    // Read once after the whole table, so the count below covers all six rows together.
    const std::vector<uint32_t> vecMinors = OptLogMinors();
    EXPECT_EQ(2, std::count(vecMinors.begin(), vecMinors.end(), 521u));
    /* A client without the disk right is refused before anything. */
    EXPECT_EQ(105, Status(VmpRequest(VMP_MSG_SET_DISK_PROPERTY, m_stClient.NextSeq())
                              .Ie(5, Disk(0, 0))
                              .Ie(566, VMP_DISK_PROPERTY_S{0, 0, 1, 0})));
}

TEST_F(StorDiskEnv, InitialiseSkipsReadOnlyAndAnswersTheLastDisk)
{
    // A fatal gtest assertion needs a function returning void and leaves just this lambda, not the
    // test, when it fails.
    auto Attr = [](uint8_t u8Deu, uint8_t u8Slot, uint32_t u32Attr) {
        STOR_CFG_DISK_ATTR_S st{u8Deu, u8Slot, {}, u32Attr};
        ASSERT_EQ(0u, Cfg_Set(CFG_DISK_ATTR_CMD, &st));
    };
    Attr(0, 0, 0);
    Attr(0, 1, 1);
    Attr(254, 0, 0);
    /* A recording on disk 0 goes with its format; the read-only disk keeps
     * its files (one the store does not own: a stray .ts is its to tidy). */
    m_pRoot->WriteFile("/var/lib/nvrsim/disk/0-0/old.ts", "x");
    m_pRoot->WriteFile("/var/lib/nvrsim/disk/0-1/keep.dat", "x");
    VmpRequest stReq = Req(VMP_MSG_INIT_DISK);
    // One request carries several disks as repeated IE 5, and they are handled in this order,
    // which decides whose result becomes the status.
    for (const VMP_RES_CODE_S &st : {Disk(0, 0), Disk(0, 1), Disk(254, 0)})
        stReq.Ie(5, st);
    EXPECT_EQ(0, Status(stReq));
    auto vecFormats = Calls("DRV_DiskCtl", DRV_DISK_FORMAT);
    // Two formats for three disks: slot 1 holds attribute 1 (read-only) and is passed over without
    // spoiling the status 0.
    ASSERT_EQ(2u, vecFormats.size());
    EXPECT_FALSE(Exists("/var/lib/nvrsim/disk/0-0/old.ts"));
    EXPECT_TRUE(Exists("/var/lib/nvrsim/disk/0-1/keep.dat"));
    /* The last disk without a stored attribute answers the store's code,
     * the first is formatted all the same. */
    DRV_TraceClear();
    stReq = Req(VMP_MSG_INIT_DISK);
    // Slot 2 never got an attribute record above, and it has to come last for its code to be the
    // answer.
    for (const VMP_RES_CODE_S &st : {Disk(0, 0), Disk(0, 2)})
        stReq.Ie(5, st);
    EXPECT_EQ(CFG_E_NOREC, Status(stReq));
    EXPECT_EQ(1u, Calls("DRV_DiskCtl", DRV_DISK_FORMAT).size());
    /* A refused format stops at once with 50200. */
    DRV_FaultSet("DRV_DiskCtl", DRV_DISK_FORMAT, 112);
    EXPECT_EQ(50200, Status(Req(VMP_MSG_INIT_DISK).Ie(5, Disk(0, 0))));
}

TEST_F(StorDiskEnv, HealthRequestsPassTheDriverTables)
{
    /* No scan running: success without IE. */
    VmpFrame stRsp = Call(Req(VMP_MSG_QRY_BAD_SECTOR_DISK_NUM));
    EXPECT_EQ(0, stRsp.stHead.u16Status);
    EXPECT_EQ(nullptr, stRsp.FindIe(5));
    struct Case {
        uint8_t u8Ctrl, u8Kind;
        uint16_t u16Status;
        bool bOptLog;
    };
    // A control of 4 or a kind of 2 is out of range and leaves no log entry. Control 2 is valid
    // but finds no scan, so it fails with 102 and is still logged. The row that starts a scan must
    // stay last: the row before it needs an idle disk, and the query after the loop needs the
    // running scan.
    const Case astCases[] = {{4, 0, 102, false}, {0, 2, 102, false}, {2, 0, 102, true} /* nothing runs */,
                             {0, 1, 0, true}};
    for (const Case &c : astCases) {
        const size_t ulBefore = OptLogMinors().size();
        EXPECT_EQ(c.u16Status, Status(Req(VMP_MSG_SET_DISK_BAD_SECTOR)
                                          .Ie(5, Disk(0, 1))
                                          .Ie(783, VMP_BAD_SECTOR_CHECK_MODE_S{c.u8Kind, {}})
                                          .Ie(782, VMP_BAD_SECTOR_CHECK_CTRL_S{c.u8Ctrl, {}})))
            << int(c.u8Ctrl) << "/" << int(c.u8Kind);
        EXPECT_EQ(c.bOptLog ? ulBefore + 1 : ulBefore, OptLogMinors().size()) << int(c.u8Ctrl);
    }
    stRsp = Call(Req(VMP_MSG_QRY_BAD_SECTOR_DISK_NUM));
    VMP_RES_CODE_S stDisk{};
    ASSERT_TRUE(stRsp.IeAs(5, &stDisk));
    EXPECT_EQ(0u, stDisk.u8PortID);
    // The scan was started on Disk(0, 1), slot 1, which is channel 2 in a resource code.
    EXPECT_EQ(2u, stDisk.u8ChlID);
    /* Scripted scan and S.M.A.R.T. results come back field by field. */
    DRV_SCAN_RESULT_S stScan{};
    stScan.u32State = 7;
    stScan.u64Count1 = 1234;
    // Index 799 lies far into the map, so a copy that stops early is noticed.
    stScan.au8Map[799] = 9;
    stScan.u32Fig1 = 300; /* truncated to 8 bits */
    DRV_DiskScanScript(0, 1, stScan);
    stRsp = Call(Req(VMP_MSG_QRY_DISK_BAD_SECTOR).Ie(5, Disk(0, 1)));
    VMP_DISK_BAD_SECTOR_S stBad{};
    ASSERT_TRUE(stRsp.IeAs(781, &stBad));
    EXPECT_EQ(1234u, stBad.u64Count1);
    EXPECT_EQ(9u, stBad.au8Map[799]);
    // 300 - 256 = 44 is what remains in one byte.
    EXPECT_EQ(44u, stBad.au8State[0]);
    EXPECT_EQ(7u, stBad.au8State[2]);
    DRV_SMART_RESULT_S stSmart{};
    stSmart.u32Count = 2;
    // Filling the second row instead of the first shows that the rows are walked with the right
    // stride and order.
    stSmart.astRow[1].u8Id = 194;
    stSmart.astRow[1].u16Word = 0x1234;
    stSmart.astRow[1].u64Raw = 41;
    snprintf(stSmart.astRow[1].szName, sizeof(stSmart.astRow[1].szName), "Temperature");
    // The source text has no terminator, so the reply has to supply one for the string comparison
    // below to end after eight characters.
    memcpy(stSmart.szText1, "MODELXYZ", 8); /* 8 bytes, no NUL */
    stSmart.au32Value[5] = 3; /* offset 2468 -> IE 785 byte 0 */
    DRV_DiskSmartScript(0, 0, stSmart);
    stRsp = Call(Req(VMP_MSG_QRY_DISK_SMART_INFO).Ie(5, Disk(0, 0)));
    ASSERT_EQ(0, stRsp.stHead.u16Status);
    auto vecAttr = All<VMP_DISK_SMART_ATTR_S>(stRsp, 672);
    ASSERT_EQ(2u, vecAttr.size());
    EXPECT_EQ(194u, vecAttr[1].u32Id);
    EXPECT_EQ(0x1234u, vecAttr[1].u32Word);
    EXPECT_EQ(41u, vecAttr[1].u64Raw);
    EXPECT_STREQ("Temperature", vecAttr[1].szName);
    VMP_DISK_SMART_INFO_S stInfo{};
    ASSERT_TRUE(stRsp.IeAs(671, &stInfo));
    EXPECT_STREQ("MODELXYZ", stInfo.szIdText1);
    VMP_DISK_SMART_SUMMARY_S stSum{};
    ASSERT_TRUE(stRsp.IeAs(785, &stSum));
    EXPECT_EQ(3u, stSum.au8Summary[0]);
    /* Test types 0 to 2 reach the driver, 3 is refused. */
    EXPECT_EQ(102, Status(Req(VMP_MSG_SET_DISK_SMART_INFO).Ie(5, Disk(0, 0)).Ie(784, VMP_SMART_CHECK_TYPE_S{3, {}})));
    EXPECT_EQ(0, Status(Req(VMP_MSG_SET_DISK_SMART_INFO).Ie(5, Disk(0, 0)).Ie(784, VMP_SMART_CHECK_TYPE_S{2, {}})));
    // One test after two requests: type 3 was turned away before it reached the driver.
    EXPECT_EQ(1u, DRV_DiskHealthGet().u32Tests);
    EXPECT_EQ(2u, DRV_DiskHealthGet().stLastTest.u32Type);
    /* The check switch: driver first, then the record; the query reads it. */
    EXPECT_EQ(0, Status(Req(VMP_MSG_SET_SMART_FAIL_ENABLE).Ie(786, VMP_SMART_FAIL_ENABLE_S{1, {}})));
    EXPECT_EQ(1u, DRV_DiskHealthGet().u32SmartSwitch);
    VMP_SMART_FAIL_ENABLE_S stEn{};
    ASSERT_TRUE(Call(Req(VMP_MSG_QRY_SMART_FAIL_ENABLE)).IeAs(786, &stEn));
    EXPECT_EQ(1u, stEn.u32Enable);
}

TEST_F(StorDiskEnv, FullStrategyGoesToDriverAndStore)
{
    EXPECT_EQ(0, Status(Req(VMP_MSG_SET_FULL_STRATEGY).Ie(754, VMP_FULL_STRATEGY_S{1, {}})));
    VMP_FULL_STRATEGY_S st{};
    ASSERT_TRUE(Call(Req(VMP_MSG_QUERY_FULL_STRATEGY)).IeAs(754, &st));
    EXPECT_EQ(1u, st.u32Strategy);
    /* The driver refuses: nothing stored. */
    DRV_FaultSet("DRV_DiskCtl", DRV_DISK_SET_FULL_STRATEGY, 112);
    EXPECT_EQ(112, Status(Req(VMP_MSG_SET_FULL_STRATEGY).Ie(754, VMP_FULL_STRATEGY_S{0, {}})));
    DRV_FaultClearAll();
    ASSERT_TRUE(Call(Req(VMP_MSG_QUERY_FULL_STRATEGY)).IeAs(754, &st));
    EXPECT_EQ(1u, st.u32Strategy);
    /* The same code again still reaches the driver and the op log. */
    DRV_TraceClear();
    // There is no shortcut for an unchanged value here, unlike the disk-group switch, which skips
    // both the driver and the log.
    const size_t ulLogs = OptLogMinors().size();
    EXPECT_EQ(0, Status(Req(VMP_MSG_SET_FULL_STRATEGY).Ie(754, VMP_FULL_STRATEGY_S{1, {}})));
    EXPECT_EQ(1u, Calls("DRV_DiskCtl", DRV_DISK_SET_FULL_STRATEGY).size());
    EXPECT_EQ(ulLogs + 1, OptLogMinors().size());
    EXPECT_EQ(0u, STOR_InitFullStrategy());
}

TEST_F(StorDiskEnv, GroupSwitchOffMovesEveryChannelToGroupOne)
{
    /* Every channel records into its group. */
    for (uint8_t n = 1; n <= 16; n++) {
        // Channel 3 is the odd one out in group 5, so its move to group 1 can be told apart from
        // channels already there.
        SetStorRec(n, n == 3 ? 5 : 1);
        SR_STREAM_INFO_S st{};
        StorGroupCodeForTest(n == 3 ? 5 : 1, st.szResCode);
        st.u8ChanType = DRV_SR_TYPE_CAM_MAIN;
        // Stream blocks count channels from 0, the records from 1. The driver gets a stream for
        // each of the 16 channels so that the later updates have something to act on.
        st.u8ChanId = static_cast<uint8_t>(n - 1);
        st.u64RecType = STOR_REASON_NORMAL;
        ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_SETUP_STREAM, &st, sizeof(st)));
    }
    EXPECT_EQ(102, Status(Req(VMP_MSG_CONFIG_DISKGROUP_STATUS).Ie(809, VMP_DISK_GROUP_STATUS_S{2})));
    /* Setting the current value: no driver call, no op log. */
    EXPECT_EQ(0, Status(Req(VMP_MSG_CONFIG_DISKGROUP_STATUS).Ie(809, VMP_DISK_GROUP_STATUS_S{0})));
    // The switch starts at 0, so this request changes nothing.
    EXPECT_TRUE(Calls("DRV_DiskCtl", DRV_DISK_GROUP_OFF).empty());
    const std::vector<uint32_t> vecBefore = OptLogMinors();
    EXPECT_EQ(0, std::count(vecBefore.begin(), vecBefore.end(), 583u));
    EXPECT_EQ(0, Status(Req(VMP_MSG_CONFIG_DISKGROUP_STATUS).Ie(809, VMP_DISK_GROUP_STATUS_S{1})));
    EXPECT_EQ(1u, Calls("DRV_DiskCtl", DRV_DISK_GROUP_ON).size());
    VMP_DISK_GROUP_STATUS_S stSw{};
    ASSERT_TRUE(Call(Req(VMP_MSG_QRY_DISKGROUP_STATUS)).IeAs(809, &stSw));
    EXPECT_EQ(1u, stSw.u32Status);
    // Dropping the earlier calls leaves just those caused by switching off.
    DRV_TraceClear();
    EXPECT_EQ(0, Status(Req(VMP_MSG_CONFIG_DISKGROUP_STATUS).Ie(809, VMP_DISK_GROUP_STATUS_S{0})));
    auto vecUpd = Calls("DRV_SRCtl", DRV_SR_UPDATE_STREAM);
    ASSERT_EQ(16u, vecUpd.size());
    SR_STREAM_INFO_S stBlk{};
    // Index 2 is channel 3, which relies on the channels being moved in ascending order.
    memcpy(&stBlk, vecUpd[2].vecIn.data(), sizeof(stBlk));
    // The block names both groups: szResCode still holds the old one, szNewGroup the target.
    EXPECT_STREQ("005", stBlk.szResCode);
    EXPECT_STREQ("001", stBlk.szNewGroup);
    EXPECT_EQ(1u, stBlk.u32DiskCmd);
    EXPECT_EQ(1u, stBlk.u32Whence);
    EXPECT_STREQ("cam3", stBlk.szCamCode);
    EXPECT_EQ(2u, stBlk.u8ChanId);
    auto vecPic = Calls("DRV_SnapCtl", DRV_SNAP_SET_STOR);
    ASSERT_EQ(16u, vecPic.size());
    DRV_PIC_STOR_S stPic{};
    memcpy(&stPic, vecPic[2].vecIn.data(), sizeof(stPic));
    EXPECT_EQ(0u, stPic.u32Cap);
    // Picture storage counts channels from 1, so channel 3 is 3 here but 2 in the stream block
    // above.
    EXPECT_EQ(3u, stPic.u8ChanId);
    EXPECT_STREQ("001", stPic.szNewGroup);
    EXPECT_EQ(1u, StorRec(3).u8DiskGroup);
    std::vector<uint32_t> vecMinors = OptLogMinors();
    // Keeps just the two switch entries, in order: 582 for on, 583 for off. One of each also shows
    // that the refused value 2 and the unchanged 0 left none.
    vecMinors.erase(std::remove_if(vecMinors.begin(), vecMinors.end(), [](uint32_t u) { return u != 582 && u != 583; }),
                    vecMinors.end());
    EXPECT_EQ((std::vector<uint32_t>{582, 583}), vecMinors);
}

TEST_F(StorDiskEnv, InUseGroupsWithTheirCapacity)
{
    /* 1 GB network disk in group 2, the local disks (0 GB each) in 1. */
    DRV_DISK_PROP_S stP{0, 254, 0, "002"};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_SET_PROP, &stP, sizeof(stP)));
    auto vec = All<VMP_DISK_GROUP_CAP_S>(Call(Req(VMP_MSG_GET_INUSE_DISKGROUP)), 810);
    // Groups without a disk are left out, and the rest come in ascending order.
    ASSERT_EQ(2u, vec.size());
    EXPECT_EQ(1u, vec[0].u32GroupNo);
    EXPECT_EQ(0u, vec[0].u32Capacity);
    EXPECT_EQ(2u, vec[1].u32GroupNo);
    EXPECT_EQ(1u, vec[1].u32Capacity);
}

// Adds a known starting point for quota tests: all 16 channels in group 1, with a network disk
// whose size the test chooses.
class StorQuotaEnv : public StorDiskEnv {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because SetStorRec works on the environment it
        // prepares.
        StorDiskEnv::SetUp();
        for (uint8_t n = 1; n <= 16; n++)
            SetStorRec(n, 1);
    }
    /* Group 1 holds the 1 GB network disk scaled to 10.9 GB. */
    static void NetDiskGb(uint64_t u64Mb)
    {
        // The board value is text in megabytes, and it is written before the reset so that the
        // driver model starts over with the new size in place.
        SYS_BoardSet("netdisk0.size_mb", std::to_string(u64Mb).c_str());
        DRV_SRReset();
    }
};

TEST_F(StorQuotaEnv, SetChecksTheGroupCapacity)
{
    // 10 * 1024 + 920 = 11160 MB; divided by 1024 that is 10 whole GB, the remainder being
    // dropped. The local disks of 256 MB add nothing.
    NetDiskGb(10 * 1024 + 920); /* 10.9 GB counts as 10 */
    SetStorRec(5, 2, 6);        /* channel 5 records into group 2 */
    struct Case {
        uint32_t u32Video, u32Pic;
        std::vector<uint8_t> vecChls;
        uint16_t u16Status;
    };
    // The rows depend on their order. Row one stores 2 x (4 + 1) = 10 GB; row two would need 2 x 6
    // = 12. In row three channel 5 asks for 1 GB on top of the 10 already stored for channels 1
    // and 2, which makes 11. Row four clears channels 1 to 3 again.
    const Case astCases[] = {
        {4, 1, {1, 2}, 0},        /* 2 x 5 = 10: the capacity exactly */
        {4, 2, {1, 2}, 50241},    /* one GB more */
        {1, 0, {5}, 50241},       /* a channel moving in counts in group 1 */
        {0, 0, {1, 2, 3}, 0},     /* both 0: no check, the group still stored */
        {1, 0, {17}, 50003},      /* beyond the digital channels */
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.u16Status);
        VmpRequest stReq = Req(VMP_MSG_SET_CHL_QUOTA_MSG).Ie(5, Chl(c.vecChls[0]));
        // The first channel travels in IE 5, further ones in repeated IE 7, and the one quota
        // applies to all of them.
        for (size_t i = 1; i < c.vecChls.size(); i++)
            stReq.Ie(7, Chl(c.vecChls[i]));
        stReq.Ie(753, VMP_CHL_QUOTA_S{c.u32Video, c.u32Pic, 1});
        EXPECT_EQ(c.u16Status, Status(stReq));
    }
    // Row one gave channel 1 a video quota of 4; the 0 comes from row four, so zero quotas are
    // really written.
    EXPECT_EQ(0u, StorRec(1).u32VideoQuota);
    /* The first set reached the stream (update, whence 1 for a schedule
     * stream) and the picture storage. */
    ASSERT_FALSE(StorSrCalls().empty());
    EXPECT_EQ(DRV_SR_UPDATE_STREAM, StorSrCalls()[0].u32Cmd);
    EXPECT_EQ(1u, StorSrCalls()[0].u32Whence);
    DRV_PIC_STOR_S stPic{};
    ASSERT_TRUE(DRV_PicStorGet(2, &stPic));
    /* 743 reads the channel's quotas back. */
    ASSERT_EQ(0, Status(Req(VMP_MSG_SET_CHL_QUOTA_MSG).Ie(5, Chl(4)).Ie(753, VMP_CHL_QUOTA_S{3, 2, 1})));
    VmpFrame stRsp = Call(Req(VMP_MSG_GET_CHL_QUOTA_MSG).Ie(5, Chl(4)));
    VMP_CHL_QUOTA_INFO_S stInfo{};
    VMP_DISK_GROUP_CAP_S stGrp{};
    ASSERT_TRUE(stRsp.IeAs(752, &stInfo));
    ASSERT_TRUE(stRsp.IeAs(810, &stGrp));
    EXPECT_EQ(3u, stInfo.u32VideoQuota);
    EXPECT_EQ(2u, stInfo.u32PicQuota);
    // The capacity of the group in GB, not the 5 GB this channel has been given.
    EXPECT_EQ(10u, stInfo.u32Total);
    EXPECT_EQ(0u, stGrp.u32Capacity) << "groups off: no group capacity";
    EXPECT_EQ(1u, stGrp.u32GroupNo);
}

TEST_F(StorQuotaEnv, AllChannelsPageByPage)
{
    // Channel 16 gets group 4, video quota 7 and picture quota 1, so the last entry is
    // recognisable.
    SetStorRec(16, 4, 7, 1);
    struct Case {
        uint32_t u32Rows, u32Page;
        uint16_t u16Status;
        size_t ulEntries;
    };
    // Pages count from 0. With 5 rows a page, page 3 starts after 15 channels and holds the 16th
    // alone, and page 4 lies past the end and is refused. A row count of 0 turns paging off: all
    // 16 come back even with page 9.
    const Case astCases[] = {{5, 3, 0, 1}, {5, 4, 102, 0}, {0, 9, 0, 16}, {5, 0, 0, 5}};
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.u32Page);
        VmpFrame stRsp = Call(Req(VMP_MSG_GET_ALL_CHL_QUOTA_MSG).Ie(661, VMP_PAGE_INFO_S{c.u32Rows, c.u32Page}));
        EXPECT_EQ(c.u16Status, stRsp.stHead.u16Status);
        auto vec = All<VMP_CHL_QUOTA_S>(stRsp, 753);
        ASSERT_EQ(c.ulEntries, vec.size());
        // The single entry of page 3 must be channel 16, set apart at the top of the test.
        if (c.u32Page == 3) {
            EXPECT_EQ(7u, vec[0].u32VideoQuota);
            EXPECT_EQ(4u, vec[0].u32GroupNo);
        }
    }
}

TEST_F(StorQuotaEnv, DeletedChannelKeepsOnlyItsGroup)
{
    // Group 6, video quota 5, picture quota 3: all differ from the defaults, so what is kept and
    // what is cleared can both be seen.
    SetStorRec(2, 6, 5, 3);
    const VMP_RES_CODE_S stChl = Chl(2);
    // The event field takes a non-const pointer, hence the cast. The event refers to the local
    // stChl, which lives through the direct call below.
    BP_EVENT_S stEv{1, 256, sizeof(stChl), const_cast<VMP_RES_CODE_S *>(&stChl)};
    STOR_EventChlDeleted(&stEv);
    CFG_STOR_PARAM_S st = StorRec(2);
    EXPECT_EQ(6u, st.u8DiskGroup);
    EXPECT_EQ(0u, st.u32VideoQuota);
    EXPECT_EQ(0u, st.u32PicQuota);
    /* Stream update with the schedule bit, then stop and release. */
    ASSERT_EQ(3u, StorSrCalls().size());
    EXPECT_EQ(DRV_SR_UPDATE_STREAM, StorSrCalls()[0].u32Cmd);
    EXPECT_EQ(STOR_REASON_NORMAL, StorSrCalls()[0].u64Reasons);
    EXPECT_EQ(DRV_SR_STOP_STREAM, StorSrCalls()[1].u32Cmd);
    EXPECT_EQ(DRV_SR_RELEASE_STREAM, StorSrCalls()[2].u32Cmd);
    DRV_PIC_STOR_S stPic{};
    // The picture storage entry of the channel is gone too, not merely set to zero.
    EXPECT_FALSE(DRV_PicStorGet(2, &stPic));
}

TEST_F(StorDiskEnv, UnpluggedDiskRaisesOfflineAndOnlineAlarms)
{
    std::vector<DRV_ALARM_REPORT_S> vecSeen;
    std::mutex mtx;
    // Registering for an event needs a module handle, which this stand-alone watcher provides.
    FakeModule &stWatch = AddModule("stor_watch", FakeModule::Mode::Answer);
    BP_EVENT_REG_S stReg{DRV_ALARM_EV_MAJOR, DRV_ALARM_EV_REPORT,
                         [](const BP_EVENT_S *pstEv, void *pArg) {
                             auto *pPair = static_cast<std::pair<std::mutex *, std::vector<DRV_ALARM_REPORT_S> *> *>(pArg);
                             DRV_ALARM_REPORT_S st{};
                             // Copies no more than the event carries or the struct holds; with a
                             // shorter event the rest stays zero.
                             memcpy(&st, pstEv->pData, std::min<size_t>(sizeof(st), pstEv->u32DataLen));
                             std::lock_guard<std::mutex> lk(*pPair->first);
                             pPair->second->push_back(st);
                         },
                         nullptr};
    // Handed over by address, so the pair, the mutex and the vector must all stay alive while
    // events can still arrive.
    std::pair<std::mutex *, std::vector<DRV_ALARM_REPORT_S> *> stArg{&mtx, &vecSeen};
    stReg.pArg = &stArg;
    ASSERT_EQ(0u, BP_RegEvent(stWatch.Handle(), &stReg));
    ASSERT_EQ(0u, DRV_DiskPlug(0, 1, false));
    ASSERT_EQ(0u, DRV_DiskPlug(0, 1, true));
    ASSERT_TRUE(WaitUntil([&] {
        // The lock is taken anew for each poll and released in between, so the handler can append
        // its report while the test waits.
        std::lock_guard<std::mutex> lk(mtx);
        return vecSeen.size() >= 2;
    }));
    std::lock_guard<std::mutex> lk(mtx);
    EXPECT_EQ(206u, vecSeen[0].u16AlarmType);
    // The online alarm is the offline type plus 1000: 206 and 1206.
    EXPECT_EQ(1206u, vecSeen[1].u16AlarmType);
    // Byte 7 holds the channel, slot 1 counted from 1, and byte 4 the type 10 of a local disk.
    EXPECT_EQ(2u, vecSeen[1].au8ResCode[7]);
    EXPECT_EQ(10u, vecSeen[1].au8ResCode[4]);
}

TEST_F(StorDiskEnv, DiskOnlineWithGroupsOffPutsTheDiskInGroupOne)
{
    // Slot 1 of unit 0 starts read-only in group 004, so the handler has a group to replace and an
    // attribute to preserve.
    DRV_DISK_PROP_S stP{1, 0, 1, "004"};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_SET_PROP, &stP, sizeof(stP)));
    CORE_ALARM_REPORT_S stRep{};
    stRep.stResCode = Disk(0, 1);
    stRep.u16AlarmType = 1206;
    // The handler is called directly with a report on the stack, so its effects can be checked at
    // once without waiting.
    BP_EVENT_S stEv{0, 16, sizeof(stRep), &stRep};
    STOR_EventDiskOnline(&stEv);
    const std::string strMeta = m_pRoot->ReadFile("/var/lib/nvrsim/disk/0-1/meta");
    EXPECT_NE(std::string::npos, strMeta.find("group=001"));
    EXPECT_NE(std::string::npos, strMeta.find("property=1")) << "a read-only disk keeps its property";
    STOR_CFG_DISK_ATTR_S stRec{0, 1, {}, 0};
    ASSERT_EQ(0u, Cfg_Get(CFG_DISK_ATTR_CMD, &stRec));
    // No attribute record was stored by this test, so the 1 has to come from the disk's own
    // property.
    EXPECT_EQ(1u, stRec.u32Attr);
}

TEST_F(StorDiskEnv, StartUpPushesStoredAttributes)
{
    // Slot 1 alone gets a stored attribute; the other slots show what happens without a record.
    STOR_CFG_DISK_ATTR_S stRec{0, 1, {}, 1};
    ASSERT_EQ(0u, Cfg_Set(CFG_DISK_ATTR_CMD, &stRec));
    EXPECT_EQ(0u, STOR_InitDiskProperty());
    auto vec = Calls("DRV_DiskCtl", DRV_DISK_SET_PROP);
    ASSERT_EQ(3u, vec.size()) << "every slot, a slot never set as read-write";
    DRV_DISK_PROP_S stP{};
    // Entry 1 is slot 1, as the slots are pushed in ascending order.
    memcpy(&stP, vec[1].vecIn.data(), sizeof(stP));
    EXPECT_EQ(1u, stP.u32Attr);
    EXPECT_STREQ("001", stP.szGroup);
    // Run against the stores as they are; these three calls are checked for success, not for what
    // they send.
    EXPECT_EQ(0u, STOR_InitWorkMode());
    EXPECT_EQ(0u, STOR_InitSmartEnable());
    EXPECT_EQ(0u, STOR_InitDiskGroup());
    /* The RAID mode the driver gets at start-up is the stored one. */
    const uint32_t u32Raid = 3;
    ASSERT_EQ(0u, Cfg_Set(CFG_RAID_MODE_CMD, &u32Raid));
    DRV_TraceClear();
    EXPECT_EQ(0u, STOR_InitRaidMode());
    vec = Calls("DRV_DiskCtl", DRV_DISK_SET_RAID_MODE);
    ASSERT_EQ(1u, vec.size());
    // The mode reaches the driver as a four-byte integer whose low byte comes first on a
    // little-endian machine, hence the 3 in byte 0.
    ASSERT_EQ(4u, vec[0].vecIn.size());
    EXPECT_EQ(3u, vec[0].vecIn[0]);
}

} // namespace
