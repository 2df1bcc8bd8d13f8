/*
 * A raw RTSP client for black-box tests of the recorder's RTSP server:
 * one TCP connection that keeps the order of what it reads (the answers
 * and the interleaved '$' frames around them), Digest logins as admin.
 */
#ifndef NVR_TESTS_SUPPORT_RTSP_WIRE_H
#define NVR_TESTS_SUPPORT_RTSP_WIRE_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/bp/bp_md5.h"

/* Requests are answered in order; Ask returns the next answer. */
class RtspWire {
public:
    struct Item {
        bool bFrame = false;
        uint8_t u8Chl = 0;
        std::string strData; /* a frame's payload, or an answer's text with its body */
        int s32Status = 0;
        std::string Header(const std::string &strName) const
        {
            const size_t ulAt = strData.find("\r\n" + strName + ": ");
            if (ulAt == std::string::npos)
                return "";
            const size_t ulFrom = ulAt + strName.size() + 4;
            return strData.substr(ulFrom, strData.find("\r\n", ulFrom) - ulFrom);
        }
    };
    /* One RTP packet of channel 0. */
    struct Rtp {
        uint16_t u16Seq;
        uint32_t u32Ts;
        bool bKey; /* carries an SPS or an IDR slice */
    };

    explicit RtspWire(uint16_t u16Port)
    {
        m_s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in st{};
        st.sin_family = AF_INET;
        st.sin_port = htons(u16Port);
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(m_s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)));
    }
    ~RtspWire() { close(m_s32Fd); }
    RtspWire(const RtspWire &) = delete;
    RtspWire &operator=(const RtspWire &) = delete;

    /* Sends a request (with Digest credentials once challenged) and reads
     * up to its answer; the frames that came before the answer go to
     * *pvecBefore. A 401 is answered once with the credentials. */
    Item Ask(const std::string &strMethod, const std::string &strUrl, const std::string &strHeaders,
             std::vector<Item> *pvecBefore)
    {
        for (int i = 0; i < 2; i++) {
            std::string str = strMethod + " " + strUrl + " RTSP/1.0\r\nCSeq: " + std::to_string(++m_u32CSeq) + "\r\n";
            if (!m_strNonce.empty())
                str += "Authorization: " + Digest(strMethod, strUrl) + "\r\n";
            str += strHeaders + "\r\n";
            EXPECT_EQ(static_cast<ssize_t>(str.size()), send(m_s32Fd, str.data(), str.size(), MSG_NOSIGNAL));
            Item st;
            while (Next(&st) && st.bFrame)
                pvecBefore->push_back(st);
            if (st.s32Status != 401 || i > 0)
                return st;
            const std::string strAuth = st.Header("WWW-Authenticate");
            m_strRealm = Quoted(strAuth, "realm");
            m_strNonce = Quoted(strAuth, "nonce");
        }
        return Item{};
    }
    /* The channel-0 RTP packets that come until an RTCP BYE (channel 1);
     * false when none came within 30 s. */
    bool UntilBye(std::vector<Rtp> *pvec)
    {
        Item st;
        while (Next(&st)) {
            if (!st.bFrame)
                continue;
            if (st.u8Chl == 1 && HasBye(st.strData))
                return true;
            if (st.u8Chl == 0)
                pvec->push_back(RtpOf(st.strData));
        }
        return false;
    }
    /* Channel-0 RTP packets until one with a time stamp at or past u32Ts
     * (whole frames before it). */
    bool UntilTs(uint32_t u32Ts, std::vector<Rtp> *pvec)
    {
        Item st;
        while (Next(&st)) {
            if (!st.bFrame || st.u8Chl != 0)
                continue;
            const Rtp stRtp = RtpOf(st.strData);
            pvec->push_back(stRtp);
            if (static_cast<int32_t>(stRtp.u32Ts - u32Ts) >= 0)
                return true;
        }
        return false;
    }
    /* The next channel-0 RTP packet; false when none came within 30 s. */
    bool NextRtp(Rtp *pst)
    {
        Item st;
        while (Next(&st)) {
            if (st.bFrame && st.u8Chl == 0) {
                *pst = RtpOf(st.strData);
                return true;
            }
        }
        return false;
    }
    /* The next '$' frame of any channel (answers in between are
     * dropped); false when none came within 30 s. */
    bool NextFrame(Item *pst)
    {
        while (Next(pst))
            if (pst->bFrame)
                return true;
        return false;
    }
    /* One '$' frame of the client's on channel u8Chl. */
    bool SendFrame(uint8_t u8Chl, const std::string &strData)
    {
        const std::string str = std::string{'$', static_cast<char>(u8Chl), static_cast<char>(strData.size() >> 8),
                                            static_cast<char>(strData.size() & 0xFF)} +
                                strData;
        return send(m_s32Fd, str.data(), str.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(str.size());
    }
    static Rtp RtpOf(const std::string &str)
    {
        Rtp st{0, 0, false};
        if (str.size() < 14)
            return st;
        const auto *p = reinterpret_cast<const uint8_t *>(str.data());
        st.u16Seq = static_cast<uint16_t>((p[2] << 8) | p[3]);
        st.u32Ts = (static_cast<uint32_t>(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
        const uint8_t *pPay = p + 12;
        const size_t ulPay = str.size() - 12;
        auto Key = [](uint8_t u8) { return (u8 & 0x1f) == 5 || (u8 & 0x1f) == 7; };
        if ((pPay[0] & 0x1f) == 28) /* FU-A: its start names the unit */
            st.bKey = (pPay[1] & 0x80) != 0 && Key(pPay[1]);
        else if ((pPay[0] & 0x1f) == 24) /* STAP-A */
            for (size_t ul = 1; ul + 2 < ulPay; ul += 2 + ((pPay[ul] << 8) | pPay[ul + 1]))
                st.bKey |= Key(pPay[ul + 2]);
        else
            st.bKey = Key(pPay[0]);
        return st;
    }

private:
    static std::string Quoted(const std::string &strHay, const std::string &strKey)
    {
        const size_t ulAt = strHay.find(strKey + "=\"");
        if (ulAt == std::string::npos)
            return "";
        const size_t ulFrom = ulAt + strKey.size() + 2;
        return strHay.substr(ulFrom, strHay.find('"', ulFrom) - ulFrom);
    }
    static std::string Md5(const std::string &str)
    {
        char sz[BP_MD5_HEX_SIZE] = {};
        EXPECT_EQ(0u, BP_MD5Extend(str.data(), static_cast<uint32_t>(str.size()), sz, sizeof(sz)));
        return sz;
    }
    std::string Digest(const std::string &strMethod, const std::string &strUri) const
    {
        const std::string strResp =
            Md5(Md5("admin:" + m_strRealm + ":123456") + ":" + m_strNonce + ":" + Md5(strMethod + ":" + strUri));
        return "Digest username=\"admin\", realm=\"" + m_strRealm + "\", nonce=\"" + m_strNonce + "\", uri=\"" +
               strUri + "\", response=\"" + strResp + "\"";
    }
    static bool HasBye(const std::string &str)
    {
        for (size_t ul = 0; ul + 4 <= str.size();) {
            if (static_cast<uint8_t>(str[ul + 1]) == 203)
                return true;
            ul += 4 + 4 * ((static_cast<uint8_t>(str[ul + 2]) << 8) | static_cast<uint8_t>(str[ul + 3]));
        }
        return false;
    }
    /* The next answer or frame; false when nothing whole came within 30 s. */
    bool Next(Item *pst)
    {
        for (;;) {
            if (m_strBuf.size() >= 4 && m_strBuf[0] == '$') {
                const size_t ulLen = (static_cast<uint8_t>(m_strBuf[2]) << 8) | static_cast<uint8_t>(m_strBuf[3]);
                if (m_strBuf.size() >= 4 + ulLen) {
                    *pst = Item{true, static_cast<uint8_t>(m_strBuf[1]), m_strBuf.substr(4, ulLen), 0};
                    m_strBuf.erase(0, 4 + ulLen);
                    return true;
                }
            } else if (!m_strBuf.empty() && m_strBuf[0] != '$') {
                const size_t ulEnd = m_strBuf.find("\r\n\r\n");
                if (ulEnd != std::string::npos) {
                    Item st{false, 0, m_strBuf.substr(0, ulEnd + 2), 0};
                    const std::string strLen = st.Header("Content-Length");
                    const size_t ulBody = strLen.empty() ? 0 : std::stoul(strLen);
                    if (m_strBuf.size() >= ulEnd + 4 + ulBody) {
                        st.strData = m_strBuf.substr(0, ulEnd + 4 + ulBody); /* with its body */
                        m_strBuf.erase(0, ulEnd + 4 + ulBody);
                        sscanf(st.strData.c_str(), "RTSP/1.0 %d", &st.s32Status);
                        *pst = st;
                        return true;
                    }
                }
            }
            pollfd stPfd{m_s32Fd, POLLIN, 0};
            if (poll(&stPfd, 1, 30000) != 1)
                return false;
            char ac[65536];
            const ssize_t n = recv(m_s32Fd, ac, sizeof(ac), 0);
            if (n <= 0)
                return false;
            m_strBuf.append(ac, static_cast<size_t>(n));
        }
    }

    int m_s32Fd = -1;
    uint32_t m_u32CSeq = 0;
    std::string m_strRealm;
    std::string m_strNonce;
    std::string m_strBuf;
};

#endif
