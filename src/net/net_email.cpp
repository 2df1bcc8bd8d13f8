/*
 * E-mail settings record and the SMTP transfer every mail goes through.
 */
#include "src/net/net_email.h"

#include <cstring>

#include <curl/curl.h>

#include "platform/bp/bp.h"
#include "src/net/net_curl.h"
#include "src/net/net_ddns.h"
#include "src/net/net_internal.h"

namespace {

// Describes the e-mail settings record, copies and checks such records, and sends one mail over
// SMTP. A send works on its own copy of the settings, sets up a libcurl handle from it, gathers
// the recipients from the mail object and then lets libcurl pull the message text through
// Email_GetData. It blocks until the transfer ends, fails, times out or is aborted.
const CFG_DESC_S s_astEmailDescs[] = {
    {.u32CfgId = CFG_EMAIL_CMD, .u32Size = sizeof(CFG_EMAIL_S), .u32KeyOffset = 0, .u32KeyLen = 0, .pDefault = nullptr,
     .pszName = "email", .pstCodec = nullptr, .u32Flags = 0, .u32Key2Offset = 0, .u32Key2Len = 0},
};

// Both arrays must have the same width or the call does not compile. The source may lack a NUL: a
// 64-byte field gives at most 63 characters.
template <size_t N>
void CopyEmailText(char (&szDst)[N], const char (&szSrc)[N])
{
    memcpy(szDst, szSrc, N - 1);
    szDst[N - 1] = '\0';
}

struct SLIST_FREE_S {
    void operator()(curl_slist *p) const { curl_slist_free_all(p); }
};

} // namespace

const CFG_DESC_S *EMAIL_CfgDescs(uint32_t *pu32Num)
{
    if (pu32Num != nullptr)
        *pu32Num = sizeof(s_astEmailDescs) / sizeof(s_astEmailDescs[0]);
    return s_astEmailDescs;
}

void Email_CopyCfg(CFG_EMAIL_S *pstDst, const CFG_EMAIL_S *pstSrc)
{
    // Built aside and assigned whole, so both pointers may name the same record.
    CFG_EMAIL_S st{};
    st.u8Auth = pstSrc->u8Auth;
    st.u8Tls = pstSrc->u8Tls;
    st.u8AttachPic = pstSrc->u8AttachPic;
    CopyEmailText(st.szUserName, pstSrc->szUserName);
    CopyEmailText(st.szPassword, pstSrc->szPassword);
    CopyEmailText(st.szServer, pstSrc->szServer);
    st.u16Port = pstSrc->u16Port;
    st.u16PicInterval = pstSrc->u16PicInterval;
    CopyEmailText(st.szSenderAddr, pstSrc->szSenderAddr);
    CopyEmailText(st.szSenderName, pstSrc->szSenderName);
    for (size_t g = 0; g < 6; ++g)
        for (size_t k = 0; k < 3; ++k) {
            st.astRcpt[g][k].u32Enable = pstSrc->astRcpt[g][k].u32Enable;
            CopyEmailText(st.astRcpt[g][k].szAddr, pstSrc->astRcpt[g][k].szAddr);
            CopyEmailText(st.astRcpt[g][k].szName, pstSrc->astRcpt[g][k].szName);
        }
    *pstDst = st;
}

uint32_t Email_CheckSender(const CFG_EMAIL_S &stCfg)
{
    if (stCfg.szSenderAddr[0] == '\0') {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Sender Addr is NULL");
        return BP_E_PARAM;
    }
    if (stCfg.u8Auth == 1 && stCfg.szUserName[0] == '\0') {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "szUserName is NULL");
        return BP_E_PARAM;
    }
    return BP_OK;
}

/* TLS flag 1 requires STARTTLS with a verified server (no plain
 * fall-back: the password would otherwise go out in the clear); flag 0
 * stays plain. */
uint32_t Email_Send(EMAIL_OBJ_S *pstMail, const CFG_EMAIL_S *pstCfg, uint32_t u32TimeoutSec,
                    const std::atomic<bool> *pbAbort)
{
    if (pstMail == nullptr || pstCfg == nullptr)
        return CURLE_FAILED_INIT;
    std::unique_ptr<CURL, NET_CURL_FREE_S> pCurl(curl_easy_init());
    if (pCurl == nullptr)
        return CURLE_FAILED_INIT;
    CURL *pst = pCurl.get();
    CFG_EMAIL_S stCfg{};
    Email_CopyCfg(&stCfg, pstCfg);
    /* An IPv6 literal goes into the URL in brackets. */
    const bool bV6 = strchr(stCfg.szServer, ':') != nullptr;
    char szUrl[96];
    snprintf(szUrl, sizeof(szUrl), bV6 ? "smtp://[%s]:%u" : "smtp://%s:%u", stCfg.szServer,
             static_cast<unsigned>(stCfg.u16Port));
    curl_easy_setopt(pst, CURLOPT_URL, szUrl);
    curl_easy_setopt(pst, CURLOPT_PROTOCOLS_STR, "smtp");
    const std::string strCa = DDNS_TlsCaFile();
    if (stCfg.u8Tls == 1) {
        curl_easy_setopt(pst, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(pst, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(pst, CURLOPT_SSL_VERIFYHOST, 2L);
        // Without a file libcurl keeps its default CA store; verification stays on.
        if (!strCa.empty())
            curl_easy_setopt(pst, CURLOPT_CAINFO, strCa.c_str());
    }
    curl_easy_setopt(pst, CURLOPT_TIMEOUT, static_cast<long>(u32TimeoutSec));
    // Mails are sent from worker threads, where libcurl must not use signals for its timeouts.
    curl_easy_setopt(pst, CURLOPT_NOSIGNAL, 1L);
    if (pbAbort != nullptr) {
        /* Called at least once a second while the transfer lasts. */
        curl_easy_setopt(pst, CURLOPT_NOPROGRESS, 0L);
        // The plus turns the lambda into a plain function pointer; curl_easy_setopt is variadic
        // and would not convert it. A non-zero return aborts the transfer.
        curl_easy_setopt(pst, CURLOPT_XFERINFOFUNCTION,
                         +[](void *pv, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                             return static_cast<const std::atomic<bool> *>(pv)->load() ? 1 : 0;
                         });
        curl_easy_setopt(pst, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool> *>(pbAbort));
    }
    if (stCfg.u8Auth == 1) {
        curl_easy_setopt(pst, CURLOPT_USERNAME, stCfg.szUserName);
        curl_easy_setopt(pst, CURLOPT_PASSWORD, stCfg.szPassword);
    }
    std::string strFrom;
    if (stCfg.szSenderAddr[0] != '\0') {
        strFrom = std::string("<") + stCfg.szSenderAddr + ">";
        curl_easy_setopt(pst, CURLOPT_MAIL_FROM, strFrom.c_str());
    }
    std::unique_ptr<curl_slist, SLIST_FREE_S> pRcpt;
    bool bEnd = false;
    // The end is told by bEnd alone: an empty string is an entry to skip, not the end of the list.
    for (size_t i = 0;; ++i) {
        const std::string str = Email_RcptList(pstMail, i, &bEnd);
        if (bEnd)
            break;
        if (str.empty())
            continue;
        curl_slist *pNew = curl_slist_append(pRcpt.get(), str.c_str());
        // On failure the old list is untouched and still freed by pRcpt.
        if (pNew == nullptr)
            return CURLE_OUT_OF_MEMORY;
        (void)pRcpt.release();
        // curl_slist_append returns the same head once the list has an entry. Without the release
        // above, reset would free the list it is about to keep.
        pRcpt.reset(pNew);
    }
    // libcurl keeps this pointer without copying the list, so pRcpt must live until the transfer
    // is over.
    curl_easy_setopt(pst, CURLOPT_MAIL_RCPT, pRcpt.get());
    curl_easy_setopt(pst, CURLOPT_READFUNCTION, Email_GetData);
    curl_easy_setopt(pst, CURLOPT_READDATA, pstMail);
    // Makes libcurl send a message; without it no mail data would be read.
    curl_easy_setopt(pst, CURLOPT_UPLOAD, 1L);
    return curl_easy_perform(pst);
}
