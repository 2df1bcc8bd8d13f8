/*
 * The root prefix. Refusal is lexical: a path is judged by its text, before
 * any file system call, so a name from outside can never climb out of the
 * directory it is joined to, whatever exists on disk.
 */
#include "platform/sys/sys_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/bp/bp_types.h"
#include "platform/sys/sys_internal.h"

namespace {

struct PathState {
    std::mutex mtx; /* guards strRoot against a concurrent SYS_SetRoot */
    bool bInit = false;
    std::string strRoot = "/";
};

/* Never destroyed: detached threads still ask for paths while the
 * process's statics are destroyed at exit. */
PathState &PathGet()
{
    static PathState *s_pstPath = new PathState;
    return *s_pstPath;
}

/* True when some '/'-separated component of the text equals "..". */
bool HasDotDot(const std::string &strPath)
{
    size_t ulPos = 0;
    while (ulPos <= strPath.size()) {
        size_t ulEnd = strPath.find('/', ulPos);
        if (ulEnd == std::string::npos)
            ulEnd = strPath.size();
        if (strPath.compare(ulPos, ulEnd - ulPos, "..") == 0)
            return true;
        ulPos = ulEnd + 1;
    }
    return false;
}

bool RootValid(const std::string &strRoot)
{
    return !strRoot.empty() && strRoot[0] == '/' && !HasDotDot(strRoot);
}

std::string RootNormal(std::string strRoot)
{
    while (strRoot.size() > 1 && strRoot.back() == '/')
        strRoot.pop_back();
    return strRoot;
}

/* First use: a root given in the environment (NVR_ROOT) stands until
 * SYS_SetRoot, so code that runs before main already sees it. */
void PathInitLocked(PathState &st)
{
    if (st.bInit)
        return;
    st.bInit = true;
    const char *pszEnv = getenv("NVR_ROOT");
    if (pszEnv != nullptr && RootValid(pszEnv))
        st.strRoot = RootNormal(pszEnv);
}

/* The text put before a system path: empty for the root "/". */
std::string PathPrefix()
{
    PathState &st = PathGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    PathInitLocked(st);
    return st.strRoot == "/" ? std::string() : st.strRoot;
}

} // namespace

uint32_t SYS_SetRoot(const char *pszRoot)
{
    if (pszRoot == nullptr || !RootValid(pszRoot))
        return BP_E_PARAM;
    PathState &st = PathGet();
    bool bChanged;
    {
        std::lock_guard<std::mutex> lk(st.mtx);
        PathInitLocked(st);
        std::string strNew = RootNormal(pszRoot);
        bChanged = strNew != st.strRoot;
        st.strRoot = strNew;
    }
    if (bChanged)
        SYS_BoardMarkStale();
    return BP_OK;
}

const std::string &SYS_GetRoot()
{
    PathState &st = PathGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    PathInitLocked(st);
    return st.strRoot;
}

std::string SYS_Path(const char *pszAbsPath)
{
    if (pszAbsPath == nullptr || pszAbsPath[0] != '/')
        return std::string();
    std::string strPath(pszAbsPath);
    if (HasDotDot(strPath))
        return std::string();
    return PathPrefix() + strPath;
}

std::string SYS_PathJoin(const char *pszAbsDir, const std::string &strName)
{
    if (strName.empty() || strName == "." || strName == ".." ||
        strName.find('/') != std::string::npos || strName.find('\0') != std::string::npos)
        return std::string();
    std::string strDir = SYS_Path(pszAbsDir);
    if (strDir.empty())
        return std::string();
    if (strDir.back() != '/')
        strDir += '/';
    return strDir + strName;
}

uint32_t SYS_MakeDirs(const std::string &strRootedPath, uint32_t u32Mode)
{
    if (strRootedPath.empty() || strRootedPath[0] != '/' || HasDotDot(strRootedPath) ||
        strRootedPath.find('\0') != std::string::npos)
        return BP_E_FILE;
    size_t ulPos = 1;
    for (;;) {
        size_t ulEnd = strRootedPath.find('/', ulPos);
        std::string strPart = strRootedPath.substr(0, ulEnd);
        if (!strPart.empty() && strPart.back() != '/') {
            if (mkdir(strPart.c_str(), static_cast<mode_t>(u32Mode)) != 0) {
                struct stat stSt;
                if (errno != EEXIST || stat(strPart.c_str(), &stSt) != 0 || !S_ISDIR(stSt.st_mode))
                    return BP_E_FILE;
            }
        }
        if (ulEnd == std::string::npos)
            break;
        ulPos = ulEnd + 1;
    }
    return BP_OK;
}
