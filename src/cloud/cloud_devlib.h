/*
 * The cloud device library: one device per recorder, STUN keep-alive of two
 * public UDP mappings, NAT type, hole punching towards a remote client
 * announced by the cloud service, and tunnel sessions with a keep-alive
 * echo server. Results: 0 or a small negative number. The library owns its
 * records; callbacks run on library threads and must copy what they keep.
 */
#ifndef NVR_CLOUD_CLOUD_DEVLIB_H
#define NVR_CLOUD_CLOUD_DEVLIB_H

#include <cstdint>

#include "src/cloud/cloud.h"

constexpr uint32_t CLOUD_MAX_INSTANCE_COUNT = 64;
constexpr uint16_t CLOUD_STUN_FIRST_PORT = 30002;
constexpr uint16_t CLOUD_STUN_LAST_PORT = 32000;
constexpr uint16_t CLOUD_ECHO_FIRST_PORT = 10000;

using StunInfo = CLOUD_STUN_INFO_S;
struct CloudDevice;
struct CloudHandle;

typedef int32_t (*CLOUD_STUN_INFO_CB)(CloudDevice *pstDev);
typedef int32_t (*CLOUD_TUNNEL_CONNECTED_CB)(CloudDevice *pstDev, const char *pszSessionId);

CloudDevice *Libcloud_CreateDevice(const char *pszDeviceId);
int32_t Libcloud_DeviceSetStunInfoChangedCallBack(CloudDevice *pstDev, void *pCtx, CLOUD_STUN_INFO_CB pfn);
int32_t Libcloud_SetDDNSURL(const char *pszUrl, CloudDevice *pstDev);
int32_t Libcloud_DeviceSetTunnelConnectedCallBack(CloudDevice *pstDev, void *pCtx, CLOUD_TUNNEL_CONNECTED_CB pfn);
/* 0 started; -1 already started; -2 the NAT-type thread did not start. */
int32_t Libcloud_DeviceStartCloud(CloudDevice *pstDev, const char *pszStunServer);
/* 0 added; -1 the tunnel refused; -2 no such session; -3 empty id. */
int32_t Libcloud_AddT2URule(CloudHandle *pstHandle, const char *pszSessionId, uint32_t u32Mode,
                            const char *pszService, const char *pszAddr, uint16_t u16Port);
/* 0 closed; -1 no such session. */
int32_t Libcloud_CloseT2USession(CloudHandle *pstHandle, const char *pszSessionId);
/* Deletes the device on its own thread (it waits for the echo servers'
 * countdowns); 0 when that thread started. */
int32_t Libcloud_DeleteDevice(CloudDevice *pstDev);
/* The same, waiting until the device is gone. */
int32_t Libcloud_DeleteDeviceWait(CloudDevice *pstDev);
/* Log sink of the library (and of the tunnel); none by default. */
void Libcloud_SetLogSink(void (*pfnSink)(int s32Level, const char *pszText));
const char *Libcloud_GetUrl(uint32_t u32Index);

/* Device fields the cloud client reads. */
CloudHandle *Libcloud_DeviceHandle(CloudDevice *pstDev);
StunInfo Libcloud_DeviceStunInfo(CloudDevice *pstDev);
/* Tests: the session table entry index of a session id (-1 none), and the
 * two STUN sockets' local ports (0 when closed). */
int32_t Libcloud_SessionIndex(CloudHandle *pstHandle, const char *pszSessionId);
void Libcloud_StunPorts(CloudHandle *pstHandle, uint16_t *pu16First, uint16_t *pu16Second);
uint16_t Libcloud_EchoPort(CloudHandle *pstHandle, const char *pszSessionId);

#endif
