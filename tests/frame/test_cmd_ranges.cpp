/*
 * A client command is written in the gateway's routing table and in the
 * row table of the module that serves it. These cases hold the two
 * against each other: a command a module serves but the gateway routes
 * elsewhere (or nowhere) never reaches it from a client, and a route to a
 * module that serves nothing of it ends in a refusal from the wrong place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/frame/adpt_internal.h"
#include "src/frame/core_modules.h"
#include "src/oag/oag_ctrl.h"
#include "src/smart/smart_common.h"
#include "src/stor/stor.h"
#include "tests/support/test_root.h"

namespace {

/* Commands from here up pass between modules only: the gateway never
 * routes them, whatever a module's table says. */
constexpr uint32_t kInnerFirst = 10000;

/* Client-numbered commands a module's table serves that reach it from
 * other modules or the local console only: the gateway routes them
 * nowhere or to another module. */
const std::map<uint16_t, std::set<std::string>> kFromModules = {
    {223, {"vod"}}, {224, {"vod"}}, {225, {"vod"}}, {227, {"vod"}}, /* the local console */
    {300, {"stor"}}, /* linkage, sgs_dim, the ONVIF server */
    {301, {"stor"}},
    {603, {"net"}}, /* conf passes the clock settings on */
    {707, {"stor"}},
    {724, {"media"}}, /* the local console */
    {739, {"snap"}},  /* linkage */
    {740, {"snap"}},
    {759, {"rm"}}, {761, {"rm"}}, {762, {"rm"}}, /* sgs_dim */
    {760, {"conf", "stor"}},                     /* sgs_dim */
    {1800, {"conf"}}, {1801, {"conf"}},          /* clients reach snap's */
};

/* Routes to modules this recorder does not build: the gateway answers
 * them with the lookup's code, as it must answer anything it cannot
 * deliver. */
const std::set<std::string> kNotBuilt = {"HA", "decard", "transaction"};

/* Routed commands their module serves outside its row table: the
 * replenishment hook of anr, the 4G feature hook of net. */
const std::set<uint16_t> kServedByHook = {665, 671, 672};

/* Routed to smart, served by none of its options. */
const std::set<uint16_t> kRoutedUnserved = {1923};

std::vector<uint16_t> Commands(std::span<const CORE_CMD_ROW_S> astRows)
{
    std::vector<uint16_t> vec;
    for (const CORE_CMD_ROW_S &stRow : astRows)
        vec.push_back(stRow.u16Command);
    return vec;
}

/* Every module's served requests, by the name the gateway routes to. */
class CmdRanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        /* The analytics options fill their rows only on a board that has
         * them. */
        m_pRoot = std::make_unique<TestRoot>(std::vector<std::string>{"features=9,10,11,12,13"});
        SMART_ReloadOptionsForTest();

        m_mapServed["user"] = Commands(Module_User_CmdRows());
        m_mapServed["conf"] = Commands(Module_Conf_CmdRows());
        m_mapServed["mt"] = Commands(Module_Mt_CmdRows());
        m_mapServed["media"] = Commands(Module_Media_CmdRows());
        m_mapServed["vod"] = Commands(Module_Vod_CmdRows());
        m_mapServed["stor"] = Commands(STOR_CmdRows());
        m_mapServed["ptz"] = Commands(Module_Ptz_CmdRows());
        m_mapServed["serial"] = Commands(Module_Serial_CmdRows());
        m_mapServed["rm"] = Commands(Module_Rm_CmdRows());
        m_mapServed["sgs_ctrl"] = Commands(Module_SgsCtrl_CmdRows());
        m_mapServed["net"] = Commands(Module_Net_CmdRows());
        m_mapServed["snap"] = Commands(Module_Snap_CmdRows());
        m_mapServed["plan"] = Commands(Module_Plan_CmdRows());
        m_mapServed["ga"] = Commands(Module_GA_CmdRows());
        m_mapServed["spnp"] = Commands(Module_Spnp_CmdRows());
        uint32_t u32Num = 0;
        const OAG_ROUTE_ROW_S *pstRoutes = OAG_Ctrl_RouteRows(&u32Num);
        for (uint32_t i = 0; i < u32Num; i++)
            m_mapServed["oag_ctrl"].push_back(pstRoutes[i].u16Cmd);
        for (uint32_t u32Slot = 0; u32Slot < SMART_SLOT_NUM; u32Slot++) {
            const SMART_OPTION_S *pstOpt = SMART_GetOption(u32Slot);
            if (pstOpt == nullptr)
                continue;
            for (const CORE_CMD_ROW_S &stRow : pstOpt->astRows)
                if (stRow.u16Command != SMART_ROW_EMPTY && stRow.pfnCreate != nullptr)
                    m_mapServed["smart"].push_back(stRow.u16Command);
        }
    }

    void TearDown() override
    {
        SMART_ResetForTest();
        BP_Ability_ResetAll();
    }

    std::unique_ptr<TestRoot> m_pRoot;
    std::map<std::string, std::vector<uint16_t>> m_mapServed;
};

std::string Routed(uint32_t u32Cmd)
{
    const char *psz = ADPT_GetCmdModName(static_cast<uint16_t>(u32Cmd));
    return psz != nullptr ? psz : "(none)";
}

/* oag_ctrl's rows are the camera side's routes of other modules'
 * requests; the client commands routed to it are held below. */
TEST_F(CmdRanges, EveryClientCommandAModuleServesIsRoutedToThatModule)
{
    ASSERT_FALSE(m_mapServed["smart"].empty()) << "the analytics options registered no rows";
    for (const auto &[strMod, vecCmds] : m_mapServed) {
        ASSERT_FALSE(vecCmds.empty()) << strMod;
        if (strMod == "oag_ctrl")
            continue;
        for (uint16_t u16Cmd : vecCmds) {
            const auto it = kFromModules.find(u16Cmd);
            if (u16Cmd >= kInnerFirst || (it != kFromModules.end() && it->second.contains(strMod)))
                continue;
            EXPECT_EQ(strMod, Routed(u16Cmd)) << "command " << u16Cmd << " is served by " << strMod;
        }
    }
}

/* The list above is no older than the tables: each entry is served by
 * its modules and not routed to them. */
TEST_F(CmdRanges, CommandsFromModulesAreServedThereAndRoutedElsewhere)
{
    for (const auto &[u16Cmd, setMods] : kFromModules)
        for (const std::string &strMod : setMods) {
            const std::vector<uint16_t> &vec = m_mapServed[strMod];
            EXPECT_NE(vec.end(), std::find(vec.begin(), vec.end(), u16Cmd)) << u16Cmd << " " << strMod;
            EXPECT_NE(strMod, Routed(u16Cmd)) << u16Cmd;
        }
}

/* Each run of commands the gateway sends to one module: the module is
 * built here and serves at least one of them (from its rows or a hook),
 * or it is a module this recorder does not build and nothing here serves
 * any of them. Nothing inner is routed. */
TEST_F(CmdRanges, EveryRouteHasItsModule)
{
    std::map<uint16_t, std::set<std::string>> mapServers;
    for (const auto &[strMod, vecCmds] : m_mapServed)
        for (uint16_t u16Cmd : vecCmds)
            mapServers[u16Cmd].insert(strMod);
    uint32_t u32First = 0;
    for (uint32_t u32Cmd = 1; u32Cmd <= 65536; u32Cmd++) {
        const std::string strMod = Routed(u32First);
        if (u32Cmd < 65536 && Routed(u32Cmd) == strMod)
            continue;
        const uint32_t u32Last = u32Cmd - 1;
        if (strMod != "(none)") {
            SCOPED_TRACE("route " + std::to_string(u32First) + "-" + std::to_string(u32Last) + " to " + strMod);
            EXPECT_LT(u32Last, kInnerFirst);
            bool bServed = false;
            for (uint32_t u32In = u32First; u32In <= u32Last; u32In++) {
                const uint16_t u16In = static_cast<uint16_t>(u32In);
                const std::set<std::string> &setBy = mapServers[u16In];
                if (kNotBuilt.contains(strMod)) {
                    EXPECT_TRUE(setBy.empty()) << u32In << " is served here";
                } else if (setBy.contains(strMod) || kServedByHook.contains(u16In)) {
                    bServed = true;
                    EXPECT_FALSE(kRoutedUnserved.contains(u16In)) << u32In << " is served now";
                } else if (kRoutedUnserved.contains(u16In)) {
                    bServed = true;
                }
            }
            if (!kNotBuilt.contains(strMod)) {
                EXPECT_TRUE(bServed) << "the module serves none of it";
            }
        }
        u32First = u32Cmd;
    }
}

} // namespace
