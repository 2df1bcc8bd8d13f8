/*
 * The grab block "snap" sends the driver for a picture from a recording
 * (8194 with type 0x400, after the picture resource 6421): one count, the
 * driver's middle quality, a camera channel from 1 at a size.
 */
#ifndef NVR_TESTS_VOD_VOD_DRV_GRAB_H
#define NVR_TESTS_VOD_VOD_DRV_GRAB_H

#include <cstdint>

#include "platform/drv/drv_snap.h"

inline DRV_SNAP_GRAB_PARA_S VodRecordingGrab(uint32_t u32Chl, uint32_t u32Width, uint32_t u32Height)
{
    DRV_SNAP_GRAB_PARA_S st{};
    st.u32ChlId = DRV_SNAP_GRAB_CHL_BASE + u32Chl - 1;
    st.u64Type = DRV_SNAP_TYPE_RECORDING;
    st.u32Width = u32Width;
    st.u32Height = u32Height;
    st.u8Quality = 12;
    st.u32Word28 = 1;
    st.u32ChlNo = u32Chl;
    st.u32Word48 = 1;
    return st;
}

#endif
