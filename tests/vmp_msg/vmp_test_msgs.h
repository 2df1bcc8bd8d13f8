/*
 * Small messages declared in the codec form for the engine tests: each shows
 * one rule or quirk. They are not in the registry; VmpTestMsgDescs() lists
 * them so the checks that run over every registered codec run over these
 * too.
 */
#ifndef NVR_TESTS_VMP_MSG_VMP_TEST_MSGS_H
#define NVR_TESTS_VMP_MSG_VMP_TEST_MSGS_H

#include <vector>

#include "src/vmp_msg/vmp_msg.h"

struct T_PAIR_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUser;
    VMP_IE_ONE<VMP_RES_CODE_S> stRes;
};
struct T_PAIR_LOG_MSG_S : T_PAIR_MSG_S {};
struct T_PAIR_QUIET_MSG_S : T_PAIR_MSG_S {};
struct T_PAIR_101_MSG_S : T_PAIR_MSG_S {};
struct T_PAIR_WALK_MSG_S : T_PAIR_MSG_S {};
struct T_PAIR_WALK101_MSG_S : T_PAIR_MSG_S {};
struct T_PAIR_STOP_MSG_S : T_PAIR_MSG_S {};
VMP_MSG_DECL(VMP_CreateTestPairLogMsg, T_PAIR_LOG_MSG_S);
VMP_MSG_DECL(VMP_CreateTestPairQuietMsg, T_PAIR_QUIET_MSG_S);
VMP_MSG_DECL(VMP_CreateTestPair101Msg, T_PAIR_101_MSG_S);
VMP_MSG_DECL(VMP_CreateTestPairWalkMsg, T_PAIR_WALK_MSG_S);
VMP_MSG_DECL(VMP_CreateTestPairWalk101Msg, T_PAIR_WALK101_MSG_S);
VMP_MSG_DECL(VMP_CreateTestPairStopMsg, T_PAIR_STOP_MSG_S);

/* Optional IEs, an IE that goes with an optional one, a flag "set". */
struct T_OPT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUser;
    VMP_IE_OPT<VMP_RES_CODE_S> stRes;
    VMP_IE_ONE<VMP_U32_S> stEnabled; /* present with stRes */
    VMP_IE_OPT<VMP_U32_S> stAny;     /* added for any non-zero flag */
    VMP_IE_OPT<VMP_U32_S> stQuiet;   /* logs its absence at level 2 */
};
VMP_MSG_DECL(VMP_CreateTestOptMsg, T_OPT_MSG_S);

/* Runs of the three count widths, a bound, a required run. */
struct T_RUNS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_RES_CODE_S, uint8_t> stRun8;
    VMP_IE_RUN<VMP_U32_S, uint16_t, 3> stRun16K3;
    VMP_IE_RUN<VMP_TIME_RANGE_S, uint32_t> stRun32;
};
VMP_MSG_DECL(VMP_CreateTestRunsMsg, T_RUNS_MSG_S);

/* Bound variants: left out above K, not clamped by the decoder, added one
 * by one, refused when empty. */
struct T_BOUND_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_U32_S, uint16_t, 2> stSkip;
    VMP_IE_RUN<VMP_RES_CODE_S, uint16_t, 2> stFree;
    VMP_IE_RUN<VMP_TIME_RANGE_S, uint32_t> stEach;
};
VMP_MSG_DECL(VMP_CreateTestBoundMsg, T_BOUND_MSG_S);

/* Runs sharing one count under the four group rules. */
struct T_GRP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_RES_CODE_S, uint16_t> stCodes;
    VMP_IE_RUN<VMP_U32_S, uint16_t> stStates;
    VMP_IE_RUN<VMP_TIME_RANGE_S, uint16_t> stSpans; /* loose in the loose variant */
};
struct T_GRP_MIN_MSG_S : T_GRP_MSG_S {};
struct T_GRP_102_MSG_S : T_GRP_MSG_S {};
struct T_GRP_ZERO_MSG_S : T_GRP_MSG_S {};
struct T_GRP_LOOSE_MSG_S : T_GRP_MSG_S {};
VMP_MSG_DECL(VMP_CreateTestGrpMinMsg, T_GRP_MIN_MSG_S);
VMP_MSG_DECL(VMP_CreateTestGrp102Msg, T_GRP_102_MSG_S);
VMP_MSG_DECL(VMP_CreateTestGrpZeroMsg, T_GRP_ZERO_MSG_S);
VMP_MSG_DECL(VMP_CreateTestGrpLooseMsg, T_GRP_LOOSE_MSG_S);

/* Encoder rules: a run added even when empty (no address), then IE 2. */
struct T_ENC_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_U32_S> stAlways;
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUser;
};
struct T_ENC_PASS_MSG_S : T_ENC_MSG_S {};
struct T_ENC_STOP_MSG_S : T_ENC_MSG_S {};
struct T_ENC_100_MSG_S : T_ENC_MSG_S {};
struct T_ENC_112_MSG_S : T_ENC_MSG_S {};
struct T_ENC_NULL100_MSG_S : T_ENC_MSG_S {};
struct T_ENC_LOG_MSG_S : T_ENC_MSG_S {};
VMP_MSG_DECL(VMP_CreateTestEncPassMsg, T_ENC_PASS_MSG_S);
VMP_MSG_DECL(VMP_CreateTestEncStopMsg, T_ENC_STOP_MSG_S);
VMP_MSG_DECL(VMP_CreateTestEnc100Msg, T_ENC_100_MSG_S);
VMP_MSG_DECL(VMP_CreateTestEnc112Msg, T_ENC_112_MSG_S);
VMP_MSG_DECL(VMP_CreateTestEncNull100Msg, T_ENC_NULL100_MSG_S);
VMP_MSG_DECL(VMP_CreateTestEncLogMsg, T_ENC_LOG_MSG_S);

/* Leading IEs by position, then IEs anywhere; one only right after 511. */
struct T_SEQ_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUser;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stCtrl;
    VMP_IE_OPT<VMP_U32_S> stRef;
    VMP_IE_OPT<VMP_U32_S> stEnd;
};
VMP_MSG_DECL(VMP_CreateTestSeqMsg, T_SEQ_MSG_S);

/* Alternatives selected by a kind word (motion areas). */
struct T_CHOICE_MSG_S : VMP_MSG_OBJ_S {
    uint16_t u16AreaKind;
    VMP_IE_RUN<VMP_BYTES_S<20>, uint16_t, 4> stRects;
    VMP_IE_ONE<VMP_BYTES_S<264>> stGrid;
    VMP_IE_ONE<VMP_BYTES_S<1036>> stBig;
};
VMP_MSG_DECL(VMP_CreateTestChoiceMsg, T_CHOICE_MSG_S);

/* Variable IEs and fixed repeats (the talk request's layout). */
struct T_VAR_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_VAR<100> stText;
    VMP_IE_VAR<> stExtra;
};
VMP_MSG_DECL(VMP_CreateTestVarMsg, T_VAR_MSG_S);

struct T_REP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUser;
    VMP_IE_REP<VMP_RES_CODE_S, 2> stRes;
    VMP_IE_REP<VMP_MEDIA_ADDR_S, 2> stAddr;
    VMP_IE_ONE<VMP_U32_S> stTrans;
};
struct T_REP_FIND_MSG_S : T_REP_MSG_S {};
struct T_REP_WALK_MSG_S : T_REP_MSG_S {};
VMP_MSG_DECL(VMP_CreateTestRepFindMsg, T_REP_FIND_MSG_S);
VMP_MSG_DECL(VMP_CreateTestRepWalkMsg, T_REP_WALK_MSG_S);

/* Sides of one direction that disagree. */
struct T_ASYM_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUser;    /* the decoder does not read it */
    VMP_IE_ONE<VMP_BYTES_S<24>> stMask;        /* always added, optional for the decoder */
    VMP_IE_OPT<VMP_REDUNDANCY_STOR_S> stRedun; /* decoder keeps the flag 0 */
    VMP_IE_RUN<VMP_U32_S> stList;              /* added when not empty, required by the decoder */
    VMP_IE_OPT<VMP_BYTES_S<224>> stCipher;     /* added when flagged, required by the decoder */
};
VMP_MSG_DECL(VMP_CreateTestAsymMsg, T_ASYM_MSG_S);

/* A query with both directions: a response of a channel header, two runs
 * of one count and an optional plan. */
struct T_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUser;
    VMP_IE_OPT<VMP_RES_CODE_S> stRes;
    VMP_IE_ONE<VMP_RES_NAME_S> stName;
    VMP_IE_RUN<VMP_U32_S> stStates;
    VMP_IE_RUN<VMP_RES_CODE_S> stCodes;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
};
VMP_MSG_DECL(VMP_CreateTestQryMsg, T_QRY_MSG_S);

std::vector<const VMP_MSG_DESC_S *> VmpTestMsgDescs();

#endif
