/*
 * The recorder's RTSP server: one thread serves the listening socket, an
 * eventfd and every client connection; other threads reach it through its
 * queues (module answers, channel events, write jobs). It negotiates live
 * sessions and hands the transport to "media"; no media passes through it.
 */
#ifndef NVR_ONS_ONS_RTSP_H
#define NVR_ONS_ONS_RTSP_H

#include <cstdint>
#include <string>

#include "platform/bp/bp.h"

/* Record rtsp_basic (u32, factory 0): 1 offers and accepts Basic
 * credentials besides Digest. */
inline constexpr uint32_t CFG_RTSP_BASIC_CMD = 470u;
const struct CFG_DESC_S *ONS_CfgDescs(uint32_t *pu32Num);

/* Starts the server on a port: 0, the driver's code (no listener) or 112
 * (no thread). */
uint32_t ONS_RTSP_Init(uint16_t u16Port);
/* Stops the thread, closes every connection and the listener; every session
 * is dropped (torn down towards "media"). Harmless when not started. */
uint32_t ONS_RTSP_DeInit();
/* Port change: stop, then start on the new port. */
uint32_t ONS_RTSP_ChangePort(uint16_t u16Port);

/* Module handler side: true when the message is an answer this server
 * waits for (it is copied and queued; the caller keeps the original). */
bool ONS_RTSP_WriteToVMPList(const BP_MSG_HEAD_S *pstMsg);
/* Platform system events: channel offline (128) and deleted (256) end the
 * channel's live and talk sessions; the rest is ignored. */
void ONS_RTSP_ProcSysEvent(uint32_t u32Major, uint32_t u32Minor, const void *pData, uint32_t u32Len);

/* Maintenance dumps "rtsp-live", "rtsp-talk" and "rtsp-vod" (channel 0: all). */
std::string ONS_RTSP_DumpLive(uint32_t u32Chl);
std::string ONS_RTSP_DumpTalk(uint32_t u32Chl);
std::string ONS_RTSP_DumpVod(uint32_t u32Chl);

/* Tests: connections and sessions now (taken on the caller's thread under
 * the server's locks). */
uint32_t ONS_RTSP_ConnCount();
uint32_t ONS_RTSP_SessionCount();
/* Tests: the answer commands the server took from its queue so far. */
uint32_t ONS_RTSP_VmpHandled();

#endif
