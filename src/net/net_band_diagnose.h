/*
 * Bandwidth diagnosis (command 1230): a paced RTP-style UDP burst.
 */
#ifndef NVR_NET_NET_BAND_DIAGNOSE_H
#define NVR_NET_NET_BAND_DIAGNOSE_H

#include <cstdint>

#include "src/vmp_msg/vmp_msg.h"

/* Answer to a request while a burst still runs. */
#define NET_E_DIAGNOSE_BUSY 109u

uint32_t Net_StartBandDiagnose(VMP_MSG_OBJ_S *pstObj, void *pvMod);
/* Whether a burst runs (tests wait for its end). */
bool NET_BandDiagnoseBusy();

#endif
