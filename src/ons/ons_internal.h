/*
 * Pieces of module "ons" shared between its files.
 */
#ifndef NVR_ONS_ONS_INTERNAL_H
#define NVR_ONS_ONS_INTERNAL_H

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bp/bp.h"
#include "src/vmp_msg/vmp_msg.h"

struct _trp__GetReplayUri;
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
/* Channel of a recording token ("C%hhu/B%u/E%u..."): 0 or 102. */
uint32_t ONS_SE_GetChlByRecToken(const char *pszToken, uint8_t *pu8Chl);
/* Replay address of the request's recording token: 0 or a fault result. */
uint32_t ONS_Replay_GetReplayUri(const struct _trp__GetReplayUri *pstReq, struct _trp__GetReplayUriResponse *pstRsp);
/* The replay address of a recording token on a host and RTSP port: 0 or
 * the failing step's code. */
uint32_t ONS_Replay_PackUri(const char *pszToken, const char *pszHost, uint16_t u16Port, char (&szUri)[128]);
/* Forgets the last client that set the clock (module start). */
void ONS_DEVICE_ClearSetTimeInfo();
/* Sends a built request (header set here) to a module and waits for its
 * answer, which the object decodes: 0 or the failing step's code (a
 * non-zero answer status included). The request is freed; on success the
 * answer stays with the object (its IEs point into it) until an
 * ONS_RSP_GUARD_S of the object ends. */
uint32_t ONS_VMP_SendSync(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, const char *pszDst);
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
