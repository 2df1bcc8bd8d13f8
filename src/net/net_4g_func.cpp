/*
 * The 4G cellular link: the list of cards the driver reported, switching a
 * card with its stored dial settings, and commands 671 and 672. Present
 * when the board lists feature 19 (NET_4g_Ctor fills the hook entry).
 */
#include <cstring>
#include <list>
#include <mutex>

#include "platform/drv/drv.h"
#include "platform/drv/drv_nic.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_res.h"
#include "src/net/net_feature.h"
#include "src/net/net_internal.h"
#include "src/vmp_msg/vmp_msg_net.h"
#include "src/vmp_msg/vmp_msg_net_service.h"

namespace {

// Minor event numbers for a card reported as present and as gone; __Net_Process_4G_State_Change
// handles these two by changing the list.
constexpr uint32_t kCardNew = 0x1000, kCardGone = 0x8000;

// A present card with the dial settings last taken over for it. The texts are fixed 32-byte
// fields, copied and compared whole and not relied on to end in a zero. The order of the fields
// matters, since the card event fills the structure by position.
struct Card {
    uint8_t u8Enable;
    uint32_t u32ApnType;
    char szUser[32];
    char szPasswd[32];
    char szCmd[32];
    VMP_RES_CODE_S stRes;
};

struct Cards {
    std::mutex mtx; /* guards lst: card events and handlers run in different contexts */
    std::list<Card> lst;
};

// The list is created at first use and never deleted, so a card event arriving while the program
// exits still finds a valid mutex and list.
Cards &TheCards()
{
    static Cards *s_p = new Cards;
    return *s_p;
}

/* The one card the messages speak of. */
const VMP_RES_CODE_S kCard0 = {17, 0, 1, 0, 22, 0, 0, 1};

// Hands one card's switch state and dial settings to the driver. Callers hold the list mutex, so
// two changes to a card cannot reach the driver interleaved.
uint32_t __Ctrl4GCard(const Card &st)
{
    DRV_4G_CARD_S stBlock{};
    // Channels count from 1 and card indexes from 0, so channel 1 is card 0. Channel 0 would wrap
    // to 255, which is why the event handler and Set4g turn it away beforehand.
    stBlock.u8CardIdx = static_cast<uint8_t>(st.stRes.u8ChlID - 1);
    stBlock.u8Enable = st.u8Enable;
    stBlock.u8ApnType = static_cast<uint8_t>(st.u32ApnType);
    memcpy(stBlock.szCmd, st.szCmd, 32);
    memcpy(stBlock.szUser, st.szUser, 32);
    memcpy(stBlock.szPasswd, st.szPasswd, 32);
    NET_LOG(BP_LOG_DETAIL, 0, "Driver: enable[%u]Before __Ctrl4GCard", st.u8Enable);
    uint32_t u32Ret = DRV_PerpCtl(DRV_4G_SET_CARD, &stBlock, sizeof(stBlock));
    /* The password stays out of the log: its place shows a mask. */
    char szUser[33] = {}, szCmd[33] = {};
    memcpy(szUser, st.szUser, 32);
    memcpy(szCmd, st.szCmd, 32);
    NET_LOG(BP_LOG_DETAIL, 0, "Driver: enable[%u] After __Ctrl4GCard u8ApnType:%u name:%s passwd:%s cmd:%s",
            st.u8Enable, stBlock.u8ApnType, szUser, "******", szCmd);
    return u32Ret;
}

uint32_t Read4g(uint8_t u8Idx, CFG_4G_S *pst)
{
    *pst = CFG_4G_S{};
    // The index selects the record and has to be set before the read.
    pst->u8CardIdx = u8Idx;
    return Cfg_GetLen(CFG_4G_CMD, pst, sizeof(*pst));
}

// Compares the whole 32-byte fields, including what follows the terminator. Equal texts with
// different trailing bytes count as a change, which costs at most a needless reconnect.
bool SameDial(const Card &st, const VMP_4G_INFO_S &stIe)
{
    return st.u32ApnType == stIe.u32Value2 && memcmp(st.szUser, stIe.szDial1, 32) == 0 &&
           memcmp(st.szPasswd, stIe.szDial2, 32) == 0 && memcmp(st.szCmd, stIe.szDial3, 32) == 0;
}

// Changes only the entry in memory; nothing reaches the driver until __Ctrl4GCard is called with
// it.
void CopyDial(Card *pst, const VMP_4G_INFO_S &stIe, uint8_t u8Enable)
{
    pst->u8Enable = u8Enable;
    pst->u32ApnType = stIe.u32Value2;
    memcpy(pst->szUser, stIe.szDial1, 32);
    memcpy(pst->szPasswd, stIe.szDial2, 32);
    memcpy(pst->szCmd, stIe.szDial3, 32);
}

uint32_t __Net_Process_4G_State_Change(uint32_t, const void *pData)
{
    const auto *pstEvent = static_cast<const BP_EVENT_S *>(pData);
    if (pstEvent == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Driver: Null pstEventInfo");
        return BP_E_GENERAL;
    }
    if (pstEvent->pData == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Driver: Null pstEventInfo->pEventParam");
        return BP_E_GENERAL;
    }
    NET_LOG(BP_LOG_WARN, 0, "Driver: event type Major[%u] Minor[%u].", pstEvent->u32Major, pstEvent->u32Minor);
    if (pstEvent->u32Major != 2)
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Major event type error[%u].", pstEvent->u32Major);
    ALARM_EVENT_S stAlarm{};
    // The alarm data must name a channel, because the index calculations below subtract 1 from it.
    if (CORE_FillDrvAlarmToAlarmEvent(pstEvent->pData, pstEvent->u32DataLen, &stAlarm) != BP_OK ||
        stAlarm.stResCode.u8ChlID == 0)
        return BP_E_GENERAL;
    const VMP_RES_CODE_S &stRes = stAlarm.stResCode;
    NET_LOG(BP_LOG_DETAIL, 0,
            "Driver: u8DevType:%u u8DevIndex:%u. u8MappingChlIndex:%u u8Reserved:%u u8ResType:%u u8SlotID:%u "
            "u8PortID:%u u8ChlID:%u ",
            stRes.u8DevType, stRes.u8DevIndex, stRes.u8MappingChlIndex, stRes.u8Reserved, stRes.u8ResType,
            stRes.u8SlotID, stRes.u8PortID, stRes.u8ChlID);
    Cards &cards = TheCards();
    // Held for the whole event, including the read of the stored settings and the driver call, so
    // Set4g sees a card either not yet listed or fully set up.
    std::lock_guard<std::mutex> lk(cards.mtx);
    switch (pstEvent->u32Minor) {
    case kCardNew: {
        // A card is identified by its complete resource code. A repeated report of a listed card
        // is accepted without adding a second entry or dialling again.
        for (const auto &st : cards.lst)
            if (memcmp(&st.stRes, &stRes, sizeof(stRes)) == 0) {
                NET_LOG(BP_LOG_WARN, 0, "4G card already exists, index[%u].", stRes.u8ChlID - 1u);
                return BP_OK;
            }
        CFG_4G_S stCfg{};
        // Without a readable record the card is still listed but switched off, so a later set
        // command can find it and turn it on.
        if (Read4g(static_cast<uint8_t>(stRes.u8ChlID - 1), &stCfg) != BP_OK)
            stCfg.bEnable = 0;
        Card st{stCfg.bEnable, stCfg.u32ApnType, {}, {}, {}, stRes};
        memcpy(st.szUser, stCfg.szUserName, 32);
        memcpy(st.szPasswd, stCfg.szPassword, 32);
        memcpy(st.szCmd, stCfg.szCmd, 32);
        cards.lst.push_back(st);
        if (st.u8Enable == 0)
            NET_LOG(BP_LOG_WARN, 0, "u8IsEnable:%u", st.u8Enable);
        else if (__Ctrl4GCard(st) != BP_OK)
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "set 4g card[%u] to status[%u].", stRes.u8ChlID - 1u, 1u);
        return BP_OK;
    }
    case kCardGone:
        for (auto it = cards.lst.begin(); it != cards.lst.end(); ++it)
            if (memcmp(&it->stRes, &stRes, sizeof(stRes)) == 0) {
                // The driver is told to switch off while the entry still holds the card's resource
                // code and settings. The entry goes even if that call fails, as the card is no
                // longer there. The log line after the erase uses stRes, which belongs to the
                // event and not to the erased entry.
                it->u8Enable = 0;
                if (__Ctrl4GCard(*it) != BP_OK)
                    NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "fail to set 4g card[%u] to status[%u].", stRes.u8ChlID - 1u, 0u);
                cards.lst.erase(it);
                NET_LOG(BP_LOG_WARN, 0, "successfully remove 4G card index[%u].", stRes.u8ChlID - 1u);
                return BP_OK;
            }
        NET_LOG(BP_LOG_WARN, 0, "4G card[%u] not exist.", stRes.u8ChlID - 1u);
        return BP_OK;
    // These two reports are accepted but change nothing in the list.
    case 0x2000:
    case 0x4000: return BP_OK;
    default: /* also the NIC link reports of the same event */
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Input Cmd(%u) not support", pstEvent->u32Minor);
        return BP_E_GENERAL;
    }
}

// Answers with the stored settings and, for a card that is present and enabled, the addresses from
// the driver. Once the response message exists, every outcome is answered, failures with their
// code and without the data.
uint32_t __Net_Qry_4G_Info(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pst = VMP_As<VMP_QRY_4G_INFO_MSG_S>(pstObj);
    if (pst == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_CreateRspMsg(pst, nullptr);
    if (u32Ret != BP_OK)
        return u32Ret;
    CFG_4G_S stCfg{};
    if ((u32Ret = VMP_Decode_Req(pst)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req.");
    } else {
        // The counts must be set before VMP_Encode_Rsp, which lays out the answer; the At(0)
        // writes further down then fill the elements in place.
        pst->stCards.SetCount(1);
        pst->stInfo.SetCount(1);
        pst->stIpAddr.SetCount(1);
        pst->stDns.SetCount(1);
        if ((u32Ret = VMP_Encode_Rsp(pst)) != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode_rsp.");
        else if ((u32Ret = Read4g(0, &stCfg)) != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get 4G info from Cfg, index=%u", 0u);
    }
    if (u32Ret == BP_OK) {
        VMP_4G_INFO_S stInfo{};
        stInfo.u32Value1 = stCfg.bEnable;
        stInfo.u32Value2 = stCfg.u32ApnType;
        memcpy(stInfo.szDial1, stCfg.szUserName, 32);
        memcpy(stInfo.szDial3, stCfg.szCmd, 32); /* the password is never answered */
        *pst->stInfo.At(0) = stInfo;
        *pst->stCards.At(0) = kCard0;
        VMP_IP_ADDR_INFO_S stIp{};
        VMP_DNS_S stDns{};
        bool bPresent = false;
        {
            Cards &cards = TheCards();
            // The lock covers only the search, so the slower driver query below does not hold up
            // card events.
            std::lock_guard<std::mutex> lk(cards.mtx);
            for (const auto &st : cards.lst)
                bPresent = bPresent || memcmp(&st.stRes, &kCard0, sizeof(kCard0)) == 0;
        }
        uint8_t au8Block[60] = {};
        au8Block[1] = 0;
        au8Block[3] = 1;
        // For an absent or disabled card, or when the driver query fails, addresses and DNS
        // servers stay zero and the request still succeeds with the stored settings.
        if (bPresent && stCfg.bEnable == 1) {
            if (DRV_PerpCtl(DRV_4G_GET_ADDR, au8Block, sizeof(au8Block)) == BP_OK) {
                uint32_t u32Addr = 0, u32Mask = 0, u32Gw = 0, u32D1 = 0, u32D2 = 0;
                memcpy(&u32Addr, au8Block + 8, 4);
                memcpy(&u32Mask, au8Block + 24, 4);
                memcpy(&u32Gw, au8Block + 28, 4);
                memcpy(&u32D1, au8Block + 48, 4);
                memcpy(&u32D2, au8Block + 52, 4);
                NET_SetIp4(&stIp.stAddr, u32Addr);
                stIp.u32Netmask = static_cast<uint32_t>(__builtin_popcount(u32Mask));
                NET_SetIp4(&stIp.stGateway, u32Gw);
                NET_SetIp4(&stDns.stPreferred, u32D1);
                NET_SetIp4(&stDns.stAlternate, u32D2);
            } else {
                NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get dev ip[%u] fail.", 0u);
            }
        }
        *pst->stIpAddr.At(0) = stIp;
        *pst->stDns.At(0) = stDns;
    }
    Net_COMM_SendRsp(pst, u32Ret);
    return u32Ret;
}

// Stores the new settings first and then applies them to the card if it is present. The caller has
// already decoded the request and checked the user's rights.
uint32_t Set4g(const VMP_SET_4G_INFO_MSG_S *pst)
{
    const VMP_4G_INFO_S stIeIn = *pst->st4gInfo.Body();
    const VMP_RES_CODE_S stRes = *pst->stResCode.Body();
    if (stRes.u8ChlID == 0)
        return BP_E_PARAM;
    const uint8_t u8Enable = static_cast<uint8_t>(stIeIn.u32Value1 & 0xFF);
    if (u8Enable == 1) {
        // Tested before anything is stored, so a refused request leaves both the record and the
        // running card as they were.
        uint32_t u32Ret = NET_CheckLinkConflict(true, true, false);
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    /* An empty password keeps the stored one while the user name stays. */
    CFG_4G_S stOld{};
    (void)Read4g(static_cast<uint8_t>(stRes.u8ChlID - 1), &stOld);
    VMP_4G_INFO_S stIe = stIeIn;
    // Forces an end on each text, which leaves 31 usable characters and lets the password test
    // below read them as strings.
    stIe.szDial1[31] = stIe.szDial2[31] = stIe.szDial3[31] = '\0';
    // Example: with user "a" and password "p" stored, a request for "a" with no password keeps
    // "p", while a request for "b" with no password stores an empty one.
    if (stIe.szDial2[0] == '\0' && strncmp(stIe.szDial1, stOld.szUserName, 32) == 0)
        memcpy(stIe.szDial2, stOld.szPassword, 32);
    CFG_4G_S stNew{};
    stNew.bEnable = u8Enable;
    stNew.u8CardIdx = static_cast<uint8_t>(stRes.u8ChlID - 1);
    stNew.u32ApnType = stIe.u32Value2;
    memcpy(stNew.szUserName, stIe.szDial1, 32);
    memcpy(stNew.szPassword, stIe.szDial2, 32);
    memcpy(stNew.szCmd, stIe.szDial3, 32);
    // Saved before the list is locked, and this order matters. A card event that read the old
    // record has already listed its card when the lock is free, so the loop below updates it; a
    // later event reads the new record.
    uint32_t u32Ret = Cfg_SetLen(CFG_4G_CMD, &stNew, sizeof(stNew));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to set config.");
        return u32Ret;
    }
    Cards &cards = TheCards();
    std::lock_guard<std::mutex> lk(cards.mtx);
    for (auto &st : cards.lst) {
        if (memcmp(&st.stRes, &stRes, sizeof(stRes)) != 0)
            continue;
        const bool bSame = SameDial(st, stIe);
        // The old state counts 2 and the new one 1: 0 stays off, 1 turns on, 2 turns off, 3 stays
        // on. A card that is on and is asked to be off thus gives 2.
        switch ((st.u8Enable != 0 ? 2 : 0) + (u8Enable != 0 ? 1 : 0)) {
        case 0:
            if (!bSame)
                CopyDial(&st, stIe, 0);
            break;
        case 1:
            CopyDial(&st, stIe, 1);
            (void)__Ctrl4GCard(st);
            break;
        case 2:
            // Switched off with the old dial settings still in the entry; the new ones are taken
            // over only afterwards, for the next time it is enabled.
            st.u8Enable = 0;
            (void)__Ctrl4GCard(st);
            if (!bSame)
                CopyDial(&st, stIe, 0);
            break;
        default:
            // A running card is switched off and dialled again only when its settings changed, so
            // saving the same values does not break the connection.
            if (!bSame) {
                st.u8Enable = 0;
                (void)__Ctrl4GCard(st);
                CopyDial(&st, stIe, 1);
                (void)__Ctrl4GCard(st);
            }
            break;
        }
        return BP_OK;
    }
    // A card that is not plugged in is no error: the record is stored and is read when the card is
    // reported.
    NET_LOG(BP_LOG_WARN, 0, "4G card not exists, index[%u].", stRes.u8ChlID - 1u);
    return BP_OK;
}

uint32_t __Net_Set_4G_Info(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pst = VMP_As<VMP_SET_4G_INFO_MSG_S>(pstObj);
    if (pst == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_CreateRspMsg(pst, nullptr);
    if (u32Ret != BP_OK)
        return u32Ret;
    if ((u32Ret = VMP_Decode_Req(pst)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req.");
    } else if ((u32Ret = NET_CheckCfgRight(pst->stUserLog.Body())) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to CheckAuth.");
    } else {
        // Written once the user's right is established and before the change is tried, so the
        // operation log also shows attempts that fail later.
        NET_OptLog(pst->stUserLog.Body(), 599);
        u32Ret = Set4g(pst);
    }
    Net_COMM_SendRsp(pst, u32Ret);
    return u32Ret;
}

// Reached through hook entry 1 from __mod_recv; a command other than the two gets no object.
VMP_MSG_OBJ_S *MsgProc4g(uint32_t u32ModId, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg->u16Command == VMP_MSG_QRY_4G_INFO)
        return VMP_CreateQry4gInfoMsg(u32ModId, pstMsg, __Net_Qry_4G_Info);
    if (pstMsg->u16Command == VMP_MSG_SET_4G_INFO)
        return VMP_CreateSet4gInfoMsg(u32ModId, pstMsg, __Net_Set_4G_Info);
    return nullptr;
}

} // namespace

// Fills the hook only when the board accepts ability 19. Otherwise entry 1 stays empty and
// __mod_recv creates no object for 671 and 672.
void NET_4g_Ctor()
{
    uint32_t u32Ret = BP_Ability_Set(19);
    if (u32Ret != BP_OK) {
        /* A board without the 4G feature is no fault. */
        if (u32Ret != BP_E_NOTSUPP)
            printf("bp ability set 4g failed [%u]!!!!\n", u32Ret);
        return;
    }
    gstNetFeatureHook[1] = NET_FEATURE_OPS_S{
        .pfnInit = nullptr, .pfnMsgProc = MsgProc4g, .u32Unused = 0, .pfnSpecialProc = __Net_Process_4G_State_Change};
}

void NET_4gResetForTest()
{
    // The hook is emptied first so that no new request reaches the 4G handlers through it; the
    // list is then cleared under its mutex, without any driver call.
    gstNetFeatureHook[1] = NET_FEATURE_OPS_S{};
    std::lock_guard<std::mutex> lk(TheCards().mtx);
    TheCards().lst.clear();
}
