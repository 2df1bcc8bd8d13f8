/*
 * MANSCDP requests of the camera side to its cameras (ptm_request.h).
 */
#include "src/sip/ptm_request.h"
#include "src/sip/sgs_main.h"

#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "src/sip/ptm_body.h"
#include "src/sip/ptm_build.h"
#include "src/sip/ptm_parse.h"
#include "src/sip/ptm_wrap.h"
#include "src/sip/sgc_camera.h"

// Builds the XML requests sent to cameras and puts them into SIP messages. An encoder takes a
// template message, reads the destination or configuration record from it, draws an SN and calls a
// body function; Wrap then passes the text to PTM_CommonCmdTransToSai, which reads the destination
// again for the addresses and assembles the message. The body functions need no template and can
// be called alone. The output message pointer is set only once the message is complete.
#define PTM_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_SG, __VA_ARGS__)

namespace {

// Opens the root element and writes the three elements every request here starts with. The root
// stays open until Close is called with the same name.
void Root(PTM_BodyText *pst, const char *pszRoot, const char *pszCmd, uint32_t u32SN, const std::string &strDevice)
{
    pst->Raw(std::string("<") + pszRoot + ">\r\n");
    pst->Elem("CmdType", pszCmd);
    pst->Num("SN", u32SN);
    pst->Elem("DeviceID", strDevice);
}

// Ends the body and hands it to pstrBody. The result of Take is the result of the body function,
// so it must not be dropped.
uint32_t Close(PTM_BodyText *pst, const char *pszRoot, std::string *pstrBody)
{
    pst->Raw(std::string("</") + pszRoot + ">\r\n");
    return pst->Take(pstrBody);
}

/* The camera's code of the destination: at most 47 characters. */
std::string PeerCode(const PTM_SG_DEST_S &st)
{
    // The bounded length also copes with a code that fills its field without a NUL.
    return std::string(st.szPeerCode, strnlen(st.szPeerCode, PTM_CODE_LEN - 1));
}

/* The lines of a request's failures: its body step and its wrapping (each
 * format takes the error, or nothing). */
struct WRAP_TEXTS_S {
    const char *pszBody;
    const char *pszWrap;
};
// These two texts have no placeholder although Wrap passes the error to them as well; surplus
// printf arguments are ignored. A text with more than one placeholder would read an argument that
// is not there.
const WRAP_TEXTS_S g_stQueryTexts = {"Encode msg body failed.", "Encode ctrl sai msg failed."};
const WRAP_TEXTS_S g_stDevCtrlTexts = {"Encode msg body failed. err is %u", "Encode ctrl sai msg failed. err is %u"};
const WRAP_TEXTS_S g_stZoomTexts = {"Encode zoom msg body failed. err is %u", "Encode zoom sai msg failed. err is %u"};
const WRAP_TEXTS_S g_stPtzTexts = {"Encode msg body failed. err is %u", "Encode sai msg failed. err is %u"};

// Takes the result of the body step as its first argument. strBody has to stay a reference:
// callers fill it in one argument and pass it in another, and the order of evaluation is open, so
// a copy might be taken while it is still empty. By the time this function runs, the body has been
// written.
uint32_t Wrap(uint32_t u32Ret, const std::string &strBody, const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut,
              const WRAP_TEXTS_S &stTexts)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, stTexts.pszBody, u32Ret); /* the request's own lines */
        return u32Ret;
    }
    // Reached only with a finished body; a failure here is logged with the second text and
    // returned unchanged.
    u32Ret = PTM_CommonCmdTransToSai(strBody.data(), static_cast<uint32_t>(strBody.size()), pstTpl, ppstOut);
    if (u32Ret != BP_OK)
        PTM_LOG(BP_LOG_ERROR, u32Ret, stTexts.pszWrap, u32Ret);
#pragma GCC diagnostic pop
    return u32Ret;
}

/* A query to the destination's camera with a new SN. */
uint32_t Query(const SAI_MSG_HEAD_S *pstTpl, uint32_t u32Cmd, SAI_MSG_HEAD_S **ppstOut, uint32_t *pu32SN)
{
    if (pstTpl == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_SG_DEST_S stDest{};
    // Needed here for the camera's code in the body, before an SN is drawn, so a template without
    // a destination uses none.
    uint32_t u32Ret = PTM_ReadIE(pstTpl, IE_TYPE_SG_DEST, &stDest);
    if (u32Ret != BP_OK)
        return u32Ret;
    const uint32_t u32SN = SGC_GetSN();
    std::string strBody;
    u32Ret = Wrap(PTM_QueryCmdBody(u32Cmd, u32SN, PeerCode(stDest), &strBody), strBody, pstTpl, ppstOut, g_stQueryTexts);
    // The SN is reported only for a request that was really built; after a failure the caller's
    // variable keeps its value.
    if (u32Ret == BP_OK && pu32SN != nullptr)
        *pu32SN = u32SN;
    return u32Ret;
}

uint32_t DeviceConfigRequest(const SAI_MSG_HEAD_S *pstTpl, bool bNameOnly, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstTpl == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_CONFIG_INFO_S st{};
    // The device code in the body comes from this record, not from the destination, which is read
    // later when the message is assembled.
    uint32_t u32Ret = PTM_ReadIE(pstTpl, IE_TYPE_CONFIG_INFO, &st);
    if (u32Ret != BP_OK)
        return u32Ret;
    std::string strBody;
    return Wrap(PTM_DeviceConfigBody(st, SGC_GetSN(), bNameOnly, &strBody), strBody, pstTpl, ppstOut,
                g_stQueryTexts);
}

/* The DeviceControl element of an internal PTZ or zoom code. */
uint32_t CmdMod(uint32_t u32Code, const char **ppszName)
{
    uint32_t u32Gb = 0;
    // A code without a table row arrives here unchanged, so the name lookup below decides whether
    // it is accepted.
    PTM_PTZCmdIDSwitch(0, u32Code, &u32Gb);
    // Bit 0 of the print switch turns on this trace line.
    if ((SGS_CTRL_PrintSwitch() & 0x1u) != 0)
        SGS_CTRL_DebugPrint("Trans PRIVATE cmd(%u) to GB cmd(%u).", u32Code, u32Gb);
    uint32_t u32Ret = PTM_GetStringCmdMod(u32Gb, ppszName);
    // Callers return this error without a line of their own, so the failing GB code is logged
    // here.
    if (u32Ret != BP_OK)
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to get Cmd Mod String by GB CmdType (%u).", u32Gb);
    return u32Ret;
}

} // namespace

uint32_t PTM_QueryCmdBody(uint32_t u32Cmd, uint32_t u32SN, const std::string &strDevice, std::string *pstrBody)
{
    // Only these three command types have a query text; any other leaves a null pointer and is
    // refused before a body is started.
    const char *pszCmd = u32Cmd == PTM_CMD_CATALOG           ? "Catalog"
                         : u32Cmd == PTM_CMD_DEVICE_INFO     ? "DeviceInfo"
                         : u32Cmd == PTM_CMD_CONFIG_DOWNLOAD ? "ConfigDownload"
                                                             : nullptr;
    if (pszCmd == nullptr || pstrBody == nullptr)
        return BP_E_PARAM;
    PTM_BodyText stBody;
    Root(&stBody, "Query", pszCmd, u32SN, strDevice);
    // A configuration query must say which groups it wants; both are asked for in one request,
    // separated by a slash.
    if (u32Cmd == PTM_CMD_CONFIG_DOWNLOAD)
        stBody.Elem("ConfigType", "BasicParam/VideoParamOpt");
    return Close(&stBody, "Query", pstrBody);
}

uint32_t PTM_DeviceConfigBody(const PTM_CONFIG_INFO_S &st, uint32_t u32SN, bool bNameOnly, std::string *pstrBody)
{
    if (pstrBody == nullptr)
        return BP_E_PARAM;
    PTM_BodyText stBody;
    Root(&stBody, "Control", "DeviceConfig", u32SN, PTM_Text(st.szDeviceID));
    stBody.Raw("<BasicParam>\r\n");
    stBody.Elem("Name", PTM_Text(st.szName));
    // With bNameOnly the expiry and heartbeat values are not sent, so a rename does not carry them
    // along.
    if (!bNameOnly) {
        stBody.Num("Expiration", st.u32Expiration);
        stBody.Num("HeartBeatInterval", st.u32HeartBeatInterval);
        stBody.Num("HeartBeatCount", st.u32HeartBeatCount);
    }
    stBody.Raw("</BasicParam>\r\n");
    return Close(&stBody, "Control", pstrBody);
}

uint32_t PTM_DevCtrlCmdBody(uint32_t u32CmdType, uint32_t u32SN, const std::string &strDevice, std::string *pstrBody)
{
    if (pstrBody == nullptr)
        return BP_E_PARAM;
    PTM_BodyText stBody;
    Root(&stBody, "Control", "DeviceControl", u32SN, strDevice);
    // Each case adds the one element that tells the command apart. The default branch returns with
    // the root still open, which does no harm because the unfinished text is dropped and pstrBody
    // is not touched.
    switch (u32CmdType) {
    case PTM_CMD_GUARD_CMD: stBody.Elem("GuardCmd", "SetGuard"); break;
    case PTM_CMD_TELE_BOOT: stBody.Elem("TeleBoot", "Boot"); break;
    case PTM_CMD_ALARM_CMD:
        stBody.Elem("AlarmCmd", "ResetAlarm");
        // ResetAlarm is the one command here that brings an Info element with it.
        stBody.Raw("<Info><AlarmMethod>2</AlarmMethod></Info>\r\n");
        break;
    case PTM_CMD_IFRAME_CMD: stBody.Elem("IFameCmd", "Send"); break;
    default:
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid cmd type %u.", u32CmdType);
        return BP_E_PARAM;
    }
    return Close(&stBody, "Control", pstrBody);
}

uint32_t PTM_ZoomCmdBody(const PTM_ZOOM_CMD_S &st, uint32_t u32SN, const std::string &strDevice,
                         std::string *pstrBody)
{
    if (pstrBody == nullptr)
        return BP_E_PARAM;
    const char *pszName = nullptr;
    // The code selects the element name, so an unsuitable code fails before any text is written.
    uint32_t u32Ret = CmdMod(st.u16Code, &pszName);
    if (u32Ret != BP_OK)
        return u32Ret;
    PTM_LOG(BP_LOG_DETAIL, BP_OK, "ZOOM MidPointX %u, MidPointY %u, LengthX %u, LengthY %u, Width %u, Height %u.",
            st.u16MidPointX, st.u16MidPointY, st.u16LengthX, st.u16LengthY, st.u16Length, st.u16Width);
    PTM_BodyText stBody;
    Root(&stBody, "Control", "DeviceControl", u32SN, strDevice);
    // The same name has to open and close the element; it goes in raw because a tag is not
    // escaped.
    stBody.Raw(std::string("<") + pszName + ">\r\n");
    // The window values are copied as they are, without scaling or a range check.
    stBody.Num("Length", st.u16Length);
    stBody.Num("Width", st.u16Width);
    stBody.Num("MidPointX", st.u16MidPointX);
    stBody.Num("MidPointY", st.u16MidPointY);
    stBody.Num("LengthX", st.u16LengthX);
    stBody.Num("LengthY", st.u16LengthY);
    stBody.Raw(std::string("</") + pszName + ">\r\n");
    return Close(&stBody, "Control", pstrBody);
}

uint32_t PTM_PtzCmdBody(const PTM_PTZ_CMD_S &st, uint32_t u32SN, const std::string &strDevice,
                        std::string *pstrBody)
{
    if (pstrBody == nullptr)
        return BP_E_PARAM;
    char szText[150] = {};
    // Encodes the command to hex text, which takes 16 characters and a NUL of this buffer. Failure
    // covers a code that does not fit one byte, a missing parameter and one out of range.
    uint32_t u32Ret = PTM_TransPTZCmdToGB(&st, sizeof(szText), szText);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to Trans Ptz Cmd (%u) to GB Type. err is %u", st.u32Code, u32Ret);
        return u32Ret;
    }
    const char *pszName = nullptr;
    // The mask changes nothing for a code that got this far: anything above 0xFFFF has no row and
    // was refused by the translation.
    if ((u32Ret = CmdMod(st.u32Code & 0xFFFF, &pszName)) != BP_OK)
        return u32Ret;
    PTM_BodyText stBody;
    // Callers may pass a longer text than PeerCode would return, so the length limit is applied
    // again.
    Root(&stBody, "Control", "DeviceControl", u32SN, strDevice.substr(0, PTM_CODE_LEN - 1));
    stBody.Raw(std::string("<") + pszName + ">" + szText + "</" + pszName + ">\r\n");
    return Close(&stBody, "Control", pstrBody);
}

uint32_t PTM_CommonCmdTransToSai(const char *pcBody, uint32_t u32Len, const SAI_MSG_HEAD_S *pstTpl,
                                 SAI_MSG_HEAD_S **ppstOut)
{
    if (pcBody == nullptr || pstTpl == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_SG_DEST_S stDest{};
    uint32_t u32Ret = PTM_ReadIE(pstTpl, IE_TYPE_SG_DEST, &stDest);
    if (u32Ret != BP_OK)
        return u32Ret;
    const SAI_IE_S *pstExpires = nullptr;
    const SAI_IE_S *pstEvent = nullptr;
    // Expires and Event are optional. A failed read just resets the pointer to null, which drops
    // the field from both the size and the list of steps.
    if (SAI_GetMsgIE(pstTpl, SAI_IE_TYPE_EXPIRES, &pstExpires) != BP_OK) {
        pstExpires = nullptr;
        PTM_LOG(BP_LOG_DETAIL, BP_OK, "Get SAI Msg IE failed.");
    }
    if (SAI_GetMsgIE(pstTpl, SAI_IE_TYPE_EVENT, &pstEvent) != BP_OK) {
        pstEvent = nullptr;
        PTM_LOG(BP_LOG_DETAIL, BP_OK, "Get SAI Msg IE failed.");
    }
    constexpr uint32_t kIe = sizeof(SAI_IE_S);
    // Room for From, To, request line, Contact and body, each with its own field header.
    constexpr uint32_t kFixed = 2 * (kIe + sizeof(SAI_IE_FROM_S)) + kIe + sizeof(SAI_IE_REQ_LINE_S) + kIe +
                                sizeof(SAI_IE_CONTACT_S) + kIe + sizeof(SAI_IE_BODY_S);
    // Stops the build when one of these structures changes size, so that the layout is looked at
    // again.
    static_assert(kFixed == 10076);
    // The size is worked out before anything is added, so a new field in the steps below also has
    // to be counted here.
    const uint32_t u32Size = static_cast<uint32_t>(sizeof(SAI_MSG_HEAD_S)) + kFixed +
                             (pstExpires != nullptr ? kIe + sizeof(SAI_IE_U32_S) : 0) +
                             (pstEvent != nullptr ? kIe + sizeof(SAI_IE_EVENT_S) : 0);
    // Belongs to this function until it is handed out through ppstOut; every failure after this
    // point has to free it.
    auto *pst = static_cast<SAI_MSG_HEAD_S *>(BP_MEM_CallocEx(PTM_MEM_OWNER, 1, u32Size, __FILE__, __LINE__));
    if (pst == nullptr) {
        PTM_LOG(BP_LOG_ERROR, BP_E_NOMEM, "malloc memory failed.");
        return BP_E_NOMEM;
    }
    // Handle and message type are taken over from the template; the type also decides the SIP
    // method below.
    SAI_CreatMsgHeader(pstTpl->usHandle, 0, 0, 0, 0, 0, 0, pstTpl->u32MsgType, pst);

    SAI_IE_FROM_S stFrom{};
    stFrom.u8UserPresent = 1;
    // The temporary string gives the code a terminating NUL, which the field itself may lack.
    stFrom.u16UserLen = SAI_SetText(stFrom.szUser, sizeof(stFrom.szUser),
                                    std::string(stDest.szLocalCode, strnlen(stDest.szLocalCode, PTM_CODE_LEN)).c_str());
    stFrom.u32Ip = stDest.u32LocalAddr;
    stFrom.u8PortPresent = 1;
    stFrom.u16Port = stDest.u16LocalPort;
    stFrom.u16HostType = SAI_HOST_IPV4;
    SAI_IE_FROM_S stTo{};
    stTo.u8UserPresent = 1;
    stTo.u16UserLen = SAI_SetText(stTo.szUser, sizeof(stTo.szUser), PeerCode(stDest).c_str());
    // The peer address is converted from network byte order, while the local address above is
    // copied as stored. On a little-endian machine 0x04030201 becomes 0x01020304.
    stTo.u32Ip = ntohl(stDest.u32PeerAddr);
    stTo.u8PortPresent = 1;
    stTo.u16Port = stDest.u16PeerPort;
    stTo.u16HostType = SAI_HOST_IPV4;
    SAI_IE_REQ_LINE_S stLine{};
    // A SUBSCRIBE template keeps its method; any other type is sent as MESSAGE.
    stLine.u8Method = pstTpl->u32MsgType == SAI_MSG_SUBSCRIBE ? SA_APP_METHOD_SUBSCRIBE : SA_APP_METHOD_MESSAGE;
    stLine.u8UserPresent = 1;
    // The request line names the same user, address and port as To, so stTo must be filled first.
    stLine.u16UserLen = SAI_SetText(stLine.szUser, sizeof(stLine.szUser), stTo.szUser);
    stLine.u32Ip = stTo.u32Ip;
    stLine.u8PortPresent = 1;
    stLine.u16Port = stTo.u16Port;
    stLine.u16HostType = SAI_HOST_IPV4;
    // Contact repeats the user, address and port of From, so answers are directed to the recorder.
    // It lives on the heap, as does the body field below.
    auto upContact = std::make_unique<SAI_IE_CONTACT_S>();
    upContact->u16Num = 1;
    SAI_CONTACT_ITEM_S &stItem = upContact->astItem[0];
    stItem.u8UserPresent = 1;
    stItem.u16UserLen = SAI_SetText(stItem.szUser, sizeof(stItem.szUser), stFrom.szUser);
    stItem.u32Ip = stFrom.u32Ip;
    stItem.u8PortPresent = 1;
    stItem.u16Port = stFrom.u16Port;
    stItem.u16HostType = SAI_HOST_IPV4;

    // A step either copies a field found in the template (pstCopy) or adds one built here from its
    // type, data and length.
    struct Step {
        const SAI_IE_S *pstCopy;
        uint32_t u32Type;
        const void *pv;
        uint32_t u32Len;
        const char *pszFail;
    };
    // Fields are added in the order of this table, with the body following after the loop.
    const Step astSteps[] = {
        {pstExpires, SAI_IE_TYPE_EXPIRES, nullptr, 0, "Fail to Add Expires IE to SAI message"},
        {pstEvent, SAI_IE_TYPE_EVENT, nullptr, 0, "Fail to Add Event IE to SAI message"},
        {nullptr, SAI_IE_TYPE_FROM, &stFrom, sizeof(stFrom), "Fail to Add From IE to SAI message"},
        {nullptr, SAI_IE_TYPE_TO, &stTo, sizeof(stTo), "Fail to Add To IE to SAI message"},
        {nullptr, SAI_IE_TYPE_REQUEST_LINE, &stLine, sizeof(stLine), "Fail to Add Request line IE to SAI message"},
        {nullptr, SAI_IE_TYPE_CONTACT, upContact.get(), sizeof(SAI_IE_CONTACT_S),
         "Fail to Add Contact IE to SAI message"},
    };
    for (const Step &st : astSteps) {
        if (st.pv == nullptr && st.pstCopy == nullptr)
            continue; /* an optional field the template lacks */
        u32Ret = st.pstCopy != nullptr ? SAI_AddMsgIE(st.pstCopy, u32Size, pst)
                                       : SAI_AddIE(st.u32Type, st.pv, st.u32Len, u32Size, pst);
        if (u32Ret != BP_OK) {
            PTM_LOG(BP_LOG_ERROR, u32Ret, "%s", st.pszFail);
            // The half-built message is released and ppstOut stays untouched.
            BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
            return u32Ret;
        }
    }
    auto upBody = std::make_unique<SAI_IE_BODY_S>();
    // Converting the text can fail too, so the body is added only after this succeeds. Either
    // failure falls through to the shared cleanup below.
    u32Ret = PTM_MakeBodyField(pcBody, u32Len, upBody.get());
    if (u32Ret != BP_OK)
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to trans utf8 2 gb2312. err is %u.", u32Ret);
    else if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_BODY, upBody.get(), sizeof(SAI_IE_BODY_S), u32Size, pst)) != BP_OK)
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add body IE to SAI message!");
    if (u32Ret != BP_OK) {
        BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
        return u32Ret;
    }
    *ppstOut = pst;
    return BP_OK;
}

uint32_t PTM_SubCatalogCmdXMLEnc(const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut)
{
    // The catalog text is the same as for a plain query; what makes it a subscription is the
    // template's message type. The SN is not reported to the caller.
    return Query(pstTpl, PTM_CMD_CATALOG, ppstOut, nullptr);
}

uint32_t PTM_CatalogCmdXMLEnc(const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut, uint32_t *pu32SN)
{
    // Query would accept a null pointer, but this caller is promised the SN, so it is refused up
    // front.
    if (pu32SN == nullptr)
        return BP_E_PARAM;
    return Query(pstTpl, PTM_CMD_CATALOG, ppstOut, pu32SN);
}

uint32_t PTM_GetDevInfoCmdXMLEnc(const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut)
{
    return Query(pstTpl, PTM_CMD_DEVICE_INFO, ppstOut, nullptr);
}

uint32_t PTM_ConfigDownloadXMLEnc(const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut)
{
    return Query(pstTpl, PTM_CMD_CONFIG_DOWNLOAD, ppstOut, nullptr);
}

uint32_t PTM_ConfigDeviceNameXMLEnc(const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut)
{
    // Sends the name alone; PTM_DeviceConfigXMLEnc uses the same path with the expiry and
    // heartbeat values added.
    return DeviceConfigRequest(pstTpl, true, ppstOut);
}

uint32_t PTM_DeviceConfigXMLEnc(const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut)
{
    return DeviceConfigRequest(pstTpl, false, ppstOut);
}

uint32_t PTM_DevCtrlCmdXMLEnc(const SAI_MSG_HEAD_S *pstTpl, uint32_t u32CmdType, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstTpl == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_SG_DEST_S stDest{};
    uint32_t u32Ret = PTM_ReadIE(pstTpl, IE_TYPE_SG_DEST, &stDest);
    if (u32Ret != BP_OK)
        return u32Ret;
    std::string strBody;
    // The SN is drawn while the arguments are evaluated, before the command type is checked, so a
    // refused type still uses one up.
    return Wrap(PTM_DevCtrlCmdBody(u32CmdType, SGC_GetSN(), PeerCode(stDest), &strBody), strBody, pstTpl, ppstOut,
                g_stDevCtrlTexts);
}

uint32_t PTM_ZoomCmdXMLEnc(const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstTpl == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_SG_DEST_S stDest{};
    PTM_ZOOM_CMD_S stZoom{};
    // Read with SAI_ReadIE, unlike in the other encoders, and its error is logged and returned as
    // it comes.
    uint32_t u32Ret = SAI_ReadIE(pstTpl, IE_TYPE_SG_DEST, &stDest);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to Get CONNECT_PARAM IE from SAI message, err: %u", u32Ret);
        return u32Ret;
    }
    if ((u32Ret = SAI_ReadIE(pstTpl, IE_TYPE_ZOOM_CMD, &stZoom)) != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to Get ZOOM_CMD IE from SAI message, err: %u", u32Ret);
        return u32Ret;
    }
    std::string strBody;
    // As with the device controls, the SN is drawn before the zoom code is checked.
    return Wrap(PTM_ZoomCmdBody(stZoom, SGC_GetSN(), PeerCode(stDest), &strBody), strBody, pstTpl, ppstOut,
                g_stZoomTexts);
}

uint32_t PTM_PtzCmdXMLEnc(const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstTpl == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_SG_DEST_S stDest{};
    PTM_PTZ_CMD_S stCmd{};
    uint32_t u32Ret = PTM_ReadIE(pstTpl, IE_TYPE_SG_DEST, &stDest);
    // Destination and command are both required; the second read is skipped when the first fails.
    if (u32Ret == BP_OK)
        u32Ret = PTM_ReadIE(pstTpl, IE_TYPE_PTZ_CMD, &stCmd);
    if (u32Ret != BP_OK)
        return u32Ret;
    /* a command that cannot be encoded takes no SN */
    char szText[150] = {};
    // A trial run whose text is thrown away: PTM_PtzCmdBody translates the command again for the
    // real body.
    if ((u32Ret = PTM_TransPTZCmdToGB(&stCmd, sizeof(szText), szText)) != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to Trans Ptz Cmd (%u) to GB Type. err is %u", stCmd.u32Code, u32Ret);
        return u32Ret;
    }
    std::string strBody;
    return Wrap(PTM_PtzCmdBody(stCmd, SGC_GetSN(), PeerCode(stDest), &strBody), strBody, pstTpl, ppstOut,
                g_stPtzTexts);
}

#undef PTM_LOG
