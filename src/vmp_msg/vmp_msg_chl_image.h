/*
 * Image messages of camera channels: the advanced image settings in six
 * groups (725, 726 and the inner 10052 towards the camera), the restore of
 * the camera's default image settings (727) and the status that tells
 * whether the stored settings are the camera's current ones (728), the
 * capture format (764, inner 10145) and the camera's image template (1710,
 * 1711, inner 10127 towards the camera, 10126 from the camera side).
 *
 * The mode words of IE 711 to 716 hold the single bit value the camera side
 * assigns to the camera's mode; all values pass through unchanged.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_CHL_IMAGE_H
#define NVR_VMP_MSG_VMP_MSG_CHL_IMAGE_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_header.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h" /* VMP_IMAGE_FORMAT_S */

inline constexpr uint16_t VMP_MSG_QRY_ADVANCED_IMAGE_PARA = 725;
inline constexpr uint16_t VMP_MSG_SET_ADVANCED_IMAGE_PARA = 726;
inline constexpr uint16_t VMP_MSG_SET_IMAGE_PARAMETER_DEFAULT = 727;
inline constexpr uint16_t VMP_MSG_QRY_IMAGE_PARAMETER_STATUS = 728;
inline constexpr uint16_t VMP_MSG_SET_IMAGE_FORMAT = 764;
inline constexpr uint16_t VMP_MSG_QUERY_IPC_IMAGE_TEMPLATE = 1710;
inline constexpr uint16_t VMP_MSG_SET_IPC_IMAGE_TEMPLATE = 1711;
inline constexpr uint16_t VMP_MSG_SET_ADVANCED_IMAGE_PARA_INNER = 10052;
inline constexpr uint16_t VMP_MSG_UPLOAD_IMAGE_TEMPLATE_INNER = 10126;
inline constexpr uint16_t VMP_MSG_SET_IPC_IMAGE_TEMPLATE_INNER = 10127;
inline constexpr uint16_t VMP_MSG_SET_IMAGE_FORMAT_INNER = 10145;

inline constexpr uint16_t VMP_IE_IMAGE_TEMPLATE = 623;       /* 8 VMP_IMAGE_TEMPLATE_S */
inline constexpr uint16_t VMP_IE_IMAGE_TEMPLATE_ITEM = 624;  /* 68 VMP_IMAGE_TEMPLATE_ITEM_S */
inline constexpr uint16_t VMP_IE_IMAGE_EXPOSURE = 711;       /* 52 VMP_IMAGE_EXPOSURE_S */
inline constexpr uint16_t VMP_IE_IMAGE_SLOW_SHUTTER = 712;   /* 16 VMP_IMAGE_SLOW_SHUTTER_S */
inline constexpr uint16_t VMP_IE_IMAGE_BACKLIGHT_WDR = 713;  /* 24 VMP_IMAGE_BACKLIGHT_WDR_S */
inline constexpr uint16_t VMP_IE_IMAGE_DAY_NIGHT = 714;      /* 20 VMP_IMAGE_DAY_NIGHT_S */
inline constexpr uint16_t VMP_IE_IMAGE_WHITE_BALANCE = 715;  /* 16 VMP_IMAGE_WHITE_BALANCE_S */
inline constexpr uint16_t VMP_IE_IMAGE_DEFOG = 716;          /* 16 VMP_IMAGE_DEFOG_S */
inline constexpr uint16_t VMP_IE_IMAGE_FORMAT_CFG = 877;     /* 8 VMP_IMAGE_FORMAT_S */

/* IE 711: exposure mode, then the camera's exposure, iris and gain values.
 * Block bytes 0-39 of the 92-byte advanced image block. */
struct __attribute__((packed)) VMP_IMAGE_EXPOSURE_S {
    uint32_t u32ExposureMode; /*  0 */
    uint32_t au32Value[9];    /*  4 */
    uint8_t au8Reserved[12];  /* 40 */
};
static_assert(sizeof(VMP_IMAGE_EXPOSURE_S) == 52);

/* IE 712. */
struct __attribute__((packed)) VMP_IMAGE_SLOW_SHUTTER_S {
    uint32_t u32Enable;     /* 0 */
    uint32_t u32Value;      /* 4 */
    uint8_t au8Reserved[8]; /* 8 */
};
static_assert(sizeof(VMP_IMAGE_SLOW_SHUTTER_S) == 16);

/* IE 713: backlight compensation and wide dynamic range. */
struct __attribute__((packed)) VMP_IMAGE_BACKLIGHT_WDR_S {
    uint32_t u32BlcMode;    /*  0 */
    uint32_t u32BlcLevel;   /*  4 */
    uint32_t u32WdrMode;    /*  8 */
    uint32_t u32WdrLevel;   /* 12 */
    uint8_t au8Reserved[8]; /* 16 */
};
static_assert(sizeof(VMP_IMAGE_BACKLIGHT_WDR_S) == 24);

/* IE 714: day and night (IR cut filter). */
struct __attribute__((packed)) VMP_IMAGE_DAY_NIGHT_S {
    uint32_t u32Mode;         /*  0 */
    uint32_t u32Boundary;     /*  4 */
    uint32_t u32ResponseTime; /*  8 */
    uint8_t au8Reserved[8];   /* 12 */
};
static_assert(sizeof(VMP_IMAGE_DAY_NIGHT_S) == 20);

/* IE 715: white balance mode and its two gains. */
struct __attribute__((packed)) VMP_IMAGE_WHITE_BALANCE_S {
    uint32_t u32Mode;       /* 0 */
    uint16_t u16GainA;      /* 4 */
    uint16_t u16GainB;      /* 6 */
    uint8_t au8Reserved[8]; /* 8 */
};
static_assert(sizeof(VMP_IMAGE_WHITE_BALANCE_S) == 16);

/* IE 716: defogging. */
struct __attribute__((packed)) VMP_IMAGE_DEFOG_S {
    uint32_t u32Mode;       /* 0 */
    uint32_t u32Level;      /* 4 */
    uint8_t au8Reserved[8]; /* 8 */
};
static_assert(sizeof(VMP_IMAGE_DEFOG_S) == 16);

/* IE 623: the two words that identify the camera's image template. */
struct __attribute__((packed)) VMP_IMAGE_TEMPLATE_S {
    uint32_t au32Template[2]; /* 0 */
};
static_assert(sizeof(VMP_IMAGE_TEMPLATE_S) == 8);

/* IE 624: one entry of a template list, carried as bytes. */
using VMP_IMAGE_TEMPLATE_ITEM_S = VMP_BYTES_S<68>;

/* 725: request IE 2, IE 5; response IE 711 to 716. */
struct VMP_QRY_ADVANCED_IMAGE_PARA_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_IMAGE_EXPOSURE_S> stExposure;
    VMP_IE_ONE<VMP_IMAGE_SLOW_SHUTTER_S> stSlowShutter;
    VMP_IE_ONE<VMP_IMAGE_BACKLIGHT_WDR_S> stBacklightWdr;
    VMP_IE_ONE<VMP_IMAGE_DAY_NIGHT_S> stDayNight;
    VMP_IE_ONE<VMP_IMAGE_WHITE_BALANCE_S> stWhiteBalance;
    VMP_IE_ONE<VMP_IMAGE_DEFOG_S> stDefog;
};
VMP_MSG_DECL(VMP_CreateQryAdvancedImageParaMsg, VMP_QRY_ADVANCED_IMAGE_PARA_MSG_S);

/* 726: request IE 2, IE 5, IE 7 x k, IE 711 to 716. */
struct VMP_SET_ADVANCED_IMAGE_PARA_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_COPY_TO_CHL_S> stCopyTo;
    VMP_IE_ONE<VMP_IMAGE_EXPOSURE_S> stExposure;
    VMP_IE_ONE<VMP_IMAGE_SLOW_SHUTTER_S> stSlowShutter;
    VMP_IE_ONE<VMP_IMAGE_BACKLIGHT_WDR_S> stBacklightWdr;
    VMP_IE_ONE<VMP_IMAGE_DAY_NIGHT_S> stDayNight;
    VMP_IE_ONE<VMP_IMAGE_WHITE_BALANCE_S> stWhiteBalance;
    VMP_IE_ONE<VMP_IMAGE_DEFOG_S> stDefog;
};
VMP_MSG_DECL(VMP_CreateSetAdvancedImageParaMsg, VMP_SET_ADVANCED_IMAGE_PARA_MSG_S);

/* 727: request IE 2, IE 5, IE 8 (1: the camera's defaults); "conf" passes a
 * copy on to "oag_ctrl". */
struct VMP_SET_IMAGE_PARAMETER_DEFAULT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
};
VMP_MSG_DECL(VMP_CreateSetImageParameterDefaultMsg, VMP_SET_IMAGE_PARAMETER_DEFAULT_MSG_S);

/* 728: request IE 2, IE 5; response IE 8 (1: the stored settings are those
 * the camera last reported). */
struct VMP_QRY_IMAGE_PARAMETER_STATUS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stStatus;
};
VMP_MSG_DECL(VMP_CreateQryImageParameterStatusMsg, VMP_QRY_IMAGE_PARAMETER_STATUS_MSG_S);

/* 764: request IE 2, IE 5, IE 877. */
struct VMP_SET_IMAGE_FORMAT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_IMAGE_FORMAT_S> stImageFormat;
};
VMP_MSG_DECL(VMP_CreateSetImageFormatMsg, VMP_SET_IMAGE_FORMAT_MSG_S);

/* 1710: request IE 2, IE 5; response IE 623. */
struct VMP_QUERY_IPC_IMAGE_TEMPLATE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_IMAGE_TEMPLATE_S> stTemplate;
};
VMP_MSG_DECL(VMP_CreateQueryIpcImageTemplateMsg, VMP_QUERY_IPC_IMAGE_TEMPLATE_MSG_S);

/* 1711: request IE 2, IE 5, IE 623. */
struct VMP_SET_IPC_IMAGE_TEMPLATE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_IMAGE_TEMPLATE_S> stTemplate;
};
VMP_MSG_DECL(VMP_CreateSetIpcImageTemplateMsg, VMP_SET_IPC_IMAGE_TEMPLATE_MSG_S);

/* 10052: request IE 5 x n, one set of IE 711 to 716 for all n channels. */
struct VMP_SET_ADVANCED_IMAGE_PARA_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_IMAGE_EXPOSURE_S> stExposure;
    VMP_IE_ONE<VMP_IMAGE_SLOW_SHUTTER_S> stSlowShutter;
    VMP_IE_ONE<VMP_IMAGE_BACKLIGHT_WDR_S> stBacklightWdr;
    VMP_IE_ONE<VMP_IMAGE_DAY_NIGHT_S> stDayNight;
    VMP_IE_ONE<VMP_IMAGE_WHITE_BALANCE_S> stWhiteBalance;
    VMP_IE_ONE<VMP_IMAGE_DEFOG_S> stDefog;
};
VMP_MSG_DECL(VMP_CreateSetAdvancedImageParaInnerMsg, VMP_SET_ADVANCED_IMAGE_PARA_INNER_MSG_S);

/* 10126: request IE 6 (the camera side fills only its resource code),
 * IE 623; "oag_mgr" to "conf", synchronously. */
struct VMP_UPLOAD_IMAGE_TEMPLATE_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_CHL_HEADER_S> stChlHeader;
    VMP_IE_ONE<VMP_IMAGE_TEMPLATE_S> stTemplate;
};
VMP_MSG_DECL(VMP_CreateUploadImageTemplateInnerMsg, VMP_UPLOAD_IMAGE_TEMPLATE_INNER_MSG_S);

/* 10127: request IE 5, IE 623. */
struct VMP_SET_IPC_IMAGE_TEMPLATE_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_IMAGE_TEMPLATE_S> stTemplate;
};
VMP_MSG_DECL(VMP_CreateSetIpcImageTemplateInnerMsg, VMP_SET_IPC_IMAGE_TEMPLATE_INNER_MSG_S);

/* 10145: request IE 5, IE 877. */
struct VMP_SET_IMAGE_FORMAT_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_IMAGE_FORMAT_S> stImageFormat;
};
VMP_MSG_DECL(VMP_CreateSetImageFormatInnerMsg, VMP_SET_IMAGE_FORMAT_INNER_MSG_S);

/* No command: request IE 2, IE 5; response IE 624. Built by no module. */
struct VMP_QUERY_IPC_IMAGE_TEMPLATE_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_IMAGE_TEMPLATE_ITEM_S> stTemplateItem;
};
VMP_MSG_DECL(VMP_CreateQueryIpcImageTemplateListMsg, VMP_QUERY_IPC_IMAGE_TEMPLATE_LIST_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_CHL_IMAGE(X)                      \
    X(VMP_CreateQryAdvancedImageParaMsg)           \
    X(VMP_CreateSetAdvancedImageParaMsg)           \
    X(VMP_CreateSetImageParameterDefaultMsg)       \
    X(VMP_CreateQryImageParameterStatusMsg)        \
    X(VMP_CreateSetImageFormatMsg)                 \
    X(VMP_CreateQueryIpcImageTemplateMsg)          \
    X(VMP_CreateSetIpcImageTemplateMsg)            \
    X(VMP_CreateSetAdvancedImageParaInnerMsg)      \
    X(VMP_CreateUploadImageTemplateInnerMsg)       \
    X(VMP_CreateSetIpcImageTemplateInnerMsg)       \
    X(VMP_CreateSetImageFormatInnerMsg)            \
    X(VMP_CreateQueryIpcImageTemplateListMsg)

#endif
