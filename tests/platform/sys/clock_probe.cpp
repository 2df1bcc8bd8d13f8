/*
 * Prints the platform clock's mode and scale as the process starts, for the
 * test of the NVR_CLOCK environment setting: "<mode> <scale>\n".
 */
#include <cstdio>

#include "platform/sys/sys_clock.h"

int main()
{
    printf("%u %u\n", static_cast<unsigned>(SYS_ClockGetMode()), SYS_ClockGetScale());
    return 0;
}
