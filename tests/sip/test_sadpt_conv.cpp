/*
 * SIP to SAI conversion of parsed messages: the readers' edge cases and
 * the typing of responses, without a stack.
 */
#include <osipparser2/osip_parser.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/sip/sadpt_internal.h"

namespace {

// Turns SIP texts into parsed messages, converts them to SAI messages in memory and checks which
// fields come out and with what values. A request text goes from Req through Convert, which parses
// it, puts the message type into the header of a Converted buffer, runs the conversion and frees
// the parsed message, so the checks look at the buffer alone. Responses take another way: they are
// placed in an event and typed by the kind of request they answer. A field that cannot be
// represented is expected to be missing while the conversion still returns 0.
struct Converted {
    // Words instead of bytes give the buffer the alignment the header struct needs. The zeroes
    // matter too: the conversion appends behind the header, so the field length there has to start
    // at 0.
    std::vector<uint32_t> vec = std::vector<uint32_t>(SA_MAX_SAI_MSG_LEN / 4, 0);
    SAI_MSG_HEAD_S *Head() { return reinterpret_cast<SAI_MSG_HEAD_S *>(vec.data()); }
    // Tells presence only: the field pointer is thrown away and 0 from SAI_GetMsgIE means found.
    bool Has(uint32_t u32Type)
    {
        const SAI_IE_S *p = nullptr;
        return SAI_GetMsgIE(Head(), u32Type, &p) == 0;
    }
};

// The caller owns the returned message. A text the parser refuses gives null, and the half-filled
// message is freed here first.
osip_message_t *Parse(const std::string &str)
{
    // A local static runs its initialiser once, on the first call, so no test has to set the
    // parser up itself.
    static const int s_s32Init = parser_init(); /* the parser's header tables */
    (void)s_s32Init;
    osip_message_t *pst = nullptr;
    osip_message_init(&pst);
    if (osip_message_parse(pst, str.data(), str.size()) != 0) {
        osip_message_free(pst);
        return nullptr;
    }
    return pst;
}

// strExtra is pasted between Max-Forwards and the closing headers, so a line given there must
// bring its own CR LF. A body adds the Content-Type line, and Content-Length is taken from the
// body's size, which lets a test start a body with CR LF.
std::string Req(const std::string &strMethod, const std::string &strUri, const std::string &strExtra,
                const std::string &strBody = "", const std::string &strCallId = "abc@10.0.0.1",
                const std::string &strVia = "SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1")
{
    std::string s = strMethod + " " + strUri + " SIP/2.0\r\nVia: " + strVia + "\r\n";
    s += "From: <sip:34020000002000000001@10.0.0.2:5060>;tag=1\r\nTo: <sip:34020000001320000001@10.0.0.1>\r\n";
    s += "Call-ID: " + strCallId + "\r\nCSeq: 7 " + strMethod + "\r\nMax-Forwards: 70\r\n" + strExtra;
    if (!strBody.empty())
        s += "Content-Type: Application/MANSCDP+xml\r\n";
    s += "Content-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
    return s;
}

// A text that does not parse returns 1 as well as failing the expectation, so the caller's
// ASSERT_EQ(0u, ...) stops before reading an empty buffer.
uint32_t Convert(const std::string &strSip, uint32_t u32Type, Converted &c)
{
    osip_message_t *pst = Parse(strSip);
    EXPECT_NE(nullptr, pst);
    if (pst == nullptr)
        return 1;
    // Has to be set before the conversion, which reads the wanted type from the header: type 40 in
    // the last block is refused with SAI_ERR_MSG_TYPE.
    c.Head()->u32MsgType = u32Type;
    uint32_t u32Ret = SA_SIPTOSAI_SaiMake(pst, c.Head(), SA_MAX_SAI_MSG_LEN, 0x0A000002, 5060);
    osip_message_free(pst);
    return u32Ret;
}

TEST(SadptConv, ReaderCases)
{
    {
        SCOPED_TRACE("host-name Request-URI keeps no port");
        Converted c;
        ASSERT_EQ(0u, Convert(Req("MESSAGE", "sip:34020000001320000001@nvr.example:5080", ""), SAI_MSG_MESSAGE, c));
        SAI_IE_REQ_LINE_S st;
        ASSERT_EQ(0u, SAI_ReadIE(c.Head(), SAI_IE_TYPE_REQUEST_LINE, &st));
        EXPECT_EQ(SAI_HOST_NAME, st.u16HostType);
        EXPECT_STREQ("nvr.example", st.szHost);
        EXPECT_EQ(0, st.u8PortPresent);
        // The method has a numbering apart from the message types: MESSAGE is 14 here, while
        // SAI_MSG_MESSAGE is 33.
        EXPECT_EQ(14, st.u8Method);
        EXPECT_STREQ("34020000001320000001", st.szUser);
    }
    {
        SCOPED_TRACE("IPv4 Request-URI with port");
        Converted c;
        ASSERT_EQ(0u, Convert(Req("MESSAGE", "sip:3402@10.0.0.1:5080", ""), SAI_MSG_MESSAGE, c));
        SAI_IE_REQ_LINE_S st;
        ASSERT_EQ(0u, SAI_ReadIE(c.Head(), SAI_IE_TYPE_REQUEST_LINE, &st));
        EXPECT_EQ(SAI_HOST_IPV4, st.u16HostType);
        EXPECT_EQ(0x0A000001u, st.u32Ip);
        EXPECT_EQ(1, st.u8PortPresent);
        EXPECT_EQ(5080, st.u16Port);
    }
    {
        SCOPED_TRACE("TLS Via drops the whole Via field, the rest stays");
        Converted c;
        // The Call-ID is spelled out with its default value only because the Via is the parameter
        // after it.
        ASSERT_EQ(0u, Convert(Req("MESSAGE", "sip:a@10.0.0.1", "", "", "abc@10.0.0.1",
                                  "SIP/2.0/TLS 10.0.0.2:5061;branch=z9hG4bK2"),
                              SAI_MSG_MESSAGE, c));
        EXPECT_FALSE(c.Has(SAI_IE_TYPE_VIA));
        EXPECT_TRUE(c.Has(SAI_IE_TYPE_FROM));
        EXPECT_TRUE(c.Has(SAI_IE_TYPE_CALL_ID));
    }
    {
        SCOPED_TRACE("tel: Contact drops the Contact field");
        Converted c;
        ASSERT_EQ(0u, Convert(Req("MESSAGE", "sip:a@10.0.0.1", "Contact: <tel:+861234>\r\n"), SAI_MSG_MESSAGE, c));
        EXPECT_FALSE(c.Has(SAI_IE_TYPE_CONTACT));
        EXPECT_TRUE(c.Has(SAI_IE_TYPE_TO));
    }
    {
        SCOPED_TRACE("Call-ID of 128 characters gives no field; 127 does");
        Converted c;
        ASSERT_EQ(0u, Convert(Req("MESSAGE", "sip:a@10.0.0.1", "", "", std::string(119, 'x') + "@10.0.0.1"),
                              SAI_MSG_MESSAGE, c));
        EXPECT_FALSE(c.Has(SAI_IE_TYPE_CALL_ID));
        Converted c2;
        ASSERT_EQ(0u, Convert(Req("MESSAGE", "sip:a@10.0.0.1", "", "", std::string(118, 'x') + "@10.0.0.1"),
                              SAI_MSG_MESSAGE, c2));
        SAI_IE_CALL_ID_S st;
        ASSERT_EQ(0u, SAI_ReadIE(c2.Head(), SAI_IE_TYPE_CALL_ID, &st));
        EXPECT_EQ(127u, st.u16Len);
    }
    {
        SCOPED_TRACE("OutUserInfo with runs of ; and an unknown part");
        Converted c;
        ASSERT_EQ(0u, Convert(Req("MESSAGE", "sip:a@10.0.0.1", "OutUserInfo: ;;DomainId=123;UserPri=3;x\r\n"),
                              SAI_MSG_MESSAGE, c));
        SAI_IE_OUT_USER_INFO_S st;
        ASSERT_EQ(0u, SAI_ReadIE(c.Head(), SAI_IE_TYPE_OUT_USER_INFO, &st));
        EXPECT_STREQ("123", st.szDomainId);
        EXPECT_EQ(3u, st.u32UserPri);
        // The stray "x" has no value and the empty parts between the semicolons are passed over,
        // so the user name stays empty.
        EXPECT_STREQ("", st.szUserName);
    }
    {
        SCOPED_TRACE("body after CR LF: text without them, length counting them");
        Converted c;
        ASSERT_EQ(0u, Convert(Req("MESSAGE", "sip:a@10.0.0.1", "", "\r\n<Query/>"), SAI_MSG_MESSAGE, c));
        auto up = std::make_unique<SAI_IE_BODY_S>();
        ASSERT_EQ(0u, SAI_ReadIE(c.Head(), SAI_IE_TYPE_BODY, up.get()));
        EXPECT_STREQ("<Query/>", up->szBody);
        // "<Query/>" is 8 characters and the leading CR LF counts for 2 more, so the length is 10
        // although the text starts behind them.
        EXPECT_EQ(10u, up->u32BodyLen);
        EXPECT_STREQ("Application", up->szType);
        EXPECT_STREQ("MANSCDP+xml", up->szSubType);
    }
    {
        SCOPED_TRACE("Route with scheme sip: both transport flags 0; Expires text not a number: 0");
        Converted c;
        ASSERT_EQ(0u, Convert(Req("MESSAGE", "sip:a@10.0.0.1", "Route: <sip:proxy@10.0.0.9:5070;lr>\r\n"),
                              SAI_MSG_MESSAGE, c));
        auto up = std::make_unique<SAI_IE_ROUTE_S>();
        ASSERT_EQ(0u, SAI_ReadIE(c.Head(), SAI_IE_TYPE_ROUTE, up.get()));
        EXPECT_EQ(1u, up->u16Num);
        EXPECT_EQ(0, up->astItem[0].u8TransGiven);
        EXPECT_EQ(0, up->astItem[0].u8Udp);
        EXPECT_EQ(5070, up->astItem[0].u16Port);
        const SAI_IE_S *p = nullptr;
        ASSERT_EQ(0u, SAI_GetMsgIE(c.Head(), SAI_IE_TYPE_ROUTE, &p));
        // The field is cut to the one item in use and does not carry the whole item array.
        EXPECT_EQ(SAI_RouteLen(1), p->u32IELen);
    }
    {
        SCOPED_TRACE("Authorization: qop from the parsed qop, quotes stripped, texts quoted as parsed");
        // Both spellings of qop must end in the same text without quotes, whereas the user name
        // and cnonce keep the quotes they arrived with.
        for (const char *pszQop : {"auth", "\"auth\""}) {
            Converted c;
            std::string strAz = std::string("Authorization: Digest username=\"3402\", realm=\"r\", nonce=\"n1\", "
                                            "uri=\"sip:a@10.0.0.1\", response=\"0123\", algorithm=MD5, qop=") +
                                pszQop + ", nc=00000001, cnonce=\"c1\"\r\n";
            ASSERT_EQ(0u, Convert(Req("REGISTER", "sip:a@10.0.0.1", strAz), SAI_MSG_REGISTER, c));
            SAI_IE_AUTHORIZATION_S st;
            ASSERT_EQ(0u, SAI_ReadIE(c.Head(), SAI_IE_TYPE_AUTHORIZATION, &st));
            EXPECT_STREQ("Digest", st.stScheme.szText);
            EXPECT_STREQ("\"3402\"", st.stUserName.szText);
            EXPECT_STREQ("auth", st.stQop.szText);
            EXPECT_STREQ("00000001", st.stNonceCount.szText);
            EXPECT_STREQ("\"c1\"", st.stCNonce.szText);
        }
    }
    {
        SCOPED_TRACE("unknown method: the request line is dropped");
        Converted c;
        // The method is taken from the message, not from the type passed in: the type is a valid
        // SAI_MSG_MESSAGE, yet the request line is missing.
        ASSERT_EQ(0u, Convert(Req("PUBLISH", "sip:a@10.0.0.1", ""), SAI_MSG_MESSAGE, c));
        EXPECT_FALSE(c.Has(SAI_IE_TYPE_REQUEST_LINE));
    }
    {
        SCOPED_TRACE("type beyond the table");
        Converted c;
        EXPECT_EQ(SAI_ERR_MSG_TYPE, Convert(Req("MESSAGE", "sip:a@10.0.0.1", ""), 40, c));
    }
}

TEST(SadptConv, ResponseTyping)
{
    struct {
        int s32Status;
        uint32_t u32Req;
        // The wanted type depends on status and request together: 200 to a request of type 33 is
        // SAI_MSG_RSP_SUCCESS, the same 200 to one of type 14 is 26.
        uint32_t u32Want;
    } const aRows[] = {
        {183, 13, SAI_MSG_RSP_PROVISIONAL}, {302, 13, SAI_MSG_RSP_REDIRECT}, {404, 33, SAI_MSG_RSP_FAILURE},
        {200, 33, SAI_MSG_RSP_SUCCESS},     {200, 14, 26},                   {486, 14, 28},
        {100, 13, SAI_MSG_RSP_FAILURE},
    };
    for (const auto &r : aRows) {
        SCOPED_TRACE(r.s32Status);
        // The CSeq says MESSAGE in every row, so the differing results can come only from the
        // status and from the request type passed beside the event.
        std::string s = "SIP/2.0 " + std::to_string(r.s32Status) +
                        " X\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;rport=4000;received=192.168.1.9;branch=z9hG4bK1\r\n"
                        "From: <sip:a@10.0.0.1>;tag=1\r\nTo: <sip:b@10.0.0.2>;tag=2\r\nCall-ID: c\r\n"
                        "CSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
        SA_UA_EVENT_S stEvt = {};
        stEvt.pstResponse = Parse(s);
        ASSERT_NE(nullptr, stEvt.pstResponse);
        Converted c;
        ASSERT_EQ(0u, SA_SIPTOSAI_SIPProcGeneralRsp(0x01020304, r.u32Req, &stEvt, c.Head(), SA_MAX_SAI_MSG_LEN));
        EXPECT_EQ(r.u32Want, c.Head()->u32MsgType);
        EXPECT_EQ(0x01020304u, c.Head()->u32CtlId);
        SAI_IE_VIA_S *pstVia = new SAI_IE_VIA_S;
        ASSERT_EQ(0u, SAI_ReadIE(c.Head(), SAI_IE_TYPE_VIA, pstVia));
        /* What the peer saw of us, for NAT learning. */
        EXPECT_EQ(1, pstVia->astItem[0].u8RcvdPresent);
        EXPECT_EQ(0xC0A80109u, pstVia->astItem[0].u32RcvdIp);
        EXPECT_EQ(4000, pstVia->astItem[0].u16Rport);
        delete pstVia;
        UA_EventFree(&stEvt);
    }
    /* No response at all: the made-up 408 with To and From only. */
    SA_UA_EVENT_S stEvt = {};
    // The response pointer stays null, so the request is the one source left for To and From.
    stEvt.pstRequest = Parse(Req("MESSAGE", "sip:a@10.0.0.1", ""));
    Converted c;
    ASSERT_EQ(0u, SA_SIPTOSAI_SIPProcGeneralRsp(9, 33, &stEvt, c.Head(), SA_MAX_SAI_MSG_LEN));
    EXPECT_EQ(static_cast<uint32_t>(SAI_MSG_RSP_FAILURE), c.Head()->u32MsgType);
    EXPECT_TRUE(c.Has(SAI_IE_TYPE_STATUS_LINE) && c.Has(SAI_IE_TYPE_TO) && c.Has(SAI_IE_TYPE_FROM));
    // The request does hold a Call-ID, a Via and a CSeq; the made-up answer leaves them out all
    // the same.
    EXPECT_FALSE(c.Has(SAI_IE_TYPE_CALL_ID) || c.Has(SAI_IE_TYPE_VIA) || c.Has(SAI_IE_TYPE_CSEQ));
    UA_EventFree(&stEvt);
}

} // namespace
