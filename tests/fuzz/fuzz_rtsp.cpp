/*
 * What a camera's RTSP server answers: status lines and headers assembled
 * from reads (Rtsp_ResponseProc), the DESCRIBE answer's SDP, the SETUP
 * answer's session and interleaved channels, camera requests (ANNOUNCE),
 * and the WWW-Authenticate challenge of a 401. Input: a flag byte, then
 * the bytes of the connection. A DESCRIBE answer's SDP also goes to the
 * talk describe's video reader (OAG_RTSP_DescribeVideo).
 *  - flags bits 0-2: the client's state (init, DESCRIBE, SETUP video,
 *    SETUP audio, PLAY); bit 3: talk back channel; bit 4: credentials
 *    known; bit 5: interleaved transport; bit 6: the challenge alone goes to
 *    the authorization builder; bit 7: the bytes arrive in one read.
 * The client is made by hand without its connection (writes fail as on a
 * closed socket) and without the manager: every request 0..7 waits for its
 * answer with a callback that runs the client's own parsers for the
 * method, as the state handlers do. After every read the buffer stays
 * terminated within its bound and every text of the session within its
 * field; nothing the client allocates outlives the input.
 */
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr uint32_t kOwner = 944;
const char *const kMethods[OAG_RTSP_AUTH_NUM] = {"DESCRIBE", "SETUP", "PLAY", "OPTIONS", "SET_PARAMETER", "TEARDOWN"};
const OAG_RTSP_STATE_E kStates[] = {OAG_RTSP_STATE_INIT, OAG_RTSP_STATE_DESCRIBE, OAG_RTSP_STATE_SETUP_VIDEO,
                                    OAG_RTSP_STATE_SETUP_AUDIO, OAG_RTSP_STATE_PLAY};

void Announce(const VMP_RES_CODE_S *, uint32_t) {}

/* What the state handlers run on an answer, without their next request. */
void OnAnswer(OAG_RTSP_CLIENT_S *pstClient, uint8_t u8Method)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    switch (u8Method) {
    case OAG_RTSP_METHOD_DESCRIBE:
        if (pstSess->u32StatusCode == 200)
            (void)Rtsp_describeResponse(pstClient);
        else
            (void)Rtsp_describeErrResponse(pstClient);
        /* The talk test's one-shot DESCRIBE reads the same answer, and a
         * talk's describe takes the video of its SDP. */
        Rtsp_handlerResponse(pstClient, u8Method);
        {
            auto pstDesc = std::make_unique<VMP_MEDIA_DESC_S>();
            if (OAG_RTSP_DescribeVideo(pstSess->m_pcBuf, pstDesc.get()) == 0)
                FUZZ_CHECK(pstDesc->u32VideoEncode == 2 || pstDesc->u32VideoEncode == 3);
            FUZZ_CHECK(pstDesc->u32ParamALen <= sizeof(pstDesc->au8ParamA) &&
                       pstDesc->u32ParamBLen <= sizeof(pstDesc->au8ParamB));
        }
        break;
    case OAG_RTSP_METHOD_SETUP:
        (void)Rtsp_parseVideoInterleaved(pstClient);
        (void)Rtsp_parseAudioInterleaved(pstClient);
        break;
    default:
        break;
    }
}

template <size_t N>
void CheckText(const char (&sz)[N])
{
    FUZZ_CHECK(memchr(sz, '\0', N) != nullptr);
}

void CheckSession(const OAG_RTSP_SESSION_S *pstSess)
{
    FUZZ_CHECK(pstSess->u32BufLen <= OAG_RTSP_BUF_LEN && pstSess->m_pcBuf[pstSess->u32BufLen] == '\0');
    CheckText(pstSess->szSessionURL);
    CheckText(pstSess->szVideoURL);
    CheckText(pstSess->szAudioURL);
    CheckText(pstSess->szBackChlURL);
    CheckText(pstSess->szRspVersion);
    CheckText(pstSess->szRspReason);
    CheckText(pstSess->szSdpVideoCtrl);
    CheckText(pstSess->szSdpAudioCtrl);
    CheckText(pstSess->szSdpBackChlCtrl);
    CheckText(pstSess->szVideoSessionId);
    CheckText(pstSess->szAudioSessionId);
    CheckText(pstSess->szParamSets);
    CheckText(pstSess->szRange);
    for (const auto &sz : pstSess->aszAuth)
        CheckText(sz);
    FUZZ_CHECK(pstSess->u32ParamSet1Len <= sizeof(pstSess->au8ParamSet1));
    FUZZ_CHECK(pstSess->u32ParamSet2Len <= sizeof(pstSess->au8ParamSet2));
}

template <typename T>
T *Alloc(size_t ulSize)
{
    void *pv = BP_MEM_CallocEx(kOwner, 1, ulSize, __FILE__, __LINE__);
    if (pv == nullptr)
        FuzzFail("BP_MEM_CallocEx");
    return static_cast<T *>(pv);
}

/* A client as Rtsp_init leaves it, in the state the flags name, with
 * requests 0..7 waiting (DESCRIBE, SETUP, SETUP, PLAY, OPTIONS, ...). */
void MakeClient(OAG_RTSP_CLIENT_S *pstClient, uint8_t u8Flags)
{
    auto *pstSess = Alloc<OAG_RTSP_SESSION_S>(sizeof(OAG_RTSP_SESSION_S));
    pstSess->m_pcBuf = Alloc<char>(OAG_RTSP_BUF_LEN + 1);
    pstSess->m_pcReq = Alloc<char>(OAG_RTSP_BUF_LEN);
    pstSess->m_pcOut = Alloc<char>(OAG_RTSP_OUT_LEN);
    pstSess->s32Fd = -1;
    pstSess->m_ulTimeOut = OAG_RTSP_DEFAULT_TIMEOUT_S;
    pstSess->u32RequestAudio = 1;
    pstSess->u16NextCSeq = 8;
    pstSess->enState = kStates[(u8Flags & 7) % 5];
    memset(pstSess->au8Interleaved, 255, sizeof(pstSess->au8Interleaved));
    snprintf(pstSess->szUserAgent, sizeof(pstSess->szUserAgent), "%s", "nvrcore");
    snprintf(pstSess->szSessionURL, sizeof(pstSess->szSessionURL), "%s", "rtsp://192.0.2.10:554/Streaming/1");
    memcpy(pstSess->szVideoURL, pstSess->szSessionURL, sizeof(pstSess->szSessionURL));
    memcpy(pstSess->szAudioURL, pstSess->szSessionURL, sizeof(pstSess->szSessionURL));
    if ((u8Flags & 0x10) != 0) {
        snprintf(pstSess->szUserName, sizeof(pstSess->szUserName), "%s", "admin");
        snprintf(pstSess->szPassword, sizeof(pstSess->szPassword), "%s", "pa:ss");
    }
    pstClient->m_poSession = pstSess;
    pstClient->u32BackChl = (u8Flags & 8) != 0 ? 1 : 0;
    pstClient->u32Transport = (u8Flags & 0x20) != 0 ? 1 : 0;
    pstClient->pfnAnnounce = Announce;
    pstClient->stPending.pstNext = pstClient->stPending.pstPrev = &pstClient->stPending;
    static const uint8_t s_au8Method[8] = {OAG_RTSP_METHOD_DESCRIBE, OAG_RTSP_METHOD_SETUP,  OAG_RTSP_METHOD_SETUP,
                                           OAG_RTSP_METHOD_PLAY,     OAG_RTSP_METHOD_OPTIONS, OAG_RTSP_METHOD_DESCRIBE,
                                           OAG_RTSP_METHOD_SET_PARAMETER, OAG_RTSP_METHOD_TEARDOWN};
    for (uint32_t i = 0; i < 8; ++i) {
        auto *pstCb = Alloc<OAG_RTSP_MSG_CB_S>(sizeof(OAG_RTSP_MSG_CB_S));
        pstCb->u32CSeq = i;
        pstCb->u8Method = s_au8Method[i];
        pstCb->pfnRsp = OnAnswer;
        pstCb->pstNext = pstClient->stPending.pstNext;
        pstCb->pstPrev = &pstClient->stPending;
        pstClient->stPending.pstNext->pstPrev = pstCb;
        pstClient->stPending.pstNext = pstCb;
    }
}

void FuzzAuth(const std::string &strChallenge, bool bDigestUser)
{
    char aszAuth[OAG_RTSP_AUTH_NUM][384];
    memset(aszAuth, 0x5A, sizeof(aszAuth));
    const char *pszUser = bDigestUser ? "admin" : "";
    if (OAG_RTSP_BuildAuth(strChallenge.c_str(), pszUser, "pa:ss", "rtsp://192.0.2.10:554/Streaming/1", kMethods,
                           OAG_RTSP_AUTH_NUM, aszAuth) != 0)
        return;
    for (const auto &sz : aszAuth) {
        FUZZ_CHECK(memchr(sz, '\0', sizeof(sz)) != nullptr);
        FUZZ_CHECK(strncmp(sz, "Basic ", 6) == 0 || strncmp(sz, "Digest ", 7) == 0);
        /* One header line: a challenge must not smuggle a line end in. */
        FUZZ_CHECK(strpbrk(sz, "\r\n") == nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    OAG_SetCommonModule(0, kOwner);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 1 || ulSize > 65536)
        return -1;
    const uint8_t u8Flags = pu8Data[0];
    const char *pcData = reinterpret_cast<const char *>(pu8Data) + 1;
    const uint32_t u32Len = static_cast<uint32_t>(ulSize - 1);
    if ((u8Flags & 0x40) != 0) {
        FuzzAuth(std::string(pcData, u32Len), (u8Flags & 0x10) != 0);
        return 0;
    }
    {
        OAG_RTSP_CLIENT_S stClient;
        MakeClient(&stClient, u8Flags);
        uint32_t u32Seed = u8Flags;
        for (uint32_t u32Off = 0; u32Off < u32Len && stClient.m_poSession != nullptr;) {
            uint32_t u32Take = u32Len - u32Off;
            if ((u8Flags & 0x80) == 0) {
                u32Seed = u32Seed * 1103515245u + 12345u;
                u32Take = std::min<uint32_t>(1 + (u32Seed >> 16) % 613, u32Take);
            }
            FUZZ_CHECK(Rtsp_ResponseProc(&stClient, pcData + u32Off, u32Take) == 0);
            u32Off += u32Take;
            CheckSession(stClient.m_poSession);
        }
        Rtsp_FreePending(&stClient);
        Rtsp_DelSession(&stClient);
    }
    FUZZ_CHECK(BP_MEM_OwnerBlocks(kOwner) == 0);
    return 0;
}
