/*
 * Module "stor", disk health and the full-disk strategy: S.M.A.R.T. tests
 * and results, the S.M.A.R.T. check switch, bad-sector scans, and the
 * strategy code the driver applies when disks are full. Results pass
 * through unchanged in shape; the strategy code is opaque here.
 */
#include <cstring>
#include <memory>

#include "platform/drv/drv.h"
#include "src/frame/user_func.h"
#include "src/stor/stor_disk_internal.h"
#include "src/vmp_msg/vmp_msg_disk.h"

namespace {

/* A text field of the driver's block into the answer's, NUL-filled. */
void CopyText(char *pszDst, size_t ulDst, const char *pszSrc, size_t ulSrc)
{
    // strnlen stops at the end of the source field, so a driver text that fills its field without
    // a NUL is still read within bounds. One byte of the destination is kept for the terminator: a
    // full 20-byte source copied into a 16-byte field gives 15 characters and a NUL. The
    // destination must hold at least one byte, or the subtraction wraps.
    const size_t ulLen = std::min(strnlen(pszSrc, ulSrc), ulDst - 1);
    // The loop covers the whole destination, not just the text, so no earlier bytes of the message
    // body remain behind a short string.
    for (size_t i = 0; i < ulDst; i++)
        pszDst[i] = i < ulLen ? pszSrc[i] : '\0';
}

} // namespace

/* ---- S.M.A.R.T. ---- */

uint32_t STOR_ProcQryDiskSmartInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_DISK_SMART_INFO_MSG_S>(pstObj);
    uint32_t u32Ret = StorDecodeAndCheck(pstMsg, -1, "1403");
    if (u32Ret != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    // The block reaches past offset 2472, so it sits on the heap, and the unique_ptr frees it on
    // each early return below. It is zeroed first, so whatever the driver leaves unfilled reads as
    // 0 or an empty text.
    auto pstBlk = std::make_unique<DRV_SMART_RESULT_S>();
    memset(pstBlk.get(), 0, sizeof(*pstBlk));
    // Clients number disks from 1 and the driver numbers slots from 0: channel 1 on port 0 is slot
    // 0 of DEU 0. The other handlers here convert the same way.
    pstBlk->u32Slot = stRes.u8ChlID - 1u;
    pstBlk->u32DeuId = stRes.u8PortID;
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_SMART_RESULT, pstBlk.get(), sizeof(*pstBlk))) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_DiskCtl 5392 fail, deu %u slot %u", stRes.u8PortID, stRes.u8ChlID - 1u);
        return StorAnswer(pstObj, u32Ret);
    }
    // The driver's count is capped at 30, so 34 reported rows are answered as the first 30. The
    // capped figure both sizes the answer's list and bounds the copy loop, and the two must stay
    // equal.
    const uint32_t u32N = std::min<uint32_t>(pstBlk->u32Count, 30);
    // The row count and the summary's presence flag are set before StorEncodeRsp. The answer's
    // bodies are fetched and filled only after it.
    pstMsg->stAttrs.SetCount(u32N);
    pstMsg->stSummary.u32Present = 1;
    if ((u32Ret = StorEncodeRsp(pstObj, 0, "1403")) != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    VMP_DISK_SMART_INFO_S *pstInfo = pstMsg->stInfo.Body();
    CopyText(pstInfo->szIdText1, sizeof(pstInfo->szIdText1), pstBlk->szText1, sizeof(pstBlk->szText1));
    CopyText(pstInfo->szIdText2, sizeof(pstInfo->szIdText2), pstBlk->szText2, sizeof(pstBlk->szText2));
    for (uint32_t i = 0; i < 3; i++)
        pstInfo->au32Value[i] = pstBlk->au32Value[i];
    for (uint32_t i = 0; i < u32N; i++) {
        VMP_DISK_SMART_ATTR_S *pst = pstMsg->stAttrs.At(i);
        const DRV_SMART_ROW_S &stRow = pstBlk->astRow[i];
        pst->u32Id = stRow.u8Id;
        pst->u32Byte1 = stRow.u8B1;
        pst->u32Word = stRow.u16Word;
        pst->u32Byte2 = stRow.u8B4;
        pst->u32Byte3 = stRow.u8B5;
        pst->u32Byte4 = stRow.u8B6;
        pst->u64Raw = stRow.u64Raw;
        CopyText(pst->szName, sizeof(pst->szName), stRow.szName, sizeof(stRow.szName));
    }
    /* Block words 2468, 2464, 2460, 2472 are values 5, 4, 3, 6. */
    VMP_DISK_SMART_SUMMARY_S *pstSum = pstMsg->stSummary.Body();
    // Values 0 to 2 already went out in stInfo. Values 3 to 6 go here, each reduced to its low
    // byte, and in the order 5, 4, 3, 6 rather than ascending.
    pstSum->au8Summary[0] = static_cast<uint8_t>(pstBlk->au32Value[5]);
    pstSum->au8Summary[1] = static_cast<uint8_t>(pstBlk->au32Value[4]);
    pstSum->au8Summary[2] = static_cast<uint8_t>(pstBlk->au32Value[3]);
    pstSum->au8Summary[3] = static_cast<uint8_t>(pstBlk->au32Value[6]);
    return StorAnswer(pstObj, BP_OK);
}

// Only passes the test request to the driver and stores nothing; outcomes are read separately
// through STOR_ProcQryDiskSmartInfo.
uint32_t STOR_ProcSetDiskSmartInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_DISK_SMART_INFO_MSG_S>(pstObj);
    uint32_t u32Ret = StorDecodeAndCheck(pstMsg, USER_AUTH_CONFIG, "1404");
    if (u32Ret != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    const uint8_t u8Type = pstMsg->stCheckType.Body()->u8Type;
    // Types 0, 1 and 2 go through to the driver; 3 and above are answered with BP_E_PARAM before
    // the driver is called.
    if (u8Type > 2) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid S.M.A.R.T. test type %u", u8Type);
        return StorAnswer(pstObj, BP_E_PARAM);
    }
    // This block takes the slot first and the DEU second, the reverse of DRV_SCAN_START_S below.
    // The initialiser is positional and both values are integers, so a swap would compile and
    // address another disk.
    DRV_SMART_TEST_S stBlk{stRes.u8ChlID - 1u, stRes.u8PortID, u8Type};
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_SMART_TEST, &stBlk, sizeof(stBlk))) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_DiskCtl 5390 fail, deu %u slot %u", stBlk.u32DeuId, stBlk.u32Slot);
        return StorAnswer(pstObj, u32Ret);
    }
    // Reached only once the driver has accepted the test; a refused one leaves no operation log
    // entry, unlike the bad-sector handler.
    StorOptLog(574, nullptr, pstMsg->stUserLog.Body());
    return StorAnswer(pstObj, BP_OK);
}

// Answers from the stored record and does not ask the driver.
uint32_t STOR_ProcQrySmartChkEnable(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_SMART_FAIL_ENABLE_MSG_S>(pstObj);
    uint32_t u32Ret = StorDecodeAndCheck(pstMsg, -1, "1405");
    if (u32Ret != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    uint32_t u32Switch = 0;
    if ((u32Ret = StorGetU32(CFG_SMART_CHECK_CMD, &u32Switch)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get CFG_SMART_CHECK_CMD fail");
        // The configuration's own code goes only to the log; the client gets the module's
        // STOR_E_CFG_GET.
        return StorAnswer(pstObj, STOR_E_CFG_GET);
    }
    if ((u32Ret = StorEncodeRsp(pstObj, STOR_E_ENCODE, "1405")) != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    pstMsg->stEnable.Body()->u32Enable = u32Switch;
    return StorAnswer(pstObj, BP_OK);
}

// The driver comes first and the record second, so a switch the driver refuses is not stored for
// STOR_InitSmartEnable to push at the next start. The operation is logged only after both steps
// succeed.
uint32_t STOR_ProcSetSmartChkEnable(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_SMART_FAIL_ENABLE_MSG_S>(pstObj);
    uint32_t u32Ret = StorDecodeAndCheck(pstMsg, USER_AUTH_CONFIG, "1406");
    if (u32Ret != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    DRV_U32_S stBlk{pstMsg->stEnable.Body()->u32Enable};
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_SMART_SWITCH, &stBlk, sizeof(stBlk))) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_DiskCtl 5391 fail, switch %u", stBlk.u32Value);
        return StorAnswer(pstObj, u32Ret);
    }
    if ((u32Ret = StorSetU32(CFG_SMART_CHECK_CMD, stBlk.u32Value)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Set CFG_SMART_CHECK_CMD fail, switch %u", stBlk.u32Value);
        return StorAnswer(pstObj, u32Ret);
    }
    StorOptLog(575, nullptr, pstMsg->stUserLog.Body());
    return StorAnswer(pstObj, BP_OK);
}

// When the record cannot be read the driver is left untouched. A driver failure is returned with
// the driver's own code, whereas STOR_InitFullStrategy folds it into BP_E_GENERAL.
uint32_t STOR_InitSmartEnable()
{
    uint32_t u32Switch = 0;
    if (StorGetU32(CFG_SMART_CHECK_CMD, &u32Switch) != BP_OK)
        return STOR_E_CFG_GET;
    DRV_U32_S stBlk{u32Switch};
    return DRV_DiskCtl(DRV_DISK_SMART_SWITCH, &stBlk, sizeof(stBlk));
}

/* ---- Bad sectors ---- */

uint32_t STOR_ProcQryDiskBadSector(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_DISK_BAD_SECTOR_MSG_S>(pstObj);
    uint32_t u32Ret = StorDecodeAndCheck(pstMsg, -1, "1407");
    if (u32Ret != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    auto pstBlk = std::make_unique<DRV_SCAN_RESULT_S>();
    memset(pstBlk.get(), 0, sizeof(*pstBlk));
    pstBlk->u32DeuId = stRes.u8PortID;
    pstBlk->u32Slot = stRes.u8ChlID - 1u;
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_SCAN_RESULT, pstBlk.get(), sizeof(*pstBlk))) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_DiskCtl 5434 fail, deu %u slot %u", pstBlk->u32DeuId, pstBlk->u32Slot);
        return StorAnswer(pstObj, u32Ret);
    }
    if ((u32Ret = StorEncodeRsp(pstObj, STOR_E_ENCODE, "1407")) != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    VMP_DISK_BAD_SECTOR_S *pst = pstMsg->stReport.Body();
    pst->u64Count1 = pstBlk->u64Count1;
    pst->u64Count2 = pstBlk->u64Count2;
    // The length is that of the answer's map, so the driver's map must be at least as large; keep
    // the two in step when either changes.
    memcpy(pst->au8Map, pstBlk->au8Map, sizeof(pst->au8Map));
    pst->au8State[0] = static_cast<uint8_t>(pstBlk->u32Fig1);
    pst->au8State[1] = static_cast<uint8_t>(pstBlk->u32Fig2);
    pst->au8State[2] = static_cast<uint8_t>(pstBlk->u32State);
    return StorAnswer(pstObj, BP_OK);
}

// Control 0 starts a scan on the named disk. Controls 1 to 3 are sent as a bare code with no disk
// in the block, so for them the DEU and slot of the message serve only the failure log.
uint32_t STOR_ProcSetDiskBadSector(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_DISK_BAD_SECTOR_MSG_S>(pstObj);
    uint32_t u32Ret = StorDecodeAndCheck(pstMsg, USER_AUTH_CONFIG, "1408");
    if (u32Ret != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    const uint8_t u8Ctrl = pstMsg->stCtrl.Body()->u8Ctrl, u8Kind = pstMsg->stMode.Body()->u8Mode;
    // The kind matters only when starting: control 0 with kind 2 is rejected, while control 2 with
    // kind 7 passes, because the kind is then not sent.
    if (u8Ctrl > 3 || (u8Ctrl == 0 && u8Kind > 1)) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid bad-sector control %u kind %u", u8Ctrl, u8Kind);
        return StorAnswer(pstObj, BP_E_PARAM);
    }
    if (u8Ctrl == 0) {
        // DEU first, then slot, the opposite order to DRV_SMART_TEST_S.
        DRV_SCAN_START_S stBlk{stRes.u8PortID, stRes.u8ChlID - 1u, u8Kind};
        u32Ret = DRV_DiskCtl(DRV_DISK_SCAN_START, &stBlk, sizeof(stBlk));
    } else {
        DRV_U32_S stBlk{u8Ctrl};
        u32Ret = DRV_DiskCtl(DRV_DISK_SCAN_CTRL, &stBlk, sizeof(stBlk));
    }
    // No early return here: the driver's code stays in u32Ret and is answered after the operation
    // log is written.
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_DiskCtl %u fail, deu %u slot %u", u8Ctrl == 0 ? 5432u : 5433u,
                 stRes.u8PortID, stRes.u8ChlID - 1u);
    /* Logged also when the driver refused: the client asked for it. */
    StorOptLog(576, nullptr, pstMsg->stUserLog.Body());
    return StorAnswer(pstObj, u32Ret);
}

uint32_t STOR_ProcQryBadSectDiskNum(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_BAD_SECTOR_DISK_NUM_MSG_S>(pstObj);
    uint32_t u32Ret = StorDecodeAndCheck(pstMsg, -1, "1409");
    if (u32Ret != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    DRV_SCAN_DISK_S stBlk{};
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_SCAN_DISK, &stBlk, sizeof(stBlk))) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_DiskCtl 5431 fail");
        return StorAnswer(pstObj, u32Ret);
    }
    // A 255 in either field means there is no disk to report. That is a success, answered without
    // encoding a resource code.
    if (stBlk.u32DeuId == 255 || stBlk.u32Slot == 255)
        return StorAnswer(pstObj, BP_OK);
    if ((u32Ret = StorEncodeRsp(pstObj, STOR_E_ENCODE, "1409")) != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    VMP_RES_CODE_S *pst = pstMsg->stResCode.Body();
    // Only port and channel are filled below; clearing first makes the remaining fields of the
    // code 0.
    memset(pst, 0, sizeof(*pst));
    pst->u8PortID = static_cast<uint8_t>(stBlk.u32DeuId);
    // Back to the client's numbering: slot 0 becomes channel 1. Slot 255, which would wrap to 0 in
    // the byte, was already handled above.
    pst->u8ChlID = static_cast<uint8_t>(stBlk.u32Slot + 1);
    return StorAnswer(pstObj, BP_OK);
}

/* ---- Full-disk strategy ---- */

uint32_t STOR_ProcQryFullStgy(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_FULL_STRATEGY_MSG_S>(pstObj);
    uint32_t u32Ret = StorDecodeAndCheck(pstMsg, -1, "621");
    if (u32Ret != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    uint32_t u32Code = 0;
    if ((u32Ret = StorGetU32(CFG_STOR_FULL_STRATEGY_CMD, &u32Code)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get CFG_STOR_FULL_STRATEGY_CMD fail");
        return StorAnswer(pstObj, STOR_E_CFG_GET);
    }
    if ((u32Ret = StorEncodeRsp(pstObj, STOR_E_ENCODE, "621")) != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    pstMsg->stStrategy.Body()->u32Strategy = u32Code;
    return StorAnswer(pstObj, BP_OK);
}

// The steps form one chain: apply in the driver, read the old code, store the new one. The first
// failure skips the rest, and its code is what the client gets.
uint32_t STOR_ProcSetFullStgy(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_FULL_STRATEGY_MSG_S>(pstObj);
    uint32_t u32Ret = StorDecodeAndCheck(pstMsg, USER_AUTH_CONFIG, "622");
    if (u32Ret != BP_OK)
        return StorAnswer(pstObj, u32Ret);
    const uint32_t u32New = pstMsg->stStrategy.Body()->u32Strategy;
    DRV_U32_S stBlk{u32New};
    uint32_t u32Old = 0;
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_SET_FULL_STRATEGY, &stBlk, sizeof(stBlk))) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to set FullStgy, err=%u", u32Ret);
    } else if ((u32Ret = StorGetU32(CFG_STOR_FULL_STRATEGY_CMD, &u32Old)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get CFG_STOR_FULL_STRATEGY_CMD fail");
    } else if ((u32Ret = StorSetU32(CFG_STOR_FULL_STRATEGY_CMD, u32New)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to set FullStgy, err=%u", u32Ret);
        // The driver already runs the new code while the store of it failed, so the old one is put
        // back. With 1 stored and 2 requested, the driver is set to 2, the store fails, and the
        // driver is set to 1 again.
        DRV_U32_S stOld{u32Old};
        // The result is kept apart from u32Ret, so the client still gets the store's error; a
        // failed restore is only logged.
        const uint32_t u32Restore = DRV_DiskCtl(DRV_DISK_SET_FULL_STRATEGY, &stOld, sizeof(stOld));
        if (u32Restore != BP_OK)
            STOR_LOG(BP_LOG_ERROR, u32Restore, "DRV_DiskCtl 5430 restore fail, code %u", u32Old);
    } else {
        StorOptLog(564, nullptr, pstMsg->stUserLog.Body());
    }
    return StorAnswer(pstObj, u32Ret);
}

// Pushes the stored code as it is, without a range check. The underlying error codes appear only
// in the log, and the caller sees one fixed code per failing step.
uint32_t STOR_InitFullStrategy()
{
    uint32_t u32Code = 0;
    uint32_t u32Ret = StorGetU32(CFG_STOR_FULL_STRATEGY_CMD, &u32Code);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to get FullStgy, err=%u", u32Ret);
        return STOR_E_CFG_GET;
    }
    DRV_U32_S stBlk{u32Code};
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_SET_FULL_STRATEGY, &stBlk, sizeof(stBlk))) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to update FullStgy, err=%u", u32Ret);
        return BP_E_GENERAL;
    }
    return BP_OK;
}
