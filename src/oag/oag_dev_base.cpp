/*
 * The camera device object: the kinds table by access type, the base data
 * and base operations every kind shares (channel table, handle table,
 * texts), and one dispatcher per slot answering a fixed value when the kind
 * left the slot empty.
 */
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/bp/bp.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_onvif_kind.h"
#include "src/oag/oag_pub.h"

namespace {

// Each entry is allocated by __Base_SetChannel and owned by the channel table. The channel it
// points to is not: dropping an entry frees the pair and leaves pstChl alone.
struct OAG_DEV_CHL_ENTRY_S {
    int32_t lChlNo;
    OAG_CHL_S *pstChl;
};

// Passed to BP_VectorInit for both tables. For handles it is also the hard limit checked in
// __Base_AllocHandle, so handle indexes run from 0 to 63.
constexpr uint32_t kDevVecCapacity = 64;

// Creation and release are paired because the object must go back through the destroy function
// that matches its maker. A null pfnCreate means the type has no kind.
struct OAG_DEV_KIND_S {
    OAG_DEV_S *(*pfnCreate)();
    void (*pfnDestroy)(OAG_DEV_S *);
};

// The row position is the access type, so rows cannot be reordered or removed without changing
// what a type number creates. Two kinds may share a destroy function, as rows 1 and 2 do.
const OAG_DEV_KIND_S g_astDevKinds[] = {
    {nullptr, nullptr},
    {Dev_CreatOnvifDev, Dev_DestroyOnvifDev},
    {Dev_CreatPrivateDev, Dev_DestroyOnvifDev},
    {Dev_CreatSgcDev, OAG_DEV_Base_Destroy},
    {Dev_CreatRtspDev, OAG_DEV_Base_Destroy},
};

/* Tests: kinds that take the place of a row (set before any camera opens). */
OAG_DEV_KIND_S g_astTestKinds[sizeof(g_astDevKinds) / sizeof(g_astDevKinds[0])] = {};

// These two bodies make a slot succeed without doing anything. With them in place the dispatcher
// answers BP_OK, where a null slot would give BP_E_PARAM.
uint32_t __Base_Zero(OAG_DEV_S *) { return BP_OK; }
uint32_t __Base_CfgZero(OAG_DEV_S *, int32_t, void *) { return BP_OK; }

// Linear search that returns the first match by position, or nullptr for a negative or unknown
// number. It takes no lock, since mtxObj covers the handle table alone; callers must order it
// against _SetChannel and _DelChannel themselves.
OAG_CHL_S *__Base_GetChannel(OAG_DEV_S *pstDev, int32_t lChlNo)
{
    if (lChlNo < 0)
        return nullptr;
    uint32_t u32Num = BP_VectorCount(pstDev->pstChlVec);
    for (uint32_t i = 0; i < u32Num; i++) {
        auto *pst = static_cast<OAG_DEV_CHL_ENTRY_S *>(BP_VectorLookupIndex(0, pstDev->pstChlVec, i));
        // A position can be null once its entry has been unset, so the pointer is tested before
        // the number.
        if (pst != nullptr && pst->lChlNo == lChlNo)
            return pst->pstChl;
    }
    return nullptr;
}

// Adds an entry without looking for an older one of the same number. To replace a channel, delete
// the old entry first; otherwise both stay, and the lookup returns whichever sits at the lower
// position. Failures are only logged, so a caller that must know can ask _GetChannel afterwards.
void __Base_SetChannel(OAG_DEV_S *pstDev, int32_t lChlNo, OAG_CHL_S *pstChl)
{
    if (lChlNo < 0 || pstChl == nullptr)
        return;
    auto *pst = static_cast<OAG_DEV_CHL_ENTRY_S *>(
        BP_MEM_CallocEx(OAG_Ctrl_GetHandle(), 1, sizeof(OAG_DEV_CHL_ENTRY_S), __FILE__, __LINE__));
    if (pst == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "no memery.");
        return;
    }
    *pst = {lChlNo, pstChl};
    if (BP_VectorSet(pstDev->pstChlVec, pst) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "set vector err.");
        // The vector did not take the entry, so nothing else would ever free it.
        BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
    }
}

// Removes the first entry with this number and does not destroy the channel. A caller that still
// needs the channel object must fetch it before this call.
void __Base_DelChannel(OAG_DEV_S *pstDev, int32_t lChlNo)
{
    uint32_t u32Num = BP_VectorCount(pstDev->pstChlVec);
    for (uint32_t i = 0; i < u32Num; i++) {
        auto *pst = static_cast<OAG_DEV_CHL_ENTRY_S *>(BP_VectorLookupIndex(0, pstDev->pstChlVec, i));
        if (pst != nullptr && pst->lChlNo == lChlNo) {
            (void)BP_VectorUnsetByData(pstDev->pstChlVec, pst);
            // Unset comes first so that the table does not hold a pointer to freed memory.
            BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
            return;
        }
    }
}

// The positions are examined one by one because the count alone does not prove that a channel is
// there: a position may be null.
uint32_t __Base_IsChannelEmpty(OAG_DEV_S *pstDev)
{
    uint32_t u32Num = BP_VectorCount(pstDev->pstChlVec);
    for (uint32_t i = 0; i < u32Num; i++) {
        if (BP_VectorLookupIndex(0, pstDev->pstChlVec, i) != nullptr)
            return 0;
    }
    return 1;
}

void CopyDevText(char *pszDst, size_t ulSize, const char *pszSrc)
{
    // A null source keeps the old text, while an empty string replaces it. The text goes through
    // "%s" so that a percent sign in a password or URL is not read as a format.
    if (pszSrc != nullptr)
        (void)BP_snprintf(pszDst, ulSize, "%s", pszSrc);
}

void __Base_SetDevCode(OAG_DEV_S *pstDev, const char *psz)
{
    CopyDevText(pstDev->szDevCode, sizeof(pstDev->szDevCode), psz);
}
void __Base_SetServiceUrl(OAG_DEV_S *pstDev, const char *psz)
{
    CopyDevText(pstDev->szServiceUrl, sizeof(pstDev->szServiceUrl), psz);
}
// Returns the device's own buffer, not a copy: the pointer is good only while the device exists,
// and its text changes with the next _SetDevCode.
const char *__Base_GetDevCode(OAG_DEV_S *pstDev) { return pstDev->szDevCode; }
// Changes u32Opened alone. _GetOpenState reads lOpenState, a separate field that starts at -1.
void __Base_SetOpened(OAG_DEV_S *pstDev, uint32_t u32Opened) { pstDev->u32Opened = u32Opened; }
void __Base_SetUserPwd(OAG_DEV_S *pstDev, const char *pszUser, const char *pszPwd)
{
    // Both texts or neither, so a missing half cannot leave a new user name beside an old
    // password.
    if (pszUser == nullptr || pszPwd == nullptr)
        return;
    CopyDevText(pstDev->szUserName, sizeof(pstDev->szUserName), pszUser);
    CopyDevText(pstDev->szPassword, sizeof(pstDev->szPassword), pszPwd);
}
void __Base_SetAddr(OAG_DEV_S *pstDev, const char *pszAddr, uint16_t u16Port)
{
    // Without an address the port is ignored too, which keeps the stored pair consistent.
    if (pszAddr == nullptr)
        return;
    CopyDevText(pstDev->szAddress, sizeof(pstDev->szAddress), pszAddr);
    pstDev->u16Port = u16Port;
}
const char *__Base_GetAddr(OAG_DEV_S *pstDev) { return pstDev->szAddress; }
int32_t __Base_GetOpenState(OAG_DEV_S *pstDev) { return pstDev->lOpenState; }
void __Base_SetDevFlag(OAG_DEV_S *pstDev, uint32_t u32Flag) { pstDev->u32DevFlag = u32Flag; }
int32_t __Base_GetDevFlag(OAG_DEV_S *pstDev) { return static_cast<int32_t>(pstDev->u32DevFlag); }
// Stores the number less 1 in one byte: channel 1 becomes 0 and channel 16 becomes 15. Numbers
// from 1 to 256 fit.
void __Base_SetIpcChlIndex(OAG_DEV_S *pstDev, uint32_t u32ChlNo) { pstDev->u8IpcChlIndex = static_cast<uint8_t>(u32ChlNo - 1); }

// Takes the lowest free entry, or appends a new one when none is free. The result is the entry's
// index, or -1 when the table is full or memory runs out. With 0 to 4 in use and 2 then freed, the
// next call returns 2.
int32_t __Base_AllocHandle(OAG_DEV_S *pstDev, int32_t lChlNo, uint32_t u32Kind)
{
    // The search and the claim share one lock, otherwise two callers could pick the same free
    // entry.
    std::lock_guard<std::mutex> lk(pstDev->mtxObj);
    uint32_t u32Num = BP_VectorCount(pstDev->pstHandleVec);
    for (uint32_t i = 0; i < u32Num; i++) {
        auto *pst = static_cast<OAG_HANDLE_INFO_S *>(BP_VectorLookupIndex(0, pstDev->pstHandleVec, i));
        if (pst != nullptr && pst->u32InUse == 0) {
            *pst = {lChlNo, u32Kind, 1};
            return static_cast<int32_t>(i);
        }
    }
    // Entries are reused but not removed here, so the count is the highest number of handles held
    // at once. At 64, with none free, the request is refused.
    if (u32Num >= kDevVecCapacity)
        return -1;
    auto *pst = static_cast<OAG_HANDLE_INFO_S *>(
        BP_MEM_CallocEx(OAG_Ctrl_GetHandle(), 1, sizeof(OAG_HANDLE_INFO_S), __FILE__, __LINE__));
    if (pst == nullptr)
        return -1;
    *pst = {lChlNo, u32Kind, 1};
    // The index is given explicitly because the handle returned below must equal the position
    // where the entry is stored.
    if (BP_VectorSetIndex(pstDev->pstHandleVec, u32Num, pst) != BP_OK) {
        BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
        return -1;
    }
    return static_cast<int32_t>(u32Num);
}

/* The entry of a handle (its low 16 bits), object mutex held; logs a bad one. */
OAG_HANDLE_INFO_S *HandleEntry(OAG_DEV_S *pstDev, int32_t lHandle, const char *pszWho)
{
    // Higher bits are ignored: 0x10003 selects entry 3. The masked value can reach 65535, hence
    // the count check before the lookup. An entry that has been freed is still returned, as
    // u32InUse is not examined.
    uint32_t u32Idx = static_cast<uint32_t>(lHandle) & 0xFFFF;
    auto *pst = u32Idx < BP_VectorCount(pstDev->pstHandleVec)
                    ? static_cast<OAG_HANDLE_INFO_S *>(BP_VectorLookupIndex(0, pstDev->pstHandleVec, u32Idx))
                    : nullptr;
    if (pst == nullptr)
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "%s: Invalid input Param[handle: %ld].", pszWho, static_cast<long>(lHandle));
    return pst;
}

// Marks the entry free and keeps its memory for the next _AllocHandle. The same number may then
// belong to another stream, so a caller must drop its handle once it is freed.
void __Base_FreeHandle(OAG_DEV_S *pstDev, int32_t lHandle)
{
    if (lHandle < 0)
        return;
    // HandleEntry relies on this lock and must not take it itself, because std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> lk(pstDev->mtxObj);
    OAG_HANDLE_INFO_S *pst = HandleEntry(pstDev, lHandle, "_FreeHandle");
    if (pst != nullptr)
        pst->u32InUse = 0;
}

// Copies the entry under the lock, so the caller holds a snapshot and no pointer into the table. A
// bad handle leaves pstInfo untouched, so preset it; a freed one is copied with u32InUse at 0.
void __Base_GetChanTypeInfo(OAG_DEV_S *pstDev, int32_t lHandle, OAG_HANDLE_INFO_S *pstInfo)
{
    if (lHandle < 0 || pstInfo == nullptr)
        return;
    std::lock_guard<std::mutex> lk(pstDev->mtxObj);
    OAG_HANDLE_INFO_S *pst = HandleEntry(pstDev, lHandle, "_GetChanTypeInfo");
    if (pst != nullptr)
        *pstInfo = *pst;
}

} // namespace

// Accepts a vector that was not created. Elements must be single BP_MEM blocks, since whatever
// they point to is not released.
void OAG_VectorFreeAll(BP_VECTOR_S **ppstVec)
{
    if (*ppstVec == nullptr)
        return;
    uint32_t u32Num = BP_VectorCount(*ppstVec);
    for (uint32_t i = 0; i < u32Num; i++) {
        void *pv = BP_VectorLookupIndex(0, *ppstVec, i);
        if (pv != nullptr)
            BP_MEM_FreeEx(&pv, __FILE__, __LINE__);
    }
    BP_VectorFree(ppstVec);
}

// Types 1 to 4 have a row in the table. Type 0 gives nullptr silently, and 5 or more gives nullptr
// with a log line. A test kind, when set, is asked first.
OAG_DEV_S *OAG_DEV_Transmigration_SpawnByType(uint32_t u32Type)
{
    if (u32Type >= sizeof(g_astDevKinds) / sizeof(g_astDevKinds[0])) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Linein type %d is error", static_cast<int>(u32Type));
        return nullptr;
    }
    if (g_astTestKinds[u32Type].pfnCreate != nullptr)
        return g_astTestKinds[u32Type].pfnCreate();
    return g_astDevKinds[u32Type].pfnCreate != nullptr ? g_astDevKinds[u32Type].pfnCreate() : nullptr;
}

void OAG_DEV_SetTestKind(uint32_t u32Type, OAG_DEV_S *(*pfnCreate)(), void (*pfnDestroy)(OAG_DEV_S *))
{
    if (u32Type < sizeof(g_astTestKinds) / sizeof(g_astTestKinds[0]))
        g_astTestKinds[u32Type] = {pfnCreate, pfnDestroy};
}

// Must choose the same row as the spawn did, so u32Type has to be the type the object was created
// with.
void OAG_DEV_Transmigration_KillByType(uint32_t u32Type, OAG_DEV_S *pstDev)
{
    if (pstDev == nullptr)
        return;
    if (u32Type >= sizeof(g_astDevKinds) / sizeof(g_astDevKinds[0])) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Linein type %d is error", static_cast<int>(u32Type));
        return;
    }
    // The test row decides by its create function. If it has no destroy function, nothing is
    // released here and the table's own is not tried.
    if (g_astTestKinds[u32Type].pfnCreate != nullptr) {
        if (g_astTestKinds[u32Type].pfnDestroy != nullptr)
            g_astTestKinds[u32Type].pfnDestroy(pstDev);
        return;
    }
    if (g_astDevKinds[u32Type].pfnDestroy != nullptr)
        g_astDevKinds[u32Type].pfnDestroy(pstDev);
}

// A kind calls this before it fills its own slots, because the assignments below would overwrite
// them. Slots and texts not named here are left as they are, so the object must arrive zeroed: the
// dispatchers recognise an unoffered operation only by a null slot.
uint32_t OAG_DEV_Base_Init(OAG_DEV_S *pstDev)
{
    pstDev->u32Opened = 0;
    pstDev->bDevAlarmOn = 0;
    pstDev->u16Port = 0;
    pstDev->lOpenState = -1;
    pstDev->lSecondState = -1;
    pstDev->u32DevFlag = 0;
    pstDev->_Reserved = __Base_Zero;
    pstDev->_GetResInfo = __Base_CfgZero;
    pstDev->_SetEnv = __Base_CfgZero;
    pstDev->_GetChannel = __Base_GetChannel;
    pstDev->_SetChannel = __Base_SetChannel;
    pstDev->_DelChannel = __Base_DelChannel;
    pstDev->_IsChannelEmpty = __Base_IsChannelEmpty;
    pstDev->_SetDevCode = __Base_SetDevCode;
    pstDev->_SetServiceUrl = __Base_SetServiceUrl;
    pstDev->_GetDevCode = __Base_GetDevCode;
    pstDev->_SetOpened = __Base_SetOpened;
    pstDev->_SetUserPwd = __Base_SetUserPwd;
    pstDev->_SetAddr = __Base_SetAddr;
    pstDev->_GetAddr = __Base_GetAddr;
    pstDev->_GetOpenState = __Base_GetOpenState;
    pstDev->_AllocHandle = __Base_AllocHandle;
    pstDev->_FreeHandle = __Base_FreeHandle;
    pstDev->_GetChanTypeInfo = __Base_GetChanTypeInfo;
    pstDev->_SetDevFlag = __Base_SetDevFlag;
    pstDev->_GetDevFlag = __Base_GetDevFlag;
    pstDev->_SetIpcChlIndex = __Base_SetIpcChlIndex;
    pstDev->pstChlVec = BP_VectorInit(OAG_Ctrl_GetHandle(), kDevVecCapacity);
    if (pstDev->pstChlVec == nullptr)
        return BP_E_FAILED;
    pstDev->pstHandleVec = BP_VectorInit(OAG_Ctrl_GetHandle(), kDevVecCapacity);
    if (pstDev->pstHandleVec == nullptr) {
        // Either both tables exist or the call fails, so the first one is given back.
        BP_VectorFree(&pstDev->pstChlVec);
        return BP_E_FAILED;
    }
    return BP_OK;
}

// Frees the table entries but not the channels they point to, so OAG_DEV_CloseChannels has to run
// first. The virtual destructor lets this one function delete derived kinds as well.
void OAG_DEV_Base_Destroy(OAG_DEV_S *pstDev)
{
    if (pstDev == nullptr)
        return;
    OAG_VectorFreeAll(&pstDev->pstChlVec);
    OAG_VectorFreeAll(&pstDev->pstHandleVec);
    delete pstDev;
}

void OAG_DEV_CloseChannels(OAG_DEV_S *pstDev)
{
    // The count is read once, before entries are unset. Positions that are already empty are
    // skipped in the loop.
    uint32_t u32Num = BP_VectorCount(pstDev->pstChlVec);
    for (uint32_t i = 0; i < u32Num; i++) {
        auto *pst = static_cast<OAG_DEV_CHL_ENTRY_S *>(BP_VectorLookupIndex(0, pstDev->pstChlVec, i));
        if (pst == nullptr)
            continue;
        // Clear has to precede destroy, as it works on the channel object that destroy releases.
        // The entry is a separate allocation, so pst stays usable afterwards for the unset and the
        // free.
        Chl_clearChl(pst->pstChl, pstDev);
        Chl_destroyChl(pst->pstChl, pstDev);
        (void)BP_VectorUnsetByData(pstDev->pstChlVec, pst);
        BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
    }
}

/* ---- Dispatchers ---- */

#define DEV_CALL(slot, empty, ...) (pstDev->slot != nullptr ? pstDev->slot(pstDev, ##__VA_ARGS__) : (empty))
// The void form: an empty slot does nothing, and the caller is not told. The macro uses the pstDev
// of the enclosing function and tests only the slot, so the device itself must not be null. The
// do/while makes it a single statement, and ## drops the comma when there are no further
// arguments.
#define DEV_CALLV(slot, ...)                                                                                          \
    do {                                                                                                              \
        if (pstDev->slot != nullptr)                                                                                  \
            pstDev->slot(pstDev, ##__VA_ARGS__);                                                                      \
    } while (0)

uint32_t Dev_OpenDev(OAG_DEV_S *pstDev, OAG_DEV_OPEN_PARAM_S *pstOpen) { return DEV_CALL(_OpenDev, BP_E_PARAM, pstOpen); }
uint32_t Dev_CloseDev(OAG_DEV_S *pstDev) { return DEV_CALL(_CloseDev, BP_E_PARAM); }
uint32_t Dev_Reserved(OAG_DEV_S *pstDev) { return DEV_CALL(_Reserved, BP_E_PARAM); }
// An empty slot reads as not connected.
uint32_t Dev_IsConnected(OAG_DEV_S *pstDev) { return DEV_CALL(_IsConnected, 0u); }
uint32_t Dev_UnInitDev(OAG_DEV_S *pstDev) { return DEV_CALL(_UnInitDev, BP_E_PARAM); }
// The empty answer is -1 because 0 and 1 are both real first channel numbers.
int32_t Dev_GetFirstChlNo(OAG_DEV_S *pstDev) { return DEV_CALL(_GetFirstChlNo, -1); }
OAG_CHL_S *Dev_GetChannel(OAG_DEV_S *pstDev, int32_t lChlNo) { return DEV_CALL(_GetChannel, nullptr, lChlNo); }
void Dev_SetChannel(OAG_DEV_S *pstDev, int32_t lChlNo, OAG_CHL_S *pstChl) { DEV_CALLV(_SetChannel, lChlNo, pstChl); }
void Dev_DelChannel(OAG_DEV_S *pstDev, int32_t lChlNo) { DEV_CALLV(_DelChannel, lChlNo); }
// Without the slot the device counts as having no channels.
uint32_t Dev_IsChannelEmpty(OAG_DEV_S *pstDev) { return DEV_CALL(_IsChannelEmpty, 1u); }
void Dev_SetDevCode(OAG_DEV_S *pstDev, const char *pszCode) { DEV_CALLV(_SetDevCode, pszCode); }
void Dev_SetServiceUrl(OAG_DEV_S *pstDev, const char *pszUrl) { DEV_CALLV(_SetServiceUrl, pszUrl); }
const char *Dev_GetDevCode(OAG_DEV_S *pstDev) { return DEV_CALL(_GetDevCode, nullptr); }
void Dev_SetOpened(OAG_DEV_S *pstDev, uint32_t u32Opened) { DEV_CALLV(_SetOpened, u32Opened); }
void Dev_SetUserPwd(OAG_DEV_S *pstDev, const char *pszUser, const char *pszPwd) { DEV_CALLV(_SetUserPwd, pszUser, pszPwd); }
void Dev_SetAddr(OAG_DEV_S *pstDev, const char *pszAddr, uint16_t u16Port) { DEV_CALLV(_SetAddr, pszAddr, u16Port); }
const char *Dev_GetAddr(OAG_DEV_S *pstDev) { return DEV_CALL(_GetAddr, nullptr); }
int32_t Dev_GetOpenState(OAG_DEV_S *pstDev) { return DEV_CALL(_GetOpenState, -1); }
// -1 covers an empty slot as well as a full table, so callers need a single test for a negative
// handle.
int32_t Dev_AllocHandle(OAG_DEV_S *pstDev, int32_t lChlNo, uint32_t u32Kind)
{
    return DEV_CALL(_AllocHandle, -1, lChlNo, u32Kind);
}
void Dev_FreeHandle(OAG_DEV_S *pstDev, int32_t lHandle) { DEV_CALLV(_FreeHandle, lHandle); }
void Dev_GetChanTypeInfo(OAG_DEV_S *pstDev, int32_t lHandle, OAG_HANDLE_INFO_S *pstInfo)
{
    DEV_CALLV(_GetChanTypeInfo, lHandle, pstInfo);
}
void Dev_SetDevFlag(OAG_DEV_S *pstDev, uint32_t u32Flag) { DEV_CALLV(_SetDevFlag, u32Flag); }
// The flag word is returned as signed, so a stored 0xFFFFFFFF cannot be told from the empty-slot
// answer of -1.
int32_t Dev_GetDevFlag(OAG_DEV_S *pstDev) { return DEV_CALL(_GetDevFlag, -1); }
void Dev_SetIpcChlIndex(OAG_DEV_S *pstDev, uint32_t u32ChlNo) { DEV_CALLV(_SetIpcChlIndex, u32ChlNo); }
// Written out by hand because its arguments differ from the common lArg and pvArg pair that the
// generated dispatchers take.
uint32_t Dev_GetSnapshot(OAG_DEV_S *pstDev, const char *pszLoc, int32_t lStream, char *pszOut)
{
    return DEV_CALL(_GetSnapshot, BP_E_PARAM, pszLoc, lStream, pszOut);
}
void Dev_ClearAlarmControl(OAG_DEV_S *pstDev, int32_t lArg, void *pvArg) { DEV_CALLV(_ClearAlarmControl, lArg, pvArg); }
void Dev_RebootIpc(OAG_DEV_S *pstDev, int32_t lArg, void *pvArg) { DEV_CALLV(_RebootIpc, lArg, pvArg); }

/* The last four slots belong to the private extension alone: 50004. */
#define OAG_DEV_EMPTY_OF(slot)                                                                                        \
    (offsetof(OAG_DEV_SLOTS_S, slot) >= offsetof(OAG_DEV_SLOTS_S, _SetFishEyeConfig) ? OAG_E_NOT_OFFERED : BP_E_PARAM)
// Generates one dispatcher per configuration slot. The empty answer follows from the slot's
// position: _SetFishEyeConfig is number 82 counting from 0, so it and the three after it give
// OAG_E_NOT_OFFERED, while _SetPeopleCount at 81 gives BP_E_PARAM. Moving slots, or adding one at
// the end, therefore changes what callers see.
#define OAG_DEV_DEFINE_CFG(name, slot)                                                                                \
    uint32_t Dev_##name(OAG_DEV_S *pstDev, int32_t lArg, void *pvArg)                                                 \
    {                                                                                                                 \
        return DEV_CALL(slot, OAG_DEV_EMPTY_OF(slot), lArg, pvArg);                                                   \
    }
// The same list produces the declarations in the header, so a slot added there gets both. The
// public name may differ from the slot: Dev_GetMovDetectInfo calls _GetMovDetect.
OAG_DEV_CFG_DISPATCHERS(OAG_DEV_DEFINE_CFG)
