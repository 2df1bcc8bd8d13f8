/*
 * Common helpers of the DDNS clients: the one HTTP transfer they all make,
 * URLs, the external-address echo page and the operation log.
 */
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/sys/sys_path.h"
#include "src/frame/core_optlog.h"
#include "src/frame/user_func.h"
#include "src/net/net_ddns.h"
#include "src/net/net_internal.h"
#include "src/net/net_port_map.h"
#include "src/frame/port_cfg.h"

/* The share handle lives as long as a transfer or the client holds it: a
 * drop while another thread's transfer runs only lets go of the client's
 * reference. */
struct DDNS_DNS_CACHE_S {
    // Held only while the pointer is read, set or dropped, not during a transfer; the DNS data
    // itself has its own mutex in the share object.
    std::mutex mtxCreate; /* guards pShare (the holder) */
    std::shared_ptr<struct DDNS_DNS_SHARE_S> pShare;
};

// One curl share handle together with the mutex its callbacks lock. Both live in one object
// because curl gets a raw pointer to it as user data, which must stay valid as long as the handle
// does.
struct DDNS_DNS_SHARE_S {
    std::mutex mtxData;
    CURLSH *pSh = nullptr;
    ~DDNS_DNS_SHARE_S()
    {
        // Runs when the last shared_ptr goes. The members are destroyed after this body, so
        // mtxData still exists if curl calls the lock callbacks during the cleanup.
        if (pSh != nullptr)
            curl_share_cleanup(pSh);
    }
};

namespace {

void __DDNS_DnsCache_Lock(CURL *, curl_lock_data enData, curl_lock_access, void *pvUser)
{
    auto *pst = static_cast<DDNS_DNS_SHARE_S *>(pvUser);
    if (pst == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "[Err] userptr is NULL.");
        return;
    }
    // Only DNS data is shared, so only that kind and curl's own bookkeeping of the share need the
    // mutex. The unlock callback must test exactly the same kinds, or it would release a mutex
    // that was not taken.
    if (enData == CURL_LOCK_DATA_SHARE || enData == CURL_LOCK_DATA_DNS)
        pst->mtxData.lock();
}

void __DDNS_DnsCache_Unlock(CURL *, curl_lock_data enData, void *pvUser)
{
    auto *pst = static_cast<DDNS_DNS_SHARE_S *>(pvUser);
    if (pst == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "[Err] userptr is NULL.");
        return;
    }
    if (enData == CURL_LOCK_DATA_SHARE || enData == CURL_LOCK_DATA_DNS)
        pst->mtxData.unlock();
}

/* The cache's share handle, made on first use; nullptr when it cannot be. */
std::shared_ptr<DDNS_DNS_SHARE_S> ShareOf(DDNS_DNS_CACHE_S *pstCache)
{
    // Two transfers starting together must not each make a handle, so the check and the creation
    // sit under one lock.
    std::lock_guard<std::mutex> lk(pstCache->mtxCreate);
    if (pstCache->pShare == nullptr) {
        auto p = std::make_shared<DDNS_DNS_SHARE_S>();
        p->pSh = curl_share_init();
        // The holder stays empty here, so the next transfer tries again; the current one runs
        // without a shared cache.
        if (p->pSh == nullptr)
            return nullptr;
        curl_share_setopt(p->pSh, CURLSHOPT_LOCKFUNC, __DDNS_DnsCache_Lock);
        curl_share_setopt(p->pSh, CURLSHOPT_UNLOCKFUNC, __DDNS_DnsCache_Unlock);
        // A raw pointer is enough: the object owns the handle and cleans it up in its own
        // destructor.
        curl_share_setopt(p->pSh, CURLSHOPT_USERDATA, p.get());
        curl_share_setopt(p->pSh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        pstCache->pShare = p;
    }
    return pstCache->pShare;
}

} // namespace

namespace {

constexpr size_t kDdnsBodyMax = 65536; /* no service answer is longer */
constexpr const char *kUserAgent = "NVR curl/7.38";
constexpr long kEchoTimeoutSec = 5;

struct BODY_S {
    std::string *pstr;
};

// curl calls this once for each piece of the body. A return value other than the piece's length
// makes curl stop with CURLE_WRITE_ERROR, which is how the size limit takes effect.
size_t WriteBody(char *pcData, size_t ulSize, size_t ulCount, void *pvBuf)
{
    auto *pst = static_cast<BODY_S *>(pvBuf);
    if (pcData == nullptr || pst == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Rsp Msg Is NULL");
        return 0;
    }
    const size_t ulLen = ulSize * ulCount;
    // Exactly 65536 bytes in total still pass. With 65000 stored, a piece of 1000 would make 66000
    // and is refused whole.
    if (pst->pstr->size() + ulLen > kDdnsBodyMax) {
        NET_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Faile to Malloc Memory size =%u",
                static_cast<uint32_t>(pst->pstr->size() + ulLen + 1));
        return 0; /* ends the transfer */
    }
    pst->pstr->append(pcData, ulLen);
    return ulLen;
}

// Makes one blocking transfer on a fresh handle. *pbNoHandle is set only when no handle could be
// made, so the caller can tell that from a CURLE_FAILED_INIT that the transfer itself returned.
CURLcode Perform(const DDNS_HTTP_REQ_S &stReq, std::string *pstrBody, bool *pbNoHandle)
{
    CURL *pst = curl_easy_init();
    if (pst == nullptr) {
        *pbNoHandle = true;
        return CURLE_FAILED_INIT;
    }
    // Cleared on each attempt, so a retry does not append to the body of the attempt before it.
    pstrBody->clear();
    BODY_S stBody{pstrBody};
    const std::string strCa = DDNS_TlsCaFile();
    curl_easy_setopt(pst, CURLOPT_URL, stReq.strUrl.c_str());
    // Keeps the transfer to these two schemes whatever the URL text says.
    curl_easy_setopt(pst, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(pst, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    if (stReq.pstrPost != nullptr) {
        curl_easy_setopt(pst, CURLOPT_POST, 1L);
        // curl keeps only the pointer, so the string must last until the transfer ends; stReq
        // outlives this call. The explicit size lets the body contain zero bytes.
        curl_easy_setopt(pst, CURLOPT_POSTFIELDS, stReq.pstrPost->c_str());
        curl_easy_setopt(pst, CURLOPT_POSTFIELDSIZE, static_cast<long>(stReq.pstrPost->size()));
    } else {
        curl_easy_setopt(pst, CURLOPT_HTTPGET, 1L);
    }
    /* Held until the handle is cleaned up: a drop meanwhile cannot free it. */
    std::shared_ptr<DDNS_DNS_SHARE_S> pShare;
    if (stReq.pstDnsCache != nullptr && (pShare = ShareOf(stReq.pstDnsCache)) != nullptr) {
        curl_easy_setopt(pst, CURLOPT_SHARE, pShare->pSh);
        // Resolved names stay usable for an hour, far longer than one transfer, which only pays
        // off with the shared cache.
        curl_easy_setopt(pst, CURLOPT_DNS_CACHE_TIMEOUT, 3600L);
    }
    curl_easy_setopt(pst, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(pst, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(pst, CURLOPT_WRITEDATA, &stBody);
    curl_easy_setopt(pst, CURLOPT_TIMEOUT, static_cast<long>(stReq.u32TimeoutSec));
    // Zero leaves curl's own connect limit in place. The total time-out still covers the connect
    // phase.
    if (stReq.u32ConnectSec != 0)
        curl_easy_setopt(pst, CURLOPT_CONNECTTIMEOUT, static_cast<long>(stReq.u32ConnectSec));
    // Keeps curl from using signals for time-outs, which do not mix with several threads making
    // transfers.
    curl_easy_setopt(pst, CURLOPT_NOSIGNAL, 1L);
    // Ends a transfer that stays below 1 byte per second for 60 seconds. It matters when the total
    // time-out is longer than that, or is 0, which curl takes as no limit.
    curl_easy_setopt(pst, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(pst, CURLOPT_LOW_SPEED_TIME, 60L);
    // The certificate must lead to a trusted CA and carry the name of the host asked for. Without
    // a configured CA file curl falls back to its built-in default store.
    curl_easy_setopt(pst, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(pst, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!strCa.empty())
        curl_easy_setopt(pst, CURLOPT_CAINFO, strCa.c_str());
    // Basic is selected for bBasicNoCreds too, though no user and password are then set.
    if (!stReq.strUserPwd.empty() || stReq.bBasicNoCreds)
        curl_easy_setopt(pst, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    if (!stReq.strUserPwd.empty())
        curl_easy_setopt(pst, CURLOPT_USERPWD, stReq.strUserPwd.c_str());
    // CURLE_OK means that a reply arrived, not that it was good: a 404 page also ends here.
    // Callers that care must pass plStatus, which is left untouched when the transfer fails.
    const CURLcode enRet = curl_easy_perform(pst);
    if (enRet == CURLE_OK && stReq.plStatus != nullptr)
        curl_easy_getinfo(pst, CURLINFO_RESPONSE_CODE, stReq.plStatus);
    curl_easy_cleanup(pst);
    return enRet;
}

// Compares the whole key without regard to case, so "PWD" matches as well as "pwd".
bool QueryKeyIsSecret(const std::string &strKey)
{
    for (const char *psz : {"pass", "password", "passwd", "pwd"})
        if (strcasecmp(strKey.c_str(), psz) == 0)
            return true;
    return false;
}

} // namespace

std::string DDNS_TlsCaFile()
{
    CFG_TLS_CA_S st{};
    if (Cfg_GetLen(CFG_TLS_CA_CMD, &st, sizeof(st)) != BP_OK || st.szCaFile[0] == '\0')
        return "";
    // The stored field may be filled to its last byte; the forced terminator keeps the path inside
    // it.
    st.szCaFile[sizeof(st.szCaFile) - 1] = '\0';
    return SYS_Path(st.szCaFile);
}

std::shared_ptr<DDNS_DNS_CACHE_S> DDNS_DnsCacheNew()
{
    // The curl handle is not made here but by the first transfer that uses the cache.
    return std::make_shared<DDNS_DNS_CACHE_S>();
}

// Returns the curl code as a number, or BP_E_NULL when no handle could be made. Only an unresolved
// host name leads to a second attempt, and the result of that attempt is the one returned.
uint32_t DDNS_HttpGet(const DDNS_HTTP_REQ_S &stReq, std::string *pstrBody)
{
    if (pstrBody == nullptr)
        return BP_E_PARAM;
    bool bNoHandle = false;
    CURLcode enRet = Perform(stReq, pstrBody, &bNoHandle);
    if (enRet == CURLE_COULDNT_RESOLVE_HOST) {
        /* The resolver configuration may have changed since start-up (DHCP,
         * PPPoE): read it again and try once more. */
        (void)res_init();
        enRet = Perform(stReq, pstrBody, &bNoHandle);
        if (stReq.pstDnsCache != nullptr) {
            // The same mutex as in ShareOf, so a transfer starting now gets either the old handle
            // or a new one. It is dropped whether or not the second attempt worked.
            std::lock_guard<std::mutex> lk(stReq.pstDnsCache->mtxCreate);
            stReq.pstDnsCache->pShare.reset();
        }
    }
    if (bNoHandle) {
        if (stReq.pszNoHandleText != nullptr)
            NET_LOG(BP_LOG_ERROR, BP_E_NULL, "%s", stReq.pszNoHandleText);
        else
            NET_LOG(BP_LOG_ERROR, BP_E_NULL, "NULL pointer");
        return BP_E_NULL;
    }
    return static_cast<uint32_t>(enRet);
}

// Splits the server text into host, port and scheme. The outputs are written only when it returns
// true.
bool DDNS_ServiceHost(const CFG_DDNS_S &stCfg, std::string *pstrHost, uint16_t *pu16Port, bool *pbHttps)
{
    // One byte longer than the field, so the text is terminated even when the field is full.
    char szServer[sizeof(stCfg.szServerAddr) + 1] = {};
    memcpy(szServer, stCfg.szServerAddr, sizeof(stCfg.szServerAddr));
    std::string strHost = szServer;
    bool bHttps = false;
    uint16_t u16Port = stCfg.u16Port;
    if (strncasecmp(szServer, "https://", 8) == 0) {
        strHost = szServer + 8;
        bHttps = true;
        if (u16Port == 80 || u16Port == 0)
            u16Port = 443;
    } else if (strncasecmp(szServer, "http://", 7) == 0) {
        strHost = szServer + 7;
    }
    /* Only a bare host: a server text cannot carry a path or credentials
     * into the URL. An empty one: no server set, nothing is sent. */
    if (strHost.empty() || strHost.find_first_of("/?#@ ") != std::string::npos)
        return false;
    *pstrHost = strHost;
    *pu16Port = u16Port;
    *pbHttps = bHttps;
    return true;
}

// Formats in two passes, the first only to learn the length, so a URL is not cut at a fixed buffer
// size. Gives "" when the formatting fails or yields nothing.
std::string DDNS_FormatUrl(bool bHttps, const char *pszFmt, ...)
{
    va_list ap;
    va_start(ap, pszFmt);
    va_list apCopy;
    // The first vsnprintf uses up its argument list, so it works on a copy and ap is left for the
    // second.
    va_copy(apCopy, ap);
    const int s32Len = vsnprintf(nullptr, 0, pszFmt, apCopy);
    va_end(apCopy);
    std::string str;
    if (s32Len > 0) {
        std::vector<char> vecUrl(static_cast<size_t>(s32Len) + 1, '\0');
        (void)vsnprintf(vecUrl.data(), vecUrl.size(), pszFmt, ap);
        str.assign(vecUrl.data(), static_cast<size_t>(s32Len));
    }
    va_end(ap);
    if (bHttps && str.rfind("http://", 0) == 0)
        str = "https://" + str.substr(7);
    return str;
}

// Joins scheme, host, port, path, encoded host name and tail. Only the host name is encoded: path
// and tail go in as given and must already be valid URL text.
std::string DDNS_ServiceUrl(const CFG_DDNS_S &stCfg, const char *pszPath, const char *pszTail)
{
    char szDomain[sizeof(stCfg.szDomain) + 1] = {};
    memcpy(szDomain, stCfg.szDomain, sizeof(stCfg.szDomain));
    std::string strHost;
    uint16_t u16Port = 0;
    bool bHttps = false;
    if (!DDNS_ServiceHost(stCfg, &strHost, &u16Port, &bHttps))
        return "";
    // Percent-encoding turns one byte into at most three characters, so this holds the longest
    // name.
    char szEnc[sizeof(szDomain) * 3 + 1] = {};
    if (BP_UrlEncode(szDomain, szEnc, sizeof(szEnc)) != BP_OK)
        return "";
    return std::string(bHttps ? "https" : "http") + "://" + strHost + ":" + std::to_string(u16Port) + pszPath + szEnc +
           pszTail;
}

std::string DDNS_MaskUrl(const std::string &strUrl)
{
    const size_t ulQuery = strUrl.find('?');
    if (ulQuery == std::string::npos)
        return strUrl;
    std::string strOut = strUrl.substr(0, ulQuery + 1);
    size_t ulPos = ulQuery + 1;
    // The bound includes the size itself: after a trailing "&" ulPos equals it, substr gives an
    // empty pair and ulPos then passes the end.
    while (ulPos <= strUrl.size()) {
        size_t ulEnd = strUrl.find('&', ulPos);
        if (ulEnd == std::string::npos)
            ulEnd = strUrl.size();
        const std::string strPair = strUrl.substr(ulPos, ulEnd - ulPos);
        const size_t ulEq = strPair.find('=');
        if (ulEq != std::string::npos && QueryKeyIsSecret(strPair.substr(0, ulEq)))
            strOut += strPair.substr(0, ulEq) + "=***";
        else
            strOut += strPair;
        if (ulEnd < strUrl.size())
            strOut += "&";
        ulPos = ulEnd + 1;
    }
    return strOut;
}

// Cuts the echo page's body at the first character that is neither digit nor dot, such as a line
// break, and at 63 characters. A page starting with other text gives BP_OK with an empty address.
uint32_t DDNS_GetExternalIP(std::string *pstrAddr)
{
    if (pstrAddr == nullptr)
        return BP_E_PARAM;
    CFG_DDNS_FACTORY_S stFac{};
    if (Cfg_GetLen(CFG_DDNS_FACTORY_CMD, &stFac, sizeof(stFac)) != BP_OK || stFac.szEchoUrl[0] == '\0')
        return DDNS_R_UNSENT; /* no echo page set: nothing is sent */
    stFac.szEchoUrl[sizeof(stFac.szEchoUrl) - 1] = '\0';
    const DDNS_HTTP_REQ_S stReq{stFac.szEchoUrl, "", false, kEchoTimeoutSec, kEchoTimeoutSec};
    std::string strBody;
    const uint32_t u32Ret = DDNS_HttpGet(stReq, &strBody);
    if (u32Ret != BP_OK)
        return u32Ret;
    /* The whole body is the address; keep only what an address can hold. */
    const size_t ulEnd = strBody.find_first_not_of("0123456789.");
    *pstrAddr = strBody.substr(0, std::min<size_t>(ulEnd, 63));
    return BP_OK;
}

// Groups result codes into the minor types of the operation log: 3 and 14 both give 538. Codes not
// listed, such as 0, 17 and 18, give 0, which DDNS_OperateLogProc takes as nothing to log.
uint16_t DDNS_OptLogMinor(uint32_t u32Code)
{
    switch (u32Code) {
    case 1:
    case 2:
        return 537;
    case 3:
    case 14:
        return 538;
    case 6:
        return 539;
    case 15:
        return 546;
    case 16:
        return 545;
    case 4:
    case 5:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
        return 540;
    default:
        return 0;
    }
}

void DDNS_OperateLogProc(uint32_t u32Code, const char *pszAddr)
{
    if (pszAddr == nullptr)
        return;
    const uint16_t u16Minor = DDNS_OptLogMinor(u32Code);
    if (u16Minor == 0) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ddns u32ErrCode %u", u32Code);
        return;
    }
    // One byte more than is read, so the name stays terminated.
    char szAdmin[21] = {};
    (void)Cfg_GetLen(CFG_ADMIN_NAME_CMD, szAdmin, 20);
    BP_ADDR_S stAddr{};
    stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    // An empty text leaves the address all zero, and the entry is still written.
    if (pszAddr[0] != '\0')
        (void)inet_pton(AF_INET, pszAddr, stAddr.au8Addr);
    (void)CORE_WriteOptLog(3, u16Minor, nullptr, szAdmin, &stAddr);
}

// Both outputs are set to 0 first. If only the port mapping settings fail to load, *pu16Http
// already holds its value although an error is returned.
uint32_t DDNS_GetHttpPort(uint16_t *pu16Http, uint16_t *pu16Mapped)
{
    if (pu16Http == nullptr || pu16Mapped == nullptr)
        return BP_E_PARAM;
    *pu16Http = 0;
    *pu16Mapped = 0;
    CFG_PORT_S stPort{};
    uint32_t u32Ret = Cfg_GetLen(CFG_PORT_CMD, &stPort, sizeof(stPort));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get port cmd cfg, err is %u", u32Ret);
        return u32Ret;
    }
    *pu16Http = stPort.u16HttpPort;
    CFG_UPNP_S stUpnp{};
    if ((u32Ret = Cfg_GetLen(CFG_UPNP_CMD, &stUpnp, sizeof(stUpnp))) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get port map cfg");
        return u32Ret;
    }
    // A mapped port of 0 tells the caller that port mapping is off.
    if (stUpnp.bEnable == 1)
        *pu16Mapped = stUpnp.u16HttpMappingPort;
    return BP_OK;
}
