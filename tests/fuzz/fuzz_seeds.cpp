/*
 * Writes the seed corpus of every harness from the project's own encoders
 * and files, so no binary input is kept in the tree. Each test fills
 * $NVR_FUZZ_CORPUS/<harness>/.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv_ps.h"
#include "platform/sys/sys_path.h"
#include "src/cloud/cloud_stun.h"
#include "src/ga/ga_internal.h"
#include "src/sip/sadpt_sai.h"
#include "src/sip/sgs_sm.h"
#include "src/t2u/t2u_wire.h"
#include "src/main/core_main.h"
#include "src/frame/core_res.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

// Owner tag that EncodeFull passes to each descriptor's pfnCreate. It is a different number from
// the tag fuzz_rtsp.cpp uses for its own blocks.
constexpr uint32_t kOwner = 943;

// Returns the directory of one harness and creates it with its parents, so a test can write into
// it at once. A directory that exists already is accepted and keeps its files, so a seed whose
// name is dropped from this code stays on disk until someone deletes it. A failure to create it is
// thrown as an exception and ends the calling test.
std::string CorpusDir(const char *pszHarness)
{
    // An unset variable gives null, which must not reach std::string; the fallback "corpus" is
    // relative to the working directory.
    const char *pszBase = getenv("NVR_FUZZ_CORPUS");
    std::string strDir = std::string(pszBase != nullptr ? pszBase : "corpus") + "/" + pszHarness;
    std::filesystem::create_directories(strDir);
    return strDir;
}

// Writes one seed file. Names must be unique within a directory, since a second write under the
// same name replaces the first; the numbered seeds below keep a running counter for that reason. A
// failed ASSERT marks the test as failed but returns from this helper alone, so the calling test
// goes on to its next seed.
void WriteSeed(const std::string &strDir, const std::string &strName, const std::vector<uint8_t> &vecBytes)
{
    // Binary mode keeps bytes such as 0x0A as they are on every platform, and trunc stops the tail
    // of a longer seed of an earlier run from staying behind a shorter one.
    std::ofstream ofs(strDir + "/" + strName, std::ios::binary | std::ios::trunc);
    ofs.write(reinterpret_cast<const char *>(vecBytes.data()), static_cast<std::streamsize>(vecBytes.size()));
    // A failed open leaves the stream in its fail state and write does not clear it, so this one
    // check also catches a directory that cannot be written.
    ASSERT_TRUE(ofs.good()) << strName;
}

// Turns a string into bytes by its length, so embedded NULs are kept and no terminator is added.
// The NUL has to be in the string first: a literal that begins with "\0" converts to an empty
// std::string, which is why the tests below build a zero selector with std::string(1, '\0') and
// append the text to it.
std::vector<uint8_t> Text(const std::string &str)
{
    return std::vector<uint8_t>(str.begin(), str.end());
}

// Joins byte pieces in the order given. A braced piece such as {0x01} becomes a vector holding
// that one byte, which is how most callers put the selector in front. The pieces are copied, so a
// caller may pass the vector it is about to assign the result to, as CamStream does with vecConn.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> lst)
{
    // Empty pieces add nothing, so the result can be empty but the order of the others is
    // unchanged.
    std::vector<uint8_t> vec;
    for (const auto &v : lst)
        vec.insert(vec.end(), v.begin(), v.end());
    return vec;
}

/* One RTP packet (version 2, no CSRC). */
std::vector<uint8_t> Rtp(uint16_t u16Seq, uint32_t u32Ts, bool bMarker, uint8_t u8Pt, const std::vector<uint8_t> &vecPayload)
{
    // A 12-byte header with the sequence number, timestamp and SSRC in network byte order. Rtp(1,
    // 3000, true, 96, ...) starts 80 E0 00 01 00 00 0B B8: 0xE0 is the marker bit 0x80 over
    // payload type 96 (0x60), and 3000 is 0x0BB8. The payload type must stay below 128 or it would
    // set the marker bit. The SSRC is the same in every packet, so the packets of a seed look like
    // one source.
    std::vector<uint8_t> vec = {0x80, static_cast<uint8_t>((bMarker ? 0x80 : 0) | u8Pt), static_cast<uint8_t>(u16Seq >> 8),
                                static_cast<uint8_t>(u16Seq), static_cast<uint8_t>(u32Ts >> 24),
                                static_cast<uint8_t>(u32Ts >> 16), static_cast<uint8_t>(u32Ts >> 8),
                                static_cast<uint8_t>(u32Ts), 0x12, 0x34, 0x56, 0x78};
    vec.insert(vec.end(), vecPayload.begin(), vecPayload.end());
    return vec;
}

/* An interleaved frame of a camera connection. */
std::vector<uint8_t> Framed(uint8_t u8Chl, const std::vector<uint8_t> &vecPkt)
{
    // RTSP interleaving puts '$', the channel and a 16-bit big-endian length before the packet.
    // The length counts the packet without these four bytes: 160 bytes of audio behind a 12-byte
    // RTP header give 172, written 00 AC. A packet must stay below 65536 bytes, as higher bits of
    // its size are cut off.
    std::vector<uint8_t> vec = {'$', u8Chl, static_cast<uint8_t>(vecPkt.size() >> 8), static_cast<uint8_t>(vecPkt.size())};
    vec.insert(vec.end(), vecPkt.begin(), vecPkt.end());
    return vec;
}

/* A 2-byte length before a packet (the harness's packet list). */
std::vector<uint8_t> Sized(const std::vector<uint8_t> &vecPkt)
{
    // The length is big-endian and does not count its own two bytes. Unlike Framed there is no '$'
    // and no channel, so the reader relies on the lengths alone to find the next packet.
    std::vector<uint8_t> vec = {static_cast<uint8_t>(vecPkt.size() >> 8), static_cast<uint8_t>(vecPkt.size())};
    vec.insert(vec.end(), vecPkt.begin(), vecPkt.end());
    return vec;
}

// Reads a file of the source tree, found through the NVR_SOURCE_DIR macro and not through the
// working directory, so the tests can run from anywhere. A file that cannot be opened gives an
// empty string and no error, so callers must test the result.
std::string SourceFile(const std::string &strRel)
{
    // The buffer iterators below take the characters unformatted, so blanks and line ends of the
    // file are kept.
    std::ifstream ifs(std::string(NVR_SOURCE_DIR) + "/" + strRel);
    return std::string(std::istreambuf_iterator<char>(ifs), std::istreambuf_iterator<char>());
}

/* A full message of a codec's direction, as the codec encodes it. */
std::vector<uint8_t> EncodeFull(const VMP_MSG_DESC_S *pstDesc, bool bRsp)
{
    // The object and its messages are held by separate pointers. The request message exists as
    // soon as pfnCreate returns, while a response message has to be made from that object
    // afterwards. Failures at any step give an empty vector instead of a test failure, so the
    // caller decides what that means: Codec asserts on the size, Frame just appends nothing.
    VmpObjPtr pObj(pstDesc->pfnCreate(kOwner, nullptr, nullptr));
    if (pObj == nullptr)
        return {};
    // Declared after pObj, so the message pointers are destroyed before the object that refers to
    // the messages.
    VmpMsgPtr pReq(pObj->pstReqMsg);
    VmpMsgPtr pRsp;
    if (bRsp) {
        // pstRspMsg is read only after this call has succeeded, and pRsp then takes the message
        // over. For a request pRsp simply stays empty.
        if (VMP_CreateRspMsg(pObj.get(), nullptr) != 0)
            return {};
        pRsp.reset(pObj->pstRspMsg);
    }
    // The direction picked here drives both the filling and the patterning, and has to agree with
    // the encoder and the message chosen by bRsp below; a mismatch would fill one message and
    // return the other.
    const VMP_DIR_DESC_S *pstDir = bRsp ? &pstDesc->stRsp : &pstDesc->stReq;
    VmpFillFull(pObj.get(), pstDir, 2);
    // The order matters: the fields are filled, the encoder turns them into the message, and the
    // bodies are patterned last. The bytes returned are therefore those of the message after both
    // steps.
    if ((bRsp ? VMP_Encode_Rsp(pObj.get()) : VMP_Encode_Req(pObj.get())) != 0)
        return {};
    // Runs on the encoded message, after the encoder is done with it, so nothing encodes over the
    // pattern.
    VmpPatternBodies(pObj.get(), pstDir);
    return VmpBytes(bRsp ? pRsp.get() : pReq.get());
}

// Makes up to two seeds for each message descriptor, one per direction that carries information
// elements. A new descriptor gets its seeds without a change here, because the loop runs over the
// descriptor table itself.
TEST(FuzzSeeds, Codec)
{
    std::string strDir = CorpusDir("codec");
    for (uint32_t i = 0; i < VMP_GetMsgDescNum(); ++i) {
        const VMP_MSG_DESC_S *pstDesc = VMP_GetMsgDesc(i);
        for (bool bRsp : {false, true}) {
            // A direction without elements has no body to decode, so it gets no seed.
            if (!(bRsp ? pstDesc->stRsp.u8HasIe : pstDesc->stReq.u8HasIe))
                continue;
            std::vector<uint8_t> vecMsg = EncodeFull(pstDesc, bRsp);
            // Guards the iterator arithmetic below, which would step past the end of a shorter
            // vector. It also turns the empty result of a failed EncodeFull into a test failure
            // that names the message. The test stops there, so the descriptors after it get no
            // seeds in that run.
            ASSERT_GE(vecMsg.size(), BP_MSG_HEAD_LEN) << pstDesc->pszName;
            // The table index goes in low byte first, then 0 for a request or 1 for a response.
            // Index 300 (0x012C) as a response becomes 2C 01 01. Two bytes hold indexes up to
            // 65535.
            std::vector<uint8_t> vecSeed = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                            static_cast<uint8_t>(bRsp ? 1 : 0)};
            // The message head is left out, so the seed goes from the three selector bytes
            // straight to the body.
            vecSeed.insert(vecSeed.end(), vecMsg.begin() + BP_MSG_HEAD_LEN, vecMsg.end());
            WriteSeed(strDir, std::string(pstDesc->pszName) + (bRsp ? ".rsp" : ".req"), vecSeed);
        }
    }
}

// Writes streams of three consecutive requests each, plus one stream made by hand. The step of
// three means a remainder is left out: with 10 descriptors the streams start at 0, 3 and 6, and
// index 9 is in none of them.
TEST(FuzzSeeds, Frame)
{
    std::string strDir = CorpusDir("frame");
    /* Streams of a few whole messages as a client sends them. */
    for (uint32_t i = 0; i + 3 <= VMP_GetMsgDescNum(); i += 3) {
        // The first byte is the low byte of the stream's index, so it varies from seed to seed and
        // repeats after 256; the file name carries the full index.
        std::vector<uint8_t> vecStream = {static_cast<uint8_t>(i)};
        for (uint32_t k = 0; k < 3; ++k) {
            // Requests are enough here, since the stream is what a client sends. They keep their
            // heads, unlike the seeds of Codec.
            std::vector<uint8_t> vecMsg = EncodeFull(VMP_GetMsgDesc(i + k), false);
            // Leaves out messages with a body of more than 4096 bytes, which keeps the streams
            // small. A stream may then hold fewer than three messages, or none but its first byte.
            if (vecMsg.size() > 4096 + BP_MSG_HEAD_LEN)
                continue;
            vecStream.insert(vecStream.end(), vecMsg.begin(), vecMsg.end());
        }
        WriteSeed(strDir, "stream" + std::to_string(i), vecStream);
    }
    /* A header whose length is refused, and a bad flag after a message. */
    std::vector<uint8_t> vecLong(1 + BP_MSG_HEAD_LEN, 0);
    // Byte 0 of the vector belongs to the harness, so an offset in the message head is one higher
    // here: these are head bytes 0 and 1.
    vecLong[1] = vecLong[2] = 0xBC;
    // Head bytes 32 and 33, again shifted by one. They are set to their highest value while the
    // seed holds no body at all, so the length in the head has nothing behind it.
    vecLong[1 + 32] = 0xFF;
    vecLong[1 + 33] = 0xFF;
    WriteSeed(strDir, "too_long", vecLong);
}

// The seed is a real configuration export, made by starting the configuration module on a root of
// its own. The steps depend on each other: the root first, then the directories in it, the
// records, the start of the module, and the export last. Each step is asserted, because an export
// made after a failed step would be no useful seed.
TEST(FuzzSeeds, CfgImport)
{
    std::string strDir = CorpusDir("cfg_import");
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    // Called before the first SYS_Path, so the directories made below are meant to land in this
    // test's own root.
    std::string strRoot = FuzzMakeRoot("seeds");
    ASSERT_EQ(SYS_MakeDirs(SYS_Path("/etc/nvrcore")), 0u);
    // The export is written into this directory, so it has to exist before Cfg_Export runs.
    ASSERT_EQ(SYS_MakeDirs(SYS_Path("/tmp/out")), 0u);
    // Records are registered before Cfg_Init, so the module knows them by the time it starts.
    ASSERT_EQ(CORE_RegCfgRecords(), 0u);
    ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
    // Receives the name of the exported file, which Cfg_Export chooses inside the directory it is
    // given.
    char szPath[512];
    ASSERT_EQ(Cfg_Export("/tmp/out", szPath, sizeof(szPath)), 0u);
    // The returned name is in the same form as the "/tmp/out" passed in, so it has to go through
    // SYS_Path as well before it can be opened.
    std::ifstream ifs(SYS_Path(szPath), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    std::vector<uint8_t> vecDb((std::istreambuf_iterator<char>(ifs)), std::istreambuf_iterator<char>());
    // A file that could not be opened reads as empty, so this assertion covers both cases.
    ASSERT_FALSE(vecDb.empty());
    WriteSeed(strDir, "export.db", vecDb);
    Cfg_DeInit();
}

// Two of the seeds come from files of the source tree, so they follow the settings that are really
// shipped. The other two are short texts that cover number forms and limits.
TEST(FuzzSeeds, Profile)
{
    std::string strDir = CorpusDir("profile");
    /* Selector byte: 0 factory settings, 1 board profile. */
    std::string strFactory = SourceFile("tools/factory.conf.example");
    // SourceFile reports a missing file as an empty string; without this check the seed would be a
    // lone selector byte and nobody would notice.
    ASSERT_FALSE(strFactory.empty());
    WriteSeed(strDir, "factory_example", Text(std::string(1, '\0') + strFactory));
    // Mixes decimal and hexadecimal values and keys of different shapes, in a text small enough to
    // mutate well.
    WriteSeed(strDir, "factory_small", Text(std::string(1, '\0') + "port.6.u16=6060\n8.0.u16=0x50\nhttps.0.u32=1\n"));
    // The board profile sits inside this script, so it is cut out from its heading line up to the
    // next "CONF". The heading is part of the seed and the "CONF" is not.
    std::string strMkroot = SourceFile("tools/mkroot.sh");
    size_t ulBegin = strMkroot.find("# Board profile:");
    // Searching from ulBegin skips any "CONF" that stands before the heading. If the heading was
    // not found, this search gives npos too and does no harm.
    size_t ulEnd = strMkroot.find("CONF", ulBegin);
    // Must come before substr, which throws when its start lies past the end of the string.
    ASSERT_NE(ulBegin, std::string::npos);
    // If no "CONF" follows, the length is larger than the rest of the script and substr stops at
    // the end of the text.
    WriteSeed(strDir, "board_mkroot", Text("\x01" + strMkroot.substr(ulBegin, ulEnd - ulBegin)));
    // The selector is a literal of its own because a hexadecimal escape takes every hex digit that
    // follows it: written as one literal, the 'a' of "analog" would become part of the escape. The
    // values sit at edges: 255, 256 written as 0x100, blanks and a trailing comment around 4, and
    // a negative count.
    WriteSeed(strDir, "board_limits",
              Text("\x01" "analog_channels=255\ndigital_channels=0x100\nalarm_in = 4 # in\nnics=1\ndisks=-1\n"));
}

// These seeds have no selector byte; the text is a series of command lines from the first
// character on.
TEST(FuzzSeeds, MtProto)
{
    std::string strDir = CorpusDir("mt_proto");
    WriteSeed(strDir, "list", Text("list\n"));
    // Several commands in one input, so the reader has to go on to the next line after a finished
    // command.
    WriteSeed(strDir, "coresys", Text("run coresys help\nrun coresys clock\nrun coresys loglevel 5\nrun coresys "
                                      "modules\n"));
    // Lines that are not proper commands: an unknown name after run, run with nothing behind it, a
    // line holding just a tab, an unknown word with a \r\n ending, and a line that begins with a
    // dot.
    WriteSeed(strDir, "errors", Text("run coresys loglevel 9\nrun nobody x\nrun\n\t\nbogus\r\n.END 0 ok\n"));
    // The number is in hexadecimal here, while the loglevel commands above use decimal.
    WriteSeed(strDir, "advance", Text("run coresys clock advance 0x10\nrun coresys mem\n"));
}

/* A DESCRIBE answer with its SDP. */
std::string Describe(uint32_t u32CSeq, const std::string &strSdp)
{
    // CSeq decides which waiting request of the RTSP harness takes the answer. That harness has
    // DESCRIBE requests waiting as 0 and 5, so these are the values to pass. Content-Length comes
    // from the real size of the SDP, so the next message of a seed starts right behind it. The
    // base address ends in a slash, ready for the relative control names of the SDPs.
    return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(u32CSeq) +
           "\r\nContent-Type: application/sdp\r\nContent-Base: rtsp://192.0.2.10:554/Streaming/1/\r\n"
           "Content-Length: " + std::to_string(strSdp.size()) + "\r\n\r\n" + strSdp;
}

// A description with both kinds of control: "*" for the session and relative track names for the
// media. The parameter sets travel in the fmtp line, and the audio names its codec in an rtpmap.
const char kSdpH264[] = "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=Media\r\nt=0 0\r\na=control:*\r\na=range:npt=0-\r\n"
                        "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 H264/90000\r\n"
                        "a=fmtp:96 profile-level-id=420029; packetization-mode=1; "
                        "sprop-parameter-sets=Z0IAKeKQFAe2AtwEBAaQeJEV,aM48gA==\r\na=control:trackID=1\r\n"
                        "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:trackID=2\r\n";
// The counterpart of the H.264 text: the video control is an absolute address, no parameter sets
// are given, and the audio has no rtpmap, so its codec follows from the static payload type 0
// alone.
const char kSdpH265[] = "v=0\r\ns=Media\r\nm=video 0 RTP/AVP 98\r\na=rtpmap:98 H265/90000\r\n"
                        "a=control:rtsp://192.0.2.10:554/Streaming/1/track1\r\nm=audio 0 RTP/AVP 0\r\n"
                        "a=control:track2\r\n";
// Two audio sections with the same codec that differ in their track and in recvonly or sendonly,
// so a reader has to use the direction to tell the back channel from the camera's own audio.
const char kSdpBackChl[] = "v=0\r\ns=Media\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n"
                           "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=2\r\na=recvonly\r\n"
                           "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=3\r\na=sendonly\r\n";

// The texts below are answers to the requests that fuzz_rtsp.cpp keeps waiting: CSeq 0 and 5 are
// DESCRIBE, 1 and 2 SETUP, 3 PLAY and 4 OPTIONS. An answer with a number outside 0 to 7 would find
// no request, so a new text needs a number of the right method.
TEST(FuzzSeeds, Rtsp)
{
    std::string strDir = CorpusDir("rtsp");
    /* Flags: state (0 init, 1 DESCRIBE, 2 SETUP video, 3 SETUP audio, 4
     * PLAY), 0x08 back channel, 0x10 credentials, 0x20 interleaved, 0x40
     * challenge alone, 0x80 one read. */
    const std::string strDigest = "RTSP/1.0 401 Unauthorized\r\nCSeq: 0\r\n"
                                  "WWW-Authenticate: Digest realm=\"IP Camera(21388)\", nonce=\"ab12cd34ef\", "
                                  "stale=\"FALSE\"\r\n\r\n";
    // The same refusal with the other scheme. Basic needs no nonce, so the realm is the sole
    // parameter.
    const std::string strBasic = "RTSP/1.0 401 Unauthorized\r\nCSeq: 0\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
    // The session id has a timeout behind it, and the Transport line has further parameters after
    // the channels, so neither value ends at the end of its line.
    const std::string strSetupV = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: 1f2e3d4c;timeout=60\r\n"
                                  "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=12345678;mode=\"play\"\r\n\r\n";
    // The audio answer repeats the session id without a timeout and takes the next channel pair,
    // 2-3, after the video's 0-1.
    const std::string strSetupA = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: 1f2e3d4c\r\n"
                                  "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n\r\n";
    // RTP-Info holds an address with '=' and '/' in it in front of its own parameters.
    const std::string strPlay = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 1f2e3d4c\r\nRange: npt=0.000-\r\n"
                                "RTP-Info: url=rtsp://192.0.2.10:554/Streaming/1/trackID=1;seq=1;rtptime=0\r\n\r\n";
    // This is a request from the camera and not an answer. Its CSeq 9 lies outside the 0 to 7 of
    // the waiting requests, so it cannot be confused with one of them by number.
    const std::string strAnnounce = "ANNOUNCE rtsp://192.0.2.10:554/Streaming/1 RTSP/1.0\r\nCSeq: 9\r\n"
                                    "Session: 1f2e3d4c\r\nContent-Length: 0\r\n\r\n";
    // Answers request 4, which the harness keeps waiting as OPTIONS.
    const std::string strOptions = "RTSP/1.0 200 OK\r\nCSeq: 4\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n";
    // Each row gives a file name, the flag byte and the text of the connection. The flags add up:
    // 0x31 is interleaved (0x20), credentials (0x10) and state DESCRIBE (1); 0xB1 adds 0x80 for
    // one read; 0x39 adds 0x08 for the back channel. With 0x50 the bit 0x40 sends the whole text,
    // status line included, to the authorization builder. The digest row continues with the answer
    // to request 5, the second DESCRIBE waiting.
    const struct {
        const char *pszName;
        uint8_t u8Flags;
        std::string strText;
    } astSeeds[] = {
        {"describe_h264", 0x31, Describe(0, kSdpH264)},
        {"describe_h265_one_read", 0xB1, Describe(0, kSdpH265)},
        {"describe_backchl", 0x39, Describe(0, kSdpBackChl)},
        {"describe_401_digest", 0x11, strDigest + Describe(5, kSdpH264)},
        {"describe_401_basic", 0x11, strBasic},
        {"setup_video", 0x22, strSetupV},
        {"setup_audio", 0x23, strSetupA},
        {"whole_session", 0x31, Describe(0, kSdpH264) + strSetupV + strSetupA + strPlay + strOptions},
        {"play_announce", 0x24, strPlay + strAnnounce + strOptions},
        {"auth_digest", 0x50, strDigest},
        {"auth_basic", 0x50, strBasic},
    };
    // The flag goes through char and back to uint8_t in Text, which keeps its value for flags
    // above 0x7F such as 0xB1 too.
    for (const auto &st : astSeeds)
        WriteSeed(strDir, st.pszName, Text(std::string(1, static_cast<char>(st.u8Flags)) + st.strText));
}

/* A talk client's connection: u-law back-channel RTP on channel 2 (one
 * packet with a CSRC, an extension and padding), RTCP on 3, a keep-alive
 * between the frames; and the packets alone. */
TEST(FuzzSeeds, TalkRtp)
{
    // The two seeds use the two forms of input: first byte 0 for a connection with '$' frames and
    // text mixed, 1 for a plain list of packets with lengths.
    std::string strDir = CorpusDir("talk_rtp");
    // 160 samples are 20 ms at 8000 per second, and 0xFF is silence in u-law.
    const std::vector<uint8_t> vecUlaw(160, 0xFF);
    // Starts as a plain 12-byte header without payload, so that the optional parts can be appended
    // in the order RTP wants them: CSRC, extension, payload, padding.
    std::vector<uint8_t> vecRich = Rtp(3, 480, false, 0, {});
    vecRich[0] = 0xB1; /* version 2, padding, extension, one CSRC */
    // Four bytes of CSRC, then the extension: its profile BE DE, a length of 1 word, and that
    // word. The length counts 32-bit words without the extension's own four-byte head.
    vecRich.insert(vecRich.end(), {0x11, 0x22, 0x33, 0x44, 0xBE, 0xDE, 0x00, 0x01, 0x10, 0xAA, 0x00, 0x00});
    vecRich.insert(vecRich.end(), vecUlaw.begin(), vecUlaw.begin() + 80);
    // The last byte says how many padding bytes there are and counts itself, so 3 covers exactly
    // these three. The packet is 12 + 12 + 80 + 3 = 107 bytes long, and a correct reader finds 80
    // bytes of audio in it.
    vecRich.insert(vecRich.end(), {0x00, 0x00, 0x03});
    // An RTCP receiver report (type 0xC9, 201) with no report blocks. Its length field is in words
    // minus one, so 1 means the 8 bytes here.
    const std::vector<uint8_t> vecRr = {0x80, 0xC9, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04};
    // Plain RTSP text that stands between binary frames. It has no body, so it ends with the empty
    // line and the next '$' follows directly.
    const std::string strKeep = "GET_PARAMETER rtsp://127.0.0.1/unicast/c0/s0/live RTSP/1.0\r\nCSeq: 6\r\n"
                                "Session: 12\r\n\r\n";
    // The timestamps go 0, 160, 480, so the third packet leaves a gap of 160 samples although its
    // sequence number follows on.
    WriteSeed(strDir, "connection",
              Cat({{0x00}, Framed(2, Rtp(1, 0, true, 0, vecUlaw)), Framed(3, vecRr), Text(strKeep),
                   Framed(2, Rtp(2, 160, false, 0, vecUlaw)), Framed(2, vecRich)}));
    // The first packet says payload type 8 (A-law) where the connection seed says 0 (u-law); the
    // payload bytes are the same.
    WriteSeed(strDir, "packets", Cat({{0x01}, Sized(Rtp(1, 0, true, 8, vecUlaw)), Sized(vecRich)}));
}

// Gives the depacketiser one seed per kind of stream and the connection reader two. The small NAL
// units below are shared by several seeds, so changing one changes all of them and also the
// lengths written out by hand in vecStap and in the PackVideo call.
TEST(FuzzSeeds, CamStream)
{
    std::string strDir = CorpusDir("cam_stream");
    /* H.264: SPS, PPS, an IDR slice in three FU-A parts, a STAP-A. */
    const std::vector<uint8_t> vecSps = {0x67, 0x42, 0x00, 0x29, 0xE2, 0x90, 0x14, 0x07, 0xB6};
    // NAL type 8 (0x68 & 0x1F), four bytes long; vecStap repeats them with that length.
    const std::vector<uint8_t> vecPps = {0x68, 0xCE, 0x3C, 0x80};
    // In an FU-A packet the first byte is the indicator (type 28) and the second has the start bit
    // 0x80, the end bit 0x40 and the real type. 0x85 is start plus type 5, an IDR slice. The
    // unit's own header is rebuilt from both: 0x7C & 0xE0 gives 0x60, and type 5 makes it 0x65.
    const std::vector<uint8_t> vecFu1 = {0x7C, 0x85, 0x88, 0x84, 0x00, 0x33};
    // A middle part has neither bit set, so 0x05 holds the type alone.
    const std::vector<uint8_t> vecFu2 = {0x7C, 0x05, 0x11, 0x22, 0x33, 0x44};
    // 0x45 is the end bit plus type 5. Joined, the three parts give the slice 65 88 84 00 33 11 22
    // 33 44 55 66.
    const std::vector<uint8_t> vecFu3 = {0x7C, 0x45, 0x55, 0x66};
    // Type 24 (0x18), then each unit behind a two-byte length. 00 09 and 00 04 are the sizes of
    // vecSps and vecPps, whose bytes are repeated here, and must change with them.
    const std::vector<uint8_t> vecStap = {0x18, 0x00, 0x09, 0x67, 0x42, 0x00, 0x29, 0xE2, 0x90, 0x14, 0x07, 0xB6,
                                          0x00, 0x04, 0x68, 0xCE, 0x3C, 0x80};
    // A slice of type 1 (0x41 & 0x1F), a picture that is no key frame.
    const std::vector<uint8_t> vecP = {0x41, 0x9A, 0x02, 0x04};
    /* Mode 1: packets with a 2-byte length, codec detected. */
    WriteSeed(strDir, "depack_h264",
              Cat({{0x01}, Sized(Rtp(1, 3000, false, 96, vecSps)), Sized(Rtp(2, 3000, false, 96, vecPps)),
                   Sized(Rtp(3, 3000, false, 96, vecFu1)), Sized(Rtp(4, 3000, false, 96, vecFu2)),
                   Sized(Rtp(5, 3000, true, 96, vecFu3)), Sized(Rtp(6, 6000, true, 96, vecP)),
                   Sized(Rtp(7, 9000, true, 96, vecStap))}));
    /* H.265: VPS, SPS, PPS in an aggregation packet, an IDR in two
     * fragmentation units, a trailing picture. */
    const std::vector<uint8_t> vecAp = {0x60, 0x01, 0x00, 0x04, 0x40, 0x01, 0x0C, 0x01, 0x00, 0x05, 0x42, 0x01,
                                        0x01, 0x01, 0x60, 0x00, 0x03, 0x44, 0x01, 0xC1};
    // H.265 has a two-byte NAL header, and type 49 (0x62 >> 1) marks a fragmentation unit. The
    // third byte carries the start bit 0x80 and the real type: 0x93 is start plus type 19, an IDR
    // picture.
    const std::vector<uint8_t> vecHfu1 = {0x62, 0x01, 0x93, 0xAF, 0x10, 0x20};
    // 0x53 is the end bit 0x40 plus the same type 19. The type has to agree in both parts for the
    // picture to be joined.
    const std::vector<uint8_t> vecHfu2 = {0x62, 0x01, 0x53, 0x30, 0x40};
    // Type 1 (0x02 >> 1), a trailing picture that fits one packet.
    const std::vector<uint8_t> vecTrail = {0x02, 0x01, 0xD0, 0x11};
    // The parameter sets and both fragments share timestamp 100 and the marker closes that
    // picture. The next one is 3600 ticks later, 40 ms at 90 kHz.
    WriteSeed(strDir, "depack_h265",
              Cat({{0x05}, Sized(Rtp(1, 100, false, 98, vecAp)), Sized(Rtp(2, 100, false, 98, vecHfu1)),
                   Sized(Rtp(3, 100, true, 98, vecHfu2)), Sized(Rtp(4, 3700, true, 98, vecTrail))}));
    /* A program stream (a GB/T 28181 camera's) in the board's own packing:
     * a key frame with its map, a P frame in two packets. */
    DrvPsPacker stPs;
    // The packer is given units with start codes in front, while the RTP payloads above hold bare
    // units.
    const std::vector<uint8_t> vecStart = {0, 0, 0, 1};
    std::vector<uint8_t> vecPsKey, vecPsP;
    // The 17 in the length is three start codes of 4 bytes plus the 5 bytes of the slice written
    // here: 9 + 4 + 17 = 30 bytes, the size of the joined buffer. It must be changed together with
    // the slice. The buffer is a temporary that lives until the call has returned, so the packer
    // may read it but nothing may use it later.
    stPs.PackVideo(Cat({vecStart, vecSps, vecStart, vecPps, vecStart, {0x65, 0x88, 0x84, 0x00, 0x33}}).data(),
                   vecSps.size() + vecPps.size() + 17, true, 3000, &vecPsKey);
    // One start code and one unit, hence the size plus 4. The false goes with a picture that is no
    // key frame, against true in the call above.
    stPs.PackVideo(Cat({vecStart, vecP}).data(), vecP.size() + 4, false, 6000, &vecPsP);
    // The cut falls at half the byte count with no regard to the structure of the program stream,
    // so the reader has to join packets before it can parse.
    const size_t ulHalf = vecPsP.size() / 2;
    // Both halves carry timestamp 6000 and just the second has the marker, which tells that they
    // belong to one picture. The key frame goes whole into a single packet with timestamp 3000.
    WriteSeed(strDir, "depack_ps",
              Cat({{0x01}, Sized(Rtp(1, 3000, true, 96, vecPsKey)),
                   Sized(Rtp(2, 6000, false, 96, std::vector<uint8_t>(vecPsP.begin(), vecPsP.begin() + ulHalf))),
                   Sized(Rtp(3, 6000, true, 96, std::vector<uint8_t>(vecPsP.begin() + ulHalf, vecPsP.end())))}));
    /* Mode 0: the connection after PLAY: video, RTCP, audio and answers. */
    std::vector<uint8_t> vecConn = Text("RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 1f2e3d4c\r\n\r\n");
    // The order is made to interrupt things: an RTCP frame stands between two parts of the slice,
    // and an RTSP answer with a five-byte body stands between two media frames. The RTCP report
    // claims 6 words after its first, 28 bytes, while its frame holds 8. Channel 7 is used by no
    // other frame here, and its payload is too short for an RTP header.
    vecConn = Cat({vecConn, Framed(0, Rtp(1, 3000, false, 96, vecSps)), Framed(0, Rtp(2, 3000, false, 96, vecPps)),
                   Framed(0, Rtp(3, 3000, false, 96, vecFu1)), Framed(1, {0x80, 0xC8, 0x00, 0x06, 1, 2, 3, 4}),
                   Framed(0, Rtp(4, 3000, false, 96, vecFu2)), Framed(0, Rtp(5, 3000, true, 96, vecFu3)),
                   Framed(2, Rtp(9, 160, true, 8, std::vector<uint8_t>(160, 0xD5))),
                   Text("RTSP/1.0 200 OK\r\nCSeq: 4\r\nContent-Length: 5\r\n\r\nhello"),
                   Framed(0, Rtp(6, 6000, true, 96, vecP)), Framed(7, {1, 2, 3}), Framed(0, Rtp(7, 9000, true, 96, vecStap))});
    // The connection starts cleanly with the status line of the PLAY answer.
    WriteSeed(strDir, "conn_h264", Cat({{0x00}, vecConn}));
    // The same connection behind an empty line and some bytes that are neither a '$' frame nor
    // RTSP, so the reader has to deal with them before it meets the first answer.
    WriteSeed(strDir, "conn_garbage", Cat({{0x02}, Text("\r\n\x01\x02junk"), vecConn}));
}

// STUN seeds come from the project's own encoder, the XML answers are written out as text. The
// first byte selects what reads the rest; the values used here are 0 to 3.
TEST(FuzzSeeds, Cloud)
{
    std::string strDir = CorpusDir("cloud");
    // Zeroed, so attributes whose has-flag is not set below stay out of the message and the text
    // fields are filled up with zeros.
    StunMsgRec stMsg = {};
    stMsg.msgHdr.msgType = 0x0101; /* binding response */
    // Sixteen different id bytes, 1, 8, 15 up to 106, so a byte copied to the wrong place shows.
    for (uint8_t i = 0; i < 16; ++i)
        stMsg.msgHdr.id[i] = static_cast<uint8_t>(i * 7 + 1);
    stMsg.hasMappedAddress = true;
    stMsg.mappedAddress = {0, 1, {40000, 0xC6336401}};
    stMsg.hasSourceAddress = true;
    stMsg.sourceAddress = {0, 1, {3478, 0xC0000201}};
    stMsg.hasChangedAddress = true;
    stMsg.changedAddress = {0, 1, {3479, 0xC0000202}};
    char acBuf[STUN_MAX_MESSAGE];
    // The return value is the length of the message; the copy below takes that many bytes and not
    // the whole buffer.
    uint32_t u32Len = stunEncodeMessage(stMsg, acBuf, sizeof(acBuf), nullptr);
    // A STUN header alone is 20 bytes, so more than 20 proves that at least one attribute was
    // written.
    ASSERT_GT(u32Len, 20u);
    WriteSeed(strDir, "stun_binding_response", Cat({{0x00}, std::vector<uint8_t>(acBuf, acBuf + u32Len)}));
    // The record is used again with the three addresses still in it, so this message has more
    // attributes than the first. Class 4 and number 20 together make the error code 420.
    stMsg.hasErrorCode = true;
    stMsg.errorCode.errorClass = 4;
    stMsg.errorCode.number = 20;
    snprintf(stMsg.errorCode.reason, sizeof(stMsg.errorCode.reason), "%s", "Unknown Attribute");
    // The text has 17 characters; 20 is the next multiple of four, as classic STUN wants its
    // values padded. The three extra bytes are zeros from the cleared record.
    stMsg.errorCode.sizeReason = 20;
    stMsg.hasUsername = true;
    snprintf(stMsg.username.value, sizeof(stMsg.username.value), "%s", "user0001");
    // Eight characters, a multiple of four already, so no padding is counted.
    stMsg.username.sizeValue = 8;
    u32Len = stunEncodeMessage(stMsg, acBuf, sizeof(acBuf), nullptr);
    WriteSeed(strDir, "stun_error", Cat({{0x03}, std::vector<uint8_t>(acBuf, acBuf + u32Len)}));
    // An answer with a value in every element that is present, so the reader passes through its
    // whole list. The '<' behind the \x01 is no hex digit, so the escape ends there and one
    // literal is enough.
    WriteSeed(strDir, "online",
              Text("\x01<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><t>Online</t><r>Ok</r><u>owner1</u>"
                   "<n>Front door</n><kt>30</kt><si>16777343</si><ap>60</ap><sm>1</sm><ek>0123456789abcdef</ek>"
                   "<et>1700000000</et></root>"));
    // The same type of answer with another result and no further elements, for the way the client
    // handles a refusal.
    WriteSeed(strDir, "not_register", Text("\x01<root><t>Online</t><r>Not Register</r></root>"));
    // Starts with 2 and not 1, and the type inside the document is Register instead of Online.
    WriteSeed(strDir, "unbound", Text("\x02<?xml version=\"1.0\"?><root><t>Register</t><r>Ok</r></root>"));
    /* libmxml half-builds this text and leaked its nodes (found by fuzzing). */
    WriteSeed(strDir, "half_built", Text("\x01<>n</\xf2s<>e"));
}

// One seed per kind of packet the tunnel's builders make. There is no selector byte, since the
// packet tells its own kind.
TEST(FuzzSeeds, T2u)
{
    std::string strDir = CorpusDir("t2u");
    // sizeof counts the terminating NUL of the literal, so the call below subtracts one and sends
    // 35 bytes.
    const uint8_t au8Data[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The id has a bit set in its upper half, so a reader that keeps just 32 bits would see 2 and
    // not 0x100000002.
    WriteSeed(strDir, "connect_request", t2u_build_connect_request(0x100000002ull, "http"));
    // Here the id fits the lower half, the value a cut-off 0x100000002 would give.
    WriteSeed(strDir, "connect_response", t2u_build_connect_response(0x2ull, 0));
    WriteSeed(strDir, "close", t2u_build_close(0x100000002ull));
    WriteSeed(strDir, "data_request", t2u_build_data_request(0x100000002ull, 7, au8Data, sizeof(au8Data) - 1));
    // Answers the same id and the same 7 as the data request above, so the two fit together as a
    // pair.
    WriteSeed(strDir, "data_response", t2u_build_data_response(0x100000002ull, 7, 36));
    WriteSeed(strDir, "retrans_request", t2u_build_retrans_request(0x100000002ull, 6));
}

// The documents are framed by GA_BuildFrame, so the seeds start with a frame the project itself
// would make and mutation begins from there.
TEST(FuzzSeeds, Ga)
{
    std::string strDir = CorpusDir("ga");
    // The first document has every element, with a channel list and a GUID; the second is the
    // short answer with the time alone.
    const char *const apszDoc[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Agent ID=\"3301000001\" Type=\"SG\" Ver=\"1.2.0.0\">"
        "<OK NowTime=\"2026-12-13 08:00:00\"/><GetImage Channel=\"1,2,16\" GUID=\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\"/>"
        "<Ticks Value=\"5\"/></Agent>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Agent ID=\"3301000001\" Type=\"SG\"><OK NowTime=\"2026-12-13 08:00:00\"/>"
        "</Agent>",
    };
    // The count comes from the array, so a further document needs no change here.
    for (size_t i = 0; i < sizeof(apszDoc) / sizeof(apszDoc[0]); ++i) {
        std::string strFrame;
        // The frame is checked before it is written; a failed build stops the test and does not
        // leave an empty seed.
        ASSERT_EQ(GA_BuildFrame(apszDoc[i], true, &strFrame), 0u);
        WriteSeed(strDir, "heart_answer" + std::to_string(i), Text(strFrame));
    }
    std::string strFrame;
    // The broken XML is put into a regular frame, so the damage lies in the document and not
    // around it.
    ASSERT_EQ(GA_BuildFrame("<>n</\xf2s<>e", true, &strFrame), 0u); /* once leaked by libmxml */
    WriteSeed(strDir, "half_built", Text(strFrame));
}

// The first byte chooses the provider, and for the private one also the kind of answer, by the
// rule given below. Answers of the public providers are short plain texts, those of the private
// one XML.
TEST(FuzzSeeds, Ddns)
{
    std::string strDir = CorpusDir("ddns");
    /* Selector % 5: 0 DynDNS/No-IP, 1 Mirabec, 2 Kessa, 3 Sorvik, 4 private
     * (kind 1 + (byte / 5) % 4: 4 test, 9 enable, 14 keep-alive, 19 disable). */
    WriteSeed(strDir, "public_good", Text(std::string(1, '\0') + "good 198.51.100.7\n"));
    // No line end here, in contrast to the good answer above, so the reader sees both endings.
    WriteSeed(strDir, "public_nochg", Text(std::string(1, '\0') + "nochg 198.51.100.7"));
    // Split after the escape because b, a and d are hex digits and would be read as part of it.
    WriteSeed(strDir, "mirabec_badauth", Text("\x01" "badauth"));
    // Split for the same reason: the digits of 200 would otherwise extend the escape.
    WriteSeed(strDir, "kessa_200", Text("\x02" "200 OK"));
    WriteSeed(strDir, "sorvik_good", Text("\x03" "good"));
    // Byte 4 gives 4 % 5 = 4, the private provider, and kind 1 + (4 / 5) % 4 = 1, the test.
    WriteSeed(strDir, "private_half_built", Text("\x04<>n</\xf2s<>e")); /* once leaked by libmxml */
    WriteSeed(strDir, "private_test",
              Text("\x04<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><t>DdnsNameTest</t><r>nameconflict</r></root>"));
    // Byte 0x0E is 14: 14 % 5 = 4 is the private provider again, and 1 + (14 / 5) % 4 = 3 is the
    // keep-alive. The E is the last hex digit before '<', so the literal needs no split.
    WriteSeed(strDir, "private_keepalive",
              Text("\x0E<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><t>DdnsKeepAlive</t><r>ok</r><kt>60</kt>"
                   "<ni>ddns.example.net</ni><ki>198.51.100.9</ki></root>"));
}

// Covers the three things the client reads from a gateway. The description needs its own address
// as well, because a control address in it can be relative, so that input holds two texts with a
// NUL between them.
TEST(FuzzSeeds, Upnp)
{
    std::string strDir = CorpusDir("upnp");
    /* Selector % 3: 0 location, NUL, description; 1 a mapping entry; 2 the
     * external address. */
    const std::string strDevice =
        "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
        "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList><device>"
        "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList><device>"
        "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList><service>"
        "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
        "<controlURL>/ctl/IPConn</controlURL></service></serviceList></device></deviceList></device></deviceList>"
        "</device></root>";
    // The first NUL is the selector 0 and the second ends the location. The wanted service lies
    // three devices deep, and its control address starts with a slash.
    WriteSeed(strDir, "description", Text(std::string(1, '\0') + "http://192.168.1.1:5000/rootDesc.xml" +
                                          std::string(1, '\0') + strDevice));
    // The flat counterpart: the service hangs on the root device, it is a PPP connection, and the
    // control address is a bare name to be joined with the URLBase.
    WriteSeed(strDir, "description_base",
              Text(std::string(1, '\0') + "http://192.168.1.1:5000/d.xml" + std::string(1, '\0') +
                   "<root><URLBase>http://192.168.1.1:5000/</URLBase><device><serviceList><service><serviceType>"
                   "urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType><controlURL>ctl</controlURL>"
                   "</service></serviceList></device></root>"));
    // Opens the envelope and the body; each seed that uses it has to close both itself.
    const std::string strEnvelope = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
    // A complete entry: port 6060, a client, the enabled flag, a description and a lease time of
    // 0.
    WriteSeed(strDir, "mapping_ours",
              Text("\x01" + strEnvelope +
                   "<u:GetSpecificPortMappingEntryResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
                   "<NewInternalPort>6060</NewInternalPort><NewInternalClient>192.168.1.20</NewInternalClient>"
                   "<NewEnabled>1</NewEnabled><NewPortMappingDescription>NVR0001</NewPortMappingDescription>"
                   "<NewLeaseDuration>0</NewLeaseDuration></u:GetSpecificPortMappingEntryResponse></s:Body>"
                   "</s:Envelope>"));
    // The same description with another port and another client, so an entry cannot be judged by
    // its description alone. It also leaves out the enabled flag and the lease time, and its u
    // prefix is not declared.
    WriteSeed(strDir, "mapping_other",
              Text("\x01" + strEnvelope +
                   "<u:GetSpecificPortMappingEntryResponse><NewInternalPort>554</NewInternalPort>"
                   "<NewInternalClient>192.168.1.21</NewInternalClient><NewPortMappingDescription>NVR0001"
                   "</NewPortMappingDescription></u:GetSpecificPortMappingEntryResponse></s:Body></s:Envelope>"));
    // The address sits in an element of its own name, so neither reader of the other two selectors
    // fits it.
    WriteSeed(strDir, "external",
              Text("\x02" + strEnvelope +
                   "<u:GetExternalIPAddressResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
                   "<NewExternalIPAddress>203.0.113.5</NewExternalIPAddress></u:GetExternalIPAddressResponse>"
                   "</s:Body></s:Envelope>"));
}

// The selector follows the three stages of an upgrade query, each with an answer that has
// something to offer and, for the last two, one that has nothing.
TEST(FuzzSeeds, Upgrade)
{
    std::string strDir = CorpusDir("upgrade");
    /* Selector % 3: 0 address answer, 1 version answer, 2 camera answer. */
    WriteSeed(strDir, "address", Text(std::string(1, '\0') +
                                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><t>Query</t>"
                                      "<ua>upgrade.example.net</ua></root>"));
    // The address carries its scheme here, while the one above is a bare host name.
    WriteSeed(strDir, "address_https", Text(std::string(1, '\0') + "<root><ua>https://upgrade.example.net</ua></root>"));
    // Two items, the second with nothing but its version, so elements that are missing must not be
    // filled from the item before.
    WriteSeed(strDir, "versions",
              Text("\x01<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><uf>true</uf><item><ev>V2.1.0</ev>"
                   "<date>2026-11-02</date><uc>Fixes</uc><url>http://upgrade.example.net/f.bin</url><vd>notes</vd>"
                   "<size>1048576</size></item><item><ev>V2.0.9</ev></item></root>"));
    // The flag is false and no item follows, so a reader must not count on finding one.
    WriteSeed(strDir, "no_version_file", Text("\x01<root><uf>false</uf></root>"));
    // The quote opened before the 1 is not closed again, so the rest of the document runs on
    // inside the attribute.
    WriteSeed(strDir, "unclosed_attribute", Text("\x01<root a='1><item><ev>1</ev></item></root>")); /* leaked once */
    WriteSeed(strDir, "camera_download",
              Text("\x02<root><t>Update</t><uf>true</uf><url>http://upgrade.example.net/ipc.bin</url></root>"));
    // The same false flag for a camera: no address follows it.
    WriteSeed(strDir, "camera_newest", Text("\x02<root><t>Update</t><uf>false</uf></root>"));
}

// These documents go in without a selector byte.
TEST(FuzzSeeds, VpnRoutes)
{
    std::string strDir = CorpusDir("vpn_routes");
    WriteSeed(strDir, "routes",
              Text("<?xml version=\"1.0\" encoding=\"UTF-8\"?><DravoConfig><ServerDravoConAddr>"
                   "<Item><DravoIPV4>10.20.0.0</DravoIPV4><DravoSubnetMask>255.255.0.0</DravoSubnetMask></Item>"
                   "<Item><DravoIPV4>172.16.5.0</DravoIPV4><DravoSubnetMask>255.255.255.0</DravoSubnetMask></Item>"
                   "<Item><DravoIPV4>bad</DravoIPV4><DravoSubnetMask>255.0.255.0</DravoSubnetMask></Item>"
                   "</ServerDravoConAddr></DravoConfig>"));
    // The list element exists but is closed at once, which differs from a list that is missing.
    WriteSeed(strDir, "empty_list", Text("<DravoConfig><ServerDravoConAddr/></DravoConfig>"));
    // Starts with a closing tag while nothing is open, and the list that follows holds an element
    // that is no route item.
    WriteSeed(strDir, "close_of_nothing", Text("</x><ServerDravoConAddr><a/></ServerDravoConAddr>"));
}

// The addresses are chosen to fit the constants in fuzz_raw_frames.cpp. If the MAC or the target
// address changes there, these frames would still be read but would no longer match a node or the
// target, and the seeds would lose their use.
TEST(FuzzSeeds, RawFrames)
{
    std::string strDir = CorpusDir("raw_frames");
    /* Selector % 4: 0 RARP, 1 ARP (bit 7: an expected MAC), 2 ICMP from a
     * ping socket, 3 from a raw socket. */
    const uint8_t au8Cam[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // 60 bytes is the smallest Ethernet frame without its checksum. The fields used end at byte
    // 42, which is the least the harness expects of an accepted frame; the rest is zero padding.
    std::vector<uint8_t> vecRarp(60, 0);
    memset(vecRarp.data(), 0xFF, 6);
    // The sender in the Ethernet header. The harness compares bytes 6 to 11 with the MAC of its
    // nodes, so this has to be the camera's.
    memcpy(vecRarp.data() + 6, au8Cam, 6);
    // From byte 12 on: the RARP type 80 35, Ethernet, IPv4, address lengths 6 and 4, and operation
    // 4, a RARP reply. The harness checks the operation at bytes 20 and 21.
    const uint8_t au8RarpHead[] = {0x80, 0x35, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x04};
    memcpy(vecRarp.data() + 12, au8RarpHead, sizeof(au8RarpHead));
    // The sender's MAC again, now inside the RARP body at byte 22, the same as in the Ethernet
    // header.
    memcpy(vecRarp.data() + 22, au8Cam, 6);
    const uint8_t au8New[4] = {192, 168, 1, 77};
    memcpy(vecRarp.data() + 28, au8New, 4);
    WriteSeed(strDir, "rarp_reply", Cat({{0x00}, vecRarp}));
    // The ARP frame keeps the two MAC addresses; bytes 12 to 21 and the sender's address are
    // replaced.
    std::vector<uint8_t> vecArp = vecRarp;
    // Type 08 06 and operation 2, an ARP reply; the hardware and protocol fields are as for RARP.
    const uint8_t au8ArpHead[] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x02};
    memcpy(vecArp.data() + 12, au8ArpHead, sizeof(au8ArpHead));
    const uint8_t au8Target[4] = {192, 168, 1, 10};
    memcpy(vecArp.data() + 28, au8Target, 4);
    // Selector 1 with bit 7 clear: no MAC is expected, so a reply for the target counts from any
    // sender.
    WriteSeed(strDir, "arp_reply", Cat({{0x01}, vecArp}));
    // 0x81 % 4 is still 1, and bit 7 makes the camera's MAC the expected one. That is the sender
    // of this frame, so the harness would reject a conflict reported for it.
    WriteSeed(strDir, "arp_reply_expected", Cat({{0x81}, vecArp}));
    // Type 0 is an echo reply. The last two header bytes, 12 34, are the sequence number and equal
    // the 0x1234 that the harness passes in; eight bytes of data follow.
    const std::vector<uint8_t> vecEcho = {0x00, 0x00, 0x00, 0x00, 0x04, 0xD2, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0};
    WriteSeed(strDir, "echo_reply", Cat({{0x02}, vecEcho}));
    std::vector<uint8_t> vecIp(20, 0);
    // Version 4 with a header of 5 words. The harness finds the ICMP part at (0x45 & 0x0F) * 4 =
    // 20, which is the length of this vector.
    vecIp[0] = 0x45;
    // The protocol field; 1 is ICMP.
    vecIp[9] = 1;
    WriteSeed(strDir, "echo_reply_raw", Cat({{0x03}, vecIp, vecEcho}));
}

// Builds a server answer that fits its request: the request time stands in front of the packet,
// and the same moment comes back as the originate timestamp. Both seeds share these bytes and
// differ in the first byte of the packet.
TEST(FuzzSeeds, Sntp)
{
    std::string strDir = CorpusDir("sntp");
    /* Flag 1 (echo), request time 2026-12-13 (microseconds), then a
     * version 4 server answer of stratum 2. */
    const uint64_t u64T1 = 1797148800ull * 1000000ull;
    // The flag byte, followed by the eight bytes of the request time, highest byte first.
    std::vector<uint8_t> vec = {0x03};
    for (int i = 7; i >= 0; --i)
        vec.push_back(static_cast<uint8_t>(u64T1 >> (8 * i)));
    // NTP counts seconds from 1900, 2208988800 before the Unix epoch, in the upper 32 bits. The
    // sum is 4006137600, which still fits them. The request time is a whole second, so the
    // fraction in the lower half is zero.
    const uint64_t u64Ntp = (1797148800ull + 2208988800ull) << 32;
    // 0x24 is leap indicator 0, version 4 and mode 4 (server); the 2 behind it is the stratum. The
    // 16 bytes end with the reference id.
    std::vector<uint8_t> vecPkt = {0x24, 0x02, 0x06, 0xE9, 0, 0, 0, 0x10, 0, 0, 0, 0x20, 'G', 'P', 'S', 0};
    // Reference, originate, receive and transmit, in the order of the packet. The reference is one
    // second old, the originate time equals the request, and receive and transmit are 1/256 s and
    // 1/128 s later, about 3.9 and 7.8 ms. With the 16 bytes above they fill the 48 bytes of an
    // NTP packet.
    const uint64_t au64Ts[] = {u64Ntp - (uint64_t{1} << 32), u64Ntp, u64Ntp + 0x1000000u, u64Ntp + 0x2000000u};
    for (uint64_t u64 : au64Ts)
        for (int i = 7; i >= 0; --i)
            vecPkt.push_back(static_cast<uint8_t>(u64 >> (8 * i)));
    WriteSeed(strDir, "server_v4", Cat({vec, vecPkt}));
    // Sets the two upper bits, leap indicator 3, and leaves version and mode as they were.
    vecPkt[0] = 0xE4; /* unsynchronised */
    WriteSeed(strDir, "unsynchronised", Cat({vec, vecPkt}));
}

/* A camera's HTTP answer carrying a SOAP 1.2 envelope with the body. */
std::string SoapAnswer(const std::string &strBody)
{
    // Every prefix a body uses must be declared here or in the body itself, as the scope seed with
    // the foreign item does. Bodies are inserted as they are, so they have to be well formed.
    const std::string strEnv =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
        "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" "
        "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\" "
        "xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\" xmlns:tpl=\"urn:nvrcore:onvif-ext:wsdl\" "
        "xmlns:tplt=\"urn:nvrcore:onvif-ext:schema\"><SOAP-ENV:Body>" +
        strBody + "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
    // The length is taken from the finished envelope, so a body can be changed freely without
    // breaking the HTTP framing.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(strEnv.size()) + "\r\nConnection: close\r\n\r\n" + strEnv;
}

/* Answers of one call after another: NUL-separated (fuzz_soap.h). */
std::vector<uint8_t> Answers(uint8_t u8Op, std::initializer_list<std::string> lst)
{
    // The operation byte first, then the answers with a single NUL between two neighbours and none
    // after the last: two answers a and b give op, a, NUL, b. An answer must not contain a NUL, or
    // it would be split in two. Their order has to be the order in which the client makes its
    // calls.
    std::string str(1, static_cast<char>(u8Op));
    bool bFirst = true;
    for (const std::string &strOne : lst) {
        // Joins with a separator in front of each answer but the first, so the operation byte is
        // followed by text directly.
        if (!bFirst)
            str += '\0';
        str += strOne;
        bFirst = false;
    }
    return Text(str);
}

// Stands in front of a regular answer where the client should be challenged first: the refusal
// serves the first try, and the next answer serves the repeated one. Its Content-Length of 0 says
// that nothing follows the head.
const char kDigest401[] = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"IP Camera\", "
                          "nonce=\"4e6f6e636531323334\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";

// Used by the device information seeds and as the first answer when the private kind opens a
// camera.
std::string DeviceInfoAnswer()
{
    return SoapAnswer("<tds:GetDeviceInformationResponse><tds:Manufacturer>Acme</tds:Manufacturer>"
                      "<tds:Model>IPC-2</tds:Model><tds:FirmwareVersion>V5.5.0 build 210101</tds:FirmwareVersion>"
                      "<tds:SerialNumber>SN0123456789</tds:SerialNumber><tds:HardwareId>88</tds:HardwareId>"
                      "</tds:GetDeviceInformationResponse>");
}

// Names a service address for each part of the device. The extension holds one entry in the
// vendor's own namespace, with its address and two flags, next to the standard ones.
std::string CapabilitiesAnswer()
{
    return SoapAnswer(
        "<tds:GetCapabilitiesResponse><tds:Capabilities>"
        "<tt:Analytics><tt:XAddr>http://192.0.2.10/onvif/Analytics</tt:XAddr></tt:Analytics>"
        "<tt:Device><tt:XAddr>http://192.0.2.10/onvif/device_service</tt:XAddr><tt:IO><tt:InputConnectors>2"
        "</tt:InputConnectors><tt:RelayOutputs>1</tt:RelayOutputs></tt:IO></tt:Device>"
        "<tt:Events><tt:XAddr>http://192.0.2.10/onvif/Events</tt:XAddr></tt:Events>"
        "<tt:Imaging><tt:XAddr>http://192.0.2.10/onvif/Imaging</tt:XAddr></tt:Imaging>"
        "<tt:Media><tt:XAddr>http://192.0.2.10/onvif/Media</tt:XAddr></tt:Media>"
        "<tt:PTZ><tt:XAddr>http://192.0.2.10/onvif/PTZ</tt:XAddr></tt:PTZ>"
        "<tt:Extension><tplt:Capabilities><tplt:XAddr>http://192.0.2.10/onvif/Plus</tplt:XAddr><tplt:Enable>1"
        "</tplt:Enable><tplt:Support>1</tplt:Support></tplt:Capabilities>"
        "<tt:DeviceIO><tt:XAddr>http://192.0.2.10/onvif/DeviceIO</tt:XAddr></tt:DeviceIO>"
        "<tt:Search><tt:XAddr>http://192.0.2.10/onvif/Search</tt:XAddr><tt:MetadataSearch>false</tt:MetadataSearch>"
        "</tt:Search><tt:Replay><tt:XAddr>http://192.0.2.10/onvif/Replay</tt:XAddr></tt:Replay></tt:Extension>"
        "</tds:Capabilities></tds:GetCapabilitiesResponse>");
}

// Three profiles that share one video source, audio encoder, analytics and PTZ configuration, and
// have a video encoder each. The H264 block is in every profile, also in those whose encoding is
// H265 or JPEG, so the encoding has to be read from its own element.
std::string ProfilesAnswer()
{
    std::string strProfiles;
    // One row per profile: token, encoding and picture size. The token is also the name and the
    // tail of the encoder's token, such as VE_Profile_1.
    const struct {
        const char *pszToken;
        const char *pszEnc;
        int s32W, s32H;
    } astProfile[] = {{"Profile_1", "H264", 1920, 1080}, {"Profile_2", "H265", 640, 360}, {"Profile_3", "JPEG", 352, 288}};
    for (const auto &st : astProfile)
        strProfiles += std::string("<trt:Profiles token=\"") + st.pszToken + "\"><tt:Name>" + st.pszToken +
                       "</tt:Name><tt:VideoSourceConfiguration token=\"VideoSourceConfig_1\"><tt:Name>VSC</tt:Name>"
                       "<tt:UseCount>3</tt:UseCount><tt:SourceToken>VideoSource_1</tt:SourceToken>"
                       "<tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"/></tt:VideoSourceConfiguration>"
                       "<tt:VideoEncoderConfiguration token=\"VE_" + st.pszToken + "\"><tt:Name>VE</tt:Name>"
                       "<tt:UseCount>1</tt:UseCount><tt:Encoding>" + st.pszEnc + "</tt:Encoding><tt:Resolution>"
                       "<tt:Width>" + std::to_string(st.s32W) + "</tt:Width><tt:Height>" + std::to_string(st.s32H) +
                       "</tt:Height></tt:Resolution><tt:Quality>4</tt:Quality><tt:RateControl><tt:FrameRateLimit>25"
                       "</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096"
                       "</tt:BitrateLimit></tt:RateControl><tt:H264><tt:GovLength>50</tt:GovLength><tt:H264Profile>"
                       "Main</tt:H264Profile></tt:H264><tt:SessionTimeout>PT60S</tt:SessionTimeout>"
                       "</tt:VideoEncoderConfiguration><tt:AudioEncoderConfiguration token=\"AE_1\"><tt:Name>AE"
                       "</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>G711</tt:Encoding><tt:Bitrate>64"
                       "</tt:Bitrate><tt:SampleRate>8</tt:SampleRate><tt:Multicast><tt:Address><tt:Type>IPv4"
                       "</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port>"
                       "<tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT60S"
                       "</tt:SessionTimeout></tt:AudioEncoderConfiguration><tt:VideoAnalyticsConfiguration "
                       "token=\"VideoAnalytics_1\"><tt:Name>VA</tt:Name><tt:UseCount>1</tt:UseCount>"
                       "</tt:VideoAnalyticsConfiguration><tt:PTZConfiguration token=\"PTZ_1\"><tt:Name>PTZ"
                       "</tt:Name><tt:UseCount>1</tt:UseCount><tt:NodeToken>Node_1</tt:NodeToken>"
                       "</tt:PTZConfiguration></trt:Profiles>";
    return SoapAnswer("<trt:GetProfilesResponse>" + strProfiles + "</trt:GetProfilesResponse>");
}

// The address goes into the XML as it is, so a caller has to escape characters such as '&' itself,
// and must not pass null.
std::string StreamUriAnswer(const char *pszUri)
{
    return SoapAnswer(std::string("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>") + pszUri +
                      "</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
                      "</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>");
}

// An interface with its MAC and a manual IPv4 address. The same text can answer a question about
// the address and one about the MAC, which is why a seed may hold it twice.
std::string NetworkAnswer()
{
    return SoapAnswer("<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\"><tt:Enabled>true"
                      "</tt:Enabled><tt:Info><tt:Name>eth0</tt:Name><tt:HwAddress>00:11:22:33:44:55</tt:HwAddress>"
                      "<tt:MTU>1500</tt:MTU></tt:Info><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config><tt:Manual>"
                      "<tt:Address>192.0.2.10</tt:Address><tt:PrefixLength>24</tt:PrefixLength></tt:Manual>"
                      "<tt:DHCP>false</tt:DHCP></tt:Config></tt:IPv4></tds:NetworkInterfaces>"
                      "</tds:GetNetworkInterfacesResponse>");
}

// Each seed is an operation number and the answers its calls consume. An operation that makes two
// calls needs two answers, as 2 and 6 do.
TEST(FuzzSeeds, Onvif)
{
    std::string strDir = CorpusDir("onvif");
    /* Operations: 0 device information, 1 capabilities, 2 services and
     * scopes, 3 profiles and stream addresses, 4 snapshot address, 5 relay
     * outputs, 6 network interfaces and MAC, 7 a pushed notification. */
    WriteSeed(strDir, "device_info", Answers(0, {DeviceInfoAnswer()}));
    // The refusal comes before the real answer, so the client has to repeat its request with
    // credentials to reach it.
    WriteSeed(strDir, "device_info_digest", Answers(0, {kDigest401, DeviceInfoAnswer()}));
    WriteSeed(strDir, "capabilities", Answers(1, {CapabilitiesAnswer()}));
    // The service list is the first answer and the scopes are the second. The list names the
    // device service and the vendor's service, each with a version.
    WriteSeed(strDir, "services_scopes",
              Answers(2, {SoapAnswer("<tds:GetServicesResponse><tds:Service><tds:Namespace>"
                                     "http://www.onvif.org/ver10/device/wsdl</tds:Namespace><tds:XAddr>"
                                     "http://192.0.2.10/onvif/device_service</tds:XAddr><tds:Version><tt:Major>2"
                                     "</tt:Major><tt:Minor>40</tt:Minor></tds:Version></tds:Service><tds:Service>"
                                     "<tds:Namespace>urn:nvrcore:onvif-ext:wsdl</tds:Namespace><tds:XAddr>"
                                     "http://192.0.2.10/onvif/Plus</tds:XAddr><tds:Version><tt:Major>1</tt:Major>"
                                     "<tt:Minor>12</tt:Minor></tds:Version></tds:Service></tds:GetServicesResponse>"),
                          SoapAnswer("<tds:GetScopesResponse><tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef>"
                                     "<tt:ScopeItem>onvif://www.onvif.org/type/video_encoder</tt:ScopeItem>"
                                     "</tds:Scopes><tds:Scopes><tt:ScopeDef>Configurable</tt:ScopeDef><tt:ScopeItem>"
                                     "onvif://www.onvif.org/name/IPC-2</tt:ScopeItem></tds:Scopes>"
                                     "</tds:GetScopesResponse>")}));
    /* Scope items in a namespace the client does not know read as none
     * (found by fuzzing: the call succeeded and left the scope unset). */
    WriteSeed(strDir, "scopes_foreign_items",
              Answers(2, {SoapAnswer("<tds:GetServicesResponse/>"),
                          SoapAnswer("<tds:GetScopesResponse><tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef>"
                                     "<x:ScopeItem xmlns:x=\"urn:other\">onvif://www.onvif.org/type/IPC"
                                     "</x:ScopeItem></tds:Scopes></tds:GetScopesResponse>")}));
    // One answer serves every stream question, so the profiles end up with the same address.
    const std::string strUri = StreamUriAnswer("rtsp://192.0.2.10:554/Streaming/Channels/101");
    // The profiles come first, then six stream answers, two for each of the three profiles.
    WriteSeed(strDir, "profiles_uris", Answers(3, {ProfilesAnswer(), strUri, strUri, strUri, strUri, strUri, strUri}));
    // The address has a query part, which must survive the reading.
    WriteSeed(strDir, "snapshot",
              Answers(4, {SoapAnswer("<trt:GetSnapshotUriResponse><trt:MediaUri><tt:Uri>"
                                     "http://192.0.2.10/onvif/snapshot?channel=1</tt:Uri><tt:InvalidAfterConnect>false"
                                     "</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false</tt:InvalidAfterReboot>"
                                     "<tt:Timeout>PT10S</tt:Timeout></trt:MediaUri></trt:GetSnapshotUriResponse>")}));
    // One relay with all three of its properties; the delay is an XML duration and not a plain
    // number.
    WriteSeed(strDir, "relays",
              Answers(5, {SoapAnswer("<tds:GetRelayOutputsResponse><tds:RelayOutputs token=\"RelayOutput_1\">"
                                     "<tt:Properties><tt:Mode>Bistable</tt:Mode><tt:DelayTime>PT5S</tt:DelayTime>"
                                     "<tt:IdleState>open</tt:IdleState></tt:Properties></tds:RelayOutputs>"
                                     "</tds:GetRelayOutputsResponse>")}));
    // The operation reads the interfaces and the MAC, and both questions are answered by the same
    // text.
    WriteSeed(strDir, "network", Answers(6, {NetworkAnswer(), NetworkAnswer()}));
    // Written in full because SoapAnswer cannot serve here: it puts an HTTP status line in front
    // and does not declare the tns1 prefix that the topic uses.
    const std::string strNotify =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
        "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tns1=\"http://www.onvif.org/ver10/topics\">"
        "<SOAP-ENV:Body><wsnt:Notify><wsnt:NotificationMessage><wsnt:Topic "
        "Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">tns1:VideoSource/MotionAlarm"
        "</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"2026-12-13T08:00:00Z\" PropertyOperation=\"Changed\">"
        "<tt:Source><tt:SimpleItem Name=\"Source\" Value=\"VideoSource_1\"/></tt:Source><tt:Data>"
        "<tt:SimpleItem Name=\"State\" Value=\"true\"/></tt:Data></tt:Message></wsnt:Message>"
        "</wsnt:NotificationMessage></wsnt:Notify></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    // A notification is a request made by the camera, hence the POST line. The length is again
    // taken from the text.
    WriteSeed(strDir, "notify",
              Answers(7, {"POST /onvif_notify HTTP/1.1\r\nHost: 192.0.2.1\r\nContent-Type: application/soap+xml\r\n"
                          "Content-Length: " + std::to_string(strNotify.size()) + "\r\n\r\n" + strNotify}));
}

// The private kind reuses the answers of the ONVIF seeds above, so a change to one of those texts
// reaches both harnesses.
TEST(FuzzSeeds, PrivKind)
{
    std::string strDir = CorpusDir("priv_kind");
    // Some abilities are switched on, Ability7 is present but 0, and Ability5 is missing, so the
    // reader meets all three cases.
    const std::string strServiceCaps =
        SoapAnswer("<tpl:GetServiceCapabilitiesResponse><tpl:Capabilities><tplt:Ability3>1</tplt:Ability3>"
                   "<tplt:Ability4>1</tplt:Ability4><tplt:Ability6>1</tplt:Ability6><tplt:Ability7>0</tplt:Ability7>"
                   "<tplt:Ability8>1</tplt:Ability8></tpl:Capabilities></tpl:GetServiceCapabilitiesResponse>");
    // Points to the local host, unlike the address in the Onvif seeds.
    const std::string strUri = StreamUriAnswer("rtsp://127.0.0.1:554/Streaming/Channels/101");
    /* 0: the open, in the order it asks. */
    WriteSeed(strDir, "open",
              Answers(0, {DeviceInfoAnswer(), CapabilitiesAnswer(), strServiceCaps, ProfilesAnswer(), strUri, strUri,
                          strUri, strUri, strUri, strUri}));
    // Two inputs that differ in name, type and whether they are enabled, followed by the network
    // answer that the same operation asks for.
    WriteSeed(strDir, "basic_info",
              Answers(1, {SoapAnswer("<tpl:GetDigitalInputsResponse><tpl:DigitalInputs><tplt:Input><tplt:Name>In1"
                                     "</tplt:Name><tplt:Type>1</tplt:Type><tplt:Enable>1</tplt:Enable></tplt:Input>"
                                     "<tplt:Input><tplt:Name>In2</tplt:Name><tplt:Type>2</tplt:Type><tplt:Enable>0"
                                     "</tplt:Enable></tplt:Input></tpl:DigitalInputs></tpl:GetDigitalInputsResponse>"),
                          NetworkAnswer()}));
    WriteSeed(strDir, "smart_snapshot",
              Answers(9, {SoapAnswer("<tpl:GetCommandResponse><tpl:Value>true</tpl:Value></tpl:GetCommandResponse>")}));
    // A challenge with nothing behind it: a repeated request finds no further answer.
    WriteSeed(strDir, "motion_digest", Answers(2, {kDigest401}));
}

// Discovery answers come as bare XML without an HTTP head, and without a selector byte. The second
// and third seed are made from the first by replacing parts of it, so they stay in step when it is
// edited.
TEST(FuzzSeeds, Discovery)
{
    std::string strDir = CorpusDir("discovery");
    // The scopes are one blank-separated list with type, name, hardware and location, and XAddrs
    // holds two addresses, an IPv4 one with a port and an IPv6 one in brackets.
    const std::string strMatches =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
        "xmlns:wsdd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
        "xmlns:tdn=\"http://www.onvif.org/ver10/network/wsdl\"><SOAP-ENV:Header>"
        "<wsa:MessageID>uuid:1b2c3d4e-0000-4000-8000-00112233aabb</wsa:MessageID>"
        "<wsa:RelatesTo>urn:uuid:6c2c5b8e-1d2f-4e3a-9b1c-0a1b2c3d4e5f</wsa:RelatesTo>"
        "<wsa:To SOAP-ENV:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous"
        "</wsa:To><wsa:Action SOAP-ENV:mustUnderstand=\"true\">"
        "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>"
        "<wsdd:AppSequence InstanceId=\"1\" MessageNumber=\"3\"/></SOAP-ENV:Header><SOAP-ENV:Body>"
        "<wsdd:ProbeMatches><wsdd:ProbeMatch><wsa:EndpointReference><wsa:Address>"
        "urn:uuid:00112233-4455-6677-8899-aabbccddeeff</wsa:Address></wsa:EndpointReference>"
        "<wsdd:Types>tdn:NetworkVideoTransmitter</wsdd:Types><wsdd:Scopes>onvif://www.onvif.org/type/video_encoder "
        "onvif://www.onvif.org/name/Acme onvif://www.onvif.org/hardware/IPC-2 "
        "onvif://www.onvif.org/location/city/hall</wsdd:Scopes><wsdd:XAddrs>http://192.0.2.10:8080/onvif/device_service "
        "http://[fe80::1]/onvif/device_service</wsdd:XAddrs><wsdd:MetadataVersion>10</wsdd:MetadataVersion>"
        "</wsdd:ProbeMatch></wsdd:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    WriteSeed(strDir, "probe_matches", Text(strMatches));
    /* A port beyond 32 bits once wrapped into 80 and was taken. */
    std::string strHugePort = strMatches;
    // The 6 is the length of ":8080/". The new port is 4294967376, which is 2 to the power of 32
    // plus 80, so a reader that keeps 32 bits would see 80. If the searched text were gone,
    // replace would throw and the test would fail.
    strHugePort.replace(strHugePort.find(":8080/"), 6, ":4294967376/");
    WriteSeed(strDir, "probe_matches_huge_port", Text(strHugePort));
    std::string strHello = strMatches;
    // Three replacements turn the answer into a Hello: the action in the header, and the opening
    // and the closing tags around the match. All three are needed for the document to stay well
    // formed and consistent.
    for (const auto &[strFrom, strTo] : std::initializer_list<std::pair<std::string, std::string>>{
             {"ProbeMatches</wsa:Action>", "Hello</wsa:Action>"},
             {"<wsdd:ProbeMatches><wsdd:ProbeMatch>", "<wsdd:Hello>"},
             {"</wsdd:ProbeMatch></wsdd:ProbeMatches>", "</wsdd:Hello>"}}) {
        size_t ulPos = strHello.find(strFrom);
        // Stops the test if an edit of the first text removed one of these parts; otherwise the
        // seed would silently still be a ProbeMatches.
        ASSERT_NE(ulPos, std::string::npos);
        strHello.replace(ulPos, strFrom.size(), strTo);
    }
    WriteSeed(strDir, "hello", Text(strHello));
}

} // namespace

// Requests to the recorder's own ONVIF service, in contrast to the answers above. Each seed is a
// complete HTTP request without a selector byte.
TEST(FuzzSeeds, OnvifRequest)
{
    std::string strDir = CorpusDir("onvif_request");
    // Puts the HTTP head in front and computes the length, so the seeds below differ in their
    // envelopes alone.
    auto Post = [](const std::string &strEnv) {
        return "POST /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n"
               "Content-Length: " +
               std::to_string(strEnv.size()) + "\r\n\r\n" + strEnv;
    };
    // Ends after the opening tag of the envelope, so a seed can add a header before its body; each
    // has to close the envelope itself. The prefixes s, tds and d are declared here, others belong
    // into the element that uses them.
    const std::string strHead = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                                "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
                                "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">";
    WriteSeed(strDir, "protocols", Text(Post(strHead + "<s:Body><tds:GetNetworkProtocols/></s:Body></s:Envelope>")));
    WriteSeed(strDir, "hostname", Text(Post(strHead + "<s:Body><tds:GetHostname/></s:Body></s:Envelope>")));
    // Unlike the two questions above, this request carries a value to be changed.
    WriteSeed(strDir, "set_hostname",
              Text(Post(strHead + "<s:Body><tds:SetHostname><tds:Name>nvr</tds:Name></tds:SetHostname></s:Body></s:Envelope>")));
    // The element comes from the discovery namespace, sent over HTTP.
    WriteSeed(strDir, "probe", Text(Post(strHead + "<s:Body><d:Probe/></s:Body></s:Envelope>")));
    /* A recording token is read before any login. */
    WriteSeed(strDir, "replay_uri",
              Text(Post(strHead + "<s:Body><trp:GetReplayUri xmlns:trp=\"http://www.onvif.org/ver10/replay/wsdl\">"
                                  "<trp:RecordingToken>C2/B100/E200/type6/and</trp:RecordingToken></trp:GetReplayUri>"
                                  "</s:Body></s:Envelope>")));
    // The one seed with a security header: user name, password digest and nonce, but no creation
    // time. It sends the parser through the header before the body.
    WriteSeed(strDir, "token",
              Text(Post(strHead +
                        "<s:Header><wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
                        "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><wsse:UsernameToken><wsse:Username>admin"
                        "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-"
                        "wss-username-token-profile-1.0#PasswordDigest\">AAAAAAAAAAAAAAAAAAAAAAAAAAA=</wsse:Password>"
                        "<wsse:Nonce>AAAA</wsse:Nonce></wsse:UsernameToken></wsse:Security></s:Header>"
                        "<s:Body><tds:GetDeviceInformation/></s:Body></s:Envelope>")));
}

// Selector 0 to 4 chooses the token reader. The selectors are built as separate strings because a
// digit right after an octal or hexadecimal escape would be taken into it: "\1" followed by 00301
// in one literal would start with another byte.
TEST(FuzzSeeds, OnsTokens)
{
    std::string strDir = CorpusDir("ons_tokens");
    WriteSeed(strDir, "profile", Text(std::string(1, '\0') + "token:17/0/12/1/12/s2"));
    // The same shape as the profile above with other numbers, zeros among them.
    WriteSeed(strDir, "profile_device", Text(std::string(1, '\0') + "token:16/0/0/3/1/s0"));
    WriteSeed(strDir, "config", Text(std::string(1, '\1') + "00301"));
    // As long as a proper token, but with letters in the last two places, so it fails late in the
    // reading.
    WriteSeed(strDir, "config_bad", Text(std::string(1, '\1') + "000xx"));
    WriteSeed(strDir, "osd", Text(std::string(1, '\2') + "00307"));
    WriteSeed(strDir, "receiver", Text(std::string(1, '\3') + "xReceiverToken3"));
    WriteSeed(strDir, "consumer", Text(std::string(1, '\4') + "http://192.0.2.7:8080/notify?x=1"));
    // 256 equal bytes behind the selector, a block of raw data where the other seeds have text.
    WriteSeed(strDir, "cells_grid", Cat({{0xF5}, std::vector<uint8_t>(256, 0xA5)}));
}

// Each seed has the number of its reader in front. Most inputs are fragments, as the readers get
// them out of a larger document, so the tt prefix has no declaration here.
TEST(FuzzSeeds, OnsAnalytics)
{
    std::string strDir = CorpusDir("ons_analytics");
    WriteSeed(strDir, "cells", Text(std::string(1, '\0') + "z/8="));
    // Three points make the smallest polygon that encloses an area.
    WriteSeed(strDir, "field", Text(std::string(1, '\1') +
                                    "<tt:PolygonConfiguration><tt:Polygon><tt:Point x=\"24\" y=\"12\"/><tt:Point "
                                    "x=\"75\" y=\"12\"/><tt:Point x=\"75\" y=\"90\"/></tt:Polygon>"
                                    "</tt:PolygonConfiguration>"));
    // The layout has its own size and a transformation with negative and fractional numbers.
    WriteSeed(strDir, "layout", Text(std::string(1, '\2') +
                                     "<tt:CellLayout Columns=\"22\" Rows=\"18\"><tt:Transformation><tt:Translate "
                                     "x=\"-1\" y=\"-1\"/><tt:Scale x=\"0.1\" y=\"0.1\"/></tt:Transformation>"
                                     "</tt:CellLayout>"));
    // A transformation with a translation and no scale, where the one in the layout above has
    // both.
    WriteSeed(strDir, "transform", Text(std::string(1, '\3') +
                                        "<tt:Transformation><tt:Translate x=\"1\" y=\"2\"/></tt:Transformation>"));
    // Text before the first element, an attribute, text inside the element and an empty child, all
    // in a few bytes.
    WriteSeed(strDir, "preparse", Text(std::string(1, '\4') + "lead<a x=\"1\">text<b/></a>"));
    // {5} is a vector holding the byte 5, not five zeros, because braces choose the list
    // constructor. The second vector uses parentheses and is 40 bytes of 0x3F.
    WriteSeed(strDir, "polygon", Cat({{5}, std::vector<uint8_t>(40, 0x3F)}));
    WriteSeed(strDir, "duration", Text(std::string(1, '\6') + "P1DT2H3M4S"));
    // Built apart from the text like the other selectors; here the p is no hex digit, but the next
    // token might start with one.
    WriteSeed(strDir, "tokens", Text(std::string(1, '\x0f') + "privacy_mask_token_1_2"));
    WriteSeed(strDir, "relay", Text(std::string(1, '\7') + "AlarmOutput_D5_1"));
}

// Whole requests from the first byte on. They cover both ways to state the length of a body,
// requests without a body, and line ends with and without \r.
TEST(FuzzSeeds, HttpRequest)
{
    std::string strDir = CorpusDir("http_request");
    // Content-Length 5 covers the four bytes of the element and the x behind it, so the body is
    // longer than the XML in it.
    WriteSeed(strDir, "post", Text("POST /onvif/device_service HTTP/1.1\r\nHost: 10.0.0.2:80\r\nContent-Type: "
                                   "application/soap+xml\r\nContent-Length: 5\r\n\r\n<a/>x"));
    // One chunk of four bytes with an extension after its size, the closing chunk of size 0, and a
    // trailer line before the final empty line.
    WriteSeed(strDir, "chunked", Text("POST /Subscription?Idx=3 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                                      "4;x=1\r\n<a/>\r\n0\r\nT: v\r\n\r\n"));
    // The JSON in the query is percent-encoded in part: braces and quotes are, colons and the
    // comma are not.
    WriteSeed(strDir, "snapshot",
              Text("GET /cgi-bin/main-cgi?json=%7B%22cmd%22:827,%22url%22:%2200301%22%7D HTTP/1.1\r\nHost: h\r\n"
                   "Authorization: Digest username=\"admin\", realm=\"r\", nonce=\"n\", uri=\"/\", "
                   "response=\"0\", qop=auth, nc=00000001, cnonce=\"c\"\r\n\r\n"));
    // The same kind of query with nothing encoded, in an HTTP/1.0 request that ends its lines with
    // \n alone and has no headers.
    WriteSeed(strDir, "snapshot_raw",
              Text("GET /cgi-bin/main-cgi?json={\"cmd\":827,\"url\":\"01600\"} HTTP/1.0\n\n"));
    // An empty line stands before the request line, and from there on the lines end with \n alone.
    WriteSeed(strDir, "bare_lf", Text("\r\nGET /index.html HTTP/1.1\nHost: a\nContent-Length: 0\n\n"));
}

// Selector 0 reads recording tokens, 1 search filters, 2 playback addresses and 3 waiting times.
// The playback addresses hold the same parts as the tokens, in lower case and as path elements.
TEST(FuzzSeeds, OnsReplay)
{
    std::string strDir = CorpusDir("ons_replay");
    WriteSeed(strDir, "common", Text(std::string(1, '\0') + "C2/B100/E200"));
    // Larger numbers than in the first token, 3600 apart, with a type and a joining word behind
    // them.
    WriteSeed(strDir, "typed", Text(std::string(1, '\0') + "C3/B1500000000/E1500003600/type12/or"));
    WriteSeed(strDir, "smart", Text(std::string(1, '\0') + "C16/B100/E200/smart"));
    // The comparison signs stand as plain characters and not as XML entities, so the filter is
    // seeded in its decoded form.
    WriteSeed(strDir, "filter_times", Text(std::string(1, '\1') +
                                           "boolean(//EarliestRecording >= \"100\" and //LatestRecording <= \"200\")"));
    WriteSeed(strDir, "filter_host", Text(std::string(1, '\1') + "Video Host12"));
    WriteSeed(strDir, "keepalive", Text(std::string(1, '\3') + "PT3600S"));
    // A bare number where the seed above has an XML duration.
    WriteSeed(strDir, "wait_number", Text(std::string(1, '\3') + "7"));
    WriteSeed(strDir, "playback_typed", Text(std::string(1, '\2') + "rtsp://192.0.2.1:554/c2/b100/e200/replay/type12/or/video"));
    // Leaves out the b and e parts that the address above has, so the reader must cope without
    // them.
    WriteSeed(strDir, "playback_smart", Text(std::string(1, '\2') + "rtsp://192.0.2.1:554/c7/replay/smart/audio"));
}

// Selectors 0 and 1 go in front of durations and dates alike, 2 in front of time zone rules, and
// the coders use a byte that also holds the room for their output.
TEST(FuzzSeeds, OnvifTime)
{
    std::string strDir = CorpusDir("onvif_time");
    WriteSeed(strDir, "duration", Text(std::string(1, '\0') + "P1Y2M3DT4H5M6S"));
    // A fraction of a second, which the whole numbers of the first duration do not cover.
    WriteSeed(strDir, "fraction", Text(std::string(1, '\1') + "PT1.5S"));
    // Midnight UTC written with an offset: 08:00 at +08:00 is 00:00Z, so the offset has to be
    // subtracted.
    WriteSeed(strDir, "datetime_zone", Text(std::string(1, '\1') + "2030-01-01T08:00:00+08:00"));
    // 2032 is a leap year, so the 29th of February is valid, and one second later the month
    // changes.
    WriteSeed(strDir, "datetime_z", Text(std::string(1, '\0') + "2032-02-29T23:59:59Z"));
    // A POSIX rule with names, an explicit summer offset that includes minutes, and both changes:
    // the second Sunday of March and the first Sunday of November, at 2 o'clock.
    WriteSeed(strDir, "tz_rules", Text(std::string(1, '\2') + "CST6CDT4:30,M3.2.0/2,M11.1.0/2"));
    // No summer time. In POSIX the sign is reversed, so -5:30 is a zone 5 hours and 30 minutes
    // ahead of UTC.
    WriteSeed(strDir, "tz_plain", Text(std::string(1, '\2') + "PKT-5:30"));
    /* Coders: 16 bytes of room (16 << 3 | 4). */
    WriteSeed(strDir, "base64", Text(std::string(1, '\x84') + "AAECAwQFBgcICQ=="));
    // PackBits: 0xFD is -3 and repeats the next byte 0x41 four times, 0x02 copies the next three
    // bytes, and 0x80 does nothing. The result is 7 bytes and fits the room of 16. The 7 given to
    // std::string is the length of the packed form, which happens to be equal.
    WriteSeed(strDir, "packbits", Text(std::string(1, '\x84') + std::string("\xfd\x41\x02\x42\x43\x44\x80", 7)));
    // Two addresses with a blank between them, behind the same byte as the two coder seeds.
    WriteSeed(strDir, "address_gateway", Text(std::string(1, '\x84') + "192.168.1.20 192.168.1.1"));
}

// The low bit of the first byte separates the two kinds of input: it is 0 for the addresses and 1
// for the events, whose bytes come from the project's own serialiser and structures.
TEST(FuzzSeeds, OnsEvents)
{
    std::string strDir = CorpusDir("ons_events");
    /* Addresses: 31 bytes of host room (15 << 1). */
    WriteSeed(strDir, "consumer", Text(std::string(1, '\x1e') + "http://192.0.2.7:8080/events"));
    // The colons inside the brackets belong to the host, and just the one after them starts the
    // port.
    WriteSeed(strDir, "consumer_v6", Text(std::string(1, '\x1e') + "http://[2001:db8::1]:81/x"));
    // 0x02 is 1 << 1 against the 15 << 1 above, so the same kind of address meets much less room.
    WriteSeed(strDir, "consumer_short_room", Text(std::string(1, '\x02') + "http://host.example/"));
    /* Events: an alarm record with its time and an attached text, and a
     * channel going online. */
    ALARM_EVENT_S stEv{};
    // The resource code is filled by the project's own function, so the seed names an alarm input
    // the way the recorder does.
    CORE_GetAlarmInResCode(3, &stEv.stResCode);
    stEv.u16AlarmType = 4;
    // The event keeps a pointer to this array, so the array has to live until the event is
    // serialised. A local array gives writable characters, which a string literal would not.
    char szText[] = "rule 1";
    // The length without the terminator, 6 for this text.
    stEv.u32ExtLen = sizeof(szText) - 1;
    stEv.pExtData = szText;
    // The buffer is sized by asking for the length, which has to happen after the attached text is
    // set, or the space for it could be missing.
    std::vector<uint8_t> vecAlarm(CORE_AlarmEventDataLen(&stEv));
    uint32_t u32Len = 0;
    // A serialiser that refuses the event stops the test here, before a buffer of zeros is written
    // as a seed.
    ASSERT_EQ(0u, CORE_AlarmEventSerialise(&stEv, 1700000000, vecAlarm.data(), vecAlarm.size(), &u32Len));
    WriteSeed(strDir, "alarm_input", Cat({{0x01}, vecAlarm}));
    VMP_RES_CODE_S stRes{};
    CORE_GetChlResCode(2, &stRes);
    // The structure is copied as it lies in memory, so the seed has the layout and byte order of
    // the machine that ran this test.
    const auto *pu8Res = reinterpret_cast<const uint8_t *>(&stRes);
    // 0x03 | (6 << 2) is 0x1B. The second piece is a vector made from a pair of pointers, the
    // begin and the end of the structure.
    WriteSeed(strDir, "channel_online", Cat({{static_cast<uint8_t>(0x03 | (6 << 2))}, {pu8Res, pu8Res + sizeof(stRes)}}));
}

/* The recorder's RTSP server: a client's requests behind the read size,
 * with a '$' frame between them. */
TEST(FuzzSeeds, RtspRequest)
{
    // The byte in front is the read size minus one, by the rule in fuzz_rtsp_request.cpp, so the
    // same text can be tried whole or in small cuts.
    std::string strDir = CorpusDir("rtsp_request");
    // Ends with the line end of its own line. Each request that uses it adds one more "\r\n" for
    // the empty line that closes its head.
    const std::string strAuth = "Authorization: Digest username=\"admin\", realm=\"001122aabbcc\", nonce=\"00ff\", "
                                "uri=\"rtsp://127.0.0.1/a/c1/s0/live\", response=\"0123456789abcdef0123456789abcdef\"\r\n";
    // Four requests with rising CSeq in one string, as a client sends them in a session. The first
    // has no credentials, the others do.
    const std::string strLive =
        "OPTIONS rtsp://127.0.0.1:554/a/c1/s0/live RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: probe Host2\r\n\r\n"
        "DESCRIBE rtsp://127.0.0.1:554/a/c1/s0/live RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n" + strAuth + "\r\n"
        "SETUP rtsp://127.0.0.1:554/a/c1/s0/live/trackID=0 RTSP/1.0\r\nCSeq: 3\r\n"
        "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" + strAuth + "\r\n"
        "PLAY rtsp://127.0.0.1:554/a/c1/s0/live RTSP/1.0\r\nCSeq: 4\r\nSession: 1\r\nRange: npt=0.000-\r\n" + strAuth +
        "\r\n";
    // 0xFF means reads of 256 bytes, so a read can hold the end of one request and the start of
    // the next.
    WriteSeed(strDir, "live_tcp", Text(std::string(1, '\xff') + strLive));
    // 0x06 means reads of 7 bytes, so nearly every line is cut and the buffer has to collect it.
    WriteSeed(strDir, "live_cut", Text(std::string(1, '\x06') + strLive));
    // Reads of 65 bytes. The requests cover what the live seeds leave out: UDP ports and a
    // destination, a clock range, negative scale, speed, and a PAUSE with its range in hours,
    // minutes and seconds.
    WriteSeed(strDir, "replay_udp",
              Text(std::string(1, '\x40') +
                   "SETUP rtsp://127.0.0.1/replay/C1/B0/E9 RTSP/1.0\r\nCSeq: 5\r\n"
                   "Transport: RTP/AVP;unicast;destination=192.0.2.7;client_port=5000-5001\r\n" + strAuth + "\r\n"
                   "PLAY rtsp://127.0.0.1/replay/C1/B0/E9 RTSP/1.0\r\nCSeq: 6\r\nSession: 1\r\n"
                   "Range: clock=20240102T030405Z-20240102T040405Z\r\nScale: -2.0\r\nSpeed: 4\r\n"
                   "Rate-Control: no\r\nImmediate: yes\r\n" + strAuth + "\r\n"
                   "PAUSE rtsp://127.0.0.1/replay/C1/B0/E9 RTSP/1.0\r\nCSeq: 7\r\nSession: 1\r\n"
                   "Range: npt=0:01:05-0:02:00\r\n" + strAuth + "\r\n"));
    // Reads of 33 bytes. The '$' frame is 12 bytes, a head of 4 and the 8 it announces; its string
    // needs an explicit length because it contains NULs. The SET_PARAMETER body is "ab\r\n", the 4
    // bytes its Content-Length names, so TEARDOWN starts right behind it.
    WriteSeed(strDir, "talk_frames",
              Text(std::string(1, '\x20') +
                   "DESCRIBE rtsp://127.0.0.1/a/c0/s0/live RTSP/1.0\r\nCSeq: 8\r\n"
                   "Require: www.onvif.org/ver20/backchannel\r\n" + strAuth + "\r\n" +
                   std::string("$\x01\x00\x08\x80\xc8\x00\x06\x00\x00\x00\x01", 12) +
                   "SET_PARAMETER rtsp://127.0.0.1/a/c0/s0/live RTSP/1.0\r\nCSeq: 9\r\nSession: 1\r\n"
                   "Content-Length: 4\r\n" + strAuth + "\r\nab\r\n"
                   "TEARDOWN rtsp://127.0.0.1/a/c0/s0/live RTSP/1.0\r\nCSeq: 10\r\nSession: 1\r\n" + strAuth + "\r\n"));
}

/* The SIP adapter: the messages of the sipp scenarios in tests/sip, their
 * keywords filled in, behind the flag byte. */
TEST(FuzzSeeds, SipSai)
{
    // Takes the messages out of the sipp scenarios, so a new scenario becomes a seed by itself.
    // Each CDATA block is one message, and the steps are: cut it out, fill in the keywords, drop
    // the blanks in front, and give the lines the ending SIP requires.
    std::string strDir = CorpusDir("sip_sai");
    int s32N = 0;
    // The order of the entries is not specified, so the number in a file name, and the flag
    // derived from it, can differ between machines. A directory that does not exist throws and
    // fails the test.
    for (const auto &ent : std::filesystem::directory_iterator(std::string(NVR_SOURCE_DIR) + "/tests/sip")) {
        if (ent.path().extension() != ".xml")
            continue;
        std::ifstream ifs(ent.path());
        // Extra parentheses again, to make this a variable and not a function declaration.
        std::string strXml((std::istreambuf_iterator<char>(ifs)), std::istreambuf_iterator<char>());
        size_t ulPos = 0;
        while ((ulPos = strXml.find("<![CDATA[", ulPos)) != std::string::npos) {
            size_t ulEnd = strXml.find("]]>", ulPos);
            // A block without its end leaves nothing to cut out, so the rest of this file is
            // skipped and the next file follows.
            if (ulEnd == std::string::npos)
                break;
            // 9 is the length of "<![CDATA[", so the message starts behind it and stops before
            // "]]>".
            std::string strMsg = strXml.substr(ulPos + 9, ulEnd - ulPos - 9);
            // Moved on before the checks below, so a block that is skipped as blank is not found
            // again, which would loop forever.
            ulPos = ulEnd;
            /* sipp keywords: plausible values */
            for (size_t ulK; (ulK = strMsg.find('[')) != std::string::npos;) {
                size_t ulKEnd = strMsg.find(']', ulK);
                // An opening bracket without its partner stays in the text; leaving the loop here
                // is needed because the search would find the same one again.
                if (ulKEnd == std::string::npos)
                    break;
                // Each keyword is replaced by this address, whatever value sipp would put in. The
                // new text has no '[', so every round removes one and the loop ends.
                strMsg.replace(ulK, ulKEnd - ulK + 1, "127.0.0.1");
            }
            // In the scenarios a message starts on a line after the CDATA mark, while the start
            // line has to be the first thing in a SIP message.
            size_t ulFirst = strMsg.find_first_not_of(" \r\n\t");
            if (ulFirst == std::string::npos)
                continue;
            strMsg = strMsg.substr(ulFirst);
            std::string strOut;
            for (size_t i = 0; i < strMsg.size(); i++) {
                // Adds the \r to line ends that lack it and leaves those that have it: "a\nb"
                // becomes "a\r\nb" and "a\r\nb" stays. The test for i == 0 keeps the look at the
                // character before inside the string.
                if (strMsg[i] == '\n' && (i == 0 || strMsg[i - 1] != '\r'))
                    strOut += '\r';
                strOut += strMsg[i];
            }
            // Counts over all files and not per file, so two messages of one scenario get
            // different names.
            const int s32Seed = s32N++;
            // The flag alternates: seed 0 gets 1, seed 1 gets 0, and so on, so both settings are
            // seeded without doubling the files.
            WriteSeed(strDir, ent.path().stem().string() + "_" + std::to_string(s32Seed),
                      Text(std::string(1, static_cast<char>((s32Seed + 1) & 1)) + strOut));
        }
    }
    // Fails the run when no message was found, for example because the scenarios have moved, as
    // the loops above would pass silently then.
    EXPECT_GT(s32N, 0);
}

/* MANSCDP bodies as platforms and cameras send them, behind the flag byte
 * (bit 0: a UTF-8 declaration goes in front). */
TEST(FuzzSeeds, Manscdp)
{
    // Every body is written under both flag values. The bodies have no XML declaration of their
    // own, because the flag decides whether one goes in front.
    std::string strDir = CorpusDir("manscdp");
    // The serial number and device code that all bodies here begin with, right after their
    // CmdType.
    const std::string strId = "<SN>17</SN><DeviceID>34020000001320000001</DeviceID>";
    // Queries, responses, controls and notifies of different commands. Nested blocks, an empty
    // Name element and a list of two items are among them, so a mutation has the real element
    // names to work with.
    const std::string astrBodies[] = {
        "<Query><CmdType>Catalog</CmdType>" + strId + "</Query>",
        "<Response><CmdType>Catalog</CmdType>" + strId + "<SumNum>2</SumNum><DeviceList Num=\"2\"><Item><DeviceID>1"
        "</DeviceID><Event>ADD</Event><Name>a</Name><Info><PTZType>1</PTZType><Resolution>6/3</Resolution></Info>"
        "<Latitude>1.5</Latitude></Item><Item><DeviceID>2</DeviceID><Name/></Item></DeviceList></Response>",
        "<Control><CmdType>DeviceControl</CmdType>" + strId + "<PTZCmd>A50F0008801F0000</PTZCmd></Control>",
        "<Control><CmdType>DeviceControl</CmdType>" + strId + "<DragZoomIn><Length>1</Length><Width>2</Width>"
        "<MidPointX>3</MidPointX><MidPointY>4</MidPointY><LengthX>5</LengthX><LengthY>6</LengthY></DragZoomIn></Control>",
        "<Query><CmdType>RecordInfo</CmdType>" + strId + "<StartTime>2024-01-02T03:04:05</StartTime><EndTime>"
        "2024-01-02T04:04:05</EndTime><Type>all</Type></Query>",
        "<Notify><CmdType>Alarm</CmdType>" + strId + "<AlarmPriority>4</AlarmPriority><AlarmTime>2024-01-02T03:04:05"
        "</AlarmTime><AlarmMethod>5</AlarmMethod><Info><AlarmType>6</AlarmType><AlarmTypeParam><EventType>1"
        "</EventType></AlarmTypeParam></Info></Notify>",
        "<Response><CmdType>ConfigDownload</CmdType>" + strId + "<Result>OK</Result><BasicParam><Name>n</Name>"
        "<Expiration>3600</Expiration><HeartBeatInterval>60</HeartBeatInterval><HeartBeatCount>3</HeartBeatCount>"
        "</BasicParam><VideoParamOpt><Resolution>1/2</Resolution></VideoParamOpt></Response>",
        "<Control><CmdType>DeviceConfig</CmdType>" + strId + "<BasicParam><Name>n</Name><Expiration>3600</Expiration>"
        "<HeartBeatInterval>60</HeartBeatInterval><HeartBeatCount>3</HeartBeatCount></BasicParam></Control>",
        "<Response><CmdType>DeviceInfo</CmdType>" + strId + "<Result>OK</Result><DeviceName>d</DeviceName>"
        "<Channel>1</Channel></Response>",
        "<Query><CmdType>Alarm</CmdType>" + strId + "<AlarmMethod>5</AlarmMethod><AlarmType>2</AlarmType></Query>",
        "<Notify><CmdType>Keepalive</CmdType>" + strId + "<Status>OK</Status></Notify>",
    };
    int s32N = 0;
    for (const std::string &strBody : astrBodies) {
        // Body n becomes two files, body_2n with flag 0 and body_2n+1 with flag 1; the eleven
        // bodies give body_0 to body_21.
        for (char cFlag : {'\0', '\1'}) {
            WriteSeed(strDir, "body_" + std::to_string(s32N++), Text(std::string(1, cFlag) + strBody));
        }
    }
    /* a GB2312 name */
    WriteSeed(strDir, "body_gb", Text(std::string(1, '\0') + "<?xml version=\"1.0\" encoding=\"GB2312\"?><Response>"
                                      "<CmdType>Catalog</CmdType>" + strId + "<SumNum>1</SumNum><DeviceList Num=\"1\">"
                                      "<Item><DeviceID>1</DeviceID><Name>\xB4\xF3\xC3\xC5</Name></Item></DeviceList>"
                                      "</Response>"));
}

/* SDP offers and INFO bodies, behind the flag byte (bit 0: INFO; bit 1: a
 * download session). */
TEST(FuzzSeeds, Sdp)
{
    // The two bits of the flag byte lead to three readers: 0 for an offer, 1 for an INFO body in a
    // playback, and 3 for the same body in a download.
    std::string strDir = CorpusDir("sdp");
    // One offer for each kind of session. The second has its audio section before the video, so
    // the first m= line is not the wanted one, and asks for TCP with setup attributes. The third
    // uses the smallest values and adds a download speed and a stream type.
    const std::string astrOffers[] = {
        "v=0\r\no=34020000002000000001 0 0 IN IP4 192.168.1.10\r\ns=Play\r\nc=IN IP4 192.168.1.10\r\nt=0 0\r\n"
        "m=video 6000 RTP/AVP 96 98 97\r\na=recvonly\r\na=rtpmap:96 PS/90000\r\ny=0100000001\r\nf=v/2/4/25/1/4096a///\r\n",
        "v=0\r\no=34020000002000000001 0 0 IN IP4 192.168.1.10\r\ns=Playback\r\nu=34020000001320000001:0\r\n"
        "c=IN IP4 192.168.1.10\r\nt=1700000000 1700003600\r\nm=audio 7000 RTP/AVP 8\r\nm=video 6002 TCP/RTP/AVP 96\r\n"
        "a=setup:passive\r\na=connection:new\r\ni=third\r\ny=0100000002\r\n",
        "v=0\r\no=x 0 0 IN IP4 10.0.0.1\r\ns=Download\r\nc=IN IP4 10.0.0.1\r\nt=1 2\r\nm=video 9 TCP 96\r\n"
        "a=downloadspeed:4\r\na=HX-StreamType:SubStream1\r\ny=1\r\n",
    };
    // One counter for both groups: the three offers take 0 to 2, so the INFO seeds start at
    // info_3.
    int s32N = 0;
    for (const std::string &str : astrOffers)
        WriteSeed(strDir, "offer_" + std::to_string(s32N++), Text(std::string(1, '\0') + str));
    // A jump with a speed, a continue from now, a pause and an end: the four controls, each with
    // just the headers it needs.
    const std::string astrInfo[] = {
        "PLAY RTSP/1.0\r\nCSeq: 2\r\nScale: 2.0\r\nRange: npt=100-\r\n",
        "PLAY RTSP/1.0\r\nCSeq: 3\r\nRange: npt=now-\r\n",
        "PAUSE RTSP/1.0\r\nCSeq: 4\r\nPauseTime: now\r\n",
        "TEARDOWN RTSP/1.0\r\nCSeq: 5\r\n",
    };
    for (const std::string &str : astrInfo) {
        // 1 is an INFO body in a playback. The next line writes the same text with 3, where bit 1
        // makes it a download, so equal texts can be compared between the two services.
        WriteSeed(strDir, "info_" + std::to_string(s32N++), Text(std::string(1, '\1') + str));
        WriteSeed(strDir, "info_" + std::to_string(s32N++), Text(std::string(1, '\3') + str));
    }
}

/* 11016 records for the device side's intake: type index, owner byte,
 * slot mask (3 bytes), per slot a u16 length and its value, then the body. */
TEST(FuzzSeeds, SgsIntake)
{
    // The records hold structures of the SIP adapter as they lie in memory, so these seeds fit a
    // harness built with the same layout and have to be written again when a structure changes.
    std::string strDir = CorpusDir("sgs_intake");
    // Low byte of the length first, unlike Sized above, which writes the high byte first. The
    // slots have no numbers of their own: the reader matches them to the set bits of the mask, so
    // they must be written in the order of those bits.
    auto Slot = [](std::vector<uint8_t> *pvec, const void *pValue, uint16_t u16Len) {
        pvec->push_back(static_cast<uint8_t>(u16Len & 0xFF));
        pvec->push_back(static_cast<uint8_t>(u16Len >> 8));
        const auto *pu8 = static_cast<const uint8_t *>(pValue);
        pvec->insert(pvec->end(), pu8, pu8 + u16Len);
    };
    SAI_IE_FROM_S stFrom{};
    stFrom.u8UserPresent = 1;
    stFrom.u16UserLen = SAI_SetText(stFrom.szUser, sizeof(stFrom.szUser), "34020000002000000099");
    stFrom.u16HostType = SAI_HOST_IPV4;
    stFrom.u32Ip = 0x7F000001;
    // One body per command the device side is asked for, among them two controls with different
    // contents and a keep-alive with a short device code.
    const std::string astrBodies[] = {
        "<?xml version=\"1.0\"?>\n<Query>\n<CmdType>Catalog</CmdType>\n<SN>1</SN>\n<DeviceID>34020000002000000001"
        "</DeviceID>\n</Query>\n",
        "<?xml version=\"1.0\"?>\n<Notify>\n<CmdType>Keepalive</CmdType>\n<SN>2</SN>\n<DeviceID>1</DeviceID>\n"
        "<Status>OK</Status>\n</Notify>\n",
        "<?xml version=\"1.0\"?>\n<Control>\n<CmdType>DeviceControl</CmdType>\n<SN>3</SN>\n<DeviceID>"
        "34020000001320000001</DeviceID>\n<PTZCmd>A50F0108000600C3</PTZCmd>\n</Control>\n",
        "<?xml version=\"1.0\"?>\n<Query>\n<CmdType>DeviceStatus</CmdType>\n<SN>4</SN>\n<DeviceID>"
        "34020000001320000001</DeviceID>\n</Query>\n",
        "<?xml version=\"1.0\"?>\n<Query>\n<CmdType>RecordInfo</CmdType>\n<SN>5</SN>\n<DeviceID>"
        "34020000001320000001</DeviceID>\n<StartTime>2026-01-01T00:00:00</StartTime>\n"
        "<EndTime>2026-01-02T00:00:00</EndTime>\n<Type>all</Type>\n</Query>\n",
        "<?xml version=\"1.0\"?>\n<Control>\n<CmdType>DeviceControl</CmdType>\n<SN>6</SN>\n<DeviceID>"
        "34020000001320000001</DeviceID>\n<GuardCmd>SetGuard</GuardCmd>\n</Control>\n",
        "<?xml version=\"1.0\"?>\n<Query>\n<CmdType>ConfigDownload</CmdType>\n<SN>7</SN>\n<DeviceID>"
        "34020000002000000001</DeviceID>\n<ConfigType>BasicParam</ConfigType>\n</Query>\n",
    };
    int s32N = 0;
    // Each of the seven bodies is sent as type 0 and as type 1, which gives request_0 to
    // request_13.
    for (uint8_t u8Type : {uint8_t{0}, uint8_t{1}}) {
        for (const std::string &strBody : astrBodies) {
            // Type, owner byte 0, and the three mask bytes. The 0x03 goes with the two slots
            // written next; the body comes last and has no length in front, as it takes the rest
            // of the record.
            std::vector<uint8_t> vec = {u8Type, 0, 0x03, 0x00, 0x01};
            Slot(&vec, &stFrom, sizeof(stFrom));
            // The same value fills both slots, so the two addresses of the request are equal.
            Slot(&vec, &stFrom, sizeof(stFrom));
            vec.insert(vec.end(), strBody.begin(), strBody.end());
            WriteSeed(strDir, "request_" + std::to_string(s32N++), vec);
        }
    }
    /* a 401 to REGISTER and a 2xx to a keep-alive, for the registration */
    const SAI_IE_STATUS_LINE_S stStatus = {401, {}};
    // The mask bytes 00 22 00 set bits 9 and 13. The status line takes the lower one and is
    // written first, the challenge takes the other.
    std::vector<uint8_t> vec401 = {135, 1, 0x00, 0x22, 0x00}; /* type 7, answer to REGISTER */
    Slot(&vec401, &stStatus, sizeof(stStatus));
    // Scheme and nonce alone; the other parameters of the challenge stay marked as absent by the
    // zeroed structure. The bounds 32 and 64 are written out, so they have to follow the sizes of
    // the fields.
    SAI_IE_WWW_AUTHENTICATE_S stW{};
    stW.stScheme.u16Len = SAI_SetText(stW.stScheme.szText, 32, "Digest");
    stW.stNonce.u8Present = 1;
    // The quotes are part of the stored value, so the length counts them: 5 for three letters.
    stW.stNonce.u16Len = SAI_SetText(stW.stNonce.szText, 64, "\"abc\"");
    Slot(&vec401, &stW, sizeof(stW));
    WriteSeed(strDir, "answer_401", vec401);
    const SAI_IE_STATUS_LINE_S stOk = {200, {}};
    // Mask bytes 00 02 00 set bit 9 alone, the status line, so a single slot follows and there is
    // no body.
    std::vector<uint8_t> vecOk = {2, 1, 0x00, 0x02, 0x00};
    Slot(&vecOk, &stOk, sizeof(stOk));
    WriteSeed(strDir, "answer_200", vecOk);
}

/* fuzz_sgc_intake: message type index, camera state, control id byte, field
 * mask (2 bytes: From, To, Via, Call-ID, CSeq, Contact, request line, status
 * line, Authorization, WWW-Authenticate, Expires), per field a u16 length
 * and its value, then the body. The camera (code ...1320000001) is
 * registered from 127.0.0.2:5060 in these seeds. */
TEST(FuzzSeeds, SgcIntake)
{
    // The seeds play a camera that talks to the recorder. The address and port in From, Via and
    // Contact agree with the registration the harness sets up, so the messages pass as coming from
    // the registered camera.
    std::string strDir = CorpusDir("sgc_intake");
    // The same layout as a slot in SgsIntake: low byte of the length first, then the raw
    // structure. Fields are matched to the mask by their order.
    auto Field = [](std::vector<uint8_t> *pvec, const void *pValue, uint16_t u16Len) {
        pvec->push_back(static_cast<uint8_t>(u16Len & 0xFF));
        pvec->push_back(static_cast<uint8_t>(u16Len >> 8));
        const auto *pu8 = static_cast<const uint8_t *>(pValue);
        pvec->insert(pvec->end(), pu8, pu8 + u16Len);
    };
    SAI_IE_FROM_S stFrom{};
    stFrom.u8UserPresent = 1;
    stFrom.u16UserLen = SAI_SetText(stFrom.szUser, sizeof(stFrom.szUser), "34020000001320000001");
    stFrom.u16HostType = SAI_HOST_IPV4;
    stFrom.u32Ip = 0x7F000002;
    stFrom.u8PortPresent = 1;
    stFrom.u16Port = 5060;
    // The source address in the single Via entry is the same as the one in From.
    SAI_IE_VIA_S stVia{};
    stVia.u16Num = 1;
    stVia.astItem[0].u8SrcPresent = 1;
    stVia.astItem[0].u32SrcIp = 0x7F000002;
    stVia.astItem[0].u16SrcPort = 5060;
    // The device code line that most bodies share. The alarm body writes its own instead, the code
    // of the second device listed in the catalog answer.
    const std::string strId = "<DeviceID>34020000001320000001</DeviceID>\n";
    // Answers and notifies as a camera sends them, one for each command. The catalog answer says
    // two items and has two, so it is complete in one message.
    const std::string astrBodies[] = {
        "<?xml version=\"1.0\"?>\n<Notify>\n<CmdType>Keepalive</CmdType>\n<SN>2</SN>\n" + strId +
            "<Status>OK</Status>\n</Notify>\n",
        "<?xml version=\"1.0\"?>\n<Response>\n<CmdType>Catalog</CmdType>\n<SN>9</SN>\n" + strId +
            "<SumNum>2</SumNum>\n<DeviceList Num=\"2\">\n<Item><DeviceID>34020000001320000001</DeviceID>"
            "<Name>c</Name></Item>\n<Item><DeviceID>34020000001340000001</DeviceID><Name>a</Name></Item>\n"
            "</DeviceList>\n</Response>\n",
        "<?xml version=\"1.0\"?>\n<Response>\n<CmdType>ConfigDownload</CmdType>\n<SN>3</SN>\n" + strId +
            "<Result>OK</Result>\n<BasicParam><Expiration>3600</Expiration><HeartBeatInterval>60</HeartBeatInterval>"
            "<HeartBeatCount>3</HeartBeatCount></BasicParam>\n<VideoParamOpt><Resolution>5/3</Resolution>"
            "</VideoParamOpt>\n</Response>\n",
        "<?xml version=\"1.0\"?>\n<Response>\n<CmdType>DeviceInfo</CmdType>\n<SN>4</SN>\n" + strId +
            "<Result>OK</Result>\n<Manufacturer>m</Manufacturer>\n</Response>\n",
        "<?xml version=\"1.0\"?>\n<Notify>\n<CmdType>Alarm</CmdType>\n<SN>5</SN>\n"
            "<DeviceID>34020000001340000001</DeviceID>\n<AlarmPriority>1</AlarmPriority>\n<AlarmMethod>2</AlarmMethod>\n"
            "<AlarmTime>2026-01-01T00:00:00</AlarmTime>\n<Info><AlarmType>1</AlarmType></Info>\n</Notify>\n",
        "<?xml version=\"1.0\"?>\n<Response>\n<CmdType>DeviceControl</CmdType>\n<SN>6</SN>\n" + strId +
            "<Result>OK</Result>\n</Response>\n",
    };
    int s32N = 0;
    // Six bodies with two message types give message_0 to message_11.
    for (uint8_t u8Type : {uint8_t{1}, uint8_t{2}}) {
        for (const std::string &strBody : astrBodies) {
            // The mask is stored low byte first: 07 00 sets bits 0 to 2, which are From, To and
            // Via, matching the three fields added below. To gets the same value as From.
            std::vector<uint8_t> vec = {u8Type, 0x06, 0x00, 0x07, 0x00};
            Field(&vec, &stFrom, sizeof(stFrom));
            Field(&vec, &stFrom, sizeof(stFrom));
            Field(&vec, &stVia, sizeof(stVia));
            vec.insert(vec.end(), strBody.begin(), strBody.end());
            WriteSeed(strDir, "message_" + std::to_string(s32N++), vec);
        }
    }
    /* a REGISTER with every field the registrar reads, while waiting */
    SAI_IE_CALL_ID_S stCallId{};
    stCallId.u16Len = SAI_SetText(stCallId.szCallId, sizeof(stCallId.szCallId), "abc");
    const SAI_IE_CSEQ_S stCSeq = {2, 7, {}};
    SAI_IE_CONTACT_S stContact{};
    stContact.u16Num = 1;
    stContact.astItem[0].u16HostType = SAI_HOST_IPV4;
    stContact.astItem[0].u32Ip = 0x7F000002;
    stContact.astItem[0].u8PortPresent = 1;
    stContact.astItem[0].u16Port = 5060;
    SAI_IE_REQ_LINE_S stLine{};
    stLine.u8Method = 7;
    stLine.u16HostType = SAI_HOST_IPV4;
    stLine.u32Ip = 0x7F000001;
    stLine.u16UserLen = SAI_SetText(stLine.szUser, sizeof(stLine.szUser), "3402000000");
    // A complete digest answer with its parameters marked present. The quoted values keep their
    // quotes and the scheme has none. The user name is the camera's code and the realm the code in
    // the request line.
    SAI_IE_AUTHORIZATION_S stAuth{};
    stAuth.stScheme.u16Len = SAI_SetText(stAuth.stScheme.szText, 32, "Digest");
    stAuth.stUserName.u8Present = 1;
    stAuth.stUserName.u16Len = SAI_SetText(stAuth.stUserName.szText, 48, "\"34020000001320000001\"");
    stAuth.stRealm.u8Present = 1;
    stAuth.stRealm.u16Len = SAI_SetText(stAuth.stRealm.szText, 64, "\"3402000000\"");
    stAuth.stNonce.u8Present = 1;
    stAuth.stNonce.u16Len = SAI_SetText(stAuth.stNonce.szText, 64, "\"0123abcd\"");
    stAuth.stUri.u8Present = 1;
    stAuth.stUri.u16Len = SAI_SetText(stAuth.stUri.szText, 128, "\"sip:3402000000@127.0.0.1\"");
    stAuth.stResponse.u8Present = 1;
    stAuth.stResponse.u16Len = SAI_SetText(stAuth.stResponse.szText, 64, "\"00000000000000000000000000000000\"");
    const SAI_IE_U32_S stExpires = {3600};
    // The mask 7F 05 is 0x057F: bits 0 to 6, 8 and 10. Missing are bit 7, the status line, and bit
    // 9, WWW-Authenticate, which belong to answers. Nine bits are set and nine fields follow.
    std::vector<uint8_t> vecReg = {0, 0x09, 0x00, 0x7F, 0x05}; /* waiting, challenge out */
    // These calls must stay in mask order. A field left out or swapped would make the harness read
    // each later one as the wrong structure.
    Field(&vecReg, &stFrom, sizeof(stFrom));
    Field(&vecReg, &stFrom, sizeof(stFrom));
    Field(&vecReg, &stVia, sizeof(stVia));
    Field(&vecReg, &stCallId, sizeof(stCallId));
    Field(&vecReg, &stCSeq, sizeof(stCSeq));
    Field(&vecReg, &stContact, sizeof(stContact));
    Field(&vecReg, &stLine, sizeof(stLine));
    Field(&vecReg, &stAuth, sizeof(stAuth));
    Field(&vecReg, &stExpires, sizeof(stExpires));
    WriteSeed(strDir, "register", vecReg);
}

/* Media sessions: mode, state, service, event bytes, then the body (an
 * SDP offer or a MANSRTSP body). */
TEST(FuzzSeeds, SgsSession)
{
    // Each seed starts with four bytes: mode, state, service and event. Bytes that a mode does not
    // need are still written, so the body starts at the same place in every seed.
    std::string strDir = CorpusDir("sgs_session");
    // One offer per service. The playback covers 600 seconds, from 1797235200 to 1797235800, and
    // asks for TCP; the download has a speed and a very short time span.
    const std::string astrOffers[] = {
        "v=0\r\no=34020000002000000099 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nu=34020000001320000001:0\r\n"
        "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video 30000 RTP/AVP 96 98 97\r\na=recvonly\r\na=rtpmap:96 PS/90000\r\n"
        "y=0100000001\r\nf=v/2/2/25/1/1024a///\r\n",
        "v=0\r\no=34020000002000000099 0 0 IN IP4 127.0.0.1\r\ns=Playback\r\nu=34020000001320000001:0\r\n"
        "c=IN IP4 127.0.0.1\r\nt=1797235200 1797235800\r\nm=video 30002 TCP/RTP/AVP 96\r\na=setup:passive\r\n"
        "a=connection:new\r\na=rtpmap:96 PS/90000\r\ny=0100000002\r\n",
        "v=0\r\no=x 0 0 IN IP4 10.0.0.1\r\ns=Download\r\nu=34020000001320000001:0\r\nc=IN IP4 10.0.0.1\r\n"
        "t=1 2\r\nm=video 9 RTP/AVP 96\r\na=downloadspeed:4\r\ny=3\r\n",
    };
    // The counter runs on through all groups: invite_0 to invite_2, info_3 to info_11, and the req
    // seeds from 12 on. Adding a text in front renames the seeds behind it.
    int s32N = 0;
    for (const std::string &str : astrOffers) {
        // Mode 0 with the other three bytes zero; the offer itself brings the service.
        std::vector<uint8_t> vec = {0, 0, 0, 0};
        vec.insert(vec.end(), str.begin(), str.end());
        WriteSeed(strDir, "invite_" + std::to_string(s32N++), vec);
    }
    const std::string astrInfo[] = {
        "PLAY RTSP/1.0\r\nCSeq: 2\r\nScale: 2.0\r\nRange: npt=100-\r\n",
        "PAUSE RTSP/1.0\r\nCSeq: 4\r\nPauseTime: now\r\n",
        "PLAY RTSP/1.0\r\nCSeq: 5\r\nRange: npt=900-\r\n",
    };
    for (const std::string &str : astrInfo) {
        // Each control is sent to all three services, since the same text can be handled
        // differently in each of them.
        for (uint8_t u8Srv : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
            // Mode 1 starts in the active state, because a control belongs to a session that is
            // already running.
            std::vector<uint8_t> vec = {1, SGS_SM_STATE_ACTIVE, u8Srv, 0};
            vec.insert(vec.end(), str.begin(), str.end());
            WriteSeed(strDir, "info_" + std::to_string(s32N++), vec);
        }
    }
    // Modes 2 to 4 are tried in every state and have no body. The loop goes up to the enum's end
    // mark, so a new state is seeded without a change here. The counter is a byte, so the end mark
    // has to stay below 256.
    for (uint8_t u8Mode : {uint8_t{2}, uint8_t{3}, uint8_t{4}})
        for (uint8_t u8State = 0; u8State < SGS_SM_STATE_BUTT; u8State++)
            WriteSeed(strDir, "req_" + std::to_string(s32N++), {u8Mode, u8State, 1, 0});
    // Mode 5 gives each event to an active session, again up to the end mark of its enum.
    for (uint8_t u8Event = 0; u8Event < SGS_SM_EVENT_BUTT; u8Event++)
        WriteSeed(strDir, "event_" + std::to_string(s32N++), {5, SGS_SM_STATE_ACTIVE, 1, u8Event});
}
