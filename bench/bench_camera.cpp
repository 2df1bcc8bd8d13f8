/*
 * Camera stream benchmarks (exit 1 when a stream or a setup fails):
 *
 * 1. Receive throughput of the simulated driver: 16 interleaved streams from
 *    a loopback sender, first read by a plain recv loop on the same sockets,
 *    then handed to the driver (0x1304) and counted by its mixers.
 * 2. Setup latency: RTSP client DESCRIBE + SETUP against gst-rtsp-server
 *    until the setup answer reaches the requester, next to ffprobe's open
 *    time against the same server.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"
#include "tests/oag/oag_test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStreams = 16;
constexpr size_t kPayload = 1400;
/* The smoke run (NVR_BENCH_SMOKE set) sends a tenth and opens 3 times. */
const bool kSmoke = getenv("NVR_BENCH_SMOKE") != nullptr;
// Both counts are multiples of 64 because the sender writes whole bursts of 64 packets. With
// another count it would send more than ulBytes, and the extra bytes would stay in the socket for
// the driver run.
const size_t kPacketsPerStream = kSmoke ? 64 * 31 : 64 * 312;

double Seconds(Clock::time_point tpStart)
{
    return std::chrono::duration<double>(Clock::now() - tpStart).count();
}

// Runs the same traffic twice over the same 16 TCP connections. The driver opens the recorder
// ends, the plain loop reads them first, and only then does the driver get them as interleaved
// streams, so both runs share the socket set-up.
void Throughput()
{
    SYS_BoardSet("sd_queue_packets", "256");
    std::vector<int> vecListen(kStreams), vecCam(kStreams), vecRecorder(kStreams);
    for (int i = 0; i < kStreams; i++) {
        // The port is left at 0, so the kernel picks a free one. getsockname then writes the real
        // port back into st, which is what the driver is told to connect to.
        vecListen[i] = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(vecListen[i], reinterpret_cast<sockaddr *>(&st), sizeof(st));
        socklen_t ul = sizeof(st);
        getsockname(vecListen[i], reinterpret_cast<sockaddr *>(&st), &ul);
        // Listening must start before the connect call below. The kernel completes the handshake
        // from the backlog, so one thread can connect first and accept afterwards.
        listen(vecListen[i], 1);
        DRV_SD_RTSP_CONN_S stConn = {};
        // The statistics loop further down asks for the same ids, 1000 to 1015.
        stConn.u64MixerId = 1000 + static_cast<uint64_t>(i);
        stConn.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        // Port and address are copied as they stand in sockaddr_in, in network byte order; the two
        // port bytes go into au8Reserved.
        memcpy(stConn.stAddr.au8Reserved, &st.sin_port, 2);
        memcpy(stConn.stAddr.au8Addr, &st.sin_addr, 4);
        if (DRV_SDCtl(DRV_SD_RTSP_CONNECT_IPC, &stConn, sizeof(stConn)) != 0) {
            fprintf(stderr, "connect failed\n");
            exit(1);
        }
        // The connect call returns the recorder's end of the connection here. The plain loop reads
        // this descriptor, and the interleave call later names the same one.
        vecRecorder[i] = stConn.s32Fd;
        vecCam[i] = accept(vecListen[i], nullptr, nullptr);
    }
    // One interleaved frame: 4 bytes of framing, 12 of RTP header and the payload, 1416 bytes
    // together. RTP header bytes not set below keep the fill value 'x', so each packet carries the
    // same sequence number and timestamp.
    std::vector<uint8_t> vecFrame(4 + 12 + kPayload, 'x');
    vecFrame[0] = '$';
    vecFrame[1] = 0;
    // The length counts the RTP packet without the 4 framing bytes, high byte first: 1412 is
    // 0x0584, so the bytes are 0x05 and 0x84.
    vecFrame[2] = static_cast<uint8_t>((12 + kPayload) >> 8);
    vecFrame[3] = static_cast<uint8_t>((12 + kPayload) & 0xFF);
    // RTP version 2 without padding, extension or contributing sources; the next byte sets the
    // marker bit and the dynamic payload type 96.
    vecFrame[4] = 0x80;
    vecFrame[5] = 0x80 | 96;
    // Bytes per stream: 1416 * 19968 = 28,274,688 in a full run.
    const size_t ulBytes = vecFrame.size() * kPacketsPerStream;
    // Packs 64 frames into one 90,624-byte send, which keeps the number of system calls on the
    // sending side low. Results are ignored; MSG_NOSIGNAL turns a closed peer into an error return
    // instead of a SIGPIPE that would end the process.
    auto fnSend = [&](int s32Fd) {
        std::vector<uint8_t> vecBurst;
        for (int k = 0; k < 64; k++)
            vecBurst.insert(vecBurst.end(), vecFrame.begin(), vecFrame.end());
        for (size_t n = 0; n < kPacketsPerStream; n += 64)
            (void)!send(s32Fd, vecBurst.data(), vecBurst.size(), MSG_NOSIGNAL);
    };

    /* plain recv loop */
    auto tpStart = Clock::now();
    std::vector<std::thread> vecThr;
    for (int i = 0; i < kStreams; i++) {
        // Each stream gets a sender and a reader at the same time. Without a reader the blocking
        // send would stall once the socket buffers are full.
        vecThr.emplace_back(fnSend, vecCam[i]);
        vecThr.emplace_back([&, i] {
            std::vector<uint8_t> vecBuf(65536);
            size_t ulGot = 0;
            while (ulGot < ulBytes) {
                // The cap makes the reader stop exactly at the end of this run's bytes, so the
                // driver later starts on a frame boundary.
                ssize_t l = recv(vecRecorder[i], vecBuf.data(), std::min(vecBuf.size(), ulBytes - ulGot), 0);
                if (l <= 0)
                    break;
                ulGot += static_cast<size_t>(l);
            }
        });
    }
    // Readers are joined too, so the time runs until the last byte is received, not merely sent.
    for (auto &thr : vecThr)
        thr.join();
    double dPlain = Seconds(tpStart);
    fprintf(stderr, "plain loop done\n");

    /* the driver */
    for (int i = 0; i < kStreams; i++) {
        // Done before the clock starts, so the handover is not timed. The frames carry channel 0,
        // and their packets are the ones looked up under DRV_SD_SLOT_VIDEO_RTP below.
        DRV_SD_RTSP_INTERLEAVE_S stIl = {vecRecorder[i], {0, 1, 2, 3}};
        DRV_SDCtl(DRV_SD_RTSP_INTER_LEAVE_SET, &stIl, sizeof(stIl));
    }
    tpStart = Clock::now();
    // The threads must be joined by now, since destroying a joinable std::thread terminates the
    // process.
    vecThr.clear();
    for (int i = 0; i < kStreams; i++)
        vecThr.emplace_back(fnSend, vecCam[i]);
    for (auto &thr : vecThr)
        thr.join();
    // Joined senders only prove that the bytes reach the sockets. The run ends when each mixer has
    // counted its packets, with up to 20 seconds of waiting per stream; waiting in turn still ends
    // with the slowest one.
    for (int i = 0; i < kStreams; i++) {
        DRV_SD_MIXER_STATS_S st = {};
        auto tpLimit = Clock::now() + std::chrono::seconds(20);
        while (DRV_SDMixerGetStats(1000 + static_cast<uint64_t>(i), &st) &&
               st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets < kPacketsPerStream && Clock::now() < tpLimit)
            std::this_thread::yield();
        if (st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets < kPacketsPerStream) {
            fprintf(stderr, "stream %d: %llu packets, unmatched %llu\n", i,
                    static_cast<unsigned long long>(st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets),
                    static_cast<unsigned long long>(st.u64Unmatched));
            exit(1);
        }
    }
    double dDrv = Seconds(tpStart);
    // Megabytes of 10^6 bytes, framing and RTP headers included: about 452 MB in a full run.
    double dMB = static_cast<double>(ulBytes) * kStreams / 1e6;
    double dPkts = static_cast<double>(kPacketsPerStream) * kStreams;
    printf("throughput, %d interleaved streams, %zu-byte RTP payloads, %.0f MB each run\n", kStreams, kPayload, dMB);
    printf("  plain recv loop : %8.1f MB/s %10.0f packets/s\n", dMB / dPlain, dPkts / dPlain);
    printf("  simulated driver: %8.1f MB/s %10.0f packets/s\n", dMB / dDrv, dPkts / dDrv);
    fflush(stdout);
    // The driver lets go of its streams before the camera ends are closed below.
    DRV_SDResetAll();
    for (int i = 0; i < kStreams; i++) {
        close(vecCam[i]);
        close(vecListen[i]);
    }
}

struct Answers {
    oagtest::Collector stMedia;
};

// Picks the nearest rank from a sorted copy, so the caller's list keeps its order. With 30 values
// p50 takes index 15 and p99 index 29, the largest. The list must not be empty, because size() - 1
// would wrap.
double Percentile(std::vector<double> vec, double dP)
{
    std::sort(vec.begin(), vec.end());
    size_t ulIdx = static_cast<size_t>(dP * static_cast<double>(vec.size() - 1) + 0.5);
    return vec[ulIdx];
}

void Latency()
{
    // The collectors take the place of the control and common modules and of the requester. They
    // are started and registered before the RTSP manager is initialised.
    oagtest::Collector stCtrl, stCommon, stMedia;
    stCtrl.Start("oag_ctrl");
    stCommon.Start("oag_common");
    stMedia.Start("media");
    OAG_SetCtrlModule(stCtrl.Handle(), stCtrl.Id());
    OAG_SetCommonModule(stCommon.Handle(), stCommon.Id());
    OAG_RTSPMgr_Init();
    const oagtest::Clip &stClip = oagtest::GetClip(oagtest::CLIP_H264_PCMU);
    oagtest::Peer camera({TestBinary("tests/support/nvr_gst_rtsp_camera"), "/cam", stClip.strLaunch},
                         oagtest::ScratchDir());
    std::string strURL = "rtsp://127.0.0.1:" + std::to_string(camera.Port()) + "/cam";
    std::vector<double> vecSetup, vecProbe;
    const VMP_RES_CODE_S stRes = {17, 0, 3, 0, 1, 0, 0, 7};
    for (int i = 0; i < (kSmoke ? 3 : 30); i++) {
        BP_MSG_HEAD_S *pstReq = nullptr;
        BP_AllocMsgData(stMedia.Id(), &pstReq);
        pstReq->u16Command = 10001;
        pstReq->u32SeqNum = static_cast<uint32_t>(i + 1);
        // The requester is the media collector, and that is where the answer is awaited.
        pstReq->u32SrcModId = stMedia.Id();
        // The client's own initialisation counts towards the setup time.
        auto tpStart = Clock::now();
        OAG_RTSP_CLIENT_S stClient;
        Rtsp_init(&stClient, "127.0.0.1", camera.Port(), "bench", "", "", 1, 5000 + static_cast<uint64_t>(i));
        Rtsp_setURL(&stClient, strURL.c_str());
        Rtsp_setResCode(&stClient, &stRes, 0);
        Rtsp_setVmpResponseMsgByRequest(&stClient, pstReq);
        // No SETUP is issued here; the setup answer awaited below has to follow from this
        // DESCRIBE.
        Rtsp_describe(&stClient);
        oagtest::MsgPtr pRsp = stMedia.Wait(10001);
        if (pRsp == nullptr) {
            fprintf(stderr, "no setup answer\n");
            exit(1);
        }
        // Taken before the teardown, so closing the session is not part of the figure. The request
        // is freed only after the answer is in.
        vecSetup.push_back(Seconds(tpStart) * 1000);
        BP_FreeMsgData(pstReq);
        Rtsp_tearDown(&stClient);
        Rtsp_release(&stClient);
    }
    for (int i = 0; i < (kSmoke ? 3 : 10); i++) {
        // Times the whole ffprobe run, including its process start and exit.
        auto tpStart = Clock::now();
        oagtest::RunCapture({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries", "stream=codec_name",
                             "-of", "csv=p=0", strURL},
                            oagtest::ScratchDir());
        vecProbe.push_back(Seconds(tpStart) * 1000);
    }
    printf("setup latency against gst-rtsp-server (H.264 + PCMU, interleaved)\n");
    printf("  DESCRIBE+SETUP to answer: p50 %6.2f ms  p99 %6.2f ms  (%zu runs)\n", Percentile(vecSetup, 0.5),
           Percentile(vecSetup, 0.99), vecSetup.size());
    printf("  ffprobe open            : p50 %6.2f ms  p99 %6.2f ms  (%zu runs)\n", Percentile(vecProbe, 0.5),
           Percentile(vecProbe, 0.99), vecProbe.size());
}

} // namespace

int main()
{
    // The root must exist before either benchmark touches the board or driver, and it lives until
    // main returns.
    TestRoot stRoot({"analog_channels = 4", "digital_channels = 16"});
    Throughput();
    Latency();
    return 0;
}
