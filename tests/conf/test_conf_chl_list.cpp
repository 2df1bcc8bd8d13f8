/*
 * The clients' channel lists (500, 501) over the channel registry, with
 * 4 analog and 8 digital channels of which 3 carry cameras.
 */
#include "src/frame/core_modules.h"
#include "src/rm/rm_cfg.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/conf/conf_env.h"

// Starts the channel registry on a board with occupied and empty camera channels, then asks for
// both lists as a client would and unpacks the IEs of each answer. The plain list must carry an
// entry for each channel number, the detail list just the registered ones. Board counts, cameras
// and the channel name are written before the module is created, registered and started, in that
// order; the teardown resets the registry and frees the module before the base environment goes.
void RM_ResetForTest();

namespace {

class ConfChlList : public ConfEnv {
protected:
    void TearDown() override
    {
        RM_ResetForTest();
        BP_MEM_FreeEx(&m_pstRm, __FILE__, __LINE__);
        ConfEnv::TearDown();
    }
    CORE_MOD_S *m_pstRm = nullptr;
};

TEST_F(ConfChlList, ListsFollowTheRegistry)
{
    SYS_BoardSet("analog_channels", "4");
    SYS_BoardSet("digital_channels", "8");
    std::vector<CFG_IPC_INFO_S> vecCams;
    // m counts within the digital channels, and the global number adds the four analog ones: 1, 2
    // and 5 become 5, 6 and 9.
    for (uint8_t m : {1, 2, 5}) {
        CFG_IPC_INFO_S st{};
        st.stResCode = VMP_RES_CODE_S{17, 0, m, 0, 1, 0, 0, static_cast<uint8_t>(m + 4)};
        st.u8Protocol = 1;
        st.u8IpcIdx = 1;
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.0.2.10", &st.stAddr);
        vecCams.push_back(st);
    }
    CFG_IPC_LIST_S stList = {static_cast<uint32_t>(vecCams.size()), vecCams.data()};
    ASSERT_EQ(0u, Cfg_Set(CFG_IPC_LIST_CMD, &stList));
    CFG_CHL_NAME_S stName{vecCams[2].stResCode, {}};
    // 62 single bytes and one two-byte character make 64 bytes, so a cut at byte 63 would split
    // the character.
    memset(stName.szName, 'x', 62);
    memcpy(stName.szName + 62, "\xC3\xA9", 2); /* a two-byte character across byte 63 */
    ASSERT_EQ(0u, Cfg_Set(CFG_CHL_NAME_CMD, &stName));
    m_pstRm = Module_Rm_Create("rm");
    ASSERT_NE(nullptr, m_pstRm);
    ASSERT_EQ(0u, Module_Reg(m_pstRm));
    ASSERT_EQ(0u, Module_Start(m_pstRm));

    const VmpFrame stAll = Call(Req(VMP_MSG_QUERY_VIDEO_CHL_LIST));
    ASSERT_EQ(stAll.stHead.u16Status, 0u);
    std::vector<VMP_VIDEO_CHL_S> vecChl;
    for (const VmpIe &stIe : stAll.vecIes) {
        if (stIe.u16Type != VMP_IE_VIDEO_CHL)
            continue;
        VMP_VIDEO_CHL_S st{};
        memcpy(&st, stIe.vecBody.data(), sizeof(st));
        vecChl.push_back(st);
    }
    ASSERT_EQ(vecChl.size(), 12u) << "every channel number";
    size_t ulFree = 0;
    for (const VMP_VIDEO_CHL_S &st : vecChl) {
        if (st.u8Registered == 0) {
            ulFree++;
            EXPECT_EQ(st.u8State, 0);
            EXPECT_EQ(st.stResCode.u8DevType, 17);
        }
    }
    // Twelve channels less four analog and three cameras leave five: digital 3, 4, 6, 7 and 8.
    EXPECT_EQ(ulFree, 5u);

    const VmpFrame stDetail = Call(Req(VMP_MSG_QUERY_VIDEO_CHL_DETAIL_LIST));
    ASSERT_EQ(stDetail.stHead.u16Status, 0u);
    std::vector<VMP_VIDEO_CHL_DETAIL_S> vecDetail;
    for (const VmpIe &stIe : stDetail.vecIes) {
        if (stIe.u16Type != VMP_IE_VIDEO_CHL_DETAIL)
            continue;
        VMP_VIDEO_CHL_DETAIL_S st{};
        memcpy(&st, stIe.vecBody.data(), sizeof(st));
        vecDetail.push_back(st);
    }
    ASSERT_EQ(vecDetail.size(), 7u) << "the registered channels only";
    const VMP_VIDEO_CHL_DETAIL_S &stLast = vecDetail.back();
    EXPECT_EQ(stLast.stResCode.u8ChlID, 9);
    EXPECT_EQ(strlen(stLast.szName), 62u) << "cut before the character that does not fit";
}

} // namespace
