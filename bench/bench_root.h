/*
 * A benchmark's temporary root: a fresh directory under /tmp that the
 * platform's root prefix points at, removed when the benchmark exits (a
 * firmware stage alone is a quarter of a GB, left behind on every run).
 */
#ifndef NVR_BENCH_BENCH_ROOT_H
#define NVR_BENCH_BENCH_ROOT_H

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/sys/sys_path.h"

namespace bench {

/* The root's directory, made and set on the first call; "" when it could
 * not be made. */
inline const std::string &TempRoot()
{
    static std::string s_strRoot;
    if (s_strRoot.empty()) {
        char acDir[] = "/tmp/nvrbench.XXXXXX";
        if (mkdtemp(acDir) == nullptr)
            return s_strRoot;
        s_strRoot = acDir;
        SYS_SetRoot(s_strRoot.c_str());
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(s_strRoot, ec);
        });
    }
    return s_strRoot;
}

} // namespace bench

#endif
