/*
 * The operation log's writers.
 */
#include "src/frame/core_optlog.h"

#include <cstring>

#include "platform/sys/sys_clock.h"
#include "src/frame/core_res.h"

namespace {

/* Copies a text of at most ulField - 1 characters and a NUL; the source is
 * read no further than ulField bytes (it may be a fixed field without
 * NUL). */
void CopyField(char *pszDst, size_t ulField, const char *pszSrc)
{
    size_t ulLen = strnlen(pszSrc, ulField);
    // A source that fills its field without a NUL makes strnlen return ulField itself, and one
    // byte is given up for the terminator: a 20-byte name keeps 19 characters. ulField must be at
    // least 1, or the subtraction wraps.
    if (ulLen > ulField - 1)
        ulLen = ulField - 1;
    memcpy(pszDst, pszSrc, ulLen);
    pszDst[ulLen] = '\0';
}

} // namespace

uint32_t CORE_FillOptLog(uint16_t u16Major, uint16_t u16Minor, const VMP_RES_CODE_S *pstResCode,
                         const char *pszUserName, const BP_ADDR_S *pstClientAddr, CORE_OPT_LOG_S *pstLog)
{
    if (pstLog == nullptr)
        return BP_E_NULL;
    // The whole record goes to the log as raw bytes, so optional fields left out below and the
    // reserved bytes must not carry old stack contents.
    memset(pstLog, 0, sizeof(*pstLog));
    pstLog->u32Time = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    pstLog->u16Major = u16Major;
    pstLog->u16Minor = u16Minor;
    // A code that cannot be translated is logged like no resource at all; the wipe removes
    // whatever the failed call may have put there.
    if (pstResCode != nullptr && CORE_TransResCodeToStr(pstResCode, pstLog->szResName) != BP_OK)
        memset(pstLog->szResName, 0, sizeof(pstLog->szResName));
    if (pszUserName != nullptr)
        CopyField(pstLog->szUserName, sizeof(pstLog->szUserName), pszUserName);
    if (pstClientAddr != nullptr)
        memcpy(&pstLog->stClientAddr, pstClientAddr, sizeof(pstLog->stClientAddr));
    return BP_OK;
}

uint32_t CORE_WriteOptLogRec(const CORE_OPT_LOG_S *pstLog)
{
    if (pstLog == nullptr)
        return BP_E_NULL;
    return BP_LOG_SpecLogWrite(pstLog, sizeof(*pstLog));
}

uint32_t CORE_WriteOptLog(uint16_t u16Major, uint16_t u16Minor, const VMP_RES_CODE_S *pstResCode,
                          const char *pszUserName, const BP_ADDR_S *pstClientAddr)
{
    // The fill fails only for a null output, which cannot happen with a local record, so its
    // result is dropped.
    CORE_OPT_LOG_S stLog;
    (void)CORE_FillOptLog(u16Major, u16Minor, pstResCode, pszUserName, pstClientAddr, &stLog);
    return CORE_WriteOptLogRec(&stLog);
}

uint32_t CORE_WriteOptLogEx(const CORE_OPT_LOG_INFO_S *pstInfo)
{
    if (pstInfo == nullptr)
        return BP_E_NULL;
    CORE_OPT_LOG_S stLog;
    (void)CORE_FillOptLog(pstInfo->u16Major, pstInfo->u16Minor, pstInfo->u32ResValid == 1 ? &pstInfo->stResCode : nullptr,
                          pstInfo->szUserName, pstInfo->u32AddrValid == 1 ? &pstInfo->stClientAddr : nullptr, &stLog);
    // The detail has to follow the fill, which zeroes the whole record first.
    CopyField(stLog.szDetail, sizeof(stLog.szDetail), pstInfo->szDetail);
    return CORE_WriteOptLogRec(&stLog);
}
