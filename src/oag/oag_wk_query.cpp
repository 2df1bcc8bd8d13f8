/*
 * Worker requests about a channel's camera as a device: changing its
 * network address (10121, sent by "rm" before it stores the new address),
 * the channel's GB/T 28181 settings (11059) and its basic information
 * (11062), both answered from the recorder's own data.
 */
#include <cstdio>
#include <cstring>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_res.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_dev_cfg.h"
#include "src/oag/oag_pub.h"
#include "src/sip/ptm.h"
#include "src/sip/sgc_camera.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_gb.h"
#include "src/vmp_msg/vmp_msg_ipc_probe.h"

namespace {

// This code tells OAG_SM_SetDevConfig which block it is being given, so 29 has to stay paired with
// the OAG_DEV_NET_ADDR_S that SetIpcAddr builds.
constexpr uint32_t kCfgNetAddr = 29;
constexpr uint32_t kSipLen = sizeof(CFG_SIP_S);
// Room for the channel's resource code followed by its name. GetGbConfig reads 63 name bytes
// behind the code, so a buffer of 72 leaves at most 9 bytes for the code itself.
constexpr uint32_t kChlNameLen = 72;
constexpr uint32_t kDefaultRegPeriod = 3600;
// Answered both for a channel without a device record and for a GB/T 28181 camera whose login
// lookup returns BP_E_NOTSUPP.
constexpr uint32_t kNoDev = 108;

// Finishes a request whose response message already exists: sets type and status, sends it, then
// frees it. A failed send is only logged and the result is BP_OK either way, so callers can return
// it directly. The response must not be touched after this call.
uint32_t SendQueryRsp(CORE_MOD_S *pstMod, VMP_MSG_OBJ_S *pstMsg, uint32_t u32Status, const char *pszSendFail)
{
    BP_MSG_HEAD_S *pstRsp = pstMsg->pstRspMsg;
    pstRsp->u8Type = u32Status != BP_OK ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    // The status field has 16 bits, so a code above 65535 would lose its upper part here.
    pstRsp->u16Status = static_cast<uint16_t>(u32Status);
    if (BP_SendRespMsg(pstMod->hModHandle, pstRsp) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "%s", pszSendFail);
    // Freed whether or not the send worked; the pointer is cleared next so that nothing later can
    // reach the freed message through pstMsg.
    BP_FreeMsgData(pstRsp);
    pstMsg->pstRspMsg = nullptr;
    return BP_OK;
}

/* __Ctrl_Sub_SetIpcAddrBySdk: the record is held during the camera call. */
uint32_t SetIpcAddr(const VMP_IPCADDR_MODBYUCAST_INNER_MSG_S *pstMsg)
{
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    OAG_DEV_LIST_S *pstDev = nullptr;
    // The lookup reports success with 1, not with BP_OK. A record obtained here has to be given
    // back with OAG_Dev_ReleaseDev on every path that follows.
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to serch devinfo chlID:%u.", stRes.u8MappingChlIndex);
        return BP_E_PARAM;
    }
    // Address and gateway go into the block as text, port and netmask as numbers. Starting from
    // zeros keeps fields that are not filled here defined.
    OAG_DEV_NET_ADDR_S stBlock = {};
    const VMP_SERVER_ADDR_S &stNew = *pstMsg->stServerAddr.Body();
    const VMP_NET_MASK_GW_S &stMask = *pstMsg->stMaskGw.Body();
    (void)BP_inet_ntop(&stNew.stAddr, stBlock.szAddr, sizeof(stBlock.szAddr));
    stBlock.u32Port = stNew.u16Port;
    (void)BP_inet_ntop(&stMask.stGateway, stBlock.szGateway, sizeof(stBlock.szGateway));
    stBlock.u32Netmask = stMask.u32Netmask;
    // The record is released only after this call because the device code passed in lies inside
    // it.
    uint32_t u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, kCfgNetAddr, 0, &stBlock);
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

/* The GB/T 28181 settings of a channel's camera. */
uint32_t GetGbConfig(const VMP_RES_CODE_S &stRes, uint8_t *pu8Out)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, kNoDev, "Not find dev of MapingChlIndex:%u.", stRes.u8MappingChlIndex);
        return kNoDev;
    }
    // Cameras of other access types keep this default of 3600; only the GB/T 28181 branch replaces
    // it with the period from the record.
    uint32_t u32Period = kDefaultRegPeriod;
    uint8_t u8Flag = 0;
    uint32_t au32Res[4] = {};
    // The four resolution codes have two sources: the login data for a GB/T 28181 camera, the
    // stream profiles in the record for all others.
    if (pstDev->stParam.u8AccessType == OAG_LINEIN_GB28181) {
        /* the camera side's login block: its codes, zeros without one */
        uint32_t u32Ret = SGC_Dev_GetLoginRes(stRes.u8MappingChlIndex, au32Res);
        // Only this code counts as a missing device and ends the request. Any other failure is
        // tolerated and the answer goes out with four zero codes.
        if (u32Ret == BP_E_NOTSUPP) {
            OAG_Dev_ReleaseDev(pstDev);
            OAG_LOG(BP_LOG_ERROR, kNoDev, "Not find dev of MapingChlIndex:%u.", stRes.u8MappingChlIndex);
            return kNoDev;
        }
        if (u32Ret != BP_OK)
            memset(au32Res, 0, sizeof(au32Res));
        u32Period = pstDev->u32SipExpires;
    } else {
        // The count in the record is cut to the size of the profile array. au32Res has four
        // entries, so OAG_STREAM_PROFILE_NUM must not grow past four without widening it and the
        // answer layout. Streams beyond the count keep code 0.
        uint32_t u32Num = std::min<uint32_t>(pstDev->stParam.u32StreamNum, OAG_STREAM_PROFILE_NUM);
        for (uint32_t i = 0; i < u32Num; i++)
            au32Res[i] = CORE_GetResolutionCode(pstDev->stParam.astProfile[i].u32Width,
                                                pstDev->stParam.astProfile[i].u32Height);
    }
    // Everything needed from the record has been copied by now, so it is not held during the
    // configuration reads below.
    OAG_Dev_ReleaseDev(pstDev);

    /* the GB/T 28181 entry and the name both belong to the channel whose
     * global number is the IP channel's, not to the channel numbered like
     * its mapping index */
    const uint32_t u32Chl = OAG_PUB_GlobalChlOfMapping(stRes.u8MappingChlIndex);
    GB_CAM_CODE_S stGbDev{};
    uint32_t u32Ret = PTM_CONF_GetCamGBInfoByChnID(u32Chl, &stGbDev);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get CFG_GB_DEV_CMD.");
        return u32Ret;
    }
    // The settings are read into raw bytes, which is why the two heartbeat values are picked out
    // by their offsets in CFG_SIP_S further down.
    uint8_t au8Sip[kSipLen] = {};
    u32Ret = Cfg_Get(CFG_SIP_CMD, au8Sip);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get CFG_SIP_CMD.");
        return u32Ret;
    }
    uint8_t au8Name[kChlNameLen] = {};
    VMP_RES_CODE_S stChl = {};
    CORE_GetChlResCode(u32Chl, &stChl);
    // The channel's code has to be at the front of the buffer before Cfg_Get is called, as it says
    // which channel's name is wanted. The name is then taken from behind it.
    memcpy(au8Name, &stChl, sizeof(stChl));
    u32Ret = Cfg_Get(CFG_CHL_NAME_CMD, au8Name);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to camera name by ID %u.", u32Chl);
        return u32Ret;
    }
    uint16_t u16Interval = 0;
    // Copied bytewise because a byte array gives no alignment for a 16-bit read. The value is
    // widened afterwards, as the answer carries it in four bytes.
    memcpy(&u16Interval, au8Sip + offsetof(CFG_SIP_S, u16HeartBeatInterval), sizeof(u16Interval));
    const uint32_t u32HeartBeatInterval = u16Interval;
    const uint32_t u32HeartBeatCount = au8Sip[offsetof(CFG_SIP_S, u8HeartBeatCount)];
    // From here the answer is laid out by fixed offsets: three 32-bit values at 0, 4 and 8, a flag
    // at 12, the coordinates at 20 and 28, the name at 36, the codes at 100, four bit values at
    // 116 and zeros at 120, ending at 124. Bytes 13 to 19 are not written and keep the caller's
    // zeros, so pu8Out must arrive cleared and hold at least 124 bytes.
    memcpy(pu8Out + 0, &u32Period, 4);
    memcpy(pu8Out + 4, &u32HeartBeatInterval, 4);
    memcpy(pu8Out + 8, &u32HeartBeatCount, 4);
    pu8Out[12] = u8Flag;
    // Neither 20 nor 28 is a multiple of eight, so the doubles are copied instead of being
    // assigned through a pointer.
    memcpy(pu8Out + 20, &stGbDev.dLongitude, 8);
    memcpy(pu8Out + 28, &stGbDev.dLatitude, 8);
    memcpy(pu8Out + 36, au8Name + sizeof(VMP_RES_CODE_S), 63);
    // The name takes bytes 36 to 98, and this terminator at 99 ends it even when all 63 bytes are
    // used.
    pu8Out[99] = '\0';
    memcpy(pu8Out + 100, au32Res, sizeof(au32Res));
    const uint8_t au8Bits[4] = {1, 2, 4, 8};
    memcpy(pu8Out + 116, au8Bits, sizeof(au8Bits));
    memset(pu8Out + 120, 0, 4);
    return BP_OK;
}

} // namespace

// Creates the response before decoding, so that a request that cannot be decoded still gets an
// answer with the error. Without a response message there is nothing to send, and the handler just
// returns BP_OK.
uint32_t OAG_Ctrl_Sub_ProcSetIPCAddrByUcast(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_IPCADDR_MODBYUCAST_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_OK;
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Creat msg of rsping to set up fail, err is %u. ", u32Ret);
        return BP_OK;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode msg fail, err is %u.", u32Ret);
        return SendQueryRsp(pstMod, pstMsg, u32Ret, "SendResponse Failed");
    }
    u32Ret = SetIpcAddr(pstMsg);
    if (u32Ret != BP_OK)
        return SendQueryRsp(pstMod, pstMsg, u32Ret, "SendResponse Failed");
    // Encoded only after the camera accepted the address; a refusal is answered by status alone.
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Encode rsp msg fail, err is %u.", u32Ret);
        return SendQueryRsp(pstMod, pstMsg, u32Ret, "SendResponse Failed");
    }
    return SendQueryRsp(pstMod, pstMsg, BP_OK, "SendResponse Failed");
}

// Encodes the response first and fills it last: stConfig has no place to copy into until
// VMP_Encode_Rsp has run. GetGbConfig therefore works on a local buffer, and the body is written
// only when all parts were found.
uint32_t OAG_Ctrl_Sub_ProcGetGBConfMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_GET_GB_CONFIG_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_OK;
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg.");
        return BP_OK;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode msg fail.");
        return SendQueryRsp(pstMod, pstMsg, u32Ret, "Failed to Send Response.");
    }
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Encode rsp msg fail.");
        return SendQueryRsp(pstMod, pstMsg, u32Ret, "Failed to Send Response.");
    }
    // Zeroed because GetGbConfig leaves gaps in its layout. The array has the size of the body it
    // is copied into.
    uint8_t au8Out[sizeof(VMP_GB_CHL_CONFIG_S)] = {};
    u32Ret = GetGbConfig(*pstMsg->stResCode.Body(), au8Out);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Get GB config info failed.");
        return SendQueryRsp(pstMod, pstMsg, u32Ret, "Failed to Send Response.");
    }
    memcpy(pstMsg->stConfig.Body(), au8Out, sizeof(au8Out));
    return SendQueryRsp(pstMod, pstMsg, BP_OK, "Failed to Send Response.");
}

// Reads the model from the device record without calling the camera. Decode and encode errors are
// answered with the general OAG codes, while the detailed code goes to the log.
uint32_t OAG_Ctrl_Sub_ProcQryChlBasicInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_QUERY_CHANNEL_BASIC_INFO_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_OK;
    }
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg.");
        return BP_OK;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request.");
        return SendQueryRsp(pstMod, pstMsg, OAG_E_DECODE, "Failed to Send Response.");
    }
    const VMP_RES_CODE_S *pstRes = pstMsg->stResCode.Body();
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (pstRes == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
    } else if (OAG_Dev_GetDev(pstRes->u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to search devinfo, channelId:%u", pstRes->u8MappingChlIndex);
        // A missing resource code and a failed lookup both end with a null record, so the one
        // check below answers both with BP_E_PARAM.
        pstDev = nullptr;
    }
    if (pstDev == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to query channel basic info.");
        return SendQueryRsp(pstMod, pstMsg, BP_E_PARAM, "Failed to Send Response.");
    }
    /* the camera's model as the camera manager stored it */
    char szInfo[sizeof(VMP_CHL_BASIC_INFO_S)] = {};
    // Copied out so that the record can be released before the response is encoded; no later exit
    // has to think about it.
    memcpy(szInfo, pstDev->stParam.szModel, sizeof(szInfo));
    OAG_Dev_ReleaseDev(pstDev);
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response.");
        return SendQueryRsp(pstMod, pstMsg, OAG_E_ENCODE, "Failed to Send Response.");
    }
    memcpy(pstMsg->stBasicInfo.Body()->szInfo, szInfo, sizeof(szInfo));
    return SendQueryRsp(pstMod, pstMsg, BP_OK, "Failed to Send Response.");
}
