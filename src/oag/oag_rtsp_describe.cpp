/*
 * One-shot DESCRIBE over libcurl (a camera's credentials, its audio and
 * back-channel formats), outside any client session. Succeeds only on a
 * 200 answer: a camera answering 404 to a wrong path fails.
 */
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/bp/bp.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"

namespace {

// Size of the answer buffer including its ending NUL, so at most 2047 bytes of text are kept. The
// caller that wants the SDP text passes a buffer of the same size, so its copy is never cut short.
constexpr uint32_t kAnswerMax = 2048;

// Collects one answer across several callback runs. The buffer belongs to OAG_RTSP_SendDescribe,
// which frees it; the length leaves out the NUL.
struct DescribeAnswer {
    char *pcBuf;
    size_t ulLen;
};

// libcurl hands over the answer in pieces of any size, so each one is appended behind the last.
// Returning fewer bytes than were offered makes libcurl abort the transfer with a write error,
// which is how oversized answers are stopped.
size_t RecvRespCallback(char *pcData, size_t ulSize, size_t ulCount, void *pvUser)
{
    auto *pstAns = static_cast<DescribeAnswer *>(pvUser);
    if (pcData == nullptr || pstAns == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return 0;
    }
    size_t ulAdd = ulSize * ulCount;
    // Equality is refused too, because the NUL needs the last byte: with 2000 bytes stored, a
    // piece of 47 still fits and one of 48 does not.
    if (pstAns->ulLen + ulAdd >= kAnswerMax) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Recv data over buffer max size[%u].", kAnswerMax);
        return 0;
    }
    memcpy(pstAns->pcBuf + pstAns->ulLen, pcData, ulAdd);
    pstAns->ulLen += ulAdd;
    // Terminated after each piece, since the text is later read as a C string.
    pstAns->pcBuf[pstAns->ulLen] = '\0';
    return ulAdd;
}

struct CurlFree {
    void operator()(CURL *p) const { curl_easy_cleanup(p); }
};
struct SlistFree {
    void operator()(curl_slist *p) const { curl_slist_free_all(p); }
};

/* Audio medium text -> {sampling, format}; failures leave the defaults. */
void ParseDes(const std::string &strMedium, OAG_RTSP_AUDIO_INFO_S *pstInfo)
{
    size_t ulMap = strMedium.find("a=rtpmap:");
    if (ulMap == std::string::npos) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get rtpmap(audio desc:%s).", strMedium.c_str());
        return;
    }
    size_t ulEnd = strMedium.find("\r\n", ulMap);
    if (ulEnd == std::string::npos) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get rtpmap end flag(rtpmap:%s).", strMedium.c_str() + ulMap);
        return;
    }
    // Bounds the attribute line before it is parsed.
    if (ulEnd - ulMap > 254) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Wrong len(%u).", static_cast<unsigned>(ulEnd - ulMap));
        return;
    }
    std::string strLine = strMedium.substr(ulMap, ulEnd - ulMap);
    unsigned u32Pt = 0, u32Rate = 0;
    char szName[16] = {};
    // "a=rtpmap:8 PCMA/8000/1" gives 8, PCMA and 8000; the channel count is ignored. A name longer
    // than 15 characters stops the scan at two fields and is refused. The name itself is not used:
    // the format follows from the payload type number.
    if (sscanf(strLine.c_str(), "a=rtpmap:%u %15[^/]/%u", &u32Pt, szName, &u32Rate) < 3) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to parse rtp map(rtsp map:%s).", strLine.c_str());
        return;
    }
    uint8_t u8Enum = 0;
    // The two lookups are independent: when one fails its field keeps the default and the other is
    // still stored.
    if (OAG_PUB_GetSampleEnumByVal(u32Rate, &u8Enum) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get enum(%u).", u32Rate);
    else
        pstInfo->u32Sampling = u8Enum;
    uint32_t u32Format = 0;
    if (OAG_PUB_GetAudioFormatByPType(u32Pt, &u32Format) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get AudioFormat(%u).", u32Pt);
    else
        pstInfo->u32Format = u32Format;
}

} // namespace

// Asks without credentials first and repeats the request once, with an authorization built from
// the challenge, if the camera answers 401. Blocks the caller until libcurl is done. Once a
// request has been prepared, pszOut gets whatever text arrived, on failure as well; the earlier
// error returns leave it untouched.
uint32_t OAG_RTSP_SendDescribe(const char *pszURL, const char *pszUser, const char *pszPassword, uint32_t u32BackChl,
                               uint32_t u32OutLen, char *pszOut)
{
    if (pszURL == nullptr || pszUser == nullptr || pszPassword == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    auto *pcBuf = static_cast<char *>(BP_MEM_CallocEx(OAG_Ctrl_GetModId(), 1, kAnswerMax, __FILE__, __LINE__));
    if (pcBuf == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory.");
        return BP_E_NOMEM;
    }
    DescribeAnswer stAns = {pcBuf, 0};
    std::unique_ptr<CURL, CurlFree> pCurl(curl_easy_init());
    // libcurl does not copy the header list, so it has to outlive each transfer that uses it.
    std::unique_ptr<curl_slist, SlistFree> pHeaders;
    uint32_t u32Ret = BP_E_GENERAL;
    long lCode = 0;
    CURLcode enRes = CURLE_OK;
    if (!pCurl) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to init curl object.");
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Init fail(url:%s).", pszURL);
        BP_MEM_FreeEx(&pcBuf, __FILE__, __LINE__);
        return BP_E_GENERAL;
    }
    CURL *pc = pCurl.get();
    curl_easy_setopt(pc, CURLOPT_URL, pszURL);
    // Without this libcurl would put "*" in the request line instead of the stream's URL.
    curl_easy_setopt(pc, CURLOPT_RTSP_STREAM_URI, pszURL);
    // Keeps libcurl from using signals for its time-outs, which would disturb a process with
    // several threads.
    curl_easy_setopt(pc, CURLOPT_NOSIGNAL, 1L);
    /* A camera that is slow to answer (one building its stream for the
     * DESCRIBE, or starved of CPU) is waited for as long as the session's
     * requests are; a stall of one second would keep it offline for good. */
    curl_easy_setopt(pc, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // 10000 / 1000 gives 10: a transfer slower than 1 byte per second for 10 seconds is aborted.
    curl_easy_setopt(pc, CURLOPT_LOW_SPEED_TIME, static_cast<long>(OAG_RTSP_REQ_TIMEOUT_MS / 1000u));
    // Puts the answer's header lines into the same buffer as the body; the authorization is built
    // from the challenge found there.
    curl_easy_setopt(pc, CURLOPT_HEADER, 1L);
    curl_easy_setopt(pc, CURLOPT_WRITEFUNCTION, RecvRespCallback);
    curl_easy_setopt(pc, CURLOPT_WRITEDATA, &stAns);
    curl_easy_setopt(pc, CURLOPT_RTSP_REQUEST, static_cast<long>(CURL_RTSPREQ_DESCRIBE));
    bool bOk = true;
    if (u32BackChl == 1) {
        pHeaders.reset(curl_slist_append(nullptr, "Require: " OAG_RTSP_BACKCHL_TAG));
        if (!pHeaders) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to append auth, url:%s.", pszURL);
            bOk = false;
        } else {
            curl_easy_setopt(pc, CURLOPT_RTSPHEADER, pHeaders.get());
        }
    }
    if (bOk) {
        enRes = curl_easy_perform(pc);
        curl_easy_getinfo(pc, CURLINFO_RESPONSE_CODE, &lCode);
        if (lCode == 401) {
            static const char *const s_apszDescribe[1] = {"DESCRIBE"};
            char aszAuth[1][384] = {};
            if (pszUser[0] == '\0') {
                OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input username.");
                u32Ret = BP_E_PARAM;
            } else {
                // A Digest value covers method and URI, so both must match what the repeated
                // request sends.
                u32Ret = OAG_RTSP_BuildAuth(pcBuf, pszUser, pszPassword, pszURL, s_apszDescribe, 1, aszAuth);
            }
            if (u32Ret != BP_OK) {
                OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode auth, url:%s.", pszURL);
            } else {
                std::string strAuth = std::string("Authorization: ") + aszAuth[0];
                // Appending to an existing list returns the same head, and to an empty one a new
                // head. A failed append leaves the old list intact and still owned by pHeaders.
                curl_slist *pstNew = curl_slist_append(pHeaders.get(), strAuth.c_str());
                if (pstNew == nullptr) {
                    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to append auth, url:%s.", pszURL);
                    u32Ret = BP_E_GENERAL;
                } else {
                    (void)pHeaders.release();
                    // Ownership was released just before: resetting to the same head while still
                    // owning it would free the list being installed. A Require line added earlier
                    // stays in it.
                    pHeaders.reset(pstNew);
                    curl_easy_setopt(pc, CURLOPT_RTSPHEADER, pHeaders.get());
                    // Drops the 401 text, so the second answer starts at the front and has the
                    // full room to itself.
                    stAns.ulLen = 0;
                    pcBuf[0] = '\0';
                    enRes = curl_easy_perform(pc);
                    curl_easy_getinfo(pc, CURLINFO_RESPONSE_CODE, &lCode);
                    // A second 401 is final; there is no further attempt.
                    u32Ret = enRes == CURLE_OK && lCode == 200 ? BP_OK : BP_E_GENERAL;
                }
            }
        } else {
            u32Ret = lCode == 200 ? BP_OK : BP_E_GENERAL;
        }
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Describe failed(curl %d, code %ld, url:%s).", static_cast<int>(enRes), lCode,
                    pszURL);
    }
    // Cut to the caller's room and always terminated.
    if (pszOut != nullptr && u32OutLen != 0)
        snprintf(pszOut, u32OutLen, "%s", pcBuf);
    BP_MEM_FreeEx(&pcBuf, __FILE__, __LINE__);
    return u32Ret;
}

uint32_t OAG_RTSP_GetAudioAndBackchlInfo(const char *pszURL, const char *pszUser, const char *pszPassword,
                                         OAG_RTSP_AUDIO_INFO_S *pstAudio, OAG_RTSP_AUDIO_INFO_S *pstBackChl)
{
    return OAG_RTSP_GetAudioAndBackchlInfo(pszURL, pszUser, pszPassword, pstAudio, pstBackChl, nullptr);
}

// Sends one DESCRIBE that requires the back channel and sorts the audio media of the answer:
// "a=sendonly" marks the back channel, anything else the camera's own audio. Both must be present,
// otherwise BP_E_GENERAL is returned with the defaults (sampling 0, format 2) in both results.
uint32_t OAG_RTSP_GetAudioAndBackchlInfo(const char *pszURL, const char *pszUser, const char *pszPassword,
                                         OAG_RTSP_AUDIO_INFO_S *pstAudio, OAG_RTSP_AUDIO_INFO_S *pstBackChl,
                                         std::string *pstrSdp)
{
    if (pszURL == nullptr || pszUser == nullptr || pszPassword == nullptr || pstAudio == nullptr ||
        pstBackChl == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    *pstAudio = {0, 2};
    *pstBackChl = {0, 2};
    std::string strText(kAnswerMax, '\0');
    uint32_t u32Ret = OAG_RTSP_SendDescribe(pszURL, pszUser, pszPassword, 1, kAnswerMax, strText.data());
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send describe.");
        return u32Ret;
    }
    // Cuts the unused NUL filler, so that searches and the copy for the caller end with the text.
    strText.resize(strlen(strText.c_str()));
    bool bAudio = false, bBack = false;
    std::string strAudio, strBack;
    size_t ulPos = strText.find("m=audio");
    while (ulPos != std::string::npos && !(bAudio && bBack)) {
        /* the next medium starts a line: "a=control:stream=1" holds "m=" too */
        size_t ulNext = strText.find("\nm=", ulPos + 2);
        std::string strMedium = strText.substr(ulPos, ulNext == std::string::npos ? std::string::npos : ulNext - ulPos);
        // The loop runs only while one of the two kinds is missing, so giving up here makes the
        // whole call fail.
        if (strMedium.size() > 255) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to check first audio len(%u).",
                    static_cast<unsigned>(strMedium.size()));
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get next audio.");
            break;
        }
        if (strMedium.find("a=sendonly") != std::string::npos) {
            // The first medium of each kind wins; later ones are ignored.
            if (!bBack)
                strBack = strMedium;
            bBack = true;
        } else {
            if (!bAudio)
                strAudio = strMedium;
            bAudio = true;
        }
        // Skips the 7 characters of the current "m=audio". The match begins at the line feed, so
        // the position then moves on by one to stand on the "m" again.
        ulPos = strText.find("\nm=audio", ulPos + 7);
        if (ulPos != std::string::npos)
            ulPos++;
        else if (!(bAudio && bBack))
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get next audio head.");
    }
    if (!bAudio || !bBack) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get audio info(bGetAudioDesc %u, bGetAudioBackchlDesc %u).",
                bAudio ? 1u : 0u, bBack ? 1u : 0u);
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get audio info.");
        return BP_E_GENERAL;
    }
    // An rtpmap that cannot be parsed is only logged: the defaults stay and the call still returns
    // BP_OK.
    ParseDes(strAudio, pstAudio);
    ParseDes(strBack, pstBackChl);
    // Written on success only; the text still has the RTSP header lines in front of the SDP.
    if (pstrSdp != nullptr)
        *pstrSdp = strText;
    return BP_OK;
}
