/*
 * SDP offers of INVITEs into media fields, the three SDP answers (checked
 * byte for byte, read back by our parser and dissected by tshark) and
 * MANSRTSP INFO bodies into playback control.
 */
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_sys.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_board.h"
#include "src/main/core_main.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_sdp.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

namespace {

// Size in bytes of every Msg buffer and the limit given to the encoders and SAI_AddIE. It has to
// stay a multiple of 8, because Msg allocates it as whole uint64_t words.
constexpr uint32_t kMax = 16384;
const char *const kCam = "34020000001320000003";

// Zeroed message storage viewed as a SAI_MSG_HEAD_S. The uint64_t elements keep it aligned to 8
// bytes, and the vector owns it, so the pointer from Get() dies with the Msg.
struct Msg {
    std::vector<uint64_t> vecBuf = std::vector<uint64_t>(kMax / 8, 0);
    SAI_MSG_HEAD_S *Get() { return reinterpret_cast<SAI_MSG_HEAD_S *>(vecBuf.data()); }
    template <typename T>
    bool Read(uint32_t u32Type, T *pst) { return SAI_ReadIE(Get(), u32Type, pst) == 0; }
    // Returns 0xFFFFFFFF when the field can't be read, which lets a table row expect an absent
    // field. This relies on a failing SAI_ReadIE leaving u untouched.
    uint32_t U32(uint32_t u32Type)
    {
        uint32_t u = 0xFFFFFFFF;
        (void)Read(u32Type, &u);
        return u;
    }
};

// Builds a complete offer with CRLF line ends. strMedia and strExtra sit between the time line and
// the closing y= and f= lines, so a y= added by a case comes before the fixed one. An empty pszT
// leaves the time line out.
std::string Offer(const char *pszS, const std::string &strMedia, const std::string &strExtra = "",
                  const char *pszT = "t=0 0\r\n")
{
    return std::string("v=0\r\no=34020000002000000001 0 0 IN IP4 192.168.1.10\r\ns=") + pszS +
           "\r\nu=" + kCam + ":0\r\nc=IN IP4 192.168.1.10\r\n" + pszT + strMedia + strExtra +
           "y=0100000001\r\nf=v/2/3/25/1/4096a///\r\n";
}

// Gives each test a freshly initialised configuration holding one camera, kCam on channel 3. A
// fatal failure in SetUp skips the test body, but TearDown still runs.
class PtmSdpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BP_ModResetAll();
        ASSERT_EQ(CORE_RegCfgRecords(), 0u);
        ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
        SYS_BoardSet("analog_channels", "0");
        SYS_BoardSet("digital_channels", "4");
        /* camera channel 3 with its code and no resolution codes yet */
        GB_CAM_CODE_S st{};
        st.stResCode.u8ChlID = 3;
        (void)snprintf(st.szCode, sizeof(st.szCode), "%s", kCam);
        ASSERT_EQ(PTM_CONF_SetCamGBInfoByChnID(&st), 0u);
        SetRes({0, 0, 0, 0});
    }
    void TearDown() override
    {
        Cfg_DeInit();
        BP_ModResetAll();
    }
    // Replaces the four resolution codes of the camera from SetUp: index 2 here is channel ID 3
    // there. A failing ASSERT_EQ only leaves this helper, so a caller in a test body carries on
    // with the old codes.
    static void SetRes(std::array<uint32_t, 4> au32)
    {
        ASSERT_EQ(PTM_SetResolutionInfo(2, au32.data()), 0u);
    }
    // Reads the stored record first and changes one field, so the rest of the domain settings
    // survive the write.
    static void SetRole(uint8_t u8Role)
    {
        CFG_GB_DOMAIN_S st{};
        ASSERT_EQ(Cfg_Get(CFG_GB_DOMAIN_CMD, &st), 0u);
        st.u8TcpSetup = u8Role;
        ASSERT_EQ(Cfg_Set(CFG_GB_DOMAIN_CMD, &st), 0u);
    }
    // As a member it is built before SetUp and destroyed after TearDown, so it outlives both
    // Cfg_Init and Cfg_DeInit.
    TestRoot m_root;
};

// Each row's offer goes through PTM_SDP_InviteGB2SG and the filled message is read field by field.
// For rejected offers only the return code counts. The last part repeats one live TCP offer with a
// role stored in the platform record.
TEST_F(PtmSdpTest, OffersIntoMediaFields)
{
    const std::string strVideo = "m=video 6000 RTP/AVP 96 98\r\na=recvonly\r\na=rtpmap:96 PS/90000\r\n";
    // Carries no a=setup line, so that a case can append the one it needs or test the default.
    const std::string strTcp = "m=video 6002 TCP/RTP/AVP 96\r\na=recvonly\r\n";
    // The i= line supplies stream index 3, but only as a fallback: a resolution code matched
    // through f= goes first.
    const std::string strThird = "m=video 6000 RTP/AVP 96\r\ni=third\r\na=recvonly\r\n";
    struct Case {
        const char *pszName;
        std::string strOffer;
        std::array<uint32_t, 4> au32Res;
        // u32Srv is 0 for Play, 1 for Playback and 2 for Download. u32Role is 1 when we connect
        // actively and 0 when we are passive, so it is the opposite of the offer's a=setup. An
        // index of 0xFFFFFFFF means the message has no stream index.
        uint32_t u32Ret, u32Srv, u32Port, u32Trans, u32Index, u32Role;
    };
    // The f= line from Offer carries 3 as its second value. With codes {6, 3, 0, 0} that matches
    // the second entry and gives index 2, although i= says third. With {6, 4, 0, 0} nothing
    // matches and i= gives 3. The value 4294967296 is one more than a uint32_t holds, so that y=
    // is refused rather than wrapped to 0.
    const Case astCases[] = {
        {"s=play lower case", Offer("play", strVideo), {}, 0, 0, 6000, 1, 1, 1},
        {"audio before video", Offer("Play", "m=audio 7000 RTP/AVP 8\r\n" + strTcp), {}, 0, 0, 6002, 3, 1, 1},
        {"TCP passive offer: we are active", Offer("Play", strTcp + "a=setup:passive\r\n"), {}, 0, 0, 6002, 3, 1, 1},
        {"TCP active offer: we are passive", Offer("Play", strTcp + "a=setup:active\r\n"), {}, 0, 0, 6002, 3, 1, 0},
        {"live without setup: active", Offer("Play", strTcp), {}, 0, 0, 6002, 3, 1, 1},
        {"playback without setup: passive", Offer("Playback", strTcp, "", "t=1700000000 1700003600\r\n"), {}, 0, 1,
         6002, 3, 0xFFFFFFFF, 0},
        {"i=third, no codes", Offer("Play", strThird), {}, 0, 0, 6000, 1, 3, 1},
        {"f= names the second code", Offer("Play", strThird), {6, 3, 0, 0}, 0, 0, 6000, 1, 2, 1},
        {"f= names no code", Offer("Play", strThird), {6, 4, 0, 0}, 0, 0, 6000, 1, 3, 1},
        {"HX-StreamType", Offer("Play", strVideo + "a=HX-StreamType:SubStream1\r\n"), {}, 0, 0, 6000, 1, 2, 1},
        {"download", Offer("Download", strVideo + "a=downloadspeed:4\r\n", "", "t=100 200\r\n"), {}, 0, 2, 6000, 1,
         0xFFFFFFFF, 0},
        {"LF line ends, none after the last line",
         "v=0\no=x 0 0 IN IP4 192.168.1.10\ns=Play\nc=IN IP4 192.168.1.10\nt=0 0\nm=video 6000 RTP/AVP 96\n"
         "y=0100000001\na=recvonly",
         {}, 0, 0, 6000, 1, 1, 1},
        {"unknown session", Offer("Talk", strVideo), {}, 112, 0, 0, 0, 0, 0},
        {"no video", Offer("Play", "m=audio 7000 RTP/AVP 8\r\n"), {}, 112, 0, 0, 0, 0, 0},
        {"no time", Offer("Play", strVideo, "", ""), {}, 112, 0, 0, 0, 0, 0},
        {"y= not decimal", Offer("Play", strVideo + "y=12ab\r\n"), {}, 112, 0, 0, 0, 0, 0},
        {"y= above u32", Offer("Play", strVideo + "y=4294967296\r\n"), {}, 112, 0, 0, 0, 0, 0},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        // The codes live in the configuration and would carry over from the row before, so every
        // row sets them; {} means four zeros.
        SetRes(c.au32Res);
        Msg m;
        ASSERT_EQ(PTM_SDP_InviteGB2SG(c.strOffer.c_str(), kCam, m.Get(), kMax), c.u32Ret);
        if (c.u32Ret != 0)
            continue;
        EXPECT_EQ(m.Get()->u32MsgType, SAI_MSG_PTM_SDP);
        EXPECT_EQ(m.U32(IE_TYPE_SRV_TYPE), c.u32Srv);
        PTM_MEDIA_IP_S stIp{};
        ASSERT_TRUE(m.Read(IE_TYPE_MEDIA_IP, &stIp));
        EXPECT_EQ(stIp.u16Port, c.u32Port);
        char szAddr[32] = {};
        (void)BP_inet_ntop(&stIp.stAddr, szAddr, sizeof(szAddr));
        EXPECT_STREQ(szAddr, "192.168.1.10");
        EXPECT_EQ(m.U32(IE_TYPE_TRANS_PROTOCOL), c.u32Trans);
        EXPECT_EQ(m.U32(IE_TYPE_STREAM_INDEX), c.u32Index);
        EXPECT_EQ(m.U32(IE_TYPE_TCP_SETUP), c.u32Role);
        // The y= digits 0100000001 are read as decimal, so the leading zero vanishes.
        EXPECT_EQ(m.U32(IE_TYPE_SSRC), 100000001u);
        char szCode[48] = {};
        // The address of the whole array makes T char[48], so the pointer type carries the
        // buffer's size.
        ASSERT_TRUE(m.Read(IE_TYPE_DEV_CODE, &szCode));
        EXPECT_STREQ(szCode, kCam); /* Play: the To user; else the u= part before ':' */
        // The downloadspeed of 4 becomes scale code 53, the same code that Scale: 4.0 gives for a
        // download in PlaybackControlBodies. The start time is the first number of t=100 200.
        if (c.u32Srv == 2) {
            EXPECT_EQ(m.U32(IE_TYPE_SCALE), 53u);
            EXPECT_EQ(m.U32(IE_TYPE_START_TIME), 100u);
        }
    }
    /* the platform record decides the live role when it names one */
    SetRes({});
    // Pairs of stored role and expected field. The offer's setup:active alone would make us
    // passive, 0, as in the table above; a stored 5 overrides that to 1, while a stored 2 gives 0.
    for (const auto &[u8Role, u32Want] : {std::pair<uint8_t, uint32_t>{2, 0}, {5, 1}}) {
        SetRole(u8Role);
        Msg m;
        ASSERT_EQ(PTM_SDP_InviteGB2SG(Offer("Play", strTcp + "a=setup:active\r\n").c_str(), kCam, m.Get(), kMax), 0u);
        EXPECT_EQ(m.U32(IE_TYPE_TCP_SETUP), u32Want) << static_cast<int>(u8Role);
    }
}

/* A SIP 200 OK around an SDP answer, as one raw IPv4 + UDP packet. */
std::string Packet(const std::string &strSdp, uint32_t u32Seq)
{
    // u32Seq goes into both the branch and the Call-ID, so tshark sees each packet as a separate
    // call. Content-Length is computed from the SDP and has to match it exactly.
    std::string strSip = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.168.1.10:5060;branch=z9hG4bK" + std::to_string(u32Seq) +
                         "\r\nFrom: <sip:34020000002000000001@3402000000>;tag=1\r\nTo: <sip:" + kCam +
                         "@3402000000>;tag=2\r\nCall-ID: " + std::to_string(u32Seq) +
                         "@192.168.1.10\r\nCSeq: 1 INVITE\r\nContact: <sip:" + kCam +
                         "@192.168.1.20:5060>\r\nContent-Type: application/sdp\r\nContent-Length: " +
                         std::to_string(strSdp.size()) + "\r\n\r\n" + strSdp;
    // 20 bytes of IPv4 header without options and 8 of UDP. Bytes not written below stay zero; for
    // the UDP checksum over IPv4 that means none was computed.
    std::string str(28, '\0');
    // The 16-bit total covers headers and text, so the SIP text may have at most 65507 bytes.
    const auto u16Total = static_cast<uint16_t>(28 + strSip.size());
    // Version 4 and a header of five 32-bit words, which is 20 bytes.
    str[0] = 0x45;
    str[2] = static_cast<char>(u16Total >> 8);
    str[3] = static_cast<char>(u16Total & 0xFF);
    str[8] = 64;
    str[9] = 17;
    const uint32_t u32Src = htonl(0xC0A80114), u32Dst = htonl(0xC0A8010A);
    memcpy(&str[12], &u32Src, 4);
    memcpy(&str[16], &u32Dst, 4);
    // Port 5060 on both ends lets tshark choose its SIP dissector by port. The UDP length includes
    // its own 8 header bytes.
    const uint16_t u16P = htons(5060), u16Ul = htons(static_cast<uint16_t>(8 + strSip.size()));
    memcpy(&str[20], &u16P, 2);
    memcpy(&str[22], &u16P, 2);
    memcpy(&str[24], &u16Ul, 2);
    return str + strSip;
}

// Every case encodes one answer, compares its text, parses it again and appends it as a packet to
// a capture held in memory. tshark runs only after the loop, over all four packets at once.
TEST_F(PtmSdpTest, AnswersByteExactReadBackAndDissected)
{
    struct Case {
        uint32_t u32Srv, u32Trans, u32Role;
        const char *pszText;
    };
    // All rows get the same times and file size, yet t= stays 0 0 for Play and a=filesize appears
    // for Download alone. The setup and connection lines belong to transport 3. The live active
    // answer has an additional rtpmap line before a=setup. The SSRC 42 is padded to ten digits.
    const Case astCases[] = {
        {0, 3, 1,
         "v=0\r\no=34020000001320000003 0 0 IN IP4 192.168.1.20\r\ns=Play\r\nc=IN IP4 192.168.1.20\r\nt=0 0\r\n"
         "m=video 15060 TCP/RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\na=setup:active\r\na=connection:new\r\n"
         "a=sendonly\r\na=rtpmap:96 PS/90000\r\ny=0000000042\r\n"},
        {0, 1, 0,
         "v=0\r\no=34020000001320000003 0 0 IN IP4 192.168.1.20\r\ns=Play\r\nc=IN IP4 192.168.1.20\r\nt=0 0\r\n"
         "m=video 15060 RTP/AVP 96\r\na=sendonly\r\na=rtpmap:96 PS/90000\r\ny=0000000042\r\n"},
        {1, 3, 0,
         "v=0\r\no=34020000001320000003 0 0 IN IP4 192.168.1.20\r\ns=Playback\r\nc=IN IP4 192.168.1.20\r\n"
         "t=1700000000 1700003600\r\nm=video 15060 TCP/RTP/AVP 96\r\na=setup:passive\r\na=connection:new\r\n"
         "a=sendonly\r\na=rtpmap:96 PS/90000\r\ny=0000000042\r\n"},
        {2, 2, 0,
         "v=0\r\no=34020000001320000003 0 0 IN IP4 192.168.1.20\r\ns=Download\r\nc=IN IP4 192.168.1.20\r\n"
         "t=1700000000 1700003600\r\nm=video 15060 tcp 96\r\na=sendonly\r\na=rtpmap:96 PS/90000\r\n"
         "a=filesize:123456789012\r\ny=0000000042\r\n"},
    };
    std::string strPcap;
    // The pcap file header in host byte order, which readers recognise from the magic number. On a
    // little-endian host 0x00040002 puts down version 2.4. Link type 101 is raw IP, which is why
    // Packet starts at the IPv4 header without an Ethernet one.
    const uint32_t au32Hdr[] = {0xa1b2c3d4u, 0x00040002u, 0, 0, 65535, 101};
    strPcap.append(reinterpret_cast<const char *>(au32Hdr), sizeof(au32Hdr));
    uint32_t u32Seq = 1;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.u32Srv);
        Msg in;
        // The header must exist before SAI_AddIE can append to the message. The control id
        // 0x05000001 is expected again in the encoder's output.
        SAI_CreatMsgHeader(3, 0x05000001, 1, 2, 3, 4, 9, 9, in.Get());
        char szCode[48] = {};
        (void)snprintf(szCode, sizeof(szCode), "%s", kCam);
        PTM_MEDIA_IP_S stIp{};
        stIp.u16Port = 15060;
        ASSERT_EQ(BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.168.1.20", &stIp.stAddr), 0u);
        // Does not fit in 32 bits, so a=filesize comes out right only if the field keeps its full
        // width.
        const uint64_t u64Size = 123456789012ull;
        // Values and types pair up by position, and the loop below runs to a fixed 6. A new field
        // needs a change in all three places.
        const uint32_t au32[] = {c.u32Srv, c.u32Trans, 42, 1700000000, 1700003600, c.u32Role};
        const uint32_t au32Types[] = {IE_TYPE_SRV_TYPE, IE_TYPE_TRANS_PROTOCOL, IE_TYPE_SSRC, IE_TYPE_START_TIME,
                                      IE_TYPE_END_TIME, IE_TYPE_TCP_SETUP};
        for (size_t i = 0; i < 6; i++)
            ASSERT_EQ(SAI_AddIE(au32Types[i], &au32[i], 4, kMax, in.Get()), 0u);
        ASSERT_EQ(SAI_AddIE(IE_TYPE_DEV_CODE, szCode, sizeof(szCode), kMax, in.Get()), 0u);
        ASSERT_EQ(SAI_AddIE(IE_TYPE_MEDIA_IP, &stIp, sizeof(stIp), kMax, in.Get()), 0u);
        ASSERT_EQ(SAI_AddIE(IE_TYPE_FILE_SIZE, &u64Size, sizeof(u64Size), kMax, in.Get()), 0u);
        Msg out;
        // Indexed by u32Srv, so the order must stay play, playback, download.
        uint32_t (*const apfn[])(const SAI_MSG_HEAD_S *, SAI_MSG_HEAD_S *, uint32_t) = {
            PTM_SDP_PlaySG2GB, PTM_SDP_PlaybackSG2GB, PTM_SDP_DownloadSG2GB};
        ASSERT_EQ(apfn[c.u32Srv](in.Get(), out.Get(), kMax), 0u);
        EXPECT_EQ(out.Get()->u32CtlId, 0x05000001u);
        SAI_IE_STATUS_LINE_S stStatus{};
        ASSERT_TRUE(out.Read(SAI_IE_TYPE_STATUS_LINE, &stStatus));
        EXPECT_EQ(stStatus.u16Status, 200u);
        auto upBody = std::make_unique<SAI_IE_BODY_S>();
        ASSERT_TRUE(out.Read(SAI_IE_TYPE_BODY, upBody.get()));
        EXPECT_STREQ(upBody->szType, "application");
        EXPECT_STREQ(upBody->szSubType, "sdp");
        // Taken by length and not up to a NUL, so a wrong u32BodyLen shows up in the comparison.
        const std::string strText(upBody->szBody, upBody->u32BodyLen);
        EXPECT_EQ(strText, c.pszText);
        /* read back */
        PTM_SDP_INFO_S stBack{};
        ASSERT_EQ(PTM_SDP_Parsing(strText.c_str(), &stBack), 0u);
        EXPECT_EQ(stBack.u32Ssrc, 42u);
        EXPECT_EQ(stBack.u16VideoPort, 15060u);
        EXPECT_EQ(stBack.u32Transport, c.u32Trans);
        // 9 is none of the expected services, so a parser that reports success without writing a
        // result still fails the test.
        uint32_t u32Srv = 9;
        EXPECT_EQ(PTM_SDP_SrvTypeParse(&stBack, &u32Srv), 0u);
        EXPECT_EQ(u32Srv, c.u32Srv);
        const std::string strPkt = Packet(strText, u32Seq);
        // A pcap record header: seconds, microseconds, captured length and original length. Using
        // u32Seq as the seconds gives the frames rising times; it is increased here, after Packet
        // has used it.
        const uint32_t au32Rec[] = {u32Seq++, 0, static_cast<uint32_t>(strPkt.size()),
                                    static_cast<uint32_t>(strPkt.size())};
        strPcap.append(reinterpret_cast<const char *>(au32Rec), sizeof(au32Rec));
        strPcap += strPkt;
    }
    /* tshark: every frame is SIP with SDP, nothing malformed or in error */
    const std::string strCap = m_root.Dir() + "/answers.pcap";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before tshark opens it.
    std::ofstream(strCap, std::ios::binary) << strPcap;
    // The display filter picks the bad frames, so no output is the good result. A tshark that
    // failed would print nothing either, hence the check of the exit code.
    TestProcess bad({"tshark", "-r", strCap, "-T", "fields", "-e", "frame.number", "-Y",
                     "_ws.malformed || _ws.expert.severity >= error || !sdp || sip.Status-Code != 200"},
                    m_root.Dir());
    int s32Code = -1;
    ASSERT_TRUE(bad.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(0, s32Code) << bad.Stderr();
    EXPECT_EQ("", bad.Stdout()) << "frames tshark finds malformed";
    // Shows that the silence of the first run was not due to missing frames: one port per SDP
    // frame, four in all.
    TestProcess ok({"tshark", "-r", strCap, "-T", "fields", "-e", "sdp.media.port", "-Y", "sdp"}, m_root.Dir());
    ASSERT_TRUE(ok.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(ok.Stdout(), "15060\n15060\n15060\n15060\n");
}

TEST_F(PtmSdpTest, PlaybackControlBodies)
{
    struct Case {
        const char *pszName;
        uint32_t u32Srv;
        const char *pszBody;
        uint32_t u32Ret, u32Scale, u32Range; /* 0xFFFFFFFF: field absent */
    };
    // The value Msg::U32 returns when a field is absent.
    const uint32_t kNone = 0xFFFFFFFF;
    // The scale field holds a code, not the speed. Speed 2 from position 100 gives 10, but with
    // npt=now- it gives 101 and no range. Speed 3 is 9 for playback and 51 for a download, so the
    // session's service takes part in the choice. PAUSE and TEARDOWN both give 100. A range of
    // 42.9 is cut to 42, not rounded.
    const Case astCases[] = {
        {"scale 2 from 100", 1, "PLAY RTSP/1.0\r\nCSeq: 2\r\nScale: 2.0\r\nRange: npt=100-\r\n", 0, 10, 100},
        {"resume from now", 1, "PLAY RTSP/1.0\r\nCSeq: 3\r\nScale: 2.0\r\nRange: npt=now-\r\n", 0, 101, kNone},
        {"range only", 1, "PLAY RTSP/1.0\r\nCSeq: 3\r\nRange: npt=42.9-\r\n", 0, kNone, 42},
        {"neither", 1, "PLAY RTSP/1.0\r\nCSeq: 4\r\n", 112, 0, 0},
        {"teardown", 1, "TEARDOWN RTSP/1.0\r\nCSeq: 5\r\n", 0, 100, kNone},
        {"pause", 2, "PAUSE RTSP/1.0\r\nCSeq: 6\r\nPauseTime: now\r\n", 0, 100, kNone},
        {"scale 3 playback", 1, "PLAY RTSP/1.0\r\nScale: 3\r\n", 0, 9, kNone},
        {"scale 3 download", 2, "PLAY RTSP/1.0\r\nScale: 3\r\n", 0, 51, kNone},
        {"scale 4 download", 2, "PLAY RTSP/1.0\r\nScale: 4.0\r\n", 0, 53, kNone},
        {"scale -0.5", 1, "PLAY RTSP/1.0\r\nScale: -0.5\r\n", 0, 5, kNone},
        {"scale without line end", 1, "PLAY RTSP/1.0\r\nScale: 2.0", 112, 0, 0},
        {"range without dash", 1, "PLAY RTSP/1.0\r\nRange: npt=100\r\n", 112, 0, 0},
        {"live session", 0, "PLAY RTSP/1.0\r\nScale: 2.0\r\n", 102, 0, 0},
        {"other", 1, "OPTIONS RTSP/1.0\r\n", 112, 0, 0},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        Msg m;
        ASSERT_EQ(PTM_SDP_CallInfoGB2SG(c.u32Srv, c.pszBody, m.Get(), kMax), c.u32Ret);
        if (c.u32Ret != 0)
            continue;
        EXPECT_EQ(m.Get()->u32MsgType, SAI_MSG_PTM_PLAY_CTRL);
        EXPECT_EQ(m.U32(IE_TYPE_SCALE), c.u32Scale);
        EXPECT_EQ(m.U32(IE_TYPE_RANGE_TIME), c.u32Range);
    }
}

/* A camera's answer says its video's payload type and, through rtpmap or
 * f=, the codec of the stream rebuilt from it; anything else leaves 96 and
 * H.264. */
TEST(PtmSdpVideo, PayloadTypeAndCodecOfACamerasAnswer)
{
    const std::string strHead = "v=0\r\no=c 0 0 IN IP4 127.0.0.2\r\ns=Play\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n";
    struct Case {
        const char *pszName;
        std::string strBody;
        // Codec number from f=. With PS, 5 selects H.265 and 0 leaves H.264; an rtpmap that names
        // H264 or H265 itself goes before it.
        uint32_t u32FCodec;
        uint8_t u8Pt, u8Codec;
    };
    // Only the first format of the m= line counts. In "100 96" the H265 mapping of 100 decides,
    // although the mapping of 96 is listed first; in "96 97" the H265 of 97 is passed over. A
    // number above 127 is no valid payload type, so 200 falls back to 96. In u8Codec, 2 stands for
    // H.264 and 3 for H.265.
    const Case astCases[] = {
        {"PS on 96", "m=video 15060 RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\n", 0, 96, 2},
        {"PS on 98, f= says H.265", "m=video 15060 RTP/AVP 98\r\na=rtpmap:98 PS/90000\r\n", 5, 98, 3},
        {"H.265 by its rtpmap", "m=video 15060 RTP/AVP 100 96\r\na=rtpmap:96 PS/90000\r\na=rtpmap:100 H265/90000\r\n",
         0, 100, 3},
        {"H.264 by its rtpmap, LF only", "m=video 15060 RTP/AVP 99\na=rtpmap:99 H264/90000\n", 5, 99, 2},
        {"the rtpmap of another format", "m=video 15060 RTP/AVP 96 97\r\na=rtpmap:97 H265/90000\r\n", 0, 96, 2},
        {"a format that is no number", "m=video 15060 RTP/AVP x\r\na=rtpmap:x H265/90000\r\n", 0, 96, 2},
        {"a payload type above 127", "m=video 15060 RTP/AVP 200\r\n", 0, 96, 2},
        {"no format at all", "m=video 15060\r\n", 0, 96, 2},
        {"no video", "m=audio 15062 RTP/AVP 8\r\n", 0, 96, 2},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        const PTM_SDP_VIDEO_S st = PTM_SDP_VideoOfAnswer(strHead + c.strBody, c.u32FCodec);
        EXPECT_EQ(c.u8Pt, st.u8VideoPt);
        EXPECT_EQ(c.u8Codec, st.u8Codec);
    }
}

} // namespace
