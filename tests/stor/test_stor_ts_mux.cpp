/*
 * The segment writer's MPEG-TS against ffprobe and a packet walk of the
 * test's own: H.264 and H.265 clips from ffmpeg's encoders, with and
 * without their access unit delimiters, decode whole and from a key
 * frame's offset and keep the times, tables, PCR and continuity counters
 * as written; the buffer's counts; a failing descriptor's sticky error.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/drv/drv_rtp_depack.h"
#include "platform/drv/drv_ts_mux.h"
#include "tests/support/annexb_clip.h"
#include "tests/support/ps_check.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

namespace {

constexpr int kFrames = 50; /* 2 s at 25 frames/s, a key frame every 25 */
constexpr int64_t kDts0 = 126000;
constexpr size_t kPkt = DRV_TS_PACKET;

const std::vector<uint8_t> kAud264 = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
const std::vector<uint8_t> kAud265 = {0x00, 0x00, 0x00, 0x01, 0x46, 0x01, 0x50};

void WriteAll(const std::string &strPath, const uint8_t *pu8, size_t ulLen)
{
    std::ofstream ofs(strPath, std::ios::binary | std::ios::trunc);
    ofs.write(reinterpret_cast<const char *>(pu8), static_cast<std::streamsize>(ulLen));
}

uint64_t SizeOf(int s32Fd)
{
    struct stat st;
    return fstat(s32Fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
}

/* ---- The test's own walk through a written file ---- */

struct PesSeen {
    uint64_t u64Off = 0;     /* of its first packet */
    bool bTables = false;    /* PAT and PMT just before it */
    bool bRandom = false;    /* random access indicator */
    bool bPcr = false;
    uint64_t u64Pcr = 0;     /* base, 90 kHz */
    int64_t s64Pts = -1, s64Dts = -1; /* -1: absent */
    std::vector<uint8_t> vecPayload;
};

struct TsWalk {
    std::string strError; /* empty: every rule held */
    uint8_t u8Type = 0;   /* stream type of PID 0x100 in the PMT */
    size_t ulPats = 0, ulPmts = 0;
    std::vector<PesSeen> vecPes;
};

int64_t Ts33(const uint8_t *p)
{
    return (static_cast<int64_t>(p[0] & 0x0E) << 29) | (static_cast<int64_t>(p[1]) << 22) |
           (static_cast<int64_t>(p[2] & 0xFE) << 14) | (static_cast<int64_t>(p[3]) << 7) | (p[4] >> 1);
}

/* Every packet: sync byte, known PIDs, a continuity counter one up from the
 * PID's last (the first of each PID is taken as it comes, so a copy from
 * any packet walks too), tables whose CRC holds, and video PES packets that
 * start on a packet with payload_unit_start and a PCR, where only the last
 * packet of a PES carries stuffing. */
TsWalk Walk(const std::vector<uint8_t> &vec)
{
    TsWalk w;
    std::map<int, int> mapCc;
    char acErr[160];
    auto Fail = [&](const char *pszWhat, size_t ulPos) {
        snprintf(acErr, sizeof(acErr), "%s at byte %zu", pszWhat, ulPos);
        w.strError = acErr;
        return w;
    };
    if (vec.size() % kPkt != 0)
        return Fail("not a whole number of packets", vec.size());
    int s32Tables = 0;       /* 1: a PAT just came, 2: PAT then PMT */
    bool bStuffed = false;   /* the last video packet was stuffed: a PES must start */
    for (size_t ulPos = 0; ulPos < vec.size(); ulPos += kPkt) {
        const uint8_t *p = vec.data() + ulPos;
        if (p[0] != 0x47)
            return Fail("no sync byte", ulPos);
        const bool bStart = (p[1] & 0x40) != 0;
        const int s32Pid = ((p[1] & 0x1F) << 8) | p[2];
        const int s32Afc = (p[3] >> 4) & 3;
        if ((s32Afc & 1) == 0)
            return Fail("a packet without payload", ulPos);
        auto it = mapCc.find(s32Pid);
        if (it != mapCc.end() && (p[3] & 0x0F) != ((it->second + 1) & 0x0F))
            return Fail("continuity counter gap", ulPos);
        mapCc[s32Pid] = p[3] & 0x0F;
        size_t ulPay = 4;
        if ((s32Afc & 2) != 0)
            ulPay += 1 + p[4];
        if (ulPay > kPkt)
            return Fail("adaptation field past the packet", ulPos);
        if (s32Pid == 0 || s32Pid == DRV_TS_PID_PMT) {
            if (!bStart || p[4] != 0 || (s32Afc & 2) != 0)
                return Fail("a table not at the packet's payload start", ulPos);
            const uint8_t *pSec = p + 5;
            const size_t ulSec = 3 + (((pSec[1] & 0x0F) << 8) | pSec[2]);
            if (5 + ulSec > kPkt || PsCheckCrc(pSec, ulSec) != 0)
                return Fail("a section with a bad length or CRC", ulPos);
            for (size_t k = 5 + ulSec; k < kPkt; k++)
                if (p[k] != 0xFF)
                    return Fail("a table packet not filled with 0xFF", ulPos);
            if (s32Pid == 0) {
                if (pSec[0] != 0x00 || ulSec != 16 || ((pSec[8] << 8) | pSec[9]) != 1 ||
                    (((pSec[10] & 0x1F) << 8) | pSec[11]) != DRV_TS_PID_PMT)
                    return Fail("a PAT not naming program 1 on PID 0x1000", ulPos);
                w.ulPats++;
                s32Tables = 1;
            } else {
                if (pSec[0] != 0x02 || ulSec != 21 || ((pSec[3] << 8) | pSec[4]) != 1 ||
                    (((pSec[8] & 0x1F) << 8) | pSec[9]) != DRV_TS_PID_VIDEO ||
                    (((pSec[13] & 0x1F) << 8) | pSec[14]) != DRV_TS_PID_VIDEO ||
                    (((pSec[15] & 0x0F) << 8) | pSec[16]) != 0)
                    return Fail("a PMT not naming PID 0x100 for the video and the PCR", ulPos);
                w.u8Type = pSec[12];
                w.ulPmts++;
                s32Tables = s32Tables == 1 ? 2 : 0;
            }
            continue;
        }
        if (s32Pid != DRV_TS_PID_VIDEO)
            return Fail("an unknown PID", ulPos);
        if (bStuffed && !bStart)
            return Fail("stuffing before the end of a PES", ulPos);
        const bool bPcr = (s32Afc & 2) != 0 && p[4] > 0 && (p[5] & 0x10) != 0;
        if (!bStart) {
            if (w.vecPes.empty())
                continue; /* a copy that starts inside a frame */
            if ((s32Afc & 2) != 0 && p[4] > 0 && p[5] != 0)
                return Fail("adaptation field flags inside a PES", ulPos);
            w.vecPes.back().vecPayload.insert(w.vecPes.back().vecPayload.end(), p + ulPay, p + kPkt);
            bStuffed = (s32Afc & 2) != 0;
            continue;
        }
        PesSeen st;
        st.u64Off = ulPos;
        st.bTables = s32Tables == 2;
        s32Tables = 0;
        st.bPcr = bPcr;
        st.bRandom = (s32Afc & 2) != 0 && p[4] > 0 && (p[5] & 0x40) != 0;
        if (bPcr) {
            const uint8_t *q = p + 6;
            st.u64Pcr = (static_cast<uint64_t>(q[0]) << 25) | (static_cast<uint64_t>(q[1]) << 17) |
                        (static_cast<uint64_t>(q[2]) << 9) | (static_cast<uint64_t>(q[3]) << 1) | (q[4] >> 7);
            if ((q[4] & 0x7E) != 0x7E || (q[4] & 1) != 0 || q[5] != 0)
                return Fail("a PCR with an extension or cleared reserved bits", ulPos);
        }
        const uint8_t *h = p + ulPay;
        if (kPkt - ulPay < 9 || h[0] != 0 || h[1] != 0 || h[2] != 1 || h[3] != 0xE0 || h[4] != 0 || h[5] != 0 ||
            (h[6] & 0xC0) != 0x80 || 9u + h[8] > kPkt - ulPay)
            return Fail("not a video PES header of unbounded length", ulPos);
        const uint8_t u8Flags = h[7] >> 6;
        if (u8Flags == 1 || h[8] != (u8Flags == 3 ? 10 : u8Flags == 2 ? 5 : 0))
            return Fail("PES header length not its times'", ulPos);
        if ((u8Flags & 2) != 0) {
            if ((h[9] >> 4) != (u8Flags == 3 ? 3 : 2))
                return Fail("PTS prefix", ulPos);
            st.s64Pts = Ts33(h + 9);
        }
        if (u8Flags == 3) {
            if ((h[14] >> 4) != 1)
                return Fail("DTS prefix", ulPos);
            st.s64Dts = Ts33(h + 14);
        }
        st.vecPayload.assign(h + 9 + h[8], p + kPkt);
        bStuffed = (s32Afc & 2) != 0 && 1u + p[4] > (bPcr ? 8u : 0u);
        w.vecPes.push_back(std::move(st));
    }
    return w;
}

/* ---- ffprobe ---- */

struct Probe {
    int s32Code = -1;
    std::string strErr;
    std::map<std::string, std::string> mapFlat; /* "-of flat" key → value, quotes removed */
    std::vector<std::string> vecPackets;        /* "pts,dts,flags" of each video packet */
};

Probe RunProbe(const std::string &strFile, const std::string &strDir)
{
    Probe r;
    TestProcess st({TestWhich("ffprobe"), "-v", "error", "-count_frames", "-show_entries",
                    "program=program_num,pmt_pid,pcr_pid:stream=codec_name,id,nb_read_frames,width,height", "-of",
                    "flat", strFile},
                   strDir);
    EXPECT_TRUE(st.Wait(kTestProcessWaitMs, &r.s32Code));
    r.strErr = st.Stderr();
    std::istringstream iss(st.Stdout());
    for (std::string strLine; std::getline(iss, strLine);) {
        const size_t ulEq = strLine.find('=');
        if (ulEq == std::string::npos)
            continue;
        std::string strVal = strLine.substr(ulEq + 1);
        if (strVal.size() >= 2 && strVal.front() == '"')
            strVal = strVal.substr(1, strVal.size() - 2);
        r.mapFlat[strLine.substr(0, ulEq)] = strVal;
    }
    TestProcess stPk({TestWhich("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "packet=pts,dts,flags", "-of", "csv=p=0", strFile},
                     strDir);
    int s32Code = -1;
    EXPECT_TRUE(stPk.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(0, s32Code) << stPk.Stderr();
    std::istringstream issPk(stPk.Stdout());
    for (std::string strLine; std::getline(issPk, strLine);)
        if (!strLine.empty())
            r.vecPackets.push_back(strLine);
    return r;
}

/* ---- Writing ---- */

struct Written {
    uint64_t u64Off; /* Tell before the frame: its index offset */
    int64_t s64Pts, s64Dts;
    bool bKey;
    std::vector<uint8_t> vecExpect; /* the PES payload it must become */
};

/* A clip's frames 40 ms apart; odd frames present 20 ms after they decode,
 * so they carry a DTS of their own. */
std::vector<Written> WriteClip(DrvTsMux &stMux, const Clip &c, bool bStripAud)
{
    std::vector<Written> vec;
    const std::vector<uint8_t> &vecAud = c.s32Codec == DRV_CODEC_H265 ? kAud265 : kAud264;
    for (size_t i = 0; i < c.vecAus.size(); i++) {
        std::vector<uint8_t> vecAu = c.vecAus[i].vecData;
        if (bStripAud)
            vecAu.erase(vecAu.begin(), vecAu.begin() + static_cast<long>(DRV_TsAudLen(c.s32Codec, vecAu)));
        Written st{stMux.Tell(), 0, kDts0 + static_cast<int64_t>(i) * 3600, c.vecAus[i].bKey, vecAu};
        st.s64Pts = st.s64Dts + (i % 2 == 1 ? 1800 : 0);
        if (bStripAud)
            st.vecExpect.insert(st.vecExpect.begin(), vecAud.begin(), vecAud.end());
        EXPECT_TRUE(stMux.WriteFrame(vecAu, st.bKey, st.s64Pts, st.s64Dts)) << strerror(errno);
        vec.push_back(std::move(st));
    }
    return vec;
}

class TsMuxTest : public AbClipTest<kFrames> {};

struct SegCase {
    const char *pszName;
    size_t ulClip;  /* 0 H.264, 1 H.265 */
    bool bStripAud; /* the units come without their delimiters */
    uint8_t u8Type;
};
const SegCase g_astSeg[] = {
    {"h264", 0, false, 0x1B},
    {"h264 without delimiters", 0, true, 0x1B},
    {"h265", 1, false, 0x24},
    {"h265 without delimiters", 1, true, 0x24},
};

/* A segment of every clip: the walk finds each frame as written (payload,
 * times, PCR, random access, the tables before each key frame at its
 * index offset), ffprobe decodes every frame with the written times, and a
 * copy from the second key frame's offset decodes on its own. */
TEST_F(TsMuxTest, SegmentsReadAsWrittenWholeAndFromAKeyFrame)
{
    for (const SegCase &sc : g_astSeg) {
        SCOPED_TRACE(sc.pszName);
        const Clip &c = (*s_pClips)[sc.ulClip];
        const std::string strTs = s_pRoot->Dir() + "/seg.ts";
        DrvTsMux stMux;
        const int s32Fd = open(strTs.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_TRUE(stMux.Open(s32Fd, c.s32Codec, 64 * 1024));
        const std::vector<Written> vecW = WriteClip(stMux, c, sc.bStripAud);
        ASSERT_TRUE(stMux.Flush());
        ASSERT_TRUE(stMux.Close());
        const std::vector<uint8_t> vecFile = ReadAll(strTs);
        ASSERT_EQ(vecFile.size(), stMux.Tell());
        ASSERT_EQ(vecFile.size(), stMux.InFile());

        const TsWalk w = Walk(vecFile);
        ASSERT_EQ("", w.strError);
        EXPECT_EQ(sc.u8Type, w.u8Type);
        EXPECT_EQ(2u, w.ulPats) << "the tables come before each key frame only";
        EXPECT_EQ(2u, w.ulPmts);
        ASSERT_EQ(vecW.size(), w.vecPes.size());
        for (size_t i = 0; i < vecW.size(); i++) {
            SCOPED_TRACE(i);
            const Written &f = vecW[i];
            const PesSeen &pe = w.vecPes[i];
            EXPECT_EQ(f.bKey, pe.bTables);
            EXPECT_EQ(f.u64Off + (f.bKey ? 2 * kPkt : 0), pe.u64Off) << "the index offset is not where the frame's "
                                                                         "tables begin";
            EXPECT_EQ(f.bKey, pe.bRandom);
            EXPECT_EQ(f.s64Pts, pe.s64Pts);
            EXPECT_EQ(f.s64Dts == f.s64Pts ? -1 : f.s64Dts, pe.s64Dts);
            ASSERT_TRUE(pe.bPcr);
            EXPECT_EQ(static_cast<uint64_t>(f.s64Dts - DRV_TS_PCR_DELAY), pe.u64Pcr);
            EXPECT_TRUE(pe.vecPayload == f.vecExpect) << "payload of " << pe.vecPayload.size() << " bytes, "
                                                      << f.vecExpect.size() << " expected";
        }

        Probe stAll = RunProbe(strTs, s_pRoot->Dir());
        EXPECT_EQ(0, stAll.s32Code) << stAll.strErr;
        EXPECT_EQ("", stAll.strErr) << "a frame did not decode";
        EXPECT_EQ(c.pszName, stAll.mapFlat["streams.stream.0.codec_name"]);
        EXPECT_EQ("0x100", stAll.mapFlat["streams.stream.0.id"]);
        EXPECT_EQ("320", stAll.mapFlat["streams.stream.0.width"]);
        EXPECT_EQ(std::to_string(kFrames), stAll.mapFlat["streams.stream.0.nb_read_frames"]);
        EXPECT_EQ("1", stAll.mapFlat["programs.program.0.program_num"]);
        EXPECT_EQ("4096", stAll.mapFlat["programs.program.0.pmt_pid"]);
        EXPECT_EQ("256", stAll.mapFlat["programs.program.0.pcr_pid"]);
        ASSERT_EQ(vecW.size(), stAll.vecPackets.size());
        for (size_t i = 0; i < vecW.size(); i++) {
            const std::string strExpect = std::to_string(vecW[i].s64Pts) + "," + std::to_string(vecW[i].s64Dts) + "," +
                                          (vecW[i].bKey ? "K" : "_");
            EXPECT_EQ(strExpect, stAll.vecPackets[i].substr(0, strExpect.size())) << "packet " << i;
        }

        const std::string strTail = s_pRoot->Dir() + "/tail.ts";
        const size_t ulKey = 25;
        WriteAll(strTail, vecFile.data() + vecW[ulKey].u64Off, vecFile.size() - vecW[ulKey].u64Off);
        Probe stTail = RunProbe(strTail, s_pRoot->Dir());
        EXPECT_EQ(0, stTail.s32Code) << stTail.strErr;
        EXPECT_EQ("", stTail.strErr) << "a frame after the key frame did not decode";
        EXPECT_EQ(std::to_string(kFrames - ulKey), stTail.mapFlat["streams.stream.0.nb_read_frames"]);
        ASSERT_FALSE(stTail.vecPackets.empty());
        const std::string strFirst = std::to_string(vecW[ulKey].s64Pts) + ",";
        EXPECT_EQ(strFirst, stTail.vecPackets[0].substr(0, strFirst.size())) << "the copy starts elsewhere";
    }
}

/* Buffers of one packet, a few packets and the store's 64 KiB: the file
 * only ever holds whole packets, InFile is what it holds, the buffer
 * never more than its size; Flush writes the rest and a Close without it
 * writes nothing more. */
TEST_F(TsMuxTest, BufferWritesWholePacketsWhenFullAndAtFlush)
{
    const struct {
        const char *pszName;
        size_t ulBuf;
    } astCase[] = {
        {"one packet", kPkt},
        {"ten packets and a piece", 10 * kPkt + 100},
        {"64 KiB", 64 * 1024},
    };
    const Clip &c = (*s_pClips)[0];
    for (const auto &bc : astCase) {
        SCOPED_TRACE(bc.pszName);
        const size_t ulCap = bc.ulBuf / kPkt * kPkt;
        const std::string strTs = s_pRoot->Dir() + "/buf.ts";
        const int s32Fd = open(strTs.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        DrvTsMux stMux;
        ASSERT_TRUE(stMux.Open(s32Fd, c.s32Codec, bc.ulBuf));
        EXPECT_EQ(0u, stMux.Tell());
        /* The clip eight times over: some 170 KiB. */
        const size_t ulFrames = 8 * c.vecAus.size();
        size_t ulWrites = 0;
        for (size_t i = 0; i < ulFrames; i++) {
            const uint64_t u64Before = stMux.InFile();
            const Au &a = c.vecAus[i % c.vecAus.size()];
            const int64_t s64Dts = kDts0 + static_cast<int64_t>(i) * 3600;
            ASSERT_TRUE(stMux.WriteFrame(a.vecData, a.bKey, s64Dts, s64Dts));
            EXPECT_EQ(SizeOf(s32Fd), stMux.InFile());
            EXPECT_EQ(0u, stMux.InFile() % kPkt);
            EXPECT_EQ(0u, stMux.Tell() % kPkt);
            EXPECT_LE(stMux.Tell() - stMux.InFile(), ulCap);
            EXPECT_GE(stMux.Tell() - stMux.InFile(), kPkt) << "the buffer is written only for a packet that "
                                                               "does not fit";
            EXPECT_EQ(0u, (stMux.InFile() - u64Before) % ulCap) << "a write of less than the full buffer";
            ulWrites += stMux.InFile() > u64Before ? 1 : 0;
        }
        EXPECT_GE(ulWrites, 2u) << "the buffer was never full";
        ASSERT_TRUE(stMux.Flush());
        EXPECT_EQ(stMux.Tell(), stMux.InFile());
        EXPECT_EQ(SizeOf(s32Fd), stMux.Tell());
        const int64_t s64Dts = kDts0 + static_cast<int64_t>(ulFrames) * 3600;
        ASSERT_TRUE(stMux.WriteFrame(c.vecAus[1].vecData, false, s64Dts, s64Dts));
        const uint64_t u64InFile = stMux.InFile();
        EXPECT_GT(stMux.Tell(), u64InFile);
        ASSERT_TRUE(stMux.Close());
        struct stat st;
        ASSERT_EQ(0, stat(strTs.c_str(), &st));
        EXPECT_EQ(u64InFile, static_cast<uint64_t>(st.st_size)) << "Close wrote what the buffer held";
    }
}

/* A descriptor whose writes fail (a pipe whose reader has gone; a file at
 * the process's size limit, whose last write is short): the error and its
 * errno stay, InFile counts what reached the file, and nothing is taken
 * or written after, not even once the descriptor would take writes again. */
TEST_F(TsMuxTest, FailedWriteIsStickyAndNothingFollowsIt)
{
    constexpr size_t kBuf = 10 * kPkt;
    constexpr uint64_t kLimit = 5 * kPkt + 100; /* the first write stops inside a packet */
    const struct {
        const char *pszName;
        bool bPipe;
        int s32Errno;
        uint64_t u64InFile;
    } astCase[] = {
        {"pipe without reader", true, EPIPE, 0},
        {"file size limit", false, EFBIG, kLimit},
    };
    const Clip &c = (*s_pClips)[1];
    auto *pfnPipe = signal(SIGPIPE, SIG_IGN);
    auto *pfnFsize = signal(SIGXFSZ, SIG_IGN);
    for (const auto &fc : astCase) {
        SCOPED_TRACE(fc.pszName);
        const std::string strTs = s_pRoot->Dir() + "/fail.ts";
        int s32Fd = -1;
        struct rlimit stOld {};
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &stOld));
        if (fc.bPipe) {
            int as32[2];
            ASSERT_EQ(0, pipe2(as32, O_CLOEXEC));
            close(as32[0]);
            s32Fd = as32[1];
        } else {
            s32Fd = open(strTs.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        }
        DrvTsMux stMux;
        ASSERT_TRUE(stMux.Open(s32Fd, c.s32Codec, kBuf));
        if (!fc.bPipe) {
            struct rlimit stLim = stOld;
            stLim.rlim_cur = kLimit;
            ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &stLim));
        }
        size_t i = 0;
        bool bOk = true;
        for (; i < c.vecAus.size() && bOk; i++)
            bOk = stMux.WriteFrame(c.vecAus[i].vecData, c.vecAus[i].bKey, kDts0 + static_cast<int64_t>(i) * 3600,
                                   kDts0 + static_cast<int64_t>(i) * 3600);
        const int s32Errno = errno;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &stOld));
        ASSERT_FALSE(bOk) << "no write failed";
        EXPECT_EQ(fc.s32Errno, s32Errno);
        EXPECT_EQ(fc.s32Errno, stMux.Error());
        EXPECT_EQ(fc.u64InFile, stMux.InFile());
        if (!fc.bPipe) {
            EXPECT_EQ(fc.u64InFile, SizeOf(s32Fd));
        }
        const uint64_t u64Tell = stMux.Tell();
        for (int k = 0; k < 3; k++, i++) {
            errno = 0;
            EXPECT_FALSE(stMux.WriteFrame(c.vecAus[i].vecData, c.vecAus[i].bKey, kDts0 + static_cast<int64_t>(i) * 3600,
                                          kDts0 + static_cast<int64_t>(i) * 3600));
            EXPECT_EQ(fc.s32Errno, errno);
            errno = 0;
            EXPECT_FALSE(stMux.Flush());
            EXPECT_EQ(fc.s32Errno, errno);
        }
        EXPECT_EQ(u64Tell, stMux.Tell()) << "frames taken after the error";
        EXPECT_EQ(fc.u64InFile, stMux.InFile());
        if (!fc.bPipe) {
            EXPECT_EQ(fc.u64InFile, SizeOf(s32Fd)) << "written after the error";
        }
        EXPECT_TRUE(stMux.Close());
    }
    signal(SIGPIPE, pfnPipe);
    signal(SIGXFSZ, pfnFsize);
}

/* Where a unit's leading delimiter ends, for three- and four-byte start
 * codes; anything else first is no delimiter. */
TEST(TsMux, AudLenOfUnitStarts)
{
    const struct {
        const char *pszName;
        int s32Codec;
        std::vector<uint8_t> vecAu;
        size_t ulLen;
    } astCase[] = {
        {"h264, four-byte codes", DRV_CODEC_H264, {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0x88}, 6},
        {"h264, three-byte codes", DRV_CODEC_H264, {0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x41, 0x9A}, 5},
        {"h264, delimiter alone", DRV_CODEC_H264, {0, 0, 0, 1, 0x09, 0xF0}, 6},
        {"h264, SPS first", DRV_CODEC_H264, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x09, 0xF0}, 0},
        {"h264, an H.265 delimiter", DRV_CODEC_H264, {0, 0, 0, 1, 0x46, 0x01, 0x50}, 0},
        {"h264, no start code", DRV_CODEC_H264, {0x09, 0xF0, 0, 0, 1, 0x65}, 0},
        {"h264, too short", DRV_CODEC_H264, {0, 0, 1}, 0},
        {"h265, four-byte codes", DRV_CODEC_H265, {0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 0, 1, 0x26, 0x01}, 7},
        {"h265, three-byte codes", DRV_CODEC_H265, {0, 0, 1, 0x46, 0x01, 0x10, 0, 0, 1, 0x02, 0x01}, 6},
        {"h265, VPS first", DRV_CODEC_H265, {0, 0, 0, 1, 0x40, 0x01, 0x0C}, 0},
        {"h265, an H.264 delimiter", DRV_CODEC_H265, {0, 0, 0, 1, 0x09, 0xF0}, 0},
        {"empty", DRV_CODEC_H265, {}, 0},
    };
    for (const auto &ac : astCase) {
        SCOPED_TRACE(ac.pszName);
        EXPECT_EQ(ac.ulLen, DRV_TsAudLen(ac.s32Codec, ac.vecAu));
    }
}

/* The section CRC: the check value, and the same sum as an independent
 * implementation over random bytes of every length up to a packet. */
TEST(TsMux, SectionCrcMatchesTheMpegSum)
{
    EXPECT_EQ(0x0376E6E7u, DRV_TsCrc32(reinterpret_cast<const uint8_t *>("123456789"), 9));
    EXPECT_EQ(0xFFFFFFFFu, DRV_TsCrc32(nullptr, 0));
    std::mt19937 stRng(7);
    std::vector<uint8_t> vec(kPkt);
    for (uint8_t &u8 : vec)
        u8 = static_cast<uint8_t>(stRng());
    for (size_t n = 1; n <= vec.size(); n++)
        ASSERT_EQ(PsCheckCrc(vec.data(), n), DRV_TsCrc32(vec.data(), n)) << n;
}

} // namespace
