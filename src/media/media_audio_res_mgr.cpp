/*
 * The audio points talks may use (the first line input and line output,
 * and each camera's audio input and output) with their in-use marks, the
 * line output's binding state with the lock a talk puts on it, and the
 * line-audio right of the talk requests.
 */
#include <cstring>
#include <vector>

#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "src/frame/user_func.h"
#include "src/media/media.h"
#include "src/media/media_audio.h"
#include "src/rm/rm_cfg.h"

namespace {

std::list<MD_AUDIO_RES_NODE_S> g_lstRes;
MD_AO_STATE_S g_stAo = {};

#define MD_AO_DRV_BIND 4101u
#define MD_AO_DETACH 254u

bool SameCode(const VMP_RES_CODE_S &a, const VMP_RES_CODE_S &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

MD_AUDIO_RES_NODE_S *Find(const VMP_RES_CODE_S &st)
{
    for (MD_AUDIO_RES_NODE_S &stNode : g_lstRes)
        if (SameCode(stNode.stResCode, st))
            return &stNode;
    return nullptr;
}

uint32_t DrvBind(uint32_t u32Output, uint32_t u32Source)
{
    uint32_t au32[3] = {u32Output, 0, u32Source};
    uint32_t u32Ret = DRV_MediaIf(MD_AO_DRV_BIND, au32, sizeof(au32));
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "drv bind ao chan fail[%lu]", static_cast<unsigned long>(u32Ret));
    return u32Ret;
}

uint32_t BncBindChl(uint32_t u32Kind, uint32_t u32ChlIdx, uint32_t)
{
    if (u32Kind != 0 && u32Kind != 4) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Illegal parameter[%d]", static_cast<int>(u32Kind));
        return BP_E_PARAM;
    }
    uint32_t u32Ret = DrvBind(0x0B000000u, (u32Kind << 24) + u32ChlIdx);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to bind chl to BNC(%d)(drv err)", 0);
    return u32Ret;
}

} // namespace

std::list<MD_AUDIO_RES_NODE_S> &MD_AUDIO_ResList() { return g_lstRes; }
MD_AO_STATE_S &MD_AO_State() { return g_stAo; }

uint32_t MD_AUDIO_CreateAudioResList()
{
    VMP_RES_CODE_S stLine = {16, 0, 0, 0, 3, 0, 0, 1};
    g_lstRes.push_back({stLine, 0});
    stLine.u8ResType = 4;
    g_lstRes.push_back({stLine, 0});
    return BP_OK;
}

uint32_t MD_AUDIO_ProcAddIPC(const VMP_RES_CODE_S &stCode)
{
    RM_IPC_ABILITY_S stAbility = {};
    uint32_t u32Ret = RM_GetIPCAbility(&stCode, &stAbility);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get IPC ability.");
        return u32Ret;
    }
    VMP_RES_CODE_S st = stCode;
    if (stAbility.u8AudioInNum != 0 && Find((st.u8ResType = 5, st)) == nullptr)
        g_lstRes.push_back({st, 0});
    if (stAbility.u8AudioOutNum != 0 && Find((st.u8ResType = 6, st)) == nullptr)
        g_lstRes.push_back({st, 0});
    return BP_OK;
}

void MD_AUDIO_DelIPC(const VMP_RES_CODE_S &stCode)
{
    for (uint8_t u8Type : {5, 6})
        g_lstRes.remove_if([&](const MD_AUDIO_RES_NODE_S &st) {
            return st.stResCode.u8DevType == stCode.u8DevType &&
                   st.stResCode.u8MappingChlIndex == stCode.u8MappingChlIndex && st.stResCode.u8ResType == u8Type;
        });
}

void MD_AUDIO_DelAll() { g_lstRes.clear(); }

uint32_t MD_AUDIO_IsAudioResource(const VMP_RES_CODE_S &stCode) { return Find(stCode) != nullptr ? 1 : 0; }

uint32_t MD_AUDIO_TestAudioResourceIsIdle(const VMP_RES_CODE_S *pastCodes, uint32_t u32Num)
{
    if (pastCodes == nullptr)
        return 0;
    for (uint32_t i = 0; i < u32Num; i++) {
        const MD_AUDIO_RES_NODE_S *pstNode = Find(pastCodes[i]);
        if (pstNode != nullptr && pstNode->u32Used == 1) {
            MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "AudioResource is already in use!");
            return 0;
        }
    }
    return 1;
}

uint32_t MD_AUDIO_UseAudioResource(const VMP_RES_CODE_S *pastCodes, uint32_t u32Num)
{
    if (pastCodes == nullptr)
        return BP_E_NULL;
    std::vector<MD_AUDIO_RES_NODE_S *> vecMarked;
    for (uint32_t i = 0; i < u32Num; i++) {
        MD_AUDIO_RES_NODE_S *pstNode = Find(pastCodes[i]);
        if (pstNode == nullptr) {
            MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get audio resource. [ResType=%u] [MappingChlIndex = %u]",
                   pastCodes[i].u8ResType, pastCodes[i].u8MappingChlIndex);
            for (MD_AUDIO_RES_NODE_S *pst : vecMarked)
                pst->u32Used = 0;
            return BP_E_PARAM;
        }
        pstNode->u32Used = 1;
        vecMarked.push_back(pstNode);
    }
    return BP_OK;
}

void MD_AUDIO_ClearAudioResource(const VMP_RES_CODE_S *pastCodes, uint32_t u32Num)
{
    for (uint32_t i = 0; pastCodes != nullptr && i < u32Num; i++) {
        MD_AUDIO_RES_NODE_S *pstNode = Find(pastCodes[i]);
        if (pstNode != nullptr)
            pstNode->u32Used = 0;
        else
            MD_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Failed to get audio resource. [ResType=%u] [MappingChlIndex = %u]",
                   pastCodes[i].u8ResType, pastCodes[i].u8MappingChlIndex);
    }
}

uint32_t MD_Audio_Res_LockAOByTalk(uint32_t u32AoId)
{
    if (u32AoId != 0) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid audio out id(%d)", static_cast<int>(u32AoId));
        return 0;
    }
    if (g_stAo.u8BindState == 2)
        return MD_E_TALK_RES_BUSY;
    if (g_stAo.u8BindState == 1)
        (void)DrvBind(0x0B000000u + u32AoId, MD_AO_DETACH);
    g_stAo.u8PrevBindState = g_stAo.u8BindState;
    g_stAo.u8BindState = 2;
    return 1;
}

uint32_t MD_Audio_Res_UnLockAOByTalk(uint32_t u32AoId)
{
    if (u32AoId != 0) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid audio out id(%d)", static_cast<int>(u32AoId));
        return 0;
    }
    if (g_stAo.u8BindState != 2)
        return 0;
    if (g_stAo.u8PrevBindState == 1) {
        (void)BncBindChl(g_stAo.u8SrcKind, g_stAo.u8ChlIdx, g_stAo.u8AOId);
        g_stAo.u8BindState = 1;
    } else {
        g_stAo.u8BindState = 0;
    }
    g_stAo.u8PrevBindState = g_stAo.u8BindState;
    return 1;
}

uint32_t __MD_CheckDependAudioAuth(const VMP_USER_LOG_INFO_S &stUser, const VMP_RES_CODE_S &stPoint, bool bGateway)
{
    const std::string strUser(stUser.szUserName, strnlen(stUser.szUserName, sizeof(stUser.szUserName)));
    uint32_t u32Ret = BP_OK;
    bool bAsked = false;
    const uint32_t u32Analog = DEV_GET_ACHANN_NUM();
    for (uint32_t i = 1; i <= u32Analog; i++) {
        VMP_RES_CODE_S st = stPoint;
        st.u8DevType = 16;
        st.u8MappingChlIndex = static_cast<uint8_t>(i);
        st.u8ResType = 1;
        st.u8ChlID = static_cast<uint8_t>(i);
        bAsked = true;
        if ((u32Ret = USER_CheckAuth(strUser.c_str(), stUser.u32LoginID, &st, 4)) == BP_OK)
            return BP_OK;
    }
    const uint32_t u32Digital = DEV_GET_DCHANN_NUM();
    std::vector<CFG_IPC_INFO_S> vecIpc(u32Digital);
    if (u32Digital != 0) {
        CFG_IPC_LIST_S stList{0, vecIpc.data()};
        if (Cfg_Get(CFG_IPC_LIST_CMD, &stList) != BP_OK)
            return 50803;
        for (uint32_t i = 0; i < stList.u32Count && i < u32Digital; i++) {
            const CFG_IPC_INFO_S &st = vecIpc[i];
            if (st.stResCode.u8DevType == 0)
                continue;
            bAsked = true;
            u32Ret = USER_CheckAuth(strUser.c_str(), stUser.u32LoginID, &st.stResCode, 4);
            if (u32Ret == BP_OK || u32Ret == 50800)
                return u32Ret;
        }
    }
    if (!bAsked) {
        /* Nothing to judge the line audio by: through the gateway the
         * configuration right stands in; modules and the local display
         * pass. */
        return bGateway ? USER_CheckAuth(strUser.c_str(), stUser.u32LoginID, nullptr, 0) : BP_OK;
    }
    return u32Ret;
}

void MD_Audio_ResetForTest()
{
    MD_Audio_IO_ReleaseAll();
    g_lstRes.clear();
    g_stAo = {};
}

void MD_AUDIO_MtShowList(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-12s%-12s%-12s", "Dev Type", "Mapping", "ChannelID", "Res Type",
               "Being Used", "User Name", "User ID");
    static const char *const s_apszType[] = {"(Ind In)", "(Ind Out)", "(Att In)", "(Att Out)"};
    USER_LOGIN_INFO_S stLogin = {};
    const bool bUser = USER_FindLoginNodeById(0xFFFFFFFFu, &stLogin) == BP_OK;
    for (const MD_AUDIO_RES_NODE_S &st : g_lstRes) {
        const uint8_t u8Type = st.stResCode.u8ResType;
        char acType[24];
        snprintf(acType, sizeof(acType), "%u%s", u8Type, u8Type >= 3 && u8Type <= 6 ? s_apszType[u8Type - 3] : "");
        BP_MtPrint(hMod, "\r\n %-12u%-12u%-12u%-12s%-12u", st.stResCode.u8DevType, st.stResCode.u8MappingChlIndex,
                   st.stResCode.u8ChlID, acType, st.u32Used);
        if (bUser)
            BP_MtPrint(hMod, "%-12s%-12u", stLogin.szUserName, stLogin.u32LoginID);
    }
}
