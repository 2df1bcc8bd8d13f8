/*
 * Inside the maintenance module: its one state block and the helpers its
 * files share.
 *
 * Locks: mtxTasks guards lstTasks (held only for a copy or a change);
 * mtxUpload guards the upload session (id and timer); mtxSys guards the
 * kept system-upgrade request. None is held while another is taken.
 */
#ifndef NVR_MT_MT_INTERNAL_H
#define NVR_MT_MT_INTERNAL_H

#include <sys/stat.h>

#include <atomic>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "src/frame/core_mod.h"
#include "src/mt/mt.h"
#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_maint.h"

#define MT_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

/* A client's path after the checks: the real path of the file (what tools
 * are given), its system path (what the store is given) and what it was
 * when checked. */
struct MT_CLIENT_FILE_S {
    std::string strClient; /* the text as the client sent it */
    std::string strReal;
    std::string strSys;
    struct stat stStat;
};

struct MT_MODULE_CTX_S {
    CORE_MOD_S *pstMod = nullptr;
    uint32_t u32ModId = 0;
    uint32_t hMod = 0;
    std::atomic<uint32_t> u32SeqCounter{0};
    std::atomic<uint32_t> u32BusyState{MT_BUSY_IDLE};

    std::mutex mtxSys;
    MT_CLIENT_FILE_S stSysFile;          /* the image that passed the check */
    uint32_t u32SysCmdFlag = 0;          /* 1: vecSysCmd holds an accepted IE 610 */
    std::vector<std::string> vecSysCmd;

    std::shared_mutex mtxTasks;
    std::list<MT_UPGRADE_INFO_S> lstTasks;

    std::mutex mtxUpload;
    uint32_t u32SessionID = 0;
    uint32_t u32SessionTimer = 0;
    std::atomic<uint32_t> u32UploadThreads{0};

    std::atomic<uint32_t> u32ExportBusy{0};
    std::atomic<uint32_t> u32Telnet{0};
};

extern MT_MODULE_CTX_S g_stMt;

/* ---- module_mt.cpp ---- */
/* Status and type into the response, send, free (the object forgets it). */
void MT_Answer(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code);
/* The busy gate (kind 10 for the recorder, 1-3 a camera upgrade type). */
uint32_t MT_Sysmgr_UpdateCheck(uint32_t u32Kind, const VMP_USER_LOG_INFO_S *pstLog);
/* Schedules shutdown (0), restart (1) or the system upgrade (2). */
uint32_t MT_Sysmgr_Proc(uint32_t u32Kind);
/* Checks a client's path (IE 552 text of 128 bytes): inside the allowed
 * directories, a regular file within the size cap (bDirOk: or a directory
 * holding the exported database). 0 or 102. */
uint32_t MT_CheckClientFile(const char *pszText, bool bDirOk, MT_CLIENT_FILE_S *pstFile);
/* true when the file is still the one that passed the check. */
bool MT_SameFile(const MT_CLIENT_FILE_S &stFile);
/* Next sequence number for the module's own requests. */
/* The upgrade service's version answer (the text the network module
 * saved, as the server sent it): its items into *pvecOut, or one item of
 * the recorder's own version when the service has no version file. 0;
 * 101 when the text is no document. */
uint32_t MT_ParseSoftwareAnswer(const std::string &strXml, std::vector<VMP_SOFTWARE_VERSION_S> *pvecOut);
uint32_t MT_NextSeq();
/* Sends the object's request asynchronously to the named module and
 * destroys the object and its message. */
uint32_t MT_SendAsync(VMP_MSG_OBJ_S *pstObj, uint16_t u16Command, const char *pszDst);

/* ---- mt_sysmgr.cpp ---- */
uint32_t MT_Sysmgr_Init();
void MT_Sysmgr_RunScheduled(uint32_t u32Kind);
uint32_t MT_Sysmgr_ProcCheckUpdateAuth(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_ProcSetPanelStatus(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_ProcQryDevExtendInfo(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_IPCRecovery(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_RestartDevProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_ShutdownDevProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_SimpleRecoverCfgProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_RecoverCfgProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_ConfigImportProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_ConfigExportProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_SystemUpgradeProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_DynamicProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_SetAutoMaintainProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_QryAutoMaintainProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);

/* ---- mt_upgrade.cpp ---- */
uint32_t MT_Sysmgr_SetIpcUpgradeProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_QryIpcUpgradeProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_QueryIPCBasicInfo_List(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_PutIpcSoftwareProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_ProcSetIpcUpgradeRspErrMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
void MT_Sysmgr_ProcDevNotifies(const BP_EVENT_S *pstEvent, void *pArg);
void MT_RecvIpcUpgradeBin(int s32Sock, void *pArg);
/* Forgets tasks and the session (tests). */
void MT_Upgrade_Reset();

/* ---- mt_telnet.cpp ---- */
void MT_Telnet_Init();
uint32_t MT_Telnet_SetState(uint32_t u32Value);
uint32_t MT_Telnet_ProcSetMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Telnet_ProcQryMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_QrySoftwareNewestProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_QryVerisonInfoResult(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_MaintainInfoExportProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t MT_Sysmgr_CustomLangImportProc(VMP_MSG_OBJ_S *pstObj, void *pvMod);
/* Waits for a running packing thread (tests). */
void MT_Telnet_Reset();

#endif
