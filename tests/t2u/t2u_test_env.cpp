/*
 * Gives T2U tests their surroundings on loopback: UDP and TCP sockets, captured log text, a shared
 * web server with a random file, a relay that spoils UDP traffic, and a Python peer process. Ports
 * are chosen first and handed to whoever needs them, so sockets are bound before they are
 * connected and servers are polled until they answer. Socket set-up for UDP throws on failure,
 * while the waiting and receiving helpers report it by return value. The log store and the web
 * server are shared by the whole process.
 */
#include "tests/t2u/t2u_test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>

#include "src/t2u/t2u.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

sockaddr_in T2uLoopbackAddr(uint16_t u16Port)
{
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(u16Port);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return stAddr;
}

namespace {

std::mutex g_logMutex;
// Nothing here empties this list, so lines from earlier tests in the same process stay visible to
// T2uLogLines and T2uLogHas. Access goes through g_logMutex.
std::vector<std::string> g_vecLog;

void LogSink(int, const char *pszText)
{
    std::lock_guard<std::mutex> lk(g_logMutex);
    g_vecLog.emplace_back(pszText);
}

} // namespace

int T2uUdpSocket()
{
    int s32Sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port; T2uLocalPort reads it back afterwards.
    sockaddr_in stAddr = T2uLoopbackAddr(0);
    if (s32Sock < 0 || bind(s32Sock, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        throw std::runtime_error("udp socket");
    }
    int s32Size = 4 << 20;
    // Asks for 4194304 bytes so that bursts are less likely to overflow the queue. The kernel may
    // grant less, and the result is not checked because the socket works either way.
    setsockopt(s32Sock, SOL_SOCKET, SO_RCVBUF, &s32Size, sizeof(s32Size));
    return s32Sock;
}

uint16_t T2uLocalPort(int s32Sock)
{
    sockaddr_in stAddr{};
    socklen_t len = sizeof(stAddr);
    getsockname(s32Sock, reinterpret_cast<sockaddr *>(&stAddr), &len);
    return ntohs(stAddr.sin_port);
}

void T2uConnectUdp(int s32Sock, uint16_t u16Port)
{
    sockaddr_in stAddr = T2uLoopbackAddr(u16Port);
    // Connecting a UDP socket fixes its destination for send and makes the kernel discard
    // datagrams from any other address or port.
    if (connect(s32Sock, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        throw std::runtime_error("udp connect");
    }
}

void T2uUdpPair(int *ps32A, int *ps32B)
{
    *ps32A = T2uUdpSocket();
    *ps32B = T2uUdpSocket();
    // Both sockets must already be bound here, since each one connects to the port the other was
    // given.
    T2uConnectUdp(*ps32A, T2uLocalPort(*ps32B));
    T2uConnectUdp(*ps32B, T2uLocalPort(*ps32A));
}

uint16_t T2uFreeTcpPort()
{
    /* kept free for this process until the peer binds it */
    return VmpFreePort();
}

int T2uTcpConnect(uint16_t u16Port)
{
    int s32Sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in stAddr = T2uLoopbackAddr(u16Port);
    // A refused connection gives -1 rather than an exception, so a caller can repeat the call
    // until a server listens.
    if (connect(s32Sock, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        close(s32Sock);
        return -1;
    }
    return s32Sock;
}

std::vector<uint8_t> T2uDgram::Payload() const
{
    // A datagram below the minimum yields an empty payload; without this check the start of the
    // range could lie beyond its end.
    if (vecBytes.size() < T2U_MIN_DGRAM) {
        return {};
    }
    return {vecBytes.begin() + T2U_HEADER_LEN, vecBytes.end() - T2U_PAD_LEN};
}

uint32_t T2uDgram::Field() const
{
    uint32_t u32 = 0;
    t2u_parse_u32_field(vecBytes.data(), vecBytes.size(), &u32);
    return u32;
}

bool T2uRecv(int s32Sock, T2uDgram *pstOut, uint32_t u32Ms)
{
    pollfd stPfd{s32Sock, POLLIN, 0};
    if (poll(&stPfd, 1, int(u32Ms)) <= 0) {
        return false;
    }
    // Room for the largest datagram expected; recv cuts off anything past 2048 bytes. The vector
    // is then shrunk to the received length, which may be 0.
    pstOut->vecBytes.resize(2048);
    ssize_t n = recv(s32Sock, pstOut->vecBytes.data(), pstOut->vecBytes.size(), 0);
    if (n < 0) {
        return false;
    }
    pstOut->vecBytes.resize(size_t(n));
    // The parse result is not part of the return value: true means that a datagram arrived, not
    // that its header is valid.
    t2u_parse_header(pstOut->vecBytes.data(), pstOut->vecBytes.size(), &pstOut->stHdr);
    return true;
}

void T2uInstallLogSink()
{
    t2u_set_log_sink(LogSink);
}

std::vector<std::string> T2uLogLines()
{
    std::lock_guard<std::mutex> lk(g_logMutex);
    // The copy is made while the lock is held, so the caller can walk it while new lines are
    // added.
    return g_vecLog;
}

bool T2uLogHas(const std::string &strPart)
{
    std::lock_guard<std::mutex> lk(g_logMutex);
    for (const std::string &str : g_vecLog) {
        if (str.find(strPart) != std::string::npos) {
            return true;
        }
    }
    return false;
}

T2uWebServer::~T2uWebServer()
{
    // The process object goes first because the server's files and working directory are in
    // strDir. The error_code overload keeps a failed removal from throwing out of the destructor.
    pProc.reset();
    if (!strDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(strDir, ec);
    }
}

T2uWebServer &T2uWeb()
{
    // The static is built on the first call and shared by later ones. If the set-up throws, it
    // stays unset and the next call tries again.
    static std::unique_ptr<T2uWebServer> s_pWeb = [] {
        auto pWeb = std::make_unique<T2uWebServer>();
        T2uWebServer &stWeb = *pWeb;
        const char *pszTmp = getenv("TMPDIR");
        std::string strTemplate = std::string(pszTmp != nullptr ? pszTmp : "/tmp") + "/t2u_web.XXXXXX";
        // mkdtemp overwrites the X characters in place, so it needs a writable, NUL-terminated
        // buffer.
        std::vector<char> vecBuf(strTemplate.begin(), strTemplate.end());
        vecBuf.push_back('\0');
        if (mkdtemp(vecBuf.data()) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        stWeb.strDir = vecBuf.data();
        stWeb.strFile = stWeb.strDir + "/big.bin";
        std::vector<char> vecData(5u << 20);
        for (size_t off = 0; off < vecData.size();) {
            // getrandom may deliver fewer bytes than asked for, so the loop advances by what came;
            // a failed call adds 0 and is repeated until all 5242880 bytes are filled.
            ssize_t n = getrandom(vecData.data() + off, vecData.size() - off, 0);
            off += n > 0 ? size_t(n) : 0;
        }
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the server starts.
        std::ofstream(stWeb.strFile, std::ios::binary).write(vecData.data(), std::streamsize(vecData.size()));
        stWeb.u16Port = T2uFreeTcpPort();
        stWeb.pProc = std::make_unique<TestProcess>(
            std::vector<std::string>{"busybox", "httpd", "-f", "-p", "127.0.0.1:" + std::to_string(stWeb.u16Port),
                                     "-h", stWeb.strDir},
            stWeb.strDir);
        uint16_t u16Port = stWeb.u16Port;
        // Each probe opens a real connection and closes it at once; success shows that the server
        // is listening.
        stWeb.pProc->WaitFor(
            [u16Port] {
                int s32Sock = T2uTcpConnect(u16Port);
                if (s32Sock < 0) {
                    return false;
                }
                close(s32Sock);
                return true;
            },
            10000);
        return pWeb;
    }();
    return *s_pWeb;
}

bool T2uFilesEqual(const std::string &strA, const std::string &strB)
{
    std::ifstream fa(strA, std::ios::binary);
    std::ifstream fb(strB, std::ios::binary);
    std::string a((std::istreambuf_iterator<char>(fa)), std::istreambuf_iterator<char>());
    std::string b((std::istreambuf_iterator<char>(fb)), std::istreambuf_iterator<char>());
    // Two empty or unreadable files do not count as equal, so a transfer that produced nothing
    // cannot pass.
    return !a.empty() && a == b;
}

T2uLossyRelay::T2uLossyRelay(double dLoss, double dReorder, uint32_t u32Seed)
    : m_dLoss(dLoss), m_dReorder(dReorder), m_u32Seed(u32Seed)
{
    // Binding in the constructor makes PortA and PortB usable before Start, so the ends can be
    // told the relay's ports before their own are known.
    m_as32Sock[0] = T2uUdpSocket();
    m_as32Sock[1] = T2uUdpSocket();
}

T2uLossyRelay::~T2uLossyRelay()
{
    // The order matters: the thread sees the flag within about one 20 ms poll, and the sockets are
    // closed only after it has ended. Without a Start there is no thread to join.
    m_bStop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    close(m_as32Sock[0]);
    close(m_as32Sock[1]);
}

uint16_t T2uLossyRelay::PortA() const
{
    return T2uLocalPort(m_as32Sock[0]);
}

uint16_t T2uLossyRelay::PortB() const
{
    return T2uLocalPort(m_as32Sock[1]);
}

void T2uLossyRelay::Start(uint16_t u16EndA, uint16_t u16EndB)
{
    T2uConnectUdp(m_as32Sock[0], u16EndA);
    T2uConnectUdp(m_as32Sock[1], u16EndB);
    m_thread = std::thread([this] { Run(); });
}

void T2uLossyRelay::Run()
{
    std::mt19937 rng(m_u32Seed);
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    // At most one datagram per direction is held back, indexed by the socket it arrived on.
    // Whatever is still held when the loop stops is discarded.
    std::vector<uint8_t> avecHeld[2];
    std::vector<uint8_t> vecBuf(4096);
    while (!m_bStop) {
        pollfd astPfd[2] = {{m_as32Sock[0], POLLIN, 0}, {m_as32Sock[1], POLLIN, 0}};
        int s32Ready = poll(astPfd, 2, 20);
        if (s32Ready == 0) {
            /* Quiet: what was held back goes now. */
            for (int i = 0; i < 2; ++i) {
                if (!avecHeld[i].empty()) {
                    send(m_as32Sock[1 - i], avecHeld[i].data(), avecHeld[i].size(), 0);
                    avecHeld[i].clear();
                }
            }
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if ((astPfd[i].revents & POLLIN) == 0) {
                continue;
            }
            ssize_t n = recv(m_as32Sock[i], vecBuf.data(), vecBuf.size(), 0);
            if (n <= 0) {
                continue;
            }
            int s32Out = m_as32Sock[1 - i];
            // Draws lie in [0, 1), so a loss of 0 drops nothing and 1 drops everything. A dropped
            // datagram does not release the held one.
            if (dist(rng) < m_dLoss) {
                ++m_u64Dropped;
                continue;
            }
            // The second draw is made only when nothing is held in this direction. If datagram 1
            // is held and 2 is forwarded, the receiver sees 2, then 1.
            if (avecHeld[i].empty() && dist(rng) < m_dReorder) {
                avecHeld[i].assign(vecBuf.begin(), vecBuf.begin() + n);
                ++m_u64Reordered;
                continue;
            }
            send(s32Out, vecBuf.data(), size_t(n), 0);
            if (!avecHeld[i].empty()) {
                send(s32Out, avecHeld[i].data(), avecHeld[i].size(), 0);
                avecHeld[i].clear();
            }
        }
    }
}

bool T2uPythonPeer::Start(const std::string &strDir, uint16_t u16Peer, const std::string &strService,
                          const std::vector<std::string> &vecExtra)
{
    strStats = strDir + "/t2u_peer_" + std::to_string(u16Peer) + ".stats";
    std::vector<std::string> vecArgv = {TestWhich("python3"), TestSourceDir() + "/tests/support/t2u_peer.py",
                                        "--peer", "127.0.0.1:" + std::to_string(u16Peer), "--service", strService,
                                        "--stats", strStats};
    vecArgv.insert(vecArgv.end(), vecExtra.begin(), vecExtra.end());
    pProc = std::make_unique<TestProcess>(vecArgv, strDir);
    // Waiting for the newline ensures the whole READY line is there before it is parsed.
    bool bReady = pProc->WaitFor([this] { return pProc->Stdout().find('\n') != std::string::npos; }, 20000);
    if (!bReady) {
        return false;
    }
    unsigned uUdp = 0;
    unsigned uTcp = 0;
    if (sscanf(pProc->Stdout().c_str(), "READY %u %u", &uUdp, &uTcp) != 2) {
        return false;
    }
    u16Udp = uint16_t(uUdp);
    u16Tcp = uint16_t(uTcp);
    return true;
}

long T2uPythonPeer::Stat(const std::string &strKey) const
{
    std::ifstream f(strStats);
    std::string strLine;
    std::getline(f, strLine);
    size_t pos = strLine.find(strKey + "=");
    if (pos == std::string::npos) {
        return -1;
    }
    // Skips the key and the equals sign: for key "lost" in "lost=12" parsing starts at offset 5
    // and gives 12. A missing file or key has already returned -1.
    return strtol(strLine.c_str() + pos + strKey.size() + 1, nullptr, 10);
}

bool T2uWaitUntil(const std::function<bool()> &fn, uint32_t u32Ms)
{
    // For 100 ms this makes 21 checks with a 5 ms pause after each failed one; even 0 ms checks
    // once, pauses, and checks again at the end. Time spent in fn comes on top.
    for (uint32_t i = 0; i < u32Ms / 5 + 1; ++i) {
        if (fn()) {
            return true;
        }
        poll(nullptr, 0, 5);
    }
    return fn();
}
