/* The driver's libav table: every function it lists loads from the
 * libraries of the versions the recorder was built against, and a missing
 * library or function fails the load whole, telling which. */
#include <gtest/gtest.h>

#include <string>

#include "platform/drv/drv_av.h"

namespace {

TEST(DrvAv, EveryFunctionOfTheTableLoads)
{
    const DrvAv *pAv = DrvAvGet();
    ASSERT_NE(nullptr, pAv);
#define DRV_AV_CHECK(name) EXPECT_NE(nullptr, pAv->name) << #name;
    DRV_AV_ALL_FNS(DRV_AV_CHECK)
#undef DRV_AV_CHECK
    /* Loaded once: the same table each time. */
    EXPECT_EQ(pAv, DrvAvGet());
}

TEST(DrvAv, AMissingLibraryOrFunctionFailsTheLoadAndNamesIt)
{
    const char *const *ppszReal = g_apszDrvAvLibs;
    struct LoadCase {
        const char *pszName;
        const char *apszLibs[4];
        const char *pszErr; /* in the error text */
    };
    const LoadCase astCases[] = {
        {"no such format library", {"libnvr-none.so.1", ppszReal[1], ppszReal[2], ppszReal[3]}, "libnvr-none.so.1"},
        {"no such scale library", {ppszReal[0], ppszReal[1], ppszReal[2], "libnvr-none.so.2"}, "libnvr-none.so.2"},
        /* libavutil in the format slot: the first format function is not there */
        {"a library without the function", {ppszReal[2], ppszReal[1], ppszReal[2], ppszReal[3]}, "av_find_best_stream"},
    };
    for (const LoadCase &c : astCases) {
        SCOPED_TRACE(c.pszName);
        DrvAv st{};
        std::string strErr;
        EXPECT_FALSE(DrvAvLoad(c.apszLibs, &st, &strErr));
        EXPECT_NE(std::string::npos, strErr.find(c.pszErr)) << strErr;
        /* nothing half loaded */
#define DRV_AV_CHECK(name) EXPECT_EQ(nullptr, st.name) << #name;
        DRV_AV_ALL_FNS(DRV_AV_CHECK)
#undef DRV_AV_CHECK
    }
    DrvAv st{};
    std::string strErr;
    EXPECT_TRUE(DrvAvLoad(g_apszDrvAvLibs, &st, &strErr)) << strErr;
    EXPECT_EQ(DrvAvGet()->avcodec_open2, st.avcodec_open2);
}

} // namespace
