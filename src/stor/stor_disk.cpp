/*
 * Module "stor", disks: storage resource codes, the disk list and the
 * physical disk list, the capacity sums, a disk's property, group and use
 * type, formatting, the disk-online reaction and the attributes pushed at
 * start-up. The driver holds the disk table; every request asks it afresh.
 */
#include <cstring>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_devinfo.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/stor/stor.h"
#include "src/stor/stor_disk_internal.h"
#include "src/vmp_msg/vmp_msg_disk.h"

namespace {

// Called twice by STOR_ProcQueryDiskList, first with 1 and the driver rows, then with 0 and the
// filled reply. Null means no hook is called.
STOR_DISK_LIST_HOOK_PF g_pfnListHook = nullptr;
STOR_CHL_HOOKS_S g_stChlHooks = {};

// Shared default of the four-byte records below. It has static storage, so the pointers in the
// table stay valid for the life of the program.
const uint32_t kZero = 0;

// A record with u32KeyLen 2 is found by its first two bytes, the unit or external type and the
// slot. Code that reads one must fill those two fields before Cfg_Get, and they must stay first in
// the structure.
const CFG_DESC_S g_astDiskDescs[] = {
    {.u32CfgId = CFG_DISK_ATTR_CMD, .u32Size = sizeof(STOR_CFG_DISK_ATTR_S), .u32KeyOffset = 0, .u32KeyLen = 2,
     .pDefault = nullptr, .pszName = "disk_attr", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = CFG_STOR_FULL_STRATEGY_CMD, .u32Size = 4, .u32KeyOffset = 0, .u32KeyLen = 0, .pDefault = &kZero,
     .pszName = "stor_full_strategy", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = CFG_RAID_MODE_CMD, .u32Size = 4, .u32KeyOffset = 0, .u32KeyLen = 0, .pDefault = &kZero,
     .pszName = "raid_mode", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = CFG_ARRAY_ATTR_CMD, .u32Size = sizeof(STOR_CFG_DISK_ATTR_S), .u32KeyOffset = 0, .u32KeyLen = 2,
     .pDefault = nullptr, .pszName = "array_attr", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = CFG_SMART_CHECK_CMD, .u32Size = 4, .u32KeyOffset = 0, .u32KeyLen = 0, .pDefault = &kZero,
     .pszName = "smart_check", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = CFG_DISK_GROUP_CMD, .u32Size = 4, .u32KeyOffset = 0, .u32KeyLen = 0, .pDefault = &kZero,
     .pszName = "disk_group", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = CFG_RES_USE_TYPE_CMD, .u32Size = sizeof(STOR_CFG_RES_USE_TYPE_S), .u32KeyOffset = 0, .u32KeyLen = 2,
     .pDefault = nullptr, .pszName = "res_use_type", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = CFG_EXT_DISK_USE_TYPE_CMD, .u32Size = sizeof(STOR_CFG_EXT_USE_S), .u32KeyOffset = 0, .u32KeyLen = 2,
     .pDefault = nullptr, .pszName = "ext_disk_use_type", .pstCodec = nullptr, .u32Flags = 0},
};

// Copies the name field at its full width into a zeroed buffer, which supplies the terminator.
// This holds only while the field is shorter than 21 bytes.
uint32_t UserName(const VMP_USER_LOG_INFO_S *pstUser, char szName[21])
{
    memset(szName, 0, 21);
    memcpy(szName, pstUser->szUserName, sizeof(pstUser->szUserName));
    return BP_OK;
}

/* The attribute record's id for a resource type; 0 for none. */
uint32_t AttrIdOf(uint32_t u32ResType)
{
    // Among the external types only STOR_RES_EXT0 has an attribute record here; STOR_RES_EXT1 and
    // STOR_RES_EXT2 end at 0, which callers treat as an invalid type.
    if (u32ResType == STOR_RES_LOCAL_DISK || u32ResType == STOR_RES_EXT0)
        return CFG_DISK_ATTR_CMD;
    if (u32ResType == STOR_RES_ARRAY)
        return CFG_ARRAY_ATTR_CMD;
    return 0;
}

bool IsExtDeu(uint32_t u32DeuId) { return u32DeuId >= 252 && u32DeuId <= 254; }

/* Use type of an external disk from record 192; a disk never given one
 * counts as normal (0), so a first boot can configure it. */
uint32_t GetExtUseType(uint32_t u32ExtType, uint32_t u32Slot, uint8_t *pu8Use)
{
    // The type and slot form the record's key, so they are set before the read.
    STOR_CFG_RES_USE_TYPE_S stRec{};
    stRec.u8ExtType = static_cast<uint8_t>(u32ExtType);
    stRec.u8Slot = static_cast<uint8_t>(u32Slot);
    uint32_t u32Ret = Cfg_Get(CFG_RES_USE_TYPE_CMD, &stRec);
    // A missing record is reported as success with use type 0, so callers need not tell it apart
    // from a stored 0.
    if (u32Ret == CFG_E_NOREC) {
        *pu8Use = 0;
        return BP_OK;
    }
    *pu8Use = stRec.u8UseType;
    // On other errors the output is written too, so the caller must check the result before using
    // the value.
    return u32Ret;
}

/* Whether an external disk's slot is set aside for backups. */
bool IsResUseTypeBackup(const VMP_RES_CODE_S &stRes)
{
    uint32_t u32ExtType = 0;
    uint8_t u8Use = 0;
    // The terms run left to right, each needing the one before. A unit that is not external or a
    // failed read counts as not being a backup disk. Channel 1 is slot 0.
    return STOR_ExtDisk_DeuID_To_Type(stRes.u8PortID, &u32ExtType) == BP_OK &&
           GetExtUseType(u32ExtType, stRes.u8ChlID - 1u, &u8Use) == BP_OK && u8Use == 1;
}

/* __STOR_CheckCfgDiskExist: the store's result for the id-20 record. */
uint32_t CheckCfgDiskExist(const VMP_RES_CODE_S &stRes)
{
    // The attribute in this record is only a placeholder for the read. Callers compare the result
    // with BP_OK, so a read error counts as an absent record as well.
    STOR_CFG_DISK_ATTR_S stRec{stRes.u8PortID, static_cast<uint8_t>(stRes.u8ChlID - 1u), {}, 0};
    return Cfg_Get(CFG_DISK_ATTR_CMD, &stRec);
}

/* __STOR_ChgExtDiskUseType. Record 195 is the store's request to change the
 * use type; record 192 then holds it. */
uint32_t ChgExtDiskUseType(const VMP_RES_CODE_S &stRes, uint8_t u8Use)
{
    // The only caller has already tested the unit with IsExtDeu, so the conversion cannot fail and
    // its result is dropped.
    uint32_t u32ExtType = 0;
    (void)STOR_ExtDisk_DeuID_To_Type(stRes.u8PortID, &u32ExtType);
    const uint32_t u32Slot = stRes.u8ChlID - 1u;
    uint8_t u8Old = 0;
    uint32_t u32Ret = GetExtUseType(u32ExtType, u32Slot, &u8Old);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get CFG_RES_USE_TYPE_CMD fail, deu %u slot %u", stRes.u8PortID, u32Slot);
        return u32Ret;
    }
    // An unchanged use type ends here, with no driver call and no write to the store.
    if (u8Old == u8Use)
        return BP_OK;
    // The driver is asked first. If it refuses, both records keep the old use type and still agree
    // with the driver.
    DRV_DISK_USE_S stBlk{u32Slot, stRes.u8PortID, u8Use};
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_SET_USE_TYPE, &stBlk, sizeof(stBlk))) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_DiskCtl 5447 fail, deu %u slot %u", stRes.u8PortID, u32Slot);
        return STOR_E_DRV;
    }
    STOR_CFG_EXT_USE_S stNew{static_cast<uint8_t>(u32ExtType), static_cast<uint8_t>(u32Slot), {}, u8Use, {}};
    // The existing record is read before the write, so that fields other than the use type are
    // carried over into the new one.
    STOR_CFG_RES_USE_TYPE_S stUse{};
    stUse.u8ExtType = stNew.u8ExtType;
    stUse.u8Slot = stNew.u8Slot;
    (void)Cfg_Get(CFG_RES_USE_TYPE_CMD, &stUse);
    stUse.u8UseType = u8Use;
    // The second write runs only if the first succeeds. Record 192 is the one compared with the
    // request above, so writing it last means that a retry after a failed record 195 does not stop
    // early at that comparison.
    if (Cfg_Set(CFG_EXT_DISK_USE_TYPE_CMD, &stNew) != BP_OK || Cfg_Set(CFG_RES_USE_TYPE_CMD, &stUse) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, STOR_E_CFG_SET, "Cfg_Set CFG_EXT_DISK_USE_TYPE_CMD fail, deu %u slot %u",
                 stRes.u8PortID, u32Slot);
        return STOR_E_CFG_SET;
    }
    return BP_OK;
}

} // namespace

/* ---- Common ---- */

const CFG_DESC_S *STOR_DiskCfgDescs(uint32_t *pu32Num)
{
    // The count is optional; a caller that wants only the table may pass null.
    if (pu32Num != nullptr)
        *pu32Num = sizeof(g_astDiskDescs) / sizeof(g_astDiskDescs[0]);
    return g_astDiskDescs;
}

void STOR_DiskBind(uint32_t hMod)
{
    STOR_GetCtx()->hMod = hMod;
}

// Gives the handle stored by STOR_DiskBind. StorCheckCaller passes it on to the caller checks, so
// the bind has to come before the first request.
uint32_t StorDiskHmod()
{
    return STOR_GetCtx()->hMod;
}

void STOR_SetDiskListHook(STOR_DISK_LIST_HOOK_PF pfnHook)
{
    g_pfnListHook = pfnHook;
}

void STOR_SetChlHooks(const STOR_CHL_HOOKS_S *pstHooks)
{
    // The structure is copied, so the caller's own need not outlive the call. Null clears all the
    // hooks at once.
    g_stChlHooks = pstHooks != nullptr ? *pstHooks : STOR_CHL_HOOKS_S{};
}

const STOR_CHL_HOOKS_S &StorChlHooks()
{
    return g_stChlHooks;
}

// Works at three levels. Without a user only the origin of the message is tested, a negative right
// asks for a live caller, and a right of 0 or more is checked for that user by name and login id.
uint32_t StorCheckCaller(const BP_MSG_HEAD_S *pstReq, const VMP_USER_LOG_INFO_S *pstUser, int32_t s32Right)
{
    // Handlers use this branch when decoding failed and no user is known. A message from the
    // gateway is then answered with BP_E_NOAUTH, others with the handler's own decode error.
    if (pstUser == nullptr)
        return CORE_IsFromGateway(StorDiskHmod(), pstReq) ? BP_E_NOAUTH : BP_OK;
    if (s32Right < 0)
        return CORE_CheckLiveCaller(StorDiskHmod(), pstReq, pstUser);
    // This comes after the test for a negative right, so an inner login skips the right check but
    // not the live caller check.
    if (pstUser->u32LoginID == VMP_LOGIN_ID_INNER)
        return BP_OK;
    char szName[21];
    UserName(pstUser, szName);
    const uint32_t u32Ret = USER_CheckAuth(szName, pstUser->u32LoginID, nullptr, static_cast<uint32_t>(s32Right));
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "USER_CheckAuth fail, right %d user %s", s32Right, szName);
    return u32Ret;
}

void StorOptLog(uint16_t u16Minor, const VMP_RES_CODE_S *pstRes, const VMP_USER_LOG_INFO_S *pstUser)
{
    // With no user there is nobody to name in the entry, so nothing is written.
    if (pstUser == nullptr)
        return;
    char szName[21];
    UserName(pstUser, szName);
    // A failed log write is only noted; the operation being logged goes on.
    const uint32_t u32Ret = CORE_WriteOptLog(3, u16Minor, pstRes, szName, &pstUser->stUserAddr);
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_NOTICE, u32Ret, "CORE_WriteOptLog fail, minor %u", u16Minor);
}

// Returns the code it has sent, so that a handler can answer and return in one statement.
uint32_t StorAnswer(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code)
{
    STOR_SendRsp(pstObj, u32Code);
    return u32Code;
}

uint32_t StorEncodeRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Fail, const char *pszCmd)
{
    // Encoding needs the response message, so it is tried only when creating that message
    // succeeded.
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret == BP_OK)
        u32Ret = VMP_Encode_Rsp(pstObj);
    if (u32Ret == BP_OK)
        return BP_OK;
    STOR_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail, cmd %s", pszCmd);
    // A half-built response is freed and its pointer cleared, so that it is neither sent nor freed
    // again later.
    if (pstObj->pstRspMsg != nullptr) {
        BP_FreeMsgData(pstObj->pstRspMsg);
        pstObj->pstRspMsg = nullptr;
    }
    // The caller's own failure code wins when it is not 0; with 0 the caller gets the real error.
    return u32Fail != 0 ? u32Fail : u32Ret;
}

uint32_t StorListRows()
{
    // This sum is the row limit given to the driver, so a query covers both slots and network
    // disks.
    return DEV_GET_HDISK_SLOT_NUM() + DEV_GET_NET_DISK_NUM();
}

uint32_t StorQueryDisks(uint32_t u32Rows, std::vector<DRV_DISK_ROW_S> *pvecRows)
{
    // The driver fills the rows through the address stored in the query block, so the vector must
    // have its full size before data() is taken and must not be resized until the call returns.
    pvecRows->assign(u32Rows, DRV_DISK_ROW_S{});
    DRV_DISK_QUERY_S stQ{u32Rows, 0, reinterpret_cast<uint64_t>(pvecRows->data())};
    uint32_t u32Ret = DRV_DiskCtl(DRV_DISK_QUERY, &stQ, sizeof(stQ));
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_DiskCtl 5380 fail, rows %u", u32Rows);
        return BP_E_GENERAL;
    }
    // The count comes back from the driver. Without this check a count above u32Rows would make
    // the resize below add zeroed rows that the driver never filled.
    if (stQ.u32Count > DRV_DISK_ROWS_MAX || stQ.u32Count > u32Rows) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "DRV_DiskCtl 5380 count %u invalid", stQ.u32Count);
        return BP_E_PARAM;
    }
    // Cuts the vector to the rows that were filled, so callers can loop over it without a separate
    // count.
    pvecRows->resize(stQ.u32Count);
    return BP_OK;
}

uint32_t StorGetU32(uint32_t u32CfgId, uint32_t *pu32Val)
{
    *pu32Val = 0;
    // The output is set to 0 before the read, because the start-up functions go on after
    // CFG_E_NOREC and use the value.
    return Cfg_GetLen(u32CfgId, pu32Val, sizeof(*pu32Val));
}

uint32_t StorSetU32(uint32_t u32CfgId, uint32_t u32Val)
{
    return Cfg_SetLen(u32CfgId, &u32Val, sizeof(u32Val));
}

uint32_t StorGroupsOn(bool *pbOn)
{
    uint32_t u32Val = 0;
    // Only the low byte of the record decides: 0x101 means on, 0x100 means off.
    uint32_t u32Ret = StorGetU32(CFG_DISK_GROUP_CMD, &u32Val);
    *pbOn = (u32Val & 0xFF) == 1;
    return u32Ret;
}

void StorGroupCode(uint32_t u32Group, char szOut[16])
{
    memset(szOut, 0, 16);
    // Group 1 becomes "001". Only the low byte is used, so 256 becomes "000".
    snprintf(szOut, 16, "%03u", u32Group & 0xFF);
}

uint32_t StorGroupOf(const char *pszCode, size_t ulLen)
{
    // The code may fill its field with no terminator. strnlen keeps the read inside the field, and
    // the string adds the terminator that strtoul needs: "012" gives 12, as base 10 is fixed.
    std::string str(pszCode, strnlen(pszCode, ulLen));
    return static_cast<uint32_t>(strtoul(str.c_str(), nullptr, 10)) & 0xFF;
}

uint8_t STOR_ResTypeOfDeu(uint32_t u32DeuId)
{
    // Units 0 to 3 are local disks. An unknown unit is logged and gives type 0.
    if (u32DeuId <= 3)
        return STOR_RES_LOCAL_DISK;
    switch (u32DeuId) {
    case 252:
        return STOR_RES_EXT2;
    case 253:
        return STOR_RES_EXT1;
    case 254:
        return STOR_RES_EXT0;
    case STOR_DEU_ARRAY:
        return STOR_RES_ARRAY;
    default:
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid u8DeuId=%u.", u32DeuId);
        return 0;
    }
}

uint32_t STOR_ExtDisk_DeuID_To_Type(uint32_t u32DeuId, uint32_t *pu32Type)
{
    // Unit 254 gives type 0, 253 gives 1 and 252 gives 2. For other units the output is left
    // untouched.
    if (!IsExtDeu(u32DeuId))
        return BP_E_GENERAL;
    *pu32Type = 254 - u32DeuId;
    return BP_OK;
}

uint32_t STOR_GetDiskCapInfo(uint32_t u32CapType, uint32_t u32DiskGroup, uint32_t *pu32TotalGB, uint32_t *pu32FreeGB)
{
    // Both outputs are required. They are zeroed before the query, so a driver failure leaves 0 in
    // them and no old values.
    if (pu32TotalGB == nullptr || pu32FreeGB == nullptr)
        return BP_E_PARAM;
    *pu32TotalGB = 0;
    *pu32FreeGB = 0;
    std::vector<DRV_DISK_ROW_S> vecRows;
    uint32_t u32Ret = StorQueryDisks(StorListRows(), &vecRows);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Each row is shifted down to whole GiB before it is added, so two disks of 1.5 GiB count as
    // 2, not 3.
    for (const DRV_DISK_ROW_S &stRow : vecRows) {
        // These rows count in neither sum. Status 0 is the value that STOR_ProcQueryDiskList
        // treats as no disk present.
        if (stRow.u32Status == 0 || stRow.u32Status == 1 || stRow.u32Status == 5 || stRow.u32Proper == 2 ||
            stRow.u32Use == 1)
            continue;
        if (u32CapType > 1) {
            STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invlid disk cap type.");
            continue;
        }
        // Type 0 takes the disks of all groups and type 1 only those whose group code matches.
        // Both sides are cut to a byte, so "001" matches a request for group 1.
        if (u32CapType == 1 && StorGroupOf(stRow.szResCode, sizeof(stRow.szResCode)) != (u32DiskGroup & 0xFF))
            continue;
        *pu32TotalGB += static_cast<uint32_t>(stRow.u64Capacity >> 30);
        *pu32FreeGB += static_cast<uint32_t>(stRow.u64Free >> 30);
    }
    return BP_OK;
}

/* ---- Disk lists ---- */

uint32_t STOR_ProcQueryDiskList(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_DISK_LIST_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    std::vector<DRV_DISK_ROW_S> vecRows;
    uint32_t u32Local = 0, u32Net = 0;
    // Each step of this chain runs only when the one before succeeded, so the driver is not
    // queried for a caller that was refused.
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "VMP_Decode_Req fail, cmd 1400");
        u32Ret = StorCheckCaller(pstObj->pstReqMsg, nullptr, -1) != BP_OK ? BP_E_NOAUTH : STOR_E_DECODE;
    } else if ((u32Ret = StorCheckCaller(pstObj->pstReqMsg, pstMsg->stUserLog.Body(), -1)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "caller refused, cmd 1400");
    } else if (StorQueryDisks(StorListRows(), &vecRows) != BP_OK) {
        u32Ret = STOR_E_DRV;
    } else {
        /* Rows are placed by DEU: external units 253 and 254 in the IE 886
         * run, the others in the IE 565 run; no entry past either. */
        for (const DRV_DISK_ROW_S &stRow : vecRows)
            (stRow.u32DeuId == 253 || stRow.u32DeuId == 254 ? u32Net : u32Local)++;
        // The counts are set before the reply is encoded, and the rows are written through At()
        // only after that. Both loops must therefore sort the units in the same way.
        pstMsg->stDisks.SetCount(u32Local);
        pstMsg->stNasDisks.SetCount(u32Net);
        if (VMP_CreateRspMsg(pstMsg, nullptr) != BP_OK || (u32Ret = VMP_Encode_Rsp(pstMsg)) != BP_OK) {
            // When creating the response fails, u32Ret still holds BP_OK from the caller check, so
            // a general error takes its place.
            u32Ret = u32Ret != BP_OK ? u32Ret : BP_E_GENERAL;
            STOR_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail, cmd 1400");
        }
    }
    if (u32Ret != BP_OK) {
        // The unfinished response is dropped before the error answer is sent.
        if (pstObj->pstRspMsg != nullptr) {
            BP_FreeMsgData(pstObj->pstRspMsg);
            pstObj->pstRspMsg = nullptr;
        }
        STOR_SendRsp(pstObj, u32Ret);
        return u32Ret;
    }
    if (g_pfnListHook != nullptr) {
        // The query block points at the live rows, so changes made by the hook show up in the loop
        // below. The counts are already fixed, so a hook must not move a row between the two runs.
        DRV_DISK_QUERY_S stQ{static_cast<uint32_t>(vecRows.size()), 0, reinterpret_cast<uint64_t>(vecRows.data())};
        g_pfnListHook(1, &stQ);
    }
    // Each run has its own index, because the rows of both arrive mixed in one list.
    uint32_t u32L = 0, u32N = 0;
    for (const DRV_DISK_ROW_S &stRow : vecRows) {
        VMP_RES_CODE_S stRes{};
        stRes.u8DevType = STOR_DEV_TYPE_DISK;
        stRes.u8ResType = STOR_ResTypeOfDeu(stRow.u32DeuId);
        stRes.u8PortID = static_cast<uint8_t>(stRow.u32DeuId);
        // Slots count from 0 and channel ids from 1, so slot 0 is reported as channel 1. The
        // request handlers subtract the 1 again.
        stRes.u8ChlID = static_cast<uint8_t>(stRow.u32Slot + 1);
        // An empty slot keeps its entry in the list, but with capacity, free space and progress 0
        // and property 255.
        const bool bPresent = stRow.u32Status != 0;
        // Capacities are sent in MiB: a disk of 2 GiB is reported as 2048.
        const uint32_t u32Cap = bPresent ? static_cast<uint32_t>(stRow.u64Capacity >> 20) : 0;
        const uint32_t u32Free = bPresent ? static_cast<uint32_t>(stRow.u64Free >> 20) : 0;
        const uint8_t u8Prop = bPresent ? static_cast<uint8_t>(stRow.u32Proper) : 255;
        const uint8_t u8Progress = bPresent ? static_cast<uint8_t>(stRow.u32Progress) : 0;
        // A disk with property 2 is always shown in group 1, whatever its group code says.
        const uint8_t u8Group = stRow.u32Proper == 2 ? 1 : static_cast<uint8_t>(StorGroupOf(stRow.szResCode, 16));
        if (stRow.u32DeuId == 253 || stRow.u32DeuId == 254) {
            VMP_NAS_DISK_INFO_S *pst = pstMsg->stNasDisks.At(u32N++);
            if (pst == nullptr)
                continue;
            pst->stResCode = stRes;
            pst->u32Capacity = u32Cap;
            pst->u32Free = u32Free;
            pst->u8Status = static_cast<uint8_t>(stRow.u32Status);
            pst->u8Property = u8Prop;
            pst->u8Use = u8Progress;
            pst->u8GroupNo = u8Group;
        } else {
            VMP_DISK_INFO_S *pst = pstMsg->stDisks.At(u32L++);
            if (pst == nullptr)
                continue;
            memset(pst, 0, sizeof(*pst));
            pst->stResCode = stRes;
            pst->u32Capacity = u32Cap;
            pst->u32Free = u32Free;
            // Only a present local disk gets a name. The copy leaves out the terminator and relies
            // on the memset above for it, so szName has to be longer than the text.
            if (stRes.u8ResType == STOR_RES_LOCAL_DISK && bPresent)
                memcpy(pst->szName, stRow.szText, strnlen(stRow.szText, sizeof(stRow.szText)));
            pst->u8Status = static_cast<uint8_t>(stRow.u32Status);
            pst->u8Property = u8Prop;
            pst->u8Use = u8Progress;
            pst->u8GroupNo = u8Group;
        }
    }
    // The second hook call comes when all rows are filled and before sending, so the hook sees the
    // reply as it will go out.
    if (g_pfnListHook != nullptr)
        g_pfnListHook(0, pstMsg);
    STOR_SendRsp(pstObj, BP_OK);
    return BP_OK;
}

uint32_t STOR_ProcQryHDDiskInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_PHY_DISK_INFO_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    DRV_DISK_PHY_S stPhy{};
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "VMP_Decode_Req fail, cmd 634");
        // Without a decoded user only the origin can be checked. Other callers get the decoder's
        // own error here, not STOR_E_DECODE.
        u32Ret = StorCheckCaller(pstObj->pstReqMsg, nullptr, -1) != BP_OK ? BP_E_NOAUTH : u32Ret;
    } else if ((u32Ret = StorCheckCaller(pstObj->pstReqMsg, pstMsg->stUserLog.Body(), -1)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "caller refused, cmd 634");
    } else if ((u32Ret = DRV_DiskCtl(DRV_DISK_PHY_INFO, &stPhy, sizeof(stPhy))) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_DiskCtl 5399 fail");
    } else if ((u32Ret = VMP_CreateRspMsg(pstMsg, nullptr)) != BP_OK || (u32Ret = VMP_Encode_Rsp(pstMsg)) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail, cmd 634");
    } else {
        VMP_PHY_DISK_INFO_S *pst = pstMsg->stInfo.Body();
        // The driver's count is limited to the size of the reply array; disks beyond it are left
        // out.
        pst->u32Num = std::min<uint32_t>(stPhy.u32Count, VMP_PHY_DISK_MAX);
        for (uint32_t i = 0; i < pst->u32Num; i++) {
            VMP_RES_CODE_S stRes{};
            stRes.u8DevType = STOR_DEV_TYPE_DISK;
            stRes.u8ResType = STOR_RES_LOCAL_DISK;
            stRes.u8PortID = static_cast<uint8_t>(stPhy.astDisk[i].u32DeuId);
            stRes.u8ChlID = static_cast<uint8_t>(stPhy.astDisk[i].u32Slot + 1);
            pst->astDisk[i] = {stRes, stPhy.astDisk[i].u32Value};
        }
    }
    // Errors from all steps above meet here, so the response is released in one place before the
    // answer goes out.
    if (u32Ret != BP_OK && pstObj->pstRspMsg != nullptr) {
        BP_FreeMsgData(pstObj->pstRspMsg);
        pstObj->pstRspMsg = nullptr;
    }
    STOR_SendRsp(pstObj, u32Ret);
    return u32Ret;
}

/* ---- Property, use type, initialisation ---- */

uint32_t STOR_SetPropToDrv(uint32_t u32DeuId, uint32_t u32Slot, uint32_t u32Attr, uint32_t u32Group)
{
    // The driver takes the group as text, so group 1 is passed as "001".
    DRV_DISK_PROP_S stBlk{u32Slot, u32DeuId, u32Attr, {}};
    StorGroupCode(u32Group, stBlk.szGroup);
    const uint32_t u32Ret = DRV_DiskCtl(DRV_DISK_SET_PROP, &stBlk, sizeof(stBlk));
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_DiskCtl 5381 fail, deu %u slot %u attr %u group %u", u32DeuId, u32Slot,
                 u32Attr, u32Group);
    return u32Ret;
}

uint32_t STOR_SetCfgDiskOrArrayInfo(uint32_t u32ResType, uint32_t u32Count, const STOR_CFG_DISK_ATTR_S *pstRecs)
{
    // The resource type selects one record id for the whole batch, and it is checked before the
    // first write.
    const uint32_t u32Id = AttrIdOf(u32ResType);
    if (u32Id == 0 || pstRecs == nullptr) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid resource type %u for a disk attribute", u32ResType);
        return BP_E_PARAM;
    }
    for (uint32_t i = 0; i < u32Count; i++) {
        // The input is const, so a copy is changed. Its filler bytes are zeroed so that no stray
        // bytes reach the store.
        STOR_CFG_DISK_ATTR_S stRec = pstRecs[i];
        memset(stRec.au8Zero, 0, sizeof(stRec.au8Zero));
        const uint32_t u32Ret = Cfg_Set(u32Id, &stRec);
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Set %u fail, deu %u slot %u", u32Id, stRec.u8DeuId, stRec.u8Slot);
            // The first failure ends the batch; records written before it stay in the store.
            return STOR_E_CFG_SET;
        }
    }
    return BP_OK;
}

// An external disk first gets its use type changed. Backup use then ends the request, while normal
// use goes on to set the property in the driver and the store.
uint32_t STOR_ProcSetDiskProperty(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_DISK_PROPERTY_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "VMP_Decode_Req fail, cmd 1401");
        STOR_SendRsp(pstObj, StorCheckCaller(pstObj->pstReqMsg, nullptr, -1) != BP_OK ? BP_E_NOAUTH : STOR_E_DECODE);
        return STOR_E_DECODE;
    }
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    const VMP_DISK_PROPERTY_S stProp = *pstMsg->stProperty.Body();
    // The channel id counts from 1, while the driver and the records count slots from 0.
    const uint32_t u32Deu = stRes.u8PortID, u32Slot = stRes.u8ChlID - 1u;
    if ((u32Ret = StorCheckCaller(pstObj->pstReqMsg, pstUser, USER_AUTH_DISK)) != BP_OK) {
        STOR_SendRsp(pstObj, u32Ret);
        return u32Ret;
    }
    /* The use type is checked before anything reaches the driver or the
     * store. */
    if (stProp.u8UseType > 1) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid use type %u, deu %u slot %u", stProp.u8UseType, u32Deu, u32Slot);
        STOR_SendRsp(pstObj, BP_E_PARAM);
        return BP_E_PARAM;
    }
    // The entry is written before the change is made, so it stands even if a later step fails.
    if (stRes.u8ResType == STOR_RES_LOCAL_DISK)
        StorOptLog(521, &stRes, pstUser);
    else if (stRes.u8ResType == STOR_RES_ARRAY)
        StorOptLog(566, &stRes, pstUser);
    else if (stRes.u8ResType >= STOR_RES_EXT0 && stRes.u8ResType <= STOR_RES_EXT2)
        StorOptLog(477, &stRes, pstUser);
    else
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid resource type %u of disk deu %u slot %u", stRes.u8ResType, u32Deu,
                 u32Slot);
    const bool bExt = IsExtDeu(u32Deu);
    // For units other than 252 to 254 the second half is not evaluated, so their use type is
    // neither sent nor stored.
    if (bExt && (u32Ret = ChgExtDiskUseType(stRes, stProp.u8UseType)) != BP_OK) {
        STOR_SendRsp(pstObj, u32Ret);
        return u32Ret;
    }
    if (stProp.u8UseType == 1) {
        // An external disk set aside for backups keeps no property record. STOR_ProcInitDisk
        // allows for this by skipping the record for such disks.
        if (bExt && CheckCfgDiskExist(stRes) == BP_OK) {
            STOR_CFG_DISK_ATTR_S stKey{static_cast<uint8_t>(u32Deu), static_cast<uint8_t>(u32Slot), {}, 0};
            if (Cfg_Del(CFG_DISK_ATTR_CMD, &stKey) != BP_OK)
                STOR_LOG(BP_LOG_ERROR, STOR_E_CFG_SET, "Cfg_Del CFG_DISK_ATTR_CMD fail, deu %u slot %u", u32Deu,
                         u32Slot);
        }
        STOR_SendRsp(pstObj, BP_OK);
        return BP_OK;
    }
    // A disk coming back from backup use has lost its record, so one is created with the requested
    // property.
    if (bExt && CheckCfgDiskExist(stRes) != BP_OK) {
        STOR_CFG_DISK_ATTR_S stRec{static_cast<uint8_t>(u32Deu), static_cast<uint8_t>(u32Slot), {}, stProp.u8Property};
        if (Cfg_Set(CFG_DISK_ATTR_CMD, &stRec) != BP_OK)
            STOR_LOG(BP_LOG_ERROR, STOR_E_CFG_SET, "Cfg_Set CFG_DISK_ATTR_CMD fail, deu %u slot %u", u32Deu, u32Slot);
    }
    // For local disks and arrays the store is written only after the driver accepts, so
    // STOR_InitDiskProperty does not push a refused property at the next start.
    if ((u32Ret = STOR_SetPropToDrv(u32Deu, u32Slot, stProp.u8Property, stProp.u8Property2)) != BP_OK) {
        STOR_SendRsp(pstObj, u32Ret);
        return u32Ret;
    }
    const STOR_CFG_DISK_ATTR_S stRec{static_cast<uint8_t>(u32Deu), static_cast<uint8_t>(u32Slot), {},
                                     stProp.u8Property};
    u32Ret = STOR_SetCfgDiskOrArrayInfo(stRes.u8ResType, 1, &stRec) != BP_OK ? STOR_E_CFG_SET : BP_OK;
    STOR_SendRsp(pstObj, u32Ret);
    return u32Ret;
}

uint32_t STOR_ProcInitDisk(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_INIT_DISK_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "VMP_Decode_Req fail, cmd 1402");
        STOR_SendRsp(pstObj, StorCheckCaller(pstObj->pstReqMsg, nullptr, -1) != BP_OK ? BP_E_NOAUTH : STOR_E_DECODE);
        return STOR_E_DECODE;
    }
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    if ((u32Ret = StorCheckCaller(pstObj->pstReqMsg, pstUser, USER_AUTH_DISK)) != BP_OK) {
        STOR_SendRsp(pstObj, u32Ret);
        return u32Ret;
    }
    uint32_t u32Result = BP_OK;
    for (uint32_t i = 0; i < pstMsg->stDisks.Count(); i++) {
        const VMP_RES_CODE_S stRes = *pstMsg->stDisks.At(i);
        const uint32_t u32Deu = stRes.u8PortID, u32Slot = stRes.u8ChlID - 1u;
        // A backup disk has no property record, so reading one would fail and the disk could not
        // be formatted. It therefore goes straight to the format call.
        const bool bBackupExt = stRes.u8ResType >= STOR_RES_EXT0 && stRes.u8ResType <= STOR_RES_EXT2 &&
                                IsResUseTypeBackup(stRes);
        if (!bBackupExt) {
            const uint32_t u32Id = AttrIdOf(stRes.u8ResType);
            if (u32Id == 0) {
                STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid resource type %u, deu %u slot %u", stRes.u8ResType,
                         u32Deu, u32Slot);
                u32Result = BP_E_PARAM;
                continue;
            }
            STOR_CFG_DISK_ATTR_S stRec{static_cast<uint8_t>(u32Deu), static_cast<uint8_t>(u32Slot), {}, 0};
            if ((u32Ret = Cfg_Get(u32Id, &stRec)) != BP_OK) {
                STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get %u fail, deu %u slot %u", u32Id, u32Deu, u32Slot);
                u32Result = u32Ret;
                continue;
            }
            // A disk with attribute 1 is passed over without an error, and the loop goes on to the
            // next disk.
            if (stRec.u32Attr == 1) {
                STOR_LOG(BP_LOG_NOTICE, 0, "read-only disk not formatted, deu %u slot %u", u32Deu, u32Slot);
                continue;
            }
        }
        StorOptLog(521, &stRes, pstUser);
        DRV_DISK_SLOT_S stBlk{u32Slot, u32Deu};
        // A refused format ends the whole request. Disks earlier in the list have already been
        // sent to the driver, and later ones are not touched.
        if ((u32Ret = DRV_DiskCtl(DRV_DISK_FORMAT, &stBlk, sizeof(stBlk))) != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_DiskCtl 5382 fail, deu %u slot %u", u32Deu, u32Slot);
            STOR_SendRsp(pstObj, STOR_E_DRV);
            return STOR_E_DRV;
        }
        u32Result = BP_OK;
    }
    STOR_SendRsp(pstObj, u32Result);
    return u32Result;
}

void STOR_EventDiskOnline(const BP_EVENT_S *pstEvent)
{
    ALARM_EVENT_S stAlarm{};
    // An event with no data, or with data that cannot be converted, is dropped with no other
    // effect.
    if (pstEvent == nullptr || pstEvent->pData == nullptr ||
        CORE_FillDrvAlarmToAlarmEvent(pstEvent->pData, pstEvent->u32DataLen, &stAlarm) != BP_OK)
        return;
    bool bOn = false;
    uint32_t u32Ret = StorGroupsOn(&bOn);
    // Unlike the start-up functions, this one also stops on CFG_E_NOREC.
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get CFG_DISK_GROUP_CMD fail");
        return;
    }
    // The code below puts the disk in group 1, which fits only while groups are off; with groups
    // on, the disk keeps its group.
    if (bOn)
        return;
    const VMP_RES_CODE_S &stRes = stAlarm.stResCode;
    uint32_t u32Deu = 0;
    // A local disk's unit is its port id. Arrays all share the one unit STOR_DEU_ARRAY, whatever
    // port the event names.
    if (stRes.u8ResType == STOR_RES_LOCAL_DISK)
        u32Deu = stRes.u8PortID;
    else if (stRes.u8ResType == STOR_RES_ARRAY)
        u32Deu = STOR_DEU_ARRAY;
    else {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "disk online: invalid resource type %u", stRes.u8ResType);
        return;
    }
    const uint32_t u32Slot = stRes.u8ChlID - 1u;
    std::vector<DRV_DISK_ROW_S> vecRows;
    // Only local disks and arrays get this far, so the row limit leaves out the network disks.
    if (StorQueryDisks(DEV_GET_HDISK_SLOT_NUM(), &vecRows) != BP_OK)
        return;
    for (const DRV_DISK_ROW_S &stRow : vecRows) {
        if (stRow.u32DeuId != u32Deu || stRow.u32Slot != u32Slot)
            continue;
        // A disk with property 2 is left as it is, in both the driver and the store.
        if (stRow.u32Proper == 2)
            return;
        (void)STOR_SetPropToDrv(u32Deu, u32Slot, stRow.u32Proper, 1);
        // The property that the driver reports is written to the store, so the next start pushes
        // the same value.
        const STOR_CFG_DISK_ATTR_S stRec{static_cast<uint8_t>(u32Deu), static_cast<uint8_t>(u32Slot), {},
                                         stRow.u32Proper};
        (void)STOR_SetCfgDiskOrArrayInfo(stRes.u8ResType, 1, &stRec);
        return;
    }
    // Reached only when no row matched, since a match returns from inside the loop.
    STOR_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "disk online: no row for deu %u slot %u", u32Deu, u32Slot);
}

/* ---- Start-up ---- */

uint32_t STOR_InitDiskGroup()
{
    bool bOn = false;
    uint32_t u32Ret = StorGroupsOn(&bOn);
    // A missing record is no error: the switch then counts as off and the start goes on.
    if (u32Ret != BP_OK && u32Ret != CFG_E_NOREC) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to call Cfg_Get,cmdtype is %d.", static_cast<int>(CFG_DISK_GROUP_CMD));
        return STOR_E_CFG_GET;
    }
    // The driver is told only when groups are on; off needs no call and counts as success.
    if (!bOn)
        return BP_OK;
    DRV_U32_S stOne{1};
    return DRV_DiskCtl(DRV_DISK_GROUP_ON, &stOne, sizeof(stOne));
}

uint32_t STOR_InitRaidMode()
{
    uint32_t u32Mode = 0;
    uint32_t u32Ret = StorGetU32(CFG_RAID_MODE_CMD, &u32Mode);
    if (u32Ret != BP_OK && u32Ret != CFG_E_NOREC) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to get RAID mode from cfg. ");
        return u32Ret;
    }
    // Mode 0 is sent as well, so the driver gets a mode even when none was ever stored. Only the
    // low byte counts.
    DRV_U32_S stMode{u32Mode & 0xFF};
    STOR_LOG(BP_LOG_NOTICE, 0, "Begin to set RAID mode(%u).", stMode.u32Value);
    u32Ret = DRV_DiskCtl(DRV_DISK_SET_RAID_MODE, &stMode, sizeof(stMode));
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl,cmdtype is %u, mode is %u.",
                 static_cast<uint32_t>(DRV_DISK_SET_RAID_MODE), stMode.u32Value);
    return u32Ret;
}

uint32_t STOR_InitWorkMode()
{
    CORE_CFG_HA_WORK_MODE_S stMode{};
    uint32_t u32Ret = Cfg_GetLen(CFG_HA_WORK_MODE_CMD, &stMode, sizeof(stMode));
    // A failed read does not stop the start; work mode 0 is used in its place.
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get CFG_HA_WORK_MODE_CMD fail");
        stMode.u8WorkMode = 0;
    }
    STOR_LOG(BP_LOG_NOTICE, 0, "work mode %u", stMode.u8WorkMode);
    // Only mode 1 is passed on as 1; other stored values, such as 2, become 0.
    DRV_U32_S stBlk{stMode.u8WorkMode == 1 ? 1u : 0u};
    return DRV_DiskCtl(DRV_DISK_SET_WORK_MODE, &stBlk, sizeof(stBlk));
}

// Pushes the stored property of each slot to the driver. The RAID mode decides whether the slots
// are those of arrays or of single disks, and so which record is read.
uint32_t STOR_InitDiskProperty()
{
    uint32_t u32Raid = 0;
    uint32_t u32Ret = StorGetU32(CFG_RAID_MODE_CMD, &u32Raid);
    if (u32Ret != BP_OK && u32Ret != CFG_E_NOREC)
        return u32Ret;
    bool bOn = false;
    u32Ret = StorGroupsOn(&bOn);
    if (u32Ret != BP_OK && u32Ret != CFG_E_NOREC)
        return STOR_E_CFG_GET;
    // With groups off the disks are put in group 1, the same group STOR_EventDiskOnline uses; with
    // groups on they are sent with group 0.
    const uint32_t u32Group = bOn ? 0 : 1;
    const bool bArrays = (u32Raid & 0xFF) != 0;
    const uint32_t u32Count = bArrays ? 16 : DEV_GET_HDISK_SLOT_NUM();
    for (uint32_t i = 0; i < u32Count; i++) {
        // Single disks lie 16 to a unit, so i=17 is unit 1, slot 1. Arrays share one unit, and
        // there i is the slot itself.
        const uint32_t u32Deu = bArrays ? STOR_DEU_ARRAY : i / 16, u32Slot = bArrays ? i : i % 16;
        STOR_CFG_DISK_ATTR_S stRec{static_cast<uint8_t>(u32Deu), static_cast<uint8_t>(u32Slot), {}, 0};
        u32Ret = Cfg_Get(bArrays ? CFG_ARRAY_ATTR_CMD : CFG_DISK_ATTR_CMD, &stRec);
        /* A slot never given a property is read-write (first boot). */
        if (u32Ret == CFG_E_NOREC)
            stRec.u32Attr = 0;
        else if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get disk attribute fail, deu %u slot %u", u32Deu, u32Slot);
            return u32Ret;
        }
        // The first slot that the driver refuses ends the run, and the slots after it are not
        // pushed.
        if ((u32Ret = STOR_SetPropToDrv(u32Deu, u32Slot, stRec.u32Attr, u32Group)) != BP_OK)
            return u32Ret;
    }
    return BP_OK;
}
