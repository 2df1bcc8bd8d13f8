/*
 * A bare RTSP client for the benchmarks: DESCRIBE, SETUP of the video track
 * interleaved on channels 0-1 over TCP and PLAY (Digest login when
 * challenged), then the '$' frames as they come. It notes when its
 * DESCRIBE left, so a benchmark can time DESCRIBE -> first packet.
 */
#ifndef NVR_BENCH_BENCH_RTSP_PLAYER_H
#define NVR_BENCH_BENCH_RTSP_PLAYER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "src/frame/core_text.h"

namespace benchrtsp {

using Clock = std::chrono::steady_clock;
// The longest wait for one answer; a request repeated after a login challenge gets the full time
// again.
constexpr uint32_t kAnswerWaitMs = 15000;

// The text after the first strKey, up to cEnd or the end of the line; "" when the key is absent.
// "Session: 12AB;timeout=60" with ';' gives "12AB". Without an end mark the rest of the string is
// returned, as substr cuts the oversized count. The key is matched with its exact case.
inline std::string Between(const std::string &str, const std::string &strKey, char cEnd)
{
    const size_t ulAt = str.find(strKey);
    if (ulAt == std::string::npos)
        return "";
    const size_t ulFrom = ulAt + strKey.size();
    return str.substr(ulFrom, str.find_first_of(std::string(1, cEnd) + "\r\n", ulFrom) - ulFrom);
}

/* A blocking RTSP client over TCP that plays the video track interleaved on
 * channels 0-1 (Digest login when challenged), then reads '$' frames. */
class RtspPlayer {
public:
    // Connects to the loopback address whatever host strUrl names, then sends the three requests
    // in order, each needing 200. Call it once per object, since it opens the one descriptor the
    // destructor closes. After false, Step() and Status() tell where it stopped.
    bool Start(uint16_t u16Port, const std::string &strUrl, const char *pszUser, const char *pszPwd)
    {
        m_s32Fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in stAddr{};
        stAddr.sin_family = AF_INET;
        stAddr.sin_port = htons(u16Port);
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0)
            return false;
        m_strUser = pszUser != nullptr ? pszUser : "";
        m_strPwd = pszPwd != nullptr ? pszPwd : "";
        std::string strHead, strBody;
        m_pszStep = "DESCRIBE";
        if ((m_s32Status = Ask("DESCRIBE", strUrl, "Accept: application/sdp\r\n", &strHead, &strBody)) != 200)
            return false;
        // The base that a relative track address is appended to; without the header, the requested
        // address plus a slash takes its place.
        std::string strBase = Between(strHead, "Content-Base: ", '\n');
        if (strBase.empty())
            strBase = strUrl + "/";
        const size_t ulVideo = strBody.find("m=video");
        // Searches from the video section on, so that a control line of the session or of an
        // earlier track is not taken.
        const std::string strCtl = ulVideo == std::string::npos ? "" : Between(strBody.substr(ulVideo), "a=control:", '\n');
        // A full address is used as it stands, anything else is appended: base ".../cam/" and
        // "stream=0" give ".../cam/stream=0".
        const std::string strTrack = strCtl.rfind("rtsp://", 0) == 0 ? strCtl : strBase + strCtl;
        m_pszStep = "SETUP";
        if ((m_s32Status = Ask("SETUP", strTrack, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", &strHead,
                               &strBody)) != 200)
            return false;
        // Parameters after the ';', such as a timeout, are not part of the identifier PLAY has to
        // repeat.
        m_strSession = Between(strHead, "Session: ", ';');
        m_pszStep = "PLAY";
        return (m_s32Status = Ask("PLAY", strUrl, "Session: " + m_strSession + "\r\n", &strHead, &strBody)) == 200;
    }
    /* The status of the step that failed (0: no answer). */
    int Status() const { return m_s32Status; }
    // The request last begun, so after a failed Start() it names the step that failed; "connect"
    // until DESCRIBE is begun.
    const char *Step() const { return m_pszStep; }
    /* When the DESCRIBE left, and when the first '$' frame came (also one
     * before PLAY's answer); a default time point until then. */
    Clock::time_point DescribeSent() const { return m_tDescribe; }
    Clock::time_point FirstFrame() const { return m_tFirstFrame; }
    /* Reads until the first frame came or tEnd passed; false when none. */
    bool WaitFirstFrame(Clock::time_point tEnd)
    {
        // Ask() may have noted a frame already while it waited for an answer; then nothing is read
        // here.
        while (m_tFirstFrame == Clock::time_point{})
            if (!Frame(tEnd))
                return false;
        return true;
    }
    /* Reads until tEnd; each RTP packet of channel 0 counts, and those after
     * tFrom are handed over with their arrival time. */
    void Read(Clock::time_point tFrom, Clock::time_point tEnd,
              const std::function<void(const uint8_t *, size_t, Clock::time_point)> &fnRtp)
    {
        while (Clock::now() < tEnd) {
            if (!Frame(tEnd))
                return;
            const Clock::time_point tNow = Clock::now();
            // SETUP asked for channels 0-1, so RTP comes on 0 and RTCP on 1. A packet must be
            // longer than its 12-byte header, which lets the callers subtract 12 and still have a
            // payload.
            if (m_u8Chl == 0 && m_strFrame.size() > 12 && tNow >= tFrom)
                fnRtp(reinterpret_cast<const uint8_t *>(m_strFrame.data()), m_strFrame.size(), tNow);
        }
    }
    RtspPlayer() = default;
    // The object owns its socket; a copy would close the same descriptor a second time.
    RtspPlayer(const RtspPlayer &) = delete;
    RtspPlayer &operator=(const RtspPlayer &) = delete;
    ~RtspPlayer()
    {
        if (m_s32Fd >= 0)
            close(m_s32Fd);
    }

private:
    // Waits for data until tEnd and appends one read to m_strBuf. False when the time is up, the
    // peer closed or the call failed. Less than a full millisecond left is rounded down to 0 and
    // counts as time up.
    bool Fill(Clock::time_point tEnd)
    {
        const auto lMs = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - Clock::now()).count();
        pollfd stPfd{m_s32Fd, POLLIN, 0};
        if (lMs <= 0 || poll(&stPfd, 1, static_cast<int>(lMs)) != 1)
            return false;
        char ac[65536];
        const ssize_t n = recv(m_s32Fd, ac, sizeof(ac), 0);
        if (n <= 0)
            return false;
        // Stands for the arrival of all bytes of this read; the first frame's time is taken from
        // it.
        m_tRead = Clock::now();
        m_strBuf.append(ac, static_cast<size_t>(n));
        return true;
    }
    /* The next '$' frame into m_strFrame (RTSP texts between are skipped). */
    bool Frame(Clock::time_point tEnd)
    {
        for (;;) {
            // Used bytes are only skipped by m_ulPos and erased once more than 64 KB have
            // gathered, which spares moving the buffer for each frame.
            if (m_ulPos > 65536) {
                m_strBuf.erase(0, m_ulPos);
                m_ulPos = 0;
            }
            // Made anew on each pass, because Fill() may move the buffer that the view points
            // into.
            const std::string_view sv(m_strBuf.data() + m_ulPos, m_strBuf.size() - m_ulPos);
            if (sv.size() >= 4 && sv[0] == '$') {
                if (m_tFirstFrame == Clock::time_point{})
                    m_tFirstFrame = m_tRead;
                // A big-endian 16-bit length: 05 78 is 1400, so the whole frame takes 1404 bytes.
                // An incomplete one waits for Fill().
                const size_t ulLen = static_cast<uint8_t>(sv[2]) << 8 | static_cast<uint8_t>(sv[3]);
                if (sv.size() >= 4 + ulLen) {
                    m_u8Chl = static_cast<uint8_t>(sv[1]);
                    m_strFrame.assign(sv.substr(4, ulLen));
                    m_ulPos += 4 + ulLen;
                    return true;
                }
            } else if (!sv.empty() && sv[0] != '$') {
                // RTSP text is skipped up to its blank line, and the search for a frame goes on
                // behind it.
                const size_t ulEnd = sv.find("\r\n\r\n");
                if (ulEnd != std::string_view::npos) {
                    m_ulPos += ulEnd + 4;
                    continue;
                }
            }
            if (!Fill(tEnd))
                return false;
        }
    }
    // Sends one request and waits for its answer; returns the status, or 0 when sending failed or
    // no full answer came. It parses from the front of m_strBuf and ignores m_ulPos, so all
    // requests have to be made before the first Frame() call, as Start() does.
    int Ask(const std::string &strMethod, const std::string &strUrl, const std::string &strExtra, std::string *pstrHead,
            std::string *pstrBody)
    {
        // The second try is for a login: the first 401 supplies the nonce and realm for it.
        for (int s32Try = 0; s32Try < 2; s32Try++) {
            std::string strReq = strMethod + " " + strUrl + " RTSP/1.0\r\nCSeq: " + std::to_string(++m_u32CSeq) + "\r\n";
            // The nonce is kept after DESCRIBE, so SETUP and PLAY carry a login from the start.
            // The response covers method and address and is therefore computed for each request.
            if (!m_strNonce.empty()) {
                CORE_HASHHEX szHA1 = {}, szEntity = {}, szResp = {};
                (void)CORE_DigestCalcHA1("MD5", m_strUser.c_str(), m_strRealm.c_str(), m_strPwd.c_str(),
                                         m_strNonce.c_str(), nullptr, szHA1);
                (void)CORE_DigestCalcResponse(szHA1, m_strNonce.c_str(), nullptr, nullptr, nullptr, strMethod.c_str(),
                                              strUrl.c_str(), szEntity, szResp);
                strReq += "Authorization: Digest username=\"" + m_strUser + "\", realm=\"" + m_strRealm + "\", nonce=\"" +
                          m_strNonce + "\", uri=\"" + strUrl + "\", response=\"" + szResp + "\"\r\n";
            }
            strReq += strExtra + "\r\n";
            if (strMethod == "DESCRIBE" && m_tDescribe == Clock::time_point{})
                m_tDescribe = Clock::now(); /* the first: a login's repeat is part of the wait */
            if (send(m_s32Fd, strReq.data(), strReq.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(strReq.size()))
                return 0;
            const Clock::time_point tEnd = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
            /* media may come before the PLAY answer: frames are skipped, as
             * players do while they wait for an answer */
            size_t ulEnd = std::string::npos;
            for (;;) {
                // Whole frames are removed so that the answer comes to the front of the buffer; a
                // partial one stays until more data is read.
                while (m_strBuf.size() >= 4 && m_strBuf[0] == '$') {
                    if (m_tFirstFrame == Clock::time_point{})
                        m_tFirstFrame = m_tRead;
                    const size_t ulLen = static_cast<uint8_t>(m_strBuf[2]) << 8 | static_cast<uint8_t>(m_strBuf[3]);
                    if (m_strBuf.size() < 4 + ulLen)
                        break;
                    m_strBuf.erase(0, 4 + ulLen);
                }
                if (!m_strBuf.empty() && m_strBuf[0] != '$' && (ulEnd = m_strBuf.find("\r\n\r\n")) != std::string::npos)
                    break;
                if (!Fill(tEnd))
                    return 0;
            }
            *pstrHead = m_strBuf.substr(0, ulEnd + 2);
            const std::string strLen = Between(*pstrHead, "Content-Length: ", '\n');
            const size_t ulBody = strLen.empty() ? 0 : std::stoul(strLen);
            // The body may arrive in later reads than the head.
            while (m_strBuf.size() < ulEnd + 4 + ulBody)
                if (!Fill(tEnd))
                    return 0;
            *pstrBody = m_strBuf.substr(ulEnd + 4, ulBody);
            // Removes just this answer. Frames that came right behind it stay for the next request
            // or for Frame().
            m_strBuf.erase(0, ulEnd + 4 + ulBody);
            int s32Status = 0;
            sscanf(pstrHead->c_str(), "RTSP/1.0 %d", &s32Status);
            // Without a user name there is nothing to log in with, so the 401 goes straight back
            // to the caller.
            if (s32Status != 401 || m_strUser.empty())
                return s32Status;
            m_strNonce = Between(*pstrHead, "nonce=\"", '"');
            m_strRealm = Between(*pstrHead, "realm=\"", '"');
        }
        // The login itself was refused.
        return 401;
    }
    int m_s32Fd = -1;
    int m_s32Status = 0;
    const char *m_pszStep = "connect";
    uint32_t m_u32CSeq = 0;
    std::string m_strUser, m_strPwd, m_strNonce, m_strRealm, m_strSession;
    std::string m_strBuf;
    // Where Frame() continues in m_strBuf; the bytes before it are used up.
    size_t m_ulPos = 0;
    std::string m_strFrame;
    uint8_t m_u8Chl = 0;
    Clock::time_point m_tRead, m_tDescribe, m_tFirstFrame;
};

} // namespace benchrtsp

#endif
