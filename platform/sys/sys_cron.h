/*
 * The system cron table ("/etc/crontab" under the root). Edited by file
 * I/O, never by a shell: lines holding a token are dropped, one line may be
 * appended, and the table is replaced atomically; crond is then reloaded
 * by argument vectors ("killall crond", "crond"). Callable from any
 * thread; edits are serialised inside.
 */
#ifndef NVR_PLATFORM_SYS_CRON_H
#define NVR_PLATFORM_SYS_CRON_H

#include <cstdint>
#include <string>

#define SYS_CRONTAB "/etc/crontab"

/* Drops every line that contains pszDropToken (nullptr or "": none) and
 * appends strAppend as one line (empty: nothing appended). A table that
 * does not exist yet is started empty; a table that is a symbolic link is
 * refused and left alone. 0; 102 (the line holds a line break or NUL, or
 * the table is a link), 107 (file error: the table is unchanged). */
uint32_t SYS_CronEdit(const char *pszDropToken, const std::string &strAppend);

/* Restarts crond so it reads the table again: "killall crond" then
 * "crond", each waited for (at most 10 s of platform time). 0, or the
 * runner's code of the start of crond. */
uint32_t SYS_CronReload();

/* Lines of the table holding the token (tests and maintenance output). */
uint32_t SYS_CronCount(const char *pszToken);

#endif
