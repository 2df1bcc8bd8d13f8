/*
 * Schedule and linkage information elements of the channel messages: IE 9
 * (the 256-byte time table of a schedule record), IE 527 (one 32-channel
 * block of a linkage rule, repeated N = ceil(channels / 32) times) and
 * IE 744 (the snapshot channels of a block, repeated). Their ids and bodies
 * live in vmp_msg_chl_header.h with the other IEs every channel family
 * shares; the section packing and evaluation and the record-type tables
 * are in vmp_sched.h, the mapping of IE 527/744 to a linkage rule in
 * src/frame/core_link_ie.h. This family declares no codec of its own: the
 * messages that carry these IEs belong to their own families.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_CHL_SCHED_H
#define NVR_VMP_MSG_VMP_MSG_CHL_SCHED_H

#include "src/vmp_msg/vmp_msg_chl_header.h"
#include "src/vmp_msg/vmp_sched.h"

/* Registration order of this family: no codec of its own. */
#define VMP_MSGS_CHL_SCHED(X)

#endif
