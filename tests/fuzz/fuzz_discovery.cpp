/*
 * What cameras answer a WS-Discovery probe: the datagram as the probe's
 * listening reads it (gSOAP's WS-Discovery plugin and the ProbeMatches
 * handler) and the discovery library's reading of each match (device
 * address of the XAddrs, name and hardware scopes). Input: one datagram.
 * Matches come out terminated within their fields; an accepted XAddr's
 * port is the decimal number the text gives (or 80 without one).
 */
#include <cstring>
#include <string>

#include "platform/bp/bp_log.h"
#include "src/oag/lib/discovery/dis_scopes.h"
#include "src/oag/onvif/oag_onvif.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

/* The probe's MessageID the seeds answer (RelatesTo). */
const char kMessageId[] = "urn:uuid:6c2c5b8e-1d2f-4e3a-9b1c-0a1b2c3d4e5f";

template <size_t N>
void CheckText(const char (&sz)[N])
{
    FUZZ_CHECK(memchr(sz, '\0', N) != nullptr);
}

/* The port as written after the host, read independently. */
uint64_t WrittenPort(const std::string &strXAddrs)
{
    const std::string strFirst = strXAddrs.substr(0, strXAddrs.find(' '));
    const size_t ulHost = strFirst.find("://") + 3;
    const size_t ulColon = strFirst.find_first_of(":/", ulHost);
    if (ulColon == std::string::npos || strFirst[ulColon] != ':')
        return 80;
    uint64_t u64 = 0;
    for (size_t i = ulColon + 1; i < strFirst.size() && strFirst[i] >= '0' && strFirst[i] <= '9'; ++i)
        u64 = std::min<uint64_t>(u64 * 10 + static_cast<uint64_t>(strFirst[i] - '0'), UINT64_MAX / 100);
    return u64;
}

void CheckMatch(const OAG_ONVIF_PROBE_MATCH_S &st)
{
    CheckText(st.szXAddrs);
    CheckText(st.szScopes);
    CheckText(st.szTypes);
    CheckText(st.szFrom);
    uint32_t u32Addr = 0;
    uint16_t u16Port = 0;
    if (DIS_ParseXAddr(st.szXAddrs, &u32Addr, &u16Port)) {
        const std::string strX = st.szXAddrs;
        /* Leading blanks or signs are strtoul's; only plain digits are checked. */
        const size_t ulColon = strX.substr(0, strX.find(' ')).find_first_of(":/", strX.find("://") + 3);
        const bool bPlain = ulColon == std::string::npos || strX[ulColon] != ':' ||
                            (ulColon + 1 < strX.size() && strX[ulColon + 1] >= '0' && strX[ulColon + 1] <= '9');
        if (bPlain)
            FUZZ_CHECK(WrittenPort(strX) == u16Port);
    }
    for (const char *pszKey : {"name", "hardware", "type", "location"}) {
        const std::string strVal = DIS_ScopeValue(st.szScopes, pszKey);
        FUZZ_CHECK(strVal.size() < sizeof(st.szScopes));
        FUZZ_CHECK(strVal.find_first_of(" \t\r\n") == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize > 65536)
        return -1;
    OAG_ONVIF_PROBE_MATCH_S astMatch[4];
    memset(astMatch, 0x5A, sizeof(astMatch));
    uint32_t u32Num = 0;
    FUZZ_CHECK(OAG_Onvif_Discovery_ReadAnswer(reinterpret_cast<const char *>(pu8Data), ulSize, kMessageId, astMatch,
                                              4, &u32Num) == 0);
    FUZZ_CHECK(u32Num <= 4);
    for (uint32_t i = 0; i < u32Num; ++i)
        CheckMatch(astMatch[i]);
    return 0;
}
