/*
 * DDNS: the settings (configuration id 103), the commands 1223, 1224, 1227
 * and 1294, the 30 s pacing timer and the public update client (DynDNS and
 * No-IP protocols). Every HTTP exchange runs on a client's own worker
 * thread; handlers and the timer only read state and post commands.
 */
#ifndef NVR_NET_NET_DDNS_H
#define NVR_NET_NET_DDNS_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_net_service.h"

#define CFG_CLOUD_CMD 3u
#define CFG_DDNS_CMD 103u
/* Deployment settings of the DDNS clients (factory file, empty on a PC). */
#define CFG_DDNS_FACTORY_CMD 9030u
/* CA bundle of the TLS clients (factory file; empty: the system store). */
#define CFG_TLS_CA_CMD 9031u

enum NET_DDNS_TYPE_E : uint32_t {
    DDNS_TYPE_DYNDNS = 0,
    DDNS_TYPE_NOIP = 1,
    DDNS_TYPE_PRIVATE = 2,
    DDNS_TYPE_QUOV = 16,
    DDNS_TYPE_VANDRY = 17,
    DDNS_TYPE_MIRABEC = 18,
    DDNS_TYPE_KESSA = 19,
    DDNS_TYPE_SORVIK = 20,
    DDNS_TYPE_LIMIT = 32, /* the set command refuses this and above */
};

/* Configuration id 103. */
struct __attribute__((packed)) CFG_DDNS_S {
    uint32_t u32Enable;    /*   0 1 on */
    uint32_t u32DdnsType;  /*   4 NET_DDNS_TYPE_E */
    char szDomain[64];     /*   8 host name kept registered */
    char szServerAddr[64]; /*  72 name, dotted address, or "https://name" */
    char szUserName[64];   /* 136 */
    char szPassword[64];   /* 200 sent to the service only */
    uint16_t u16Port;      /* 264 */
    uint8_t au8Reserved[2];
};
static_assert(sizeof(CFG_DDNS_S) == 268);

/* Configuration id 3: the cloud settings; DDNS reads only the server, the
 * private service's default. */
struct __attribute__((packed)) CFG_CLOUD_S {
    uint32_t u32Enable;      /*   0 1 cloud on */
    uint8_t u8ClientFlag;    /*   4 kept for the client, read by nobody */
    uint8_t au8Reserved[35]; /*   5 */
    char szServerAddr[64];   /*  40 */
};
static_assert(sizeof(CFG_CLOUD_S) == 104);

/* Configuration id 9030. */
struct __attribute__((packed)) CFG_DDNS_FACTORY_S {
    char aszServer[8][64]; /*    0 default server of types 0, 1, 2 (unused:
                              the cloud server), 16, 17, 18, 19, 20 */
    char szEchoUrl[128];   /*  512 page answering the caller's address */
    char szKessaKey[64];   /*  640 the Kessa scrambler key */
};
static_assert(sizeof(CFG_DDNS_FACTORY_S) == 704);

/* Configuration id 9031. */
struct __attribute__((packed)) CFG_TLS_CA_S {
    char szCaFile[256]; /* 0 PEM bundle path under the root; empty: system */
};
static_assert(sizeof(CFG_TLS_CA_S) == 256);

/* Commands of a client's slot. */
enum DDNS_OPERATE_E : uint32_t {
    DDNS_OP_OPEN = 2,
    DDNS_OP_KEEPALIVE = 3,
    DDNS_OP_CLOSE = 4,
    DDNS_OP_CHECK = 6,
    DDNS_OP_EXIT = 7,
};

/* Result codes of the clients. */
enum DDNS_RESULT_E : uint32_t {
    DDNS_R_GOOD = 1,
    DDNS_R_NOCHG = 2,
    DDNS_R_BADAUTH = 3,
    DDNS_R_DONATOR = 4,
    DDNS_R_NOTFQDN = 5,
    DDNS_R_NOHOST = 6,
    DDNS_R_NUMHOST = 7,
    DDNS_R_ABUSE = 8,
    DDNS_R_BADAGENT = 9,
    DDNS_R_LOOPBACK = 10,
    DDNS_R_DNSERR = 11,
    DDNS_R_911 = 12,
    DDNS_R_UNSENT = 13,
};

/* A client's state, under its own mutex. */
struct DDNS_STATE_S {
    CFG_DDNS_S stCfg;
    uint32_t u32Registered; /* 1 after a successful request */
    uint32_t u32LastResult; /* 0 while a command runs */
    uint32_t u32RunState;   /* 1 idle, 2 busy, 3 new settings */
    char szAddr[64];        /* last registered address, dotted */
};

/* The factory DDNS-type mask bits. */
inline constexpr uint32_t DDNS_MASK_DYNDNS = 0x00001, DDNS_MASK_NOIP = 0x00002, DDNS_MASK_PRIVATE = 0x00004,
                          DDNS_MASK_QUOV = 0x08000, DDNS_MASK_VANDRY = 0x10000, DDNS_MASK_MIRABEC = 0x20000,
                          DDNS_MASK_KESSA = 0x40000, DDNS_MASK_SORVIK = 0x80000;

/* Records 3, 103, 9030 and 9031. */
const CFG_DESC_S *DDNS_CfgDescs(uint32_t *pu32Num);

/* Start-up: the public client when the factory mask carries it, the 30 s
 * timer. 104, the store's code, the timer's code, else 0. */
uint32_t DDNS_Init(uint32_t u32ModId);
/* Stops the timer and the client threads (module de-initialisation). */
void DDNS_DeInit();

uint32_t DDNS_QueryDdnsInfo(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t DDNS_SetDdnsInfo(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t DDNS_QueryDdnsExtStatus(VMP_MSG_OBJ_S *pstObj, void *pvMod);

/* ---- Common helpers of the clients ---- */

/* The TLS CA bundle of the factory settings (rooted); "" for the system
 * store. Also the e-mail transfers' CA. */
std::string DDNS_TlsCaFile();

/* A client's DNS cache shared by its transfers (libcurl share handle, made
 * on first use, dropped after a retry for an unresolved host). */
struct DDNS_DNS_CACHE_S;
std::shared_ptr<DDNS_DNS_CACHE_S> DDNS_DnsCacheNew();

/* What one transfer sends. */
struct DDNS_HTTP_REQ_S {
    std::string strUrl;       /* "http://" or "https://" */
    std::string strUserPwd;   /* "user:password" for Basic; empty: none */
    bool bBasicNoCreds;       /* Basic selected without credentials */
    uint32_t u32TimeoutSec;   /* total */
    uint32_t u32ConnectSec;   /* 0: libcurl's own */
    const std::string *pstrPost = nullptr;     /* a POST of this body; nullptr: GET */
    DDNS_DNS_CACHE_S *pstDnsCache = nullptr;   /* nullptr: a cache per transfer */
    long *plStatus = nullptr;                  /* out: the answer's HTTP status */
    const char *pszNoHandleText = nullptr;     /* logged without a transfer handle; nullptr: "NULL pointer" */
};
/* One transfer with the common options (HTTP/1.0, user agent, no signals,
 * the stall limit), retried once after a resolver reload when the host
 * cannot be resolved (a shared DNS cache is dropped then). Answer body into
 * *pstrBody (at most 64 KiB kept). 0 or the libcurl code; 101 without a
 * transfer handle ("NULL pointer"). */
uint32_t DDNS_HttpGet(const DDNS_HTTP_REQ_S &stReq, std::string *pstrBody);
/* The HTTP port (record 8) and, with port mapping on, its mapped port
 * (record 6); both zeroed first. 0 or the store's code. */
uint32_t DDNS_GetHttpPort(uint16_t *pu16Http, uint16_t *pu16Mapped);
/* The URL of a service request, path + URL-encoded host name + tail:
 * "http://" by default, "https://" when the server is written so (port 80
 * then meaning 443). "" when the server is empty or more than a host. */
std::string DDNS_ServiceUrl(const CFG_DDNS_S &stCfg, const char *pszPath, const char *pszTail);
/* The server's host (no scheme) and port for a URL format that begins
 * "http://%s:%hu"; *pbHttps for a server written "https://" (port 80 or 0
 * then meaning 443). false when the server is empty or more than a host. */
bool DDNS_ServiceHost(const CFG_DDNS_S &stCfg, std::string *pstrHost, uint16_t *pu16Port, bool *pbHttps);
/* A request URL printed from its "http://" format; "https://" instead when
 * bHttps. */
std::string DDNS_FormatUrl(bool bHttps, const char *pszFmt, ...) __attribute__((format(printf, 2, 3)));
/* A fixed-size text field as a string: up to its first NUL, at most ulMax
 * characters. */
inline std::string DDNS_Text(const char *psz, size_t ulMax)
{
    return std::string(psz, strnlen(psz, ulMax));
}
/* The URL with every "pass"/"password"/"pwd" query value masked, for logs. */
std::string DDNS_MaskUrl(const std::string &strUrl);
/* The external address from the echo page: 0, 102 for nullptr, 13 when the
 * page is not set, else the libcurl code. */
uint32_t DDNS_GetExternalIP(std::string *pstrAddr);
/* Operation-log entry of a result (minor type by code); address may be "". */
void DDNS_OperateLogProc(uint32_t u32Code, const char *pszAddr);
/* The minor type DDNS_OperateLogProc writes for a code; 0: no entry. */
uint16_t DDNS_OptLogMinor(uint32_t u32Code);

/* ---- Public client (types 0, 1, 17 and the unknown ones) ---- */
uint32_t DDNS_DynDnsProcServerRsp(const char *pszRsp);
uint32_t DDNS_NoIPProcServerRsp(const char *pszRsp);
uint32_t __DDNS_PublicDdnsInit(uint32_t u32ModId);
void __DDNS_PublicDdnsStop();
uint32_t __DDNS_PublicDdnsQuery(uint32_t *pu32Registered);
void __DDNS_PublicDdnsPostCmd(uint32_t u32Cmd);
/* A copy of the public state under its mutex. */
DDNS_STATE_S __DDNS_PublicDdnsSnap();
/* Set step 7: stores the new settings under the public mutex and posts. */
void __DDNS_PublicDdnsApply(const CFG_DDNS_S &stNew);

/* ---- Private client (type 2) ---- */

/* Codes of the private service's requests and of the name test (1227). */
inline constexpr uint32_t DDNS_E_TEST_BADAUTH = 50704, DDNS_E_TEST_CONFLICT = 50705,
                          DDNS_E_PRIVATE_FAILED = 50706, DDNS_E_TEST_BADNAME = 50707;

/* The client's state, and the context of one request (a copy). */
struct DDNS_PRIVATE_CTX_S {
    CFG_DDNS_S stCfg;           /* server, port and host name are used */
    uint32_t u32LastResult;     /* the server's r mapped; 13 unsent; 0 new settings */
    uint32_t u32KeepAliveSec;   /* the server's kt; 0 while a command runs */
    uint16_t u16HttpPort;       /* as last sent in a keep-alive */
    uint16_t u16MapHttpPort;
    uint32_t u32KeepAliveTimer; /* 0 when none */
    uint32_t u32RetryTimer;
    uint32_t u32Registered;
    uint32_t u32RunState;       /* 1 idle, 2 busy, 3 new settings */
    char szDigest[64];          /* p */
    char szSn[32];              /* serial name */
    char szVersion[64];         /* v */
    char szServerNi[64];        /* the address the server last reported */
    char szLocalIp[64];         /* li last sent */
    char szNatIp[64];           /* ni last sent */
    char szKeepAliveServer[64]; /* ki */
};

/* What an answer carried. */
struct DDNS_PRIVATE_ANSWER_S {
    uint32_t u32Result;       /* r mapped; 1 when none was read */
    uint32_t bResultSeen;
    uint32_t u32KeepAliveSec; /* kt */
    uint32_t bIntervalSeen;
    char szServerNi[64];
    char szKeepAliveServer[64];
};

struct NET_PORT_STATUS_S;

uint32_t DDNS_PrivateDdnsInit(uint32_t u32ModId);
void DDNS_PrivateDdnsStop();
uint32_t DDNS_PrivateDdnsSet(const CFG_DDNS_S *pstCfg);
uint32_t DDNS_PrivateDdnsQuery(uint32_t *pu32Registered);
void __DDNS_PrivateDdnsPostCmd(uint32_t u32Cmd);
/* The 30 s tick while type 2 is configured and enabled. */
void DDNS_PrivateDdnsTimer(const NET_PORT_STATUS_S *pstPorts);
/* Serial name and digest; for a keep-alive (3) also ports, version and
 * addresses. 102 for another kind. */
uint32_t DDNS_PrivateDdnsGetLocalServiceInfo(uint32_t u32Kind, DDNS_PRIVATE_CTX_S *pstCtx);
/* The message of a kind (1 test, 2 enable, 3 keep-alive, 4 disable). */
uint32_t DDNS_PrivateDdnsPackMsg(uint32_t u32Kind, const DDNS_PRIVATE_CTX_S *pstCtx, std::string *pstrMsg);
/* POST to http://server:port/d. 0 or the transfer's code. */
uint32_t DDNS_PrivateDdnsProcClientReq(const std::string &strBody, const char *pszServer, uint16_t u16Port,
                                       std::string *pstrAnswer);
/* 0, or 50706 for an answer that is not XML. */
uint32_t DDNS_PrivateDdnsParseServerResp(uint32_t u32Kind, const std::string &strAnswer,
                                         DDNS_PRIVATE_ANSWER_S *pstOut);
/* The name test of a context holding host name, server and port: 0 free,
 * 50704, 50705, 50707 or 50706. */
uint32_t DDNS_PrivateDdnsTest(DDNS_PRIVATE_CTX_S *pstCtx);
/* Tests: a copy of the state under its mutex. */
DDNS_PRIVATE_CTX_S DDNS_PrivateDdnsSnap();

/* A name test (1227) handed to its own thread, which answers and frees it. */
struct DDNS_TEST_BLOCK_S {
    uint32_t u32Type;
    DDNS_PRIVATE_CTX_S stCtx;
    BP_MSG_HEAD_S *pstRsp;
};
void DDNS_PrivateDdnsTestThread(DDNS_TEST_BLOCK_S *pstBlock);

uint32_t DDNS_TestDdns(VMP_MSG_OBJ_S *pstObj, void *pvMod);

/* ---- Quov (16), Mirabec (18), Kessa (19) and Sorvik (20) clients ---- */
uint32_t DDNS_QuovDdnsInit(uint32_t u32ModId);
void DDNS_QuovDdnsStop();
uint32_t DDNS_QuovDdnsSet(const CFG_DDNS_S *pstCfg);
uint32_t DDNS_QuovDdnsQuery(uint32_t *pu32Registered);
void __DDNS_QuovDdnsPostCmd(uint32_t u32Cmd);
void DDNS_QuovDdnsTimer(const NET_PORT_STATUS_S *pstPorts, bool bDue);
/* One update: 1, 11 (HTTP status other than 200), 13 (no MAC), 102. */
uint32_t DDNS_QuovDdnsOpen(uint32_t u32ModId, const CFG_DDNS_S *pstCfg);
/* 0 or the transfer's code; the HTTP status in *plStatus. */
uint32_t __DDNS_QuovDdnsProcClientReq(const char *pszUrl, const char *pszCred, std::string *pstrRsp, long *plStatus);
DDNS_STATE_S DDNS_QuovDdnsSnap();

uint32_t DDNS_MirabecDdnsInit(uint32_t u32ModId);
void DDNS_MirabecDdnsStop();
uint32_t DDNS_MirabecDdnsSet(const CFG_DDNS_S *pstCfg);
uint32_t DDNS_MirabecDdnsQuery(uint32_t *pu32Registered);
void __DDNS_MirabecDdnsPostCmd(uint32_t u32Cmd);
void DDNS_MirabecDdnsTimer();
uint32_t DDNS_MirabecProcServerRsp(const char *pszRsp);
DDNS_STATE_S DDNS_MirabecDdnsSnap();

uint32_t DDNS_KessaDdnsInit(uint32_t u32ModId);
void DDNS_KessaDdnsStop();
/* 0, or 109 while a command runs (nothing applied). */
uint32_t DDNS_KessaDdnsSet(const CFG_DDNS_S *pstCfg);
uint32_t DDNS_KessaDdnsQuery(uint32_t *pu32Registered, uint16_t *pu16ErrStatus);
uint32_t DDNS_KessaDdnsGetMac(uint8_t au8Mac[6]);
void __DDNS_KessaDdnsPostCmd(uint32_t u32Cmd);
void DDNS_KessaDdnsTimer();
/* The answer's result; its error status in *pu16Err. */
uint32_t __DDNS_KessaProcServerRsp(const char *pszRsp, uint16_t *pu16Err);
/* XOR of the bytes with the keystream value of the key (first 10 bytes). */
void __DDNS_KessaScramble(const uint8_t *pu8In, uint32_t u32Len, const char *pszKey, uint8_t *pu8Out);
/* The mac parameter: scrambled "xx:xx:..", Base64, URL-encoded. */
uint32_t __DDNS_KessaEncodeMac(const uint8_t au8Mac[6], std::string *pstrOut);
DDNS_STATE_S DDNS_KessaDdnsSnap();

uint32_t DDNS_SorvikDdnsInit(uint32_t u32ModId);
void DDNS_SorvikDdnsStop();
uint32_t DDNS_SorvikDdnsSet(const CFG_DDNS_S *pstCfg);
uint32_t DDNS_SorvikDdnsQuery(uint32_t *pu32Registered);
void __DDNS_SorvikDdnsPostCmd(uint32_t u32Cmd);
void DDNS_SorvikDdnsTimer();
uint32_t __DDNS_SorvikProcClientReq(const char *pszUrl, const char *pszCred, std::string *pstrRsp);
uint32_t __DDNS_SorvikProcServerRsp(const char *pszRsp);
uint32_t __DDNS_SorvikRequestOpen(const CFG_DDNS_S *pstCfg, const char *pszAddr);
DDNS_STATE_S DDNS_SorvikDdnsSnap();

/* Tests: the tick counter shared by every type. */
uint32_t DDNS_TickCounter();
/* Tests: how many times the timer ran (with the settings readable). */
uint32_t DDNS_TickTotal();

#endif
