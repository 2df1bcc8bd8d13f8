/*
 * Smart-alarm items: areas and lines in the ElementItems' XML (read and
 * rewritten with Mini-XML), value texts of the SimpleItems, and the module
 * and rule phases every detection runs.
 */
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/oag/oag_onvif_xml.h"
#include "src/oag/onvif/oag_onvif_smart_internal.h"

namespace {

// Mini-XML compares element names as plain text, so the "tt:" prefix is part of each name; the
// same element under another prefix would not be found.
const char *const kPolygonCfg = "tt:PolygonConfiguration";
const char *const kPolygon = "tt:Polygon";
const char *const kPoint = "tt:Point";
const char *const kPolyline = "tt:Polyline";
// Limit for the text of a line. The fixed parts take 69 characters, so four coordinates such as
// 0.500000 make 101. OAG_Smart_WriteElements applies it to a block of OAG_SMART_AREA_TEXT_SIZE,
// which must not be smaller.
constexpr uint32_t kLineTextSize = 256;

// The position is the number kept in the record: "Fall" is 1 both ways. ReadValue and ValueText
// carry the literal bounds 4 and 3, so a new entry means changing those as well.
const char *const kAudioModes[] = {"Rise", "Fall", "Mutation", "Limit"};

/* Loads a fragment as the readers do; their codes for each failure. */
uint32_t LoadReader(OAG_XmlFragment *pstFrag, const char *pszXml, const char *pszLoadFail, uint32_t u32Fail)
{
    // Load may fill this with a code of its own, which is passed on unchanged for a failed
    // pre-parse.
    uint32_t u32Code = 0;
    switch (pstFrag->Load(pszXml, false, &u32Code)) {
    case OAG_XmlFragment::kLoaded:
        return 0;
    case OAG_XmlFragment::kNoDoc:
        OAG_LOG(BP_LOG_ERROR, u32Fail, "Failed to create xml pstXmlRootNode.");
        return u32Fail;
    case OAG_XmlFragment::kNoMem:
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc pcXMLBuf memory.");
        return BP_E_NOMEM;
    case OAG_XmlFragment::kPreParse:
        OAG_LOG(BP_LOG_ERROR, u32Code, "Failed to PreParse XML.");
        return u32Code;
    // The one outcome that logs the caller's own text, after the switch.
    case OAG_XmlFragment::kNoLoad:
        break;
    }
    // Passed as an argument to "%s", so a percent sign in the text cannot act as a conversion.
    OAG_LOG(BP_LOG_ERROR, u32Fail, "%s", pszLoadFail);
    return u32Fail;
}

/* Points below pstParent, at most u32Max: 0, or 102 without any. */
uint32_t ReadPoints(mxml_node_t *pstParent, uint32_t u32Max, OAG_SMART_POINT_S *pstPoints)
{
    // The first search stands apart from the loop so that a parent without points is an error,
    // while running out of points later is just the end.
    mxml_node_t *pst = mxmlFindElement(pstParent, pstParent, kPoint, nullptr, nullptr, MXML_DESCEND);
    if (!pst) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Find no node[%s].", kPoint);
        return BP_E_PARAM;
    }
    // pstPoints needs room for u32Max entries. With three points and a maximum of 2, the third is
    // ignored; with one, the second entry keeps what it held.
    for (uint32_t i = 0; pst && i < u32Max; i++) {
        // A missing attribute leaves that coordinate as the caller set it, and the point still
        // takes up its place in the array.
        if (const char *psz = mxmlElementGetAttr(pst, "x"))
            pstPoints[i].fX = float(strtod(psz, nullptr));
        if (const char *psz = mxmlElementGetAttr(pst, "y"))
            pstPoints[i].fY = float(strtod(psz, nullptr));
        // The search goes on from the current point but stays below pstParent, so points elsewhere
        // in the document are not picked up.
        pst = mxmlFindElement(pst, pstParent, kPoint, nullptr, nullptr, MXML_DESCEND);
    }
    return 0;
}

// Returns null for a name that no bind claims, which callers treat as an item to skip. If two
// binds had the same name, the first would be used.
const OAG_SMART_SIMPLE_BIND_S *FindBind(const char *pszName, const OAG_SMART_SIMPLE_BIND_S *pstBinds, uint32_t u32Num)
{
    for (uint32_t i = 0; i < u32Num; i++)
        if (OAG_Onvif_ItemIs(pszName, pstBinds[i].pszName))
            return &pstBinds[i];
    return nullptr;
}

// The same lookup for element binds; the overload is chosen by the type of the table.
const OAG_SMART_ELEM_BIND_S *FindBind(const char *pszName, const OAG_SMART_ELEM_BIND_S *pstBinds, uint32_t u32Num)
{
    for (uint32_t i = 0; i < u32Num; i++)
        if (OAG_Onvif_ItemIs(pszName, pstBinds[i].pszName))
            return &pstBinds[i];
    return nullptr;
}

// Stores one text in its bound field. Of the kinds handled here only the audio mode can fail;
// flags, numbers and durations return 0 whatever the text holds.
uint32_t ReadValue(const OAG_SMART_SIMPLE_BIND_S &stBind, const char *pszValue)
{
    switch (stBind.eKind) {
    case OAG_SmartItemKind::kFlag:
        *stBind.pu32Field = OAG_Onvif_SmartFlagValue(pszValue);
        return 0;
    // A text without leading digits is stored as 0 and no error is reported.
    case OAG_SmartItemKind::kNumber:
        *stBind.pu32Field = uint32_t(strtoul(pszValue, nullptr, 10));
        return 0;
    case OAG_SmartItemKind::kDuration:
    case OAG_SmartItemKind::kDurationHMS:
        // A duration that cannot be converted is logged and stored as 0, and the function still
        // returns 0, so the remaining items are read.
        if (OAG_Onvif_TransPtTimeToSecond(pszValue, stBind.pu32Field) != 0) {
            if (stBind.stTrans.pszFmt != nullptr)
                OAG_Smart_LogFmt(1, 0, stBind.stTrans.pszFmt, stBind.stTrans.s32Args, nullptr, pszValue);
            else
                OAG_LOG(BP_LOG_DETAIL, 0, "Failed to trans %s[%s] to second.", stBind.pszName, pszValue);
            *stBind.pu32Field = 0;
        }
        return 0;
    case OAG_SmartItemKind::kAudioMode:
        for (uint32_t i = 0; i < 4; i++) {
            // Compares only as many characters as the mode's name has, ignoring case: "fall"
            // stores 1. No name is the beginning of another, so the order of the tests does not
            // affect the result.
            if (strncasecmp(pszValue, kAudioModes[i], strlen(kAudioModes[i])) == 0) {
                *stBind.pu32Field = i;
                return 0;
            }
        }
        // The field keeps its old value when no mode matches, and the error stops the caller's
        // loop.
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input audio detect type value[%s]", pszValue);
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to parse audio detect mode.");
        return BP_E_PARAM;
    }
    return BP_E_PARAM;
}

/* The new value text into szOut; 102 for an audio mode above 3. */
uint32_t ValueText(const OAG_SMART_SIMPLE_BIND_S &stBind, char *pszOut, size_t ulSize)
{
    // The field is only read here, which is why the writers can bind a copy of a const record.
    uint32_t u32 = *stBind.pu32Field;
    switch (stBind.eKind) {
    case OAG_SmartItemKind::kFlag:
        snprintf(pszOut, ulSize, "%s", OAG_Onvif_SmartFlagText(u32));
        return 0;
    case OAG_SmartItemKind::kNumber:
        snprintf(pszOut, ulSize, "%u", u32);
        return 0;
    // Everything is given in seconds, however large: 90 becomes PT90S.
    case OAG_SmartItemKind::kDuration:
        snprintf(pszOut, ulSize, "PT%uS", u32);
        return 0;
    // Splits the seconds: 3725 gives 3725 / 3600 = 1 hour, 62 % 60 = 2 minutes and 3725 % 60 = 5
    // seconds, so PT1H2M5S. Zero parts are written too: 60 becomes PT0H1M0S.
    case OAG_SmartItemKind::kDurationHMS:
        snprintf(pszOut, ulSize, "PT%uH%uM%uS", u32 / 3600, (u32 / 60) % 60, u32 % 60);
        return 0;
    case OAG_SmartItemKind::kAudioMode:
        // Must precede the table access, as the mode is used directly as an index into the four
        // names.
        if (u32 > 3) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input audio detect mode[%u].", u32);
            return BP_E_PARAM;
        }
        snprintf(pszOut, ulSize, "%s", kAudioModes[u32]);
        return 0;
    }
    return BP_E_PARAM;
}

} // namespace

// Reads the points of the polygon inside a polygon configuration. A missing configuration is an
// error, but a configuration without a polygon returns 0 and leaves *pstArea unchanged, so callers
// should set it beforehand.
uint32_t OAG_Onvif_GetFieldInfoByXmlStr(const char *pszXml, OAG_SMART_AREA_S *pstArea)
{
    if (!pszXml || !pstArea) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    // The nodes found below belong to this fragment's document and are used only while it exists.
    OAG_XmlFragment stFrag;
    uint32_t u32Ret = LoadReader(&stFrag, pszXml, "Failed to load root node pstXmlAnalyticsRootNode.", 112);
    if (u32Ret != 0)
        return u32Ret;
    mxml_node_t *pstCfg = stFrag.Find(kPolygonCfg);
    if (!pstCfg) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find node[%s].", kPolygonCfg);
        return BP_E_GENERAL;
    }
    mxml_node_t *pstPolygon = stFrag.Find(kPolygon, pstCfg);
    if (!pstPolygon)
        return 0;
    /* The record holds 16 points; the count never says more. */
    uint32_t u32Count = OAG_Onvif_GetChildNodeCnt(pstPolygon, kPoint);
    pstArea->u32PointNum = u32Count < OAG_SMART_MAX_POINTS ? u32Count : OAG_SMART_MAX_POINTS;
    // A polygon without points is logged but not treated as a failure: the function still returns
    // 0.
    if (ReadPoints(pstPolygon, OAG_SMART_MAX_POINTS, pstArea->astPoint) != 0)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get XML child node data.");
    return 0;
}

// pstPoints needs room for u32Max points. When the polyline has fewer, the remaining entries keep
// their contents, so a caller that wants defaults must put them in first.
uint32_t OAG_Onvif_ParsePolylinePoint(const char *pszXml, uint32_t u32Max, OAG_SMART_POINT_S *pstPoints)
{
    if (!pszXml || u32Max == 0 || !pstPoints) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    OAG_XmlFragment stFrag;
    uint32_t u32Ret = LoadReader(&stFrag, pszXml, "Failed to load root node pstXmlSmartRootNode.", 112);
    if (u32Ret != 0)
        return u32Ret;
    mxml_node_t *pstLine = stFrag.Find(kPolyline);
    if (!pstLine) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find node[%s].", kPolyline);
        return BP_E_GENERAL;
    }
    // Other than for a polygon, a polyline without any point is passed on as an error.
    u32Ret = ReadPoints(pstLine, u32Max, pstPoints);
    if (u32Ret != 0)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get XML child node data.");
    return u32Ret;
}

// Rewrites an existing fragment instead of building a new one, so whatever else the configuration
// holds is kept. Once the arguments pass, pszOut is emptied first and filled only on success;
// after a later failure it is an empty string.
uint32_t OAG_Onvif_ModifyFieldInfo(const OAG_SMART_AREA_S *pstArea, const char *pszXml, uint32_t u32OutSize,
                                   char *pszOut)
{
    if (!pstArea || !pszXml || u32OutSize == 0 || !pszOut) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    pszOut[0] = '\0';
    // The lambda gives all failures one way out, to the common log line below, and ends the
    // fragment and the text block before that.
    uint32_t u32Ret = [&]() -> uint32_t {
        OAG_XmlFragment stFrag;
        // The writer reports load failures as 101, where the two readers above use 112.
        uint32_t u32Load = LoadReader(&stFrag, pszXml, "Failed to load root node pstXmlSmartRootNode.", 101);
        if (u32Load != 0)
            return u32Load;
        mxml_node_t *pstCfg = stFrag.Find(kPolygonCfg);
        // Here a missing polygon is an error, while the reader accepts it. The log names whichever
        // of the two nodes was not found.
        mxml_node_t *pstPolygon = pstCfg ? stFrag.Find(kPolygon, pstCfg) : nullptr;
        if (!pstPolygon) {
            OAG_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to find node[%s].", pstCfg ? kPolygon : kPolygonCfg);
            return BP_E_NULL;
        }
        // Deleting the node takes its old points with it, so none survives when the new area has
        // fewer. The pointer is invalid from here until the next line assigns the new element,
        // which becomes the last child of the configuration.
        mxmlDelete(pstPolygon);
        pstPolygon = mxmlNewElement(pstCfg, kPolygon);
        if (!pstPolygon) {
            OAG_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to create node[%s].", kPolygon);
            return BP_E_NULL;
        }
        // Keeps the index inside astPoint: a record claiming 20 points writes the first 16.
        uint32_t u32Num = pstArea->u32PointNum < OAG_SMART_MAX_POINTS ? pstArea->u32PointNum : OAG_SMART_MAX_POINTS;
        for (uint32_t i = 0; i < u32Num; i++) {
            mxml_node_t *pstPoint = mxmlNewElement(pstPolygon, kPoint);
            if (!pstPoint) {
                OAG_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to create node[%s].", kPoint);
                return BP_E_NULL;
            }
            // "%f" writes six decimals, so 0.5 is sent as 0.500000 and finer digits are rounded
            // away.
            mxmlElementSetAttrf(pstPoint, "x", "%f", double(pstArea->astPoint[i].fX));
            mxmlElementSetAttrf(pstPoint, "y", "%f", double(pstArea->astPoint[i].fY));
        }
        /* Enough for 16 points and the fragment's other content; a text
         * that still does not fit is refused, never sent cut. */
        OAG_MgrBlock<char> stBuf(OAG_SMART_AREA_TEXT_SIZE);
        if (!stBuf.Get())
            return BP_E_NOMEM;
        /* One line: the item's content is sent as it is written here. */
        mxmlSetWrapMargin(0);
        int s32Len = mxmlSaveString(stFrag.Doc(), stBuf.Get(), int(OAG_SMART_AREA_TEXT_SIZE), MXML_NO_CALLBACK);
        // mxmlSaveString returns the length the text needs, even if that exceeds the block. A
        // length equal to the size is refused too, as it leaves no room for the terminator.
        if (s32Len < 0 || uint32_t(s32Len) >= OAG_SMART_AREA_TEXT_SIZE) {
            OAG_LOG(BP_LOG_ERROR, BP_E_NULL, "The modified xml string length pass the string max length.");
            return BP_E_NULL;
        }
        // Drops everything up to and including the first closing bracket. This relies on the saved
        // document beginning with its XML declaration, which the item's content must not contain;
        // without one, the root's opening tag would be lost.
        const char *pszText = strchr(stBuf.Get(), '>');
        pszText = pszText ? pszText + 1 : stBuf.Get();
        // Only newlines are trimmed, at the start here and at the end below; other white space
        // remains part of the text.
        while (*pszText == '\n')
            pszText++;
        size_t ulLen = strlen(pszText);
        while (ulLen > 0 && pszText[ulLen - 1] == '\n')
            ulLen--;
        // Equal is already too long because of the terminator: 100 characters need a u32OutSize of
        // 101.
        if (ulLen >= u32OutSize) {
            OAG_LOG(BP_LOG_ERROR, BP_E_NULL, "The modified xml string may pass the dst string max lenth.");
            return BP_E_NULL;
        }
        // pszText points into stBuf, so the copy has to be made before the lambda returns.
        memcpy(pszOut, pszText, ulLen);
        pszOut[ulLen] = '\0';
        return 0;
    }();
    if (u32Ret != 0)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to modify xml field info.");
    return u32Ret;
}

// Builds the complete polyline from two points, with six decimals for each coordinate. u32Size
// must be at least 1, since the failure path writes a terminator.
uint32_t OAG_Smart_LineText(const OAG_SMART_POINT_S &stStart, const OAG_SMART_POINT_S &stEnd, char *pszOut,
                            uint32_t u32Size)
{
    int s32Len = snprintf(pszOut, u32Size,
                          "<tt:Polyline><tt:Point x=\"%f\" y=\"%f\"/><tt:Point x=\"%f\" y=\"%f\"/></tt:Polyline>",
                          double(stStart.fX), double(stStart.fY), double(stEnd.fX), double(stEnd.fY));
    // snprintf returns the length it wanted to write, so a result of u32Size or more means the
    // text was cut. It is then emptied, so no partial XML can be sent.
    if (s32Len < 0 || uint32_t(s32Len) >= u32Size) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "The line text is too long.");
        pszOut[0] = '\0';
        return BP_E_PARAM;
    }
    return 0;
}

// Goes through the camera's items, not the binds, so a bound field whose item is missing keeps its
// value and no error is given. An item without name or value ends the visit with BP_E_PARAM;
// fields stored before it stay changed.
uint32_t OAG_Smart_ReadSimple(const struct tt__ItemList &stParams, const OAG_SMART_SIMPLE_BIND_S *pstBinds,
                              uint32_t u32Num, const OAG_SMART_VISIT_S &stVisit)
{
    // With no array or no items there is no pass and the result is 0.
    for (int i = 0; stParams.SimpleItem && i < stParams.__sizeSimpleItem; i++) {
        const struct tt__SimpleItem &stItem = stParams.SimpleItem[i];
        if (!stItem.Name || !stItem.Value) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
            return BP_E_PARAM;
        }
        const OAG_SMART_SIMPLE_BIND_S *pstBind = FindBind(stItem.Name, pstBinds, u32Num);
        if (!pstBind) {
            OAG_Smart_LogFmt(1, 0, stVisit.stOther.pszFmt, stVisit.stOther.s32Args, nullptr, stItem.Name);
            continue;
        }
        uint32_t u32Ret = ReadValue(*pstBind, stItem.Value);
        // A failed value always ends the visit. With bStopAtFirst the first claimed item ends it
        // as well.
        if (u32Ret != 0 || stVisit.bStopAtFirst)
            return u32Ret;
    }
    return 0;
}

// The writing twin of OAG_Smart_ReadSimple. It only replaces the value texts of items the camera
// already listed; a bound field without an item is not sent. After an error the list may be partly
// changed, so it should not be written back.
uint32_t OAG_Smart_WriteSimple(OAG_SOAP_CTX_S *pstSoap, struct tt__ItemList &stParams,
                               const OAG_SMART_SIMPLE_BIND_S *pstBinds, uint32_t u32Num,
                               const OAG_SMART_VISIT_S &stVisit)
{
    for (int i = 0; stParams.SimpleItem && i < stParams.__sizeSimpleItem; i++) {
        struct tt__SimpleItem &stItem = stParams.SimpleItem[i];
        if (!stItem.Name || !stItem.Value) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
            return BP_E_PARAM;
        }
        const OAG_SMART_SIMPLE_BIND_S *pstBind = FindBind(stItem.Name, pstBinds, u32Num);
        if (!pstBind) {
            OAG_Smart_LogFmt(1, 0, stVisit.stOther.pszFmt, stVisit.stOther.s32Args, nullptr, stItem.Name);
            continue;
        }
        // The longest duration, for 4294967295 seconds, is PT1193046H28M15S with 16 characters,
        // and every other kind is shorter, so 32 bytes are enough.
        char szText[32];
        uint32_t u32Ret = ValueText(*pstBind, szText, sizeof(szText));
        if (u32Ret != 0)
            return u32Ret;
        // szText ends with this pass, while the item is sent much later, so the text is copied
        // into the context's memory.
        stItem.Value = soap_strdup(pstSoap, szText);
        if (stVisit.bStopAtFirst)
            return 0;
    }
    return 0;
}

// The stop flag selects one of two behaviours. When set, incomplete items are skipped, the first
// claimed one decides the result, and finding none is an error. When clear, an incomplete item
// ends the visit with 102, and a list without any claimed item returns 0.
uint32_t OAG_Smart_ReadElements(const struct tt__ItemList &stParams, const OAG_SMART_ELEM_BIND_S *pstBinds,
                                uint32_t u32Num, const OAG_SMART_VISIT_S &stVisit)
{
    uint32_t u32Ret = 0;
    for (int i = 0; stParams.ElementItem && i < stParams.__sizeElementItem; i++) {
        const struct _tt__ItemList_ElementItem &stItem = stParams.ElementItem[i];
        if (!stItem.Name || !stItem.__any) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
            // In stop mode this value is never returned: either a claimed item sets a new one or
            // the check after the loop answers.
            u32Ret = 102;
            if (stVisit.bStopAtFirst)
                continue;
            return u32Ret;
        }
        const OAG_SMART_ELEM_BIND_S *pstBind = FindBind(stItem.Name, pstBinds, u32Num);
        if (!pstBind) {
            OAG_Smart_LogFmt(1, 0, stVisit.stOther.pszFmt, stVisit.stOther.s32Args, nullptr, stItem.Name);
            u32Ret = 0;
            continue;
        }
        // A bind is either an area or a line. Without pstArea, both pstStart and pstEnd must be
        // set, as they are dereferenced unchecked.
        if (pstBind->pstArea) {
            u32Ret = OAG_Onvif_GetFieldInfoByXmlStr(stItem.__any, pstBind->pstArea);
        } else {
            // Parsing goes into a local pair that starts with the record's points. A missing
            // coordinate or second point thus keeps its old value, and the record changes only
            // when parsing succeeded.
            OAG_SMART_POINT_S astLine[2] = {*pstBind->pstStart, *pstBind->pstEnd};
            u32Ret = OAG_Onvif_ParsePolylinePoint(stItem.__any, 2, astLine);
            if (u32Ret == 0) {
                *pstBind->pstStart = astLine[0];
                *pstBind->pstEnd = astLine[1];
            }
        }
        if (u32Ret != 0) {
            if (pstBind->pszReadFail != nullptr)
                OAG_LOG(BP_LOG_ERROR, u32Ret, "%s", pstBind->pszReadFail);
            else
                OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to parse param[%s] point info.", pstBind->pszName);
            return u32Ret;
        }
        if (stVisit.bStopAtFirst)
            return 0;
    }
    // Reached in stop mode only when no bind claimed an item, for a successful claim has returned
    // already.
    if (stVisit.bStopAtFirst) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Find no field info in element item.");
        return BP_E_PARAM;
    }
    return u32Ret;
}

// Replaces the XML of claimed items in place. Unlike the read, stop mode has no final "nothing
// found" error: a list holding only unclaimed items returns 0 and stays as it was.
uint32_t OAG_Smart_WriteElements(OAG_SOAP_CTX_S *pstSoap, struct tt__ItemList &stParams,
                                 const OAG_SMART_ELEM_BIND_S *pstBinds, uint32_t u32Num,
                                 const OAG_SMART_VISIT_S &stVisit)
{
    uint32_t u32Ret = 0;
    for (int i = 0; stParams.ElementItem && i < stParams.__sizeElementItem; i++) {
        struct _tt__ItemList_ElementItem &stItem = stParams.ElementItem[i];
        if (!stItem.Name || !stItem.__any) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
            u32Ret = 102;
            if (stVisit.bStopAtFirst)
                continue;
            return u32Ret;
        }
        const OAG_SMART_ELEM_BIND_S *pstBind = FindBind(stItem.Name, pstBinds, u32Num);
        if (!pstBind) {
            OAG_Smart_LogFmt(1, 0, stVisit.stOther.pszFmt, stVisit.stOther.s32Args, nullptr, stItem.Name);
            u32Ret = 0;
            continue;
        }
        // A new block for each claimed item, large enough for an area's text; a line uses only its
        // first kLineTextSize bytes.
        OAG_MgrBlock<char> stText(OAG_SMART_AREA_TEXT_SIZE);
        if (!stText.Get())
            return BP_E_NOMEM;
        // An area is edited within the item's present XML and keeps its surroundings, while a
        // line's text is made from the two points alone and the old content is dropped.
        u32Ret = pstBind->pstArea
                     ? OAG_Onvif_ModifyFieldInfo(pstBind->pstArea, stItem.__any, OAG_SMART_AREA_TEXT_SIZE, stText.Get())
                     : OAG_Smart_LineText(*pstBind->pstStart, *pstBind->pstEnd, stText.Get(), kLineTextSize);
        if (u32Ret != 0) {
            if (pstBind->pszWriteFail != nullptr)
                OAG_LOG(BP_LOG_ERROR, u32Ret, "%s", pstBind->pszWriteFail);
            // The failing item still has its old XML, though items before it may have been
            // replaced.
            return u32Ret;
        }
        // The copy outlives stText, which ends with this pass, and stays in the context's memory
        // until the list is sent.
        stItem.__any = soap_strdup(pstSoap, stText.Get());
        if (stVisit.bStopAtFirst)
            return 0;
    }
    return u32Ret;
}

// Returns true for a call that must be refused. An empty user or password is accepted and only
// null is refused, whereas url and token must have text. pstLogs is not tested, although the phase
// functions dereference it.
bool OAG_Smart_BadCall(const OAG_SMART_CALL_S &stCall, const void *pvRec)
{
    if (!stCall.pszUrl || stCall.pszUrl[0] == '\0' || !stCall.pszToken || stCall.pszToken[0] == '\0' ||
        !stCall.pszUser || !stCall.pszPasswd || !pvRec) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return true;
    }
    return false;
}

// Returns a pointer into the list's own array, not a copy, so a change made through it is part of
// what a later modify call sends. Null means that no entry matched.
struct tt__Config *OAG_Smart_FindFirst(OAG_SMART_CFG_LIST_S &stList, const char *pszKey)
{
    // Name and Type are tested beforehand because OAG_Onvif_bFindMatchAlarm logs an error for a
    // config lacking either; here such entries are passed over silently.
    for (int32_t i = 0; i < stList.s32Num; i++)
        if (stList.pstCfg[i].Name && stList.pstCfg[i].Type && OAG_Onvif_bFindMatchAlarm(&stList.pstCfg[i], pszKey))
            return &stList.pstCfg[i];
    return nullptr;
}

#pragma GCC diagnostic push
/* The formats come from the detections' tables, whose conversions are
 * counted when they are compiled (OAG_SmartFmt). */
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
void OAG_Smart_LogFmt(uint32_t u32Level, uint32_t u32Code, const char *pszFmt, int s32Args, const char *pszA,
                      const char *pszB)
{
    // A null format means "log nothing", so callers need not test for it.
    if (!pszFmt)
        return;
    // s32Args must equal the number of conversions in the format. With one conversion it is pszB
    // that is printed, which is why the item helpers pass the name there and null as pszA.
    if (s32Args == 2)
        OAG_LOG(u32Level, u32Code, pszFmt, pszA, pszB);
    else if (s32Args == 1)
        OAG_LOG(u32Level, u32Code, pszFmt, pszB);
    else
        OAG_LOG(u32Level, u32Code, pszFmt);
}
#pragma GCC diagnostic pop

// The frame around every module or rule access: read the list, let fnWork examine or edit it, and
// write it back if fnWork asked for that. The two formats cover failures of the read and of the
// write.
uint32_t OAG_Smart_Phase(const OAG_SMART_CALL_S &stCall, bool bRules, const OAG_SmartCallFmt &stReadFail,
                         const OAG_SmartCallFmt &stWriteFail, const OAG_SmartWorkFn &fnWork)
{
    // One context serves the whole phase because the list read from the camera lives in its memory
    // until the write is done.
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Made("Failed to init soap object.");
    if (!pstSoap)
        return BP_E_GENERAL;
    OAG_SMART_CFG_LIST_S stList = {};
    uint32_t u32Ret = bRules ? OAG_Onvif_GetRules(pstSoap, stCall.pszUrl, stCall.pszToken, stCall.pszUser,
                                                  stCall.pszPasswd, &stList)
                             : OAG_Onvif_GetModules(pstSoap, stCall.pszUrl, stCall.pszToken, stCall.pszUser,
                                                    stCall.pszPasswd, &stList);
    if (u32Ret != 0) {
        OAG_Smart_Log(BP_LOG_ERROR, u32Ret, stReadFail, stCall);
        return u32Ret;
    }
    // Writing must be asked for. The read functions leave this false, so they never send anything.
    bool bWrite = false;
    u32Ret = fnWork(pstSoap, stList, &bWrite);
    // A failure in fnWork is returned without a log line here; fnWork and the caller of the phase
    // do their own logging. Edits made before it failed are discarded, as nothing is sent.
    if (u32Ret != 0 || !bWrite)
        return u32Ret;
    // Sends the same list object that was read, so entries fnWork did not touch go back unchanged.
    u32Ret = bRules ? OAG_Onvif_ModifyRules(pstSoap, stCall.pszUrl, stCall.pszToken, stCall.pszUser, stCall.pszPasswd,
                                            &stList)
                    : OAG_Onvif_ModifyModules(pstSoap, stCall.pszUrl, stCall.pszToken, stCall.pszUser,
                                              stCall.pszPasswd, &stList);
    if (u32Ret != 0)
        OAG_Smart_Log(BP_LOG_ERROR, u32Ret, stWriteFail, stCall);
    return u32Ret;
}

// Changes the first matching module through fnChange and has the whole module list written back.
// fnChange is called only with a non-empty simple item list and must return 0 for the write to
// happen.
uint32_t OAG_Smart_SetModule(const OAG_SMART_CALL_S &stCall, const char *pszKey,
                             const std::function<uint32_t(OAG_SOAP_CTX_S *, struct tt__ItemList &)> &fnChange)
{
    const OAG_SMART_LOGS_S &stLogs = *stCall.pstLogs;
    uint32_t u32Ret = OAG_Smart_Phase(stCall, false, stLogs.stSetModules, stLogs.stModuleWrite,
                                      [&](OAG_SOAP_CTX_S *pstSoap, OAG_SMART_CFG_LIST_S &stList,
                                          bool *pbWrite) -> uint32_t {
        // Stays 112 when no module matches. Missing parameters give 101, an empty item list 102,
        // and otherwise the code is the one fnChange returns.
        uint32_t u32Change = 112;
        struct tt__Config *pstModule = OAG_Smart_FindFirst(stList, pszKey);
        if (pstModule && (!pstModule->Parameters || !pstModule->Parameters->SimpleItem)) {
            OAG_Smart_Log(BP_LOG_ERROR, BP_E_NULL, stLogs.stNoParams, stCall);
            u32Change = 101;
        } else if (pstModule) {
            u32Change = pstModule->Parameters->__sizeSimpleItem <= 0 ? 102 : fnChange(pstSoap, *pstModule->Parameters);
        }
        if (u32Change != 0) {
            OAG_Smart_Log(BP_LOG_ERROR, u32Change, stLogs.stModuleConf, stCall);
            return u32Change;
        }
        *pbWrite = true;
        return 0u;
    });
    // Comes in addition to the more specific line already logged and covers failures of the read,
    // the change and the write alike.
    if (u32Ret != 0)
        OAG_Smart_Log(BP_LOG_ERROR, u32Ret, stLogs.stSetModule, stCall);
    return u32Ret;
}

// Finds the module and leaves its parsing to fnParse, which gets the Parameters pointer untested.
// It may be null, so the callback must check it before use.
uint32_t OAG_Smart_GetModule(const OAG_SMART_CALL_S &stCall, const char *pszKey,
                             const std::function<uint32_t(const struct tt__ItemList *)> &fnParse)
{
    const OAG_SMART_LOGS_S &stLogs = *stCall.pstLogs;
    // No write format is needed: the lambda ignores its write flag, so the phase ends after the
    // work.
    uint32_t u32Ret = OAG_Smart_Phase(stCall, false, stLogs.stGetModules, nullptr,
                                      [&](OAG_SOAP_CTX_S *, OAG_SMART_CFG_LIST_S &stList, bool *) -> uint32_t {
        const struct tt__Config *pstModule = OAG_Smart_FindFirst(stList, pszKey);
        if (!pstModule) {
            OAG_Smart_Log(BP_LOG_ERROR, BP_E_GENERAL, stLogs.stNoModule, stCall);
            return BP_E_GENERAL;
        }
        uint32_t u32Parse = fnParse(pstModule->Parameters);
        if (u32Parse != 0)
            OAG_Smart_Log(BP_LOG_ERROR, u32Parse, stLogs.stParseModule, stCall);
        return u32Parse;
    });
    if (u32Ret != 0)
        OAG_Smart_Log(BP_LOG_ERROR, u32Ret, stLogs.stGetModule, stCall);
    return u32Ret;
}

// Parses only the first matching rule; later matches are ignored even if this one fails. Without a
// match the result is BP_E_GENERAL, reported through the final log line alone.
uint32_t OAG_Smart_GetFirstRule(const OAG_SMART_CALL_S &stCall, const char *pszKey,
                                const std::function<uint32_t(const struct tt__ItemList &)> &fnParse)
{
    const OAG_SMART_LOGS_S &stLogs = *stCall.pstLogs;
    // A failed rule read is logged with a format shared by all detections, not with one from
    // stLogs.
    uint32_t u32Ret = OAG_Smart_Phase(stCall, true, kOAG_SmartRulesRead, nullptr,
                                      [&](OAG_SOAP_CTX_S *, OAG_SMART_CFG_LIST_S &stList, bool *) -> uint32_t {
        const struct tt__Config *pstRule = OAG_Smart_FindFirst(stList, pszKey);
        if (!pstRule)
            return BP_E_GENERAL;
        // Parameters is dereferenced only after the check has passed; a rule lacking either kind
        // of item gives 102 and fnParse is not called.
        uint32_t u32Parse = OAG_Smart_HasBothItems(pstRule->Parameters) ? fnParse(*pstRule->Parameters) : 102u;
        if (u32Parse != 0)
            OAG_Smart_Log(BP_LOG_ERROR, u32Parse, stLogs.stParseRule, stCall);
        return u32Parse;
    });
    if (u32Ret != 0)
        OAG_Smart_Log(BP_LOG_ERROR, u32Ret, stLogs.stGetRules, stCall);
    return u32Ret;
}

// Changes one rule and sends the complete list. The first matching rule that has Parameters is
// taken, and its outcome is final: if fnWrite fails there, no other rule is tried and nothing is
// sent.
uint32_t OAG_Smart_SetFirstRule(const OAG_SMART_CALL_S &stCall, const char *pszKey,
                                const std::function<uint32_t(OAG_SOAP_CTX_S *, struct tt__ItemList &)> &fnWrite)
{
    const OAG_SMART_LOGS_S &stLogs = *stCall.pstLogs;
    uint32_t u32Ret = OAG_Smart_Phase(stCall, true, stLogs.stSetRules, stLogs.stRuleWrite,
                                      [&](OAG_SOAP_CTX_S *pstSoap, OAG_SMART_CFG_LIST_S &stList,
                                          bool *pbWrite) -> uint32_t {
        for (int32_t i = 0; i < stList.s32Num; i++) {
            struct tt__Config &stRule = stList.pstCfg[i];
            // Such a rule cannot be changed, so the search continues. Name is checked here because
            // the next log line prints it.
            if (!stRule.Parameters || !stRule.Name) {
                OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
                continue;
            }
            if (!stRule.Type || !OAG_Onvif_bFindMatchAlarm(&stRule, pszKey)) {
                OAG_LOG(BP_LOG_DETAIL, 0, "The alarm[%s] do not be concerned.", stRule.Name);
                continue;
            }
            uint32_t u32Write = OAG_Smart_HasBothItems(stRule.Parameters) ? fnWrite(pstSoap, *stRule.Parameters) : 102;
            if (u32Write != 0) {
                // A detection may leave this format out of its table; the general text with
                // pszWhat is used then.
                if (stLogs.stModParam.pszFmt != nullptr)
                    OAG_Smart_Log(BP_LOG_ERROR, u32Write, stLogs.stModParam, stCall);
                else
                    OAG_LOG(BP_LOG_ERROR, u32Write, "Failed to modify %s rule param.", stCall.pszWhat);
                OAG_Smart_Log(BP_LOG_ERROR, u32Write, stLogs.stRulesConf, stCall);
                return u32Write;
            }
            *pbWrite = true;
            // Leaves the loop after the first changed rule, so a second matching rule goes back to
            // the camera as it was read.
            return 0u;
        }
        // Reached only when the loop found no usable rule. The write flag is still false, and the
        // error makes the phase end without sending.
        if (stLogs.stNoRule.pszFmt != nullptr)
            OAG_Smart_Log(BP_LOG_ERROR, BP_E_PARAM, stLogs.stNoRule, stCall);
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to find %s rule.", stCall.pszWhat);
        return BP_E_PARAM;
    });
    if (u32Ret != 0)
        OAG_Smart_Log(BP_LOG_ERROR, u32Ret, stLogs.stSetRule, stCall);
    return u32Ret;
}
