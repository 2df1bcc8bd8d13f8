/*
 * Rates a password by length and character mix, and derives a maintenance password from a serial
 * number and the UTC date. Both functions keep no state, check their pointers first and leave the
 * caller's output untouched on failure.
 */
#include "platform/bp/bp_passwd.h"

#include <cstring>
#include <ctime>

#include "platform/bp/bp_md5.h"
#include "platform/bp/bp_sys.h"
#include "platform/bp/bp_types.h"
#include "platform/sys/sys_clock.h"

uint32_t BP_JudgeStrongPasswd(const char *pszPwd, uint32_t *pu32Strong)
{
    if (pszPwd == nullptr || pu32Strong == nullptr)
        return BP_E_NULL;
    // One bit per kind of character, counted at the end: "abcdefg1" sets bits 2 and 1 and passes
    // at length 8, while "abcdefgh" sets one bit and fails.
    uint32_t u32Kinds = 0;
    const size_t ulLen = strnlen(pszPwd, 64);
    for (size_t i = 0; i < ulLen; ++i) {
        const char c = pszPwd[i];
        if (c >= '0' && c <= '9')
            u32Kinds |= 1;
        else if (c >= 'a' && c <= 'z')
            u32Kinds |= 2;
        else if (c >= 'A' && c <= 'Z')
            u32Kinds |= 4;
        else
            u32Kinds |= 8;
    }
    *pu32Strong = (ulLen >= 8 && __builtin_popcount(u32Kinds) >= 2) ? 1 : 0;
    return BP_OK;
}

uint32_t BP_GetNewEncryptPasswd4Today(const char *pszSerial, char *pszPasswd)
{
    if (pszSerial == nullptr || pszPasswd == nullptr)
        return BP_E_NULL;
    if (pszSerial[0] == '\0')
        return BP_E_PARAM;
    const time_t tNow = static_cast<time_t>(SYS_ClockRealTimeSec());
    struct tm stTm {};
    if (gmtime_r(&tNow, &stTm) == nullptr)
        return BP_E_FAILED;
    char szText[128];
    const int s32Len = BP_snprintf(szText, sizeof(szText), "%.63s:%04d-%02d-%02d", pszSerial, stTm.tm_year + 1900,
                                   stTm.tm_mon + 1, stTm.tm_mday);
    char szHex[BP_MD5_HEX_SIZE];
    if (s32Len <= 0 || BP_MD5Extend(szText, static_cast<uint32_t>(s32Len), szHex, sizeof(szHex)) != 0)
        return BP_E_FAILED;
    // Clears the full 64 bytes, so the caller's buffer must be that large; this also ends the 16
    // characters with a NUL.
    memset(pszPasswd, 0, BP_DAY_PASSWD_SIZE);
    memcpy(pszPasswd, szHex, 16);
    return BP_OK;
}
