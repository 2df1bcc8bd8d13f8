/*
 * Inside the linkage module "linkage": the module object, the status nodes
 * of running linkages, the buzzer holders and the senders of the action
 * messages.
 *
 * One context: the alarm and system event callbacks, the message handler,
 * the buzzer tick, the maintenance printers and the rule-change handlers
 * that LINK_SetCfg posts all run in the module's dispatcher, so the status
 * list and the buzzer state take no lock.
 */
#ifndef NVR_LINKAGE_LINKAGE_INTERNAL_H
#define NVR_LINKAGE_LINKAGE_INTERNAL_H

#include <cstdint>
#include <list>
#include <vector>

#include "src/frame/core_mod.h"
#include "src/frame/core_res.h"
#include "src/linkage/linkage.h"
#include "src/vmp_msg/vmp_msg.h"

#define LINK_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

constexpr uint32_t LINK_E_CODEC = 50002;
constexpr uint32_t LINK_E_DECODE = 50101;
constexpr uint32_t LINK_E_ENCODE = 50102;

/* The device's own code {16, 0, ...}: the key of the system alarms' rule. */
constexpr VMP_RES_CODE_S LINK_DEV_RES_CODE = {CORE_DEV_TYPE_LOCAL, 0, 0, 0, 0, 0, 0, 0};

/* What one (start alarm type, source) started and must undo. Created on
 * first need, kept until the module goes. Sizes: W channel words, 32W
 * camera output bytes, A local output bytes (as CORE_LinkageInit). */
struct LINK_STATUS_NODE_S {
    VMP_RES_CODE_S stResCode{};
    uint16_t u16AlarmType = 0;
    uint16_t u16StorFlag = 0; /* 1 while record linkage runs */
    uint32_t u32Seq = 0;      /* event that last changed the node */
    std::vector<uint32_t> vecStorChl;
    uint32_t u32GrabFlag = 0;
    std::vector<uint32_t> vecGrabChl;
    std::vector<uint8_t> vecIpcOut;
    std::vector<uint8_t> vecLocalOut;
    uint32_t u32MonitorFlag = 0;
    std::vector<uint32_t> vecMonChl;
};

/* One alarm holding the buzzer. */
struct LINK_BUZZER_ENTRY_S {
    VMP_RES_CODE_S stResCode;
    uint16_t u16AlarmType;
    uint32_t u32SecLeft;
};

struct LINK_CTRL_S {
    uint32_t u32ReqSeq = 1; /* next request sequence number */
    std::list<LINK_STATUS_NODE_S> lstStatus;
    /* Buzzer (linkage_buzzer.cpp). */
    uint32_t hBuzzerMod = 0;
    std::list<LINK_BUZZER_ENTRY_S> lstBuzzer;
    uint32_t u32BuzzerTimer = 0; /* 0: no tick registered */
    uint32_t u32BuzzerTicks = 0; /* ticks run so far (maintenance, tests) */
};

struct LINK_MOD_S {
    CORE_MOD_S stMod;
    LINK_CTRL_S *pstCtrl;
};

/* Set while the module exists (its own context reads it). */
extern LINK_MOD_S *g_pstLink;

inline LINK_CTRL_S &LinkCtrl() { return *g_pstLink->pstCtrl; }

/* A rule with its selections allocated (CORE_LinkageInit) and freed. */
class LINK_RULE_BUF {
public:
    LINK_RULE_BUF() : m_u32Init(CORE_LinkageInit(&m_stCfg.stRule)) {}
    ~LINK_RULE_BUF() { CORE_LinkageDeInit(&m_stCfg.stRule); }
    LINK_RULE_BUF(const LINK_RULE_BUF &) = delete;
    LINK_RULE_BUF &operator=(const LINK_RULE_BUF &) = delete;
    uint32_t InitResult() const { return m_u32Init; }
    /* Reads the rule of (code, type): LINK_GetActRule's result. */
    uint32_t Read(const VMP_RES_CODE_S &stCode, uint16_t u16Type)
    {
        m_stCfg.stResCode = stCode;
        m_stCfg.stRule.u16AlarmType = u16Type;
        return LINK_GetActRule(&m_stCfg);
    }
    LINK_RULE_S &Rule() { return m_stCfg.stRule; }
    CORE_LINKAGE_CFG_S &Cfg() { return m_stCfg; }

private:
    CORE_LINKAGE_CFG_S m_stCfg{};
    uint32_t m_u32Init;
};

/* ---- Channel sets -------------------------------------------------------- */

uint32_t LINK_ChlWords();
uint32_t LINK_LocalOutBytes();
inline bool LINK_ChlInSet(const uint32_t *pu32Set, uint32_t u32Chl)
{
    return (pu32Set[(u32Chl - 1) / 32] >> ((u32Chl - 1) % 32) & 1u) != 0;
}
/* The channels of a set of u32Words words, ascending (numbers from 1). */
std::vector<uint32_t> LINK_SetChannels(const uint32_t *pu32Set, uint32_t u32Words);
/* Camera channels must be registered with the channel registry; a local
 * channel has no camera and is always there. */
bool LINK_ChlPresent(const VMP_RES_CODE_S &stChl);
/* The resource code of channel number u32Chl (from 1). */
inline VMP_RES_CODE_S LINK_ChlCode(uint32_t u32Chl)
{
    VMP_RES_CODE_S st{};
    CORE_GetChlResCode(u32Chl, &st);
    return st;
}

/* ---- Status nodes and the action road (linkage_func.cpp) ---------------- */

LINK_STATUS_NODE_S *LINK_FindStatusNode(uint16_t u16Type, const VMP_RES_CODE_S &stCode);
/* Finds or creates; nullptr when memory runs out (logged). */
LINK_STATUS_NODE_S *LINK_GetStatusNode(uint16_t u16Type, uint32_t u32Seq, const VMP_RES_CODE_S &stCode);

/* The alarm broadcast (major 0) and the channel-deleted event (major 1). */
void LINK_AlarmEvent(const BP_EVENT_S *pstEvent, void *pArg);
void LINK_SystemEvent(const BP_EVENT_S *pstEvent, void *pArg);
/* 10100 from the channel registry. */
uint32_t LINK_ProcIpcAdd(VMP_MSG_OBJ_S *pstObj, void *pvModule);

/* The rule key of an alarm: the device for the system alarms. bGa: the
 * guard-agent notice keys alarm 203 by its source. */
VMP_RES_CODE_S LINK_RuleKey(const VMP_RES_CODE_S &stSrc, uint32_t u32Type, bool bGa);

/* Senders; 0 or the failing code (logged). */
uint32_t LINK_MonMsgSend(uint32_t u32Seq, const std::vector<VMP_RES_CODE_S> &vecChl,
                         const std::vector<uint32_t> &vecFlag);
uint32_t LINK_StorMsgSend(const VMP_RES_CODE_S &stSrc, uint16_t u16Start, uint16_t u16Type,
                          const VMP_RES_CODE_S &stChl, uint32_t u32ExtLen, const void *pExt);
uint32_t LINK_AmOutMsgSend(uint16_t u16Type, const std::vector<VMP_RES_CODE_S> &vecOut);
uint16_t LINK_RecordKind(uint32_t u32Type);
/* 0 for an alarm type without a grab kind. */
uint16_t LINK_GrabKind(uint32_t u32Type);

/* ---- Buzzer (linkage_buzzer.cpp) ----------------------------------------- */

uint32_t LINK_BuzzerInit(uint32_t hMod);
uint32_t LINK_BuzzerLinkProc(const VMP_RES_CODE_S *pstCode, uint32_t u32Type);
uint32_t LINK_BuzzerLinkResumeProc(const VMP_RES_CODE_S *pstCode, uint32_t u32Type);
uint32_t LINK_BuzzerCleanProc();
bool LINK_BuzzerIsActive();
/* The steps of 637 and 638 for LINK_VmpMsgCommonProc. */
uint32_t LINK_BuzzerStatQryRsp(VMP_MSG_OBJ_S *pstObj);
uint32_t LINK_BuzzerOperateReq(VMP_MSG_OBJ_S *pstObj);
/* Drops holders and tick without touching the driver (module teardown). */
void LINK_BuzzerFini();

/* ---- Rule changes of a running alarm (link_func.cpp) --------------------- */

/* The active-alarm check: 0 when (code, type) is active, 112 when not,
 * else the list's code. */
uint32_t LINK_IsAlarmTrig(const VMP_RES_CODE_S &stCode, uint16_t u16Type);
/* Where LINK_SetCfg posts the changes: the module's handle once it is
 * registered, 0 when it goes (changes not run yet are freed). */
void LINK_SetPostHandle(uint32_t hMod);

#endif
