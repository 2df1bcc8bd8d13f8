/*
 * The real nvrcore binary on a root made by tools/mkroot.sh, as a user
 * starts it the first time: a clean start, the simulated cable pulled and
 * plugged back, and a root nobody prepared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kWaitMs = kTestWaitMs; /* only a hang waits this long */

std::string Slurp(const std::string &strPath)
{
    std::ifstream ifs(strPath);
    std::stringstream ss;
    ss << ifs.rdbuf();
    return ss.str();
}

/* The ERROR and SEVERE lines of the root's logs. */
std::string ErrorLines(const std::string &strBox)
{
    std::string strOut;
    for (const char *pszLog : {"/var/log/core.log", "/var/log/oag.log", "/var/log/sg.log"}) {
        std::istringstream iss(Slurp(strBox + pszLog));
        std::string strLine;
        while (std::getline(iss, strLine))
            if (strLine.find(" ERROR [") != std::string::npos || strLine.find(" SEVERE [") != std::string::npos)
                strOut += std::string(pszLog) + ": " + strLine + "\n";
    }
    return strOut;
}

class FreshRoot : public ::testing::Test {
protected:
    FreshRoot() : m_strBox(m_tmp.Dir() + "/box") {}

    static void TearDownTestSuite() { s_pMade.reset(); }

    /* tools/mkroot.sh (run once: each test gets its own copy of the made
     * root, which names no path of its own), then the factory ports moved
     * to free ones (tests run side by side); nothing else of the made root
     * changes. */
    void Mkroot()
    {
        if (s_pMade == nullptr) {
            auto pMade = std::make_unique<TestRoot>(std::vector<std::string>{});
            TestProcess proc({TestSourceDir() + "/tools/mkroot.sh", pMade->Dir() + "/box"}, pMade->Dir());
            int s32Code = -1;
            ASSERT_TRUE(proc.Wait(120000, &s32Code)) << proc.Stderr();
            ASSERT_EQ(0, s32Code) << proc.Stderr();
            s_pMade = std::move(pMade);
        }
        std::filesystem::copy(s_pMade->Dir() + "/box", m_strBox,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
        std::istringstream iss(Slurp(m_strBox + "/etc/nvrcore/factory.conf"));
        std::string strLine, strOut;
        while (std::getline(iss, strLine)) {
            if (strLine.rfind("port.", 0) == 0) {
                const uint16_t u16Port = VmpFreePort();
                ASSERT_NE(0, u16Port);
                const std::string strKey = strLine.substr(0, strLine.find('='));
                if (strKey == "port.6.u16")
                    m_u16Port = u16Port;
                strLine = strKey + "=" + std::to_string(u16Port);
            }
            strOut += strLine + "\n";
        }
        ASSERT_NE(0, m_u16Port);
        std::ofstream(m_strBox + "/etc/nvrcore/factory.conf", std::ios::trunc) << strOut;
        /* The two camera libraries go where the recorder opens them, as
         * tools/run.sh puts them. */
        for (const char *pszLib : {"src/oag/lib/discovery/liboag_onvif_discovery.so",
                                   "src/oag/lib/onvif_event/liboag_onvif_event.so"}) {
            const std::string strLib = TestBinary(pszLib);
            std::filesystem::create_directories(m_strBox + "/usr/lib");
            std::filesystem::copy_file(strLib, m_strBox + "/usr/lib/" + std::filesystem::path(strLib).filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }

    void Start(const std::vector<std::string> &vecEnv = {})
    {
        m_pProc = std::make_unique<TestProcess>(
            std::vector<std::string>{TestBinary("src/nvrcore"), "--root", m_strBox}, m_strBox, vecEnv);
        ASSERT_TRUE(m_pProc->WaitFor(
            [&] { return m_pProc->Stdout().find("[CORE] Start mt module ok...") != std::string::npos; }, 30000))
            << m_pProc->Stdout() << m_pProc->Stderr();
    }

    /* "nvrmt --root BOX run <words>"; its output (and exit code, errors). */
    std::string Mt(const std::vector<std::string> &vecWords, int *ps32Code = nullptr, std::string *pstrErr = nullptr)
    {
        std::vector<std::string> vec = {TestBinary("tools/nvrmt"), "--root", m_strBox, "run"};
        vec.insert(vec.end(), vecWords.begin(), vecWords.end());
        TestProcess stMt(vec, m_strBox);
        int s32Code = -1;
        EXPECT_TRUE(stMt.Wait(kTestProcessWaitMs, &s32Code));
        if (ps32Code != nullptr)
            *ps32Code = s32Code;
        if (pstrErr != nullptr)
            *pstrErr = stMt.Stderr();
        return stMt.Stdout();
    }

    /* Whether an alarm of the type is active (alarm module's table). */
    bool AlarmActive(uint32_t u32Type)
    {
        std::istringstream iss(Mt({"alarm", "info"}));
        std::string strLine;
        while (std::getline(iss, strLine)) {
            std::istringstream issLine(strLine);
            uint32_t u32Dev = 0, u32Chl = 0, u32Res = 0, u32Type2 = 0;
            if (issLine >> u32Dev >> u32Chl >> u32Res >> u32Type2 && u32Type2 == u32Type)
                return true;
        }
        return false;
    }

    static std::unique_ptr<TestRoot> s_pMade; /* the root mkroot.sh made */
    TestRoot m_tmp{std::vector<std::string>{}};
    std::string m_strBox;
    uint16_t m_u16Port = 0;
    std::unique_ptr<TestProcess> m_pProc;
};

std::unique_ptr<TestRoot> FreshRoot::s_pMade;

TEST_F(FreshRoot, FirstStartLogsNoError)
{
    ASSERT_NO_FATAL_FAILURE(Mkroot());
    ASSERT_NO_FATAL_FAILURE(Start());
    /* A client's login is answered once every module has started; the
     * services started on threads have logged by then. */
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    uint32_t u32LoginId = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, kWaitMs, &u32LoginId));
    (void)Mt({"coresys", "modules"});
    EXPECT_EQ("", ErrorLines(m_strBox)) << m_pProc->Stdout();
    EXPECT_TRUE(m_pProc->Running());

    /* Every maintenance example of the README runs as written. */
    const std::string strReadme = Slurp(TestSourceDir() + "/README.md");
    const std::string strMark = "`nvrmt run ";
    size_t ulExamples = 0;
    for (size_t ul = strReadme.find(strMark); ul != std::string::npos; ul = strReadme.find(strMark, ul + 1)) {
        const size_t ulEnd = strReadme.find('`', ul + 1);
        ASSERT_NE(std::string::npos, ulEnd);
        std::vector<std::string> vecWords;
        std::istringstream iss(strReadme.substr(ul + strMark.size(), ulEnd - ul - strMark.size()));
        for (std::string strWord; iss >> strWord;)
            vecWords.push_back(strWord);
        int s32Code = -1;
        std::string strErr;
        (void)Mt(vecWords, &s32Code, &strErr);
        EXPECT_EQ(0, s32Code) << strReadme.substr(ul, ulEnd - ul + 1) << ": " << strErr;
        ulExamples++;
    }
    EXPECT_NE(0u, ulExamples);
}

TEST_F(FreshRoot, CablePullDrivesLinkAndNetworkLossAlarm)
{
    ASSERT_NO_FATAL_FAILURE(Mkroot());
    ASSERT_NO_FATAL_FAILURE(Start());
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    uint32_t u32LoginId = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, kWaitMs, &u32LoginId));
    EXPECT_FALSE(AlarmActive(205));
    /* The network module's own table (what the address and alarm code
     * read), row of NIC 1: its link. */
    const auto Link = [&] {
        std::istringstream iss(Mt({"net", "NicLink"}));
        std::string strLine, strLink;
        while (std::getline(iss, strLine)) {
            std::istringstream issLine(strLine);
            uint32_t u32Index = 0, u32Dev = 0, u32Res = 0, u32Chl = 0;
            if (issLine >> u32Index >> u32Dev >> u32Res >> u32Chl >> strLink && u32Index == 1)
                return strLink;
        }
        return std::string("no row");
    };
    EXPECT_EQ("up", Link());

    EXPECT_NE(std::string::npos, Mt({"alarm", "board", "link", "1", "0"}).find("nic1: cable out"));
    /* 205 goes on only when the board reports every link down. */
    ASSERT_TRUE(m_pProc->WaitFor([&] { return AlarmActive(205); }, kWaitMs));
    EXPECT_EQ("down", Link());

    EXPECT_NE(std::string::npos, Mt({"alarm", "board", "link", "1", "1"}).find("nic1: cable in"));
    ASSERT_TRUE(m_pProc->WaitFor([&] { return !AlarmActive(205); }, kWaitMs));
    EXPECT_EQ("up", Link());

    /* A NIC the board does not have is refused. */
    EXPECT_NE(std::string::npos, Mt({"alarm", "board", "link", "2", "0"}).find("link not changed"));
}

/* The README's walkthrough, command by command, on the virtual clock
 * (moved by the test wherever the recorder would wait): the test camera
 * added by its RTSP URL and online, its live stream read by ffprobe, a
 * recording found by the search, backed up to the plugged stick and read
 * by ffprobe, its pictures backed up and read by identify; the stick
 * pulled out during the next backup ends it failed (305) and leaves no
 * new file. */
TEST_F(FreshRoot, WalkthroughCommandsInOrder)
{
    ASSERT_NO_FATAL_FAILURE(Mkroot());
    /* Each backup block takes 300 ms of the clock: long enough to pull
     * the stick. */
    std::ofstream(m_strBox + "/etc/nvrcore/board.conf", std::ios::app) << "backup_block_ms=300\n";
    ASSERT_NO_FATAL_FAILURE(Start({"NVR_CLOCK=virtual"}));
    const uint16_t u16CamPort = VmpFreePort();
    ASSERT_NE(0, u16CamPort);
    TestProcess stCam({"/bin/bash", TestSourceDir() + "/tools/testcam.sh", "--port", std::to_string(u16CamPort),
                       "--seconds", "10", m_tmp.Dir() + "/cam"},
                      m_tmp.Dir(), {"NVR_TESTCAM=" + TestBinary("tests/support/nvr_gst_rtsp_camera")});
    ASSERT_TRUE(stCam.WaitFor([&] { return stCam.Stdout().find("READY ") != std::string::npos; }, 60000))
        << stCam.Stderr();
    const auto CliArgv = [&](const std::vector<std::string> &vecWords) {
        std::vector<std::string> vec = {TestBinary("tools/nvrcli"), "--port", std::to_string(m_u16Port)};
        vec.insert(vec.end(), vecWords.begin(), vecWords.end());
        return vec;
    };
    const auto Cli = [&](const std::vector<std::string> &vecWords, int *ps32Code) {
        TestProcess stCli(CliArgv(vecWords), m_tmp.Dir());
        EXPECT_TRUE(stCli.Wait(60000, ps32Code));
        return stCli.Stdout() + stCli.Stderr();
    };
    const auto Advance = [&](uint32_t u32Ms) { (void)Mt({"coresys", "clock", "advance", std::to_string(u32Ms)}); };
    /* A client command that waits on the recorder's clock: the clock moves
     * on while it runs. */
    const auto CliAdvancing = [&](TestProcess &stCli, int *ps32Code, uint32_t u32StepMs) {
        for (int i = 0; i < 400 && !stCli.Wait(50, ps32Code); i++)
            Advance(u32StepMs);
        return stCli.Wait(0, ps32Code);
    };
    const auto Probe = [&](const std::string &strFile) {
        TestProcess stProbe({TestWhich("ffprobe"), "-v", "error", "-show_entries", "stream=codec_name,width,height",
                             "-of", "csv=p=0", strFile},
                            m_tmp.Dir());
        int s32Code = -1;
        EXPECT_TRUE(stProbe.Wait(30000, &s32Code));
        return stProbe.Stdout() + stProbe.Stderr();
    };
    const auto Files = [](const std::string &strDir) {
        std::vector<std::string> vec;
        for (const auto &e : std::filesystem::directory_iterator(strDir))
            if (e.is_regular_file())
                vec.push_back(e.path().string());
        std::sort(vec.begin(), vec.end());
        return vec;
    };

    int s32Code = -1;
    const std::string strAdd = Cli({"add-rtsp", "rtsp://127.0.0.1:" + std::to_string(u16CamPort) + "/live"}, &s32Code);
    ASSERT_EQ(0, s32Code) << strAdd;
    EXPECT_NE(std::string::npos, strAdd.find("channel 1"));
    const std::string strSnap = Cli({"snap-schedule", "1", "on"}, &s32Code);
    ASSERT_EQ(0, s32Code) << strSnap;
    /* Online at one of the next polls. */
    ASSERT_TRUE(m_pProc->WaitFor(
        [&] {
            Advance(2000);
            return Cli({"list"}, &s32Code).find(" online") != std::string::npos;
        },
        kTestProcessWaitMs)); /* every try starts nvrcli */

    /* Live into a file: an elementary stream ffprobe reads. */
    const std::string strLive = m_tmp.Dir() + "/live.h264";
    const std::string strLiveOut = Cli({"live", "1", strLive, "2"}, &s32Code);
    ASSERT_EQ(0, s32Code) << strLiveOut;
    EXPECT_NE(std::string::npos, Probe(strLive).find("h264,640,360"));

    /* Some seconds of the clock recorded, with a timed picture every 5 s;
     * the search finds the recording, the picture list its pictures. */
    uint32_t u32Begin = 0, u32End = 0;
    const std::string strAll = std::to_string(UINT32_MAX);
    std::string strPics;
    ASSERT_TRUE(m_pProc->WaitFor(
        [&] {
            Advance(2000);
            std::istringstream iss(Cli({"search", "1", "0", strAll}, &s32Code));
            std::string strLine;
            std::getline(iss, strLine);
            if (!(iss >> u32Begin >> u32End) || u32End < u32Begin + 6)
                return false;
            strPics = Cli({"pictures", "1", "0", strAll}, &s32Code);
            size_t ulPics = 0;
            for (size_t ul = strPics.find(".jpg"); ul != std::string::npos; ul = strPics.find(".jpg", ul + 1))
                ulPics++;
            return ulPics >= 2;
        },
        kTestProcessWaitMs)) /* every try starts nvrcli twice */
        << strPics;
    const std::string strFrom = std::to_string(u32Begin), strTo = std::to_string(u32End);

    /* The recording onto the stick. */
    const std::string strUsb = m_strBox + "/media/usb0";
    {
        TestProcess stBackup(CliArgv({"backup", "1", strFrom, strTo, "/media/usb0"}), m_tmp.Dir());
        ASSERT_TRUE(CliAdvancing(stBackup, &s32Code, 3000));
        ASSERT_EQ(0, s32Code) << stBackup.Stdout() << stBackup.Stderr();
    }
    const std::vector<std::string> vecFiles = Files(strUsb);
    ASSERT_EQ(1u, vecFiles.size());
    EXPECT_NE(std::string::npos, Probe(vecFiles[0]).find("h264,640,360"));

    /* Its pictures into a directory of the stick. */
    ASSERT_TRUE(std::filesystem::create_directory(strUsb + "/pictures"));
    {
        TestProcess stPics(CliArgv({"picture-backup", "1", strFrom, strTo, "/media/usb0/pictures"}), m_tmp.Dir());
        ASSERT_TRUE(CliAdvancing(stPics, &s32Code, 3000));
        ASSERT_EQ(0, s32Code) << stPics.Stdout() << stPics.Stderr();
    }
    const std::vector<std::string> vecPics = Files(strUsb + "/pictures");
    ASSERT_GE(vecPics.size(), 2u);
    for (const std::string &strPic : vecPics) {
        TestProcess stId({TestWhich("identify"), "-format", "%m %w %h", strPic}, m_tmp.Dir());
        ASSERT_TRUE(stId.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ("JPEG 704 576", stId.Stdout()) << strPic << stId.Stderr();
    }

    /* The next backup, with the stick pulled out while it copies. */
    TestProcess stSecond(CliArgv({"backup", "1", strFrom, strTo, "/media/usb0"}), m_tmp.Dir());
    ASSERT_TRUE(stSecond.WaitFor(
        [&] {
            Advance(100);
            return Files(strUsb).size() == 2;
        },
        30000));
    EXPECT_NE(std::string::npos, Mt({"alarm", "board", "usb", "usb0", "0"}).find("usb0: unplugged"));
    ASSERT_TRUE(CliAdvancing(stSecond, &s32Code, 1200));
    EXPECT_EQ(1, s32Code);
    EXPECT_NE(std::string::npos, stSecond.Stderr().find("failed (305)")) << stSecond.Stderr();
    EXPECT_EQ(vecFiles, Files(strUsb));
    stCam.Kill();
}

TEST_F(FreshRoot, UnpreparedRootIsRefusedWithTheWayToMakeIt)
{
    TestProcess stProc({TestBinary("src/nvrcore"), "--root", m_strBox}, m_tmp.Dir());
    int s32Code = -1;
    ASSERT_TRUE(stProc.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_NE(0, s32Code);
    EXPECT_NE(std::string::npos, stProc.Stderr().find("/etc/nvrcore/board.conf is missing")) << stProc.Stderr();
    EXPECT_NE(std::string::npos, stProc.Stderr().find("tools/mkroot.sh " + m_strBox)) << stProc.Stderr();
}

} // namespace
