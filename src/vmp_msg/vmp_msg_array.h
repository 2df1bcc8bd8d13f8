/*
 * Array and external-disk messages: RAID mode, hot-spare disk, manual and
 * one-key array creation, rebuild, deletion and the array list, and adding,
 * deleting and searching external disks. No module of this process sends,
 * receives or handles them (they have no command id); their codecs are
 * built all the same. Disks, arrays and external disks otherwise appear in
 * the disk messages (vmp_msg_disk.h).
 *
 * Every decoder looks its IEs up by type and logs a missing required IE;
 * every encoder stops at the first failed add with the platform's code. No
 * code of this process reads or fills the bodies of these IEs, so they are
 * carried as bytes.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_ARRAY_H
#define NVR_VMP_MSG_VMP_MSG_ARRAY_H

#include "src/vmp_msg/vmp_msg.h"

/* ---- IE types -------------------------------------------------------------- */

inline constexpr uint16_t VMP_IE_HOTSPARE_DISK = 772;          /* 8 */
inline constexpr uint16_t VMP_IE_ARRAY_INFO = 773;             /* 376 */
inline constexpr uint16_t VMP_IE_RAID_MODE = 774;              /* 4 */
inline constexpr uint16_t VMP_IE_ARRAY_CREATE_PARAM = 775;     /* 132 */
inline constexpr uint16_t VMP_IE_ARRAY_REBUILD_PARAM = 776;    /* 132 */
inline constexpr uint16_t VMP_IE_ARRAY_ID = 777;               /* 4 */
inline constexpr uint16_t VMP_IE_ARRAY_CREATE_RESULT = 778;    /* 36 */
inline constexpr uint16_t VMP_IE_EXT_DISK_SEARCH = 887;        /* 24 */
inline constexpr uint16_t VMP_IE_EXT_DISK_FOUND = 888;         /* 256 */
inline constexpr uint16_t VMP_IE_EXT_DISK_ADD = 889;           /* 344 */
inline constexpr uint16_t VMP_IE_ARRAY_CREATE_PARAM_EX = 903;  /* 132 */

/* ---- Messages ---------------------------------------------------------------- */

/* IE 2, 774 (the RAID mode). */
struct VMP_CONFIG_RAID_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_BYTES_S<4>> stRaidMode;
};
VMP_MSG_DECL(VMP_CreateConfigRaidInfoMsg, VMP_CONFIG_RAID_INFO_MSG_S);

/* IE 2 -> IE 774. */
struct VMP_QRY_RAID_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_BYTES_S<4>> stRaidMode;
};
VMP_MSG_DECL(VMP_CreateQryRaidInfoMsg, VMP_QRY_RAID_INFO_MSG_S);

/* IE 2, 772 (the hot-spare disk setting). */
struct VMP_CONFIG_HOTSPARE_DISK_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_BYTES_S<8>> stHotspare;
};
VMP_MSG_DECL(VMP_CreateConfigHotspareDiskMsg, VMP_CONFIG_HOTSPARE_DISK_MSG_S);

/* IE 2, 775, then 903: the encoder adds 903 only when its flag is 1, but
 * the decoder requires it. */
struct VMP_MANU_CREATE_ARRAY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_BYTES_S<132>> stParam;
    VMP_IE_OPT<VMP_BYTES_S<132>> stParamEx;
};
VMP_MSG_DECL(VMP_CreateManuCreateArrayMsg, VMP_MANU_CREATE_ARRAY_MSG_S);

/* IE 2 -> IE 778 (the result). */
struct VMP_ONEKEY_CREATE_ARRAY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_BYTES_S<36>> stResult;
};
VMP_MSG_DECL(VMP_CreateOnekeyCreateArrayMsg, VMP_ONEKEY_CREATE_ARRAY_MSG_S);

/* IE 2, 776. */
struct VMP_REBUILD_ARRAY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_BYTES_S<132>> stParam;
};
VMP_MSG_DECL(VMP_CreateRebuildArrayMsg, VMP_REBUILD_ARRAY_MSG_S);

/* IE 2, 777 (the array to delete). */
struct VMP_DEL_ARRAY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_BYTES_S<4>> stArrayId;
};
VMP_MSG_DECL(VMP_CreateDelArrayMsg, VMP_DEL_ARRAY_MSG_S);

/* IE 2 -> an IE 773 run with an 8-bit count, added even when empty; a
 * response without it decodes as empty (logged at level 3). */
struct VMP_QRY_ARRAY_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_BYTES_S<376>, uint8_t> stArrays;
};
VMP_MSG_DECL(VMP_CreateQryArrayListMsg, VMP_QRY_ARRAY_LIST_MSG_S);

/* IE 2, 889 (the external disk to add). */
struct VMP_ADD_EXT_DISK_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_BYTES_S<344>> stDisk;
};
VMP_MSG_DECL(VMP_CreateAddExtDiskMsg, VMP_ADD_EXT_DISK_MSG_S);

/* IE 2, 5 (the external disk to delete, a disk resource code). */
struct VMP_DEL_EXT_DISK_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
};
VMP_MSG_DECL(VMP_CreateDelExtDiskMsg, VMP_DEL_EXT_DISK_MSG_S);

/* IE 2, 887 -> an IE 888 run with an 8-bit count (empty when absent). */
struct VMP_SEARCH_EXT_DISK_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_BYTES_S<24>> stSearch;
    VMP_IE_RUN<VMP_BYTES_S<256>, uint8_t> stFound;
};
VMP_MSG_DECL(VMP_CreateSearchExtDiskMsg, VMP_SEARCH_EXT_DISK_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_ARRAY(X)                   \
    X(VMP_CreateConfigRaidInfoMsg)          \
    X(VMP_CreateQryRaidInfoMsg)             \
    X(VMP_CreateConfigHotspareDiskMsg)      \
    X(VMP_CreateManuCreateArrayMsg)         \
    X(VMP_CreateOnekeyCreateArrayMsg)       \
    X(VMP_CreateRebuildArrayMsg)            \
    X(VMP_CreateDelArrayMsg)                \
    X(VMP_CreateQryArrayListMsg)            \
    X(VMP_CreateAddExtDiskMsg)              \
    X(VMP_CreateDelExtDiskMsg)              \
    X(VMP_CreateSearchExtDiskMsg)

#endif
