/*
 * Holidays: the stored list (record 126, changed through the add, delete,
 * modify and enable commands 123 to 127), its bitmap and the client
 * messages 616 to 620.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/bp/bp_time.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/frame/user_func.h"
#include "src/plan/plan_internal.h"
#include "src/vmp_msg/vmp_msg_plan.h"

namespace {

// Turns the stored holiday list into a bitmap that answers whether a date is a holiday, and serves
// the client requests that change or list the entries. A change passes through Begin, then
// HolidayStoreSet, which rewrites the whole list under g_mtxStore, then Finish, which logs,
// rebuilds the bitmap and answers. RebuildFromStore reads the list back and swaps the new bitmap
// in under g_mtxMap, so lookups follow what was stored and not what was asked for. The query reads
// the store and leaves the bitmap alone. Until PLAN_InitHoliday or a change has built it, the
// bitmap is empty.
constexpr uint32_t kYearLast = PLAN_HOLIDAY_YEAR0 + PLAN_HOLIDAY_YEARS - 1;
// Answered when the request decoded but lacks the holiday or date blocks the handler needs.
constexpr uint32_t kE_Undecodable = 50101;
constexpr uint32_t kE_HolidayInvalid = 50237;
constexpr uint32_t kE_HolidayFull = 50240;

/* The bitmap in force. A rebuild is made aside and copied in under the
 * lock, so the tick sees the old or the new map, never a part of one. */
std::mutex g_mtxMap;
// One word per month, with day d in bit d: the 5th is 1 << 5 = 0x20, and bit 0 stays clear. Rows
// count from PLAN_HOLIDAY_YEAR0.
PLAN_HOLIDAY_S g_stMap{};

/* Serialises the read-change-write of the stored list. */
std::mutex g_mtxStore;

// Guards the array indexes for both marking and lookup. Months count from 0, so December is 11.
bool InMap(uint32_t u32Year, uint32_t u32Month)
{
    return u32Year >= PLAN_HOLIDAY_YEAR0 && u32Year <= kYearLast && u32Month <= 11;
}

// Bits are ORed in, so overlapping holidays add up. A year outside the map is dropped without an
// error, which lets a yearly holiday run past the last year kept.
void MarkDays(PLAN_HOLIDAY_S *pstMap, uint32_t u32Year, uint32_t u32Month, uint32_t u32From, uint32_t u32To)
{
    if (!InMap(u32Year, u32Month))
        return;
    for (uint32_t d = u32From; d <= u32To && d <= 31; d++)
        if (d >= 1)
            pstMap->au32Map[u32Year - PLAN_HOLIDAY_YEAR0][u32Month] |= 1u << d;
}

// Month length is not considered: day 31 of a 30-day month passes and sets a bit that no real date
// looks up.
bool DayOk(uint32_t u32Day) { return u32Day >= 1 && u32Day <= 31; }

/* plan_MarkHolidayRange: start to end inclusive, month by month across
 * years; months outside 0..11 and days outside 1..31 mark nothing. */
void MarkRange(PLAN_HOLIDAY_S *pstMap, uint32_t y1, uint32_t m1, uint32_t d1, uint32_t y2, uint32_t m2, uint32_t d2)
{
    if (m1 > 11 || m2 > 11 || !DayOk(d1) || !DayOk(d2))
        return;
    // Months are numbered continuously so that the loop can step over a year's end: December 2024
    // is 2024 * 12 + 11 = 24299 and January 2025 is 24300.
    const uint32_t u32First = y1 * 12 + m1;
    const uint32_t u32Last = y2 * 12 + m2;
    if (u32First > u32Last)
        return;
    for (uint32_t k = u32First; k <= u32Last; k++) {
        const uint32_t y = k / 12;
        const uint32_t m = k % 12;
        // The first month starts at d1, the last ends at d2, and those between are marked whole.
        // 24 December to 2 January gives 24..31, then 1..2. Within one month both limits apply, so
        // d1 after d2 marks nothing.
        const uint32_t u32From = k == u32First ? d1 : 1;
        const uint32_t u32To = k == u32Last ? d2 : 31;
        MarkDays(pstMap, y, m, u32From, u32To);
    }
}

/* Whether a holiday's start and end lie in the years kept and in order. */
bool RangeValid(const CFG_HOLIDAY_DATE_S &s, const CFG_HOLIDAY_DATE_S &e)
{
    // Years are checked here, months and days are merely compared; MarkRange does the range check
    // on those.
    if (s.u32Year < PLAN_HOLIDAY_YEAR0 || s.u32Year > kYearLast || e.u32Year < PLAN_HOLIDAY_YEAR0 ||
        e.u32Year > kYearLast)
        return false;
    if (s.u32Year != e.u32Year)
        return s.u32Year < e.u32Year;
    if (s.u32Month != e.u32Month)
        return s.u32Month < e.u32Month;
    // Equal days pass, which is how a one-day holiday is written.
    return s.u32Day <= e.u32Day;
}

/* Day of the month of a date given by week; false when no such day. */
bool ByWeek(uint32_t u32Year, const CFG_HOLIDAY_DATE_S &st, uint32_t *pu32Day)
{
    *pu32Day = BP_GetDateofMonth(u32Year, st.u32Month, st.u32Week, st.u8Weekday);
    return *pu32Day != 0;
}

// Picks the marking by u32DateKind (0 by date, 1 by week) and u32Repeat (0 once, 1 every year). An
// entry that does not give a valid range leaves the map as it was.
void MarkEntry(const CFG_HOLIDAY_S &h, PLAN_HOLIDAY_S *pstMap)
{
    const CFG_HOLIDAY_DATE_S &s = h.stStart;
    const CFG_HOLIDAY_DATE_S &e = h.stEnd;
    if (h.u32DateKind == 0 && h.u32Repeat == 0) {
        if (RangeValid(s, e))
            MarkRange(pstMap, s.u32Year, s.u32Month, s.u32Day, e.u32Year, e.u32Month, e.u32Day);
        return;
    }
    if (h.u32DateKind == 1 && h.u32Repeat == 0) {
        uint32_t u32D1 = 0, u32D2 = 0;
        // The week form must be turned into days first, because RangeValid and MarkRange work on
        // u32Day. The entry itself is const, so the days found go into copies.
        if (!ByWeek(s.u32Year, s, &u32D1) || !ByWeek(e.u32Year, e, &u32D2))
            return;
        CFG_HOLIDAY_DATE_S s2 = s, e2 = e;
        s2.u32Day = u32D1;
        e2.u32Day = u32D2;
        if (RangeValid(s2, e2))
            MarkRange(pstMap, s2.u32Year, s2.u32Month, s2.u32Day, e2.u32Year, e2.u32Month, e2.u32Day);
        return;
    }
    if (h.u32DateKind == 0 && h.u32Repeat == 1) {
        // The stored years take part in this check alone; the loop then uses just month and day. A
        // holiday over New Year therefore passes when its stored end year is the later one, as
        // with December 2024 to January 2025.
        if (!RangeValid(s, e))
            return;
        for (uint32_t y = PLAN_HOLIDAY_YEAR0; y <= kYearLast; y++) {
            /* An end month before the start month runs into the next year. */
            const uint32_t y2 = e.u32Month < s.u32Month ? y + 1 : y;
            MarkRange(pstMap, y, s.u32Month, s.u32Day, y2, e.u32Month, e.u32Day);
        }
        return;
    }
    /* Every year by week, and every other combination. */
    for (uint32_t y = PLAN_HOLIDAY_YEAR0; y <= kYearLast; y++) {
        // The days are worked out anew for each year, since the same week and weekday fall on
        // different dates. A year lacking either day is skipped and the others are still marked.
        uint32_t u32D1 = 0, u32D2 = 0;
        if (ByWeek(y, s, &u32D1) && ByWeek(y, e, &u32D2))
            MarkRange(pstMap, y, s.u32Month, u32D1, y, e.u32Month, u32D2);
    }
}

/* ---- The stored list and its commands ---- */

CFG_HOLIDAY_S *FindSlot(CFG_HOLIDAY_LIST_S &stList, uint32_t u32Index)
{
    // The count comes from stored data and is capped so that the search stays inside the array.
    const uint32_t u32Count = std::min(stList.u32Count, PLAN_HOLIDAY_MAX);
    for (uint32_t i = 0; i < u32Count; i++)
        if (stList.astHoliday[i].u32Index == u32Index)
            return &stList.astHoliday[i];
    return nullptr;
}

// Checks what add and modify may store. Days, weeks and years are not checked here; they are
// judged when the map is built.
bool EntryFieldsOk(const CFG_HOLIDAY_S &h)
{
    return h.u32Index < PLAN_HOLIDAY_MAX && h.u32DateKind <= 1 && h.u32Repeat <= 1 && h.stStart.u32Month <= 11 &&
           h.stEnd.u32Month <= 11;
}

/* The store's side of 123 to 127: 0; 102 an index or field out of range
 * or no such entry; 112 the list is full or the slot taken; else the
 * store's code. The entries are kept from the front, in the order added. */
uint32_t HolidayStoreSet(uint32_t u32Cmd, const void *pBlock)
{
    // Held from the read to the write. Without it two commands could start from the same list, and
    // the later write would undo the earlier change.
    std::lock_guard<std::mutex> lk(g_mtxStore);
    auto pstList = std::make_unique<CFG_HOLIDAY_LIST_S>();
    uint32_t u32Ret = Cfg_Get(CFG_HOLIDAY_CMD, pstList.get());
    if (u32Ret != BP_OK)
        return u32Ret;
    CFG_HOLIDAY_LIST_S &stList = *pstList;
    stList.u32Count = std::min(stList.u32Count, PLAN_HOLIDAY_MAX);
    CFG_HOLIDAY_S stIn{};
    // Add and modify bring a whole entry with its dates. Delete and enable are handed the shorter
    // message block, so a longer copy would read past its end; the rest of stIn stays zero.
    memcpy(&stIn, pBlock, (u32Cmd == CFG_HOLIDAY_ADD_CMD || u32Cmd == CFG_HOLIDAY_MODIFY_CMD) ? 88 : 48);
    stIn.szName[sizeof(stIn.szName) - 1] = '\0';
    CFG_HOLIDAY_S *pstSlot = FindSlot(stList, stIn.u32Index);
    switch (u32Cmd) {
    case CFG_HOLIDAY_ADD_CMD:
        if (!EntryFieldsOk(stIn))
            return BP_E_PARAM;
        // u32Index is the key of an entry, not its place in the array, so a second entry with the
        // same index is refused.
        if (pstSlot != nullptr || stList.u32Count >= PLAN_HOLIDAY_MAX)
            return BP_E_GENERAL;
        stList.astHoliday[stList.u32Count++] = stIn;
        break;
    case CFG_HOLIDAY_MODIFY_CMD:
        if (!EntryFieldsOk(stIn) || pstSlot == nullptr)
            return BP_E_PARAM;
        *pstSlot = stIn;
        break;
    case CFG_HOLIDAY_DEL_CMD: {
        if (pstSlot == nullptr)
            return BP_E_PARAM;
        const size_t i = static_cast<size_t>(pstSlot - stList.astHoliday);
        // Closes the gap to keep the entries contiguous. With 5 entries and i = 1, 5 - 1 - 1 = 3
        // entries move down to places 1 to 3, and place 4 is then cleared. For the last entry the
        // length is 0.
        memmove(&stList.astHoliday[i], &stList.astHoliday[i + 1], (stList.u32Count - i - 1) * sizeof(CFG_HOLIDAY_S));
        stList.astHoliday[--stList.u32Count] = CFG_HOLIDAY_S{};
        break;
    }
    case CFG_HOLIDAY_ENABLE_CMD:
        if (pstSlot == nullptr)
            return BP_E_PARAM;
        // Takes the flag alone from the request; name, dates and kind stay as stored.
        pstSlot->u32Enable = stIn.u32Enable;
        break;
    default:
        return BP_E_PARAM;
    }
    // The work so far was on a private copy, so the refusals above leave the store untouched.
    return Cfg_Set(CFG_HOLIDAY_CMD, &stList);
}

/* Reads the list and puts its bitmap in force; a failed read keeps the
 * bitmap in force. */
uint32_t RebuildFromStore()
{
    std::unique_ptr<CFG_HOLIDAY_LIST_S> pstList(new (std::nothrow) CFG_HOLIDAY_LIST_S{});
    if (pstList == nullptr) {
        PLAN_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Out of memory!");
        return BP_E_NOMEM;
    }
    const uint32_t u32Ret = Cfg_Get(CFG_HOLIDAY_CMD, pstList.get());
    if (u32Ret != BP_OK)
        return u32Ret;
    // Must start zeroed: PLAN_BuildHolidayMap sets bits and clears none, so building over the old
    // map would keep the days of deleted holidays.
    auto pstMap = std::make_unique<PLAN_HOLIDAY_S>();
    PLAN_BuildHolidayMap(pstList.get(), pstMap.get());
    // Taken after the slow part, so lookups wait for the copy and not for the store.
    std::lock_guard<std::mutex> lk(g_mtxMap);
    g_stMap = *pstMap;
    return BP_OK;
}

/* ---- Handlers ---- */

uint32_t Hmod(void *pvMod) { return static_cast<CORE_MOD_S *>(pvMod)->hModHandle; }

/* IE 2 of the request: nullptr when it has none. */
const VMP_USER_LOG_INFO_S *UserOf(VMP_MSG_OBJ_S *pstObj)
{
    BP_MSG_IE_S *pstIe = nullptr;
    // A block shorter than the structure counts as absent, so its fields are not read past the
    // end.
    if (BP_FindMsgIE(pstObj->pstReqMsg, VMP_IE_USER_LOG, &pstIe) != BP_OK || pstIe == nullptr ||
        pstIe->u16Len < sizeof(VMP_USER_LOG_INFO_S))
        return nullptr;
    return static_cast<const VMP_USER_LOG_INFO_S *>(BP_IeBody(pstIe));
}

/* The configuration right (bQuery: a live login only). A request without
 * IE 2 is refused; a module's own inner login is trusted only when it did
 * not come through the gateway. */
uint32_t CheckUser(VMP_MSG_OBJ_S *pstObj, void *pvMod, const VMP_USER_LOG_INFO_S *pstUser, bool bQuery)
{
    if (pstUser == nullptr)
        return BP_E_NOAUTH;
    // The inner login id alone is not enough: with a request from the gateway it goes on to the
    // ordinary check below.
    if (pstUser->u32LoginID == VMP_LOGIN_ID_INNER && !CORE_IsFromGateway(Hmod(pvMod), pstObj->pstReqMsg))
        return BP_OK;
    const std::string strName = VMP_UserName(*pstUser);
    const uint32_t u32Ret = bQuery ? USER_CheckLoginId(pstUser->u32LoginID, strName.c_str())
                                   : USER_CheckAuth(strName.c_str(), pstUser->u32LoginID, nullptr, 0);
    if (u32Ret != BP_OK)
        PLAN_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]USER_CheckAuth failed.", u32Ret);
    return u32Ret;
}

void SendRsp(VMP_MSG_OBJ_S *pstObj, void *pvMod, uint32_t u32Status)
{
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    pstRsp->u8Type = u32Status == BP_OK ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    // The status field has 16 bits; the codes defined here, up to 50240, fit below 65536.
    pstRsp->u16Status = static_cast<uint16_t>(u32Status);
    const uint32_t u32Ret = BP_SendRespMsg(Hmod(pvMod), pstRsp);
    if (u32Ret != BP_OK)
        PLAN_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]SendResponse Failed.", u32Ret);
    // The response is released whether or not the send worked, and the pointer is cleared so that
    // the object keeps no reference to it. A handler therefore calls this last and once.
    BP_FreeMsgData(pstRsp);
    pstObj->pstRspMsg = nullptr;
}

// pstUser must not be null. The handlers get here only after Begin left BP_OK, which it does not
// do without a user.
void OptLog(uint16_t u16Minor, const VMP_USER_LOG_INFO_S *pstUser)
{
    (void)CORE_WriteOptLog(3, u16Minor, nullptr, VMP_UserName(*pstUser).c_str(), &pstUser->stUserAddr);
}

/* Steps 1 and 2 of every change: the response made, the request decoded,
 * the right checked. false when nothing is to be answered. */
bool Begin(VMP_MSG_OBJ_S *pstObj, void *pvMod, bool bQuery, uint32_t *pu32Status,
           const VMP_USER_LOG_INFO_S **ppstUser)
{
    if (VMP_CreateRspMsg(pstObj, nullptr) != BP_OK) {
        PLAN_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to create response msg.");
        return false;
    }
    *ppstUser = UserOf(pstObj);
    const uint32_t u32Dec = VMP_Decode_Req(pstObj);
    // A missing user outranks a decoding error, so such a request is answered with BP_E_NOAUTH
    // even if it is malformed too.
    if (*ppstUser == nullptr)
        *pu32Status = BP_E_NOAUTH;
    else if (u32Dec != BP_OK)
        *pu32Status = u32Dec;
    else
        *pu32Status = CheckUser(pstObj, pvMod, *ppstUser, bQuery);
    return true;
}

/* Steps 4 to 6 once the store took the change. */
void Finish(VMP_MSG_OBJ_S *pstObj, void *pvMod, uint16_t u16Minor, const VMP_USER_LOG_INFO_S *pstUser,
            uint32_t u32Status)
{
    OptLog(u16Minor, pstUser);
    const uint32_t u32Ret = RebuildFromStore();
    // An error from the change itself goes out first; otherwise the client gets the result of the
    // rebuild.
    SendRsp(pstObj, pvMod, u32Status != BP_OK ? u32Status : u32Ret);
}

uint32_t AddOrModify(VMP_MSG_OBJ_S *pstObj, void *pvMod, bool bAdd)
{
    auto *pst = static_cast<VMP_ADD_HOLIDAY_MSG_S *>(pstObj);
    uint32_t u32Status = BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = nullptr;
    if (!Begin(pstObj, pvMod, false, &u32Status, &pstUser))
        return BP_E_FAILED;
    // Two date blocks are needed: block 0 is the start and block 1 the end.
    if (u32Status == BP_OK && (pst->stHoliday.pstIe == nullptr || pst->stDates.At(0) == nullptr ||
                               pst->stDates.At(1) == nullptr))
        u32Status = kE_Undecodable;
    if (u32Status != BP_OK) {
        SendRsp(pstObj, pvMod, u32Status);
        return u32Status;
    }
    CFG_HOLIDAY_S stHoliday{};
    // The message block fills the front of the entry and the two dates are laid in after it,
    // giving the full entry that HolidayStoreSet copies for these commands.
    memcpy(&stHoliday, pst->stHoliday.Body(), sizeof(VMP_HOLIDAY_S));
    memcpy(&stHoliday.stStart, pst->stDates.At(0), sizeof(CFG_HOLIDAY_DATE_S));
    memcpy(&stHoliday.stEnd, pst->stDates.At(1), sizeof(CFG_HOLIDAY_DATE_S));
    stHoliday.szName[sizeof(stHoliday.szName) - 1] = '\0';
    uint32_t u32Ret = HolidayStoreSet(bAdd ? CFG_HOLIDAY_ADD_CMD : CFG_HOLIDAY_MODIFY_CMD, &stHoliday);
    if (u32Ret != BP_OK) {
        // The store's general codes become holiday codes for the client. For add, kE_HolidayFull
        // stands for a full list and also for an index already in use.
        if (bAdd)
            u32Ret = u32Ret == BP_E_GENERAL ? kE_HolidayFull : u32Ret == BP_E_PARAM ? kE_HolidayInvalid : u32Ret;
        else if (u32Ret == BP_E_PARAM)
            u32Ret = kE_HolidayInvalid;
        PLAN_LOG(BP_LOG_ERROR, u32Ret, "Failed to %s holiday to Cfg File!, err[%u]", bAdd ? "add" : "modify", u32Ret);
        SendRsp(pstObj, pvMod, u32Ret);
        return u32Ret;
    }
    Finish(pstObj, pvMod, bAdd ? 559 : 561, pstUser, BP_OK);
    return BP_OK;
}

} // namespace

// Adds the enabled entries to a map the caller has zeroed. An entry counts as enabled when
// u32Enable is exactly 1.
void PLAN_BuildHolidayMap(const CFG_HOLIDAY_LIST_S *pstList, PLAN_HOLIDAY_S *pstMap)
{
    if (pstList == nullptr || pstMap == nullptr)
        return;
    const uint32_t u32Count = std::min(pstList->u32Count, PLAN_HOLIDAY_MAX);
    for (uint32_t i = 0; i < u32Count; i++)
        if (pstList->astHoliday[i].u32Enable == 1)
            MarkEntry(pstList->astHoliday[i], pstMap);
}

uint32_t PLAN_InitHoliday()
{
    const uint32_t u32Ret = RebuildFromStore();
    // Lack of memory has already been logged by RebuildFromStore, so it is not logged twice.
    if (u32Ret != BP_OK && u32Ret != BP_E_NOMEM)
        PLAN_LOG(BP_LOG_ERROR, u32Ret, "Failed to get holiday info from Cfg File!, err[%d]", static_cast<int>(u32Ret));
    return u32Ret;
}

bool PLAN_IsHoliday(uint32_t u32Year, uint32_t u32Month, uint32_t u32Day)
{
    // Must come before the lookup: it keeps the indexes inside the array and the shift below 32.
    // Dates outside the map are simply not holidays.
    if (!InMap(u32Year, u32Month) || !DayOk(u32Day))
        return false;
    std::lock_guard<std::mutex> lk(g_mtxMap);
    return (g_stMap.au32Map[u32Year - PLAN_HOLIDAY_YEAR0][u32Month] >> u32Day) & 1u;
}

// Empties the bitmap in memory; the stored list stays and the next rebuild brings its days back.
void PLAN_HolidayReset()
{
    std::lock_guard<std::mutex> lk(g_mtxMap);
    g_stMap = PLAN_HOLIDAY_S{};
}

uint32_t PLAN_AddHoliday(VMP_MSG_OBJ_S *pstObj, void *pvMod) { return AddOrModify(pstObj, pvMod, true); }

uint32_t PLAN_ModifyHoliday(VMP_MSG_OBJ_S *pstObj, void *pvMod) { return AddOrModify(pstObj, pvMod, false); }

uint32_t PLAN_DelHoliday(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    auto *pst = static_cast<VMP_DEL_HOLIDAY_MSG_S *>(pstObj);
    uint32_t u32Status = BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = nullptr;
    if (!Begin(pstObj, pvMod, false, &u32Status, &pstUser))
        return BP_E_FAILED;
    if (u32Status == BP_OK && pst->stHolidays.At(0) == nullptr)
        u32Status = kE_Undecodable;
    if (u32Status == BP_OK) {
        // Deletes the first holiday of the request; further ones are not looked at.
        const VMP_HOLIDAY_S &stFirst = *pst->stHolidays.At(0);
        if (stFirst.u32Index >= PLAN_HOLIDAY_MAX) {
            PLAN_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Holiday Index[%u]", stFirst.u32Index);
            u32Status = BP_E_PARAM;
        } else if ((u32Status = HolidayStoreSet(CFG_HOLIDAY_DEL_CMD, &stFirst)) != BP_OK) {
            PLAN_LOG(BP_LOG_ERROR, u32Status, "Failed to del holiday from Cfg File!, err[%u]", u32Status);
        }
    }
    if (u32Status != BP_OK) {
        SendRsp(pstObj, pvMod, u32Status);
        return u32Status;
    }
    Finish(pstObj, pvMod, 560, pstUser, BP_OK);
    return BP_OK;
}

uint32_t PLAN_EnableHoliday(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    auto *pst = static_cast<VMP_ENABLE_HOLIDAY_MSG_S *>(pstObj);
    uint32_t u32Status = BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = nullptr;
    if (!Begin(pstObj, pvMod, false, &u32Status, &pstUser))
        return BP_E_FAILED;
    if (u32Status == BP_OK && pst->stHolidays.At(0) == nullptr)
        u32Status = kE_Undecodable;
    if (u32Status != BP_OK) {
        SendRsp(pstObj, pvMod, u32Status);
        return u32Status;
    }
    /* The first refusal ends the loop; what was applied before it stays
     * and the bitmap follows the store. */
    for (uint32_t i = 0; i < pst->stHolidays.Count(); i++) {
        const VMP_HOLIDAY_S &st = *pst->stHolidays.At(i);
        // Each pass reads and writes the whole list. With three entries and the second refused,
        // the first stays stored, the third is not tried, and the client gets the second's code.
        const uint32_t u32Ret = HolidayStoreSet(CFG_HOLIDAY_ENABLE_CMD, &st);
        if (u32Ret != BP_OK) {
            PLAN_LOG(BP_LOG_ERROR, u32Ret, "Failed to enable/disable holiday to Cfg File!, err[%u], Index[%u]", u32Ret,
                     st.u32Index);
            u32Status = u32Ret;
            break;
        }
    }
    // Runs after a refusal too, because earlier entries may already have changed the store.
    Finish(pstObj, pvMod, 562, pstUser, u32Status);
    return u32Status;
}

uint32_t PLAN_QueryHoliday(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    auto *pst = static_cast<VMP_QRY_HOLIDAY_LIST_MSG_S *>(pstObj);
    uint32_t u32Status = BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = nullptr;
    if (!Begin(pstObj, pvMod, true, &u32Status, &pstUser))
        return BP_E_FAILED;
    auto pstList = std::make_unique<CFG_HOLIDAY_LIST_S>();
    if (u32Status == BP_OK)
        u32Status = Cfg_Get(CFG_HOLIDAY_CMD, pstList.get());
    // The list was created zeroed, so the count is 0 when the user check failed and nothing was
    // read.
    const uint32_t u32Count = std::min(pstList->u32Count, PLAN_HOLIDAY_MAX);
    if (u32Status == BP_OK) {
        // The counts are set before encoding and the blocks are filled after it. Each holiday
        // needs two dates.
        pst->stHolidays.SetCount(u32Count);
        pst->stDates.SetCount(2 * u32Count);
        if ((u32Status = VMP_Encode_Rsp(pst)) != BP_OK)
            PLAN_LOG(BP_LOG_ERROR, u32Status, "Failed to encode response msg, err[%u]", u32Status);
    }
    if (u32Status == BP_OK) {
        for (uint32_t i = 0; i < u32Count; i++) {
            const CFG_HOLIDAY_S &h = pstList->astHoliday[i];
            memcpy(pst->stHolidays.At(i), &h, sizeof(VMP_HOLIDAY_S));
            memcpy(pst->stDates.At(i), &h.stStart, sizeof(VMP_HOLIDAY_DATE_S));
            // The starts come first, then the ends: with 3 holidays, holiday 1 has its start in
            // block 1 and its end in block 3 + 1 = 4. For one holiday this is the order
            // AddOrModify reads.
            memcpy(pst->stDates.At(u32Count + i), &h.stEnd, sizeof(VMP_HOLIDAY_DATE_S));
        }
    }
    SendRsp(pstObj, pvMod, u32Status);
    return u32Status;
}
