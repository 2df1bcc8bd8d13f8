/*
 * PTZ settings of a channel (708, 709) and the PTZ capabilities a camera
 * reports (11010).
 */
#include <cstring>

#include "platform/drv/drv_devinfo.h"
#include "src/conf/conf_fisheye.h"
#include "src/conf/conf_handlers.h"
#include "src/conf/conf_main.h"
#include "src/conf/conf_ptz.h"
#include "src/conf/conf_vp.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// Answers queries and changes of a channel's PTZ settings and takes in two kinds of camera report.
// A query joins the channel name, the PTZ record and the serial record of the port which the PTZ
// record names. A change is checked for authority, merged into the stored PTZ record and written
// back. Records that were never written read as zeros, so both work on a channel nobody has
// configured. The reports are decoded here and passed to the functions that keep them.
const CFG_DESC_S s_stPtzDesc = {.u32CfgId = CFG_PTZ_CMD,
                                .u32Size = sizeof(CFG_PTZ_S),
                                .u32KeyOffset = 0,
                                .u32KeyLen = sizeof(VMP_RES_CODE_S),
                                .pDefault = nullptr,
                                .pszName = "ptz",
                                .pstCodec = nullptr,
                                .u32Flags = 0};
// Keyed by the port index, not by a resource code, which is why GetOrZero has to copy a different
// key length for this record.
const CFG_DESC_S s_stSerialDesc = {.u32CfgId = CFG_SERIAL_CMD,
                                   .u32Size = sizeof(CFG_SERIAL_S),
                                   .u32KeyOffset = 0,
                                   .u32KeyLen = sizeof(uint32_t),
                                   .pDefault = nullptr,
                                   .pszName = "serial",
                                   .pstCodec = nullptr,
                                   .u32Flags = 0};

/* A keyed record never written reads as its key and zeros (a channel or
 * port nobody configured yet). */
template <class T>
uint32_t GetOrZero(uint32_t u32CfgId, T *pstRec)
{
    // The caller must have filled in the key. Only a missing record is turned into zeros; any
    // other error goes back unchanged.
    const uint32_t u32Ret = Cfg_Get(u32CfgId, pstRec);
    if (u32Ret != CFG_E_NOREC)
        return u32Ret;
    T stKeyOnly{};
    // Copying the key into a zeroed record clears whatever else the caller's had. It starts at
    // offset 0, so T must begin with its key, and a record with another key type needs its own
    // length here.
    memcpy(&stKeyOnly, pstRec, u32CfgId == CFG_SERIAL_CMD ? sizeof(uint32_t) : sizeof(VMP_RES_CODE_S));
    *pstRec = stKeyOnly;
    return BP_OK;
}

/* A request without its channel (the decoder's 102) is answered 102, any
 * other decode failure 50101. */
uint32_t DecodeFailure(uint32_t u32Decoder)
{
    return u32Decoder == BP_E_PARAM ? BP_E_PARAM : CONF_E_DECODE;
}

/* Port kind of IE 562: 3 for a port among the RS-485 ports. */
uint8_t PortKind(uint8_t u8Port)
{
    const uint32_t u32First = DEV_GET_COM_485_PORT_ID();
    // With a first port of 255 the range test is skipped and every port is kind 4.
    if (u32First == 255)
        return 4;
    // With first port 1 and two such ports, ports 1 and 2 give 3, while ports 0 and 3 give 4.
    return u8Port >= u32First && u8Port < u32First + DEV_GET_COM_485_NUM() ? 3 : 4;
}

} // namespace

const CFG_DESC_S *CONF_PtzCfgDesc() { return &s_stPtzDesc; }
const CFG_DESC_S *CONF_SerialCfgDesc() { return &s_stSerialDesc; }

uint32_t CONF_ProcQueryPtzReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_PTZ_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    // Without a response object there is nothing to answer with, so the code is only returned.
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "VMP_CreateRspMsg fail");
        return u32Ret;
    }
    if ((u32Ret = VMP_Decode_Req(pstMsg)) != 0) {
        u32Ret = DecodeFailure(u32Ret);
        CONF_LOG(BP_LOG_ERROR, u32Ret, "VMP_Decode_Req fail");
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    /* The decoder takes a request that ends before IE 5. */
    if (pstMsg->stResCode.Body() == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "PTZ query without channel");
        CONF_SendObjRsp(pstMsg, BP_E_PARAM);
        return BP_E_PARAM;
    }
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    CFG_CHL_NAME_S stName{stCode, {}};
    // Channels whose u8DevType is not 16 keep these zeros, and are reported as disabled with
    // address 0 and port 0.
    CFG_PTZ_S stPtz{stCode, 0, 0, 0, 0};
    CFG_SERIAL_S stSerial{};
    // The chain stops at the first failure, and u32Ret then holds the code the client gets.
    // Encoding runs first, and the bodies are filled afterwards through Body().
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail");
    } else if ((u32Ret = GetOrZero(CFG_CHL_NAME_CMD, &stName)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get fail: CFG_CHL_NAME_CMD");
    } else if (stCode.u8DevType == 16) {
        if ((u32Ret = GetOrZero(CFG_PTZ_CMD, &stPtz)) != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get fail: CFG_PTZ_CMD");
        } else {
            // The PTZ record says which serial record to read. A channel without a stored one has
            // index 0 and so shows the line settings of port 0.
            stSerial.u32PortIdx = stPtz.u8SerialIdx;
            if ((u32Ret = GetOrZero(CFG_SERIAL_CMD, &stSerial)) != 0)
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get serial(index:%u) config.", stPtz.u8SerialIdx);
        }
    }
    if (u32Ret == 0) {
        VMP_FillChlHeader(pstMsg->stChlHeader.Body(), &stCode, stName.szName);
        // The same port code goes into both the PTZ and the serial part of the answer, which lets
        // the client match the two.
        const VMP_RES_CODE_S stPort{16, 0, 0, 0, 9, 0, 0, stPtz.u8SerialIdx};
        *pstMsg->stPtzCfg.Body() = VMP_PTZ_CFG_S{stPtz.u8Enable, stPtz.u8PtzAddr, stPtz.u8Protocol, 0, stPort};
        VMP_SERIAL_CFG_S *pstSer = pstMsg->stSerialCfg.Body();
        *pstSer = VMP_SERIAL_CFG_S{stPort, PortKind(stPtz.u8SerialIdx), {}, stSerial.u32LineCfg, {}};
        // The length is that of the answer's field, so the stored array must be at least as long.
        memcpy(pstSer->au8LineCfg, stSerial.au8LineCfg, sizeof(pstSer->au8LineCfg));
    }
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

uint32_t CONF_ProcSetPtzReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_PTZ_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", pstMsg->pstReqMsg->u16Command);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, DecodeFailure(u32Ret));
    }
    if (pstMsg->stResCode.Body() == nullptr || pstMsg->stPtzCfg.Body() == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "PTZ set without channel or settings");
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_PARAM);
    }
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    // Checked before the operation log and the store are touched, so a refused user causes neither
    // an entry by CONF_OptLog nor a change.
    if ((u32Ret = CONF_CheckAuth(pstMsg->stUserLog.Body(), &stCode, USER_AUTH_CONFIG)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "USER_CheckAuth fail, err[%d]", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    // Logged ahead of the write, so the entry stands for the attempt and is there even if Cfg_Set
    // fails.
    CONF_OptLog(507, &stCode, pstMsg->stUserLog.Body());
    CFG_PTZ_S stPtz{stCode, 0, 0, 0, 0};
    // The stored record is read first so that fields which the request does not change survive the
    // write.
    if ((u32Ret = GetOrZero(CFG_PTZ_CMD, &stPtz)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get fail: CFG_PTZ_CMD, err[%d]", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    const VMP_PTZ_CFG_S &stIe = *pstMsg->stPtzCfg.Body();
    // For other device types the flag in the request is ignored and the stored one stays, which is
    // 0 if the record was never written.
    if (stCode.u8DevType == 16)
        stPtz.u8Enable = stIe.u8Enable;
    stPtz.u8Protocol = stIe.u8Protocol;
    stPtz.u8PtzAddr = stIe.u8PtzAddr;
    stPtz.u8SerialIdx = stIe.stSerialCode.u8ChlID;
    // CONF_SetChlPtzValue is called only once the record is stored, so a failed write leaves that
    // value as it was.
    if ((u32Ret = Cfg_Set(CFG_PTZ_CMD, &stPtz)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Set fail: CFG_PTZ_CMD, err[%d]", static_cast<int>(u32Ret));
    else
        CONF_SetChlPtzValue(&stCode, stPtz.u8Enable);
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
}

uint32_t CONF_ProcPutOnsPtzInfoMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PUT_ONS_PTZ_OPTION_INNER_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response msg, err[%d]", static_cast<int>(u32Ret));
        return u32Ret;
    }
    if ((u32Ret = VMP_Decode_Req(pstMsg)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode the request message");
        return u32Ret;
    }
    // The result of this call is also the code sent back in the answer.
    u32Ret = Conf_VP_PutIPCPtzInfo(pstMsg->stResCode.Body(), reinterpret_cast<const uint8_t *>(pstMsg->stPtzInfo.Body()));
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Conf_VP_PutIPCPtzInfo failed : %d", static_cast<int>(u32Ret));
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

uint32_t CONF_ProcPutIPCBasicInfoMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PUT_IPC_BASE_INFO_INNER_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode the request message");
        return u32Ret;
    }
    if ((u32Ret = Conf_VP_PutIPCBasicInfo(pstMsg)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Conf_VP_PutIPCBasicInfo failed : %d", static_cast<int>(u32Ret));
    // Runs even when Conf_VP_PutIPCBasicInfo failed, so one store's error does not keep the report
    // from the others.
    CONF_Fisheye_PutIPCBasicInfo(pstMsg);
    // The set handler passes u8Enable to this same function, whereas a report passes u8ProtoKind,
    // so either path can change the channel's value.
    CONF_SetChlPtzValue(pstMsg->stResCode.Body(), pstMsg->stBaseInfo.Body()->u8ProtoKind);
    /* The report is taken whatever the stores made of it. */
    return CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, 0);
}
