/*
 * The registry of "rm": load, lookups, the exported getters and lists, the
 * video-loss state and the "chanlist" print.
 */
#include <cstdio>
#include <cstring>

#include "platform/bp/bp.h"
#include "platform/drv/drv.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_res.h"
#include "src/rm/rm_internal.h"

// Keeps the table of video channels and answers other modules' questions about it. RM_Load fills
// stChlList with local channels and then with the cameras read from configuration; after that,
// lookups walk the list and getters copy data out. Most exported calls go through WithRegistry,
// which takes stLock, or passes null when gpstRmMod is unset, so results are copies and no record
// pointer leaves the lock. Driver and alarm events enter through RM_ProcEvent and change only the
// video-loss flag of a record. The RM_Find, RM_InsertIpcChl, RM_UnlinkChl and RM_FreeAllChl
// helpers do not lock: their caller must already hold stLock.
RM_MOD_S *gpstRmMod = nullptr;
uint32_t gbRmSerialChanged = 0;

namespace {

bool SameCode(const VMP_RES_CODE_S &a, const VMP_RES_CODE_S &b)
{
    // Every byte of the code takes part, so two codes with the same channel number but a different
    // mapping index or device type are different channels.
    return memcmp(&a, &b, sizeof(a)) == 0;
}

bool TextSet(const char *psz, size_t ulMax)
{
    // The bounded length keeps the test inside the field even when the text fills it without a
    // terminator.
    return strnlen(psz, ulMax) != 0;
}

bool IsIpc(const RM_CHL_CB_S &st)
{
    return st.Code().u8DevType == RM_DEV_TYPE_IPC;
}

uint32_t MemOwner()
{
    // Lists can be requested before rm exists; their memory is then booked on module id 0.
    return gpstRmMod == nullptr ? 0 : gpstRmMod->stMod.u32ModId;
}

template <class T>
T *AllocList(size_t ulNum)
{
    // An empty list still allocates one element, so a null result means only that memory ran out
    // and the caller gets a pointer to free in either case. Fill functions leave fields they do
    // not know untouched and count on the memory being zeroed.
    return static_cast<T *>(BP_MEM_CallocEx(MemOwner(), ulNum == 0 ? 1 : ulNum, sizeof(T), __FILE__, __LINE__));
}

/* The channel's name from record 30; false when it cannot be read. */
bool ReadChlName(const VMP_RES_CODE_S &stCode, char *pszName, size_t ulSize)
{
    // The resource code inside the record is the lookup key, so it must be set before Cfg_Get is
    // called.
    CFG_CHL_NAME_S stRec{};
    stRec.stResCode = stCode;
    if (Cfg_Get(CFG_CHL_NAME_CMD, &stRec) != BP_OK)
        return false;
    // The precision stops one byte before the end of the stored field, so a name without a
    // terminator is not read past its buffer; the result is cut to ulSize and terminated.
    snprintf(pszName, ulSize, "%.*s", static_cast<int>(sizeof(stRec.szName) - 1), stRec.szName);
    return true;
}

uint8_t LocalPtzFlag(const VMP_RES_CODE_S &stCode)
{
    // The buffer carries the resource code as key at the front and leaves 64 bytes for the rest of
    // the record. The flag is the first byte behind the code; a failed read counts as 0.
    uint8_t au8Rec[sizeof(VMP_RES_CODE_S) + 64] = {};
    memcpy(au8Rec, &stCode, sizeof(stCode));
    return Cfg_Get(CFG_PTZ_CMD, au8Rec) == BP_OK ? au8Rec[sizeof(stCode)] : 0;
}

uint8_t DrvVideoLoss(const VMP_RES_CODE_S &stCode)
{
    uint32_t u32Idx = 0;
    uint32_t u32Ret = CORE_GetChlIdxFromResCode(&stCode, &u32Idx);
    // The query is built even when the index lookup failed, but the driver is asked only if u32Ret
    // is still BP_OK.
    DRV_VIDEO_LOSS_S stQry{u32Idx, 0};
    if (u32Ret == BP_OK)
        u32Ret = DRV_MediaProc(DRV_MEDIA_GET_VIDEO_LOSS, &stQry, sizeof(stQry));
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "[%lu]Failed to get video loss status[%d %d %d %d]",
               static_cast<unsigned long>(u32Ret), stCode.u8DevType, stCode.u8MappingChlIndex, stCode.u8ResType,
               stCode.u8ChlID);
        // A channel whose state cannot be queried is treated as having a picture, so a failure
        // here does not stop RM_Load.
        return 0;
    }
    // Any non-zero driver value becomes 1, because RM_TransChannelStatus accepts only 0 and 1 as
    // loss flags.
    return stQry.u32Lost != 0 ? 1 : 0;
}

/* An empty registry for calls made while rm does not exist. */
template <class Fn>
auto WithRegistry(Fn fn) -> decltype(fn(static_cast<RM_MOD_S *>(nullptr)))
{
    // With no registry there is no mutex to take either, so fn runs unlocked and has to handle the
    // null pointer itself.
    if (gpstRmMod == nullptr)
        return fn(static_cast<RM_MOD_S *>(nullptr));
    // The mutex is a plain std::mutex, so fn must not call anything that locks the registry again,
    // such as RM_GetIpcInfo or RM_SetChannelStatus; that would block the thread on itself.
    std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
    return fn(gpstRmMod);
}

/* Channels in the registry (none while rm does not exist). */
uint32_t RegistrySize(RM_MOD_S *pstRm)
{
    return pstRm == nullptr ? 0 : static_cast<uint32_t>(pstRm->stChlList.size());
}

/* A list handed out to a caller, filled under the lock: fnCount(pstRm)
 * entries (pstRm null while rm does not exist), fnFill(pstRm, pstList,
 * u32Count) writes them. 101 for a null argument, 4 (logged) when no
 * memory. */
template <class T, class CountFn, class FillFn>
uint32_t ExportList(T **ppstList, uint16_t *pu16Count, CountFn fnCount, FillFn fnFill)
{
    if (ppstList == nullptr || pu16Count == nullptr)
        return BP_E_NULL;
    return WithRegistry([&](RM_MOD_S *pstRm) -> uint32_t {
        // Counting, allocating and filling happen under one lock. Otherwise a channel added
        // between the count and the fill would be written past the end of the list.
        const uint32_t u32Count = fnCount(pstRm);
        auto *pstList = AllocList<T>(u32Count);
        if (pstList == nullptr) {
            RM_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Falied to allocate memory");
            return BP_E_NOMEM;
        }
        // The caller's pointer and count are set only after the list is filled; on an error return
        // both keep their previous values.
        fnFill(pstRm, pstList, u32Count);
        *ppstList = pstList;
        *pu16Count = static_cast<uint16_t>(u32Count);
        return BP_OK;
    });
}

/* Runs fn on the IP record of the code under the lock: 101 for a null
 * argument, 50601 (logged) when none. */
template <class Fn>
uint32_t WithIpc(const VMP_RES_CODE_S *pstResCode, const void *pOut, Fn fn)
{
    // pOut is only tested here; the writing is done by fn, which captures the typed pointer.
    // Checking first lets fn use it without a test of its own.
    if (pstResCode == nullptr || pOut == nullptr)
        return BP_E_NULL;
    return WithRegistry([&](RM_MOD_S *pstRm) -> uint32_t {
        RM_CHL_CB_S *pstChl = pstRm == nullptr ? nullptr : RM_FindChlByResCode(pstRm, pstResCode);
        if (pstChl == nullptr) {
            RM_LOG(BP_LOG_ERROR, RM_E_NOT_REGISTERED, "Failed to get RM ipc channel cb[%d %d %d %d]",
                   pstResCode->u8DevType, pstResCode->u8MappingChlIndex, pstResCode->u8ResType, pstResCode->u8ChlID);
            return RM_E_NOT_REGISTERED;
        }
        fn(*pstChl);
        return BP_OK;
    });
}

} // namespace

/* ---- Lookups ---- */

RM_CHL_CB_S *RM_FindChlByResCode(RM_MOD_S *pstRm, const VMP_RES_CODE_S *pstResCode)
{
    // Only IP channels are considered, so a local channel's code gives null here even though the
    // channel is registered. The returned pointer is owned by the list and is valid only while the
    // lock is held.
    for (auto &pstChl : pstRm->stChlList)
        if (IsIpc(*pstChl) && SameCode(pstChl->Code(), *pstResCode))
            return pstChl.get();
    return nullptr;
}

RM_CHL_CB_S *RM_FindAnyChl(RM_MOD_S *pstRm, const VMP_RES_CODE_S *pstResCode)
{
    // Unlike RM_FindChlByResCode this accepts every device type, which RM_SetChannelStatus needs
    // because local channels report video loss too.
    for (auto &pstChl : pstRm->stChlList)
        if (SameCode(pstChl->Code(), *pstResCode))
            return pstChl.get();
    return nullptr;
}

RM_CHL_CB_S *RM_FindChlByAddr(RM_MOD_S *pstRm, const BP_ADDR_S *pstAddr, uint16_t u16Port, uint8_t u8IpcIdx)
{
    for (auto &pstChl : pstRm->stChlList) {
        const CFG_IPC_INFO_S &st = pstChl->stIpcInfo;
        // Address and port alone do not identify a camera: one device can serve several channels,
        // told apart by u8IpcIdx. Records with protocol 3 are never matched by address. The
        // address is compared over the whole structure, so unused bytes must be equal as well.
        if (IsIpc(*pstChl) && st.u8Protocol != 3 && st.u16Port == u16Port && st.u8IpcIdx == u8IpcIdx &&
            memcmp(&st.stAddr, pstAddr, sizeof(BP_ADDR_S)) == 0)
            return pstChl.get();
    }
    return nullptr;
}

RM_CHL_CB_S *RM_FindChlByResId(RM_MOD_S *pstRm, const char *pszResId)
{
    if (pszResId == nullptr)
        return nullptr;
    for (auto &pstChl : pstRm->stChlList)
        if (IsIpc(*pstChl) && strncmp(pstChl->stIpcInfo.szResId, pszResId, sizeof(pstChl->stIpcInfo.szResId)) == 0)
            return pstChl.get();
    return nullptr;
}

void RM_InsertIpcChl(RM_MOD_S *pstRm, std::unique_ptr<RM_CHL_CB_S> pstChl)
{
    // Finds the first camera with a higher channel number and inserts before it. Local channels
    // are stepped over, so they stay in front. With local 1, 2 and cameras 3, 5, a new camera 4
    // stops at 5 and the order becomes 1, 2, 3, 4, 5; the highest number goes to the end.
    auto it = pstRm->stChlList.begin();
    for (; it != pstRm->stChlList.end(); ++it)
        if (IsIpc(**it) && (*it)->Code().u8ChlID > pstChl->Code().u8ChlID)
            break;
    pstRm->stChlList.insert(it, std::move(pstChl));
    // u8ChlNum is kept beside the list by hand, so every insertion or removal has to adjust it.
    pstRm->u8ChlNum++;
}

std::unique_ptr<RM_CHL_CB_S> RM_UnlinkChl(RM_MOD_S *pstRm, const VMP_RES_CODE_S *pstResCode)
{
    for (auto it = pstRm->stChlList.begin(); it != pstRm->stChlList.end(); ++it) {
        if (IsIpc(**it) && SameCode((*it)->Code(), *pstResCode)) {
            // Ownership is moved out before the erase, since erasing the element would otherwise
            // destroy the record. The caller then decides how long it lives. The channel's entry
            // in vecChlUsed is not cleared here.
            std::unique_ptr<RM_CHL_CB_S> pstChl = std::move(*it);
            pstRm->stChlList.erase(it);
            pstRm->u8ChlNum--;
            return pstChl;
        }
    }
    return nullptr;
}

/* ---- Camera bodies ---- */
CFG_IPC_INFO_S RM_BodyFrom(const VMP_RES_CODE_S &stCode, const VMP_SERVER_ADDR_S &stAddr,
                        const VMP_LOGIN_ACCOUNT_S &stAcc, const VMP_IPC_ATTR_S &stAttr, const uint8_t au8Mac[6])
{
    // Starts from an all-zero record, so fields without a source in the arguments, such as szResId
    // and u32CameraType, stay zero.
    CFG_IPC_INFO_S st{};
    st.stResCode = stCode;
    const bool bUser = TextSet(stAcc.szUserName, sizeof(stAcc.szUserName));
    const bool bPass = TextSet(stAcc.szPassword, sizeof(stAcc.szPassword));
    // Credentials count as valid only when both parts are present. A lone user name or password is
    // still copied below, but u8AuthValid stays 0.
    st.u8AuthValid = bUser && bPass ? 1 : 0;
    // The precision limits how much of the source is read, at most 19 characters here and 63 for
    // the password, so an unterminated input field is cut off.
    if (bUser)
        snprintf(st.szUserName, sizeof(st.szUserName), "%.*s", 19, stAcc.szUserName);
    if (bPass)
        snprintf(st.szPassword, sizeof(st.szPassword), "%.*s", 63, stAcc.szPassword);
    st.u8SyncTime = stAttr.u8IsSyncTime;
    st.u8Protocol = stAttr.u8Protocl;
    st.u8IpcIdx = stAttr.u8IPCIdx;
    st.u8AddType = stAttr.u8AddType;
    st.stAddr = stAddr.stAddr;
    st.u16Port = stAddr.u16Port;
    // The length comes from the destination field, since the array parameter is only a pointer;
    // the caller must supply that many bytes.
    memcpy(st.au8Mac, au8Mac, sizeof(st.au8Mac));
    return st;
}

/* ---- Load ---- */

void RM_FreeAllChl(RM_MOD_S *pstRm)
{
    // Clearing the list destroys the records it owns, so any pointer obtained from a lookup is
    // invalid afterwards. vecChlUsed is left alone.
    pstRm->stChlList.clear();
    pstRm->u8ChlNum = 0;
}

uint32_t RM_Load(RM_MOD_S *pstRm)
{
    // The lock is held for the whole load, including driver and configuration calls, so other
    // callers wait and never see a half-built list.
    std::lock_guard<std::mutex> lk(pstRm->stLock);
    // Emptying the list first lets a repeated load replace the old records instead of adding
    // duplicates.
    RM_FreeAllChl(pstRm);
    const uint32_t u32Analog = DEV_GET_ACHANN_NUM();
    const uint32_t u32Digital = DEV_GET_DCHANN_NUM();
    for (uint32_t n = 1; n <= u32Analog; n++) {
        auto pstChl = std::make_unique<RM_CHL_CB_S>();
        pstChl->stIpcInfo.stResCode = VMP_RES_CODE_S{RM_DEV_TYPE_LOCAL, 0, static_cast<uint8_t>(n), 0, 1, 0, 0,
                                                     static_cast<uint8_t>(n)};
        // Local channels have no connection to wait for and are online from the start; only their
        // video-loss flag is asked from the driver.
        pstChl->u8Status = RM_STATUS_ONLINE;
        pstChl->u16CapMask = 0xFFFF;
        pstChl->u8VideoLoss = DrvVideoLoss(pstChl->Code());
        pstRm->stChlList.push_back(std::move(pstChl));
    }
    // Sets the count for the local channels in one go; RM_InsertIpcChl then raises it by one for
    // each camera accepted.
    pstRm->u8ChlNum = static_cast<uint8_t>(u32Analog);

    // Holds one record per digital channel, with at least one element so that the list pointer
    // handed to Cfg_Get refers to real storage even without digital channels.
    std::vector<CFG_IPC_INFO_S> vecCfg(u32Digital == 0 ? 1 : u32Digital);
    CFG_IPC_LIST_S stList{0, vecCfg.data()};
    uint32_t u32Ret = Cfg_Get(CFG_IPC_LIST_CMD, &stList);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Falied to get all ipc list from config file");
        // A failed read also drops the local channels just added, leaving an empty registry rather
        // than a partial one.
        RM_FreeAllChl(pstRm);
        return u32Ret;
    }
    // One flag per digital channel, indexed by mapping index minus 1. With 8 digital channels,
    // mapping index 1 uses entry 0 and index 8 uses entry 7; the range check below keeps 0 and 9
    // out.
    pstRm->vecChlUsed.assign(u32Digital, 0);
    for (uint32_t i = 0; i < stList.u32Count; i++) {
        const CFG_IPC_INFO_S &stCfg = vecCfg[i];
        const uint32_t u32Map = stCfg.stResCode.u8MappingChlIndex;
        /* A record that names no digital channel could never be reached or
         * freed by number: it is left out rather than shadowing a channel. */
        if (u32Map == 0 || u32Map > u32Digital || stCfg.stResCode.u8DevType != RM_DEV_TYPE_IPC) {
            RM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Skip ipc record with mapping index %u[%d %d]", u32Map,
                   stCfg.stResCode.u8DevType, stCfg.stResCode.u8ChlID);
            continue;
        }
        // The first record for a mapping index wins and later ones are skipped, so one digital
        // channel never has two cameras in the list.
        if (pstRm->vecChlUsed[u32Map - 1] != 0) {
            RM_LOG(BP_LOG_ERROR, RM_E_CHL_EXISTS, "Skip second ipc record of mapping index %u", u32Map);
            continue;
        }
        pstRm->vecChlUsed[u32Map - 1] = 1;
        auto pstChl = std::make_unique<RM_CHL_CB_S>();
        pstChl->stIpcInfo = stCfg;
        CFG_IPC_SERIAL_NUM_S stSerial{};
        stSerial.stResCode = stCfg.stResCode;
        u32Ret = Cfg_Get(CFG_IPC_SERIAL_NUM_CMD, &stSerial);
        // A missing serial number record is normal and passes silently; other errors are logged.
        // In both cases the camera is still registered, without a serial number from
        // configuration.
        if (u32Ret == BP_OK)
            snprintf(pstChl->szSerialNum, sizeof(pstChl->szSerialNum), "%.*s", 31, stSerial.szSerialNum);
        else if (u32Ret != CFG_E_NOREC)
            RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to get ipc Serial Num[%d]!", stCfg.stResCode.u8ChlID);
        RM_InsertIpcChl(pstRm, std::move(pstChl));
    }
    return BP_OK;
}

/* ---- Exported getters ---- */

uint32_t RM_GetIPCAbility(const VMP_RES_CODE_S *pstResCode, RM_IPC_ABILITY_S *pstAbility)
{
    return WithIpc(pstResCode, pstAbility, [&](const RM_CHL_CB_S &st) { *pstAbility = st.stAbility; });
}

uint32_t RM_GetIPCAgentType(const VMP_RES_CODE_S *pstResCode, uint8_t *pu8Type)
{
    return WithIpc(pstResCode, pu8Type, [&](const RM_CHL_CB_S &st) { *pu8Type = st.stIpcInfo.u8Protocol; });
}

uint32_t RM_GetIPCChannelStatus(const VMP_RES_CODE_S *pstResCode, RM_IPC_CHL_STATUS_S *pstStatus)
{
    return WithIpc(pstResCode, pstStatus, [&](const RM_CHL_CB_S &st) {
        // Any status other than RM_STATUS_ONLINE is reported as 0; RM_GetChannelOnlineStatus is
        // the one that hands out the raw value.
        pstStatus->u8Online = st.u8Status == RM_STATUS_ONLINE ? 1 : 0;
        pstStatus->u8VideoLoss = st.u8VideoLoss;
    });
}

uint32_t RM_GetIPCChannelAddType(const VMP_RES_CODE_S *pstResCode, uint8_t *pu8AddType)
{
    return WithIpc(pstResCode, pu8AddType, [&](const RM_CHL_CB_S &st) { *pu8AddType = st.stIpcInfo.u8AddType; });
}

uint32_t RM_IsDevAdded(const VMP_RES_CODE_S *pstResCode)
{
    if (pstResCode == nullptr)
        return 0;
    const bool bFound = WithRegistry(
        [&](RM_MOD_S *pstRm) { return pstRm != nullptr && RM_FindChlByResCode(pstRm, pstResCode) != nullptr; });
    // Logged after WithRegistry has returned, so the lock is not held while the message is
    // written.
    if (!bFound)
        RM_LOG(BP_LOG_NOTICE, RM_E_NOT_REGISTERED, "ip channel is not added");
    return bFound ? 1 : 0;
}

uint32_t RM_GetChannelOnlineStatus(const VMP_RES_CODE_S *pstResCode, uint8_t *pu8Status)
{
    // A null argument and an unknown channel give the same result code here, so the caller cannot
    // tell them apart.
    if (pstResCode == nullptr || pu8Status == nullptr)
        return BP_E_GENERAL;
    return WithRegistry([&](RM_MOD_S *pstRm) -> uint32_t {
        const RM_CHL_CB_S *pstChl = pstRm == nullptr ? nullptr : RM_FindChlByResCode(pstRm, pstResCode);
        if (pstChl == nullptr)
            return BP_E_GENERAL;
        *pu8Status = pstChl->u8Status;
        return BP_OK;
    });
}

uint32_t RM_GetIpcInfo(const VMP_RES_CODE_S *pstResCode, CFG_IPC_INFO_S *pstInfo)
{
    if (pstResCode == nullptr || pstInfo == nullptr)
        return BP_E_PARAM;
    return WithRegistry([&](RM_MOD_S *pstRm) -> uint32_t {
        const RM_CHL_CB_S *pstChl = pstRm == nullptr ? nullptr : RM_FindChlByResCode(pstRm, pstResCode);
        if (pstChl == nullptr)
            return BP_E_NOTFOUND;
        *pstInfo = pstChl->stIpcInfo;
        return BP_OK;
    });
}

uint32_t RM_GetResCodeByMac(const uint8_t au8Mac[6], VMP_RES_CODE_S *pstResCode)
{
    if (au8Mac == nullptr || pstResCode == nullptr)
        return BP_E_GENERAL;
    return WithRegistry([&](RM_MOD_S *pstRm) -> uint32_t {
        if (pstRm == nullptr)
            return BP_E_GENERAL;
        // Cameras are visited in channel-number order, so if several channels share one MAC the
        // lowest number is returned.
        for (const auto &pstChl : pstRm->stChlList) {
            if (IsIpc(*pstChl) && memcmp(pstChl->stIpcInfo.au8Mac, au8Mac, 6) == 0) {
                *pstResCode = pstChl->Code();
                return BP_OK;
            }
        }
        return BP_E_GENERAL;
    });
}

uint32_t RM_TransChannelStatus(uint8_t u8Online, uint8_t u8VideoLoss)
{
    if (u8Online != 1)
        return 0;
    if (u8VideoLoss == 0)
        return 1;
    return u8VideoLoss == 1 ? 2 : 0;
}

/* ---- Lists ---- */

uint32_t RM_GetVideoChannelList(RM_CHL_STATUS_S **ppstList, uint16_t *pu16Count)
{
    const uint32_t u32Analog = DEV_GET_ACHANN_NUM();
    const uint32_t u32Total = u32Analog + DEV_GET_DCHANN_NUM();
    // The size depends on the hardware channel numbers and not on the registry, so the list has
    // its full length even while rm does not exist.
    const auto fnCount = [u32Total](RM_MOD_S *) { return u32Total; };
    return ExportList(ppstList, pu16Count, fnCount, [&](RM_MOD_S *pstRm, RM_CHL_STATUS_S *pstList, uint32_t u32Count) {
        // Gives every IP slot a code before registered channels overwrite theirs. With 4 analog
        // channels, slot 4 gets 1 as its index among the IP channels and 5 as its channel number.
        // Local slots are filled from the registry alone.
        for (uint32_t i = u32Analog; i < u32Count; i++)
            pstList[i].stResCode = VMP_RES_CODE_S{RM_DEV_TYPE_IPC, 0, static_cast<uint8_t>(i + 1 - u32Analog), 0, 1,
                                                  0, 0, static_cast<uint8_t>(i + 1)};
        if (pstRm != nullptr) {
            for (const auto &pstChl : pstRm->stChlList) {
                // Channel number n belongs in slot n - 1. A number of 0 would wrap to the largest
                // unsigned value; it is skipped, as is any number beyond the list, so no write
                // leaves the array.
                const uint32_t u32Idx = pstChl->Code().u8ChlID - 1u;
                if (pstChl->Code().u8ChlID == 0 || u32Idx >= u32Count)
                    continue;
                RM_CHL_STATUS_S &st = pstList[u32Idx];
                st.stResCode = pstChl->Code();
                st.u8Online = pstChl->u8Status == RM_STATUS_ONLINE ? 1 : 0;
                st.u8VideoLoss = pstChl->u8VideoLoss;
                st.u8Registered = 1;
                st.u16CapMask = pstChl->u16CapMask;
            }
        }
    });
}

uint32_t RM_GetVideoChannelNameList(RM_CHL_NAME_S **ppstList, uint16_t *pu16Count)
{
    // RegistrySize is evaluated under the same lock as the fill, so i cannot run past the
    // allocated entries. Each name is read from configuration while the lock is held.
    return ExportList(ppstList, pu16Count, RegistrySize, [](RM_MOD_S *pstRm, RM_CHL_NAME_S *pstList, uint32_t) {
        uint32_t i = 0;
        if (pstRm != nullptr) {
            for (const auto &pstChl : pstRm->stChlList) {
                pstList[i].stResCode = pstChl->Code();
                // An unreadable name does not drop the entry, since the count has already been
                // fixed from the registry size.
                if (!ReadChlName(pstChl->Code(), pstList[i].szName, sizeof(pstList[i].szName)))
                    snprintf(pstList[i].szName, sizeof(pstList[i].szName), "%s", "Error");
                i++;
            }
        }
    });
}

uint32_t RM_GetVideoChannelDetailList(RM_CHL_DETAIL_S **ppstList, uint16_t *pu16Count)
{
    return ExportList(ppstList, pu16Count, RegistrySize, [](RM_MOD_S *pstRm, RM_CHL_DETAIL_S *pstList, uint32_t) {
        uint32_t i = 0;
        if (pstRm != nullptr) {
            for (const auto &pstChl : pstRm->stChlList) {
                RM_CHL_DETAIL_S &st = pstList[i++];
                const VMP_RES_CODE_S &stCode = pstChl->Code();
                st.stResCode = stCode;
                if (!ReadChlName(stCode, st.szName, sizeof(st.szName))) {
                    if (stCode.u8DevType == RM_DEV_TYPE_VIRTUAL)
                        snprintf(st.szName, sizeof(st.szName), "VirtualChan%02u", stCode.u8MappingChlIndex);
                    else
                        snprintf(st.szName, sizeof(st.szName), "%s", "Error");
                }
                const bool bOnline = pstChl->u8Status == RM_STATUS_ONLINE;
                if (stCode.u8DevType == RM_DEV_TYPE_LOCAL) {
                    // Local channels fold loss into the state: 0 is not online, 1 has a picture, 2
                    // has lost it. The camera branch below reports only 0 or 1 and ignores the
                    // loss flag.
                    st.u8State = static_cast<uint8_t>(RM_TransChannelStatus(bOnline ? 1 : 0, pstChl->u8VideoLoss));
                    st.u8Streams = 1;
                    st.u8Ptz = LocalPtzFlag(stCode);
                } else if (stCode.u8DevType == RM_DEV_TYPE_IPC) {
                    st.stAddr = pstChl->stIpcInfo.stAddr;
                    st.u8State = bOnline ? 1 : 0;
                    // Stream count and PTZ come from what is known of a connected camera; for an
                    // offline one both stay 0.
                    if (bOnline) {
                        const RM_IPC_ABILITY_S &stAb = pstChl->stAbility;
                        st.u8Streams = static_cast<uint8_t>(stAb.u16StreamNum & 0xFF);
                        // The low byte of u32CameraType is the starting value; either of the two
                        // ability flags then forces it to 1.
                        st.u8Ptz = static_cast<uint8_t>(pstChl->stIpcInfo.u32CameraType & 0xFF);
                        if (stAb.au8Ptz[0] == 1 || stAb.u8Ptz16 == 1)
                            st.u8Ptz = 1;
                    }
                } else {
                    // Device types other than local and IP have no state of their own here and
                    // count as present.
                    st.u8State = 1;
                }
            }
        }
    });
}

bool RM_FillChlInfo(const RM_CHL_CB_S &stChl, RM_CHL_INFO_S *pstInfo)
{
    // The name is read into a local buffer first, so a failure returns before *pstInfo is touched
    // and RM_GetChlInfo can try the next match with an unchanged record.
    char szName[64] = {};
    if (!ReadChlName(stChl.Code(), szName, sizeof(szName)))
        return false;
    memcpy(pstInfo->szName, szName, sizeof(szName));
    pstInfo->stResCode = stChl.Code();
    pstInfo->u8Online = stChl.u8Status == RM_STATUS_ONLINE ? 1 : 0;
    // Set only here and not cleared anywhere in this path, so the caller has to pass the record in
    // with u8Valid 0 to recognise a miss. stAddr is likewise written only for IP channels.
    pstInfo->u8Valid = 1;
    if (stChl.Code().u8DevType == RM_DEV_TYPE_IPC) {
        pstInfo->u8Kind = stChl.stAbility.u8CameraType;
        pstInfo->u8Streams = static_cast<uint8_t>(stChl.stAbility.u16StreamNum & 0xFF);
        pstInfo->stAddr = stChl.stIpcInfo.stAddr;
        snprintf(pstInfo->szManufacturer, sizeof(pstInfo->szManufacturer), "%.31s", stChl.stAbility.szManufacturer);
        snprintf(pstInfo->szModel, sizeof(pstInfo->szModel), "%.31s", stChl.stAbility.szModel);
    } else {
        const bool bLocal = stChl.Code().u8DevType == RM_DEV_TYPE_LOCAL;
        pstInfo->u8Kind = bLocal ? 1 : 0;
        pstInfo->u8Streams = bLocal ? 0 : 1;
        snprintf(pstInfo->szManufacturer, sizeof(pstInfo->szManufacturer), "%s", "NONE");
        snprintf(pstInfo->szModel, sizeof(pstInfo->szModel), "%s", "NONE");
    }
    return true;
}

uint32_t RM_GetChlInfo(RM_CHL_INFO_S *pstInfo)
{
    if (pstInfo == nullptr)
        return BP_E_PARAM;
    const VMP_RES_CODE_S stWant = pstInfo->stResCode;
    return WithRegistry([&](RM_MOD_S *pstRm) -> uint32_t {
        if (pstRm == nullptr)
            return BP_OK;
        for (const auto &pstChl : pstRm->stChlList) {
            // Only resource type and channel number are compared, so the caller need not know the
            // device type or mapping index.
            if (pstChl->Code().u8ResType != stWant.u8ResType || pstChl->Code().u8ChlID != stWant.u8ChlID)
                continue;
            // A match whose name cannot be read does not end the search; a later channel with the
            // same type and number may still fill the record.
            if (RM_FillChlInfo(*pstChl, pstInfo))
                break;
        }
        return BP_OK;
    });
}

/* ---- Video loss ---- */

uint32_t RM_SetChannelStatus(const VMP_RES_CODE_S *pstResCode, uint32_t u32Value)
{
    return WithRegistry([&](RM_MOD_S *pstRm) -> uint32_t {
        RM_CHL_CB_S *pstChl = pstRm == nullptr ? nullptr : RM_FindAnyChl(pstRm, pstResCode);
        if (pstChl == nullptr) {
            RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Not found rescode[%d %d %d]", pstResCode->u8DevType,
                   pstResCode->u8MappingChlIndex, pstResCode->u8ChlID);
            return BP_E_GENERAL;
        }
        // 0x400 raises the loss flag and 0x800 clears it. Any other value is logged and leaves the
        // flag as it was, yet the call still returns BP_OK because the channel was found.
        if (u32Value == 0x400)
            pstChl->u8VideoLoss = 1;
        else if (u32Value == 0x800)
            pstChl->u8VideoLoss = 0;
        else
            RM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid alarm type[%d]", static_cast<int>(u32Value));
        return BP_OK;
    });
}

void RM_ProcEvent(const BP_EVENT_S *pstEvent, void *pArg)
{
    // pArg is only required to be non-null; the registry is reached through gpstRmMod and not
    // through this argument.
    if (pstEvent == nullptr || pArg == nullptr || pstEvent->pData == nullptr)
        return;
    // For this event kind the minor code is already the value RM_SetChannelStatus expects, and the
    // data starts with the resource code. The length check guards the copy that follows.
    if (pstEvent->u32Major == 1 && (pstEvent->u32Minor == 0x400 || pstEvent->u32Minor == 0x800) &&
        pstEvent->u32DataLen >= sizeof(VMP_RES_CODE_S)) {
        VMP_RES_CODE_S stCode{};
        // Copying into a local structure avoids any demand on the alignment of the event data.
        memcpy(&stCode, pstEvent->pData, sizeof(stCode));
        (void)RM_SetChannelStatus(&stCode, pstEvent->u32Minor);
    } else if (pstEvent->u32Major == 0 && pstEvent->u32Minor == 2 && pstEvent->u32DataLen >= sizeof(CORE_ALARM_REPORT_S)) {
        CORE_ALARM_REPORT_S stAlarm{};
        memcpy(&stAlarm, pstEvent->pData, sizeof(stAlarm));
        if (stAlarm.u16AlarmType == ALARM_TYPE_VIDEO_LOSS)
            (void)RM_SetChannelStatus(&stAlarm.stResCode, 0x400);
        else if (stAlarm.u16AlarmType == ALARM_TYPE_VIDEO_LOSS + 1000)
            (void)RM_SetChannelStatus(&stAlarm.stResCode, 0x800);
        else
            RM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid alarm type[%u]", stAlarm.u16AlarmType);
    }
}

/* ---- "chanlist" ---- */

void RM_PrintChlList(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    // Without a registry the command prints nothing, not even the header row.
    if (gpstRmMod == nullptr)
        return;
    std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-24s%-24s%-12s", "ChanIdx", "Type", "Status",
               "ChanStatus", "IPCAuth", "IsSyncTime", "Protocl", "IPCIdx", "Isshard", "IPCAddr", "Mac", "AddType");
    for (const auto &pstChl : gpstRmMod->stChlList) {
        const CFG_IPC_INFO_S &st = pstChl->stIpcInfo;
        const bool bLocal = st.stResCode.u8DevType == RM_DEV_TYPE_LOCAL;
        BP_MtPrint(hMod, "\r\n %-12u", st.stResCode.u8ChlID);
        BP_MtPrint(hMod, "%-12s", bLocal ? "Loc" : "IPC");
        BP_MtPrint(hMod, "%-12s", pstChl->u8Status == RM_STATUS_ONLINE ? "Online" : "Offline");
        BP_MtPrint(hMod, "%-12s", pstChl->u8VideoLoss == 1 ? "Loss" : "Normal");
        if (bLocal) {
            BP_MtPrint(hMod, "%-12s%-12s%-12s%-12s%-12s%-12s", "*", "*", "*", "*", "*", "*");
            continue;
        }
        // Only protocols 1 and 2 have names of their own; all others, 3 and 4 included, print as
        // Other.
        const char *pszProto = st.u8Protocol == 1 ? "Onvif" : (st.u8Protocol == 2 ? "Private" : "Other");
        char szAddr[32] = {};
        const uint8_t *a = st.stAddr.au8Addr;
        snprintf(szAddr, sizeof(szAddr), "%u.%u.%u.%u:%u", a[0], a[1], a[2], a[3], st.u16Port);
        char szMac[24] = {};
        const uint8_t *m = st.au8Mac;
        snprintf(szMac, sizeof(szMac), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        BP_MtPrint(hMod, "%-12u%-12u%-12s%-12u%-12u%-24s%-24s", st.u8AuthValid, st.u8SyncTime, pszProto, st.u8IpcIdx,
                   pstChl->u32GbCfgSent, szAddr, szMac);
        // Ability data is printed only while the camera is online. Its address and port come from
        // the camera's own report and may differ from the configured ones printed above.
        if (pstChl->u8Status == RM_STATUS_ONLINE) {
            const RM_IPC_ABILITY_S &stAb = pstChl->stAbility;
            char szCam[24] = {}, szConn[24] = {}, szStream[24] = {}, szAbAddr[32] = {};
            snprintf(szCam, sizeof(szCam), "Camera(%u)", stAb.u8CameraType);
            snprintf(szConn, sizeof(szConn), "%s(%u)", stAb.u8ConnType == 1 ? "TCP" : "UDP", stAb.u8ConnType);
            snprintf(szStream, sizeof(szStream), "Stream(%u)", stAb.u16StreamNum);
            const uint8_t *b = stAb.stAddr.au8Addr;
            snprintf(szAbAddr, sizeof(szAbAddr), "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3], stAb.u16Port);
            BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%s\r\n ", "|__Ability: ", szCam, szConn, szStream, szAbAddr);
        }
        BP_MtPrint(hMod, "%-12u", st.u8AddType);
    }
}
