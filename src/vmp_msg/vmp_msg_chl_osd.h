/*
 * OSD, text overlay and channel name messages: the channel-name list and
 * set of clients, the text-overlay query and set of clients and the ONVIF
 * server, the camera manager's report of a camera's own OSD, and the push of
 * OSD settings of several camera channels to "oag_ctrl". Served by "conf".
 *
 * OSD positions are unsigned X and Y on a 0..10000 scale across the picture
 * from its top-left corner (the local driver takes the low 16 bits). The
 * channel basic-information messages carry IE 518, 519 and 520 with these
 * layouts. VMP_IE_TIME_OSD names IE 519 in those messages; here the time
 * and date OSD, IE 518, is VMP_IE_TIME_DATE_OSD.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_CHL_OSD_H
#define NVR_VMP_MSG_VMP_MSG_CHL_OSD_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_header.h" /* IE 6, 7, 5009 */

/* ---- Command ids ------------------------------------------------------------ */

inline constexpr uint16_t VMP_MSG_QUERY_CHANNEL_NAME = 704;
inline constexpr uint16_t VMP_MSG_SET_CHANNEL_NAME = 705;
inline constexpr uint16_t VMP_MSG_TEXT_OVERLAY_QRY = 720;
inline constexpr uint16_t VMP_MSG_TEXT_OVERLAY_CFG = 721;
inline constexpr uint16_t VMP_MSG_PUT_IPC_OSD_INNER = 10114;
inline constexpr uint16_t VMP_MSG_SET_OSD_INNER = 10302;

/* ---- IE types ------------------------------------------------------------------ */

inline constexpr uint16_t VMP_IE_TIME_DATE_OSD = 518; /* 20 VMP_TIME_DATE_OSD_S */
inline constexpr uint16_t VMP_IE_NAME_OSD = 519;      /* 12 VMP_NAME_OSD_S */
inline constexpr uint16_t VMP_IE_OSD_ATTR = 520;      /* 16 VMP_OSD_ATTR_S */
inline constexpr uint16_t VMP_IE_TEXT_OVERLAY = 528;  /* 84 VMP_TEXT_OVERLAY_S */

#define VMP_TEXT_OVERLAY_NUM 6u /* overlays of a channel, index 0..5 */

/* ---- Bodies ---------------------------------------------------------------------- */

/* IE 518: the time and date OSD. Format codes are those the camera side and
 * the ONVIF server translate (time 2..6, date 3..18). */
struct __attribute__((packed)) VMP_TIME_DATE_OSD_S {
    uint32_t u32Enable;     /*  0 1 shown, else hidden */
    uint32_t u32Carried;    /*  4 carried unchanged, never interpreted */
    uint32_t u32X;          /*  8 */
    uint32_t u32Y;          /* 12 */
    uint8_t u8TimeFormat;   /* 16 */
    uint8_t u8DateFormat;   /* 17 */
    uint8_t au8Reserved[2]; /* 18 not copied */
};
static_assert(sizeof(VMP_TIME_DATE_OSD_S) == 20);

/* IE 519: the channel-name OSD; the text is the channel name of IE 6. */
struct __attribute__((packed)) VMP_NAME_OSD_S {
    uint32_t u32Enable; /* 0 1 shown, else hidden */
    uint32_t u32X;      /* 4 */
    uint32_t u32Y;      /* 8 */
};
static_assert(sizeof(VMP_NAME_OSD_S) == 12);

/* IE 520: display attributes the channel's text items share. */
struct __attribute__((packed)) VMP_OSD_ATTR_S {
    uint32_t u32AttrWord;   /*  0 carried; the camera side reports 0 */
    uint8_t u8AttrA;        /*  4 local driver region byte 25; cameras report 0 */
    uint8_t u8AttrB;        /*  5 local driver region byte 21 */
    uint8_t u8AttrC;        /*  6 local driver region byte 22 */
    uint8_t u8FontLevel;    /*  7 cameras: 0 largest, 1 large, 2 medium, 3 small */
    uint8_t u8FontSize;     /*  8 points as a camera reported it (low 8 bits) */
    uint8_t au8Reserved[3]; /*  9 not copied */
    uint8_t u8ColorRed;     /* 12 */
    uint8_t u8ColorGreen;   /* 13 */
    uint8_t u8ColorBlue;    /* 14 */
    uint8_t u8Reserved;     /* 15 not copied */
};
static_assert(sizeof(VMP_OSD_ATTR_S) == 16);

/* IE 528: one text overlay. Readers of a request take the entries by their
 * position, not by u8Index. */
struct __attribute__((packed)) VMP_TEXT_OVERLAY_S {
    uint8_t u8Index;        /*  0 0..5, written in responses and pushes */
    uint8_t u8Attr;         /*  1 carried; the camera side reports 0 */
    uint8_t au8Reserved[6]; /*  2 */
    uint32_t u32Enable;     /*  8 1 shown, else hidden */
    uint32_t u32X;          /* 12 */
    uint32_t u32Y;          /* 16 */
    char szText[64];        /* 20 UTF-8, at most 63 bytes and a 0 */
};
static_assert(sizeof(VMP_TEXT_OVERLAY_S) == 84);

/* ---- Messages ------------------------------------------------------------------ */

/* 704: request 2. Response 6 ×n, one per registered channel (absent: none). */
struct VMP_QUERY_CHANNEL_NAME_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_CHL_HEADER_S> stRspChlHeader;
};
VMP_MSG_DECL(VMP_CreateQueryChannelNameMsg, VMP_QUERY_CHANNEL_NAME_MSG_S);

/* 705: request 2, 6 ×n (at least one: each a channel and its new name). */
struct VMP_SET_CHANNEL_NAME_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_CHL_HEADER_S> stChlHeader;
};
VMP_MSG_DECL(VMP_CreateSetChannelNameMsg, VMP_SET_CHANNEL_NAME_MSG_S);

/* 720: request 2, 5. Response 6, then always six 528 (overlays 0..5); the
 * decoder takes the 528 entries that are there, none when absent. */
struct VMP_TEXT_OVERLAY_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_HEADER_S> stRspChlHeader;
    VMP_IE_REP<VMP_TEXT_OVERLAY_S, VMP_TEXT_OVERLAY_NUM> stRspTextOverlay;
};
VMP_MSG_DECL(VMP_CreateTextOverlayQryMsg, VMP_TEXT_OVERLAY_QRY_MSG_S);

/* 721: request 2, 5, 528 ×m (the channel's overlays from 0 upwards; the
 * handler uses six at most), 7 ×k (further channels). Both runs optional. */
struct VMP_TEXT_OVERLAY_CFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_TEXT_OVERLAY_S> stTextOverlay;
    VMP_IE_RUN<VMP_COPY_TO_CHL_S> stCopyToChl;
};
VMP_MSG_DECL(VMP_CreateTextOverlayCfgMsg, VMP_TEXT_OVERLAY_CFG_MSG_S);

/* 10114, "oag_mgr" to "conf": request 6 (the camera channel and the name it
 * shows), 518, 519, 520, 528 ×m (optional, with their index written). */
struct VMP_PUT_IPC_OSD_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_CHL_HEADER_S> stChlHeader;
    VMP_IE_ONE<VMP_TIME_DATE_OSD_S> stTimeOsd;
    VMP_IE_ONE<VMP_NAME_OSD_S> stNameOsd;
    VMP_IE_ONE<VMP_OSD_ATTR_S> stOsdAttr;
    VMP_IE_RUN<VMP_TEXT_OVERLAY_S> stTextOverlay;
};
VMP_MSG_DECL(VMP_CreatePutIpcOsdInnerMsg, VMP_PUT_IPC_OSD_INNER_MSG_S);

/* 10302, "conf" to "oag_ctrl": the OSD of n camera channels. Request 6 ×n,
 * 519 ×n, 518 ×n, 520 ×n (entry i of each is channel i; one count, the
 * channel count n of 6; nothing at all when n is 0), then 528 ×(m·n) (the
 * overlays of channel i are entries m·i .. m·i + m - 1; "conf" sends m = 6).
 * The decoder requires the four per-channel runs and refuses unequal counts
 * with 102; 528 is optional. Response 5009 ×n, one per channel in request
 * order (required). No log lines. */
struct VMP_SET_OSD_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_CHL_HEADER_S, uint16_t> stChlHeader;
    VMP_IE_RUN<VMP_TIME_DATE_OSD_S, uint16_t> stTimeOsd;
    VMP_IE_RUN<VMP_NAME_OSD_S, uint16_t> stNameOsd;
    VMP_IE_RUN<VMP_OSD_ATTR_S, uint16_t> stOsdAttr;
    VMP_IE_RUN<VMP_TEXT_OVERLAY_S> stTextOverlay;
    VMP_IE_RUN<VMP_CHL_SET_RESULT_S, uint16_t> stRspChlSetResult;

    /* Overlays per channel m: the 528 entries over the channel count, in 8
     * bits (0 without channels). */
    uint8_t OverlaysPerChl() const
    {
        uint32_t u32Chl = stChlHeader.Count();
        return u32Chl == 0 ? 0 : static_cast<uint8_t>(stTextOverlay.Count() / u32Chl);
    }
    /* Before encoding, after the channel count: m overlays per channel. */
    void SetOverlaysPerChl(uint8_t u8PerChl) { stTextOverlay.SetCount(u8PerChl * stChlHeader.Count()); }
};
VMP_MSG_DECL(VMP_CreateSetOsdInnerMsg, VMP_SET_OSD_INNER_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_CHL_OSD(X)               \
    X(VMP_CreateQueryChannelNameMsg)      \
    X(VMP_CreateSetChannelNameMsg)        \
    X(VMP_CreateTextOverlayQryMsg)        \
    X(VMP_CreateTextOverlayCfgMsg)        \
    X(VMP_CreatePutIpcOsdInnerMsg)        \
    X(VMP_CreateSetOsdInnerMsg)

#endif
