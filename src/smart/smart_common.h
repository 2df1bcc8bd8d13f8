/*
 * Module "smart": the analytics detection settings of camera channels.
 *
 * Options (face detection, intrusion, line crossing, abnormal audio) plug
 * into a table of 9 slots; each slot lists the commands it serves. The
 * module dispatches a message to the first row of the first slot that
 * serves its command. Slots are filled by the option constructors, which
 * run before the module is created (only for abilities the board has).
 *
 * Everything here runs in the module's dispatcher context unless a comment
 * says otherwise; the camera blocks of each option are kept under that
 * option's own read-write lock.
 */
#ifndef NVR_SMART_SMART_COMMON_H
#define NVR_SMART_SMART_COMMON_H

#include <cstdint>

#include "platform/bp/bp.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_dr_mode.h"
#include "src/frame/core_mod.h"
#include "src/frame/core_res.h"
#include "src/frame/core_set.h"
#include "src/plan/plan.h"
#include "src/vmp_msg/vmp_msg.h"

#define SMART_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

#define SMART_SLOT_NUM 9u
#define SMART_ROW_NUM 16u
#define SMART_ROW_EMPTY 65535u /* command of an unused row */

/* Slots of the option table. */
enum SMART_SLOT_E : uint32_t {
    SMART_SLOT_BASIC = 0,
    SMART_SLOT_FACE = 1,
    SMART_SLOT_INTRUSION = 2,
    SMART_SLOT_LINE = 3,
    SMART_SLOT_PEOPLECNT = 4,
    SMART_SLOT_AUDIO = 5,
    SMART_SLOT_RECV = 6,
    SMART_SLOT_STOR = 7,
};

/* Abilities of the module and its options. */
#define SMART_ABILITY_MODULE 9u
#define SMART_ABILITY_FACE 10u
#define SMART_ABILITY_INTRUSION 11u
#define SMART_ABILITY_LINE 12u
#define SMART_ABILITY_AUDIO 13u

/* Codes of this module besides the platform's. */
#define SMART_E_DECODE 50101u /* request or answer not decodable */
#define SMART_E_ENCODE 50102u /* answer not encodable */

/* Keep time of a set waiting for its camera. */
#define SMART_DR_KEEP_MS 15000u

/* One slot. A row whose command is SMART_ROW_EMPTY or whose constructor is
 * missing serves nothing. */
struct SMART_OPTION_S {
    uint32_t (*pfnInit)(uint32_t hMod);
    void (*pfnExit)();
    CORE_CMD_ROW_S astRows[SMART_ROW_NUM];
    void (*pfnEvent)(const BP_EVENT_S *pstEvent, const void *pvData);
    void (*pfnPrint)(uint32_t hMod);
    /* Copies the option's stored detection areas of a channel; nothing in
     * the system calls it. */
    uint32_t (*pfnGetInfo)(const VMP_RES_CODE_S *pstCode, void *pvOut);
};

/* The module object: the frame's object, then the request counter that
 * numbers the module's requests to cameras (from 1), then the store of the
 * sets waiting for their camera. */
struct SMART_MOD_S {
    CORE_MOD_S stMod;
    uint32_t u32ReqCount;
    CORE_DR_S *pstDr;
};

/* The one module object; nullptr until "smart" is created. */
extern SMART_MOD_S *gpstSmartMod;

/* ---- Option table ---------------------------------------------------------- */

/* Names of the slots (also the maintenance commands); "" for slot 8. */
const char *SMART_SlotName(uint32_t u32Slot);
/* Fills a slot (rows not given stay empty). */
void SMART_RegOption(uint32_t u32Slot, const SMART_OPTION_S &stOpt);
/* The slot, nullptr when it is empty or out of range. */
const SMART_OPTION_S *SMART_GetOption(uint32_t u32Slot);
/* The option constructors: each sets its ability and fills its slot only
 * when that succeeds (log "Failed to set ability" otherwise). */
void SMART_FaceDetectCtor();
void SMART_IntrusionCtor();
void SMART_LineDetectCtor();
void SMART_AudioDetectCtor();
/* The handlers of the option table, run with the codec object of their
 * command and the module object. */
uint32_t SMART_ProcQryFacedetectMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SMART_ProcSetFacedetectMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SMART_ProcPutFacedetectMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SMART_ProcSetFacedetectInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SMART_ProcQryIntrusionMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SMART_ProcSetIntrusionMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SMART_ProcPutIntrusionMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SMART_ProcSetIntrusionInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SMART_ProcQryLinedetectMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SMART_ProcSetLinedetectMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SMART_ProcPutLinedetectMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SMART_ProcSetLinedetectInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SMART_ProcQryAudiodetectMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SMART_ProcSetAudiodetectMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SMART_ProcPutAudiodetectMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t SMART_ProcSetAudiodetectInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvMod);
/* Tests: empties every slot, forgets the module object and the receive
 * failures seen. */
void SMART_ResetForTest();
/* Tests: every slot emptied and the abilities forgotten, then each option
 * registered as start-up does, when the board has its feature. */
void SMART_ReloadOptionsForTest();
/* A command received that nothing here serves: the first of each command is
 * logged "Failed to recv msg(%u)"; later ones are counted and written as
 * one count line at most once per SMART_RECV_FAIL_PERIOD_MS (platform
 * time), at the next failure after it. Any thread. */
#define SMART_RECV_FAIL_PERIOD_MS (10u * 60u * 1000u)
void SMART_LogRecvFailure(uint16_t u16Command);

/* The recv operation: the codec object of the first row serving the
 * command, nullptr (log "Failed to recv msg(%u)") when none does; a
 * client's request none serves is answered 102 at once. */
VMP_MSG_OBJ_S *SMART_ProcMsg(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg);
/* The event fan-out to every slot's hook. */
void SMART_ProcEvent(const BP_EVENT_S *pstEvent, void *pvArg);

/* ---- Shared functions ------------------------------------------------------ */

/* Sends a prepared response with the code as status (type 3 when non-zero,
 * else 2). The caller frees the message. */
uint32_t SMART_SendRspMsg(uint32_t hMod, BP_MSG_HEAD_S *pstRsp, uint32_t u32Code);
/* Answers a request with a response without IEs. */
uint32_t SMART_SendCommRsp(uint32_t hMod, BP_MSG_HEAD_S *pstReq, uint32_t u32Code);
/* Decodes a received request: true when it decoded; otherwise the failure
 * is logged ("Failed to decode msg"), the request answered SMART_E_DECODE
 * and *pu32Ret is what the handler returns. */
bool SMART_DecodeReq(uint32_t hMod, VMP_MSG_OBJ_S *pstObj, uint32_t *pu32Ret);
/* The plan record of a channel; 102 without code or buffer, else the
 * schedule engine's code. */
uint32_t SMART_GetGuardPlan(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, CFG_PLAN_S *pstPlan);
/* Replaces a channel's plan enable and 256-byte day table. */
uint32_t SMART_SetGuardPlan(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, uint32_t u32Enable, const void *pvDays);
/* Makes the rule's arrays (the caller releases them with
 * CORE_LinkageDeInit, also on failure) and reads the stored rule of the
 * source; no stored rule leaves it empty. */
uint32_t SMART_GetLinkageAction(const VMP_RES_CODE_S *pstCode, uint16_t u16AlarmType, LINK_RULE_S *pstRule);
/* Stores the rule as the source's record 60. */
uint32_t SMART_SetLinkageAction(const VMP_RES_CODE_S *pstCode, const LINK_RULE_S *pstRule);
/* Number of IE 527 entries a rule travels in: one per 32 channels. */
uint32_t SMART_LinkGroupNum();
/* IE 527 entries (and up to the same number of IE 744 snapshot words) into
 * a rule whose arrays are made. Without IE 744 the rule keeps its snapshot
 * channels. 102 when fewer than SMART_LinkGroupNum entries are given (the
 * rule is then unchanged). */
uint32_t SMART_Msg2LinkageRule(const BP_MSG_IE_S *pstActFirst, uint32_t u32ActNum, const BP_MSG_IE_S *pstSnapFirst,
                               uint32_t u32SnapNum, LINK_RULE_S *pstRule);
/* A rule into reserved IE 527 (and IE 744) entries. */
uint32_t SMART_LinkageRule2Msg(const LINK_RULE_S *pstRule, BP_MSG_IE_S *pstActFirst, uint32_t u32ActNum,
                               BP_MSG_IE_S *pstSnapFirst, uint32_t u32SnapNum);
/* Sequence number of the module's next request to a camera (the request
 * counter's low 28 bits with the module id on top). */
uint32_t SMART_CurSeq();

/* ---- Sets waiting for their camera ------------------------------------------ */

/* One pending client set: the client's prepared response and copies of the
 * setting records in the order they were added. Owned by the handler until
 * a successful commit, then by the store until the answer or the time-out
 * takes it out. */
struct SMART_VMP_PROXY_S {
    BP_MSG_HEAD_S *pstRspMsg; /* made from the client's request */
    void **ppvElems;          /* the array SMART_Proxy_DupElem made last */
    uint32_t hMod;
    CORE_SET_S *pstSet;
    uint32_t u32WarrantID;
    /* Releases what a record owns (its rule arrays); run on every record
     * when the element is freed, whoever frees it. nullptr: nothing. */
    void (*pfnRecRelease)(void *pvRec);
};

/* The module's store: warrant IDs from the request counter, one parked set
 * per client command, 15000 ms keep time answered with 114. */
uint32_t SMART_DRInit(SMART_MOD_S *pstSmart);
/* nullptr when any part cannot be made (all freed). */
SMART_VMP_PROXY_S *SMART_Proxy_Alloc(uint32_t hMod, const BP_MSG_HEAD_S *pstReq);
/* The opening of a client's set that the camera answers: the request
 * decoded, its login checked and a proxy made for it. nullptr when the
 * request has been answered instead (50101 on a decode failure, the login
 * check's code, 104), with the answer's send result in *pu32Ret. */
SMART_VMP_PROXY_S *SMART_OpenClientSet(VMP_MSG_OBJ_S *pstMsg, const VMP_IE_ONE<VMP_USER_LOG_INFO_S> &stUserLog,
                                       const char *pszDecodeFail, uint32_t *pu32Ret);
void SMART_Proxy_AddElem(SMART_VMP_PROXY_S *pstProxy, const void *pvElem, uint32_t u32Len);
bool SMART_Proxy_IsEmpty(const SMART_VMP_PROXY_S *pstProxy);
/* Pointers to the records in the order added; the element owns the array.
 * nullptr ("No deposit data") without records. */
void **SMART_Proxy_DupElem(SMART_VMP_PROXY_S *pstProxy, uint32_t *pu32Num);
/* Parks the element under the client's command and sends the request to
 * "oag_ctrl" with the warrant as its sequence number. 0; 50225 when a set
 * of that command is parked; 104; the look-up's or the send's code (then
 * nothing stays parked). The caller frees its request message. */
uint32_t SMART_Proxy_Commit(CORE_DR_S *pstDr, SMART_VMP_PROXY_S *pstProxy, BP_MSG_HEAD_S *pstReq);
/* Takes the element parked under an answer's sequence number out; nullptr
 * when none is (answered already, timed out or unknown). */
SMART_VMP_PROXY_S *SMART_Proxy_Retrieve(uint32_t u32Seq);
/* Frees the element, releasing each record through pfnRecRelease. */
void SMART_Proxy_Free(SMART_VMP_PROXY_S *pstProxy);

#endif
