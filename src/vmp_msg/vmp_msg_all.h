/*
 * Every codec family, in the order their codecs are registered. A new family
 * adds its header here and one line to VMP_MSG_FAMILIES; its header lists
 * its codecs in VMP_MSGS_<FAMILY>(X). The registry is built from these lists
 * alone, so its order never depends on link or constructor order.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_ALL_H
#define NVR_VMP_MSG_VMP_MSG_ALL_H

#include "src/vmp_msg/vmp_msg_session.h"
#include "src/vmp_msg/vmp_msg_fwd.h"
#include "src/vmp_msg/vmp_msg_chl_header.h"
#include "src/vmp_msg/vmp_msg_device.h"
#include "src/vmp_msg/vmp_msg_alarm_io.h"
#include "src/vmp_msg/vmp_msg_time.h"
#include "src/vmp_msg/vmp_msg_maint.h"
#include "src/vmp_msg/vmp_msg_disk.h"
#include "src/vmp_msg/vmp_msg_array.h"
#include "src/vmp_msg/vmp_msg_record.h"
#include "src/vmp_msg/vmp_msg_hot_standby.h"
#include "src/vmp_msg/vmp_msg_net.h"
#include "src/vmp_msg/vmp_msg_net_service.h"
#include "src/vmp_msg/vmp_msg_poe.h"
#include "src/vmp_msg/vmp_msg_gb.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "src/vmp_msg/vmp_msg_plan.h"
#include "src/vmp_msg/vmp_msg_pos.h"
#include "src/vmp_msg/vmp_msg_ptz.h"
#include "src/vmp_msg/vmp_msg_snap_vod.h"
#include "src/vmp_msg/vmp_msg_ipc_add.h"
#include "src/vmp_msg/vmp_msg_ipc_query.h"
#include "src/vmp_msg/vmp_msg_live.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "src/vmp_msg/vmp_msg_ipc_probe.h"
#include "src/vmp_msg/vmp_msg_chl_cfg.h"
#include "src/vmp_msg/vmp_msg_chl_general.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"
#include "src/vmp_msg/vmp_msg_chl_image.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"
#include "src/vmp_msg/vmp_msg_chl_sched.h"
#include "src/vmp_msg/vmp_msg_chl_ptz.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_user.h"
#include "src/vmp_msg/vmp_msg_vod_session.h"
#include "src/vmp_msg/vmp_msg_vod_query.h"
#include "src/vmp_msg/vmp_msg_chl_talk.h"
#include "src/vmp_msg/vmp_msg_smart.h"
#include "src/vmp_msg/vmp_msg_chl_preset.h"
#include "src/vmp_msg/vmp_msg_chl_osd.h"
#include "src/vmp_msg/vmp_msg_chl_snap.h"
#include "src/vmp_msg/vmp_msg_chl_preview.h"

/* Gathers the message families into one list that the preprocessor can walk. A user passes in a
   macro F, which is expanded once per family from top to bottom; F joins the word it gets to
   VMP_MSGS_ to reach that family's own list, which in turn applies X to each creator. ARRAY, for
   example, leads to VMP_MSGS_ARRAY and its 11 creators, all placed ahead of the 13 of ALARM_LINK. */
#define VMP_MSG_FAMILIES(F) \
    F(SESSION) \
    F(FWD) \
    F(CHL_HEADER) \
    F(DEVICE) \
    F(ALARM_IO) \
    F(TIME) \
    F(MAINT) \
    F(DISK) \
    F(ARRAY) \
    F(RECORD) \
    F(HOT_STANDBY) \
    F(NET) \
    F(NET_SERVICE) \
    F(POE) \
    F(GB) \
    F(ALARM_LINK) \
    F(PLAN) \
    F(POS) \
    F(PTZ) \
    F(SNAP_VOD) \
    F(IPC_ADD) \
    F(IPC_QUERY) \
    F(LIVE) \
    F(IPC_STREAM) \
    F(IPC_PROBE) \
    F(CHL_CFG) \
    F(CHL_GENERAL) \
    F(CHL_STREAM) \
    F(CHL_IMAGE) \
    F(CHL_DETECT) \
    F(CHL_SCHED) \
    F(CHL_PTZ) \
    F(CHL_STATUS) \
    F(USER) \
    F(VOD_SESSION) \
    F(VOD_QUERY) \
    F(CHL_TALK) \
    F(SMART) \
    F(CHL_PRESET) \
    F(CHL_OSD) \
    F(CHL_SNAP) \
    F(CHL_PREVIEW)

#endif
