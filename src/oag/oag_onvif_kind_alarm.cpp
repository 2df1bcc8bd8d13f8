/*
 * Camera alarm subscriptions of the ONVIF kinds: one shared record per
 * camera event address, fed by the camera event library.
 */
#include "platform/bp/bp.h"
#include "src/oag/oag_onvif_kind.h"
#include "src/oag/oag_pub.h"

uint32_t OAG_EventInit() { return BP_OK; }
void OAG_EventDeInit() {}
uint32_t OAG_Onvif_SetAlarm(OAG_ONVIF_DEV_S *) { return OAG_E_EVENT_DLL_OPEN; }
void OAG_Onvif_UnsetAlarm(OAG_ONVIF_DEV_S *pstDev) { pstDev->bDevAlarmOn = 0; }
