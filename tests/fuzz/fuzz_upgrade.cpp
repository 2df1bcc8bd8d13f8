/*
 * What the upgrade service answers: the address answer to "Query" (its ua
 * element), the version answer the maintenance module reads back from the
 * answer file, and the answer about a camera's version. Input: a selector
 * byte, then the answer text. The address is a URL of at most 255
 * characters; every version item's texts stay terminated within their
 * fields; a camera's download URL starts "http" and fits 255 characters.
 */
#include <cstring>
#include <string>
#include <vector>

#include "platform/bp/bp_log.h"
#include "src/mt/mt_internal.h"
#include "src/net/net_upgrade.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 1 || ulSize > 65536)
        return -1;
    const std::string strAnswer(reinterpret_cast<const char *>(pu8Data) + 1, ulSize - 1);
    switch (pu8Data[0] % 3) {
    case 0: {
        std::string strUrl = "unchanged";
        if (NET_UpgradeUrlOfAnswer(strAnswer, &strUrl) == 0)
            FUZZ_CHECK(strUrl.rfind("http", 0) == 0 && strUrl.size() <= 255 && strUrl.back() == 'u');
        else
            FUZZ_CHECK(strUrl == "unchanged");
        break;
    }
    case 1: {
        std::vector<VMP_SOFTWARE_VERSION_S> vec;
        if (MT_ParseSoftwareAnswer(strAnswer, &vec) == 0)
            for (const VMP_SOFTWARE_VERSION_S &st : vec) {
                FUZZ_CHECK(memchr(st.szText1, '\0', sizeof(st.szText1)) != nullptr);
                FUZZ_CHECK(memchr(st.szText2, '\0', sizeof(st.szText2)) != nullptr);
                FUZZ_CHECK(memchr(st.szText3, '\0', sizeof(st.szText3)) != nullptr);
                FUZZ_CHECK(memchr(st.szText4, '\0', sizeof(st.szText4)) != nullptr);
                FUZZ_CHECK(memchr(st.szText5, '\0', sizeof(st.szText5)) != nullptr);
            }
        break;
    }
    default: {
        std::string strUrl;
        if (NET_UpgradeCameraAnswer(strAnswer, &strUrl) == NET_UPGRADE_CAM_DOWNLOAD)
            FUZZ_CHECK(strUrl.rfind("http", 0) == 0 && strUrl.size() <= 255);
        break;
    }
    }
    return 0;
}
