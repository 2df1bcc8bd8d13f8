/*
 * What the worker request handlers (oag_wk_*.cpp) share: the first steps
 * of a handler that answers with a response it makes beforehand.
 */
#ifndef NVR_OAG_OAG_WK_H
#define NVR_OAG_OAG_WK_H

#include <cstdint>

#include "src/frame/core_mod.h"
#include "src/vmp_msg/vmp_msg.h"

/* The log texts and decode answer of the two handler families. */
enum OAG_WK_BEGIN_E : uint8_t {
    OAG_WK_BEGIN_PTZ,      /* decode failure answered with the decoder's code */
    OAG_WK_BEGIN_SETTINGS, /* decode failure answered 50101 */
};

/* Makes the response and decodes the request. false when the handler is
 * done: no response (logged, nothing sent) or a decode failure (logged and
 * answered). */
bool OAG_Wk_Begin(VMP_MSG_OBJ_S *pstMsg, CORE_MOD_S *pstMod, OAG_WK_BEGIN_E enKind);

#endif
