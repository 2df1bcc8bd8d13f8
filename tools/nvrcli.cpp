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
 *     backup CH FROM TO DIR         channel CH's recordings between the
 *                                   two times (seconds since 1970) into DIR,
 *                                   a directory on a plugged device
 *                                   ("/media/usb0"); waits for the end
 *
 * Defaults: 127.0.0.1:6060, admin / 123456 (the factory account). Exit
 * code 0, or 1 with the recorder's status on stderr.
 */
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/conf/conf_custom_protocol.h"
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

int Usage()
{
    fprintf(stderr, "usage: nvrcli [--host H] [--port P] [--user U] [--password W] "
                    "list | add-rtsp URL [CAMUSER CAMPASS] [--protocol N] | add-onvif ADDR[:PORT] CAMUSER CAMPASS | "
                    "delete CH | backup CH FROM TO DIR\n");
    return 2;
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
                             &stRsp, kWaitMs) ||
            stRsp.stHead.u16Status != 0) {
            fprintf(stderr, "nvrcli: login refused (status %u)\n", stRsp.stHead.u16Status);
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
            fprintf(stderr, "nvrcli: %s: status %u\n", pszWhat, pstRsp->stHead.u16Status);
            return false;
        }
        return true;
    }
    VmpClient &Client() { return m_stClient; }
    uint32_t Login() const { return m_u32Login; }

private:
    VmpClient m_stClient;
    uint32_t m_u32Login = 0;
};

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
    for (;;) {
        VmpFrame stNote;
        if (!stS.Client().WaitNotify(207, &stNote, 3600 * 1000u)) {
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
    if (stOpts.vecArgs.empty())
        return Usage();
    const std::string &strCmd = stOpts.vecArgs[0];
    Session stS;
    if (strCmd != "list" && strCmd != "add-rtsp" && strCmd != "add-onvif" && strCmd != "delete" && strCmd != "backup")
        return Usage();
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
    return CmdBackup(stS, stOpts.vecArgs);
}
