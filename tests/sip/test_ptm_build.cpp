/*
 * SIP-level builders: the messages both GB/T 28181 sides answer and start
 * without a MANSCDP encoder of their own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "platform/bp/bp_sys.h"
#include "platform/sys/sys_clock.h"
#include "src/sip/ptm_build.h"

namespace {

// Calls each builder with a small hand-made request and inspects the message it allocates: header
// values, total size, field order and field contents. Head() supplies distinct header numbers so
// that a copied value can be told from a default, and Types() walks the fields of a result.
// Builders that need a field in the request are first called without it and have to fail. Every
// returned message passes into a MsgPtr, which frees it with the allocator's own call.
struct MsgFree {
    void operator()(SAI_MSG_HEAD_S *p) const { BP_MEM_FreeEx(&p, __FILE__, __LINE__); }
};
using MsgPtr = std::unique_ptr<SAI_MSG_HEAD_S, MsgFree>;

SAI_MSG_HEAD_S Head()
{
    SAI_MSG_HEAD_S st{};
    SAI_CreatMsgHeader(7, 0x04000003, 11, 12, 13, 14, 31, 9, &st);
    // A bare header has no room for fields behind it; length 0 tells readers that none follow.
    st.u32IELen = 0;
    return st;
}

/* The field types of a message, in order. */
std::vector<uint32_t> Types(const SAI_MSG_HEAD_S *pst)
{
    std::vector<uint32_t> vec;
    const auto *pu8 = reinterpret_cast<const uint8_t *>(pst) + sizeof(SAI_MSG_HEAD_S);
    uint32_t u32Off = 0;
    // Stops when less than one field header is left, so a message without fields gives an empty
    // list.
    while (u32Off + sizeof(SAI_IE_S) <= pst->u32IELen) {
        SAI_IE_S st{};
        // Copied out instead of read through a cast pointer, since the offset after a field need
        // not suit the alignment of the struct.
        memcpy(&st, pu8 + u32Off, sizeof(st));
        vec.push_back(st.u32IEType);
        // u32IELen counts the payload alone, so the size of the field header is added to reach the
        // next field.
        u32Off += static_cast<uint32_t>(sizeof(SAI_IE_S)) + st.u32IELen;
    }
    return vec;
}

TEST(PtmBuild, AnswersCopyTheHeaderAndCarryTheirFields)
{
    const SAI_MSG_HEAD_S stHead = Head();
    struct Case {
        const char *pszName;
        uint32_t u32Size;
        std::vector<uint32_t> vecTypes;
    };
    SAI_MSG_HEAD_S *pRaw = nullptr;
    ASSERT_EQ(PTM_RspNoneBodySG2GB(&stHead, 487, &pRaw), 0u);
    // Each result gets its own owner at once, because pRaw is overwritten by the next builder
    // call.
    MsgPtr up487(pRaw);
    EXPECT_EQ(sizeof(SAI_MSG_HEAD_S) + up487->u32IELen, 48u);
    EXPECT_EQ(Types(up487.get()), (std::vector<uint32_t>{SAI_IE_TYPE_STATUS_LINE}));
    SAI_IE_STATUS_LINE_S stStatus{};
    ASSERT_EQ(SAI_ReadIE(up487.get(), SAI_IE_TYPE_STATUS_LINE, &stStatus), 0u);
    EXPECT_EQ(stStatus.u16Status, 487u);
    // These three values come from Head(): control id 0x04000003, tid 14 and request type 31 have
    // to survive into the answer.
    EXPECT_EQ(up487->u32CtlId, 0x04000003u);
    EXPECT_EQ(up487->tid, 14u);
    EXPECT_EQ(up487->u32ReqMsgType, 31u);

    ASSERT_EQ(PTM_RspKeepaliveOKSG2GB(&stHead, 90, &pRaw), 0u);
    MsgPtr upKa(pRaw);
    // 12 bytes more than the 48 of the bare status answer: the added Expires field.
    EXPECT_EQ(sizeof(SAI_MSG_HEAD_S) + upKa->u32IELen, 60u);
    SAI_IE_U32_S stExp{};
    ASSERT_EQ(SAI_ReadIE(upKa.get(), SAI_IE_TYPE_EXPIRES, &stExp), 0u);
    EXPECT_EQ(stExp.u32Value, 90u);

    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    // The builder keeps milliseconds and drops the rest: 123456 microseconds become .123, not a
    // rounded or six-digit fraction.
    SYS_ClockSetRealTimeUs(1433147405123456LL); /* a known instant with milliseconds 123 */
    ASSERT_EQ(PTM_RspRegisterOKSG2GB(&stHead, 3600, &pRaw), 0u);
    MsgPtr upReg(pRaw);
    EXPECT_EQ(sizeof(SAI_MSG_HEAD_S) + upReg->u32IELen, 132u);
    EXPECT_EQ(Types(upReg.get()),
              (std::vector<uint32_t>{SAI_IE_TYPE_STATUS_LINE, SAI_IE_TYPE_DATE, SAI_IE_TYPE_EXPIRES}));
    SAI_IE_DATE_S stDate{};
    ASSERT_EQ(SAI_ReadIE(upReg.get(), SAI_IE_TYPE_DATE, &stDate), 0u);
    EXPECT_TRUE(std::regex_match(stDate.szText, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.123)")))
        << stDate.szText;
    const time_t t = 1433147405;
    // Local time is computed here as well, so the exact comparison holds in any host time zone.
    struct tm stTm = {};
    (void)localtime_r(&t, &stTm);
    char szWant[32];
    (void)strftime(szWant, sizeof(szWant), "%Y-%m-%dT%H:%M:%S.123", &stTm);
    EXPECT_STREQ(stDate.szText, szWant);

    // The type is the argument 33, not one from the request header, and no field is added.
    ASSERT_EQ(PTM_ReqSG2GB(&stHead, 33, &pRaw), 0u);
    MsgPtr upReq(pRaw);
    EXPECT_EQ(upReq->u32MsgType, 33u);
    EXPECT_EQ(upReq->u32IELen, 0u);
}

TEST(PtmBuild, ChallengeNeedsItsAuthenticateField)
{
    SAI_MSG_HEAD_S stHead = Head();
    SAI_MSG_HEAD_S *pRaw = nullptr;
    EXPECT_EQ(PTM_RspAuthSG2GB(&stHead, &pRaw), static_cast<uint32_t>(SAI_ERR_IE_NOT_FOUND));
    EXPECT_EQ(pRaw, nullptr);
    std::vector<uint64_t> vecBuf(2048 / 8, 0);
    auto *pstMsg = reinterpret_cast<SAI_MSG_HEAD_S *>(vecBuf.data());
    // The copied header says that no fields exist yet, so SAI_AddIE places the first one directly
    // behind it.
    memcpy(pstMsg, &stHead, sizeof(stHead));
    SAI_IE_WWW_AUTHENTICATE_S stAuth{};
    stAuth.stRealm.u16Len = SAI_SetText(stAuth.stRealm.szText, sizeof(stAuth.stRealm.szText), "3402000000");
    ASSERT_EQ(SAI_AddIE(SAI_IE_TYPE_WWW_AUTHENTICATE, &stAuth, sizeof(stAuth), 2048, pstMsg), 0u);
    ASSERT_EQ(PTM_RspAuthSG2GB(pstMsg, &pRaw), 0u);
    MsgPtr up(pRaw);
    // The 48 bytes of a status answer plus 492 for the challenge field.
    EXPECT_EQ(sizeof(SAI_MSG_HEAD_S) + up->u32IELen, 540u);
    SAI_IE_WWW_AUTHENTICATE_S stGot{};
    ASSERT_EQ(SAI_ReadIE(up.get(), SAI_IE_TYPE_WWW_AUTHENTICATE, &stGot), 0u);
    // The challenge has to pass through byte for byte, including the zeroed parts nobody filled
    // in.
    EXPECT_EQ(memcmp(&stGot, &stAuth, sizeof(stAuth)), 0);
}

TEST(PtmBuild, MediaStatusAndKeepaliveBodies)
{
    std::vector<uint64_t> vecBuf(2048 / 8, 0);
    auto *pstMsg = reinterpret_cast<SAI_MSG_HEAD_S *>(vecBuf.data());
    *pstMsg = Head();
    SAI_MSG_HEAD_S *pRaw = nullptr;
    EXPECT_EQ(PTM_CallMsgSG2GB(pstMsg, &pRaw), static_cast<uint32_t>(SAI_ERR_IE_NOT_FOUND));
    // The whole 48-byte array becomes the field, so the code arrives with zeros behind it.
    char szCode[48] = "34020000001320000003";
    ASSERT_EQ(SAI_AddIE(IE_TYPE_DEV_CODE, szCode, sizeof(szCode), 2048, pstMsg), 0u);
    ASSERT_EQ(PTM_CallMsgSG2GB(pstMsg, &pRaw), 0u);
    MsgPtr up(pRaw);
    // The body field has a fixed size whatever the text length is, so this total does not change
    // with the device code.
    EXPECT_EQ(sizeof(SAI_MSG_HEAD_S) + up->u32IELen, 8312u);
    auto upBody = std::make_unique<SAI_IE_BODY_S>();
    ASSERT_EQ(SAI_ReadIE(up.get(), SAI_IE_TYPE_BODY, upBody.get()), 0u);
    EXPECT_STREQ(upBody->szSubType, "MANSCDP+xml");
    EXPECT_EQ(std::string(upBody->szBody, upBody->u32BodyLen),
              "<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>MediaStatus</CmdType>\r\n<SN>8</SN>\r\n"
              "<DeviceID>34020000001320000003</DeviceID>\r\n<NotifyType>121</NotifyType>\r\n</Notify>\r\n");

    auto upField = std::make_unique<PTM_BODY_FIELD_S>();
    PTM_KeepaliveXMLEncSG2GB(77, "34020000002000000001", 4096, upField.get());
    EXPECT_EQ(upField->stHead.u32IEType, static_cast<uint32_t>(SAI_IE_TYPE_BODY));
    // The length covers the entire body struct; the length of the text is in u32BodyLen.
    EXPECT_EQ(upField->stHead.u32IELen, 8268u);
    const std::string strKa(upField->stBody.szBody, upField->stBody.u32BodyLen);
    EXPECT_EQ(strKa, "<?xml version=\"1.0\"?>\n<Notify>\n<CmdType>Keepalive</CmdType>\n<SN>77</SN>\n"
                     "<DeviceID>34020000002000000001</DeviceID>\n<Status>OK</Status>\n</Notify>");
    EXPECT_EQ(strKa.find('\r'), std::string::npos);
    /* a short capacity keeps what fits, terminated */
    PTM_KeepaliveXMLEncSG2GB(77, "34020000002000000001", 20, upField.get());
    // The capacity counts the terminator: 20 bytes leave 19 characters. The result is cut XML,
    // which this builder does not report.
    EXPECT_EQ(upField->stBody.u32BodyLen, 19u);
    EXPECT_EQ(strlen(upField->stBody.szBody), 19u);
}

} // namespace
