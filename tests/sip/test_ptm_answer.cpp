/*
 * Golden bodies of the device side's catalog, device information and
 * device status answers: the exact UTF-8 text, then the GB2312 bytes the
 * wrapper sends, turned back by iconv(1) and checked by xmllint.
 */
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_sys.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "src/main/core_main.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_answer.h"
#include "src/sip/ptm_build.h"
#include "src/sip/ptm_wrap.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

namespace {

// Fills answer records by hand, passes them to the body builders and compares each result with a
// complete expected text, so element order, line ends and empty elements count as much as values.
// The fixture stores the camera and alarm input codes and the resolutions that the catalog builder
// combines with the record. Bodies that pass go on to SentCheck, which wraps them in a message,
// writes the resulting bytes to a file and runs two external tools on it. The status test also
// sets the virtual clock, because that answer contains the current time.
struct MsgFree {
    void operator()(SAI_MSG_HEAD_S *p) const { BP_MEM_FreeEx(&p, __FILE__, __LINE__); }
};
using MsgPtr = std::unique_ptr<SAI_MSG_HEAD_S, MsgFree>;

const char *const kOwn = "34020000001110000001";
const char *const kCam = "34020000001320000002";
const char *const kIn = "34020000001340000021";
// The declaration says GB2312 although the builders return UTF-8: the wrapper converts the bytes
// later and leaves this text as it is, so the same head serves both comparisons.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<Response>\r\n";

class PtmAnswerTest : public ::testing::Test {
protected:
    // The records have to be registered before Cfg_Init, and the configuration has to be up before
    // the setters that store into it. A failed ASSERT here makes gtest skip the test body, but
    // TearDown still runs.
    void SetUp() override
    {
        BP_ModResetAll();
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        ASSERT_EQ(CORE_RegCfgRecords(), 0u);
        ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
        SYS_BoardSet("analog_channels", "0");
        SYS_BoardSet("digital_channels", "4");
        GB_CAM_CODE_S stCam{};
        stCam.stResCode.u8ChlID = 2;
        (void)snprintf(stCam.szCode, sizeof(stCam.szCode), "%s", kCam);
        ASSERT_EQ(PTM_CONF_SetCamGBInfoByChnID(&stCam), 0u);
        // Four slots with three in use: the golden catalog text reads 6/4/2, so the closing zero
        // is not printed. The figures come from here, as the catalog item has no resolutions
        // filled in.
        const uint32_t au32Res[4] = {6, 4, 2, 0};
        ASSERT_EQ(PTM_SetResolutionInfo(1, au32Res), 0u);
        GB_ALARM_IN_CODE_S stIn{};
        stIn.stResCode = {17, 0, 2, 0, 0, 0, 0, 1};
        (void)snprintf(stIn.szCode, sizeof(stIn.szCode), "%s", kIn);
        ASSERT_EQ(PTM_CONF_SetAlarmInGbInfoByChlId(&stIn), 0u);
        CFG_GB_DOMAIN_S stGb{};
        stGb.stServerAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        stGb.u16ServerPort = 15060;
        ASSERT_EQ(Cfg_Set(CFG_GB_DOMAIN_CMD, &stGb), 0u);
    }
    // Undoes the setup in reverse, configuration first and modules after it, so the next test
    // starts without the codes stored here.
    void TearDown() override
    {
        Cfg_DeInit();
        BP_ModResetAll();
    }
    // One item of a longer list: the total of 2 goes to SumNum and the 1 to the Num attribute of
    // DeviceList. CatalogText repeats these values as literals, so a change here needs the same
    // change there.
    static PTM_CATALOG_ITEM_S Item(const char *pszCode, const std::string &strName)
    {
        PTM_CATALOG_ITEM_S st{};
        st.u32SN = 17;
        st.u32SumNum = 2;
        st.u32ListNum = 1;
        (void)snprintf(st.szItemID, sizeof(st.szItemID), "%s", pszCode);
        (void)snprintf(st.szName, sizeof(st.szName), "%s", strName.c_str());
        (void)snprintf(st.szParentID, sizeof(st.szParentID), "%s", kOwn);
        (void)snprintf(st.szAddress, sizeof(st.szAddress), "192.168.1.64");
        (void)snprintf(st.szPassword, sizeof(st.szPassword), "secret"); /* never sent */
        st.u16Port = 8000;
        st.u8Status = 1;
        // Not printed as it stands: 2 in the record becomes PTZType 3 in the golden text.
        st.u8PTZType = 2;
        st.u8ResNum = 3;
        // Printed with six decimals, 120.500000. The latitude stays zero and still appears, as
        // 0.000000.
        st.dLongitude = 120.5;
        return st;
    }
    /* The body through the MESSAGE wrapper: the GB2312 bytes sent, back
     * through iconv(1), must equal the UTF-8 text; xmllint accepts them. */
    void SentCheck(const std::string &strUtf8, const std::string &strBack)
    {
        // 512 words of 8 bytes give the 4096 bytes that SAI_AddIE is told it may use, and the word
        // type gives the alignment the message header needs.
        std::vector<uint64_t> vecReq(4096 / 8, 0);
        auto *pstReq = reinterpret_cast<SAI_MSG_HEAD_S *>(vecReq.data());
        SAI_CreatMsgHeader(1, 0x04000001, 0, 0, 0, 0, 0, 0, pstReq);
        PTM_SIP_ADDR_S stPair{};
        ASSERT_EQ(SAI_AddIE(IE_TYPE_SIP_ADDR, &stPair, sizeof(stPair), 4096, pstReq), 0u);
        SAI_MSG_HEAD_S *pRaw = nullptr;
        ASSERT_EQ(PTM_SAI_EncodeMessageMsg(strUtf8.data(), static_cast<uint32_t>(strUtf8.size()), pstReq, &stPair,
                                           7100, &pRaw),
                  0u);
        // Takes ownership before the next ASSERT, which would return from the helper and leak the
        // message. Such a return ends SentCheck but not the test that called it.
        MsgPtr up(pRaw);
        auto upBody = std::make_unique<SAI_IE_BODY_S>();
        ASSERT_EQ(SAI_ReadIE(up.get(), SAI_IE_TYPE_BODY, upBody.get()), 0u);
        // The counter gives every call in a test its own file: body0.xml, body1.xml and so on.
        const std::string strPath = m_root.Dir() + "/body" + std::to_string(m_u32N++) + ".xml";
        // Binary mode keeps the CRLF pairs as they are, and the length comes from the field, not
        // from a terminator. The temporary stream closes at the end of the statement, so the file
        // is complete before iconv opens it.
        std::ofstream(strPath, std::ios::binary) << std::string(upBody->szBody, upBody->u32BodyLen);
        TestProcess conv({"iconv", "-f", "GB2312", "-t", "UTF-8", strPath}, m_root.Dir());
        // Starts at -1 so that a code that was not filled in cannot pass for a successful exit.
        int s32Code = -1;
        ASSERT_TRUE(conv.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(s32Code, 0) << conv.Stderr();
        EXPECT_EQ(conv.Stdout(), strBack);
        // xmllint reads the GB2312 file itself, not the converted text, so the encoding named in
        // the declaration has to match the bytes.
        TestProcess lint({"xmllint", "--noout", strPath}, m_root.Dir());
        ASSERT_TRUE(lint.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(s32Code, 0) << lint.Stderr();
    }
    TestRoot m_root;
    uint32_t m_u32N = 0;
};

// The outer DeviceID and ParentID are both kOwn, while the item has its own code. Password stays
// empty although Item() fills one in, which is how a leaked password would show up.
std::string CatalogText(const std::string &strItemId, const std::string &strNameEscaped, const std::string &strInfo)
{
    return kHead + "<CmdType>Catalog</CmdType>\r\n<SN>17</SN>\r\n<DeviceID>" + kOwn +
           "</DeviceID>\r\n<SumNum>2</SumNum>\r\n<DeviceList Num=\"1\">\r\n<Item>\r\n<DeviceID>" + strItemId +
           "</DeviceID>\r\n<Name>" + strNameEscaped +
           "</Name>\r\n<Manufacturer>NONE</Manufacturer>\r\n<Model>NONE</Model>\r\n<Owner>NONE</Owner>\r\n"
           "<CivilCode></CivilCode>\r\n<Block></Block>\r\n<Address>192.168.1.64</Address>\r\n<Parental>0</Parental>\r\n"
           "<ParentID>" + kOwn + "</ParentID>\r\n<SafetyWay>0</SafetyWay>\r\n<RegisterWay>0</RegisterWay>\r\n"
           "<CertNum>0</CertNum>\r\n<Certifiable>0</Certifiable>\r\n<ErrCode>0</ErrCode>\r\n"
           "<EndTime>2039-12-12T22:28:57</EndTime>\r\n<Secrecy>0</Secrecy>\r\n<IPAddress>192.168.1.64</IPAddress>\r\n"
           "<Port>8000</Port>\r\n<Password></Password>\r\n<Status>ON</Status>\r\n" + strInfo +
           "</Item>\r\n</DeviceList>\r\n</Response>\r\n";
}

TEST_F(PtmAnswerTest, CatalogItemsGolden)
{
    // Expected for the camera code alone. Item() fills the same fields for the alarm input code,
    // so the code decides whether this block is written.
    const std::string strVideo = "<Info>\r\n<StreamNum>3</StreamNum>\r\n<Resolution>6/4/2</Resolution>\r\n"
                                 "<PTZType>3</PTZType></Info>\r\n<Longitude>120.500000</Longitude>\r\n"
                                 "<Latitude>0.000000</Latitude>\r\n";
    // The name field needs room for 63 characters and the terminator; with less, snprintf in
    // Item() would cut the name and the golden text would not match.
    const std::string str63(63, 'n');
    struct Case {
        const char *pszName;
        const char *pszCode;
        // strEscaped is the name in the UTF-8 body, strBackName the name after the trip through
        // GB2312. They differ in the emoji case, where four UTF-8 bytes come back as one question
        // mark.
        std::string strName, strEscaped, strBackName;
        std::string strInfo;
    };
    const Case astCases[] = {
        {"& and <", kCam, "Gate & <Door>", "Gate &amp; &lt;Door&gt;", "Gate &amp; &lt;Door&gt;", strVideo},
        {"Chinese", kCam, "大门摄像机", "大门摄像机", "大门摄像机", strVideo},
        {"63 characters", kCam, str63, str63, str63, strVideo},
        {"outside GBK", kCam, "cam\xF0\x9F\x98\x80", "cam\xF0\x9F\x98\x80", "cam?", strVideo},
        {"alarm input 3's name", kIn, "A<-3", "A&lt;-3", "A&lt;-3", ""},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        std::string strBody;
        ASSERT_EQ(PTM_CatalogRespBody(Item(c.pszCode, c.strName), &strBody), 0u);
        const std::string strWant = CatalogText(c.pszCode, c.strEscaped, c.strInfo);
        EXPECT_EQ(strBody, strWant);
        std::string strBack = strWant;
        // Replaces the first place where the name occurs. This relies on the emoji name standing
        // once in the text; in the other cases both strings are equal and the replacement changes
        // nothing.
        strBack.replace(strBack.find(c.strEscaped), c.strEscaped.size(), c.strBackName);
        SentCheck(strBody, strBack);
    }
    /* no item: DeviceID is ParentID, an empty list */
    PTM_CATALOG_ITEM_S st = Item(kCam, "x");
    // ListNum is still 1 from Item(), yet Num="0" is expected, so the total decides that the list
    // is empty.
    st.u32SumNum = 0;
    std::string strBody;
    ASSERT_EQ(PTM_CatalogRespBody(st, &strBody), 0u);
    EXPECT_EQ(strBody, kHead + "<CmdType>Catalog</CmdType>\r\n<SN>17</SN>\r\n<DeviceID>" + kOwn +
                           "</DeviceID>\r\n<SumNum>0</SumNum>\r\n<DeviceList Num=\"0\">\r\n</DeviceList>\r\n</Response>\r\n");
}

TEST_F(PtmAnswerTest, DeviceInfoAndStatusGolden)
{
    PTM_DEV_INFO_S stInfo{};
    stInfo.stHead.u32CmdType = 5;
    stInfo.stHead.u32SN = 3;
    (void)snprintf(stInfo.stHead.szDeviceID, sizeof(stInfo.stHead.szDeviceID), "%s", kOwn);
    // Here 1 stands for success and gives Result OK. No manufacturer is filled in, and its element
    // is still expected, empty.
    stInfo.u32Result = 1;
    (void)snprintf(stInfo.szDeviceName, sizeof(stInfo.szDeviceName), "录像机 & co");
    (void)snprintf(stInfo.szDeviceType, sizeof(stInfo.szDeviceType), "NVR");
    (void)snprintf(stInfo.szFirmware, sizeof(stInfo.szFirmware), "V1.0");
    stInfo.u32MaxCamera = 16;
    std::string strBody;
    ASSERT_EQ(PTM_DevInfoRespBody(stInfo, &strBody), 0u);
    const std::string strInfo = kHead + "<CmdType>DeviceInfo</CmdType>\r\n<SN>3</SN>\r\n<DeviceID>" + kOwn +
                                "</DeviceID>\r\n<Result>OK</Result>\r\n<DeviceName>录像机 &amp; co</DeviceName>\r\n"
                                "<DeviceType>NVR</DeviceType>\r\n<Manufacturer></Manufacturer>\r\n<Firmware>V1.0"
                                "</Firmware>\r\n<MaxCamera>16</MaxCamera>\r\n</Response>\r\n";
    EXPECT_EQ(strBody, strInfo);
    SentCheck(strBody, strInfo);

    /* 24 alarm inputs fit */
    auto upSt = std::make_unique<PTM_DEV_STATUS_S>();
    upSt->stHead.u32CmdType = 6;
    upSt->stHead.u32SN = 4;
    (void)snprintf(upSt->stHead.szDeviceID, sizeof(upSt->stHead.szDeviceID), "%s", kOwn);
    upSt->u8Online = 1;
    upSt->u8Record = 1;
    upSt->u16AlarmNum = 24;
    std::string strItems;
    // The 18 fixed digits and the two from %02u make 20-digit codes ending in 00 to 23. Duty
    // alternates, so a shifted or repeated entry breaks the comparison.
    for (uint32_t i = 0; i < 24; i++) {
        (void)snprintf(upSt->astAlarm[i].szDeviceID, sizeof(upSt->astAlarm[i].szDeviceID), "340200000013400000%02u", i);
        upSt->astAlarm[i].u8Duty = i % 2;
        strItems += "<Item>\r\n<DeviceID>" + std::string(upSt->astAlarm[i].szDeviceID) + "</DeviceID>\r\n<DutyStatus>" +
                    (i % 2 != 0 ? "ONDUTY" : "OFFDUTY") + "</DutyStatus>\r\n</Item>\r\n";
    }
    // DeviceTime is read from this clock, so it has to be set before the body is built.
    SYS_ClockSetRealTime(1700000000);
    ASSERT_EQ(PTM_DevStatusRespBody(*upSt, 2, &strBody), 0u);
    const time_t t = 1700000000;
    // The expected time goes through localtime_r as well, because this fixture sets no zone and
    // the text depends on that of the host.
    struct tm stTm = {};
    (void)localtime_r(&t, &stTm);
    char szTime[32];
    (void)strftime(szTime, sizeof(szTime), "%Y-%m-%dT%H:%M:%S", &stTm);
    // Alarmstatus has its Num in single quotes, unlike DeviceList in the catalog answer; the
    // comparison is exact, so the quotes matter.
    const std::string strStatus = kHead + "<CmdType>DeviceStatus</CmdType>\r\n<SN>4</SN>\r\n<DeviceID>" + kOwn +
                                  "</DeviceID>\r\n<Result>OK</Result>\r\n<Online>ONLINE</Online>\r\n<Status>OK"
                                  "</Status>\r\n<Record>ON</Record>\r\n<Alarmstatus Num='24'>\r\n" + strItems +
                                  "</Alarmstatus>\r\n<DeviceTime>" + szTime + "</DeviceTime>\r\n</Response>\r\n";
    EXPECT_EQ(strBody, strStatus);
    SentCheck(strBody, strStatus);
    /* an alarm input: no Record, no Alarmstatus; other answer types build nothing */
    upSt->u8Object = 7;
    // The record flag and the 24 alarm entries are still filled in, so the two elements are not
    // missing for lack of data. Answer type 3 turns Result into ERROR, where type 2 gave OK.
    ASSERT_EQ(PTM_DevStatusRespBody(*upSt, 3, &strBody), 0u);
    EXPECT_EQ(strBody.find("Record"), std::string::npos);
    EXPECT_EQ(strBody.find("Alarmstatus"), std::string::npos);
    EXPECT_NE(strBody.find("<Result>ERROR</Result>"), std::string::npos);
    ASSERT_EQ(PTM_DevStatusRespBody(*upSt, 4, &strBody), 0u);
    // strBody held the ERROR answer before this call, so the builder has to clear its output as
    // well as return 0.
    EXPECT_TRUE(strBody.empty());
}

} // namespace
