/*
 * The STUN client: request and answer bytes, server texts, and the NAT
 * type against Debian's coturn and stund and a scripted server.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/cloud/cloud_stun.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"
#include "tests/t2u/t2u_test_env.h"

namespace {

// Takes two characters per step, and the bound i + 1 < size drops an odd last digit: "0a1" gives
// the single byte 0x0a. A pair that does not start with a hex digit makes std::stoi throw, which
// fails the test.
std::vector<uint8_t> Bytes(const std::string &strHex)
{
    std::vector<uint8_t> vec;
    for (size_t i = 0; i + 1 < strHex.size(); i += 2) {
        vec.push_back(uint8_t(std::stoi(strHex.substr(i, 2), nullptr, 16)));
    }
    return vec;
}

// The reverse of Bytes, two lowercase digits per byte, so byte b of a message sits at character 2
// * b of the text. The checks below use this to cut header and attributes apart.
std::string Hex(const char *p, size_t n)
{
    std::string str;
    char sz[3];
    for (size_t i = 0; i < n; ++i) {
        // Without the cast a negative char is widened with its sign: 0x87 would print as ffffff87,
        // and the three-byte buffer would keep "ff" of it.
        snprintf(sz, sizeof(sz), "%02x", uint8_t(p[i]));
        str += sz;
    }
    return str;
}

// Returns a bound UDP socket that the caller has to close, or -1 when the address or port cannot
// be bound. With port 0 the kernel picks a free port, which callers read back with T2uLocalPort.
int UdpOn(const char *pszIp, uint16_t u16Port)
{
    int s32Sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in st{};
    st.sin_family = AF_INET;
    st.sin_port = htons(u16Port);
    inet_pton(AF_INET, pszIp, &st.sin_addr);
    if (bind(s32Sock, reinterpret_cast<sockaddr *>(&st), sizeof(st)) != 0) {
        close(s32Sock);
        return -1;
    }
    return s32Sock;
}

/* Sends test 1 until a Binding Response comes (the server is up). */
bool StunAnswers(const std::string &strServer, uint32_t u32Ms)
{
    int s32Sock = stunOpenPort(0);
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
    bool bOk = false;
    // The request is sent again in every round, because a datagram that arrives before the server
    // has bound its port is lost for good. The deadline is looked at only between rounds, so the
    // call can overrun it by about one 200 ms wait.
    while (!bOk && std::chrono::steady_clock::now() < tEnd) {
        stunSendBindingRequest(s32Sock, strServer.c_str());
        pollfd st{s32Sock, POLLIN, 0};
        if (poll(&st, 1, 200) > 0) {
            char szBuf[STUN_MAX_MESSAGE];
            char szIp[16];
            uint32_t u32Port = 0;
            // A positive length is enough here; the answer's contents are checked by the tests
            // themselves.
            bOk = stunRecvFrom(s32Sock, szBuf, szIp, &u32Port) > 0;
        }
    }
    close(s32Sock);
    return bOk;
}

/* One Binding Request from a fresh socket: the answer's sender and the
 * mapped address must be the server and that socket. */
void ExpectMappedToSocket(const std::string &strServer, uint16_t u16ServerPort)
{
    int s32Sock = stunOpenPort(0);
    // A failing ASSERT leaves this helper only. The failure is recorded, but the calling test goes
    // on with its next line.
    ASSERT_GE(s32Sock, 0);
    ASSERT_EQ(stunSendBindingRequest(s32Sock, strServer.c_str()), 0);
    pollfd st{s32Sock, POLLIN, 0};
    // Waiting with a limit before the read turns a silent server into a failure after 3 s instead
    // of a test that hangs.
    ASSERT_GT(poll(&st, 1, 3000), 0);
    char szBuf[STUN_MAX_MESSAGE];
    char szFrom[16];
    uint32_t u32FromPort = 0;
    int s32Len = stunRecvFrom(s32Sock, szBuf, szFrom, &u32FromPort);
    ASSERT_GT(s32Len, 0);
    EXPECT_STREQ(szFrom, "127.0.0.1");
    EXPECT_EQ(u32FromPort, u16ServerPort);
    char szIp[16];
    uint32_t u32Port = 0;
    // The raw answer is printed in hex when it does not decode, so it can be turned into a new row
    // of DecoderRules.
    EXPECT_EQ(stunReadMappedAddress(szBuf, s32Len, szIp, &u32Port), 1) << Hex(szBuf, size_t(s32Len));
    // Nothing translates addresses on loopback, so the server must report exactly the address and
    // port the request left from.
    EXPECT_STREQ(szIp, "127.0.0.1");
    EXPECT_EQ(u32Port, T2uLocalPort(s32Sock));
    close(s32Sock);
}

TEST(CloudStunCodec, RequestsAreTwentyEightBytesWithTheTestInTheId)
{
    // u32Flags is the CHANGE-REQUEST value expected for the test number. In RFC 3489, 4 asks for
    // an answer from the other address and 2 for one from the other port, so tests 2 and 4 ask for
    // the first, test 3 for the second and the rest for neither.
    struct Row {
        int s32Test;
        uint32_t u32Flags;
    } astRows[] = {{1, 0}, {2, 4}, {3, 2}, {4, 4}, {5, 0}, {10, 0}, {11, 0}};
    for (const Row &stRow : astRows) {
        SCOPED_TRACE(stRow.s32Test);
        int s32Srv = UdpOn("127.0.0.1", 0);
        int s32Cli = stunOpenPort(0);
        const StunAtrString stEmpty{};
        // StunAddr4 takes port and address in host byte order, hence INADDR_LOOPBACK without
        // htonl. The two empty strings are the credentials' place, and the 28 bytes expected below
        // leave no room for further attributes.
        stunSendTest(s32Cli, StunAddr4{T2uLocalPort(s32Srv), INADDR_LOOPBACK}, stEmpty, stEmpty, stRow.s32Test);
        char szBuf[64];
        ssize_t n = recv(s32Srv, szBuf, sizeof(szBuf), 0);
        // 20 bytes of header, then one attribute with 4 bytes of type and length and 4 bytes of
        // value.
        ASSERT_EQ(n, 28);
        std::string strHex = Hex(szBuf, size_t(n));
        EXPECT_EQ(strHex.substr(0, 8), "00010008");               /* Binding Request, length 8 */
        EXPECT_EQ(uint8_t(szBuf[4]), uint8_t(stRow.s32Test));      /* first id byte */
        char szTail[17];
        // Attribute type 3 and length 4 in eight digits, then the flags in eight more; with the
        // terminator that fills the 17 characters. For test 3 the text is "0003000400000002".
        snprintf(szTail, sizeof(szTail), "00030004%08x", stRow.u32Flags);
        // Character 40 is byte 20, the first one after the header.
        EXPECT_EQ(strHex.substr(40), szTail);
        close(s32Srv);
        close(s32Cli);
    }
}

// Sends every message through stunDecodeMessage and stunReadMappedAddress, which have to agree on
// whether it is valid. After the table come a message cut short and a round trip through the
// encoder.
TEST(CloudStunCodec, DecoderRules)
{
    /* coturn's answer to test 1: MAPPED, SOURCE, CHANGED and a 0x8022 name. */
    const std::string strCoturn =
        "0101004001d12c86f2c6ec241becdd9d67663f41000100080001a5927f00000100040008000187dc7f000001000500080001"
        "87dd7f00000280220018436f7475726e2d342e362e312027476f7273742700000000";
    // The type of a Binding Response, a zero length that WithAttrs fills in, and a 16-byte id that
    // starts with 0x0a.
    const std::string strHead = "01010000" "0a" "0102030405060708090a0b0c0d0e0f";
    // Writes the real byte count of the attributes into characters 4 to 7, so a row can fail only
    // through its attributes and not through the header. One address attribute has 24 digits,
    // which is 12 bytes, and gives "000c".
    auto WithAttrs = [&](const std::string &strAttrs) {
        std::string str = strHead;
        char szLen[20];
        snprintf(szLen, sizeof(szLen), "%04x", unsigned(strAttrs.size() / 2) & 0xFFFFu);
        str.replace(4, 4, szLen);
        return str + strAttrs;
    };
    // A null pszMapped marks a message that must not decode, so its address is not compared. The
    // rows pin the rule for unknown types: below 0x8000 (0x0030) the whole message is refused,
    // from 0x8000 on (0x8030) the attribute is skipped and the address after it is still read.
    struct Row {
        const char *pszName;
        std::string strHex;
        int s32Decodes;
        const char *pszMapped;
        uint32_t u32Port;
    } astRows[] = {
        {"coturn answer", strCoturn, 1, "127.0.0.1", 0xa592},
        {"RFC 5389 XOR-MAPPED-ADDRESS (0x0020) accepted, MAPPED still used",
         WithAttrs("002000080001a1b2c3d4e5f6" "000100080001270fc0a80001"), 1, "192.168.0.1", 9999},
        {"unknown comprehension-required attribute", WithAttrs("00300004deadbeef" "000100080001270fc0a80001"), 0,
         nullptr, 0},
        {"unknown optional attribute skipped", WithAttrs("80300004deadbeef" "000100080001270fc0a80001"), 1,
         "192.168.0.1", 9999},
        {"no MAPPED-ADDRESS", WithAttrs(""), 1, "0.0.0.0", 0},
        {"address of family 2", WithAttrs("000100080002270fc0a80001"), 0, nullptr, 0},
        {"attribute runs past the end", WithAttrs("000100100001270fc0a80001"), 0, nullptr, 0},
        {"string length not a multiple of 4", WithAttrs("80220003616263" "00"), 0, nullptr, 0},
    };
    for (const Row &stRow : astRows) {
        SCOPED_TRACE(stRow.pszName);
        std::vector<uint8_t> vec = Bytes(stRow.strHex);
        StunMsgRec stMsg;
        EXPECT_EQ(stunDecodeMessage(reinterpret_cast<const char *>(vec.data()), uint32_t(vec.size()), &stMsg),
                  stRow.s32Decodes);
        char szIp[16] = "";
        uint32_t u32Port = 1;
        int s32Read = stunReadMappedAddress(reinterpret_cast<const char *>(vec.data()), int(vec.size()), szIp,
                                            &u32Port);
        EXPECT_EQ(s32Read, stRow.s32Decodes);
        if (stRow.pszMapped != nullptr) {
            EXPECT_STREQ(szIp, stRow.pszMapped);
            EXPECT_EQ(u32Port, stRow.u32Port);
        }
    }
    /* A length field that disagrees fails but the id is still known. */
    std::vector<uint8_t> vecBad = Bytes(strCoturn);
    // The header still announces 64 bytes after its own 20, but only 83 of the 84 bytes are left.
    vecBad.pop_back();
    StunMsgRec stMsg;
    EXPECT_EQ(stunDecodeMessage(reinterpret_cast<const char *>(vecBad.data()), uint32_t(vecBad.size()), &stMsg), 0);
    // The id has to survive a failed decode, since its first byte tells which test was answered.
    // The "broken lengths" row of ScriptedNatKinds depends on this.
    EXPECT_EQ(stMsg.msgHdr.id[0], 1);
    /* Encoding what was decoded gives the same attributes back. */
    std::vector<uint8_t> vecOk = Bytes(WithAttrs("000100080001270fc0a80001" "000500080001270fc0a80002"));
    ASSERT_EQ(stunDecodeMessage(reinterpret_cast<const char *>(vecOk.data()), uint32_t(vecOk.size()), &stMsg), 1);
    char szOut[128];
    uint32_t u32Len = stunEncodeMessage(stMsg, szOut, sizeof(szOut), nullptr);
    EXPECT_EQ(Hex(szOut, u32Len), Hex(reinterpret_cast<const char *>(vecOk.data()), vecOk.size()));
}

TEST(CloudStunCodec, ServerTexts)
{
    // The port rules: no port, or text that is not a number, gives 3478, so "34x" does not become
    // 34. 1024 is accepted while 80 and 65535 are refused, and a refused text leaves 0xFFFF as the
    // port.
    struct Row {
        const char *pszText;
        int s32Ok;
        uint16_t u16Port;
    } astRows[] = {
        {"127.0.0.1:3479", 1, 3479}, {"127.0.0.1:34x", 1, 3478}, {"127.0.0.1", 1, 3478},
        {"127.0.0.1:80", 0, 0xFFFF}, {"127.0.0.1:65535", 0, 0xFFFF}, {"127.0.0.1:1024", 1, 1024},
        {"no-such-host.invalid", 0, 0xFFFF},
    };
    for (const Row &stRow : astRows) {
        SCOPED_TRACE(stRow.pszText);
        // Cleared for each row, so the 0xFFFF of a refused text must have been written by the
        // call.
        StunAddr4 st{};
        EXPECT_EQ(stunParseServerName(stRow.pszText, &st), stRow.s32Ok);
        EXPECT_EQ(st.port, stRow.u16Port);
        if (stRow.s32Ok == 1) {
            EXPECT_EQ(st.addr, uint32_t(INADDR_LOOPBACK));
        }
    }
    // A refused server text comes out as -1, which is no NAT type. In the next check the text is
    // fine and the bad socket is what fails.
    EXPECT_EQ(stunGetNatType("127.0.0.1:80"), -1);
    EXPECT_EQ(stunSendBindingRequest(-1, "127.0.0.1"), -1);
}

/* coturn in STUN-only mode on 127.0.0.1 and 127.0.0.2, once per suite. */
class CloudStunCoturn : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pRoot = std::make_unique<TestRoot>();
        // Two neighbouring ports, because coturn takes the one after its listening port as the
        // alternate port. The second listening address serves the same purpose for tests that ask
        // for an answer from elsewhere.
        s_u16Port = VmpFreePorts(2);
        const std::string strDir = s_pRoot->Dir();
        // Database, pid file and log all go to the temporary root, so a run neither needs nor
        // changes a coturn installed as a service.
        s_pTurn = std::make_unique<TestProcess>(
            std::vector<std::string>{"turnserver", "-n", "--stun-only", "--listening-ip", "127.0.0.1",
                                     "--listening-ip", "127.0.0.2", "--listening-port", std::to_string(s_u16Port),
                                     "--userdb", strDir + "/turndb", "--pidfile", strDir + "/turnserver.pid",
                                     "--log-file", strDir + "/turnserver.log", "--no-cli", "--no-tls", "--no-dtls",
                                     "--no-tcp", "--min-port", "49152", "--max-port", "49200"},
            strDir);
        // The result is stored and not asserted here, so that SetUp can fail each test with the
        // port in its message.
        s_bUp = StunAnswers(Server(), 20000);
    }
    static void TearDownTestSuite()
    {
        // The server goes first, because its log and database lie in the directory that the root
        // owns.
        s_pTurn.reset();
        s_pRoot.reset();
    }
    void SetUp() override { ASSERT_TRUE(s_bUp) << "coturn did not answer on port " << s_u16Port; }
    static std::string Server() { return "127.0.0.1:" + std::to_string(s_u16Port); }

    // Static, because gtest builds a new fixture object for each test while one server is shared
    // by the whole suite.
    static std::unique_ptr<TestRoot> s_pRoot;
    static std::unique_ptr<TestProcess> s_pTurn;
    static uint16_t s_u16Port;
    static bool s_bUp;
};
std::unique_ptr<TestRoot> CloudStunCoturn::s_pRoot;
std::unique_ptr<TestProcess> CloudStunCoturn::s_pTurn;
uint16_t CloudStunCoturn::s_u16Port = 0;
bool CloudStunCoturn::s_bUp = false;

TEST_F(CloudStunCoturn, MappedAddressOfABindingRequest)
{
    ExpectMappedToSocket(Server(), s_u16Port);
}

TEST_F(CloudStunCoturn, OpenOnLoopback)
{
    bool bPreserved = false;
    bool bHairpin = false;
    StunAddr4 stServer{s_u16Port, INADDR_LOOPBACK};
    StunAddr4 stIface{};
    // On loopback the mapped address is the host's own and an answer from the second address gets
    // through, which together make the type Open. The port is unchanged as well, so bPreserved
    // must be set.
    EXPECT_EQ(stunNatType(stServer, &bPreserved, &bHairpin, 0, &stIface), StunTypeOpen);
    EXPECT_TRUE(bPreserved);
    EXPECT_EQ(stIface.addr, uint32_t(INADDR_LOOPBACK));
    EXPECT_EQ(stunGetNatType(Server().c_str()), StunTypeOpen);
}

TEST(CloudStunServers, BlockedAfterSevenTimeouts)
{
    /* A socket that never answers. */
    int s32Mute = UdpOn("127.0.0.1", 0);
    auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(stunGetNatType(("127.0.0.1:" + std::to_string(T2uLocalPort(s32Mute))).c_str()), StunTypeBlocked);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
    // A lower bound of 900 ms: it shows that the client really waited between its requests.
    EXPECT_GE(ms, 6 * 150);
    /* Test 1 went out once per time-out: seven times. */
    int s32Test1 = 0;
    char szBuf[64];
    // MSG_DONTWAIT ends the loop once the buffer is empty.
    while (recv(s32Mute, szBuf, sizeof(szBuf), MSG_DONTWAIT) > 0) {
        // Byte 4 is the first id byte and holds the test number, so requests of other tests are
        // drained without being counted.
        s32Test1 += szBuf[4] == 1 ? 1 : 0;
    }
    EXPECT_EQ(s32Test1, 7);
    close(s32Mute);
}

TEST(CloudStunServers, StundAnswerDecodes)
{
    TestRoot stRoot;
    // Two neighbouring ports: the first is the main port and the next one the alternate port given
    // with -o.
    uint16_t u16Port = VmpFreePorts(2);
    TestProcess stStund({"stund", "-h", "127.0.0.1", "-a", "127.0.0.2", "-p", std::to_string(u16Port), "-o",
                         std::to_string(u16Port + 1)},
                        stRoot.Dir());
    const std::string strServer = "127.0.0.1:" + std::to_string(u16Port);
    ASSERT_TRUE(StunAnswers(strServer, 10000));
    ExpectMappedToSocket(strServer, u16Port);
    EXPECT_EQ(stunGetNatType(strServer.c_str()), StunTypeOpen);
}

/* A scripted server on one socket: answers the tests it is told to, with
 * the mapped address it is told (test 10 may get another), CHANGED-ADDRESS
 * pointing back at itself. */
class ScriptedStun {
public:
    // With bAnswer2 or bAnswer3 false that request is dropped without a reply, which looks to the
    // client like a NAT that filters the answer.
    struct Script {
        bool bAnswer2;
        bool bAnswer3;
        uint32_t u32MappedIp; /* 0: the request's real source */
        // Added to the mapped port for test 10 only. A value other than 0 makes two requests from
        // one socket appear under different ports, the mark of a symmetric NAT.
        uint16_t u16Test10PortDelta;
        bool bBrokenLength; /* answers carry a wrong length field */
    };
    explicit ScriptedStun(const Script &st) : m_st(st), m_s32Sock(UdpOn("127.0.0.1", 0))
    {
        // Started in the body, when all members are initialised: m_bStop and m_thread are declared
        // after the socket, and Run uses the flag at once.
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedStun()
    {
        // The order matters: flag, join, close. Closing first would let Run poll a descriptor
        // number that may already belong to another socket.
        m_bStop = true;
        m_thread.join();
        close(m_s32Sock);
    }
    uint16_t Port() const { return T2uLocalPort(m_s32Sock); }

private:
    void Run()
    {
        while (!m_bStop) {
            pollfd st{m_s32Sock, POLLIN, 0};
            // The short wait bounds how long the destructor's join can take once m_bStop is set.
            if (poll(&st, 1, 20) <= 0) {
                continue;
            }
            uint8_t au8Req[256];
            sockaddr_in stFrom{};
            socklen_t len = sizeof(stFrom);
            ssize_t n = recvfrom(m_s32Sock, au8Req, sizeof(au8Req), 0, reinterpret_cast<sockaddr *>(&stFrom), &len);
            // A shorter datagram has no complete header, and the 16 id bytes copied below would
            // not all have been received.
            if (n < 20) {
                continue;
            }
            uint8_t u8Test = au8Req[4];
            if ((u8Test == 2 && !m_st.bAnswer2) || (u8Test == 3 && !m_st.bAnswer3)) {
                continue;
            }
            // Kept in host byte order, because Addr shifts the bytes out highest first.
            uint32_t u32Ip = m_st.u32MappedIp != 0 ? m_st.u32MappedIp : ntohl(stFrom.sin_addr.s_addr);
            uint16_t u16Port = uint16_t(ntohs(stFrom.sin_port) + (u8Test == 10 ? m_st.u16Test10PortDelta : 0));
            // A Binding Response whose length, 24, stands for the two 12-byte attributes appended
            // below. It has to change if another one is added.
            std::vector<uint8_t> vec = {0x01, 0x01, 0x00, 24};
            // The request's id is echoed whole, so the client can tell which test this answers.
            vec.insert(vec.end(), au8Req + 4, au8Req + 20);
            auto Addr = [&vec](uint16_t u16Type, uint32_t u32A, uint16_t u16P) {
                // Type, length 8, a zero byte, family 1 for IPv4, then port and address in network
                // byte order.
                const uint8_t a[12] = {uint8_t(u16Type >> 8), uint8_t(u16Type), 0, 8, 0, 1, uint8_t(u16P >> 8),
                                       uint8_t(u16P), uint8_t(u32A >> 24), uint8_t(u32A >> 16), uint8_t(u32A >> 8),
                                       uint8_t(u32A)};
                vec.insert(vec.end(), a, a + 12);
            };
            Addr(1, u32Ip, u16Port);
            Addr(5, INADDR_LOOPBACK, Port());
            if (m_st.bBrokenLength) {
                // Claims 99 bytes where 24 follow. The id stays intact, so the client can still
                // see which test was answered.
                vec[3] = 99;
            }
            sendto(m_s32Sock, vec.data(), vec.size(), 0, reinterpret_cast<sockaddr *>(&stFrom), len);
        }
    }
    Script m_st;
    int m_s32Sock;
    // Atomic, because the destroying thread sets it while Run reads it.
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

TEST(CloudStunServers, ScriptedNatKinds)
{
    const uint32_t u32Public = 0xC6336407; /* 198.51.100.7: not local, so behind a NAT */
    // How the answers select the type behind a NAT: test 2 answered is a cone; only test 3
    // answered is restricted; neither is port restricted; a port that moves by 7 in test 10 is
    // symmetric. With a mapped address of 0 the real source is echoed, so there is no NAT, and the
    // missing answers then mean a firewall.
    struct Row {
        const char *pszName;
        ScriptedStun::Script stScript;
        StunNatType enType;
    } astRows[] = {
        {"cone", {true, true, u32Public, 0, false}, StunTypeConeNat},
        {"restricted", {false, true, u32Public, 0, false}, StunTypeRestrictedNat},
        {"port restricted", {false, false, u32Public, 0, false}, StunTypePortRestrictedNat},
        {"symmetric", {false, true, u32Public, 7, false}, StunTypeSymNat},
        {"open", {true, true, 0, 0, false}, StunTypeOpen},
        {"symmetric firewall", {false, false, 0, 0, false}, StunTypeSymFirewall},
        /* Undecodable answers still count by their first id byte; with no
         * mapped address the host is taken to be behind a NAT. */
        {"broken lengths", {true, true, u32Public, 0, true}, StunTypeConeNat},
    };
    for (const Row &stRow : astRows) {
        SCOPED_TRACE(stRow.pszName);
        // A new server on a new port for each row; it is stopped and joined before the next row
        // starts.
        ScriptedStun stServer(stRow.stScript);
        EXPECT_EQ(stunGetNatType(("127.0.0.1:" + std::to_string(stServer.Port())).c_str()), stRow.enType);
    }
}

} // namespace
