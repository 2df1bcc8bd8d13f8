/*
 * Takes modules from creation to message handling through the function pointers each object
 * carries. An object is zeroed, given default operations and then initialised; registering obtains
 * its platform handle and id, which starting and later calls rely on. Each message then passes
 * through the module's recv, which yields a codec object that lives for that one dispatch.
 * Optional modules wait as descriptors in a ring that Module_RunDescMods walks, and no lock guards
 * that ring.
 */
#include "src/frame/core_mod.h"

#include <cstdio>
#include <cstring>

#include "src/vmp_msg/vmp_msg.h"

// Built from address constants only, so the empty ring is in place before a constructor in another
// file links its descriptor.
CORE_MOD_DESC_S gstCoreModDescList = {&gstCoreModDescList, &gstCoreModDescList, nullptr, 0, nullptr};

uint32_t Module_Init(CORE_MOD_S *pstMod, const char *pszName)
{
    return pstMod->pfnInit(pstMod, pszName);
}

uint32_t Module_Reg(CORE_MOD_S *pstMod)
{
    return pstMod->pfnReg(pstMod);
}

uint32_t Module_DeInit(CORE_MOD_S *pstMod)
{
    return pstMod->pfnDeInit(pstMod);
}

uint32_t Module_Start(CORE_MOD_S *pstMod)
{
    return pstMod->pfnStart(pstMod);
}

VMP_MSG_OBJ_S *Module_Recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    return pstMod->pfnRecv(pstMod, pstMsg);
}

// Leaves pfnInit and pfnRecv alone: they have no default, and the creator must set them.
void Module_SetDefaultProc(CORE_MOD_S *pstMod)
{
    pstMod->pfnReg = Module_DefaultReg;
    pstMod->pfnStart = Module_DefaultStart;
    pstMod->pfnReserved = Module_DefaultNoop;
    pstMod->pfnDeInit = Module_DefaultDeInit;
}

uint32_t Module_RegProc(CORE_MOD_S *pstMod, BP_MSG_PROC_PF pfnProc, void *pArg, MODULE_REG_STEP_E *penStep)
{
    MODULE_REG_STEP_E enDummy = MODULE_REG_INIT;
    MODULE_REG_STEP_E &enStep = penStep != nullptr ? *penStep : enDummy;
    // The step is stored before each call, so on failure it names the call that failed. On success
    // it ends as MODULE_REG_MSG_PROC, so only the return value tells the two apart.
    enStep = MODULE_REG_INIT;
    uint32_t u32Ret = BP_ModInit(&pstMod->stModInfo, &pstMod->hModHandle);
    if (u32Ret != 0)
        return u32Ret;
    enStep = MODULE_REG_MODULE_ID;
    // Needs the handle BP_ModInit has just filled in, as does the handler registration after it.
    u32Ret = BP_GetModuleID(pstMod->hModHandle, pstMod->szLookupName, &pstMod->u32ModId);
    if (u32Ret != 0)
        return u32Ret;
    enStep = MODULE_REG_MSG_PROC;
    return BP_RegMsgProc(pstMod->hModHandle, pfnProc, pArg);
}

uint32_t Module_DefaultReg(CORE_MOD_S *pstMod)
{
    // The module itself is the handler argument, which is how Module_DefaultMsgProc gets back to
    // it.
    return Module_RegProc(pstMod, Module_DefaultMsgProc, pstMod);
}

uint32_t Module_DefaultStart(CORE_MOD_S *pstMod)
{
    return BP_ModStart(pstMod->hModHandle);
}

uint32_t Module_DefaultDeInit(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = BP_ModDeInit(pstMod->hModHandle);
    if (u32Ret == 0)
        pstMod->u32ModId = 0;
    return u32Ret;
}

uint32_t Module_DefaultNoop()
{
    return 0;
}

uint32_t Module_DefaultMsgProc(BP_MSG_HEAD_S *pstMsg, void *pArg)
{
    auto *pstMod = static_cast<CORE_MOD_S *>(pArg);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_E_NULL;
    VMP_MSG_OBJ_S *pstObj = Module_Recv(pstMod, pstMsg);
    if (pstObj == nullptr)
        return 0;
    uint32_t u32Ret = VMP_Proc_Msg(pstObj, pstMod);
    // Runs whatever the handler returned, so a handler must not keep the object's pointer.
    VMP_DestroyMsg(pstObj);
    return u32Ret;
}

CORE_MOD_S *Module_CreateObj(const char *pszName, size_t ulSize, CORE_MOD_INIT_PF pfnInit,
                             CORE_MOD_RECV_PF pfnRecv)
{
    auto *pstMod = static_cast<CORE_MOD_S *>(BP_MEM_MallocEx(0, ulSize, __FILE__, __LINE__));
    if (pstMod == nullptr)
        return nullptr;
    memset(static_cast<void *>(pstMod), 0, ulSize);
    // Defaults go in before init runs, so a module's init can replace any of them. ulSize must
    // cover at least CORE_MOD_S.
    Module_SetDefaultProc(pstMod);
    pstMod->pfnInit = pfnInit;
    pstMod->pfnRecv = pfnRecv;
    if (Module_Init(pstMod, pszName) != 0) {
        BP_MEM_FreeEx(&pstMod, __FILE__, __LINE__);
        return nullptr;
    }
    return pstMod;
}

void Module_SetInfo(CORE_MOD_S *pstMod, const char *pszName, uint32_t u32Mask)
{
    snprintf(pstMod->stModInfo.szModName, sizeof(pstMod->stModInfo.szModName), "%s", pszName);
    snprintf(pstMod->szLookupName, sizeof(pstMod->szLookupName), "%s", pszName);
    pstMod->stModInfo.u32Attr = 1;
    pstMod->stModInfo.u32Mask = u32Mask;
}

void Module_LinkDesc(CORE_MOD_DESC_S *pstDesc)
{
    CORE_MOD_DESC_S *pstHead = &gstCoreModDescList;
    // Null links on the head are turned into an empty ring first, as the insertion below writes
    // through pstNext.
    if (pstHead->pstNext == nullptr) {
        pstHead->pstNext = pstHead;
        pstHead->pstPrev = pstHead;
    }
    // The old first entry is read before the head moves on. Linking A and then B makes
    // Module_RunDescMods start B before A.
    pstDesc->pstNext = pstHead->pstNext;
    pstDesc->pstPrev = pstHead;
    pstHead->pstNext->pstPrev = pstDesc;
    pstHead->pstNext = pstDesc;
}

uint32_t Module_LinkDescIfAble(CORE_MOD_DESC_S *pstDesc, uint32_t u32Ability)
{
    uint32_t u32Ret = BP_Ability_Set(u32Ability);
    if (u32Ret == 0)
        Module_LinkDesc(pstDesc);
    return u32Ret;
}

uint32_t Module_RunDescMods()
{
    CORE_MOD_DESC_S *pstHead = &gstCoreModDescList;
    for (CORE_MOD_DESC_S *pstDesc = pstHead->pstNext; pstDesc != nullptr && pstDesc != pstHead;
         pstDesc = pstDesc->pstNext) {
        CORE_MOD_S *pstMod = pstDesc->pfnCreate(pstDesc->pszName);
        if (pstMod == nullptr) {
            printf("Failed to init mod %s\n", pstDesc->pszName);
            return BP_E_GENERAL;
        }
        uint32_t u32Ret = Module_Reg(pstMod);
        if (u32Ret == 0)
            u32Ret = Module_Start(pstMod);
        // The first failure ends the walk: modules started earlier stay up, and those further
        // along are not created.
        if (u32Ret != 0) {
            printf("Failed to init mod %s\n", pstDesc->pszName);
            return u32Ret;
        }
    }
    return 0;
}

void Module_ResetDescList()
{
    // Only the head is reset; descriptors keep their old links until Module_LinkDesc overwrites
    // them.
    gstCoreModDescList.pstNext = &gstCoreModDescList;
    gstCoreModDescList.pstPrev = &gstCoreModDescList;
}
