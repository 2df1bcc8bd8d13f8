/*
 * DDNS front end: settings records, the four client commands, start-up and
 * the 30 s timer that paces the clients.
 */
#include "src/net/net_ddns.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "src/mt/mt.h"
#include "src/net/net_internal.h"
#include "src/net/net_port_map.h"
#include "src/vmp_msg/vmp_msg_net.h"
#include "src/vmp_msg/vmp_msg_net_service.h"

namespace {

// Ten enabled ticks of 30 s make one due round, so the slower clients are triggered about every
// 300 s.
constexpr uint32_t kTickMs = 30000;
constexpr uint32_t kDueAbove = 9;        /* one due tick in ten */
constexpr uint32_t kMaskOffset = 176;    /* DDNS-type mask in record 149 */
constexpr uint16_t kOptSetDdns = 536;
constexpr uint16_t kOptTestDdns = 544;

// The built-in settings used as the record's default: DDNS off, type DynDNS, port 80, with no
// host, server or account.
const CFG_DDNS_S s_stDdnsDefault = {0, DDNS_TYPE_DYNDNS, "", "", "", "", 80, {}};

// Builds a plain record descriptor. The size comes from the record's struct, so the table below
// cannot disagree with the layout that the Cfg_GetLen calls pass in.
template <class T>
constexpr CFG_DESC_S Desc(uint32_t u32Id, const char *pszName, const void *pDefault)
{
    return {.u32CfgId = u32Id, .u32Size = sizeof(T), .u32KeyOffset = 0, .u32KeyLen = 0, .pDefault = pDefault,
            .pszName = pszName, .pstCodec = nullptr, .u32Flags = 0, .u32Key2Offset = 0, .u32Key2Len = 0};
}

const CFG_DESC_S s_astDescs[] = {
    Desc<CFG_CLOUD_S>(CFG_CLOUD_CMD, "cloud", nullptr),
    Desc<CFG_DDNS_S>(CFG_DDNS_CMD, "ddns", &s_stDdnsDefault),
    Desc<CFG_DDNS_FACTORY_S>(CFG_DDNS_FACTORY_CMD, "ddns_factory", nullptr),
    Desc<CFG_TLS_CA_S>(CFG_TLS_CA_CMD, "tls_ca", nullptr),
};

// One counter serves every service type. It moves only on ticks where the settings could be read
// and DDNS is enabled, and it is reset from the set command as well as from the timer, hence
// atomic.
std::atomic<uint32_t> g_u32Tick{0};
std::atomic<uint32_t> g_u32TickTotal{0};
std::atomic<uint32_t> g_u32TimerId{0};
std::atomic<uint32_t> g_u32ModId{0};

/* Row of the factory server table of a type; -1 outside the table. */
int32_t ServerRow(uint32_t u32Type)
{
    // The order must match the rows of aszServer in CFG_DDNS_FACTORY_S, because the index found
    // here is used directly on it. Type values have gaps, so type 19 gives row 6, while type 5
    // gives -1.
    constexpr uint32_t au32Types[] = {DDNS_TYPE_DYNDNS,  DDNS_TYPE_NOIP,    DDNS_TYPE_PRIVATE, DDNS_TYPE_QUOV,
                                      DDNS_TYPE_VANDRY,  DDNS_TYPE_MIRABEC, DDNS_TYPE_KESSA,   DDNS_TYPE_SORVIK};
    for (int32_t i = 0; i < 8; i++)
        if (au32Types[i] == u32Type)
            return i;
    return -1;
}

// Bounded copy between fixed text fields that need not be terminated at the source. The
// destination must hold at least one byte, since ulDst - 1 would wrap at 0, and must not overlap
// the source, because it is cleared first.
void CopyText(char *pszDst, size_t ulDst, const char *pszSrc, size_t ulSrc)
{
    // One byte is held back for the terminator: a full 64-byte source without a NUL gives 63
    // characters in a 64-byte field. Clearing the whole field then leaves no old bytes behind the
    // text, which NewRecord's full-width comparisons rely on.
    const size_t ulLen = strnlen(pszSrc, std::min(ulSrc, ulDst - 1));
    memset(pszDst, 0, ulDst);
    memcpy(pszDst, pszSrc, ulLen);
}

/* The clients of their own, one row per service type, in start order. */
struct CLIENT_S {
    uint32_t u32Type;
    uint32_t u32Mask;
    uint32_t (*pfnInit)(uint32_t u32ModId);
    void (*pfnStop)();
    uint32_t (*pfnSet)(const CFG_DDNS_S *pstCfg);
    uint32_t (*pfnQuery)(uint32_t *pu32Registered);
    void (*pfnPost)(uint32_t u32Cmd);
    /* The 30 s tick (port status, due mark). */
    void (*pfnTimer)(const NET_PORT_STATUS_S *pstPorts, bool bDue);
};

// Drops the due mark, so the private client sees every 30 s tick and paces itself from there.
void PrivateTimer(const NET_PORT_STATUS_S *pstPorts, bool)
{
    DDNS_PrivateDdnsTimer(pstPorts);
}

/* The clients paced only on due ticks. */
template <void (*pfnHook)()>
void DueTimer(const NET_PORT_STATUS_S *, bool bDue)
{
    // Nine enabled ticks in ten end here without effect; the port status is not passed on to these
    // clients.
    if (bDue)
        pfnHook();
}

// Fits the Kessa query, which has a second output, to the table's signature. The error status left
// out here is read separately by DDNS_QueryDdnsExtStatus.
uint32_t KessaQuery(uint32_t *pu32Registered)
{
    return DDNS_KessaDdnsQuery(pu32Registered, nullptr);
}

// Each row ties a type to its factory mask bit and its hooks; DDNS_Init and DDNS_DeInit walk the
// rows from top to bottom. The public client has no row, so a new service needs one here or its
// type falls through to the public client.
const CLIENT_S s_astClients[] = {
    {DDNS_TYPE_PRIVATE, DDNS_MASK_PRIVATE, DDNS_PrivateDdnsInit, DDNS_PrivateDdnsStop, DDNS_PrivateDdnsSet,
     DDNS_PrivateDdnsQuery, __DDNS_PrivateDdnsPostCmd, PrivateTimer},
    {DDNS_TYPE_QUOV, DDNS_MASK_QUOV, DDNS_QuovDdnsInit, DDNS_QuovDdnsStop, DDNS_QuovDdnsSet, DDNS_QuovDdnsQuery,
     __DDNS_QuovDdnsPostCmd, DDNS_QuovDdnsTimer},
    {DDNS_TYPE_MIRABEC, DDNS_MASK_MIRABEC, DDNS_MirabecDdnsInit, DDNS_MirabecDdnsStop, DDNS_MirabecDdnsSet,
     DDNS_MirabecDdnsQuery, __DDNS_MirabecDdnsPostCmd, DueTimer<DDNS_MirabecDdnsTimer>},
    {DDNS_TYPE_KESSA, DDNS_MASK_KESSA, DDNS_KessaDdnsInit, DDNS_KessaDdnsStop, DDNS_KessaDdnsSet, KessaQuery,
     __DDNS_KessaDdnsPostCmd, DueTimer<DDNS_KessaDdnsTimer>},
    {DDNS_TYPE_SORVIK, DDNS_MASK_SORVIK, DDNS_SorvikDdnsInit, DDNS_SorvikDdnsStop, DDNS_SorvikDdnsSet,
     DDNS_SorvikDdnsQuery, __DDNS_SorvikDdnsPostCmd, DueTimer<DDNS_SorvikDdnsTimer>},
};

// A nullptr result is not an error: it means the public client handles the type, which covers 0,
// 1, 17 and any value without a row.
const CLIENT_S *ClientOf(uint32_t u32Type)
{
    for (const auto &st : s_astClients)
        if (st.u32Type == u32Type)
            return &st;
    return nullptr;
}

/* The registered flag of the configured type's client. */
uint32_t StatusOf(uint32_t u32Type)
{
    // Query results are discarded, so the zero set here is what gets reported when a client writes
    // nothing: not registered.
    uint32_t u32Reg = 0;
    if (const CLIENT_S *pst = ClientOf(u32Type))
        (void)pst->pfnQuery(&u32Reg);
    else
        (void)__DDNS_PublicDdnsQuery(&u32Reg);
    return u32Reg;
}

/* The offer for a type other than the configured one. */
void FillOffer(uint32_t u32Type, VMP_DDNS_INFO_S *pstInfo)
{
    // These values are set before the type is checked. An unknown type such as 5 therefore still
    // gets an answer with its own number, state 0 and port 80, but no server.
    pstInfo->u32DdnsType = u32Type;
    pstInfo->u32State = 0;
    pstInfo->u32Value = 80;
    const int32_t s32Row = ServerRow(u32Type);
    if (s32Row < 0) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Open Invalid ddns type %u", u32Type);
        return;
    }
    // The private service takes its default server from the cloud settings, not from its row in
    // the factory table. If the record cannot be read, the server field is left as it was and the
    // offer still goes out.
    if (u32Type == DDNS_TYPE_PRIVATE) {
        CFG_CLOUD_S stCloud{};
        if (Cfg_GetLen(CFG_CLOUD_CMD, &stCloud, sizeof(stCloud)) == BP_OK)
            CopyText(pstInfo->szServerAddr, sizeof(pstInfo->szServerAddr), stCloud.szServerAddr,
                     sizeof(stCloud.szServerAddr));
        return;
    }
    CFG_DDNS_FACTORY_S stFac{};
    if (Cfg_GetLen(CFG_DDNS_FACTORY_CMD, &stFac, sizeof(stFac)) == BP_OK)
        CopyText(pstInfo->szServerAddr, sizeof(pstInfo->szServerAddr), stFac.aszServer[s32Row],
                 sizeof(stFac.aszServer[s32Row]));
}

// Timer callback: reads the settings afresh on each run, so a change made by the set command takes
// effect at the next tick without re-registering the timer.
void __DDNS_TimeCallBack(uint32_t, void *)
{
    CFG_DDNS_S stCfg{};
    const uint32_t u32Ret = Cfg_GetLen(CFG_DDNS_CMD, &stCfg, sizeof(stCfg));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to Read Ddns Info From Cfg, err=%u.", u32Ret);
        return;
    }
    // Counted before the enable check, so this total also grows while DDNS is off, unlike
    // g_u32Tick.
    g_u32TickTotal++;
    if (stCfg.u32Enable != 1)
        return;
    NET_PORT_STATUS_S stPorts{};
    NET_GetPortStatus(&stPorts);
    bool bDue = false;
    // fetch_add returns the old value, hence the + 1. Starting from 0, nine ticks bring the
    // counter to 9 and are not due; the tenth brings it to 10, which exceeds 9, so it is reset and
    // marked due.
    if (g_u32Tick.fetch_add(1) + 1 > kDueAbove) {
        g_u32Tick = 0;
        bDue = true;
    }
    // Clients with a row get every tick along with the due mark and decide for themselves what to
    // post.
    if (const CLIENT_S *pst = ClientOf(stCfg.u32DdnsType)) {
        pst->pfnTimer(&stPorts, bDue);
        return;
    }
    // The public client is driven from here. While unregistered it is asked to open on each tick,
    // but after a bad-credentials or no-change result it only gets a check on due ticks, so a
    // rejected account is not retried every 30 s. The decision uses a copy of the state, so it may
    // be slightly out of date.
    const DDNS_STATE_S st = __DDNS_PublicDdnsSnap();
    if (st.u32Registered == 0 && st.u32LastResult != DDNS_R_BADAUTH && st.u32LastResult != DDNS_R_NOCHG)
        __DDNS_PublicDdnsPostCmd(DDNS_OP_OPEN);
    else if (bDue)
        __DDNS_PublicDdnsPostCmd(DDNS_OP_CHECK);
}

/* Set step 4 with the stored password kept: a client that queried got it
 * zeroed, so an empty one means "unchanged" for the same account. */
CFG_DDNS_S NewRecord(const CFG_DDNS_S &stOld, uint32_t u32Enable, const VMP_DDNS_INFO_S &stIn)
{
    CFG_DDNS_S st{};
    st.u32Enable = u32Enable;
    st.u32DdnsType = stIn.u32DdnsType;
    // The message's text fields are positional: the first is the host name, the third the user
    // name and the fourth the password.
    CopyText(st.szDomain, sizeof(st.szDomain), stIn.szText1, sizeof(stIn.szText1));
    CopyText(st.szServerAddr, sizeof(st.szServerAddr), stIn.szServerAddr, sizeof(stIn.szServerAddr));
    CopyText(st.szUserName, sizeof(st.szUserName), stIn.szText3, sizeof(stIn.szText3));
    CopyText(st.szPassword, sizeof(st.szPassword), stIn.szText4, sizeof(stIn.szText4));
    // Only the low 16 bits are kept, so 65616 is stored as port 80.
    st.u16Port = static_cast<uint16_t>(stIn.u32Value & 0xFFFF);
    // Type, server and user name together identify the account; a changed host name or port still
    // keeps the old password. Changing any of the three with an empty password stores an empty
    // one, so the old password is not carried over to another server. For the same account, an
    // empty field cannot clear it.
    if (st.szPassword[0] == '\0' && st.u32DdnsType == stOld.u32DdnsType &&
        memcmp(st.szServerAddr, stOld.szServerAddr, sizeof(st.szServerAddr)) == 0 &&
        memcmp(st.szUserName, stOld.szUserName, sizeof(st.szUserName)) == 0)
        memcpy(st.szPassword, stOld.szPassword, sizeof(st.szPassword));
    return st;
}

uint32_t ReadMask(uint32_t *pu32Mask)
{
    // The record is read at its full length although only four bytes are wanted.
    std::vector<uint8_t> vec(CFG_CUSTOM_MADE_LEN);
    const uint32_t u32Ret = Cfg_GetLen(CFG_CUSTOM_MADE_CMD, vec.data(), CFG_CUSTOM_MADE_LEN);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get custom made info. err is %u", u32Ret);
        return u32Ret;
    }
    // Copied bytewise because the mask sits inside a raw byte buffer, where a direct 32-bit read
    // would break the aliasing rules.
    memcpy(pu32Mask, vec.data() + kMaskOffset, sizeof(*pu32Mask));
    return BP_OK;
}

/* A query's opening with the settings read: *ppst stays nullptr (102,
 * no answer possible) for a missing argument or a foreign object. */
template <class T>
uint32_t OpenWithSettings(VMP_MSG_OBJ_S *pstObj, void *pvMod, T **ppst, CFG_DDNS_S *pstCfg)
{
    *ppst = nullptr;
    if (pstObj == nullptr || pvMod == nullptr)
        return BP_E_PARAM;
    // Once *ppst is set, a failure comes back with the object in place, and the caller must still
    // send the answer carrying that code.
    uint32_t u32Ret = BP_OK;
    if constexpr (std::is_same_v<T, VMP_QUERY_DDNS_INFO_MSG_S>) {
        /* The settings query logs its codes in its own words. */
        if ((*ppst = VMP_As<T>(pstObj)) == nullptr)
            return BP_E_PARAM;
        // The response is created before decoding, so that a request which fails to decode can
        // still be answered with the error.
        if ((u32Ret = VMP_CreateRspMsg(*ppst, nullptr)) != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to create response message, err is %u.", u32Ret);
        else if ((u32Ret = VMP_Decode_Req(*ppst)) != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to decode message, err is %u.", u32Ret);
        if (u32Ret == BP_OK && (u32Ret = Cfg_GetLen(CFG_DDNS_CMD, pstCfg, sizeof(*pstCfg))) != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to Read Ddns Info From Cfg.");
        return u32Ret;
    }
    u32Ret = NET_OpenQuery(pstObj, ppst, "Fail to decode message.", "Fail to create response message.");
    // A decode failure may carry the same code, so the null pointer is what tells a foreign
    // object, which cannot be answered, from a request that can.
    if (u32Ret == BP_E_PARAM && *ppst == nullptr)
        return u32Ret;
    if (u32Ret == BP_OK && (u32Ret = Cfg_GetLen(CFG_DDNS_CMD, pstCfg, sizeof(*pstCfg))) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to Read Ddns Info From Cfg, err=%u.", u32Ret);
    return u32Ret;
}

/* A set request's opening: decoded, the configuration right checked (a
 * refusal answered here), the operation-log entry written. Not 0: return
 * it (with *ppst nullptr nothing could be answered). */
template <class T>
uint32_t OpenSet(VMP_MSG_OBJ_S *pstObj, void *pvMod, T **ppst, uint16_t u16Minor)
{
    *ppst = nullptr;
    if (pstObj == nullptr || pvMod == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = NET_DecodeReq(pstObj, ppst);
    if (u32Ret == BP_E_PARAM && *ppst == nullptr)
        return u32Ret;
    // The rights check reads the user data out of the request body, so it can only follow a
    // successful decode.
    if (u32Ret == BP_OK && (u32Ret = NET_CheckCfgRight((*ppst)->stUserLog.Body())) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to CheckAuth. err is %u", u32Ret);
    // The refusal is sent here; a caller that gets a non-zero code must return without sending a
    // second answer.
    if (u32Ret != BP_OK) {
        Net_COMM_SendRsp(*ppst, u32Ret);
        return u32Ret;
    }
    // Logged before the handlers check the values, so a set or test request later refused for its
    // type still leaves an entry.
    NET_OptLog((*ppst)->stUserLog.Body(), u16Minor);
    return BP_OK;
}

} // namespace

// Returns the static descriptor table, valid for the life of the program; the count is optional.
const CFG_DESC_S *DDNS_CfgDescs(uint32_t *pu32Num)
{
    if (pu32Num != nullptr)
        *pu32Num = sizeof(s_astDescs) / sizeof(s_astDescs[0]);
    return s_astDescs;
}

uint32_t DDNS_TickCounter()
{
    return g_u32Tick.load();
}

uint32_t DDNS_TickTotal()
{
    return g_u32TickTotal.load();
}

// Starts only the clients whose mask bit is set, then the timer. A client that fails to start is
// logged and skipped; only an unreadable mask or a failed timer registration makes the whole call
// fail.
uint32_t DDNS_Init(uint32_t u32ModId)
{
    uint32_t u32Mask = 0;
    uint32_t u32Ret = ReadMask(&u32Mask);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Must come before the client loop, which may preset the counter to 6.
    g_u32Tick = 0;
    if ((u32Mask & (DDNS_MASK_DYNDNS | DDNS_MASK_NOIP | DDNS_MASK_VANDRY)) != 0 &&
        (u32Ret = __DDNS_PublicDdnsInit(u32ModId)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Public ddns init failed(err=%u)", u32Ret);
    g_u32ModId = u32ModId;
    for (const auto &st : s_astClients) {
        if ((u32Mask & st.u32Mask) == 0)
            continue;
        if ((u32Ret = st.pfnInit(u32ModId)) != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Ddns client %u init failed(err=%u)", st.u32Type, u32Ret);
        if (st.u32Type != DDNS_TYPE_KESSA)
            continue;
        /* A Kessa service found configured gets its first periodic
         * trigger on the fourth tick. */
        CFG_DDNS_S stCfg{};
        // From 6, four enabled ticks give 7, 8, 9 and 10, and 10 is the first value above 9: about
        // 120 s instead of 300 s. Unreadable settings are treated like a configured Kessa service.
        if (Cfg_GetLen(CFG_DDNS_CMD, &stCfg, sizeof(stCfg)) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to Read Ddns Info From Cfg.");
            g_u32Tick = 6;
        } else if (stCfg.u32DdnsType == DDNS_TYPE_KESSA) {
            g_u32Tick = 6;
        }
    }
    // Registered last, so that no tick can reach a client before its start-up call has run.
    BP_TMR_S stTmr{BP_TMR_PERIODIC, kTickMs, __DDNS_TimeCallBack, nullptr, 0};
    if ((u32Ret = BP_TMR_RegTimerProc(NET_ModHandle(), &stTmr)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to BP_TMR_RegTimerProc. err is %u", u32Ret);
        return u32Ret;
    }
    g_u32TimerId = stTmr.u32TimerId;
    return BP_OK;
}

void DDNS_DeInit()
{
    // The exchange makes a repeated call skip the unregistering, with 0 standing for no timer. The
    // timer goes before the clients so that it stops posting to them. Every stop hook is called
    // whatever the mask said, so each must accept a client that was never started.
    const uint32_t u32Id = g_u32TimerId.exchange(0);
    if (u32Id != 0)
        (void)BP_TMR_Unregist(NET_ModHandle(), u32Id);
    __DDNS_PublicDdnsStop();
    for (const auto &st : s_astClients)
        st.pfnStop();
}

uint32_t DDNS_QueryDdnsInfo(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    VMP_QUERY_DDNS_INFO_MSG_S *pst = nullptr;
    CFG_DDNS_S stCfg{};
    uint32_t u32Ret = OpenWithSettings(pstObj, pvMod, &pst, &stCfg);
    if (pst == nullptr)
        return u32Ret;
    // A request may name a type. If it differs from the configured one, the answer is an offer of
    // defaults for that type instead of the stored settings.
    const bool bOtherType = u32Ret == BP_OK && pst->stDdnsType.u32Present != 0 &&
                            pst->stDdnsType.Body()->u32DdnsType != stCfg.u32DdnsType;
    /* The MAC registered with the Kessa service travels in IE 539. */
    uint8_t au8KessaMac[6] = {};
    const bool bKessa = u32Ret == BP_OK && !bOtherType && stCfg.u32DdnsType == DDNS_TYPE_KESSA;
    // A failed MAC lookup fails the whole query: encoding is skipped and the code goes out in the
    // answer.
    if (bKessa && (u32Ret = DDNS_KessaDdnsGetMac(au8KessaMac)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get nic info.");
    if (u32Ret == BP_OK) {
        // The presence of the optional part has to be settled before encoding; the bodies are
        // filled in only after it has succeeded.
        pst->stLinkInfo.u32Present = bKessa ? 1 : 0;
        if ((u32Ret = VMP_Encode_Rsp(pst)) != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to encode response message, err is %u.", u32Ret);
    }
    if (u32Ret == BP_OK) {
        VMP_DDNS_INFO_S *pstInfo = pst->stDdnsInfo.Body();
        pst->stEnabled.Body()->u32Enable = stCfg.u32Enable;
        if (bKessa)
            memcpy(pst->stLinkInfo.Body()->au8Mac, au8KessaMac, sizeof(au8KessaMac));
        if (bOtherType) {
            FillOffer(pst->stDdnsType.Body()->u32DdnsType, pstInfo);
        } else {
            // StatusOf asks the client of the stored type, so the state belongs to the settings
            // reported beside it.
            pstInfo->u32DdnsType = stCfg.u32DdnsType;
            pstInfo->u32State = StatusOf(stCfg.u32DdnsType);
            CopyText(pstInfo->szText1, sizeof(pstInfo->szText1), stCfg.szDomain, sizeof(stCfg.szDomain));
            CopyText(pstInfo->szServerAddr, sizeof(pstInfo->szServerAddr), stCfg.szServerAddr,
                     sizeof(stCfg.szServerAddr));
            CopyText(pstInfo->szText3, sizeof(pstInfo->szText3), stCfg.szUserName, sizeof(stCfg.szUserName));
            /* The password never leaves the recorder: answered zeroed. */
            pstInfo->u32Value = stCfg.u16Port;
        }
    }
    Net_COMM_SendRsp(pst, u32Ret);
    return u32Ret;
}

uint32_t DDNS_SetDdnsInfo(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    VMP_SET_DDNS_INFO_MSG_S *pst = nullptr;
    uint32_t u32Ret = OpenSet(pstObj, pvMod, &pst, kOptSetDdns);
    if (u32Ret != BP_OK)
        return u32Ret;
    const VMP_DDNS_INFO_S stIn = *pst->stDdnsInfo.Body();
    CFG_DDNS_S stOld{};
    // Only values from 32 up are refused. Gaps such as 5 or 25 pass and are handled by the public
    // client.
    if (stIn.u32DdnsType >= DDNS_TYPE_LIMIT) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Ddns Type(%u).", stIn.u32DdnsType);
        u32Ret = BP_E_PARAM;
    } else if ((u32Ret = Cfg_GetLen(CFG_DDNS_CMD, &stOld, sizeof(stOld))) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to Read Ddns Info From Cfg, err=%u.", u32Ret);
    }
    if (u32Ret != BP_OK) {
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    CFG_DDNS_S stNew = NewRecord(stOld, pst->stEnabled.Body()->u32Enable, stIn);
    // On a change of type the old client is told to close before the new one receives its
    // settings. Without this the old service would be left open, since the timer only drives the
    // configured type.
    if (stNew.u32DdnsType != stOld.u32DdnsType) {
        if (const CLIENT_S *pstOld = ClientOf(stOld.u32DdnsType))
            pstOld->pfnPost(DDNS_OP_CLOSE);
        else
            __DDNS_PublicDdnsPostCmd(DDNS_OP_CLOSE);
        // Types 18 to 20 act only on due ticks. Restarting the count when one of them is left, or
        // disabled further down, puts the next due mark ten enabled ticks away.
        if (stOld.u32DdnsType >= DDNS_TYPE_MIRABEC && stOld.u32DdnsType <= DDNS_TYPE_SORVIK)
            g_u32Tick = 0;
    }
    if (const CLIENT_S *pstNew = ClientOf(stNew.u32DdnsType))
        (void)pstNew->pfnSet(&stNew);
    else
        __DDNS_PublicDdnsApply(stNew);
    if (stNew.u32DdnsType >= DDNS_TYPE_MIRABEC && stNew.u32DdnsType <= DDNS_TYPE_SORVIK && stNew.u32Enable != 1)
        g_u32Tick = 0;
    // The answer carries the result of this write alone; the client has already been handed the
    // new record by then.
    if ((u32Ret = Cfg_SetLen(CFG_DDNS_CMD, &stNew, sizeof(stNew))) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Set Ddns Cfg failed, err(%u)", u32Ret);
    memset(&stNew, 0, sizeof(stNew));
    Net_COMM_SendRsp(pst, u32Ret);
    return u32Ret;
}

uint32_t DDNS_QueryDdnsExtStatus(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    VMP_QRY_DDNS_EXT_STAT_MSG_S *pst = nullptr;
    CFG_DDNS_S stCfg{};
    uint32_t u32Ret = OpenWithSettings(pstObj, pvMod, &pst, &stCfg);
    if (pst == nullptr)
        return u32Ret;
    if (u32Ret == BP_OK && (u32Ret = VMP_Encode_Rsp(pst)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to encode response message.");
    if (u32Ret == BP_OK) {
        pst->stStatus.Body()->u8State = static_cast<uint8_t>(StatusOf(stCfg.u32DdnsType));
        uint16_t u16Err = 0;
        uint32_t u32Reg = 0;
        // Only the Kessa client supplies a detail code; for other types the field is answered as
        // 0.
        if (stCfg.u32DdnsType == DDNS_TYPE_KESSA)
            (void)DDNS_KessaDdnsQuery(&u32Reg, &u16Err);
        pst->stStatus.Body()->u16Detail = u16Err;
    }
    Net_COMM_SendRsp(pst, u32Ret);
    return u32Ret;
}

uint32_t DDNS_TestDdns(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    VMP_TEST_DDNS_MSG_S *pst = nullptr;
    uint32_t u32Ret = OpenSet(pstObj, pvMod, &pst, kOptTestDdns);
    if (u32Ret != BP_OK)
        return u32Ret;
    const VMP_DDNS_TEST_S &stIn = *pst->stDdnsTest.Body();
    // The name test exists for the private service alone, and it needs a host name; both are
    // checked before anything is allocated.
    if (stIn.u32DdnsType != DDNS_TYPE_PRIVATE) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Ddns Type(%u).", stIn.u32DdnsType);
        u32Ret = BP_E_PARAM;
    } else if (stIn.szText1[0] == '\0') {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Ddns Domain(%s).", "");
        u32Ret = BP_E_PARAM;
    }
    if (u32Ret != BP_OK) {
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    /* The test runs on a thread of its own, which answers. */
    auto pstBlock = std::make_unique<DDNS_TEST_BLOCK_S>();
    pstBlock->u32Type = DDNS_TYPE_PRIVATE;
    // The limit of 63 leaves the last byte of the source field unread and fits the 64-byte target
    // with its terminator.
    CopyText(pstBlock->stCtx.stCfg.szDomain, sizeof(pstBlock->stCtx.stCfg.szDomain), stIn.szText1, 63);
    CopyText(pstBlock->stCtx.stCfg.szServerAddr, sizeof(pstBlock->stCtx.stCfg.szServerAddr), stIn.szText2, 63);
    // The port travels as two raw bytes at the start of the third text field, not as digits, and
    // is taken in the machine's own byte order.
    memcpy(&pstBlock->stCtx.stCfg.u16Port, stIn.szText3, sizeof(uint16_t)); /* the port at byte 132 */
    // The response is prepared here and handed over in the block, so the thread can answer after
    // this handler has returned.
    if ((u32Ret = BP_CreateRespMsg(pst->pstReqMsg, &pstBlock->pstRsp)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "BP_CreateRespMsg Failed. err is %u", u32Ret);
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    try {
        // The thread may finish and free the block before the next line runs. That is harmless,
        // because release() only gives up the pointer and does not touch the block. If the thread
        // cannot be created, release() is not reached and the block is still freed here.
        std::thread(DDNS_PrivateDdnsTestThread, pstBlock.get()).detach();
        (void)pstBlock.release();
    } catch (const std::system_error &) {
        u32Ret = BP_E_GENERAL;
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_thr_create. err is %u", u32Ret);
        // The block has no destructor of its own, so the prepared response must be freed by hand
        // before the error is answered through the request object.
        BP_FreeMsgData(pstBlock->pstRsp);
        Net_COMM_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    // Success means only that the test was started; nothing has been answered yet at this point by
    // the handler itself.
    return BP_OK;
}
