/*
 * Paths that clients name inside the removable backup roots (the
 * directories under ROOT/media/ that the board mounts): backup targets of
 * recordings and pictures, and external files for the local display.
 */
#ifndef NVR_FRAME_CORE_BACKUP_PATH_H
#define NVR_FRAME_CORE_BACKUP_PATH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/* The non-empty components of a path, in order. */
std::vector<std::string> CORE_SplitPath(const std::string &strPath);

/* A path as the device sees it ("/media/<root>/..."), at most ulMax - 1
 * characters of pszPath: absolute, without control characters and
 * without "." or ".." components. *pstrRooted gets it under the root
 * prefix, trailing slashes removed. 0 or 102. */
uint32_t CORE_BackupPathRooted(const char *pszPath, size_t ulMax, std::string *pstrRooted);

/* A backup target: a directory inside a mounted backup root (or the root
 * itself) with no symbolic link anywhere on the way. *pstrReal gets the
 * rooted real path. 0 or 102. */
uint32_t CORE_CheckBackupDir(const char *pszPath, size_t ulMax, std::string *pstrReal);

#endif
