/*
 * System value helpers.
 */
#include "src/frame/core_sysval.h"

#include <cstring>

#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_mod.h"

namespace {

/* UTC offset in minutes of each time-zone index. */
constexpr int32_t kZoneOffsetMins[] = {
    -720, -660, -600, -540, -480, -420, -360, -300, -270, -240, -210, -180, -120, -60, 0,   60,  120,
    180,  210,  240,  270,  300,  330,  345,  360,  390,  420,  480,  540,  570,  600, 660, 720, 780,
};
// Ties the table to the documented index range 0-33. The bounds checks below take their limit from
// the same array, so an added or lost entry stops the build here.
static_assert(sizeof(kZoneOffsetMins) / sizeof(kZoneOffsetMins[0]) == 34);

constexpr uint32_t kSecPerHour = 3600;
constexpr uint32_t kSecPerDay = 86400;

/* Factory time zone: UTC. */
const CORE_CFG_TIME_S s_stTimeDefault = {
    .u32TimeZone = 14,
    .u32NtpEnable = 0,
    .stNtpAddr = {},
    .u16NtpNum = 0,
    .u16NtpInterval = 0,
    .szNtpServer = {},
};

// Sizes come from the structs, so a layout change alters the registered record size too. Only
// ha_server has a key, the four bytes of u32Index at offset 0, because it holds one record per
// backup server; the others have key length 0.
const CFG_DESC_S s_astSysValDescs[] = {
    {
        .u32CfgId = CFG_TIME_CMD,
        .u32Size = sizeof(CORE_CFG_TIME_S),
        .u32KeyOffset = 0,
        .u32KeyLen = 0,
        .pDefault = &s_stTimeDefault,
        .pszName = "time",
        .pstCodec = nullptr,
        .u32Flags = 0,
    },
    {
        .u32CfgId = CFG_AUTO_MAINTENANCE_CMD,
        .u32Size = sizeof(CORE_CFG_AUTO_MAINT_S),
        .u32KeyOffset = 0,
        .u32KeyLen = 0,
        .pDefault = nullptr,
        .pszName = "auto_maintenance",
        .pstCodec = nullptr,
        .u32Flags = 0,
    },
    {
        .u32CfgId = CFG_HA_WORK_MODE_CMD,
        .u32Size = sizeof(CORE_CFG_HA_WORK_MODE_S),
        .u32KeyOffset = 0,
        .u32KeyLen = 0,
        .pDefault = nullptr,
        .pszName = "ha_work_mode",
        .pstCodec = nullptr,
        .u32Flags = 0,
    },
    {
        .u32CfgId = CFG_HA_BACKUP_NUM_CMD,
        .u32Size = sizeof(CORE_CFG_HA_BACKUP_NUM_S),
        .u32KeyOffset = 0,
        .u32KeyLen = 0,
        .pDefault = nullptr,
        .pszName = "ha_backup_num",
        .pstCodec = nullptr,
        .u32Flags = 0,
    },
    {
        .u32CfgId = CFG_HA_SERVER_CMD,
        .u32Size = sizeof(CORE_CFG_HA_SERVER_S),
        .u32KeyOffset = 0,
        .u32KeyLen = sizeof(uint32_t),
        .pDefault = nullptr,
        .pszName = "ha_server",
        .pstCodec = nullptr,
        .u32Flags = 0,
    },
    {
        .u32CfgId = CFG_HA_BACKUP_CMD,
        .u32Size = sizeof(CORE_CFG_HA_BACKUP_S),
        .u32KeyOffset = 0,
        .u32KeyLen = 0,
        .pDefault = nullptr,
        .pszName = "ha_backup",
        .pstCodec = nullptr,
        .u32Flags = 0,
    },
};

} // namespace

const CFG_DESC_S *CORE_SysValCfgDescs(uint32_t *pu32Num)
{
    // The count is optional; a caller that passes nullptr still gets the table.
    if (pu32Num != nullptr)
        *pu32Num = sizeof(s_astSysValDescs) / sizeof(s_astSysValDescs[0]);
    return s_astSysValDescs;
}

uint32_t CORE_GetVendorName(size_t ulSize, char *pszName)
{
    if (pszName == nullptr || ulSize == 0) {
        BP_LOG(BP_LOG_ERROR, BP_E_PARAM, BP_LOG_CHL_OAG, "Invalid param");
        return BP_E_PARAM;
    }
    DRV_SYS_MFG_INFO_S stInfo{};
    // sizeof counts the closing NUL, so the key copied below is terminated and proven to fit at
    // build time.
    static_assert(sizeof("VENDOR_NAME") <= sizeof(stInfo.szKey));
    memcpy(stInfo.szKey, "VENDOR_NAME", sizeof("VENDOR_NAME"));
    uint32_t u32Ret = DRV_SysCtl(DRV_SYS_GET_MFG_INFO, &stInfo, sizeof(stInfo));
    if (u32Ret != 0) {
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_OAG, "Get manuinfo fail");
        return u32Ret;
    }
    // The search is bounded by the field, so a value that fills szValue without a NUL is not read
    // past its end.
    size_t ulLen = strnlen(stInfo.szValue, sizeof(stInfo.szValue));
    // ulSize is at least 1 here, so the subtraction cannot wrap. With ulSize 8 and a 12-character
    // name, 7 characters are copied and the NUL goes to index 7.
    if (ulLen > ulSize - 1)
        ulLen = ulSize - 1;
    memcpy(pszName, stInfo.szValue, ulLen);
    pszName[ulLen] = '\0';
    return BP_OK;
}

uint8_t CORE_GetHostId()
{
    CORE_CFG_HA_WORK_MODE_S stMode{};
    uint32_t u32Ret = Cfg_GetLen(CFG_HA_WORK_MODE_CMD, &stMode, sizeof(stMode));
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Get HA work mode failed.");
        return 0;
    }
    // The backup record is read only in mode 1. Any other mode gives 0, the same result as a
    // failed read, so a caller cannot tell the two apart.
    if (stMode.u8WorkMode != 1)
        return 0;
    CORE_CFG_HA_BACKUP_S stBackup{};
    u32Ret = Cfg_GetLen(CFG_HA_BACKUP_CMD, &stBackup, sizeof(stBackup));
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Get backup info failed.");
        return 0;
    }
    return stBackup.u8HostId;
}

uint32_t CORE_GetReginOffMins(int32_t *ps32Minutes)
{
    if (ps32Minutes == nullptr)
        return BP_E_NULL;
    CORE_CFG_TIME_S stTime{};
    uint32_t u32Ret = Cfg_GetLen(CFG_TIME_CMD, &stTime, sizeof(stTime));
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get time info");
        return BP_E_GENERAL;
    }
    // The index is unsigned, so one upper bound is enough. Index 14 gives 0 (UTC) and index 23
    // gives 345, which is 5 hours 45 minutes east. The output is written only on success.
    if (stTime.u32TimeZone >= sizeof(kZoneOffsetMins) / sizeof(kZoneOffsetMins[0])) {
        CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param, TimeZone[%d]", static_cast<int>(stTime.u32TimeZone));
        return BP_E_PARAM;
    }
    *ps32Minutes = kZoneOffsetMins[stTime.u32TimeZone];
    return BP_OK;
}

// Uses the same table as CORE_GetReginOffMins but takes the index from the caller, so no
// configuration is read and nothing is logged.
uint32_t CORE_ZoneIndexToMinutes(uint32_t u32Index, int32_t *ps32Minutes)
{
    if (ps32Minutes == nullptr)
        return BP_E_NULL;
    if (u32Index >= sizeof(kZoneOffsetMins) / sizeof(kZoneOffsetMins[0]))
        return BP_E_PARAM;
    *ps32Minutes = kZoneOffsetMins[u32Index];
    return BP_OK;
}

uint32_t CORE_GetAutoDeleteTime()
{
    CORE_CFG_AUTO_MAINT_S stMaint{};
    uint32_t u32Ret = Cfg_GetLen(CFG_AUTO_MAINTENANCE_CMD, &stMaint, sizeof(stMaint));
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to get auto maintain cfg");
        return 0;
    }
    // 0 stands for deletion switched off as well as for a failed read, so callers must take it as
    // no limit to delete by.
    if (stMaint.u8AutoDelete != 1)
        return 0;
    uint32_t u32Now = CORE_GetCurTime();
    // Rounding down keeps the result steady within an hour. At 1700000000 the remainder is 800, so
    // the hour is 1699999200; with 30 days kept (2592000 s) the result is 1697407200.
    uint32_t u32Hour = u32Now - u32Now % kSecPerHour;
    // The day count is one byte, so the product is at most 255 * 86400 = 22032000 and fits 32
    // bits.
    uint32_t u32Keep = static_cast<uint32_t>(stMaint.u8KeepDays) * kSecPerDay;
    // Compared before subtracting, because an unsigned difference below zero would wrap to a time
    // far in the future.
    return u32Hour > u32Keep ? u32Hour - u32Keep : 0;
}

uint32_t CORE_GetCurTime() { return static_cast<uint32_t>(SYS_ClockRealTimeSec()); }

uint32_t CORE_CondWait(std::condition_variable *pCond, std::mutex *pMutex, uint32_t u32TimeoutMs)
{
    if (pCond == nullptr || pMutex == nullptr)
        return BP_E_NULL;
    // The function takes the mutex itself. A caller that already holds it would lock a std::mutex
    // twice, which is undefined and usually hangs.
    std::unique_lock<std::mutex> lk(*pMutex);
    if (u32TimeoutMs == 0) {
        pCond->wait(lk);
        return BP_OK;
    }
    uint64_t u64Deadline = SYS_ClockMonoMs() + u32TimeoutMs;
    // A true result of SYS_ClockWaitUntil means the deadline passed; any earlier wake-up is
    // reported as BP_OK.
    return SYS_ClockWaitUntil(*pCond, lk, u64Deadline) ? BP_E_TIMEOUT : BP_OK;
}

uint32_t CORE_CondWait(std::condition_variable *pCond, std::mutex *pMutex, uint32_t u32TimeoutMs,
                       const std::function<bool()> &fnReady)
{
    if (pCond == nullptr || pMutex == nullptr || !fnReady)
        return BP_E_NULL;
    std::unique_lock<std::mutex> lk(*pMutex);
    // The deadline is fixed once before the loop, so repeated wake-ups do not lengthen the total
    // wait.
    uint64_t u64Deadline = SYS_ClockMonoMs() + u32TimeoutMs;
    // The condition is tested before the first wait, so a state that was set before the call
    // returns at once instead of waiting for a notification that has already gone by.
    while (!fnReady()) {
        if (u32TimeoutMs == 0) {
            pCond->wait(lk);
        } else if (SYS_ClockWaitUntil(*pCond, lk, u64Deadline)) {
            // Tested once more at the deadline: a condition that became true just as the time ran
            // out still counts as success.
            return fnReady() ? BP_OK : BP_E_TIMEOUT;
        }
    }
    return BP_OK;
}

void CORE_TimestampInit(CORE_TIMESTAMP_S *pstTs)
{
    if (pstTs == nullptr)
        return;
    // Writers take the lock exclusively, while CORE_TimestampCmp shares it, so comparisons can run
    // side by side but never during a write.
    std::unique_lock<std::shared_mutex> lk(pstTs->rwLock);
    pstTs->u32Time = CORE_GetCurTime();
}

void CORE_TimestampSet(uint32_t u32Value, CORE_TIMESTAMP_S *pstTs)
{
    if (pstTs == nullptr)
        return;
    std::unique_lock<std::shared_mutex> lk(pstTs->rwLock);
    pstTs->u32Time = u32Value;
}

uint32_t CORE_TimestampCmp(uint32_t u32Value, CORE_TIMESTAMP_S *pstTs)
{
    if (pstTs == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_NULL, "Parameters of illegal.");
        return 0;
    }
    std::shared_lock<std::shared_mutex> lk(pstTs->rwLock);
    return pstTs->u32Time == u32Value ? 1u : 0u;
}

uint32_t CORE_LINK_BuzzerStart(uint32_t u32Count)
{
    DRV_BUZZER_S stBuzzer{};
    stBuzzer.u32Reserved = 0;
    stBuzzer.u32Op = DRV_BUZZER_OP_START;
    stBuzzer.u32Count = u32Count;
    // Each beep with its pause takes 200 ms, so a count of 5 lasts about one second.
    stBuzzer.u32OnMs = 100;
    stBuzzer.u32OffMs = 100;
    uint32_t u32Ret = DRV_PerpCtl(DRV_PERP_SET_BUZZER, &stBuzzer, sizeof(stBuzzer));
    if (u32Ret != 0)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to start buzzer.");
    return u32Ret;
}
