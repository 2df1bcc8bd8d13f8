/*
 * The module object every module of the process is built on, its life
 * cycle, and the descriptor list of modules that are present only when the
 * board has their feature.
 *
 * A module allocates an object that begins with CORE_MOD_S and keeps its own
 * state behind it. Created module objects are never freed.
 */
#ifndef NVR_FRAME_CORE_MOD_H
#define NVR_FRAME_CORE_MOD_H

#include "platform/bp/bp.h"

struct VMP_MSG_OBJ_S;
struct CORE_MOD_S;

typedef uint32_t (*CORE_MOD_INIT_PF)(CORE_MOD_S *pstMod, const char *pszName);
typedef uint32_t (*CORE_MOD_OP_PF)(CORE_MOD_S *pstMod);
typedef uint32_t (*CORE_MOD_NOOP_PF)();
/* The factory of codec objects by command: nullptr for an unknown command. */
typedef VMP_MSG_OBJ_S *(*CORE_MOD_RECV_PF)(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg);
typedef CORE_MOD_S *(*CORE_MOD_CREATE_PF)(const char *pszName);

/* Operations in slot order: init, reg, deinit, start, a no-op slot, recv. */
struct CORE_MOD_S {
    CORE_MOD_INIT_PF pfnInit;
    CORE_MOD_OP_PF pfnReg;
    CORE_MOD_OP_PF pfnDeInit;
    CORE_MOD_OP_PF pfnStart;
    CORE_MOD_NOOP_PF pfnReserved;
    CORE_MOD_RECV_PF pfnRecv;
    char szLookupName[32];     /* name given to BP_GetModuleID */
    uint32_t u32ModId;         /* owner id for memory, source id in headers */
    uint32_t hModHandle;       /* platform handle: messages, timers, events */
    CORE_MOD_INFO_S stModInfo; /* block given to BP_ModInit */
};

/* Row of the built-in module table. */
struct CORE_MOD_ENTRY_S {
    const char *pszName;
    CORE_MOD_CREATE_PF pfnCreate;
    CORE_MOD_S *pstMod; /* filled during start-up */
};

/* Descriptor of a module linked in by its constructor; static data. */
struct CORE_MOD_DESC_S {
    CORE_MOD_DESC_S *pstNext;
    CORE_MOD_DESC_S *pstPrev;
    CORE_MOD_CREATE_PF pfnCreate;
    uint32_t u32Reserved; /* always 0 */
    const char *pszName;
};

/* Head of the descriptor list; its links point to itself once initialised. */
extern CORE_MOD_DESC_S gstCoreModDescList;

uint32_t Module_Init(CORE_MOD_S *pstMod, const char *pszName);
uint32_t Module_Reg(CORE_MOD_S *pstMod);
uint32_t Module_DeInit(CORE_MOD_S *pstMod);
uint32_t Module_Start(CORE_MOD_S *pstMod);
VMP_MSG_OBJ_S *Module_Recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg);

void Module_SetDefaultProc(CORE_MOD_S *pstMod);
uint32_t Module_DefaultReg(CORE_MOD_S *pstMod);
/* What every module's reg does first: BP_ModInit, BP_GetModuleID with its
 * lookup name, and BP_RegMsgProc with the given handler and argument. The
 * first non-zero result is returned; *penStep (when given) names the call
 * that gave it, so a module can log each step in its own words. */
enum MODULE_REG_STEP_E : uint32_t { MODULE_REG_INIT = 0, MODULE_REG_MODULE_ID = 1, MODULE_REG_MSG_PROC = 2 };
uint32_t Module_RegProc(CORE_MOD_S *pstMod, BP_MSG_PROC_PF pfnProc, void *pArg,
                        MODULE_REG_STEP_E *penStep = nullptr);
uint32_t Module_DefaultStart(CORE_MOD_S *pstMod);
uint32_t Module_DefaultDeInit(CORE_MOD_S *pstMod);
uint32_t Module_DefaultNoop();
/* The message handler of every module but the gateway: builds the codec
 * object of the command, runs its handler and frees the object. A command
 * the factory does not know is dropped without an answer. pArg is the
 * module object. */
uint32_t Module_DefaultMsgProc(BP_MSG_HEAD_S *pstMsg, void *pArg);

/* The create pattern: allocate ulSize bytes (owner 0), zero them, default
 * operations, set init and recv, run init; nullptr when any step fails. */
CORE_MOD_S *Module_CreateObj(const char *pszName, size_t ulSize, CORE_MOD_INIT_PF pfnInit,
                             CORE_MOD_RECV_PF pfnRecv);
/* What every __mod_init does first: name into szModName and szLookupName
 * (at most 31 characters), u32Attr 1, the module's mask. */
void Module_SetInfo(CORE_MOD_S *pstMod, const char *pszName, uint32_t u32Mask);

/* A module whose commands are not served yet: its factory knows no command,
 * it registers with the platform and starts like any other. */
template <uint32_t Mask>
CORE_MOD_S *Module_CreatePlain(const char *pszName)
{
    return Module_CreateObj(
        pszName, sizeof(CORE_MOD_S),
        [](CORE_MOD_S *pstMod, const char *pszModName) -> uint32_t {
            Module_SetInfo(pstMod, pszModName, Mask);
            return 0;
        },
        [](CORE_MOD_S *, BP_MSG_HEAD_S *) -> VMP_MSG_OBJ_S * { return nullptr; });
}

/* Links a descriptor at the front of the list. */
void Module_LinkDesc(CORE_MOD_DESC_S *pstDesc);
/* Constructor body of a descriptor module with a feature: sets the ability
 * and links the descriptor only when that succeeds. Returns the ability's
 * result so the constructor can report it in its own words. */
uint32_t Module_LinkDescIfAble(CORE_MOD_DESC_S *pstDesc, uint32_t u32Ability);
/* Creates, registers and starts each linked module from the head. 0, 112
 * when a create fails, or the module's own code. */
uint32_t Module_RunDescMods();
/* Tests: forget every linked descriptor. */
void Module_ResetDescList();

#define CORE_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

#endif
