/*
 * Module "smart": registration as an optional feature, the option table
 * and its dispatch, the event fan-out and the maintenance commands.
 */
#include <cstring>
#include <map>
#include <mutex>

#include "platform/bp/bp_mt.h"
#include "platform/bp/bp_sys.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_proc.h"
#include "src/smart/smart_common.h"
#include "src/vmp_msg/vmp_msg_chl_cfg.h"
#include "src/vmp_msg/vmp_msg_smart.h"

// Options register into a table by slot before the module object exists, and everything else here
// walks that table. Module_Smart_Ctor links the descriptor, whose create function builds the
// object; __mod_init then installs __mod_reg and __SMART_Init as the register and start steps. At
// run time SMART_ProcMsg picks the row that serves a command and returns the object that row
// creates, while events and print commands go to each option that has the matching operation. A
// slot nobody registered reads as null, so each walk skips it.
SMART_MOD_S *gpstSmartMod = nullptr;

namespace {

CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_Smart_Create, 0, "smart"};

/* Filled before the module exists, read-only afterwards. */
SMART_OPTION_S gastSmartOpts[SMART_SLOT_NUM];
// Tells a registered slot from an untouched one, since gastSmartOpts holds a zeroed entry for both
// an unused slot and an option with no operations.
bool gabSmartOptSet[SMART_SLOT_NUM];

const char *const gapszSlotNames[SMART_SLOT_NUM] = {"basic",       "facedetect", "intrusion", "linedetect", "peoplecnt",
                                                    "audiodetect", "recv",       "stor",      ""};

/* The failed registration of a slot's print command, by slot. */
const char *const gapszRegFail[SMART_SLOT_NUM] = {
    "Failed to reg mt(basic)",       "Failed to reg mt(facedetect)", "Failed to reg mt(intrusion)",
    "Failed to reg mt(linedetect)",  "Failed to reg mt(peoplecnt)",  "Failed to reg mt(audiodetect)",
    "Failed to reg mt(recv)",        "Failed to reg mt(stor)",       "Failed to reg mt()"};

/* Help texts of the print commands, by slot. */
const char *const gapszSlotHelp[SMART_SLOT_NUM] = {nullptr,
                                                   "To display facedetect info",
                                                   "To display intrusion info",
                                                   "To display linedetect info",
                                                   nullptr,
                                                   "To display audiodetect info",
                                                   nullptr,
                                                   nullptr,
                                                   nullptr};

// Static storage keeps each descriptor alive after __mod_reg_mt returns, because BP_MT_RegMtCmd is
// given its address.
BP_MT_DESC_S gastMtDesc[SMART_SLOT_NUM];

// The empty mark is tested as well as the command, so a message whose command happens to equal
// SMART_ROW_EMPTY cannot match an unused row.
bool RowServes(const CORE_CMD_ROW_S &stRow, uint16_t u16Command)
{
    return stRow.u16Command != SMART_ROW_EMPTY && stRow.pfnCreate != nullptr && stRow.u16Command == u16Command;
}

/* The maintenance command of a slot runs its print operation. */
template <uint32_t Slot>
void MtPrint(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    // The callback receives no slot number, so the slot is a template argument: entry 5 of
    // gapfnMtProc is MtPrint<5>, which looks up slot 5 each time it runs.
    const SMART_OPTION_S *pstOpt = SMART_GetOption(Slot);
    if (pstOpt != nullptr && pstOpt->pfnPrint != nullptr)
        pstOpt->pfnPrint(hMod);
}

// Order matters: entry i must be MtPrint<i>, because __mod_reg_mt pairs it with the name and help
// text of slot i.
const BP_MT_PROC_PF gapfnMtProc[SMART_SLOT_NUM] = {MtPrint<0>, MtPrint<1>, MtPrint<2>, MtPrint<3>, MtPrint<4>,
                                                   MtPrint<5>, MtPrint<6>, MtPrint<7>, MtPrint<8>};

// The first failure ends the loop and fails the registration; commands registered for lower slots
// are not withdrawn here.
uint32_t __mod_reg_mt(CORE_MOD_S *pstMod)
{
    for (uint32_t i = 0; i < SMART_SLOT_NUM; i++) {
        const SMART_OPTION_S *pstOpt = SMART_GetOption(i);
        if (pstOpt == nullptr || pstOpt->pfnPrint == nullptr)
            continue;
        // A slot without a help text of its own shows its name instead.
        gastMtDesc[i] = {BP_MT_KIND_CMD, 0, gapszSlotNames[i],
                         gapszSlotHelp[i] != nullptr ? gapszSlotHelp[i] : gapszSlotNames[i], 0, 0};
        const uint32_t u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, gapfnMtProc[i], 1, &gastMtDesc[i], nullptr);
        if (u32Ret != 0) {
            SMART_LOG(BP_LOG_ERROR, u32Ret, "%s", gapszRegFail[i]);
            SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg mt");
            return u32Ret;
        }
    }
    return BP_OK;
}

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    // This must come first: it fills hModHandle, which every later step passes on.
    uint32_t u32Ret = BP_ModInit(&pstMod->stModInfo, &pstMod->hModHandle);
    if (u32Ret != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to init module");
        return u32Ret;
    }
    // SMART_ProcMsg hands this ID to the create functions, and the inner requests carry it as
    // well.
    u32Ret = BP_GetModuleID(pstMod->hModHandle, pstMod->szLookupName, &pstMod->u32ModId);
    if (u32Ret != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to get module ID");
        return u32Ret;
    }
    u32Ret = BP_RegMsgProc(pstMod->hModHandle, Module_DefaultMsgProc, pstMod);
    if (u32Ret != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg msg");
        return u32Ret;
    }
    /* A user's session ended. */
    const BP_EVENT_REG_S stReg = {.u32Major = 1, .u32MinorMask = 32, .pfnProc = SMART_ProcEvent, .pArg = pstMod};
    u32Ret = BP_RegEvent(pstMod->hModHandle, &stReg);
    if (u32Ret != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg[%d %u]", 1, 32u);
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg module(private)");
        return u32Ret;
    }
    return __mod_reg_mt(pstMod);
}

/* The start operation: the store, then every option's init in slot order;
 * a failing init undoes the ones before it. */
uint32_t __SMART_Init(CORE_MOD_S *pstMod)
{
    // The cast relies on stMod being the start of SMART_MOD_S and on the object having been
    // allocated with that larger size in Module_Smart_Create.
    auto *pstSmart = reinterpret_cast<SMART_MOD_S *>(pstMod);
    uint32_t u32Ret = SMART_DRInit(pstSmart);
    if (u32Ret != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to init DR");
        return u32Ret;
    }
    for (uint32_t i = 0; i < SMART_SLOT_NUM; i++) {
        const SMART_OPTION_S *pstOpt = SMART_GetOption(i);
        if (pstOpt == nullptr || pstOpt->pfnInit == nullptr)
            continue;
        u32Ret = pstOpt->pfnInit(pstMod->hModHandle);
        if (u32Ret == 0)
            continue;
        // The logged number is the slot plus one, so a failure in slot 5 reads opt(6).
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to init opt(%d)", static_cast<int>(i + 1));
        // Undoes in reverse order and leaves out the failing option itself: with i = 5, j runs
        // from 4 down to 0, and with i = 0 the body never runs. An option without an init is
        // passed over even if it has an exit.
        for (uint32_t j = i; j-- > 0;) {
            const SMART_OPTION_S *pstDone = SMART_GetOption(j);
            if (pstDone != nullptr && pstDone->pfnInit != nullptr && pstDone->pfnExit != nullptr)
                pstDone->pfnExit();
        }
        SMART_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to init module(private)");
        // Callers see only this general code; the option's own code goes to the log above.
        return BP_E_GENERAL;
    }
    // The module starts last, once the store and the options are ready.
    return BP_ModStart(pstMod->hModHandle);
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 47);
    pstMod->pfnReg = __mod_reg;
    pstMod->pfnStart = __SMART_Init;
    auto *pstSmart = reinterpret_cast<SMART_MOD_S *>(pstMod);
    pstSmart->u32ReqCount = 1;
    // The option handlers read this global without a null check, so it has to be set before any
    // message can reach them.
    gpstSmartMod = pstSmart;
    return BP_OK;
}

} // namespace

const char *SMART_SlotName(uint32_t u32Slot)
{
    return u32Slot < SMART_SLOT_NUM ? gapszSlotNames[u32Slot] : "";
}

// Stores a copy of the option and replaces whatever the slot held before. An out-of-range slot is
// ignored without a log line.
void SMART_RegOption(uint32_t u32Slot, const SMART_OPTION_S &stOpt)
{
    if (u32Slot >= SMART_SLOT_NUM)
        return;
    gastSmartOpts[u32Slot] = stOpt;
    // A row the option left zeroed would otherwise carry command 0 as if it meant it, so rows
    // without a create function are marked empty.
    for (CORE_CMD_ROW_S &stRow : gastSmartOpts[u32Slot].astRows)
        if (stRow.pfnCreate == nullptr)
            stRow.u16Command = SMART_ROW_EMPTY;
    gabSmartOptSet[u32Slot] = true;
}

// Null stands for both an out-of-range and an unregistered slot; callers need no bounds check of
// their own.
const SMART_OPTION_S *SMART_GetOption(uint32_t u32Slot)
{
    return u32Slot < SMART_SLOT_NUM && gabSmartOptSet[u32Slot] ? &gastSmartOpts[u32Slot] : nullptr;
}

namespace {

/* Receive failures per command: cameras put what this module has no row
 * for every few seconds, so only the first is a line of its own. */
struct RecvFailure {
    uint32_t u32Count = 0; /* since the last line */
    // Monotonic time of the last line logged for this command, in milliseconds.
    uint64_t u64LineMs = 0;
};
std::mutex g_mtxRecvFail;
std::map<uint16_t, RecvFailure> g_mapRecvFail; /* g_mtxRecvFail */

} // namespace

// Later lines come only when another failure arrives, not from a timer. If a first failure is
// logged, four more fall inside the period and a sixth arrives after it, the sixth logs "5 times"
// and the count restarts at 0.
void SMART_LogRecvFailure(uint16_t u16Command)
{
    const uint64_t u64Now = SYS_ClockMonoMs();
    uint32_t u32Count = 0;
    bool bFirst = false;
    {
        // The lock covers only the map; the block ends before the log line is written.
        std::lock_guard<std::mutex> lk(g_mtxRecvFail);
        auto it = g_mapRecvFail.find(u16Command);
        if (it == g_mapRecvFail.end()) {
            g_mapRecvFail.emplace(u16Command, RecvFailure{0, u64Now});
            bFirst = true;
        } else {
            it->second.u32Count++;
            if (u64Now - it->second.u64LineMs < SMART_RECV_FAIL_PERIOD_MS)
                return;
            u32Count = it->second.u32Count;
            it->second = RecvFailure{0, u64Now};
        }
    }
    /* The camera side puts every analytics setting of a camera coming
     * online, also of kinds this module keeps no option for (the board
     * lacks it, or people counting and the basic switch): no fault. */
    const bool bPut = (u16Command >= VMP_MSG_SMART_PUT_BASIC_INFO_INNER &&
                       u16Command <= VMP_MSG_SMART_PUT_PEOPLECNT_INFO_INNER) ||
                      u16Command == VMP_MSG_PUT_IPC_ABNOR_AUDIO_INNER;
    // The range test above depends on the put commands being numbered consecutively from basic to
    // people counting.
    const uint32_t u32Level = bPut ? BP_LOG_DETAIL : BP_LOG_ERROR;
    if (bFirst)
        SMART_LOG(u32Level, BP_E_UNEXPECTED, "Failed to recv msg(%u)", u16Command);
    else
        SMART_LOG(u32Level, BP_E_UNEXPECTED, "Failed to recv msg(%u) %u times since the last line", u16Command,
                  u32Count);
}

void SMART_ResetForTest()
{
    {
        std::lock_guard<std::mutex> lk(g_mtxRecvFail);
        g_mapRecvFail.clear();
    }
    for (uint32_t i = 0; i < SMART_SLOT_NUM; i++) {
        gastSmartOpts[i] = SMART_OPTION_S{};
        gabSmartOptSet[i] = false;
    }
    gpstSmartMod = nullptr;
}

// The abilities are reset before the constructors run, since a constructor registers its option
// only if it can set its ability.
void SMART_ReloadOptionsForTest()
{
    SMART_ResetForTest();
    BP_Ability_ResetAll();
    SMART_FaceDetectCtor();
    SMART_IntrusionCtor();
    SMART_LineDetectCtor();
    SMART_AudioDetectCtor();
}

// Returns an object bound to the row's handler without running that handler. For
// VMP_MSG_QRY_ABNOR_AUDIO the search stops at row 0 of the audio option, which supplies
// SMART_ProcQryAudiodetectMsg.
VMP_MSG_OBJ_S *SMART_ProcMsg(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMod == nullptr || pstMsg == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < SMART_SLOT_NUM; i++) {
        const SMART_OPTION_S *pstOpt = SMART_GetOption(i);
        if (pstOpt == nullptr)
            continue;
        for (const CORE_CMD_ROW_S &stRow : pstOpt->astRows) {
            if (!RowServes(stRow, pstMsg->u16Command))
                continue;
            VMP_MSG_OBJ_S *pstObj = stRow.pfnCreate(pstMod->u32ModId, pstMsg, stRow.pfnProc);
            if (pstObj != nullptr)
                return pstObj;
            // A failed create does not end the search; if no later row serves the command, it is
            // treated like an unserved one.
            SMART_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to proc msg");
        }
    }
    SMART_LogRecvFailure(pstMsg->u16Command);
    /* The gateway routes commands here that no option serves (1923, and
     * those of an option the board lacks): the client gets the gateway's
     * answer for an unserved command now, not its time-out 24 s later. */
    if (pstMsg->u8Type == BP_MSG_TYPE_REQ && CORE_IsFromGateway(pstMod->hModHandle, pstMsg))
        (void)CORE_SendNoBobyRspByReqHeader(pstMod->hModHandle, BP_E_PARAM, pstMsg);
    return nullptr;
}

// Each option gets the event's data as a separate argument, null when the event itself is null, so
// the options must check both.
void SMART_ProcEvent(const BP_EVENT_S *pstEvent, void *)
{
    for (uint32_t i = 0; i < SMART_SLOT_NUM; i++) {
        const SMART_OPTION_S *pstOpt = SMART_GetOption(i);
        if (pstOpt != nullptr && pstOpt->pfnEvent != nullptr)
            pstOpt->pfnEvent(pstEvent, pstEvent != nullptr ? pstEvent->pData : nullptr);
    }
}

CORE_MOD_S *Module_Smart_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(SMART_MOD_S), __mod_init, SMART_ProcMsg);
}

void Module_Smart_Ctor()
{
    // A missing feature is logged only as a detail, while any other failure to link is an error.
    uint32_t u32Ret = Module_LinkDescIfAble(&gstDesc, SMART_ABILITY_MODULE);
    /* A board without the feature is no fault. */
    if (u32Ret != 0)
        CORE_LOG(u32Ret == BP_E_NOTSUPP ? BP_LOG_DETAIL : BP_LOG_ERROR, u32Ret, "Failed to set ability");
}
