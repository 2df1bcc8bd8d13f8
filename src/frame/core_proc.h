/*
 * Process helpers for the modules: running system tools (waited for or in
 * the background), starting, finding and stopping the web-server program's
 * HTTPS and plain-HTTP instances, converting a client's stream parameters
 * into the media driver's values, resolution codes, RTSP addresses of
 * recordings, and answering a request with a response that has no IE.
 *
 * Every function may be called from any thread. Programs are started
 * through the platform command runner (posix_spawn, argument vectors): the
 * child runs in a new session with every descriptor above 2 closed and
 * stdin on /dev/null.
 */
#ifndef NVR_FRAME_CORE_PROC_H
#define NVR_FRAME_CORE_PROC_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bp/bp_msg.h"
#include "src/vmp_msg/vmp_types.h"

/* ---- Running programs ----
 *
 * Shell command texts are for texts the program itself composes from
 * constants. A value that did not come from the program (a name, an
 * address or a number read from a client, a camera, a file or the
 * configuration) may be formatted into such a text only as a number
 * ("%u") or after CORE_IsShellWord accepted it; anything else is run with
 * the argument-vector forms, which no shell ever parses.
 */

/* Wait status of a command that was never run: exit code 112. */
#define CORE_PROC_STATUS_REFUSED (112 << 8)

/* true for a non-empty text of at most 64 characters made only of letters,
 * digits and ". _ : -" that does not begin with '-': an address, interface
 * name or number that cannot change what a shell line does. */
bool CORE_IsShellWord(const char *pszText);

/* Runs "/bin/sh -c '{ <command>; }'" (no second ';' when the command ends
 * with one) and waits for it. Returns the wait status (bits 0-7 the ending
 * signal, 8-15 the exit code). A text that is empty, longer than the
 * 1000-byte wrapped form, or holds a character other than letters, digits,
 * blanks and ". , : / _ - = + @ % ; & | > <" is not run and gives
 * CORE_PROC_STATUS_REFUSED (logged). 101 for nullptr; -1 when no child
 * could be started or its status was lost (logged). Blocks the caller until
 * the command ends. */
int32_t CORE_StartProgress(const char *pszCmd);
/* The same for a program and its arguments, without a shell. */
int32_t CORE_StartProgressArgv(const std::vector<std::string> &vecArgv);

/* Starts the command (as above, same checks) in the background and returns
 * at once: 0 when the child was started, 100 when not (refused texts
 * included). The child is reaped by CORE_ReapBgProgress. */
uint32_t CORE_StartBgProgress(const char *pszCmd);
uint32_t CORE_StartBgProgressArgv(const std::vector<std::string> &vecArgv);
/* Reaps the background children that have ended; returns how many are
 * still running. Called by the helpers here before they start or look for
 * programs; others may call it at any time. */
uint32_t CORE_ReapBgProgress();

/* The command line of a host process, split at its NUL bytes; false when
 * it cannot be read (the process is gone). */
bool CORE_ReadProcCmdline(pid_t pid, std::vector<std::string> *pvecArgs);

/* ---- Web server ----
 * Instances are found by their command line in /proc: an argument whose
 * file name is CORE_WEB_PROGRAM followed by "-ssl_certificate" (HTTPS) or
 * "-cgi_pattern" (plain HTTP). With a root prefix other than "/", only
 * processes started under that root (NVR_ROOT in their environment) count,
 * so a rooted system never touches another's. */

#define CORE_WEB_PROGRAM "mongoose"
#define CORE_HTTPS_CERT_FILE "/var/runtime/ssl/pem.pem"
#define CORE_WEB_DOC_ROOT "/program/www"
#define CORE_WEB_CGI_PATTERN "/program/www/cgi-bin/*"

/* Brings the HTTPS instance to the wanted state: one is started on
 * u32Port (a TLS port) when u32Enable is 1 and none runs; running ones are
 * stopped (SIGTERM) when u32Enable is 0; when /proc cannot be read any
 * instance is stopped and, with u32Enable 1, one started. 0, or 112 when a
 * start failed ("Failed to start https server[err:%lu]"). */
uint32_t CORE_ServerHttps(uint32_t u32Enable, uint32_t u32Port);
/* Stops (SIGTERM) the plain-HTTP instances when any runs; the port
 * settings call it when the HTTP port changes. 0. */
uint32_t __CORE_CheckHttpPidNum();

/* ---- Media driver values (an unknown input is logged, code 112) ---- */

/* NAT flag: 0, 1, 2 unchanged; other values give 0. */
void CORE_Conver2DrvNatMode(uint32_t u32NatFlag, uint32_t *pu32DrvMode);
/* Link mode: 1 gives 0, 2 gives 2, 0 gives 1; other values give 1. */
void CORE_Conver2DrvLinkMode(uint32_t u32LinkMode, uint32_t *pu32DrvMode);
/* Encapsulation 0-4 gives 1-5 (another: 4), then the prefix 0-4 ORs in
 * 0x20, 0x40, 0xC0, 0x100, 0x240 (another: 0x20). */
void CORE_Conver2DrvStreamMode(uint32_t u32EncType, uint32_t u32Prefix, uint32_t *pu32DrvMode);

/* ---- Resolutions ---- */

/* 0 when either side is 0; 176x144 1, 352x288 2, 704x576 3, 720x576 4,
 * 1280x720 5, 1920x1080 6; else width x 10^(digits of width) + height, or
 * 0 when that does not fit 32 bits. */
uint32_t CORE_GetResolutionCode(uint32_t u32Width, uint32_t u32Height);
/* Inverse: code 0 (or a missing output) writes nothing; 1-6 the pairs
 * above; else divisor 10^(digits of code / 2): width = code / divisor,
 * height = code % divisor, both cut to 16 bits. */
void CORE_GetResolutionByCode(uint32_t u32Code, uint16_t *pu16Width, uint16_t *pu16Height);
/* Decimal digits of a value; 1 for 0. */
uint32_t CORE_CountDigits(uint64_t u64Value);

/* ---- Replay addresses ---- */

struct CORE_REPLAY_ADDR_S {
    char szHost[64];   /* host text, NUL-terminated within the field */
    uint16_t u16Port;  /* RTSP port */
    uint8_t u8Chl;     /* channel number */
};

struct CORE_REPLAY_TYPE_S {
    uint64_t u64RecType; /* record type mask */
    char szType[64];     /* type text, NUL-terminated within the field */
};

/* "rtsp://%s:%u/c%u/b%u/e%u/replay/", or without a range
 * "rtsp://%s:%u/c%u/replay/", into pszOut of u32Size bytes (cut, always
 * terminated). 0; 101 for a missing input or output; 112 when the address
 * does not fit 128 bytes ("The Url exceed the max len."). */
uint32_t CORE_PackCommonReplayUrl(const CORE_REPLAY_ADDR_S *pstAddr, const VMP_TIME_RANGE_S *pstRange, uint32_t u32Size,
                                  char *pszOut);
/* As above with "replay/type%llu/%s/" and the record type and its text. */
uint32_t CORE_PackTypeReplayUrl(const CORE_REPLAY_ADDR_S *pstAddr, const VMP_TIME_RANGE_S *pstRange,
                                const CORE_REPLAY_TYPE_S *pstType, uint32_t u32Size, char *pszOut);

/* ---- Response without IEs ---- */

/* Turns the request pstMsg (the caller's, whose header is reused) into a
 * response without IEs - type 2 status 0 for u32Status 0, else type 3 with
 * the status - and sends it from module handle hMod. The caller still owns
 * and frees pstMsg. 0 (a failed send is only logged); 101 for nullptr. */
uint32_t CORE_SendNoBobyRspByReqHeader(uint32_t hMod, uint32_t u32Status, BP_MSG_HEAD_S *pstMsg);

/* True when the message came from a client through the gateway (its
 * source is the module "adapter"), as the receiving module hMod sees it. */
bool CORE_IsFromGateway(uint32_t hMod, const BP_MSG_HEAD_S *pstMsg);
/* The answer code of a request its decoder refused (u32Decode): a client's
 * request without IE 2 is refused as such (105), whatever else the decoder
 * found missing; otherwise u32Decode, or 102 when that is 0. */
uint32_t CORE_DecodeFailCode(uint32_t hMod, BP_MSG_HEAD_S *pstReq, uint32_t u32Decode);

/* The caller of a request that needs no right: a client's request (through
 * the gateway) must carry IE 2 (pstUser; 105 without it) naming a live
 * login (USER_CheckLoginId's code otherwise); a request of another module
 * passes. */
uint32_t CORE_CheckLiveCaller(uint32_t hMod, const BP_MSG_HEAD_S *pstReq, const VMP_USER_LOG_INFO_S *pstUser);

#endif
