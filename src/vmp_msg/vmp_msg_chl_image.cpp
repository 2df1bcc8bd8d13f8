/*
 * Image codecs. Encoders log a failed add at level 4 and return the
 * platform's code, except the answer of 1710 and the request of 10126,
 * which return it silently; decoders log a missing IE in the wording of
 * their codec, except the same two directions.
 */
#include "src/vmp_msg/vmp_msg_chl_image.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Defines the codecs that carry image settings, capture format and image templates between
// clients, the configuration side and the camera side. Client requests start with the user log and
// the resource code, while the inner ones drop the user log and start with the channel itself. A
// set message lists its values in the request and has no response IE; a query lists them in the
// response. The six advanced image groups appear in 725, 726 and 10052 under the same member names
// and in the same order, so a change to one of these lists has to be matched in the other two.
constexpr VMP_ENC_RULE_S kEncImage = VMP_ENC_PASS.Log(BP_LOG_ERROR);
// Shared by 725 to 728 and 10052; the other decoders that log use plain VMP_DEC_LOG. In 10052 the
// resource code replaces this text with its own, which differs in the case of "get" and in %u for
// %d, so a log search for one wording misses the other. That entry is also marked Need() because
// it is a run: the settings that follow apply to every channel listed, and a request without a
// channel would have no target. The run stCopyTo in 726 has no such mark, since the main channel
// is already given by stResCode and further targets are optional.
constexpr VMP_DEC_RULE_S kDecUpper = VMP_DEC_LOG.Text("Failed to Get IE body[%d]");

} // namespace

// The answer splits the advanced image settings into IE 711 to 716, one body for each group.
// Without their reserved tails the bodies hold 40 + 8 + 16 + 12 + 8 + 8 = 92 bytes, the size of
// the advanced image block; with the tails they take 144. A change to a group's fields therefore
// affects the split of that block as well as the size asserted in the header. The request names a
// single channel, so one answer describes one camera. The same six members return in the request
// of 726, which lets a client read the settings, alter one group and send them all back.
VMP_MSG_DEF(VMP_CreateQryAdvancedImageParaMsg, VMP_QRY_ADVANCED_IMAGE_PARA_MSG_S, "qry_advanced_image_para",
            VMP_CMD(VMP_MSG_QRY_ADVANCED_IMAGE_PARA),
            VMP_REQ(kDecUpper, kEncImage,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(kDecUpper, kEncImage,
                    VMP_IE(stExposure, VMP_IE_IMAGE_EXPOSURE),
                    VMP_IE(stSlowShutter, VMP_IE_IMAGE_SLOW_SHUTTER),
                    VMP_IE(stBacklightWdr, VMP_IE_IMAGE_BACKLIGHT_WDR),
                    VMP_IE(stDayNight, VMP_IE_IMAGE_DAY_NIGHT),
                    VMP_IE(stWhiteBalance, VMP_IE_IMAGE_WHITE_BALANCE),
                    VMP_IE(stDefog, VMP_IE_IMAGE_DEFOG)))

VMP_MSG_DEF(VMP_CreateSetAdvancedImageParaMsg, VMP_SET_ADVANCED_IMAGE_PARA_MSG_S, "set_advanced_image_para",
            VMP_CMD(VMP_MSG_SET_ADVANCED_IMAGE_PARA),
            VMP_REQ(kDecUpper, kEncImage,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stCopyTo, VMP_IE_COPY_TO_CHL),
                    VMP_IE(stExposure, VMP_IE_IMAGE_EXPOSURE),
                    VMP_IE(stSlowShutter, VMP_IE_IMAGE_SLOW_SHUTTER),
                    VMP_IE(stBacklightWdr, VMP_IE_IMAGE_BACKLIGHT_WDR),
                    VMP_IE(stDayNight, VMP_IE_IMAGE_DAY_NIGHT),
                    VMP_IE(stWhiteBalance, VMP_IE_IMAGE_WHITE_BALANCE),
                    VMP_IE(stDefog, VMP_IE_IMAGE_DEFOG)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSetImageParameterDefaultMsg, VMP_SET_IMAGE_PARAMETER_DEFAULT_MSG_S,
            "set_image_parameter_default", VMP_CMD(VMP_MSG_SET_IMAGE_PARAMETER_DEFAULT),
            VMP_REQ(kDecUpper, kEncImage,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryImageParameterStatusMsg, VMP_QRY_IMAGE_PARAMETER_STATUS_MSG_S, "qry_image_parameter_status",
            VMP_CMD(VMP_MSG_QRY_IMAGE_PARAMETER_STATUS),
            VMP_REQ(kDecUpper, kEncImage,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(kDecUpper, kEncImage,
                    VMP_IE(stStatus, VMP_IE_ENABLED)))

VMP_MSG_DEF(VMP_CreateSetImageFormatMsg, VMP_SET_IMAGE_FORMAT_MSG_S, "set_image_format",
            VMP_CMD(VMP_MSG_SET_IMAGE_FORMAT),
            VMP_REQ(VMP_DEC_LOG, kEncImage,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stImageFormat, VMP_IE_IMAGE_FORMAT_CFG)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQueryIpcImageTemplateMsg, VMP_QUERY_IPC_IMAGE_TEMPLATE_MSG_S, "query_ipc_image_template",
            VMP_CMD(VMP_MSG_QUERY_IPC_IMAGE_TEMPLATE),
            VMP_REQ(VMP_DEC_LOG, kEncImage,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stTemplate, VMP_IE_IMAGE_TEMPLATE)))

VMP_MSG_DEF(VMP_CreateSetIpcImageTemplateMsg, VMP_SET_IPC_IMAGE_TEMPLATE_MSG_S, "set_ipc_image_template",
            VMP_CMD(VMP_MSG_SET_IPC_IMAGE_TEMPLATE),
            VMP_REQ(VMP_DEC_LOG, kEncImage,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stTemplate, VMP_IE_IMAGE_TEMPLATE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSetAdvancedImageParaInnerMsg, VMP_SET_ADVANCED_IMAGE_PARA_INNER_MSG_S,
            "set_advanced_image_para_inner", VMP_CMD(VMP_MSG_SET_ADVANCED_IMAGE_PARA_INNER),
            VMP_REQ(kDecUpper, kEncImage,
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need().Text("Failed to get IE body[%u]"),
                    VMP_IE(stExposure, VMP_IE_IMAGE_EXPOSURE),
                    VMP_IE(stSlowShutter, VMP_IE_IMAGE_SLOW_SHUTTER),
                    VMP_IE(stBacklightWdr, VMP_IE_IMAGE_BACKLIGHT_WDR),
                    VMP_IE(stDayNight, VMP_IE_IMAGE_DAY_NIGHT),
                    VMP_IE(stWhiteBalance, VMP_IE_IMAGE_WHITE_BALANCE),
                    VMP_IE(stDefog, VMP_IE_IMAGE_DEFOG)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateUploadImageTemplateInnerMsg, VMP_UPLOAD_IMAGE_TEMPLATE_INNER_MSG_S,
            "upload_image_template_inner", VMP_CMD(VMP_MSG_UPLOAD_IMAGE_TEMPLATE_INNER),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stChlHeader, VMP_IE_CHL_HEADER),
                    VMP_IE(stTemplate, VMP_IE_IMAGE_TEMPLATE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSetIpcImageTemplateInnerMsg, VMP_SET_IPC_IMAGE_TEMPLATE_INNER_MSG_S,
            "set_ipc_image_template_inner", VMP_CMD(VMP_MSG_SET_IPC_IMAGE_TEMPLATE_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncImage,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stTemplate, VMP_IE_IMAGE_TEMPLATE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSetImageFormatInnerMsg, VMP_SET_IMAGE_FORMAT_INNER_MSG_S, "set_image_format_inner",
            VMP_CMD(VMP_MSG_SET_IMAGE_FORMAT_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncImage,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stImageFormat, VMP_IE_IMAGE_FORMAT_CFG)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQueryIpcImageTemplateListMsg, VMP_QUERY_IPC_IMAGE_TEMPLATE_LIST_MSG_S,
            "query_ipc_image_template_list", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncImage,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncImage,
                    VMP_IE(stTemplateItem, VMP_IE_IMAGE_TEMPLATE_ITEM)))
