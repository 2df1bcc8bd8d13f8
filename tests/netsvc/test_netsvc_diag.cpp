/*
 * Bandwidth diagnosis: the burst as a measuring server on loopback sees
 * it, decoded by tshark from what arrived; pacing on the platform clock;
 * bad requests answered 102 with nothing sent.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sys/sys_clock.h"
#include "src/net/net_band_diagnose.h"
#include "src/vmp_msg/vmp_msg_poe.h"
#include "tests/net/net_module_env.h"

namespace {

struct __attribute__((packed)) DiagIe {
    uint32_t ulSize;
    uint32_t ulNum;
    uint32_t ulDuration;
    char szUrl[72];
};
static_assert(sizeof(DiagIe) == 84);

DiagIe Diag(uint32_t u32Size, uint32_t u32Num, uint32_t u32Sec, const std::string &strUrl)
{
    DiagIe st{u32Size, u32Num, u32Sec, {}};
    snprintf(st.szUrl, sizeof(st.szUrl), "%s", strUrl.c_str());
    return st;
}

/* The measuring server: a UDP socket on loopback keeping every datagram
 * with its arrival on the platform clock. */
struct Receiver {
    struct Pkt {
        std::vector<uint8_t> vecData;
        uint64_t u64Us;
        uint16_t u16SrcPort;
    };
    int s32Fd = -1;
    uint16_t u16Port = 0;
    Receiver()
    {
        s32Fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in st{};
        st.sin_family = AF_INET;
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(st);
        EXPECT_EQ(0, bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)));
        EXPECT_EQ(0, getsockname(s32Fd, reinterpret_cast<sockaddr *>(&st), &len));
        u16Port = ntohs(st.sin_port);
        int s32Buf = 8 << 20;
        (void)setsockopt(s32Fd, SOL_SOCKET, SO_RCVBUF, &s32Buf, sizeof(s32Buf));
        timeval tv{5, 0}; /* a bound on a failing test, not a pause */
        (void)setsockopt(s32Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~Receiver() { close(s32Fd); }
    std::string Url() const { return "udp@127.0.0.1:" + std::to_string(u16Port); }
    /* Up to ulNum datagrams; fewer when the suite's margin ran out (a
     * sender thread may stand for seconds on a loaded machine). */
    std::vector<Pkt> Take(size_t ulNum)
    {
        std::vector<Pkt> vec;
        std::vector<uint8_t> vecBuf(70000);
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (vec.size() < ulNum) {
            sockaddr_in stFrom{};
            socklen_t len = sizeof(stFrom);
            const ssize_t sl =
                recvfrom(s32Fd, vecBuf.data(), vecBuf.size(), 0, reinterpret_cast<sockaddr *>(&stFrom), &len);
            if (sl < 0 && (errno == EINTR || errno == EAGAIN) && std::chrono::steady_clock::now() < tEnd)
                continue;
            if (sl < 0)
                break;
            vec.push_back({std::vector<uint8_t>(vecBuf.begin(), vecBuf.begin() + sl), SYS_ClockMonoUs(),
                           ntohs(stFrom.sin_port)});
        }
        return vec;
    }
};

void Put16(std::string *pstr, uint16_t u16)
{
    u16 = htons(u16);
    pstr->append(reinterpret_cast<const char *>(&u16), 2);
}

/* The datagrams as a capture of raw IPv4 packets (link type 101), so an
 * independent decoder reads exactly what arrived. */
std::string Pcap(const std::vector<Receiver::Pkt> &vec, uint16_t u16DstPort)
{
    std::string str;
    const uint32_t au32Head[] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535 + 28, 101};
    str.append(reinterpret_cast<const char *>(au32Head), sizeof(au32Head));
    for (const auto &st : vec) {
        std::string strPkt;
        const uint16_t u16Total = static_cast<uint16_t>(28 + st.vecData.size());
        strPkt += std::string("\x45\x00", 2);
        Put16(&strPkt, u16Total);
        strPkt += std::string("\x00\x00\x40\x00\x40\x11\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 16);
        Put16(&strPkt, st.u16SrcPort);
        Put16(&strPkt, u16DstPort);
        Put16(&strPkt, static_cast<uint16_t>(8 + st.vecData.size()));
        Put16(&strPkt, 0);
        strPkt.append(reinterpret_cast<const char *>(st.vecData.data()), st.vecData.size());
        const uint32_t au32Rec[] = {static_cast<uint32_t>(st.u64Us / 1000000), static_cast<uint32_t>(st.u64Us % 1000000),
                                    static_cast<uint32_t>(strPkt.size()), static_cast<uint32_t>(strPkt.size())};
        str.append(reinterpret_cast<const char *>(au32Rec), sizeof(au32Rec));
        str += strPkt;
    }
    return str;
}

class DiagEnv : public NetEnv {
protected:
    uint16_t Start(const DiagIe &st)
    {
        return Status(Req(VMP_MSG_BAND_DIAGNOSE).Ie(VMP_IE_BAND_DIAGNOSE, &st, sizeof(st)));
    }
    void WaitIdle() { EXPECT_TRUE(WaitUntil([] { return !NET_BandDiagnoseBusy(); }, kWaitMs)); }
};

TEST_F(DiagEnv, BurstIsRtpPacedToTheDuration)
{
    /* Twice real speed: a 2 s burst in 1 s, paced in platform time. */
    SYS_ClockSetMode(SYS_CLOCK_SCALED, 2);
    Receiver stRx;
    const uint32_t u32Num = 100, u32Sec = 2, u32Size = 200;
    const uint64_t u64AskedUs = SYS_ClockMonoUs();
    ASSERT_EQ(0u, Start(Diag(u32Size, u32Num, u32Sec, stRx.Url())));
    EXPECT_EQ(NET_E_DIAGNOSE_BUSY, Start(Diag(u32Size, u32Num, u32Sec, stRx.Url()))) << "one burst at a time";
    const std::vector<Receiver::Pkt> vec = stRx.Take(u32Num);
    WaitIdle();
    ASSERT_EQ(u32Num, vec.size());
    for (const auto &st : vec) {
        ASSERT_EQ(u32Size, st.vecData.size());
        EXPECT_EQ(std::vector<uint8_t>(u32Size - 12, 0), std::vector<uint8_t>(st.vecData.begin() + 12, st.vecData.end()))
            << "all zero past the header";
    }
    /* Paced, not sent in one go: packet k leaves no earlier than k periods
     * after the burst's start, which comes after the ask. A sender held off
     * the CPU makes up for the lost time with packets closer together, so
     * the spacing itself is no bound, only the schedule is. A loaded
     * machine may only make the burst slower; one that took more than
     * three times its duration is a fault. */
    const uint64_t u64PeriodUs = u32Sec * 1000000ull / u32Num;
    for (uint32_t k = 0; k < u32Num; k++)
        ASSERT_GE(vec[k].u64Us - u64AskedUs, k * u64PeriodUs) << "packet " << k << " ahead of its time";
    const double dSpanSec = static_cast<double>(vec.back().u64Us - vec.front().u64Us) / 1e6;
    const double dWant = static_cast<double>(u32Num) / u32Sec;
    const double dGot = (u32Num - 1) / dSpanSec;
    EXPECT_GE(dGot, dWant / 3) << "packets per second";

    std::filesystem::create_directories(m_pRoot->Path("/tmp"));
    const std::string strCap = m_pRoot->Path("/tmp/burst.pcap");
    {
        std::ofstream os(strCap, std::ios::binary);
        os << Pcap(vec, stRx.u16Port);
    }
    TestProcess stShark({"tshark", "-r", strCap, "-d", "udp.port==" + std::to_string(stRx.u16Port) + ",rtp", "-T",
                         "fields", "-e", "rtp.version", "-e", "rtp.p_type", "-e", "rtp.marker", "-e", "rtp.seq", "-e",
                         "rtp.timestamp", "-e", "rtp.ssrc"},
                        m_pRoot->Path("/tmp"));
    int s32Code = -1;
    ASSERT_TRUE(stShark.Wait(kTestProcessWaitMs, &s32Code));
    ASSERT_EQ(0, s32Code) << stShark.Stderr();
    std::istringstream iss(stShark.Stdout());
    uint32_t u32Line = 0;
    for (std::string strLine; std::getline(iss, strLine); u32Line++) {
        std::istringstream issF(strLine);
        std::string strVer, strPt, strMarker, strSeq, strTs, strSsrc;
        issF >> strVer >> strPt >> strMarker >> strSeq >> strTs >> strSsrc;
        EXPECT_EQ("2", strVer) << strLine;
        EXPECT_EQ("103", strPt) << strLine;
        EXPECT_TRUE(strMarker == "1" || strMarker == "True") << strLine;
        EXPECT_EQ(std::to_string(u32Line), strSeq) << strLine;
        EXPECT_EQ(std::to_string(u32Line), strTs) << "the counter in the timestamp field";
        EXPECT_TRUE(strSsrc == "0" || strSsrc == "0x00000000") << strLine;
    }
    EXPECT_EQ(u32Num, u32Line);
}

TEST_F(DiagEnv, BadRequestsAnswer102AndSendNothing)
{
    Receiver stRx;
    const std::string strUrl = stRx.Url();
    const std::string strTcp = "tcp@127.0.0.1:" + std::to_string(stRx.u16Port);
    const struct {
        const char *pszCase;
        DiagIe st;
        std::string strLog; /* the refusal's line, byte for byte */
    } astCases[] = {
        {"size below the RTP header", Diag(11, 3, 0, strUrl), "pstIEBandDiagnose->ulSize:11"},
        {"size above the largest UDP payload", Diag(65508, 3, 0, strUrl),
         "pstIEBandDiagnose->ulSize:65508 ulNum:3 Time:0"},
        {"no packet", Diag(100, 0, 0, strUrl), "Packet num is 0!!!"},
        {"duration above 60 s", Diag(100, 3, 61, strUrl), "pstIEBandDiagnose->ulSize:100 ulNum:3 Time:61"},
        {"host name", Diag(100, 3, 0, "udp@localhost:" + std::to_string(stRx.u16Port)),
         "Dst url udp@localhost:" + std::to_string(stRx.u16Port) + " is wrong."},
        {"not udp@", Diag(100, 3, 0, strTcp), "Dst url " + strTcp + " is wrong."},
        {"empty", Diag(100, 3, 0, ""), "Dst url  is wrong."},
    };
    for (const auto &st : astCases) {
        EXPECT_EQ(BP_E_PARAM, Start(st.st)) << st.pszCase;
        EXPECT_TRUE(m_pLog->HasText(st.strLog)) << st.pszCase;
    }
    EXPECT_FALSE(NET_BandDiagnoseBusy());

    /* Duration 0 sends back to back; the smallest packet is the bare
     * header. It is the first thing the server ever gets. */
    ASSERT_EQ(0u, Start(Diag(12, 2, 0, strUrl)));
    const std::vector<Receiver::Pkt> vec = stRx.Take(2);
    WaitIdle();
    ASSERT_EQ(2u, vec.size());
    const std::vector<uint8_t> vecFirst = {0x80, 0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> vecSecond = {0x80, 0xE7, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(vecFirst, vec[0].vecData);
    EXPECT_EQ(vecSecond, vec[1].vecData);
}

} // namespace
