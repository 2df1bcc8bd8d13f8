/*
 * Camera manager start-up after reg, the request senders every part uses,
 * the default camera credentials and the stream-mode list.
 */
#include <cstdio>
#include <cstring>

#include <algorithm>

#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_net.h"
#include "src/frame/core_sysval.h"
#include "src/frame/onvif_scopes.h"
#include "src/mt/mt.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"
#include "src/rm/rm_cfg.h"
#include "src/stor/stor_cfg.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_sync.h"


namespace {

/* Model text inside the customisation record. */
constexpr size_t kCustomModelOffset = 1344;

/* The start table of the device layer. */
OAG_SM_START_TABLE_S g_stStartTable = {};

/* The recorder's address into the identity block (zero when unknown). */
void GetNetCfg()
{
    // Stays 0 when the mode can't be read, so the address query below still goes out, with kind 1;
    // mode 1 alone selects kind 0.
    uint8_t u8Mode = 0;
    if (CORE_GetNetWorkMode(&u8Mode) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get extend network failed.");
    DRV_ETH_IP_S stIp = {};
    stIp.u8NicIdx = 0;
    stIp.u32Kind = u8Mode == 1 ? 0 : 1;
    uint32_t u32Ret = DRV_PerpCtl(DRV_ETH_GET_IP_ADDRESS, &stIp, sizeof(stIp));
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Get dev ip fail, use default ip.");
        memset(stIp.au8Addr, 0, sizeof(stIp.au8Addr));
    }
    snprintf(gstDisNvtInfo.szIpAddr, sizeof(gstDisNvtInfo.szIpAddr), "%u.%u.%u.%u", stIp.au8Addr[0],
             stIp.au8Addr[1], stIp.au8Addr[2], stIp.au8Addr[3]);
    // The start table gets its own copy, so the caller must have cleared the table before this
    // call and must hand it to OAG_SM_Init after it.
    snprintf(g_stStartTable.szLocalAddr, sizeof(g_stStartTable.szLocalAddr), "%s", gstDisNvtInfo.szIpAddr);
}

/* Fills the identity block; the first failing source ends it (the
 * manufacturer's failure is only logged). */
uint32_t FillNvtInfo()
{
    OAG_DIS_NVT_INFO_S &st = gstDisNvtInfo;
    // The extra zero byte keeps text that runs up to the end of the record terminated.
    std::vector<char> vecCustom(CFG_CUSTOM_MADE_LEN + 1, '\0');
    uint32_t u32Ret = OAG_PUB_GetDevName(sizeof(st.szDevName), st.szDevName);
    if (u32Ret == BP_OK)
        u32Ret = Cfg_GetLen(CFG_CUSTOM_MADE_CMD, vecCustom.data(), CFG_CUSTOM_MADE_LEN);
    if (u32Ret != BP_OK)
        return u32Ret;
    char szModel[32] = {};
    snprintf(szModel, sizeof(szModel), "%.31s", vecCustom.data() + kCustomModelOffset);
    // A case-sensitive search anywhere in the model text. A model without "DVR" in it, an empty
    // one included, is reported as "NVR".
    snprintf(st.szDevType, sizeof(st.szDevType), "%s", strstr(szModel, "DVR") != nullptr ? "DVR" : "NVR");
    snprintf(st.szModel, sizeof(st.szModel), "%s", szModel);
    if (CORE_GetVendorName(sizeof(st.szManufacturer), st.szManufacturer) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get vendor name.");
    DRV_SYS_BASIC_INFO_S stBasic = {};
    u32Ret = DRV_SysCtl(DRV_SYS_GET_BASIC_INFO, &stBasic, sizeof(stBasic));
    if (u32Ret != BP_OK)
        return u32Ret;
    snprintf(st.szSerialNo, sizeof(st.szSerialNo), "%.31s", stBasic.szSerialNo);
    BP_SW_VERSION_S stVer = {};
    u32Ret = BP_GetSwVersion(&stVer);
    if (u32Ret != BP_OK)
        return u32Ret;
    snprintf(st.szSwVersion, sizeof(st.szSwVersion), "%.63s", stVer.szVersion);
    DRV_ETH_MAC_S stMac = {};
    u32Ret = DRV_PerpCtl(DRV_ETH_GET_MAC_ADDRESS, &stMac, sizeof(stMac));
    if (u32Ret != BP_OK)
        return u32Ret;
    CORE_TransMacToChar(stMac.au8Mac, st.szMac);
    st.u16VideoNum = static_cast<uint16_t>(OAG_Mgr_ChlTotal());
    return BP_OK;
}

// Each step runs only if the one before it succeeded, so an identity block that is only partly
// filled is not handed to discovery. A failure ends in a log line and does not stop the start-up,
// which is why nothing is returned.
void DisInit()
{
    // Three entries per channel, but at least 256: 64 channels give 192 and so 256, while 128
    // channels give 384.
    const uint32_t u32Cap = std::max<uint32_t>(256, 3 * OAG_Mgr_ChlTotal());
    OAG_SM_DIS_INIT_S stInit = {u32Cap, ghOagMgrModHdl};
    uint32_t u32Ret = OAG_SM_Dis_Init(&stInit);
    if (u32Ret == BP_OK)
        u32Ret = FillNvtInfo();
    if (u32Ret == BP_OK)
        u32Ret = OAG_SM_Dis_SetNvtInfo(&gstDisNvtInfo);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to init discovery.");
}

/* RARP entries of every listed camera with a MAC (not plug-and-play). */
void PutSendRarpInfoFormCfg()
{
    std::vector<OAG_RARP_INFO_S> vecList;
    for (uint32_t i = 1; i <= OAG_Mgr_ChlTotal(); i++) {
        OAG_DEV_LIST_S *pstDev = nullptr;
        // Only a result of 1 is treated as a record obtained, so the skip releases nothing. Past
        // this point each path must reach the release at the end of the loop body.
        if (OAG_Dev_GetDev(i, &pstDev) != 1)
            continue;
        OAG_RARP_INFO_S stEntry = {};
        // The MAC text is parsed last, once the cheaper tests have passed; a camera whose MAC does
        // not parse is left out silently.
        if (pstDev->stParam.u8AddType != 1 && pstDev->szMac[0] != '\0' &&
            CORE_TransCharToMac(pstDev->szMac, stEntry.au8Mac) == BP_OK) {
            stEntry.stResCode = pstDev->stResCode;
            snprintf(stEntry.szAddress, sizeof(stEntry.szAddress), "%.39s", pstDev->stParam.szAddress);
            stEntry.NeedSendRarp = 1;
            vecList.push_back(stEntry);
        }
        // Gives back the use taken by OAG_Dev_GetDev, also for cameras that were not added. The
        // list entry holds copies, so it stays valid after this.
        OAG_Dev_ReleaseDev(pstDev);
    }
    if (!vecList.empty())
        (void)OAG_Mgr_PutIpcSendRarpInfo("spnp", vecList);
}

/* Channels whose storage record asks for the stream mode get 2. An
 * unreadable storage record counts as mode 0: one bad record must not keep
 * every camera away. */
uint32_t StreamModeListInit(OAG_MGR_MOD_S *pstMgr)
{
    // One slot per digital channel, starting at mode 0. Channels that have no camera in the list,
    // or whose record does not ask for the mode, keep that value.
    std::vector<uint8_t> vecMode(DEV_GET_DCHANN_NUM(), 0);
    // At least one element, so the list always points at real storage even with no digital
    // channels.
    std::vector<CFG_IPC_INFO_S> vecInfo(std::max<uint32_t>(1, DEV_GET_DCHANN_NUM()));
    CFG_IPC_LIST_S stList = {0, vecInfo.data()};
    uint32_t u32Ret = Cfg_Get(CFG_IPC_LIST_CMD, &stList);
    if (u32Ret != BP_OK)
        return BP_E_GENERAL;
    if (stList.u32Count == 0)
        OAG_LOG(BP_LOG_DETAIL, 0, "The ipc list is empty.");
    // Trims the vector to the cameras reported, and never beyond its own size, so the loop below
    // does not visit unused entries.
    vecInfo.resize(std::min<size_t>(stList.u32Count, vecInfo.size()));
    for (const CFG_IPC_INFO_S &stInfo : vecInfo) {
        CFG_STOR_PARAM_S stStor = {};
        // The resource code tells the configuration layer which camera's record to read, so it
        // must be set before the call.
        stStor.stResCode = stInfo.stResCode;
        u32Ret = Cfg_Get(CFG_STOR_PARAM_CMD, &stStor);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get stor param of chl %u, mode 0.",
                    stInfo.stResCode.u8MappingChlIndex);
            continue;
        }
        const uint32_t u32Idx = stInfo.stResCode.u8MappingChlIndex;
        // Looks at the first byte of the record as it lies in memory, so a change to the
        // structure's layout affects this test. Channel numbers start at 1: channel 3 with a first
        // byte of 1 sets vecMode[2] to 2. Index 0 and numbers above the digital channels are
        // passed over.
        if (u32Idx >= 1 && u32Idx <= vecMode.size() && reinterpret_cast<const uint8_t *>(&stStor)[0] == 1)
            vecMode[u32Idx - 1] = 2;
    }
    // Taken only after the configuration reads are finished, so threads asking for a channel's
    // mode do not wait for them.
    std::lock_guard<std::mutex> lk(pstMgr->mtxStreamMode);
    memset(pstMgr->au8StreamMode, 0, sizeof(pstMgr->au8StreamMode));
    // The count is bounded by the array as well as by the channels. The getter and setter check
    // against it, so it must never exceed the array size.
    pstMgr->u32StreamModeNum = static_cast<uint32_t>(std::min<size_t>(vecMode.size(), sizeof(pstMgr->au8StreamMode)));
    // With no channels the vector's data pointer may be null, which memcpy must not be given even
    // for a length of 0.
    if (pstMgr->u32StreamModeNum != 0)
        memcpy(pstMgr->au8StreamMode, vecMode.data(), pstMgr->u32StreamModeNum);
    return BP_OK;
}

// Rolls back a start-up that failed. u32Upto is the number of the start-up step that failed, not a
// count of things to undo: below 10 no timer is touched, from 10 the poll timer is removed, from
// 11 the alarm ability timer too. The device list is emptied and closed in each case.
void Undo(OAG_MGR_MOD_S *pstMgr, uint32_t u32Upto)
{
    // An id of 0 means the timer was never registered, as when its own registration is the step
    // that failed. Clearing the id afterwards keeps a second call from unregistering it again.
    if (u32Upto >= 10 && pstMgr->u32PollTimerId != 0) {
        (void)BP_TMR_Unregist(ghOagMgrModHdl, pstMgr->u32PollTimerId);
        pstMgr->u32PollTimerId = 0;
    }
    if (u32Upto >= 11 && pstMgr->u32AlarmAbilityTimerId != 0) {
        (void)BP_TMR_Unregist(ghOagMgrModHdl, pstMgr->u32AlarmAbilityTimerId);
        pstMgr->u32AlarmAbilityTimerId = 0;
    }
    OAG_Dev_DelAllDev();
    OAG_Dev_DeInit();
}

// Gives OAG_Mgr_PollChannel the signature the timer service expects; both arguments are ignored.
void PollTimer(uint32_t, void *)
{
    OAG_Mgr_PollChannel();
}

} // namespace

// Brings the manager up in a fixed order: device list, device layer, alarm part, discovery, stored
// cameras, timers, stream modes, then the GB/T 28181 part. A fatal failure after the device list
// is open goes through Undo with the step's number, and a new step must do the same. Discovery and
// the time-sync setting may fail without ending the start-up.
uint32_t OAG_Mgr_ProcAfterReg(CORE_MOD_S *pstMod)
{
    // Valid only while the manager's block begins with its CORE_MOD_S member.
    auto *pstMgr = reinterpret_cast<OAG_MGR_MOD_S *>(pstMod);
    // Must come first: the event, the timers, discovery and the senders in this file all use this
    // handle.
    ghOagMgrModHdl = pstMod->hModHandle;
    /* which channel's stream flows again bounds the retries of a camera
     * that keeps losing it */
    const BP_EVENT_REG_S stStreams = {.u32Major = 5, .u32MinorMask = 4, .pfnProc = OAG_Mgr_ProcStreamsIn,
                                      .pArg = nullptr};
    uint32_t u32Ret = BP_RegEvent(ghOagMgrModHdl, &stStreams);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg streams-in event.");
        return u32Ret;
    }
    u32Ret = OAG_Dev_Init();
    if (u32Ret != BP_OK)
        return u32Ret;
    const int64_t s64Now = SYS_ClockRealTimeSec();
    // Both stamps start at the present second, so intervals measured from them begin now and not
    // at time zero.
    pstMgr->s64LastPollSec = s64Now;
    pstMgr->s64LastClockPushSec = s64Now;

    // Cleared before GetNetCfg, which writes the local address into the same table; clearing it
    // later would lose that address.
    g_stStartTable = {};
    g_stStartTable.u32Num = 2;
    snprintf(g_stStartTable.astEntry[0].szName, sizeof(g_stStartTable.astEntry[0].szName), "onvif20");
    snprintf(g_stStartTable.astEntry[0].szLib, sizeof(g_stStartTable.astEntry[0].szLib), "liboag_onvif20.so");
    // This entry names no library, unlike the one before it.
    snprintf(g_stStartTable.astEntry[1].szName, sizeof(g_stStartTable.astEntry[1].szName), "private");
    GetNetCfg();
    u32Ret = OAG_SM_Init(&g_stStartTable);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Fail to init SM");
        Undo(pstMgr, 4);
        return BP_E_GENERAL;
    }
    u32Ret = OAG_Alarm_Init();
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to init alarm");
        Undo(pstMgr, 5);
        return u32Ret;
    }
    DisInit();
    CFG_SYNC_IPC_TIME_S stSync = {};
    u32Ret = Cfg_Get(CFG_SYNC_IPC_TIME_CMD, &stSync);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get sync ipc time cfg.");
    // An unreadable setting counts as 0 and the start-up goes on.
    pstMgr->u32SyncIpcTime = u32Ret == BP_OK ? stSync.u32Flag : 0;
    // Fills the device list that the RARP step right after it walks, so the two cannot be swapped.
    u32Ret = OAG_Dev_GetDevlistFromCfg();
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "get cfg from DB failed.");
        Undo(pstMgr, 8);
        return u32Ret;
    }
    PutSendRarpInfoFormCfg();
    BP_TMR_S stPoll = {.u32Type = BP_TMR_PERIODIC, .u32Expire = OAG_MGR_POLL_MS, .pfnProc = PollTimer,
                       .pArg = nullptr, .u32TimerId = 0};
    if (BP_TMR_RegTimerProc(ghOagMgrModHdl, &stPoll) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to reg poll timer");
        Undo(pstMgr, 10);
        return BP_E_GENERAL;
    }
    // Kept so that Undo can unregister the timer if a later step fails.
    pstMgr->u32PollTimerId = stPoll.u32TimerId;
    BP_TMR_S stAbility = {.u32Type = BP_TMR_ONESHOT, .u32Expire = OAG_MGR_ALARM_ABILITY_MS,
                          .pfnProc = OAG_Mgr_AlarmAbilityReg, .pArg = nullptr, .u32TimerId = 0};
    if (BP_TMR_RegTimerProc(ghOagMgrModHdl, &stAbility) != BP_OK) {
        OAG_LOG(BP_LOG_SEVERE, BP_E_GENERAL, "Failed To Init Alarm Ability Reg Timer!");
        Undo(pstMgr, 11);
        return BP_E_GENERAL;
    }
    pstMgr->u32AlarmAbilityTimerId = stAbility.u32TimerId;
    // Fails only when the camera list itself cannot be read; single storage records that fail are
    // skipped inside.
    if (StreamModeListInit(pstMgr) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to init stream mode list.");
        Undo(pstMgr, 13);
        return BP_E_GENERAL;
    }
    u32Ret = OAG_Mgr_SGCInit();
    if (u32Ret != BP_OK) {
        Undo(pstMgr, 14);
        return u32Ret;
    }
    return BP_OK;
}

/* ---- Sending ---- */

uint32_t OAG_Mgr_SendAsync(const char *pszModule, BP_MSG_HEAD_S *pstMsg)
{
    // Looks the module up by name on each call and writes its id into the header before sending.
    // The message is not freed here, whatever the result, so that stays with the caller.
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(ghOagMgrModHdl, pszModule, &u32DstId);
    if (u32Ret != BP_OK)
        return u32Ret;
    pstMsg->u32DstModId = u32DstId;
    return BP_SendAsyncMsg(ghOagMgrModHdl, u32DstId, pstMsg);
}

// With bSync the call blocks until the answer comes or the wait ends, and returns the other
// module's result. Without it, the return value tells only whether the message could be sent, not
// how the request was handled.
uint32_t OAG_Mgr_SendReqObj(const char *pszModule, uint16_t u16Command, VMP_MSG_OBJ_S *pstObj, bool bSync)
{
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    const uint32_t u32ModId = pstMgr != nullptr ? pstMgr->stMod.u32ModId : 0;
    if (bSync) {
        BP_MSG_HEAD_S *pstRsp = nullptr;
        uint32_t u32Ret = CORE_SyncAsk({.hMod = ghOagMgrModHdl, .u32SrcModId = u32ModId, .pszDst = pszModule,
                                        .u16Command = u16Command, .pfnSeq = OAG_Mgr_NextSeq,
                                        .u32WaitSec = OAG_MGR_SYNC_WAIT_SEC},
                                       pstObj, &pstRsp);
        if (u32Ret != BP_OK)
            return u32Ret;
        // A failure answer with status 102 returns 102. One with status 0 becomes BP_E_GENERAL, so
        // a refused request is not taken for a success. Other answer types leave the result at
        // BP_OK.
        if (pstRsp->u8Type == BP_MSG_TYPE_RSP_FAIL)
            u32Ret = pstRsp->u16Status != 0 ? static_cast<uint32_t>(pstRsp->u16Status)
                                            : static_cast<uint32_t>(BP_E_GENERAL);
        // The answer belongs to this function once CORE_SyncAsk succeeds, and its type and status
        // must be read before it is freed. Its content never reaches the caller.
        BP_FreeMsgData(pstRsp);
        return u32Ret;
    }
    // The destination id is 0 for now, because OAG_Mgr_SendAsync fills it in after the name
    // lookup.
    VMP_SetReqMsgHead(u16Command, OAG_Mgr_NextSeq(), u32ModId, 0, ghOagMgrModHdl, pstObj);
    const uint32_t u32Ret = OAG_Mgr_SendAsync(pszModule, pstObj->pstReqMsg);
    // Freed whether or not the send worked. The pointer is then cleared, so the caller must
    // neither use nor free the request message after an asynchronous call.
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    return u32Ret;
}

/* ---- Default camera credentials ---- */

void OAG_Mgr_GetDefaultCred(OAG_MGR_DEF_CRED_S *pstCred)
{
    *pstCred = {};
    (void)Cfg_GetLen(CFG_OAG_DEF_USER_CMD, pstCred->szUser, sizeof(pstCred->szUser));
    (void)Cfg_GetLen(CFG_OAG_DEF_PASSWD_A_CMD, pstCred->szPasswdA, sizeof(pstCred->szPasswdA));
    (void)Cfg_GetLen(CFG_OAG_DEF_PASSWD_B_CMD, pstCred->szPasswdB, sizeof(pstCred->szPasswdB));
    // A stored value may fill its whole field, so the last byte is forced to zero before the
    // fields are used as strings. A field whose read failed normally stays empty from the clearing
    // above.
    pstCred->szUser[63] = pstCred->szPasswdA[63] = pstCred->szPasswdB[63] = '\0';
}

// Switches a camera that uses the default user from one default password to the other and returns
// 1; otherwise it changes nothing and returns 0. Calling it again on the same parameters switches
// back, so a caller that retries must limit the attempts itself.
uint32_t OAG_Mgr_AdaptDefaultPasswd(OAG_DEV_PARAM_S *pstParam)
{
    OAG_MGR_DEF_CRED_S stCred;
    OAG_Mgr_GetDefaultCred(&stCred);
    uint32_t u32Changed = 0;
    // If one of the three defaults is empty the switch is off, so an empty setting never matches a
    // camera's empty name or password.
    if (stCred.szUser[0] != '\0' && stCred.szPasswdA[0] != '\0' && stCred.szPasswdB[0] != '\0' &&
        strncmp(pstParam->szUserName, stCred.szUser, sizeof(pstParam->szUserName)) == 0) {
        const char *pszNext = nullptr;
        if (strncmp(pstParam->szUserPasswd, stCred.szPasswdA, sizeof(pstParam->szUserPasswd)) == 0)
            pszNext = stCred.szPasswdB;
        else if (strncmp(pstParam->szUserPasswd, stCred.szPasswdB, sizeof(pstParam->szUserPasswd)) == 0)
            pszNext = stCred.szPasswdA;
        // pszNext points into stCred, so the copy has to be made before that block is cleared
        // below.
        if (pszNext != nullptr) {
            snprintf(pstParam->szUserPasswd, sizeof(pstParam->szUserPasswd), "%s", pszNext);
            u32Changed = 1;
        }
    }
    memset(&stCred, 0, sizeof(stCred));
    return u32Changed;
}

namespace {
// Declared with the full 64 bytes because the descriptors below state a size of 64 for each
// default; a shorter array could be read past its end.
const char s_szDefUser[64] = "wepsu";
const char s_szDefPasswdA[64] = "wepsu";
const char s_szDefPasswdB[64] = "907185";
const CFG_DESC_S s_astCfgDescs[] = {
    {.u32CfgId = CFG_OAG_DEF_USER_CMD, .u32Size = 64, .u32KeyOffset = 0, .u32KeyLen = 0, .pDefault = s_szDefUser,
     .pszName = "ipc_default_user", .pstCodec = nullptr, .u32Flags = 0, .u32Key2Offset = 0, .u32Key2Len = 0,
     .u32ViewOf = 0},
    {.u32CfgId = CFG_OAG_DEF_PASSWD_A_CMD, .u32Size = 64, .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = s_szDefPasswdA, .pszName = "ipc_default_passwd_a", .pstCodec = nullptr, .u32Flags = 0,
     .u32Key2Offset = 0, .u32Key2Len = 0, .u32ViewOf = 0},
    {.u32CfgId = CFG_OAG_DEF_PASSWD_B_CMD, .u32Size = 64, .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = s_szDefPasswdB, .pszName = "ipc_default_passwd_b", .pstCodec = nullptr, .u32Flags = 0,
     .u32Key2Offset = 0, .u32Key2Len = 0, .u32ViewOf = 0},
};
} // namespace

// Returns the static table itself, so the caller must not free it. The count is optional and is
// worked out from the array, so it follows when a descriptor is added.
const CFG_DESC_S *OAG_MGR_CfgDescs(uint32_t *pu32Num)
{
    if (pu32Num != nullptr)
        *pu32Num = sizeof(s_astCfgDescs) / sizeof(s_astCfgDescs[0]);
    return s_astCfgDescs;
}

/* ---- Stream mode ---- */

uint8_t OAG_Mgr_GetStreamMode(uint32_t u32ChlIndex)
{
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    if (pstMgr == nullptr)
        return 0;
    std::lock_guard<std::mutex> lk(pstMgr->mtxStreamMode);
    // Channel 1 is stored at index 0. Channel 0 and numbers above the count give mode 0, the same
    // answer as before the manager exists.
    return u32ChlIndex >= 1 && u32ChlIndex <= pstMgr->u32StreamModeNum ? pstMgr->au8StreamMode[u32ChlIndex - 1] : 0;
}

// Changes the list in memory only; nothing is written to the configuration here, and the next
// start-up builds the list again from the storage records. Channels outside the list are ignored
// without a result.
void OAG_Mgr_SetStreamMode(uint32_t u32ChlIndex, uint8_t u8Mode)
{
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    if (pstMgr == nullptr)
        return;
    std::lock_guard<std::mutex> lk(pstMgr->mtxStreamMode);
    if (u32ChlIndex >= 1 && u32ChlIndex <= pstMgr->u32StreamModeNum)
        pstMgr->au8StreamMode[u32ChlIndex - 1] = u8Mode;
}
