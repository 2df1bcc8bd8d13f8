/*
 * RTSP client session: requests, answer parsing, session state and the
 * pending requests with their time-outs. The DESCRIBE answers live in
 * oag_rtsp_sdp.cpp, the reading thread in oag_rtsp_mgr.cpp.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/bp/bp.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"
#include "src/oag/oag_rtsp_text.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Indexed by the OAG_RTSP_METHOD_ values, so the order here must stay that of the enumeration.
const char *const g_apszMethod[] = {"DESCRIBE", "SETUP", "PLAY", "TEARDOWN",
                                    "OPTIONS", "PAUSE", "GET_PARAMETER", "SET_PARAMETER"};

template <size_t N>
void CopyRtspField(char (&szDst)[N], const char *pszSrc)
{
    // Too long a text is cut to the field, always with its terminating NUL, and a null source
    // becomes an empty string. That is why Rtsp_init can pass a null user or password through.
    snprintf(szDst, N, "%s", pszSrc != nullptr ? pszSrc : "");
}

/* ---- Request text ---- */

void ReqClear(OAG_RTSP_SESSION_S *pstSess)
{
    // Every request is built in the one buffer m_pcReq, so this must run before the first Put of
    // each request, or the new text is appended to the previous one.
    pstSess->m_pcReq[0] = '\0';
    pstSess->u32Pos = 0;
}

__attribute__((format(printf, 2, 3))) bool Put(OAG_RTSP_SESSION_S *pstSess, const char *pszFmt, ...)
{
    va_list ap;
    va_start(ap, pszFmt);
    // The room includes the terminating NUL. With 10 bytes left, 9 characters fit; for 10
    // vsnprintf() returns 10, which is not below the room, and the piece is refused. u32Pos
    // therefore stays below OAG_RTSP_BUF_LEN.
    size_t ulRoom = OAG_RTSP_BUF_LEN - pstSess->u32Pos;
    int s32Len = vsnprintf(pstSess->m_pcReq + pstSess->u32Pos, ulRoom, pszFmt, ap);
    va_end(ap);
    if (s32Len < 0 || static_cast<size_t>(s32Len) >= ulRoom) {
        // Cuts off the partly written piece, so the buffer again holds exactly what it held before
        // the call.
        pstSess->m_pcReq[pstSess->u32Pos] = '\0';
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "BufferSize is not enough to write string");
        return false;
    }
    pstSess->u32Pos += static_cast<uint32_t>(s32Len);
    return true;
}

bool PutLine(OAG_RTSP_SESSION_S *pstSess, uint8_t u8Method, const char *pszURL)
{
    if (u8Method > OAG_RTSP_METHOD_SET_PARAMETER)
        return false;
    return Put(pstSess, "%s %s RTSP/1.0\r\n", g_apszMethod[u8Method], pszURL);
}

bool PutRequire(OAG_RTSP_CLIENT_S *pstClient)
{
    // The optional lines, here and in PutAuth and PutSession, answer true when there is nothing to
    // write, so that the && chains of the builders go on to the next line.
    return pstClient->u32BackChl != 1 || Put(pstClient->m_poSession, "Require: %s\r\n", OAG_RTSP_BACKCHL_TAG);
}

bool PutAuth(OAG_RTSP_SESSION_S *pstSess, OAG_RTSP_AUTH_E enKind)
{
    // Each kind of request has its own authorization text; while it is empty the request goes out
    // without the line.
    return pstSess->aszAuth[enKind][0] == '\0' || Put(pstSess, "Authorization: %s\r\n", pstSess->aszAuth[enKind]);
}

bool PutSession(OAG_RTSP_SESSION_S *pstSess, const char *pszId)
{
    return pszId[0] == '\0' || Put(pstSess, "Session: %s\r\n", pszId);
}

uint16_t TakeCSeq(OAG_RTSP_SESSION_S *pstSess)
{
    // A 16-bit counter: after 65535 comes 0. Rtsp_doResponseMsg compares answers by the same 16
    // bits.
    return pstSess->u16NextCSeq++;
}

// Hands over just the timer's id, no pointer to the pending record, so a record freed in the
// meantime is not touched from the timer.
void TimeOutCB(uint32_t u32TimerId, void *)
{
    (void)OAG_RTSPMgr_AddTimeOut(u32TimerId);
}

// The timer carries the client itself, so it must be unregistered before the client goes away;
// Rtsp_release does that first.
void KeepAliveCB(uint32_t, void *pvClient)
{
    (void)OAG_RTSPMgr_AddKeepAlive(static_cast<OAG_RTSP_CLIENT_S *>(pvClient));
}

/* Puts bytes for the camera behind those still queued and writes what the
 * socket takes now (client lock held). 100 when the connection is dropped
 * (before, or now because the queue overflowed or the write failed). */
uint32_t OutPut(OAG_RTSP_CLIENT_S *pstClient, const char *pcData, size_t ulLen)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess->bClosed != 0)
        return BP_E_FAILED;
    // When the new bytes do not fit behind the queued ones, the socket gets a chance to take some
    // of the queue first.
    if (pstSess->u32OutLen + ulLen > OAG_RTSP_OUT_LEN && Rtsp_FlushOut(pstClient) != BP_OK)
        return BP_E_FAILED;
    // Still no room after the flush: the camera has stopped reading. Leaving these bytes out would
    // lose a request, so the connection is given up instead.
    if (pstSess->u32OutLen + ulLen > OAG_RTSP_OUT_LEN) {
        Rtsp_DropConn(pstClient, "the camera does not read what is sent");
        return BP_E_FAILED;
    }
    // New bytes always go to the end of the queue, never directly to the socket, so a request that
    // was written only in part is finished before the next one begins.
    memcpy(pstSess->m_pcOut + pstSess->u32OutLen, pcData, ulLen);
    pstSess->u32OutLen += static_cast<uint32_t>(ulLen);
    return Rtsp_FlushOut(pstClient);
}

/* Writes the request and records it as pending (client lock held). */
uint32_t SendEnd(OAG_RTSP_CLIENT_S *pstClient, uint32_t u32CSeq, uint8_t u8Method, OAG_RTSP_RSP_PF pfnRsp)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess == nullptr || pstSess->m_pcReq == nullptr)
        return BP_E_PARAM;
    // Rtsp_tearDown sets this state after its own requests are out; from then on this test refuses
    // whatever is sent on the session, keep-alives included.
    if (pstSess->enState == OAG_RTSP_STATE_TEARDOWN) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Rtsp-status is teardown.");
        return BP_E_FAILED;
    }
    auto *pstCb = static_cast<OAG_RTSP_MSG_CB_S *>(
        BP_MEM_CallocEx(OAG_Common_GetModId(), 1, sizeof(OAG_RTSP_MSG_CB_S), __FILE__, __LINE__));
    if (pstCb == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to add rtsp msg cb");
        return BP_E_NOMEM;
    }
    // The record ties the answer to the request: Rtsp_doResponseMsg finds it by u32CSeq, which
    // must therefore be the number written in the text, and then uses pfnRsp or the method to
    // decide who handles the answer.
    pstCb->u32CSeq = u32CSeq;
    pstCb->u8Method = u8Method;
    pstCb->pfnRsp = pfnRsp;
    BP_TMR_S stTmr = {.u32Type = BP_TMR_ONESHOT, .u32Expire = OAG_RTSP_REQ_TIMEOUT_MS, .pfnProc = TimeOutCB,
                      .pArg = nullptr, .u32TimerId = 0};
    uint32_t u32Ret = BP_TMR_RegTimerProc(OAG_Common_GetHandle(), &stTmr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg poll timer");
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to add rtsp msg cb");
        BP_MEM_FreeEx(&pstCb, __FILE__, __LINE__);
        return u32Ret;
    }
    pstCb->u32TimerId = stTmr.u32TimerId;
    /* The time-out is armed before the request leaves, so the answer's wait
     * counts from the send whatever this thread does after it. */
    if (OutPut(pstClient, pstSess->m_pcReq, strlen(pstSess->m_pcReq)) != BP_OK) {
        (void)BP_TMR_Unregist(OAG_Common_GetHandle(), pstCb->u32TimerId);
        BP_MEM_FreeEx(&pstCb, __FILE__, __LINE__);
        return BP_E_FAILED;
    }
    // Linked in only now that the bytes were accepted, so the failure paths above have nothing to
    // unlink. The answer cannot be looked up before this, since Rtsp_doResponseMsg takes the
    // client lock that is held here. The newest request stands first in the ring.
    OAG_RTSP_MSG_CB_S *pstHead = &pstClient->stPending;
    pstCb->pstNext = pstHead->pstNext;
    pstCb->pstPrev = pstHead;
    pstHead->pstNext->pstPrev = pstCb;
    pstHead->pstNext = pstCb;
    return BP_OK;
}

/* The keep-alive kinds and TEARDOWN, first for the video session and then
 * once more for a different audio session. */
using BuildPF = bool (*)(OAG_RTSP_CLIENT_S *pstClient, const char *pszSessionId, uint32_t *pu32CSeq);

// Uses the fixed CSeq 0, in the text as well as in *pu32CSeq, and leaves the session's counter
// alone. Both places must agree, or the answer would find no pending request.
bool BuildTeardown(OAG_RTSP_CLIENT_S *pstClient, const char *pszId, uint32_t *pu32CSeq)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    *pu32CSeq = 0;
    return PutLine(pstSess, OAG_RTSP_METHOD_TEARDOWN, pstSess->szSessionURL) && Put(pstSess, "CSeq: 0\r\n") &&
           Put(pstSess, "User-Agent: %s\r\n", pstSess->szUserAgent) && PutSession(pstSess, pszId) &&
           PutRequire(pstClient) && PutAuth(pstSess, OAG_RTSP_AUTH_TEARDOWN) && Put(pstSess, "\r\n");
}

// Takes one number from the counter and uses it for the text and for the pending record, so with
// two sessions the two requests can be told apart.
bool BuildOptions(OAG_RTSP_CLIENT_S *pstClient, const char *pszId, uint32_t *pu32CSeq)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    *pu32CSeq = TakeCSeq(pstSess);
    return PutLine(pstSess, OAG_RTSP_METHOD_OPTIONS, pstSess->szSessionURL) &&
           Put(pstSess, "CSeq: %u\r\n", *pu32CSeq) && Put(pstSess, "User-Agent: %s\r\n", pstSess->szUserAgent) &&
           PutSession(pstSess, pszId) && PutAuth(pstSess, OAG_RTSP_AUTH_OPTIONS) && Put(pstSess, "\r\n");
}

// Like TEARDOWN it goes out with the fixed CSeq 0 and does not advance the counter.
bool BuildSetParameter(OAG_RTSP_CLIENT_S *pstClient, const char *pszId, uint32_t *pu32CSeq)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    *pu32CSeq = 0;
    return PutLine(pstSess, OAG_RTSP_METHOD_SET_PARAMETER, pstSess->szSessionURL) && Put(pstSess, "CSeq: 0\r\n") &&
           Put(pstSess, "User-Agent: %s\r\n", pstSess->szUserAgent) && PutSession(pstSess, pszId) &&
           PutAuth(pstSess, OAG_RTSP_AUTH_SET_PARAMETER) && Put(pstSess, "\r\n");
}

bool BuildPlay(OAG_RTSP_CLIENT_S *pstClient, const char *pszId, uint32_t *pu32CSeq)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    *pu32CSeq = TakeCSeq(pstSess);
    // The Speed line is written for stream type 6 only, and then only after Rtsp_setReplaySpeed
    // has stored a text.
    bool bSpeed = pstClient->u8StreamType == 6 && pstSess->szSpeed[0] != '\0';
    return PutLine(pstSess, OAG_RTSP_METHOD_PLAY, pstSess->szSessionURL) &&
           Put(pstSess, "CSeq: %u\r\n", *pu32CSeq) && Put(pstSess, "User-Agent: %s\r\n", pstSess->szUserAgent) &&
           (!bSpeed || Put(pstSess, "Speed: %s\r\n", pstSess->szSpeed)) &&
           Put(pstSess, "Range: %s\r\n", pstSess->szRange) && PutSession(pstSess, pszId) && PutRequire(pstClient) &&
           PutAuth(pstSess, OAG_RTSP_AUTH_PLAY) && Put(pstSess, "\r\n");
}

/* Builds and sends one request per session id; the first failure ends it. */
uint32_t SendPerSession(OAG_RTSP_CLIENT_S *pstClient, uint8_t u8Method, BuildPF pfnBuild)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    const char *apszIds[2] = {pstSess->szVideoSessionId, pstSess->szAudioSessionId};
    // A camera that gives both tracks one session id gets one request for it. Ids "A1" and "A1"
    // make one request, "A1" and "B2" two. Without an audio id there is one request as well, and
    // an empty video id merely leaves out its Session line.
    bool bSecond = pstSess->szAudioSessionId[0] != '\0' &&
                   strcmp(pstSess->szAudioSessionId, pstSess->szVideoSessionId) != 0;
    for (int i = 0; i < (bSecond ? 2 : 1); i++) {
        uint32_t u32CSeq = 0;
        ReqClear(pstSess);
        if (!pfnBuild(pstClient, apszIds[i], &u32CSeq)) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to put rtsp message");
            return BP_E_GENERAL;
        }
        // No response handler is given, so the answer of a PLAY or TEARDOWN goes to
        // OAG_RTSPMgr_ProcEvent, while that of OPTIONS or SET_PARAMETER just ends the pending
        // request. When the second send fails, the first request has already been passed on and
        // stays pending.
        uint32_t u32Ret = SendEnd(pstClient, u32CSeq, u8Method, nullptr);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to process rtsp.");
            return u32Ret;
        }
    }
    return BP_OK;
}

/* ---- Session ---- */

uint32_t CreatSession(OAG_RTSP_CLIENT_S *pstClient, const char *pszUserAgent, const char *pszUser,
                      const char *pszPassword)
{
    auto *pstSess = static_cast<OAG_RTSP_SESSION_S *>(
        BP_MEM_CallocEx(OAG_Common_GetModId(), 1, sizeof(OAG_RTSP_SESSION_S), __FILE__, __LINE__));
    if (pstSess == nullptr)
        return BP_E_GENERAL;
    pstSess->m_ulTimeOut = OAG_RTSP_DEFAULT_TIMEOUT_S;
    pstSess->enState = OAG_RTSP_STATE_INIT;
    pstSess->u32RequestAudio = 1;
    // 255 in all channel bytes until a SETUP answer names the real ones; zeroed memory would read
    // as channel 0.
    memset(pstSess->au8Interleaved, 255, sizeof(pstSess->au8Interleaved));
    // The zeroed session would otherwise hold descriptor 0, which is a valid one.
    pstSess->s32Fd = -1;
    CopyRtspField(pstSess->szUserAgent, pszUserAgent);
    CopyRtspField(pstSess->szUserName, pszUser);
    CopyRtspField(pstSess->szPassword, pszPassword);

    DRV_SD_RTSP_CONN_S stConn = {};
    stConn.u64MixerId = pstClient->u64MixerId;
    stConn.u32Flags = pstClient->u32BackChl == 1 ? DRV_SD_CONN_FLAG_BACKCHL : DRV_SD_CONN_FLAG_MEDIA;
    stConn.stAddr = pstClient->stAddr;
    // The driver takes the port in network byte order from the reserved bytes of the address. It
    // is put into the copy in stConn; the client's own address stays as it is.
    uint16_t u16NetPort = htons(pstClient->u16Port);
    memcpy(stConn.stAddr.au8Reserved, &u16NetPort, sizeof(u16NetPort));
    stConn.s32Fd = -1;
    uint32_t u32Ret = DRV_SDCtl(DRV_SD_RTSP_CONNECT_IPC, &stConn, sizeof(stConn));
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "call DRV_SDCtl connect ipc fail, err is %u", u32Ret);
        BP_MEM_FreeEx(&pstSess, __FILE__, __LINE__);
        // A plain failure of the driver is reported as an unreachable device, any other code as a
        // general error. The session was not yet hung into the client, so freeing it here leaves
        // no pointer behind.
        return u32Ret == BP_E_FAILED ? OAG_E_DEV_UNREACHABLE : BP_E_GENERAL; /* nobody took the connection */
    }
    OAG_LOG(BP_LOG_NOTICE, 0, "create rtsp conn suc, node flag %lu, mixerid %llu, fd is %d",
            static_cast<unsigned long>(stConn.u32Flags), static_cast<unsigned long long>(stConn.u64MixerId),
            stConn.s32Fd);
    pstSess->s32Fd = stConn.s32Fd;
    // From here on the client owns the session, and Rtsp_DelSession is the way to close and free
    // it.
    pstClient->m_poSession = pstSess;
    return BP_OK;
}

/* Handles a request the camera sent (ANNOUNCE, or anything else refused). */
void HandleIncomingRequest(OAG_RTSP_CLIENT_S *pstClient, const char *pcText, size_t ulLen)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    size_t ulOff = 0;
    while (ulOff < ulLen && (pcText[ulOff] == '\r' || pcText[ulOff] == '\n'))
        ulOff++;
    bool bAnnounce = ulLen - ulOff >= 8 && strncmp(pcText + ulOff, "ANNOUNCE", 8) == 0;
    const char *pcBody = pcText + ulOff;
    size_t ulBody = ulLen - ulOff;
    uint64_t u64CSeq = 0;
    // The number is kept in the session because the reply at the end must repeat it.
    if (OAG_RTSP_HeaderNumber(pcBody, ulBody, "CSeq:", &u64CSeq))
        pstSess->u32InCSeq = static_cast<uint32_t>(u64CSeq);
    else
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to read CSeq of camera request");
    // Refusal is the default. It turns into 200 only for an ANNOUNCE whose Session value, without
    // its parameters, is shorter than 64 characters.
    const char *pszStatus = "400 Bad Request";
    if (bAnnounce) {
        OAG_LOG(BP_LOG_NOTICE, 0, "recv announce msg.");
        char szSession[256] = {};
        if (OAG_RTSP_HeaderValue(pcBody, ulBody, "Session:", szSession, sizeof(szSession))) {
            // Cuts the parameters off: "1A2B;timeout=60" is compared as "1A2B".
            char *pcSemi = strchr(szSession, ';');
            if (pcSemi != nullptr)
                *pcSemi = '\0';
            if (strlen(szSession) < 64) {
                uint32_t u32Result = BP_OK;
                // A foreign session id does not refuse the request: the camera still gets 200, and
                // the difference reaches the owner as the result code of the callback.
                if (strcmp(szSession, pstSess->szVideoSessionId) != 0) {
                    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Session is not equal, Announce SessionId(%s) != (%s), %s",
                            szSession, pstSess->szVideoSessionId, pstSess->szSessionURL);
                    u32Result = BP_E_GENERAL;
                }
                // Runs with the client lock held by Rtsp_ResponseProc. The lock is recursive, so
                // the callback may call the Rtsp_ functions of this client from the same thread.
                if (pstClient->pfnAnnounce != nullptr)
                    pstClient->pfnAnnounce(&pstClient->stResCode, u32Result);
                pszStatus = "200 OK";
            }
        }
        if (strcmp(pszStatus, "200 OK") != 0)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Announce without a usable Session");
    }
    // The counter goes up on refused requests only, since the second half of the condition is not
    // evaluated after a 200. It counts over the whole session and is not reset by a good request.
    if (strcmp(pszStatus, "200 OK") != 0 && ++pstSess->u32Refused > OAG_RTSP_REFUSED_MAX) {
        /* a camera that keeps asking what we refuse gets no more answers */
        Rtsp_DropConn(pstClient, "too many refused requests of the camera");
        return;
    }
    /* One empty line ends the reply. */
    int s32Len = snprintf(pstSess->szReply, sizeof(pstSess->szReply), "RTSP/1.0 %s\r\nCSeq: %u\r\n\r\n", pszStatus,
                          pstSess->u32InCSeq);
    if (s32Len > 0 && OutPut(pstClient, pstSess->szReply, static_cast<size_t>(s32Len)) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to send reply to camera request");
}

/* Parses one complete message at the start of m_pcBuf (NUL-terminated at
 * its end) and acts on it. */
void HandleMessage(OAG_RTSP_CLIENT_S *pstClient, size_t ulLen)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    const char *pcText = pstSess->m_pcBuf;
    // Whatever does not begin with "RTSP/" cannot be a status line, so it is taken as a request of
    // the camera.
    if (ulLen < 5 || strncmp(pcText, "RTSP/", 5) != 0) {
        HandleIncomingRequest(pstClient, pcText, ulLen);
        return;
    }
    /* status line: RTSP/<version> <code> <reason> */
    const char *pc = pcText + 5;
    const char *pcBlank = static_cast<const char *>(memchr(pc, ' ', ulLen - 5));
    // The version must leave room for its NUL in szRspVersion, or the memcpy() below would write
    // past the field.
    bool bOk = pcBlank != nullptr && static_cast<size_t>(pcBlank - pc) < sizeof(pstSess->szRspVersion);
    uint64_t u64Status = 0;
    const char *pcReason = nullptr;
    if (bOk) {
        memcpy(pstSess->szRspVersion, pc, static_cast<size_t>(pcBlank - pc));
        pstSess->szRspVersion[pcBlank - pc] = '\0';
        pc = pcBlank + 1;
        uint32_t u32Digits = 0;
        // Reads up to 16 digits, so that a 16th one shows the number to be too long without
        // overflowing 64 bits. "200" runs through 2, 20, 200. No digit at all or more than 15
        // makes the status line invalid.
        while (*pc >= '0' && *pc <= '9' && u32Digits <= 15) {
            u64Status = u64Status * 10 + static_cast<uint64_t>(*pc - '0');
            pc++;
            u32Digits++;
        }
        bOk = u32Digits > 0 && u32Digits <= 15;
        pcReason = *pc == ' ' ? pc + 1 : pc;
    }
    if (bOk) {
        // The text ends with a NUL at the end of this message, which Rtsp_ResponseProc puts there,
        // so the search cannot run into the next one. The reason may be empty.
        size_t ulReason = strcspn(pcReason, "\r\n");
        bOk = ulReason < sizeof(pstSess->szRspReason);
        if (bOk) {
            memcpy(pstSess->szRspReason, pcReason, ulReason);
            pstSess->szRspReason[ulReason] = '\0';
        }
    }
    uint64_t u64CSeq = 0;
    // A broken status line, or an answer without a CSeq, cannot be matched to a request. It takes
    // the path of the camera's requests and is refused there.
    if (!bOk || !OAG_RTSP_HeaderNumber(pcText, ulLen, "CSeq:", &u64CSeq)) {
        HandleIncomingRequest(pstClient, pcText, ulLen);
        return;
    }
    pstSess->u32StatusCode = static_cast<uint32_t>(u64Status);
    // Cut to 16 bits, the width of the counter the requests are numbered with.
    pstSess->u16RspCSeq = static_cast<uint16_t>(u64CSeq);
    if (pstSess->enState == OAG_RTSP_STATE_SETUP_VIDEO || pstSess->enState == OAG_RTSP_STATE_SETUP_AUDIO) {
        // The first SETUP answer fills the video id, also when only audio was set up, because the
        // later requests start from that id. The next one fills the audio id. An id that is
        // already stored is not overwritten.
        bool bVideo = pstSess->szVideoSessionId[0] == '\0';
        char *pszId = bVideo ? pstSess->szVideoSessionId : pstSess->szAudioSessionId;
        if (bVideo || pstSess->szAudioSessionId[0] == '\0') {
            const char *pcVal = OAG_RTSP_FindHeader(pcText, ulLen, "Session:");
            size_t ulTok = 0;
            // The id ends at a blank, a semicolon or the line end: "Session: 1A2B;timeout=60"
            // gives "1A2B".
            if (pcVal != nullptr) {
                pcVal += strspn(pcVal, " \t");
                ulTok = strcspn(pcVal, " \t\r\n;");
            }
            // 63 characters is the longest id that is accepted; with the NUL it makes 64. Without
            // a usable id the field stays empty, and later requests carry no Session line for it.
            if (ulTok == 0 || ulTok >= 64) {
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                        bVideo ? "Failed to match video session of rsp msg,IP:%u."
                               : "Failed to match audio session of rsp msg,IP:%u.",
                        static_cast<unsigned>(pstClient->stAddr.au8Addr[3]));
            } else {
                memcpy(pszId, pcVal, ulTok);
                pszId[ulTok] = '\0';
            }
        }
        uint64_t u64TimeOut = 0;
        // The time-out is read from the rest of the same line: OAG_RTSP_HeaderNumber is given the
        // text from "timeout=" on, with that word as the name to look for. The value is in seconds
        // and decides the keep-alive period in Rtsp_playResponse. Without it the value stored
        // before stays, at first the default.
        const char *pcSession = OAG_RTSP_FindHeader(pcText, ulLen, "Session:");
        if (pcSession != nullptr) {
            size_t ulLine = strcspn(pcSession, "\r\n");
            const char *pcTo = OAG_RTSP_FindNoCase(pcSession, ulLine, "timeout=");
            if (pcTo != nullptr && OAG_RTSP_HeaderNumber(pcTo, ulLine - static_cast<size_t>(pcTo - pcSession), "timeout=",
                                                         &u64TimeOut))
                pstSess->m_ulTimeOut = static_cast<uint32_t>(u64TimeOut);
        }
    }
    Rtsp_doResponseMsg(pstClient);
}

void FreePending(OAG_RTSP_CLIENT_S *pstClient)
{
    OAG_RTSP_MSG_CB_S *pstHead = &pstClient->stPending;
    // The ring is empty when the head points to itself, as Rtsp_init sets it. The head moves on
    // before the record is freed. The back pointers are not kept up inside the loop; the head's
    // own is put right once at the end.
    while (pstHead->pstNext != pstHead) {
        OAG_RTSP_MSG_CB_S *pstCb = pstHead->pstNext;
        pstHead->pstNext = pstCb->pstNext;
        (void)BP_TMR_Unregist(OAG_Common_GetHandle(), pstCb->u32TimerId);
        BP_MEM_FreeEx(&pstCb, __FILE__, __LINE__);
    }
    pstHead->pstPrev = pstHead;
}

} // namespace

/* Closes the connection through the driver and frees the session (from the
 * manager's delete job and from a failed Rtsp_init). */
void Rtsp_DelSession(OAG_RTSP_CLIENT_S *pstClient)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess == nullptr)
        return;
    DRV_SD_RTSP_CONN_S stConn = {};
    stConn.s32Fd = pstSess->s32Fd;
    // A failure of the driver is only logged: the memory is freed in any case, and the client has
    // no session afterwards.
    uint32_t u32Ret = DRV_SDCtl(DRV_SD_RTSP_DISCONNECT_IPC, &stConn, sizeof(stConn));
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "call DRV_SDCtl dis connect ipc fail, err is %u", u32Ret);
    BP_MEM_FreeEx(&pstSess->m_pcBuf, __FILE__, __LINE__);
    BP_MEM_FreeEx(&pstSess->m_pcReq, __FILE__, __LINE__);
    BP_MEM_FreeEx(&pstSess->m_pcOut, __FILE__, __LINE__);
    BP_MEM_FreeEx(&pstSess, __FILE__, __LINE__);
    // The other functions test this pointer to learn whether there is a session, so it must not
    // outlive the memory.
    pstClient->m_poSession = nullptr;
}

/* Drops every pending request and its timer (deleting the client). */
void Rtsp_FreePending(OAG_RTSP_CLIENT_S *pstClient)
{
    FreePending(pstClient);
}

uint32_t Rtsp_FlushOut(OAG_RTSP_CLIENT_S *pstClient)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    // Needs the client lock, like OutPut, because it moves the bytes of the queue.
    if (pstSess == nullptr || pstSess->bClosed != 0)
        return BP_E_FAILED;
    // Stays 0 when nothing is queued; the lines below then move nothing, and the manager's watch
    // is still brought up to date.
    size_t ulSent = 0;
    if (pstSess->u32OutLen > 0 &&
        DRV_SDSocketSendNow(pstSess->s32Fd, pstSess->m_pcOut, pstSess->u32OutLen, &ulSent) != BP_OK) {
        Rtsp_DropConn(pstClient, "the write failed");
        return BP_E_FAILED;
    }
    // The socket may take a part: of 500 queued bytes with 200 sent, the remaining 300 move to the
    // front and are the first to go next time.
    memmove(pstSess->m_pcOut, pstSess->m_pcOut + ulSent, pstSess->u32OutLen - ulSent);
    pstSess->u32OutLen -= static_cast<uint32_t>(ulSent);
    OAG_RTSPMgr_Watch(pstClient); /* the rest goes when the socket has room */
    return BP_OK;
}

void Rtsp_DropConn(OAG_RTSP_CLIENT_S *pstClient, const char *pszWhy)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    // Works once per session: later calls find bClosed set and neither log nor shut down again.
    if (pstSess == nullptr || pstSess->bClosed != 0)
        return;
    char szAddr[48] = {};
    BP_ADDR_S stAddr = pstClient->stAddr;
    memset(stAddr.au8Reserved, 0, sizeof(stAddr.au8Reserved));
    (void)BP_inet_ntop(&stAddr, szAddr, sizeof(szAddr));
    OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Rtsp connection to %s:%u closed, %s, fd is %d", szAddr, pstClient->u16Port,
            pszWhy, pstSess->s32Fd);
    (void)DRV_SDSocketShut(pstSess->s32Fd);
    // The session and its descriptor number stay until Rtsp_DelSession, so callers still holding
    // pstSess can go on reading it. The flag keeps OutPut, Rtsp_FlushOut and Rtsp_ResponseProc
    // from using the connection. It is set before OAG_RTSPMgr_Watch, so the manager is called with
    // the new state in place.
    pstSess->bClosed = 1;
    pstSess->u32OutLen = 0;
    OAG_RTSPMgr_Watch(pstClient);
}

uint32_t OAG_RTSP_KeepAliveMs(uint32_t u32TimeOutS)
{
    // Half the camera's time-out, so that one is sent well before the session runs out: 60 s gives
    // 60 * 1000 / 2 = 30000 ms, then held between the two limits. 0 stands for the default. The
    // product is made in 64 bits, as a large time-out in milliseconds would not fit 32.
    const uint64_t u64TimeOutS = u32TimeOutS != 0 ? u32TimeOutS : OAG_RTSP_DEFAULT_TIMEOUT_S;
    return static_cast<uint32_t>(
        std::clamp<uint64_t>(u64TimeOutS * 1000u / 2u, OAG_RTSP_KEEPALIVE_MIN_MS, OAG_RTSP_KEEPALIVE_MAX_MS));
}

// Releasing here stops the keep-alive timer, which carries this client's address, and takes the
// client out of the manager. For a client already released it does nothing.
OAG_RTSP_CLIENT_S::~OAG_RTSP_CLIENT_S()
{
    (void)Rtsp_release(this);
}

uint32_t Rtsp_init(OAG_RTSP_CLIENT_S *pstClient, const char *pszAddr, uint16_t u16Port, const char *pszUserAgent,
                   const char *pszUser, const char *pszPassword, uint32_t u32Transport, uint64_t u64MixerId)
{
    if (pstClient == nullptr || pszAddr == nullptr || pszUserAgent == nullptr)
        return BP_E_PARAM;
    if (pstClient->u32Inited == 1) {
        OAG_LOG(BP_LOG_NOTICE, 0, "Rtspclient is inited, %s", pszAddr);
        // The open connection is kept as it is: address, port, user and transport of this call are
        // not applied to it.
        if (Rtsp_getSessionState(pstClient) == OAG_RTSP_STATE_INIT)
            return BP_OK; /* nothing asked on it yet: it serves as it is */
        /* A session set up again: the old connection is closed and leaves
         * the manager before the new one opens, or the camera keeps a
         * second session beside one nobody reads any more. */
        OAG_LOG(BP_LOG_NOTICE, 0, "Rtsp session to %s restarted, the old connection closed", pszAddr);
        (void)Rtsp_release(pstClient);
        (void)OAG_RTSPMgr_DelRtspClient(pstClient); /* also one whose session went already */
        // Rtsp_release returns early when the session is already gone and then leaves the flag
        // set, so it is cleared here for both cases.
        pstClient->u32Inited = 0;
    }
    // Mixer id, port and address must be in the client before CreatSession, which reads them from
    // there for the driver's connect.
    pstClient->u64MixerId = u64MixerId;
    pstClient->u16Port = u16Port;
    pstClient->u32Transport = u32Transport;
    // Takes an IPv4 address in text form; a host name fails here.
    if (BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszAddr, &pstClient->stAddr) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "call BP_inet_pton fail.");
        return BP_E_FAILED;
    }
    const uint32_t u32Conn = CreatSession(pstClient, pszUserAgent, pszUser, pszPassword);
    if (u32Conn != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Conn, "Failed to open the session with %s.", pszAddr);
        return u32Conn;
    }
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    // One byte more than the limit, since Rtsp_ResponseProc puts a NUL behind up to
    // OAG_RTSP_BUF_LEN received bytes. The request buffer needs no extra byte, because Put counts
    // the NUL as part of its room.
    pstSess->m_pcBuf = static_cast<char *>(
        BP_MEM_CallocEx(OAG_Common_GetModId(), 1, OAG_RTSP_BUF_LEN + 1, __FILE__, __LINE__));
    pstSess->m_pcReq = static_cast<char *>(
        BP_MEM_CallocEx(OAG_Common_GetModId(), 1, OAG_RTSP_BUF_LEN, __FILE__, __LINE__));
    pstSess->m_pcOut = static_cast<char *>(
        BP_MEM_CallocEx(OAG_Common_GetModId(), 1, OAG_RTSP_OUT_LEN, __FILE__, __LINE__));
    if (pstSess->m_pcBuf == nullptr || pstSess->m_pcReq == nullptr || pstSess->m_pcOut == nullptr) {
        // Also closes the connection that CreatSession has opened.
        Rtsp_DelSession(pstClient);
        return BP_E_GENERAL;
    }
    // The pending ring must be valid before the client is added to the manager, since from then on
    // answers and time-outs may arrive and walk it.
    pstClient->stPending.pstNext = &pstClient->stPending;
    pstClient->stPending.pstPrev = &pstClient->stPending;
    pstClient->bHandedOver = false;
    pstClient->u64PlayTime = 0;
    // A failure is logged but does not fail the call.
    uint32_t u32Ret = OAG_RTSPMgr_AddRtspClient(pstClient);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to add rtsp client");
    // A timer left from earlier use would make Rtsp_playResponse believe the keep-alive is running
    // and keep the old period, so it is removed.
    if (pstClient->m_ulKeepAliveTimeId != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "m_ulKeepAliveTimeId:%lu err.",
                static_cast<unsigned long>(pstClient->m_ulKeepAliveTimeId));
        (void)BP_TMR_Unregist(OAG_Common_GetHandle(), pstClient->m_ulKeepAliveTimeId);
        pstClient->m_ulKeepAliveTimeId = 0;
    }
    pstClient->u32Inited = 1;
    return BP_OK;
}

uint32_t Rtsp_setURL(OAG_RTSP_CLIENT_S *pstClient, const char *pszURL)
{
    if (pstClient == nullptr || pszURL == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess == nullptr)
        return BP_E_PARAM;
    // The track URLs start as the session URL, so a SETUP has a target even when no URL of its own
    // is stored for the track later.
    CopyRtspField(pstSess->szSessionURL, pszURL);
    CopyRtspField(pstSess->szVideoURL, pszURL);
    CopyRtspField(pstSess->szAudioURL, pszURL);
    return BP_OK;
}

uint32_t Rtsp_setResCode(OAG_RTSP_CLIENT_S *pstClient, const VMP_RES_CODE_S *pstResCode, uint8_t u8StreamType)
{
    if (pstClient == nullptr || pstResCode == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    // The resource code is handed to the announce callback. Stream type 6 makes PLAY carry a Speed
    // line and lets it be sent in further states.
    pstClient->stResCode = *pstResCode;
    pstClient->u8StreamType = u8StreamType;
    return BP_OK;
}

uint32_t Rtsp_setClientPort(OAG_RTSP_CLIENT_S *pstClient, uint16_t u16Port)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    // The port matters for UDP only, where SETUP offers it together with the next one. Without a
    // session the call changes nothing and still gives 0.
    if (pstClient->m_poSession != nullptr)
        pstClient->m_poSession->u16ClientPort = u16Port;
    return BP_OK;
}

uint32_t Rtsp_setEnableRequestAudio(OAG_RTSP_CLIENT_S *pstClient, uint32_t u32Enable)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    if (pstClient->m_poSession == nullptr)
        return BP_E_PARAM;
    // Needs a session, which Rtsp_init creates with audio requested, so switching it off must come
    // after Rtsp_init.
    pstClient->m_poSession->u32RequestAudio = u32Enable;
    return BP_OK;
}

namespace {
/* One field of the client's session, read under the client's lock; a
 * client without a session answers u32NoSession (logging pszNoSession when
 * given). */
template <typename T, typename M>
uint32_t ReadSessionField(OAG_RTSP_CLIENT_S *pstClient, T *pOut, M OAG_RTSP_SESSION_S::*pMember, uint32_t u32NoSession,
                          const char *pszNoSession = nullptr)
{
    // On every failure *pOut stays untouched, so callers must look at the result before they use
    // the value.
    if (pstClient == nullptr || pOut == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    if (pstClient->m_poSession == nullptr) {
        if (pszNoSession != nullptr)
            OAG_LOG(BP_LOG_ERROR, u32NoSession, "%s", pszNoSession);
        return u32NoSession;
    }
    *pOut = static_cast<T>(pstClient->m_poSession->*pMember);
    return BP_OK;
}
} // namespace

uint32_t Rtsp_isEnableRequestAudio(OAG_RTSP_CLIENT_S *pstClient, uint32_t *pu32Enable)
{
    return ReadSessionField(pstClient, pu32Enable, &OAG_RTSP_SESSION_S::u32RequestAudio, BP_E_PARAM);
}

uint32_t Rtsp_SetAnnounceCallback(OAG_RTSP_CLIENT_S *pstClient, OAG_RTSP_ANNOUNCE_PF pfnAnnounce)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    // The callback is called with the client lock held; null turns the notification off.
    pstClient->pfnAnnounce = pfnAnnounce;
    return BP_OK;
}

uint32_t Rtsp_setCallback(OAG_RTSP_CLIENT_S *pstClient, OAG_RTSP_DONE_PF pfnSetup, uint32_t u32SetupArg,
                          OAG_RTSP_DONE_PF pfnPlay, uint32_t u32PlayArg)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    // All four values change under one lock, so code that reads them under it never pairs a new
    // function with an old argument.
    pstClient->pfnSetupDone = pfnSetup;
    pstClient->u32SetupArg = u32SetupArg;
    pstClient->pfnPlayDone = pfnPlay;
    pstClient->u32PlayArg = u32PlayArg;
    return BP_OK;
}

uint32_t Rtsp_setVmpResponseMsgByRequest(OAG_RTSP_CLIENT_S *pstClient, const BP_MSG_HEAD_S *pstReq)
{
    if (pstClient == nullptr || pstReq == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    BP_MSG_HEAD_S *pstRsp = nullptr;
    // The new response is made first; when that fails, the one stored before stays in place. The
    // client owns the stored response until it is replaced here or freed by
    // Rtsp_freeVmpResponseMsg.
    uint32_t u32Ret = BP_CreateRespMsg(pstReq, &pstRsp);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response msg");
        return u32Ret;
    }
    BP_FreeMsgData(pstClient->pstVmpRsp); /* a step never answered is superseded */
    pstClient->pstVmpRsp = pstRsp;
    return BP_OK;
}

uint32_t Rtsp_describe(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess == nullptr || pstSess->m_pcReq == nullptr)
        return BP_E_PARAM;
    // Allowed once per session, from the initial state. The state moves on only after the request
    // was sent, so a failed call can be repeated.
    if (pstSess->enState != OAG_RTSP_STATE_INIT) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid rtsp status to describe, status=%u", pstSess->enState);
        return BP_E_GENERAL;
    }
    ReqClear(pstSess);
    uint32_t u32CSeq = TakeCSeq(pstSess);
    // The first DESCRIBE carries no authorization. A camera that wants one answers 401, and
    // Rtsp_describeAgain repeats the request with it.
    if (!(PutLine(pstSess, OAG_RTSP_METHOD_DESCRIBE, pstSess->szSessionURL) && Put(pstSess, "CSeq: %u\r\n", u32CSeq) &&
          Put(pstSess, "Accept: application/sdp\r\n") && Put(pstSess, "User-Agent: %s\r\n", pstSess->szUserAgent) &&
          PutRequire(pstClient) && Put(pstSess, "\r\n"))) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to put rtsp message, %s", pstSess->szSessionURL);
        return BP_E_GENERAL;
    }
    uint32_t u32Ret = SendEnd(pstClient, u32CSeq, OAG_RTSP_METHOD_DESCRIBE, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to process rtsp.");
        return u32Ret;
    }
    pstSess->enState = OAG_RTSP_STATE_DESCRIBE;
    return BP_OK;
}

/* DESCRIBE after a 401 (with authorization) or a 551 (bare). */
uint32_t Rtsp_describeAgain(OAG_RTSP_CLIENT_S *pstClient, bool bAuth)
{
    // Takes no lock and checks no pointer: the caller must hold the client lock and have a session
    // with its request buffer. The state is not changed, and the repeated request gets a number of
    // its own.
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    ReqClear(pstSess);
    uint32_t u32CSeq = TakeCSeq(pstSess);
    bool bOk = PutLine(pstSess, OAG_RTSP_METHOD_DESCRIBE, pstSess->szSessionURL) &&
               Put(pstSess, "CSeq: %u\r\n", u32CSeq) && Put(pstSess, "User-Agent: %s\r\n", pstSess->szUserAgent) &&
               (!bAuth || Put(pstSess, "Accept: application/sdp\r\n")) && PutRequire(pstClient) &&
               (!bAuth || PutAuth(pstSess, OAG_RTSP_AUTH_DESCRIBE)) && Put(pstSess, "\r\n");
    if (!bOk) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to put rtsp message");
        return BP_E_GENERAL;
    }
    uint32_t u32Ret = SendEnd(pstClient, u32CSeq, OAG_RTSP_METHOD_DESCRIBE, nullptr);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to process rtsp.");
    return u32Ret;
}

uint32_t Rtsp_getSdpByDescribe(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess == nullptr || pstSess->m_pcReq == nullptr)
        return BP_E_PARAM;
    ReqClear(pstSess);
    uint32_t u32CSeq = TakeCSeq(pstSess);
    // Unlike Rtsp_describe this one carries the authorization at once, checks no state and changes
    // none.
    if (!(PutLine(pstSess, OAG_RTSP_METHOD_DESCRIBE, pstSess->szSessionURL) && Put(pstSess, "CSeq: %u\r\n", u32CSeq) &&
          Put(pstSess, "Accept: application/sdp\r\n") && Put(pstSess, "User-Agent: %s\r\n", pstSess->szUserAgent) &&
          PutAuth(pstSess, OAG_RTSP_AUTH_DESCRIBE) && Put(pstSess, "\r\n"))) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to put rtsp message, %s", pstSess->szSessionURL);
        return BP_E_GENERAL;
    }
    // With Rtsp_handlerResponse as the handler the answer goes there and not to
    // OAG_RTSPMgr_ProcEvent, so it does not drive the normal sequence of SETUP and PLAY.
    uint32_t u32Ret = SendEnd(pstClient, u32CSeq, OAG_RTSP_METHOD_DESCRIBE, Rtsp_handlerResponse);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send msg to %s", pstSess->szSessionURL);
    return u32Ret;
}

uint32_t Rtsp_setup(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    if (pstClient->m_poSession == nullptr)
        return BP_E_PARAM;
    // Both functions take the client lock again, which works because it is recursive.
    return pstClient->m_poSession->u32AudioOnly == 1 ? Rtsp_setupAudio(pstClient) : Rtsp_setupVideo(pstClient);
}

namespace {
/* One SETUP: video (channels 0-1) or audio/back channel (2-3, with the
 * video session id); the state is set only when it was sent. */
uint32_t SendSetupReq(OAG_RTSP_CLIENT_S *pstClient, const char *pszURL, const char *pszSessionId, int s32Chl,
                      OAG_RTSP_STATE_E enNext)
{
    // Appends to the request buffer without clearing it, so the callers run ReqClear first.
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    uint32_t u32CSeq = TakeCSeq(pstSess);
    // UDP offers a pair of ports, 5000 giving "client_port=5000-5001". The other transports ask
    // for two channels on the RTSP connection itself, "interleaved=0-1" for video and
    // "interleaved=2-3" for audio. The camera may choose others, which is why the answer is read
    // by ParseInterleaved.
    bool bOk = PutLine(pstSess, OAG_RTSP_METHOD_SETUP, pszURL) && Put(pstSess, "CSeq: %u\r\n", u32CSeq) &&
               Put(pstSess, "User-Agent: %s\r\n", pstSess->szUserAgent) && PutSession(pstSess, pszSessionId) &&
               (pstClient->u32Transport == 0
                    ? Put(pstSess, "Transport: RTP/AVP/UDP;unicast;client_port=%hu-%hu\r\n", pstSess->u16ClientPort,
                          static_cast<uint16_t>(pstSess->u16ClientPort + 1))
                    : Put(pstSess, "Transport: RTP/AVP/TCP;unicast;interleaved=%d-%d\r\n", s32Chl, s32Chl + 1)) &&
               PutAuth(pstSess, OAG_RTSP_AUTH_SETUP) && Put(pstSess, "\r\n");
    if (!bOk) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to put rtsp message");
        return BP_E_GENERAL;
    }
    uint32_t u32Ret = SendEnd(pstClient, u32CSeq, OAG_RTSP_METHOD_SETUP, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to process rtsp.");
        return u32Ret;
    }
    pstSess->enState = enNext;
    return BP_OK;
}
} // namespace

uint32_t Rtsp_setupVideo(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess == nullptr || pstSess->m_pcReq == nullptr)
        return BP_E_PARAM;
    ReqClear(pstSess);
    // The video SETUP has to follow a DESCRIBE directly. It goes out without a session id, since
    // the camera gives the id in its answer to this request.
    if (pstSess->enState != OAG_RTSP_STATE_DESCRIBE) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Rtsp message state:%lu error.", static_cast<unsigned long>(pstSess->enState));
        return BP_E_FAILED;
    }
    return SendSetupReq(pstClient, pstSess->szVideoURL, "", 0, OAG_RTSP_STATE_SETUP_VIDEO);
}

uint32_t Rtsp_setupAudio(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess == nullptr || pstSess->m_pcReq == nullptr)
        return BP_E_PARAM;
    // Nothing to set up is a success: no request is sent and the state stays, so no answer will
    // come to lead on to the next step.
    if (pstSess->u32NeedSetupAudio != 1)
        return BP_OK;
    ReqClear(pstSess);
    const char *pszURL = pstClient->u32BackChl == 1 ? pstSess->szBackChlURL : pstSess->szAudioURL;
    // The video session's id asks the camera to add the track to that session. With audio alone
    // the id is still empty and the Session line is left out.
    return SendSetupReq(pstClient, pszURL, pstSess->szVideoSessionId, 2, OAG_RTSP_STATE_SETUP_AUDIO);
}

uint32_t Rtsp_play(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param, m_poSession is null.");
        return BP_E_PARAM;
    }
    if (pstSess->m_pcReq == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param, m_poSession->m_pcBuf is null.");
        return BP_E_PARAM;
    }
    /* Hand the connection to the driver before PLAY, so the media right
     * after the answer is never read by the manager. */
    OAG_RTSPMgr_HandOver(pstClient);
    // The driver separates the media from the connection by these channel numbers, so they are
    // passed on before PLAY can bring the first packets. A failure is logged and PLAY is still
    // tried.
    DRV_SD_RTSP_INTERLEAVE_S stIl = {};
    stIl.s32Fd = pstSess->s32Fd;
    memcpy(stIl.au8Chl, pstSess->au8Interleaved, sizeof(stIl.au8Chl));
    if (DRV_SDCtl(DRV_SD_RTSP_INTER_LEAVE_SET, &stIl, sizeof(stIl)) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to set DRV_SD_RTSP_INTER_LEAVE_SET");
    // Stream type 6 may send PLAY in other states as well, for instance again while it is playing,
    // with a new speed or range. The others must come from a SETUP.
    if (pstClient->u8StreamType == 6 || pstSess->enState == OAG_RTSP_STATE_SETUP_VIDEO ||
        pstSess->enState == OAG_RTSP_STATE_SETUP_AUDIO) {
        if (pstSess->szAudioSessionId[0] == '\0')
            OAG_LOG(BP_LOG_DETAIL, 0, "no audio.");
        else if (strcmp(pstSess->szAudioSessionId, pstSess->szVideoSessionId) == 0)
            OAG_LOG(BP_LOG_DETAIL, 0, "video and audio is same.");
        if (SendPerSession(pstClient, OAG_RTSP_METHOD_PLAY, BuildPlay) != BP_OK)
            OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to process rtsp.");
    } else {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Rtsp message state:%lu error.", static_cast<unsigned long>(pstSess->enState));
    }
    // The state becomes PLAY and the result is 0 whether or not a request went out; a failed send
    // shows in the log.
    pstSess->enState = OAG_RTSP_STATE_PLAY;
    return BP_OK;
}

uint32_t Rtsp_tearDown(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess == nullptr || pstSess->m_pcReq == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param, m_poSession is null.");
        return BP_E_PARAM;
    }
    // Before the first SETUP the camera holds no session that could be ended, so in the other
    // states nothing is sent.
    if (pstSess->enState == OAG_RTSP_STATE_SETUP_VIDEO || pstSess->enState == OAG_RTSP_STATE_SETUP_AUDIO ||
        pstSess->enState == OAG_RTSP_STATE_PLAY)
        (void)SendPerSession(pstClient, OAG_RTSP_METHOD_TEARDOWN, BuildTeardown);
    else
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Rtsp message state:%lu error.", static_cast<unsigned long>(pstSess->enState));
    // Must come after the requests: SendEnd refuses to send in this state.
    pstSess->enState = OAG_RTSP_STATE_TEARDOWN;
    return BP_OK;
}

uint32_t Rtsp_options(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    if (pstClient->m_poSession == nullptr || pstClient->m_poSession->m_pcReq == nullptr)
        return BP_E_PARAM;
    // A failed send is logged and the result is still 0, whereas Rtsp_setParameter returns the
    // code.
    if (SendPerSession(pstClient, OAG_RTSP_METHOD_OPTIONS, BuildOptions) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to send keeplive.");
    return BP_OK;
}

uint32_t Rtsp_setParameter(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    if (pstClient->m_poSession == nullptr || pstClient->m_poSession->m_pcReq == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = SendPerSession(pstClient, OAG_RTSP_METHOD_SET_PARAMETER, BuildSetParameter);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send keeplive.");
    return u32Ret;
}

uint32_t Rtsp_playResponse(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess == nullptr)
        return BP_E_PARAM;
    // One keep-alive goes out at once, and the timer takes over from there. A failed send does not
    // prevent the timer. The session stays valid after it, since dropping a connection does not
    // free the session.
    uint32_t u32Ret = pstClient->u16KeepAliveKind == 1 ? Rtsp_setParameter(pstClient) : Rtsp_options(pstClient);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to keeplive, sessionId:%s.%s", pstSess->szVideoSessionId,
                pstSess->szAudioSessionId);
    // The id doubles as the mark that the timer is running, so later calls send their keep-alive
    // and do not register a second timer.
    if (pstClient->m_ulKeepAliveTimeId != 0)
        return BP_OK;
    /* one period for the session: its time-out is read at SETUP */
    BP_TMR_S stTmr = {.u32Type = BP_TMR_PERIODIC, .u32Expire = OAG_RTSP_KeepAliveMs(pstSess->m_ulTimeOut),
                      .pfnProc = KeepAliveCB, .pArg = pstClient, .u32TimerId = 0};
    u32Ret = BP_TMR_RegTimerProc(OAG_Common_GetHandle(), &stTmr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg keeplive timer");
        return u32Ret;
    }
    pstClient->m_ulKeepAliveTimeId = stTmr.u32TimerId;
    return BP_OK;
}

uint32_t Rtsp_setReplaySpeed(OAG_RTSP_CLIENT_S *pstClient, uint32_t u32SpeedCode)
{
    if (pstClient == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input is invalid.");
        return BP_E_PARAM;
    }
    Lock lk(pstClient->mtxClient);
    // The codes accepted for a replay speed with their factors. The factor is stored with "%f", so
    // code 22 is sent as "Speed: 2.000000".
    struct {
        uint32_t u32Code;
        double dSpeed;
    } const astSpeeds[] = {{9, 1.0}, {22, 2.0}, {23, 4.0}, {24, 8.0}, {25, 16.0}};
    if (pstClient->m_poSession == nullptr)
        return BP_E_PARAM;
    for (const auto &st : astSpeeds) {
        if (st.u32Code == u32SpeedCode) {
            snprintf(pstClient->m_poSession->szSpeed, sizeof(pstClient->m_poSession->szSpeed), "%f", st.dSpeed);
            return BP_OK;
        }
    }
    // An unknown code is logged, the speed stored before stays, and the result is 0.
    OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Replay speed:%u is not support.", u32SpeedCode);
    return BP_OK;
}

uint32_t Rtsp_setReplayTimeRange(OAG_RTSP_CLIENT_S *pstClient, int64_t s64Start, int64_t s64End)
{
    if (pstClient == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input is invalid.");
        return BP_E_PARAM;
    }
    Lock lk(pstClient->mtxClient);
    if (pstClient->m_poSession == nullptr)
        return BP_E_PARAM;
    char aszTime[2][24] = {};
    const int64_t as64Times[2] = {s64Start, s64End};
    // Both times are seconds since 1970 and are written in UTC: 0 and 3600 give
    // "clock=19700101T000000Z-19700101T010000Z". A time with a four-digit year takes 16 characters
    // and fits the 24 bytes. BuildPlay sends the text with the next PLAY.
    for (int i = 0; i < 2; i++) {
        time_t tTime = static_cast<time_t>(as64Times[i]);
        struct tm stTm = {};
        gmtime_r(&tTime, &stTm);
        strftime(aszTime[i], sizeof(aszTime[i]), "%Y%m%dT%H%M%SZ", &stTm);
    }
    snprintf(pstClient->m_poSession->szRange, sizeof(pstClient->m_poSession->szRange), "clock=%s-%s", aszTime[0],
             aszTime[1]);
    return BP_OK;
}

uint32_t Rtsp_clearReplayTimeRange(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input is invalid.");
        return BP_E_PARAM;
    }
    Lock lk(pstClient->mtxClient);
    if (pstClient->m_poSession != nullptr)
        pstClient->m_poSession->szRange[0] = '\0';
    return BP_OK;
}

uint32_t Rtsp_release(OAG_RTSP_CLIENT_S *pstClient)
{
    // Makes the call repeatable: a client that was never set up, or is already released, gives 0
    // and nothing is done.
    if (pstClient == nullptr || pstClient->u32Inited != 1 || pstClient->m_poSession == nullptr)
        return BP_OK;
    // The keep-alive timer goes first, as it would otherwise go on queueing work for a client that
    // is leaving the manager. The session itself is freed by the manager's delete job through
    // Rtsp_DelSession.
    if (pstClient->m_ulKeepAliveTimeId != 0) {
        (void)BP_TMR_Unregist(OAG_Common_GetHandle(), pstClient->m_ulKeepAliveTimeId);
        pstClient->m_ulKeepAliveTimeId = 0;
    }
    (void)OAG_RTSPMgr_DelRtspClient(pstClient);
    pstClient->u32Inited = 0;
    Rtsp_freeVmpResponseMsg(pstClient);
    return BP_OK;
}

uint32_t Rtsp_getSessionFD(OAG_RTSP_CLIENT_S *pstClient, int32_t *ps32Fd)
{
    return ReadSessionField(pstClient, ps32Fd, &OAG_RTSP_SESSION_S::s32Fd, BP_E_GENERAL,
                            "Failed to get fd, NULL == m_poSession");
}

uint32_t Rtsp_isNeedContinue(OAG_RTSP_CLIENT_S *pstClient, uint32_t *pu32Need)
{
    // 1 while the receive buffer holds an incomplete message, as Rtsp_ResponseProc left it.
    return ReadSessionField(pstClient, pu32Need, &OAG_RTSP_SESSION_S::bNeedContinue, BP_E_GENERAL,
                            "Failed to get bNeedContinue, NULL == m_poSession");
}

uint32_t Rtsp_getStatusCode(OAG_RTSP_CLIENT_S *pstClient, uint32_t *pu32Status)
{
    // The code of the last answer that was parsed, whichever request it belonged to.
    return ReadSessionField(pstClient, pu32Status, &OAG_RTSP_SESSION_S::u32StatusCode, BP_E_GENERAL);
}

uint32_t Rtsp_getSessionState(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr)
        return OAG_RTSP_STATE_NONE;
    Lock lk(pstClient->mtxClient);
    // A null client and one without a session give the same state, so callers need no separate
    // check.
    return pstClient->m_poSession == nullptr ? OAG_RTSP_STATE_NONE : pstClient->m_poSession->enState;
}

uint32_t Rtsp_isNeedSetupAudio(OAG_RTSP_CLIENT_S *pstClient, uint32_t *pu32Need)
{
    return ReadSessionField(pstClient, pu32Need, &OAG_RTSP_SESSION_S::u32NeedSetupAudio, BP_E_GENERAL);
}

namespace {
void ParseInterleaved(OAG_RTSP_CLIENT_S *pstClient, uint8_t *pu8Pair)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    /* every transport but UDP (0) set up interleaved channels */
    if (pstSess == nullptr || pstClient->u32Transport == 0)
        return;
    char szTransport[512] = {};
    // Reads the answer still lying at the start of the receive buffer. This works while
    // Rtsp_ResponseProc is handling that message, because it is then cut off with a NUL;
    // afterwards the buffer moves on.
    size_t ulLen = strnlen(pstSess->m_pcBuf, OAG_RTSP_BUF_LEN);
    unsigned char u8A = 255, u8B = 255;
    const char *pc = nullptr;
    if (OAG_RTSP_HeaderValue(pstSess->m_pcBuf, ulLen, "Transport:", szTransport, sizeof(szTransport)))
        pc = strstr(szTransport, "interleaved");
    // Both numbers are required: "interleaved=2-3" gives 2 and 3, while "interleaved=2" is logged
    // and leaves the session's pair as it was.
    if (pc == nullptr || sscanf(pc, "interleaved=%hhu-%hhu", &u8A, &u8B) != 2) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Setup interleaved missing");
        return;
    }
    pu8Pair[0] = u8A;
    pu8Pair[1] = u8B;
    OAG_LOG(BP_LOG_DETAIL, 0, "Setup interleaved=%hhu-%hhu", u8A, u8B);
}

/* The SETUP answer's channel pair into the session's pair at ulAt (0 video,
 * 2 audio), under the client's lock. */
uint32_t ParseInterleavedAt(OAG_RTSP_CLIENT_S *pstClient, size_t ulAt)
{
    if (pstClient == nullptr)
        return BP_OK;
    Lock lk(pstClient->mtxClient);
    // The four channel bytes hold two pairs, so ulAt is 0 or 2 and ParseInterleaved writes that
    // byte and the next. Rtsp_play hands all of them to the driver.
    if (pstClient->m_poSession != nullptr)
        ParseInterleaved(pstClient, &pstClient->m_poSession->au8Interleaved[ulAt]);
    return BP_OK;
}
} // namespace

uint32_t Rtsp_parseVideoInterleaved(OAG_RTSP_CLIENT_S *pstClient)
{
    return ParseInterleavedAt(pstClient, 0);
}

uint32_t Rtsp_parseAudioInterleaved(OAG_RTSP_CLIENT_S *pstClient)
{
    return ParseInterleavedAt(pstClient, 2);
}

uint32_t Rtsp_freeVmpResponseMsg(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    BP_FreeMsgData(pstClient->pstVmpRsp);
    // Cleared so that a second call, or a later Rtsp_setVmpResponseMsgByRequest, does not free the
    // same message again.
    pstClient->pstVmpRsp = nullptr;
    return BP_OK;
}

uint32_t Rtsp_ResponseProc(OAG_RTSP_CLIENT_S *pstClient, const char *pcData, uint32_t u32Len)
{
    if (pstClient == nullptr || pcData == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess == nullptr || pstSess->m_pcBuf == nullptr)
        return BP_E_PARAM;
    if (pstSess->bClosed != 0)
        return BP_OK; /* a dropped camera is not heard any more */
    // u32Len is tested by itself first, so the sum in the second test cannot wrap. On overflow
    // both the new bytes and those already waiting are thrown away, and parsing starts afresh with
    // the next call.
    if (u32Len > OAG_RTSP_BUF_LEN || pstSess->u32BufLen + u32Len > OAG_RTSP_BUF_LEN) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "lDataLength is too long.");
        pstSess->u32BufLen = 0;
        pstSess->m_pcBuf[0] = '\0';
        pstSess->bNeedContinue = 0;
        return BP_OK;
    }
    memcpy(pstSess->m_pcBuf + pstSess->u32BufLen, pcData, u32Len);
    pstSess->u32BufLen += u32Len;
    pstSess->m_pcBuf[pstSess->u32BufLen] = '\0';
    // One read may bring several messages or a part of one. The loop handles the complete ones in
    // order and leaves the rest at the start of the buffer for the next call.
    while (pstSess->u32BufLen > 0) {
        /* leading line ends between messages are not a message */
        size_t ulSkip = strspn(pstSess->m_pcBuf, "\r\n");
        if (ulSkip > 0) {
            // The one byte more carries the terminating NUL along. The loop starts over because
            // nothing may be left after the skip.
            memmove(pstSess->m_pcBuf, pstSess->m_pcBuf + ulSkip, pstSess->u32BufLen - ulSkip + 1);
            pstSess->u32BufLen -= static_cast<uint32_t>(ulSkip);
            continue;
        }
        const char *pcEnd = strstr(pstSess->m_pcBuf, "\r\n\r\n");
        if (pcEnd == nullptr) {
            OAG_LOG(BP_LOG_DETAIL, 0, "need more message.");
            pstSess->bNeedContinue = 1;
            return BP_OK;
        }
        // Length of the header with its empty line. With 120 bytes of header and "Content-Length:
        // 300" the message has 420 bytes: 400 in the buffer wait for more, and of 500 the last 80
        // stay for the next round.
        size_t ulHead = static_cast<size_t>(pcEnd - pstSess->m_pcBuf) + 4;
        uint64_t u64Body = 0;
        if (!OAG_RTSP_HeaderNumber(pstSess->m_pcBuf, ulHead, "Content-Length:", &u64Body))
            u64Body = 0;
        if (ulHead + u64Body > pstSess->u32BufLen) {
            // A message that can never fit is dropped now; waiting for the rest of it would not
            // end.
            if (ulHead + u64Body > OAG_RTSP_BUF_LEN) {
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "lDataLength is too long.");
                pstSess->u32BufLen = 0;
                pstSess->m_pcBuf[0] = '\0';
                pstSess->bNeedContinue = 0;
                return BP_OK;
            }
            OAG_LOG(BP_LOG_DETAIL, 0, "need more message");
            pstSess->u32ContentLength = static_cast<uint32_t>(u64Body);
            pstSess->bNeedContinue = 1;
            return BP_OK;
        }
        pstSess->bNeedContinue = 0;
        pstSess->u32ContentLength = 0;
        size_t ulMsg = ulHead + static_cast<size_t>(u64Body);
        // A NUL is put behind the message so that the string searches of the handlers do not run
        // on into the next one. The byte it covers belongs to that next message and is put back
        // afterwards.
        char cSaved = pstSess->m_pcBuf[ulMsg];
        pstSess->m_pcBuf[ulMsg] = '\0';
        HandleMessage(pstClient, ulMsg);
        // Compares the pointers only, because pstSess may already be freed here. It has to come
        // before the test of bClosed, which reads from the session.
        if (pstClient->m_poSession != pstSess)
            return BP_OK; /* released by a handler: nothing left to parse */
        // The handler dropped the connection, so messages still waiting in the buffer are not
        // handled any more.
        if (pstSess->bClosed != 0) {
            pstSess->u32BufLen = 0;
            pstSess->m_pcBuf[0] = '\0';
            return BP_OK;
        }
        pstSess->m_pcBuf[ulMsg] = cSaved;
        memmove(pstSess->m_pcBuf, pstSess->m_pcBuf + ulMsg, pstSess->u32BufLen - ulMsg + 1);
        pstSess->u32BufLen -= static_cast<uint32_t>(ulMsg);
    }
    return BP_OK;
}

uint32_t Rtsp_doResponseMsg(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    Lock lk(pstClient->mtxClient);
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess == nullptr)
        return BP_E_PARAM;
    OAG_RTSP_MSG_CB_S *pstHead = &pstClient->stPending;
    OAG_RTSP_MSG_CB_S *pstCb = pstHead->pstNext;
    // Searches from the newest request on, so among requests with the same number the latest one
    // is taken.
    while (pstCb != pstHead && pstCb->u32CSeq != pstSess->u16RspCSeq)
        pstCb = pstCb->pstNext;
    // An answer that fits no pending request is logged and ignored, with 0 as the result.
    if (pstCb == pstHead) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Can not find rtsp msg CB by RspSeq:%u.", pstSess->u16RspCSeq);
        return BP_OK;
    }
    // The record is unlinked and its timer stopped before the handler runs. The handler may send
    // new requests, which changes the ring, or drop all pending ones, which would free this record
    // a second time.
    pstCb->pstPrev->pstNext = pstCb->pstNext;
    pstCb->pstNext->pstPrev = pstCb->pstPrev;
    (void)BP_TMR_Unregist(OAG_Common_GetHandle(), pstCb->u32TimerId);
    // A handler of its own comes first. Otherwise DESCRIBE, SETUP, PLAY and TEARDOWN go to the
    // manager with the current state, which takes the next step; for the keep-alive methods the
    // answer merely ends the wait.
    if (pstCb->pfnRsp != nullptr)
        pstCb->pfnRsp(pstClient, pstCb->u8Method);
    else if (pstCb->u8Method <= OAG_RTSP_METHOD_TEARDOWN)
        (void)OAG_RTSPMgr_ProcEvent(pstClient, pstSess->enState);
    BP_MEM_FreeEx(&pstCb, __FILE__, __LINE__);
    return BP_OK;
}
