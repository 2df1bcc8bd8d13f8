/*
 * Password helpers of the platform: the strong-password rule and the
 * administrator's maintenance password of the day.
 *
 * Stateless and thread-safe.
 */
#ifndef NVR_PLATFORM_BP_BP_PASSWD_H
#define NVR_PLATFORM_BP_BP_PASSWD_H

#include <cstdint>

/* Size of the day's password buffer: at most 63 characters and a NUL. */
#define BP_DAY_PASSWD_SIZE 64u

/* *pu32Strong = 1 when the password (at most 64 characters read) has at
 * least 8 characters of at least two of the kinds digit, lower case,
 * upper case, other; else 0. 0, or 101 for a missing argument. */
uint32_t BP_JudgeStrongPasswd(const char *pszPwd, uint32_t *pu32Strong);

/* The maintenance password of the day for the device serial number, for
 * the day of the platform clock's time of day (UTC): the first 16
 * characters of the lower-case hexadecimal MD5 of "<serial>:<YYYY-MM-DD>",
 * NUL-filled to BP_DAY_PASSWD_SIZE bytes. Anyone who knows the serial
 * number can compute it, so callers offer it only when a setting says so.
 * 0, 101 for a missing argument, 102 for an empty serial number, 100 when
 * the digest fails. */
uint32_t BP_GetNewEncryptPasswd4Today(const char *pszSerial, char *pszPasswd);

#endif
