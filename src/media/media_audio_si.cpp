/*
 * Audio stream-in nodes of a talk: a local audio device of the recorder or
 * a camera's audio channel brought into a driver mixer, through the same
 * five-state table as the video stream-in nodes.
 */
#include <new>

#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "src/media/media.h"
#include "src/media/media_audio.h"

namespace {

// Common form of the table's actions. __MD_Audio_SI_StateProc picks one by the node's state and
// the event, and the action itself sets the next state once its work has succeeded.
// MD_Audio_SI_Start and MD_Audio_SI_Stop only send events, so a failed driver call leaves the
// state where it was.
typedef uint32_t (*MD_AUDIO_SI_ACT_PF)(MD_AUDIO_SI_S *pstSi, const void *pvArg);

// Going back to the initial state lets the same object be set up again after its driver nodes are
// gone.
uint32_t AudioSiActRelease(MD_AUDIO_SI_S *pstSi, const void *)
{
    __MD_Audio_SI_DelNodes(pstSi);
    pstSi->u8State = MD_SI_STATE_INITIAL;
    return BP_OK;
}

uint32_t AudioSiActNothing(MD_AUDIO_SI_S *, const void *) { return BP_OK; }

uint32_t AudioSiActReady(MD_AUDIO_SI_S *pstSi, const void *)
{
    pstSi->u8State = MD_SI_STATE_READY;
    return BP_OK;
}

// Shared by setup and start so that both driver calls carry the same direction masks for the node.
void PutAudioSiTail(MdNodeBlock *pstBlk, const MD_AUDIO_SI_S &stSi)
{
    pstBlk->Put8(165, 1);
    pstBlk->Put16(168, stSi.u16OutMask);
    pstBlk->Put16(170, stSi.u16InMask);
    pstBlk->Put32(172, 2);
}

uint32_t AudioSiActSetup(MD_AUDIO_SI_S *pstSi, const void *)
{
    const uint32_t u32Id = MD_DrawNodeId();
    // The id is stored before the driver call, in the slot of the current stage. The start action
    // and __MD_Audio_SI_DelNodes find the node through that slot.
    pstSi->au32TranID[pstSi->u8Stage] = u32Id;
    MdNodeBlock stBlk;
    stBlk.PutHead(pstSi->dulMixerID, u32Id);
    // A default that holds for a local device; the network branch below overwrites it with 2 or 0
    // depending on u8TransCode.
    stBlk.Put32(MD_BLK_TRANSPORT, 3);
    stBlk.Put32(MD_BLK_STREAM_MODE, 196);
    MD_AUDIO_STAGE_S *pstStage = pstSi->pstStageInfo ? &pstSi->pstStageInfo[pstSi->u8Stage] : nullptr;
    // Stage 0 is a local device, described by its driver code with the network bit clear. Other
    // stages describe a network stream by its local and remote addresses with that bit set.
    if (pstSi->u8Stage == 0) {
        const uint32_t u32Dev = MD_Audio_LocalDevCode(pstSi->stEncCode.stResCode);
        if (u32Dev != 0) {
            stBlk.Put32(MD_BLK_LOCAL, u32Dev);
            stBlk.Put32(MD_BLK_KIND, MD_Audio_GetDirectFlag(pstSi->u8Direct, 0));
        } else {
            MD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get drv id by audio resource code(%d)", static_cast<int>(BP_E_PARAM));
        }
    } else if (pstStage != nullptr) {
        stBlk.PutAddr(MD_BLK_LOCAL, pstStage->stLocalAddr, pstStage->u16LocalPort);
        stBlk.PutAddr(MD_BLK_REMOTE, pstStage->stRemoteAddr, pstStage->u16RemotePort);
        stBlk.Put32(MD_BLK_KIND, MD_Audio_GetDirectFlag(pstSi->u8Direct, 1));
        stBlk.Put32(MD_BLK_TRANSPORT, pstStage->u8TransCode != 0 ? 2 : 0);
        stBlk.Put32(MD_BLK_OUT_PARAM, 0xFFFFFFFFu);
        stBlk.Put32(MD_BLK_OUT_PARAM + 4, 0xFFFFFFFFu);
    }
    stBlk.Put32(MD_BLK_SOCK, 0xFFFFFFFFu);
    PutAudioSiTail(&stBlk, *pstSi);
    uint32_t u32Ret = DRV_SDCtl(DRV_SD_SETUP_NODE, stBlk.au8, MdNodeBlock::kLen);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_SD_SETUP_NODE(%d)", static_cast<int>(u32Ret));
        return u32Ret;
    }
    // The local address and port are read back from the block after the call, so the stage record
    // holds what the driver returned and not just what was asked for.
    if (pstSi->u8Stage != 0 && pstStage != nullptr)
        stBlk.GetAddr(MD_BLK_LOCAL, &pstStage->stLocalAddr, &pstStage->u16LocalPort);
    pstSi->u8State = MD_SI_STATE_SETUP;
    return BP_OK;
}

// Names the node by mixer id and the id stored at setup, so u8Stage must not change between the
// two calls.
uint32_t AudioSiActStartNode(MD_AUDIO_SI_S *pstSi, const void *)
{
    MdNodeBlock stBlk;
    stBlk.PutHead(pstSi->dulMixerID, pstSi->au32TranID[pstSi->u8Stage]);
    PutAudioSiTail(&stBlk, *pstSi);
    uint32_t u32Ret = DRV_SDCtl(DRV_SD_START_NODE, stBlk.au8, MdNodeBlock::kLen);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Fail to DRV_SD_START_NODE %d.", static_cast<int>(u32Ret));
        return u32Ret;
    }
    pstSi->u8State = MD_SI_STATE_START;
    return BP_OK;
}

constexpr uint32_t kAudioSiStates = MD_SI_STATE_BUTT, kAudioSiEvents = MD_SI_EVENT_BUTT;
// Rows are states and columns are events, both by enum value, so a value inserted in either enum
// shifts the meaning of the entries without a compile error. A null entry means the event is
// ignored in that state.
const MD_AUDIO_SI_ACT_PF s_apfnAudioSiTable[kAudioSiStates][kAudioSiEvents] = {
    {AudioSiActSetup, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, AudioSiActStartNode, AudioSiActRelease, nullptr, nullptr, AudioSiActRelease, nullptr, nullptr, AudioSiActRelease, nullptr},
    {nullptr, nullptr, nullptr, AudioSiActReady, AudioSiActRelease, AudioSiActRelease, nullptr, nullptr, AudioSiActRelease, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, AudioSiActRelease, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, AudioSiActNothing, AudioSiActNothing, nullptr, nullptr},
};

} // namespace

// Directions 1 and 2 have a bit each and 3 sets both; another value sets neither. Direction 3 with
// u32Net 1 gives 0xC0000001.
uint32_t MD_Audio_GetDirectFlag(uint32_t u32Direct, uint32_t u32Net)
{
    uint32_t u32Flag = 0;
    if (u32Direct == 1)
        u32Flag = 0x80000000u;
    else if (u32Direct == 2)
        u32Flag = 0x40000000u;
    else if (u32Direct == 3)
        u32Flag = 0xC0000000u;
    return u32Flag | u32Net;
}

// Returns 0 for a code that is not a local audio device, which the setup action tests for.
// Otherwise the kind is in the top byte and the channel counts from 0, so channel ids 0 and 1 both
// give index 0.
uint32_t MD_Audio_LocalDevCode(const VMP_RES_CODE_S &stCode)
{
    if (stCode.u8DevType != 16)
        return 0;
    uint32_t u32Kind = 0;
    if (stCode.u8ResType == 5)
        u32Kind = MD_AUDIO_DEV_AUDIO_IN;
    else if (stCode.u8ResType == 3)
        u32Kind = MD_AUDIO_DEV_LINE_IN;
    else if (stCode.u8ResType == 4)
        u32Kind = MD_AUDIO_DEV_LINE_OUT;
    else
        return 0;
    const uint32_t u32Index = stCode.u8ChlID == 0 ? 0u : stCode.u8ChlID - 1u;
    return u32Kind << 24 | u32Index;
}

// Returns null if either allocation fails, and the unique_ptr then frees the part that succeeded.
// The four stage records start zeroed.
std::unique_ptr<MD_AUDIO_SI_S> MD_Audio_SI_Alloc()
{
    std::unique_ptr<MD_AUDIO_SI_S> pstSi(new (std::nothrow) MD_AUDIO_SI_S);
    if (pstSi != nullptr)
        pstSi->pstStageInfo.reset(new (std::nothrow) MD_AUDIO_STAGE_S[4]());
    if (pstSi == nullptr || pstSi->pstStageInfo == nullptr) {
        MD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to allocate memory");
        return nullptr;
    }
    return pstSi;
}

void MD_Audio_SI_Init(const MD_AUDIO_CODE_S &stCode, uint8_t u8Direct, uint32_t u32TransMode,
                      const RM_IPC_ABILITY_S *pstAbility, uint64_t u64MixerId, uint32_t u32Index, MD_AUDIO_SI_S *pstSi)
{
    pstSi->stEncCode = stCode;
    pstSi->u8Direct = u8Direct;
    pstSi->dulMixerID = u64MixerId;
    pstSi->u8State = MD_SI_STATE_INITIAL;
    // Device type 17 uses its direction as the stage and so takes the network path; other types
    // get stage 0, the local path.
    pstSi->u8Stage = stCode.stResCode.u8DevType == 17 ? u8Direct : 0;
    // The bound matches the four records MD_Audio_SI_Alloc creates.
    if (pstSi->pstStageInfo != nullptr && u8Direct < 4) {
        MD_AUDIO_STAGE_S &st = pstSi->pstStageInfo[u8Direct];
        st.u8TransCode = static_cast<uint8_t>(u32TransMode);
        if (pstAbility != nullptr) {
            st.u32Valid = 1;
            st.stRemoteAddr = pstAbility->stAddr;
        }
    }
    // Index 0 makes the node output only and index 1 input only; a different index leaves both
    // masks as they were.
    if (u32Index == 0) {
        pstSi->u16OutMask |= 2;
        pstSi->u16InMask = 0;
    } else if (u32Index == 1) {
        pstSi->u16InMask |= 1;
        pstSi->u16OutMask = 0;
    }
}

// An event the state has no entry for returns BP_OK just like one that was carried out, so a
// caller that needs to know has to look at u8State.
uint32_t __MD_Audio_SI_StateProc(MD_AUDIO_SI_S *pstSi, uint32_t u32Event, const void *pvArg)
{
    if (pstSi == nullptr)
        return BP_E_NULL;
    if (pstSi->u8State >= kAudioSiStates || u32Event >= kAudioSiEvents)
        return BP_OK;
    MD_AUDIO_SI_ACT_PF pfn = s_apfnAudioSiTable[pstSi->u8State][u32Event];
    return pfn == nullptr ? BP_OK : pfn(pstSi, pvArg);
}

// A local device is taken through setup, start and ready in one call. A network stage gets only
// the first two events here and waits in the started state for START_OK.
uint32_t MD_Audio_SI_Start(MD_AUDIO_SI_S *pstSi)
{
    if (pstSi == nullptr)
        return BP_E_NULL;
    uint32_t u32Ret = BP_OK;
    if (pstSi->u8Stage != 0) {
        if ((u32Ret = __MD_Audio_SI_StateProc(pstSi, MD_SI_EVENT_SETUP, nullptr)) != BP_OK) {
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup audio %d.", static_cast<int>(u32Ret));
            return u32Ret;
        }
        if ((u32Ret = __MD_Audio_SI_StateProc(pstSi, MD_SI_EVENT_SETUP_OK, nullptr)) != BP_OK)
            MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start talk(%d)", static_cast<int>(u32Ret));
        return u32Ret;
    }
    // A nonzero id means the local node has been made already, so a repeated start does not create
    // a second one.
    if (pstSi->au32TranID[0] != 0)
        return BP_OK;
    if ((u32Ret = __MD_Audio_SI_StateProc(pstSi, MD_SI_EVENT_SETUP, nullptr)) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup talk(%d)", static_cast<int>(u32Ret));
        return u32Ret;
    }
    if ((u32Ret = __MD_Audio_SI_StateProc(pstSi, MD_SI_EVENT_SETUP_OK, nullptr)) != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start talk(%d)", static_cast<int>(u32Ret));
        return u32Ret;
    }
    if ((u32Ret = __MD_Audio_SI_StateProc(pstSi, MD_SI_EVENT_START_OK, nullptr)) != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to finish talk(%d)", static_cast<int>(u32Ret));
    return u32Ret;
}

// Returns BP_OK even for a null node or a failed release; the error is only logged.
uint32_t MD_Audio_SI_Stop(MD_AUDIO_SI_S *pstSi)
{
    uint32_t u32Ret = __MD_Audio_SI_StateProc(pstSi, MD_SI_EVENT_STOP, nullptr);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to release si talk(%d)", static_cast<int>(u32Ret));
    return BP_OK;
}

// Frees the address records only. Driver nodes are untouched and still need MD_Audio_SI_Stop or
// __MD_Audio_SI_DelNodes.
void MD_Audio_SI_FreeStage(MD_AUDIO_SI_S *pstSi)
{
    if (pstSi != nullptr)
        pstSi->pstStageInfo.reset();
}

// Goes through every stage's slot, not just the current one. Id 0 means no node, so zeroing each
// slot makes a second call harmless and lets MD_Audio_SI_Start build the local node again.
void __MD_Audio_SI_DelNodes(MD_AUDIO_SI_S *pstSi)
{
    for (uint32_t &u32Id : pstSi->au32TranID) {
        if (u32Id != 0)
            MD_DeleteDRVSDNode(u32Id, pstSi->dulMixerID);
        u32Id = 0;
    }
}
