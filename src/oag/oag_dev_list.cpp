/*
 * The device list: one record per configured IP channel, indexed by its
 * mapping index, kept alive by a use count while anyone works with it; a
 * record deleted while held is freed by its last release.
 */
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_pub.h"
#include "src/conf/conf_custom_protocol.h"
#include "src/rm/rm_cfg.h"

namespace {

struct DevList {
    std::mutex mtx; /* before a record's use-count mutex */
    std::vector<OAG_DEV_LIST_S *> vecTable;
    uint32_t u32DevNum = 0;
};

DevList &List()
{
    static DevList s_stList;
    return s_stList;
}

const char *const g_apszState[] = {"Loading", "Online", "Offline", "Unreachable"};

} // namespace

uint32_t OAG_PUB_GlobalChlOfMapping(uint32_t u32Mapping)
{
    return u32Mapping + DEV_GET_ACHANN_NUM();
}

uint32_t OAG_Dev_Init()
{
    DevList &stList = List();
    std::lock_guard<std::mutex> lk(stList.mtx);
    stList.vecTable.assign(DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM(), nullptr);
    stList.u32DevNum = 0;
    return BP_OK;
}

void OAG_Dev_DeInit()
{
    OAG_Dev_DelAllDev();
}

uint32_t OAG_Dev_GetMaxDevNum()
{
    DevList &stList = List();
    std::lock_guard<std::mutex> lk(stList.mtx);
    return static_cast<uint32_t>(stList.vecTable.size());
}

uint32_t OAG_Dev_AddDev(OAG_DEV_LIST_S *pstDev)
{
    if (pstDev == nullptr)
        return BP_E_PARAM;
    DevList &stList = List();
    uint32_t u32Idx = pstDev->stResCode.u8MappingChlIndex;
    {
        std::lock_guard<std::mutex> lkUse(pstDev->mtxUsing);
        pstDev->u8UsingCount++;
    }
    pstDev->u32IsProcByThread = 0;
    std::lock_guard<std::mutex> lk(stList.mtx);
    if (u32Idx == 0 || u32Idx > stList.vecTable.size() || stList.vecTable[u32Idx - 1] != nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to add dev %s at %u", pstDev->szDevCode, u32Idx);
        pstDev->u8UsingCount--;
        return BP_E_PARAM;
    }
    stList.vecTable[u32Idx - 1] = pstDev;
    stList.u32DevNum++;
    return BP_OK;
}

uint32_t OAG_Dev_GetDev(uint32_t u32ChlIndex, OAG_DEV_LIST_S **ppstDev)
{
    if (ppstDev == nullptr)
        return BP_E_PARAM;
    *ppstDev = nullptr;
    DevList &stList = List();
    std::lock_guard<std::mutex> lk(stList.mtx);
    if (u32ChlIndex == 0 || u32ChlIndex > stList.vecTable.size() || stList.vecTable[u32ChlIndex - 1] == nullptr)
        return 0;
    OAG_DEV_LIST_S *pstDev = stList.vecTable[u32ChlIndex - 1];
    std::lock_guard<std::mutex> lkUse(pstDev->mtxUsing);
    if (pstDev->u8UsingCount == UINT8_MAX) {
        /* an uncounted record could be freed under its holder */
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Dev %s use count full, refused", pstDev->szDevCode);
        return 0;
    }
    pstDev->u8UsingCount++;
    *ppstDev = pstDev;
    return 1;
}

void OAG_Dev_ReleaseDev(OAG_DEV_LIST_S *pstDev)
{
    if (pstDev == nullptr)
        return;
    bool bLast = false;
    {
        std::lock_guard<std::mutex> lkUse(pstDev->mtxUsing);
        if (pstDev->u8UsingCount > 0)
            pstDev->u8UsingCount--;
        bLast = pstDev->u8UsingCount == 0;
    }
    if (bLast) {
        /* nobody holds it and the table gave its use back: close and free */
        (void)OAG_SM_CloseDevice(pstDev->szDevCode);
        delete pstDev;
    }
}

void OAG_Dev_DelDev(uint32_t u32ChlIndex)
{
    DevList &stList = List();
    OAG_DEV_LIST_S *pstDev = nullptr;
    {
        std::lock_guard<std::mutex> lk(stList.mtx);
        if (u32ChlIndex == 0 || u32ChlIndex > stList.vecTable.size())
            return;
        pstDev = stList.vecTable[u32ChlIndex - 1];
        stList.vecTable[u32ChlIndex - 1] = nullptr;
        if (pstDev != nullptr)
            stList.u32DevNum--;
    }
    OAG_Dev_ReleaseDev(pstDev);
}

void OAG_Dev_DelAllDev()
{
    uint32_t u32Num = OAG_Dev_GetMaxDevNum();
    for (uint32_t i = 1; i <= u32Num; i++)
        OAG_Dev_DelDev(i);
}

void OAG_Dev_SetState(OAG_DEV_LIST_S *pstDev, uint8_t u8State)
{
    if (pstDev == nullptr)
        return;
    pstDev->u8LastStatus = pstDev->u8Status;
    pstDev->u8Status = u8State;
}

uint32_t OAG_Dev_GetPortAndAccessType(uint16_t u16Port, uint32_t u32Protocol, OAG_DEV_PARAM_S *pstParam)
{
    if (pstParam == nullptr)
        return BP_E_PARAM;
    if (u32Protocol <= 99) {
        pstParam->u16Port = u16Port;
        pstParam->u8AccessType = static_cast<uint8_t>(u32Protocol);
        pstParam->u16RtspPort = 554;
        return BP_OK;
    }
    CFG_CUSTOM_PROTOCOL_S stProto = {};
    stProto.u32ProtocolNo = u32Protocol;
    uint32_t u32Ret = Cfg_Get(CFG_CUSTOM_PROTOCOL_CMD, &stProto);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get custom protocol cfg, ProtocolType:%u.", u32Protocol);
        return u32Ret;
    }
    if (stProto.u32ProtocolType != CONF_CUSTOM_PROTOCOL_TYPE_RTSP) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid protocol type:%u.", stProto.u32ProtocolType);
        return BP_E_GENERAL;
    }
    if (stProto.u32Transport > 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid transport type:%u.", stProto.u32Transport);
        return BP_E_GENERAL;
    }
    pstParam->u16Port = stProto.u16Port;
    pstParam->u16RtspPort = stProto.u16Port;
    pstParam->u8AccessType = OAG_LINEIN_RTSP;
    pstParam->u32RtspTransport = stProto.u32Transport;
    const struct {
        uint32_t u32Enable;
        const char *pcPath;
        size_t ulPathLen;
        OAG_STREAM_PROFILE_S *pstProf;
    } astStreams[] = {
        {stProto.u32MainEnable, stProto.szMainPath, sizeof(stProto.szMainPath), &pstParam->astProfile[0]},
        {stProto.u32SubEnable, stProto.szSubPath, sizeof(stProto.szSubPath), &pstParam->astProfile[1]},
    };
    for (const auto &st : astStreams) {
        if (st.u32Enable != 1)
            continue;
        pstParam->u32StreamUrlNum++;
        char *pszUrl = stProto.u32Transport == 0 ? st.pstProf->szUdpUrl : st.pstProf->szTcpUrl;
        snprintf(pszUrl, sizeof(st.pstProf->szUdpUrl), "rtsp://%s:%u/%.*s", pstParam->szAddress, stProto.u16Port,
                 static_cast<int>(strnlen(st.pcPath, st.ulPathLen)), st.pcPath);
    }
    return BP_OK;
}

OAG_DEV_LIST_S *OAG_Dev_NewFromCfg(const void *pvIpcInfo)
{
    const auto *pstInfo = static_cast<const CFG_IPC_INFO_S *>(pvIpcInfo);
    auto *pstDev = new (std::nothrow) OAG_DEV_LIST_S();
    if (pstDev == nullptr)
        return nullptr;
    uint32_t u32Idx = pstInfo->stResCode.u8MappingChlIndex;
    snprintf(pstDev->szDevCode, sizeof(pstDev->szDevCode), "IPC%u", u32Idx);
    OAG_DEV_PARAM_S &stParam = pstDev->stParam;
    stParam.u8AddType = pstInfo->u8AddType;
    stParam.ulChannelId = pstInfo->u8IpcIdx == 0 ? 1 : pstInfo->u8IpcIdx;
    BP_ADDR_S stAddr = pstInfo->stAddr;
    (void)BP_inet_ntop(&stAddr, stParam.szAddress, sizeof(stParam.szAddress));
    if (OAG_Dev_GetPortAndAccessType(pstInfo->u16Port, pstInfo->u8Protocol, &stParam) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get device[%s] port and access type.", pstDev->szDevCode);
    snprintf(stParam.szUserName, sizeof(stParam.szUserName), "%.*s", static_cast<int>(sizeof(pstInfo->szUserName)),
             pstInfo->szUserName);
    snprintf(stParam.szUserPasswd, sizeof(stParam.szUserPasswd), "%.*s",
             static_cast<int>(sizeof(pstInfo->szPassword)), pstInfo->szPassword);
    snprintf(stParam.szServiceUrl, sizeof(stParam.szServiceUrl), "http://%s:%u/onvif/device_service",
             stParam.szAddress, stParam.u16Port);
    stParam.u32ChlIndex = u32Idx;
    pstDev->u8Status = OAG_DEV_STATE_OFFLINE;
    pstDev->u8LastStatus = OAG_DEV_STATE_OFFLINE;
    pstDev->u8LocalChlIndex = static_cast<uint8_t>(u32Idx);
    pstDev->stResCode = pstInfo->stResCode;
    for (auto &stSlot : pstDev->astStream)
        stSlot = {-1, 0};
    return pstDev;
}

uint32_t OAG_Dev_GetDevlistFromCfg()
{
    uint32_t u32Max = DEV_GET_DCHANN_NUM();
    std::vector<CFG_IPC_INFO_S> vecInfo(u32Max == 0 ? 1 : u32Max);
    CFG_IPC_LIST_S stList = {0, vecInfo.data()};
    uint32_t u32Ret = Cfg_Get(CFG_IPC_LIST_CMD, &stList);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Falied to get all ipc list from config file");
        return u32Ret;
    }
    uint32_t u32N = OAG_Dev_GetMaxDevNum();
    for (uint32_t i = 0; i < stList.u32Count; i++) {
        uint32_t u32Idx = vecInfo[i].stResCode.u8MappingChlIndex;
        if (u32Idx == 0 || u32Idx > u32N) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Skip ipc record with mapping index %u (1..%u)", u32Idx, u32N);
            continue;
        }
        OAG_DEV_LIST_S *pstDev = OAG_Dev_NewFromCfg(&vecInfo[i]);
        if (pstDev == nullptr) {
            OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory.");
            OAG_Dev_DelAllDev();
            return BP_E_NOMEM;
        }
        if (OAG_Dev_AddDev(pstDev) != BP_OK)
            delete pstDev;
    }
    return BP_OK;
}

void OAG_Dev_Mt_DispDevList(uint32_t hMod, const void *)
{
    uint32_t u32Num = OAG_Dev_GetMaxDevNum();
    BP_MtPrint(hMod, "\r\n %-10s%-8s%-16s%-12s%-12s%-12s%-12s", "DevCode", "ChlId", "IP", "RemoteChlId", "Status",
               "UsingCount", "Protocol");
    for (uint32_t i = 1; i <= u32Num; i++) {
        OAG_DEV_LIST_S *pstDev = nullptr;
        if (OAG_Dev_GetDev(i, &pstDev) != 1)
            continue;
        const char *pszState = pstDev->u8Status < 4 ? g_apszState[pstDev->u8Status] : "Other";
        BP_MtPrint(hMod, "\r\n %-10s%-8u%-16s%-12u%-12s%-12u%-12u", pstDev->szDevCode,
                   pstDev->stResCode.u8MappingChlIndex, pstDev->stParam.szAddress, pstDev->stParam.ulChannelId,
                   pszState, pstDev->u8UsingCount - 1u, pstDev->stParam.u8AccessType);
        OAG_Dev_ReleaseDev(pstDev);
    }
}
