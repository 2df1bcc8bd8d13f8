/*
 * Crash test helper: opens the store under the given root and stores the
 * crash records forever, each time with every byte set to the next value
 * of that record's chain. After each acknowledged Cfg_Set it writes
 * "<slot> <value>\n" to stdout, so the test knows which writes the store
 * has promised to keep. Ends when stdout is closed (SIGPIPE) or it is
 * killed.
 *
 *   cfg_crash_writer <root> <seed>
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/bp/bp_types.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_path.h"
#include "tests/platform/cfg/cfg_test_records.h"

int main(int argc, char **argv)
{
    if (argc != 3 || SYS_SetRoot(argv[1]) != BP_OK)
        return 2;
    if (TCfg_RegAll() != BP_OK || Cfg_Init(CFG_INIT_NORMAL) != BP_OK)
        return 3;

    std::vector<uint8_t> vecRec(TCFG_CRASH_MAX);
    uint8_t au8Val[TCFG_CRASH_SLOTS] = {};
    for (uint32_t i = 0; i < TCFG_CRASH_SLOTS; i++) {
        const TCFG_SLOT_S *pstSlot = TCfg_Slot(i);
        TCfg_Fill(pstSlot, 0, vecRec.data());
        uint32_t u32Ret = Cfg_Get(pstSlot->u32CfgId, vecRec.data());
        if (u32Ret == CFG_E_NOREC)
            continue;
        if (u32Ret != BP_OK || !TCfg_Uniform(pstSlot, vecRec.data(), &au8Val[i]))
            return 4;
    }

    std::mt19937 rng(static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)));
    for (;;) {
        uint32_t u32Slot = rng() % TCFG_CRASH_SLOTS;
        const TCFG_SLOT_S *pstSlot = TCfg_Slot(u32Slot);
        uint8_t u8Next = TCfg_NextVal(au8Val[u32Slot]);
        TCfg_Fill(pstSlot, u8Next, vecRec.data());
        if (Cfg_Set(pstSlot->u32CfgId, vecRec.data()) != BP_OK)
            return 5;
        au8Val[u32Slot] = u8Next;
        char acLine[32];
        int s32Len = snprintf(acLine, sizeof(acLine), "%u %u\n", u32Slot, u8Next);
        if (write(STDOUT_FILENO, acLine, static_cast<size_t>(s32Len)) != s32Len)
            return 6;
    }
}
