/*
 * Module "stor": which channels record and why (301), a per-channel
 * recording summary (302) and whether the device or a channel records
 * (760), from the channel objects and a live status query to the store.
 */
#include <cstdio>
#include <cstring>

#include "platform/drv/drv.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_proc.h"
#include "src/rm/rm_func.h"
#include "src/stor/stor.h"
#include "src/vmp_msg/vmp_msg_device.h"
#include "src/vmp_msg/vmp_msg_record.h"

namespace {

/* The store's status of a channel's stream; the call's own result is not
 * used, its answer fields are read as they are. */
SR_STATUS_QUERY_S QueryStatus(const STOR_CHL_OBJ_S &o, uint32_t *pu32ParaRet)
{
    SR_STATUS_QUERY_S st{};
    const VMP_RES_CODE_S &r = o.stResCode;
    // Other device types leave the channel address all zero. For these two the channel is counted
    // from 0, so digital channel 3 becomes {5, slot, port, 2}.
    if (r.u8DevType == 16 || r.u8DevType == 17) {
        st.au8Chan[0] = r.u8DevType == 16 ? 0 : 5;
        st.au8Chan[1] = r.u8SlotID;
        st.au8Chan[2] = r.u8PortID;
        st.au8Chan[3] = static_cast<uint8_t>(r.u8ChlID - 1);
    }
    CFG_STOR_PARAM_S stPara{};
    *pu32ParaRet = STOR_GetStorPara(r, &stPara);
    if (*pu32ParaRet != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, *pu32ParaRet, "Failed to get stor param. chl %u", r.u8ChlID);
        // Without a record the query still goes out, with group "000". The failure reaches the
        // caller only through pu32ParaRet.
        stPara = CFG_STOR_PARAM_S{};
    }
    snprintf(st.szGroup, sizeof(st.szGroup), "%03u", stPara.u8DiskGroup);
    st.u8HostId = o.u8HostId;
    (void)DRV_SRCtl(DRV_SR_QUERY_STATUS, &st, sizeof(st));
    return st;
}

// Gives the reason for recording as one code, 255 when the channel isn't valid and enabled or no
// code fits. The manual bit wins over whatever else is set. Without it the whole mask has to
// match: 0x00C gives 3, while 0x00D gives 255.
uint8_t RecordCode(const STOR_CHL_OBJ_S &o)
{
    if (o.ChlValid == 0 || o.bEnable != 1)
        return 255;
    if ((o.RecvType & STOR_REASON_MANUAL) != 0)
        return 5;
    switch (o.RecvType) {
    case 0x080:
        return 0;
    case 0x004:
        return 1;
    case 0x008:
        return 2;
    case 0x00C:
        return 3;
    default:
        return 255;
    }
}

/* 0 online and not recording, 1 reasons but no normal recording, 2 camera
 * not online. */
uint8_t StateCode(const STOR_CHL_OBJ_S &o, uint8_t u8State, uint32_t *pu32Ret)
{
    // The registry is asked only when the store's state leaves the camera in doubt: state 2 on an
    // enabled channel, or a state other than 1 on one not enabled. Otherwise the reasons decide:
    // an enabled channel in state 1 with reason 0x004 gives 1, with no reasons 0.
    const bool bAskRegistry = (o.bEnable == 1 && u8State == 2) || (o.bEnable != 1 && u8State != 1);
    if (!bAskRegistry)
        return o.RecvType != 0 ? 1 : 0;
    uint8_t u8Online = 0;
    const uint32_t u32Ret = RM_GetChannelOnlineStatus(&o.stResCode, &u8Online);
    // Written only on failure, so that an error QueryStatus left in *pu32Ret is not wiped out by a
    // good registry call. A failed call counts as not online.
    if (u32Ret != BP_OK)
        *pu32Ret = u32Ret;
    return u32Ret == BP_OK && u8Online == 1 ? 0 : 2;
}

} // namespace

/* 301. */
uint32_t STOR_ProcQueryRecordStatus(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_RECORD_STATUS_MSG_S>(pstObj);
    if (VMP_Decode_Req(pstMsg) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "VMP_Decode_Req failed.");
        STOR_SendRsp(pstMsg, BP_E_PARAM);
        // The outcome travels in the response; the handler itself returns BP_OK on each path,
        // refusals included.
        return BP_OK;
    }
    if (VMP_CreateRspMsg(pstMsg, nullptr) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "VMP_CreateRspMsg failed.");
        STOR_SendRsp(pstMsg, BP_E_PARAM);
        return BP_OK;
    }
    const std::vector<STOR_CHL_OBJ_S> &vecObj = STOR_GetCtx()->vecChlObj;
    // Rounded up to blocks of 32 channels: 40 channels need 2 blocks, and the channel at index 32
    // lands in block 1, slot 0.
    const uint32_t n = static_cast<uint32_t>((vecObj.size() + 31) / 32);
    pstMsg->stRecType.SetCount(n);
    pstMsg->stRecFlag.SetCount(n);
    const uint32_t u32Enc = VMP_Encode_Rsp(pstMsg);
    if (u32Enc != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Enc, "fail to VMP_Encode_Rsp.");
        /* An answer without its status tables is a failure with the
         * encoder's code, never a success (nor a failure with status 0). */
        STOR_SendRsp(pstMsg, u32Enc);
        return BP_OK;
    }
    for (uint32_t i = 0; i < vecObj.size(); i++) {
        const STOR_CHL_OBJ_S &o = vecObj[i];
        uint8_t u8Code = RecordCode(o);
        // The code says why a channel should record, the flag whether the store reports state 0
        // for it. The two can differ. Channels that aren't valid and enabled are spared the driver
        // call.
        if (o.ChlValid != 0 && o.bEnable == 1) {
            uint32_t u32ParaRet = BP_OK;
            const SR_STATUS_QUERY_S st = QueryStatus(o, &u32ParaRet);
            if (st.u8State == 0)
                pstMsg->stRecFlag.At(i / 32)->au8Flag[i % 32] = 1;
        }
        pstMsg->stRecType.At(i / 32)->au8RecType[i % 32] = u8Code;
    }
    STOR_SendRsp(pstMsg, BP_OK);
    return BP_OK;
}

/* 302, the one of these the gateway routes from clients. */
uint32_t STOR_ProcQryVodStatus(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_VOD_STATUS_MSG_S>(pstObj);
    // Created before decoding, so that later refusals have a response to go out in. If this fails,
    // the handler returns without answering.
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg, err[%u]", u32Ret);
        return BP_OK;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "VMP_Decode_Req failed.");
        STOR_SendRsp(pstMsg, u32Ret);
        return BP_OK;
    }
    // Has to follow the decoding, which provides the login block checked here.
    u32Ret = CORE_CheckLiveCaller(STOR_GetCtx()->hMod, pstMsg->pstReqMsg, pstMsg->stUserLog.Body());
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "record summary refused: no live login");
        STOR_SendRsp(pstMsg, u32Ret);
        return BP_OK;
    }
    const std::vector<STOR_CHL_OBJ_S> &vecObj = STOR_GetCtx()->vecChlObj;
    // The rows are counted first because both tables need their size before encoding. The filling
    // loop must use the same ChlValid == 1 test, or j would run past m.
    uint32_t m = 0;
    for (const STOR_CHL_OBJ_S &o : vecObj)
        m += o.ChlValid == 1 ? 1 : 0;
    pstMsg->stResCode.SetCount(m);
    pstMsg->stStatus.SetCount(m);
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%u", u32Ret);
        STOR_SendRsp(pstMsg, u32Ret);
        return BP_OK;
    }
    uint32_t j = 0;
    uint32_t u32Last = BP_OK;
    for (const STOR_CHL_OBJ_S &o : vecObj) {
        if (o.ChlValid != 1)
            continue;
        *pstMsg->stResCode.At(j) = o.stResCode;
        VMP_RECORD_STREAM_STATUS_S &e = *pstMsg->stStatus.At(j);
        j++;
        CFG_CHL_NAME_S stName{};
        stName.stResCode = o.stResCode;
        // A name that can't be read doesn't fail the request; the row just goes out without one
        // being written. Names are cut at 63 characters.
        if (Cfg_Get(CFG_CHL_NAME_CMD, &stName) == BP_OK)
            snprintf(e.szChlName, sizeof(e.szChlName), "%.63s", stName.szName);
        u32Last = BP_OK;
        const SR_STATUS_QUERY_S st = QueryStatus(o, &u32Last);
        // The live figures are filled in only for a channel that is enabled and in state 0, and
        // reason 255 marks that there is nothing to explain. Other channels get just a reason from
        // StateCode.
        if (o.bEnable == 1 && st.u8State == 0) {
            e.u8Detail = st.u8FigE;
            e.u8Recording = 1;
            e.u8Reason = 255;
            // Copies the whole reason mask, sizeof(o.RecvType) bytes from u32Stream1 on, so the
            // layout of the record from that field must stay as it is.
            memcpy(&e.u32Stream1, &o.RecvType, sizeof(o.RecvType));
            e.u32Counter1 = st.u32FigA;
            e.u32KBytes = st.u32FigD / 1024;
            e.u16Counter3 = st.u16FigB;
            e.u16Counter4 = st.u16FigC;
        } else {
            e.u8Reason = StateCode(o, st.u8State, &u32Last);
        }
    }
    // u32Last was reset for each row, so the code sent is that of the last valid channel, or BP_OK
    // when there was none.
    STOR_SendRsp(pstMsg, u32Last);
    return BP_OK;
}

namespace {

// Fills two states from two sources: u8State2, enabled or not, from the module's own objects, and
// u8State1, online or not, from the registry. A channel the registry list doesn't reach gives
// BP_E_GENERAL.
uint32_t QryVideoChlStatus(const VMP_RES_CODE_S &r, VMP_DEV_STATUS_RESULT_S *pstOut)
{
    const std::vector<STOR_CHL_OBJ_S> &vecObj = STOR_GetCtx()->vecChlObj;
    auto Matches = [&](const STOR_CHL_OBJ_S &o) {
        return o.stResCode.u8ResType == r.u8ResType && o.stResCode.u8ChlID == r.u8ChlID;
    };
    for (const STOR_CHL_OBJ_S &o : vecObj)
        if (Matches(o)) {
            pstOut->u8State2 = o.ChlValid != 0 && o.bEnable == 1 ? 1 : 0;
            break;
        }
    RM_CHL_STATUS_S *pstList = nullptr;
    uint16_t u16Count = 0;
    uint32_t u32Ret = RM_GetVideoChannelList(&pstList, &u16Count);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to get video channel list, err=%u", u32Ret);
        return u32Ret;
    }
    u32Ret = BP_E_GENERAL;
    // The registry's list is paired with the objects by position: entry j belongs to vecObj[j].
    // Both must keep the same channel order, and the double bound covers lists of different
    // length.
    for (uint32_t j = 0; j < u16Count && j < vecObj.size(); j++)
        if (Matches(vecObj[j])) {
            pstOut->u8State1 = pstList[j].u8Online;
            u32Ret = BP_OK;
            break;
        }
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Do not find the right chl.");
    // The list belongs to this function once the registry call has succeeded, so it is freed
    // whether or not the channel was found.
    BP_MEM_FreeEx(&pstList, __FILE__, __LINE__);
    return u32Ret;
}

} // namespace

/* 760. */
uint32_t STOR_ProcDevStatus(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_DEV_STATUS_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg, err[%u]", u32Ret);
        return BP_OK;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret == BP_OK) {
        u32Ret = VMP_Encode_Rsp(pstMsg);
        if (u32Ret != BP_OK)
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%u", u32Ret);
    } else {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "VMP_Decode_Req failed.");
    }
    if (u32Ret == BP_OK) {
        VMP_DEV_STATUS_RESULT_S *pstOut = pstMsg->stResult.Body();
        const VMP_RES_CODE_S r = *pstMsg->stResCode.Body();
        // Type 1 asks about the whole device: u8State1 is fixed at 1, and one enabled channel is
        // enough to set u8State2. Other types ask about the single channel in r.
        if (pstMsg->stStatusType.Body()->u32Value == 1) {
            pstOut->u8State1 = 1;
            for (const STOR_CHL_OBJ_S &o : STOR_GetCtx()->vecChlObj)
                if (o.ChlValid != 0 && o.bEnable == 1)
                    pstOut->u8State2 = 1;
        } else {
            u32Ret = QryVideoChlStatus(r, pstOut);
            if (u32Ret != BP_OK)
                STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to qry video chl status, chl id is %u, err is %u", r.u8ChlID,
                         u32Ret);
        }
    }
    // The one answer for success and failure alike, with the code of whichever step failed first.
    STOR_SendRsp(pstMsg, u32Ret);
    return BP_OK;
}
