/*
 * Module "ons": the recorder's own ONVIF device server. One server thread
 * serves the ONVIF port and the sockets the web server hands over (kind
 * 1024), one connection and one request at a time.
 */
#ifndef NVR_ONS_ONS_H
#define NVR_ONS_ONS_H

#include <cstdint>

#include "platform/bp/bp.h"
#include "src/oag/onvif/oag_soap.h"

#define ONS_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_OAG, __VA_ARGS__)

/* Socket hand-over kind of ONVIF connections accepted by the web server. */
inline constexpr uint32_t ONS_SOCK_KIND_ONVIF = 1024;
/* Result of a served connection whose request a service keeps to answer
 * later. */
inline constexpr int ONS_SERVE_KEPT = 255;

/* ---- Module-wide state ------------------------------------------------------ */
uint32_t ONS_PUB_GetModuleID();
uint32_t ONS_PUB_GetModuleHandle();
/* The next request sequence number (atomic: every thread of the module
 * builds requests). */
uint32_t ONS_PUB_GetSeqNum();
uint16_t ONS_PUB_GetOnvifPort();
void ONS_PUB_SetOnvifPort(uint16_t u16Port);
/* Dotted address of the device, the fallback of service addresses. */
const char *ONS_PUB_GetDeviceIPStr();
bool ONS_PUB_IsBackupMode();

/* The context of the request being served (server thread only). */
extern struct soap *gpstOnsCurSoap;

/* ---- Request server ---------------------------------------------------------- */
/* Starts the server thread on the current ONVIF port: 0 or the thread
 * error. */
uint32_t ONS_StartServer();
/* Stops the server thread and waits for its end (port change, tests). */
void ONS_StopServer();
/* Hand-over callback of kind 1024: queues the socket for the server thread. */
void ONS_SocketLineProc(int s32Fd, void *pArg);
/* Serves one connected socket on the calling thread (tests, fuzzing): the
 * socket is closed on return. */
int ONS_ServeFd(int s32Fd);
/* Serves one context made by the caller (ONS_InitSoapCtx, its socket or
 * I/O hooks set) and frees it. */
int ONS_ServeCtx(struct soap *pstSoap);
/* Initialises a context with the server's modes, time-outs, namespaces and
 * plug-ins. */
void ONS_InitSoapCtx(struct soap *pstSoap);
/* 0 when the first body element may be served in this work mode, else the
 * fault result of 325 (fault set in the context). */
int ONS_PUB_CheckRequestAllowed(struct soap *pstSoap);
/* Arms the action run once after the next request answered in whole. */
void ONS_SetAfterRsp(void (*pfnAction)(void *), void *pArg);

/* ---- Faults ------------------------------------------------------------------ */
/* 0 for 0; otherwise 12 (SOAP_FAULT) with the fault of the code set in the
 * current context (104 answers as 256; codes outside 256..352 leave the
 * library's generic fault). */
int ONS_ProcessResult(uint32_t u32Result);
/* The first subcode and the reason of fault code u32Code (256..352);
 * false for a code without a row. */
bool ONS_FaultText(uint32_t u32Code, const char **ppszSub, const char **ppszReason);
/* Answer of every operation the server does not offer: fault 325. */
extern "C" int ONS_PUB_NotOffered(struct soap *pstSoap);

/* ---- Logins ------------------------------------------------------------------ */
inline constexpr uint32_t ONS_NO_RIGHT = 0xFFFF;
/* 0, or 12 with "Sender not Authorized" / "Remote user with weak password"
 * set in the current context. */
int ONS_PUB_Verify();
int ONS_PUB_VerifyByChl(uint32_t u32Right, uint32_t u32Chl);
int ONS_PUB_VerifyByMultiChl(uint32_t u32Right, uint32_t u32Count, const uint32_t *pu32Chls);
/* No login asked: the request's Security header is dropped. */
void ONS_PUB_NoVerify(struct soap *pstSoap);

/* ---- Helpers ------------------------------------------------------------------ */
void *ONS_PUB_SoapMallocZero(size_t ulSize);
char *ONS_PUB_SoapStrdup(const char *pszText);
/* A GetServices entry of one service: XAddr "http://<addr>:<port>/onvif/<path>",
 * its version and, when s32IncludeCap is 1, pszCaps as the capabilities'
 * XML text. Logs "Invalid input param" or "Failed to malloc memory.". */
/* pszXAddr: the service's address already formatted with pszAddr and the
 * port; pszAddr only says there is an address at all. */
void ONS_PUB_FillService(struct tds__Service *pstSvc, const char *pszAddr, const char *pszXAddr, int s32Major,
                         int s32Minor, int s32IncludeCap, const char *pszCaps);

/* How the process ends after a firmware-upgrade answer (tests replace it;
 * nullptr restores the real end). */
void ONS_SetProcessExit(void (*pfnExit)(int));

/* Tests: stop the server and forget the module's state. */
void ONS_ResetForTest();

#endif
