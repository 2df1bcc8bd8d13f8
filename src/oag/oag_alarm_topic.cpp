/*
 * The camera alarm topic table: loaded once from onvifalarmcfg.xml (a
 * manufacturer, its models, their firmware rows, each with its topics and
 * message items), then searched by manufacturer and model at every open.
 */
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <mxml.h>

#include "platform/bp/bp.h"
#include "platform/sys/sys_path.h"
#include "src/frame/core_xml.h"
#include "src/oag/oag_alarm_topic.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_onvif_xml.h"
#include "src/oag/oag_pub.h"

namespace {

// Reads a nested XML description of camera alarms into a flat array of rows and answers lookups in
// it. Loading descends from manufacturer to model to firmware, and a firmware element that parses
// completely becomes one row owning an array of entries, which in turn own their item arrays. A
// Loader carries the write position through these levels, so rows stored before a failure stay. No
// row count is handed back; a nonzero topic count marks a used row. The table must be empty or
// released before a load, because storing a row overwrites what was there.
OAG_ONVIF_ALARM_CFG_S g_astAlarmTable[OAG_ALARM_CFG_ROWS];

uint32_t MemOwner() { return OAG_Mgr_Ctx() != nullptr ? OAG_Mgr_Ctx()->stMod.u32ModId : 0; }

// Callers depend on zeroed memory: FreeEntry reads the item pointers of an entry before anything
// has been stored in them.
template <typename T>
T *Alloc(uint32_t u32Num)
{
    return static_cast<T *>(BP_MEM_CallocEx(MemOwner(), u32Num, sizeof(T), __FILE__, __LINE__));
}

// Releases the three item arrays but leaves the counts as they are, so the entry must be refilled,
// cleared or freed afterwards.
void FreeEntry(OAG_ONVIF_ALARM_PARSE_CFG_S *pst)
{
    for (OAG_ONVIF_SIMPLE_ITEM_S **pp : {&pst->pstSource, &pst->pstKey, &pst->pstData})
        if (*pp != nullptr)
            BP_MEM_FreeEx(pp, __FILE__, __LINE__);
}

/* Elements below pstTop, all depths, named pszName. */
mxml_node_t *FindDesc(mxml_node_t *pstFrom, mxml_node_t *pstTop, const char *pszName)
{
    return mxmlFindElement(pstFrom, pstTop, pszName, nullptr, nullptr, MXML_DESCEND);
}

/* Direct child elements of pstParent named pszName. */
mxml_node_t *NextChild(mxml_node_t *pstParent, mxml_node_t *pstAfter, const char *pszName)
{
    // A null pstAfter starts at the first child, otherwise the walk goes on behind that sibling.
    // Text between the elements is passed over, and a null pszName accepts any element.
    mxml_node_t *pst = pstAfter == nullptr ? mxmlGetFirstChild(pstParent) : mxmlGetNextSibling(pstAfter);
    for (; pst != nullptr; pst = mxmlGetNextSibling(pst)) {
        if (mxmlGetType(pst) == MXML_ELEMENT && (pszName == nullptr || strcmp(mxmlGetElement(pst), pszName) == 0))
            return pst;
    }
    return nullptr;
}

uint32_t CountChildren(mxml_node_t *pstParent, const char *pszName)
{
    uint32_t u32Num = 0;
    for (mxml_node_t *pst = NextChild(pstParent, nullptr, pszName); pst != nullptr;
         pst = NextChild(pstParent, pst, pszName))
        u32Num++;
    return u32Num;
}

void GetAttr(mxml_node_t *pstNode, const char *pszName, uint32_t u32Size, char *pszOut)
{
    // A missing attribute leaves pszOut as it was. The callers hand in zeroed buffers, so missing
    // and empty attributes both show up as an empty string.
    const char *psz = mxmlElementGetAttr(pstNode, pszName);
    if (psz != nullptr)
        (void)BP_snprintf(pszOut, u32Size, "%s", psz);
}

/* The text content of an element (loaded as opaque text). */
void GetText(mxml_node_t *pstNode, uint32_t u32Size, char *pszOut)
{
    std::string str;
    for (mxml_node_t *pst = mxmlGetFirstChild(pstNode); pst != nullptr; pst = mxmlGetNextSibling(pst)) {
        const char *psz = mxmlGetOpaque(pst);
        if (psz != nullptr)
            str += psz;
    }
    (void)BP_snprintf(pszOut, u32Size, "%s", str.c_str());
}

/* Items of one Source, Key or Data element. */
uint32_t GetMsgChildItems(mxml_node_t *pstNode, uint32_t u32Expect, OAG_ONVIF_SIMPLE_ITEM_S *pstItems)
{
    // The array was sized from u32Expect, so the loop stops there even if more SimpleItem elements
    // follow, and ending with fewer is an error. The caller keeps ownership of pstItems on failure
    // too.
    uint32_t u32Filled = 0;
    for (mxml_node_t *pst = FindDesc(pstNode, pstNode, "SimpleItem"); pst != nullptr && u32Filled < u32Expect;
         pst = FindDesc(pst, pstNode, "SimpleItem")) {
        char szName[32] = {};
        char szValue[32] = {};
        GetAttr(pst, "Name", sizeof(szName), szName);
        if (szName[0] == '\0') {
            OAG_LOG(BP_LOG_ERROR, OAG_E_ALARM_ATTR, "GetProp fail .");
            return OAG_E_ALARM_ATTR;
        }
        GetAttr(pst, "Value", sizeof(szValue), szValue);
        OAG_ONVIF_SIMPLE_ITEM_S &st = pstItems[u32Filled];
        if (OAG_CFG_SimpleItemNodeParse(szName, &st.u32NameMarked, &st.u32NameIndex, st.szName) != BP_OK ||
            OAG_CFG_SimpleItemNodeParse(szValue, &st.u32ValueMarked, &st.u32ValueIndex, st.szValue) != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "OAG_CFG_SimpleItemNodeParse fail .");
            return BP_E_PARAM;
        }
        u32Filled++;
    }
    return u32Filled == u32Expect ? BP_OK : OAG_E_ALARM_COUNT;
}

/* The Source, Key and Data arrays of a Message (a later element of the
 * same name replaces an earlier one). */
uint32_t GetMessage(mxml_node_t *pstMsg, OAG_ONVIF_ALARM_PARSE_CFG_S *pstEntry)
{
    // The message is assembled in stNew and moved to the entry at the very end, so a failure
    // leaves the entry's earlier arrays untouched.
    OAG_ONVIF_ALARM_PARSE_CFG_S stNew = {};
    struct Part {
        const char *pszName;
        uint32_t *pu32Num;
        OAG_ONVIF_SIMPLE_ITEM_S **ppst;
    } const astParts[] = {{"Source", &stNew.u32SourceNum, &stNew.pstSource},
                          {"Key", &stNew.u32KeyNum, &stNew.pstKey},
                          {"Data", &stNew.u32DataNum, &stNew.pstData}};
    for (mxml_node_t *pst = FindDesc(pstMsg, pstMsg, nullptr); pst != nullptr; pst = FindDesc(pst, pstMsg, nullptr)) {
        if (mxmlGetType(pst) != MXML_ELEMENT)
            continue;
        for (const Part &stPart : astParts) {
            if (strcmp(mxmlGetElement(pst), stPart.pszName) != 0)
                continue;
            uint32_t u32Num = OAG_Onvif_GetChildNodeCnt(pst, "SimpleItem");
            if (u32Num == 0)
                continue;
            auto *pstItems = Alloc<OAG_ONVIF_SIMPLE_ITEM_S>(u32Num);
            if (pstItems == nullptr) {
                OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to alloc memory.");
                FreeEntry(&stNew);
                return BP_E_NOMEM;
            }
            uint32_t u32Ret = GetMsgChildItems(pst, u32Num, pstItems);
            // The new array is hung into stNew before the result is checked, so that FreeEntry
            // also releases it when reading the items failed.
            if (*stPart.ppst != nullptr)
                BP_MEM_FreeEx(stPart.ppst, __FILE__, __LINE__);
            *stPart.ppst = pstItems;
            *stPart.pu32Num = u32Num;
            if (u32Ret != BP_OK) {
                FreeEntry(&stNew);
                OAG_LOG(BP_LOG_ERROR, u32Ret, "OAG_CFG_GetOnvifAlarmMsgCfg [%s] fail.", stPart.pszName);
                return u32Ret;
            }
        }
    }
    if (stNew.u32SourceNum + stNew.u32KeyNum + stNew.u32DataNum == 0)
        return BP_E_FAILED;
    // An Alarm_Type may hold several Message elements and the last one wins, so the arrays of the
    // one before are released before their pointers are overwritten.
    FreeEntry(pstEntry);
    pstEntry->u32SourceNum = stNew.u32SourceNum;
    pstEntry->pstSource = stNew.pstSource;
    pstEntry->u32KeyNum = stNew.u32KeyNum;
    pstEntry->pstKey = stNew.pstKey;
    pstEntry->u32DataNum = stNew.u32DataNum;
    pstEntry->pstData = stNew.pstData;
    return BP_OK;
}

/* One Alarm_Type element into an entry. */
uint32_t GetAlarmParam(mxml_node_t *pstType, OAG_ONVIF_ALARM_PARSE_CFG_S *pstEntry)
{
    if (pstType == nullptr || strcmp(mxmlGetElement(pstType), "Alarm_Type") != 0)
        return BP_E_PARAM;
    // The type comes from the first attribute, whatever its name. Text that does not begin with a
    // number gives type 0 through strtol.
    const char *pszName = nullptr;
    const char *pszType = mxmlElementGetAttrByIndex(pstType, 0, &pszName);
    if (pszType == nullptr) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_ALARM_ATTR, "XML xmlGetProp fail .");
        return OAG_E_ALARM_ATTR;
    }
    pstEntry->s32AlarmType = static_cast<int32_t>(strtol(pszType, nullptr, 10));
    bool bMessage = false;
    for (mxml_node_t *pst = NextChild(pstType, nullptr, nullptr); pst != nullptr;
         pst = NextChild(pstType, pst, nullptr)) {
        const char *pszElem = mxmlGetElement(pst);
        if (strcmp(pszElem, "Alarm_Topic") == 0) {
            GetText(pst, sizeof(pstEntry->szTopic), pstEntry->szTopic);
        } else if (strcmp(pszElem, "Alarm_Desc") == 0) {
            GetText(pst, sizeof(pstEntry->szDesc), pstEntry->szDesc);
        } else if (strcmp(pszElem, "Message") == 0) {
            uint32_t u32Ret = GetMessage(pst, pstEntry);
            if (u32Ret != BP_OK) {
                // LoadFirmware rolls back just the entries before the failing one, so this entry
                // has to give up arrays from an earlier Message itself.
                FreeEntry(pstEntry);
                return u32Ret;
            }
            bMessage = true;
        }
    }
    return bMessage ? BP_OK : BP_E_FAILED;
}

// State shared by one load run: u32Rows is the next row to write and u32Max the limit. bFull tells
// the outermost loop to stop, since other errors end just the current manufacturer.
struct Loader {
    OAG_ONVIF_ALARM_CFG_S *pstTable;
    uint32_t u32Max;
    uint32_t u32Rows;
    bool bFull;
};

uint32_t LoadFirmware(Loader &stLoad, const char *pszManu, const char *pszModel, mxml_node_t *pstFw,
                      const char *pszFw)
{
    // Checked before anything is allocated. With u32Max 32, rows 0 to 31 get filled; the next
    // Firmware element finds u32Rows at 32, sets bFull and stores nothing.
    if (stLoad.u32Rows >= stLoad.u32Max) {
        stLoad.bFull = true;
        OAG_LOG(BP_LOG_ERROR, OAG_E_ALARM_FULL, "The num of alarm set is over maximum value[%lu].",
                static_cast<unsigned long>(stLoad.u32Max));
        return OAG_E_ALARM_FULL;
    }
    uint32_t u32Num = CountChildren(pstFw, "Alarm_Type");
    if (u32Num == 0) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_ALARM_COUNT, "Failed to get Num of Alarm_Type .");
        return OAG_E_ALARM_COUNT;
    }
    auto *pstEntries = Alloc<OAG_ONVIF_ALARM_PARSE_CFG_S>(u32Num);
    if (pstEntries == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to alloc memory OAG_ONVIF_ALARM_PARSE_CFG_S.");
        return BP_E_NOMEM;
    }
    uint32_t i = 0;
    for (mxml_node_t *pst = NextChild(pstFw, nullptr, "Alarm_Type"); pst != nullptr;
         pst = NextChild(pstFw, pst, "Alarm_Type"), i++) {
        // One bad Alarm_Type discards the whole firmware. Entries 0 to i - 1 own item arrays and
        // are released here; entry i has already cleaned up after itself.
        uint32_t u32Ret = GetAlarmParam(pst, &pstEntries[i]);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "DA_CFG_GetOnvifAlarmParamSetCfg failed, [Alarm_Type]!");
            for (uint32_t j = 0; j < i; j++)
                FreeEntry(&pstEntries[j]);
            BP_MEM_FreeEx(&pstEntries, __FILE__, __LINE__);
            return u32Ret;
        }
    }
    // The row is taken once all entries are complete, so a failed firmware uses up no row. From
    // here the table owns pstEntries until OAG_CFG_FreeOnvifAlarmCfg releases it.
    OAG_ONVIF_ALARM_CFG_S &stRow = stLoad.pstTable[stLoad.u32Rows++];
    stRow = {};
    (void)BP_snprintf(stRow.szManufacturer, sizeof(stRow.szManufacturer), "%s", pszManu);
    (void)BP_snprintf(stRow.szModel, sizeof(stRow.szModel), "%s", pszModel);
    (void)BP_snprintf(stRow.szFirmware, sizeof(stRow.szFirmware), "%s", pszFw);
    stRow.u32TopicNum = u32Num;
    stRow.pstTopic = pstEntries;
    return BP_OK;
}

uint32_t LoadModel(Loader &stLoad, const char *pszManu, mxml_node_t *pstModel, const char *pszModel)
{
    // A Firmware without a name ends the loop, but the result depends on the rows stored before
    // it: two good ones and then a nameless one give BP_OK, a nameless one in first place gives
    // BP_E_FAILED.
    uint32_t u32Loaded = 0;
    for (mxml_node_t *pst = NextChild(pstModel, nullptr, "Firmware"); pst != nullptr;
         pst = NextChild(pstModel, pst, "Firmware")) {
        char szFw[64] = {};
        GetAttr(pst, "Name", sizeof(szFw), szFw);
        if (szFw[0] == '\0') {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "XML Prop is invalid!");
            break;
        }
        uint32_t u32Ret = LoadFirmware(stLoad, pszManu, pszModel, pst, szFw);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "OAG_CFG_GetOnvifFirmwareAlarmCfg failed, szFirmwareName[%s]!", szFw);
            return u32Ret;
        }
        u32Loaded++;
    }
    return u32Loaded != 0 ? BP_OK : BP_E_FAILED;
}

uint32_t LoadManufacturer(Loader &stLoad, mxml_node_t *pstManu, const char *pszManu)
{
    // A manufacturer without models is an error. Otherwise the first model that fails ends this
    // manufacturer, and its rows stored up to then remain.
    if (NextChild(pstManu, nullptr, "Model") == nullptr)
        return BP_E_FAILED;
    for (mxml_node_t *pst = NextChild(pstManu, nullptr, "Model"); pst != nullptr;
         pst = NextChild(pstManu, pst, "Model")) {
        char szModel[32] = {};
        GetAttr(pst, "Name", sizeof(szModel), szModel);
        if (szModel[0] == '\0') {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "XML Prop is invalid!");
            return BP_E_PARAM;
        }
        uint32_t u32Ret = LoadModel(stLoad, pszManu, pst, szModel);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "OAG_CFG_GetOnvifModelAlarmCfg failed, ModelName[%s]!", szModel);
            return u32Ret;
        }
    }
    return BP_OK;
}

} // namespace

// "Token_NUM_1" gives marker 1, index 1 and text "Token"; "_NUM_0Token" gives marker 1, index 0
// and the same text. When the marker is not at the start, whatever follows it is dropped. Other
// digits are no marker, so "Token_NUM_2" is copied whole with marker and index 0. szOut must have
// room for 32 bytes.
uint32_t OAG_CFG_SimpleItemNodeParse(const char *pszText, uint32_t *pu32Marked, uint32_t *pu32Index, char szOut[32])
{
    if (pszText == nullptr || pu32Marked == nullptr || pu32Index == nullptr || szOut == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input para is NULL");
        return BP_E_PARAM;
    }
    // "_NUM_0" is looked for first, so it decides even when a "_NUM_1" stands earlier in the text.
    const char *pszMark = strstr(pszText, "_NUM_0");
    if (pszMark == nullptr)
        pszMark = strstr(pszText, "_NUM_1");
    *pu32Marked = 0;
    *pu32Index = 0;
    if (pszMark == nullptr) {
        (void)BP_snprintf(szOut, 32, "%s", pszText);
        return BP_OK;
    }
    *pu32Marked = 1;
    *pu32Index = static_cast<uint32_t>(pszMark[5] - '0');
    if (pszMark == pszText)
        (void)BP_snprintf(szOut, 32, "%s", pszText + 6);
    else
        (void)BP_snprintf(szOut, 32, "%.*s", static_cast<int>(pszMark - pszText), pszText);
    return BP_OK;
}

uint32_t OAG_CFG_LoadOnvifAlarmCfg(const char *pszPath, uint32_t u32Max, OAG_ONVIF_ALARM_CFG_S *pstTable)
{
    if (pszPath == nullptr || pstTable == nullptr)
        return BP_E_PARAM;
    FILE *pFile = fopen(pszPath, "r");
    if (pFile == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to open alarm file, path is: %s", pszPath);
        return BP_E_FAILED;
    }
    // The parsed tree belongs to pDoc and goes away on return; the rows keep copies of their
    // strings and do not point into it.
    const CORE_XML_PTR pDoc = CORE_XmlLoadFile(pFile);
    mxml_node_t *pstDoc = pDoc.get();
    fclose(pFile);
    if (pstDoc == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to load alarm file, path is: %s", pszPath);
        return BP_E_FAILED;
    }
    mxml_node_t *pstRoot = FindDesc(pstDoc, pstDoc, "OnvifAlarmCfg");
    if (pstRoot == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NULL, "The root node is null.");
        return BP_E_NULL;
    }
    OAG_LOG(BP_LOG_DETAIL, BP_OK, "succeed load file, root node %s.", mxmlGetElement(pstRoot));
    Loader stLoad = {pstTable, u32Max, 0, false};
    uint32_t u32Ret = BP_OK;
    // A failed manufacturer does not stop the next one, and u32Ret is overwritten each time, so an
    // earlier error followed by a good manufacturer returns BP_OK. A full table ends the loop with
    // OAG_E_ALARM_FULL in u32Ret. Without any named manufacturer the result is BP_OK and the table
    // is unchanged.
    for (mxml_node_t *pst = FindDesc(pstRoot, pstRoot, "Manufacturer"); pst != nullptr && !stLoad.bFull;
         pst = FindDesc(pst, pstRoot, "Manufacturer")) {
        char szManu[32] = {};
        GetAttr(pst, "Name", sizeof(szManu), szManu);
        if (szManu[0] == '\0')
            continue;
        u32Ret = LoadManufacturer(stLoad, pst, szManu);
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "OAG_CFG_GetOnvifManuAlarmCfg failed, ManufactureName[%s]!", szManu);
    }
    OAG_LOG(BP_LOG_DETAIL, BP_OK, "succeed pro xml file end.");
    return u32Ret;
}

// May run over unused rows and may be repeated, since each row is cleared after its release. The
// item arrays go before the entry array that points to them. pstProp is just cleared, as the
// loader leaves it null.
void OAG_CFG_FreeOnvifAlarmCfg(OAG_ONVIF_ALARM_CFG_S *pstTable, uint32_t u32Rows)
{
    for (uint32_t i = 0; pstTable != nullptr && i < u32Rows; i++) {
        OAG_ONVIF_ALARM_CFG_S &stRow = pstTable[i];
        for (uint32_t j = 0; stRow.pstTopic != nullptr && j < stRow.u32TopicNum; j++)
            FreeEntry(&stRow.pstTopic[j]);
        if (stRow.pstTopic != nullptr)
            BP_MEM_FreeEx(&stRow.pstTopic, __FILE__, __LINE__);
        stRow = {};
    }
}

uint32_t OAG_CFG_InitOnvifAlarmCfg(uint32_t u32Max, OAG_ONVIF_ALARM_CFG_S *pstTable)
{
    return OAG_CFG_LoadOnvifAlarmCfg(SYS_Path(OAG_ALARM_CFG_FILE).c_str(), u32Max, pstTable);
}

const OAG_ONVIF_ALARM_CFG_S *OAG_CFG_FindAlarmRow(const OAG_ONVIF_ALARM_CFG_S *pstTable, uint32_t u32Rows,
                                                  const char *pszManufacturer, const char *pszModel)
{
    if (pstTable == nullptr || pszManufacturer == nullptr || pszModel == nullptr)
        return nullptr;
    // Rows are tried in table order and the first hit wins, so a "COMMON" row placed ahead of an
    // exact model hides it. The firmware is not compared, so among several rows of one model the
    // first is returned. The pointer leads into pstTable and is valid until the table is released.
    for (uint32_t i = 0; i < u32Rows; i++) {
        const OAG_ONVIF_ALARM_CFG_S &st = pstTable[i];
        if (st.u32TopicNum == 0 || strncasecmp(st.szManufacturer, pszManufacturer, 32) != 0)
            continue;
        // Six characters are compared, so a table model such as "COMMON_A" counts as common as
        // well.
        if (strncasecmp(st.szModel, pszModel, 32) == 0 || strncasecmp(st.szModel, "COMMON", 6) == 0)
            return &st;
    }
    return nullptr;
}

OAG_ONVIF_ALARM_CFG_S *OAG_CFG_AlarmTable() { return g_astAlarmTable; }
