/*
 * MANSCDP bodies received from a platform or a camera, translated into
 * typed SAI fields (ptm_parse.h).
 *
 * A body is refused before the XML loader sees it when it is too long,
 * holds too many elements or nests too deep, or is declared (or taken as)
 * GB2312 and holds bytes that are not GB2312: no partial document is ever
 * translated.
 */
#include <iconv.h>
#include <mxml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "src/frame/core_text.h"
#include "src/sip/ptm_parse.h"

// Turns one XML command body into fields appended to the caller's SAI message and reports its
// command type. PTM_XMLParseGB2SG is the way in: it screens the raw bytes, brings the text to
// UTF-8, loads the tree, picks the top element, lets DecideType name the command and hands over to
// TransCmdToSai. That switch calls one reader per kind of command; the readers pull values with
// Need and Opt, fill a zeroed struct and append it with Add. Tree, top element and target message
// travel together in a Ctx, and the tree lives until the entry function returns.
#define PTM_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_SG, __VA_ARGS__)

namespace {

// Size limit handed to PTM_AddField with every field added here.
constexpr uint32_t kMaxSaiLen = 16384;
// Bounds the command text twice: the entry function cuts CmdType to this length, and
// PTM_GetCmdType compares at most this many characters.
constexpr uint32_t kCmdTextMax = 64;

// The index of a name is its command type: PTM_GetCmdType and DecideType return the index, and
// TransCmdToSai switches on it against the PTM_CMD_ values. PTZCmd is 1 and DragZoomIn is 8, for
// instance. The order must therefore follow those constants. The spelling counts too, as
// DecideType looks for elements with exactly these names.
const char *const s_apszCmdTable[] = {
    "Catalog",     "PTZCmd",      "RecordInfo", "RecordCmd", "GuardCmd", "DeviceInfo",     "DeviceStatus",
    "TeleBoot",    "DragZoomIn",  "DragZoomOut", "PresetQuery", "Keepalive", "Alarm",       "Response",
    "Notify",      "AlarmCmd",    "IFameCmd",   "ConfigDownload", "DeviceConfig",
};
// Catches a name added or dropped, but not two names that changed places.
static_assert(sizeof(s_apszCmdTable) / sizeof(s_apszCmdTable[0]) == 19);

// Swallows the parser's message text. A failed load is still noticed, because mxmlLoadString then
// returns null and the entry function logs it.
void QuietXmlError(const char *) {}

/* The element every body is loaded below. */
constexpr const char *kHolder = "body";

// mxmlDelete frees a node together with everything below it, so owning the holder is enough to
// release the whole tree on every return path.
struct XmlDel {
    void operator()(mxml_node_t *p) const { mxmlDelete(p); }
};
using XmlPtr = std::unique_ptr<mxml_node_t, XmlDel>;

/* ---- the pre-scan: element count and depth on the raw bytes ---- */

bool WithinShape(const char *pc, size_t ulLen)
{
    uint32_t u32Elems = 0;
    uint32_t u32Depth = 0;
    size_t i = 0;
    while (i < ulLen) {
        if (pc[i] != '<') {
            i++;
            continue;
        }
        const char c = i + 1 < ulLen ? pc[i + 1] : '\0';
        // Comments are skipped as a whole, since a '<' inside one opens no element and must not
        // count. The length test keeps memcmp inside the buffer.
        if (c == '!' && ulLen - i >= 4 && memcmp(pc + i, "<!--", 4) == 0) {
            const char *pcEnd = static_cast<const char *>(memmem(pc + i + 4, ulLen - i - 4, "-->", 3));
            if (pcEnd == nullptr)
                return true; /* the loader refuses it */
            i = static_cast<size_t>(pcEnd - pc) + 3;
            continue;
        }
        /* to the closing '>' outside quotes */
        size_t j = i + 1;
        // Holds the quote character that is open, or 0. A '>' inside an attribute value, as in <a
        // t="x>y">, does not end the tag, and the other kind of quote inside a value is plain
        // text.
        char cQuote = 0;
        while (j < ulLen && (cQuote != 0 || pc[j] != '>')) {
            if (cQuote == 0 && (pc[j] == '"' || pc[j] == '\''))
                cQuote = pc[j];
            else if (cQuote != 0 && pc[j] == cQuote)
                cQuote = 0;
            j++;
        }
        if (c == '/') {
            // A close tag with nothing open leaves the depth at 0; without the test the unsigned
            // counter would wrap to a huge value.
            if (u32Depth > 0)
                u32Depth--;
        } else if (c != '?' && c != '!') {
            // A tag ending in "/>" counts as an element but opens no level, as no close tag will
            // follow to bring the depth down again.
            const bool bEmpty = j < ulLen && j > i + 1 && pc[j - 1] == '/';
            // Counting comes before comparing, so exactly PTM_XML_MAX_ELEMENTS elements pass and
            // the next one is refused. The depth limit below works the same way.
            if (++u32Elems > PTM_XML_MAX_ELEMENTS)
                return false;
            if (!bEmpty && ++u32Depth > PTM_XML_MAX_DEPTH)
                return false;
        }
        // For a tag that is never closed j equals ulLen, so this steps past the end and the loop
        // stops.
        i = j + 1;
    }
    return true;
}

/* The encoding named by the XML declaration; "" when none is named. */
std::string DeclaredEncoding(const char *pc, size_t ulLen)
{
    // The search covers the first 512 bytes; a declaration that does not end within them counts as
    // naming no encoding.
    std::string strHead(pc, ulLen < 512 ? ulLen : 512);
    size_t ulStart = strHead.find("<?xml");
    if (ulStart == std::string::npos)
        return "";
    size_t ulEnd = strHead.find("?>", ulStart);
    if (ulEnd == std::string::npos)
        return "";
    std::string strDecl = strHead.substr(ulStart, ulEnd - ulStart);
    size_t ulAt = strDecl.find("encoding");
    if (ulAt == std::string::npos)
        return "";
    ulAt = strDecl.find_first_of("\"'", ulAt);
    if (ulAt == std::string::npos)
        return "";
    // The value ends at the same kind of quote that opened it, so both encoding="GB2312" and
    // encoding='GB2312' give GB2312.
    size_t ulClose = strDecl.find(strDecl[ulAt], ulAt + 1);
    if (ulClose == std::string::npos)
        return "";
    // The name is cut to 31 characters. The case is kept, which matters because the caller
    // compares it exactly.
    return strDecl.substr(ulAt + 1, std::min<size_t>(ulClose - ulAt - 1, 31));
}

/* ---- element lookup and values ---- */

/* The first element of the name at or after pstFrom in document order (it
 * may lie outside pstFrom's subtree). */
mxml_node_t *Find(mxml_node_t *pstFrom, mxml_node_t *pstDoc, const char *pszName)
{
    // pstDoc is the upper bound of the walk, and MXML_DESCEND makes it enter child elements, so a
    // name is found at whatever depth it sits.
    return mxmlFindElement(pstFrom, pstDoc, pszName, nullptr, nullptr, MXML_DESCEND);
}

/* The element's whole text, trimmed; nullptr when it holds none. */
bool Text(mxml_node_t *pstElem, std::string *pstr)
{
    // Two kinds of empty are told apart. An element without a text node gives false, while one
    // holding just white space gives true with an empty string. Need refuses both; Opt lets both
    // through as "".
    pstr->clear();
    bool bAny = false;
    // The text may be split over several nodes, for instance around a comment or a child element,
    // so the pieces are joined before trimming: "  OK" and a line break become "OK".
    for (mxml_node_t *p = mxmlGetFirstChild(pstElem); p != nullptr; p = mxmlGetNextSibling(p)) {
        const char *psz = mxmlGetOpaque(p);
        // The type test is needed because mxmlGetOpaque also answers for an element whose first
        // child is text; without it the text of a nested element would be mixed in.
        if (mxmlGetType(p) == MXML_OPAQUE && psz != nullptr) {
            pstr->append(psz);
            bAny = true;
        }
    }
    if (!bAny)
        return false;
    const char *pszWs = " \t\r\n";
    size_t ulB = pstr->find_first_not_of(pszWs);
    if (ulB == std::string::npos) {
        pstr->clear();
        return true;
    }
    *pstr = pstr->substr(ulB, pstr->find_last_not_of(pszWs) - ulB + 1);
    return true;
}

/* A required element's text: 0 or 51011 (missing, or without text). */
uint32_t Need(mxml_node_t *pstFrom, mxml_node_t *pstDoc, const char *pszName, std::string *pstr,
              mxml_node_t **ppstElem = nullptr)
{
    // Looks the name up from pstFrom onward and logs which of the two failures occurred, so
    // callers can pass the code on without a message of their own.
    mxml_node_t *p = Find(pstFrom, pstDoc, pszName);
    if (p == nullptr) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Failed to find node[%s].", pszName);
        return PTM_E_XML_NODE;
    }
    if (ppstElem != nullptr)
        *ppstElem = p;
    if (!Text(p, pstr) || pstr->empty()) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Node[%s] NULL.", pszName);
        return PTM_E_XML_NODE;
    }
    return BP_OK;
}

/* An optional element's text: false when the element is missing. */
bool Opt(mxml_node_t *pstFrom, mxml_node_t *pstDoc, const char *pszName, std::string *pstr)
{
    // The result tells whether the element exists, not whether it has text: for an empty element
    // the string is "" and the result true. A caller that must keep a default in that case has to
    // test the string as well, as CatalogItem does.
    mxml_node_t *p = Find(pstFrom, pstDoc, pszName);
    pstr->clear();
    if (p == nullptr)
        return false;
    (void)Text(p, pstr);
    return true;
}

// Never fails: text that does not start with a number gives 0, trailing text is ignored ("12ab"
// gives 12) and a value too large for 32 bits is held at the maximum, so 4294967296 gives
// 4294967295 rather than 0.
uint32_t U32(const std::string &str)
{
    unsigned long long ull = strtoull(str.c_str(), nullptr, 10);
    return ull > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(ull);
}

// N is deduced from the destination array, so the bound is that field's own size and cannot drift
// from the struct. The text goes in as an argument and not as the format, so a '%' in a body stays
// plain text.
template <size_t N>
void Copy(char (&acDst)[N], const std::string &str)
{
    (void)BP_snprintf(acDst, N, "%s", str.c_str());
}

// Searches from the holder, so it looks at the whole body and not just below the top element the
// entry function chose.
bool Has(mxml_node_t *pstDoc, const char *pszName)
{
    return Find(pstDoc, pstDoc, pszName) != nullptr;
}

/* Resolution codes "a/b/c": at most four. */
uint8_t ReadResolutions(const std::string &str, uint32_t au32Res[4])
{
    size_t ulSlash = 0;
    for (char c : str)
        ulSlash += c == '/' ? 1 : 0;
    // One more value than there are slashes, held at four because au32Res has no more room.
    const size_t ulWant = std::min<size_t>(ulSlash + 1, 4);
    const char *pc = str.c_str();
    uint8_t u8Got = 0;
    // A trailing slash adds no entry: "1/2/" asks for three values but stops after two at the end
    // of the text. An empty place between slashes does count, so "5//6" gives 5, 0, 6.
    for (size_t i = 0; i < ulWant && *pc != '\0'; i++) {
        char *pcEnd = nullptr;
        long l = strtol(pc, &pcEnd, 10);
        au32Res[i] = static_cast<uint32_t>(l < 0 ? 0 : l);
        u8Got++;
        pc = pcEnd;
        // Skips whatever strtol left before the next slash, so "5x/6" still gives 5 and 6. It also
        // moves on when strtol read nothing at all.
        while (*pc != '\0' && *pc != '/')
            pc++;
        if (*pc == '/')
            pc++;
    }
    return u8Got;
}

// What each reader needs for one body. Nothing here is owned: the nodes belong to the XmlPtr in
// PTM_XMLParseGB2SG and the message to its caller, so a Ctx must not outlive that call.
struct Ctx {
    // The holder element, used as the bound of searches.
    mxml_node_t *pstDoc;
    // The Control, Query, Notify or Response element from which the readers start looking.
    mxml_node_t *pstTop;
    SAI_MSG_HEAD_S *pstMsg;
};

// Appends one struct to the message. Whatever code PTM_AddField fails with, callers see
// SAI_ERR_ADD_IE; pszFail is just the log text.
template <typename T>
uint32_t Add(const Ctx &c, uint32_t u32Type, const T &st, const char *pszFail)
{
    if (PTM_AddField(u32Type, st, kMaxSaiLen, c.pstMsg) != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, SAI_ERR_ADD_IE, "%s", pszFail);
        return SAI_ERR_ADD_IE;
    }
    return BP_OK;
}

// Reads the two values a command must carry, SN and DeviceID; a body lacking either is refused.
// The struct is cleared first, so on failure it holds nothing from an earlier use.
uint32_t BasicHead(const Ctx &c, uint32_t u32Type, PTM_CMD_HEAD_S *pst)
{
    *pst = {};
    pst->u32CmdType = u32Type;
    std::string str;
    uint32_t u32Ret = Need(c.pstTop, c.pstDoc, "SN", &str);
    if (u32Ret != BP_OK)
        return u32Ret;
    pst->u32SN = U32(str);
    if ((u32Ret = Need(c.pstTop, c.pstDoc, "DeviceID", &str)) != BP_OK)
        return u32Ret;
    Copy(pst->szDeviceID, str);
    return BP_OK;
}

// For commands without parameters this is the whole translation. For others it runs first, so the
// head field comes before the command's own field and is already in the message if a later element
// turns out to be missing. Callers must go by the return code and not by what was added.
uint32_t DevBasic(const Ctx &c, uint32_t u32Type)
{
    PTM_CMD_HEAD_S st{};
    uint32_t u32Ret = BasicHead(c, u32Type, &st);
    return u32Ret != BP_OK ? u32Ret : Add(c, IE_TYPE_CMD_INFO, st, "Add Dev Info IE failed");
}

uint32_t DevControl(const Ctx &c)
{
    uint32_t u32Ret = DevBasic(c, PTM_CMD_PTZ);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get basic info, Error no is %u.", u32Ret);
        return u32Ret;
    }
    std::string str;
    if ((u32Ret = Need(c.pstTop, c.pstDoc, "PTZCmd", &str)) != BP_OK)
        return u32Ret;
    // The loop below reads characters 0 to 15, so a shorter text would be read past its end.
    // Longer text is accepted and the rest ignored.
    if (str.size() < 16) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Node[%s] lenth %u invalid.", "PTZCmd",
                static_cast<uint32_t>(str.size()));
        return PTM_E_XML_NODE;
    }
    PTM_DEV_CONTROL_S st{};
    for (size_t i = 0; i < 8; i++) {
        // Two hex digits make one byte: "A50F01..." gives 0xA5, 0x0F, 0x01. The pair is copied out
        // and terminated so that strtol stops after two digits instead of running on into the next
        // pair.
        char acPair[3] = {str[2 * i], str[2 * i + 1], '\0'};
        st.au8Cmd[i] = static_cast<uint8_t>(strtol(acPair, nullptr, 16));
    }
    return Add(c, IE_TYPE_DEV_CONTROL, st, "Add Ptz Cmd IE failed");
}

// True when the text is the beginning of the word, not the other way round: "Dev" matches
// "DeviceControl", while "DeviceControlX" does not. Empty text would match every word, so callers
// rely on Need having refused it. Case matters.
bool Prefix(const std::string &str, const char *pszWord)
{
    return str.size() <= strlen(pszWord) && strncmp(pszWord, str.c_str(), str.size()) == 0;
}

// Adds two fields, the command head and then the query. The type is stored as a number, and a word
// that fits none of the four is an error after the head has been added.
uint32_t QryVod(const Ctx &c)
{
    uint32_t u32Ret = DevBasic(c, PTM_CMD_RECORD_INFO);
    if (u32Ret != BP_OK)
        return u32Ret;
    std::string strStart, strEnd, strType;
    // The chain stops at the first missing element, and u32Ret then holds that element's error.
    if ((u32Ret = Need(c.pstTop, c.pstDoc, "StartTime", &strStart)) != BP_OK ||
        (u32Ret = Need(c.pstTop, c.pstDoc, "EndTime", &strEnd)) != BP_OK ||
        (u32Ret = Need(c.pstTop, c.pstDoc, "Type", &strType)) != BP_OK)
        return u32Ret;
    PTM_RECORD_QUERY_S st{};
    st.u32StartTime = PTM_GBTimeToSec(strStart.substr(0, 47).c_str());
    st.u32EndTime = PTM_GBTimeToSec(strEnd.substr(0, 47).c_str());
    strType = strType.substr(0, 47);
    // The order decides for shortened words: "a" and "al" fit both "alarm" and "all" and are taken
    // as alarm, 10; it takes "all" in full to get 11.
    if (Prefix(strType, "time"))
        st.u32Type = 0;
    else if (Prefix(strType, "alarm"))
        st.u32Type = 10;
    else if (Prefix(strType, "manual"))
        st.u32Type = 5;
    else if (Prefix(strType, "all"))
        st.u32Type = 11;
    else {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid record type(%u).", 255u);
        return BP_E_GENERAL;
    }
    return Add(c, IE_TYPE_RECORD_QUERY, st, "Add Vod Info IE failed");
}

// Shared by the record and guard commands, which differ just in element name, "on" word and field
// type.
uint32_t SwitchCmd(const Ctx &c, uint32_t u32Type, const char *pszElem, const char *pszOn, uint32_t u32Ie,
                   const char *pszFail)
{
    uint32_t u32Ret = DevBasic(c, u32Type);
    if (u32Ret != BP_OK)
        return u32Ret;
    std::string str;
    if ((u32Ret = Need(c.pstTop, c.pstDoc, pszElem, &str)) != BP_OK)
        return u32Ret;
    PTM_SWITCH_CMD_S st{};
    // The match is exact: for RecordCmd, "Record" gives 1 and any other text, such as
    // "StopRecord", gives 0 without an error.
    st.u32Cmd = str == pszOn ? 1 : 0;
    return Add(c, u32Ie, st, pszFail);
}

uint32_t Zoom(const Ctx &c, uint32_t u32Type)
{
    uint32_t u32Ret = DevBasic(c, u32Type);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The element name follows from the type, so callers may pass just the two drag zoom types;
    // any other would be treated as zoom out.
    mxml_node_t *pstZoom = Find(c.pstTop, c.pstDoc, u32Type == PTM_CMD_DRAG_ZOOM_IN ? "DragZoomIn" : "DragZoomOut");
    if (pstZoom == nullptr) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Failed to find zoom node.");
        return PTM_E_XML_NODE;
    }
    // The position in this list is the index into au16, and the assignments after the loop depend
    // on it. Change both together.
    const char *const apszNames[] = {"Length", "Width", "MidPointX", "MidPointY", "LengthX", "LengthY"};
    uint16_t au16[6] = {};
    for (size_t i = 0; i < 6; i++) {
        std::string str;
        // The lookup starts at the zoom element and not at the top, so an element of the same name
        // earlier in the body is not taken. All six values are required.
        if ((u32Ret = Need(pstZoom, c.pstDoc, apszNames[i], &str)) != BP_OK)
            return u32Ret;
        au16[i] = static_cast<uint16_t>(U32(str));
    }
    PTM_DRAG_ZOOM_S st{};
    st.u16Length = au16[0];
    st.u16Width = au16[1];
    st.u16MidPointX = au16[2];
    st.u16MidPointY = au16[3];
    st.u16LengthX = au16[4];
    st.u16LengthY = au16[5];
    return Add(c, IE_TYPE_DRAG_ZOOM, st, "Add ZOOM IE failed");
}

uint32_t AlarmResp(const Ctx &c)
{
    uint32_t u32Ret = DevBasic(c, PTM_CMD_RESPONSE);
    if (u32Ret != BP_OK)
        return u32Ret;
    std::string str;
    if ((u32Ret = Need(c.pstTop, c.pstDoc, "Result", &str)) != BP_OK)
        return u32Ret;
    PTM_ALARM_RSP_S st{};
    // Here 1 stands for success, while DeviceInfo stores 0 for the same "OK".
    st.u32Result = str == "OK" ? 1 : 0;
    return Add(c, IE_TYPE_ALARM_RSP, st, "Add Alarm Resp IE failed");
}

// Builds a single field, added at the end, so a missing element leaves the message without a trace
// of this alarm. SN, AlarmPriority, AlarmTime, AlarmMethod and AlarmType need text; EventType may
// be absent.
uint32_t AlarmNotify(const Ctx &c)
{
    PTM_ALARM_INFO_S st{};
    st.u32CmdType = PTM_CMD_NOTIFY;
    std::string str;
    uint32_t u32Ret = Need(c.pstTop, c.pstDoc, "SN", &str);
    if (u32Ret != BP_OK)
        return u32Ret;
    st.u32SN = U32(str);
    // BasicHead is not used because it refuses an empty DeviceID. Here the element must exist but
    // may be empty, and the ID then stays blank.
    mxml_node_t *pstId = Find(c.pstTop, c.pstDoc, "DeviceID");
    if (pstId == nullptr) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Failed to find node[%s].", "DeviceID");
        return PTM_E_XML_NODE;
    }
    if (Text(pstId, &str))
        Copy(st.szDeviceID, str);
    if ((u32Ret = Need(c.pstTop, c.pstDoc, "AlarmPriority", &str)) != BP_OK)
        return u32Ret;
    st.u8Priority = static_cast<uint8_t>(strtol(str.c_str(), nullptr, 10));
    if ((u32Ret = Need(c.pstTop, c.pstDoc, "AlarmTime", &str)) != BP_OK)
        return u32Ret;
    // The time is passed on as text, unlike in QryVod, which converts it to seconds.
    Copy(st.szAlarmTime, str.substr(0, 47));
    if ((u32Ret = Need(c.pstTop, c.pstDoc, "AlarmMethod", &str)) != BP_OK)
        return u32Ret;
    st.u8Method = static_cast<uint8_t>(U32(str));
    mxml_node_t *pstInfo = Find(c.pstTop, c.pstDoc, "Info");
    if (pstInfo == nullptr) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Failed to find node[%s].", "Info");
        return PTM_E_XML_NODE;
    }
    if ((u32Ret = Need(pstInfo, c.pstDoc, "AlarmType", &str)) != BP_OK)
        return u32Ret;
    st.u16AlarmType = static_cast<uint16_t>(U32(str));
    // EventType is looked for just when AlarmTypeParam exists; otherwise the event type keeps its
    // 0.
    mxml_node_t *pstParam = Find(pstInfo, c.pstDoc, "AlarmTypeParam");
    if (pstParam != nullptr && Opt(pstParam, c.pstDoc, "EventType", &str))
        st.u8EventType = static_cast<uint8_t>(U32(str));
    return Add(c, IE_TYPE_ALARM_INFO, st, "Add Alarm Notify IE failed");
}

// Serves both the query and the answer, told apart by a Response element in the body. A query
// gives a plain head field; an answer gives the larger struct, which carries PTM_CMD_DEVICE_INFO
// as its type as well.
uint32_t DeviceInfo(const Ctx &c)
{
    PTM_CMD_HEAD_S stHead{};
    uint32_t u32Ret = BasicHead(c, PTM_CMD_DEVICE_INFO, &stHead);
    if (u32Ret != BP_OK)
        return u32Ret;
    if (!Has(c.pstDoc, "Response"))
        return Add(c, IE_TYPE_CMD_INFO, stHead, "Add Dev Info IE failed");
    PTM_DEV_INFO_RSP_S st{};
    st.u32CmdType = PTM_CMD_DEVICE_INFO;
    st.u32SN = stHead.u32SN;
    // Copies by the size of the target, which relies on the ID array in the head being at least as
    // long. The other readers that copy the head's ID rely on the same.
    memcpy(st.szDeviceID, stHead.szDeviceID, sizeof(st.szDeviceID));
    std::string str;
    if ((u32Ret = Need(c.pstTop, c.pstDoc, "Result", &str)) != BP_OK)
        return u32Ret;
    // The details are read just for "OK", and each may be missing, leaving its field zeroed. With
    // another result they are not looked at and u8Result is 1.
    if (str == "OK") {
        st.u8Result = 0;
        if (Opt(c.pstTop, c.pstDoc, "DeviceName", &str))
            Copy(st.szDeviceName, str);
        if (Opt(c.pstTop, c.pstDoc, "Manufacturer", &str))
            Copy(st.szManufacturer, str);
        if (Opt(c.pstTop, c.pstDoc, "Model", &str))
            Copy(st.szModel, str);
        if (Opt(c.pstTop, c.pstDoc, "Firmware", &str))
            Copy(st.szFirmware, str);
        if (Opt(c.pstTop, c.pstDoc, "Channel", &str))
            st.u16Channel = static_cast<uint16_t>(U32(str));
    } else {
        st.u8Result = 1;
    }
    return Add(c, IE_TYPE_DEV_INFO_RSP, st, "Add Dev Info IE failed");
}

// Reads the settings shared by DeviceConfig and ConfDownload. The Name element must exist in both
// cases; bNameTextOptional decides whether it may be empty, which a download answer may have and a
// configuration command may not.
uint32_t ReadBasicParam(const Ctx &c, mxml_node_t *pstBasic, PTM_CONFIG_INFO_S *pst, bool bNameTextOptional)
{
    std::string str;
    uint32_t u32Ret = BP_OK;
    if (bNameTextOptional) {
        mxml_node_t *pstName = Find(pstBasic, c.pstDoc, "Name");
        if (pstName == nullptr) {
            PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Failed to find node[%s].", "Name");
            return PTM_E_XML_NODE;
        }
        if (Text(pstName, &str))
            Copy(pst->szName, str);
    } else {
        if ((u32Ret = Need(pstBasic, c.pstDoc, "Name", &str)) != BP_OK)
            return u32Ret;
        Copy(pst->szName, str);
    }
    if ((u32Ret = Need(pstBasic, c.pstDoc, "Expiration", &str)) != BP_OK)
        return u32Ret;
    pst->u32Expiration = U32(str);
    if ((u32Ret = Need(pstBasic, c.pstDoc, "HeartBeatInterval", &str)) != BP_OK)
        return u32Ret;
    pst->u32HeartBeatInterval = U32(str);
    if ((u32Ret = Need(pstBasic, c.pstDoc, "HeartBeatCount", &str)) != BP_OK)
        return u32Ret;
    pst->u32HeartBeatCount = U32(str);
    return BP_OK;
}

// The type given to BasicHead is a dummy 0, because just the SN and the ID are taken over from the
// temporary head.
uint32_t ConfigHead(const Ctx &c, PTM_CONFIG_INFO_S *pst)
{
    PTM_CMD_HEAD_S stHead{};
    uint32_t u32Ret = BasicHead(c, 0, &stHead);
    if (u32Ret != BP_OK)
        return u32Ret;
    pst->u32SN = stHead.u32SN;
    memcpy(pst->szDeviceID, stHead.szDeviceID, sizeof(pst->szDeviceID));
    return BP_OK;
}

// A command to set parameters: BasicParam and its four values must be present. u8Response keeps
// its 0.
uint32_t DeviceConfig(const Ctx &c)
{
    PTM_CONFIG_INFO_S st{};
    uint32_t u32Ret = ConfigHead(c, &st);
    if (u32Ret != BP_OK)
        return u32Ret;
    mxml_node_t *pstBasic = Find(c.pstTop, c.pstDoc, "BasicParam");
    if (pstBasic == nullptr) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Failed to find node[%s].", "BasicParam");
        return PTM_E_XML_NODE;
    }
    if ((u32Ret = ReadBasicParam(c, pstBasic, &st, false)) != BP_OK)
        return u32Ret;
    return Add(c, IE_TYPE_CONFIG_INFO, st, "Add config info IE failed");
}

// Fills the same struct in two ways. An answer carries the settings themselves and sets u8Response
// to 1; a query just says which groups are wanted, in u16ConfigType.
uint32_t ConfDownload(const Ctx &c)
{
    PTM_CONFIG_INFO_S st{};
    uint32_t u32Ret = ConfigHead(c, &st);
    if (u32Ret != BP_OK)
        return u32Ret;
    std::string str;
    if (Has(c.pstDoc, "Response")) {
        st.u8Response = 1;
        if ((u32Ret = Need(c.pstTop, c.pstDoc, "Result", &str)) != BP_OK)
            return u32Ret;
        st.u32Result = str == "OK" ? 1 : 0;
        mxml_node_t *pstBasic = Find(c.pstTop, c.pstDoc, "BasicParam");
        mxml_node_t *pstVideo = Find(c.pstTop, c.pstDoc, "VideoParamOpt");
        // Both groups are required in an answer, whatever Result says.
        if (pstBasic == nullptr || pstVideo == nullptr) {
            PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Failed to find node[%s].",
                    pstBasic == nullptr ? "BasicParam" : "VideoParamOpt");
            return PTM_E_XML_NODE;
        }
        if ((u32Ret = ReadBasicParam(c, pstBasic, &st, true)) != BP_OK)
            return u32Ret;
        if (Opt(pstBasic, c.pstDoc, "PositionCapability", &str))
            st.u8PositionCap = static_cast<uint8_t>(U32(str));
        if (Opt(pstBasic, c.pstDoc, "Longitude", &str))
            st.dLongitude = strtod(str.c_str(), nullptr);
        if (Opt(pstBasic, c.pstDoc, "Latitude", &str))
            st.dLatitude = strtod(str.c_str(), nullptr);
        // The number of codes found is dropped; unused places stay 0, so "5/6" is stored as 5, 6,
        // 0, 0.
        if (Opt(pstVideo, c.pstDoc, "Resolution", &str)) {
            uint32_t au32Res[4] = {};
            (void)ReadResolutions(str, au32Res);
            memcpy(st.au32Res, au32Res, sizeof(au32Res));
        }
    } else {
        if ((u32Ret = Need(c.pstTop, c.pstDoc, "ConfigType", &str)) != BP_OK)
            return u32Ret;
        // One bit per group: "BasicParam/VideoParamOpt" gives 1 | 2 = 3. Searching for the words
        // makes order and separator irrelevant, and a text naming neither gives 0 without an
        // error.
        st.u16ConfigType = static_cast<uint16_t>((str.find("BasicParam") != std::string::npos ? 1 : 0) |
                                                 (str.find("VideoParamOpt") != std::string::npos ? 2 : 0));
    }
    return Add(c, IE_TYPE_CONFIG_INFO, st, "Add config info IE failed");
}

// Method and type narrow the subscription and may be left out; the value is then 0 and a
// detail-level log line is written instead of an error.
uint32_t AlarmSub(const Ctx &c)
{
    PTM_CMD_HEAD_S stHead{};
    uint32_t u32Ret = BasicHead(c, 0, &stHead);
    if (u32Ret != BP_OK)
        return u32Ret;
    PTM_ALARM_SUBSCRIBE_S st{};
    st.u32SN = stHead.u32SN;
    memcpy(st.szDeviceID, stHead.szDeviceID, sizeof(st.szDeviceID));
    std::string str;
    if (Opt(c.pstTop, c.pstDoc, "AlarmMethod", &str))
        st.u8Method = static_cast<uint8_t>(U32(str));
    else
        PTM_LOG(BP_LOG_DETAIL, BP_OK, "Failed to find node[%s].", "AlarmMethod");
    if (Opt(c.pstTop, c.pstDoc, "AlarmType", &str))
        st.u16AlarmType = static_cast<uint16_t>(U32(str));
    else
        PTM_LOG(BP_LOG_DETAIL, BP_OK, "Failed to find node[%s].", "AlarmType");
    return Add(c, IE_TYPE_ALARM_SUBSCRIBE, st, "Add Sub info IE failed");
}

// Fills the part of the struct that belongs to one item; the caller has already set the shared
// part. DeviceID and Name must exist, and Name may be empty.
uint32_t CatalogItem(const Ctx &c, mxml_node_t *pstItem, PTM_CATALOG_ITEM_S *pst)
{
    std::string str;
    uint32_t u32Ret = Need(pstItem, c.pstDoc, "DeviceID", &str);
    if (u32Ret != BP_OK)
        return u32Ret;
    Copy(pst->szItemID, str);
    mxml_node_t *pstEvent = Find(pstItem, c.pstDoc, "Event");
    // A missing Event is accepted, an empty one is not. Text outside the table leaves u8Event at
    // the 0 from the caller's template, the same value as "ON".
    if (pstEvent != nullptr) {
        if (!Text(pstEvent, &str) || str.empty()) {
            PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Node[%s] NULL.", "Event");
            return PTM_E_XML_NODE;
        }
        const struct {
            const char *psz;
            uint8_t u8;
        } astEv[] = {{"ON", 0}, {"OFF", 1}, {"DEL", 2}, {"VLOST", 3}, {"ADD", 5}, {"UPDATE", 6}};
        for (const auto &e : astEv) {
            if (str == e.psz)
                pst->u8Event = e.u8;
        }
    }
    mxml_node_t *pstName = Find(pstItem, c.pstDoc, "Name");
    if (pstName == nullptr) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Failed to find node[%s].", "Name");
        return PTM_E_XML_NODE;
    }
    if (Text(pstName, &str))
        Copy(pst->szName, str.substr(0, 47));
    if (Opt(pstItem, c.pstDoc, "Latitude", &str))
        pst->dLatitude = strtod(str.c_str(), nullptr);
    if (Opt(pstItem, c.pstDoc, "Longitude", &str))
        pst->dLongitude = strtod(str.c_str(), nullptr);
    // Defaults for a camera that does not state them. They are set before Info is read and
    // replaced only by non-empty text, hence the extra empty() tests after Opt.
    pst->u8PTZType = 1;
    pst->u8ResNum = 1;
    mxml_node_t *pstInfo = Find(pstItem, c.pstDoc, "Info");
    if (pstInfo != nullptr) {
        if (Opt(pstInfo, c.pstDoc, "PTZType", &str) && !str.empty())
            pst->u8PTZType = static_cast<uint8_t>(U32(str));
        if (Opt(pstInfo, c.pstDoc, "Resolution", &str) && !str.empty()) {
            uint32_t au32Res[4] = {};
            uint8_t u8Got = ReadResolutions(str, au32Res);
            memcpy(pst->au32Res, au32Res, sizeof(au32Res));
            pst->u8ResNum = u8Got == 0 ? 1 : u8Got;
        }
    }
    return BP_OK;
}

// A query gives one head field. An answer gives one field per Item, each repeating the SN, device
// ID and counts, so a field can be understood without its neighbours.
uint32_t Catalog(const Ctx &c)
{
    if (!Has(c.pstDoc, "Response")) {
        uint32_t u32Ret = DevBasic(c, PTM_CMD_CATALOG);
        if (u32Ret != BP_OK)
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get basic info.");
        return u32Ret;
    }
    // Holds what is the same for every item. Each item starts from a fresh copy, so a value
    // missing in one cannot be inherited from the item before.
    PTM_CATALOG_ITEM_S stTpl{};
    stTpl.u32CmdType = PTM_CMD_CATALOG;
    PTM_CMD_HEAD_S stHead{};
    uint32_t u32Ret = BasicHead(c, PTM_CMD_CATALOG, &stHead);
    if (u32Ret != BP_OK)
        return u32Ret;
    stTpl.u32SN = stHead.u32SN;
    memcpy(stTpl.szDeviceID, stHead.szDeviceID, sizeof(stTpl.szDeviceID));
    std::string str;
    if ((u32Ret = Need(c.pstTop, c.pstDoc, "SumNum", &str)) != BP_OK)
        return u32Ret;
    stTpl.u32SumNum = U32(str);
    mxml_node_t *pstList = Find(c.pstTop, c.pstDoc, "DeviceList");
    if (pstList == nullptr) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Failed to find node[%s].", "DeviceList");
        return PTM_E_XML_NODE;
    }
    const char *pszNum = mxmlElementGetAttr(pstList, "Num");
    stTpl.u32ListNum = pszNum == nullptr ? 0 : U32(pszNum);
    // A list without a Num attribute, or with Num 0, is an error, and so is a list without Item
    // elements further down. Num is not compared with the number of items found.
    if (stTpl.u32ListNum == 0) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Device list num is 0.");
        return PTM_E_XML_NODE;
    }
    bool bAny = false;
    // Visits direct children only. The white space between items forms text nodes of its own,
    // which the type test skips.
    for (mxml_node_t *p = mxmlGetFirstChild(pstList); p != nullptr; p = mxmlGetNextSibling(p)) {
        const char *pszElem = mxmlGetElement(p);
        if (mxmlGetType(p) != MXML_ELEMENT || pszElem == nullptr || strcmp(pszElem, "Item") != 0)
            continue;
        bAny = true;
        PTM_CATALOG_ITEM_S st = stTpl;
        // One bad item ends the translation with an error; fields of the items before it have
        // already been added.
        if (CatalogItem(c, p, &st) != BP_OK) {
            PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Failed to trans item in catalog msg.");
            return PTM_E_XML_NODE;
        }
        if ((u32Ret = Add(c, IE_TYPE_CATALOG_ITEM, st, "Add Dev Info IE failed")) != BP_OK)
            return u32Ret;
    }
    if (!bAny) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Failed to find node[%s].", "Item");
        return PTM_E_XML_NODE;
    }
    return BP_OK;
}

// Picks the reader for a type from DecideType and logs which one failed, passing its code on
// unchanged. A type without a case ends in BP_E_PARAM.
uint32_t TransCmdToSai(const Ctx &c, uint32_t u32Type)
{
    uint32_t u32Ret = BP_OK;
    switch (u32Type) {
    case PTM_CMD_CATALOG:
        if ((u32Ret = Catalog(c)) != BP_OK)
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get Catalog info.");
        return u32Ret;
    case PTM_CMD_PTZ:
        if ((u32Ret = DevControl(c)) != BP_OK)
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get Dev contrl info, Error no is %u.", u32Ret);
        return u32Ret;
    case PTM_CMD_RECORD_INFO:
        if ((u32Ret = QryVod(c)) != BP_OK)
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get qry vod info, Error no is %u.", u32Ret);
        return u32Ret;
    case PTM_CMD_RECORD_CMD:
        // The record and guard cases share SwitchCmd and supply their element, their "on" word and
        // their field type here.
        if ((u32Ret = SwitchCmd(c, u32Type, "RecordCmd", "Record", IE_TYPE_RECORD_CMD, "Add Dev Info IE failed")) !=
            BP_OK)
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get Manual store info, Error no is %u.", u32Ret);
        return u32Ret;
    case PTM_CMD_GUARD_CMD:
        if ((u32Ret = SwitchCmd(c, u32Type, "GuardCmd", "SetGuard", IE_TYPE_GUARD_CMD, "Add Guard IE failed")) !=
            BP_OK)
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get Manual guard info, Error no is %u.", u32Ret);
        return u32Ret;
    case PTM_CMD_DEVICE_INFO:
    case PTM_CMD_DEVICE_INFO_RSP:
        if ((u32Ret = DeviceInfo(c)) != BP_OK)
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get device info.");
        return u32Ret;
    // These commands carry nothing beyond SN and DeviceID, so the head field is all there is to
    // add.
    case PTM_CMD_DEVICE_STATUS:
    case PTM_CMD_TELE_BOOT:
    case PTM_CMD_PRESET_QUERY:
    case PTM_CMD_KEEPALIVE:
    case PTM_CMD_ALARM_CMD:
    case PTM_CMD_IFRAME_CMD:
        if ((u32Ret = DevBasic(c, u32Type)) != BP_OK)
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get CataLog info, Error no is %u.", u32Ret);
        return u32Ret;
    case PTM_CMD_DRAG_ZOOM_IN:
    case PTM_CMD_DRAG_ZOOM_OUT:
        if ((u32Ret = Zoom(c, u32Type)) != BP_OK)
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get zoom Info, Error no is %u.", u32Ret);
        return u32Ret;
    case PTM_CMD_RESPONSE:
        if ((u32Ret = AlarmResp(c)) != BP_OK)
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get alarm Info, Error no is %u.", u32Ret);
        return u32Ret;
    case PTM_CMD_NOTIFY:
        if ((u32Ret = AlarmNotify(c)) != BP_OK)
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get notify Info, Error no is %u.", u32Ret);
        return u32Ret;
    case PTM_CMD_CONFIG_DOWNLOAD:
        if ((u32Ret = ConfDownload(c)) != BP_OK)
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get config download Info.");
        return u32Ret;
    case PTM_CMD_DEVICE_CONFIG:
        if ((u32Ret = DeviceConfig(c)) != BP_OK)
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get config device info.");
        return u32Ret;
    case PTM_CMD_ALARM_QUERY:
        if ((u32Ret = AlarmSub(c)) != BP_OK)
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get alarm subscribe info.");
        return u32Ret;
    // Answers that need no translation: the call succeeds and adds no field.
    case PTM_CMD_NOTHING:
        return BP_OK;
    default:
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get CmdType[%u].", u32Type);
        return BP_E_PARAM;
    }
}

/* Step 6 of the type decision: 0 or 102. */
uint32_t DecideType(const Ctx &c, const std::string &strCmd, uint32_t *pu32Type)
{
    if (Prefix(strCmd, "DeviceControl")) {
        if (Has(c.pstDoc, "Response")) {
            *pu32Type = PTM_CMD_NOTHING;
            return BP_OK;
        }
        // A control body names its action by an element, such as PTZCmd. The names are tried in
        // table order, so if a body holds two of them the one earlier in the table wins, not the
        // one earlier in the body.
        for (uint32_t i = 0; i < sizeof(s_apszCmdTable) / sizeof(s_apszCmdTable[0]); i++) {
            if (Find(c.pstTop, c.pstDoc, s_apszCmdTable[i]) != nullptr) {
                *pu32Type = i;
                return BP_OK;
            }
        }
        return BP_E_PARAM;
    }
    // One command text, three meanings: the kind of message decides whether it is an alarm, an
    // answer to one or a subscription.
    if (Prefix(strCmd, "Alarm")) {
        if (Has(c.pstDoc, "Notify"))
            *pu32Type = PTM_CMD_NOTIFY;
        else if (Has(c.pstDoc, "Response"))
            *pu32Type = PTM_CMD_RESPONSE;
        else if (Has(c.pstDoc, "Query"))
            *pu32Type = PTM_CMD_ALARM_QUERY;
        else
            return BP_E_PARAM;
        return BP_OK;
    }
    if (Prefix(strCmd, "Broadcast")) {
        if (Has(c.pstDoc, "Notify"))
            *pu32Type = PTM_CMD_BROADCAST_NOTIFY;
        else if (Has(c.pstDoc, "Response"))
            *pu32Type = PTM_CMD_BROADCAST_RSP;
        else
            return BP_E_PARAM;
        return BP_OK;
    }
    if (Prefix(strCmd, "DeviceInfo")) {
        *pu32Type = Has(c.pstDoc, "Response") ? PTM_CMD_DEVICE_INFO_RSP : PTM_CMD_DEVICE_INFO;
        return BP_OK;
    }
    if (Prefix(strCmd, "DeviceConfig")) {
        *pu32Type = Has(c.pstDoc, "Response") ? PTM_CMD_NOTHING : PTM_CMD_DEVICE_CONFIG;
        return BP_OK;
    }
    *pu32Type = PTM_GetCmdType(strCmd.c_str());
    if (*pu32Type == PTM_CMD_UNKNOWN) {
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to Get cmd enum of %s.", strCmd.c_str());
        return BP_E_PARAM;
    }
    return BP_OK;
}

} // namespace

// Exact and case-sensitive: the names are shorter than the compare limit, so their terminator is
// compared too. "Catalog" gives 0, "Cat" gives PTM_CMD_UNKNOWN.
uint32_t PTM_GetCmdType(const char *pszText)
{
    if (pszText == nullptr)
        return PTM_CMD_UNKNOWN;
    for (uint32_t i = 0; i < sizeof(s_apszCmdTable) / sizeof(s_apszCmdTable[0]); i++) {
        if (strncmp(s_apszCmdTable[i], pszText, kCmdTextMax) == 0)
            return i;
    }
    return PTM_CMD_UNKNOWN;
}

// Reads the time as local time of the process, so the result depends on its time zone. Parsing
// stops at the first mismatch and the remaining parts stay 0: "2024-01-02" means midnight of that
// day. Text after the seconds is ignored.
uint32_t PTM_GBTimeToSec(const char *pszTime)
{
    unsigned int au[6] = {};
    if (pszTime == nullptr)
        return 0;
    (void)sscanf(pszTime, "%u-%u-%uT%u:%u:%u", &au[0], &au[1], &au[2], &au[3], &au[4], &au[5]);
    struct tm stTm = {};
    // The caps keep the unsigned values small enough for the cast to int. Values at the cap are
    // left to mktime to normalise: hour 24 becomes midnight of the next day. tm_year counts from
    // 1900 and tm_mon from 0, so 2024-01 is stored as 124 and 0.
    stTm.tm_year = static_cast<int>(au[0] > 10000 ? 10000 : au[0]) - 1900;
    stTm.tm_mon = static_cast<int>(au[1] > 12 ? 12 : au[1]) - 1;
    stTm.tm_mday = static_cast<int>(au[2] > 31 ? 31 : au[2]);
    stTm.tm_hour = static_cast<int>(au[3] > 24 ? 24 : au[3]);
    stTm.tm_min = static_cast<int>(au[4] > 60 ? 60 : au[4]);
    stTm.tm_sec = static_cast<int>(au[5] > 61 ? 61 : au[5]);
    stTm.tm_isdst = 0;
    const time_t t = mktime(&stTm);
    // 0 stands for a time that cannot be expressed: before 1970, beyond 32 bits, or refused by
    // mktime with -1.
    return t < 0 || t > 0xFFFFFFFF ? 0 : static_cast<uint32_t>(t);
}

// On success pcOut is terminated and *pu32Out is the length without the terminator. On failure
// *pu32Out is not set and the buffer may hold a converted beginning, which must not be used.
uint32_t PTM_Gb2312ToUtf8(const char *pcIn, uint32_t u32InLen, char *pcOut, uint32_t u32OutSize, uint32_t *pu32Out)
{
    if (pcIn == nullptr || pcOut == nullptr || pu32Out == nullptr || u32OutSize == 0)
        return BP_E_PARAM;
    iconv_t cd = iconv_open("UTF-8", "GB2312");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Code GB2312 to UTF8 failed.");
        return BP_E_GENERAL;
    }
    // iconv takes a non-const pointer for its input but does not write through it.
    char *pcSrc = const_cast<char *>(pcIn);
    size_t ulSrc = u32InLen;
    char *pcDst = pcOut;
    // One byte is held back for the terminator. The size was checked against 0 above, as the
    // subtraction would otherwise wrap.
    size_t ulDst = u32OutSize - 1;
    const size_t ulRet = iconv(cd, &pcSrc, &ulSrc, &pcDst, &ulDst);
    // Saved at once because iconv_close may change errno before it is logged.
    const int s32Err = errno;
    iconv_close(cd);
    if (ulRet == static_cast<size_t>(-1)) {
        /* bytes that are not GB2312 or a cut character: nothing of it is
         * used; no room: the bound was sized for every body we take */
        PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Code GB2312 to UTF8 failed (%d).", s32Err);
        return PTM_E_XML_NODE;
    }
    *pcDst = '\0';
    *pu32Out = static_cast<uint32_t>(pcDst - pcOut);
    return BP_OK;
}

// The checks run from cheap to costly, and the command type is written just before translation. It
// is therefore set even when a reader then fails, but untouched when an earlier step does.
uint32_t PTM_XMLParseGB2SG(const char *pcBody, uint32_t u32Len, uint32_t *pu32CmdType, SAI_MSG_HEAD_S *pstMsg)
{
    if (pcBody == nullptr || pu32CmdType == nullptr || pstMsg == nullptr)
        return BP_E_PARAM;
    static std::once_flag s_once;
    std::call_once(s_once, [] { mxmlSetErrorCallback(QuietXmlError); });
    // The body need not be terminated: u32Len is the upper bound, and a zero byte before it ends
    // the text early.
    const size_t ulLen = strnlen(pcBody, u32Len);
    if (ulLen > PTM_BODY_MAX || !WithinShape(pcBody, ulLen)) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Body of %zu bytes refused: too long, too many or too deep elements.",
                ulLen);
        return PTM_E_XML_NODE;
    }
    const std::string strEnc = DeclaredEncoding(pcBody, ulLen);
    std::string strText;
    // No encoding named counts as GB2312, and plain ASCII passes through that conversion
    // unchanged. Names in another spelling or case skip the conversion and must then pass the
    // UTF-8 check below.
    const bool bConverted = strEnc.empty() || strEnc == "GB2312" || strEnc == "gb2312";
    if (bConverted) {
        std::unique_ptr<char[]> upBuf(new (std::nothrow) char[PTM_UTF8_MAX]);
        if (upBuf == nullptr) {
            PTM_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory of size %u.", PTM_UTF8_MAX);
            return BP_E_NOMEM;
        }
        uint32_t u32Out = 0;
        uint32_t u32Ret =
            PTM_Gb2312ToUtf8(pcBody, static_cast<uint32_t>(ulLen), upBuf.get(), PTM_UTF8_MAX, &u32Out);
        if (u32Ret != BP_OK)
            return u32Ret;
        strText.assign(upBuf.get(), u32Out);
    } else {
        strText.assign(pcBody, ulLen);
    }
    if (!CORE_IsUtf8(strText.data(), strText.size())) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Body of %zu bytes refused: not UTF-8.", ulLen);
        return PTM_E_XML_NODE;
    }
    /* a close tag of the holder below would end it: the reader then makes
     * the nodes that follow without a parent, out of reach of any free */
    for (size_t ulAt = strText.find("</" + std::string(kHolder)); ulAt != std::string::npos;
         ulAt = strText.find("</" + std::string(kHolder), ulAt + 1)) {
        /* another element's name goes on; anything else may end this one */
        const char c = ulAt + 2 + strlen(kHolder) < strText.size() ? strText[ulAt + 2 + strlen(kHolder)] : '\0';
        // For "</body>" at position 0 the character looked at is number 6, the '>', and the body
        // is refused; in "</bodyguard>" it is 'g', a different name. A text ending right after
        // "</body" gives '\0' and is refused as well.
        if (!(isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' || c == ':')) {
            PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Body of %zu bytes refused: a close tag it never opened.", ulLen);
            return PTM_E_XML_NODE;
        }
    }
    /* loaded below a holder of our own: the searches then reach the
     * body's top element whether or not a declaration comes first */
    XmlPtr upDoc(mxmlNewElement(MXML_NO_PARENT, kHolder));
    if (upDoc == nullptr) {
        PTM_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory of size %u.", 0u);
        return BP_E_NOMEM;
    }
    if (mxmlLoadString(upDoc.get(), strText.c_str(), MXML_OPAQUE_CALLBACK) == nullptr) {
        PTM_LOG(BP_LOG_ERROR, BP_E_FAILED, "load msg body string fail.");
        if (bConverted) /* the text converted from GB2312 did not load */
            PTM_LOG(BP_LOG_ERROR, BP_E_FAILED, "Get new root node.");
        return BP_E_FAILED;
    }
    Ctx c = {.pstDoc = upDoc.get(), .pstTop = nullptr, .pstMsg = pstMsg};
    // The list is an order of preference: with both a Query and a Notify in the body, Query
    // becomes the top element wherever the two stand.
    for (const char *psz : {"Control", "Query", "Notify", "Response"}) {
        if ((c.pstTop = Find(c.pstDoc, c.pstDoc, psz)) != nullptr)
            break;
    }
    if (c.pstTop == nullptr) {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to get top XmlElementNode Info.");
        return BP_E_GENERAL;
    }
    std::string strCmd;
    uint32_t u32Ret = Need(c.pstTop, c.pstDoc, "CmdType", &strCmd);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Failed to get CmdType, err: %u.", BP_E_GENERAL);
        return PTM_E_XML_NODE;
    }
    uint32_t u32Type = PTM_CMD_UNKNOWN;
    // The codes from DecideType are logged but replaced by PTM_E_XML_NODE, so the caller sees one
    // code for a missing and for an unknown command.
    if ((u32Ret = DecideType(c, strCmd.substr(0, kCmdTextMax), &u32Type)) != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_XML_NODE, "Failed to get CmdType, err: %u.", u32Ret);
        return PTM_E_XML_NODE;
    }
    *pu32CmdType = u32Type;
    u32Ret = TransCmdToSai(c, u32Type);
    if (u32Ret != BP_OK)
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to trans Cmd to sai.");
    return u32Ret;
}

#undef PTM_LOG
