/*
 * General device settings: custom access protocols (668-670), HTTPS
 * switch (1225, 1226), buzzer (635, 636), language (608, 609), camera
 * clock synchronisation (649, 650) and ONVIF authentication (651, 652).
 */
#include <cstring>

#include "src/conf/conf_custom_protocol.h"
#include "src/conf/conf_handlers.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_proc.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/vmp_msg/vmp_msg_all.h"


// Answers the fixed-size protocol list without decoding the request. The response is encoded
// before the store is read, and an error in either step skips the copy but still goes out with the
// response.
uint32_t CONF_ProcQryCProtocolListMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_CPROTOCOL_LIST_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg");
        return u32Ret;
    }
    // make_unique value-initialises the list, so it starts zeroed before Cfg_Get is given it.
    auto pstList = std::make_unique<CFG_CUSTOM_PROTOCOL_LIST_S>();
    pstMsg->stList.SetCount(CONF_CUSTOM_PROTOCOL_NUM);
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode rsp msg");
    if (u32Ret == 0 && (u32Ret = Cfg_Get(CFG_CUSTOM_PROTOCOL_LIST_CMD, pstList.get())) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get:%d", CFG_CUSTOM_PROTOCOL_LIST_CMD);
    // The error test sits in the loop condition, so after a failure no entry is copied. Entries
    // travel as raw bytes, which means au8 must be at least as large as
    // CFG_CUSTOM_PROTOCOL_ENTRY_S and its layout is part of the message format.
    for (uint32_t i = 0; u32Ret == 0 && i < CONF_CUSTOM_PROTOCOL_NUM; i++)
        memcpy(pstMsg->stList.At(i)->au8, &pstList->astEntry[i], sizeof(CFG_CUSTOM_PROTOCOL_ENTRY_S));
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// Looks up a single record by the protocol number in the request. Decode, encode and read are
// chained through u32Ret, and the response created at the top carries whichever error came first.
uint32_t CONF_ProcQryCProtocolMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_CPROTOCOL_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg");
        return u32Ret;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode req msg");
    // Saved before the response is encoded. After a failed decode the body is not touched, and the
    // 0 stored instead is not used because the later steps are skipped.
    uint32_t u32No = u32Ret == 0 ? pstMsg->stProtocolNo.Body()->u32ProtocolNo : 0;
    if (u32Ret == 0 && (u32Ret = VMP_Encode_Rsp(pstMsg)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode rsp msg");
    if (u32Ret == 0) {
        CFG_CUSTOM_PROTOCOL_S stRec{};
        // The number is the key of the lookup and must be in the record before Cfg_Get. On success
        // the record is copied out byte for byte, so the structure and the IE have to stay the
        // same.
        stRec.u32ProtocolNo = u32No;
        u32Ret = Cfg_Get(CFG_CUSTOM_PROTOCOL_CMD, &stRec);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get:%d", CFG_CUSTOM_PROTOCOL_CMD);
        else
            memcpy(pstMsg->stProtocol.Body(), &stRec, sizeof(stRec));
    }
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// Stores the record as the client sent it, u32ProtocolNo included. The copy takes sizeof(stRec)
// bytes, so the IE body must be at least that long.
uint32_t CONF_ProcSetCProtocolMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_CPROTOCOL_MSG_S>(pstObj);
    uint32_t u32Ret = CONF_SetOpening(pstMsg, 0, 594);
    if (u32Ret != 0)
        return u32Ret;
    CFG_CUSTOM_PROTOCOL_S stRec{};
    memcpy(&stRec, pstMsg->stProtocol.Body(), sizeof(stRec));
    u32Ret = Cfg_Set(CFG_CUSTOM_PROTOCOL_CMD, &stRec);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set_cfg:%d", CFG_CUSTOM_PROTOCOL_CMD);
    return CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, u32Ret);
}

// Encodes first and reads the setting second, so a store error is sent with a response that is
// already laid out.
uint32_t CONF_ProcQryHttpsParam(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_HTTPS_PARAM_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg[%d]", static_cast<int>(u32Ret));
        return u32Ret;
    }
    if (VMP_Encode_Rsp(pstMsg) != 0) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_ENCODE, "Failed to encode rsp msg");
        // The encoder's own code is replaced by CONF_E_ENCODE, for the log as well as for the
        // client.
        u32Ret = CONF_E_ENCODE;
    }
    CFG_HTTPS_S stHttps{};
    // The assignment inside the condition runs only if u32Ret is still 0. An encoding error is
    // therefore kept and not overwritten by the result of the read.
    if (u32Ret == 0 && (u32Ret = Cfg_Get(CFG_HTTPS_CMD, &stHttps)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to getcfg https param[%d]", static_cast<int>(u32Ret));
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to qry https param[%d]", static_cast<int>(u32Ret));
    }
    if (u32Ret == 0)
        pstMsg->stHttps.Body()->u32Enable = stHttps.u32Enable;
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// The order is: read the ports, stop the server if HTTPS is being switched off, save the switch,
// then write the port list. Each step up to the save ends the request on failure, and each such
// exit sends its own answer.
uint32_t CONF_ProcSetHttpsParam(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_HTTPS_PARAM_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    // Gives the shared opening this handler's wording for a failed decode and a failed authority
    // check. The lambdas capture nothing, as the static constexpr object requires no local state.
    static constexpr CONF_OPENING_LOG_S kLog{
        [](uint32_t u32Err, uint16_t u16Cmd) {
            CONF_LOG(BP_LOG_ERROR, u32Err, "Failed to decode req msg[Cmd:%d]", static_cast<int>(u16Cmd));
        },
        [](uint32_t u32Err) {
            CONF_LOG(BP_LOG_ERROR, u32Err, "Failed to check auth[Err:%d]", static_cast<int>(u32Err));
        }};
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 541, kLog);
    if (u32Ret != 0)
        return u32Ret;
    CFG_PORT_S stPort{};
    // Needed twice, for the port passed to CORE_ServerHttps and for the port list, so it is read
    // before anything is changed.
    u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Get Port Cfg failed(ErrCode = %lu)", static_cast<unsigned long>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    const uint32_t u32Enable = pstMsg->stHttps.Body()->u32Enable;
    // Only a switch to 0 calls the server here; other values go straight to the save. Stopping
    // comes before saving, so if the stop fails the stored switch keeps its old value.
    if (u32Enable == 0) {
        u32Ret = CORE_ServerHttps(0, stPort.u16HttpsPort);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to start/stop https(port=%lu) server[Err:%d]",
                     static_cast<unsigned long>(stPort.u16HttpsPort), static_cast<int>(u32Ret));
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        }
    }
    CFG_HTTPS_S stHttps{};
    stHttps.u32Enable = u32Enable;
    u32Ret = Cfg_Set(CFG_HTTPS_CMD, &stHttps);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to setcfg https param[%d]", static_cast<int>(u32Ret));
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set https param[Err:%d]", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    // The entries are positional, so their order must match PORT_LIST_S. The HTTPS slot carries
    // the port just when the switch is exactly 1: with port 443, a switch of 1 gives 443 and 0
    // gives 0.
    PORT_LIST_S stList = {{stPort.u16HttpPort, stPort.u16RtspPort, stPort.u16MediaPort, stPort.u16SdkPort,
                           static_cast<uint16_t>(u32Enable == 1 ? stPort.u16HttpsPort : 0), stPort.u16OnvifPort}};
    (void)PORT_InitFile(&stList);
    // Reports success whatever PORT_InitFile returned, because the switch itself has been stored
    // by now.
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, 0);
}

// Maps a failed encode or read to the module's own code, so the client does not see the underlying
// one. The stored 32-bit duration is cut to the 16 bits of the IE.
uint32_t CONF_ProcBuzzerInfoQry(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_BUZZER_INFO_QRY_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response message.[err:%u]", u32Ret);
        return u32Ret;
    }
    if (VMP_Encode_Rsp(pstMsg) != 0) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_ENCODE, "Failed to encode response message.[err:%u]", CONF_E_ENCODE);
        u32Ret = CONF_E_ENCODE;
    }
    CFG_U32_S stBuzzer{};
    if (u32Ret == 0 && Cfg_Get(CFG_BUZZER_CMD, &stBuzzer) != 0) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_CFG_GET, "Failed to get buzzer duration.[err:%u]", CONF_E_CFG_GET);
        u32Ret = CONF_E_CFG_GET;
    }
    if (u32Ret == 0)
        pstMsg->stBuzzer.Body()->u16Duration = static_cast<uint16_t>(stBuzzer.u32Value);
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

uint32_t CONF_ProcBuzzerInfoSet(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_BUZZER_INFO_SET_MSG_S>(pstObj);
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 577);
    if (u32Ret != 0)
        return u32Ret;
    // The 16-bit duration widens into the 32-bit record, so a value written here comes back
    // unchanged through the query.
    CFG_U32_S stBuzzer{pstMsg->stBuzzer.Body()->u16Duration};
    if (Cfg_Set(CFG_BUZZER_CMD, &stBuzzer) != 0) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_CFG_SET, "Failed to set buzzer duration.[err:%u]", CONF_E_CFG_SET);
        u32Ret = CONF_E_CFG_SET;
    }
    // u32Ret is still 0 from the opening unless the write failed, so one send covers both
    // outcomes.
    return CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, u32Ret);
}

// Unlike the neighbouring queries it decodes before it creates the response, so a failure in
// either step returns without sending anything. From the read onwards errors are answered.
uint32_t CONF_ProcQryDevLang(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_DEV_LANG_QRY_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req .err is %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg, err[%d]", static_cast<int>(u32Ret));
        return u32Ret;
    }
    CFG_DEV_LANG_S stLang{};
    if ((u32Ret = Cfg_Get(CFG_DEV_LANG_CMD, &stLang)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get device current lang");
    if (u32Ret == 0 && (u32Ret = VMP_Encode_Rsp(pstMsg)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
    if (u32Ret == 0)
        pstMsg->stLang.Body()->u32LangId = stLang.u8LangId;
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

uint32_t CONF_ProcSetDevLang(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_DEV_LANG_CFG_MSG_S>(pstObj);
    uint32_t u32Ret = CONF_SetOpening(pstMsg, 0, 0);
    if (u32Ret != 0)
        return u32Ret;
    // The record keeps the language id in one byte, so only the low 8 bits of the 32-bit field are
    // stored: 257 would become 1.
    CFG_DEV_LANG_S stLang{static_cast<uint8_t>(pstMsg->stLang.Body()->u32LangId), {}};
    u32Ret = Cfg_Set(CFG_DEV_LANG_CMD, &stLang);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set Dev Lang.");
    return CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, u32Ret);
}

// Reads the flag before encoding, so a store error skips the encode and is sent with the response
// as it was created.
uint32_t CONF_ProcQrySyncIpcTimeFlagMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_SYNC_IPC_TIME_FLAG_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg.");
        return u32Ret;
    }
    CFG_SYNC_IPC_TIME_S stSync{};
    if ((u32Ret = Cfg_Get(CFG_SYNC_IPC_TIME_CMD, &stSync)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get sync ipc time flag.");
    if (u32Ret == 0 && VMP_Encode_Rsp(pstMsg) != 0) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_ENCODE, "Failed to encode response msg.");
        u32Ret = CONF_E_ENCODE;
    }
    if (u32Ret == 0)
        pstMsg->stSync.Body()->u32SyncFlag = stSync.u32Flag;
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// Compares the wanted flag with the stored one, passes the request on to "oag_ctrl" and only then
// saves it. The stored flag thus serves as the record of what has already been passed on.
uint32_t CONF_ProcSetSyncIpcTimeFlagMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_SYNC_IPC_TIME_FLAG_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 581);
    if (u32Ret != 0)
        return u32Ret;
    CFG_SYNC_IPC_TIME_S stSync{};
    if ((u32Ret = Cfg_Get(CFG_SYNC_IPC_TIME_CMD, &stSync)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get sync ipc time flag.");
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    const uint32_t u32Flag = pstMsg->stSync.Body()->u32SyncFlag;
    // An unchanged flag is answered with success straight away, with no message to "oag_ctrl" and
    // no write.
    if (u32Flag == stSync.u32Flag)
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, 0);
    // Has to come before the save. Were the flag stored first and the hand-over to fail, a
    // repeated request would match the stored value and be answered as done without being passed
    // on.
    u32Ret = CONF_PassOnAsync("oag_ctrl", pstMsg->pstReqMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send msg to oag.");
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    stSync.u32Flag = u32Flag;
    if ((u32Ret = Cfg_Set(CFG_SYNC_IPC_TIME_CMD, &stSync)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set sync ipc time flag.");
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
}

// Response, decode, read, encode: each step runs only if those before it succeeded. Decode and
// encode failures are answered with the module's codes, a failed read with the store's own code.
uint32_t CONF_ProcQryUpOnvifAuthMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_UPONVIF_AUTHEN_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "VMP_CreateRspMsg failed.");
        return u32Ret;
    }
    if (VMP_Decode_Req(pstMsg) != 0) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_DECODE, "Failed to decode req msg[Cmd:%u]", VMP_MSG_QRY_UPONVIF_AUTHEN);
        u32Ret = CONF_E_DECODE;
    }
    CFG_U32_S stAuth{};
    if (u32Ret == 0 && (u32Ret = Cfg_Get(CFG_ONVIF_AUTH_CMD, &stAuth)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Get cfg fail.");
    if (u32Ret == 0 && VMP_Encode_Rsp(pstMsg) != 0) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_ENCODE, "Failed to encode rsp msg[Cmd:%u]", VMP_MSG_QRY_UPONVIF_AUTHEN);
        u32Ret = CONF_E_ENCODE;
    }
    if (u32Ret == 0)
        pstMsg->stAuthen.Body()->u32AuthenFlag = stAuth.u32Value;
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// Stores the 32-bit flag as received, with no check of its range, so the query returns the same
// number.
uint32_t CONF_ProcSetUpOnvifAuthMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_UPONVIF_AUTHEN_MSG_S>(pstObj);
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 584);
    if (u32Ret != 0)
        return u32Ret;
    CFG_U32_S stAuth{pstMsg->stAuthen.Body()->u32AuthenFlag};
    if ((u32Ret = Cfg_Set(CFG_ONVIF_AUTH_CMD, &stAuth)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Set cfg fail.");
    return CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, u32Ret);
}
