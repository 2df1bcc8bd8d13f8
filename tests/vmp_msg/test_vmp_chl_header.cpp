/*
 * The channel header fill: the name cut to 63 bytes and a terminating 0,
 * the code alone for camera-side senders, nothing left of an old header.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/vmp_msg/vmp_msg_chl_header.h"

namespace {

TEST(VmpChlHeader, FillCutsTheNameAndZeroesTheRest)
{
    struct Case {
        size_t ulNameLen; /* SIZE_MAX: no name */
        size_t ulKept;
    };
    const Case astCases[] = {{0, 0}, {5, 5}, {63, 63}, {64, 63}, {200, 63}, {SIZE_MAX, 0}};
    const VMP_RES_CODE_S stCode{17, 0, 3, 0, 1, 0, 0, 9};
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.ulNameLen);
        std::string strName(stCase.ulNameLen == SIZE_MAX ? 0 : stCase.ulNameLen, 'n');
        VMP_CHL_HEADER_S stHeader;
        memset(&stHeader, 0xEE, sizeof(stHeader));
        VMP_FillChlHeader(&stHeader, &stCode, stCase.ulNameLen == SIZE_MAX ? nullptr : strName.c_str());
        EXPECT_EQ(memcmp(&stHeader.stResCode, &stCode, sizeof(stCode)), 0);
        EXPECT_EQ(strnlen(stHeader.szName, sizeof(stHeader.szName)), stCase.ulKept);
        for (size_t i = stCase.ulKept; i < sizeof(stHeader.szName); ++i)
            ASSERT_EQ(stHeader.szName[i], 0) << "byte " << i;
    }
    /* No code: the code part is zero. */
    VMP_CHL_HEADER_S stHeader;
    memset(&stHeader, 0xEE, sizeof(stHeader));
    VMP_FillChlHeader(&stHeader, nullptr, "x");
    EXPECT_EQ(stHeader.stResCode.u8ChlID, 0);
    EXPECT_EQ(stHeader.stResCode.u8DevType, 0);
    EXPECT_STREQ(stHeader.szName, "x");
    VMP_FillChlHeader(nullptr, &stHeader.stResCode, "x"); /* ignored */
}

} // namespace
