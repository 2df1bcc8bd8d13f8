/*
 * The two text files read at start-up: the factory settings (against every
 * record the recorder registers) and the board profile (with its limits).
 * Input: a selector byte (bit 0: board profile), then the file's text. An
 * entry of the factory settings must land inside a registered unkeyed
 * record; a profile either passes its limits, and then every limited count
 * lies in its range, or fails with a line naming the key.
 */
#include <map>
#include <string>

#include "platform/bp/bp_log.h"
#include "platform/cfg/cfg_internal.h"
#include "platform/sys/sys_board.h"
#include "src/frame/adpt.h"
#include "src/frame/core_net.h"
#include "src/net/net_cfg.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

std::map<uint32_t, const CFG_DESC_S *> g_mapDesc;

void AddDescs(const CFG_DESC_S *pastDesc, uint32_t u32Num)
{
    for (uint32_t i = 0; i < u32Num; ++i)
        g_mapDesc[pastDesc[i].u32CfgId] = &pastDesc[i];
}

void FuzzFactory(const std::string &strText)
{
    for (const CFG_FACTORY_ENTRY_S &stEntry : Cfg_FactoryParse(strText, g_mapDesc)) {
        auto it = g_mapDesc.find(stEntry.u32CfgId);
        FUZZ_CHECK(it != g_mapDesc.end());
        FUZZ_CHECK(it->second->u32KeyLen == 0);
        FUZZ_CHECK(static_cast<uint64_t>(stEntry.u32Offset) + stEntry.vecBytes.size() <= it->second->u32Size);
    }
}

void FuzzBoard(const std::string &strText)
{
    SYS_BoardLoadText(strText);
    std::string strErr;
    uint32_t u32Ret = SYS_BoardCheckLimits(&strErr);
    if (u32Ret != 0) {
        FUZZ_CHECK(!strErr.empty() && strErr.find('\n') == std::string::npos);
        return;
    }
    uint32_t u32Num = 0;
    const SYS_BOARD_LIMIT_S *pastLimit = SYS_BoardLimits(&u32Num);
    for (uint32_t i = 0; i < u32Num; ++i) {
        int64_t s64 = SYS_BoardGetInt(pastLimit[i].pszKey, pastLimit[i].s64Default);
        FUZZ_CHECK(s64 >= pastLimit[i].s64Min && s64 <= pastLimit[i].s64Max);
    }
    (void)SYS_BoardHasFeature(3);
    (void)SYS_BoardGetStr("serial_number", "");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    FuzzMakeRoot("profile");
    AddDescs(CORE_LinkageCfgDesc(), 1);
    for (auto pfn : {ADPT_CfgDescs, CORE_SysValCfgDescs, NET_CfgDescs, USER_CfgDescs}) {
        uint32_t u32Num = 0;
        const CFG_DESC_S *pastDesc = pfn(&u32Num);
        AddDescs(pastDesc, u32Num);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 1 || ulSize > 65536)
        return -1;
    std::string strText(reinterpret_cast<const char *>(pu8Data) + 1, ulSize - 1);
    if ((pu8Data[0] & 1) != 0)
        FuzzBoard(strText);
    else
        FuzzFactory(strText);
    return 0;
}
