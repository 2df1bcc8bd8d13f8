/*
 * Links between the parts of platform/sys; not for other code.
 */
#ifndef NVR_PLATFORM_SYS_INTERNAL_H
#define NVR_PLATFORM_SYS_INTERNAL_H

/* The root changed: the board profile in memory belongs to the old root and
 * is read again from the new one on its next use. */
void SYS_BoardMarkStale();

#endif
