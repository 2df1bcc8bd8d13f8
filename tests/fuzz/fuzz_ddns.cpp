/*
 * What the DDNS services answer over HTTP: the update answers of the
 * public, Mirabec, Kessa and Sorvik services and the private service's XML.
 * Input: a selector byte, then the answer body (as libcurl hands it on).
 * Selector % 5: 0 DynDNS/No-IP words, 1 Mirabec, 2 Kessa, 3 Sorvik,
 * 4 private service (kind from the byte's next bits). Every answer maps to
 * a result; the private answer's texts stay terminated within their fields.
 * (SMTP and FTP replies are read by libcurl itself: no parser of ours.)
 */
#include <cstring>
#include <string>

#include "platform/bp/bp_log.h"
#include "src/net/net_ddns.h"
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
    const std::string strBody(reinterpret_cast<const char *>(pu8Data) + 1, ulSize - 1);
    const char *pszBody = strBody.c_str();
    switch (pu8Data[0] % 5) {
    case 0:
        (void)DDNS_DynDnsProcServerRsp(pszBody);
        (void)DDNS_NoIPProcServerRsp(pszBody);
        break;
    case 1:
        (void)DDNS_MirabecProcServerRsp(pszBody);
        break;
    case 2: {
        uint16_t u16Err = 0xFFFF;
        (void)__DDNS_KessaProcServerRsp(pszBody, &u16Err);
        FUZZ_CHECK(u16Err != 0xFFFF);
        break;
    }
    case 3:
        (void)__DDNS_SorvikProcServerRsp(pszBody);
        break;
    default: {
        const uint32_t u32Kind = 1 + (pu8Data[0] / 5) % 4; /* test, enable, keep-alive, disable */
        DDNS_PRIVATE_ANSWER_S stAns;
        if (DDNS_PrivateDdnsParseServerResp(u32Kind, strBody, &stAns) == 0) {
            FUZZ_CHECK(memchr(stAns.szServerNi, '\0', sizeof(stAns.szServerNi)) != nullptr);
            FUZZ_CHECK(memchr(stAns.szKeepAliveServer, '\0', sizeof(stAns.szKeepAliveServer)) != nullptr);
        }
        break;
    }
    }
    return 0;
}
