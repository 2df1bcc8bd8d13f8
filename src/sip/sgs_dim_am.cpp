/*
 * sgs_dim's alarm reports and alarm resets (see sgs_dim_am.h).
 */
#include <arpa/inet.h>

#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "platform/drv/drv.h"
#include "src/frame/core_net.h"
#include "src/frame/core_res.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_answer.h"
#include "src/sip/ptm_notify.h"
#include "src/sip/ptm_parse.h"
#include "src/sip/sgs_dim_am.h"
#include "src/sip/sgs_dim_im.h"
#include "src/sip/sgs_main.h"

namespace {

constexpr uint32_t kResVideo = 1;
constexpr uint32_t kResAlarmIn = 7;
constexpr uint32_t kResDevice = 16;
constexpr uint32_t kDevIpc = 17;
constexpr uint32_t kInputsPerIpc = 8;

struct DIM_AM_CCB_S {
    uint32_t u32CcbIdx = 0;   /* the shared counter: the control id's low bits */
    uint32_t u32TableIdx = 0; /* AlarmCmd: the reset source */
    uint32_t u32CmdType = 0;  /* PTM_CMD_ALARM_CMD for a reset answer, 0 for a report */
    uint32_t u32SN = 0;
    uint32_t u32ChanIdx = 0;
    uint32_t u32MappingChl = 0;
    uint8_t u8ResType = 0;
    uint8_t u8DevType = 0;
    uint32_t u32Timer = 0;
    char szDeviceID[48] = {};
    CORE_ALARM_EVENT_DATA_S stEvent{};
};

/* Counts of the table's groups as they were at DIM_AM_Init. */
struct Groups {
    uint32_t u32A = 0; /* local alarm inputs */
    uint32_t u32D = 0; /* IP channels */
    uint32_t u32N = 0; /* all video channels */
};
Groups g_stGroups;
std::vector<DIM_AM_CHL_ALARM_S> g_vecTable;
std::list<std::unique_ptr<DIM_AM_CCB_S>> g_lstAM;

DIM_AM_CCB_S *AllocCB()
{
    auto up = std::make_unique<DIM_AM_CCB_S>();
    up->u32CcbIdx = DIM_NextCcbIdx();
    g_lstAM.push_back(std::move(up));
    return g_lstAM.back().get();
}

DIM_AM_CCB_S *GetCBByIndex(uint32_t u32CcbIdx)
{
    return DIM_FindCB(g_lstAM, u32CcbIdx);
}

void StopTimer(DIM_AM_CCB_S *pstCB)
{
    if (pstCB->u32Timer == 0)
        return;
    const uint32_t u32Ret = BP_TMR_Unregist(SGS_DIM_ModHandle(), pstCB->u32Timer);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to BP_TMR_Unregist, err(%u)", u32Ret);
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to call __DIM_AM_StopTimer. err is %u", u32Ret);
    }
    pstCB->u32Timer = 0;
}

/* A block goes with its timer: one left armed would later find another
 * block under a reused index. */
void DelAmCB(DIM_AM_CCB_S *pstCB)
{
    StopTimer(pstCB);
    g_lstAM.remove_if([pstCB](const std::unique_ptr<DIM_AM_CCB_S> &up) { return up.get() == pstCB; });
}

void TimeCallBack(uint32_t, void *pArg)
{
    const auto u32Idx = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pArg));
    if (u32Idx == 0)
        return;
    DIM_AM_CCB_S *pstCB = GetCBByIndex(u32Idx);
    if (pstCB == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to get msg cb, cb index is %u", u32Idx);
        return;
    }
    /* no 2xx in time: the report is lost, its source stays unrestrained */
    pstCB->u32Timer = 0;
    DelAmCB(pstCB);
}

uint32_t StartTimer(DIM_AM_CCB_S *pstCB)
{
    return DIM_StartTimer(DIM_AM_WAIT_MS, TimeCallBack, pstCB->u32CcbIdx, &pstCB->u32Timer);
}

void MtShowCcbInfo(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s", "CcbIdx", "ChanIdx", "DeviceID");
    for (const auto &up : g_lstAM)
        BP_MtPrint(hMod, "\r\n %-12u%-12u%-12s", up->u32CcbIdx, up->u32ChanIdx, up->szDeviceID);
    BP_MtPrint(hMod, "\r\n %-12s", "Display chl alarm info");
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-12s", "CBIndex", "ChanIdx", "ChanType", "AlarmState", "Restrain");
    for (size_t i = 0; i + 1 < g_vecTable.size(); i++) {
        const DIM_AM_CHL_ALARM_S &e = g_vecTable[i];
        BP_MtPrint(hMod, "\r\n %-12u%-12u%-12u%-12u%-12u", static_cast<uint32_t>(i), e.stResCode.u8ChlID,
                   e.stResCode.u8MappingChlIndex, e.stResCode.u8ResType, e.u32Restrain);
    }
}

void PutField(uint8_t *pu8, uint32_t u32Type, const SAI_IE_FROM_S &st)
{
    const SAI_IE_S stHead = {u32Type, sizeof(SAI_IE_FROM_S)};
    memcpy(pu8, &stHead, sizeof(stHead));
    memcpy(pu8 + sizeof(stHead), &st, sizeof(st));
}

} // namespace

uint32_t DIM_GetMessageHead(PTM_SIP_ADDR_S *pstAddr, bool bPlatformFirst)
{
    CFG_GB_DOMAIN_S stConf{};
    uint32_t u32Ret = PTM_CONF_GetGBBasicInfo(&stConf);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Get basic info err(%u)!", u32Ret);
        return u32Ret;
    }
    BP_ADDR_S stLocal{};
    if ((u32Ret = CORE_GetLocalSockAddrEx(&stConf.stServerAddr, &stLocal)) != BP_OK) {
        /* an alarm report's line, or a notification's */
        if (bPlatformFirst)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to get local IP Addr, err(%u).", u32Ret);
        else
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to get local IP Addr.");
        return u32Ret;
    }
    SAI_IE_FROM_S stTo{};
    stTo.u8UserPresent = 1;
    stTo.u16UserLen = SAI_SetText(stTo.szUser, sizeof(stTo.szUser), stConf.szServerId);
    stTo.u32Ip = SGS_Ipv4Of(stConf.stServerAddr);
    stTo.u16HostType = SAI_HOST_IPV4;
    if (stConf.u16ServerPort != 0) {
        stTo.u8PortPresent = 1;
        stTo.u16Port = stConf.u16ServerPort;
    }
    SAI_IE_FROM_S stFrom{};
    stFrom.u8UserPresent = 1;
    stFrom.u16UserLen = SAI_SetText(stFrom.szUser, sizeof(stFrom.szUser), stConf.szDeviceId);
    stFrom.u32Ip = SGS_Ipv4Of(stLocal);
    if (stConf.szServerDomain[0] != '\0') {
        stFrom.u16HostType = SAI_HOST_NAME;
        stFrom.u16HostLen = SAI_SetText(stFrom.szHost, sizeof(stFrom.szHost), stConf.szServerDomain);
    } else {
        stFrom.u16HostType = SAI_HOST_IPV4;
        stFrom.u8PortPresent = 1;
        stFrom.u16Port = SGS_CTRL_GetSIPPort();
    }
    if (bPlatformFirst) {
        PutField(pstAddr->au8From, SAI_IE_TYPE_TO, stTo);
        PutField(pstAddr->au8To, SAI_IE_TYPE_FROM, stFrom);
    } else {
        PutField(pstAddr->au8From, SAI_IE_TYPE_FROM, stFrom);
        PutField(pstAddr->au8To, SAI_IE_TYPE_TO, stTo);
    }
    return BP_OK;
}

uint32_t DIM_AM_Init()
{
    g_stGroups.u32A = DEV_GET_ALARM_IN_NUM();
    g_stGroups.u32D = DEV_GET_DCHANN_NUM();
    g_stGroups.u32N = DEV_GET_ACHANN_NUM() + g_stGroups.u32D;
    const Groups &g = g_stGroups;
    g_vecTable.assign(g.u32A + kInputsPerIpc * g.u32D + g.u32N + 1, DIM_AM_CHL_ALARM_S{});
    size_t ulIdx = 0;
    for (uint32_t n = 1; n <= g.u32A; n++)
        CORE_GetAlarmInResCode(n, &g_vecTable[ulIdx++].stResCode);
    for (uint32_t m = 1; m <= g.u32D; m++)
        for (uint32_t i = 1; i <= kInputsPerIpc; i++) {
            VMP_RES_CODE_S &st = g_vecTable[ulIdx++].stResCode;
            st.u8DevType = kDevIpc;
            st.u8MappingChlIndex = static_cast<uint8_t>(m);
            st.u8ResType = kResAlarmIn;
            st.u8ChlID = static_cast<uint8_t>(i);
        }
    for (uint32_t c = 1; c <= g.u32N; c++)
        CORE_GetChlResCode(c, &g_vecTable[ulIdx++].stResCode);
    g_vecTable[ulIdx].stResCode.u8ResType = kResDevice;
    return BP_OK;
}

uint32_t DIM_AM_TableSize()
{
    return static_cast<uint32_t>(g_vecTable.size());
}

bool DIM_AM_IndexOf(uint32_t u32ResType, uint32_t u32Chl, uint32_t u32Mapping, uint32_t u32DevType,
                    uint32_t *pu32Idx)
{
    if (g_vecTable.empty())
        return false;
    const Groups &g = g_stGroups;
    if (u32ResType == kResDevice) {
        *pu32Idx = DIM_AM_TableSize() - 1;
        return true;
    }
    if (u32ResType == kResVideo && u32Chl >= 1 && u32Chl <= g.u32N) {
        *pu32Idx = g.u32A + kInputsPerIpc * g.u32D + u32Chl - 1;
        return true;
    }
    if (u32ResType != kResAlarmIn)
        return false;
    if (u32DevType == kDevIpc) {
        if (u32Mapping < 1 || u32Mapping > g.u32D || u32Chl < 1 || u32Chl > kInputsPerIpc)
            return false;
        *pu32Idx = g.u32A + kInputsPerIpc * (u32Mapping - 1) + u32Chl - 1;
        return true;
    }
    if (u32Chl < 1 || u32Chl > g.u32A)
        return false;
    *pu32Idx = u32Chl - 1;
    return true;
}

const DIM_AM_CHL_ALARM_S *DIM_AM_Entry(uint32_t u32Idx)
{
    return u32Idx < g_vecTable.size() ? &g_vecTable[u32Idx] : nullptr;
}

uint32_t DIM_AM_AlarmEventMsgProc(uint32_t u32Minor, const void *pData, uint32_t u32Len)
{
    if (pData == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_NULL, "Event param NULL.");
        return BP_E_NULL;
    }
    CORE_ALARM_EVENT_DATA_S stEvent{};
    memcpy(&stEvent, pData, u32Len < sizeof(stEvent) ? u32Len : sizeof(stEvent));
    const VMP_RES_CODE_S &stRes = stEvent.stReport.stResCode;
    uint32_t u32ResType = stRes.u8ResType;
    if ((u32Minor & DIM_AM_DEVICE_MINORS) != 0)
        u32ResType = kResDevice;
    if (u32ResType != kResVideo && u32ResType != kResAlarmIn && u32ResType != kResDevice) {
        SGS_LOG(BP_LOG_DETAIL, 0, "Receive alarm not subscribed.");
        return BP_OK;
    }
    uint32_t u32Idx = 0;
    if (!DIM_AM_IndexOf(u32ResType, stRes.u8ChlID, stRes.u8MappingChlIndex, stRes.u8DevType, &u32Idx)) {
        SGS_LOG(BP_LOG_DETAIL, 0, "Alarm of type %u, chl %u, mapping %u has no source.", u32ResType, stRes.u8ChlID,
                stRes.u8MappingChlIndex);
        return BP_OK;
    }
    const DIM_AM_CHL_ALARM_S &stEntry = g_vecTable[u32Idx];
    const uint16_t u16Type = stEvent.stReport.u16AlarmType;
    const bool bEnd = u16Type >= ALARM_TYPE_END_OFFSET && u16Type <= 65534;
    if (bEnd || (stEntry.u32Restrain == 1 && (u32Minor & DIM_AM_RESTRAIN_MINORS) != 0)) {
        SGS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Alarm has not been reset");
        return BP_OK;
    }
    DIM_AM_CCB_S *pstCB = AllocCB();
    pstCB->u32ChanIdx = stEntry.stResCode.u8ChlID;
    pstCB->u32MappingChl = stEntry.stResCode.u8MappingChlIndex;
    pstCB->u8DevType = stEntry.stResCode.u8DevType;
    pstCB->u8ResType = static_cast<uint8_t>(u32ResType);
    pstCB->stEvent = stEvent;
    PTM_SIP_ADDR_S stAddr{};
    uint32_t u32Ret = DIM_GetMessageHead(&stAddr, true);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Get Msg Head info err!");
        DelAmCB(pstCB);
        return u32Ret;
    }
    PTM_ALARM_NOTIFY_S stField{};
    stField.u32SN = pstCB->u32CcbIdx;
    stField.u32ChlId = pstCB->u32ChanIdx;
    stField.u32MappingChl = pstCB->u32MappingChl;
    stField.u16AlarmType = u16Type;
    stField.u8DevType = pstCB->u8DevType;
    stField.u8Source = pstCB->u8ResType;
    stField.u32Time = stEvent.u32Time;
    uint32_t u32Sent = BP_OK;
    u32Ret = DIM_SendMessage(SGS_CTLID_AM | (pstCB->u32CcbIdx & 0xFFFFFFu), stAddr, IE_TYPE_ALARM_NOTIFY, &stField,
                             sizeof(stField), PTM_AlarmNotifyXMLEncSG2GB, &u32Sent);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Trans alarm notify msg failed. err is %u", u32Ret);
        DelAmCB(pstCB);
        return u32Ret;
    }
    if (u32Sent != BP_OK) {
        DelAmCB(pstCB);
        return u32Sent;
    }
    if ((u32Ret = StartTimer(pstCB)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to __SGS_AM_Start_Timer. err is %u", u32Ret);
        DelAmCB(pstCB);
        return u32Ret;
    }
    return BP_OK;
}

uint32_t DIM_AM_SAIMsgRspProc(uint32_t u32CcbIdx)
{
    DIM_AM_CCB_S *pstCB = GetCBByIndex(u32CcbIdx);
    if (pstCB == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to get msg cb, cb index is %u", u32CcbIdx);
        return BP_E_GENERAL;
    }
    StopTimer(pstCB);
    uint32_t u32Ret = BP_OK;
    if (pstCB->u32CmdType != PTM_CMD_ALARM_CMD) {
        uint32_t u32Idx = 0;
        if (pstCB->u32ChanIdx == 0 && pstCB->u8ResType != kResDevice)
            u32Ret = BP_E_PARAM;
        else if (!DIM_AM_IndexOf(pstCB->u8ResType, pstCB->u32ChanIdx, pstCB->u32MappingChl, pstCB->u8DevType,
                                 &u32Idx))
            u32Ret = BP_E_PARAM;
        else
            g_vecTable[u32Idx].u32Restrain = 1;
    }
    DelAmCB(pstCB);
    return u32Ret;
}

uint32_t DIM_AM_AlarmReset(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg)
{
    PTM_CMD_HEAD_S stCmd{};
    uint32_t u32Ret = SAI_ReadIE(pstMsg, IE_TYPE_CMD_INFO, &stCmd);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get Dev Info IE Failed, err(%u)", SAI_ERR_IE_NOT_FOUND);
        return SAI_ERR_IE_NOT_FOUND;
    }
    stCmd.szDeviceID[sizeof(stCmd.szDeviceID) - 1] = '\0';
    uint8_t u8Chl = 0;
    uint8_t u8ResType = kResVideo;
    uint8_t u8DevType = 16;
    uint8_t u8Mapping = 0;
    if ((u32Ret = PTM_CONF_GetResIDByGBCode(stCmd.szDeviceID, &u8Chl, &u8ResType, &u8DevType, &u8Mapping)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Get Alarm Index Failed, err(%u)", u32Ret);
        return u32Ret;
    }
    uint32_t u32Idx = 0;
    if (u8Chl == 0 || !DIM_AM_IndexOf(u8ResType, u8Chl, u8Mapping, u8DevType, &u32Idx))
        return BP_E_PARAM;
    DIM_AM_CHL_ALARM_S &stEntry = g_vecTable[u32Idx];
    if (stEntry.stResCode.u8ResType != u8ResType || stEntry.stResCode.u8ChlID != u8Chl) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error Res!");
        return BP_E_PARAM;
    }
    DIM_AM_CCB_S *pstCB = AllocCB();
    pstCB->u32TableIdx = u32Idx;
    pstCB->u32CmdType = PTM_CMD_ALARM_CMD;
    pstCB->u32SN = stCmd.u32SN;
    memcpy(pstCB->szDeviceID, stCmd.szDeviceID, sizeof(pstCB->szDeviceID) - 1);
    stEntry.u32Restrain = 0;
    PTM_ALARM_RESET_RSP_S stField{};
    stField.stHead.u32CmdType = PTM_CMD_ALARM_CMD;
    stField.stHead.u32SN = stCmd.u32SN;
    memcpy(stField.stHead.szDeviceID, stCmd.szDeviceID, sizeof(stField.stHead.szDeviceID));
    stField.u32ChlId = u8Chl;
    stField.u32MappingChl = u8Mapping;
    stField.u32DevType = u8DevType;
    stField.u32Error = stEntry.u32Restrain;
    uint32_t u32Sent = BP_OK;
    u32Ret = DIM_SendMessage(SGS_CTLID_AM | (pstCB->u32CcbIdx & 0xFFFFFFu), stAddr, IE_TYPE_ALARM_RESET_RSP, &stField,
                             sizeof(stField), PTM_AlarmResetRespXMLEncSG2GB, &u32Sent);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Encode msg body failed. err is %u", u32Ret);
    else if (u32Sent != BP_OK)
        u32Ret = u32Sent;
    else if ((u32Ret = StartTimer(pstCB)) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to call __DIM_AM_StartTimer. err is %u", u32Ret);
    if (u32Ret != BP_OK)
        DelAmCB(pstCB);
    return u32Ret;
}

uint32_t DIM_AM_GuardUnableEventMsgProc(const VMP_RES_CODE_S &stRes)
{
    uint32_t u32Idx = 0;
    if ((stRes.u8ChlID == 0 && stRes.u8ResType != kResDevice) ||
        !DIM_AM_IndexOf(stRes.u8ResType == kResVideo || stRes.u8ResType == kResDevice ? stRes.u8ResType : kResAlarmIn,
                        stRes.u8ChlID, stRes.u8MappingChlIndex, stRes.u8DevType, &u32Idx)) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid res info of guard unable msg, chl id(%u),res type(%u).",
                stRes.u8ChlID, stRes.u8ResType);
        return BP_E_PARAM;
    }
    DIM_AM_CHL_ALARM_S &stEntry = g_vecTable[u32Idx];
    if (stEntry.stResCode.u8ResType != stRes.u8ResType || stEntry.stResCode.u8ChlID != stRes.u8ChlID) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to catch chl, ResType(%u), chl id(%u)", stRes.u8ResType,
                stRes.u8ChlID);
        return BP_E_GENERAL;
    }
    stEntry.u32Restrain = 0;
    return BP_OK;
}

void DIM_AM_DelAllCB()
{
    while (!g_lstAM.empty())
        DelAmCB(g_lstAM.front().get());
    (void)DIM_AM_Init();
}

uint32_t DIM_AM_Count()
{
    return static_cast<uint32_t>(g_lstAM.size());
}

uint32_t DIM_AM_RegMtCmd(uint32_t hMod)
{
    static const BP_MT_DESC_S s_stDesc = {BP_MT_KIND_CMD, 0, "AMCcbInfo", "To Display ccb info of am module", 0, 0};
    return BP_MT_RegMtCmd(hMod, MtShowCcbInfo, 1, &s_stDesc, nullptr);
}

void DIM_AM_Reset()
{
    while (!g_lstAM.empty())
        DelAmCB(g_lstAM.front().get());
    g_vecTable.clear();
    g_stGroups = Groups{};
}
