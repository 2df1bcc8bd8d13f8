/*
 * The root prefix. Every absolute path of the system ("/var/log/core.log",
 * "/var/tmp/port.cfg", "/etc/...", "/program/sysres/...") is resolved
 * through SYS_Path(), so one setting moves the whole system into a
 * directory (tests, a development PC) without touching the host.
 */
#ifndef NVR_PLATFORM_SYS_PATH_H
#define NVR_PLATFORM_SYS_PATH_H

#include <cstdint>
#include <string>

/* Set the root once at start-up (default "/"). Trailing slashes are dropped.
 * Returns 0, or 102 when pszRoot is not an absolute path. */
uint32_t SYS_SetRoot(const char *pszRoot);
const std::string &SYS_GetRoot();

/* Map a system path to its place under the root. The path must be absolute
 * and must not contain a ".." component; otherwise the result is empty
 * (callers treat an empty path as error 102). */
std::string SYS_Path(const char *pszAbsPath);

/* Join a file name that came from outside (a client, a peer, a file) to a
 * system directory. The name must be a single component: not empty, no '/',
 * not "." or "..", no NUL. Returns the rooted path, or empty on refusal. */
std::string SYS_PathJoin(const char *pszAbsDir, const std::string &strName);

/* mkdir -p of a rooted path, mode for each created directory. 0 or 107. */
uint32_t SYS_MakeDirs(const std::string &strRootedPath, uint32_t u32Mode = 0755);

#endif
