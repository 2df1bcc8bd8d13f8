/* The base platform as a whole. */
#ifndef NVR_PLATFORM_BP_H
#define NVR_PLATFORM_BP_H

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_msg.h"
#include "platform/bp/bp_netport.h"
#include "platform/bp/bp_mt.h"
#include "platform/bp/bp_passwd.h"
#include "platform/bp/bp_reach.h"
#include "platform/bp/bp_sock.h"
#include "platform/bp/bp_speclog.h"
#include "platform/bp/bp_sys.h"
#include "platform/bp/bp_time.h"
#include "platform/bp/bp_tucl.h"
#include "platform/bp/bp_vector.h"
#include "platform/bp/bp_types.h"
#include "platform/bp/bp_version.h"

#endif
