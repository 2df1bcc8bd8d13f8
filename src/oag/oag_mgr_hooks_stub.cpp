/*
 * Do-nothing forms of the camera manager's hooks that the alarm and the
 * GB/T 28181 parts define. Whoever defines a hook deletes its form here
 * (and this file once it is empty).
 */
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_mgr.h"

void OAG_Mgr_OnDevStateChange(OAG_DEV_LIST_S *, uint8_t, uint8_t) {}

void OAG_Mgr_OnDevOnline(OAG_DEV_LIST_S *) {}

void OAG_Mgr_OnDevOffline(OAG_DEV_LIST_S *) {}
