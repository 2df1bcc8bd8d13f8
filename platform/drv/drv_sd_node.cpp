/*
 * Stream nodes of the simulated board (layouts and behaviour in
 * drv_media.h). A network stream-in node gives its mixer a UDP stream-in
 * pair; outs copy every packet the mixer takes to their receiver (a
 * program-stream camera's video rebuilt as its codec's RTP first), a
 * batch at a time: one gathered write per stream connection, one
 * sendmmsg per UDP receiver. Copies never block the mixer: a connection
 * that cannot take a batch now owes it (DrvSdWire), one too far behind
 * loses whole batches; a UDP receiver loses what its socket refuses.
 *
 * Each mixer keeps its newest key frame (the packets of that access unit);
 * while the mixer has a client out it keeps its newest group of pictures
 * (that key frame and every video packet since, as references into their
 * batches, within a bound), which no recording-only mixer pays for. A
 * client out that starts gets the group at once, so its first picture does
 * not wait for the camera's next key frame and what follows goes on from it
 * without a gap; with the key frame alone (nobody watched, or the group
 * outgrew the bound) it gets that key frame, then nothing until the next
 * key frame, whose packets and all after are renumbered to follow on from
 * what it had: a client counts sequence numbers as packets lost. A UDP out
 * takes what it is owed at the start (the group, then the live packets
 * behind it) paced: a packet of it for every live packet that comes, and
 * a set rate more by the clock, so that it catches up: a socket with a
 * host's default receive buffer (about 90 full packets) drops most of a
 * group sent at once. What a UDP socket refuses is counted per mixer
 * ("sdstreams").
 *
 * Locks: g_mtxNode guards the node table and the pending hand-overs. It is
 * taken inside the mixer table's lock (forwarding) and never held while
 * calling the mixer helpers, so the order is always table -> node.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "platform/bp/bp.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_ps.h"
#include "platform/drv/drv_ps_depack.h"
#include "platform/drv/drv_rtp_depack.h"
#include "platform/drv/drv_rtp_pack.h"
#include "platform/drv/drv_vod.h"
#include "platform/drv/drv_stream_internal.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"

namespace {

constexpr uint32_t kTokenWaitMs = 3000; /* host time a client has to send its token */
constexpr size_t kLivePayloadMax = 1400; /* RTP payload of a rebuilt live packet, as playback sends */
constexpr uint8_t kLivePt = 96;          /* a rebuilt stream whose mixer was given no payload type */
/* Pacing of what a UDP out owes. Each live packet that comes for it lets
 * one owed packet go at once, in the thread that forwards it (the oldest:
 * the out's packets stay in order), so the out gets the stream's own rate
 * whatever the pacer thread does. Beyond live, the pacer lets kPaceRate
 * packets a second go, by the clock and per out, whatever the live batches
 * and however many outs owe: 5.6 Mbit/s of full packets, so a 1 MiB group
 * is caught up in about a second and a half while a reader of a 5 Mbit/s
 * stream may stall about 90 ms without its default buffer (about 90 full
 * packets) filling (a busy two-core host stalled one 60 ms at twice the
 * rate), and a viewer's link is not flooded. The rate is in host time (a
 * socket drains in host time, however fast a test runs the platform
 * clock); a virtual clock is the host's as the test drives it. An out is
 * let at most kPaceBurst go at once beyond live: its first packets at the
 * start, and what a late tick makes up, never more (a pacer that could
 * not run does not flood the reader afterwards). So an out owes no more
 * than its start's group, however long it takes to catch up; a group of
 * more than kOwedMax packets (small ones, within the group's bound in
 * bytes) loses its oldest, counted as refused. */
constexpr int64_t kPaceRate = 500;
constexpr int64_t kPaceUs = 1000000 / kPaceRate; /* host time a packet beyond live takes */
constexpr int64_t kPaceBurst = 8;
constexpr std::chrono::milliseconds kPaceTick{4};
constexpr size_t kOwedMax = 8192;

struct SdNode {
    uint64_t u64MixerId = 0;
    std::string strId;
    uint32_t u32Kind = 0;
    uint32_t u32Transport = 0;
    uint32_t u32LocalCode = 0;
    bool bStarted = false;
    bool bInformed = false;
    uint64_t u64StartMs = 0;
    sockaddr_in stRemote = {};
    uint8_t au8Token[DRV_SD_TOKEN_LEN] = {};
    int s32Udp = -1;   /* transport 0 */
    int s32Conn = -1;  /* transport 1: owned; 2: the RTSP server's */
    uint8_t u8VideoPt = 0;
    uint64_t u64Sent = 0;
    /* audio nodes */
    bool bAudio = false;
    uint16_t u16Feed = 0;  /* 168: tag of what the node puts into its mixer */
    uint16_t u16Take = 0;  /* 170: tags of the mixer's packets the node sends on */
    bool bBackChl = false; /* a camera's audio output: also the back-channel socket */
    int s32StopRd = -1, s32StopWr = -1;
    std::thread thrFeed;   /* network node: UDP -> mixer */
    std::unique_ptr<DrvAudioOut> pOut;
    std::unique_ptr<DrvAudioIn> pIn;
    /* GB/T 28181 outs: access units rebuilt and sent as PS over RTP */
    std::unique_ptr<DrvPsStream> pPs;
    std::unique_ptr<DrvRtpDepack> pDep;
    bool bGbKeySeen = false;
    /* client outs */
    DrvSdWire stWire;        /* transport 1: what its connection still owes */
    bool bHoldToKey = false; /* started without a whole group: its video waits for the next key frame */
    /* Taken from its video sequence numbers: what its wait for a key frame
     * skipped, for as long as the camera's numbers it was measured on go on
     * (u32ShiftSsrc: a new source numbers its packets afresh, as a client
     * expects of a new SSRC). A UDP out's packets are renumbered as they
     * are sent; a stream connection's go in a renumbered copy of the batch. */
    uint16_t u16SeqShift = 0;
    uint32_t u32ShiftSsrc = 0;
    uint16_t u16NextSeq = 0;  /* the video sequence number that follows what it was given */
    bool bSeqKnown = false;
    /* transport 0: what it owes (the start's group, then live behind it),
     * sent as live packets come and by the pacer (see kPaceRate) */
    struct Owed {
        DrvSdBatchRef spBatch;
        std::vector<uint32_t> vecPick;
        size_t ulNext = 0;
        uint16_t u16Shift = 0; /* the out's renumbering when they were chosen */
    };
    std::deque<Owed> dqOwed;
    size_t ulOwed = 0;     /* packets in dqOwed */
    int64_t s64PaceUs = 0;  /* pacer clock: what it was let go beyond live is paid up to here */
};

using NodeKey = std::pair<uint64_t, std::string>;

/* A program-stream camera's video (a GB/T 28181 camera's), rebuilt once per
 * mixer as its codec's own RTP for the mixer's client outs: a client reads
 * H.264 or H.265 over RTP, not PS. GB/T 28181 outs still take the camera's
 * packets. */
struct PsLive {
    DrvPsDepack stDep;
    uint32_t u32Ssrc = 0;
    uint16_t u16Seq = 0;
    bool bKeySeen = false;
    int s32Codec = DRV_CODEC_NONE;
    std::vector<uint8_t> vecVps, vecSps, vecPps; /* newest in-band parameter sets */
};

/* A mixer's newest key frame and, while it has client outs, its newest
 * group of pictures for the outs that start (see the top): as references
 * into the batches they came in, while those batches stay within the
 * bound (KeyCacheMax); the key frame alone is packed apart, so that it
 * holds no batch of the tap's. */
struct GopCache {
    using Ref = std::pair<DrvSdBatchRef, uint32_t>;
    std::vector<Ref> vecRefs; /* from the group's first packet on; before a group, the unit arriving now */
    size_t ulBytes = 0;       /* the batches the references hold */
    size_t ulUnitFrom = 0;    /* where the access unit arriving now begins in vecRefs */
    size_t ulKeyEnd = 0;      /* where the group's key frame ends in vecRefs; 0 while it arrives */
    uint32_t u32CurTs = 0;
    bool bCurOpen = false;
    bool bCurKey = false;
    bool bCurBig = false;  /* the unit outgrew the bound: not kept */
    bool bGroup = false;   /* vecRefs begins with a key frame */
    bool bWhole = false;   /* vecRefs holds every video packet since that key frame */
    bool bKeySeen = false; /* a key frame came: one will come again */
    size_t ulMax = 0;      /* the bound */
    DrvSdBatchRef spPacked; /* vecRefs packed for the outs that start, while they stay as they are */
};

std::mutex g_mtxNode;
std::map<NodeKey, std::shared_ptr<SdNode>> g_mapNode;
std::map<uint64_t, GopCache> g_mapGop;
std::map<uint64_t, uint64_t> g_mapRefused; /* mixer -> packets its UDP outs' sockets refused */
/* With g_mtxNode: an out began to owe. Never destroyed: the pacer waits on
 * it until the process ends (a destroyed one would hold the exit up). */
std::condition_variable &g_cvPace = *new std::condition_variable;
std::once_flag g_oncePace;
std::map<uint64_t, DRV_SD_MEDIA_INFO_S> g_mapMediaInfo;
std::map<uint64_t, std::unique_ptr<PsLive>> g_mapPsLive; /* mixers whose camera sends PS */
std::map<uint32_t, uint32_t> g_mapBind; /* decoder id -> local node code */
std::atomic<uint32_t> g_hInformMod{0};
std::once_flag g_onceWatch;

bool IsNetIn(uint32_t u32Kind) { return u32Kind == DRV_SD_NODE_KIND_NET_IN; }
bool IsNetOut(uint32_t u32Kind) { return (u32Kind & 0xF000000Fu) == DRV_SD_NODE_KIND_NET_OUT; }
bool IsAudioBlock(const DRV_SD_NODE_S &st) { return st.u8Pad == 1 && st.u32Word172 == 2; }

NodeKey KeyOf(const DRV_SD_NODE_S &st)
{
    return {st.u64MixerId, std::string(st.szNodeId, strnlen(st.szNodeId, sizeof(st.szNodeId)))};
}

DRV_SD_NODE_S NodeGet(std::span<const uint8_t> block)
{
    DRV_SD_NODE_S st;
    memcpy(&st, block.data(), sizeof(st));
    return st;
}

void NodeClose(SdNode &stNode)
{
    if (stNode.s32Udp >= 0)
        close(stNode.s32Udp);
    if (stNode.u32Transport == 1 && stNode.s32Conn >= 0)
        close(stNode.s32Conn);
    stNode.s32Udp = stNode.s32Conn = -1;
    stNode.pPs.reset();
    stNode.stWire.Clear();
    stNode.dqOwed.clear();
    stNode.ulOwed = 0;
}

void SendInform(uint64_t u64MixerId, const std::string &strId, uint32_t u32Code, uint32_t u32LocalCode)
{
    uint32_t hMod = g_hInformMod.load();
    if (hMod == 0)
        return;
    DRV_SD_INFORM_S stInform = {};
    stInform.u64MixerId = u64MixerId;
    snprintf(stInform.szNodeId, sizeof(stInform.szNodeId), "%s", strId.c_str());
    stInform.u32Code = u32Code;
    stInform.u32LocalCode = u32LocalCode;
    BP_EVENT_S stEv = {.u32Major = EV_MEDIA_SD_INFORM_MAJOR, .u32Minor = EV_MEDIA_SD_INFORM,
                       .u32DataLen = sizeof(stInform), .pData = &stInform};
    (void)BP_SendEvent(hMod, &stEv);
}

/* Once a second of platform time: a started stream-in node whose mixer
 * took nothing for DRV_SD_SILENCE_MS is reported once. */
void WatchSilence()
{
    for (;;) {
        SYS_ClockSleepMs(1000);
        std::vector<std::shared_ptr<SdNode>> vecIn;
        /* A stream's local node names the stream (its kind in the top
         * byte); the notice of the network node in its mixer carries it. */
        std::map<uint64_t, uint32_t> mapStream;
        {
            std::lock_guard<std::mutex> lk(g_mtxNode);
            for (const auto &kv : g_mapNode) {
                if (IsNetIn(kv.second->u32Kind) && !kv.second->bAudio && kv.second->bStarted && !kv.second->bInformed)
                    vecIn.push_back(kv.second);
                else if (!kv.second->bAudio && !IsNetIn(kv.second->u32Kind) && !IsNetOut(kv.second->u32Kind))
                    mapStream[kv.second->u64MixerId] = kv.second->u32LocalCode;
            }
        }
        const uint64_t u64Now = SYS_ClockMonoMs();
        for (const auto &spNode : vecIn) {
            uint64_t u64Last = std::max(DrvSdMixerLastTakeMs(spNode->u64MixerId), spNode->u64StartMs);
            if (u64Now < u64Last + DRV_SD_SILENCE_MS)
                continue;
            {
                std::lock_guard<std::mutex> lk(g_mtxNode);
                if (!spNode->bStarted || spNode->bInformed)
                    continue;
                spNode->bInformed = true;
            }
            const auto it = mapStream.find(spNode->u64MixerId);
            SendInform(spNode->u64MixerId, spNode->strId, 0,
                       it != mapStream.end() ? it->second : spNode->u32LocalCode);
        }
    }
}

/* Binds a free even port pair on 127.0.0.1 for the mixer (an open one is
 * kept: a camera reconnecting feeds the same port). */
uint32_t OpenStreamIn(uint64_t u64MixerId, uint16_t *pu16Port)
{
    uint32_t u32Port = DrvSdMixerUdpPort(u64MixerId);
    for (int i = 0; u32Port == 0 && i < 64; i++) {
        int s32Probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t ulLen = sizeof(stAddr);
        uint16_t u16Try = 0;
        if (s32Probe >= 0 && bind(s32Probe, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) == 0 &&
            getsockname(s32Probe, reinterpret_cast<sockaddr *>(&stAddr), &ulLen) == 0)
            u16Try = static_cast<uint16_t>(ntohs(stAddr.sin_port) & ~1u);
        if (s32Probe >= 0)
            close(s32Probe);
        if (u16Try != 0 && DRV_SDMixerOpenUdp(u64MixerId, u16Try) == BP_OK)
            u32Port = u16Try;
    }
    if (u32Port == 0)
        return BP_E_FAILED;
    *pu16Port = static_cast<uint16_t>(u32Port);
    return BP_OK;
}

void PutAddr(BP_ADDR_S *pstAddr, in_addr_t ulAddr, uint16_t u16Port)
{
    *pstAddr = BP_ADDR_S{};
    pstAddr->u16Family = BP_ADDR_FAMILY_IPV4;
    uint16_t u16Net = htons(u16Port);
    memcpy(pstAddr->au8Reserved, &u16Net, 2);
    memcpy(pstAddr->au8Addr, &ulAddr, 4);
}

/* A GB/T 28181 out: its PS stream opened by transport and link mode. */
uint32_t SetupGbOut(SdNode &stNode, DRV_SD_NODE_S &st)
{
    if (st.stRemote.u16Family != BP_ADDR_FAMILY_IPV4 || st.u32Transport > 1)
        return BP_E_PARAM;
    sockaddr_storage stPeer{};
    auto *pstIn = reinterpret_cast<sockaddr_in *>(&stPeer);
    pstIn->sin_family = AF_INET;
    memcpy(&pstIn->sin_port, st.stRemote.au8Reserved, 2);
    memcpy(&pstIn->sin_addr, st.stRemote.au8Addr, 4);
    const uint32_t u32Trans = st.u32Transport == 0   ? DRV_PS_TRANS_UDP
                              : st.u32LinkMode == 1 ? DRV_PS_TRANS_TCP_PASSIVE
                                                    : DRV_PS_TRANS_TCP_ACTIVE;
    auto pPs = std::make_unique<DrvPsStream>();
    if (st.u32GbSsrc != 0)
        pPs->u32Ssrc = st.u32GbSsrc;
    else if (st.au32OutParam[0] != 0xFFFFFFFFu)
        pPs->u32Ssrc = st.au32OutParam[0];
    else
        (void)!getrandom(&pPs->u32Ssrc, sizeof(pPs->u32Ssrc), 0);
    const uint32_t u32Ret = pPs->Open(u32Trans, stPeer, 0);
    if (u32Ret != BP_OK)
        return u32Ret;
    sockaddr_storage stLocal{};
    if (pPs->LocalAddr(&stLocal) && stLocal.ss_family == AF_INET)
        PutAddr(&st.stLocal, htonl(INADDR_LOOPBACK), pPs->LocalPort());
    stNode.pPs = std::move(pPs);
    stNode.pDep = std::make_unique<DrvRtpDepack>();
    return BP_OK;
}

uint32_t SetupOut(SdNode &stNode, DRV_SD_NODE_S &st)
{
    static std::mutex s_mtxRand;
    static std::mt19937_64 s_rng{std::random_device{}()};
    {
        std::lock_guard<std::mutex> lk(s_mtxRand);
        for (size_t i = 0; i < DRV_SD_TOKEN_LEN; i += 8) {
            uint64_t u64 = s_rng();
            memcpy(stNode.au8Token + i, &u64, 8);
        }
    }
    stNode.u32Transport = st.u32Transport;
    if (st.u32GbMark == 1) {
        const uint32_t u32Ret = SetupGbOut(stNode, st);
        if (u32Ret != BP_OK)
            return u32Ret;
    } else if (st.u32Transport == 0) {
        if (st.stRemote.u16Family != BP_ADDR_FAMILY_IPV4)
            return BP_E_PARAM;
        stNode.stRemote.sin_family = AF_INET;
        memcpy(&stNode.stRemote.sin_port, st.stRemote.au8Reserved, 2);
        memcpy(&stNode.stRemote.sin_addr, st.stRemote.au8Addr, 4);
        stNode.s32Udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (stNode.s32Udp < 0)
            return BP_E_FAILED;
        if (IN_MULTICAST(ntohl(stNode.stRemote.sin_addr.s_addr))) {
            int s32Ttl = 1;
            setsockopt(stNode.s32Udp, IPPROTO_IP, IP_MULTICAST_TTL, &s32Ttl, sizeof(s32Ttl));
        }
        sockaddr_in stLocal = {};
        stLocal.sin_family = AF_INET;
        socklen_t ulLen = sizeof(stLocal);
        if (bind(stNode.s32Udp, reinterpret_cast<sockaddr *>(&stLocal), sizeof(stLocal)) != 0 ||
            getsockname(stNode.s32Udp, reinterpret_cast<sockaddr *>(&stLocal), &ulLen) != 0)
            return BP_E_FAILED;
        PutAddr(&st.stLocal, htonl(INADDR_LOOPBACK), ntohs(stLocal.sin_port));
    } else if (st.u32Transport == 2) {
        if (st.s32Sock < 0)
            return BP_E_PARAM;
        stNode.s32Conn = st.s32Sock;
    } else if (st.u32Transport != 1) {
        return BP_E_PARAM;
    }
    memset(st.au8Drv, 0, sizeof(st.au8Drv));
    memcpy(st.au8Drv, stNode.au8Token, DRV_SD_TOKEN_LEN);
    return BP_OK;
}

/* One video RTP packet of the mixer into a GB/T 28181 out; false when its
 * TCP connection broke. Caller holds g_mtxNode. */
bool ForwardGbLocked(SdNode &stNode, const uint8_t *pu8Data, size_t ulLen)
{
    DrvRtpDepack &stDep = *stNode.pDep;
    if (stDep.vecParams.empty()) {
        /* Out-of-band parameter sets, read here: the node lock is held. */
        auto it = g_mapMediaInfo.find(stNode.u64MixerId);
        if (it != g_mapMediaInfo.end()) {
            const DRV_SD_MEDIA_INFO_S &stInfo = it->second;
            if (stInfo.u32LenA > 0 && stInfo.u32LenA <= sizeof(stInfo.au8ParamA))
                stDep.vecParams.emplace_back(stInfo.au8ParamA, stInfo.au8ParamA + stInfo.u32LenA);
            if (stInfo.u32LenB > 0 && stInfo.u32LenB <= sizeof(stInfo.au8ParamB))
                stDep.vecParams.emplace_back(stInfo.au8ParamB, stInfo.au8ParamB + stInfo.u32LenB);
            if (stDep.s32Codec == DRV_CODEC_NONE && !stDep.vecParams.empty())
                stDep.s32Codec = DRV_RtpDetectCodec(stDep.vecParams[0].data(), stDep.vecParams[0].size());
            DRV_RtpOrderParams(stDep.s32Codec, &stDep.vecParams);
        }
    }
    bool bOk = true;
    stDep.Take(pu8Data, ulLen, [&](DRV_RTP_AU_S &&stAu) {
        /* A platform decodes from a key frame on. */
        if (!bOk || (!stNode.bGbKeySeen && !stAu.bKey))
            return;
        stNode.bGbKeySeen = true;
        DrvPsStream &stPs = *stNode.pPs;
        stPs.stPacker.s32Codec = stDep.s32Codec == DRV_CODEC_H265 ? DRV_CODEC_H265 : DRV_CODEC_H264;
        if (stAu.bKey && !stAu.bSps && !stDep.vecParams.empty()) {
            std::vector<uint8_t> vecAu;
            for (const auto &v : stDep.vecParams) {
                static const uint8_t s_au8Start[4] = {0, 0, 0, 1};
                vecAu.insert(vecAu.end(), s_au8Start, s_au8Start + 4);
                vecAu.insert(vecAu.end(), v.begin(), v.end());
            }
            vecAu.insert(vecAu.end(), stAu.vecData.begin(), stAu.vecData.end());
            bOk = stPs.SendVideo(vecAu.data(), vecAu.size(), true, stAu.u32Ts);
        } else {
            bOk = stPs.SendVideo(stAu.vecData.data(), stAu.vecData.size(), stAu.bKey, stAu.u32Ts);
        }
        if (bOk)
            stNode.u64Sent++;
    });
    return bOk;
}

/* Payload type of a mixer's rebuilt stream: the one its camera was
 * described with, as for an RTSP camera. Caller holds g_mtxNode. */
uint8_t LivePtLocked(uint64_t u64MixerId)
{
    const auto it = g_mapMediaInfo.find(u64MixerId);
    return it != g_mapMediaInfo.end() && it->second.u8VideoPt != 0 ? it->second.u8VideoPt : kLivePt;
}

/* Keeps the parameter sets a key frame carries (a description is made of
 * them, and a key frame sent without them gets them). */
void LiveLearn(PsLive &stLive, const std::vector<uint8_t> &vecAu)
{
    const bool bH265 = stLive.s32Codec == DRV_CODEC_H265;
    for (const auto &[p, n] : DRV_RtpSplitNals(vecAu)) {
        if (n == 0 || n > sizeof(DRV_SD_MEDIA_INFO_S::au8ParamA))
            continue;
        const int s32Type = bH265 ? (p[0] >> 1) & 0x3F : p[0] & 0x1F;
        std::vector<uint8_t> *pvec = bH265 ? (s32Type == 32 ? &stLive.vecVps
                                              : s32Type == 33 ? &stLive.vecSps
                                              : s32Type == 34 ? &stLive.vecPps
                                                              : nullptr)
                                           : (s32Type == 7 ? &stLive.vecSps : s32Type == 8 ? &stLive.vecPps : nullptr);
        if (pvec != nullptr)
            pvec->assign(p, p + n);
    }
}

/* One PS packet of the camera; every RTP packet of a rebuilt access unit
 * goes into *pstOut (from the mixer's first key frame on). Caller holds
 * g_mtxNode. */
void LiveTakeLocked(uint64_t u64MixerId, PsLive &stLive, const uint8_t *pu8Data, size_t ulLen, DrvSdBatch *pstOut)
{
    const uint8_t u8Pt = LivePtLocked(u64MixerId);
    stLive.stDep.Take(pu8Data, ulLen, [&](DRV_RTP_AU_S &&stAu) {
        if (stLive.stDep.s32Codec != DRV_CODEC_NONE)
            stLive.s32Codec = stLive.stDep.s32Codec;
        if (stAu.bKey || stAu.bSps)
            LiveLearn(stLive, stAu.vecData);
        if (!stLive.bKeySeen && !stAu.bKey)
            return;
        stLive.bKeySeen = true;
        const std::vector<uint8_t> *pvecAu = &stAu.vecData;
        std::vector<uint8_t> vecWithParams;
        if (stAu.bKey && !stAu.bSps && !stLive.vecSps.empty() && !stLive.vecPps.empty()) {
            for (const auto *pvec : {&stLive.vecVps, &stLive.vecSps, &stLive.vecPps}) {
                if (pvec->empty())
                    continue;
                vecWithParams.insert(vecWithParams.end(), {0, 0, 0, 1});
                vecWithParams.insert(vecWithParams.end(), pvec->begin(), pvec->end());
            }
            vecWithParams.insert(vecWithParams.end(), stAu.vecData.begin(), stAu.vecData.end());
            pvecAu = &vecWithParams;
        }
        uint8_t au8Pkt[12 + 3 + kLivePayloadMax];
        (void)DRV_RtpPackAu(stLive.s32Codec == DRV_CODEC_H265, *pvecAu, kLivePayloadMax,
                            [&](const uint8_t *pu8Hdr, size_t ulHdr, const uint8_t *pu8Pay, size_t ulPay, bool bMarker) {
                                (void)pstOut->Add(DRV_SD_SLOT_VIDEO_RTP, au8Pkt,
                                                  DRV_RtpWritePacket(au8Pkt, bMarker, u8Pt, stLive.u16Seq++, stAu.u32Ts,
                                                                     stLive.u32Ssrc, pu8Hdr, ulHdr, pu8Pay, ulPay));
                                return true;
                            });
    });
}

/* Whether a video RTP packet carries a program stream's pack header. */
bool IsPsPacket(const uint8_t *pu8Data, size_t ulLen)
{
    size_t ulOff = 0, ulEnd = 0;
    return DRV_RtpPayload(pu8Data, ulLen, &ulOff, &ulEnd) && ulOff < ulEnd &&
           DRV_PsIsPackStart(pu8Data + ulOff, ulEnd - ulOff);
}

/* Codec of the client outs' stream of a mixer, as far as known (caller
 * holds g_mtxNode). */
int CodecLocked(uint64_t u64MixerId)
{
    const auto itLive = g_mapPsLive.find(u64MixerId);
    if (itLive != g_mapPsLive.end())
        return itLive->second->s32Codec;
    const auto it = g_mapMediaInfo.find(u64MixerId);
    if (it == g_mapMediaInfo.end() || (it->second.u32LenA == 0 && it->second.u32LenB == 0))
        return DRV_CODEC_NONE;
    const DRV_SD_MEDIA_INFO_S &st = it->second;
    const uint8_t *pu8 = st.u32LenB != 0 ? st.au8ParamB : st.au8ParamA;
    return DRV_RtpDetectCodec(pu8, st.u32LenB != 0 ? st.u32LenB : st.u32LenA);
}

/* The bound of a mixer's group of pictures: read as each group begins. */
size_t KeyCacheMax()
{
    const int64_t s64 = SYS_BoardGetInt("sd_key_cache_bytes", 1 << 20);
    return s64 >= 0 ? static_cast<size_t>(s64) : size_t{1} << 20;
}

/* The packets of references in one batch of their own. */
DrvSdBatchRef PackRefs(const std::vector<GopCache::Ref> &vecRefs)
{
    auto spPack = std::make_shared<DrvSdBatch>();
    size_t ulBytes = 0;
    for (const auto &[spBatch, u32Pkt] : vecRefs)
        ulBytes += 4 + spBatch->vecPkts[u32Pkt].u32Len;
    spPack->vecBytes.reserve(ulBytes);
    spPack->vecPkts.reserve(vecRefs.size());
    for (const auto &[spBatch, u32Pkt] : vecRefs) {
        const DrvSdBatch::Pkt &stPkt = spBatch->vecPkts[u32Pkt];
        (void)spPack->Add(stPkt.u32Slot, spBatch->Data(stPkt), stPkt.u32Len);
    }
    return spPack;
}

/* The bytes of the batches a run of references holds, each counted once
 * (references into one batch are neighbours). */
size_t RefsBytes(std::vector<GopCache::Ref>::const_iterator itFrom, std::vector<GopCache::Ref>::const_iterator itEnd)
{
    size_t ulBytes = 0;
    const DrvSdBatch *pstLast = nullptr;
    for (auto it = itFrom; it != itEnd; ++it) {
        if (it->first.get() != pstLast)
            ulBytes += it->first->vecBytes.capacity();
        pstLast = it->first.get();
    }
    return ulBytes;
}

void GopDrop(GopCache &stGop)
{
    stGop.vecRefs.clear();
    stGop.ulBytes = 0;
    stGop.ulUnitFrom = 0;
    stGop.ulKeyEnd = 0;
    stGop.bGroup = stGop.bWhole = false;
    stGop.spPacked.reset();
}

/* Keeps the group's key frame alone, packed apart: the batches of the
 * frames since go with the tap (the key frame must have ended). */
void GopKeyAlone(GopCache &stGop)
{
    if (!stGop.bGroup || stGop.ulKeyEnd == 0 || (!stGop.bWhole && stGop.vecRefs.size() == stGop.ulKeyEnd))
        return;
    stGop.vecRefs.resize(stGop.ulKeyEnd);
    const DrvSdBatchRef spKey = PackRefs(stGop.vecRefs);
    for (uint32_t i = 0; i < stGop.vecRefs.size(); i++)
        stGop.vecRefs[i] = {spKey, i};
    stGop.spPacked = spKey;
    stGop.ulBytes = spKey->vecBytes.capacity();
    stGop.ulUnitFrom = stGop.vecRefs.size();
    stGop.bWhole = false;
}

/* Follows the video RTP of the client outs' stream packet by packet; an
 * access unit ends at its marker or at a new time stamp, a group begins
 * with a key frame. bGroup: the mixer has client outs, whom the frames
 * after the key frame are kept for. Returns whether the packet belongs to
 * a key frame. */
bool GopTakeLocked(GopCache &stGop, int s32Codec, const DrvSdBatchRef &spBatch, uint32_t u32Pkt, bool bGroup)
{
    const DrvSdBatch::Pkt &stPkt = spBatch->vecPkts[u32Pkt];
    const uint8_t *pu8 = spBatch->Data(stPkt);
    if (stPkt.u32Len < 12)
        return false;
    const uint32_t u32Ts = static_cast<uint32_t>(pu8[4]) << 24 | pu8[5] << 16 | pu8[6] << 8 | pu8[7];
    if (stGop.bCurOpen && u32Ts != stGop.u32CurTs)
        stGop.bCurOpen = false;
    if (!stGop.bCurOpen) {
        if (stGop.bGroup && stGop.ulKeyEnd == 0)
            stGop.ulKeyEnd = stGop.vecRefs.size(); /* the key frame ended before this unit */
        if (stGop.bGroup && stGop.ulKeyEnd != 0 && !bGroup)
            GopKeyAlone(stGop);
        if (!stGop.bGroup) {
            GopDrop(stGop); /* no group to add the unit to: only its own packets */
            stGop.ulMax = KeyCacheMax();
        }
        stGop.bCurOpen = true;
        stGop.bCurKey = false;
        stGop.bCurBig = stGop.bGroup && !stGop.bWhole; /* a frame after a key frame kept alone */
        stGop.u32CurTs = u32Ts;
        stGop.ulUnitFrom = stGop.vecRefs.size();
    }
    if (!stGop.bCurBig) {
        if (stGop.vecRefs.empty() || stGop.vecRefs.back().first != spBatch)
            stGop.ulBytes += spBatch->vecBytes.capacity();
        stGop.vecRefs.emplace_back(spBatch, u32Pkt);
        stGop.spPacked.reset();
    }
    if (!stGop.bCurKey && DRV_RtpCarriesKey(s32Codec, pu8, stPkt.u32Len)) {
        stGop.bCurKey = stGop.bKeySeen = true;
        if (stGop.bCurBig && stGop.bGroup) {
            /* a key frame after one kept alone: this packet on */
            GopDrop(stGop);
            stGop.vecRefs.emplace_back(spBatch, u32Pkt);
            stGop.ulBytes = spBatch->vecBytes.capacity();
            stGop.bCurBig = false;
        }
        if (!stGop.bCurBig) {
            /* a new group: the unit so far is all it keeps */
            stGop.vecRefs.erase(stGop.vecRefs.begin(), stGop.vecRefs.begin() + static_cast<ptrdiff_t>(stGop.ulUnitFrom));
            stGop.spPacked.reset();
            stGop.ulUnitFrom = 0;
            stGop.ulKeyEnd = 0;
            stGop.ulBytes = RefsBytes(stGop.vecRefs.begin(), stGop.vecRefs.end());
            stGop.bGroup = stGop.bWhole = true;
            stGop.ulMax = KeyCacheMax();
        }
    }
    if (!stGop.bCurBig && stGop.ulBytes > stGop.ulMax) {
        if (stGop.bGroup && stGop.ulKeyEnd != 0) {
            GopKeyAlone(stGop); /* the group outgrew the bound: its key frame stays */
        } else {
            GopDrop(stGop); /* a key frame too big to keep: the outs that start wait for the next */
        }
        stGop.bCurBig = true;
    }
    const bool bKey = stGop.bCurKey;
    if ((pu8[1] & 0x80) != 0) {
        stGop.bCurOpen = false;
        if (stGop.bGroup && stGop.ulKeyEnd == 0 && stGop.bCurKey) {
            stGop.ulKeyEnd = stGop.vecRefs.size();
            if (!bGroup)
                GopKeyAlone(stGop);
        }
    }
    return bKey;
}

/* The batch with its video RTP payload types rewritten to u8Pt (0: kept),
 * made once per payload type and forward (*pmapMade), shared by every out
 * that asks the same. */
DrvSdBatchRef WithPt(const DrvSdBatchRef &spBatch, uint8_t u8Pt, std::map<uint8_t, DrvSdBatchRef> *pmapMade)
{
    if (u8Pt == 0)
        return spBatch;
    const auto it = pmapMade->find(u8Pt);
    if (it != pmapMade->end())
        return it->second;
    DrvSdBatchRef spOut = spBatch;
    for (const DrvSdBatch::Pkt &stPkt : spBatch->vecPkts) {
        if (stPkt.u32Slot != DRV_SD_SLOT_VIDEO_RTP || stPkt.u32Len < 2 || (spBatch->Data(stPkt)[1] & 0x7F) == (u8Pt & 0x7F))
            continue;
        auto spCopy = std::make_shared<DrvSdBatch>(*spBatch);
        for (const DrvSdBatch::Pkt &stVideo : spCopy->vecPkts) {
            uint8_t *pu8 = spCopy->vecBytes.data() + stVideo.u32Off + 4;
            if (stVideo.u32Slot == DRV_SD_SLOT_VIDEO_RTP && stVideo.u32Len >= 2)
                pu8[1] = static_cast<uint8_t>((pu8[1] & 0x80) | (u8Pt & 0x7F));
        }
        spOut = std::move(spCopy);
        break;
    }
    (*pmapMade)[u8Pt] = spOut;
    return spOut;
}

/* Sends ulNum chosen packets of a batch to a UDP out with sendmmsg, their
 * video sequence numbers less u16Shift (the four bytes that hold one are
 * written apart: the batch is shared); what its socket refuses now is lost,
 * as a network would lose it, and counted for its mixer. Caller holds
 * g_mtxNode. */
void SendUdpLocked(SdNode &stNode, const DrvSdBatch &stBatch, const uint32_t *pu32Pick, size_t ulNum, uint16_t u16Shift)
{
    constexpr size_t ulBurst = 64;
    mmsghdr astMsg[ulBurst];
    iovec astIov[ulBurst][2];
    uint8_t au8Head[ulBurst][4];
    sockaddr_in astDst[ulBurst];
    uint64_t u64Refused = 0;
    for (size_t ulFrom = 0; ulFrom < ulNum; ulFrom += ulBurst) {
        const size_t ulPart = std::min(ulBurst, ulNum - ulFrom);
        for (size_t i = 0; i < ulPart; i++) {
            const DrvSdBatch::Pkt &stPkt = stBatch.vecPkts[pu32Pick[ulFrom + i]];
            const uint8_t *pu8 = stBatch.Data(stPkt);
            astDst[i] = stNode.stRemote;
            if (stPkt.u32Slot == DRV_SD_SLOT_VIDEO_RTCP || stPkt.u32Slot == DRV_SD_SLOT_AUDIO_RTCP)
                astDst[i].sin_port = htons(static_cast<uint16_t>(ntohs(astDst[i].sin_port) + 1));
            astMsg[i] = {};
            astMsg[i].msg_hdr.msg_name = &astDst[i];
            astMsg[i].msg_hdr.msg_namelen = sizeof(astDst[i]);
            astMsg[i].msg_hdr.msg_iov = astIov[i];
            if (u16Shift != 0 && stPkt.u32Slot == DRV_SD_SLOT_VIDEO_RTP && stPkt.u32Len >= 12) {
                const uint16_t u16Seq = static_cast<uint16_t>((pu8[2] << 8 | pu8[3]) - u16Shift);
                au8Head[i][0] = pu8[0];
                au8Head[i][1] = pu8[1];
                au8Head[i][2] = static_cast<uint8_t>(u16Seq >> 8);
                au8Head[i][3] = static_cast<uint8_t>(u16Seq);
                astIov[i][0] = {au8Head[i], 4};
                astIov[i][1] = {const_cast<uint8_t *>(pu8 + 4), stPkt.u32Len - 4};
                astMsg[i].msg_hdr.msg_iovlen = 2;
            } else {
                astIov[i][0] = {const_cast<uint8_t *>(pu8), stPkt.u32Len};
                astMsg[i].msg_hdr.msg_iovlen = 1;
            }
        }
        size_t ulDone = 0;
        while (ulDone < ulPart) {
            const int s32Sent = sendmmsg(stNode.s32Udp, astMsg + ulDone, static_cast<unsigned>(ulPart - ulDone), MSG_DONTWAIT);
            if (s32Sent < 0 && errno == EINTR)
                continue;
            if (s32Sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
                u64Refused += ulPart - ulDone; /* the socket refuses now: the rest of the burst is lost */
                break;
            }
            if (s32Sent <= 0) {
                u64Refused++; /* this one cannot go (a packet beyond a datagram's size): the others can */
                ulDone++;
                continue;
            }
            ulDone += static_cast<size_t>(s32Sent);
        }
    }
    stNode.u64Sent += ulNum - u64Refused;
    if (u64Refused != 0)
        g_mapRefused[stNode.u64MixerId] += u64Refused;
}

/* The video sequence number after the last video packet chosen, as the out
 * numbers it (less u16Shift), for an out whose next wait for a key frame
 * renumbers what follows. */
void NoteSeqLocked(SdNode &stNode, const DrvSdBatch &stBatch, const std::vector<uint32_t> &vecPick, uint16_t u16Shift)
{
    for (auto it = vecPick.rbegin(); it != vecPick.rend(); ++it) {
        const DrvSdBatch::Pkt &stPkt = stBatch.vecPkts[*it];
        if (stPkt.u32Slot != DRV_SD_SLOT_VIDEO_RTP || stPkt.u32Len < 12)
            continue;
        const uint8_t *pu8 = stBatch.Data(stPkt);
        stNode.u16NextSeq = static_cast<uint16_t>((pu8[2] << 8 | pu8[3]) + 1 - u16Shift);
        stNode.bSeqKnown = true;
        return;
    }
}

/* The SSRC of the first chosen video packet; 0 when none. */
uint32_t VideoSsrc(const DrvSdBatch &stBatch, const std::vector<uint32_t> &vecPick)
{
    for (uint32_t u32Pick : vecPick) {
        const DrvSdBatch::Pkt &stPkt = stBatch.vecPkts[u32Pick];
        if (stPkt.u32Slot != DRV_SD_SLOT_VIDEO_RTP || stPkt.u32Len < 12)
            continue;
        const uint8_t *pu8 = stBatch.Data(stPkt);
        return static_cast<uint32_t>(pu8[8]) << 24 | pu8[9] << 16 | pu8[10] << 8 | pu8[11];
    }
    return 0;
}

/* The chosen packets of a batch in one of their own, the video sequence
 * numbers less u16Shift; *pvecPick becomes all of them. */
DrvSdBatchRef Renumbered(const DrvSdBatch &stBatch, std::vector<uint32_t> *pvecPick, uint16_t u16Shift)
{
    auto spCopy = std::make_shared<DrvSdBatch>();
    spCopy->s64RecvUs = stBatch.s64RecvUs;
    for (uint32_t u32Pick : *pvecPick) {
        const DrvSdBatch::Pkt &stPkt = stBatch.vecPkts[u32Pick];
        (void)spCopy->Add(stPkt.u32Slot, stBatch.Data(stPkt), stPkt.u32Len);
    }
    pvecPick->resize(spCopy->vecPkts.size());
    for (uint32_t i = 0; i < spCopy->vecPkts.size(); i++) {
        (*pvecPick)[i] = i;
        const DrvSdBatch::Pkt &stPkt = spCopy->vecPkts[i];
        if (stPkt.u32Slot != DRV_SD_SLOT_VIDEO_RTP || stPkt.u32Len < 12)
            continue;
        uint8_t *pu8 = spCopy->vecBytes.data() + stPkt.u32Off + 4;
        const uint16_t u16Seq = static_cast<uint16_t>((pu8[2] << 8 | pu8[3]) - u16Shift);
        pu8[2] = static_cast<uint8_t>(u16Seq >> 8);
        pu8[3] = static_cast<uint8_t>(u16Seq);
    }
    return spCopy;
}

/* Queues packets a UDP out owes, behind what it owes already, with its
 * renumbering as it stands. Caller holds g_mtxNode. */
void OweLocked(SdNode &stNode, const DrvSdBatchRef &spBatch, std::vector<uint32_t> vecPick)
{
    if (vecPick.empty())
        return;
    stNode.ulOwed += vecPick.size();
    stNode.dqOwed.push_back({spBatch, std::move(vecPick), 0, stNode.u16SeqShift});
    while (stNode.ulOwed > kOwedMax) {
        /* the oldest go */
        SdNode::Owed &stOld = stNode.dqOwed.front();
        const size_t ulDrop = std::min(stNode.ulOwed - kOwedMax, stOld.vecPick.size() - stOld.ulNext);
        stOld.ulNext += ulDrop;
        stNode.ulOwed -= ulDrop;
        g_mapRefused[stNode.u64MixerId] += ulDrop;
        if (stOld.ulNext == stOld.vecPick.size())
            stNode.dqOwed.pop_front();
    }
}

/* Lets up to ulNum of what a UDP out owes go, oldest first; returns how
 * many went. Caller holds g_mtxNode. */
size_t SendOwedLocked(SdNode &stNode, size_t ulNum)
{
    size_t ulSent = 0;
    while (ulSent < ulNum && !stNode.dqOwed.empty()) {
        SdNode::Owed &stOwed = stNode.dqOwed.front();
        const size_t ulPart = std::min(ulNum - ulSent, stOwed.vecPick.size() - stOwed.ulNext);
        SendUdpLocked(stNode, *stOwed.spBatch, stOwed.vecPick.data() + stOwed.ulNext, ulPart, stOwed.u16Shift);
        stOwed.ulNext += ulPart;
        stNode.ulOwed -= ulPart;
        ulSent += ulPart;
        if (stOwed.ulNext == stOwed.vecPick.size())
            stNode.dqOwed.pop_front();
    }
    return ulSent;
}

/* The pacer's clock in microseconds: the platform's monotonic time at the
 * host's pace (see kPaceRate). */
int64_t PaceNowUs()
{
    return static_cast<int64_t>(SYS_ClockMonoUs() / SYS_ClockGetScale());
}

/* Lets an owing UDP out have what its rate beyond live allows by
 * s64NowUs. Caller holds g_mtxNode. */
void PaceOutLocked(SdNode &stNode, int64_t s64NowUs)
{
    /* a late tick makes up kPaceBurst at most; a clock set back (a test
     * switching its mode) pays on from now */
    stNode.s64PaceUs = std::clamp(stNode.s64PaceUs, s64NowUs - kPaceBurst * kPaceUs, s64NowUs);
    const size_t ulSent = SendOwedLocked(stNode, static_cast<size_t>((s64NowUs - stNode.s64PaceUs) / kPaceUs));
    stNode.s64PaceUs += static_cast<int64_t>(ulSent) * kPaceUs;
}

/* The pacer: every kPaceTick while a UDP out owes, each one gets what its
 * rate allows by then; it sleeps while none owes. A wake-up gives no out
 * anything the clock did not. */
void PaceLoop()
{
    std::unique_lock<std::mutex> lk(g_mtxNode);
    for (;;) {
        const int64_t s64NowUs = PaceNowUs();
        bool bOwing = false;
        for (auto &kv : g_mapNode) {
            SdNode &stNode = *kv.second;
            if (stNode.dqOwed.empty())
                continue;
            if (stNode.bStarted && stNode.s32Udp >= 0) {
                PaceOutLocked(stNode, s64NowUs);
            } else {
                stNode.dqOwed.clear();
                stNode.ulOwed = 0;
            }
            bOwing |= !stNode.dqOwed.empty();
        }
        if (bOwing)
            (void)g_cvPace.wait_for(lk, kPaceTick);
        else
            g_cvPace.wait(lk);
    }
}

/* Sends the chosen packets of a batch (the client outs' stream, payload
 * types already the out's) to a started client out by its transport, the
 * video sequence numbers less the out's shift: a UDP out's packets with
 * sendmmsg (renumbered as they go; behind what it still owes, if any, and
 * as many of that go now), a stream connection's frames with one gathered
 * write (of a renumbered copy). false when its connection broke. Caller
 * holds g_mtxNode. */
bool SendPktsLocked(SdNode &stNode, const DrvSdBatchRef &spBatch, const std::vector<uint32_t> &vecPick)
{
    if (vecPick.empty())
        return true;
    if (stNode.u32Transport == 0) {
        NoteSeqLocked(stNode, *spBatch, vecPick, stNode.u16SeqShift);
        if (stNode.dqOwed.empty()) {
            SendUdpLocked(stNode, *spBatch, vecPick.data(), vecPick.size(), stNode.u16SeqShift);
        } else {
            OweLocked(stNode, spBatch, vecPick);
            (void)SendOwedLocked(stNode, vecPick.size());
        }
        return true;
    }
    if (stNode.s32Conn < 0)
        return true; /* transport 1 not paired yet */
    const DrvSdBatchRef *pspSend = &spBatch;
    const std::vector<uint32_t> *pvecPick = &vecPick;
    DrvSdBatchRef spMine;
    std::vector<uint32_t> vecMine;
    if (stNode.u16SeqShift != 0) {
        vecMine = vecPick;
        spMine = Renumbered(*spBatch, &vecMine, stNode.u16SeqShift);
        pspSend = &spMine;
        pvecPick = &vecMine;
    }
    const DrvSdBatch &stSend = **pspSend;
    /* the chosen frames as runs of neighbours in the batch (the vector
     * reused: no allocation per client and batch) */
    static thread_local std::vector<DrvSdWire::Run> s_vecRuns;
    std::vector<DrvSdWire::Run> &vecRuns = s_vecRuns;
    vecRuns.clear();
    for (uint32_t u32Pick : *pvecPick) {
        const DrvSdBatch::Pkt &stPkt = stSend.vecPkts[u32Pick];
        const uint8_t *pu8 = stSend.Frame(stPkt);
        if (!vecRuns.empty() && vecRuns.back().pu8 + vecRuns.back().ulLen == pu8)
            vecRuns.back().ulLen += 4 + stPkt.u32Len;
        else
            vecRuns.push_back({pu8, 4 + size_t{stPkt.u32Len}});
    }
    const bool bOk = stNode.u32Transport == 1
                         ? stNode.stWire.Offer(stNode.s32Conn, *pspSend, vecRuns.data(), vecRuns.size())
                         : DrvSdOfferOnSocketLocked(stNode.s32Conn, *pspSend, vecRuns.data(), vecRuns.size());
    if (bOk) {
        stNode.u64Sent += pvecPick->size();
        NoteSeqLocked(stNode, stSend, *pvecPick, 0);
    }
    return bOk;
}

/* A broken connection ends the out (its key goes to *pvecClosed). */
void CloseOutLocked(const NodeKey &key, SdNode &stNode, std::vector<NodeKey> *pvecClosed)
{
    if (stNode.u32Transport == 1 && stNode.s32Conn >= 0)
        close(stNode.s32Conn);
    stNode.s32Conn = -1;
    stNode.stWire.Clear();
    stNode.bStarted = false;
    pvecClosed->push_back(key);
}

/* A client out that starts gets the mixer's newest group of pictures: its
 * key frame and every video packet since (the rest of a key frame arriving
 * now comes live), so the out goes on with the stream without a gap; with
 * the key frame alone, that, and its video then waits for the next key
 * frame (renumbered to follow on). A UDP out owes it, paced (its first
 * kPaceBurst packets now); a stream connection is offered it at once. The
 * outs that start while the group stays as it is share one packed copy of
 * it. Caller holds g_mtxNode. */
void PrimeLocked(SdNode &stNode)
{
    /* numbered as the camera numbers until a wait for a key frame says
     * otherwise */
    stNode.u16SeqShift = 0;
    stNode.bSeqKnown = false;
    const auto it = g_mapGop.find(stNode.u64MixerId);
    if (it == g_mapGop.end())
        return;
    GopCache &stGop = it->second;
    if (!stGop.bGroup || stGop.vecRefs.empty()) {
        stNode.bHoldToKey = stGop.bKeySeen; /* a key frame too big to keep: the next one */
        return;
    }
    const bool bAlone = !stGop.bWhole;
    if (!stGop.spPacked)
        stGop.spPacked = PackRefs(stGop.vecRefs);
    std::map<uint8_t, DrvSdBatchRef> mapMade;
    const DrvSdBatchRef spOut = WithPt(stGop.spPacked, stNode.u8VideoPt, &mapMade);
    std::vector<uint32_t> vecAll(spOut->vecPkts.size());
    for (uint32_t i = 0; i < vecAll.size(); i++)
        vecAll[i] = i;
    if (stNode.u32Transport == 0) {
        NoteSeqLocked(stNode, *spOut, vecAll, 0);
        stNode.bHoldToKey = bAlone;
        OweLocked(stNode, spOut, std::move(vecAll));
        const int64_t s64NowUs = PaceNowUs();
        stNode.s64PaceUs = s64NowUs - kPaceBurst * kPaceUs;
        PaceOutLocked(stNode, s64NowUs);
        std::call_once(g_oncePace, [] { std::thread(PaceLoop).detach(); });
        g_cvPace.notify_one();
        return;
    }
    if (SendPktsLocked(stNode, spOut, vecAll))
        stNode.bHoldToKey = bAlone;
}

} // namespace

/* Sends a whole '$' frame or nothing: a part-written frame would break
 * the framing for the rest of the connection. */
bool DrvSdSendFramed(int s32Fd, uint32_t u32Slot, const uint8_t *pu8Data, size_t ulLen)
{
    uint8_t au8Head[4] = {'$', static_cast<uint8_t>(u32Slot), static_cast<uint8_t>(ulLen >> 8),
                          static_cast<uint8_t>(ulLen)};
    iovec astIov[2] = {{au8Head, 4}, {const_cast<uint8_t *>(pu8Data), ulLen}};
    msghdr stMsg = {};
    stMsg.msg_iov = astIov;
    stMsg.msg_iovlen = 2;
    ssize_t lSent = sendmsg(s32Fd, &stMsg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (lSent < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK; /* full: this packet is lost, the link lives */
    size_t ulDone = static_cast<size_t>(lSent);
    const size_t ulAll = ulLen + 4;
    while (ulDone < ulAll) {
        /* finish the frame already begun, waiting briefly for room */
        struct pollfd stPfd = {.fd = s32Fd, .events = POLLOUT, .revents = 0};
        if (poll(&stPfd, 1, 100) != 1)
            return false;
        const uint8_t *pu8 = ulDone < 4 ? au8Head + ulDone : pu8Data + (ulDone - 4);
        size_t ulPart = ulDone < 4 ? 4 - ulDone : ulAll - ulDone;
        lSent = send(s32Fd, pu8, ulPart, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (lSent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (lSent <= 0)
            return false;
        ulDone += static_cast<size_t>(lSent);
    }
    return true;
}

namespace {

/* Reads the client's token from a handed-over connection and pairs it with
 * the out holding that token. */
void PairConnection(int s32Fd)
{
    uint8_t au8Token[DRV_SD_TOKEN_LEN];
    size_t ulGot = 0;
    while (ulGot < sizeof(au8Token)) {
        struct pollfd stPfd = {.fd = s32Fd, .events = POLLIN, .revents = 0};
        if (poll(&stPfd, 1, kTokenWaitMs) != 1)
            break;
        ssize_t lLen = recv(s32Fd, au8Token + ulGot, sizeof(au8Token) - ulGot, 0);
        if (lLen <= 0)
            break;
        ulGot += static_cast<size_t>(lLen);
    }
    if (ulGot == sizeof(au8Token)) {
        std::lock_guard<std::mutex> lk(g_mtxNode);
        for (auto &kv : g_mapNode) {
            SdNode &stNode = *kv.second;
            if (IsNetOut(stNode.u32Kind) && stNode.u32Transport == 1 && stNode.s32Conn < 0 &&
                memcmp(stNode.au8Token, au8Token, sizeof(au8Token)) == 0) {
                stNode.s32Conn = s32Fd;
                if (stNode.bStarted && stNode.pPs == nullptr)
                    PrimeLocked(stNode);
                return;
            }
        }
    }
    /* A playback task's connection on the same port. */
    if (ulGot == sizeof(au8Token) && DRV_VodClaimConnection(au8Token, s32Fd))
        return;
    close(s32Fd);
}

/* An audio network node: its own UDP socket on 127.0.0.1, returned at 116;
 * it receives (when it feeds its mixer) and sends (when it takes) there. */
uint32_t SetupAudioNet(SdNode &stNode, DRV_SD_NODE_S &st)
{
    stNode.u32Transport = st.u32Transport;
    if (st.stRemote.u16Family == BP_ADDR_FAMILY_IPV4) {
        stNode.stRemote.sin_family = AF_INET;
        memcpy(&stNode.stRemote.sin_port, st.stRemote.au8Reserved, 2);
        memcpy(&stNode.stRemote.sin_addr, st.stRemote.au8Addr, 4);
    }
    if (st.u32Transport == 2 && st.s32Sock >= 0)
        stNode.s32Conn = st.s32Sock;
    stNode.s32Udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in stLocal = {};
    stLocal.sin_family = AF_INET;
    stLocal.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t ulLen = sizeof(stLocal);
    if (stNode.s32Udp < 0 || bind(stNode.s32Udp, reinterpret_cast<sockaddr *>(&stLocal), sizeof(stLocal)) != 0 ||
        getsockname(stNode.s32Udp, reinterpret_cast<sockaddr *>(&stLocal), &ulLen) != 0)
        return BP_E_FAILED;
    PutAddr(&st.stLocal, htonl(INADDR_LOOPBACK), ntohs(stLocal.sin_port));
    memset(st.au8Drv, 0, sizeof(st.au8Drv));
    return BP_OK;
}

void FeedLoop(SdNode *pstNode)
{
    uint8_t au8Buf[2048];
    for (;;) {
        struct pollfd astPfd[2] = {{pstNode->s32Udp, POLLIN, 0}, {pstNode->s32StopRd, POLLIN, 0}};
        if (poll(astPfd, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (astPfd[1].revents != 0)
            return;
        ssize_t lLen = recv(pstNode->s32Udp, au8Buf, sizeof(au8Buf), MSG_DONTWAIT);
        if (lLen > 0)
            DrvSdMixerTakeAudio(pstNode->u64MixerId, pstNode->u16Feed, au8Buf, static_cast<size_t>(lLen));
    }
}

/* Starts what the audio node does by itself (caller holds no lock). */
void AudioStart(SdNode &stNode)
{
    const uint32_t u32DevKind = stNode.u32LocalCode >> 24;
    if ((stNode.u32Kind & 1u) != 0) {
        int as32Pipe[2];
        if (stNode.u16Feed != 0 && stNode.s32StopRd < 0 && pipe2(as32Pipe, O_CLOEXEC) == 0) {
            stNode.s32StopRd = as32Pipe[0];
            stNode.s32StopWr = as32Pipe[1];
            stNode.thrFeed = std::thread(FeedLoop, &stNode);
        }
    } else if (stNode.u16Feed != 0 && (u32DevKind == 9 || u32DevKind == 10) && !stNode.pIn) {
        stNode.pIn = std::make_unique<DrvAudioIn>();
        stNode.pIn->Start(stNode.u32LocalCode, stNode.u64MixerId, stNode.u16Feed);
    }
}

/* Stops the node's threads (caller holds no lock; the node is out of the
 * table, so no packet reaches it any more). */
void AudioStop(SdNode &stNode)
{
    if (stNode.s32StopWr >= 0) {
        (void)!write(stNode.s32StopWr, "x", 1);
        if (stNode.thrFeed.joinable())
            stNode.thrFeed.join();
        close(stNode.s32StopWr);
        close(stNode.s32StopRd);
        stNode.s32StopWr = stNode.s32StopRd = -1;
    }
    if (stNode.pIn)
        stNode.pIn->Stop();
    stNode.pIn.reset();
    stNode.pOut.reset();
    NodeClose(stNode);
}

/* One audio packet of the mixer for an audio node (caller holds both
 * locks). */
void AudioForwardLocked(SdNode &stNode, uint16_t u16Tag, const uint8_t *pu8Data, size_t ulLen)
{
    if (!stNode.bStarted || (stNode.u16Take & u16Tag) == 0)
        return;
    if (stNode.pOut) {
        stNode.pOut->Write(pu8Data, ulLen);
    } else if (stNode.s32Conn >= 0) {
        if (!DrvSdSendTalkAudioLocked(stNode.s32Conn, pu8Data, ulLen))
            return;
    } else if (stNode.s32Udp >= 0 && stNode.stRemote.sin_port != 0) {
        (void)sendto(stNode.s32Udp, pu8Data, ulLen, MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&stNode.stRemote),
                     sizeof(stNode.stRemote));
    }
    if (stNode.bBackChl)
        DrvSdBackChlRelayLocked(stNode.u64MixerId, pu8Data, ulLen);
    stNode.u64Sent++;
}

} // namespace

uint32_t DrvSdNodeSetup(std::span<uint8_t> block)
{
    DRV_SD_NODE_S st = NodeGet(block);
    NodeKey key = KeyOf(st);
    if (key.second.empty())
        return BP_E_PARAM;
    {
        std::lock_guard<std::mutex> lk(g_mtxNode);
        if (g_mapNode.count(key) != 0)
            return BP_E_GENERAL;
    }
    auto spNode = std::make_shared<SdNode>();
    spNode->u64MixerId = st.u64MixerId;
    spNode->strId = key.second;
    spNode->u32Kind = st.u32Kind;
    spNode->u8VideoPt = st.u8VideoPt;
    memcpy(&spNode->u32LocalCode, &st.stLocal, 4);
    spNode->bAudio = IsAudioBlock(st);
    uint32_t u32Ret = BP_OK;
    if (spNode->bAudio) {
        spNode->u16Feed = st.au16Word[0];
        spNode->u16Take = st.au16Word[1];
        if ((st.u32Kind & 1u) != 0) {
            spNode->bBackChl = st.u32Kind == DRV_SD_NODE_KIND_NET_OUT && st.u32LinkMode == 0;
            u32Ret = SetupAudioNet(*spNode, st);
        } else if ((spNode->u32LocalCode >> 24) == 11 && spNode->u16Take != 0) {
            spNode->pOut = std::make_unique<DrvAudioOut>(spNode->u32LocalCode & 0xFFFFFFu);
        }
    } else if (IsNetIn(st.u32Kind)) {
        uint16_t u16Port = 0;
        u32Ret = OpenStreamIn(st.u64MixerId, &u16Port);
        if (u32Ret == BP_OK)
            PutAddr(&st.stLocal, htonl(INADDR_LOOPBACK), u16Port);
        memset(st.au8Drv, 0, sizeof(st.au8Drv));
    } else if (IsNetOut(st.u32Kind)) {
        u32Ret = SetupOut(*spNode, st);
    }
    if (u32Ret != BP_OK) {
        NodeClose(*spNode);
        return u32Ret;
    }
    {
        std::lock_guard<std::mutex> lk(g_mtxNode);
        g_mapNode[key] = spNode;
    }
    memcpy(block.data(), &st, sizeof(st));
    return BP_OK;
}

uint32_t DrvSdNodeStart(std::span<uint8_t> block)
{
    DRV_SD_NODE_S st = NodeGet(block);
    std::shared_ptr<SdNode> spAudio;
    {
        std::lock_guard<std::mutex> lk(g_mtxNode);
        auto it = g_mapNode.find(KeyOf(st));
        if (it == g_mapNode.end())
            return BP_E_NOTFOUND;
        SdNode &stNode = *it->second;
        const bool bWasStarted = stNode.bStarted;
        stNode.bStarted = true;
        stNode.bInformed = false;
        stNode.u64StartMs = SYS_ClockMonoMs();
        if (stNode.bAudio)
            spAudio = it->second;
        else if (IsNetIn(stNode.u32Kind))
            std::call_once(g_onceWatch, [] { std::thread(WatchSilence).detach(); });
        else if (IsNetOut(stNode.u32Kind) && !bWasStarted && stNode.pPs == nullptr && stNode.u32Transport == 0)
            PrimeLocked(stNode); /* a connection gets it when it pairs */
    }
    if (spAudio)
        AudioStart(*spAudio); /* its threads feed the mixer: no lock held */
    return BP_OK;
}

uint32_t DrvSdNodeRelease(std::span<uint8_t> block)
{
    DRV_SD_NODE_S st = NodeGet(block);
    std::shared_ptr<SdNode> spNode;
    {
        std::lock_guard<std::mutex> lk(g_mtxNode);
        auto it = g_mapNode.find(KeyOf(st));
        if (it == g_mapNode.end())
            return BP_E_NOTFOUND;
        spNode = it->second;
        g_mapNode.erase(it);
        if (!spNode->bAudio)
            NodeClose(*spNode);
    }
    if (spNode->bAudio) {
        AudioStop(*spNode);
        return BP_OK;
    }
    /* The mixer stays (its outs wait for the camera to come back); only the
     * stream-in port goes with the node that opened it. */
    if (IsNetIn(spNode->u32Kind))
        DrvSdMixerCloseUdp(spNode->u64MixerId);
    return BP_OK;
}

uint32_t DrvSdNodeSetMediaInfo(std::span<uint8_t> block)
{
    DRV_SD_MEDIA_INFO_S st;
    memcpy(&st, block.data(), sizeof(st));
    if (st.u32LenA > sizeof(st.au8ParamA) || st.u32LenB > sizeof(st.au8ParamB))
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(g_mtxNode);
    g_mapMediaInfo[st.u64MixerId] = st;
    return BP_OK;
}

uint32_t DrvSdNodeResetPayload(std::span<uint8_t> block)
{
    DRV_SD_NODE_S st = NodeGet(block);
    std::lock_guard<std::mutex> lk(g_mtxNode);
    auto it = g_mapNode.find(KeyOf(st));
    if (it == g_mapNode.end())
        return BP_E_NOTFOUND;
    it->second->u8VideoPt = st.u8VideoPt;
    return BP_OK;
}

uint32_t DrvSdNodeHandover(std::span<uint8_t> block)
{
    DRV_SD_HANDOVER_S st;
    memcpy(&st, block.data(), sizeof(st));
    if (st.s32Sock < 0 || fcntl(st.s32Sock, F_GETFD) < 0)
        return BP_E_PARAM;
    const int s32Sock = st.s32Sock;
    std::thread(PairConnection, s32Sock).detach();
    return BP_OK;
}

bool DrvSdNodeFeedOfSocket(int32_t s32Fd, uint64_t *pu64MixerId, uint16_t *pu16Feed)
{
    std::lock_guard<std::mutex> lk(g_mtxNode);
    for (const auto &kv : g_mapNode) {
        const SdNode &stNode = *kv.second;
        if (stNode.bAudio && stNode.u32Transport == 2 && stNode.s32Conn == s32Fd && stNode.u16Feed != 0) {
            *pu64MixerId = stNode.u64MixerId;
            *pu16Feed = stNode.u16Feed;
            return true;
        }
    }
    return false;
}

namespace {

using NodeIt = std::map<NodeKey, std::shared_ptr<SdNode>>::iterator;

/* The video outs of a mixer (GB/T 28181 outs and client outs) get one
 * batch of its camera (caller holds g_mtxNode). */
void ForwardStreamLocked(uint64_t u64MixerId, NodeIt itFirst, NodeIt itEnd, const DrvSdBatchRef &spBatch,
                         bool bClientAudio, std::vector<NodeKey> *pvecClosed)
{
    const DrvSdBatch &stBatch = *spBatch;
    /* A mixer whose camera sends PS: from its first pack header on, the
     * client outs get the rebuilt stream instead (the camera's RTCP speaks
     * of the PS stream: it is not theirs either). */
    auto itLive = g_mapPsLive.find(u64MixerId);
    if (itLive == g_mapPsLive.end()) {
        for (const DrvSdBatch::Pkt &stPkt : stBatch.vecPkts) {
            if (stPkt.u32Slot == DRV_SD_SLOT_VIDEO_RTP && IsPsPacket(stBatch.Data(stPkt), stPkt.u32Len)) {
                auto upLive = std::make_unique<PsLive>();
                (void)!getrandom(&upLive->u32Ssrc, sizeof(upLive->u32Ssrc), 0);
                (void)!getrandom(&upLive->u16Seq, sizeof(upLive->u16Seq), 0);
                itLive = g_mapPsLive.emplace(u64MixerId, std::move(upLive)).first;
                break;
            }
        }
    }
    bool bClientOuts = false;
    for (auto it = itFirst; it != itEnd; ++it) {
        SdNode &stNode = *it->second;
        if (stNode.bAudio || !IsNetOut(stNode.u32Kind))
            continue;
        if (stNode.pPs == nullptr) {
            bClientOuts = true;
            continue;
        }
        if (!stNode.bStarted)
            continue;
        for (const DrvSdBatch::Pkt &stPkt : stBatch.vecPkts) {
            if (stPkt.u32Slot == DRV_SD_SLOT_VIDEO_RTP && !ForwardGbLocked(stNode, stBatch.Data(stPkt), stPkt.u32Len)) {
                stNode.pPs.reset();
                stNode.bStarted = false;
                pvecClosed->push_back(it->first);
                break;
            }
        }
    }
    /* the client outs' stream: the camera's packets, or with a PS camera
     * the rebuilt video and the camera's audio */
    DrvSdBatchRef spOut = spBatch;
    if (itLive != g_mapPsLive.end()) {
        auto spRebuilt = std::make_shared<DrvSdBatch>();
        for (const DrvSdBatch::Pkt &stPkt : stBatch.vecPkts) {
            if (stPkt.u32Slot == DRV_SD_SLOT_VIDEO_RTP)
                LiveTakeLocked(u64MixerId, *itLive->second, stBatch.Data(stPkt), stPkt.u32Len, spRebuilt.get());
            else if (stPkt.u32Slot != DRV_SD_SLOT_VIDEO_RTCP)
                (void)spRebuilt->Add(stPkt.u32Slot, stBatch.Data(stPkt), stPkt.u32Len);
        }
        spOut = std::move(spRebuilt);
    }
    /* the newest key frame (the group while a client out may start), and
     * where the first key frame of this batch begins for the outs that
     * wait for one */
    GopCache &stGop = g_mapGop[u64MixerId];
    const int s32Codec = CodecLocked(u64MixerId);
    uint32_t u32KeyFrom = UINT32_MAX;
    uint32_t u32UnitFrom = 0;
    for (uint32_t i = 0; i < spOut->vecPkts.size(); i++) {
        if (spOut->vecPkts[i].u32Slot != DRV_SD_SLOT_VIDEO_RTP)
            continue;
        if (!stGop.bCurOpen)
            u32UnitFrom = i;
        if (GopTakeLocked(stGop, s32Codec, spOut, i, bClientOuts) && u32KeyFrom == UINT32_MAX)
            u32KeyFrom = u32UnitFrom;
    }
    if (!bClientOuts)
        return;
    std::map<uint8_t, DrvSdBatchRef> mapMade;
    std::vector<uint32_t> vecPick;
    for (auto it = itFirst; it != itEnd; ++it) {
        SdNode &stNode = *it->second;
        if (stNode.bAudio || !stNode.bStarted || !IsNetOut(stNode.u32Kind) || stNode.pPs != nullptr)
            continue;
        const DrvSdBatchRef spSend = WithPt(spOut, stNode.u8VideoPt, &mapMade);
        vecPick.clear();
        for (uint32_t i = 0; i < spSend->vecPkts.size(); i++) {
            const uint32_t u32Slot = spSend->vecPkts[i].u32Slot;
            if ((u32Slot == DRV_SD_SLOT_AUDIO_RTP && !bClientAudio) ||
                (u32Slot == DRV_SD_SLOT_VIDEO_RTP && stNode.bHoldToKey && i < u32KeyFrom))
                continue;
            vecPick.push_back(i);
        }
        if (stNode.bHoldToKey && u32KeyFrom != UINT32_MAX && (stNode.u32Transport == 0 || stNode.s32Conn >= 0)) {
            /* the key frame it waited for follows on from what it had */
            stNode.bHoldToKey = false;
            const auto itKey = std::find_if(vecPick.begin(), vecPick.end(), [&](uint32_t u32) {
                return u32 >= u32KeyFrom && spSend->vecPkts[u32].u32Slot == DRV_SD_SLOT_VIDEO_RTP &&
                       spSend->vecPkts[u32].u32Len >= 12;
            });
            if (stNode.bSeqKnown && itKey != vecPick.end()) {
                const uint8_t *pu8 = spSend->Data(spSend->vecPkts[*itKey]);
                stNode.u16SeqShift = static_cast<uint16_t>((pu8[2] << 8 | pu8[3]) - stNode.u16NextSeq);
                stNode.u32ShiftSsrc = static_cast<uint32_t>(pu8[8]) << 24 | pu8[9] << 16 | pu8[10] << 8 | pu8[11];
            }
        }
        /* the camera's next session numbers afresh: the renumbering ends */
        if (stNode.u16SeqShift != 0) {
            const uint32_t u32Ssrc = VideoSsrc(*spSend, vecPick);
            if (u32Ssrc != 0 && u32Ssrc != stNode.u32ShiftSsrc)
                stNode.u16SeqShift = 0;
        }
        if (!SendPktsLocked(stNode, spSend, vecPick))
            CloseOutLocked(it->first, stNode, pvecClosed);
    }
}

} // namespace

void DrvSdNodeForwardLocked(uint64_t u64MixerId, const DrvSdBatchRef &spBatch, uint16_t u16Tag)
{
    std::vector<NodeKey> vecClosed;
    {
        std::lock_guard<std::mutex> lk(g_mtxNode);
        const NodeIt itFirst = g_mapNode.lower_bound({u64MixerId, std::string()});
        NodeIt itEnd = itFirst;
        bool bAudioNodes = false;
        /* a camera's audio counts as fed by the mixer's camera audio input
         * node; with none, every audio node may take it (and the client
         * outs do) */
        uint16_t u16AudioTag = u16Tag == 0 ? 0xFFFF : u16Tag;
        for (; itEnd != g_mapNode.end() && itEnd->first.first == u64MixerId; ++itEnd) {
            const SdNode &stNode = *itEnd->second;
            bAudioNodes |= stNode.bAudio;
            if (u16Tag == 0 && stNode.bAudio && stNode.u32Kind == DRV_SD_NODE_KIND_NET_IN && stNode.u16Feed != 0)
                u16AudioTag = stNode.u16Feed;
        }
        if (bAudioNodes) {
            for (const DrvSdBatch::Pkt &stPkt : spBatch->vecPkts) {
                if (stPkt.u32Slot != DRV_SD_SLOT_AUDIO_RTP)
                    continue;
                for (auto it = itFirst; it != itEnd; ++it)
                    if (it->second->bAudio)
                        AudioForwardLocked(*it->second, u16AudioTag, spBatch->Data(stPkt), stPkt.u32Len);
            }
        }
        /* an audio node's feed is only for the audio nodes */
        if (u16Tag == 0 || u16Tag == 0xFFFF)
            ForwardStreamLocked(u64MixerId, itFirst, itEnd, spBatch, u16AudioTag == 0xFFFF, &vecClosed);
    }
    for (const auto &key : vecClosed)
        SendInform(key.first, key.second, 0, 0);
}

void DrvSdNodeSourceClosed(uint64_t u64MixerId)
{
    std::shared_ptr<SdNode> spIn;
    uint32_t u32Stream = 0;
    {
        std::lock_guard<std::mutex> lk(g_mtxNode);
        const auto itFirst = g_mapNode.lower_bound({u64MixerId, std::string()});
        for (auto it = itFirst; it != g_mapNode.end() && it->first.first == u64MixerId; ++it) {
            SdNode &stNode = *it->second;
            if (stNode.bAudio)
                continue;
            if (IsNetIn(stNode.u32Kind) && stNode.bStarted && !stNode.bInformed)
                spIn = it->second;
            else if (!IsNetIn(stNode.u32Kind) && !IsNetOut(stNode.u32Kind))
                u32Stream = stNode.u32LocalCode;
        }
        /* a replenishment stream's camera ends it at the end of its range:
         * that is no loss */
        if (!spIn || (u32Stream >> 24) == 30)
            return;
        spIn->bInformed = true;
        g_mapGop.erase(u64MixerId); /* the next frames come from a new session */
    }
    SendInform(u64MixerId, spIn->strId, 0, u32Stream != 0 ? u32Stream : spIn->u32LocalCode);
}

uint32_t DrvSdBindDecoder(std::span<uint8_t> block, bool bBind)
{
    uint32_t au32[2];
    memcpy(au32, block.data(), sizeof(au32));
    std::lock_guard<std::mutex> lk(g_mtxNode);
    if (bBind)
        g_mapBind[au32[0]] = au32[1];
    else if (g_mapBind.erase(au32[0]) == 0)
        return BP_E_NOTFOUND;
    return BP_OK;
}

/* H.265 parameter sets start with a VPS, SPS or PPS NAL header (types
 * 32-34); anything else is taken for H.264. */
uint32_t VideoEncodeOf(const DRV_SD_MEDIA_INFO_S &st)
{
    const uint8_t u8Type = st.u32LenB != 0 ? static_cast<uint8_t>(st.au8ParamB[0] >> 1 & 0x3F) : 0;
    return u8Type >= 32 && u8Type <= 34 ? 3u : 2u;
}

uint32_t DrvSdDescribe(std::span<uint8_t> block)
{
    DRV_MEDIA_DESCRIBE_S st;
    memcpy(&st, block.data(), sizeof(st));
    if (st.pu8ParamA == nullptr || st.pu8ParamB == nullptr)
        return BP_E_PARAM;
    DRV_SD_MEDIA_INFO_S stInfo{};
    {
        std::lock_guard<std::mutex> lk(g_mtxNode);
        auto itNode = std::find_if(g_mapNode.begin(), g_mapNode.end(), [&](const auto &kv) {
            return !IsNetIn(kv.second->u32Kind) && !IsNetOut(kv.second->u32Kind) &&
                   kv.second->u32LocalCode == st.u32NodeCode;
        });
        if (itNode == g_mapNode.end())
            return BP_E_NOTFOUND;
        const uint64_t u64MixerId = itNode->second->u64MixerId;
        auto itInfo = g_mapMediaInfo.find(u64MixerId);
        auto itLive = g_mapPsLive.find(u64MixerId);
        if (itLive != g_mapPsLive.end() && !itLive->second->vecSps.empty() && !itLive->second->vecPps.empty()) {
            /* A PS camera's outs carry the rebuilt stream: describe that,
             * from the parameter sets its key frames carried. */
            const PsLive &stLive = *itLive->second;
            stInfo.u64MixerId = u64MixerId;
            stInfo.u32LenB = static_cast<uint32_t>(stLive.vecSps.size());
            memcpy(stInfo.au8ParamB, stLive.vecSps.data(), stLive.vecSps.size());
            stInfo.u32LenA = static_cast<uint32_t>(stLive.vecPps.size());
            memcpy(stInfo.au8ParamA, stLive.vecPps.data(), stLive.vecPps.size());
            stInfo.u8VideoPt = LivePtLocked(u64MixerId);
        } else if (itInfo != g_mapMediaInfo.end()) {
            stInfo = itInfo->second;
        } else {
            return BP_E_NOTFOUND;
        }
    }
    st.u32LenA = std::min<uint32_t>(stInfo.u32LenA, sizeof(stInfo.au8ParamA));
    st.u32LenB = std::min<uint32_t>(stInfo.u32LenB, sizeof(stInfo.au8ParamB));
    memcpy(st.pu8ParamA, stInfo.au8ParamA, st.u32LenA);
    memcpy(st.pu8ParamB, stInfo.au8ParamB, st.u32LenB);
    st.u32VideoEncode = VideoEncodeOf(stInfo);
    st.u32VideoClock = 90000;
    st.u8VideoPt = stInfo.u8VideoPt;
    st.u8FrameRate = 25;
    st.u8PacketMode = 1;
    /* the simulated cameras send no audio */
    st.u8AudioPt = 0;
    st.u32AudioEncode = 0;
    st.u32AudioClock = 0;
    memcpy(block.data(), &st, sizeof(st));
    return BP_OK;
}

std::vector<std::pair<uint32_t, uint32_t>> DRV_MediaBindings()
{
    std::lock_guard<std::mutex> lk(g_mtxNode);
    return {g_mapBind.begin(), g_mapBind.end()};
}

void DrvSdNodeResetAll()
{
    std::vector<std::shared_ptr<SdNode>> vecAudio;
    {
        std::lock_guard<std::mutex> lk(g_mtxNode);
        g_mapBind.clear();
        for (auto &kv : g_mapNode) {
            if (kv.second->bAudio)
                vecAudio.push_back(kv.second);
            else
                NodeClose(*kv.second);
        }
        g_mapNode.clear();
        g_mapMediaInfo.clear();
        g_mapPsLive.clear();
        g_mapGop.clear();
        g_mapRefused.clear();
    }
    for (const auto &spNode : vecAudio)
        AudioStop(*spNode);
}

void DrvSdNodeMixerGone(uint64_t u64MixerId)
{
    std::lock_guard<std::mutex> lk(g_mtxNode);
    g_mapPsLive.erase(u64MixerId);
    g_mapGop.erase(u64MixerId);
    g_mapRefused.erase(u64MixerId);
}

uint64_t DrvSdNodeRefused(uint64_t u64MixerId)
{
    std::lock_guard<std::mutex> lk(g_mtxNode);
    const auto it = g_mapRefused.find(u64MixerId);
    return it == g_mapRefused.end() ? 0 : it->second;
}

void DRV_SDSetInformSender(uint32_t hMod) { g_hInformMod.store(hMod); }

uint32_t DRV_SDInformRaise(uint64_t u64MixerId, const char *pszNodeId, uint32_t u32Code)
{
    uint32_t u32LocalCode = 0;
    {
        std::lock_guard<std::mutex> lk(g_mtxNode);
        auto it = g_mapNode.find({u64MixerId, pszNodeId != nullptr ? pszNodeId : ""});
        if (it == g_mapNode.end())
            return BP_E_NOTFOUND;
        u32LocalCode = it->second->u32LocalCode;
    }
    SendInform(u64MixerId, pszNodeId, u32Code, u32LocalCode);
    return BP_OK;
}

bool DRV_SDMixerGetMediaInfo(uint64_t u64MixerId, DRV_SD_MEDIA_INFO_S *pstInfo)
{
    std::lock_guard<std::mutex> lk(g_mtxNode);
    auto it = g_mapMediaInfo.find(u64MixerId);
    if (it == g_mapMediaInfo.end() || pstInfo == nullptr)
        return false;
    *pstInfo = it->second;
    return true;
}

std::vector<DRV_SD_NODE_INFO_S> DRV_SDNodeList()
{
    std::vector<DRV_SD_NODE_INFO_S> vec;
    std::lock_guard<std::mutex> lk(g_mtxNode);
    for (const auto &kv : g_mapNode) {
        const SdNode &st = *kv.second;
        vec.push_back(DRV_SD_NODE_INFO_S{.u64MixerId = st.u64MixerId, .strNodeId = st.strId, .u32Kind = st.u32Kind,
                                         .u32Transport = st.u32Transport, .bStarted = st.bStarted,
                                         .bPaired = st.s32Conn >= 0, .u8VideoPt = st.u8VideoPt,
                                         .u64Sent = st.u64Sent, .u32Owed = static_cast<uint32_t>(st.ulOwed)});
    }
    return vec;
}
