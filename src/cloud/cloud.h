/*
 * The cloud client: registration and keep-alive exchanges with the cloud
 * service, the state they leave, the client commands' helpers and the
 * dynamic login passwords made from what the service sends.
 */
#ifndef NVR_CLOUD_CLOUD_H
#define NVR_CLOUD_CLOUD_H

#include <cstdint>
#include <string>
#include <vector>

#include "src/net/cloud_login_stub.h"

struct VMP_MSG_OBJ_S;
struct CFG_PORT_S;
struct NET_PORT_STATUS_S;

/* Dynamic-password inputs sent by the service. */
struct CLOUD_SDK_PASSWD_S {
    uint8_t u8Sm;
    char szEk[12];
    uint64_t u64ServerTime; /* service clock, s */
    uint32_t u32LocalTime;  /* uptime when u64ServerTime arrived, s */
};

struct CLOUD_STATE_S {
    uint32_t bCloudEnable;
    char CloudSerDomain[64];
    char szDeviceSerialNumber[128];
    char CloudUserName[20];
    char DevName[256];
    char szLocalIP[64];
    char szCurRandNum[32];
    char szPreRandNum[32];
    uint32_t u32CurRandTime;
    uint32_t u32PreRandTime;
    uint32_t KeepLiveInterval;
    uint8_t DevState;
    uint32_t u32LastResult;
    char StunServerIP[64];
    uint32_t bIsStartStun;
    uint32_t bServerAnswered;
    uint32_t u32PostTime;
    char szMacStr[11];
    CLOUD_SDK_PASSWD_S stSDKPasswd;
};

/* NAT information the device library reports (44 bytes). */
struct __attribute__((packed)) CLOUD_STUN_INFO_S {
    uint32_t u32NatType;      /*  0 */
    char szMappedAddr1[16];   /*  4 */
    char szMappedAddr2[16];   /* 20 */
    uint32_t u32MappedPort1;  /* 36 */
    uint32_t u32MappedPort2;  /* 40 */
};
static_assert(sizeof(CLOUD_STUN_INFO_S) == 44);

enum CLOUD_DEV_STATE_E : uint8_t {
    CLOUD_DEV_OFFLINE = 0,
    CLOUD_DEV_ONLINE = 1,
    CLOUD_DEV_ENABLING = 3,
    CLOUD_DEV_UNBINDING = 4,
};

enum CLOUD_RESULT_E : uint32_t {
    CLOUD_RES_OK = 1,
    CLOUD_RES_NOT_REGISTER = 2,
    CLOUD_RES_OTHER = 3,
    CLOUD_RES_ILLEGAL = 4,
    CLOUD_RES_POST_FAILED = 5,
};

/* ---- client (cloud_client.cpp) ---- */
uint32_t CLOUD_Init(uint32_t u32ModId);
/* Ends timers and waits for running cycles (module removal, tests). */
void CLOUD_DeInit();
uint32_t CLOUD_ProcChangeEnable(VMP_MSG_OBJ_S *pstObj);
/* The enable change itself: 1 on, 0 off. 0 or 112. */
uint32_t CLOUD_ChangeEnable(uint32_t u32Enable);
/* A copy of the state, taken under the state lock. */
CLOUD_STATE_S CLOUD_GetState();
CLOUD_STUN_INFO_S CLOUD_GetStunInfo();
/* Whether the service answered the latest exchange ("Ok"/"Not Register"). */
uint32_t CLOUD_ServerAnswered();
/* Tests: cycles run so far (registration + keep-alive) and whether one is
 * running or pending. */
uint32_t CLOUD_CycleCount();
bool CLOUD_CycleIdle();
/* The device library reported new NAT data. */
int32_t __CLOUD_DeviceStunInfoChanged(const CLOUD_STUN_INFO_S *pstInfo);

/* ---- messages (cloud_msg.cpp) ---- */
struct CLOUD_IPC_SERIAL_S {
    std::string strSerial;
    std::string strName;
    uint32_t bValid;
};
struct CLOUD_ALARM_INFO_S {
    uint32_t bValid;
    std::string strAlarmNum;
    std::string strAlarmType;
};
struct CLOUD_PACK_IN_S {
    uint32_t u32Type; /* 0 registration, 1 keep-alive */
    std::string strUserList;
    std::string astrPorts[3]; /* names, local ports, mapped ports */
    std::string strVersion;
    CLOUD_IPC_SERIAL_S stIpc;
    std::string strStun;
    CLOUD_ALARM_INFO_S stAlarm;
    std::string strRandNum;
};
/* "%u" of the IPv4 text with the first octet in the least significant
 * byte; "0" for anything else. */
std::string CLOUD_AddrNumber(const char *pszAddr);
/* The three port strings from the port record and a port-mapping status. */
void __CLOUD_CreateServerPortsStr(const CFG_PORT_S &stPort, const NET_PORT_STATUS_S &stStatus,
                                  const CLOUD_STUN_INFO_S &stStun, std::string (&astrOut)[3]);
std::string __CLOUD_CreateStunInfoStr(const CLOUD_STUN_INFO_S &stStun);
/* Registration (0) or keep-alive (1) request. 0, or 112. */
uint32_t __CLOUD_XmlPackPostMsg(const CLOUD_PACK_IN_S &stIn, std::string *pstrOut);
/* Applies an answer to the state. 0; 102 missing; 101 not XML; 112 "t"
 * not "Online". */
uint32_t __CLOUD_XmlParseRespMsg(const char *pszAnswer);
uint32_t __CLOUD_XmlPackUnboundPostMsg(const char *pszAccount, std::string *pstrOut);
/* 0 with the "r" text in *pstrResult; 112 when the answer is not a
 * "Register" answer. */
uint32_t __CLOUD_XmlParseUnboundRspMsg(const char *pszAnswer, std::string *pstrResult);
/* POST to the URL; "https://" gets TLS with peer and host checks. 0 or the
 * transfer's code (u32LastResult becomes 5 then). */
uint32_t CLOUD_PostMsgToCloud(const std::string &strBody, const std::string &strUrl, std::string *pstrAnswer);
/* "http://SERVER/p", or "https://host/p" when the server is written so. */
std::string CLOUD_ServiceUrl(const char *pszServer);

/* ---- commands (cloud_cmd.cpp) ---- */
uint32_t CLOUD_ProcQryMsgConfig(VMP_MSG_OBJ_S *pstObj);
/* Handlers of the net module's command table. */
uint32_t NET_ProcQueryCloudMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NET_ProcSetCloudMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NET_ProcUnboundCloudMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
struct BP_MT_PARAMS_S;
/* "CloudAllInfo". */
void CLOUD_MtAllInfo(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
/* The unbind exchange (a thread body of its own). */
void CLOUD_DeviceUnbound(std::string strAccount);
/* Reported state and detail of a query (IE 542). */
void CLOUD_ReportedState(uint8_t u8DevState, uint32_t u32LastResult, uint32_t u32NatType, uint32_t bUpnpEnable,
                         uint32_t u16MapType, uint32_t u32PortMap, uint8_t *pu8State, uint16_t *pu16Detail);

/* ---- passwords (cloud_pwd.cpp) ---- */
uint32_t CLOUD_GenerateOTP(const char *pszKey, uint64_t u64Counter, char *pszOut);
uint32_t CLOUD_CalcChecksum(uint32_t u32P);

/* ---- device library hooks (cloud_devlib.cpp) ---- */
/* Starts the device library for the cloud device id against the STUN
 * server; 0 or a failure. */
uint32_t CLOUD_DevLibStart(const char *pszDeviceId, const char *pszServerUrl, const char *pszStunServer);
void CLOUD_DevLibStop();
/* One tunnel rule (mode 1) of a session: 0 or the library's failure. */
int32_t CLOUD_DevLibAddRule(uint32_t u32SessionId, const char *pszName, const char *pszAddr, uint16_t u16Port);

/* The five tunnel rules of a remote session, by name and local port. */
struct CLOUD_T2U_RULE_S {
    const char *pszName;
    uint16_t u16Port;
};
std::vector<CLOUD_T2U_RULE_S> CLOUD_TunnelRules(const CFG_PORT_S &stPort);
/* The library set a session up: its rules are added. 0 or -1. */
int32_t __CLOUD_DeviceTunnelConnected(uint32_t u32SessionId);

#endif
