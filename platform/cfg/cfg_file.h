/*
 * The configuration database as one file: for a process that ends without
 * an orderly stop, and for changing a setting while no recorder runs.
 * Same lock and same database as platform/cfg/cfg.h.
 */
#ifndef NVR_PLATFORM_CFG_CFG_FILE_H
#define NVR_PLATFORM_CFG_CFG_FILE_H

#include <cstdint>
#include <string>

/* Writes one field of the open database, given as a factory settings line
 * (<name or id>.<offset>.<type>=<value>, e.g. "port.6.u16=7001"): the record
 * as stored with that field replaced, every other field and record kept.
 * For a recorder that is not running (nvrcore --set). 0; 102 with *pstrWhy
 * (one line, never the value) for a line that names no plain field; 115
 * when no database is open; a write's code otherwise. */
uint32_t Cfg_SetLine(const char *pszLine, std::string *pstrWhy);

/* Moves everything written into the database file itself (TRUNCATE
 * checkpoint) and closes it, so the file alone holds every setting: its
 * write-ahead log and shared-memory files are gone, or the log is empty
 * when another connection still had it open. Later Cfg_* calls answer 115
 * until Cfg_Init. 0, also when not open; 100 when the checkpoint failed
 * (it is closed anyway, and SQLite checkpoints on close too). */
uint32_t Cfg_Close();

#endif
