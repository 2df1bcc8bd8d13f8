/*
 * ONVIF recording search benchmark (not run by CI): FindRecordings,
 * GetRecordingSearchResults to a Completed reply over 1000 recordings and
 * EndSearch, per second, next to the bare record query (201) to the same
 * "vod" stand-in answered with the same 1000 recordings, in the same run.
 *
 *   bench_ons_search [seconds]   (NVR_BENCH_SMOKE=1: a short smoke run)
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_clock.h"
#include "src/conf/conf_main.h"
#include "src/frame/adpt.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_sysval.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/net/net_cfg.h"
#include "src/ons/ons.h"
#include "src/vmp_msg/vmp_msg_vod_query.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kRecordings = 1000;

double Seconds(Clock::time_point tp) { return std::chrono::duration<double>(Clock::now() - tp).count(); }

// Written once by AddModule in main, before any query is sent. VodProc builds its message object
// with it, and OneQuery uses it as the destination.
uint32_t g_u32VodId = 0;

/* "vod": every 201 answered with kRecordings recordings and their masks. */
uint32_t VodProc(BP_MSG_HEAD_S *pstMsg, void *pArg)
{
    // The handler's own module handle comes in through pArg, where AddModule put it at
    // registration; BP_SendRespMsg needs it to send the answer.
    const uint32_t hMod = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pArg));
    // Anything but a 201 request is dropped without an answer.
    if (pstMsg->u8Type != BP_MSG_TYPE_REQ || pstMsg->u16Command != VMP_MSG_VOD_QRY)
        return 0;
    VMP_OBJ_PTR<VMP_VOD_QRY_MSG_S> pstObj(VMP_CreateVodQryMsg(g_u32VodId, pstMsg, nullptr));
    if (pstObj == nullptr || VMP_Decode_Req(pstObj.get()) != 0 || VMP_CreateRspMsg(pstObj.get(), nullptr) != 0)
        return 0;
    // The counts are set before the encode and the elements are written after it, the same order
    // OneQuery uses for its request. Both lists get the same length because mask i belongs to
    // recording i.
    pstObj->stRspRecordFile.SetCount(kRecordings);
    pstObj->stRspTypeMask.SetCount(kRecordings);
    if (VMP_Encode_Rsp(pstObj.get()) == 0) {
        for (uint32_t i = 0; i < kRecordings; i++) {
            VMP_RECORD_FILE_S *pstFile = pstObj->stRspRecordFile.At(i);
            *pstFile = VMP_RECORD_FILE_S{};
            // Each recording starts 600 s after the one before and lasts 590 s, leaving a 10 s
            // gap. Recording 0 runs 1500000000 to 1500000590, recording 1 starts at 1500000600,
            // and recording 999 ends at 1500599990, well inside the range OneQuery asks for.
            pstFile->u32BeginTime = 1500000000 + i * 600;
            pstFile->u32EndTime = pstFile->u32BeginTime + 590;
            *pstObj->stRspTypeMask.At(i) = VMP_RECORD_TYPE_MASK_S{0, 1};
        }
        pstObj->pstRspMsg->u8Type = BP_MSG_TYPE_RSP_OK;
        (void)BP_SendRespMsg(hMod, pstObj->pstRspMsg);
    }
    // The reply is freed here whether or not it was encoded and sent. Clearing both pointers
    // leaves the object with no reference to either message when it goes out of scope; the request
    // is not freed here.
    BP_FreeMsgData(pstObj->pstRspMsg);
    pstObj->pstRspMsg = nullptr;
    pstObj->pstReqMsg = nullptr;
    return 0;
}

// Sends one SOAP body over a fresh connection and returns the raw HTTP reply, headers included. An
// empty string means the connect failed or nothing came back.
std::string Post(uint16_t u16Port, const std::string &strBody)
{
    const std::string strEnv = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                               "xmlns:tse=\"http://www.onvif.org/ver10/search/wsdl\"><s:Body>" +
                               strBody + "</s:Body></s:Envelope>";
    // Content-Length counts the whole envelope, not just strBody. "Connection: close" matters as
    // well: the read loop below has no length to go by and ends when the server closes.
    const std::string strReq = "POST /onvif/search HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                               "application/soap+xml\r\nContent-Length: " + std::to_string(strEnv.size()) +
                               "\r\nConnection: close\r\n\r\n" + strEnv;
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(u16Port);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int s32Fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        close(s32Fd);
        return "";
    }
    (void)send(s32Fd, strReq.data(), strReq.size(), MSG_NOSIGNAL);
    std::string str;
    char acBuf[65536];
    for (;;) {
        const ssize_t n = recv(s32Fd, acBuf, sizeof(acBuf), 0);
        // Zero is the server's close and a negative value an error; both end the read, and
        // whatever arrived until then is returned.
        if (n <= 0)
            break;
        str.append(acBuf, static_cast<size_t>(n));
    }
    close(s32Fd);
    return str;
}

// Returns the text between the first strOpen and the next strClose, or "" without strOpen. For
// "<a>xy</a>" with "<a>" and "<", ulFrom is 3 and the close is found at 5, giving "xy". If
// strClose is missing, the length becomes huge and substr cuts it at the end of the string.
std::string Between(const std::string &str, const std::string &strOpen, const std::string &strClose)
{
    const size_t ulAt = str.find(strOpen);
    if (ulAt == std::string::npos)
        return "";
    const size_t ulFrom = ulAt + strOpen.size();
    return str.substr(ulFrom, str.find(strClose, ulFrom) - ulFrom);
}

size_t Count(const std::string &str, const std::string &strNeedle)
{
    size_t ulN = 0;
    for (size_t ulAt = str.find(strNeedle); ulAt != std::string::npos; ulAt = str.find(strNeedle, ulAt + 1))
        ulN++;
    return ulN;
}

/* One search to its Completed reply: the recordings it carried, 0 on failure. */
size_t OneSearch(uint16_t u16Port)
{
    const std::string strToken =
        Between(Post(u16Port, "<tse:FindRecordings><tse:Scope></tse:Scope><tse:KeepAliveTime>PT60S</tse:KeepAliveTime>"
                              "</tse:FindRecordings>"),
                "<tse:SearchToken>", "<");
    // Without a token there is no session to read or end, so the search counts as failed.
    if (strToken.empty())
        return 0;
    const std::string strRsp = Post(u16Port, "<tse:GetRecordingSearchResults><tse:SearchToken>" + strToken +
                                                 "</tse:SearchToken><tse:WaitTime>PT5S</tse:WaitTime>"
                                                 "</tse:GetRecordingSearchResults>");
    (void)Post(u16Port, "<tse:EndSearch><tse:SearchToken>" + strToken + "</tse:SearchToken></tse:EndSearch>");
    // Checked only after EndSearch, so a search that did not complete is still ended and does not
    // stay behind in the server. The pattern leaves out the namespace prefix, while the token and
    // recording tags are matched with theirs.
    if (strRsp.find("SearchState>Completed<") == std::string::npos)
        return 0;
    return Count(strRsp, "<tt:RecordingInformation>");
}

/* The bare query: 201 to "vod" and its answer decoded. */
size_t OneQuery(uint32_t hClient, uint32_t u32ClientId)
{
    VMP_OBJ_PTR<VMP_VOD_QRY_MSG_S> pstObj(VMP_CreateVodQryMsg(u32ClientId, nullptr, nullptr));
    pstObj->stResCode.SetCount(1);
    if (VMP_Encode_Req(pstObj.get()) != 0)
        return 0;
    pstObj->stUserLog.Body()->u32LoginID = 0xFFFFFFFF;
    *pstObj->stResCode.At(0) = VMP_RES_CODE_S{17, 0, 1, 0, 1, 0, 0, 1};
    *pstObj->stTimeRange.Body() = VMP_TIME_RANGE_S{1500000000, 1600000000};
    // Static, so every request of the run carries a new sequence number, starting at 1.
    static uint32_t s_u32Seq = 0;
    VMP_SetReqMsgHead(VMP_MSG_VOD_QRY, ++s_u32Seq, u32ClientId, g_u32VodId, hClient, pstObj.get());
    BP_MSG_HEAD_S *pstRsp = nullptr;
    const uint32_t u32Ret = BP_SendSyncMsg(hClient, g_u32VodId, pstObj->pstReqMsg, 5, &pstRsp);
    // The synchronous call has returned, so the request is released at once, before the result is
    // looked at; this way the failure return below leaks nothing.
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    if (u32Ret != 0 || pstRsp == nullptr)
        return 0;
    (void)VMP_CreateRspMsg(pstObj.get(), pstRsp);
    // The count is read out before the reply is freed, and stays 0 if the decode fails.
    size_t ulNum = 0;
    if (VMP_Decode_Rsp(pstObj.get()) == 0)
        ulNum = pstObj->stRspRecordFile.Count();
    BP_FreeMsgData(pstRsp);
    pstObj->pstRspMsg = nullptr;
    return ulNum;
}

// Creates, registers and starts a message module, returning its handle or 0 if any step fails; the
// module id goes to pu32Id. The handler is registered before the start. A null pfnProc suits a
// module that only sends, such as bench_client, which gets its replies through BP_SendSyncMsg.
uint32_t AddModule(const char *pszName, BP_MSG_PROC_PF pfnProc, uint32_t *pu32Id)
{
    CORE_MOD_INFO_S stInfo = {};
    snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", pszName);
    stInfo.u32Attr = 1;
    stInfo.u32Mask = 15;
    uint32_t hMod = 0;
    if (BP_ModInit(&stInfo, &hMod) != 0 || BP_GetModuleID(hMod, pszName, pu32Id) != 0)
        return 0;
    if (pfnProc != nullptr &&
        BP_RegMsgProc(hMod, pfnProc, reinterpret_cast<void *>(static_cast<uintptr_t>(hMod))) != 0)
        return 0;
    return BP_ModStart(hMod) == 0 ? hMod : 0;
}

} // namespace

int main(int argc, char **argv)
{
    const bool bSmoke = getenv("NVR_BENCH_SMOKE") != nullptr;
    // The time applies to each of the two loops, so an argument of 10 gives about 20 s of
    // measuring. An argument wins over the smoke setting.
    const double dRunSec = argc > 1 ? atof(argv[1]) : (bSmoke ? 0.3 : 3.0);
    SYS_ClockSetMode(SYS_CLOCK_REAL);
    TestRoot stRoot({"analog_channels=0", "digital_channels=16", "alarm_in=4", "alarm_out=2", "nics=1"});
    uint32_t u32Num = 0;
    // Every description table is registered before Cfg_Init; u32Num is rewritten by each call and
    // is valid only for the table just returned.
    for (auto pfnDescs : {ADPT_CfgDescs, USER_CfgDescs, CORE_SysValCfgDescs, CONF_CfgDescs, NET_CfgDescs}) {
        const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
        if (Cfg_RegDescs(pastDesc, u32Num) != 0)
            return 1;
    }
    if (Cfg_Init(CFG_INIT_NORMAL) != 0)
        return 1;
    const uint16_t u16Onvif = VmpFreePort();
    CFG_PORT_S stPort{};
    (void)Cfg_Get(CFG_PORT_CMD, &stPort);
    // Changes two ports in the structure just read, so the other fields keep their values. This
    // has to happen before the ONVIF module starts and listens.
    stPort.u16OnvifPort = u16Onvif;
    stPort.u16RtspPort = VmpFreePort(); /* the RTSP server listens too: never on 554 */
    (void)Cfg_Set(CFG_PORT_CMD, &stPort);
    const uint32_t u32Off = 0; /* no login: the search road is measured */
    (void)Cfg_Set(CFG_ONVIF_AUTH_CMD, &u32Off);
    if (AddModule("vod", VodProc, &g_u32VodId) == 0) {
        fprintf(stderr, "bench_ons_search: vod stand-in did not start\n");
        return 1;
    }
    uint32_t u32ClientId = 0;
    const uint32_t hClient = AddModule("bench_client", nullptr, &u32ClientId);
    CORE_MOD_S *pstOns = Module_Ons_Create("ons");
    // The conditions run left to right, so the module is started only once it is registered, and
    // only with both message modules already up.
    if (hClient == 0 || pstOns == nullptr || Module_Reg(pstOns) != 0 || Module_Start(pstOns) != 0) {
        fprintf(stderr, "bench_ons_search: modules did not start\n");
        return 1;
    }
    /* The server thread binds a moment after start. */
    for (int i = 0; i < 500 && Post(u16Onvif, "<tse:GetServiceCapabilities/>").empty(); i++)
        usleep(10 * 1000);

    uint64_t u64Searches = 0;
    const Clock::time_point tpSearch = Clock::now();
    // The time is checked only between searches, so the last one may run past dRunSec. The rate is
    // therefore worked out from the time measured after the loop.
    while (Seconds(tpSearch) < dRunSec) {
        if (OneSearch(u16Onvif) != kRecordings) {
            fprintf(stderr, "bench_ons_search: a search did not complete with %u recordings\n", kRecordings);
            return 1;
        }
        u64Searches++;
    }
    const double dSearchSec = Seconds(tpSearch);

    uint64_t u64Queries = 0;
    const Clock::time_point tpQuery = Clock::now();
    while (Seconds(tpQuery) < dRunSec) {
        if (OneQuery(hClient, u32ClientId) != kRecordings) {
            fprintf(stderr, "bench_ons_search: a bare query did not bring %u recordings\n", kRecordings);
            return 1;
        }
        u64Queries++;
    }
    const double dQuerySec = Seconds(tpQuery);

    const double dSearchRate = static_cast<double>(u64Searches) / dSearchSec;
    const double dQueryRate = static_cast<double>(u64Queries) / dQuerySec;
    printf("FindRecordings to Completed (%u recordings): %.1f searches/s (%.2f ms each)\n", kRecordings, dSearchRate,
           1000.0 / dSearchRate);
    printf("bare 201 query to vod (%u recordings):       %.1f queries/s (%.2f ms each)\n", kRecordings, dQueryRate,
           1000.0 / dQueryRate);
    // The ratio of times is the inverse ratio of rates: 50 searches/s against 500 queries/s prints
    // 10.0x.
    printf("search / bare query time: %.1fx\n", dQueryRate / dSearchRate);
    fflush(stdout);
    // The ONVIF state is reset and the modules are torn down before the memory of pstOns is
    // released; the configuration goes last.
    ONS_ResetForTest();
    BP_ModResetAll();
    BP_MEM_FreeEx(&pstOns, __FILE__, __LINE__);
    (void)Cfg_DeInit();
    return 0;
}
