/*
 * Module "spnp": plug-and-play of cameras on the built-in PoE switch (its
 * DHCP server, port reports, address assignment, detection through
 * "oag_ctrl", writing channels through "rm"), RARP address learning, and
 * the PoE port answers.
 *
 * Everything here runs in spnp's dispatcher context (messages, events,
 * timers, maintenance prints), so the state takes no lock.
 */
#ifndef NVR_SPNP_SPNP_H
#define NVR_SPNP_SPNP_H

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <list>
#include <vector>

#include "src/frame/core_mod.h"
#include "src/vmp_msg/vmp_msg_all.h"

#define SPNP_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_OAG, __VA_ARGS__)

/* Configuration records of this module. */
#define CFG_POE_LONG_DISTANCE_CMD 99u /* SPNP_POE_LONG_DISTANCE_S, keyed by resource code */
#define CFG_PNP_PASSWD_FLAG_CMD 184u  /* SPNP_PNP_PASSWD_FLAG_S, keyed by resource code */

struct __attribute__((packed)) SPNP_POE_LONG_DISTANCE_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    uint8_t u8LongDistance;   /*  8 1 long distance */
    uint8_t au8Reserved[3];   /*  9 written back as read */
};
static_assert(sizeof(SPNP_POE_LONG_DISTANCE_S) == 12);

struct __attribute__((packed)) SPNP_PNP_PASSWD_FLAG_S {
    VMP_RES_CODE_S stResCode; /* 0 */
    uint32_t u32ValidFlag;    /* 8 1 user name and password valid for the camera */
};
static_assert(sizeof(SPNP_PNP_PASSWD_FLAG_S) == 12);

struct CFG_DESC_S;
/* Descriptors of records 99 and 184, registered before Cfg_Init. */
const CFG_DESC_S *SPNP_CfgDescs(uint32_t *pu32Num);

/* Files of the DHCP server, under the root. The pid file is ours: the
 * server runs in the foreground as our child. */
#define SPNP_DHCP_CONF_FILE "/etc/udhcpd.conf"
#define SPNP_DHCP_LEASE_FILE "/var/lib/misc/udhcpd.leases"
#define SPNP_DHCP_PID_FILE "/var/run/spnp_udhcpd.pid"
#define SPNP_DHCP_PROGRAM "udhcpd"
/* Grace between TERM and KILL when the server is restarted, ms. */
#define SPNP_DHCP_STOP_GRACE_MS 2000u

/* One lease record of the server's lease file, 36 bytes. */
struct __attribute__((packed)) SPNP_LEASE_S {
    uint32_t u32Expiry;    /*  0 */
    uint32_t u32Ip;        /*  4 network byte order */
    uint8_t au8Mac[6];     /*  8 */
    char szHostName[20];   /* 14 */
    uint8_t au8Pad[2];     /* 34 */
};
static_assert(sizeof(SPNP_LEASE_S) == 36);
#define SPNP_LEASE_HEAD_LEN 8u

enum SPNP_PROC_STATUS_E : uint32_t {
    SPNP_DRV_MAC_UNREADY = 0,
    SPNP_DRV_MAC_READY = 1,
    SPNP_OAG_PROBE_UNFINISHED = 2,
    SPNP_OAG_MOD_IP_FAILED = 3,
    SPNP_OVER = 4,
};

struct SPNP_DHCP_SERVER_S {
    uint32_t ulNetIdx;
    uint32_t ulRenewTime;
    char szStartIPAddr[32];
    char szEndIPAddr[32];
    char szNetMask[32];
    char szGateway[32];
};

struct SPNP_INNER_ADDR_S {
    uint16_t u16Prefix;
    BP_ADDR_S stAddr;
};

using SPNP_MAC = std::array<uint8_t, 6>;

/* The block an address assignment clears (Mac kept). */
struct SPNP_CAMERA_S {
    uint8_t Mac[6];
    char SeqNum[64];
    uint32_t Protocol;
    BP_ADDR_S IpAddr;
    uint32_t CameraKind;
    uint32_t VaildFlag;
    char UserName[20];
    char PsWord[64];
};

/* One switch port and its channel. */
struct SPNP_CHL_CB_S {
    VMP_RES_CODE_S stResCode;
    BP_ADDR_S IPAddr;
    uint32_t PortIndex;
    uint16_t DevicePort;
    uint8_t AddType;
    uint32_t ExistIpc;
    uint32_t LinkStatus;
    SPNP_CAMERA_S stCam;
    std::vector<SPNP_MAC> stMacList; /* MACs last reported on the port */
    uint32_t ProcStatus;             /* SPNP_PROC_STATUS_E */
};

struct SPNP_GLOBAL_INFO_S {
    uint16_t poe_num;
    uint16_t switch_num;
    uint32_t detect_timer;
    uint8_t discover_times;
    uint8_t channel_num;
    uint32_t undeal_linkport_num;
    uint32_t IPNetSegment; /* network byte order */
    uint32_t IPCurrent;    /* network byte order */
    uint32_t get_probe_timer;
    uint32_t inner_ip_timer;
    SPNP_DHCP_SERVER_S stDhcpServer;
    SPNP_INNER_ADDR_S inner_addr;
    std::vector<SPNP_CHL_CB_S> chl_cb;
    uint32_t multichl_ability;
    /* Plug-and-play addressing runs only for a switch-side prefix of 24 or
     * more bits' worth of room (see SPNP_PnpAddressing). */
    bool bPnpAddressing;
    pid_t s32DhcpPid; /* our udhcpd child, 0 when none */
};

/* The module object: the frame's object and the request sequence counter. */
struct SPNP_MOD_S {
    CORE_MOD_S stMod;
    uint32_t u32Seq;
};

/* nullptr without switch ports. */
extern SPNP_GLOBAL_INFO_S *gpstSpnpGlobalInfo;

extern SPNP_MOD_S *gpstSpnpMod;

/* ---- Helpers of the module (spnp_pub.cpp) ---- */

uint32_t SPNP_Hmod();
/* Encodes nothing: gives the request its header (sequence number advanced),
 * sends it to the named module asynchronously and frees the request
 * message. 0, the module-id lookup's code or the send's. */
uint32_t SPNP_SendAsync(const char *pszName, uint16_t u16Command, VMP_MSG_OBJ_S *pstObj);
/* The same, waiting u32Sec for the answer, which the object takes (the
 * caller decodes it; the object frees it with its messages). */
uint32_t SPNP_SendSync(const char *pszName, uint16_t u16Command, VMP_MSG_OBJ_S *pstObj, uint32_t u32Sec,
                       BP_MSG_HEAD_S **ppstRsp);
/* A request of the codec with its IEs encoded (fnPrepare sets the run
 * counts first): nullptr, with *pu32Ret 104 or the encoder's code, when a
 * step fails (the request message is then freed). */
template <class T, class Fn>
VMP_OBJ_PTR<T> SPNP_NewReq(T *(*pfnCtor)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF), uint32_t *pu32Ret, Fn fnPrepare)
{
    VMP_OBJ_PTR<T> pstObj(pfnCtor(gpstSpnpMod->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        *pu32Ret = BP_E_NOMEM;
        return nullptr;
    }
    fnPrepare(pstObj.get());
    *pu32Ret = VMP_Encode_Req(pstObj.get());
    if (*pu32Ret != BP_OK) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
        return nullptr;
    }
    return pstObj;
}
template <class T>
VMP_OBJ_PTR<T> SPNP_NewReq(T *(*pfnCtor)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF), uint32_t *pu32Ret)
{
    return SPNP_NewReq(pfnCtor, pu32Ret, [](T *) {});
}

/* Answer of a request object: its encoded answer for 0, else a failure
 * without IEs. Frees the answer message. */
/* How a failed send of the answer is logged: the module's usual line, or
 * the words of the RARP list and the port-status query. */
enum SPNP_SEND_LOG_E : uint32_t { SPNP_SEND_LOG_USUAL, SPNP_SEND_LOG_RARP, SPNP_SEND_LOG_PORT_STATUS };
void SPNP_SendObjRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Result, SPNP_SEND_LOG_E eLog = SPNP_SEND_LOG_USUAL);

/* The switch-side NIC: index NIC count - 1 and its interface name. */
uint32_t SPNP_InnerNicIdx();
uint32_t SPNP_InnerNicName(char *pszName, size_t ulSize);
/* IPv4 word (network order) of an address record. */
uint32_t SPNP_Ipv4(const BP_ADDR_S &stAddr);
void SPNP_SetIpv4(BP_ADDR_S *pstAddr, uint32_t u32Ip);
/* Mask (network order) of a prefix length. */
uint32_t SPNP_Mask(uint32_t u32Prefix);
/* Adds k to the last octet (no carry). */
uint32_t SPNP_AddLastOctet(uint32_t u32Ip, uint32_t k);
uint8_t SPNP_LastOctet(uint32_t u32Ip);
bool SPNP_MacValid(const uint8_t au8Mac[6]);

/* Requests (spnp_pub.cpp). */
uint32_t SPNP_ProbeByFamily(uint32_t u32Count, const VMP_RES_CODE_S *pastNic);
uint32_t SPNP_GetProbeIpc(uint32_t *pu32Count, std::vector<OAG_PROBED_IPC_S> *pvecIpc,
                          std::vector<VMP_LOGIN_ACCOUNT_S> *pvecAcc);
uint32_t SPNP_ModIpcIPAddr(uint32_t u32NicNum, const BP_ADDR_S *pstAddr, const OAG_PROBED_IPC_S *pstIpc,
                           const char *pszUser, const char *pszPasswd);
uint32_t SPNP_MultiChl_Add(const SPNP_CHL_CB_S *pstChl, const std::vector<uint16_t> *pvecChl);
uint32_t SPNP_MultiChl_Del(const SPNP_CHL_CB_S *pstChl);
void SPNP_SendOneDevStatus(const VMP_RES_CODE_S &stCode, uint32_t u32Status);
void SPNP_SendOneDevKickOff(const VMP_RES_CODE_S &stCode);
uint32_t SPNP_SendChannelMod(const SPNP_CHL_CB_S &stChl);

/* Fields of a probed-camera record by their place (the library's layout). */
uint32_t SPNP_ProbeLeaseMatch(const OAG_PROBED_IPC_S &stIpc);
uint8_t SPNP_ProbeChlNum(const OAG_PROBED_IPC_S &stIpc);
uint8_t SPNP_ProbeProtocol(const OAG_PROBED_IPC_S &stIpc);
uint32_t SPNP_ProbeCameraKind(const OAG_PROBED_IPC_S &stIpc);
const char *SPNP_ProbeIdentity(const OAG_PROBED_IPC_S &stIpc); /* 64 bytes, maybe unterminated */

/* ---- Plug-and-play (spnp_func.cpp) ---- */

uint32_t SPNP_Init();
void __SPNP_ProcDevStatus(const BP_EVENT_S *pstEvent, void *pArg);
uint32_t SPNP_ProcChangeAddType(VMP_MSG_OBJ_S *pstObj, void *pvModule);
void SPNP_PrintGlobalInfo(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
/* Tests: stop our udhcpd child and drop the state. */
void SPNP_ResetForTest();

/* ---- DHCP server (spnp_dhcp.cpp) ---- */

/* Writes the configuration file and (re)starts the server for the
 * address record. 0, 107, 100 or the store's code. */
uint32_t __SPNP_SetDhcpServer(const SPNP_INNER_ADDR_S &stAddr);
/* Stops the server this module started (pid file checked against /proc
 * at start-up). */
void SPNP_StopDhcpServer();
/* Asks our udhcpd to write its lease file now (SIGUSR1): it writes it
 * only every auto_time otherwise, long after a camera took its lease. */
void SPNP_FlushLeases();
/* Every whole record of the lease file (a partial one ends it); false when
 * the file cannot be opened. */
bool SPNP_ReadLeases(std::vector<SPNP_LEASE_S> *pvecLeases);

/* ---- PoE answers (spnp_poe.cpp) ---- */

uint32_t __SPNP_SetPoeLongDistanceToDrv(const VMP_RES_CODE_S &stCode, uint32_t u32Flag);
void __SPNP_GetNetPortPower(uint32_t *pu32First, uint32_t *pu32Second);
void __SPNP_GetPoePortPower(uint32_t u32Port, uint32_t *pu32Power);
uint32_t SPNP_ProcQueryPoeStatus(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t SPNP_ProcSetPoeLongDistance(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t SPNP_ProcQueryPoeLongDistance(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t SPNP_QueryNetPortStatus(VMP_MSG_OBJ_S *pstObj, void *pvModule);

/* ---- RARP (spnp_rarp.cpp) ---- */

struct SPNP_SEND_RARP_NODE_S {
    VMP_RES_CODE_S stResCode;
    uint8_t Mac[6];
    uint32_t SendProbe;
    BP_ADDR_S OldIpAddress;
    BP_ADDR_S NewIpAddress;
};

struct SPNP_RARP_LIST_S {
    std::list<SPNP_SEND_RARP_NODE_S> lstNodes;
    uint32_t u32TimerId;
    uint32_t hMod;
};

/* The 60-byte request frame. */
struct __attribute__((packed)) SPNP_RARP_FRAME_S {
    uint8_t au8Dst[6];     /*  0 */
    uint8_t au8Src[6];     /*  6 */
    uint16_t u16EthType;   /* 12 0x8035, big-endian */
    uint16_t u16HwType;    /* 14 1 */
    uint16_t u16ProtoType; /* 16 0x0800 */
    uint8_t u8HwLen;       /* 18 6 */
    uint8_t u8ProtoLen;    /* 19 4 */
    uint16_t u16Opcode;    /* 20 3 request, 4 reply */
    uint8_t au8SendHw[6];  /* 22 */
    uint8_t au8SendIp[4];  /* 28 */
    uint8_t au8TargHw[6];  /* 32 */
    uint8_t au8TargIp[4];  /* 38 */
    uint8_t au8Pad[18];    /* 42 */
};
static_assert(sizeof(SPNP_RARP_FRAME_S) == 60);

extern SPNP_RARP_LIST_S *gpstSpnpRarpList;

uint32_t SPNP_ADAPTIVE_Init();
uint32_t SPNP_ADAPTIVE_ProcPutSendRarpInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t SPNP_RARP_ProcSendRarpInfo(uint32_t u32Add, const VMP_IPC_RARP_INFO_S *pstInfo);
void SPNP_PrintSendRarpList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
/* The request for a watched MAC from an interface's MAC and address. */
void SPNP_RARP_BuildFrame(const uint8_t au8IfMac[6], uint32_t u32IfIp, const uint8_t au8Target[6],
                          SPNP_RARP_FRAME_S *pstFrame);
/* Takes one received frame: a reply (opcode 4) from a watched MAC whose
 * address differs from the stored one marks the node. Frames shorter than
 * the RARP header are ignored. */
void SPNP_RARP_TakeFrame(SPNP_RARP_LIST_S *pstList, const uint8_t *pu8Frame, size_t ulLen);
void SPNP_RARP_Reset();

#endif
