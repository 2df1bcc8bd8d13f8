/*
 * The GB/T 28181 sides of the real binary as an upper platform and a camera
 * see them. The platform is the test's own UDP peer on 127.0.0.1, switched
 * on by a client's 610 with the channels' codes in both key forms a client
 * may use; it registers (no challenge), asks for the Catalog, subscribes to
 * the recorder's alarms and hears them. The camera (tests/support) registers
 * with the camera side and reports an alarm of its own.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/plan/plan.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/support/sgc_test_camera.h"
#include "tests/support/sip_platform.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kWaitMs = 5000;
constexpr uint32_t kSipWaitMs = 15000;
const char *const kDeviceId = "34020000002000000001";
const char *const kServerId = "34020000002000000099";

/* The upper platform: a UDP socket on 127.0.0.1 that learns the
 * recorder's port from its first REGISTER. */
class Platform {
public:
    Platform()
    {
        m_s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(m_s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)));
        socklen_t ulLen = sizeof(st);
        EXPECT_EQ(0, getsockname(m_s32Fd, reinterpret_cast<sockaddr *>(&st), &ulLen));
        m_u16Port = ntohs(st.sin_port);
    }
    ~Platform() { close(m_s32Fd); }
    Platform(const Platform &) = delete;
    Platform &operator=(const Platform &) = delete;

    uint16_t Port() const { return m_u16Port; }
    uint16_t Recorder() const { return m_u16Recorder; }
    /* The next request of the method whose text holds strText (each one
     * met on the way is answered 200, a REGISTER with Expires, and kept for
     * a later call); "" when none came in time. */
    std::string NextRequest(const std::string &strMethod, const std::string &strText = "", uint32_t u32Ms = kSipWaitMs)
    {
        auto Wanted = [&](const std::string &str) {
            return str.rfind(strMethod + " ", 0) == 0 && str.find(strText) != std::string::npos;
        };
        const auto tEnd = Clock::now() + std::chrono::milliseconds(u32Ms);
        for (;;) {
            const auto itKept = std::find_if(m_vecKept.begin(), m_vecKept.end(), Wanted);
            if (itKept != m_vecKept.end()) {
                const std::string str = *itKept;
                m_vecKept.erase(itKept);
                return str;
            }
            if (!Receive(tEnd))
                return "";
        }
    }
    /* The final answer to a request of ours sent with Send; "" when none
     * came in time. */
    std::string FinalAnswer(const std::string &strReq, uint32_t u32Ms = kSipWaitMs)
    {
        const auto tEnd = Clock::now() + std::chrono::milliseconds(u32Ms);
        for (;;) {
            const auto it = m_mapAnswers.find(Key(strReq));
            if (it != m_mapAnswers.end())
                return it->second;
            if (!Receive(tEnd))
                return "";
        }
    }
    /* A request goes out again after 500 ms, 1 s, 2 s, then every 4 s
     * until an answer comes or 32 s pass, as a platform's UDP transaction
     * sends it. */
    void Send(const std::string &str)
    {
        SendTo(str);
        if (str.rfind("SIP/2.0 ", 0) != 0 && str.rfind("ACK ", 0) != 0)
            m_vecPending.push_back({str, Key(str), Clock::now() + std::chrono::milliseconds(kT1Ms), kT1Ms, 1});
    }
    void SendTo(const std::string &str)
    {
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        st.sin_port = htons(m_u16Recorder);
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(static_cast<ssize_t>(str.size()),
                  sendto(m_s32Fd, str.data(), str.size(), 0, reinterpret_cast<sockaddr *>(&st), sizeof(st)));
    }
    /* A request of the platform with a MANSCDP body; strExtra: more headers. */
    std::string Request(const std::string &strMethod, const std::string &strBody, const std::string &strExtra = "")
    {
        const std::string strAddr = "127.0.0.1:" + std::to_string(m_u16Port);
        const std::string strN = std::to_string(++m_u32CSeq);
        return strMethod + " sip:" + kDeviceId + "@127.0.0.1:" + std::to_string(m_u16Recorder) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP " + strAddr + ";rport;branch=z9hG4bKp" + strN + "\r\nFrom: <sip:" +
               kServerId + "@" + strAddr + ">;tag=p" + strN + "\r\nTo: <sip:" + kDeviceId +
               "@127.0.0.1>\r\nCall-ID: p" + strN + "@127.0.0.1\r\nCSeq: " + strN + " " + strMethod +
               "\r\nMax-Forwards: 70\r\n" + strExtra + "Content-Type: Application/MANSCDP+xml\r\nContent-Length: " +
               std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
    }
private:
    using Clock = std::chrono::steady_clock;
    static constexpr uint32_t kT1Ms = 500;
    static constexpr uint32_t kT2Ms = 4000;
    static constexpr uint32_t kTries = 11; /* 64 T1 */
    struct Pending {
        std::string strReq;
        std::string strKey;
        Clock::time_point tNext;
        uint32_t u32GapMs;
        uint32_t u32Tries;
    };
    /* Call-ID and CSeq: a request, its retransmissions and its answers. */
    static std::string Key(const std::string &str)
    {
        return sgctest::Match(str, "\r\nCall-ID: ([^\r]+)") + "/" + sgctest::Match(str, "\r\nCSeq: ([^\r]+)");
    }
    /* Retransmits what is due and takes one datagram: a final answer to a
     * request of ours is noted, a new request of the recorder is answered
     * (a retransmission again) and kept. False once tEnd passed. */
    bool Receive(Clock::time_point tEnd)
    {
        const auto tNow = Clock::now();
        if (tNow >= tEnd)
            return false;
        Clock::time_point tWake = tEnd;
        std::erase_if(m_vecPending, [](const Pending &st) { return st.u32Tries >= kTries; });
        for (Pending &st : m_vecPending) {
            if (st.tNext <= tNow) {
                SendTo(st.strReq);
                st.u32Tries++;
                st.u32GapMs = std::min(2 * st.u32GapMs, kT2Ms);
                st.tNext = tNow + std::chrono::milliseconds(st.u32GapMs);
            }
            tWake = std::min(tWake, st.tNext);
        }
        pollfd stP = {m_s32Fd, POLLIN, 0};
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tWake - tNow).count();
        if (poll(&stP, 1, static_cast<int>(ms) + 1) <= 0)
            return true;
        char ac[16384];
        sockaddr_in stFrom = {};
        socklen_t ulLen = sizeof(stFrom);
        const ssize_t l = recvfrom(m_s32Fd, ac, sizeof(ac), 0, reinterpret_cast<sockaddr *>(&stFrom), &ulLen);
        if (l <= 0)
            return true;
        const std::string str(ac, static_cast<size_t>(l));
        const std::string strKey = Key(str);
        if (str.rfind("SIP/2.0 ", 0) == 0) {
            std::erase_if(m_vecPending, [&](const Pending &st) { return st.strKey == strKey; });
            if (str.rfind("SIP/2.0 1", 0) != 0)
                m_mapAnswers.emplace(strKey, str);
            return true;
        }
        if (m_u16Recorder == 0)
            m_u16Recorder = ntohs(stFrom.sin_port);
        /* a retransmission is answered again, not taken again */
        if (str.rfind("ACK ", 0) != 0)
            Send(SipAnswerOf(str, "200 OK", str.rfind("REGISTER ", 0) == 0 ? "Expires: 3600\r\n" : ""));
        if (m_vecSeen.end() == std::find(m_vecSeen.begin(), m_vecSeen.end(), strKey)) {
            m_vecSeen.push_back(strKey);
            m_vecKept.push_back(str);
        }
        return true;
    }

    int m_s32Fd = -1;
    uint16_t m_u16Port = 0;
    uint16_t m_u16Recorder = 0;
    uint32_t m_u32CSeq = 0;
    std::vector<std::string> m_vecSeen;
    std::vector<std::string> m_vecKept;
    std::vector<Pending> m_vecPending; /* requests not answered yet */
    std::map<std::string, std::string> m_mapAnswers; /* final answers to ours, by Key */
};

std::string Body(const std::string &strMsg)
{
    const size_t ulAt = strMsg.find("\r\n\r\n");
    return ulAt == std::string::npos ? "" : strMsg.substr(ulAt + 4);
}

std::string Manscdp(const std::string &strRoot, const std::string &strCmd, uint32_t u32SN,
                    const std::string &strMore = "")
{
    return "<?xml version=\"1.0\"?>\r\n<" + strRoot + ">\r\n<CmdType>" + strCmd + "</CmdType>\r\n<SN>" +
           std::to_string(u32SN) + "</SN>\r\n<DeviceID>" + kDeviceId + "</DeviceID>\r\n" + strMore + "</" +
           strRoot + ">\r\n";
}

/* The channel's resource code as the recorder writes it: local channels
 * first, then the IP channels. */
VMP_RES_CODE_S ChlCode(uint32_t u32Chl, uint32_t u32Analog)
{
    const bool bLocal = u32Chl <= u32Analog;
    return VMP_RES_CODE_S{static_cast<uint8_t>(bLocal ? 16 : 17), 0,
                          static_cast<uint8_t>(bLocal ? u32Chl : u32Chl - u32Analog), 0, 1, 0, 0,
                          static_cast<uint8_t>(u32Chl)};
}

class GbBinary : public ::testing::Test {
protected:
    static constexpr uint32_t kAnalog = 4;
    static constexpr uint32_t kDigital = 16;

    void SetUp() override
    {
        m_pRoot = NvrBinaryRoot({"analog_channels=4", "digital_channels=16", "alarm_in=4", "alarm_out=2", "nics=1",
                                 "features=1"},
                                &m_u16Port);
        ASSERT_NE(0, m_u16Port);
        m_u16CameraSip = VmpFreePort();
        m_pRoot->WriteFactory("port.6.u16=" + std::to_string(m_u16Port) +
                                                            "\n131.4.u16=" + std::to_string(m_u16CameraSip) +
                                                            "\n131.6.u16=3600\n131.8.str48=" + kDeviceId + "\n");
        ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {}, &m_pProc));
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32LoginId));
    }
    void TearDown() override
    {
        if (HasFailure())
            for (const char *psz : {"/var/log/sg.log", "/var/log/oag.log"})
                printf("---- %s\n%s\n", psz, m_pRoot->ReadFile(psz).c_str());
        m_stClient.Close();
        if (m_pProc != nullptr)
            m_pProc->Kill();
        m_pRoot.reset();
    }
    VmpFrame Ask(VmpRequest stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Call(stReq.UserLog(m_u32LoginId), &stRsp, kWaitMs));
        return stRsp;
    }
    std::string Mt(const std::string &strCmd)
    {
        std::vector<std::string> vecArgv = {TestBinary("tools/nvrmt"), "--root", m_pRoot->Dir(), "run"};
        std::istringstream is(strCmd);
        for (std::string str; is >> str;)
            vecArgv.push_back(str);
        TestProcess stMt(vecArgv, m_pRoot->Dir());
        int s32Code = -1;
        EXPECT_TRUE(stMt.Wait(kWaitMs, &s32Code));
        return stMt.Stdout();
    }
    /* The platform switched on by a 610 with these camera items (none: the
     * codes stay as they are); registered once it returns. */
    void SwitchOn(Platform &stPlatform, const std::vector<VMP_GB_CAMERA_CODE_S> &vecItems)
    {
        VMP_GB_BASIC_INFO_S stBasic{};
        stBasic.au8Flags[0] = 1;
        stBasic.au8Flags[1] = 3;
        stBasic.u32Value = 3600;
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stBasic.stAddr));
        stBasic.au16Port[0] = 60;
        stBasic.au16Port[1] = stPlatform.Port();
        snprintf(stBasic.szGbCode, sizeof(stBasic.szGbCode), "%s", kServerId);
        snprintf(stBasic.szText3, sizeof(stBasic.szText3), "%s", "34020000001320000009");
        snprintf(stBasic.szText4, sizeof(stBasic.szText4), "%s", "platform-pw");
        VmpRequest stReq(VMP_MSG_SET_GB_INFO, m_stClient.NextSeq());
        stReq.Ie(VMP_IE_GB_BASIC_INFO, stBasic);
        for (const VMP_GB_CAMERA_CODE_S &st : vecItems)
            stReq.Ie(VMP_IE_GB_CAMERA_CODE, st);
        ASSERT_EQ(0u, Ask(std::move(stReq)).stHead.u16Status);
        const std::string strReg = stPlatform.NextRequest("REGISTER");
        ASSERT_FALSE(strReg.empty());
        EXPECT_NE(std::string::npos, strReg.find("<sip:" + std::string(kDeviceId) + "@")) << strReg;
        /* requests count once the recorder has taken the 200 (611 says so) */
        VMP_GB_REG_STATUS_S stReg{};
        for (int i = 0; i < 100 && stReg.u8RegStatus != 1; i++) {
            if (i > 0)
                (void)poll(nullptr, 0, 50);
            const VmpFrame stInfo = Ask(VmpRequest(VMP_MSG_GET_GB_INFO, m_stClient.NextSeq()));
            ASSERT_TRUE(stInfo.IeAs(VMP_IE_GB_REG_STATUS, &stReg));
        }
        ASSERT_EQ(1u, stReg.u8RegStatus);
    }
    /* A SUBSCRIBE of the recorder's alarms, once its 200 is in: the
     * recorder answers with the subscription in place, and an alarm raised
     * before that answer need not reach it. */
    void SubscribeAlarms(Platform &stPlatform)
    {
        const std::string strSub = stPlatform.Request("SUBSCRIBE", Manscdp("Query", "Alarm", 2),
                                                      "Event: presence\r\nExpires: 3600\r\nContact: <sip:" +
                                                          std::string(kServerId) + "@127.0.0.1:" +
                                                          std::to_string(stPlatform.Port()) + ">\r\n");
        stPlatform.Send(strSub);
        const std::string strOk = stPlatform.FinalAnswer(strSub);
        ASSERT_EQ(0u, strOk.rfind("SIP/2.0 200", 0)) << strOk;
    }

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<TestProcess> m_pProc;
    VmpClient m_stClient;
    uint16_t m_u16Port = 0;
    uint16_t m_u16CameraSip = 0;
    uint32_t m_u32LoginId = 0;
};

/* Off as the factory settings leave it, the device side holds no SIP
 * port (the camera side listens on its own); a client's 610 switching it
 * on opens one from 7100, the one its REGISTER comes from. */
TEST_F(GbBinary, DeviceSideHoldsNoPortUntilSwitchedOn)
{
    const std::string strPid = std::to_string(m_pProc->Pid());
    const std::multiset<uint16_t> setOff = ProcessUdpPorts(strPid);
    EXPECT_EQ(1u, setOff.count(m_u16CameraSip));
    for (const uint16_t u16 : setOff)
        EXPECT_FALSE(u16 >= 7100 && u16 <= 7899) << u16;
    Platform stPlatform;
    ASSERT_NO_FATAL_FAILURE(SwitchOn(stPlatform, {}));
    EXPECT_GE(stPlatform.Recorder(), 7100);
    EXPECT_LE(stPlatform.Recorder(), 7899);
    EXPECT_EQ(1u, ProcessUdpPorts(strPid).count(stPlatform.Recorder()));
}

/* A client codes every channel through 610, half of them keyed by the
 * channel's full resource code and half by the channel alone: the
 * platform's Catalog lists every channel of the registry by its 20-digit
 * code, and a video loss of a coded channel reaches the platform as an
 * Alarm MESSAGE and as the NOTIFY of its alarm subscription. */
TEST_F(GbBinary, CodedChannelsInTheCatalogAndTheirVideoLossReported)
{
    auto Code = [](uint32_t u32Chl) {
        char sz[32];
        snprintf(sz, sizeof(sz), "340200000013100000%02u", u32Chl);
        return std::string(sz);
    };
    std::vector<VMP_GB_CAMERA_CODE_S> vecItems;
    for (uint32_t c = 1; c <= kAnalog + kDigital; c++) {
        VMP_GB_CAMERA_CODE_S st{};
        const VMP_RES_CODE_S stKey =
            c % 2 == 1 ? ChlCode(c, kAnalog) : VMP_RES_CODE_S{0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(c)};
        memcpy(st.au8Key, &stKey, sizeof(stKey));
        snprintf(st.szGbCode, sizeof(st.szGbCode), "%s", Code(c).c_str());
        vecItems.push_back(st);
    }
    /* the local channels' names (a fresh recorder has none; the channel
     * list the Catalog is made of needs them) */
    VmpRequest stNames(VMP_MSG_SET_CHANNEL_NAME, m_stClient.NextSeq());
    for (uint32_t c = 1; c <= kAnalog; c++) {
        VMP_CHL_HEADER_S st{};
        st.stResCode = ChlCode(c, kAnalog);
        snprintf(st.szName, sizeof(st.szName), "Gate %u", c);
        stNames.Ie(VMP_IE_CHL_HEADER, st);
    }
    const VmpFrame stNamed = Ask(std::move(stNames));
    ASSERT_EQ(0u, stNamed.stHead.u16Status);
    Platform stPlatform;
    ASSERT_NO_FATAL_FAILURE(SwitchOn(stPlatform, vecItems));

    /* the Catalog: the channels of the registry (the four local ones), each
     * by its code */
    const std::string strQuery = stPlatform.Request("MESSAGE", Manscdp("Query", "Catalog", 1));
    stPlatform.Send(strQuery);
    const std::string strTaken = stPlatform.FinalAnswer(strQuery);
    ASSERT_EQ(0u, strTaken.rfind("SIP/2.0 200", 0)) << strTaken;
    std::vector<std::string> vecIds;
    std::string strSum;
    do {
        const std::string strItem = stPlatform.NextRequest("MESSAGE", "<CmdType>Catalog</CmdType>");
        ASSERT_FALSE(strItem.empty()) << vecIds.size();
        strSum = sgctest::Match(Body(strItem), "<SumNum>([0-9]+)</SumNum>");
        const std::string strId = sgctest::Match(Body(strItem), "<Item>\\s*<DeviceID>([^<]*)</DeviceID>");
        EXPECT_EQ(20u, strId.size()) << strItem;
        vecIds.push_back(strId);
    } while (std::to_string(vecIds.size()) != strSum && vecIds.size() < 64);
    std::vector<std::string> vecWant;
    for (uint32_t c = 1; c <= kAnalog; c++)
        vecWant.push_back(Code(c));
    std::sort(vecIds.begin(), vecIds.end());
    EXPECT_EQ(vecWant, vecIds);

    /* a video loss of local channel 2, armed all day as a client arms it */
    VMP_PLAN_S stPlan{};
    for (size_t i = 0; i < 8; i++)
        stPlan.au32Section[i][0] = PLAN_Section(0, 1440, 0);
    ASSERT_EQ(0u, Ask(VmpRequest(VMP_MSG_VIDEO_LOSS_CFG, m_stClient.NextSeq())
                          .Ie(VMP_IE_RES_CODE, ChlCode(2, kAnalog))
                          .Ie(VMP_IE_ENABLED, VMP_U32_S{1})
                          .Ie(VMP_IE_PLAN, stPlan))
                      .stHead.u16Status);
    const std::regex reArmed("\n +16 +2 +1 +2 ");
    std::string strGuards;
    for (int i = 0; i < 100 && !std::regex_search(strGuards, reArmed); i++) {
        if (i > 0)
            (void)poll(nullptr, 0, 50);
        strGuards = Mt("alarm guardPlan");
    }
    ASSERT_TRUE(std::regex_search(strGuards, reArmed)) << strGuards;
    ASSERT_NO_FATAL_FAILURE(SubscribeAlarms(stPlatform));
    EXPECT_NE(std::string::npos, Mt("alarm board alarm 2 2 1").find("raised"));
    const std::string strAlarm = stPlatform.NextRequest("MESSAGE", "<CmdType>Alarm</CmdType>");
    ASSERT_FALSE(strAlarm.empty());
    EXPECT_EQ(Code(2), sgctest::Match(Body(strAlarm), "<DeviceID>([^<]*)</DeviceID>")) << strAlarm;
    EXPECT_EQ("2|4", sgctest::Match(Body(strAlarm), "<AlarmMethod>([0-9]+)</AlarmMethod>") + "|" +
                         sgctest::Match(Body(strAlarm), "<AlarmPriority>([0-9]+)</AlarmPriority>"))
        << strAlarm;
    const std::string strNotify = stPlatform.NextRequest("NOTIFY", "<CmdType>Alarm</CmdType>");
    ASSERT_FALSE(strNotify.empty());
    EXPECT_EQ(Code(2), sgctest::Match(Body(strNotify), "<DeviceID>([^<]*)</DeviceID>")) << strNotify;
}

/* A GB/T 28181 camera on channel 5 reports an alarm of its own (its own
 * code, motion): the alarm module has it (a bound client is told) and the
 * platform hears it by the channel's code. */
TEST_F(GbBinary, CamerasOwnAlarmReachesTheAlarmModuleAndThePlatform)
{
    const char *const pszCode = "34020000001320000005";
    VMP_SERVER_ADDR_S stAddr{};
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.2", &stAddr.stAddr);
    stAddr.u16Port = 5060;
    VMP_LOGIN_ACCOUNT_S stAcc{};
    snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", sgctest::kPassword);
    VMP_RES_ID_S stId{};
    snprintf(stId.szResId, sizeof(stId.szResId), "%s", pszCode);
    const VmpFrame stAdd = Ask(VmpRequest(VMP_MSG_IPC_ADD, m_stClient.NextSeq())
                                   .Ie(VMP_IE_SERVER_ADDR, stAddr)
                                   .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                   .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{3, 1, 1, 0})
                                   .Ie(VMP_IE_CHL_SPECIFIED, VMP_CHL_SPECIFIED_S{1})
                                   .Ie(VMP_IE_IPC_CHL_MAP, VMP_IPC_CHL_MAP_S{1, 5, 0})
                                   .Ie(VMP_IE_RES_ID, stId));
    ASSERT_EQ(0u, stAdd.stHead.u16Status);
    VMP_RES_CODE_S stChl{};
    ASSERT_TRUE(stAdd.IeAs(VMP_IE_RES_CODE, &stChl));
    sgctest::Camera cam(m_u16CameraSip, pszCode);
    cam.m_strRealm = kDeviceId;
    int s32Status = 0;
    for (int i = 0; i < 50 && s32Status != 401; i++) {
        cam.Register(3600);
        s32Status = cam.Status();
    }
    ASSERT_EQ(401, s32Status);
    cam.Register(3600, cam.Nonce());
    ASSERT_EQ(200, cam.Status());
    ASSERT_NO_FATAL_FAILURE(cam.Learn({"34020000001340000001"}, "6/3"));
    const std::regex reOnline("\r\n +[0-9]+ +IPC +Online");
    std::string strList;
    for (int i = 0; i < 50 && !std::regex_search(strList, reOnline); i++)
        strList = Mt("rm chanlist");
    ASSERT_TRUE(std::regex_search(strList, reOnline)) << strList;

    Platform stPlatform;
    ASSERT_NO_FATAL_FAILURE(SwitchOn(stPlatform, {}));
    VmpClient stBound;
    ASSERT_TRUE(stBound.Connect(m_u16Port));
    uint32_t u32BoundId = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stBound, kWaitMs, &u32BoundId));
    VmpFrame stBind;
    ASSERT_TRUE(stBound.Bind(u32BoundId, &stBind));
    ASSERT_EQ(0u, stBind.stHead.u16Status);

    /* motion (method 5, type 2), as the camera's own */
    cam.Manscdp("MESSAGE", sgctest::Doc("Notify", "<CmdType>Alarm</CmdType><SN>31</SN><DeviceID>" + std::string(pszCode) +
                                                      "</DeviceID><AlarmPriority>1</AlarmPriority><AlarmMethod>5"
                                                      "</AlarmMethod><AlarmTime>2026-12-14T10:00:00</AlarmTime>"
                                                      "<Info><AlarmType>2</AlarmType></Info>"));
    EXPECT_EQ(200, cam.Status());
    VmpFrame stNote;
    bool bMotion = false;
    while (!bMotion && stBound.WaitNotify(7, &stNote, kSipWaitMs)) {
        VMP_ALARM_TYPE_TIME_S stAlarm{};
        VMP_RES_CODE_S stSrc{};
        bMotion = stNote.IeAs(VMP_IE_ALARM_TYPE_TIME, &stAlarm) && stAlarm.u16AlarmType == 1 &&
                  stNote.IeAs(VMP_IE_RES_CODE, &stSrc) && stSrc.u8ChlID == stChl.u8ChlID;
    }
    EXPECT_TRUE(bMotion) << "no motion alarm of channel " << static_cast<int>(stChl.u8ChlID);
    /* the motion alarm (the channel's video loss may come before it: the
     * camera sends no video) */
    const std::string strAlarm = stPlatform.NextRequest("MESSAGE", "<AlarmMethod>5</AlarmMethod>");
    ASSERT_FALSE(strAlarm.empty());
    EXPECT_EQ(std::string(pszCode) + "|5|2",
              sgctest::Match(Body(strAlarm), "<DeviceID>([^<]*)</DeviceID>") + "|" +
                  sgctest::Match(Body(strAlarm), "<AlarmMethod>([0-9]+)</AlarmMethod>") + "|" +
                  sgctest::Match(Body(strAlarm), "<AlarmType>([0-9]+)</AlarmType>"))
        << strAlarm;
}

} // namespace
