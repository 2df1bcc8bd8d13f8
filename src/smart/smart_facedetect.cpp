/*
 * Face detection: slot 1 of "smart" (ability 10), plan type 10, linkage
 * alarm type 7. The camera's values are stored and passed on as they are.
 */
#include "src/smart/smart_detect.h"

namespace {

/* A camera's face detection parameters. */
struct __attribute__((packed)) SMART_FACE_CB_S {
    // Separate from stArea.u32Enable: FromPut and Overlay bring that one in with the area but
    // leave this field as it was, and neither FillInner nor FillQry sends it.
    uint32_t u32Enable;                  /*   0 */
    uint32_t u32FullCheck;               /*   4 */
    VMP_FACE_NOMINAL_AREA_S stNominal;   /*   8 */
    // The offsets give this member 160 - 24 = 136 bytes, and CopyAreas hands out exactly that
    // many.
    VMP_SMART_DETECT_AREA_S stArea;      /*  24 */
    uint32_t u32Sensitivity;             /* 160 */
};
// Packed, the members add up to 4 + 4 + 16 + 136 + 4 = 164. A change to one of the embedded VMP
// structures that alters the size stops the build here instead of silently moving the fields
// behind it.
static_assert(sizeof(SMART_FACE_CB_S) == 164);

// The face-specific half of SMART_DETECT_OPT: message types, numbers, log texts and the copying
// between messages and the block. Unlike the intrusion and line descriptions, it goes to the
// template directly, without SMART_AREA_TRAITS, and so brings its own copy functions.
struct FaceTraits {
    using Block = SMART_FACE_CB_S;
    using QryMsg = VMP_SMART_QRY_FACEDETECT_INFO_MSG_S;
    using SetMsg = VMP_SMART_SET_FACEDETECT_INFO_MSG_S;
    using PutMsg = VMP_SMART_PUT_FACEDETECT_INFO_INNER_MSG_S;
    using InnerMsg = VMP_SMART_SET_FACEDETECT_INFO_INNER_MSG_S;
    // Declared auto, the creators are not checked against the message aliases above. Keep alias,
    // creator and command number of one message together when copying this block for another
    // detection.
    static constexpr auto CreateQry = VMP_CreateSmartQryFacedetectInfoMsg;
    static constexpr auto CreateSet = VMP_CreateSmartSetFacedetectInfoMsg;
    static constexpr auto CreatePut = VMP_CreateSmartPutFacedetectInfoInnerMsg;
    static constexpr auto CreateInner = VMP_CreateSmartSetFacedetectInfoInnerMsg;
    static constexpr uint16_t kQryCmd = VMP_MSG_SMART_QRY_FACEDETECT_INFO;
    static constexpr uint16_t kSetCmd = VMP_MSG_SMART_SET_FACEDETECT_INFO;
    static constexpr uint16_t kPutCmd = VMP_MSG_SMART_PUT_FACEDETECT_INFO_INNER;
    static constexpr uint16_t kInnerCmd = VMP_MSG_SMART_SET_FACEDETECT_INFO_INNER;
    static constexpr uint32_t kPlanType = PLAN_TYPE_FACE_DETECT;
    static constexpr uint16_t kAlarmType = 7;
    static constexpr uint16_t kOptMinor = 591;
    static constexpr const char *kTxtSet = "Success to set facedetect info";
    static constexpr const char *kTxtSetInner = "Success to set(inner) facedetect info";
    static constexpr const char *kTxtPut = "Success to put facedetect info";
    static constexpr const char *kTxtQry = "Success to qry facedetect info";
    static constexpr const char *kTxtNoBlock = "Failed to qry facedct from CB";
    static constexpr const char *kTxtNoCfg = "Failed to qry facedct from cfg";
    static constexpr const char *kTxtMod = "Failed to __SMART_ModFaceDetectInfo";
    static constexpr const char *kTxtSave = "Failed to __SMART_SaveFaceDetectCfg";

    // Takes over the camera's full report, so every element must be present: no Body() is tested
    // for null, in contrast to Overlay. The nominal face is replaced only if all four coordinates
    // are zero; {0, 0, 100, 200} is kept as reported.
    static void FromPut(const PutMsg &stMsg, Block *pst)
    {
        pst->u32FullCheck = stMsg.stFullCheck.Body()->u32Value;
        pst->stNominal = *stMsg.stNominalArea.Body();
        /* A camera without a nominal face reports zeros: keep the usual one. */
        if (pst->stNominal.u32X1 == 0 && pst->stNominal.u32Y1 == 0 && pst->stNominal.u32X2 == 0 &&
            pst->stNominal.u32Y2 == 0)
            pst->stNominal = {VMP_SMART_FACE_NOMINAL_X1, VMP_SMART_FACE_NOMINAL_Y1, VMP_SMART_FACE_NOMINAL_X2,
                              VMP_SMART_FACE_NOMINAL_Y2};
        pst->stArea = *stMsg.stDetectArea.Body();
        pst->u32Sensitivity = stMsg.stSensitive.Body()->u32Sensitive;
    }
    // Merges a client's set into the block. An absent element has a null Body() and leaves the old
    // value, so a message with just a sensitivity changes nothing else. An element that is present
    // replaces its whole structure: an area cannot be changed point by point, and an all-zero
    // nominal face is taken as sent.
    static void Overlay(const SetMsg &stMsg, Block *pst)
    {
        if (stMsg.stFullCheck.Body() != nullptr)
            pst->u32FullCheck = stMsg.stFullCheck.Body()->u32Value;
        if (stMsg.stNominalArea.Body() != nullptr)
            pst->stNominal = *stMsg.stNominalArea.Body();
        if (stMsg.stDetectArea.Body() != nullptr)
            pst->stArea = *stMsg.stDetectArea.Body();
        if (stMsg.stSensitive.Body() != nullptr)
            pst->u32Sensitivity = stMsg.stSensitive.Body()->u32Sensitive;
    }
    // Empty because FillInner writes one fixed structure per element, with no count in the block
    // to act on first.
    static void PrepareInner(InnerMsg *, const Block &) {}
    static void FillInner(InnerMsg *pstMsg, const Block &st)
    {
        pstMsg->stFullCheck.Body()->u32Value = st.u32FullCheck;
        *pstMsg->stNominalArea.Body() = st.stNominal;
        *pstMsg->stDetectArea.Body() = st.stArea;
        pstMsg->stSensitive.Body()->u32Sensitive = st.u32Sensitivity;
    }
    static void PrepareQry(QryMsg *, const Block &) {}
    // The answer goes into the stRsp elements of the query message type itself. Their bodies must
    // exist before this runs, as they are written without a test.
    static void FillQry(QryMsg *pstMsg, const Block &st)
    {
        pstMsg->stRspFullCheck.Body()->u32Value = st.u32FullCheck;
        *pstMsg->stRspNominalArea.Body() = st.stNominal;
        *pstMsg->stRspDetectArea.Body() = st.stArea;
        pstMsg->stRspSensitive.Body()->u32Sensitive = st.u32Sensitivity;
    }
    // Copies the area with its enable flag and point count, not just the points. pvOut carries no
    // length, so the caller must provide room for sizeof(stArea) bytes.
    static void CopyAreas(const Block &st, void *pvOut) { memcpy(pvOut, &st.stArea, sizeof(st.stArea)); }
    static void Print(uint32_t hMod, const Block &st)
    {
        BP_MtPrint(hMod, "\r\n %-12s%-12u", "IsEnable", st.u32Enable);
        BP_MtPrint(hMod, "\r\n %-12s%-12u", "IsFullCheck", st.u32FullCheck);
        BP_MtPrint(hMod, "\r\n %-12s%-12u%-12u%-12u%-12u", "NominalArea", st.stNominal.u32X1, st.stNominal.u32Y1,
                   st.stNominal.u32X2, st.stNominal.u32Y2);
        BP_MtPrint(hMod, "\r\n %-12s%-12u%-12u", "DetectArea", st.stArea.u32Enable, st.stArea.u32PointNum);
        // The count is stored as received, so the second bound keeps the loop inside astPoint. A
        // count above SMART_POINT_MAX is still printed unchanged on the line before, but at most
        // SMART_POINT_MAX pairs follow it.
        for (uint32_t i = 0; i < st.stArea.u32PointNum && i < SMART_POINT_MAX; i++)
            BP_MtPrint(hMod, "%-12u%-12u", st.stArea.astPoint[i].u32X, st.stArea.astPoint[i].u32Y);
        BP_MtPrint(hMod, "\r\n %-12s%-12u", "SensitVal", st.u32Sensitivity);
    }
};

using FaceOpt = SMART_DETECT_OPT<FaceTraits>;

} // namespace

// FaceOpt is local to this file through the unnamed namespace; these plain functions give its
// static methods external names and pass arguments and result through unchanged.
uint32_t SMART_ProcQryFacedetectMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    return FaceOpt::Qry(pstObj, pvMod);
}

uint32_t SMART_ProcSetFacedetectMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    return FaceOpt::Set(pstObj, pvMod);
}

uint32_t SMART_ProcPutFacedetectMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    return FaceOpt::Put(pstObj, pvMod);
}

uint32_t SMART_ProcSetFacedetectInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    return FaceOpt::SetInner(pstObj, pvMod);
}

// The ability is claimed before the option is registered. If that fails, the function returns
// without registering, so the face slot gets no handlers from here.
void SMART_FaceDetectCtor()
{
    if (BP_Ability_Set(SMART_ABILITY_FACE) != 0) {
        /* The board lacks the feature: no fault. */
        SMART_LOG(BP_LOG_DETAIL, BP_E_NOTSUPP, "Failed to set ability");
        return;
    }
    // The option gets the wrappers above as its handlers, in the order query, set, put, inner set.
    // Swapping two of them would still compile, because all four have the same signature.
    SMART_RegOption(SMART_SLOT_FACE, FaceOpt::Option(SMART_ProcQryFacedetectMsg, SMART_ProcSetFacedetectMsg,
                                                     SMART_ProcPutFacedetectMsg, SMART_ProcSetFacedetectInnerMsg));
}
