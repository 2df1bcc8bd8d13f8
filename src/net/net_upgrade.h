/*
 * Online upgrade: whether it is offered (1220), the newest-version query
 * to the upgrade service (11003) with its status and answer files, and
 * the camera firmware transfer (11004 download, 11012 post).
 */
#ifndef NVR_NET_NET_UPGRADE_H
#define NVR_NET_NET_UPGRADE_H

#include <cstdint>
#include <string>

#include "src/vmp_msg/vmp_msg.h"

/* At most this many devices per 11003 (each is a thread). */
inline constexpr uint32_t NET_UPGRADE_MAX_QUERY = 16;

uint32_t NET_SuportUpgradeQry(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NET_ProcQueryUpgrade(VMP_MSG_OBJ_S *pstObj, void *pvMod);

/* A camera's upgrade failed: event 6 to its state machine; 0 for key 0
 * (the recorder), else 112. */
uint32_t NET_UpgradeIpcErrProc(uint8_t u8Key);

/* The camera-upgrade state machine and task list of the maintenance
 * module (MT_Upgrade_FSM, MT_Upgrade_ModifyDataProc), installed at start-up
 * so this library needs no link to it; tests put stand-ins here. Unset:
 * the calls answer 112. */
using NET_UPGRADE_FSM_PF = uint32_t (*)(uint32_t u32Step, uint8_t u8Key);
using NET_UPGRADE_MODIFY_PF = uint32_t (*)(uint32_t u32Field, uint8_t u8Key, const void *pValue);
extern NET_UPGRADE_FSM_PF g_pfnNetUpgradeFsm;
extern NET_UPGRADE_MODIFY_PF g_pfnNetUpgradeModify;
uint32_t NET_UpgradeFsm(uint32_t u32Step, uint8_t u8Key);
uint32_t NET_UpgradeModify(uint32_t u32Field, uint8_t u8Key, const void *pValue);

/* Handlers of 11004 (download into the staging area) and 11012 (post the
 * staged image or a file to the camera). */
uint32_t NET_ProcRemoteDownload(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NET_ProcRemotePost(VMP_MSG_OBJ_S *pstObj, void *pvMod);

/* What the upgrade service answers (any text the server sends). */
/* The answer to "Query": the upgrade address its ua element names, as a
 * URL ("http://host/u"). 0 with *pstrUrl replaced; 115 when the answer is
 * no document or has no ua text; 102 when the address is no host or the
 * URL is longer than 255 characters. */
uint32_t NET_UpgradeUrlOfAnswer(const std::string &strAnswer, std::string *pstrUrl);
/* The answer about a camera's version. */
enum NET_UPGRADE_CAM_ANSWER_E {
    NET_UPGRADE_CAM_DOWNLOAD, /* a newer version: *pstrUrl (at most 255 characters) */
    NET_UPGRADE_CAM_NEWEST,   /* the camera has the newest */
    NET_UPGRADE_CAM_NONE,     /* neither: no version on the server */
};
NET_UPGRADE_CAM_ANSWER_E NET_UpgradeCameraAnswer(const std::string &strAnswer, std::string *pstrUrl);

/* Module removal and tests: waits for every query thread. */
void NET_UpgradeWaitIdle();
/* Module removal: transfers waiting for a camera give up; waits for every
 * transfer thread. */
void NET_UpgradeFwStop();
/* Tests: the stall that ends an attempt (libcurl seconds) and the wait
 * before a post (platform ms); 0 restores the default. */
void NET_UpgradeFwLimitsForTest(uint32_t u32StallSec, uint32_t u32PostWaitMs);

#endif
