/*
 * Restart, shutdown and the install of an upgrade hand the box to a script
 * or tool that ends the process; the recordings are closed before it runs.
 * A camera records into the simulated store (its RTP fed into a mixer on
 * the virtual clock), and the stand-in tools take a copy of the index rows
 * when they are invoked: the rows are final then (end after begin, size the
 * file's), and no frame is written after. The update tool's check runs
 * while recording goes on; a script that is not there stops nothing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "platform/drv/drv_stor.h"
#include "tests/mt/mt_env.h"
#include "tests/stor/stor_feeder.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMixer = 0x5200;

/* One index row: begin, end and size as the index holds them. */
struct Row {
    uint32_t u32Begin = 0, u32End = 0;
    uint64_t u64Size = 0;
    bool operator==(const Row &) const = default;
};
using Rows = std::map<std::string, Row>; /* by file name */

/* The stand-in that also copies the index rows into its line of the tools
 * log, as "<argv> | name,begin,end,size ...", before it would end the
 * process; sqlite3 by its host path, as the root's PATH has no such tool. */
std::string SnapshotScript()
{
    return "#!/bin/sh\n"
           "name=${0##*/}\n"
           "root=${0%/usr/bin/*}\n"
           "line=$name\n"
           "for a in \"$@\"; do line=\"$line $a\"; done\n"
           "rows=\n"
           "for db in \"$root\"/var/lib/nvrsim/disk/*/index.db; do\n"
           "  [ -f \"$db\" ] && rows=\"$rows $('" +
           TestWhich("sqlite3") +
           "' \"$db\" \"SELECT group_concat(name||','||begin||','||end||','||size, ' ') FROM segments\")\"\n"
           "done\n"
           "printf '%s |%s\\n' \"$line\" \"$rows\" >>\"$root/var/log/tools.log\"\n";
}

Rows ParseRows(const std::string &strList)
{
    Rows mapRows;
    std::istringstream iss(strList);
    std::string strItem;
    while (iss >> strItem) {
        std::istringstream issItem(strItem);
        std::string strName, strBegin, strEnd, strSize;
        if (std::getline(issItem, strName, ',') && std::getline(issItem, strBegin, ',') &&
            std::getline(issItem, strEnd, ',') && std::getline(issItem, strSize, ','))
            mapRows[strName] = Row{static_cast<uint32_t>(std::stoul(strBegin)),
                                   static_cast<uint32_t>(std::stoul(strEnd)), std::stoull(strSize)};
    }
    return mapRows;
}

class MtHandOver : public MtEnv {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MtEnv::SetUp());
        for (const char *psz : {"disks=2", "disk0.size_mb=256", "disk1.size_mb=256"}) {
            const std::string str = psz;
            SYS_BoardSet(str.substr(0, str.find('=')).c_str(), str.substr(str.find('=') + 1).c_str());
        }
        for (const char *pszTool : {"reboot.sh", "onoff.sh", "update"})
            Tool(pszTool, SnapshotScript());
        DRV_SRReset();
        DRV_SRSourceSet(1, 1, kMixer);
        m_pFeed = std::make_unique<StorFeeder>(StorClipGet(m_pRoot->Dir()), kMixer);
    }
    void TearDown() override
    {
        m_pFeed.reset();
        DRV_SRSourceSet(1, 1, 0);
        MtEnv::TearDown();
        /* The store's pump thread outlives the case: on the virtual clock
         * it waits instead of pumping while the process ends. */
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    }

    static SR_STREAM_INFO_S Block()
    {
        SR_STREAM_INFO_S st{};
        snprintf(st.szCamCode, sizeof(st.szCamCode), "%s", "cam1");
        snprintf(st.szResCode, sizeof(st.szResCode), "%s", "001");
        st.u8ChanType = DRV_SR_TYPE_CAM_MAIN;
        st.u64RecType = 0x80;
        st.u32Whence = 1;
        return st;
    }
    /* Channel 1 records for u32Ms (a fresh store: the last hand-over's
     * stop ends with the process, here with the reset). */
    void Record(uint32_t u32Ms)
    {
        DRV_SRReset();
        SR_STREAM_INFO_S st = Block();
        ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_SETUP_STREAM, &st, sizeof(st)));
        ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_START_STREAM, &st, sizeof(st)));
        m_pFeed->Play(u32Ms);
    }
    /* The index as the store holds it now, and each file's size. */
    static Rows IndexRows(std::map<std::string, uint64_t> *pmapFiles)
    {
        Rows mapRows;
        for (const DRV_SEGMENT_INFO_S &st : DRV_SRSegments()) {
            const std::string strName = st.strPath.substr(st.strPath.rfind('/') + 1);
            mapRows[strName] = Row{st.u32Begin, st.u32End, st.u64Size};
            std::error_code ec;
            (*pmapFiles)[strName] = fs::file_size(st.strPath, ec);
        }
        return mapRows;
    }
    /* The rows the tool copied when it was invoked with this line. */
    bool ToolRows(const std::string &strLine, Rows *pmapRows)
    {
        std::string strFound;
        const bool bSeen = WaitUntil(
            [&] {
                std::istringstream iss(ToolsLog());
                for (std::string str; std::getline(iss, str);)
                    if (str.rfind(strLine + " |", 0) == 0) {
                        strFound = str.substr(strLine.size() + 2);
                        return true;
                    }
                return false;
            },
            kTestProcessWaitMs);
        *pmapRows = ParseRows(strFound);
        return bSeen;
    }

    std::unique_ptr<StorFeeder> m_pFeed;
};

TEST_F(MtHandOver, RecordingsAreFinalWhenTheToolThatEndsTheProcessRuns)
{
    m_pRoot->WriteFile("/tmp/fw.bin", "image");
    const std::string strReal = fs::canonical(m_pRoot->Path("/tmp/fw.bin")).string();
    struct CASE_S {
        const char *pszWhat;
        uint16_t u16Cmd;
        std::string strTool;
    };
    const CASE_S astCases[] = {
        {"restart", VMP_MSG_MT_RESTART, "reboot.sh"},
        {"shutdown", VMP_MSG_MT_SHUTDOWN, "onoff.sh"},
        {"upgrade", VMP_MSG_MT_UPGRADE_SYSTEM, "update -local " + strReal + " all -force"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        MT_ResetForTest();
        ClearTools();
        ASSERT_NO_FATAL_FAILURE(Record(2000));
        std::map<std::string, uint64_t> mapFiles;
        const Rows mapOpen = IndexRows(&mapFiles);
        /* One row open (the earlier cases' are closed): what a process
         * that simply ends leaves behind. */
        EXPECT_EQ(1, std::count_if(mapOpen.begin(), mapOpen.end(), [](const auto &pr) {
                      return pr.second.u32End == pr.second.u32Begin && pr.second.u64Size == 0;
                  }));

        VmpRequest stReq = Req(stCase.u16Cmd);
        if (stCase.u16Cmd == VMP_MSG_MT_UPGRADE_SYSTEM)
            stReq.Ie(VMP_IE_FILE_PATH, PathIe("/tmp/fw.bin"));
        EXPECT_EQ(0, Status(stReq));
        Rows mapTool;
        if (stCase.u16Cmd == VMP_MSG_MT_UPGRADE_SYSTEM) {
            /* The image's check is no hand-over: recording goes on. */
            ASSERT_TRUE(ToolRows("update -local " + strReal + " -check", &mapTool)) << ToolsLog();
            EXPECT_EQ(mapOpen, mapTool);
        }
        /* The camera keeps sending while the 3 s pass: the segment stays
         * open unless the hand-over closes it. */
        Settle();
        m_pFeed->Play(3000);
        ASSERT_TRUE(ToolRows(stCase.strTool, &mapTool)) << ToolsLog();

        const Rows mapFinal = IndexRows(&mapFiles);
        EXPECT_EQ(mapFinal, mapTool) << ToolsLog();
        EXPECT_EQ(mapOpen.size(), mapFinal.size());
        for (const auto &[strName, stRow] : mapFinal) {
            SCOPED_TRACE(strName);
            EXPECT_GE(stRow.u32End, stRow.u32Begin + 1);
            EXPECT_GT(stRow.u64Size, 0u);
            EXPECT_EQ(mapFiles[strName], stRow.u64Size);
        }
        /* The camera goes on sending: nothing more is written. */
        m_pFeed->Play(1000);
        std::map<std::string, uint64_t> mapFilesAfter;
        EXPECT_EQ(mapFinal, IndexRows(&mapFilesAfter));
        EXPECT_EQ(mapFiles, mapFilesAfter);
    }
}

TEST_F(MtHandOver, AMissingScriptStopsNoRecording)
{
    ASSERT_EQ(0, unlink(m_pRoot->Path("/usr/bin/reboot.sh").c_str()));
    ASSERT_NO_FATAL_FAILURE(Record(2000));
    EXPECT_EQ(0, Status(Req(VMP_MSG_MT_RESTART)));
    Settle();
    m_pFeed->Play(3000);
    ASSERT_TRUE(m_pLog->WaitFor("Failed to start /usr/bin/reboot.sh"));
    EXPECT_EQ(1u, m_pLog->TakeSevere("Failed to start /usr/bin/reboot.sh"));
    /* Still recording: the open segment's frame index grows (a flush
     * brings what the muxer holds to the file, and its frames to it). */
    std::map<std::string, uint64_t> mapFiles;
    const Rows mapRows = IndexRows(&mapFiles);
    ASSERT_EQ(1u, mapRows.size());
    const std::string strTs = DRV_SRSegments().at(0).strPath;
    const std::string strIdx = strTs.substr(0, strTs.size() - 3) + ".idx";
    SR_FLUSH_S stFlush{};
    stFlush.au8Chan[0] = DRV_SR_TYPE_CAM_MAIN;
    ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_FLUSH_RES, &stFlush, sizeof(stFlush)));
    std::error_code ec;
    const uintmax_t ulBefore = fs::file_size(strIdx, ec);
    m_pFeed->Play(1000);
    ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_FLUSH_RES, &stFlush, sizeof(stFlush)));
    EXPECT_GT(fs::file_size(strIdx, ec), ulBefore);
}

} // namespace
