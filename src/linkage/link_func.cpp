/*
 * Linkage rules in the configuration store (see linkage.h), and the
 * re-application of a changed rule to an alarm that runs while the rule
 * changes: recording, alarm outputs and the local display follow the new
 * selection at once. The rule is stored in the caller's context; the
 * differences are applied in the linkage module's context.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "src/alarm/alarm.h"
#include "src/linkage/linkage_internal.h"

namespace {

// Selects the handler in RunChange, and with it which of a job's vectors carry data.
enum class CHANGE_E { Record, Output, Monitor };

/* One change handler's job: the source, the alarm type and copies of the
 * old and the new selection, made by LINK_SetCfg and freed after the
 * handler. Each job carries its own pair, so changes that follow each
 * other quickly are applied one step at a time, never twice. */
struct LINK_CFG_CHANGE_S {
    // For Record and Monitor only the two Set vectors are filled, for Output only the Local and
    // Ipc ones; the rest stay empty.
    CHANGE_E enKind;
    VMP_RES_CODE_S stResCode;
    uint16_t u16AlarmType;
    std::vector<uint32_t> vecOldSet;  /* record or monitor set */
    std::vector<uint8_t> vecOldLocal; /* local output mask */
    std::vector<uint8_t> vecOldIpc;   /* camera output bytes */
    // The old and the new vector may differ in length, since each takes its size from its own
    // rule; elements past the shorter end read as 0.
    std::vector<uint32_t> vecNewSet;
    std::vector<uint8_t> vecNewLocal;
    std::vector<uint8_t> vecNewIpc;
};

/* The module's handle while it runs, and the jobs posted to it and not
 * run yet (freed when the module goes first). */
std::mutex g_mtxPost;
// Zero means the module does not run. Read and written only under g_mtxPost, as is the set below.
uint32_t g_hPost = 0;
std::set<LINK_CFG_CHANGE_S *> g_setPending;

// A null array gives u32Num zeros, not an empty vector, so a selection that was left out compares
// as "nothing selected".
template <class T>
std::vector<T> Copy(const T *p, uint32_t u32Num)
{
    return p == nullptr ? std::vector<T>(u32Num, 0) : std::vector<T>(p, p + u32Num);
}

// Compares by meaning, not by length: elements beyond the shorter vector count as 0. {5} and {5,
// 0} are equal, {5} and {5, 1} differ at index 1.
template <class T>
bool Differ(const std::vector<T> &a, const std::vector<T> &b)
{
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; i++)
        if ((i < a.size() ? a[i] : 0) != (i < b.size() ? b[i] : 0))
            return true;
    return false;
}

/* Common opening of the handlers: the alarm still runs, and its node.
 * nullptr when the handler has nothing to do. */
LINK_STATUS_NODE_S *Opening(const LINK_CFG_CHANGE_S &stChg)
{
    // LINK_SetCfg has made the same test, but the alarm may have ended between the post and this
    // run. A failed query of the alarm list also gives a nonzero code and ends the handler here.
    if (LINK_IsAlarmTrig(stChg.stResCode, stChg.u16AlarmType) != 0) {
        LINK_LOG(BP_LOG_NOTICE, 0, "%s",
                 stChg.enKind == CHANGE_E::Monitor ? "No Alarm is triggered." : "No Alarm is triggered");
        return nullptr;
    }
    LINK_STATUS_NODE_S *pstNode = LINK_GetStatusNode(stChg.u16AlarmType, 0, stChg.stResCode);
    if (pstNode == nullptr)
        LINK_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to add link status node.");
    return pstNode;
}

// Word and Byte return 0 past the end, so the handlers can walk up to the longer of two selections
// without checking each index.
uint32_t Word(const std::vector<uint32_t> &vec, uint32_t i) { return i < vec.size() ? vec[i] : 0; }
uint8_t Byte(const std::vector<uint8_t> &vec, uint32_t i) { return i < vec.size() ? vec[i] : 0; }

// Works on the XOR of the old and new words, so channels selected both before and after get no
// message. Old 0x5 and new 0x6 differ in 0x3: channel 1 gets a stop, channel 2 a start, and
// channel 3 carries on undisturbed.
void ProcConfChange(const LINK_CFG_CHANGE_S &stChg)
{
    LINK_STATUS_NODE_S *pstNode = Opening(stChg);
    if (pstNode == nullptr)
        return;
    const uint32_t u32W = static_cast<uint32_t>(std::max(stChg.vecOldSet.size(), stChg.vecNewSet.size()));
    for (uint32_t w = 0; w < u32W; w++) {
        const uint32_t u32New = Word(stChg.vecNewSet, w);
        const uint32_t u32Diff = u32New ^ Word(stChg.vecOldSet, w);
        for (uint32_t b = 0; b < 32; b++) {
            if ((u32Diff >> b & 1u) == 0)
                continue;
            // Channels count from 1 while words and bits count from 0: word 1, bit 3 is channel 32
            // + 3 + 1 = 36.
            const uint32_t n = 32 * w + b + 1;
            const bool bOn = (u32New >> b & 1u) != 0;
            // On a failed send the node's bit keeps its previous value, so the node shows only the
            // changes whose message went out.
            if (LINK_StorMsgSend(stChg.stResCode, bOn ? 1 : 0, stChg.u16AlarmType, LINK_ChlCode(n), 0, nullptr) != 0)
                continue;
            // The rule may cover more words than the node. The message for such a channel is still
            // sent, it just isn't recorded.
            if (w < pstNode->vecStorChl.size()) {
                if (bOn)
                    pstNode->vecStorChl[w] |= 1u << b;
                else
                    pstNode->vecStorChl[w] &= ~(1u << b);
            }
            if (bOn)
                pstNode->u16StorFlag = 1;
        }
    }
}

/* One output's change: dropped outputs close (end type, trigger kind 4),
 * added ones open; the node follows whatever the send gave. */
void SwitchOutBitChange(const LINK_CFG_CHANGE_S &stChg, const VMP_RES_CODE_S &stOut, bool bWasOn, uint8_t *pu8Node,
                        uint32_t j)
{
    // The function is called only for a bit that changed, so an output that was on is now being
    // dropped. The old state alone therefore decides between the end type and the start type.
    const uint16_t u16Type =
        static_cast<uint16_t>(bWasOn ? stChg.u16AlarmType + ALARM_TYPE_END_OFFSET : stChg.u16AlarmType);
    (void)LINK_AmOutMsgSend(u16Type, {stOut});
    // The caller passes nullptr when the byte lies outside the node's map; the output has been
    // switched by then, with nothing to record.
    if (pu8Node == nullptr)
        return;
    if (bWasOn)
        *pu8Node = static_cast<uint8_t>(*pu8Node & ~(1u << j));
    else
        *pu8Node = static_cast<uint8_t>(*pu8Node | (1u << j));
}

// Handles the two output maps in turn, first the local outputs and then those of the cameras. They
// differ only in how a bit's position becomes a resource code; SwitchOutBitChange does the rest
// for both.
void ProcBooleanOutChange(const LINK_CFG_CHANGE_S &stChg)
{
    LINK_STATUS_NODE_S *pstNode = Opening(stChg);
    if (pstNode == nullptr)
        return;
    const uint32_t u32LocalBytes = static_cast<uint32_t>(std::max(stChg.vecOldLocal.size(), stChg.vecNewLocal.size()));
    for (uint32_t i = 0; i < u32LocalBytes; i++) {
        const uint8_t u8Old = Byte(stChg.vecOldLocal, i);
        // The XOR is computed as int, hence the cast back to a byte. A set bit marks an output
        // that was added or dropped.
        const uint8_t u8Diff = static_cast<uint8_t>(u8Old ^ Byte(stChg.vecNewLocal, i));
        for (uint32_t j = 0; j < 8; j++) {
            if ((u8Diff >> j & 1u) == 0)
                continue;
            VMP_RES_CODE_S stOut{};
            // Local outputs are numbered through the whole mask from 1: byte 1, bit 2 is output 8
            // + 2 + 1 = 11.
            CORE_GetAlarmOutResCode(8 * i + j + 1, &stOut);
            SwitchOutBitChange(stChg, stOut, (u8Old >> j & 1u) != 0,
                               i < pstNode->vecLocalOut.size() ? &pstNode->vecLocalOut[i] : nullptr, j);
        }
    }
    const uint32_t u32IpcBytes = static_cast<uint32_t>(std::max(stChg.vecOldIpc.size(), stChg.vecNewIpc.size()));
    // Here the byte index is the camera and the bit its output, so there is no running number:
    // byte 2, bit 0 is output 1 of camera 3.
    for (uint32_t i = 0; i < u32IpcBytes; i++) {
        const uint8_t u8Old = Byte(stChg.vecOldIpc, i);
        const uint8_t u8Diff = static_cast<uint8_t>(u8Old ^ Byte(stChg.vecNewIpc, i));
        for (uint32_t j = 0; j < 8; j++) {
            if ((u8Diff >> j & 1u) == 0)
                continue;
            VMP_RES_CODE_S stOut{};
            CORE_GetIpcAlarmOutResCode(i + 1, j + 1, &stOut);
            SwitchOutBitChange(stChg, stOut, (u8Old >> j & 1u) != 0,
                               i < pstNode->vecIpcOut.size() ? &pstNode->vecIpcOut[i] : nullptr, j);
        }
    }
}

// Unlike the record handler, this one gathers all changed channels first and sends them in a
// single message, so the display gets the whole change at once.
void ProcMonitorChange(const LINK_CFG_CHANGE_S &stChg)
{
    LINK_STATUS_NODE_S *pstNode = Opening(stChg);
    if (pstNode == nullptr)
        return;
    std::vector<VMP_RES_CODE_S> vecChl;
    // Runs parallel to vecChl: entry k is 1 when channel k was added and 0 when it was dropped.
    // Both vectors must grow together.
    std::vector<uint32_t> vecFlag;
    const uint32_t u32W = static_cast<uint32_t>(std::max(stChg.vecOldSet.size(), stChg.vecNewSet.size()));
    for (uint32_t w = 0; w < u32W; w++) {
        const uint32_t u32New = Word(stChg.vecNewSet, w);
        const uint32_t u32Diff = u32New ^ Word(stChg.vecOldSet, w);
        for (uint32_t b = 0; b < 32; b++)
            if ((u32Diff >> b & 1u) != 0) {
                vecChl.push_back(LINK_ChlCode(32 * w + b + 1));
                vecFlag.push_back(u32New >> b & 1u);
            }
    }
    // The node takes over the complete new set, not just the differences, and is then cut or
    // zero-filled to the module's channel word count, whatever length the rule had.
    pstNode->vecMonChl = stChg.vecNewSet;
    pstNode->vecMonChl.resize(LINK_ChlWords(), 0);
    if (LINK_MonMsgSend(pstNode->u32Seq, vecChl, vecFlag) != 0)
        LINK_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send link monitor msg.");
}

// Runs in the linkage module's context and owns the job from here on: it is freed at the end
// whether or not a handler ran.
void RunChange(void *pv)
{
    auto *pstChg = static_cast<LINK_CFG_CHANGE_S *>(pv);
    {
        // The job leaves the pending set before any work, so that LINK_SetPostHandle(0) cannot
        // free it a second time. Taking the lock also waits for a PostChange that is still busy
        // with this job.
        std::lock_guard<std::mutex> lk(g_mtxPost);
        g_setPending.erase(pstChg);
    }
    // Without the module's state there is no status list to update; the job is then only freed.
    if (g_pstLink != nullptr) {
        switch (pstChg->enKind) {
        case CHANGE_E::Record: ProcConfChange(*pstChg); break;
        case CHANGE_E::Output: ProcBooleanOutChange(*pstChg); break;
        case CHANGE_E::Monitor: ProcMonitorChange(*pstChg); break;
        }
    }
    delete pstChg;
}

/* Hands a change to the linkage module's context; dropped (logged) when
 * the module does not run. */
void PostChange(LINK_CFG_CHANGE_S *pstChg)
{
    // Held across the check, the insert and the post, so the handle cannot be cleared halfway
    // through and leave a job in the set that nobody collects.
    std::lock_guard<std::mutex> lk(g_mtxPost);
    if (g_hPost == 0) {
        LINK_LOG(BP_LOG_NOTICE, 0, "linkage module not running: change stored only");
        delete pstChg;
        return;
    }
    // Registered before the post, because the job may start as soon as it is queued and will then
    // look for itself in the set.
    g_setPending.insert(pstChg);
    const uint32_t u32Ret = BP_ModPost(g_hPost, RunChange, pstChg);
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to post linkage change.[err:%u]", u32Ret);
        // A job that was not queued will never run, so ownership comes back here and it has to
        // leave the set before it is freed.
        g_setPending.erase(pstChg);
        delete pstChg;
    }
}

// Returns nullptr, already logged, when memory is short. All six vectors start empty and the
// caller fills those its kind needs; PostChange then takes ownership.
LINK_CFG_CHANGE_S *NewChange(CHANGE_E enKind, const VMP_RES_CODE_S &stCode, uint16_t u16Type)
{
    auto *pstChg = new (std::nothrow) LINK_CFG_CHANGE_S{enKind, stCode, u16Type, {}, {}, {}, {}, {}, {}};
    if (pstChg == nullptr)
        LINK_LOG(BP_LOG_ERROR, BP_E_NOMEM, enKind == CHANGE_E::Output ? "No Memory." : "No memory.");
    return pstChg;
}

} // namespace

// A nonzero handle opens posting. Zero closes it and frees the jobs that have not run; none of
// them may be run afterwards, since the queue holds the same pointers.
void LINK_SetPostHandle(uint32_t hMod)
{
    std::set<LINK_CFG_CHANGE_S *> setLeft;
    {
        std::lock_guard<std::mutex> lk(g_mtxPost);
        g_hPost = hMod;
        // Swapping the set out under the lock empties it in one step, and the deletes then happen
        // without holding up other threads.
        if (hMod == 0)
            setLeft.swap(g_setPending);
    }
    for (LINK_CFG_CHANGE_S *p : setLeft)
        delete p;
}

// Returns 0 when the alarm is active, so callers must test for zero rather than for truth. "Not
// found" gives BP_E_GENERAL, and a failed query passes on its own code.
uint32_t LINK_IsAlarmTrig(const VMP_RES_CODE_S &stCode, uint16_t u16Type)
{
    uint32_t u32Num = 0;
    ALARM_EVENT_S *pstList = nullptr;
    const uint32_t u32Ret = ALARM_GetAlarmInfoList(&u32Num, &pstList);
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to ALARM_GetAlarmInfoList, err=%u", u32Ret);
        return u32Ret;
    }
    bool bFound = false;
    // A match needs the same type and an identical resource code, byte for byte. The loop ends at
    // the first hit, and a null list counts as empty.
    for (uint32_t i = 0; i < u32Num && pstList != nullptr && !bFound; i++)
        bFound = pstList[i].u16AlarmType == u16Type &&
                 memcmp(&pstList[i].stResCode, &stCode, sizeof(VMP_RES_CODE_S)) == 0;
    // The list was handed over to this function and is released whether or not the alarm was
    // found.
    if (pstList != nullptr)
        BP_MEM_FreeEx(&pstList, __FILE__, __LINE__);
    return bFound ? 0u : static_cast<uint32_t>(BP_E_GENERAL);
}

uint32_t LINK_GetActRule(CORE_LINKAGE_CFG_S *pstCfg)
{
    if (pstCfg == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = Cfg_Get(CFG_LINKAGE_CMD, pstCfg);
    // Only "no record" is translated; other store codes pass through unchanged.
    return u32Ret == CFG_E_NOREC ? LINK_E_NORULE : u32Ret;
}

// The old rule must be read before the new one is written, since the store keeps no copy to
// compare with afterwards. Differences are posted only after the write succeeded, so a running
// alarm does not follow a rule that was not stored.
uint32_t LINK_SetCfg(uint32_t u32CfgId, const VMP_RES_CODE_S *pstCode, const LINK_RULE_S *pstRule)
{
    if (pstCode == nullptr || pstRule == nullptr || u32CfgId != CFG_LINKAGE_CMD)
        return BP_E_PARAM;
    LINK_RULE_BUF stOld;
    uint32_t u32Ret = stOld.InitResult();
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed in Malloc.");
        return u32Ret;
    }
    u32Ret = stOld.Read(*pstCode, pstRule->u16AlarmType);
    if (u32Ret != 0 && u32Ret != LINK_E_NORULE) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed in cfg_get");
        return u32Ret;
    }
    if (u32Ret == LINK_E_NORULE) {
        /* Never stored: every selection counts as empty. */
        CORE_LinkageDeInit(&stOld.Rule());
        if ((u32Ret = CORE_LinkageInit(&stOld.Rule())) != 0)
            return u32Ret;
    }
    CORE_LINKAGE_CFG_S stCfg{};
    stCfg.stResCode = *pstCode;
    stCfg.stRule = *pstRule; /* the arrays stay the caller's */
    if ((u32Ret = Cfg_Set(CFG_LINKAGE_CMD, &stCfg)) != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed in cfg_set.");
        return u32Ret;
    }
    const uint16_t t = pstRule->u16AlarmType;
    // With no active alarm there is nothing to switch, and storing the rule was the whole job. A
    // failed query ends here as well, with the rule stored and 0 returned.
    if (LINK_IsAlarmTrig(*pstCode, t) != 0)
        return 0;

    // The rule's arrays belong to stOld and the caller, while the jobs outlive this call, so
    // everything a job needs is copied out first.
    const LINK_RULE_S &o = stOld.Rule();
    const uint32_t u32W = o.u32ChlWords;
    const uint32_t u32A = o.u32AlarmOutBytes;
    const std::vector<uint32_t> vecOldRec = Copy(o.pu32RecChlMap, u32W);
    const std::vector<uint32_t> vecOldMon = Copy(o.pu32MonitorChlMap, u32W);
    const std::vector<uint8_t> vecOldLocal = Copy(o.pu8AlarmOutMap, u32A);
    // The camera map has one byte per channel and a channel word covers 32 channels, hence 32
    // bytes per word: 2 words give 64 bytes.
    const std::vector<uint8_t> vecOldIpc = Copy(o.pu8IpcAlarmOutMap, 32u * u32W);
    const uint32_t u32NW = pstRule->u32ChlWords;
    const std::vector<uint32_t> vecNewRec = Copy(pstRule->pu32RecChlMap, u32NW);
    const std::vector<uint32_t> vecNewMon = Copy(pstRule->pu32MonitorChlMap, u32NW);
    const std::vector<uint8_t> vecNewLocal = Copy(pstRule->pu8AlarmOutMap, pstRule->u32AlarmOutBytes);
    const std::vector<uint8_t> vecNewIpc = Copy(pstRule->pu8IpcAlarmOutMap, 32u * u32NW);
    // Each kind of selection is compared and posted separately, so unchanged kinds cause no job.
    // If memory runs out for one job, the others are still posted and the call returns 0.
    if (Differ(vecOldRec, vecNewRec)) {
        if (LINK_CFG_CHANGE_S *p = NewChange(CHANGE_E::Record, *pstCode, t); p != nullptr) {
            p->vecOldSet = vecOldRec;
            p->vecNewSet = vecNewRec;
            PostChange(p);
        }
    }
    // Local and camera outputs share one job because one handler serves both; a change in either
    // is enough to post it.
    if (Differ(vecOldLocal, vecNewLocal) || Differ(vecOldIpc, vecNewIpc)) {
        if (LINK_CFG_CHANGE_S *p = NewChange(CHANGE_E::Output, *pstCode, t); p != nullptr) {
            p->vecOldLocal = vecOldLocal;
            p->vecOldIpc = vecOldIpc;
            p->vecNewLocal = vecNewLocal;
            p->vecNewIpc = vecNewIpc;
            PostChange(p);
        }
    }
    if (Differ(vecOldMon, vecNewMon)) {
        if (LINK_CFG_CHANGE_S *p = NewChange(CHANGE_E::Monitor, *pstCode, t); p != nullptr) {
            p->vecOldSet = vecOldMon;
            p->vecNewSet = vecNewMon;
            PostChange(p);
        }
    }
    return 0;
}

// Works in two passes: the walk collects the alarm types stored for this source, then each record
// is deleted by its key. The store is thus not changed while it is being walked.
uint32_t LINK_DelActRule(const VMP_RES_CODE_S *pstCode)
{
    if (pstCode == nullptr)
        return BP_E_PARAM;
    /* The rules of a removed source must not come back with a new camera
     * on the same channel: every alarm type's record goes. */
    struct DEL_S {
        VMP_RES_CODE_S stCode;
        std::vector<uint16_t> vecTypes;
    } stDel{*pstCode, {}};
    CORE_LINKAGE_CFG_S stCfg{};
    // The walk needs a record with its arrays allocated to read into; the same record later
    // carries the key for the deletes.
    uint32_t u32Ret = CORE_LinkageInit(&stCfg.stRule);
    if (u32Ret != BP_OK)
        return u32Ret;
    u32Ret = Cfg_ForEach(
        CFG_LINKAGE_CMD, &stCfg,
        [](const void *pRecord, void *pArg) {
            const auto *pstRec = static_cast<const CORE_LINKAGE_CFG_S *>(pRecord);
            auto *pstDel = static_cast<DEL_S *>(pArg);
            // One source may have a record for each alarm type, so the walk goes on after a match.
            if (memcmp(&pstRec->stResCode, &pstDel->stCode, sizeof(VMP_RES_CODE_S)) == 0)
                pstDel->vecTypes.push_back(pstRec->stRule.u16AlarmType);
            return true;
        },
        &stDel);
    for (uint16_t u16Type : stDel.vecTypes) {
        // A failed walk deletes nothing, and the first failed delete stops the rest. With no
        // record found the loop does not run and the result is BP_OK.
        if (u32Ret != BP_OK)
            break;
        // The walk used stCfg as its buffer, so the source's code has to be set again along with
        // the type.
        stCfg.stResCode = *pstCode;
        stCfg.stRule.u16AlarmType = u16Type;
        u32Ret = Cfg_Del(CFG_LINKAGE_CMD, &stCfg);
    }
    CORE_LinkageDeInit(&stCfg.stRule);
    // The caller sees only LINK_E_DEL; the store's own code goes to the log.
    if (u32Ret != BP_OK) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Link_SetCfg failed! Error:%x", u32Ret);
        return LINK_E_DEL;
    }
    return BP_OK;
}
