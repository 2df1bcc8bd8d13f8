/*
 * Device-wide setting messages served by the configuration module: the
 * custom camera access protocol records and their list, the camera clock
 * synchronisation switch and the ONVIF authentication switch. Clients send
 * all seven; "oag_ctrl" and "oag_mgr" also take 649, which "conf" passes on
 * unchanged. Every IE is mandatory in its direction.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_CHL_GENERAL_H
#define NVR_VMP_MSG_VMP_MSG_CHL_GENERAL_H

#include "src/vmp_msg/vmp_msg.h"

inline constexpr uint16_t VMP_MSG_SET_SYNC_IPC_TIME_FLAG = 649;
inline constexpr uint16_t VMP_MSG_QRY_SYNC_IPC_TIME_FLAG = 650;
inline constexpr uint16_t VMP_MSG_QRY_UPONVIF_AUTHEN = 651;
inline constexpr uint16_t VMP_MSG_SET_UPONVIF_AUTHEN = 652;
inline constexpr uint16_t VMP_MSG_SET_CPROTOCOL = 668;
inline constexpr uint16_t VMP_MSG_QRY_CPROTOCOL = 669;
inline constexpr uint16_t VMP_MSG_QRY_CPROTOCOL_LIST = 670;

inline constexpr uint16_t VMP_IE_SYNC_IPC_TIME = 807;        /* 44 VMP_SYNC_IPC_TIME_S */
inline constexpr uint16_t VMP_IE_UPONVIF_AUTHEN = 814;       /* 4 VMP_UPONVIF_AUTHEN_S */
inline constexpr uint16_t VMP_IE_CUSTOM_PROTOCOL = 873;      /* 344 VMP_CUSTOM_PROTOCOL_S */
inline constexpr uint16_t VMP_IE_CUSTOM_PROTOCOL_NO = 874;   /* 4 VMP_CUSTOM_PROTOCOL_NO_S */
inline constexpr uint16_t VMP_IE_CUSTOM_PROTOCOL_ITEM = 875; /* 68 VMP_CUSTOM_PROTOCOL_ITEM_S */

/* IE 873: a custom protocol record (configuration id 178); the rest of the
 * record is the camera access modules'. */
struct __attribute__((packed)) VMP_CUSTOM_PROTOCOL_S {
    uint32_t u32ProtocolNo; /* 0 */
    uint8_t au8Data[340];   /* 4 */
};
static_assert(sizeof(VMP_CUSTOM_PROTOCOL_S) == 344);

/* IE 874: the protocol number asked for. */
struct __attribute__((packed)) VMP_CUSTOM_PROTOCOL_NO_S {
    uint32_t u32ProtocolNo; /* 0 */
};
static_assert(sizeof(VMP_CUSTOM_PROTOCOL_NO_S) == 4);

/* IE 875: one entry of the custom protocol list record, carried as bytes. */
using VMP_CUSTOM_PROTOCOL_ITEM_S = VMP_BYTES_S<68>;

/* IE 807: the camera clock synchronisation switch. */
struct __attribute__((packed)) VMP_SYNC_IPC_TIME_S {
    uint32_t u32SyncFlag;    /* 0 1: on */
    uint8_t au8Reserved[40]; /* 4 0 in answers */
};
static_assert(sizeof(VMP_SYNC_IPC_TIME_S) == 44);

/* IE 814: 1 when the ONVIF server requires authentication. */
struct __attribute__((packed)) VMP_UPONVIF_AUTHEN_S {
    uint32_t u32AuthenFlag; /* 0 */
};
static_assert(sizeof(VMP_UPONVIF_AUTHEN_S) == 4);

/* 668: request IE 2, IE 873. */
struct VMP_SET_CPROTOCOL_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_CUSTOM_PROTOCOL_S> stProtocol;
};
VMP_MSG_DECL(VMP_CreateSetCprotocolMsg, VMP_SET_CPROTOCOL_MSG_S);

/* 669: request IE 874 (no IE 2); response IE 873. */
struct VMP_QRY_CPROTOCOL_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_CUSTOM_PROTOCOL_NO_S> stProtocolNo;
    VMP_IE_ONE<VMP_CUSTOM_PROTOCOL_S> stProtocol;
};
VMP_MSG_DECL(VMP_CreateQryCprotocolMsg, VMP_QRY_CPROTOCOL_MSG_S);

/* 670: no request IE; response IE 875 x n (at least one to decode). */
struct VMP_QRY_CPROTOCOL_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_CUSTOM_PROTOCOL_ITEM_S> stList;
};
VMP_MSG_DECL(VMP_CreateQryCprotocolListMsg, VMP_QRY_CPROTOCOL_LIST_MSG_S);

/* 649: request IE 2, IE 807. */
struct VMP_SET_SYNC_IPC_TIME_FLAG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_SYNC_IPC_TIME_S> stSync;
};
VMP_MSG_DECL(VMP_CreateSetSyncIpcTimeFlagMsg, VMP_SET_SYNC_IPC_TIME_FLAG_MSG_S);

/* 650: request IE 2; response IE 807. */
struct VMP_QRY_SYNC_IPC_TIME_FLAG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_SYNC_IPC_TIME_S> stSync;
};
VMP_MSG_DECL(VMP_CreateQrySyncIpcTimeFlagMsg, VMP_QRY_SYNC_IPC_TIME_FLAG_MSG_S);

/* 651: request IE 2; response IE 814. */
struct VMP_QRY_UPONVIF_AUTHEN_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_UPONVIF_AUTHEN_S> stAuthen;
};
VMP_MSG_DECL(VMP_CreateQryUponvifAuthenMsg, VMP_QRY_UPONVIF_AUTHEN_MSG_S);

/* 652: request IE 2, IE 814. */
struct VMP_SET_UPONVIF_AUTHEN_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_UPONVIF_AUTHEN_S> stAuthen;
};
VMP_MSG_DECL(VMP_CreateSetUponvifAuthenMsg, VMP_SET_UPONVIF_AUTHEN_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_CHL_GENERAL(X)            \
    X(VMP_CreateSetCprotocolMsg)           \
    X(VMP_CreateQryCprotocolMsg)           \
    X(VMP_CreateQryCprotocolListMsg)       \
    X(VMP_CreateSetSyncIpcTimeFlagMsg)     \
    X(VMP_CreateQrySyncIpcTimeFlagMsg)     \
    X(VMP_CreateQryUponvifAuthenMsg)       \
    X(VMP_CreateSetUponvifAuthenMsg)

#endif
