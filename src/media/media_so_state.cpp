/*
 * The stream-out node's state table (5 states x 8 events): a network out
 * is set up, started and released as a driver node on its mixer.
 */
#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "src/media/media.h"

namespace {

// An action writes the next state itself, so one that fails leaves u8State as it was and the same
// event can be sent again.
typedef uint32_t (*MD_SO_ACT_PF)(MD_SO_CCB_S *pstSo, const MD_STREAM_PAIR_S *pstPair);

// A null pair and any stream type other than 1 or 2 give the general network-out kind.
uint32_t OutKind(const MD_STREAM_PAIR_S *pstPair)
{
    if (pstPair != nullptr && pstPair->u32StreamType == 2)
        return 0x40000011u;
    if (pstPair != nullptr && pstPair->u32StreamType == 1)
        return 0x40000021u;
    return DRV_SD_NODE_KIND_NET_OUT;
}

// Reads the output stage through pstInfo without a null test; the setup and start actions test it
// before calling.
void ConvertSoNetToKnlInfo(const MD_SO_CCB_S &stSo, const MD_STREAM_PAIR_S *pstPair, MdNodeBlock *pstBlk)
{
    const MD_SO_INFO_S &stInfo = *stSo.pstInfo;
    const MD_MEDIA_INFO_S &m = stInfo.astStage[MD_SI_STAGE_OUT].stInfo;
    pstBlk->PutHead(stSo.u64MixerId, stSo.u32NodeId);
    pstBlk->PutModes(m);
    // Any transport value but 1 and 2 is sent as 0, which also forces the local port below to 0:
    // transport 3 with port 5000 goes out as transport 0, port 0.
    const uint32_t u32Transport = stInfo.u8Transport == 1 || stInfo.u8Transport == 2 ? stInfo.u8Transport : 0;
    pstBlk->PutAddr(MD_BLK_REMOTE, m.stRemoteAddr, m.u16RemotePort);
    pstBlk->PutAddr(MD_BLK_LOCAL, m.stLocalAddr, u32Transport == 0 ? 0 : m.u16LocalPort);
    pstBlk->Put32(MD_BLK_KIND, OutKind(pstPair));
    pstBlk->Put32(MD_BLK_SOCK, pstPair != nullptr ? pstPair->u32Sock : 0xFFFFFFFFu);
    pstBlk->Put32(MD_BLK_OUT_PARAM, m.au32OutParam[0]);
    pstBlk->Put32(MD_BLK_OUT_PARAM + 4, m.au32OutParam[1]);
    pstBlk->Put32(MD_BLK_TRANSPORT, u32Transport);
    pstBlk->Put8(MD_BLK_VIDEO_PT, m.au8Payload[MD_PT_VIDEO]);
    pstBlk->Put8(MD_BLK_AUDIO_PT, m.au8Payload[MD_PT_AUDIO]);
    pstBlk->Put32(MD_BLK_GB, m.u32GbMark);
    pstBlk->Put32(MD_BLK_GB_SSRC, m.u32GbSsrc);
}

// Here the local address slot carries the decoder id, so it must not be read back as an address.
void ConvertSoLocalToKnlInfo(const MD_SO_CCB_S &stSo, MdNodeBlock *pstBlk)
{
    pstBlk->PutHead(stSo.u64MixerId, stSo.u32NodeId);
    pstBlk->Put32(MD_BLK_LOCAL, stSo.u32DecoderId);
    pstBlk->Put32(MD_BLK_KIND, 0x40000000u);
}

bool IsLocal(const MD_SO_CCB_S &stSo) { return stSo.pstInfo->u32UserHandle == MD_LOGIN_LOCAL; }

// The driver's result is not looked at; the info is dropped and the state returns to 0 in any
// case. A new setup then fails with BP_E_NULL until pstInfo is filled again.
uint32_t SoActRelease(MD_SO_CCB_S *pstSo, const MD_STREAM_PAIR_S *)
{
    MD_DeleteDRVSDNode(pstSo->u32NodeId, pstSo->u64MixerId);
    pstSo->pstInfo.reset();
    pstSo->u8State = 0;
    return BP_OK;
}

uint32_t SoActSetup(MD_SO_CCB_S *pstSo, const MD_STREAM_PAIR_S *pstPair)
{
    if (pstSo->pstInfo == nullptr)
        return BP_E_NULL;
    // The id has to be drawn before the block is built, because PutHead copies it. A repeated
    // setup draws another id.
    pstSo->u32NodeId = MD_DrawNodeId();
    MdNodeBlock stBlk;
    if (IsLocal(*pstSo)) {
        ConvertSoLocalToKnlInfo(*pstSo, &stBlk);
        stBlk.Put32(MD_BLK_STREAM_MODE, 196);
    } else {
        ConvertSoNetToKnlInfo(*pstSo, pstPair, &stBlk);
    }
    stBlk.Put16(168, 0xFFFF);
    stBlk.Put16(170, 0xFFFF);
    stBlk.Put32(172, 1);
    uint32_t u32Ret = DRV_SDCtl(DRV_SD_SETUP_NODE, stBlk.au8, MdNodeBlock::kLen);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to call driver %ld.", static_cast<long>(u32Ret));
        return u32Ret;
    }
    MD_MEDIA_INFO_S &m = pstSo->pstInfo->astStage[MD_SI_STAGE_OUT].stInfo;
    // The block is read again after the call, so the stored info holds the address and port found
    // there, and SoActStartNode builds its block from them. A local node is skipped because its
    // slot holds the decoder id.
    if (!IsLocal(*pstSo))
        stBlk.GetAddr(MD_BLK_LOCAL, &m.stLocalAddr, &m.u16LocalPort);
    memcpy(m.au8Drv, stBlk.au8 + MD_BLK_DRV, sizeof(m.au8Drv));
    pstSo->u8State = 1;
    return BP_OK;
}

uint32_t SoActStartNode(MD_SO_CCB_S *pstSo, const MD_STREAM_PAIR_S *pstPair)
{
    if (pstSo->pstInfo == nullptr)
        return BP_E_NULL;
    MdNodeBlock stBlk;
    if (IsLocal(*pstSo))
        ConvertSoLocalToKnlInfo(*pstSo, &stBlk);
    else
        ConvertSoNetToKnlInfo(*pstSo, pstPair, &stBlk);
    stBlk.Put32(172, 1);
    uint32_t u32Ret = DRV_SDCtl(DRV_SD_START_NODE, stBlk.au8, MdNodeBlock::kLen);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to call driver %d.", static_cast<int>(u32Ret));
        return u32Ret;
    }
    pstSo->u8State = 2;
    return BP_OK;
}

uint32_t SoActPlay(MD_SO_CCB_S *pstSo, const MD_STREAM_PAIR_S *)
{
    pstSo->u8State = 3;
    return BP_OK;
}

// Unlike SoActRelease, this sends no delete to the driver.
uint32_t SoActReset(MD_SO_CCB_S *pstSo, const MD_STREAM_PAIR_S *)
{
    pstSo->pstInfo.reset();
    pstSo->u8State = 0;
    return BP_OK;
}

constexpr uint32_t kSoStates = 5, kSoEvents = 8;
// The row is the state and the column the event; a null cell refuses the event. Events 0, 1 and 3
// lead from state 0 through 1 and 2 to 3, and event 5 releases from states 1, 2 and 3.
const MD_SO_ACT_PF s_apfnSoTable[kSoStates][kSoEvents] = {
    {SoActSetup, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, SoActStartNode, SoActRelease, nullptr, nullptr, SoActRelease, nullptr, nullptr},
    {nullptr, nullptr, nullptr, SoActPlay, SoActRelease, SoActRelease, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, SoActRelease, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, SoActReset, SoActReset},
};

} // namespace

// A null block, an index out of range and a null cell are logged but still return BP_OK, so that
// result does not prove that the state moved.
uint32_t MD_SO_StateProc(MD_SO_CCB_S *pstSo, uint32_t u32Event, const MD_STREAM_PAIR_S *pstPair)
{
    MD_SO_ACT_PF pfnAct = nullptr;
    if (pstSo != nullptr && pstSo->u8State < kSoStates && u32Event < kSoEvents)
        pfnAct = s_apfnSoTable[pstSo->u8State][u32Event];
    if (pfnAct == nullptr) {
        MD_LOG(BP_LOG_ERROR, 0, "Media so state fail.");
        return BP_OK;
    }
    return pfnAct(pstSo, pstPair);
}
