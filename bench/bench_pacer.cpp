/*
 * The pacing of what a UDP out owes when it starts, in-process on the
 * simulated driver with the host's clock. A mixer keeps a group of
 * pictures of 522 packets for a watching out (a key frame of 42 and 24
 * frames of 20, 1200-byte slices: a second's worth at 4 Mbit/s); outs
 * start on it to receivers on loopback that hold everything (16 MiB each,
 * read by a thread of their own), whose kernel arrival times give the
 * sender's own schedule:
 *  1. one out, no live packets;
 *  2. one out, a live packet a millisecond (one datagram each);
 *  3. eight outs started at once, without and with a live packet a
 *     millisecond.
 * Each out's catch-up beyond live: the group's packets, less the start's
 * first burst (what came within half a millisecond of its first packet)
 * and less the live packets that came while the group went, over the time
 * from its first packet to the group's last; and the time until it had
 * caught up (the group's last packet; with live packets, the first live
 * packet that came as soon after its sending as the last hundred did, and
 * 2 ms).
 *
 * Then the hardest client, for the bound: a camera of about 5 Mbit/s (25
 * frames a second of 20 packets, a key frame of 42 every second) while,
 * every 250 ms, 16 outs start at once to receivers that never read (their
 * default buffers drop what they cannot hold); half are released after
 * 300 ms, before they can catch up, half after 2 s. Sampled every 100 ms:
 * the outs, the most any out owed, all they owed, and the process's
 * resident memory. Fails when an out owed more than a group.
 *
 *   bench_pacer [seconds of the long run (60)]      NVR_BENCH_SMOKE: 2 s
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "tests/media/media_node.h"
#include "tests/media/media_udp.h"
#include "tests/support/test_root.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kGroup = 522;
constexpr size_t kSlice = 1200;

[[noreturn]] void Fail(const std::string &strWhat)
{
    fprintf(stderr, "bench_pacer: %s\n", strWhat.c_str());
    exit(1);
}

/* The host's time of day in nanoseconds, the clock of the kernel's
 * receive stamps. */
int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool WaitFor(const std::function<bool()> &fnDone, uint32_t u32Ms = 20000)
{
    for (auto t = Clock::now(); Clock::now() - t < std::chrono::milliseconds(u32Ms);) {
        if (fnDone())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

/* A UDP socket on loopback; u32Buf: the receive buffer forced (0: the
 * host's default). Its port in *pu16Port. */
int Receiver(uint32_t u32Buf, uint16_t *pu16Port)
{
    const int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in st{};
    st.sin_family = AF_INET;
    st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t ulLen = sizeof(st);
    if (s32Fd < 0 || bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)) != 0 ||
        getsockname(s32Fd, reinterpret_cast<sockaddr *>(&st), &ulLen) != 0)
        Fail("receiver socket");
    if (u32Buf != 0 && setsockopt(s32Fd, SOL_SOCKET, SO_RCVBUFFORCE, &u32Buf, sizeof(u32Buf)) != 0)
        (void)setsockopt(s32Fd, SOL_SOCKET, SO_RCVBUF, &u32Buf, sizeof(u32Buf));
    const int s32On = 1;
    (void)setsockopt(s32Fd, SOL_SOCKET, SO_TIMESTAMPNS, &s32On, sizeof(s32On));
    (void)setsockopt(s32Fd, SOL_SOCKET, SO_RXQ_OVFL, &s32On, sizeof(s32On));
    *pu16Port = ntohs(st.sin_port);
    return s32Fd;
}

/* An RTP packet of the camera: H.264, payload type 96, SSRC 7. */
std::vector<uint8_t> Rtp(uint16_t u16Seq, uint32_t u32Ts, bool bMarker, const std::vector<uint8_t> &vecPayload)
{
    std::vector<uint8_t> v(12 + vecPayload.size());
    const uint8_t au8Head[12] = {0x80, static_cast<uint8_t>((bMarker ? 0x80 : 0) | 96),
                                 static_cast<uint8_t>(u16Seq >> 8), static_cast<uint8_t>(u16Seq),
                                 static_cast<uint8_t>(u32Ts >> 24), static_cast<uint8_t>(u32Ts >> 16),
                                 static_cast<uint8_t>(u32Ts >> 8), static_cast<uint8_t>(u32Ts), 0, 0, 0, 7};
    memcpy(v.data(), au8Head, sizeof(au8Head));
    memcpy(v.data() + 12, vecPayload.data(), vecPayload.size());
    return v;
}

/* A frame's packets: a key frame (SPS, PPS, an IDR slice in 40 pieces)
 * or ulPkts pieces of a P slice. */
std::vector<std::vector<uint8_t>> Frame(uint16_t *pu16Seq, uint32_t u32Ts, bool bKey, size_t ulPkts = 20)
{
    std::vector<std::vector<uint8_t>> vecPay;
    if (bKey) {
        vecPay = {{0x67, 0x42, 0xc0, 0x1e}, {0x68, 0xce, 0x3c, 0x80}};
        for (int i = 0; i < 40; i++) {
            std::vector<uint8_t> v(kSlice, 0x33);
            v[0] = 0x7c;
            v[1] = static_cast<uint8_t>(i == 0 ? 0x85 : i == 39 ? 0x45 : 0x05);
            vecPay.push_back(v);
        }
    } else {
        for (size_t i = 0; i < ulPkts; i++) {
            std::vector<uint8_t> v(kSlice, 0x55);
            v[0] = 0x5c;
            v[1] = static_cast<uint8_t>(i == 0 ? 0x81 : i + 1 == ulPkts ? 0x41 : 0x01);
            vecPay.push_back(v);
        }
    }
    std::vector<std::vector<uint8_t>> vec;
    for (size_t i = 0; i < vecPay.size(); i++)
        vec.push_back(Rtp((*pu16Seq)++, u32Ts, i + 1 == vecPay.size(), vecPay[i]));
    return vec;
}

/* A mixer fed over its stream-in port, as a camera's UDP stream comes. */
class Mixer {
public:
    explicit Mixer(uint64_t u64Id) : m_u64Id(u64Id)
    {
        DRV_SD_NODE_S st = MdNodeBlock(u64Id, "11", DRV_SD_NODE_KIND_NET_IN);
        if (DRV_SDCtl(DRV_SD_SETUP_NODE, &st, sizeof(st)) != 0 || DRV_SDCtl(DRV_SD_START_NODE, &st, sizeof(st)) != 0)
            Fail("stream-in node");
        uint16_t u16;
        memcpy(&u16, st.stLocal.au8Reserved, 2);
        m_stTo.sin_family = AF_INET;
        m_stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_stTo.sin_port = u16;
        m_s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    ~Mixer()
    {
        close(m_s32Fd);
        DRV_SD_NODE_S st = MdNodeBlock(m_u64Id, "11", DRV_SD_NODE_KIND_NET_IN);
        (void)DRV_SDCtl(DRV_SD_RELEASE_NODE, &st, sizeof(st));
    }
    void Send(const std::vector<uint8_t> &v)
    {
        (void)sendto(m_s32Fd, v.data(), v.size(), 0, reinterpret_cast<const sockaddr *>(&m_stTo), sizeof(m_stTo));
        m_u64Fed++;
    }
    /* Sends the packets and waits until the mixer took them all. */
    void Feed(const std::vector<std::vector<uint8_t>> &vecPkts)
    {
        for (const auto &v : vecPkts)
            Send(v);
        if (!WaitFor([&] {
                DRV_SD_MIXER_STATS_S st{};
                return DRV_SDMixerGetStats(m_u64Id, &st) && st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets >= m_u64Fed;
            }))
            Fail("the mixer did not take what was fed");
    }
    uint64_t Id() const { return m_u64Id; }

private:
    uint64_t m_u64Id;
    int m_s32Fd = -1;
    sockaddr_in m_stTo{};
    uint64_t m_u64Fed = 0;
};

bool StartOut(uint64_t u64Mixer, const std::string &strId, uint16_t u16To)
{
    DRV_SD_NODE_S st = MdNodeBlock(u64Mixer, strId, DRV_SD_NODE_KIND_NET_OUT);
    st.stRemote = MdLoopbackAddr(u16To);
    return DRV_SDCtl(DRV_SD_SETUP_NODE, &st, sizeof(st)) == 0 && DRV_SDCtl(DRV_SD_START_NODE, &st, sizeof(st)) == 0;
}

void ReleaseOut(uint64_t u64Mixer, const std::string &strId)
{
    DRV_SD_NODE_S st = MdNodeBlock(u64Mixer, strId, DRV_SD_NODE_KIND_NET_OUT);
    (void)DRV_SDCtl(DRV_SD_RELEASE_NODE, &st, sizeof(st));
}

/* What a receiver got: sequence numbers and kernel arrival times, and
 * what its socket dropped. */
struct Got {
    int s32Fd = -1;
    std::vector<uint16_t> vecSeq;
    std::vector<int64_t> vecNs;
    uint32_t u32Drops = 0;
};

/* Reads every receiver until *pbStop; counts in *pu32Done the receivers
 * that got u16Last. */
void ReadAll(std::vector<Got> *pvecGot, uint16_t u16Last, std::atomic<uint32_t> *pu32Done, const std::atomic<bool> *pbStop)
{
    std::vector<bool> vecDone(pvecGot->size());
    std::vector<pollfd> vecPfd;
    for (const Got &st : *pvecGot)
        vecPfd.push_back({st.s32Fd, POLLIN, 0});
    uint8_t au8[2048];
    while (!pbStop->load()) {
        if (poll(vecPfd.data(), vecPfd.size(), 20) <= 0)
            continue;
        for (size_t i = 0; i < vecPfd.size(); i++) {
            if ((vecPfd[i].revents & POLLIN) == 0)
                continue;
            Got &stGot = (*pvecGot)[i];
            for (;;) {
                int64_t s64Ns = 0;
                if (MdRecvStamped(stGot.s32Fd, au8, sizeof(au8), MSG_DONTWAIT, &s64Ns, &stGot.u32Drops) < 12)
                    break;
                stGot.vecSeq.push_back(static_cast<uint16_t>(au8[2] << 8 | au8[3]));
                stGot.vecNs.push_back(s64Ns);
                if (stGot.vecSeq.back() == u16Last && !vecDone[i]) {
                    vecDone[i] = true;
                    (*pu32Done)++;
                }
            }
        }
    }
}

struct Rate {
    double dPerSec = 0;    /* catch-up beyond live */
    double dCaughtMs = 0;  /* from the first packet until it had caught up */
    uint32_t u32First = 0; /* the start's first burst */
    uint32_t u32Drops = 0;
};

/* One scenario: u32Outs outs start at once on the group; with bLive a
 * packet a millisecond comes from their start on. */
std::vector<Rate> CatchUp(uint64_t u64MixerId, uint32_t u32Outs, bool bLive)
{
    Mixer stMixer(u64MixerId);
    uint16_t u16Watch = 0;
    const int s32Watch = Receiver(0, &u16Watch);
    if (!StartOut(u64MixerId, "31", u16Watch))
        Fail("the watching out");
    uint16_t u16Seq = 1000;
    uint32_t u32Ts = 0;
    const uint16_t u16First = u16Seq;
    stMixer.Feed(Frame(&u16Seq, u32Ts += 3600, true));
    for (int f = 0; f < 24; f++)
        stMixer.Feed(Frame(&u16Seq, u32Ts += 3600, false));
    if (static_cast<uint16_t>(u16Seq - u16First) != kGroup)
        Fail("the group");
    const uint16_t u16LiveFirst = u16Seq;

    std::vector<Got> vecGot(u32Outs);
    std::vector<uint16_t> vecPort(u32Outs);
    for (uint32_t o = 0; o < u32Outs; o++)
        vecGot[o].s32Fd = Receiver(16u << 20, &vecPort[o]);
    const uint16_t u16Last = static_cast<uint16_t>(u16First + kGroup - 1);
    std::atomic<uint32_t> u32Done{0};
    std::atomic<bool> bStop{false};
    std::thread thrRead(ReadAll, &vecGot, u16Last, &u32Done, &bStop);
    std::vector<int64_t> vecFedNs;
    vecFedNs.reserve(100000);
    std::atomic<bool> bFeedStop{false};
    for (uint32_t o = 0; o < u32Outs; o++)
        if (!StartOut(u64MixerId, std::to_string(40 + o), vecPort[o]))
            Fail("an out");
    std::thread thrFeed([&] {
        if (!bLive)
            return;
        auto tNext = Clock::now();
        uint32_t u32LiveTs = u32Ts;
        while (!bFeedStop.load()) {
            std::this_thread::sleep_until(tNext += std::chrono::milliseconds(1));
            std::vector<uint8_t> vecPay(kSlice, 0x55);
            vecPay[0] = 0x41;
            vecPay[1] = 0x9a;
            vecFedNs.push_back(NowNs());
            stMixer.Send(Rtp(u16Seq++, u32LiveTs += 90, true, vecPay));
        }
    });
    /* until every out had the group and, with live packets, a second more */
    const bool bAll = WaitFor([&] { return u32Done.load() == u32Outs; }, 30000);
    if (bLive)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    bFeedStop = true;
    thrFeed.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bStop = true;
    thrRead.join();
    if (!bAll)
        Fail("an out did not get its group in 30 s");

    std::vector<Rate> vecRate;
    for (const Got &st : vecGot) {
        Rate stRate;
        stRate.u32Drops = st.u32Drops;
        const int64_t s64First = st.vecNs.front();
        const size_t ulLast = static_cast<size_t>(std::find(st.vecSeq.begin(), st.vecSeq.end(), u16Last) - st.vecSeq.begin());
        const int64_t s64Last = st.vecNs[ulLast];
        for (int64_t s64 : st.vecNs)
            stRate.u32First += s64 <= s64First + 500000 ? 1 : 0;
        const int64_t s64Live = std::count_if(vecFedNs.begin(), vecFedNs.end(), [&](int64_t s64) { return s64 >= s64First && s64 <= s64Last; });
        stRate.dPerSec = static_cast<double>(kGroup - stRate.u32First - s64Live) / (static_cast<double>(s64Last - s64First) / 1e9);
        stRate.dCaughtMs = static_cast<double>(s64Last - s64First) / 1e6;
        if (bLive) {
            /* the first live packet that came as soon as the last 100 did
             * (their median wait, and 2 ms): what it owes only shrinks, so
             * from there on it is live (but for the host's hiccups) */
            std::vector<int64_t> vecWait;
            for (size_t i = st.vecSeq.size() >= 100 ? st.vecSeq.size() - 100 : 0; i < st.vecSeq.size(); i++) {
                const uint16_t u16Live = static_cast<uint16_t>(st.vecSeq[i] - u16LiveFirst);
                if (u16Live < vecFedNs.size())
                    vecWait.push_back(st.vecNs[i] - vecFedNs[u16Live]);
            }
            std::sort(vecWait.begin(), vecWait.end());
            const int64_t s64Wait = (vecWait.empty() ? 0 : vecWait[vecWait.size() / 2]) + 2000000;
            size_t ulFrom = 0;
            while (ulFrom < st.vecSeq.size()) {
                const uint16_t u16Live = static_cast<uint16_t>(st.vecSeq[ulFrom] - u16LiveFirst);
                if (u16Live < vecFedNs.size() && st.vecNs[ulFrom] - vecFedNs[u16Live] <= s64Wait)
                    break;
                ulFrom++;
            }
            if (ulFrom < st.vecSeq.size())
                stRate.dCaughtMs = static_cast<double>(st.vecNs[ulFrom] - s64First) / 1e6;
        }
        vecRate.push_back(stRate);
        close(st.s32Fd);
    }
    for (uint32_t o = 0; o < u32Outs; o++)
        ReleaseOut(u64MixerId, std::to_string(40 + o));
    ReleaseOut(u64MixerId, "31");
    close(s32Watch);
    (void)DRV_SDMixerDelete(u64MixerId);
    return vecRate;
}

long RssKb()
{
    std::ifstream ifs("/proc/self/statm");
    long lSize = 0, lRes = 0;
    ifs >> lSize >> lRes;
    return lRes * (sysconf(_SC_PAGESIZE) / 1024);
}

/* The hardest client, for u32Sec seconds (see the top). */
void Bound(uint32_t u32Sec)
{
    const uint64_t u64MixerId = 900;
    Mixer stMixer(u64MixerId);
    uint16_t u16Watch = 0;
    const int s32Watch = Receiver(0, &u16Watch);
    if (!StartOut(u64MixerId, "31", u16Watch))
        Fail("the watching out");
    std::atomic<bool> bStop{false};
    std::thread thrCamera([&] {
        uint16_t u16Seq = 0;
        uint32_t u32Ts = 0;
        auto tNext = Clock::now();
        for (uint32_t f = 0; !bStop.load(); f++) {
            for (const auto &v : Frame(&u16Seq, u32Ts += 3600, f % 25 == 0))
                stMixer.Send(v);
            std::this_thread::sleep_until(tNext += std::chrono::milliseconds(40));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); /* a whole group */
    struct Out {
        std::string strId;
        int s32Fd;
        Clock::time_point tEnd;
    };
    std::deque<Out> dqOut;
    uint32_t u32Next = 100, u32Started = 0, u32MaxOuts = 0, u32MaxOwed = 0;
    uint64_t u64MaxAllOwed = 0;
    long lRssFirst = 0, lRssMax = 0;
    const auto tStart = Clock::now();
    auto tRound = tStart;
    auto tSample = tStart;
    printf("\n%8s %6s %10s %12s %10s\n", "s", "outs", "most owed", "all owed", "RSS KiB");
    while (Clock::now() - tStart < std::chrono::seconds(u32Sec)) {
        const auto tNow = Clock::now();
        if (tNow >= tRound) {
            tRound += std::chrono::milliseconds(250);
            for (int i = 0; i < 16; i++, u32Started++) {
                uint16_t u16Port = 0;
                const int s32Fd = Receiver(0, &u16Port);
                const std::string strId = std::to_string(u32Next++);
                if (!StartOut(u64MixerId, strId, u16Port))
                    Fail("an out of the long run");
                dqOut.push_back({strId, s32Fd, tNow + std::chrono::milliseconds(i % 2 == 0 ? 300 : 2000)});
            }
            for (auto it = dqOut.begin(); it != dqOut.end();) {
                if (it->tEnd > tNow) {
                    ++it;
                    continue;
                }
                ReleaseOut(u64MixerId, it->strId);
                close(it->s32Fd);
                it = dqOut.erase(it);
            }
        }
        if (tNow >= tSample) {
            tSample += std::chrono::milliseconds(100);
            uint32_t u32Most = 0;
            uint64_t u64All = 0;
            for (const auto &st : DRV_SDNodeList()) {
                u32Most = std::max(u32Most, st.u32Owed);
                u64All += st.u32Owed;
            }
            const long lRss = RssKb();
            if (lRssFirst == 0 && tNow - tStart > std::chrono::seconds(1))
                lRssFirst = lRss;
            lRssMax = std::max(lRssMax, lRss);
            u32MaxOwed = std::max(u32MaxOwed, u32Most);
            u64MaxAllOwed = std::max(u64MaxAllOwed, u64All);
            u32MaxOuts = std::max(u32MaxOuts, static_cast<uint32_t>(dqOut.size()));
            const auto lSec = std::chrono::duration_cast<std::chrono::milliseconds>(tNow - tStart).count();
            if (lSec % std::max<long>(1000, u32Sec * 100L) < 100)
                printf("%8.1f %6zu %10u %12llu %10ld\n", static_cast<double>(lSec) / 1000, dqOut.size(), u32Most,
                       static_cast<unsigned long long>(u64All), lRss);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (const Out &st : dqOut) {
        ReleaseOut(u64MixerId, st.strId);
        close(st.s32Fd);
    }
    bStop = true;
    thrCamera.join();
    DRV_SD_MIXER_STATS_S st{};
    (void)DRV_SDMixerGetStats(u64MixerId, &st);
    printf("outs started %u, at once at most %u; most one out owed %u (a group is about %u), all at once %llu;\n"
           "RSS after the first second %ld KiB, most %ld KiB, at the end %ld KiB; refused %llu\n",
           u32Started, u32MaxOuts, u32MaxOwed, 42 + 24 * 20, static_cast<unsigned long long>(u64MaxAllOwed), lRssFirst,
           lRssMax, RssKb(), static_cast<unsigned long long>(st.u64Refused));
    ReleaseOut(u64MixerId, "31");
    close(s32Watch);
    /* a group keeps 42 + 24 * 20 packets, and the frame arriving */
    if (u32MaxOwed > 42 + 25 * 20)
        Fail("an out owed more than a group");
}

} // namespace

int main(int argc, char **argv)
{
    const bool bSmoke = getenv("NVR_BENCH_SMOKE") != nullptr;
    const uint32_t u32Sec = bSmoke ? 2 : argc > 1 ? static_cast<uint32_t>(std::max(1, atoi(argv[1]))) : 60;
    TestRoot stRoot({"analog_channels=0", "digital_channels=4", "nics=1"});
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const struct {
        const char *pszWhat;
        uint32_t u32Outs;
        bool bLive;
    } astCases[] = {
        {"one out, no live packets", 1, false},
        {"one out, a live packet a millisecond", 1, true},
        {"8 outs at once, no live packets", 8, false},
        {"8 outs at once, a live packet a millisecond", 8, true},
    };
    printf("%-44s %20s %18s %12s %8s\n", "catch-up of a 522-packet group", "beyond live, pkt/s", "caught up, ms",
           "first burst", "dropped");
    uint64_t u64Mixer = 800;
    for (const auto &stCase : astCases) {
        const std::vector<Rate> vecRate = CatchUp(u64Mixer++, stCase.u32Outs, stCase.bLive);
        /* "a" or "a-b" over the outs, rounded */
        auto Span = [&](auto fnOf) {
            double dMin = 1e18, dMax = -1e18;
            for (const Rate &st : vecRate) {
                dMin = std::min(dMin, static_cast<double>(fnOf(st)));
                dMax = std::max(dMax, static_cast<double>(fnOf(st)));
            }
            char ac[64];
            if (static_cast<long>(dMin + 0.5) == static_cast<long>(dMax + 0.5))
                snprintf(ac, sizeof(ac), "%.0f", dMin);
            else
                snprintf(ac, sizeof(ac), "%.0f-%.0f", dMin, dMax);
            return std::string(ac);
        };
        printf("%-44s %20s %18s %12s %8s\n", stCase.pszWhat, Span([](const Rate &st) { return st.dPerSec; }).c_str(),
               Span([](const Rate &st) { return st.dCaughtMs; }).c_str(),
               Span([](const Rate &st) { return st.u32First; }).c_str(), Span([](const Rate &st) { return st.u32Drops; }).c_str());
    }
    Bound(u32Sec);
    DRV_SDResetAll();
    return 0;
}
