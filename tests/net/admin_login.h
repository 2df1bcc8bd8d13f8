/*
 * Logins over a test client (the factory administrator, an operator it
 * adds): the login id the user module hands out, 0 when the login failed.
 * Shared by the module environments that talk to the real gateway and
 * user module.
 */
#ifndef NVR_TESTS_NET_ADMIN_LOGIN_H
#define NVR_TESTS_NET_ADMIN_LOGIN_H

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/bp/bp.h"
#include "src/vmp_msg/vmp_msg_user.h"
#include "tests/support/vmp_client.h"

/* Login of an account over a test client: the login id, 0 when it failed. */
inline uint32_t TestLogin(VmpClient *pstClient, const char *pszUser, const char *pszPassword, uint32_t u32Ms)
{
    VMP_LOGIN_ACCOUNT_S stAcc{};
    snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", pszUser);
    snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", pszPassword);
    VMP_SERVER_ADDR_S stAddr{};
    EXPECT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr));
    VMP_LOGIN_TYPE_S stKind{};
    VmpFrame stRsp;
    EXPECT_TRUE(pstClient->Call(VmpRequest(VMP_MSG_USER_LOGIN, pstClient->NextSeq())
                                    .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                    .Ie(VMP_IE_SERVER_ADDR, stAddr)
                                    .Ie(VMP_IE_LOGIN_TYPE, stKind),
                                &stRsp, u32Ms));
    VMP_USER_LOG_INFO_S st{};
    return stRsp.IeAs(VMP_IE_USER_LOG, &st) ? st.u32LoginID : 0;
}

inline uint32_t TestAdminLogin(VmpClient *pstClient, uint32_t u32Ms)
{
    return TestLogin(pstClient, "admin", "123456", u32Ms);
}

/* An operator account added by the administrator's login u32Admin on
 * pstAdmin, with channel bit maps of rights 4 (live), 6 (playback) and 13
 * (backup), then logged in on pstClient: its login id, 0 on failure. */
inline uint32_t TestOperatorLogin(VmpClient *pstAdmin, uint32_t u32Admin, VmpClient *pstClient, const char *pszName,
                                  uint32_t u32Live, uint32_t u32Play, uint32_t u32Backup, uint32_t u32Ms)
{
    VMP_USER_INFO_IE_S stInfo{};
    snprintf(stInfo.szUserName, sizeof(stInfo.szUserName), "%s", pszName);
    snprintf(stInfo.szPassword, sizeof(stInfo.szPassword), "%s", "op-pass");
    VMP_USER_AUTH_S stAuth{};
    stAuth.u8UserType = 1;
    stAuth.u32LiveBits = u32Live;
    stAuth.u32PlaybackBits = u32Play;
    VMP_USER_AUTH_EXT_S stExt{};
    stExt.u32BackupBits = u32Backup;
    VmpFrame stRsp;
    EXPECT_TRUE(pstAdmin->Call(VmpRequest(VMP_MSG_ADD_USER, pstAdmin->NextSeq())
                                   .UserLog(u32Admin)
                                   .Ie(VMP_IE_USER_INFO, stInfo)
                                   .Ie(VMP_IE_USER_AUTH, stAuth)
                                   .Ie(VMP_IE_USER_AUTH_EXT, stExt),
                               &stRsp, u32Ms));
    EXPECT_EQ(0u, stRsp.stHead.u16Status);
    return TestLogin(pstClient, pszName, "op-pass", u32Ms);
}

#endif
