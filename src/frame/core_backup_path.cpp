/* Paths inside the backup roots (see core_backup_path.h). */
#include "src/frame/core_backup_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/bp/bp_types.h"
#include "platform/drv/drv_vod.h"
#include "platform/sys/sys_path.h"

// Checks paths supplied by clients and maps them under the root prefix. CORE_CheckBackupDir first
// has CORE_BackupPathRooted validate the text, with CORE_SplitPath exposing dot components, and
// only then asks the file system and compares with the backup roots. Outputs are written only on
// success.
std::vector<std::string> CORE_SplitPath(const std::string &strPath)
{
    std::vector<std::string> vec;
    for (size_t ulPos = 0; ulPos <= strPath.size();) {
        // Without a further slash, find gives npos, which min caps at the size; "/a//b" yields "a"
        // and "b".
        const size_t ulEnd = std::min(strPath.find('/', ulPos), strPath.size());
        if (ulEnd > ulPos)
            vec.push_back(strPath.substr(ulPos, ulEnd - ulPos));
        ulPos = ulEnd + 1;
    }
    return vec;
}

uint32_t CORE_BackupPathRooted(const char *pszPath, size_t ulMax, std::string *pstrRooted)
{
    if (pszPath == nullptr || pstrRooted == nullptr)
        return BP_E_PARAM;
    // strnlen bounds the read; an unterminated buffer gives length ulMax and is refused below.
    const std::string strPath(pszPath, strnlen(pszPath, ulMax));
    if (strPath.empty() || strPath.size() >= ulMax || strPath[0] != '/')
        return BP_E_PARAM;
    // Unsigned, so UTF-8 bytes from 0x80 up don't compare as negative.
    for (unsigned char c : strPath)
        if (c < 0x20 || c == 0x7f)
            return BP_E_PARAM;
    for (const std::string &strPart : CORE_SplitPath(strPath))
        if (strPart == "." || strPart == "..")
            return BP_E_PARAM;
    std::string strRooted = SYS_Path(strPath.c_str());
    // realpath returns no trailing slash, so one left here would fail CORE_CheckBackupDir's
    // comparison.
    while (strRooted.size() > 1 && strRooted.back() == '/')
        strRooted.pop_back();
    *pstrRooted = strRooted;
    return BP_OK;
}

uint32_t CORE_CheckBackupDir(const char *pszPath, size_t ulMax, std::string *pstrReal)
{
    std::string strRooted;
    if (CORE_BackupPathRooted(pszPath, ulMax, &strRooted) != BP_OK)
        return BP_E_PARAM;
    char acReal[PATH_MAX];
    struct stat st;
    /* The real path equals the given one only when no link lies on it. */
    if (realpath(strRooted.c_str(), acReal) == nullptr || strRooted != acReal || lstat(acReal, &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return BP_E_PARAM;
    // The added slash stops root "/media/a" from matching "/media/ab".
    for (const std::string &strRoot : DRV_BackupRoots())
        if (strRooted == strRoot || strRooted.rfind(strRoot + "/", 0) == 0) {
            *pstrReal = strRooted;
            return BP_OK;
        }
    return BP_E_PARAM;
}
