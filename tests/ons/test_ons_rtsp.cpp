/*
 * RTSP server pieces: the connection byte queue, framing, request records
 * and response texts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/ons/ons.h"
#include "src/ons/ons_rtsp_parse.h"
#include "src/ons/railway_buffer.h"

namespace {

/* ---- Byte queue ---------------------------------------------------------- */

struct RwStep {
    char cOp; /* 'a' append, 'r' retrieve */
    uint32_t u32Len;
    uint32_t u32Ret; /* append only */
};
struct RwCase {
    const char *pszName;
    std::vector<RwStep> vecSteps;
    uint32_t u32BufferLen;
    uint32_t u32Reader;
    uint32_t u32Writer;
};

TEST(OnsRtspBuffer, StepsKeepBytesInOrderWithinTheCap)
{
    const RwCase astCases[] = {
        {"2048 into a new buffer (512 doubled twice)", {{'a', 2048, 0}}, 2048, 0, 2048},
        {"2049 refused, buffer unchanged", {{'a', 2049, 104}}, 512, 0, 0},
        {"one byte past 2048 unread refused", {{'a', 2000, 0}, {'a', 49, 104}}, 2048, 0, 2000},
        {"2000 unread, 100 more refused", {{'a', 2000, 0}, {'a', 100, 104}}, 2048, 0, 2000},
        {"after retrieving 1000 the 100 fit by moving to the front",
         {{'a', 2000, 0}, {'r', 1000, 0}, {'a', 100, 0}}, 2048, 0, 1100},
        {"retrieving the readable count empties", {{'a', 300, 0}, {'r', 300, 0}}, 512, 0, 0},
        {"retrieving more than readable empties", {{'a', 300, 0}, {'r', 301, 0}}, 512, 0, 0},
        {"partial retrieve moves the read index", {{'a', 300, 0}, {'r', 100, 0}}, 512, 100, 300},
        {"600 behind 10 unread at index 500: grows to 1024, contiguous from 0",
         {{'a', 510, 0}, {'r', 500, 0}, {'a', 600, 0}}, 1024, 0, 610},
        {"fits behind the read index without growing", {{'a', 500, 0}, {'r', 400, 0}, {'a', 300, 0}}, 512, 0, 400},
        {"a grown buffer does not shrink when emptied", {{'a', 1500, 0}, {'r', 1500, 0}, {'a', 10, 0}}, 2048, 0, 10},
        {"zero bytes append nothing", {{'a', 0, 0}}, 512, 0, 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        RW_BUFFER_S *pstBuf = RW_Buffer_Create();
        ASSERT_NE(pstBuf, nullptr);
        std::deque<uint8_t> dqModel;
        uint8_t u8Next = 0;
        for (const auto &stStep : stCase.vecSteps) {
            if (stStep.cOp == 'a') {
                std::vector<uint8_t> vec(stStep.u32Len + 1); /* never a null pointer */
                for (auto &u8 : vec)
                    u8 = u8Next++;
                ASSERT_EQ(RW_Buffer_Append(pstBuf, vec.data(), stStep.u32Len), stStep.u32Ret);
                if (stStep.u32Ret == 0)
                    dqModel.insert(dqModel.end(), vec.begin(), vec.begin() + stStep.u32Len);
                u8Next = static_cast<uint8_t>(u8Next - 1 - (stStep.u32Ret == 0 ? 0 : stStep.u32Len));
            } else {
                RW_Buffer_Retrieve(pstBuf, stStep.u32Len);
                dqModel.erase(dqModel.begin(), dqModel.begin() + std::min<size_t>(stStep.u32Len, dqModel.size()));
            }
        }
        EXPECT_EQ(pstBuf->u32BufferLen, stCase.u32BufferLen);
        EXPECT_EQ(pstBuf->u32ReaderIndex, stCase.u32Reader);
        EXPECT_EQ(pstBuf->u32WriterIndex, stCase.u32Writer);
        ASSERT_EQ(RW_Buffer_ReadableBytes(pstBuf), dqModel.size());
        EXPECT_EQ(RW_Buffer_WritableBytes(pstBuf), pstBuf->u32BufferLen - pstBuf->u32WriterIndex);
        const uint8_t *pu8 = RW_Buffer_Peek(pstBuf);
        EXPECT_TRUE(std::equal(dqModel.begin(), dqModel.end(), pu8));
        RW_Buffer_Destory(&pstBuf);
        EXPECT_EQ(pstBuf, nullptr);
    }
}

TEST(OnsRtspBuffer, NullArgumentsAndWritesToADescriptor)
{
    EXPECT_EQ(RW_Buffer_Append(nullptr, "x", 1), 102u);
    EXPECT_EQ(RW_Buffer_ReadableBytes(nullptr), 0u);
    EXPECT_EQ(RW_Buffer_Peek(nullptr), nullptr);
    RW_Buffer_Destory(nullptr);
    RW_BUFFER_S *pstNull = nullptr;
    RW_Buffer_Destory(&pstNull);

    const size_t ulBytes = BP_MEM_OwnerBytes(ONS_PUB_GetModuleID());
    RW_BUFFER_S *pstBuf = RW_Buffer_Create();
    ASSERT_NE(pstBuf, nullptr);
    EXPECT_EQ(RW_Buffer_Append(pstBuf, nullptr, 1), 102u);
    EXPECT_EQ(RW_Buffer_WriteByFD(pstBuf, -1), 0);
    ASSERT_EQ(RW_Buffer_Append(pstBuf, "hello world", 11), 0u);
    RW_Buffer_Retrieve(pstBuf, 6);
    int as32[2];
    ASSERT_EQ(pipe(as32), 0);
    EXPECT_EQ(RW_Buffer_WriteByFD(pstBuf, as32[1]), 5);
    EXPECT_EQ(RW_Buffer_ReadableBytes(pstBuf), 0u);
    char sz[16] = {};
    EXPECT_EQ(read(as32[0], sz, sizeof(sz)), 5);
    EXPECT_STREQ(sz, "world");
    /* A failed write keeps the bytes for the next try. */
    ASSERT_EQ(RW_Buffer_Append(pstBuf, "again", 5), 0u);
    close(as32[0]);
    close(as32[1]);
    EXPECT_LT(RW_Buffer_WriteByFD(pstBuf, as32[1]), 0);
    EXPECT_EQ(RW_Buffer_ReadableBytes(pstBuf), 5u);
    ASSERT_EQ(RW_Buffer_Append(pstBuf, std::string(1500, 'x').data(), 1500), 0u);
    RW_Buffer_Destory(&pstBuf);
    EXPECT_EQ(BP_MEM_OwnerBytes(ONS_PUB_GetModuleID()), ulBytes);
}

/* ---- Framing ----------------------------------------------------------------- */

TEST(OnsRtspFrame, RequestsFramesAndOverlongInput)
{
    const std::string strOpt = "OPTIONS rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    const std::string strBody = "SET_PARAMETER rtsp://h/ RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 5\r\n\r\nhello";
    struct {
        const char *pszName;
        std::string strBytes;
        ONS_RTSP_FRAME_E enKind;
        uint32_t u32Len;
    } const astCases[] = {
        {"empty", "", ONS_RTSP_FRAME_MORE, 0},
        {"one request", strOpt, ONS_RTSP_FRAME_REQUEST, static_cast<uint32_t>(strOpt.size())},
        {"two pipelined: the first", strOpt + strOpt, ONS_RTSP_FRAME_REQUEST, static_cast<uint32_t>(strOpt.size())},
        {"split before its empty line", strOpt.substr(0, strOpt.size() - 1), ONS_RTSP_FRAME_MORE, 0},
        {"a declared body is part of its request", strBody + strOpt, ONS_RTSP_FRAME_REQUEST,
         static_cast<uint32_t>(strBody.size())},
        {"body not all there", strBody.substr(0, strBody.size() - 1), ONS_RTSP_FRAME_MORE, 0},
        {"unreadable Content-Length", "PLAY r RTSP/1.0\r\nContent-Length: x\r\n\r\n", ONS_RTSP_FRAME_TOO_LONG, 0},
        {"body past the limit", "PLAY r RTSP/1.0\r\nContent-Length: 4294967295\r\n\r\n", ONS_RTSP_FRAME_TOO_LONG, 0},
        {"'$' frame header", std::string("$\x01\x01\x00", 4), ONS_RTSP_FRAME_INTERLEAVED, 260},
        {"'$' frame header cut", std::string("$\x01\x01", 3), ONS_RTSP_FRAME_MORE, 0},
        {"2047 bytes ending in the empty line",
         "OPTIONS rtsp://h/ RTSP/1.0\r\nX: " + std::string(2047 - 28 - 3 - 4, 'a') + "\r\n\r\n",
         ONS_RTSP_FRAME_REQUEST, 2047},
        {"2048 bytes ending in the empty line",
         "OPTIONS rtsp://h/ RTSP/1.0\r\nX: " + std::string(2048 - 28 - 3 - 4, 'a') + "\r\n\r\n",
         ONS_RTSP_FRAME_TOO_LONG, 0},
        {"2046 bytes without an empty line", std::string(2046, 'a'), ONS_RTSP_FRAME_MORE, 0},
        {"2047 bytes without an empty line", std::string(2047, 'a'), ONS_RTSP_FRAME_TOO_LONG, 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        uint32_t u32Len = 99;
        EXPECT_EQ(ONS_RTSP_NextFrame(reinterpret_cast<const uint8_t *>(stCase.strBytes.data()),
                                     static_cast<uint32_t>(stCase.strBytes.size()), &u32Len),
                  stCase.enKind);
        EXPECT_EQ(u32Len, stCase.u32Len);
    }
}

/* ---- Requests ------------------------------------------------------------------ */

constexpr char kAuth[] = "Authorization: Digest username=\"admin\", realm=\"r\", nonce=\"n\", uri=\"u\", response=\"x\"\r\n";

std::string Req(const std::string &strLine, const std::string &strHeaders, bool bAuth = true)
{
    return strLine + "\r\n" + strHeaders + (bAuth ? kAuth : "") + "\r\n";
}

uint32_t Parse(const std::string &str, ONS_RTSP_INFO_S *pstInfo)
{
    *pstInfo = ONS_RTSP_INFO_S{};
    pstInfo->au32ClientPort[0] = 40000;
    pstInfo->au32ClientPort[1] = 40001;
    return ONS_RTSP_RsqParse(str.c_str(), static_cast<uint32_t>(str.size()), pstInfo);
}

TEST(OnsRtspParse, MethodsUrlsAndRequiredHeaders)
{
    struct {
        const char *pszName;
        std::string strText;
        uint32_t u32Ret;
        uint8_t u8Method;
        uint32_t u32CSeq;
        const char *pszUrl;
        const char *pszSession;
        uint32_t u32Type;
    } const astCases[] = {
        {"OPTIONS", Req("OPTIONS rtsp://10.0.0.1:554/a/c1/s0/live RTSP/1.0", "CSeq: 1\r\n"), 0, ONS_RTSP_OPTIONS, 1,
         "rtsp://10.0.0.1:554/a/c1/s0/live", "", ONS_RTSP_SESSION_LIVE},
        {"lower-case method, upper-case scheme and path", Req("describe RTSP://H/Abc/C1/S0/Live rtsp/1.0", "cseq: 7\r\n"),
         0, ONS_RTSP_DESCRIBE, 7, "rtsp://h/abc/c1/s0/live", "", ONS_RTSP_SESSION_LIVE},
        {"each method of the table", Req("GET_PARAMETER rtsp://h/ RTSP/1.0", "CSeq: 2\r\nSession: 12\r\n"), 0,
         ONS_RTSP_GET_PARAMETER, 2, "rtsp://h/", "12", ONS_RTSP_SESSION_LIVE},
        {"SET_PARAMETER", Req("SET_PARAMETER rtsp://h/ RTSP/1.0", "CSeq: 3\r\n"), 0, ONS_RTSP_SET_PARAMETER, 3,
         "rtsp://h/", "", 0},
        {"PLAY with a session", Req("PLAY rtsp://h/c1/s0/live RTSP/1.0", "CSeq: 4\r\nSession: 5\r\n"), 0,
         ONS_RTSP_PLAY, 4, "rtsp://h/c1/s0/live", "5", 0},
        {"replay path is a playback", Req("DESCRIBE rtsp://h/replay/C1 RTSP/1.0", "CSeq: 5\r\n"), 0,
         ONS_RTSP_DESCRIBE, 5, "rtsp://h/replay/c1", "", ONS_RTSP_SESSION_VOD},
        {"back-channel Require is a talk",
         Req("DESCRIBE rtsp://h/c1 RTSP/1.0", "CSeq: 6\r\nRequire: www.onvif.org/ver20/backchannel\r\n"), 0,
         ONS_RTSP_DESCRIBE, 6, "rtsp://h/c1", "", ONS_RTSP_SESSION_TALK},
        {"Require compared case-sensitively",
         Req("DESCRIBE rtsp://h/c1 RTSP/1.0", "CSeq: 6\r\nRequire: WWW.onvif.org/ver20/backchannel\r\n"), 0,
         ONS_RTSP_DESCRIBE, 6, "rtsp://h/c1", "", ONS_RTSP_SESSION_LIVE},
        {"PAUSE is always a playback", Req("PAUSE rtsp://h/c1 RTSP/1.0", "CSeq: 8\r\nSession: 9\r\n"), 0,
         ONS_RTSP_PAUSE, 8, "rtsp://h/c1", "9", ONS_RTSP_SESSION_VOD},
        {"unknown method keeps its CSeq for the 405", Req("RECORD rtsp://h/ RTSP/1.0", "CSeq: 11\r\n"), 113,
         ONS_RTSP_METHOD_BUTT, 11, "", "", 0},
        {"method only as a prefix is unknown", Req("PLAYX rtsp://h/ RTSP/1.0", "CSeq: 11\r\nSession: 1\r\n"), 113,
         ONS_RTSP_METHOD_BUTT, 11, "", "", 0},
        {"no Authorization, even OPTIONS", Req("OPTIONS rtsp://h/ RTSP/1.0", "CSeq: 12\r\n", false), 105,
         ONS_RTSP_OPTIONS, 12, "", "", 0},
        {"empty Authorization", Req("OPTIONS rtsp://h/ RTSP/1.0", "CSeq: 13\r\nAuthorization: \r\n", false), 105,
         ONS_RTSP_OPTIONS, 13, "rtsp://h/", "", 0},
        {"PLAY without Session", Req("PLAY rtsp://h/ RTSP/1.0", "CSeq: 14\r\n"), 112, ONS_RTSP_PLAY, 14, "", "", 0},
        {"TEARDOWN with an empty Session", Req("TEARDOWN rtsp://h/ RTSP/1.0", "CSeq: 15\r\nSession: \r\n"), 112,
         ONS_RTSP_TEARDOWN, 15, "rtsp://h/", "", 0},
        {"SETUP without Transport", Req("SETUP rtsp://h/ RTSP/1.0", "CSeq: 16\r\n"), 112, ONS_RTSP_SETUP, 16, "", "",
         0},
        {"no CSeq", Req("OPTIONS rtsp://h/ RTSP/1.0", ""), 112, ONS_RTSP_OPTIONS, 0, "", "", 0},
        {"CSeq not a number", Req("OPTIONS rtsp://h/ RTSP/1.0", "CSeq: 1a\r\n"), 112, ONS_RTSP_OPTIONS, 0, "", "", 0},
        {"CSeq past 32 bits", Req("OPTIONS rtsp://h/ RTSP/1.0", "CSeq: 4294967296\r\n"), 112, ONS_RTSP_OPTIONS, 0,
         "", "", 0},
        {"no version after the URL", Req("OPTIONS rtsp://h/ XTSP/1.0", "CSeq: 17\r\n"), 112, ONS_RTSP_OPTIONS, 17, "",
         "", 0},
        {"not an rtsp URL", Req("OPTIONS * RTSP/1.0", "CSeq: 18\r\n"), 112, ONS_RTSP_OPTIONS, 18, "", "", 0},
        {"URL of 511 characters", Req("OPTIONS rtsp://h/" + std::string(502, 'a') + " RTSP/1.0", "CSeq: 19\r\n"), 0,
         ONS_RTSP_OPTIONS, 19, nullptr, "", 0},
        {"URL of 512 characters", Req("OPTIONS rtsp://h/" + std::string(503, 'a') + " RTSP/1.0", "CSeq: 20\r\n"), 112,
         ONS_RTSP_OPTIONS, 20, "", "", 0},
        {"Session of 32 characters", Req("GET_PARAMETER rtsp://h/ RTSP/1.0", "CSeq: 21\r\nSession: " +
                                                                                  std::string(32, '1') + "\r\n"),
         112, ONS_RTSP_GET_PARAMETER, 21, "rtsp://h/", "", 0},
        {"header only at a line start", Req("OPTIONS rtsp://h/ RTSP/1.0", "X-CSeq: 5\r\n"), 112, ONS_RTSP_OPTIONS, 0,
         "", "", 0},
        {"header line without CRLF", "OPTIONS rtsp://h/ RTSP/1.0\r\nCSeq: 22\r\nAuthorization: x", 112,
         ONS_RTSP_OPTIONS, 22, "", "", 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        ONS_RTSP_INFO_S stInfo;
        EXPECT_EQ(Parse(stCase.strText, &stInfo), stCase.u32Ret);
        EXPECT_EQ(stInfo.u8Method, stCase.u8Method);
        EXPECT_EQ(stInfo.u32CSeq, stCase.u32CSeq);
        if (stCase.pszUrl != nullptr) {
            EXPECT_STREQ(stInfo.szUrl, stCase.pszUrl);
        }
        EXPECT_STREQ(stInfo.szSession, stCase.pszSession);
        if (stCase.u32Ret == 0) {
            EXPECT_EQ(stInfo.u32SessionType, stCase.u32Type);
        }
    }
}

TEST(OnsRtspParse, AuthorizationKeptAsSentWithinItsLimit)
{
    ONS_RTSP_INFO_S stInfo;
    ASSERT_EQ(Parse(Req("OPTIONS rtsp://h/ RTSP/1.0", "CSeq: 1\r\n"), &stInfo), 0u);
    EXPECT_STREQ(stInfo.szAuthorization, "Digest username=\"admin\", realm=\"r\", nonce=\"n\", uri=\"u\", response=\"x\"");
    const std::string str1023 = "Basic " + std::string(1017, 'A');
    ASSERT_EQ(Parse(Req("OPTIONS rtsp://h/ RTSP/1.0", "CSeq: 1\r\nAuthorization: " + str1023 + "\r\n", false), &stInfo),
              0u);
    EXPECT_EQ(std::string(stInfo.szAuthorization), str1023);
    EXPECT_EQ(Parse(Req("OPTIONS rtsp://h/ RTSP/1.0", "CSeq: 1\r\nAuthorization: " + str1023 + "A\r\n", false), &stInfo),
              112u);
}

TEST(OnsRtspParse, RangeForms)
{
    struct {
        const char *pszRange;
        uint32_t u32Ret;
        uint32_t u32Kind;
        uint32_t u32Begin; /* npt or clock by kind */
        uint32_t u32End;
    } const astCases[] = {
        {"npt=10-", 0, 0, 10, 0},
        {"npt=10.5-20.25", 0, 0, 10, 20},
        {"npt=0:01:05-0:02:00", 0, 0, 65, 120},
        {"npt=1:00:00.5-", 0, 0, 3600, 0},
        {"npt=now-", 0, 0, 0, 0},
        {"NPT=5-6", 0, 0, 5, 6},
        {"npt=0:60:00-", 112, 0, 0, 0},
        {"npt=0:00:60-", 112, 0, 0, 0},
        {"npt=1:2-", 112, 0, 0, 0},
        {"npt=-20", 112, 0, 0, 0},
        {"npt=x-", 112, 0, 0, 0},
        {"npt=99999999999-", 112, 0, 0, 0},
        {"npt=1193047:00:00-", 112, 0, 0, 0}, /* past 32 bits of seconds */
        {"clock=20240102T030405Z-", 0, 1, 1704164645, 0},
        {"clock=20240102T030405Z-20240102T040405Z", 0, 1, 1704164645, 1704168245},
        {"clock=20240229T000000Z-", 0, 1, 1709164800, 0},
        {"clock=20230229T000000Z-", 112, 1, 0, 0},
        {"clock=20240102030405Z-", 112, 1, 0, 0},
        {"clock=20241302T030405Z-", 112, 1, 0, 0},
        {"clock=20240102T250405Z-", 112, 1, 0, 0},
        {"clock=20240102T030405Z-2024010", 0, 1, 1704164645, 0},
        {"clock=20240102T030405Z-20240102T0404050000000000000000000000Z", 112, 1, 0, 0},
        /* a begin before 1970 is the earliest time; an end there is refused */
        {"clock=19000101T000000Z-", 0, 1, 0, 0},
        {"clock=19691231T235959Z-20240102T040405Z", 0, 1, 0, 1704168245},
        {"clock=19000230T000000Z-", 112, 1, 0, 0},
        {"clock=19001301T000000Z-", 112, 1, 0, 0},
        {"clock=20240102T030405Z-19000101T000000Z", 112, 1, 0, 0},
        {"smpte=0:10:00-", 112, 0, 0, 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszRange);
        ONS_RTSP_INFO_S stInfo;
        ASSERT_EQ(Parse(Req("PLAY rtsp://h/replay RTSP/1.0",
                            std::string("CSeq: 1\r\nSession: 1\r\nRange: ") + stCase.pszRange + "\r\n"),
                        &stInfo),
                  stCase.u32Ret);
        if (stCase.u32Ret != 0)
            continue;
        EXPECT_EQ(stInfo.u32RangeType, stCase.u32Kind);
        EXPECT_EQ(stCase.u32Kind == 0 ? stInfo.u32NptBegin : stInfo.u32ClockBegin, stCase.u32Begin);
        EXPECT_EQ(stCase.u32Kind == 0 ? stInfo.u32NptEnd : stInfo.u32ClockEnd, stCase.u32End);
    }
}

TEST(OnsRtspParse, PlayStatusFromScaleSpeedAndTheirCompanions)
{
    struct {
        const char *pszName;
        const char *pszHeaders;
        const char *pszMethod;
        uint32_t u32Ret;
        uint32_t u32Status;
        uint32_t u32RateControl;
        uint32_t u32Immediate;
    } const astCases[] = {
        {"no Scale: normal play", "", "PLAY", 0, 9, 0, 0},
        {"Scale 1.0", "Scale: 1.0\r\n", "PLAY", 0, 9, 0, 0},
        {"Scale 200", "Scale: 200\r\n", "PLAY", 0, 9, 0, 0},
        {"Scale 0.25", "Scale: 0.25\r\n", "PLAY", 0, 7, 0, 0},
        {"Scale -0.5", "Scale: -0.5\r\n", "PLAY", 0, 5, 0, 0},
        {"Scale 16", "Scale: 16\r\n", "PLAY", 0, 25, 0, 0},
        {"Scale -216", "Scale: -216\r\n", "PLAY", 0, 0, 0, 0},
        {"Scale 255", "Scale: 255\r\n", "PLAY", 0, 102, 0, 0},
        {"Scale 3 refused", "Scale: 3\r\n", "PLAY", 112, 0, 0, 0},
        {"Scale not a number", "Scale: fast\r\n", "PLAY", 112, 0, 0, 0},
        {"Scale nan", "Scale: nan\r\n", "PLAY", 112, 0, 0, 0},
        {"Scale 1e300", "Scale: 1e300\r\n", "PLAY", 112, 0, 0, 0},
        {"Speed wins over Scale", "Scale: 2\r\nSpeed: 4\r\n", "PLAY", 0, 23, 0, 0},
        {"Rate-Control yes keeps the Scale", "Scale: 2\r\nRate-Control: yes\r\n", "PLAY", 0, 22, 1, 0},
        {"Rate-Control yes keeps the Speed", "Speed: 0.5\r\nRate-Control: yes\r\n", "PLAY", 0, 8, 1, 0},
        {"Rate-Control yes alone", "Rate-Control: yes\r\n", "PLAY", 0, 9, 1, 0},
        {"Rate-Control no", "Scale: 2\r\nRate-Control: no\r\n", "PLAY", 0, 24, 0, 0},
        {"Immediate yes", "Scale: 2\r\nImmediate: yes\r\n", "PLAY", 0, 9, 0, 1},
        {"Immediate other", "Scale: 2\r\nImmediate: YES\r\n", "PLAY", 0, 9, 0, 0},
        {"IMCP agent takes the Scale's code back", "Scale: 2\r\nRate-Control: no\r\nUser-Agent: IMCP 1\r\n", "PLAY", 0,
         22, 0, 0},
        {"IMCP agent without Scale", "User-Agent: IMCP\r\n", "PLAY", 0, 0, 0, 0},
        {"PAUSE", "Scale: 2\r\n", "PAUSE", 0, 100, 0, 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        ONS_RTSP_INFO_S stInfo;
        ASSERT_EQ(Parse(Req(std::string(stCase.pszMethod) + " rtsp://h/replay RTSP/1.0",
                            std::string("CSeq: 1\r\nSession: 1\r\n") + stCase.pszHeaders),
                        &stInfo),
                  stCase.u32Ret);
        if (stCase.u32Ret != 0)
            continue;
        EXPECT_EQ(stInfo.u32PlayStatus, stCase.u32Status);
        EXPECT_EQ(stInfo.u32RateControl, stCase.u32RateControl);
        EXPECT_EQ(stInfo.u32Immediate, stCase.u32Immediate);
    }
    ONS_RTSP_INFO_S stInfo;
    ASSERT_EQ(Parse(Req("PLAY rtsp://h/ RTSP/1.0", "CSeq: 1\r\nSession: 1\r\nUser-Agent: box Host12 x\r\n"), &stInfo), 0u);
    EXPECT_EQ(stInfo.u32UaHost, 1u);
    EXPECT_EQ(stInfo.u32UaHostNum, 12u);
}

TEST(OnsRtspParse, TransportForms)
{
    struct {
        const char *pszTransport;
        uint32_t u32Ret;
        uint8_t u8Tcp;
        uint32_t u32Unicast;
        uint32_t au32Inter[2];
        uint32_t au32Client[2];
        const char *pszDest;
    } const astCases[] = {
        {"RTP/AVP;unicast;client_port=5000", 0, 0, 1, {0, 0}, {5000, 5001}, ""},
        {"RTP/AVP;unicast;client_port=5000-5003", 0, 0, 1, {0, 0}, {5000, 5003}, ""},
        {"RTP/AVP;unicast;client_port=5000-x", 0, 0, 1, {0, 0}, {5000, 5001}, ""},
        {"RTP/AVP;multicast", 0, 0, 0, {0, 0}, {40000, 40001}, ""},
        {"RTP/AVP/TCP;unicast;interleaved=0-1", 0, 1, 1, {0, 1}, {40000, 40001}, ""},
        {"rtp/avp/tcp;interleaved=2", 0, 1, 1, {2, 3}, {40000, 40001}, ""},
        {"RTP/AVP;unicast;destination=192.0.2.7;client_port=6000-6001", 0, 0, 1, {0, 0}, {6000, 6001}, "192.0.2.7"},
        {"RTP/AVP;unicast;destination=host.example;client_port=6000-6001", 0, 0, 1, {0, 0}, {6000, 6001}, ""},
        {"RTP/AVP;unicast;client_port=", 112, 0, 0, {0, 0}, {0, 0}, ""},
        {"RTP/AVP;unicast;client_port=70000", 112, 0, 0, {0, 0}, {0, 0}, ""},
        {"RTP/AVP;unicast;client_port=65535", 112, 0, 0, {0, 0}, {0, 0}, ""},
        {"RTP/AVP/TCP;interleaved=256-257", 112, 0, 0, {0, 0}, {0, 0}, ""},
        {"RTP/AVP/TCP;interleaved=254-255", 0, 1, 1, {254, 255}, {40000, 40001}, ""},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszTransport);
        ONS_RTSP_INFO_S stInfo;
        ASSERT_EQ(Parse(Req("SETUP rtsp://h/c1/trackid=0 RTSP/1.0",
                            std::string("CSeq: 3\r\nTransport: ") + stCase.pszTransport + "\r\n"),
                        &stInfo),
                  stCase.u32Ret);
        if (stCase.u32Ret != 0)
            continue;
        EXPECT_EQ(stInfo.u8Tcp, stCase.u8Tcp);
        EXPECT_EQ(stInfo.u32Unicast, stCase.u32Unicast);
        EXPECT_EQ(stInfo.au32Interleaved[0], stCase.au32Inter[0]);
        EXPECT_EQ(stInfo.au32Interleaved[1], stCase.au32Inter[1]);
        EXPECT_EQ(stInfo.au32ClientPort[0], stCase.au32Client[0]);
        EXPECT_EQ(stInfo.au32ClientPort[1], stCase.au32Client[1]);
        EXPECT_STREQ(stInfo.szDestination, stCase.pszDest);
        EXPECT_EQ(stInfo.u32DestinationGiven, stCase.pszDest[0] != '\0' ? 1u : 0u);
    }
}

/* Every cut of valid requests, and every byte of them replaced: a clean
 * code, no sanitizer report. */
TEST(OnsRtspParse, TruncatedAndCorruptedRequests)
{
    const std::string astr[] = {
        Req("SETUP rtsp://h/c1/trackid=0 RTSP/1.0",
            "CSeq: 3\r\nTransport: RTP/AVP;unicast;destination=192.0.2.7;client_port=5000-5001\r\nSession: 77\r\n"),
        Req("PLAY rtsp://h/replay RTSP/1.0", "CSeq: 4\r\nSession: 7\r\nRange: clock=20240102T030405Z-20240102T040405Z\r\n"
                                             "Scale: 2\r\nUser-Agent: IMCP Host3\r\n"),
        Req("PLAY rtsp://h/ RTSP/1.0", "CSeq: 4\r\nSession: 7\r\nRange: npt=0:01:05-0:02:00\r\nSpeed: -4\r\n"),
    };
    const char acRepl[] = {'\0', '\r', '\n', ':', '-', '=', ' ', 'T', 'Z', '9', '\xff'};
    for (const auto &str : astr) {
        for (size_t ulCut = 1; ulCut <= str.size(); ++ulCut) {
            const std::string strCut = str.substr(0, ulCut);
            ONS_RTSP_INFO_S stInfo;
            const uint32_t u32Ret = Parse(strCut, &stInfo);
            EXPECT_TRUE(u32Ret == 0 || u32Ret == 105 || u32Ret == 112 || u32Ret == 113) << ulCut << " " << u32Ret;
            EXPECT_EQ(stInfo.szUrl[sizeof(stInfo.szUrl) - 1], '\0');
        }
        for (size_t ulPos = 0; ulPos < str.size(); ++ulPos) {
            for (char c : acRepl) {
                std::string strBad = str;
                strBad[ulPos] = c;
                ONS_RTSP_INFO_S stInfo;
                const uint32_t u32Ret = Parse(strBad, &stInfo);
                EXPECT_TRUE(u32Ret == 0 || u32Ret == 105 || u32Ret == 112 || u32Ret == 113);
            }
        }
    }
}

/* ---- Responses ------------------------------------------------------------------ */

std::string Build(const ONS_RTSP_RSP_S &stRsp, uint32_t u32Want = 0)
{
    char sz[ONS_RTSP_RSP_LEN];
    size_t ulLen = 0;
    EXPECT_EQ(ONS_RTSP_BuildRsp(&stRsp, sz, sizeof(sz), &ulLen), u32Want);
    EXPECT_EQ(ulLen, strlen(sz));
    return std::string(sz, ulLen);
}

TEST(OnsRtspRsp, TextsOfTheResponseRecords)
{
    ONS_RTSP_BODY_S stSdp{};
    const char szSdp[] = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=live\r\nm=video 0 RTP/AVP 96";
    stSdp.u32Len = sizeof(szSdp) - 1;
    memcpy(stSdp.szText, szSdp, stSdp.u32Len);
    ONS_RTSP_BODY_S stParams{};
    stParams.u32Len = 0;
    stParams.u32Kind = 1;

    struct {
        const char *pszName;
        ONS_RTSP_RSP_S stRsp;
        std::string strWant;
    } astCases[] = {
        {"OPTIONS", {}, "RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: 42\r\nPublic: OPTIONS,DESCRIBE,SETUP,PLAY,TEARDOWN,PAUSE,"
                        "GET_PARAMETER,SET_PARAMETER\r\n\r\n"},
        {"SDP counts the closing CRLF", {}, "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\n"
                                            "Content-Length: " + std::to_string(sizeof(szSdp) + 1) + "\r\n\r\n" + szSdp +
                                                "\r\n"},
        {"empty parameters body", {}, "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Type: text/Parameters\r\n"
                                      "Content-Length: 2\r\n\r\n\r\n"},
        {"TCP transport", {}, "RTSP/1.0 200 OK\r\nCSeq: 4\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"
                              "Session: 9\r\n\r\n"},
        {"UDP playback transport", {}, "RTSP/1.0 200 OK\r\nCSeq: 5\r\nTransport: RTP/AVP;unicast;destination=192.0.2.7;"
                                       "client_port=5000-5001;server_port=554-555;mode=\"RECORD\"\r\n\r\n"},
        {"dated", {}, "RTSP/1.0 503 ServerUnavailable\r\nCSeq: 6\r\nDate: 02 Jan 2024 03:04:05 GMT\r\n\r\n"},
        {"504 and 505 as in the protocol", {}, "RTSP/1.0 505 RTSP Version not supported\r\nCSeq: 7\r\n\r\n"},
        {"401, Digest only", {}, "RTSP/1.0 401 Unauthorized\r\nCSeq: 8\r\nWWW-Authenticate: Digest realm=\"001122aabbcc\", "
                                 "nonce=\"abc\", stale=\"FALSE\"\r\n\r\n"},
        {"401, stale, Basic offered", {}, "RTSP/1.0 401 Unauthorized\r\nCSeq: 9\r\nWWW-Authenticate: Digest realm=\"r1\", "
                                          "nonce=\"n2\", stale=\"TRUE\"\r\nWWW-Authenticate: Basic realm=\"r1\"\r\n\r\n"},
        {"playback PLAY", {}, "RTSP/1.0 200 OK\r\nCSeq: 10\r\nSession: 9\r\nRange: npt=8.040-60\r\n"
                              "RTP-Info: url=rtsp://H/c2/b1/e61/replay/video;seq=7;rtptime=90000\r\n\r\n"},
    };
    ONS_RTSP_INFO_S stInfo{};
    stInfo.u8Method = ONS_RTSP_OPTIONS;
    stInfo.u32CSeq = 1;
    strcpy(stInfo.szSession, "42");
    ONS_RTSP_FillBaseRsp(&stInfo, &astCases[0].stRsp);
    astCases[1].stRsp = {.u16Status = 200, .u32CSeq = 2, .pstBody = &stSdp};
    astCases[2].stRsp = {.u16Status = 200, .u32CSeq = 3, .pstBody = &stParams};
    astCases[3].stRsp = {.u32Transport = 1, .u16Status = 200, .u32CSeq = 4, .szSession = "9", .u32Unicast = 1,
                         .u8Tcp = 1, .au32Interleaved = {2, 3}};
    astCases[4].stRsp = {.u32SessionType = 1, .u32Transport = 1, .u16Status = 200, .u32CSeq = 5, .u32Unicast = 1,
                         .au32ClientPort = {5000, 5001}, .au32ServerPort = {554, 555}, .szDestination = "192.0.2.7"};
    astCases[5].stRsp = {.u16Status = 503, .u32CSeq = 6, .u32Date = 1, .u32DateTime = 1704164645};
    astCases[6].stRsp = {.u16Status = 505, .u32CSeq = 7};
    astCases[7].stRsp = {.u16Status = 401, .u32CSeq = 8, .szRealm = "001122aabbcc", .szNonce = "abc"};
    astCases[8].stRsp = {.u16Status = 401, .u32CSeq = 9, .szRealm = "r1", .szNonce = "n2", .u32Stale = 1,
                         .u32OfferBasic = 1};
    astCases[9].stRsp = {.u16Status = 200, .u32CSeq = 10, .szSession = "9", .szRange = "npt=8.040-60",
                         .szRtpInfo = "url=rtsp://H/c2/b1/e61/replay/video;seq=7;rtptime=90000"};
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        EXPECT_EQ(Build(stCase.stRsp), stCase.strWant);
    }
    EXPECT_STREQ(ONS_RTSP_StatusText(504), "504 Gateway Time-out");
    EXPECT_STREQ(ONS_RTSP_MethodName(ONS_RTSP_SET_PARAMETER), "SET_PARAMETER");
    EXPECT_STREQ(ONS_RTSP_MethodName(ONS_RTSP_METHOD_BUTT), "");
}

TEST(OnsRtspRsp, RecordsThatCannotBeWrittenAreRefused)
{
    ONS_RTSP_BODY_S stBig{};
    stBig.u32Len = sizeof(stBig.szText) + 1;
    struct {
        const char *pszName;
        ONS_RTSP_RSP_S stRsp;
    } const astCases[] = {
        {"unknown status", {.u16Status = 299}},
        {"401 without a nonce", {.u16Status = 401, .szRealm = "r"}},
        {"nonce that leaves its quotes", {.u16Status = 401, .szRealm = "r", .szNonce = "a\", x=\"b"}},
        {"Session that starts a new header", {.u16Status = 200, .szSession = "1\r\nX: y"}},
        {"RTP-Info that starts a new header", {.u16Status = 200, .szRtpInfo = "url=rtsp://h/\r\nX: y"}},
        {"body longer than its block", {.u16Status = 200, .pstBody = &stBig}},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        EXPECT_EQ(Build(stCase.stRsp, 112), "");
    }
    /* No room: refused rather than cut. */
    ONS_RTSP_RSP_S stRsp{.u16Status = 200, .u32CSeq = 1};
    char sz[16];
    size_t ulLen = 7;
    EXPECT_EQ(ONS_RTSP_BuildRsp(&stRsp, sz, sizeof(sz), &ulLen), 112u);
    EXPECT_EQ(ulLen, 0u);
    EXPECT_EQ(ONS_RTSP_BuildRsp(nullptr, sz, sizeof(sz), &ulLen), 102u);
}

/* A parsed request answers with its own CSeq and Session: the record
 * round-trips through the text a client reads. */
TEST(OnsRtspRsp, AnswerOfAParsedRequestCarriesItsCSeqAndSession)
{
    ONS_RTSP_INFO_S stInfo;
    ASSERT_EQ(Parse(Req("get_parameter rtsp://h/ RTSP/1.0", "CSeq: 314\r\nSession: ABCdef12\r\n"), &stInfo), 0u);
    ONS_RTSP_RSP_S stRsp;
    ONS_RTSP_FillBaseRsp(&stInfo, &stRsp);
    EXPECT_EQ(Build(stRsp), "RTSP/1.0 200 OK\r\nCSeq: 314\r\nSession: ABCdef12\r\n\r\n");
}

} // namespace
