/*
 * Checks time handling against real programs run inside the current test root. The host's tools
 * are first linked into that root, so it must be set up before these functions are called. The two
 * oracles run a program, capture its text and parse it into rows, and a failed run is seen as
 * empty text. The NTP peer instead keeps a daemon running, probes it until it answers and stops it
 * on destruction.
 */
#include "tests/support/time_peers.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/sys/sys_file.h"
#include "platform/sys/sys_path.h"
#include "platform/sys/sys_run.h"
#include "tests/support/vmp_client.h"

int64_t TestUtc(int s32Year, int s32Mon, int s32Day, int s32Hour, int s32Min, int s32Sec)
{
    struct tm stTm {};
    stTm.tm_year = s32Year - 1900;
    stTm.tm_mon = s32Mon - 1;
    stTm.tm_mday = s32Day;
    stTm.tm_hour = s32Hour;
    stTm.tm_min = s32Min;
    stTm.tm_sec = s32Sec;
    // timegm reads the fields as UTC, where mktime would apply the time zone of the test process.
    return timegm(&stTm);
}

bool TimePeerLinkHostTool(const std::string &strName)
{
    for (const char *pszDir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
        std::string strHost = std::string(pszDir) + strName;
        if (access(strHost.c_str(), X_OK) != 0)
            continue;
        // The link gets the same path under the root as the program has on the host, so a tool
        // found in /usr/sbin/ appears in ROOT/usr/sbin/.
        std::string strLink = SYS_Path(strHost.c_str());
        struct stat st {};
        // lstat looks at the entry itself and does not follow a link, so whatever already has this
        // name is kept and counts as success.
        if (lstat(strLink.c_str(), &st) != 0) {
            SYS_MakeDirs(SYS_Path(pszDir));
            if (symlink(strHost.c_str(), strLink.c_str()) != 0)
                return false;
        }
        return true;
    }
    return false;
}

namespace {

// Output of a program that ended with status 0 within 60 seconds; a failed start or another status
// gives an empty string, which the callers parse as no lines.
std::string RunCapture(const std::vector<std::string> &vecArgv)
{
    SYS_RUN_OPT_S stOpt;
    stOpt.bCaptureOutput = true;
    stOpt.u32TimeoutMs = 60000;
    int32_t s32Status = 0;
    if (SYS_RunWait(vecArgv, &s32Status, &stOpt) != 0 || s32Status != 0)
        return {};
    return stOpt.strOutput;
}

// Counts from 0 as tm_mon does, so "Mar" gives 2; an unknown name gives -1.
int MonthOf(const std::string &s)
{
    static const char *s_apsz[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; i++)
        if (s == s_apsz[i])
            return i;
    return -1;
}

} // namespace

std::vector<DateOracleRow> DateOracle(const std::string &strTz, const std::vector<int64_t> &vecUtc)
{
    std::vector<DateOracleRow> vecOut;
    if (!TimePeerLinkHostTool("env") || !TimePeerLinkHostTool("date"))
        return vecOut;
    std::string strList;
    for (int64_t t : vecUtc) {
        /* Appended piece by piece: a chain of temporaries trips a false
         * overlap warning of GCC 12 at -O3. */
        strList += '@';
        // date reads "@" and a number as seconds since 1970, so the input does not depend on the
        // zone under test.
        strList += std::to_string(t);
        strList += '\n';
    }
    const std::string strFile = SYS_Path("/tmp/date_oracle.txt");
    if (SYS_WriteFileAtomic(strFile, strList) != 0)
        return vecOut;
    // env sets TZ for the child alone; the test process keeps its own zone.
    std::istringstream in(RunCapture({"env", "TZ=" + strTz, "date", "-f", strFile, "+%s %z %Z"}));
    std::string strLine;
    /* %Z under a TZ string is the bracketed name; DST shows as the second
     * name, so compare the offset against the standard one instead. */
    while (std::getline(in, strLine)) {
        long long llT = 0;
        char acZ[16] = {};
        char acName[32] = {};
        if (std::sscanf(strLine.c_str(), "%lld %15s %31s", &llT, acZ, acName) != 3)
            return {};
        int32_t s32Sign = acZ[0] == '-' ? -1 : 1;
        // The offset is a sign and four digits: "-0330" gives -(3 * 3600 + 30 * 60) = -12600.
        int32_t s32H = (acZ[1] - '0') * 10 + (acZ[2] - '0');
        int32_t s32M = (acZ[3] - '0') * 10 + (acZ[4] - '0');
        vecOut.push_back(DateOracleRow{llT, s32Sign * (s32H * 3600 + s32M * 60), false});
    }
    // Rows match the instants by position, so a missing line would shift the later ones; the whole
    // result is dropped instead.
    if (vecOut.size() != vecUtc.size())
        return {};
    /* The DST flag from the zone's two names: the standard name is the
     * TZ string's first. */
    const std::string strStdName = strTz.substr(0, strTz.find('>') + 1);
    std::istringstream in2(RunCapture({"env", "TZ=" + strTz, "date", "-f", strFile, "+%Z"}));
    size_t i = 0;
    while (std::getline(in2, strLine) && i < vecOut.size())
        vecOut[i++].bDst = "<" + strLine + ">" != strStdName;
    return vecOut;
}

std::vector<ZdumpChange> ZdumpChanges(const std::string &strZone, uint32_t u32FromYear, uint32_t u32ToYear)
{
    std::vector<ZdumpChange> vecOut;
    if (!TimePeerLinkHostTool("zdump"))
        return vecOut;
    // zdump cuts off at the start of the upper year, so one is added to take in all of u32ToYear:
    // 2014 to 2014 asks for "2014,2015".
    std::istringstream in(RunCapture({"zdump", "-v", "-c",
                                      std::to_string(u32FromYear) + "," + std::to_string(u32ToYear + 1), strZone}));
    std::string strLine;
    // -1 until a line has been parsed: the first one only sets the state to compare with and is
    // not a change.
    int s32PrevDst = -1;
    while (std::getline(in, strLine)) {
        /* "<zone>  Sun Mar  9 07:00:00 2014 UT = ... isdst=1 gmtoff=-14400" */
        std::istringstream ls(strLine);
        std::string strName, strWday, strMon, strHms, strUt;
        int s32Day = 0, s32Year = 0;
        if (!(ls >> strName >> strWday >> strMon >> s32Day >> strHms >> s32Year >> strUt) || strUt != "UT")
            continue;
        size_t ulPos = strLine.find("isdst=");
        int s32Mon = MonthOf(strMon);
        int h = 0, m = 0, s = 0;
        if (ulPos == std::string::npos || s32Mon < 0 || std::sscanf(strHms.c_str(), "%d:%d:%d", &h, &m, &s) != 3)
            continue;
        int s32Dst = strLine[ulPos + 6] == '1' ? 1 : 0;
        struct tm stTm {};
        stTm.tm_year = s32Year - 1900;
        stTm.tm_mon = s32Mon;
        stTm.tm_mday = s32Day;
        stTm.tm_hour = h;
        stTm.tm_min = m;
        stTm.tm_sec = s;
        int64_t t = timegm(&stTm);
        // zdump -v prints the last second before a transition and the transition itself. With
        // 06:59:59 at isdst=0 and 07:00:00 at isdst=1, the second line is recorded. A transition
        // that leaves the flag alone, such as a new standard offset, is not.
        if (s32PrevDst >= 0 && s32Dst != s32PrevDst)
            vecOut.push_back(ZdumpChange{t, s32Dst == 1});
        s32PrevDst = s32Dst;
    }
    return vecOut;
}

namespace {

// One NTP request to loopback; true when a datagram of at least 48 bytes, the size of an NTP
// header, comes back within 200 ms. The content of the reply is not checked.
bool ProbeNtp(uint16_t u16Port)
{
    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s32Fd < 0)
        return false;
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(u16Port);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint8_t au8Pkt[48] = {};
    // Version 4 in bits 3 to 5 and mode 3 (client) in the low bits: 32 + 3 = 35.
    au8Pkt[0] = (4u << 3) | 3u;
    au8Pkt[47] = 1;
    bool bOk = false;
    if (sendto(s32Fd, au8Pkt, sizeof(au8Pkt), 0, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) == 48) {
        pollfd stPfd{s32Fd, POLLIN, 0};
        uint8_t au8Rsp[64];
        bOk = poll(&stPfd, 1, 200) == 1 && recv(s32Fd, au8Rsp, sizeof(au8Rsp), 0) >= 48;
    }
    close(s32Fd);
    return bOk;
}

} // namespace

namespace {

/* tools/setup.sh unpacks chronyd outside the package system (the chrony
 * package would replace the host's time daemon); a host chronyd serves as
 * well. Linked into the root as /usr/sbin/chronyd. */
bool LinkChronyd()
{
    const char *pszPrefix = getenv("NVR_PEER_PREFIX");
    const std::string strPeer =
        std::string(pszPrefix != nullptr && pszPrefix[0] != '\0' ? pszPrefix : "/opt/nvrcore-test-peers") +
        "/chrony/usr/sbin/chronyd";
    if (access(strPeer.c_str(), X_OK) != 0)
        return TimePeerLinkHostTool("chronyd");
    const std::string strLink = SYS_Path("/usr/sbin/chronyd");
    struct stat st {};
    // An entry made by an earlier peer in the same root is used again, since symlink would fail on
    // an existing name.
    if (lstat(strLink.c_str(), &st) == 0)
        return true;
    SYS_MakeDirs(SYS_Path("/usr/sbin/"));
    return symlink(strPeer.c_str(), strLink.c_str()) == 0;
}

} // namespace

// Each early return leaves m_pid at -1, so Ok() is false. The port may be set by then, so test
// Ok() before using Port().
ChronyPeer::ChronyPeer()
{
    if (!LinkChronyd())
        return;
    m_u16Port = VmpFreePort();
    const std::string strDir = SYS_Path("/tmp/chrony");
    SYS_MakeDirs(strDir);
    std::ostringstream conf;
    // "local" lets chronyd serve time with no source of its own, and cmdport 0 keeps it from
    // opening a command port.
    conf << "port " << m_u16Port << "\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\ncmdport 0\n"
         << "pidfile " << strDir << "/chronyd.pid\n";
    const std::string strConf = strDir + "/chrony.conf";
    if (SYS_WriteFileAtomic(strConf, conf.str()) != 0)
        return;
    pid_t pid = -1;
    // -d keeps chronyd in the foreground, so the pid received here stays that of the daemon that
    // Stop() signals and waits for.
    if (SYS_RunStart({"chronyd", "-x", "-d", "-u", "root", "-f", strConf}, &pid) != 0)
        return;
    m_pid = pid;
    // An unanswered probe waits out its 200 ms, which paces the loop: 50 probes give the daemon
    // about 10 seconds.
    for (int i = 0; i < 50; i++) {
        if (ProbeNtp(m_u16Port))
            return;
    }
    Stop();
}

ChronyPeer::~ChronyPeer()
{
    Stop();
}

void ChronyPeer::Stop()
{
    // Makes a second call harmless, and keeps -1 away from kill, which would take it as every
    // process it may signal.
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int s32Status = 0;
    (void)waitpid(m_pid, &s32Status, 0);
    // Once waitpid has reaped the child its pid may be reused, so it must not be signalled again.
    m_pid = -1;
}
