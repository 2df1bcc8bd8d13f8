/*
 * Service ports (commands 1210 and 1211): the six ports of configuration
 * id 8, each moved through the component that owns it, one at a time.
 */
#include "src/net/net_port.h"

#include <cstring>

#include "src/frame/core_proc.h"
#include "src/frame/core_sync.h"
#include "src/frame/port_cfg.h"
#include "src/net/net_internal.h"
#include "src/vmp_msg/vmp_msg_net.h"
#include "src/vmp_msg/vmp_msg_session.h"

namespace {

// Reads and changes the service ports. A set request loads the stored ports into a working copy
// and walks the visit table; ApplyPort checks each port that differs, passes it to its owner by
// message, event or direct call, and stores it. The first failure ends the walk, but ports moved
// before it stay moved. After that the port file is written, the request answered and, if at least
// one port moved, a common event sent.
constexpr uint16_t kOptSetPort = 524;
constexpr uint32_t kEvPortSysMajor = 1;
constexpr uint32_t kSyncWaitSec = 2;

/* A port of CFG_PORT_S / VMP_PORT_INFO_S by index (both hold the six
 * ports first, in the same order). */
uint16_t GetPort(const void *pvPorts, uint32_t u32Idx)
{
    uint16_t u16 = 0;
    // The index counts 16-bit ports, so index 3 is read at byte 6. It is not checked and must stay
    // below 6.
    memcpy(&u16, static_cast<const uint8_t *>(pvPorts) + u32Idx * 2, 2);
    return u16;
}
void SetPort(void *pvPorts, uint32_t u32Idx, uint16_t u16)
{
    memcpy(static_cast<uint8_t *>(pvPorts) + u32Idx * 2, &u16, 2);
}

// The values are positions in both port structures, not mere labels: PORT_HTTPS is 4 and so lies
// at byte 8. Changing the order here would read and write the wrong ports.
enum PORT_KIND_E : uint32_t { PORT_HTTP = 0, PORT_RTSP, PORT_MEDIA, PORT_SDK, PORT_HTTPS, PORT_ONVIF };

// The text is used as the format itself with the code as its one argument, so a new row needs
// exactly one %u in it.
struct PORT_ROW_S {
    uint32_t u32Idx;
    uint32_t u32Code;
    const char *pszFail; /* the failure line, a format of the code */
};
/* The visit order. */
constexpr PORT_ROW_S s_astVisit[] = {
    {PORT_SDK, NET_E_PORT_SDK, "Set SDK Port failed(ErrCode = %u)"},
    {PORT_MEDIA, NET_E_PORT_MEDIA, "Set Media Port failed(ErrCode = %u)"},
    {PORT_RTSP, NET_E_PORT_RTSP, "Set RTSP Port failed(ErrCode = %u)"},
    {PORT_ONVIF, NET_E_PORT_ONVIF, "Set ONVIF Port failed(ErrCode = %u)"},
    {PORT_HTTPS, NET_E_PORT_HTTPS, "Set HTTPS Port failed(ErrCode = %u)"},
    {PORT_HTTP, NET_E_PORT_HTTP, "Set HTTP Port failed(ErrCode = %u)"},
};

/* A new port equal to any other service port, stored or asked for, would
 * have two servers fight over it. */
bool ClashesWithOthers(uint32_t u32Idx, uint16_t u16Port, const CFG_PORT_S &stFresh, const VMP_PORT_INFO_S &stAsk)
{
    // Looking at both sets also refuses a swap. With HTTP on 80 and RTSP on 554, a request to
    // exchange them fails when RTSP asks for 80, because HTTP still holds it in the store.
    for (uint32_t i = 0; i < 6; i++)
        if (i != u32Idx && (GetPort(&stFresh, i) == u16Port || GetPort(&stAsk, i) == u16Port))
            return true;
    return false;
}

/* bMedia: the media port's change words its failure in lower case. */
uint32_t StorePorts(const CFG_PORT_S &st, bool bMedia = false)
{
    CFG_PORT_S stCopy = st;
    const uint32_t u32Ret = Cfg_Set(CFG_PORT_CMD, &stCopy);
    if (u32Ret != BP_OK && bMedia)
        NET_LOG(BP_LOG_ERROR, u32Ret, "set Port Cfg failed(ErrCode = %u)", u32Ret);
    else if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Set Port Cfg failed(ErrCode = %u)", u32Ret);
    return u32Ret;
}

/* Message 10012 to the gateway, waited for: 0 once it listens on the port. */
uint32_t __PORT_SendChangedPortToDst(uint16_t u16Port)
{
    VMP_OBJ_PTR<VMP_CHANGE_PORT_MSG_S> pstObj(VMP_CreateChangePortMsg(NET_ModId(), nullptr, nullptr));
    if (pstObj == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to call VMP_CreateChangePortMsg.");
        NET_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to send sdk port to module adapter.");
        return BP_E_NOMEM;
    }
    // The port is put into the body after this call, the order PORT_QueryPortInfo also keeps for
    // its answer.
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Req.");
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to send sdk port to module adapter.");
        return NET_E_PORT_SDK;
    }
    *pstObj->stPort.Body() = VMP_PORT_S{0, u16Port};
    BP_MSG_HEAD_S *pstRsp = nullptr;
    CORE_SYNC_STEP_E eStep = CORE_SYNC_ANSWERED;
    u32Ret = CORE_SyncAsk({.hMod = NET_ModHandle(), .u32SrcModId = NET_ModId(), .pszDst = "adapter",
                           .u16Command = VMP_MSG_CHANGE_PORT, .pfnSeq = NET_NextSeq, .u32WaitSec = kSyncWaitSec},
                          pstObj.get(), &pstRsp, &eStep);
    // The step tells a gateway that is not there, whose code is returned as it is, from a failed
    // exchange, which becomes NET_E_PORT_SDK.
    if (eStep == CORE_SYNC_NO_MODULE) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get module[%s]'s module ID.", "adapter");
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to send sdk port to module adapter.");
        return u32Ret;
    }
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_SendSyncMsg send change port vmp.");
        u32Ret = NET_E_PORT_SDK;
    } else if (pstRsp->u16Status != 0 || pstRsp->u8Type != BP_MSG_TYPE_RSP_OK) {
        // An answer that arrives is still a refusal unless it has both status 0 and the OK type.
        NET_LOG(BP_LOG_ERROR, pstRsp->u16Status, "Failed to send change port vmp, the rsp status is error.");
        u32Ret = NET_E_PORT_SDK;
    }
    // The answer belongs to this function and is released after a refusal as well as after a
    // success.
    if (pstRsp != nullptr)
        BP_FreeMsgData(pstRsp);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to send sdk port to module adapter.");
    return u32Ret;
}

// Both copies start from the stored ports and take each change together. They part only at the
// end, when the file's copy shows HTTPS as 0 while HTTPS is disabled.
struct PORT_WORK_S {
    CFG_PORT_S stWork; /* W: what the request applied so far */
    CFG_PORT_S stFile; /* F: the port file's copy */
    bool bApplied = false;
};

/* Moves one port (the table of the change request). 0 once applied. */
uint32_t ApplyPort(const PORT_ROW_S &stRow, uint16_t u16Port, const VMP_PORT_INFO_S &stAsk, PORT_WORK_S *pstW)
{
    // The store is read again for each port, so the clash test sees what the ports before it in
    // the same request have stored.
    CFG_PORT_S stFresh{};
    uint32_t u32Ret = Cfg_Get(CFG_PORT_CMD, &stFresh);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get Port Cfg failed(ErrCode = %u)", u32Ret);
        return stRow.u32Code;
    }
    if (BP_CheckNetPortUsage(1, u16Port) == 0 || ClashesWithOthers(stRow.u32Idx, u16Port, stFresh, stAsk)) {
        if (stRow.u32Idx == PORT_SDK)
            NET_LOG(BP_LOG_ERROR, stRow.u32Code, "The tcp port(%u) is invaild.", u16Port);
        else
            NET_LOG(BP_LOG_ERROR, stRow.u32Code, "The port(%u) is inialvd.", u16Port);
        return stRow.u32Code;
    }
    // Runs only once the owner's step has succeeded, so a refused port gets into neither copy.
    auto Take = [&] {
        SetPort(&pstW->stWork, stRow.u32Idx, u16Port);
        SetPort(&pstW->stFile, stRow.u32Idx, u16Port);
    };
    switch (stRow.u32Idx) {
    case PORT_SDK:
        // The SDK port has to be free for UDP as well; the check above covered TCP only.
        if (BP_CheckNetPortUsage(0, u16Port) == 0) {
            NET_LOG(BP_LOG_ERROR, stRow.u32Code, "The udp port(%u) is invaild.", u16Port);
            return stRow.u32Code;
        }
        // The gateway must have accepted the port before it is stored; if it refuses, the store
        // keeps the old one.
        if ((u32Ret = __PORT_SendChangedPortToDst(u16Port)) != BP_OK)
            return u32Ret;
        Take();
        return StorePorts(pstW->stWork);
    case PORT_MEDIA:
        // Here the store comes before the event, and it is the fresh record that is written, not
        // the working copy.
        SetPort(&stFresh, PORT_MEDIA, u16Port);
        if ((u32Ret = StorePorts(stFresh, true)) != BP_OK ||
            (u32Ret = __SendPortChangeEvent(NET_EV_MEDIA_PORT_CHANGE, u16Port)) != BP_OK)
            return stRow.u32Code;
        // Without this the working copy would keep the old media port, and the next port to store
        // that copy would put it back.
        Take();
        return BP_OK;
    case PORT_RTSP:
    case PORT_ONVIF:
        u32Ret = __SendPortChangeEvent(stRow.u32Idx == PORT_RTSP ? NET_EV_RTSP_PORT_CHANGE : NET_EV_ONVIF_PORT_CHANGE,
                                       u16Port);
        if (u32Ret != BP_OK)
            return u32Ret;
        Take();
        return StorePorts(pstW->stWork);
    case PORT_HTTPS:
        if ((u32Ret = CORE_ServerHttps(0, u16Port)) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop https(port=%u) server[%u]", u16Port, u32Ret);
            return u32Ret;
        }
        Take();
        return StorePorts(pstW->stWork);
    default: /* HTTP */
        // HTTP has its check first, then the store, and the event last. The port counts as applied
        // once stored; a failed event is only logged.
        if ((u32Ret = __CORE_CheckHttpPidNum()) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop http(port=%u) server[%u]", u16Port, u32Ret);
            return u32Ret;
        }
        Take();
        if ((u32Ret = StorePorts(pstW->stWork)) != BP_OK)
            return u32Ret;
        (void)__SendPortChangeEvent(NET_EV_HTTP_PORT_CHANGE, u16Port);
        return BP_OK;
    }
}

} // namespace

// The event data is just the two bytes of the port. The code is returned because for the media,
// RTSP and ONVIF ports a failed event fails the change.
uint32_t __SendPortChangeEvent(uint32_t u32Minor, uint16_t u16Port)
{
    uint16_t u16Data = u16Port;
    BP_EVENT_S stEv{kEvPortSysMajor, u32Minor, sizeof(u16Data), &u16Data};
    const uint32_t u32Ret = BP_SendEvent(NET_ModHandle(), &stEv);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to send event, TypeMinor:%d. new port %u.", u32Minor, u16Port);
    return u32Ret;
}

uint32_t PORT_QueryPortInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pst = VMP_As<VMP_QUERY_PORT_INFO_MSG_S>(pstObj);
    if (pst == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_Decode_Req(pst);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "vmp_decode_req failed, err=%u", u32Ret);
    else if ((u32Ret = VMP_CreateRspMsg(pst, nullptr)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "create vmp response message failed, err=%u", u32Ret);
    else if ((u32Ret = VMP_Encode_Rsp(pst)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "call VMP_Encode_Rsp failed, err=%u", u32Ret);
    // The ports are read only if the steps before succeeded. Whichever step fails, the request is
    // still answered, with that step's code.
    CFG_PORT_S stPorts{};
    if (u32Ret == BP_OK && (u32Ret = Cfg_Get(CFG_PORT_CMD, &stPorts)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get port failed, err=%u", u32Ret);
    if (u32Ret == BP_OK)
        memcpy(pst->stPortInfo.Body(), &stPorts, sizeof(VMP_PORT_INFO_S));
    Net_COMM_SendRsp(pst, u32Ret, NET_SEND_FAIL_WITH_ERR);
    return u32Ret;
}

uint32_t PORT_SetPortInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_SET_PORT_INFO_MSG_S *pst = nullptr;
    uint32_t u32Ret = NET_DecodeReq(pstObj, &pst);
    // BP_E_PARAM alone does not say enough: with a null pointer there is no typed request to
    // answer, whereas a decoder returning the same code leaves one that must get its answer.
    if (u32Ret == BP_E_PARAM && pst == nullptr)
        return u32Ret;
    // The right is checked before the operation log is written, so a refused request leaves no
    // entry there.
    if (u32Ret == BP_OK && (u32Ret = NET_CheckCfgRight(pst->stUserLog.Body())) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to check auth, err[%u]", u32Ret);
    if (u32Ret != BP_OK) {
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    NET_OptLog(pst->stUserLog.Body(), kOptSetPort);
    PORT_WORK_S stW;
    CFG_HTTPS_S stHttps{};
    // Both records are read before the first port moves, so a failed read changes nothing.
    if ((u32Ret = Cfg_Get(CFG_PORT_CMD, &stW.stWork)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get Port Cfg failed(ErrCode = %u)", u32Ret);
    else if ((u32Ret = Cfg_Get(CFG_HTTPS_CMD, &stHttps)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get Https Cfg failed(ErrCode = %u)", u32Ret);
    if (u32Ret != BP_OK) {
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    stW.stFile = stW.stWork;
    const VMP_PORT_INFO_S stAsk = *pst->stPortInfo.Body();
    for (const auto &stRow : s_astVisit) {
        const uint16_t u16Port = GetPort(&stAsk, stRow.u32Idx);
        // A port that stays the same is skipped before the usage check, which could otherwise find
        // it taken by its own service.
        if (u16Port == GetPort(&stW.stWork, stRow.u32Idx))
            continue;
        if ((u32Ret = ApplyPort(stRow, u16Port, stAsk, &stW)) != BP_OK) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            NET_LOG(BP_LOG_ERROR, u32Ret, stRow.pszFail, u32Ret); /* the row's own text */
#pragma GCC diagnostic pop
            // If SDK and media have moved and RTSP fails, those two stay, ONVIF, HTTPS and HTTP
            // are not tried, and the answer carries RTSP's code.
            break;
        }
        stW.bApplied = true;
    }
    PORT_LIST_S stList{};
    // Only the file's copy gets the 0; the store and the event keep the configured HTTPS port for
    // when it is enabled again.
    if (stHttps.u32Enable == 0)
        SetPort(&stW.stFile, PORT_HTTPS, 0);
    // The file is written after a failure too, so that it shows the ports that did move.
    memcpy(stList.au16Port, &stW.stFile, sizeof(stList.au16Port));
    (void)PORT_InitFile(&stList);
    Net_COMM_SendRsp(pst, u32Ret);
    // This depends on a port having moved, not on the result: a request that failed halfway still
    // announces the ports in force.
    if (stW.bApplied) {
        BP_EVENT_S stEv{kEvPortSysMajor, NET_EV_SERVER_PORT_CHANGE, sizeof(CFG_PORT_S), &stW.stWork};
        const uint32_t u32Ev = BP_SendEvent(NET_ModHandle(), &stEv);
        if (u32Ev != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ev, "Failed to send event, TypeMinor:%u.", NET_EV_SERVER_PORT_CHANGE);
    }
    return u32Ret;
}
