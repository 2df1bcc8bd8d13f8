/*
 * Cloud dynamic passwords as the login road and the ONVIF and RTSP password
 * checks ask for them (defined by the cloud client, src/cloud). Any thread.
 */
#ifndef NVR_NET_CLOUD_LOGIN_STUB_H
#define NVR_NET_CLOUD_LOGIN_STUB_H

#include <cstdint>

/* 0 when the password is a valid cloud dynamic password of the user, else 105. */
uint32_t CLOUD_CheckDynamicPwd(const char *pszPwd, const char *pszUserName);
/* Fills the three 64-byte buffers with the passwords of the previous,
 * current and next window; nothing when any buffer is missing. */
void CLOUD_GetDynamicSDKPwd(char *pszPrev, char *pszCur, char *pszNext);
/* The port mapping or the external address changed: the cloud client cuts
 * the wait and registers at once when a cycle is pending; 0. */
uint32_t CLOUD_PortOrIpAddrChangeProc();

#endif
