/*
 * Static routes: the stored list (record 210, at most 8 routes), the
 * commands 1240 and 1241, and putting a card's routes back when it gets an
 * address. The list operations add, modify, delete and reset stand for the
 * store's operation ids 207, 208, 209 and 211.
 */
#include <cstring>
#include <string>
#include <vector>

#include "src/net/net_cmd.h"
#include "src/net/net_internal.h"
#include "src/net/net_static_route.h"
#include "src/vmp_msg/vmp_msg_net.h"

namespace {

// Returned in place of the command's own result when a route could not be put into the kernel
// table.
constexpr uint32_t kRouteRunFailed = 51318;
// Returned when another stored route already has the same destination, netmask and metric.
constexpr uint32_t kRouteSame = 51319;

/* IE 904 as exchanged: id, enabled, card, reserved, three addresses, metric. */
struct __attribute__((packed)) RouteIe {
    // The message form has no u16Used, and its fields are in another order than in
    // NET_STATIC_ROUTE_S, so the two are converted field by field and never copied as a whole.
    uint16_t u16ID;        /*  0 */
    uint16_t u16Enabled;   /*  2 */
    uint16_t u16CardIndex; /*  4 */
    uint16_t u16Reserved;  /*  6 */
    BP_ADDR_S stNetIpAddr; /*  8 */
    BP_ADDR_S stNetMask;   /* 28 */
    BP_ADDR_S stGatWay;    /* 48 */
    uint32_t u32Metric;    /* 68 */
};
// The entries are moved with memcpy between RouteIe and the message body; equal sizes keep these
// copies within both.
static_assert(sizeof(RouteIe) == 72 && sizeof(RouteIe) == sizeof(VMP_STATIC_ROUTE_S));

// stList points into the array of the same object. A copied RouteList would still point at the
// array of its source, so pass it by reference.
struct RouteList {
    NET_STATIC_ROUTE_S astRoutes[NET_STATIC_ROUTE_MAX] = {};
    NET_STATIC_ROUTE_LIST_S stList{0, astRoutes};
};

// The route command's parameters as checked text. Only __NET_GetCmdPara fills it, so RunRoute can
// use it without further checks.
struct CmdPara {
    std::string strDst;
    uint32_t u32Prefix = 0;
    std::string strGw;
    char szIf[32] = {};
    uint32_t u32Metric = 0;
};

uint32_t ReadList(RouteList *pst)
{
    // The pointer is set again before each read, so the store fills this object's own array, which
    // has room for NET_STATIC_ROUTE_MAX entries.
    pst->stList.pstRoutes = pst->astRoutes;
    uint32_t u32Ret = Cfg_Get(CFG_STATIC_ROUTE_CMD, &pst->stList);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get static route info from Cfg.");
    return u32Ret;
}

// The list is stored as one record, so adding, changing or deleting a single route rewrites all of
// them.
uint32_t WriteList(RouteList *pst)
{
    pst->stList.pstRoutes = pst->astRoutes;
    return Cfg_Set(CFG_STATIC_ROUTE_CMD, &pst->stList);
}

/* Parameters of the route command; addresses and names are checked. */
uint32_t __NET_GetCmdPara(const NET_STATIC_ROUTE_S &st, CmdPara *pst)
{
    // Card numbers in a route start at 1 while the NIC index starts at 0. Card 0 is refused
    // because the subtraction below would wrap to 4294967295.
    if (st.stNetIpAddr.u16Family != BP_ADDR_FAMILY_IPV4 || st.stNetMask.u16Family != BP_ADDR_FAMILY_IPV4 ||
        st.stGatWay.u16Family != BP_ADDR_FAMILY_IPV4 || st.u16CardIndex == 0)
        return BP_E_PARAM;
    pst->strDst = NET_Ip4Text(st.stNetIpAddr);
    pst->strGw = NET_Ip4Text(st.stGatWay);
    const std::string strMask = NET_Ip4Text(st.stNetMask);
    if (BP_GetNetmaskFieldFromIpv4Str(strMask.c_str(), &pst->u32Prefix) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Transform netmask %s fail.", strMask.c_str());
        return BP_E_PARAM;
    }
    uint32_t u32Ret = NET_COMM_GetNicNameByIndex(st.u16CardIndex - 1u, sizeof(pst->szIf), pst->szIf);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get nic name by index %u.", st.u16CardIndex - 1u);
        return u32Ret;
    }
    pst->u32Metric = st.u32Metric;
    return BP_OK;
}

/* Runs "ip route add|del"; a failure is logged with the run's result, or
 * with the command's text when bLogText. */
uint32_t RunRoute(bool bAdd, const CmdPara &st, bool bLogText = false)
{
    std::vector<std::string> vecArgv = {"ip", "route", bAdd ? "add" : "del",
                                        st.strDst + "/" + std::to_string(st.u32Prefix), "via", st.strGw, "dev",
                                        st.szIf};
    // Metric 0 means none was given, so the option is left out and the kernel's default applies.
    if (st.u32Metric != 0) {
        vecArgv.emplace_back("metric");
        vecArgv.emplace_back(std::to_string(st.u32Metric));
    }
    uint32_t u32Ret = NET_RunOne(vecArgv);
    if (u32Ret != BP_OK && bLogText) {
        std::string strCmd;
        for (const std::string &str : vecArgv)
            strCmd += (strCmd.empty() ? "" : " ") + str;
        NET_LOG(BP_LOG_ERROR, kRouteRunFailed, "Fail to process static route %s.", strCmd.c_str());
    } else if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, kRouteRunFailed, "Fail to process static route %d.", static_cast<int>(u32Ret));
    }
    // The caller gets the raw result of the run; kRouteRunFailed appears here only in the log, and
    // callers return it themselves.
    return u32Ret;
}

/* Same route: destination, netmask and metric. */
bool FindSame(const RouteList &stList, const NET_STATIC_ROUTE_S &st, uint16_t *pu16Id)
{
    // Gateway, card and the enabled flag are not compared, so two routes that differ only in these
    // count as the same. The addresses are compared as whole structures, family and spare bytes
    // included. The id of the first match is returned.
    for (uint32_t i = 0; i < stList.stList.u32Num; i++) {
        const NET_STATIC_ROUTE_S &o = stList.astRoutes[i];
        if (memcmp(&o.stNetIpAddr, &st.stNetIpAddr, sizeof(BP_ADDR_S)) == 0 &&
            memcmp(&o.stNetMask, &st.stNetMask, sizeof(BP_ADDR_S)) == 0 && o.u32Metric == st.u32Metric) {
            *pu16Id = o.u16ID;
            return true;
        }
    }
    return false;
}

// Ids, not positions, name a route to the outside, because deleting shifts the positions. The
// index is left unset when the id is unknown.
uint32_t FindIndexById(const RouteList &stList, uint16_t u16Id, uint32_t *pu32Index)
{
    for (uint32_t i = 0; i < stList.stList.u32Num; i++)
        if (stList.astRoutes[i].u16ID == u16Id) {
            *pu32Index = i;
            return BP_OK;
        }
    return BP_E_GENERAL;
}

uint32_t AddSteps(RouteList &stList, const NET_STATIC_ROUTE_S &st)
{
    CmdPara stPara;
    // Checked even for a disabled route, so one with a bad mask or an unknown card is not stored.
    uint32_t u32Ret = __NET_GetCmdPara(st, &stPara);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Static route configure parameters are wrong.");
        return u32Ret;
    }
    // The kernel table comes first: if it refuses the route, nothing is stored. A disabled route
    // runs no command and is only stored.
    if (st.u16Enabled == 1 && RunRoute(true, stPara) != BP_OK)
        return kRouteRunFailed;
    // A nonzero u16Used marks a route that is already in the list, as when a card's routes are put
    // back. It must not be appended a second time.
    if (st.u16Used != 0)
        return BP_OK;
    if (stList.stList.u32Num >= NET_STATIC_ROUTE_MAX) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Add static route configure failed.");
        return BP_E_PARAM;
    }
    // The stored copy carries the used mark. With 7 routes present it goes to index 7 and the
    // count becomes 8, which is the limit.
    NET_STATIC_ROUTE_S stStored = st;
    stStored.u16Used = 1;
    stList.astRoutes[stList.stList.u32Num++] = stStored;
    if ((u32Ret = WriteList(&stList)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Add static route configure failed.");
    return u32Ret;
}

uint32_t AddCmd(RouteList &stList, const NET_STATIC_ROUTE_S &st)
{
    uint16_t u16Same = 0;
    // The check is skipped for routes already in use, since such a route would find itself in the
    // list and be refused.
    if (st.u16Used == 0 && FindSame(stList, st, &u16Same)) {
        NET_LOG(BP_LOG_ERROR, kRouteSame, "Same static route to add.");
        return kRouteSame;
    }
    return AddSteps(stList, st);
}

uint32_t DeleteSteps(RouteList &stList, uint32_t u32Index)
{
    CmdPara stPara;
    // If the parameters can't be built, the function ends here with the list and the kernel table
    // unchanged.
    uint32_t u32Ret = __NET_GetCmdPara(stList.astRoutes[u32Index], &stPara);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Static route configure parameters are wrong.");
        return u32Ret;
    }
    (void)RunRoute(false, stPara); /* a failed del still deletes the stored route */
    // Closes the gap and keeps the order: deleting index 1 of 4 moves 2 to 1 and 3 to 2, and the
    // count becomes 3. The last slot keeps its old content, but it lies beyond the count.
    for (uint32_t i = u32Index; i + 1 < stList.stList.u32Num; i++)
        stList.astRoutes[i] = stList.astRoutes[i + 1];
    stList.stList.u32Num--;
    if ((u32Ret = WriteList(&stList)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Delete static route configure failed.");
    return u32Ret;
}

uint32_t DeleteCmd(RouteList &stList, const NET_STATIC_ROUTE_S &st)
{
    uint32_t u32Index = 0;
    // Only the id of the request matters here; the route to delete is taken from the stored entry,
    // so the other fields may hold anything.
    if (FindIndexById(stList, st.u16ID, &u32Index) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get static route index failed, u16FindIndex:%u", st.u16ID);
        return BP_E_GENERAL;
    }
    const uint32_t u32Ret = DeleteSteps(stList, u32Index);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Delete static route failed.");
    return u32Ret;
}

uint32_t ModifyCmd(RouteList &stList, const NET_STATIC_ROUTE_S &st)
{
    uint16_t u16Same = 0;
    // A match with the route's own id is no conflict. That lets a request change only the gateway,
    // the card or the enabled flag.
    if (FindSame(stList, st, &u16Same) && u16Same != st.u16ID) {
        NET_LOG(BP_LOG_ERROR, kRouteSame, "Same static route conflict.");
        return kRouteSame;
    }
    uint32_t u32Index = 0;
    if (FindIndexById(stList, st.u16ID, &u32Index) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get static route index failed, u16FindIndex:%u", st.u16ID);
        return BP_E_GENERAL;
    }
    // A copy, because the old values are needed to remove the old route and to restore it if the
    // new one fails.
    const NET_STATIC_ROUTE_S stOld = stList.astRoutes[u32Index];
    CmdPara stNewPara, stOldPara;
    // Both sets of parameters are built before the first command runs, so bad input can't leave
    // the old route removed with nothing in its place.
    uint32_t u32Ret = __NET_GetCmdPara(st, &stNewPara);
    if (u32Ret == BP_OK)
        u32Ret = __NET_GetCmdPara(stOld, &stOldPara);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Static route configure parameters are wrong.");
        return u32Ret;
    }
    // Stays true when the old route was disabled as well, as nothing had to be removed; the
    // restore below therefore also tests u16Enabled.
    bool bOldRemoved = true;
    if (stOld.u16Enabled == 1 && RunRoute(false, stOldPara) != BP_OK)
        bOldRemoved = false; /* the old route may still be in the table */
    // The old route had to go first: with the same destination and metric, the kernel would refuse
    // the new one as already existing. If the add fails, the old route is put back only if it was
    // really removed, and the stored list stays as it was.
    if (st.u16Enabled == 1 && RunRoute(true, stNewPara, true) != BP_OK) {
        if (bOldRemoved && stOld.u16Enabled == 1)
            (void)RunRoute(true, stOldPara);
        NET_LOG(BP_LOG_ERROR, kRouteRunFailed, "Modify static route failed.");
        return kRouteRunFailed;
    }
    // The entry keeps its position, and its id equals the old one since it was found by that id.
    NET_STATIC_ROUTE_S stStored = st;
    stStored.u16Used = 1;
    stList.astRoutes[u32Index] = stStored;
    if ((u32Ret = WriteList(&stList)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Modify static route configure failed.");
        NET_LOG(BP_LOG_ERROR, u32Ret, "Modify static route failed.");
    }
    return u32Ret;
}

} // namespace

// Each call reads the stored list into a local copy, and the handler it selects writes the changed
// list back. Nothing is cached between calls.
uint32_t __NET_StaticRouteSetCmd(uint32_t u32Op, const NET_STATIC_ROUTE_S *pstRoute)
{
    if (pstRoute == nullptr)
        return BP_E_PARAM;
    RouteList stList;
    uint32_t u32Ret = ReadList(&stList);
    if (u32Ret != BP_OK)
        return u32Ret;
    switch (u32Op) {
    case 1: return AddCmd(stList, *pstRoute);
    case 2: return ModifyCmd(stList, *pstRoute);
    case 3: return DeleteCmd(stList, *pstRoute);
    default: NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input operate type not support"); return BP_OK;
    }
}

uint32_t NET_StaticRouteInitDefaultInfo()
{
    // A fresh RouteList has count 0, so writing it replaces the stored routes with an empty list.
    // Routes in the kernel table are not touched.
    RouteList stList;
    uint32_t u32Ret = WriteList(&stList);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to init static route info.");
    return u32Ret;
}

uint32_t NET_StaticRouteGetAll(NET_STATIC_ROUTE_S *pastOut, uint32_t *pu32Num)
{
    RouteList stList;
    uint32_t u32Ret = ReadList(&stList);
    if (u32Ret == BP_OK) {
        // The full array is copied whatever the count, so pastOut must have room for
        // NET_STATIC_ROUTE_MAX entries. On a failed read neither output is written.
        memcpy(pastOut, stList.astRoutes, sizeof(stList.astRoutes));
        *pu32Num = stList.stList.u32Num;
    }
    return u32Ret;
}

uint32_t NET_AddRouteCfgByCardIndex(uint32_t u32CardIndex)
{
    RouteList stList;
    uint32_t u32Ret = ReadList(&stList);
    if (u32Ret != BP_OK)
        return u32Ret;
    for (uint32_t i = 0; i < stList.stList.u32Num; i++) {
        NET_STATIC_ROUTE_S st = stList.astRoutes[i];
        // u32CardIndex is compared with the stored value directly, so it counts from 1 like the
        // routes do.
        if (st.u16CardIndex != u32CardIndex)
            continue;
        // With this mark AddCmd skips the search for a same route and AddSteps ends before
        // storing, so only the kernel table changes and the list is stable during the loop.
        // Disabled routes are checked but not added.
        st.u16Used = 1;
        // One failing route does not hold back the others; the function still returns BP_OK.
        if (AddCmd(stList, st) != BP_OK)
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Add static route by card index:%u configure failed.", u32CardIndex);
    }
    return BP_OK;
}

uint32_t NET_SetStaticRoute(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_SET_STATIC_ROUTE_INFO_MSG_S *pst = nullptr;
    // If decoding fails there is no usable message, so the function returns without answering.
    // From here on each path, a missing right included, reaches the response below.
    uint32_t u32Ret = NET_DecodeReq(pstObj, &pst, "Fail to decode message.");
    if (u32Ret != BP_OK)
        return u32Ret;
    if ((u32Ret = NET_CheckCfgRight(pst->stUserLog.Body())) == BP_OK) {
        RouteIe stIe{};
        memcpy(&stIe, pst->stRoute.Body(), sizeof(stIe));
        // The second value is u16Used, always 0 for a request. A client therefore can't mark its
        // route as stored, and adding goes through the duplicate check and into the list.
        const NET_STATIC_ROUTE_S stRoute{stIe.u16ID,    0,          stIe.u16Enabled, stIe.u16CardIndex,
                                         stIe.stNetIpAddr, stIe.stNetMask, stIe.stGatWay, stIe.u32Metric};
        u32Ret = __NET_StaticRouteSetCmd(pst->stRouteOp.Body()->u32Op, &stRoute);
        if (u32Ret != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret,
                    "Static route set command wrong.%25su16ID:%u,%25su16Used:%u,%25su16Enabled:%u,%25su16CardIndex:%u,"
                    "%25sstNetIpAddr.be32Ipv4Addr:%u,%25sstNetMask.be32Ipv4Addr:%u,%25sstGatWay.be32Ipv4Addr:%u,"
                    "%25su32Metric:%u",
                    "", stRoute.u16ID, "", stRoute.u16Used, "", stRoute.u16Enabled, "", stRoute.u16CardIndex, "",
                    NET_Ip4Of(stRoute.stNetIpAddr), "", NET_Ip4Of(stRoute.stNetMask), "",
                    NET_Ip4Of(stRoute.stGatWay), "", stRoute.u32Metric);
    }
    Net_COMM_SendRsp(pst, u32Ret);
    return u32Ret;
}

uint32_t NET_QryStaticRoute(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_QRY_STATIC_ROUTE_INFO_MSG_S *pst = nullptr;
    uint32_t u32Ret = NET_OpenQuery(pstObj, &pst, "Failed to decode message.", "Failed to create response message.");
    if (u32Ret != BP_OK)
        return u32Ret;
    RouteList stList;
    if ((u32Ret = ReadList(&stList)) == BP_OK) {
        // The count is set before the response is encoded, and the entries are filled in only
        // after encoding succeeded.
        pst->stRoutes.SetCount(stList.stList.u32Num);
        if ((u32Ret = VMP_Encode_Rsp(pst)) != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response message.");
        for (uint32_t i = 0; u32Ret == BP_OK && i < stList.stList.u32Num; i++) {
            const NET_STATIC_ROUTE_S &st = stList.astRoutes[i];
            // The reverse of the conversion in NET_SetStaticRoute: u16Used is left out and the
            // reserved field is sent as 0.
            const RouteIe stIe{st.u16ID,       st.u16Enabled, st.u16CardIndex, 0,
                               st.stNetIpAddr, st.stNetMask,  st.stGatWay,     st.u32Metric};
            memcpy(pst->stRoutes.At(i), &stIe, sizeof(stIe));
        }
    }
    // A failed read or encoding is answered too, with its error code, so the client is not left
    // waiting.
    Net_COMM_SendRsp(pst, u32Ret);
    return u32Ret;
}
