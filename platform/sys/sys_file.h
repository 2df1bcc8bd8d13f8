/*
 * Whole-file replacement that a power cut never leaves half written: the
 * new content goes to a temporary file beside the target, is synced, and
 * is renamed over the target; the directory is synced after the rename.
 * Callable from any thread; two writers of one file leave one whole
 * version (the last rename wins).
 */
#ifndef NVR_PLATFORM_SYS_FILE_H
#define NVR_PLATFORM_SYS_FILE_H

#include <cstdint>
#include <string>

/* strPath is a rooted path (from SYS_Path). The parent directory is made
 * when missing. A target that is a symbolic link is refused (102) and left
 * alone, so a planted link cannot redirect the write. 0, 101 (empty path),
 * 102, 107 (a file operation failed; the target is unchanged). */
uint32_t SYS_WriteFileAtomic(const std::string &strPath, const std::string &strContent, uint32_t u32Mode = 0644);

/* Reads a whole regular file (not through a symbolic link). 0, 101, 102 (a
 * link or not a regular file), 108 (no such file), 107. */
uint32_t SYS_ReadFile(const std::string &strPath, std::string *pstrContent);

#endif
