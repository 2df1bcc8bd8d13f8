/*
 * MANSCDP catalog, device information, device status, plain result and
 * subscription answers of the device side (ptm_answer.h).
 *
 * Every text value is XML-escaped once; a body is built in at most
 * PTM_BODY_TEXT_MAX bytes and one that does not fit is refused whole.
 */
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "platform/bp/bp_time.h"
#include "platform/drv/drv.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_answer.h"
#include "src/sip/ptm_wrap.h"

#define PTM_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_SG, __VA_ARGS__)

namespace {

/* The body being built: appends fail once the text would outgrow the
 * buffer, and the body is then refused. */
class Body {
public:
    Body()
    {
        Raw("<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n");
    }
    void Raw(const std::string &str)
    {
        if (m_str.size() + str.size() >= PTM_BODY_TEXT_MAX)
            m_bOver = true;
        else
            m_str += str;
    }
    void Elem(const char *pszTag, const std::string &strValue)
    {
        Raw(std::string("<") + pszTag + ">" + PTM_XmlEscape(strValue) + "</" + pszTag + ">\r\n");
    }
    void Num(const char *pszTag, uint64_t u64)
    {
        Raw(std::string("<") + pszTag + ">" + std::to_string(u64) + "</" + pszTag + ">\r\n");
    }
    /* 112 (logged) when something did not fit. */
    uint32_t Check() const
    {
        if (!m_bOver)
            return BP_OK;
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_snprintf, possible string too long.");
        return BP_E_GENERAL;
    }
    const std::string &Text() const { return m_str; }

private:
    std::string m_str;
    bool m_bOver = false;
};

template <size_t N>
std::string Str(const char (&ac)[N])
{
    return std::string(ac, strnlen(ac, N));
}

uint32_t Head(Body *pst, uint32_t u32Type, uint32_t u32SN, const std::string &strDevice)
{
    char szCmd[64] = {};
    uint32_t u32Ret = PTM_GetStringCmdType(u32Type, szCmd);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Can not get Xml Cmdtype(%u) Err.", u32Type);
        return u32Ret;
    }
    pst->Raw("<Response>\r\n");
    pst->Elem("CmdType", szCmd);
    pst->Num("SN", u32SN);
    pst->Elem("DeviceID", strDevice);
    return BP_OK;
}

template <typename T>
uint32_t Record(const SAI_MSG_HEAD_S *pstReq, uint32_t u32Type, T *pst)
{
    uint32_t u32Ret = SAI_ReadIE(pstReq, u32Type, pst);
    if (u32Ret != BP_OK)
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Get SAI Msg IE failed, err[%u].", u32Ret);
    return u32Ret;
}

uint32_t WrapText(const std::string &strBody, const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort,
                  SAI_MSG_HEAD_S **ppstOut)
{
    PTM_SIP_ADDR_S stPair{};
    uint32_t u32Ret = Record(pstReq, IE_TYPE_SIP_ADDR, &stPair);
    if (u32Ret == BP_OK)
        u32Ret = PTM_SAI_EncodeMessageMsg(strBody.data(), static_cast<uint32_t>(strBody.size()), pstReq, &stPair,
                                          u16LocalPort, ppstOut);
    if (u32Ret != BP_OK)
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Trans to sai msg fail, err(%u).", u32Ret);
    return u32Ret;
}

std::string Fixed(double d)
{
    char sz[64];
    (void)snprintf(sz, sizeof(sz), "%lf", d);
    return sz;
}

} // namespace

std::string PTM_XmlEscape(const std::string &str)
{
    std::string strOut;
    strOut.reserve(str.size());
    for (char c : str) {
        switch (c) {
        case '&': strOut += "&amp;"; break;
        case '<': strOut += "&lt;"; break;
        case '>': strOut += "&gt;"; break;
        case '"': strOut += "&quot;"; break;
        case '\'': strOut += "&apos;"; break;
        default: strOut += c; break;
        }
    }
    return strOut;
}

uint32_t PTM_CatalogRespBody(const PTM_CATALOG_ITEM_S &st, std::string *pstrBody)
{
    uint8_t u8Chl = 0, u8Kind = 1, u8DevType = 0, u8Mapping = 0;
    const std::string strItem = Str(st.szItemID);
    if (st.u32SumNum != 0) {
        uint32_t u32Ret = PTM_CONF_GetResIDByGBCode(strItem.c_str(), &u8Chl, &u8Kind, &u8DevType, &u8Mapping);
        if (u32Ret != BP_OK) {
            PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to get chl res info, err(%u).", u32Ret);
            u8Chl = 0;
            u8Kind = 1;
        }
    }
    Body stBody;
    uint32_t u32Ret = Head(&stBody, st.u32CmdType, st.u32SN, Str(st.szParentID));
    if (u32Ret != BP_OK)
        return u32Ret;
    stBody.Num("SumNum", st.u32SumNum);
    stBody.Raw("<DeviceList Num=\"" + std::to_string(st.u32SumNum == 0 ? 0 : st.u32ListNum) + "\">\r\n");
    if (st.u32SumNum != 0) {
        auto OrNone = [](const std::string &s) { return s.empty() ? std::string("NONE") : s; };
        const std::string strAddr = Str(st.szAddress);
        stBody.Raw("<Item>\r\n");
        stBody.Elem("DeviceID", strItem);
        stBody.Elem("Name", Str(st.szName));
        stBody.Elem("Manufacturer", OrNone(Str(st.szManufacturer)));
        stBody.Elem("Model", OrNone(Str(st.szModel)));
        stBody.Elem("Owner", OrNone(Str(st.szOwner)));
        stBody.Elem("CivilCode", Str(st.szCivilCode));
        stBody.Raw("<Block></Block>\r\n");
        stBody.Elem("Address", strAddr);
        stBody.Num("Parental", st.u32Parental);
        stBody.Elem("ParentID", Str(st.szParentID));
        stBody.Num("SafetyWay", st.u32SafetyWay);
        stBody.Num("RegisterWay", st.u32RegisterWay);
        stBody.Num("CertNum", st.u32CertNum);
        stBody.Num("Certifiable", st.u32Certifiable);
        stBody.Num("ErrCode", st.u32ErrCode);
        stBody.Elem("EndTime", "2039-12-12T22:28:57");
        stBody.Num("Secrecy", st.u32Secrecy);
        stBody.Elem("IPAddress", strAddr);
        stBody.Num("Port", st.u16Port);
        stBody.Elem("Password", ""); /* never a password in a body */
        stBody.Elem("Status", st.u8Status == 1 ? "ON" : "OFF");
        if (u8Kind != GB_CODE_KIND_ALARM_IN) {
            stBody.Raw("<Info>\r\n");
            stBody.Num("StreamNum", st.u8ResNum);
            uint32_t au32Res[4] = {};
            if (u8Chl >= 1 && u8Chl <= DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM()) {
                if (PTM_GetChlResolutionInfo(u8Chl - 1u, au32Res) != BP_OK)
                    PTM_LOG(BP_LOG_ERROR, PTM_E_CFG_GET, "Failed to get resolution of chl %u.", u8Chl);
                else if (au32Res[0] != 0) {
                    std::string strRes = "<Resolution>" + std::to_string(au32Res[0]);
                    for (uint32_t i = 1; i < 4 && au32Res[i] != 0 && i < st.u8ResNum; i++)
                        strRes += "/" + std::to_string(au32Res[i]);
                    stBody.Raw(strRes + "</Resolution>\r\n");
                }
            }
            stBody.Raw("<PTZType>" + std::to_string(st.u8PTZType == 1 ? 1 : 3) + "</PTZType></Info>\r\n");
            stBody.Raw("<Longitude>" + Fixed(st.dLongitude) + "</Longitude>\r\n");
            stBody.Raw("<Latitude>" + Fixed(st.dLatitude) + "</Latitude>\r\n");
        }
        stBody.Raw("</Item>\r\n");
    }
    stBody.Raw("</DeviceList>\r\n</Response>\r\n");
    if ((u32Ret = stBody.Check()) != BP_OK)
        return u32Ret;
    *pstrBody = stBody.Text();
    return BP_OK;
}

uint32_t PTM_DevInfoRespBody(const PTM_DEV_INFO_S &st, std::string *pstrBody)
{
    Body stBody;
    uint32_t u32Ret = Head(&stBody, st.stHead.u32CmdType, st.stHead.u32SN, Str(st.stHead.szDeviceID));
    if (u32Ret != BP_OK)
        return u32Ret;
    stBody.Elem("Result", st.u32Result == 1 ? "OK" : "ERROR");
    if (st.u32Result == 1) {
        stBody.Elem("DeviceName", Str(st.szDeviceName));
        stBody.Elem("DeviceType", Str(st.szDeviceType));
        stBody.Elem("Manufacturer", Str(st.szManufacturer));
        stBody.Elem("Firmware", Str(st.szFirmware));
        stBody.Num("MaxCamera", st.u32MaxCamera);
    }
    stBody.Raw("</Response>\r\n");
    if ((u32Ret = stBody.Check()) != BP_OK)
        return u32Ret;
    *pstrBody = stBody.Text();
    return BP_OK;
}

uint32_t PTM_DevStatusRespBody(const PTM_DEV_STATUS_S &st, uint32_t u32RespType, std::string *pstrBody)
{
    pstrBody->clear();
    if (u32RespType != 2 && u32RespType != 3) {
        PTM_LOG(BP_LOG_ERROR, BP_OK, "RespType is %u.", u32RespType);
        return BP_OK;
    }
    if (st.u8Online > 1)
        return BP_OK;
    Body stBody;
    uint32_t u32Ret = Head(&stBody, st.stHead.u32CmdType, st.stHead.u32SN, Str(st.stHead.szDeviceID));
    if (u32Ret != BP_OK)
        return u32Ret;
    stBody.Elem("Result", u32RespType == 2 ? "OK" : "ERROR");
    stBody.Elem("Online", st.u8Online == 1 ? "ONLINE" : "OFFLINE");
    stBody.Elem("Status", st.u8Online == 1 ? "OK" : "ERROR");
    if (st.u8Object != GB_CODE_KIND_ALARM_IN) {
        if (st.u8Record <= 1)
            stBody.Elem("Record", st.u8Record == 1 ? "ON" : "OFF");
        const uint32_t u32Num = std::min<uint32_t>(st.u16AlarmNum, PTM_ALARM_STATUS_MAX);
        stBody.Raw("<Alarmstatus Num='" + std::to_string(u32Num) + "'>\r\n");
        for (uint32_t i = 0; i < u32Num; i++) {
            stBody.Raw("<Item>\r\n");
            stBody.Elem("DeviceID", Str(st.astAlarm[i].szDeviceID));
            stBody.Elem("DutyStatus", st.astAlarm[i].u8Duty != 0 ? "ONDUTY" : "OFFDUTY");
            stBody.Raw("</Item>\r\n");
        }
        stBody.Raw("</Alarmstatus>\r\n");
    }
    struct tm stTm = {};
    BP_TIME_ZONE_S stZone{};
    (void)BP_GetTimeWithZone(&stTm, &stZone, 0);
    char szTime[32] = {};
    (void)strftime(szTime, sizeof(szTime), "%Y-%m-%dT%H:%M:%S", &stTm);
    stBody.Elem("DeviceTime", szTime);
    stBody.Raw("</Response>\r\n");
    if ((u32Ret = stBody.Check()) != BP_OK)
        return u32Ret;
    *pstrBody = stBody.Text();
    return BP_OK;
}

uint32_t PTM_ResultRespBody(uint32_t u32Type, uint32_t u32SN, const char *pszDevice, bool bOk, std::string *pstrBody)
{
    Body stBody;
    uint32_t u32Ret = Head(&stBody, u32Type, u32SN, pszDevice == nullptr ? "" : pszDevice);
    if (u32Ret != BP_OK)
        return u32Ret;
    stBody.Elem("Result", bOk ? "OK" : "ERROR");
    stBody.Raw("</Response>\r\n");
    if ((u32Ret = stBody.Check()) != BP_OK)
        return u32Ret;
    *pstrBody = stBody.Text();
    return BP_OK;
}

uint32_t PTM_CatalogRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstReq == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_CATALOG_ITEM_S st{};
    std::string strBody;
    uint32_t u32Ret = Record(pstReq, IE_TYPE_CATALOG_ITEM, &st);
    if (u32Ret == BP_OK)
        u32Ret = PTM_CatalogRespBody(st, &strBody);
    return u32Ret != BP_OK ? u32Ret : WrapText(strBody, pstReq, u16LocalPort, ppstOut);
}

uint32_t PTM_QryDevInfoRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstReq == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_DEV_INFO_S st{};
    std::string strBody;
    uint32_t u32Ret = Record(pstReq, IE_TYPE_DEV_INFO, &st);
    if (u32Ret == BP_OK)
        u32Ret = PTM_DevInfoRespBody(st, &strBody);
    return u32Ret != BP_OK ? u32Ret : WrapText(strBody, pstReq, u16LocalPort, ppstOut);
}

uint32_t PTM_QryDevStatusRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint32_t u32RespType, uint16_t u16LocalPort,
                                         SAI_MSG_HEAD_S **ppstOut)
{
    if (pstReq == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    *ppstOut = nullptr;
    auto upSt = std::make_unique<PTM_DEV_STATUS_S>();
    std::string strBody;
    uint32_t u32Ret = Record(pstReq, IE_TYPE_DEV_STATUS, upSt.get());
    if (u32Ret == BP_OK)
        u32Ret = PTM_DevStatusRespBody(*upSt, u32RespType, &strBody);
    if (u32Ret != BP_OK || strBody.empty())
        return u32Ret;
    return WrapText(strBody, pstReq, u16LocalPort, ppstOut);
}

uint32_t PTM_ResponseXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint32_t u32Success, uint16_t u16LocalPort,
                                 SAI_MSG_HEAD_S **ppstOut)
{
    if (pstReq == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_CMD_HEAD_S st{};
    std::string strBody;
    uint32_t u32Ret = Record(pstReq, IE_TYPE_CMD_INFO, &st);
    if (u32Ret == BP_OK)
        u32Ret = PTM_ResultRespBody(st.u32CmdType, st.u32SN, Str(st.szDeviceID).c_str(), u32Success != 0, &strBody);
    return u32Ret != BP_OK ? u32Ret : WrapText(strBody, pstReq, u16LocalPort, ppstOut);
}

uint32_t PTM_SubscribeRespXMLEncSG2GB(uint32_t u32Error, const SAI_MSG_HEAD_S *pstReq, uint16_t usHandle,
                                      SAI_MSG_HEAD_S **ppstOut)
{
    if (pstReq == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    PTM_CMD_HEAD_S st{};
    std::string strBody;
    uint32_t u32Ret = Record(pstReq, IE_TYPE_CMD_INFO, &st);
    if (u32Ret == BP_OK)
        u32Ret = PTM_ResultRespBody(0 /* Catalog */, st.u32SN, Str(st.szDeviceID).c_str(), u32Error == 0, &strBody);
    if (u32Ret != BP_OK)
        return u32Ret;
    return PTM_SAI_EncodeRespMsg(strBody.data(), static_cast<uint32_t>(strBody.size()), pstReq, usHandle, ppstOut);
}
