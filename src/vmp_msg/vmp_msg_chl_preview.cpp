/*
 * Local preview codecs. Every log names the member that failed, as the
 * display program's support staff know it; every failure of the layout
 * encoders and every miss of their decoders is 112.
 */
#include "src/vmp_msg/vmp_msg_chl_preview.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Describes the two preview messages as tables of IE rules, from which VMP_MSG_DEF builds the
// codec for each struct declared in the header. Each table names a decode rule, an encode rule and
// then the IEs in wire order. The rule below serves both encoders that carry windows, the request
// of 107 and the response of 108; the request of 108 uses a rule that only logs, so its failed add
// keeps the platform's code.
constexpr VMP_ENC_RULE_S kEnc112 = VMP_ENC_112.Log(BP_LOG_ERROR);

} // namespace

// A missing user log is logged but does not stop the request, since the member is a VMP_IE_OPT.
// The window run carries two kinds of text: the refusal prints the window count with %d, the
// others an error code with %ld, so they are not interchangeable.
VMP_MSG_DEF(VMP_CreateSetMmiPreviewMsg, VMP_SET_MMI_PREVIEW_MSG_S, "set_mmi_preview",
            VMP_CMD(VMP_MSG_SET_MMI_PREVIEW),
            VMP_REQ(VMP_DEC_LOG, kEnc112,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).LogAbsent(BP_LOG_ERROR)
                        .AddText("Failed to encode IE pstSetMMIPreview->pstIEUserLog,err[%ld]"),
                    VMP_IE(stVoIndex, VMP_IE_RES_CODE).Code(BP_E_GENERAL).Text("Failed to BP_FindMsgIE,err[%ld]")
                        .AddText("Failed to encode IE pstSetMMIPreview->pstIEVOIndex,err[%ld]"),
                    VMP_IE(stSetPreview, VMP_IE_SET_PREVIEW).Need()
                        .RefuseText("pstSetMMIPreview->u8SeqNums = %d").Code(BP_E_GENERAL)
                        .AddCode(BP_E_GENERAL).Text("Failed to BP_QueryMsgIENum,err[%ld]")
                        .AddText("Failed to encode IE pstSetMMIPreview->pstIESetPreview,err[%ld]")),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryMmiPreviewMsg, VMP_QRY_MMI_PREVIEW_MSG_S, "qry_mmi_preview",
            VMP_CMD(VMP_MSG_QRY_MMI_PREVIEW),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR),
                    VMP_IE(stVoIndex, VMP_IE_RES_CODE).Text("Failed to BP_FindMsgIE,err[%ld]")
                        .AddText("Failed to encode IE pstSetMMIPreview->pstIEVOIndex,err[%ld]")),
            VMP_RSP(VMP_DEC_LOG, kEnc112,
                    VMP_IE(stRspSetPreview, VMP_IE_SET_PREVIEW).Need()
                        .RefuseText("pstQryMMIPreview->u8SeqNums = %d").Code(BP_E_GENERAL)
                        .AddCode(BP_E_GENERAL).Text("Failed to BP_QueryMsgIENum,err[%ld]")
                        .AddText("Failed to encode IE pstQryMMIPreview->pstIESetPreview,err[%ld]")))
