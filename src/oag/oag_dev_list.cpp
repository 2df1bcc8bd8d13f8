/*
 * The device list: one record per configured IP channel, indexed by its
 * mapping index, kept alive by a use count while anyone works with it; a
 * record deleted while held is freed by its last release.
 */
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_pub.h"
#include "src/oag/onvif/oag_onvif.h"
#include "src/conf/conf_custom_protocol.h"
#include "src/rm/rm_cfg.h"

namespace {

// Holds two process-wide registries, one of IP cameras and one of HA servers. Camera records are
// built from the configuration, enter a fixed table through OAG_Dev_AddDev, and are borrowed with
// OAG_Dev_GetDev, which must be paired with OAG_Dev_ReleaseDev. OAG_Dev_Init has to run first,
// since the table has no slots before. A camera's settings have a mutex of their own and are
// passed around as whole copies. HA servers sit in a linked ring; a lookup returns the node locked
// for reading or writing, and the HA operations run on such a node until it is released.
struct DevList {
    std::mutex mtx; /* before a record's use-count mutex */
    std::vector<OAG_DEV_LIST_S *> vecTable;
    uint32_t u32DevNum = 0;
};

// Created on first use, which C++ guarantees to happen once even with several threads, so the list
// does not depend on the order in which globals are built.
DevList &List()
{
    static DevList s_stList;
    return s_stList;
}

} // namespace

// IP channels are numbered behind the analog ones: with 16 analog channels, mapping index 3 is
// global channel 19.
uint32_t OAG_PUB_GlobalChlOfMapping(uint32_t u32Mapping)
{
    return u32Mapping + DEV_GET_ACHANN_NUM();
}

uint32_t OAG_Dev_Init()
{
    DevList &stList = List();
    std::lock_guard<std::mutex> lk(stList.mtx);
    // Sizes the table for analog and digital channels together. Pointers already in it are
    // overwritten without being released, so a second init needs OAG_Dev_DeInit before it.
    stList.vecTable.assign(DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM(), nullptr);
    stList.u32DevNum = 0;
    return BP_OK;
}

// Empties the slots but keeps the table's size. A record somebody still holds outlives this call
// until its holder releases it.
void OAG_Dev_DeInit()
{
    OAG_Dev_DelAllDev();
}

// This is the number of slots, the upper limit for indexes, not the number of cameras; before
// OAG_Dev_Init it is 0.
uint32_t OAG_Dev_GetMaxDevNum()
{
    DevList &stList = List();
    std::lock_guard<std::mutex> lk(stList.mtx);
    return static_cast<uint32_t>(stList.vecTable.size());
}

// On success the table owns the record. On BP_E_PARAM it was not taken, and the caller still has
// to free it.
uint32_t OAG_Dev_AddDev(OAG_DEV_LIST_S *pstDev)
{
    if (pstDev == nullptr)
        return BP_E_PARAM;
    DevList &stList = List();
    uint32_t u32Idx = pstDev->stResCode.u8MappingChlIndex;
    {
        // This use belongs to the table and is given back by DelOne. The block ends before the
        // list mutex is taken, because the lock order is list first, then use count.
        std::lock_guard<std::mutex> lkUse(pstDev->mtxUsing);
        pstDev->u8UsingCount++;
    }
    pstDev->u32IsProcByThread = 0;
    std::lock_guard<std::mutex> lk(stList.mtx);
    // Indexes run from 1 to the table size and map to slot index - 1. An occupied slot is refused,
    // not replaced, so the old record must be deleted before a new one is added.
    if (u32Idx == 0 || u32Idx > stList.vecTable.size() || stList.vecTable[u32Idx - 1] != nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to add dev %s at %u", pstDev->szDevCode, u32Idx);
        pstDev->u8UsingCount--;
        return BP_E_PARAM;
    }
    stList.vecTable[u32Idx - 1] = pstDev;
    stList.u32DevNum++;
    return BP_OK;
}

// Returns 1 when found and 0 when not, unlike the BP_OK style of its neighbours; a null ppstDev
// gives BP_E_PARAM, so callers must compare with 1. Each success has to be matched by one
// OAG_Dev_ReleaseDev.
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
    // Taken with the list mutex still held: otherwise DelOne could remove and free the record
    // between the lookup and the count.
    std::lock_guard<std::mutex> lkUse(pstDev->mtxUsing);
    // The counter has 8 bits, so one more use at 255 would wrap it to 0.
    if (pstDev->u8UsingCount == UINT8_MAX) {
        /* an uncounted record could be freed under its holder */
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The usingCount is reach 255!!  Device:%s", pstDev->szDevCode);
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
    // The decision is made under the mutex but acted on after it is unlocked, because deleting the
    // record destroys that mutex. With one holder the count is 2; a delete brings it to 1, and the
    // holder's release to 0, which frees the record.
    bool bLast = false;
    {
        std::lock_guard<std::mutex> lkUse(pstDev->mtxUsing);
        if (pstDev->u8UsingCount > 0)
            pstDev->u8UsingCount--;
        bLast = pstDev->u8UsingCount == 0;
    }
    if (bLast) {
        /* nobody holds it and the table gave its use back: close and free */
        (void)OAG_Dev_CleanDev(pstDev);
        delete pstDev;
    }
}

// Closes what the record has open without freeing the record itself. Failures are logged and the
// work goes on, so with a valid pointer the result is BP_OK even if a close failed.
uint32_t OAG_Dev_CleanDev(OAG_DEV_LIST_S *pstDev)
{
    if (pstDev == nullptr)
        return BP_E_PARAM;
    if (pstDev->u32Opened == 1) {
        for (uint32_t i = 0; i < OAG_STREAM_TYPE_NUM; i++) {
            // -1 marks a slot without a stream, as set by OAG_Dev_NewFromCfg.
            if (pstDev->astStream[i].lHandle == -1)
                continue;
            uint8_t au8Close[OAG_SM_CLOSE_BLOCK_LEN] = {};
            if (OAG_SM_CloseChl(pstDev->szDevCode, au8Close, pstDev->astStream[i].lHandle) != BP_OK)
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to chose chl(%u), %s", i, pstDev->szDevCode);
        }
    }
    // Called for a camera that was never opened as well, since it goes by device code and not by
    // the opened flag.
    if (OAG_SM_CloseDevice(pstDev->szDevCode) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail close device, devcode is: %s ", pstDev->szDevCode);
    return BP_OK;
}

namespace {

/* Takes entry u32ChlIndex out of the list; an empty one is logged when
 * bLogEmpty (a single delete, not the sweep of them all). */
void DelOne(uint32_t u32ChlIndex, bool bLogEmpty)
{
    DevList &stList = List();
    OAG_DEV_LIST_S *pstDev = nullptr;
    {
        std::lock_guard<std::mutex> lk(stList.mtx);
        if (u32ChlIndex == 0 || u32ChlIndex > stList.vecTable.size())
            return;
        pstDev = stList.vecTable[u32ChlIndex - 1];
        // Cleared under the mutex, so from here on OAG_Dev_GetDev no longer finds the camera, even
        // while earlier holders go on using it.
        stList.vecTable[u32ChlIndex - 1] = nullptr;
        if (pstDev != nullptr)
            stList.u32DevNum--;
        else if (bLogEmpty)
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to find the device channelIndex:[%d].",
                    static_cast<int>(u32ChlIndex));
    }
    // Done after the list mutex is free: the last release closes streams and the device, which
    // would otherwise hold up every lookup. An empty slot passes nullptr, which the release
    // ignores.
    OAG_Dev_ReleaseDev(pstDev);
}

} // namespace

void OAG_Dev_DelDev(uint32_t u32ChlIndex) { DelOne(u32ChlIndex, true); }

void OAG_Dev_DelAllDev()
{
    // Goes over all slots, since cameras may sit at any index. The mutex is taken anew for each
    // slot, so a camera added behind the sweep stays in the list.
    uint32_t u32Num = OAG_Dev_GetMaxDevNum();
    for (uint32_t i = 1; i <= u32Num; i++)
        DelOne(i, false);
}

void OAG_Dev_SetState(OAG_DEV_LIST_S *pstDev, uint8_t u8State)
{
    if (pstDev == nullptr)
        return;
    // Only one step of history is kept: setting the same state twice makes both fields equal and
    // loses the state before.
    pstDev->u8LastStatus = pstDev->u8Status;
    pstDev->u8Status = u8State;
}

// Turns a configured protocol number into port, access type and, for custom protocols, stream
// addresses. szAddress must already be filled in and the stream counters must start at 0, as they
// are only raised here.
uint32_t OAG_Dev_GetPortAndAccessType(uint16_t u16Port, uint32_t u32Protocol, OAG_DEV_PARAM_S *pstParam)
{
    if (pstParam == nullptr)
        return BP_E_PARAM;
    // Up to 99 the number itself is the access type; the RTSP port is then the standard 554.
    // Higher numbers are keys into the custom protocol configuration.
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
    // Checked because the loop below knows two transports: 0 fills the UDP address, and what is
    // left, 1, the TCP one.
    if (stProto.u32Transport > 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid transport type:%u.", stProto.u32Transport);
        return BP_E_GENERAL;
    }
    // The port passed in is not used for a custom protocol; its own configured port serves for
    // both fields.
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
    // The two counters differ on purpose of use: u32StreamUrlNum counts enabled streams,
    // u32StreamNum is the highest enabled index plus 1. With only the sub stream enabled they
    // become 1 and 2, so the sub profile at index 1 lies within the count.
    for (const auto &st : astStreams) {
        if (st.u32Enable != 1)
            continue;
        pstParam->u32StreamUrlNum++;
        /* a described stream: the kind keeps and hands back only counted,
         * valid profiles, and the base information reports only those */
        st.pstProf->u32Valid = 1;
        // The distance from the start of the array is the profile's index: 0 for main, 1 for sub.
        st.pstProf->u8StreamKind = static_cast<uint8_t>(st.pstProf - pstParam->astProfile);
        pstParam->u32StreamNum = static_cast<uint32_t>(st.pstProf - pstParam->astProfile) + 1;
        char *pszUrl = stProto.u32Transport == 0 ? st.pstProf->szUdpUrl : st.pstProf->szTcpUrl;
        // The stored path may fill its array with no terminator, so its length is limited before
        // it is used as a string.
        const std::string strPath(st.pcPath, strnlen(st.pcPath, st.ulPathLen));
        // The limit is taken from szUdpUrl although the target may be szTcpUrl, so both arrays
        // must keep the same size. Port 8554 and path "live" end the address in ":8554/live".
        snprintf(pszUrl, sizeof(st.pstProf->szUdpUrl), "rtsp://%s:%u/%s", pstParam->szAddress, stProto.u16Port,
                 strPath.c_str());
    }
    return BP_OK;
}

// Gives the caller a private snapshot to work on without the lock. The result is nullptr when
// memory runs out and has to be checked; pstDev itself must be valid and held.
std::unique_ptr<OAG_DEV_PARAM_S> OAG_Dev_CopyParam(OAG_DEV_LIST_S *pstDev)
{
    std::unique_ptr<OAG_DEV_PARAM_S> pstCopy(new (std::nothrow) OAG_DEV_PARAM_S());
    if (pstCopy == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory for the parameters of %s.", pstDev->szDevCode);
        return pstCopy;
    }
    // Taken after the allocation, so the settings are locked only for the copy.
    std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
    *pstCopy = pstDev->stParam;
    return pstCopy;
}

// Replaces every setting at once, so whatever another thread stored since the caller's
// OAG_Dev_CopyParam is lost. OAG_Dev_StoreCamInfo is the way to write back only what was read from
// the camera.
void OAG_Dev_StoreParam(OAG_DEV_LIST_S *pstDev, const OAG_DEV_PARAM_S &stParam)
{
    std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
    pstDev->stParam = stParam;
}

// Merges what a camera reported into the stored settings. Address, user and password are not
// touched, so a change to them made during the read survives. Groups with a read flag are taken
// over only when the flag is 1; otherwise the earlier values stay.
void OAG_Dev_StoreCamInfo(OAG_DEV_LIST_S *pstDev, const OAG_DEV_PARAM_S &stParam)
{
    std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
    OAG_DEV_PARAM_S &st = pstDev->stParam;
    memcpy(st.astProfile, stParam.astProfile, sizeof(st.astProfile));
    st.u32StreamNum = stParam.u32StreamNum;
    st.u32AudioFlag = stParam.u32AudioFlag;
    st.u32PtzFlag = stParam.u32PtzFlag;
    memcpy(st.szManufacturer, stParam.szManufacturer, sizeof(st.szManufacturer));
    memcpy(st.szModel, stParam.szModel, sizeof(st.szModel));
    memcpy(st.szFirmware, stParam.szFirmware, sizeof(st.szFirmware));
    memcpy(st.au32PtzGuard, stParam.au32PtzGuard, sizeof(st.au32PtzGuard));
    memcpy(st.szNetmask, stParam.szNetmask, sizeof(st.szNetmask));
    memcpy(st.szGateway, stParam.szGateway, sizeof(st.szGateway));
    // The scene goes into the record's own image template, not into stParam; the same holds for
    // the display and advanced image values below.
    if (stParam.u32SceneRead == 1)
        pstDev->au32ImageTemplate[1] = stParam.u32Scene;
    if (stParam.u32ImageRead == 1) {
        memcpy(pstDev->au8Display, stParam.au8Display, sizeof(pstDev->au8Display));
        memcpy(pstDev->au32AdvImage, stParam.au32AdvImage, sizeof(pstDev->au32AdvImage));
    }
    if (stParam.u32OsdRead == 1) {
        st.u32OsdRead = 1;
        st.stOsd = stParam.stOsd;
        memcpy(pstDev->aszOsdToken, stParam.stOsd.aszToken, sizeof(pstDev->aszOsdToken));
    }
    if (stParam.u32PtzInfoRead == 1) {
        st.u32PtzInfoRead = 1;
        memcpy(st.au32PtzSpace, stParam.au32PtzSpace, sizeof(st.au32PtzSpace));
        st.u16PtzTimeout = stParam.u16PtzTimeout;
        memcpy(st.afPtzRange, stParam.afPtzRange, sizeof(st.afPtzRange));
    }
    if (stParam.u32IoRead == 1) {
        st.u32IoRead = 1;
        st.u32AlarmInNum = stParam.u32AlarmInNum;
        memcpy(st.astAlarmIn, stParam.astAlarmIn, sizeof(st.astAlarmIn));
        st.u32RelayNum = stParam.u32RelayNum;
        memcpy(st.astRelay, stParam.astRelay, sizeof(st.astRelay));
    }
    /* The preset tokens wait for the next preset put of a load, which
     * takes them; a newer read replaces tokens nobody took. */
    if (stParam.u32PresetRead == 1) {
        // An empty vector means the presets were read and none had a token, while nullptr means
        // there is nothing to take. If memory runs out the old tokens are still dropped and
        // nullptr remains.
        auto *pvecTokens = new (std::nothrow) std::vector<std::string>();
        if (pvecTokens != nullptr)
            for (const auto &szToken : stParam.aszPresetToken)
                if (szToken[0] != '\0')
                    pvecTokens->emplace_back(szToken, strnlen(szToken, sizeof(szToken)));
        delete pstDev->pstPresetToken;
        pstDev->pstPresetToken = pvecTokens;
    }
}

// Ownership moves to the caller, who must delete the vector. Clearing the pointer under the lock
// lets exactly one caller have it; the next gets nullptr until OAG_Dev_StoreCamInfo stores a new
// read.
std::vector<std::string> *OAG_Dev_TakePresetTokens(OAG_DEV_LIST_S *pstDev)
{
    std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
    auto *pvec = pstDev->pstPresetToken;
    pstDev->pstPresetToken = nullptr;
    return pvec;
}

// Builds a record that is not yet in the list; the caller owns it until OAG_Dev_AddDev accepts it.
// Only a lack of memory gives nullptr. pvIpcInfo must point to a CFG_IPC_INFO_S and is not
// checked.
OAG_DEV_LIST_S *OAG_Dev_NewFromCfg(const void *pvIpcInfo)
{
    const auto *pstInfo = static_cast<const CFG_IPC_INFO_S *>(pvIpcInfo);
    auto *pstDev = new (std::nothrow) OAG_DEV_LIST_S();
    if (pstDev == nullptr)
        return nullptr;
    uint32_t u32Idx = pstInfo->stResCode.u8MappingChlIndex;
    // Mapping index 12 gives "IPC12". The GB/T 28181 kind reads the number back from behind the
    // three letters, so the prefix must keep its length.
    snprintf(pstDev->szDevCode, sizeof(pstDev->szDevCode), "IPC%u", u32Idx);
    OAG_DEV_PARAM_S &stParam = pstDev->stParam;
    stParam.u8AddType = pstInfo->u8AddType;
    // Channel ids start at 1, so a configured 0 is raised to 1 and noted in the log.
    stParam.ulChannelId = pstInfo->u8IpcIdx == 0 ? 1 : pstInfo->u8IpcIdx;
    if (pstInfo->u8IpcIdx == 0)
        OAG_LOG(BP_LOG_NOTICE, BP_OK, "the ulChannelId is error Index[%u]", static_cast<uint32_t>(pstInfo->u8IpcIdx));
    BP_ADDR_S stAddr = pstInfo->stAddr;
    (void)BP_inet_ntop(&stAddr, stParam.szAddress, sizeof(stParam.szAddress));
    // Needs szAddress from the step above, because custom protocol stream addresses are built from
    // it. A failure is only logged, and the camera still gets its record.
    if (OAG_Dev_GetPortAndAccessType(pstInfo->u16Port, pstInfo->u8Protocol, &stParam) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get device[%s] port and access type.", pstDev->szDevCode);
    // User name and password may fill their configuration arrays without a terminator, hence the
    // explicit length limit.
    snprintf(stParam.szUserName, sizeof(stParam.szUserName), "%.*s", static_cast<int>(sizeof(pstInfo->szUserName)),
             pstInfo->szUserName);
    snprintf(stParam.szUserPasswd, sizeof(stParam.szUserPasswd), "%.*s",
             static_cast<int>(sizeof(pstInfo->szPassword)), pstInfo->szPassword);
    // Uses the port from stParam, so it has to come after OAG_Dev_GetPortAndAccessType, which may
    // have replaced the configured one.
    snprintf(stParam.szServiceUrl, sizeof(stParam.szServiceUrl), "http://%s:%u/onvif/device_service",
             stParam.szAddress, stParam.u16Port);
    stParam.u32ChlIndex = u32Idx;
    pstDev->u8Status = OAG_DEV_STATE_OFFLINE;
    pstDev->u8LastStatus = OAG_DEV_STATE_OFFLINE;
    pstDev->u8LocalChlIndex = static_cast<uint8_t>(u32Idx);
    pstDev->stResCode = pstInfo->stResCode;
    // The slots need -1 explicitly: a zero handle would look like an open stream to
    // OAG_Dev_CleanDev.
    for (auto &stSlot : pstDev->astStream)
        stSlot = {-1, 0};
    return pstDev;
}

uint32_t OAG_Dev_GetDevlistFromCfg()
{
    uint32_t u32Max = DEV_GET_DCHANN_NUM();
    // At least one element, so that the list has a buffer to point to even on a device without
    // digital channels.
    std::vector<CFG_IPC_INFO_S> vecInfo(u32Max == 0 ? 1 : u32Max);
    CFG_IPC_LIST_S stList = {0, vecInfo.data()};
    uint32_t u32Ret = Cfg_Get(CFG_IPC_LIST_CMD, &stList);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Falied to get all ipc list from config file");
        return u32Ret;
    }
    if (stList.u32Count == 0) {
        OAG_LOG(BP_LOG_NOTICE, BP_OK, "third ipc number is zero from cfg.");
        return BP_OK;
    }
    uint32_t u32N = OAG_Dev_GetMaxDevNum();
    for (uint32_t i = 0; i < stList.u32Count; i++) {
        uint32_t u32Idx = vecInfo[i].stResCode.u8MappingChlIndex;
        // Checked before the record is built, so one bad entry is skipped with a log line and the
        // rest still load.
        if (u32Idx == 0 || u32Idx > u32N) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Skip ipc record with mapping index %u (1..%u)", u32Idx, u32N);
            continue;
        }
        OAG_DEV_LIST_S *pstDev = OAG_Dev_NewFromCfg(&vecInfo[i]);
        if (pstDev == nullptr) {
            OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory.");
            // Running out of memory undoes the whole load and also removes cameras that were in
            // the list before it.
            OAG_Dev_DelAllDev();
            return BP_E_NOMEM;
        }
        // A refused record is deleted directly, as it was never opened or listed. Of two entries
        // with mapping index 3, the first stays and the second ends here.
        if (OAG_Dev_AddDev(pstDev) != BP_OK)
            delete pstDev;
    }
    return BP_OK;
}

namespace {

// The column widths match those of kDevRow one by one; change both strings together, along with
// the ten arguments of each print.
const char *const kDevHead = "\r\n *************************Device Information*********************************"
                             "\r\n %-12s%-15s%-15s%-12s%-12s%-12s%-15s%-12s%-15s%-12s";
const char *const kDevRow = "\r\n %-12s%-15s%-15s%-12u%-12u%-12u%-15u%-12u%-15u%-12s";

void PrintDevHead(uint32_t hMod)
{
    BP_MtPrint(hMod, kDevHead, "DevCode", "IP", "Mac", "ChlId", "RemoteChlId", "Status", "KickOffCount", "UsingCount",
               "GoOnlineTime", "IsProcByThread");
}

void PrintDevRow(uint32_t hMod, const OAG_DEV_LIST_S *pstDev)
{
    BP_MtPrint(hMod, kDevRow, pstDev->szDevCode, pstDev->stParam.szAddress, pstDev->szMac,
               pstDev->stResCode.u8MappingChlIndex, pstDev->stParam.ulChannelId, pstDev->u8Status,
               pstDev->u8KickOffCount, pstDev->u8UsingCount, pstDev->u32GoOnlineTime,
               pstDev->u32IsProcByThread == 1 ? "TRUE" : "FALSE");
}

} // namespace

// Parameter 0 is a channel index, or 0 for the whole list.
void OAG_Dev_Mt_DispDevList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64Val = 0;
    if (BP_MT_GetIntParam(pstParams, 0, &s64Val) != BP_OK) {
        BP_MtPrint(hMod, "\r\nGet Channel id failed");
        return;
    }
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (s64Val != 0) {
        // Only the low 8 bits of the number count, so 257 shows channel 1, and 256 becomes 0,
        // which no camera has.
        if (OAG_Dev_GetDev(static_cast<uint32_t>(s64Val) & 0xFF, &pstDev) != 1) {
            BP_MtPrint(hMod, "\r\nThe device is not exist");
            return;
        }
        PrintDevHead(hMod);
        PrintDevRow(hMod, pstDev); /* the use count includes the print's own */
        OAG_Dev_ReleaseDev(pstDev);
        return;
    }
    uint32_t u32Count = 0;
    {
        DevList &stList = List();
        std::lock_guard<std::mutex> lk(stList.mtx);
        u32Count = stList.u32DevNum;
    }
    BP_MtPrint(hMod, "\r\n *************************Device Count: %u***********************************\r\n ", u32Count);
    PrintDevHead(hMod);
    uint32_t u32Num = OAG_Dev_GetMaxDevNum();
    // Each camera is borrowed and released on its own, so the list is not locked while printing.
    // The count above was taken earlier and may differ from the rows if cameras come or go
    // meanwhile.
    for (uint32_t i = 1; i <= u32Num; i++) {
        if (OAG_Dev_GetDev(i, &pstDev) != 1)
            continue;
        PrintDevRow(hMod, pstDev);
        OAG_Dev_ReleaseDev(pstDev);
    }
}

/* ---- HA servers ---- */

namespace {

struct HAList {
    std::mutex mtx; /* before a node's lock */
    OAG_HA_SERVER_S stHead = {};
    uint32_t u32Count = 0;
    // The head is a sentinel and not a server. Pointing it at itself makes an empty ring, so
    // adding and removing need no special case for the first or last node.
    HAList() { stHead.pstNext = stHead.pstPrev = &stHead; }
};

HAList &HA()
{
    static HAList s_stHA;
    return s_stHA;
}

// The caller must hold the list mutex. Ids are not checked for duplicates when added; of two equal
// ones the earlier added is found.
OAG_HA_SERVER_S *FindHALocked(uint32_t u32Id)
{
    HAList &st = HA();
    for (OAG_HA_SERVER_S *p = st.stHead.pstNext; p != &st.stHead; p = p->pstNext) {
        if (p->u32HAId == u32Id)
            return p;
    }
    return nullptr;
}

// Returns the node with its lock held, or nullptr for an unknown id with nothing locked. Each node
// returned must go back through OAG_Dev_ReleaseHAServer.
OAG_HA_SERVER_S *GetHA(uint32_t u32Id, bool bWrite)
{
    HAList &st = HA();
    std::unique_lock<std::mutex> lk(st.mtx);
    OAG_HA_SERVER_S *p = FindHALocked(u32Id);
    if (p == nullptr)
        return nullptr;
    if (bWrite) {
        /* a writer waits for the readers without holding up the list */
        lk.unlock();
        (void)pthread_rwlock_wrlock(&p->stLock);
    } else {
        (void)pthread_rwlock_rdlock(&p->stLock);
        // Given up only once the read lock is held: OAG_Dev_DelHAServer needs this mutex, so it
        // cannot free the node between a reader's lookup and its lock.
        lk.unlock();
    }
    OAG_LOG(BP_LOG_DETAIL, 0, "Get HA server node [ID:%u].", u32Id);
    return p;
}

} // namespace

// Appends the node and hands it to the list, which frees it in OAG_Dev_DelHAServer. Its stLock
// must be initialised before, since that is not done here and lookups lock it at once.
void OAG_Dev_AddHAServer(OAG_HA_SERVER_S *pstNode)
{
    if (pstNode == nullptr)
        return;
    HAList &st = HA();
    std::lock_guard<std::mutex> lk(st.mtx);
    pstNode->pstPrev = st.stHead.pstPrev;
    pstNode->pstNext = &st.stHead;
    // Must come before the head's pstPrev is changed, as it still needs the old last node. In an
    // empty ring that is the head itself.
    st.stHead.pstPrev->pstNext = pstNode;
    st.stHead.pstPrev = pstNode;
    st.u32Count++;
}

OAG_HA_SERVER_S *OAG_Dev_GetHAServer(uint32_t u32HAId) { return GetHA(u32HAId, false); }
OAG_HA_SERVER_S *OAG_Dev_GetHAServerForWrite(uint32_t u32HAId) { return GetHA(u32HAId, true); }

void OAG_Dev_ReleaseHAServer(OAG_HA_SERVER_S *pstNode)
{
    if (pstNode == nullptr)
        return;
    // Read before the unlock, because a waiting delete may free the node as soon as the lock is
    // given up.
    uint32_t u32Id = pstNode->u32HAId;
    (void)pthread_rwlock_unlock(&pstNode->stLock);
    OAG_LOG(BP_LOG_DETAIL, 0, "Release HA server node [ID:%u].", u32Id);
}

void OAG_Dev_DelHAServer(uint32_t u32HAId)
{
    HAList &st = HA();
    // Held for the whole delete, so new lookups wait while the current holders finish. A thread
    // that still holds this node must release it first, or it would wait for its own lock.
    std::lock_guard<std::mutex> lk(st.mtx);
    OAG_HA_SERVER_S *p = FindHALocked(u32HAId);
    if (p == nullptr)
        return;
    (void)pthread_rwlock_wrlock(&p->stLock); /* waits for every holder */
    (void)pthread_rwlock_unlock(&p->stLock);
    (void)pthread_rwlock_destroy(&p->stLock);
    p->pstPrev->pstNext = p->pstNext;
    p->pstNext->pstPrev = p->pstPrev;
    st.u32Count--;
    // The handle array belongs to the node and is freed first, while the node that points to it
    // still exists.
    BP_MEM_FreeEx(&p->plChlHandle, __FILE__, __LINE__);
    BP_MEM_FreeEx(&p, __FILE__, __LINE__);
    OAG_LOG(BP_LOG_DETAIL, 0, "Delete HA server node [ID:%u].", u32HAId);
}

void OAG_Dev_Mt_DispHAList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64Val = 0;
    if (BP_MT_GetIntParam(pstParams, 0, &s64Val) != BP_OK) {
        BP_MtPrint(hMod, "\r\nGet ha id failed");
        return;
    }
    HAList &st = HA();
    // Held through the whole print, so nodes cannot be removed during the walk, but lookups wait
    // until it ends.
    std::lock_guard<std::mutex> lk(st.mtx);
    BP_MtPrint(hMod, "\r\n *************************HA Count: %u***********************************\r\n ", st.u32Count);
    BP_MtPrint(hMod,
               "\r\n *************************HA Information*********************************"
               "\r\n %-12s%-15s%-15s%-12s%-15s%-15s%-15s",
               "HA_ID", "HA_IP", "HA_OnvifPort", "Host_ID", "Host_IP", "HA_OnvifPort", "HA_VmpPort");
    for (OAG_HA_SERVER_S *p = st.stHead.pstNext; p != &st.stHead; p = p->pstNext) {
        // An id of 0 shows every server. The count printed above is that of the whole list even
        // when one id is asked for.
        if (s64Val != 0 && p->u32HAId != static_cast<uint32_t>(s64Val))
            continue;
        char szHost[48] = {};
        (void)BP_inet_ntop(&p->stHostAddr, szHost, sizeof(szHost));
        BP_MtPrint(hMod, "\r\n %-12u%-15s%-15u%-12u%-15s%-15u%-15u", p->u32HAId, p->szHAAddr, p->u16HAOnvifPort,
                   p->u32HostId, szHost, p->u16HostOnvifPort, p->u16HostVmpPort);
    }
}

/* ---- HA server operations ---- */

namespace {

/* Runs one ONVIF client call on a held node; logs a failure with the node's
 * service address. */
/* The operations on a hot-standby server, each logged in its own words. */
enum class HaOp { CONNECT, DISCONNECT, HOST_IP, VMP_PORT, ONVIF_PORT, HOST_CHL };

void LogHAFail(HaOp eOp, uint32_t u32Ret, const char *pszUrl)
{
    // There is no default branch, so a compiler with switch warnings on points out an operation
    // added to HaOp without its text here.
    switch (eOp) {
    case HaOp::CONNECT: OAG_LOG(BP_LOG_DETAIL, u32Ret, "Failed to connect HA server, services:%s.", pszUrl); break;
    case HaOp::DISCONNECT:
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "Failed to disconnect HA server, services:%s.", pszUrl);
        break;
    case HaOp::HOST_IP:
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "Failed to modify host ip on HA server, services:%s.", pszUrl);
        break;
    case HaOp::VMP_PORT:
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "Failed to modify host vmp port on HA server, services:%s.", pszUrl);
        break;
    case HaOp::ONVIF_PORT:
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "Failed to modify host onvif port on HA server, services:%s.", pszUrl);
        break;
    case HaOp::HOST_CHL: OAG_LOG(BP_LOG_DETAIL, u32Ret, "Failed to change host chl info, services:%s.", pszUrl); break;
    }
}

// Takes no lock itself: the caller must have the node from a lookup and keep it until the call
// returns. The result of fn is passed on unchanged.
template <typename Fn>
uint32_t HACall(OAG_HA_SERVER_S *pstNode, HaOp eOp, Fn fn)
{
    if (pstNode == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    // Runs only after the null check, and before this function returns, so the lambdas may capture
    // their caller's arguments by reference.
    uint32_t u32Ret = fn();
    if (u32Ret != BP_OK)
        LogHAFail(eOp, u32Ret, pstNode->szServiceUrl);
    return u32Ret;
}

} // namespace

uint32_t OAG_DEV_HA_Connect(OAG_HA_SERVER_S *p)
{
    return HACall(p, HaOp::CONNECT, [&] { return OAG_Onvif_Plus_ConnectHAServer(p); });
}

uint32_t OAG_DEV_HA_DisConnect(OAG_HA_SERVER_S *p)
{
    return HACall(p, HaOp::DISCONNECT, [&] { return OAG_Onvif_Plus_DisConnectHAServer(p); });
}

uint32_t OAG_DEV_HA_ModHostIP(OAG_HA_SERVER_S *p, const BP_ADDR_S *pstAddr)
{
    // HACall checks only the node, so the address needs its own check.
    if (pstAddr == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    return HACall(p, HaOp::HOST_IP, [&] { return OAG_Onvif_Plus_ModHAHostIP(p, pstAddr); });
}

uint32_t OAG_DEV_HA_ModHostVMPPort(OAG_HA_SERVER_S *p, uint16_t u16Port)
{
    return HACall(p, HaOp::VMP_PORT,
                  [&] { return OAG_Onvif_Plus_ModHAHostVMPPort(p, u16Port); });
}

uint32_t OAG_DEV_HA_ModHostONVIFPort(OAG_HA_SERVER_S *p, uint16_t u16Port)
{
    return HACall(p, HaOp::ONVIF_PORT,
                  [&] { return OAG_Onvif_Plus_ModHAHostONVIFPort(p, u16Port); });
}

uint32_t OAG_DEV_HA_HostChlChange(OAG_HA_SERVER_S *p, void *pvChange)
{
    return HACall(p, HaOp::HOST_CHL, [&] { return OAG_Onvif_Plus_ChangeHostChlInfo(p, pvChange); });
}

// Asks the server twice, first for its device information, then for its service addresses, and
// stores both in the node. Since it writes to the node, the caller should hold it from
// OAG_Dev_GetHAServerForWrite.
uint32_t OAG_DEV_HA_GetService(OAG_HA_SERVER_S *p)
{
    if (p == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    OAG_ONVIF_DEV_INFO_S stInfo = {};
    uint32_t u32Ret = OAG_Onvif_GetDeviceInfo(p->szServiceUrl, p->szUserName, p->szPassword, &stInfo);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "Failed to get device info, url:%s.", p->szServiceUrl);
        return u32Ret;
    }
    (void)BP_snprintf(p->stDevInfo.szManufacturer, sizeof(p->stDevInfo.szManufacturer), "%s", stInfo.szManufacturer);
    (void)BP_snprintf(p->stDevInfo.szModel, sizeof(p->stDevInfo.szModel), "%s", stInfo.szModel);
    (void)BP_snprintf(p->stDevInfo.szFirmwareVersion, sizeof(p->stDevInfo.szFirmwareVersion), "%s",
                      stInfo.szFirmwareVersion);
    (void)BP_snprintf(p->stDevInfo.szSerialNumber, sizeof(p->stDevInfo.szSerialNumber), "%s", stInfo.szSerialNumber);
    (void)BP_snprintf(p->stDevInfo.szHardwareId, sizeof(p->stDevInfo.szHardwareId), "%s", stInfo.szHardwareId);
    /* the host's requests go to the server's private-extension service */
    uint32_t u32In = 0, u32Relay = 0;
    // Only the extension service address is used from this answer; the input and relay counts and
    // the capabilities are there because the call fills them.
    auto upAddr = std::make_unique<OAG_ONVIF_SERVICE_ADDR_S>();
    OAG_PLUS_SERVICE_CAP_S stCap = {};
    u32Ret = OAG_Onvif_GetCapabilities(p->szServiceUrl, p->szUserName, p->szPassword, &u32In, &u32Relay, upAddr.get(),
                                       &stCap);
    // On this failure the device information is already new, while szExtServiceUrl keeps its
    // former value.
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "Failed to get services, url:%s.", p->szServiceUrl);
        return u32Ret;
    }
    (void)BP_snprintf(p->szExtServiceUrl, sizeof(p->szExtServiceUrl), "%s", upAddr->stPlus.szAddr);
    return BP_OK;
}


