/*
 * MANSCDP catalog, device information, device status, plain result and
 * subscription answers of the device side (ptm_answer.h).
 *
 * Every text value is XML-escaped once; a body is built in at most
 * PTM_BODY_TEXT_MAX bytes and one that does not fit is refused whole.
 */
#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "platform/bp/bp_time.h"
#include "platform/drv/drv.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_answer.h"
#include "src/sip/ptm_body.h"
#include "src/sip/ptm_parse.h"
#include "src/sip/ptm_wrap.h"

// Turns the records carried by a request message into XML answers. An encoder reads its record
// from pstReq with PTM_ReadIE, passes it to the matching body function, and hands the finished
// text to WrapText or, for a subscription, to PTM_SAI_EncodeRespMsg. A body function opens with
// Head, appends elements to a PTM_BodyText and ends with Take, which is where a body that grew too
// long is refused. Nothing is kept between calls. The status and manual bodies can return BP_OK
// with an empty text, which their encoders pass on as success without a message.
#define PTM_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_SG, __VA_ARGS__)

namespace {

/* The line of a command type without a name: the answers' own wordings. */
enum HEAD_LINE_E { HEAD_LINE_PLAIN, HEAD_LINE_SIGNED, HEAD_LINE_WITH_ERR };

// Opens a response: finds the command name, then writes the Response tag, CmdType, SN and DeviceID
// in that order. The closing Response tag is left to the caller. eLine changes nothing but the
// wording of the log line on a failed lookup.
uint32_t Head(PTM_BodyText *pst, uint32_t u32Type, uint32_t u32SN, const std::string &strDevice,
              HEAD_LINE_E eLine = HEAD_LINE_PLAIN)
{
    char szCmd[64] = {};
    uint32_t u32Ret = PTM_GetStringCmdType(u32Type, szCmd);
    // The lookup comes before the first write, so on failure the body holds just its declaration
    // line, and the callers return this code without calling Take.
    if (u32Ret != BP_OK) {
        if (eLine == HEAD_LINE_SIGNED)
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Can not get Xml Cmdtype(%d) Err.", static_cast<int>(u32Type));
        else if (eLine == HEAD_LINE_WITH_ERR)
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Can not get Xml Cmdtype(%u) Err(%u).", u32Type, u32Ret);
        else
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Can not get Xml Cmdtype(%u) Err.", u32Type);
        return u32Ret;
    }
    pst->Raw("<Response>\r\n");
    pst->Elem("CmdType", szCmd);
    pst->Num("SN", u32SN);
    pst->Elem("DeviceID", strDevice);
    return BP_OK;
}

// Last step of the request encoders: reads the SIP address field from the same request that
// supplied the record, then has the body encoded as a message. A failure of either step ends in
// the same log line and is returned as it came.
uint32_t WrapText(const std::string &strBody, const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort,
                  SAI_MSG_HEAD_S **ppstOut)
{
    PTM_SIP_ADDR_S stPair{};
    uint32_t u32Ret = PTM_ReadIE(pstReq, IE_TYPE_SIP_ADDR, &stPair);
    // The address pair is passed on only after a good read; without it the encode step is skipped
    // and *ppstOut is not touched here.
    if (u32Ret == BP_OK)
        u32Ret = PTM_SAI_EncodeMessageMsg(strBody.data(), static_cast<uint32_t>(strBody.size()), pstReq, &stPair,
                                          u16LocalPort, ppstOut);
    if (u32Ret != BP_OK)
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Trans to sai msg fail, err(%u).", u32Ret);
    return u32Ret;
}

} // namespace

// Builds a catalog answer that carries one item, or an empty device list when u32SumNum is 0. The
// item's code is resolved to a channel and a kind first, because those two decide whether the Info
// block and the resolution are written.
uint32_t PTM_CatalogRespBody(const PTM_CATALOG_ITEM_S &st, std::string *pstrBody)
{
    uint8_t u8Chl = 0, u8Kind = 1, u8DevType = 0, u8Mapping = 0;
    const std::string strItem = PTM_Text(st.szItemID);
    // With no item there is no code to resolve, so an empty catalog makes no lookup and logs no
    // error.
    if (st.u32SumNum != 0) {
        uint32_t u32Ret = PTM_CONF_GetResIDByGBCode(strItem.c_str(), &u8Chl, &u8Kind, &u8DevType, &u8Mapping);
        if (u32Ret != BP_OK) {
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to get chl res info, err(%u).", u32Ret);
            // A failed lookup does not fail the answer. Channel 0 lies outside the range tested
            // below, so the item goes out without a Resolution element; resetting both values also
            // drops anything the lookup may have written before it failed.
            u8Chl = 0;
            u8Kind = 1;
        }
    }
    PTM_BodyText stBody;
    // The DeviceID of the answer is the parent's code; the item's own code appears inside the Item
    // block.
    uint32_t u32Ret = Head(&stBody, st.u32CmdType, st.u32SN, PTM_Text(st.szParentID));
    if (u32Ret != BP_OK)
        return u32Ret;
    stBody.Num("SumNum", st.u32SumNum);
    // Num is forced to 0 for an empty catalog, whatever u32ListNum holds, so that it agrees with
    // the list having no Item.
    stBody.Raw("<DeviceList Num=\"" + std::to_string(st.u32SumNum == 0 ? 0 : st.u32ListNum) + "\">\r\n");
    if (st.u32SumNum != 0) {
        // Manufacturer, Model and Owner get the word NONE in place of an empty element. Name and
        // CivilCode do not pass through here and may be empty.
        auto OrNone = [](const std::string &s) { return s.empty() ? std::string("NONE") : s; };
        const std::string strAddr = PTM_Text(st.szAddress);
        stBody.Raw("<Item>\r\n");
        stBody.Elem("DeviceID", strItem);
        stBody.Elem("Name", PTM_Text(st.szName));
        stBody.Elem("Manufacturer", OrNone(PTM_Text(st.szManufacturer)));
        stBody.Elem("Model", OrNone(PTM_Text(st.szModel)));
        stBody.Elem("Owner", OrNone(PTM_Text(st.szOwner)));
        stBody.Elem("CivilCode", PTM_Text(st.szCivilCode));
        stBody.Raw("<Block></Block>\r\n");
        // strAddr is used twice in the shared part, for Address and for IPAddress.
        PTM_BodyItemSharedPart(&stBody, st, strAddr);
        // An alarm input is listed without stream, PTZ and position data; the Item block closes
        // straight after the shared part.
        if (u8Kind != GB_CODE_KIND_ALARM_IN) {
            stBody.Raw("<Info>\r\n");
            stBody.Num("StreamNum", st.u8ResNum);
            uint32_t au32Res[4] = {};
            // Channels are numbered from 1 here, up to the sum of the two channel counts, while
            // the resolution lookup takes an index from 0: channel 1 asks for index 0. The lower
            // bound keeps channel 0 from wrapping round in the subtraction.
            if (u8Chl >= 1 && u8Chl <= DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM()) {
                // A failed lookup is logged and costs the item its Resolution element, not the
                // whole answer. A first value of 0 leaves the element out silently.
                if (PTM_GetChlResolutionInfo(u8Chl - 1u, au32Res) != BP_OK)
                    PTM_LOG(BP_LOG_ERROR, PTM_E_CFG_GET, "Failed to get resolution of chl %u.", u8Chl);
                else if (au32Res[0] != 0) {
                    std::string strRes = "<Resolution>" + std::to_string(au32Res[0]);
                    // Further values are added until the first 0 or until u8ResNum values are
                    // written. With {6, 5, 0, 4} and u8ResNum 3 the text is "6/5"; with {6, 5, 4,
                    // 0} and u8ResNum 1 it is "6".
                    for (uint32_t i = 1; i < 4 && au32Res[i] != 0 && i < st.u8ResNum; i++)
                        strRes += "/" + std::to_string(au32Res[i]);
                    stBody.Raw(strRes + "</Resolution>\r\n");
                }
            }
            // Two values can go out: 1 stays 1, and anything else, such as 0 or 2, becomes 3. This
            // line also closes the Info block opened above.
            stBody.Raw("<PTZType>" + std::to_string(st.u8PTZType == 1 ? 1 : 3) + "</PTZType></Info>\r\n");
            stBody.Raw("<Longitude>" + PTM_FixedText(st.dLongitude) + "</Longitude>\r\n");
            stBody.Raw("<Latitude>" + PTM_FixedText(st.dLatitude) + "</Latitude>\r\n");
        }
        stBody.Raw("</Item>\r\n");
    }
    stBody.Raw("</DeviceList>\r\n</Response>\r\n");
    return stBody.Take(pstrBody);
}

// Builds the device information answer. The descriptive elements follow only a Result of OK; a
// failed query gets the head and ERROR.
uint32_t PTM_DevInfoRespBody(const PTM_DEV_INFO_S &st, std::string *pstrBody)
{
    PTM_BodyText stBody;
    uint32_t u32Ret = Head(&stBody, st.stHead.u32CmdType, st.stHead.u32SN, PTM_Text(st.stHead.szDeviceID));
    if (u32Ret != BP_OK)
        return u32Ret;
    // Here 1 means success, whereas PTM_ConfigDownloadRespBody takes 0 as success for a field of
    // the same name.
    stBody.Elem("Result", st.u32Result == 1 ? "OK" : "ERROR");
    if (st.u32Result == 1) {
        stBody.Elem("DeviceName", PTM_Text(st.szDeviceName));
        stBody.Elem("DeviceType", PTM_Text(st.szDeviceType));
        stBody.Elem("Manufacturer", PTM_Text(st.szManufacturer));
        stBody.Elem("Firmware", PTM_Text(st.szFirmware));
        stBody.Num("MaxCamera", st.u32MaxCamera);
    }
    stBody.Raw("</Response>\r\n");
    return stBody.Take(pstrBody);
}

// Builds the device status answer, or leaves the text empty with BP_OK when there is nothing to
// answer. u32RespType sets Result, while Online and Status both follow the online flag, so Result
// OK can stand beside Status ERROR.
uint32_t PTM_DevStatusRespBody(const PTM_DEV_STATUS_S &st, uint32_t u32RespType, std::string *pstrBody)
{
    // Cleared before any return, because the encoder tells "no answer" from "answer" by whether
    // this string is empty.
    pstrBody->clear();
    if (u32RespType != 2 && u32RespType != 3) {
        PTM_LOG(BP_LOG_ERROR, BP_OK, "RespType is %u.", u32RespType);
        return BP_OK;
    }
    // Values other than 0 and 1 are not reported as offline; they give no answer at all, and
    // unlike a wrong answer type they are not logged.
    if (st.u8Online > 1)
        return BP_OK;
    PTM_BodyText stBody;
    uint32_t u32Ret = Head(&stBody, st.stHead.u32CmdType, st.stHead.u32SN, PTM_Text(st.stHead.szDeviceID));
    if (u32Ret != BP_OK)
        return u32Ret;
    stBody.Elem("Result", u32RespType == 2 ? "OK" : "ERROR");
    stBody.Elem("Online", st.u8Online == 1 ? "ONLINE" : "OFFLINE");
    stBody.Elem("Status", st.u8Online == 1 ? "OK" : "ERROR");
    // Recording state and the alarm list are left out when the object is itself an alarm input.
    if (st.u8Object != GB_CODE_KIND_ALARM_IN) {
        // A record flag above 1 drops the Record element, so the receiver is not told ON or OFF
        // for a state that is neither.
        if (st.u8Record <= 1)
            stBody.Elem("Record", st.u8Record == 1 ? "ON" : "OFF");
        // The count comes from the message, so it is capped before it is used. The same capped
        // number goes into Num and bounds the loop, which keeps the attribute equal to the number
        // of items and the index below PTM_ALARM_STATUS_MAX.
        const uint32_t u32Num = std::min<uint32_t>(st.u16AlarmNum, PTM_ALARM_STATUS_MAX);
        stBody.Raw("<Alarmstatus Num='" + std::to_string(u32Num) + "'>\r\n");
        for (uint32_t i = 0; i < u32Num; i++) {
            stBody.Raw("<Item>\r\n");
            stBody.Elem("DeviceID", PTM_Text(st.astAlarm[i].szDeviceID));
            stBody.Elem("DutyStatus", st.astAlarm[i].u8Duty != 0 ? "ONDUTY" : "OFFDUTY");
            stBody.Raw("</Item>\r\n");
        }
        stBody.Raw("</Alarmstatus>\r\n");
    }
    // The time is taken while the body is built, not from the record.
    stBody.Elem("DeviceTime", PTM_NowText());
    stBody.Raw("</Response>\r\n");
    return stBody.Take(pstrBody);
}

// Builds the shortest answer, a head and a Result. The plain, subscription, and manual answers all
// go through it.
uint32_t PTM_ResultRespBody(uint32_t u32Type, uint32_t u32SN, const char *pszDevice, bool bOk, std::string *pstrBody,
                            bool bSignedLine)
{
    PTM_BodyText stBody;
    // A null device becomes an empty DeviceID element, since building a std::string from a null
    // pointer is undefined.
    uint32_t u32Ret = Head(&stBody, u32Type, u32SN, pszDevice == nullptr ? "" : pszDevice,
                           bSignedLine ? HEAD_LINE_SIGNED : HEAD_LINE_PLAIN);
    if (u32Ret != BP_OK)
        return u32Ret;
    stBody.Elem("Result", bOk ? "OK" : "ERROR");
    stBody.Raw("</Response>\r\n");
    return stBody.Take(pstrBody);
}

// Reads the catalog item and wraps its body. The text is passed on only when the read and the
// build both succeeded.
uint32_t PTM_CatalogRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstReq == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_CATALOG_ITEM_S st{};
    std::string strBody;
    uint32_t u32Ret = PTM_ReadIE(pstReq, IE_TYPE_CATALOG_ITEM, &st);
    if (u32Ret == BP_OK)
        u32Ret = PTM_CatalogRespBody(st, &strBody);
    return u32Ret != BP_OK ? u32Ret : WrapText(strBody, pstReq, u16LocalPort, ppstOut);
}

// Same path as the catalog encoder, for the device information record.
uint32_t PTM_QryDevInfoRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstReq == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_DEV_INFO_S st{};
    std::string strBody;
    uint32_t u32Ret = PTM_ReadIE(pstReq, IE_TYPE_DEV_INFO, &st);
    if (u32Ret == BP_OK)
        u32Ret = PTM_DevInfoRespBody(st, &strBody);
    return u32Ret != BP_OK ? u32Ret : WrapText(strBody, pstReq, u16LocalPort, ppstOut);
}

// Encodes the device status answer. Success has two outcomes here, so a caller must look at
// *ppstOut as well as the return code before using the message.
uint32_t PTM_QryDevStatusRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint32_t u32RespType, uint16_t u16LocalPort,
                                         SAI_MSG_HEAD_S **ppstOut)
{
    if (pstReq == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    *ppstOut = nullptr;
    // The record lives on the heap for the length of the call rather than on the stack, and is
    // released on each return path.
    auto upSt = std::make_unique<PTM_DEV_STATUS_S>();
    std::string strBody;
    uint32_t u32Ret = PTM_ReadIE(pstReq, IE_TYPE_DEV_STATUS, upSt.get());
    if (u32Ret == BP_OK)
        u32Ret = PTM_DevStatusRespBody(*upSt, u32RespType, &strBody);
    // An empty text with BP_OK means no answer is due: the call succeeds and *ppstOut stays null.
    // Without the empty() test a message with an empty body would be encoded.
    if (u32Ret != BP_OK || strBody.empty())
        return u32Ret;
    return WrapText(strBody, pstReq, u16LocalPort, ppstOut);
}

// Encodes a plain result for the command named in the request's own head; any u32Success other
// than 0 answers OK.
uint32_t PTM_ResponseXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint32_t u32Success, uint16_t u16LocalPort,
                                 SAI_MSG_HEAD_S **ppstOut)
{
    if (pstReq == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_CMD_HEAD_S st{};
    std::string strBody;
    uint32_t u32Ret = PTM_ReadIE(pstReq, IE_TYPE_CMD_INFO, &st);
    // The temporary string from PTM_Text lives until the end of this full expression, so the
    // c_str() pointer stays valid throughout the call. It must not be stored for later use.
    if (u32Ret == BP_OK)
        u32Ret = PTM_ResultRespBody(st.u32CmdType, st.u32SN, PTM_Text(st.szDeviceID).c_str(), u32Success != 0, &strBody);
    if (u32Ret != BP_OK)
        return u32Ret;
    // WrapText has already logged the cause; this second line marks that the plain result answer
    // was the one that failed.
    if ((u32Ret = WrapText(strBody, pstReq, u16LocalPort, ppstOut)) != BP_OK)
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode message.");
    return u32Ret;
}

// Accepts or refuses a subscription. The text goes out as a response on usHandle and not through
// WrapText, so no SIP address field is read from the request.
uint32_t PTM_SubscribeRespXMLEncSG2GB(uint32_t u32Error, const SAI_MSG_HEAD_S *pstReq, uint16_t usHandle,
                                      SAI_MSG_HEAD_S **ppstOut)
{
    if (pstReq == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_CMD_HEAD_S st{};
    std::string strBody;
    uint32_t u32Ret = PTM_ReadIE(pstReq, IE_TYPE_CMD_INFO, &st);
    // The command type is fixed here and the one in the record is ignored. The error code is
    // turned round: 0 becomes OK and anything else ERROR.
    if (u32Ret == BP_OK)
        u32Ret = PTM_ResultRespBody(0 /* Catalog */, st.u32SN, PTM_Text(st.szDeviceID).c_str(), u32Error == 0, &strBody);
    if (u32Ret != BP_OK)
        return u32Ret;
    return PTM_SAI_EncodeRespMsg(strBody.data(), static_cast<uint32_t>(strBody.size()), pstReq, usHandle, ppstOut);
}

/* ---- Record, preset, configuration, alarm reset and manual answers ---- */

namespace {

// Maps the record type number to the word used in the answer. Numbers without a case of their own,
// such as 1 or 7, come out as "all".
const char *RecordTypeText(uint32_t u32Type)
{
    switch (u32Type) {
    case 0: return "time";
    case 5: return "manual";
    case 10: return "alarm";
    default: return "all";
    }
}

/* "<tag>a/b/c</tag>": the first value, then the next ones while not 0. */
std::string SlashList(const char *pszTag, const uint32_t *pu32, size_t ulNum)
{
    // The first value is written without a test, so ulNum must be at least 1 and a caller that
    // wants no "0" element has to check pu32[0] itself. {4, 2, 0, 8} gives "4/2": the 0 ends the
    // list and the 8 is not reached.
    std::string str = std::string("<") + pszTag + ">" + std::to_string(pu32[0]);
    for (size_t i = 1; i < ulNum && pu32[i] != 0; i++) {
        str += '/';
        str += std::to_string(pu32[i]);
    }
    return str + "</" + pszTag + ">\r\n";
}

/* Encoders that read one record and wrap the body built from it. */
template <typename T, typename Fn>
uint32_t EncodeWith(const SAI_MSG_HEAD_S *pstReq, uint32_t u32Ie, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut,
                    Fn fnBody)
{
    // The null test precedes the first write through ppstOut; after it the output is null until
    // WrapText sets it.
    if (pstReq == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    *ppstOut = nullptr;
    // T is the record type the field u32Ie is read into, so the two must be chosen as a pair by
    // the caller. fnBody gets the filled record and an empty string.
    auto upSt = std::make_unique<T>();
    std::string strBody;
    uint32_t u32Ret = PTM_ReadIE(pstReq, u32Ie, upSt.get());
    if (u32Ret == BP_OK)
        u32Ret = fnBody(*upSt, &strBody);
    // A body function may succeed with an empty string to say that no message is wanted; the call
    // then returns BP_OK and leaves *ppstOut null.
    if (u32Ret != BP_OK || strBody.empty())
        return u32Ret;
    return WrapText(strBody, pstReq, u16LocalPort, ppstOut);
}

} // namespace

// Builds a record list answer with one recording, or an empty list when u32SumNum is 0.
uint32_t PTM_QryVodRespBody(const PTM_RECORD_ITEM_S &st, std::string *pstrBody)
{
    PTM_BodyText stBody;
    // Device and name are converted once and used twice, in the head of the answer and inside the
    // Item block.
    const std::string strDevice = PTM_Text(st.stHead.szDeviceID);
    const std::string strName = PTM_Text(st.szName);
    uint32_t u32Ret = Head(&stBody, st.stHead.u32CmdType, st.stHead.u32SN, strDevice, HEAD_LINE_WITH_ERR);
    if (u32Ret != BP_OK)
        return u32Ret;
    stBody.Elem("Name", strName);
    stBody.Num("SumNum", st.u32SumNum);
    // As in the catalog, a sum of 0 forces Num to 0 whatever u32ListNum says.
    stBody.Raw("<RecordList Num=\"" + std::to_string(st.u32SumNum == 0 ? 0 : st.u32ListNum) + "\">\r\n");
    if (st.u32SumNum != 0) {
        stBody.Raw("<Item>\r\n");
        stBody.Elem("DeviceID", strDevice);
        stBody.Elem("Name", strName);
        stBody.Elem("FilePath", PTM_Text(st.szFilePath));
        stBody.Elem("StartTime", PTM_LocalTimeText(st.u32StartTime));
        stBody.Elem("EndTime", PTM_LocalTimeText(st.u32EndTime));
        stBody.Num("Secrecy", st.u32Secrecy);
        stBody.Elem("Type", RecordTypeText(st.u32Type));
        stBody.Num("FileSize", st.u64FileSize);
        stBody.Raw("</Item>\r\n");
    }
    stBody.Raw("</RecordList>\r\n</Response>\r\n");
    return stBody.Take(pstrBody);
}

// Builds the preset answer; without a Result of OK no PresetList is written.
uint32_t PTM_QryPresetRespBody(const PTM_PRESET_LIST_S &st, std::string *pstrBody)
{
    PTM_BodyText stBody;
    uint32_t u32Ret = Head(&stBody, st.stHead.u32CmdType, st.stHead.u32SN, PTM_Text(st.stHead.szDeviceID));
    if (u32Ret != BP_OK)
        return u32Ret;
    stBody.Elem("Result", st.u32Result == 1 ? "OK" : "ERROR");
    if (st.u32Result == 1) {
        // The cap bounds the array index and the Num attribute together: a count of 12 is written
        // as 8 with eight items.
        const uint32_t u32Num = std::min(st.u32Num, PTM_PRESET_ANSWER_MAX);
        stBody.Raw("<PresetList Num=\"" + std::to_string(u32Num) + "\">\r\n");
        for (uint32_t i = 0; i < u32Num; i++) {
            stBody.Raw("<Item>\r\n");
            stBody.Num("PresetID", st.au32Preset[i]);
            stBody.Elem("PresetName", "Preset_" + std::to_string(st.au32Preset[i]));
            stBody.Raw("</Item>\r\n");
        }
        stBody.Raw("</PresetList>\r\n");
    }
    stBody.Raw("</Response>\r\n");
    return stBody.Take(pstrBody);
}

// Builds the configuration answer for a fixed command type, with the SN and device taken from the
// record.
uint32_t PTM_ConfigDownloadRespBody(const PTM_CONFIG_INFO_S &st, std::string *pstrBody)
{
    PTM_BodyText stBody;
    uint32_t u32Ret = Head(&stBody, PTM_CMD_CONFIG_DOWNLOAD, st.u32SN, PTM_Text(st.szDeviceID), HEAD_LINE_SIGNED);
    if (u32Ret != BP_OK)
        return u32Ret;
    // In this record 0 is the success value; the parameter blocks follow only then.
    stBody.Elem("Result", st.u32Result == 0 ? "OK" : "ERROR");
    if (st.u32Result == 0) {
        stBody.Raw("<BasicParam>\r\n");
        stBody.Elem("Name", PTM_Text(st.szName));
        stBody.Num("Expiration", st.u32Expiration);
        stBody.Num("HeartBeatInterval", st.u32HeartBeatInterval);
        stBody.Num("HeartBeatCount", st.u32HeartBeatCount);
        stBody.Num("PositionCapability", st.u8PositionCap);
        // A coordinate closer to 0 than 1e-11 counts as not set and its element is left out.
        // Longitude and latitude are tested separately, so one can appear without the other.
        if (std::fabs(st.dLongitude) >= 1e-11)
            stBody.Raw("<Longitude>" + PTM_FixedText(st.dLongitude) + "</Longitude>\r\n");
        if (std::fabs(st.dLatitude) >= 1e-11)
            stBody.Raw("<Latitude>" + PTM_FixedText(st.dLatitude) + "</Latitude>\r\n");
        stBody.Raw("</BasicParam>\r\n<VideoParamOpt>\r\n");
        uint32_t au32Speed[8] = {};
        // Widens the byte values to 32 bits because SlashList takes a uint32_t array.
        for (size_t i = 0; i < 8; i++)
            au32Speed[i] = st.au8DownloadSpeed[i];
        uint32_t au32Res[4] = {};
        memcpy(au32Res, st.au32Res, sizeof(au32Res));
        // SlashList writes its first value even if it is 0, so the test here is what keeps an
        // unset list out of the body. With both lists unset, an empty VideoParamOpt block remains.
        if (au32Speed[0] != 0)
            stBody.Raw(SlashList("DownloadSpeed", au32Speed, 8));
        if (au32Res[0] != 0)
            stBody.Raw(SlashList("Resolution", au32Res, 4));
        stBody.Raw("</VideoParamOpt>\r\n");
    }
    stBody.Raw("</Response>\r\n");
    return stBody.Take(pstrBody);
}

uint32_t PTM_AlarmResetRespBody(const PTM_ALARM_RESET_RSP_S &st, std::string *pstrBody)
{
    /* only an alarm input the recorder has a code for is answered */
    GB_ALARM_IN_CODE_S stIn{};
    // The lookup serves as a gate: its result code decides whether an answer is built, and the
    // details in stIn go unused.
    uint32_t u32Ret = PTM_CONF_GetAlarmInputGBInfoByChnID(st.u32ChlId, st.u32MappingChl, st.u32DevType, &stIn);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Can not get alarm info.");
        return u32Ret;
    }
    PTM_BodyText stBody;
    // The command type is a constant, so the one in the record's head has no effect; only its SN
    // and device are used.
    if ((u32Ret = Head(&stBody, PTM_CMD_RECORD_CMD /* DeviceControl */, st.stHead.u32SN,
                       PTM_Text(st.stHead.szDeviceID))) != BP_OK)
        return u32Ret;
    // Just 1 means failure here; 0 and, for example, 2 both answer OK.
    stBody.Elem("Result", st.u32Error == 1 ? "ERROR" : "OK");
    stBody.Raw("</Response>\r\n");
    return stBody.Take(pstrBody);
}

// Filters the answer type, then leaves the work to PTM_ResultRespBody. The string is emptied first
// so that EncodeWith sees an unsupported type as "no message".
uint32_t PTM_ManualRespBody(const PTM_CMD_HEAD_S &st, uint32_t u32RespType, std::string *pstrBody)
{
    pstrBody->clear();
    if (u32RespType != 2 && u32RespType != 3) {
        PTM_LOG(BP_LOG_ERROR, BP_OK, "RespType is %u.", u32RespType);
        return BP_OK;
    }
    return PTM_ResultRespBody(st.u32CmdType, st.u32SN, PTM_Text(st.szDeviceID).c_str(), u32RespType == 2, pstrBody,
                              false);
}

uint32_t PTM_QryVodRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut)
{
    return EncodeWith<PTM_RECORD_ITEM_S>(pstReq, IE_TYPE_RECORD_LIST, u16LocalPort, ppstOut, PTM_QryVodRespBody);
}

uint32_t PTM_QryPresetRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut)
{
    return EncodeWith<PTM_PRESET_LIST_S>(pstReq, IE_TYPE_PRESET_LIST, u16LocalPort, ppstOut, PTM_QryPresetRespBody);
}

uint32_t PTM_ConfigDownloadRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort,
                                           SAI_MSG_HEAD_S **ppstOut)
{
    return EncodeWith<PTM_CONFIG_INFO_S>(pstReq, IE_TYPE_CONFIG_INFO, u16LocalPort, ppstOut,
                                         PTM_ConfigDownloadRespBody);
}

uint32_t PTM_AlarmResetRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut)
{
    return EncodeWith<PTM_ALARM_RESET_RSP_S>(pstReq, IE_TYPE_ALARM_RESET_RSP, u16LocalPort, ppstOut,
                                             PTM_AlarmResetRespBody);
}

uint32_t PTM_ManualRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint32_t u32RespType, uint16_t u16LocalPort,
                                   SAI_MSG_HEAD_S **ppstOut)
{
    // EncodeWith calls its builder with a record and a string, so the answer type travels in the
    // lambda's capture.
    return EncodeWith<PTM_CMD_HEAD_S>(pstReq, IE_TYPE_MANUAL_RESULT, u16LocalPort, ppstOut,
                                      [u32RespType](const PTM_CMD_HEAD_S &st, std::string *pstr) {
                                          return PTM_ManualRespBody(st, u32RespType, pstr);
                                      });
}

#undef PTM_LOG
