/*
 * The guard agent: the recorder's client of a monitoring centre. Module
 * state, the settings records, the documents and the capture and alarm
 * lists shared by the files of this folder.
 *
 * Contexts: the module's dispatcher (messages, events, timer callbacks,
 * maintenance commands), the driver's picture thread (the picture
 * callback) and the module's own threads (alarm send, capture, and one
 * short-lived thread per heartbeat, connection test, log send, picture
 * send and note). Every list and flag below is reached from several of
 * them and is guarded as its comment says; no two of the mutexes are ever
 * held together.
 */
#ifndef NVR_GA_GA_INTERNAL_H
#define NVR_GA_GA_INTERNAL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "src/frame/core_mod.h"
#include "src/plan/plan.h"
#include "src/vmp_msg/vmp_types.h"

#define GA_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

/* Status codes of this module's answers. */
#define GA_E_DECODE 50101u
#define GA_E_ENCODE 50102u
#define GA_E_CFG_GET 50201u
#define GA_E_OFFLINE 51203u
#define GA_E_VOD 50402u
#define GA_E_CODEC 50002u

#define GA_ABILITY 3u
#define GA_GRAB_KIND 0x400u
#define GA_MASK 0x0Fu

#define GA_FRAME_HEAD_LEN 20u
#define GA_FRAME_MAX 0x100000u
#define GA_HEART_RSP_MAX 500u
#define GA_ATTEMPTS 10u
#define GA_POLL_PERIOD_MS 20000u
#define GA_ANSWER_WAIT_MS 60000u
#define GA_CAPTURE_WAIT_MS 10000u
#define GA_ALARM_MAX 128u
#define GA_CAPTURE_MAX 256u
#define GA_LOG_PAGE 50u
#define GA_GUID_LEN 48u
#define GA_NOTE_LEN 320u
#define GA_PIC_FILES 20u

struct GA_MOD_S {
    CORE_MOD_S stMod;
    uint32_t u32Seq; /* sequence number of the module's own requests */
};

/* Where every document goes, built from the basic settings before a send. */
struct GA_SERVER_S {
    char szAgentID[64];
    char szAddr[64];
    uint16_t u16Port;
};

/* One OperationCmd of the operation-log and manual-operation documents. */
struct GA_OPER_CMD_S {
    uint16_t u16Type;
    uint16_t u16Channel;
    char szTriggerTime[64];
    char szNote[GA_NOTE_LEN];
};

struct GA_HEART_INFO_S {
    uint8_t u8State;
    uint32_t u32TotalGB;
    uint32_t u32FreeGB;
    char szContent[64];
};

struct GA_HEART_RESP_S {
    uint8_t u8Count;   /* requested channels, 0 to 16 */
    uint8_t u8Expires; /* minutes, 0: no change */
    uint32_t u32Time;  /* the centre's NowTime */
    uint8_t au8Chl[16];
    char szGuid[GA_GUID_LEN];
};

/* One operation-log entry (what the query answers). */
struct GA_OPT_LOG_S {
    uint32_t u32Time;
    uint16_t u16Main;
    uint16_t u16Sub;
    uint8_t au8Res[8]; /* a resource code or a short resource text */
    char szText[64];
    BP_ADDR_S stClient;
};

/* One requested series of pictures of one channel. */
struct GA_CAPTURE_TASK_S {
    uint16_t u16CBIndex = 0;
    VMP_RES_CODE_S stRes{};
    uint32_t u32CapType = 0;
    char szGuid[GA_GUID_LEN] = {};
    char szNote[GA_NOTE_LEN] = {};
    uint8_t u8Resolution = 0;
    uint8_t u8RequireCap = 0;
    uint8_t u8CapturedNum = 0;
    uint8_t u8Interval = 0;
    uint32_t u32BeginTime = 0;
    uint32_t u32TaskId = 0;
    uint32_t u32VodId = 0;
    uint32_t u32TimerId = 0;
};

struct GA_ALARM_NODE_S {
    VMP_RES_CODE_S stRes{};
    uint16_t u16AlarmType = 0;
    uint16_t u16MsgType = 0;
    uint32_t u32TriggerTime = 0;
    char szGuid[GA_GUID_LEN] = {};
};

struct GA_STATE_S {
    std::atomic<uint32_t> u32Enabled{0};
    std::mutex mtxOnline; /* u32IsOnline */
    uint32_t u32IsOnline = 0;
    std::mutex mtxHeart; /* u32HeartTimer during its registration and changes */
    uint32_t u32HeartTimer = 0;
    std::atomic<uint32_t> u32PollTimer{0};
    std::atomic<uint32_t> u32LogTimer{0};
    std::atomic<uint32_t> u32RandomTimer{0};
    std::atomic<uint32_t> u32CurTaskId{0};
    std::atomic<uint32_t> u32AlarmRun{0};
    std::atomic<uint32_t> u32CapRun{0};
    std::atomic<uint32_t> u32PicStorFlag{0};
    std::atomic<uint32_t> u32PicFileNo{0};
    /* How long a heartbeat waits for the centre's answer (real time). */
    std::atomic<uint32_t> u32AnswerWaitMs{GA_ANSWER_WAIT_MS};

    std::mutex mtxAlarm; /* the alarm list */
    std::deque<GA_ALARM_NODE_S> dqAlarm;

    std::mutex mtxCap; /* the capture list, its counter and every task field */
    std::list<GA_CAPTURE_TASK_S> lstCap;
    uint16_t u16NextIndex = 0;

    /* The capture semaphore, posted once per ended capture. */
    std::mutex mtxSem;
    std::condition_variable cvSem;
    uint32_t u32Sem = 0;

    /* The module's threads: counted so that a module going away waits for
     * them; bStop ends their sleeps and waits at once. */
    std::mutex mtxThr;
    std::condition_variable cvThr;
    uint32_t u32Threads = 0;
    bool bStop = false;
};

GA_STATE_S &GaState();
GA_MOD_S *GaMod();
uint32_t GaHmod();

/* ---- Threads and time (ga_conn.cpp) ---- */

/* Starts a counted thread running fn(arg); 0 or the platform's code. */
uint32_t GA_ThreadStart(void (*pfn)(void *), void *pArg);
/* Sleeps u32Ms of platform time; false when the module is stopping. */
bool GA_Sleep(uint32_t u32Ms);
void GA_SemPost();
/* Waits for a post; false when the module is stopping or the capture
 * thread of generation u32Gen was told to end. */
bool GA_SemWait(uint32_t u32Gen);
/* The module goes away: every thread is woken and waited for. */
void GA_StopAll();
void GA_ResetState();

/* ---- States, heartbeat, transport (ga_conn.cpp) ---- */

uint32_t GA_Init();
bool GA_IsGaEnable();
bool GA_IsOnline();
void GA_SetOnline(uint32_t u32On);
uint32_t GA_ProcEnableGa();
void GA_ProcUnEnableGa();
/* Stops the timer whose id is in the slot and clears it. */
void GA_StopTimer(std::atomic<uint32_t> &u32Slot);
void GA_StopHeartTimer();
uint32_t GA_ModifyHeartTimer(uint32_t u32Minutes);
void GA_StartHeartThread();
/* Record 146; one never stored reads as all zero (0). */
uint32_t GA_GetBasicRec(GA_BASIC_CFG_S *pstBasic);
/* The same, a failure logged. */
uint32_t GA_ReadBasic(GA_BASIC_CFG_S *pstBasic);
/* id 144 with a zeroed per-channel table of A + D entries. */
/* bQuery: the client's query reads it and words a failure its own way. */
uint32_t GA_ReadInfo(GA_BASIC_CFG_S *pstBasic, std::vector<GA_CHL_CFG_S> *pvecChl, bool bQuery = false);
uint32_t GA_ChlNum();
void GA_MakeServer(const GA_BASIC_CFG_S &stBasic, GA_SERVER_S *pstServer);
/* One connection: send the frame, read the heartbeat answer when asked. */
uint32_t GA_TCP_SendData(const GA_SERVER_S &stServer, const std::string &strFrame, bool bWantAnswer,
                         std::string *pstrAnswer);
uint32_t GA_SendTCPConnectTest(const GA_SERVER_S &stServer);
uint32_t GA_ProcHeartRespMsg(const char *pszAnswer);

/* ---- Documents (ga_doc.cpp) ---- */

/* bLittle: the heartbeat's byte order of the length field. 112 when the
 * document does not fit the frame buffer. */
uint32_t GA_BuildFrame(const std::string &strDoc, bool bLittle, std::string *pstrFrame);
std::string GA_DocHead(const char *pszAgentID);
uint32_t GA_SendHeartMessage(const GA_SERVER_S &stServer, const GA_HEART_INFO_S &stInfo, std::string *pstrAnswer);
/* The document of a heartbeat answer frame (header included): the frame
 * must hold exactly the bytes its header announces and start "QWCMD:"; the
 * document is its text up to the first NUL. 0 or 112. Also the fuzz
 * harness's entry. */
uint32_t GA_HeartAnswerDoc(const std::string &strRaw, std::string *pstrDoc);
uint32_t GA_SendAlarmMessage(const GA_SERVER_S &stServer, uint32_t u32Channel, uint32_t u32Type,
                             const char *pszTime, const char *pszGuid, const char *pszNote);
uint32_t GA_SendCaptureMessage(const GA_SERVER_S &stServer, uint32_t u32Type, uint32_t u32Channel,
                               const char *pszTime, const char *pszGuid, const char *pszNote,
                               const std::string &strPicture);
uint32_t GA_SendOperLogMessage(const GA_SERVER_S &stServer, const std::vector<GA_OPER_CMD_S> &vecCmd);
uint32_t GA_SendManualOperMessage(const GA_SERVER_S &stServer, const GA_OPER_CMD_S &stCmd);
uint32_t GA_PUB_ProcHeartResp(const char *pszText, GA_HEART_RESP_S *pstResp);
uint32_t GA_PUB_GetOperationDescribe(const GA_OPT_LOG_S &stLog, std::string *pstrOut);
uint32_t GA_PUB_TransMsgType(uint16_t u16Main, uint16_t u16Sub, const BP_ADDR_S *pstAddr, uint16_t *pu16Type);
/* 0, or 102 for an unknown kind (CapType and the note untouched). */
uint32_t GA_PUB_GetCaptureParam(uint32_t u32Kind, const char *pszText, uint32_t *pu32CapType, std::string *pstrNote);
std::string GA_PUB_GetManualString(uint32_t u32Which, uint32_t u32Code);
std::string GA_PUB_GUID_rand();
std::string GA_PUB_TransformToUtf8(const char *pszText, uint32_t u32Len);
uint32_t GA_IpcFlag(const GA_OPT_LOG_S &stLog);
/* Local time text "%Y-%m-%d %H:%M:%S"; false when it cannot be had. */
bool GA_TimeText(uint32_t u32Utc, char (&szOut)[64]);
std::string GA_Base64(const std::string &str);
uint32_t GA_Now();

/* ---- Captures (ga_capture.cpp) ---- */

uint32_t GA_AddCaptureTask(GA_CAPTURE_TASK_S &stTask);
uint32_t GA_GrabPollCallBack(const BP_GRAB_RESULT_S *pstResult);
uint32_t GA_ReleaseData(uint32_t u32TaskId);
uint32_t GA_ProcPlanCapture(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t GA_EnableRandomCapture(uint32_t u32Minutes);
uint32_t GA_ProcRequestCapture(const GA_HEART_RESP_S &stResp);
uint32_t GA_AddAlarmCaptureTask(const char *pszGuid, uint32_t u32AlarmTime, const std::vector<VMP_RES_CODE_S> &vecChl);
uint32_t GA_StartCaptureThread();
void GA_ClearCaptures();

/* ---- Settings and operation log (ga_cfg.cpp) ---- */

uint32_t GA_GetGaInfoProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t GA_SetGaInfoProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
/* u32Sub 0: the entries of the last period; else one entry of that sub type. */
void GA_OperLogThread(uint16_t u16Sub);
uint32_t GA_StartLogTimer(uint32_t u32Seconds);

/* ---- Alarms and manual operations (ga_alarm.cpp) ---- */

uint32_t GA_ProcAlarmCapture(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t GA_ProcAlarmInfo(const char *pszGuid, const VMP_RES_CODE_S &stRes, uint32_t u32Time, uint16_t u16Type);
uint32_t GA_ManualOperProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t GA_StartAlarmThread();
void GA_ClearAlarms();

/* ---- Answers (module_ga.cpp) ---- */

uint32_t GA_CommonRspSend(uint32_t u32Code, VMP_MSG_OBJ_S *pstObj);

#endif
