/*
 * The device manager (live camera device objects and their own mutexes by
 * device code) and the device API's operations: open, close, set time, HA
 * open, stream setup, start and close, I-frame, snapshot, alarm output,
 * configuration by code and PTZ control.
 *
 * Lock order: manager mutex, then a camera's mutex (up to 20 try-locks 200 ms
 * apart on the platform clock, the manager mutex held), then the device
 * object's handle-table mutex. Registration releases the camera's mutex and
 * takes both again in that order.
 */
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/bp/bp.h"
#include "platform/sys/sys_clock.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_drv.h"
#include "src/oag/oag_pub.h"

namespace {

// A busy camera is tried kTryLocks times, with a sleep of kTryGapMs after each failed try. Callers
// hold the manager mutex during that wait, so raising either number also lengthens the time
// operations on other cameras may have to queue.
constexpr uint32_t kTryLocks = 20;
constexpr uint32_t kTryGapMs = 200;

// One record type serves both vectors, and pv is cast back by the getter that knows which vector
// it searched. szDevCode holds 31 characters plus the ending zero, while lookup compares whole
// codes with strcmp, so a device code has to fit in that space to be found again. The entry does
// not own pv: freeing an entry leaves the object or mutex to the caller.
struct OAG_DEV_MGR_ENTRY_S {
    char szDevCode[32];
    void *pv; /* OAG_DEV_S or std::timed_mutex */
};

OAG_DEV_MGR_S *g_pstMgr = nullptr;
// Separate from the manager's own mtxMgr, which cannot protect the manager's creation because it
// lives inside the object being created. Mgr() drops it before returning, so it is not held while
// mtxMgr or a camera's mutex is taken.
std::mutex g_mtxMgrMake; /* guards g_pstMgr's creation */

// Linear search by exact code; the first match wins. The caller holds the manager mutex, because
// the vector and the returned entry are otherwise open to change by an open or close on another
// thread.
OAG_DEV_MGR_ENTRY_S *FindEntry(BP_VECTOR_S *pstVec, const char *pszCode)
{
    uint32_t u32Num = BP_VectorCount(pstVec);
    for (uint32_t i = 0; i < u32Num; i++) {
        auto *pst = static_cast<OAG_DEV_MGR_ENTRY_S *>(BP_VectorLookupIndex(0, pstVec, i));
        // Removed cameras leave empty positions below the count, so a null entry means skip and
        // not end of list.
        if (pst != nullptr && strcmp(pst->szDevCode, pszCode) == 0)
            return pst;
    }
    return nullptr;
}

/* Adds an entry at the first empty position (positions stay put). */
uint32_t AddEntry(BP_VECTOR_S *pstVec, const char *pszCode, void *pv)
{
    auto *pst = static_cast<OAG_DEV_MGR_ENTRY_S *>(
        BP_MEM_CallocEx(OAG_Ctrl_GetHandle(), 1, sizeof(OAG_DEV_MGR_ENTRY_S), __FILE__, __LINE__));
    // On failure nothing has been stored and pv still belongs to the caller; initDevMutex relies
    // on this when it deletes its mutex.
    if (pst == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "no memery.");
        return BP_E_NOMEM;
    }
    (void)BP_snprintf(pst->szDevCode, sizeof(pst->szDevCode), "%s", pszCode);
    pst->pv = pv;
    // Finds the lowest empty position, or one past the end when there is none. With three
    // positions and position 1 emptied by a close, the new entry goes to 1; with all three filled,
    // u32Idx stops at 3 and the vector is extended. Reuse keeps the vectors from growing with each
    // open and close. No check is made for an entry with the same code, so callers look the code
    // up first.
    uint32_t u32Num = BP_VectorCount(pstVec);
    uint32_t u32Idx = 0;
    while (u32Idx < u32Num && BP_VectorLookupIndex(0, pstVec, u32Idx) != nullptr)
        u32Idx++;
    uint32_t u32Ret = BP_VectorSetIndex(pstVec, u32Idx, pst);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "set vector err.");
        BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
    }
    return u32Ret;
}

// Takes the entry out of the vector before freeing it, so that a later search cannot reach freed
// memory. What pv points to is left alone: OAG_DRV_CloseDevice disposes of the device object and
// the mutex itself. An unknown code is ignored.
void DelEntry(BP_VECTOR_S *pstVec, const char *pszCode)
{
    OAG_DEV_MGR_ENTRY_S *pst = FindEntry(pstVec, pszCode);
    if (pst == nullptr)
        return;
    (void)BP_VectorUnsetByData(pstVec, pst);
    BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
}

// Gives the one manager, built at the first call from whichever operation comes first, so
// OAG_DRV_Init is not a precondition of the others. When the creation fails g_pstMgr stays null,
// and the next call tries again.
OAG_DEV_MGR_S *Mgr()
{
    std::lock_guard<std::mutex> lk(g_mtxMgrMake);
    if (g_pstMgr == nullptr)
        g_pstMgr = CreatDevMgr();
    return g_pstMgr;
}

// Returns true with the mutex owned by the calling thread, which must also be the one to unlock
// it. The mutex is not recursive, so a thread that already holds a camera must not come back here
// for the same one.
bool TryLock(std::timed_mutex *pmtx)
{
    for (uint32_t i = 0; i < kTryLocks; i++) {
        if (pmtx->try_lock())
            return true;
        SYS_ClockSleepMs(kTryGapMs); /* also after the last try: a busy camera costs 4 s */
    }
    return false;
}

/* A held camera: its mutex locked and its device object. */
struct HeldDev {
    std::timed_mutex *pmtx = nullptr;
    OAG_DEV_S *pstDev = nullptr;
    ~HeldDev()
    {
        if (pmtx != nullptr)
            pmtx->unlock();
    }
};

/* Takes a camera for an operation: false (108 to the caller) when unknown or busy. */
bool __OAG_DRV_TryLockDevByCode(const char *pszCode, HeldDev &stHeld)
{
    OAG_DEV_MGR_S *pstMgr = Mgr();
    if (pstMgr == nullptr)
        return false;
    // The manager mutex covers the lookup of the mutex, the lock and the lookup of the object as
    // one step. Without it a close could delete the mutex between finding and locking it.
    std::unique_lock<std::mutex> lkMgr(*getDevMgrMutex(pstMgr));
    std::timed_mutex *pmtx = getDevMutex(pstMgr, pszCode);
    if (pmtx == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Not find device mutex by code:%s.", pszCode);
        return false;
    }
    if (!TryLock(pmtx)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Failed to set mutex for device:%s.", pszCode);
        return false;
    }
    OAG_DEV_S *pstDev = getDev(pstMgr, pszCode);
    // From here the camera's mutex alone keeps the object alive, because OAG_DRV_CloseDevice must
    // lock it before killing the object. Releasing the manager mutex now lets operations on other
    // cameras run during a slow device call.
    lkMgr.unlock();
    // A mutex without an object is a normal state: LockOrMake adds the mutex before the object
    // exists, and it stays behind when an open fails and the object is killed.
    if (pstDev == nullptr) {
        pmtx->unlock();
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Not find device by code:%s.", pszCode);
        return false;
    }
    stHeld.pmtx = pmtx;
    stHeld.pstDev = pstDev;
    return true;
}

/* Takes a camera and tests its connection: 0 with the camera held; 108
 * unknown or busy; 51031 not connected (logged, released). */
uint32_t TakeConnected(const char *pszCode, HeldDev &stHeld)
{
    if (!__OAG_DRV_TryLockDevByCode(pszCode, stHeld))
        return BP_E_NOTFOUND;
    // On this path the camera is still locked when the function returns; the release comes from
    // the caller's HeldDev as the caller leaves with the error. The address is read for the log
    // while the object is still protected.
    if (Dev_IsConnected(stHeld.pstDev) == 0) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_NOT_CONNECTED, "Failed to connect the device:%s.", Dev_GetAddr(stHeld.pstDev));
        return OAG_E_NOT_CONNECTED;
    }
    return BP_OK;
}

/* The camera's mutex, made when missing, taken by the try-lock protocol;
 * the device object (maybe none). 0, or 100 with the log. */
uint32_t LockOrMake(const char *pszCode, std::timed_mutex **ppmtx, OAG_DEV_S **ppstDev)
{
    OAG_DEV_MGR_S *pstMgr = Mgr();
    if (pstMgr == nullptr)
        return BP_E_FAILED;
    std::unique_lock<std::mutex> lkMgr(*getDevMgrMutex(pstMgr));
    std::timed_mutex *pmtx = getDevMutex(pstMgr, pszCode);
    // Made while the manager mutex is held, so two threads opening the same unknown code end up
    // sharing one mutex instead of each adding its own. A mutex made here stays in the manager
    // even if the open later fails, and the next attempt finds it.
    if (pmtx == nullptr)
        pmtx = initDevMutex(pstMgr, pszCode);
    if (pmtx == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to init mutex for device:%s.", pszCode);
        return BP_E_FAILED;
    }
    // A mutex made just above is free at the first try, as other operations cannot look it up
    // before the manager mutex is released. The waiting applies to cameras that were already
    // known. On success the manager mutex is released on return and the caller must unlock *ppmtx.
    if (!TryLock(pmtx)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to set mutex for device:%s.", pszCode);
        return BP_E_FAILED;
    }
    *ppstDev = getDev(pstMgr, pszCode);
    *ppmtx = pmtx;
    return BP_OK;
}

/* Registers a new object: the camera's mutex (held) is released and both
 * locks are taken again in order. 0, or 112 when the mutex is gone (the
 * object then is not registered). */
uint32_t Register(const char *pszCode, std::timed_mutex *pmtx, OAG_DEV_S *pstDev)
{
    // The camera's mutex has to go first. Waiting for the manager mutex while holding it would
    // invert the lock order: a closing thread that holds the manager mutex and waits in lock() for
    // this camera would never get it, and neither would this thread get the manager mutex.
    pmtx->unlock();
    OAG_DEV_MGR_S *pstMgr = Mgr();
    std::lock_guard<std::mutex> lkMgr(*getDevMgrMutex(pstMgr));
    // Looked up afresh, because in the gap between the unlock and the manager lock a close may
    // have removed and deleted the old mutex. pmtx must not be touched after that gap; pmtxNow may
    // be a different mutex under the same code.
    std::timed_mutex *pmtxNow = getDevMutex(pstMgr, pszCode);
    if (pmtxNow == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get mutex for device:%s.", pszCode);
        return BP_E_GENERAL;
    }
    std::lock_guard<std::timed_mutex> lkDev(*pmtxNow);
    setDev(pstMgr, pszCode, pstDev);
    return BP_OK;
}

/* The end of an open or set-time on a new object: kept (registered) when
 * the kind answered 0 or 100, else killed. The kind's answer, or the
 * registration's failure after a 0. */
uint32_t KeepOrKill(const char *pszCode, std::timed_mutex *pmtx, OAG_DEV_S *pstDev, uint32_t u32Ret)
{
    // Answer 100 counts as worth keeping: the object is registered and the next open finds it and
    // retries on it rather than building another. Any other failure destroys the object while its
    // camera mutex is still held, leaving the mutex itself registered. On both ways out the caller
    // no longer holds the mutex.
    if (u32Ret != BP_OK && u32Ret != BP_E_FAILED) {
        OAG_DEV_Transmigration_KillByType(pstDev->u8AccessType, pstDev);
        pmtx->unlock();
        return u32Ret;
    }
    uint32_t u32Reg = Register(pszCode, pmtx, pstDev);
    if (u32Reg != BP_OK) {
        OAG_DEV_Transmigration_KillByType(pstDev->u8AccessType, pstDev);
        // An earlier failure outranks the registration's own. If the device answered 0 and the
        // registration 112, the caller sees 112; if the device answered 100, the caller still sees
        // 100. The object is gone in either case.
        return u32Ret == BP_OK ? u32Reg : u32Ret;
    }
    return u32Ret;
}

// Gives the object its identity and login data before the device is contacted. The caller holds
// the camera's mutex, or owns an object no other thread can reach yet. The access type is not set
// here; callers store it themselves because the later kill is chosen by it.
void ApplyParam(OAG_DEV_S *pstDev, const char *pszCode, const OAG_DEV_PARAM_S *pstParam)
{
    Dev_SetDevCode(pstDev, pszCode);
    Dev_SetAddr(pstDev, pstParam->szAddress, pstParam->u16Port);
    Dev_SetUserPwd(pstDev, pstParam->szUserName, pstParam->szUserPasswd);
    Dev_SetServiceUrl(pstDev, pstParam->szServiceUrl);
}

/* The open and set-time lines name code, address, port and user: never the password. */
enum class OPEN_LOG_E { OpenOk, OpenFail, TimeOk };

// Works from the caller's parameters and not from the device object, so it can be called after the
// camera's mutex is released or the object has been killed. The password position in each text is
// filled with OAG_LOG_PASSWD_MASK.
void LogOpen(uint32_t u32Level, uint32_t u32Code, OPEN_LOG_E enWhat, const char *pszCode,
             const OAG_DEV_PARAM_S *pstParam)
{
    switch (enWhat) {
    case OPEN_LOG_E::OpenOk:
        OAG_LOG(u32Level, u32Code,
                "Open device success [device code:%s, device ipaddr:%s, device port:%hu, user:%s, password:%s].",
                pszCode, pstParam->szAddress, pstParam->u16Port, pstParam->szUserName, OAG_LOG_PASSWD_MASK);
        break;
    case OPEN_LOG_E::OpenFail:
        OAG_LOG(u32Level, u32Code,
                "Failed to open device [device code:%s, device ipaddr:%s, device port:%hu, user:%s, password:%s].",
                pszCode, pstParam->szAddress, pstParam->u16Port, pstParam->szUserName, OAG_LOG_PASSWD_MASK);
        break;
    case OPEN_LOG_E::TimeOk:
        OAG_LOG(u32Level, u32Code,
                "Set date and time success [device code:%s, device ipaddr:%s, device port:%hu, user:%s, password:%s].",
                pszCode, pstParam->szAddress, pstParam->u16Port, pstParam->szUserName, OAG_LOG_PASSWD_MASK);
        break;
    }
}

/* An audio setup and the back-channel setup that completes it take a
 * handle each on the one talk channel; the close names one of them. Once
 * the talk channel is gone, the other handles of it are freed too, or the
 * table would fill up talk by talk. */
void FreeTalkHandles(OAG_DEV_S *pstDev, int32_t lChlNo)
{
    // The table size is read under the handle-table mutex, which is then dropped before the loop.
    // That mutex is a plain std::mutex, so it must not be held across Dev_ calls that may lock it
    // themselves. The camera's mutex, held by OAG_DRV_CloseChl, keeps other stream operations off
    // this table during the walk.
    uint32_t u32Num = 0;
    {
        std::lock_guard<std::mutex> lk(pstDev->mtxObj);
        u32Num = BP_VectorCount(pstDev->pstHandleVec);
    }
    for (uint32_t i = 0; i < u32Num; i++) {
        OAG_HANDLE_INFO_S stInfo = {};
        Dev_GetChanTypeInfo(pstDev, static_cast<int32_t>(i), &stInfo);
        // All three conditions matter: a free slot may carry old values, live and replay handles
        // on the same channel must survive the end of a talk, and so must talks on other channels
        // of the same device.
        if (stInfo.u32InUse != 0 && stInfo.u32Kind == OAG_CHL_TYPE_TALK && stInfo.lChlNo == lChlNo)
            Dev_FreeHandle(pstDev, static_cast<int32_t>(i));
    }
}

} // namespace

/* ---- Device manager ---- */

OAG_DEV_MGR_S *CreatDevMgr()
{
    auto *pstMgr = new (std::nothrow) OAG_DEV_MGR_S();
    if (pstMgr == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory.");
        return nullptr;
    }
    /* no limit: the positions of closed cameras are reused */
    pstMgr->pstMutexVec = BP_VectorInit(OAG_Ctrl_GetHandle(), 0);
    // The second vector is attempted only after the first succeeded, so the single test of
    // pstDevVec below catches the failure of either one.
    pstMgr->pstDevVec = pstMgr->pstMutexVec != nullptr ? BP_VectorInit(OAG_Ctrl_GetHandle(), 0) : nullptr;
    if (pstMgr->pstDevVec == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to init vector.");
        BP_VectorFree(&pstMgr->pstMutexVec);
        delete pstMgr;
        return nullptr;
    }
    return pstMgr;
}

// No lock is taken, so the caller must make sure that no operation is running and none will use
// this manager again: the mutex that would protect the vectors is destroyed with it.
void DestroyDevMgr(OAG_DEV_MGR_S *pstMgr)
{
    if (pstMgr == nullptr)
        return;
    OAG_VectorFreeAll(&pstMgr->pstMutexVec);
    OAG_VectorFreeAll(&pstMgr->pstDevVec);
    delete pstMgr;
}

std::mutex *getDevMgrMutex(OAG_DEV_MGR_S *pstMgr) { return &pstMgr->mtxMgr; }

// Null means that the code has not been seen or has been closed. The pointer stays valid while the
// caller keeps the manager mutex, or after locking the mutex itself; a close deletes it.
std::timed_mutex *getDevMutex(OAG_DEV_MGR_S *pstMgr, const char *pszCode)
{
    OAG_DEV_MGR_ENTRY_S *pst = FindEntry(pstMgr->pstMutexVec, pszCode);
    return pst != nullptr ? static_cast<std::timed_mutex *>(pst->pv) : nullptr;
}

OAG_DEV_S *getDev(OAG_DEV_MGR_S *pstMgr, const char *pszCode)
{
    OAG_DEV_MGR_ENTRY_S *pst = FindEntry(pstMgr->pstDevVec, pszCode);
    return pst != nullptr ? static_cast<OAG_DEV_S *>(pst->pv) : nullptr;
}

// Adds the mutex unlocked and without checking for an earlier one under the same code, so the
// caller looks it up first and keeps the manager mutex over both steps. Null is returned with
// nothing added when memory or the vector entry cannot be had.
std::timed_mutex *initDevMutex(OAG_DEV_MGR_S *pstMgr, const char *pszCode)
{
    auto *pmtx = new (std::nothrow) std::timed_mutex();
    if (pmtx == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to alloc memory.");
        return nullptr;
    }
    if (AddEntry(pstMgr->pstMutexVec, pszCode, pmtx) != BP_OK) {
        delete pmtx;
        return nullptr;
    }
    return pmtx;
}

void setDev(OAG_DEV_MGR_S *pstMgr, const char *pszCode, OAG_DEV_S *pstDev)
{
    (void)AddEntry(pstMgr->pstDevVec, pszCode, pstDev);
}

// These two remove the manager's entry and nothing more. The caller fetches the mutex or object
// pointer beforehand, since it cannot be looked up afterwards and still has to be deleted or
// killed.
void delDevMutex(OAG_DEV_MGR_S *pstMgr, const char *pszCode) { DelEntry(pstMgr->pstMutexVec, pszCode); }
void delDev(OAG_DEV_MGR_S *pstMgr, const char *pszCode) { DelEntry(pstMgr->pstDevVec, pszCode); }

/* ---- Operations ---- */

uint32_t OAG_DRV_Init(const OAG_DRV_INIT_S *pstInit)
{
    // The start table has to be present even for an address update, although its contents are not
    // read here.
    if (pstInit == nullptr || pstInit->pstStartTable == nullptr)
        return BP_E_PARAM;
    // An address update leaves the manager and its open cameras as they are.
    if (pstInit->u32Update != 0)
        return BP_OK;
    if (Mgr() == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "CreatDevMgr fail.");
        return BP_E_FAILED;
    }
    return BP_OK;
}

// Opens a camera, or reopens one that is already registered. A known object is opened again in
// place under its mutex; an unknown code gets a new object, is set up, opened and then registered
// by KeepOrKill. On success the number of channels reported by the device is written back into
// pstParam->u8IpcChlNum; on failure that field is left unchanged.
uint32_t OAG_DRV_OpenDevice(const char *pszCode, OAG_DEV_PARAM_S *pstParam, void *pvAlarmCfg)
{
    if (pszCode == nullptr || pstParam == nullptr || pvAlarmCfg == nullptr)
        return BP_E_PARAM;
    // Refused before LockOrMake, so a camera that is not ready leaves no mutex behind in the
    // manager.
    if (pstParam->u8AddType == 1 && pstParam->u8PnpReady != 1)
        return OAG_E_PNP_NOT_READY;
    std::timed_mutex *pmtx = nullptr;
    OAG_DEV_S *pstDev = nullptr;
    uint32_t u32Ret = LockOrMake(pszCode, &pmtx, &pstDev);
    if (u32Ret != BP_OK)
        return u32Ret;
    OAG_DEV_OPEN_PARAM_S stOpen = {pstParam, pvAlarmCfg, 0, pstParam->u32ChlIndex};
    if (pstDev != nullptr) {
        // Only the low byte of the channel id is passed on: 0x0102 gives index 2. A reopened
        // object does not go through ApplyParam here; the new parameters reach it through stOpen.
        Dev_SetIpcChlIndex(pstDev, pstParam->ulChannelId & 0xFF);
        u32Ret = Dev_OpenDev(pstDev, &stOpen);
        if (u32Ret == BP_OK)
            pstParam->u8IpcChlNum = stOpen.u8ChlNum;
        pmtx->unlock();
    } else {
        pstDev = OAG_DEV_Transmigration_SpawnByType(pstParam->u8AccessType);
        if (pstDev == nullptr) {
            pmtx->unlock();
            OAG_LOG(BP_LOG_ERROR, OAG_E_DEV_NOT_CREATED, "Failed to create device object[device code:%s].", pszCode);
            return OAG_E_DEV_NOT_CREATED;
        }
        ApplyParam(pstDev, pszCode, pstParam);
        Dev_SetIpcChlIndex(pstDev, pstParam->ulChannelId & 0xFF);
        (void)Dev_SetDevCamInfo(pstDev, 0, pstParam);
        // Must be stored before KeepOrKill, which picks the matching kill routine from this field,
        // as OAG_DRV_CloseDevice does later. It has to equal the type the object was spawned with.
        pstDev->u8AccessType = pstParam->u8AccessType;
        pstDev->u8PnpFlag = pstParam->u8AddType;
        u32Ret = Dev_OpenDev(pstDev, &stOpen);
        if (u32Ret == BP_OK)
            pstParam->u8IpcChlNum = stOpen.u8ChlNum;
        // Ends the ownership of both the mutex and, on failure, the object. Below this line pmtx
        // is released and pstDev may be destroyed, so only the return code and the caller's
        // parameters are used.
        u32Ret = KeepOrKill(pszCode, pmtx, pstDev, u32Ret);
    }
    if (u32Ret == BP_OK)
        LogOpen(BP_LOG_DETAIL, 0, OPEN_LOG_E::OpenOk, pszCode, pstParam);
    else
        LogOpen(BP_LOG_DETAIL, u32Ret, OPEN_LOG_E::OpenFail, pszCode, pstParam);
    return u32Ret;
}

// Works on a registered camera or on a new object, without opening the device first. The address,
// login and service URL given here are applied in both cases, so a known camera takes over the
// values of this call. A new object is then kept or killed by the same rule as after an open,
// which means a successful call leaves the camera registered.
uint32_t OAG_DRV_SetDateAndTime(const char *pszCode, OAG_DEV_PARAM_S *pstParam)
{
    if (pszCode == nullptr || pstParam == nullptr)
        return BP_E_PARAM;
    if (pstParam->u8AddType == 1 && pstParam->u8PnpReady != 1)
        return OAG_E_PNP_NOT_READY;
    std::timed_mutex *pmtx = nullptr;
    OAG_DEV_S *pstDev = nullptr;
    uint32_t u32Ret = LockOrMake(pszCode, &pmtx, &pstDev);
    if (u32Ret != BP_OK)
        return u32Ret;
    uint32_t u32Now = 1;
    bool bNew = pstDev == nullptr;
    if (bNew) {
        pstDev = OAG_DEV_Transmigration_SpawnByType(pstParam->u8AccessType);
        if (pstDev == nullptr) {
            pmtx->unlock();
            return OAG_E_DEV_NOT_CREATED;
        }
    }
    ApplyParam(pstDev, pszCode, pstParam);
    pstDev->u8AccessType = pstParam->u8AccessType;
    (void)Dev_SetDevCamInfo(pstDev, 0, pstParam);
    u32Ret = Dev_SetDateAndTime(pstDev, 0, &u32Now);
    // The known camera is simply released. For a new one the release belongs to KeepOrKill, so
    // unlocking here as well would unlock twice.
    if (!bNew)
        pmtx->unlock();
    else
        u32Ret = KeepOrKill(pszCode, pmtx, pstDev, u32Ret);
    if (u32Ret == BP_OK)
        LogOpen(BP_LOG_DETAIL, 0, OPEN_LOG_E::TimeOk, pszCode, pstParam);
    return u32Ret;
}

// Registers a server under a code without contacting it: no open call is made, so success says
// nothing about its being reachable. A code that already has an object answers 0 at once and keeps
// its old address and login, and changing those takes a close first.
uint32_t OAG_DRV_OpenHADevice(const char *pszCode, OAG_HA_SERVER_S *pstHA)
{
    if (pszCode == nullptr || pstHA == nullptr)
        return BP_E_PARAM;
    std::timed_mutex *pmtx = nullptr;
    OAG_DEV_S *pstDev = nullptr;
    uint32_t u32Ret = LockOrMake(pszCode, &pmtx, &pstDev);
    if (u32Ret != BP_OK)
        return u32Ret;
    if (pstDev != nullptr) {
        pmtx->unlock();
        return BP_OK;
    }
    pstDev = OAG_DEV_Transmigration_SpawnByType(OAG_LINEIN_PRIVATE);
    if (pstDev == nullptr) {
        pmtx->unlock();
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create device object[device code:%s].", pszCode);
        return BP_E_GENERAL;
    }
    Dev_SetDevCode(pstDev, pszCode);
    Dev_SetAddr(pstDev, pstHA->szHAAddr, pstHA->u16HAOnvifPort);
    Dev_SetUserPwd(pstDev, pstHA->szUserName, pstHA->szPassword);
    Dev_SetServiceUrl(pstDev, pstHA->szServiceUrl);
    pstDev->u8AccessType = OAG_LINEIN_PRIVATE;
    // Consumes the lock whatever the result. If it fails the object was not registered and no
    // other thread can know of it, so it can be killed without a lock.
    u32Ret = Register(pszCode, pmtx, pstDev);
    if (u32Ret != BP_OK)
        OAG_DEV_Transmigration_KillByType(OAG_LINEIN_PRIVATE, pstDev);
    return u32Ret;
}

// Removes a camera for good: alarm and environment subscriptions off, device closed, then the
// object and finally its mutex taken out and destroyed. An unknown code answers 0, so closing
// twice is harmless. The manager mutex is held from start to end, which keeps new operations from
// finding the camera halfway through.
uint32_t OAG_DRV_CloseDevice(const char *pszCode)
{
    if (pszCode == nullptr)
        return BP_E_PARAM;
    OAG_DEV_MGR_S *pstMgr = Mgr();
    if (pstMgr == nullptr)
        return BP_OK;
    std::lock_guard<std::mutex> lkMgr(*getDevMgrMutex(pstMgr));
    std::timed_mutex *pmtx = getDevMutex(pstMgr, pszCode);
    if (pmtx == nullptr) {
        OAG_LOG(BP_LOG_DETAIL, 0, "Not find device mutex by code:%s.", pszCode);
        return BP_OK;
    }
    // Waits without a limit, unlike the try-locks of the other operations, so that a running
    // operation finishes first and the close is not turned down as busy.
    pmtx->lock();
    OAG_DEV_S *pstDev = getDev(pstMgr, pszCode);
    uint32_t u32Ret = BP_OK;
    if (pstDev == nullptr) {
        OAG_LOG(BP_LOG_DETAIL, 0, "Not find device by code:%s.", pszCode);
    } else {
        // Done before the device is closed, while it can still be told. A failure here is logged
        // and does not stop the close.
        if (Dev_SetAlarm(pstDev, 0, nullptr) != BP_OK)
            OAG_LOG(BP_LOG_DETAIL, 0, "Failed to close alarm [device code:%s].", pszCode);
        if (Dev_SetEnv(pstDev, 0, nullptr) != BP_OK)
            OAG_LOG(BP_LOG_DETAIL, 0, "Failed to close env [device code:%s].", pszCode);
        // The camera is removed even if this fails; the error is still returned, so a non-zero
        // answer does not mean that the camera remains registered.
        u32Ret = Dev_CloseDev(pstDev);
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to close device by device code:%s.", pszCode);
        delDev(pstMgr, pszCode);
        OAG_DEV_Transmigration_KillByType(pstDev->u8AccessType, pstDev);
    }
    // The order counts. The entry goes first so that the mutex can no longer be found, then the
    // unlock, because destroying a locked mutex is undefined, then the delete. No other operation
    // can be waiting on it, since they lock a camera with the manager mutex held, and that is
    // still held here.
    delDevMutex(pstMgr, pszCode);
    pmtx->unlock();
    delete pmtx;
    return u32Ret;
}

// Finds or builds the two levels a stream needs: a device channel per channel number and, below
// it, a virtual channel per kind of stream. Then it takes a handle and lets Chl_setupChl do the
// device's part. New objects are attached to the device only after that succeeded, so a failed
// setup leaves the device's channels as they were. *plHandle is -1 on failures after the argument
// check.
uint32_t OAG_DRV_StreamSetup(const char *pszCode, int32_t lIndex, int32_t lKind, void *pvParam, uint32_t,
                             int32_t *plHandle)
{
    if (pszCode == nullptr || pvParam == nullptr || plHandle == nullptr || lIndex < 0)
        return BP_E_PARAM;
    *plHandle = -1;
    HeldDev stHeld;
    uint32_t u32Take = TakeConnected(pszCode, stHeld);
    if (u32Take != BP_OK)
        return u32Take;
    OAG_DEV_S *pstDev = stHeld.pstDev;
    // Turns the caller's index, counted from 1, into the device's own channel number. If the
    // device's first channel is 33, index 1 gives 1 + 33 - 1 = 33 and index 2 gives 34. Handles
    // and channels are stored under this number, so later operations must compute it the same way.
    int32_t lNo = lIndex + Dev_GetFirstChlNo(pstDev) - 1;
    auto u32Kind = static_cast<uint32_t>(lKind);
    OAG_CHL_S *pstDevChl = Dev_GetChannel(pstDev, lNo);
    OAG_CHL_S *pstData = pstDevChl != nullptr ? Chl_getVirtualChan(pstDevChl, u32Kind) : nullptr;
    bool bNewDevChl = false;
    bool bNewData = false;
    if (u32Kind == OAG_CHL_TYPE_TALK && pstDev->u8AccessType != OAG_LINEIN_ONVIF &&
        pstDev->u8AccessType != OAG_LINEIN_PRIVATE) {
        /* such a camera has no back-channel address: refused before any
         * channel is built */
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Talk is not supported [device code:%s, access type:%u].", pszCode,
                pstDev->u8AccessType);
        return BP_E_PARAM;
    }
    if (pstDevChl == nullptr) {
        pstDevChl = OAG_CHL_Transmigration_SpawnByType(pstDev->u8AccessType);
        if (pstDevChl == nullptr) {
            OAG_LOG(BP_LOG_ERROR, OAG_E_DEV_NOT_CREATED,
                    "Failed to create device channel object[device code:%s, channel index:%ld].", pszCode,
                    static_cast<long>(lIndex));
            return OAG_E_DEV_NOT_CREATED;
        }
        bNewDevChl = true;
    }
    // An existing virtual channel of this kind is used again with a further handle, which is how
    // the second setup of a talk reaches the same talk channel. A kind other than live, replay or
    // talk yields null and is refused, with a device channel built just above killed again.
    if (pstData == nullptr) {
        pstData = lKind == OAG_CHL_TYPE_LIVE     ? Chl_CreatRealdataChl()
                  : lKind == OAG_CHL_TYPE_REPLAY ? Chl_CreatReplayChl()
                  : lKind == OAG_CHL_TYPE_TALK   ? Chl_Init()
                                                 : nullptr;
        if (pstData == nullptr) {
            if (bNewDevChl)
                OAG_CHL_Transmigration_KillByType(pstDev->u8AccessType, pstDevChl);
            OAG_LOG(BP_LOG_ERROR, OAG_E_DATA_CHL,
                    "Failed to create virtual channel object [device code:%s, channel index:%ld, channel type:%lu].",
                    pszCode, static_cast<long>(lIndex), static_cast<unsigned long>(u32Kind));
            return OAG_E_DATA_CHL;
        }
        bNewData = true;
        Chl_setName(pstData, pszCode);
        Chl_setIndex(pstData, lNo);
        Chl_setType(pstData, u32Kind);
    }
    // Undoes just what this call built; objects found on the device are left alone because other
    // handles may be using them. It must run before the new objects are attached below, otherwise
    // the device would be left with pointers to destroyed channels.
    auto fnUndo = [&] {
        if (bNewDevChl)
            OAG_CHL_Transmigration_KillByType(pstDev->u8AccessType, pstDevChl);
        if (!bNewData)
            return;
        if (u32Kind == OAG_CHL_TYPE_REPLAY)
            (void)Chl_DestroyReplayChl(pstData);
        else if (u32Kind == OAG_CHL_TYPE_TALK)
            (void)Chl_DestroyTalkChl(pstData);
        else
            (void)Chl_DestroyRealdataChl(pstData);
    };
    int32_t lHandle = Dev_AllocHandle(pstDev, lNo, u32Kind);
    OAG_LOG(BP_LOG_DETAIL, 0, "lChanIndex %ld, channel type:%lu, lHandle %ld", static_cast<long>(lIndex),
            static_cast<unsigned long>(u32Kind), static_cast<long>(lHandle));
    if (lHandle == -1) {
        fnUndo();
        OAG_LOG(BP_LOG_ERROR, OAG_E_NO_HANDLE, "Failed to get handle by channel index:%ld, channel type:%lu.",
                static_cast<long>(lIndex), static_cast<unsigned long>(u32Kind));
        return OAG_E_NO_HANDLE;
    }
    // Chl_setupChl receives the address of lHandle and may change it, so the value under which the
    // table slot was taken is kept here for freeing it on failure. The caller is given lHandle as
    // it stands after the setup.
    int32_t lIdx = lHandle;
    uint32_t u32Ret = Chl_setupChl(pstData, pstDev, pvParam, 0, &lHandle);
    if (u32Ret != BP_OK) {
        fnUndo();
        Dev_FreeHandle(pstDev, lIdx);
        return u32Ret;
    }
    if (bNewData)
        Chl_setVirtualChan(pstDevChl, u32Kind, pstData);
    // A new device channel is published last, when it is named, numbered and already carries its
    // virtual channel. Its type is the kind of the first stream set up on it.
    if (bNewDevChl) {
        Chl_setName(pstDevChl, pszCode);
        Chl_setIndex(pstDevChl, lNo);
        Chl_setType(pstDevChl, u32Kind);
        Dev_SetChannel(pstDev, lNo, pstDevChl);
        Dev_SetDevCode(pstDev, pszCode);
    }
    *plHandle = lHandle;
    OAG_LOG(BP_LOG_DETAIL, 0, "Setup channel success[device code:%s, channel index:%ld, channel type:%lu].", pszCode,
            static_cast<long>(lIndex), static_cast<unsigned long>(u32Kind));
    return BP_OK;
}

// Second step of a stream: needs the handle and the channels left by OAG_DRV_StreamSetup, called
// with the same index and kind. Nothing is built here, so a missing device channel or virtual
// channel answers 100.
uint32_t OAG_DRV_StreamStart(const char *pszCode, int32_t lIndex, int32_t lKind, void *pvParam, uint32_t,
                             int32_t lHandle)
{
    if (pszCode == nullptr || pvParam == nullptr || lIndex < 0 || lHandle < 0)
        return BP_E_PARAM;
    HeldDev stHeld;
    uint32_t u32Take = TakeConnected(pszCode, stHeld);
    if (u32Take != BP_OK)
        return u32Take;
    OAG_DEV_S *pstDev = stHeld.pstDev;
    int32_t lNo = lIndex + Dev_GetFirstChlNo(pstDev) - 1;
    auto u32Kind = static_cast<uint32_t>(lKind);
    OAG_CHL_S *pstDevChl = Dev_GetChannel(pstDev, lNo);
    if (pstDevChl == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to find device channel, [device code:%s, channel index:%ld].",
                pszCode, static_cast<long>(lIndex));
        return BP_E_FAILED;
    }
    OAG_CHL_S *pstData = Chl_getVirtualChan(pstDevChl, u32Kind);
    if (pstData == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED,
                "Failed to find virtual channel object [device code:%s, channel index:%ld, channel type:%lu].",
                pszCode, static_cast<long>(lIndex), static_cast<unsigned long>(u32Kind));
        return BP_E_FAILED;
    }
    uint32_t u32Ret = Chl_startChl(pstData, pstDev, pvParam, 0, lHandle);
    if (u32Ret != BP_OK) {
        // The handle is given up, so after a failed start the caller has to set the stream up
        // again to get a new one. The virtual channel stays attached and is found by that next
        // setup.
        Dev_FreeHandle(pstDev, lHandle);
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to start channel[device code:%s, channel index:%ld, channel type:%lu].",
                pszCode, static_cast<long>(lIndex), static_cast<unsigned long>(u32Kind));
        return u32Ret;
    }
    OAG_LOG(BP_LOG_DETAIL, 0, "start channel success[device code:%s, channel index:%ld, channel type:%lu].", pszCode,
            static_cast<long>(lIndex), static_cast<unsigned long>(u32Kind));
    return BP_OK;
}

// Ends the stream behind a handle; the channel and kind come from the handle table, not from the
// caller. A handle that is not in use, or whose channel no longer exists, answers 0, so a late or
// repeated close is accepted.
uint32_t OAG_DRV_CloseChl(const char *pszCode, void *pvClose, int32_t lHandle)
{
    if (pszCode == nullptr || pvClose == nullptr || lHandle < 0)
        return BP_E_PARAM;
    HeldDev stHeld;
    if (!__OAG_DRV_TryLockDevByCode(pszCode, stHeld))
        return BP_E_NOTFOUND;
    OAG_DEV_S *pstDev = stHeld.pstDev;
    // Logged but not an error, unlike in the other stream operations: the handle and the local
    // channel have to be released even when the camera has gone offline.
    if (Dev_IsConnected(pstDev) == 0)
        OAG_LOG(BP_LOG_ERROR, OAG_E_NOT_CONNECTED, "Failed to connect the device:%s.", Dev_GetAddr(pstDev));
    OAG_HANDLE_INFO_S stInfo = {};
    Dev_GetChanTypeInfo(pstDev, lHandle, &stInfo);
    if (stInfo.u32InUse == 0) {
        OAG_LOG(BP_LOG_ERROR, 0, "Invalid handle:%ld.", static_cast<long>(lHandle));
        return BP_OK;
    }
    // stInfo is a copy taken before this, so its channel number and kind remain usable. Freeing
    // the handle first means that the slot is given back on each path below, including a failed
    // close.
    Dev_FreeHandle(pstDev, lHandle);
    OAG_CHL_S *pstDevChl = Dev_GetChannel(pstDev, stInfo.lChlNo);
    if (pstDevChl == nullptr) {
        // The log shows the caller's index, so the device's channel number is turned back: with a
        // first channel of 33, number 34 becomes 34 - 33 + 1 = 2.
        OAG_LOG(BP_LOG_ERROR, 0, "Failed to find the channel by channel index:%ld.",
                static_cast<long>(stInfo.lChlNo - Dev_GetFirstChlNo(pstDev) + 1));
        return BP_OK;
    }
    if (Chl_isVirtualChanEmpty(pstDevChl) == 1) {
        OAG_LOG(BP_LOG_ERROR, 0, "Chl_isVirtualChanEmpty is null.");
        return BP_OK;
    }
    OAG_CHL_S *pstData = Chl_getVirtualChan(pstDevChl, stInfo.u32Kind);
    if (pstData == nullptr) {
        OAG_LOG(BP_LOG_ERROR, 0, "Failed to find virtual channel by channel type:%lu.",
                static_cast<unsigned long>(stInfo.u32Kind));
        return BP_OK;
    }
    uint32_t u32Ret = Chl_closeChl(pstData, pstDev, pvClose, lHandle);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to close channel [handle:%ld].", static_cast<long>(lHandle));
        // The caller gets one fixed code for a failed close; the cause is found only in the log
        // line above.
        u32Ret = OAG_E_CLOSE_CHL;
    } else {
        OAG_LOG(BP_LOG_DETAIL, 0, "Success to close channel [DevCode:%s].", pszCode);
    }
    // A talk channel is torn down with the first close, even one that failed. It is detached
    // before it is destroyed so that the device channel does not keep a dead pointer. If audio and
    // back-channel hold handles 3 and 4, closing 3 frees 4 as well, and a following close of 4
    // finds it unused and answers 0. Live and replay channels are not detached here.
    if (stInfo.u32Kind == OAG_CHL_TYPE_TALK) {
        Chl_delVirtualChan(pstDevChl, OAG_CHL_TYPE_TALK);
        (void)Chl_DestroyTalkChl(pstData);
        FreeTalkHandles(pstDev, stInfo.lChlNo);
    }
    return u32Ret;
}

// The request goes to the device channel itself and not to a virtual channel, so it does not
// matter which kind of stream is running. The device channel exists once some setup on that index
// has succeeded; before that the answer is 100.
uint32_t OAG_DRV_SynStreamIFrame(const char *pszCode, int32_t lIndex, void *pvReq)
{
    if (pszCode == nullptr || pvReq == nullptr || lIndex < 0)
        return BP_E_PARAM;
    HeldDev stHeld;
    uint32_t u32Take = TakeConnected(pszCode, stHeld);
    if (u32Take != BP_OK)
        return u32Take;
    OAG_DEV_S *pstDev = stHeld.pstDev;
    OAG_CHL_S *pstDevChl = Dev_GetChannel(pstDev, lIndex + Dev_GetFirstChlNo(pstDev) - 1);
    if (pstDevChl == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to find device channel, [device code:%s, channel index:%ld].",
                pszCode, static_cast<long>(lIndex));
        return BP_E_FAILED;
    }
    uint32_t u32Ret = Chl_synChlIFrame(pstDevChl, pstDev, pvReq);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to force i frame [device code:%s, channel index:%ld].", pszCode,
                static_cast<long>(lIndex));
    return u32Ret;
}

// pszLoc is passed on unchecked, null included. The size of pszOut is not known here, so the
// caller has to provide the room that Dev_GetSnapshot fills.
uint32_t OAG_DRV_GetSnapshot(const char *pszCode, const char *pszLoc, int32_t lStream, char *pszOut)
{
    if (pszCode == nullptr || pszOut == nullptr)
        return BP_E_PARAM;
    HeldDev stHeld;
    uint32_t u32Take = TakeConnected(pszCode, stHeld);
    if (u32Take != BP_OK)
        return u32Take;
    uint32_t u32Ret = Dev_GetSnapshot(stHeld.pstDev, pszLoc, lStream, pszOut);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get snapshot[device code:%s].", pszCode);
    return u32Ret;
}

uint32_t OAG_DRV_ActAlarmOut(const char *pszCode, int32_t lIndex, void *pvState)
{
    if (pszCode == nullptr || pvState == nullptr || lIndex < 0)
        return BP_E_PARAM;
    HeldDev stHeld;
    uint32_t u32Take = TakeConnected(pszCode, stHeld);
    if (u32Take != BP_OK)
        return u32Take;
    OAG_DEV_S *pstDev = stHeld.pstDev;
    // Uses the same shift from caller index to device number as the streams, but needs no device
    // channel, so an output can be switched without any stream set up.
    uint32_t u32Ret = Dev_ActAlarmOut(pstDev, lIndex + Dev_GetFirstChlNo(pstDev) - 1, pvState);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to act alarm out[device code:%s, channel index:%ld].", pszCode,
                static_cast<long>(lIndex));
    return u32Ret;
}

/* Test hook: runs fn on a camera's device object with its mutex held; 108
 * when unknown or busy. */
uint32_t OAG_SM_WithDev(const char *pszCode, void (*pfn)(OAG_DEV_S *, void *), void *pvArg)
{
    // No connection test is made, so pfn may be handed a camera that is offline. The object is
    // valid only during the call, and pfn must not start an operation on the same camera, whose
    // mutex this thread already holds. A null code or function also answers 108.
    HeldDev stHeld;
    if (pszCode == nullptr || pfn == nullptr || !__OAG_DRV_TryLockDevByCode(pszCode, stHeld))
        return BP_E_NOTFOUND;
    pfn(stHeld.pstDev, pvArg);
    return BP_OK;
}

/* Test hook: the camera's own mutex, to play a busy camera. */
std::timed_mutex *OAG_SM_GetDevMutex(const char *pszCode)
{
    // Unknown codes get a mutex but no object, and operations on them still answer 108. The
    // pointer dies when the camera is closed, so a test has to release the mutex before any close
    // of that code.
    OAG_DEV_MGR_S *pstMgr = Mgr();
    std::lock_guard<std::mutex> lk(*getDevMgrMutex(pstMgr));
    std::timed_mutex *pmtx = getDevMutex(pstMgr, pszCode);
    return pmtx != nullptr ? pmtx : initDevMutex(pstMgr, pszCode);
}

/* ---- Configuration by code ---- */

namespace {

// Says which arguments a row's text consumes, in this order. The codes are printed with %s, the
// index with %ld and the error with %u.
enum CfgLogArgs : uint8_t {
    kCode,         /* device code */
    kCodeIdx,      /* device code, channel index */
    kCodeIdxErr,   /* device code, channel index, error */
};

// One configuration code: the device call that serves it, and how a failure of that call is
// logged. The calls share the signature OAG_DEV_CFG_PF, which lets one line in the get or set
// operation run any row.
struct CfgRow {
    uint32_t u32Code;
    OAG_DEV_CFG_PF pfnCall;
    const char *pszLog;
    CfgLogArgs enArgs;
    uint32_t u32Level;
};

// Adding a readable setting means adding a row here. The conversions in pszLog must agree with
// enArgs, because LogCfgFailure switches off the compiler's check. Code 24 has no row as it is
// answered before the lookup, and 34 and 48 receive another argument than the rest. The order of
// rows has no effect as long as the codes differ.
const CfgRow g_astGetRows[] = {
    {6, Dev_GetDisplayParam, "Failed to get display parameters [device code:%s].", kCode, BP_LOG_DETAIL},
    {11, Dev_GetPrivacyMaskInfo, "Failed to Dev_GetPrivacyMaskInfo [device code:%s].", kCode, BP_LOG_DETAIL},
    {14, Dev_GetTamperProofInfo, "Failed to Dev_GetTamperProofInfo[device code:%s].", kCode, BP_LOG_DETAIL},
    {16, Dev_GetMovDetectInfo, "Failed to Dev_GetMovDetectInfo [device code:%s].", kCode, BP_LOG_DETAIL},
    {18, Dev_GetResInfo, "Failed to get res info [device code:%s].", kCode, BP_LOG_DETAIL},
    {31, Dev_GetDevImageTemplate, "Failed to get image template [device code:%s].", kCode, BP_LOG_DETAIL},
    {34, Dev_GetAlarmInfo, "Failed to Dev_GetAlarmInfo [device code:%s].", kCode, BP_LOG_DETAIL},
    {35, Dev_GetIpcCap, "Failed to get ipc cap [device:%s, channel index:%ld].", kCodeIdx, BP_LOG_DETAIL},
    {38, Dev_CreatePreset, "Failed to get create preset info [device:%s, channel index:%ld].", kCodeIdx, BP_LOG_DETAIL},
    {39, Dev_CreateCruise, "Failed to create cruise info [device:%s, channel index:%ld].", kCodeIdx, BP_LOG_DETAIL},
    {43, Dev_GetAdvancedImage, "Failed to get advanced image [device code:%s].", kCode, BP_LOG_DETAIL},
    {45, Dev_GetConnectParam, "Failed to get dev connect param of SGC device [device:%s, channel index:%ld].", kCodeIdx,
     BP_LOG_ERROR},
    {47, Dev_GetAudioDetect, "Failed to get audio detect param, device: %s, channel index: %ld, err is: %u.",
     kCodeIdxErr, BP_LOG_DETAIL},
    {48, Dev_GetRecordFiles, "Failed to get record start time, device: %s, channel index: %ld.", kCodeIdx,
     BP_LOG_DETAIL},
    {50, Dev_GetSmartBasicInfo, "Failed to get smart alarm snapshot enable, device: %s, channel index: %ld.", kCodeIdx,
     BP_LOG_DETAIL},
    {51, Dev_GetLineCrossDetect, "Failed to get line cross detect param, device: %s, channel index: %ld.", kCodeIdx,
     BP_LOG_DETAIL},
    {52, Dev_GetFieldDetect, "Failed to get field detect param, device: %s, channel index: %ld.", kCodeIdx,
     BP_LOG_DETAIL},
    {53, Dev_GetFaceDetect, "Failed to get face detect param, device: %s, channel index: %ld.", kCodeIdx,
     BP_LOG_DETAIL},
    {54, Dev_GetPeopleCount, "Failed to get people count param, device: %s, channel index: %ld.", kCodeIdx,
     BP_LOG_DETAIL},
    {56, Dev_GetVideoEncFromRemote, "Failed to get video enc form remote, device: %s, channel index: %ld.", kCodeIdx,
     BP_LOG_ERROR},
};

// Separate from the get table because the same code may be served by different calls: 47 reads
// through Dev_GetAudioDetect and writes through Dev_SetAudioDetect. Codes 4, 27, 28 and 30 have no
// row; OAG_DRV_SetDevConfig treats them by hand.
const CfgRow g_astSetRows[] = {
    {5, Dev_SetVideoStream, "Failed to set video stream [device:%s, channel index:%ld], err is:%u.", kCodeIdxErr,
     BP_LOG_ERROR},
    {6, Dev_SetDisplayParam, "Failed to set display parameters [device:%s, channel index:%ld].", kCodeIdx,
     BP_LOG_ERROR},
    {7, Dev_SetOSDInfo, "Failed to set osd info [device:%s, channel index:%ld].", kCodeIdx, BP_LOG_ERROR},
    {11, Dev_SetPrivacyMask, "Failed to set privacy mask [device:%s, channel index:%ld].", kCodeIdx, BP_LOG_ERROR},
    {12, Dev_SetAlarmInput, "Failed to set alarm input [device:%s, channel index:%ld].", kCodeIdx, BP_LOG_ERROR},
    {13, Dev_SetAlarmOutput, "Failed to set alarm output [device:%s, channel index:%ld].", kCodeIdx, BP_LOG_ERROR},
    {14, Dev_SetTamperProof, "Failed to set tamper proof [device:%s, channel index:%ld].", kCodeIdx, BP_LOG_ERROR},
    {16, Dev_SetMovDetect, "Failed to set move detection, device: %s, channel index: %ld, err is: %u.", kCodeIdxErr,
     BP_LOG_ERROR},
    {19, Dev_SetAlarm, "Failed to set alarm [device code:%s and channel index:%ld].", kCodeIdx, BP_LOG_ERROR},
    {21, Dev_SetEnv, "Failed to set env [device code:%s and channel index:%ld].", kCodeIdx, BP_LOG_ERROR},
    {23, Dev_SetDateAndTime, "Failed to set date and time [device code:%s].", kCode, BP_LOG_ERROR},
    {25, Dev_SetDevBasicInfo, "Failed to set device basic info [device:%s, channel index:%ld].", kCodeIdx,
     BP_LOG_ERROR},
    {26, Dev_ResetAlarm, "Failed to set alarm [device code:%s and channel index:%ld].", kCodeIdx, BP_LOG_ERROR},
    {29, Dev_SetDevIpCfg, "Failed to set ipc ip info [device:%s, channel index:%ld].", kCodeIdx, BP_LOG_ERROR},
    {31, Dev_SetDevImageTemplate, "Failed to set Image Template [device:%s, channel index:%ld].", kCodeIdx,
     BP_LOG_ERROR},
    {32, Dev_SetDst, "Failed to set ipc DST [device:%s, channel index:%ld].", kCodeIdx, BP_LOG_ERROR},
    {33, Dev_SetStreamMode, "Failed to set ipc stream mode info [device:%s, channel index:%ld].", kCodeIdx,
     BP_LOG_ERROR},
    {36, Dev_UpgradeIpc, "Failed to upgrade ipc[device:%s, channel index:%ld].", kCodeIdx, BP_LOG_ERROR},
    {37, Dev_UpgradeIpcStat, "Failed to qry upgrade ipc stat[device:%s, channel index:%ld].", kCodeIdx, BP_LOG_ERROR},
    {40, Dev_ModifyDevBasicConf, "Failed to modify SGC config[device:%s, channel index:%ld].", kCodeIdx, BP_LOG_ERROR},
    {41, Dev_SetSgcDevIp, "Failed to set ip and port of SGC device [device:%s, channel index:%ld].", kCodeIdx,
     BP_LOG_ERROR},
    {42, Dev_SetConnectParam, "Failed to set dev connect param of SGC device [device:%s, channel index:%ld].", kCodeIdx,
     BP_LOG_ERROR},
    {43, Dev_SetAdvancedImage, "Failed to set advance image [device:%s, channel index:%ld].", kCodeIdx, BP_LOG_ERROR},
    {44, Dev_SetDefaultImage, "Failed to set default image [device:%s, channel index:%ld].", kCodeIdx, BP_LOG_ERROR},
    {46, Dev_SetIpcFactoryDefault, "Failed to set IPC fatory default [device:%s, channel index:%ld].", kCodeIdx,
     BP_LOG_ERROR},
    {47, Dev_SetAudioDetect, "Failed to set audio detect param, device: %s, channel index: %ld, err is: %u.",
     kCodeIdxErr, BP_LOG_ERROR},
    {49, Dev_SetDisconnectStore, "Failed to set disconnect store [device:%s, channel index:%ld].", kCodeIdx,
     BP_LOG_ERROR},
    {50, Dev_SetSmartBasicInfo, "Failed to set smart alarm snapshot enable, device: %s, channel index: %ld.", kCodeIdx,
     BP_LOG_DETAIL},
    {51, Dev_SetLineCrossDetect, "Failed to set line cross detect param, device: %s, channel index: %ld.", kCodeIdx,
     BP_LOG_DETAIL},
    {52, Dev_SetFieldDetect, "Failed to set field detect param, device: %s, channel index: %ld.", kCodeIdx,
     BP_LOG_DETAIL},
    {53, Dev_SetFaceDetect, "Failed to set face detect param, device: %s, channel index: %ld.", kCodeIdx,
     BP_LOG_DETAIL},
    {54, Dev_SetPeopleCount, "Failed to set people count param, device: %s, channel index: %ld.", kCodeIdx,
     BP_LOG_DETAIL},
    {55, Dev_SetFishEyeConfig, "Failed to set FishEye Config.[device:%s, channel index:%ld, err is:%u].", kCodeIdxErr,
     BP_LOG_ERROR},
    {57, Dev_SetVideoMode, "Failed to set video mode, code=%s, idx=%ld", kCodeIdx, BP_LOG_ERROR},
    {58, Dev_SetPtzGuard, "Failed to set ptz guard info [device:%s, channel index:%ld].", kCodeIdx, BP_LOG_ERROR},
};

const CfgRow *FindRow(const CfgRow *pstRows, size_t ulNum, uint32_t u32Code)
{
    for (size_t i = 0; i < ulNum; i++) {
        if (pstRows[i].u32Code == u32Code)
            return &pstRows[i];
    }
    return nullptr;
}

/* The row's own text with the arguments it names (texts come from the two
 * tables above only). */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void LogCfgFailure(const CfgRow &stRow, const char *pszCode, int32_t lIndex, uint32_t u32Err)
{
    // A device that does not offer the setting is an expected answer, so it is logged as detail
    // whatever level the row asks for. The error code still goes back to the caller unchanged.
    const uint32_t u32Level = u32Err == OAG_E_NOT_OFFERED ? BP_LOG_DETAIL : stRow.u32Level;
    switch (stRow.enArgs) {
    case kCode:
        OAG_LOG(u32Level, u32Err, stRow.pszLog, pszCode);
        break;
    case kCodeIdx:
        OAG_LOG(u32Level, u32Err, stRow.pszLog, pszCode, static_cast<long>(lIndex));
        break;
    case kCodeIdxErr:
        OAG_LOG(u32Level, u32Err, stRow.pszLog, pszCode, static_cast<long>(lIndex), u32Err);
        break;
    }
}
#pragma GCC diagnostic pop

} // namespace

uint32_t OAG_DRV_GetDevConfig(const char *pszCode, int32_t lIndex, uint32_t u32Cfg, int32_t lExtra, void *pvOut)
{
    if (pszCode == nullptr || pvOut == nullptr || lIndex < 0)
        return BP_E_PARAM;
    HeldDev stHeld;
    if (!__OAG_DRV_TryLockDevByCode(pszCode, stHeld))
        return BP_E_NOTFOUND;
    OAG_DEV_S *pstDev = stHeld.pstDev;
    // Answered from the object before the connection test, so basic information can be asked of an
    // offline camera too. The result of the call is dropped and the answer is 0.
    if (u32Cfg == 24) {
        (void)Dev_GetDevBasicInfo(pstDev, lIndex, pvOut);
        return BP_OK;
    }
    const CfgRow *pstRow = FindRow(g_astGetRows, sizeof(g_astGetRows) / sizeof(g_astGetRows[0]), u32Cfg);
    // An unknown code answers 0 with pvOut untouched, so the caller cannot tell it from success by
    // the return value. It is sorted out before the connection test and gives the same answer for
    // an offline camera.
    if (pstRow == nullptr) {
        OAG_LOG(BP_LOG_ERROR, 0, "Unknown configuration command:%d.", static_cast<int>(u32Cfg));
        return BP_OK;
    }
    if (Dev_IsConnected(pstDev) == 0) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_NOT_CONNECTED, "Failed to connect the device:%s.", pszCode);
        return OAG_E_NOT_CONNECTED;
    }
    // Codes 34 and 48 take the caller's extra value in place of the channel index. With index 1
    // and extra 7, code 48 calls its row with 7, while code 47 gets 1. A failure is logged with
    // the index in both cases. The index is passed as given, without the shift to the device's
    // channel number.
    int32_t lArg = (u32Cfg == 34 || u32Cfg == 48) ? lExtra : lIndex;
    uint32_t u32Ret = pstRow->pfnCall(pstDev, lArg, pvOut);
    if (u32Ret != BP_OK)
        LogCfgFailure(*pstRow, pszCode, lIndex, u32Ret);
    return u32Ret;
}

uint32_t OAG_DRV_SetDevConfig(const char *pszCode, int32_t lIndex, uint32_t u32Cfg, uint32_t, void *pvArg)
{
    if (pszCode == nullptr || lIndex < 0)
        return BP_E_PARAM;
    HeldDev stHeld;
    if (!__OAG_DRV_TryLockDevByCode(pszCode, stHeld))
        return BP_E_NOTFOUND;
    OAG_DEV_S *pstDev = stHeld.pstDev;
    // Tells the object whether the camera counts as opened. It comes before the connection test,
    // so it works on an offline camera as well.
    if (u32Cfg == 30) {
        if (pvArg == nullptr)
            return BP_E_PARAM;
        uint32_t u32Opened = 0;
        // Copied byte by byte, so the caller's block needs four readable bytes but no particular
        // alignment.
        memcpy(&u32Opened, pvArg, sizeof(u32Opened));
        Dev_SetOpened(pstDev, u32Opened);
        return BP_OK;
    }
    // The codes without a table row have to be named here too. The final lookup below uses its row
    // without a null test and relies on this check having let through nothing but 4, 27, 28 and
    // the table's codes. A new hand-made code must be added in both places.
    bool bKnown = u32Cfg == 4 || u32Cfg == 27 || u32Cfg == 28 ||
                  FindRow(g_astSetRows, sizeof(g_astSetRows) / sizeof(g_astSetRows[0]), u32Cfg) != nullptr;
    if (!bKnown) {
        OAG_LOG(BP_LOG_ERROR, 0, "Unknown configuration command:%lu.", static_cast<unsigned long>(u32Cfg));
        return BP_OK;
    }
    if (Dev_IsConnected(pstDev) == 0) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_NOT_CONNECTED, "Failed to connect the device:%s.", pszCode);
        return OAG_E_NOT_CONNECTED;
    }
    // The answer of either call is not looked at, so 0 means that the request was passed on and
    // not that the camera carried it out.
    if (u32Cfg == 27 || u32Cfg == 28) {
        (u32Cfg == 27 ? Dev_ClearAlarmControl : Dev_RebootIpc)(pstDev, lIndex, pvArg);
        return BP_OK;
    }
    if (u32Cfg == 4) {
        // PTZ slots belong to a channel, so the caller's index is turned into the device's number
        // here. Table rows below get the plain index instead.
        int32_t lNo = lIndex + Dev_GetFirstChlNo(pstDev) - 1;
        OAG_CHL_S *pstChl = Dev_GetChannel(pstDev, lNo);
        uint32_t u32Ret = BP_OK;
        if (pstChl != nullptr) {
            u32Ret = OAG_DRV_PTZControl(pstDev, pstChl, static_cast<OAG_PTZ_REQ_S *>(pvArg));
        } else {
            /* a channel never set up gets a device channel for this one command */
            pstChl = OAG_CHL_Transmigration_SpawnByType(pstDev->u8AccessType);
            // The temporary channel is never attached with Dev_SetChannel, so it has to be killed
            // here after the command and is not seen by a later stream setup. Its name and number
            // are filled in first because the slot functions are given nothing else to tell the
            // channel by.
            if (pstChl == nullptr) {
                OAG_LOG(BP_LOG_ERROR, OAG_E_DEV_NOT_CREATED,
                        "Failed to create device channel object[device code:%s, channel index:%ld].", pszCode,
                        static_cast<long>(lIndex));
                return OAG_E_DEV_NOT_CREATED;
            }
            Chl_setName(pstChl, pszCode);
            Chl_setIndex(pstChl, lNo);
            u32Ret = OAG_DRV_PTZControl(pstDev, pstChl, static_cast<OAG_PTZ_REQ_S *>(pvArg));
            OAG_CHL_Transmigration_KillByType(pstDev->u8AccessType, pstChl);
        }
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to control ptz [device code:%s and channel index:%ld].", pszCode,
                    static_cast<long>(lIndex));
        return u32Ret;
    }
    const CfgRow *pstRow = FindRow(g_astSetRows, sizeof(g_astSetRows) / sizeof(g_astSetRows[0]), u32Cfg);
    uint32_t u32Ret = pstRow->pfnCall(pstDev, lIndex, pvArg);
    if (u32Ret != BP_OK)
        LogCfgFailure(*pstRow, pszCode, lIndex, u32Ret);
    return u32Ret;
}

/* ---- PTZ control ---- */

namespace {

// Selects both the function type a slot is read as and the request values it is called with. Each
// kind has to match the real signature of the slots listed under it.
enum PtzArgs : uint8_t {
    kLens,   /* speed 5, direction, stop flag */
    kTilt,   /* second, stop flag */
    kPan,    /* first, stop flag */
    kMove2,  /* first, second, stop flag */
    kAux,    /* speed 5, off flag */
    kNum,    /* first */
    kRec,    /* the parameter block */
    kCmd,    /* the command code */
};

// Maps one command code to a slot of the channel and fixed arguments. u32A matters for lens rows
// only, u32B for rows that take a stop or off flag; elsewhere both are 0 and ignored.
struct PtzRow {
    uint32_t u32Cmd;
    PtzArgs enArgs;
    size_t ulSlot;   /* offset of the slot in OAG_CHL_SLOTS_S */
    uint32_t u32A;   /* direction (lens) */
    uint32_t u32B;   /* stop or off flag */
};

#define SLOT(n) offsetof(OAG_CHL_SLOTS_S, n)
// Four codes on one slot: two directions, each as stop and then start. For base 0x100, code 0x101
// is direction 1 with stop flag 1, 0x102 direction 1 with 0, 0x103 direction 0 with 1, and 0x104
// direction 0 with 0.
#define LENS4(base, n)                                                                                               \
    {base + 1, kLens, SLOT(n), 1, 1}, {base + 2, kLens, SLOT(n), 1, 0}, {base + 3, kLens, SLOT(n), 0, 1},            \
        {base + 4, kLens, SLOT(n), 0, 0}
// Opposite movements with a slot each. PAIR(0x400, kTilt, _up, _down) makes 0x401 stop _up, 0x402
// start _up, 0x403 stop _down and 0x404 start _down.
#define PAIR(base, kind, a, b)                                                                                       \
    {base + 1, kind, SLOT(a), 0, 1}, {base + 2, kind, SLOT(a), 0, 0}, {base + 3, kind, SLOT(b), 0, 1},               \
        {base + 4, kind, SLOT(b), 0, 0}
// The flag runs the other way round from the movement rows: base + 1 passes 0 and switches on,
// base + 2 passes 1 and switches off, so 0xA02 turns _brush off.
#define AUX2(base, n) {base + 1, kAux, SLOT(n), 0, 0}, {base + 2, kAux, SLOT(n), 0, 1}

// Each command code may appear once, as the search in OAG_DRV_PTZControl runs to the end and would
// take the last of two equal rows. The groups do not overlap: 0x400, 0x410 and 0x420 each use just
// their + 1 to + 4.
const PtzRow g_astPtzRows[] = {
    LENS4(0x100, _iris),
    LENS4(0x200, _focus),
    LENS4(0x300, _zoom),
    PAIR(0x400, kTilt, _up, _down),
    PAIR(0x410, kMove2, _upTele, _downTele),
    PAIR(0x420, kMove2, _upWide, _downWide),
    PAIR(0x500, kPan, _right, _left),
    PAIR(0x510, kMove2, _rightTele, _leftTele),
    PAIR(0x520, kMove2, _rightWide, _leftWide),
    {0x601, kRec, SLOT(_setPos), 0, 0},
    {0x602, kNum, SLOT(_gotoPos), 0, 0},
    {0x603, kNum, SLOT(_clearPos), 0, 0},
    PAIR(0x700, kMove2, _upleft, _downleft),
    PAIR(0x710, kMove2, _upleftTele, _downleftTele),
    PAIR(0x720, kMove2, _upleftWide, _downleftWide),
    PAIR(0x800, kMove2, _upright, _downright),
    PAIR(0x810, kMove2, _uprightTele, _downrightTele),
    PAIR(0x820, kMove2, _uprightWide, _downrightWide),
    {0x901, kCmd, SLOT(_stop), 0, 0},
    AUX2(0xA00, _brush),
    AUX2(0xB00, _light),
    AUX2(0xC00, _heat),
    AUX2(0xD00, _infrared),
    {0xF01, kNum, SLOT(_startTrack), 0, 0},
    {0xF02, kNum, SLOT(_stopTrack), 0, 0},
    {0xF03, kNum, SLOT(_startTrackRecord), 0, 0},
    {0xF04, kNum, SLOT(_stopTrackRecord), 0, 0},
    {0x1001, kNum, SLOT(_runCruise), 0, 0},
    {0x1002, kNum, SLOT(_stopCruise), 0, 0},
    {0x1003, kNum, SLOT(_cruiseDel), 0, 0},
    {0x1007, kRec, SLOT(_cruiseSet), 0, 0},
    {0x1101, kRec, SLOT(_zoomAmplify), 0, 0},
    {0x1102, kRec, SLOT(_zoomNarrow), 0, 0},
    {0x1103, kRec, SLOT(_zoomLocation), 0, 0},
    AUX2(0x1200, _snowRemoval),
};

// Reads the function pointer stored at a byte offset in the channel's slot table. The static_cast
// comes before the offset because the offsets count from OAG_CHL_SLOTS_S. Copying with memcpy
// hides the slot's type from the compiler, so a Pf that does not fit the slot is not reported and
// the call would go through a wrong signature.
template <typename Pf>
Pf SlotAt(OAG_CHL_S *pstChl, size_t ulOff)
{
    Pf pfn = nullptr;
    memcpy(&pfn, reinterpret_cast<const char *>(static_cast<OAG_CHL_SLOTS_S *>(pstChl)) + ulOff, sizeof(pfn));
    return pfn;
}

} // namespace

// Looks the command up and calls the channel's slot with arguments shaped by the row's kind.
// Command 0x402 with first 3 and second 6, for example, calls _up with speed 6 and stop flag 0;
// 0x412 calls _upTele with 3, 6 and 0. The caller holds the camera's mutex. What the slot answers
// is returned as it is.
uint32_t OAG_DRV_PTZControl(OAG_DEV_S *pstDev, OAG_CHL_S *pstChl, OAG_PTZ_REQ_S *pstReq)
{
    if (pstDev == nullptr || pstChl == nullptr || pstReq == nullptr)
        return BP_E_PARAM;
    const PtzRow *pstRow = nullptr;
    for (const PtzRow &st : g_astPtzRows) {
        if (st.u32Cmd == pstReq->u32Cmd)
            pstRow = &st;
    }
    if (pstRow == nullptr) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_PTZ_CMD, "Unknown ptz command:%lu.", static_cast<unsigned long>(pstReq->u32Cmd));
        return OAG_E_PTZ_CMD;
    }
    const uint32_t u32First = pstReq->u32First;
    const uint32_t u32Second = pstReq->u32Second;
    /* an empty slot answers 102, as its wrapper would */
    switch (pstRow->enArgs) {
    case kLens: {
        auto pfn = SlotAt<OAG_CHL_LENS_PF>(pstChl, pstRow->ulSlot);
        // The request's own numbers are not used for lens commands: the speed is fixed at 5, and
        // direction and stop flag come from the row.
        return pfn != nullptr ? pfn(pstChl, pstDev, 5, pstRow->u32A, pstRow->u32B) : BP_E_PARAM;
    }
    case kTilt:
    case kPan: {
        auto pfn = SlotAt<OAG_CHL_MOVE_PF>(pstChl, pstRow->ulSlot);
        // The request carries the horizontal speed first and the vertical one second. Pan and tilt
        // each need one of them and share a signature, so only the choice of value differs.
        uint32_t u32Speed = pstRow->enArgs == kTilt ? u32Second : u32First;
        return pfn != nullptr ? pfn(pstChl, pstDev, u32Speed, pstRow->u32B) : BP_E_PARAM;
    }
    case kMove2: {
        auto pfn = SlotAt<OAG_CHL_MOVE2_PF>(pstChl, pstRow->ulSlot);
        return pfn != nullptr ? pfn(pstChl, pstDev, u32First, u32Second, pstRow->u32B) : BP_E_PARAM;
    }
    case kAux: {
        auto pfn = SlotAt<OAG_CHL_AUX_PF>(pstChl, pstRow->ulSlot);
        return pfn != nullptr ? pfn(pstChl, pstDev, 5, pstRow->u32B) : BP_E_PARAM;
    }
    case kNum:
    case kCmd: {
        auto pfn = SlotAt<OAG_CHL_NUM_PF>(pstChl, pstRow->ulSlot);
        // _stop is given the command code itself (0x901) and ignores the request's numbers; the
        // other slots of this shape get the first number, such as the position for 0x602.
        uint32_t u32Arg = pstRow->enArgs == kCmd ? pstReq->u32Cmd : u32First;
        return pfn != nullptr ? pfn(pstChl, pstDev, u32Arg) : BP_E_PARAM;
    }
    case kRec: {
        auto pfn = SlotAt<OAG_CHL_REC_PF>(pstChl, pstRow->ulSlot);
        // Hands over the address of u32First instead of a value: the slot reads its parameter
        // block from there on, so the caller's request must be large enough for the command sent.
        return pfn != nullptr ? pfn(pstChl, pstDev, &pstReq->u32First) : BP_E_PARAM;
    }
    }
    // Reached only if a row carried a kind that the switch does not handle; a new PtzArgs value
    // needs its own case above.
    return BP_E_PARAM;
}
