/*
 * Array and external-disk codecs: look-ups by type with a logged miss, the
 * platform's code on a failed add.
 */
#include "src/vmp_msg/vmp_msg_array.h"

#include "src/vmp_msg/vmp_msg_def.h"

// Describes the RAID, array and external-disk messages as tables of struct fields and IE types,
// all with the same decode and encode rules and none with a command id. Each request opens with
// the user entry, followed by a fixed-size byte block where the operation needs one. Two entries
// depart from the defaults. DecNeed makes stParamEx compulsory for the decoder although the
// encoder adds it only at flag 1, so a sender must set the flag for the request to decode. Always
// sends the array list even with 0 arrays, which lets a receiver tell an empty list from an absent
// one through the log.
VMP_MSG_DEF(VMP_CreateConfigRaidInfoMsg, VMP_CONFIG_RAID_INFO_MSG_S, "config_raid_info", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stRaidMode, VMP_IE_RAID_MODE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryRaidInfoMsg, VMP_QRY_RAID_INFO_MSG_S, "qry_raid_info", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stRaidMode, VMP_IE_RAID_MODE)))

VMP_MSG_DEF(VMP_CreateConfigHotspareDiskMsg, VMP_CONFIG_HOTSPARE_DISK_MSG_S, "config_hotspare_disk", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHotspare, VMP_IE_HOTSPARE_DISK)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateManuCreateArrayMsg, VMP_MANU_CREATE_ARRAY_MSG_S, "manu_create_array", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stParam, VMP_IE_ARRAY_CREATE_PARAM),
                    VMP_IE(stParamEx, VMP_IE_ARRAY_CREATE_PARAM_EX).DecNeed()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateOnekeyCreateArrayMsg, VMP_ONEKEY_CREATE_ARRAY_MSG_S, "onekey_create_array", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResult, VMP_IE_ARRAY_CREATE_RESULT)))

VMP_MSG_DEF(VMP_CreateRebuildArrayMsg, VMP_REBUILD_ARRAY_MSG_S, "rebuild_array", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stParam, VMP_IE_ARRAY_REBUILD_PARAM)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateDelArrayMsg, VMP_DEL_ARRAY_MSG_S, "del_array", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stArrayId, VMP_IE_ARRAY_ID)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryArrayListMsg, VMP_QRY_ARRAY_LIST_MSG_S, "qry_array_list", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stArrays, VMP_IE_ARRAY_INFO)
                        .Always()
                        .LogAbsent(3)
                        .Text("Failed to get array info ie,err[%u]")))

VMP_MSG_DEF(VMP_CreateAddExtDiskMsg, VMP_ADD_EXT_DISK_MSG_S, "add_ext_disk", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stDisk, VMP_IE_EXT_DISK_ADD)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateDelExtDiskMsg, VMP_DEL_EXT_DISK_MSG_S, "del_ext_disk", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSearchExtDiskMsg, VMP_SEARCH_EXT_DISK_MSG_S, "search_ext_disk", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stSearch, VMP_IE_EXT_DISK_SEARCH)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stFound, VMP_IE_EXT_DISK_FOUND)))
