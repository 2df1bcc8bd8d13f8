/*
 * A 256 MiB camera firmware upload over loopback into the staging file,
 * through mt's receiver (multipart parse, 4096-byte pieces, the board's
 * staging calls, progress), next to a bare receive-and-write loop into the
 * same file in the same run.
 */
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/drv/drv.h"
#include "platform/sys/sys_path.h"
#include "src/mt/mt_internal.h"
#include "bench/bench_root.h"

namespace {

// Keep this a multiple of kChunk: Client sends whole chunks, 256 MiB / 64 KiB = 4096 of them, and
// a remainder would push it past the announced Content-Length.
constexpr size_t kImage = 256u << 20;
constexpr size_t kChunk = 64u << 10;

std::string MakeRoot()
{
    return bench::TempRoot();
}

/* A connected TCP pair on loopback: [0] the sender, [1] the receiver. */
bool TcpPair(int as32[2])
{
    int s32Listen = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t ulLen = sizeof(stAddr);
    // The port is left 0, so bind lets the kernel pick a free one; getsockname writes it back into
    // stAddr for the connect below.
    bool bOk = bind(s32Listen, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) == 0 &&
               listen(s32Listen, 1) == 0 && getsockname(s32Listen, reinterpret_cast<sockaddr *>(&stAddr), &ulLen) == 0;
    as32[0] = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can connect and then accept, since the kernel completes the handshake in the
    // listen backlog.
    bOk = bOk && connect(as32[0], reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) == 0;
    as32[1] = bOk ? accept(s32Listen, nullptr, nullptr) : -1;
    close(s32Listen);
    return as32[1] >= 0;
}

/* Sends the head, 256 MiB of data and the tail; reads the answer. */
void Client(int s32Fd, const std::string &strHead, const std::string &strTail)
{
    (void)send(s32Fd, strHead.data(), strHead.size(), MSG_NOSIGNAL);
    std::string strChunk(kChunk, 'f');
    for (size_t ulSent = 0; ulSent < kImage; ulSent += kChunk)
        if (send(s32Fd, strChunk.data(), kChunk, MSG_NOSIGNAL) != static_cast<ssize_t>(kChunk))
            break;
    (void)send(s32Fd, strTail.data(), strTail.size(), MSG_NOSIGNAL);
    char acBuf[1024];
    // Drains the answer until the peer closes or fails, so this thread ends only after the
    // receiving side has let go of the connection.
    while (recv(s32Fd, acBuf, sizeof(acBuf), 0) > 0) {
    }
    close(s32Fd);
}

void BM_MtUpload(benchmark::State &state)
{
    MakeRoot();
    const std::string strB = "------------------------benchboundary0001";
    const std::string strPart = "--" + strB + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fw\"\r\n\r\n";
    const std::string strTail = "\r\n--" + strB + "--\r\n";
    for (auto _ : state) {
        {
            // The session number must equal the UpdateTaskID in the request line below.
            std::lock_guard<std::mutex> lk(g_stMt.mtxUpload);
            g_stMt.u32SessionID = 4242;
        }
        // strPart travels with the head but belongs to the body, so Content-Length counts it along
        // with the image and the tail.
        const std::string strHead = "POST /up?UpdateTaskID=4242 HTTP/1.1\r\nContent-Length: " +
                                    std::to_string(strPart.size() + kImage + strTail.size()) +
                                    "\r\nContent-Type: multipart/form-data; boundary=" + strB + "\r\n\r\n" + strPart;
        int as32[2];
        if (!TcpPair(as32)) {
            state.SkipWithError("no loopback pair");
            break;
        }
        // The sender needs its own thread: 256 MiB does not fit in the socket buffers, so sending
        // and receiving must overlap.
        std::thread stClient(Client, as32[0], strHead, strTail);
        MT_RecvIpcUpgradeBin(as32[1], nullptr);
        stClient.join();
        // The staged length is read only after the count of upload threads is back to 0.
        while (g_stMt.u32UploadThreads.load() != 0)
            std::this_thread::yield();
        if (DRV_FwStageLen() != kImage)
            state.SkipWithError("staged length differs");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
}

void BM_BareReceiveWrite(benchmark::State &state)
{
    MakeRoot();
    for (auto _ : state) {
        int as32[2];
        if (!TcpPair(as32)) {
            state.SkipWithError("no loopback pair");
            break;
        }
        std::thread stClient(Client, as32[0], std::string(), std::string());
        int s32Out = open(DRV_FwStagePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char acBuf[4096];
        size_t ulGot = 0;
        // Ends by byte count, not end of stream: Client keeps its socket open until this side
        // closes, so waiting for a 0 from recv would hang.
        while (ulGot < kImage) {
            ssize_t n = recv(as32[1], acBuf, sizeof(acBuf), 0);
            if (n <= 0)
                break;
            (void)write(s32Out, acBuf, static_cast<size_t>(n));
            ulGot += static_cast<size_t>(n);
        }
        // Inside the timed loop, so the flush to storage is part of the measured cost.
        fsync(s32Out);
        close(s32Out);
        // Must come before the join, because Client is still blocked in recv until this end
        // closes.
        close(as32[1]);
        stClient.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
}

// Real time, because much of the work runs outside the benchmark's own thread; three iterations
// move 768 MiB.
BENCHMARK(BM_MtUpload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareReceiveWrite)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
