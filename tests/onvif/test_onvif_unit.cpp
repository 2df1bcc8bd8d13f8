/*
 * The ONVIF client's pieces that need no camera: the fault table, the
 * duration and version helpers, the SHA-1 routines and the digest token
 * (checked against Python's hashlib).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "src/oag/oag_pub.h"
#include "src/oag/onvif/oag_onvif.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

namespace {

std::string Hex(const uint8_t *pu8, size_t ulLen)
{
    static const char kHex[] = "0123456789abcdef";
    std::string str;
    for (size_t i = 0; i < ulLen; i++) {
        str += kHex[pu8[i] >> 4];
        str += kHex[pu8[i] & 15];
    }
    return str;
}

/* Runs a Python snippet; its stdout without the trailing newline. */
std::string Python(const std::string &strScript, const std::vector<std::string> &vecArgs = {})
{
    TestRoot stRoot;
    std::vector<std::string> vecArgv = {"/usr/bin/python3", "-c", strScript};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    TestProcess stPy(vecArgv, stRoot.Dir());
    int s32Code = -1;
    EXPECT_TRUE(stPy.Wait(20000, &s32Code));
    EXPECT_EQ(s32Code, 0) << stPy.Stderr();
    std::string str = stPy.Stdout();
    while (!str.empty() && (str.back() == '\n' || str.back() == '\r'))
        str.pop_back();
    return str;
}

TEST(OnvifFault, ReasonAndDetailTable)
{
    struct {
        const char *pszReason;
        const char *pszDetail;
        uint32_t u32Code;
    } const kCases[] = {
        {"Sender not Authorized", nullptr, 50801},
        {"sender not authorized", nullptr, 50001},
        {"Remote user with weak password", nullptr, 50811},
        {"Weak password", nullptr, 50811},
        {"Host channel number exceed", nullptr, 51302},
        {"Host number exceed", nullptr, 51303},
        {"Timeout", nullptr, 51307},
        {"Timeout", "connect failed in tcp_connect()", 51308},
        {"Timeout", "recv failed", 51307},
        {"No route to host", nullptr, 51308},
        {"Optional Action Not Implemented", nullptr, 51309},
        {"Connection refused", "connect failed in tcp_connect()", 50001},
        {nullptr, nullptr, 50001},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszReason ? c.pszReason : "(none)");
        EXPECT_EQ(OAG_SOAP_PUB_MapFault(c.pszReason, c.pszDetail), c.u32Code);
    }
    /* A call that failed without any fault record. */
    OAG_SOAP_CTX_S *pstCtx = OAG_SOAP_PUB_Init();
    ASSERT_NE(pstCtx, nullptr);
    EXPECT_EQ(OAG_SOAP_PUB_ConvertSoapErrCode(pstCtx), 50001u);
    EXPECT_EQ(OAG_SOAP_PUB_ConvertSoapErrCode(nullptr), 50001u);
    OAG_SOAP_PUB_Destroy(&pstCtx);
    EXPECT_EQ(pstCtx, nullptr);
    OAG_SOAP_PUB_Destroy(&pstCtx);
    OAG_SOAP_PUB_Destroy(nullptr);
}

TEST(OnvifHelpers, DurationsAndVersions)
{
    struct {
        const char *pszText;
        uint32_t u32Ret;
        uint32_t u32Sec;
    } const kCases[] = {
        {"PT1H30M", 0, 5400}, {"PT45S", 0, 45}, {"PT2M10S", 0, 130}, {"PT", 0, 0}, {"PT1.5S", 0, 1},
        {"PT1M30S", 0, 90},   {"P1DT2H", 102, 7}, {nullptr, 102, 7},
        {"PT1H0000000000000000000000000000000000000000000000000000000000000000M", 102, 7},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszText ? c.pszText : "(null)");
        uint32_t u32Sec = 7;
        EXPECT_EQ(OAG_Onvif_PtDurationToSecond(c.pszText, &u32Sec), c.u32Ret);
        EXPECT_EQ(u32Sec, c.u32Sec);
    }
    EXPECT_EQ(OAG_Onvif_CompareVersion(1, 10, 1, 11), -1);
    EXPECT_EQ(OAG_Onvif_CompareVersion(1, 11, 1, 11), 0);
    EXPECT_EQ(OAG_Onvif_CompareVersion(2, 0, 1, 11), 1);
    EXPECT_EQ(OAG_Onvif_CompareVersion(0, 99, 1, 0), -1);
}

TEST(OnvifSha1, MatchesHashlibAndFlags)
{
    /* Lengths around the padding edges (55, 56, 63, 64 bytes). */
    for (size_t ulLen : {0, 3, 55, 56, 63, 64, 65, 200}) {
        SCOPED_TRACE(ulLen);
        std::string strData(ulLen, 'a');
        for (size_t i = 0; i < ulLen; i++)
            strData[i] = char('a' + i % 26);
        SHA1_CONTEXT_S stCtx;
        SHA1Reset(&stCtx);
        SHA1Input(reinterpret_cast<const uint8_t *>(strData.data()), uint32_t(ulLen), &stCtx);
        uint8_t au8Out[20];
        ASSERT_EQ(SHA1ResultOut(&stCtx, au8Out), 0);
        EXPECT_EQ(Hex(au8Out, 20),
                  Python("import hashlib,sys;print(hashlib.sha1(sys.argv[1].encode()).hexdigest())", {strData}));
    }
    /* Input after the result corrupts the context. */
    SHA1_CONTEXT_S stCtx;
    SHA1Reset(&stCtx);
    const uint8_t au8Abc[] = {'a', 'b', 'c'};
    SHA1Input(au8Abc, 3, &stCtx);
    EXPECT_EQ(SHA1Result(&stCtx), 1);
    SHA1Input(au8Abc, 3, &stCtx);
    EXPECT_EQ(SHA1Result(&stCtx), 0);
    uint8_t au8Out[20];
    EXPECT_EQ(SHA1ResultOut(&stCtx, au8Out), 1);
}

TEST(OnvifWsse, DigestEqualsHashlib)
{
    uint8_t au8Nonce[16];
    ASSERT_EQ(__Onvif_CalcNonce(au8Nonce), 0u);
    uint8_t au8Nonce2[16];
    ASSERT_EQ(__Onvif_CalcNonce(au8Nonce2), 0u);
    EXPECT_NE(memcmp(au8Nonce, au8Nonce2, 16), 0);
    EXPECT_EQ(__Onvif_CalcNonce(nullptr), 102u);

    const char *pszCreated = "2026-12-12T20:00:00Z";
    const char *kScript = "import hashlib,sys,base64;"
                          "print(hashlib.sha1(bytes.fromhex(sys.argv[1])+sys.argv[2].encode()+sys.argv[3].encode())"
                          ".hexdigest())";
    for (const char *pszPasswd : {"secret", "", "p\xc3\xa4ss"}) {
        SCOPED_TRACE(pszPasswd);
        uint8_t au8Digest[20];
        ASSERT_EQ(__Onvif_CalcDigest(pszCreated, au8Nonce, 16, pszPasswd, au8Digest), 0);
        EXPECT_EQ(Hex(au8Digest, 20), Python(kScript, {Hex(au8Nonce, 16), pszCreated, pszPasswd}));
    }
    uint8_t au8Digest[20];
    EXPECT_EQ(__Onvif_CalcDigest(nullptr, au8Nonce, 16, "x", au8Digest), 102);
}

TEST(OnvifWsse, TokenOfThePluginEqualsHashlibAndIsReplacedInPlace)
{
    OAG_SOAP_CTX_S *pstCtx = OAG_SOAP_PUB_Init();
    ASSERT_NE(pstCtx, nullptr);
    ASSERT_EQ(OAG_Onvif_EncryptHeaderEx("admin", "pw1", pstCtx, 1700000000), 0u);
    struct _wsse__UsernameToken *pstTok = soap_wsse_UsernameToken(pstCtx, nullptr);
    ASSERT_NE(pstTok, nullptr);
    EXPECT_STREQ(pstTok->wsu__Created, "2023-11-14T22:13:20Z");
    std::string strNonce1 = pstTok->Nonce->__item;
    EXPECT_STREQ(pstTok->Nonce->EncodingType,
                 "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary");
    const char *kScript = "import hashlib,sys,base64;"
                          "n=base64.b64decode(sys.argv[1]);assert len(n)==20;"
                          "print(base64.b64encode(hashlib.sha1(n+sys.argv[2].encode()+sys.argv[3].encode()).digest())"
                          ".decode())";
    EXPECT_EQ(pstTok->Password->__item, Python(kScript, {strNonce1, pstTok->wsu__Created, "pw1"}));

    /* A second token on the same context replaces the first. */
    ASSERT_EQ(OAG_Onvif_EncryptHeader("admin", "pw2", pstCtx), 0u);
    struct _wsse__UsernameToken *pstTok2 = soap_wsse_UsernameToken(pstCtx, nullptr);
    ASSERT_EQ(pstTok2, pstCtx->header->wsse__Security->UsernameToken);
    EXPECT_NE(std::string(pstTok2->Nonce->__item), strNonce1);
    EXPECT_STRNE(pstTok2->wsu__Created, "2023-11-14T22:13:20Z");
    EXPECT_EQ(pstTok2->Password->__item, Python(kScript, {pstTok2->Nonce->__item, pstTok2->wsu__Created, "pw2"}));

    EXPECT_EQ(OAG_Onvif_EncryptHeader(nullptr, "x", pstCtx), 102u);
    OAG_SOAP_PUB_Destroy(&pstCtx);
}

TEST(OnvifWsse, SetAuthWithEmptyUserAddsNothing)
{
    OAG_SOAP_CTX_S *pstCtx = OAG_SOAP_PUB_Init();
    ASSERT_NE(pstCtx, nullptr);
    OAG_SOAP_PUB_SetAuth(pstCtx, "", "pw");
    EXPECT_EQ(soap_wsse_UsernameToken(pstCtx, nullptr), nullptr);
    EXPECT_EQ(pstCtx->userid, nullptr);
    EXPECT_EQ(pstCtx->passwd, nullptr);
    /* A user name: the token only, never HTTP Basic credentials. */
    OAG_SOAP_PUB_SetAuth(pstCtx, "admin", "pw");
    EXPECT_NE(soap_wsse_UsernameToken(pstCtx, nullptr), nullptr);
    EXPECT_EQ(pstCtx->userid, nullptr);
    EXPECT_EQ(pstCtx->passwd, nullptr);
    OAG_SOAP_PUB_Destroy(&pstCtx);
}

} // namespace

namespace {

TEST(OagPub, EnumByString)
{
    const char *const kTable[] = {"G711", "G726", "AAC", "G711"};
    struct {
        const char *const *ppszTable;
        const char *pszText;
        uint32_t u32Want;
    } const kCases[] = {
        {kTable, "G711", 0}, {kTable, "AAC", 2}, {kTable, "aac", 99}, {kTable, "", 99},
        {kTable, nullptr, 99}, {nullptr, "G711", 99},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszText ? c.pszText : "(null)");
        EXPECT_EQ(OAG_Pub_GetEnumByString(c.ppszTable, 4, c.pszText, 99), c.u32Want);
    }
    const char *const kEmpty[] = {nullptr};
    EXPECT_EQ(OAG_Pub_GetEnumByString(kEmpty, 1, "x", 7), 7u);
    /* Only the first u32Num entries count. */
    EXPECT_EQ(OAG_Pub_GetEnumByString(kTable, 2, "AAC", 5), 5u);
}

} // namespace

namespace {

TEST(OnvifContexts, PerServiceTimeOutsTablesAndModes)
{
    struct {
        const char *pszName;
        uint32_t (*pfnInit)(OAG_SOAP_CTX_S *);
        void (*pfnDeinit)(OAG_SOAP_CTX_S *);
        int s32Timeout;
        size_t ulRows;
        bool bPrivate; /* the table carries the private extension */
        bool bStore;   /* the whole message is stored (length sent) */
    } const kCases[] = {
        {"device", OAG_Onvif_Devicemgmt_Soap_Init, OAG_Onvif_Devicemgmt_Soap_Deinit, 3, 17, true, false},
        {"device I/O", OAG_Onvif_DeviceIO_Soap_Init, OAG_Onvif_DeviceIO_Soap_Deinit, 8, 16, false, false},
        {"media", OAG_Onvif_Media_Soap_Init, OAG_Onvif_Media_Soap_Deinit, 8, 22, false, true},
        {"analytics", __OAG_Onvif_Analytics_Soap_Init, __OAG_Onvif_Analytics_Soap_Deinit, 8, 25, false, false},
        {"imaging", __OAG_Onvif_Imaging_SoapInit, __OAG_Onvif_Imaging_SoapDeinit, 8, 24, true, true},
        {"mask", OAG_Onvif_Mask_Soap_Init, OAG_Onvif_Mask_Soap_Deinit, 8, 24, true, true},
        {"PTZ", OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit, 8, 22, true, true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        auto pStore = std::make_unique<OAG_SOAP_CTX_STORE_S>();
        OAG_SOAP_CTX_S *pstCtx = pStore->Ctx();
        ASSERT_EQ(c.pfnInit(pstCtx), 0u);
        EXPECT_EQ(pstCtx->recv_timeout, c.s32Timeout);
        EXPECT_EQ(pstCtx->send_timeout, c.s32Timeout);
        EXPECT_EQ(pstCtx->connect_timeout, c.s32Timeout);
        EXPECT_EQ(pstCtx->accept_timeout, c.s32Timeout);
        EXPECT_EQ(pstCtx->recv_maxlength, OAG_ONVIF_MAX_ANSWER);
        EXPECT_NE(pstCtx->mode & SOAP_C_UTFSTRING, 0u);
        EXPECT_EQ(pstCtx->imode & SOAP_DOM_NODE, 0u);
        EXPECT_EQ(pstCtx->omode & SOAP_DOM_NODE, 0u);
        EXPECT_EQ((pstCtx->omode & SOAP_IO) == SOAP_IO_STORE, c.bStore);
        size_t ulRows = 0;
        bool bPrivate = false;
        for (const struct Namespace *pstNs = pstCtx->namespaces; pstNs && pstNs->id; pstNs++, ulRows++)
            bPrivate = bPrivate || !strcmp(pstNs->id, "tpl");
        EXPECT_EQ(ulRows, c.ulRows);
        EXPECT_EQ(bPrivate, c.bPrivate);
        c.pfnDeinit(pstCtx);
        EXPECT_EQ(c.pfnInit(nullptr), 102u);
        c.pfnDeinit(nullptr);
    }
}

} // namespace
