/*
 * Analytics service: the cell motion and tamper engines of a camera
 * channel as ONVIF modules and rules. Nothing is kept here: every request
 * reads the channel's abilities ("rm", 506) and settings ("conf", 712 and
 * 718) into one record, and a change goes back from it (713, 719). Module
 * and rule parameters are read with Mini-XML from their tags only.
 */
#include <mxml.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <strings.h>

#include "platform/bp/bp.h"
#include "src/frame/core_text.h"
#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_analytics.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_media_internal.h"
#include "src/ons/ons_pub.h"
#include "src/ons/ons_req_util.h"
#include "src/vmp_msg/vmp_msg_chl_cfg.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"

namespace {

using ons_fault::kNoConfig;
// Answered when "conf" does not take a change: WriteDetections, ModifyRules and
// ModifyAnalyticsModules turn every non-zero result of SetAnalyticsInfo into this code, so a value
// outside the setters' ranges ends here too.
constexpr uint32_t kConflict = 293;
// Fault of a module entry without a Name in ModifyAnalyticsModules; the same gap in a rule entry
// is answered with kRuleNotExistent.
constexpr uint32_t kNameNotExistent = 344;
constexpr uint32_t kRuleNotExistent = 345;
constexpr uint32_t kWait = 5;
// Must stay equal to the size of au8Cells in ONS_ANA_INFO_S: ReadActiveCells hands it to the
// unpacker as the room it may fill, and ONS_ANA_ActiveCellsText caps its read with it.
constexpr size_t kCellBytes = 1024;
// Bounds the packed form of ActiveCells, not the cells: the Base64 text may decode to at most this
// many bytes, which then unpack into up to kCellBytes.
constexpr size_t kDecodeBytes = 256;
constexpr const char *kXsNamespace = "http://www.w3.org/2001/XMLSchema";

// Reads a 32-bit word as the float with the same bit pattern, so 0x3F800000 becomes 1.0. The copy
// through memcpy is the defined way to do it; a pointer cast would break the aliasing rules, and a
// plain conversion would turn the pattern into a large number.
float Bits(uint32_t u32)
{
    float f = 0;
    memcpy(&f, &u32, sizeof(f));
    return f;
}

/* ---- Exchange with "rm" and "conf" ------------------------------------------------ */

uint32_t GetAnalyticsCap(const VMP_RES_CODE_S &stCode, ONS_ANA_INFO_S *pstInfo)
{
    // The request object also carries the answer: after ONS_MEDIA_Ask the same pstObj is read for
    // stAlarm4OnvifCap and stAlarmCap. It must therefore live until the last field has been copied
    // into the record.
    VMP_OBJ_PTR<VMP_QRY_CHL_CAP_MSG_S> pstObj(VMP_CreateQryChlCapMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (!ONS_EncodeReq(pstObj.get())) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to call VMP_CreateQueryPresetMsg.");
        return BP_E_NOMEM;
    }
    ONS_InnerLog(pstObj->stUserLog.Body());
    pstObj->stChlHeader.Body()->stResCode = stCode;
    pstObj->stCapMask.Body()->u32CapMask = 0x108;
    // Declared after pstObj, so it leaves scope first, while the object it points to still exists.
    // Placed before the ask, it covers the error returns as well as the normal one; the other
    // exchanges below keep the same order.
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    ONS_ASK_STEP_E eStep = ONS_ASK_DONE;
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_QRY_CHL_CAP, "rm", kWait, &eStep);
    if (eStep == ONS_ASK_NOT_SENT)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send get preset message.");
    else if (eStep == ONS_ASK_UNDECODED)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode response msg.");
    if (u32Ret != 0)
        return u32Ret;
    // A null Body() means the answer carries no such part. The record then keeps the zeros that
    // Prepare gave it, so translations and scales read as 0 and this is not an error.
    if (const VMP_ALARM4ONVIF_CAP_S *p = pstObj->stAlarm4OnvifCap.Body()) {
        uint32_t au32[8];
        memcpy(au32, p->au32Value, sizeof(au32));
        // The first four words are signed whole numbers and the last four hold float bit patterns,
        // so the two halves need different conversions. Word 0xFFFFFFFF must become -1.0 here;
        // without the step through int32_t it would become about 4.29 billion.
        pstInfo->afMotionTranslate[0] = static_cast<float>(static_cast<int32_t>(au32[0]));
        pstInfo->afMotionTranslate[1] = static_cast<float>(static_cast<int32_t>(au32[1]));
        pstInfo->afTamperTranslate[0] = static_cast<float>(static_cast<int32_t>(au32[2]));
        pstInfo->afTamperTranslate[1] = static_cast<float>(static_cast<int32_t>(au32[3]));
        pstInfo->afMotionScale[0] = Bits(au32[4]);
        pstInfo->afMotionScale[1] = Bits(au32[5]);
        pstInfo->afTamperScale[0] = Bits(au32[6]);
        pstInfo->afTamperScale[1] = Bits(au32[7]);
    }
    if (const VMP_ALARM_CAP_S *p = pstObj->stAlarmCap.Body()) {
        // The flags are only ever raised, never cleared, so they depend on the record being zeroed
        // beforehand. The rest of the code compares them with 1 and not with "non-zero".
        if (p->au8Cap[0] == 0xFF && p->au8Cap[5] == 1)
            pstInfo->u32MotionPresent = 1;
        if (p->au8Cap[1] != 0 && p->au8Cap[6] == 1)
            pstInfo->u32TamperPresent = 1;
        pstInfo->u8Columns = p->au8Cap[3];
        pstInfo->u8Rows = p->au8Cap[4];
    }
    // The tamper field is not taken from the answer: it is the full area from 0,0 to 100,100,
    // whatever the channel reports. GetAnalyticsModules shows it to clients as the Field polygon.
    pstInfo->afTamperField[0] = 0;
    pstInfo->afTamperField[1] = 0;
    pstInfo->afTamperField[2] = 100;
    pstInfo->afTamperField[3] = 100;
    return 0;
}

// Copies the channel's motion settings into the record and converts their units: the percentage
// becomes a cell count and seconds become milliseconds. SetMotionDetectInfo applies the reverse
// conversions, so both must change together. Parts the answer leaves out stay as they were in the
// record.
uint32_t GetMotionDetectInfo(const VMP_RES_CODE_S &stCode, ONS_ANA_INFO_S *pstInfo)
{
    VMP_OBJ_PTR<VMP_MOV_DETEC_QRY_MSG_S> pstObj(VMP_CreateMovDetecQryMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (!ONS_EncodeReq(pstObj.get()))
        return BP_E_NOMEM;
    ONS_InnerLog(pstObj->stUserLog.Body());
    *pstObj->stResCode.Body() = stCode;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_MOV_DETEC_QRY, "conf", kWait);
    if (u32Ret != 0)
        return u32Ret;
    if (const VMP_SENSITIVE_S *p = pstObj->stSensitive.Body())
        pstInfo->u32MotionSens = p->u32Sensitive;
    if (const VMP_MOTION_AREA_INFO_EX_S *p = pstObj->stAreaGridEx.Body()) {
        // The device keeps a percentage while ONVIF clients see a number of cells of the 396-cell
        // grid: 50 percent is read as 198 cells.
        pstInfo->u32MinCount = ONS_ANA_PercentToMinCount(p->u8MinCount);
        pstInfo->u32OffDelay = p->u16AlarmOffDelay;
        // Seconds to milliseconds: 5 becomes 5000. The widening to 32 bits comes before the
        // product, and even the largest 16-bit value times 1000 fits.
        pstInfo->u32OnDelayMs = static_cast<uint32_t>(p->u16AlarmOnDelay) * 1000u;
        memcpy(pstInfo->au8Cells, p->au8Bitmap, sizeof(pstInfo->au8Cells));
    }
    return 0;
}

// Fills the tamper sensitivity and up to four areas. A failure is logged here and again by
// GetAnalyticsInfo, which decides whether the request can go on without this half.
uint32_t GetTamperProofInfo(const VMP_RES_CODE_S &stCode, ONS_ANA_INFO_S *pstInfo)
{
    VMP_OBJ_PTR<VMP_VIDEO_PROOF_QRY_MSG_S> pstObj(VMP_CreateVideoProofQryMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (!ONS_EncodeReq(pstObj.get()))
        return BP_E_NOMEM;
    ONS_InnerLog(pstObj->stUserLog.Body());
    *pstObj->stResCode.Body() = stCode;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_VIDEO_PROOF_QRY, "conf", kWait);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Get tamper proof info failed due to[%lu]", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    if (const VMP_SENSITIVE_S *p = pstObj->stSensitive.Body())
        pstInfo->u32TamperSens = p->u32Sensitive;
    // The record has room for four areas, so further ones in the answer are ignored. The count is
    // clamped before it is stored, which keeps later loops over astTamper inside the array.
    const uint32_t u32Num = pstObj->stArea.Count() > 4 ? 4 : pstObj->stArea.Count();
    pstInfo->u8TamperAreas = static_cast<uint8_t>(u32Num);
    for (uint32_t i = 0; i < u32Num; i++) {
        const VMP_TAMPER_AREA_INFO_S *p = pstObj->stArea.At(i);
        // Coordinates arrive in hundredths and are kept whole: 2500 becomes 25, and
        // SetTamperProofInfo multiplies by 100 again. The integer division drops a remainder, so
        // 2550 is also kept as 25.
        pstInfo->astTamper[i] = ONS_ANA_TAMPER_AREA_S{p->u8AreaIndex,     p->u8Enable,          p->u32TopLeftX / 100,
                                                      p->u32TopLeftY / 100, p->u32BottomRightX / 100,
                                                      p->u32BottomRightY / 100};
    }
    return 0;
}

// Reads the settings of each engine the channel has and succeeds when at least one could be read.
// An engine whose query failed keeps its present flag with zeroed settings; the setters then
// refuse its sensitivity of 0 unless the request itself supplies valid values.
uint32_t GetAnalyticsInfo(const VMP_RES_CODE_S &stCode, ONS_ANA_INFO_S *pstInfo)
{
    // 100 stands for "not read" and covers an absent engine as well as a failed query. With motion
    // read and no tamper engine the pair is 0 and 100, which passes; with neither engine present
    // it is 100 and 100, which fails.
    uint32_t u32Motion = 100;
    uint32_t u32Tamper = 100;
    // The flag is tested first inside the condition, so "conf" is not asked about an engine the
    // channel lacks, and the assignment keeps the result for the decision below.
    if (pstInfo->u32MotionPresent == 1 && (u32Motion = GetMotionDetectInfo(stCode, pstInfo)) != 0)
        ONS_LOG(BP_LOG_ERROR, u32Motion, "Get channel[%u] move detect modules failed.", stCode.u8ChlID);
    if (pstInfo->u32TamperPresent == 1 && (u32Tamper = GetTamperProofInfo(stCode, pstInfo)) != 0)
        ONS_LOG(BP_LOG_ERROR, u32Tamper, "Get channel[%u] tamper proof modules failed.", stCode.u8ChlID);
    if (u32Motion != 0 && u32Tamper != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_FAILED, "Get channel[%u] modules failed.", stCode.u8ChlID);
        return BP_E_FAILED;
    }
    return 0;
}

// Checks the whole motion half of the record before a message is made, so a bad value changes
// nothing. The limits also keep the conversions below in range: 1..396 cells give 1..100 percent,
// which fits a byte, and 1000..100000 ms give 1..100 seconds.
uint32_t SetMotionDetectInfo(const VMP_RES_CODE_S &stCode, const ONS_ANA_INFO_S &st)
{
    // Settings that were never read or sent are 0 and fall below every lower limit here, so an
    // unfilled record cannot overwrite the channel's motion settings.
    if (st.u32MotionSens < 1 || st.u32MotionSens > 100 || st.u32MinCount < 1 || st.u32MinCount > ONS_ANA_GRID_CELLS ||
        st.u32OnDelayMs < 1000 || st.u32OnDelayMs > 100000) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    VMP_OBJ_PTR<VMP_MOV_DETEC_CFG_MSG_S> pstObj(VMP_CreateMovDetecCfgMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    // Presence is set before ONS_EncodeReq and the bodies are filled after it. The Body() pointers
    // are then used without a null test, so a field written below must have been announced here
    // first.
    pstObj->stEnabled.u32Present = 1;
    pstObj->stSensitive.u32Present = 1;
    pstObj->u16AreaKind = 2;
    if (!ONS_EncodeReq(pstObj.get()))
        return BP_E_NOMEM;
    ONS_InnerLog(pstObj->stUserLog.Body());
    *pstObj->stResCode.Body() = stCode;
    pstObj->stEnabled.Body()->u32Value = st.u32MotionSens != 0 ? 1 : 0;
    pstObj->stSensitive.Body()->u32Sensitive = st.u32MotionSens;
    VMP_MOTION_AREA_INFO_EX_S *p = pstObj->stAreaGridEx.Body();
    memcpy(p->au8Bitmap, st.au8Cells, sizeof(p->au8Bitmap));
    // Back to whole seconds with the fraction dropped: 1500 ms is sent as 1, and the largest
    // allowed 100000 ms as 100.
    p->u16AlarmOnDelay = static_cast<uint16_t>(st.u32OnDelayMs / 1000);
    p->u16AlarmOffDelay = static_cast<uint16_t>(st.u32OffDelay);
    // Rounded up, so a percentage that was read and not changed is sent back as it was: 26 percent
    // is read as 102 cells, and 102 cells give 26 percent again.
    p->u8MinCount = static_cast<uint8_t>(ONS_ANA_MinCountToPercent(st.u32MinCount));
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    return ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_MOV_DETEC_CFG, "conf", kWait);
}

// Sends the tamper sensitivity and areas after checking only the sensitivity, 1..100. The area
// count is clamped to the four the record can hold before it sizes the message's list.
uint32_t SetTamperProofInfo(const VMP_RES_CODE_S &stCode, const ONS_ANA_INFO_S &st)
{
    if (st.u32TamperSens < 1 || st.u32TamperSens > 100) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    VMP_OBJ_PTR<VMP_VIDEO_PROOF_CFG_MSG_S> pstObj(VMP_CreateVideoProofCfgMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    pstObj->stEnabled.u32Present = 1;
    pstObj->stSensitive.u32Present = 1;
    const uint32_t u32Num = st.u8TamperAreas > 4 ? 4 : st.u8TamperAreas;
    // The list length belongs to the message layout and is set before ONS_EncodeReq; the loop
    // below then writes exactly this many entries through At(i).
    pstObj->stArea.SetCount(u32Num);
    if (!ONS_EncodeReq(pstObj.get()))
        return BP_E_NOMEM;
    ONS_InnerLog(pstObj->stUserLog.Body());
    *pstObj->stResCode.Body() = stCode;
    pstObj->stEnabled.Body()->u32Value = st.u32TamperSens != 0 ? 1 : 0;
    pstObj->stSensitive.Body()->u32Sensitive = st.u32TamperSens;
    for (uint32_t i = 0; i < u32Num; i++) {
        const ONS_ANA_TAMPER_AREA_S &a = st.astTamper[i];
        VMP_TAMPER_AREA_INFO_S *p = pstObj->stArea.At(i);
        *p = VMP_TAMPER_AREA_INFO_S{};
        // An area with four zero coordinates counts as switched off. TamperRuleItem leaves such an
        // area when a client sends a PolygonConfiguration without a Polygon, so an empty polygon
        // disables the area. One non-zero coordinate is enough to enable it.
        p->u8Enable = (a.u32X1 | a.u32Y1 | a.u32X2 | a.u32Y2) != 0 ? 1 : 0;
        // The reverse of the division in GetTamperProofInfo: 25 in the record is sent as 2500.
        p->u32TopLeftX = a.u32X1 * 100;
        p->u32TopLeftY = a.u32Y1 * 100;
        p->u32BottomRightX = a.u32X2 * 100;
        p->u32BottomRightY = a.u32Y2 * 100;
    }
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_VIDEO_PROOF_CFG, "conf", kWait);
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send tamper alarm info.");
    return u32Ret;
}

// Writes the engines marked present, motion first, and stops at the first failure. The two writes
// are separate messages: when tamper fails, the motion change has already been made and is not
// taken back. With no engine marked, nothing is sent and the result is 0.
uint32_t SetAnalyticsInfo(const VMP_RES_CODE_S &stCode, const ONS_ANA_INFO_S &st)
{
    uint32_t u32Ret = 0;
    if (st.u32MotionPresent == 1 && (u32Ret = SetMotionDetectInfo(stCode, st)) != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Set channel[%u]'s motion alarm param failed.", stCode.u8ChlID);
        return u32Ret;
    }
    if (st.u32TamperPresent == 1 && (u32Ret = SetTamperProofInfo(stCode, st)) != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Set channel[%u]'s tamper alarm param failed.", stCode.u8ChlID);
        return u32Ret;
    }
    return 0;
}

/* ---- XML readers ----------------------------------------------------------------- */

struct XML_FREE_S {
    // Deleting the root frees the whole tree, so node pointers and attribute strings found in it
    // are valid only while the XML_PTR lives. The readers copy or convert the values before they
    // return.
    void operator()(mxml_node_t *p) const { mxmlDelete(p); }
};
using XML_PTR = std::unique_ptr<mxml_node_t, XML_FREE_S>;

/* Pre-parses and loads one item's XML under a fresh root: 0, 100, 102 or
 * 104. bCellLayout: the cell layout's wording of a root that cannot be made. */
uint32_t LoadItem(const char *pszXml, XML_PTR *ppRoot, bool bCellLayout = false)
{
    if (pszXml == nullptr)
        return BP_E_FAILED;
    char *pszClean = nullptr;
    // Text between tags is removed first because the values read here are all attributes. For
    // example, <tt:Point x="1"> with stray text behind it loads the same as without it.
    const uint32_t u32Ret = ONS_ANA_PreParseXML(pszXml, strlen(pszXml), &pszClean);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Parse XML failed.");
        // Lack of memory keeps its own code; every other failure of the pre-parse is reported as a
        // bad parameter.
        return u32Ret == BP_E_NOMEM ? BP_E_NOMEM : BP_E_PARAM;
    }
    XML_PTR pRoot(mxmlNewXML("1.0"));
    if (pRoot == nullptr) {
        free(pszClean);
        if (bCellLayout)
            ONS_LOG(BP_LOG_ERROR, BP_E_FAILED, "creat xml fail.");
        else
            ONS_LOG(BP_LOG_ERROR, BP_E_FAILED, "Create xml fail.");
        return BP_E_FAILED;
    }
    // Text that is not valid UTF-8 never reaches Mini-XML: the null result sends it down the same
    // path as text that fails to load. Loading under pRoot makes the new nodes part of that tree,
    // so the one owner frees them too.
    mxml_node_t *pstTree = CORE_IsUtf8(pszClean, strlen(pszClean))
                               ? mxmlLoadString(pRoot.get(), pszClean, MXML_OPAQUE_CALLBACK)
                               : nullptr;
    // The tree has its own copies of names and values, so the cleaned text can go before the
    // result is examined. This one call serves both the success and the failure path.
    free(pszClean);
    if (pstTree == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_FAILED, "load alarm string fail.");
        return BP_E_FAILED;
    }
    *ppRoot = std::move(pRoot);
    return 0;
}

// A missing attribute and a value that does not start with a number both give 0. Trailing
// characters are ignored, so "12.5px" reads as 12.5.
float AttrFloat(mxml_node_t *pstNode, const char *pszName)
{
    const char *psz = mxmlElementGetAttr(pstNode, pszName);
    return psz != nullptr ? static_cast<float>(strtod(psz, nullptr)) : 0.0f;
}

/* At most five points of a polygon element. */
uint32_t GetPointNodeData(mxml_node_t *pstPolygon, float afPoints[5][2])
{
    // The polygon is passed as start and as top of the search, so only points inside it are found.
    // A polygon without a point is an error, while one with too few points is accepted and leaves
    // the caller's remaining entries as they were.
    mxml_node_t *pstPt = mxmlFindElement(pstPolygon, pstPolygon, "tt:Point", nullptr, nullptr, MXML_DESCEND);
    if (pstPt == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "can not find Point.");
        return BP_E_PARAM;
    }
    for (int i = 0; i < 5 && pstPt != nullptr; i++) {
        afPoints[i][0] = AttrFloat(pstPt, "x");
        afPoints[i][1] = AttrFloat(pstPt, "y");
        // Starting from the point just found moves the search to the next one in document order.
        // The top stays at the polygon, which ends the loop after its last point.
        pstPt = mxmlFindElement(pstPt, pstPolygon, "tt:Point", nullptr, nullptr, MXML_DESCEND);
    }
    return 0;
}

// Reads the Translate and Scale elements below pstNode. One of the two is enough: the other pair
// is then set to 0, so its previous values are lost. With neither present the outputs are not
// touched and the result is 102.
uint32_t GetTransformation(mxml_node_t *pstNode, float afTranslate[2], float afScale[2])
{
    mxml_node_t *pstT = mxmlFindElement(pstNode, pstNode, "tt:Translate", nullptr, nullptr, MXML_DESCEND);
    mxml_node_t *pstS = mxmlFindElement(pstNode, pstNode, "tt:Scale", nullptr, nullptr, MXML_DESCEND);
    if (pstT == nullptr && pstS == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "can not find translate and scale.");
        return BP_E_PARAM;
    }
    // Both elements go through the same loop, which visits every match and lets the last attribute
    // win. For example, a Translate with x="1" y="2" followed by one with only x="3" gives 3 and
    // 2.
    for (const auto &[pszName, pafOut] : {std::pair<const char *, float *>{"tt:Translate", afTranslate},
                                          std::pair<const char *, float *>{"tt:Scale", afScale}}) {
        pafOut[0] = 0;
        pafOut[1] = 0;
        for (mxml_node_t *p = mxmlFindElement(pstNode, pstNode, pszName, nullptr, nullptr, MXML_DESCEND); p != nullptr;
             p = mxmlFindElement(p, pstNode, pszName, nullptr, nullptr, MXML_DESCEND)) {
            if (const char *psz = mxmlElementGetAttr(p, "x"))
                pafOut[0] = static_cast<float>(strtod(psz, nullptr));
            if (const char *psz = mxmlElementGetAttr(p, "y"))
                pafOut[1] = static_cast<float>(strtod(psz, nullptr));
        }
    }
    return 0;
}

// Turns a client's coordinate into a whole number without leaving the range of uint32_t, since
// converting a float outside it is undefined. 12.9 becomes 12 and a huge value becomes the largest
// integer.
uint32_t Whole(float f)
{
    // Written as a negated comparison so that NaN, which strtod accepts as input, takes this
    // branch together with zero and negative numbers.
    if (!(f > 0.0f))
        return 0;
    return f >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(f);
}

/* One Field item of a tamper rule into area i. */
uint32_t TamperRuleItem(const struct _tt__ItemList_ElementItem &stItem, ONS_ANA_TAMPER_AREA_S *pstArea)
{
    if (stItem.__any == nullptr || stItem.Name == nullptr)
        return BP_E_FAILED;
    // Declared at this level because pstCfg and pstPoly below point into its tree; it frees the
    // tree on each return.
    XML_PTR pRoot;
    uint32_t u32Ret = LoadItem(stItem.__any, &pRoot);
    if (u32Ret != 0)
        return u32Ret;
    mxml_node_t *pstCfg =
        mxmlFindElement(pRoot.get(), pRoot.get(), "tt:PolygonConfiguration", nullptr, nullptr, MXML_DESCEND);
    // Tested before the area is cleared, so an item without a PolygonConfiguration leaves the area
    // as it was. A configuration without a Polygon comes after the clearing and counts as an empty
    // area.
    if (pstCfg == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_FAILED, "The node isn't exist.");
        return BP_E_FAILED;
    }
    mxml_node_t *pstPoly = mxmlFindElement(pstCfg, pRoot.get(), "tt:Polygon", nullptr, nullptr, MXML_DESCEND);
    *pstArea = ONS_ANA_TAMPER_AREA_S{};
    if (pstPoly == nullptr)
        return 0;
    float afPts[5][2] = {};
    if ((u32Ret = GetPointNodeData(pstPoly, afPts)) != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Get Tamper Rule failed, err is: %u", u32Ret);
        return u32Ret;
    }
    // Points 0 and 2 are taken as opposite corners. This fits the order FieldXml writes: (x1,y1),
    // (x2,y1), (x2,y2), (x1,y2). With fewer than three points the second corner stays 0,0 from the
    // zeroed array.
    pstArea->u32X1 = Whole(afPts[0][0]);
    pstArea->u32Y1 = Whole(afPts[0][1]);
    pstArea->u32X2 = Whole(afPts[2][0]);
    pstArea->u32Y2 = Whole(afPts[2][1]);
    return 0;
}

/* ActiveCells: Base64 into a zeroed 256-byte buffer, then the whole buffer
 * unpacked into the cells. A value that decodes past the buffer fails. */
uint32_t ReadActiveCells(const char *pszValue, uint8_t au8Cells[kCellBytes])
{
    // The zeroed tail matters because the whole buffer is unpacked, not only the decoded part. In
    // PackBits a zero control byte means "copy one byte", so each pair of zeros behind the data
    // yields one empty cell byte.
    uint8_t au8Packed[kDecodeBytes] = {};
    // Only a negative result is an error. The check comes before the unpacking, so text that is
    // too long leaves the cells of the record unchanged.
    if (ONS_PUB_Base64_Decode(pszValue, au8Packed, sizeof(au8Packed)) < 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "ActiveCells decodes to more than %zu bytes.", kDecodeBytes);
        return BP_E_PARAM;
    }
    (void)ONS_PUB_PackBits_Decode(au8Packed, sizeof(au8Packed), au8Cells, kCellBytes);
    return 0;
}

/* ---- Module parameters ------------------------------------------------------------ */

uint32_t GetSensitivity(const struct tt__ItemList *pstList, uint32_t *pu32Sens)
{
    // Finds the first simple item for the sensitivity and stores its number unchecked; the 1..100
    // range is enforced later by the setters. Text that is not a number gives 0 and is refused
    // there.
    if (pstList->__sizeSimpleItem <= 0 || pstList->SimpleItem == nullptr)
        return BP_E_FAILED;
    for (int i = 0; i < pstList->__sizeSimpleItem; i++) {
        const struct tt__SimpleItem &st = pstList->SimpleItem[i];
        // Eleven characters cover the word without its end, so this is a test for a prefix that
        // ignores case: "sensitivity" and "SensitivityLevel" both match.
        if (st.Name != nullptr && st.Value != nullptr && strncasecmp(st.Name, "Sensitivity", 11) == 0) {
            *pu32Sens = static_cast<uint32_t>(strtoul(st.Value, nullptr, 10));
            return 0;
        }
    }
    return BP_E_PARAM;
}

uint32_t CellLayoutItem(const struct _tt__ItemList_ElementItem &stItem, ONS_ANA_INFO_S *pstInfo)
{
    // An item needs both its XML and its name, although the name's text is not compared; what
    // counts is the element found inside.
    if (stItem.__any == nullptr || stItem.Name == nullptr)
        return BP_E_FAILED;
    XML_PTR pRoot;
    uint32_t u32Ret = LoadItem(stItem.__any, &pRoot, true);
    if (u32Ret != 0)
        return u32Ret;
    mxml_node_t *pstLayout = mxmlFindElement(pRoot.get(), pRoot.get(), "tt:CellLayout", nullptr, nullptr, MXML_DESCEND);
    if (pstLayout == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_FAILED, "The node isn't exist.");
        return BP_E_FAILED;
    }
    // Takes the first CellLayout that can be used. One whose Transformation cannot be read is
    // logged and passed over, and its error is kept in u32Ret in case no other layout follows.
    for (; pstLayout != nullptr;
         pstLayout = mxmlFindElement(pstLayout, pRoot.get(), "tt:CellLayout", nullptr, nullptr, MXML_DESCEND)) {
        char szRows[32] = {};
        char szCols[32] = {};
        if (const char *p = mxmlElementGetAttr(pstLayout, "Rows"))
            snprintf(szRows, sizeof(szRows), "%s", p);
        if (const char *p = mxmlElementGetAttr(pstLayout, "Columns"))
            snprintf(szCols, sizeof(szCols), "%s", p);
        // The transformation is read into local pairs, and the record is written only once a
        // layout has passed. A rejected layout therefore leaves columns, rows and transformation
        // as they were.
        float afT[2] = {};
        float afS[2] = {};
        mxml_node_t *pstTr =
            mxmlFindElement(pstLayout, pRoot.get(), "tt:Transformation", nullptr, nullptr, MXML_DESCEND);
        // The Transformation is optional: without it the layout is accepted and the record's
        // translation and scale become 0.
        if (pstTr != nullptr && (u32Ret = GetTransformation(pstTr, afT, afS)) != 0) {
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Get motion modules failed, err is: %u.", u32Ret);
            continue;
        }
        // An attribute that was missing left an empty string above, which strtoul reads as 0.
        pstInfo->u8Columns = static_cast<uint8_t>(strtoul(szCols, nullptr, 10));
        pstInfo->u8Rows = static_cast<uint8_t>(strtoul(szRows, nullptr, 10));
        memcpy(pstInfo->afMotionTranslate, afT, sizeof(afT));
        memcpy(pstInfo->afMotionScale, afS, sizeof(afS));
        return 0;
    }
    // Reached only when every layout found was rejected, since an accepted one returns from inside
    // the loop.
    return u32Ret != 0 ? u32Ret : 100;
}

uint32_t FieldAndTransformItem(const struct _tt__ItemList_ElementItem &stItem, ONS_ANA_INFO_S *pstInfo)
{
    if (stItem.__any == nullptr || stItem.Name == nullptr)
        return BP_E_FAILED;
    XML_PTR pRoot;
    uint32_t u32Ret = LoadItem(stItem.__any, &pRoot);
    if (u32Ret != 0)
        return u32Ret;
    mxml_node_t *pstCfg =
        mxmlFindElement(pRoot.get(), pRoot.get(), "tt:PolygonConfiguration", nullptr, nullptr, MXML_DESCEND);
    mxml_node_t *pstTr =
        mxmlFindElement(pRoot.get(), pRoot.get(), "tt:Transformation", nullptr, nullptr, MXML_DESCEND);
    // The same reader serves the Field and the Transformation item of a tamper module, so one of
    // the two elements is enough. If an item holds both, the PolygonConfiguration is used and the
    // function returns before the Transformation is read.
    if (pstCfg == nullptr && pstTr == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_FAILED, "The node isn't exist.");
        return BP_E_FAILED;
    }
    if (pstCfg != nullptr) {
        mxml_node_t *pstPoly = mxmlFindElement(pstCfg, pRoot.get(), "tt:Polygon", nullptr, nullptr, MXML_DESCEND);
        float afPts[5][2] = {};
        if (pstPoly != nullptr && (u32Ret = GetPointNodeData(pstPoly, afPts)) != 0) {
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Get Temper Modules failed, err is: %u.", u32Ret);
            return u32Ret;
        }
        // Corners come from points 0 and 2, as in TamperRuleItem, but stay floats. A
        // PolygonConfiguration without a Polygon sets all four values to 0.
        pstInfo->afTamperField[0] = afPts[0][0];
        pstInfo->afTamperField[1] = afPts[0][1];
        pstInfo->afTamperField[2] = afPts[2][0];
        pstInfo->afTamperField[3] = afPts[2][1];
        return 0;
    }
    // Writes straight into the record; GetTransformation changes nothing when it finds neither
    // element, so a failed item keeps the earlier values.
    if ((u32Ret = GetTransformation(pstTr, pstInfo->afTamperTranslate, pstInfo->afTamperScale)) != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Get Tamper Modules failed, err is: %u.", u32Ret);
    return u32Ret;
}

} // namespace

// Adding 395 before the division rounds up: 100 cells give 10395 / 396 = 26 percent, and 1 cell
// gives 1 percent, not 0. SetMotionDetectInfo checks 1..396 before it calls this, which also keeps
// the product far from overflow.
uint32_t ONS_ANA_MinCountToPercent(uint32_t u32MinCount)
{
    return (u32MinCount * 100 + ONS_ANA_GRID_CELLS - 1) / ONS_ANA_GRID_CELLS;
}

// Rounds down: 26 percent gives 10296 / 100 = 102 cells, 100 percent gives 396, and 0 gives 0. One
// percent covers almost four cells, so several counts share a percentage: 100 cells are stored as
// 26 percent and read back as 102.
uint32_t ONS_ANA_PercentToMinCount(uint32_t u32Percent)
{
    return u32Percent * ONS_ANA_GRID_CELLS / 100;
}

// A single pass with two flags: bInTag says whether the current character belongs to a tag,
// bSeenTag whether any tag has begun. The output buffer is handed over only on success, so the
// caller has nothing to free after an error.
uint32_t ONS_ANA_PreParseXML(const char *pszText, size_t ulLen, char **ppszOut)
{
    if (pszText == nullptr || ppszOut == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // The output can never be longer than the input, so one extra zeroed byte is enough and the
    // result is terminated without a further step.
    auto *pszOut = static_cast<char *>(calloc(ulLen + 1, 1));
    if (pszOut == nullptr)
        return BP_E_NOMEM;
    size_t o = 0;
    bool bInTag = false;
    bool bSeenTag = false;
    for (size_t i = 0; i < ulLen && pszText[i] != '\0'; i++) {
        const char c = pszText[i];
        if (c == '<') {
            bInTag = true;
            bSeenTag = true;
        }
        // Characters before the first tag are kept; only text after it is dropped. For example, <a
        // x="1">text</a> becomes <a x="1"></a>.
        if (bInTag || !bSeenTag)
            pszOut[o++] = c;
        // The flag falls after the character has been copied, so the closing bracket itself stays
        // in the output.
        if (c == '>')
            bInTag = false;
    }
    *ppszOut = pszOut;
    return 0;
}

// Overwrites only what the list names, so the record should already hold the channel's settings
// where the others are to survive. Items before a failing one have been stored by then; the caller
// gets the error but no rollback.
uint32_t ONS_ANA_ParseRuleParameters(uint32_t u32Kind, const struct tt__ItemList *pstList, ONS_ANA_INFO_S *pstInfo)
{
    if (pstList == nullptr || pstInfo == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = 0;
    if (u32Kind == 1) {
        // A motion rule is described by simple items only and a tamper rule by element items only,
        // so each kind demands its own list and returns 100 when that list is empty.
        if (pstList->__sizeSimpleItem <= 0 || pstList->SimpleItem == nullptr)
            return BP_E_FAILED;
        for (int i = 0; i < pstList->__sizeSimpleItem && u32Ret == 0; i++) {
            const struct tt__SimpleItem &st = pstList->SimpleItem[i];
            // Incomplete items are skipped and do not fail the rule. Names are compared over the
            // length of the expected word, which accepts longer names and any case; an item that
            // matches none of the four is ignored.
            if (st.Name == nullptr || st.Value == nullptr)
                continue;
            if (strncasecmp(st.Name, "ActiveCells", 11) == 0)
                u32Ret = ReadActiveCells(st.Value, pstInfo->au8Cells);
            else if (strncasecmp(st.Name, "AlarmOffDelay", 13) == 0)
                pstInfo->u32OffDelay = static_cast<uint32_t>(strtoul(st.Value, nullptr, 10));
            else if (strncasecmp(st.Name, "AlarmOnDelay", 12) == 0)
                pstInfo->u32OnDelayMs = static_cast<uint32_t>(strtoul(st.Value, nullptr, 10));
            else if (strncasecmp(st.Name, "MinCount", 8) == 0)
                pstInfo->u32MinCount = static_cast<uint32_t>(strtoul(st.Value, nullptr, 10));
        }
    } else if (u32Kind == 2) {
        if (pstList->__sizeElementItem <= 0 || pstList->ElementItem == nullptr)
            return BP_E_FAILED;
        // More than four Field items are cut to the size of astTamper. The new count replaces the
        // one read from the channel, so a rule with a single Field leaves one area to be sent.
        const int s32Num = pstList->__sizeElementItem > 4 ? 4 : pstList->__sizeElementItem;
        pstInfo->u8TamperAreas = static_cast<uint8_t>(s32Num);
        for (int i = 0; i < s32Num && u32Ret == 0; i++)
            u32Ret = TamperRuleItem(pstList->ElementItem[i], &pstInfo->astTamper[i]);
    } else {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ParseType :%u.", u32Kind);
        return BP_E_PARAM;
    }
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get Parameters.");
    return u32Ret;
}

// Checks the kind before anything is stored, then reads the sensitivity from the simple items and
// the geometry from the element items. Only the fields of the chosen engine are written.
uint32_t ONS_ANA_ParseModuleParameters(uint32_t u32Kind, const struct tt__ItemList *pstList, ONS_ANA_INFO_S *pstInfo)
{
    if (pstList == nullptr || pstInfo == nullptr)
        return BP_E_PARAM;
    if (u32Kind != 1 && u32Kind != 2) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ParseType :%u .", u32Kind);
        return BP_E_PARAM;
    }
    uint32_t u32Ret = GetSensitivity(pstList, u32Kind == 1 ? &pstInfo->u32MotionSens : &pstInfo->u32TamperSens);
    if (pstList->__sizeElementItem > 0 && pstList->ElementItem != nullptr) {
        for (int i = 0; i < pstList->__sizeElementItem; i++) {
            if (u32Kind == 1) {
                // One valid cell layout is enough and ends the loop. The tamper branch goes
                // through all items, because a tamper module carries its Transformation and its
                // Field as two separate items.
                if ((u32Ret = CellLayoutItem(pstList->ElementItem[i], pstInfo)) == 0)
                    break;
            } else {
                u32Ret = FieldAndTransformItem(pstList->ElementItem[i], pstInfo);
            }
        }
    }
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get Parameters .");
    return u32Ret;
}

// The reverse of ReadActiveCells: takes the cell bytes the channel's grid uses, packs them with
// PackBits and writes them as Base64. The caller chooses the room, and text that does not fit is
// reported as an error.
uint32_t ONS_ANA_ActiveCellsText(const ONS_ANA_INFO_S &stInfo, size_t ulSize, char *pszOut)
{
    // One bit per cell, rounded up to whole bytes: 22 x 18 = 396 cells need 50 bytes. The largest
    // grid the two bytes can name, 255 x 255, would need 8129, so the cap below keeps the read
    // inside au8Cells.
    size_t ulBytes = (static_cast<size_t>(stInfo.u8Columns) * stInfo.u8Rows + 7) / 8;
    if (ulBytes > kCellBytes)
        ulBytes = kCellBytes;
    // Room for the worst case of PackBits, where data that does not compress costs one control
    // byte for every 128 bytes: 1024 + 8, with 8 more to spare.
    uint8_t au8Packed[kCellBytes + kCellBytes / 128 + 8] = {};
    const long lPacked = ONS_PUB_PackBits_Encode(stInfo.au8Cells, ulBytes, au8Packed);
    if (lPacked < 0 || ONS_PUB_Base64_Encode(au8Packed, static_cast<size_t>(lPacked), ulSize, pszOut) == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "ONS_PUB_Base64_Encode failed.");
        return BP_E_GENERAL;
    }
    return 0;
}

namespace {

/* ---- Responses -------------------------------------------------------------------------- */

char *Printf(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a local buffer and returns a duplicate made by ONS_PUB_SoapStrdup, so the result
// outlives this call. Text is cut at 511 characters; a longer XML template would need a larger
// buffer.
char *Printf(const char *pszFmt, ...)
{
    char sz[512];
    va_list ap;
    va_start(ap, pszFmt);
    vsnprintf(sz, sizeof(sz), pszFmt, ap);
    va_end(ap);
    return ONS_PUB_SoapStrdup(sz);
}

// Writes the rectangle as four points, starting at the first corner and changing x before y. The
// readers rely on this order: they take points 0 and 2 as the corners, so what a client read and
// sends back gives the same rectangle.
char *FieldXml(float fX1, float fY1, float fX2, float fY2)
{
    return Printf("<tt:PolygonConfiguration><tt:Polygon><tt:Point x=\"%f\" y=\"%f\"/><tt:Point x=\"%f\" y=\"%f\"/>"
                  "<tt:Point x=\"%f\" y=\"%f\"/><tt:Point x=\"%f\" y=\"%f\"/></tt:Polygon></tt:PolygonConfiguration>",
                  static_cast<double>(fX1), static_cast<double>(fY1), static_cast<double>(fX2),
                  static_cast<double>(fY1), static_cast<double>(fX2), static_cast<double>(fY2),
                  static_cast<double>(fX1), static_cast<double>(fY2));
}

char *TransformXml(const float afT[2], const float afS[2])
{
    return Printf("<tt:Transformation><tt:Translate x=\"%f\" y=\"%f\"/><tt:Scale x=\"%f\" y=\"%f\"/>"
                  "</tt:Transformation>",
                  static_cast<double>(afT[0]), static_cast<double>(afT[1]), static_cast<double>(afS[0]),
                  static_cast<double>(afS[1]));
}

// Makes a zeroed parameter list with room for both sorts of items. The counts are set last, after
// both arrays exist, so a list that is returned never claims entries it lacks. A count of 0 leaves
// its array pointer null.
struct tt__ItemList *Items(int s32Simple, int s32Element)
{
    auto *p = ONS_SoapZero<struct tt__ItemList>();
    if (p == nullptr)
        return nullptr;
    if (s32Simple > 0 && (p->SimpleItem = ONS_SoapZero<struct tt__SimpleItem>(static_cast<size_t>(s32Simple))) == nullptr)
        return nullptr;
    if (s32Element > 0 &&
        (p->ElementItem = ONS_SoapZero<struct _tt__ItemList_ElementItem>(static_cast<size_t>(s32Element))) == nullptr)
        return nullptr;
    p->__sizeSimpleItem = s32Simple;
    p->__sizeElementItem = s32Element;
    return p;
}

// Fails only before pstRule is touched, which lets AddToResp reuse the same slot for the tamper
// entry. The reference grid's 50 bytes take at most 51 when packed and 68 characters as Base64,
// far below the buffer.
uint32_t MotionRule(const ONS_ANA_INFO_S &st, struct tt__Config *pstRule)
{
    char szCells[1024];
    if (ONS_ANA_ActiveCellsText(st, sizeof(szCells), szCells) != 0)
        return BP_E_GENERAL;
    struct tt__ItemList *pstList = Items(4, 0);
    if (pstList == nullptr)
        return BP_E_NOMEM;
    // Name and type are compared again by IsOurs in UpdateRulesInStore, and MatchRules looks for
    // "CellMotionDetector", which here only the type contains. Changing either string means
    // changing those places too.
    pstRule->Name = ONS_PUB_SoapStrdup("MyMotionDetectorRule");
    pstRule->Type = ONS_PUB_SoapStrdup("tt:CellMotionDetector");
    pstRule->Parameters = pstList;
    pstList->SimpleItem[0] = {ONS_PUB_SoapStrdup("MinCount"), Printf("%u", st.u32MinCount)};
    pstList->SimpleItem[1] = {ONS_PUB_SoapStrdup("AlarmOnDelay"), Printf("%u", st.u32OnDelayMs)};
    pstList->SimpleItem[2] = {ONS_PUB_SoapStrdup("AlarmOffDelay"), Printf("%u", st.u32OffDelay)};
    pstList->SimpleItem[3] = {ONS_PUB_SoapStrdup("ActiveCells"), ONS_PUB_SoapStrdup(szCells)};
    return 0;
}

// Shows the first tamper area only, although the record can hold four. Without any area the
// polygon has all its points at 0,0, since the record starts zeroed.
uint32_t TamperRule(const ONS_ANA_INFO_S &st, struct tt__Config *pstRule)
{
    struct tt__ItemList *pstList = Items(0, 1);
    if (pstList == nullptr)
        return BP_E_NOMEM;
    const ONS_ANA_TAMPER_AREA_S &a = st.astTamper[0];
    pstRule->Name = ONS_PUB_SoapStrdup("MyTamperDetectorRule");
    pstRule->Type = ONS_PUB_SoapStrdup("tt:TamperDetector");
    pstRule->Parameters = pstList;
    pstList->ElementItem[0].Name = ONS_PUB_SoapStrdup("Field");
    pstList->ElementItem[0].__any =
        FieldXml(static_cast<float>(a.u32X1), static_cast<float>(a.u32Y1), static_cast<float>(a.u32X2),
                 static_cast<float>(a.u32Y2));
    return 0;
}

// Puts the sensitivity in simple item 0, the position at which UpdateModulesInStore writes it, and
// the grid with its transformation in the one element item. CellLayoutItem reads the same element
// back.
uint32_t MotionModule(const ONS_ANA_INFO_S &st, struct tt__Config *pstMod)
{
    struct tt__ItemList *pstList = Items(1, 1);
    if (pstList == nullptr)
        return BP_E_NOMEM;
    pstMod->Name = ONS_PUB_SoapStrdup("MyCellMotionModule");
    pstMod->Type = ONS_PUB_SoapStrdup("tt:CellMotionEngine");
    pstMod->Parameters = pstList;
    pstList->SimpleItem[0] = {ONS_PUB_SoapStrdup("Sensitivity"), Printf("%u", st.u32MotionSens)};
    pstList->ElementItem[0].Name = ONS_PUB_SoapStrdup("Layout");
    pstList->ElementItem[0].__any =
        Printf("<tt:CellLayout Columns=\"%u\" Rows=\"%u\"><tt:Transformation><tt:Translate x=\"%f\" y=\"%f\"/>"
               "<tt:Scale x=\"%f\" y=\"%f\"/></tt:Transformation></tt:CellLayout>",
               st.u8Columns, st.u8Rows, static_cast<double>(st.afMotionTranslate[0]),
               static_cast<double>(st.afMotionTranslate[1]), static_cast<double>(st.afMotionScale[0]),
               static_cast<double>(st.afMotionScale[1]));
    return 0;
}

// Transformation and Field are two element items, which FieldAndTransformItem reads one at a time.
// The sensitivity is again simple item 0.
uint32_t TamperModule(const ONS_ANA_INFO_S &st, struct tt__Config *pstMod)
{
    struct tt__ItemList *pstList = Items(1, 2);
    if (pstList == nullptr)
        return BP_E_NOMEM;
    pstMod->Name = ONS_PUB_SoapStrdup("MyTamperModule");
    pstMod->Type = ONS_PUB_SoapStrdup("tt:TamperEngine");
    pstMod->Parameters = pstList;
    pstList->SimpleItem[0] = {ONS_PUB_SoapStrdup("Sensitivity"), Printf("%u", st.u32TamperSens)};
    pstList->ElementItem[0].Name = ONS_PUB_SoapStrdup("Transformation");
    pstList->ElementItem[0].__any = TransformXml(st.afTamperTranslate, st.afTamperScale);
    pstList->ElementItem[1].Name = ONS_PUB_SoapStrdup("Field");
    pstList->ElementItem[1].__any =
        FieldXml(st.afTamperField[0], st.afTamperField[1], st.afTamperField[2], st.afTamperField[3]);
    return 0;
}

/* One or two entries, cell motion first; 292 when none could be built. */
uint32_t AddToResp(const ONS_ANA_INFO_S &st, bool bRules, int *ps32Num, struct tt__Config **ppastOut,
                   const char *pszToken)
{
    const int s32Want = (st.u32MotionPresent == 1 ? 1 : 0) + (st.u32TamperPresent == 1 ? 1 : 0);
    // Sized by the engines present. The callers have already refused a channel with neither, so at
    // least one entry is asked for.
    auto *pastOut = ONS_SoapZero<struct tt__Config>(static_cast<size_t>(s32Want));
    if (pastOut == nullptr)
        return BP_E_NOMEM;
    int s32Num = 0;
    if (st.u32MotionPresent == 1) {
        // The index moves on only when an entry was built. If the motion entry fails, the tamper
        // entry takes slot 0 and the client sees no gap; one entry is enough for a successful
        // answer.
        if ((bRules ? MotionRule(st, &pastOut[s32Num]) : MotionModule(st, &pastOut[s32Num])) == 0)
            s32Num++;
        else
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, bRules ? "Add motion rule to resp failed." : "Add motion module to resp failed.");
    }
    if (st.u32TamperPresent == 1) {
        if ((bRules ? TamperRule(st, &pastOut[s32Num]) : TamperModule(st, &pastOut[s32Num])) == 0)
            s32Num++;
        else
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, bRules ? "Add tamper rule to resp failed." : "Add tamper module to resp failed.");
    }
    if (s32Num == 0) {
        if (s32Want == 2)
            ONS_LOG(BP_LOG_ERROR, kNoConfig, "Add module to resp failed.");
        ONS_LOG(BP_LOG_ERROR, kNoConfig, bRules ? "Add config[%s] rule to response failed."
                                                : "Add config[%s] module to response failed.", pszToken);
        return kNoConfig;
    }
    *ps32Num = s32Num;
    *ppastOut = pastOut;
    return 0;
}

/* Channel, abilities and (bInfo) settings of a request's token: 0 or 292. */
uint32_t Prepare(const char *pszToken, bool bInfo, VMP_RES_CODE_S *pstCode, ONS_ANA_INFO_S *pstInfo)
{
    *pstInfo = ONS_ANA_INFO_S{};
    *pstCode = VMP_RES_CODE_S{};
    // Each step needs the one before it: the token gives the channel code, the code gives the
    // abilities, and the present flags decide which settings are asked for. Each failure is turned
    // into 292, so the client is not told which step failed.
    if (ONS_MEDIA_GetResCodeByConfigToken(pszToken, pstCode) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Invalid input config token[%s].", pszToken);
        return kNoConfig;
    }
    if (GetAnalyticsCap(*pstCode, pstInfo) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Get configtoken[%s] analytics cap failed.", pszToken);
        return kNoConfig;
    }
    // Callers that only need to know which engines exist pass false, as Supported does, and spare
    // the exchange with "conf".
    if (bInfo && GetAnalyticsInfo(*pstCode, pstInfo) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Get configtoken[%s] modules failed.", pszToken);
        return kNoConfig;
    }
    return 0;
}

// Tolerates a null text, since a rule or module may arrive without a Type.
bool Contains(const char *psz, const char *pszPart)
{
    return psz != nullptr && strstr(psz, pszPart) != nullptr;
}

/* Writes the detections to a configuration token's channel: 0, 292 when the
 * token names no channel, 293 when "conf" refuses. */
uint32_t WriteDetections(const char *pszToken, const ONS_ANA_INFO_S &st)
{
    VMP_RES_CODE_S stCode{};
    if (ONS_MEDIA_GetResCodeByConfigToken(pszToken, &stCode) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Invalid input config token[%s].", pszToken);
        return kNoConfig;
    }
    if (SetAnalyticsInfo(stCode, st) != 0) {
        ONS_LOG(BP_LOG_ERROR, kConflict, "Set analyticstoken[%s]'s module failed.", pszToken);
        return kConflict;
    }
    return 0;
}

/* The rule matching of CreateRules and ModifyRules. */
void MatchRules(int s32Num, const struct tt__Config *pastRule, ONS_ANA_INFO_S *pstInfo)
{
    bool bMotion = false;
    bool bTamper = false;
    // Ends early once both detectors have been read. The first rule of a kind whose parameters
    // parse is the one that counts; later ones of that kind are ignored.
    for (int i = 0; i < s32Num && !(bMotion && bTamper); i++) {
        const struct tt__Config &st = pastRule[i];
        if (st.Name == nullptr)
            continue;
        // Name or type may match, and the text may stand anywhere in it. A rule named
        // "MyMotionDetectorRule" is recognised only through its type "tt:CellMotionDetector".
        if (!bMotion && (Contains(st.Name, "CellMotionDetector") || Contains(st.Type, "CellMotionDetector"))) {
            pstInfo->u32MotionPresent = 1;
            // A rule without parameters marks the detector as present but leaves bMotion false, so
            // a later rule of the same kind can still supply the values.
            if (st.Parameters != nullptr) {
                if (ONS_ANA_ParseRuleParameters(1, st.Parameters, pstInfo) == 0)
                    bMotion = true;
                else
                    ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Parse motion rule parameters failed.");
            }
        } else if (!bTamper && (Contains(st.Name, "TamperDetector") || Contains(st.Type, "TamperDetector"))) {
            pstInfo->u32TamperPresent = 1;
            if (st.Parameters != nullptr) {
                if (ONS_ANA_ParseRuleParameters(2, st.Parameters, pstInfo) == 0)
                    bTamper = true;
                else
                    ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Parse tamper rule parameters failed.");
            }
        }
    }
}

// Run over the whole list before any exchange, so one nameless rule refuses the request while the
// channel is still unchanged.
uint32_t CheckRuleNames(int s32Num, const struct tt__Config *pastRule)
{
    for (int i = 0; i < s32Num; i++)
        if (pastRule[i].Name == nullptr)
            return kRuleNotExistent;
    return 0;
}

/* A rule or module this system wrote: named as we name it, or of our type. */
bool IsOurs(const struct tt__Config &stCfg, const char *pszName, const char *pszType)
{
    return (stCfg.Name != nullptr && strcmp(stCfg.Name, pszName) == 0) ||
           (stCfg.Type != nullptr && strcmp(stCfg.Type, pszType) == 0);
}

/* The media store's rules follow a change that "conf" accepted. */
uint32_t UpdateRulesInStore(const char *pszToken, const ONS_ANA_INFO_S &st)
{
    auto *pstCfg = static_cast<struct tt__VideoAnalyticsConfiguration *>(
        ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_VIDEO_ANALYTICS, pszToken));
    if (pstCfg == nullptr || pstCfg->RuleEngineConfiguration == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "The analytics configuration does not exist.");
        return kNoConfig;
    }
    const struct tt__RuleEngineConfiguration *pstRules = pstCfg->RuleEngineConfiguration;
    int s32Next = 0;
    char sz[32];
    // The store is expected to list motion first. With motion present the tamper rule is looked
    // for at index 1, and without it at index 0; s32Next carries that position.
    if (st.u32MotionPresent == 1 && pstRules->__sizeRule > 0) {
        const struct tt__Config &stRule = pstRules->Rule[0];
        s32Next = 1;
        // An entry that is not ours is left alone but still takes up slot 0, so the tamper rule is
        // looked for behind it.
        const bool bMine = IsOurs(stRule, "MyMotionDetectorRule", "tt:CellMotionDetector");
        const int s32Items = stRule.Parameters != nullptr ? stRule.Parameters->__sizeSimpleItem : 0;
        for (int i = 0; bMine && i < s32Items; i++) {
            const char *pszName = stRule.Parameters->SimpleItem[i].Name;
            if (pszName == nullptr)
                continue;
            // The abbreviated prefixes still tell the two delays apart, since they differ at the
            // seventh character. Any other name is treated as ActiveCells by the last branch, so
            // an additional simple item needs a branch of its own before it.
            if (strcmp(pszName, "MinCount") == 0) {
                snprintf(sz, sizeof(sz), "%u", st.u32MinCount);
            } else if (strncmp(pszName, "AlarmOnDe", 9) == 0) {
                snprintf(sz, sizeof(sz), "%u", st.u32OnDelayMs);
            } else if (strncmp(pszName, "AlarmOffD", 9) == 0) {
                snprintf(sz, sizeof(sz), "%u", st.u32OffDelay);
            } else {
                char szCells[256];
                if (ONS_ANA_ActiveCellsText(st, sizeof(szCells), szCells) != 0) {
                    ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Update AnalyticsCnfig[%s]'s configuration to profile failed.",
                            pszToken);
                    // The result is 0 because "conf" has already accepted the change; only the
                    // stored copy stays behind. This return also skips the tamper rule below.
                    return 0;
                }
                (void)ONS_MEDIA_SetAnalyticsItem(&stRule, false, i, szCells);
                continue;
            }
            (void)ONS_MEDIA_SetAnalyticsItem(&stRule, false, i, sz);
        }
    }
    if (st.u32TamperPresent == 1 && s32Next < pstRules->__sizeRule) {
        const struct tt__Config &stRule = pstRules->Rule[s32Next];
        const bool bMine = IsOurs(stRule, "MyTamperDetectorRule", "tt:TamperDetector");
        // Only a first element item named "Field" is replaced, so a rule of our type with other
        // contents keeps them.
        if (bMine && stRule.Parameters != nullptr && stRule.Parameters->__sizeElementItem > 0 &&
            stRule.Parameters->ElementItem[0].Name != nullptr &&
            strcmp(stRule.Parameters->ElementItem[0].Name, "Field") == 0) {
            const ONS_ANA_TAMPER_AREA_S &a = st.astTamper[0];
            char szXml[256];
            // Must keep the point order of FieldXml. With all eight coordinates at 100 the text is
            // 240 characters long and fits szXml.
            snprintf(szXml, sizeof(szXml),
                     "<tt:PolygonConfiguration><tt:Polygon><tt:Point x=\"%f\" y=\"%f\"/><tt:Point x=\"%f\" y=\"%f\"/>"
                     "<tt:Point x=\"%f\" y=\"%f\"/><tt:Point x=\"%f\" y=\"%f\"/></tt:Polygon></tt:PolygonConfiguration>",
                     static_cast<double>(a.u32X1), static_cast<double>(a.u32Y1), static_cast<double>(a.u32X2),
                     static_cast<double>(a.u32Y1), static_cast<double>(a.u32X2), static_cast<double>(a.u32Y2),
                     static_cast<double>(a.u32X1), static_cast<double>(a.u32Y2));
            (void)ONS_MEDIA_SetAnalyticsItem(&stRule, true, 0, szXml);
        }
    }
    return 0;
}

// Follows the same slot order as UpdateRulesInStore, motion first and tamper behind it. The
// sensitivity is the one value carried into the stored modules here.
uint32_t UpdateModulesInStore(const char *pszToken, const ONS_ANA_INFO_S &st)
{
    auto *pstCfg = static_cast<struct tt__VideoAnalyticsConfiguration *>(
        ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_VIDEO_ANALYTICS, pszToken));
    if (pstCfg == nullptr || pstCfg->AnalyticsEngineConfiguration == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "The analytics configuration does not exist.");
        return kNoConfig;
    }
    const struct tt__AnalyticsEngineConfiguration *pstEng = pstCfg->AnalyticsEngineConfiguration;
    int s32Next = 0;
    char sz[32];
    // Writes simple item 0 without looking at its name, which matches the place MotionModule and
    // TamperModule give the sensitivity. A module without simple items is passed over.
    auto Sens = [&](const struct tt__Config &stMod, uint32_t u32Sens) {
        if (stMod.Parameters != nullptr && stMod.Parameters->__sizeSimpleItem > 0) {
            snprintf(sz, sizeof(sz), "%u", u32Sens);
            (void)ONS_MEDIA_SetAnalyticsItem(&stMod, false, 0, sz);
        }
    };
    if (st.u32MotionPresent == 1 && pstEng->__sizeAnalyticsModule > 0) {
        const struct tt__Config &stMod = pstEng->AnalyticsModule[0];
        s32Next = 1;
        if (IsOurs(stMod, "MyCellMotionModule", "tt:CellMotionEngine"))
            Sens(stMod, st.u32MotionSens);
    }
    if (st.u32TamperPresent == 1 && s32Next < pstEng->__sizeAnalyticsModule) {
        const struct tt__Config &stMod = pstEng->AnalyticsModule[s32Next];
        if (IsOurs(stMod, "MyTamperModule", "tt:TamperEngine"))
            Sens(stMod, st.u32TamperSens);
    }
    return 0;
}

/* ---- Operations ------------------------------------------------------------------------- */

uint32_t GetRules(const struct _tan__GetRules *pstReq, struct _tan__GetRulesResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->ConfigurationToken == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Invalid input Param.");
        return kNoConfig;
    }
    VMP_RES_CODE_S stCode{};
    ONS_ANA_INFO_S st{};
    uint32_t u32Ret = Prepare(pstReq->ConfigurationToken, false, &stCode, &st);
    if (u32Ret != 0)
        return u32Ret;
    if (GetAnalyticsInfo(stCode, &st) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Get configtoken[%s] rule failed.", pstReq->ConfigurationToken);
        return kNoConfig;
    }
    if (st.u32MotionPresent != 1 && st.u32TamperPresent != 1) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Configtoken[%s] has no modules.", pstReq->ConfigurationToken);
        return kNoConfig;
    }
    return AddToResp(st, true, &pstRsp->__sizeRule, &pstRsp->Rule, pstReq->ConfigurationToken);
}

// A read, change and write in one request. The current settings are loaded first, so parameters
// the client leaves out keep their values: a motion rule with only MinCount retains its delays and
// cells.
uint32_t ModifyRules(const struct _tan__ModifyRules *pstReq)
{
    if (pstReq == nullptr || pstReq->ConfigurationToken == nullptr || pstReq->Rule == nullptr ||
        pstReq->__sizeRule <= 0) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Invalid input Param.");
        return kNoConfig;
    }
    if (CheckRuleNames(pstReq->__sizeRule, pstReq->Rule) != 0)
        return kRuleNotExistent;
    VMP_RES_CODE_S stCode{};
    ONS_ANA_INFO_S st{};
    uint32_t u32Ret = Prepare(pstReq->ConfigurationToken, true, &stCode, &st);
    if (u32Ret != 0)
        return u32Ret;
    MatchRules(pstReq->__sizeRule, pstReq->Rule, &st);
    if (SetAnalyticsInfo(stCode, st) != 0) {
        ONS_LOG(BP_LOG_ERROR, kConflict, "Set analyticstoken[%s]'s rules failed.", pstReq->ConfigurationToken);
        return kConflict;
    }
    // The store follows only after "conf" has accepted the record, so a refused change never shows
    // up in the stored configuration.
    return UpdateRulesInStore(pstReq->ConfigurationToken, st);
}

uint32_t CreateRules(const struct _tan__CreateRules *pstReq)
{
    if (pstReq == nullptr || pstReq->ConfigurationToken == nullptr || pstReq->Rule == nullptr ||
        pstReq->__sizeRule <= 0) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Invalid input Param.");
        return kNoConfig;
    }
    if (CheckRuleNames(pstReq->__sizeRule, pstReq->Rule) != 0)
        return kRuleNotExistent;
    ONS_ANA_INFO_S st{};
    MatchRules(pstReq->__sizeRule, pstReq->Rule, &st);
    return WriteDetections(pstReq->ConfigurationToken, st);
}

uint32_t DeleteRules(const struct _tan__DeleteRules *pstReq)
{
    // Two different answers: a request without a token cannot name a configuration and gives 292,
    // while a request with a token but no rule names gives 345.
    if (pstReq == nullptr || pstReq->ConfigurationToken == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Invalid input Param.");
        return kNoConfig;
    }
    if (pstReq->__sizeRuleName <= 0 || pstReq->RuleName == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kRuleNotExistent, "Invalid input Param.");
        return kRuleNotExistent;
    }
    ONS_ANA_INFO_S st{};
    for (int i = 0; i < pstReq->__sizeRuleName && !(st.u32MotionPresent == 1 && st.u32TamperPresent == 1); i++) {
        if (st.u32MotionPresent != 1) {
            if (Contains(pstReq->RuleName[i], "CellMotionDetector"))
                st.u32MotionPresent = 1;
        } else if (Contains(pstReq->RuleName[i], "TamperDetector")) {
            st.u32TamperPresent = 1;
        }
    }
    return WriteDetections(pstReq->ConfigurationToken, st);
}

// Reads the channel afresh for each request and keeps nothing afterwards. The entries come from
// the same record ModifyAnalyticsModules loads, so a client can send back what it received here.
uint32_t GetAnalyticsModules(const struct _tan__GetAnalyticsModules *pstReq,
                             struct _tan__GetAnalyticsModulesResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->ConfigurationToken == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Invalid input Param.");
        return kNoConfig;
    }
    VMP_RES_CODE_S stCode{};
    ONS_ANA_INFO_S st{};
    uint32_t u32Ret = Prepare(pstReq->ConfigurationToken, true, &stCode, &st);
    if (u32Ret != 0)
        return u32Ret;
    if (st.u32MotionPresent != 1 && st.u32TamperPresent != 1) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Configtoken[%s] has no modules.", pstReq->ConfigurationToken);
        return kNoConfig;
    }
    return AddToResp(st, false, &pstRsp->__sizeAnalyticsModule, &pstRsp->AnalyticsModule, pstReq->ConfigurationToken);
}

uint32_t ModifyAnalyticsModules(const struct _tan__ModifyAnalyticsModules *pstReq)
{
    if (pstReq == nullptr || pstReq->ConfigurationToken == nullptr || pstReq->AnalyticsModule == nullptr ||
        pstReq->__sizeAnalyticsModule <= 0) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Invalid input Param.");
        return kNoConfig;
    }
    // All names are checked before the channel is asked or changed, so a list with one nameless
    // module is refused as a whole.
    for (int i = 0; i < pstReq->__sizeAnalyticsModule; i++)
        if (pstReq->AnalyticsModule[i].Name == nullptr)
            return kNameNotExistent;
    VMP_RES_CODE_S stCode{};
    ONS_ANA_INFO_S st{};
    // Loads the present settings so that the write below can send a complete record. Modifying a
    // module's sensitivity thus also sends the motion cells, delays and tamper areas as they were
    // read.
    uint32_t u32Ret = Prepare(pstReq->ConfigurationToken, true, &stCode, &st);
    if (u32Ret != 0)
        return u32Ret;
    bool bParsed = false;
    for (int i = 0; i < pstReq->__sizeAnalyticsModule; i++) {
        const struct tt__Config &stMod = pstReq->AnalyticsModule[i];
        if (!bParsed && (Contains(stMod.Name, "CellMotionEngine") || Contains(stMod.Type, "CellMotionEngine"))) {
            st.u32MotionPresent = 1;
            if (stMod.Parameters != nullptr) {
                if (ONS_ANA_ParseModuleParameters(1, stMod.Parameters, &st) == 0)
                    bParsed = true;
                else
                    ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "ParseModuleParameters CELLMOTION failed.");
            }
        } else if (Contains(stMod.Name, "TamperEngine") || Contains(stMod.Type, "TamperEngine")) {
            st.u32TamperPresent = 1;
            if (stMod.Parameters != nullptr) {
                if (ONS_ANA_ParseModuleParameters(2, stMod.Parameters, &st) == 0)
                    bParsed = true;
                else
                    ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "ParseModuleParameters TAMPER failed.");
            }
        }
    }
    if (SetAnalyticsInfo(stCode, st) != 0) {
        ONS_LOG(BP_LOG_ERROR, kConflict, "Set analyticstoken[%s]'s module failed.", pstReq->ConfigurationToken);
        return kConflict;
    }
    return UpdateModulesInStore(pstReq->ConfigurationToken, st);
}

/* ---- Supported modules and rules ---------------------------------------------------- */

/* A parameter as a description names it: its name and its type (a QName). */
struct ANA_ITEM_DESC_S {
    // QNames such as "xs:integer" or "tt:CellLayout", sent to clients as they stand.
    const char *pszName;
    const char *pszType;
};

/* What a client learns of one engine or detector: its parameters and the
 * event it raises. */
struct ANA_DESC_S {
    const char *pszName; /* the engine's or detector's type */
    // The spans only refer to the tables below and own nothing. The tables have static storage and
    // so outlive each use; a span over a temporary array would dangle.
    std::span<const ANA_ITEM_DESC_S> spanSimple;
    std::span<const ANA_ITEM_DESC_S> spanElement;
    const char *pszData; /* the event's one data item, a boolean */
    const char *pszTopic;
};

// Shared by both engines. The names in these tables must stay the ones the parsers compare and the
// response builders write, as a client builds its requests from them.
constexpr ANA_ITEM_DESC_S kSensitivity[] = {{"Sensitivity", "xs:integer"}};
constexpr ANA_ITEM_DESC_S kLayout[] = {{"Layout", "tt:CellLayout"}};
constexpr ANA_ITEM_DESC_S kTamperModuleElements[] = {{"Transformation", "tt:Transformation"},
                                                     {"Field", "tt:PolygonConfiguration"}};
// The same four names in the same order as MotionRule writes them and as
// ONS_ANA_ParseRuleParameters accepts them.
constexpr ANA_ITEM_DESC_S kMotionRuleItems[] = {{"MinCount", "xs:integer"},
                                                {"AlarmOnDelay", "xs:integer"},
                                                {"AlarmOffDelay", "xs:integer"},
                                                {"ActiveCells", "xs:base64Binary"}};
constexpr ANA_ITEM_DESC_S kField[] = {{"Field", "tt:PolygonConfiguration"}};
constexpr ANA_ITEM_DESC_S kEventSource[] = {{"VideoSourceConfigurationToken", "tt:ReferenceToken"},
                                            {"VideoAnalyticsConfigurationToken", "tt:ReferenceToken"},
                                            {"Rule", "xs:string"}};
// Each topic is used by the engine and by its detector, so both descriptions point a client to the
// same event.
constexpr const char *kMotionTopic = "tns1:RuleEngine/CellMotionDetector/Motion";
constexpr const char *kTamperTopic = "tns1:RuleEngine/TamperDetector/Tamper";

/* Motion first, tamper second, in both tables. */
constexpr ANA_DESC_S kModuleDescs[] = {
    {"tt:CellMotionEngine", kSensitivity, kLayout, "IsMotion", kMotionTopic},
    {"tt:TamperEngine", kSensitivity, kTamperModuleElements, "IsTamper", kTamperTopic},
};
// Supported uses fixed indexes, 0 for motion and 1 for tamper, in whichever table it was given. A
// row moved in one table would describe the wrong engine.
constexpr ANA_DESC_S kRuleDescs[] = {
    {"tt:CellMotionDetector", kMotionRuleItems, {}, "IsMotion", kMotionTopic},
    {"tt:TamperDetector", {}, kField, "IsTamper", kTamperTopic},
};

// Copies a table of items into the answer. An empty table is a success that leaves count and
// pointer at the zeros of the caller's list; the outputs are set only after every string has been
// copied.
bool FillItemDescs(std::span<const ANA_ITEM_DESC_S> spanItems, int *ps32Num, struct tt__ItemDescription **ppastOut)
{
    if (spanItems.empty())
        return true;
    auto *pastOut = ONS_SoapZero<struct tt__ItemDescription>(spanItems.size());
    if (pastOut == nullptr)
        return false;
    for (size_t i = 0; i < spanItems.size(); i++) {
        pastOut[i].Name = ONS_PUB_SoapStrdup(spanItems[i].pszName);
        pastOut[i].Type = ONS_PUB_SoapStrdup(spanItems[i].pszType);
        if (pastOut[i].Name == nullptr || pastOut[i].Type == nullptr)
            return false;
    }
    *ps32Num = static_cast<int>(spanItems.size());
    *ppastOut = pastOut;
    return true;
}

// Returns either a complete list or null, so the caller needs a single test. Nothing is freed here
// when a later step fails.
struct tt__ItemListDescription *ItemListDesc(std::span<const ANA_ITEM_DESC_S> spanSimple,
                                             std::span<const ANA_ITEM_DESC_S> spanElement)
{
    auto *pstList = ONS_SoapZero<struct tt__ItemListDescription>();
    if (pstList == nullptr ||
        !FillItemDescs(spanSimple, &pstList->__sizeSimpleItemDescription, &pstList->SimpleItemDescription) ||
        !FillItemDescs(spanElement, &pstList->__sizeElementItemDescription, &pstList->ElementItemDescription))
        return nullptr;
    return pstList;
}

bool FillDesc(const ANA_DESC_S &stDesc, struct tt__ConfigDescription *pstOut)
{
    // A local array is enough: ItemListDesc duplicates the strings before it returns and keeps no
    // reference to the span.
    const ANA_ITEM_DESC_S astData[] = {{stDesc.pszData, "xs:boolean"}};
    auto *pstMsg = ONS_SoapZero<struct tt__ConfigMessageDescription>();
    // An optional element is a pointer in the generated types, so the value needs storage that
    // lasts until the answer has been written; the address of a local variable would not do.
    auto *peTrue = ONS_SoapZero<enum xsd__boolean>();
    if (pstMsg == nullptr || peTrue == nullptr)
        return false;
    *peTrue = true_;
    pstMsg->IsProperty = peTrue;
    pstMsg->Source = ItemListDesc(kEventSource, {});
    pstMsg->Data = ItemListDesc(astData, {});
    pstMsg->ParentTopic = ONS_PUB_SoapStrdup(stDesc.pszTopic);
    pstOut->Name = ONS_PUB_SoapStrdup(stDesc.pszName);
    pstOut->Parameters = ItemListDesc(stDesc.spanSimple, stDesc.spanElement);
    pstOut->__sizeMessages = 1;
    pstOut->Messages = pstMsg;
    // The allocations above are made without a test in between and judged together here. On false
    // pstOut is only partly filled, and Supported then drops the whole answer.
    return pstMsg->Source != nullptr && pstMsg->Data != nullptr && pstMsg->ParentTopic != nullptr && pstOut->Name != nullptr &&
           pstOut->Parameters != nullptr;
}

/* Supported modules or rules: the schema the item types come from and a
 * description of each present engine (or its detector). */
struct ANA_SUPPORTED_S {
    int *ps32LocNum;
    char ***pppszLoc;
    int *ps32Num;
    struct tt__ConfigDescription **ppastOut;
};

// Builds either list from the channel's abilities alone, without reading its settings. The four
// outputs are set together at the end, so after any error the caller's structure still holds its
// zeros.
uint32_t Supported(const char *pszToken, bool bRules, const ANA_SUPPORTED_S &stOut)
{
    if (pszToken == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Invalid input Param.");
        return kNoConfig;
    }
    VMP_RES_CODE_S stCode{};
    ONS_ANA_INFO_S st{};
    const uint32_t u32Ret = Prepare(pszToken, false, &stCode, &st);
    if (u32Ret != 0)
        return u32Ret;
    if (st.u32MotionPresent != 1 && st.u32TamperPresent != 1) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Configtoken[%s] has no modules.", pszToken);
        return kNoConfig;
    }
    const ANA_DESC_S *pastDescs = bRules ? kRuleDescs : kModuleDescs;
    auto *pastOut = ONS_SoapZero<struct tt__ConfigDescription>(2);
    auto *ppszLoc = ONS_SoapZero<char *>();
    // The chain stops at the first null, so *ppszLoc is not written unless the array behind it
    // exists. The later steps test bOk and are skipped after a failure.
    bool bOk = pastOut != nullptr && ppszLoc != nullptr && (*ppszLoc = ONS_PUB_SoapStrdup(kXsNamespace)) != nullptr;
    int s32Num = 0;
    // The description's row is fixed, but the output slot depends on what came before: on a
    // channel with tamper only, row 1 goes into slot 0 and the count is 1.
    if (bOk && st.u32MotionPresent == 1)
        bOk = FillDesc(pastDescs[0], &pastOut[s32Num++]);
    if (bOk && st.u32TamperPresent == 1)
        bOk = FillDesc(pastDescs[1], &pastOut[s32Num++]);
    if (!bOk) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return BP_E_NOMEM;
    }
    *stOut.ps32LocNum = 1;
    *stOut.pppszLoc = ppszLoc;
    *stOut.ps32Num = s32Num;
    *stOut.ppastOut = pastOut;
    return 0;
}

} // namespace

extern "C" {

int __tan_ae__CreateAnalyticsModules(struct soap *pstSoap, struct _tan__CreateAnalyticsModules *,
                                     struct _tan__CreateAnalyticsModulesResponse *)
{
    // Must come before the login check: the verification and ONS_ProcessResult put their faults
    // into this current context and not into one they are passed. Every operation that checks a
    // login starts this way.
    gpstOnsCurSoap = pstSoap;
    // The login is checked even though the operation is not offered, so a client without the
    // configuration right gets the authorisation fault and not 325.
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(325);
}

int __tan_ae__DeleteAnalyticsModules(struct soap *pstSoap, struct _tan__DeleteAnalyticsModules *,
                                     struct _tan__DeleteAnalyticsModulesResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    // Refused for every channel, since the modules follow from what the camera has; a client can
    // change them but not remove them.
    return ONS_ProcessResult(325);
}

int __tan_ae__GetSupportedAnalyticsModules(struct soap *pstSoap, struct _tan__GetSupportedAnalyticsModules *pstReq,
                                           struct _tan__GetSupportedAnalyticsModulesResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    // Operations that only read ask for a valid login; those that change settings ask for
    // USER_AUTH_CONFIG through ONS_PUB_VerifyByChl.
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(kNoConfig);
    auto *pstOut = ONS_SoapZero<struct tt__SupportedAnalyticsModules>();
    if (pstOut == nullptr)
        return ONS_ProcessResult(BP_E_NOMEM);
    // The braces fill ANA_SUPPORTED_S by position, so their order must follow its members:
    // location count, locations, description count, descriptions.
    const uint32_t u32Ret = Supported(pstReq->ConfigurationToken, false,
                                      {&pstOut->__sizeAnalyticsModuleContentSchemaLocation,
                                       &pstOut->AnalyticsModuleContentSchemaLocation,
                                       &pstOut->__sizeAnalyticsModuleDescription, &pstOut->AnalyticsModuleDescription});
    // Attached to the response only when complete; after an error the response stays empty and the
    // client receives the fault alone.
    if (u32Ret == 0)
        pstRsp->SupportedAnalyticsModules = pstOut;
    return ONS_ProcessResult(u32Ret);
}

int __tan_ae__GetAnalyticsModules(struct soap *pstSoap, struct _tan__GetAnalyticsModules *pstReq,
                                  struct _tan__GetAnalyticsModulesResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(GetAnalyticsModules(pstReq, pstRsp));
}

int __tan_ae__ModifyAnalyticsModules(struct soap *pstSoap, struct _tan__ModifyAnalyticsModules *pstReq,
                                     struct _tan__ModifyAnalyticsModulesResponse *)
{
    gpstOnsCurSoap = pstSoap;
    // Returns SOAP_FAULT directly because the check has already set the fault; a call to
    // ONS_ProcessResult here would set another one over it.
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(ModifyAnalyticsModules(pstReq));
}

int __tan_ae__GetServiceCapabilities(struct soap *pstSoap, struct _tan__GetServiceCapabilities *pstReq,
                                     struct _tan__GetServiceCapabilitiesResponse *pstRsp)
{
    // Answered without a login: the Security header is dropped and no right is checked. The answer
    // names no channel and is the same for each client.
    ONS_PUB_NoVerify(pstSoap);
    if (pstReq == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Invalid input Param.");
        return ONS_ProcessResult(kNoConfig);
    }
    auto *pstCaps = ONS_SoapZero<struct tan__Capabilities>();
    auto *peTrue = ONS_SoapZero<enum xsd__boolean>();
    if (pstCaps == nullptr || peTrue == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return ONS_ProcessResult(BP_E_NOMEM);
    }
    *peTrue = true_;
    // The three fields share one stored value. Writing through one of the pointers would change
    // all of them, so a capability that should differ needs its own allocation.
    pstCaps->RuleSupport = peTrue;
    pstCaps->AnalyticsModuleSupport = peTrue;
    pstCaps->CellBasedSceneDescriptionSupported = peTrue;
    pstRsp->Capabilities = pstCaps;
    return SOAP_OK;
}

int __tan_re__GetSupportedRules(struct soap *pstSoap, struct _tan__GetSupportedRules *pstReq,
                                struct _tan__GetSupportedRulesResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(kNoConfig);
    auto *pstOut = ONS_SoapZero<struct tt__SupportedRules>();
    if (pstOut == nullptr)
        return ONS_ProcessResult(BP_E_NOMEM);
    // Differs from the modules' version only in the table chosen by true and in the rule fields
    // that receive the result; the order of the braces again follows ANA_SUPPORTED_S.
    const uint32_t u32Ret =
        Supported(pstReq->ConfigurationToken, true,
                  {&pstOut->__sizeRuleContentSchemaLocation, &pstOut->RuleContentSchemaLocation,
                   &pstOut->__sizeRuleDescription, &pstOut->RuleDescription});
    if (u32Ret == 0)
        pstRsp->SupportedRules = pstOut;
    return ONS_ProcessResult(u32Ret);
}

int __tan_re__GetRules(struct soap *pstSoap, struct _tan__GetRules *pstReq, struct _tan__GetRulesResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    // GetRules checks the request and response pointers itself, so they are passed on untested,
    // and its code is turned into the SOAP result here.
    return ONS_ProcessResult(GetRules(pstReq, pstRsp));
}

int __tan_re__CreateRules(struct soap *pstSoap, struct _tan__CreateRules *pstReq, struct _tan__CreateRulesResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(CreateRules(pstReq));
}

int __tan_re__ModifyRules(struct soap *pstSoap, struct _tan__ModifyRules *pstReq, struct _tan__ModifyRulesResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    // A result of 0 means that "conf" accepted the change; any other code becomes the fault set in
    // the current context.
    return ONS_ProcessResult(ModifyRules(pstReq));
}

int __tan_re__DeleteRules(struct soap *pstSoap, struct _tan__DeleteRules *pstReq, struct _tan__DeleteRulesResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(DeleteRules(pstReq));
}

} // extern "C"

// Builds the GetServices entry of this service. The capability text repeats what
// GetServiceCapabilities answers, so a change to one has to be made in the other as well.
void ONS_ANA_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc)
{
    // The fixed parts and a five-digit port take 29 characters, which leaves 98 for the address;
    // snprintf cuts anything longer.
    char szXAddr[128];
    (void)snprintf(szXAddr, sizeof(szXAddr), "http://%s:%u/onvif/analytics", pszAddr != nullptr ? pszAddr : "",
                   static_cast<unsigned>(u16Port));
    // The original pszAddr goes along with the formatted text, so ONS_PUB_FillService can still
    // tell that there is no address; the null was replaced by an empty string only for the
    // formatting.
    ONS_PUB_FillService(pstSvc, pszAddr, szXAddr, 2, 40, s32IncludeCap,
                        "<tan:Capabilities RuleSupport=\"true\" AnalyticsModuleSupport=\"true\" "
                        "CellBasedSceneDescriptionSupported=\"true\"></tan:Capabilities>");
}
