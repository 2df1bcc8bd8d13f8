/*
 * nvrcli: a development client of a running nvrcore over its client
 * message protocol, built on the test suite's client (tests/support). Like
 * nvrmt it is a tool for trying the recorder, not a feature of it.
 *
 *   nvrcli [--host H] [--port P] [--user U] [--password W] COMMAND ...
 *     list                          channels: number, address, protocol, state
 *     add-rtsp URL [CAMUSER CAMPASS] [--protocol N]
 *                                   an RTSP camera (rtsp://host[:port]/path);
 *                                   its access is stored as custom protocol
 *                                   N (100 to 131, default 100)
 *     add-onvif ADDR[:PORT] CAMUSER CAMPASS
 *                                   an ONVIF camera at its device address
 *     delete CH                     the camera on channel CH
 *     live CH OUT [SECONDS]         channel CH's main stream as an H.264
 *                                   or H.265 elementary stream into the file
 *                                   OUT, or to standard output for "-"
 *                                   ("nvrcli live 1 - | ffplay -"); from the
 *                                   first key frame, for SECONDS (default
 *                                   10, 0 until interrupted)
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
 * Defaults: 127.0.0.1:6060, admin / 123456 (the factory account). Exit
 * code 0; 1 with the recorder's status and its meaning on stderr; 2 usage.
 * --help lists the commands.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "platform/drv/drv_rtp_depack.h"
#include "src/conf/conf_custom_protocol.h"
#include "src/plan/plan.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kWaitMs = 30000;

struct Opts {
    std::string strHost = "127.0.0.1";
    uint16_t u16Port = 6060;
    std::string strUser = "admin";
    std::string strPassword = "123456";
    std::vector<std::string> vecArgs;
};

/* The commands, one line each (--help). */
const char *const g_apszHelp[][2] = {
    {"list", "channels: number, address, protocol, online or offline"},
    {"add-rtsp URL [CAMUSER CAMPASS] [--protocol N]", "add an RTSP camera (rtsp://host[:port]/path; protocol 100-131)"},
    {"add-onvif ADDR[:PORT] CAMUSER CAMPASS", "add an ONVIF camera at its device address (port 80 if none)"},
    {"delete CH", "delete the camera of channel CH"},
    {"live CH OUT [SECONDS]", "channel CH's main stream into file OUT (\"-\": stdout), SECONDS (10; 0 until Ctrl-C)"},
    {"search CH FROM TO", "channel CH's recordings between two times (seconds since 1970)"},
    {"backup CH FROM TO DIR", "copy those recordings into DIR on a plugged device (/media/usb0); waits for the end"},
    {"snap-schedule CH on|off", "timed pictures of channel CH all day, every day, or none"},
    {"pictures CH FROM TO", "channel CH's stored pictures between two times: name and type"},
    {"picture-backup CH FROM TO DIR", "copy those pictures into DIR; waits for the end"},
    {"alarm-in N on|off", "switch the board's alarm input N on and arm it all day, or off"},
};

void Help()
{
    printf("usage: nvrcli [--host H] [--port P] [--user U] [--password W] COMMAND ...\n"
           "A client of a running nvrcore (defaults 127.0.0.1:6060, admin / 123456). Commands:\n");
    for (const auto &apsz : g_apszHelp)
        printf("  %-46s %s\n", apsz[0], apsz[1]);
    printf("Exit status 0; 1 when the recorder refused (its status and what it means on stderr) or did not "
           "answer; 2 usage.\n");
}

int Usage()
{
    fprintf(stderr, "usage: nvrcli [--host H] [--port P] [--user U] [--password W] COMMAND ...; "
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
        {50600, "that channel number, or that camera address, port and channel, is taken"},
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

class Session {
public:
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
    /* The answer of one request; false (told) when none came or it failed. */
    bool Ask(VmpRequest stReq, VmpFrame *pstRsp, const char *pszWhat)
    {
        if (!m_stClient.Call(stReq.UserLog(m_u32Login), pstRsp, kWaitMs)) {
            fprintf(stderr, "nvrcli: %s: no answer\n", pszWhat);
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
        return m_stClient.Call(VmpRequest(VMP_MSG_USER_KEEP_ALIVE, m_stClient.NextSeq()).UserLog(m_u32Login), &stRsp,
                               kWaitMs) &&
               stRsp.stHead.u16Status == 0;
    }
    VmpClient &Client() { return m_stClient; }
    uint32_t Login() const { return m_u32Login; }

private:
    VmpClient m_stClient;
    uint32_t m_u32Login = 0;
};

/* Channel CH's row of the channel list: 1 online, 0 offline, -1 no such
 * channel, -2 the list was not answered (told). */
int ChannelState(Session &stS, uint32_t u32Ch)
{
    VmpFrame stRsp;
    if (!stS.Ask(VmpRequest(VMP_MSG_IPC_QRY_LIST, stS.Client().NextSeq()), &stRsp, "list"))
        return -2;
    for (const VmpIe &stIe : stRsp.vecIes) {
        if (stIe.u16Type != VMP_IE_IPC_CHL_INFO || stIe.vecBody.size() < sizeof(VMP_IPC_CHL_INFO_S))
            continue;
        VMP_IPC_CHL_INFO_S st{};
        memcpy(&st, stIe.vecBody.data(), sizeof(st));
        if (st.stResCode.u8ChlID == u32Ch)
            return st.u8Online == 1 ? 1 : 0;
    }
    return -1;
}

int CmdList(Session &stS)
{
    VmpFrame stRsp;
    if (!stS.Ask(VmpRequest(VMP_MSG_IPC_QRY_LIST, stS.Client().NextSeq()), &stRsp, "list"))
        return 1;
    printf("%-4s %-22s %-9s %s\n", "CH", "ADDRESS", "PROTOCOL", "STATE");
    for (const VmpIe &stIe : stRsp.vecIes) {
        if (stIe.u16Type != VMP_IE_IPC_CHL_INFO || stIe.vecBody.size() < sizeof(VMP_IPC_CHL_INFO_S))
            continue;
        VMP_IPC_CHL_INFO_S st{};
        memcpy(&st, stIe.vecBody.data(), sizeof(st));
        char szAddr[64] = {};
        (void)BP_inet_ntop(&st.stAddr, szAddr, sizeof(szAddr));
        printf("%-4u %-22s %-9u %s\n", st.stResCode.u8ChlID, (std::string(szAddr) + ":" + std::to_string(st.u16Port)).c_str(),
               st.u8Protocl, st.u8Online == 1 ? "online" : "offline");
    }
    return 0;
}

int AddCamera(Session &stS, const std::string &strAddr, uint16_t u16Port, uint8_t u8Protocol, const std::string &strUser,
              const std::string &strPass)
{
    VMP_SERVER_ADDR_S stAddr{};
    if (BP_inet_pton(BP_ADDR_FAMILY_IPV4, strAddr.c_str(), &stAddr.stAddr) != 0) {
        fprintf(stderr, "nvrcli: %s is no IPv4 address\n", strAddr.c_str());
        return 1;
    }
    stAddr.u16Port = u16Port;
    VMP_LOGIN_ACCOUNT_S stAcc{};
    snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", strUser.c_str());
    snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", strPass.c_str());
    VmpFrame stRsp;
    if (!stS.Ask(VmpRequest(VMP_MSG_IPC_ADD, stS.Client().NextSeq())
                     .Ie(VMP_IE_SERVER_ADDR, stAddr)
                     .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                     .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{u8Protocol, 0, 1, 0})
                     .Ie(VMP_IE_IPC_CHL_MAP, VMP_IPC_CHL_MAP_S{1, 0, 0}),
                 &stRsp, "add"))
        return 1;
    VMP_RES_CODE_S stCode{};
    if (stRsp.IeAs(VMP_IE_RES_CODE, &stCode))
        printf("channel %u\n", stCode.u8ChlID);
    return 0;
}

/* rtsp://host[:port]/path: the host as the camera's address, port and
 * path as its custom protocol. */
int CmdAddRtsp(Session &stS, const std::vector<std::string> &vecArgs)
{
    std::vector<std::string> vecPos;
    uint32_t u32Protocol = 100;
    for (size_t i = 1; i < vecArgs.size(); i++) {
        if (vecArgs[i] == "--protocol" && i + 1 < vecArgs.size()) {
            if (!ToU32(vecArgs[++i], &u32Protocol) || u32Protocol < 100 || u32Protocol > 131)
                return Usage();
        } else {
            vecPos.push_back(vecArgs[i]);
        }
    }
    if (vecPos.empty() || vecPos.size() == 2 || vecPos.size() > 3 || vecPos[0].rfind("rtsp://", 0) != 0)
        return Usage();
    const std::string strRest = vecPos[0].substr(7);
    const size_t ulSlash = strRest.find('/');
    const std::string strHostPort = strRest.substr(0, ulSlash);
    const std::string strPath = ulSlash == std::string::npos ? "" : strRest.substr(ulSlash + 1);
    const size_t ulColon = strHostPort.find(':');
    uint32_t u32Port = 554;
    if (ulColon != std::string::npos && (!ToU32(strHostPort.substr(ulColon + 1), &u32Port) || u32Port == 0 ||
                                         u32Port > 65535))
        return Usage();
    if (strPath.size() >= 128)
        return Usage();
    CFG_CUSTOM_PROTOCOL_S stProto{};
    stProto.u32ProtocolNo = u32Protocol;
    stProto.u32MainEnable = 1;
    stProto.u32SubEnable = 1;
    stProto.u32ProtocolType = CONF_CUSTOM_PROTOCOL_TYPE_RTSP;
    stProto.u32Transport = 1; /* interleaved */
    stProto.u16Port = static_cast<uint16_t>(u32Port);
    snprintf(stProto.szMainPath, sizeof(stProto.szMainPath), "%s", strPath.c_str());
    snprintf(stProto.szSubPath, sizeof(stProto.szSubPath), "%s", strPath.c_str());
    VMP_CUSTOM_PROTOCOL_S stIe{};
    memcpy(&stIe, &stProto, sizeof(stIe));
    VmpFrame stRsp;
    if (!stS.Ask(VmpRequest(VMP_MSG_SET_CPROTOCOL, stS.Client().NextSeq()).Ie(VMP_IE_CUSTOM_PROTOCOL, stIe), &stRsp,
                 "custom protocol"))
        return 1;
    /* The registry keeps one channel per address and port: the port of the
     * address is the RTSP port, so two cameras on one host differ. */
    return AddCamera(stS, strHostPort.substr(0, ulColon), static_cast<uint16_t>(u32Port),
                     static_cast<uint8_t>(u32Protocol), vecPos.size() == 3 ? vecPos[1] : "admin",
                     vecPos.size() == 3 ? vecPos[2] : "");
}

int CmdAddOnvif(Session &stS, const std::vector<std::string> &vecArgs)
{
    if (vecArgs.size() != 4)
        return Usage();
    const size_t ulColon = vecArgs[1].find(':');
    uint32_t u32Port = 80;
    if (ulColon != std::string::npos &&
        (!ToU32(vecArgs[1].substr(ulColon + 1), &u32Port) || u32Port == 0 || u32Port > 65535))
        return Usage();
    return AddCamera(stS, vecArgs[1].substr(0, ulColon), static_cast<uint16_t>(u32Port), 1, vecArgs[2], vecArgs[3]);
}

VMP_RES_CODE_S ChannelCode(uint32_t u32Ch)
{
    VMP_RES_CODE_S st{};
    st.u8DevType = 17;
    st.u8MappingChlIndex = static_cast<uint8_t>(u32Ch);
    st.u8ResType = 1;
    st.u8ChlID = static_cast<uint8_t>(u32Ch);
    return st;
}

int CmdDelete(Session &stS, const std::vector<std::string> &vecArgs)
{
    uint32_t u32Ch = 0;
    if (vecArgs.size() != 2 || !ToU32(vecArgs[1], &u32Ch) || u32Ch == 0 || u32Ch > 255)
        return Usage();
    VmpFrame stRsp;
    return stS.Ask(VmpRequest(VMP_MSG_IPC_DEL, stS.Client().NextSeq()).Ie(VMP_IE_RES_CODE, ChannelCode(u32Ch)), &stRsp,
                   "delete")
               ? 0
               : 1;
}

/* 215 starts the backup; its end comes as notification 207 to this
 * login (302 done, anything else failed). */
int CmdBackup(Session &stS, const std::vector<std::string> &vecArgs)
{
    uint32_t u32Ch = 0, u32From = 0, u32To = 0;
    if (vecArgs.size() != 5 || !ToU32(vecArgs[1], &u32Ch) || u32Ch == 0 || u32Ch > 255 ||
        !ToU32(vecArgs[2], &u32From) || !ToU32(vecArgs[3], &u32To) || u32From >= u32To ||
        vecArgs[4].size() >= sizeof(VMP_FILE_PATH_EX_S::szPath))
        return Usage();
    VmpFrame stBind;
    if (!stS.Client().Bind(stS.Login(), &stBind, kWaitMs)) {
        fprintf(stderr, "nvrcli: bind: no answer\n");
        return 1;
    }
    VMP_FILE_PATH_EX_S stPath{};
    snprintf(stPath.szPath, sizeof(stPath.szPath), "%s", vecArgs[4].c_str());
    VMP_U32_S stKind{};
    VmpFrame stRsp;
    if (!stS.Ask(VmpRequest(215, stS.Client().NextSeq())
                     .Ie(VMP_IE_RES_CODE, ChannelCode(u32Ch))
                     .Ie(4, VMP_TIME_RANGE_S{u32From, u32To})
                     .Ie(587, stKind)
                     .Ie(603, stPath),
                 &stRsp, "backup"))
        return 1;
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
            printf("backup %u done in %s\n", stHandle.u32Value, vecArgs[4].c_str());
            return 0;
        }
        fprintf(stderr, "nvrcli: backup %u failed (%u)\n", stHandle.u32Value, stCode.u32Status);
        return 1;
    }
}

/* CH FROM TO: a channel and a time range (FROM before TO). */
bool ChannelRange(const std::vector<std::string> &vecArgs, uint32_t *pu32Ch, VMP_TIME_RANGE_S *pstRange)
{
    uint32_t u32From = 0, u32To = 0;
    if (vecArgs.size() < 4 || !ToU32(vecArgs[1], pu32Ch) || *pu32Ch == 0 || *pu32Ch > 255 ||
        !ToU32(vecArgs[2], &u32From) || !ToU32(vecArgs[3], &u32To) || u32From >= u32To)
        return false;
    *pstRange = VMP_TIME_RANGE_S{u32From, u32To};
    return true;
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
 * (a reader needs the parameter sets that come with it). A camera still
 * coming online is refused for a while (50301, 102): asked again. */
int CmdLive(Session &stS, const std::vector<std::string> &vecArgs)
{
    uint32_t u32Ch = 0, u32Sec = 10;
    if (vecArgs.size() < 3 || vecArgs.size() > 4 || !ToU32(vecArgs[1], &u32Ch) || u32Ch == 0 || u32Ch > 255 ||
        (vecArgs.size() == 4 && !ToU32(vecArgs[3], &u32Sec)))
        return Usage();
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
    VmpFrame stRsp;
    const auto tpGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool bToldWait = false;
    for (;;) {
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
        const uint16_t u16Status = stRsp.stHead.u16Status;
        if (u16Status == 0)
            break;
        /* Only a camera that is there but not streaming yet is worth the
         * wait; a channel nobody added is said at once. */
        const int s32State = (u16Status == 50301 || u16Status == 102) ? ChannelState(stS, u32Ch) : 1;
        if (s32State == -2)
            return 1;
        if (s32State == -1) {
            fprintf(stderr, "nvrcli: live: no channel %u on the recorder (nvrcli list shows them)\n", u32Ch);
            return 1;
        }
        if ((u16Status != 50301 && u16Status != 102) || std::chrono::steady_clock::now() > tpGiveUp) {
            fprintf(stderr, "nvrcli: live: %s\n", StatusWords(u16Status).c_str());
            return 1;
        }
        if (!bToldWait) {
            fprintf(stderr, "nvrcli: live: channel %u is not streaming yet (%s); waiting up to 60 s\n", u32Ch,
                    StatusWords(u16Status).c_str());
            bToldWait = true;
        }
        (void)poll(nullptr, 0, 250);
    }
    VMP_U32_S stHandle{};
    (void)stRsp.IeAs(VMP_IE_HANDLE, &stHandle);
    DrvRtpDepack stDepack;
    uint8_t au8Track[4] = {};
    if (stRsp.IeAs(626, &au8Track) && au8Track[0] == 2 && au8Track[1] == 0)
        stDepack.s32Codec = DRV_CODEC_H264;
    FILE *pOut = vecArgs[2] == "-" ? stdout : fopen(vecArgs[2].c_str(), "wb");
    if (pOut == nullptr) {
        fprintf(stderr, "nvrcli: live: cannot write %s\n", vecArgs[2].c_str());
        return 1;
    }
    signal(SIGINT, OnStop);
    signal(SIGTERM, OnStop);
    signal(SIGPIPE, SIG_IGN);
    bool bKeySeen = false, bOk = true;
    size_t ulBytes = 0;
    const auto tpEnd = std::chrono::steady_clock::now() + std::chrono::seconds(u32Sec);
    std::vector<uint8_t> vecPkt(65536);
    while (g_bStop == 0 && bOk && (u32Sec == 0 || std::chrono::steady_clock::now() < tpEnd)) {
        pollfd stPfd{s32Sock, POLLIN, 0};
        if (poll(&stPfd, 1, 200) != 1)
            continue;
        const ssize_t slGot = recv(s32Sock, vecPkt.data(), vecPkt.size(), 0);
        if (slGot <= 0)
            continue;
        stDepack.Take(std::vector<uint8_t>(vecPkt.begin(), vecPkt.begin() + slGot), [&](DRV_RTP_AU_S &&stAu) {
            bKeySeen = bKeySeen || stAu.bKey;
            if (!bKeySeen || !bOk)
                return;
            bOk = fwrite(stAu.vecData.data(), 1, stAu.vecData.size(), pOut) == stAu.vecData.size() &&
                  fflush(pOut) == 0;
            ulBytes += stAu.vecData.size();
        });
    }
    close(s32Sock);
    const bool bClosed = pOut == stdout || fclose(pOut) == 0;
    VmpFrame stStop;
    (void)stS.Ask(VmpRequest(VMP_MSG_MEDIA_STOP_LIVE, stS.Client().NextSeq()).Ie(VMP_IE_HANDLE, stHandle), &stStop,
                  "live stop");
    if (ulBytes == 0) {
        fprintf(stderr, "nvrcli: live: no key frame came\n");
        return 1;
    }
    fprintf(stderr, "nvrcli: live: %zu bytes\n", ulBytes);
    return bClosed ? 0 : 1;
}

/* 201 over every record type ("or"). */
int CmdSearch(Session &stS, const std::vector<std::string> &vecArgs)
{
    uint32_t u32Ch = 0;
    VMP_TIME_RANGE_S stRange{};
    if (vecArgs.size() != 4 || !ChannelRange(vecArgs, &u32Ch, &stRange))
        return Usage();
    VmpFrame stRsp;
    if (!stS.Ask(VmpRequest(201, stS.Client().NextSeq())
                     .Ie(VMP_IE_RES_CODE, ChannelCode(u32Ch))
                     .Ie(507, VMP_U32_S{0})
                     .Ie(507, VMP_U32_S{5})
                     .Ie(507, VMP_U32_S{10})
                     .Ie(4, stRange),
                 &stRsp, "search"))
        return 1;
    printf("%-11s %-11s %-5s %s\n", "BEGIN", "END", "TYPE", "FROM (UTC)");
    for (const VmpIe &stIe : stRsp.vecIes) {
        if (stIe.u16Type != 510 || stIe.vecBody.size() < sizeof(VMP_RECORD_FILE_S))
            continue;
        VMP_RECORD_FILE_S st{};
        memcpy(&st, stIe.vecBody.data(), sizeof(st));
        printf("%-11u %-11u %-5u %s\n", st.u32BeginTime, st.u32EndTime, st.u32RecordType,
               TimeText(st.u32BeginTime).c_str());
    }
    return 0;
}

/* 735: the channel's picture schedule, one timed section a day. */
int CmdSnapSchedule(Session &stS, const std::vector<std::string> &vecArgs)
{
    uint32_t u32Ch = 0;
    if (vecArgs.size() != 3 || !ToU32(vecArgs[1], &u32Ch) || u32Ch == 0 || u32Ch > 255 ||
        (vecArgs[2] != "on" && vecArgs[2] != "off"))
        return Usage();
    VMP_PLAN_S stPlan{};
    for (size_t ulDay = 0; ulDay < 8; ulDay++)
        stPlan.au32Section[ulDay][0] = PLAN_Section(0, 1440, 0);
    VmpFrame stRsp;
    return stS.Ask(VmpRequest(VMP_MSG_PIC_GRAB_PLAN_CFG, stS.Client().NextSeq())
                       .Ie(VMP_IE_RES_CODE, ChannelCode(u32Ch))
                       .Ie(VMP_IE_ENABLED, VMP_U32_S{vecArgs[2] == "on" ? 1u : 0u})
                       .Ie(VMP_IE_PLAN, stPlan),
                   &stRsp, "snap schedule")
               ? 0
               : 1;
}

/* 1001: the board's alarm input N switched on and armed all day, or off.
 * A new root's inputs are off and unarmed: the alarm gate drops what they
 * raise. */
int CmdAlarmIn(Session &stS, const std::vector<std::string> &vecArgs)
{
    uint32_t u32In = 0;
    if (vecArgs.size() != 3 || !ToU32(vecArgs[1], &u32In) || u32In == 0 || u32In > 255 ||
        (vecArgs[2] != "on" && vecArgs[2] != "off"))
        return Usage();
    const bool bOn = vecArgs[2] == "on";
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
    if (vecArgs.size() != 4 || !ChannelRange(vecArgs, &u32Ch, &stRange))
        return Usage();
    printf("%-64s %s\n", "NAME", "TYPE");
    for (uint32_t u32First = 0;;) {
        VmpFrame stRsp;
        if (!stS.Ask(VmpRequest(1805, stS.Client().NextSeq())
                         .Ie(VMP_IE_RES_CODE, ChannelCode(u32Ch))
                         .Ie(4, stRange)
                         .Ie(651, VMP_U32_S{0})
                         .Ie(652, VMP_PIC_PAGE_S{u32First, 100}),
                     &stRsp, "pictures"))
            return 1;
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
    if (vecArgs.size() != 5 || !ChannelRange(vecArgs, &u32Ch, &stRange) ||
        vecArgs[4].size() >= sizeof(VMP_FILE_PATH_EX_S::szPath))
        return Usage();
    VMP_FILE_PATH_EX_S stPath{};
    snprintf(stPath.szPath, sizeof(stPath.szPath), "%s", vecArgs[4].c_str());
    VmpFrame stRsp;
    if (!stS.Ask(VmpRequest(1810, stS.Client().NextSeq())
                     .Ie(VMP_IE_RES_CODE, ChannelCode(u32Ch))
                     .Ie(4, stRange)
                     .Ie(651, VMP_U32_S{0})
                     .Ie(603, stPath),
                 &stRsp, "picture backup"))
        return 1;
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
            printf("picture backup %u done: %u pictures in %s\n", stHandle.u32Value, st.u32Total, vecArgs[4].c_str());
            return 0;
        }
        if (st.u32Done != stLast.u32Done || st.u32Total != stLast.u32Total)
            tpMoved = std::chrono::steady_clock::now();
        stLast = st;
        if (std::chrono::steady_clock::now() - tpMoved > std::chrono::seconds(60)) {
            VmpFrame stCancel;
            (void)stS.Ask(VmpRequest(1808, stS.Client().NextSeq()).Ie(VMP_IE_HANDLE, stHandle), &stCancel, "cancel");
            fprintf(stderr, "nvrcli: picture backup %u failed at %u of %u\n", stHandle.u32Value, st.u32Done,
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
        } else {
            stOpts.vecArgs.assign(argv + i, argv + argc);
            break;
        }
    }
    if (!stOpts.vecArgs.empty() &&
        (stOpts.vecArgs[0] == "--help" || stOpts.vecArgs[0] == "-h" || stOpts.vecArgs[0] == "help")) {
        Help();
        return 0;
    }
    if (stOpts.vecArgs.empty())
        return Usage();
    const std::string &strCmd = stOpts.vecArgs[0];
    Session stS;
    static const char *const s_apszCmds[] = {"list",   "add-rtsp", "add-onvif", "delete",        "live",
                                             "search", "backup",   "pictures",  "picture-backup", "snap-schedule",
                                             "alarm-in"};
    bool bKnown = false;
    for (const char *psz : s_apszCmds)
        bKnown = bKnown || strCmd == psz;
    if (!bKnown) {
        fprintf(stderr, "nvrcli: no command \"%s\"\n", strCmd.c_str());
        return Usage();
    }
    if (!stS.Open(stOpts))
        return 1;
    if (strCmd == "list")
        return CmdList(stS);
    if (strCmd == "add-rtsp")
        return CmdAddRtsp(stS, stOpts.vecArgs);
    if (strCmd == "add-onvif")
        return CmdAddOnvif(stS, stOpts.vecArgs);
    if (strCmd == "delete")
        return CmdDelete(stS, stOpts.vecArgs);
    if (strCmd == "live")
        return CmdLive(stS, stOpts.vecArgs);
    if (strCmd == "search")
        return CmdSearch(stS, stOpts.vecArgs);
    if (strCmd == "snap-schedule")
        return CmdSnapSchedule(stS, stOpts.vecArgs);
    if (strCmd == "pictures")
        return CmdPictures(stS, stOpts.vecArgs);
    if (strCmd == "picture-backup")
        return CmdPictureBackup(stS, stOpts.vecArgs);
    if (strCmd == "alarm-in")
        return CmdAlarmIn(stS, stOpts.vecArgs);
    return CmdBackup(stS, stOpts.vecArgs);
}
