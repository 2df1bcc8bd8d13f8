/*
 * Gives a harness its own temporary platform root, deleted at normal exit but left behind by
 * FuzzFail's abort.
 */
#include "tests/fuzz/fuzz_common.h"

#include <filesystem>

#include "platform/sys/sys_path.h"

namespace {

std::string g_strRoot;

void FuzzRemoveRoot()
{
    // Keeps a failed removal from throwing inside the exit handler.
    std::error_code ec;
    if (!g_strRoot.empty())
        std::filesystem::remove_all(g_strRoot, ec);
}

} // namespace

std::string FuzzMakeRoot(const char *pszName)
{
    const char *pszTmp = getenv("TMPDIR");
    std::string strTemplate = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") + "/nvrfuzz-" +
                              pszName + "-XXXXXX";
    // mkdtemp rewrites the X's in place, so strTemplate then holds the real path.
    if (mkdtemp(strTemplate.data()) == nullptr)
        FuzzFail("mkdtemp");
    g_strRoot = strTemplate;
    atexit(FuzzRemoveRoot);
    if (SYS_SetRoot(g_strRoot.c_str()) != 0)
        FuzzFail("SYS_SetRoot");
    return g_strRoot;
}
