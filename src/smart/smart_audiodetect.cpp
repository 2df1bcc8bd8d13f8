/*
 * Abnormal-audio detection: slot 5 of "smart" (ability 13), plan type 8,
 * linkage alarm type 5. Unlike the other options the recorder's parts (the
 * enable flag, the linkage rule, the plan) are saved at once, before the
 * camera is asked; the camera's answer only updates the camera blocks.
 */
#include <cstring>
#include <list>
#include <mutex>
#include <shared_mutex>

#include "platform/bp/bp_mt.h"
#include "platform/cfg/cfg.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/smart/smart_common.h"
#include "src/vmp_msg/vmp_msg_chl_cfg.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"

namespace {

// Keeps each camera channel's audio parameters in a list and serves the client's query and set,
// the camera side's put, and the answer to the module's own inner request. A client set collects
// one record per accepted channel in a proxy, sends them as one inner request and leaves the
// client waiting. The answer finds that proxy by sequence number, copies the applied records into
// the list and only then answers the client. List entries are created by puts alone, so a channel
// that has never been put has no block to query. The list has its own read-write lock, which is
// not held while messages are sent.
constexpr uint16_t kAudioAlarmType = 5;
constexpr uint16_t kAudioOptMinor = 473;

/* A camera's abnormal-audio parameters. */
struct __attribute__((packed)) SMART_AUDIO_CB_S {
    uint32_t u32Enable;    /*  0 */
    uint32_t u32TrigType;  /*  4 */
    uint32_t u32DiffNum;   /*  8 */
    uint32_t u32Threshold; /* 12 */
};
// The four 4-byte fields must give 16 bytes, as the records are copied about as raw memory.
static_assert(sizeof(SMART_AUDIO_CB_S) == 16);

/* The setting record of one channel: what the camera is asked to apply. */
struct __attribute__((packed)) SMART_AUDIO_REC_S {
    VMP_RES_CODE_S stResCode; /* 0 */
    SMART_AUDIO_CB_S stBlock; /* 8 */
};
// 24 bytes are the 8 of the resource code plus the 16 of the block, which places the block at
// offset 8.
static_assert(sizeof(SMART_AUDIO_REC_S) == 24);

/* Camera blocks by channel, under the option's read-write lock. */
struct AudioEntry {
    VMP_RES_CODE_S stResCode;
    SMART_AUDIO_CB_S stBlock;
};
std::shared_mutex gmtxAudio;
// Holds at most one entry per resource code, because the put handler searches before it appends.
// Entries leave only when init or exit clears the whole list.
std::list<AudioEntry> glstAudio;
uint32_t ghAudioMod = 0;

// Compares all 8 bytes, so two codes with the same channel number but a different device type or
// mapping index are different channels.
bool SameCode(const VMP_RES_CODE_S &a, const VMP_RES_CODE_S &b)
{
    return memcmp(&a, &b, sizeof(a)) == 0;
}

// Copies the block out under the shared lock, so the caller keeps no reference into the list. On
// false the output is left as it was.
bool GetBlock(const VMP_RES_CODE_S &stCode, SMART_AUDIO_CB_S *pstOut)
{
    std::shared_lock<std::shared_mutex> lk(gmtxAudio);
    for (const AudioEntry &st : glstAudio)
        if (SameCode(st.stResCode, stCode)) {
            *pstOut = st.stBlock;
            return true;
        }
    return false;
}

// Leaves u32Enable alone, as the enable flag travels in an element of its own; callers set it
// separately.
void ParamToBlock(const VMP_ABNOR_AUDIO_PARAM_S &stParam, SMART_AUDIO_CB_S *pst)
{
    pst->u32TrigType = stParam.u8AbnorType;
    pst->u32DiffNum = stParam.u32DiffNum;
    pst->u32Threshold = stParam.u32ThresholdValue;
}

void BlockToParam(const SMART_AUDIO_CB_S &st, VMP_ABNOR_AUDIO_PARAM_S *pstParam)
{
    *pstParam = VMP_ABNOR_AUDIO_PARAM_S{};
    // Narrowing loses nothing here, because ParamToBlock filled the value from an 8-bit field.
    pstParam->u8AbnorType = static_cast<uint8_t>(st.u32TrigType);
    pstParam->u32DiffNum = st.u32DiffNum;
    pstParam->u32ThresholdValue = st.u32Threshold;
}

// Clearing under the exclusive lock makes a restart begin with no blocks; the cameras' puts fill
// the list again.
uint32_t __SMART_AudioInit(uint32_t hMod)
{
    ghAudioMod = hMod;
    std::unique_lock<std::shared_mutex> lk(gmtxAudio);
    glstAudio.clear();
    return BP_OK;
}

void __SMART_AudioExit()
{
    std::unique_lock<std::shared_mutex> lk(gmtxAudio);
    glstAudio.clear();
}

// Only checks its arguments; an event changes nothing in the list.
void __SMART_AudioEvent(const BP_EVENT_S *pstEvent, const void *pvData)
{
    if (pstEvent == nullptr || pvData == nullptr)
        SMART_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid parameter");
}

void __SMART_AudioPrint(uint32_t hMod)
{
    // The shared lock is held for the whole printout, so the entries shown belong to one state of
    // the list and a put waits until it ends.
    std::shared_lock<std::shared_mutex> lk(gmtxAudio);
    BP_MtPrint(hMod, "/**********************************/");
    for (const AudioEntry &st : glstAudio) {
        BP_MtPrint(hMod, "\r\n %-12s%-12u", "ChanId", st.stResCode.u8ChlID);
        BP_MtPrint(hMod, "\r\n %-12s%-12u", "IsEnable", st.stBlock.u32Enable);
        BP_MtPrint(hMod, "\r\n %-12s%-12u", "TrigType", st.stBlock.u32TrigType);
        BP_MtPrint(hMod, "\r\n %-12s%-12u", "ThresholdValue", st.stBlock.u32Threshold);
        BP_MtPrint(hMod, "\r\n %-12s%-12u", "DiffNum", st.stBlock.u32DiffNum);
    }
    BP_MtPrint(hMod, "\r\n/**********************************/\r\n");
}

/* The enable flag of a channel: stored from IE 8, else read back. */
uint32_t SetEnableFlag(const VMP_RES_CODE_S &stCode, const VMP_U32_S *pstEnable, uint32_t *pu32Enable)
{
    CFG_ENABLE_FLAG_S stFlag{};
    stFlag.stResCode = stCode;
    uint32_t u32Ret = 0;
    if (pstEnable != nullptr) {
        stFlag.u32Enable = pstEnable->u32Value;
        u32Ret = Cfg_Set(CFG_ABNORMAL_AUDIO_ENABLE_CMD, &stFlag);
        if (u32Ret != 0)
            SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to set enable flag[%u %u %u %u]", stCode.u8DevType,
                      stCode.u8ResType, stCode.u8MappingChlIndex, stCode.u8ChlID);
    } else {
        // With no flag in the request the stored one is read, so the camera record and the plan
        // still get a definite value.
        u32Ret = Cfg_Get(CFG_ABNORMAL_AUDIO_ENABLE_CMD, &stFlag);
        if (u32Ret != 0)
            SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to get enable flag");
    }
    *pu32Enable = stFlag.u32Enable;
    return u32Ret;
}

// Replaces the channel's linkage rule for this alarm type with the one built from the message. The
// caller skips it when the message has no link actions, so an absent list means "keep the rule",
// not "clear it".
uint32_t SetLinkage(const VMP_SET_ABNOR_AUDIO_MSG_S &stMsg, const VMP_RES_CODE_S &stCode)
{
    const uint32_t u32Groups = SMART_LinkGroupNum();
    // The client must send exactly as many action groups as SMART_LinkGroupNum gives; a shorter or
    // longer list is refused before the rule is set up.
    if (stMsg.stLinkAction.Count() != u32Groups) {
        SMART_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "Invalid linkage count[%u %u]", stMsg.stLinkAction.Count(), u32Groups);
        return BP_E_NOTSUPP;
    }
    LINK_RULE_S stRule{};
    uint32_t u32Ret = CORE_LinkageInit(&stRule);
    if (u32Ret != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to init linkage");
        return u32Ret;
    }
    stRule.u16AlarmType = kAudioAlarmType;
    // Snapshots are optional and capped at the group count: with 4 groups, 2 snapshots pass as 2
    // and 6 pass as 4. With none, a null pointer is passed so that Ie(0) is not taken from an
    // empty list.
    const uint32_t u32Snaps = stMsg.stLinkSnap.Count() < u32Groups ? stMsg.stLinkSnap.Count() : u32Groups;
    u32Ret = SMART_Msg2LinkageRule(stMsg.stLinkAction.Ie(0), stMsg.stLinkAction.Count(),
                                   u32Snaps != 0 ? stMsg.stLinkSnap.Ie(0) : nullptr, u32Snaps, &stRule);
    stRule.u16AlarmType = kAudioAlarmType; /* the key of the stored rule */
    if (u32Ret == 0)
        u32Ret = SMART_SetLinkageAction(&stCode, &stRule);
    if (u32Ret != 0)
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to set linkage[%u %u %u %u]", stCode.u8DevType, stCode.u8ResType,
                  stCode.u8MappingChlIndex, stCode.u8ChlID);
    // Reached after every successful CORE_LinkageInit, whether the conversion or the store failed
    // or not, so the rule is released once on each path.
    CORE_LinkageDeInit(&stRule);
    return u32Ret;
}

/* One target channel: its recorder parts are saved now; a camera channel
 * adds its record to the element. */
uint32_t __SMART_SetAudiodetect(const VMP_SET_ABNOR_AUDIO_MSG_S &stMsg, const VMP_RES_CODE_S &stCode,
                                SMART_VMP_PROXY_S *pstProxy)
{
    // The operation is logged before any check, so a refused attempt also leaves an entry, one for
    // each target channel.
    const VMP_USER_LOG_INFO_S *pstUser = stMsg.stUserLog.Body();
    (void)CORE_WriteOptLog(3, kAudioOptMinor, &stCode, pstUser->szUserName, &pstUser->stUserAddr);
    if (stCode.u8DevType != CORE_DEV_TYPE_LOCAL && stCode.u8DevType != CORE_DEV_TYPE_IPC) {
        SMART_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid rescode type[%u]", stCode.u8DevType);
        return BP_E_PARAM;
    }
    uint32_t u32Enable = 0;
    // The stored or read-back value lands in u32Enable, which both the camera record and the plan
    // use below.
    uint32_t u32Ret = SetEnableFlag(stCode, stMsg.stEnabled.Body(), &u32Enable);
    if (u32Ret != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to set audiodetect enable flag");
        return u32Ret;
    }
    // Only a camera channel has something to ask the camera for; for a local channel the work ends
    // after its enable flag.
    if (stCode.u8DevType != CORE_DEV_TYPE_IPC) {
        SMART_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid resource code type[%u]", stCode.u8DevType);
        SMART_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to set audiodetect info");
        return BP_E_PARAM;
    }
    SMART_AUDIO_REC_S stRec{};
    stRec.stResCode = stCode;
    // Parameters come from the message, or else from the block last known for this channel. A
    // camera that has never put its settings therefore needs them in the request.
    if (stMsg.stParam.Body() != nullptr) {
        ParamToBlock(*stMsg.stParam.Body(), &stRec.stBlock);
    } else if (!GetBlock(stCode, &stRec.stBlock)) {
        SMART_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get audiodetect info, resource code type[%u]",
                  stCode.u8DevType);
        SMART_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to set audiodetect info");
        return BP_E_PARAM;
    }
    // Set after the block is filled, since GetBlock brings the old flag along and ParamToBlock
    // writes none.
    stRec.stBlock.u32Enable = u32Enable;
    // The record joins the element before the linkage and the plan are stored. If one of those
    // fails for a copied channel, its record still goes to the camera; for the first channel the
    // caller frees the whole proxy.
    SMART_Proxy_AddElem(pstProxy, &stRec, sizeof(stRec));
    if (stMsg.stLinkAction.Count() != 0) {
        u32Ret = SetLinkage(stMsg, stCode);
        if (u32Ret != 0) {
            SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to set audiodetect link");
            return u32Ret;
        }
    }
    // A request with a plan rewrites its sections together with the flag; without one, only the
    // flag of the existing plan changes.
    if (stMsg.stPlan.Body() != nullptr)
        u32Ret = plan_ModifyPlanNode(&stCode, PLAN_TYPE_AUDIO_DETECT, stMsg.stPlan.Body()->au32Section, u32Enable);
    else
        u32Ret = PLAN_SetPlanEnableFlag(&stCode, PLAN_TYPE_AUDIO_DETECT, u32Enable);
    if (u32Ret != 0)
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to set audiodetect plan");
    return u32Ret;
}

/* One 10139 for every record of the element, the parameters of the last. */
uint32_t __SMART_ProxyAudiodetect(SMART_VMP_PROXY_S *pstProxy)
{
    // Set by SMART_Proxy_DupElem to the number of records, one for each channel that reached
    // SMART_Proxy_AddElem.
    uint32_t u32Num = 0;
    void **ppvRecs = SMART_Proxy_DupElem(pstProxy, &u32Num);
    if (ppvRecs == nullptr) {
        SMART_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get proxy info");
        return BP_E_GENERAL;
    }
    VMP_OBJ_PTR<VMP_SET_ABNOR_AUDIO_INNER_MSG_S> pstInner(
        VMP_CreateSetAbnorAudioInnerMsg(gpstSmartMod->stMod.u32ModId, nullptr, nullptr));
    if (pstInner == nullptr) {
        SMART_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create msg");
        return BP_E_NOMEM;
    }
    // The count is fixed before encoding, and the values are written through At and Body
    // afterwards, so this order must stay.
    pstInner->stResCode.SetCount(u32Num);
    uint32_t u32Ret = VMP_Encode_Req(pstInner.get());
    if (u32Ret != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode msg");
        // A failed encode can leave a request buffer behind, which is released here; the message
        // object itself goes with its smart pointer.
        if (pstInner->pstReqMsg != nullptr)
            BP_FreeMsgData(pstInner->pstReqMsg);
        return SMART_E_ENCODE;
    }
    // Declared outside the loop because the last record copied is needed after it, for the enable
    // flag and the parameters.
    SMART_AUDIO_REC_S stRec{};
    for (uint32_t i = 0; i < u32Num && i < pstInner->stResCode.Count(); i++) {
        memcpy(&stRec, ppvRecs[i], sizeof(stRec));
        *pstInner->stResCode.At(i) = stRec.stResCode;
    }
    pstInner->stEnabled.Body()->u32Value = stRec.stBlock.u32Enable;
    BlockToParam(stRec.stBlock, pstInner->stParam.Body());
    VMP_SetReqMsgHead(VMP_MSG_SET_ABNOR_AUDIO_INNER, gpstSmartMod->u32ReqCount, gpstSmartMod->stMod.u32ModId, 0,
                      gpstSmartMod->stMod.hModHandle, pstInner.get());
    // Links the request to the proxy, so that the answer can lead back to the waiting client.
    u32Ret = SMART_Proxy_Commit(gpstSmartMod->pstDr, pstProxy, pstInner->pstReqMsg);
    if (u32Ret != 0)
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to commit proxy");
    // The request buffer is released here whether the commit succeeded or not. On failure the
    // proxy is left to the caller.
    BP_FreeMsgData(pstInner->pstReqMsg);
    return u32Ret;
}

/* The result of one record in the camera's answer: 0 and its block
 * updated, or the code. The camera side numbers its entries by the
 * camera channel (the mapping index), which differs from the global
 * channel number once the board has local channels. */
uint32_t TakeResult(const SMART_AUDIO_REC_S &stRec, const VMP_SET_ABNOR_AUDIO_INNER_MSG_S &stAnswer)
{
    const VMP_CHL_SET_RESULT_S *pstResult = nullptr;
    // The first matching entry wins. For a record with channel 5 and mapping index 1, the entry
    // whose channel is 1 is used.
    for (uint32_t i = 0; i < stAnswer.stResult.Count(); i++)
        if (stAnswer.stResult.At(i)->u8ChlID == stRec.stResCode.u8MappingChlIndex) {
            pstResult = stAnswer.stResult.At(i);
            break;
        }
    if (pstResult == nullptr) {
        SMART_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to SMART_FindChl");
        return BP_E_GENERAL;
    }
    // The camera's own code is not passed on; any non-zero result becomes BP_E_GENERAL, and the
    // stored block stays as it was.
    if (pstResult->u32Result != 0) {
        SMART_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Oag set failed");
        return BP_E_GENERAL;
    }
    std::unique_lock<std::shared_mutex> lk(gmtxAudio);
    // Updates an existing entry but never adds one, so a channel the camera side has not put yet
    // ends with BP_E_NULL even though the camera applied the setting.
    for (AudioEntry &st : glstAudio)
        if (SameCode(st.stResCode, stRec.stResCode)) {
            st.stBlock = stRec.stBlock;
            return BP_OK;
        }
    SMART_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to find audiodetect CB");
    return BP_E_NULL;
}

} // namespace

uint32_t SMART_ProcSetAudiodetectMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_ABNOR_AUDIO_MSG_S>(pstObj);
    const uint32_t hMod = gpstSmartMod->stMod.hModHandle;
    uint32_t u32Ret = 0;
    // Null means the request ends here with the code left in u32Ret.
    SMART_VMP_PROXY_S *pstProxy = SMART_OpenClientSet(pstMsg, pstMsg->stUserLog, "Failed to decode msg", &u32Ret);
    if (pstProxy == nullptr)
        return u32Ret;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    // The first channel decides the outcome: if it fails, no further channel is tried and no
    // camera is asked. What it had already saved on the recorder is not rolled back.
    u32Ret = __SMART_SetAudiodetect(*pstMsg, stCode, pstProxy);
    if (u32Ret != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to set audiodetect[%u]", stCode.u8ChlID);
    } else {
        /* The further channels follow the first; their failures are only
         * logged. */
        for (uint32_t i = 0; i < pstMsg->stCopyTo.Count(); i++) {
            const VMP_RES_CODE_S stCopy = *pstMsg->stCopyTo.At(i);
            const uint32_t u32Copy = __SMART_SetAudiodetect(*pstMsg, stCopy, pstProxy);
            if (u32Copy != 0)
                SMART_LOG(BP_LOG_ERROR, u32Copy, "Failed to set audiodetect[%u]", stCopy.u8ChlID);
        }
        u32Ret = __SMART_ProxyAudiodetect(pstProxy);
        // On success the proxy must outlive this call, because it carries what is needed to answer
        // the client later. SMART_ProcSetAudiodetectInnerMsg frees it.
        if (u32Ret == 0)
            return 0; /* answered with the camera's answer */
    }
    // Both failure paths meet here: the proxy is dropped and the client gets the error at once.
    SMART_Proxy_Free(pstProxy);
    return SMART_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
}

// Handles only answers to the request sent by __SMART_ProxyAudiodetect. It sends the client's
// delayed answer and ends the life of the proxy.
uint32_t SMART_ProcSetAudiodetectInnerMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_ABNOR_AUDIO_INNER_MSG_S>(pstObj);
    BP_MSG_HEAD_S *pstAnswer = pstMsg->pstReqMsg;
    if (pstAnswer->u8Type == BP_MSG_TYPE_REQ) {
        SMART_LogRecvFailure(pstAnswer->u16Command);
        return BP_E_UNEXPECTED;
    }
    // The sequence number is the only link back to the client. An answer whose proxy is not found
    // is dropped, as there is nobody to tell.
    SMART_VMP_PROXY_S *pstProxy = SMART_Proxy_Retrieve(pstAnswer->u32SeqNum);
    if (pstProxy == nullptr) {
        SMART_LOG(BP_LOG_ERROR, CORE_ERR_DR_NOT_FOUND, "Failed to get DR retrieve");
        return CORE_ERR_DR_NOT_FOUND;
    }
    /* Every channel the camera side applied takes its new block, also when
     * another channel failed; the client hears the refusal's status, else
     * the result of its first channel. A refusal need not carry results. */
    const bool bOk = pstAnswer->u8Type == BP_MSG_TYPE_RSP_OK;
    uint32_t u32Status = 0;
    // A refusal that carries status 0 still has to reach the client as a failure, hence the
    // general code.
    if (!bOk)
        u32Status = pstAnswer->u16Status != 0 ? pstAnswer->u16Status : static_cast<uint32_t>(BP_E_GENERAL);
    (void)VMP_CreateRspMsg(pstMsg, pstAnswer);
    const uint32_t u32Dec = VMP_Decode_Rsp(pstMsg);
    pstMsg->pstRspMsg = nullptr; /* the answer stays the platform's */
    uint32_t u32Num = 0;
    void **ppvRecs = nullptr;
    if (u32Dec != 0) {
        // A refusal that does not decode keeps the status it came with; only a positive answer
        // turns into a decode error.
        if (bOk) {
            SMART_LOG(BP_LOG_ERROR, u32Dec, "Failed to decode msg");
            u32Status = SMART_E_DECODE;
        }
    } else if ((ppvRecs = SMART_Proxy_DupElem(pstProxy, &u32Num)) == nullptr) {
        SMART_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to get proxy elem");
        if (bOk)
            u32Status = BP_E_NULL;
    } else {
        // With two channels where only the second fails, the client gets 0 and the second block
        // stays unchanged. Where only the first fails, the client gets that error although the
        // second block is updated.
        for (uint32_t i = 0; i < u32Num; i++) {
            SMART_AUDIO_REC_S stRec{};
            memcpy(&stRec, ppvRecs[i], sizeof(stRec));
            const uint32_t u32Ret = TakeResult(stRec, *pstMsg);
            if (i == 0 && bOk)
                u32Status = u32Ret;
        }
    }
    (void)CORE_SendNoBobyRspByReqHeader(pstProxy->hMod, u32Status, pstProxy->pstRspMsg);
    // Freed only after the answer above, which still reads the module handle and the client's
    // message from the proxy.
    SMART_Proxy_Free(pstProxy);
    return 0;
}

// Takes the settings the camera side reports and is the only place that creates list entries. The
// enable flag it stores belongs to the camera block; the recorder's saved flag is not touched.
uint32_t SMART_ProcPutAudiodetectMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PUT_IPC_ABNOR_AUDIO_INNER_MSG_S>(pstObj);
    const uint32_t hMod = gpstSmartMod->stMod.hModHandle;
    if (pstMsg->pstReqMsg->u8Type != BP_MSG_TYPE_REQ)
        return 0; /* an answer to nothing this module sent */
    uint32_t u32Ret = 0;
    if (!SMART_DecodeReq(hMod, pstMsg, &u32Ret))
        return u32Ret;
    AudioEntry stNew{*pstMsg->stResCode.Body(), {}};
    stNew.stBlock.u32Enable = pstMsg->stEnabled.Body()->u32Value;
    ParamToBlock(*pstMsg->stDetectParam.Body(), &stNew.stBlock);
    {
        // Search and append share one exclusive lock, so two puts for the same channel cannot both
        // add an entry.
        std::unique_lock<std::shared_mutex> lk(gmtxAudio);
        bool bFound = false;
        for (AudioEntry &st : glstAudio)
            if (SameCode(st.stResCode, stNew.stResCode)) {
                st.stBlock = stNew.stBlock;
                bFound = true;
                break;
            }
        if (!bFound)
            glstAudio.push_back(stNew);
    }
    return SMART_SendCommRsp(hMod, pstMsg->pstReqMsg, 0);
}

// Gathers everything first and builds the answer only if all of it was found, so the client gets
// either a complete answer or just a code. The enable flag in the answer is the recorder's saved
// one, not the one in the camera block.
uint32_t SMART_ProcQryAudiodetectMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_ABNOR_AUDIO_MSG_S>(pstObj);
    const uint32_t hMod = gpstSmartMod->stMod.hModHandle;
    uint32_t u32Ret = 0;
    if (!SMART_DecodeReq(hMod, pstMsg, &u32Ret))
        return u32Ret;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    CFG_ENABLE_FLAG_S stFlag{};
    stFlag.stResCode = stCode;
    SMART_AUDIO_CB_S stBlock{};
    CFG_PLAN_S stPlan{};
    LINK_RULE_S stRule{};
    CFG_CHL_NAME_S stName{};
    stName.stResCode = stCode;
    if (stCode.u8DevType != CORE_DEV_TYPE_LOCAL && stCode.u8DevType != CORE_DEV_TYPE_IPC) {
        SMART_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid rescode type[%u]", stCode.u8DevType);
        u32Ret = BP_E_PARAM;
    } else if ((u32Ret = Cfg_Get(CFG_ABNORMAL_AUDIO_ENABLE_CMD, &stFlag)) != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to get enable flag");
    } else if (!GetBlock(stCode, &stBlock)) {
        SMART_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get audiodetect info");
        u32Ret = BP_E_PARAM;
    } else if ((u32Ret = SMART_GetGuardPlan(&stCode, PLAN_TYPE_AUDIO_DETECT, &stPlan)) != 0 ||
               (u32Ret = SMART_GetLinkageAction(&stCode, kAudioAlarmType, &stRule)) != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to get audiodetect cfg");
    } else {
        // stName was zeroed, so a channel without a name record still has a valid empty name; any
        // other error fails the query.
        const uint32_t u32Name = Cfg_Get(CFG_CHL_NAME_CMD, &stName);
        if (u32Name != 0 && u32Name != CFG_E_NOREC) /* an unnamed channel answers an empty name */
            u32Ret = u32Name;
    }
    if (u32Ret == 0)
        u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret == 0) {
        const uint32_t u32Groups = SMART_LinkGroupNum();
        // Presence marks and counts are set before encoding, and the values are filled in through
        // Body and Ie after it.
        pstMsg->stEnabled.u32Present = 1;
        pstMsg->stParam.u32Present = 1;
        pstMsg->stPlan.u32Present = 1;
        pstMsg->stLinkAction.SetCount(u32Groups);
        pstMsg->stLinkSnap.SetCount(u32Groups);
        u32Ret = VMP_Encode_Rsp(pstMsg);
        if (u32Ret != 0) {
            SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode msg");
            u32Ret = SMART_E_ENCODE;
        } else {
            VMP_CHL_HEADER_S *pstHeader = pstMsg->stChlHeader.Body();
            memcpy(&pstHeader->stResCode, &stCode, sizeof(stCode));
            memcpy(pstHeader->szName, stName.szName, sizeof(pstHeader->szName));
            // The copy may fill the whole field, so the last byte is forced to zero to keep the
            // name terminated.
            pstHeader->szName[sizeof(pstHeader->szName) - 1] = '\0';
            pstMsg->stEnabled.Body()->u32Value = stFlag.u32Enable;
            BlockToParam(stBlock, pstMsg->stParam.Body());
            memcpy(pstMsg->stPlan.Body()->au32Section, stPlan.au32Section, sizeof(stPlan.au32Section));
            // A failure this late still discards the encoded answer: the client gets only the
            // code, and the buffer is freed below.
            u32Ret = SMART_LinkageRule2Msg(&stRule, pstMsg->stLinkAction.Ie(0), pstMsg->stLinkAction.Count(),
                                           pstMsg->stLinkSnap.Ie(0), pstMsg->stLinkSnap.Count());
        }
    }
    // Runs on every path after decoding, including those where the rule was never loaded and is
    // still all zero.
    CORE_LinkageDeInit(&stRule);
    if (u32Ret == 0)
        (void)SMART_SendRspMsg(hMod, pstMsg->pstRspMsg, 0);
    else
        (void)SMART_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    // The answer may exist after a success or after a late failure, so it is freed by its pointer
    // and not by the result; clearing the pointer leaves no reference to freed memory.
    if (pstMsg->pstRspMsg != nullptr) {
        BP_FreeMsgData(pstMsg->pstRspMsg);
        pstMsg->pstRspMsg = nullptr;
    }
    return u32Ret;
}

// Registers the option only on a board with the ability. Otherwise the slot stays unset, and the
// audio commands run into SMART_LogRecvFailure.
void SMART_AudioDetectCtor()
{
    if (BP_Ability_Set(SMART_ABILITY_AUDIO) != 0) {
        /* The board lacks the feature: no fault. */
        SMART_LOG(BP_LOG_DETAIL, BP_E_NOTSUPP, "Failed to set ability");
        return;
    }
    SMART_OPTION_S st{};
    st.pfnInit = __SMART_AudioInit;
    st.pfnExit = __SMART_AudioExit;
    st.astRows[0] = CORE_CMD_ROW(VMP_MSG_QRY_ABNOR_AUDIO, VMP_QRY_ABNOR_AUDIO_MSG_S, VMP_CreateQryAbnorAudioMsg,
                                 SMART_ProcQryAudiodetectMsg);
    st.astRows[1] = CORE_CMD_ROW(VMP_MSG_SET_ABNOR_AUDIO, VMP_SET_ABNOR_AUDIO_MSG_S, VMP_CreateSetAbnorAudioMsg,
                                 SMART_ProcSetAudiodetectMsg);
    st.astRows[2] = CORE_CMD_ROW(VMP_MSG_PUT_IPC_ABNOR_AUDIO_INNER, VMP_PUT_IPC_ABNOR_AUDIO_INNER_MSG_S,
                                 VMP_CreatePutIpcAbnorAudioInnerMsg, SMART_ProcPutAudiodetectMsg);
    // Serves the answers to this module's own inner request; a request with this command is turned
    // away by the handler.
    st.astRows[3] = CORE_CMD_ROW(VMP_MSG_SET_ABNOR_AUDIO_INNER, VMP_SET_ABNOR_AUDIO_INNER_MSG_S,
                                 VMP_CreateSetAbnorAudioInnerMsg, SMART_ProcSetAudiodetectInnerMsg);
    st.pfnEvent = __SMART_AudioEvent;
    st.pfnPrint = __SMART_AudioPrint;
    SMART_RegOption(SMART_SLOT_AUDIO, st);
}
