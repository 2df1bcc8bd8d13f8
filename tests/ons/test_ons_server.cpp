/*
 * Module "ons" in-process: the real user module, the ONVIF port on a free
 * loopback port, raw SOAP envelopes over TCP and through the web server's
 * socket hand-over.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp_sock.h"
#include "platform/sys/sys_clock.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_sysval.h"
#include "src/frame/onvif_scopes.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/frame/user_internal.h"
#include "src/cloud/cloud_internal.h"
#include "src/frame/core_net.h"
#include "src/net/net_cfg.h"
#include "src/net/net_login_func.h"
#include "src/vmp_msg/vmp_msg_net.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/vmp_msg/vmp_msg_device.h"
#include "src/vmp_msg/vmp_msg_maint.h"
#include "src/vmp_msg/vmp_msg_time.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/support/mt_client.h"
#include "tests/support/netns_lab.h"
#include "tests/support/test_wait.h"
#include "tests/support/webserver_sim.h"
#include "tests/support/wsse_token.h"

namespace {

// The envelope namespace tells the server which SOAP version a request speaks. Envelope uses the
// 1.2 one unless told otherwise; a test that passes kEnv11 must also give HttpPost b11 = true,
// because the content type is chosen there separately and the two have to agree.
constexpr const char *kEnv12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char *kEnv11 = "http://schemas.xmlsoap.org/soap/envelope/";

// Digest is what the tests use for a login that should work. Text makes WsseToken carry the
// password as plain text, which the server is expected to refuse even when the password is the
// right one.
enum class Pwd { Digest, Text };

/* A UsernameToken header dated now (or s64Offset seconds away); every
 * call a fresh nonce. */
std::string Token(const std::string &strUser, const std::string &strPwd, Pwd enKind = Pwd::Digest,
                  int64_t s64Offset = 0)
{
    // The counter lives as long as the process, so tokens differ between tests as well as within
    // one. A test that wants a replay must therefore keep the returned string and send it twice;
    // calling Token again with the same arguments gives a new nonce and a different token.
    static uint32_t s_u32Nonce = 1;
    unsigned char au8Nonce[16];
    // The counter times an odd constant wraps modulo 2^32, which maps different counters to
    // different products, so a nonce comes back only after 2^32 calls. The product's four bytes
    // are used four times over, each XORed with its index. Counter 1 gives 0x9E3779B1, hence the
    // bytes B1, 78, 35, 9D, then B5 for index 4.
    for (size_t i = 0; i < sizeof(au8Nonce); i++)
        au8Nonce[i] = static_cast<unsigned char>((s_u32Nonce * 2654435761u) >> (i % 4 * 8)) ^ static_cast<unsigned char>(i);
    s_u32Nonce++;
    // The creation time is the device clock plus the offset, so -540 dates a token 540 s back and
    // 300 dates it five minutes ahead. Taking the time from the platform's clock instead of the C
    // library's keeps the token on the clock that the server's window is measured with.
    return WsseToken(strUser, strPwd, SYS_ClockRealTimeSec() + s64Offset, au8Nonce, enKind == Pwd::Text);
}

// Only the prefixes listed here are declared. A body that uses another one, such as tmd, tt or
// tplt, has to declare it itself, or the element belongs to no known namespace. strHeader is
// pasted in unchanged ahead of the Body, so it must bring its own Header element; an empty string
// gives a request without any header.
std::string Envelope(const std::string &strBody, const std::string &strHeader = "", const char *pszEnv = kEnv12)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"") + pszEnv +
           "\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:trc=\"http://www.onvif.org/ver10/recording/wsdl\" "
           "xmlns:tpl=\"urn:nvrcore:onvif-ext:wsdl\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
           "xmlns:trp=\"http://www.onvif.org/ver10/replay/wsdl\" xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">" +
           strHeader + "<s:Body>" + strBody + "</s:Body></s:Envelope>";
}

// Content-Length is counted from the envelope, so the server knows when the request is whole.
// "Connection: close" matters to Exchange, which reads until the server ends the connection.
// strHost goes into the Host line alone and does not affect where the request is sent; the login
// tests use that to address the device by a name or an address it does not own.
std::string HttpPost(const std::string &strEnvelope, bool b11 = false, const std::string &strHost = "127.0.0.1")
{
    return "POST /onvif/device_service HTTP/1.1\r\nHost: " + strHost + "\r\nContent-Type: " +
           (b11 ? "text/xml; charset=utf-8\r\nSOAPAction: \"\"" : "application/soap+xml; charset=utf-8") +
           "\r\nContent-Length: " + std::to_string(strEnvelope.size()) + "\r\nConnection: close\r\n\r\n" + strEnvelope;
}

/* Sends the bytes on s32Fd and reads to the end (the server closes after
 * one answer). */
std::string Exchange(int s32Fd, const std::string &strReq)
{
    // EXPECT is used because ASSERT cannot return from a function with a result. MSG_NOSIGNAL
    // turns a write to a connection the server has already closed into a failed send; without it
    // SIGPIPE would end the whole test program.
    EXPECT_EQ(static_cast<ssize_t>(strReq.size()), send(s32Fd, strReq.data(), strReq.size(), MSG_NOSIGNAL));
    std::string strRsp;
    char szBuf[4096];
    for (;;) {
        // Zero is the server's close and a negative value means an error or that 15 s went by
        // without data. Both end the loop, so a server that stays silent yields a short or empty
        // string, and the caller's check fails and prints it instead of hanging.
        const long n = TestReadWithin(s32Fd, szBuf, sizeof(szBuf), 15000);
        if (n <= 0)
            break;
        strRsp.append(szBuf, static_cast<size_t>(n));
    }
    return strRsp;
}

// Fixture for a running ONVIF server: it stores the configuration, starts the user module and then
// "ons", and offers Connect and Post to talk to it. Derived fixtures change the configuration
// through BeforeOns or add fake modules for the operations that ask other modules.
class OnsEnv : public AdapterEnv {
protected:
    void SetUp() override
    {
        uint32_t u32Num = 0;
        // The record descriptors of four modules are registered ahead of the base set-up and of
        // the first Cfg_Get and Cfg_Set, so the configuration knows the records before anything
        // reads or stores them. A failing ASSERT here leaves SetUp at once and the modules are not
        // created.
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, CONF_CfgDescs, NET_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        AdapterEnv::SetUp();
        // The port is picked at run time so that test programs running side by side do not
        // collide, and it is in the configuration before "ons" starts. The record is read, changed
        // in one field and written back; the other ports in it, among them the HTTP port used in
        // service addresses, keep their values.
        m_u16Onvif = VmpFreePort();
        ASSERT_NE(0, m_u16Onvif);
        CFG_PORT_S stPort{};
        ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
        stPort.u16OnvifPort = m_u16Onvif;
        ASSERT_EQ(0u, Cfg_Set(CFG_PORT_CMD, &stPort));
        /* The device's own address, the fallback of service addresses. */
        CFG_IP_ADDR_S stIp{};
        stIp.u32NicIdx = 0;
        stIp.stIp.u16Prefix = 24;
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.168.1.20", &stIp.stIp.stAddr));
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.168.1.1", &stIp.stIp.stGateway));
        ASSERT_EQ(0u, Cfg_SetLen(CFG_IP_ADDR_CMD, &stIp, sizeof(stIp)));
        BeforeOns();
        // The user module is up before "ons" because the server's login checks rest on its
        // accounts, and the port is open as soon as "ons" has started. Creation, registration and
        // start are separate steps, and each must have succeeded before the next.
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        m_pstOns = Module_Ons_Create("ons");
        ASSERT_NE(nullptr, m_pstOns);
        ASSERT_EQ(0u, Module_Reg(m_pstOns));
        ASSERT_EQ(0u, Module_Start(m_pstOns));
    }
    void TearDown() override
    {
        // The server's state goes first, while the base environment it runs in still exists; the
        // user module's state follows the base tear-down. The two module objects are freed last,
        // when the resets that may still refer to them are done.
        ONS_ResetForTest();
        AdapterEnv::TearDown();
        USER_ResetForTest();
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
        BP_MEM_FreeEx(&m_pstOns, __FILE__, __LINE__);
    }
    // Hook for derived fixtures. It runs after the default port and address records are stored and
    // before either module is created, so an override can replace those records, and both modules
    // start with what it wrote.
    virtual void BeforeOns() {}

    // The connection attempt has up to kTestWaitMs, which lets a test call this straight after a
    // port change. Without a listener a failure is recorded and -1 returned, because a function
    // with a result cannot ASSERT. The caller owns the socket and closes it.
    int Connect()
    {
        const int s32Fd = TestConnectLoopback(m_u16Onvif, kTestWaitMs);
        EXPECT_NE(-1, s32Fd) << "ONVIF port not listening";
        return s32Fd;
    }
    // One connection for one request, since the requests ask the server to close after its answer.
    // b11 only chooses the HTTP headers here; the envelope handed in must already be of the same
    // SOAP version.
    std::string Post(const std::string &strEnvelope, bool b11 = false)
    {
        const int s32Fd = Connect();
        std::string strRsp = Exchange(s32Fd, HttpPost(strEnvelope, b11));
        close(s32Fd);
        return strRsp;
    }

    // The port Connect uses. Tests that move the server to another port assign the new number
    // here, and from then on Connect and Post follow.
    uint16_t m_u16Onvif = 0;
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstOns = nullptr;
};

// The usual probe of the tests: it needs a login, yet it is answered without any module besides
// the user module. "200 OK" therefore means that the login was accepted, and a refusal cannot come
// from a missing partner module.
const std::string kGetProtocols = "<tds:GetNetworkProtocols/>";

/* Stores an account and reloads the user module's list: device rights 0..3
 * as bits of u8DevRights, playback on the channels of u32PlaybackChls (bit
 * c-1 for channel c). */
void AddAccount(const char *pszName, const char *pszPwd, uint8_t u8DevRights, uint32_t u32PlaybackChls)
{
    USER_INFO_S stUser{};
    snprintf(stUser.szUserName, sizeof(stUser.szUserName), "%s", pszName);
    // The password is stored in both fields of the record, the general one and the plain one.
    // snprintf cuts text longer than a field and keeps the terminator, so names and passwords used
    // in tests should fit.
    snprintf(stUser.szPassword, sizeof(stUser.szPassword), "%s", pszPwd);
    snprintf(stUser.szPlainPwd, sizeof(stUser.szPlainPwd), "%s", pszPwd);
    stUser.u8UserType = 1;
    stUser.u8AuthA = u8DevRights;
    stUser.u32AuthNum = 1;
    stUser.u32Order = 10;
    // Word 2 of the rights bits is the playback word. With 1u << 0 the account may play back
    // channel 1 and no other; 0 gives no playback at all.
    stUser.astAuth[0].au32Bits[2] = u32PlaybackChls;
    ASSERT_EQ(0u, Cfg_Set(CFG_USER_LIST_CMD, &stUser));
    // Storing the record does not by itself put the account into the user module's list, so the
    // list is loaded again. ASSERT in this void helper ends only the helper; the calling test goes
    // on with the failure recorded.
    ASSERT_EQ(0u, USER_LoadUserList());
}

// Everything but the recording token is fixed, so the tests vary the token alone. The tt prefix is
// declared on the StreamSetup element because Envelope does not declare it.
std::string ReplayUri(const char *pszToken)
{
    return std::string("<trp:GetReplayUri><trp:StreamSetup xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
                       "<tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport>"
                       "</trp:StreamSetup><trp:RecordingToken>") +
           pszToken + "</trp:RecordingToken></trp:GetReplayUri>";
}

template <class T>
void AddIe(std::vector<uint8_t> *pvec, uint16_t u16Type, const T &st)
{
    // An element is a type and a length, 16 bits each in the machine's byte order, followed by the
    // structure's raw bytes, so T has to be plainly copyable. A 16-byte structure adds 20 bytes.
    // Elements are appended in call order; FindIe reads the same layout back.
    const uint16_t au16[2] = {u16Type, static_cast<uint16_t>(sizeof(T))};
    const auto *pu8Head = reinterpret_cast<const uint8_t *>(au16);
    const auto *pu8Body = reinterpret_cast<const uint8_t *>(&st);
    pvec->insert(pvec->end(), pu8Head, pu8Head + 4);
    pvec->insert(pvec->end(), pu8Body, pu8Body + sizeof(T));
}

bool Has(const std::string &strHay, const std::string &strNeedle)
{
    return strHay.find(strNeedle) != std::string::npos;
}

TEST_F(OnsEnv, NotSupportedAndDiscoveryOperationsAnswer325InBothSoapVersions)
{
    // The cases mix the reasons for the same answer: a discovery message, operations not offered,
    // one that belongs to another work mode, and one that is merely declared. Each carries a valid
    // login, so the fault cannot be a login refusal.
    struct {
        const char *pszBody;
        bool b11;
    } astCases[] = {
        {"<d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>", false},
        {"<trc:CreateRecording/>", false},
        {"<trc:CreateRecording/>", true},
        {"<tds:GetUsers/>", false},
        {"<tpl:AddHostToBackupServer/>", false},       /* backup operation in normal mode */
        {"<tpl:GetTrack/>", true},                     /* declared, not offered */
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszBody);
        // b11 is used twice on purpose: it picks the envelope's namespace and the HTTP headers,
        // which must match for the server to answer in that version.
        const std::string strRsp =
            Post(Envelope(stCase.pszBody, Token("admin", "123456"), stCase.b11 ? kEnv11 : kEnv12), stCase.b11);
        EXPECT_TRUE(Has(strRsp, "Optional Action Not Implemented")) << strRsp;
        // The two versions lay a fault out differently. SOAP 1.1 has a flat faultcode with the
        // party to blame, while SOAP 1.2 nests a subcode under the Receiver value, and so
        // ter:ActionNotSupported is looked for only there.
        if (stCase.b11) {
            EXPECT_TRUE(Has(strRsp, "<faultcode>SOAP-ENV:Server</faultcode>")) << strRsp;
            EXPECT_TRUE(Has(strRsp, "The requested action is optional and is not implemented by the device.")) << strRsp;
        } else {
            EXPECT_TRUE(Has(strRsp, "<SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value>")) << strRsp;
            EXPECT_TRUE(Has(strRsp, "<SOAP-ENV:Value>ter:ActionNotSupported</SOAP-ENV:Value>")) << strRsp;
            // The detail element may arrive as escaped text or as real markup, and either form is
            // accepted.
            EXPECT_TRUE(Has(strRsp, "&lt;fault") || Has(strRsp, "<fault")) << strRsp;
        }
    }
}

/* What a body checks, in its order: the channel of a token first (an
 * unknown one is refused without credentials), then the login, then the
 * right on that channel; operations not offered answer 325 either way. */
TEST_F(OnsEnv, LoginDecidesBeforeTheOperation)
{
    AddAccount("viewer", "viewer-pass1", 0, 1u << 0); /* playback on channel 1 only, no setting */
    // Besides being the text expected, this string marks the login refusals in the loop below,
    // where a case expecting it must show the ter:NotAuthorized subcode as well.
    const std::string strRefused = "Sender not Authorized";
    // Creating analytics modules is not offered, yet the setting right is checked first. The
    // viewer therefore gets a login refusal and the administrator the "not implemented" fault,
    // unlike CreateRecording, which answers that fault even without a login.
    const std::string strCreateModules =
        "<tan:CreateAnalyticsModules><tan:ConfigurationToken>VideoAnalyticsToken</tan:ConfigurationToken>"
        "</tan:CreateAnalyticsModules>";
    // Each row differs from a neighbour in one point, which shows the order of the checks. The
    // token "bogus" is refused as an argument with no header at all, whereas C2/B100/E200, also
    // without a header, gets as far as the login. The viewer may play C1 and is refused C2; the
    // administrator gets past the login with C2/B1 and only then learns that it does not parse.
    struct {
        const char *pszName;
        std::string strBody;
        std::string strHeader;
        std::string strExpect;
    } astCases[] = {
        {"no token", kGetProtocols, "", strRefused},
        {"unknown user", kGetProtocols, Token("nobody", "123456"), strRefused},
        {"wrong password", kGetProtocols, Token("admin", "654321"), strRefused},
        {"plain-text password refused", kGetProtocols, Token("admin", "123456", Pwd::Text), strRefused},
        {"own password digest", kGetProtocols, Token("admin", "123456"), "<tt:Name>HTTP</tt:Name>"},
        {"unknown recording token before any login", ReplayUri("bogus"), "", "ter:InvalidArgs"},
        {"recording token without login", ReplayUri("C2/B100/E200"), "", strRefused},
        {"no playback right on the token's channel", ReplayUri("C2/B100/E200"), Token("viewer", "viewer-pass1"),
         strRefused},
        {"playback right on the token's channel", ReplayUri("C1/B100/E200"), Token("viewer", "viewer-pass1"),
         "<trp:Uri>" + RtspAt("/c1/b100/e200/replay/</trp:Uri>")},
        {"typed recording token", ReplayUri("C2/B100/E200/type6/and"), Token("admin", "123456"),
         "<trp:Uri>" + RtspAt("/c2/b100/e200/replay/type6/and/</trp:Uri>")},
        {"recording token that does not parse", ReplayUri("C2/B1"), Token("admin", "123456"), "ter:InvalidInputToken"},
        {"module creation without the setting right", strCreateModules, Token("viewer", "viewer-pass1"), strRefused},
        {"module creation with it", strCreateModules, Token("admin", "123456"), "Optional Action Not Implemented"},
        {"not supported without login", "<trc:CreateRecording/>", "", "Optional Action Not Implemented"},
        {"not supported with login", "<trc:CreateRecording/>", Token("admin", "123456"),
         "Optional Action Not Implemented"},
    };
    // The tokens were made when the table was built, and each is sent once, so no case is refused
    // as a replay. A row that needs the same login twice must call Token twice.
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        const std::string strRsp = Post(Envelope(stCase.strBody, stCase.strHeader));
        EXPECT_TRUE(Has(strRsp, stCase.strExpect)) << strRsp;
        if (stCase.strExpect == strRefused) {
            EXPECT_TRUE(Has(strRsp, "ter:NotAuthorized")) << strRsp;
        }
    }
    /* A digest replayed (same nonce and time) is refused. */
    const std::string strTok = Token("admin", "123456");
    EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, strTok)), "200 OK"));
    EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, strTok)), "Sender not Authorized"));
}

TEST_F(OnsEnv, FiveWrongPasswordsLockThePairUnknownNamesLockNothing)
{
    // Six tries are one more than the five that lock a known name. If unknown names were counted
    // against the peer's address, the administrator's login right after would be refused too.
    for (int i = 0; i < 6; i++)
        EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, Token("ghost", "x"))), "Sender not Authorized"));
    /* Unknown names counted nothing: the right password still passes. */
    EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, Token("admin", "123456"))), "200 OK"));
    // Five wrong passwords for an existing name reach the limit. The sixth request has the right
    // password and is refused all the same, which shows that the lock is looked at as well as the
    // password.
    for (int i = 0; i < 5; i++)
        EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, Token("admin", "bad"))), "Sender not Authorized"));
    const std::string strRsp = Post(Envelope(kGetProtocols, Token("admin", "123456")));
    EXPECT_TRUE(Has(strRsp, "Sender not Authorized")) << strRsp;
    BP_ADDR_S stPeer{};
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stPeer));
    EXPECT_EQ(USER_ERR_IP_LOCKED, USER_CheckPasswdFailPair(&stPeer, "admin"));
    /* The lock ends with its time (600 s on the platform clock). */
    Advance(601 * 1000);
    EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, Token("admin", "123456"))), "200 OK"));
}

/* Only a wrong password counts toward the lock: tokens that carry the
 * right password but are replayed, too old, dated ahead or plain text are
 * refused without counting, however many come. The Created window is the
 * device's clock: at most 300 s ahead, less than 540 s old. */
TEST_F(OnsEnv, RefusedTokensWithTheRightPasswordLockNothing)
{
    // The same pair the server counts for these requests: the loopback peer and "admin". Asking
    // the user module directly shows a lock at once, without sending a further login that could
    // change the count.
    BP_ADDR_S stPeer{};
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stPeer));
    // This token is accepted once before the table runs. From then on its nonce is known, and
    // sending it again is a replay although its password and date are still good.
    const std::string strOnce = Token("admin", "123456");
    ASSERT_TRUE(Has(Post(Envelope(kGetProtocols, strOnce)), "200 OK"));
    // Two rows sit on each edge of the time window: 539 s old passes and 540 does not, 300 s ahead
    // passes and 301 does not. After the last row that passes come five refused ones in a row.
    // Five is the number that locks, so even if an accepted login cleared the count, counting
    // these would show as a lock.
    struct {
        const char *pszName;
        std::string strHeader;
        bool bPasses;
    } const astCases[] = {
        {"replayed", strOnce, false},
        {"539 s old", Token("admin", "123456", Pwd::Digest, -539), true},
        {"540 s old", Token("admin", "123456", Pwd::Digest, -540), false},
        {"300 s ahead", Token("admin", "123456", Pwd::Digest, 300), true},
        {"301 s ahead", Token("admin", "123456", Pwd::Digest, 301), false},
        {"plain text", Token("admin", "123456", Pwd::Text), false},
        {"replayed again", strOnce, false},
        {"a day old", Token("admin", "123456", Pwd::Digest, -86400), false},
        {"a year ahead", Token("admin", "123456", Pwd::Digest, 365 * 86400), false},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        const std::string strRsp = Post(Envelope(kGetProtocols, stCase.strHeader));
        EXPECT_EQ(stCase.bPasses, Has(strRsp, "200 OK")) << strRsp;
        // Checked after each row and not just at the end, so the failure message names the row
        // that first led to a lock.
        EXPECT_EQ(0u, USER_CheckPasswdFailPair(&stPeer, "admin"));
    }
    EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, Token("admin", "123456"))), "200 OK"));
    /* A stale token with a wrong password is a wrong password. */
    for (int i = 0; i < 5; i++)
        EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, Token("admin", "bad", Pwd::Digest, -3600))), "Sender not Authorized"));
    // A date an hour old is reason enough to refuse these tokens, but they also carry a wrong
    // password, and that is what counts. Five of them lock the pair, so the password is judged
    // even when the date has already failed.
    EXPECT_EQ(USER_ERR_IP_LOCKED, USER_CheckPasswdFailPair(&stPeer, "admin"));
}

// Parses the web interface's snapshot address without any server. The "url" value must be five
// digits, three for the channel and two for the stream: "00301" is channel 3, stream 1, and
// "01600" is channel 16, stream 0. The JSON may be plain or percent-encoded, its members in any
// order, with blanks between them and a further parameter after it.
TEST(OnsSnapshot, AddressesNameAChannelAndStream)
{
    // Each refused address has one defect: another command number, four digits, a letter among the
    // digits, no closing brace, an escaped quote inside the value, a percent escape cut off, a
    // misspelt parameter name, or another path altogether.
    struct {
        const char *pszTarget;
        bool bOk;
        uint32_t u32Chl;
        uint32_t u32Stream;
    } const astCases[] = {
        {"/cgi-bin/main-cgi?json=%7B%22cmd%22:827,%22url%22:%2200301%22%7D", true, 3, 1},
        {"/cgi-bin/main-cgi?json={\"cmd\":827,\"url\":\"01600\"}", true, 16, 0},
        {"/cgi-bin/main-cgi?json={ \"url\" : \"00102\" , \"cmd\" : 827 , \"x\":\"y\" }&t=1", true, 1, 2},
        {"/cgi-bin/main-cgi?json={\"cmd\":828,\"url\":\"00301\"}", false, 0, 0},
        {"/cgi-bin/main-cgi?json={\"cmd\":827,\"url\":\"0030\"}", false, 0, 0},
        {"/cgi-bin/main-cgi?json={\"cmd\":827,\"url\":\"003a1\"}", false, 0, 0},
        {"/cgi-bin/main-cgi?json={\"cmd\":827,\"url\":\"00301\"", false, 0, 0},
        {"/cgi-bin/main-cgi?json={\"cmd\":827,\"url\":\"00\\\"301\"}", false, 0, 0},
        {"/cgi-bin/main-cgi?json=%7B%22cmd%22:827%2", false, 0, 0},
        {"/cgi-bin/main-cgi?jsox={\"cmd\":827,\"url\":\"00301\"}", false, 0, 0},
        {"/onvif/device_service", false, 0, 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszTarget);
        uint32_t u32Chl = 0;
        uint32_t u32Stream = 0;
        EXPECT_EQ(stCase.bOk, ONS_SNAP_ParseTarget(stCase.pszTarget, &u32Chl, &u32Stream));
        // Channel and stream are compared only after success; for a refused address the parser
        // promises nothing about its outputs, and the test does not pin them down.
        if (stCase.bOk) {
            EXPECT_EQ(stCase.u32Chl, u32Chl);
            EXPECT_EQ(stCase.u32Stream, u32Stream);
        }
    }
}

// The server with login checking switched off from its start. The record is written in the hook,
// so it is in place before "ons" is created; LoginDecisionTable shows that the same record can
// also change between two requests.
class OnsNoAuthEnv : public OnsEnv {
protected:
    void BeforeOns() override
    {
        const uint32_t u32Off = 0;
        ASSERT_EQ(0u, Cfg_Set(CFG_ONVIF_AUTH_CMD, &u32Off));
    }
};

TEST_F(OnsNoAuthEnv, AuthenticationOffPassesWithoutToken)
{
    // No header is sent at all, so an accepted request proves that the setting took effect. The
    // same body without a header is refused in the ordinary fixture.
    const std::string strRsp = Post(Envelope(kGetProtocols));
    EXPECT_TRUE(Has(strRsp, "200 OK")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:Name>RTSP</tt:Name>")) << strRsp;
    /* Not supported stays not supported without a login. */
    EXPECT_TRUE(Has(Post(Envelope("<trc:CreateRecording/>")), "Optional Action Not Implemented"));
}

// The server started in backup-server work mode. The mode record is stored before the modules
// exist because the set of operations on offer depends on it.
class OnsBackupEnv : public OnsEnv {
protected:
    void BeforeOns() override
    {
        const CORE_CFG_HA_WORK_MODE_S stMode{1};
        ASSERT_EQ(0u, Cfg_Set(CFG_HA_WORK_MODE_CMD, &stMode));
    }
};

TEST_F(OnsBackupEnv, BackupModeServesItsListOnly)
{
    // GetProfiles is answered in the normal work mode, so the "not implemented" fault here comes
    // from the mode alone. GetNetworkProtocols is on the mode's own list and works as before.
    EXPECT_TRUE(Has(Post(Envelope("<trt:GetProfiles/>", Token("admin", "123456"))), "Optional Action Not Implemented"));
    EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, Token("admin", "123456"))), "200 OK"));
}

/* The backup-server operations take the setting right or the hosts'
 * account; a plain user is refused before anything goes to "HA". */
TEST_F(OnsBackupEnv, BackupOperationsNeedTheSettingRightOrTheHostsAccount)
{
    // Neither account has a device right. When the second one is admitted below, that is due to
    // its name, USER_NAME_BACKUP, and not to rights; the viewer shows what an account without
    // rights gets otherwise.
    AddAccount("viewer", "viewer-pass1", 0, 1u << 0);
    AddAccount(USER_NAME_BACKUP, "ha-pass-1", 0, 0);
    const std::string strBody =
        "<tpl:RemoveHostFromBackupServer xmlns:tpl=\"urn:nvrcore:onvif-ext:wsdl\"><tpl:HostId>4</tpl:HostId>"
        "</tpl:RemoveHostFromBackupServer>";
    struct {
        const char *pszName;
        std::string strHeader;
        bool bRefused;
    } astCases[] = {
        {"plain user", Token("viewer", "viewer-pass1"), true},
        {"admin", Token("admin", "123456"), false},
        {"hosts' account", Token(USER_NAME_BACKUP, "ha-pass-1"), false},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        /* No "HA" here: an admitted request fails there, with ter:Action. */
        const std::string strRsp = Post(Envelope(strBody, stCase.strHeader));
        // The two checks are opposites. A refused caller sees the login fault, while an admitted
        // one reaches the operation, which then fails for want of its partner module. Testing both
        // tells a missing refusal from an answer of some quite different kind.
        EXPECT_EQ(stCase.bRefused, Has(strRsp, "Sender not Authorized")) << strRsp;
        EXPECT_EQ(!stCase.bRefused, Has(strRsp, "ter:Action")) << strRsp;
    }
}

/* The host operations take the hosts' account only from a configured
 * backup server: none is configured here. */
TEST_F(OnsEnv, HostOperationsRefuseTheHostsAccountFromAnyOtherPeer)
{
    AddAccount(USER_NAME_BACKUP, "ha-pass-1", 0, 0);
    AddAccount("viewer", "viewer-pass1", 0, 1u << 0);
    // The tplt prefix is declared in the body because Envelope knows tpl only. The three
    // operations stand for those that a backup server calls on a host: two that read and one that
    // switches recording.
    const char *const apszBodies[] = {
        "<tpl:GetDisksInfo xmlns:tpl=\"urn:nvrcore:onvif-ext:wsdl\"></tpl:GetDisksInfo>",
        "<tpl:GetChannelBasicInfo xmlns:tpl=\"urn:nvrcore:onvif-ext:wsdl\"></tpl:GetChannelBasicInfo>",
        "<tpl:SetRecordingControl xmlns:tpl=\"urn:nvrcore:onvif-ext:wsdl\" xmlns:tplt=\"urn:nvrcore:onvif-ext:schema\">"
        "<tpl:RecordingControl><tplt:VideoSourceToken>00200</tplt:VideoSourceToken><tplt:RecordStoreType>Manual"
        "</tplt:RecordStoreType><tplt:Start>1</tplt:Start></tpl:RecordingControl></tpl:SetRecordingControl>",
    };
    // The same body is sent by three callers. The hosts' account is known and its password right,
    // so its refusal must come from where it connects from. For the administrator only the absence
    // of a login refusal is asked, since the operation itself may still fail without its partner
    // module.
    for (const char *pszBody : apszBodies) {
        SCOPED_TRACE(pszBody);
        const std::string strRefused = Post(Envelope(pszBody, Token(USER_NAME_BACKUP, "ha-pass-1")));
        EXPECT_TRUE(Has(strRefused, "Sender not Authorized")) << strRefused;
        const std::string strPlain = Post(Envelope(pszBody, Token("viewer", "viewer-pass1")));
        EXPECT_TRUE(Has(strPlain, "Sender not Authorized")) << strPlain;
        const std::string strAdmin = Post(Envelope(pszBody, Token("admin", "123456")));
        EXPECT_FALSE(Has(strAdmin, "Sender not Authorized")) << strAdmin;
    }
}

TEST_F(OnsEnv, HandedOverSocketIsServedAndRefusedOnesAreClosed)
{
    // The socket server has to be running before the simulated web server connects to it, since
    // accepted sockets are handed over through that connection.
    ASSERT_EQ(0u, BP_SOCK_StartServer());
    WebServerSim stWeb;
    ASSERT_TRUE(stWeb.Connect());
    int s32Client = -1;
    int s32Server = -1;
    ASSERT_TRUE(TestTcpPair(&s32Client, &s32Server));
    // The request is sent after the hand-over, on the client's end of the pair. The server finds
    // nothing to read at first and must wait for the request on a connection it did not accept
    // itself.
    ASSERT_TRUE(stWeb.HandOver(ONS_SOCK_KIND_ONVIF, s32Server));
    close(s32Server); /* the kernel passed a duplicate */
    const std::string strRsp = Exchange(s32Client, HttpPost(Envelope(kGetProtocols, Token("admin", "123456"))));
    EXPECT_TRUE(Has(strRsp, "200 OK")) << strRsp;
    close(s32Client);
    /* A socket whose peer is gone is refused and closed, not served. */
    ASSERT_TRUE(TestTcpPair(&s32Client, &s32Server));
    // Linger switched on with a time of zero makes close send a reset instead of an orderly end.
    // The server's end then holds an error before it is handed over, which is the state this part
    // needs; a normal close would only show up as an end of data.
    struct linger stLinger{1, 0};
    setsockopt(s32Client, SOL_SOCKET, SO_LINGER, &stLinger, sizeof(stLinger));
    close(s32Client); /* reset: the server side has an error pending */
    ASSERT_TRUE(stWeb.HandOver(ONS_SOCK_KIND_ONVIF, s32Server));
    close(s32Server);
    /* The server still serves. */
    EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, Token("admin", "123456"))), "200 OK"));
}

TEST_F(OnsEnv, SlowClientIsCutWhileOthersAreServed)
{
    const int s32Slow = Connect();
    const std::string strReq = HttpPost(Envelope(kGetProtocols, Token("admin", "123456")));
    // One byte is enough to make the server regard the request as begun. The rest of it follows
    // far too slowly to be complete in any useful time.
    ASSERT_EQ(1, send(s32Slow, strReq.data(), 1, MSG_NOSIGNAL));
    /* The slow one holds no server thread: a second client is served at
     * once. */
    const auto tStart = std::chrono::steady_clock::now();
    // At one byte every 900 ms a request of several hundred bytes would take minutes. The loop
    // ends at the first send that fails, either because the server cut the connection or because
    // the test shut the socket down below.
    std::thread thSlow([&] {
        for (size_t i = 1; i < strReq.size(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
            if (send(s32Slow, strReq.data() + i, 1, MSG_NOSIGNAL) != 1)
                break;
        }
    });
    const std::string strRsp = Post(Envelope(kGetProtocols, Token("admin", "123456")));
    const auto tMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart);
    EXPECT_TRUE(Has(strRsp, "200 OK")) << strRsp;
    // The limit lies well under the 900 ms between two of the slow client's bytes. An answer
    // within it cannot have waited for even one more byte of the slow request.
    EXPECT_LT(tMs.count(), 500);
    // shutdown makes the thread's next send fail, so join returns after at most one more pause of
    // 900 ms. The socket is closed only after the join: closing it earlier would free the number
    // while the thread still uses it, and another socket could take it.
    shutdown(s32Slow, SHUT_RDWR);
    thSlow.join();
    close(s32Slow);
}

/* A request must arrive whole within 2 s of its connection (platform
 * time); at most 256 connections wait for theirs, the oldest going first;
 * meanwhile every whole request is served at once. */
TEST_F(OnsEnv, RequestsArriveInTimeAndWaitingConnectionsAreBounded)
{
    const int s32Slow = Connect();
    const std::string strReq = HttpPost(Envelope(kGetProtocols, Token("admin", "123456")));
    // Ten bytes are a request begun and not finished, so this connection counts as waiting just
    // like those that have sent nothing.
    ASSERT_EQ(10, send(s32Slow, strReq.data(), 10, MSG_NOSIGNAL));
    // Together with the slow one this makes 257 waiting connections, one more than may wait. The
    // oldest has to go, and that is the slow one, opened before the others.
    std::vector<int> vecIdle;
    for (int i = 0; i < 256; i++)
        vecIdle.push_back(Connect());
    /* The slow one was the oldest: it made room. */
    char c;
    // A result of 0 is the server's close. A result of -1, as expected further down, means that
    // nothing happened within the time given, so the connection is still open.
    EXPECT_EQ(0, TestReadWithin(s32Slow, &c, 1, kTestWaitMs));
    close(s32Slow);
    // A request sent whole is served although the waiting places are taken, because it does not
    // stay among the waiting connections.
    EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, Token("admin", "123456"))), "200 OK"));
    /* The idle ones go when their time is up, not before. */
    EXPECT_EQ(-1, TestReadWithin(vecIdle.back(), &c, 1, 200));
    // One millisecond over the 2 s a request may take. The fake platform clock is moved forward,
    // so the test does not have to wait that time out.
    Advance(2001);
    for (int s32Fd : vecIdle) {
        EXPECT_EQ(0, TestReadWithin(s32Fd, &c, 1, kTestWaitMs));
        close(s32Fd);
    }
    EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, Token("admin", "123456"))), "200 OK"));
}

TEST_F(OnsEnv, OversizeRequestIsRefusedAndTheServerGoesOn)
{
    // 300 KiB of text inside an element that the operation does not know. The login is valid, so
    // size is what sets this request apart from the usual one.
    const std::string strBig(300 * 1024, 'a');
    const std::string strRsp = Post(Envelope("<tds:GetNetworkProtocols><tds:X>" + strBig +
                                             "</tds:X></tds:GetNetworkProtocols>", Token("admin", "123456")));
    // Only the lack of a "200 OK" is required, which leaves room for a fault as well as for a bare
    // close. The message is cut to 200 characters in case the answer repeats the input. The
    // request after it shows that the server has survived.
    EXPECT_FALSE(Has(strRsp, "200 OK")) << strRsp.substr(0, 200);
    EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, Token("admin", "123456"))), "200 OK"));
}

TEST_F(OnsEnv, RebootAnswersOnlyOnceTheMaintenanceModuleAccepted)
{
    // The fake maintenance module accepts whatever it is asked, so nothing restarts; the test
    // looks at the answer and at the number of times command 1500 arrived.
    FakeModule &stMt = AddModule("mt", FakeModule::Mode::Answer);
    std::string strRsp = Post(Envelope("<tds:SystemReboot/>", Token("admin", "123456")));
    EXPECT_TRUE(Has(strRsp, "System is Rebooting, please wait.")) << strRsp;
    EXPECT_EQ(1u, stMt.CountCmd(1500));
    // Now the module refuses. The client must get a fault and not the rebooting message, so the
    // answer has to be formed after the module's reply has come in.
    stMt.SetMode(FakeModule::Mode::Fail);
    strRsp = Post(Envelope("<tds:SystemReboot/>", Token("admin", "123456")));
    EXPECT_TRUE(Has(strRsp, "Action Failed")) << strRsp;
    EXPECT_TRUE(Has(Post(Envelope("<tds:SystemReboot/>")), "Sender not Authorized"));
    // Two, not three: the refused request did reach the module and is counted, while the one
    // without a login was stopped before the module was asked.
    EXPECT_EQ(2u, stMt.CountCmd(1500));
}

/* GetServices with IncludeCapability: ten rows in their order, each with
 * its own address, version and capability text; without it, none carries
 * capabilities. The device and device IO services' own capability
 * answers agree with their rows. */
TEST_F(OnsEnv, EveryServiceRowCarriesItsVersionAndCapabilities)
{
    // Analogue and digital channels are added up because the services report them as one range.
    // The expected texts are built from the device's own numbers, so the test holds for any
    // channel count; with 16 channels the media row expects 48 profiles.
    const uint32_t u32Chls = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    const std::string strChls = std::to_string(u32Chls);
    // The rows are in the order of the answer, since they are compared by position. pszVersion
    // spans the end of the Major element and the start of Minor, so that
    // "2</tt:Major><tt:Minor>40" with its outer tags added gives version 2.40 in one search.
    struct {
        const char *pszNamespace;
        const char *pszPath;
        const char *pszVersion;
        std::string strCaps;
    } const astRows[] = {
        {"http://www.onvif.org/ver10/device/wsdl", "device_service", "2</tt:Major><tt:Minor>40",
         "<tds:Security TLS1.0=\"false\" TLS1.1=\"false\" TLS1.2=\"false\" OnboardKeyGeneration=\"false\" "
         "AccessPolicyConfig=\"false\" DefaultAccessPolicy=\"false\" UsernameToken=\"true\" HttpDigest=\"false\" "
         "X.509Token=\"false\" SAMLToken=\"false\" KerberosToken=\"false\" RELToken=\"false\" Dot1X=\"false\" "
         "RemoteUserHandling=\"false\" MaxUsers=\"32\" MaxUserNameLength=\"18\" MaxPasswordLength=\"62\">"},
        {"http://www.onvif.org/ver10/events/wsdl", "event", "2</tt:Major><tt:Minor>40",
         "<tev:Capabilities WSSubscriptionPolicySupport=\"true\" WSPullPointSupport=\"true\""},
        {"http://www.onvif.org/ver10/deviceIO/wsdl", "deviceio", "2</tt:Major><tt:Minor>20",
         "<tmd:Capabilities VideoSources=\"" + strChls + "\" VideoOutputs=\"0\" AudioSources=\"" + strChls +
             "\" AudioOutputs=\"0\" RelayOutputs=\"" + std::to_string(DEV_GET_ALARM_OUT_NUM()) +
             "\" DigitalInputs=\"" + std::to_string(DEV_GET_ALARM_IN_NUM()) + "\" SerialPorts=\"1\">"},
        {"http://www.onvif.org/ver20/imaging/wsdl", "imaging", "2</tt:Major><tt:Minor>40",
         "<timg:Capabilities ImageStabilization=\"true\">"},
        {"http://www.onvif.org/ver10/media/wsdl", "media", "2</tt:Major><tt:Minor>40",
         "<trt:ProfileCapabilities MaximumNumberOfProfiles=\"" + std::to_string(3 * u32Chls) + "\">"},
        {"http://www.onvif.org/ver20/ptz/wsdl", "ptz", "2</tt:Major><tt:Minor>40",
         "<tptz:Capabilities EFlip=\"true\" Reverse=\"true\" GetCompatibleConfigurations=\"false\" "
         "MoveStatus=\"false\" StatusPosition=\"false\">"},
        {"http://www.onvif.org/ver10/receiver/wsdl", "receiver", "2</tt:Major><tt:Minor>21",
         "SupportedReceivers=\"" + strChls + "\" MaximumRTSPURILength=\"127\">"},
        {"http://www.onvif.org/ver10/search/wsdl", "search", "2</tt:Major><tt:Minor>40",
         "<tse:Capabilities MetadataSearch=\"false\" GeneralStartEvents=\"true\">"},
        {"http://www.onvif.org/ver10/replay/wsdl", "replay", "2</tt:Major><tt:Minor>21",
         "<trp:Capabilities ReversePlayback=\"true\" RTP_RTSP_TCP=\"true\">"},
        {"http://www.onvif.org/ver20/analytics/wsdl", "analytics", "2</tt:Major><tt:Minor>40",
         "<tan:Capabilities RuleSupport=\"true\" AnalyticsModuleSupport=\"true\" "
         "CellBasedSceneDescriptionSupported=\"true\">"},
    };
    CFG_PORT_S stPort{};
    ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
    // Sent without a login, as a client has to find the services before it knows where to log in.
    const std::string strRsp = Post(Envelope("<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>"));
    std::vector<std::string> vecRows;
    // Cuts the answer into one piece per service, from its start tag up to the end tag. Searching
    // each piece by itself makes sure that an address or version found belongs to that service and
    // not to a neighbour.
    for (size_t ulAt = strRsp.find("<tds:Service>"); ulAt != std::string::npos;
         ulAt = strRsp.find("<tds:Service>", ulAt + 1))
        vecRows.push_back(strRsp.substr(ulAt, strRsp.find("</tds:Service>", ulAt) - ulAt));
    // ASSERT is needed, because the loop below uses the same index for vecRows and for the ten
    // expected rows. An eleventh service would read past the table.
    ASSERT_EQ(10u, vecRows.size()) << strRsp;
    for (size_t i = 0; i < vecRows.size(); i++) {
        SCOPED_TRACE(astRows[i].pszPath);
        const std::string &strRow = vecRows[i];
        EXPECT_TRUE(Has(strRow, std::string("<tds:Namespace>") + astRows[i].pszNamespace + "</tds:Namespace>")) << strRow;
        // The host is the one from the request's Host line, but the port is the configured HTTP
        // port and not the ONVIF port the request came in on.
        EXPECT_TRUE(Has(strRow, "<tds:XAddr>http://127.0.0.1:" + std::to_string(stPort.u16HttpPort) + "/onvif/" +
                                    astRows[i].pszPath + "</tds:XAddr>"))
            << strRow;
        EXPECT_TRUE(Has(strRow, std::string("<tt:Major>") + astRows[i].pszVersion + "</tt:Minor>")) << strRow;
        EXPECT_TRUE(Has(strRow, astRows[i].strCaps)) << strRow;
    }
    const std::string strBare = Post(Envelope("<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>"));
    // The last service's address is looked for first. Without it, a broken or empty answer would
    // also pass the check that no capabilities are present.
    EXPECT_TRUE(Has(strBare, "/onvif/analytics")) << strBare;
    EXPECT_FALSE(Has(strBare, "<tds:Capabilities>")) << strBare;
    /* The services' own capability answers, without a login. */
    std::string strCaps = Post(Envelope("<tds:GetServiceCapabilities/>"));
    for (const char *psz : {"UsernameToken=\"true\"", "HttpDigest=\"false\"", "MaxUsers=\"32\"", "NTP=\"1\"",
                            "Dot1XConfigurations=\"0\"", "HttpFirmwareUpgrade=\"true\"", "FirmwareUpgrade=\"false\""})
        EXPECT_TRUE(Has(strCaps, psz)) << psz << ": " << strCaps;
    EXPECT_FALSE(Has(strCaps, "tds:Misc")) << strCaps;
    strCaps = Post(Envelope("<tmd:GetServiceCapabilities xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\"/>"));
    // Index 2 is the device IO row. "<tmd:Capabilities" has 17 characters, so the text taken
    // starts at its attributes; forty of them cover VideoSources and run into the ones after it.
    // Only attributes are compared, since the element around them may have another name in this
    // answer.
    EXPECT_TRUE(Has(strCaps, vecRows[2].substr(vecRows[2].find("<tmd:Capabilities") + 17, 40))) << strCaps;
    /* The device IO service's sources by token, with a login. */
    const std::string strTmd = "xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\"";
    // The capabilities are open to anybody, the list of sources is not. The tmd prefix is declared
    // on the element itself because Envelope does not declare it.
    EXPECT_TRUE(Has(Post(Envelope("<tmd:GetVideoSources " + strTmd + "/>")), "Sender not Authorized"));
    std::string strSrc = Post(Envelope("<tmd:GetVideoSources " + strTmd + "/>", Token("admin", "123456")));
    EXPECT_TRUE(Has(strSrc, "<tmd:Token>00100</tmd:Token>")) << strSrc;
    // One token per channel is expected, so counting the start tags gives the number of channels.
    size_t ulTokens = 0;
    for (size_t ulAt = strSrc.find("<tmd:Token>"); ulAt != std::string::npos; ulAt = strSrc.find("<tmd:Token>", ulAt + 1))
        ulTokens++;
    EXPECT_EQ(static_cast<size_t>(u32Chls), ulTokens) << strSrc;
    strSrc = Post(Envelope("<tmd:GetAudioSources " + strTmd + "/>", Token("admin", "123456")));
    // The audio list begins with 00001 and goes on with the channel token 00100, which is also the
    // first video source. The search spans both elements and so fixes their order too.
    EXPECT_TRUE(Has(strSrc, "<tmd:GetAudioSourcesResponse><tmd:Token>00001</tmd:Token><tmd:Token>00100</tmd:Token>"))
        << strSrc;
}

TEST_F(OnsEnv, ServiceAddressesCarryTheHttpPortWithoutLogin)
{
    CFG_PORT_S stPort{};
    ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
    // Each address is the host of the request, the configured HTTP port and the path. The requests
    // themselves go to the ONVIF port, so an answer built from the connection's port would fail
    // here.
    const std::string strBase = "http://127.0.0.1:" + std::to_string(stPort.u16HttpPort) + "/onvif/";
    std::string strRsp = Post(Envelope("<tds:GetCapabilities/>"));
    EXPECT_TRUE(Has(strRsp, strBase + "device_service")) << strRsp;
    EXPECT_TRUE(Has(strRsp, strBase + "plus")) << strRsp;
    strRsp = Post(Envelope("<tds:GetCapabilities><tds:Category>Media</tds:Category></tds:GetCapabilities>"));
    EXPECT_TRUE(Has(strRsp, strBase + "media")) << strRsp;
    // Asking for one category must leave the others out; the device service is part of the full
    // answer checked before.
    EXPECT_FALSE(Has(strRsp, strBase + "device_service")) << strRsp;
    strRsp = Post(Envelope("<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>"));
    EXPECT_TRUE(Has(strRsp, strBase + "device_service")) << strRsp;
    EXPECT_TRUE(Has(strRsp, strBase + "analytics")) << strRsp;
    // Comparing positions fixes the order, with the device service ahead of analytics. Both were
    // found just above, so neither position can be the "not found" value.
    EXPECT_LT(strRsp.find(strBase + "device_service"), strRsp.find(strBase + "analytics"));
}

/* A request whose answer needs "conf": posted from a thread while the
 * fake module keeps the inner request and answers it with the body. */
class OnsConfEnv : public OnsEnv {
protected:
    // Post blocks until the server answers, and the server cannot answer before "conf" has
    // replied. The request therefore runs in a thread of its own while the test's thread plays
    // "conf".
    std::string PostAnswered(const std::string &strEnvelope, uint16_t u16Cmd, const std::vector<uint8_t> &vecBody)
    {
        // Fetched before the thread starts, so that "conf" is registered by the time the server
        // wants to ask it.
        FakeModule &stConf = Conf();
        std::string strRsp;
        std::thread th([&] { strRsp = Post(strEnvelope); });
        // m_ulAnswered is both the number of requests answered so far and the index of the next
        // one. On the first call it is 0: the test waits for one command and answers number 0.
        // This counts one inner request per call, so an operation that asks "conf" twice needs
        // PostServed instead.
        const size_t ulBefore = m_ulAnswered;
        if (stConf.WaitCmd(u16Cmd, ulBefore + 1)) {
            EXPECT_EQ(0u, stConf.AnswerKeptWith(ulBefore, vecBody));
        }
        // The join comes whether or not the command arrived. If it did not, the thread still ends,
        // because Exchange stops reading after its own time limit, and the caller sees the short
        // answer.
        th.join();
        m_ulAnswered++;
        return strRsp;
    }
    // "conf" is made on first use and in silent mode: it keeps the requests and answers none by
    // itself. A test that never calls this runs without the module.
    FakeModule &Conf()
    {
        if (m_pConf == nullptr)
            m_pConf = &AddModule("conf", FakeModule::Mode::Silent);
        return *m_pConf;
    }
    FakeModule *m_pConf = nullptr;
    size_t m_ulAnswered = 0;
};

std::vector<uint8_t> DevmgrAnswer()
{
    // The body of a reply to command 600. The values are picked to be recognisable in the answer:
    // the device name should come back as the host name, and device number 200 as the hardware
    // identifier.
    VMP_DEV_BASIC_S stBasic{};
    snprintf(stBasic.szDevName, sizeof(stBasic.szDevName), "Recorder-7");
    stBasic.u8DevNo = 200;
    VMP_DEV_VERSION_S stVer{};
    snprintf(stVer.szModel, sizeof(stVer.szModel), "NVR-16");
    snprintf(stVer.szSerialNo, sizeof(stVer.szSerialNo), "SN0042");
    snprintf(stVer.szSoftVersion, sizeof(stVer.szSoftVersion), "V1.2.3");
    std::vector<uint8_t> vec;
    AddIe(&vec, VMP_IE_DEV_BASIC, stBasic);
    AddIe(&vec, VMP_IE_DEV_VERSION, stVer);
    // The reply ends with an element of type 8 holding 0. It is part of what the module sends, so
    // it is kept although the tests look at nothing in it.
    AddIe(&vec, 8, VMP_U32_S{0});
    return vec;
}

TEST_F(OnsConfEnv, IdentityAndHostNameComeFromTheConfigurationModule)
{
    // The host name is given out without a login, the device information is not. Both are answered
    // from the same reply of "conf" to command 600.
    std::string strRsp = PostAnswered(Envelope("<tds:GetHostname/>"), 600, DevmgrAnswer());
    EXPECT_TRUE(Has(strRsp, "<tt:Name>Recorder-7</tt:Name>")) << strRsp;
    strRsp = PostAnswered(Envelope("<tds:GetDeviceInformation/>", Token("admin", "123456")), 600, DevmgrAnswer());
    EXPECT_TRUE(Has(strRsp, "<tds:Model>NVR-16</tds:Model>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tds:SerialNumber>SN0042</tds:SerialNumber>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tds:FirmwareVersion>V1.2.3</tds:FirmwareVersion>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tds:HardwareId>200</tds:HardwareId>")) << strRsp;
    /* No login, no question to "conf". */
    EXPECT_TRUE(Has(Post(Envelope("<tds:GetDeviceInformation/>")), "Sender not Authorized"));
    /* Host names the device cannot carry are refused before "conf" is asked. */
    for (const char *pszName : {"", "a&#x9;b", "a&#x7F;b"}) {
        SCOPED_TRACE(pszName);
        // The tab and the 0x7F character are written as character references, so they pass the XML
        // parser and reach the host name check as real characters. The empty name is refused by
        // the same fault.
        strRsp = Post(Envelope(std::string("<tds:SetHostname><tds:Name>") + pszName + "</tds:Name></tds:SetHostname>",
                               Token("admin", "123456")));
        EXPECT_TRUE(Has(strRsp, "ter:InvalidHostname")) << strRsp;
    }
    // Two questions in total, from the two requests answered above. The request without a login
    // and the three refused names added none.
    EXPECT_EQ(2u, Conf().CountCmd(600));
}

TEST_F(OnsConfEnv, SystemDateAndTimeWithoutLogin)
{
    VMP_TIME_ZONE_S stZone{};
    // Index 22 is expected to come out as "PKT-5:30". In that notation the sign is the time to add
    // to reach UTC, so a zone five and a half hours ahead of UTC has a minus.
    stZone.u8TimeZone = 22;
    VMP_DST_S stDst{};
    std::vector<uint8_t> vec;
    AddIe(&vec, VMP_IE_TIME_ZONE, stZone);
    // Flag 0x01 should read as a clock set by hand, hence "Manual" below. In the NTP tests 0x02 is
    // the value for a clock that follows a server.
    AddIe(&vec, VMP_IE_TIME_FLAGS, VMP_TIME_FLAGS_S{0x01, {}});
    AddIe(&vec, VMP_IE_NTP_SERVER, VMP_NTP_SERVER_S{});
    AddIe(&vec, VMP_IE_SYS_TIME, VMP_U32_S{1893456000u}); /* 2030-01-01 00:00:00 UTC */
    AddIe(&vec, VMP_IE_DST, stDst);
    AddIe(&vec, VMP_IE_NTP_DOMAIN, VMP_NTP_DOMAIN_S{});
    // GetSystemDateAndTime is open to a client without a login, since a client needs the device's
    // time before it can date a token that falls inside the accepted window.
    const std::string strRsp = PostAnswered(Envelope("<tds:GetSystemDateAndTime/>"), 602, vec);
    EXPECT_TRUE(Has(strRsp, "<tt:TZ>PKT-5:30</tt:TZ>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:DateTimeType>Manual</tt:DateTimeType>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:Year>2030</tt:Year>")) << strRsp;
}

// Takes the place of ending the process, so the test can see that the end was called for and go
// on. The counter is atomic because the server's side raises it while the test's thread reads it.
std::atomic<int> g_s32Exits{0};
void CountExit(int) { g_s32Exits++; }

TEST_F(OnsEnv, UpgradeAnswerThenDaemonThenProcessEnd)
{
    // Both tools are replaced by a script that logs its own name and arguments as one line. It
    // finds the test's root by cutting "/usr/bin/" and the rest from the path it was started by,
    // so it works only when run through its path under that root.
    const char *pszStandin = "#!/bin/sh\nline=${0##*/}\nfor a in \"$@\"; do line=\"$line $a\"; done\n"
                             "root=${0%/usr/bin/*}\nprintf '%s\\n' \"$line\" >>\"$root/var/log/tools.log\"\n";
    for (const char *pszTool : {"updatedaemon.sh", "killall"}) {
        const std::string strPath = std::string("/usr/bin/") + pszTool;
        m_pRoot->WriteFile(strPath, pszStandin);
        // WriteFile leaves an ordinary file, and without the execute permission the server could
        // not start it.
        ASSERT_EQ(0, chmod(m_pRoot->Path(strPath).c_str(), 0755));
    }
    // An empty log is there from the start, so reading it before any tool has run gives an empty
    // text and not a missing file.
    m_pRoot->WriteFile("/var/log/tools.log", "");
    g_s32Exits = 0;
    // Set before the request goes out: once the answer has been sent, the upgrade goes on by
    // itself and would otherwise end the test program.
    ONS_SetProcessExit(CountExit);
    FakeModule &stMt = AddModule("mt", FakeModule::Mode::Silent);
    std::string strRsp;
    // The request waits for "mt", which keeps it unanswered, so it runs in a thread. The answer
    // below gives the server the token and time that it passes on to the client.
    std::thread th([&] { strRsp = Post(Envelope("<tds:StartFirmwareUpgrade/>", Token("admin", "123456"))); });
    ASSERT_TRUE(stMt.WaitCmd(10));
    VMP_UPDATE_AUTH_S stAuth{};
    stAuth.u32Time = 1234;
    snprintf(stAuth.szToken, sizeof(stAuth.szToken), "tok3n");
    std::vector<uint8_t> vec;
    AddIe(&vec, VMP_IE_UPDATE_AUTH, stAuth);
    EXPECT_EQ(0u, stMt.AnswerKeptWith(0, vec));
    th.join();
    EXPECT_TRUE(Has(strRsp, "\"cmd\":266")) << strRsp;
    // The client needs both values for the upload that follows. They have to be the ones "mt"
    // gave, "tok3n" and 1234, and not values made up by the server.
    EXPECT_TRUE(Has(strRsp, "\"passwd\":\"tok3n\",\"publicKey\":1234")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tds:UploadDelay>PT5S</tds:UploadDelay>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tds:ExpectedDownTime>PT300S</tds:ExpectedDownTime>")) << strRsp;
    /* the end comes after two tools have run */
    ASSERT_TRUE(WaitUntil([] { return g_s32Exits.load() == 1; }, kTestProcessWaitMs));
    // The log is waited for on its own, because the script's line may be written later than the
    // moment the exit is counted.
    EXPECT_TRUE(WaitUntil([&] { return Has(m_pRoot->ReadFile("/var/log/tools.log"), "updatedaemon.sh"); },
                          kTestProcessWaitMs));
    EXPECT_TRUE(Has(m_pRoot->ReadFile("/var/log/tools.log"), "killall -9 daemon mmi_client"));
    /* Another request does not set it off again. */
    EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, Token("admin", "123456"))), "200 OK"));
    // The action belongs to the one answer that set it up. A further request that is served
    // normally must leave the count at one.
    EXPECT_EQ(1, g_s32Exits.load());
    // Puts the normal ending back. The hook is global and would otherwise stay in force for the
    // tests that follow.
    ONS_SetProcessExit(nullptr);
}

TEST_F(OnsEnv, OnvifPortChangeKeepsServing)
{
    const uint16_t u16New = VmpFreePort();
    // The event carries the new port as its data, and sizeof gives the matching length. The data
    // pointer is not const, hence the cast on a value that is only to be read.
    BP_EVENT_S stEv{1, 0x20000, sizeof(u16New), const_cast<uint16_t *>(&u16New)};
    ASSERT_EQ(0u, BP_SendEvent(m_pstOns->hModHandle, &stEv));
    // From here on Post connects to the new port. Its connection attempt may take a while, so the
    // server need not have moved by the time the event call returns.
    m_u16Onvif = u16New;
    EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, Token("admin", "123456"))), "200 OK"));
}

/* The new port is still another socket's: the server leaves its old port
 * and takes the new one as soon as it is free. */
TEST_F(OnsEnv, OnvifPortStillHeldIsTakenOnceFree)
{
    const int s32Held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    // All addresses and port 0: the kernel picks a free port, and holding it on every address
    // means the server cannot take it on any of them. getsockname then tells which port it was.
    stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t ulLen = sizeof(stAddr);
    ASSERT_EQ(0, bind(s32Held, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
    ASSERT_EQ(0, listen(s32Held, 1));
    ASSERT_EQ(0, getsockname(s32Held, reinterpret_cast<sockaddr *>(&stAddr), &ulLen));
    const uint16_t u16New = ntohs(stAddr.sin_port);
    BP_EVENT_S stEv{1, 0x20000, sizeof(u16New), const_cast<uint16_t *>(&u16New)};
    ASSERT_EQ(0u, BP_SendEvent(m_pstOns->hModHandle, &stEv));
    // A fresh connection to loopback that fails means nobody listens on the port. The socket is
    // closed whatever the outcome, as this is called again and again while waiting.
    const auto Refused = [](uint16_t u16Port) {
        const int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in stTo{};
        stTo.sin_family = AF_INET;
        stTo.sin_port = htons(u16Port);
        stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool bRefused = connect(s32Fd, reinterpret_cast<sockaddr *>(&stTo), sizeof(stTo)) != 0;
        close(s32Fd);
        return bRefused;
    };
    // The old port must be given up while the new one is still held. This also shows that the
    // event has been handled before the new port is let go below; releasing it earlier would turn
    // this into the ordinary port change.
    ASSERT_TRUE(WaitUntil([&] { return Refused(m_u16Onvif); }));
    close(s32Held);
    // The server has to find the freed port by trying again, as no second event is sent. The wait
    // in Connect covers the time until it does.
    m_u16Onvif = u16New;
    EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, Token("admin", "123456"))), "200 OK"));
}

/* ---- Clock, network and maintenance operations against scripted modules ---- */

constexpr const char *kNsTt = " xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tplt=\"urn:nvrcore:onvif-ext:schema\"";

template <class T>
bool FindIe(const std::vector<uint8_t> &vecBody, uint16_t u16Type, T *pstOut, size_t ulNth = 0)
{
    // Walks the elements by their stored lengths. The loop needs four bytes for a head, and each
    // step moves at least four, so an element without a body cannot stop it. On false pstOut is
    // left as it was.
    for (size_t i = 0; i + 4 <= vecBody.size();) {
        // The head is copied out because elements follow each other without padding and may start
        // at an odd address.
        uint16_t au16[2];
        memcpy(au16, vecBody.data() + i, 4);
        // A length that reaches past the end of the body ends the search instead of reading beyond
        // the data.
        if (i + 4 + au16[1] > vecBody.size())
            return false;
        // The count goes down only on an element of the right type that is large enough, because
        // the conditions before it must hold first. With ulNth = 1 the first match compares 1 with
        // 0 and moves on, and the second one is taken. An element longer than T is accepted and
        // its first sizeof(T) bytes are copied.
        if (au16[0] == u16Type && au16[1] >= sizeof(T) && ulNth-- == 0) {
            memcpy(pstOut, vecBody.data() + i + 4, sizeof(T));
            return true;
        }
        i += 4 + au16[1];
    }
    return false;
}

/* Fake "conf", "net" and "mt" that keep every request; PostServed answers
 * them by command from a table while the request is served. */
class OnsModulesEnv : public OnsEnv {
protected:
    using Answers = std::map<uint16_t, std::vector<uint8_t>>;
    // Finds the fake module by name or adds it, in silent mode, on first use. Later calls return
    // the same object, so requests gathered during one call of PostServed can still be looked at
    // afterwards.
    FakeModule &Mod(const char *pszName)
    {
        auto it = m_mapMods.find(pszName);
        if (it == m_mapMods.end())
            it = m_mapMods.emplace(pszName, &AddModule(pszName, FakeModule::Mode::Silent)).first;
        return *it->second;
    }
    /* A command missing from the table is refused (status 50101). */
    std::string PostServed(const std::string &strEnvelope, const Answers &mapAnswers)
    {
        // All three modules exist before the thread starts. The server can then reach each of
        // them, and the map of modules does not change while the loop below goes through it.
        for (const char *pszName : {"conf", "net", "mt"})
            (void)Mod(pszName);
        // Set after the answer is complete and read by the waiting loop. The string itself is only
        // read after the join, so it needs no protection of its own.
        std::atomic<bool> bDone{false};
        std::string strRsp;
        std::thread th([&] {
            strRsp = Post(strEnvelope);
            bDone = true;
        });
        // Answers what has come in since the last look. The index per module is held by reference
        // in m_mapServed and lasts from one PostServed to the next, so each request is answered
        // once and in its order of arrival.
        auto ServeKept = [&] {
            for (auto &[strName, pMod] : m_mapMods)
                for (size_t &i = m_mapServed[strName]; i < pMod->KeptCount(); i++) {
                    const auto it = mapAnswers.find(pMod->Head(i).u16Command);
                    // An empty table makes every question fail. Tests use that for a failing
                    // module, and also for operations that should be refused before any module is
                    // asked.
                    if (it == mapAnswers.end())
                        EXPECT_EQ(0u, pMod->AnswerKept(i, 50101));
                    else
                        EXPECT_EQ(0u, pMod->AnswerKeptWith(i, it->second));
                }
        };
        // Requests are served before the flag is looked at, so one operation may ask several
        // questions in a row, each answered on a later pass. The 30 s are twice the 15 s that
        // Exchange waits for data, so the thread normally ends by itself first.
        EXPECT_TRUE(WaitUntil([&] {
            ServeKept();
            return bDone.load();
        }, 30000));
        th.join();
        return strRsp;
    }
    /* Bodies of the requests with a command, in order. */
    std::vector<std::vector<uint8_t>> Sent(const char *pszName, uint16_t u16Cmd)
    {
        // Collects from the whole life of the fixture, including requests that were refused. Tests
        // that send several operations compare with a count taken before, or pick the later
        // entries by index.
        std::vector<std::vector<uint8_t>> vec;
        FakeModule &stMod = Mod(pszName);
        for (size_t i = 0; i < stMod.Count(); i++)
            if (stMod.Head(i).u16Command == u16Cmd)
                vec.push_back(stMod.Body(i));
        return vec;
    }
    std::map<std::string, FakeModule *> m_mapMods;
    std::map<std::string, size_t> m_mapServed;
};

std::vector<uint8_t> TimeAnswer(uint8_t u8Zone, uint8_t u8Flags, uint32_t u32Time, const char *pszDomain = "",
                                const char *pszNtpIp = "192.0.2.7")
{
    // The reply to command 602, the query for the clock. Zone, flags, time, NTP name and address
    // vary from test to test; the rest is fixed so that tests can recognise it when the server
    // sends it back in a change.
    VMP_TIME_ZONE_S stZone{};
    stZone.u8TimeZone = u8Zone;
    VMP_NTP_SERVER_S stNtp{};
    EXPECT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszNtpIp, &stNtp.stAddr));
    stNtp.u16Port = 123;
    // The interval is checked after a clock change: the server has to carry it over from this
    // reply, since the request does not mention it.
    stNtp.u16Interval = 60;
    VMP_DST_S stDst{};
    // A rule is month, week, weekday and hour, with months counted from 0 as the zone test below
    // shows. {3, 5, 0, 2} is therefore April, week 5, Sunday, 2 o'clock, and {9, 5, 0, 3} lies in
    // October. A zone text without rules must leave these as they are.
    stDst.stStart = {3, 5, 0, 2};
    stDst.stEnd = {9, 5, 0, 3};
    stDst.u8Bias = 60;
    VMP_NTP_DOMAIN_S stDomain{};
    // An empty name means the server is known by its address only; GetNTP then shows the address
    // instead of a name.
    snprintf(stDomain.szDomain, sizeof(stDomain.szDomain), "%s", pszDomain);
    std::vector<uint8_t> vec;
    AddIe(&vec, VMP_IE_TIME_ZONE, stZone);
    AddIe(&vec, VMP_IE_TIME_FLAGS, VMP_TIME_FLAGS_S{u8Flags, {}});
    AddIe(&vec, VMP_IE_NTP_SERVER, stNtp);
    AddIe(&vec, VMP_IE_SYS_TIME, VMP_U32_S{u32Time});
    AddIe(&vec, VMP_IE_DST, stDst);
    AddIe(&vec, VMP_IE_NTP_DOMAIN, stDomain);
    return vec;
}

std::string SetTimeBody(const char *pszType, bool bDst, const char *pszTz, const char *pszUtc)
{
    // A null zone or time leaves its element out altogether, which is not the same as sending it
    // empty: the server then keeps the queried zone or goes on from the queried time.
    std::string str = std::string("<tds:SetSystemDateAndTime") + kNsTt + "><tds:DateTimeType>" + pszType +
                      "</tds:DateTimeType><tds:DaylightSavings>" + (bDst ? "true" : "false") + "</tds:DaylightSavings>";
    if (pszTz != nullptr)
        str += std::string("<tds:TimeZone><tt:TZ>") + pszTz + "</tt:TZ></tds:TimeZone>";
    if (pszUtc != nullptr)
        str += std::string("<tds:UTCDateTime>") + pszUtc + "</tds:UTCDateTime>";
    return str + "</tds:SetSystemDateAndTime>";
}

constexpr const char *kUtc2030 =
    "<tt:Time><tt:Hour>0</tt:Hour><tt:Minute>0</tt:Minute><tt:Second>0</tt:Second></tt:Time>"
    "<tt:Date><tt:Year>2030</tt:Year><tt:Month>1</tt:Month><tt:Day>1</tt:Day></tt:Date>";
// The same instant as kUtc2030, in seconds since 1970. The two have to be changed together, as the
// tests work out the expected times from this number.
constexpr uint32_t kT2030 = 1893456000u;

// One request becomes two changes sent to "conf", first the zone with its daylight rules, then the
// time. The cases check both, and also how far the server gets when something in the request is
// refused.
TEST_F(OnsModulesEnv, SetSystemDateAndTimeSendsZoneThenTime)
{
    // The time "conf" reports. It differs from the requested 2030, so a change shows which of the
    // two it was made from: the NTP case sends no time, and its second change is built on this
    // one.
    const uint32_t u32Queried = 1700000000u;
    // The time sent is UTC plus the zone's offset. CST-8 is 480 minutes ahead, so 1893456000
    // becomes 1893484800; EST5 takes 300 minutes off. The rule M3.2.0/2 becomes {2, 2, 0, 2}, its
    // month counted from 0. EST5EDT3 lies two hours apart in summer, which gives a bias of 120
    // minutes.
    const struct {
        const char *pszName;
        std::string strBody;
        const char *pszFault; /* nullptr: success */
        uint8_t u8Zone;
        uint32_t u32Rule; /* bDstRule of both changes */
        VMP_DST_S stDst;  /* of the first change */
        uint8_t u8Flags;  /* of the second change */
        uint32_t u32Time;
    } astCases[] = {
        {"plain zone keeps the rules", SetTimeBody("Manual", false, "CST-8", kUtc2030), nullptr, 27, 0,
         {0, {3, 5, 0, 2}, {9, 5, 0, 3}, 60, {}}, 0x09, kT2030 + 480 * 60},
        {"rules and NTP without a time", SetTimeBody("NTP", true, "EST5EDT3,M3.2.0/2,M11.1.0/2", nullptr), nullptr, 7,
         1, {1, {2, 2, 0, 2}, {10, 1, 0, 2}, 120, {}}, 0x0A, u32Queried - 300 * 60},
        {"no zone keeps the queried one", SetTimeBody("Manual", false, nullptr, kUtc2030), nullptr, 22, 1,
         {0, {3, 5, 0, 2}, {9, 5, 0, 3}, 60, {}}, 0x09, kT2030 + 330 * 60},
        {"zone without letters", SetTimeBody("Manual", false, "+8", nullptr), "Action Failed", 0, 0, {}, 0, 0},
        {"rule hour with minutes", SetTimeBody("Manual", true, "CST6CDT,M3.2.0/2:30,M11.1.0/2", nullptr),
         "Action Failed", 0, 0, {}, 0, 0},
        {"31 February", SetTimeBody("Manual", false, "UTC0",
                                    "<tt:Time><tt:Hour>0</tt:Hour><tt:Minute>0</tt:Minute><tt:Second>0</tt:Second></tt:Time>"
                                    "<tt:Date><tt:Year>2030</tt:Year><tt:Month>2</tt:Month><tt:Day>31</tt:Day></tt:Date>"),
         "Invalid Args", 14, 0, {}, 0, 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // Changes from the earlier cases are still in the list, so this case's own begin at this
        // index.
        const size_t ulBefore = Sent("conf", 603).size();
        /* A new client each time: the guard is per client and 30 s. */
        Advance(31 * 1000);
        const std::string strRsp = PostServed(Envelope(stCase.strBody, Token("admin", "123456")),
                                              {{602, TimeAnswer(22, 0x01, u32Queried)}, {603, {}}});
        const auto vecSets = Sent("conf", 603);
        // For a refused case u8Zone tells how far it should get: 0 means the zone text itself was
        // bad and nothing was sent. The case with 31 February has zone 14, so its zone change has
        // already gone out when the date is refused, and one change is expected.
        if (stCase.pszFault != nullptr) {
            EXPECT_TRUE(Has(strRsp, stCase.pszFault)) << strRsp;
            /* A refused zone text changes nothing; a refused time comes after the zone change. */
            EXPECT_EQ(ulBefore + (stCase.u8Zone != 0 ? 1 : 0), vecSets.size());
            continue;
        }
        EXPECT_TRUE(Has(strRsp, "SetSystemDateAndTimeResponse")) << strRsp;
        // ASSERT, because the next lines take the entries at ulBefore and ulBefore + 1. The first
        // is the zone change and the second the time change.
        ASSERT_EQ(ulBefore + 2, vecSets.size());
        const auto &vecZone = vecSets[ulBefore];
        const auto &vecTime = vecSets[ulBefore + 1];
        VMP_TIME_ZONE_S stZone{};
        VMP_TIME_FLAGS_S stFlags{};
        VMP_DST_S stDst{};
        ASSERT_TRUE(FindIe(vecZone, VMP_IE_TIME_ZONE, &stZone));
        EXPECT_EQ(stCase.u8Zone, stZone.u8TimeZone);
        EXPECT_EQ(stCase.u32Rule, stZone.u32Reserved);
        ASSERT_TRUE(FindIe(vecZone, VMP_IE_TIME_FLAGS, &stFlags));
        // The zone change carries 0x08 alone. The time change adds the clock's source to it: 0x08
        // with 0x01 is 0x09 for a clock set by hand, and 0x08 with 0x02 is 0x0A for NTP.
        EXPECT_EQ(0x08, stFlags.u8Flags);
        ASSERT_TRUE(FindIe(vecZone, VMP_IE_DST, &stDst));
        // Only the first 13 bytes are compared, which leaves the filler at the end of the
        // structure out of the check.
        EXPECT_EQ(0, memcmp(&stCase.stDst, &stDst, 13));
        // The rules travel with the zone change and must not be sent a second time with the time.
        EXPECT_FALSE(FindIe(vecTime, VMP_IE_DST, &stDst));
        VMP_U32_S stTime{};
        ASSERT_TRUE(FindIe(vecTime, VMP_IE_SYS_TIME, &stTime));
        EXPECT_EQ(stCase.u32Time, stTime.u32Value);
        ASSERT_TRUE(FindIe(vecTime, VMP_IE_TIME_FLAGS, &stFlags));
        EXPECT_EQ(stCase.u8Flags, stFlags.u8Flags);
        VMP_NTP_SERVER_S stNtp{};
        // The NTP settings go along with the time change although the request does not name them.
        // The interval of 60 comes from the queried reply, so the change does not wipe what was
        // stored.
        ASSERT_TRUE(FindIe(vecTime, VMP_IE_NTP_SERVER, &stNtp));
        EXPECT_EQ(60, stNtp.u16Interval);
    }
}

TEST_F(OnsModulesEnv, SecondSetTimeWithinThirtySecondsChangesNothing)
{
    const Answers mapAns{{602, TimeAnswer(14, 0x01, kT2030)}, {603, {}}};
    const std::string strBody = SetTimeBody("Manual", false, "UTC0", kUtc2030);
    EXPECT_TRUE(Has(PostServed(Envelope(strBody, Token("admin", "123456")), mapAns), "SetSystemDateAndTimeResponse"));
    // A successful request makes two changes, zone and time, so the counts in this test go up in
    // steps of two.
    EXPECT_EQ(2u, Sent("conf", 603).size());
    Advance(29 * 1000);
    const std::string strRsp = PostServed(Envelope(strBody, Token("admin", "123456")), mapAns);
    // Within the 30 s the client is told that all went well, but "conf" is neither queried nor
    // changed: both counts stay where the first request left them.
    EXPECT_TRUE(Has(strRsp, "SetSystemDateAndTimeResponse")) << strRsp;
    EXPECT_EQ(1u, Sent("conf", 602).size());
    EXPECT_EQ(2u, Sent("conf", 603).size());
    // This brings the total to exactly 30 s after the first request, and that already counts as
    // outside. At 29 s the request was swallowed, at 30 s it goes through.
    Advance(1000);
    EXPECT_TRUE(Has(PostServed(Envelope(strBody, Token("admin", "123456")), mapAns), "SetSystemDateAndTimeResponse"));
    EXPECT_EQ(4u, Sent("conf", 603).size());
    /* Without a login nothing is asked at all. */
    EXPECT_TRUE(Has(PostServed(Envelope(strBody), mapAns), "Sender not Authorized"));
    // One query for each of the two requests that went through. The swallowed one and the one
    // without a login added none.
    EXPECT_EQ(2u, Sent("conf", 602).size());
}

TEST_F(OnsModulesEnv, NtpServerReadAndSet)
{
    // Three replies of "conf" and what GetNTP makes of them: a stored name wins over the address,
    // without a name the address is shown, and with a clock set by hand no server appears at all.
    std::string strRsp = PostServed(Envelope("<tds:GetNTP/>", Token("admin", "123456")),
                                    {{602, TimeAnswer(14, 0x02, kT2030, "pool.example.org")}});
    EXPECT_TRUE(Has(strRsp, "<tt:DNSname>pool.example.org</tt:DNSname>")) << strRsp;
    strRsp = PostServed(Envelope("<tds:GetNTP/>", Token("admin", "123456")), {{602, TimeAnswer(14, 0x02, kT2030)}});
    EXPECT_TRUE(Has(strRsp, "<tt:IPv4Address>192.0.2.7</tt:IPv4Address>")) << strRsp;
    strRsp = PostServed(Envelope("<tds:GetNTP/>", Token("admin", "123456")), {{602, TimeAnswer(14, 0x01, kT2030)}});
    EXPECT_TRUE(Has(strRsp, "<tt:FromDHCP>false</tt:FromDHCP>")) << strRsp;
    EXPECT_FALSE(Has(strRsp, "NTPManual")) << strRsp;

    // Takes the inside of the NTPManual element, so a case can leave out the address or the name
    // that its type calls for.
    const auto SetNtp = [](const char *pszHost) {
        return std::string("<tds:SetNTP") + kNsTt + "><tds:FromDHCP>false</tds:FromDHCP><tds:NTPManual>" + pszHost +
               "</tds:NTPManual></tds:SetNTP>";
    };
    const struct {
        const char *pszHost;
        const char *pszFault;
    } astRefused[] = {
        {"<tt:Type>IPv6</tt:Type><tt:IPv6Address>2001:db8::1</tt:IPv6Address>", "Optional Action Not Implemented"},
        {"<tt:Type>IPv4</tt:Type><tt:IPv4Address>224.0.0.1</tt:IPv4Address>", "ter:InvalidIPv4Address"},
        {"<tt:Type>IPv4</tt:Type>", "Invalid Args"},
        {"<tt:Type>DNS</tt:Type>", "Invalid Args"},
    };
    for (const auto &stCase : astRefused) {
        SCOPED_TRACE(stCase.pszHost);
        strRsp = PostServed(Envelope(SetNtp(stCase.pszHost), Token("admin", "123456")), {});
        EXPECT_TRUE(Has(strRsp, stCase.pszFault)) << strRsp;
    }
    EXPECT_EQ(3u, Mod("conf").Count()); /* only the three queries */

    /* By name: the clock goes to NTP, then the server change keeps the old
     * address and names the server. */
    strRsp = PostServed(Envelope(SetNtp("<tt:Type>DNS</tt:Type><tt:DNSname>ntp.example.net</tt:DNSname>"),
                                 Token("admin", "123456")),
                        {{602, TimeAnswer(14, 0x01, kT2030)}, {603, {}}});
    EXPECT_TRUE(Has(strRsp, "SetNTPResponse")) << strRsp;
    auto vecSets = Sent("conf", 603);
    // Three changes for one request: zone and time, which switch the clock to NTP, and then the
    // server itself. The indices used below follow from that order.
    ASSERT_EQ(3u, vecSets.size());
    VMP_TIME_FLAGS_S stFlags{};
    ASSERT_TRUE(FindIe(vecSets[1], VMP_IE_TIME_FLAGS, &stFlags));
    EXPECT_EQ(0x0A, stFlags.u8Flags);
    ASSERT_TRUE(FindIe(vecSets[2], VMP_IE_TIME_FLAGS, &stFlags));
    /* The query still says manual: the change asks for NTP only, or "conf"
     * would set the clock by hand and drop the server. */
    EXPECT_EQ(0x02, stFlags.u8Flags);
    VMP_NTP_DOMAIN_S stDomain{};
    ASSERT_TRUE(FindIe(vecSets[2], VMP_IE_NTP_DOMAIN, &stDomain));
    EXPECT_STREQ("ntp.example.net", stDomain.szDomain);
    VMP_NTP_SERVER_S stNtp{};
    ASSERT_TRUE(FindIe(vecSets[2], VMP_IE_NTP_SERVER, &stNtp));
    char szAddr[64] = {};
    ASSERT_EQ(0u, BP_inet_ntop(&stNtp.stAddr, szAddr, sizeof(szAddr)));
    EXPECT_STREQ("192.0.2.7", szAddr);

    /* By address, within the guard: the switch is skipped, the server set. */
    strRsp = PostServed(Envelope(SetNtp("<tt:Type>IPv4</tt:Type><tt:IPv4Address>198.51.100.9</tt:IPv4Address>"),
                                 Token("admin", "123456")),
                        {{602, TimeAnswer(14, 0x02, kT2030)}, {603, {}}});
    EXPECT_TRUE(Has(strRsp, "SetNTPResponse")) << strRsp;
    vecSets = Sent("conf", 603);
    // One change more than before. The clock was switched a moment ago by the same client, so
    // those two changes are left out within the 30 s, but the server change is sent regardless.
    ASSERT_EQ(4u, vecSets.size());
    // A server given by address comes without the name element; the name is not sent along empty.
    EXPECT_FALSE(FindIe(vecSets[3], VMP_IE_NTP_DOMAIN, &stDomain));
    ASSERT_TRUE(FindIe(vecSets[3], VMP_IE_NTP_SERVER, &stNtp));
    ASSERT_EQ(0u, BP_inet_ntop(&stNtp.stAddr, szAddr, sizeof(szAddr)));
    EXPECT_STREQ("198.51.100.9", szAddr);
}

/* "net" of a recorder with one NIC of its own (eth0) and a bond that the
 * single-NIC work mode does not show. */
class OnsNetEnv : public OnsModulesEnv {
protected:
    void BeforeOns() override
    {
        // Both NICs have stored names, eth0 for index 0 and eth1 for index 1. If eth1 is missing
        // from an answer, that is due to the work mode and not to a missing name.
        for (uint8_t u8Idx : {0, 1}) {
            CFG_NIC_NAME_S stName{};
            stName.u8NicIdx = u8Idx;
            snprintf(stName.szName, sizeof(stName.szName), "eth%u", u8Idx);
            ASSERT_EQ(0u, Cfg_Set(CFG_NIC_NAME_CMD, &stName));
        }
    }
    // Builds the code by which "net" tells which NIC the elements after it belong to. Type 12 with
    // channel 1 is the NIC the replies name eth0, and type 15 is the bond. The channel is written
    // to two fields that have to agree.
    static VMP_RES_CODE_S Nic(uint8_t u8Type, uint8_t u8Chl)
    {
        VMP_RES_CODE_S st{};
        st.u8DevType = 16;
        st.u8MappingChlIndex = u8Chl;
        st.u8ResType = u8Type;
        st.u8ChlID = u8Chl;
        return st;
    }
    // The replies of "net" by command, made anew on every call. A test can change its copy, for
    // instance replace the details under 1213 or erase 1214 to have a change refused, without
    // touching any other test.
    Answers NetAnswers(const char *pszIp = "192.168.1.20", const char *pszGw = "192.168.1.1")
    {
        Answers map;
        std::vector<uint8_t> vec;
        AddIe(&vec, VMP_IE_NET_MODE, VMP_NET_MODE_S{1 | 2});
        // The bond is listed first, so code that simply took the first NIC of the list would pick
        // the wrong one.
        AddIe(&vec, 5, Nic(15, 2));
        AddIe(&vec, 5, Nic(12, 1));
        map[1212] = vec;
        vec.clear();
        VMP_DNS_S stDns{};
        EXPECT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.0.2.53", &stDns.stPreferred));
        // Two different DNS addresses are given. GetDNS is to show only the preferred one, while
        // SetDNS has to send the alternate back unchanged.
        EXPECT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.0.2.54", &stDns.stAlternate));
        AddIe(&vec, 5, Nic(12, 1));
        AddIe(&vec, VMP_IE_DNS, stDns);
        AddIe(&vec, VMP_IE_NET_MODE, VMP_NET_MODE_S{1});
        map[1215] = vec;
        vec.clear();
        // Link mode 5, a recognisable hardware address and an MTU of 1500. The set test checks
        // that the link mode returns unchanged when only the MTU is asked to change.
        VMP_NIC_LINK_INFO_S stLink{5, 0, {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc}, 1500};
        VMP_NIC_ADDR_S stV4{};
        EXPECT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszIp, &stV4.stAddr));
        EXPECT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszGw, &stV4.stGateway));
        stV4.u32Mask = 24;
        AddIe(&vec, 5, Nic(12, 1));
        AddIe(&vec, VMP_IE_NIC_LINK_INFO, stLink);
        // The NIC's code comes again ahead of the address: one code introduces the link data and a
        // second one the addresses and the name.
        AddIe(&vec, 5, Nic(12, 1));
        AddIe(&vec, VMP_IE_NIC_IPV4, stV4);
        AddIe(&vec, VMP_IE_NIC_NAME, VMP_NIC_NAME_S{"eth0"});
        map[1213] = vec;
        // The two commands that change something succeed with an empty body. What the server sent
        // with them is read afterwards through Sent.
        map[1214] = {};
        map[1216] = {};
        return map;
    }
};

TEST_F(OnsNetEnv, NetworkInterfacesAreTheWorkingNicsOfNet)
{
    std::string strRsp = PostServed(Envelope("<tds:GetNetworkInterfaces/>", Token("admin", "123456")), NetAnswers());
    EXPECT_TRUE(Has(strRsp, "token=\"eth0\"")) << strRsp;
    // The bond is in the NIC list, but the work mode does not show it, so its name must not appear
    // anywhere in the answer.
    EXPECT_FALSE(Has(strRsp, "eth1")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:HwAddress>00:11:22:aa:bb:cc</tt:HwAddress>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:MTU>1500</tt:MTU>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:Address>192.168.1.20</tt:Address><tt:PrefixLength>24</tt:PrefixLength>")) << strRsp;
    strRsp = PostServed(Envelope("<tds:GetNetworkDefaultGateway/>", Token("admin", "123456")), NetAnswers());
    EXPECT_TRUE(Has(strRsp, "<tt:IPv4Address>192.168.1.1</tt:IPv4Address>")) << strRsp;
    strRsp = PostServed(Envelope("<tds:GetDNS/>", Token("admin", "123456")), NetAnswers());
    EXPECT_TRUE(Has(strRsp, "<tt:IPv4Address>192.0.2.53</tt:IPv4Address>")) << strRsp;
    // The alternate address is known to the server from the same reply and is left out on purpose;
    // only the preferred server is reported.
    EXPECT_FALSE(Has(strRsp, "192.0.2.54")) << strRsp;
    /* "net" failing: 326. */
    EXPECT_TRUE(Has(PostServed(Envelope("<tds:GetNetworkInterfaces/>", Token("admin", "123456")), {}), "Action Failed"));
}

/* Link settings follow the NIC's link-mode code; an interface with IPv4
 * shows IPv6 disabled, an IPv6-only one shows IPv4 disabled and its IPv6
 * address without DHCP. */
TEST_F(OnsNetEnv, NetworkInterfacesShowLinkAndTheAddressFamilyInUse)
{
    // The link-mode code sets the negotiation, speed and duplex shown: 0 is automatic and shown as
    // 100 full, 2 is 10 half, 5 is 1000 full. An unknown code such as 9 must not break the answer;
    // it gives speed 0. With both address families present IPv4 wins, and IPv6 is shown as
    // disabled.
    struct {
        const char *pszName;
        uint8_t u8LinkMode;
        bool bV4;
        bool bV6;
        const char *pszLink;
        const char *pszV4;
        const char *pszV6;
    } astCases[] = {
        {"automatic, IPv4 and IPv6", 0, true, true,
         "<tt:AutoNegotiation>true</tt:AutoNegotiation><tt:Speed>100</tt:Speed><tt:Duplex>Full</tt:Duplex>",
         "<tt:IPv4><tt:Enabled>true</tt:Enabled>", "<tt:IPv6><tt:Enabled>false</tt:Enabled></tt:IPv6>"},
        {"10 half, IPv6 only", 2, false, true,
         "<tt:AutoNegotiation>false</tt:AutoNegotiation><tt:Speed>10</tt:Speed><tt:Duplex>Half</tt:Duplex>",
         "<tt:IPv4><tt:Enabled>false</tt:Enabled><tt:Config><tt:DHCP>false</tt:DHCP></tt:Config></tt:IPv4>",
         "<tt:IPv6><tt:Enabled>true</tt:Enabled><tt:Config><tt:DHCP>Off</tt:DHCP><tt:Manual>"
         "<tt:Address>2001:db8::20</tt:Address><tt:PrefixLength>64</tt:PrefixLength></tt:Manual></tt:Config></tt:IPv6>"},
        {"1000 full, no address", 5, false, false,
         "<tt:AutoNegotiation>false</tt:AutoNegotiation><tt:Speed>1000</tt:Speed><tt:Duplex>Full</tt:Duplex>",
         "<tt:IPv4><tt:Enabled>false</tt:Enabled><tt:Config><tt:DHCP>false</tt:DHCP></tt:Config></tt:IPv4>", "<tt:IPv6><tt:Enabled>false</tt:Enabled></tt:IPv6>"},
        {"unknown code", 9, true, false,
         "<tt:AutoNegotiation>false</tt:AutoNegotiation><tt:Speed>0</tt:Speed><tt:Duplex>Full</tt:Duplex>",
         "<tt:IPv4><tt:Enabled>true</tt:Enabled>", "<tt:IPv6><tt:Enabled>false</tt:Enabled></tt:IPv6>"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // Only the reply with the NIC's details is rebuilt. The NIC list and the other replies
        // stay as in the standard set.
        Answers mapAns = NetAnswers();
        std::vector<uint8_t> vec;
        const VMP_NIC_LINK_INFO_S stLink{stCase.u8LinkMode, 0, {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc}, 1500};
        AddIe(&vec, 5, Nic(12, 1));
        AddIe(&vec, VMP_IE_NIC_LINK_INFO, stLink);
        AddIe(&vec, 5, Nic(12, 1));
        // An address family that is not in use is left out of the reply altogether, and the server
        // has to cope with the missing element.
        if (stCase.bV4) {
            VMP_NIC_ADDR_S stV4{};
            ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.168.1.20", &stV4.stAddr));
            stV4.u32Mask = 24;
            AddIe(&vec, VMP_IE_NIC_IPV4, stV4);
        }
        if (stCase.bV6) {
            VMP_NIC_ADDR_S stV6{};
            ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV6, "2001:db8::20", &stV6.stAddr));
            stV6.u32Mask = 64;
            AddIe(&vec, VMP_IE_NIC_IPV6, stV6);
        }
        AddIe(&vec, VMP_IE_NIC_NAME, VMP_NIC_NAME_S{"eth0"});
        mapAns[1213] = vec;
        const std::string strRsp = PostServed(Envelope("<tds:GetNetworkInterfaces/>", Token("admin", "123456")), mapAns);
        // The same link text is expected twice, as the wanted and as the actual settings.
        // Searching for the whole Link element in one piece also fixes the order of its parts.
        EXPECT_TRUE(Has(strRsp, std::string("<tt:Link><tt:AdminSettings>") + stCase.pszLink +
                                    "</tt:AdminSettings><tt:OperSettings>" + stCase.pszLink +
                                    "</tt:OperSettings><tt:InterfaceType>6</tt:InterfaceType></tt:Link>"))
            << strRsp;
        EXPECT_TRUE(Has(strRsp, stCase.pszV4)) << strRsp;
        EXPECT_TRUE(Has(strRsp, stCase.pszV6)) << strRsp;
        /* Info, Link, IPv4, IPv6: the schema's order. */
        EXPECT_LT(strRsp.find("<tt:Info>"), strRsp.find("<tt:Link>")) << strRsp;
        EXPECT_LT(strRsp.find("<tt:Link>"), strRsp.find("<tt:IPv4>")) << strRsp;
        EXPECT_LT(strRsp.find("<tt:IPv4>"), strRsp.find("<tt:IPv6>")) << strRsp;
    }
}

TEST_F(OnsNetEnv, SetNetworkInterfacesChecksBeforeNetChanges)
{
    // strSet is the inside of the NetworkInterface element. Cases join the pieces made by V4 and
    // Gw to set an address, a gateway, or both in one request.
    const auto Body = [](const char *pszToken, const std::string &strSet) {
        return std::string("<tds:SetNetworkInterfaces") + kNsTt + "><tds:InterfaceToken>" + pszToken +
               "</tds:InterfaceToken><tds:NetworkInterface>" + strSet + "</tds:NetworkInterface></tds:SetNetworkInterfaces>";
    };
    const auto V4 = [](const char *pszIp, int s32Len) {
        return std::string("<tt:IPv4><tt:Manual><tt:Address>") + pszIp + "</tt:Address><tt:PrefixLength>" +
               std::to_string(s32Len) + "</tt:PrefixLength></tt:Manual></tt:IPv4>";
    };
    const auto Gw = [](const char *pszGw) {
        return std::string("<tt:Extension><tplt:Gateway><tplt:DefaultGateway>") + pszGw +
               "</tplt:DefaultGateway></tplt:Gateway></tt:Extension>";
    };
    const struct {
        const char *pszName;
        std::string strBody;
        const char *pszFault;
    } astRefused[] = {
        {"token without h", Body("lan0", "<tt:MTU>1400</tt:MTU>"), "ter:InvalidNetworkInterface"},
        {"bond token", Body("eth1", "<tt:MTU>1400</tt:MTU>"), "ter:InvalidNetworkInterface"},
        {"disable", Body("eth0", "<tt:Enabled>false</tt:Enabled>"), "Optional Action Not Implemented"},
        {"MTU above 1500", Body("eth0", "<tt:MTU>1501</tt:MTU>"), "ter:InvalidMtuValue"},
        {"MTU below 1280", Body("eth0", "<tt:MTU>1279</tt:MTU>"), "ter:InvalidMtuValue"},
        {"loopback address", Body("eth0", V4("127.0.0.5", 24)), "ter:InvalidIPv4Address"},
        {"two dots", Body("eth0", V4("192.168.1", 24)), "ter:InvalidIPv4Address"},
        {"gateway elsewhere", Body("eth0", V4("192.168.1.30", 24) + Gw("192.168.2.1")), "ter:InvalidGatewayAddress"},
        {"gateway is the broadcast", Body("eth0", V4("192.168.1.30", 24) + Gw("192.168.1.255")),
         "ter:InvalidGatewayAddress"},
        {"gateway outside the current network", Body("eth0", Gw("10.0.0.1")), "ter:InvalidGatewayAddress"},
    };
    for (const auto &stCase : astRefused) {
        SCOPED_TRACE(stCase.pszName);
        const std::string strRsp = PostServed(Envelope(stCase.strBody, Token("admin", "123456")), NetAnswers());
        EXPECT_TRUE(Has(strRsp, stCase.pszFault)) << strRsp;
    }
    // None of the ten refused requests may have led to a change. The faults alone would not show
    // that, since a check could also come after the change was sent.
    EXPECT_TRUE(Sent("net", 1214).empty());

    std::string strRsp = PostServed(
        Envelope(Body("eth0", "<tt:MTU>1400</tt:MTU>" + V4("192.168.1.30", 24) + Gw("192.168.1.254")),
                 Token("admin", "123456")),
        NetAnswers());
    // The new settings are in force without a restart, and the client is told so.
    EXPECT_TRUE(Has(strRsp, "<tds:RebootNeeded>false</tds:RebootNeeded>")) << strRsp;
    auto vecSets = Sent("net", 1214);
    ASSERT_EQ(1u, vecSets.size());
    VMP_NIC_LINK_INFO_S stLink{};
    ASSERT_TRUE(FindIe(vecSets[0], VMP_IE_NIC_LINK_INFO, &stLink));
    // The MTU travels in the field u32LinkSet, and u8LinkSet beside it is the link mode. The 5 was
    // not in the request, so it must have been taken over from what "net" reported.
    EXPECT_EQ(1400u, stLink.u32LinkSet);
    EXPECT_EQ(5, stLink.u8LinkSet);
    VMP_NIC_ADDR_S stV4{};
    ASSERT_TRUE(FindIe(vecSets[0], VMP_IE_NIC_IPV4, &stV4));
    char szAddr[64] = {};
    ASSERT_EQ(0u, BP_inet_ntop(&stV4.stAddr, szAddr, sizeof(szAddr)));
    EXPECT_STREQ("192.168.1.30", szAddr);
    ASSERT_EQ(0u, BP_inet_ntop(&stV4.stGateway, szAddr, sizeof(szAddr)));
    EXPECT_STREQ("192.168.1.254", szAddr);
    EXPECT_EQ(24u, stV4.u32Mask);
    /* "net" refusing the change: its code answers (a generic fault). */
    Answers mapFail = NetAnswers();
    // Without an entry for 1214 the change is refused while the queries before it still succeed.
    // That separates this case from a "net" that fails from the start.
    mapFail.erase(1214);
    strRsp = PostServed(Envelope(Body("eth0", "<tt:MTU>1400</tt:MTU>"), Token("admin", "123456")), mapFail);
    EXPECT_FALSE(Has(strRsp, "200 OK")) << strRsp;

    /* Gateways and DNS. */
    strRsp = PostServed(Envelope(std::string("<tds:SetNetworkDefaultGateway><tds:IPv4Address>192.168.1.2</tds:IPv4Address>"
                                             "<tds:IPv4Address>192.168.1.3</tds:IPv4Address></tds:SetNetworkDefaultGateway>"),
                                 Token("admin", "123456")),
                        NetAnswers());
    EXPECT_TRUE(Has(strRsp, "SetNetworkDefaultGatewayResponse")) << strRsp;
    vecSets = Sent("net", 1214);
    // The accepted change, the one "net" refused, which is recorded too, and now the gateway. The
    // gateway change is therefore entry 2.
    ASSERT_EQ(3u, vecSets.size()); /* one working NIC: the second address unused */
    ASSERT_TRUE(FindIe(vecSets[2], VMP_IE_NIC_IPV4, &stV4));
    ASSERT_EQ(0u, BP_inet_ntop(&stV4.stGateway, szAddr, sizeof(szAddr)));
    EXPECT_STREQ("192.168.1.2", szAddr);
    EXPECT_TRUE(Has(PostServed(Envelope("<tds:SetNetworkDefaultGateway><tds:IPv6Address>2001:db8::1</tds:IPv6Address>"
                                        "</tds:SetNetworkDefaultGateway>", Token("admin", "123456")), NetAnswers()),
                    "Optional Action Not Implemented"));
    const auto SetDns = [](const char *pszEntry) {
        return std::string("<tds:SetDNS") + kNsTt + "><tds:FromDHCP>false</tds:FromDHCP>" + pszEntry + "</tds:SetDNS>";
    };
    // A request without any DNS entry is accepted and does nothing; the stored servers are not
    // cleared, as the missing 1216 shows.
    EXPECT_TRUE(Has(PostServed(Envelope(SetDns(""), Token("admin", "123456")), NetAnswers()), "SetDNSResponse"));
    EXPECT_TRUE(Sent("net", 1216).empty());
    EXPECT_TRUE(Has(PostServed(Envelope(SetDns("<tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0"
                                               "</tt:IPv4Address></tds:DNSManual>"), Token("admin", "123456")),
                               NetAnswers()),
                    "ter:InvalidIPv4Address"));
    strRsp = PostServed(Envelope(SetDns("<tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>198.51.100.53"
                                        "</tt:IPv4Address></tds:DNSManual>"), Token("admin", "123456")),
                        NetAnswers());
    EXPECT_TRUE(Has(strRsp, "SetDNSResponse")) << strRsp;
    const auto vecDns = Sent("net", 1216);
    ASSERT_EQ(1u, vecDns.size());
    VMP_DNS_S stDns{};
    ASSERT_TRUE(FindIe(vecDns[0], VMP_IE_DNS, &stDns));
    ASSERT_EQ(0u, BP_inet_ntop(&stDns.stPreferred, szAddr, sizeof(szAddr)));
    EXPECT_STREQ("198.51.100.53", szAddr);
    ASSERT_EQ(0u, BP_inet_ntop(&stDns.stAlternate, szAddr, sizeof(szAddr)));
    // The request names one server, which becomes the preferred one. The alternate stays as "net"
    // reported it instead of being emptied.
    EXPECT_STREQ("192.0.2.54", szAddr);
    /* A viewer without the configuration right changes nothing. */
    EXPECT_TRUE(Has(PostServed(Envelope(SetDns(""), Token("nobody", "x")), NetAnswers()), "Sender not Authorized"));
}

TEST_F(OnsModulesEnv, FactoryDefaultAsksTheMaintenanceModule)
{
    // The kind of reset selects the command sent to "mt": Soft leads to 1502 and Hard to 1503.
    const auto Body = [](const char *pszKind) {
        return std::string("<tds:SetSystemFactoryDefault><tds:FactoryDefault>") + pszKind +
               "</tds:FactoryDefault></tds:SetSystemFactoryDefault>";
    };
    EXPECT_TRUE(Has(PostServed(Envelope(Body("Soft"), Token("admin", "123456")), {{1502, {}}}),
                    "SetSystemFactoryDefaultResponse"));
    EXPECT_TRUE(Has(PostServed(Envelope(Body("Hard"), Token("admin", "123456")), {{1503, {}}}),
                    "SetSystemFactoryDefaultResponse"));
    // Nothing is in the table, so "mt" refuses, and the client must hear of the failure instead of
    // getting a success.
    EXPECT_TRUE(Has(PostServed(Envelope(Body("Hard"), Token("admin", "123456")), {}), "Action Failed"));
    EXPECT_TRUE(Has(PostServed(Envelope(Body("Soft")), {}), "Sender not Authorized"));
    EXPECT_EQ(1u, Mod("mt").CountCmd(1502));
    // The refused request reached the module and counts like the accepted one. The request without
    // a login asked for Soft and does not show up in the count of 1502.
    EXPECT_EQ(2u, Mod("mt").CountCmd(1503));
}

TEST_F(OnsModulesEnv, ScopesShowTheDeviceNameAsTheOneConfigurableScope)
{
    // The location scope comes first and must be passed over without an error, because a name
    // scope follows. The name has 76 characters, more than the device name can hold.
    const std::string strSet = "<tds:SetScopes><tds:Scopes>onvif://www.onvif.org/location/x</tds:Scopes>"
                               "<tds:Scopes>onvif://www.onvif.org/name/Front-" + std::string(70, 'n') +
                               "</tds:Scopes></tds:SetScopes>";
    EXPECT_TRUE(Has(PostServed(Envelope(strSet, Token("admin", "123456")), {}), "SetScopesResponse"));
    CFG_DEV_BASIC_S stBasic{};
    ASSERT_EQ(0u, Cfg_Get(CFG_DEV_BASIC_CMD, &stBasic));
    // 63 characters are kept, "Front-" and 57 of the 70 letters, which leaves room for the
    // terminator. The name is cut and not refused.
    EXPECT_EQ("Front-" + std::string(57, 'n'), std::string(stBasic.szDevName));
    // The location scope alone gives the server nothing it can set, and that is an error.
    EXPECT_TRUE(Has(PostServed(Envelope("<tds:SetScopes><tds:Scopes>onvif://www.onvif.org/location/x</tds:Scopes>"
                                        "</tds:SetScopes>", Token("admin", "123456")), {}),
                    "Invalid Args"));
    const std::string strRsp = PostServed(Envelope("<tds:GetScopes/>", Token("admin", "123456")), {});
    size_t ulScopes = 0, ulConfigurable = 0;
    for (size_t i = strRsp.find("<tt:ScopeDef>"); i != std::string::npos; i = strRsp.find("<tt:ScopeDef>", i + 1)) {
        ulScopes++;
        // The text compared has 35 characters and includes the start of the end tag, so the value
        // has to be exactly "Configurable". Just one scope may have it, the device name, as the
        // other thirteen are fixed.
        ulConfigurable += strRsp.compare(i, 35, "<tt:ScopeDef>Configurable</tt:Scope") == 0 ? 1 : 0;
    }
    EXPECT_EQ(14u, ulScopes) << strRsp;
    EXPECT_EQ(1u, ulConfigurable) << strRsp;
    EXPECT_TRUE(Has(strRsp, "onvif://www.onvif.org/name/Front-nnn")) << strRsp;
}

TEST_F(OnsEnv, MaintenanceCommandsShowTheWaitingSockets)
{
    ASSERT_EQ(0u, BP_SOCK_StartServer());
    /* The first handed-over client sent one byte and holds the server
     * thread, so the second waits in the queue. */
    WebServerSim stWeb;
    // The hand-over path is used on purpose. A slow client on the ONVIF port holds no server
    // thread, as tested above, but a handed-over one does, and that makes the second socket wait
    // where the command can see it.
    ASSERT_TRUE(stWeb.Connect());
    int s32Slow = -1;
    int s32Server = -1;
    ASSERT_TRUE(TestTcpPair(&s32Slow, &s32Server));
    ASSERT_EQ(1, send(s32Slow, "P", 1, MSG_NOSIGNAL));
    ASSERT_TRUE(stWeb.HandOver(ONS_SOCK_KIND_ONVIF, s32Server));
    close(s32Server);
    int s32Client = -1;
    ASSERT_TRUE(TestTcpPair(&s32Client, &s32Server));
    ASSERT_TRUE(stWeb.HandOver(ONS_SOCK_KIND_ONVIF, s32Server));
    close(s32Server);
    std::string strOut;
    // The command is repeated until the second socket shows up in the queue, as the hand-over is
    // worked off by another thread. The last output is kept in strOut so that a failure can print
    // it.
    EXPECT_TRUE(WaitUntil([&] { return Has(strOut = TestRunMt("run ons http-fd-list"), "count:1    fd:"); })) << strOut;
    EXPECT_TRUE(Has(TestRunMt("run ons subscribe"), "EventNum:")) << "run ons subscribe";
    // Nothing streams in this test, so each list has to come back with a total of zero. The
    // argument, given or left out, must not upset the command.
    for (const char *pszLine : {"run ons rtsp-talk 0", "run ons rtsp-live 3", "run ons rtsp-vod"}) {
        SCOPED_TRACE(pszLine);
        EXPECT_TRUE(Has(TestRunMt(pszLine), "total:0")) << pszLine;
    }
    EXPECT_TRUE(Has(TestRunMt("run ons search-session 0"), "search-session-count:0"));
    /* The slow client goes: the waiting socket is served. */
    close(s32Slow);
    // The waiting client sends its request only now. The server must take the socket from the
    // queue after the slow one is gone and then read from it as usual.
    const std::string strRsp = Exchange(s32Client, HttpPost(Envelope(kGetProtocols, Token("admin", "123456"))));
    EXPECT_TRUE(Has(strRsp, "200 OK")) << strRsp;
    close(s32Client);
    // With both sockets dealt with the list is empty and prints no count line.
    EXPECT_FALSE(Has(TestRunMt("run ons http-fd-list"), "count:"));
    BP_MT_ResetAll(); /* its socket lives under this test's root */
}

TEST(OnsFaults, CodesBecomeFaultsInBothSoapVersions)
{
    // Codes 256 and 104 lead to one and the same fault, and 302 to one with an empty reason text.
    // The last three rows have no fault of their own: 353, for one, lies just past 352, which
    // does.
    const struct {
        uint32_t u32Code;
        const char *pszValue;  /* nullptr: the library's generic fault (none set here) */
        const char *pszSub;    /* first subcode, SOAP 1.2 */
        const char *pszReason; /* SOAP 1.2 reason, SOAP 1.1 faultstring */
        const char *psz11Code;
    } astCases[] = {
        {256, "SOAP-ENV:Receiver", "ter:OutofMemory", "Out of Memory", "SOAP-ENV:Server"},
        {104, "SOAP-ENV:Receiver", "ter:OutofMemory", "Out of Memory", "SOAP-ENV:Server"},
        {257, "SOAP-ENV:Sender", "ter:InvalidArgVal", "Invalid token", "SOAP-ENV:Client"},
        {302, "SOAP-ENV:Sender", "ter:InvalidArgVal", "", "SOAP-ENV:Client"},
        {325, "SOAP-ENV:Receiver", "ter:ActionNotSupported", "Optional Action Not Implemented", "SOAP-ENV:Server"},
        {352, "SOAP-ENV:Receiver", "ter:Action", "Host number exceed", "SOAP-ENV:Server"},
        {102, nullptr, nullptr, nullptr, nullptr},
        {255, nullptr, nullptr, nullptr, nullptr},
        {353, nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto &st : astCases) {
        // The same code is turned into a fault for SOAP 1.2 and for 1.1. Both have to be tried,
        // because the parts of the fault structure that are filled in differ.
        for (const short s16Version : {short{2}, short{1}}) {
            SCOPED_TRACE(std::to_string(st.u32Code) + " SOAP 1." + (s16Version == 2 ? "2" : "1"));
            struct soap *pstSoap = soap_new();
            // In a running server the version comes from the request's envelope. There is no
            // request here, so it is set by hand before the fault is made.
            pstSoap->version = s16Version;
            // ONS_ProcessResult takes nothing but the code. It finds the context to put the fault
            // into through this global, so it must be set before the call.
            gpstOnsCurSoap = pstSoap;
            EXPECT_EQ(SOAP_FAULT, ONS_ProcessResult(st.u32Code));
            if (st.pszValue == nullptr) {
                // A code without a fault of its own is still reported as SOAP_FAULT but leaves the
                // structure empty, and the library then supplies its general text.
                EXPECT_EQ(nullptr, pstSoap->fault);
            } else if (s16Version == 2) {
                ASSERT_NE(nullptr, pstSoap->fault);
                ASSERT_NE(nullptr, pstSoap->fault->SOAP_ENV__Code);
                EXPECT_STREQ(st.pszValue, pstSoap->fault->SOAP_ENV__Code->SOAP_ENV__Value);
                ASSERT_NE(nullptr, pstSoap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode);
                EXPECT_STREQ(st.pszSub, pstSoap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Value);
                EXPECT_STREQ(st.pszReason, pstSoap->fault->SOAP_ENV__Reason->SOAP_ENV__Text);
                // Under SOAP 1.2 the detail is ready-made markup in the __any member. Under 1.1 it
                // is a typed value, checked as a string in the other branch.
                EXPECT_NE(nullptr, strstr(pstSoap->fault->SOAP_ENV__Detail->__any, "<fault"));
            } else {
                ASSERT_NE(nullptr, pstSoap->fault);
                EXPECT_STREQ(st.psz11Code, pstSoap->fault->faultcode);
                EXPECT_STREQ(st.pszReason, pstSoap->fault->faultstring);
                ASSERT_NE(nullptr, pstSoap->fault->detail);
                EXPECT_EQ(SOAP_TYPE_string, pstSoap->fault->detail->__type);
            }
            // The global is cleared before the context it points to goes away. The three calls
            // then release the context in the library's order: class instances, the rest of its
            // data, and last the context itself.
            gpstOnsCurSoap = nullptr;
            soap_destroy(pstSoap);
            soap_end(pstSoap);
            soap_free(pstSoap);
        }
    }
}

TEST_F(OnsEnv, UpgradeActionDoesNotRunWhenTheClientLeftBeforeTheAnswer)
{
    // A shorter script than in the upgrade test above: the tool's name is enough here, as the log
    // is expected to stay empty.
    const char *pszStandin = "#!/bin/sh\nroot=${0%/usr/bin/*}\necho \"${0##*/}\" >>\"$root/var/log/tools.log\"\n";
    for (const char *pszTool : {"updatedaemon.sh", "killall"}) {
        const std::string strPath = std::string("/usr/bin/") + pszTool;
        m_pRoot->WriteFile(strPath, pszStandin);
        ASSERT_EQ(0, chmod(m_pRoot->Path(strPath).c_str(), 0755));
    }
    m_pRoot->WriteFile("/var/log/tools.log", "");
    g_s32Exits = 0;
    ONS_SetProcessExit(CountExit);
    FakeModule &stMt = AddModule("mt", FakeModule::Mode::Silent);
    const int s32Fd = Connect();
    const std::string strReq = HttpPost(Envelope("<tds:StartFirmwareUpgrade/>", Token("admin", "123456")));
    ASSERT_EQ(static_cast<ssize_t>(strReq.size()), send(s32Fd, strReq.data(), strReq.size(), MSG_NOSIGNAL));
    // The request has to be with "mt" before the client leaves. Leaving earlier would only test a
    // connection lost while its request was being read.
    ASSERT_TRUE(stMt.WaitCmd(10));
    /* The client goes with a reset while "mt" thinks. */
    struct linger stLinger{1, 0};
    // With linger on and a time of zero, close sends a reset. The server's answer cannot be
    // delivered then, whereas after a normal close its send could still seem to succeed.
    setsockopt(s32Fd, SOL_SOCKET, SO_LINGER, &stLinger, sizeof(stLinger));
    close(s32Fd);
    VMP_UPDATE_AUTH_S stAuth{};
    std::vector<uint8_t> vec;
    AddIe(&vec, VMP_IE_UPDATE_AUTH, stAuth);
    // "mt" agrees to the upgrade although the client is gone, so the lost answer is what has to
    // keep the tools from running.
    EXPECT_EQ(0u, stMt.AnswerKeptWith(0, vec));
    /* The server goes on; the next request finds no armed action. */
    EXPECT_TRUE(Has(Post(Envelope(kGetProtocols, Token("admin", "123456"))), "200 OK"));
    EXPECT_EQ(0, g_s32Exits.load());
    // An empty log shows that neither tool was started. The exit count alone would miss a daemon
    // that had been launched without the process ending.
    EXPECT_EQ("", m_pRoot->ReadFile("/var/log/tools.log"));
    ONS_SetProcessExit(nullptr);
}

/* The login decision in one table, on a real link: the recorder's side in
 * a test-made namespace (192.0.2.20/24, the configured NIC address), a
 * peer namespace reaching it from the "public" 198.51.100.2 or from
 * 192.0.2.30 in the recorder's own subnet, and loopback inside the
 * recorder's namespace as the private peer. Connections are accepted in
 * the recorder's namespace and handed over as the web server does. */
class OnsLoginLabEnv : public OnsEnv {
protected:
    // Where the request comes from. Public is outside the device's subnet, Subnet is inside it,
    // and Loopback counts as a private address. The weak-password rule treats the first
    // differently from the other two.
    enum class Peer { Public, Subnet, Loopback };
    // What the Host line names: the address really connected to, an address the device does not
    // have, as behind a router that maps ports, or a host name. Only the first counts as the
    // device's own address.
    enum class Host { Own, Mapped, Name };

    void BeforeOns() override
    {
        CFG_IP_ADDR_S stIp{};
        stIp.u32NicIdx = 0;
        stIp.stIp.u16Prefix = 24;
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.0.2.20", &stIp.stIp.stAddr));
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.0.2.1", &stIp.stIp.stGateway));
        ASSERT_EQ(0u, Cfg_SetLen(CFG_IP_ADDR_CMD, &stIp, sizeof(stIp)));
    }
    void SetUp() override
    {
        OnsEnv::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so this one has to
        // ask before building on it.
        if (HasFatalFailure())
            return;
        // Making namespaces needs rights that not every test run has. The test is then skipped and
        // not failed; TearDown still runs, and must manage without the lab and without the
        // listening socket.
        if (!NetNsLab::Usable())
            GTEST_SKIP() << "network namespaces need root and iproute2";
        m_pLab = std::make_unique<NetNsLab>(m_pRoot->Dir());
        m_strRec = m_pLab->AddNs("rec");
        m_strPub = m_pLab->AddNs("pub");
        ASSERT_FALSE(m_strRec.empty() || m_strPub.empty());
        ASSERT_TRUE(m_pLab->Link(m_strRec, "rec0", "192.0.2.20/24", m_strPub, "pub0", "198.51.100.2/24"));
        ASSERT_EQ(0, m_pLab->Exec(m_strPub, {"/usr/sbin/ip", "addr", "add", "192.0.2.30/24", "dev", "pub0"}));
        // The way back for answers to the public address. It lies in no subnet of the recorder's
        // side, so without this route a connection from there could not be set up.
        ASSERT_EQ(0, m_pLab->Exec(m_strRec, {"/usr/sbin/ip", "route", "add", "198.51.100.0/24", "dev", "rec0"}));
        // A socket belongs to the namespace it was made in, wherever the program itself runs. The
        // test can therefore accept connections inside the recorder's namespace without moving
        // into it.
        m_s32Listen = NetNsLab::Socket(m_strRec, SOCK_STREAM);
        ASSERT_GE(m_s32Listen, 0);
        sockaddr_in stAddr{};
        stAddr.sin_family = AF_INET;
        ASSERT_EQ(0, bind(m_s32Listen, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
        ASSERT_EQ(0, listen(m_s32Listen, 4));
        socklen_t ulLen = sizeof(stAddr);
        ASSERT_EQ(0, getsockname(m_s32Listen, reinterpret_cast<sockaddr *>(&stAddr), &ulLen));
        m_u16Port = ntohs(stAddr.sin_port);
        ASSERT_EQ(0u, BP_SOCK_StartServer());
        ASSERT_TRUE(m_stWeb.Connect());
        /* What the network module makes of the three peers. */
        const std::pair<const char *, uint32_t> astPeers[] = {{"198.51.100.2", 0}, {"192.0.2.30", 1}, {"127.0.0.1", 1}};
        for (const auto &[pszPeer, u32Want] : astPeers) {
            BP_ADDR_S stPeer{};
            // Starts at 2, which is neither of the two answers, so a call that leaves the flag
            // untouched is noticed.
            uint32_t u32Flag = 2;
            ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszPeer, &stPeer));
            ASSERT_EQ(0u, NET_JudegUserIPIsSameOrPrivateNet(&stPeer, &u32Flag));
            ASSERT_EQ(u32Want, u32Flag) << pszPeer;
        }
    }
    void TearDown() override
    {
        // SetUp may have ended early, by a failure or a skip, before there was a socket to close.
        if (m_s32Listen >= 0)
            close(m_s32Listen);
        m_stWeb.Close();
        m_pLab.reset(); /* its commands write under the root */
        OnsEnv::TearDown();
    }
    /* One request from the peer, addressed to the host, served through
     * the hand-over; the answer. */
    std::string PostFrom(Peer enPeer, Host enHost, const std::string &strEnvelope)
    {
        const bool bLoop = enPeer == Peer::Loopback;
        // The namespace decides where the connection starts. Loopback exists separately in each
        // namespace, so the loopback peer has to be in the recorder's own.
        const int s32Fd = NetNsLab::Socket(bLoop ? m_strRec : m_strPub, SOCK_STREAM);
        EXPECT_GE(s32Fd, 0);
        sockaddr_in stSrc{};
        stSrc.sin_family = AF_INET;
        if (!bLoop) {
            stSrc.sin_addr.s_addr = inet_addr(enPeer == Peer::Public ? "198.51.100.2" : "192.0.2.30");
            // Binding to a source address is what makes the peer public or local, as both
            // addresses sit on one interface. The port is left at 0 for the kernel to choose.
            EXPECT_EQ(0, bind(s32Fd, reinterpret_cast<sockaddr *>(&stSrc), sizeof(stSrc)));
        }
        const char *pszOwn = bLoop ? "127.0.0.1" : "192.0.2.20";
        sockaddr_in stDst{};
        stDst.sin_family = AF_INET;
        stDst.sin_port = htons(m_u16Port);
        stDst.sin_addr.s_addr = inet_addr(pszOwn);
        // The kernel completes the connection as soon as it is in the listening socket's queue,
        // before anyone accepts it. One thread can thus connect first and accept afterwards.
        EXPECT_EQ(0, connect(s32Fd, reinterpret_cast<sockaddr *>(&stDst), sizeof(stDst))) << strerror(errno);
        const int s32Srv = accept(m_s32Listen, nullptr, nullptr);
        EXPECT_GE(s32Srv, 0);
        EXPECT_TRUE(m_stWeb.HandOver(ONS_SOCK_KIND_ONVIF, s32Srv));
        // The server has its own duplicate by now. If this copy stayed open, the client would not
        // see the connection end when the server closes, and Exchange would wait out its time
        // limit.
        close(s32Srv);
        // Only the text of the Host line changes. The connection still goes to the recorder's real
        // address, just as when a router has translated it on the way.
        const std::string strHost = enHost == Host::Own ? pszOwn : enHost == Host::Mapped ? "203.0.113.7" : "nvr.example";
        std::string strRsp = Exchange(s32Fd, HttpPost(strEnvelope, false, strHost));
        close(s32Fd);
        return strRsp;
    }

    std::unique_ptr<NetNsLab> m_pLab;
    std::string m_strRec;
    std::string m_strPub;
    int m_s32Listen = -1;
    uint16_t m_u16Port = 0;
    WebServerSim m_stWeb;
};

/* The cloud service's dynamic passwords of the previous, current and next
 * window, made usable for the test's duration. */
class DynamicPasswords {
public:
    DynamicPasswords()
    {
        {
            // The cloud state is shared with other threads, so it is saved and changed under its
            // lock. The inner block releases the lock before the passwords are computed, which
            // leaves the function called there free to take it.
            std::lock_guard<std::mutex> lk(g_mtxCloud);
            // The whole state is saved before the first change, because the destructor writes it
            // all back.
            m_stSaved = g_stCloud;
            g_stCloud.bCloudEnable = 1;
            snprintf(g_stCloud.szDeviceSerialNumber, sizeof(g_stCloud.szDeviceSerialNumber), "NVR0TEST0001");
            snprintf(g_stCloud.stSDKPasswd.szEk, sizeof(g_stCloud.stSDKPasswd.szEk), "ek-test-01");
            g_stCloud.stSDKPasswd.u64ServerTime = 1900000000;
        }
        // Filled in the order previous, current, next, and the accessors below rely on it. This
        // has to come after the state is set, since the passwords are derived from it.
        CLOUD_GetDynamicSDKPwd(m_aszPwd[0], m_aszPwd[1], m_aszPwd[2]);
    }
    ~DynamicPasswords()
    {
        // Puts the saved state back so that later tests see no trace of this one. It runs when the
        // object leaves its scope, also when an ASSERT ends the test early.
        std::lock_guard<std::mutex> lk(g_mtxCloud);
        g_stCloud = m_stSaved;
    }
    // The pointers lead into the object and are good only as long as it lives. Token copies the
    // text into its result.
    const char *Prev() const { return m_aszPwd[0]; }
    const char *Cur() const { return m_aszPwd[1]; }
    const char *Next() const { return m_aszPwd[2]; }

private:
    CLOUD_STATE_S m_stSaved{};
    char m_aszPwd[3][64] = {};
};

TEST_F(OnsLoginLabEnv, LoginDecisionTable)
{
    // The operation tried is a reboot, which needs a device right and then the agreement of "mt".
    // With a module that agrees, a login that passes is recognised by the rebooting message.
    AddModule("mt", FakeModule::Mode::Answer);
    AddAccount("viewer", "viewer-pass1", 0, 0);      /* no reboot right */
    // 0x0F sets rights 0 to 3, all that the account can have, so for "keeper" the outcome depends
    // on the password and the peer alone.
    AddAccount("keeper", "Keeper-2030x", 0x0F, 0);  /* strong own password */
    // Must outlive the table and the loop: the server compares with the passwords while the
    // requests run, and the destructor takes the state back.
    const DynamicPasswords stDyn;
    // An empty current password, or one equal to the next, would let the rows below pass without
    // showing anything, so the test stops here in that case.
    ASSERT_NE('\0', stDyn.Cur()[0]);
    ASSERT_STRNE(stDyn.Cur(), stDyn.Next());
    enum class Want { Pass, SenderNotAuthorized, WeakRemote };
    // A weak own password passes when the policy is off. With the policy on, it passes only if the
    // request names the device's own address and the peer is private or in its subnet: Subnet with
    // Own passes, Subnet with Mapped does not, and neither does Public with Own. Dynamic passwords
    // are not held to this, but the right is still required.
    struct {
        const char *pszName;
        uint32_t u32Auth;  /* record 157 */
        uint32_t u32Weak;  /* record 160 */
        Peer enPeer;
        Host enHost;
        std::string strHeader;
        Want enWant;
    } astCases[] = {
        {"authentication off: no token, rights unchecked", 0, 1, Peer::Public, Host::Mapped, "", Want::Pass},
        {"authentication off: a user without the right", 0, 1, Peer::Public, Host::Mapped,
         Token("viewer", "viewer-pass1"), Want::Pass},
        {"no user name", 1, 1, Peer::Loopback, Host::Own, "", Want::SenderNotAuthorized},
        {"unknown user", 1, 1, Peer::Loopback, Host::Own, Token("ghost", "123456"), Want::SenderNotAuthorized},
        {"wrong password", 1, 1, Peer::Loopback, Host::Own, Token("admin", "654321"), Want::SenderNotAuthorized},
        {"plain-text password, right one", 1, 1, Peer::Loopback, Host::Own, Token("admin", "123456", Pwd::Text),
         Want::SenderNotAuthorized},
        {"empty password matches no empty dynamic one", 1, 1, Peer::Subnet, Host::Own, Token("admin", ""),
         Want::SenderNotAuthorized},
        {"own password, no right", 1, 1, Peer::Loopback, Host::Own, Token("viewer", "viewer-pass1"),
         Want::SenderNotAuthorized},
        {"dynamic password of this window skips the weak-password policy", 1, 1, Peer::Public, Host::Mapped,
         Token("admin", stDyn.Cur()), Want::Pass},
        {"dynamic password of the previous window", 1, 1, Peer::Public, Host::Name, Token("admin", stDyn.Prev()),
         Want::Pass},
        {"dynamic password of the next window", 1, 1, Peer::Public, Host::Own, Token("admin", stDyn.Next()),
         Want::Pass},
        {"dynamic password, no right", 1, 1, Peer::Loopback, Host::Own, Token("viewer", stDyn.Cur()),
         Want::SenderNotAuthorized},
        {"weak own password, policy off", 1, 0, Peer::Public, Host::Mapped, Token("admin", "123456"), Want::Pass},
        {"strong own password from outside", 1, 1, Peer::Public, Host::Mapped, Token("keeper", "Keeper-2030x"),
         Want::Pass},
        {"weak, addressed through a mapped address", 1, 1, Peer::Subnet, Host::Mapped, Token("admin", "123456"),
         Want::WeakRemote},
        {"weak, addressed by host name", 1, 1, Peer::Loopback, Host::Name, Token("admin", "123456"),
         Want::WeakRemote},
        {"weak, own address, peer in the device's subnet", 1, 1, Peer::Subnet, Host::Own, Token("admin", "123456"),
         Want::Pass},
        {"weak, own address, private peer", 1, 1, Peer::Loopback, Host::Own, Token("admin", "123456"), Want::Pass},
        {"weak, own address, public peer", 1, 1, Peer::Public, Host::Own, Token("admin", "123456"),
         Want::WeakRemote},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // Both settings are stored for each row while the server runs, so it has to read them anew
        // for every request.
        ASSERT_EQ(0u, Cfg_Set(CFG_ONVIF_AUTH_CMD, &stCase.u32Auth));
        ASSERT_EQ(0u, Cfg_Set(CFG_WEAK_PASSWD_CMD, &stCase.u32Weak));
        const std::string strRsp =
            PostFrom(stCase.enPeer, stCase.enHost, Envelope("<tds:SystemReboot/>", stCase.strHeader));
        switch (stCase.enWant) {
        case Want::Pass:
            EXPECT_TRUE(Has(strRsp, "System is Rebooting, please wait.")) << strRsp;
            break;
        case Want::SenderNotAuthorized:
            EXPECT_TRUE(Has(strRsp, "Sender not Authorized")) << strRsp;
            EXPECT_TRUE(Has(strRsp, "ter:NotAuthorized")) << strRsp;
            break;
        case Want::WeakRemote:
            // This refusal has its own text but shares the subcode with the ordinary one. The text
            // is what tells the client that the password was right and the place it came from was
            // not.
            EXPECT_TRUE(Has(strRsp, "Remote user with weak password")) << strRsp;
            EXPECT_TRUE(Has(strRsp, "ter:NotAuthorized")) << strRsp;
            break;
        }
    }
}


/* ---- Every operation ------------------------------------------------------- */

std::string AllPrefixesEnvelope(const std::string &strBody, const std::string &strHeader)
{
    // Declares the prefixes of all services, so that any tag from the tables can be sent as a bare
    // element without a declaration of its own. The envelope is SOAP 1.2, and Outcome depends on
    // that when it looks for the subcode.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"" + std::string(kEnv12) +
           "\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\" "
           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\" "
           "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" xmlns:tse=\"http://www.onvif.org/ver10/search/wsdl\" "
           "xmlns:trp=\"http://www.onvif.org/ver10/replay/wsdl\" xmlns:trv=\"http://www.onvif.org/ver10/receiver/wsdl\" "
           "xmlns:trc=\"http://www.onvif.org/ver10/recording/wsdl\" xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\" "
           "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
           "xmlns:tpl=\"urn:nvrcore:onvif-ext:wsdl\">" +
           strHeader + "<s:Body>" + strBody + "</s:Body></s:Envelope>";
}

/* What an answer is: "Response" for the operation's response element,
 * else the innermost fault subcode, else its status line. */
std::string Outcome(const std::string &strRsp, const std::string &strTag)
{
    // The part after the colon, so "tds:GetDNS" gives "GetDNS", and the answer is searched for
    // "GetDNSResponse" whatever prefix the server uses.
    const std::string strOp = strTag.substr(strTag.find(':') + 1);
    // Notify is a one-way message: the server confirms it with status 202 and has no response
    // element to send.
    if (Has(strRsp, strOp + "Response") || (Has(strRsp, " 202 ") && strOp == "Notify"))
        return "Response";
    // In a SOAP 1.2 fault the general code comes first and the subcodes are nested after it, so
    // the last Value element is the most precise one. The 16 is the length of the tag; for
    // "<SOAP-ENV:Value>ter:Action</SOAP-ENV:Value>" the result is "ter:Action".
    const size_t ulFault = strRsp.rfind("<SOAP-ENV:Value>");
    if (ulFault != std::string::npos) {
        const size_t ulStart = ulFault + 16;
        return strRsp.substr(ulStart, strRsp.find('<', ulStart) - ulStart);
    }
    // Neither a response nor a fault: the status line is returned, so a failing comparison at
    // least shows what the server said. An empty answer gives an empty text.
    return strRsp.substr(0, strRsp.find('\r'));
}

/* The operations not offered (answered fault 325 with or without a
 * login). */
const char *const kNotOfferedOps[] = {
    "tds:StartSystemRestore", "tds:GetSystemUris", "tds:ScanAvailableDot11Networks", "tds:GetDot11Status",
    "tds:GetDot11Capabilities", "tds:DeleteDot1XConfiguration", "tds:GetDot1XConfigurations",
    "tds:GetDot1XConfiguration", "tds:SetDot1XConfiguration", "tds:CreateDot1XConfiguration",
    "tds:LoadCACertificates", "tds:GetCertificateInformation", "tds:LoadCertificateWithPrivateKey",
    "tds:GetCACertificates", "tds:SendAuxiliaryCommand", "tds:SetClientCertificateMode",
    "tds:GetClientCertificateMode", "tds:LoadCertificates", "tds:GetPkcs10Request", "tds:DeleteCertificates",
    "tds:SetCertificatesStatus", "tds:GetCertificatesStatus", "tds:GetCertificates", "tds:CreateCertificate",
    "tds:SetAccessPolicy", "tds:GetAccessPolicy", "tds:RemoveIPAddressFilter", "tds:AddIPAddressFilter",
    "tds:SetIPAddressFilter", "tds:GetIPAddressFilter", "tds:SetDynamicDNS", "tds:GetDynamicDNS",
    "tds:SetDPAddresses", "tds:SetRemoteUser", "tds:GetRemoteUser", "tds:GetEndpointReference",
    "tds:GetDPAddresses", "tds:SetRemoteDiscoveryMode", "tds:GetRemoteDiscoveryMode", "tds:SetZeroConfiguration",
    "tds:GetZeroConfiguration", "tds:SetNetworkProtocols", "tds:SetDiscoveryMode", "tds:GetDiscoveryMode",
    "tds:RemoveScopes", "tds:AddScopes", "tds:SetHostnameFromDHCP", "tds:GetWsdlUrl", "tds:SetUser",
    "tds:DeleteUsers", "tds:CreateUsers", "tds:GetUsers", "tds:GetSystemSupportInformation", "tds:GetSystemLog",
    "tds:GetSystemBackup", "tds:RestoreSystem", "tds:UpgradeSystemFirmware", "tmd:SendReceiveSerialCommand",
    "tmd:GetSerialPortConfigurationOptions", "tmd:SetSerialPortConfiguration", "tmd:GetSerialPortConfiguration",
    "tmd:GetSerialPorts", "tmd:GetAudioSourceConfigurationOptions", "tmd:GetVideoOutputConfigurationOptions",
    "tmd:GetVideoSourceConfigurationOptions", "tmd:SetVideoOutputConfiguration", "tmd:GetVideoOutputConfiguration",
    "tmd:GetVideoOutputs", "tmd:GetAudioOutputConfigurationOptions", "tmd:SetAudioOutputConfiguration",
    "tmd:SetAudioSourceConfiguration", "tmd:SetVideoSourceConfiguration", "tmd:GetAudioOutputConfiguration",
    "tmd:GetAudioSourceConfiguration", "tmd:GetVideoSourceConfiguration", "tmd:GetAudioOutputs",
    "trt:SetVideoSourceMode", "trt:GetVideoSourceModes", "trt:SetVideoAnalyticsConfiguration",
    "trt:GetCompatibleAudioDecoderConfigurations", "trt:GetCompatibleAudioOutputConfigurations",
    "trt:GetCompatibleVideoAnalyticsConfigurations", "trt:GetVideoAnalyticsConfiguration",
    "trt:GetVideoAnalyticsConfigurations", "trt:RemoveVideoAnalyticsConfiguration",
    "trt:AddVideoAnalyticsConfiguration", "trt:GetMetadataConfigurationOptions",
    "trt:GetAudioSourceConfigurationOptions", "trt:GetVideoSourceConfigurationOptions",
    "trt:GetCompatibleMetadataConfigurations", "trt:GetCompatibleAudioSourceConfigurations",
    "trt:GetCompatibleAudioEncoderConfigurations", "trt:GetCompatibleVideoSourceConfigurations",
    "trt:GetCompatibleVideoEncoderConfigurations", "trt:GetMetadataConfiguration", "trt:GetMetadataConfigurations",
    "trt:RemoveMetadataConfiguration", "trt:AddMetadataConfiguration", "trt:SetMetadataConfiguration",
    "trt:StopMulticastStreaming", "trt:StartMulticastStreaming", "trt:GetGuaranteedNumberOfVideoEncoderInstances",
    "trt:GetAudioDecoderConfigurationOptions", "trt:GetAudioOutputConfigurationOptions",
    "trt:GetAudioEncoderConfigurationOptions", "trt:SetAudioDecoderConfiguration",
    "trt:SetAudioOutputConfiguration", "trt:SetAudioEncoderConfiguration", "trt:SetAudioSourceConfiguration",
    "trt:SetVideoSourceConfiguration", "trt:GetAudioDecoderConfiguration", "trt:GetAudioOutputConfiguration",
    "trt:GetAudioDecoderConfigurations", "trt:GetAudioOutputConfigurations", "trt:DeleteProfile",
    "trt:RemoveAudioDecoderConfiguration", "trt:RemoveAudioOutputConfiguration", "trt:RemovePTZConfiguration",
    "trt:RemoveAudioSourceConfiguration", "trt:RemoveAudioEncoderConfiguration",
    "trt:RemoveVideoSourceConfiguration", "trt:RemoveVideoEncoderConfiguration", "trt:AddAudioDecoderConfiguration",
    "trt:AddAudioOutputConfiguration", "trt:AddPTZConfiguration", "trt:AddAudioSourceConfiguration",
    "trt:AddAudioEncoderConfiguration", "trt:AddVideoSourceConfiguration", "trt:AddVideoEncoderConfiguration",
    "trt:CreateProfile", "trt:GetAudioOutputs", "timg:GetStatus", "tptz:AbsoluteMove",
    "tptz:GetCompatibleConfigurations", "tptz:RelativeMove", "tptz:SetConfiguration", "tptz:SetHomePosition",
    "tptz:GotoHomePosition", "tptz:GetStatus", "tse:GetPTZPositionSearchResults", "tse:FindPTZPosition",
    "tse:GetMetadataSearchResults", "tse:FindMetadata", "trv:GetReceiverState", "trv:SetReceiverMode",
    "trv:ConfigureReceiver", "trv:DeleteReceiver", "trv:CreateReceiver", "trc:GetRecordingJobState",
    "trc:SetRecordingJobMode", "trc:GetRecordingJobConfiguration", "trc:SetRecordingJobConfiguration",
    "trc:GetRecordingJobs", "trc:DeleteRecordingJob", "trc:CreateRecordingJob", "trc:SetTrackConfiguration",
    "trc:GetTrackConfiguration", "trc:DeleteTrack", "trc:CreateTrack", "trc:GetRecordingOptions",
    "trc:GetRecordingConfiguration", "trc:SetRecordingConfiguration", "trc:GetRecordings", "trc:DeleteRecording",
    "trc:CreateRecording", "trc:GetServiceCapabilities", "tpl:SetDisconnectStoreConfiguration",
    "tpl:SetUpnpMapInfo", "tpl:GetUpnpMapInfo", "tpl:SendCommand", "tpl:ChangeStreamMode",
    "tpl:SetDigitalInputConfiguration", "tpl:GetDigitalInputs", "tpl:GetCurrentSceneType",
    "tpl:SetCurrentSceneType", "tpl:GetSceneTypeOptions", "tpl:SetImagingSettingDefault", "tpl:SetImagingSettings",
    "tpl:GetImagingSettings", "tpl:GetImagingOptions", "tpl:GetTrack",
};

/* The six private backup-server operations, refused in normal work mode. */
bool IsBackupOp(const std::string &strTag)
{
    // Normal work mode turns these away before it looks at the login. The test below needs to know
    // them, because a request without a login gets a different fault than for other operations
    // that need one.
    for (const char *psz : {"tpl:AddHostToBackupServer", "tpl:RemoveHostFromBackupServer", "tpl:ChangeHostChlInfo",
                            "tpl:UpdateMoveBackProgress", "tpl:MoveBackComplete", "tpl:SendHostStorageStatus"})
        if (strTag == psz)
            return true;
    return false;
}

/* Every operation the server implements, each sent bare (no arguments) by
 * the administrator and without a login, and every operation it lists as
 * not offered: the answer or fault its service gives. Here the ONVIF
 * server has the user module only, so operations that need another module
 * end with ter:Action, and those that need an argument with the fault of
 * the missing argument. Without a login an operation that checks none
 * answers the same; one that checks a token's channel first refuses an
 * unknown token before the login; every other refuses the login. */
TEST_F(OnsEnv, EveryOperationIsAnsweredAsItsServiceSays)
{
    /* kToken: the operation names a channel by a token, looked up before
     * the login (a bare request's missing token is refused either way);
     * kLogin: a login, with or without a right (a scope without sources
     * names channel 1, an absent recording token channel 0). */
    enum Check { kNone, kLogin, kToken };
    // One row per operation: the outcome for the administrator, and how the login enters into it.
    // The outcome without a login is worked out from the two in the loop.
    struct Case {
        const char *pszTag;
        const char *pszWant; /* "Response", or the fault's subcode */
        Check enCheck;
    };
    // With only the user module running, an outcome shows how far each operation gets. "Response"
    // needs no other module, ter:Action means that a partner was asked and is absent, and the
    // argument faults come from the empty request. A new operation needs a row here or an entry in
    // kNotOfferedOps.
    const Case astImplemented[] = {
        {"tan:CreateAnalyticsModules", "ter:ActionNotSupported", kLogin},
        {"tan:DeleteAnalyticsModules", "ter:ActionNotSupported", kLogin},
        {"tan:GetAnalyticsModules", "ter:NoConfig", kLogin},
        {"tan:GetServiceCapabilities", "Response", kNone},
        {"tan:GetSupportedAnalyticsModules", "ter:NoConfig", kLogin},
        {"tan:ModifyAnalyticsModules", "ter:NoConfig", kLogin},
        {"tan:CreateRules", "ter:NoConfig", kLogin},
        {"tan:DeleteRules", "ter:NoConfig", kLogin},
        {"tan:GetRules", "ter:NoConfig", kLogin},
        {"tan:GetSupportedRules", "ter:NoConfig", kLogin},
        {"tan:ModifyRules", "ter:NoConfig", kLogin},
        {"tds:GetCapabilities", "Response", kNone},
        {"tds:GetDNS", "ter:Action", kLogin},
        {"tds:GetDeviceInformation", "ter:Action", kLogin},
        {"tds:GetHostname", "ter:Action", kNone},
        {"tds:GetNTP", "ter:Action", kLogin},
        {"tds:GetNetworkDefaultGateway", "ter:Action", kLogin},
        {"tds:GetNetworkInterfaces", "ter:Action", kLogin},
        {"tds:GetNetworkProtocols", "Response", kLogin},
        {"tds:GetRelayOutputs", "ter:Action", kLogin},
        {"tds:GetScopes", "Response", kLogin},
        {"tds:GetServiceCapabilities", "Response", kNone},
        {"tds:GetServices", "Response", kNone},
        {"tds:GetSystemDateAndTime", "ter:Action", kNone},
        {"tds:SetDNS", "ter:InvalidArgVal", kLogin},
        {"tds:SetHostname", "ter:InvalidArgs", kLogin},
        {"tds:SetNTP", "ter:InvalidArgs", kLogin},
        {"tds:SetNetworkDefaultGateway", "ter:InvalidArgs", kLogin},
        {"tds:SetNetworkInterfaces", "ter:InvalidArgs", kLogin},
        {"tds:SetRelayOutputSettings", "ter:InvalidArgVal", kLogin},
        {"tds:SetRelayOutputState", "ter:InvalidArgVal", kLogin},
        {"tds:SetScopes", "ter:InvalidArgs", kLogin},
        {"tds:SetSystemDateAndTime", "ter:Action", kLogin},
        {"tds:SetSystemFactoryDefault", "ter:Action", kLogin},
        {"tds:StartFirmwareUpgrade", "ter:Action", kLogin},
        {"tds:SystemReboot", "ter:Action", kLogin},
        {"wsnt:CreatePullPoint", "ter:ActionNotSupported", kNone},
        {"tev:CreatePullPointSubscription", "Response", kLogin},
        {"tev:GetEventProperties", "Response", kLogin},
        {"tev:GetServiceCapabilities", "Response", kNone},
        {"wsnt:Notify", "Response", kNone},
        {"wsnt:GetCurrentMessage", "Response", kNone},
        {"wsnt:Subscribe", "ter:InvalidArgVal", kLogin},
        {"wsnt:DestroyPullPoint", "Response", kNone},
        {"wsnt:GetMessages", "Response", kNone},
        {"tev:PullMessages", "wsrfr:ResourceUnknownFault", kLogin},
        {"tev:Seek", "Response", kNone},
        {"tev:SetSynchronizationPoint", "wsrfr:ResourceUnknownFault", kLogin},
        {"wsnt:PauseSubscription", "Response", kNone},
        {"wsnt:Renew", "wsrfr:ResourceUnknownFault", kLogin},
        {"wsnt:ResumeSubscription", "Response", kNone},
        {"wsnt:Unsubscribe", "wsrfr:ResourceUnknownFault", kLogin},
        {"timg:GetImagingSettings", "ter:InvalidArgVal", kLogin},
        {"timg:GetMoveOptions", "ter:InvalidArgVal", kLogin},
        {"timg:GetOptions", "ter:InvalidArgVal", kLogin},
        {"timg:GetServiceCapabilities", "Response", kNone},
        {"timg:Move", "ter:InvalidArgs", kToken},
        {"timg:SetImagingSettings", "ter:InvalidInputToken", kLogin},
        {"timg:Stop", "ter:InvalidArgs", kToken},
        {"tmd:GetAudioSources", "Response", kLogin},
        {"tmd:GetDigitalInputs", "ter:Action", kLogin},
        {"tmd:GetRelayOutputOptions", "ter:InvalidArgVal", kNone},
        {"tmd:GetRelayOutputs", "ter:Action", kLogin},
        {"tmd:GetServiceCapabilities", "Response", kNone},
        {"tmd:GetVideoSources", "Response", kLogin},
        {"tmd:SetRelayOutputSettings", "ter:InvalidArgVal", kLogin},
        {"tmd:SetRelayOutputState", "ter:InvalidArgVal", kLogin},
        {"tpl:AddHostToBackupServer", "ter:ActionNotSupported", kLogin},
        {"tpl:ChangeHostChlInfo", "ter:ActionNotSupported", kLogin},
        {"tpl:CreatePrivacyMask", "ter:InvalidArgVal", kLogin},
        {"tpl:CreateTrack", "ter:InvalidArgs", kToken},
        {"tpl:DeletePrivacyMask", "ter:InvalidArgVal", kLogin},
        {"tpl:DeleteTrack", "ter:InvalidArgs", kToken},
        {"tpl:EndRecordingSearch", "ter:InvalidToken", kToken},
        {"tpl:GetChannelBasicInfo", "ter:Action", kLogin},
        {"tpl:GetDisksInfo", "ter:Action", kLogin},
        {"tpl:GetPrivacyMask", "ter:InvalidArgVal", kLogin},
        {"tpl:GetPrivacyMaskOptions", "ter:InvalidArgVal", kLogin},
        {"tpl:GetPrivacyMasks", "ter:InvalidArgVal", kLogin},
        {"tpl:GetRecordingSearchResults", "ter:ServiceNotSupported", kToken},
        {"tpl:GetServiceCapabilities", "ter:ActionNotSupported", kNone},
        {"tpl:GetTrackOptions", "ter:InvalidArgVal", kLogin},
        {"tpl:GetTracks", "ter:InvalidArgs", kLogin},
        {"tpl:GetVideoEncoderConfiguration", "ter:InvalidArgVal", kLogin},
        {"tpl:GetVideoEncoderConfigurationOptions", "ter:NoConfig", kLogin},
        {"tpl:GetVideoEncoderConfigurations", "Response", kLogin},
        {"tpl:MoveBackComplete", "ter:ActionNotSupported", kLogin},
        {"tpl:OperatePTZArea", "ter:InvalidArgs", kToken},
        {"tpl:OperateTrack", "ter:InvalidArgs", kToken},
        {"tpl:OperateTrackRecord", "ter:InvalidArgs", kToken},
        {"tpl:RemoveHostFromBackupServer", "ter:ActionNotSupported", kLogin},
        {"tpl:SendHostStorageStatus", "ter:ActionNotSupported", kLogin},
        {"tpl:SetPrivacyMask", "ter:InvalidArgVal", kLogin},
        {"tpl:SetRecordingControl", "ter:InvalidArgVal", kLogin},
        {"tpl:SetVideoEncoderConfiguration", "ter:InvalidArgVal", kLogin},
        {"tpl:StartRecordingSearch", "ter:InvalidArgs", kToken},
        {"tpl:UpdateMoveBackProgress", "ter:ActionNotSupported", kLogin},
        {"tptz:ContinuousMove", "ter:InvalidArgs", kToken},
        {"tptz:CreatePresetTour", "ter:InvalidArgs", kToken},
        {"tptz:GetConfiguration", "ter:InvalidArgs", kLogin},
        {"tptz:GetConfigurationOptions", "ter:InvalidArgVal", kLogin},
        {"tptz:GetConfigurations", "Response", kLogin},
        {"tptz:GetNode", "ter:InvalidArgs", kLogin},
        {"tptz:GetNodes", "Response", kLogin},
        {"tptz:GetPresetTour", "ter:InvalidArgVal", kLogin},
        {"tptz:GetPresetTourOptions", "ter:InvalidArgVal", kLogin},
        {"tptz:GetPresetTours", "ter:InvalidArgs", kLogin},
        {"tptz:GetPresets", "ter:InvalidArgs", kLogin},
        {"tptz:GetServiceCapabilities", "Response", kNone},
        {"tptz:GotoPreset", "ter:InvalidArgs", kToken},
        {"tptz:ModifyPresetTour", "ter:InvalidArgs", kToken},
        {"tptz:OperatePresetTour", "ter:InvalidArgs", kToken},
        {"tptz:RemovePreset", "ter:InvalidArgs", kToken},
        {"tptz:RemovePresetTour", "ter:InvalidArgs", kToken},
        {"tptz:SendAuxiliaryCommand", "ter:InvalidArgs", kToken},
        {"tptz:SetPreset", "ter:InvalidArgs", kToken},
        {"tptz:Stop", "ter:InvalidArgs", kToken},
        {"trp:GetReplayConfiguration", "Response", kLogin},
        {"trp:GetReplayUri", "ter:InvalidArgs", kToken},
        {"trp:GetServiceCapabilities", "Response", kNone},
        {"trp:SetReplayConfiguration", "ter:InvalidArgVal", kLogin},
        {"trt:CreateOSD", "ter:InvalidArgVal", kLogin},
        {"trt:DeleteOSD", "ter:InvalidArgVal", kLogin},
        {"trt:GetAudioEncoderConfiguration", "ter:InvalidArgVal", kLogin},
        {"trt:GetAudioEncoderConfigurations", "Response", kLogin},
        {"trt:GetAudioSourceConfiguration", "ter:InvalidArgVal", kLogin},
        {"trt:GetAudioSourceConfigurations", "Response", kLogin},
        {"trt:GetAudioSources", "Response", kLogin},
        {"trt:GetOSD", "ter:InvalidArgVal", kLogin},
        {"trt:GetOSDOptions", "ter:InvalidArgVal", kLogin},
        {"trt:GetOSDs", "ter:InvalidArgVal", kLogin},
        {"trt:GetProfile", "ter:InvalidArgVal", kLogin},
        {"trt:GetProfiles", "Response", kLogin},
        {"trt:GetServiceCapabilities", "Response", kNone},
        {"trt:GetSnapshotUri", "ter:InvalidArgVal", kLogin},
        {"trt:GetStreamUri", "ter:InvalidArgVal", kLogin},
        {"trt:GetVideoEncoderConfiguration", "ter:InvalidArgVal", kLogin},
        {"trt:GetVideoEncoderConfigurationOptions", "ter:NoConfig", kLogin},
        {"trt:GetVideoEncoderConfigurations", "Response", kLogin},
        {"trt:GetVideoSourceConfiguration", "ter:InvalidArgVal", kLogin},
        {"trt:GetVideoSourceConfigurations", "Response", kLogin},
        {"trt:GetVideoSources", "Response", kLogin},
        {"trt:SetOSD", "ter:InvalidArgVal", kLogin},
        {"trt:SetSynchronizationPoint", "ter:InvalidArgs", kToken},
        {"trt:SetVideoEncoderConfiguration", "ter:InvalidArgVal", kLogin},
        {"trv:GetReceiver", "ter:InvalidArgVal", kLogin},
        {"trv:GetReceivers", "Response", kLogin},
        {"trv:GetServiceCapabilities", "Response", kNone},
        {"tse:EndSearch", "ter:InvalidArgs", kToken},
        {"tse:FindEvents", "ter:InvalidKeepAliveTime", kLogin},
        {"tse:FindRecordings", "ter:ServiceNotSupported", kLogin},
        {"tse:GetEventSearchResults", "ter:InvalidArgs", kToken},
        {"tse:GetMediaAttributes", "Response", kLogin},
        {"tse:GetRecordingInformation", "ter:InvalidToken", kLogin},
        {"tse:GetRecordingSearchResults", "ter:InvalidArgs", kToken},
        {"tse:GetRecordingSummary", "Response", kLogin},
        {"tse:GetSearchState", "ter:InvalidArgs", kToken},
        {"tse:GetServiceCapabilities", "Response", kNone},
    };
    for (const Case &stCase : astImplemented) {
        SCOPED_TRACE(stCase.pszTag);
        const std::string strTag = stCase.pszTag;
        // The element is sent empty, which is why operations with a required argument end in that
        // argument's fault and change nothing.
        std::string strRsp = Post(AllPrefixesEnvelope("<" + strTag + "/>", Token("admin", "123456")));
        EXPECT_EQ(stCase.pszWant, Outcome(strRsp, strTag)) << strRsp;
        /* Never the dispatcher's "no such operation". */
        EXPECT_FALSE(Has(strRsp, "not recognized")) << strRsp;
        // Without a login the outcome is at first taken to be the same. That holds for kNone, and
        // for kToken as well, because the missing token is refused before the login is reached.
        // Only kLogin changes it: tds:GetDNS gives ter:Action to the administrator and
        // ter:NotAuthorized to a caller without a login.
        std::string strAnon = stCase.pszWant;
        // Asked before the check kind, as these rows are marked kLogin but are refused for the
        // work mode first.
        if (IsBackupOp(strTag))
            strAnon = "ter:ActionNotSupported";
        else if (stCase.enCheck == kLogin)
            strAnon = "ter:NotAuthorized";
        strRsp = Post(AllPrefixesEnvelope("<" + strTag + "/>", ""));
        EXPECT_EQ(strAnon, Outcome(strRsp, strTag)) << "without a login: " << strRsp;
    }
    for (const char *pszTag : kNotOfferedOps) {
        SCOPED_TRACE(pszTag);
        // Both ways give the same fault, so the server decides that an operation is not offered
        // before it looks at the login. A fresh token is made for each operation and none is
        // refused as a replay.
        for (const std::string &strHeader : {Token("admin", "123456"), std::string()}) {
            const std::string strRsp = Post(AllPrefixesEnvelope(std::string("<") + pszTag + "/>", strHeader));
            EXPECT_EQ("ter:ActionNotSupported", Outcome(strRsp, pszTag)) << strRsp;
            EXPECT_TRUE(Has(strRsp, "Optional Action Not Implemented")) << strRsp;
        }
    }
}

} // namespace
