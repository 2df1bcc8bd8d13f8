/*
 * Alarm and test e-mail: the settings record, the mail object and the
 * producer libcurl reads the message text from, the language texts, and
 * the SMTP transfer every mail goes through.
 */
#ifndef NVR_NET_NET_EMAIL_H
#define NVR_NET_NET_EMAIL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bp/bp_mod.h"
#include "platform/cfg/cfg.h"
#include "src/vmp_msg/vmp_msg.h"

#define CFG_EMAIL_CMD 7u

/* One recipient entry of a group (To, Cc, Bcc in this order). */
struct __attribute__((packed)) CFG_EMAIL_RCPT_S {
    uint32_t u32Enable; /*  0 1 = use this entry */
    char szAddr[64];    /*  4 */
    char szName[64];    /* 68 display name */
};
static_assert(sizeof(CFG_EMAIL_RCPT_S) == 132);

/* Configuration id 7; IE 627 has the same layout. */
struct __attribute__((packed)) CFG_EMAIL_S {
    uint8_t u8Auth;                      /*    0 1 = log in */
    uint8_t u8Tls;                       /*    1 1 = STARTTLS required */
    uint8_t u8AttachPic;                 /*    2 non-zero = pictures */
    uint8_t u8Reserved;                  /*    3 */
    char szUserName[64];                 /*    4 */
    char szPassword[64];                 /*   68 */
    char szServer[64];                   /*  132 */
    uint16_t u16Port;                    /*  196 */
    uint16_t u16PicInterval;             /*  198 seconds */
    char szSenderAddr[64];               /*  200 */
    char szSenderName[64];               /*  264 */
    CFG_EMAIL_RCPT_S astRcpt[6][3];      /*  328 six groups of To, Cc, Bcc */
};
static_assert(sizeof(CFG_EMAIL_S) == 2704);
static_assert(offsetof(CFG_EMAIL_S, astRcpt) == 328);

/* Record 7. */
const CFG_DESC_S *EMAIL_CfgDescs(uint32_t *pu32Num);

/* A record copied field by field: every string cut to its width less one
 * and NUL-ended, the reserved byte 0. Works for IE 627 in either direction
 * (same layout). */
void Email_CopyCfg(CFG_EMAIL_S *pstDst, const CFG_EMAIL_S *pstSrc);

/* ---- Mail object and producer ---- */

struct EMAIL_OBJ_S; /* pstEmailObj: one thread's from Email_Create to Email_Destroy */

/* Copies the sender of the settings and the subject (nullptr: none). */
EMAIL_OBJ_S *Email_Create(const CFG_EMAIL_S *pstCfg, const char *pszSubject);
void Email_AddTo(EMAIL_OBJ_S *pstMail, const char *pszAddr, const char *pszName);
void Email_AddCc(EMAIL_OBJ_S *pstMail, const char *pszAddr, const char *pszName);
void Email_AddBcc(EMAIL_OBJ_S *pstMail, const char *pszAddr, const char *pszName);
/* Every enabled recipient of the settings into its list. */
void Email_AddCfgRecipients(EMAIL_OBJ_S *pstMail, const CFG_EMAIL_S *pstCfg);
/* One extra header line (CRLF added). */
void Email_AddHeader(EMAIL_OBJ_S *pstMail, const char *pszLine);
/* A text body part (nullptr type: "text/plain"), copied; a body above
 * 65535 bytes is cut there. */
void Email_AddBody(EMAIL_OBJ_S *pstMail, const char *pszMimeType, const char *pszText, uint32_t u32Len);
/* A picture over the caller's buffer (not copied: kept alive until the
 * mail is sent); nullptr name: "UNNAMED", nullptr type: "image/jpeg". */
void Email_AddPicAttachment(EMAIL_OBJ_S *pstMail, const uint8_t *pu8Data, uint32_t u32Size, const char *pszName,
                            const char *pszMimeType);
/* The libcurl read callback: the next piece of the message; 0 at its end. */
size_t Email_GetData(char *pcBuf, size_t ulSize, size_t ulCount, void *pvMail);
void Email_Destroy(EMAIL_OBJ_S *pstMail);
/* The "<addr>" of every recipient with an address: To, Cc, then Bcc. */
std::string Email_RcptList(const EMAIL_OBJ_S *pstMail, size_t ulIndex, bool *pbEnd);

/* ---- Language texts ---- */

/* What an alarm mail says: the fields of the 11005 job the text uses. */
struct EMAIL_ALARM_TEXT_S {
    uint32_t u32Language;
    uint32_t u32AlarmType;
    uint32_t u32AlarmTime;  /* UTC seconds */
    std::string strDevName;
    std::string strDevSerial;
    std::string strChlName; /* camera name */
    std::string strChlDesc; /* channel description, as linkage writes it */
    bool bPicture = false;
    std::string strSnapChl; /* snapshot channel text, e.g. "D5" */
};

/* Subject and body of an alarm mail: 0, 100 (file unparsable, element
 * missing or empty), 102 (no file for the language). */
uint32_t __Generate_AlarmEmailBody(const EMAIL_ALARM_TEXT_S &stJob, std::string *pstrBody, std::string *pstrSubject);
/* Subject and body of the test mail in the device language: 0, 100, 102
 * or the store's code. */
uint32_t __Generate_TestEmailBody(std::string *pstrBody, std::string *pstrSubject);
/* The alarm time as the language writes it (local time of u32Time). */
std::string __Email_GetTimeText(uint32_t u32Language, uint32_t u32Time);
/* "PREFIX_YYYYMMDDhhmmss.jpg" of the local time of u32Time. */
std::string __Email_GetPicName(uint32_t u32Time, const char *pszPrefix);
/* The language file of an index (rooted), "" above 27. */
std::string __Email_LanguageFile(uint32_t u32Language);

/* ---- SMTP ---- */

/* A mail can go out with the settings: a sender, and a user name when
 * logging in. 0 or 102 (logged). */
uint32_t Email_CheckSender(const CFG_EMAIL_S &stCfg);
/* One SMTP transfer of the mail with the settings: the libcurl code. When
 * *pbAbort becomes true the transfer ends within about a second
 * (CURLE_ABORTED_BY_CALLBACK). */
uint32_t Email_Send(EMAIL_OBJ_S *pstMail, const CFG_EMAIL_S *pstCfg, uint32_t u32TimeoutSec,
                    const std::atomic<bool> *pbAbort = nullptr);

/* ---- Service ---- */

/* Start-up: the settings copy from the store; the send switch off. */
uint32_t Net_EmailInit();
/* A copy of the settings (and the send switch) under the settings lock. */
CFG_EMAIL_S Email_SettingsCopy(uint32_t *pu32SendSwitch);
/* Answers the object's request: type 2 for 0, else type 3 with the code. */
void Email_SendRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code);
uint32_t Email_SetEmailInfo(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t Email_QueryEmailInfo(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t Email_TestEmail(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t Email_ProcGuardPlan(VMP_MSG_OBJ_S *pstObj, void *pvMod);

/* ---- Alarm e-mail jobs ---- */

/* 3 x channels job nodes, one worker per channel (a running pool is
 * stopped first). 0 or 112 when a worker cannot start. */
uint32_t Email_JobPoolStart();
/* Workers joined, nodes freed (module removal). */
void Email_JobPoolStop();
/* Message 11005: a plain alarm mail queued (while the switch is on), and
 * for alarm types 1, 2, 4 and 5 with pictures asked for and a snapshot
 * action, one picture job per linked snapshot channel whose capture of 3
 * pictures the driver starts; the job waits 2 x interval + 5 s at most. */
uint32_t Email_AlarmUploadEmail(VMP_MSG_OBJ_S *pstObj, void *pvMod);
/* The platform's picture callback (kind 0x10): stores the picture in the
 * waiting job of its capture task. 0, 102 (no record), 104 (no memory),
 * 112 (no waiting job has the task id). */
uint32_t NET_LinkGrabPollCallBack(const BP_GRAB_RESULT_S *pstResult);

#endif
