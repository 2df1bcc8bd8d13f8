/*
 * The camera side's shared helpers: the snapshot download and its directory
 * guard against a real HTTP server (python3 http.server), the password
 * alternation from its settings, the XML pre-processing, the audio tables
 * and the recorder settings the loaded libraries read.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_clock.h"
#include "src/conf/conf_main.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/oag/oag_test_env.h"
#include "tests/support/fake_module.h"
#include "tests/support/log_trap.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

// Runs the camera side's helpers against a temporary root and checks return codes, files on disk,
// log lines and sent messages. Every test gets its own root and configuration on a virtual clock,
// while one Python picture server is shared by the suite. Download tests first ask for a path,
// which also makes the snapshot directory, then plant files or links beside it, download, and
// compare the return code with the size left on disk. Password and device-name tests write
// configuration records and see the helpers follow them. The last test puts answering modules in
// place of real ones and takes the sent message apart.
uint32_t CORE_RegCfgRecords();

namespace {

namespace fs = std::filesystem;

constexpr size_t kMiB = 1024 * 1024;

// The parent directory must exist already. A failed open or write is not reported here and shows
// only when a later check looks at the file.
void WriteBytes(const std::string &strPath, size_t ulLen)
{
    std::ofstream os(strPath, std::ios::binary | std::ios::trunc);
    std::string str(ulLen, 'p');
    os.write(str.data(), static_cast<std::streamsize>(str.size()));
}

/* Sets a file's modification time to a platform-clock second. */
void SetMtime(const std::string &strPath, int64_t s64Sec)
{
    // Access and modification time get the same second. The ASSERT leaves only this helper, not
    // the calling test, which goes on with the failure recorded.
    struct timespec ats[2] = {{s64Sec, 0}, {s64Sec, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, strPath.c_str(), ats, 0), 0) << strPath;
}

// A missing file gives SIZE_MAX, so it cannot be mistaken for an empty one, which gives 0.
size_t FileSize(const std::string &strPath)
{
    std::error_code ec;
    auto ul = fs::file_size(strPath, ec);
    return ec ? SIZE_MAX : static_cast<size_t>(ul);
}

/* The picture server, started once for the suite. */
class SnapPeer {
public:
    // The path is settled in the initialiser list before Start fills the directory and launches
    // the server. The body then waits up to 30 s for the server to print its port.
    SnapPeer()
        : m_strDir(fs::temp_directory_path() / ("snap_peer_" + std::to_string(getpid()))),
          m_upProc(Start(m_strDir))
    {
        std::string strOut;
        EXPECT_TRUE(m_upProc->WaitFor([&] { return m_upProc->Stdout().find("READY ") != std::string::npos; }, 30000))
            << m_upProc->Stderr();
        strOut = m_upProc->Stdout();
        size_t ul = strOut.find("READY ");
        // Skips the six characters of the marker: "READY 8080" leaves "8080", and stoi gives 8080.
        // Without the marker the port stays 0 and the failed wait above is what tells why.
        m_u16Port = ul == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(strOut.substr(ul + 6)));
    }
    ~SnapPeer()
    {
        // The process object goes first, so the server is not left serving from a directory that
        // is being removed. The error_code form keeps remove_all from throwing a filesystem error
        // out of a destructor.
        m_upProc.reset();
        std::error_code ec;
        fs::remove_all(m_strDir, ec);
    }
    std::string Url(const std::string &strPath) const
    {
        return "http://127.0.0.1:" + std::to_string(m_u16Port) + strPath;
    }
    const std::string &Dir() const { return m_strDir; }

private:
    // Static and given the path as an argument, because it runs while the members are still being
    // initialised.
    static std::unique_ptr<TestProcess> Start(const std::string &strDir)
    {
        fs::create_directories(strDir + "/files");
        // The two large files sit on either side of the size limit: 2097152 bytes must pass,
        // 2097153 must not.
        WriteBytes(strDir + "/files/limit.jpg", 2 * kMiB);
        WriteBytes(strDir + "/files/big.jpg", 2 * kMiB + 1);
        WriteBytes(strDir + "/files/small.jpg", 1000);
        return std::make_unique<TestProcess>(
            std::vector<std::string>{oagtest::Which("python3"), TestSourceDir() + "/tests/oag_mgr2/snap_peer.py", strDir + "/files"},
            strDir);
    }
    // Must stay declared before m_upProc: members are initialised in declaration order, and Start
    // needs the finished path.
    std::string m_strDir;
    std::unique_ptr<TestProcess> m_upProc;
    uint16_t m_u16Port = 0;
};

// The root is built in the constructor, so it exists before SetUp registers and loads the
// configuration. The peer is static and outlives the single tests, so a test must not change the
// files it serves.
class PubTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_pPeer = new SnapPeer(); }
    static void TearDownTestSuite()
    {
        delete s_pPeer;
        s_pPeer = nullptr;
    }
    PubTest() : m_root({"analog_channels = 4", "digital_channels = 16"}) {}
    void SetUp() override
    {
        // With the virtual clock a test can make files old or a transfer stall by advancing time
        // instead of sleeping.
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        // The records are registered before Cfg_Init, and both must succeed or the test body does
        // not run.
        ASSERT_EQ(CORE_RegCfgRecords(), 0u);
        ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
        m_strSnap = m_root.Path("/tmp/Snapshot");
    }
    void TearDown() override
    {
        Cfg_DeInit();
        // The clock mode is set process-wide by a plain call, so it is put back for whatever runs
        // next.
        SYS_ClockSetMode(SYS_CLOCK_REAL);
    }
    /* A new file path in the snapshot directory (made by the helper). */
    std::string NewPath(uint32_t u32Num)
    {
        // The buffer starts zeroed, so a failing helper that writes nothing yields an empty path.
        // EXPECT is used because ASSERT cannot return from a function with a result.
        char szPath[512] = {};
        EXPECT_EQ(OAG_PUB_CreatFilePath(u32Num, sizeof(szPath), szPath), 0u);
        return szPath;
    }

    static SnapPeer *s_pPeer;
    TestRoot m_root;
    LogTrap m_log;
    std::string m_strSnap;
};
SnapPeer *PubTest::s_pPeer = nullptr;

// Walks good and bad addresses through the same steps: new path, download, size check, deletion. A
// want of 0 means the picture was kept, 112 that the download failed.
TEST_F(PubTest, DownloadKeepsOnlyWholeHttpPicturesOfAtMostTwoMiB)
{
    struct Case {
        const char *pszName;
        std::string strUrl;
        uint32_t u32Want;
        // SIZE_MAX here means that the exact size is left open and only the upper bound is
        // checked.
        size_t ulWantSize;
    };
    // This file really exists and is small, so the two local cases can fail only because of how
    // the address is written, not because there is nothing to read.
    const std::string strLocal = s_pPeer->Dir() + "/files/small.jpg";
    const Case astCases[] = {
        {"exactly 2 MiB", s_pPeer->Url("/limit.jpg"), 0, 2 * kMiB},
        {"2 MiB + 1 byte", s_pPeer->Url("/big.jpg"), 112, SIZE_MAX},
        {"404", s_pPeer->Url("/missing.jpg"), 112, SIZE_MAX},
        {"301 is not followed", s_pPeer->Url("/moved"), 112, 0},
        {"file:// refused", "file://" + strLocal, 112, 0},
        {"no scheme but a local path", strLocal, 112, 0},
    };
    uint32_t u32Num = 0;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        std::string strPath = NewPath(++u32Num);
        // rfind with position 0 is a starts-with test: the first path must begin with the snapshot
        // directory followed by "/snapshot_1_".
        ASSERT_EQ(strPath.rfind(m_strSnap + "/snapshot_" + std::to_string(u32Num) + "_", 0), 0u) << strPath;
        EXPECT_EQ(OAG_PUB_DownLoadDataWithUri(c.strUrl.c_str(), strPath.c_str()), c.u32Want);
        if (c.ulWantSize != SIZE_MAX)
            EXPECT_EQ(FileSize(strPath), c.ulWantSize);
        else
            EXPECT_LE(FileSize(strPath), 2 * kMiB);
        // Deleting each picture keeps its bytes from counting towards the directory limit in the
        // next case.
        OAG_PUB_DeleteFileByPath(strPath.c_str());
        EXPECT_FALSE(fs::exists(strPath));
    }
    struct stat st = {};
    // lstat does not follow links, so a link to a directory would fail the S_ISDIR check.
    ASSERT_EQ(lstat(m_strSnap.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

/* Clients are told the recorder's own path of a picture, never where the
 * root puts it on the host. */
TEST_F(PubTest, PictureIsNamedByTheRecordersOwnPath)
{
    const std::string strHost = NewPath(3);
    ASSERT_EQ(0u, strHost.rfind(m_root.Dir(), 0)) << strHost;
    const std::string strOwn = OAG_PUB_SnapOwnPath(strHost.c_str());
    EXPECT_EQ(0u, strOwn.rfind("/tmp/Snapshot/snapshot_3_", 0)) << strOwn;
    // Round trip: putting the root back in front of the shortened path must give exactly the host
    // path again.
    EXPECT_EQ(m_root.Path(strOwn), strHost);
}

// The limit counts held bytes plus new ones. Holding 10485760 leaves no room; holding 10484760 and
// fetching 1000 lands exactly on 10485760 and is still accepted.
TEST_F(PubTest, DirectoryOfTenMiBFreshFilesRefusesTheNextByte)
{
    struct Case {
        const char *pszName;
        size_t ulHeld;
        uint32_t u32Want;
    };
    const Case astCases[] = {
        {"full: the first further byte is refused", 10 * kMiB, 112},
        {"room for exactly the picture", 10 * kMiB - 1000, 0},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        // Comes before the held file is written, because this call creates the directory. The
        // second case then overwrites the held file of the first.
        std::string strPath = NewPath(1);
        WriteBytes(m_strSnap + "/held.jpg", c.ulHeld);
        // Without this the file would carry the host's time, which may be far from the virtual
        // clock, and the age rule could delete it before its size counts.
        SetMtime(m_strSnap + "/held.jpg", SYS_ClockRealTimeSec()); /* fresh on the platform clock */
        EXPECT_EQ(OAG_PUB_DownLoadDataWithUri(s_pPeer->Url("/small.jpg").c_str(), strPath.c_str()), c.u32Want);
        // A refused picture still leaves its target file, but with no bytes in it.
        EXPECT_EQ(FileSize(strPath), c.u32Want == 0 ? 1000u : 0u);
        OAG_PUB_DeleteFileByPath(strPath.c_str());
    }
}

TEST_F(PubTest, FilesThreeHundredAndOneSecondsAwayAreDeletedAndThreeHundredKept)
{
    // Creates the snapshot directory for the files below as well as giving the download its
    // target.
    std::string strProbe = NewPath(1);
    const int64_t s64Now = SYS_ClockRealTimeSec();
    /* After 301 s of platform time: "old" is 301 s old, "young" 300 s, and
     * "future" carries a time 301 s ahead of the clock then. */
    const std::string strOld = m_strSnap + "/old.jpg";
    const std::string strYoung = m_strSnap + "/young.jpg";
    const std::string strFuture = m_strSnap + "/future.jpg";
    WriteBytes(strOld, 100);
    // Leaves 500 bytes of room: 10485260 held plus 1000 is 10486260, over the limit of 10485760.
    // The refusal therefore proves that this file was counted and not removed.
    WriteBytes(strYoung, 10 * kMiB - 500);
    WriteBytes(strFuture, 100);
    SetMtime(strOld, s64Now);
    SetMtime(strYoung, s64Now + 1);
    SetMtime(strFuture, s64Now + 602);
    // The argument is in milliseconds. With N as the time noted above, the clock now reads N +
    // 301, so the stamps N, N + 1 and N + 602 are 301 s past, 300 s past and 301 s ahead.
    SYS_ClockAdvance(301 * 1000);
    /* The young file still counts: 1000 more bytes do not fit. */
    EXPECT_EQ(OAG_PUB_DownLoadDataWithUri(s_pPeer->Url("/small.jpg").c_str(), strProbe.c_str()), 112u);
    EXPECT_FALSE(fs::exists(strOld));
    EXPECT_FALSE(fs::exists(strFuture));
    EXPECT_TRUE(fs::exists(strYoung));
    EXPECT_TRUE(m_log.Has("File:old.jpg need to delete by time."));
}

TEST_F(PubTest, ServerBelowOneBytePerSecondForThreeSecondsIsAborted)
{
    std::string strPath = NewPath(1);
    // The download blocks its caller, so it runs on its own thread while this one moves the clock.
    auto fut = std::async(std::launch::async, [&] {
        return OAG_PUB_DownLoadDataWithUri(s_pPeer->Url("/slow").c_str(), strPath.c_str());
    });
    /* Platform time moves only here; the transfer stays open until then. */
    auto tpEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each turn waits up to 20 ms of real time and adds 500 ms of platform time, so three platform
    // seconds take six turns. The 30 s of real time only keep a transfer that never ends from
    // looping for good.
    while (fut.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < tpEnd)
        SYS_ClockAdvance(500);
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(fut.get(), 112u);
    // The single byte received before the stall stays in the file; the abort does not remove it.
    EXPECT_EQ(FileSize(strPath), 1u);
}

TEST_F(PubTest, LinkedDirectoryOrTargetIsRefused)
{
    const std::string strElsewhere = m_root.Path("/tmp/elsewhere");
    fs::create_directories(strElsewhere);
    fs::create_directories(m_root.Path("/tmp"));
    // The link is put in place before any helper call, so the helper finds the name taken instead
    // of creating its own directory.
    fs::create_directory_symlink(strElsewhere, m_strSnap);
    char szPath[512] = {};
    EXPECT_EQ(OAG_PUB_CreatFilePath(1, sizeof(szPath), szPath), 100u);
    /* A path through the linked directory: nothing is written there. */
    const std::string strThrough = m_strSnap + "/snapshot_1_0_0.jpg";
    EXPECT_EQ(OAG_PUB_DownLoadDataWithUri(s_pPeer->Url("/small.jpg").c_str(), strThrough.c_str()), 112u);
    // Zero means an empty file of that name is present behind the link; an absent one would give
    // SIZE_MAX. What matters is that no picture bytes reached it.
    EXPECT_EQ(FileSize(strElsewhere + "/snapshot_1_0_0.jpg"), 0u);
    EXPECT_TRUE(m_log.Has("Failed to Open Snapshot Dir."));

    /* A target that is a link (or exists) is never opened. */
    fs::remove(m_strSnap);
    // Removing the link left its target alone, so the helper can now create a real directory under
    // the same name.
    std::string strPath = NewPath(2);
    const std::string strVictim = strElsewhere + "/victim";
    WriteBytes(strVictim, 10);
    fs::create_symlink(strVictim, strPath);
    // The existing target gives 107, unlike the 112 of a failed or refused transfer, and the 10
    // bytes behind the link must be unchanged.
    EXPECT_EQ(OAG_PUB_DownLoadDataWithUri(s_pPeer->Url("/small.jpg").c_str(), strPath.c_str()), 107u);
    EXPECT_EQ(FileSize(strVictim), 10u);
}

// The helper swaps the password in the caller's buffer and returns 1, or returns 0 and leaves the
// buffer as it was. A known password for another user, or an unknown one for the default user,
// changes nothing.
TEST_F(PubTest, PasswordAlternatesOnlyForTheDefaultUserFromItsSettings)
{
    struct Case {
        const char *pszUser;
        uint32_t u32CmpLen;
        const char *pszPasswd;
        uint32_t u32Want;
        const char *pszAfter;
    };
    const Case astCases[] = {
        {"wepsu", 5, "wepsu", 1, "907185"},
        {"wepsu", 5, "907185", 1, "wepsu"},
        {"wepsu", 5, "admin123", 0, "admin123"},
        {"admin", 5, "wepsu", 0, "wepsu"},
        {"wepsu2", 5, "907185", 1, "wepsu"}, /* only the first five characters compared */
        {"wepsu2", 6, "907185", 0, "907185"},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(std::string(c.pszUser) + "/" + c.pszPasswd);
        char szPwd[64] = {};
        snprintf(szPwd, sizeof(szPwd), "%s", c.pszPasswd);
        EXPECT_EQ(OAG_Pub_AdaptiveIpcPasswd(c.pszUser, c.u32CmpLen, sizeof(szPwd), szPwd), c.u32Want);
        EXPECT_STREQ(szPwd, c.pszAfter);
    }

    /* An empty second password turns the alternation off. */
    char szEmpty[64] = {};
    ASSERT_EQ(Cfg_Set(CFG_OAG_DEF_PASSWD_B_CMD, szEmpty), 0u);
    // This buffer is carried through the checks below: the untouched first password is what lets
    // the next call match and swap in the new second one.
    char szPwd[64] = "wepsu";
    EXPECT_EQ(OAG_Pub_AdaptiveIpcPasswd("wepsu", 5, sizeof(szPwd), szPwd), 0u);
    EXPECT_STREQ(szPwd, "wepsu");
    /* A shipped pair of its own is used instead. */
    char szOther[64] = "other-1";
    ASSERT_EQ(Cfg_Set(CFG_OAG_DEF_PASSWD_B_CMD, szOther), 0u);
    EXPECT_EQ(OAG_Pub_AdaptiveIpcPasswd("wepsu", 5, sizeof(szPwd), szPwd), 1u);
    EXPECT_STREQ(szPwd, "other-1");
    EXPECT_EQ(OAG_Pub_AdaptiveIpcPasswd(nullptr, 5, sizeof(szPwd), szPwd), 0u);
    /* no line of the log carries a password */
    EXPECT_FALSE(m_log.Has("907185"));
    EXPECT_FALSE(m_log.Has("other-1"));
}

// Only tag names lose their prefix; attributes such as xmlns:ns keep theirs. Text between tags
// goes, and a self-closing tag or an empty string passes through unchanged.
TEST_F(PubTest, XmlLosesPrefixesAndCharacterData)
{
    struct Case {
        const char *pszIn;
        const char *pszOut;
    };
    const Case astCases[] = {
        {"<ns:Envelope xmlns:ns=\"x\"><ns:Body>text</ns:Body></ns:Envelope>",
         "<Envelope xmlns:ns=\"x\"><Body></Body></Envelope>"},
        {"<a xmlns:b=\"c\"><b:c>1</b:c></a>", "<a xmlns:b=\"c\"><c></c></a>"},
        {"<tt:Name>cam</tt:Name>", "<Name></Name>"},
        {"<plain/>", "<plain/>"},
        {"", ""},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszIn);
        std::string str(c.pszIn);
        // The helper edits in place, so it needs a writable copy. The string's iterators leave out
        // the terminator, which is added by hand.
        std::vector<char> vec(str.begin(), str.end());
        vec.push_back('\0');
        EXPECT_EQ(OAG_PUB_DeleteNodeProperty(vec.data()), 0u);
        EXPECT_STREQ(vec.data(), c.pszOut);
    }
    /* a tag that never closes: what came before it stays, nothing runs over */
    char szCut[] = "<a><b:c attr";
    EXPECT_EQ(OAG_PUB_DeleteNodeProperty(szCut), 0u);
    EXPECT_EQ(std::string(szCut).rfind("<a>", 0), 0u);
    EXPECT_EQ(OAG_PUB_DeleteNodeProperty(nullptr), 102u);
}

TEST_F(PubTest, AudioTablesDeviceCodesAndRecorderSettings)
{
    struct Rate {
        uint32_t u32Hz;
        uint32_t u32Ret;
        uint8_t u8Enum;
    };
    for (const Rate &r : {Rate{8000, 0, 0}, Rate{22050, 0, 2}, Rate{96000, 0, 7}, Rate{11025, 112, 0xEE}}) {
        // Set afresh in each round, so the refused 11025 Hz case can show that the output was not
        // touched on failure.
        uint8_t u8 = 0xEE;
        EXPECT_EQ(OAG_PUB_GetSampleEnumByVal(r.u32Hz, &u8), r.u32Ret) << r.u32Hz;
        EXPECT_EQ(u8, r.u8Enum) << r.u32Hz;
    }
    EXPECT_EQ(OAG_PUB_GetSampleEnumByVal(8000, nullptr), 102u);
    struct Pt {
        uint32_t u32Pt;
        uint32_t u32Ret;
        uint32_t u32Format;
    };
    for (const Pt &p : {Pt{0, 0, 2}, Pt{8, 0, 1}, Pt{97, 112, 77}}) {
        // 77 plays the same part here: an unknown payload type must return 112 and leave it
        // standing.
        uint32_t u32 = 77;
        EXPECT_EQ(OAG_PUB_GetAudioFormatByPType(p.u32Pt, &u32), p.u32Ret) << p.u32Pt;
        EXPECT_EQ(u32, p.u32Format) << p.u32Pt;
    }
    EXPECT_EQ(OAG_PUB_GetAudioFormatByPType(0, nullptr), 102u);

    // Six bytes hold five characters and the terminator. "IPC12" just fits, while 123 would need
    // seven and is cut to the same text.
    char szCode[6] = {};
    EXPECT_STREQ(OAG_PUB_MakeDevCode(12, sizeof(szCode), szCode), "IPC12");
    EXPECT_STREQ(OAG_PUB_MakeDevCode(123, sizeof(szCode), szCode), "IPC12"); /* bounded */
    EXPECT_EQ(OAG_PUB_MakeDevCode(1, 8, nullptr), nullptr);

    CFG_DEV_BASIC_S stBasic = {};
    ASSERT_EQ(Cfg_Get(CFG_DEV_BASIC_CMD, &stBasic), 0u);
    memset(stBasic.szDevName, 'N', sizeof(stBasic.szDevName)); /* no terminator in the record */
    ASSERT_EQ(Cfg_Set(CFG_DEV_BASIC_CMD, &stBasic), 0u);
    char szName[64] = {};
    // One byte short of 64 is refused outright rather than filled with a cut name.
    EXPECT_EQ(OAG_PUB_GetDevName(63, szName), 102u);
    EXPECT_EQ(OAG_PUB_GetDevName(sizeof(szName), szName), 0u);
    // The unterminated record comes back as 63 characters plus a terminator, so the reader stays
    // within the buffer.
    EXPECT_EQ(std::string(szName), std::string(63, 'N'));
    EXPECT_EQ(OAG_PUB_GetPutCapMask(), 0x1FFFu);
    EXPECT_EQ(OAG_PUB_GetGetCapMask(), 0x7FFFu);
}

TEST_F(PubTest, RecorderAddressChangeGoesToNetAsAnInnerRequest)
{
    BP_ModResetAll();
    FakeModule stCtrl("oag_ctrl", FakeModule::Mode::Answer);
    FakeModule stNet("net", FakeModule::Mode::Answer);
    OAG_SetCtrlModule(stCtrl.Handle(), stCtrl.Id());
    const VMP_RES_CODE_S stNic = {17, 0, 1, 0, 12, 0, 0, 1};
    OAG_PUB_NIC_SET_S stSet = {};
    stSet.u32Mask = 24;
    (void)BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.168.7.20", &stSet.stAddr);
    (void)BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.168.7.1", &stSet.stGateway);
    struct Case {
        const char *pszName;
        FakeModule::Mode enMode;
        uint16_t u16Fail;
        uint32_t u32Want;
    };
    for (const Case &c : {Case{"net applies it", FakeModule::Mode::Answer, 0, 0},
                          Case{"net refuses it", FakeModule::Mode::Fail, 50106, 50106}}) {
        SCOPED_TRACE(c.pszName);
        stNet.SetMode(c.enMode);
        stNet.SetFailStatus(c.u16Fail);
        EXPECT_EQ(OAG_PUB_ModifyDevIp("admin", &stNic, &stSet), c.u32Want);
    }
    ASSERT_EQ(stNet.CountCmd(1214), 2u);
    std::vector<uint8_t> vecMsg = stNet.Bytes(stNet.IndexOfCmd(1214));
    EXPECT_EQ(stNet.Head(stNet.IndexOfCmd(1214)).u32SrcModId, stCtrl.Id());
    /* only IEs 2, 5 and 537: the user as an inner request, the NIC, the address */
    std::vector<uint16_t> vecTypes;
    // Walks the elements after the message head: two bytes of type, two of length, then the
    // payload. The length leaves out those four bytes, so a payload of 8 moves the position by 12.
    // The loop condition keeps the four header bytes inside the message.
    for (size_t ulPos = BP_MSG_HEAD_LEN; ulPos + 4 <= vecMsg.size();) {
        uint16_t u16T = 0, u16L = 0;
        // Copied out because an element need not start at an aligned address.
        memcpy(&u16T, &vecMsg[ulPos], 2);
        memcpy(&u16L, &vecMsg[ulPos + 2], 2);
        vecTypes.push_back(u16T);
        if (u16T == 2) {
            VMP_USER_LOG_INFO_S stUser = {};
            memcpy(&stUser, &vecMsg[ulPos + 4], sizeof(stUser));
            EXPECT_STREQ(stUser.szUserName, "admin");
            EXPECT_EQ(stUser.u32LoginID, 0xFFFFFFFFu);
        } else if (u16T == 537) {
            VMP_NIC_ADDR_S stAddr = {};
            memcpy(&stAddr, &vecMsg[ulPos + 4], sizeof(stAddr));
            EXPECT_EQ(stAddr.u8AddrMode, 0u);
            EXPECT_EQ(stAddr.u32Mask, 24u);
            EXPECT_EQ(stAddr.stAddr.au8Addr[3], 20u);
            EXPECT_EQ(stAddr.stGateway.au8Addr[3], 1u);
        }
        ulPos += 4 + u16L;
    }
    // Compares the whole list, so an extra, missing or reordered element fails.
    EXPECT_EQ(vecTypes, (std::vector<uint16_t>{2, 5, 537}));
    EXPECT_EQ(OAG_PUB_ModifyDevIp(nullptr, &stNic, &stSet), 102u);
    OAG_SetCtrlModule(0, 0);
}

} // namespace
