/*
 * The camera device object (`OAG_DEV_S`: 86 operation slots, base data, then
 * the data of its access kind) and the channel object (`OAG_CHL_S`: 72 slots
 * and base data) behind the device API. Callers never call a slot directly:
 * the `Dev_*` dispatchers and `Chl_*` wrappers answer a fixed value for an
 * empty slot, which is how a kind says it does not offer an operation.
 *
 * Kinds extend the records by derivation; objects are made and released only
 * through the kind tables by access type.
 */
#ifndef NVR_OAG_OAG_DEV_BASE_H
#define NVR_OAG_OAG_DEV_BASE_H

#include <cstdint>
#include <mutex>
#include <new>

#include "platform/bp/bp_vector.h"
#include "src/oag/oag_dev.h"
#include "src/sip/sgc_camera.h"

struct OAG_DEV_S;
struct OAG_CHL_S;

#define OAG_E_NOT_OFFERED 50004u
#define OAG_E_DEV_NOT_CREATED 51030u
#define OAG_E_NOT_CONNECTED 51031u
#define OAG_E_SET_CFG 51034u
#define OAG_E_CLOSE_CHL 51037u
#define OAG_E_DATA_CHL 51039u
#define OAG_E_NO_HANDLE 51040u
#define OAG_E_PTZ_CMD 51041u
#define OAG_E_PNP_NOT_READY 51043u
#define OAG_E_SET_TIME 51044u
#define OAG_E_DRV_INIT 51024u
#define OAG_E_SGC_NO_LOGIN 51202u

/* What `_OpenDev` receives (built by `OAG_DRV_OpenDevice`). */
struct OAG_DEV_OPEN_PARAM_S {
    OAG_DEV_PARAM_S *pstParam;
    void *pvAlarmCfg;     /* the 32-row alarm topic table */
    uint8_t u8ChlNum;     /* out: the camera's channel count */
    uint32_t u32ChlIndex; /* recorder channel number */
};

/* One entry of the handle table; a stream handle is its index. */
struct OAG_HANDLE_INFO_S {
    int32_t lChlNo;  /* device channel number */
    uint32_t u32Kind; /* OAG_CHL_TYPE_E */
    uint32_t u32InUse;
};

/* ---- Device slots by signature ---- */
typedef uint32_t (*OAG_DEV_OP_PF)(OAG_DEV_S *pstDev);
/* A configuration slot: the channel index (or the extra word of get codes
 * 34 and 48) and the caller's argument or output. */
typedef uint32_t (*OAG_DEV_CFG_PF)(OAG_DEV_S *pstDev, int32_t lArg, void *pvArg);
typedef void (*OAG_DEV_CFGV_PF)(OAG_DEV_S *pstDev, int32_t lArg, void *pvArg);

struct OAG_DEV_SLOTS_S {
    uint32_t (*_OpenDev)(OAG_DEV_S *, OAG_DEV_OPEN_PARAM_S *);
    OAG_DEV_OP_PF _CloseDev;
    OAG_DEV_OP_PF _Reserved;
    OAG_DEV_CFG_PF _GetResInfo;
    OAG_DEV_OP_PF _IsConnected;
    OAG_DEV_CFG_PF _SetAlarm;
    OAG_DEV_CFG_PF _SetDateAndTime;
    OAG_DEV_CFG_PF _ResetAlarm;
    OAG_DEV_CFGV_PF _ClearAlarmControl;
    OAG_DEV_CFGV_PF _RebootIpc;
    OAG_DEV_CFG_PF _SetEnv;
    OAG_DEV_OP_PF _UnInitDev;
    int32_t (*_GetFirstChlNo)(OAG_DEV_S *);
    OAG_CHL_S *(*_GetChannel)(OAG_DEV_S *, int32_t lChlNo);
    void (*_SetChannel)(OAG_DEV_S *, int32_t lChlNo, OAG_CHL_S *pstChl);
    void (*_DelChannel)(OAG_DEV_S *, int32_t lChlNo);
    uint32_t (*_IsChannelEmpty)(OAG_DEV_S *);
    void (*_SetDevCode)(OAG_DEV_S *, const char *);
    void (*_SetServiceUrl)(OAG_DEV_S *, const char *);
    const char *(*_GetDevCode)(OAG_DEV_S *);
    void (*_SetOpened)(OAG_DEV_S *, uint32_t);
    void (*_SetUserPwd)(OAG_DEV_S *, const char *, const char *);
    void (*_SetAddr)(OAG_DEV_S *, const char *, uint16_t);
    const char *(*_GetAddr)(OAG_DEV_S *);
    int32_t (*_GetOpenState)(OAG_DEV_S *);
    int32_t (*_AllocHandle)(OAG_DEV_S *, int32_t lChlNo, uint32_t u32Kind);
    void (*_FreeHandle)(OAG_DEV_S *, int32_t lHandle);
    void (*_GetChanTypeInfo)(OAG_DEV_S *, int32_t lHandle, OAG_HANDLE_INFO_S *pstInfo);
    OAG_DEV_CFG_PF _GetDevBasicInfo;
    OAG_DEV_CFG_PF _SetDevBasicInfo;
    OAG_DEV_CFG_PF _SetAlarmInfo;
    void (*_SetDevFlag)(OAG_DEV_S *, uint32_t);
    int32_t (*_GetDevFlag)(OAG_DEV_S *);
    OAG_DEV_CFG_PF _SetVideoStream;
    OAG_DEV_CFG_PF _SetMovDetect;
    OAG_DEV_CFG_PF _GetMovDetect;
    OAG_DEV_CFG_PF _SetTamperProof;
    OAG_DEV_CFG_PF _GetTamperProof;
    OAG_DEV_CFG_PF _SetPrivacyMask;
    OAG_DEV_CFG_PF _GetPrivacyMask;
    OAG_DEV_CFG_PF _SetDisplayParam;
    OAG_DEV_CFG_PF _SetOSDInfo;
    OAG_DEV_CFG_PF _SetAlarmInput;
    OAG_DEV_CFG_PF _SetAlarmOutput;
    OAG_DEV_CFG_PF _SetDevIpCfg;
    OAG_DEV_CFG_PF _SetDevImageTemplate;
    OAG_DEV_CFG_PF _GetDevImageTemplate;
    OAG_DEV_CFG_PF _GetDisplayParam;
    OAG_DEV_CFG_PF _SetDst;
    OAG_DEV_CFG_PF _SetStreamMode;
    OAG_DEV_CFG_PF _SetIpcFactoryDefault;
    OAG_DEV_CFG_PF _GetAlarmInfo;
    OAG_DEV_CFG_PF _GetIpcCap;
    OAG_DEV_CFG_PF _UpgradeIpc;
    OAG_DEV_CFG_PF _UpgradeIpcStat;
    void (*_SetIpcChlIndex)(OAG_DEV_S *, uint32_t);
    OAG_DEV_CFG_PF _CreatePreset;
    OAG_DEV_CFG_PF _CreateCruise;
    OAG_DEV_CFG_PF _ModifyDevBasicConf;
    OAG_DEV_CFG_PF _SetSgcDevIp;
    OAG_DEV_CFG_PF _SetConnectParam;
    OAG_DEV_CFG_PF _SetDevCamInfo;
    OAG_DEV_CFG_PF _ActAlarmOut;
    OAG_DEV_CFG_PF _GetAdvancedImage;
    OAG_DEV_CFG_PF _SetAdvancedImage;
    OAG_DEV_CFG_PF _SetDefaultImage;
    OAG_DEV_CFG_PF _GetConnectParam;
    OAG_DEV_CFG_PF _GetAudioDetect;
    OAG_DEV_CFG_PF _SetAudioDetect;
    uint32_t (*_GetSnapshot)(OAG_DEV_S *, const char *pszLoc, int32_t lStream, char *pszOut);
    OAG_DEV_CFG_PF _GetRecordFiles;
    OAG_DEV_CFG_PF _SetDisconnectStore;
    OAG_DEV_CFG_PF _GetSmartBasicInfo;
    OAG_DEV_CFG_PF _SetSmartBasicInfo;
    OAG_DEV_CFG_PF _GetLineCrossDetect;
    OAG_DEV_CFG_PF _SetLineCrossDetect;
    OAG_DEV_CFG_PF _GetFieldDetect;
    OAG_DEV_CFG_PF _SetFieldDetect;
    OAG_DEV_CFG_PF _GetFaceDetect;
    OAG_DEV_CFG_PF _SetFaceDetect;
    OAG_DEV_CFG_PF _GetPeopleCount;
    OAG_DEV_CFG_PF _SetPeopleCount;
    OAG_DEV_CFG_PF _SetFishEyeConfig;
    OAG_DEV_CFG_PF _GetVideoEncFromRemote;
    OAG_DEV_CFG_PF _SetVideoMode;
    OAG_DEV_CFG_PF _SetPtzGuard;
};
static_assert(sizeof(OAG_DEV_SLOTS_S) == 86 * sizeof(void *));

struct OAG_DEV_S : OAG_DEV_SLOTS_S {
    std::mutex mtxObj;            /* guards the handle table */
    BP_VECTOR_S *pstChlVec;       /* OAG_DEV_CHL_ENTRY_S in registration order */
    BP_VECTOR_S *pstHandleVec;    /* OAG_HANDLE_INFO_S; a handle is its index */
    uint32_t u32Opened;
    uint32_t bDevAlarmOn;
    char szDevCode[32];
    char szUserName[64];
    char szPassword[64];
    char szAddress[40];
    char szServiceUrl[256];
    uint16_t u16Port;
    int32_t lOpenState;
    int32_t lSecondState;
    uint32_t u32DevFlag;
    uint8_t u8AccessType;   /* OAG_LINEIN_TYPE_E */
    uint8_t u8PnpFlag;      /* u8AddType of the channel record */
    uint8_t u8IpcChlIndex;  /* camera channel number less 1 */
    uint8_t u8IpcChlNum;

    virtual ~OAG_DEV_S() = default;
};

/* ---- Device object (oag_dev_base.cpp) ---- */

OAG_DEV_S *OAG_DEV_Transmigration_SpawnByType(uint32_t u32Type);
/* Frees every element of a vector of BP_MEM allocations, then the vector. */
void OAG_VectorFreeAll(BP_VECTOR_S **ppstVec);
void OAG_DEV_Transmigration_KillByType(uint32_t u32Type, OAG_DEV_S *pstDev);
/* Tests: a kind of their own for an access type (both nullptr: the table's
 * row again). Set while no camera of that type is open. */
void OAG_DEV_SetTestKind(uint32_t u32Type, OAG_DEV_S *(*pfnCreate)(), void (*pfnDestroy)(OAG_DEV_S *));
uint32_t OAG_DEV_Base_Init(OAG_DEV_S *pstDev);
void OAG_DEV_Base_Destroy(OAG_DEV_S *pstDev);

/* Slot bodies the kinds share: a setting with nothing to do, one the kind
 * does not offer, and a first channel number of 1 or 0. */
inline uint32_t OAG_DEV_CfgZero(OAG_DEV_S *, int32_t, void *) { return BP_OK; }
inline uint32_t OAG_DEV_CfgNotOffered(OAG_DEV_S *, int32_t, void *) { return OAG_E_NOT_OFFERED; }
inline int32_t OAG_DEV_FirstChlOne(OAG_DEV_S *) { return 1; }
inline int32_t OAG_DEV_FirstChlZero(OAG_DEV_S *) { return 0; }

/* Dispatchers: the slot's result, or the empty-slot value. */
uint32_t Dev_OpenDev(OAG_DEV_S *pstDev, OAG_DEV_OPEN_PARAM_S *pstOpen);
uint32_t Dev_CloseDev(OAG_DEV_S *pstDev);
uint32_t Dev_Reserved(OAG_DEV_S *pstDev);
uint32_t Dev_IsConnected(OAG_DEV_S *pstDev);
uint32_t Dev_UnInitDev(OAG_DEV_S *pstDev);
int32_t Dev_GetFirstChlNo(OAG_DEV_S *pstDev);
OAG_CHL_S *Dev_GetChannel(OAG_DEV_S *pstDev, int32_t lChlNo);
void Dev_SetChannel(OAG_DEV_S *pstDev, int32_t lChlNo, OAG_CHL_S *pstChl);
void Dev_DelChannel(OAG_DEV_S *pstDev, int32_t lChlNo);
uint32_t Dev_IsChannelEmpty(OAG_DEV_S *pstDev);
void Dev_SetDevCode(OAG_DEV_S *pstDev, const char *pszCode);
void Dev_SetServiceUrl(OAG_DEV_S *pstDev, const char *pszUrl);
const char *Dev_GetDevCode(OAG_DEV_S *pstDev);
void Dev_SetOpened(OAG_DEV_S *pstDev, uint32_t u32Opened);
void Dev_SetUserPwd(OAG_DEV_S *pstDev, const char *pszUser, const char *pszPwd);
void Dev_SetAddr(OAG_DEV_S *pstDev, const char *pszAddr, uint16_t u16Port);
const char *Dev_GetAddr(OAG_DEV_S *pstDev);
int32_t Dev_GetOpenState(OAG_DEV_S *pstDev);
int32_t Dev_AllocHandle(OAG_DEV_S *pstDev, int32_t lChlNo, uint32_t u32Kind);
void Dev_FreeHandle(OAG_DEV_S *pstDev, int32_t lHandle);
void Dev_GetChanTypeInfo(OAG_DEV_S *pstDev, int32_t lHandle, OAG_HANDLE_INFO_S *pstInfo);
void Dev_SetDevFlag(OAG_DEV_S *pstDev, uint32_t u32Flag);
int32_t Dev_GetDevFlag(OAG_DEV_S *pstDev);
void Dev_SetIpcChlIndex(OAG_DEV_S *pstDev, uint32_t u32ChlNo);
uint32_t Dev_GetSnapshot(OAG_DEV_S *pstDev, const char *pszLoc, int32_t lStream, char *pszOut);
void Dev_ClearAlarmControl(OAG_DEV_S *pstDev, int32_t lArg, void *pvArg);
void Dev_RebootIpc(OAG_DEV_S *pstDev, int32_t lArg, void *pvArg);
#define OAG_DEV_CFG_DISPATCHERS(X)                                                                                    \
    X(GetResInfo, _GetResInfo) X(SetAlarm, _SetAlarm) X(SetDateAndTime, _SetDateAndTime) X(ResetAlarm, _ResetAlarm)    \
    X(SetEnv, _SetEnv) X(GetDevBasicInfo, _GetDevBasicInfo) X(SetDevBasicInfo, _SetDevBasicInfo)                       \
    X(SetAlarmInfo, _SetAlarmInfo) X(SetVideoStream, _SetVideoStream) X(SetMovDetect, _SetMovDetect)                   \
    X(GetMovDetectInfo, _GetMovDetect) X(SetTamperProof, _SetTamperProof) X(GetTamperProofInfo, _GetTamperProof)       \
    X(SetPrivacyMask, _SetPrivacyMask) X(GetPrivacyMaskInfo, _GetPrivacyMask) X(SetDisplayParam, _SetDisplayParam)     \
    X(SetOSDInfo, _SetOSDInfo) X(SetAlarmInput, _SetAlarmInput) X(SetAlarmOutput, _SetAlarmOutput)                     \
    X(SetDevIpCfg, _SetDevIpCfg) X(SetDevImageTemplate, _SetDevImageTemplate)                                          \
    X(GetDevImageTemplate, _GetDevImageTemplate) X(GetDisplayParam, _GetDisplayParam) X(SetDst, _SetDst)               \
    X(SetStreamMode, _SetStreamMode) X(SetIpcFactoryDefault, _SetIpcFactoryDefault) X(GetAlarmInfo, _GetAlarmInfo)     \
    X(GetIpcCap, _GetIpcCap) X(UpgradeIpc, _UpgradeIpc) X(UpgradeIpcStat, _UpgradeIpcStat)                             \
    X(CreatePreset, _CreatePreset) X(CreateCruise, _CreateCruise) X(ModifyDevBasicConf, _ModifyDevBasicConf)           \
    X(SetSgcDevIp, _SetSgcDevIp) X(SetConnectParam, _SetConnectParam) X(SetDevCamInfo, _SetDevCamInfo)                 \
    X(ActAlarmOut, _ActAlarmOut) X(GetAdvancedImage, _GetAdvancedImage) X(SetAdvancedImage, _SetAdvancedImage)         \
    X(SetDefaultImage, _SetDefaultImage) X(GetConnectParam, _GetConnectParam) X(GetAudioDetect, _GetAudioDetect)       \
    X(SetAudioDetect, _SetAudioDetect) X(GetRecordFiles, _GetRecordFiles) X(SetDisconnectStore, _SetDisconnectStore)   \
    X(GetSmartBasicInfo, _GetSmartBasicInfo) X(SetSmartBasicInfo, _SetSmartBasicInfo)                                  \
    X(GetLineCrossDetect, _GetLineCrossDetect) X(SetLineCrossDetect, _SetLineCrossDetect)                              \
    X(GetFieldDetect, _GetFieldDetect) X(SetFieldDetect, _SetFieldDetect) X(GetFaceDetect, _GetFaceDetect)             \
    X(SetFaceDetect, _SetFaceDetect) X(GetPeopleCount, _GetPeopleCount) X(SetPeopleCount, _SetPeopleCount)             \
    X(SetFishEyeConfig, _SetFishEyeConfig) X(GetVideoEncFromRemote, _GetVideoEncFromRemote)                            \
    X(SetVideoMode, _SetVideoMode) X(SetPtzGuard, _SetPtzGuard)
#define OAG_DEV_DECLARE_CFG(name, slot) uint32_t Dev_##name(OAG_DEV_S *pstDev, int32_t lArg, void *pvArg);
OAG_DEV_CFG_DISPATCHERS(OAG_DEV_DECLARE_CFG)
#undef OAG_DEV_DECLARE_CFG

/* ---- Channel object ---- */

typedef uint32_t (*OAG_CHL_RSV3_PF)(OAG_CHL_S *, OAG_DEV_S *, uint32_t, uint32_t, uint32_t);
typedef uint32_t (*OAG_CHL_RSV2_PF)(OAG_CHL_S *, OAG_DEV_S *, uint32_t, uint32_t);
typedef uint32_t (*OAG_CHL_MOVE_PF)(OAG_CHL_S *, OAG_DEV_S *, uint32_t u32Speed, uint32_t u32Stop);
typedef uint32_t (*OAG_CHL_MOVE2_PF)(OAG_CHL_S *, OAG_DEV_S *, uint32_t u32Pan, uint32_t u32Tilt, uint32_t u32Stop);
typedef uint32_t (*OAG_CHL_LENS_PF)(OAG_CHL_S *, OAG_DEV_S *, uint32_t u32Speed, uint32_t u32Dir, uint32_t u32Stop);
typedef uint32_t (*OAG_CHL_AUX_PF)(OAG_CHL_S *, OAG_DEV_S *, uint32_t u32Speed, uint32_t u32Off);
typedef uint32_t (*OAG_CHL_NUM_PF)(OAG_CHL_S *, OAG_DEV_S *, uint32_t u32No);
typedef uint32_t (*OAG_CHL_REC_PF)(OAG_CHL_S *, OAG_DEV_S *, void *pvRec);
typedef void (*OAG_CHL_DEV_PF)(OAG_CHL_S *, OAG_DEV_S *);

struct OAG_CHL_SLOTS_S {
    OAG_CHL_RSV3_PF _reserved0;
    uint32_t (*_setupChl)(OAG_CHL_S *, OAG_DEV_S *, void *pvParam, uint32_t u32Word, int32_t *plHandle);
    uint32_t (*_startChl)(OAG_CHL_S *, OAG_DEV_S *, void *pvParam, uint32_t u32Word, int32_t lHandle);
    uint32_t (*_closeChl)(OAG_CHL_S *, OAG_DEV_S *, void *pvParam, int32_t lHandle);
    OAG_CHL_DEV_PF _clearChl;
    OAG_CHL_DEV_PF _destroyChl;
    OAG_CHL_RSV2_PF _reserved1;
    OAG_CHL_S *(*_getVirtualChan)(OAG_CHL_S *, uint32_t u32Key);
    void (*_setVirtualChan)(OAG_CHL_S *, uint32_t u32Key, OAG_CHL_S *pstChl);
    void (*_delVirtualChan)(OAG_CHL_S *, uint32_t u32Key);
    uint32_t (*_isVirtualChanEmpty)(OAG_CHL_S *);
    uint32_t (*_isIdle)(OAG_CHL_S *);
    void (*_setName)(OAG_CHL_S *, const char *);
    void (*_setIndex)(OAG_CHL_S *, int32_t);
    void (*_setType)(OAG_CHL_S *, uint32_t);
    OAG_CHL_MOVE_PF _up, _down, _right, _left;
    OAG_CHL_MOVE2_PF _upleft, _downleft, _upright, _downright;
    OAG_CHL_MOVE2_PF _uprightTele, _downrightTele, _uprightWide, _downrightWide;
    OAG_CHL_MOVE2_PF _upleftTele, _downleftTele, _upleftWide, _downleftWide;
    OAG_CHL_MOVE2_PF _upTele, _downTele, _upWide, _downWide;
    OAG_CHL_MOVE2_PF _rightTele, _leftTele, _rightWide, _leftWide;
    OAG_CHL_LENS_PF _zoom, _iris, _focus;
    OAG_CHL_AUX_PF _brush, _light, _heat, _infrared;
    OAG_CHL_RSV2_PF _reserved2;
    OAG_CHL_NUM_PF _stop;
    OAG_CHL_REC_PF _setPos;
    OAG_CHL_NUM_PF _clearPos, _gotoPos;
    OAG_CHL_RSV3_PF _reserved3, _reserved4, _reserved5, _reserved6;
    OAG_CHL_REC_PF _cruiseSet;
    OAG_CHL_NUM_PF _cruiseDel, _runCruise, _stopCruise;
    OAG_CHL_REC_PF _zoomLocation, _zoomAmplify, _zoomNarrow;
    void (*_setOwner)(OAG_CHL_S *, OAG_DEV_S *);
    void (*_reserved7)(OAG_CHL_S *);
    uint32_t (*_isTimeout)(OAG_CHL_S *, uint32_t u32Ms, uint32_t u32Flag);
    void (*_stampTime)(OAG_CHL_S *);
    OAG_CHL_REC_PF _synChlIFrame;
    OAG_CHL_NUM_PF _startTrackRecord, _stopTrackRecord, _startTrack, _stopTrack;
    OAG_CHL_AUX_PF _snowRemoval;
};
static_assert(sizeof(OAG_CHL_SLOTS_S) == 72 * sizeof(void *));

struct OAG_CHL_S : OAG_CHL_SLOTS_S {
    char szDevCode[32];
    int32_t lChanIndex;
    uint32_t ulChanType;       /* OAG_CHL_TYPE_E of a data channel */
    uint32_t ulReferredCount;  /* starts of a live or talk data channel */
    int32_t lHandle;           /* not used */
    uint32_t m_u32RealCount;   /* starts of a real-data or talk data object */
    OAG_DEV_S *pstDev;
    uint32_t stStampTime[2];   /* seconds, microseconds */
    uint32_t bTimeOutFlag;
    BP_VECTOR_S *pVirtualChanVec; /* OAG_CHL_NODE_S */

    virtual ~OAG_CHL_S() = default;
};

struct OAG_CHL_NODE_S {
    uint32_t u32Key;
    OAG_CHL_S *pstChl;
};

/* ---- Channel object (oag_chl_base.cpp) ---- */


void OAG_CHL_Init(OAG_CHL_S *pstChl);
void OAG_CHL_Free(OAG_CHL_S *pstChl);
/* A new channel object of a kind: zeroed, base-initialised; none without
 * memory or vector. */
template <typename T>
T *OAG_CHL_New()
{
    T *pst = new (std::nothrow) T();
    if (pst == nullptr)
        return nullptr;
    OAG_CHL_Init(pst);
    if (pst->pVirtualChanVec == nullptr) {
        delete pst;
        return nullptr;
    }
    return pst;
}
OAG_CHL_S *OAG_CHL_Transmigration_SpawnByType(uint32_t u32Type);
void OAG_CHL_Transmigration_KillByType(uint32_t u32Type, OAG_CHL_S *pstChl);
OAG_CHL_S *OAG_REAL_Transmigration_SpawnByType(uint32_t u32Type);
void OAG_REAL_Transmigration_KillByType(uint32_t u32Type, OAG_CHL_S *pstChl);
/* The first node of a key in a node vector (positions may be empty). */
OAG_CHL_NODE_S *OAG_CHL_FindNode(BP_VECTOR_S *pstVec, uint32_t u32Key);
/* Removes a node from its vector and frees it. */
void OAG_CHL_DropNode(BP_VECTOR_S *pstVec, OAG_CHL_NODE_S *pstNode);
/* The clear of every device channel kind: clear and destroy each attached
 * channel, drop its node. */
void OAG_CHL_DevClear(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev);
void OAG_CHL_DevDestroy(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev);

uint32_t Chl_reserved0(OAG_CHL_S *, OAG_DEV_S *, uint32_t, uint32_t, uint32_t);
uint32_t Chl_setupChl(OAG_CHL_S *, OAG_DEV_S *, void *pvParam, uint32_t u32Word, int32_t *plHandle);
uint32_t Chl_startChl(OAG_CHL_S *, OAG_DEV_S *, void *pvParam, uint32_t u32Word, int32_t lHandle);
uint32_t Chl_closeChl(OAG_CHL_S *, OAG_DEV_S *, void *pvParam, int32_t lHandle);
void Chl_clearChl(OAG_CHL_S *, OAG_DEV_S *);
void Chl_destroyChl(OAG_CHL_S *, OAG_DEV_S *);
OAG_CHL_S *Chl_getVirtualChan(OAG_CHL_S *, uint32_t u32Key);
void Chl_setVirtualChan(OAG_CHL_S *, uint32_t u32Key, OAG_CHL_S *pstChl);
void Chl_delVirtualChan(OAG_CHL_S *, uint32_t u32Key);
uint32_t Chl_isVirtualChanEmpty(OAG_CHL_S *);
void Chl_setName(OAG_CHL_S *, const char *);
void Chl_setIndex(OAG_CHL_S *, int32_t);
void Chl_setType(OAG_CHL_S *, uint32_t);
void Chl_setOwner(OAG_CHL_S *, OAG_DEV_S *);
uint32_t Chl_isTimeout(OAG_CHL_S *, uint32_t u32Ms, uint32_t u32Flag);
void Chl_stampTime(OAG_CHL_S *);
#define OAG_CHL_WRAPPERS(MOVE, MOVE2, LENS, AUX, NUM, REC)                                                            \
    MOVE(up) MOVE(down) MOVE(right) MOVE(left) MOVE2(upleft) MOVE2(downleft) MOVE2(upright) MOVE2(downright)          \
    MOVE2(uprightTele) MOVE2(downrightTele) MOVE2(uprightWide) MOVE2(downrightWide) MOVE2(upleftTele)                 \
    MOVE2(downleftTele) MOVE2(upleftWide) MOVE2(downleftWide) MOVE2(upTele) MOVE2(downTele) MOVE2(upWide)             \
    MOVE2(downWide) MOVE2(rightTele) MOVE2(leftTele) MOVE2(rightWide) MOVE2(leftWide) LENS(zoom) LENS(iris)           \
    LENS(focus) AUX(brush) AUX(light) AUX(heat) AUX(infrared) AUX(snowRemoval) NUM(stop) REC(setPos) NUM(clearPos)    \
    NUM(gotoPos) REC(cruiseSet) NUM(cruiseDel) NUM(runCruise) NUM(stopCruise) REC(zoomLocation) REC(zoomAmplify)      \
    REC(zoomNarrow) REC(synChlIFrame) NUM(startTrackRecord) NUM(stopTrackRecord) NUM(startTrack) NUM(stopTrack)
#define OAG_CHL_DECL_MOVE(n) uint32_t Chl_##n(OAG_CHL_S *, OAG_DEV_S *, uint32_t, uint32_t);
#define OAG_CHL_DECL_MOVE2(n) uint32_t Chl_##n(OAG_CHL_S *, OAG_DEV_S *, uint32_t, uint32_t, uint32_t);
#define OAG_CHL_DECL_NUM(n) uint32_t Chl_##n(OAG_CHL_S *, OAG_DEV_S *, uint32_t);
#define OAG_CHL_DECL_REC(n) uint32_t Chl_##n(OAG_CHL_S *, OAG_DEV_S *, void *);
OAG_CHL_WRAPPERS(OAG_CHL_DECL_MOVE, OAG_CHL_DECL_MOVE2, OAG_CHL_DECL_MOVE2, OAG_CHL_DECL_MOVE, OAG_CHL_DECL_NUM,
                 OAG_CHL_DECL_REC)
#undef OAG_CHL_DECL_MOVE
#undef OAG_CHL_DECL_MOVE2
#undef OAG_CHL_DECL_NUM
#undef OAG_CHL_DECL_REC

/* The stubs of data channels and real-data objects (every non-stream slot). */
void OAG_CHL_FillDataStubs(OAG_CHL_S *pstChl);

/* Device channel kinds and data channels. */
OAG_CHL_S *Chl_CreatDevRtspChl();
OAG_CHL_S *Chl_CreatDevSgcChl();
/* ONVIF and private-extension device channels (oag_dev_chl_onvif.cpp). */
OAG_CHL_S *Chl_CreatDevOnvifChl();
OAG_CHL_S *Chl_CreatDevPrivateChl();
OAG_CHL_S *Chl_CreatRealdataChl();
uint32_t Chl_DestroyRealdataChl(OAG_CHL_S *pstChl);
OAG_CHL_S *Chl_CreatRtspRealdata();
OAG_CHL_S *Chl_CreatOnvifRealdata();
OAG_CHL_S *Chl_CreatPrivateRealdata();
OAG_CHL_S *Chl_CreatSgcRealdata();
/* Talk data channel (oag_chl_talk.cpp): the channel with its talk data
 * object; the destroy frees both. */
OAG_CHL_S *Chl_Init();
OAG_CHL_S *Chl_CreatTalkdata();
uint32_t Chl_DestroyTalkChl(OAG_CHL_S *pstChl);
/* Replay data channel (oag_chl_replay.cpp). */
OAG_CHL_S *Chl_CreatReplayChl();
uint32_t Chl_DestroyReplayChl(OAG_CHL_S *pstChl);
/* The replay address rewrite of an HA stream (tests). 0 or 102. */
uint32_t OAG_CHL_ReplaceUrlChlIndex(char *pszUrl, uint8_t u8Chl);
/* The live data channel's real-data object of a stream type, or none. */
OAG_CHL_S *Chl_GetRealdata(OAG_CHL_S *pstLive, uint32_t u32StreamType);
/* The RTSP client of an RTSP real-data object, or none. */
struct OAG_RTSP_CLIENT_S;
OAG_RTSP_CLIENT_S *Chl_GetRealdataClient(OAG_CHL_S *pstReal);

/* Device kinds (oag_dev_kinds.cpp). */
OAG_DEV_S *Dev_CreatRtspDev();
OAG_DEV_S *Dev_CreatSgcDev();

/* Closes every device channel of a device: clear, then kill by kind. */
void OAG_DEV_CloseChannels(OAG_DEV_S *pstDev);

/* ---- Kind data ---- */

/* GB/T 28181 camera: logged in at the camera side under its channel number. */
struct OAG_SGC_DEV_S : OAG_DEV_S {
    char szGBCode[48];
    uint32_t u32RegPeriod; /* 3600 */
    uint16_t u16KAInterval; /* keep-alive interval given to the camera (record 131 byte 6) */
    uint8_t u8KAFailCount;  /* keep-alive count (record 131 byte 0) */
    uint32_t u32LoginId;   /* 0 when logged out */
    char szDomainCode[48]; /* connection parameters from the camera manager */
    uint32_t u32LocalAddr;
    uint32_t u32LocalSipPort;
};

/* RTSP-only camera: the stream records the camera manager gives it. */
struct OAG_RTSP_DEV_S : OAG_DEV_S {
    OAG_STREAM_PROFILE_S astProfile[OAG_STREAM_PROFILE_NUM];
};

/* Connection parameters of a GB/T 28181 camera (set and get codes 42, 45). */
struct OAG_SGC_CONN_PARAM_S {
    char szDomainCode[48];
    uint32_t u32LocalAddr; /* network order */
    uint32_t u32SipPort;
};

/* Address change of a GB/T 28181 camera (set code 41). */
struct OAG_SGC_DEV_IP_S {
    uint16_t u16Port;
    BP_ADDR_S stAddr;
};

/* Capabilities as the GB/T 28181 kind fills them (get code 35): one
 * resolution per counted stream. */
struct OAG_STREAM_CAP_S {
    uint32_t u32ResNum;
    uint16_t u16Width;
    uint16_t u16Height;
};
struct OAG_SGC_CAP_S {
    uint8_t u8PtzPresent;
    uint8_t u8MotionPresent;
    uint8_t u8SmartCap;
    uint32_t u32StreamNum;
    OAG_STREAM_CAP_S astStream[4];
};

/* The camera manager's registration and data-change callbacks, handed to the
 * GB/T 28181 camera side at every login (nullptr until the manager sets them). */
typedef SGC_REG_CB_PF OAG_SGC_REG_CB_PF;
typedef SGC_UPDATE_CB_PF OAG_SGC_UPDATE_CB_PF;
void OAG_DEV_SetSgcCallbacks(OAG_SGC_REG_CB_PF pfnReg, OAG_SGC_UPDATE_CB_PF pfnUpdate);

#endif
