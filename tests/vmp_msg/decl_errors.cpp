/*
 * Declarations the codec form must refuse at compile time; compiled once per
 * case by CTest, which expects every case but 0 to fail (case 0 is the
 * control that proves the file compiles at all).
 */
#include "src/vmp_msg/vmp_msg_def.h"

struct X_MSG_S : VMP_MSG_OBJ_S {
    uint16_t u16Kind;
    VMP_IE_ONE<VMP_RES_CODE_S> stA;
    VMP_IE_OPT<VMP_RES_CODE_S> stB;
    VMP_IE_RUN<VMP_U32_S> stC;
    VMP_IE_RUN<VMP_U32_S, uint8_t, 255> stD;
};
VMP_MSG_DECL(VMP_CreateXMsg, X_MSG_S);

#if VMP_DECL_CASE == 0 /* control: valid */
#define X_IES VMP_IE(stA, 5), VMP_IE(stB, 7).LogAbsent(1), VMP_IE(stC, 8).Group(1), VMP_IE(stD, 9).Group(1)
#elif VMP_DECL_CASE == 1 /* two IEs a look-up by type cannot tell apart */
#define X_IES VMP_IE(stA, 5), VMP_IE(stB, 5)
#elif VMP_DECL_CASE == 2 /* .Need on a single IE */
#define X_IES VMP_IE(stA, 5).Need()
#elif VMP_DECL_CASE == 3 /* .With naming an IE declared after it */
#define X_IES VMP_IE(stA, 5).With<Msg, &Msg::stB>(), VMP_IE(stB, 7)
#elif VMP_DECL_CASE == 4 /* a group of one run */
#define X_IES VMP_IE(stC, 8).Group(1)
#elif VMP_DECL_CASE == 5 /* a log text with a conversion the engine cannot feed */
#define X_IES VMP_IE(stA, 5).Text("Failed on %s")
#elif VMP_DECL_CASE == 6 /* an alternative without a choice word */
#define X_IES VMP_IE(stB, 7).Choice(1)
#elif VMP_DECL_CASE == 7 /* one member in two entries */
#define X_IES VMP_IE(stA, 5), VMP_IE(stA, 6).Seq()
#elif VMP_DECL_CASE == 8 /* a run modifier on a single IE */
#define X_IES VMP_IE(stA, 5).Always()
#endif

VMP_MSG_DEF(VMP_CreateXMsg, X_MSG_S, "x", VMP_CMD_NONE, VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS, X_IES), VMP_NO_IE)
