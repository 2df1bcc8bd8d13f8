/*
 * Local preview messages: read and write the preview layout of one video
 * output of the local display (which channel shows in which window), served
 * by "conf". IE 5 names the video output.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_CHL_PREVIEW_H
#define NVR_VMP_MSG_VMP_MSG_CHL_PREVIEW_H

#include "src/vmp_msg/vmp_msg.h"

/* ---- Command ids ------------------------------------------------------------ */

inline constexpr uint16_t VMP_MSG_SET_MMI_PREVIEW = 107;
inline constexpr uint16_t VMP_MSG_QRY_MMI_PREVIEW = 108;

/* ---- IE types and bodies ------------------------------------------------------ */

inline constexpr uint16_t VMP_IE_SET_PREVIEW = 613; /* 16 VMP_SET_PREVIEW_S */

#define VMP_PREVIEW_EMPTY_WINDOW 0x21u /* first byte of the resource code of an empty window ('!') */

/* IE 613: one window of a preview layout. */
struct __attribute__((packed)) VMP_SET_PREVIEW_S {
    uint8_t u8SeqNo;          /* 0 window number, from 1 */
    uint8_t au8Reserved[7];   /* 1 */
    VMP_RES_CODE_S stResCode; /* 8 the channel shown; u8DevType VMP_PREVIEW_EMPTY_WINDOW: none */
};
static_assert(sizeof(VMP_SET_PREVIEW_S) == 16);

/* ---- Messages ------------------------------------------------------------------ */

/* 107: request 2 (optional: a request from inside the process may leave it
 * out; its absence is logged), 5, 613 ×n (u8 count; the encoder refuses 0
 * windows). Every failure of the encoder is 112; the decoder's misses of 5
 * and 613 are 112 too. */
struct VMP_SET_MMI_PREVIEW_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stVoIndex;
    VMP_IE_RUN<VMP_SET_PREVIEW_S, uint8_t> stSetPreview;
};
VMP_MSG_DECL(VMP_CreateSetMmiPreviewMsg, VMP_SET_MMI_PREVIEW_MSG_S);

/* 108: request 5 (no IE 2). Response 613 ×n (u8 count; the encoder refuses 0
 * windows; its failures and the decoder's miss are 112). */
struct VMP_QRY_MMI_PREVIEW_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stVoIndex;
    VMP_IE_RUN<VMP_SET_PREVIEW_S, uint8_t> stRspSetPreview;
};
VMP_MSG_DECL(VMP_CreateQryMmiPreviewMsg, VMP_QRY_MMI_PREVIEW_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_CHL_PREVIEW(X)         \
    X(VMP_CreateSetMmiPreviewMsg)       \
    X(VMP_CreateQryMmiPreviewMsg)

#endif
