/*
 * Telnet switch, newest-firmware query and its read-back, maintenance
 * export with the real report stand-in, custom language import, and the
 * camera lists, through the gateway.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "src/frame/core_net.h"
#include "src/vmp_msg/vmp_msg_ipc_add.h"
#include "src/vmp_msg/vmp_msg_ipc_query.h"
#include "src/vmp_msg/vmp_msg_net.h"
#include "tests/mt/mt_env.h"

namespace fs = std::filesystem;

namespace {

class MtMisc : public MtEnv {};

TEST_F(MtMisc, TelnetRunsOnlyOnAChangeAndIsOffAtStart)
{
    /* Registration ended any telnetd first. */
    EXPECT_EQ(0u, ToolsLog().find("killall telnetd\n")) << ToolsLog();
    // Starts at 7 so that the 0 expected below can only come from the answer.
    VMP_U32_S stGot{7};
    ASSERT_TRUE(Call(Req(VMP_MSG_QUERY_TELNET)).IeAs(VMP_IE_TELNET_ENABLE, &stGot));
    EXPECT_EQ(0u, stGot.u32Value);
    ClearTools();
    // The second, identical request is answered 0 too but must run nothing: the whole log is
    // compared, so a second killall and telnetd pair would fail the check.
    EXPECT_EQ(0, Status(Req(VMP_MSG_SET_TELNET).Ie(VMP_IE_TELNET_ENABLE, U32(1))));
    EXPECT_EQ(0, Status(Req(VMP_MSG_SET_TELNET).Ie(VMP_IE_TELNET_ENABLE, U32(1))));
    EXPECT_EQ("killall telnetd\ntelnetd\n", ToolsLog());
    ClearTools();
    EXPECT_EQ(0, Status(Req(VMP_MSG_SET_TELNET).Ie(VMP_IE_TELNET_ENABLE, U32(0))));
    EXPECT_EQ("killall telnetd\n", ToolsLog());
    ASSERT_TRUE(Call(Req(VMP_MSG_QUERY_TELNET)).IeAs(VMP_IE_TELNET_ENABLE, &stGot));
    EXPECT_EQ(0u, stGot.u32Value);
}

TEST_F(MtMisc, NewestQueryAsksTheNetworkModuleWithTheRecordersOwnData)
{
    // Three different values, so that a swapped field shows: version_b has to arrive in szUv and
    // version_a in szHv.
    SYS_BoardSet("sw_version", "V2.1.0");
    SYS_BoardSet("version_a", "HW-A1");
    SYS_BoardSet("version_b", "HW-B2");
    EXPECT_EQ(0, Status(Req(VMP_MSG_SOFTWARE_NEWEST_QUERY)));
    ASSERT_EQ(1u, m_pNet->CountCmd(VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER));
    const std::vector<uint8_t> vecBody = m_pNet->Body(m_pNet->IndexOfCmd(VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER));
    // The structure starts four bytes into the body; the size check keeps the copy below inside
    // the vector.
    ASSERT_GE(vecBody.size(), 4u + sizeof(VMP_SOFTWARE_INFO_S));
    VMP_SOFTWARE_INFO_S st{};
    memcpy(&st, vecBody.data() + 4, sizeof(st));
    EXPECT_EQ(0, st.stResCode.u8MappingChlIndex);
    EXPECT_STREQ("V2.1.0", st.szEv);
    EXPECT_STREQ("HW-B2", st.szUv);
    EXPECT_STREQ("HW-A1", st.szHv);
    EXPECT_STREQ("NVRTEST0001", st.szSn);
    const std::string strStat = m_pRoot->ReadFile("/tmp/update_version_stat.log");
    // The record has a fixed length of 1000 bytes. Its text takes 16 of them here, and c_str()
    // ends the comparison at the first NUL after it.
    ASSERT_EQ(1000u, strStat.size());
    EXPECT_EQ("Stat:1,XmlSize:0", std::string(strStat.c_str()));
    struct stat stFile = {};
    ASSERT_EQ(0, stat(m_pRoot->Path("/tmp/update_version_stat.log").c_str(), &stFile));
    EXPECT_EQ(0600u, stFile.st_mode & 0777);
    // A plain query does not occupy the recorder; the same command with the mode set to 1, next,
    // does.
    EXPECT_EQ(MT_BUSY_IDLE, MT_GetBusyState());
    /* With the flag 1 it is the grant: nothing sent, the recorder busy. */
    EXPECT_EQ(0, Status(Req(VMP_MSG_SOFTWARE_NEWEST_QUERY).Ie(VMP_IE_NEWEST_QUERY_MODE, U32(1))));
    // Still the one message of the first query.
    EXPECT_EQ(1u, m_pNet->CountCmd(VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER));
    EXPECT_EQ(MT_BUSY_SYSTEM, MT_GetBusyState());
    m_pRoot->WriteFile("/tmp/fw.bin", "image");
    // The image exists, so the refusal comes from the busy state the grant has just set.
    EXPECT_EQ(50723, Status(Req(VMP_MSG_MT_UPGRADE_SYSTEM).Ie(VMP_IE_FILE_PATH, PathIe("/tmp/fw.bin"))));
}

// Builds the status record in its fixed form: StatRec(0, 456) is the 18 characters
// "Stat:0,XmlSize:456" followed by 982 NUL bytes.
std::string StatRec(uint32_t u32Stat, size_t ulSize)
{
    std::string str = "Stat:" + std::to_string(u32Stat) + ",XmlSize:" + std::to_string(ulSize);
    str.resize(1000, '\0');
    return str;
}

TEST_F(MtMisc, VersionReadBackParsesTheServersAnswer)
{
    SYS_BoardSet("sw_version", "V2.1.0");
    SYS_BoardSet("build_date", "2026-11-30");
    // The second item has only a version and a size, so an item with missing elements still has to
    // be listed, after the first.
    const std::string strItems = "<?xml version=\"1.0\"?><r><item><ev>V3.0</ev><date>2026-12-01</date>"
                                 "<url>http://u/fw3.bin</url><vd>d3</vd><uc>c3</uc><size>123</size></item>"
                                 "<item><ev>V3.1</ev><size>456</size></item></r>";
    struct CASE_S {
        const char *pszName;
        uint32_t u32Stat;
        std::string strXml;
        size_t ulClaim; /* XmlSize written; 0: the text's size */
        uint16_t u16Status;
        std::vector<std::pair<std::string, uint32_t>> vecWant; /* version, size */
    };
    // With uf false the recorder answers its own version with size 0 and ignores the item X. The
    // malformed text lacks the last bracket of its end tag. The last row claims 1048577 bytes, one
    // more than 1 MiB, for a text of four characters, and is refused with 112.
    const CASE_S astCases[] = {
        {"running", 1, "", 0, 0, {}},
        {"no version file", 0, "<r><uf>false</uf><item><ev>X</ev></item></r>", 0, 0, {{"V2.1.0", 0}}},
        {"items", 0, strItems, 0, 0, {{"V3.0", 123}, {"V3.1", 456}}},
        {"no items", 0, "<r><other>1</other></r>", 0, 0, {}},
        {"malformed", 0, "<r><item><ev>V3</item></r", 0, 112, {}},
        {"too large", 0, "<r/>", (1u << 20) + 1, 112, {}},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // Both files have to be in place before the call, as each row replaces what the row before
        // left. A claim of 0 writes the true length of the text.
        m_pRoot->WriteFile("/tmp/update_version_stat.log",
                           StatRec(stCase.u32Stat, stCase.ulClaim != 0 ? stCase.ulClaim : stCase.strXml.size()));
        m_pRoot->WriteFile("/tmp/update_version.log", stCase.strXml);
        VmpFrame stRsp = Call(Req(VMP_MSG_QRY_SOFTWARE_VERSION_RESULT));
        ASSERT_EQ(stCase.u16Status, stRsp.stHead.u16Status);
        // A refused row carries no versions or state to compare.
        if (stCase.u16Status != 0)
            continue;
        std::vector<VMP_SOFTWARE_VERSION_S> vecGot;
        // One answer holds an element per version, so they are collected in order; the exact size
        // is checked before the bytes are copied into the structure.
        for (const auto &stIe : stRsp.vecIes)
            if (stIe.u16Type == VMP_IE_SOFTWARE_VERSION && stIe.vecBody.size() == sizeof(VMP_SOFTWARE_VERSION_S)) {
                VMP_SOFTWARE_VERSION_S st{};
                memcpy(&st, stIe.vecBody.data(), sizeof(st));
                vecGot.push_back(st);
            }
        // Fatal on purpose: the loop and the checks by row name below index both vectors without
        // looking at their sizes again.
        ASSERT_EQ(stCase.vecWant.size(), vecGot.size());
        for (size_t i = 0; i < vecGot.size(); ++i) {
            EXPECT_EQ(stCase.vecWant[i].first, vecGot[i].szText1);
            EXPECT_EQ(stCase.vecWant[i].second, vecGot[i].u32Value);
        }
        // 9 is a value no row expects, so an element left unfilled would show.
        VMP_U32_S stStat{9};
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_SOFTWARE_STAT, &stStat));
        EXPECT_EQ(stCase.u32Stat, stStat.u32Value);
        // The text fields do not follow the order of the XML: date, uc, url and vd land in szText2
        // to szText5.
        if (std::string(stCase.pszName) == "items") {
            EXPECT_STREQ("2026-12-01", vecGot[0].szText2);
            EXPECT_STREQ("c3", vecGot[0].szText3);
            EXPECT_STREQ("http://u/fw3.bin", vecGot[0].szText4);
            EXPECT_STREQ("d3", vecGot[0].szText5);
        }
        // The date is the build_date set on the board above, not one from the XML.
        if (std::string(stCase.pszName) == "no version file") {
            EXPECT_STREQ("2026-11-30", vecGot[0].szText2);
        }
    }
}

TEST_F(MtMisc, MaintenanceExportPacksTheLogsIntoOneArchive)
{
    // The report script from the source tree is installed as it is; the empty braces are the end
    // iterator, so the whole file is read.
    std::ifstream stIn(TestSourceDir() + "/tools/stand-ins/systemreport.sh");
    Tool("systemreport.sh", std::string(std::istreambuf_iterator<char>(stIn), {}));
    // Links bring the host's own programs into the root's /usr/bin, where the script can find
    // them.
    for (const char *pszTool : {"tar", "gzip", "mv"})
        ASSERT_EQ(0, symlink(("/bin/" + std::string(pszTool)).c_str(), m_pRoot->Path("/usr/bin/" + std::string(pszTool)).c_str()));
    m_pRoot->WriteFile("/var/log/core.log", "a log line\n");
    // An earlier export, recognised by its name of 14 digits and _log.tgz, is removed by the new
    // one; keep.tgz does not fit that pattern and has to stay.
    m_pRoot->WriteFile("/tmp/20200101000000_log.tgz", "old");
    m_pRoot->WriteFile("/tmp/keep.tgz", "someone else's");
    VmpFrame stRsp = Call(Req(VMP_MSG_MT_MAINTAIN_EXPORT));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    VMP_FILE_PATH_S stPath{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_FILE_PATH, &stPath));
    const std::string strName(stPath.szPath);
    // 5 + 14 + 8 = 27 characters, the 14 being the digits of a time stamp as in the old archive's
    // name.
    ASSERT_EQ(std::string("/tmp/").size() + 14 + std::string("_log.tgz").size(), strName.size()) << strName;
    // The answer names the archive before it is packed, so the test waits for the file and for the
    // end of the export.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(m_pRoot->Path(strName)) && g_stMt.u32ExportBusy == 0; },
                          kTestProcessWaitMs)); /* the report script, tar and gzip run */
    TestProcess stTar({"/usr/bin/tar", "-tzf", m_pRoot->Path(strName)}, m_pRoot->Dir());
    int s32Code = -1;
    // The exit code is only meaningful once the wait has succeeded; until then it stays -1.
    ASSERT_TRUE(stTar.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(0, s32Code);
    EXPECT_NE(std::string::npos, stTar.Stdout().find("log/core.log")) << stTar.Stdout();
    struct stat st = {};
    // lstat does not follow a link, so the mode is that of the entry itself.
    ASSERT_EQ(0, lstat(m_pRoot->Path(strName).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_FALSE(fs::exists(m_pRoot->Path("/tmp/20200101000000_log.tgz")));
    EXPECT_TRUE(fs::exists(m_pRoot->Path("/tmp/keep.tgz")));
}

TEST_F(MtMisc, ASecondExportWhileTheFirstPacksIs50226)
{
    // Reading from the fifo blocks until somebody writes to it, which holds the first export open
    // for as long as the test needs.
    ASSERT_EQ(0, mkfifo(m_pRoot->Path("/tmp/gate").c_str(), 0600));
    // The script finds the root by cutting /usr/bin/ and its own name from its path, then waits at
    // the gate before it leaves an archive.
    Tool("systemreport.sh", "#!/bin/sh\nroot=${0%/usr/bin/*}\nread -r x <\"$root/tmp/gate\"\n"
                            "printf 'tgz' >\"$root/tmp/systemreport.tgz\"\n");
    EXPECT_EQ(0, Status(Req(VMP_MSG_MT_MAINTAIN_EXPORT)));
    EXPECT_EQ(50226, Status(Req(VMP_MSG_MT_MAINTAIN_EXPORT)));
    // Opening the fifo for writing waits for the script to open its end, so the line cannot be
    // written too early and be lost.
    std::ofstream(m_pRoot->Path("/tmp/gate")) << "go\n";
    ASSERT_TRUE(WaitUntil([&] { return g_stMt.u32ExportBusy == 0; }, kTestProcessWaitMs));
    // Accepted again, so the end of the first export has released the busy mark. This run waits at
    // the gate as well and needs its own line, or its script would stay blocked after the case.
    EXPECT_EQ(0, Status(Req(VMP_MSG_MT_MAINTAIN_EXPORT)));
    std::ofstream(m_pRoot->Path("/tmp/gate")) << "go\n";
    ASSERT_TRUE(WaitUntil([&] { return g_stMt.u32ExportBusy == 0; }, kTestProcessWaitMs));
}

TEST_F(MtMisc, LanguagePackageImportAndRemovalRestartTheRecorder)
{
    /* Another name never lands beside the recorder's own state files. */
    m_pRoot->WriteFile("/mnt/usb/rtc", "12345");
    // Source and target differ in content, so an import that overwrote the state file would be
    // seen.
    m_pRoot->WriteFile("/var/runtime/rtc", "0");
    EXPECT_EQ(102, Status(Req(VMP_MSG_MT_CUSTOM_LANG_IMPORT)
                              .Ie(VMP_IE_ENABLED, U32(0))
                              .Ie(VMP_IE_FILE_PATH, PathIe("/mnt/usb/rtc"))));
    EXPECT_EQ("0", m_pRoot->ReadFile("/var/runtime/rtc"));
    m_pRoot->WriteFile("/mnt/usb/translation.zip", "PK-language");
    // 0 in this element imports the package, 1 removes it; the removal below is sent with an empty
    // path.
    EXPECT_EQ(0, Status(Req(VMP_MSG_MT_CUSTOM_LANG_IMPORT)
                            .Ie(VMP_IE_ENABLED, U32(0))
                            .Ie(VMP_IE_FILE_PATH, PathIe("/mnt/usb/translation.zip"))));
    EXPECT_EQ("PK-language", m_pRoot->ReadFile("/var/runtime/translation.zip"));
    Advance(3000);
    EXPECT_TRUE(WaitTool("reboot.sh"));
    // Without this the reboot line of the import would satisfy the wait after the removal.
    ClearTools();
    EXPECT_EQ(0, Status(Req(VMP_MSG_MT_CUSTOM_LANG_IMPORT).Ie(VMP_IE_ENABLED, U32(1)).Ie(VMP_IE_FILE_PATH, PathIe(""))));
    EXPECT_FALSE(fs::exists(m_pRoot->Path("/var/runtime/translation.zip")));
    Advance(3000);
    EXPECT_TRUE(WaitTool("reboot.sh"));
}

TEST_F(MtMisc, CameraListsAnswerEveryReportedCamera)
{
    // Answered 0 although no camera has reported yet.
    EXPECT_EQ(0, Status(Req(VMP_MSG_MT_UPGRADE_IPC_STAT)));
    VMP_IPC_SOFTWARE_S st{};
    st.stResCode.u8MappingChlIndex = 2;
    snprintf(st.szSoftVersion, sizeof(st.szSoftVersion), "V9");
    snprintf(st.szSerialNum, sizeof(st.szSerialNum), "SER2");
    snprintf(st.szModel, sizeof(st.szModel), "MODEL2");
    snprintf(st.szManufacturer, sizeof(st.szManufacturer), "MAKER");
    /* The camera manager's report, as message 11011. */
    VmpRequest stPut(11011, 1);
    stPut.Ie(VMP_IE_IPC_SOFTWARE, st);
    std::vector<uint8_t> vecBytes = stPut.Bytes();
    BP_MSG_HEAD_S *pstMsg = nullptr;
    ASSERT_EQ(0u, BP_CreateLengthMsg(m_pNet->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
    // The copy starts at the message head, so the request's own header replaces the one the
    // message was created with.
    memcpy(pstMsg, vecBytes.data(), vecBytes.size());
    ASSERT_EQ(0u, m_pNet->SendTo(m_pstMt->u32ModId, pstMsg));
    // The sender keeps ownership of its message and frees it after sending.
    BP_FreeMsgData(pstMsg);
    // The module's reply shows that it has handled the report; only then may the list be asked
    // for.
    ASSERT_TRUE(m_pNet->WaitCount(1));
    EXPECT_EQ(0, m_pNet->Head(m_pNet->Count() - 1).u16Status);
    VmpFrame stRsp = Call(Req(1714));
    VMP_IPC_BASIC_INFO_EX_S stEx{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_IPC_BASIC_INFO_EX, &stEx));
    EXPECT_EQ(2, stEx.stResCode.u8MappingChlIndex);
    EXPECT_STREQ("MAKER", stEx.szText1);
    EXPECT_STREQ("MODEL2", stEx.szText2);
    EXPECT_STREQ("V9", stEx.szText3);
    EXPECT_STREQ("SER2", stEx.szText4);
    // The same answer carries the shorter element too, with the version in the same szText3.
    VMP_IPC_BASIC_INFO_S stBasic{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_IPC_BASIC_INFO, &stBasic));
    EXPECT_STREQ("V9", stBasic.szText3);
}

TEST_F(MtMisc, CameraRecoveryIsPassedToTheCameraSideAndItsStatusAnswered)
{
    VMP_RES_CODE_S stRes{};
    stRes.u8DevType = 17;
    stRes.u8MappingChlIndex = 3;
    stRes.u8ResType = 1;
    struct CASE_S {
        FakeModule::Mode enMode;
        uint16_t u16Status;
    };
    // The second row checks that the camera side's own failure code reaches the client unchanged.
    const CASE_S astCases[] = {{FakeModule::Mode::Answer, 0}, {FakeModule::Mode::Fail, 51301}};
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.u16Status);
        m_pOag->SetMode(stCase.enMode);
        m_pOag->SetFailStatus(51301);
        // The fake keeps the messages of earlier rows. Counting first makes the index lookup below
        // skip them and take the message of this row.
        const size_t ulBefore = m_pOag->CountCmd(753);
        EXPECT_EQ(stCase.u16Status, Status(Req(753).Ie(VMP_IE_RES_CODE, stRes).Ie(VMP_IE_RECOVERY_PARAM, U32(1))));
        ASSERT_EQ(ulBefore + 1, m_pOag->CountCmd(753));
        const std::vector<uint8_t> vecBody = m_pOag->Body(m_pOag->IndexOfCmd(753, ulBefore));
        // The elements sent above hold no such text, so the module has added it; it is searched
        // for anywhere in the body.
        EXPECT_NE(std::string::npos, std::string(vecBody.begin(), vecBody.end()).find("admin"));
    }
}

TEST(MtNtpServer, OnlyAddressLiteralsAndHostNamesPass)
{
    struct CASE_S {
        const char *pszServer;
        bool bOk;
    };
    // 63 + 1 + 63 = 127 characters pass. One more makes 128 and stretches the second label to 64,
    // and the name is refused; str64 shows that a single label of 64 is refused at a short total
    // length too.
    const std::string str127 = std::string(63, 'a') + "." + std::string(63, 'b');
    const std::string str128 = str127 + "c";
    const std::string str64(64, 'x');
    // The table keeps pointers into the strings above, which therefore have to outlive it.
    const CASE_S astCases[] = {
        {"192.168.1.10", true}, {"2001:db8::1", true}, {"pool.ntp.org", true}, {"ntp-1.example", true},
        {"a", true},          {str127.c_str(), true}, {str128.c_str(), false}, {"pool;reboot", false},
        {"", false},          {"-pool", false},      {"pool-.org", false},     {"a..b", false},
        {"$(reboot)", false}, {"a b", false},        {str64.c_str(), false},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszServer);
        EXPECT_EQ(stCase.bOk, CORE_IsValidNtpServer(stCase.pszServer));
    }
}

} // namespace
