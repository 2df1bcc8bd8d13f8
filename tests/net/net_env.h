/*
 * A temporary root with a board profile and an open store holding the
 * network records, and the setters the network tests share.
 */
#ifndef NVR_TESTS_NET_NET_ENV_H
#define NVR_TESTS_NET_NET_ENV_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_nic.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_path.h"
#include "src/net/net_cfg.h"
#include "tests/support/test_root.h"

/* Puts a configuration store and a reset NIC driver on top of a temporary root, and offers static
   setters that fill the network records. The constructor registers the descriptors before it opens
   the store, and the destructor closes the store before the root member goes. The setters need no
   object: they write to whichever store is open at the time, so other fixtures use them too. They
   write records directly, without a request and without running a tool, so a test can lay down any
   starting state. */
class NetStore {
public:
    explicit NetStore(const std::vector<std::string> &vecBoard) : m_stRoot(vecBoard)
    {
        uint32_t u32Num = 0;
        const CFG_DESC_S *pstDescs = NET_CfgDescs(&u32Num);
        EXPECT_EQ(0u, Cfg_RegDescs(pstDescs, u32Num));
        EXPECT_EQ(0u, Cfg_Init(CFG_INIT_NORMAL));
        DRV_NicReset();
        DRV_TraceClear();
    }
    ~NetStore()
    {
        Cfg_DeInit();
        DRV_FaultClearAll();
        DRV_NicReset();
    }
    const TestRoot &Root() const { return m_stRoot; }
    /* The root's directory, as rooted paths in argument vectors show it. */
    std::string R() const { return SYS_GetRoot(); }

    /* The ASSERT macros in these setters end only the setter itself; the calling test goes on with
       its next line after a failure. */
    static void SetMode(uint8_t u8Mode, uint8_t u8DefaultNic, uint8_t bSecondRemoved = 1)
    {
        NET_NETWORK_EX_S stEx{u8Mode, u8DefaultNic, bSecondRemoved, 0};
        ASSERT_EQ(0u, Cfg_Set(CFG_NETWORK_EX_CMD, &stEx));
    }
    static void SetName(uint8_t u8Idx, const char *pszName, uint8_t u8Alias = 0)
    {
        CFG_NIC_NAME_S stName{};
        stName.u8NicIdx = u8Idx;
        stName.u8AliasNum = u8Alias;
        snprintf(stName.szName, sizeof(stName.szName), "%s", pszName);
        ASSERT_EQ(0u, Cfg_Set(CFG_NIC_NAME_CMD, &stName));
        CFG_NIC_NAME_EX_S stEx{};
        stEx.u8NicIdx = u8Idx;
        snprintf(stEx.szName, sizeof(stEx.szName), "%s", pszName);
        /* Only the name of the interface itself (alias 0) has a second, extended record. An alias
           changes the plain name record alone and leaves the extended one as it was. */
        if (u8Alias == 0) {
            ASSERT_EQ(0u, Cfg_Set(CFG_NIC_NAME_EX_CMD, &stEx));
        }
    }
    static void SetPppoe(bool bOn, const char *pszUser = "user", const char *pszPwd = "secret")
    {
        CFG_PPPOE_S st{};
        st.bEnable = bOn ? 1 : 0;
        snprintf(st.szUserName, sizeof(st.szUserName), "%s", pszUser);
        snprintf(st.szPassword, sizeof(st.szPassword), "%s", pszPwd);
        ASSERT_EQ(0u, Cfg_Set(CFG_PPPOE_CMD, &st));
    }
    /* Uses EXPECT because ASSERT needs a function that returns void. A text that does not parse
       fails the test, and the caller still gets a value. */
    static BP_ADDR_S Ip(const char *pszText)
    {
        BP_ADDR_S st{};
        EXPECT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszText, &st));
        return st;
    }
    /* A static route of card u16Card (from 1), enabled unless told. */
    static NET_STATIC_ROUTE_S Route(uint16_t u16ID, uint16_t u16Card, const char *pszNet, const char *pszMask,
                                    const char *pszGw, uint32_t u32Metric = 0, uint16_t u16Enabled = 1)
    {
        NET_STATIC_ROUTE_S st{};
        st.u16ID = u16ID;
        st.u16Enabled = u16Enabled;
        st.u16CardIndex = u16Card;
        st.stNetIpAddr = Ip(pszNet);
        st.stNetMask = Ip(pszMask);
        st.stGatWay = Ip(pszGw);
        st.u32Metric = u32Metric;
        return st;
    }
    /* All records of interface u32Idx (from 0) of an address record id. */
    static void SetNic(uint32_t u32Cmd, uint32_t u32Idx, uint8_t u8Assign, const char *pszAddr, uint16_t u16Prefix,
                       const char *pszGw, uint8_t bUsed = 1)
    {
        CFG_IP_ADDR_S stIp{};
        stIp.u32NicIdx = u32Idx;
        stIp.stIp.u8AssignType = u8Assign;
        stIp.stIp.u16Prefix = u16Prefix;
        stIp.stIp.stAddr = Ip(pszAddr);
        stIp.stIp.stGateway = Ip(pszGw);
        ASSERT_EQ(0u, Cfg_SetLen(u32Cmd, &stIp, sizeof(stIp)));
        /* The IPv6 record goes under the same command and index as the IPv4 one and is told apart
           by its address family. Without the family set here the two could not be read back
           separately. */
        CFG_IP_ADDR_S stIp6{};
        stIp6.u32NicIdx = u32Idx;
        stIp6.stIp.u8AssignType = 2;
        stIp6.stIp.stAddr.u16Family = BP_ADDR_FAMILY_IPV6;
        ASSERT_EQ(0u, Cfg_SetLen(u32Cmd, &stIp6, sizeof(stIp6)));
        /* The address command picks the matching command of the other two records, so the three
           always describe the same interface set. Whatever is neither the plain nor the T15
           address command is taken as T14. */
        const uint32_t u32Nic = u32Cmd == CFG_IP_ADDR_CMD ? CFG_NIC_CMD
                                : u32Cmd == CFG_IP_ADDR_T15_CMD ? CFG_NIC_T15_CMD
                                                                : CFG_NIC_T14_CMD;
        const uint32_t u32Ex = u32Cmd == CFG_IP_ADDR_CMD ? CFG_NIC_EX_CMD
                               : u32Cmd == CFG_IP_ADDR_T15_CMD ? CFG_NIC_EX_T15_CMD
                                                               : CFG_NIC_EX_T14_CMD;
        CFG_NIC_INFO_S stInfo{u32Idx, {1500, 0, 0}};
        ASSERT_EQ(0u, Cfg_SetLen(u32Nic, &stInfo, sizeof(stInfo)));
        CFG_NIC_EX_S stEx{};
        stEx.u32NicIdx = u32Idx;
        stEx.stEx.bUsed = bUsed;
        ASSERT_EQ(0u, Cfg_SetLen(u32Ex, &stEx, sizeof(stEx)));
    }

private:
    TestRoot m_stRoot;
};

#endif
