/*
 * The Kessa DDNS client (type 19). The service knows a recorder by its MAC,
 * sent scrambled: an add registers the host name, updates follow a new
 * external address (read from the service's detection page), a remove ends
 * it. An error status of its own travels next to the registered flag.
 */
#include <arpa/inet.h>

#include <cstring>

#include "src/frame/core_text.h"
#include "src/net/net_ddns_client.h"
#include "src/net/net_internal.h"
#include "src/net/net_login_func.h"

namespace {

/* Error status values besides the service's. */
constexpr uint16_t kErrBusy = 18, kErrTimeout = 19, kErrFailed = 20;
constexpr uint32_t kResultDeleted = 22;
/* Settings refused while a command runs. */
constexpr uint32_t kErrSetBusy = 109;

// The client's whole state. The fields beside c are guarded by c.mtx too, so they change together
// with the run state and the settings.
struct KESSA_S {
    DDNS_CLIENT_S c;
    uint16_t u16NoRecord = 0; /* "701" answers since the last good update */
    uint16_t u16ErrStatus = kErrBusy;
    // Filled by an add once the service has replied, then sent again by updates and the remove, so
    // that all of them name the same recorder.
    uint8_t au8Mac[6] = {};   /* registered with the service */
    uint8_t bMacValid = 0;
};
KESSA_S &K()
{
    // Made on first use, which C++ guards against two threads at once. The std::thread in c must
    // be joined through DDNS_KessaDdnsStop before statics are destroyed, since destroying a
    // joinable one terminates the process.
    static KESSA_S s;
    return s;
}

// One reply code with the two numbers it becomes: u32Result for the common DDNS state and u16Err
// for this client's own status.
struct ANSWER_S {
    const char *pszCode;
    uint32_t u32Result;
    uint16_t u16Err;
    const char *pszLog;
};
// The codes are all different, so the order of the rows does not matter. Different replies may
// share a result and still be told apart by the status: "802" and "701" both give 23, but status
// 15 and 13.
constexpr ANSWER_S s_astKessaAnswers[] = {
    {"910", 1, 10, "The Domain name created successfully."},
    {"909", 1, 9,
     "The MAC Address already exists and is mapped to different Domain name. Record updated and mapping set to new "
     "Domain name."},
    {"908", 1, 8, "The Domain name already exists and belongs to same MAC Address."},
    {"801", 1, 14, "Update success."},
    {"803", 22, 16, "Flood Detected 30 second block."},
    {"901", 15, 1, "Invalid domain name."},
    {"902", 18, 2, "The MAC ID is not valid."},
    {"903", 18, 3, "The MAC ID is not allowed."},
    {"904", 19, 4, "Invalid IP Address."},
    {"905", 20, 5, "Invalid Device Code."},
    {"906", 21, 6, "Invalid OEM ID."},
    {"907", 16, 7, "The Domain name already exists but belongs to some other MAC Address."},
    {"911", 12, 11, "The Domain name could not be created for unknown reasons."},
    {"912", 1, 12, "Server temporarily offline."},
    {"802", 23, 15, "No record found."},
    {"701", 23, 13, "No record found."},
    {"601", 22, 17, "Record successfully deleted."},
};

/* ---- The scrambler: the keystream step of the PC1 cipher ---- */

struct SCR_S {
    // Working state of the scrambler. x1a0 holds five key words, i selects the one in use, x1a2
    // and si carry over from step to step, and inter gathers the results. The 16-bit width
    // matters, because the arithmetic relies on wrapping at 65536.
    uint8_t au8Key[16];
    uint16_t ax, bx, cx, dx, si, x1a2, x1a0[5], res, i, inter, cfc, cfd;
};

void __DDNS_KessaScrReset(SCR_S *pst, const char *pszKey)
{
    *pst = SCR_S{};
    // At most 15 bytes are copied, so the last of the 16 stays zero, as do the places behind a
    // shorter key.
    memcpy(pst->au8Key, pszKey, strnlen(pszKey, 15));
}

// One step on the word w = x1a0[i]. The swaps amount to: x1a2 becomes the old si + 0x015A * w +
// (x1a2 + i) * 0x4E35, si becomes 0x015A * w, and x1a0[i] becomes w * 0x4E35 + 1. The result is
// the new x1a2 XOR the new word. From a zero state with w = 1 that is 0x015A ^ 0x4E36 = 0x4F6C.
// The index i must be 0 to 4 on entry.
void __DDNS_KessaScrStep(SCR_S *p)
{
    auto Swap = [](uint16_t &a, uint16_t &b) {
        const uint16_t t = a;
        a = b;
        b = t;
    };
    p->dx = static_cast<uint16_t>(p->x1a2 + p->i);
    p->ax = p->x1a0[p->i];
    p->cx = 0x015A;
    p->bx = 0x4E35;
    Swap(p->ax, p->si);
    Swap(p->ax, p->dx);
    if (p->ax != 0)
        p->ax = static_cast<uint16_t>(p->ax * p->bx);
    Swap(p->ax, p->cx);
    if (p->ax != 0) {
        p->ax = static_cast<uint16_t>(p->ax * p->si);
        p->cx = static_cast<uint16_t>(p->ax + p->cx);
    }
    Swap(p->ax, p->si);
    // The product is computed as int and fits: 65535 * 20021 is about 1.31 billion. The cast then
    // keeps the low 16 bits.
    p->ax = static_cast<uint16_t>(p->ax * p->bx);
    p->dx = static_cast<uint16_t>(p->cx + p->dx);
    p->ax = static_cast<uint16_t>(p->ax + 1);
    p->x1a2 = p->dx;
    p->x1a0[p->i] = p->ax;
    p->res = static_cast<uint16_t>(p->ax ^ p->dx);
    p->i = static_cast<uint16_t>(p->i + 1);
}

// Runs five steps, each on a word built from two key bytes, high byte first, so key bytes 0 to 9
// enter. XORing the five results gives inter.
void __DDNS_KessaScrAssemble(SCR_S *p)
{
    p->x1a0[0] = static_cast<uint16_t>(p->au8Key[0] * 256 + p->au8Key[1]);
    __DDNS_KessaScrStep(p);
    p->inter = p->res;
    for (int j = 1; j <= 4; j++) {
        // x1a0[j - 1] is the value the previous step left behind, not the plain key word, so the
        // order of the steps matters.
        p->x1a0[j] = static_cast<uint16_t>(p->x1a0[j - 1] ^ (p->au8Key[2 * j] * 256 + p->au8Key[2 * j + 1]));
        __DDNS_KessaScrStep(p);
        p->inter = static_cast<uint16_t>(p->inter ^ p->res);
    }
    // The five steps leave i at 5, one past the end of x1a0.
    p->i = 0;
}

std::string KessaKey()
{
    CFG_DDNS_FACTORY_S stFac{};
    if (Cfg_GetLen(CFG_DDNS_FACTORY_CMD, &stFac, sizeof(stFac)) != BP_OK)
        return "";
    // Bounded by the field size, as the stored key may fill it without a terminator.
    return std::string(stFac.szKessaKey, strnlen(stFac.szKessaKey, sizeof(stFac.szKessaKey)));
}

/* ---- Requests ---- */

uint16_t FailureStatus(uint32_t u32Curl)
{
    // 28 is curl's code for a timed-out operation. Anything else gives the general failure,
    // including 0, which SendKessaReq passes when the reply was empty.
    return u32Curl == 28 ? kErrTimeout : kErrFailed;
}

/* A request URL from the server's host and port ("" without a server). */
template <class F>
std::string KessaUrl(const CFG_DDNS_S &stCfg, F fnFormat)
{
    std::string strHost;
    uint16_t u16Port = 0;
    bool bHttps = false;
    // An empty URL is not reported here: curl rejects it when the request is made, and
    // SendKessaReq then returns DDNS_R_UNSENT.
    if (!DDNS_ServiceHost(stCfg, &strHost, &u16Port, &bHttps))
        return "";
    return fnFormat(bHttps, strHost.c_str(), u16Port);
}

// Folds a failed transfer and an empty reply into DDNS_R_UNSENT, so callers need not know curl
// codes. *pu16Err is written only in that case.
uint32_t SendKessaReq(const std::string &strUrl, std::string *pstrRsp, uint16_t *pu16Err)
{
    // The whole request may take 15 seconds. That also ends a slow connect, since it is shorter
    // than the connect limit of 30.
    DDNS_HTTP_REQ_S stReq{strUrl, "", false, 15, 30};
    stReq.pszNoHandleText = "Failed to init curl.";
    const uint32_t u32Ret = DDNS_HttpGet(stReq, pstrRsp);
    if (u32Ret != BP_OK || pstrRsp->empty()) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to Send Open Kessa Request(err=%u), url:%s", u32Ret, strUrl.c_str());
        *pu16Err = FailureStatus(u32Ret);
        return DDNS_R_UNSENT;
    }
    return BP_OK;
}

void SetErr(uint16_t u16Err)
{
    // The mutex is not recursive, so callers must not hold it; the same goes for MapKessaAnswer.
    std::lock_guard<std::mutex> lk(K().c.mtx);
    K().u16ErrStatus = u16Err;
}

// Turns a reply into its result and stores the matching status, counting "701" replies on the way.
// The reply is parsed before the lock is taken.
uint32_t MapKessaAnswer(const std::string &strRsp)
{
    uint16_t u16Err = 0;
    const uint32_t u32Result = __DDNS_KessaProcServerRsp(strRsp.c_str(), &u16Err);
    KESSA_S &k = K();
    std::lock_guard<std::mutex> lk(k.c.mtx);
    k.u16ErrStatus = u16Err;
    if (strncmp(strRsp.c_str(), "701", 3) == 0)
        k.u16NoRecord++;
    return u32Result;
}

// Registers the host name under the MAC that belongs to strExt. A failure before the request
// returns the helper's own code and leaves u16ErrStatus as it was.
uint32_t __DDNS_KessaOpen(const CFG_DDNS_S &stCfg, const std::string &strExt)
{
    uint8_t au8Mac[6] = {};
    uint32_t u32Ret = NET_GetMacByIP(strExt.c_str(), au8Mac);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get mac by IP %s.", strExt.c_str());
        return u32Ret;
    }
    std::string strMac;
    if ((u32Ret = __DDNS_KessaEncodeMac(au8Mac, &strMac)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode mac.");
        return u32Ret;
    }
    const std::string strUrl =
        KessaUrl(stCfg, [&](bool bHttps, const char *pszHost, uint16_t u16Port) {
            // strMac already comes percent-encoded and must not be encoded again. The temporary
            // strings behind the c_str() calls live until DDNS_FormatUrl has returned.
            return DDNS_FormatUrl(bHttps, "http://%s:%hu/add.aspx?mac=%s&dm=%s&dcod=2&myip=%s&oemid=%u", pszHost,
                                  u16Port, strMac.c_str(), DDNS_QueryValue(stCfg.szDomain, 64).c_str(),
                                  DDNS_QueryValue(strExt.c_str(), 63).c_str(), 31u);
        });
    std::string strRsp;
    uint16_t u16Err = 0;
    if (SendKessaReq(strUrl, &strRsp, &u16Err) != BP_OK) {
        SetErr(u16Err);
        return DDNS_R_UNSENT;
    }
    {
        std::lock_guard<std::mutex> lk(K().c.mtx);
        // Reached for any reply, a refusal included, but not when the request failed.
        memcpy(K().au8Mac, au8Mac, sizeof(au8Mac));
        K().bMacValid = 1;
    }
    NET_LOG(BP_LOG_NOTICE, BP_OK, "Got Kessa response %s.", strRsp.substr(0, 64).c_str());
    return MapKessaAnswer(strRsp);
}

uint32_t RegisteredMacParam(std::string *pstrMac)
{
    uint8_t au8Mac[6] = {};
    {
        std::lock_guard<std::mutex> lk(K().c.mtx);
        memcpy(au8Mac, K().au8Mac, sizeof(au8Mac));
        K().bMacValid = 1;
    }
    // Encoded from a local copy after the lock is released, so the settings read inside does not
    // hold up other users of the state.
    const uint32_t u32Ret = __DDNS_KessaEncodeMac(au8Mac, pstrMac);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode mac.");
    return u32Ret;
}

// Reports a new address under the MAC remembered from the add, without looking it up again.
uint32_t __DDNS_KessaUpdate(const CFG_DDNS_S &stCfg, const std::string &strExt)
{
    std::string strMac;
    if (RegisteredMacParam(&strMac) != BP_OK)
        return DDNS_R_UNSENT;
    const std::string strUrl =
        KessaUrl(stCfg, [&](bool bHttps, const char *pszHost, uint16_t u16Port) {
            return DDNS_FormatUrl(bHttps, "http://%s:%hu/update.aspx?mac=%s&dm=%s&dcod=2&myip=%s", pszHost, u16Port,
                                  strMac.c_str(), DDNS_QueryValue(stCfg.szDomain, 64).c_str(),
                                  DDNS_QueryValue(strExt.c_str(), 63).c_str());
        });
    std::string strRsp;
    uint16_t u16Err = 0;
    if (SendKessaReq(strUrl, &strRsp, &u16Err) != BP_OK) {
        SetErr(u16Err);
        return DDNS_R_UNSENT;
    }
    const uint32_t u32Result = MapKessaAnswer(strRsp);
    KESSA_S &k = K();
    // MapKessaAnswer has released the mutex by now, so it can be taken again. A good update ends
    // the run of "701" replies.
    std::lock_guard<std::mutex> lk(k.c.mtx);
    if (u32Result == DDNS_R_GOOD)
        k.u16NoRecord = 0;
    k.c.st.u32LastResult = u32Result;
    if (k.u16NoRecord == 3)
        k.c.st.u32Registered = 0;
    return u32Result;
}

// Asks the service to drop the record, then forgets everything locally whatever came of the
// request. Settings, address and MAC are cleared, so a remove that failed is not repeated from
// here.
void __DDNS_KessaRequestClose(const CFG_DDNS_S &stCfg)
{
    std::string strMac;
    if (RegisteredMacParam(&strMac) == BP_OK) {
        std::string strRsp;
        uint16_t u16Err = 0;
        const std::string strUrl = KessaUrl(stCfg, [&](bool bHttps, const char *pszHost, uint16_t u16Port) {
            return DDNS_FormatUrl(bHttps, "http://%s:%hu/remove.aspx?mac=%s", pszHost, u16Port, strMac.c_str());
        });
        if (SendKessaReq(strUrl, &strRsp, &u16Err) != BP_OK)
            SetErr(u16Err);
        else if (MapKessaAnswer(strRsp) != kResultDeleted)
            NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to close Kessa ddns.Response:%s", strRsp.substr(0, 64).c_str());
    }
    KESSA_S &k = K();
    std::lock_guard<std::mutex> lk(k.c.mtx);
    k.c.st = DDNS_STATE_S{};
    k.c.st.u32RunState = 1;
    memset(k.au8Mac, 0, sizeof(k.au8Mac));
    k.bMacValid = 0;
}

/* Bookkeeping of an add (bAdd) or an update. */
void Keep(uint32_t u32Result, bool bAdd, const std::string &strAddrBefore)
{
    // Run state 1 means idle, 2 a command in work and 3 new settings waiting for the worker.
    DDNS_CLIENT_S &c = K().c;
    std::lock_guard<std::mutex> lk(c.mtx);
    if (c.st.stCfg.u32Enable != 1) {
        c.st.u32RunState = 1;
        NET_LOG(BP_LOG_ERROR, BP_OK, "Now ddns is Closed");
        return;
    }
    // The result belongs to the settings before these, so neither the registered flag nor the last
    // result is taken from it.
    if (c.st.u32RunState == 3) {
        NET_LOG(BP_LOG_ERROR, BP_OK, "Now ddns is New Cfg");
        return;
    }
    c.st.u32RunState = 1;
    if (u32Result == DDNS_R_GOOD) {
        c.st.u32Registered = 1;
        // Only a good add goes to the operation log, with the address known before the command;
        // updates would add an entry at each change of address.
        if (bAdd)
            DDNS_OperateLogProc(u32Result, strAddrBefore.c_str());
    } else {
        c.st.u32Registered = 0;
        NET_LOG(BP_LOG_ERROR, u32Result, bAdd ? "Open Ddns Failed." : "Update Ddns Failed.");
    }
    c.st.u32LastResult = u32Result;
}

/* The external address from the detection page on the service's host. */
uint32_t __DDNS_GetKessaExternalIP(const CFG_DDNS_S &stCfg, std::string *pstrAddr)
{
    const std::string strBase = DDNS_ServiceBase(stCfg);
    if (strBase.empty())
        return BP_E_PARAM;
    std::string strBody;
    const uint32_t u32Ret = DDNS_ClientGet(strBase + "/ipdetect.aspx", "", 30, &strBody);
    if (u32Ret != BP_OK)
        return u32Ret;
    // With no foreign character in the page find_first_not_of gives npos, and the smaller value,
    // 63, is used.
    const size_t ulEnd = strBody.find_first_not_of("0123456789.");
    *pstrAddr = strBody.substr(0, std::min<size_t>(ulEnd, 63));
    /* An empty page gives no address: treated as a failed detection. */
    return pstrAddr->empty() ? static_cast<uint32_t>(BP_E_FAILED) : BP_OK;
}

// Takes one command at a time and works on a copy of the settings, so the mutex is free during the
// slow requests. Open and check first read the external address. An open then always sends an add,
// a check sends an update only when the address differs from the stored one.
void __DDNS_KessaDdnsThread()
{
    KESSA_S &k = K();
    for (;;) {
        const uint32_t u32Cmd = k.c.Take();
        if (u32Cmd == DDNS_OP_EXIT) {
            NET_LOG(BP_LOG_NOTICE, BP_OK, "Kessa thread is going to exit.");
            return;
        }
        NET_LOG(BP_LOG_NOTICE, BP_OK, "Kessa thread get operate %u.", u32Cmd);
        CFG_DDNS_S stCfg{};
        std::string strStored;
        {
            std::lock_guard<std::mutex> lk(k.c.mtx);
            k.c.st.u32LastResult = 0;
            // From here DDNS_KessaDdnsSet refuses new settings, so those copied below stay the
            // current ones while the request runs.
            k.c.st.u32RunState = 2;
            stCfg = k.c.st.stCfg;
            strStored.assign(k.c.st.szAddr, strnlen(k.c.st.szAddr, sizeof(k.c.st.szAddr)));
            k.u16ErrStatus = kErrBusy;
        }
        if ((u32Cmd == DDNS_OP_OPEN || u32Cmd == DDNS_OP_CHECK) && stCfg.u32Enable == 1) {
            std::string strExt;
            const uint32_t u32Ret = __DDNS_GetKessaExternalIP(stCfg, &strExt);
            // Without an address nothing is sent to register or update. The registered flag and
            // the stored address stay, so the next check compares against the same address.
            if (u32Ret != BP_OK) {
                NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to Send Get external IP Request.enCurlRet:%u.", u32Ret);
                std::lock_guard<std::mutex> lk(k.c.mtx);
                k.u16ErrStatus = FailureStatus(u32Ret);
                k.c.st.u32RunState = 1;
                continue;
            }
            NET_LOG(BP_LOG_NOTICE, BP_OK, "Extern IP %s.", strExt.c_str());
            if (u32Cmd == DDNS_OP_OPEN) {
                Keep(__DDNS_KessaOpen(stCfg, strExt), true, strStored);
            } else if (strExt != strStored) {
                Keep(__DDNS_KessaUpdate(stCfg, strExt), false, strStored);
            } else {
                std::lock_guard<std::mutex> lk(k.c.mtx);
                k.c.st.u32RunState = 1;
            }
            // Stored after Keep, which still needed the old address, and whatever the result was.
            // A later check with the same address therefore sends nothing, while an open sends its
            // add regardless.
            std::lock_guard<std::mutex> lk(k.c.mtx);
            snprintf(k.c.st.szAddr, sizeof(k.c.st.szAddr), "%s", strExt.c_str());
        } else if (u32Cmd == DDNS_OP_CLOSE) {
            __DDNS_KessaRequestClose(stCfg);
        }
    }
}

} // namespace

// Writes u32Len bytes to pu8Out. XOR undoes itself, so scrambling the output with the same key
// gives the input back.
void __DDNS_KessaScramble(const uint8_t *pu8In, uint32_t u32Len, const char *pszKey, uint8_t *pu8Out)
{
    SCR_S st{};
    __DDNS_KessaScrReset(&st, pszKey);
    __DDNS_KessaScrAssemble(&st);
    // With inter = 0x4F6C the halves are 0x4F and 0x6C, together 0x23, so a ':' (0x3A) becomes
    // 0x19.
    st.cfc = static_cast<uint16_t>(st.inter >> 8);
    st.cfd = static_cast<uint16_t>(st.inter & 0xFF);
    for (uint32_t i = 0; i < u32Len; i++)
        pu8Out[i] = static_cast<uint8_t>(pu8In[i] ^ st.cfc ^ st.cfd);
}

// Writes the MAC as lower-case text, scrambles it, then applies Base64 and percent-encoding, so it
// can go into a query as it is. *pstrOut is set only on success.
uint32_t __DDNS_KessaEncodeMac(const uint8_t au8Mac[6], std::string *pstrOut)
{
    char szText[18] = {};
    snprintf(szText, sizeof(szText), "%02x:%02x:%02x:%02x:%02x:%02x", au8Mac[0], au8Mac[1], au8Mac[2], au8Mac[3],
             au8Mac[4], au8Mac[5]);
    // The 17 text characters without their terminator. Scrambled bytes may be zero, so the length
    // is passed along and strlen must not be used on them.
    uint8_t au8Scr[17] = {};
    __DDNS_KessaScramble(reinterpret_cast<const uint8_t *>(szText), 17, KessaKey().c_str(), au8Scr);
    char szB64[CORE_BASE64_ENC_SIZE(17)] = {};
    uint32_t u32Ret = CORE_Base64Encode(au8Scr, 17, szB64);
    if (u32Ret != BP_OK)
        return u32Ret;
    // 17 bytes make 24 Base64 characters, at most 72 once percent-encoded, so this also holds the
    // terminator.
    char szUrl[74] = {};
    if ((u32Ret = BP_UrlEncode(szB64, szUrl, sizeof(szUrl))) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode url of %s.", szB64);
        return u32Ret;
    }
    *pstrOut = szUrl;
    return BP_OK;
}

// Only the first three characters decide: a reply starting with "907" gives result 16 and status
// 7. A shorter reply matches no row and ends as unknown, with the same status 11 as "911".
uint32_t __DDNS_KessaProcServerRsp(const char *pszRsp, uint16_t *pu16Err)
{
    for (const auto &st : s_astKessaAnswers)
        if (strncmp(pszRsp, st.pszCode, 3) == 0) {
            NET_LOG(BP_LOG_NOTICE, BP_OK, "%s", st.pszLog);
            *pu16Err = st.u16Err;
            return st.u32Result;
        }
    NET_LOG(BP_LOG_ERROR, BP_OK, "Unknown Response info %s.", std::string(pszRsp).substr(0, 64).c_str());
    *pu16Err = 11;
    return DDNS_R_911;
}

uint32_t DDNS_KessaDdnsInit(uint32_t)
{
    KESSA_S &k = K();
    {
        // Reset before the worker starts, so that it cannot find values from an earlier run.
        std::lock_guard<std::mutex> lk(k.c.mtx);
        k.c.st = DDNS_STATE_S{};
        k.c.st.u32RunState = 1;
        k.u16NoRecord = 0;
        memset(k.au8Mac, 0, sizeof(k.au8Mac));
        k.bMacValid = 0;
        k.u16ErrStatus = kErrBusy;
    }
    if (!k.c.Start(__DDNS_KessaDdnsThread)) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to create thread.");
        return BP_E_GENERAL;
    }
    CFG_DDNS_S stCfg{};
    const uint32_t u32Ret = Cfg_GetLen(CFG_DDNS_CMD, &stCfg, sizeof(stCfg));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get ddns cfg.");
        k.c.Post(DDNS_OP_EXIT);
        return u32Ret;
    }
    if (stCfg.u32DdnsType == DDNS_TYPE_KESSA && stCfg.u32Enable == 1) {
        {
            // Stored before the post below, because the worker copies the settings right after
            // taking the command.
            std::lock_guard<std::mutex> lk(k.c.mtx);
            k.c.st.stCfg = stCfg;
            k.c.st.u32RunState = 3;
        }
        k.c.Post(DDNS_OP_OPEN);
    }
    return BP_OK;
}

void DDNS_KessaDdnsStop()
{
    K().c.Stop();
}

// Takes new settings and chooses the command they need. Enabled ones always post an open, even
// when nothing changed, so the add is sent again.
uint32_t DDNS_KessaDdnsSet(const CFG_DDNS_S *pstCfg)
{
    if (pstCfg == nullptr)
        return BP_E_PARAM;
    KESSA_S &k = K();
    uint32_t u32Post = 0;
    {
        std::lock_guard<std::mutex> lk(k.c.mtx);
        // A command in work has already copied its settings, so the caller gets 109 and has to try
        // again later.
        if (k.c.st.u32RunState == 2) {
            NET_LOG(BP_LOG_ERROR, kErrSetBusy, "DDNS operating cannot operate now.");
            return kErrSetBusy;
        }
        // Copied before it is overwritten, since whether to close depends on what was active:
        // enabled type 19 followed by disabled type 19 posts a close, while a disabled setting
        // after a disabled one posts nothing.
        const CFG_DDNS_S stOld = k.c.st.stCfg;
        if (pstCfg->u32Enable != 1)
            k.c.st.u32Registered = 0;
        k.c.st.u32RunState = 3;
        k.c.st.stCfg = *pstCfg;
        if (pstCfg->u32Enable == 1)
            u32Post = DDNS_OP_OPEN;
        else if (stOld.u32Enable == 1 && stOld.u32DdnsType == pstCfg->u32DdnsType)
            u32Post = DDNS_OP_CLOSE;
        else if (stOld.u32Enable == 1)
            NET_LOG(BP_LOG_ERROR, BP_OK, "Close DDNS protocol %u with protocol %u's interface.", stOld.u32DdnsType,
                    pstCfg->u32DdnsType);
        // Drops the status of the previous command, so a query made before the worker gets to this
        // one reports busy.
        if (u32Post != 0)
            k.u16ErrStatus = kErrBusy;
    }
    // Posted once the settings are stored, so the worker finds them when it takes the command.
    if (u32Post != 0)
        k.c.Post(u32Post);
    return BP_OK;
}

uint32_t DDNS_KessaDdnsQuery(uint32_t *pu32Registered, uint16_t *pu16ErrStatus)
{
    if (pu32Registered == nullptr)
        return BP_E_PARAM;
    KESSA_S &k = K();
    // One lock for both values, so flag and status belong to the same moment. The status is
    // optional, as the timer needs only the flag.
    std::lock_guard<std::mutex> lk(k.c.mtx);
    *pu32Registered = k.c.st.u32Registered;
    if (pu16ErrStatus != nullptr)
        *pu16ErrStatus = k.u16ErrStatus;
    NET_LOG(BP_LOG_NOTICE, BP_OK, "DDNS status:%u,err status:%u.", k.c.st.u32Registered, k.u16ErrStatus);
    return BP_OK;
}

// Prefers the recorded MAC. Without one it looks up the MAC for the stored external address, after
// the lock is released.
uint32_t DDNS_KessaDdnsGetMac(uint8_t au8Mac[6])
{
    std::string strAddr;
    {
        KESSA_S &k = K();
        std::lock_guard<std::mutex> lk(k.c.mtx);
        if (k.bMacValid == 1) {
            memcpy(au8Mac, k.au8Mac, 6);
            return BP_OK;
        }
        strAddr.assign(k.c.st.szAddr, strnlen(k.c.st.szAddr, sizeof(k.c.st.szAddr)));
    }
    const uint32_t u32Ret = NET_GetMacByIP(strAddr.c_str(), au8Mac);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get mac by IP %s.", strAddr.c_str());
    return u32Ret;
}

void __DDNS_KessaDdnsPostCmd(uint32_t u32Cmd)
{
    K().c.Post(u32Cmd);
}

// A registered client only checks for a changed address, while an unregistered one tries a full
// add again. The query has released the state mutex before the post.
void DDNS_KessaDdnsTimer()
{
    uint32_t u32Reg = 0;
    (void)DDNS_KessaDdnsQuery(&u32Reg, nullptr);
    K().c.Post(u32Reg == 1 ? DDNS_OP_CHECK : DDNS_OP_OPEN);
}

DDNS_STATE_S DDNS_KessaDdnsSnap()
{
    return K().c.Snap();
}
