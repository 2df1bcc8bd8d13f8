/*
 * The audio points talks may use (the first line input and line output,
 * and each camera's audio input and output) with their in-use marks, the
 * line output's binding state with the lock a talk puts on it, and the
 * line-audio right of the talk requests.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "src/frame/user_func.h"
#include "src/media/media.h"
#include "src/media/media_audio.h"
#include "src/frame/core_res.h"
#include "src/rm/rm_cfg.h"
#include "src/vmp_msg/vmp_msg_chl_talk.h"
#include "src/vmp_msg/vmp_msg_live.h"

namespace {

// Every talk-capable audio point lives here with its in-use mark. Talk code and the output-set
// handler share these marks, so either side can find a point taken by the other. Find hands out
// pointers into the list. std::list keeps them valid while other nodes are added or removed, but
// not once their own node is erased.
std::list<MD_AUDIO_RES_NODE_S> g_lstRes;
// State of the one line output. u8BindState is 0 when unbound, 1 when bound to a channel and 2
// while a talk holds it. u8PrevBindState is what the unlock goes back to, and the kind, channel
// and output fields hold the source to bind again at that point.
MD_AO_STATE_S g_stAo = {};

#define MD_AO_DRV_BIND 4101u
#define MD_AO_DETACH 254u

// The comparison covers every byte of the code, so two codes that differ only in u8ChlID are
// different points. Codes built for a lookup should start from a zeroed or copied struct, as stray
// bytes would make the match fail.
bool SameCode(const VMP_RES_CODE_S &a, const VMP_RES_CODE_S &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

MD_AUDIO_RES_NODE_S *Find(const VMP_RES_CODE_S &st)
{
    for (MD_AUDIO_RES_NODE_S &stNode : g_lstRes)
        if (SameCode(stNode.stResCode, st))
            return &stNode;
    return nullptr;
}

// The block is output id, zero, source id, the same layout SetEnable sends for its bind. Passing
// MD_AO_DETACH as the source takes the output off its channel.
uint32_t DrvBind(uint32_t u32Output, uint32_t u32Source)
{
    uint32_t au32[3] = {u32Output, 0, u32Source};
    uint32_t u32Ret = DRV_MediaIf(MD_AO_DRV_BIND, au32, sizeof(au32));
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "drv bind ao chan fail[%lu]", static_cast<unsigned long>(u32Ret));
    return u32Ret;
}

// Only source kinds 0 and 4 are accepted, and the output is fixed to the first line output, so the
// third argument plays no part. The source id has the kind in the top byte: kind 4 with channel
// index 2 gives 0x04000002.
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

// Appends without looking for existing entries, so it belongs on an empty list. A second run would
// leave duplicate nodes, of which Find sees only the first.
uint32_t MD_AUDIO_CreateAudioResList()
{
    VMP_RES_CODE_S stLine = {};
    CORE_GetLineInResCode(1, &stLine);
    g_lstRes.push_back({stLine, 0});
    CORE_GetLineOutResCode(1, &stLine);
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
    // The comma expression sets the resource type in the copy before Find compares it: 5 for the
    // camera's input here, 6 for its output below. Adding the same camera again finds the node and
    // leaves its in-use mark alone.
    if (stAbility.u8AudioInNum != 0 && Find((st.u8ResType = 5, st)) == nullptr)
        g_lstRes.push_back({st, 0});
    if (stAbility.u8AudioOutNum != 0 && Find((st.u8ResType = 6, st)) == nullptr)
        g_lstRes.push_back({st, 0});
    return BP_OK;
}

// Matches on device type, mapping index and resource type only, so unlike Find it ignores the
// channel id and removes a point whatever id it was stored with. The in-use mark goes with the
// node.
void MD_AUDIO_DelIPC(const VMP_RES_CODE_S &stCode)
{
    for (uint8_t u8Type : {5, 6})
        g_lstRes.remove_if([&](const MD_AUDIO_RES_NODE_S &st) {
            return st.stResCode.u8DevType == stCode.u8DevType &&
                   st.stResCode.u8MappingChlIndex == stCode.u8MappingChlIndex && st.stResCode.u8ResType == u8Type;
        });
}

// Drops the line input and output too, and MD_AUDIO_ProcAddIPC does not put those back.
void MD_AUDIO_DelAll() { g_lstRes.clear(); }

uint32_t MD_AUDIO_IsAudioResource(const VMP_RES_CODE_S &stCode) { return Find(stCode) != nullptr ? 1 : 0; }

// Returns 1 for idle and 0 for busy or a null array. A code that is not in the list is passed over
// and counts as idle; MD_AUDIO_UseAudioResource is the one that rejects it. An empty array is
// idle.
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

// Marks all the points or reports failure. It does not look at marks already set, so the idle test
// has to come first when a point must not be shared.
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
            // One unknown code undoes the marks made by this call: with three codes and the third
            // unknown, the first two go back to 0 before the error is returned.
            for (MD_AUDIO_RES_NODE_S *pst : vecMarked)
                pst->u32Used = 0;
            return BP_E_PARAM;
        }
        pstNode->u32Used = 1;
        vecMarked.push_back(pstNode);
    }
    return BP_OK;
}

// A code that is no longer listed, for example after its camera was deleted, is only logged at
// detail level, and the remaining codes are still released.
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

// Success is 1, not BP_OK. A wrong id gives 0 and an output already held by a talk gives
// MD_E_TALK_RES_BUSY, so callers have to compare with 1. The lock does not nest.
uint32_t MD_Audio_Res_LockAOByTalk(uint32_t u32AoId)
{
    if (u32AoId != 0) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid audio out id(%d)", static_cast<int>(u32AoId));
        return 0;
    }
    if (g_stAo.u8BindState == 2)
        return MD_E_TALK_RES_BUSY;
    // A bound channel is detached first so that the talk has the output to itself. The kind and
    // channel stay in g_stAo for the unlock to use.
    if (g_stAo.u8BindState == 1)
        (void)DrvBind(0x0B000000u + u32AoId, MD_AO_DETACH);
    // The old state must be saved before it is overwritten, or the unlock could not tell a bound
    // output from an unbound one.
    g_stAo.u8PrevBindState = g_stAo.u8BindState;
    g_stAo.u8BindState = 2;
    return 1;
}

// Returns 1 when a lock was released and 0 for a wrong id or an output that is not locked, so a
// repeated unlock changes nothing.
uint32_t MD_Audio_Res_UnLockAOByTalk(uint32_t u32AoId)
{
    if (u32AoId != 0) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid audio out id(%d)", static_cast<int>(u32AoId));
        return 0;
    }
    if (g_stAo.u8BindState != 2)
        return 0;
    // Binds whatever source g_stAo holds now, not necessarily the one from before the talk. If
    // channel index 1 was bound, the talk locked the output and a bind request then chose index 4,
    // the unlock binds index 4 and the state goes from 2 to 1.
    if (g_stAo.u8PrevBindState == 1) {
        (void)BncBindChl(g_stAo.u8SrcKind, g_stAo.u8ChlIdx, g_stAo.u8AOId);
        g_stAo.u8BindState = 1;
    } else {
        g_stAo.u8BindState = 0;
    }
    g_stAo.u8PrevBindState = g_stAo.u8BindState;
    return 1;
}

// Judges line audio by right 4 on the cameras: one camera that allows it is enough. Analog
// channels are asked first, then the configured digital ones. With refusals on two analog channels
// and a pass on the first digital one the result is BP_OK; if all refuse, the last refusal is
// returned.
uint32_t __MD_CheckDependAudioAuth(const VMP_USER_LOG_INFO_S &stUser, const VMP_RES_CODE_S &stPoint, bool bGateway)
{
    const std::string strUser = VMP_UserName(stUser);
    uint32_t u32Ret = BP_OK;
    bool bAsked = false;
    const uint32_t u32Analog = DEV_GET_ACHANN_NUM();
    for (uint32_t i = 1; i <= u32Analog; i++) {
        // The caller's point serves as a template; device type, channel and resource type are
        // replaced, so that the right is asked for channel i and not for the line point itself.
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
        // Without the camera list the question cannot be settled, so this code replaces any
        // refusal collected from the analog channels.
        if (Cfg_Get(CFG_IPC_LIST_CMD, &stList) != BP_OK)
            return 50803;
        // The second bound keeps the index inside vecIpc, which has room for u32Digital entries,
        // whatever count the configuration reports.
        for (uint32_t i = 0; i < stList.u32Count && i < u32Digital; i++) {
            const CFG_IPC_INFO_S &st = vecIpc[i];
            // Device type 0 is an empty slot. Skipping it before bAsked is set lets a recorder
            // with no cameras at all reach the fallback below.
            if (st.stResCode.u8DevType == 0)
                continue;
            bAsked = true;
            u32Ret = USER_CheckAuth(strUser.c_str(), stUser.u32LoginID, &st.stResCode, 4);
            // Besides a pass, 50800 also ends the search; it is the code MD_ProcQueryAudioResList
            // answers when the login id is not found. Other refusals move on to the next camera.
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

// Leaves the list empty, without the line points, so MD_AUDIO_CreateAudioResList has to run again
// before line audio can be found.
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
    // Looked up once before the loop, so each row shows the same user, and the last two columns
    // stay blank when the lookup fails.
    const bool bUser = USER_FindLoginNodeById(0xFFFFFFFFu, &stLogin) == BP_OK;
    for (const MD_AUDIO_RES_NODE_S &st : g_lstRes) {
        const uint8_t u8Type = st.stResCode.u8ResType;
        char acType[24];
        // Types 3 to 6 index the name table from 0, so type 5 prints as "5(Att In)". A type
        // outside that range prints as a bare number and never reaches the table.
        snprintf(acType, sizeof(acType), "%u%s", u8Type, u8Type >= 3 && u8Type <= 6 ? s_apszType[u8Type - 3] : "");
        BP_MtPrint(hMod, "\r\n %-12u%-12u%-12u%-12s%-12u", st.stResCode.u8DevType, st.stResCode.u8MappingChlIndex,
                   st.stResCode.u8ChlID, acType, st.u32Used);
        if (bUser)
            BP_MtPrint(hMod, "%-12s%-12u", stLogin.szUserName, stLogin.u32LoginID);
    }
}

/* ---- Outputs ---- */

namespace {

uint32_t OutCall(uint32_t u32Cmd, void *pvBlock, uint32_t u32Len) { return DRV_MediaIf(u32Cmd, pvBlock, u32Len); }

// Accepts up to 32 HDMI ids but a single BNC id. A count of 0 returns BP_OK without a driver call,
// provided the array pointer is not null. The first driver error ends the loop, and outputs before
// it keep the new gain.
uint32_t SetGain(uint32_t u32Count, const uint32_t *pu32Ids, uint8_t u8Gain, bool bHdmi)
{
    const uint32_t u32Max = bHdmi ? 32 : 1;
    if (pu32Ids == nullptr)
        return BP_E_NULL;
    if (u32Count > u32Max) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Illegal parameter[%u]", u32Count);
        return BP_E_PARAM;
    }
    for (uint32_t i = 0; i < u32Count; i++) {
        // The driver block has the output id in its first four bytes and the gain in byte 5; the
        // rest must stay zero.
        uint8_t au8[12] = {};
        memcpy(au8, &pu32Ids[i], 4);
        au8[5] = u8Gain;
        uint32_t u32Ret = OutCall(4099, au8, sizeof(au8));
        if (u32Ret != BP_OK) {
            if (bHdmi)
                MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to set HDMI(%u) gain(drv err)", pu32Ids[i]);
            else
                MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to set BNC(%u) gain(drv err)", pu32Ids[i]);
            return u32Ret;
        }
    }
    return BP_OK;
}

// Binds each output to the source and then switches it, with the same count limits as SetGain. On
// a driver error the loop stops and the outputs already handled are not put back.
uint32_t SetEnable(uint32_t u32Source, uint32_t u32Count, const uint32_t *pu32Ids, uint32_t u32Enable, bool bHdmi)
{
    const uint32_t u32Max = bHdmi ? 32 : 1;
    if (pu32Ids == nullptr)
        return BP_E_NULL;
    if (u32Count > u32Max) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Illegal parameter[%u]", u32Count);
        return BP_E_PARAM;
    }
    for (uint32_t i = 0; i < u32Count; i++) {
        uint32_t u32Ret = BP_OK;
        // This source value means that no channel is to be bound: the present binding is left as
        // it is and only the enable call is made.
        if (u32Source != 0x040000FFu) {
            uint32_t au32Bind[3] = {pu32Ids[i], 0, u32Source};
            if ((u32Ret = OutCall(4101, au32Bind, sizeof(au32Bind))) != BP_OK) {
                if (bHdmi)
                    MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to bind chl to HDMI(%u)(drv err)", pu32Ids[i]);
                else
                    MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to bind chl to BNC(%u)(drv err)", pu32Ids[i]);
                return u32Ret;
            }
        }
        uint32_t au32En[2] = {pu32Ids[i], u32Enable};
        if ((u32Ret = OutCall(4100, au32En, sizeof(au32En))) != BP_OK) {
            if (bHdmi)
                MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to set HDMI(%u) enable(drv err)", pu32Ids[i]);
            else
                MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to set BNC(%u) enable(drv err)", pu32Ids[i]);
            return u32Ret;
        }
    }
    return BP_OK;
}

/* IE 821: the BNC half and the HDMI half. */
struct AoList {
    uint32_t u32BncNum;
    uint32_t au32Bnc[32];
    uint32_t u32HdmiNum;
    uint32_t au32Hdmi[32];
};
// ListOf copies the message body over AoList with memcpy, so the two layouts have to change
// together. The assertion catches a difference in size but not a change in field order.
static_assert(sizeof(AoList) == sizeof(VMP_AUDIO_OUT_PARAM_S));

// A missing body gives two counts of 0, so the setters make no driver calls and return BP_OK.
AoList ListOf(const VMP_AUDIO_OUT_PARAM_S *pst)
{
    AoList st = {};
    if (pst != nullptr)
        memcpy(&st, pst, sizeof(st));
    return st;
}

/* The configuration right of a client's request (modules and the local
 * display pass). */
uint32_t ConfigRight(const BP_MSG_HEAD_S *pstReq, const VMP_USER_LOG_INFO_S *pstUser)
{
    if (!MD_FromGateway(pstReq))
        return BP_OK;
    // Tested after the gateway check, because a request from a module or the local display passes
    // even without a user block.
    if (pstUser == nullptr)
        return MD_E_DECODE;
    const std::string strUser = VMP_UserName(*pstUser);
    return USER_CheckAuth(strUser.c_str(), pstUser->u32LoginID, nullptr, 0);
}

// Builds a fresh response from the request for cases where the handler has no usable one of its
// own. If that fails too, the request stays unanswered and only the log shows it.
void SendCommRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code)
{
    BP_MSG_HEAD_S *pstRsp = nullptr;
    uint32_t u32Ret = BP_CreateRespMsg(pstObj->pstReqMsg, &pstRsp);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response msg, err[%d]", static_cast<int>(u32Ret));
        return;
    }
    (void)MD_SendRespMsg(gstMd.hMod, pstRsp, u32Code);
}

} // namespace

uint32_t MD_AO_HDMI_SetGain(uint32_t u32Count, const uint32_t *pu32Ids, uint8_t u8Gain)
{
    return SetGain(u32Count, pu32Ids, u8Gain, true);
}

uint32_t MD_AO_BNC_SetGain(uint32_t u32Count, const uint32_t *pu32Ids, uint8_t u8Gain)
{
    return SetGain(u32Count, pu32Ids, u8Gain, false);
}

uint32_t MD_AO_HDMI_SetEnable(uint32_t u32Source, uint32_t u32Count, const uint32_t *pu32Ids, uint32_t u32Enable)
{
    return SetEnable(u32Source, u32Count, pu32Ids, u32Enable, true);
}

uint32_t MD_AO_BNC_SetEnable(uint32_t u32Source, uint32_t u32Count, const uint32_t *pu32Ids, uint32_t u32Enable)
{
    return SetEnable(u32Source, u32Count, pu32Ids, u32Enable, false);
}

// Uses a 16-byte block for one fixed input id. The gain sits in byte 8 here, not in byte 5 as in
// the output gain block.
uint32_t MD_AI_SetGain(uint8_t u8Gain)
{
    uint8_t au8[16] = {};
    const uint32_t u32In = 0x0A000000u;
    memcpy(au8, &u32In, 4);
    au8[8] = u8Gain;
    au8[12] = 10;
    uint32_t u32Ret = OutCall(4104, au8, sizeof(au8));
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to set param to drv.[err:%u]", u32Ret);
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to set AI(%d) gain(drv err)", 0);
    }
    return u32Ret;
}

// Errors reach the requester in the response code; the handler itself returns BP_OK on every path.
// The answer lists the points without their in-use marks.
uint32_t MD_ProcQueryAudioResList(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MEDIA_QRY_TALKLIST_MSG_S>(pstObj);
    uint32_t u32Ret = pstMsg != nullptr ? VMP_Decode_Req(pstObj) : BP_E_PARAM;
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", static_cast<int>(u32Ret));
        SendCommRsp(pstObj, MD_E_DECODE);
        return BP_OK;
    }
    /* through the gateway only a logged-in client sees the points */
    USER_LOGIN_INFO_S stLogin = {};
    if (MD_FromGateway(pstObj->pstReqMsg) &&
        (pstMsg->stUserLog.Body() == nullptr ||
         USER_FindLoginNodeById(pstMsg->stUserLog.Body()->u32LoginID, &stLogin) != BP_OK)) {
        SendCommRsp(pstObj, 50800);
        return BP_OK;
    }
    if ((u32Ret = VMP_CreateRspMsg(pstObj, nullptr)) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg, err[%d]", static_cast<int>(u32Ret));
        SendCommRsp(pstObj, u32Ret);
        return BP_OK;
    }
    // The count must be set before encoding so that the encoded message has an element for each
    // point. The loop further down then fills the bodies in place.
    pstMsg->stTalkRes.SetCount(static_cast<uint32_t>(g_lstRes.size()));
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode res msg, err=%d", static_cast<int>(u32Ret));
        // The half-built response is freed and its pointer cleared before SendCommRsp creates
        // another, so that the object does not keep a pointer to freed memory.
        BP_FreeMsgData(pstObj->pstRspMsg);
        pstObj->pstRspMsg = nullptr;
        SendCommRsp(pstObj, u32Ret);
        return BP_OK;
    }
    uint32_t i = 0;
    for (const MD_AUDIO_RES_NODE_S &st : g_lstRes) {
        // The index advances even when an element is missing, which keeps list position and
        // element number in step.
        if (BP_MSG_IE_S *pstIe = pstMsg->stTalkRes.Ie(i++)) {
            VMP_TALK_RES_S stRes = {};
            stRes.stResCode = st.stResCode;
            memcpy(VMP_IeBodyOf(pstIe), &stRes, sizeof(stRes));
        }
    }
    (void)MD_SendRespMsg(gstMd.hMod, pstObj->pstRspMsg, BP_OK);
    // The message was handed over to MD_SendRespMsg, so the object must not go on holding it.
    pstObj->pstRspMsg = nullptr;
    return BP_OK;
}

uint32_t MD_ProcAudioInSetMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_AUDIO_IN_PARAM_SET_MSG_S>(pstObj);
    // The response is created before decoding so that a decode, right or driver error has a
    // message to travel in. The else-if chain below lets the first failure decide the code, and a
    // request without an audio parameter succeeds without touching the driver.
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response message.[err:%u]", u32Ret);
        return BP_OK;
    }
    u32Ret = pstMsg != nullptr ? VMP_Decode_Req(pstObj) : BP_E_PARAM;
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request message.[err:%u]", u32Ret);
        u32Ret = MD_E_DECODE;
    } else if ((u32Ret = ConfigRight(pstObj->pstReqMsg, pstMsg->stUserLog.Body())) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "No right to set the audio input");
    } else if (pstMsg->stAudioParam.Body() != nullptr &&
               MD_AI_SetGain(static_cast<uint8_t>(pstMsg->stAudioParam.Body()->u32Param)) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, 50200, "Failed to set audio input info to drv.[err:%u]", 50200u);
        u32Ret = 50200;
    }
    (void)MD_SendRespMsg(gstMd.hMod, pstObj->pstRspMsg, u32Ret);
    pstObj->pstRspMsg = nullptr;
    return BP_OK;
}

// Handles switching and gain in one request. Switching needs the resource code block and gain
// needs the parameter block, so either can come alone. Gain is set only if nothing failed before
// it.
uint32_t MD_ProcAudioOutSetMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_AUDIO_OUT_PARAM_SET_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response message.[err:%u]", u32Ret);
        return BP_OK;
    }
    u32Ret = pstMsg != nullptr ? VMP_Decode_Req(pstObj) : BP_E_PARAM;
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request message.[err:%u]", u32Ret);
        u32Ret = MD_E_DECODE;
    } else if ((u32Ret = ConfigRight(pstObj->pstReqMsg, pstMsg->stUserLog.Body())) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "No right to set the audio output");
    }
    const AoList stList = pstMsg != nullptr ? ListOf(pstMsg->stOutParam.Body()) : AoList{};
    if (u32Ret == BP_OK && pstMsg->stResCode.Body() != nullptr) {
        const uint32_t u32Enable = pstMsg->stEnabled.Body()->u32Value;
        const uint32_t u32Source = pstMsg->stLocalOutput.Body()->u32Value;
        VMP_RES_CODE_S stLo = {};
        // The low byte of the first BNC id counts from 0 and the line output number from 1, so
        // 0x0B000000 looks up output 1. An empty BNC list has zeros in the array and looks up
        // output 1 as well.
        CORE_GetLineOutResCode((stList.au32Bnc[0] & 0xFF) + 1, &stLo);
        MD_AUDIO_RES_NODE_S *pstLo = Find(stLo);
        const bool bInUse = pstLo != nullptr && pstLo->u32Used == 1;
        uint32_t u32Bnc = BP_OK;
        // The in-use mark picks the branch. An idle output may be enabled and is then marked, and
        // a marked one may be disabled and is then cleared. Enabling a marked one answers busy and
        // returns before the HDMI half, so the owner of the mark is not disturbed.
        if (!bInUse && u32Enable == 1 && stList.u32BncNum != 0) {
            if ((u32Bnc = MD_AO_BNC_SetEnable(u32Source, stList.u32BncNum, stList.au32Bnc, 1)) == BP_OK && pstLo)
                pstLo->u32Used = 1;
        } else if (bInUse && u32Enable == 0 && stList.u32BncNum != 0) {
            // bInUse implies that pstLo is not null. The mark is cleared only after the driver has
            // accepted the change; on an error the point stays taken.
            if ((u32Bnc = MD_AO_BNC_SetEnable(u32Source, stList.u32BncNum, stList.au32Bnc, 0)) == BP_OK) {
                pstLo->u32Used = 0;
                printf("Release BNC\n");
            }
        } else if (bInUse && u32Enable == 1 && stList.u32BncNum != 0) {
            (void)MD_SendRespMsg(gstMd.hMod, pstObj->pstRspMsg, MD_E_TALK_RES_BUSY);
            pstObj->pstRspMsg = nullptr;
            return BP_OK;
        } else {
            MD_LOG(BP_LOG_ERROR, MD_E_TALK_BAD_POINT, "Invalid ResCode");
        }
        // Runs even when the BNC half failed; the two results are logged together and merged into
        // one code.
        const uint32_t u32Hdmi = MD_AO_HDMI_SetEnable(u32Source, stList.u32HdmiNum, stList.au32Hdmi, u32Enable);
        if (u32Bnc != BP_OK || u32Hdmi != BP_OK) {
            MD_LOG(BP_LOG_ERROR, 50200, "Failed to set audio output info to drv.[err:%u, %u]", u32Bnc, u32Hdmi);
            u32Ret = 50200;
        }
    }
    if (u32Ret == BP_OK && pstMsg->stAudioParam.Body() != nullptr) {
        const auto u8Gain = static_cast<uint8_t>(pstMsg->stAudioParam.Body()->u32Param);
        const uint32_t u32Bnc = MD_AO_BNC_SetGain(stList.u32BncNum, stList.au32Bnc, u8Gain);
        const uint32_t u32Hdmi = MD_AO_HDMI_SetGain(stList.u32HdmiNum, stList.au32Hdmi, u8Gain);
        if (u32Bnc != BP_OK || u32Hdmi != BP_OK) {
            MD_LOG(BP_LOG_ERROR, 50200, "Failed to set audio output info to drv.[err:%u, %u]", u32Bnc, u32Hdmi);
            u32Ret = 50200;
        }
    }
    (void)MD_SendRespMsg(gstMd.hMod, pstObj->pstRspMsg, u32Ret);
    pstObj->pstRspMsg = nullptr;
    return BP_OK;
}

// Binds the HDMI outputs at once and the line output now or after a talk. It sends no response, so
// a failure shows only in the log.
uint32_t MD_ProcSetAudioChlForMMIMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_AUDIO_CHL_FOR_MMI_MSG_S>(pstObj);
    if (pstMsg == nullptr || VMP_Decode_Req(pstObj) != BP_OK || pstMsg->stAudioBind.Count() == 0) {
        MD_LOG(BP_LOG_ERROR, MD_E_DECODE, "Failed to decode request message");
        return BP_OK;
    }
    VMP_AUDIO_BIND_S stBind = {};
    memcpy(&stBind, VMP_IeBodyOf(pstMsg->stAudioBind.Ie(0)), sizeof(stBind));
    // Channel ids count from 1 and the driver from 0, with id 0 treated as the first channel. Id 3
    // with kind 4 gives index 2 and source 0x04000002.
    const uint32_t u32ChlIdx = stBind.stSrcResCode.u8ChlID == 0 ? 0u : stBind.stSrcResCode.u8ChlID - 1u;
    const uint32_t u32Source = u32ChlIdx + (static_cast<uint32_t>(stBind.u8SrcKind) << 24);
    if (const VMP_AUDIO_OUT_PARAM_S *pstOut = pstMsg->stAudioOutParam.Body()) {
        if (pstOut->u32OutNum > 32) {
            MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Illegal parameter[%u]", pstOut->u32OutNum);
        } else {
            // The talk lock covers only the line output, so these binds go ahead during a talk.
            // The first failure ends this loop but not the line output handling after it.
            for (uint32_t i = 0; i < pstOut->u32OutNum; i++) {
                if (DrvBind(pstOut->au32OutList[i], u32Source) != BP_OK) {
                    MD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to bind chl to HDMI(%u)(drv err)", pstOut->au32OutList[i]);
                    break;
                }
            }
        }
    }
    // Signed so that channel id 0 becomes -1 and is logged that way. Only id 1 passes the test
    // below.
    const int32_t s32Ao = static_cast<int32_t>(stBind.stOutResCode.u8ChlID) - 1;
    if (s32Ao != 0) {
        MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid AO id(%d)", static_cast<int>(s32Ao));
        return BP_OK;
    }
    // Stored before the lock is looked at, because MD_Audio_Res_UnLockAOByTalk binds from these
    // fields when a talk ends.
    g_stAo.u8ChlIdx = static_cast<uint8_t>(u32ChlIdx);
    g_stAo.u8AOId = static_cast<uint8_t>(s32Ao);
    g_stAo.u8SrcKind = stBind.u8SrcKind;
    if (g_stAo.u8BindState != 2) {
        g_stAo.u8PrevBindState = g_stAo.u8BindState;
        g_stAo.u8BindState = 1;
        (void)BncBindChl(g_stAo.u8SrcKind, g_stAo.u8ChlIdx, g_stAo.u8AOId);
    } else {
        /* locked by a talk: the binding waits for its end */
        g_stAo.u8PrevBindState = 1;
    }
    return BP_OK;
}
