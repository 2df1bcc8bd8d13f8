/*
 * MANSCDP bodies wrapped into MESSAGE, NOTIFY and 2xx answers, their GBK
 * conversion and the name lookups of the encoders.
 */
#include <arpa/inet.h>
#include <iconv.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_sys.h"
#include "platform/cfg/cfg.h"
#include "src/main/core_main.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_build.h"
#include "src/sip/ptm_wrap.h"
#include "tests/support/test_root.h"

namespace {

// Messages returned by the encoders belong to the caller, and this deleter releases them.
// BP_MEM_FreeEx takes the address of a pointer; here that is the deleter's own copy p, not the one
// inside the unique_ptr.
struct MsgFree {
    void operator()(SAI_MSG_HEAD_S *p) const { BP_MEM_FreeEx(&p, __FILE__, __LINE__); }
};
using MsgPtr = std::unique_ptr<SAI_MSG_HEAD_S, MsgFree>;

// Turns encoder output back into UTF-8 so that it can be compared with the literals in this file.
// A conversion error is recorded as a test failure, and the part converted up to then is returned.
std::string FromGbk(const std::string &strGb)
{
    iconv_t cd = iconv_open("UTF-8", "GBK");
    // Large enough for any GBK input: a two-byte character needs at most three bytes in UTF-8, and
    // an ASCII byte stays one.
    std::string strOut(strGb.size() * 2 + 4, '\0');
    // iconv wants a non-const pointer, but it only moves the pointer forward and does not write to
    // the input.
    char *pcIn = const_cast<char *>(strGb.data());
    size_t ulIn = strGb.size();
    char *pcOut = strOut.data();
    size_t ulOut = strOut.size();
    EXPECT_NE(iconv(cd, &pcIn, &ulIn, &pcOut, &ulOut), static_cast<size_t>(-1));
    iconv_close(cd);
    // iconv lowers ulOut by what it wrote. Two Chinese characters are 4 GBK bytes, so the buffer
    // has 12; 6 are written, 6 remain, and the string is cut to 6.
    strOut.resize(strOut.size() - ulOut);
    return strOut;
}

TEST(PtmWrap, ConversionReplacesWhatGbkLacksAndNeverShortens)
{
    struct Case {
        const char *pszName;
        std::string strIn;
        uint32_t u32Cap, u32Ret;
        std::string strBack; /* the GBK result read back as UTF-8 */
    };
    // The four bytes from \xF0 form one character, so they become a single '?'. \xC3 needs a
    // continuation byte and gets '('. \xE5\xA4 is the start of a three-byte character. These last
    // two fail as a whole with 112, and so does a text of 100 bytes for a buffer of 64; no partial
    // result is accepted.
    const Case astCases[] = {
        {"ascii with escapes", "<Name>A&lt;-3</Name>", 4096, 0, "<Name>A&lt;-3</Name>"},
        {"Chinese", "<Name>大门摄像机</Name>", 4096, 0, "<Name>大门摄像机</Name>"},
        {"outside GBK", "<Name>cam\xF0\x9F\x98\x80x</Name>", 4096, 0, "<Name>cam?x</Name>"},
        {"not UTF-8", "<Name>\xC3(</Name>", 4096, 112, ""},
        {"cut character", "<Name>\xE5\xA4", 4096, 112, ""},
        {"empty", "", 4096, 112, ""},
        {"no room", std::string(100, 'a'), 64, 112, ""},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        // Filled with 'z' so that the NUL checked below can only come from the converter.
        std::vector<char> vecOut(c.u32Cap, 'z');
        // Goes in as the capacity and comes back as the length without the terminator.
        uint32_t u32Len = c.u32Cap;
        ASSERT_EQ(PTM_XML_UTF8_2_GB2312(c.strIn.data(), static_cast<uint32_t>(c.strIn.size()), vecOut.data(), &u32Len),
                  c.u32Ret);
        if (c.u32Ret == 0) {
            EXPECT_EQ(vecOut[u32Len], '\0');
            EXPECT_EQ(FromGbk(std::string(vecOut.data(), u32Len)), c.strBack);
        }
    }
}

TEST(PtmWrap, CommandNames)
{
    struct Case {
        uint32_t u32Type;
        const char *pszText;
    };
    // Types 3 and 4 share one command name, so the name can't be mapped back to a type.
    for (const Case &c : {Case{3, "DeviceControl"}, Case{4, "DeviceControl"}, Case{18, "DeviceConfig"},
                          Case{0, "Catalog"}, Case{10, "PresetQuery"}}) {
        char sz[64] = {};
        ASSERT_EQ(PTM_GetStringCmdType(c.u32Type, sz), 0u);
        EXPECT_STREQ(sz, c.pszText);
    }
    struct Mod {
        uint32_t u32Code, u32Ret;
        const char *pszName;
    };
    // Both 0x00 and 0x8D are plain PTZCmd, while 0xE0 and 225, which is 0xE1, have names of their
    // own. Codes without a name return 100.
    for (const Mod &c : {Mod{0x00, 0, "PTZCmd"}, Mod{0x8D, 0, "PTZCmd"}, Mod{0xE0, 0, "DragZoomIn"},
                         Mod{225, 0, "DragZoomOut"}, Mod{0x88, 100, nullptr}, Mod{0x40, 100, nullptr}}) {
        // Starts as null so that a lookup which succeeds without setting it fails EXPECT_STREQ.
        const char *psz = nullptr;
        EXPECT_EQ(PTM_GetStringCmdMod(c.u32Code, &psz), c.u32Ret) << c.u32Code;
        if (c.pszName != nullptr) {
            EXPECT_STREQ(psz, c.pszName);
        }
    }
}

// Stores a platform address and port that differ from those in the address pairs, so that a test
// can tell which of the two an encoder used.
class PtmWrapStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        BP_ModResetAll();
        ASSERT_EQ(CORE_RegCfgRecords(), 0u);
        ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
        CFG_GB_DOMAIN_S st{};
        st.stServerAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        const uint32_t u32Net = htonl(0xC0A80102);
        memcpy(st.stServerAddr.au8Addr, &u32Net, 4);
        st.u16ServerPort = 15060;
        ASSERT_EQ(Cfg_Set(CFG_GB_DOMAIN_CMD, &st), 0u);
    }
    void TearDown() override
    {
        Cfg_DeInit();
        BP_ModResetAll();
    }
    // Fills one slot of a PTM_SIP_ADDR_S with a field header followed by its content; From and To
    // share this layout. Both parts together must fit into 176 bytes, which the compiler doesn't
    // check because the array parameter is only a pointer. memcpy is used since a byte array
    // promises no alignment.
    static void Put(uint8_t au8[176], uint32_t u32Type, const char *pszUser, uint16_t u16HostType, uint16_t u16Port)
    {
        SAI_IE_S stHead = {u32Type, sizeof(SAI_IE_FROM_S)};
        SAI_IE_FROM_S st{};
        st.u8UserPresent = 1;
        st.u16UserLen = SAI_SetText(st.szUser, sizeof(st.szUser), pszUser);
        st.u32Ip = 0x0A000001;
        st.u8PortPresent = 1;
        st.u16Port = u16Port;
        st.u16HostType = u16HostType;
        st.u16HostLen = SAI_SetText(st.szHost, sizeof(st.szHost), "3402000000");
        memcpy(au8, &stHead, sizeof(stHead));
        memcpy(au8 + sizeof(stHead), &st, sizeof(st));
    }
    TestRoot m_root;
};

// Covers the three wrappers in turn. The NOTIFY and the answer are each tried first without the
// field they need, and that field is then added to the same request, so the order of the steps
// matters.
TEST_F(PtmWrapStore, MessageNotifyAndAnswer)
{
    const std::string strBody = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<Response>\r\n<Name>大门</Name>\r\n</Response>\r\n";
    SAI_MSG_HEAD_S stReq{};
    SAI_CreatMsgHeader(5, 0x04000007, 1, 2, 3, 4, 33, 33, &stReq);
    // stReq is a bare header with no storage behind it, so its field length must be 0 or a reader
    // would run past it.
    stReq.u32IELen = 0;
    for (uint16_t u16HostType : {SAI_HOST_IPV4, SAI_HOST_NAME}) {
        SCOPED_TRACE(u16HostType);
        PTM_SIP_ADDR_S stPair{};
        Put(stPair.au8From, SAI_IE_TYPE_FROM, "34020000002000000009", SAI_HOST_IPV4, 5060); /* the platform */
        Put(stPair.au8To, SAI_IE_TYPE_TO, "34020000001110000001", u16HostType, 6000);       /* this device */
        SAI_MSG_HEAD_S *pRaw = nullptr;
        ASSERT_EQ(PTM_SAI_EncodeMessageMsg(strBody.data(), static_cast<uint32_t>(strBody.size()), &stReq, &stPair, 7105,
                                           &pRaw),
                  0u);
        MsgPtr up(pRaw);
        EXPECT_EQ(up->u32MsgType, static_cast<uint32_t>(SAI_MSG_MESSAGE));
        EXPECT_EQ(up->usHandle, 5u);
        EXPECT_EQ(up->u32CtlId, 0x04000007u);
        EXPECT_EQ(up->did, 0u);
        SAI_IE_FROM_S stFrom{};
        ASSERT_EQ(SAI_ReadIE(up.get(), SAI_IE_TYPE_FROM, &stFrom), 0u);
        // A MESSAGE goes back towards the sender: the pair's To becomes its From, and the user in
        // the pair's From goes into the request line.
        EXPECT_STREQ(stFrom.szUser, "34020000001110000001");
        // With an IPv4 host the local port 7105 passed to the encoder replaces To's 6000; with a
        // host name 6000 is kept.
        EXPECT_EQ(stFrom.u16Port, u16HostType == SAI_HOST_IPV4 ? 7105u : 6000u);
        SAI_IE_REQ_LINE_S stLine{};
        ASSERT_EQ(SAI_ReadIE(up.get(), SAI_IE_TYPE_REQUEST_LINE, &stLine), 0u);
        EXPECT_EQ(stLine.u8Method, static_cast<uint8_t>(SA_APP_METHOD_MESSAGE));
        EXPECT_EQ(stLine.u32Ip, 0xC0A80102u); /* the configured platform, not To's host */
        EXPECT_EQ(stLine.u16Port, 15060u);
        EXPECT_STREQ(stLine.szUser, "34020000002000000009");
        EXPECT_STREQ(stLine.szHost, "3402000000");
        auto upBody = std::make_unique<SAI_IE_BODY_S>();
        ASSERT_EQ(SAI_ReadIE(up.get(), SAI_IE_TYPE_BODY, upBody.get()), 0u);
        EXPECT_EQ(upBody->u16TypeLen, 12u);
        EXPECT_STREQ(upBody->szSubType, "MANSCDP+xml");
        EXPECT_EQ(FromGbk(std::string(upBody->szBody, upBody->u32BodyLen)), strBody);
    }

    /* NOTIFY: needs the subscription's Event */
    PTM_SIP_ADDR_S stPair{};
    // Here the pair is already in sending direction, device in From and platform in To, the
    // reverse of the MESSAGE case.
    Put(stPair.au8From, SAI_IE_TYPE_FROM, "34020000001110000001", SAI_HOST_IPV4, 7105);
    Put(stPair.au8To, SAI_IE_TYPE_TO, "34020000002000000009", SAI_HOST_IPV4, 5060);
    SAI_MSG_HEAD_S *pRaw = nullptr;
    EXPECT_EQ(PTM_SAI_EncodeNotifyMsg(strBody.data(), static_cast<uint32_t>(strBody.size()), &stReq, &stPair, &pRaw),
              static_cast<uint32_t>(SAI_ERR_IE_NOT_FOUND));
    // A copy of the request with room for fields behind the header, which stReq lacks. The limit
    // of 1024 in the SAI_AddIE calls below must match this size.
    std::vector<uint64_t> vecReq(1024 / 8, 0);
    auto *pstSub = reinterpret_cast<SAI_MSG_HEAD_S *>(vecReq.data());
    *pstSub = stReq;
    SAI_IE_EVENT_S stEvent{};
    stEvent.u32Len = SAI_SetText(stEvent.szEvent, sizeof(stEvent.szEvent), "Catalog");
    ASSERT_EQ(SAI_AddIE(SAI_IE_TYPE_EVENT, &stEvent, sizeof(stEvent), 1024, pstSub), 0u);
    ASSERT_EQ(PTM_SAI_EncodeNotifyMsg(strBody.data(), static_cast<uint32_t>(strBody.size()), pstSub, &stPair, &pRaw),
              0u);
    MsgPtr upNotify(pRaw);
    EXPECT_EQ(upNotify->u32MsgType, static_cast<uint32_t>(SAI_MSG_INSUB_NOTIFY));
    // The NOTIFY keeps the request's did, whereas the MESSAGE above was expected to have 0.
    EXPECT_EQ(upNotify->did, 3u);
    SAI_IE_SUBSCRIPTION_STATE_S stState{};
    ASSERT_EQ(SAI_ReadIE(upNotify.get(), SAI_IE_TYPE_SUBSCRIPTION_STATE, &stState), 0u);
    EXPECT_EQ(stState.u32State, 1u);
    SAI_IE_EVENT_S stGot{};
    ASSERT_EQ(SAI_ReadIE(upNotify.get(), SAI_IE_TYPE_EVENT, &stGot), 0u);
    EXPECT_STREQ(stGot.szEvent, "Catalog");
    SAI_IE_REQ_LINE_S stLine{};
    ASSERT_EQ(SAI_ReadIE(upNotify.get(), SAI_IE_TYPE_REQUEST_LINE, &stLine), 0u);
    EXPECT_EQ(stLine.u8Method, static_cast<uint8_t>(SA_APP_METHOD_NOTIFY));
    // Comes from the pair's To; the MESSAGE used the configured 15060 instead.
    EXPECT_EQ(stLine.u16Port, 5060u);

    /* the 2xx answer: control id 0, the given stack */
    EXPECT_EQ(PTM_SAI_EncodeRespMsg(strBody.data(), static_cast<uint32_t>(strBody.size()), pstSub, 9, &pRaw),
              static_cast<uint32_t>(SAI_ERR_IE_NOT_FOUND));
    // The answer takes its status from the request message, which is why the attempt just before
    // failed without this field.
    const SAI_IE_STATUS_LINE_S stStatus = {.u16Status = 200, .au8Res = {}};
    ASSERT_EQ(SAI_AddIE(SAI_IE_TYPE_STATUS_LINE, &stStatus, sizeof(stStatus), 1024, pstSub), 0u);
    ASSERT_EQ(PTM_SAI_EncodeRespMsg(strBody.data(), static_cast<uint32_t>(strBody.size()), pstSub, 9, &pRaw), 0u);
    MsgPtr upRsp(pRaw);
    // The stack passed in replaces the request's handle 5, while the tid of 4 is carried over.
    EXPECT_EQ(upRsp->usHandle, 9u);
    EXPECT_EQ(upRsp->u32CtlId, 0u);
    EXPECT_EQ(upRsp->tid, 4u);
    EXPECT_EQ(upRsp->u32MsgType, static_cast<uint32_t>(SAI_MSG_RSP_SUCCESS));
    /* an empty body is not sent */
    EXPECT_EQ(PTM_SAI_EncodeRespMsg("", 0, pstSub, 9, &pRaw), 112u);
}

} // namespace
