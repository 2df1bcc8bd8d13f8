/*
 * The guard agent's documents: the frame around them, every document the
 * recorder sends, the heartbeat answer it reads, and the texts inside
 * them (descriptions from the describe file, operator strings, capture
 * notes, GUIDs, time texts).
 */
#include <mxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "platform/bp/bp_time.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"
#include "src/cloud/cloud_xml.h"
#include "src/frame/core_text.h"
#include "src/frame/core_xml.h"
#include "src/ga/ga_internal.h"

namespace {

constexpr const char *kDescribeDir = "/program/sysres/xml";

using MxmlPtr = CORE_XML_PTR;

// Whether an answer is read depends on pstrAnswer alone: a null pointer closes the connection
// right after sending. bLittle sets the byte order of the length; the heartbeat uses the low byte
// first and the other documents the high byte first.
uint32_t SendFrame(const GA_SERVER_S &stServer, const std::string &strDoc, bool bLittle, std::string *pstrAnswer)
{
    std::string strFrame;
    uint32_t u32Ret = GA_BuildFrame(strDoc, bLittle, &strFrame);
    if (u32Ret != BP_OK)
        return u32Ret;
    return GA_TCP_SendData(stServer, strFrame, pstrAnswer != nullptr, pstrAnswer);
}

std::string OperCmd(const GA_OPER_CMD_S &st)
{
    char acBuf[600];
    // The escaped texts are temporaries that live until snprintf has returned, so their pointers
    // need no copies.
    snprintf(acBuf, sizeof(acBuf), "<OperationCmd Type=\"%u\" Channel=\"%u\" TriggerTime=\"%s\" Note=\"%s\" />",
             st.u16Type, st.u16Channel, CORE_XmlEscape(st.szTriggerTime).c_str(), CORE_XmlEscape(st.szNote).c_str());
    return acBuf;
}

/* The child element of that name right under pstParent. */
mxml_node_t *Child(mxml_node_t *pstParent, const char *pszName)
{
    // A null parent gives null, so lookups can be chained and tested once at the end, as
    // GetXmlDescribe does for the group below Dev.
    return pstParent == nullptr ? nullptr
                                : mxmlFindElement(pstParent, pstParent, pszName, nullptr, nullptr, MXML_DESCEND_FIRST);
}

/* The text of an element (opaque reading keeps blanks). */
std::string TextOf(mxml_node_t *pstNode)
{
    if (pstNode == nullptr)
        return {};
    for (mxml_node_t *p = mxmlGetFirstChild(pstNode); p != nullptr; p = mxmlGetNextSibling(p))
        if (mxmlGetType(p) == MXML_OPAQUE && mxmlGetOpaque(p) != nullptr)
            return mxmlGetOpaque(p);
    return {};
}

/* The k-th child element of that name (from 0). */
mxml_node_t *NthChild(mxml_node_t *pstParent, const char *pszName, uint32_t k)
{
    // k goes down only for elements whose name matches, because the tests before it cut the
    // expression short. With k at 2, the first two matches lower it to 0 and the third is
    // returned.
    for (mxml_node_t *p = mxmlGetFirstChild(pstParent); p != nullptr; p = mxmlGetNextSibling(p))
        if (mxmlGetType(p) == MXML_ELEMENT && strcmp(mxmlGetElement(p), pszName) == 0 && k-- == 0)
            return p;
    return nullptr;
}

// Finds a log description through two parallel lists: the position of the Item holding the subtype
// number is also the position of its ItemText. Only a describe file that can't be opened or loaded
// is an error. An unknown main type or subtype gives BP_OK with an empty text, so the caller can
// still build its entry. The file is read again on each call.
uint32_t GetXmlDescribe(uint16_t u16Main, uint16_t u16Sub, std::string *pstrOut)
{
    static const char *const s_apszGroup[] = {"LogSubTypeAll", "LogSubTypeAlarm", "LogSubTypeException",
                                              "LogSubTypeOperation", "LogSubTypeNotification"};
    pstrOut->clear();
    const std::string strPath = SYS_PathJoin(kDescribeDir, "dev_zh.xml");
    FILE *pFile = fopen(strPath.c_str(), "re");
    if (pFile == nullptr) {
        GA_LOG(BP_LOG_ERROR, BP_E_NULL, "Fopen failed[%u]", BP_E_NULL);
        return BP_E_NULL;
    }
    MxmlPtr pDoc = CORE_XmlLoadFile(pFile);
    fclose(pFile);
    if (pDoc == nullptr) {
        GA_LOG(BP_LOG_ERROR, BP_E_NULL, "mxmlLoadFile failed[%u]", BP_E_NULL);
        return BP_E_NULL;
    }
    // u16Main is the index into the group table, so this test has to come before its use below.
    // Main type 3, for instance, picks LogSubTypeOperation.
    if (u16Main >= sizeof(s_apszGroup) / sizeof(s_apszGroup[0])) {
        GA_LOG(BP_LOG_ERROR, 0, "the MainType(%u) is invalid[%u]", u16Main, 0u);
        return BP_OK;
    }
    mxml_node_t *pstRoot = mxmlFindElement(pDoc.get(), pDoc.get(), "DevConfig", nullptr, nullptr, MXML_DESCEND);
    mxml_node_t *pstGroup = Child(Child(pstRoot, "Dev"), s_apszGroup[u16Main]);
    GA_LOG(BP_LOG_DETAIL, 0, "Log subtype[%u]", u16Sub);
    /* The whole item text must be the number: "35" is not "350". */
    const std::string strSub = std::to_string(u16Sub);
    uint32_t u32Index = 0;
    bool bFound = false;
    // ++u32Index keeps the counter in step with the Item being looked at, so at the break it is
    // the index to use for ItemText.
    for (mxml_node_t *p = pstGroup == nullptr ? nullptr : NthChild(pstGroup, "Item", 0); p != nullptr;
         p = NthChild(pstGroup, "Item", ++u32Index))
        if (TextOf(p) == strSub) {
            bFound = true;
            break;
        }
    if (!bFound) {
        GA_LOG(BP_LOG_ERROR, 0, " Find ComboxIndex failed[%u]", 0u);
        return BP_OK;
    }
    GA_LOG(BP_LOG_DETAIL, 0, " Log descirbe Index[%u]", u32Index);
    mxml_node_t *pstText = NthChild(pstGroup, "ItemText", u32Index);
    mxml_node_t *pstFirst = pstText == nullptr ? nullptr : mxmlGetFirstChild(pstText);
    mxml_node_t *pstTr = pstFirst == nullptr ? nullptr
                                             : mxmlFindElement(pstFirst, pstText, "translation", nullptr, nullptr,
                                                               MXML_DESCEND);
    if (pstTr == nullptr) {
        GA_LOG(BP_LOG_ERROR, 0, " inputpara: pu32ComboxIndex is NULL[%u]", 0u);
        return BP_OK;
    }
    std::string strText = TextOf(pstTr);
    // An empty translation falls back on the elements before it, nearest first, until one of them
    // has text.
    if (strText.empty())
        for (mxml_node_t *p = mxmlGetPrevSibling(pstTr); p != nullptr && strText.empty(); p = mxmlGetPrevSibling(p))
            strText = mxmlGetType(p) == MXML_ELEMENT ? TextOf(p) : std::string();
    if (strText.size() > 127)
        strText.resize(127);
    GA_LOG(BP_LOG_DETAIL, 0, "Log describe[%s]", strText.c_str());
    *pstrOut = strText;
    return BP_OK;
}

/* Text of an attribute; nullptr (logged) when missing. */
const char *Attr(mxml_node_t *pstNode, const char *pszName)
{
    // The text belongs to the document tree and is valid only as long as the document is. Callers
    // copy what they want to keep.
    const char *psz = mxmlElementGetAttr(pstNode, pszName);
    if (psz == nullptr) {
        GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "AttrName %s not exist", pszName);
        GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%u]Failed to get Xml Info.", BP_E_GENERAL);
    }
    return psz;
}

} // namespace

// Seconds since 1970 cut to 32 bits, which is enough until the year 2106.
uint32_t GA_Now() { return static_cast<uint32_t>(SYS_ClockRealTimeSec()); }

std::string GA_Base64(const std::string &str)
{
    std::string strOut(CORE_BASE64_ENC_SIZE(str.size()), '\0');
    (void)CORE_Base64Encode(reinterpret_cast<const uint8_t *>(str.data()), static_cast<uint32_t>(str.size()),
                            strOut.data());
    // The string was made as large as the encoder may need. Base64 text contains no NUL, so the
    // first one marks the real end and the spare room behind it is dropped.
    strOut.resize(strlen(strOut.c_str()));
    return strOut;
}

// Writes local time, for example 2024-03-05 14:02:09, which takes 19 of the 64 characters. On
// failure szOut is left as it was, so the caller must look at the result first.
bool GA_TimeText(uint32_t u32Utc, char (&szOut)[64])
{
    struct tm stTm {};
    if (BP_LocalTime(u32Utc, &stTm) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Falied to call localtime_r.");
        return false;
    }
    strftime(szOut, sizeof(szOut), "%Y-%m-%d %H:%M:%S", &stTm);
    return true;
}

// The Agent element is left open on purpose: each sender adds its own content and the closing tag.
// The ID is escaped because it stands inside an attribute.
std::string GA_DocHead(const char *pszAgentID)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Agent ID=\"" + CORE_XmlEscape(pszAgentID) +
           "\" Type=\"SG\" Ver=\"1.2.0.0\">";
}

// Lays out the mark, four length bytes, ten zero bytes and then the document. Those 6 + 4 + 10 =
// 20 bytes have to agree with GA_FRAME_HEAD_LEN, from which the length is worked out. strDoc and
// *pstrFrame must be different strings, since the output is overwritten before the document is
// added. A frame that reaches GA_FRAME_MAX is refused and the output stays untouched.
uint32_t GA_BuildFrame(const std::string &strDoc, bool bLittle, std::string *pstrFrame)
{
    const size_t ulLen = GA_FRAME_HEAD_LEN + strDoc.size();
    if (ulLen >= GA_FRAME_MAX) {
        GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_snprintf.");
        return BP_E_GENERAL;
    }
    std::string &str = *pstrFrame;
    str.assign("QWCMD:", 6);
    const auto u32Len = static_cast<uint32_t>(ulLen);
    // The length counts the header too. A document of 280 bytes makes 300, or 0x012C: low byte
    // first that is 2C 01 00 00, high byte first 00 00 01 2C.
    for (uint32_t i = 0; i < 4; i++)
        str += static_cast<char>(bLittle ? (u32Len >> (8 * i)) & 0xFF : (u32Len >> (8 * (3 - i))) & 0xFF);
    str.append(10, '\0');
    str += strDoc;
    return BP_OK;
}

uint32_t GA_SendHeartMessage(const GA_SERVER_S &stServer, const GA_HEART_INFO_S &stInfo, std::string *pstrAnswer)
{
    // The sizes come in GB and go out in bytes. They are widened before multiplying, because 4 GB
    // already overflows 32 bits; 500 GB becomes 536870912000.
    const uint64_t u64Total = uint64_t{stInfo.u32TotalGB} * 1073741824ull;
    const uint64_t u64Free = uint64_t{stInfo.u32FreeGB} * 1073741824ull;
    char acBody[512];
    snprintf(acBody, sizeof(acBody),
             "<DVRHeart State=\"%u\" TotalSpace=\"%llu\" FreeSpace=\"%llu\" SlaveTotalSpace=\"%llu\" "
             "SlaveFreeSpace=\"%llu\" DeviceNo=\"0\">%s</DVRHeart><GetTicks/>",
             stInfo.u8State, static_cast<unsigned long long>(u64Total), static_cast<unsigned long long>(u64Free),
             static_cast<unsigned long long>(u64Total), static_cast<unsigned long long>(u64Free),
             CORE_XmlEscape(stInfo.szContent).c_str());
    std::string strRaw;
    // The only document sent with an answer wanted. An error from here or from the check of the
    // answer makes HeartSend try again.
    uint32_t u32Ret = SendFrame(stServer, GA_DocHead(stServer.szAgentID) + acBody + "</Agent>", true, &strRaw);
    if (u32Ret != BP_OK)
        return u32Ret;
    /* No answer within the wait: the heartbeat counts as sent and the
     * empty document is left to fail its parse, so the states stay. */
    if (strRaw.empty()) {
        pstrAnswer->clear();
        return BP_OK;
    }
    return GA_HeartAnswerDoc(strRaw, pstrAnswer);
}

uint32_t GA_HeartAnswerDoc(const std::string &strRaw, std::string *pstrDoc)
{
    // Stays 0 when not even a header came, and the log line below then reports a true length of 0.
    uint32_t u32True = 0;
    if (strRaw.size() >= GA_FRAME_HEAD_LEN) {
        const auto *pu8 = reinterpret_cast<const uint8_t *>(strRaw.data()) + 6;
        u32True = pu8[0] | (pu8[1] << 8) | (pu8[2] << 16) | (static_cast<uint32_t>(pu8[3]) << 24);
    }
    /* Exactly the bytes the header announces: an answer that ends early
     * or brings more is refused. */
    if (strRaw.size() < GA_FRAME_HEAD_LEN || strRaw.size() != u32True || memcmp(strRaw.data(), "QWCMD:", 6) != 0) {
        const auto u32Rec = static_cast<uint32_t>(strRaw.size());
        // Both numbers are logged without the header. The tests keep the unsigned subtraction from
        // wrapping to a huge value when fewer bytes came than a header has.
        GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Received msg count err, rec:%u, true len:%u.",
               u32Rec >= GA_FRAME_HEAD_LEN ? u32Rec - GA_FRAME_HEAD_LEN : 0,
               u32True >= GA_FRAME_HEAD_LEN ? u32True - GA_FRAME_HEAD_LEN : 0);
        return BP_E_GENERAL;
    }
    // The count is an upper limit: assign takes just what follows the header when that is shorter.
    pstrDoc->assign(strRaw, GA_FRAME_HEAD_LEN, GA_HEART_RSP_MAX - GA_FRAME_HEAD_LEN);
    /* handed on as text: it ends at its first NUL */
    pstrDoc->resize(strlen(pstrDoc->c_str()));
    return BP_OK;
}

uint32_t GA_SendAlarmMessage(const GA_SERVER_S &stServer, uint32_t u32Channel, uint32_t u32Type, const char *pszTime,
                             const char *pszGuid, const char *pszNote)
{
    // All three texts are needed for the attributes, so a null one is refused before anything is
    // sent. No answer is read, and BP_OK says only that the frame went out.
    if (pszTime == nullptr || pszGuid == nullptr || pszNote == nullptr)
        return BP_E_PARAM;
    const std::string strBody = "<OperationCmd Type=\"" + std::to_string(u32Type) + "\" Channel=\"" +
                                std::to_string(u32Channel) + "\" TriggerTime=\"" + CORE_XmlEscape(pszTime) +
                                "\" Note=\"" + CORE_XmlEscape(pszNote) + "\" GUID=\"" + CORE_XmlEscape(pszGuid) + "\"/>";
    return SendFrame(stServer, GA_DocHead(stServer.szAgentID) + strBody + "</Agent>", false, nullptr);
}

uint32_t GA_SendCaptureMessage(const GA_SERVER_S &stServer, uint32_t u32Type, uint32_t u32Channel,
                               const char *pszTime, const char *pszGuid, const char *pszNote,
                               const std::string &strPicture)
{
    // The three texts are used without a null test, here and below, so callers must pass real
    // strings.
    GA_LOG(BP_LOG_DETAIL, 0, "PicDescParam:Guid(%s),Note(%s),ChlIndex(%u), MsgType(%u)", pszGuid, pszNote, u32Channel,
           u32Type);
    GA_LOG(BP_LOG_DETAIL, 0, "TriggerTime(%s),ImageLenth(%u)", pszTime, static_cast<uint32_t>(strPicture.size()));
    std::string strDoc = GA_DocHead(stServer.szAgentID);
    strDoc += "<OperationCmd Type=\"" + std::to_string(u32Type) + "\" Channel=\"" + std::to_string(u32Channel) +
              "\" TriggerTime=\"" + CORE_XmlEscape(pszTime) + "\" Note=\"" + CORE_XmlEscape(pszNote) + "\" GUID=\"" +
              CORE_XmlEscape(pszGuid) + "\">";
    // The picture goes in unescaped as the element's content. It must already be text without
    // markup characters, which the output of GA_Base64 is. Its size counts towards the limit in
    // GA_BuildFrame, which refuses the whole document when it is too large.
    strDoc += strPicture;
    strDoc += "</OperationCmd></Agent>";
    return SendFrame(stServer, strDoc, false, nullptr);
}

uint32_t GA_SendOperLogMessage(const GA_SERVER_S &stServer, const std::vector<GA_OPER_CMD_S> &vecCmd)
{
    GA_LOG(BP_LOG_DETAIL, 0, "GAServerInfo:Addr(%s),AgentID(%s),ServerPort(%u),LogNum(%u).", stServer.szAddr,
           stServer.szAgentID, stServer.u16Port, static_cast<uint32_t>(vecCmd.size()));
    std::string strDoc = GA_DocHead(stServer.szAgentID);
    // At most GA_LOG_PAGE entries go into one document. Further ones are left out without an
    // error, so a caller with more has to split them over several calls.
    for (size_t i = 0; i < vecCmd.size() && i < GA_LOG_PAGE; i++)
        strDoc += OperCmd(vecCmd[i]);
    return SendFrame(stServer, strDoc + "</Agent>", false, nullptr);
}

uint32_t GA_SendManualOperMessage(const GA_SERVER_S &stServer, const GA_OPER_CMD_S &stCmd)
{
    // Uses the same element as a log entry, so a manual operation looks to the centre like a log
    // document with a single command.
    return SendFrame(stServer, GA_DocHead(stServer.szAgentID) + OperCmd(stCmd) + "</Agent>", false, nullptr);
}

namespace {

/* "<?xml" or an element's start first and a '>' last, blanks around. */
bool LooksLikeDocument(const char *pszText)
{
    // Looks only at the two ends and doesn't check the XML itself. A text such as "<OK/>" with a
    // line break behind it passes; an empty text, a leading comment or a text cut off before its
    // last '>' does not.
    const char *p = pszText;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        p++;
    if (p[0] != '<')
        return false;
    const bool bDecl = strncmp(p + 1, "?xml", 4) == 0;
    // p[0] is '<' here, so p[1] is at worst the ending NUL and may be read.
    const char c = p[1];
    if (!bDecl && !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'))
        return false;
    const char *pEnd = p + strlen(p);
    while (pEnd > p && (pEnd[-1] == ' ' || pEnd[-1] == '\t' || pEnd[-1] == '\r' || pEnd[-1] == '\n'))
        pEnd--;
    return pEnd > p + 1 && pEnd[-1] == '>';
}

} // namespace

// Reads the heartbeat answer into *pstResp. An OK element with NowTime is required, while GetImage
// and Ticks may be missing, which leaves u8Count or u8Expires at 0, read by GA_ProcHeartRespMsg as
// nothing to do. An element that is there but lacks an attribute fails the whole answer, and
// *pstResp may then be partly filled.
uint32_t GA_PUB_ProcHeartResp(const char *pszText, GA_HEART_RESP_S *pstResp)
{
    if (pszText == nullptr || pstResp == nullptr)
        return BP_E_PARAM;
    *pstResp = GA_HEART_RESP_S{};
    /* The loader keeps part of what it built from some malformed texts: a
     * text that is not shaped like a document never reaches it. */
    MxmlPtr pDoc(LooksLikeDocument(pszText) ? CLOUD_XmlLoadAnswer(pszText) : nullptr);
    if (pDoc == nullptr) {
        GA_LOG(BP_LOG_ERROR, BP_E_FAILED, "Load msg body string failed.");
        return BP_E_FAILED;
    }
    // Gives each parse failure below the same log line and code.
    auto fnFail = [] {
        GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%u]Failed to parse resp xml.", BP_E_GENERAL);
        return BP_E_GENERAL;
    };
    mxml_node_t *pstOk = mxmlFindElement(pDoc.get(), pDoc.get(), "OK", nullptr, nullptr, MXML_DESCEND);
    if (pstOk == nullptr) {
        GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "XML have no child node[%s].", "OK");
        return fnFail();
    }
    const char *pszNow = Attr(pstOk, "NowTime");
    if (pszNow == nullptr)
        return fnFail();
    struct tm stTm {};
    // A time in another form is no failure; u32Time just stays 0.
    if (strptime(pszNow, "%Y-%m-%d %H:%M:%S", &stTm) != nullptr) {
        // strptime doesn't set this field. With -1 the conversion works out by itself whether
        // summer time applies.
        stTm.tm_isdst = -1;
        pstResp->u32Time = static_cast<uint32_t>(BP_MkTime(&stTm));
    }
    std::string strList;
    if (mxml_node_t *pstImg = mxmlFindElement(pDoc.get(), pDoc.get(), "GetImage", nullptr, nullptr, MXML_DESCEND)) {
        const char *pszChl = Attr(pstImg, "Channel");
        // GUID is looked up only if Channel was found, so one null test covers both and a missing
        // Channel is logged just once.
        const char *pszGuid = pszChl == nullptr ? nullptr : Attr(pstImg, "GUID");
        if (pszGuid == nullptr)
            return fnFail();
        strList.assign(pszChl, strnlen(pszChl, 99));
        snprintf(pstResp->szGuid, sizeof(pstResp->szGuid), "%s", pszGuid);
        size_t ulPos = 0;
        // Splits the list at its commas and skips empty pieces: "1,3,,12" gives channels 1, 3 and
        // 12 with u8Count at 3. An end position of npos is replaced by the list's size, so the
        // last piece is taken like the others and the next start lies past the end. The loop also
        // stops when au8Chl is full, and the remaining channels are dropped.
        while (ulPos <= strList.size() && pstResp->u8Count < sizeof(pstResp->au8Chl)) {
            size_t ulEnd = strList.find(',', ulPos);
            if (ulEnd == std::string::npos)
                ulEnd = strList.size();
            if (ulEnd > ulPos)
                pstResp->au8Chl[pstResp->u8Count++] =
                    static_cast<uint8_t>(strtoul(strList.substr(ulPos, ulEnd - ulPos).c_str(), nullptr, 10));
            ulPos = ulEnd + 1;
        }
    }
    if (mxml_node_t *pstTicks = mxmlFindElement(pDoc.get(), pDoc.get(), "Ticks", nullptr, nullptr, MXML_DESCEND)) {
        const char *pszVal = Attr(pstTicks, "Value");
        if (pszVal == nullptr)
            return fnFail();
        pstResp->u8Expires = static_cast<uint8_t>(strtoul(pszVal, nullptr, 10));
    }
    GA_LOG(BP_LOG_DETAIL, 0, "#Resp msg#Expires[%u],Time[%s],ChlList[%s],Guid[%s].", pstResp->u8Expires, pszNow,
           strList.c_str(), pstResp->szGuid);
    return BP_OK;
}

// Two separate rules, and the first one that fits wins. The first reads au8Res as text, so subtype
// 516 with "D3" gives 1 whatever the main type is. The second applies to main type 1 and reads
// single bytes of the same field as numbers.
uint32_t GA_IpcFlag(const GA_OPT_LOG_S &stLog)
{
    if (stLog.u16Sub >= 516 && stLog.u16Sub <= 519 && stLog.au8Res[0] == 'D')
        return 1;
    if (stLog.u16Main == 1 && (stLog.au8Res[4] == 7 || stLog.au8Res[4] == 8) && stLog.au8Res[0] == 17)
        return 1;
    return 0;
}

// Puts a short source mark before the description from the describe file. A description that was
// not found is empty, and the result is then the mark alone.
uint32_t GA_PUB_GetOperationDescribe(const GA_OPT_LOG_S &stLog, std::string *pstrOut)
{
    std::string strText;
    const uint32_t u32Ret = GetXmlDescribe(stLog.u16Main, stLog.u16Sub, &strText);
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to get describe from xml.", u32Ret);
        return u32Ret;
    }
    char acPrefix[16] = {};
    if (stLog.u16Main == 1) {
        VMP_RES_CODE_S stRes;
        // au8Res is a plain byte array, so it is copied into the structure; reading it through a
        // cast pointer could break alignment and aliasing rules.
        memcpy(&stRes, stLog.au8Res, sizeof(stRes));
        // Other device types, and resource types besides 1, 7 and 8, leave the prefix empty. Type
        // 16 with resource 1 and mapping index 3 gives "A3", type 16 with resource 7 and channel 2
        // gives "A<-2", and type 17 with resource 8, mapping index 5 and channel 1 gives "D5->1".
        // The longest form, "D255->255", has 9 characters and just fits the size of 10.
        if (stRes.u8DevType == 16 || stRes.u8DevType == 17) {
            const char c = stRes.u8DevType == 16 ? 'A' : 'D';
            const char *pszArrow = stRes.u8ResType == 7 ? "<-" : "->";
            if (stRes.u8ResType == 1)
                snprintf(acPrefix, 10, "%c%u", c, stRes.u8MappingChlIndex);
            else if ((stRes.u8ResType == 7 || stRes.u8ResType == 8) && stRes.u8DevType == 16)
                snprintf(acPrefix, 10, "%c%s%u", c, pszArrow, stRes.u8ChlID);
            else if (stRes.u8ResType == 7 || stRes.u8ResType == 8)
                snprintf(acPrefix, 10, "%c%d%s%u", c, stRes.u8MappingChlIndex, pszArrow, stRes.u8ChlID);
        }
    } else {
        // Outside main type 1 the field is taken as text, which may fill all 8 bytes without a
        // NUL. The zeroed 16-byte prefix supplies the end.
        memcpy(acPrefix, stLog.au8Res, strnlen(reinterpret_cast<const char *>(stLog.au8Res), 8));
    }
    *pstrOut = std::string(acPrefix) + strText;
    if (pstrOut->size() > 199)
        pstrOut->resize(199);
    return BP_OK;
}

// Turns a log's main type and subtype into the Type number of the documents. Main types other than
// 1 and 3 are refused, and *pu16Type is then not written.
uint32_t GA_PUB_TransMsgType(uint16_t u16Main, uint16_t u16Sub, const BP_ADDR_S *pstAddr, uint16_t *pu16Type)
{
    if (u16Main == 1) {
        *pu16Type = (u16Sub == 201 || u16Sub == 206 || u16Sub == 403 || u16Sub == 412 || u16Sub == 414) ? 41 : 1;
        return BP_OK;
    }
    if (u16Main != 3) {
        GA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid main type[%u].", u16Main);
        return BP_E_PARAM;
    }
    if (u16Sub == 600) {
        *pu16Type = 19;
    } else if (u16Sub == 601) {
        *pu16Type = 20;
    } else if (u16Sub == 457) {
        // Subtype 457 depends on where the operation came from: 31 for the recorder itself, 32 for
        // other addresses. Without an address the text stays empty, which also gives 32.
        char szAddr[64] = {};
        if (pstAddr != nullptr)
            (void)BP_inet_ntop(pstAddr, szAddr, sizeof(szAddr));
        *pu16Type = strcmp(szAddr, "127.0.0.1") == 0 ? 31 : 32;
    } else {
        *pu16Type = 22;
    }
    GA_LOG(BP_LOG_DETAIL, 0, "Sub type[%u], msg type[%u].", u16Sub, *pu16Type);
    return BP_OK;
}

uint32_t GA_PUB_GetCaptureParam(uint32_t u32Kind, const char *pszText, uint32_t *pu32CapType, std::string *pstrNote)
{
    // u32Kind is the index, so the order of the rows is part of the interface and new kinds belong
    // at the end. Two rows share type 3, and only the prefix in the note tells them apart.
    static const struct {
        uint32_t u32CapType;
        const char *pszPrefix;
    } s_astKind[] = {
        {4, "测试图像："}, {33, "验收图像："}, {2, "维保图像："}, {3, "计划图像："},
        {3, "随机图像："}, {1, "告警图像："},
        /* a picture the operator asks for on the centre's behalf */
        {5, "手动图像："},
    };
    if (u32Kind >= sizeof(s_astKind) / sizeof(s_astKind[0])) {
        GA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Err action type[%u].", u32Kind);
        return BP_E_PARAM;
    }
    *pu32CapType = s_astKind[u32Kind].u32CapType;
    *pstrNote = std::string(s_astKind[u32Kind].pszPrefix) + (pszText == nullptr ? "" : pszText);
    // The limit is in bytes. Each prefix has five characters of 3 bytes, so 15 of the 199 are used
    // before the caller's text. A plain cut could fall inside a character, hence the call to
    // CORE_TruncateUTF8; the length is then taken again from where the text now ends.
    if (pstrNote->size() > 199) {
        pstrNote->resize(199);
        CORE_TruncateUTF8(199, pstrNote->data());
        pstrNote->resize(strlen(pstrNote->c_str()));
    }
    return BP_OK;
}

std::string GA_PUB_GetManualString(uint32_t u32Which, uint32_t u32Code)
{
    /* Kept in GB2312 as the operator consoles send them. */
    static const char *const s_apszMain[] = {
        "\xCA\xD3\xC6\xB5\xBC\xE0\xBF\xD8", /* video monitoring */
        "\xC9\xE8\xB1\xB8\xCE\xAC\xBB\xA4", /* device maintenance */
    };
    static const char *const s_apszSub[] = {
        "\xCA\xD3\xC6\xB5\xB6\xAA\xCA\xA7", /* video loss */
        "\xCD\xBC\xCF\xF1\xD2\xEC\xB3\xA3", /* picture abnormal */
        "\xC2\xBC\xCF\xF1\xB9\xCA\xD5\xCF", /* recording fault */
        "\xBB\xD8\xB7\xC5\xB9\xCA\xD5\xCF", /* playback fault */
        "\xC6\xE4\xCB\xFB\xB9\xCA\xD5\xCF", /* other fault */
        "\xD2\xD1\xD0\xDE\xB8\xB4",         /* repaired */
        "\xCE\xB4\xD0\xDE\xB8\xB4",         /* not repaired */
    };
    // 1 selects the main types; any other value selects the subtypes. Codes count from 0, and one
    // beyond its table gives an empty string, which callers have to expect.
    if (u32Which == 1) {
        if (u32Code >= 2) {
            GA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid maintype[%u], failed to get describe string.", u32Code);
            return {};
        }
        return GA_PUB_TransformToUtf8(s_apszMain[u32Code], static_cast<uint32_t>(strlen(s_apszMain[u32Code])));
    }
    if (u32Code >= sizeof(s_apszSub) / sizeof(s_apszSub[0])) {
        GA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid subtype[%u], failed to get describe string.", u32Code);
        return {};
    }
    return GA_PUB_TransformToUtf8(s_apszSub[u32Code], static_cast<uint32_t>(strlen(s_apszSub[u32Code])));
}

// Converts only what looks like double-byte text and returns the rest unchanged. The first 32
// bytes at most are checked in pairs, and a single pair outside the ranges settles it: "ab" fails
// at its first byte 0x61 and comes back as it was. A failed conversion gives an empty string.
std::string GA_PUB_TransformToUtf8(const char *pszText, uint32_t u32Len)
{
    const auto *pu8 = reinterpret_cast<const uint8_t *>(pszText);
    const uint32_t u32Scan = u32Len < 32 ? u32Len : 32;
    bool bGbk = u32Scan > 0;
    // i + 1 < u32Scan refuses a text of odd length within the scan, whose last byte would have no
    // partner.
    for (uint32_t i = 0; i < u32Scan && bGbk; i += 2)
        bGbk = i + 1 < u32Scan && pu8[i] >= 0x81 && pu8[i] <= 0xFE && pu8[i + 1] >= 0x40 && pu8[i + 1] <= 0xFE;
    if (!bGbk)
        return std::string(pszText, u32Len);
    // One byte more than the 32 offered to the converter, and zeroed, so the result has an end.
    // Four double-byte characters take 8 bytes going in and 12 coming out in UTF-8.
    char acOut[33] = {};
    if (CORE_GB2312_2_UTF8(pszText, u32Len, 32, acOut) != 1 || acOut[0] == '\0') {
        GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "GB2312 to UTF8 fail.");
        return {};
    }
    return std::string(acOut, strnlen(acOut, 32));
}

// Joins a fixed head, a random number from 0 to 99 and the local month, day and time. With 7 on 5
// March at 14:02:09 the tail is 70305140209. The number is not padded, so the tail has 11 or 12
// digits and no code should rely on a fixed length. An empty string means the local time was not
// available.
std::string GA_PUB_GUID_rand()
{
    static std::mutex s_mtx;
    static std::minstd_rand s_gen(std::random_device{}());
    uint32_t u32Rand = 0;
    {
        // The generator changes its state with each draw and is shared by all callers, so the draw
        // is made under the lock.
        std::lock_guard<std::mutex> lk(s_mtx);
        u32Rand = static_cast<uint32_t>(s_gen() % 100);
    }
    struct tm stTm {};
    if (BP_LocalTime(SYS_ClockRealTimeSec(), &stTm) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Falied to call localtime_r.");
        return {};
    }
    char acTime[32];
    strftime(acTime, sizeof(acTime), "%m%d%H%M%S", &stTm);
    return "00010010-0001-1020-8000-" + std::to_string(u32Rand) + acTime;
}
