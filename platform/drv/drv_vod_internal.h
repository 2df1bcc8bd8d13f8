/*
 * What the playback engine's parts share inside the simulated board: the
 * picture resources (drv_vod_pic.cpp) read key frames through the
 * engine's segment selection and raise through its event sender.
 */
#ifndef NVR_PLATFORM_DRV_DRV_VOD_INTERNAL_H
#define NVR_PLATFORM_DRV_DRV_VOD_INTERNAL_H

#include <cstdint>
#include <vector>

#include "platform/drv/drv_vod.h"

/* The recorded key frame (Annex B, parameter sets in band) at or before
 * the UTC second, from the segments of the res id that cover it; its
 * time in *ps64Us and its codec (DRV_CODEC_*). 0; 108 nothing recorded
 * there; 107 unreadable. */
uint32_t DrvVodKeyFrameAt(uint32_t u32ResId, uint32_t u32Time, int64_t *ps64Us, int *ps32Codec,
                          std::vector<uint8_t> *pvecAu);
/* The playback module's handle for events (0: none). */
uint32_t DrvVodEventSender();

/* 6421 and the release of its handles by 6403 (false: not a picture
 * resource). */
uint32_t DrvVodPicOpen(DRV_VOD_SETUP_S &b);
bool DrvVodPicRelease(uint32_t u32Handle);
/* Forgets the resources and waits for the pictures under way. */
void DrvVodPicReset();

#endif
