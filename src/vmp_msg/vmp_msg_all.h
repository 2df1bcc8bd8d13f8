/*
 * Every codec family, in the order their codecs are registered. A new family
 * adds its header here and one line to VMP_MSG_FAMILIES; its header lists
 * its codecs in VMP_MSGS_<FAMILY>(X). The registry is built from these lists
 * alone, so its order never depends on link or constructor order.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_ALL_H
#define NVR_VMP_MSG_VMP_MSG_ALL_H

#include "src/vmp_msg/vmp_msg_session.h"
#include "src/vmp_msg/vmp_msg_chl_header.h"

#define VMP_MSG_FAMILIES(F) \
    F(SESSION) \
    F(CHL_HEADER)

#endif
