/*
 * The configuration import: the input is the file handed to Cfg_Import (an
 * exported copy as a client would upload it). Whatever it holds, the import
 * either replaces the records whole or leaves the store untouched, and the
 * store stays usable: a record reads back afterwards.
 */
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/bp/bp_log.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_path.h"
#include "src/main/core_main.h"
#include "src/frame/port_cfg.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr const char *kImportPath = "/tmp/fuzz_import.db";

void WriteAll(const std::string &strPath, const uint8_t *pu8, size_t ulLen)
{
    int s32Fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (s32Fd < 0)
        FuzzFail("open");
    while (ulLen > 0) {
        ssize_t n = write(s32Fd, pu8, ulLen);
        if (n <= 0)
            FuzzFail("write");
        pu8 += n;
        ulLen -= static_cast<size_t>(n);
    }
    close(s32Fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    FuzzMakeRoot("cfg");
    if (SYS_MakeDirs(SYS_Path("/etc/nvrcore")) != 0 || SYS_MakeDirs(SYS_Path("/tmp")) != 0)
        FuzzFail("SYS_MakeDirs");
    if (CORE_RegCfgRecords() != 0 || Cfg_Init(CFG_INIT_NORMAL) != 0)
        FuzzFail("Cfg_Init");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize > 1024 * 1024)
        return -1;
    WriteAll(SYS_Path(kImportPath), pu8Data, ulSize);
    uint32_t u32Ret = Cfg_Import(kImportPath);
    FUZZ_CHECK(u32Ret == 0 || u32Ret == 102 || u32Ret == 107);
    CFG_PORT_S stPorts{};
    FUZZ_CHECK(Cfg_Get(CFG_PORT_CMD, &stPorts) == 0);
    return 0;
}
