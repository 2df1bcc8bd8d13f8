/*
 * Logins and rights of the RTSP server, and the Digest nonces of the
 * snapshot address (HTTP). Every RTSP request carries Digest (or,
 * when the record rtsp_basic is 1, Basic) credentials. Digest nonces are
 * issued and kept here: 128 random bits, bound to the connection that got
 * the challenge, valid while it lives and for 300 s after their last use,
 * at most 1024 kept (the least recently used goes first). A known user's
 * wrong password counts for (peer, user) in the failed-login table; a
 * locked pair is refused without a check. Credentials are never logged.
 */
#include <arpa/inet.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/bp/bp_passwd.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_net.h"
#include "src/frame/core_text.h"
#include "src/frame/user_func.h"
#include "src/net/net_login_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_rtsp.h"
#include "src/ons/ons_rtsp_internal.h"

namespace {

// Counted from the last successful use, or from issue for a nonce that was never used. The limit
// itself still passes: last used at 1000000 ms, a nonce is good at 1300000 ms and gone at 1300001
// ms.
constexpr uint64_t kNonceLifeMs = 300000;
// Expired nonces are not swept by a timer. They go when presented again, when their connection
// ends or when this cap pushes them out, so the cap is what bounds the map.
constexpr size_t kNonceMax = 1024;
// These two are the right numbers handed to USER_CheckChannelAuth; CheckRight picks one by session
// type.
constexpr uint32_t kRightLive = 4;
constexpr uint32_t kRightPlayback = 6;
/* Nonces of the HTTP snapshot address: valid on any connection (HTTP
 * clients answer a challenge on a new one); RTSP connections count from 1. */
constexpr uint64_t kHttpConnId = 0;

struct OnsNonce {
    // UseNonce compares this with the id of the connection presenting the nonce. kHttpConnId marks
    // one that is not tied to a connection.
    uint64_t u64ConnId;
    // Monotonic milliseconds, so setting the wall clock neither expires nor prolongs a nonce.
    uint64_t u64LastUseMs;
};

/* Nonces are touched on the server thread only; the lock keeps the tests'
 * and the stop path's resets safe. */
std::mutex g_mtxNonce;
// Keyed by the nonce text as sent in the challenge: 32 lower-case hex digits. The client's copy
// must match it exactly.
std::map<std::string, OnsNonce> g_mapNonce;

// Basic stays off unless the record is set to 1. The descriptor table keeps a pointer to this
// variable, so it must have static lifetime.
uint32_t s_u32BasicDefault = 0;
const CFG_DESC_S kCfgDescs[] = {
    {.u32CfgId = CFG_RTSP_BASIC_CMD, .u32Size = sizeof(uint32_t), .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = &s_u32BasicDefault, .pszName = "rtsp_basic", .pstCodec = nullptr, .u32Flags = 0},
};

// Asked anew for each challenge and each Basic login instead of being kept here. A failed read, or
// a value other than 1, counts as off.
bool BasicEnabled()
{
    uint32_t u32Flag = 0;
    return Cfg_Get(CFG_RTSP_BASIC_CMD, &u32Flag) == 0 && u32Flag == 1;
}

// Expired, never issued and bound to another connection all come out as UNKNOWN, because callers
// react to them in the same way: the client has to start from a fresh challenge.
enum class NonceState { VALID, UNKNOWN };

// Checks a nonce and, on success, restarts its 300 s. It is not consumed, so one challenge serves
// a whole run of requests on its connection.
NonceState UseNonce(const char *pszNonce, uint64_t u64ConnId)
{
    const uint64_t u64Now = SYS_ClockMonoMs();
    std::lock_guard lk(g_mtxNonce);
    auto it = g_mapNonce.find(pszNonce);
    if (it == g_mapNonce.end())
        return NonceState::UNKNOWN;
    // Age is tested before ownership, so an expired entry is dropped whichever connection presents
    // it.
    if (u64Now - it->second.u64LastUseMs > kNonceLifeMs) {
        g_mapNonce.erase(it);
        return NonceState::UNKNOWN;
    }
    // The entry is neither erased nor renewed here, so the connection that owns the nonce can go
    // on using it and a foreign request cannot keep it alive.
    if (it->second.u64ConnId != u64ConnId)
        return NonceState::UNKNOWN; /* replayed on another connection */
    it->second.u64LastUseMs = u64Now;
    return NonceState::VALID;
}

// Writes 32 hex digits and a terminator, so pszOut needs at least 33 bytes. The nonce is
// registered before the function returns, which means the client's answer can be checked as soon
// as the challenge is out.
uint32_t IssueNonce(uint64_t u64ConnId, char *pszOut, size_t ulSize)
{
    uint8_t au8Rand[16];
    size_t ulGot = 0;
    // getrandom may deliver fewer bytes than asked for, hence the loop. An error ends it with no
    // nonce at all rather than one made of partly random bytes.
    while (ulGot < sizeof(au8Rand)) {
        const ssize_t lLen = getrandom(au8Rand + ulGot, sizeof(au8Rand) - ulGot, 0);
        if (lLen <= 0)
            return BP_E_GENERAL;
        ulGot += static_cast<size_t>(lLen);
    }
    if (ulSize < 2 * sizeof(au8Rand) + 1)
        return BP_E_PARAM;
    // Each call writes two digits and a terminator, and the next call overwrites that terminator;
    // the last one ends the string at offset 32.
    for (size_t i = 0; i < sizeof(au8Rand); i++)
        (void)snprintf(pszOut + 2 * i, 3, "%02x", au8Rand[i]);
    std::lock_guard lk(g_mtxNonce);
    // Room is made before the insert, so the map never exceeds 1024 entries. The search for the
    // oldest use walks the whole map, which happens only while it is full.
    if (g_mapNonce.size() >= kNonceMax) {
        auto itOld = g_mapNonce.begin();
        for (auto it = g_mapNonce.begin(); it != g_mapNonce.end(); ++it) {
            if (it->second.u64LastUseMs < itOld->second.u64LastUseMs)
                itOld = it;
        }
        g_mapNonce.erase(itOld);
    }
    g_mapNonce[pszOut] = OnsNonce{u64ConnId, SYS_ClockMonoMs()};
    return 0;
}

/* The realm: the first NIC's MAC as 12 lower-case hex digits. */
void Realm(char *pszOut)
{
    DRV_ETH_MAC_S stMac{};
    if (DRV_PerpCtl(DRV_ETH_GET_MAC_ADDRESS, &stMac, sizeof(stMac)) != 0)
        memset(stMac.au8Mac, 0, sizeof(stMac.au8Mac));
    (void)CORE_TransMacToChar(stMac.au8Mac, pszOut);
}

/* One auth-param value: a quoted string (backslash escapes) or a token. */
bool TakeParam(std::string_view &sv, std::string &strName, std::string &strValue)
{
    // Commas and blanks are skipped alike, so empty list elements such as "a=1,,b=2" do no harm.
    while (!sv.empty() && (sv.front() == ' ' || sv.front() == '\t' || sv.front() == ','))
        sv.remove_prefix(1);
    if (sv.empty())
        return false;
    const size_t ulEq = sv.find('=');
    // Returns with the odd text still in sv. ONS_RTSP_ParseDigest sees that something is left over
    // and refuses the whole header.
    if (ulEq == std::string_view::npos || ulEq == 0)
        return false;
    strName.assign(sv.substr(0, ulEq));
    while (!strName.empty() && (strName.back() == ' ' || strName.back() == '\t'))
        strName.pop_back();
    sv.remove_prefix(ulEq + 1);
    while (!sv.empty() && (sv.front() == ' ' || sv.front() == '\t'))
        sv.remove_prefix(1);
    strValue.clear();
    if (!sv.empty() && sv.front() == '"') {
        sv.remove_prefix(1);
        for (;;) {
            if (sv.empty())
                return false; /* unterminated */
            char c = sv.front();
            sv.remove_prefix(1);
            if (c == '"')
                break;
            if (c == '\\') {
                if (sv.empty())
                    return false;
                c = sv.front();
                sv.remove_prefix(1);
            }
            strValue.push_back(c);
        }
    } else {
        // A token ends at a comma or blank. For "nc=00000001, qop=auth" the value is 00000001 and
        // sv goes on at the comma, which the next call skips.
        const size_t ulEnd = sv.find_first_of(", \t");
        strValue.assign(sv.substr(0, ulEnd));
        sv.remove_prefix(ulEnd == std::string_view::npos ? sv.size() : ulEnd);
    }
    return true;
}

// Refuses a value that does not fit instead of cutting it, since a shortened nonce or response
// would be compared as something the client never sent. A 64-byte field takes at most 63
// characters.
bool CopyAuthField(const std::string &str, char *pszOut, size_t ulSize)
{
    if (str.size() >= ulSize)
        return false;
    memcpy(pszOut, str.c_str(), str.size() + 1);
    return true;
}

/* The user name of the credentials (for the weak-password policy). */
bool UserOf(const char *pszAuth, char *pszUser, size_t ulSize)
{
    // Only reads the name; nothing here proves that the client knows the password. The scheme is
    // matched without regard to case, as in ONS_RTSP_CheckAuth.
    if (strncasecmp(pszAuth, "Digest", 6) == 0) {
        ONS_RTSP_DIGEST_S stDigest{};
        if (!ONS_RTSP_ParseDigest(pszAuth, &stDigest))
            return false;
        (void)snprintf(pszUser, ulSize, "%s", stDigest.szUser);
        return true;
    }
    if (strncasecmp(pszAuth, "Basic", 5) == 0) {
        // One byte larger than the count offered to the decoder, and zeroed, so a zero byte
        // follows even 128 decoded bytes.
        uint8_t au8Buf[129] = {};
        uint32_t u32Count = 128;
        const char *psz = pszAuth + 5;
        while (*psz == ' ')
            psz++;
        /* The credentials carry the password: their text is never logged. */
        if (CORE_Base64Decode(psz, au8Buf, &u32Count) != 0) {
            ONS_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "Failed to parse basic str, str=%s", "(credentials withheld)");
            ONS_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "Failed to get basic user name");
            return false;
        }
        // Splits at the first colon, so a password may contain colons but a user name may not:
        // "bob:a:b" gives the user bob.
        const char *pszColon = static_cast<const char *>(memchr(au8Buf, ':', u32Count));
        if (pszColon == nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find ':', szDecodeStr is %s", "(credentials withheld)");
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get basic user name");
            return false;
        }
        (void)snprintf(pszUser, ulSize, "%.*s", static_cast<int>(pszColon - reinterpret_cast<char *>(au8Buf)),
                       reinterpret_cast<char *>(au8Buf));
        return true;
    }
    ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Authen info is not basic or digest.");
    return false;
}

// Decides whether an already authenticated user may use what the address names. The channel's own
// right is asked for when the recorder has that channel; otherwise the right on some channel is
// enough to get past this point, and a later step answers for the stream itself.
uint32_t CheckRight(const char *pszUser, const ONS_RTSP_INFO_S *pstInfo)
{
    ONS_RTSP_URL_S stUrl;
    uint8_t u8VodChl = 0;
    /* A playback request names its channel in the replay form; a PAUSE may
     * still carry a live-form address. */
    if (pstInfo->u32SessionType == ONS_RTSP_SESSION_VOD && ONS_VOD_UrlChannel(pstInfo->szUrl, &u8VodChl)) {
        stUrl = ONS_RTSP_URL_S{u8VodChl, 0, 0};
    } else {
        const uint32_t u32Parse = ONS_RTSP_ParseLiveUrl(pstInfo->szUrl, &stUrl);
        if (u32Parse == BP_E_NOTFOUND) {
            /* names no stream: a user with the right on some channel is
             * told so (404), not asked to log in again */
            stUrl = ONS_RTSP_URL_S{};
        } else if (u32Parse != 0) {
            ONS_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "Failed to parase url to chanIdx, url=%s", pstInfo->szUrl);
            return BP_E_NOAUTH;
        }
    }
    const uint32_t u32Right = pstInfo->u32SessionType == ONS_RTSP_SESSION_VOD ? kRightPlayback : kRightLive;
    // Channels are numbered from 1 across both kinds. With counts of 8 and 4, channel 12 is
    // checked on its own, while 0 and 13 go to the loop below.
    const uint32_t u32Num = DEV_GET_DCHANN_NUM() + DEV_GET_ACHANN_NUM();
    if (stUrl.u32Chl > 0 && stUrl.u32Chl <= u32Num) {
        if (USER_CheckChannelAuth(pszUser, stUrl.u32Chl, u32Right) == 0)
            return 0;
        ONS_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "Failed to check chl auth(chl%u, user:%s).", stUrl.u32Chl, pszUser);
    } else {
        /* the recorder's own line, or a channel it does not have */
        for (uint32_t u32Chl = 1; u32Chl <= u32Num; u32Chl++) {
            if (USER_CheckChannelAuth(pszUser, u32Chl, u32Right) == 0)
                return 0;
        }
    }
    ONS_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "Failed to check chl auth(ChanIdx:%d, AuthType:%d)", stUrl.u32Chl, u32Right);
    return BP_E_NOAUTH;
}

/* A known user's wrong password counts; unknown names never do. */
void CountFailure(const ONS_RTSP_FD_NODE_S *pstNode, const char *pszUser, uint32_t u32Check)
{
    if (u32Check == USER_ERR_NO_USER)
        return;
    (void)USER_RecordPasswdFailure(&pstNode->stPeer, pszUser);
}

// The order matters: nonce, then lock, then password. A request with an old nonce is refused
// before the password is looked at, so an honest client whose nonce ran out is not charged with a
// failed login.
uint32_t CheckDigest(ONS_RTSP_INFO_S *pstInfo, const ONS_RTSP_FD_NODE_S *pstNode, ONS_RTSP_AUTH_OUT_S *pstOut,
                     char *pszUser, size_t ulUser)
{
    ONS_RTSP_DIGEST_S stDigest{};
    if (!ONS_RTSP_ParseDigest(pstInfo->szAuthorization, &stDigest)) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find username");
        return BP_E_NOAUTH;
    }
    (void)snprintf(pszUser, ulUser, "%s", stDigest.szUser);
    if (UseNonce(stDigest.szNonce, pstNode->u64Id) != NonceState::VALID) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_NOAUTH, "Stale nonce from %s", pstNode->szPeer);
        // Tells the caller that the nonce was the reason, not the password, so that the next
        // challenge can say so and the client can retry without asking its user again.
        pstOut->u32Stale = 1;
        return BP_E_NOAUTH;
    }
    if (USER_CheckPasswdFailPair(&pstNode->stPeer, stDigest.szUser) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "Locked login of %s from %s", stDigest.szUser, pstNode->szPeer);
        return BP_E_NOAUTH;
    }
    const USER_DIGEST_S stCtx{.pszUserName = stDigest.szUser,
                              .pszRealm = stDigest.szRealm,
                              .pszNonce = stDigest.szNonce,
                              .pszUri = stDigest.szUri,
                              .pszResponse = stDigest.szResponse,
                              .pszQop = stDigest.szQop[0] != '\0' ? stDigest.szQop : nullptr,
                              .pszCnonce = stDigest.szCnonce,
                              .pszNc = stDigest.szNc};
    uint32_t u32Ret = USER_CheckDigest(ONS_RTSP_MethodName(pstInfo->u8Method), &stCtx, &pstOut->u32Dynamic);
    if (u32Ret != 0 && pstInfo->u8Method == ONS_RTSP_OPTIONS) {
        /* Some clients compute an OPTIONS keep-alive's digest for the
         * method they would have sent. */
        const uint32_t u32Retry = USER_CheckDigest("SET_PARAMETER", &stCtx, &pstOut->u32Dynamic);
        if (u32Retry == 0) {
            // The request is from here on treated as the method its digest was made for, which is
            // why pstInfo is not const. If the retry fails too, the method stays OPTIONS and the
            // first check's code is reported and counted, once for the request.
            pstInfo->u8Method = ONS_RTSP_SET_PARAMETER;
            u32Ret = 0;
        }
    }
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to check digest auth of %s from %s", stDigest.szUser, pstNode->szPeer);
        CountFailure(pstNode, stDigest.szUser, u32Ret);
        return BP_E_NOAUTH;
    }
    return 0;
}

// Same order as for Digest without the nonce step: the switch, the lock on (peer, user), then the
// password. The name must be decoded first because the lock is kept per user.
uint32_t CheckBasic(const ONS_RTSP_INFO_S *pstInfo, const ONS_RTSP_FD_NODE_S *pstNode, ONS_RTSP_AUTH_OUT_S *pstOut,
                    char *pszUser, size_t ulUser)
{
    if (!BasicEnabled()) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "Basic auth is off, refused from %s", pstNode->szPeer);
        return BP_E_NOAUTH;
    }
    if (!UserOf(pstInfo->szAuthorization, pszUser, ulUser)) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to parse basic info");
        return BP_E_NOAUTH;
    }
    if (USER_CheckPasswdFailPair(&pstNode->stPeer, pszUser) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "Locked login of %s from %s", pszUser, pstNode->szPeer);
        return BP_E_NOAUTH;
    }
    const char *psz = pstInfo->szAuthorization + 5;
    while (*psz == ' ')
        psz++;
    // USER_CheckBasic gets the still encoded credentials, up to the first blank and at most 127
    // characters.
    char szWord[128] = {};
    (void)snprintf(szWord, sizeof(szWord), "%.*s", static_cast<int>(strcspn(psz, " \t")), psz);
    const uint32_t u32Ret = USER_CheckBasic(szWord, &pstOut->u32Dynamic);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to check basic auth");
        CountFailure(pstNode, pszUser, u32Ret);
        return BP_E_NOAUTH;
    }
    return 0;
}

} // namespace

// The table is static and must not be freed. The count is optional: null is accepted.
const CFG_DESC_S *ONS_CfgDescs(uint32_t *pu32Num)
{
    if (pu32Num != nullptr)
        *pu32Num = sizeof(kCfgDescs) / sizeof(kCfgDescs[0]);
    return kCfgDescs;
}

// Takes the address apart into channel, stream and track (0 none, 1 video, 2 audio, 3 backchl).
// BP_E_GENERAL means the form is wrong, BP_E_NOTFOUND that the form is right but the numbers are
// out of range; CheckRight treats the two differently. pstUrl is written only on success.
uint32_t ONS_RTSP_ParseLiveUrl(const char *pszUrl, ONS_RTSP_URL_S *pstUrl)
{
    if (pszUrl == nullptr || pstUrl == nullptr)
        return BP_E_PARAM;
    std::string_view sv(pszUrl);
    if (sv.substr(0, 7) != "rtsp://")
        return BP_E_GENERAL;
    sv.remove_prefix(7);
    const size_t ulPath = sv.find('/');
    if (ulPath == std::string_view::npos)
        return BP_E_GENERAL;
    sv.remove_prefix(ulPath + 1);
    // The query is cut off first, so slashes inside it do not count as path elements. Without a
    // '?' the whole path is kept.
    sv = sv.substr(0, sv.find('?'));
    std::string_view asvSeg[8];
    size_t ulSegs = 0;
    while (!sv.empty() && ulSegs < 8) {
        const size_t ulSlash = sv.find('/');
        asvSeg[ulSegs++] = sv.substr(0, ulSlash);
        sv.remove_prefix(ulSlash == std::string_view::npos ? sv.size() : ulSlash + 1);
    }
    // Something left after eight elements means the path is too long to be a live address.
    if (!sv.empty())
        return BP_E_GENERAL;
    // One lead letter and one to five digits, so the value is at most 99999 and cannot overflow.
    // "c3" gives 3; "c", "c3x" and "3" are refused.
    auto Number = [](std::string_view svSeg, char cLead, uint32_t *pu32) {
        if (svSeg.size() < 2 || svSeg.size() > 6 || svSeg[0] != cLead)
            return false;
        uint32_t u32 = 0;
        for (char c : svSeg.substr(1)) {
            if (c < '0' || c > '9')
                return false;
            u32 = u32 * 10 + static_cast<uint32_t>(c - '0');
        }
        *pu32 = u32;
        return true;
    };
    // An empty element is accepted and leaves the track at 0, which lets ".../live//" pass as an
    // address without a track.
    auto Track = [](std::string_view svTrack, uint32_t *pu32Track) {
        if (svTrack == "video")
            *pu32Track = 1;
        else if (svTrack == "audio")
            *pu32Track = 2;
        else if (svTrack == "backchl")
            *pu32Track = 3;
        else
            return svTrack.empty();
        return true;
    };
    /* "/<path>/cN/sM/live" or "/cN/sM/live", then at most a track; a
     * client that resolves the SDP's control against the address without
     * its last element sends ".../cN/sM/<track>". */
    for (size_t i = 0; i <= 1 && i + 3 <= ulSegs; i++) {
        uint32_t u32Chl = 0;
        uint32_t u32Stream = 0;
        if (!Number(asvSeg[i], 'c', &u32Chl) || !Number(asvSeg[i + 1], 's', &u32Stream))
            continue;
        /* well formed, but beyond any channel or stream the recorder has */
        const bool bBeyond = u32Chl > 255 || u32Stream > 2;
        uint32_t u32Track = 0;
        const size_t ulRest = ulSegs - (i + 2);
        if (asvSeg[i + 2] == "live") {
            if (ulRest > 2 || (ulRest == 2 && !Track(asvSeg[i + 3], &u32Track)))
                return BP_E_GENERAL;
        } else if (ulRest != 1 || !Track(asvSeg[i + 2], &u32Track) || u32Track == 0) {
            return BP_E_GENERAL;
        }
        // Tested only after the rest of the path, so a malformed address is reported as such even
        // when its channel is too high: "/c300/s0/live" is not found, "/c300/s0/foo" is a general
        // error.
        if (bBeyond)
            return BP_E_NOTFOUND;
        pstUrl->u32Chl = u32Chl;
        pstUrl->u32Stream = u32Stream;
        pstUrl->u32Track = u32Track;
        return 0;
    }
    return BP_E_GENERAL;
}

bool ONS_RTSP_ParseDigest(const char *pszValue, ONS_RTSP_DIGEST_S *pstOut)
{
    if (pszValue == nullptr || pstOut == nullptr || strncasecmp(pszValue, "Digest", 6) != 0)
        return false;
    *pstOut = ONS_RTSP_DIGEST_S{};
    std::string_view sv(pszValue + 6);
    if (sv.empty() || (sv.front() != ' ' && sv.front() != '\t'))
        return false;
    std::string strName;
    std::string strValue;
    bool bOk = true;
    // Bit i stands for entry i of astField. The table's order is therefore tied to the 0x1F test
    // at the end: the five required parameters must stay first.
    uint32_t u32Seen = 0;
    while (TakeParam(sv, strName, strValue)) {
        struct {
            const char *pszName;
            char *pszOut;
            size_t ulSize;
        } const astField[] = {
            {"username", pstOut->szUser, sizeof(pstOut->szUser)},
            {"realm", pstOut->szRealm, sizeof(pstOut->szRealm)},
            {"nonce", pstOut->szNonce, sizeof(pstOut->szNonce)},
            {"uri", pstOut->szUri, sizeof(pstOut->szUri)},
            {"response", pstOut->szResponse, sizeof(pstOut->szResponse)},
            {"qop", pstOut->szQop, sizeof(pstOut->szQop)},
            {"nc", pstOut->szNc, sizeof(pstOut->szNc)},
            {"cnonce", pstOut->szCnonce, sizeof(pstOut->szCnonce)},
        };
        for (size_t i = 0; i < sizeof(astField) / sizeof(astField[0]); i++) {
            // The first occurrence of a parameter wins and repeats are ignored. Unknown names
            // match no entry and are skipped, so extra parameters do not spoil the login.
            if (strcasecmp(strName.c_str(), astField[i].pszName) != 0 || (u32Seen & (1u << i)) != 0)
                continue;
            u32Seen |= 1u << i;
            bOk = bOk && CopyAuthField(strValue, astField[i].pszOut, astField[i].ulSize);
        }
    }
    /* whatever follows the last parameter must be nothing */
    while (!sv.empty() && (sv.front() == ' ' || sv.front() == ',' || sv.front() == '\t'))
        sv.remove_prefix(1);
    // Bits 0 to 4 are username, realm, nonce, uri and response; qop, nc and cnonce may be missing.
    // One oversized value has already cleared bOk for good.
    return bOk && sv.empty() && (u32Seen & 0x1F) == 0x1F && pstOut->szUser[0] != '\0';
}

// First who the client is, then what that user may do: szUser goes to CheckRight only after the
// credentials passed. Every refusal comes back as BP_E_NOAUTH, so the caller has only
// pstOut->u32Stale to tell an unusable nonce from the rest.
uint32_t ONS_RTSP_CheckAuth(ONS_RTSP_INFO_S *pstInfo, const ONS_RTSP_FD_NODE_S *pstNode, ONS_RTSP_AUTH_OUT_S *pstOut)
{
    if (pstInfo == nullptr || pstNode == nullptr || pstOut == nullptr)
        return BP_E_PARAM;
    *pstOut = ONS_RTSP_AUTH_OUT_S{};
    char szUser[64] = {};
    uint32_t u32Ret = BP_E_NOAUTH;
    if (strncasecmp(pstInfo->szAuthorization, "Digest", 6) == 0) {
        u32Ret = CheckDigest(pstInfo, pstNode, pstOut, szUser, sizeof(szUser));
    } else if (strncasecmp(pstInfo->szAuthorization, "Basic", 5) == 0) {
        u32Ret = CheckBasic(pstInfo, pstNode, pstOut, szUser, sizeof(szUser));
    } else {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get basic or digest flag");
    }
    if (u32Ret != 0)
        return BP_E_NOAUTH;
    return CheckRight(szUser, pstInfo);
}

// Keeps users with a weak password from logging in from outside. It lets the request through when
// the policy is off, the peer is on the same or a private network, or the password is strong; a
// step that fails refuses it. The password sent is not verified here, that is ONS_RTSP_CheckAuth's
// part. Both pointers must be set.
uint32_t ONS_RTSP_CheckNetSecurity(const ONS_RTSP_INFO_S *pstInfo, const ONS_RTSP_FD_NODE_S *pstNode)
{
    uint32_t u32Flag = 0;
    uint32_t u32Ret = Cfg_Get(CFG_WEAK_PASSWD_CMD, &u32Flag);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Fail to get weak passwd local login flag cfg");
        return u32Ret;
    }
    if (u32Flag == 0)
        return 0;
    uint32_t u32Same = 0;
    u32Ret = NET_JudegUserIPIsSameOrPrivateNet(&pstNode->stPeer, &u32Same);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Check ip fail(ip: %s).", pstNode->szPeer);
        return u32Ret;
    }
    if (u32Same != 0)
        return 0;
    char szUser[64] = {};
    if (!UserOf(pstInfo->szAuthorization, szUser, sizeof(szUser))) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get UserName fail.");
        return BP_E_GENERAL;
    }
    char szPwd[64] = {};
    u32Ret = USER_GetUserPasswd(szUser, sizeof(szPwd), szPwd, 0, nullptr, nullptr);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Get passwd fail(UserName: %s).", szUser);
        return u32Ret;
    }
    uint32_t u32Strong = 0;
    u32Ret = BP_JudgeStrongPasswd(szPwd, &u32Strong);
    // Cleared before the result is looked at, so both outcomes of the judgement pass through it.
    memset(szPwd, 0, sizeof(szPwd));
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Judge passwd fail.");
        return u32Ret;
    }
    if (u32Strong != 0)
        return 0;
    ONS_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "The Dev passwd is weak, forbid Romote-Access, client ip is %s.",
            pstNode->szPeer);
    return BP_E_GENERAL;
}

// Each call issues a new nonce bound to this connection and so may push out the oldest one. On
// failure the realm may already be filled in, but there is no usable challenge to send.
uint32_t ONS_RTSP_FillChallenge(const ONS_RTSP_FD_NODE_S *pstNode, uint32_t u32Stale, ONS_RTSP_RSP_S *pstRsp)
{
    if (pstNode == nullptr || pstRsp == nullptr)
        return BP_E_PARAM;
    Realm(pstRsp->szRealm);
    if (IssueNonce(pstNode->u64Id, pstRsp->szNonce, sizeof(pstRsp->szNonce)) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create nonce");
        return BP_E_GENERAL;
    }
    pstRsp->u32Stale = u32Stale;
    pstRsp->u32OfferBasic = BasicEnabled() ? 1 : 0;
    return 0;
}

// Ends the nonces of a closed connection at once instead of leaving them to age. Those of the HTTP
// address have id 0 and stay, as long as this is called with a real connection's id.
void ONS_RTSP_AuthConnGone(uint64_t u64ConnId)
{
    std::lock_guard lk(g_mtxNonce);
    for (auto it = g_mapNonce.begin(); it != g_mapNonce.end();) {
        if (it->second.u64ConnId == u64ConnId)
            it = g_mapNonce.erase(it);
        else
            ++it;
    }
}

// Forgets the HTTP nonces as well; a client that still holds one needs a new challenge.
void ONS_RTSP_AuthReset()
{
    std::lock_guard lk(g_mtxNonce);
    g_mapNonce.clear();
}

uint32_t ONS_AUTH_HttpChallenge(char *pszRealm, size_t ulRealm, char *pszNonce, size_t ulNonce)
{
    // 12 hex digits and the terminator make 13. The nonce buffer's size is checked by IssueNonce.
    if (pszRealm == nullptr || pszNonce == nullptr || ulRealm < 13)
        return BP_E_PARAM;
    Realm(pszRealm);
    return IssueNonce(kHttpConnId, pszNonce, ulNonce);
}

// A valid answer also renews the nonce for another 300 s, so a client fetching snapshots more
// often than that can keep using one challenge while the entry is kept.
bool ONS_AUTH_HttpNonceValid(const char *pszNonce)
{
    return pszNonce != nullptr && UseNonce(pszNonce, kHttpConnId) == NonceState::VALID;
}
