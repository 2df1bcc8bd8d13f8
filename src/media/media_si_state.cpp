/*
 * The stream-in node's state table: state x event -> action. Actions drive
 * the driver node of the current stage and, in stage IN, the camera side.
 */
#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "src/media/media.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"

namespace {

// Runs a stream-in node through SETUP, START and READY: MD_SI_StateProc looks up the action for
// the node's state and the event, and the action calls the driver, updates the node and sets the
// next state. BuildBlock turns the node into the driver's block, in local or network form
// depending on u8Stage. In stage IN the media info in pstStages links the steps: ActSetup stores
// the local address there, ActSetupOk adds the camera's answer, and ActStartOk builds its block
// from both. An action that fails leaves u8State as it was.
typedef uint32_t (*MD_SI_ACT_PF)(MD_SI_CCB_S *pstNode, const MD_MEDIA_INFO_S *pstParam);

/* Local form: the channel's local encoder or local receive node. */
void ConvertLocalToKnlInfo(const MD_SI_CCB_S &stNode, MdNodeBlock *pstBlk)
{
    const VMP_RES_CODE_S &stCode = stNode.stEncPoint.stResCode;
    pstBlk->PutHead(stNode.u64MixerId, stNode.au32NodeId[stNode.u8Stage]);
    pstBlk->Put32(MD_BLK_STREAM_MODE, 196);
    pstBlk->Put32(MD_BLK_TRANSPORT, 3);
    pstBlk->Put32(MD_BLK_NAT, 0);
    pstBlk->Put32(MD_BLK_KIND, stCode.u8DevType == 16 ? 0x80000000u : 0x40000000u);
    if (stCode.u8SlotID != 0)
        pstBlk->Put8(176, 1);
    const uint32_t u32Code = MD_LocalNodeCode(stNode.stEncPoint);
    pstBlk->Put32(MD_BLK_LOCAL, u32Code);
    MD_LOG(BP_LOG_DETAIL, 0, "===local node  0x%x .", u32Code);
}

/* Network form, from the IN stage's media info. */
void ConvertNetToKnlInfo(const MD_SI_CCB_S &stNode, MdNodeBlock *pstBlk)
{
    // pstStages must be set here. ActSetup and ActSetupOk refuse a stage IN node without it, so
    // such a node reaches START only with it in place.
    const MD_MEDIA_INFO_S &m = stNode.pstStages[MD_SI_STAGE_IN].stInfo;
    pstBlk->PutHead(stNode.u64MixerId, stNode.au32NodeId[stNode.u8Stage]);
    pstBlk->Put32(MD_BLK_KIND, DRV_SD_NODE_KIND_NET_IN);
    pstBlk->PutAddr(MD_BLK_REMOTE, m.stRemoteAddr, m.u16RemotePort);
    pstBlk->PutAddr(MD_BLK_LOCAL, m.stLocalAddr, m.u16LocalPort);
    pstBlk->Put8(MD_BLK_VIDEO_PT, m.au8Payload[MD_PT_VIDEO]);
    pstBlk->Put8(MD_BLK_AUDIO_PT, 0);
    pstBlk->Put32(MD_BLK_SOCK, 0xFFFFFFFFu);
    pstBlk->PutModes(m);
    // With u8EncType 2 the protocols 0 to 3 pass unchanged and larger ones become 0; otherwise any
    // non-zero protocol becomes 2. Protocol 3 thus gives 3 in the first case and 2 in the second.
    uint32_t u32Transport = 0;
    if (m.u8EncType == 2)
        u32Transport = stNode.u8Protocol <= 3 ? stNode.u8Protocol : 0;
    else
        u32Transport = stNode.u8Protocol != 0 ? 2 : 0;
    pstBlk->Put32(MD_BLK_TRANSPORT, u32Transport);
}

void BuildBlock(const MD_SI_CCB_S &stNode, MdNodeBlock *pstBlk)
{
    if (stNode.u8Stage == MD_SI_STAGE_LOCAL)
        ConvertLocalToKnlInfo(stNode, pstBlk);
    else
        ConvertNetToKnlInfo(stNode, pstBlk);
}

// Ends in INITIAL whatever the driver or the message call does, as neither result is looked at.
// The id is zeroed only after the driver node it names is deleted, and the zero makes the next
// ActSetup draw a new one.
uint32_t Release(MD_SI_CCB_S *pstNode, bool bCancelTimer)
{
    MD_DeleteDRVSDNode(pstNode->au32NodeId[pstNode->u8Stage], pstNode->u64MixerId);
    if (pstNode->u8Stage != MD_SI_STAGE_LOCAL)
        (void)MD_SI_SendAsynMsgForIPC(pstNode, VMP_MSG_MEDIA_RELEASE_FOR_IPC);
    pstNode->au32NodeId[pstNode->u8Stage] = 0;
    if (bCancelTimer)
        MD_SI_StopTimer(pstNode);
    pstNode->u8State = MD_SI_STATE_INITIAL;
    return BP_OK;
}

uint32_t ActRelease(MD_SI_CCB_S *pstNode, const MD_MEDIA_INFO_S *) { return Release(pstNode, true); }
/* A READY node keeps its timer handle (it has none pending). */
uint32_t ActReleaseReady(MD_SI_CCB_S *pstNode, const MD_MEDIA_INFO_S *) { return Release(pstNode, false); }

uint32_t ActSetup(MD_SI_CCB_S *pstNode, const MD_MEDIA_INFO_S *)
{
    const bool bIn = pstNode->u8Stage != MD_SI_STAGE_LOCAL;
    if (bIn && pstNode->pstStages == nullptr)
        return BP_E_NULL;
    // An id kept from a setup that failed is used again; a released node has 0 here and draws a
    // new one.
    if (pstNode->au32NodeId[pstNode->u8Stage] == 0)
        pstNode->au32NodeId[pstNode->u8Stage] = MD_DrawNodeId();
    MdNodeBlock stBlk;
    BuildBlock(*pstNode, &stBlk);
    stBlk.Put16(168, 0xFFFF);
    stBlk.Put16(170, 0xFFFF);
    stBlk.Put32(172, 1);
    uint32_t u32Ret = DRV_SDCtl(DRV_SD_SETUP_NODE, stBlk.au8, MdNodeBlock::kLen);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to call driver %d.", static_cast<int>(u32Ret));
        return u32Ret;
    }
    if (bIn) {
        MD_MEDIA_INFO_S &stIn = pstNode->pstStages[MD_SI_STAGE_IN].stInfo;
        // Read back after the driver call, so that a local address or port the driver put into the
        // block is in the media info before the setup message goes out.
        stBlk.GetAddr(MD_BLK_LOCAL, &stIn.stLocalAddr, &stIn.u16LocalPort);
        u32Ret = MD_SI_SendAsynMsgForIPC(pstNode, VMP_MSG_MEDIA_SETUP_FOR_IPC);
        if (u32Ret != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to send setup msg to ipc.");
            return u32Ret;
        }
        (void)MD_SI_StartTimer(pstNode);
    }
    pstNode->u8State = MD_SI_STATE_SETUP;
    return BP_OK;
}

uint32_t ActSetupOk(MD_SI_CCB_S *pstNode, const MD_MEDIA_INFO_S *pstParam)
{
    const bool bIn = pstNode->u8Stage != MD_SI_STAGE_LOCAL;
    if (bIn) {
        if (pstParam == nullptr || pstNode->pstStages == nullptr)
            return BP_E_NULL;
        MD_MEDIA_INFO_S &stIn = pstNode->pstStages[MD_SI_STAGE_IN].stInfo;
        // Takes over only what the camera answered; the local address and port stored by ActSetup
        // stay, and ActStartOk needs them again.
        stIn.stRemoteAddr = pstParam->stRemoteAddr;
        stIn.u16RemotePort = pstParam->u16RemotePort;
        stIn.u32ParamALen = pstParam->u32ParamALen;
        memcpy(stIn.au8ParamA, pstParam->au8ParamA, sizeof(stIn.au8ParamA));
        stIn.u32ParamBLen = pstParam->u32ParamBLen;
        memcpy(stIn.au8ParamB, pstParam->au8ParamB, sizeof(stIn.au8ParamB));
        memcpy(stIn.au8Payload, pstParam->au8Payload, sizeof(stIn.au8Payload));
        // The node's own copy outlasts pstStages, which ProcSRStartOK frees once the stream runs.
        memcpy(pstNode->au8Payload, pstParam->au8Payload, sizeof(pstNode->au8Payload));
        std::unique_ptr<DRV_SD_MEDIA_INFO_S> pstDrv(new (std::nothrow) DRV_SD_MEDIA_INFO_S());
        if (pstDrv == nullptr) {
            MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory!");
            return BP_E_NOMEM;
        }
        pstDrv->u64MixerId = pstNode->u64MixerId;
        // The size is that of the driver's array, so the driver's arrays must not be larger than
        // those of MD_MEDIA_INFO_S.
        memcpy(pstDrv->au8ParamA, stIn.au8ParamA, sizeof(pstDrv->au8ParamA));
        memcpy(pstDrv->au8ParamB, stIn.au8ParamB, sizeof(pstDrv->au8ParamB));
        pstDrv->u32LenA = stIn.u32ParamALen;
        pstDrv->u32LenB = stIn.u32ParamBLen;
        pstDrv->u8VideoPt = stIn.au8Payload[MD_PT_VIDEO];
        uint32_t u32Ret = DRV_SDCtl(DRV_SD_SET_MEDIA_INFO, pstDrv.get(), sizeof(*pstDrv));
        if (u32Ret != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to set attach info %lu.", static_cast<unsigned long>(u32Ret));
            return u32Ret;
        }
    }
    // The setup request has been answered, so its guard ends here; in stage IN a new one is
    // started for the start request once that has been sent.
    MD_SI_StopTimer(pstNode);
    if (bIn) {
        uint32_t u32Ret = MD_SI_SendAsynMsgForIPC(pstNode, VMP_MSG_MEDIA_START_FOR_IPC);
        if (u32Ret != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to send start msg to ipc.");
            return u32Ret;
        }
        (void)MD_SI_StartTimer(pstNode);
    }
    pstNode->u8State = MD_SI_STATE_START;
    return BP_OK;
}

uint32_t ActStartOk(MD_SI_CCB_S *pstNode, const MD_MEDIA_INFO_S *)
{
    MdNodeBlock stBlk;
    BuildBlock(*pstNode, &stBlk);
    // The timer is stopped only after the driver has accepted the start. On failure the node stays
    // in START, where a STOP event still releases it.
    uint32_t u32Ret = DRV_SDCtl(DRV_SD_START_NODE, stBlk.au8, MdNodeBlock::kLen);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to call driver %d.", static_cast<int>(u32Ret));
        return u32Ret;
    }
    MD_SI_StopTimer(pstNode);
    pstNode->u8State = MD_SI_STATE_READY;
    return BP_OK;
}

uint32_t ActNone(MD_SI_CCB_S *, const MD_MEDIA_INFO_S *) { return BP_OK; }

/* [state][event]; nullptr: nothing happens. */
const MD_SI_ACT_PF s_apfnTable[MD_SI_STATE_BUTT][MD_SI_EVENT_BUTT] = {
    /* INITIAL */ {ActSetup, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    /* SETUP   */ {nullptr, ActSetupOk, ActRelease, nullptr, nullptr, ActRelease, nullptr, nullptr, ActRelease, nullptr},
    /* START   */ {nullptr, nullptr, nullptr, ActStartOk, ActRelease, ActRelease, nullptr, nullptr, ActRelease, nullptr},
    /* READY   */ {nullptr, nullptr, nullptr, nullptr, nullptr, ActReleaseReady, nullptr, nullptr, nullptr, nullptr},
    /* RELEASE */ {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ActNone, ActNone, nullptr, nullptr},
};

} // namespace

uint32_t MD_SI_StateProc(MD_SI_CCB_S *pstNode, uint32_t u32Event, const MD_MEDIA_INFO_S *pstParam)
{
    // Bad input and empty table cells both give BP_OK, so that result does not prove an action
    // ran. A SETUP event on a READY node, for example, changes nothing and returns BP_OK.
    if (pstNode == nullptr || pstNode->u8State >= MD_SI_STATE_BUTT || u32Event >= MD_SI_EVENT_BUTT)
        return BP_OK;
    MD_SI_ACT_PF pfnAct = s_apfnTable[pstNode->u8State][u32Event];
    return pfnAct != nullptr ? pfnAct(pstNode, pstParam) : BP_OK;
}
