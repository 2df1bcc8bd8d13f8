/*
 * Analytics client: the camera's cell-motion and tamper engines and rules
 * (tan_ae, tan_re) read into and written from the recorder's motion grid
 * and tamper rectangle, always by read-modify-write of what the camera
 * sent.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/oag/onvif/oag_onvif_analytics_internal.h"

namespace {

// These names are search text, not exact keys: Matches looks for them anywhere in a Name or Type,
// so "tt:CellMotionEngine" is found as well as a name with something added before or after it.
const char *const kCellEngine = "CellMotionEngine";
const char *const kTamperEngine = "TamperEngine";
const char *const kCellRule = "CellMotionDetector";
const char *const kTamperRule = "TamperDetector";
/* Created rules carry a type in the declared schema namespace. */
const char *const kTypePrefix = "tt:";
/* The name of a created rule. */
const char *const kNamePrefix = "ns2:";

// RuleText writes a polygon of up to this size into a buffer its callers size with kCellsTextSize,
// so kCellsTextSize must never drop below this value.
constexpr uint32_t kPolygonTextSize = 256;
constexpr uint32_t kCellsTextSize = OAG_ANALYTICS_GRID_SIZE;

// Check shared by the calls that talk to the camera. An empty token is refused along with a null
// one, which is stricter than BadPublicArgs.
bool BadStepArgs(const char *pszUrl, const char *pszUser, const char *pszPasswd, const char *pszToken)
{
    return OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken || pszToken[0] == '\0';
}

/* A module or rule matches by its Name, else by its Type; no Name never
 * matches. */
bool Matches(const struct tt__Config &stCfg, const char *pszName)
{
    // The Name test comes first because later log lines print the Name of a matched rule with %s
    // and rely on it not being null.
    if (!stCfg.Name)
        return false;
    // Substring search, case-sensitive: an entry named "Region1" with the type "tt:TamperDetector"
    // matches "TamperDetector" through its Type.
    return strstr(stCfg.Name, pszName) || (stCfg.Type && strstr(stCfg.Type, pszName));
}

// Returns the first match as a pointer into the caller's list, not a copy, so an edit through it
// changes the camera's response in place. A null list or a count of zero or less gives nullptr.
struct tt__Config *FindConfig(struct tt__Config *pstList, int s32Num, const char *pszName)
{
    for (int i = 0; pstList && i < s32Num; i++)
        if (Matches(pstList[i], pszName))
            return &pstList[i];
    return nullptr;
}

/* Loads an ElementItem's content with its prefixes removed; the item's
 * code on failure. */
uint32_t LoadItem(OAG_XmlFragment *pstFrag, const char *pszXml)
{
    uint32_t u32Code = 0;
    // The flag true asks for the prefixes to be removed, which is why the parsers below can search
    // for plain names such as "CellLayout" whatever prefix the camera used.
    switch (pstFrag->Load(pszXml, true, &u32Code)) {
    case OAG_XmlFragment::kLoaded:
        return 0;
    case OAG_XmlFragment::kNoDoc:
    case OAG_XmlFragment::kNoMem:
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to allocate memory.");
        return BP_E_NOMEM;
    case OAG_XmlFragment::kPreParse:
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to PreParse XML.");
        // Only this outcome passes on the code that Load filled in; the others map to a fixed code
        // of this module.
        return u32Code;
    case OAG_XmlFragment::kNoLoad:
        break;
    }
    // The precision in %.128s caps the logged XML at 128 bytes, so a large item cannot flood the
    // log.
    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to load xml[%.128s].", pszXml);
    return BP_E_FAILED;
}

// The old value is returned only when the attribute is missing. An attribute that is there but
// does not start with a number yields 0, because strtof converts nothing; "0.5abc" yields 0.5.
float AttrFloat(mxml_node_t *pstNode, const char *pszAttr, float fOld)
{
    const char *psz = mxmlElementGetAttr(pstNode, pszAttr);
    return psz ? strtof(psz, nullptr) : fOld;
}

/* The first four Point elements below the polygon. */
void ReadTamperPoints(mxml_node_t *pstPolygon, OAG_ANALYTICS_POINT_S *pstPoints)
{
    uint32_t i = 0;
    // Each search resumes from the last hit while the polygon stays the top node, so the walk
    // never leaves its subtree. Points past the fourth are ignored, and with fewer than four the
    // remaining entries of pstPoints keep what they held.
    for (mxml_node_t *pst = mxmlFindElement(pstPolygon, pstPolygon, "Point", nullptr, nullptr, MXML_DESCEND);
         pst && i < 4; pst = mxmlFindElement(pst, pstPolygon, "Point", nullptr, nullptr, MXML_DESCEND), i++) {
        pstPoints[i].fX = AttrFloat(pst, "x", 0.0f);
        pstPoints[i].fY = AttrFloat(pst, "y", 0.0f);
    }
}

/* Every Translate and Scale below the transformation; the last wins. */
uint32_t ReadTransformation(mxml_node_t *pstTrans, OAG_ANALYTICS_TRANS_S *pstOut)
{
    // Tells an element that holds neither a Translate nor a Scale, which is reported as 102, from
    // one that holds either of them, even if it has no x or y.
    bool bAny = false;
    for (mxml_node_t *pst = mxmlFindElement(pstTrans, pstTrans, "Translate", nullptr, nullptr, MXML_DESCEND); pst;
         pst = mxmlFindElement(pst, pstTrans, "Translate", nullptr, nullptr, MXML_DESCEND)) {
        // The current value serves as the default, so an element that names only one axis leaves
        // the other alone: a Translate with just x="-1" sets fTranslateX to -1 and keeps
        // fTranslateY.
        pstOut->fTranslateX = AttrFloat(pst, "x", pstOut->fTranslateX);
        pstOut->fTranslateY = AttrFloat(pst, "y", pstOut->fTranslateY);
        bAny = true;
    }
    for (mxml_node_t *pst = mxmlFindElement(pstTrans, pstTrans, "Scale", nullptr, nullptr, MXML_DESCEND); pst;
         pst = mxmlFindElement(pst, pstTrans, "Scale", nullptr, nullptr, MXML_DESCEND)) {
        pstOut->fScaleX = AttrFloat(pst, "x", pstOut->fScaleX);
        pstOut->fScaleY = AttrFloat(pst, "y", pstOut->fScaleY);
        bAny = true;
    }
    return bAny ? 0 : 102;
}

/* The first "Sensitivity" SimpleItem with a value: 0 read, 100 without
 * SimpleItems, 102 without that item. */
uint32_t ReadSensitivity(const struct tt__ItemList &stParams, uint32_t *pu32Sens)
{
    if (stParams.__sizeSimpleItem <= 0 || !stParams.SimpleItem)
        return BP_E_FAILED;
    for (int i = 0; i < stParams.__sizeSimpleItem; i++) {
        const struct tt__SimpleItem &stItem = stParams.SimpleItem[i];
        // An entry without a value is passed over rather than ending the search, so a later
        // Sensitivity entry that has one is still found.
        if (stItem.Value && OAG_Onvif_ItemIs(stItem.Name, "Sensitivity")) {
            *pu32Sens = uint32_t(strtol(stItem.Value, nullptr, 10));
            return 0;
        }
    }
    return BP_E_PARAM;
}

// Reads the grid size and the cell transformation from one ElementItem. The results are gathered
// in locals and stored only at the end, so an item that fails leaves the module record as it was.
uint32_t ParseCellLayoutItem(const char *pszXml, OAG_ANALYTICS_MODULE_INFO_S *pstModule)
{
    OAG_XmlFragment stFrag;
    uint32_t u32Ret = LoadItem(&stFrag, pszXml);
    if (u32Ret != 0)
        return u32Ret;
    mxml_node_t *pstLayout = stFrag.Find("CellLayout");
    if (!pstLayout) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The node[%s] isn't exist.", "CellLayout");
        return BP_E_FAILED;
    }
    char szRows[64] = {0}, szColumns[64] = {0};
    OAG_Onvif_CopyText(szRows, sizeof(szRows), mxmlElementGetAttr(pstLayout, "Rows"));
    OAG_Onvif_CopyText(szColumns, sizeof(szColumns), mxmlElementGetAttr(pstLayout, "Columns"));
    OAG_ANALYTICS_TRANS_S stTrans = {};
    // A layout without a Transformation is accepted and stores zeros for translate and scale; one
    // whose Transformation holds neither child is refused.
    if (mxml_node_t *pstTrans = stFrag.Find("Transformation", pstLayout)) {
        if (ReadTransformation(pstTrans, &stTrans) != 0) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The node[%s] is invalid.", "Transformation");
            return BP_E_PARAM;
        }
    }
    // The attributes are decimal text. strtoul gives 0 for text that does not start with a number,
    // so a grid size of 0 can reach the record and from there RuleText and the capability result.
    pstModule->u32Columns = uint32_t(strtoul(szColumns, nullptr, 10));
    pstModule->u32Rows = uint32_t(strtoul(szRows, nullptr, 10));
    pstModule->stCellTrans = stTrans;
    return 0;
}

// One ElementItem of the tamper engine carries either the field polygon or the transformation. The
// polygon is looked for first, and when it is present a transformation in the same item is not
// read.
uint32_t ParseTamperModuleItem(const char *pszXml, OAG_ANALYTICS_MODULE_INFO_S *pstModule)
{
    OAG_XmlFragment stFrag;
    uint32_t u32Ret = LoadItem(&stFrag, pszXml);
    if (u32Ret != 0)
        return u32Ret;
    // The polygon points are the tamper field whose width and height SetTamperProof later uses to
    // scale the recorder's rectangle.
    if (mxml_node_t *pstCfg = stFrag.Find("PolygonConfiguration")) {
        mxml_node_t *pstPolygon = stFrag.Find("Polygon", pstCfg);
        if (!pstPolygon) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The node[%s] isn't exist.", "Polygon");
            return BP_E_FAILED;
        }
        ReadTamperPoints(pstPolygon, pstModule->astTamperField);
        return 0;
    }
    if (mxml_node_t *pstTrans = stFrag.Find("Transformation"))
        return ReadTransformation(pstTrans, &pstModule->stTamperTrans);
    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The node[%s] and node[%s] isn't exist.", "PolygonConfiguration",
            "Transformation");
    return BP_E_FAILED;
}

/* Kind 1: sensitivity and cell layout; kind 2: sensitivity, field polygon
 * and transformation. */
uint32_t ParseModuleParameters(uint32_t u32Kind, const struct tt__ItemList &stParams,
                               OAG_ANALYTICS_MODULE_INFO_S *pstModule)
{
    // The kind only picks which field receives the value. This result is provisional: it survives
    // only if no ElementItem has both a name and content, since each such item below overwrites
    // u32Ret.
    uint32_t u32Ret = ReadSensitivity(stParams, u32Kind == OAG_ANALYTICS_KIND_CELL_MOTION
                                                    ? &pstModule->u32CellSensitivity
                                                    : &pstModule->u32TamperSensitivity);
    for (int i = 0; stParams.ElementItem && i < stParams.__sizeElementItem; i++) {
        const struct _tt__ItemList_ElementItem &stItem = stParams.ElementItem[i];
        if (!stItem.Name || !stItem.__any)
            continue;
        // The two tamper parts may arrive in separate items, so the loop goes on to the end and
        // the result of the last usable item stands. For cell motion the first layout that parses
        // ends the search.
        if (u32Kind == OAG_ANALYTICS_KIND_TAMPER) {
            u32Ret = ParseTamperModuleItem(stItem.__any, pstModule);
            continue;
        }
        u32Ret = ParseCellLayoutItem(stItem.__any, pstModule);
        if (u32Ret == 0)
            return 0;
    }
    // Logged here for cell motion only when items were there but none of them gave a layout; the
    // caller logs every failure of either kind anyway.
    if (u32Ret != 0 && u32Kind == OAG_ANALYTICS_KIND_CELL_MOTION && stParams.__sizeElementItem > 0)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to parse alarmtype[%u]'s module parameters.", u32Kind);
    return u32Ret;
}

/* Cell-motion rule: the numbers and the decoded grid. */
uint32_t ParseCellRule(const struct tt__ItemList &stParams, OAG_ANALYTICS_RULES_INFO_S *pstRules)
{
    uint32_t u32Ret = 0;
    for (int i = 0; stParams.SimpleItem && i < stParams.__sizeSimpleItem; i++) {
        const struct tt__SimpleItem &stItem = stParams.SimpleItem[i];
        // Entries without a name or value are skipped, which also keeps null pointers away from
        // strtoul and the log call below.
        if (!stItem.Name || !stItem.Value)
            continue;
        if (OAG_Onvif_ItemIs(stItem.Name, "ActiveCells")) {
            // A grid that cannot be decoded marks the whole rule as failed, yet the loop continues
            // so that the delays and the count are still read into the record.
            if (OAG_Onvif_Analytics_DecodeCells(stItem.Value, pstRules->au8Grid) != 0)
                u32Ret = 102;
        } else if (OAG_Onvif_ItemIs(stItem.Name, "AlarmOffDelay")) {
            pstRules->u32AlarmOffDelay = uint32_t(strtoul(stItem.Value, nullptr, 10));
        } else if (OAG_Onvif_ItemIs(stItem.Name, "AlarmOnDelay")) {
            pstRules->u32AlarmOnDelayMs = uint32_t(strtoul(stItem.Value, nullptr, 10));
        } else if (OAG_Onvif_ItemIs(stItem.Name, "MinCount")) {
            pstRules->u32MinCount = uint32_t(strtoul(stItem.Value, nullptr, 10));
        } else {
            // An unknown item is only logged. It does not change the result, so a camera may add
            // parameters of its own without making the rule unreadable.
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Err simple item param[%s]", stItem.Name);
        }
    }
    return u32Ret;
}

/* Tamper rule: every ElementItem holds the watched polygon. */
uint32_t ParseTamperRule(const struct tt__ItemList &stParams, OAG_ANALYTICS_RULES_INFO_S *pstRules)
{
    // With several usable items each polygon overwrites the points of the one before. A rule
    // without any ElementItem returns 0 and leaves the points as they were.
    for (int i = 0; stParams.ElementItem && i < stParams.__sizeElementItem; i++) {
        const struct _tt__ItemList_ElementItem &stItem = stParams.ElementItem[i];
        if (!stItem.Name || !stItem.__any)
            continue;
        // The fragment lives inside the loop so that each item is parsed into a document of its
        // own; nodes found in it must not be kept past the iteration.
        OAG_XmlFragment stFrag;
        uint32_t u32Ret = LoadItem(&stFrag, stItem.__any);
        if (u32Ret != 0)
            return u32Ret;
        mxml_node_t *pstCfg = stFrag.Find("PolygonConfiguration");
        if (!pstCfg) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The node[%s] isn't exist.", "PolygonConfiguration");
            return BP_E_PARAM;
        }
        // A configuration without a Polygon is not an error: the points keep their earlier values
        // and the next item is tried.
        if (mxml_node_t *pstPolygon = stFrag.Find("Polygon", pstCfg))
            ReadTamperPoints(pstPolygon, pstRules->astTamperPolygon);
    }
    return 0;
}

/* The rectangle as the rule's polygon text: (left, top), (left, bottom),
 * (right, bottom), (right, top). 102 when it does not fit (never cut). */
uint32_t PolygonText(const OAG_TAMPER_AREA_S &stArea, char *pszOut, uint32_t u32Size)
{
    // The fixed markup takes 160 characters, so 256 bytes with the ending null leave 95 for the
    // eight numbers. %f prints six decimals: a value such as 0.250000 takes 8 characters, and
    // eight of those bring the text to 224.
    int s32Len = snprintf(pszOut, u32Size,
                          "<tt:PolygonConfiguration><tt:Polygon><tt:Point x=\"%f\" y=\"%f\"/><tt:Point x=\"%f\" "
                          "y=\"%f\"/><tt:Point x=\"%f\" y=\"%f\"/><tt:Point x=\"%f\" y=\"%f\"/></tt:Polygon>"
                          "</tt:PolygonConfiguration>",
                          double(stArea.fLeft), double(stArea.fTop), double(stArea.fLeft), double(stArea.fBottom),
                          double(stArea.fRight), double(stArea.fBottom), double(stArea.fRight), double(stArea.fTop));
    // snprintf returns the length the full text needs, not what it stored, so a result equal to
    // the size already means that the last character was lost to the ending null.
    if (s32Len < 0 || uint32_t(s32Len) >= u32Size) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The tamper polygon text is too long.");
        return BP_E_PARAM;
    }
    return 0;
}

/* The new text of a rule write, made before anything is sent: the encoded
 * grid (kind 1) or the first area's polygon (kind 2), into pszText
 * (kCellsTextSize bytes). */
uint32_t RuleText(const OAG_ANALYTICS_CONN_S *pstConn, const char *pszToken, uint32_t u32Kind,
                  const OAG_ANALYTICS_MODULE_INFO_S *pstModule, const OAG_CELL_MOTION_RULE_S *pstMotionRule,
                  const OAG_TAMPER_RULE_S *pstTamperRule, char *pszText)
{
    // Create and modify do not check these pointers themselves; they rely on this test having
    // passed before they read the user, password and address from pstConn.
    if (!pstConn || !pszToken || !pstModule) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // The grid is encoded with the row and column counts the camera reported, so pstModule has to
    // come from a successful module read.
    if (u32Kind == OAG_ANALYTICS_KIND_CELL_MOTION)
        return pstMotionRule ? OAG_Onvif_Analytics_EncodeCells(pstMotionRule->au8Grid, pstModule->u32Rows,
                                                               pstModule->u32Columns, pszText, kCellsTextSize)
                             : 102;
    // Any kind other than cell motion ends up here as tamper. SetAnalyticsRules turns unknown
    // kinds away beforehand; a direct caller of the create or modify step has to do so itself.
    if (!pstTamperRule || !pstTamperRule->pstArea || pstTamperRule->u8AreaNum == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The tamper rule info is null.");
        return BP_E_PARAM;
    }
    return PolygonText(pstTamperRule->pstArea[0], pszText, kPolygonTextSize);
}

// Gives a number as text owned by the soap context. The copy is needed because szNum is gone on
// return while the request still points at the text; 32 bytes are ample for the 10 digits of
// 4294967295.
char *NumText(OAG_SOAP_CTX_S *pstSoap, uint32_t u32Value)
{
    char szNum[32];
    snprintf(szNum, sizeof(szNum), "%u", u32Value);
    return soap_strdup(pstSoap, szNum);
}

/* Connection block of a public operation. */
OAG_ANALYTICS_CONN_S MakeConn(const char *pszUrl, const char *pszUser, const char *pszPasswd)
{
    // Copies the strings into fixed arrays inside the block, so the result can be returned by
    // value and does not depend on the caller's pointers.
    OAG_ANALYTICS_CONN_S stConn = {};
    OAG_Onvif_CopyText(stConn.szUrl, sizeof(stConn.szUrl), pszUrl);
    OAG_Onvif_CopyText(stConn.szUser, sizeof(stConn.szUser), pszUser);
    OAG_Onvif_CopyText(stConn.szPasswd, sizeof(stConn.szPasswd), pszPasswd);
    return stConn;
}

/* Both reads of a public operation into zeroed working records. */
uint32_t ReadModulesAndRules(const char *pszUrl, const char *pszUser, const char *pszPasswd, const char *pszToken,
                             OAG_ANALYTICS_MODULE_INFO_S *pstModule, OAG_ANALYTICS_RULES_INFO_S *pstRules)
{
    // Modules are read before rules, and a failure stops here with the rules record untouched.
    // Each read opens a soap context of its own, so nothing is shared between the two but the
    // arguments.
    uint32_t u32Ret = OAG_Onvif_Analytics_GetAnalyticsModules(pszUrl, pszUser, pszPasswd, pszToken, pstModule);
    if (u32Ret != 0) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Get analytics modules failed.");
        return u32Ret;
    }
    u32Ret = OAG_Onvif_Analytics_GetAnalyticsRules(pszUrl, pszUser, pszPasswd, pszToken, pstRules);
    if (u32Ret != 0)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Get analytics rules failed.");
    return u32Ret;
}

// Lets an empty token through; the read steps refuse it later through BadStepArgs. The record
// pointer is taken as void so that one check serves every record type.
bool BadPublicArgs(const char *pszUrl, const char *pszUser, const char *pszPasswd, const char *pszToken,
                   const void *pvRec)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken || !pvRec) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return true;
    }
    return false;
}

} // namespace

// Fills the module record from the first cell-motion engine and the first tamper engine. A return
// of 0 means only that the list was read: callers must look at the two found flags to learn which
// engines exist and could be parsed. The record is not cleared here, so it must arrive zeroed.
uint32_t OAG_Onvif_Analytics_GetAnalyticsModules(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                 const char *pszToken, OAG_ANALYTICS_MODULE_INFO_S *pstModule)
{
    if (BadStepArgs(pszUrl, pszUser, pszPasswd, pszToken) || !pstModule) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input pcAnalyticsURL or pcAnalyticsToken.");
        return BP_E_PARAM;
    }
    // The request strings and the response live in this context's memory, so whatever is needed
    // later must be copied into the record before the function returns.
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Analytics_Soap_Init, __OAG_Onvif_Analytics_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init analytics soap.");
    if (!pstSoap)
        return stCtx.InitResult();
    struct _tan__GetAnalyticsModules stReq = {soap_strdup(pstSoap, pszToken)};
    struct _tan__GetAnalyticsModulesResponse stRsp = {};
    // The lambda captures by reference; stReq and stRsp are locals declared ahead of it so that
    // they outlive the call.
    int s32Err = OAG_Onvif_Call(
        pstSoap, [&] { return soap_call___tan_ae__GetAnalyticsModules(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get analytics modules, url: %s, err is: %d.", pszUrl, s32Err);
        return BP_E_FAILED;
    }
    // An empty module list is an error, unlike an empty rule list: rules can be created, but
    // without an engine there is no sensitivity to read or change.
    if (!stRsp.AnalyticsModule || stRsp.__sizeAnalyticsModule <= 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input module num[%d].", stRsp.__sizeAnalyticsModule);
        return BP_E_PARAM;
    }
    bool bCell = false, bTamper = false;
    // Ends as soon as both engines have been met, so further instances of either are not looked
    // at.
    for (int i = 0; i < stRsp.__sizeAnalyticsModule && !(bCell && bTamper); i++) {
        const struct tt__Config &stCfg = stRsp.AnalyticsModule[i];
        if (!bCell && Matches(stCfg, kCellEngine)) {
            // Set before parsing, so the first match is the only one tried. If it has no
            // parameters or fails to parse, the found flag stays as it was and the loop goes on to
            // look for the other engine.
            bCell = true;
            if (!stCfg.Parameters)
                continue;
            uint32_t u32Ret = ParseModuleParameters(OAG_ANALYTICS_KIND_CELL_MOTION, *stCfg.Parameters, pstModule);
            if (u32Ret == 0)
                pstModule->u32CellMotionFound = 1;
            else
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "ParseModuleParameters cellmotion modules failed, err is: %u.",
                        u32Ret);
        } else if (!bTamper && Matches(stCfg, kTamperEngine)) {
            bTamper = true;
            if (!stCfg.Parameters)
                continue;
            uint32_t u32Ret = ParseModuleParameters(OAG_ANALYTICS_KIND_TAMPER, *stCfg.Parameters, pstModule);
            if (u32Ret == 0)
                pstModule->u32TamperFound = 1;
            else
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "ParseModuleParameters tamper modules failed, err is: %u.", u32Ret);
        }
    }
    return 0;
}

// Fills the rules record with the grid, delays, count and polygon of the camera's rules. As in the
// module read, the record is not cleared here and a rule that cannot be parsed is logged without
// failing the call.
uint32_t OAG_Onvif_Analytics_GetAnalyticsRules(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                               const char *pszToken, OAG_ANALYTICS_RULES_INFO_S *pstRules)
{
    if (BadStepArgs(pszUrl, pszUser, pszPasswd, pszToken) || !pstRules) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input pcAnalyticsURL or pcAnalyticsToken.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Analytics_Soap_Init, __OAG_Onvif_Analytics_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init analytics soap.");
    if (!pstSoap)
        return stCtx.InitResult();
    struct _tan__GetRules stReq = {soap_strdup(pstSoap, pszToken)};
    struct _tan__GetRulesResponse stRsp = {};
    int s32Err =
        OAG_Onvif_Call(pstSoap, [&] { return soap_call___tan_re__GetRules(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to GetRules, url:%s, err is: %d.", pszUrl, s32Err);
        return BP_E_FAILED;
    }
    // A camera with no rules yet is a normal case: the call still returns 0 with both rule flags
    // unset, which later leads SetAnalyticsRules to create the rule.
    if (!stRsp.Rule || stRsp.__sizeRule <= 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Rules is null.soap->error:%d, soap->errnum:%d.", pstSoap->error,
                pstSoap->errnum);
    } else {
        bool bCell = false, bTamper = false;
        for (int i = 0; i < stRsp.__sizeRule && !(bCell && bTamper); i++) {
            const struct tt__Config &stCfg = stRsp.Rule[i];
            if (!bCell && Matches(stCfg, kCellRule)) {
                // Set as soon as the rule is seen, even if its parameters turn out unreadable. The
                // flag means that the rule exists, and it keeps SetAnalyticsRules from creating a
                // second one beside it.
                pstRules->u32CellMotionRule = 1;
                uint32_t u32Ret = stCfg.Parameters ? ParseCellRule(*stCfg.Parameters, pstRules) : 102;
                // The search flag is set only after a good parse, so a later rule of the same sort
                // is tried when this one fails. This differs from the module read, which settles
                // for the first match.
                if (u32Ret == 0)
                    bCell = true;
                else
                    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Parse cell motion rule[%s] failed, err is: %u.", stCfg.Name,
                            u32Ret);
            } else if (!bTamper && Matches(stCfg, kTamperRule)) {
                pstRules->u32TamperRule = 1;
                uint32_t u32Ret = stCfg.Parameters ? ParseTamperRule(*stCfg.Parameters, pstRules) : 102;
                if (u32Ret == 0)
                    bTamper = true;
                else
                    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Parse tamper rule[%s] failed, err is: %u.", stCfg.Name,
                            u32Ret);
            }
        }
    }
    // Also set when the camera returned no rules: it records that the query itself succeeded.
    pstRules->u32RulesRead = 1;
    return 0;
}

// Changes the sensitivity of one engine. It fetches the modules afresh instead of using the parsed
// record, because the record lacks the other parameters, and those have to go back to the camera
// unchanged.
uint32_t OAG_Onvif_Analytics_ModifyAnalyticsModules(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                    const char *pszToken, uint32_t u32Kind, uint32_t u32Sensitivity)
{
    if (BadStepArgs(pszUrl, pszUser, pszPasswd, pszToken)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Analytics_Soap_Init, __OAG_Onvif_Analytics_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init analytics soap.");
    if (!pstSoap)
        return stCtx.InitResult();
    struct _tan__GetAnalyticsModules stReq = {soap_strdup(pstSoap, pszToken)};
    struct _tan__GetAnalyticsModulesResponse stRsp = {};
    // The order of the test matters: the module pointer is looked at only after the call reported
    // success.
    if (OAG_Onvif_Call(pstSoap, [&] {
            return soap_call___tan_ae__GetAnalyticsModules(pstSoap, pszUrl, nullptr, &stReq, &stRsp);
        }) ||
        !stRsp.AnalyticsModule) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get analytics modules, url: %s.", pszUrl);
        return BP_E_FAILED;
    }
    // The result points into stRsp, so the change below and the request that follows work on the
    // same memory as the response. Any kind other than cell motion selects the tamper engine.
    struct tt__Config *pstModule = FindConfig(stRsp.AnalyticsModule, stRsp.__sizeAnalyticsModule,
                                              u32Kind == OAG_ANALYTICS_KIND_CELL_MOTION ? kCellEngine : kTamperEngine);
    if (!pstModule) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "AnalyticsURL[%s] find no engine config.", pszUrl);
        return BP_E_FAILED;
    }
    struct tt__SimpleItem *pstSens = nullptr;
    // Stops at the first Sensitivity entry that has a value. If there is none the call fails; it
    // never adds an entry the camera did not send.
    for (int i = 0; pstModule->Parameters && pstModule->Parameters->SimpleItem &&
                    i < pstModule->Parameters->__sizeSimpleItem && !pstSens;
         i++) {
        struct tt__SimpleItem &stItem = pstModule->Parameters->SimpleItem[i];
        if (stItem.Value && OAG_Onvif_ItemIs(stItem.Name, "Sensitivity"))
            pstSens = &stItem;
    }
    if (!pstSens) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find url[%s] sensivity param.", pszUrl);
        return BP_E_FAILED;
    }
    // Only the pointer is replaced; the old text stays with the soap context, so it must not be
    // freed here.
    pstSens->Value = NumText(pstSoap, u32Sensitivity);
    // Filled by position: token, number of modules, module. One engine is sent, not the whole list
    // that was read.
    struct _tan__ModifyAnalyticsModules stMod = {soap_strdup(pstSoap, pszToken), 1, pstModule};
    struct _tan__ModifyAnalyticsModulesResponse stModRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] {
        return soap_call___tan_ae__ModifyAnalyticsModules(pstSoap, pszUrl, nullptr, &stMod, &stModRsp);
    });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to modify analytics modules info, url: %s, err is: %d.", pszUrl,
                s32Err);
        return BP_E_FAILED;
    }
    return 0;
}

// Builds a complete rule and adds it to the camera. SetAnalyticsRules calls it when the rules
// record shows none of this kind.
uint32_t OAG_Onvif_Analytics_CreateRules(const OAG_ANALYTICS_CONN_S *pstConn, const char *pszToken, uint32_t u32Kind,
                                         const OAG_ANALYTICS_MODULE_INFO_S *pstModule,
                                         const OAG_CELL_MOTION_RULE_S *pstMotionRule,
                                         const OAG_TAMPER_RULE_S *pstTamperRule)
{
    char szText[kCellsTextSize] = {0};
    // The text is made before a context is opened, so a grid or polygon that cannot be written
    // fails without any traffic to the camera.
    uint32_t u32Ret = RuleText(pstConn, pszToken, u32Kind, pstModule, pstMotionRule, pstTamperRule, szText);
    if (u32Ret != 0)
        return u32Ret;
    const bool bCell = u32Kind == OAG_ANALYTICS_KIND_CELL_MOTION;
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Analytics_Soap_Init, __OAG_Onvif_Analytics_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pstConn->szUser, pstConn->szPasswd, "Failed to init analytics soap.");
    if (!pstSoap)
        return stCtx.InitResult();
    const char *pszKind = bCell ? kCellRule : kTamperRule;
    char szName[64], szType[64];
    // For cell motion this gives the name "ns2:CellMotionDetector" and the type
    // "tt:CellMotionDetector". Both contain the text Matches searches for, so the next read
    // recognises the created rule.
    snprintf(szName, sizeof(szName), "%s%s", kNamePrefix, pszKind);
    snprintf(szType, sizeof(szType), "%s%s", kTypePrefix, pszKind);
    // The pieces come from soap_malloc and belong to the context, so the early returns need no
    // cleanup. Both the simple and the element storage is requested up front, which lets a single
    // check cover them all, although each kind uses just one.
    auto *pstRule = static_cast<struct tt__Config *>(soap_malloc(pstSoap, sizeof(struct tt__Config)));
    auto *pstParams = static_cast<struct tt__ItemList *>(soap_malloc(pstSoap, sizeof(struct tt__ItemList)));
    auto *pstSimple = static_cast<struct tt__SimpleItem *>(soap_malloc(pstSoap, 4 * sizeof(struct tt__SimpleItem)));
    auto *pstElement = static_cast<struct _tt__ItemList_ElementItem *>(
        soap_malloc(pstSoap, sizeof(struct _tt__ItemList_ElementItem)));
    if (!pstRule || !pstParams || !pstSimple || !pstElement) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to allocate memory.");
        return BP_E_NOMEM;
    }
    // soap_malloc does not clear memory. Without this the list that the kind does not use would
    // hold a random count and pointer, and gSOAP would try to send it.
    memset(pstParams, 0, sizeof(*pstParams));
    *pstRule = {pstParams, soap_strdup(pstSoap, szName), soap_strdup(pstSoap, szType)};
    if (bCell) {
        // All four entries are set in full, which is why this array needs no clearing. The count
        // stored below must stay equal to the number of entries filled and allocated.
        pstSimple[0] = {soap_strdup(pstSoap, "MinCount"), NumText(pstSoap, pstMotionRule->u32MinCount)};
        pstSimple[1] = {soap_strdup(pstSoap, "AlarmOnDelay"), NumText(pstSoap, pstMotionRule->u32AlarmOnDelayMs)};
        pstSimple[2] = {soap_strdup(pstSoap, "AlarmOffDelay"), NumText(pstSoap, pstMotionRule->u32AlarmOffDelay)};
        pstSimple[3] = {soap_strdup(pstSoap, "ActiveCells"), soap_strdup(pstSoap, szText)};
        pstParams->__sizeSimpleItem = 4;
        pstParams->SimpleItem = pstSimple;
    } else {
        *pstElement = {soap_strdup(pstSoap, szText), soap_strdup(pstSoap, "Field")};
        // The single element is named "Field", the same name __OAG_Onvif_Analytics_ModifyRules
        // looks for when it replaces the polygon later.
        pstParams->__sizeElementItem = 1;
        pstParams->ElementItem = pstElement;
    }
    struct _tan__CreateRules stReq = {soap_strdup(pstSoap, pszToken), 1, pstRule};
    struct _tan__CreateRulesResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(
        pstSoap, [&] { return soap_call___tan_re__CreateRules(pstSoap, pstConn->szUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create rules, url: %s, err is: %d.", pstConn->szUrl, s32Err);
        return BP_E_FAILED;
    }
    return 0;
}

// Puts new values into a rule the camera already has. Its parameter list matches CreateRules so
// that SetAnalyticsRules can pass the same arguments to either.
uint32_t __OAG_Onvif_Analytics_ModifyRules(const OAG_ANALYTICS_CONN_S *pstConn, const char *pszToken, uint32_t u32Kind,
                                           const OAG_ANALYTICS_MODULE_INFO_S *pstModule,
                                           const OAG_CELL_MOTION_RULE_S *pstMotionRule,
                                           const OAG_TAMPER_RULE_S *pstTamperRule)
{
    char szText[kCellsTextSize] = {0};
    uint32_t u32Ret = RuleText(pstConn, pszToken, u32Kind, pstModule, pstMotionRule, pstTamperRule, szText);
    if (u32Ret != 0)
        return u32Ret;
    const bool bCell = u32Kind == OAG_ANALYTICS_KIND_CELL_MOTION;
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Analytics_Soap_Init, __OAG_Onvif_Analytics_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pstConn->szUser, pstConn->szPasswd, "Failed to init analytics soap.");
    if (!pstSoap)
        return stCtx.InitResult();
    const char *pszUrl = pstConn->szUrl;
    // The read and the write share one context on purpose: the rule that is sent back is the
    // response memory itself, with single values swapped.
    struct _tan__GetRules stGet = {soap_strdup(pstSoap, pszToken)};
    struct _tan__GetRulesResponse stRules = {};
    int s32Err =
        OAG_Onvif_Call(pstSoap, [&] { return soap_call___tan_re__GetRules(pstSoap, pszUrl, nullptr, &stGet, &stRules); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to GetRules, url:%s, err is: %d.", pszUrl, s32Err);
        return BP_E_FAILED;
    }
    if (!stRules.Rule)
        return BP_E_PARAM;
    // Takes the first rule that matches. A rule without parameters is refused, since this step
    // replaces existing values and does not build a list.
    struct tt__Config *pstRule = FindConfig(stRules.Rule, stRules.__sizeRule, bCell ? kCellRule : kTamperRule);
    if (!pstRule || !pstRule->Parameters) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "AnalyticsURL[%s] rule Parameters is null.", pszUrl);
        return BP_E_PARAM;
    }
    struct tt__ItemList &stParams = *pstRule->Parameters;
    if (bCell) {
        if (stParams.__sizeSimpleItem <= 0 || !stParams.SimpleItem)
            return BP_E_PARAM;
        for (int i = 0; i < stParams.__sizeSimpleItem && i < 4; i++) {
            struct tt__SimpleItem &stItem = stParams.SimpleItem[i];
            // Entries without a name or value go back as they came; the same holds for names not
            // listed below.
            if (!stItem.Name || !stItem.Value)
                continue;
            // NumText and soap_strdup place the new text in the context's memory, where it lasts
            // until the request has been sent.
            if (OAG_Onvif_ItemIs(stItem.Name, "MinCount"))
                stItem.Value = NumText(pstSoap, pstMotionRule->u32MinCount);
            else if (OAG_Onvif_ItemIs(stItem.Name, "AlarmOnDelay"))
                stItem.Value = NumText(pstSoap, pstMotionRule->u32AlarmOnDelayMs);
            else if (OAG_Onvif_ItemIs(stItem.Name, "ActiveCells"))
                stItem.Value = soap_strdup(pstSoap, szText);
        }
    } else {
        if (stParams.__sizeElementItem <= 0 || !stParams.ElementItem) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The rules of url:[%s] tamper is null, failed to set rules.", pszUrl);
            return BP_E_FAILED;
        }
        for (int i = 0; i < stParams.__sizeElementItem; i++) {
            struct _tt__ItemList_ElementItem &stItem = stParams.ElementItem[i];
            // Only the first "Field" entry with content is replaced; other elements of the rule
            // keep the camera's text.
            if (stItem.__any && OAG_Onvif_ItemIs(stItem.Name, "Field")) {
                stItem.__any = soap_strdup(pstSoap, szText);
                break;
            }
        }
    }
    // By position: token, number of rules, rule. Name and Type are sent back as read, so the
    // camera can tell which rule is meant.
    struct _tan__ModifyRules stReq = {soap_strdup(pstSoap, pszToken), 1, pstRule};
    struct _tan__ModifyRulesResponse stRsp = {};
    s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tan_re__ModifyRules(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Modify Rules, url: %s, err is: %d.", pszUrl, s32Err);
        return BP_E_FAILED;
    }
    return 0;
}

// Brings one kind of detection on the camera in line with the recorder: first the engine's
// sensitivity, then the rule. It relies on the two records from a fresh read to decide whether the
// sensitivity needs writing and whether the rule is modified or created.
uint32_t OAG_Onvif_Analytics_SetAnalyticsRules(const OAG_ANALYTICS_CONN_S *pstConn, const char *pszToken,
                                               uint32_t u32Kind, const OAG_CELL_MOTION_RULE_S *pstMotionRule,
                                               const OAG_TAMPER_RULE_S *pstTamperRule,
                                               const OAG_ANALYTICS_MODULE_INFO_S *pstModule,
                                               const OAG_ANALYTICS_RULES_INFO_S *pstRules)
{
    if (!pstConn || !pszToken || !pstModule || !pstRules) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    uint32_t u32Sens = 0, u32ModuleSens = 0, u32HasRule = 0;
    if (u32Kind == OAG_ANALYTICS_KIND_CELL_MOTION) {
        if (!pstMotionRule)
            return BP_E_PARAM;
        u32Sens = pstMotionRule->u32Sensitivity;
        u32ModuleSens = pstModule->u32CellSensitivity;
        u32HasRule = pstRules->u32CellMotionRule;
    } else if (u32Kind == OAG_ANALYTICS_KIND_TAMPER) {
        // Only the pointer is checked here; an area count of 0 is caught later by RuleText.
        if (!pstTamperRule || !pstTamperRule->pstArea) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The tamper rule info is null.");
            return BP_E_PARAM;
        }
        if (pstTamperRule->u8AreaNum > 0) {
            // The sensitivity comes from the last area while RuleText takes the polygon from the
            // first. With a single area, as SetTamperProof passes, they are the same.
            u32Sens = pstTamperRule->pstArea[pstTamperRule->u8AreaNum - 1].u32Sensitivity;
            // Held within 1 to 100: 0 becomes 1, 150 becomes 100 and 60 stays 60. The cell-motion
            // value above is passed on without such a limit.
            u32Sens = u32Sens == 0 ? 1 : (u32Sens > 100 ? 100 : u32Sens);
        }
        u32ModuleSens = pstModule->u32TamperSensitivity;
        u32HasRule = pstRules->u32TamperRule;
    } else {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input set type, SetType is: %u", u32Kind);
        return BP_E_PARAM;
    }
    // An unchanged sensitivity saves the extra read and write. When it does differ it is written
    // before the rule, so if the rule step fails afterwards the camera already has the new
    // sensitivity.
    if (u32Sens != u32ModuleSens) {
        uint32_t u32Ret = OAG_Onvif_Analytics_ModifyAnalyticsModules(pstConn->szUrl, pstConn->szUser,
                                                                     pstConn->szPasswd, pszToken, u32Kind, u32Sens);
        if (u32Ret != 0) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                    "Failed to Modify Analytics Modules. AnalyticsURL is: %s, SetType is: %u, err is: %u.",
                    pstConn->szUrl, u32Kind, u32Ret);
            return u32Ret;
        }
    }
    // The flag tells whether the camera holds a rule of this kind, not whether its contents could
    // be read.
    if (u32HasRule)
        return __OAG_Onvif_Analytics_ModifyRules(pstConn, pszToken, u32Kind, pstModule, pstMotionRule, pstTamperRule);
    return OAG_Onvif_Analytics_CreateRules(pstConn, pszToken, u32Kind, pstModule, pstMotionRule, pstTamperRule);
}

// Reports which engines the camera has, with its grid size and transformations, using the module
// read alone. Rules play no part in it.
uint32_t OAG_Onvif_Analytics_GetAnalyticsCap(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                             const char *pszToken, OAG_ANALYTICS_CAP_S *pstCap,
                                             OAG_ANALYTICS_ALARM_CAP_S *pstAlarmCap)
{
    // The order is needed: BadPublicArgs has ruled out a null token before its first character is
    // read. Testing for an empty one here returns before either output record is touched.
    if (BadPublicArgs(pszUrl, pszUser, pszPasswd, pszToken, pstCap) || !pstAlarmCap || pszToken[0] == '\0')
        return BP_E_PARAM;
    OAG_MgrBlock<OAG_ANALYTICS_MODULE_INFO_S> stModule;
    if (!stModule.Get()) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to allocate memory pstAnalyticsModule");
        return BP_E_NOMEM;
    }
    // Bound before the read but to the same block, so it shows the values that the call below
    // fills in. It must come after the null check.
    const OAG_ANALYTICS_MODULE_INFO_S &m = *stModule.Get();
    uint32_t u32Ret = OAG_Onvif_Analytics_GetAnalyticsModules(pszUrl, pszUser, pszPasswd, pszToken, stModule.Get());
    if (u32Ret != 0) {
        // When the read fails, the caller still gets a usable grid size, the reference one, with
        // the marks set to 0, in addition to the error code.
        pstAlarmCap->u8Columns = uint8_t(OAG_ANALYTICS_REF_COLUMNS);
        pstAlarmCap->u8Rows = uint8_t(OAG_ANALYTICS_REF_ROWS);
        pstAlarmCap->u8CellMotionMark = 0;
        pstAlarmCap->u8TamperMark = 0;
        pstCap->u8CellMotionMark = 0;
        pstCap->u8TamperMark = 0;
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Get analytics modules failed", u32Ret);
        return u32Ret;
    }
    const bool bCell = m.u32CellMotionFound != 0, bTamper = m.u32TamperFound != 0;
    pstCap->u8CellMotionMark = bCell ? 0xFF : 0;
    pstCap->u32CellMotion = bCell ? 1 : 0;
    pstCap->u8TamperMark = bTamper ? 1 : 0;
    pstCap->u32Tamper = bTamper ? 1 : 0;
    pstAlarmCap->u8CellMotionMark = bCell ? 0xFF : 0;
    pstAlarmCap->u8CellMotion = bCell ? 1 : 0;
    pstAlarmCap->u8TamperMark = bTamper ? 1 : 0;
    pstAlarmCap->u8Tamper = bTamper ? 1 : 0;
    pstAlarmCap->u8Columns = uint8_t(m.u32Columns);
    pstAlarmCap->u8Rows = uint8_t(m.u32Rows);
    /* Truncated toward zero; a value past 32 bits is pinned rather than
     * left undefined. */
    auto trunc = [](float f) {
        // NaN has to be tested first: every comparison with it is false, so it would otherwise
        // fall through to the cast, which is undefined for it.
        if (std::isnan(f))
            return int32_t(0);
        // As a float this constant rounds up to 2147483648, one more than int32_t can hold, hence
        // >= and not >. The largest float below it is 2147483520, which converts without loss.
        if (f >= 2147483647.0f)
            return INT32_MAX;
        // This limit is exact in float, so only values at or below the int32_t minimum are pinned.
        if (f <= -2147483648.0f)
            return INT32_MIN;
        return int32_t(f);
    };
    // Fractions are dropped: -1.0 gives -1, while 0.5 and -0.9 both give 0. The scales below stay
    // floats, so small cell sizes survive.
    pstAlarmCap->s32CellTranslateX = trunc(m.stCellTrans.fTranslateX);
    pstAlarmCap->s32CellTranslateY = trunc(m.stCellTrans.fTranslateY);
    pstAlarmCap->s32TamperTranslateX = trunc(m.stTamperTrans.fTranslateX);
    pstAlarmCap->s32TamperTranslateY = trunc(m.stTamperTrans.fTranslateY);
    pstAlarmCap->fCellScaleX = m.stCellTrans.fScaleX;
    pstAlarmCap->fCellScaleY = m.stCellTrans.fScaleY;
    pstAlarmCap->fTamperScaleX = m.stTamperTrans.fScaleX;
    pstAlarmCap->fTamperScaleY = m.stTamperTrans.fScaleY;
    return 0;
}

// Reads the camera's motion settings and converts them to the recorder's units: seconds for the on
// delay and a percentage for the smallest number of cells.
uint32_t OAG_Onvif_Analytics_GetMotionDetect(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                             const char *pszToken, OAG_MOV_DETECT_S *pstMotion)
{
    if (BadPublicArgs(pszUrl, pszUser, pszPasswd, pszToken, pstMotion))
        return BP_E_PARAM;
    // Written before any traffic, so it is set even when the reads below fail.
    pstMotion->u8AreaType = 2;
    OAG_MgrBlock<OAG_ANALYTICS_MODULE_INFO_S> stModule;
    OAG_MgrBlock<OAG_ANALYTICS_RULES_INFO_S> stRules;
    if (!stModule.Get() || !stRules.Get()) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to allocate memory pstRules.");
        return BP_E_NOMEM;
    }
    uint32_t u32Ret = ReadModulesAndRules(pszUrl, pszUser, pszPasswd, pszToken, stModule.Get(), stRules.Get());
    if (u32Ret != 0)
        return u32Ret;
    const OAG_ANALYTICS_RULES_INFO_S &r = *stRules.Get();
    pstMotion->u32Sensitivity = stModule.Get()->u32CellSensitivity;
    // Zero covers both a camera that reports 0 and one whose engine gave no sensitivity. It is
    // shown as the lowest value, 1, with detection off. Only this branch writes u32Enable;
    // otherwise the caller's value stays.
    if (pstMotion->u32Sensitivity == 0) {
        pstMotion->u32Sensitivity = 1;
        pstMotion->u32Enable = 0;
    }
    // The size is that of the destination, so the grid in the rules record must be at least as
    // large.
    memcpy(pstMotion->au8Grid, r.au8Grid, sizeof(pstMotion->au8Grid));
    // The camera's on delay is in milliseconds and the recorder's in whole seconds, rounded down:
    // 1500 becomes 1. The off delay is copied without scaling.
    pstMotion->u16AlarmOnDelay = uint16_t(r.u32AlarmOnDelayMs / 1000);
    pstMotion->u16AlarmOffDelay = uint16_t(r.u32AlarmOffDelay);
    // Converts a cell count to a percentage of the reference grid, rounded up so that a small
    // count does not turn into 0. If the grid had 400 cells, a count of 10 would give (1000 + 399)
    // / 400 = 3.
    pstMotion->u8MinCells = uint8_t((r.u32MinCount * 100u + OAG_ANALYTICS_REF_CELLS - 1) / OAG_ANALYTICS_REF_CELLS);
    return 0;
}

// Writes the recorder's motion settings to the camera. The conversions mirror those of
// GetMotionDetect.
uint32_t OAG_Onvif_Analytics_SetMotionDetect(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                             const char *pszToken, const OAG_MOV_DETECT_S *pstMotion)
{
    if (BadPublicArgs(pszUrl, pszUser, pszPasswd, pszToken, pstMotion))
        return BP_E_PARAM;
    OAG_MgrBlock<OAG_ANALYTICS_MODULE_INFO_S> stModule;
    OAG_MgrBlock<OAG_ANALYTICS_RULES_INFO_S> stRules;
    OAG_MgrBlock<OAG_CELL_MOTION_RULE_S> stRule;
    if (!stModule.Get() || !stRules.Get() || !stRule.Get()) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Malloc memory pstMotionRule failed.");
        return BP_E_NOMEM;
    }
    // The reads must come first: they supply the grid size for encoding the cells, the current
    // sensitivity to compare with, and whether a rule exists.
    uint32_t u32Ret = ReadModulesAndRules(pszUrl, pszUser, pszPasswd, pszToken, stModule.Get(), stRules.Get());
    if (u32Ret != 0)
        return u32Ret;
    OAG_CELL_MOTION_RULE_S &stMotionRule = *stRule.Get();
    stMotionRule.u32Enable = pstMotion->u32Enable;
    stMotionRule.u32Sensitivity = pstMotion->u32Sensitivity;
    // Widened before multiplying, and the largest case, 65535 seconds, gives 65535000, well within
    // 32 bits.
    stMotionRule.u32AlarmOnDelayMs = uint32_t(pstMotion->u16AlarmOnDelay) * 1000u;
    stMotionRule.u32AlarmOffDelay = pstMotion->u16AlarmOffDelay;
    memcpy(stMotionRule.au8Grid, pstMotion->au8Grid, sizeof(stMotionRule.au8Grid));
    // Rounds down where GetMotionDetect rounds up. If the grid had 400 cells, 3 percent would be
    // written as 12 and read back as (1200 + 399) / 400 = 3, so the setting survives the round
    // trip; that holds as long as the reference grid has at least 100 cells.
    stMotionRule.u32MinCount = uint32_t(float(pstMotion->u8MinCells) * float(OAG_ANALYTICS_REF_CELLS) / 100.0f);
    OAG_ANALYTICS_CONN_S stConn = MakeConn(pszUrl, pszUser, pszPasswd);
    u32Ret = OAG_Onvif_Analytics_SetAnalyticsRules(&stConn, pszToken, OAG_ANALYTICS_KIND_CELL_MOTION, &stMotionRule,
                                                   nullptr, stModule.Get(), stRules.Get());
    if (u32Ret != 0)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "OAG_Onvif_Analytics_SetAnalyticsRules failed.");
    return u32Ret;
}

uint32_t OAG_Onvif_Analytics_GetTamperProof(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                            const char *pszToken, OAG_TAMPER_PROOF_S *pstTamper)
{
    if (BadPublicArgs(pszUrl, pszUser, pszPasswd, pszToken, pstTamper))
        return BP_E_PARAM;
    OAG_MgrBlock<OAG_ANALYTICS_MODULE_INFO_S> stModule;
    OAG_MgrBlock<OAG_ANALYTICS_RULES_INFO_S> stRules;
    if (!stModule.Get() || !stRules.Get()) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Malloc memory pstAnalyticsRules failed.");
        return BP_E_NOMEM;
    }
    uint32_t u32Ret = ReadModulesAndRules(pszUrl, pszUser, pszPasswd, pszToken, stModule.Get(), stRules.Get());
    if (u32Ret != 0)
        return u32Ret;
    // Starts from whether the engine was found and its parameters parsed, not from whether a rule
    // exists; the rule is reported separately in u8AreaEnable.
    pstTamper->u32Enable = stModule.Get()->u32TamperFound;
    pstTamper->u32Sensitivity = stModule.Get()->u32TamperSensitivity;
    // As with motion, a sensitivity of 0 is reported as off with the lowest value, so the caller
    // never sees 0. This has to follow the assignment of u32Enable, which it overrides.
    if (pstTamper->u32Sensitivity == 0) {
        pstTamper->u32Enable = 0;
        pstTamper->u32Sensitivity = 1;
    }
    pstTamper->u8AreaEnable = uint8_t(stRules.Get()->u32TamperRule);
    pstTamper->u32Left = 0;
    pstTamper->u32Top = 0;
    pstTamper->u32Right = 100;
    pstTamper->u32Bottom = 100;
    return 0;
}

// Turns the recorder's rectangle into coordinates of the camera's tamper field and writes it as a
// rule with one area.
uint32_t OAG_Onvif_Analytics_SetTamperProof(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                            const char *pszToken, const OAG_TAMPER_PROOF_S *pstTamper)
{
    if (BadPublicArgs(pszUrl, pszUser, pszPasswd, pszToken, pstTamper))
        return BP_E_PARAM;
    OAG_MgrBlock<OAG_ANALYTICS_MODULE_INFO_S> stModule;
    OAG_MgrBlock<OAG_ANALYTICS_RULES_INFO_S> stRules;
    if (!stModule.Get() || !stRules.Get()) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Malloc memory pstCoverDetectInfo failed.");
        return BP_E_NOMEM;
    }
    uint32_t u32Ret = ReadModulesAndRules(pszUrl, pszUser, pszPasswd, pszToken, stModule.Get(), stRules.Get());
    if (u32Ret != 0)
        return u32Ret;
    // Starts zeroed, so with the area off all four edges stay 0. The rule is still written in that
    // case, with a polygon whose points all lie at the origin.
    OAG_TAMPER_AREA_S stArea = {};
    stArea.u32Sensitivity = pstTamper->u32Sensitivity;
    // A bitwise AND: both values need a set bit in common, as when both are 1.
    stArea.u32Enable = pstTamper->u8AreaEnable & pstTamper->u32Enable;
    if (stArea.u32Enable != 0) {
        const OAG_ANALYTICS_POINT_S *pstField = stModule.Get()->astTamperField;
        // Points 0 and 2 are opposite corners when the camera lists the field in order around its
        // edge. fabs makes the size independent of the corner it starts from: corners at -1 and 1
        // give 2 either way.
        float fWidth = std::fabs(pstField[2].fX - pstField[0].fX);
        float fHeight = std::fabs(pstField[2].fY - pstField[0].fY);
        // The edges count in ten-thousandths of the field: 2500 on a field 2 wide gives 2500 * 2 /
        // 10000 = 0.5.
        stArea.fLeft = float(pstTamper->u32Left) * fWidth / 10000.0f;
        stArea.fRight = float(pstTamper->u32Right) * fWidth / 10000.0f;
        stArea.fTop = float(pstTamper->u32Top) * fHeight / 10000.0f;
        stArea.fBottom = float(pstTamper->u32Bottom) * fHeight / 10000.0f;
    }
    // The rule points at the local stArea rather than copying it, so it is valid only until this
    // function returns.
    OAG_TAMPER_RULE_S stRule = {1, &stArea};
    OAG_ANALYTICS_CONN_S stConn = MakeConn(pszUrl, pszUser, pszPasswd);
    u32Ret = OAG_Onvif_Analytics_SetAnalyticsRules(&stConn, pszToken, OAG_ANALYTICS_KIND_TAMPER, nullptr, &stRule,
                                                   stModule.Get(), stRules.Get());
    if (u32Ret != 0)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "OAG_Onvif_Analytics_SetAnalyticsRules failed.");
    return u32Ret;
}

// Unlike its neighbours, this takes the token second, ahead of user and password. All five
// parameters have the same type, so the compiler will not notice arguments given in the usual
// order.
uint32_t OAG_Onvif_Analytics_DeleteRules(const char *pszUrl, const char *pszToken, const char *pszUser,
                                         const char *pszPasswd, const char *pszRuleName)
{
    if (BadStepArgs(pszUrl, pszUser, pszPasswd, pszToken) || !pszRuleName) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Analytics_Soap_Init, __OAG_Onvif_Analytics_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init analytics soap.");
    if (!pstSoap)
        return stCtx.InitResult();
    // The request takes an array of names, and the address of this one pointer serves as an array
    // of length 1. pszName must therefore stay in scope until the call is done.
    char *pszName = soap_strdup(pstSoap, pszRuleName);
    struct _tan__DeleteRules stReq = {soap_strdup(pstSoap, pszToken), 1, &pszName};
    struct _tan__DeleteRulesResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tan_re__DeleteRules(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to delete rules, url: %s.", pszUrl);
        return BP_E_FAILED;
    }
    return 0;
}
