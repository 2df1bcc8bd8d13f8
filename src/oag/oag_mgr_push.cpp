/*
 * Pushing a camera's capabilities and settings to the other modules when it
 * comes online.
 */
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"

uint32_t OAG_Mgr_LoadCapsAndPush(OAG_DEV_LIST_S *pstDev)
{
    return OAG_Mgr_PutIpcCapSendVmp(pstDev);
}

uint32_t OAG_Mgr_PutIpcCapSendVmp(OAG_DEV_LIST_S *)
{
    return BP_OK;
}

uint32_t OAG_Mgr_PutIpcAudioVideoInfo(const char *, OAG_DEV_LIST_S *)
{
    return BP_OK;
}
