/* The engine tests' messages (vmp_test_msgs.h), declared as every codec is. */
#include "tests/vmp_msg/vmp_test_msgs.h"

#include "src/vmp_msg/vmp_msg_def.h"

// Builds the message descriptors that the engine tests encode and decode, one VMP_MSG_DEF for each
// message struct. A definition ties a create function and a struct to a decoder rule, an encoder
// rule and an ordered list of IE entries, whose member names must exist in that struct. Variants
// of one layout share an IE list through a macro like this one, so a difference in their results
// comes from the rule alone. Only t_qry has a command pair and a response direction; the others
// declare VMP_NO_IE for it. VmpTestMsgDescs() at the end gathers the descriptors for checks that
// loop over them.
#define T_PAIR_IES VMP_IE(stUser, VMP_IE_USER_LOG), VMP_IE(stRes, VMP_IE_RES_CODE)
// The six pair messages keep the encoder rule and the IE list fixed and vary only the decoder
// rule, so one input, say a message lacking the second IE, can be run through each of them and the
// results compared. The walk101 and stop variants start from VMP_DEC_WALK and change it: the first
// sets both Miss and Wrong to BP_E_NULL, the second adds StopOk(). Each variant has its own struct
// derived from T_PAIR_MSG_S, with no members added, so stUser and stRes resolve in all six. An IE
// added to T_PAIR_IES needs a member in that base and reaches all six messages.
VMP_MSG_DEF(VMP_CreateTestPairLogMsg, T_PAIR_LOG_MSG_S, "t_pair_log", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS, T_PAIR_IES), VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestPairQuietMsg, T_PAIR_QUIET_MSG_S, "t_pair_quiet", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS, T_PAIR_IES), VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestPair101Msg, T_PAIR_101_MSG_S, "t_pair_101", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS, T_PAIR_IES), VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestPairWalkMsg, T_PAIR_WALK_MSG_S, "t_pair_walk", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_WALK, VMP_ENC_PASS, T_PAIR_IES), VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestPairWalk101Msg, T_PAIR_WALK101_MSG_S, "t_pair_walk101", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_WALK.Miss(BP_E_NULL).Wrong(BP_E_NULL), VMP_ENC_PASS, T_PAIR_IES), VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestPairStopMsg, T_PAIR_STOP_MSG_S, "t_pair_stop", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_WALK.StopOk(), VMP_ENC_PASS, T_PAIR_IES), VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestOptMsg, T_OPT_MSG_S, "t_opt", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUser, VMP_IE_USER_LOG),
                    VMP_IE(stRes, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED).With<Msg, &Msg::stRes>(),
                    VMP_IE(stAny, 770).FlagNonZero(),
                    VMP_IE(stQuiet, 771).LogAbsent(BP_LOG_NOTICE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestRunsMsg, T_RUNS_MSG_S, "t_runs", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stRun8, VMP_IE_EXTRA_RES_CODE),
                    VMP_IE(stRun16K3, 744),
                    VMP_IE(stRun32, VMP_IE_TIME_RANGE).Need()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestBoundMsg, T_BOUND_MSG_S, "t_bound", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stSkip, 526).SkipAboveK(),
                    VMP_IE(stFree, VMP_IE_RES_CODE).NoClampK(),
                    VMP_IE(stEach, VMP_IE_TIME_RANGE).Each().RefuseEmpty()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestGrpMinMsg, T_GRP_MIN_MSG_S, "t_grp_min", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stCodes, VMP_IE_RES_CODE).Group(1),
                    VMP_IE(stStates, 536).Group(1),
                    VMP_IE(stSpans, VMP_IE_TIME_RANGE).Group(1)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestGrp102Msg, T_GRP_102_MSG_S, "t_grp_102", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stCodes, VMP_IE_RES_CODE).Group(1).GroupEqualOr102(),
                    VMP_IE(stStates, 536).Group(1),
                    VMP_IE(stSpans, VMP_IE_TIME_RANGE).Group(1)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestGrpZeroMsg, T_GRP_ZERO_MSG_S, "t_grp_zero", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stCodes, VMP_IE_RES_CODE).Group(1).GroupEqualOrZero(BP_LOG_ERROR),
                    VMP_IE(stStates, 536).Group(1),
                    VMP_IE(stSpans, VMP_IE_TIME_RANGE).Group(1)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestGrpLooseMsg, T_GRP_LOOSE_MSG_S, "t_grp_loose", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stCodes, VMP_IE_RES_CODE).Group(1),
                    VMP_IE(stStates, 536).Group(1),
                    VMP_IE(stSpans, VMP_IE_TIME_RANGE).Group(1).Loose()),
            VMP_NO_IE)

#define T_ENC_IES VMP_IE(stAlways, 900).Always(), VMP_IE(stUser, VMP_IE_USER_LOG)
VMP_MSG_DEF(VMP_CreateTestEncPassMsg, T_ENC_PASS_MSG_S, "t_enc_pass", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS, T_ENC_IES), VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestEncStopMsg, T_ENC_STOP_MSG_S, "t_enc_stop", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_STOP, T_ENC_IES), VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestEnc100Msg, T_ENC_100_MSG_S, "t_enc_100", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_100, T_ENC_IES), VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestEnc112Msg, T_ENC_112_MSG_S, "t_enc_112", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_112, T_ENC_IES), VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestEncNull100Msg, T_ENC_NULL100_MSG_S, "t_enc_null100", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_NULL_100, T_ENC_IES), VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestEncLogMsg, T_ENC_LOG_MSG_S, "t_enc_log", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to add IE body[%u]."), T_ENC_IES),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestSeqMsg, T_SEQ_MSG_S, "t_seq", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUser, VMP_IE_USER_LOG).Seq(),
                    VMP_IE(stHandle, VMP_IE_HANDLE).Seq(),
                    VMP_IE(stCtrl, 511).Seq(),
                    VMP_IE(stRef, 678).AfterPrev(),
                    VMP_IE(stEnd, 765)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestChoiceMsg, T_CHOICE_MSG_S, "t_choice", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_CHOICE_WORD(u16AreaKind),
                    VMP_IE(stRects, 526).SkipAboveK().NoClampK().Choice(0),
                    VMP_IE(stGrid, 631).DecOpt().Choice(1),
                    VMP_IE(stBig, 764).DecOpt().Choice(2)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestVarMsg, T_VAR_MSG_S, "t_var", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stText, 900),
                    VMP_IE(stExtra, 901).Opt()),
            VMP_NO_IE)

#define T_REP_IES                                                                              \
    VMP_IE(stUser, VMP_IE_USER_LOG), VMP_IE(stRes, VMP_IE_RES_CODE), VMP_IE(stAddr, VMP_IE_MEDIA_ADDR), \
        VMP_IE(stTrans, VMP_IE_TRANS_PROTOCOL)
VMP_MSG_DEF(VMP_CreateTestRepFindMsg, T_REP_FIND_MSG_S, "t_rep_find", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_STOP, T_REP_IES), VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestRepWalkMsg, T_REP_WALK_MSG_S, "t_rep_walk", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_WALK.Miss(BP_E_NULL).Wrong(BP_E_NULL), VMP_ENC_STOP, T_REP_IES), VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestAsymMsg, T_ASYM_MSG_S, "t_asym", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUser, VMP_IE_USER_LOG).NoDec(),
                    VMP_IE(stMask, 670).DecOpt(),
                    VMP_IE(stRedun, VMP_IE_REDUNDANCY_STOR).DecNoFlag(),
                    VMP_IE(stList, 531).DecNeed(),
                    VMP_IE(stCipher, 696).DecNeed()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestQryMsg, T_QRY_MSG_S, "t_qry", VMP_CMD(712, 713),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUser, VMP_IE_USER_LOG),
                    VMP_IE(stRes, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_STOP,
                    VMP_IE(stName, VMP_IE_RES_NAME),
                    VMP_IE(stStates, 536).Group(1).Need(),
                    VMP_IE(stCodes, VMP_IE_RES_CODE).Group(1),
                    VMP_IE(stPlan, VMP_IE_PLAN)))

std::vector<const VMP_MSG_DESC_S *> VmpTestMsgDescs()
{
    // Each name is the create function's name with _stDesc appended, which is the descriptor that
    // its VMP_MSG_DEF defines. The list is kept by hand, in the order of the definitions above: a
    // new message that is not added here still compiles, but the checks that loop over this list
    // pass it by without a failure. A renamed or removed definition, by contrast, breaks the build
    // here. The vector is built anew on each call, while the pointers refer to descriptors at
    // namespace scope, so they stay valid after the vector is gone and the caller must not free
    // them.
    return {
        &VMP_CreateTestPairLogMsg_stDesc,
        &VMP_CreateTestPairQuietMsg_stDesc,
        &VMP_CreateTestPair101Msg_stDesc,
        &VMP_CreateTestPairWalkMsg_stDesc,
        &VMP_CreateTestPairWalk101Msg_stDesc,
        &VMP_CreateTestPairStopMsg_stDesc,
        &VMP_CreateTestOptMsg_stDesc,
        &VMP_CreateTestRunsMsg_stDesc,
        &VMP_CreateTestBoundMsg_stDesc,
        &VMP_CreateTestGrpMinMsg_stDesc,
        &VMP_CreateTestGrp102Msg_stDesc,
        &VMP_CreateTestGrpZeroMsg_stDesc,
        &VMP_CreateTestGrpLooseMsg_stDesc,
        &VMP_CreateTestEncPassMsg_stDesc,
        &VMP_CreateTestEncStopMsg_stDesc,
        &VMP_CreateTestEnc100Msg_stDesc,
        &VMP_CreateTestEnc112Msg_stDesc,
        &VMP_CreateTestEncNull100Msg_stDesc,
        &VMP_CreateTestEncLogMsg_stDesc,
        &VMP_CreateTestSeqMsg_stDesc,
        &VMP_CreateTestChoiceMsg_stDesc,
        &VMP_CreateTestVarMsg_stDesc,
        &VMP_CreateTestRepFindMsg_stDesc,
        &VMP_CreateTestRepWalkMsg_stDesc,
        &VMP_CreateTestAsymMsg_stDesc,
        &VMP_CreateTestQryMsg_stDesc,
    };
}
