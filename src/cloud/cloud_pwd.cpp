/*
 * Dynamic login passwords: the SDK password of a 30 s window of the
 * service's clock, and the one-time password keyed by the MAC text and the
 * random number sent in the latest (or the one before) cycle.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>

#include "platform/bp/bp_version.h"
#include "platform/sys/sys_clock.h"
#include "src/cloud/cloud_internal.h"
#include "src/frame/core_text.h"

namespace {

// The service's time is cut into windows of this width, and both the check and the generator hash
// a window's start, so both sides must agree on it.
constexpr uint64_t kWindowSec = 30;
// Caps the one-time passwords tried per login. With one step per 10 s, the cap is reached 2540 s
// after the random number's time.
constexpr uint32_t kMaxCounter = 255;
// Ten characters of MAC text followed by ten of the random number; CLOUD_GenerateOTP refuses a key
// of any other length.
constexpr uint32_t kKeyLen = 20;
constexpr uint32_t kDigits = 7;

// A private copy of the g_stCloud fields that the checks need, so that hashing runs without the
// lock. Inputs() copies by the size of these arrays, so none may be larger than its source.
struct PWD_INPUT_S {
    uint32_t bEnable;
    char szDevId[128];
    char szMac[11];
    char szCur[32];
    char szPre[32];
    uint32_t u32CurTime;
    uint32_t u32PreTime;
    CLOUD_SDK_PASSWD_S stSdk;
};

// Takes all fields under one hold of g_mtxCloud, so a random number and its time belong to the
// same cycle. Callers work on the copy after the lock is released.
PWD_INPUT_S Inputs()
{
    std::lock_guard<std::mutex> lk(g_mtxCloud);
    PWD_INPUT_S st{};
    st.bEnable = g_stCloud.bCloudEnable;
    memcpy(st.szDevId, g_stCloud.szDeviceSerialNumber, sizeof(st.szDevId));
    memcpy(st.szMac, g_stCloud.szMacStr, sizeof(st.szMac));
    memcpy(st.szCur, g_stCloud.szCurRandNum, sizeof(st.szCur));
    memcpy(st.szPre, g_stCloud.szPreRandNum, sizeof(st.szPre));
    st.u32CurTime = g_stCloud.u32CurRandTime;
    st.u32PreTime = g_stCloud.u32PreRandTime;
    st.stSdk = g_stCloud.stSDKPasswd;
    return st;
}

/* SDK passwords exist only while the cloud is on and the service has sent
 * its key and clock: otherwise anyone could compute them from the serial. */
bool SdkUsable(const PWD_INPUT_S &st)
{
    // Only the exact value 1 counts as on, here and in __CheckOldRandomPwd.
    return st.bEnable == 1 && st.stSdk.szEk[0] != '\0' && st.stSdk.u64ServerTime != 0;
}

// Moves the stored service time forward by the uptime passed since it was stored. With
// u64ServerTime 1000, u32LocalTime 50 and an uptime of 95, the time is 1045 and the window 1045 /
// 30 = 34, which starts at 1020.
uint64_t Window(const CLOUD_SDK_PASSWD_S &st, bool bLog = false)
{
    uint32_t u32Up = 0;
    (void)BP_Uptime(&u32Up);
    const uint64_t u64Now = st.u64ServerTime + u32Up - st.u32LocalTime;
    if (bLog)
        CLOUD_LOG(BP_LOG_DETAIL, 0,
                  "stSDKPasswd.u64ServerTime:%llu u32CurLocalTime:%u "
                  "stSDKPasswd.u32LocalTime:%u result:%llu",
                  static_cast<unsigned long long>(st.u64ServerTime), u32Up, st.u32LocalTime,
                  static_cast<unsigned long long>(u64Now / kWindowSec));
    return u64Now / kWindowSec;
}

// Hashes "start:key:serial", where the start is a time in seconds that divides by 30, not the
// window's index: window 34 is written as 1020.
void __CLOUD_CreateDynamicSDKPwd(uint64_t u64Start, const char *pszEk, const char *pszDevId, char *pszOut)
{
    char szText[256] = {};
    snprintf(szText, sizeof(szText), "%llu:%s:%s", static_cast<unsigned long long>(u64Start), pszEk, pszDevId);
    (void)CORE_MD5HexStr(szText, static_cast<uint32_t>(strlen(szText)), pszOut);
}

// The text is name, random number, trend password, without separators. The random number comes
// before the trend password, unlike in the parameter list.
uint32_t __CLOUD_CreateUserCheckStr(const char *pszName, const char *pszTrend, const char *pszRand, char *pszOut)
{
    if (pszName == nullptr || pszTrend == nullptr || pszRand == nullptr || pszOut == nullptr)
        return BP_E_PARAM;
    char szText[128] = {};
    snprintf(szText, sizeof(szText), "%s%s%s", pszName, pszRand, pszTrend);
    return CORE_MD5HexStr(szText, static_cast<uint32_t>(strlen(szText)), pszOut);
}

// Returns 1 for a match and 0 otherwise, unlike its neighbours, which return BP_ codes; the caller
// compares with 1.
uint32_t __CheckDynamicSDKPwd(const char *pszPwd)
{
    if (pszPwd == nullptr) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_NULL, "pstDynInfo:%x pcLoginKey:%x", 0u, 0u);
        return 0;
    }
    const PWD_INPUT_S st = Inputs();
    // An empty password is refused before any hashing: szPwd below starts empty and the hash
    // result is not checked, so an empty input would equal a buffer left unfilled.
    if (!SdkUsable(st) || pszPwd[0] == '\0')
        return 0;
    const uint64_t u64W = Window(st.stSdk);
    // The windows on both sides are accepted too, which tolerates clocks that differ slightly. For
    // window 34 the starts tried are 990, 1020 and 1050.
    for (uint64_t w : {u64W - 1, u64W, u64W + 1}) {
        char szPwd[64] = {};
        __CLOUD_CreateDynamicSDKPwd(w * kWindowSec, st.stSdk.szEk, st.szDevId, szPwd);
        if (strcmp(szPwd, pszPwd) == 0)
            return 1;
    }
    return 0;
}

// Expects 8 characters of one-time password followed by a 32-character check string. The check
// string shows which random number the sender used; only then is the one-time password searched
// for.
uint32_t __CheckOldRandomPwd(const char *pszName, const char *pszPwd)
{
    if (pszName == nullptr || pszPwd == nullptr)
        return BP_E_PARAM;
    const PWD_INPUT_S st = Inputs();
    if (st.bEnable != 1) {
        CLOUD_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "cloud is not enable"); /* the cloud is off by default */
        return BP_E_GENERAL;
    }
    char szTrend[9] = {};
    snprintf(szTrend, sizeof(szTrend), "%s", pszPwd);
    // A password of 8 characters or fewer has no check part; the empty string keeps the pointer
    // inside the text and fails the length tests below.
    const char *pszCheck = strlen(pszPwd) > 8 ? pszPwd + 8 : "";
    const auto u32Now = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    char szUser[64] = {};
    const char *pszRand = nullptr;
    uint32_t u32Steps = 0;
    uint32_t u32Ret = __CLOUD_CreateUserCheckStr(pszName, szTrend, st.szCur, szUser);
    if (u32Ret != BP_OK) {
        /* The trend password and the random number stay out of the log. */
        CLOUD_LOG(BP_LOG_ERROR, u32Ret,
                  "Generate user check string, err %u, pcLoginName %s, szTrendPasswd %s, szCurRandNum %s.", u32Ret,
                  pszName, "***", "***");
        return u32Ret;
    }
    if (st.szCur[0] != '\0' && strlen(pszCheck) >= 32 && strncmp(szUser, pszCheck, 32) == 0) {
        pszRand = st.szCur;
        // Counts started 10 s steps: 25 s after the random number's time gives 25 / 10 + 1 = 3, so
        // counters 1 to 3 are tried.
        u32Steps = (u32Now - st.u32CurTime) / 10 + 1;
    } else {
        // The previous random number still counts, so a password made just before a new cycle is
        // not lost.
        if (st.szPre[0] == '\0') {
            CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "PreRandNum is error");
            return BP_E_GENERAL;
        }
        if ((u32Ret = __CLOUD_CreateUserCheckStr(pszName, szTrend, st.szPre, szUser)) != BP_OK) {
            CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Generate user check string err %u", u32Ret);
            return u32Ret;
        }
        if (strlen(pszCheck) < 32 || strncmp(szUser, pszCheck, 32) != 0) {
            CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "User check error");
            return BP_E_GENERAL;
        }
        pszRand = st.szPre;
        u32Steps = (u32Now - st.u32PreTime) / 10 + 1;
    }
    char szKey[kKeyLen + 1];
    // MAC text fills places 0 to 9 and the random number 10 to 19. Spaces stand in for whatever is
    // short, which keeps the length at 20: a MAC of 8 characters leaves two spaces before the
    // random number.
    memset(szKey, ' ', kKeyLen);
    szKey[kKeyLen] = '\0';
    memcpy(szKey, st.szMac, strnlen(st.szMac, 10));
    memcpy(szKey + 10, pszRand, strnlen(pszRand, 10));
    for (uint32_t i = 1; i <= u32Steps && i <= kMaxCounter; i++) {
        char szOtp[10] = {};
        if ((u32Ret = CLOUD_GenerateOTP(szKey, i, szOtp)) != BP_OK) {
            CLOUD_LOG(BP_LOG_ERROR, u32Ret, "Generate OTP passwd err %u", u32Ret);
            return u32Ret;
        }
        if (strncmp(szOtp, szTrend, 8) == 0 && strlen(szTrend) == 8) {
            CLOUD_LOG(BP_LOG_DETAIL, 0, "Trend password equal");
            return BP_OK;
        }
    }
    return BP_E_GENERAL;
}

} // namespace

// A Luhn check digit over the lowest seven decimal digits, so the full 31-bit number may be
// passed. The table holds the digit sum of each doubled digit. For 1234567 the sum from the right
// is 5+6+1+4+6+2+2 = 26, and the result is 4.
uint32_t CLOUD_CalcChecksum(uint32_t u32P)
{
    static constexpr uint32_t kDoubled[10] = {0, 2, 4, 6, 8, 1, 3, 5, 7, 9};
    uint32_t u32Sum = 0;
    for (uint32_t u32Pos = 0; u32Pos < 7; u32Pos++, u32P /= 10) {
        const uint32_t u32Digit = u32P % 10;
        u32Sum += (u32Pos % 2 == 0) ? kDoubled[u32Digit] : u32Digit;
    }
    // The outer remainder turns 10 into 0 when the sum divides by 10; otherwise the check digit
    // would carry into the password.
    return (10 - u32Sum % 10) % 10;
}

// An HMAC-SHA1 one-time password with a check digit at its end. pszOut needs room for 10 bytes.
uint32_t CLOUD_GenerateOTP(const char *pszKey, uint64_t u64Counter, char *pszOut)
{
    if (pszKey == nullptr || pszOut == nullptr)
        return BP_E_PARAM;
    if (strlen(pszKey) != kKeyLen) {
        /* the key carries the random number: never logged */
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Key strlen error, pcKey %s", "***");
        return BP_E_GENERAL;
    }
    // The counter goes in lowest byte first, so counter 1 is 01 followed by seven zero bytes. RFC
    // 4226 puts the highest byte first, so a standard HOTP generator gives other values.
    uint8_t au8Msg[8];
    for (uint32_t i = 0; i < 8; i++)
        au8Msg[i] = static_cast<uint8_t>(u64Counter >> (8 * i));
    uint8_t au8Digest[20] = {};
    unsigned int u32DigestLen = 0;
    if (HMAC(EVP_sha1(), pszKey, static_cast<int>(kKeyLen), au8Msg, sizeof(au8Msg), au8Digest, &u32DigestLen) ==
            nullptr ||
        u32DigestLen != sizeof(au8Digest)) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to call CLOUD_Truncate");
        return BP_E_GENERAL;
    }
    memset(pszOut, 0, 8);
    // The offset is 0 to 15, so the four bytes read end at index 18 at the latest, inside the
    // 20-byte digest.
    const uint32_t u32Off = au8Digest[19] & 0x0F;
    const uint32_t u32P = (static_cast<uint32_t>(au8Digest[u32Off] & 0x7F) << 24) |
                          (static_cast<uint32_t>(au8Digest[u32Off + 1]) << 16) |
                          (static_cast<uint32_t>(au8Digest[u32Off + 2]) << 8) | au8Digest[u32Off + 3];
    static_assert(kDigits == 7);
    // Seven digits plus the check digit, padded with zeros: 1234567 gives "12345674" and 42 gives
    // "00000422". The largest value, 99999999, still fits eight places.
    snprintf(pszOut, 10, "%08u", (u32P % 10000000u) * 10 + CLOUD_CalcChecksum(u32P));
    if (pszOut[0] == '\0') {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to call CLOUD_Truncate");
        return BP_E_GENERAL;
    }
    return BP_OK;
}

void CLOUD_GetDynamicSDKPwd(char *pszPrev, char *pszCur, char *pszNext)
{
    if (pszPrev == nullptr || pszCur == nullptr || pszNext == nullptr) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_NULL, "pcPreLoginKey:%p pcCurLoginKey:%p pcNextLoginKey:%p",
                  static_cast<void *>(pszPrev), static_cast<void *>(pszCur), static_cast<void *>(pszNext));
        return;
    }
    // Cleared before the state is looked at, so a caller gets three empty strings when SDK
    // passwords are not usable.
    pszPrev[0] = pszCur[0] = pszNext[0] = '\0';
    const PWD_INPUT_S st = Inputs();
    if (!SdkUsable(st))
        return;
    const uint64_t u64W = Window(st.stSdk, true);
    __CLOUD_CreateDynamicSDKPwd((u64W - 1) * kWindowSec, st.stSdk.szEk, st.szDevId, pszPrev);
    __CLOUD_CreateDynamicSDKPwd(u64W * kWindowSec, st.stSdk.szEk, st.szDevId, pszCur);
    __CLOUD_CreateDynamicSDKPwd((u64W + 1) * kWindowSec, st.stSdk.szEk, st.szDevId, pszNext);
    /* The keys themselves are never logged: only that they were made. */
    CLOUD_LOG(BP_LOG_DETAIL, 0, "pcPreLoginKey:%s", "***");
    CLOUD_LOG(BP_LOG_DETAIL, 0, "pcCurLoginKey:%s", "***");
    CLOUD_LOG(BP_LOG_DETAIL, 0, "pcNextLoginKey:%s", "***");
}

// Tries the one-time password first and falls through to the SDK password on any failure there.
// The SDK password is not tied to a user name, so pszUserName matters only to the first check,
// which takes its arguments in the opposite order.
uint32_t CLOUD_CheckDynamicPwd(const char *pszPwd, const char *pszUserName)
{
    if (__CheckOldRandomPwd(pszUserName, pszPwd) == BP_OK)
        return BP_OK;
    if (__CheckDynamicSDKPwd(pszPwd) == 1)
        return BP_OK;
    return BP_E_NOAUTH;
}
