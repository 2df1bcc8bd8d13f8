/*
 * nvrcli: a development client of a running nvrcore over its client
 * message protocol, built on the test suite's client (tests/support). Like
 * nvrmt it is a tool for trying the recorder, not a feature of it.
 *
 *   nvrcli [--host H] [--port P] [--user U] [--password W] [--root ROOT] COMMAND ...
 *     list                          channels: number, address, protocol, state
 *     add-rtsp URL [CAMUSER CAMPASS] [--protocol N]
 *                                   an RTSP camera
 *                                   (rtsp://[user[:password]@]host[:port]/path,
 *                                   host an IPv4 address or localhost, the
 *                                   account user:password@ with / ? # @ %
 *                                   written as %HH, or CAMUSER CAMPASS
 *                                   taken as they are); its port and path
 *                                   are stored as a custom protocol (100 to
 *                                   131) of their own, one that holds the
 *                                   same port and path already, else a free
 *                                   one; --protocol N names it; two adds of
 *                                   one user wait for each other
 *     add-onvif ADDR[:PORT] CAMUSER CAMPASS
 *                                   an ONVIF camera at its device address
 *                                   (IPv4)
 *     delete CH                     the camera on channel CH
 *     live CH OUT [SECONDS]         channel CH's main stream as an H.264
 *                                   or H.265 elementary stream into the file
 *                                   OUT, or to standard output for "-"
 *                                   ("nvrcli live 1 - | ffplay -"); from the
 *                                   first key frame, for SECONDS (default
 *                                   10, 0 until interrupted); a stream that
 *                                   ends before is told (exit 1)
 *     search CH FROM TO             channel CH's recordings between the two
 *                                   times (seconds since 1970): begin, end
 *                                   and record type, one a line
 *     backup CH FROM TO DIR         channel CH's recordings between the
 *                                   two times into DIR, a directory on a
 *                                   plugged device ("/media/usb0"); waits
 *                                   for the end
 *     snap-schedule CH on|off       timed pictures of channel CH all day,
 *                                   every day (the board's interval), or none
 *     pictures CH FROM TO           channel CH's stored pictures: name and
 *                                   time, one a line
 *     picture-backup CH FROM TO DIR channel CH's pictures between the two
 *                                   times into DIR; waits for the end
 *
 *     alarm-in N on|off             the board's alarm input N on and armed
 *                                   all day, or off
 *
 * Defaults: 127.0.0.1:6060, admin / 123456 (the factory account). --root
 * (or NVR_ROOT) names the recorder's root when it runs on this PC, which
 * tells a refused backup's missing directory from an unplugged device.
 * Exit code 0; 1 with the recorder's status and its meaning (or what this
 * PC can tell of it) on stderr; 2 usage, naming the argument.
 * --help lists the commands.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/bp/bp_http.h"
#include "platform/bp/bp_sys.h"
#include "platform/drv/drv_rtp_depack.h"
#include "src/conf/conf_custom_protocol.h"
#include "src/plan/plan.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kWaitMs = 30000;
/* How long live waits for a channel to come online or its stream to come
 * in: one camera poll of the recorder (5 s) and the load it starts. */
constexpr uint32_t kLiveWaitMs = 6000;
/* How long a live stream may stay silent on an online channel before it
 * is taken as ended. */
constexpr uint32_t kLiveStallMs = 10000;

struct Opts {
    std::string strHost = "127.0.0.1";
    uint16_t u16Port = 6060;
    std::string strUser = "admin";
    std::string strPassword = "123456";
    std::string strRoot; /* the recorder's root on this PC, "" when not known */
    std::vector<std::string> vecArgs;
};

/* The commands, one line each (--help). */
const char *const g_apszHelp[][2] = {
    {"list", "channels: number, address, protocol, online or offline"},
    {"add-rtsp URL [CAMUSER CAMPASS] [--protocol N]",
     "add an RTSP camera (rtsp://[user:password@]host[:port]/path, an IPv4 host; / ? # @ % in the account as "
     "%HH); its port and path get a custom protocol of their own (100-131)"},
    {"add-onvif ADDR[:PORT] CAMUSER CAMPASS", "add an ONVIF camera at its IPv4 device address (port 80 if none)"},
    {"delete CH", "delete the camera of channel CH"},
    {"live CH OUT [SECONDS]",
     "channel CH's main stream into file OUT (\"-\": stdout), SECONDS (10; 0 until Ctrl-C); exit 1 when it ends "
     "sooner"},
    {"search CH FROM TO", "channel CH's recordings between two times (seconds since 1970)"},
    {"backup CH FROM TO DIR", "copy those recordings into DIR on a plugged device (/media/usb0); waits for the end"},
    {"snap-schedule CH on|off", "timed pictures of channel CH all day, every day, or none"},
    {"pictures CH FROM TO", "channel CH's stored pictures between two times: name and type"},
    {"picture-backup CH FROM TO DIR", "copy those pictures into DIR; waits for the end"},
    {"alarm-in N on|off", "switch the board's alarm input N on and arm it all day, or off"},
};

void Help()
{
    printf("usage: nvrcli [--host H] [--port P] [--user U] [--password W] [--root ROOT] COMMAND ...\n"
           "A client of a running nvrcore (defaults 127.0.0.1:6060, admin / 123456). Commands:\n");
    for (const auto &apsz : g_apszHelp)
        printf("  %-46s %s\n", apsz[0], apsz[1]);
    printf("--root ROOT (or NVR_ROOT): the recorder's root when it runs on this PC; lets a refused backup tell a "
           "missing directory from an unplugged device.\n");
    printf("Exit status 0; 1 when the recorder refused (its status and what it means on stderr) or did not "
           "answer; 2 usage.\n");
}

int Usage()
{
    fprintf(stderr, "usage: nvrcli [--host H] [--port P] [--user U] [--password W] [--root ROOT] COMMAND ...; "
                    "nvrcli --help lists the commands\n");
    return 2;
}

/* What the recorder's statuses mean: the shared codes and those of the
 * modules nvrcli talks to. */
const char *StatusText(uint32_t u32Status)
{
    static const struct {
        uint32_t u32Status;
        const char *pszText;
    } s_astText[] = {
        {100, "operation failed"},
        {101, "missing input"},
        {102, "invalid parameter, or no module serves the request"},
        {103, "module not found"},
        {104, "out of memory"},
        {105, "no permission"},
        {107, "file error"},
        {108, "not found"},
        {112, "general failure"},
        {113, "not supported"},
        {114, "time-out: no module answered in time"},
        {50002, "a message codec could not be created"},
        {50003, "no free channel number, or a number beyond the device's channels"},
        {50004, "the camera does not offer this setting"},
        {50101, "the request could not be decoded"},
        {50102, "the answer could not be encoded, or the picture store failed"},
        {50103, "a parameter is missing or out of range"},
        {50104, "no picture found"},
        {50200, "a media driver call failed"},
        {50201, "reading a configuration record failed"},
        {50202, "storing a configuration record failed"},
        {50214, "the camera side could not be told (the change was taken back)"},
        {50218, "no such parked request"},
        {50225, "a request of that kind is already waiting"},
        {50230, "the configuration store has no such record"},
        {50242, "the resource ID is used by another channel or the GB/T 28181 domain"},
        {50301, "the channel's stream is not ready (camera offline or still coming online)"},
        {50402, "the playback engine or the record store refused"},
        {50403, "no playback session or backup with that number"},
        {50404, "playback capacity used up"},
        {50405, "the tag store is full"},
        {50406, "manual recording refused by the channel's quota state"},
        {50600, "that channel number, or that camera address, port and channel, is taken (by another channel, "
                "or by a service of the recorder itself)"},
        {50601, "no such channel"},
        {50603, "no free address for re-addressing"},
        {50712, "the network module refused the bandwidth"},
        {50800, "not logged in with this login id"},
        {50801, "wrong password"},
        {50802, "no such account"},
        {50803, "no right for this, or refused by the IP access lists"},
        {50805, "the login could not be made"},
        {50806, "too many logins"},
        {50807, "the failed-login table is full"},
        {50808, "this address and user are locked after wrong passwords"},
        {50810, "weak password over a public network"},
        {50900, "the audio point is already part of a talk"},
        {50901, "no talk with that task number"},
        {51049, "the camera's snapshot failed"},
        {51306, "the backup recorder is offline"},
        {51320, "the grabbing ability is exceeded"},
    };
    for (const auto &st : s_astText)
        if (st.u32Status == u32Status)
            return st.pszText;
    return "a code of the module that answered";
}

/* "status N (what it means)". */
std::string StatusWords(uint32_t u32Status)
{
    return "status " + std::to_string(u32Status) + " (" + StatusText(u32Status) + ")";
}

bool ToU32(const std::string &str, uint32_t *pu32)
{
    if (str.empty() || str.size() > 10 || str.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long ull = strtoull(str.c_str(), nullptr, 10);
    if (ull > UINT32_MAX)
        return false;
    *pu32 = static_cast<uint32_t>(ull);
    return true;
}

/* Where an account typed before a host would begin: after a leading
 * scheme, typed right or not ("rtsp://", "rtsp:/", "rtsp//"), and the
 * colons and slashes after it; 0 when the text has no such start. */
size_t AccountStart(const std::string &str)
{
    size_t ul = 0;
    if (!str.empty() && isalpha(static_cast<unsigned char>(str[0])) != 0)
        while (ul < str.size() && (isalnum(static_cast<unsigned char>(str[ul])) != 0 || str[ul] == '+' ||
                                   str[ul] == '-' || str[ul] == '.'))
            ul++;
    const size_t ulScheme = ul;
    while (ul < str.size() && (str[ul] == ':' || str[ul] == '/'))
        ul++;
    return ul == ulScheme ? 0 : ul;
}

/* An argument as nvrcli quotes it: everything from where an account would
 * begin to the last "@" of the whole text replaced by "***" (a password
 * with an unencoded "/" or a mistyped scheme put the "@" elsewhere than a
 * URL parser would look for it), and control characters written as \xHH,
 * so that neither a camera's password nor a line break given in the
 * argument reaches the terminal. */
std::string Shown(const std::string &strArg)
{
    std::string str = strArg;
    const size_t ulAt = str.rfind('@');
    if (ulAt != std::string::npos) {
        const size_t ulFrom = AccountStart(str);
        str.replace(ulFrom, ulAt - ulFrom, "***");
    }
    std::string strOut;
    for (const char c : str) {
        const auto u8 = static_cast<unsigned char>(c);
        if (u8 < 0x20 || u8 == 0x7f) {
            char sz[8] = {};
            snprintf(sz, sizeof(sz), "\\x%02x", u8);
            strOut += sz;
        } else {
            strOut += c;
        }
    }
    return strOut;
}

/* A usage error: which argument is wrong and why (the command's usage line
 * follows it on stderr, exit 2). */
struct UsageError {
    std::string strWhy;
};

/* The usage line of a command (from the help table). */
std::string UsageLine(const std::string &strCmd)
{
    for (const auto &apsz : g_apszHelp)
        if (std::string(apsz[0]).substr(0, std::string(apsz[0]).find(' ')) == strCmd)
            return std::string("nvrcli ") + apsz[0];
    return "nvrcli --help";
}

/* A command's arguments, checked one by one; each check names the
 * argument it is about, and quotes it (as Shown) unless the command takes a
 * camera account: there a mistyped line may put the password anywhere. */
class Args {
public:
    explicit Args(const std::vector<std::string> &vecArgs, bool bAccount = false)
        : m_vec(vecArgs), m_bAccount(bAccount)
    {
    }
    /* Between u32Min and u32Max arguments after the command. */
    void Count(size_t ulMin, size_t ulMax) const
    {
        const size_t ulHave = m_vec.size() - 1;
        if (ulHave < ulMin)
            throw UsageError{"too few arguments (" + std::to_string(ulHave) + ")"};
        if (ulHave > ulMax && m_bAccount)
            throw UsageError{"too many arguments (" + std::to_string(ulHave) + "; it takes at most " +
                             std::to_string(ulMax) + ")"};
        if (ulHave > ulMax)
            throw UsageError{"too many arguments: " + Quoted(ulMax + 1) + " is one more than it takes"};
    }
    uint32_t Number(size_t ul, const char *pszName, uint32_t u32Min, uint32_t u32Max, const char *pszWhat) const
    {
        uint32_t u32 = 0;
        if (!ToU32(m_vec[ul], &u32) || u32 < u32Min || u32 > u32Max)
            throw UsageError{std::string(pszName) + (m_bAccount ? "" : " " + Quoted(ul)) + " is not " + pszWhat};
        return u32;
    }
    uint32_t Channel(size_t ul) const { return Number(ul, "CH", 1, 255, "a channel number (1 to 255)"); }
    uint32_t Time(size_t ul, const char *pszName) const
    {
        return Number(ul, pszName, 0, UINT32_MAX, "a time in seconds since 1970");
    }
    /* FROM and TO at ul and ul + 1, FROM first. */
    VMP_TIME_RANGE_S Range(size_t ul) const
    {
        const uint32_t u32From = Time(ul, "FROM");
        const uint32_t u32To = Time(ul + 1, "TO");
        if (u32From >= u32To)
            throw UsageError{"FROM " + m_vec[ul] + " is not before TO " + m_vec[ul + 1]};
        return VMP_TIME_RANGE_S{u32From, u32To};
    }
    bool OnOff(size_t ul, const char *pszName) const
    {
        if (m_vec[ul] != "on" && m_vec[ul] != "off")
            throw UsageError{std::string(pszName) + " " + Quoted(ul) + " is neither on nor off"};
        return m_vec[ul] == "on";
    }
    /* A directory as the recorder sees it: absolute, without "." or ".."
     * parts, fitting the request's path field. */
    const std::string &Dir(size_t ul) const
    {
        const std::string &str = m_vec[ul];
        std::string strWhy;
        if (str.empty() || str[0] != '/')
            strWhy = "is not an absolute path on the recorder (like /media/usb0)";
        else if (str.size() >= sizeof(VMP_FILE_PATH_EX_S::szPath))
            strWhy = "is longer than " + std::to_string(sizeof(VMP_FILE_PATH_EX_S::szPath) - 1) + " bytes";
        else if (("/" + str + "/").find("/./") != std::string::npos ||
                 ("/" + str + "/").find("/../") != std::string::npos)
            strWhy = "has a \".\" or \"..\" part";
        else if (str.rfind("/media/", 0) != 0 || str.size() == 7 || str[7] == '/')
            strWhy = "is not on a backup device: backups go into /media/NAME or a directory under it";
        if (!strWhy.empty())
            throw UsageError{"DIR " + Quoted(ul) + " " + strWhy};
        return str;
    }
    const std::string &operator[](size_t ul) const { return m_vec[ul]; }
    size_t Size() const { return m_vec.size(); }

private:
    std::string Quoted(size_t ul) const { return "\"" + Shown(m_vec[ul]) + "\""; }
    const std::vector<std::string> &m_vec;
    const bool m_bAccount;
};

/* No session: the reason is on stderr already (exit 1). */
struct NoSession {};

/* The login, made when the first request needs it, so that a usage error
 * is told without a recorder. */
class Session {
public:
    explicit Session(const Opts &stOpts) : m_stOpts(stOpts) {}
    const Opts &Options() const { return m_stOpts; }
    VmpClient &Client()
    {
        if (!m_bOpen && !(m_bOpen = Open(m_stOpts)))
            throw NoSession{};
        return m_stClient;
    }
    uint32_t Login()
    {
        (void)Client();
        return m_u32Login;
    }
    /* The answer of one request; false (told) when none came or it failed.
     * With pu16Refused a refusal is left to the caller: its status there
     * (0 when no answer came, which is told). */
    bool Ask(VmpRequest stReq, VmpFrame *pstRsp, const char *pszWhat, uint16_t *pu16Refused = nullptr)
    {
        if (pu16Refused != nullptr)
            *pu16Refused = 0;
        if (!Client().Call(stReq.UserLog(Login()), pstRsp, kWaitMs)) {
            fprintf(stderr, "nvrcli: %s: no answer\n", pszWhat);
            return false;
        }
        if (pstRsp->stHead.u16Status != 0 && pu16Refused != nullptr) {
            *pu16Refused = pstRsp->stHead.u16Status;
            return false;
        }
        if (pstRsp->stHead.u16Status != 0) {
            fprintf(stderr, "nvrcli: %s: %s\n", pszWhat, StatusWords(pstRsp->stHead.u16Status).c_str());
            return false;
        }
        return true;
    }
    /* One keep-alive of the login: a wait that may outlast the login's
     * keep-alive time sends one every half second (the recorder's clock
     * may run faster than the wall's). False when it was not taken. */
    bool KeepAlive()
    {
        VmpFrame stRsp;
        return Client().Call(VmpRequest(VMP_MSG_USER_KEEP_ALIVE, m_stClient.NextSeq()).UserLog(Login()), &stRsp,
                             kWaitMs) &&
               stRsp.stHead.u16Status == 0;
    }

private:
    bool Open(const Opts &stOpts)
    {
        if (!m_stClient.Connect(stOpts.u16Port, stOpts.strHost.c_str())) {
            fprintf(stderr, "nvrcli: no recorder at %s:%u\n", stOpts.strHost.c_str(), stOpts.u16Port);
            return false;
        }
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", stOpts.strUser.c_str());
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", stOpts.strPassword.c_str());
        VmpFrame stRsp;
        if (!m_stClient.Call(VmpRequest(VMP_MSG_USER_LOGIN, m_stClient.NextSeq())
                                 .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                 .Ie(VMP_IE_SERVER_ADDR, VMP_SERVER_ADDR_S{})
                                 .Ie(VMP_IE_LOGIN_TYPE, VMP_LOGIN_TYPE_S{}),
                             &stRsp, kWaitMs)) {
            fprintf(stderr, "nvrcli: login: no answer\n");
            return false;
        }
        if (stRsp.stHead.u16Status != 0) {
            fprintf(stderr, "nvrcli: login refused: %s\n", StatusWords(stRsp.stHead.u16Status).c_str());
            return false;
        }
        VMP_USER_LOG_INFO_S stUser{};
        if (!stRsp.IeAs(VMP_IE_USER_LOG, &stUser))
            return false;
        m_u32Login = stUser.u32LoginID;
        return true;
    }
    const Opts &m_stOpts;
    bool m_bOpen = false;
    VmpClient m_stClient;
    uint32_t m_u32Login = 0;
};

VMP_RES_CODE_S ChannelCode(uint32_t u32Ch)
{
    VMP_RES_CODE_S st{};
    st.u8DevType = 17;
    st.u8MappingChlIndex = static_cast<uint8_t>(u32Ch);
    st.u8ResType = 1;
    st.u8ChlID = static_cast<uint8_t>(u32Ch);
    return st;
}

/* The recorder's channel list; false (told) when it was not answered. */
bool Channels(Session &stS, std::vector<VMP_IPC_CHL_INFO_S> *pvecOut)
{
    VmpFrame stRsp;
    if (!stS.Ask(VmpRequest(VMP_MSG_IPC_QRY_LIST, stS.Client().NextSeq()), &stRsp, "list"))
        return false;
    for (const VmpIe &stIe : stRsp.vecIes) {
        if (stIe.u16Type != VMP_IE_IPC_CHL_INFO || stIe.vecBody.size() < sizeof(VMP_IPC_CHL_INFO_S))
            continue;
        VMP_IPC_CHL_INFO_S st{};
        memcpy(&st, stIe.vecBody.data(), sizeof(st));
        pvecOut->push_back(st);
    }
    return true;
}

/* Channel CH's row of the channel list: 1 online, 0 offline, -1 no such
 * channel, -2 the list was not answered (told). */
int ChannelState(Session &stS, uint32_t u32Ch)
{
    std::vector<VMP_IPC_CHL_INFO_S> vec;
    if (!Channels(stS, &vec))
        return -2;
    for (const VMP_IPC_CHL_INFO_S &st : vec)
        if (st.stResCode.u8ChlID == u32Ch)
            return st.u8Online == 1 ? 1 : 0;
    return -1;
}

/* After a refusal or an empty answer about channel CH: when the recorder
 * has no such channel, says so (exit 1) and is true. */
bool NoSuchChannel(Session &stS, const char *pszWhat, uint32_t u32Ch)
{
    if (ChannelState(stS, u32Ch) != -1)
        return false;
    fprintf(stderr, "nvrcli: %s: no channel %u on the recorder (nvrcli list shows them)\n", pszWhat, u32Ch);
    return true;
}

int CmdList(Session &stS)
{
    std::vector<VMP_IPC_CHL_INFO_S> vec;
    if (!Channels(stS, &vec))
        return 1;
    printf("%-4s %-22s %-9s %s\n", "CH", "ADDRESS", "PROTOCOL", "STATE");
    for (const VMP_IPC_CHL_INFO_S &st : vec) {
        char szAddr[64] = {};
        (void)BP_inet_ntop(&st.stAddr, szAddr, sizeof(szAddr));
        printf("%-4u %-22s %-9u %s\n", st.stResCode.u8ChlID, (std::string(szAddr) + ":" + std::to_string(st.u16Port)).c_str(),
               st.u8Protocl, st.u8Online == 1 ? "online" : "offline");
    }
    return 0;
}

/* A camera's host as the recorder stores it: an IPv4 address, "localhost"
 * taken as 127.0.0.1; anything else is a usage error about strArg. */
BP_ADDR_S CameraHost(const std::string &strHost, const std::string &strArg, const char *pszExample)
{
    std::string strLower = strHost;
    for (char &c : strLower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    BP_ADDR_S stAddr{};
    if (BP_inet_pton(BP_ADDR_FAMILY_IPV4, strLower == "localhost" ? "127.0.0.1" : strHost.c_str(), &stAddr) != 0)
        throw UsageError{strArg + " names the host \"" + strHost +
                         "\", which is no IPv4 address: give the camera's address (like " + pszExample + ")"};
    return stAddr;
}

/* 1700 for one camera channel; the recorder's status (0 added, the
 * channel number in *pu32Ch), or -1 when it did not answer (told). */
int AddCamera(Session &stS, const BP_ADDR_S &stHost, uint16_t u16Port, uint8_t u8Protocol, const std::string &strUser,
              const std::string &strPass, uint32_t *pu32Ch)
{
    VMP_SERVER_ADDR_S stAddr{};
    stAddr.stAddr = stHost;
    stAddr.u16Port = u16Port;
    VMP_LOGIN_ACCOUNT_S stAcc{};
    snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", strUser.c_str());
    snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", strPass.c_str());
    VmpFrame stRsp;
    uint16_t u16Refused = 0;
    if (!stS.Ask(VmpRequest(VMP_MSG_IPC_ADD, stS.Client().NextSeq())
                     .Ie(VMP_IE_SERVER_ADDR, stAddr)
                     .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                     .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{u8Protocol, 0, 1, 0})
                     .Ie(VMP_IE_IPC_CHL_MAP, VMP_IPC_CHL_MAP_S{1, 0, 0}),
                 &stRsp, "add", &u16Refused))
        return u16Refused == 0 ? -1 : u16Refused;
    VMP_RES_CODE_S stCode{};
    *pu32Ch = stRsp.IeAs(VMP_IE_RES_CODE, &stCode) ? stCode.u8ChlID : 0;
    return 0;
}

/* What the recorder's 50600 to an add means: another channel has the
 * camera's address and port (pszAddr:u16Port), or they are one of the
 * recorder's own services, which no camera entry may name (its camera
 * poll would log in to the recorder itself and lock the user out). */
void TellTaken(Session &stS, const char *pszWhat, const BP_ADDR_S &stHost, uint16_t u16Port, const std::string &strShown,
               bool bByAddress)
{
    std::vector<VMP_IPC_CHL_INFO_S> vec;
    if (bByAddress && Channels(stS, &vec)) {
        for (const VMP_IPC_CHL_INFO_S &st : vec) {
            if (memcmp(&st.stAddr, &stHost, sizeof(stHost)) == 0 && st.u16Port == u16Port) {
                fprintf(stderr, "nvrcli: %s: %s is channel %u already (status 50600)\n", pszWhat, strShown.c_str(),
                        st.stResCode.u8ChlID);
                return;
            }
        }
    }
    fprintf(stderr,
            "nvrcli: %s: %s is a service of the recorder itself, not a camera (status 50600): the recorder would "
            "log in to itself there and lock the account out; give the camera's own address and port\n",
            pszWhat, strShown.c_str());
}

/* The custom protocol record of an RTSP camera at port and path: its main
 * and sub stream on the same path, interleaved. */
CFG_CUSTOM_PROTOCOL_S RtspProtocol(uint32_t u32No, uint16_t u16Port, const std::string &strPath)
{
    CFG_CUSTOM_PROTOCOL_S st{};
    st.u32ProtocolNo = u32No;
    st.u32MainEnable = 1;
    st.u32SubEnable = 1;
    st.u32ProtocolType = CONF_CUSTOM_PROTOCOL_TYPE_RTSP;
    st.u32Transport = 1; /* interleaved */
    st.u16Port = u16Port;
    snprintf(st.szMainPath, sizeof(st.szMainPath), "%s", strPath.c_str());
    snprintf(st.szSubPath, sizeof(st.szSubPath), "%s", strPath.c_str());
    return st;
}

/* Whether a stored record reaches the camera as stWant does. */
bool SameAccess(const CFG_CUSTOM_PROTOCOL_S &stHave, const CFG_CUSTOM_PROTOCOL_S &stWant)
{
    return stHave.u32ProtocolType == stWant.u32ProtocolType && stHave.u32Transport == stWant.u32Transport &&
           stHave.u32MainEnable == stWant.u32MainEnable && stHave.u32SubEnable == stWant.u32SubEnable &&
           stHave.u16Port == stWant.u16Port &&
           strncmp(stHave.szMainPath, stWant.szMainPath, sizeof(stHave.szMainPath)) == 0 &&
           strncmp(stHave.szSubPath, stWant.szSubPath, sizeof(stHave.szSubPath)) == 0;
}

/* Custom protocol record N (669): 1 read into *pst, 0 never written, -1
 * not answered or refused otherwise (told). */
int ReadProtocol(Session &stS, uint32_t u32No, CFG_CUSTOM_PROTOCOL_S *pst)
{
    VmpFrame stRsp;
    uint16_t u16Refused = 0;
    if (!stS.Ask(VmpRequest(VMP_MSG_QRY_CPROTOCOL, stS.Client().NextSeq())
                     .Ie(VMP_IE_CUSTOM_PROTOCOL_NO, VMP_CUSTOM_PROTOCOL_NO_S{u32No}),
                 &stRsp, "custom protocol", &u16Refused)) {
        if (u16Refused == 50230) /* the store has no such record */
            return 0;
        if (u16Refused != 0)
            fprintf(stderr, "nvrcli: custom protocol %u: %s\n", u32No, StatusWords(u16Refused).c_str());
        return -1;
    }
    VMP_CUSTOM_PROTOCOL_S stIe{};
    if (!stRsp.IeAs(VMP_IE_CUSTOM_PROTOCOL, &stIe)) {
        fprintf(stderr, "nvrcli: custom protocol %u: the answer has no record\n", u32No);
        return -1;
    }
    memcpy(pst, &stIe, sizeof(*pst));
    return 1;
}

/* The camera's port and path as "port P, path /x". */
std::string AccessText(const CFG_CUSTOM_PROTOCOL_S &st)
{
    return "port " + std::to_string(st.u16Port) + ", path /" +
           std::string(st.szMainPath, strnlen(st.szMainPath, sizeof(st.szMainPath)));
}

/* An RTSP camera's URL taken apart: rtsp://[USER[:PASSWORD]@]HOST[:PORT][/PATH]. */
struct RtspUrl {
    std::string strHost;
    uint32_t u32Port = 554;
    std::string strPath;
    bool bAccount = false; /* USER[:PASSWORD]@ was given */
    std::string strUser, strPass;
};

/* A field of a URL's account (pszField "user" or "password"), %HH decoded
 * by the decoder the recorder's servers use; a broken escape and an encoded
 * NUL (which would cut the field short where the request carries it) are
 * usage errors about strArg that do not quote the field. */
std::string AccountField(const std::string &strEnc, const char *pszField, const std::string &strArg)
{
    std::vector<char> vecOut(strEnc.size() + 1);
    if (BP_HttpUnescape(strEnc.c_str(), vecOut.data(), vecOut.size()))
        return vecOut.data();
    /* which of the two it was */
    for (size_t ul = strEnc.find('%'); ul != std::string::npos; ul = strEnc.find('%', ul + 3)) {
        if (ul + 2 >= strEnc.size() || isxdigit(static_cast<unsigned char>(strEnc[ul + 1])) == 0 ||
            isxdigit(static_cast<unsigned char>(strEnc[ul + 2])) == 0)
            break;
        if (strEnc.compare(ul + 1, 2, "00") == 0)
            throw UsageError{strArg + " has %00 (a NUL byte) in its " + pszField +
                             ", which a camera account cannot hold"};
    }
    throw UsageError{strArg + " has a broken %HH escape in its " + pszField + " (a % of its own is %25)"};
}

/* The camera account's fields as the add request carries them: a longer
 * name or password would be cut, and the camera refuse the login; a
 * control character (a line break: "%0D%0A" or one given as it is) is
 * refused as in a URL's path. The arguments' names say which is wrong,
 * the fields themselves are not quoted. */
void CheckAccount(const std::string &strUser, const std::string &strPass, const std::string &strUserArg,
                  const std::string &strPassArg)
{
    if (strUser.empty())
        throw UsageError{strUserArg + " is empty"};
    if (strUser.size() >= sizeof(VMP_LOGIN_ACCOUNT_S::szUserName))
        throw UsageError{strUserArg + " is longer than " +
                         std::to_string(sizeof(VMP_LOGIN_ACCOUNT_S::szUserName) - 1) + " bytes"};
    if (strPass.size() >= sizeof(VMP_LOGIN_ACCOUNT_S::szPassword))
        throw UsageError{strPassArg + " is longer than " +
                         std::to_string(sizeof(VMP_LOGIN_ACCOUNT_S::szPassword) - 1) + " bytes"};
    for (const auto *pst : {&strUser, &strPass}) {
        for (const char c : *pst) {
            const auto u8 = static_cast<unsigned char>(c);
            if (u8 < 0x20 || u8 == 0x7f) {
                char sz[8] = {};
                snprintf(sz, sizeof(sz), "0x%02x", u8);
                throw UsageError{(pst == &strUser ? strUserArg : strPassArg) + " has a control character (" + sz +
                                 ")"};
            }
        }
    }
}

/* rtsp://[USER[:PASSWORD]@]HOST[:PORT][/PATH]; what the recorder cannot
 * take is a usage error that says so: an IPv6 address (a camera's address
 * is stored as IPv4), a path with a space or a control character (the
 * camera's RTSP requests would be broken by it). The account runs to the
 * last "@" of the URL, as Shown masks it: a "/", "?" or "#" in it must be
 * written as %HH (unencoded, a URL parser ends the host there and the rest
 * of the password would be taken for a port or a path). Without an account
 * the text after the host's colon is not quoted: a forgotten "@" leaves
 * "user:password" there. */
RtspUrl ParseRtspUrl(const std::string &strUrl)
{
    const std::string strArg = "URL \"" + Shown(strUrl) + "\"";
    if (strUrl.rfind("rtsp://", 0) != 0)
        throw UsageError{strArg + " does not start with rtsp://"};
    RtspUrl st;
    std::string strRest = strUrl.substr(7);
    const size_t ulAt = strRest.rfind('@');
    if (ulAt != std::string::npos) {
        const std::string strInfo = strRest.substr(0, ulAt);
        const size_t ulBad = strInfo.find_first_of("/?#");
        if (ulBad != std::string::npos) {
            char szHex[8] = {};
            snprintf(szHex, sizeof(szHex), "%%%02X", static_cast<unsigned char>(strInfo[ulBad]));
            throw UsageError{strArg + " has a \"" + strInfo[ulBad] + "\" in its user or password (before its last " +
                             "@): write it there as " + szHex + " (and an @ of the path as %40)"};
        }
        const size_t ulColon = strInfo.find(':');
        st.strUser = AccountField(strInfo.substr(0, ulColon), "user", strArg);
        st.strPass =
            AccountField(ulColon == std::string::npos ? "" : strInfo.substr(ulColon + 1), "password", strArg);
        CheckAccount(st.strUser, st.strPass, "the user of " + strArg, "the password of " + strArg);
        st.bAccount = true;
        strRest = strRest.substr(ulAt + 1);
    }
    const size_t ulSlash = strRest.find('/');
    const std::string strAuth = strRest.substr(0, ulSlash);
    st.strPath = ulSlash == std::string::npos ? "" : strRest.substr(ulSlash + 1);
    const size_t ulColon = strAuth.find(':');
    /* the URL with what follows the host's colon hidden, when it may be a
     * password */
    const std::string strPortHidden =
        st.bAccount || ulColon == std::string::npos
            ? strArg
            : "URL \"" + Shown("rtsp://" + strAuth.substr(0, ulColon + 1) + "***" + strRest.substr(strAuth.size())) +
                  "\"";
    if (!strAuth.empty() && strAuth[0] == '[')
        throw UsageError{strArg + " names an IPv6 address, which add-rtsp does not take: the recorder stores a "
                                  "camera's address as IPv4 (like rtsp://192.168.1.64:554/live)"};
    if (std::count(strAuth.begin(), strAuth.end(), ':') > 1)
        throw UsageError{strPortHidden + " names an IPv6 address (or more than one colon), which add-rtsp does not "
                                         "take: the recorder stores a camera's address as IPv4 (like "
                                         "rtsp://192.168.1.64:554/live)"};
    if (ulColon != std::string::npos &&
        (!ToU32(strAuth.substr(ulColon + 1), &st.u32Port) || st.u32Port == 0 || st.u32Port > 65535))
        throw UsageError{strPortHidden + " has no port 1 to 65535 after its host's colon" +
                         (st.bAccount ? ""
                                      : " (what follows the colon is not shown: an account is written "
                                        "user:password@ before the host)")};
    st.strHost = strAuth.substr(0, ulColon);
    for (const char c : st.strPath) {
        const auto u8 = static_cast<unsigned char>(c);
        if (u8 == ' ')
            throw UsageError{strArg + " has a space in its path: write it as %20"};
        if (u8 < 0x20 || u8 == 0x7f) {
            char sz[8] = {};
            snprintf(sz, sizeof(sz), "0x%02x", u8);
            throw UsageError{strArg + " has a control character (" + sz + ") in its path"};
        }
    }
    if (st.strPath.size() >= sizeof(CFG_CUSTOM_PROTOCOL_S::szMainPath))
        throw UsageError{strArg + " has a path longer than " +
                         std::to_string(sizeof(CFG_CUSTOM_PROTOCOL_S::szMainPath) - 1) + " bytes"};
    return st;
}

/* What a file in the lock's place is, for the message that refuses it. */
const char *FileKind(mode_t u32Mode)
{
    if (S_ISDIR(u32Mode))
        return "a directory";
    if (S_ISFIFO(u32Mode))
        return "a FIFO";
    if (S_ISLNK(u32Mode))
        return "a symbolic link";
    if (S_ISSOCK(u32Mode))
        return "a socket";
    if (S_ISCHR(u32Mode) || S_ISBLK(u32Mode))
        return "a device";
    return S_ISREG(u32Mode) ? "a regular file" : "a file of no known kind";
}

/* nvrcli's adds to one recorder, one at a time for each user of this
 * machine: an add reads which custom protocol records are free and writes
 * one over separate requests, and two adds between them would take the
 * same one (what another user's or another client's add changes meanwhile
 * is found by the check after the add). The lock is a file per recorder
 * address and port in the user's own runtime folder ($XDG_RUNTIME_DIR),
 * else in the machine's temporary folder with the user's id in its name:
 * a file another user left there is never in the way (one file for every
 * user, made private by a umask of 077, refused all other users' adds).
 * No open of it can block: anything but a regular file in its place is
 * refused at once (a FIFO there hung the open for ever). The holder
 * removes the file before it lets go; a waiter that then holds a removed
 * file takes the new one. */
class AddLock {
public:
    AddLock() = default;
    AddLock(const AddLock &) = delete;
    AddLock &operator=(const AddLock &) = delete;
    ~AddLock()
    {
        if (m_s32Fd < 0)
            return;
        (void)unlink(m_strPath.c_str());
        (void)close(m_s32Fd);
    }
    /* The lock of the recorder the session talks to, waited for up to a
     * minute while another add holds it; false (told, naming the file)
     * when it was not had. */
    bool Take(Session &stS, const char *pszWhat)
    {
        char szAddr[INET6_ADDRSTRLEN] = {};
        uint16_t u16Port = stS.Options().u16Port;
        sockaddr_storage stPeer{};
        socklen_t ulLen = sizeof(stPeer);
        if (getpeername(stS.Client().Fd(), reinterpret_cast<sockaddr *>(&stPeer), &ulLen) == 0 &&
            stPeer.ss_family == AF_INET) {
            const auto *pst = reinterpret_cast<const sockaddr_in *>(&stPeer);
            (void)inet_ntop(AF_INET, &pst->sin_addr, szAddr, sizeof(szAddr));
            u16Port = ntohs(pst->sin_port);
        } else {
            snprintf(szAddr, sizeof(szAddr), "%s", stS.Options().strHost.c_str());
        }
        const std::string strRecorder = std::string(szAddr) + ":" + std::to_string(u16Port);
        m_strPath = PathFor(std::string(szAddr) + "." + std::to_string(u16Port));
        const auto tpGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool bTold = false;
        for (;;) {
            int s32Fd = open(m_strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
            if (s32Fd < 0 && errno == ENOENT)
                s32Fd = open(m_strPath.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (s32Fd < 0 && errno != ENOENT && errno != EEXIST) {
                const int s32Err = errno;
                struct stat st = {};
                if (lstat(m_strPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                    return InTheWay(pszWhat, FileKind(st.st_mode));
                fprintf(stderr, "nvrcli: %s: cannot open the add lock's file %s: %s; nothing added (remove the file)\n",
                        pszWhat, m_strPath.c_str(), strerror(s32Err));
                return false;
            }
            struct stat stHeld = {};
            if (s32Fd >= 0 && (fstat(s32Fd, &stHeld) != 0 || !S_ISREG(stHeld.st_mode))) {
                (void)close(s32Fd);
                return InTheWay(pszWhat, FileKind(stHeld.st_mode));
            }
            if (s32Fd >= 0 && flock(s32Fd, LOCK_EX | LOCK_NB) == 0) {
                struct stat stNamed = {};
                if (lstat(m_strPath.c_str(), &stNamed) == 0 && stHeld.st_dev == stNamed.st_dev &&
                    stHeld.st_ino == stNamed.st_ino) {
                    m_s32Fd = s32Fd;
                    return true;
                }
                /* the one before removed it as it let go */
                (void)close(s32Fd);
                continue;
            }
            if (s32Fd >= 0)
                (void)close(s32Fd);
            if (std::chrono::steady_clock::now() > tpGiveUp) {
                fprintf(stderr,
                        "nvrcli: %s: another nvrcli has held the add lock of %s for a minute (%s); nothing added "
                        "(remove the file when no nvrcli runs)\n",
                        pszWhat, strRecorder.c_str(), m_strPath.c_str());
                return false;
            }
            if (!bTold) {
                fprintf(stderr, "nvrcli: %s: another nvrcli is adding a camera to %s; waiting for it\n", pszWhat,
                        strRecorder.c_str());
                bTold = true;
            }
            (void)poll(nullptr, 0, 50);
        }
    }

private:
    /* The lock's file for the recorder "ADDR.PORT". */
    static std::string PathFor(const std::string &strRecorder)
    {
        const char *pszRun = getenv("XDG_RUNTIME_DIR");
        struct stat st = {};
        if (pszRun != nullptr && pszRun[0] == '/' && stat(pszRun, &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
            return std::string(pszRun) + "/nvrcli-add." + strRecorder + ".lock";
        return std::string(P_tmpdir) + "/nvrcli-add." + std::to_string(geteuid()) + "." + strRecorder + ".lock";
    }
    bool InTheWay(const char *pszWhat, const char *pszKind) const
    {
        fprintf(stderr,
                "nvrcli: %s: the add lock's file %s is %s, not a file nvrcli made; nothing added (remove it: "
                "nvrcli makes the file itself)\n",
                pszWhat, m_strPath.c_str(), pszKind);
        return false;
    }
    int m_s32Fd = -1;
    std::string m_strPath;
};

/* One try of add-rtsp under the add lock: the record chosen (and written),
 * then the channel added on it. 0 added (*pu32Ch, *pu32Use), 1 refused or
 * failed (told). */
int AddRtspOnce(Session &stS, const BP_ADDR_S &stHost, const RtspUrl &stUrl, uint32_t u32Asked,
                const std::string &strUser, const std::string &strPass, CFG_CUSTOM_PROTOCOL_S *pstWant,
                uint32_t *pu32Ch, uint32_t *pu32Use)
{
    const auto u16Port = static_cast<uint16_t>(stUrl.u32Port);
    CFG_CUSTOM_PROTOCOL_S &stWant = *pstWant;
    /* Which records the recorder's channels use, and what each holds. */
    std::vector<VMP_IPC_CHL_INFO_S> vecChl;
    if (!Channels(stS, &vecChl))
        return 1;
    const auto UsedBy = [&](uint32_t u32No) {
        for (const VMP_IPC_CHL_INFO_S &st : vecChl)
            if (st.u8Protocl == u32No)
                return static_cast<uint32_t>(st.stResCode.u8ChlID);
        return 0u;
    };
    /* Only records a channel uses are read: they hold what their cameras
     * need. One no channel uses holds nothing anybody needs (the recorder
     * logs an error for a record never written, so those are not asked). */
    uint32_t u32Use = 0;
    bool bWrite = true;
    CFG_CUSTOM_PROTOCOL_S stHave{};
    for (uint32_t u32No = 100; u32Use == 0 && u32No < 100 + CONF_CUSTOM_PROTOCOL_NUM; u32No++) {
        if ((u32Asked != 0 && u32No != u32Asked) || UsedBy(u32No) == 0)
            continue;
        const int s32 = ReadProtocol(stS, u32No, &stHave);
        if (s32 < 0)
            return 1;
        if (s32 == 1 && SameAccess(stHave, stWant)) {
            u32Use = u32No;
            bWrite = false;
        } else if (u32Asked != 0) {
            fprintf(stderr,
                    "nvrcli: add-rtsp: custom protocol %u holds channel %u's camera (%s); leave out --protocol and "
                    "nvrcli takes a protocol of its own for %s\n",
                    u32Asked, UsedBy(u32Asked), s32 == 1 ? AccessText(stHave).c_str() : "no record",
                    AccessText(stWant).c_str());
            return 1;
        }
    }
    for (uint32_t u32No = 100; u32Use == 0 && u32No < 100 + CONF_CUSTOM_PROTOCOL_NUM; u32No++)
        if ((u32Asked == 0 || u32No == u32Asked) && UsedBy(u32No) == 0)
            u32Use = u32No;
    if (u32Use == 0) {
        fprintf(stderr,
                "nvrcli: add-rtsp: all %u custom protocols (100 to %u) hold the port and path of cameras on the "
                "recorder, none %s; delete one of those cameras first (nvrcli list shows them)\n",
                CONF_CUSTOM_PROTOCOL_NUM, 100 + CONF_CUSTOM_PROTOCOL_NUM - 1, AccessText(stWant).c_str());
        return 1;
    }
    stWant.u32ProtocolNo = u32Use;
    if (bWrite) {
        VMP_CUSTOM_PROTOCOL_S stIe{};
        memcpy(&stIe, &stWant, sizeof(stIe));
        VmpFrame stRsp;
        if (!stS.Ask(VmpRequest(VMP_MSG_SET_CPROTOCOL, stS.Client().NextSeq()).Ie(VMP_IE_CUSTOM_PROTOCOL, stIe),
                     &stRsp, "custom protocol"))
            return 1;
    }
    /* The registry keeps one channel per address and port: the port of the
     * address is the RTSP port, so two cameras on one host differ. */
    const int s32Status =
        AddCamera(stS, stHost, u16Port, static_cast<uint8_t>(u32Use), strUser, strPass, pu32Ch);
    if (s32Status == 50600) {
        /* custom protocols share addresses: only the recorder's own
         * services are refused so */
        char szHost[64] = {};
        (void)BP_inet_ntop(&stHost, szHost, sizeof(szHost));
        TellTaken(stS, "add-rtsp", stHost, u16Port, std::string(szHost) + ":" + std::to_string(stUrl.u32Port), false);
        return 1;
    }
    if (s32Status > 0)
        fprintf(stderr, "nvrcli: add-rtsp: %s\n", StatusWords(static_cast<uint32_t>(s32Status)).c_str());
    if (s32Status != 0)
        return 1;
    *pu32Use = u32Use;
    return 0;
}

/* rtsp://[USER[:PASSWORD]@]HOST[:PORT][/PATH]: the host as the camera's
 * address, port and path as a custom protocol record of its own, USER and
 * PASSWORD (or CAMUSER CAMPASS) as the camera's account. The recorder reads
 * a channel's RTSP port and path from its protocol's record at every start,
 * so cameras at another port or path never share one: a record a channel
 * uses with this port and path is taken again, else the first one no
 * channel uses is written; none left is refused. --protocol N names the
 * record, and is refused when N holds another camera's access. Two adds on
 * this machine wait for each other (AddLock); a record another client
 * rewrote between the write and the add is found afterwards, and the
 * channel taken back and added on another record. */
int CmdAddRtsp(Session &stS, const std::vector<std::string> &vecArgs)
{
    std::vector<std::string> vecPos = {vecArgs[0]};
    uint32_t u32Asked = 0;
    for (size_t i = 1; i < vecArgs.size(); i++) {
        if (vecArgs[i] == "--protocol" && i + 1 < vecArgs.size())
            u32Asked =
                Args(vecArgs, true).Number(++i, "--protocol", 100, 131, "a custom protocol number (100 to 131)");
        else
            vecPos.push_back(vecArgs[i]);
    }
    const Args stArgs(vecPos, true);
    stArgs.Count(1, 3);
    /* the one word after the URL may be a password without its user */
    if (vecPos.size() == 3)
        throw UsageError{"CAMUSER comes without CAMPASS: give both, or the account in the URL (user:password@)"};
    const RtspUrl stUrl = ParseRtspUrl(vecPos[1]);
    const std::string strShown = Shown(vecPos[1]);
    if (stUrl.bAccount && vecPos.size() == 4)
        throw UsageError{"URL \"" + strShown + "\" has an account in it, and CAMUSER CAMPASS are given too: give "
                                                "the account once"};
    if (vecPos.size() == 4)
        CheckAccount(vecPos[2], vecPos[3], "CAMUSER", "CAMPASS");
    const std::string strUser = stUrl.bAccount ? stUrl.strUser : vecPos.size() == 4 ? vecPos[2] : "admin";
    const std::string strPass = stUrl.bAccount ? stUrl.strPass : vecPos.size() == 4 ? vecPos[3] : "";
    const BP_ADDR_S stHost = CameraHost(stUrl.strHost, "URL \"" + strShown + "\"", "rtsp://192.168.1.64:554/live");

    AddLock stLock;
    if (!stLock.Take(stS, "add-rtsp"))
        return 1;
    constexpr int kTries = 3;
    for (int s32Try = 1;; s32Try++) {
        CFG_CUSTOM_PROTOCOL_S stWant = RtspProtocol(0, static_cast<uint16_t>(stUrl.u32Port), stUrl.strPath);
        uint32_t u32Ch = 0, u32Use = 0;
        if (AddRtspOnce(stS, stHost, stUrl, u32Asked, strUser, strPass, &stWant, &u32Ch, &u32Use) != 0)
            return 1;
        /* Another client may have written the record between the write
         * and the add (the recorder writes records as asked: a record may
         * be a template several cameras share on purpose). */
        CFG_CUSTOM_PROTOCOL_S stNow{};
        const int s32Read = ReadProtocol(stS, u32Use, &stNow);
        if (s32Read == 1 && SameAccess(stNow, stWant)) {
            printf("channel %u: %s as custom protocol %u\n", u32Ch, strShown.c_str(), u32Use);
            return 0;
        }
        const std::string strNow = s32Read == 1 ? AccessText(stNow) : "nothing nvrcli could read";
        VmpFrame stRsp;
        const bool bBack = stS.Ask(
            VmpRequest(VMP_MSG_IPC_DEL, stS.Client().NextSeq()).Ie(VMP_IE_RES_CODE, ChannelCode(u32Ch)), &stRsp,
            "delete");
        if (!bBack) {
            fprintf(stderr,
                    "nvrcli: add-rtsp: channel %u was added on custom protocol %u, which another client rewrote "
                    "meanwhile (it holds %s, not %s), and taking the channel back failed: delete it (nvrcli delete "
                    "%u) and add the camera again\n",
                    u32Ch, u32Use, strNow.c_str(), AccessText(stWant).c_str(), u32Ch);
            return 1;
        }
        if (s32Try == kTries) {
            fprintf(stderr,
                    "nvrcli: add-rtsp: another client rewrote the custom protocol record of this add %d times "
                    "(custom protocol %u holds %s, not %s); the channel is taken back, nothing added\n",
                    kTries, u32Use, strNow.c_str(), AccessText(stWant).c_str());
            return 1;
        }
        fprintf(stderr,
                "nvrcli: add-rtsp: another client rewrote custom protocol %u during this add (it holds %s now); "
                "channel %u taken back, adding on another record\n",
                u32Use, strNow.c_str(), u32Ch);
    }
}

/* ADDR[:PORT] CAMUSER CAMPASS: what the recorder cannot take is told as
 * add-rtsp tells it (an IPv6 address; an account, which goes into CAMUSER
 * CAMPASS); the text after the colon is not quoted (a mistyped line may
 * have put "user:password" there). */
int CmdAddOnvif(Session &stS, const std::vector<std::string> &vecArgs)
{
    Args(vecArgs, true).Count(3, 3);
    const std::string &strAddr = vecArgs[1];
    const std::string strArg = "ADDR \"" + Shown(strAddr) + "\"";
    const size_t ulColon = strAddr.find(':');
    if (strAddr.find("://") != std::string::npos)
        throw UsageError{strArg + " is a URL: give the camera's device address and port (like 192.168.1.64:80)"};
    if (strAddr.find('@') != std::string::npos)
        throw UsageError{strArg + " has an account in it: give the account as CAMUSER CAMPASS"};
    /* ADDR up to its first colon */
    const std::string strColonHidden =
        ulColon == std::string::npos ? strArg : "ADDR \"" + Shown(strAddr.substr(0, ulColon + 1)) + "***\"";
    if (!strAddr.empty() && strAddr[0] == '[')
        throw UsageError{strArg + " names an IPv6 address, which add-onvif does not take: the recorder stores a "
                                  "camera's address as IPv4 (like 192.168.1.64:80)"};
    if (std::count(strAddr.begin(), strAddr.end(), ':') > 1)
        throw UsageError{strColonHidden + " names an IPv6 address (or more than one colon), which add-onvif does "
                                          "not take: the recorder stores a camera's address as IPv4 (like "
                                          "192.168.1.64:80)"};
    uint32_t u32Port = 80;
    if (ulColon != std::string::npos &&
        (!ToU32(strAddr.substr(ulColon + 1), &u32Port) || u32Port == 0 || u32Port > 65535))
        throw UsageError{strColonHidden + " has no port 1 to 65535 after its colon (what follows the colon is not "
                                          "shown)"};
    CheckAccount(vecArgs[2], vecArgs[3], "CAMUSER", "CAMPASS");
    const BP_ADDR_S stHost = CameraHost(strAddr.substr(0, ulColon), strArg, "192.168.1.64:80");
    uint32_t u32Ch = 0;
    const int s32Status =
        AddCamera(stS, stHost, static_cast<uint16_t>(u32Port), 1, vecArgs[2], vecArgs[3], &u32Ch);
    if (s32Status == 50600) {
        char szHost[64] = {};
        (void)BP_inet_ntop(&stHost, szHost, sizeof(szHost));
        TellTaken(stS, "add-onvif", stHost, static_cast<uint16_t>(u32Port),
                  std::string(szHost) + ":" + std::to_string(u32Port), true);
        return 1;
    }
    if (s32Status > 0)
        fprintf(stderr, "nvrcli: add-onvif: %s\n", StatusWords(static_cast<uint32_t>(s32Status)).c_str());
    if (s32Status != 0)
        return 1;
    printf("channel %u\n", u32Ch);
    return 0;
}

int CmdDelete(Session &stS, const std::vector<std::string> &vecArgs)
{
    const Args stArgs(vecArgs);
    stArgs.Count(1, 1);
    const uint32_t u32Ch = stArgs.Channel(1);
    VmpFrame stRsp;
    return stS.Ask(VmpRequest(VMP_MSG_IPC_DEL, stS.Client().NextSeq()).Ie(VMP_IE_RES_CODE, ChannelCode(u32Ch)), &stRsp,
                   "delete")
               ? 0
               : 1;
}

int CountRecordings(Session &stS, uint32_t u32Ch, const VMP_TIME_RANGE_S &stRange);

/* Tells why a backup into DIR was refused (u16Status; 0: no answer, told
 * already) as far as this PC can: the recorder answers 102 alike for a
 * directory that is not there and for a device that is not plugged in,
 * which the recorder's root tells apart when it is known here (--root);
 * and a range without recordings is refused by the store. 1. */
int BackupRefused(Session &stS, const char *pszWhat, uint16_t u16Status, uint32_t u32Ch,
                  const VMP_TIME_RANGE_S &stRange, const std::string &strDir)
{
    if (u16Status == 0 || NoSuchChannel(stS, pszWhat, u32Ch))
        return 1;
    const std::string strDevice = strDir.substr(7, strDir.find('/', 7) - 7);
    std::string strWhy;
    if (u16Status == 102) {
        const std::string &strRoot = stS.Options().strRoot;
        struct stat st = {};
        const bool bDirThere = !strRoot.empty() && lstat((strRoot + strDir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (strRoot.empty())
            strWhy = "there is no directory " + strDir + " on device " + strDevice + ", or " + strDevice +
                     " is not plugged in (--root ROOT tells which)";
        else if (!bDirThere)
            strWhy = "there is no directory " + strDir + " on device " + strDevice + " (" + strRoot + strDir +
                     "; make it first)";
        else
            strWhy = "device " + strDevice + " is not plugged in (nvrmt run alarm board usb " + strDevice +
                     " 1 plugs it)";
    } else if (u16Status == 50402 && CountRecordings(stS, u32Ch, stRange) == 0) {
        strWhy = "channel " + std::to_string(u32Ch) + " has nothing recorded between " +
                 std::to_string(stRange.u32Begin) + " and " + std::to_string(stRange.u32End);
    }
    if (strWhy.empty())
        fprintf(stderr, "nvrcli: %s: %s\n", pszWhat, StatusWords(u16Status).c_str());
    else
        fprintf(stderr, "nvrcli: %s: %s (status %u)\n", pszWhat, strWhy.c_str(), u16Status);
    return 1;
}

/* 215 starts the backup; its end comes as notification 207 to this
 * login (302 done, anything else failed). */
int CmdBackup(Session &stS, const std::vector<std::string> &vecArgs)
{
    const Args stArgs(vecArgs);
    stArgs.Count(4, 4);
    const uint32_t u32Ch = stArgs.Channel(1);
    const VMP_TIME_RANGE_S stRange = stArgs.Range(2);
    (void)stArgs.Dir(4);
    VmpFrame stBind;
    if (!stS.Client().Bind(stS.Login(), &stBind, kWaitMs)) {
        fprintf(stderr, "nvrcli: bind: no answer\n");
        return 1;
    }
    VMP_FILE_PATH_EX_S stPath{};
    snprintf(stPath.szPath, sizeof(stPath.szPath), "%s", vecArgs[4].c_str());
    VMP_U32_S stKind{};
    VmpFrame stRsp;
    uint16_t u16Refused = 0;
    if (!stS.Ask(VmpRequest(215, stS.Client().NextSeq())
                     .Ie(VMP_IE_RES_CODE, ChannelCode(u32Ch))
                     .Ie(4, stRange)
                     .Ie(587, stKind)
                     .Ie(603, stPath),
                 &stRsp, "backup", &u16Refused))
        return BackupRefused(stS, "backup", u16Refused, u32Ch, stRange, vecArgs[4]);
    VMP_U32_S stHandle{};
    (void)stRsp.IeAs(3, &stHandle);
    /* The end is awaited up to an hour, the login kept alive. */
    const auto tpGiveUp = std::chrono::steady_clock::now() + std::chrono::hours(1);
    for (;;) {
        VmpFrame stNote;
        if (!stS.Client().WaitNotify(207, &stNote, 500)) {
            if (std::chrono::steady_clock::now() < tpGiveUp && stS.KeepAlive())
                continue;
            fprintf(stderr, "nvrcli: backup: the recorder went away\n");
            return 1;
        }
        VMP_U32_S stH{};
        VMP_DEV_STATUS_S stCode{};
        if (!stNote.IeAs(3, &stH) || stH.u32Value != stHandle.u32Value || !stNote.IeAs(505, &stCode))
            continue;
        if (stCode.u32Status == 302) {
            printf("channel %u backed up (%u to %u) into %s\n", u32Ch, stRange.u32Begin, stRange.u32End,
                   vecArgs[4].c_str());
            return 0;
        }
        fprintf(stderr, "nvrcli: backup of channel %u failed (%u)\n", u32Ch, stCode.u32Status);
        return 1;
    }
}

/* CH FROM TO: a channel and a time range (FROM before TO), then
 * ulMore arguments. */
void ChannelRange(const std::vector<std::string> &vecArgs, size_t ulMore, uint32_t *pu32Ch,
                  VMP_TIME_RANGE_S *pstRange)
{
    const Args stArgs(vecArgs);
    stArgs.Count(3 + ulMore, 3 + ulMore);
    *pu32Ch = stArgs.Channel(1);
    *pstRange = stArgs.Range(2);
}

std::string TimeText(uint32_t u32Time)
{
    const time_t t = u32Time;
    tm stTm{};
    char sz[32] = {};
    if (gmtime_r(&t, &stTm) != nullptr)
        (void)strftime(sz, sizeof(sz), "%Y-%m-%dT%H:%M:%SZ", &stTm);
    return sz;
}

volatile sig_atomic_t g_bStop = 0;
void OnStop(int) { g_bStop = 1; }

/* 100 sends the stream as RTP to a UDP port of ours; the depacketiser of
 * the board makes access units of it, written from the first key unit on
 * (a reader needs the parameter sets that come with it). */
int CmdLive(Session &stS, const std::vector<std::string> &vecArgs)
{
    const Args stArgs(vecArgs);
    stArgs.Count(2, 3);
    const uint32_t u32Ch = stArgs.Channel(1);
    const uint32_t u32Sec = vecArgs.size() == 4 ? stArgs.Number(3, "SECONDS", 0, UINT32_MAX, "a count of seconds") : 10;
    const int s32Sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in stIn{};
    stIn.sin_family = AF_INET;
    stIn.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t ulLen = sizeof(stIn);
    const int s32Buf = 4 << 20;
    (void)setsockopt(s32Sock, SOL_SOCKET, SO_RCVBUF, &s32Buf, sizeof(s32Buf));
    if (s32Sock < 0 || bind(s32Sock, reinterpret_cast<sockaddr *>(&stIn), sizeof(stIn)) != 0 ||
        getsockname(s32Sock, reinterpret_cast<sockaddr *>(&stIn), &ulLen) != 0) {
        fprintf(stderr, "nvrcli: live: no UDP port\n");
        return 1;
    }
    /* The stream goes to the address the recorder sees us at. */
    sockaddr_in stLocal{};
    ulLen = sizeof(stLocal);
    char szLocal[INET_ADDRSTRLEN] = "127.0.0.1";
    if (getsockname(stS.Client().Fd(), reinterpret_cast<sockaddr *>(&stLocal), &ulLen) == 0)
        (void)inet_ntop(AF_INET, &stLocal.sin_addr, szLocal, sizeof(szLocal));
    VMP_MEDIA_ADDR_S stTo{};
    stTo.u8Kind = 1;
    stTo.u16Port = ntohs(stIn.sin_port);
    (void)BP_inet_pton(BP_ADDR_FAMILY_IPV4, szLocal, &stTo.stAddr);
    /* The channel list says whether the camera is online; only then is
     * the stream asked for. A camera channel that is not online is
     * refused by the recorder (50301, or 102 from the bandwidth admission
     * when the recorder never learnt the camera's streams), each refusal
     * with error lines in its log, and the same refusal comes for a camera
     * that is offline and for one still coming online: the list is asked
     * instead, once a second, for one camera poll (the recorder tries an
     * offline camera every 5 s, a camera just added at once). An online
     * channel whose stream is not in yet (50301) is asked again. */
    VmpFrame stRsp;
    const auto tpGiveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLiveWaitMs);
    bool bToldWait = false;
    for (;;) {
        const int s32State = ChannelState(stS, u32Ch);
        if (s32State == -2)
            return 1;
        if (s32State == -1) {
            fprintf(stderr, "nvrcli: live: no channel %u on the recorder (nvrcli list shows them)\n", u32Ch);
            return 1;
        }
        uint16_t u16Status = 0;
        if (s32State == 1) {
            if (!stS.Client().Call(VmpRequest(VMP_MSG_MEDIA_START_LIVE, stS.Client().NextSeq())
                                       .UserLog(stS.Login())
                                       .Ie(VMP_IE_RES_CODE, ChannelCode(u32Ch))
                                       .Ie(VMP_IE_MEDIA_ADDR, stTo)
                                       .Ie(502, VMP_U32_S{0})
                                       .Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{1}),
                                   &stRsp, kWaitMs)) {
                fprintf(stderr, "nvrcli: live: no answer\n");
                return 1;
            }
            u16Status = stRsp.stHead.u16Status;
            if (u16Status == 0)
                break;
            /* A refusal other than "not ready" is not waited out, unless
             * the camera went offline meanwhile. */
            if (u16Status != 50301 && ChannelState(stS, u32Ch) == 1) {
                fprintf(stderr, "nvrcli: live: %s\n", StatusWords(u16Status).c_str());
                return 1;
            }
        }
        if (std::chrono::steady_clock::now() >= tpGiveUp) {
            if (s32State == 1)
                fprintf(stderr, "nvrcli: live: channel %u is online, but its stream did not come in %u s (%s)\n",
                        u32Ch, kLiveWaitMs / 1000, StatusWords(u16Status).c_str());
            else
                fprintf(stderr,
                        "nvrcli: live: channel %u is offline (its camera did not come online within %u s; nvrcli "
                        "list shows when it is)\n",
                        u32Ch, kLiveWaitMs / 1000);
            return 1;
        }
        if (!bToldWait) {
            fprintf(stderr, "nvrcli: live: channel %u is %s; waiting up to %u s\n", u32Ch,
                    s32State == 1 ? "online, its stream not in yet" : "not online (offline, or coming online)",
                    kLiveWaitMs / 1000);
            bToldWait = true;
        }
        (void)poll(nullptr, 0, 1000);
    }
    VMP_U32_S stHandle{};
    (void)stRsp.IeAs(VMP_IE_HANDLE, &stHandle);
    DrvRtpDepack stDepack;
    uint8_t au8Track[4] = {};
    if (stRsp.IeAs(626, &au8Track) && au8Track[0] == 2 && au8Track[1] == 0)
        stDepack.s32Codec = DRV_CODEC_H264;
    FILE *pOut = vecArgs[2] == "-" ? stdout : fopen(vecArgs[2].c_str(), "wb");
    if (pOut == nullptr) {
        fprintf(stderr, "nvrcli: live: cannot write %s: %s\n", Shown(vecArgs[2]).c_str(), strerror(errno));
        return 1;
    }
    signal(SIGINT, OnStop);
    signal(SIGTERM, OnStop);
    signal(SIGPIPE, SIG_IGN);
    bool bKeySeen = false, bOk = true;
    int s32WriteErr = 0;
    size_t ulBytes = 0;
    const auto tpStart = std::chrono::steady_clock::now();
    const auto tpEnd = tpStart + std::chrono::seconds(u32Sec);
    /* The recorder says nothing when a live stream stops: a second without
     * a packet asks the channel list (once a second) whether the channel
     * is still online, and a stream silent for kLiveStallMs on an online
     * channel is taken as ended too. Either ends the recording early. */
    auto tpLast = tpStart, tpAsked = tpStart;
    std::string strEnded;
    std::vector<uint8_t> vecPkt(65536);
    while (g_bStop == 0 && bOk && strEnded.empty() && (u32Sec == 0 || std::chrono::steady_clock::now() < tpEnd)) {
        pollfd stPfd{s32Sock, POLLIN, 0};
        if (poll(&stPfd, 1, 200) != 1) {
            const auto tpNow = std::chrono::steady_clock::now();
            if (tpNow - tpLast < std::chrono::seconds(1) || tpNow - tpAsked < std::chrono::seconds(1))
                continue;
            tpAsked = tpNow;
            const int s32State = ChannelState(stS, u32Ch);
            if (s32State == 0)
                strEnded = "channel " + std::to_string(u32Ch) + " went offline";
            else if (s32State == -1)
                strEnded = "channel " + std::to_string(u32Ch) + " was deleted";
            else if (s32State == -2)
                strEnded = "the recorder did not answer";
            else if (tpNow - tpLast >= std::chrono::milliseconds(kLiveStallMs))
                strEnded = "nothing came for " + std::to_string(kLiveStallMs / 1000) + " s, though channel " +
                           std::to_string(u32Ch) + " is online";
            continue;
        }
        const ssize_t slGot = recv(s32Sock, vecPkt.data(), vecPkt.size(), 0);
        if (slGot <= 0)
            continue;
        tpLast = std::chrono::steady_clock::now();
        stDepack.Take(std::vector<uint8_t>(vecPkt.begin(), vecPkt.begin() + slGot), [&](DRV_RTP_AU_S &&stAu) {
            bKeySeen = bKeySeen || stAu.bKey;
            if (!bKeySeen || !bOk)
                return;
            bOk = fwrite(stAu.vecData.data(), 1, stAu.vecData.size(), pOut) == stAu.vecData.size() &&
                  fflush(pOut) == 0;
            if (!bOk)
                s32WriteErr = errno;
            ulBytes += stAu.vecData.size();
        });
    }
    close(s32Sock);
    if (pOut != stdout && fclose(pOut) != 0 && bOk) {
        bOk = false;
        s32WriteErr = errno;
    }
    VmpFrame stStop;
    (void)stS.Ask(VmpRequest(VMP_MSG_MEDIA_STOP_LIVE, stS.Client().NextSeq()).Ie(VMP_IE_HANDLE, stHandle), &stStop,
                  "live stop");
    if (!bOk) {
        fprintf(stderr, "nvrcli: live: writing %s failed: %s (%zu bytes written)\n",
                vecArgs[2] == "-" ? "standard output" : Shown(vecArgs[2]).c_str(), strerror(s32WriteErr), ulBytes);
        return 1;
    }
    if (ulBytes == 0) {
        /* Most often the camera is gone: say so rather than what it did
         * not send. */
        if (ChannelState(stS, u32Ch) == 0)
            fprintf(stderr, "nvrcli: live: channel %u is offline\n", u32Ch);
        else
            fprintf(stderr, "nvrcli: live: no key frame came\n");
        return 1;
    }
    if (!strEnded.empty()) {
        const double dSec = std::chrono::duration<double>(tpLast - tpStart).count();
        char szAsked[48] = {};
        if (u32Sec != 0)
            snprintf(szAsked, sizeof(szAsked), " of the %u s asked", u32Sec);
        fprintf(stderr, "nvrcli: live: the stream ended after %.1f s%s: %s (%zu bytes written)\n", dSec, szAsked,
                strEnded.c_str(), ulBytes);
        return 1;
    }
    fprintf(stderr, "nvrcli: live: %zu bytes\n", ulBytes);
    return 0;
}

/* 201 over every record type ("or"): the recordings of a channel in a
 * range; false when the search failed (told, or with pu16Refused its
 * status left to the caller as Session::Ask does). */
bool SearchRecordings(Session &stS, uint32_t u32Ch, const VMP_TIME_RANGE_S &stRange,
                      std::vector<VMP_RECORD_FILE_S> *pvecOut, uint16_t *pu16Refused = nullptr)
{
    VmpFrame stRsp;
    if (!stS.Ask(VmpRequest(201, stS.Client().NextSeq())
                     .Ie(VMP_IE_RES_CODE, ChannelCode(u32Ch))
                     .Ie(507, VMP_U32_S{0})
                     .Ie(507, VMP_U32_S{5})
                     .Ie(507, VMP_U32_S{10})
                     .Ie(4, stRange),
                 &stRsp, "search", pu16Refused))
        return false;
    for (const VmpIe &stIe : stRsp.vecIes) {
        if (stIe.u16Type != 510 || stIe.vecBody.size() < sizeof(VMP_RECORD_FILE_S))
            continue;
        VMP_RECORD_FILE_S st{};
        memcpy(&st, stIe.vecBody.data(), sizeof(st));
        pvecOut->push_back(st);
    }
    return true;
}

/* Recordings of the channel in the range; -1 when the search failed. */
int CountRecordings(Session &stS, uint32_t u32Ch, const VMP_TIME_RANGE_S &stRange)
{
    std::vector<VMP_RECORD_FILE_S> vec;
    return SearchRecordings(stS, u32Ch, stRange, &vec) ? static_cast<int>(vec.size()) : -1;
}

int CmdSearch(Session &stS, const std::vector<std::string> &vecArgs)
{
    uint32_t u32Ch = 0;
    VMP_TIME_RANGE_S stRange{};
    ChannelRange(vecArgs, 0, &u32Ch, &stRange);
    std::vector<VMP_RECORD_FILE_S> vecFound;
    uint16_t u16Refused = 0;
    if (!SearchRecordings(stS, u32Ch, stRange, &vecFound, &u16Refused)) {
        if (u16Refused != 0 && !NoSuchChannel(stS, "search", u32Ch))
            fprintf(stderr, "nvrcli: search: %s\n", StatusWords(u16Refused).c_str());
        return 1;
    }
    /* A removed channel's recordings stay searchable: only an empty answer
     * asks whether the channel is there. */
    if (vecFound.empty() && NoSuchChannel(stS, "search", u32Ch))
        return 1;
    printf("%-11s %-11s %-5s %s\n", "BEGIN", "END", "TYPE", "FROM (UTC)");
    for (const VMP_RECORD_FILE_S &st : vecFound) {
        printf("%-11u %-11u %-5u %s\n", st.u32BeginTime, st.u32EndTime, st.u32RecordType,
               TimeText(st.u32BeginTime).c_str());
    }
    return 0;
}

/* 735: the channel's picture schedule, one timed section a day. */
int CmdSnapSchedule(Session &stS, const std::vector<std::string> &vecArgs)
{
    const Args stArgs(vecArgs);
    stArgs.Count(2, 2);
    const uint32_t u32Ch = stArgs.Channel(1);
    const bool bOn = stArgs.OnOff(2, "on|off");
    VMP_PLAN_S stPlan{};
    for (size_t ulDay = 0; ulDay < 8; ulDay++)
        stPlan.au32Section[ulDay][0] = PLAN_Section(0, 1440, 0);
    VmpFrame stRsp;
    uint16_t u16Refused = 0;
    if (stS.Ask(VmpRequest(VMP_MSG_PIC_GRAB_PLAN_CFG, stS.Client().NextSeq())
                    .Ie(VMP_IE_RES_CODE, ChannelCode(u32Ch))
                    .Ie(VMP_IE_ENABLED, VMP_U32_S{bOn ? 1u : 0u})
                    .Ie(VMP_IE_PLAN, stPlan),
                &stRsp, "snap schedule", &u16Refused))
        return 0;
    if (u16Refused != 0 && !NoSuchChannel(stS, "snap-schedule", u32Ch))
        fprintf(stderr, "nvrcli: snap-schedule: %s\n", StatusWords(u16Refused).c_str());
    return 1;
}

/* 1001: the board's alarm input N switched on and armed all day, or off.
 * A new root's inputs are off and unarmed: the alarm gate drops what they
 * raise. */
int CmdAlarmIn(Session &stS, const std::vector<std::string> &vecArgs)
{
    const Args stArgs(vecArgs);
    stArgs.Count(2, 2);
    const uint32_t u32In = stArgs.Number(1, "N", 1, 255, "an alarm input number (1 to 255)");
    const bool bOn = stArgs.OnOff(2, "on|off");
    VMP_ALARM_IN_INFO_S stInfo{};
    snprintf(stInfo.szName, sizeof(stInfo.szName), "input %u", u32In);
    stInfo.u8AlarmType = 1; /* normally open */
    VMP_PLAN_S stPlan{};
    for (size_t ulDay = 0; bOn && ulDay < 8; ulDay++)
        stPlan.au32Section[ulDay][0] = PLAN_Section(0, 1440, 0);
    VmpFrame stRsp;
    return stS.Ask(VmpRequest(VMP_MSG_SET_ALARM_INPUT, stS.Client().NextSeq())
                       .Ie(VMP_IE_RES_CODE, VMP_RES_CODE_S{16, 0, 0, 0, 7, 0, 0, static_cast<uint8_t>(u32In)})
                       .Ie(VMP_IE_ALARM_IN_INFO, stInfo)
                       .Ie(VMP_IE_ENABLED, VMP_U32_S{bOn ? 1u : 0u})
                       .Ie(VMP_IE_PLAN, stPlan),
                   &stRsp, "alarm input")
               ? 0
               : 1;
}

/* 1805, page by page (type 0: every picture). */
int CmdPictures(Session &stS, const std::vector<std::string> &vecArgs)
{
    uint32_t u32Ch = 0;
    VMP_TIME_RANGE_S stRange{};
    ChannelRange(vecArgs, 0, &u32Ch, &stRange);
    for (uint32_t u32First = 0;;) {
        VmpFrame stRsp;
        uint16_t u16Refused = 0;
        if (!stS.Ask(VmpRequest(1805, stS.Client().NextSeq())
                         .Ie(VMP_IE_RES_CODE, ChannelCode(u32Ch))
                         .Ie(4, stRange)
                         .Ie(651, VMP_U32_S{0})
                         .Ie(652, VMP_PIC_PAGE_S{u32First, 100}),
                     &stRsp, "pictures", &u16Refused)) {
            if (u16Refused != 0 && (u32First != 0 || !NoSuchChannel(stS, "pictures", u32Ch)))
                fprintf(stderr, "nvrcli: pictures: %s\n", StatusWords(u16Refused).c_str());
            return 1;
        }
        /* A removed channel's pictures stay listed: only an empty first
         * page asks whether the channel is there. */
        const bool bAny = std::any_of(stRsp.vecIes.begin(), stRsp.vecIes.end(),
                                      [](const VmpIe &stIe) { return stIe.u16Type == 649; });
        if (u32First == 0 && !bAny && NoSuchChannel(stS, "pictures", u32Ch))
            return 1;
        if (u32First == 0)
            printf("%-64s %s\n", "NAME", "TYPE");
        VMP_PIC_QUERY_RESULT_S stRes{};
        (void)stRsp.IeAs(648, &stRes);
        uint32_t u32Got = 0;
        for (const VmpIe &stIe : stRsp.vecIes) {
            if (stIe.u16Type != 649 || stIe.vecBody.size() < sizeof(VMP_PIC_INFO_S))
                continue;
            VMP_PIC_INFO_S st{};
            memcpy(&st, stIe.vecBody.data(), sizeof(st));
            st.szPicName[sizeof(st.szPicName) - 1] = '\0';
            printf("%-64s 0x%x\n", st.szPicName, st.u32Value4);
            u32Got++;
        }
        u32First += u32Got;
        if (u32Got == 0 || u32First >= stRes.u32Total)
            return 0;
    }
}

/* 1810 starts it; 1807 is asked until every picture is copied. A picture
 * backup has no end notice: one whose count stops short (its device was
 * unplugged) is given up after a minute without progress. */
int CmdPictureBackup(Session &stS, const std::vector<std::string> &vecArgs)
{
    uint32_t u32Ch = 0;
    VMP_TIME_RANGE_S stRange{};
    ChannelRange(vecArgs, 1, &u32Ch, &stRange);
    (void)Args(vecArgs).Dir(4);
    VMP_FILE_PATH_EX_S stPath{};
    snprintf(stPath.szPath, sizeof(stPath.szPath), "%s", vecArgs[4].c_str());
    VmpFrame stRsp;
    uint16_t u16Refused = 0;
    if (!stS.Ask(VmpRequest(1810, stS.Client().NextSeq())
                     .Ie(VMP_IE_RES_CODE, ChannelCode(u32Ch))
                     .Ie(4, stRange)
                     .Ie(651, VMP_U32_S{0})
                     .Ie(603, stPath),
                 &stRsp, "picture backup", &u16Refused))
        return BackupRefused(stS, "picture backup", u16Refused, u32Ch, stRange, vecArgs[4]);
    VMP_U32_S stHandle{};
    (void)stRsp.IeAs(VMP_IE_HANDLE, &stHandle);
    VMP_BACKUP_PROGRESS_S stLast{};
    auto tpMoved = std::chrono::steady_clock::now();
    uint32_t u32Polls = 0;
    for (;;) {
        VmpFrame stP;
        if (!stS.Ask(VmpRequest(1807, stS.Client().NextSeq()).Ie(VMP_IE_HANDLE, stHandle), &stP, "progress"))
            return 1;
        VMP_BACKUP_PROGRESS_S st{};
        (void)stP.IeAs(602, &st);
        if (st.u32Total != 0 && st.u32Done == st.u32Total) {
            printf("channel %u: %u pictures backed up (%u to %u) into %s\n", u32Ch, st.u32Total, stRange.u32Begin,
                   stRange.u32End, vecArgs[4].c_str());
            return 0;
        }
        if (st.u32Done != stLast.u32Done || st.u32Total != stLast.u32Total)
            tpMoved = std::chrono::steady_clock::now();
        stLast = st;
        if (std::chrono::steady_clock::now() - tpMoved > std::chrono::seconds(60)) {
            VmpFrame stCancel;
            (void)stS.Ask(VmpRequest(1808, stS.Client().NextSeq()).Ie(VMP_IE_HANDLE, stHandle), &stCancel, "cancel");
            fprintf(stderr, "nvrcli: picture backup of channel %u failed at %u of %u\n", u32Ch, st.u32Done,
                    st.u32Total);
            return 1;
        }
        (void)poll(nullptr, 0, 250);
        if (++u32Polls % 2 == 0 && !stS.KeepAlive()) {
            fprintf(stderr, "nvrcli: picture backup: the recorder went away\n");
            return 1;
        }
    }
}

/* One command; a usage error or a missing recorder is thrown. */
int Run(Session &stS, const std::string &strCmd, const std::vector<std::string> &vecArgs)
{
    if (strCmd == "list") {
        Args(vecArgs).Count(0, 0);
        return CmdList(stS);
    }
    if (strCmd == "add-rtsp")
        return CmdAddRtsp(stS, vecArgs);
    if (strCmd == "add-onvif")
        return CmdAddOnvif(stS, vecArgs);
    if (strCmd == "delete")
        return CmdDelete(stS, vecArgs);
    if (strCmd == "live")
        return CmdLive(stS, vecArgs);
    if (strCmd == "search")
        return CmdSearch(stS, vecArgs);
    if (strCmd == "snap-schedule")
        return CmdSnapSchedule(stS, vecArgs);
    if (strCmd == "pictures")
        return CmdPictures(stS, vecArgs);
    if (strCmd == "picture-backup")
        return CmdPictureBackup(stS, vecArgs);
    if (strCmd == "alarm-in")
        return CmdAlarmIn(stS, vecArgs);
    return CmdBackup(stS, vecArgs);
}

} // namespace

int main(int argc, char **argv)
{
    Opts stOpts;
    for (int i = 1; i < argc; i++) {
        const std::string strArg = argv[i];
        uint32_t u32 = 0;
        if (strArg == "--host" && i + 1 < argc) {
            stOpts.strHost = argv[++i];
        } else if (strArg == "--port" && i + 1 < argc) {
            if (!ToU32(argv[++i], &u32) || u32 == 0 || u32 > 65535)
                return Usage();
            stOpts.u16Port = static_cast<uint16_t>(u32);
        } else if (strArg == "--user" && i + 1 < argc) {
            stOpts.strUser = argv[++i];
        } else if (strArg == "--password" && i + 1 < argc) {
            stOpts.strPassword = argv[++i];
        } else if (strArg == "--root" && i + 1 < argc) {
            stOpts.strRoot = argv[++i];
        } else {
            stOpts.vecArgs.assign(argv + i, argv + argc);
            break;
        }
    }
    if (stOpts.strRoot.empty() && getenv("NVR_ROOT") != nullptr)
        stOpts.strRoot = getenv("NVR_ROOT");
    while (stOpts.strRoot.size() > 1 && stOpts.strRoot.back() == '/')
        stOpts.strRoot.pop_back();
    if (!stOpts.vecArgs.empty() &&
        (stOpts.vecArgs[0] == "--help" || stOpts.vecArgs[0] == "-h" || stOpts.vecArgs[0] == "help")) {
        Help();
        return 0;
    }
    if (stOpts.vecArgs.empty())
        return Usage();
    const std::string &strCmd = stOpts.vecArgs[0];
    Session stS(stOpts);
    static const char *const s_apszCmds[] = {"list",   "add-rtsp", "add-onvif", "delete",        "live",
                                             "search", "backup",   "pictures",  "picture-backup", "snap-schedule",
                                             "alarm-in"};
    bool bKnown = false;
    for (const char *psz : s_apszCmds)
        bKnown = bKnown || strCmd == psz;
    if (!bKnown) {
        fprintf(stderr, "nvrcli: no command \"%s\"\n", Shown(strCmd).c_str());
        return Usage();
    }
    try {
        return Run(stS, strCmd, stOpts.vecArgs);
    } catch (const UsageError &stErr) {
        fprintf(stderr, "nvrcli: %s: %s\nusage: %s\n", strCmd.c_str(), stErr.strWhy.c_str(),
                UsageLine(strCmd).c_str());
        return 2;
    } catch (const NoSession &) {
        return 1;
    }
}

