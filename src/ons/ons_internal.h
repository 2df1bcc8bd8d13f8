/*
 * Pieces of module "ons" shared between its files.
 */
#ifndef NVR_ONS_ONS_INTERNAL_H
#define NVR_ONS_ONS_INTERNAL_H

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/bp/bp_http.h"
#include "src/vmp_msg/vmp_msg.h"

/* Results of the ONVIF services (256..352) that several services answer;
 * each file names the ones it uses in its own unnamed namespace. */
namespace ons_fault {
inline constexpr uint32_t kOutOfMemory = 256;
inline constexpr uint32_t kNoProfile = 291;
inline constexpr uint32_t kNoConfig = 292;
inline constexpr uint32_t kInvalidArgs = 320;
inline constexpr uint32_t kInvalidArgVal = 321;
inline constexpr uint32_t kNotSupported = 325;
inline constexpr uint32_t kAction = 326;
inline constexpr uint32_t kInvalidInputToken = 334;
inline constexpr uint32_t kConfigModify = 340;
inline constexpr uint32_t kNoPtzConfig = 349;
} // namespace ons_fault

struct _trp__GetReplayUri;
struct tds__Service;
struct _trp__GetReplayUriResponse;

/* Qualified element names of the declared operations the server does not
 * offer (generated with their 325 bodies). */
extern "C" const char *const gapszOnsUnofferedOps[];
extern "C" const size_t gulOnsUnofferedOpsNum;

/* The handed-over sockets not yet served (a copy taken under the queue's
 * lock). */
std::vector<int> ONS_QueuedFds();
/* Applies the copied system events on the server thread and frees them. */
void ONS_DrainSysEvents();
/* Text and port of an IPv4 or IPv6 socket address (an IPv4-mapped IPv6
 * address as plain IPv4): 0, 100 or 102. */
uint32_t ONS_PUB_ConvertComSockaddr(const struct sockaddr_storage *pstAddr, size_t ulSize, char *pszOut,
                                    uint16_t *pu16Port);
/* Local address of the context's connection as text: 0 or 102. */
uint32_t ONS_GetDeviceIPBySoap(struct soap *pstSoap, size_t ulSize, char *pszOut);
/* Whether the request's URL host is the connection's local address. */
uint32_t ONS_PUB_IsInternalNet(struct soap *pstSoap, bool *pbInternal);
/* The host the client addressed (the request's Host): 0 or 102. */
uint32_t ONS_PUB_RequestHost(struct soap *pstSoap, size_t ulSize, char *pszOut);
/* Address and ONVIF port (the HTTP port) that service addresses carry for
 * the current request: 0 or the store's code. */
uint32_t ONS_PUB_GetDeviceIPAndPort(size_t ulSize, char *pszAddr, uint16_t *pu16OnvifPort);
/* The host of an "http://" URL: 0, 101 or 102. */
uint32_t ONS_PUB_Parse_URL(const char *pszUrl, size_t ulSize, char *pszHost);
void ONS_ServerResetForTest();
/* What the request's UsernameToken is worth against a user's candidate
 * passwords. Only WRONG is a failed password; the others are refused
 * without counting. */
enum ONS_TOKEN_E {
    ONS_TOKEN_OK,        /* a candidate's digest, fresh, first use (*pulMatch: which) */
    ONS_TOKEN_WRONG,     /* a digest of none of the candidates */
    ONS_TOKEN_TEXT,      /* a plain-text password: refused, it crossed the network in clear */
    ONS_TOKEN_MALFORMED, /* no nonce, date or digest that reads */
    ONS_TOKEN_STALE,     /* right password, Created too old */
    ONS_TOKEN_AHEAD,     /* right password, Created too far ahead */
    ONS_TOKEN_REPLAYED,  /* right password, the same token seen before */
};
ONS_TOKEN_E ONS_PUB_CheckToken(struct soap *pstSoap, const char *const *ppszPwd, size_t ulNum, size_t *pulMatch);
/* Tests: forget the tokens seen. */
void ONS_PUB_TokenReset();

/* ---- The snapshot address (ons_snapshot.cpp) ---- */
/* Channel and stream of "/cgi-bin/main-cgi?json={"cmd":827,"url":"CCCSS"}"
 * (the query percent-encoded or not): false for any other target. */
bool ONS_SNAP_ParseTarget(const char *pszTarget, uint32_t *pu32Chl, uint32_t *pu32Stream);
/* Whether a request is a GET of the snapshot address. */
bool ONS_SNAP_IsSnapshotRequest(const BP_HTTP_HEAD_S *pstHead);
/* Hands the connection and its whole request to the picture worker, which
 * answers and closes it. */
void ONS_SNAP_Take(int s32Fd, const BP_HTTP_HEAD_S &stHead, std::string &&strReq);
/* Stops the picture worker and drops what waits for it (tests). */
void ONS_SNAP_Reset();
/* Digest challenge of the snapshot address: the realm and a new nonce. */
uint32_t ONS_AUTH_HttpChallenge(char *pszRealm, size_t ulRealm, char *pszNonce, size_t ulNonce);
/* Whether a nonce was issued by ONS_AUTH_HttpChallenge and is still fresh. */
bool ONS_AUTH_HttpNonceValid(const char *pszNonce);
/* Channel of a recording token ("C%hhu/B%u/E%u..."): 0 or 102. */
uint32_t ONS_SE_GetChlByRecToken(const char *pszToken, uint8_t *pu8Chl);
/* Replay address of the request's recording token: 0 or a fault result. */
uint32_t ONS_Replay_GetReplayUri(const struct _trp__GetReplayUri *pstReq, struct _trp__GetReplayUriResponse *pstRsp);
/* The replay address of a recording token on a host and RTSP port: 0 or
 * the failing step's code. */
uint32_t ONS_Replay_PackUri(const char *pszToken, const char *pszHost, uint16_t u16Port, char (&szUri)[128]);
/* Rows of GetServices, one per service: address, version and, when
 * s32IncludeCap is 1, the service's capability text (the media, receiver
 * and event rows are declared with their services). */
void ONS_DEVICE_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc);
void ONS_DEVICEIO_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc);
void ONS_IMG_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc);
void ONS_PTZ_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc);
void ONS_SE_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc);
void ONS_REPLAY_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc);
void ONS_ANA_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc);
/* Forgets the last client that set the clock (module start). */
void ONS_DEVICE_ClearSetTimeInfo();
/* Sends a built request (header set here) to a module and waits for its
 * answer, which the object decodes: 0 or the failing step's code (a
 * non-zero answer status included). The request is freed; on success the
 * answer stays with the object (its IEs point into it) until an
 * ONS_RSP_GUARD_S of the object ends. */
/* Where a synchronous request stopped, for callers that log each step in
 * their own words. */
enum ONS_ASK_STEP_E : uint32_t {
    ONS_ASK_DONE = 0,
    ONS_ASK_NO_MODULE,
    ONS_ASK_NOT_SENT, /* not sent or not answered in time */
    ONS_ASK_REFUSED,  /* answered with a non-zero status */
    ONS_ASK_UNDECODED,
};
uint32_t ONS_VMP_SendSync(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, const char *pszDst,
                          ONS_ASK_STEP_E *peStep = nullptr);
struct ONS_RSP_GUARD_S {
    VMP_MSG_OBJ_S *pstObj;
    ~ONS_RSP_GUARD_S()
    {
        if (pstObj != nullptr && pstObj->pstRspMsg != nullptr) {
            BP_FreeMsgData(pstObj->pstRspMsg);
            pstObj->pstRspMsg = nullptr;
        }
    }
};

#endif
