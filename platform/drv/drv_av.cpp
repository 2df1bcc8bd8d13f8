/*
 * libav loaded on first use (drv_av.h).
 */
#include "platform/drv/drv_av.h"

#include <dlfcn.h>

#include <atomic>

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswscale/version.h>
}

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_types.h"

// Builds the table of libav functions at run time. The first request runs the loader inside a
// static's initialisation, and its result, table or nullptr, is kept for the rest of the process.
// The loader opens the four libraries in list order, resolves the functions by name, and hands the
// table over only when nothing is missing. A separate atomic flag lets tests hide the result
// without touching it.
#define DRV_AV_STR2(x) #x
// The extra step expands the version macro before # quotes it: a major of 60 gives "60", where a
// single step would give the macro's name.
#define DRV_AV_STR(x) DRV_AV_STR2(x)

/* The major versions the headers describe: another major may lay out the
 * structures the recorder reads differently. */
const char *const g_apszDrvAvLibs[4] = {
    "libavformat.so." DRV_AV_STR(LIBAVFORMAT_VERSION_MAJOR),
    "libavcodec.so." DRV_AV_STR(LIBAVCODEC_VERSION_MAJOR),
    "libavutil.so." DRV_AV_STR(LIBAVUTIL_VERSION_MAJOR),
    "libswscale.so." DRV_AV_STR(LIBSWSCALE_VERSION_MAJOR),
};

#undef DRV_AV_STR
#undef DRV_AV_STR2

namespace {

std::atomic<bool> g_atAvFail{false};

/* The function of the library, or nullptr with dlerror()'s text. */
void *AvSymbol(void *pvLib, const char *pszName, std::string *pstrErr)
{
    (void)dlerror();
    void *pv = dlsym(pvLib, pszName);
    if (pv == nullptr) {
        // A symbol whose address is null leaves no error text, so the message then names the
        // function instead.
        const char *pszErr = dlerror();
        *pstrErr = pszErr != nullptr ? pszErr : std::string(pszName) + ": no address";
    }
    return pv;
}

const DrvAv *AvLoadOnce()
{
    static DrvAv s_stAv;
    std::string strErr;
    if (DrvAvLoad(g_apszDrvAvLibs, &s_stAv, &strErr))
        return &s_stAv;
    BP_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, BP_LOG_CHL_CORE,
           "Loading libav failed (%s): playback, backup and pictures will fail", strErr.c_str());
    return nullptr;
}

} // namespace

bool DrvAvLoad(const char *const apszLibs[4], DrvAv *pst, std::string *pstrErr)
{
    void *apvLib[4] = {};
    for (int i = 0; i < 4; i++) {
        /* Never closed: the table's functions live as long as the process. */
        apvLib[i] = dlopen(apszLibs[i], RTLD_NOW | RTLD_LOCAL);
        if (apvLib[i] == nullptr) {
            const char *pszErr = dlerror();
            *pstrErr = pszErr != nullptr ? pszErr : std::string(apszLibs[i]) + ": not loaded";
            return false;
        }
    }
    // Filled locally and copied out at the end, so a failure half-way leaves the caller's table
    // alone.
    DrvAv st{};
// The list entry serves as member, symbol name and type at once. The return leaves DrvAvLoad
// itself at the first function not found.
#define DRV_AV_LOAD(lib, name)                                                                              \
    if ((st.name = reinterpret_cast<decltype(st.name)>(AvSymbol(apvLib[lib], #name, pstrErr))) == nullptr) \
        return false;
// The number is the library's position in apszLibs, so both orders must agree.
#define DRV_AV_LOAD_FORMAT(name) DRV_AV_LOAD(0, name)
#define DRV_AV_LOAD_CODEC(name) DRV_AV_LOAD(1, name)
#define DRV_AV_LOAD_UTIL(name) DRV_AV_LOAD(2, name)
#define DRV_AV_LOAD_SCALE(name) DRV_AV_LOAD(3, name)
    DRV_AV_FORMAT_FNS(DRV_AV_LOAD_FORMAT)
    DRV_AV_CODEC_FNS(DRV_AV_LOAD_CODEC)
    DRV_AV_UTIL_FNS(DRV_AV_LOAD_UTIL)
    DRV_AV_SCALE_FNS(DRV_AV_LOAD_SCALE)
#undef DRV_AV_LOAD_SCALE
#undef DRV_AV_LOAD_UTIL
#undef DRV_AV_LOAD_CODEC
#undef DRV_AV_LOAD_FORMAT
#undef DRV_AV_LOAD
    *pst = st;
    return true;
}

const DrvAv *DrvAvGet()
{
    /* A static's initialisation runs once, other threads waiting for it. */
    static const DrvAv *const s_pAv = AvLoadOnce();
    // The load has already run by here, even with the test flag set; clearing the flag brings the
    // same table back.
    return g_atAvFail.load(std::memory_order_relaxed) ? nullptr : s_pAv;
}

void DrvAvFailForTest(bool bFail)
{
    g_atAvFail.store(bFail, std::memory_order_relaxed);
}
