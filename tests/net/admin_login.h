/*
 * Login of the factory administrator over a test client: the login id the
 * user module hands out, 0 when the login failed. Shared by the module
 * environments that talk to the real gateway and user module.
 */
#ifndef NVR_TESTS_NET_ADMIN_LOGIN_H
#define NVR_TESTS_NET_ADMIN_LOGIN_H

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/bp/bp.h"
#include "src/vmp_msg/vmp_msg_user.h"
#include "tests/support/vmp_client.h"

inline uint32_t TestAdminLogin(VmpClient *pstClient, uint32_t u32Ms)
{
    VMP_LOGIN_ACCOUNT_S stAcc{};
    snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "admin");
    snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "123456");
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

#endif
