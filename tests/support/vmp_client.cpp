#include "tests/support/vmp_client.h"

#include <arpa/inet.h>
#include <endian.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

bool FillAddr(const char *pszHost, uint16_t u16Port, struct sockaddr_in *pstAddr)
{
    *pstAddr = {};
    pstAddr->sin_family = AF_INET;
    pstAddr->sin_port = htons(u16Port);
    return inet_pton(AF_INET, pszHost, &pstAddr->sin_addr) == 1;
}

/* Remaining milliseconds of a real-time budget (test code: the platform
 * clock may be virtual here). */
class Budget {
public:
    explicit Budget(uint32_t u32Ms) : m_tEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms)) {}
    uint32_t Left() const
    {
        auto d = std::chrono::duration_cast<std::chrono::milliseconds>(m_tEnd - std::chrono::steady_clock::now());
        return d.count() > 0 ? static_cast<uint32_t>(d.count()) : 0;
    }

private:
    std::chrono::steady_clock::time_point m_tEnd;
};

} // namespace

/* ---- VmpRequest ---------------------------------------------------------- */

VmpRequest::VmpRequest(uint16_t u16Command, uint32_t u32Seq)
{
    m_stHead.u16MessageFlag = BP_MSG_FLAG;
    m_stHead.u8Version = BP_MSG_VERSION;
    m_stHead.u8Type = BP_MSG_TYPE_REQ;
    m_stHead.u16Command = u16Command;
    m_stHead.u32SeqNum = u32Seq;
}

VmpRequest &VmpRequest::Type(uint8_t u8Type)
{
    m_stHead.u8Type = u8Type;
    return *this;
}

VmpRequest &VmpRequest::Status(uint16_t u16Status)
{
    m_stHead.u16Status = u16Status;
    return *this;
}

VmpRequest &VmpRequest::LoginId(uint32_t u32LoginID)
{
    m_stHead.u32LoginID = u32LoginID;
    return *this;
}

VmpRequest &VmpRequest::BigEndianLength(bool bBig)
{
    m_stHead.u8ByteOrder = bBig ? 1 : 0;
    return *this;
}

VmpRequest &VmpRequest::ContentLength(uint32_t u32Len)
{
    m_bLenSet = true;
    m_u32Len = u32Len;
    return *this;
}

VmpRequest &VmpRequest::Ie(uint16_t u16Type, const void *pBody, size_t ulLen)
{
    BP_MSG_IE_S stIe = {.u16Type = htole16(u16Type), .u16Len = htole16(static_cast<uint16_t>(ulLen))};
    const auto *pu8Ie = reinterpret_cast<const uint8_t *>(&stIe);
    m_vecBody.insert(m_vecBody.end(), pu8Ie, pu8Ie + sizeof(stIe));
    const auto *pu8Body = static_cast<const uint8_t *>(pBody);
    m_vecBody.insert(m_vecBody.end(), pu8Body, pu8Body + ulLen);
    return *this;
}

VmpRequest &VmpRequest::UserLog(uint32_t u32LoginID, const char *pszUser, const char *pszAddr)
{
    return Ie(VMP_IE_USER_LOG, VmpUserLogBody(u32LoginID, pszUser, pszAddr));
}

VmpRequest &VmpRequest::Raw(const std::vector<uint8_t> &vecBytes)
{
    m_vecBody.insert(m_vecBody.end(), vecBytes.begin(), vecBytes.end());
    return *this;
}

std::vector<uint8_t> VmpRequest::Bytes() const
{
    BP_MSG_HEAD_S stHead = m_stHead;
    uint32_t u32Len = m_bLenSet ? m_u32Len : static_cast<uint32_t>(m_vecBody.size());
    stHead.u32ContentLength = stHead.u8ByteOrder != 0 ? htobe32(u32Len) : htole32(u32Len);
    /* Sized once and filled: growing it from the head's bytes trips a
     * false bounds warning of GCC 12 at -O3. */
    std::vector<uint8_t> vec(sizeof(stHead) + m_vecBody.size());
    std::memcpy(vec.data(), &stHead, sizeof(stHead));
    std::copy(m_vecBody.begin(), m_vecBody.end(), vec.begin() + sizeof(stHead));
    return vec;
}

/* ---- VmpFrame --------------------------------------------------------------- */

const VmpIe *VmpFrame::FindIe(uint16_t u16Type) const
{
    for (const auto &stIe : vecIes)
        if (stIe.u16Type == u16Type)
            return &stIe;
    return nullptr;
}

bool VmpFrame::IsNotify() const
{
    const uint16_t u16Cmd = stHead.u16Command;
    return stHead.u8Type == BP_MSG_TYPE_NOTIFY || (stHead.u8Type == BP_MSG_TYPE_REQ && u16Cmd == 5) ||
           u16Cmd == 106 || u16Cmd == 207;
}

bool VmpParseFrame(const uint8_t *pu8Data, size_t ulLen, VmpFrame *pstFrame)
{
    if (ulLen < BP_MSG_HEAD_LEN || pu8Data[0] != 0xBC || pu8Data[1] != 0xBC)
        return false;
    VmpFrame stFrame;
    memcpy(&stFrame.stHead, pu8Data, BP_MSG_HEAD_LEN);
    uint32_t u32Len = stFrame.stHead.u8ByteOrder != 0 ? be32toh(stFrame.stHead.u32ContentLength)
                                                      : le32toh(stFrame.stHead.u32ContentLength);
    if (ulLen != BP_MSG_HEAD_LEN + static_cast<size_t>(u32Len))
        return false;
    stFrame.vecBody.assign(pu8Data + BP_MSG_HEAD_LEN, pu8Data + ulLen);
    size_t ulOff = 0;
    while (stFrame.vecBody.size() - ulOff >= sizeof(BP_MSG_IE_S)) {
        BP_MSG_IE_S stIe;
        memcpy(&stIe, stFrame.vecBody.data() + ulOff, sizeof(stIe));
        size_t ulBody = le16toh(stIe.u16Len);
        if (stFrame.vecBody.size() - ulOff - sizeof(stIe) < ulBody)
            break;
        VmpIe stOut;
        stOut.u16Type = le16toh(stIe.u16Type);
        const uint8_t *pu8Body = stFrame.vecBody.data() + ulOff + sizeof(stIe);
        stOut.vecBody.assign(pu8Body, pu8Body + ulBody);
        stFrame.vecIes.push_back(std::move(stOut));
        ulOff += sizeof(stIe) + ulBody;
    }
    *pstFrame = std::move(stFrame);
    return true;
}

VMP_USER_LOG_INFO_S VmpUserLogBody(uint32_t u32LoginID, const char *pszUser, const char *pszAddr)
{
    VMP_USER_LOG_INFO_S stLog = {};
    snprintf(stLog.szUserName, sizeof(stLog.szUserName), "%s", pszUser);
    stLog.u32LoginID = u32LoginID;
    stLog.stUserAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    (void)inet_pton(AF_INET, pszAddr, stLog.stUserAddr.au8Addr);
    return stLog;
}

namespace {

/* The ports VmpFreePort hands out lie outside the kernel's ephemeral range
 * (ip_local_port_range), which is all that bind to port 0 and connect ever
 * take. Test processes share them out in blocks of kPortBlock: a block is
 * held by binding an abstract local socket named after it, which the
 * kernel drops when the process ends, however it ends.
 * Above that range comes first: below it the recorder's cloud client, in
 * whatever other test process runs it, scans for UDP ports of its own
 * (from 30002, and from a random port in 16384-32767), and may take a
 * port handed out here before its test binds it. */
constexpr uint16_t kPortBlock = 16;

struct PortPool {
    std::mutex mtx;
    uint32_t u32First = 0;  /* first port of the shared range */
    uint32_t u32Blocks = 0; /* blocks in it */
    uint32_t u32Base = 0;   /* first port of the block being handed out; 0 none */
    uint32_t u32Next = 0;   /* next port of it not handed out */
    std::vector<int> vecHeld;
    std::vector<uint32_t> vecBases; /* first port of each block held */
    size_t ulTurn = 0;              /* which held block to hand out from next */
};

/* A process holds at most this many blocks: once they are handed out it
 * goes round them again, taking the ports its earlier tests have let go
 * (a port still bound or in TIME_WAIT is skipped). Without the bound a
 * suite of a few hundred cases held dozens of blocks to its end, and a
 * handful of such suites in parallel left the others none. */
constexpr size_t kHeldBlocksMax = 4;

PortPool &Pool()
{
    static PortPool s_st;
    return s_st;
}

/* Above the ephemeral range when there is room, else below it. Above it
 * the first block is left out: peers pair RTCP with an ephemeral RTP port
 * by binding the port after it (ffmpeg's RTP sender; GStreamer's RTSP
 * ends first move an odd one up to the next even port), which from the
 * range's top port lands above the range. A block's width keeps the blocks where they were, so that
 * test binaries built before still name the same ports by a block. */
void PickRange(PortPool &st)
{
    uint32_t u32Lo = 32768, u32Hi = 60999;
    if (FILE *pf = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(pf, "%u %u", &u32Lo, &u32Hi) != 2)
            u32Lo = 32768, u32Hi = 60999;
        fclose(pf);
    }
    const uint32_t u32Want = 9600;
    const uint32_t u32Min = 128 * kPortBlock;
    if (u32Hi < 65535 && 65535 - u32Hi >= u32Min) {
        st.u32First = u32Hi + 1 + kPortBlock;
        st.u32Blocks = std::min(65536 - st.u32First, u32Want) / kPortBlock;
    } else if (u32Lo >= 1024 + u32Want) {
        st.u32First = u32Lo - u32Want;
        st.u32Blocks = u32Want / kPortBlock;
    } else if (u32Lo > 1024 + 4 * kPortBlock) {
        st.u32First = 1024;
        st.u32Blocks = (u32Lo - 1024) / kPortBlock;
    } else {
        st.u32First = u32Hi + 1;
        st.u32Blocks = (65536 - st.u32First) / kPortBlock;
    }
}

bool HoldBlock(uint32_t u32Block, int *ps32Fd)
{
    const int s32Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s32Fd < 0)
        return false;
    struct sockaddr_un stAddr = {};
    stAddr.sun_family = AF_UNIX;
    const int s32Len = snprintf(stAddr.sun_path + 1, sizeof(stAddr.sun_path) - 1, "nvrcore-test-ports-%u", u32Block);
    const auto ulLen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + s32Len);
    if (bind(s32Fd, reinterpret_cast<struct sockaddr *>(&stAddr), ulLen) != 0) {
        close(s32Fd);
        return false;
    }
    *ps32Fd = s32Fd;
    return true;
}

/* Nobody holds the port now for TCP or UDP on any address (a connection
 * still in TIME_WAIT counts). */
bool PortBindable(uint32_t u32Port)
{
    for (int s32Type : {SOCK_STREAM, SOCK_DGRAM}) {
        const int s32Fd = socket(AF_INET, s32Type | SOCK_CLOEXEC, 0);
        struct sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_port = htons(static_cast<uint16_t>(u32Port));
        stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool bOk = s32Fd >= 0 && bind(s32Fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) == 0;
        if (s32Fd >= 0)
            close(s32Fd);
        if (!bOk)
            return false;
    }
    return true;
}

/* u16Count bindable ports from the current block on, or 0. */
uint32_t TakeFromBlock(PortPool &st, uint16_t u16Count)
{
    while (st.u32Base != 0 && st.u32Next + u16Count <= st.u32Base + kPortBlock) {
        uint32_t u32Run = 0;
        while (u32Run < u16Count && PortBindable(st.u32Next + u32Run))
            u32Run++;
        if (u32Run == u16Count) {
            const uint32_t u32Port = st.u32Next;
            st.u32Next += u16Count;
            return u32Port;
        }
        st.u32Next += u32Run + 1;
    }
    return 0;
}

} // namespace

uint16_t VmpFreePorts(uint16_t u16Count)
{
    if (u16Count == 0 || u16Count > kPortBlock)
        return 0;
    PortPool &st = Pool();
    std::lock_guard<std::mutex> lk(st.mtx);
    if (st.u32Blocks == 0)
        PickRange(st);
    if (uint32_t u32Port = TakeFromBlock(st, u16Count))
        return static_cast<uint16_t>(u32Port);
    if (st.vecBases.size() >= kHeldBlocksMax) {
        for (size_t i = 0; i < st.vecBases.size(); i++) {
            st.u32Base = st.u32Next = st.vecBases[st.ulTurn];
            st.ulTurn = (st.ulTurn + 1) % st.vecBases.size();
            if (uint32_t u32Port = TakeFromBlock(st, u16Count))
                return static_cast<uint16_t>(u32Port);
        }
    }
    /* A new block, from a place of its own per process so that parallel
     * tests rarely try the same blocks. */
    const uint32_t u32Start = static_cast<uint32_t>(getpid()) * 7919u;
    for (uint32_t i = 0; i < st.u32Blocks; i++) {
        const uint32_t u32Block = (u32Start + i) % st.u32Blocks;
        int s32Fd = -1;
        if (!HoldBlock(st.u32First + u32Block * kPortBlock, &s32Fd))
            continue;
        st.vecHeld.push_back(s32Fd);
        st.u32Base = st.u32Next = st.u32First + u32Block * kPortBlock;
        st.vecBases.push_back(st.u32Base);
        if (uint32_t u32Port = TakeFromBlock(st, u16Count))
            return static_cast<uint16_t>(u32Port);
    }
    return 0;
}

uint16_t VmpFreePort()
{
    return VmpFreePorts(1);
}

uint16_t VmpClosedPort()
{
    /* Bound for TCP without a listen, to the process's end: a connect is
     * refused, and VmpFreePort, which goes round its blocks again, never
     * hands it out to a test that would listen on it. */
    static const uint16_t s_u16Port = [] {
        const uint16_t u16Port = VmpFreePort();
        const int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_port = htons(u16Port);
        stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
        if (u16Port == 0 || s32Fd < 0 || bind(s32Fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
            if (s32Fd >= 0)
                close(s32Fd);
            return static_cast<uint16_t>(0);
        }
        return u16Port;
    }();
    return s_u16Port;
}

bool VmpUdpPortBound(uint16_t u16Port)
{
    /* The local address is the second column ("  12: 0100007F:1F90 ...");
     * the third, the remote one, carries a port too and must not count. */
    for (const char *pszTable : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream is(pszTable);
        std::string strLine;
        while (std::getline(is, strLine)) {
            const size_t ulColon = strLine.find(':');
            const size_t ulAddr = strLine.find_first_not_of(' ', ulColon + 1);
            const size_t ulPort = ulAddr == std::string::npos ? std::string::npos : strLine.find(':', ulAddr);
            const size_t ulEnd = ulPort == std::string::npos ? std::string::npos : strLine.find(' ', ulPort);
            if (ulColon == std::string::npos || ulEnd == std::string::npos || ulEnd - ulPort != 5)
                continue;
            if (strtoul(strLine.substr(ulPort + 1, 4).c_str(), nullptr, 16) == u16Port)
                return true;
        }
    }
    return false;
}

/* ---- VmpClient ----------------------------------------------------------------- */

VmpClient::~VmpClient()
{
    Close();
}

bool VmpClient::Connect(uint16_t u16Port, const char *pszHost)
{
    return ConnectWith(u16Port, pszHost, 0);
}

bool VmpClient::ConnectSmallWindow(uint16_t u16Port, int s32RcvBuf)
{
    return ConnectWith(u16Port, "127.0.0.1", s32RcvBuf);
}

namespace {

/* Binds a fresh socket to a local address (any port). */
bool BindFrom(int s32Fd, const char *pszFrom)
{
    struct sockaddr_in stFrom;
    return pszFrom == nullptr ||
           (FillAddr(pszFrom, 0, &stFrom) &&
            bind(s32Fd, reinterpret_cast<struct sockaddr *>(&stFrom), sizeof(stFrom)) == 0);
}

} // namespace

bool VmpClient::ConnectFrom(uint16_t u16Port, const char *pszFrom, const char *pszHost)
{
    return ConnectWith(u16Port, pszHost, 0, pszFrom);
}

bool VmpClient::OpenUdpFrom(uint16_t u16Port, const char *pszFrom, const char *pszHost)
{
    return OpenUdpWith(u16Port, pszHost, pszFrom);
}

bool VmpClient::ConnectWith(uint16_t u16Port, const char *pszHost, int s32RcvBuf, const char *pszFrom)
{
    Close();
    struct sockaddr_in stAddr;
    if (!FillAddr(pszHost, u16Port, &stAddr))
        return false;
    m_s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_s32Fd < 0)
        return false;
    if (!BindFrom(m_s32Fd, pszFrom)) {
        Close();
        return false;
    }
    /* Before connect: the window is agreed in the handshake. */
    if (s32RcvBuf > 0)
        (void)setsockopt(m_s32Fd, SOL_SOCKET, SO_RCVBUF, &s32RcvBuf, sizeof(s32RcvBuf));
    if (connect(m_s32Fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        Close();
        return false;
    }
    int s32On = 1;
    (void)setsockopt(m_s32Fd, IPPROTO_TCP, TCP_NODELAY, &s32On, sizeof(s32On));
    m_bUdp = false;
    return true;
}

bool VmpClient::OpenUdp(uint16_t u16Port, const char *pszHost)
{
    return OpenUdpWith(u16Port, pszHost, nullptr);
}

bool VmpClient::OpenUdpWith(uint16_t u16Port, const char *pszHost, const char *pszFrom)
{
    Close();
    struct sockaddr_in stAddr;
    if (!FillAddr(pszHost, u16Port, &stAddr))
        return false;
    m_s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_s32Fd < 0)
        return false;
    if (!BindFrom(m_s32Fd, pszFrom)) {
        Close();
        return false;
    }
    if (connect(m_s32Fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        Close();
        return false;
    }
    m_bUdp = true;
    return true;
}

void VmpClient::Adopt(int s32Fd)
{
    Close();
    m_s32Fd = s32Fd;
    m_bUdp = false;
    int s32On = 1;
    (void)setsockopt(m_s32Fd, IPPROTO_TCP, TCP_NODELAY, &s32On, sizeof(s32On));
}

void VmpClient::Close()
{
    if (m_s32Fd >= 0)
        close(m_s32Fd);
    m_s32Fd = -1;
    m_bEof = false;
    m_vecIn.clear();
    m_dqFrames.clear();
}

bool VmpClient::SendBytes(const void *pData, size_t ulLen)
{
    if (m_s32Fd < 0)
        return false;
    if (m_bUdp)
        return send(m_s32Fd, pData, ulLen, MSG_NOSIGNAL) == static_cast<ssize_t>(ulLen);
    const auto *pu8 = static_cast<const uint8_t *>(pData);
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        ssize_t sRet = send(m_s32Fd, pu8 + ulDone, ulLen - ulDone, MSG_NOSIGNAL);
        if (sRet < 0 && errno == EINTR)
            continue;
        if (sRet <= 0)
            return false;
        ulDone += static_cast<size_t>(sRet);
    }
    return true;
}

bool VmpClient::SendSplit(const std::vector<uint8_t> &vecBytes, const std::vector<size_t> &vecOffsets,
                          uint32_t u32GapMs)
{
    size_t ulFrom = 0;
    std::vector<size_t> vecCuts = vecOffsets;
    vecCuts.push_back(vecBytes.size());
    for (size_t ulCut : vecCuts) {
        if (ulCut < ulFrom || ulCut > vecBytes.size())
            return false;
        if (ulFrom != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(u32GapMs));
        if (ulCut > ulFrom && !SendBytes(vecBytes.data() + ulFrom, ulCut - ulFrom))
            return false;
        ulFrom = ulCut;
    }
    return true;
}

bool VmpClient::Fill(uint32_t u32Ms)
{
    if (m_s32Fd < 0 || m_bEof)
        return false;
    struct pollfd stPfd = {.fd = m_s32Fd, .events = POLLIN, .revents = 0};
    int s32Ret = poll(&stPfd, 1, static_cast<int>(u32Ms));
    if (s32Ret <= 0)
        return false;
    uint8_t au8Buf[64 * 1024];
    ssize_t sRet = recv(m_s32Fd, au8Buf, sizeof(au8Buf), MSG_DONTWAIT);
    if (sRet < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (sRet <= 0) {
        m_bEof = true;
        return false;
    }
    if (m_bUdp) {
        VmpFrame stFrame;
        if (VmpParseFrame(au8Buf, static_cast<size_t>(sRet), &stFrame))
            m_dqFrames.push_back(std::move(stFrame));
        return true;
    }
    m_vecIn.insert(m_vecIn.end(), au8Buf, au8Buf + sRet);
    for (;;) {
        if (m_vecIn.size() < BP_MSG_HEAD_LEN)
            break;
        BP_MSG_HEAD_S stHead;
        memcpy(&stHead, m_vecIn.data(), sizeof(stHead));
        uint32_t u32Len = stHead.u8ByteOrder != 0 ? be32toh(stHead.u32ContentLength) : le32toh(stHead.u32ContentLength);
        size_t ulWhole = BP_MSG_HEAD_LEN + static_cast<size_t>(u32Len);
        if (m_vecIn.size() < ulWhole)
            break;
        VmpFrame stFrame;
        if (!VmpParseFrame(m_vecIn.data(), ulWhole, &stFrame)) {
            /* Not a message: the stream is lost. */
            m_vecIn.clear();
            m_bEof = true;
            break;
        }
        m_dqFrames.push_back(std::move(stFrame));
        m_vecIn.erase(m_vecIn.begin(), m_vecIn.begin() + static_cast<std::ptrdiff_t>(ulWhole));
    }
    return true;
}

bool VmpClient::TakeFrame(VmpFrame *pstFrame)
{
    if (m_dqFrames.empty())
        return false;
    *pstFrame = std::move(m_dqFrames.front());
    m_dqFrames.pop_front();
    return true;
}

bool VmpClient::ReadFrame(VmpFrame *pstFrame, uint32_t u32Ms)
{
    Budget stBudget(u32Ms);
    while (!TakeFrame(pstFrame)) {
        uint32_t u32Left = stBudget.Left();
        if (u32Left == 0 || (!Fill(u32Left) && (m_bEof || stBudget.Left() == 0)))
            return TakeFrame(pstFrame);
    }
    return true;
}

bool VmpClient::WaitResponse(uint32_t u32Seq, VmpFrame *pstFrame, uint32_t u32Ms)
{
    Budget stBudget(u32Ms);
    for (;;) {
        for (auto it = m_dqFrames.begin(); it != m_dqFrames.end(); ++it) {
            if ((it->stHead.u8Type == BP_MSG_TYPE_RSP_OK || it->stHead.u8Type == BP_MSG_TYPE_RSP_FAIL) &&
                it->stHead.u32SeqNum == u32Seq) {
                *pstFrame = std::move(*it);
                m_dqFrames.erase(it);
                return true;
            }
        }
        uint32_t u32Left = stBudget.Left();
        if (u32Left == 0 || (!Fill(u32Left) && (m_bEof || stBudget.Left() == 0)))
            return false;
    }
}

bool VmpClient::WaitNotify(uint16_t u16Command, VmpFrame *pstFrame, uint32_t u32Ms)
{
    Budget stBudget(u32Ms);
    for (;;) {
        for (auto it = m_dqFrames.begin(); it != m_dqFrames.end(); ++it) {
            if (it->IsNotify() && it->stHead.u16Command == u16Command) {
                *pstFrame = std::move(*it);
                m_dqFrames.erase(it);
                return true;
            }
        }
        uint32_t u32Left = stBudget.Left();
        if (u32Left == 0 || (!Fill(u32Left) && (m_bEof || stBudget.Left() == 0)))
            return false;
    }
}

bool VmpClient::Call(const VmpRequest &stReq, VmpFrame *pstRsp, uint32_t u32Ms)
{
    return Send(stReq) && WaitResponse(stReq.Seq(), pstRsp, u32Ms);
}

bool VmpClient::Bind(uint32_t u32LoginID, VmpFrame *pstRsp, uint32_t u32Ms)
{
    return Call(VmpRequest(VMP_MSG_BIND_NOTIFY, NextSeq()).UserLog(u32LoginID), pstRsp, u32Ms);
}

bool VmpClient::Silent(uint32_t u32Ms)
{
    if (!m_dqFrames.empty())
        return false;
    Budget stBudget(u32Ms);
    while (stBudget.Left() != 0 && m_dqFrames.empty()) {
        if (!Fill(stBudget.Left()) && m_bEof)
            break;
    }
    return m_dqFrames.empty();
}

bool VmpClient::PeerClosed(uint32_t u32Ms)
{
    if (m_bUdp)
        return false;
    Budget stBudget(u32Ms);
    while (!m_bEof && stBudget.Left() != 0)
        (void)Fill(stBudget.Left());
    return m_bEof;
}
