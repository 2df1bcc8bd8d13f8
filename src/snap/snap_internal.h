/*
 * Inside the picture module "snap": the module object, the grab nodes and
 * the handlers of its command table. Handlers, events and the maintenance
 * command run in the module's context one at a time; the configuration
 * module reads the nodes through the counters of snap.h.
 */
#ifndef NVR_SNAP_SNAP_INTERNAL_H
#define NVR_SNAP_SNAP_INTERNAL_H

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "platform/drv/drv_snap.h"
#include "src/frame/core_mod.h"
#include "src/snap/snap.h"
#include "src/vmp_msg/vmp_msg.h"

#define SNAP_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

/* Status codes of the module's answers. */
constexpr uint32_t SNAP_E_DECODE = 50101;
constexpr uint32_t SNAP_E_STORE = 50102;
constexpr uint32_t SNAP_E_NO_TYPE = 50103;
constexpr uint32_t SNAP_E_NO_PIC = 50104;
constexpr uint32_t SNAP_E_SNAPSHOT = 51049;
constexpr uint32_t SNAP_E_ABILITY = 51320;

/* Grab kinds of 739 (IE 743's type). */
enum SNAP_GRAB_KIND_E : uint16_t {
    SNAP_GRAB_MOTION = 1,
    SNAP_GRAB_ALARM_IN = 2,
    SNAP_GRAB_VIDEO_LOSS = 5,
    SNAP_GRAB_MANUAL = 6,
    SNAP_GRAB_AUDIO = 9,
};

/* One picture backup (1806, 1810) or preview (1811) of a login. */
struct SNAP_BACKUP_NODE_S {
    uint32_t u32LoginId;
    uint32_t u32Handle;
};

/* Module state; C++ members live here because the module object itself is
 * zeroed memory. */
struct SNAP_CTRL_S {
    /* The configuration module reads the nodes from its own thread (the
     * counters of snap.h): the module changes them only under this lock,
     * and those readers take it. The module's own reads need none. */
    std::mutex mtxNode;
    std::vector<SNAP_GRAB_NODE_S> vecNode; /* empty: no snapshot support */
    uint32_t u32DrvAbility = 0;            /* channels the driver grabs at once */
    uint32_t u32MinGap = 0;                /* seconds */
    std::list<SNAP_BACKUP_NODE_S> lstBackup;  /* newest first */
    std::list<SNAP_BACKUP_NODE_S> lstPreview; /* newest first */
};

struct SNAP_MOD_S {
    CORE_MOD_S stMod;
    SNAP_CTRL_S *pstCtrl;
};

extern SNAP_MOD_S *g_pstSnap;

inline SNAP_CTRL_S &SnapCtrl() { return *g_pstSnap->pstCtrl; }
inline uint32_t SnapHmod() { return g_pstSnap->stMod.hModHandle; }
/* Held while the module changes a node (see SNAP_CTRL_S::mtxNode). */
inline std::unique_lock<std::mutex> SnapNodeWrite() { return std::unique_lock<std::mutex>(SnapCtrl().mtxNode); }

/* ---- Callers and answers (snap_grab.cpp) ---- */

/* The codec object's response with the code (a failure carries no IE);
 * returns the code. Without a response object the request header is
 * answered. */
uint32_t SNAP_Answer(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code);
/* A decoding failure: 105 for a client's request without IE 2, else
 * u32Code. */
uint32_t SNAP_DecodeFail(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code);
/* The caller's right on a channel: requests of other modules and of the
 * inner login pass; a client's request without IE 2 is 105. */
uint32_t SNAP_CheckRight(VMP_MSG_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S *pstUser, const VMP_RES_CODE_S *pstRes,
                         uint32_t u32Right);
void SNAP_OptLog(uint16_t u16Minor, const VMP_RES_CODE_S *pstRes, const VMP_USER_LOG_INFO_S *pstUser);

/* Every handler's start: the response made and the request decoded. The
 * message, or nullptr when the handler is done with *pu32Ret (a decoding
 * failure is answered with u32DecodeFail, or 105 for a client's request
 * without IE 2). */
template <class M>
M *SNAP_Open(VMP_MSG_OBJ_S *pstObj, uint32_t u32DecodeFail, uint32_t *pu32Ret)
{
    auto *pstMsg = VMP_As<M>(pstObj);
    if (VMP_CreateRspMsg(pstMsg, nullptr) != 0) {
        SNAP_LOG(BP_LOG_ERROR, SNAP_E_STORE, "[err:%u]Failed to creat rsp msg.", SNAP_E_STORE);
        *pu32Ret = SNAP_E_STORE;
        return nullptr;
    }
    const uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        SNAP_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Decode req failed.", u32Ret);
        *pu32Ret = SNAP_Answer(pstMsg, SNAP_DecodeFail(pstMsg, u32DecodeFail));
        return nullptr;
    }
    *pu32Ret = BP_OK;
    return pstMsg;
}

/* ---- Grab nodes (snap_grab.cpp) ---- */

uint32_t SNAP_Init();
uint32_t SNAP_GrabStatusCtrl(uint32_t u32Old, uint32_t u32New, uint32_t u32Type, SNAP_GRAB_NODE_S *pstNode);
uint32_t SNAP_GrabCtrl2Drv(uint32_t u32Cmd, uint32_t u32Type, SNAP_GRAB_NODE_S *pstNode, uint32_t u32Word,
                           DRV_SNAP_GRAB_PARA_S *pstBlock);
uint32_t SNAP_RedunGrabCtrl(uint32_t u32Flag, const VMP_RES_CODE_S *pstRes);
void SNAP_ProcDevOffline(const VMP_RES_CODE_S &stRes);
/* A login went offline: its picture backups are cancelled and its
 * previews stopped (snap_backup.cpp). */
void SNAP_ProcUserGone(uint32_t u32LoginId);
/* Driver quality of a quality code (0 -> 4, 2 -> 20, else 12). */
uint8_t SNAP_DrvQuality(uint8_t u8Code);

/* ---- Stored pictures (snap_store.cpp) ---- */

/* Client picture type (IE 651) -> driver mask and match-any flag. */
struct SNAP_PIC_TYPE_S {
    uint64_t u64Mask;
    uint32_t u32Any;
};
SNAP_PIC_TYPE_S SNAP_PicTypeToDrvType(uint32_t u32Type);
/* A search condition for channels, time and type ("001" host; at most
 * 128 channels). */
void SNAP_FillCond(DRV_SNAP_QUERY_COND_S *pst, const std::vector<VMP_RES_CODE_S> &vecChl, uint32_t u32Begin,
                   uint32_t u32End, SNAP_PIC_TYPE_S stType);
/* The begin of a search: pictures older than the automatic-deletion
 * limit are not searched. */
uint32_t SNAP_SearchBegin(uint32_t u32Begin);
/* Right u32Right on every channel of the list. */
uint32_t SNAP_CheckRights(VMP_MSG_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S *pstUser,
                          const std::vector<VMP_RES_CODE_S> &vecChl, uint32_t u32Right);

template <class T> std::vector<VMP_RES_CODE_S> SNAP_Codes(const T &stRun)
{
    std::vector<VMP_RES_CODE_S> vec;
    for (uint32_t i = 0; i < stRun.Count(); i++)
        vec.push_back(*stRun.At(i));
    return vec;
}

/* ---- Handlers ---- */

uint32_t SNAP_ProcGrabPlan(VMP_MSG_OBJ_S *pstObj, void *pvMod);          /* 11018 */
uint32_t SNAP_ProcAlarmLinkGrab(VMP_MSG_OBJ_S *pstObj, void *pvMod);     /* 739 */
uint32_t SNAP_ProcRedundancyStor(VMP_MSG_OBJ_S *pstObj, void *pvMod);    /* 11022 */
uint32_t SNAP_ProcSnapGrabCapQry(VMP_MSG_OBJ_S *pstObj, void *pvMod);    /* 615 */
uint32_t SNAP_ProcQryGrabStatus(VMP_MSG_OBJ_S *pstObj, void *pvMod);     /* 740 */
uint32_t SNAP_ProcGrabQryResCap(VMP_MSG_OBJ_S *pstObj, void *pvMod);     /* 741 */
uint32_t SNAP_ProcSetSnapParameter(VMP_MSG_OBJ_S *pstObj, void *pvMod);  /* 1800 */
uint32_t SNAP_ProcQuerySnapParameter(VMP_MSG_OBJ_S *pstObj, void *pvMod); /* 1801 */
uint32_t SNAP_ProcSnapGetPicInfo(VMP_MSG_OBJ_S *pstObj, void *pvMod);    /* 742 */
uint32_t SNAP_ProcQuerySnapInfo(VMP_MSG_OBJ_S *pstObj, void *pvMod);     /* 1805 */
uint32_t SNAP_ProcVodCacheStart(VMP_MSG_OBJ_S *pstObj, void *pvMod);     /* 1802 */
uint32_t SNAP_ProcVodQueryList(VMP_MSG_OBJ_S *pstObj, void *pvMod);      /* 1803 */
uint32_t SNAP_ProcVodCacheEnd(VMP_MSG_OBJ_S *pstObj, void *pvMod);       /* 1804 */
uint32_t SNAP_ProcGetAlarmPic(VMP_MSG_OBJ_S *pstObj, void *pvMod);       /* 1817 */
uint32_t SNAP_ProcGetSnapshot(VMP_MSG_OBJ_S *pstObj, void *pvMod);       /* 754 */
uint32_t SNAP_ProcSnapInfoBackup(VMP_MSG_OBJ_S *pstObj, void *pvMod);    /* 1806 */
uint32_t SNAP_ProcQueryBackupProcess(VMP_MSG_OBJ_S *pstObj, void *pvMod); /* 1807 */
uint32_t SNAP_ProcBackupCancel(VMP_MSG_OBJ_S *pstObj, void *pvMod);      /* 1808 */
uint32_t SNAP_ProcSetupWholeBackup(VMP_MSG_OBJ_S *pstObj, void *pvMod);  /* 1809 */
uint32_t SNAP_ProcWholeBackup(VMP_MSG_OBJ_S *pstObj, void *pvMod);       /* 1810 */
uint32_t SNAP_ProcSnapPreviewSetup(VMP_MSG_OBJ_S *pstObj, void *pvMod);  /* 1811 */
uint32_t SNAP_ProcSnapPreviewPlay(VMP_MSG_OBJ_S *pstObj, void *pvMod);   /* 1812 */
uint32_t SNAP_ProcSnapPreviewStop(VMP_MSG_OBJ_S *pstObj, void *pvMod);   /* 1813 */

#endif
