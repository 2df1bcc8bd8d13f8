/*
 * The forwarding codec: look-ups log their miss; a failed add is logged and
 * returns the platform's code.
 */
#include "src/vmp_msg/vmp_msg_fwd.h"

#include "src/vmp_msg/vmp_msg_def.h"

VMP_MSG_DEF(VMP_CreateFwdDataInnerMsg, VMP_FWD_DATA_INNER_MSG_S, "fwd_data_inner", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG.Text("Failed to get IE body[%d]."),
                    VMP_ENC_PASS.Log(BP_LOG_ERROR).Text("Failed to add IE body[%d]."),
                    VMP_IE(stFwdInfo, VMP_IE_FWD_BASIC_INFO)),
            VMP_NO_IE)
