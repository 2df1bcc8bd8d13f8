/*
 * The real nvrcore binary on a root made by tools/mkroot.sh, as a user
 * starts it the first time: a clean start (terminal and logs), the
 * README's walkthrough and addresses, the simulated cable pulled and
 * plugged back, and a root nobody prepared; and the README kept true: the
 * paths, harnesses and ports it names, every tool's help.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "src/conf/conf_custom_protocol.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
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

/* The ERROR and SEVERE lines of the root's logs: the named ones, or every
 * one. */
std::string ErrorLines(const std::string &strBox, const std::vector<std::string> &vecOnly = {})
{
    std::string strOut;
    for (const auto &e : std::filesystem::directory_iterator(strBox + "/var/log")) {
        if (e.path().extension() != ".log" ||
            (!vecOnly.empty() &&
             std::find(vecOnly.begin(), vecOnly.end(), e.path().filename().string()) == vecOnly.end()))
            continue;
        std::istringstream iss(Slurp(e.path().string()));
        std::string strLine;
        while (std::getline(iss, strLine))
            if (strLine.find(" ERROR [") != std::string::npos || strLine.find(" SEVERE [") != std::string::npos)
                strOut += e.path().filename().string() + ": " + strLine + "\n";
    }
    return strOut;
}

/* The lines of a captured terminal a user would take for trouble: ERROR
 * or SEVERE records and anything that says it failed. */
std::string AlarmingLines(const std::string &strOut)
{
    std::string strHits;
    std::istringstream iss(strOut);
    std::string strLine;
    while (std::getline(iss, strLine)) {
        std::string strLower = strLine;
        std::transform(strLower.begin(), strLower.end(), strLower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (strLine.find("ERROR") != std::string::npos || strLine.find("SEVERE") != std::string::npos ||
            strLower.find("fail") != std::string::npos)
            strHits += strLine + "\n";
    }
    return strHits;
}

/* Every text of the README between backquotes that starts with the prefix. */
/* "PORT/MAIN-PATH SUB-PATH" of custom protocol record N, through the
 * client protocol ("" when the recorder has none). */
std::string CustomProtocolOf(VmpClient &stClient, uint32_t u32Login, uint32_t u32No)
{
    VmpFrame stRsp;
    EXPECT_TRUE(stClient.Call(VmpRequest(VMP_MSG_QRY_CPROTOCOL, stClient.NextSeq())
                                  .Ie(VMP_IE_CUSTOM_PROTOCOL_NO, VMP_CUSTOM_PROTOCOL_NO_S{u32No})
                                  .UserLog(u32Login),
                              &stRsp, kWaitMs));
    CFG_CUSTOM_PROTOCOL_S st{};
    VMP_CUSTOM_PROTOCOL_S stIe{};
    if (stRsp.stHead.u16Status != 0 || !stRsp.IeAs(VMP_IE_CUSTOM_PROTOCOL, &stIe))
        return std::string();
    memcpy(&st, &stIe, sizeof(st));
    return std::to_string(st.u16Port) + "/" + st.szMainPath + " " + st.szSubPath;
}

std::vector<std::string> ReadmeQuoted(const std::string &strPrefix)
{
    const std::string strReadme = Slurp(TestSourceDir() + "/README.md");
    std::vector<std::string> vec;
    for (size_t ul = strReadme.find("`" + strPrefix); ul != std::string::npos;
         ul = strReadme.find("`" + strPrefix, ul + 1)) {
        const size_t ulEnd = strReadme.find('`', ul + 1);
        if (ulEnd == std::string::npos)
            break;
        vec.push_back(strReadme.substr(ul + 1, ulEnd - ul - 1));
    }
    return vec;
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
                m_mapPort[static_cast<uint16_t>(std::stoul(strLine.substr(strLine.find('=') + 1)))] = u16Port;
                if (strKey == "port.6.u16")
                    m_u16Port = u16Port;
                if (strKey == "port.10.u16")
                    m_u16Onvif = u16Port;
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
        ASSERT_TRUE(m_pProc->WaitFor([&] { return NvrBinaryReady(m_strBox, *m_pProc); }, kTestProcessWaitMs))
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
    uint16_t m_u16Onvif = 0;
    std::map<uint16_t, uint16_t> m_mapPort; /* factory port -> the one this test gave it */
    std::unique_ptr<TestProcess> m_pProc;

    /* An address of the README ("http://H:82/...") as this root serves it:
     * host 127.0.0.1, the factory port replaced by this test's, the
     * placeholders by the values given. */
    std::string Address(std::string str, const std::map<std::string, std::string> &mapValues = {})
    {
        std::smatch m;
        if (std::regex_search(str, m, std::regex("H:([0-9]+)")))
            str = m.prefix().str() + "127.0.0.1:" +
                  std::to_string(m_mapPort[static_cast<uint16_t>(std::stoul(m[1].str()))]) + m.suffix().str();
        for (const auto &[strKey, strValue] : mapValues)
            for (size_t ul = str.find(strKey); ul != std::string::npos; ul = str.find(strKey))
                str.replace(ul, strKey.size(), strValue);
        return str;
    }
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
    /* The terminal, as the user running tools/run.sh sees it: a board
     * without 4G, VPN or analytics, no web-server program, no PPPoE are
     * normal on a PC and say nothing alarming. */
    EXPECT_EQ("", AlarmingLines(m_pProc->Stdout() + m_pProc->Stderr())) << m_pProc->Stdout() << m_pProc->Stderr();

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

/* A fresh root names its model, and its alarm inputs are off and
 * unarmed: what the board raises on input 1 is dropped until a client
 * (here nvrcli) switches the input on and arms it. */
TEST_F(FreshRoot, ModelIsNamedAndAnInputRisesOnceAClientArmsIt)
{
    ASSERT_NO_FATAL_FAILURE(Mkroot());
    ASSERT_NE(0, m_u16Onvif);
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string strEnv =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Body><tds:GetDeviceInformation/></s:Body></s:Envelope>";
    /* GetDeviceInformation takes a login: the recorder says so, then the
     * client (curl here, with the digest token made by python3) gets it. */
    TestProcess stInfo({TestWhich("python3"), "-c",
                        "import base64,datetime,hashlib,os,sys,urllib.request\n"
                        "n=os.urandom(16);c=datetime.datetime.utcnow().strftime('%Y-%m-%dT%H:%M:%SZ')\n"
                        "d=base64.b64encode(hashlib.sha1(n+c.encode()+b'123456').digest()).decode()\n"
                        "h='<s:Header><wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-"
                        "wssecurity-secext-1.0.xsd\" xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-"
                        "wssecurity-utility-1.0.xsd\"><wsse:UsernameToken><wsse:Username>admin</wsse:Username>"
                        "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-"
                        "profile-1.0#PasswordDigest\">'+d+'</wsse:Password><wsse:Nonce>'+base64.b64encode(n).decode()+"
                        "'</wsse:Nonce><wsu:Created>'+c+'</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>'\n"
                        "e=sys.argv[1].replace('<s:Body>',h+'<s:Body>')\n"
                        "r=urllib.request.Request(sys.argv[2],data=e.encode(),headers={'Content-Type':'application/soap+xml'})\n"
                        "print(urllib.request.urlopen(r,timeout=20).read().decode())\n",
                        strEnv, "http://127.0.0.1:" + std::to_string(m_u16Onvif) + "/onvif/device_service"},
                       m_strBox);
    int s32Code = -1;
    ASSERT_TRUE(stInfo.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_NE(std::string::npos, stInfo.Stdout().find("<tds:Model>NVR-PC</tds:Model>"))
        << stInfo.Stdout() << stInfo.Stderr();
    /* Raised while off: the gate drops it. */
    (void)Mt({"alarm", "board", "alarm", "4", "1", "1"});
    (void)Mt({"alarm", "board", "alarm", "4", "1", "0"});
    EXPECT_FALSE(AlarmActive(4));
    /* Dropped as configured: no error. */
    EXPECT_EQ("", ErrorLines(m_strBox));
    TestProcess stCli({TestBinary("tools/nvrcli"), "--port", std::to_string(m_u16Port), "alarm-in", "1", "on"}, m_strBox);
    ASSERT_TRUE(stCli.Wait(kTestProcessWaitMs, &s32Code));
    ASSERT_EQ(0, s32Code) << stCli.Stderr();
    /* Armed once the schedule's next tick reports it in force. */
    ASSERT_TRUE(m_pProc->WaitFor([&] { return Mt({"alarm", "guardPlan"}).find("16          0           7           4") !=
                                              std::string::npos; },
                                 kWaitMs))
        << Mt({"alarm", "guardPlan"});
    (void)Mt({"alarm", "board", "alarm", "4", "1", "1"});
    EXPECT_TRUE(m_pProc->WaitFor([&] { return AlarmActive(4); }, kWaitMs)) << Mt({"alarm", "info"});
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
        EXPECT_TRUE(stProbe.Wait(kTestProcessWaitMs, &s32Code));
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
    EXPECT_EQ(0u, strAdd.find("channel 1: ")) << strAdd;
    const std::string strSnap = Cli({"snap-schedule", "1", "on"}, &s32Code);
    ASSERT_EQ(0, s32Code) << strSnap;
    /* Online at one of the next polls. Once the camera manager loads the
     * camera the clock moves a tenth of a second at a time: the load's puts
     * to other modules are answered in real time and wait 2 s of the clock,
     * which a clock moved on in larger steps while a loaded machine answers
     * them would run out. */
    const auto Loading = [&] { return Slurp(m_strBox + "/var/log/oag.log").find("New thread to put Chl:1 online.") !=
                                      std::string::npos; };
    ASSERT_TRUE(m_pProc->WaitFor(
        [&] {
            Advance(Loading() ? 100 : 1000);
            return Cli({"list"}, &s32Code).find(" online") != std::string::npos;
        },
        kTestProcessWaitMs)); /* every try starts nvrcli */
    /* Online starts the channel's main and sub stream: both frame before
     * the clock moves on. Their start is answered in real time, and a clock
     * moved on meanwhile would run out the recorder's wait for the answer. */
    std::string strStreams;
    ASSERT_TRUE(m_pProc->WaitFor(
        [&] {
            strStreams = Mt({"oag_ctrl", "sdstreams"});
            const auto vecRows = NvrSdStreams(strStreams);
            return std::count_if(vecRows.begin(), vecRows.end(), [](const auto &au64) { return au64[5] > 0; }) >= 2;
        },
        kTestProcessWaitMs))
        << strStreams;

    /* Live into a file: an elementary stream ffprobe reads. */
    const std::string strLive = m_tmp.Dir() + "/live.h264";
    const std::string strLiveOut = Cli({"live", "1", strLive, "2"}, &s32Code);
    ASSERT_EQ(0, s32Code) << strLiveOut;
    EXPECT_NE(std::string::npos, Probe(strLive).find("h264,640,360"));

    /* Some seconds of the clock recorded, with a timed picture every 5 s;
     * the search finds the recording, the picture list the pictures of its
     * range (the ones the backup below takes: a picture may come before the
     * recording's first frame or after the end the search saw). */
    uint32_t u32Begin = 0, u32End = 0;
    const std::string strAll = std::to_string(UINT32_MAX);
    std::string strPics;
    /* The clock moves 2 s per 15 of the camera's frames (0.6 s), whatever
     * the machine's speed: the recording then holds several of the backup's
     * 64 KB blocks, and the stick below is pulled while one is copied. */
    const auto Frames = [&] {
        uint64_t u64Most = 0;
        for (const auto &au64 : NvrSdStreams(Mt({"oag_ctrl", "sdstreams"})))
            u64Most = std::max(u64Most, au64[5]);
        return u64Most;
    };
    uint64_t u64Frames = Frames();
    ASSERT_TRUE(m_pProc->WaitFor(
        [&] {
            EXPECT_TRUE(m_pProc->WaitFor([&] { return Frames() >= u64Frames + 15; }, kWaitMs));
            u64Frames = Frames();
            Advance(2000);
            std::istringstream iss(Cli({"search", "1", "0", strAll}, &s32Code));
            std::string strLine;
            std::getline(iss, strLine);
            if (!(iss >> u32Begin >> u32End) || u32End < u32Begin + 6)
                return false;
            strPics = Cli({"pictures", "1", std::to_string(u32Begin), std::to_string(u32End)}, &s32Code);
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
        EXPECT_EQ("channel 1 backed up (" + strFrom + " to " + strTo + ") into /media/usb0\n", stBackup.Stdout());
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

    /* The README's addresses as a player and an ONVIF client use them:
     * live and replay read by ffprobe; the device service (on the ONVIF
     * port and through the web server) asked by the npm onvif client for
     * its clock, profiles and stream addresses, and the camera channel's
     * address it was given read by ffprobe. */
    const auto ProbeRtsp = [&](const std::string &strUrl) {
        TestProcess stProbe({TestWhich("ffprobe"), "-v", "error", "-rtsp_transport", "tcp", "-analyzeduration", "1000000",
                             "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", strUrl},
                            m_tmp.Dir());
        int s32Probe = -1;
        EXPECT_TRUE(CliAdvancing(stProbe, &s32Probe, 100)) << strUrl;
        return stProbe.Stdout() + stProbe.Stderr();
    };
    const auto WithLogin = [](std::string str) { return str.insert(str.find("://") + 3, "admin:123456@"); };
    std::string strLiveUrl, strReplayUrl;
    for (const std::string &str : ReadmeQuoted("rtsp://H:")) {
        if (strLiveUrl.empty() && str.find("/live") != std::string::npos)
            strLiveUrl = Address(str, {{"<channel>", "1"}, {"<stream>", "0"}});
        if (strReplayUrl.empty() && str.find("/replay/") != std::string::npos)
            strReplayUrl = Address(str, {{"<channel>", "1"}, {"<begin>", strFrom}, {"<end>", strTo}});
    }
    ASSERT_NE("", strLiveUrl);
    ASSERT_NE("", strReplayUrl);
    EXPECT_NE(std::string::npos, ProbeRtsp(WithLogin(strLiveUrl)).find("h264,640,360")) << strLiveUrl;
    EXPECT_NE(std::string::npos, ProbeRtsp(WithLogin(strReplayUrl)).find("h264,640,360")) << strReplayUrl;
    const char *pszNpm = getenv("NVR_NPM_PREFIX");
    const std::string strNodePath = std::string(pszNpm != nullptr ? pszNpm : "/opt/nvrcore-test-npm") + "/node_modules";
    size_t ulDevices = 0;
    for (const std::string &str : ReadmeQuoted("http://H:")) {
        if (str.find("/onvif/device_service") == std::string::npos)
            continue;
        ulDevices++;
        const std::string strDevice = Address(str);
        TestProcess stNode({TestWhich("node"), "-e",
                            "const onvif = require('onvif');\n"
                            "const u = new URL(process.argv[1]);\n"
                            "const cam = new onvif.Cam({hostname: u.hostname, port: +u.port, path: u.pathname,\n"
                            "  username: 'admin', password: '123456', autoconnect: false, timeout: 20000});\n"
                            "const fail = (what, e) => { console.log(what + ': ' + e.message); process.exit(1); };\n"
                            "cam.connect((e) => {\n"
                            "  if (e) fail('connect', e);\n"
                            "  cam.getSystemDateAndTime((e2, date) => {\n"
                            "    if (e2) fail('time', e2);\n"
                            "    console.log('time ' + date.toISOString());\n"
                            "    let left = cam.profiles.length;\n"
                            "    for (const p of cam.profiles)\n"
                            "      cam.getStreamUri({protocol: 'RTSP', profileToken: p.$.token}, (e3, s) => {\n"
                            "        if (e3) fail('stream', e3);\n"
                            "        console.log('uri ' + s.uri);\n"
                            "        if (--left === 0) process.exit(0);\n"
                            "      });\n"
                            "  });\n"
                            "});\n",
                            strDevice},
                           m_tmp.Dir(), {"NODE_PATH=" + strNodePath});
        ASSERT_TRUE(CliAdvancing(stNode, &s32Code, 100)) << strDevice;
        ASSERT_EQ(0, s32Code) << strDevice << ": " << stNode.Stdout() << stNode.Stderr();
        EXPECT_NE(std::string::npos, stNode.Stdout().find("time 20")) << stNode.Stdout();
        std::smatch m;
        const std::string strNodeOut = stNode.Stdout();
        ASSERT_TRUE(std::regex_search(strNodeOut, m, std::regex("uri (rtsp://[^\\n]*/c1/s0/[^\\n]*)")))
            << strNodeOut;
        EXPECT_NE(std::string::npos, ProbeRtsp(WithLogin(m[1].str())).find("h264,640,360")) << m[1].str();
    }
    EXPECT_EQ(2u, ulDevices);
    /* Every step so far is normal work: none logged an error in the
     * control logs. */
    EXPECT_EQ("", ErrorLines(m_strBox, {"core.log", "oag.log", "sg.log"}));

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

    /* Live of a camera that stops while it is recorded: nvrcli says the
     * stream ended before the time asked and exits 1, keeping what came
     * (it waited out the time, then said "N bytes" and exited 0). */
    const std::string strCut = m_tmp.Dir() + "/cut.h264";
    TestProcess stCut(CliArgv({"live", "1", strCut, "600"}), m_tmp.Dir());
    ASSERT_TRUE(stCut.WaitFor(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(strCut, ec) > 0 && !ec;
        },
        kTestProcessWaitMs))
        << stCut.Stderr();
    stCam.Kill();
    ASSERT_TRUE(CliAdvancing(stCut, &s32Code, 1000)) << stCut.Stderr();
    EXPECT_EQ(1, s32Code) << stCut.Stderr();
    EXPECT_NE(std::string::npos, stCut.Stderr().find("nvrcli: live: the stream ended after ")) << stCut.Stderr();
    EXPECT_NE(std::string::npos, stCut.Stderr().find(" s of the 600 s asked: ")) << stCut.Stderr();
    EXPECT_NE(std::string::npos, Probe(strCut).find("h264,640,360"));
}

/* What the README names is there: each path of the checkout it quotes,
 * every fuzz harness the build makes, the factory value of each port it
 * lists. */
TEST_F(FreshRoot, ReadmeNamesWhatIsThere)
{
    size_t ulPaths = 0;
    for (const char *pszTop : {"platform/", "src/", "tests/", "tools/", "docs/", "bench/"}) {
        for (std::string strPath : ReadmeQuoted(pszTop)) {
            if (strPath.find_first_of("<* ") != std::string::npos)
                continue;
            while (!strPath.empty() && (strPath.back() == '/' || strPath.back() == '.' || strPath.back() == ','))
                strPath.pop_back();
            const std::string strFull = TestSourceDir() + "/" + strPath;
            /* a tool is named by its program; its source is there */
            EXPECT_TRUE(std::filesystem::exists(strFull) || std::filesystem::exists(strFull + ".cpp") ||
                        std::filesystem::exists(strFull + ".sh"))
                << strPath;
            ulPaths++;
        }
    }
    EXPECT_LT(10u, ulPaths);

    const std::string strReadme = Slurp(TestSourceDir() + "/README.md");
    const std::string strFuzz = Slurp(TestSourceDir() + "/tests/fuzz/CMakeLists.txt");
    const std::regex reTarget("\\nnvr_fuzz_target\\(([a-z0-9_]+) ");
    size_t ulHarnesses = 0;
    for (std::sregex_iterator it(strFuzz.begin(), strFuzz.end(), reTarget), end; it != end; ++it, ulHarnesses++)
        EXPECT_NE(std::string::npos, strReadme.find("`fuzz_" + (*it)[1].str() + "`")) << (*it)[1].str();
    EXPECT_LT(20u, ulHarnesses);

    /* "| RTSP | 554 | ..." rows: the default is a factory port. */
    const std::string strFactory = Slurp(TestSourceDir() + "/tools/factory.conf.example");
    const std::regex reRow("\\n\\| [^|]+ \\| ([0-9]+) \\|");
    size_t ulPorts = 0;
    for (std::sregex_iterator it(strReadme.begin(), strReadme.end(), reRow), end; it != end; ++it, ulPorts++)
        EXPECT_TRUE(std::regex_search(strFactory, std::regex("\\nport\\.[0-9]+\\.u16=" + (*it)[1].str() + "\\n")))
            << (*it)[0].str();
    EXPECT_LE(4u, ulPorts);
}

/* Every port of the README's table is one the started recorder listens
 * on (TCP; the client port also takes UDP). */
TEST_F(FreshRoot, ReadmePortsAreListenedOn)
{
    ASSERT_NO_FATAL_FAILURE(Mkroot());
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string strReadme = Slurp(TestSourceDir() + "/README.md");
    const std::regex reRow("\\n\\| ([^|]+) \\| ([0-9]+) \\|");
    size_t ulPorts = 0;
    for (std::sregex_iterator it(strReadme.begin(), strReadme.end(), reRow), end; it != end; ++it, ulPorts++) {
        const uint16_t u16Port = m_mapPort[static_cast<uint16_t>(std::stoul((*it)[2].str()))];
        ASSERT_NE(0, u16Port) << (*it)[0].str();
        /* The web server follows the port file: it may open its port a
         * moment after start-up. */
        EXPECT_TRUE(m_pProc->WaitFor(
            [&] {
                VmpClient stClient;
                return stClient.Connect(u16Port);
            },
            kWaitMs))
            << (*it)[1].str() << " " << (*it)[2].str();
    }
    EXPECT_LE(4u, ulPorts);
}

/* Every tool answers --help with what it does, on stdout, exit 0; the
 * README's nvrcli commands are among those its help lists; nvrcore says
 * its version. */
TEST_F(FreshRoot, EveryToolAnswersHelp)
{
    const auto Run = [&](const std::vector<std::string> &vecArgv, std::string *pstrOut) {
        TestProcess st(vecArgv, m_tmp.Dir());
        int s32Code = -1;
        EXPECT_TRUE(st.Wait(kWaitMs, &s32Code));
        *pstrOut = st.Stdout();
        return s32Code;
    };
    std::string strOut;
    for (const std::string &strTool : {std::string("src/nvrcore"), std::string("tools/nvrmt")}) {
        EXPECT_EQ(0, Run({TestBinary(strTool), "--help"}, &strOut)) << strTool;
        EXPECT_EQ(0u, strOut.find("usage: ")) << strOut;
    }
    EXPECT_EQ(0, Run({TestBinary("src/nvrcore"), "--version"}, &strOut));
    EXPECT_TRUE(std::regex_match(strOut, std::regex("nvrcore [0-9]+\\.[0-9]+\\.[0-9]+\\n"))) << strOut;
    EXPECT_EQ(0, Run({TestBinary("tools/nvrcli"), "--help"}, &strOut));
    size_t ulCmds = 0;
    for (const std::string &strLine : ReadmeQuoted("build/asan/tools/nvrcli ")) {
        std::istringstream iss(strLine.substr(strlen("build/asan/tools/nvrcli ")));
        std::string strCmd;
        iss >> strCmd;
        EXPECT_NE(std::string::npos, strOut.find("\n  " + strCmd + " ")) << strCmd << "\n" << strOut;
        ulCmds++;
    }
    /* the walkthrough's commands, one a line in an indented block */
    std::istringstream issReadme(Slurp(TestSourceDir() + "/README.md"));
    for (std::string strLine; std::getline(issReadme, strLine);) {
        const size_t ul = strLine.find("       build/asan/tools/nvrcli ");
        if (ul != 0)
            continue;
        std::istringstream iss(strLine.substr(strlen("       build/asan/tools/nvrcli ")));
        std::string strCmd;
        iss >> strCmd;
        EXPECT_NE(std::string::npos, strOut.find("\n  " + strCmd + " ")) << strCmd << "\n" << strOut;
        ulCmds++;
    }
    EXPECT_LT(5u, ulCmds);
    for (const auto &e : std::filesystem::directory_iterator(TestSourceDir() + "/tools")) {
        if (e.path().extension() != ".sh")
            continue;
        const std::string strName = e.path().filename().string();
        EXPECT_EQ(0, Run({"/bin/bash", e.path().string(), "--help"}, &strOut)) << strName;
        EXPECT_NE(std::string::npos, strOut.find(strName)) << strName << ": " << strOut;
    }
}

/* nvrcli says at once what went wrong, in words: a channel nobody added,
 * a refused request, a wrong password; a usage error names its argument
 * (exit 2); each backup fault says which it is (the recorder answers 102
 * for a missing directory and an unplugged stick alike, and its root tells
 * them apart); live on a camera that is not there says it is offline
 * within seconds and without asking the recorder for its stream (each
 * refused live request logged five ERROR lines); a camera URL the
 * recorder cannot take says why, and a camera password in it is never
 * shown; every output ends its lines. nvrmt takes a relative root and
 * prints the store's status as a table. */
TEST_F(FreshRoot, NvrcliAnswersAtOnceInWords)
{
    ASSERT_NO_FATAL_FAILURE(Mkroot());
    ASSERT_NO_FATAL_FAILURE(Start());
    struct Case {
        std::vector<std::string> vecArgs;
        int s32Exit;
        std::string strSaid;
        bool bUnplugged;        /* usb0 pulled out for this case */
        uint32_t u32MostMs = 0; /* set: answered within it, with at most one ERROR line in the logs */
    };
    const Case astCases[] = {
        /* waited 62 s before it was answered */
        {{"live", "9", m_tmp.Dir() + "/live.h264", "2"}, 1, "no channel 9 on the recorder", false},
        {{"delete", "9"}, 1, "status 50601 (no such channel)", false},
        {{"--password", "wrong", "list"}, 1, "status 50801 (wrong password)", false},
        {{"live", "x", "out"}, 2, "live: CH \"x\" is not a channel number", false},
        {{"search", "1", "20", "10"}, 2, "search: FROM 20 is not before TO 10", false},
        {{"snap-schedule", "1", "maybe"}, 2, "on|off \"maybe\" is neither on nor off", false},
        {{"list", "more"}, 2, "list: too many arguments: \"more\"", false},
        {{"backup", "1", "10", "20", "media/usb0"}, 2, "DIR \"media/usb0\" is not an absolute path", false},
        {{"backup", "1", "10", "20", "/tmp"}, 2, "DIR \"/tmp\" is not on a backup device", false},
        {{"backup", "1", "10", "20", "/media/usb0/none"}, 1,
         "no directory /media/usb0/none on device usb0, or usb0 is not plugged in", false},
        {{"--root", m_strBox, "backup", "1", "10", "20", "/media/usb0/none"}, 1,
         "there is no directory /media/usb0/none on device usb0 (", false},
        {{"--root", m_strBox, "backup", "1", "10", "20", "/media/usb0"}, 1, "device usb0 is not plugged in", true},
        {{"--root", m_strBox, "picture-backup", "1", "10", "20", "/media/usb0"}, 1, "device usb0 is not plugged in",
         true},
        {{"backup", "1", "10", "20", "/media/usb0"}, 1, "channel 1 has nothing recorded between 10 and 20", false},
        /* a camera nobody answers for: added, never online (waited 60 s,
         * asking four times a second, before it was answered) */
        {{"live", "1", m_tmp.Dir() + "/live.h264", "1"}, 1, "channel 1 is offline", false, 8000},
        /* a channel nobody added, whatever is asked of it */
        {{"search", "9", "10", "20"}, 1, "search: no channel 9 on the recorder", false},
        {{"pictures", "9", "10", "20"}, 1, "pictures: no channel 9 on the recorder", false},
        {{"snap-schedule", "9", "on"}, 1, "snap-schedule: no channel 9 on the recorder", false},
        {{"backup", "9", "10", "20", "/media/usb0"}, 1, "backup: no channel 9 on the recorder", false},
        /* a camera at the recorder's own RTSP or ONVIF port: its poll would
         * log in to the recorder itself and lock the account out */
        {{"add-rtsp", "rtsp://127.0.0.1:" + std::to_string(m_mapPort[554]) + "/live"}, 1,
         "127.0.0.1:" + std::to_string(m_mapPort[554]) + " is a service of the recorder itself", false},
        {{"add-onvif", "localhost:" + std::to_string(m_u16Onvif), "admin", "x"}, 1,
         "127.0.0.1:" + std::to_string(m_u16Onvif) + " is a service of the recorder itself", false},
        {{"add-rtsp", "rtsp://camera.local/live"}, 2,
         "names the host \"camera.local\", which is no IPv4 address: give the camera's address", false},
        /* camera URLs the recorder cannot take (an IPv6 address and an
         * account were told "has no port 1 to 65535 after its host's
         * colon", a space or a control character in the path stored) */
        {{"add-rtsp", "rtsp://[::1]:554/x"}, 2, "names an IPv6 address, which add-rtsp does not take", false},
        {{"add-rtsp", "rtsp://u:secret@127.0.0.1:5000/x", "u", "p"}, 2,
         "URL \"rtsp://***@127.0.0.1:5000/x\" has an account in it, and CAMUSER CAMPASS are given too", false},
        {{"add-rtsp", "rtsp://u:secret%4@127.0.0.1:5000/x"}, 2, "has a broken %HH escape in its password", false},
        {{"add-rtsp", "rtsp://127.0.0.1:5000/front door"}, 2, "has a space in its path: write it as %20", false},
        {{"add-rtsp", "rtsp://127.0.0.1:5000/a\r\nb"}, 2,
         "URL \"rtsp://127.0.0.1:5000/a\\x0d\\x0ab\" has a control character (0x0d) in its path", false},
        {{"add-rtsp", "rtsp://127.0.0.1:5000/a\tb"}, 2, "has a control character (0x09) in its path", false},
    };
    /* stderr; every output ends its lines */
    const auto Cli = [&](const std::vector<std::string> &vecArgs, int *ps32Code, std::string *pstrOut = nullptr) {
        std::vector<std::string> vec = {TestBinary("tools/nvrcli"), "--port", std::to_string(m_u16Port)};
        vec.insert(vec.end(), vecArgs.begin(), vecArgs.end());
        TestProcess stCli(vec, m_tmp.Dir());
        EXPECT_TRUE(stCli.Wait(kTestProcessWaitMs, ps32Code)) << vecArgs[0];
        for (const std::string &str : {stCli.Stdout(), stCli.Stderr()})
            EXPECT_TRUE(str.empty() || str.back() == '\n') << vecArgs[0] << ": \"" << str << "\"";
        if (pstrOut != nullptr)
            *pstrOut = stCli.Stdout();
        return stCli.Stderr();
    };
    const auto ErrorCount = [&] {
        const std::string str = ErrorLines(m_strBox);
        return std::count(str.begin(), str.end(), '\n');
    };
    int s32Code = -1;
    const uint16_t u16Dead = VmpFreePort();
    (void)Cli({"add-rtsp", "rtsp://127.0.0.1:" + std::to_string(u16Dead) + "/live"}, &s32Code);
    ASSERT_EQ(0, s32Code);
    std::string strList;
    (void)Cli({"list"}, &s32Code, &strList);
    EXPECT_EQ(0, s32Code);
    EXPECT_NE(std::string::npos, strList.find(std::to_string(u16Dead))) << strList;
    for (const Case &st : astCases) {
        SCOPED_TRACE(st.strSaid);
        if (st.bUnplugged) {
            EXPECT_NE(std::string::npos, Mt({"alarm", "board", "usb", "usb0", "0"}).find("usb0: unplugged"));
        }
        const auto s64Errors = ErrorCount();
        const auto tpFrom = std::chrono::steady_clock::now();
        std::string strOut;
        const std::string strErr = Cli(st.vecArgs, &s32Code, &strOut);
        const auto s64Ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tpFrom).count();
        if (st.bUnplugged) {
            EXPECT_NE(std::string::npos, Mt({"alarm", "board", "usb", "usb0", "1"}).find("usb0: plugged"));
        }
        EXPECT_EQ(st.s32Exit, s32Code) << strErr;
        EXPECT_NE(std::string::npos, strErr.find(st.strSaid)) << strErr;
        EXPECT_EQ(std::string::npos, (strOut + strErr).find("secret")) << strOut << strErr;
        if (st.u32MostMs != 0) {
            EXPECT_LE(s64Ms, st.u32MostMs) << strErr;
            EXPECT_LE(ErrorCount() - s64Errors, 1) << ErrorLines(m_strBox);
            RecordProperty("offline_live_ms", static_cast<int>(s64Ms));
            RecordProperty("offline_live_error_lines", static_cast<int>(ErrorCount() - s64Errors));
        }
        if (st.s32Exit == 2) {
            EXPECT_NE(std::string::npos, strErr.find("usage: nvrcli " + st.vecArgs[0])) << strErr;
        }
    }
    /* user:password@ in the URL is the camera's account (%HH decoded);
     * it is shown as "***" */
    {
        const std::string strPort = std::to_string(VmpFreePort());
        std::string strOut;
        const std::string strErr =
            Cli({"add-rtsp", "rtsp://cam%40yard:se%40cret@127.0.0.1:" + strPort + "/acc"}, &s32Code, &strOut);
        ASSERT_EQ(0, s32Code) << strErr;
        EXPECT_EQ("channel 2: rtsp://***@127.0.0.1:" + strPort + "/acc as custom protocol 101\n", strOut);
        EXPECT_EQ(std::string::npos, (strOut + strErr).find("se%40cret")) << strErr;
        VmpClient stClient;
        ASSERT_TRUE(stClient.Connect(m_u16Port));
        uint32_t u32Login = 0;
        ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, kWaitMs, &u32Login));
        VMP_RES_CODE_S stCode{};
        stCode.u8DevType = 17;
        stCode.u8MappingChlIndex = 2;
        stCode.u8ResType = 1;
        stCode.u8ChlID = 2;
        VmpFrame stRsp;
        ASSERT_TRUE(stClient.Call(
            VmpRequest(VMP_MSG_IPC_QRY, stClient.NextSeq()).Ie(VMP_IE_RES_CODE, stCode).UserLog(u32Login), &stRsp,
            kWaitMs));
        VMP_LOGIN_ACCOUNT_S stAcc{};
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_LOGIN_ACCOUNT, &stAcc)) << stRsp.stHead.u16Status;
        EXPECT_STREQ("cam@yard", stAcc.szUserName);
    }
    /* nvrmt takes the root relative to where it runs (the README's
     * "--root run/root"), and the store's status is a table: the header in
     * one row, each channel's values in the row below. */
    const std::string strRelative = std::filesystem::relative(m_strBox).string();
    ASSERT_NE('/', strRelative[0]);
    TestProcess stMt({TestBinary("tools/nvrmt"), "--root", strRelative, "run", "stor", "status", "1"}, m_tmp.Dir());
    ASSERT_TRUE(stMt.Wait(kTestProcessWaitMs, &s32Code));
    ASSERT_EQ(0, s32Code) << strRelative << ": " << stMt.Stderr();
    std::istringstream iss(stMt.Stdout());
    std::vector<std::vector<std::string>> vecRows;
    for (std::string strLine; std::getline(iss, strLine);) {
        std::istringstream issLine(strLine);
        std::vector<std::string> vecWords;
        for (std::string strWord; issLine >> strWord;)
            vecWords.push_back(strWord);
        if (!vecWords.empty())
            vecRows.push_back(vecWords);
    }
    ASSERT_LE(2u, vecRows.size()) << stMt.Stdout();
    const std::vector<std::string> vecHead = {"ChlValid", "DevType",  "ChanelID", "StorType",   "bManualStor",
                                              "bEnable",  "bSetup",   "RecvType", "StreamIndex"};
    EXPECT_EQ(vecHead, vecRows[0]) << stMt.Stdout();
    EXPECT_EQ(vecHead.size(), vecRows[1].size()) << stMt.Stdout();
    TestProcess stNone({TestBinary("tools/nvrmt"), "--root", "no-such-box", "list"}, m_tmp.Dir());
    ASSERT_TRUE(stNone.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(2, s32Code);
    EXPECT_NE(std::string::npos, stNone.Stderr().find("--root no-such-box: no such directory")) << stNone.Stderr();
}

/* A camera password never reaches nvrcli's output, however the command
 * line holds it: with a character a URL parser ends the account at ("/",
 * "?", "#": "rtsp://admin:s3cr/et@..." was quoted whole as a URL without a
 * port), after a mistyped scheme ("rtsp:/", "rtsp//": quoted whole), in a
 * word of its own where nvrcli wants another. "%00" and control characters
 * in the account are refused as in the path ("Zq7%00Tail" was stored as
 * "Zq7", "%0D%0A" stored as it came); the refusal names the field, not its
 * text. No row needs a recorder: each is told before one is asked, but the
 * last, which is written right and gets as far as the (missing) recorder. */
TEST(NvrcliAccount, NoOutputHoldsTheCameraPassword)
{
    const TestRoot stTmp{std::vector<std::string>{}};
    const std::string strNoRecorder = std::to_string(VmpFreePort());
    struct Row {
        std::vector<std::string> vecArgs;
        int s32Exit;
        std::string strSaid;
        std::vector<std::string> vecSecret; /* parts of the password: none may be in the output */
    };
    const Row astRows[] = {
        {{"add-rtsp", "rtsp://admin:s3cr/et@192.0.2.10/live"}, 2,
         "URL \"rtsp://***@192.0.2.10/live\" has a \"/\" in its user or password (before its last @): write it "
         "there as %2F",
         {"s3cr"}},
        {{"add-rtsp", "rtsp://admin:Kq3w?Zx8v@192.0.2.10/live"}, 2, "has a \"?\" in its user or password",
         {"Kq3w", "Zx8v"}},
        {{"add-rtsp", "rtsp://admin:Pw4#Hash9@192.0.2.10/live"}, 2, "write it there as %23", {"Pw4", "Hash9"}},
        {{"add-rtsp", "rtsp://admin:Zq7%00Tail@192.0.2.10/live"}, 2,
         "URL \"rtsp://***@192.0.2.10/live\" has %00 (a NUL byte) in its password", {"Zq7", "Tail"}},
        {{"add-rtsp", "rtsp://admin:Crl%0D%0AfX1@192.0.2.10/live"}, 2,
         "the password of URL \"rtsp://***@192.0.2.10/live\" has a control character (0x0d)", {"Crl", "fX1"}},
        {{"add-rtsp", "rtsp://adm%0D%0Ain:Us3rPw@192.0.2.10/live"}, 2, "the user of URL", {"Us3rPw"}},
        {{"add-rtsp", "rtsp://admin:Raw\r\nPw7@192.0.2.10/live"}, 2, "has a control character (0x0d)", {"Raw", "Pw7"}},
        {{"add-rtsp", "rtsp://admin:Pct5%Qz7k@192.0.2.10/live"}, 2, "has a broken %HH escape in its password",
         {"Pct5", "Qz7k"}},
        /* mistyped schemes and a forgotten "@" */
        {{"add-rtsp", "rtsp:/admin:Typo5ecret@192.0.2.10/live"}, 2,
         "URL \"rtsp:/***@192.0.2.10/live\" does not start with rtsp://", {"Typo5ecret"}},
        {{"add-rtsp", "rtsp//admin:Typo5ecret@192.0.2.10/live"}, 2, "URL \"rtsp//***@192.0.2.10/live\" does not",
         {"Typo5ecret"}},
        {{"add-rtsp", "rtsp:admin:Typo5ecret@192.0.2.10/live"}, 2, "URL \"rtsp:***@192.0.2.10/live\" does not",
         {"Typo5ecret"}},
        {{"add-rtsp", "rstp://admin:Typo5ecret@192.0.2.10/live"}, 2, "URL \"rstp://***@192.0.2.10/live\" does not",
         {"Typo5ecret"}},
        {{"add-rtsp", "rtsp://admin:Typo5ecret192.0.2.10/live"}, 2,
         "URL \"rtsp://admin:***/live\" has no port 1 to 65535 after its host's colon", {"Typo5ecret"}},
        {{"rtsp://admin:Cmd5ecret@192.0.2.10/live"}, 2, "no command \"rtsp://***@192.0.2.10/live\"", {"Cmd5ecret"}},
        /* the password where another word belongs */
        {{"add-rtsp", "rtsp://192.0.2.10/live", "Lone5ecret"}, 2, "CAMUSER comes without CAMPASS", {"Lone5ecret"}},
        {{"add-rtsp", "rtsp://192.0.2.10/live", "admin", "Arg5ecret", "Arg5ecret"}, 2, "too many arguments (4;",
         {"Arg5ecret"}},
        {{"add-onvif", "192.0.2.10", "80", "admin", "Onv5ecret"}, 2, "too many arguments (4;", {"Onv5ecret"}},
        {{"add-onvif", "admin:Onv5ecret", "admin", "x"}, 2, "ADDR \"admin:***\" has no port 1 to 65535",
         {"Onv5ecret"}},
        {{"add-onvif", "192.0.2.10", "admin", "Onv\r\n5ecret"}, 2, "CAMPASS has a control character (0x0d)",
         {"Onv", "5ecret"}},
        /* an IPv6 device address was "has no port 1 to 65535 after its colon" */
        {{"add-onvif", "[2001:db8::10]:80", "admin", "Onv5ecret"}, 2,
         "ADDR \"[2001:db8::10]:80\" names an IPv6 address, which add-onvif does not take", {"Onv5ecret"}},
        {{"add-onvif", "fe80::10", "admin", "Onv5ecret"}, 2, "names an IPv6 address", {"Onv5ecret"}},
        /* written right: taken, and gets as far as the recorder */
        {{"add-rtsp", "rtsp://admin:s3cr%2Fet%3F%23%40%25@127.0.0.1:5000/live"}, 1,
         "no recorder at 127.0.0.1:" + strNoRecorder, {"s3cr"}},
    };
    for (const Row &st : astRows) {
        SCOPED_TRACE(st.strSaid);
        std::vector<std::string> vec = {TestBinary("tools/nvrcli"), "--port", strNoRecorder};
        vec.insert(vec.end(), st.vecArgs.begin(), st.vecArgs.end());
        TestProcess stCli(vec, stTmp.Dir());
        int s32Code = -1;
        ASSERT_TRUE(stCli.Wait(kTestProcessWaitMs, &s32Code));
        const std::string strAll = stCli.Stdout() + stCli.Stderr();
        EXPECT_EQ(st.s32Exit, s32Code) << strAll;
        EXPECT_NE(std::string::npos, strAll.find(st.strSaid)) << strAll;
        for (const std::string &strSecret : st.vecSecret)
            EXPECT_EQ(std::string::npos, strAll.find(strSecret)) << strSecret << " in: " << strAll;
        EXPECT_TRUE(strAll.empty() || strAll.back() == '\n') << strAll;
    }
}

/* Two RTSP cameras of different picture sizes, on their own ports and
 * paths, added with nvrcli (the second by "localhost"), come back after
 * the recorder is stopped with Ctrl-C and started again: each channel is
 * pulled from its own camera's port and path and shows that camera's
 * picture. nvrcli gave each port and path a custom protocol record of its
 * own, which the recorder reads at every start. */
TEST_F(FreshRoot, RtspCamerasAddedByNvrcliComeBackAtTheirOwnAddressesAfterARestart)
{
    ASSERT_NO_FATAL_FAILURE(Mkroot());
    struct Cam {
        std::string strSize, strPath, strHost;
        std::unique_ptr<TestProcess> pProc;
        uint16_t u16Port = 0;
    };
    Cam astCam[2] = {{"320x240", "front", "127.0.0.1", nullptr, 0}, {"480x272", "yard/back", "localhost", nullptr, 0}};
    for (Cam &c : astCam) {
        /* a short clip served over and over, its parameter sets before
         * every key frame */
        const std::string strClip = m_tmp.Dir() + "/clip-" + c.strSize + ".h264";
        TestProcess stMake({TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                            "-i", "testsrc=size=" + c.strSize + ":rate=25", "-t", "4", "-pix_fmt", "yuv420p", "-g",
                            "25", "-bf", "0", "-c:v", "libx264", "-bsf:v", "h264_mp4toannexb", "-f", "h264", strClip},
                           m_tmp.Dir());
        int s32Made = -1;
        ASSERT_TRUE(stMake.Wait(kTestProcessWaitMs, &s32Made));
        ASSERT_EQ(0, s32Made) << stMake.Stderr();
        c.pProc = std::make_unique<TestProcess>(
            std::vector<std::string>{TestBinary("tests/support/nvr_gst_rtsp_camera"), "/" + c.strPath,
                                     "( multifilesrc location=" + strClip +
                                         " loop=true caps=\"video/x-h264,stream-format=byte-stream,framerate=25/1\" ! "
                                         "h264parse ! identity name=stamp ! rtph264pay name=pay0 pt=96 "
                                         "config-interval=-1 )"},
            m_tmp.Dir());
        ASSERT_TRUE(c.pProc->WaitFor([&] { return c.pProc->Stdout().find("READY ") != std::string::npos; }, 60000))
            << c.pProc->Stderr();
        c.u16Port = static_cast<uint16_t>(std::stoul(c.pProc->Stdout().substr(c.pProc->Stdout().find("READY ") + 6)));
    }
    const auto Cli = [&](const std::vector<std::string> &vecWords, int *ps32Code) {
        std::vector<std::string> vec = {TestBinary("tools/nvrcli"), "--port", std::to_string(m_u16Port)};
        vec.insert(vec.end(), vecWords.begin(), vecWords.end());
        TestProcess stCli(vec, m_tmp.Dir());
        EXPECT_TRUE(stCli.Wait(kTestProcessWaitMs, ps32Code));
        return stCli.Stdout() + stCli.Stderr();
    };
    const auto Advance = [&](uint32_t u32Ms) { (void)Mt({"coresys", "clock", "advance", std::to_string(u32Ms)}); };
    /* Both channels online, then both streams of each camera framing (the
     * clock moves as in the walkthrough: slowly once a camera loads). */
    const auto BothOnline = [&] {
        int s32Code = -1;
        const size_t ulLogFrom = Slurp(m_strBox + "/var/log/oag.log").size(); /* this start's lines */
        ASSERT_TRUE(m_pProc->WaitFor(
            [&] {
                const std::string strLog = Slurp(m_strBox + "/var/log/oag.log");
                const bool bLoading = strLog.size() > ulLogFrom &&
                                      strLog.find("New thread to put Chl:", ulLogFrom) != std::string::npos;
                Advance(bLoading ? 100 : 1000);
                const std::string strList = Cli({"list"}, &s32Code);
                size_t ulOnline = 0;
                for (size_t ul = strList.find(" online"); ul != std::string::npos; ul = strList.find(" online", ul + 1))
                    ulOnline++;
                return ulOnline == 2;
            },
            kTestProcessWaitMs))
            << Cli({"list"}, &s32Code);
        std::string strStreams;
        ASSERT_TRUE(m_pProc->WaitFor(
            [&] {
                strStreams = Mt({"oag_ctrl", "sdstreams"});
                const auto vecRows = NvrSdStreams(strStreams);
                return std::count_if(vecRows.begin(), vecRows.end(), [](const auto &au64) { return au64[5] > 0; }) >=
                       4;
            },
            kTestProcessWaitMs))
            << strStreams;
    };
    /* What each channel shows is its own camera's picture, pulled from its
     * own port and path. */
    const auto EachFromItsOwn = [&] {
        const std::string strClients = Mt({"oag_ctrl", "rtspclient"});
        for (size_t i = 0; i < 2; i++) {
            SCOPED_TRACE(astCam[i].strPath);
            /* playing (state 4) from that port; the listing's URI names the path */
            const auto vecClients = NvrRtspClients(strClients);
            EXPECT_TRUE(std::any_of(vecClients.begin(), vecClients.end(), [&](const NvrRtspClient &st) {
                return st.strAddr == "127.0.0.1" && st.u32Port == astCam[i].u16Port && st.u32State == 4;
            })) << strClients;
            const std::string strUri = " rtsp://127.0.0.1:" + std::to_string(astCam[i].u16Port) + "/" + astCam[i].strPath;
            const size_t ulUri = strClients.find(strUri);
            EXPECT_TRUE(ulUri != std::string::npos && (ulUri + strUri.size() == strClients.size() ||
                                                       isspace(static_cast<unsigned char>(strClients[ulUri + strUri.size()]))))
                << strClients;
            const std::string strLive = m_tmp.Dir() + "/live" + std::to_string(i + 1) + ".h264";
            int s32Code = -1;
            const std::string strOut = Cli({"live", std::to_string(i + 1), strLive, "2"}, &s32Code);
            ASSERT_EQ(0, s32Code) << strOut;
            TestProcess stProbe({TestWhich("ffprobe"), "-v", "error", "-show_entries", "stream=width,height", "-of",
                                 "csv=p=0:s=x", strLive},
                                m_tmp.Dir());
            ASSERT_TRUE(stProbe.Wait(kTestProcessWaitMs, &s32Code));
            EXPECT_EQ(astCam[i].strSize + "\n", stProbe.Stdout()) << stProbe.Stderr();
        }
    };

    ASSERT_NO_FATAL_FAILURE(Start({"NVR_CLOCK=virtual"}));
    for (size_t i = 0; i < 2; i++) {
        int s32Code = -1;
        const std::string strUrl =
            "rtsp://" + astCam[i].strHost + ":" + std::to_string(astCam[i].u16Port) + "/" + astCam[i].strPath;
        const std::string strAdd = Cli({"add-rtsp", strUrl}, &s32Code);
        ASSERT_EQ(0, s32Code) << strAdd;
        EXPECT_EQ("channel " + std::to_string(i + 1) + ": " + strUrl + " as custom protocol " + std::to_string(100 + i) +
                      "\n",
                  strAdd);
    }
    ASSERT_NO_FATAL_FAILURE(BothOnline());
    ASSERT_NO_FATAL_FAILURE(EachFromItsOwn());

    /* Ctrl-C, and the recorder started again on the same root. */
    ASSERT_EQ(0, kill(m_pProc->Pid(), SIGINT));
    int s32Exit = -1;
    ASSERT_TRUE(m_pProc->Wait(kTestProcessWaitMs, &s32Exit));
    EXPECT_EQ(0, s32Exit) << m_pProc->Stderr();
    ASSERT_NO_FATAL_FAILURE(Start({"NVR_CLOCK=virtual"}));
    ASSERT_NO_FATAL_FAILURE(BothOnline());
    ASSERT_NO_FATAL_FAILURE(EachFromItsOwn());
    for (Cam &c : astCam)
        c.pProc->Kill();
}

/* Which custom protocol nvrcli takes for an RTSP camera: the record that
 * holds the same port and path already, else one never written, else one
 * no channel uses; with every record holding another camera's access it
 * refuses, and --protocol naming one of them is refused. On a box with
 * more channels than there are records. */
TEST_F(FreshRoot, NvrcliGivesEachPortAndPathACustomProtocolOfItsOwn)
{
    ASSERT_NO_FATAL_FAILURE(Mkroot());
    {
        std::string strBoard = Slurp(m_strBox + "/etc/nvrcore/board.conf");
        const size_t ul = strBoard.find("\ndigital_channels=16\n");
        ASSERT_NE(std::string::npos, ul);
        strBoard.replace(ul, 21, "\ndigital_channels=40\n");
        std::ofstream(m_strBox + "/etc/nvrcore/board.conf", std::ios::trunc) << strBoard;
    }
    ASSERT_NO_FATAL_FAILURE(Start({"NVR_CLOCK=virtual"}));
    const auto Cli = [&](const std::vector<std::string> &vecWords, int *ps32Code, std::string *pstrErr = nullptr) {
        std::vector<std::string> vec = {TestBinary("tools/nvrcli"), "--port", std::to_string(m_u16Port)};
        vec.insert(vec.end(), vecWords.begin(), vecWords.end());
        TestProcess stCli(vec, m_tmp.Dir());
        EXPECT_TRUE(stCli.Wait(kTestProcessWaitMs, ps32Code));
        if (pstrErr != nullptr)
            *pstrErr = stCli.Stderr();
        return stCli.Stdout();
    };
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    uint32_t u32Login = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, kWaitMs, &u32Login));
    NvrLoginKeeper stKeeper(m_u16Port, u32Login);
    /* The port and path record N holds ("" when none). */
    const auto Record = [&](uint32_t u32No) { return CustomProtocolOf(stClient, u32Login, u32No); };
    const std::string strP1 = "20001", strP2 = "20002", strP3 = "20003";
    struct Row {
        std::vector<std::string> vecArgs;
        int s32Exit;
        std::string strSaid; /* the start of stdout, or a part of stderr */
    };
    const Row astFirst[] = {
        {{"add-rtsp", "rtsp://127.0.0.1:" + strP1 + "/a"}, 0, "channel 1: rtsp://127.0.0.1:" + strP1 + "/a as custom protocol 100"},
        {{"add-rtsp", "rtsp://127.0.0.1:" + strP2 + "/b"}, 0, "channel 2: rtsp://127.0.0.1:" + strP2 + "/b as custom protocol 101"},
        /* the same port and path at another camera: its record again */
        {{"add-rtsp", "rtsp://127.0.0.2:" + strP1 + "/a"}, 0, "channel 3: rtsp://127.0.0.2:" + strP1 + "/a as custom protocol 100"},
        /* a record named that nobody else uses */
        {{"add-rtsp", "rtsp://127.0.0.1:" + strP2 + "/c", "--protocol", "120"}, 0,
         "channel 4: rtsp://127.0.0.1:" + strP2 + "/c as custom protocol 120"},
        /* naming another camera's record */
        {{"add-rtsp", "rtsp://127.0.0.1:" + strP3 + "/d", "--protocol", "101"}, 1,
         "custom protocol 101 holds channel 2's camera (port " + strP2 + ", path /b); leave out --protocol"},
    };
    const auto RunRows = [&](const Row *pRows, size_t ulRows) {
        for (size_t i = 0; i < ulRows; i++) {
            const Row &r = pRows[i];
            SCOPED_TRACE(r.strSaid);
            int s32Code = -1;
            std::string strErr;
            const std::string strOut = Cli(r.vecArgs, &s32Code, &strErr);
            EXPECT_EQ(r.s32Exit, s32Code) << strOut << strErr;
            if (r.s32Exit == 0)
                EXPECT_EQ(0u, strOut.find(r.strSaid)) << strOut << strErr;
            else
                EXPECT_NE(std::string::npos, strErr.find(r.strSaid)) << strErr;
        }
    };
    RunRows(astFirst, std::size(astFirst));
    EXPECT_EQ(strP1 + "/a a", Record(100));
    EXPECT_EQ(strP2 + "/b b", Record(101));
    EXPECT_EQ(strP2 + "/c c", Record(120));
    EXPECT_EQ("", Record(102));

    /* Every other record taken by a channel at a port of its own. */
    for (uint32_t u32No = 102; u32No <= 131; u32No++) {
        if (u32No == 120)
            continue;
        CFG_CUSTOM_PROTOCOL_S st{};
        st.u32ProtocolNo = u32No;
        st.u32MainEnable = 1;
        st.u32ProtocolType = CONF_CUSTOM_PROTOCOL_TYPE_RTSP;
        st.u32Transport = 1;
        st.u16Port = static_cast<uint16_t>(21000 + u32No);
        snprintf(st.szMainPath, sizeof(st.szMainPath), "%s", "x");
        VMP_CUSTOM_PROTOCOL_S stIe{};
        memcpy(&stIe, &st, sizeof(stIe));
        VmpFrame stRsp;
        ASSERT_TRUE(stClient.Call(
            VmpRequest(VMP_MSG_SET_CPROTOCOL, stClient.NextSeq()).Ie(VMP_IE_CUSTOM_PROTOCOL, stIe).UserLog(u32Login),
            &stRsp, kWaitMs));
        ASSERT_EQ(0u, stRsp.stHead.u16Status);
        VMP_SERVER_ADDR_S stAddr{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr);
        stAddr.u16Port = st.u16Port;
        ASSERT_TRUE(stClient.Call(VmpRequest(VMP_MSG_IPC_ADD, stClient.NextSeq())
                                      .Ie(VMP_IE_SERVER_ADDR, stAddr)
                                      .Ie(VMP_IE_LOGIN_ACCOUNT, VMP_LOGIN_ACCOUNT_S{})
                                      .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{static_cast<uint8_t>(u32No), 0, 1, 0})
                                      .Ie(VMP_IE_IPC_CHL_MAP, VMP_IPC_CHL_MAP_S{1, 0, 0})
                                      .UserLog(u32Login),
                                  &stRsp, kWaitMs));
        ASSERT_EQ(0u, stRsp.stHead.u16Status) << u32No;
    }
    const Row astFull[] = {
        /* a port and path of a record: still taken again */
        {{"add-rtsp", "rtsp://127.0.0.3:" + strP2 + "/b"}, 0, "channel 34: rtsp://127.0.0.3:" + strP2 + "/b as custom protocol 101"},
        {{"add-rtsp", "rtsp://127.0.0.1:" + strP3 + "/d"}, 1,
         "all 32 custom protocols (100 to 131) hold the port and path of cameras on the recorder, none port " + strP3 +
             ", path /d; delete one of those cameras first"},
        /* channel 4 goes, and its record is free for another port and path */
        {{"delete", "4"}, 0, ""},
        {{"add-rtsp", "rtsp://127.0.0.1:" + strP3 + "/d"}, 0, "channel 4: rtsp://127.0.0.1:" + strP3 + "/d as custom protocol 120"},
    };
    RunRows(astFull, std::size(astFull));
    EXPECT_EQ(strP3 + "/d d", Record(120));
    /* and the records the other channels use are as they were */
    EXPECT_EQ(strP1 + "/a a", Record(100));
    EXPECT_EQ(strP2 + "/b b", Record(101));
}

/* Two add-rtsp started at the same instant, for different ports and paths,
 * round after round: each channel ends on a custom protocol record that
 * holds its own port and path, and no record holds the cameras of two
 * addresses. An add reads which records are free and writes one over
 * separate requests; two adds between them took the same record, and the
 * second write re-pointed the first camera. */
TEST_F(FreshRoot, TwoAddRtspAtOnceEachKeepTheirOwnRecord)
{
    ASSERT_NO_FATAL_FAILURE(Mkroot());
    ASSERT_NO_FATAL_FAILURE(Start({"NVR_CLOCK=virtual"}));
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    uint32_t u32Login = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, kWaitMs, &u32Login));
    NvrLoginKeeper stKeeper(m_u16Port, u32Login);
    /* "PORT/PATH" of record N ("" when none). */
    const auto Record = [&](uint32_t u32No) {
        const std::string str = CustomProtocolOf(stClient, u32Login, u32No);
        return str.substr(0, str.find(' '));
    };
    const auto Channels = [&] {
        VmpFrame stRsp;
        EXPECT_TRUE(stClient.Call(VmpRequest(VMP_MSG_IPC_QRY_LIST, stClient.NextSeq()).UserLog(u32Login), &stRsp,
                                  kWaitMs));
        std::vector<VMP_IPC_CHL_INFO_S> vec;
        for (const VmpIe &stIe : stRsp.vecIes) {
            VMP_IPC_CHL_INFO_S st{};
            if (stIe.u16Type == VMP_IE_IPC_CHL_INFO && stIe.vecBody.size() >= sizeof(st)) {
                memcpy(&st, stIe.vecBody.data(), sizeof(st));
                vec.push_back(st);
            }
        }
        return vec;
    };
    constexpr uint32_t kRounds = 8;
    uint32_t u32Bad = 0;
    std::string strBad;
    for (uint32_t u32Round = 0; u32Round < kRounds; u32Round++) {
        SCOPED_TRACE("round " + std::to_string(u32Round));
        /* port -> the path added at it */
        std::map<uint16_t, std::string> mapAdded;
        std::vector<std::vector<std::string>> vecArgv;
        for (uint32_t i = 0; i < 2; i++) {
            const auto u16Port = static_cast<uint16_t>(23000 + 2 * u32Round + i);
            mapAdded[u16Port] = "r" + std::to_string(u32Round) + (i == 0 ? "/front" : "/yard");
            vecArgv.push_back({TestBinary("tools/nvrcli"), "--port", std::to_string(m_u16Port), "add-rtsp",
                               "rtsp://127.0.0.1:" + std::to_string(u16Port) + "/" + mapAdded[u16Port]});
        }
        /* both at the same instant */
        TestProcess stFirst(vecArgv[0], m_tmp.Dir());
        TestProcess stSecond(vecArgv[1], m_tmp.Dir());
        for (TestProcess *pProc : {&stFirst, &stSecond}) {
            int s32Code = -1;
            ASSERT_TRUE(pProc->Wait(kTestProcessWaitMs, &s32Code));
            EXPECT_EQ(0, s32Code) << pProc->Stdout() << pProc->Stderr();
        }
        const std::vector<VMP_IPC_CHL_INFO_S> vecChl = Channels();
        EXPECT_EQ(2u, vecChl.size());
        /* each channel's record holds its own port and path; a record
         * holds one address's camera */
        std::map<uint32_t, std::string> mapRecordOf;
        bool bBad = false;
        for (const VMP_IPC_CHL_INFO_S &st : vecChl) {
            const std::string strWant = std::to_string(st.u16Port) + "/" + mapAdded[st.u16Port];
            const std::string strHas = Record(st.u8Protocl);
            const bool bShared = mapRecordOf.count(st.u8Protocl) != 0 && mapRecordOf[st.u8Protocl] != strWant;
            mapRecordOf[st.u8Protocl] = strWant;
            if (strHas != strWant || bShared) {
                bBad = true;
                strBad += "round " + std::to_string(u32Round) + ": channel " + std::to_string(st.stResCode.u8ChlID) +
                          " (" + strWant + ") on custom protocol " + std::to_string(st.u8Protocl) + ", which holds " +
                          strHas + (bShared ? ", shared with the other camera" : "") + "\n";
            }
        }
        u32Bad += bBad ? 1 : 0;
        /* both taken back: the next round's adds want the same free records */
        for (const VMP_IPC_CHL_INFO_S &st : vecChl) {
            VMP_RES_CODE_S stCode{};
            stCode.u8DevType = 17;
            stCode.u8MappingChlIndex = st.stResCode.u8ChlID;
            stCode.u8ResType = 1;
            stCode.u8ChlID = st.stResCode.u8ChlID;
            VmpFrame stRsp;
            ASSERT_TRUE(stClient.Call(
                VmpRequest(VMP_MSG_IPC_DEL, stClient.NextSeq()).Ie(VMP_IE_RES_CODE, stCode).UserLog(u32Login), &stRsp,
                kWaitMs));
            ASSERT_EQ(0u, stRsp.stHead.u16Status);
        }
    }
    EXPECT_EQ(0u, u32Bad) << u32Bad << " of " << kRounds << " rounds re-pointed a camera:\n" << strBad;

    /* The adds wait for each other on a file per recorder in the user's
     * runtime folder: one left by an add that died holds nobody up, one
     * another add holds makes the add wait until it lets go. */
    const std::string strRun = m_tmp.Dir() + "/run";
    ASSERT_TRUE(std::filesystem::create_directory(strRun));
    std::filesystem::permissions(strRun, std::filesystem::perms::owner_all);
    const std::string strLock = strRun + "/nvrcli-add.127.0.0.1." + std::to_string(m_u16Port) + ".lock";
    const auto AddArgv = [&](uint16_t u16Port) {
        return std::vector<std::string>{TestBinary("tools/nvrcli"), "--port", std::to_string(m_u16Port), "add-rtsp",
                                        "rtsp://127.0.0.1:" + std::to_string(u16Port) + "/left"};
    };
    std::ofstream(strLock).close();
    {
        TestProcess stAdd(AddArgv(23900), m_tmp.Dir(), {"XDG_RUNTIME_DIR=" + strRun});
        int s32Code = -1;
        ASSERT_TRUE(stAdd.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << stAdd.Stderr();
        EXPECT_FALSE(std::filesystem::exists(strLock)) << "the add removes its lock file as it lets go";
    }
    const int s32Held = open(strLock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_LE(0, s32Held) << strLock;
    ASSERT_EQ(0, flock(s32Held, LOCK_EX));
    TestProcess stWaiting(AddArgv(23901), m_tmp.Dir(), {"XDG_RUNTIME_DIR=" + strRun});
    ASSERT_TRUE(stWaiting.WaitFor([&] { return stWaiting.Stderr().find("waiting for it") != std::string::npos; },
                                  kTestProcessWaitMs))
        << stWaiting.Stderr();
    EXPECT_EQ(1u, Channels().size()) << "nothing added while another add holds the lock";
    (void)unlink(strLock.c_str());
    (void)close(s32Held);
    int s32Code = -1;
    ASSERT_TRUE(stWaiting.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(0, s32Code) << stWaiting.Stderr();
    EXPECT_EQ(2u, Channels().size());
}

/* Nothing in the add lock's place hangs an add or stops it for long: a
 * FIFO there (the open waited for a writer for ever, without a word), a
 * directory and a symbolic link are refused at once, naming the file to
 * remove, and nothing is added. A lock file another user left behind,
 * private under a umask of 077, is not in the way of this user's add (one
 * file served every user, and such a file refused all other users' adds
 * until its owner or root removed it); nor is it in its owner's way. */
TEST_F(FreshRoot, NothingInTheAddLocksPlaceHangsAnAddOrBlocksAnotherUser)
{
    ASSERT_NO_FATAL_FAILURE(Mkroot());
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string strRun = m_tmp.Dir() + "/run";
    ASSERT_TRUE(std::filesystem::create_directory(strRun));
    std::filesystem::permissions(strRun, std::filesystem::perms::owner_all);
    const std::string strRecorder = "127.0.0.1." + std::to_string(m_u16Port);
    const std::string strLock = strRun + "/nvrcli-add." + strRecorder + ".lock";
    uint16_t u16Camera = 24000;
    /* add-rtsp of a new address (as vecAs runs it), its stderr; only a
     * hang waits out the bound */
    const auto Add = [&](const std::vector<std::string> &vecAs, const std::vector<std::string> &vecEnv, int *ps32Code) {
        std::vector<std::string> vec = vecAs;
        const std::vector<std::string> vecCli = {TestBinary("tools/nvrcli"), "--port", std::to_string(m_u16Port),
                                                 "add-rtsp", "rtsp://127.0.0.1:" + std::to_string(u16Camera++) + "/x"};
        vec.insert(vec.end(), vecCli.begin(), vecCli.end());
        TestProcess stAdd(vec, m_tmp.Dir(), vecEnv);
        EXPECT_TRUE(stAdd.Wait(kTestProcessWaitMs, ps32Code)) << "the add hung: " << stAdd.Stderr();
        return stAdd.Stderr();
    };
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    uint32_t u32Login = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, kWaitMs, &u32Login));
    const auto ChannelCount = [&] {
        VmpFrame stRsp;
        EXPECT_TRUE(stClient.Call(VmpRequest(VMP_MSG_IPC_QRY_LIST, stClient.NextSeq()).UserLog(u32Login), &stRsp,
                                  kWaitMs));
        return std::count_if(stRsp.vecIes.begin(), stRsp.vecIes.end(),
                             [](const VmpIe &stIe) { return stIe.u16Type == VMP_IE_IPC_CHL_INFO; });
    };
    struct InTheWay {
        const char *pszKind;
        int (*pfnMake)(const char *pszPath);
    };
    const InTheWay astInTheWay[] = {
        {"a FIFO", [](const char *psz) { return mkfifo(psz, 0600); }},
        {"a directory", [](const char *psz) { return mkdir(psz, 0700); }},
        {"a symbolic link", [](const char *psz) { return symlink("/dev/null", psz); }},
    };
    for (const InTheWay &st : astInTheWay) {
        SCOPED_TRACE(st.pszKind);
        ASSERT_EQ(0, st.pfnMake(strLock.c_str())) << strerror(errno);
        int s32Code = -1;
        const std::string strErr = Add({}, {"XDG_RUNTIME_DIR=" + strRun}, &s32Code);
        std::filesystem::remove(strLock);
        EXPECT_EQ(1, s32Code) << strErr;
        EXPECT_NE(std::string::npos, strErr.find("the add lock's file " + strLock + " is " + st.pszKind)) << strErr;
        EXPECT_NE(std::string::npos, strErr.find("nothing added (remove it")) << strErr;
        EXPECT_EQ(std::string::npos, strErr.find("waiting")) << strErr;
        EXPECT_EQ(0, ChannelCount());
    }

    if (geteuid() != 0)
        GTEST_SKIP() << "another user's file and an add as another user need root (the cases above ran)";
    /* Lock files of user kOther as a umask of 077 leaves them: where one
     * file served every user, and where kOther's own adds keep it. */
    constexpr uid_t kOther = 64011, kUser = 64012;
    const std::string strTmp = P_tmpdir;
    const std::vector<std::string> vecLeft = {strTmp + "/nvrcli-add." + strRecorder + ".lock",
                                              strTmp + "/nvrcli-add." + std::to_string(kOther) + "." + strRecorder +
                                                  ".lock"};
    struct Cleanup {
        std::vector<std::string> vec;
        ~Cleanup()
        {
            for (const std::string &str : vec)
                (void)unlink(str.c_str());
        }
    } stCleanup{vecLeft};
    stCleanup.vec.push_back(strTmp + "/nvrcli-add." + std::to_string(kUser) + "." + strRecorder + ".lock");
    for (const std::string &strLeft : vecLeft) {
        (void)unlink(strLeft.c_str());
        const int s32Fd = open(strLeft.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_LE(0, s32Fd) << strLeft;
        ASSERT_EQ(0, fchown(s32Fd, kOther, kOther));
        (void)close(s32Fd);
    }
    const auto As = [](uid_t u32Uid) {
        return std::vector<std::string>{TestWhich("setpriv"), "--reuid=" + std::to_string(u32Uid),
                                        "--regid=" + std::to_string(u32Uid), "--clear-groups", "--"};
    };
    const mode_t u32Umask = umask(077);
    int s32User = -1, s32Other = -1;
    const std::string strUser = Add(As(kUser), {"XDG_RUNTIME_DIR="}, &s32User);
    const std::string strOther = Add(As(kOther), {"XDG_RUNTIME_DIR="}, &s32Other);
    (void)umask(u32Umask);
    EXPECT_EQ(0, s32User) << strUser;
    EXPECT_EQ(std::string::npos, strUser.find("waiting")) << strUser;
    EXPECT_EQ(0, s32Other) << strOther;
    EXPECT_FALSE(std::filesystem::exists(vecLeft[1])) << "its owner's add takes it and removes it as it lets go";
    EXPECT_FALSE(std::filesystem::exists(stCleanup.vec.back()));
    EXPECT_EQ(2, ChannelCount());
}

/* A camera entry that names one of the recorder's own services at one of
 * its own addresses is refused at add and at modify, through the client
 * messages as any client sends them (nvrcli's own cases are in the table
 * above): its camera poll would log in to the recorder itself every few
 * seconds with the camera's account, and the failed logins lock that
 * account out at the loopback address. Nothing of the refused entry is
 * left, and a camera at another port of the same address is taken. */
TEST_F(FreshRoot, ACameraEntryAtTheRecordersOwnServiceIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(Mkroot());
    ASSERT_NO_FATAL_FAILURE(Start({"NVR_CLOCK=virtual"}));
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    uint32_t u32Login = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, kWaitMs, &u32Login));
    NvrLoginKeeper stKeeper(m_u16Port, u32Login);
    const auto Ask = [&](VmpRequest stReq) {
        VmpFrame stRsp;
        EXPECT_TRUE(stClient.Call(stReq.UserLog(u32Login), &stRsp, kWaitMs));
        return stRsp;
    };
    const auto Addr = [](const char *pszAddr, uint16_t u16Port) {
        VMP_SERVER_ADDR_S st{};
        EXPECT_EQ(0u, BP_inet_pton(strchr(pszAddr, ':') != nullptr ? BP_ADDR_FAMILY_IPV6 : BP_ADDR_FAMILY_IPV4,
                                   pszAddr, &st.stAddr))
            << pszAddr;
        st.u16Port = u16Port;
        return st;
    };
    const auto Add = [&](const VMP_SERVER_ADDR_S &stAddr, uint8_t u8Protocol) {
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", "admin");
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", "cam-pass");
        return Ask(VmpRequest(VMP_MSG_IPC_ADD, stClient.NextSeq())
                       .Ie(VMP_IE_SERVER_ADDR, stAddr)
                       .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                       .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{u8Protocol, 0, 1, 0})
                       .Ie(VMP_IE_IPC_CHL_MAP, VMP_IPC_CHL_MAP_S{1, 0, 0}));
    };
    const auto Channels = [&] {
        const VmpFrame stRsp = Ask(VmpRequest(VMP_MSG_IPC_QRY_LIST, stClient.NextSeq()));
        std::vector<std::string> vec;
        for (const VmpIe &stIe : stRsp.vecIes) {
            if (stIe.u16Type != VMP_IE_IPC_CHL_INFO || stIe.vecBody.size() < sizeof(VMP_IPC_CHL_INFO_S))
                continue;
            VMP_IPC_CHL_INFO_S st{};
            memcpy(&st, stIe.vecBody.data(), sizeof(st));
            char sz[64] = {};
            (void)BP_inet_ntop(&st.stAddr, sz, sizeof(sz));
            vec.push_back(std::to_string(st.stResCode.u8ChlID) + " " + sz + ":" + std::to_string(st.u16Port));
        }
        return vec;
    };
    /* A custom protocol whose RTSP port is the recorder's own. */
    CFG_CUSTOM_PROTOCOL_S stProto{};
    stProto.u32ProtocolNo = 110;
    stProto.u32MainEnable = 1;
    stProto.u32ProtocolType = CONF_CUSTOM_PROTOCOL_TYPE_RTSP;
    stProto.u32Transport = 1;
    stProto.u16Port = m_mapPort[554];
    snprintf(stProto.szMainPath, sizeof(stProto.szMainPath), "%s", "live");
    VMP_CUSTOM_PROTOCOL_S stIe{};
    memcpy(&stIe, &stProto, sizeof(stIe));
    ASSERT_EQ(0u, Ask(VmpRequest(VMP_MSG_SET_CPROTOCOL, stClient.NextSeq()).Ie(VMP_IE_CUSTOM_PROTOCOL, stIe))
                      .stHead.u16Status);
    /* An address of this box that is not a loopback one, when it has one. */
    std::string strOwn;
    ifaddrs *pstList = nullptr;
    if (getifaddrs(&pstList) == 0) {
        for (const ifaddrs *p = pstList; p != nullptr && strOwn.empty(); p = p->ifa_next) {
            if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET || (p->ifa_flags & IFF_UP) == 0)
                continue;
            char sz[INET_ADDRSTRLEN] = {};
            (void)inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(p->ifa_addr)->sin_addr, sz, sizeof(sz));
            if (strncmp(sz, "127.", 4) != 0)
                strOwn = sz;
        }
        freeifaddrs(pstList);
    }
    struct Row {
        const char *pszWhat;
        std::string strAddr;
        uint16_t u16Port;
        uint8_t u8Protocol;
    };
    std::vector<Row> vecRows = {
        {"ONVIF camera at the client message port", "127.0.0.1", m_u16Port, 1},
        {"ONVIF camera at the ONVIF port", "127.0.0.1", m_u16Onvif, 1},
        {"another loopback address, the web port", "127.0.0.9", m_mapPort[80], 1},
        {"the unspecified address, the RTSP port", "0.0.0.0", m_mapPort[554], 2},
        {"IPv6 loopback, the ONVIF port", "::1", m_u16Onvif, 1},
        {"custom protocol at the RTSP port (the address port is not used)", "127.0.0.1", 80, 110},
    };
    if (!strOwn.empty())
        vecRows.push_back({"this box's own address, the ONVIF port", strOwn, m_u16Onvif, 1});
    for (const Row &r : vecRows) {
        SCOPED_TRACE(r.pszWhat);
        const VmpFrame stRsp = Add(Addr(r.strAddr.c_str(), r.u16Port), r.u8Protocol);
        EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stRsp.stHead.u8Type);
        EXPECT_EQ(50600u, stRsp.stHead.u16Status);
    }
    EXPECT_TRUE(Channels().empty());
    /* said as a warning: the user's typo, not the recorder's fault */
    const std::string strLog = Slurp(m_strBox + "/var/log/oag.log");
    const size_t ulRefused = strLog.find("that is this recorder's own RTSP port (it would log in to itself)");
    ASSERT_NE(std::string::npos, ulRefused);
    const size_t ulLine = strLog.rfind('\n', ulRefused);
    EXPECT_NE(std::string::npos,
              strLog.substr(ulLine == std::string::npos ? 0 : ulLine + 1, ulRefused - ulLine).find(" WARN ["))
        << strLog.substr(ulLine == std::string::npos ? 0 : ulLine + 1, ulRefused - ulLine);

    /* A camera at another port of the loopback address is taken; moving it
     * onto the RTSP port is refused and leaves it where it was. */
    const uint16_t u16Cam = VmpFreePort();
    ASSERT_NE(0, u16Cam);
    ASSERT_EQ(0u, Add(Addr("127.0.0.1", u16Cam), 1).stHead.u16Status);
    const std::vector<std::string> vecBefore = Channels();
    ASSERT_EQ(std::vector<std::string>{"1 127.0.0.1:" + std::to_string(u16Cam)}, vecBefore);
    VMP_RES_CODE_S stCode{};
    stCode.u8DevType = 17;
    stCode.u8MappingChlIndex = 1;
    stCode.u8ResType = 1;
    stCode.u8ChlID = 1;
    for (const auto &[u16Port, u8Protocol] : {std::pair<uint16_t, uint8_t>{m_mapPort[554], 1}, {80, 110}}) {
        SCOPED_TRACE(u8Protocol);
        const VmpFrame stRsp = Ask(VmpRequest(VMP_MSG_IPC_MOD, stClient.NextSeq())
                                       .Ie(VMP_IE_RES_CODE, stCode)
                                       .Ie(VMP_IE_SERVER_ADDR, Addr("127.0.0.1", u16Port))
                                       .Ie(VMP_IE_LOGIN_ACCOUNT, VMP_LOGIN_ACCOUNT_S{})
                                       .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{u8Protocol, 1, 1, 0}));
        EXPECT_EQ(50600u, stRsp.stHead.u16Status);
        EXPECT_EQ(vecBefore, Channels());
    }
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
