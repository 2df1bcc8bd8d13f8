/*
 * The real nvrcore binary started on a temporary root.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sys/sys_board.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/test_wait.h"
#include "tests/support/webserver_sim.h"

namespace {

const std::vector<std::string> gvecBoard = {
    "analog_channels=0", "digital_channels=16", "alarm_in=4", "alarm_out=2", "nics=1",
    "features=1,3,5,9,18",
};

const char *const gapszTable[] = {"net",  "conf", "adapter", "stor", "alarm",    "linkage", "media",
                                  "plan", "rm",   "user",    "vod",  "ptz",      "snap",    "spnp",
                                  "serial", "oag_ctrl", "oag_mgr", "oag_common", "mt"};

/* The running modules of the table: the router makes its 8 workers (16
 * channels) in its own reg, right after itself. */
std::vector<std::string> TableModulesRunning()
{
    std::vector<std::string> vec;
    for (const char *psz : gapszTable) {
        vec.push_back(psz);
        if (std::string(psz) == "oag_ctrl") {
            for (int i = 1; i <= 8; i++)
                vec.push_back("oag_ctrl_sub" + std::to_string(i));
        }
    }
    return vec;
}

std::vector<std::string> LinesWith(const std::string &strText, const std::string &strPrefix)
{
    std::vector<std::string> vec;
    std::istringstream iss(strText);
    std::string strLine;
    while (std::getline(iss, strLine))
        if (strLine.rfind(strPrefix, 0) == 0)
            vec.push_back(strLine);
    return vec;
}

std::string ReadProcFile(pid_t pid, const char *pszName)
{
    std::ifstream ifs("/proc/" + std::to_string(pid) + "/" + pszName);
    std::stringstream ss;
    ss << ifs.rdbuf();
    return ss.str();
}

bool FileExists(const std::string &strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

TEST(Startup, StartsEveryModuleInOrderAndWritesThePortFile)
{
    TestRoot stRoot(gvecBoard);
    stRoot.WriteFile("/var/tmp/.keep", "");
    std::vector<uint16_t> vecPorts = stRoot.WriteFactoryPorts();
    TestProcess stProc({TestBinary("src/nvrcore"), "--root", stRoot.Dir()}, stRoot.Dir());
    std::vector<std::string> vecRunning;
    ASSERT_TRUE(stProc.WaitFor(
        [&] {
            vecRunning = NvrBinaryModules(stRoot.Dir());
            return !vecRunning.empty() && vecRunning.back() == "core_ready";
        },
        30000))
        << stProc.Stdout() << stProc.Stderr();

    std::vector<std::string> vecReg, vecStart;
    for (const char *psz : gapszTable) {
        vecReg.push_back(std::string("Register module ") + psz + " 0s");
        vecStart.push_back(std::string("[CORE] Start ") + psz + " module ok...");
    }
    std::string strOut = stProc.Stdout();
    EXPECT_EQ(vecReg, LinesWith(strOut, "Register module "));
    EXPECT_EQ(vecStart, LinesWith(strOut, "[CORE] Start "));

    char szWant[200];
    snprintf(szWant, sizeof(szWant), "http=%u\nhttps=%u\nmedia=%u\nonvif=%u\nrtsp=%u\nsdk=%u\n", vecPorts[0],
             vecPorts[4], vecPorts[2], vecPorts[5], vecPorts[1], vecPorts[3]);
    EXPECT_EQ(szWant, stRoot.ReadFile("/var/tmp/port.cfg"));
    EXPECT_NE(std::string::npos, stRoot.ReadFile("/var/log/core.log").find("----------------Core Start----------------"));
    EXPECT_TRUE(stProc.Running());
    /* Nothing has played back, backed up or taken a picture: libav, loaded
     * on first use, is not mapped (libavcodec alone maps some 135
     * libraries). */
    const std::string strMaps = ReadProcFile(stProc.Pid(), "maps");
    for (const char *pszLib : {"/libavformat.so", "/libavcodec.so", "/libavutil.so", "/libswscale.so"})
        EXPECT_EQ(std::string::npos, strMaps.find(pszLib)) << pszLib;
    /* The logs hold user names and client addresses. */
    for (const char *pszLog : {"/var/log/core.log", "/var/log/oag.log"}) {
        struct stat st;
        ASSERT_EQ(0, stat(stRoot.Path(pszLog).c_str(), &st)) << pszLog;
        EXPECT_EQ(0640u, st.st_mode & 0777u) << pszLog;
    }

    /* A normal start logs no ERROR line but those that say what this bare
     * root lacks (tools/mkroot.sh and tools/run.sh put each in), each
     * once: no iptables line per step, no fork named for a missing tool. */
    struct Lack {
        const char *pszText;
        const char *pszLacks;
    };
    const Lack astLacks[] = {
        {"Failed to run ip. err is 107", "ip: the factory secondary address"},
        {"Failed to add secondly ip address", "ip"},
        {"Failed to add secondly ip(", "ip"},
        {"create process killall failed, no such program", "killall"},
        {"iptables could not be run, err 107", "iptables: the port mapping"},
        {"Fail to flush port mapping.Error no is 100.", "iptables"},
        {"Fail to open alarm file, path is: ", "program/sysres/xml/onvifalarmcfg.xml"},
        {"Failed to get onvif Alarm Set.", "onvifalarmcfg.xml"},
        {"liboag_onvif_discovery.so: cannot open shared object file", "usr/lib/liboag_onvif_discovery.so"},
        {"Failed to open DLL: liboag_onvif_discovery.", "liboag_onvif_discovery.so"},
        {"OAG_SM_LoadDisDll fail.", "liboag_onvif_discovery.so"},
        {"Failed to init discovery.", "liboag_onvif_discovery.so"},
        {"liboag_onvif_event.so: cannot open shared object file", "usr/lib/liboag_onvif_event.so"},
        {"Failed to open DLL: liboag_onvif_event.so.", "liboag_onvif_event.so"},
        {"Failed to init onvif event library.", "liboag_onvif_event.so"},
    };
    std::string strOthers;
    std::map<std::string, int> mapSeen;
    for (const auto &e : std::filesystem::directory_iterator(stRoot.Path("/var/log"))) {
        if (e.path().extension() != ".log")
            continue;
        for (const std::string &strLine : LinesWith(stRoot.ReadFile("/var/log/" + e.path().filename().string()), "")) {
            if (strLine.find(" ERROR [") == std::string::npos && strLine.find(" SEVERE [") == std::string::npos)
                continue;
            const auto it = std::find_if(std::begin(astLacks), std::end(astLacks),
                                         [&](const Lack &st) { return strLine.find(st.pszText) != std::string::npos; });
            if (it == std::end(astLacks))
                strOthers += strLine + "\n";
            else
                mapSeen[std::string(it->pszText) + " (the root lacks " + it->pszLacks + ")"]++;
        }
    }
    EXPECT_EQ("", strOthers);
    for (const auto &[strText, s32Count] : mapSeen)
        EXPECT_GE(strText.rfind("Failed to open DLL: liboag_onvif_discovery.", 0) == 0 ? 2 : 1, s32Count) << strText;

    /* Descriptor modules come after the table, from the list head. */
    std::vector<std::string> vecWant = TableModulesRunning();
    for (const char *psz : {"sgs_dsm", "sgs_dim", "sgs_ctrl", "ons", "ga", "fwd", "anr", "smart", "core_ready"})
        vecWant.push_back(psz);
    EXPECT_EQ(vecWant, vecRunning);

    /* The device side's module carries the SIP stack list (empty: no
     * stack yet). */
    for (const char *pszCmd : {"sip-stack-list", "no-such-command"}) {
        TestProcess stMt({TestBinary("tools/nvrmt"), "--root", stRoot.Dir(), "run", "sgs_ctrl", pszCmd}, stRoot.Dir());
        int s32Code = -1;
        ASSERT_TRUE(stMt.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(strcmp(pszCmd, "sip-stack-list") == 0, s32Code == 0) << pszCmd << ": " << stMt.Stdout() << stMt.Stderr();
    }
}

TEST(Startup, DescriptorModulesFollowTheBoardsFeatures)
{
    /* No feature: only the three modules without one come up; HTTPS off
     * writes 0 whatever its port. */
    TestRoot stRoot({"digital_channels=16", "features="});
    stRoot.WriteFile("/var/tmp/.keep", "");
    std::vector<uint16_t> vecPorts = stRoot.WriteFactoryPorts("104.0.u32=0\n");
    TestProcess stProc({TestBinary("src/nvrcore"), "--root", stRoot.Dir()}, stRoot.Dir());
    std::vector<std::string> vecRunning;
    ASSERT_TRUE(stProc.WaitFor(
        [&] {
            vecRunning = NvrBinaryModules(stRoot.Dir());
            return !vecRunning.empty() && vecRunning.back() == "core_ready";
        },
        30000))
        << stProc.Stdout() << stProc.Stderr();
    std::vector<std::string> vecWant = TableModulesRunning();
    for (const char *psz : {"sgs_dsm", "sgs_dim", "ons", "core_ready"})
        vecWant.push_back(psz);
    EXPECT_EQ(vecWant, vecRunning);
    std::string strPortFile = stRoot.ReadFile("/var/tmp/port.cfg");
    EXPECT_NE(std::string::npos, strPortFile.find("\nhttps=0\n")) << strPortFile;
    EXPECT_NE(std::string::npos, strPortFile.find("\nsdk=" + std::to_string(vecPorts[3]) + "\n")) << strPortFile;
}

TEST(Startup, MoreThanSixtyFourChannelsRaiseTheDescriptorLimit)
{
    struct Case {
        const char *pszDigital;
        bool bRaised;
    };
    for (const Case &stCase : {Case{"digital_channels=64", false}, Case{"digital_channels=65", true}}) {
        SCOPED_TRACE(stCase.pszDigital);
        TestRoot stRoot({"analog_channels=0", stCase.pszDigital});
        stRoot.WriteFile("/var/tmp/.keep", "");
        stRoot.WriteFactoryPorts();
        /* A low limit to start from, so a raise is visible. */
        TestProcess stProc({"/usr/bin/prlimit", "--nofile=512:4096", TestBinary("src/nvrcore"), "--root", stRoot.Dir()},
                           stRoot.Dir());
        ASSERT_TRUE(stProc.WaitFor([&] { return !NvrBinaryModules(stRoot.Dir()).empty(); }, 30000))
            << stProc.Stdout() << stProc.Stderr();
        std::string strLimits = ReadProcFile(stProc.Pid(), "limits");
        EXPECT_EQ(stCase.bRaised, strLimits.find("Max open files            2048") != std::string::npos)
            << strLimits;
    }
}

TEST(Startup, DriverFailureExits112BeforeAnyLog)
{
    std::vector<std::string> vecBoard = gvecBoard;
    vecBoard.push_back("drv_init_fail=7");
    TestRoot stRoot(vecBoard);
    TestProcess stProc({TestBinary("src/nvrcore"), "--root", stRoot.Dir()}, stRoot.Dir());
    int s32Code = -1;
    ASSERT_TRUE(stProc.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(112, s32Code);
    EXPECT_NE(std::string::npos, stProc.Stdout().find("######DRV Init Failed, error=7!!!"));
    EXPECT_FALSE(FileExists(stRoot.Path("/var/log/core.log")));
    EXPECT_FALSE(FileExists(stRoot.Path("/var/log/oag.log")));
}

TEST(Startup, BoardCountsOutsideTheirRangeStopWithOneLine)
{
    uint32_t u32Num = 0;
    const SYS_BOARD_LIMIT_S *pastLim = SYS_BoardLimits(&u32Num);
    for (uint32_t i = 0; i < u32Num; ++i) {
        const std::string strKey = pastLim[i].pszKey;
        for (const std::string &strVal : {std::to_string(pastLim[i].s64Max + 1), std::string("100000000000")}) {
            SCOPED_TRACE(strKey + "=" + strVal);
            std::vector<std::string> vecBoard = gvecBoard;
            vecBoard.push_back(strKey + "=" + strVal);
            TestRoot stRoot(vecBoard);
            stRoot.WriteFile("/var/tmp/.keep", "");
            TestProcess stProc({TestBinary("src/nvrcore"), "--root", stRoot.Dir()}, stRoot.Dir());
            int s32Code = -1;
            ASSERT_TRUE(stProc.Wait(kTestProcessWaitMs, &s32Code));
            EXPECT_EQ(102, s32Code);
            EXPECT_EQ("nvrcore: board profile: " + strKey + " is out of range; allowed " +
                          std::to_string(pastLim[i].s64Min) + ".." + std::to_string(pastLim[i].s64Max) + "\n",
                      stProc.Stderr());
            /* Stopped before anything started: not even the logs. */
            EXPECT_FALSE(FileExists(stRoot.Path("/var/log/core.log")));
        }
    }
}

TEST(Startup, EveryCountAtTheTopOfItsRangeStarts)
{
    uint32_t u32Num = 0;
    const SYS_BOARD_LIMIT_S *pastLim = SYS_BoardLimits(&u32Num);
    std::vector<std::string> vecBoard = {"features=1,3,5,9,18"};
    for (uint32_t i = 0; i < u32Num; ++i)
        vecBoard.push_back(std::string(pastLim[i].pszKey) + "=" + std::to_string(pastLim[i].s64Max));
    TestRoot stRoot(vecBoard);
    stRoot.WriteFile("/var/tmp/.keep", "");
    TestInstallPtzTemplates(stRoot);
    stRoot.WriteFactoryPorts();
    TestProcess stProc({TestBinary("src/nvrcore"), "--root", stRoot.Dir()}, stRoot.Dir());
    ASSERT_TRUE(stProc.WaitFor(
        [&] {
            std::vector<std::string> vec = NvrBinaryModules(stRoot.Dir());
            return !vec.empty() && vec.back() == "core_ready";
        },
        60000))
        << stProc.Stdout() << stProc.Stderr();
    EXPECT_TRUE(stProc.Running());
}

/* ---- Ports taken by another program ------------------------------------------- */

/* A TCP listener (or a UDP socket) of the test on loopback, on a port the
 * system chose or the one given: the recorder, which binds every address,
 * cannot have that port. */
class HeldPort {
public:
    /* u16Port 0: a free one. A given TCP port is taken also while a
     * recorder's closed connections on it linger (SO_REUSEADDR). */
    explicit HeldPort(int s32Type = SOCK_STREAM, uint16_t u16Port = 0)
    {
        m_s32Fd = socket(AF_INET, s32Type | SOCK_CLOEXEC, 0);
        struct sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        stAddr.sin_port = htons(u16Port);
        const int s32One = 1;
        if (u16Port != 0 && m_s32Fd >= 0)
            (void)setsockopt(m_s32Fd, SOL_SOCKET, SO_REUSEADDR, &s32One, sizeof(s32One));
        socklen_t ulLen = sizeof(stAddr);
        if (m_s32Fd >= 0 && bind(m_s32Fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) == 0 &&
            (s32Type != SOCK_STREAM || listen(m_s32Fd, 1) == 0) && getsockname(m_s32Fd, reinterpret_cast<struct sockaddr *>(&stAddr), &ulLen) == 0)
            m_u16Port = ntohs(stAddr.sin_port);
    }
    ~HeldPort()
    {
        if (m_s32Fd >= 0)
            close(m_s32Fd);
    }
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;
    uint16_t Port() const { return m_u16Port; }

private:
    int m_s32Fd = -1;
    uint16_t m_u16Port = 0;
};

/* Lines of the terminal that report a port that cannot be opened. */
std::vector<std::string> PortLines(const std::string &strErr)
{
    std::vector<std::string> vec;
    for (const std::string &strLine : LinesWith(strErr, "nvrcore: "))
        if (strLine.find("cannot be opened") != std::string::npos)
            vec.push_back(strLine);
    return vec;
}

/* Starts the recorder on stRoot, logs a client in on u16Client, runs
 * fnWhile (when given) while it runs, and stops it: no port line on its
 * terminal, exit 0. */
void NvrStartLogInStop(const TestRoot &stRoot, uint16_t u16Client, const std::function<void()> &fnWhile = {})
{
    std::unique_ptr<TestProcess> pProc;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(stRoot, {}, &pProc));
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(u16Client));
    uint32_t u32Login = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, 5000, &u32Login));
    EXPECT_NE(0u, u32Login);
    if (fnWhile)
        fnWhile();
    EXPECT_TRUE(PortLines(pProc->Stderr()).empty()) << pProc->Stderr();
    ASSERT_EQ(0, kill(pProc->Pid(), SIGTERM));
    int s32Code = -1;
    ASSERT_TRUE(pProc->Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(0, s32Code) << pProc->Stderr();
}

/* Every record of a configuration database by id and key, read from a copy
 * of the files named (so the original is never opened, nor its log
 * checkpointed by this read): the database alone, or with its log. */
using CfgRows = std::map<std::pair<int64_t, std::string>, std::string>;
CfgRows ReadCfgRows(const std::string &strDb, bool bWithLog)
{
    CfgRows map;
    const std::string strDir = strDb + ".read-" + std::to_string(getpid());
    std::filesystem::remove_all(strDir);
    std::filesystem::create_directories(strDir);
    std::filesystem::copy_file(strDb, strDir + "/cfg.db");
    if (bWithLog && FileExists(strDb + "-wal"))
        std::filesystem::copy_file(strDb + "-wal", strDir + "/cfg.db-wal");
    sqlite3 *pDb = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2((strDir + "/cfg.db").c_str(), &pDb, SQLITE_OPEN_READWRITE, nullptr));
    /* No table at all: the file alone is the empty shell the first start
     * made, everything else in the log. */
    sqlite3_stmt *pStmt = nullptr;
    (void)sqlite3_prepare_v2(pDb, "SELECT id, key, data FROM cfg_record", -1, &pStmt, nullptr);
    while (pStmt != nullptr && sqlite3_step(pStmt) == SQLITE_ROW) {
        auto Blob = [pStmt](int s32Col) {
            const char *p = static_cast<const char *>(sqlite3_column_blob(pStmt, s32Col));
            return std::string(p == nullptr ? "" : p, static_cast<size_t>(sqlite3_column_bytes(pStmt, s32Col)));
        };
        map[{sqlite3_column_int64(pStmt, 0), Blob(1)}] = Blob(2);
    }
    sqlite3_finalize(pStmt);
    sqlite3_close(pDb);
    std::filesystem::remove_all(strDir);
    return map;
}

/* The records whose bytes differ between two reads, by id and key size
 * (never their bytes: some hold passwords). */
std::string CfgRowsDiff(const CfgRows &mapA, const CfgRows &mapB)
{
    std::string str;
    for (const CfgRows *pFrom : {&mapA, &mapB})
        for (const auto &[stKey, strData] : *pFrom) {
            const CfgRows &mapOther = pFrom == &mapA ? mapB : mapA;
            auto it = mapOther.find(stKey);
            if ((it == mapOther.end() || it->second != strData) && (pFrom == &mapA || it == mapOther.end()))
                str += " id " + std::to_string(stKey.first) + " (key of " + std::to_string(stKey.second.size()) +
                       " bytes)" + (it == mapOther.end() ? (pFrom == &mapA ? " only before" : " only after") : "");
        }
    return str;
}

/* The --set command a port line gives, from just after strLead, with
 * u16Port for its N; "" when the line gives none. */
std::string SetCommandIn(const std::string &strLine, const std::string &strLead, uint16_t u16Port)
{
    const size_t ulBegin = strLine.find(strLead);
    const size_t ulEnd = strLine.find("=N (N a free port)");
    if (ulBegin == std::string::npos || ulEnd == std::string::npos || ulEnd < ulBegin)
        return "";
    return strLine.substr(ulBegin + strLead.size(), ulEnd - ulBegin - strLead.size()) + "=" + std::to_string(u16Port);
}

/* The log and shared memory SQLite leaves beside the database strDb after
 * a write when the process dies before it moves the log into the file (as
 * a kill -9 leaves them), made on a copy: the original is never opened. */
void CrashLogOf(const std::string &strDb, std::string *pstrWal, std::string *pstrShm)
{
    const std::string strDir = strDb + ".crash-" + std::to_string(getpid());
    std::filesystem::remove_all(strDir);
    std::filesystem::create_directories(strDir);
    std::filesystem::copy_file(strDb, strDir + "/cfg.db");
    sqlite3 *pDb = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((strDir + "/cfg.db").c_str(), &pDb, SQLITE_OPEN_READWRITE, nullptr));
    ASSERT_EQ(SQLITE_OK, sqlite3_db_config(pDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb, "INSERT OR REPLACE INTO cfg_record(id, key, data) VALUES(9999, x'', x'01')",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(pDb);
    std::ifstream ifsWal(strDir + "/cfg.db-wal", std::ios::binary);
    pstrWal->assign(std::istreambuf_iterator<char>(ifsWal), std::istreambuf_iterator<char>());
    std::ifstream ifsShm(strDir + "/cfg.db-shm", std::ios::binary);
    pstrShm->assign(std::istreambuf_iterator<char>(ifsShm), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(strDir);
    ASSERT_NE("", *pstrWal);
    ASSERT_NE("", *pstrShm);
}

/* A port of the client, ONVIF or RTSP server, of the GB/T 28181 camera
 * side or of the web server that another program holds: one line on the
 * terminal names it, its setting and how to change it; the client port and
 * the camera side end start-up at once (exit 112, the modules after theirs
 * never start), the others let the recorder run on without them. Never an
 * abort. Each line gives the command that moves its own port, with the
 * binary, root and setting filled in; only a start that leaves no database
 * behind says to set the port in factory.conf instead. That command, run
 * in a shell as it stands (after a stop of a recorder that ran on), writes
 * the port, and the next start opens the port it wrote while the old one
 * is still held. */
TEST(Startup, ABusyPortIsSaidInOneLineWithTheCommandThatMovesIt)
{
    struct CASE_S {
        const char *pszName;
        const char *pszSetting; /* the factory line that moves it */
        int64_t s64CfgId;       /* where --set stores it */
        uint32_t u32Offset;
        int s32Type;
        const char *pszNeverStarted; /* nullptr: it runs on */
        bool bRan;                   /* the root has its database when it starts */
    };
    const CASE_S astCases[] = {
        {"client messages", "port.6.u16", 8, 6, SOCK_STREAM, "[CORE] Start adapter module ok...", false},
        {"client messages", "port.6.u16", 8, 6, SOCK_STREAM, "[CORE] Start adapter module ok...", true},
        {"ONVIF", "port.10.u16", 8, 10, SOCK_STREAM, nullptr, false},
        {"RTSP", "port.2.u16", 8, 2, SOCK_STREAM, nullptr, false},
        {"GB/T 28181 camera side", "sip.4.u16", 131, 4, SOCK_DGRAM, "[CORE] Start oag_common module ok...", false},
        {"GB/T 28181 camera side", "sip.4.u16", 131, 4, SOCK_DGRAM, "[CORE] Start oag_common module ok...", true},
        {"HTTP", "port.0.u16", 8, 0, SOCK_STREAM, nullptr, false},
    };
    for (const CASE_S &stCase : astCases) {
        SCOPED_TRACE(std::string(stCase.pszName) + (stCase.bRan ? ", a root that ran" : ", a new root"));
        const bool bStops = stCase.pszNeverStarted != nullptr;
        HeldPort stHeld(stCase.s32Type);
        ASSERT_NE(0, stHeld.Port());
        TestRoot stRoot(gvecBoard);
        stRoot.WriteFile("/var/tmp/.keep", "");
        /* A later line wins: the held port replaces the free one. */
        std::vector<uint16_t> vecPorts =
            stRoot.WriteFactoryPorts(std::string(stCase.pszSetting) + "=" + std::to_string(stHeld.Port()) + "\n");
        const std::string strDb = stRoot.Path("/etc/nvrcore/cfg.db");
        if (stCase.bRan) {
            /* The database as a first run makes it, from factory.conf. */
            TestProcess stSet({TestBinary("src/nvrcore"), "--root", stRoot.Dir(), "--set",
                               "port.4.u16=" + std::to_string(vecPorts[2])},
                              stRoot.Dir());
            int s32Code = -1;
            ASSERT_TRUE(stSet.Wait(kTestProcessWaitMs, &s32Code));
            ASSERT_EQ(0, s32Code) << stSet.Stderr();
        }
        const auto tBegin = std::chrono::steady_clock::now();
        TestProcess stProc({TestBinary("src/nvrcore"), "--root", stRoot.Dir()}, stRoot.Dir());
        if (bStops) {
            int s32Code = -1;
            ASSERT_TRUE(stProc.Wait(kTestProcessWaitMs, &s32Code)) << stProc.Stdout() << stProc.Stderr();
            EXPECT_EQ(112, s32Code) << stProc.Stderr();
            EXPECT_EQ(std::string::npos, stProc.Stdout().find(stCase.pszNeverStarted)) << stProc.Stdout();
            RecordProperty(std::string(stCase.pszSetting) + (stCase.bRan ? "_ran" : "") + "_exit_ms",
                           static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - tBegin)
                                                .count()));
        } else {
            ASSERT_TRUE(stProc.WaitFor(
                [&] {
                    std::vector<std::string> vec = NvrBinaryModules(stRoot.Dir());
                    return !vec.empty() && vec.back() == "core_ready" && !PortLines(stProc.Stderr()).empty();
                },
                30000))
                << stProc.Stdout() << stProc.Stderr();
            /* It runs on: a client logs in on the client port. */
            VmpClient stClient;
            ASSERT_TRUE(stClient.Connect(vecPorts[3]));
            uint32_t u32Login = 0;
            ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, 5000, &u32Login));
            EXPECT_NE(0u, u32Login);
            ASSERT_EQ(0, kill(stProc.Pid(), SIGTERM));
            int s32Code = -1;
            ASSERT_TRUE(stProc.Wait(kTestProcessWaitMs, &s32Code));
            EXPECT_EQ(0, s32Code) << stProc.Stderr();
        }
        EXPECT_EQ(std::string::npos, stProc.Stderr().find("signal 6")) << stProc.Stderr();
        EXPECT_EQ(std::string::npos, stProc.Stderr().find("terminate called")) << stProc.Stderr();
        const std::vector<std::string> vecLines = PortLines(stProc.Stderr());
        ASSERT_EQ(1u, vecLines.size()) << stProc.Stderr();
        const std::string &strLine = vecLines[0];
        const std::string strFactory = stRoot.Path("/etc/nvrcore/factory.conf");
        for (const std::string &strWant :
             {std::string("port ") + std::to_string(stHeld.Port()) + " (" + stCase.pszName + ")",
              std::string("in use by another program"), std::string(stCase.pszSetting), strFactory,
              std::string(bStops ? "the recorder stops" : "the recorder runs on without it")})
            EXPECT_NE(std::string::npos, strLine.find(strWant)) << strWant << " in\n" << strLine;
        if (stCase.pszSetting == std::string("port.0.u16")) {
            EXPECT_NE(std::string::npos, strLine.find("ONVIF clients still reach the ONVIF port")) << strLine;
        }
        if (bStops && !stCase.bRan) {
            /* No database is left behind: factory.conf is what the next start
             * reads (APortMovedAsTheMessageSays... follows that road). */
            EXPECT_NE(std::string::npos,
                      strLine.find("set " + std::string(stCase.pszSetting) + " in " + strFactory + " and start again"))
                << strLine;
            EXPECT_EQ(std::string::npos, strLine.find(" --set ")) << strLine;
            EXPECT_FALSE(FileExists(strDb));
            continue;
        }
        EXPECT_NE(std::string::npos,
                  strLine.find(" --root " + stRoot.Dir() + " --set " + stCase.pszSetting + "=N (N a free port)"))
            << strLine;
        const uint16_t u16Moved = VmpFreePort();
        ASSERT_NE(0, u16Moved);
        const std::string strCommand =
            SetCommandIn(strLine, bStops ? "keep every other setting: " : "stop the recorder, run ", u16Moved);
        ASSERT_NE("", strCommand) << strLine;
        {
            TestProcess stSet({TestWhich("sh"), "-c", strCommand}, stRoot.Dir());
            int s32Code = -1;
            ASSERT_TRUE(stSet.Wait(kTestProcessWaitMs, &s32Code));
            EXPECT_EQ(0, s32Code) << strCommand << "\n" << stSet.Stdout() << stSet.Stderr();
            EXPECT_NE(std::string::npos, stSet.Stdout().find("every other setting is kept")) << stSet.Stdout();
        }
        const CfgRows mapAfter = ReadCfgRows(strDb, true);
        const auto it = mapAfter.find({stCase.s64CfgId, ""});
        ASSERT_TRUE(it != mapAfter.end() && it->second.size() >= stCase.u32Offset + 2);
        uint16_t u16Stored = 0;
        memcpy(&u16Stored, it->second.data() + stCase.u32Offset, sizeof(u16Stored));
        EXPECT_EQ(u16Moved, u16Stored);
        /* The old port still held, the next start has its new one. */
        const bool bClient = stCase.pszSetting == std::string("port.6.u16");
        ASSERT_NO_FATAL_FAILURE(NvrStartLogInStop(stRoot, bClient ? u16Moved : vecPorts[3], [&] {
            if (stCase.s32Type != SOCK_STREAM || bClient)
                return;
            const int s32Fd = TestConnectLoopback(u16Moved, kTestWaitMs);
            EXPECT_LE(0, s32Fd) << stCase.pszName << " on the port set";
            if (s32Fd >= 0)
                close(s32Fd);
        }));
    }
}

/* Runs nvrcore on the root (given as strRootArg, which may be relative to
 * the test's directory) until it exits; its exit code and the one port
 * line it printed. */
void StartThatFails(const TestRoot &stRoot, const std::string &strRootArg, int *ps32Code, std::string *pstrLine)
{
    TestProcess stProc({TestBinary("src/nvrcore"), "--root", strRootArg}, stRoot.Dir());
    ASSERT_TRUE(stProc.Wait(kTestProcessWaitMs, ps32Code)) << stProc.Stdout() << stProc.Stderr();
    const std::vector<std::string> vecLines = PortLines(stProc.Stderr());
    ASSERT_EQ(1u, vecLines.size()) << stProc.Stderr();
    *pstrLine = vecLines[0];
}

/* The client port is busy at a root's first start: the start fails, says to
 * set the port in factory.conf and start again, and leaves no
 * configuration database behind, so doing that works: the moved port is
 * the one opened. Once the root has its database, a failed start keeps it
 * and its line names the database that holds the port (also when the root
 * is given relative to the current directory). */
TEST(Startup, APortMovedAsTheMessageSaysAfterAFailedFirstStartIsTheOneOpened)
{
    TestRoot stRoot(gvecBoard);
    stRoot.WriteFile("/var/tmp/.keep", "");
    const std::string strDb = stRoot.Path("/etc/nvrcore/cfg.db");
    const std::string strFactory = stRoot.Path("/etc/nvrcore/factory.conf");
    uint16_t u16Client = 0;
    {
        HeldPort stHeld;
        ASSERT_NE(0, stHeld.Port());
        (void)stRoot.WriteFactoryPorts("port.6.u16=" + std::to_string(stHeld.Port()) + "\n");
        int s32Code = -1;
        std::string strLine;
        ASSERT_NO_FATAL_FAILURE(StartThatFails(stRoot, stRoot.Dir(), &s32Code, &strLine));
        EXPECT_EQ(112, s32Code);
        for (const std::string &strWant :
             {"port " + std::to_string(stHeld.Port()) + " (client messages)", "set port.6.u16 in " + strFactory,
              std::string("start again")})
            EXPECT_NE(std::string::npos, strLine.find(strWant)) << strWant << " in\n" << strLine;
        for (const char *pszSuffix : {"", "-wal", "-shm"})
            EXPECT_FALSE(FileExists(strDb + pszSuffix)) << pszSuffix;
        /* As the line says: another port in factory.conf (the held one
         * stays held). */
        const std::vector<uint16_t> vecPorts = stRoot.WriteFactoryPorts();
        u16Client = vecPorts[3];
        ASSERT_NO_FATAL_FAILURE(NvrStartLogInStop(stRoot, u16Client));
    }
    ASSERT_TRUE(FileExists(strDb));
    /* The root has its database now: factory.conf no longer moves the
     * port, and a failed start keeps the database. */
    HeldPort stAgain(SOCK_STREAM, u16Client);
    ASSERT_EQ(u16Client, stAgain.Port());
    int s32Code = -1;
    std::string strLine;
    /* Given relative to where it starts, as a person types it. */
    const std::string strRelative = std::filesystem::relative(stRoot.Dir()).string();
    ASSERT_NE('/', strRelative[0]);
    ASSERT_NO_FATAL_FAILURE(StartThatFails(stRoot, strRelative, &s32Code, &strLine));
    EXPECT_EQ(112, s32Code);
    EXPECT_TRUE(FileExists(strDb));
    for (const std::string &strWant : {" --root " + stRoot.Dir() + " --set port.6.u16=N (N a free port)",
                                       "this root keeps the port in " + strDb,
                                       strFactory + " is read only when that database is created"})
        EXPECT_NE(std::string::npos, strLine.find(strWant)) << strWant << " in\n" << strLine;
}

/* After a crash the settings since the last checkpoint are only in the
 * database's log. A start that then fails on a busy client port keeps them
 * in the database file itself (its log gone), and its line gives a command
 * that moves the port: pasted into a shell as it stands, with a free port
 * for N, every setting is still there, the port alone moved, and the next
 * start opens it. */
TEST(Startup, ACrashThenABusyPortAndTheMessageFollowedKeepEverySetting)
{
    TestRoot stRoot(gvecBoard);
    stRoot.WriteFile("/var/tmp/.keep", "");
    const std::string strDb = stRoot.Path("/etc/nvrcore/cfg.db");
    const uint16_t u16Client = stRoot.WriteFactoryPorts()[3];
    {
        std::unique_ptr<TestProcess> pProc;
        ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(stRoot, {}, &pProc));
        for (const char *pszIn : {"1", "3"}) {
            TestProcess stCli({TestBinary("tools/nvrcli"), "--port", std::to_string(u16Client), "alarm-in", pszIn,
                               "on"},
                              stRoot.Dir());
            int s32Code = -1;
            ASSERT_TRUE(stCli.Wait(kTestProcessWaitMs, &s32Code));
            ASSERT_EQ(0, s32Code) << stCli.Stdout() << stCli.Stderr();
        }
        ASSERT_EQ(0, kill(pProc->Pid(), SIGKILL));
        int s32Code = -1;
        ASSERT_TRUE(pProc->Wait(kTestProcessWaitMs, &s32Code));
    }
    const CfgRows mapSettings = ReadCfgRows(strDb, true);
    ASSERT_NE("", CfgRowsDiff(mapSettings, ReadCfgRows(strDb, false))) << "the crash left settings only in the log";

    HeldPort stHeld(SOCK_STREAM, u16Client);
    ASSERT_EQ(u16Client, stHeld.Port());
    int s32Code = -1;
    std::string strLine;
    ASSERT_NO_FATAL_FAILURE(StartThatFails(stRoot, stRoot.Dir(), &s32Code, &strLine));
    EXPECT_EQ(112, s32Code);
    EXPECT_EQ(std::string::npos, strLine.find("aside")) << strLine;
    for (const char *pszSuffix : {"-wal", "-shm"})
        EXPECT_TRUE(!FileExists(strDb + pszSuffix) || std::filesystem::file_size(strDb + pszSuffix) == 0)
            << pszSuffix;
    EXPECT_EQ("", CfgRowsDiff(mapSettings, ReadCfgRows(strDb, false))) << "the database file alone holds every setting";

    /* What the line says, with a free port for N, into a shell. */
    const uint16_t u16Moved = VmpFreePort();
    ASSERT_NE(0, u16Moved);
    const std::string strCommand = SetCommandIn(strLine, "keep every other setting: ", u16Moved);
    ASSERT_NE("", strCommand) << strLine;
    {
        TestProcess stSet({TestWhich("sh"), "-c", strCommand}, stRoot.Dir());
        ASSERT_TRUE(stSet.Wait(kTestProcessWaitMs, &s32Code));
        ASSERT_EQ(0, s32Code) << strCommand << "\n" << stSet.Stdout() << stSet.Stderr();
        EXPECT_NE(std::string::npos, stSet.Stdout().find("every other setting is kept")) << stSet.Stdout();
    }
    /* Every record as it was but the port record, and in that one only
     * the client port (offset 6, host order). */
    CfgRows mapAfter = ReadCfgRows(strDb, false);
    const std::pair<int64_t, std::string> stPortKey{8, ""};
    ASSERT_EQ(1u, mapAfter.count(stPortKey));
    ASSERT_EQ(1u, mapSettings.count(stPortKey));
    std::string strPortWant = mapSettings.at(stPortKey);
    ASSERT_LE(8u, strPortWant.size());
    memcpy(strPortWant.data() + 6, &u16Moved, sizeof(u16Moved));
    EXPECT_TRUE(strPortWant == mapAfter.at(stPortKey));
    mapAfter[stPortKey] = mapSettings.at(stPortKey);
    EXPECT_EQ("", CfgRowsDiff(mapSettings, mapAfter));

    /* The next start opens the moved port, the old one still held. */
    ASSERT_NO_FATAL_FAILURE(NvrStartLogInStop(stRoot, u16Moved));
}

/* --set refuses what it cannot write, with one line that never echoes the
 * value (a field may hold a password), and leaves a root without a
 * database without one: its next start still reads factory.conf. It also
 * refuses, changing nothing, while a recorder runs on the root. */
TEST(Startup, SetRefusesWhatItCannotWriteAndAroundARunningRecorder)
{
    TestRoot stRoot(gvecBoard);
    stRoot.WriteFile("/var/tmp/.keep", "");
    (void)stRoot.WriteFactoryPorts();
    const std::string strDb = stRoot.Path("/etc/nvrcore/cfg.db");
    for (const char *pszLine : {"port.6.u16=s3cr3t", "nosuch.0.u8=s3cr3t", "port.6.u16", "port.999.u16=1"}) {
        SCOPED_TRACE(pszLine);
        TestProcess stSet({TestBinary("src/nvrcore"), "--root", stRoot.Dir(), "--set", pszLine}, stRoot.Dir());
        int s32Code = -1;
        ASSERT_TRUE(stSet.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_NE(0, s32Code);
        EXPECT_NE(std::string::npos, stSet.Stderr().find("nvrcore: --set: ")) << stSet.Stderr();
        EXPECT_EQ(std::string::npos, stSet.Stderr().find("s3cr3t")) << stSet.Stderr();
        EXPECT_FALSE(FileExists(strDb));
    }
    std::unique_ptr<TestProcess> pProc;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(stRoot, {}, &pProc));
    const std::string strBefore = stRoot.ReadFile("/etc/nvrcore/cfg.db");
    TestProcess stSet({TestBinary("src/nvrcore"), "--root", stRoot.Dir(), "--set", "port.6.u16=7001"}, stRoot.Dir());
    int s32Code = -1;
    ASSERT_TRUE(stSet.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_NE(0, s32Code);
    EXPECT_NE(std::string::npos, stSet.Stderr().find("already runs on this root")) << stSet.Stderr();
    EXPECT_EQ(strBefore, stRoot.ReadFile("/etc/nvrcore/cfg.db"));
    ASSERT_EQ(0, kill(pProc->Pid(), SIGTERM));
    ASSERT_TRUE(pProc->Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(0, s32Code) << pProc->Stderr();
}

/* nvrcore --set on a stopped root's database writes all its lines or none,
 * each of its field's own type. Every refused case exits non-zero with its
 * own one sentence on stderr (no log line before it, nothing on stdout)
 * and leaves every record as it was; a damaged database (a file too short
 * for one too, which SQLite would take for an empty database) is refused
 * with the file named and left byte for byte with the log and shared
 * memory a crash left beside it, nothing moved, nothing made beside it.
 * Good lines change those fields alone and say every other setting is
 * kept, which a database made from factory.conf by the first run does
 * not; the recorder then starts on the ports they set. */
TEST(Startup, SetWritesEveryLineOrNoneOfTheRightType)
{
    TestRoot stRoot(gvecBoard);
    stRoot.WriteFile("/var/tmp/.keep", "");
    const std::vector<uint16_t> vecPorts = stRoot.WriteFactoryPorts();
    const std::string strDb = stRoot.Path("/etc/nvrcore/cfg.db");
    struct RUN_S {
        int s32Code = -1;
        std::string strOut;
        std::string strErr;
    };
    const auto RunSet = [&stRoot](const std::vector<std::string> &vecLines, RUN_S *pstRun) {
        std::vector<std::string> vecArgv = {TestBinary("src/nvrcore"), "--root", stRoot.Dir()};
        for (const std::string &strLine : vecLines) {
            vecArgv.push_back("--set");
            vecArgv.push_back(strLine);
        }
        TestProcess stSet(vecArgv, stRoot.Dir());
        ASSERT_TRUE(stSet.Wait(kTestProcessWaitMs, &pstRun->s32Code));
        pstRun->strOut = stSet.Stdout();
        pstRun->strErr = stSet.Stderr();
    };
    /* The database as a root's first --set makes it, from factory.conf,
     * which it says (there was nothing to keep). */
    RUN_S stRun;
    ASSERT_NO_FATAL_FAILURE(RunSet({"port.4.u16=" + std::to_string(vecPorts[2])}, &stRun));
    ASSERT_EQ(0, stRun.s32Code) << stRun.strErr;
    EXPECT_EQ("", stRun.strErr);
    EXPECT_EQ("nvrcore: port.4.u16 set in " + strDb + "\nnvrcore: the root had no configuration database, so it was "
              "made from " + stRoot.Path("/etc/nvrcore/factory.conf") + " first: every other setting is at its "
              "factory value; start the recorder again\n",
              stRun.strOut);
    const CfgRows mapBase = ReadCfgRows(strDb, true);
    const std::string strBase = stRoot.ReadFile("/etc/nvrcore/cfg.db");
    ASSERT_LT(4096u, strBase.size());
    /* The log and shared memory a crash leaves beside it. */
    std::string strWal;
    std::string strShm;
    ASSERT_NO_FATAL_FAILURE(CrashLogOf(strDb, &strWal, &strShm));
    const uint16_t u16Client = VmpFreePort();
    const uint16_t u16Http = VmpFreePort();
    ASSERT_TRUE(u16Client != 0 && u16Http != 0);

    enum DAMAGE_E { DAMAGE_NONE, DAMAGE_GARBAGE, DAMAGE_TRUNCATED, DAMAGE_EMPTY, DAMAGE_ONE_BYTE };
    enum BESIDE_E { BESIDE_NONE, BESIDE_LOG, BESIDE_LOG_SHM }; /* what a crash left beside it */
    struct CASE_S {
        const char *pszName;
        std::vector<std::string> vecLines;
        DAMAGE_E enDamage;
        BESIDE_E enBeside;
        int s32Exit;
        std::string strWhy;                                /* refused: a part of its one sentence */
        std::vector<std::pair<uint32_t, uint16_t>> vecSet; /* written: the port record's offset and value */
    };
    const std::string strClient = std::to_string(u16Client);
    const CASE_S astCases[] = {
        {"u8 over the u16 client port", {"port.6.u8=5"}, DAMAGE_NONE, BESIDE_NONE, 102,
         "\"port.6.u8\" is not of its field's type: offset 6 of port is the client message port, a u16 "
         "(port.6.u16=N)",
         {}},
        {"u32 over the client and HTTPS ports", {"port.6.u32=7000"}, DAMAGE_NONE, BESIDE_NONE, 102,
         "\"port.6.u32\" is not of its field's type: offset 6 of port is the client message port, a u16", {}},
        {"a good line and a bogus one", {"port.6.u16=" + strClient, "bogus.0.u8=1"}, DAMAGE_NONE, BESIDE_NONE, 102,
         "\"bogus.0.u8\" names no record: no configuration id or name is \"bogus\"", {}},
        {"port 0", {"port.6.u16=0"}, DAMAGE_NONE, BESIDE_NONE, 102,
         "\"port.6.u16\" is out of range: the client message port is a number from 1 to 65535", {}},
        {"a port above 65535", {"port.0.u16=70000"}, DAMAGE_NONE, BESIDE_NONE, 102,
         "\"port.0.u16\" is out of range: the HTTP port is a number from 1 to 65535", {}},
        {"the RTSP server's port", {"port.6.u16=" + std::to_string(vecPorts[1])}, DAMAGE_NONE, BESIDE_NONE, 102,
         "\"port.6.u16\" would give the client message port the number of the RTSP port (port.2.u16): each needs "
         "a port of its own",
         {}},
        {"two services on one new port", {"port.6.u16=" + strClient, "port.10.u16=" + strClient}, DAMAGE_NONE,
         BESIDE_NONE, 102,
         "\"port.6.u16\" would give the client message port the number of the ONVIF port (port.10.u16)", {}},
        {"a record with no such name", {"nosuch.0.u16=1"}, DAMAGE_NONE, BESIDE_NONE, 102,
         "\"nosuch.0.u16\" names no record: no configuration id or name is \"nosuch\"", {}},
        {"a setting that is no service port", {"dev_basic.0.str64=x"}, DAMAGE_NONE, BESIDE_NONE, 102,
         "\"dev_basic.0.str64\" is no setting that --set writes; it writes port.0.u16 (the HTTP port)", {}},
        {"a line without its value", {"port.6.u16"}, DAMAGE_NONE, BESIDE_NONE, 102,
         "a setting is written as <name>.<offset>.<type>=<value>, e.g. port.6.u16=7001, and one given has no "
         "\"=\"",
         {}},
        {"garbage at the database's start", {"port.6.u16=" + strClient}, DAMAGE_GARBAGE, BESIDE_NONE, 107,
         "the configuration database " + strDb + " is damaged (file is not a database); it is left as it is", {}},
        {"a truncated database", {"port.6.u16=" + strClient}, DAMAGE_TRUNCATED, BESIDE_NONE, 107,
         "the configuration database " + strDb + " is damaged (", {}},
        {"garbage at the database's start, its log beside it", {"port.6.u16=" + strClient}, DAMAGE_GARBAGE,
         BESIDE_LOG, 107,
         "the configuration database " + strDb + " is damaged (file is not a database); it is left as it is, "
         "untouched, with its log cfg.db-wal",
         {}},
        {"garbage at the database's start, its log and shared memory beside it", {"port.6.u16=" + strClient},
         DAMAGE_GARBAGE, BESIDE_LOG_SHM, 107,
         "the configuration database " + strDb + " is damaged (file is not a database); it is left as it is, "
         "untouched, with its log cfg.db-wal",
         {}},
        {"an empty database", {"port.6.u16=" + strClient}, DAMAGE_EMPTY, BESIDE_NONE, 107,
         "the configuration database " + strDb + " is damaged (it is empty); it is left as it is, untouched (", {}},
        {"a one-byte database", {"port.6.u16=" + strClient}, DAMAGE_ONE_BYTE, BESIDE_NONE, 107,
         "the configuration database " + strDb + " is damaged (it holds only 1 byte, less than a database header)",
         {}},
        {"an empty database, its log and shared memory beside it", {"port.6.u16=" + strClient}, DAMAGE_EMPTY,
         BESIDE_LOG_SHM, 107,
         "the configuration database " + strDb + " is damaged (it is empty, while its log holds " +
             std::to_string(strWal.size()) + " bytes); it is left as it is, untouched, with its log cfg.db-wal",
         {}},
        {"a good line", {"port.6.u16=" + strClient}, DAMAGE_NONE, BESIDE_NONE, 0, "", {{6, u16Client}}},
        {"two good lines", {"port.6.u16=" + strClient, "port.0.u16=" + std::to_string(u16Http)}, DAMAGE_NONE,
         BESIDE_NONE, 0, "",
         {{6, u16Client}, {0, u16Http}}},
    };
    for (const CASE_S &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        std::string strBytes = strBase;
        if (stCase.enDamage == DAMAGE_GARBAGE)
            strBytes.replace(0, 16, "garbage!garbage!");
        else if (stCase.enDamage == DAMAGE_TRUNCATED)
            strBytes.resize(strBase.size() / 2 + 10);
        else if (stCase.enDamage == DAMAGE_EMPTY)
            strBytes.clear();
        else if (stCase.enDamage == DAMAGE_ONE_BYTE)
            strBytes = "g";
        for (const char *pszSuffix : {"-wal", "-shm"})
            std::filesystem::remove(strDb + pszSuffix);
        stRoot.WriteFile("/etc/nvrcore/cfg.db", strBytes);
        if (stCase.enBeside != BESIDE_NONE)
            stRoot.WriteFile("/etc/nvrcore/cfg.db-wal", strWal);
        if (stCase.enBeside == BESIDE_LOG_SHM)
            stRoot.WriteFile("/etc/nvrcore/cfg.db-shm", strShm);
        ASSERT_NO_FATAL_FAILURE(RunSet(stCase.vecLines, &stRun));
        EXPECT_EQ(stCase.s32Exit, stRun.s32Code) << stRun.strOut << stRun.strErr;
        if (stCase.s32Exit != 0) {
            EXPECT_EQ("", stRun.strOut);
            const std::string strPrefix = "nvrcore: --set: nothing was set: ";
            EXPECT_EQ(1, std::count(stRun.strErr.begin(), stRun.strErr.end(), '\n')) << stRun.strErr;
            EXPECT_EQ(0u, stRun.strErr.rfind(strPrefix, 0)) << stRun.strErr;
            EXPECT_NE(std::string::npos, stRun.strErr.find(stCase.strWhy)) << stCase.strWhy << " in\n"
                                                                           << stRun.strErr;
        } else {
            EXPECT_EQ("", stRun.strErr);
            for (const std::string &strLine : stCase.vecLines)
                EXPECT_NE(std::string::npos,
                          stRun.strOut.find("nvrcore: " + strLine.substr(0, strLine.find('=')) + " set in " + strDb))
                    << stRun.strOut;
            EXPECT_NE(std::string::npos, stRun.strOut.find("nvrcore: every other setting is kept")) << stRun.strOut;
        }
        if (stCase.enDamage != DAMAGE_NONE) {
            EXPECT_TRUE(strBytes == stRoot.ReadFile("/etc/nvrcore/cfg.db")) << "the damaged file is untouched";
            EXPECT_EQ(stCase.enBeside != BESIDE_NONE, FileExists(strDb + "-wal"));
            if (stCase.enBeside != BESIDE_NONE) {
                EXPECT_TRUE(strWal == stRoot.ReadFile("/etc/nvrcore/cfg.db-wal")) << "its log is untouched";
            }
            EXPECT_EQ(stCase.enBeside == BESIDE_LOG_SHM, FileExists(strDb + "-shm"));
            if (stCase.enBeside == BESIDE_LOG_SHM) {
                EXPECT_TRUE(strShm == stRoot.ReadFile("/etc/nvrcore/cfg.db-shm")) << "its shared memory is untouched";
            }
            for (const char *pszSuffix : {".damaged", "-journal"})
                EXPECT_FALSE(FileExists(strDb + pszSuffix)) << pszSuffix;
            continue;
        }
        /* Every record as before but the port fields written. */
        CfgRows mapWant = mapBase;
        const std::pair<int64_t, std::string> stPortKey{8, ""};
        ASSERT_EQ(1u, mapWant.count(stPortKey));
        for (const auto &[u32Off, u16Port] : stCase.vecSet)
            memcpy(mapWant[stPortKey].data() + u32Off, &u16Port, sizeof(u16Port));
        EXPECT_EQ("", CfgRowsDiff(mapWant, ReadCfgRows(strDb, true)));
    }

    /* The last case's two ports are the ones the recorder opens. */
    ASSERT_NO_FATAL_FAILURE(NvrStartLogInStop(stRoot, u16Client, [&] {
        const int s32Web = TestConnectLoopback(u16Http, kTestWaitMs);
        EXPECT_LE(0, s32Web) << "the web server on the port set";
        if (s32Web >= 0)
            close(s32Web);
    }));
}

/* The terminal's lines of a start that are neither a port's nor progress:
 * "nvrcore: " lines other than PortLines. */
std::vector<std::string> SayLines(const std::string &strErr)
{
    std::vector<std::string> vec;
    for (const std::string &strLine : LinesWith(strErr, "nvrcore: "))
        if (strLine.find("cannot be opened") == std::string::npos)
            vec.push_back(strLine);
    return vec;
}

/* What the start did with the configuration database is said on the
 * terminal, not only in the core log: a damaged one (a file too short for
 * a database too) in one line, which names what is wrong and where it was
 * kept, with the log a crash left beside it, both byte for byte as found,
 * while the recorder runs on factory settings; a factory.conf line that
 * cannot be applied, one line each naming the file, the line and what is
 * wrong, never its value, while the file's other lines apply. */
TEST(Startup, ADamagedDatabaseOrAFactoryTypoIsSaidOnTheTerminal)
{
    enum DB_E { DB_NONE, DB_GARBAGE_WITH_LOG, DB_EMPTY };
    struct CASE_S {
        const char *pszName;
        DB_E enDb;
        std::string strTypos; /* factory.conf lines after the ports */
        std::vector<std::string> vecSay; /* the lines, %F for factory.conf */
    };
    const CASE_S astCases[] = {
        {"a damaged database with its log", DB_GARBAGE_WITH_LOG, "",
         {"nvrcore: the configuration database %D was damaged (file is not a database): the recorder starts on "
          "factory settings, in a new database made from %F; the damaged one is kept as %D.damaged, its log as "
          "%D.damaged-wal, untouched (see docs/configuration.md)"}},
        {"an empty database", DB_EMPTY, "",
         {"nvrcore: the configuration database %D was damaged (it is empty): the recorder starts on factory "
          "settings, in a new database made from %F; the damaged one is kept as %D.damaged, untouched (see "
          "docs/configuration.md)"}},
        {"typos in the factory settings of a new root", DB_NONE,
         "prot.6.u16=7001\nport.0.u32=s3cr3t\n# a comment\nadmin_passwd.0.str64 hunter2\n",
         {"nvrcore: %F line 7: \"prot.6.u16\" names no record: no configuration id or name is \"prot\"; that "
          "line is skipped, the file's other lines apply",
          "nvrcore: %F line 8: \"port.0.u32\": its value is not a number in decimal or 0x hex; that line is "
          "skipped, the file's other lines apply",
          "nvrcore: %F line 10: it has no \"=\" (a line is <name>.<offset>.<type>=<value>); that line is skipped, "
          "the file's other lines apply"}},
    };
    for (const CASE_S &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        TestRoot stRoot(gvecBoard);
        stRoot.WriteFile("/var/tmp/.keep", "");
        const std::vector<uint16_t> vecPorts = stRoot.WriteFactoryPorts(stCase.strTypos);
        const std::string strDb = stRoot.Path("/etc/nvrcore/cfg.db");
        std::string strDamaged;
        std::string strWal;
        if (stCase.enDb == DB_GARBAGE_WITH_LOG) {
            /* A run's database that holds another HTTP port than the
             * factory's, its header spoilt after a crash. */
            const uint16_t u16Http = VmpFreePort();
            TestProcess stSet({TestBinary("src/nvrcore"), "--root", stRoot.Dir(), "--set",
                               "port.0.u16=" + std::to_string(u16Http)},
                              stRoot.Dir());
            int s32Code = -1;
            ASSERT_TRUE(stSet.Wait(kTestProcessWaitMs, &s32Code));
            ASSERT_EQ(0, s32Code) << stSet.Stderr();
            std::string strShm;
            ASSERT_NO_FATAL_FAILURE(CrashLogOf(strDb, &strWal, &strShm));
            strDamaged = stRoot.ReadFile("/etc/nvrcore/cfg.db");
            strDamaged.replace(0, 16, "garbage!garbage!");
            stRoot.WriteFile("/etc/nvrcore/cfg.db", strDamaged);
            stRoot.WriteFile("/etc/nvrcore/cfg.db-wal", strWal);
            stRoot.WriteFile("/etc/nvrcore/cfg.db-shm", strShm);
        } else if (stCase.enDb == DB_EMPTY) {
            stRoot.WriteFile("/etc/nvrcore/cfg.db", "");
        }
        std::unique_ptr<TestProcess> pProc;
        ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(stRoot, {}, &pProc));
        /* It runs on its factory settings: the factory's client port. */
        VmpClient stClient;
        ASSERT_TRUE(stClient.Connect(vecPorts[3]));
        uint32_t u32Login = 0;
        ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, 5000, &u32Login));
        EXPECT_NE(std::string::npos, stRoot.ReadFile("/var/tmp/port.cfg").find("http=" + std::to_string(vecPorts[0])));
        ASSERT_EQ(0, kill(pProc->Pid(), SIGTERM));
        int s32Code = -1;
        ASSERT_TRUE(pProc->Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << pProc->Stderr();

        std::vector<std::string> vecWant;
        for (std::string strSay : stCase.vecSay) {
            for (const auto &[pszMark, strPath] :
                 {std::pair<const char *, std::string>{"%D", strDb}, {"%F", stRoot.Path("/etc/nvrcore/factory.conf")}})
                for (size_t ulAt = strSay.find(pszMark); ulAt != std::string::npos; ulAt = strSay.find(pszMark))
                    strSay.replace(ulAt, 2, strPath);
            vecWant.push_back(strSay);
        }
        EXPECT_EQ(vecWant, SayLines(pProc->Stderr())) << pProc->Stderr();
        for (const char *pszValue : {"s3cr3t", "hunter2"}) {
            EXPECT_EQ(std::string::npos, pProc->Stderr().find(pszValue));
            EXPECT_EQ(std::string::npos, stRoot.ReadFile("/var/log/core.log").find(pszValue));
        }
        if (stCase.enDb == DB_GARBAGE_WITH_LOG) {
            EXPECT_TRUE(strDamaged == stRoot.ReadFile("/etc/nvrcore/cfg.db.damaged"));
            EXPECT_TRUE(strWal == stRoot.ReadFile("/etc/nvrcore/cfg.db.damaged-wal"));
        } else if (stCase.enDb == DB_EMPTY) {
            EXPECT_TRUE(FileExists(strDb + ".damaged"));
            EXPECT_EQ("", stRoot.ReadFile("/etc/nvrcore/cfg.db.damaged"));
        }
    }
}

/* Every log file a started recorder writes under ROOT/var/log is one the
 * README's Logs paragraph names; the media module has its own. */
TEST(Startup, EveryLogFileIsNamedInTheReadme)
{
    TestRoot stRoot(gvecBoard);
    stRoot.WriteFile("/var/tmp/.keep", "");
    (void)stRoot.WriteFactoryPorts();
    std::unique_ptr<TestProcess> pProc;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(stRoot, {}, &pProc));
    ASSERT_EQ(0, kill(pProc->Pid(), SIGTERM));
    int s32Code = -1;
    ASSERT_TRUE(pProc->Wait(kTestProcessWaitMs, &s32Code));
    std::ifstream ifs(TestSourceDir() + "/README.md");
    const std::string strReadme((std::istreambuf_iterator<char>(ifs)), std::istreambuf_iterator<char>());
    const size_t ulLogs = strReadme.find("\n- Logs");
    ASSERT_NE(std::string::npos, ulLogs);
    const std::string strPara = strReadme.substr(ulLogs, strReadme.find("\n- ", ulLogs + 1) - ulLogs);
    std::vector<std::string> vecFiles;
    for (const auto &stEnt : std::filesystem::directory_iterator(stRoot.Path("/var/log"))) {
        const std::string strName = stEnt.path().filename().string();
        if (strName.size() > 4 && strName.compare(strName.size() - 4, 4, ".log") == 0)
            vecFiles.push_back(strName);
    }
    EXPECT_NE(std::find(vecFiles.begin(), vecFiles.end(), "media.log"), vecFiles.end());
    for (const std::string &strName : vecFiles)
        EXPECT_NE(std::string::npos, strPara.find(strName)) << strName << " in\n" << strPara;
}

/* ---- Stop and start again ------------------------------------------------------- */

/* Start, SIGTERM, start again on the same root, NVR_STOP_CYCLES times (20
 * by default; the long run is 200). Each SIGTERM comes at another step of
 * start-up, from the first module's registration to a client connected, so
 * the stop meets every stage; every stop exits 0 and never aborts, and
 * every start that follows gets its port. */
TEST(StopStart, SigtermAtEveryStageOfStartUpNeverAborts)
{
    const char *pszCycles = getenv("NVR_STOP_CYCLES");
    const uint32_t u32Cycles = pszCycles != nullptr ? static_cast<uint32_t>(strtoul(pszCycles, nullptr, 10)) : 20u;
    TestRoot stRoot(gvecBoard);
    stRoot.WriteFile("/var/tmp/.keep", "");
    /* From the suite's shared pool, which holds them for this process: a
     * recorder started again and again on the same ports must not find one
     * taken by another test, or by another program's connection, between
     * its starts. */
    const std::vector<uint16_t> vecPorts = stRoot.WriteFactoryPorts();
    std::vector<std::string> vecStages = {"Register module net"};
    for (const char *psz : gapszTable)
        vecStages.push_back(std::string("[CORE] Start ") + psz + " module ok...");
    vecStages.push_back(""); /* a client connected */
    std::map<int, uint32_t> mapCodes;
    uint32_t u32Bad = 0;
    for (uint32_t u32Cycle = 0; u32Cycle < u32Cycles; ++u32Cycle) {
        const std::string &strStage = vecStages[u32Cycle % vecStages.size()];
        SCOPED_TRACE("cycle " + std::to_string(u32Cycle) + ", SIGTERM after: " +
                     (strStage.empty() ? std::string("a client connected") : strStage));
        TestProcess stProc({TestBinary("src/nvrcore"), "--root", stRoot.Dir()}, stRoot.Dir());
        const bool bReached = stProc.WaitFor(
            [&] {
                if (!strStage.empty())
                    return stProc.Stdout().find(strStage) != std::string::npos;
                VmpClient stClient;
                return stClient.Connect(vecPorts[3]);
            },
            60000);
        EXPECT_TRUE(bReached) << stProc.Stdout() << stProc.Stderr();
        (void)kill(stProc.Pid(), SIGTERM);
        int s32Code = -1;
        ASSERT_TRUE(stProc.Wait(kTestProcessWaitMs, &s32Code)) << stProc.Stdout();
        mapCodes[s32Code]++;
        if (!bReached || s32Code != 0) {
            u32Bad++;
            /* What failed, from the log of this start. */
            const std::string strLog = stRoot.ReadFile("/var/log/core.log");
            const size_t ulStart = strLog.rfind("----------------Core Start----------------");
            ADD_FAILURE() << "exit " << s32Code << "\n"
                          << stProc.Stdout() << stProc.Stderr() << "core.log:\n"
                          << (ulStart == std::string::npos ? strLog : strLog.substr(ulStart));
        }
    }
    std::string strCodes;
    for (const auto &[s32Code, u32Num] : mapCodes)
        strCodes += " exit " + std::to_string(s32Code) + ": " + std::to_string(u32Num);
    printf("[ stop-start ] %u cycles,%s\n", u32Cycles, strCodes.c_str());
    RecordProperty("cycles", static_cast<int>(u32Cycles));
    RecordProperty("bad", static_cast<int>(u32Bad));
    EXPECT_EQ(0u, u32Bad);
}

} // namespace
