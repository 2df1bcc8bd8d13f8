/*
 * Camera maintenance requests of the workers: reboot (10132), factory
 * reset (753), firmware
 * upgrade start (11012) and state poll (11013), whose course the camera
 * side reports to the maintenance module itself, and the snapshot (754),
 * one picture the camera side stores under the snapshot directory,
 * answered with its path.
 */
#include <cstdio>
#include <cstring>

#include "platform/bp/bp.h"
#include "src/frame/core_optlog.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_wk.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_ipc_add.h"
#include "src/vmp_msg/vmp_msg_poe.h"
#include "src/vmp_msg/vmp_msg_snap_vod.h"

namespace {

constexpr uint32_t kSnapOutLen = 272;
// The last argument of OAG_SM_SetDevConfig depends on the code: 28 passes nullptr, 46 the
// request's parameter body, and 36 and 37 a pointer to the channel number byte.
constexpr uint32_t kCfgReboot = 28;
constexpr uint32_t kCfgFactory = 46;
constexpr uint32_t kCfgUpgrade = 36;
constexpr uint32_t kCfgUpgradeStat = 37;

// Fetches one picture and leaves its path in pszOut. The device code and the file name both come
// from the channel number, so channel 5 is stored under the name "5". The device record is looked
// up just to refuse a channel that has no device.
uint32_t __Ctrl_Sub_GetSnapshot(const VMP_RES_CODE_S &stRes, uint32_t u32Stream, char *pszOut)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to serch devinfo.");
        return BP_E_PARAM;
    }
    // Nothing below reads the record, so it is given back at once. Each successful OAG_Dev_GetDev
    // in these handlers is paired with one release.
    OAG_Dev_ReleaseDev(pstDev);
    char szCode[32];
    (void)OAG_PUB_MakeDevCode(stRes.u8MappingChlIndex, sizeof(szCode), szCode);
    /* the channel number names the stored file */
    char szChl[8];
    (void)BP_snprintf(szChl, sizeof(szChl), "%u", stRes.u8MappingChlIndex);
    // The low byte alone of the stream index is passed on, so 0x101 arrives as stream 1.
    uint32_t u32Ret = OAG_SM_GetSnapshot(szCode, szChl, static_cast<int32_t>(u32Stream & 0xFF), pszOut);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get snapshot, DevCode is:%s.", szCode);
    return u32Ret;
}

} // namespace

// Runs create response, decode, take picture, encode, fill path, send. A failure after the
// response exists is answered with its own code; before that point there is nothing to send, so
// the handler just returns BP_OK.
uint32_t OAG_Ctrl_Sub_ProcGetSnapshot(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_GET_SNAPSHOT_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_OK;
    // The response is made before decoding so that a request that cannot be decoded still gets an
    // answer.
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Creat msg of rsping fail.");
        return BP_OK;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode msg fail.");
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
    }
    // Zero-filled, so the path reads as an empty string if the call below succeeds without writing
    // one.
    char szOut[kSnapOutLen] = {};
    u32Ret = __Ctrl_Sub_GetSnapshot(*pstMsg->stResCode.Body(), pstMsg->stStreamIndex.Body()->u32Value, szOut);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Proc Get Snapshot Failed.");
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
    }
    // Encoding must come before the path is written: the response IE is filled in afterwards,
    // directly in its body, and cut to 255 characters plus the terminator.
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Encode rsp msg fail.");
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
    }
    (void)BP_snprintf(pstMsg->stUri.Body()->szUri, sizeof(pstMsg->stUri.Body()->szUri), "%.255s", szOut);
    return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, BP_OK);
}

// Unlike the snapshot, this works on the device record itself and takes the stored device code
// from it, so the record stays held until the last log line has read that code.
uint32_t OAG_Ctrl_Sub_ProcRebootIPC(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_REBOOT_IPC_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_OK;
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Creat msg of rsping to ipc reboot fail, err is %u. ", u32Ret);
        return BP_OK;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode msg fail, err is %u.", u32Ret);
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
    }
    // A copy, because the channel is needed again for the operation log after the camera call.
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    OAG_DEV_LIST_S *pstDev = nullptr;
    // An unknown channel is the one device-related failure the worker gets to see; a refused
    // reboot is logged and still answered with BP_OK.
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1)
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, BP_E_PARAM);
    u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, kCfgReboot, 0, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]OAG_SM_CFG_REBOOT_IPC failed, DevCode is : %s.", u32Ret,
                pstDev->szDevCode);
    } else {
        OAG_LOG(BP_LOG_NOTICE, 0, "OAG_SM_CFG_REBOOT_IPC successed.DevCode is : %s.", pstDev->szDevCode);
        const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
        // One byte longer than the name field and zeroed, so a name that fills the whole field is
        // still terminated when it is logged.
        char szUser[sizeof(pstUser->szUserName) + 1] = {};
        memcpy(szUser, pstUser->szUserName, sizeof(pstUser->szUserName));
        (void)CORE_WriteOptLog(3, 602, &stRes, szUser, &pstUser->stUserAddr);
    }
    // Both outcomes meet here, after the last use of szDevCode.
    OAG_Dev_ReleaseDev(pstDev);
    /* the answer does not depend on what the camera did */
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Encode rsp msg fail, err is %u.", u32Ret);
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
    }
    return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, BP_OK);
}

// Answers directly when the start fails. On success the prepared response is dropped, since the
// course is reported elsewhere. No device record is looked up; the device code is made from the
// channel number alone.
uint32_t OAG_Ctrl_Sub_ProcSetIpcUpgrade(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_UPGRADE_IPC_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_OK;
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to creat rsp msg.");
        return BP_OK;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    // Kept apart because u32Ret is reused below, while the failure answer may name the camera just
    // when the request was readable.
    const bool bDecoded = u32Ret == BP_OK;
    VMP_RES_CODE_S stRes = {};
    if (!bDecoded) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode msg fail, err is %u.", u32Ret);
    } else {
        stRes = *pstMsg->stResCode.Body();
        char szCode[32];
        (void)OAG_PUB_MakeDevCode(stRes.u8MappingChlIndex, sizeof(szCode), szCode);
        /* the camera side reads the channel number byte behind the address */
        u32Ret = OAG_SM_SetDevConfig(szCode, 0, kCfgUpgrade, 0, &stRes.u8MappingChlIndex);
        if (u32Ret == BP_OK) {
            /* the camera side reports the course; no answer now */
            BP_FreeMsgData(pstMsg->pstRspMsg);
            // Cleared after the free so that the message does not keep a pointer to released
            // memory. Each exit that frees the response here does the same.
            pstMsg->pstRspMsg = nullptr;
            return BP_OK;
        }
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to upgrade ipc, err is %u.", u32Ret);
    }
    // Reached after a failed decode or a failed start. The code of that failure has been logged
    // and is overwritten here, so it does not travel in the answer.
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Encode rsp msg fail.");
        BP_FreeMsgData(pstMsg->pstRspMsg);
        pstMsg->pstRspMsg = nullptr;
        return BP_OK;
    }
    // After a failed decode stRes is still all zero, and copying it would name channel 0 as the
    // failing camera.
    if (bDecoded)
        *pstMsg->stRspResCode.Body() = stRes;
    /* a failed start: failure type, status 0, the camera named in IE 5 */
    pstMsg->pstRspMsg->u8Type = BP_MSG_TYPE_RSP_FAIL;
    pstMsg->pstRspMsg->u16Status = 0;
    u32Ret = BP_SendRespMsg(pstMod->hModHandle, pstMsg->pstRspMsg);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send rsp msg.");
    BP_FreeMsgData(pstMsg->pstRspMsg);
    pstMsg->pstRspMsg = nullptr;
    return BP_OK;
}

// Passes the poll on to the camera side and creates no response, so each path ends in BP_OK and
// errors show up in the log alone.
uint32_t OAG_Ctrl_Sub_ProcQryIpcUpgrade(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_UPGRADE_IPC_STAT_INNER_MSG_S>(pstObj);
    if (pstMsg == nullptr)
        return BP_OK;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    // An empty camera list is treated like a failed decode, which keeps At(0) below within the
    // list. Further cameras in the list are not polled.
    if (u32Ret != BP_OK || pstMsg->stCameras.Count() == 0) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode msg fail, err is %u.", u32Ret);
        return BP_OK;
    }
    VMP_RES_CODE_S stRes = *pstMsg->stCameras.At(0);
    char szCode[32];
    (void)OAG_PUB_MakeDevCode(stRes.u8MappingChlIndex, sizeof(szCode), szCode);
    u32Ret = OAG_SM_SetDevConfig(szCode, 0, kCfgUpgradeStat, 0, &stRes.u8MappingChlIndex);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to qry upgrade ipc stat, err is %u.", u32Ret);
    return BP_OK; /* never answered: the camera side's poll reports */
}

// Here the result of the camera call does reach the worker, unlike the reboot. All branches set
// u32Ret and meet at one send at the end.
uint32_t OAG_Ctrl_Sub_ProcSetIpcFactoryDefault(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_IPC_RECOVERY_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    // Takes the place of the separate create and decode steps of the other handlers; on false this
    // handler returns without sending.
    if (!OAG_Wk_Begin(pstMsg, pstMod, OAG_WK_BEGIN_SETTINGS))
        return BP_OK;
    uint32_t u32Ret = BP_OK;
    const VMP_RES_CODE_S *pstRes = pstMsg->stResCode.Body();
    OAG_DEV_LIST_S *pstDev = nullptr;
    // Both bodies are tested before use: the first supplies the channel, the second is handed to
    // the camera call as the reset parameter.
    if (pstRes == nullptr || pstMsg->stParam.Body() == nullptr) {
        u32Ret = BP_E_PARAM;
    } else if (OAG_Dev_GetDev(pstRes->u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to search devinfo chlID:%u.", pstRes->u8MappingChlIndex);
        u32Ret = BP_E_PARAM;
    } else {
        // The lookup served as an existence check; the call below goes by the code made from the
        // channel number.
        OAG_Dev_ReleaseDev(pstDev);
        char szCode[32];
        (void)OAG_PUB_MakeDevCode(pstRes->u8MappingChlIndex, sizeof(szCode), szCode);
        u32Ret = OAG_SM_SetDevConfig(szCode, 0, kCfgFactory, 0, pstMsg->stParam.Body());
    }
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to set ipc factory default.", u32Ret);
    return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
}
