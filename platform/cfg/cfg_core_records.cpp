/*
 * The central list of configuration records. Cfg_Init registers it before
 * the database is opened; the factory settings file and the recovery
 * commands know exactly the ids listed here.
 *
 * Subsystems add their records through this same list: one row per id, in
 * id order, with the record layout from the owning subsystem's header (the
 * frame's port_cfg.h for the two start-up records) and its default as a
 * static const object. Nothing registers records from a static
 * constructor.
 */
#include "platform/cfg/cfg.h"
#include "src/frame/port_cfg.h"

namespace {

const CFG_PORT_S s_stPortDefault = {
    .u16HttpPort = 80,
    .u16RtspPort = 554,
    .u16MediaPort = 7070,
    .u16SdkPort = 6060,
    .u16HttpsPort = 443,
    .u16OnvifPort = 82,
    .au8Reserved = {},
};

const CFG_HTTPS_S s_stHttpsDefault = {
    .u32Enable = 1,
    .au8Reserved = {},
};

/* Service ports survive a simple recovery: the recorder stays reachable
 * where its clients knew it. */
const CFG_DESC_S s_astCoreDescs[] = {
    {
        .u32CfgId = CFG_PORT_CMD,
        .u32Size = sizeof(CFG_PORT_S),
        .u32KeyOffset = 0,
        .u32KeyLen = 0,
        .pDefault = &s_stPortDefault,
        .pszName = "port",
        .pstCodec = nullptr,
        .u32Flags = CFG_DESC_F_KEEP_ON_RESUME,
    },
    {
        .u32CfgId = CFG_HTTPS_CMD,
        .u32Size = sizeof(CFG_HTTPS_S),
        .u32KeyOffset = 0,
        .u32KeyLen = 0,
        .pDefault = &s_stHttpsDefault,
        .pszName = "https",
        .pstCodec = nullptr,
        .u32Flags = CFG_DESC_F_KEEP_ON_RESUME,
    },
};

} // namespace

const CFG_DESC_S *Cfg_CoreDescs(uint32_t *pu32Num)
{
    if (pu32Num != nullptr)
        *pu32Num = sizeof(s_astCoreDescs) / sizeof(s_astCoreDescs[0]);
    return s_astCoreDescs;
}
