/*
 * UPnP control point (net_upnp.h) on libupnp and its ixml parser. The
 * gateway's description and answers come from the LAN: every text taken
 * from them is bounded before use.
 */
#include "src/net/net_upnp.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <ixml.h>
#include <upnp.h>
#include <upnptools.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/drv/drv.h"
#include "src/frame/core_xml.h"
#include "src/net/net_internal.h"
#include "src/net/net_port_map.h"

namespace {

// With its terminator this fits the 256-byte buffer of Upnp_GetControlUrl. UPNP_JoinControlUrl
// keeps the joined URL within it too, so a stored control URL is not cut there.
constexpr size_t kUrlMax = 255;
// Chosen so that a value and its terminator fit a 64-byte buffer, as ExternalAddrOf needs. A
// longer value counts as missing.
constexpr size_t kValueMax = 63;
constexpr size_t kContentTypeLen = 256; /* the SDK writes up to its LINE_SIZE (180) */
// The root is searched at depth 0, so eight nested lists below it are still searched and a ninth
// is not. This bounds the recursion whatever the gateway nests.
constexpr uint32_t kMaxDepth = 8; /* nested device lists followed */

/* Preference among the WAN connection services of a device. */
const char *const s_apszServices[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
    "urn:schemas-upnp-org:service:WANIPConnection:2",
};

// Written by Callback and by Upnp_Init and Upnp_Deinit. An empty strUrl is the sole mark of "no
// gateway", so strType means something only while strUrl is set.
struct UPNP_STATE_S {
    std::mutex mtx;           /* the control URL and the description walk */
    // -1 while no client is registered; Upnp_Deinit unregisters on any other value.
    UpnpClient_Handle hClient = -1;
    std::string strUrl;       /* control URL; empty while no gateway */
    std::string strType;      /* its service type */
    // Set once UpnpInit2 has succeeded, which means that an UpnpFinish is still owed.
    bool bStarted = false;
};
// Built on first use, which the language makes thread-safe, so no start-up order has to be kept.
UPNP_STATE_S &State()
{
    static UPNP_STATE_S s;
    return s;
}

/* A gateway's text for the SDK's reader. That reader keeps a text that
 * follows the document's element out of reach of any free (about 120
 * bytes each time, and a gateway's description is fetched on every
 * announcement): the text is read by our own reader first, refused when
 * it is not well-formed or holds text beside its elements, and the SDK
 * reads it as written back, which ends with its last element. nullptr
 * when refused. */
IXML_Document *ParseGatewayText(const char *pszXml)
{
    if (pszXml == nullptr)
        return nullptr;
    const CORE_XML_PTR pDoc = CORE_XmlLoad(pszXml, strlen(pszXml));
    if (pDoc == nullptr)
        return nullptr;
    // Looks at the top level only. Blanks between or after the elements pass, so a description
    // ending in a newline is accepted, while "abc" after the last element refuses the whole text.
    // A node that is neither an element nor opaque text gives nullptr here and refuses it as well.
    for (mxml_node_t *p = mxmlGetFirstChild(pDoc.get()); p != nullptr; p = mxmlGetNextSibling(p)) {
        if (mxmlGetType(p) == MXML_ELEMENT)
            continue;
        const char *psz = mxmlGetOpaque(p);
        if (psz == nullptr || psz[strspn(psz, " \t\r\n")] != '\0')
            return nullptr;
    }
    std::string strText;
    // The SDK gets the saved copy, not pszXml, so what it parses is what was checked above. The
    // caller owns the document and frees it with ixmlDocument_free.
    return CORE_XmlSave(pDoc.get(), &strText) ? ixmlParseBuffer(strText.c_str()) : nullptr;
}

// The local name leaves out a namespace prefix, so "u:device" compares as "device". A node without
// a local name is compared by its full name.
const char *NameOf(IXML_Node *pst)
{
    const char *psz = ixmlNode_getLocalName(pst);
    return psz != nullptr ? psz : ixmlNode_getNodeName(pst);
}

/* The first element child of that name. */
IXML_Node *Child(IXML_Node *pstParent, const char *pszName)
{
    for (IXML_Node *p = ixmlNode_getFirstChild(pstParent); p != nullptr; p = ixmlNode_getNextSibling(p))
        if (ixmlNode_getNodeType(p) == eELEMENT_NODE && strcmp(NameOf(p), pszName) == 0)
            return p;
    return nullptr;
}

/* The text of an element, bounded; empty when none or too long. */
std::string TextOf(IXML_Node *pst, size_t ulMax)
{
    // Accepts a null element, so the result of Child can be passed straight in. Only the first
    // child is read: an element whose first child is another element has no text here.
    IXML_Node *pstText = pst != nullptr ? ixmlNode_getFirstChild(pst) : nullptr;
    const char *psz = pstText != nullptr ? ixmlNode_getNodeValue(pstText) : nullptr;
    // Looks at one character more than allowed to tell a full value from one that is too long:
    // with a limit of 63, 63 characters pass and 64 give an empty string. Nothing is ever
    // shortened, since a cut URL or address would be a different one.
    if (psz == nullptr || strnlen(psz, ulMax + 1) > ulMax)
        return "";
    return psz;
}

/* Searches the devices among the elements under pstList for a WAN
 * connection service, descending into device lists. */
IXML_Node *FindService(IXML_Node *pstList, uint32_t u32Depth, std::string *pstrType)
{
    // Checked on entry, so the recursion below needs no check of its own.
    if (u32Depth > kMaxDepth)
        return nullptr;
    for (IXML_Node *pstDev = ixmlNode_getFirstChild(pstList); pstDev != nullptr;
         pstDev = ixmlNode_getNextSibling(pstDev)) {
        if (ixmlNode_getNodeType(pstDev) != eELEMENT_NODE || strcmp(NameOf(pstDev), "device") != 0)
            continue;
        // The wanted types form the outer loop, so preference beats document order: with a
        // WANPPPConnection:1 listed before a WANIPConnection:1, the latter is returned. Among
        // services of the same type the first one wins.
        if (IXML_Node *pstServices = Child(pstDev, "serviceList"))
            for (const char *pszWant : s_apszServices)
                for (IXML_Node *p = ixmlNode_getFirstChild(pstServices); p != nullptr; p = ixmlNode_getNextSibling(p))
                    if (ixmlNode_getNodeType(p) == eELEMENT_NODE && strcmp(NameOf(p), "service") == 0 &&
                        TextOf(Child(p, "serviceType"), kUrlMax) == pszWant) {
                        *pstrType = pszWant;
                        return p;
                    }
        // Reached when this device itself offers none of the wanted services. The first device of
        // a list decides the outcome: the search goes on in its own deviceList or ends here.
        IXML_Node *pstSub = Child(pstDev, "deviceList");
        if (pstSub == nullptr)
            return nullptr;
        return FindService(pstSub, u32Depth + 1, pstrType);
    }
    return nullptr;
}

bool FromDocument(IXML_Document *pstDoc, const char *pszLocation, std::string *pstrUrl, std::string *pstrType)
{
    // Comments or processing instructions may stand before the document element, so the first
    // element is looked for instead of taking the first child.
    IXML_Node *pstRoot = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node *>(pstDoc));
    while (pstRoot != nullptr && ixmlNode_getNodeType(pstRoot) != eELEMENT_NODE)
        pstRoot = ixmlNode_getNextSibling(pstRoot);
    if (pstRoot == nullptr)
        return false;
    // URLBase is optional in a description. Without it, the address the description was fetched
    // from serves as the base.
    std::string strBase = TextOf(Child(pstRoot, "URLBase"), kUrlMax);
    if (strBase.empty()) {
        const std::string strLoc = pszLocation != nullptr ? pszLocation : "";
        const size_t ulSlash = strLoc.size() > 7 ? strLoc.find('/', 7) : std::string::npos;
        if (ulSlash == std::string::npos || ulSlash > kUrlMax)
            return false;
        strBase = strLoc.substr(0, ulSlash);
    }
    std::string strType;
    IXML_Node *pstService = FindService(pstRoot, 0, &strType);
    const std::string strControl = TextOf(Child(pstService, "controlURL"), kUrlMax);
    if (pstService == nullptr || strControl.empty())
        return false;
    *pstrUrl = UPNP_JoinControlUrl(strBase, strControl);
    *pstrType = strType;
    // The join gives an empty string when the result is too long, and that fails the whole
    // description. Both outputs have been overwritten by then, so a caller may use them only on
    // true.
    return !pstrUrl->empty();
}

// Called by the SDK on its own threads, which is why the shared strings are touched only under the
// mutex. Failures end quietly with 0: the gateway stays unknown until a later announcement or
// search result.
int Callback(Upnp_EventType enType, const void *pvEvent, void *)
{
    UPNP_STATE_S &st = State();
    if (enType == UPNP_DISCOVERY_ADVERTISEMENT_ALIVE || enType == UPNP_DISCOVERY_SEARCH_RESULT) {
        const char *pszLoc = UpnpDiscovery_get_Location_cstr(static_cast<const UpnpDiscovery *>(pvEvent));
        // Held across the download and the parse. A second announcement arriving meanwhile waits,
        // then finds the URL set and fetches nothing. Callers of UrlOrSearch wait for the same
        // time.
        std::lock_guard<std::mutex> lk(st.mtx);
        NET_LOG(BP_LOG_DETAIL, BP_OK, "pcControlURL:%s Location:%s", st.strUrl.c_str(), pszLoc);
        // The first usable gateway is kept: further announcements are ignored until a byebye,
        // Upnp_Init or Upnp_Deinit clears the URL.
        if (!st.strUrl.empty() || pszLoc == nullptr || strnlen(pszLoc, kUrlMax + 1) > kUrlMax)
            return 0;
        /* The text first, checked before the SDK's reader sees it (a
         * gateway's description is any text; see SafeForIxml). */
        char *pszText = nullptr;
        char szContentType[kContentTypeLen] = {};
        if (UpnpDownloadUrlItem(pszLoc, &pszText, szContentType) != UPNP_E_SUCCESS || pszText == nullptr)
            return 0;
        std::string strUrl, strType;
        // Parsed into local strings, so the shared URL and type are replaced together and only by
        // a complete result.
        if (UPNP_ParseDescription(pszText, pszLoc, &strUrl, &strType)) {
            st.strUrl = strUrl;
            st.strType = strType;
        } else {
            st.strUrl.clear();
        }
        // The SDK allocates the downloaded text and leaves it to the caller to free.
        free(pszText);
    } else if (enType == UPNP_DISCOVERY_ADVERTISEMENT_BYEBYE) {
        std::lock_guard<std::mutex> lk(st.mtx);
        NET_LOG(BP_LOG_DETAIL, BP_OK, "pcCtrlURL is %s", st.strUrl.c_str());
        // With the URL empty, the next announcement or search result is fetched again, and
        // UrlOrSearch starts searches again.
        st.strUrl.clear();
    }
    return 0;
}

/* The interface that holds the address (the SDK binds by interface). */
std::string IfOf(const char *pszIp)
{
    // Parsed to binary, so addresses are compared as numbers in network byte order and not as
    // text.
    in_addr stWant{};
    if (inet_pton(AF_INET, pszIp, &stWant) != 1)
        return "";
    ifaddrs *pstList = nullptr;
    if (getifaddrs(&pstList) != 0)
        return "";
    std::string strIf;
    // Entries without an address have a null ifa_addr and are passed over. The first match fills
    // strIf, which ends the loop.
    for (ifaddrs *p = pstList; p != nullptr && strIf.empty(); p = p->ifa_next)
        if (p->ifa_addr != nullptr && p->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<sockaddr_in *>(p->ifa_addr)->sin_addr.s_addr == stWant.s_addr)
            strIf = p->ifa_name;
    freeifaddrs(pstList);
    return strIf;
}

/* The control URL and type, or a new search when none is known yet:
 * 0 with the URL (possibly empty), else the search's error (logged; the
 * check's line names no URL). */
int32_t UrlOrSearch(std::string *pstrUrl, std::string *pstrType, bool bCheck = false)
{
    // Copies the strings under the lock and lets it go, so the caller can send a slow request
    // without holding up Callback.
    UPNP_STATE_S &st = State();
    {
        std::lock_guard<std::mutex> lk(st.mtx);
        *pstrUrl = st.strUrl;
        *pstrType = st.strType;
    }
    if (!pstrUrl->empty())
        return 0;
    // The search only starts here; its results arrive later through Callback. This call therefore
    // returns 0 with an empty URL, and callers must handle that case; a later call picks up the
    // gateway. The 2 is the number of seconds devices may spread their answers over.
    const int32_t s32Ret = UpnpSearchAsync(st.hClient, 2, UPNP_SEARCH_TARGET, nullptr);
    if (s32Ret != 0 && bCheck)
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Upnp Search Async failed, iRet %d.", s32Ret);
    else if (s32Ret != 0)
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Upnp Search Async failed, iRet %d, pcControlURL %s.", s32Ret, "");
    return s32Ret;
}

/* The serial number as mapping description; "NVR" when none. */
std::string Description()
{
    DRV_SYS_BASIC_INFO_S stInfo{};
    const uint32_t u32Ret = DRV_SysCtl(DRV_SYS_GET_BASIC_INFO, &stInfo, sizeof(stInfo));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get dev SN. ret is %u", u32Ret);
        return "NVR";
    }
    // The length is bounded because the serial number may fill its field without a terminator.
    const std::string str(stInfo.szSerialNo, strnlen(stInfo.szSerialNo, 32));
    return str.empty() ? "NVR" : str;
}

/* An action with its arguments (name, value; nullptr values empty). */
IXML_Document *MakeAction(const char *pszAction, const std::string &strType,
                          std::initializer_list<std::pair<const char *, std::string>> lstArgs)
{
    // Starts with an action without arguments and adds them in list order. If one cannot be added,
    // the half-built document is freed and nullptr returned, which Send reports as out of memory.
    // The caller can thus pass the result on unchecked.
    IXML_Document *pstDoc = UpnpMakeAction(pszAction, strType.c_str(), 0, nullptr);
    for (const auto &[pszName, strValue] : lstArgs)
        if (pstDoc != nullptr && UpnpAddToAction(&pstDoc, pszAction, strType.c_str(), pszName, strValue.c_str()) != 0) {
            ixmlDocument_free(pstDoc);
            return nullptr;
        }
    return pstDoc;
}

// Takes over pstAction and frees it on success and on failure, so a caller must not touch it
// afterwards. The answer belongs to the caller, who tests the pointer itself and not the return
// value before freeing it.
int32_t Send(const std::string &strUrl, const std::string &strType, IXML_Document *pstAction,
             IXML_Document **ppstAnswer)
{
    *ppstAnswer = nullptr;
    if (pstAction == nullptr)
        return UPNP_E_OUTOF_MEMORY;
    const int32_t s32Ret =
        UpnpSendAction(State().hClient, strUrl.c_str(), strType.c_str(), nullptr, pstAction, ppstAnswer);
    ixmlDocument_free(pstAction);
    return s32Ret;
}

/* A value of an answer: the text of the named child of its first element. */
std::string AnswerValue(IXML_Document *pstAnswer, const char *pszName)
{
    // The first child of the answer is the response element, and its children are the output
    // arguments. A missing, empty or overlong value gives an empty string.
    IXML_Node *pstTop = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node *>(pstAnswer));
    return pstTop != nullptr ? TextOf(Child(pstTop, pszName), kValueMax) : "";
}

/* What an answer to GetSpecificPortMappingEntry says of a mapping of
 * u16InPort to pszOwnIp under our description. */
uint32_t JudgeMapping(IXML_Document *pstAnswer, uint16_t u16InPort, const char *pszOwnIp, const std::string &strOwnDesc,
                      const CFG_PORT_S *pstPorts)
{
    const std::string strDesc = AnswerValue(pstAnswer, "NewPortMappingDescription");
    const std::string strClient = AnswerValue(pstAnswer, "NewInternalClient");
    const std::string strInPort = AnswerValue(pstAnswer, "NewInternalPort");
    const uint32_t u32AnsPort = static_cast<uint32_t>(strtoul(strInPort.c_str(), nullptr, 10));
    // An empty port text would parse as 0, so it is excluded before the comparison.
    const bool bSamePort = !strInPort.empty() && u32AnsPort == u16InPort;
    const bool bSameClient = strClient == std::string(pszOwnIp, strnlen(pszOwnIp, 64));
    // The mapping does not carry our description. It still counts as good when it leads to our
    // address and port, whoever made it; otherwise the external port belongs to someone else.
    if (strDesc.empty() || strDesc != strOwnDesc)
        return bSamePort && bSameClient ? BP_OK : UPNP_E_TAKEN;
    // Our description but another address: the entry is ours from a time when we had a different
    // address.
    if (!bSameClient)
        return UPNP_E_OLD;
    if (bSamePort)
        return BP_OK;
    // Our description and address, but another internal port. The first six 16-bit values at
    // pstPorts are compared with it, so the structure must start with these 12 bytes. If the
    // answer says 8080 where 80 is asked for, the result is UPNP_E_TAKEN when 8080 is among the
    // six and UPNP_E_OLD when it is not.
    for (uint32_t i = 0; i < 6; i++) {
        uint16_t u16 = 0;
        memcpy(&u16, reinterpret_cast<const uint8_t *>(pstPorts) + i * 2, 2);
        if (u16 == u32AnsPort)
            return UPNP_E_TAKEN;
    }
    return UPNP_E_OLD;
}

/* The address an answer to GetExternalIPAddress gives: 0 with the text,
 * else 100. */
int32_t ExternalAddrOf(IXML_Document *pstAnswer, char szAddr[64])
{
    const std::string strAddr = AnswerValue(pstAnswer, "NewExternalIPAddress");
    if (strAddr.empty())
        return UPNP_E_NOANSWER;
    // AnswerValue returns at most 63 characters, so the text fits with its terminator. On failure
    // szAddr is left as it was.
    snprintf(szAddr, 64, "%s", strAddr.c_str());
    return 0;
}

// 1 is TCP; any other number is treated as UDP.
const char *Proto(uint32_t u32Proto)
{
    return u32Proto == 1 ? "TCP" : "UDP";
}

} // namespace

std::string UPNP_JoinControlUrl(const std::string &strBase, const std::string &strControl)
{
    std::string str;
    if (strControl.rfind("http://", 0) == 0 || strControl.rfind("https://", 0) == 0) {
        str = strControl;
    } else {
        str = strBase;
        if (!str.empty() && str.back() == '/')
            str.pop_back();
        if (strControl.empty() || strControl[0] != '/')
            str += '/';
        str += strControl;
    }
    // Each part may be within the limit and the sum still beyond it. Empty means refused, and
    // FromDocument relies on that.
    return str.size() <= kUrlMax ? str : "";
}

// Works on text alone and reaches no network; Callback uses it on what it has downloaded. The
// results are copied into strings, so the document can be freed before returning.
bool UPNP_ParseDescription(const char *pszXml, const char *pszLocation, std::string *pstrUrl, std::string *pstrType)
{
    IXML_Document *pstDoc = ParseGatewayText(pszXml);
    if (pstDoc == nullptr)
        return false;
    const bool bOk = FromDocument(pstDoc, pszLocation, pstrUrl, pstrType);
    ixmlDocument_free(pstDoc);
    return bOk;
}

// Applies the same judgement as Upnp_CheckPortMap, but to an answer given as text. pszOwnDesc must
// not be null, since it is turned into a std::string.
uint32_t UPNP_JudgeMappingAnswer(const char *pszXml, uint16_t u16InPort, const char *pszOwnIp, const char *pszOwnDesc,
                                 const CFG_PORT_S *pstPorts)
{
    IXML_Document *pstDoc = ParseGatewayText(pszXml);
    if (pstDoc == nullptr)
        return UPNP_E_NOANSWER;
    const uint32_t u32Ret = JudgeMapping(pstDoc, u16InPort, pszOwnIp, pszOwnDesc, pstPorts);
    ixmlDocument_free(pstDoc);
    return u32Ret;
}

// The text form of the reading done in Upnp_GetExternalIpAddr. szAddr is written only when 0 is
// returned.
int32_t UPNP_ExternalAddrOfAnswer(const char *pszXml, char szAddr[64])
{
    IXML_Document *pstDoc = ParseGatewayText(pszXml);
    if (pstDoc == nullptr)
        return UPNP_E_NOANSWER;
    const int32_t s32Ret = ExternalAddrOf(pstDoc, szAddr);
    ixmlDocument_free(pstDoc);
    return s32Ret;
}

// Brings the SDK up in three steps: start, register Callback, search. BP_OK means only that the
// search is under way; the gateway becomes known later through Callback. SDK errors are negative
// and come back as unsigned, so -1 reads as 4294967295.
uint32_t Upnp_Init(const char *pszOwnIp, uint16_t u16Port)
{
    UPNP_STATE_S &st = State();
    {
        std::lock_guard<std::mutex> lk(st.mtx);
        // A URL left from an earlier start would also make Callback ignore the gateway found now.
        st.strUrl.clear();
    }
    /* Only on the interface of the own address: never on whatever
     * interface the SDK would pick. */
    const std::string strIf = IfOf(pszOwnIp);
    if (strIf.empty()) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to UpnpInit, u32Ret %u.", static_cast<uint32_t>(UPNP_E_INVALID_INTERFACE));
        return static_cast<uint32_t>(UPNP_E_INVALID_INTERFACE);
    }
    int32_t s32Ret = UpnpInit2(strIf.c_str(), u16Port);
    if (s32Ret != UPNP_E_SUCCESS) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to UpnpInit, u32Ret %u.", static_cast<uint32_t>(s32Ret));
        // Called directly, because bStarted is not set yet and Upnp_Deinit would leave it out.
        UpnpFinish();
        return static_cast<uint32_t>(s32Ret);
    }
    // Set before the registration, so that Upnp_Deinit finishes the SDK if a later step fails.
    st.bStarted = true;
    if ((s32Ret = UpnpRegisterClient(Callback, &st.hClient, &st.hClient)) != UPNP_E_SUCCESS) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to UpnpRegisterClient, u32Ret %u.", static_cast<uint32_t>(s32Ret));
        // Makes Upnp_Deinit skip the unregistering, as there is no client to remove.
        st.hClient = -1;
        Upnp_Deinit();
        return static_cast<uint32_t>(s32Ret);
    }
    if ((s32Ret = UpnpSearchAsync(st.hClient, 1, UPNP_SEARCH_TARGET, nullptr)) != UPNP_E_SUCCESS) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to UpnpSearchAsync, u32Ret %u, pcControlURL %s.",
                static_cast<uint32_t>(s32Ret), "");
        // The client is registered by now, so this undoes both the registration and the start.
        Upnp_Deinit();
        return static_cast<uint32_t>(s32Ret);
    }
    return BP_OK;
}

// Undoes whatever part of Upnp_Init was reached, guided by hClient and bStarted. Both are reset,
// so a second call makes no SDK call. The client goes before the SDK itself is finished.
void Upnp_Deinit()
{
    UPNP_STATE_S &st = State();
    if (st.hClient != -1)
        (void)UpnpUnRegisterClient(st.hClient);
    st.hClient = -1;
    {
        // Locked only for the clearing. Callback takes the same mutex on the SDK's threads, so
        // holding it through the SDK's shutdown could block both sides.
        std::lock_guard<std::mutex> lk(st.mtx);
        st.strUrl.clear();
    }
    if (st.bStarted)
        UpnpFinish();
    st.bStarted = false;
}

int32_t Upnp_SetPortMap(uint16_t u16OutPort, uint16_t u16InPort, uint32_t u32Proto, const char *pszInIp)
{
    std::string strUrl, strType;
    int32_t s32Ret = UrlOrSearch(&strUrl, &strType);
    if (s32Ret != 0)
        return s32Ret;
    if (strUrl.empty())
        return UPNP_E_INVALID_PARAM; /* a later call finds what the search brings */
    IXML_Document *pstAnswer = nullptr;
    // The empty remote host admits any sender and lease 0 asks for a mapping without expiry. The
    // description is what JudgeMapping later recognises our own entries by.
    s32Ret = Send(strUrl, strType,
                  MakeAction("AddPortMapping", strType,
                             {{"NewRemoteHost", ""},
                              {"NewExternalPort", std::to_string(u16OutPort)},
                              {"NewProtocol", Proto(u32Proto)},
                              {"NewInternalPort", std::to_string(u16InPort)},
                              {"NewInternalClient", pszInIp},
                              {"NewEnabled", "1"},
                              {"NewPortMappingDescription", Description()},
                              {"NewLeaseDuration", "0"}}),
                  &pstAnswer);
    // The content of the answer is not used; the return code alone decides.
    if (pstAnswer != nullptr)
        ixmlDocument_free(pstAnswer);
    if (s32Ret != 0)
        NET_LOG(BP_LOG_DETAIL, BP_E_FAILED,
                "set upnp fail. iRet:%d acUrl:%s u16Outport:%hu, u16Inport:%hu pszSrcIp:%s", s32Ret, strUrl.c_str(),
                u16OutPort, u16InPort, pszInIp);
    return s32Ret;
}

void Upnp_DeletePortMap(uint16_t u16OutPort, uint32_t u32Proto, const char *pszLabel)
{
    UPNP_STATE_S &st = State();
    // Held until the gateway has answered, because the URL and type are used in place and not
    // copied. Callback and other users of the URL wait meanwhile. Unlike the other requests, a
    // missing URL starts no search and just counts as a failed delete.
    std::lock_guard<std::mutex> lk(st.mtx);
    IXML_Document *pstAnswer = nullptr;
    const int32_t s32Ret =
        st.strUrl.empty() ? UPNP_E_INVALID_PARAM
                          : Send(st.strUrl, st.strType,
                                 MakeAction("DeletePortMapping", st.strType,
                                            {{"NewRemoteHost", ""},
                                             {"NewExternalPort", std::to_string(u16OutPort)},
                                             {"NewProtocol", Proto(u32Proto)}}),
                                 &pstAnswer);
    if (pstAnswer != nullptr)
        ixmlDocument_free(pstAnswer);
    if (s32Ret == 0)
        NET_LOG(BP_LOG_NOTICE, BP_OK, "Del port map %s[%hu] success", pszLabel, u16OutPort);
    else
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to Delete port map %s[%hu] ret[%d]", pszLabel, u16OutPort, s32Ret);
}

// Asks the gateway for its entry on this external port and lets JudgeMapping compare it with what
// we want. Whatever prevents an answer, be it a failed search, no gateway yet or a refused
// request, becomes UPNP_E_NOANSWER.
uint32_t Upnp_CheckPortMap(uint16_t u16OutPort, uint16_t u16InPort, uint32_t u32Proto, const char *pszOwnIp,
                           const CFG_PORT_S *pstPorts)
{
    std::string strUrl, strType;
    int32_t s32Ret = UrlOrSearch(&strUrl, &strType, true);
    if (s32Ret != 0)
        return UPNP_E_NOANSWER;
    IXML_Document *pstAnswer = nullptr;
    if (!strUrl.empty())
        s32Ret = Send(strUrl, strType,
                      MakeAction("GetSpecificPortMappingEntry", strType,
                                 {{"NewRemoteHost", ""},
                                  {"NewExternalPort", std::to_string(u16OutPort)},
                                  {"NewProtocol", Proto(u32Proto)}}),
                      &pstAnswer);
    // When no gateway is known nothing was sent, and the line logs iRet 0 with an empty URL.
    if (strUrl.empty() || s32Ret != 0 || pstAnswer == nullptr) {
        NET_LOG(BP_LOG_DETAIL, BP_E_FAILED,
                "Upnp check fail, iRet:%d, pcControlURL %s. u16Outport:%hu u16Inport:%hu pszSrcIp:%s", s32Ret,
                strUrl.c_str(), u16OutPort, u16InPort, pszOwnIp);
        if (pstAnswer != nullptr)
            ixmlDocument_free(pstAnswer);
        return UPNP_E_NOANSWER;
    }
    const uint32_t u32Ret = JudgeMapping(pstAnswer, u16InPort, pszOwnIp, Description(), pstPorts);
    ixmlDocument_free(pstAnswer);
    return u32Ret;
}

int32_t Upnp_GetExternalIpAddr(char szAddr[64])
{
    std::string strUrl, strType;
    int32_t s32Ret = UrlOrSearch(&strUrl, &strType);
    if (s32Ret != 0)
        return s32Ret;
    if (strUrl.empty())
        return UPNP_E_NOANSWER;
    IXML_Document *pstAnswer = nullptr;
    // This action has no input arguments, so the SDK's call is enough; a nullptr from it is
    // handled by Send.
    s32Ret = Send(strUrl, strType, UpnpMakeAction("GetExternalIPAddress", strType.c_str(), 0, nullptr), &pstAnswer);
    if (s32Ret != 0 || pstAnswer == nullptr) {
        if (pstAnswer != nullptr)
            ixmlDocument_free(pstAnswer);
        // Errors of the request are folded into one code here, while a search that could not start
        // returned its SDK code above.
        return UPNP_E_NOANSWER;
    }
    const int32_t s32Addr = ExternalAddrOf(pstAnswer, szAddr);
    ixmlDocument_free(pstAnswer);
    return s32Addr;
}

uint32_t Upnp_GetControlUrl(char szUrl[256])
{
    UPNP_STATE_S &st = State();
    // The string is read in place, so the lock has to last until the copy is done.
    std::lock_guard<std::mutex> lk(st.mtx);
    if (st.strUrl.empty())
        return 0;
    snprintf(szUrl, 256, "%s", st.strUrl.c_str());
    return 1;
}

/* ---- Maintenance commands ---- */

namespace {

/* The gateway's control URL, searching when none is known; false (printed)
 * when the search cannot start. */
bool MtUrl(uint32_t hMod, std::string *pstrUrl, std::string *pstrType)
{
    // True does not promise a URL: when the search has only just started, pstrUrl is still empty.
    const int32_t s32Ret = UrlOrSearch(pstrUrl, pstrType);
    if (s32Ret != 0)
        BP_MtPrint(hMod, "\n\rFailed to find IGD Device ret[%d]\n\r", s32Ret);
    return s32Ret == 0;
}

std::string DocText(IXML_Document *pstDoc)
{
    if (pstDoc == nullptr)
        return "";
    // The SDK allocates this text; it is copied into the string and then given back with the SDK's
    // own function.
    DOMString psz = ixmlDocumenttoString(pstDoc);
    std::string str = psz != nullptr ? psz : "";
    ixmlFreeDOMString(psz);
    return str;
}

/* One action sent with request and answer printed. */
void MtExchange(uint32_t hMod, const std::string &strUrl, const std::string &strType, IXML_Document *pstAction)
{
    // Takes over pstAction, which Send frees.
    if (pstAction == nullptr) {
        BP_MtPrint(hMod, "\n\rActionNode is null!\n\r");
        return;
    }
    // Printed before sending, because the document no longer exists once Send returns.
    BP_MtPrint(hMod, "\n\r\n\rSend Message to router:\n\r\n\r%s\n\r", DocText(pstAction).c_str());
    IXML_Document *pstAnswer = nullptr;
    const int32_t s32Ret = Send(strUrl, strType, pstAction, &pstAnswer);
    if (pstAnswer == nullptr) {
        BP_MtPrint(hMod, "\n\r\n\rReceive Message from router:\n\rret:%d\n\r", s32Ret);
        return;
    }
    BP_MtPrint(hMod, "\n\r\n\rReceive Message from router:\n\rret:%d\n\r\n\r%s\n\r", s32Ret, DocText(pstAnswer).c_str());
    ixmlDocument_free(pstAnswer);
}

bool MtPort(uint32_t hMod, const BP_MT_PARAMS_S *pstParams, bool bAdd, uint16_t *pu16Port)
{
    int64_t s64Port = 0;
    uint32_t u32Ret = BP_MT_GetIntParam(pstParams, 0, &s64Port);
    // Checked before the value is narrowed to 16 bits, where 65536 would become 0 and 65537 would
    // become 1.
    if (u32Ret == BP_OK && (s64Port < 1 || s64Port > 65535))
        u32Ret = BP_E_PARAM;
    // bAdd chooses only the wording of the message; the check is the same for both commands.
    if (u32Ret != BP_OK) {
        if (bAdd)
            BP_MtPrint(hMod, "\r\nGet External Port num failed. ret[%u]", u32Ret);
        else
            BP_MtPrint(hMod, "\r\nGet Port num failed. ret[%u]", u32Ret);
        return false;
    }
    *pu16Port = static_cast<uint16_t>(s64Port);
    return true;
}

} // namespace

void UPNP_MtPortMapInfo(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    std::string strUrl, strType;
    if (!MtUrl(hMod, &strUrl, &strType))
        return;
    BP_MtPrint(hMod, "\n\r**********************************************Router Map Information**********************************************\n\r");
    BP_MtPrint(hMod, "%4s\t%24s\t%8s\t%6s\t%10s\t%16s\t%8s\n\r", "ID", "Description", "OutPort", "Type", "InnerPort",
               "ClinetIP", "State");
    // The service offers no count here, so entries are asked for by index until a request fails:
    // with three mappings, 0 to 2 are printed and 3 ends the loop. The upper bound stops it even
    // if the gateway answers every index. Without a URL only the frame is printed.
    for (uint32_t u32Idx = 0; u32Idx <= 65535 && !strUrl.empty(); u32Idx++) {
        IXML_Document *pstAnswer = nullptr;
        const int32_t s32Ret = Send(strUrl, strType,
                                    MakeAction("GetGenericPortMappingEntry", strType,
                                               {{"NewPortMappingIndex", std::to_string(u32Idx)}}),
                                    &pstAnswer);
        if (s32Ret != 0 || pstAnswer == nullptr) {
            if (pstAnswer != nullptr)
                ixmlDocument_free(pstAnswer);
            break;
        }
        // A value that is missing or too long leaves its column blank and does not end the
        // listing.
        BP_MtPrint(hMod, "%4u\t%24s\t%8s\t%6s\t%10s\t%16s\t%8s\n\r", u32Idx,
                   AnswerValue(pstAnswer, "NewPortMappingDescription").c_str(),
                   AnswerValue(pstAnswer, "NewExternalPort").c_str(), AnswerValue(pstAnswer, "NewProtocol").c_str(),
                   AnswerValue(pstAnswer, "NewInternalPort").c_str(),
                   AnswerValue(pstAnswer, "NewInternalClient").c_str(), AnswerValue(pstAnswer, "NewEnabled").c_str());
        ixmlDocument_free(pstAnswer);
    }
    BP_MtPrint(hMod, "\n\r**********************************************End Router Map Information**********************************************\n\r");
}

void UPNP_MtProbePortStatus(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    uint16_t u16Port = 0;
    std::string strUrl, strType;
    // The port is checked first, so a bad parameter starts no search.
    if (!MtPort(hMod, pstParams, false, &u16Port) || !MtUrl(hMod, &strUrl, &strType))
        return;
    // Looks up the TCP entry only and prints the raw answer, without the judgement of
    // Upnp_CheckPortMap.
    MtExchange(hMod, strUrl, strType,
               MakeAction("GetSpecificPortMappingEntry", strType,
                          {{"NewRemoteHost", ""}, {"NewExternalPort", std::to_string(u16Port)}, {"NewProtocol", "TCP"}}));
}

void UPNP_MtAddPortMap(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    uint16_t u16Port = 0;
    std::string strUrl, strType;
    if (!MtPort(hMod, pstParams, true, &u16Port) ||
        !MtUrl(hMod, &strUrl, &strType))
        return;
    // The new mapping leads to the device's own internal address, read at the time of the command.
    NET_PORT_STATUS_S stPorts{};
    NET_GetPortStatus(&stPorts);
    const std::string strOwn(stPorts.szInternalIpAddr, strnlen(stPorts.szInternalIpAddr, sizeof(stPorts.szInternalIpAddr)));
    // Makes a real mapping with the same port outside and inside, and with lease 0 it does not
    // expire by itself. Its description is "TEST", so JudgeMapping accepts it by address and port
    // unless the serial number happens to be the same text.
    MtExchange(hMod, strUrl, strType,
               MakeAction("AddPortMapping", strType,
                          {{"NewRemoteHost", ""},
                           {"NewExternalPort", std::to_string(u16Port)},
                           {"NewProtocol", "TCP"},
                           {"NewInternalPort", std::to_string(u16Port)},
                           {"NewInternalClient", strOwn},
                           {"NewEnabled", "1"},
                           {"NewPortMappingDescription", "TEST"},
                           {"NewLeaseDuration", "0"}}));
}
