/*
 * Queries of "rm" about its channels: channel lists for the GB/T 28181 and
 * ONVIF sides, one camera, the cameras with their detection state, web
 * access addresses, serial numbers and the capability answer. Answers are
 * built from the registry and the configuration store only.
 */
#include <cstdio>
#include <cstring>
#include <vector>

#include "src/alarm/alarm.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/frame/user_func.h"
#include "src/rm/rm_handlers.h"
#include "src/rm/rm_internal.h"

namespace {

// Both records are treated as one byte layout, which is why a channel entry can be copied whole
// instead of field by field. AnswerList and RM_GetChlDetailInfo rely on it to fill the encoded
// answer.
void FillEntry(const RM_CHL_INFO_S &stInfo, VMP_CHL_ENTRY_S *pstEntry)
{
    // Only the sizes are compared at compile time. Swapping two fields of equal size in one of the
    // structs would still build, so their order has to be kept in step by hand.
    static_assert(sizeof(RM_CHL_INFO_S) == sizeof(VMP_CHL_ENTRY_S));
    memcpy(pstEntry, &stInfo, sizeof(*pstEntry));
}

/* The list answer: entries encoded, or the encoding failure answered. */
template <class T>
void AnswerList(T *pstMsg, const std::vector<RM_CHL_INFO_S> &vecInfo)
{
    // The count is set before encoding and the entries are written after it, because the bodies
    // reached through At() belong to the encoded answer. An empty vector gives an answer with a
    // count of 0.
    pstMsg->stChlList.SetCount(static_cast<uint32_t>(vecInfo.size()));
    // RM_EncodeOrAnswer has already sent the failure, so returning without a second answer is
    // right here.
    if (RM_EncodeOrAnswer(pstMsg) != BP_OK)
        return;
    for (size_t i = 0; i < vecInfo.size(); i++)
        FillEntry(vecInfo[i], pstMsg->stChlList.At(static_cast<uint32_t>(i)));
    RM_SendObjRsp(pstMsg, BP_OK);
}

} // namespace

void RM_SendCommRsp(const BP_MSG_HEAD_S *pstReq, uint32_t u32Result)
{
    (void)CORE_SendNoBobyRspByReqHeader(RM_Hmod(), u32Result, const_cast<BP_MSG_HEAD_S *>(pstReq));
}

void RM_SendObjRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Result)
{
    // The response is taken out of the object before anything else, so nothing that later handles
    // the object finds a pointer to the message freed below.
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    pstObj->pstRspMsg = nullptr;
    // Without an encoded response, or with a failing result, the client gets a header-only answer
    // carrying u32Result. A response that was already encoded is dropped, so half-filled data does
    // not go out with an error.
    if (pstRsp == nullptr || u32Result != BP_OK) {
        if (pstRsp != nullptr)
            BP_FreeMsgData(pstRsp);
        RM_SendCommRsp(pstObj->pstReqMsg, u32Result);
        return;
    }
    pstRsp->u8Type = BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = 0;
    const uint32_t u32Ret = BP_SendRespMsg(RM_Hmod(), pstRsp);
    if (u32Ret != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response msg[%u], err=%u", pstObj->pstReqMsg->u16Command, u32Ret);
    // The message is freed whether or not sending succeeded; a failed send is logged and not tried
    // again.
    BP_FreeMsgData(pstRsp);
}

uint32_t RM_SendReqObj(const char *pszName, uint16_t u16Command, VMP_MSG_OBJ_S *pstObj)
{
    // Sends the request to the module called pszName without waiting for a reply. It consumes the
    // encoded request: the message is freed and the pointer cleared on success and on failure
    // alike, so the caller must neither use nor free it afterwards.
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(RM_Hmod(), pszName, &u32DstId);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, BP_E_NOMOD, "[err:%lu]Failed to get module id:%s.", static_cast<unsigned long>(u32Ret),
               pszName);
        // Whatever code the lookup gave, the caller sees BP_E_NOMOD; the original code is kept in
        // the log line only.
        u32Ret = BP_E_NOMOD;
    } else {
        // The sequence number is taken from the module's shared counter, and only once the
        // destination is known, so a failed lookup uses none up.
        VMP_SetReqMsgHead(u16Command, gpstRmMod->u32Seq++, gpstRmMod->stMod.u32ModId, u32DstId, RM_Hmod(), pstObj);
        u32Ret = BP_SendAsyncMsg(RM_Hmod(), u32DstId, pstObj->pstReqMsg);
        if (u32Ret != BP_OK)
            RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to send async msg.", static_cast<unsigned long>(u32Ret));
    }
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    return u32Ret;
}

uint32_t RM_CheckAuth(const VMP_USER_LOG_INFO_S *pstUser)
{
    if (pstUser == nullptr)
        return BP_E_NULL;
    // One byte longer than the message field and zeroed, so a name that fills the whole field
    // still ends in a null byte when USER_CheckAuth reads it as a string.
    char szName[sizeof(pstUser->szUserName) + 1] = {};
    memcpy(szName, pstUser->szUserName, sizeof(pstUser->szUserName));
    return USER_CheckAuth(szName, pstUser->u32LoginID, nullptr, 0);
}

void RM_OptLog(uint16_t u16Minor, const VMP_RES_CODE_S &stCode, const VMP_USER_LOG_INFO_S *pstUser)
{
    // Same terminated copy of the name as in RM_CheckAuth. Without a user the log call gets null
    // for both name and address, not an empty name.
    char szName[sizeof(VMP_USER_LOG_INFO_S::szUserName) + 1] = {};
    if (pstUser != nullptr)
        memcpy(szName, pstUser->szUserName, sizeof(pstUser->szUserName));
    (void)CORE_WriteOptLog(3, u16Minor, &stCode, pstUser != nullptr ? szName : nullptr,
                           pstUser != nullptr ? &pstUser->stUserAddr : nullptr);
}

uint32_t RM_EncodeOrAnswer(VMP_MSG_OBJ_S *pstMsg)
{
    // On failure the client has already been answered with RM_E_ENCODE, so a caller that sees
    // anything but BP_OK must simply return. The value returned is the encoder's own code, which
    // can differ from the one sent.
    const uint32_t u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to encode rsp msg ie.", static_cast<unsigned long>(u32Ret));
        RM_SendObjRsp(pstMsg, RM_E_ENCODE);
    }
    return u32Ret;
}

/* 759: every registered channel. */
uint32_t RM_GetVideoChannelInfoList(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_GET_VIDEO_CHL_LIST_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    std::vector<RM_CHL_INFO_S> vecInfo;
    uint32_t u32Result = BP_OK;
    {
        // The lock covers only the copying of channel data into vecInfo. Encoding and sending
        // happen after it is released, so a slow send does not hold up other users of the channel
        // list.
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        // Sized under the same lock as the loop, so index i cannot run past the end. Entries start
        // zeroed, which is what a channel without a name record leaves behind.
        vecInfo.resize(gpstRmMod->stChlList.size());
        size_t i = 0;
        for (const auto &pstChl : gpstRmMod->stChlList) {
            /* A channel without a name record leaves a zero entry; when it is
             * the last one the answer fails, as the list it ends is short. */
            u32Result = RM_FillChlInfo(*pstChl, &vecInfo[i]) ? BP_OK : CFG_E_NOREC;
            // A channel that is not a camera is reported with one stream, whatever RM_FillChlInfo
            // put there.
            if (u32Result == BP_OK && pstChl->Code().u8DevType != RM_DEV_TYPE_IPC)
                vecInfo[i].u8Streams = 1;
            i++;
        }
    }
    // This is the result of the last channel only. With three channels where the second has no
    // name, the list still goes out with a zero second entry; an empty registry keeps BP_OK and
    // answers an empty list.
    if (u32Result != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Result, "Failed to get channel name of the last channel");
        // The failure travels in the answer. The handler itself returns BP_OK, as the other
        // handlers here do once they have answered.
        RM_SendObjRsp(pstMsg, u32Result);
        return BP_OK;
    }
    AnswerList(pstMsg, vecInfo);
    return BP_OK;
}

/* 761: channels offline, or online with video loss. */
uint32_t RM_GetUnusualIPCInfoList(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_GET_UNUSUAL_IPC_INFO_LIST_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    std::vector<RM_CHL_INFO_S> vecInfo;
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        for (const auto &pstChl : gpstRmMod->stChlList) {
            const uint8_t u8Type = pstChl->Code().u8DevType;
            if (u8Type != RM_DEV_TYPE_LOCAL && u8Type != RM_DEV_TYPE_IPC)
                continue;
            const bool bOnline = pstChl->u8Status == RM_STATUS_ONLINE;
            // An online channel is listed only when u8VideoLoss is exactly 1. An offline one is
            // listed whatever its video loss value says.
            if (bOnline && pstChl->u8VideoLoss != 1)
                continue;
            RM_CHL_INFO_S stInfo{};
            // Unlike the full list of 759, a channel whose information cannot be filled is left
            // out, so the answer holds no zero entries.
            if (!RM_FillChlInfo(*pstChl, &stInfo))
                continue;
            // Just two values can appear in this list: 0 for offline and 2 for online with video
            // loss. A channel that is online with good video was skipped above.
            stInfo.u8Online = bOnline ? 2 : 0;
            vecInfo.push_back(stInfo);
        }
    }
    AnswerList(pstMsg, vecInfo);
    return BP_OK;
}

/* 762: one channel; an unknown one answers its code and an empty entry. */
uint32_t RM_GetChlDetailInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_GET_CHL_DETAIL_INFO_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    // Zeroed first, so that everything except the requested code is empty unless RM_GetChlInfo
    // fills it.
    RM_CHL_INFO_S stInfo{};
    stInfo.stResCode = *pstMsg->stResCode.Body();
    const uint32_t u32Ret = RM_GetChlInfo(&stInfo);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to get chl info, err[%d]", static_cast<int>(u32Ret));
        RM_SendObjRsp(pstMsg, u32Ret);
        return BP_OK;
    }
    if (RM_EncodeOrAnswer(pstMsg) != BP_OK)
        return BP_OK;
    FillEntry(stInfo, pstMsg->stChlDetail.Body());
    RM_SendObjRsp(pstMsg, BP_OK);
    return BP_OK;
}

/* 1703: one camera; the password is never handed out. */
uint32_t RM_ProcQryIPC(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_QRY_MSG_S>(pstObj);
    if (!RM_ClientOpening(pstMsg))
        return BP_OK;
    CFG_IPC_INFO_S stInfo{};
    const uint32_t u32Ret = RM_GetIpcInfo(pstMsg->stResCode.Body(), &stInfo);
    if (u32Ret != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to query ipc dev.", static_cast<unsigned long>(u32Ret));
    if (u32Ret != BP_OK) {
        RM_SendObjRsp(pstMsg, u32Ret);
        return BP_OK;
    }
    const bool bGb = stInfo.u8Protocol == 3;
    // The two optional elements must be marked before encoding, since that is when the answer's
    // content is settled. Their bodies are filled further down under the same bGb condition; the
    // two places have to change together.
    pstMsg->stResIdAttr.u32Present = bGb ? 1 : 0;
    pstMsg->stResId.u32Present = bGb ? 1 : 0;
    if (RM_EncodeOrAnswer(pstMsg) != BP_OK)
        return BP_OK;
    *pstMsg->stServerAddr.Body() = VMP_SERVER_ADDR_S{stInfo.stAddr, stInfo.u16Port, {}};
    VMP_LOGIN_ACCOUNT_S *pstAcc = pstMsg->stAccount.Body();
    // At most 19 characters are copied and a null byte is added, so a longer stored name arrives
    // cut.
    snprintf(pstAcc->szUserName, sizeof(pstAcc->szUserName), "%.*s", 19, stInfo.szUserName);
    // The whole field is zeroed, not just its first byte, so nothing of a password can remain in
    // the answer.
    memset(pstAcc->szPassword, 0, sizeof(pstAcc->szPassword));
    *pstMsg->stIpcAttr.Body() = VMP_IPC_ATTR_S{stInfo.u8Protocol, stInfo.u8IpcIdx, stInfo.u8SyncTime, stInfo.u8AddType};
    *pstMsg->stDevInfo.Body() = VMP_IPC_DEV_INFO_S{stInfo.u32FisheyeMode, stInfo.u32CameraType, {}};
    if (bGb) {
        memcpy(pstMsg->stResId.Body()->szResId, stInfo.szResId, sizeof(stInfo.szResId));
        pstMsg->stResIdAttr.Body()->u8Attr = stInfo.u8GbParam;
    }
    RM_SendObjRsp(pstMsg, BP_OK);
    return BP_OK;
}

/* 1221: a camera's network settings. */
uint32_t RM_ProcQryIpcNet(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_NET_QRY_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    // The settings come from the stored camera record; the camera itself is not asked. The answer
    // carries the address with port 0, unlike 1703, which sends the stored port.
    CFG_IPC_INFO_S stInfo{};
    const uint32_t u32Ret = RM_GetIpcInfo(pstMsg->stResCode.Body(), &stInfo);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to query ipc dev.", static_cast<unsigned long>(u32Ret));
        RM_SendObjRsp(pstMsg, u32Ret);
        return BP_OK;
    }
    if (RM_EncodeOrAnswer(pstMsg) != BP_OK)
        return BP_OK;
    *pstMsg->stServerAddr.Body() = VMP_SERVER_ADDR_S{stInfo.stAddr, 0, {}};
    *pstMsg->stMaskGw.Body() = VMP_NET_MASK_GW_S{stInfo.u32Netmask, stInfo.stGateway};
    RM_SendObjRsp(pstMsg, BP_OK);
    return BP_OK;
}

namespace {

/* 2 while such an alarm of the channel is active, else its enable flag. */
uint32_t DetectState(const std::vector<ALARM_EVENT_S> &vecAlarms, const VMP_RES_CODE_S &stCode, uint16_t u16Type,
                     uint32_t u32CfgId)
{
    // An active alarm outranks the setting: a camera with a motion alarm running reports 2 even if
    // its motion flag is 0. Without an alarm the stored flag is returned as it is, and a missing
    // record counts as 0.
    for (const ALARM_EVENT_S &st : vecAlarms)
        if (st.u16AlarmType == u16Type && memcmp(&st.stResCode, &stCode, sizeof(stCode)) == 0)
            return 2;
    RM_CFG_FLAG_S stFlag{stCode, 0};
    return Cfg_Get(u32CfgId, &stFlag) == BP_OK ? stFlag.u32Flag : 0;
}

} // namespace

/* 1704: every camera channel with its detection states. */
uint32_t RM_ProcQryIPCList(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_QRY_LIST_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    // The alarms are fetched once, before the channel lock is taken, and the copy then serves all
    // cameras. If the fetch fails the vector stays empty and each state falls back to its enable
    // flag.
    std::vector<ALARM_EVENT_S> vecAlarms;
    {
        uint32_t u32Num = 0;
        ALARM_EVENT_S *pstList = nullptr;
        if (ALARM_GetAlarmInfoList(&u32Num, &pstList) == BP_OK && pstList != nullptr) {
            vecAlarms.assign(pstList, pstList + u32Num);
            for (ALARM_EVENT_S &st : vecAlarms)
                st.pExtData = nullptr; /* the copy keeps no text */
            // The list handed out by ALARM_GetAlarmInfoList is released here in two steps: the
            // extra data of each event, then the array. The copies had their pExtData cleared
            // first, since it would point to freed memory.
            for (uint32_t i = 0; i < u32Num; i++)
                CORE_AlarmEventFreeExt(&pstList[i]);
            BP_MEM_FreeEx(&pstList, __FILE__, __LINE__);
        }
    }
    // One camera's row, collected under the lock. After encoding it is spread over six parallel
    // lists, where the same index means the same camera.
    struct Entry {
        VMP_IPC_CHL_INFO_S stInfo;
        VMP_RES_ID_S stResId;
        VMP_IPC_DETECT_STATE_S stDetect;
        VMP_VIDEO_LOSS_STATE_S stLoss;
        VMP_AUDIO_ALARM_STATE_S stAudio;
        VMP_IPC_DEV_INFO_S stDev;
    };
    std::vector<Entry> vecEntries;
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        for (const auto &pstChl : gpstRmMod->stChlList) {
            const CFG_IPC_INFO_S &st = pstChl->stIpcInfo;
            if (st.stResCode.u8DevType != RM_DEV_TYPE_IPC)
                continue;
            Entry e{};
            e.stInfo.stResCode = st.stResCode;
            e.stInfo.stAddr = st.stAddr;
            e.stInfo.u16Port = st.u16Port;
            e.stInfo.u8Protocl = st.u8Protocol;
            e.stInfo.u8Online = pstChl->u8Status;
            e.stInfo.u8IPCIdx = st.u8IpcIdx;
            e.stInfo.u8AddType = st.u8AddType;
            e.stInfo.u8IsSyncTime = st.u8SyncTime;
            snprintf(e.stInfo.szText1, sizeof(e.stInfo.szText1), "%s", pstChl->stAbility.szManufacturer);
            snprintf(e.stInfo.szText2, sizeof(e.stInfo.szText2), "%s", pstChl->stAbility.szModel);
            CFG_CHL_NAME_S stName{};
            stName.stResCode = st.stResCode;
            // One byte less than the field is copied into a zeroed entry, so the name stays
            // terminated. A camera without a name record is still listed, with an empty name.
            if (Cfg_Get(CFG_CHL_NAME_CMD, &stName) == BP_OK)
                memcpy(e.stInfo.szChlName, stName.szName, sizeof(e.stInfo.szChlName) - 1);
            else
                RM_LOG(BP_LOG_DETAIL, CFG_E_NOREC, "Failed to get channel name");
            memcpy(e.stResId.szResId, st.szResId, sizeof(e.stResId.szResId));
            e.stDetect.u32Status = pstChl->u8Status;
            e.stDetect.u32MotionState = DetectState(vecAlarms, st.stResCode, ALARM_TYPE_MOTION, CFG_MOTION_ENABLE_CMD);
            e.stDetect.u32TamperState = DetectState(vecAlarms, st.stResCode, ALARM_TYPE_TAMPER, CFG_TAMPER_ENABLE_CMD);
            e.stLoss.u32VideoLossState =
                DetectState(vecAlarms, st.stResCode, ALARM_TYPE_VIDEO_LOSS, CFG_VIDEO_LOSS_ENABLE_CMD);
            e.stAudio.u32AudioAlarmState =
                DetectState(vecAlarms, st.stResCode, ALARM_TYPE_AUDIO, CFG_ABNORMAL_AUDIO_ENABLE_CMD);
            e.stDev = VMP_IPC_DEV_INFO_S{st.u32FisheyeMode, st.u32CameraType, {}};
            vecEntries.push_back(e);
        }
    }
    // All six lists get the same count before encoding, because the loop below writes index i into
    // each of them.
    const auto u32Count = static_cast<uint32_t>(vecEntries.size());
    pstMsg->stChlInfo.SetCount(u32Count);
    pstMsg->stDetectState.SetCount(u32Count);
    pstMsg->stVideoLoss.SetCount(u32Count);
    pstMsg->stResId.SetCount(u32Count);
    pstMsg->stAudioAlarm.SetCount(u32Count);
    pstMsg->stDevInfo.SetCount(u32Count);
    if (RM_EncodeOrAnswer(pstMsg) != BP_OK)
        return BP_OK;
    for (uint32_t i = 0; i < u32Count; i++) {
        *pstMsg->stChlInfo.At(i) = vecEntries[i].stInfo;
        *pstMsg->stDetectState.At(i) = vecEntries[i].stDetect;
        *pstMsg->stVideoLoss.At(i) = vecEntries[i].stLoss;
        *pstMsg->stResId.At(i) = vecEntries[i].stResId;
        *pstMsg->stAudioAlarm.At(i) = vecEntries[i].stAudio;
        *pstMsg->stDevInfo.At(i) = vecEntries[i].stDev;
    }
    RM_SendObjRsp(pstMsg, BP_OK);
    return BP_OK;
}

/* 10118: serial numbers of the camera channels, and whether they changed. */
uint32_t RM_GetSerialNum(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_GET_IPC_SERIAL_NUM_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    std::vector<VMP_IPC_SERIAL_NUM_S> vecSerial;
    uint32_t u32Changed = 0;
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        vecSerial.resize(gpstRmMod->stChlList.size());
        size_t i = 0;
        for (const auto &pstChl : gpstRmMod->stChlList) {
            if (pstChl->Code().u8DevType != RM_DEV_TYPE_IPC)
                continue;
            vecSerial[i].stResCode = pstChl->Code();
            memcpy(vecSerial[i].szSerialNum, pstChl->szSerialNum, sizeof(vecSerial[i].szSerialNum));
            i++;
        }
        // Read and cleared under one hold of the lock, so of two queries arriving together only
        // one reports a given change.
        u32Changed = gbRmSerialChanged;
        gbRmSerialChanged = 0;
    }
    pstMsg->stSerialNum.SetCount(static_cast<uint32_t>(vecSerial.size()));
    if (VMP_Encode_Rsp(pstMsg) != BP_OK) {
        RM_LOG(BP_LOG_ERROR, RM_E_ENCODE, "Failed to call __RM_DevQryIpcSerialNum_FillIE ERR[%d]",
               static_cast<int>(RM_E_ENCODE));
        RM_SendObjRsp(pstMsg, RM_E_ENCODE);
        return BP_OK;
    }
    for (size_t i = 0; i < vecSerial.size(); i++)
        *pstMsg->stSerialNum.At(static_cast<uint32_t>(i)) = vecSerial[i];
    pstMsg->stChanged.Body()->u32Changed = u32Changed;
    RM_SendObjRsp(pstMsg, BP_OK);
    return BP_OK;
}
