/*
 * Module "stor": where the disk side meets the recording side. The disk
 * handlers reach channel objects and stream control through hooks, and the
 * module's start-up runs the disk steps around the channel set-up.
 */
#include "src/stor/stor.h"
#include "src/stor/stor_disk.h"

namespace {

bool GetChl(const VMP_RES_CODE_S *pstChl, STOR_CHL_STATE_S *pstOut)
{
    const STOR_CHL_OBJ_S *pstObj = STOR_FindStorChlObj(pstChl, 0);
    if (pstObj == nullptr)
        return false;
    *pstOut = STOR_CHL_STATE_S{pstObj->ChlValid,      pstObj->StreamIndex, pstObj->enTimeSection,
                               pstObj->RecvType,      pstObj->bEnable,     pstObj->bSetup,
                               pstObj->bRedunStarted, pstObj->bRedunSetup};
    return true;
}

void ClearChl(const VMP_RES_CODE_S *pstChl)
{
    __STOR_ClearChlObj(STOR_FindStorChlObj(pstChl, 0));
}

/* A disk step that fails is logged and start-up goes on: recording on the
 * disks that work matters more than one refused setting. */
void DiskInitStep(uint32_t (*pfn)(), const char *pszFail)
{
    const uint32_t u32Ret = pfn();
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "%s", pszFail);
}

} // namespace

/* Phase 0 before the channels are set up, phase 1 after. */
uint32_t STOR_InitDiskSide(uint32_t u32Phase)
{
    if (u32Phase == 0) {
        const STOR_CHL_HOOKS_S stHooks = {GetChl, STOR_SRCtl, ClearChl, nullptr};
        STOR_SetChlHooks(&stHooks);
        DiskInitStep(STOR_InitDiskGroup, "Failed to init Grp status.");
        DiskInitStep(STOR_InitWorkMode, "Failed to init HA work mode.");
        DiskInitStep(STOR_InitRaidMode, "Failed to init RAID mode.");
        DiskInitStep(STOR_InitDiskProperty, "STOR_InitDiskProperty failed.");
        DiskInitStep(STOR_InitSmartEnable, "Failed to init smart enable.");
        DiskInitStep(STOR_InitPicStorage, "Failed to init snap quota.");
        return BP_OK;
    }
    DiskInitStep(STOR_InitFullStrategy, "STOR_InitFullStrategy failed.");
    return BP_OK;
}
