/*
 * The SIP adapter's message format and the digest functions: byte layout,
 * append and walk edge cases, RFC 2617 digests and the challenge.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bp/bp_md5.h"
#include "src/frame/core_text.h"
#include "src/sip/sadpt_sai.h"
#include "src/sip/sg_com.h"

namespace {

// Checks the SAI message layout down to single bytes, and the digest functions against digests
// worked out here a second time. Buf and AddBytes build small messages of chosen length and
// content, which the SaiMsg tests then walk, corrupt and read back. The SgDigest tests fill an
// authorization field through MakeAuth and Put, let SG_CalcAuthResponse answer it and compare with
// the formula applied by Md5Hex to the unquoted texts. The result of that function also serves as
// the right answer in the validation test, where variations of it must be refused.
struct alignas(4) Buf {
    // Zeroed so that the header's field length starts at 0 and the first field lands directly
    // behind the 36-byte header.
    uint8_t au8[SA_MAX_SAI_MSG_LEN] = {};
    SAI_MSG_HEAD_S *Msg() { return reinterpret_cast<SAI_MSG_HEAD_S *>(au8); }
};

// Builds one field of u32Len equal bytes behind its 8-byte head and appends it. The head is copied
// over the fill last, and the vector holds the full 8 + u32Len bytes because SAI_AddMsgIE takes
// the size to copy from the head.
uint32_t AddBytes(SAI_MSG_HEAD_S *pstMsg, uint32_t u32Type, uint32_t u32Len, uint32_t u32Max, uint8_t u8Fill)
{
    std::vector<uint8_t> vec(sizeof(SAI_IE_S) + u32Len, u8Fill);
    SAI_IE_S stHead = {u32Type, u32Len};
    memcpy(vec.data(), &stHead, sizeof(stHead));
    return SAI_AddMsgIE(reinterpret_cast<const SAI_IE_S *>(vec.data()), u32Max, pstMsg);
}

TEST(SaiMsg, HeaderBytesSitAtTheirOffsets)
{
    Buf b;
    SAI_CreatMsgHeader(0x1234, 0x05000007, 1, 2, 3, 4, 255, SAI_MSG_MESSAGE, b.Msg());
    // Numbers lie low byte first: 0x1234 is 34 12 and 0x05000007 is 07 00 00 05. Then follow the
    // four ids 1 to 4, the request type 255, the message type 33 and a field length of 0.
    const uint8_t au8Want[36] = {0x34, 0x12, 0, 0, 7, 0, 0, 5, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0,
                                 4,    0,    0, 0, 255, 0, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(b.au8, au8Want, sizeof(au8Want)));
    /* A reused buffer keeps its old field length: a builder that does not
     * zero it appends behind stale fields. */
    ASSERT_EQ(0u, AddBytes(b.Msg(), 10, 4, sizeof(b.au8), 1));
    SAI_CreatMsgHeader(1, 0, 0, 0, 0, 0, 255, SAI_MSG_REGISTER, b.Msg());
    // 12 is the 8-byte head plus the 4 bytes of value added above; the second header call left it
    // alone.
    EXPECT_EQ(12u, b.Msg()->u32IELen);
    SAI_CreatMsgHeader(1, 0, 0, 0, 0, 0, 0, 0, nullptr); /* logged, nothing written */
}

TEST(SaiMsg, RecordOffsetsAsBytes)
{
    /* Odd offsets of the port-present bytes, poked by hand. */
    SAI_IE_REQ_LINE_S stReq = {};
    stReq.u8PortPresent = 1;
    stReq.u16Port = 0x13c4;
    const uint8_t *pu8 = reinterpret_cast<const uint8_t *>(&stReq);
    // The flag sits at byte 13 and the port follows at 14 without padding, so the low byte 0xc4 of
    // 0x13c4 is found at an even offset right behind an odd one.
    EXPECT_EQ(1, pu8[13]);
    EXPECT_EQ(0xc4, pu8[14]);
    SAI_ROUTE_ITEM_S stRoute = {};
    stRoute.u8PortPresent = 1;
    stRoute.u8TransGiven = 1;
    pu8 = reinterpret_cast<const uint8_t *>(&stRoute);
    EXPECT_EQ(1, pu8[73]);
    EXPECT_EQ(1, pu8[78]);
    SAI_IE_AUTHORIZATION_S stAuth = {};
    stAuth.stNonce.u8Present = 1;
    stAuth.stNonceCount.u16Len = 8;
    pu8 = reinterpret_cast<const uint8_t *>(&stAuth);
    EXPECT_EQ(1, pu8[157]);
    EXPECT_EQ(8, pu8[670]);
    // A 4-byte start and 148 bytes an item: three items make 448.
    EXPECT_EQ(4u + 148u * 3u, SAI_RouteLen(3));
}

TEST(SaiMsg, AppendAndWalkEdgeCases)
{
    const SAI_IE_S *pstIE = nullptr;
    {
        SCOPED_TRACE("empty message: nothing found");
        Buf b;
        for (uint32_t t : {0u, 12u, 255u})
            EXPECT_EQ(SAI_ERR_IE_NOT_FOUND, SAI_GetMsgIE(b.Msg(), t, &pstIE));
    }
    {
        SCOPED_TRACE("full to the byte, then one byte more");
        Buf b;
        // 172 bytes in all: the 36-byte header, a field of 8 + 100 and one of 8 + 20.
        const uint32_t u32Max = 36 + 8 + 100 + 8 + 20;
        ASSERT_EQ(0u, AddBytes(b.Msg(), 3, 100, u32Max, 0xAA));
        // 21 bytes of value would end at 173, one past the limit. The refusal must leave the
        // message as it was, hence the unchanged 108 below.
        EXPECT_EQ(SAI_ERR_LENGTH, AddBytes(b.Msg(), 4, 21, u32Max, 0xBB));
        EXPECT_EQ(108u, b.Msg()->u32IELen);
        EXPECT_EQ(0u, AddBytes(b.Msg(), 4, 20, u32Max, 0xBB));
        EXPECT_EQ(136u, b.Msg()->u32IELen);
        // A field without any value still needs its 8-byte head, and the message is full.
        EXPECT_EQ(SAI_ERR_LENGTH, AddBytes(b.Msg(), 5, 0, u32Max, 0));
    }
    {
        SCOPED_TRACE("a field length that would wrap the sum is refused");
        Buf b;
        // 0xFFFFFFF8 + 8 is 0 in 32 bits, so a plain sum would seem to fit. No value lies behind
        // this head, so the refusal has to come before anything is copied.
        SAI_IE_S stHead = {9, 0xFFFFFFF8u};
        EXPECT_EQ(SAI_ERR_LENGTH, SAI_AddMsgIE(&stHead, sizeof(b.au8), b.Msg()));
        EXPECT_EQ(0u, b.Msg()->u32IELen);
    }
    {
        SCOPED_TRACE("two fields of one type: first, next, then none");
        Buf b;
        ASSERT_EQ(0u, AddBytes(b.Msg(), 8, 4, sizeof(b.au8), 1));
        ASSERT_EQ(0u, AddBytes(b.Msg(), 9, 4, sizeof(b.au8), 2));
        ASSERT_EQ(0u, AddBytes(b.Msg(), 8, 4, sizeof(b.au8), 3));
        ASSERT_EQ(0u, SAI_GetMsgIE(b.Msg(), 8, &pstIE));
        EXPECT_EQ(1, SAI_IeValue(pstIE)[0]);
        const SAI_IE_S *pstNext = nullptr;
        // The search goes on behind the field handed in, steps over type 9 and finds the second
        // type 8, told apart by its fill byte 3.
        ASSERT_EQ(0u, SAI_GetNextMsgIE(b.Msg(), 8, pstIE, &pstNext));
        EXPECT_EQ(3, SAI_IeValue(pstNext)[0]);
        EXPECT_EQ(SAI_ERR_IE_NOT_FOUND, SAI_GetNextMsgIE(b.Msg(), 8, pstNext, &pstIE));
    }
    {
        SCOPED_TRACE("a field running past the end hides itself and all behind it");
        Buf b;
        ASSERT_EQ(0u, AddBytes(b.Msg(), 1, 4, sizeof(b.au8), 0));
        ASSERT_EQ(0u, AddBytes(b.Msg(), 2, 4, sizeof(b.au8), 0));
        ASSERT_EQ(0u, AddBytes(b.Msg(), 3, 4, sizeof(b.au8), 0));
        /* Corrupt the second field's length to run past u32IELen. */
        uint32_t u32Bad = 40;
        // 36 for the header, 12 for the first field and 4 for the second field's type lead to its
        // length. With 40 there the field would end at 12 + 8 + 40 = 60, but the fields take just
        // 36 bytes.
        memcpy(b.au8 + 36 + 12 + 4, &u32Bad, 4);
        EXPECT_EQ(0u, SAI_GetMsgIE(b.Msg(), 1, &pstIE));
        EXPECT_EQ(SAI_ERR_IE_NOT_FOUND, SAI_GetMsgIE(b.Msg(), 2, &pstIE));
        // The third field is intact, but its place follows from the length of the second, so it
        // cannot be reached.
        EXPECT_EQ(SAI_ERR_IE_NOT_FOUND, SAI_GetMsgIE(b.Msg(), 3, &pstIE));
        /* A huge length must not wrap the walk either. */
        u32Bad = 0xFFFFFFF8u;
        // 12 + 8 + 0xFFFFFFF8 wraps to 12, the second field's own offset: a walk using that sum
        // would stay on the spot.
        memcpy(b.au8 + 36 + 12 + 4, &u32Bad, 4);
        EXPECT_EQ(SAI_ERR_IE_NOT_FOUND, SAI_GetMsgIE(b.Msg(), 3, &pstIE));
    }
    {
        SCOPED_TRACE("null arguments");
        Buf b;
        EXPECT_EQ(102u, SAI_GetMsgIE(nullptr, 1, &pstIE));
        EXPECT_EQ(102u, SAI_GetMsgIE(b.Msg(), 1, nullptr));
        EXPECT_EQ(102u, SAI_GetNextMsgIE(b.Msg(), 1, nullptr, &pstIE));
        EXPECT_EQ(102u, SAI_AddMsgIE(nullptr, 100, b.Msg()));
    }
}

TEST(SaiMsg, TypedRecordsRoundTrip)
{
    Buf b;
    SAI_IE_CALL_ID_S stId = {};
    stId.u16Len = SAI_SetText(stId.szCallId, sizeof(stId.szCallId), "abc@10.0.0.1");
    ASSERT_EQ(0u, SAI_AddIE(SAI_IE_TYPE_CALL_ID, &stId, sizeof(stId), sizeof(b.au8), b.Msg()));
    SAI_IE_CALL_ID_S stBack;
    ASSERT_EQ(0u, SAI_ReadIE(b.Msg(), SAI_IE_TYPE_CALL_ID, &stBack));
    // The whole record is compared, and stBack was not initialised, so the read has to fill the
    // bytes behind the text as well.
    EXPECT_EQ(0, memcmp(&stId, &stBack, sizeof(stId)));
    EXPECT_EQ(12u, stBack.u16Len);
    /* Texts are cut to capacity - 1, or to capacity when unterminated. */
    char sz[4];
    EXPECT_EQ(3u, SAI_SetText(sz, sizeof(sz), "abcdef"));
    EXPECT_STREQ("abc", sz);
    // Now sz holds "abcd" with no terminator, so it may be read by its length only.
    EXPECT_EQ(4u, SAI_SetText(sz, sizeof(sz), "abcdef", true));
}

/* ---- digest ---- */

std::string Md5Hex(const std::string &str)
{
    // 32 hex digits and the terminator.
    char sz[33] = {};
    EXPECT_EQ(0u, CORE_MD5HexStr(str.data(), static_cast<uint32_t>(str.size()), sz));
    return sz;
}

// A null text leaves the group as the caller zeroed it, that is, absent. The text may fill the
// group to its last byte without a terminator, so readers have to go by u16Len.
template <unsigned N>
void Put(SAI_AUTH_TEXT_S<N> &stG, const char *psz)
{
    if (psz == nullptr)
        return;
    stG.u8Present = 1;
    stG.u16Len = SAI_SetText(stG.szText, N, psz, true);
}

// A null text stands for a group that is absent from the header, which is not the same as an empty
// one. The texts carry their quotes as they would on the wire.
struct AuthCase {
    const char *pszName;
    const char *pszUser, *pszRealm, *pszNonce, *pszUri, *pszCNonce, *pszQop, *pszNc;
    const char *pszPassword;
    uint32_t u32Ret;
    const char *pszResponse; /* expected hex, or nullptr: compute the RFC formula here */
};

// Starts from zeroes, so groups not named in the case stay absent. No response is filled in: that
// is what the tests compute or add.
SG_AUTHORIZATION_FIELD_S MakeAuth(const AuthCase &c)
{
    SG_AUTHORIZATION_FIELD_S st = {};
    st.stHead = {SAI_IE_TYPE_AUTHORIZATION, sizeof(SAI_IE_AUTHORIZATION_S)};
    st.stValue.stScheme.u16Len = SAI_SetText(st.stValue.stScheme.szText, 32, "Digest");
    Put(st.stValue.stUserName, c.pszUser);
    Put(st.stValue.stRealm, c.pszRealm);
    Put(st.stValue.stNonce, c.pszNonce);
    Put(st.stValue.stUri, c.pszUri);
    Put(st.stValue.stCNonce, c.pszCNonce);
    Put(st.stValue.stQop, c.pszQop);
    Put(st.stValue.stNonceCount, c.pszNc);
    return st;
}

// Takes off the first and last character when the text starts with a quote and has at least two
// characters. An unquoted text or a lone quote comes back unchanged, and null becomes empty.
std::string Strip(const char *psz)
{
    std::string s = psz != nullptr ? psz : "";
    if (s.size() >= 2 && s.front() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

TEST(SgDigest, ResponseCases)
{
    const AuthCase aCases[] = {
        /* RFC 2617 section 3.5, with our method REGISTER in place of GET:
         * HA1 is the RFC's, the response follows its formula. */
        {"rfc2617 qop auth", "\"Mufasa\"", "\"testrealm@host.com\"", "\"dcbdc0a96b4eb3b8587296442b31dbc51e\"",
         "\"/dir/index.html\"", "\"0a4f113b\"", "auth", "00000001", "Circle Of Life", 0, nullptr},
        {"qop given quoted", "\"Mufasa\"", "\"testrealm@host.com\"", "\"dcbdc0a96b4eb3b8587296442b31dbc51e\"",
         "\"/dir/index.html\"", "\"0a4f113b\"", "\"auth\"", "00000001", "Circle Of Life", 0, nullptr},
        {"no qop", "\"34020000001320000001\"", "\"3402000000\"", "\"9bd055\"", "\"sip:34020000002000000001@3402000000\"",
         nullptr, nullptr, nullptr, "12345678", 0, nullptr},
        {"empty user realm password", nullptr, nullptr, "\"n\"", "\"sip:a@b\"", nullptr, nullptr, nullptr, "", 0,
         nullptr},
        {"single quote username", "\"", "\"r\"", "\"n\"", "\"sip:a@b\"", nullptr, nullptr, nullptr, "p", 102, nullptr},
        {"unquoted realm", "\"u\"", "r", "\"n\"", "\"sip:a@b\"", nullptr, nullptr, nullptr, "p", 102, nullptr},
        {"unquoted uri", "\"u\"", "\"r\"", "\"n\"", "sip:a@b", nullptr, nullptr, nullptr, "p", 102, nullptr},
        {"unquoted cnonce", "\"u\"", "\"r\"", "\"n\"", "\"sip:a@b\"", "c", "auth", "1", "p", 102, nullptr},
    };
    for (const AuthCase &c : aCases) {
        SCOPED_TRACE(c.pszName);
        SG_AUTH_INFO_S stInfo = {};
        snprintf(stInfo.szPassword, sizeof(stInfo.szPassword), "%s", c.pszPassword);
        SG_AUTHORIZATION_FIELD_S stField = MakeAuth(c);
        char szOut[64] = {};
        ASSERT_EQ(c.u32Ret, SG_CalcAuthResponse(&stInfo, &stField, szOut));
        if (c.u32Ret != 0) {
            // A refused field must not leave part of a digest behind: the buffer was zeroed before
            // the call and is still empty.
            EXPECT_EQ('\0', szOut[0]);
            continue;
        }
        // The first hash covers user:realm:password without quotes. With no user, no realm and an
        // empty password that is "::", checked below.
        std::string strHA1 = Md5Hex(Strip(c.pszUser) + ":" + Strip(c.pszRealm) + ":" + c.pszPassword);
        if (std::string(c.pszName) == "rfc2617 qop auth") {
            EXPECT_EQ("939e7578ed9e3c518a452acee763bce9", strHA1); /* the RFC's HA1 */
        }
        if (c.pszUser == nullptr) {
            EXPECT_EQ(Md5Hex("::"), strHA1);
        }
        std::string strHA2 = Md5Hex("REGISTER:" + Strip(c.pszUri));
        std::string strQop = Strip(c.pszQop);
        // Only "auth" brings nonce count, cnonce and qop into the last hash. Without it the
        // response covers the first hash, the nonce and the second hash.
        std::string strWant = strQop == "auth"
                                  ? Md5Hex(strHA1 + ":" + Strip(c.pszNonce) + ":" + c.pszNc + ":" +
                                           Strip(c.pszCNonce) + ":auth:" + strHA2)
                                  : Md5Hex(strHA1 + ":" + Strip(c.pszNonce) + ":" + strHA2);
        // The function gives the 32 digits inside quotes, ready for the header.
        EXPECT_EQ("\"" + strWant + "\"", std::string(szOut));
    }
    /* The RFC's own GET example through the core function shows the
     * formula we rely on is the RFC's. */
    CORE_HASHHEX szResp = {}, szEntity = {};
    ASSERT_EQ(0u, CORE_DigestCalcResponse("939e7578ed9e3c518a452acee763bce9", "dcbdc0a96b4eb3b8587296442b31dbc51e",
                                          "00000001", "0a4f113b", "auth", "GET", "/dir/index.html", szEntity,
                                          szResp));
    EXPECT_STREQ("6629fae49393a05397450978507c4ef1", szResp);
}

TEST(SgDigest, ValidateCases)
{
    const AuthCase c = {"base", "\"34020000001320000001\"", "\"3402000000\"", "\"abcdef\"",
                        "\"sip:34020000002000000001@10.0.0.1:5060\"", nullptr, nullptr, nullptr, "pw", 0, nullptr};
    SG_AUTH_INFO_S stInfo = {};
    snprintf(stInfo.szPassword, sizeof(stInfo.szPassword), "pw");
    SG_AUTHORIZATION_FIELD_S stField = MakeAuth(c);
    char szRight[64] = {};
    ASSERT_EQ(0u, SG_CalcAuthResponse(&stInfo, &stField, szRight));

    std::string strOneOff = szRight;
    // Index 0 is the opening quote, so index 5 is a hex digit; choosing between a and b makes sure
    // it really changes.
    strOneOff[5] = strOneOff[5] == 'a' ? 'b' : 'a';
    struct {
        const char *pszName;
        std::string strResp; /* empty: no response group */
        uint32_t u32Ret;
    } const aRows[] = {
        {"right", szRight, 0},
        {"no response", "", SG_E_AUTH_FAIL},
        {"opening quote only", "\"", SG_E_AUTH_FAIL},
        {"prefix", std::string(szRight).substr(0, 20), SG_E_AUTH_FAIL},
        {"unquoted", std::string(szRight).substr(1, 32), SG_E_AUTH_FAIL},
        {"one digit off", strOneOff, SG_E_AUTH_FAIL},
        {"right plus tail", std::string(szRight) + "x", SG_E_AUTH_FAIL},
    };
    for (const auto &r : aRows) {
        SCOPED_TRACE(r.pszName);
        SG_AUTHORIZATION_FIELD_S st = stField;
        // An empty text leaves out the response group altogether, which is the "no response" row.
        if (!r.strResp.empty())
            Put(st.stValue.stResponse, r.strResp.c_str());
        EXPECT_EQ(r.u32Ret, SG_ValidateMD5(&stInfo, &st));
    }
    /* A wrong password fails; so does a badly quoted username. */
    SG_AUTHORIZATION_FIELD_S st = stField;
    Put(st.stValue.stResponse, szRight);
    SG_AUTH_INFO_S stWrong = stInfo;
    snprintf(stWrong.szPassword, sizeof(stWrong.szPassword), "pW");
    EXPECT_EQ(SG_E_AUTH_FAIL, SG_ValidateMD5(&stWrong, &st));
    Put(st.stValue.stUserName, "\"");
    // SG_CalcAuthResponse returns 102 for this lone quote, but validation reports a failed
    // authentication; its 102 is seen for null arguments.
    EXPECT_EQ(SG_E_AUTH_FAIL, SG_ValidateMD5(&stInfo, &st));
    EXPECT_EQ(102u, SG_ValidateMD5(nullptr, &st));
    EXPECT_EQ(102u, SG_ValidateMD5(&stInfo, nullptr));
}

TEST(SgDigest, ChallengeShape)
{
    struct {
        const char *pszRealm;
        // CR and LF are each replaced by the digit 0, so "x\r\ny" becomes x00y. The 49-digit realm
        // comes out with 46 digits, 48 characters with the quotes.
        const char *pszWantRealm;
    } const aRows[] = {
        {"3402000000", "\"3402000000\""},
        {"ab\n", "\"ab0\""},
        {"x\r\ny", "\"x00y\""},
        {"1234567890123456789012345678901234567890123456789", "\"1234567890123456789012345678901234567890123456\""},
    };
    std::string strPrevNonce;
    for (const auto &r : aRows) {
        SCOPED_TRACE(r.pszRealm);
        SG_AUTH_INFO_S stInfo = {};
        snprintf(stInfo.szRealm, sizeof(stInfo.szRealm), "%s", r.pszRealm);
        SG_WWW_AUTHENTICATE_FIELD_S st = {};
        ASSERT_EQ(0u, SG_MakeWWWAuthenticate(&stInfo, &st));
        EXPECT_EQ(SAI_IE_TYPE_WWW_AUTHENTICATE, st.stHead.u32IEType);
        EXPECT_EQ(484u, st.stHead.u32IELen);
        EXPECT_STREQ("Digest", st.stValue.stScheme.szText);
        EXPECT_EQ(6u, st.stValue.stScheme.u16Len);
        EXPECT_STREQ(r.pszWantRealm, st.stValue.stRealm.szText);
        EXPECT_EQ(strlen(r.pszWantRealm), st.stValue.stRealm.u16Len);
        // 64 characters are a quote, 62 hex digits and a quote. The string below is built with
        // that length, so it does not depend on a terminator.
        EXPECT_EQ(64u, st.stValue.stNonce.u16Len);
        std::string strNonce(st.stValue.stNonce.szText, 64);
        EXPECT_EQ('"', strNonce.front());
        EXPECT_EQ('"', strNonce.back());
        EXPECT_EQ(std::string::npos, strNonce.substr(1, 62).find_first_not_of("0123456789abcdef"));
        // Each challenge must differ from the one before it, whatever the realm.
        EXPECT_NE(strPrevNonce, strNonce);
        strPrevNonce = strNonce;
        EXPECT_STREQ("MD5", st.stValue.stAlgorithm.szText);
        EXPECT_EQ(0, st.stValue.stDomain.u8Present);
    }
    EXPECT_EQ(102u, SG_MakeWWWAuthenticate(nullptr, nullptr));
}

} // namespace
