/*
 * The schedule services other modules call (see plan.h): the node lists of
 * the module, and the store-only forms that serve while no list is built.
 */
#include "src/plan/plan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <map>
#include <mutex>

#include "platform/drv/drv.h"
#include "platform/drv/drv_vcap.h"
#include "src/frame/core_mod.h"
#include "src/frame/core_res.h"
#include "src/plan/plan_internal.h"
#include "src/rm/rm_cfg.h"

namespace {

// Ties a plan kind to the configuration id its records are stored under. The row position is the
// kind, so a row moved or inserted would send reads and saves of other kinds to the wrong id. The
// store-only forms and the node lists both reach the id through PLAN_CfgIdOfType, and a row with
// id 0 marks a kind that has no plan record of its own.
struct PLAN_TYPE_INFO_S {
    uint32_t u32CfgId;
    const char *pszName;
};

/* Indexed by PLAN_ACTION_TYPE_E. */
const PLAN_TYPE_INFO_S g_astTypes[PLAN_TYPE_NUM] = {
    {CFG_RECORD_PLAN_CMD, "record_plan"},
    {CFG_ALARMIN_PLAN_CMD, "alarm_in_plan"},
    {CFG_VIDEOLOSS_PLAN_CMD, "video_loss_plan"},
    {CFG_MOTION_PLAN_CMD, "motion_plan"},
    {CFG_TAMPER_PLAN_CMD, "tamper_plan"},
    {CFG_SNAP_PLAN_CMD, "snap_plan"},
    {0, nullptr},
    {0, nullptr},
    {CFG_AUDIO_DETECT_PLAN_CMD, "audio_detect_plan"},
    {CFG_LINE_DETECT_PLAN_CMD, "line_detect_plan"},
    {CFG_FACE_DETECT_PLAN_CMD, "face_detect_plan"},
    {CFG_INTRUSION_PLAN_CMD, "intrusion_plan"},
    {CFG_EMAIL_PLAN_CMD, "email_plan"},
    {CFG_SWITCH_OUT_PLAN_CMD, "switch_out_plan"},
};

// Describes one plan kind to the configuration store. The record is a CFG_PLAN_S keyed by its
// stResCode, so each resource has its own record under the id. With no codec and no default given,
// a missing record surfaces as CFG_E_NOREC, which the readers below turn into a start value.
#define PLAN_DESC(id, name)                                                                                \
    {.u32CfgId = (id), .u32Size = sizeof(CFG_PLAN_S), .u32KeyOffset = offsetof(CFG_PLAN_S, stResCode),   \
     .u32KeyLen = sizeof(VMP_RES_CODE_S), .pDefault = nullptr, .pszName = (name), .pstCodec = nullptr,   \
     .u32Flags = 0}

/* 144 over 146 and 145: the basic record's bytes, then the channel
 * entries. Entry i is channel i + 1 and is stored under that key; an
 * all-zero entry stores nothing, so the write clears the channel. */
uint32_t GaChlNum() { return DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM(); }

// Compares the raw bytes, so one nonzero byte anywhere, even in the channel number or the reserved
// part, makes the entry count as filled.
bool GaEntryEmpty(const GA_CHL_CFG_S &st)
{
    static const GA_CHL_CFG_S s_stZero{};
    return memcmp(&st, &s_stZero, sizeof(st)) == 0;
}

// Writes the basic part, then a count, then the filled entries only. With four channels and
// entries 0 and 2 filled, the count is 2 and the records carry channel numbers 1 and 3.
// GaInfoDecode reads the same order, so the two must change together.
uint32_t GaInfoEncode(const void *pRecord, CFG_SINK_S *pstSink)
{
    const auto *pstInfo = static_cast<const GA_INFO_CFG_S *>(pRecord);
    uint32_t u32Ret = Cfg_SinkPut(pstSink, &pstInfo->stBasic, sizeof(pstInfo->stBasic));
    const GA_CHL_CFG_S *pstChl = pstInfo->pstChl;
    // Without a channel table the count is written as 0 and no entry follows. A table that is
    // given must hold GaChlNum() entries, because the loops index it up to that number.
    const uint32_t u32Num = pstChl == nullptr ? 0 : GaChlNum();
    uint32_t u32Count = 0;
    for (uint32_t i = 0; i < u32Num; i++)
        u32Count += GaEntryEmpty(pstChl[i]) ? 0 : 1;
    if (u32Ret == BP_OK)
        u32Ret = Cfg_SinkPutU32(pstSink, u32Count);
    for (uint32_t i = 0; i < u32Num && u32Ret == BP_OK; i++) {
        if (GaEntryEmpty(pstChl[i]))
            continue;
        // Works on a copy, since the caller's record is const and the channel number and reserved
        // bytes are about to be overwritten.
        GA_CHL_CFG_S stRec = pstChl[i];
        stRec.u8ChannelID = static_cast<uint8_t>(i + 1); /* the key is the position */
        // Keeps whatever the caller left in the reserved bytes out of the stored record.
        memset(stRec.au8Reserved, 0, sizeof(stRec.au8Reserved));
        u32Ret = Cfg_SinkPut(pstSink, &stRec, sizeof(stRec));
    }
    return u32Ret;
}

// Reads back what GaInfoEncode wrote: basic part, count, then that many entries. Entries are
// placed by their key and not by their position in the stream, so gaps between channels survive.
// On a failed read the record may already be partly filled.
uint32_t GaInfoDecode(CFG_SOURCE_S *pstSrc, void *pRecord)
{
    auto *pstInfo = static_cast<GA_INFO_CFG_S *>(pRecord);
    uint32_t u32Ret = Cfg_SourceGet(pstSrc, &pstInfo->stBasic, sizeof(pstInfo->stBasic));
    uint32_t u32Count = 0;
    if (u32Ret == BP_OK)
        u32Ret = Cfg_SourceGetU32(pstSrc, &u32Count);
    if (u32Ret != BP_OK)
        return u32Ret;
    const uint32_t u32Num = GaChlNum();
    // The table is cleared first, so a channel with no stored entry reads as all zero and not as
    // the caller's old content. The pointer itself is set by the caller and is not part of the
    // stream.
    if (pstInfo->pstChl != nullptr)
        memset(static_cast<void *>(pstInfo->pstChl), 0, static_cast<size_t>(u32Num) * sizeof(GA_CHL_CFG_S));
    for (uint32_t i = 0; i < u32Count; i++) {
        // Each entry is read even when there is no table to put it in, which keeps the source
        // positioned for the next one.
        GA_CHL_CFG_S stRec{};
        if ((u32Ret = Cfg_SourceGet(pstSrc, &stRec, sizeof(stRec))) != BP_OK)
            return u32Ret;
        uint32_t u32Key = 0;
        // The first four bytes of the entry are taken as the channel key, matching the ga_plan
        // descriptor, which declares a key of length 4 at offset 0.
        memcpy(&u32Key, &stRec, sizeof(u32Key));
        /* A channel this board does not have has no place in the table. */
        if (pstInfo->pstChl != nullptr && u32Key >= 1 && u32Key <= u32Num)
            pstInfo->pstChl[u32Key - 1] = stRec;
    }
    return BP_OK;
}

const CFG_CODEC_S g_stGaInfoCodec = {.pfnEncode = GaInfoEncode, .pfnDecode = GaInfoDecode};

// The descriptors of the records this module keeps, handed out by PLAN_CfgDescs. The plan kinds
// are keyed by resource code and ga_plan by its leading channel number, while the holiday list and
// ga_basic declare no key. The ga_info entry is a view that names ga_plan as its entries and
// ga_basic as its head, and it needs the codec because its struct holds a pointer to the table.
const CFG_DESC_S g_astDescs[] = {
    PLAN_DESC(CFG_RECORD_PLAN_CMD, "record_plan"),
    PLAN_DESC(CFG_MOTION_PLAN_CMD, "motion_plan"),
    PLAN_DESC(CFG_TAMPER_PLAN_CMD, "tamper_plan"),
    PLAN_DESC(CFG_VIDEOLOSS_PLAN_CMD, "video_loss_plan"),
    PLAN_DESC(CFG_ALARMIN_PLAN_CMD, "alarm_in_plan"),
    PLAN_DESC(CFG_SNAP_PLAN_CMD, "snap_plan"),
    PLAN_DESC(CFG_AUDIO_DETECT_PLAN_CMD, "audio_detect_plan"),
    PLAN_DESC(CFG_LINE_DETECT_PLAN_CMD, "line_detect_plan"),
    PLAN_DESC(CFG_FACE_DETECT_PLAN_CMD, "face_detect_plan"),
    PLAN_DESC(CFG_INTRUSION_PLAN_CMD, "intrusion_plan"),
    PLAN_DESC(CFG_EMAIL_PLAN_CMD, "email_plan"),
    PLAN_DESC(CFG_SWITCH_OUT_PLAN_CMD, "switch_out_plan"),
    {.u32CfgId = CFG_HOLIDAY_CMD, .u32Size = sizeof(CFG_HOLIDAY_LIST_S), .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = nullptr, .pszName = "holiday_list", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = CFG_GA_PLAN_CMD, .u32Size = sizeof(GA_CHL_CFG_S), .u32KeyOffset = 0, .u32KeyLen = 4,
     .pDefault = nullptr, .pszName = "ga_plan", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = CFG_GA_BASIC_CMD, .u32Size = sizeof(GA_BASIC_CFG_S), .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = nullptr, .pszName = "ga_basic", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = CFG_GA_INFO_CMD, .u32Size = sizeof(GA_INFO_CFG_S), .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = nullptr, .pszName = "ga_info", .pstCodec = &g_stGaInfoCodec, .u32Flags = 0,
     .u32ViewOf = CFG_GA_PLAN_CMD, .u32ViewHead = CFG_GA_BASIC_CMD},
};

/* Camera inputs and outputs announced per camera channel (mapping index):
 * {input count, output count}. */
struct PLAN_SWITCH_NUM_S {
    uint32_t u32In = 0;
    uint32_t u32Out = 0;
};
// Guards g_mapSwitch, which the store-only setters, the clear call and the existence check all
// touch.
std::mutex g_mtxSwitch;
// Keyed by the camera's mapping index. It is filled only while no list is built; once lists exist,
// the announced inputs and outputs become nodes instead.
std::map<uint8_t, PLAN_SWITCH_NUM_S> g_mapSwitch;

bool SameCode(const VMP_RES_CODE_S &a, const VMP_RES_CODE_S &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// Generates the code of each channel, analog and digital, numbered from 1, and compares it with
// the one asked for. A code that differs in any byte is not a channel.
bool IsChlNode(const VMP_RES_CODE_S &stCode)
{
    uint32_t u32A = DEV_GET_ACHANN_NUM();
    for (uint32_t n = 1; n <= u32A + DEV_GET_DCHANN_NUM(); n++) {
        VMP_RES_CODE_S stChl{};
        CORE_GetChlResCode(n, &stChl);
        if (SameCode(stChl, stCode))
            return true;
    }
    return false;
}

/* A camera input or output {17, 0, m, 0, 7|8, 0, 0, n} announced for its
 * channel. */
bool IsIpcSwitchNode(const VMP_RES_CODE_S &stCode, uint8_t u8ResType)
{
    // Input and output numbers start at 1, so number 0 is refused before the map is searched.
    if (stCode.u8DevType != CORE_DEV_TYPE_IPC || stCode.u8ResType != u8ResType || stCode.u8ChlID == 0)
        return false;
    std::lock_guard<std::mutex> stLock(g_mtxSwitch);
    auto it = g_mapSwitch.find(stCode.u8MappingChlIndex);
    if (it == g_mapSwitch.end())
        return false;
    // With two inputs announced, numbers 1 and 2 exist and 3 does not. A camera that never
    // announced anything has no map entry and was refused above.
    uint32_t u32Num = u8ResType == CORE_RES_ALARM_IN ? it->second.u32In : it->second.u32Out;
    return stCode.u8ChlID <= u32Num;
}

// Tries the codes of the local inputs or outputs 1 to u32Num. Any resource type other than
// CORE_RES_ALARM_IN is treated as an output, so callers pass one of the two alarm types.
bool IsLocalIndexed(const VMP_RES_CODE_S &stCode, uint8_t u8ResType, uint32_t u32Num)
{
    for (uint32_t i = 1; i <= u32Num; i++) {
        VMP_RES_CODE_S stOwn{};
        if (u8ResType == CORE_RES_ALARM_IN)
            CORE_GetAlarmInResCode(i, &stOwn);
        else
            CORE_GetAlarmOutResCode(i, &stOwn);
        if (SameCode(stOwn, stCode))
            return true;
    }
    return false;
}

/* Whether the engine would hold a node of this kind for the code. */
bool NodeExists(const VMP_RES_CODE_S &stCode, uint32_t u32Type)
{
    switch (u32Type) {
    case PLAN_TYPE_ALARM_IN:
        return IsLocalIndexed(stCode, CORE_RES_ALARM_IN, DEV_GET_ALARM_IN_NUM()) ||
               IsIpcSwitchNode(stCode, CORE_RES_ALARM_IN);
    case PLAN_TYPE_SWITCH_OUT:
        return IsLocalIndexed(stCode, CORE_RES_ALARM_OUT, DEV_GET_ALARM_OUT_NUM()) ||
               IsIpcSwitchNode(stCode, CORE_RES_ALARM_OUT);
    case PLAN_TYPE_EMAIL: {
        VMP_RES_CODE_S stMail{};
        CORE_GetEmailResCode(&stMail);
        return SameCode(stMail, stCode);
    }
    case PLAN_TYPE_SNAP:
        // A snapshot plan exists only when the driver reports support as exactly 1, the same test
        // CreateChlNode uses when it builds the list.
        return DRV_DevSupportSnap() == 1 && IsChlNode(stCode);
    case PLAN_TYPE_RECORD_EXT:
    case PLAN_TYPE_GA:
        return false; /* built only by the engine itself */
    default:
        // The range test keeps an unknown kind from being accepted just because the code is a real
        // channel.
        return u32Type < PLAN_TYPE_NUM && IsChlNode(stCode);
    }
}

/* The record of an existing node: stored, else its start value. */
uint32_t ReadNode(const VMP_RES_CODE_S &stCode, uint32_t u32Type, CFG_PLAN_S *pstPlan)
{
    CFG_PLAN_S stPlan{};
    stPlan.stResCode = stCode;
    uint32_t u32Ret = Cfg_Get(PLAN_CfgIdOfType(u32Type), &stPlan);
    // No record yet is not an error. The struct is reset before the start value is built, so
    // nothing the failed read may have left in it is used.
    if (u32Ret == CFG_E_NOREC) {
        stPlan = CFG_PLAN_S{};
        stPlan.stResCode = stCode;
        // A camera's own video channel starts disabled and with no section. Every other code, such
        // as a local alarm input or an analog channel, starts enabled with one section from minute
        // 0 to minute 1440 on each day.
        if (stCode.u8DevType != CORE_DEV_TYPE_IPC || stCode.u8ResType != CORE_RES_VIDEO) {
            stPlan.u32Enable = 1;
            for (uint32_t d = 0; d < PLAN_DAY_NUM; d++)
                stPlan.au32Section[d][0] = PLAN_Section(0, 1440, 0);
        }
        u32Ret = BP_OK;
    }
    if (u32Ret != BP_OK)
        return u32Ret;
    // The kind is set from the request and not from the stored bytes, so the caller gets the kind
    // it asked for. The output is written only after the read has succeeded.
    stPlan.u32PlanType = u32Type;
    *pstPlan = stPlan;
    return BP_OK;
}

// Records how many inputs or outputs a camera has, for IsIpcSwitchNode to check against. Only
// camera codes are accepted, because the map key is the camera's mapping index.
uint32_t SetSwitchNum(const VMP_RES_CODE_S *pstChlCode, uint32_t u32Num, bool bIn)
{
    if (pstChlCode == nullptr)
        return BP_E_NULL;
    if (pstChlCode->u8DevType != CORE_DEV_TYPE_IPC)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> stLock(g_mtxSwitch);
    // Creates a zeroed entry on first use, so announcing the inputs of a new camera leaves its
    // outputs at 0, and a later call for one side keeps the count of the other.
    PLAN_SWITCH_NUM_S &stNum = g_mapSwitch[pstChlCode->u8MappingChlIndex];
    (bIn ? stNum.u32In : stNum.u32Out) = u32Num;
    return BP_OK;
}

} // namespace

// Gives 0 both for a kind out of range and for the two rows that have no id.
// PLAN_SetPlanEnableFlag relies on this to refuse kinds that cannot be saved.
uint32_t PLAN_CfgIdOfType(uint32_t u32Type) { return u32Type < PLAN_TYPE_NUM ? g_astTypes[u32Type].u32CfgId : 0; }

namespace {

/* ---- Store-only forms (no list built) ---- */

uint32_t StoreQuery(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, CFG_PLAN_S *pstPlan)
{
    // Null arguments are caught here because NodeExists and ReadNode use them without a check.
    if (pstCode == nullptr || pstPlan == nullptr)
        return BP_E_NULL;
    if (!NodeExists(*pstCode, u32Type)) {
        CORE_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "Can't find this plan!");
        return BP_E_GENERAL;
    }
    return ReadNode(*pstCode, u32Type, pstPlan);
}

// Builds the whole record from the arguments, so no earlier record has to be read. pTable must
// point to at least PLAN_TABLE_LEN bytes.
uint32_t StoreModify(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, const void *pTable, uint32_t u32Enable)
{
    if (pstCode == nullptr || pTable == nullptr)
        return BP_E_NULL;
    if (!NodeExists(*pstCode, u32Type))
        return BP_E_GENERAL;
    CFG_PLAN_S stPlan{};
    stPlan.u32Enable = u32Enable;
    stPlan.stResCode = *pstCode;
    stPlan.u32PlanType = u32Type;
    memcpy(stPlan.au32Section, pTable, PLAN_TABLE_LEN);
    uint32_t u32Ret = Cfg_Set(PLAN_CfgIdOfType(u32Type), &stPlan);
    if (u32Ret != BP_OK)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to modify plan info of conf file, err[%u]", u32Ret);
    return u32Ret;
}

// Reads the record, changes the flag and writes all of it back. When nothing was stored yet, this
// also saves the sections of the start value that ReadNode supplies. Read and save errors are both
// reported as BP_E_GENERAL, with the original code only in the log.
uint32_t StoreSetEnable(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, uint32_t u32Enable)
{
    if (pstCode == nullptr || !NodeExists(*pstCode, u32Type))
        return BP_E_PARAM;
    CFG_PLAN_S stPlan{};
    uint32_t u32Ret = ReadNode(*pstCode, u32Type, &stPlan);
    if (u32Ret == BP_OK) {
        stPlan.u32Enable = u32Enable;
        u32Ret = Cfg_Set(PLAN_CfgIdOfType(u32Type), &stPlan);
    }
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to modify plan info of conf file");
        return BP_E_GENERAL;
    }
    return BP_OK;
}

uint32_t StoreSwitchIn(const VMP_RES_CODE_S *pstChlCode, uint32_t u32Num)
{
    return SetSwitchNum(pstChlCode, u32Num, true);
}

uint32_t StoreSwitchOut(const VMP_RES_CODE_S *pstChlCode, uint32_t u32Num)
{
    return SetSwitchNum(pstChlCode, u32Num, false);
}

// There is nothing to add without lists: NodeExists works out from the device's channels whether a
// plan exists.
uint32_t StoreAddChl(const VMP_RES_CODE_S *pstCode)
{
    (void)pstCode;
    return BP_OK;
}

// Forgets the announced inputs and outputs of a camera, so their codes stop being accepted until
// they are announced again. Stored plan records stay. A null or non-camera code is accepted and
// changes nothing.
uint32_t StoreClear(const VMP_RES_CODE_S *pstCode)
{
    if (pstCode != nullptr && pstCode->u8DevType == CORE_DEV_TYPE_IPC) {
        std::lock_guard<std::mutex> stLock(g_mtxSwitch);
        g_mapSwitch.erase(pstCode->u8MappingChlIndex);
    }
    return BP_OK;
}

} // namespace

/* ---- The node lists ---- */

std::atomic<PLAN_LIST_S *> g_pastPlanLists{nullptr};

namespace {

// Shared by the nodes of all kinds and kept across rebuilds of the lists, so a rebuilt node gets a
// new id.
std::atomic<uint32_t> g_u32NodeSeq{0};

// The acquire load pairs with the release store in PLAN_BuildLists, so a thread that sees the
// pointer also sees the finished heads and nodes. Null means the store-only forms serve the call.
PLAN_LIST_S *Lists() { return g_pastPlanLists.load(std::memory_order_acquire); }

// Looks only at the device type and mapping index, so it matches a camera's channel as well as the
// inputs and outputs that belong to it. Use SameCode where one exact resource is meant.
bool SameChannel(const VMP_RES_CODE_S &a, const VMP_RES_CODE_S &b)
{
    return a.u8DevType == b.u8DevType && a.u8MappingChlIndex == b.u8MappingChlIndex;
}

/* The node of exactly this code; the caller holds the list's lock. */
PLAN_NODE_S *FindNode(PLAN_LIST_S &stList, const VMP_RES_CODE_S &stCode)
{
    // The list is a ring through stHead, which holds no plan itself. The walk ends on coming back
    // to the head, and an empty list ends at once because its head points to itself.
    for (PLAN_NODE_S *p = stList.stHead.pstNext; p != &stList.stHead; p = p->pstNext)
        if (SameCode(p->stPlan.stResCode, stCode))
            return p;
    return nullptr;
}

/* Removes every node of the channel (all) or the first one; the caller
 * holds the write lock. */
void RemoveChannelNodes(PLAN_LIST_S &stList, const VMP_RES_CODE_S &stCode, bool bAll)
{
    for (PLAN_NODE_S *p = stList.stHead.pstNext; p != &stList.stHead;) {
        // The next node is noted first, because p may be deleted before the loop moves on.
        PLAN_NODE_S *pstNext = p->pstNext;
        if (SameChannel(p->stPlan.stResCode, stCode)) {
            PLAN_ListUnlink(p);
            delete p;
            if (!bAll)
                return;
        }
        p = pstNext;
    }
}

/* The record of a node built at start; a record never written is the
 * empty one (disabled, no section). */
uint32_t ReadStartRecord(uint32_t u32CfgId, const VMP_RES_CODE_S &stCode, uint32_t u32Type, CFG_PLAN_S *pstPlan)
{
    CFG_PLAN_S stPlan{};
    stPlan.stResCode = stCode;
    uint32_t u32Ret = Cfg_Get(u32CfgId, &stPlan);
    if (u32Ret == CFG_E_NOREC) {
        // Clears the struct so that a missing record gives a disabled plan. This also wipes the
        // resource code, which is why it is set again below.
        stPlan = CFG_PLAN_S{};
        u32Ret = BP_OK;
    }
    if (u32Ret != BP_OK)
        return u32Ret;
    stPlan.stResCode = stCode;
    stPlan.u32PlanType = u32Type;
    *pstPlan = stPlan;
    return BP_OK;
}

/* The capture entry of a channel (145) as a type-7 node: two windows of
 * three seconds from their capture times, in seconds of the day. The entry
 * as stored ends after the second time: the reported section type word
 * that would follow is never stored, so it reads 0. */
uint32_t ReadGaRecord(uint32_t u32Chl, const VMP_RES_CODE_S &stCode, CFG_PLAN_S *pstPlan)
{
    GA_CHL_CFG_S stRec{};
    // The channel number goes into the first four bytes, where the ga_plan descriptor has its key,
    // so that Cfg_Get finds the entry of this channel.
    const uint32_t u32Key = u32Chl;
    memcpy(&stRec, &u32Key, sizeof(u32Key));
    uint32_t u32Ret = Cfg_Get(CFG_GA_PLAN_CMD, &stRec);
    if (u32Ret == CFG_E_NOREC) {
        stRec = GA_CHL_CFG_S{};
        u32Ret = BP_OK;
    }
    if (u32Ret != BP_OK) {
        PLAN_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to get ga plan conf,cmd:%u.", u32Ret, CFG_GA_PLAN_CMD);
        return u32Ret;
    }
    *pstPlan = CFG_PLAN_S{};
    pstPlan->stResCode = stCode;
    pstPlan->u32PlanType = PLAN_TYPE_GA;
    const uint32_t au32En[2] = {stRec.u32TimePoint1Enable, stRec.u32TimePoint2Enable};
    const uint32_t au32Time[2] = {stRec.u32TimePoint1, stRec.u32TimePoint2};
    for (uint32_t w = 0; w < 2; w++) {
        // A time point counts only when its flag is exactly 1; otherwise its words stay 0.
        if (au32En[w] != 1)
            continue;
        // Window w uses words 3w and 3w + 1 of the first day. A first time of 28800 (08:00:00)
        // gives words 0 and 1 the values 28800 and 28803, and a second time of 72000 gives words 3
        // and 4 the values 72000 and 72003. These are plain seconds, unlike the PLAN_Section
        // values in minutes that the other kinds hold.
        pstPlan->au32Section[0][3 * w] = au32Time[w];
        pstPlan->au32Section[0][3 * w + 1] = au32Time[w] + 3;
    }
    pstPlan->au32Section[0][2] = 0;
    // One active time point is enough to enable the node.
    pstPlan->u32Enable = (au32En[0] == 1 || au32En[1] == 1) ? 1 : 0;
    return BP_OK;
}

// A failed query counts as 0, so the capture nodes are then left out and the build goes on.
uint32_t GaAbility()
{
    uint32_t u32Val = 0;
    return BP_Ability_Get(3, &u32Val) == BP_OK ? u32Val : 0;
}

/* plan_CreateListNode: the node of channel u32Chl for a channel kind. */
uint32_t CreateChlNode(uint32_t u32Chl, PLAN_LIST_S &stList, uint32_t u32Type)
{
    // A kind the device does not offer is a success without a node. An error here would make
    // PLAN_BuildLists give up all the lists.
    if ((u32Type == PLAN_TYPE_SNAP && DRV_DevSupportSnap() != 1) || u32Type == PLAN_TYPE_RECORD_EXT ||
        (u32Type == PLAN_TYPE_GA && GaAbility() != 1))
        return BP_OK;
    VMP_RES_CODE_S stCode{};
    CORE_GetChlResCode(u32Chl, &stCode);
    CFG_PLAN_S stPlan{};
    uint32_t u32Ret = u32Type == PLAN_TYPE_GA ? ReadGaRecord(u32Chl, stCode, &stPlan)
                                              : ReadStartRecord(PLAN_CfgIdOfType(u32Type), stCode, u32Type, &stPlan);
    if (u32Ret != BP_OK) {
        // ReadGaRecord has already logged its own failure, so only the other kinds are logged
        // here.
        if (u32Type != PLAN_TYPE_GA)
            PLAN_LOG(BP_LOG_ERROR, u32Ret, "Failed to get plan conf");
        return u32Ret;
    }
    PLAN_NODE_S *pstNode = PLAN_NewNode(stPlan);
    if (pstNode == nullptr)
        return BP_E_NOMEM;
    // The record is read and the node made before the lock is taken, so it is held only while the
    // node is linked in.
    std::unique_lock lk(stList.mtx);
    PLAN_ListAppend(stList, pstNode);
    return BP_OK;
}

/* Nodes keyed by local indexed codes (alarm inputs, outputs, e-mail). */
uint32_t CreateIndexedNode(PLAN_LIST_S &stList, uint32_t u32Type, const VMP_RES_CODE_S &stCode)
{
    CFG_PLAN_S stPlan{};
    const uint32_t u32Ret = ReadStartRecord(PLAN_CfgIdOfType(u32Type), stCode, u32Type, &stPlan);
    if (u32Ret != BP_OK)
        return u32Ret;
    PLAN_NODE_S *pstNode = PLAN_NewNode(stPlan);
    if (pstNode == nullptr)
        return BP_E_NOMEM;
    std::unique_lock lk(stList.mtx);
    PLAN_ListAppend(stList, pstNode);
    return BP_OK;
}

/* One plan node per resource of the type; 0 or the first failing code. */
uint32_t CreatePlanList(PLAN_LIST_S &stList, uint32_t u32Type)
{
    uint32_t u32Ret = BP_OK;
    if (u32Type == PLAN_TYPE_ALARM_IN) {
        // Stops at the first failure, and the caller then drops the whole build. Running out of
        // memory is not logged here, as PLAN_BuildLists logs the failed build.
        for (uint32_t i = 1; i <= DEV_GET_ALARM_IN_NUM() && u32Ret == BP_OK; i++) {
            VMP_RES_CODE_S stCode{};
            CORE_GetAlarmInResCode(i, &stCode);
            if ((u32Ret = CreateIndexedNode(stList, u32Type, stCode)) != BP_OK && u32Ret != BP_E_NOMEM)
                PLAN_LOG(BP_LOG_ERROR, u32Ret, "Failed to get plan conf");
        }
        return u32Ret;
    }
    if (u32Type == PLAN_TYPE_EMAIL) {
        VMP_RES_CODE_S stCode{};
        CORE_GetEmailResCode(&stCode);
        if ((u32Ret = CreateIndexedNode(stList, u32Type, stCode)) != BP_OK && u32Ret != BP_E_NOMEM)
            PLAN_LOG(BP_LOG_ERROR, u32Ret, "Failed to get email plan cfg");
        return u32Ret;
    }
    if (u32Type == PLAN_TYPE_SWITCH_OUT) {
        for (uint32_t i = 1; i <= DEV_GET_ALARM_OUT_NUM() && u32Ret == BP_OK; i++) {
            VMP_RES_CODE_S stCode{};
            CORE_GetAlarmOutResCode(i, &stCode);
            if ((u32Ret = CreateIndexedNode(stList, u32Type, stCode)) != BP_OK && u32Ret != BP_E_NOMEM)
                PLAN_LOG(BP_LOG_ERROR, u32Ret, "Failed to get switch out plan cfg");
        }
        return u32Ret;
    }
    /* Bound cameras first, in the order of the camera list, then the
     * analog channels. */
    const uint32_t u32Max = DEV_GET_DCHANN_NUM();
    // At least one element is allocated, so a device without digital channels still hands the
    // store a real buffer. The nothrow form turns lack of memory into a return code.
    std::unique_ptr<CFG_IPC_INFO_S[]> pastIpc(new (std::nothrow) CFG_IPC_INFO_S[u32Max == 0 ? 1 : u32Max]);
    if (pastIpc == nullptr) {
        PLAN_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory!");
        return BP_E_NOMEM;
    }
    CFG_IPC_LIST_S stIpcList{0, pastIpc.get()};
    if ((u32Ret = Cfg_Get(CFG_IPC_LIST_CMD, &stIpcList)) != BP_OK) {
        PLAN_LOG(BP_LOG_ERROR, u32Ret, "Failed to get binded IPC list!");
        return u32Ret;
    }
    // The count comes from the store, the buffer size from the device. A count of 20 on a device
    // with 16 digital channels is cut to 16, so the loop stays inside the buffer.
    const uint32_t u32Bound = std::min(stIpcList.u32Count, u32Max);
    for (uint32_t i = 0; i < u32Bound; i++)
        if ((u32Ret = CreateChlNode(pastIpc[i].stResCode.u8ChlID, stList, u32Type)) != BP_OK) {
            PLAN_LOG(BP_LOG_ERROR, u32Ret, "Failed to create list node!");
            return u32Ret;
        }
    // Numbers the analog channels from 1. The order of these loops is the order of the nodes in
    // the list, since each new node is appended at the tail.
    for (uint32_t n = 1; n <= DEV_GET_ACHANN_NUM(); n++)
        if ((u32Ret = CreateChlNode(n, stList, u32Type)) != BP_OK) {
            PLAN_LOG(BP_LOG_ERROR, u32Ret, "Failed to create list node!");
            return u32Ret;
        }
    return BP_OK;
}

void FreeListNodes(PLAN_LIST_S &stList)
{
    std::unique_lock lk(stList.mtx);
    for (PLAN_NODE_S *p = stList.stHead.pstNext; p != &stList.stHead;) {
        PLAN_NODE_S *pstNext = p->pstNext;
        delete p;
        p = pstNext;
    }
    // The head is linked to itself again, so the list is a valid empty one and may be walked,
    // filled or freed once more.
    stList.stHead.pstNext = stList.stHead.pstPrev = &stList.stHead;
}

/* A camera's input (output) nodes 1..n; the caller holds the write lock. */
uint32_t RebuildSwitchNodes(PLAN_LIST_S &stList, const VMP_RES_CODE_S &stChl, uint32_t u32Num, bool bIn)
{
    // The new count replaces the old one: all nodes of this camera in the list go first, and a
    // count of 0 therefore just removes them.
    RemoveChannelNodes(stList, stChl, true);
    const uint32_t u32Type = bIn ? PLAN_TYPE_ALARM_IN : PLAN_TYPE_SWITCH_OUT;
    // The number is stored in the one-byte u8ChlID, so it is capped at 255. A count of 300 builds
    // nodes 1 to 255 and does not wrap round to number 0.
    for (uint32_t i = 1; i <= u32Num && i <= 255; i++) {
        CFG_PLAN_S stPlan{};
        stPlan.stResCode = stChl;
        stPlan.stResCode.u8ResType = bIn ? CORE_RES_ALARM_IN : CORE_RES_ALARM_OUT;
        stPlan.stResCode.u8ChlID = static_cast<uint8_t>(i);
        // Keeps the code apart from stPlan, which Cfg_Get fills and the fallback below resets. It
        // is put back before the node is made, so FindNode can match it.
        const VMP_RES_CODE_S stKey = stPlan.stResCode;
        // Any failed read, not just a missing record, leads to the start value.
        if (Cfg_Get(PLAN_CfgIdOfType(u32Type), &stPlan) != BP_OK) {
            stPlan = CFG_PLAN_S{};
            PLAN_AllDay(&stPlan);
            // PLAN_AllDay has just set the flag to 1. Inputs start disabled with the all-day
            // sections already in place, while outputs start enabled.
            stPlan.u32Enable = bIn ? 0 : 1;
        }
        stPlan.stResCode = stKey;
        stPlan.u32PlanType = u32Type;
        PLAN_NODE_S *pstNode = PLAN_NewNode(stPlan);
        if (pstNode == nullptr) {
            if (!bIn) {
                PLAN_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc.");
                RemoveChannelNodes(stList, stChl, true);
            }
            return BP_E_NOMEM;
        }
        PLAN_ListAppend(stList, pstNode);
    }
    return BP_OK;
}

uint32_t AddSwitchNodes(const VMP_RES_CODE_S *pstChlCode, uint32_t u32Num, bool bIn)
{
    if (pstChlCode == nullptr) {
        PLAN_LOG(BP_LOG_ERROR, BP_E_NULL, "NULL Pointer.");
        return BP_E_NULL;
    }
    PLAN_LIST_S *pastLists = Lists();
    {
        // A camera counts as known when its channel has a node in the record list. This shared
        // lock ends with the block, before the lock of the other list is taken, so two list locks
        // are not held together.
        std::shared_lock lk(pastLists[PLAN_TYPE_RECORD].mtx);
        if (FindNode(pastLists[PLAN_TYPE_RECORD], *pstChlCode) == nullptr)
            return BP_E_PARAM;
    }
    PLAN_LIST_S &stList = pastLists[bIn ? PLAN_TYPE_ALARM_IN : PLAN_TYPE_SWITCH_OUT];
    // Held through removal and rebuild, so a reader sees either the old set of nodes or the new
    // one, never a part of it.
    std::unique_lock lk(stList.mtx);
    return RebuildSwitchNodes(stList, *pstChlCode, u32Num, bIn);
}

/* Saves a record under its kind's id; the caller logs. */
uint32_t SaveRecord(uint32_t u32Type, const CFG_PLAN_S &stPlan)
{
    return Cfg_Set(PLAN_CfgIdOfType(u32Type), &stPlan);
}

} // namespace

// Leaves one section, minute 0 to 1440, in the first slot of each day and clears all other slots.
// It also enables the plan, so a caller that wants it disabled must reset the flag afterwards.
void PLAN_AllDay(CFG_PLAN_S *pstPlan)
{
    pstPlan->u32Enable = 1;
    for (uint32_t d = 0; d < PLAN_DAY_NUM; d++) {
        for (uint32_t k = 0; k < PLAN_SECTION_NUM; k++)
            pstPlan->au32Section[d][k] = 0;
        pstPlan->au32Section[d][0] = PLAN_Section(0, 1440, 0);
    }
}

// Makes a node that belongs to no list yet. The caller owns it until PLAN_ListAppend, after which
// the list functions delete it. Gives null when memory runs out.
PLAN_NODE_S *PLAN_NewNode(const CFG_PLAN_S &stPlan)
{
    auto *pstNode = new (std::nothrow) PLAN_NODE_S{};
    if (pstNode == nullptr)
        return nullptr;
    uint32_t u32Seq = g_u32NodeSeq.fetch_add(1, std::memory_order_relaxed) + 1;
    // The low four bits hold the kind and the upper 28 the sequence number. The fifth node made,
    // of kind 3, gets (5 << 4) | 3 = 83. The mask makes the sequence part start over after 2^28
    // nodes, and a kind above 15 would no longer fit.
    pstNode->u32Id = ((u32Seq & 0x0FFFFFFFu) << 4) | (stPlan.u32PlanType & 0xFu);
    pstNode->stPlan = stPlan;
    return pstNode;
}

// Links the node in just before the head, which is the tail of the ring. The head must already
// point to itself or to valid nodes, and on a list in use the caller holds the write lock.
void PLAN_ListAppend(PLAN_LIST_S &stList, PLAN_NODE_S *pstNode)
{
    PLAN_NODE_S *pstTail = stList.stHead.pstPrev;
    pstNode->pstPrev = pstTail;
    pstNode->pstNext = &stList.stHead;
    pstTail->pstNext = pstNode;
    stList.stHead.pstPrev = pstNode;
}

// Takes the node out of its ring without deleting it, which is left to the caller. The node must
// be linked, because both neighbours are written to.
void PLAN_ListUnlink(PLAN_NODE_S *pstNode)
{
    pstNode->pstPrev->pstNext = pstNode->pstNext;
    pstNode->pstNext->pstPrev = pstNode->pstPrev;
    pstNode->pstNext = pstNode->pstPrev = nullptr;
}

// The exchange gives the pointer to one caller only, so a second call finds null and returns. From
// then on new calls are served by the store-only forms.
void PLAN_FreeLists()
{
    PLAN_LIST_S *pastLists = g_pastPlanLists.exchange(nullptr, std::memory_order_acq_rel);
    if (pastLists == nullptr)
        return;
    for (uint32_t t = 0; t < PLAN_TYPE_NUM; t++)
        FreeListNodes(pastLists[t]);
    delete[] pastLists;
}

// Builds a complete new set on the side and publishes it only when all kinds succeeded. On failure
// the set in use is left as it was, and any cause is reported as BP_E_NOMEM.
uint32_t PLAN_BuildLists()
{
    auto *pastLists = new (std::nothrow) PLAN_LIST_S[PLAN_TYPE_NUM];
    if (pastLists == nullptr) {
        PLAN_LOG(BP_LOG_SEVERE, BP_E_NOMEM, "Out Of Memory!");
        return BP_E_NOMEM;
    }
    // All heads are set up before the first list is filled, because the failure path walks every
    // list, including those not yet reached.
    for (uint32_t t = 0; t < PLAN_TYPE_NUM; t++)
        pastLists[t].stHead.pstNext = pastLists[t].stHead.pstPrev = &pastLists[t].stHead;
    for (uint32_t t = 0; t < PLAN_TYPE_NUM; t++) {
        if (CreatePlanList(pastLists[t], t) != BP_OK) {
            for (uint32_t k = 0; k < PLAN_TYPE_NUM; k++)
                FreeListNodes(pastLists[k]);
            delete[] pastLists;
            PLAN_LOG(BP_LOG_SEVERE, BP_E_NOMEM, "Failed To Init Plan Dlist!");
            return BP_E_NOMEM;
        }
    }
    // The old set goes only once the new one is complete. Between these two steps the pointer is
    // null, and a call arriving then uses the store-only forms.
    PLAN_FreeLists();
    g_pastPlanLists.store(pastLists, std::memory_order_release);
    return BP_OK;
}

// Copies the node's plan out while the shared lock is held, so the caller gets a consistent record
// and no pointer into the list. A kind out of range ends up as not found, like an unknown code.
uint32_t plan_QueryPlanNode(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, CFG_PLAN_S *pstPlan)
{
    PLAN_LIST_S *pastLists = Lists();
    if (pastLists == nullptr)
        return StoreQuery(pstCode, u32Type, pstPlan);
    if (pstCode == nullptr || pstPlan == nullptr)
        return BP_E_NULL;
    if (u32Type < PLAN_TYPE_NUM) {
        PLAN_LIST_S &stList = pastLists[u32Type];
        std::shared_lock lk(stList.mtx);
        if (const PLAN_NODE_S *pstNode = FindNode(stList, *pstCode); pstNode != nullptr) {
            *pstPlan = pstNode->stPlan;
            return BP_OK;
        }
    }
    PLAN_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "Can't find this plan!");
    return BP_E_GENERAL;
}

// Replaces the flag and the sections of an existing plan; it does not create one. pTable must
// point to at least PLAN_TABLE_LEN bytes. The write lock is held over the save, so changes to one
// list reach the store and the node in the same order.
uint32_t plan_ModifyPlanNode(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, const void *pTable, uint32_t u32Enable)
{
    PLAN_LIST_S *pastLists = Lists();
    if (pastLists == nullptr)
        return StoreModify(pstCode, u32Type, pTable, u32Enable);
    if (pstCode == nullptr || pTable == nullptr)
        return BP_E_NULL;
    if (u32Type >= PLAN_TYPE_NUM)
        return BP_E_GENERAL;
    PLAN_LIST_S &stList = pastLists[u32Type];
    std::unique_lock lk(stList.mtx);
    PLAN_NODE_S *pstNode = FindNode(stList, *pstCode);
    if (pstNode == nullptr)
        return BP_E_GENERAL;
    // Changes are made on a copy, so the node stays untouched if the save fails.
    CFG_PLAN_S stNew = pstNode->stPlan;
    stNew.u32Enable = u32Enable;
    memcpy(stNew.au32Section, pTable, PLAN_TABLE_LEN);
    const uint32_t u32NodeType = stNew.u32PlanType;
    // These two kinds have no configuration id, so a change to them lives only in the node and is
    // gone after a rebuild.
    if (u32NodeType != PLAN_TYPE_RECORD_EXT && u32NodeType != PLAN_TYPE_GA) {
        /* Store first: a refused save leaves the node as the store has it. */
        const uint32_t u32Ret = SaveRecord(u32NodeType, stNew);
        if (u32Ret != BP_OK) {
            PLAN_LOG(BP_LOG_ERROR, u32Ret, "Failed to modify plan info of conf file, err[%u]", u32Ret);
            return u32Ret;
        }
    }
    pstNode->stPlan = stNew;
    return BP_OK;
}

uint32_t PLAN_SetPlanEnableFlag(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, uint32_t u32Enable)
{
    PLAN_LIST_S *pastLists = Lists();
    if (pastLists == nullptr)
        return StoreSetEnable(pstCode, u32Type, u32Enable);
    // Kinds without a configuration id are refused here, as the flag could not be saved, whereas
    // plan_ModifyPlanNode accepts them and changes the node alone.
    if (pstCode == nullptr || u32Type >= PLAN_TYPE_NUM || PLAN_CfgIdOfType(u32Type) == 0)
        return BP_E_PARAM;
    PLAN_LIST_S &stList = pastLists[u32Type];
    std::unique_lock lk(stList.mtx);
    PLAN_NODE_S *pstNode = FindNode(stList, *pstCode);
    if (pstNode == nullptr)
        return BP_E_PARAM;
    // As in plan_ModifyPlanNode, the copy is saved first and reaches the node only on success.
    CFG_PLAN_S stNew = pstNode->stPlan;
    stNew.u32Enable = u32Enable;
    if (SaveRecord(u32Type, stNew) != BP_OK) {
        PLAN_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to modify plan info of conf file");
        return BP_E_GENERAL;
    }
    pstNode->stPlan = stNew;
    return BP_OK;
}

uint32_t PLAN_AddPlanNode4SwitchIn(const VMP_RES_CODE_S *pstChlCode, uint32_t u32Num)
{
    if (Lists() == nullptr)
        return StoreSwitchIn(pstChlCode, u32Num);
    return AddSwitchNodes(pstChlCode, u32Num, true);
}

uint32_t PLAN_AddPlanNode4SwitchOut(const VMP_RES_CODE_S *pstChlCode, uint32_t u32Num)
{
    if (Lists() == nullptr)
        return StoreSwitchOut(pstChlCode, u32Num);
    return AddSwitchNodes(pstChlCode, u32Num, false);
}

// Gives a newly added channel one node per kind. The nodes start disabled and with no section;
// nothing is read from the store. Snapshot and capture support is not tested here, unlike in
// CreateChlNode.
uint32_t PLAN_AddChlPlanNode(const VMP_RES_CODE_S *pstCode)
{
    PLAN_LIST_S *pastLists = Lists();
    if (pastLists == nullptr)
        return StoreAddChl(pstCode);
    if (pstCode == nullptr)
        return BP_E_NULL;
    for (uint32_t t = 0; t < PLAN_TYPE_NUM; t++) {
        // Alarm input nodes are keyed by single inputs and come from PLAN_AddPlanNode4SwitchIn, so
        // a channel code gets none. The extra record kind is added only when the device has
        // third-stream digital channels by DEV_GET_THIRD_DCHANN_NUM.
        if (t == PLAN_TYPE_ALARM_IN || (t == PLAN_TYPE_RECORD_EXT && DEV_GET_THIRD_DCHANN_NUM() == 0))
            continue;
        CFG_PLAN_S stPlan{};
        stPlan.stResCode = *pstCode;
        stPlan.u32PlanType = t;
        // If memory runs out partway, the clear call below takes out the nodes added to the
        // earlier lists. No list lock is held at that point, which matters because the clear call
        // locks each list itself.
        PLAN_NODE_S *pstNode = PLAN_NewNode(stPlan);
        if (pstNode == nullptr) {
            (void)__PLAN_SendClearPlanEvent(pstCode);
            return BP_E_NOMEM;
        }
        std::unique_lock lk(pastLists[t].mtx);
        PLAN_ListAppend(pastLists[t], pstNode);
    }
    return BP_OK;
}

// Removes the channel's nodes from the lists one lock at a time, then sends the clear event.
// Stored records are not deleted.
uint32_t __PLAN_SendClearPlanEvent(const VMP_RES_CODE_S *pstCode)
{
    PLAN_LIST_S *pastLists = Lists();
    if (pastLists == nullptr)
        return StoreClear(pstCode);
    if (pstCode == nullptr)
        return BP_E_NULL;
    for (uint32_t t = 0; t < PLAN_TYPE_NUM; t++) {
        std::unique_lock lk(pastLists[t].mtx);
        /* A camera has one alarm-output node per output besides its
         * channel's own: all of them go, as all its inputs do. */
        RemoveChannelNodes(pastLists[t], *pstCode, t == PLAN_TYPE_ALARM_IN || t == PLAN_TYPE_SWITCH_OUT);
    }
    // The module pointer may be null. A missing module or a failed send is only logged and the
    // call still returns BP_OK, since the nodes are already gone.
    PLAN_MOD_S *pstMod = g_pstPlanMod.load(std::memory_order_acquire);
    VMP_RES_CODE_S stData = *pstCode;
    BP_EVENT_S stEv = {.u32Major = PLAN_EVT_CLEAR_MAJOR, .u32Minor = PLAN_EVT_CLEAR_MINOR,
                       .u32DataLen = sizeof(stData), .pData = &stData};
    if (pstMod == nullptr || BP_SendEvent(pstMod->stMod.hModHandle, &stEv) != BP_OK)
        PLAN_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to send event.");
    return BP_OK;
}

// Copies the state and last section of a node for tests. Both outputs are written only when true
// is returned, and they must not be null.
bool PLAN_NodeStateForTest(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, uint32_t *pu32State,
                           uint32_t *pu32Section)
{
    PLAN_LIST_S *pastLists = Lists();
    if (pastLists == nullptr || pstCode == nullptr || u32Type >= PLAN_TYPE_NUM)
        return false;
    std::shared_lock lk(pastLists[u32Type].mtx);
    const PLAN_NODE_S *pstNode = FindNode(pastLists[u32Type], *pstCode);
    if (pstNode == nullptr)
        return false;
    *pu32State = pstNode->u32State;
    *pu32Section = pstNode->u32LastSection;
    return true;
}


// Returns the static table, which the caller must not free. The count is optional and is worked
// out from the array, so a new descriptor needs no other change here.
const CFG_DESC_S *PLAN_CfgDescs(uint32_t *pu32Num)
{
    if (pu32Num != nullptr)
        *pu32Num = sizeof(g_astDescs) / sizeof(g_astDescs[0]);
    return g_astDescs;
}

// Clears the announced counts, the lists and the holiday state, so the next test starts in
// store-only mode. The node sequence is not reset, so tests should not expect fixed ids.
void PLAN_ResetForTest()
{
    {
        std::lock_guard<std::mutex> stLock(g_mtxSwitch);
        g_mapSwitch.clear();
    }
    PLAN_FreeLists();
    PLAN_HolidayReset();
}
