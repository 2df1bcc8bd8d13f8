/*
 * One recorder per root. Two recorders on one root would fight over
 * everything in it: the store's disks, the serial links, the pid file
 * the restart tools read. The first start holds an exclusive lock on
 * SYS_ROOT_LOCK_FILE for the life of its process; a second start finds it
 * held and changes nothing. tools/run.sh and tools/run_loop.sh test the
 * same lock before they prepare the root, without taking it (they look
 * for its holder in /proc/locks).
 */
#ifndef NVR_PLATFORM_SYS_LOCK_H
#define NVR_PLATFORM_SYS_LOCK_H

#include <cstdint>
#include <string>

#define SYS_ROOT_LOCK_FILE "/var/run/nvrcore.lock"

/* Takes the lock of the root set by SYS_SetRoot and writes this process's
 * pid into the file. A lock found held is tried again for about 1.5 s of
 * host time before the start refuses, so that a probe holding it for an
 * instant never makes a legitimate start refuse itself. Call once, before anything
 * touches the root. The lock lives until the process ends; the programs
 * the recorder runs do not inherit it. 0 when taken. Otherwise *pstrWhy
 * says why in one line: 112 when another process holds it (the line
 * names the pid the file holds only while that process lives), 107 when the file cannot be made or
 * locked. Single-threaded start-up only. */
uint32_t SYS_RootLock(std::string *pstrWhy);

#endif
