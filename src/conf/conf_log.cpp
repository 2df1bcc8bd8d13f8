/*
 * Log query (1601) and paged log query (1602) on the operation log kept by
 * the platform's special log, with the flash fallback for a board whose
 * index answers read status 1.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "src/conf/conf_handlers.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// Most records one query returns. It sizes the buffer of the plain query and caps the page of the
// paged one.
constexpr uint32_t kLogMax = 2000;

// The times are compared with the stored record times, so a caller that receives local time must
// convert it before filling this in.
struct LogFilter {
    uint16_t u16Major;
    uint16_t u16Minor;
    uint32_t u32Start;
    uint32_t u32End;
};

// u32First counts from 1, and pBuf must hold u32Count records. The whole query structure is
// overwritten first, so nothing from an earlier use remains. Callers look at its read status after
// a failure to decide on the flash fallback.
uint32_t __CONF_Log_QueryFromDud(const LogFilter &f, uint32_t u32First, uint32_t u32Count, void *pBuf,
                                 BP_LOG_SPEC_QUERY_S *pstQuery)
{
    *pstQuery = BP_LOG_SPEC_QUERY_S{f.u16Major, f.u16Minor, f.u32Start, f.u32End, u32First, u32Count, pBuf, 0, 0, 0};
    return BP_LOG_SpecLogQuery(pstQuery);
}

/* The flash fallback: every matching record read oldest first, turned
 * round so the newest is number 1, and the asked window copied. */
uint32_t __CONF_Log_QryLogFromFlash(const LogFilter &f, uint32_t u32First, uint32_t u32Count, uint8_t *pu8Out,
                                    uint32_t *pu32Ret, uint32_t *pu32Total)
{
    *pu32Ret = 0;
    *pu32Total = 0;
    // Major type in the low half, minor type in the high half: major 3 with minor 520 becomes
    // 0x02080003.
    const uint32_t u32Type = static_cast<uint32_t>(f.u16Major) | (static_cast<uint32_t>(f.u16Minor) << 16);
    uint32_t n = 0;
    uint32_t u32Ret = BP_LOG_SpecLogNumQuery(u32Type, f.u32Start, f.u32End, &n);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to BP_LOG_SpecLogNumQuery,err is %lu.", static_cast<unsigned long>(u32Ret));
        return CONF_E_LOG_QUERY;
    }
    // No match is a success with both counts left at 0.
    if (n == 0)
        return BP_OK;
    std::vector<uint8_t> vecAll;
    try {
        vecAll.resize(static_cast<size_t>(n) * BP_LOG_SPEC_REC_LEN);
    } catch (const std::bad_alloc &) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc log query memory!");
        return BP_E_NOMEM;
    }
    // The count and the read are separate calls, so the window below is worked out from m, the
    // number actually read, and not from n.
    uint32_t m = 0;
    u32Ret = BP_LOG_SpecLogRead(u32Type, f.u32Start, f.u32End, vecAll.data(), n, &m);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get log info!,err is %lu", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    *pu32Total = n;
    // A window that starts past the last record is a success with no records, though the total is
    // already set. Number 0 is excluded because it would map to index m, one past the newest
    // record.
    if (m < u32First || u32First == 0)
        return BP_OK;
    // With m = 50, first 41 and count 20, only min(10, 20) = 10 records are left to copy.
    const uint32_t u32Copy = std::min(m - u32First + 1, u32Count);
    for (uint32_t i = 0; i < u32Copy; i++) {
        /* Record number r (from 1, newest first) is read index m - r. */
        const uint32_t u32Src = m - (u32First + i);
        // In that example the first record copied is read index 9 and the last is index 0, the
        // oldest.
        memcpy(pu8Out + static_cast<size_t>(i) * BP_LOG_SPEC_REC_LEN,
               vecAll.data() + static_cast<size_t>(u32Src) * BP_LOG_SPEC_REC_LEN, BP_LOG_SPEC_REC_LEN);
    }
    *pu32Ret = u32Copy;
    return BP_OK;
}

/* A full page (2000 entries of three IEs) is larger than a message's
 * default room: the answer then gets a message of its own size. */
uint32_t RoomForPage(VMP_LOG_QUERY_BY_PAGE_MSG_S *pstMsg, uint32_t u32Num)
{
    // Each entry takes three IE headers and three bodies, and the total adds one more IE. The sum
    // is made in 64 bits before it is compared with the default room.
    const uint64_t u64Need = BP_MSG_HEAD_LEN + static_cast<uint64_t>(u32Num) *
                                                   (3 * sizeof(BP_MSG_IE_S) + sizeof(VMP_LOG_ENTRY_S) +
                                                    sizeof(VMP_LOG_DETAIL_S) + sizeof(VMP_LOG_EXTRA_S)) +
                             sizeof(BP_MSG_IE_S) + sizeof(VMP_U32_S);
    if (u64Need <= BP_MSG_DEFAULT_CAP)
        return BP_OK;
    BP_MSG_HEAD_S *pstBig = nullptr;
    uint32_t u32Ret = BP_CreateLengthMsg(gpstConfMod->stMod.u32ModId, static_cast<uint32_t>(u64Need), &pstBig);
    // The old response is still attached at this point, so the caller can send the error with it.
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to BP_malloc.");
        return BP_E_NOMEM;
    }
    // The header is carried over before the old message is freed, and the content length restarts
    // at 0 because nothing has been encoded into the new message yet.
    memcpy(pstBig, pstMsg->pstRspMsg, BP_MSG_HEAD_LEN);
    pstBig->u32ContentLength = 0;
    BP_FreeMsgData(pstMsg->pstRspMsg);
    // Cleared before the new message is attached, so the object doesn't keep a pointer to freed
    // memory.
    pstMsg->pstRspMsg = nullptr;
    return VMP_CreateRspMsg(pstMsg, pstBig);
}

// The time is a separate argument because the plain query answers in local time and the paged one
// with the stored time. The user name is left to the callers, which copy it in different ways.
void FillEntry(const CORE_OPT_LOG_S &stRec, uint32_t u32Time, VMP_LOG_ENTRY_S *pstOut)
{
    pstOut->u32Time = u32Time;
    pstOut->u16MajorType = stRec.u16Major;
    pstOut->u16MinorType = stRec.u16Minor;
    memcpy(pstOut->szResCode, stRec.szResName, sizeof(pstOut->szResCode));
    pstOut->stClientAddr = stRec.stClientAddr;
}

} // namespace

// Answers with at most kLogMax records, starting at number 1. The client's range is in local time:
// it is converted to the log's time for the query, and each record's time is converted back for
// the answer.
uint32_t CONF_Log_QueryProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_LOG_QUERY_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "vmp_decode_req failed");
        return u32Ret;
    }
    CFG_DST_S stDst{};
    u32Ret = Cfg_Get(CFG_DST_CMD, &stDst);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get DST info");
        return u32Ret;
    }
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg .err is %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    // The offset is preset to 0 and the call's result is dropped, so a failure here doesn't stop
    // the query.
    int32_t s32Off = 0;
    (void)CORE_GetReginOffMins(&s32Off);
    // The bias counts only when the enable value is exactly 1.
    const uint8_t u8Bias = static_cast<uint8_t>(stDst.u16Enable == 1 ? stDst.u16Bias : 0);
    const VMP_TIME_RANGE_S stRange = *pstMsg->stRange.Body();
    BP_ZONE_TIME_S stZone{u8Bias, s32Off, stRange.u32Begin};
    const int64_t s64Start = static_cast<int64_t>(stRange.u32Begin) - BP_ZoneOffsetWithDST(&stZone);
    // The offset depends on the time it is asked for, so the end gets its own: a range may begin
    // in standard time and end in daylight time.
    stZone.u32Time = stRange.u32End;
    const int64_t s64End = static_cast<int64_t>(stRange.u32End) - BP_ZoneOffsetWithDST(&stZone);
    // The subtraction is done in signed 64 bits and then limited. With begin 0 and an offset of
    // 28800 the start is -28800, which becomes 0 instead of wrapping to 4294938496.
    LogFilter f{pstMsg->stType.Body()->u16MajorType, pstMsg->stType.Body()->u16MinorType,
                static_cast<uint32_t>(std::max<int64_t>(s64Start, 0)),
                static_cast<uint32_t>(std::clamp<int64_t>(s64End, 0, UINT32_MAX))};
    // The log right is checked without a channel code. It comes after the response is created, so
    // a refusal can be answered.
    u32Ret = CONF_CheckAuth(pstMsg->stUserLog.Body(), nullptr, USER_AUTH_LOG);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to CheckAuth. err is %d", static_cast<int>(u32Ret));
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    /* One buffer for the module's life: conf answers one query at a time,
     * and a fresh 256000 bytes per query costs more in page faults than
     * the query itself. */
    static std::unique_ptr<uint8_t[]> s_pu8Buf(new (std::nothrow) uint8_t[kLogMax * BP_LOG_SPEC_REC_LEN]);
    const std::unique_ptr<uint8_t[]> &pu8Buf = s_pu8Buf;
    // The nothrow form makes a failed allocation show up here as a null pointer instead of an
    // exception.
    if (pu8Buf == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc log query memory!");
        CONF_SendObjRsp(pstMsg, BP_E_NOMEM);
        return BP_E_NOMEM;
    }
    BP_LOG_SPEC_QUERY_S stQuery{};
    uint32_t u32Num = 0;
    u32Ret = __CONF_Log_QueryFromDud(f, 1, kLogMax, pu8Buf.get(), &stQuery);
    if (u32Ret == 0) {
        // Limited to the buffer's size, since the loop below reads this many records from it.
        u32Num = std::min(stQuery.u32RetNum, kLogMax);
    } else {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "BP_LOG_SpecLogQuery failed. ERR[%lu]", static_cast<unsigned long>(u32Ret));
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to __CONF_Log_QueryFromDud.Err[%lu],Rdstatus[%lu]",
                 static_cast<unsigned long>(u32Ret), static_cast<unsigned long>(stQuery.u32ReadStatus));
        uint32_t u32Total = 0;
        // Only read status 1 leads to the flash copy. With another status, or when the fallback
        // fails too, the count is 0 and the client gets a normal answer without entries. The total
        // is only there because the helper needs somewhere to put it.
        if (stQuery.u32ReadStatus == 1 &&
            __CONF_Log_QryLogFromFlash(f, 1, kLogMax, pu8Buf.get(), &u32Num, &u32Total) != 0) {
            CONF_LOG(BP_LOG_ERROR, 0, "Failed to __CONF_Log_QryLogFromFlash.");
            u32Num = 0;
        }
    }
    // The count must be known when the response is encoded; the entries are written in place after
    // that.
    pstMsg->stEntries.SetCount(u32Num);
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode_rsp");
        CONF_SendObjRsp(pstMsg, CONF_E_ENCODE);
        return u32Ret;
    }
    for (uint32_t i = 0; i < u32Num; i++) {
        CORE_OPT_LOG_S stRec{};
        // Records lie BP_LOG_SPEC_REC_LEN bytes apart in a plain byte buffer, so each is copied
        // into a proper structure before its fields are read.
        memcpy(&stRec, pu8Buf.get() + static_cast<size_t>(i) * BP_LOG_SPEC_REC_LEN, sizeof(stRec));
        // The offset is looked up for each record's own time, so entries on either side of a
        // daylight-saving change are each shifted correctly.
        stZone.u32Time = stRec.u32Time;
        VMP_LOG_ENTRY_S *pstOut = pstMsg->stEntries.At(i);
        FillEntry(stRec, static_cast<uint32_t>(stRec.u32Time + BP_ZoneOffsetToLocal(&stZone)), pstOut);
        memcpy(pstOut->szUserName, reinterpret_cast<const uint8_t *>(&stRec) + offsetof(CORE_OPT_LOG_S, szUserName),
               sizeof(pstOut->szUserName));
    }
    CONF_SendObjRsp(pstMsg, 0, true);
    return 0;
}

// Returns one numbered page with the total count. The response is created first, so the failures
// from decoding onwards can be answered.
uint32_t CONF_Log_QueryByPageProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_LOG_QUERY_BY_PAGE_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg .err is %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "vmp_decode_req failed");
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    /* A client always names its user; only inner requests may leave it out. */
    if (pstMsg->stUserLog.u32Present == 0 && CORE_IsFromGateway(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg)) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "Failed to CheckAuth. err is %d", static_cast<int>(BP_E_NOAUTH));
        CONF_SendObjRsp(pstMsg, BP_E_NOAUTH);
        return BP_E_NOAUTH;
    }
    // An inner request that does name a user is checked like a client's.
    if (pstMsg->stUserLog.u32Present != 0) {
        u32Ret = CONF_CheckAuth(pstMsg->stUserLog.Body(), nullptr, USER_AUTH_LOG);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to CheckAuth. err is %d", static_cast<int>(u32Ret));
            CONF_SendObjRsp(pstMsg, u32Ret);
            return u32Ret;
        }
    }
    const VMP_LOG_PAGE_S stPage = *pstMsg->stPage.Body();
    // Page numbers start at 1; with 0 the unsigned subtraction below would wrap round.
    if (stPage.u32PageNo == 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid page number 0.");
        CONF_SendObjRsp(pstMsg, BP_E_PARAM);
        return BP_E_PARAM;
    }
    /* The records of the page asked for, the extra ones after it included. */
    const uint64_t u64First = static_cast<uint64_t>(stPage.u32PageNo - 1) * stPage.u32PageSize + 1;
    // Page 3 of size 20 with 1 extra record starts at 2 * 20 + 1 = 41 and asks for 21 records. The
    // extra records lengthen the page but don't move its start, and the 64-bit sum can't wrap.
    uint64_t u64Count = stPage.u32PageSize;
    if (pstMsg->stPageExtra.u32Present != 0)
        u64Count += pstMsg->stPageExtra.Body()->u32Value;
    const uint32_t u32Count = static_cast<uint32_t>(std::min<uint64_t>(u64Count, kLogMax));
    // The count is 0 when the page size is 0 and no extra records are asked for. The query takes a
    // 32-bit record number, so page 4000000 of size 2000, which starts at 7999998001, is refused
    // instead of being cut down to a wrong page.
    if (u32Count == 0 || u64First > UINT32_MAX) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_LOG_PAGE, "u32LogQryNum=%lu is err.", static_cast<unsigned long>(u32Count));
        CONF_SendObjRsp(pstMsg, CONF_E_LOG_PAGE);
        return CONF_E_LOG_PAGE;
    }
    const uint32_t u32First = static_cast<uint32_t>(u64First);
    // This buffer is sized for the page asked for and freed on return, unlike the lasting one of
    // the plain query.
    std::unique_ptr<uint8_t[]> pu8Buf(new (std::nothrow) uint8_t[static_cast<size_t>(u32Count) * BP_LOG_SPEC_REC_LEN]);
    if (pu8Buf == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to BP_malloc.");
        CONF_SendObjRsp(pstMsg, BP_E_NOMEM);
        return BP_E_NOMEM;
    }
    // The range is used as received, with no time zone conversion, and the entries below likewise
    // carry the stored time.
    const LogFilter f{pstMsg->stType.Body()->u16MajorType, pstMsg->stType.Body()->u16MinorType,
                      pstMsg->stRange.Body()->u32Begin, pstMsg->stRange.Body()->u32End};
    BP_LOG_SPEC_QUERY_S stQuery{};
    uint32_t u32Num = 0;
    uint32_t u32Total = 0;
    u32Ret = __CONF_Log_QueryFromDud(f, u32First, u32Count, pu8Buf.get(), &stQuery);
    if (u32Ret == 0) {
        u32Num = stQuery.u32RetNum;
        u32Total = stQuery.u32Total;
    } else {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to BP_LOG_SpecLogQuery. Err[%lu]", static_cast<unsigned long>(u32Ret));
        // A failed query becomes a success if the flash fallback delivers. Otherwise the client
        // gets an error code, where the plain query would send an empty list.
        u32Ret = stQuery.u32ReadStatus != 1
                     ? CONF_E_LOG_QUERY
                     : __CONF_Log_QryLogFromFlash(f, u32First, u32Count, pu8Buf.get(), &u32Num, &u32Total);
        if (u32Ret != 0) {
            CONF_SendObjRsp(pstMsg, u32Ret);
            return u32Ret;
        }
    }
    // The buffer holds u32Count records, so no more than that may be read back.
    u32Num = std::min(u32Count, u32Num);
    // This may replace the response message, so it has to come before anything is encoded into it.
    u32Ret = RoomForPage(pstMsg, u32Num);
    if (u32Ret != 0) {
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    // Three runs of equal length: element i of each one describes the same record.
    pstMsg->stEntries.SetCount(u32Num);
    pstMsg->stTexts.SetCount(u32Num);
    pstMsg->stExtras.SetCount(u32Num);
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to VMP_Encode_Rsp.");
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    for (uint32_t i = 0; i < u32Num; i++) {
        CORE_OPT_LOG_S stRec{};
        memcpy(&stRec, pu8Buf.get() + static_cast<size_t>(i) * BP_LOG_SPEC_REC_LEN, sizeof(stRec));
        VMP_LOG_ENTRY_S *pstOut = pstMsg->stEntries.At(i);
        FillEntry(stRec, stRec.u32Time, pstOut);
        // The copy is bounded by both field sizes and always ends in a 0 byte.
        CONF_CopyText(pstOut->szUserName, sizeof(pstOut->szUserName), stRec.szUserName, sizeof(stRec.szUserName));
        CONF_CopyText(pstMsg->stTexts.At(i)->szText, sizeof(VMP_LOG_DETAIL_S), stRec.szDetail, sizeof(stRec.szDetail));
        // The link flag byte and the byte after it travel together as one 16-bit value, in the
        // machine's own byte order.
        uint16_t u16Extra = 0;
        memcpy(&u16Extra, reinterpret_cast<const uint8_t *>(&stRec) + offsetof(CORE_OPT_LOG_S, u8LinkFlag),
               sizeof(u16Extra));
        pstMsg->stExtras.At(i)->u16Extra = u16Extra;
    }
    // Written even when the page is empty, so a client that asks past the last page still learns
    // how many records the query counted.
    pstMsg->stTotal.Body()->u32Value = u32Total;
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}
