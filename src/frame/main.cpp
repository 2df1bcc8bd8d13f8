#include "src/frame/core_main.h"
#include "src/frame/core_stop.h"

int main(int argc, char **argv)
{
    if (CORE_MainInfo(argc, argv))
        return 0;
    /* CORE_Main returns only when the start failed: threads of the modules
     * that started may still run, so the process ends without exit
     * handlers. */
    CORE_FailedStartExit(static_cast<uint32_t>(CORE_Main(argc, argv)));
}
