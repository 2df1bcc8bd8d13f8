#include "src/main/core_main.h"
#include "src/frame/core_stop.h"
#include "platform/drv/drv.h"

int main(int argc, char **argv)
{
    if (CORE_MainInfo(argc, argv))
        return 0;
    /* Nothing in the recorder reads the driver's trace: calls keep no copy
     * of their blocks. */
    DRV_TraceSet(false);
    /* CORE_Main returns a status only when the start failed, or 0 when it
     * had nothing to start: threads of the modules that started may still
     * run, so a failed start ends without exit handlers. */
    const int s32Status = CORE_Main(argc, argv);
    if (s32Status == 0)
        return 0;
    CORE_FailedStartExit(static_cast<uint32_t>(s32Status));
}
