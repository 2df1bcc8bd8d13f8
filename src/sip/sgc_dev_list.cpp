/*
 * The camera side's memory: the login blocks of the GB/T 28181 channels
 * (shared by the DIM worker, the timers and the camera manager through a
 * using count), the find list of every address that sent a REGISTER, the
 * 10 s poll and the "sgc-device-list" print.
 *
 * Lock order: login-list lock, then a block's count lock or block lock;
 * find-list lock alone. A block leaves the list under the list lock before
 * its count drops to 0, so no lookup can find a block that is being freed.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_mt.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/sip/ptm.h"
#include "src/sip/sgc_camera.h"
#include "src/sip/sgc_main.h"
#include "src/sip/sip_cfg_records.h"

// Keeps the login blocks by login id, the find list by address and port, and a count of cameras
// per source address. A block is allocated unlisted and then added; a lookup hands it out with one
// more use, and releasing the last use frees it. The poll gives up cameras whose keep-alives
// stopped and then drops find-list entries that went quiet. Probing copies the find list out
// through an address-range filter. A release takes the list lock, and the lookup by code takes
// block locks under that lock, so a thread must let go of a block's lock before it releases the
// block.
#define SGC_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_OAG, __VA_ARGS__)

namespace {

// One entry per address and port, not per code: two cameras that claim the same code from
// different addresses get two entries. u64LastSeen is in ms of the monotonic clock, so setting the
// wall clock does not age entries.
struct FindNode {
    char szGBCode[48] = {};
    uint64_t u64LastSeen = 0;
    uint16_t u16Port = 0;
    uint32_t u32Ip = 0; /* host order, as the adapter gives it */
};

std::mutex g_mtxList;                    /* the login list */
std::list<SGC_LOGIN_CB_S *> g_lstLogin;  /* new blocks at the head */

std::mutex g_mtxFind;                    /* find list and filter */
std::list<FindNode> g_lstFind;
uint32_t g_u32FindMax = 256;
SGC_FIND_FILTER_S g_stFilter = {};

// Wall-clock seconds of the last completed poll; 0 lets the next poll run at once.
int64_t g_s64LastPollTime = 0;

/* Where the registered cameras send from (host order) by login id, and how
 * many cameras send from each address: what the stack's gate asks on every
 * datagram. The lock stands alone. */
std::mutex g_mtxSrc;
// The two maps change together under g_mtxSrc: each login id here adds one to its address in
// g_mapSrcCount. Address 0 is never stored, since it means "no source".
std::unordered_map<uint32_t, uint32_t> g_mapSrcOfLogin;
std::unordered_map<uint32_t, uint32_t> g_mapSrcCount;

void Copy48(char szDst[48], const char *pszSrc, size_t ulMax)
{
    // The scan stops at ulMax, so a source field that is filled to its end without a terminator is
    // still read within bounds. At most 47 characters are kept, which leaves the last byte of the
    // 48 for the terminator.
    const size_t ulLen = strnlen(pszSrc, std::min<size_t>(ulMax, 47));
    memcpy(szDst, pszSrc, ulLen);
    szDst[ulLen] = '\0';
}

/* A code equal to the platform's SIP server ID or the recorder's own
 * device ID is not a camera: 0, 50242, or the read's error. */
uint32_t CodeUniqueCheck(const char *pszCode)
{
    CFG_GB_DOMAIN_S st{};
    const uint32_t u32Ret = Cfg_Get(CFG_GB_DOMAIN_CMD, &st);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Ret:[%u]Failed to get GB domain info.", u32Ret);
        return u32Ret;
    }
    const size_t ulLen = strnlen(pszCode, 47);
    auto same = [&](const char *pszStored, size_t ulCap) {
        // Lengths are compared first, so a code that is only the beginning of a stored ID does not
        // match: 8 characters against 20 differ at once. strnlen with the field's size copes with
        // a stored ID that fills its field.
        return strnlen(pszStored, ulCap) == ulLen && memcmp(pszStored, pszCode, ulLen) == 0;
    };
    if (same(st.szServerId, sizeof(st.szServerId)) || same(st.szDeviceId, sizeof(st.szDeviceId)))
        return SGC_E_CODE_CLASH;
    return BP_OK;
}

/* Unlinks (unless logout did) and frees the block (count already 0, list
 * lock held). */
void FreeBlockLocked(SGC_LOGIN_CB_S *pstCB)
{
    // A block that logout took off the list can still have holders; the last of them arrives here
    // with bUnlinked set and only the delete remains. Otherwise removal and delete both happen
    // under the caller's list lock, so no lookup meets the freed pointer.
    if (!pstCB->bUnlinked)
        g_lstLogin.remove(pstCB);
    delete pstCB;
}

void FindExpiry()
{
    CFG_SIP_S stSip{};
    // Read before the find-list lock is taken. If the read fails, nothing expires in this round
    // and the next poll tries again.
    const uint32_t u32Ret = Cfg_Get(CFG_SIP_CMD, &stSip);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to get SIP info.Err code:%u.", u32Ret);
        return;
    }
    // Two heartbeat intervals in ms: 60 s gives 120000, so an entry last seen at 500000 is still
    // kept at 620000 and goes at the first poll after that.
    const uint64_t u64Life = uint64_t{stSip.u16HeartBeatInterval} * 2000;
    const uint64_t u64Now = SYS_ClockMonoMs();
    std::lock_guard<std::mutex> lk(g_mtxFind);
    for (auto it = g_lstFind.begin(); it != g_lstFind.end();) {
        if (it->u64LastSeen + u64Life < u64Now) {
            SGC_LOG(BP_LOG_NOTICE, BP_OK, "Delete node(%s,%x,%u) from find list.", it->szGBCode, it->u32Ip,
                    it->u16Port);
            // erase returns the following element, so the loop advances only in the other branch.
            it = g_lstFind.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

SGC_LOGIN_CB_S *SGC_Dev_AllocLoginCB(uint32_t u32LoginId)
{
    // The nothrow form turns lack of memory into a null return the caller must test. The block is
    // in no list yet, so nobody can look it up until SGC_Dev_AddLoginCB.
    auto *pst = new (std::nothrow) SGC_LOGIN_CB_S;
    if (pst == nullptr) {
        SGC_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to allocate memory");
        return nullptr;
    }
    pst->u32ChlIndex = u32LoginId;
    return pst;
}

void SGC_Dev_AddLoginCB(SGC_LOGIN_CB_S *pstCB)
{
    std::lock_guard<std::mutex> lk(g_mtxList);
    // No check for an id already listed: the block at the head is the one SGC_Dev_GetLoginCB meets
    // first.
    g_lstLogin.push_front(pstCB);
}

SGC_LOGIN_CB_S *SGC_Dev_GetLoginCB(uint32_t u32LoginId)
{
    // The list lock is held from the search until the use is counted. SGC_Dev_ReleaseDev needs the
    // same lock to free a block, so the block cannot vanish in between. Each non-null result must
    // be given back through SGC_Dev_ReleaseDev.
    std::lock_guard<std::mutex> lk(g_mtxList);
    for (SGC_LOGIN_CB_S *pst : g_lstLogin) {
        if (pst->u32ChlIndex != u32LoginId)
            continue;
        std::lock_guard<std::mutex> lkCount(pst->mtxCount);
        if (pst->u8UsingCount == 0)
            return nullptr;
        if (pst->u8UsingCount < 255)
            pst->u8UsingCount++;
        return pst;
    }
    return nullptr;
}

SGC_LOGIN_CB_S *SGC_Dev_GetLoginCBByCode(const char *pszCode)
{
    char szWant[48] = {};
    Copy48(szWant, pszCode, 47);
    std::lock_guard<std::mutex> lk(g_mtxList);
    for (SGC_LOGIN_CB_S *pst : g_lstLogin) {
        char szCode[48] = {};
        {
            // The code is copied out under the block lock, since it belongs to the fields that
            // lock guards. The lock is dropped before the count lock is taken, so the two are
            // never held together here.
            std::lock_guard<std::mutex> lkCB(pst->mtx);
            memcpy(szCode, pst->szGBCode, sizeof(szCode));
        }
        if (strncmp(szCode, szWant, 48) != 0)
            continue;
        std::lock_guard<std::mutex> lkCount(pst->mtxCount);
        // Unlike the lookup by id, the search goes on after a block without uses, as another block
        // may carry the same code.
        if (pst->u8UsingCount == 0)
            continue;
        if (pst->u8UsingCount < 255)
            pst->u8UsingCount++;
        return pst;
    }
    return nullptr;
}

void SGC_Dev_AddUsingCount(SGC_LOGIN_CB_S *pstCB)
{
    // Takes no list lock, so it is meant for a caller that already holds a use; without one the
    // block could be freed during this call.
    std::lock_guard<std::mutex> lk(pstCB->mtxCount);
    if (pstCB->u8UsingCount == 255) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The usingCount is reach 255!!  Device:%u", pstCB->u32ChlIndex);
        return;
    }
    pstCB->u8UsingCount++;
}

void SGC_Dev_ReleaseDev(SGC_LOGIN_CB_S *pstCB)
{
    if (pstCB == nullptr)
        return;
    // Taken before the count lock and kept until the block is freed: reaching 0 and leaving the
    // list then look like one step to every lookup.
    std::lock_guard<std::mutex> lk(g_mtxList);
    {
        std::lock_guard<std::mutex> lkCount(pstCB->mtxCount);
        // A release too many is logged and dropped; decrementing would wrap the 8-bit count from 0
        // to 255.
        if (pstCB->u8UsingCount == 0) {
            SGC_LOG(BP_LOG_SEVERE, BP_E_GENERAL, "The usingCount is reach 0 !!  Device:%u", pstCB->u32ChlIndex);
            return;
        }
        // From 3 the count becomes 2 and the block stays; from 1 it becomes 0 and the block is
        // freed below. The inner scope ends first, because the count mutex is part of the block
        // and must be unlocked before the delete destroys it.
        if (--pstCB->u8UsingCount != 0)
            return;
    }
    FreeBlockLocked(pstCB);
}

void SGC_Dev_UnlinkLoginCB(SGC_LOGIN_CB_S *pstCB)
{
    {
        // Only takes the block out of reach of lookups; memory goes with the last release. The
        // caller must hold a use, since the block is still read after this scope. A second call
        // finds bUnlinked set and leaves the list alone.
        std::lock_guard<std::mutex> lk(g_mtxList);
        if (!pstCB->bUnlinked) {
            g_lstLogin.remove(pstCB);
            pstCB->bUnlinked = true;
        }
    }
    // Outside the list lock, so that the source lock is not nested in it. Address 0 withdraws the
    // camera's source.
    SGC_Dev_NoteSource(pstCB->u32ChlIndex, 0);
}

void SGC_Dev_NoteSource(uint32_t u32LoginId, uint32_t u32Ip)
{
    std::lock_guard<std::mutex> lk(g_mtxSrc);
    auto it = g_mapSrcOfLogin.find(u32LoginId);
    if (it != g_mapSrcOfLogin.end()) {
        // A camera that reports the same address again must not be counted twice.
        if (it->second == u32Ip)
            return;
        auto itC = g_mapSrcCount.find(it->second);
        // Several cameras can share one address, for example behind a router. If logins 3 and 7
        // both send from one address its count is 2; when 3 moves away it falls to 1 and the
        // address stays known, and when 7 leaves too the entry is erased.
        if (itC != g_mapSrcCount.end() && --itC->second == 0)
            g_mapSrcCount.erase(itC);
        g_mapSrcOfLogin.erase(it);
    }
    if (u32Ip == 0)
        return;
    g_mapSrcOfLogin[u32LoginId] = u32Ip;
    g_mapSrcCount[u32Ip]++;
}

bool SGC_Dev_IsCameraSource(uint32_t u32Ip)
{
    std::lock_guard<std::mutex> lk(g_mtxSrc);
    // Presence alone is the answer, because SGC_Dev_NoteSource erases an address whose count
    // reaches 0.
    return g_mapSrcCount.count(u32Ip) != 0;
}

uint32_t SGC_Dev_CameraSources(uint32_t *pu32Ips, uint32_t u32Max)
{
    std::lock_guard<std::mutex> lk(g_mtxSrc);
    // Returns how many addresses were written, not how many exist: with 5 known and u32Max 3 the
    // result is 3. The map has no fixed order, so which ones are left out is not defined.
    uint32_t u32Num = 0;
    for (const auto &pr : g_mapSrcCount)
        if (u32Num < u32Max)
            pu32Ips[u32Num++] = pr.first;
    return u32Num;
}

void SGC_Dev_ClearLoginList()
{
    {
        std::lock_guard<std::mutex> lk(g_mtxSrc);
        g_mapSrcOfLogin.clear();
        g_mapSrcCount.clear();
    }
    std::list<SGC_LOGIN_CB_S *> lst;
    {
        std::lock_guard<std::mutex> lk(g_mtxList);
        // The swap empties the shared list in one step, so later lookups find nothing while the
        // blocks are taken apart below.
        lst.swap(g_lstLogin);
    }
    /* outside the list lock: a timer callback that runs now may need it,
     * and the stop waits for a running callback */
    for (SGC_LOGIN_CB_S *pst : lst) {
        // A timer id of 0 means no timer is running. Both timers are stopped before the delete.
        if (pst->u32RegWaitTimer != 0) /* its context is the block itself */
            (void)BP_TMR_Unregist(SGC_GetModHandle(), pst->u32RegWaitTimer);
        if (pst->u32MsgTimer != 0)
            (void)BP_TMR_Unregist(SGC_GetModHandle(), pst->u32MsgTimer);
        delete pst;
    }
}

void SGC_Dev_ClearChildList(SGC_LOGIN_CB_S *pstCB)
{
    // List and count must change together, as the count is what SGC_Dev_CopyLoginCB reports. No
    // lock is taken here; that is left to the caller.
    pstCB->lstChild.clear();
    pstCB->u32ChildCount = 0;
}

uint32_t SGC_Dev_LoginCount()
{
    std::lock_guard<std::mutex> lk(g_mtxList);
    return static_cast<uint32_t>(g_lstLogin.size());
}

uint32_t SGC_Dev_MaxLoginId()
{
    // Upper end of the login ids that the poll and the print walk, which start at 1: channel
    // counts of 4 and 16 give ids 1 to 20.
    return DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
}

uint32_t SGC_Dev_AddNodeToFindList(const SAI_IE_FROM_S *pstFrom, const SAI_IE_CONTACT_S *pstContact, bool bFrom,
                                   bool bContact)
{
    if (!bFrom || pstFrom == nullptr) {
        SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.bFromValid:%u.pstFrom:%x.", bFrom ? 1u : 0u,
                pstFrom != nullptr ? 1u : 0u);
        return BP_E_PARAM;
    }
    uint32_t u32Ip = 0;
    uint16_t u16Port = 0;
    // The first contact entry is preferred, and only if it has an IPv4 host and an explicit port.
    // Otherwise the From header must meet the same two conditions; no default port is assumed, and
    // without a usable pair the node is refused.
    if (bContact && pstContact != nullptr && pstContact->u16Num > 0 &&
        pstContact->astItem[0].u16HostType == SAI_HOST_IPV4 && pstContact->astItem[0].u8PortPresent != 0) {
        u32Ip = pstContact->astItem[0].u32Ip;
        u16Port = pstContact->astItem[0].u16Port;
    } else if (pstFrom->u16HostType == SAI_HOST_IPV4 && pstFrom->u8PortPresent != 0) {
        u32Ip = pstFrom->u32Ip;
        u16Port = pstFrom->u16Port;
    } else {
        SGC_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Host type error or port lacked.Hosttype:%u,HasPort:%u",
                pstFrom->u16HostType, pstFrom->u8PortPresent);
        if (bContact && pstContact != nullptr && pstContact->u16Num > 0)
            SGC_LOG(BP_LOG_DETAIL, BP_E_PARAM, "contact Hosttype:%u,HasPort:%u", pstContact->astItem[0].u16HostType,
                    pstContact->astItem[0].u8PortPresent);
        return BP_E_PARAM;
    }
    char szCode[48] = {};
    Copy48(szCode, pstFrom->szUser, sizeof(pstFrom->szUser));
    // Done before the find-list lock, since it reads the configuration. Its result does not end
    // the call yet: a known address is refreshed even when the code clashes.
    const uint32_t u32Unique = CodeUniqueCheck(szCode);
    std::lock_guard<std::mutex> lk(g_mtxFind);
    for (FindNode &st : g_lstFind) {
        if (st.u32Ip != u32Ip || st.u16Port != u16Port)
            continue;
        // The address is alive whatever code it sent, so its age restarts. A clashing code is not
        // taken over and the entry keeps the earlier one.
        st.u64LastSeen = SYS_ClockMonoMs();
        if (u32Unique != BP_OK)
            SGC_LOG(BP_LOG_DETAIL, u32Unique, "Device code %.64s not unique.Err:%u", szCode, u32Unique);
        else
            memcpy(st.szGBCode, szCode, sizeof(szCode));
        return BP_OK;
    }
    SGC_LOG(BP_LOG_DETAIL, BP_OK, "Failed to find device discovery CB by ID %s.", szCode);
    // A new address with a clashing code is not listed, yet the answer is BP_OK, as it is for a
    // full list below. BP_OK therefore does not prove that an entry exists.
    if (u32Unique != BP_OK) {
        SGC_LOG(BP_LOG_DETAIL, u32Unique, "Device code %.64s not unique.Err:%u", szCode, u32Unique);
        return BP_OK;
    }
    // Reached only for new addresses, so a full list still refreshes the entries it holds.
    if (g_lstFind.size() >= g_u32FindMax) {
        SGC_LOG(BP_LOG_NOTICE, SGC_E_FIND_FULL, "IPC Find list may be full.Err:%u.", SGC_E_FIND_FULL);
        return BP_OK;
    }
    FindNode stNode;
    memcpy(stNode.szGBCode, szCode, sizeof(szCode));
    stNode.u64LastSeen = SYS_ClockMonoMs();
    stNode.u16Port = u16Port;
    stNode.u32Ip = u32Ip;
    g_lstFind.push_front(stNode);
    return BP_OK;
}

bool SGC_Dev_FindCode(uint32_t u32Ip, uint16_t u16Port, char szCode[48])
{
    std::lock_guard<std::mutex> lk(g_mtxFind);
    for (const FindNode &st : g_lstFind) {
        if (st.u32Ip == u32Ip && st.u16Port == u16Port) {
            memcpy(szCode, st.szGBCode, 48);
            return true;
        }
    }
    return false;
}

uint32_t SGC_Dev_FindCount()
{
    std::lock_guard<std::mutex> lk(g_mtxFind);
    return static_cast<uint32_t>(g_lstFind.size());
}

void SGC_Dev_SetFindMax(uint32_t u32Max)
{
    std::lock_guard<std::mutex> lk(g_mtxFind);
    // 256 is the floor: 100 becomes 256, 1000 stays 1000. A lower limit removes nothing; it only
    // stops new entries until expiry makes room.
    g_u32FindMax = std::max<uint32_t>(u32Max, 256);
}

void SGC_Dev_ClearFindList()
{
    std::lock_guard<std::mutex> lk(g_mtxFind);
    g_lstFind.clear();
}

void SGC_Dev_SetFindFilter(const SGC_FIND_FILTER_S *pstFilter)
{
    std::lock_guard<std::mutex> lk(g_mtxFind);
    // Any value other than 1 just switches the filter off; the old range stays stored but is not
    // consulted.
    if (pstFilter->u8Range == 1)
        g_stFilter = *pstFilter;
    else
        g_stFilter.u8Range = 0;
}

uint32_t SGC_Dev_GetFindList(SGC_PROBED_LIST_S *pstReq)
{
    if (pstReq == nullptr || pstReq->pstDevs == nullptr)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(g_mtxFind);
    uint32_t u32First = 0, u32Last = 0;
    memcpy(&u32First, g_stFilter.stStart.au8Addr, 4);
    memcpy(&u32Last, g_stFilter.stEnd.au8Addr, 4);
    for (const FindNode &st : g_lstFind) {
        const uint32_t u32Host = st.u32Ip;
        if (g_stFilter.u8Range == 1 && (u32Host < ntohl(u32First) || u32Host > ntohl(u32Last)))
            continue;
        /* the caller's buffer holds SGC_PROBE_PLACE_MAX, whatever the list's own limit */
        if (pstReq->u16Num >= SGC_PROBE_PLACE_MAX)
            break;
        // Appends after the entries the caller already has: coming in with 250, at most 6 more are
        // placed before the limit of 256.
        SGC_PROBED_S &stDev = pstReq->pstDevs[pstReq->u16Num++];
        stDev = {};
        stDev.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        const uint32_t u32Net = htonl(st.u32Ip);
        memcpy(stDev.stAddr.au8Addr, &u32Net, 4);
        stDev.u16Port = st.u16Port;
        // The list keeps up to 47 characters but the result has room for 31 and a terminator, so
        // longer codes are cut.
        const size_t ulLen = std::min<size_t>(strnlen(st.szGBCode, 48), sizeof(stDev.szGBCode) - 1);
        memcpy(stDev.szGBCode, st.szGBCode, ulLen);
        stDev.szGBCode[ulLen] = '\0';
    }
    return BP_OK;
}

uint32_t SGC_Dev_CopyLoginCB(SGC_LOGIN_COPY_S *pstCopy)
{
    if (pstCopy == nullptr)
        return BP_E_PARAM;
    SGC_LOGIN_CB_S *pst = SGC_Dev_GetLoginCB(pstCopy->u32LoginId);
    if (pst == nullptr) {
        SGC_LOG(BP_LOG_ERROR, SGC_E_NO_BLOCK, "Failed to find Login Cb by ID %u.", pstCopy->u32LoginId);
        return SGC_E_NO_BLOCK;
    }
    // Filled under the block lock and copied to the caller only after the release, so the values
    // belong together and the lock is not held while the caller's memory is written. When no block
    // is found, the caller's copy stays untouched.
    SGC_LOGIN_INFO_S st{};
    {
        std::lock_guard<std::mutex> lk(pst->mtx);
        st.u32ChlIndex = pst->u32ChlIndex;
        st.u32SubId = pst->u32SubId;
        memcpy(st.szGBCode, pst->szGBCode, sizeof(st.szGBCode));
        st.szGBCode[sizeof(st.szGBCode) - 1] = '\0';
        st.u8IsOnline = pst->u8IsOnline;
        st.u8CBStatus = pst->u8CBStatus;
        st.u16Port = pst->u16Port;
        st.stAddr = pst->stAddr;
        st.u32Expires = pst->u32Expires;
        st.u16KAInterval = pst->u16KAInterval;
        st.u8KAFailCount = pst->u8KAFailCount;
        st.u8PositionCap = pst->u8PositionCap;
        memcpy(st.au32ResolutionList, pst->au32ResolutionList, sizeof(st.au32ResolutionList));
        st.u16CatalogCount = pst->u16CatalogCount;
        st.u32CatalogSN = pst->u32CatalogSN;
        st.u32InfoFlags = pst->u32InfoFlags;
        st.u32ChildCount = pst->u32ChildCount;
        st.u64LastKATime = pst->u64LastKATime;
    }
    // Must follow the end of the lock scope: the release takes the list lock and may delete the
    // block along with its mutex.
    SGC_Dev_ReleaseDev(pst);
    memcpy(&pstCopy->stCB, &st, sizeof(st));
    return BP_OK;
}

void SGC_Dev_PollCallBack(uint32_t, void *)
{
    const int64_t s64Now = SYS_ClockRealTimeSec();
    // If the wall clock was set back, the stored time lies in the future and would hold polls off
    // until it is reached again; 0 lets this one run.
    if (s64Now < g_s64LastPollTime) {
        SGC_LOG(BP_LOG_ERROR, BP_OK, "1. stBeginTime %lu, gbSgcLastPollTime %lu", static_cast<unsigned long>(s64Now),
                static_cast<unsigned long>(g_s64LastPollTime));
        g_s64LastPollTime = 0;
    }
    // After a poll at 100 a call at 109 returns here, and one at 110 goes on.
    if (s64Now - g_s64LastPollTime <= 9) {
        SGC_LOG(BP_LOG_ERROR, BP_OK, "3. stBeginTime %lu, gbSgcLastPollTime %lu", static_cast<unsigned long>(s64Now),
                static_cast<unsigned long>(g_s64LastPollTime));
        return;
    }
    const uint64_t u64Now = SYS_ClockMonoMs();
    const uint32_t u32Max = SGC_Dev_MaxLoginId();
    for (uint32_t u32Id = 1; u32Id <= u32Max; u32Id++) {
        SGC_LOGIN_CB_S *pst = SGC_Dev_GetLoginCB(u32Id);
        if (pst == nullptr)
            continue;
        bool bMissed = false;
        {
            std::lock_guard<std::mutex> lk(pst->mtx);
            if (pst->u8IsOnline == 1) {
                // Allowed silence in ms: an interval of 60 s and 3 misses give 180000. With the
                // last keep-alive at 1000000, the camera counts as lost from 1180000 on, when the
                // difference is 0.
                const uint64_t u64Timeout = uint64_t{pst->u16KAInterval} * pst->u8KAFailCount * 1000;
                // The signed 32-bit difference keeps its meaning across a wrap of the low clock
                // words, as long as the distance to the deadline stays below 2^31 ms, about 24
                // days.
                const auto s32Diff = static_cast<int32_t>(static_cast<uint32_t>(u64Now) -
                                                          static_cast<uint32_t>(pst->u64LastKATime) -
                                                          static_cast<uint32_t>(u64Timeout));
                bMissed = s32Diff >= 0;
            }
        }
        if (bMissed) {
            // Called with the block lock released; the use taken by the lookup keeps the block
            // alive during the state change.
            const uint32_t u32Ret = SGC_RM_ConvertCBStat(SGC_RM_EV_GIVE_UP, pst, nullptr);
            if (u32Ret == BP_OK)
                SGC_LOG(BP_LOG_NOTICE, BP_OK, "Keepalive failed. dev[%u].", u32Id);
            else
                SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc state change, dev[%u], err[%u].", u32Id, u32Ret);
        }
        SGC_Dev_ReleaseDev(pst);
    }
    FindExpiry();
    // Stores the time taken at entry, so a long round does not push back the next one.
    g_s64LastPollTime = s64Now;
}

void SGC_Dev_MtShowList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64Id = 0;
    if (BP_MT_GetIntParam(pstParams, 0, &s64Id) != BP_OK) {
        BP_MtPrint(hMod, "\r\nGet Channel id failed");
        return;
    }
    BP_MtPrint(hMod, "\r\n *****************GetMonotonicTime CurrentTime: %llu**********************\r\n ",
               static_cast<unsigned long long>(SYS_ClockMonoMs()));
    if (s64Id == 0)
        BP_MtPrint(hMod, "\r\n **********SGC Dev Count: %u, Dim Msg Count: %u, Dsm Msg Count: %u**********\r\n ",
                   SGC_Dev_LoginCount(), SGC_DIM_GetMsgCount(), SGC_DSM_GetMsgCount());
    else
        BP_MtPrint(hMod, "\r\n ********SGC Dev Count: %u, Dim Msg Count: %u, Dsm Msg Count: %u.********\r\n ",
                   SGC_Dev_LoginCount(), SGC_DIM_GetMsgCount(), SGC_DSM_GetMsgCount());
    BP_MtPrint(hMod,
               "\r\n *************************Device Information*********************************\r\n "
               "%-12s%-12s%-12s%-24s%-24s%-12s%-12s%-12s%-12s%-12s%-12s",
               "ChlIndex", "CBStatus", "IsOnline", "GBCode", "IP&Port", "UsingCount", "LastKATime", "Expires",
               "KAInterval", "KAFailCount", "SubId");
    const uint32_t u32Max = SGC_Dev_MaxLoginId();
    // Id 0 prints ids 1 to the maximum, any other id just itself. A negative id passes the parse
    // but fails the loop condition, so only the headings appear.
    const uint32_t u32From = s64Id == 0 ? 1 : static_cast<uint32_t>(s64Id);
    const uint32_t u32To = s64Id == 0 ? u32Max : static_cast<uint32_t>(s64Id);
    for (uint32_t u32Id = u32From; u32Id <= u32To && s64Id >= 0; u32Id++) {
        SGC_LOGIN_CB_S *pst = SGC_Dev_GetLoginCB(u32Id);
        if (pst == nullptr) {
            if (s64Id != 0)
                BP_MtPrint(hMod, "\r\nThe device is not exist");
            continue;
        }
        uint8_t u8Using = 0;
        {
            std::lock_guard<std::mutex> lkCount(pst->mtxCount);
            u8Using = static_cast<uint8_t>(pst->u8UsingCount - 1); /* not counting this print's own use */
        }
        {
            // Taken after the count lock is released, and held over the print so that code,
            // address and state come from one moment.
            std::lock_guard<std::mutex> lk(pst->mtx);
            const auto *pu8 = pst->stAddr.au8Addr;
            char szAddr[32] = {};
            (void)snprintf(szAddr, sizeof(szAddr), "%u.%u.%u.%u:%u", pu8[0], pu8[1], pu8[2], pu8[3], pst->u16Port);
            BP_MtPrint(hMod, "\r\n %-12u%-12u%-12u%-24s%-24s%-12u%-12llu%-12u%-12u%-12u%-12u", pst->u32ChlIndex,
                       pst->u8CBStatus, pst->u8IsOnline, pst->szGBCode, szAddr, u8Using,
                       static_cast<unsigned long long>(pst->u64LastKATime), pst->u32Expires, pst->u16KAInterval,
                       pst->u8KAFailCount, pst->u32SubId);
        }
        SGC_Dev_ReleaseDev(pst);
    }
}

#undef SGC_LOG
