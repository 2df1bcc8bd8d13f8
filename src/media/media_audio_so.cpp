/*
 * Audio stream-out nodes of a talk: a mixer joined to the far end of the
 * talk (a client or the RTSP server's talk session over the network, or a
 * local audio device for the local display), through the same five-state
 * table as the video stream-out nodes.
 */
#include <new>

#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "src/frame/port_cfg.h"
#include "src/media/media.h"
#include "src/media/media_audio.h"

namespace {

// The start arguments are nullptr when a talk is stopped, so an action that reads them has to
// check first, as the setup action does.
typedef uint32_t (*MD_AUDIO_SO_ACT_PF)(const MD_AUDIO_START_ARG_S *pstArg, MD_AUDIO_SO_S *pstSo);

// A login id other than 0 means the far end is reached over the network; 0 means a local device.
// Setup uses this to decide how the address part of the driver block is filled.
bool IsNet(const MD_AUDIO_SO_S &stSo) { return stSo.stDecCode.u32LoginID != 0; }

// Deletes the driver node by task number and mixer id. A driver failure is only logged in
// MD_DeleteDRVSDNode, so the node goes back to state 0 either way and can be set up again.
uint32_t AudioSoActRelease(const MD_AUDIO_START_ARG_S *, MD_AUDIO_SO_S *pstSo)
{
    if (pstSo == nullptr)
        return BP_E_NULL;
    MD_DeleteDRVSDNode(pstSo->u32TaskNo, pstSo->dulMixerID);
    pstSo->u8State = 0;
    return BP_OK;
}

uint32_t AudioSoActReset(const MD_AUDIO_START_ARG_S *, MD_AUDIO_SO_S *pstSo)
{
    pstSo->u8State = 0;
    return BP_OK;
}

// The driver node already runs since the start action; this step makes no driver call and only
// records state 3.
uint32_t AudioSoActPlay(const MD_AUDIO_START_ARG_S *, MD_AUDIO_SO_S *pstSo)
{
    pstSo->u8State = 3;
    return BP_OK;
}

// The two masks lie side by side in the block, out at 168 and in at 170, 16 bits each. The 2 at
// 172 is repeated by the start action.
void PutAudioSoTail(MdNodeBlock *pstBlk, const MD_AUDIO_SO_S &stSo)
{
    pstBlk->Put16(170, stSo.u16InMask);
    pstBlk->Put16(168, stSo.u16OutMask);
    pstBlk->Put32(172, 2);
}

// Fills the driver block for the kind of far end, lets the driver build the node and keeps what
// the block holds afterwards. State 1 is set last, so a refused setup leaves the node in its
// former state.
uint32_t AudioSoActSetup(const MD_AUDIO_START_ARG_S *pstArg, MD_AUDIO_SO_S *pstSo)
{
    if (pstSo == nullptr || pstSo->pstParam == nullptr)
        return BP_E_NULL;
    /* one draw avoids every audio and live id in use, this node's old
     * number included */
    pstSo->u32TaskNo = MD_DrawNodeId();
    const uint32_t u32Direct = pstSo->pstParam->u32Direct;
    // The mask keeps the index within 0 to 3. MD_AUDIO_SO_Init picks the stage with the same
    // expression, so setup finds the addresses and ports stored there.
    MD_AUDIO_STAGE_S &st = pstSo->pstParam->astStage[u32Direct & 3];
    MdNodeBlock stBlk;
    stBlk.PutHead(pstSo->dulMixerID, pstSo->u32TaskNo);
    // This value stays for a local device; the network branch overwrites it with the stage's own
    // transport mode.
    stBlk.Put32(MD_BLK_TRANSPORT, 3);
    stBlk.Put32(MD_BLK_STREAM_MODE, 196);
    if (IsNet(*pstSo)) {
        stBlk.PutAddr(MD_BLK_LOCAL, st.stLocalAddr, st.u16LocalPort);
        stBlk.PutAddr(MD_BLK_REMOTE, st.stRemoteAddr, st.u16RemotePort);
        uint32_t u32Kind = MD_Audio_GetDirectFlag(u32Direct, 1);
        if (pstArg != nullptr && pstArg->u32Kind == 2)
            u32Kind |= 0x10;
        else if (pstArg != nullptr && pstArg->u32Kind == 1)
            u32Kind |= 0x20;
        stBlk.Put32(MD_BLK_KIND, u32Kind);
        stBlk.Put32(MD_BLK_LINK_MODE, 1);
        stBlk.Put32(MD_BLK_NAT, 2);
        // Without start arguments the socket field gets all ones, the same value the local branch
        // writes.
        stBlk.Put32(MD_BLK_SOCK, pstArg != nullptr ? pstArg->u32Sock : 0xFFFFFFFFu);
        stBlk.Put32(MD_BLK_TRANSPORT, MD_Audio_GetTransMode(st.u8TransCode));
        stBlk.Put32(MD_BLK_OUT_PARAM, 0xFFFFFFFFu);
        stBlk.Put32(MD_BLK_OUT_PARAM + 4, 0xFFFFFFFFu);
    } else {
        stBlk.PutAddr(MD_BLK_LOCAL, st.stLocalAddr, st.u16LocalPort);
        stBlk.Put32(MD_BLK_KIND, MD_Audio_GetDirectFlag(u32Direct, 0));
        // A nonzero device code takes the place of the address written above: the code fills the
        // first 4 bytes and the next 16 are cleared so no address bytes stay behind it.
        const uint32_t u32Dev = MD_Audio_LocalDevCode(pstSo->stDecCode.stResCode);
        if (u32Dev != 0) {
            stBlk.Put32(MD_BLK_LOCAL, u32Dev);
            memset(stBlk.au8 + MD_BLK_LOCAL + 4, 0, 16);
        }
        stBlk.Put32(MD_BLK_SOCK, 0xFFFFFFFFu);
    }
    PutAudioSoTail(&stBlk, *pstSo);
    stBlk.Put8(165, 1);
    uint32_t u32Ret = DRV_SDCtl(DRV_SD_SETUP_NODE, stBlk.au8, MdNodeBlock::kLen);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to setup audio SD node, err[%d].", static_cast<int>(u32Ret));
        return u32Ret;
    }
    // Read back for a network node only, because for a local device the same bytes may hold a
    // device code instead of an address and port.
    if (IsNet(*pstSo))
        stBlk.GetAddr(MD_BLK_LOCAL, &st.stLocalAddr, &st.u16LocalPort);
    memcpy(st.au8NodeInfo, stBlk.au8 + MD_BLK_DRV, sizeof(st.au8NodeInfo));
    pstSo->u8State = 1;
    return BP_OK;
}

// Names the node by the mixer id and task number of its setup. On failure the state stays 1, where
// the table still has release actions.
uint32_t AudioSoActStartNode(const MD_AUDIO_START_ARG_S *, MD_AUDIO_SO_S *pstSo)
{
    if (pstSo == nullptr || pstSo->pstParam == nullptr)
        return BP_E_NULL;
    MdNodeBlock stBlk;
    stBlk.PutHead(pstSo->dulMixerID, pstSo->u32TaskNo);
    stBlk.Put8(165, 1);
    stBlk.Put32(172, 2);
    uint32_t u32Ret = DRV_SDCtl(DRV_SD_START_NODE, stBlk.au8, MdNodeBlock::kLen);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to start audio SD node, err[%lu].", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    pstSo->u8State = 2;
    return BP_OK;
}

constexpr uint32_t kAudioSoStates = 5, kAudioSoEvents = 8;
// Rows are the current state, columns the event number, so the order must follow the event values.
// An empty entry means the event is refused in that state: row 0 accepts event 0 only, row 3 event
// 5 only.
const MD_AUDIO_SO_ACT_PF s_apfnAudioSoTable[kAudioSoStates][kAudioSoEvents] = {
    {AudioSoActSetup, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, AudioSoActStartNode, AudioSoActRelease, nullptr, nullptr, AudioSoActRelease, nullptr, nullptr},
    {nullptr, nullptr, nullptr, AudioSoActPlay, AudioSoActRelease, AudioSoActRelease, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, AudioSoActRelease, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, AudioSoActReset, AudioSoActReset},
};

} // namespace

uint32_t MD_Audio_GetTransMode(uint8_t u8TransCode) { return u8TransCode == 1 || u8TransCode == 2 ? u8TransCode : 0; }

std::unique_ptr<MD_AUDIO_SO_S> MD_AUDIO_SO_Alloc()
{
    std::unique_ptr<MD_AUDIO_SO_S> pstSo(new (std::nothrow) MD_AUDIO_SO_S);
    if (pstSo != nullptr)
        pstSo->pstParam.reset(new (std::nothrow) MD_AUDIO_SO_PARAM_S());
    // The caller gets a complete node or nullptr. When only the parameter block is missing, the
    // unique_ptr frees the node on return.
    if (pstSo == nullptr || pstSo->pstParam == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Out of memory!");
        return nullptr;
    }
    return pstSo;
}

// Only records the two ends; no driver call is made. The node must come from MD_AUDIO_SO_Alloc or
// otherwise own a parameter block, and it starts in state 0 so that setup is accepted.
uint32_t MD_AUDIO_SO_Init(uint32_t u32Direct, const MD_AUDIO_ENDPOINT_S *pstEp, uint64_t u64MixerId, uint32_t u32TaskNo,
                          uint32_t u32TransMode, MD_AUDIO_SO_S *pstSo)
{
    if (pstEp == nullptr || pstSo == nullptr || pstSo->pstParam == nullptr)
        return BP_E_NULL;
    pstSo->dulMixerID = u64MixerId;
    pstSo->u32TaskNo = u32TaskNo;
    pstSo->u8State = 0;
    pstSo->stDecCode = *pstEp;
    pstSo->pstParam->u32Direct = u32Direct;
    pstSo->pstParam->u32UserHandle = pstEp->u32LoginID;
    MD_AUDIO_STAGE_S &st = pstSo->pstParam->astStage[u32Direct & 3];
    st.u8TransCode = static_cast<uint8_t>(u32TransMode);
    // Remote address and ports matter for a network end only. If the port settings cannot be read,
    // the local port keeps its value and the init still succeeds.
    if (pstEp->u32LoginID != 0) {
        CFG_PORT_S stPort = {};
        if (Cfg_Get(CFG_PORT_CMD, &stPort) == BP_OK)
            st.u16LocalPort = stPort.u16MediaPort;
        st.u32Valid = 1;
        st.stRemoteAddr = pstEp->stAddr;
        st.u16RemotePort = pstEp->u16Port;
    }
    return BP_OK;
}

// Both indexes are checked before the table is read. A null node, a state or event out of range
// and an empty entry end in the same error with the state untouched; the action itself sets the
// next state.
uint32_t __MD_AUDIO_SO_StateProc(MD_AUDIO_SO_S *pstSo, uint32_t u32Event, const MD_AUDIO_START_ARG_S *pstArg)
{
    MD_AUDIO_SO_ACT_PF pfn = nullptr;
    if (pstSo != nullptr && pstSo->u8State < kAudioSoStates && u32Event < kAudioSoEvents)
        pfn = s_apfnAudioSoTable[pstSo->u8State][u32Event];
    if (pfn == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Media so state fail.");
        return BP_E_GENERAL;
    }
    return pfn(pstArg, pstSo);
}

// Drives the node through states 0, 1, 2 and 3 in one call. The first failure ends the walk and
// leaves the node where it was: after a refused start it is still in state 1 with its driver node
// set up.
uint32_t MD_AUDIO_SO_StartTalk(const MD_AUDIO_START_ARG_S *pstArg, MD_AUDIO_SO_S *pstSo)
{
    if (pstSo == nullptr || pstSo->pstParam == nullptr)
        return BP_E_NULL;
    uint32_t u32Ret = __MD_AUDIO_SO_StateProc(pstSo, MD_SI_EVENT_SETUP, pstArg);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to setup so talk.");
        return u32Ret;
    }
    if ((u32Ret = __MD_AUDIO_SO_StateProc(pstSo, MD_SI_EVENT_SETUP_OK, pstArg)) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to start so talk.");
        return u32Ret;
    }
    if ((u32Ret = __MD_AUDIO_SO_StateProc(pstSo, MD_SI_EVENT_START_OK, pstArg)) != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to finish so talk.");
    return u32Ret;
}

// The release action needs no start arguments. Row 0 of the table holds no release, so a node that
// was not set up is not released through here.
uint32_t MD_AUDIO_SO_StopTalk(MD_AUDIO_SO_S *pstSo)
{
    if (pstSo == nullptr)
        return BP_E_NULL;
    uint32_t u32Ret = __MD_AUDIO_SO_StateProc(pstSo, MD_SI_EVENT_STOP, nullptr);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to release audio so, err[%d].", static_cast<int>(u32Ret));
    return u32Ret;
}

// After this, setup and start return BP_E_NULL, while a release still works because it uses only
// the task number and mixer id of the node itself.
void MD_AUDIO_SO_FreeParam(MD_AUDIO_SO_S *pstSo)
{
    if (pstSo != nullptr)
        pstSo->pstParam.reset();
}
