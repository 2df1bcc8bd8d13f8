/*
 * MANSCDP notify encoders of the device side (ptm_notify.h).
 */
#include "src/sip/ptm_notify.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_body.h"
#include "src/sip/ptm_wrap.h"

// Turns typed records from an internal request message into MANSCDP notify XML and hands the text
// on for sending. An encoder reads its records with PTM_ReadIE, a body function checks them and
// writes the XML through PTM_BodyText, and a wrapping call puts the text into a message. Three
// encoders wrap through WrapNotify, while the alarm encoder reads the address pair itself and asks
// for a MESSAGE. The first failing step ends the chain and its code goes back to the caller.
#define PTM_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_SG, __VA_ARGS__)

namespace {

// Reads the SIP settings anew at each call, so a body carries the local code configured at that
// moment. On failure pstr keeps its old value.
uint32_t LocalCode(std::string *pstr)
{
    CFG_SIP_S st{};
    uint32_t u32Ret = PTM_CONF_GetSIPInfo(&st);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Can not get basic info.");
        return u32Ret;
    }
    *pstr = PTM_Text(st.szLocalDomain);
    return BP_OK;
}

/* The one-item catalog list around an item's DeviceID and Event. */
void CatalogHead(PTM_BodyText *pst, uint32_t u32SN, const std::string &strOwn, bool bSnFirst)
{
    // Only the order of the three elements differs: PTM_NotifyBody asks for SN first,
    // PTM_NotifyBodyV2 for CmdType first. The DeviceID here is the recorder's own code; the item's
    // DeviceID follows inside Item.
    if (bSnFirst) {
        pst->Num("SN", u32SN);
        pst->Elem("DeviceID", strOwn);
        pst->Elem("CmdType", "Catalog");
    } else {
        pst->Elem("CmdType", "Catalog");
        pst->Num("SN", u32SN);
        pst->Elem("DeviceID", strOwn);
    }
    pst->Num("SumNum", 1);
    // Leaves DeviceList and Item open. The caller adds the item's elements and the closing tags,
    // and as both counts are fixed at 1 it must write exactly one item.
    pst->Raw("<DeviceList Num=\"1\">\r\n<Item>\r\n");
}

uint32_t WrapNotify(const std::string &strBody, const SAI_MSG_HEAD_S *pstReq, SAI_MSG_HEAD_S **ppstOut)
{
    PTM_SIP_ADDR_S stPair{};
    // The address pair comes from the same request as the body's records; without it no message is
    // made.
    uint32_t u32Ret = PTM_ReadIE(pstReq, IE_TYPE_SIP_ADDR, &stPair);
    if (u32Ret != BP_OK)
        return u32Ret;
    return PTM_SAI_EncodeNotifyMsg(strBody.data(), static_cast<uint32_t>(strBody.size()), pstReq, &stPair, ppstOut);
}

// Callers pass the result to Raw, so pszTag has to be a plain element name that needs no escaping.
std::string Position(const char *pszTag, double d)
{
    return std::string("<") + pszTag + ">" + PTM_FixedText(d) + "</" + pszTag + ">\r\n";
}

} // namespace

uint32_t PTM_NotifyBody(const PTM_NOTIFY_BODY_S &st, std::string *pstrBody)
{
    std::string strOwn;
    // Runs ahead of the event check, so a settings failure is reported first, even for an event
    // that would be refused.
    uint32_t u32Ret = LocalCode(&strOwn);
    if (u32Ret != BP_OK)
        return u32Ret;
    static const char *const s_apszEvent[] = {"ON", "OFF", "DEL", "VLOST", "ON"};
    // 7 is let through because the alarm branch does not index the table. Of the others, 0 to 4
    // fit its five entries, while 5, 6 and anything from 8 up are refused; 5 and 6 belong to
    // PTM_NotifyBodyV2.
    if (st.u32Event != 7 && st.u32Event >= sizeof(s_apszEvent) / sizeof(s_apszEvent[0])) {
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Event type err.");
        return BP_E_PARAM;
    }
    const std::string strDevice = PTM_Text(st.szDeviceID);
    PTM_BodyText stBody;
    stBody.Raw("<Notify>\r\n");
    if (st.u32Event == 7) {
        uint8_t u8Method = 0;
        uint16_t u16GbType = 0;
        // A type without a translation returns here, before Take, so pstrBody stays as it was.
        if ((u32Ret = PTM_TransAlarmTypeToGB(st.u16AlarmType, &u8Method, &u16GbType)) != BP_OK) {
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to trans alarm type %u to GB.", st.u16AlarmType);
            return u32Ret;
        }
        stBody.Num("SN", st.u32SN);
        stBody.Elem("DeviceID", strDevice);
        stBody.Elem("CmdType", "Alarm");
        stBody.Num("AlarmPriority", 1);
        // A method or type of 0 leaves its element out. AlarmType stands directly under Notify
        // here, whereas PTM_AlarmNotifyBody puts it inside Info.
        if (u8Method != 0)
            stBody.Num("AlarmMethod", u8Method);
        if (u16GbType != 0)
            stBody.Num("AlarmType", u16GbType);
        stBody.Elem("AlarmTime", PTM_NowText());
    } else {
        CatalogHead(&stBody, st.u32SN, strOwn, true);
        stBody.Elem("DeviceID", strDevice);
        // The check at the top leaves 0 to 4 for this branch, so the index stays inside the table.
        stBody.Elem("Event", s_apszEvent[st.u32Event]);
        stBody.Raw("</Item>\r\n</DeviceList>\r\n");
    }
    stBody.Raw("</Notify>\r\n");
    // The results of the writing calls are not looked at; a body that does not fit shows up in the
    // result of Take, which must therefore be returned.
    return stBody.Take(pstrBody);
}

uint32_t PTM_NotifyBodyV2(const PTM_NOTIFY_BODY_S &st, const PTM_CATALOG_ITEM_S &stItem, std::string *pstrBody)
{
    std::string strOwn;
    uint32_t u32Ret = LocalCode(&strOwn);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Takes just the two events PTM_NotifyBody refuses by name of number, so the caller has to
    // choose the function by event.
    if (st.u32Event != 5 && st.u32Event != 6) {
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Event type err.");
        return BP_E_PARAM;
    }
    const std::string strAddr = PTM_Text(stItem.szAddress);
    PTM_BodyText stBody;
    stBody.Raw("<Notify>\r\n");
    CatalogHead(&stBody, st.u32SN, strOwn, false);
    stBody.Elem("DeviceID", PTM_Text(st.szDeviceID));
    stBody.Elem("Event", st.u32Event == 5 ? "ADD" : "UPDATE");
    stBody.Elem("Name", PTM_Text(stItem.szName));
    stBody.Elem("Manufacturer", PTM_Text(stItem.szManufacturer));
    stBody.Elem("Model", PTM_Text(stItem.szModel));
    stBody.Elem("Owner", PTM_Text(stItem.szOwner));
    stBody.Elem("CivilCode", PTM_Text(stItem.szCivilCode));
    // Adds further elements between CivilCode and Info; moving the call changes the element order
    // of the item.
    PTM_BodyItemSharedPart(&stBody, stItem, strAddr);
    stBody.Raw("<Info>\r\n");
    stBody.Num("StreamNum", stItem.u8ResNum);
    // A type of 1 stays 1 and any other value becomes 3, so 0, 2 and 4 are all sent as 3. The
    // literal also closes the Info opened above.
    stBody.Raw("<PTZType>" + std::to_string(stItem.u8PTZType == 1 ? 1 : 3) + "</PTZType></Info>\r\n");
    // Both coordinates are written even when they are 0, unlike in PTM_AlarmNotifyBody.
    stBody.Raw(Position("Longitude", stItem.dLongitude));
    stBody.Raw(Position("Latitude", stItem.dLatitude));
    stBody.Raw("</Item>\r\n</DeviceList>\r\n</Notify>\r\n");
    return stBody.Take(pstrBody);
}

uint32_t PTM_CatalogNotifyBody(const PTM_CATALOG_ITEM_S &st, std::string *pstrBody)
{
    char szCmd[64] = {};
    // The CmdType text follows the number in the record, so the caller decides it; a number
    // without a text ends the call before the settings are read.
    uint32_t u32Ret = PTM_GetStringCmdType(st.u32CmdType, szCmd);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Can not get Xml Cmdtype(%u) Err.", st.u32CmdType);
        return u32Ret;
    }
    std::string strOwn;
    if ((u32Ret = LocalCode(&strOwn)) != BP_OK)
        return u32Ret;
    // 1 and anything above 2 are refused here, so the choice of Event below only has to tell 2
    // from 0.
    if (st.u8Status != 0 && st.u8Status != 2) {
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid chl status[%u].", st.u8Status);
        return BP_E_PARAM;
    }
    PTM_BodyText stBody;
    stBody.Raw("<Notify>\r\n");
    stBody.Elem("CmdType", szCmd);
    stBody.Num("SN", st.u32SN);
    stBody.Elem("DeviceID", strOwn);
    stBody.Num("SumNum", st.u32SumNum);
    stBody.Raw("<DeviceList Num=\"" + std::to_string(st.u32ListNum) + "\">\r\n<Item>\r\n");
    stBody.Elem("DeviceID", PTM_Text(st.szItemID));
    stBody.Elem("Event", st.u8Status == 2 ? "VLOST" : "OFF");
    stBody.Raw("</Item>\r\n</DeviceList>\r\n</Notify>\r\n");
    return stBody.Take(pstrBody);
}

uint32_t PTM_AlarmNotifyBody(const PTM_ALARM_NOTIFY_S &st, std::string *pstrBody)
{
    uint8_t u8Method = 0;
    uint16_t u16GbType = 0;
    uint32_t u32Ret = PTM_TransAlarmTypeToGB(st.u16AlarmType, &u8Method, &u16GbType);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to trans alarm type %u to GB.", st.u16AlarmType);
        return u32Ret;
    }
    std::string strCode;
    // These defaults stay in force for a source that is neither an alarm input nor a camera.
    // Coordinates of 0 count as no position when the body is written.
    uint32_t u32Priority = 1;
    double dLongitude = 0;
    double dLatitude = 0;
    GB_CAM_CODE_S stCam{};
    if (st.u8Source == GB_CODE_KIND_ALARM_IN) {
        GB_ALARM_IN_CODE_S stIn{};
        // This lookup is required because it supplies the code. The camera lookup after it is
        // optional: its failure is logged and the alarm goes out without a position.
        if ((u32Ret = PTM_CONF_GetAlarmInputGBInfoByChnID(st.u32ChlId, st.u32MappingChl, st.u8DevType, &stIn)) !=
            BP_OK) {
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Can not get alarm info.");
            return u32Ret;
        }
        strCode = PTM_Text(stIn.szCode);
        u32Priority = stIn.u8Option;
        /* the position of the camera carrying the input, when it has one */
        if (PTM_CONF_GetCamGBInfoByChnID(st.u32MappingChl, &stCam) == BP_OK) {
            dLongitude = stCam.dLongitude;
            dLatitude = stCam.dLatitude;
        } else
            PTM_LOG(BP_LOG_ERROR, PTM_E_CFG_GET, "Can not get camera info.");
    } else if (st.u8Source == GB_CODE_KIND_CAMERA) {
        // Code, priority and position come from this one record, so here a failed camera lookup
        // ends the call.
        if ((u32Ret = PTM_CONF_GetCamGBInfoByChnID(st.u32ChlId, &stCam)) != BP_OK) {
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Can not get camera info.");
            return u32Ret;
        }
        strCode = PTM_Text(stCam.szCode);
        u32Priority = stCam.u8Option;
        dLongitude = stCam.dLongitude;
        dLatitude = stCam.dLatitude;
    } else {
        // Any other source is reported under the recorder's own code.
        CFG_SIP_S stSip{};
        if ((u32Ret = PTM_CONF_GetSIPInfo(&stSip)) != BP_OK) {
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Can not get SIP info.");
            return u32Ret;
        }
        strCode = PTM_Text(stSip.szLocalDomain);
    }
    strCode = strCode.substr(0, PTM_CODE_LEN - 1);
    // A record can be found and still hold an empty code; the alarm would then name no device, so
    // it is refused.
    if (strCode.empty()) {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Alarm device ID no content.");
        return BP_E_GENERAL;
    }
    PTM_BodyText stBody;
    stBody.Raw("<Notify>\r\n");
    stBody.Elem("CmdType", "Alarm");
    stBody.Num("SN", st.u32SN);
    stBody.Elem("DeviceID", strCode);
    /* The standard's levels are 1 (highest) to 4: a code entry never given
     * a priority (0, as every entry is until a client sets one) or one
     * outside them goes up as the lowest. */
    if (u32Priority < 1 || u32Priority > 4)
        u32Priority = 4;
    // A stored priority of 0 or 5 has become 4 by now, while 3 stays 3.
    stBody.Num("AlarmPriority", u32Priority);
    stBody.Elem("AlarmTime", PTM_LocalTimeText(st.u32Time));
    stBody.Num("AlarmMethod", u8Method);
    // Tests for zero with a tolerance, each coordinate on its own: longitude 116.4 with latitude 0
    // writes Longitude alone.
    if (std::fabs(dLongitude) >= 1e-11)
        stBody.Raw(Position("Longitude", dLongitude));
    if (std::fabs(dLatitude) >= 1e-11)
        stBody.Raw(Position("Latitude", dLatitude));
    if (u16GbType != 0)
        stBody.Raw("<Info><AlarmType>" + std::to_string(u16GbType) + "</AlarmType></Info>\r\n");
    stBody.Raw("</Notify>\r\n");
    return stBody.Take(pstrBody);
}

uint32_t PTM_NotifyMsgXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstReq == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_NOTIFY_BODY_S st{};
    std::string strBody;
    uint32_t u32Ret = PTM_ReadIE(pstReq, IE_TYPE_NOTIFY_BODY, &st);
    if (u32Ret == BP_OK)
        u32Ret = PTM_NotifyBody(st, &strBody);
    return u32Ret != BP_OK ? u32Ret : WrapNotify(strBody, pstReq, ppstOut);
}

uint32_t PTM_NotifyMsgXMLEncSG2GBV2(const SAI_MSG_HEAD_S *pstReq, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstReq == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_NOTIFY_BODY_S st{};
    PTM_CATALOG_ITEM_S stItem{};
    std::string strBody;
    uint32_t u32Ret = PTM_ReadIE(pstReq, IE_TYPE_NOTIFY_BODY, &st);
    // Both records are needed; a missing one skips the body and the wrapping, and its error is
    // returned.
    if (u32Ret == BP_OK)
        u32Ret = PTM_ReadIE(pstReq, IE_TYPE_CATALOG_ITEM, &stItem);
    if (u32Ret == BP_OK)
        u32Ret = PTM_NotifyBodyV2(st, stItem, &strBody);
    return u32Ret != BP_OK ? u32Ret : WrapNotify(strBody, pstReq, ppstOut);
}

uint32_t PTM_CatalogNotifyXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstReq == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_CATALOG_ITEM_S st{};
    std::string strBody;
    uint32_t u32Ret = PTM_ReadIE(pstReq, IE_TYPE_CATALOG_ITEM, &st);
    if (u32Ret == BP_OK)
        u32Ret = PTM_CatalogNotifyBody(st, &strBody);
    return u32Ret != BP_OK ? u32Ret : WrapNotify(strBody, pstReq, ppstOut);
}

uint32_t PTM_AlarmNotifyXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstReq == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_ALARM_NOTIFY_S st{};
    PTM_SIP_ADDR_S stPair{};
    std::string strBody;
    uint32_t u32Ret = PTM_ReadIE(pstReq, IE_TYPE_ALARM_NOTIFY, &st);
    // Read before the body is built, so a request without addresses causes no configuration
    // lookups.
    if (u32Ret == BP_OK)
        u32Ret = PTM_ReadIE(pstReq, IE_TYPE_SIP_ADDR, &stPair);
    if (u32Ret == BP_OK)
        u32Ret = PTM_AlarmNotifyBody(st, &strBody);
    if (u32Ret != BP_OK)
        return u32Ret;
    return PTM_SAI_EncodeMessageMsg(strBody.data(), static_cast<uint32_t>(strBody.size()), pstReq, &stPair,
                                    u16LocalPort, ppstOut);
}

#undef PTM_LOG
