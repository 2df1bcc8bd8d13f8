/*
 * Stream-out nodes: one receiver of a stream-in node's mixer. Network outs
 * run the state table of media_so_state; a local display out is a decoder
 * binding to the stream-in node's local node.
 */
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "src/frame/port_cfg.h"
#include "src/media/media.h"


// Prepares, starts and stops one receiver of a mixer's stream. MD_SO_Init fills the node and its
// info, which MD_SO_StartLive then reads, so it has to come first. The user handle decides the
// path: MD_LOGIN_LOCAL binds a decoder directly through the media driver, any other handle goes
// through MD_SO_StateProc. MD_SO_LocalCode serves both bind and unbind, so that both name the same
// encoder.
uint32_t MD_SO_Init(const MD_DEC_POINT_S &stDec, uint64_t u64MixerId, const MD_TRANS_PARAM_S *pstParam,
                    MD_SO_CCB_S *pstSo)
{
    pstSo->u64MixerId = u64MixerId;
    pstSo->u8State = 0;
    if (pstSo->pstInfo == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NULL, "Media info is NULL.");
        return BP_E_NULL;
    }
    MD_SO_INFO_S &stInfo = *pstSo->pstInfo;
    stInfo.u32UserHandle = stDec.u32UserHandle;
    stInfo.u8Transport = pstParam != nullptr ? pstParam->u8Transport : 0;
    // For a local display the first four bytes of stAddr hold the decoder id and not a network
    // address. The out stage is left untouched on this path.
    if (stDec.u32UserHandle == MD_LOGIN_LOCAL) {
        uint32_t u32Dec;
        memcpy(&u32Dec, &stDec.stAddr, 4);
        stInfo.u32DecoderId = u32Dec;
        pstSo->u32DecoderId = u32Dec;
        return BP_OK;
    }
    MD_SI_STAGE_S &stOut = stInfo.astStage[MD_SI_STAGE_OUT];
    MD_MEDIA_INFO_S &m = stOut.stInfo;
    stOut.u32Valid = 1;
    m.stRemoteAddr = stDec.stAddr;
    m.u16RemotePort = stDec.u16Port;
    if (pstParam != nullptr) {
        m.u8EncType = pstParam->u8EncType;
        m.u8StreamPrefix = pstParam->u8StreamPrefix;
        m.u8LinkMode = pstParam->u8LinkMode;
        m.u8NatFlag = pstParam->u8NatFlag;
    }
    // The value counts only with u32Flag 1 and prefix 1, 2 or 4. Value 5 with prefix 2 gives the
    // words 5 and 0; with prefix 3 both become 0xFFFFFFFF.
    const bool bValue = pstParam != nullptr && pstParam->u32Flag == 1 &&
                        (m.u8StreamPrefix == 1 || m.u8StreamPrefix == 2 || m.u8StreamPrefix == 4);
    m.au32OutParam[0] = bValue ? pstParam->u32Value : 0xFFFFFFFFu;
    m.au32OutParam[1] = bValue ? 0 : 0xFFFFFFFFu;
    // Transport 0, which a null pstParam also gives, and transport 1 with link mode 1 or 2 leave
    // the local port 0. Any other case, such as transport 1 with link mode 0, takes the configured
    // media port.
    if (stInfo.u8Transport == 0 || (stInfo.u8Transport == 1 && (m.u8LinkMode == 1 || m.u8LinkMode == 2))) {
        m.u16LocalPort = 0;
    } else {
        CFG_PORT_S stPort = {};
        uint32_t u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort);
        if (u32Ret != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to get port map cmd cfg,err is %d", static_cast<int>(u32Ret));
            return BP_E_GENERAL;
        }
        m.u16LocalPort = stPort.u16MediaPort;
    }
    m.u32GbMark = 0;
    m.u32GbSsrc = 0;
    return BP_OK;
}

uint32_t MD_SO_LocalCode(uint32_t u32DecoderId, const MD_ENC_POINT_S &stEnc)
{
    // Keeps the top and bottom byte of the node code; the middle 16 bits come from the decoder id
    // if its top byte is 4, else they are 0. Node code 0x12345678 with decoder 0x04ABCD01 gives
    // 0x12ABCD78, with decoder 0x05ABCD01 it gives 0x12000078.
    uint32_t u32Code = MD_LocalNodeCode(stEnc) & 0xFF0000FFu;
    if ((u32DecoderId >> 24) == 4)
        u32Code |= u32DecoderId & 0x00FFFF00u;
    MD_LOG(BP_LOG_DETAIL, 0, "==dc 0x%x, enc 0x%x.", u32DecoderId, u32Code);
    return u32Code;
}

namespace {

uint32_t StartForMMI(MD_SO_CCB_S *pstSo, const MD_ENC_POINT_S &stEnc)
{
    pstSo->u32NodeId = MD_DrawNodeId();
    uint32_t au32Bind[2] = {pstSo->u32DecoderId, MD_SO_LocalCode(pstSo->u32DecoderId, stEnc)};
    MD_LOG(BP_LOG_DETAIL, 0, "===begin to bind  Dec 0x%x , Enc 0x%x.", au32Bind[0], au32Bind[1]);
    uint32_t u32Ret = DRV_MediaProc(DRV_MEDIA_BIND_DEC, au32Bind, sizeof(au32Bind));
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to call driver %d.", static_cast<int>(u32Ret));
        return u32Ret;
    }
    MD_LOG(BP_LOG_DETAIL, 0, "===end to bind  Dec 0x%x , Enc 0x%x.", au32Bind[0], au32Bind[1]);
    // Set directly, as a display does not run the state table; after a failed bind the state stays
    // unchanged.
    pstSo->u8State = 3;
    return BP_OK;
}

// stDec must be the point given to MD_SO_Init: the decoder id is read from it, while the encoder
// code uses the id stored in the node, and the pair has to match the bound one. The state becomes
// 0 even if the driver reports an error.
void StopForMMI(MD_SO_CCB_S *pstSo, const MD_ENC_POINT_S &stEnc, const MD_DEC_POINT_S &stDec)
{
    uint32_t u32Dec;
    memcpy(&u32Dec, &stDec.stAddr, 4);
    uint32_t au32Bind[2] = {u32Dec, MD_SO_LocalCode(pstSo->u32DecoderId, stEnc)};
    MD_LOG(BP_LOG_DETAIL, 0, "===begin to unbind  Dec 0x%x , Enc 0x%x.", au32Bind[0], au32Bind[1]);
    uint32_t u32Ret = DRV_MediaProc(DRV_MEDIA_UNBIND_DEC, au32Bind, sizeof(au32Bind));
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to call driver %d.", static_cast<int>(u32Ret));
    MD_LOG(BP_LOG_DETAIL, 0, "===end to unbind  Dec 0x%x , Enc 0x%x.", au32Bind[0], au32Bind[1]);
    pstSo->u8State = 0;
}

} // namespace

uint32_t MD_SO_StartLive(MD_SO_CCB_S *pstSo, const MD_ENC_POINT_S &stEnc)
{
    if (pstSo->pstInfo == nullptr)
        return BP_E_NULL;
    if (pstSo->pstInfo->u32UserHandle == MD_LOGIN_LOCAL) {
        uint32_t u32Ret = StartForMMI(pstSo, stEnc);
        if (u32Ret != BP_OK)
            MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to start mmi live.");
        return u32Ret;
    }
    // The three events are sent back to back, without waiting for an answer in between. A failed
    // step ends the start at once and releases nothing here.
    uint32_t u32Ret = MD_SO_StateProc(pstSo, MD_SI_EVENT_SETUP, nullptr);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to setup so live.");
        return u32Ret;
    }
    u32Ret = MD_SO_StateProc(pstSo, MD_SI_EVENT_SETUP_OK, nullptr);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to start so live.");
        return u32Ret;
    }
    u32Ret = MD_SO_StateProc(pstSo, MD_SI_EVENT_START_OK, nullptr);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to finish so live.");
    return u32Ret;
}

uint32_t MD_SO_StopLive(MD_SO_CCB_S *pstSo, const MD_ENC_POINT_S &stEnc, const MD_DEC_POINT_S &stDec)
{
    // The path is chosen from stDec, so stopping a local display does not need pstInfo.
    if (stDec.u32UserHandle == MD_LOGIN_LOCAL) {
        StopForMMI(pstSo, stEnc, stDec);
        return BP_OK;
    }
    uint32_t u32Ret = MD_SO_StateProc(pstSo, MD_SI_EVENT_STOP, nullptr);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to release so live.");
    return u32Ret;
}
