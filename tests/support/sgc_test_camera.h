/*
 * A GB/T 28181 camera played by a test: one UDP socket (on 127.0.0.2 unless
 * another loopback address is given) that
 * registers (with the digest when given a nonce), keeps alive, sends
 * MANSCDP bodies, answers the recorder's requests and reads its answers.
 */
#ifndef NVR_TESTS_SUPPORT_SGC_TEST_CAMERA_H
#define NVR_TESTS_SUPPORT_SGC_TEST_CAMERA_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "src/frame/core_text.h"

namespace sgctest {

constexpr uint32_t kAnswerMs = 5000;
inline const char *const kRealm = "3402000000";
inline const char *const kPassword = "cam-secret-5";

inline std::string Match(const std::string &str, const std::string &strRe)
{
    std::smatch m;
    return std::regex_search(str, m, std::regex(strRe)) && m.size() > 1 ? m[1].str() : "";
}

/* A MANSCDP document of that top element. */
inline std::string Doc(const char *pszTop, const std::string &strInner)
{
    return std::string("<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<") + pszTop + ">\r\n" + strInner + "</" +
           pszTop + ">\r\n";
}

/* The test as a camera: one UDP socket on its address. */
class Camera {
public:
    Camera(uint16_t u16Recorder, std::string strCode, std::string strIp = "127.0.0.2")
        : m_strIp(std::move(strIp)), m_u16Recorder(u16Recorder), m_strCode(std::move(strCode))
    {
        m_s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        (void)inet_pton(AF_INET, m_strIp.c_str(), &st.sin_addr);
        socklen_t ulLen = sizeof(st);
        EXPECT_EQ(0, bind(m_s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)));
        EXPECT_EQ(0, getsockname(m_s32Fd, reinterpret_cast<sockaddr *>(&st), &ulLen));
        m_u16Port = ntohs(st.sin_port);
        m_strCallId = "cid-" + std::to_string(m_u16Port);
    }
    ~Camera() { close(m_s32Fd); }
    Camera(const Camera &) = delete;
    Camera &operator=(const Camera &) = delete;

    uint16_t Port() const { return m_u16Port; }
    /* The recorder moved to another port. */
    void Retarget(uint16_t u16Recorder) { m_u16Recorder = u16Recorder; }
    std::string m_strCallId;
    std::string m_strContact;      /* host:port of the Contact; "" = own */
    std::string m_strPassword = kPassword;
    std::string m_strUser;         /* digest user; "" = the code */
    std::string m_strRealm = kRealm; /* the recorder's code: digest realm and request URI */
    bool m_bCallId = true;

    /* A REGISTER; strNonce non-empty: with the digest for that nonce. */
    void Register(uint32_t u32Expires, const std::string &strNonce = "")
    {
        const std::string strUri = "sip:" + m_strRealm + "@127.0.0.1:" + std::to_string(m_u16Recorder);
        std::string strAuth;
        if (!strNonce.empty()) {
            const std::string strUser = m_strUser.empty() ? m_strCode : m_strUser;
            CORE_HASHHEX szHA1 = {}, szResp = {};
            EXPECT_EQ(0u, CORE_DigestCalcHA1("MD5", strUser.c_str(), m_strRealm.c_str(), m_strPassword.c_str(), nullptr,
                                             nullptr, szHA1));
            EXPECT_EQ(0u, CORE_DigestCalcResponse(szHA1, strNonce.c_str(), nullptr, nullptr, nullptr, "REGISTER",
                                                  strUri.c_str(), nullptr, szResp));
            strAuth = "Authorization: Digest username=\"" + strUser + "\", realm=\"" + m_strRealm + "\", nonce=\"" +
                      strNonce + "\", uri=\"" + strUri + "\", response=\"" + szResp + "\", algorithm=MD5\r\n";
        }
        const std::string strContact = m_strContact.empty() ? m_strIp + ":" + std::to_string(m_u16Port) : m_strContact;
        Send("REGISTER " + strUri + " SIP/2.0\r\n" + Via() + From() + "To: <sip:" + m_strCode + "@" + m_strIp + ":" +
             std::to_string(m_u16Port) + ">\r\n" + (m_bCallId ? "Call-ID: " + m_strCallId + "\r\n" : "") +
             "CSeq: " + std::to_string(++m_u32CSeq) + " REGISTER\r\nContact: <sip:" + m_strCode + "@" + strContact +
             ">\r\nMax-Forwards: 70\r\nExpires: " + std::to_string(u32Expires) + "\r\n" + strAuth +
             "Content-Length: 0\r\n\r\n");
    }
    /* A MESSAGE or NOTIFY with a MANSCDP body. */
    void Manscdp(const std::string &strMethod, const std::string &strBody)
    {
        ++m_u32CSeq;
        Send(strMethod + " sip:" + m_strRealm + "@127.0.0.1:" + std::to_string(m_u16Recorder) + " SIP/2.0\r\n" + Via() +
             From() + "To: <sip:" + m_strRealm + "@127.0.0.1:" + std::to_string(m_u16Recorder) + ">\r\nCall-ID: m" +
             std::to_string(m_u32CSeq) + "-" + m_strCallId + "\r\nCSeq: " + std::to_string(m_u32CSeq) + " " +
             strMethod + "\r\nMax-Forwards: 70\r\nContent-Type: Application/MANSCDP+xml\r\nContent-Length: " +
             std::to_string(strBody.size()) + "\r\n\r\n" + strBody);
    }
    void Keepalive(const std::string &strDevice = "")
    {
        Manscdp("MESSAGE", "<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>Keepalive</CmdType>\r\n<SN>1</SN>\r\n"
                           "<DeviceID>" + (strDevice.empty() ? m_strCode : strDevice) +
                               "</DeviceID>\r\n<Status>OK</Status>\r\n</Notify>\r\n");
    }
    /* One datagram from the recorder before tEnd ("" for an empty read);
     * false once the time is up. */
    bool RecvUntil(std::chrono::steady_clock::time_point tEnd, std::string &str)
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now());
        pollfd stP = {m_s32Fd, POLLIN, 0};
        if (ms.count() <= 0 || poll(&stP, 1, static_cast<int>(ms.count())) <= 0)
            return false;
        char ac[65536];
        const ssize_t sl = recv(m_s32Fd, ac, sizeof(ac), 0);
        str.assign(ac, sl > 0 ? static_cast<size_t>(sl) : 0u);
        return true;
    }
    /* The next answer to this camera's last request (requests the recorder
     * sends meanwhile are skipped); "" when none came in time. */
    std::string Answer(uint32_t u32Ms = kAnswerMs)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
        const std::string strCSeq = "CSeq: " + std::to_string(m_u32CSeq) + " ";
        for (;;) {
            std::string str;
            if (!RecvUntil(tEnd, str))
                return "";
            if (str.empty())
                continue;
            if (str.rfind("SIP/2.0 ", 0) == 0 && str.find(strCSeq) != std::string::npos) {
                m_strLast = str;
                return str;
            }
            if (str.rfind("SIP/2.0 ", 0) != 0) {
                if (AutoAnswered(str))
                    Reply200(str);
                m_vecRequests.push_back(str);
            }
        }
    }
    /* The first request from the recorder (answered 200) that matches,
     * in arrival order; "" when none came in time. */
    std::string NextRequest(const std::string &strRe, uint32_t u32Ms = kAnswerMs)
    {
        const std::regex re(strRe);
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
        for (;;) {
            for (auto it = m_vecRequests.begin(); it != m_vecRequests.end(); ++it) {
                if (std::regex_search(*it, re)) {
                    std::string str = *it;
                    m_vecRequests.erase(m_vecRequests.begin(), it + 1);
                    return str;
                }
            }
            std::string str;
            if (!RecvUntil(tEnd, str))
                return "";
            if (str.empty())
                continue;
            if (str.rfind("SIP/2.0 ", 0) != 0) {
                if (AutoAnswered(str))
                    Reply200(str);
                /* a retransmission of one already seen is not a new request */
                if (m_setSeen.insert(Match(str, "Call-ID: ([^\r]+)") + Match(str, "CSeq: ([^\r]+)")).second)
                    m_vecRequests.push_back(str);
            }
        }
    }
    void Reply200(const std::string &strReq) { Reply(strReq, 200); }
    /* An answer to a request; a body goes as SDP (with a Contact, as a
     * call's answer needs). */
    void Reply(const std::string &strReq, int s32Code, const std::string &strBody = "")
    {
        std::string strTo = Match(strReq, "\r\nTo: ([^\r]+)");
        if (strTo.find(";tag=") == std::string::npos && s32Code > 100)
            strTo += ";tag=cam" + std::to_string(m_u16Port);
        const char *pszReason = s32Code == 200 ? "OK" : s32Code == 100 ? "Trying" : "Busy Here";
        Send("SIP/2.0 " + std::to_string(s32Code) + " " + pszReason + "\r\nVia: " +
             Match(strReq, "\r\nVia: ([^\r]+)") + "\r\nFrom: " + Match(strReq, "\r\nFrom: ([^\r]+)") +
             "\r\nTo: " + strTo + "\r\nCall-ID: " + Match(strReq, "\r\nCall-ID: ([^\r]+)") + "\r\nCSeq: " +
             Match(strReq, "\r\nCSeq: ([^\r]+)") +
             (strBody.empty() ? "" : "\r\nContact: <sip:" + m_strCode + "@" + m_strIp + ":" + std::to_string(m_u16Port) +
                                         ">\r\nContent-Type: application/sdp") +
             "\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody);
    }
    /* The camera ends the call the recorder's INVITE opened (answered with
     * the camera's tag). */
    void Bye(const std::string &strInvite)
    {
        const std::string strContact = Match(strInvite, "\r\nContact: <([^>]+)>");
        Send("BYE " + strContact + " SIP/2.0\r\n" + Via() + "From: " + Match(strInvite, "\r\nTo: ([^\r]+)") +
             ";tag=cam" + std::to_string(m_u16Port) + "\r\nTo: " + Match(strInvite, "\r\nFrom: ([^\r]+)") +
             "\r\nCall-ID: " + Match(strInvite, "\r\nCall-ID: ([^\r]+)") + "\r\nCSeq: 7 BYE\r\n"
             "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
    }
    /* The next answer on the wire whose CSeq names the method. */
    std::string AnswerTo(const std::string &strMethod, uint32_t u32Ms = kAnswerMs)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
        const std::regex re("\r\nCSeq: [0-9]+ " + strMethod + "\r\n");
        for (std::string str; RecvUntil(tEnd, str);) {
            if (str.rfind("SIP/2.0 ", 0) == 0 && std::regex_search(str, re))
                return str;
            if (!str.empty() && str.rfind("SIP/2.0 ", 0) != 0) {
                if (AutoAnswered(str))
                    Reply200(str);
                m_vecRequests.push_back(str);
            }
        }
        return "";
    }
    /* The last request again, as a camera does while no answer comes
     * (RFC 3261 17.1.2.2). */
    void Resend() { Send(m_strLastRequest); }
    int Status(uint32_t u32Ms = kAnswerMs)
    {
        const std::string str = Answer(u32Ms);
        return str.empty() ? 0 : atoi(str.c_str() + 8);
    }
    std::string Nonce() const { return Match(m_strLast, "nonce=\"([^\"]+)\""); }
    /* Registers through the challenge; the last status. */
    int RegisterFully(uint32_t u32Expires = 3600)
    {
        Register(u32Expires);
        if (Status() != 401)
            return -1;
        Register(u32Expires, Nonce());
        return Status();
    }
    /* After its registration: answers the catalog query with itself and
     * the alarm inputs given, the configuration download and the device
     * information, as the recorder asks before it reports the camera
     * on-line; strRes non-empty: the camera's own entry names its streams'
     * resolution codes ("6/3"). Call under ASSERT_NO_FATAL_FAILURE. */
    void Learn(const std::vector<std::string> &vecInputs, const std::string &strRes = "")
    {
        const std::string strCatalog = NextRequest("<CmdType>Catalog</CmdType>");
        ASSERT_FALSE(strCatalog.empty());
        std::string strItems = "<Item><DeviceID>" + m_strCode + "</DeviceID><Name>gate</Name>" +
                               (strRes.empty() ? "" : "<Info><Resolution>" + strRes + "</Resolution></Info>") + "</Item>";
        for (const std::string &str : vecInputs)
            strItems += "<Item><DeviceID>" + str + "</DeviceID><Name>in</Name></Item>";
        const std::string strNum = std::to_string(vecInputs.size() + 1);
        Manscdp("MESSAGE", Doc("Response", "<CmdType>Catalog</CmdType><SN>" + Match(strCatalog, "<SN>([0-9]+)</SN>") +
                                               "</SN><DeviceID>" + m_strCode + "</DeviceID><SumNum>" + strNum +
                                               "</SumNum><DeviceList Num=\"" + strNum + "\">" + strItems +
                                               "</DeviceList>"));
        EXPECT_EQ(Status(), 200);
        const std::string strDownload = NextRequest("<CmdType>ConfigDownload</CmdType>");
        ASSERT_FALSE(strDownload.empty());
        const std::string strInfo = NextRequest("<CmdType>DeviceInfo</CmdType>");
        ASSERT_FALSE(strInfo.empty());
        Manscdp("MESSAGE", Doc("Response", "<CmdType>ConfigDownload</CmdType><SN>" +
                                               Match(strDownload, "<SN>([0-9]+)</SN>") + "</SN><DeviceID>" + m_strCode +
                                               "</DeviceID><Result>OK</Result><BasicParam><Name/><Expiration>3600"
                                               "</Expiration><HeartBeatInterval>45</HeartBeatInterval>"
                                               "<HeartBeatCount>3</HeartBeatCount></BasicParam><VideoParamOpt>"
                                               "<Resolution>5/3</Resolution></VideoParamOpt>"));
        EXPECT_EQ(Status(), 200);
        Manscdp("MESSAGE", Doc("Response", "<CmdType>DeviceInfo</CmdType><SN>" + Match(strInfo, "<SN>([0-9]+)</SN>") +
                                               "</SN><DeviceID>" + m_strCode + "</DeviceID><Result>OK</Result>"
                                               "<DeviceName>gate</DeviceName><Manufacturer>M</Manufacturer>"));
        EXPECT_EQ(Status(), 200);
    }
    std::vector<std::string> m_vecRequests;
    std::set<std::string> m_setSeen;

private:
    /* Calls are the test's to answer; an ACK is never answered. */
    static bool AutoAnswered(const std::string &str)
    {
        return str.rfind("INVITE ", 0) != 0 && str.rfind("ACK ", 0) != 0;
    }
    std::string Via()
    {
        return "Via: SIP/2.0/UDP " + m_strIp + ":" + std::to_string(m_u16Port) + ";rport;branch=z9hG4bK" +
               std::to_string(m_u16Port) + "x" + std::to_string(++m_u32Branch) + "\r\n";
    }
    std::string From()
    {
        return "From: <sip:" + m_strCode + "@" + m_strIp + ":" + std::to_string(m_u16Port) + ">;tag=t" +
               std::to_string(m_u16Port) + "\r\n";
    }
    void Send(const std::string &str)
    {
        if (str.rfind("SIP/2.0 ", 0) != 0)
            m_strLastRequest = str;
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        st.sin_port = htons(m_u16Recorder);
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(static_cast<ssize_t>(str.size()),
                  sendto(m_s32Fd, str.data(), str.size(), 0, reinterpret_cast<sockaddr *>(&st), sizeof(st)));
    }
    std::string m_strIp;
    int m_s32Fd = -1;
    uint16_t m_u16Port = 0;
    uint16_t m_u16Recorder;
    std::string m_strCode;
    uint32_t m_u32CSeq = 0;
    uint32_t m_u32Branch = 0;
    std::string m_strLast;
    std::string m_strLastRequest;
};

} // namespace sgctest

#endif
