/*
 * Subjects and bodies of the alarm and test mails, from the per-language
 * XML resource files; the alarm time in each language's style; the names
 * of the picture attachments.
 */
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <mxml.h>

#include "platform/bp/bp.h"
#include "platform/bp/bp_time.h"
#include "platform/sys/sys_path.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_xml.h"
#include "src/net/net_email.h"
#include "src/net/net_internal.h"

namespace {

// Builds mail texts by looking up named elements in one language's XML file and joining them with
// the values of the job. Both generators go through LoadLanguage, which opens and parses the file
// and finds its Email element, and then through ElementText for each piece of text. The parsed
// tree is owned by the generator and lives for one call, so nothing is cached between mails. The
// language number picks the file as well as the time format, and both have to agree on its
// meaning. The time text and picture name helpers need no file.
constexpr uint32_t kLangMax = 27;
// Counted in bytes of the file's encoding, not in characters.
constexpr size_t kAlarmTypeMax = 255;

// The index is the language number, so the order is fixed; __Email_GetTimeText switches on the
// same numbers. A new language needs kLangMax raised with it: too many entries do not compile, too
// few leave null pointers at the end.
const char *const kLangFile[kLangMax + 1] = {
    "/program/sysres/email/email_zh.xml", "/program/sysres/email/email_en.xml",
    "/program/sysres/email/email_zh_TW.xml", "/program/sysres/email/email_ja.xml",
    "/program/sysres/email/email_ko.xml", "/program/sysres/email/email_fr.xml",
    "/program/sysres/email/email_es.xml", "/program/sysres/email/email_ru.xml",
    "/program/sysres/email/email_de.xml", "/program/sysres/email/email_fa.xml",
    "/program/sysres/email/email_pl.xml", "/program/sysres/email/email_id.xml",
    "/program/sysres/email/email_th.xml", "/program/sysres/email/email_pt.xml",
    "/program/sysres/email/email_ar.xml", "/program/sysres/email/email_iw.xml",
    "/program/sysres/email/email_it.xml", "/program/sysres/email/email_el.xml",
    "/program/sysres/email/email_cs.xml", "/program/sysres/email/email_tr.xml",
    "/program/sysres/email/email_da.xml", "/program/sysres/email/email_no.xml",
    "/program/sysres/email/email_ro.xml", "/program/sysres/email/email_du.xml",
    "/program/sysres/email/email_sk.xml", "/program/sysres/email/email_hu.xml",
    "/program/sysres/email/email_bul.xml", "/program/sysres/email/email_cro.xml",
};

// Pairs an alarm type number with the name of its element below AlarmType in the language files.
struct ALARM_KEY_S {
    uint32_t u32Type;
    const char *pszKey;
};
// Type numbers have gaps, so the table is searched and not indexed. A type missing here still gets
// its mail, with an empty type text in the subject.
const ALARM_KEY_S kAlarmKey[] = {
    {1, "MotionDetection"}, {2, "VideoLoss"},   {3, "TamperDetection"}, {4, "AlarmInput"},  {5, "AbnorAudio"},
    {6, "LineDetect"},      {7, "FaceDetect"},  {8, "Intrusion"},       {201, "StoreError"}, {204, "ConflictIP"},
    {205, "DisconnNetwork"}, {206, "DiskOffline"}, {403, "DiskError"},   {404, "IllegalAccess"}, {409, "IpcOffline"},
    {410, "StorGoFull"},    {411, "StorFull"},  {417, "DiskGroupNoDisk"},
};

// Lets unique_ptr close the file on each way out of LoadLanguage, including a failed parse.
struct FILE_CLOSE_S {
    void operator()(FILE *pf) const { fclose(pf); }
};
using XML_PTR = CORE_XML_PTR;

/* The e-mail text file of a language, or nullptr when it has none. */
std::unique_ptr<FILE, FILE_CLOSE_S> OpenEmailLanguageXml(uint32_t u32Language)
{
    // An empty path stands for a language number above kLangMax. A file that cannot be opened
    // gives nullptr too, but without this log line.
    const std::string strPath = __Email_LanguageFile(u32Language);
    if (strPath.empty()) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to Open Xml Language is %u", u32Language);
        return nullptr;
    }
    return std::unique_ptr<FILE, FILE_CLOSE_S>(fopen(strPath.c_str(), "r"));
}

/* The loaded language file of an index: 0, 100 or 102. */
uint32_t LoadLanguage(uint32_t u32Language, XML_PTR *pTree, mxml_node_t **ppstEmail)
{
    // On success *ppstEmail points into the tree that *pTree owns, so the caller has to keep
    // *pTree alive as long as it uses the node.
    auto pf = OpenEmailLanguageXml(u32Language);
    if (pf == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to Open Email Xml. LanguageType is %u", u32Language);
        return BP_E_PARAM;
    }
    *pTree = CORE_XmlLoadFile(pf.get());
    if (*pTree == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "mxmlLoadFile failed");
        return BP_E_FAILED;
    }
    *ppstEmail = mxmlFindElement(pTree->get(), pTree->get(), "Email", nullptr, nullptr, MXML_DESCEND);
    // The search begins below the top node of the tree and does not test that node itself, so
    // Email has to be a descendant of it.
    if (*ppstEmail == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to find node[%s].", "Email");
        return BP_E_FAILED;
    }
    return BP_OK;
}

/* The whole text of an element below pstFrom: 0 or 100. */
uint32_t ElementText(mxml_node_t *pstFrom, mxml_node_t *pstTop, const char *pszName, std::string *pstrText)
{
    // The walk starts below pstFrom and may run on past it until pstTop is exhausted. Passing the
    // same node for both, as GetAlarmTypeXml does, confines it to that element.
    mxml_node_t *pst = mxmlFindElement(pstFrom, pstTop, pszName, nullptr, nullptr, MXML_DESCEND);
    if (pst == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to find node[%s].", pszName);
        return BP_E_FAILED;
    }
    mxml_node_t *pstChild = mxmlGetFirstChild(pst);
    // Only an opaque first child counts as text, which depends on how CORE_XmlLoadFile loads the
    // tree. An element without a child, with another node type first or with empty text is an
    // error, and *pstrText then keeps its old value.
    const char *pszText = pstChild != nullptr && mxmlGetType(pstChild) == MXML_OPAQUE ? mxmlGetOpaque(pstChild) : nullptr;
    if (pszText == nullptr || pszText[0] == '\0') {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Content Invalid.");
        return BP_E_FAILED;
    }
    *pstrText = pszText;
    return BP_OK;
}

/* __GetAlarmTypeXml: "" when the type has no key or the file lacks it. */
std::string GetAlarmTypeXml(mxml_node_t *pstEmail, mxml_node_t *pstTop, uint32_t u32Type)
{
    const char *pszKey = nullptr;
    for (const ALARM_KEY_S &st : kAlarmKey)
        if (st.u32Type == u32Type)
            pszKey = st.pszKey;
    // The key is looked up only inside AlarmType, so an element of the same name elsewhere in the
    // file cannot be taken for the type text.
    mxml_node_t *pstTypes = mxmlFindElement(pstEmail, pstTop, "AlarmType", nullptr, nullptr, MXML_DESCEND);
    if (pstTypes == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to find node[%s].", "AlarmType");
        return "";
    }
    std::string str;
    // An unknown type or missing text is no failure for the caller: the mail is still built, only
    // without the type's name.
    if (pszKey == nullptr || ElementText(pstTypes, pstTypes, pszKey, &str) != BP_OK)
        return "";
    return str.substr(0, kAlarmTypeMax);
}

// Alarm types whose subject and body name no channel or camera. Type 409 is in the key table but
// not here, so its mail does carry them.
bool NoChannel(uint32_t u32Type)
{
    for (uint32_t u : {201u, 204u, 205u, 206u, 403u, 404u, 410u, 411u, 417u})
        if (u == u32Type)
            return true;
    return false;
}

} // namespace

// The bound check comes first because the number is used as an array index: 27 is the last valid
// one, 28 gives an empty string.
std::string __Email_LanguageFile(uint32_t u32Language)
{
    if (u32Language > kLangMax)
        return "";
    return SYS_Path(kLangFile[u32Language]);
}

std::string __Email_GetTimeText(uint32_t u32Language, uint32_t u32Time)
{
    // struct tm counts years from 1900 and months from 0, hence the two corrections below: tm_year
    // 124 and tm_mon 4 become 2024 and 5.
    struct tm st {};
    (void)BP_LocalTime(u32Time, &st);
    const int y = st.tm_year + 1900, mo = st.tm_mon + 1, d = st.tm_mday, h = st.tm_hour, mi = st.tm_min,
              s = st.tm_sec;
    char sz[64];
    switch (u32Language) {
    case 0:
    case 3:
        snprintf(sz, sizeof(sz), "%d/%02d/%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
        break;
    // Twelve-hour clock, month first: 15:04:05 on 6 May 2024 gives "05/06/2024 03:04:05 PM", and
    // noon stays 12 with PM.
    case 1: {
        const bool bPm = h >= 12;
        const int h12 = h > 12 ? h - 12 : h;
        snprintf(sz, sizeof(sz), "%02d/%02d/%d %02d:%02d:%02d %s", mo, d, y, h12, mi, s, bPm ? "PM" : "AM");
        break;
    }
    case 2:
        snprintf(sz, sizeof(sz), "%02d/%02d/%d %02d:%02d:%02d", mo, d, y, h, mi, s);
        break;
    case 5:
    case 6:
    case 15:
    case 16:
        snprintf(sz, sizeof(sz), "%02d/%02d/%d %02d:%02d:%02d", d, mo, y, h, mi, s);
        break;
    case 7:
    case 8:
    case 18:
    case 19:
    case 21:
    case 22:
    case 24:
    case 26:
    case 27:
        snprintf(sz, sizeof(sz), "%02d.%02d.%d %02d:%02d:%02d", d, mo, y, h, mi, s);
        break;
    case 13:
    case 20:
    case 23:
        snprintf(sz, sizeof(sz), "%02d-%02d-%d %02d:%02d:%02d", d, mo, y, h, mi, s);
        break;
    case 25:
        snprintf(sz, sizeof(sz), "%d.%02d.%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
        break;
    // Also serves numbers above kLangMax, so each input yields a time text.
    default:
        snprintf(sz, sizeof(sz), "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
        break;
    }
    // The longest form with a four-digit year is the one with AM or PM, 22 characters, so the
    // limit of 23 leaves it whole.
    return std::string(sz).substr(0, 23);
}

// A null prefix counts as empty, and the name then starts with the underscore. Underscore, 14
// digits and ".jpg" take 19 of the 63 usable characters, so a prefix of up to 44 fits whole.
std::string __Email_GetPicName(uint32_t u32Time, const char *pszPrefix)
{
    struct tm st {};
    (void)BP_LocalTime(u32Time, &st);
    char sz[64];
    snprintf(sz, sizeof(sz), "%s_%02d%02d%02d%02d%02d%02d.jpg", pszPrefix != nullptr ? pszPrefix : "",
             st.tm_year + 1900, st.tm_mon + 1, st.tm_mday, st.tm_hour, st.tm_min, st.tm_sec);
    return sz;
}

// Works on local strings and moves them to the caller only at the end, so after an error both
// outputs are unchanged.
uint32_t __Generate_AlarmEmailBody(const EMAIL_ALARM_TEXT_S &stJob, std::string *pstrBody, std::string *pstrSubject)
{
    if (pstrBody == nullptr || pstrSubject == nullptr)
        return BP_E_PARAM;
    XML_PTR pTree;
    mxml_node_t *pstEmail = nullptr;
    uint32_t u32Ret = LoadLanguage(stJob.u32Language, &pTree, &pstEmail);
    if (u32Ret != BP_OK)
        return u32Ret;
    mxml_node_t *pstTop = pTree.get();
    std::string strSubject, strAlarm, strTime, strChannel, strCamera, strDevice, strSerial, strSnap;
    // All eight texts are required, even those this alarm will not use, such as SnapChannel
    // without a picture. The first one missing ends the call with its code.
    for (auto [pszName, pstr] : {std::pair{"AlarmSubject", &strSubject}, {"EmailAlarm", &strAlarm},
                                 {"AlarmTime", &strTime}, {"ChannelNo", &strChannel}, {"CameraName", &strCamera},
                                 {"DeviceName", &strDevice}, {"DeviceSerial", &strSerial},
                                 {"SnapChannel", &strSnap}})
        if ((u32Ret = ElementText(pstEmail, pstTop, pszName, pstr)) != BP_OK)
            return u32Ret;
    std::string strBody = strAlarm + "\n";
    // The bracket opened here is closed after the optional parts. A type 1 alarm with a picture
    // gives subject, "(", type text, ", " and channel, ", " and snapshot channel, ")"; type 201
    // without a picture has only the type text inside.
    strSubject += "(" + GetAlarmTypeXml(pstEmail, pstTop, stJob.u32AlarmType);
    strBody += strTime + __Email_GetTimeText(stJob.u32Language, stJob.u32AlarmTime) + "\n";
    if (!NoChannel(stJob.u32AlarmType)) {
        // Type 4 has no camera line in the body, but its subject still names the channel.
        if (stJob.u32AlarmType != 4)
            strBody += strCamera + stJob.strChlName + "\n";
        strSubject += ", " + strChannel + stJob.strChlDesc;
    }
    strBody += strDevice + stJob.strDevName + "\n" + strSerial + stJob.strDevSerial + "\n";
    if (stJob.bPicture)
        strSubject += ", " + strSnap + stJob.strSnapChl;
    strSubject += ")";
    *pstrBody = std::move(strBody);
    *pstrSubject = std::move(strSubject);
    return BP_OK;
}

// Uses the device's own language setting. The subject is stored before the body is looked up, so
// after a failure it may already be filled: use neither string unless the result is 0. Both
// pointers have to be valid, as they are not checked.
uint32_t __Generate_TestEmailBody(std::string *pstrBody, std::string *pstrSubject)
{
    CFG_DEV_LANG_S stLang{};
    uint32_t u32Ret = Cfg_Get(CFG_DEV_LANG_CMD, &stLang);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get device current lang");
        return u32Ret;
    }
    XML_PTR pTree;
    mxml_node_t *pstEmail = nullptr;
    if ((u32Ret = LoadLanguage(stLang.u8LangId, &pTree, &pstEmail)) != BP_OK ||
        (u32Ret = ElementText(pstEmail, pTree.get(), "TestSubject", pstrSubject)) != BP_OK)
        return u32Ret;
    return ElementText(pstEmail, pTree.get(), "EmailTest", pstrBody);
}
