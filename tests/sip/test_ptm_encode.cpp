/*
 * Golden bodies of the camera side's requests, the device side's
 * notifications and its record, preset, configuration, alarm reset and
 * RecordCmd/GuardCmd answers: the exact UTF-8 text, then the GB2312 bytes
 * that leave, turned back by iconv(1) and checked by xmllint. Also the
 * request message around a camera-side body, the SN counter, the
 * requester of the device side's own requests and event 6.
 */
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/bp/bp_time.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "src/main/core_main.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_answer.h"
#include "src/sip/ptm_build.h"
#include "src/sip/ptm_notify.h"
#include "src/sip/ptm_parse.h"
#include "src/sip/ptm_request.h"
#include "src/sip/ptm_wrap.h"
#include "src/sip/sgc_camera.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

namespace {

// Runs body builders over tables of cases and compares each text in full, then passes the
// successful ones through the message wrapper and checks the bytes that come out. Tpl holds a
// request message in memory and the tests add the records an encoder reads; encoders called
// without their record have to fail. The fixture stores codes, priorities, positions, a time zone
// and a fixed clock, and many expected values come from there rather than from the record passed
// in. The SN test depends on the order of its calls, and the event test hands data between module
// threads and the test under a mutex.
struct MsgFree {
    void operator()(SAI_MSG_HEAD_S *p) const { BP_MEM_FreeEx(&p, __FILE__, __LINE__); }
};
using MsgPtr = std::unique_ptr<SAI_MSG_HEAD_S, MsgFree>;

const char *const kOwn = "34020000002000000001"; /* record 131's local code */
const char *const kCam = "34020000001320000002";
const char *const kIn = "34020000001340000021";
const char *const kIn2 = "34020000001340000031"; /* an input of channel 3, which has no camera record */
// No root element here, unlike a full head, because the bodies below open with Query, Control,
// Notify or Response.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n";
const std::string k63(63, 'n');
const char *const kEmoji = "cam\xF0\x9F\x98\x80"; /* no GBK character for it */

/* A message buffer the encoders read their records from. */
class Tpl {
public:
    // 512 words of 8 bytes give the 4096 bytes that Add() passes as capacity, aligned for the
    // header.
    explicit Tpl(uint32_t u32Type = SAI_MSG_MESSAGE) : m_vec(4096 / 8, 0)
    {
        // Handle 3 and did 7 are picked to be recognised later: a camera request keeps the handle
        // but not the did, while a notification keeps the did.
        SAI_CreatMsgHeader(3, 0x04000001, 0, 0, 7, 0, 0, u32Type, Msg());
    }
    // The vector is never resized, so the pointer stays good while the Tpl lives.
    SAI_MSG_HEAD_S *Msg() { return reinterpret_cast<SAI_MSG_HEAD_S *>(m_vec.data()); }
    template <typename T>
    Tpl &Add(uint32_t u32Type, const T &st)
    {
        // EXPECT, because an ASSERT cannot return from a function with a result. The record is
        // stored as its sizeof(T) raw bytes, so T has to be a plain struct without owned memory.
        EXPECT_EQ(SAI_AddIE(u32Type, &st, sizeof(T), 4096, Msg()), 0u);
        return *this;
    }

private:
    std::vector<uint64_t> m_vec;
};

// The peer code is a parameter, but the tests here use the camera's. It becomes the DeviceID in
// several encoders and the user of the To and request lines.
PTM_SG_DEST_S Dest(const char *pszPeer = kCam)
{
    PTM_SG_DEST_S st{};
    (void)snprintf(st.szLocalCode, sizeof(st.szLocalCode), "%s", kOwn);
    (void)snprintf(st.szPeerCode, sizeof(st.szPeerCode), "%s", pszPeer);
    // Host byte order, while the peer address below is in network order. The message test expects
    // both in host order, so the encoder converts one of them and not the other.
    st.u32LocalAddr = 0xC0A80001;        /* 192.168.0.1 */
    st.u32PeerAddr = htonl(0xC0A80040);  /* 192.168.0.64 */
    st.u16LocalPort = 5060;
    // Differs from the local port, so exchanged ends show up in the From and To checks.
    st.u16PeerPort = 5070;
    return st;
}

// Returns exactly u32BodyLen bytes, still in the encoding of the message: GB2312 for converted
// bodies. A failed read is reported here, and the caller carries on with whatever text results.
std::string BodyOf(const SAI_MSG_HEAD_S *pst)
{
    auto upBody = std::make_unique<SAI_IE_BODY_S>();
    EXPECT_EQ(SAI_ReadIE(pst, SAI_IE_TYPE_BODY, upBody.get()), 0u);
    return std::string(upBody->szBody, upBody->u32BodyLen);
}

class PtmEncodeTest : public ::testing::Test {
protected:
    // Besides starting the configuration, this stores what the builders look up on their own.
    // Changing a code, priority or position here changes expected texts far below, above all in
    // the alarm reports.
    void SetUp() override
    {
        BP_ModResetAll();
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        ASSERT_EQ(CORE_RegCfgRecords(), 0u);
        ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
        SYS_BoardSet("analog_channels", "0");
        SYS_BoardSet("digital_channels", "4");
        CFG_SIP_S stSip{};
        // Read, changed and written back, so the other SIP settings keep the values they had. The
        // changed field is the code that notifications give as their own DeviceID.
        ASSERT_EQ(Cfg_Get(CFG_SIP_CMD, &stSip), 0u);
        (void)snprintf(stSip.szLocalDomain, sizeof(stSip.szLocalDomain), "%s", kOwn);
        ASSERT_EQ(Cfg_Set(CFG_SIP_CMD, &stSip), 0u);
        GB_CAM_CODE_S stCam{};
        stCam.stResCode.u8ChlID = 2;
        (void)snprintf(stCam.szCode, sizeof(stCam.szCode), "%s", kCam);
        // Shows up as AlarmPriority 3 in the motion report of this camera; the position below is
        // printed in the same report.
        stCam.u8Option = 3;
        stCam.dLongitude = 120.25;
        stCam.dLatitude = 30.5;
        ASSERT_EQ(PTM_CONF_SetCamGBInfoByChnID(&stCam), 0u);
        GB_ALARM_IN_CODE_S stIn{};
        // The alarm cases find this input by device type 17, mapping channel 2 and input 1. Its
        // option 2 becomes the AlarmPriority of its reports.
        stIn.stResCode = {17, 0, 2, 0, 0, 0, 0, 1};
        (void)snprintf(stIn.szCode, sizeof(stIn.szCode), "%s", kIn);
        stIn.u8Option = 2;
        ASSERT_EQ(PTM_CONF_SetAlarmInGbInfoByChlId(&stIn), 0u);
        // The same struct is stored again with another mapping channel, code and option; device
        // type and input number stay as before. The second record therefore differs from the first
        // by its channel 3.
        stIn.stResCode.u8MappingChlIndex = 3;
        (void)snprintf(stIn.szCode, sizeof(stIn.szCode), "%s", kIn2);
        stIn.u8Option = 4;
        ASSERT_EQ(PTM_CONF_SetAlarmInGbInfoByChlId(&stIn), 0u);
        // The user name here is longer than the requester record can hold; the login user test
        // relies on that to see it cut.
        CFG_GB_DOMAIN_S stGb{};
        stGb.stServerAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        stGb.u16ServerPort = 15060;
        (void)snprintf(stGb.szUserName, sizeof(stGb.szUserName), "platform-user-with-a-long-name");
        ASSERT_EQ(Cfg_Set(CFG_GB_DOMAIN_CMD, &stGb), 0u);
        /* the recorder's zone: UTC+8, no daylight saving */
        const BP_TIME_ZONE_S stZone = {480, 0, 0, 0};
        ASSERT_EQ(BP_SetTimeWithZone(0, &stZone, nullptr, nullptr), 0u);
        // Set after the zone, so this instant is what the clock shows when a test begins.
        SYS_ClockSetRealTime(1700000000); /* 2023-11-15T06:13:20 in UTC+8 */
    }
    // The zone belongs to the process and not to the fixture, so it goes back to UTC; otherwise
    // later tests in the same program would format times eight hours ahead.
    void TearDown() override
    {
        const BP_TIME_ZONE_S stUtc = {0, 0, 0, 0};
        (void)BP_SetTimeWithZone(0, &stUtc, nullptr, nullptr);
        Cfg_DeInit();
        BP_ModResetAll();
    }
    /* The GB2312 bytes that leave, back through iconv(1), must read as
     * strBack; xmllint must accept them. */
    void GbCheck(const std::string &strGb, const std::string &strBack)
    {
        // One file per call, since a table test checks many bodies in the same directory.
        const std::string strPath = m_root.Dir() + "/body" + std::to_string(m_u32N++) + ".xml";
        // The stream is a temporary and closes with the statement, so the tools below read a
        // finished file.
        std::ofstream(strPath, std::ios::binary) << strGb;
        TestProcess conv({"iconv", "-f", "GB2312", "-t", "UTF-8", strPath}, m_root.Dir());
        // An exit code that was not filled in stays -1 and fails the comparison with 0.
        int s32Code = -1;
        ASSERT_TRUE(conv.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(s32Code, 0) << conv.Stderr();
        EXPECT_EQ(conv.Stdout(), strBack);
        // Works on the GB2312 file and not on the converted text, so declaration and bytes have to
        // agree.
        TestProcess lint({"xmllint", "--noout", strPath}, m_root.Dir());
        ASSERT_TRUE(lint.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(s32Code, 0) << lint.Stderr();
    }
    /* A device-side body through the MESSAGE wrapper. */
    void SentCheck(const std::string &strUtf8, const std::string &strBack)
    {
        // A new request for each body. The address pair is all zero, as the checks here look at
        // the body and not at the addressing.
        Tpl stReq;
        PTM_SIP_ADDR_S stPair{};
        SAI_MSG_HEAD_S *pRaw = nullptr;
        ASSERT_EQ(PTM_SAI_EncodeMessageMsg(strUtf8.data(), static_cast<uint32_t>(strUtf8.size()), stReq.Msg(),
                                           &stPair, 7100, &pRaw),
                  0u);
        MsgPtr up(pRaw);
        // strBack differs from strUtf8 when a character has no GB2312 form; otherwise callers pass
        // the same text twice.
        GbCheck(BodyOf(up.get()), strBack);
    }
    TestRoot m_root;
    uint32_t m_u32N = 0;
};

/* ---- Camera-side requests ---- */

std::string Req(const char *pszRoot, const char *pszCmd, uint32_t u32SN, const std::string &strDevice,
                const std::string &strInner)
{
    // strInner goes between DeviceID and the closing root tag, so each case spells out just the
    // elements that are its own.
    return kDecl + "<" + pszRoot + ">\r\n<CmdType>" + pszCmd + "</CmdType>\r\n<SN>" + std::to_string(u32SN) +
           "</SN>\r\n<DeviceID>" + strDevice + "</DeviceID>\r\n" + strInner + "</" + pszRoot + ">\r\n";
}

// Each case calls one builder and names its return code and text. Refused cases stop at the code;
// the others also go through the request message and the two tools.
TEST_F(PtmEncodeTest, RequestBodiesGolden)
{
    auto Conf = [](const std::string &strName) {
        PTM_CONFIG_INFO_S st{};
        (void)snprintf(st.szDeviceID, sizeof(st.szDeviceID), "%s", kCam);
        (void)snprintf(st.szName, sizeof(st.szName), "%s", strName.c_str());
        // These three reach the body when the flag given to PTM_DeviceConfigBody is false. With
        // true, as in the name cases, BasicParam contains the name alone.
        st.u32Expiration = 3600;
        st.u32HeartBeatInterval = 60;
        st.u32HeartBeatCount = 3;
        return st;
    };
    // The record starts with the two middle points and the two lengths and ends with 704 and 576,
    // but the XML prints Length 704 and Width 576 first. Different numbers in each place make a
    // swapped pair visible.
    PTM_ZOOM_CMD_S stZoomIn = {0x1101, {}, 10, 20, 30, 40, 704, 576};
    PTM_ZOOM_CMD_S stZoomOut = stZoomIn;
    // Everything but the code is shared: 0x1101 gives the element DragZoomIn, 0x1102 gives
    // DragZoomOut.
    stZoomOut.u16Code = 0x1102;
    const std::string strZoom = "<Length>704</Length>\r\n<Width>576</Width>\r\n<MidPointX>10</MidPointX>\r\n"
                                "<MidPointY>20</MidPointY>\r\n<LengthX>30</LengthX>\r\n<LengthY>40</LengthY>\r\n";
    struct Case {
        const char *pszName;
        std::function<uint32_t(std::string *)> fn;
        // The table uses two failure codes: 102 for a command or value that is refused, 100 for a
        // known command that has no element in the body.
        uint32_t u32Ret;
        std::string strWant, strBack; /* strBack empty: the same as strWant */
    };
    const Case astCases[] = {
        {"catalog", [](std::string *p) { return PTM_QueryCmdBody(PTM_CMD_CATALOG, 9, kCam, p); }, 0,
         Req("Query", "Catalog", 9, kCam, ""), ""},
        {"device info", [](std::string *p) { return PTM_QueryCmdBody(PTM_CMD_DEVICE_INFO, 10, kCam, p); }, 0,
         Req("Query", "DeviceInfo", 10, kCam, ""), ""},
        {"config download", [](std::string *p) { return PTM_QueryCmdBody(PTM_CMD_CONFIG_DOWNLOAD, 11, kCam, p); }, 0,
         Req("Query", "ConfigDownload", 11, kCam, "<ConfigType>BasicParam/VideoParamOpt</ConfigType>\r\n"), ""},
        {"no other query", [](std::string *p) { return PTM_QueryCmdBody(PTM_CMD_PTZ, 1, kCam, p); }, 102, "", ""},
        {"device config", [&](std::string *p) { return PTM_DeviceConfigBody(Conf("Gate"), 12, false, p); }, 0,
         Req("Control", "DeviceConfig", 12, kCam,
             "<BasicParam>\r\n<Name>Gate</Name>\r\n<Expiration>3600</Expiration>\r\n<HeartBeatInterval>60"
             "</HeartBeatInterval>\r\n<HeartBeatCount>3</HeartBeatCount>\r\n</BasicParam>\r\n"),
         ""},
        {"name with & and <", [&](std::string *p) { return PTM_DeviceConfigBody(Conf("Gate & <Door>"), 13, true, p); },
         0, Req("Control", "DeviceConfig", 13, kCam, "<BasicParam>\r\n<Name>Gate &amp; &lt;Door&gt;</Name>\r\n</BasicParam>\r\n"),
         ""},
        {"Chinese name", [&](std::string *p) { return PTM_DeviceConfigBody(Conf("大门摄像机"), 14, true, p); }, 0,
         Req("Control", "DeviceConfig", 14, kCam, "<BasicParam>\r\n<Name>大门摄像机</Name>\r\n</BasicParam>\r\n"), ""},
        {"63-character name", [&](std::string *p) { return PTM_DeviceConfigBody(Conf(k63), 15, true, p); }, 0,
         Req("Control", "DeviceConfig", 15, kCam, "<BasicParam>\r\n<Name>" + k63 + "</Name>\r\n</BasicParam>\r\n"), ""},
        {"outside GBK", [&](std::string *p) { return PTM_DeviceConfigBody(Conf(kEmoji), 16, true, p); }, 0,
         Req("Control", "DeviceConfig", 16, kCam,
             std::string("<BasicParam>\r\n<Name>") + kEmoji + "</Name>\r\n</BasicParam>\r\n"),
         Req("Control", "DeviceConfig", 16, kCam, "<BasicParam>\r\n<Name>cam?</Name>\r\n</BasicParam>\r\n")},
        {"guard", [](std::string *p) { return PTM_DevCtrlCmdBody(PTM_CMD_GUARD_CMD, 17, kIn, p); }, 0,
         Req("Control", "DeviceControl", 17, kIn, "<GuardCmd>SetGuard</GuardCmd>\r\n"), ""},
        {"reboot", [](std::string *p) { return PTM_DevCtrlCmdBody(PTM_CMD_TELE_BOOT, 18, kCam, p); }, 0,
         Req("Control", "DeviceControl", 18, kCam, "<TeleBoot>Boot</TeleBoot>\r\n"), ""},
        {"alarm reset", [](std::string *p) { return PTM_DevCtrlCmdBody(PTM_CMD_ALARM_CMD, 19, kIn, p); }, 0,
         Req("Control", "DeviceControl", 19, kIn,
             "<AlarmCmd>ResetAlarm</AlarmCmd>\r\n<Info><AlarmMethod>2</AlarmMethod></Info>\r\n"),
         ""},
        {"I-frame", [](std::string *p) { return PTM_DevCtrlCmdBody(PTM_CMD_IFRAME_CMD, 20, kCam, p); }, 0,
         Req("Control", "DeviceControl", 20, kCam, "<IFameCmd>Send</IFameCmd>\r\n"), ""},
        {"RecordCmd is no camera request",
         [](std::string *p) { return PTM_DevCtrlCmdBody(PTM_CMD_RECORD_CMD, 21, kCam, p); }, 102, "", ""},
        {"drag zoom in", [&](std::string *p) { return PTM_ZoomCmdBody(stZoomIn, 22, kCam, p); }, 0,
         Req("Control", "DeviceControl", 22, kCam, "<DragZoomIn>\r\n" + strZoom + "</DragZoomIn>\r\n"), ""},
        {"drag zoom out", [&](std::string *p) { return PTM_ZoomCmdBody(stZoomOut, 23, kCam, p); }, 0,
         Req("Control", "DeviceControl", 23, kCam, "<DragZoomOut>\r\n" + strZoom + "</DragZoomOut>\r\n"), ""},
        {"zoom code without element",
         [&](std::string *p) {
             PTM_ZOOM_CMD_S st = stZoomIn;
             st.u16Code = 0x1001; /* cruise: 0x88 */
             return PTM_ZoomCmdBody(st, 24, kCam, p);
         },
         100, "", ""},
        {"PTZ preset set 5",
         [](std::string *p) {
             // The last byte of the expected command is the low byte of the sum of the seven
             // before it: A5+0F+00+81+00+05+F0 is 22A, hence 2A. The 05 is the preset number from
             // the record.
             const PTM_PTZ_CMD_S st = {0x601, 1, 5, 0, 0, 0, 0};
             return PTM_PtzCmdBody(st, 25, kCam, p);
         },
         0, Req("Control", "DeviceControl", 25, kCam, "<PTZCmd>A50F00810005F02A</PTZCmd>\r\n"), ""},
        {"PTZ all stop",
         [](std::string *p) {
             // With no movement the four middle bytes are zero and the sum is 1A4, so the command
             // ends in A4.
             const PTM_PTZ_CMD_S st = {0x901, 0, 0, 0, 0, 0, 0};
             return PTM_PtzCmdBody(st, 26, kCam, p);
         },
         0, Req("Control", "DeviceControl", 26, kCam, "<PTZCmd>A50F00000000F0A4</PTZCmd>\r\n"), ""},
        {"PTZ cruise: encoded, but no element",
         [](std::string *p) {
             // Fails at another point than the speed case below: the result is 100 here and 102
             // there.
             const PTM_PTZ_CMD_S st = {0x1001, 1, 2, 0, 0, 0, 0};
             return PTM_PtzCmdBody(st, 27, kCam, p);
         },
         100, "", ""},
        {"PTZ speed 10",
         [](std::string *p) {
             // Refused because of its value, the speed of 10, so no body is expected.
             const PTM_PTZ_CMD_S st = {0x402, 1, 10, 1, 1, 0, 0};
             return PTM_PtzCmdBody(st, 28, kCam, p);
         },
         102, "", ""},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        std::string strBody;
        // ASSERT ends the whole test at the first wrong code, since the text checks below would
        // have nothing sound to compare.
        ASSERT_EQ(c.fn(&strBody), c.u32Ret);
        if (c.u32Ret != 0)
            continue;
        EXPECT_EQ(strBody, c.strWant);
        /* what leaves: the request message's GB2312 body */
        Tpl stTpl;
        // The destination is the one field that the plain request needs; without it the call
        // returns SAI_ERR_IE_NOT_FOUND, as the next test shows.
        stTpl.Add(IE_TYPE_SG_DEST, Dest());
        SAI_MSG_HEAD_S *pRaw = nullptr;
        ASSERT_EQ(PTM_CommonCmdTransToSai(strBody.data(), static_cast<uint32_t>(strBody.size()), stTpl.Msg(), &pRaw),
                  0u);
        MsgPtr up(pRaw);
        // An empty strBack stands for a body that survives the conversion unchanged; the emoji
        // case is the one here that fills it in.
        GbCheck(BodyOf(up.get()), c.strBack.empty() ? c.strWant : c.strBack);
    }
}

// Checks everything around the body: total size, header values, which fields there are and in what
// order, and which end of the destination record fills which field.
TEST_F(PtmEncodeTest, RequestMessageAddressesTheCamera)
{
    const std::string strBody = Req("Query", "Catalog", 1, kCam, "");
    struct Case {
        const char *pszName;
        bool bExpires, bEvent;
        uint32_t u32Type, u32Size;
    };
    // The sizes add up from the fields: Expires adds 12 bytes to the 10112 of the plain message,
    // and Event another 104, giving 10228. The body has a fixed size, so its text plays no part.
    const Case astCases[] = {
        {"MESSAGE", false, false, SAI_MSG_MESSAGE, 10112},
        {"SUBSCRIBE", true, true, SAI_MSG_SUBSCRIBE, 10228},
        {"Expires only", true, false, SAI_MSG_SUBSCRIBE, 10124},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        Tpl stTpl(c.u32Type);
        const SAI_IE_U32_S stExp = {.u32Value = 3600};
        SAI_IE_EVENT_S stEvent{};
        stEvent.u32Len = SAI_SetText(stEvent.szEvent, sizeof(stEvent.szEvent), "Catalog");
        // Expires and Event are optional and copied when present. The destination is always added
        // but does not appear as a field of the result; it is turned into From, To, request line
        // and Contact.
        if (c.bExpires)
            stTpl.Add(SAI_IE_TYPE_EXPIRES, stExp);
        if (c.bEvent)
            stTpl.Add(SAI_IE_TYPE_EVENT, stEvent);
        stTpl.Add(IE_TYPE_SG_DEST, Dest());
        SAI_MSG_HEAD_S *pRaw = nullptr;
        ASSERT_EQ(PTM_CommonCmdTransToSai(strBody.data(), static_cast<uint32_t>(strBody.size()), stTpl.Msg(), &pRaw),
                  0u);
        MsgPtr up(pRaw);
        EXPECT_EQ(sizeof(SAI_MSG_HEAD_S) + up->u32IELen, c.u32Size);
        // Taken over from the template, where the constructor set it.
        EXPECT_EQ(up->usHandle, 3u);
        EXPECT_EQ(up->u32MsgType, c.u32Type);
        EXPECT_EQ(up->u32CtlId, 0u); /* the sender sets it */
        // The template has did 7, so this zero shows that the value is dropped for a new request.
        EXPECT_EQ(up->did, 0u);
        /* the fields in order */
        std::vector<uint32_t> vecTypes;
        const auto *pc = reinterpret_cast<const uint8_t *>(up.get()) + sizeof(SAI_MSG_HEAD_S);
        // The step depends on each field, so the loop header has none: payload length plus the
        // size of the field header.
        for (uint32_t u32Off = 0; u32Off < up->u32IELen;) {
            SAI_IE_S stIe{};
            memcpy(&stIe, pc + u32Off, sizeof(stIe));
            vecTypes.push_back(stIe.u32IEType);
            u32Off += sizeof(SAI_IE_S) + stIe.u32IELen;
        }
        std::vector<uint32_t> vecWant;
        if (c.bExpires)
            vecWant.push_back(SAI_IE_TYPE_EXPIRES);
        if (c.bEvent)
            vecWant.push_back(SAI_IE_TYPE_EVENT);
        // These five follow in every case, after whichever optional fields were copied.
        for (uint32_t u32 : {SAI_IE_TYPE_FROM, SAI_IE_TYPE_TO, SAI_IE_TYPE_REQUEST_LINE, SAI_IE_TYPE_CONTACT,
                             SAI_IE_TYPE_BODY})
            vecWant.push_back(u32);
        EXPECT_EQ(vecTypes, vecWant);
        // From and To are read into the same struct type, so the two different codes and ports
        // below are what tells the ends apart.
        SAI_IE_FROM_S stFrom{}, stTo{};
        ASSERT_EQ(SAI_ReadIE(up.get(), SAI_IE_TYPE_FROM, &stFrom), 0u);
        ASSERT_EQ(SAI_ReadIE(up.get(), SAI_IE_TYPE_TO, &stTo), 0u);
        EXPECT_STREQ(stFrom.szUser, kOwn);
        EXPECT_EQ(stFrom.u32Ip, 0xC0A80001u);
        EXPECT_EQ(stFrom.u16Port, 5060u);
        EXPECT_STREQ(stTo.szUser, kCam);
        EXPECT_EQ(stTo.u32Ip, 0xC0A80040u); /* held in network order, sent in host order */
        EXPECT_EQ(stTo.u16Port, 5070u);
        EXPECT_EQ(stTo.u16HostType, SAI_HOST_IPV4);
        SAI_IE_REQ_LINE_S stLine{};
        ASSERT_EQ(SAI_ReadIE(up.get(), SAI_IE_TYPE_REQUEST_LINE, &stLine), 0u);
        EXPECT_STREQ(stLine.szUser, kCam);
        EXPECT_EQ(stLine.u32Ip, 0xC0A80040u);
        EXPECT_EQ(stLine.u16Port, 5070u);
        auto upContact = std::make_unique<SAI_IE_CONTACT_S>();
        ASSERT_EQ(SAI_ReadIE(up.get(), SAI_IE_TYPE_CONTACT, upContact.get()), 0u);
        EXPECT_EQ(upContact->u16Num, 1u);
        EXPECT_STREQ(upContact->astItem[0].szUser, kOwn);
        EXPECT_EQ(upContact->astItem[0].u16Port, 5060u);
        auto upBody = std::make_unique<SAI_IE_BODY_S>();
        ASSERT_EQ(SAI_ReadIE(up.get(), SAI_IE_TYPE_BODY, upBody.get()), 0u);
        EXPECT_STREQ(upBody->szType, "application");
        EXPECT_STREQ(upBody->szSubType, "MANSCDP+xml");
        // Can be compared with the UTF-8 input directly, because this body is plain ASCII and
        // reads the same in GB2312.
        EXPECT_EQ(std::string(upBody->szBody, upBody->u32BodyLen), strBody);
    }
    /* without a destination, or with a body that is not UTF-8: nothing */
    Tpl stBare;
    // Stays null through both refused calls below; the check at the end covers the two together.
    SAI_MSG_HEAD_S *pRaw = nullptr;
    EXPECT_EQ(PTM_CommonCmdTransToSai(strBody.data(), static_cast<uint32_t>(strBody.size()), stBare.Msg(), &pRaw),
              static_cast<uint32_t>(SAI_ERR_IE_NOT_FOUND));
    Tpl stTpl;
    stTpl.Add(IE_TYPE_SG_DEST, Dest());
    // C3 opens a two-byte UTF-8 sequence, and the bracket after it is no continuation byte, so the
    // text is invalid and the call returns 112.
    const std::string strBad = "<Name>\xC3(</Name>";
    EXPECT_EQ(PTM_CommonCmdTransToSai(strBad.data(), static_cast<uint32_t>(strBad.size()), stTpl.Msg(), &pRaw), 112u);
    EXPECT_EQ(pRaw, nullptr);
}

TEST_F(PtmEncodeTest, EncodersTakeTheirRecordsAndANewSn)
{
    /* the counter: 65535 is followed by 2 */
    uint32_t u32SN = SGC_GetSN();
    // 70000 steps are more than one full round of the counter, so 65535 is met from any start, and
    // a counter that skips it ends in a failed ASSERT instead of an endless loop.
    for (uint32_t i = 0; i < 70000 && u32SN != 65535; i++)
        u32SN = SGC_GetSN();
    ASSERT_EQ(u32SN, 65535u);
    EXPECT_EQ(SGC_GetSN(), 2u);
    EXPECT_EQ(SGC_GetSN(), 3u);

    Tpl stTpl;
    stTpl.Add(IE_TYPE_SG_DEST, Dest());
    SAI_MSG_HEAD_S *pRaw = nullptr;
    // Receives the SN the encoder used; it has to be the same 4 that stands in the body.
    uint32_t u32Got = 0;
    ASSERT_EQ(PTM_CatalogCmdXMLEnc(stTpl.Msg(), &pRaw, &u32Got), 0u);
    MsgPtr upCatalog(pRaw);
    EXPECT_EQ(u32Got, 4u);
    EXPECT_EQ(BodyOf(upCatalog.get()), Req("Query", "Catalog", 4, kCam, ""));
    /* the subscription has the same body with the next SN */
    Tpl stSub(SAI_MSG_SUBSCRIBE);
    stSub.Add(IE_TYPE_SG_DEST, Dest());
    ASSERT_EQ(PTM_SubCatalogCmdXMLEnc(stSub.Msg(), &pRaw), 0u);
    MsgPtr upSub(pRaw);
    EXPECT_EQ(BodyOf(upSub.get()), Req("Query", "Catalog", 5, kCam, ""));
    EXPECT_EQ(upSub->u32MsgType, static_cast<uint32_t>(SAI_MSG_SUBSCRIBE));
    /* DeviceConfig goes to the configuration record's DeviceID */
    PTM_CONFIG_INFO_S stConf{};
    (void)snprintf(stConf.szDeviceID, sizeof(stConf.szDeviceID), "%s", kIn);
    (void)snprintf(stConf.szName, sizeof(stConf.szName), "Door");
    Tpl stCfg;
    // The record names kIn while the destination names the camera, so the expected kIn shows which
    // of the two the encoder uses.
    stCfg.Add(IE_TYPE_SG_DEST, Dest()).Add(IE_TYPE_CONFIG_INFO, stConf);
    ASSERT_EQ(PTM_ConfigDeviceNameXMLEnc(stCfg.Msg(), &pRaw), 0u);
    MsgPtr upName(pRaw);
    EXPECT_EQ(BodyOf(upName.get()),
              Req("Control", "DeviceConfig", 6, kIn, "<BasicParam>\r\n<Name>Door</Name>\r\n</BasicParam>\r\n"));
    /* a PTZ command that cannot be encoded takes no SN; a missing record */
    const PTM_PTZ_CMD_S stBad = {0xF01, 1, 1, 0, 0, 0, 0};
    Tpl stPtz;
    stPtz.Add(IE_TYPE_SG_DEST, Dest()).Add(IE_TYPE_PTZ_CMD, stBad);
    EXPECT_EQ(PTM_PtzCmdXMLEnc(stPtz.Msg(), &pRaw), 102u);
    // stTpl has a destination but no PTZ or zoom record, so these two calls fail on the missing
    // record and not on its contents.
    EXPECT_EQ(PTM_PtzCmdXMLEnc(stTpl.Msg(), &pRaw), static_cast<uint32_t>(SAI_ERR_IE_NOT_FOUND));
    EXPECT_EQ(PTM_ZoomCmdXMLEnc(stTpl.Msg(), &pRaw), static_cast<uint32_t>(SAI_ERR_IE_NOT_FOUND));
    EXPECT_EQ(PTM_DevCtrlCmdXMLEnc(stTpl.Msg(), PTM_CMD_RECORD_CMD, &pRaw), 102u);
    ASSERT_EQ(PTM_DevCtrlCmdXMLEnc(stTpl.Msg(), PTM_CMD_IFRAME_CMD, &pRaw), 0u);
    MsgPtr upFrame(pRaw);
    // The name request took 6, so the 8 means that one number was used up by the refused calls in
    // between. A failed call can leave a gap in the sequence.
    EXPECT_EQ(BodyOf(upFrame.get()), Req("Control", "DeviceControl", 8, kCam, "<IFameCmd>Send</IFameCmd>\r\n"));
}

/* ---- Device-side notifications ---- */

std::string NotifyCatalog(uint32_t u32SN, const std::string &strItem, const char *pszEvent)
{
    // SN and DeviceID come before CmdType here, while the requests and the full catalog change put
    // CmdType first. The comparison is exact, so the two layouts cannot share a helper.
    return kDecl + "<Notify>\r\n<SN>" + std::to_string(u32SN) + "</SN>\r\n<DeviceID>" + kOwn +
           "</DeviceID>\r\n<CmdType>Catalog</CmdType>\r\n<SumNum>1</SumNum>\r\n<DeviceList Num=\"1\">\r\n<Item>\r\n"
           "<DeviceID>" + strItem + "</DeviceID>\r\n<Event>" + pszEvent + "</Event>\r\n</Item>\r\n</DeviceList>\r\n"
           "</Notify>\r\n";
}

// Runs the short notification, which gives an item's code and event or an alarm, first as a body
// and then through the NOTIFY wrapper.
TEST_F(PtmEncodeTest, SimpleNotificationsGolden)
{
    struct Case {
        uint32_t u32Event;
        uint16_t u16Alarm;
        uint32_t u32Ret;
        std::string strWant;
    };
    const std::string strAlarm = kDecl + "<Notify>\r\n<SN>7</SN>\r\n<DeviceID>" + kIn +
                                 "</DeviceID>\r\n<CmdType>Alarm</CmdType>\r\n<AlarmPriority>1</AlarmPriority>\r\n"
                                 "<AlarmMethod>5</AlarmMethod>\r\n<AlarmType>2</AlarmType>\r\n"
                                 "<AlarmTime>2023-11-15T06:13:20</AlarmTime>\r\n</Notify>\r\n";
    // Differs from the text above by AlarmMethod 2 and by having no AlarmType element.
    const std::string strInput = kDecl + "<Notify>\r\n<SN>7</SN>\r\n<DeviceID>" + kIn +
                                 "</DeviceID>\r\n<CmdType>Alarm</CmdType>\r\n<AlarmPriority>1</AlarmPriority>\r\n"
                                 "<AlarmMethod>2</AlarmMethod>\r\n<AlarmTime>2023-11-15T06:13:20</AlarmTime>\r\n"
                                 "</Notify>\r\n";
    // Events 0 and 4 both read ON. Events 5 and 6 are refused here because they need the full
    // item; PTM_NotifyBodyV2 accepts them.
    const Case astCases[] = {
        {0, 0, 0, NotifyCatalog(7, kIn, "ON")},    {1, 0, 0, NotifyCatalog(7, kIn, "OFF")},
        {2, 0, 0, NotifyCatalog(7, kIn, "DEL")},   {3, 0, 0, NotifyCatalog(7, kIn, "VLOST")},
        {4, 0, 0, NotifyCatalog(7, kIn, "ON")},    {5, 0, 102, ""},
        {6, 0, 102, ""},                           {8, 0, 102, ""},
        {7, 1, 0, strAlarm},  /* motion: method 5, type 2 */
        {7, 4, 0, strInput},  /* alarm input: no GB type */
        {7, 3, 102, ""},      /* no GB meaning */
    };
    for (const Case &c : astCases) {
        // Puts both keys into one number for the trace: event 7 with alarm 4 shows as 704.
        SCOPED_TRACE(c.u32Event * 100 + c.u16Alarm);
        PTM_NOTIFY_BODY_S st{};
        st.u32SN = 7;
        (void)snprintf(st.szDeviceID, sizeof(st.szDeviceID), "%s", kIn);
        st.u32Event = c.u32Event;
        st.u16AlarmType = c.u16Alarm;
        std::string strBody;
        ASSERT_EQ(PTM_NotifyBody(st, &strBody), c.u32Ret);
        if (c.u32Ret == 0) {
            EXPECT_EQ(strBody, c.strWant);
        }
    }
    /* through the NOTIFY wrapper: needs the subscription's Event */
    PTM_NOTIFY_BODY_S st{};
    st.u32SN = 7;
    (void)snprintf(st.szDeviceID, sizeof(st.szDeviceID), "%s", kIn);
    st.u32Event = 3;
    SAI_IE_EVENT_S stEvent{};
    stEvent.u32Len = SAI_SetText(stEvent.szEvent, sizeof(stEvent.szEvent), "Catalog");
    Tpl stReq(SAI_MSG_SUBSCRIBE);
    stReq.Add(IE_TYPE_NOTIFY_BODY, st).Add(IE_TYPE_SIP_ADDR, PTM_SIP_ADDR_S{});
    SAI_MSG_HEAD_S *pRaw = nullptr;
    // The template is a SUBSCRIBE with the record and the addresses but no Event, so this has to
    // fail. The same message succeeds once the Event is added, so the refusal leaves it usable.
    EXPECT_EQ(PTM_NotifyMsgXMLEncSG2GB(stReq.Msg(), &pRaw), static_cast<uint32_t>(SAI_ERR_IE_NOT_FOUND));
    stReq.Add(SAI_IE_TYPE_EVENT, stEvent);
    ASSERT_EQ(PTM_NotifyMsgXMLEncSG2GB(stReq.Msg(), &pRaw), 0u);
    MsgPtr up(pRaw);
    // The type changes from SUBSCRIBE to the notification within that subscription, and the did of
    // the subscription is kept.
    EXPECT_EQ(up->u32MsgType, static_cast<uint32_t>(SAI_MSG_INSUB_NOTIFY));
    EXPECT_EQ(up->did, 7u);
    GbCheck(BodyOf(up.get()), NotifyCatalog(7, kIn, "VLOST"));
}

// A camera item for the full notifications. Its SN of 9 differs from the 11 in the notification
// record, so the tests can see which record the number is taken from.
PTM_CATALOG_ITEM_S Item(const std::string &strName)
{
    PTM_CATALOG_ITEM_S st{};
    st.u32SN = 9;
    st.u32SumNum = 1;
    st.u32ListNum = 1;
    (void)snprintf(st.szItemID, sizeof(st.szItemID), "%s", kCam);
    (void)snprintf(st.szName, sizeof(st.szName), "%s", strName.c_str());
    (void)snprintf(st.szParentID, sizeof(st.szParentID), "%s", kOwn);
    (void)snprintf(st.szAddress, sizeof(st.szAddress), "192.168.1.64");
    (void)snprintf(st.szPassword, sizeof(st.szPassword), "secret"); /* never sent */
    st.u16Port = 8000;
    st.u8Status = 1;
    // 4 in the record is printed as PTZType 3.
    st.u8PTZType = 4;
    // Gives StreamNum 2. No Resolution element is expected, as this fixture stores no resolutions
    // for the camera.
    st.u8ResNum = 2;
    return st;
}

std::string FullItem(const char *pszEvent, const std::string &strName)
{
    // Not the same layout as an item in a catalog answer: an Event follows the DeviceID,
    // Manufacturer, Model and Owner are empty instead of NONE, and there is no Block element.
    return kDecl + "<Notify>\r\n<CmdType>Catalog</CmdType>\r\n<SN>11</SN>\r\n<DeviceID>" + kOwn +
           "</DeviceID>\r\n<SumNum>1</SumNum>\r\n<DeviceList Num=\"1\">\r\n<Item>\r\n<DeviceID>" + kCam +
           "</DeviceID>\r\n<Event>" + pszEvent + "</Event>\r\n<Name>" + strName +
           "</Name>\r\n<Manufacturer></Manufacturer>\r\n<Model></Model>\r\n<Owner></Owner>\r\n<CivilCode></CivilCode>"
           "\r\n<Address>192.168.1.64</Address>\r\n<Parental>0</Parental>\r\n<ParentID>" + kOwn +
           "</ParentID>\r\n<SafetyWay>0</SafetyWay>\r\n<RegisterWay>0</RegisterWay>\r\n<CertNum>0</CertNum>\r\n"
           "<Certifiable>0</Certifiable>\r\n<ErrCode>0</ErrCode>\r\n<EndTime>2039-12-12T22:28:57</EndTime>\r\n"
           "<Secrecy>0</Secrecy>\r\n<IPAddress>192.168.1.64</IPAddress>\r\n<Port>8000</Port>\r\n"
           "<Password></Password>\r\n<Status>ON</Status>\r\n<Info>\r\n<StreamNum>2</StreamNum>\r\n"
           "<PTZType>3</PTZType></Info>\r\n<Longitude>0.000000</Longitude>\r\n<Latitude>0.000000</Latitude>\r\n"
           "</Item>\r\n</DeviceList>\r\n</Notify>\r\n";
}

// Covers two builders: one writes the complete item for an added or changed channel, the other
// just the code and an event derived from the channel status.
TEST_F(PtmEncodeTest, CatalogChangeAndStatusNotificationsGolden)
{
    struct Case {
        const char *pszName;
        uint32_t u32Event;
        std::string strName, strEscaped, strBack;
        uint32_t u32Ret;
    };
    const Case astCases[] = {
        {"ADD with & and <", 5, "Gate & <Door>", "Gate &amp; &lt;Door&gt;", "", 0},
        {"UPDATE, Chinese", 6, "大门摄像机", "大门摄像机", "", 0},
        {"63 characters", 5, k63, k63, "", 0},
        {"outside GBK", 5, kEmoji, kEmoji, "cam?", 0},
        {"alarm input 3's name", 6, "A<-3", "A&lt;-3", "", 0},
        {"ON is not a full change", 0, "x", "", "", 102},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        PTM_NOTIFY_BODY_S st{};
        st.u32SN = 11;
        (void)snprintf(st.szDeviceID, sizeof(st.szDeviceID), "%s", kCam);
        st.u32Event = c.u32Event;
        std::string strBody;
        // Needs both records: SN and event come from the notification, the item's details from the
        // catalog item. Event 0 is refused with 102, although the short notification accepts it.
        ASSERT_EQ(PTM_NotifyBodyV2(st, Item(c.strName), &strBody), c.u32Ret);
        if (c.u32Ret != 0)
            continue;
        const char *pszEvent = c.u32Event == 5 ? "ADD" : "UPDATE";
        EXPECT_EQ(strBody, FullItem(pszEvent, c.strEscaped));
        // SentCheck is given a newly built text, with the question mark for the emoji where the
        // case supplies strBack.
        SentCheck(strBody, FullItem(pszEvent, c.strBack.empty() ? c.strEscaped : c.strBack));
    }
    /* channel status: VLOST and OFF; an online channel is refused */
    struct Status {
        uint8_t u8Status;
        uint32_t u32Ret;
        const char *pszEvent;
    };
    for (const Status &c : {Status{2, 0, "VLOST"}, Status{0, 0, "OFF"}, Status{1, 102, ""}}) {
        SCOPED_TRACE(c.u8Status);
        PTM_CATALOG_ITEM_S st = Item("x");
        // Replaces the online status that Item() sets. This builder has no notification record, so
        // the SN in the text is the item's own 9.
        st.u8Status = c.u8Status;
        std::string strBody;
        ASSERT_EQ(PTM_CatalogNotifyBody(st, &strBody), c.u32Ret);
        if (c.u32Ret == 0) {
            EXPECT_EQ(strBody, kDecl + "<Notify>\r\n<CmdType>Catalog</CmdType>\r\n<SN>9</SN>\r\n<DeviceID>" + kOwn +
                                   "</DeviceID>\r\n<SumNum>1</SumNum>\r\n<DeviceList Num=\"1\">\r\n<Item>\r\n<DeviceID>" +
                                   kCam + "</DeviceID>\r\n<Event>" + c.pszEvent +
                                   "</Event>\r\n</Item>\r\n</DeviceList>\r\n</Notify>\r\n");
        }
    }
}

// The record holds numbers for source, channel and alarm; code, priority and position come from
// the configuration that the fixture and the loop below store.
TEST_F(PtmEncodeTest, AlarmReportsGolden)
{
    struct Case {
        const char *pszName;
        // 1 is a camera, 7 an alarm input and 0 the recorder itself. For an input, u32Chl is the
        // number of the input and u32Mapping the camera channel it belongs to.
        uint8_t u8Source;
        uint32_t u32Chl, u32Mapping;
        uint16_t u16Alarm;
        uint32_t u32Ret;
        std::string strWant;
    };
    // The time is fixed in the text because each case uses the same instant: 16:00 UTC on 14
    // November is midnight of the 15th in the fixture's zone.
    auto Report = [](const std::string &strCode, uint32_t u32Prio, uint32_t u32Method, const std::string &strTail) {
        return kDecl + "<Notify>\r\n<CmdType>Alarm</CmdType>\r\n<SN>5</SN>\r\n<DeviceID>" + strCode +
               "</DeviceID>\r\n<AlarmPriority>" + std::to_string(u32Prio) +
               "</AlarmPriority>\r\n<AlarmTime>2023-11-15T00:00:00</AlarmTime>\r\n<AlarmMethod>" +
               std::to_string(u32Method) + "</AlarmMethod>\r\n" + strTail + "</Notify>\r\n";
    };
    // The position stored for camera 2. It is also expected for the alarm input mapped to that
    // camera, while the priority in that report is the input's own.
    const std::string strPos = "<Longitude>120.250000</Longitude>\r\n<Latitude>30.500000</Latitude>\r\n";
    /* channel 1 never given a priority (0), channel 4 one outside 1 to 4:
     * both go up as the lowest level, 4 */
    for (const auto &[u8Chl, u8Prio] : {std::pair<uint8_t, uint8_t>{1, 0}, {4, 9}}) {
        // No coordinates are filled in, so the reports of channels 1 and 4 are expected without
        // Longitude and Latitude.
        GB_CAM_CODE_S stCam{};
        stCam.stResCode.u8ChlID = u8Chl;
        (void)snprintf(stCam.szCode, sizeof(stCam.szCode), "3402000000132000000%u", u8Chl);
        stCam.u8Option = u8Prio;
        ASSERT_EQ(PTM_CONF_SetCamGBInfoByChnID(&stCam), 0u);
    }
    const Case astCases[] = {
        {"camera motion", 1, 2, 0, 1, 0, Report(kCam, 3, 5, strPos + "<Info><AlarmType>2</AlarmType></Info>\r\n")},
        {"no priority given", 1, 1, 0, 2, 0, Report("34020000001320000001", 4, 2, "<Info><AlarmType>1</AlarmType></Info>\r\n")},
        {"priority outside the levels", 1, 4, 0, 1, 0,
         Report("34020000001320000004", 4, 5, "<Info><AlarmType>2</AlarmType></Info>\r\n")},
        {"alarm input of camera 2", 7, 1, 2, 4, 0, Report(kIn, 2, 2, strPos)},
        {"alarm input, its camera without a record", 7, 1, 3, 4, 0, Report(kIn2, 4, 2, "")},
        {"alarm input without a code", 7, 2, 2, 4, 50201, ""},
        {"the recorder itself", 0, 0, 0, 403, 0, Report(kOwn, 1, 6, "<Info><AlarmType>1</AlarmType></Info>\r\n")},
        {"camera without a code", 1, 3, 0, 1, 50201, ""},
        {"no GB meaning", 1, 2, 0, 3, 102, ""},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        PTM_ALARM_NOTIFY_S st{};
        st.u32SN = 5;
        st.u32ChlId = c.u32Chl;
        st.u32MappingChl = c.u32Mapping;
        st.u16AlarmType = c.u16Alarm;
        // The alarm input records are stored under device type 17, so the lookups for source 7
        // need it; the camera cases pass with the same value.
        st.u8DevType = 17;
        st.u8Source = c.u8Source;
        st.u32Time = 1699977600; /* 2023-11-14T16:00:00Z */
        std::string strBody;
        // 50201 is expected when the source has no stored code, 102 when the alarm type has no
        // counterpart, even though camera 2 itself is known.
        ASSERT_EQ(PTM_AlarmNotifyBody(st, &strBody), c.u32Ret);
        if (c.u32Ret == 0) {
            EXPECT_EQ(strBody, c.strWant);
        }
    }
    /* through the MESSAGE wrapper */
    PTM_ALARM_NOTIFY_S st{};
    st.u32SN = 5;
    st.u32ChlId = 2;
    st.u16AlarmType = 1;
    st.u8Source = 1;
    st.u32Time = 1699977600;
    // The same camera alarm as in the first case, here without a device type, read by the encoder
    // from the request. The text has to be the one expected above.
    Tpl stReq;
    stReq.Add(IE_TYPE_ALARM_NOTIFY, st).Add(IE_TYPE_SIP_ADDR, PTM_SIP_ADDR_S{});
    SAI_MSG_HEAD_S *pRaw = nullptr;
    ASSERT_EQ(PTM_AlarmNotifyXMLEncSG2GB(stReq.Msg(), 7100, &pRaw), 0u);
    MsgPtr up(pRaw);
    EXPECT_EQ(up->u32MsgType, static_cast<uint32_t>(SAI_MSG_MESSAGE));
    GbCheck(BodyOf(up.get()), Report(kCam, 3, 5, strPos + "<Info><AlarmType>2</AlarmType></Info>\r\n"));
}

/* ---- Record, preset, configuration, alarm reset and manual answers ---- */

std::string Rsp(const char *pszCmd, uint32_t u32SN, const std::string &strDevice, const std::string &strInner)
{
    return kDecl + "<Response>\r\n<CmdType>" + pszCmd + "</CmdType>\r\n<SN>" + std::to_string(u32SN) +
           "</SN>\r\n<DeviceID>" + strDevice + "</DeviceID>\r\n" + strInner + "</Response>\r\n";
}

// Each record describes one recording of a result list, or an empty result. The body is checked
// for every type of recording, then the encoder that reads the record from a message.
TEST_F(PtmEncodeTest, RecordListAnswersGolden)
{
    auto Rec = [](uint32_t u32Sum, uint32_t u32Type, const std::string &strName) {
        PTM_RECORD_ITEM_S st{};
        st.stHead.u32CmdType = PTM_CMD_RECORD_INFO;
        st.stHead.u32SN = 31;
        (void)snprintf(st.stHead.szDeviceID, sizeof(st.stHead.szDeviceID), "%s", kCam);
        (void)snprintf(st.szName, sizeof(st.szName), "%s", strName.c_str());
        (void)snprintf(st.szFilePath, sizeof(st.szFilePath), "/rec/a&b.mp4");
        st.u32SumNum = u32Sum;
        // Stays 1 even in the case without recordings, where Num="0" is expected: the total
        // decides.
        st.u32ListNum = 1;
        st.u32Type = u32Type;
        // The two times are 3600 seconds apart, so they print as 06:13:20 and 07:13:20 in the
        // fixture's zone.
        st.u32StartTime = 1700000000;
        st.u32EndTime = 1700003600;
        st.u32Secrecy = 0;
        st.u64FileSize = 5000000000ull; /* above 32 bits */
        return st;
    };
    auto Want = [](uint32_t u32Sum, const char *pszType, const std::string &strName) {
        // The name stands at the top and again in the item, so the text is built anew for a
        // changed name instead of replacing one occurrence.
        std::string str = "<Name>" + strName + "</Name>\r\n<SumNum>" + std::to_string(u32Sum) + "</SumNum>\r\n";
        // Without a recording the list element is still written, with the name and a total of 0
        // but no item.
        if (u32Sum == 0)
            return Rsp("RecordInfo", 31, kCam, str + "<RecordList Num=\"0\">\r\n</RecordList>\r\n");
        return Rsp("RecordInfo", 31, kCam,
                   str + "<RecordList Num=\"1\">\r\n<Item>\r\n<DeviceID>" + kCam + "</DeviceID>\r\n<Name>" + strName +
                       "</Name>\r\n<FilePath>/rec/a&amp;b.mp4</FilePath>\r\n<StartTime>2023-11-15T06:13:20</StartTime>"
                       "\r\n<EndTime>2023-11-15T07:13:20</EndTime>\r\n<Secrecy>0</Secrecy>\r\n<Type>" + pszType +
                       "</Type>\r\n<FileSize>5000000000</FileSize>\r\n</Item>\r\n</RecordList>\r\n");
    };
    struct Case {
        const char *pszName;
        uint32_t u32Sum, u32Type;
        std::string strName, strEscaped, strBack;
        const char *pszType;
    };
    // Type 0 reads time, 5 manual and 10 alarm, while 1 and 2 both read all.
    const Case astCases[] = {
        {"no recording", 0, 0, "cam", "cam", "", "time"},
        {"time, & and <", 3, 0, "Gate & <Door>", "Gate &amp; &lt;Door&gt;", "", "time"},
        {"manual, Chinese", 3, 5, "大门摄像机", "大门摄像机", "", "manual"},
        {"alarm, 63 characters", 3, 10, k63, k63, "", "alarm"},
        {"1 is all, outside GBK", 3, 1, kEmoji, kEmoji, "cam?", "all"},
        {"2 is all", 3, 2, "cam", "cam", "", "all"},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        std::string strBody;
        ASSERT_EQ(PTM_QryVodRespBody(Rec(c.u32Sum, c.u32Type, c.strName), &strBody), 0u);
        EXPECT_EQ(strBody, Want(c.u32Sum, c.pszType, c.strEscaped));
        std::string strBack = Want(c.u32Sum, c.pszType, c.strBack.empty() ? c.strEscaped : c.strBack);
        SentCheck(strBody, strBack);
    }
    /* the encoder reads its record; without it nothing is built */
    Tpl stReq;
    stReq.Add(IE_TYPE_SIP_ADDR, PTM_SIP_ADDR_S{});
    SAI_MSG_HEAD_S *pRaw = nullptr;
    // The request has addresses but no recording yet. The same request works after the record is
    // added, so a refused call does not spoil it.
    EXPECT_EQ(PTM_QryVodRespXMLEncSG2GB(stReq.Msg(), 7100, &pRaw), static_cast<uint32_t>(SAI_ERR_IE_NOT_FOUND));
    stReq.Add(IE_TYPE_RECORD_LIST, Rec(1, 0, "cam"));
    ASSERT_EQ(PTM_QryVodRespXMLEncSG2GB(stReq.Msg(), 7100, &pRaw), 0u);
    MsgPtr up(pRaw);
    GbCheck(BodyOf(up.get()), Want(1, "time", "cam"));
}

// Puts four small answers through one table: presets, configuration, alarm reset and manual
// commands. Their result codes do not agree: 1 is success for presets, while configuration and
// alarm reset use 0.
TEST_F(PtmEncodeTest, PresetConfigResetAndManualAnswersGolden)
{
    /* presets: at most 8 listed */
    auto Presets = [](uint32_t u32Result, uint32_t u32Num) {
        auto up = std::make_unique<PTM_PRESET_LIST_S>();
        up->stHead.u32CmdType = PTM_CMD_PRESET_QUERY;
        up->stHead.u32SN = 41;
        (void)snprintf(up->stHead.szDeviceID, sizeof(up->stHead.szDeviceID), "%s", kCam);
        up->u32Result = u32Result;
        up->u32Num = u32Num;
        // Numbers start at 10, so a builder that printed the position in the list instead of the
        // stored number would fail.
        for (uint32_t i = 0; i < u32Num; i++)
            up->au32Preset[i] = 10 + i;
        return up;
    };
    auto PresetWant = [](uint32_t u32Listed) {
        // Num is the count of items written, not of those stored: 12 presets give Num="8" and the
        // numbers 10 to 17.
        std::string str = "<Result>OK</Result>\r\n<PresetList Num=\"" + std::to_string(u32Listed) + "\">\r\n";
        for (uint32_t i = 0; i < u32Listed; i++)
            str += "<Item>\r\n<PresetID>" + std::to_string(10 + i) + "</PresetID>\r\n<PresetName>Preset_" +
                   std::to_string(10 + i) + "</PresetName>\r\n</Item>\r\n";
        return Rsp("PresetQuery", 41, kCam, str + "</PresetList>\r\n");
    };
    // 0 means success here. With result 1 the name, position and speeds are still filled in, but
    // the answer is expected to contain nothing beyond ERROR.
    auto ConfRec = [](uint32_t u32Result, double dLon, std::array<uint8_t, 8> au8Speed, std::array<uint32_t, 4> au32Res) {
        PTM_CONFIG_INFO_S st{};
        st.u32SN = 51;
        st.u32Result = u32Result;
        (void)snprintf(st.szDeviceID, sizeof(st.szDeviceID), "%s", kOwn);
        (void)snprintf(st.szName, sizeof(st.szName), "NVR & co");
        st.u32Expiration = 3600;
        st.u32HeartBeatInterval = 60;
        st.u32HeartBeatCount = 3;
        st.u8PositionCap = 1;
        // A zero coordinate is left out: longitude 120.5 with latitude 0 gives a Longitude element
        // and no Latitude.
        st.dLongitude = dLon;
        // The list ends at the first zero: speeds 1, 2, 4, 0, 8 print as 1/2/4, and the 8 behind
        // the gap is not reached. With all zeros the element is missing, but VideoParamOpt stays.
        memcpy(st.au8DownloadSpeed, au8Speed.data(), 8);
        memcpy(st.au32Res, au32Res.data(), sizeof(st.au32Res));
        return st;
    };
    // BasicParam is left open on purpose of the cases, which may add a Longitude before they close
    // it.
    const std::string strBasic = "<Result>OK</Result>\r\n<BasicParam>\r\n<Name>NVR &amp; co</Name>\r\n<Expiration>3600"
                                 "</Expiration>\r\n<HeartBeatInterval>60</HeartBeatInterval>\r\n<HeartBeatCount>3"
                                 "</HeartBeatCount>\r\n<PositionCapability>1</PositionCapability>\r\n";
    PTM_ALARM_RESET_RSP_S stReset{};
    stReset.stHead.u32SN = 61;
    (void)snprintf(stReset.stHead.szDeviceID, sizeof(stReset.stHead.szDeviceID), "%s", kIn);
    // These three numbers select the stored alarm input. With input 5 instead of 1 the builder
    // returns 50201 although the head still has a valid code, so the lookup has to succeed as
    // well.
    stReset.u32ChlId = 1;
    stReset.u32MappingChl = 2;
    stReset.u32DevType = 17;
    PTM_CMD_HEAD_S stManual{};
    stManual.u32CmdType = PTM_CMD_GUARD_CMD;
    stManual.u32SN = 71;
    (void)snprintf(stManual.szDeviceID, sizeof(stManual.szDeviceID), "%s", kCam);

    struct Case {
        const char *pszName;
        std::function<uint32_t(std::string *)> fn;
        uint32_t u32Ret;
        std::string strWant;
    };
    const Case astCases[] = {
        {"3 presets", [&](std::string *p) { return PTM_QryPresetRespBody(*Presets(1, 3), p); }, 0, PresetWant(3)},
        {"12 presets list 8", [&](std::string *p) { return PTM_QryPresetRespBody(*Presets(1, 12), p); }, 0,
         PresetWant(8)},
        {"preset query failed", [&](std::string *p) { return PTM_QryPresetRespBody(*Presets(0, 3), p); }, 0,
         Rsp("PresetQuery", 41, kCam, "<Result>ERROR</Result>\r\n")},
        {"configuration, no position, speeds 1/2/4",
         [&](std::string *p) { return PTM_ConfigDownloadRespBody(ConfRec(0, 0, {1, 2, 4, 0, 8}, {6, 4, 0, 0}), p); }, 0,
         Rsp("ConfigDownload", 51, kOwn,
             strBasic + "</BasicParam>\r\n<VideoParamOpt>\r\n<DownloadSpeed>1/2/4</DownloadSpeed>\r\n"
                        "<Resolution>6/4</Resolution>\r\n</VideoParamOpt>\r\n")},
        {"configuration, position, no speeds",
         [&](std::string *p) { return PTM_ConfigDownloadRespBody(ConfRec(0, 120.5, {}, {}), p); }, 0,
         Rsp("ConfigDownload", 51, kOwn,
             strBasic + "<Longitude>120.500000</Longitude>\r\n</BasicParam>\r\n<VideoParamOpt>\r\n</VideoParamOpt>\r\n")},
        {"configuration failed",
         [&](std::string *p) { return PTM_ConfigDownloadRespBody(ConfRec(1, 120.5, {1}, {6}), p); }, 0,
         Rsp("ConfigDownload", 51, kOwn, "<Result>ERROR</Result>\r\n")},
        {"alarm reset OK", [&](std::string *p) { return PTM_AlarmResetRespBody(stReset, p); }, 0,
         Rsp("DeviceControl", 61, kIn, "<Result>OK</Result>\r\n")},
        {"alarm reset ERROR",
         [&](std::string *p) {
             PTM_ALARM_RESET_RSP_S st = stReset;
             // Any case with this field at zero reads OK; 1 turns the same answer into ERROR, and
             // the call itself still returns 0.
             st.u32Error = 1;
             return PTM_AlarmResetRespBody(st, p);
         },
         0, Rsp("DeviceControl", 61, kIn, "<Result>ERROR</Result>\r\n")},
        {"alarm reset of an unknown input",
         [&](std::string *p) {
             PTM_ALARM_RESET_RSP_S st = stReset;
             st.u32ChlId = 5;
             return PTM_AlarmResetRespBody(st, p);
         },
         50201, ""},
        {"guard answered", [&](std::string *p) { return PTM_ManualRespBody(stManual, 2, p); }, 0,
         Rsp("DeviceControl", 71, kCam, "<Result>OK</Result>\r\n")},
        {"record refused",
         [&](std::string *p) {
             PTM_CMD_HEAD_S st = stManual;
             st.u32CmdType = PTM_CMD_RECORD_CMD;
             // The answer type decides the result: 2 gives OK, 3 gives ERROR and 4 gives an empty
             // body with return code 0.
             return PTM_ManualRespBody(st, 3, p);
         },
         0, Rsp("DeviceControl", 71, kCam, "<Result>ERROR</Result>\r\n")},
        {"other answer type: nothing", [&](std::string *p) { return PTM_ManualRespBody(stManual, 4, p); }, 0, ""},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        // Preset text lets the empty case prove something: the builder has to clear the string,
        // not just leave it alone.
        std::string strBody = "stale";
        ASSERT_EQ(c.fn(&strBody), c.u32Ret);
        if (c.u32Ret != 0)
            continue;
        EXPECT_EQ(strBody, c.strWant);
        // An empty body means that there is nothing to send, so the wrapper is not called with it.
        if (!strBody.empty())
            SentCheck(strBody, c.strWant);
    }
    /* the manual encoder sends nothing for another answer type */
    Tpl stReq;
    stReq.Add(IE_TYPE_MANUAL_RESULT, stManual).Add(IE_TYPE_SIP_ADDR, PTM_SIP_ADDR_S{});
    SAI_MSG_HEAD_S *pRaw = stReq.Msg(); /* must come back empty */
    // Success with a null message is a valid outcome, so a caller has to look at the pointer as
    // well as the return code.
    EXPECT_EQ(PTM_ManualRespXMLEncSG2GB(stReq.Msg(), 4, 7100, &pRaw), 0u);
    EXPECT_EQ(pRaw, nullptr);
    ASSERT_EQ(PTM_ManualRespXMLEncSG2GB(stReq.Msg(), 2, 7100, &pRaw), 0u);
    MsgPtr up(pRaw);
    EXPECT_EQ(BodyOf(up.get()), Rsp("DeviceControl", 71, kCam, "<Result>OK</Result>\r\n"));
}

/* ---- The device side's requester and event 6 ---- */

TEST_F(PtmEncodeTest, LoginUserOfTheDeviceSide)
{
    VMP_USER_LOG_INFO_S st{};
    // Filled with AA so that bytes the function does not write stand out, such as a missing
    // terminator.
    memset(&st, 0xAA, sizeof(st));
    ASSERT_EQ(PTM_CONF_GetLoginUserInfo(&st), 0u);
    // The stored name is cut to 19 characters, leaving the last of 20 bytes for the terminator.
    // strnlen keeps the read inside the field should that terminator be missing.
    EXPECT_EQ(std::string(st.szUserName, strnlen(st.szUserName, sizeof(st.szUserName))), "platform-user-with-");
    EXPECT_EQ(st.szUserName[19], '\0');
    EXPECT_EQ(st.u32LoginID, 0xFFFFFFFFu);
    EXPECT_EQ(st.stUserAddr.u16Family, BP_ADDR_FAMILY_IPV4);
    EXPECT_EQ(PTM_CONF_GetLoginUserInfo(nullptr), 102u);
}

// Two modules subscribe to different bits of one event, and a third sends it. For each minor value
// the test checks who receives the record and who does not.
TEST_F(PtmEncodeTest, GbConfEventReachesItsSubscribers)
{
    // Written by handlers outside the test's own flow and read by the test, so the list and the
    // flag are touched under the mutex.
    struct Seen {
        std::mutex mtx;
        std::condition_variable cv;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> vec;
        bool bSettled = false;
    };
    // Posted behind an event as a marker: once it has run, that module has worked through what was
    // queued before it.
    auto Settle = [](void *pArg) {
        auto *p = static_cast<Seen *>(pArg);
        std::lock_guard<std::mutex> lk(p->mtx);
        p->bSettled = true;
        p->cv.notify_all();
    };
    auto Proc = [](const BP_EVENT_S *pstEv, void *pArg) {
        auto *p = static_cast<Seen *>(pArg);
        std::lock_guard<std::mutex> lk(p->mtx);
        const auto *pc = static_cast<const uint8_t *>(pstEv->pData);
        // Copies the record out, so the comparison later does not depend on the event's memory
        // after the handler has returned.
        p->vec.push_back({pstEv->u32Minor, std::vector<uint8_t>(pc, pc + pstEv->u32DataLen)});
        p->cv.notify_all();
    };
    // Starts a module and returns its handle. It uses EXPECT because a lambda with a result cannot
    // contain ASSERT.
    auto Module = [](const char *pszName) {
        CORE_MOD_INFO_S stInfo = {};
        (void)snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", pszName);
        stInfo.u32Attr = 1;
        stInfo.u32Mask = 15;
        uint32_t hMod = 0;
        EXPECT_EQ(BP_ModInit(&stInfo, &hMod), 0u);
        EXPECT_EQ(BP_ModStart(hMod), 0u);
        return hMod;
    };
    const uint32_t hSender = Module("sgs_ctrl");
    const uint32_t hAdd = Module("sgs_dim");
    const uint32_t hOther = Module("watch");
    Seen stAdd, stOther;
    // The second value is a mask of minor bits: this module listens for 0x80 and the other one for
    // 0x100. The pointer at the end is handed to the handler as its argument.
    const BP_EVENT_REG_S stRegAdd{EVENT_TYPE_MAJOR_GB_CONF, 0x80, Proc, &stAdd};
    const BP_EVENT_REG_S stRegOther{EVENT_TYPE_MAJOR_GB_CONF, 0x100, Proc, &stOther};
    ASSERT_EQ(BP_RegEvent(hAdd, &stRegAdd), 0u);
    ASSERT_EQ(BP_RegEvent(hOther, &stRegOther), 0u);
    struct Case {
        uint32_t u32Minor;
        bool bAdd, bOther;
    };
    /* minor = the record's word at 8; only subscribers of one of its bits hear it */
    const Case astCases[] = {{0x80, true, false}, {0x100, false, true}, {0x180, true, true}};
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.u32Minor);
        std::vector<uint8_t> vecRec(PTM_GB_CONF_NOTIFY_LEN);
        // Every byte holds its own index, 0 to 107, so a shifted or shortened copy is noticed. The
        // minor then overwrites the four bytes from offset 8.
        for (size_t i = 0; i < vecRec.size(); i++)
            vecRec[i] = static_cast<uint8_t>(i);
        memcpy(vecRec.data() + 8, &c.u32Minor, 4);
        // The minor is not passed separately; the function takes it from the record.
        ASSERT_EQ(PTM_SendGbConfEvent(hSender, vecRec.data()), 0u);
        struct Watch {
            uint32_t hMod;
            Seen *pstSeen;
            bool bHears;
        };
        for (const Watch &w : {Watch{hAdd, &stAdd, c.bAdd}, Watch{hOther, &stOther, c.bOther}}) {
            /* a function posted after the event runs after it */
            Seen *p = w.pstSeen;
            ASSERT_EQ(BP_ModPost(w.hMod, Settle, p), 0u);
            std::unique_lock<std::mutex> lk(p->mtx);
            // The predicate covers a marker that ran before the wait began and wakeups without
            // cause. The 20 seconds are a limit for failure, not a delay.
            ASSERT_TRUE(p->cv.wait_for(lk, std::chrono::seconds(20), [p] { return p->bSettled; }));
            // Cleared under the lock, so the next round waits for its own marker and not for this
            // one.
            p->bSettled = false;
            // For a module that should not hear the event, the zero counts because the marker has
            // already passed; without it the event might just be late.
            ASSERT_EQ(p->vec.size(), w.bHears ? 1u : 0u);
            if (w.bHears) {
                EXPECT_EQ(p->vec.back().first, c.u32Minor);
                EXPECT_EQ(p->vec.back().second, vecRec); /* the whole 108-byte record */
            }
            // Emptied for the next minor, so the size check above sees one round at a time.
            p->vec.clear();
        }
    }
    /* what the catalog notification makes of the minors */
    for (auto [u32In, u32Out] : {std::pair{0x80u, 5u}, std::pair{0x180u, 5u}, std::pair{0x100u, 6u}}) {
        // A copy, since the function changes the value in place.
        uint32_t u32Minor = u32In;
        // 0x80 becomes 5 and 0x100 becomes 6, the ADD and UPDATE events of the full catalog
        // notification. With both bits set the result is 5, so 0x80 has precedence.
        PTM_TransEventType(EVENT_TYPE_MAJOR_GB_CONF, &u32Minor);
        EXPECT_EQ(u32Minor, u32Out);
    }
    EXPECT_EQ(PTM_SendGbConfEvent(hSender, nullptr), 102u);
}

} // namespace

namespace {

/* The two bodies that are not converted (ASCII): MediaStatus in CRLF lines,
 * Keepalive in LF lines; both leave as well-formed XML. */
TEST_F(PtmEncodeTest, MediaStatusAndKeepaliveBodiesAreWellFormed)
{
    const char *const kChl = "34020000001320000002";
    Tpl stMsg;
    // Zero-filled and added at its full length, so the field contains zeros after the code.
    char szCode[PTM_CODE_LEN] = {};
    (void)snprintf(szCode, sizeof(szCode), "%s", kChl);
    ASSERT_EQ(SAI_AddIE(IE_TYPE_DEV_CODE, szCode, sizeof(szCode), 4096, stMsg.Msg()), 0u);
    SAI_MSG_HEAD_S *pRaw = nullptr;
    ASSERT_EQ(PTM_CallMsgSG2GB(stMsg.Msg(), &pRaw), 0u);
    MsgPtr up(pRaw);
    const std::string strMedia = std::string("<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>MediaStatus</CmdType>\r\n"
                                             "<SN>8</SN>\r\n<DeviceID>") +
                                 kChl + "</DeviceID>\r\n<NotifyType>121</NotifyType>\r\n</Notify>\r\n";
    EXPECT_EQ(BodyOf(up.get()), strMedia);
    // The text is ASCII, which is the same in GB2312 and UTF-8, so the expected text does not
    // change on the way back. The declaration names no encoding.
    GbCheck(BodyOf(up.get()), strMedia);
    auto upField = std::make_unique<PTM_BODY_FIELD_S>();
    // Fills the caller's field instead of allocating a message, so nothing has to be freed and the
    // text is read straight from the struct.
    PTM_KeepaliveXMLEncSG2GB(12, kOwn, 4096, upField.get());
    const std::string strKa = std::string(upField->stBody.szBody, upField->stBody.u32BodyLen);
    EXPECT_EQ(strKa.find('\r'), std::string::npos);
    // Passed as both input and expected text, so this checks the bytes and the XML form; the exact
    // wording is compared in the builder tests.
    GbCheck(strKa, strKa);
}

} // namespace
