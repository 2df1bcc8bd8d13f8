/*
 * Stream nodes of the simulated board (layouts and behaviour in
 * drv_media.h). A network stream-in node gives its mixer a UDP stream-in
 * pair; outs copy every packet the mixer takes to their receiver (a
 * program-stream camera's video rebuilt as its codec's RTP first). Copies
 * never block the mixer: a receiver that cannot take a packet now loses it.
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
#include <cstring>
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
#include "platform/sys/sys_clock.h"

namespace {

constexpr uint32_t kTokenWaitMs = 3000; /* host time a client has to send its token */
constexpr size_t kLivePayloadMax = 1400; /* RTP payload of a rebuilt live packet, as playback sends */
constexpr uint8_t kLivePt = 96;          /* a rebuilt stream whose mixer was given no payload type */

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

std::mutex g_mtxNode;
std::map<NodeKey, std::shared_ptr<SdNode>> g_mapNode;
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
    stDep.Take(std::vector<uint8_t>(pu8Data, pu8Data + ulLen), [&](DRV_RTP_AU_S &&stAu) {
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
 * goes to pfnPkt (from the mixer's first key frame on). Caller holds
 * g_mtxNode. */
void LiveTakeLocked(uint64_t u64MixerId, PsLive &stLive, const uint8_t *pu8Data, size_t ulLen,
                    const std::function<void(const uint8_t *, size_t)> &pfnPkt)
{
    const uint8_t u8Pt = LivePtLocked(u64MixerId);
    stLive.stDep.Take(std::vector<uint8_t>(pu8Data, pu8Data + ulLen), [&](DRV_RTP_AU_S &&stAu) {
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
                                pfnPkt(au8Pkt, DRV_RtpWritePacket(au8Pkt, bMarker, u8Pt, stLive.u16Seq++,
                                                                  stAu.u32Ts, stLive.u32Ssrc, pu8Hdr, ulHdr,
                                                                  pu8Pay, ulPay));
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

/* Copies one packet to a started client out by its transport; a broken
 * connection ends the out (its key goes to *pvecClosed). Caller holds
 * g_mtxNode. */
void SendOutLocked(const NodeKey &key, SdNode &stNode, uint32_t u32Slot, const uint8_t *pu8Data, size_t ulLen,
                   std::vector<NodeKey> *pvecClosed)
{
    uint8_t au8Copy[65536];
    const uint8_t *pu8Out = pu8Data;
    if (u32Slot == DRV_SD_SLOT_VIDEO_RTP && stNode.u8VideoPt != 0 && ulLen >= 2 && ulLen <= sizeof(au8Copy)) {
        memcpy(au8Copy, pu8Data, ulLen);
        au8Copy[1] = static_cast<uint8_t>((au8Copy[1] & 0x80) | (stNode.u8VideoPt & 0x7F));
        pu8Out = au8Copy;
    }
    bool bOk = true;
    if (stNode.u32Transport == 0) {
        sockaddr_in stDst = stNode.stRemote;
        if (u32Slot == DRV_SD_SLOT_VIDEO_RTCP || u32Slot == DRV_SD_SLOT_AUDIO_RTCP)
            stDst.sin_port = htons(static_cast<uint16_t>(ntohs(stDst.sin_port) + 1));
        (void)sendto(stNode.s32Udp, pu8Out, ulLen, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&stDst),
                     sizeof(stDst));
    } else if (stNode.s32Conn >= 0) {
        bOk = DrvSdSendOnSocketLocked(stNode.s32Conn, u32Slot, pu8Out, ulLen);
    } else {
        return; /* transport 1 not paired yet */
    }
    if (!bOk) {
        if (stNode.u32Transport == 1)
            close(stNode.s32Conn);
        stNode.s32Conn = -1;
        stNode.bStarted = false;
        pvecClosed->push_back(key);
        return;
    }
    stNode.u64Sent++;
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
        if (!DrvSdSendOnSocketLocked(stNode.s32Conn, DRV_SD_SLOT_AUDIO_RTP, pu8Data, ulLen))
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
        stNode.bStarted = true;
        stNode.bInformed = false;
        stNode.u64StartMs = SYS_ClockMonoMs();
        if (stNode.bAudio)
            spAudio = it->second;
        else if (IsNetIn(stNode.u32Kind))
            std::call_once(g_onceWatch, [] { std::thread(WatchSilence).detach(); });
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

void DrvSdNodeForwardLocked(uint64_t u64MixerId, uint32_t u32Slot, const uint8_t *pu8Data, size_t ulLen,
                            uint16_t u16Tag)
{
    std::vector<NodeKey> vecClosed;
    {
        std::lock_guard<std::mutex> lk(g_mtxNode);
        const auto itFirst = g_mapNode.lower_bound({u64MixerId, std::string()});
        if (u16Tag == 0 && u32Slot == DRV_SD_SLOT_AUDIO_RTP) {
            /* a camera's audio counts as fed by the mixer's camera audio
             * input node; with none, every audio node may take it */
            u16Tag = 0xFFFF;
            for (auto it = itFirst; it != g_mapNode.end() && it->first.first == u64MixerId; ++it)
                if (it->second->bAudio && it->second->u32Kind == DRV_SD_NODE_KIND_NET_IN && it->second->u16Feed != 0)
                    u16Tag = it->second->u16Feed;
        }
        /* A mixer whose camera sends PS: from its first pack header on, the
         * client outs get the rebuilt stream instead (the camera's RTCP
         * speaks of the PS stream: it is not theirs either). */
        PsLive *pLive = nullptr;
        if (u32Slot == DRV_SD_SLOT_VIDEO_RTP || u32Slot == DRV_SD_SLOT_VIDEO_RTCP) {
            auto itLive = g_mapPsLive.find(u64MixerId);
            if (itLive == g_mapPsLive.end() && u32Slot == DRV_SD_SLOT_VIDEO_RTP && IsPsPacket(pu8Data, ulLen)) {
                auto upLive = std::make_unique<PsLive>();
                (void)!getrandom(&upLive->u32Ssrc, sizeof(upLive->u32Ssrc), 0);
                (void)!getrandom(&upLive->u16Seq, sizeof(upLive->u16Seq), 0);
                itLive = g_mapPsLive.emplace(u64MixerId, std::move(upLive)).first;
            }
            if (itLive != g_mapPsLive.end())
                pLive = itLive->second.get();
        }
        auto IsClientOut = [&](const SdNode &stNode) {
            return !stNode.bAudio && stNode.bStarted && IsNetOut(stNode.u32Kind) && stNode.pPs == nullptr &&
                   (u16Tag == 0 || u16Tag == 0xFFFF);
        };
        for (auto it = itFirst; it != g_mapNode.end() && it->first.first == u64MixerId; ++it) {
            SdNode &stNode = *it->second;
            if (stNode.bAudio) {
                if (u32Slot == DRV_SD_SLOT_AUDIO_RTP)
                    AudioForwardLocked(stNode, u16Tag, pu8Data, ulLen);
                continue;
            }
            if (!stNode.bStarted || !IsNetOut(stNode.u32Kind) || (u16Tag != 0 && u16Tag != 0xFFFF))
                continue;
            if (stNode.pPs != nullptr) {
                if (u32Slot != DRV_SD_SLOT_VIDEO_RTP)
                    continue;
                if (!ForwardGbLocked(stNode, pu8Data, ulLen)) {
                    stNode.pPs.reset();
                    stNode.bStarted = false;
                    vecClosed.push_back(it->first);
                }
                continue;
            }
            if (pLive == nullptr)
                SendOutLocked(it->first, stNode, u32Slot, pu8Data, ulLen, &vecClosed);
        }
        if (pLive != nullptr && u32Slot == DRV_SD_SLOT_VIDEO_RTP) {
            LiveTakeLocked(u64MixerId, *pLive, pu8Data, ulLen, [&](const uint8_t *pu8Pkt, size_t ulPkt) {
                for (auto it = itFirst; it != g_mapNode.end() && it->first.first == u64MixerId; ++it)
                    if (IsClientOut(*it->second))
                        SendOutLocked(it->first, *it->second, DRV_SD_SLOT_VIDEO_RTP, pu8Pkt, ulPkt, &vecClosed);
            });
        }
    }
    for (const auto &key : vecClosed)
        SendInform(key.first, key.second, 0, 0);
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
    }
    for (const auto &spNode : vecAudio)
        AudioStop(*spNode);
}

void DrvSdNodeMixerGone(uint64_t u64MixerId)
{
    std::lock_guard<std::mutex> lk(g_mtxNode);
    g_mapPsLive.erase(u64MixerId);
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
                                         .u64Sent = st.u64Sent});
    }
    return vec;
}
