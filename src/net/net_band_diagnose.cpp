/*
 * Bandwidth diagnosis (command 1230): a paced burst of RTP-style UDP
 * packets towards a measuring server, on a thread of its own. The
 * recorder only sends.
 */
#include "src/net/net_band_diagnose.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "src/frame/user_func.h"
#include "src/net/net_internal.h"
#include "src/vmp_msg/vmp_msg_poe.h"

namespace {

/* IE 792. */
struct __attribute__((packed)) NET_BAND_DIAGNOSE_S {
    uint32_t ulSize;     /*  0 bytes per packet */
    uint32_t ulNum;      /*  4 packets */
    uint32_t ulDuration; /*  8 seconds */
    char szUrl[72];      /* 12 "udp@a.b.c.d:port" */
};
// Three 4-byte words and 72 bytes of text make 84. The second check ties this layout to the
// message body, which is copied over it byte for byte.
static_assert(sizeof(NET_BAND_DIAGNOSE_S) == 84);
static_assert(sizeof(NET_BAND_DIAGNOSE_S) == sizeof(VMP_BAND_DIAGNOSE_S));

constexpr uint32_t kRtpHeadLen = 12;
// 65535 less 20 bytes of IP header and 8 of UDP header.
constexpr uint32_t kMaxUdpPayload = 65507; /* largest IPv4 UDP payload */
// This limit also keeps the microsecond arithmetic in 32 bits: 60 * 1000000 is 60,000,000.
constexpr uint32_t kMaxDurationSec = 60;

/* One burst at a time: a second would only measure the first. */
std::atomic<bool> g_bBusy{false};

// All that the sending thread needs, passed by value so that it does not depend on the request
// message, which the handler is done with once it has answered.
struct BURST_S {
    NET_BAND_DIAGNOSE_S stParam;
    sockaddr_in stDst;
};

/* "udp@%16[^:]:%hu": an IPv4 literal, the port optional (0). */
bool ParseDst(const char *pszUrl, sockaddr_in *pstDst)
{
    // 16 characters and the terminator, matching the width in the format; the longest dotted
    // address has 15.
    char szHost[17] = {};
    unsigned short u16Port = 0;
    if (sscanf(pszUrl, "udp@%16[^:]:%hu", szHost, &u16Port) < 1)
        return false;
    *pstDst = sockaddr_in{};
    pstDst->sin_family = AF_INET;
    pstDst->sin_port = htons(u16Port);
    return inet_pton(AF_INET, szHost, &pstDst->sin_addr) == 1;
}

// Puts the sequence number in bytes 2 and 3 and the packet count in the RTP timestamp field, bytes
// 4 to 7, both in network order. memcpy avoids any alignment demand on the buffer.
void WriteHead(uint8_t *pu8, uint16_t u16Seq, uint32_t u32Count)
{
    const uint16_t u16N = htons(u16Seq);
    const uint32_t u32N = htonl(u32Count);
    memcpy(pu8 + 2, &u16N, 2);
    memcpy(pu8 + 4, &u32N, 4);
}

// Body of the detached thread. It takes over g_bBusy from the handler and has to clear it on every
// way out, or later requests would keep getting NET_E_DIAGNOSE_BUSY.
void __Net_SendPacketToServer(BURST_S stBurst)
{
    const NET_BAND_DIAGNOSE_S &stP = stBurst.stParam;
    const int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s32Fd < 0) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Create socket failed. %s", strerror(errno));
        g_bBusy = false;
        return;
    }
    /* Allocated once; only the header words change between sends. */
    std::vector<uint8_t> vecPkt(stP.ulSize, 0);
    vecPkt[0] = 0x80; /* version 2 */
    vecPkt[1] = 0xE7; /* marker, payload type 103 */
    // Gap between packets: 10 seconds and 1000 packets give 10,000 microseconds. CheckParam has
    // already refused a count of 0, and a duration of 0 gives a gap of 0, so packets go out
    // without sleeping.
    const uint32_t u32Period = static_cast<uint32_t>(stP.ulDuration * 1000000u / stP.ulNum);
    // One second of grace beyond the asked duration, so 10 seconds give a limit of 11,000,000
    // microseconds.
    const uint64_t u64Deadline = (static_cast<uint64_t>(stP.ulDuration) + 1) * 1000000u;
    const uint64_t u64Start = BP_GetMonotonicTimeMicroSec();
    uint64_t u64Now = u64Start;
    // The header is rewritten after each send, so the first packet carries sequence 0. With ulNum
    // 3 the packets are numbered 0, 1 and 2.
    uint16_t u16Seq = 0;
    uint32_t u32Count = 0;
    for (;;) {
        const uint64_t u64T0 = BP_GetMonotonicTimeMicroSec();
        const ssize_t slSent = sendto(s32Fd, vecPkt.data(), vecPkt.size(), 0,
                                      reinterpret_cast<const sockaddr *>(&stBurst.stDst), sizeof(stBurst.stDst));
        // A failed send is logged and not repeated, but its number is still used up, so the
        // receiver sees a gap there.
        if (slSent != static_cast<ssize_t>(vecPkt.size()))
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Sendto Failed. need send %lu, actually send %ld",
                    static_cast<unsigned long>(vecPkt.size()), static_cast<long>(slSent));
        const uint64_t u64T1 = BP_GetMonotonicTimeMicroSec();
        if (u64T1 < u64T0) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Time backwards!!! dulCurTime:%llu dulStartTime:%llu",
                    static_cast<unsigned long long>(u64T1), static_cast<unsigned long long>(u64T0));
            break;
        }
        /* Each packet keeps its place on the schedule counted from the
         * start: time lost to a slow send or to a sleep that overran on a
         * busy machine is made up by not sleeping, so the average rate
         * holds and the burst ends on time. */
        const uint64_t u64Due = u64Start + (static_cast<uint64_t>(u32Count) + 1) * u32Period;
        // With a gap of 10,000, the third packet (count 2) is followed by a wait until 30,000
        // after the start. If its send ended at 27,000 the sleep is 3,000; if it ended at 34,000
        // there is none and the next packet goes at once.
        if (u64Due > u64T1)
            BP_SleepMicroSec(u64Due - u64T1);
        u64Now = BP_GetMonotonicTimeMicroSec();
        if (u64Now < u64Start) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Time backwards!!! dulCurTime:%llu dulInitTime:%llu",
                    static_cast<unsigned long long>(u64Now), static_cast<unsigned long long>(u64Start));
            break;
        }
        u16Seq++;
        u32Count++;
        WriteHead(vecPkt.data(), u16Seq, u32Count);
        // With ulNum 3 this leaves after the third send. The time limit stops a burst whose sends
        // are too slow to keep to the schedule.
        if (u16Seq == stP.ulNum || u64Now - u64Start > u64Deadline)
            break;
    }
    NET_LOG(BP_LOG_NOTICE, BP_OK, "RTP Packet Info: usSeqNum:%hu pstIEBandDiagnose->ulNum:%lu TotalTime:%llu", u16Seq,
            static_cast<unsigned long>(stP.ulNum), static_cast<unsigned long long>(u64Now - u64Start));
    close(s32Fd);
    // Cleared last, so a new burst cannot start while this one still has its socket open.
    g_bBusy = false;
}

/* The login of IE 2: the user exists and the login id is its own. */
uint32_t CheckLogin(const VMP_USER_LOG_INFO_S *pstLog)
{
    if (pstLog->u32LoginID == VMP_LOGIN_ID_INNER)
        return BP_OK;
    // The name may fill all 20 bytes without a terminator; the extra zeroed byte supplies it.
    char szUser[21] = {};
    memcpy(szUser, pstLog->szUserName, 20);
    uint32_t u32Ret = USER_CheckUserExist(szUser);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Ret:%u Username:%s", u32Ret, szUser);
        return u32Ret;
    }
    if ((u32Ret = USER_CheckLoginId(pstLog->u32LoginID, szUser)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Ret:%u u32UserLoginHandle:%u", u32Ret, pstLog->u32LoginID);
    return u32Ret;
}

/* Bounds of a burst, checked before anything starts: 0 or 102. */
uint32_t CheckParam(const NET_BAND_DIAGNOSE_S &stP, sockaddr_in *pstDst)
{
    // The count is the divisor for the gap between packets, so zero must not get past this point.
    if (stP.ulNum == 0) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Packet num is 0!!!");
        return BP_E_PARAM;
    }
    // A packet has to hold the whole RTP header, since the sender writes into its first bytes
    // without checking the size again.
    if (stP.ulSize < kRtpHeadLen) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "pstIEBandDiagnose->ulSize:%u", stP.ulSize);
        return BP_E_PARAM;
    }
    if (stP.ulSize > kMaxUdpPayload || stP.ulDuration > kMaxDurationSec) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "pstIEBandDiagnose->ulSize:%u ulNum:%u Time:%u", stP.ulSize, stP.ulNum,
                stP.ulDuration);
        return BP_E_PARAM;
    }
    if (!ParseDst(stP.szUrl, pstDst)) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Dst url %s is wrong.", stP.szUrl);
        return BP_E_PARAM;
    }
    return BP_OK;
}

} // namespace

// Checks the request, claims the single burst slot and starts the thread. The response says
// whether the burst was started, not how it went.
uint32_t Net_StartBandDiagnose(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pst = VMP_As<VMP_BAND_DIAGNOSE_MSG_S>(pstObj);
    if (pst == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_CreateRspMsg(pst, nullptr);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to create response message error[%u].", u32Ret);
        return u32Ret;
    }
    if ((u32Ret = VMP_Decode_Req(pst)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req . err is %u", u32Ret);
    BURST_S stBurst{};
    if (u32Ret == BP_OK && (u32Ret = CheckLogin(pst->stUserLog.Body())) == BP_OK) {
        memcpy(&stBurst.stParam, pst->stDiagnose.Body(), sizeof(stBurst.stParam));
        // Forces an end to the text, as the log line and the sscanf in ParseDst read it as a C
        // string and the sender may have filled all 72 bytes.
        stBurst.stParam.szUrl[sizeof(stBurst.stParam.szUrl) - 1] = '\0';
        NET_LOG(BP_LOG_NOTICE, BP_OK, "RTP Packet Info: url:%s Num:%lu Size:%lu Time:%lu", stBurst.stParam.szUrl,
                static_cast<unsigned long>(stBurst.stParam.ulNum), static_cast<unsigned long>(stBurst.stParam.ulSize),
                static_cast<unsigned long>(stBurst.stParam.ulDuration));
        u32Ret = CheckParam(stBurst.stParam, &stBurst.stDst);
    }
    bool bIdle = false;
    // Tests and claims the slot in one atomic step, so of two requests arriving together one gets
    // it. It comes after all the checks, so a refused request never holds the slot.
    if (u32Ret == BP_OK && !g_bBusy.compare_exchange_strong(bIdle, true)) {
        NET_LOG(BP_LOG_ERROR, NET_E_DIAGNOSE_BUSY, "A band diagnose is running.");
        u32Ret = NET_E_DIAGNOSE_BUSY;
    }
    if (u32Ret == BP_OK) {
        // std::thread throws if no thread can be created. The slot is then released here, because
        // no sender exists to do it.
        try {
            std::thread(__Net_SendPacketToServer, stBurst).detach();
        } catch (const std::system_error &) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_thr_create .err is %u", BP_E_GENERAL);
            g_bBusy = false;
            u32Ret = BP_E_GENERAL;
        }
    }
    Net_COMM_SendRsp(pst, u32Ret, NET_SEND_FAIL_RESPONSE);
    return u32Ret;
}

bool NET_BandDiagnoseBusy()
{
    // A snapshot: the burst may end, or another begin, right after the call.
    return g_bBusy.load();
}
