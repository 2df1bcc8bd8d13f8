/*
 * Stream and video parameter codecs. Every encoder logs a failed add at
 * level 4 and returns the platform's code; every decoder logs a missing
 * required IE and returns the look-up's code. The two encoders of 755
 * refuse an empty list with 102 ("Invalid Parameter.").
 */
#include "src/vmp_msg/vmp_msg_chl_stream.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Defines the codecs of the stream, video display and audio parameter messages as tables that list
// the IEs of each request and response. The messages mostly come in pairs: a query returns the
// settings in its response, and the matching set message carries the same kinds of IE in its
// request, after those that name the user and the target. Set messages have no IEs in their
// response. A query keeps request and response members in one struct, and each direction touches
// only the members its own list names.
constexpr VMP_ENC_RULE_S kEncStream = VMP_ENC_PASS.Log(BP_LOG_ERROR);
// The text logged by the two encoders of the video information list message, on the resource codes
// of the request and on the list of the response. Both IEs combine Need() with RefuseEmpty(), so
// the rule holds on both sides: the encoder will not send an empty list, and the decoder treats a
// missing one as an error. With 0 resource codes the request is refused with 102; with 1 or more
// it can be built.
constexpr VMP_LOG_TEXT_S kInvalid{"Invalid Parameter."};

} // namespace

// The response returns the same two settings that the set message below takes after the user log,
// so a change to one list usually has to be made in the other too. Do not assume this for the
// stream information pair further down: its query and set lists look alike but carry different
// options on the image format and extended stream IEs, so one cannot simply be copied over the
// other. In both of those lists the V1, V2 and extended stream IEs belong to Group(1) and must
// stay in step, entry for entry.
VMP_MSG_DEF(VMP_CreateQryAutoStreamTypeConfMsg, VMP_QRY_AUTO_STREAM_TYPE_CONF_MSG_S, "qry_auto_stream_type_conf",
            VMP_CMD(VMP_MSG_QRY_AUTO_STREAM_TYPE_CONF),
            VMP_REQ(VMP_DEC_LOG, kEncStream,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, kEncStream,
                    VMP_IE(stAutoStreamType, VMP_IE_AUTO_STREAM_TYPE),
                    VMP_IE(stSmartEncodeType, VMP_IE_SMART_ENCODE_TYPE)))

VMP_MSG_DEF(VMP_CreateSetAutoStreamTypeConfMsg, VMP_SET_AUTO_STREAM_TYPE_CONF_MSG_S, "set_auto_stream_type_conf",
            VMP_CMD(VMP_MSG_SET_AUTO_STREAM_TYPE_CONF),
            VMP_REQ(VMP_DEC_LOG, kEncStream,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stAutoStreamType, VMP_IE_AUTO_STREAM_TYPE),
                    VMP_IE(stSmartEncodeType, VMP_IE_SMART_ENCODE_TYPE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQueryVideoParameterMsg, VMP_QUERY_VIDEO_PARAMETER_MSG_S, "query_video_parameter",
            VMP_CMD(VMP_MSG_QUERY_VIDEO_PARAMETER),
            VMP_REQ(VMP_DEC_LOG, kEncStream,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncStream,
                    VMP_IE(stDisplay, VMP_IE_VIDEO_DISPLAY_PARAM),
                    VMP_IE(stDisplayExt, VMP_IE_VIDEO_DISPLAY_PARAM_EXT)))

VMP_MSG_DEF(VMP_CreateSetVideoParameterMsg, VMP_SET_VIDEO_PARAMETER_MSG_S, "set_video_parameter",
            VMP_CMD(VMP_MSG_SET_VIDEO_PARAMETER),
            VMP_REQ(VMP_DEC_LOG, kEncStream,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stCopyTo, VMP_IE_COPY_TO_CHL),
                    VMP_IE(stDisplay, VMP_IE_VIDEO_DISPLAY_PARAM),
                    VMP_IE(stDisplayExt, VMP_IE_VIDEO_DISPLAY_PARAM_EXT)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQueryStreamInfoMsg, VMP_QUERY_STREAM_INFO_MSG_S, "query_stream_info",
            VMP_CMD(VMP_MSG_QUERY_STREAM_INFO),
            VMP_REQ(VMP_DEC_LOG, kEncStream,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncStream,
                    VMP_IE(stChlHeader, VMP_IE_CHL_HEADER),
                    VMP_IE(stVideoInfoV1, VMP_IE_VIDEO_INFO_V1).Need().Group(1),
                    VMP_IE(stImageFormat, VMP_IE_IMAGE_FORMAT),
                    VMP_IE(stStorType, VMP_IE_STOR_TYPE),
                    VMP_IE(stVideoInfoV2, VMP_IE_VIDEO_INFO_V2).Group(1).Marked(),
                    VMP_IE(stExtendStream, VMP_IE_VIDEO_EXTEND_STREAM).Group(1).Marked()))

VMP_MSG_DEF(VMP_CreateSetStreamInfoMsg, VMP_SET_STREAM_INFO_MSG_S, "set_stream_info",
            VMP_CMD(VMP_MSG_SET_STREAM_INFO),
            VMP_REQ(VMP_DEC_LOG, kEncStream,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stCopyTo, VMP_IE_COPY_TO_CHL),
                    VMP_IE(stAudio, VMP_IE_STREAM_AUDIO_INFO).EncNoClampK(),
                    VMP_IE(stVideoInfoV1, VMP_IE_VIDEO_INFO_V1).Need().Group(1),
                    VMP_IE(stImageFormat, VMP_IE_IMAGE_FORMAT).DecNoFlag(),
                    VMP_IE(stStorType, VMP_IE_STOR_TYPE),
                    VMP_IE(stVideoInfoV2, VMP_IE_VIDEO_INFO_V2).Group(1).Marked(),
                    VMP_IE(stExtendStream, VMP_IE_VIDEO_EXTEND_STREAM).Group(1).MarkedExact()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryStreamAudioInfoMsg, VMP_QRY_STREAM_AUDIO_INFO_MSG_S, "qry_stream_audio_info",
            VMP_CMD(VMP_MSG_QRY_STREAM_AUDIO_INFO),
            VMP_REQ(VMP_DEC_LOG, kEncStream,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncStream,
                    VMP_IE(stAudio, VMP_IE_STREAM_AUDIO_INFO).Need()))

VMP_MSG_DEF(VMP_CreateSetStreamAudioInfoMsg, VMP_SET_STREAM_AUDIO_INFO_MSG_S, "set_stream_audio_info",
            VMP_CMD(VMP_MSG_SET_STREAM_AUDIO_INFO),
            VMP_REQ(VMP_DEC_LOG, kEncStream,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stAudio, VMP_IE_STREAM_AUDIO_INFO).Need()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryStreamVideoInfoListMsg, VMP_QRY_STREAM_VIDEO_INFO_LIST_MSG_S, "qry_stream_video_info_list",
            VMP_CMD(VMP_MSG_QRY_STREAM_VIDEO_INFO_LIST),
            VMP_REQ(VMP_DEC_LOG, kEncStream,
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need().RefuseEmpty().AddText(kInvalid),
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, kEncStream,
                    VMP_IE(stList, VMP_IE_CHL_STREAM_VIDEO_INFO).Need().RefuseEmpty().AddText(kInvalid)))

VMP_MSG_DEF(VMP_CreateSetVideoParameterInnerMsg, VMP_SET_VIDEO_PARAMETER_INNER_MSG_S, "set_video_parameter_inner",
            VMP_CMD(VMP_MSG_SET_VIDEO_PARAMETER_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncStream,
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need(),
                    VMP_IE(stDisplay, VMP_IE_VIDEO_DISPLAY_PARAM),
                    VMP_IE(stDisplayExt, VMP_IE_VIDEO_DISPLAY_PARAM_EXT)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSetStreamAudioInfoInnerMsg, VMP_SET_STREAM_AUDIO_INFO_INNER_MSG_S, "set_stream_audio_info_inner",
            VMP_CMD(VMP_MSG_SET_STREAM_AUDIO_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncStream,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stAudio, VMP_IE_STREAM_AUDIO_INFO).Need()),
            VMP_NO_IE)
