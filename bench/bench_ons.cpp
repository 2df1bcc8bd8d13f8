/*
 * ONVIF server benchmark (its smoke run is a CI case): requests per second at one
 * request per connection on loopback, each with a fresh WS-Security digest
 * token (the login check, the failed-password table and the dispatcher on
 * the path), next to a bare gSOAP server of the same library that parses
 * the same envelope and answers a fixed body, in the same run.
 *
 * The measured operation is GetDeviceInformation: a digest login, then the
 * identity asked of the real configuration module (one module hop), so the
 * figure carries what a client's first call after connecting costs.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/cfg/cfg.h"
#include "platform/sys/sys_clock.h"
#include "src/conf/conf_main.h"
#include "src/frame/adpt.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sysval.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/mt/mt.h"
#include "src/net/net_cfg.h"
#include "src/ons/ons.h"
#include "src/plan/plan.h"
#include "src/rm/rm_cfg.h"
#include "src/snap/snap.h"
#include "src/stor/stor_cfg.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"
#include "tests/support/wsse_token.h"

namespace {

using Clock = std::chrono::steady_clock;
/* Seconds each server is driven (argument 1; the smoke run takes less). */
double g_dRunSec = 3.0;

double Seconds(Clock::time_point tp) { return std::chrono::duration<double>(Clock::now() - tp).count(); }

/* A POST with a fresh digest token (the server refuses a replayed nonce). */
std::string Request(uint64_t u64Nonce)
{
    unsigned char au8Nonce[16] = {};
    memcpy(au8Nonce, &u64Nonce, sizeof(u64Nonce));
    const std::string strEnv =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">" +
        WsseToken("admin", "123456", time(nullptr), au8Nonce) + "<s:Body><tds:GetDeviceInformation/>"
        "</s:Body></s:Envelope>";
    return "POST /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n"
           "Content-Length: " + std::to_string(strEnv.size()) + "\r\nConnection: close\r\n\r\n" + strEnv;
}

/* Requests per second against a port, one connection each; *pu64Ok counts
 * the 200 answers. */
double Drive(uint16_t u16Port, uint64_t *pu64Ok)
{
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(u16Port);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static uint64_t s_u64Nonce = 1;
    uint64_t u64Calls = 0;
    const Clock::time_point tp = Clock::now();
    while (Seconds(tp) < g_dRunSec) {
        const std::string strReq = Request(s_u64Nonce++);
        const int s32Fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
            close(s32Fd);
            continue;
        }
        (void)send(s32Fd, strReq.data(), strReq.size(), MSG_NOSIGNAL);
        std::string strRsp;
        char acBuf[4096];
        ssize_t n = 0;
        while ((n = recv(s32Fd, acBuf, sizeof(acBuf), 0)) > 0)
            strRsp.append(acBuf, static_cast<size_t>(n));
        close(s32Fd);
        u64Calls++;
        if (strRsp.compare(0, 12, "HTTP/1.1 200") == 0)
            (*pu64Ok)++;
    }
    return double(u64Calls) / Seconds(tp);
}

/* The same library with nothing of ours: parse the envelope, skip the body,
 * answer a fixed SOAP body. */
void BareGsoap(struct soap *pstMaster, std::atomic<bool> *pbStop)
{
    static const char kAnswer[] =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
        "<tds:GetDeviceInformationResponse xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><tds:Manufacturer>m</tds:Manufacturer>"
        "<tds:Model>m</tds:Model><tds:FirmwareVersion>v</tds:FirmwareVersion><tds:SerialNumber>s</tds:SerialNumber>"
        "<tds:HardwareId>h</tds:HardwareId></tds:GetDeviceInformationResponse></s:Body></s:Envelope>";
    while (!*pbStop) {
        if (!soap_valid_socket(soap_accept(pstMaster)))
            continue;
        soap_begin(pstMaster);
        if (soap_begin_recv(pstMaster) == SOAP_OK && soap_envelope_begin_in(pstMaster) == SOAP_OK &&
            soap_recv_header(pstMaster) == SOAP_OK && soap_body_begin_in(pstMaster) == SOAP_OK &&
            soap_ignore_element(pstMaster) == SOAP_OK && soap_body_end_in(pstMaster) == SOAP_OK &&
            soap_envelope_end_in(pstMaster) == SOAP_OK && soap_end_recv(pstMaster) == SOAP_OK) {
            pstMaster->http_content = "application/soap+xml";
            if (soap_response(pstMaster, SOAP_FILE) == SOAP_OK && soap_send(pstMaster, kAnswer) == SOAP_OK)
                (void)soap_end_send(pstMaster);
        }
        soap_destroy(pstMaster);
        soap_end(pstMaster);
        soap_closesock(pstMaster);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1)
        g_dRunSec = atof(argv[1]);
    SYS_ClockSetMode(SYS_CLOCK_REAL);
    TestRoot stRoot({"analog_channels=0", "digital_channels=16", "alarm_in=4", "alarm_out=2", "nics=1"});
    uint32_t u32Num = 0;
    /* Every table "conf" reads at its start, besides the server's own. */
    Cfg_RegDesc(CORE_LinkageCfgDesc());
    for (auto pfnDescs : {ADPT_CfgDescs, USER_CfgDescs, CORE_SysValCfgDescs, CONF_CfgDescs, NET_CfgDescs,
                          PLAN_CfgDescs, SNAP_CfgDescs, STOR_CfgDescs, RM_CfgDescs, MT_CfgDescs}) {
        const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
        if (Cfg_RegDescs(pastDesc, u32Num) != 0)
            return 1;
    }
    if (Cfg_Init(CFG_INIT_NORMAL) != 0)
        return 1;
    const uint16_t u16Onvif = VmpFreePort();
    CFG_PORT_S stPort{};
    (void)Cfg_Get(CFG_PORT_CMD, &stPort);
    stPort.u16OnvifPort = u16Onvif;
    stPort.u16RtspPort = VmpFreePort(); /* the RTSP server listens too: never on 554 */
    (void)Cfg_Set(CFG_PORT_CMD, &stPort);
    CFG_IP_ADDR_S stIp{};
    stIp.stIp.u16Prefix = 24;
    (void)BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.168.1.20", &stIp.stIp.stAddr);
    (void)Cfg_SetLen(CFG_IP_ADDR_CMD, &stIp, sizeof(stIp));
    CORE_MOD_S *pstUser = Module_User_Create("user");
    CORE_MOD_S *pstConf = Module_Conf_Create("conf");
    CORE_MOD_S *pstOns = Module_Ons_Create("ons");
    if (pstUser == nullptr || pstConf == nullptr || pstOns == nullptr || Module_Reg(pstUser) != 0 ||
        Module_Start(pstUser) != 0 || Module_Reg(pstConf) != 0 || Module_Start(pstConf) != 0 ||
        Module_Reg(pstOns) != 0 || Module_Start(pstOns) != 0) {
        fprintf(stderr, "bench_ons: modules did not start\n");
        return 1;
    }
    usleep(300 * 1000);
    uint64_t u64OnsOk = 0;
    const double dOns = Drive(u16Onvif, &u64OnsOk);
    ONS_ResetForTest();

    struct soap *pstBare = soap_new1(SOAP_C_UTFSTRING);
    pstBare->accept_timeout = -200000;
    pstBare->bind_flags = SO_REUSEADDR;
    const uint16_t u16Bare = VmpFreePort();
    if (!soap_valid_socket(soap_bind(pstBare, "127.0.0.1", u16Bare, 100))) {
        fprintf(stderr, "bench_ons: bare server did not bind\n");
        return 1;
    }
    std::atomic<bool> bStop{false};
    std::thread thBare(BareGsoap, pstBare, &bStop);
    uint64_t u64BareOk = 0;
    const double dBare = Drive(u16Bare, &u64BareOk);
    bStop = true;
    thBare.join();
    soap_destroy(pstBare);
    soap_end(pstBare);
    soap_free(pstBare);

    printf("ONVIF server, GetDeviceInformation with digest login: %.0f requests/s (%llu answered 200)\n", dOns,
           static_cast<unsigned long long>(u64OnsOk));
    printf("bare gSOAP server, same envelope, fixed answer:       %.0f requests/s (%llu answered 200)\n", dBare,
           static_cast<unsigned long long>(u64BareOk));
    printf("ratio: %.2f\n", dOns / dBare);
    if (u64OnsOk == 0 || u64BareOk == 0) {
        fprintf(stderr, "bench_ons: a server answered no request\n");
        return 1;
    }
    (void)Cfg_DeInit();
    return 0;
}
