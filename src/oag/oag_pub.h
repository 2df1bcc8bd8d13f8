/*
 * What the camera-side modules share: the platform handles and ids of the
 * router "oag_ctrl" (memory, responses and maintenance output of the RTSP
 * manager and the workers) and of "oag_common" (the RTSP client's timers,
 * session memory and events), set once by their reg, and the camera-access
 * log macro.
 */
#ifndef NVR_OAG_OAG_PUB_H
#define NVR_OAG_OAG_PUB_H

#include <cstdint>
#include <string>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_types.h"
#include "src/vmp_msg/vmp_types.h"

/* A camera already reported offline is retried at every poll: the lines its
 * retry writes through OAG_LOG on the retrying thread are DETAIL (SEVERE
 * stays), as the first failure said why and the offline line stands for the
 * rest until the camera is back. Set for one thread by OAG_QuietRetry. */
inline thread_local bool gbOagQuietRetry = false;

inline uint32_t OAG_LogLevel(uint32_t u32Level)
{
    return gbOagQuietRetry && u32Level < BP_LOG_SEVERE ? BP_LOG_DETAIL : u32Level;
}

/* Quiet retry of the current thread while it exists (when bQuiet). */
class OAG_QuietRetry {
public:
    explicit OAG_QuietRetry(bool bQuiet) : m_bOld(gbOagQuietRetry) { gbOagQuietRetry = m_bOld || bQuiet; }
    ~OAG_QuietRetry() { gbOagQuietRetry = m_bOld; }
    OAG_QuietRetry(const OAG_QuietRetry &) = delete;
    OAG_QuietRetry &operator=(const OAG_QuietRetry &) = delete;

private:
    bool m_bOld;
};

#define OAG_LOG(level, code, ...) BP_LOG(OAG_LogLevel(level), (code), BP_LOG_CHL_OAG, __VA_ARGS__)

/* Stands in the log for a camera's password, which is never written. */
inline constexpr const char *OAG_LOG_PASSWD_MASK = "******";

/* The level of a failed camera call: a setting the camera's kind does not
 * offer (50004, an RTSP-only camera's clock or motion settings) is no
 * fault. */
inline uint32_t OAG_FailLevel(uint32_t u32Ret)
{
    return u32Ret == 50004u ? BP_LOG_DETAIL : BP_LOG_ERROR;
}

/* Set by the modules' reg (tests may set them for modules they made). */
void OAG_SetCtrlModule(uint32_t hMod, uint32_t u32ModId);
void OAG_SetCommonModule(uint32_t hMod, uint32_t u32ModId);
uint32_t OAG_Ctrl_GetHandle();
uint32_t OAG_Ctrl_GetModId();
uint32_t OAG_Common_GetHandle();
uint32_t OAG_Common_GetModId();

/* Sampling enumeration of a clock rate: 0 8000, 1 16000, 2 22050, 3 24000,
 * 4 32000, 5 44100, 6 48000, 7 96000. 0, 112 for another rate (logged), 102
 * without output. */
uint32_t OAG_PUB_GetSampleEnumByVal(uint32_t u32Rate, uint8_t *pu8Enum);
/* Audio format of an RTP payload type: 8 gives 1 (A-law), 0 gives 2
 * (u-law). 0, 112 for another type (logged), 102 without output. */
uint32_t OAG_PUB_GetAudioFormatByPType(uint32_t u32PType, uint32_t *pu32Format);
/* The index of the first of u32Num texts equal to pszText (exact compare),
 * else u32NotFound; a null table, null first entry or null text logs and
 * gives u32NotFound. */
uint32_t OAG_Pub_GetEnumByString(const char *const *ppszTable, uint32_t u32Num, const char *pszText,
                                 uint32_t u32NotFound);


/* Capability items the camera manager puts to "rm" (0x1FFF) and reads from
 * a camera (0x7FFF), one bit each. */
uint32_t OAG_PUB_GetPutCapMask();
uint32_t OAG_PUB_GetGetCapMask();
/* "IPC%u" of the number into the buffer (cut to u32Size); the buffer, or
 * nullptr without one. */
char *OAG_PUB_MakeDevCode(uint32_t u32Num, uint32_t u32Size, char *pszBuf);
/* Strips namespace prefixes from element names and drops the character
 * data between tags, in place. 0; 102 without text; 104 without memory. */
uint32_t OAG_PUB_DeleteNodeProperty(char *pszXml);

struct VMP_MSG_OBJ_S;
/* Answers a request with the response its handler made beforehand
 * (VMP_CreateRspMsg): type 2 for status 0, else type 3 with the status; the
 * response is sent from hMod and freed. 0 (a failed send is logged). */
uint32_t OAG_PUB_SendOwnRsp(uint32_t hMod, VMP_MSG_OBJ_S *pstObj, uint32_t u32Status);

/* ---- Camera credentials ---- */

/* A camera refused a login: when the first u32CmpLen characters of the
 * user are the default user's and the password (first u32PwdSize
 * characters) is one of the two alternating passwords, it becomes the other
 * one (bounded by u32PwdSize). 1 when replaced, else 0. The default user and
 * the two passwords are the camera manager's settings (OAG_Mgr_GetDefaultCred);
 * an empty one turns the alternation off. */
uint32_t OAG_Pub_AdaptiveIpcPasswd(const char *pszUser, uint32_t u32CmpLen, uint32_t u32PwdSize, char *pszPasswd);

/* ---- The recorder's own settings for the libraries loaded into it ---- */

/* The device name of CFG_DEV_BASIC_CMD. 0; 102 below 64 bytes or without
 * buffer; the store's code. */
uint32_t OAG_PUB_GetDevName(uint32_t u32Size, char *pszName);
/* Byte 2 of the extended network settings; 1 when unreadable. */
uint32_t OAG_PUB_GetConfigNetFlag();
struct CFG_PORT_S;
/* The port record. 0, 101 without output, the store's code. */
uint32_t OAG_PUB_GetDevPortInfo(CFG_PORT_S *pstPort);
/* 1 when the user holds the configuration right, else 0. */
uint32_t OAG_PUB_CheckConfigAuth(const char *pszUser);
/* 0 when pszCipher is the user's stored password scrambled for transport;
 * 112 when not; 102 for a missing argument; the lookup's or scrambler's
 * code. */
uint32_t OAG_PUB_ModDevAddr_CheckAuth(const char *pszUser, const char *pszCipher);

/* New settings of one of the recorder's NICs, as the loaded libraries give
 * them (48 bytes). */
struct __attribute__((packed)) OAG_PUB_NIC_SET_S {
    uint8_t au8Reserved[4]; /*  0 */
    uint32_t u32Mask;       /*  4 */
    BP_ADDR_S stAddr;       /*  8 */
    BP_ADDR_S stGateway;    /* 28 */
};
static_assert(sizeof(OAG_PUB_NIC_SET_S) == 48);
/* Changes the recorder's own NIC address: 1214 as an inner request of the
 * user from "oag_ctrl" to "net", waited for 5 s. 0; 102 for a missing
 * argument; 101 when the request cannot be made; the send's code or the
 * answer's status. Blocks the caller (not from the dispatcher of "oag_ctrl"). */
uint32_t OAG_PUB_ModifyDevIp(const char *pszUser, const VMP_RES_CODE_S *pstNic, const OAG_PUB_NIC_SET_S *pstSet);

/* ---- Snapshot downloads (oag_pub_snap.cpp) ----
 * Files live in ROOT/tmp/Snapshot/, a directory of this process's user
 * (made 0700, never followed as a link) holding at most 10 MiB of files no
 * older than 300 s (platform clock); older ones are deleted whenever it is
 * examined. */

/* The rooted path "<dir>snapshot_<n>_<sec>_<usec>.jpg". 0; 102 without
 * buffer; 100 when the directory is missing and cannot be made, or is a
 * link or not ours. */
uint32_t OAG_PUB_CreatFilePath(uint32_t u32Num, uint32_t u32Size, char *pszPath);
/* The recorder's own name ("/tmp/Snapshot/...") of a picture file that
 * OAG_PUB_CreatFilePath named under the root: what clients are told. */
std::string OAG_PUB_SnapOwnPath(const char *pszPath);
/* Fetches an http or https URL (no redirect) into a new file at pszPath
 * (created exclusively, never through a link). 0 when a 200 answer of at
 * most 2 MiB was stored whole; 112 otherwise (the directory limit, the
 * low-speed limit, another scheme or code); 102, 107 (file), 101 (curl).
 * The caller deletes the file after a failure. Blocks the caller. */
uint32_t OAG_PUB_DownLoadDataWithUri(const char *pszUrl, const char *pszPath);
/* unlink() of the path; a missing or empty path is logged. */
void OAG_PUB_DeleteFileByPath(const char *pszPath);

#endif
