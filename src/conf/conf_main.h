/*
 * Module "conf": the state every Part of the configuration module shares,
 * its records, and the helpers its handlers use (common answer, enable
 * flags, passing a request on, sequence numbers).
 *
 * Everything runs in conf's dispatcher context except the NTP thread,
 * which uses only the module pointer and the request counter (atomic).
 */
#ifndef NVR_CONF_CONF_MAIN_H
#define NVR_CONF_CONF_MAIN_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/frame/core_dr_mode.h"
#include "src/frame/core_mod.h"
#include "src/frame/user_func.h"
#include "src/vmp_msg/vmp_msg.h"

#define CONF_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

/* ---- Codes ---- */
#define CONF_E_DECODE 50101u
#define CONF_E_ENCODE 50102u
#define CONF_E_NOT_IPC 50103u
#define CONF_E_NO_CODEC 50002u
#define CONF_E_CFG_GET 50201u
#define CONF_E_CFG_SET 50202u
#define CONF_E_LOG_QUERY 50211u
#define CONF_E_LOG_PAGE 50212u
#define CONF_E_BANDWIDTH 50712u

#define CONF_LOGIN_INNER 0xFFFFFFFFu
#define CONF_PROXY_KEEP_MS 15000u

/* ---- Configuration ids of the records conf owns ---- */
#define CFG_DEV_BASIC_CMD 13u
#define CFG_CHL_NAME_CMD 30u
#define CFG_CHL_AD_CMD 32u
#define CFG_VIDEOIN_MEDIA_CMD 33u
#define CFG_MOTION_ENABLE_CMD 35u
#define CFG_PRIVACY_MASK_ENABLE_CMD 38u
#define CFG_TAMPER_ENABLE_CMD 39u
#define CFG_VIDEO_LOSS_ENABLE_CMD 46u
#define CFG_ALARM_IN_ENABLE_CMD 59u
#define CFG_DEV_LANG_CMD 62u
#define CFG_DST_CMD 98u
#define CFG_STOR_STREAM_CMD 100u
#define CFG_DATE_FORMAT_CMD 112u
#define CFG_STREAM_AUDIO_CMD 138u
#define CFG_BUZZER_CMD 148u
#define CFG_ABNORMAL_AUDIO_ENABLE_CMD 150u
#define CFG_SYNC_IPC_TIME_CMD 154u
#define CFG_ONVIF_AUTH_CMD 157u
#define CFG_STOR_STREAM_MODE_CMD 199u
#define CFG_POS_DISPLAY_CMD 200u /* 28 bytes: how playback and backup draw POS text */
#define CFG_STREAM_TYPE_CMD 214u
#define CFG_SMART_ENCODE_CMD 215u

/* 13: device name and one device setting. */
struct __attribute__((packed)) CFG_DEV_BASIC_S {
    char szDevName[64];     /*  0 */
    uint8_t u8Setting;      /* 64 carried to and from IE 512 */
    uint8_t u8Reserved65;   /* 65 */
    uint8_t u8PanelLock;    /* 66 front-panel key lock (mt), 0 unlocked */
    uint8_t au8Reserved[5]; /* 67 */
};
static_assert(sizeof(CFG_DEV_BASIC_S) == 72);

/* 30: a channel's name, keyed by its resource code. */
struct __attribute__((packed)) CFG_CHL_NAME_S {
    VMP_RES_CODE_S stResCode; /* 0 key */
    char szName[64];          /* 8 */
};
static_assert(sizeof(CFG_CHL_NAME_S) == 72);

/* The 12-byte picture adjustment of a channel. */
struct __attribute__((packed)) CONF_DISPLAY_PARAM_S {
    uint8_t au8Display[4];  /* 0 brightness, contrast, saturation, fourth value (IE 521 bytes 0-3) */
    uint8_t au8Ext[5];      /* 4 IE 630 bytes 0-4 */
    uint8_t au8Reserved[3]; /* 9 */
};
static_assert(sizeof(CONF_DISPLAY_PARAM_S) == 12);

/* 32: a local channel's picture adjustment, keyed by its resource code. */
struct __attribute__((packed)) CFG_CHL_AD_S {
    VMP_RES_CODE_S stResCode;     /* 0 key */
    CONF_DISPLAY_PARAM_S stParam; /* 8 */
};
static_assert(sizeof(CFG_CHL_AD_S) == 20);

/* One stream slot's parameters (also the body of record 33). */
struct __attribute__((packed)) CONF_VIDEO_STREAM_S {
    uint8_t u8Slot;          /*  0 0 main, 1 sub, 2 local encoder, 3 third */
    uint8_t u8Status;        /*  1 1 on */
    uint8_t u8VencFormat;    /*  2 */
    uint8_t u8VidMode;       /*  3 */
    uint32_t u32Gop;         /*  4 */
    uint32_t u32BitRate;     /*  8 kbit/s */
    uint32_t u32Quality;     /* 12 */
    uint32_t u32FrameRate;   /* 16 */
    uint32_t u32Smooth;      /* 20 */
    uint16_t u16Width;       /* 24 */
    uint16_t u16Height;      /* 26 */
    uint8_t u8Reserved;      /* 28 written 0 */
    uint8_t u8RecStreamMode; /* 29 */
    uint8_t au8Reserved[2];  /* 30 */
};
static_assert(sizeof(CONF_VIDEO_STREAM_S) == 32);

/* 33: a local stream slot, keyed by resource code + slot byte. */
struct __attribute__((packed)) CFG_VIDEOIN_MEDIA_S {
    VMP_RES_CODE_S stResCode;    /* 0 key */
    CONF_VIDEO_STREAM_S stMedia; /* 8 key byte 8: the slot */
};
static_assert(sizeof(CFG_VIDEOIN_MEDIA_S) == 40);

/* 35, 38, 39, 46, 59, 150: an enable flag per resource code. */
struct __attribute__((packed)) CFG_ENABLE_FLAG_S {
    VMP_RES_CODE_S stResCode; /* 0 key */
    uint32_t u32Enable;       /* 8 */
};
static_assert(sizeof(CFG_ENABLE_FLAG_S) == 12);

/* 62: the user-interface language. */
struct __attribute__((packed)) CFG_DEV_LANG_S {
    uint8_t u8LangId;       /* 0 */
    uint8_t au8Reserved[3]; /* 1 */
};
static_assert(sizeof(CFG_DEV_LANG_S) == 4);

/* A DST change point: month 0-11, week 1-5 (5 last), weekday 0-6, hour. */
struct __attribute__((packed)) CONF_DST_POINT_S {
    uint8_t u8Month;   /* 0 */
    uint8_t u8Week;    /* 1 */
    uint8_t u8Weekday; /* 2 */
    uint8_t u8Hour;    /* 3 */
};
static_assert(sizeof(CONF_DST_POINT_S) == 4);

/* 98: the DST rule; start in standard, end in daylight time. */
struct __attribute__((packed)) CFG_DST_S {
    uint16_t u16Enable;       /* 0 1 on */
    uint16_t u16Bias;         /* 2 minutes */
    CONF_DST_POINT_S stStart; /* 4 */
    CONF_DST_POINT_S stEnd;   /* 8 */
};
static_assert(sizeof(CFG_DST_S) == 12);

/* 100: which stream a camera channel records. */
struct __attribute__((packed)) CFG_STOR_STREAM_S {
    VMP_RES_CODE_S stResCode; /* 0 key */
    uint8_t u8StorType;       /* 8 0 main, 1 sub, 2 third */
    uint8_t au8Reserved[3];   /* 9 */
};
static_assert(sizeof(CFG_STOR_STREAM_S) == 12);

/* 112: the date and time display format, passed through. */
struct __attribute__((packed)) CFG_DATE_FORMAT_S {
    uint16_t u16Value1;     /* 0 */
    uint16_t u16Value2;     /* 2 */
    uint8_t u8Value3;       /* 4 */
    uint8_t au8Reserved[3]; /* 5 */
};
static_assert(sizeof(CFG_DATE_FORMAT_S) == 8);

/* 138: a stream's audio word, keyed by bytes 13-14. */
struct __attribute__((packed)) CFG_STREAM_AUDIO_S {
    uint32_t u32Audio;       /*  0 */
    uint8_t au8Reserved[9];  /*  4 */
    uint8_t u8StreamIndex;   /* 13 key: 0-2 */
    uint8_t u8ChlIndex;      /* 14 key: u8ChlID - 1 */
    uint8_t u8Reserved;      /* 15 */
};
static_assert(sizeof(CFG_STREAM_AUDIO_S) == 16);

/* 148, 157, 214, 215: one 32-bit value. */
struct __attribute__((packed)) CFG_U32_S {
    uint32_t u32Value; /* 0 */
};
static_assert(sizeof(CFG_U32_S) == 4);

/* 154: keep the cameras' clocks in step. */
struct __attribute__((packed)) CFG_SYNC_IPC_TIME_S {
    uint32_t u32Flag;         /* 0 1 on */
    uint8_t au8Reserved[40];  /* 4 kept as stored */
};
static_assert(sizeof(CFG_SYNC_IPC_TIME_S) == 44);

/* 199: the record stream mode of a camera channel. */
struct __attribute__((packed)) CFG_STOR_STREAM_MODE_S {
    VMP_RES_CODE_S stResCode; /* 0 key */
    uint8_t u8Mode;           /* 8 */
    uint8_t au8Reserved[3];   /* 9 */
};
static_assert(sizeof(CFG_STOR_STREAM_MODE_S) == 12);

/* Descriptors of conf's records (static data), registered before Cfg_Init. */
const CFG_DESC_S *CONF_CfgDescs(uint32_t *pu32Num);

/* ---- The module ---- */

struct CONF_MOD_S {
    CORE_MOD_S stMod;                     /* first: the module object */
    std::atomic<uint32_t> u32ReqCounter;  /* inner sequence numbers and warrant IDs */
    CORE_DR_S *pstDr;                     /* parked proxy requests */
};

/* Set by registration; the NTP thread and the proxy reach the module here. */
extern CONF_MOD_S *gpstConfMod;

/* (counter & 0x0FFFFFFF) | (conf id << 28); the Next form advances it. */
uint32_t CONF_CurSeq();
uint32_t CONF_NextSeq();

/* The common answer without IEs: type 2 for 0, else type 3 with the
 * result as status. 102 without request; else the send result. */
uint32_t CONF_SendCommRsp(uint32_t hMod, BP_MSG_HEAD_S *pstReq, uint32_t u32Result);
/* Sends the codec object's response (type 2 status 0 for result 0, else
 * type 3 with the result and no IEs) and frees it. */
/* bVmpWords: a failed send is logged in the device and log queries'
 * words. */
void CONF_SendObjRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Result, bool bVmpWords = false);

/* Enable-flag records (35, 38, 39, 46, 59, 150) of local (16) and camera
 * (17) channels: 0, 102 for another device type, or the store's code. */
uint32_t __CONF_GetResCodeEnableFlag(const VMP_RES_CODE_S *pstResCode, uint32_t u32CfgId, uint32_t *pu32Flag);
uint32_t __CONF_SetResCodeEnableFlag(const VMP_RES_CODE_S *pstResCode, const uint32_t *pu32Enable,
                                     uint32_t u32CfgId, uint32_t *pu32Flag);

/* Passes a copy of the received request to another module synchronously:
 * 0 when it answered type 2, its status otherwise, 103 unknown module, or
 * the platform's code. */
uint32_t __CONF_VmpMsgToOther(const char *pszName, VMP_MSG_OBJ_S *pstObj, CORE_MOD_S *pstMod);
/* Passes a copy of the received request on asynchronously (answer not
 * awaited). 0, 103 or the platform's code. */
uint32_t CONF_PassOnAsync(const char *pszName, const BP_MSG_HEAD_S *pstReq);

/* Sends an encoded request object (built with no message) to the named
 * module asynchronously: header command, sequence number from the counter
 * (advanced when bAdvance), source conf. The object's request message is
 * freed in every case. 0, 103 or the platform's code. */
uint32_t CONF_SendInner(const char *pszName, uint16_t u16Command, VMP_MSG_OBJ_S *pstObj, bool bAdvance);
/* Encodes an inner request object built with no message; on failure its
 * half-made message is freed. 0 or the codec's code. */
uint32_t CONF_EncodeInner(VMP_MSG_OBJ_S *pstObj);
/* CONF_SendInner's counterpart, synchronously (the counter advanced): the answer's status, or
 * 103, or the platform's code (114 when the module does not answer within
 * u32TimeoutSec). */
uint32_t CONF_SendInnerSync(const char *pszName, uint16_t u16Command, VMP_MSG_OBJ_S *pstObj, uint32_t u32TimeoutSec);

/* Right check of a request's user (login id 0xFFFFFFFF always passes). */
uint32_t CONF_CheckAuth(const VMP_USER_LOG_INFO_S *pstUser, const VMP_RES_CODE_S *pstResCode, uint32_t u32Right);
/* Operation-log entry (major 3). */
void CONF_OptLog(uint16_t u16Minor, const VMP_RES_CODE_S *pstResCode, const VMP_USER_LOG_INFO_S *pstUser);

/* The opening of a set handler: decode (a failure is answered with
 * u32DecodeFail, or with the decoder's code when that is 0), the user's
 * configuration right (for IE 5's channel when kRightOnRes), and the
 * operation-log entry of u16Minor (none for 0; with IE 5's code when the
 * message has one). 0, or the code already answered. */
struct CONF_OPENING_LOG_S {
    /* The handler's own log line of a decode or right-check failure
     * (nullptr: the shared one). */
    void (*pfnDecodeFail)(uint32_t u32Ret, uint16_t u16Command) = nullptr;
    void (*pfnAuthFail)(uint32_t u32Ret) = nullptr;
};

template <bool kRightOnRes = false, class T>
uint32_t CONF_SetOpening(T *pstMsg, uint32_t u32DecodeFail, uint16_t u16Minor, const CONF_OPENING_LOG_S &stLog = {})
{
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        if (stLog.pfnDecodeFail != nullptr)
            stLog.pfnDecodeFail(u32Ret, pstMsg->pstReqMsg->u16Command);
        else
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg, command=%u, err=%u",
                     pstMsg->pstReqMsg->u16Command, u32Ret);
        const uint32_t u32Answer = u32DecodeFail != 0 ? u32DecodeFail : u32Ret;
        (void)CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Answer);
        return u32Answer;
    }
    const VMP_RES_CODE_S *pstRes = nullptr;
    if constexpr (requires { pstMsg->stResCode.Body(); })
        pstRes = pstMsg->stResCode.Body();
    u32Ret = CONF_CheckAuth(pstMsg->stUserLog.Body(), kRightOnRes ? pstRes : nullptr, USER_AUTH_CONFIG);
    if (u32Ret != 0) {
        if (stLog.pfnAuthFail != nullptr)
            stLog.pfnAuthFail(u32Ret);
        else
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to check auth, err[%d]", static_cast<int>(u32Ret));
        (void)CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        return u32Ret;
    }
    if (u16Minor != 0)
        CONF_OptLog(u16Minor, pstRes, pstMsg->stUserLog.Body());
    return BP_OK;
}

/* The opening of a query: decode, a failure answered with 50101. 0, or
 * the code already answered. */
template <class T>
uint32_t CONF_QueryOpening(T *pstMsg)
{
    const uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", pstMsg->pstReqMsg->u16Command);
        (void)CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, CONF_E_DECODE);
        return CONF_E_DECODE;
    }
    return 0;
}

/* The targets of a set request: IE 5, then every IE 7 entry in order. */
template <class T>
std::vector<VMP_RES_CODE_S> CONF_Targets(const T *pstMsg)
{
    std::vector<VMP_RES_CODE_S> vec{*pstMsg->stResCode.Body()};
    /* The IE 7 run goes by three names among the codecs. */
    const auto &stRun = [pstMsg]() -> const auto & {
        if constexpr (requires { pstMsg->stCopyTo.Count(); })
            return pstMsg->stCopyTo;
        else if constexpr (requires { pstMsg->stExtraRes.Count(); })
            return pstMsg->stExtraRes;
        else
            return pstMsg->stCopyToChl;
    }();
    for (uint32_t i = 0; i < stRun.Count(); i++)
        vec.push_back(*stRun.At(i));
    return vec;
}

/* printf into a string, for the maintenance prints. */
std::string CONF_MtPrintf(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));

/* Copies a text into a field with a bound, last byte forced 0. */
void CONF_CopyText(char *pszDst, size_t ulDstSize, const char *pszSrc, size_t ulSrcMax);

/* PTZ value per video channel (index u8ChlID - 1; 255 unknown), filled at
 * start-up from the analog channels' PTZ records (id 56). Set and get
 * only for u8ResType 1, u8DevType 16 or 17 and a channel in range; the
 * get answers 255 otherwise. conf's context. */
#define CFG_PTZ_CMD 56u
uint32_t CONF_InitChlPtzValue();
void CONF_SetChlPtzValue(const VMP_RES_CODE_S *pstResCode, uint32_t u32Value);
uint32_t CONF_GetChlPtzValue(const VMP_RES_CODE_S *pstResCode);
/* Index of the 24-byte entry whose byte 4 is the code's u8ChlID: 0; 101
 * without code or array; 112 ("Failed to find OSD Chl!") when none. */
uint32_t CONF_FindChl(const VMP_RES_CODE_S *pstResCode, const uint8_t *pu8Entries, uint32_t u32Count,
                      uint8_t *pu8Index);

/* ---- Entry points of conf's files used by the module frame ---- */
uint32_t CONF_TimeDstInit();
uint32_t CONF_Proxy_Init(CONF_MOD_S *pstConf);
uint32_t Conf_VP_Init(CORE_MOD_S *pstMod);
void Conf_VP_ProcEvent(const VMP_RES_CODE_S *pstResCode, uint32_t u32Minor);

#endif
