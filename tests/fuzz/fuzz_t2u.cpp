/*
 * The UDP tunnel's datagrams as the context's reader takes them apart:
 * header, connect request's service name, the 32-bit field of connect and
 * data answers. Input: one datagram. A datagram the reader accepts must
 * come out of the builder of its type byte for byte where the builder
 * defines it (header, field, name), so what we send and what we read agree.
 * (The sessions behind the reader need the event loop and sockets; they are
 * covered by tests/t2u.)
 */
#include <cstring>
#include <string>
#include <vector>

#include "platform/bp/bp_log.h"
#include "src/t2u/t2u_wire.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize > T2U_MAX_DGRAM * 2)
        return -1;
    t2u_header stHdr{};
    if (!t2u_parse_header(pu8Data, ulSize, &stHdr)) {
        FUZZ_CHECK(ulSize < T2U_MIN_DGRAM || stHdr.magic != T2U_MAGIC || stHdr.version != T2U_VERSION);
        return 0;
    }
    FUZZ_CHECK(ulSize >= T2U_MIN_DGRAM);
    std::vector<uint8_t> vecBuilt;
    uint32_t u32Field = 0;
    const bool bField = t2u_parse_u32_field(pu8Data, ulSize, &u32Field);
    FUZZ_CHECK(bField == (ulSize >= T2U_HEADER_LEN + 4 + T2U_PAD_LEN));
    std::string strName;
    switch (stHdr.type) {
    case T2U_MSG_CONNECT_REQUEST:
        if (t2u_parse_service(pu8Data, ulSize, &strName)) {
            FUZZ_CHECK(strName.find('\0') == std::string::npos && strName.size() < ulSize - T2U_HEADER_LEN);
            vecBuilt = t2u_build_connect_request(stHdr.handle, strName);
            FUZZ_CHECK(memcmp(vecBuilt.data() + T2U_HEADER_LEN, pu8Data + T2U_HEADER_LEN, strName.size() + 1) == 0);
        }
        break;
    case T2U_MSG_CONNECT_RESPONSE:
        vecBuilt = t2u_build_connect_response(stHdr.handle, u32Field);
        break;
    case T2U_MSG_CLOSE:
        vecBuilt = t2u_build_close(stHdr.handle);
        break;
    case T2U_MSG_DATA_REQUEST:
        vecBuilt = t2u_build_data_request(stHdr.handle, stHdr.sequence, pu8Data + T2U_HEADER_LEN,
                                          ulSize - T2U_MIN_DGRAM);
        FUZZ_CHECK(vecBuilt.size() == ulSize);
        break;
    case T2U_MSG_DATA_RESPONSE:
        vecBuilt = t2u_build_data_response(stHdr.handle, stHdr.sequence, static_cast<int32_t>(u32Field));
        break;
    case T2U_MSG_RETRANS_REQUEST:
        vecBuilt = t2u_build_retrans_request(stHdr.handle, stHdr.sequence);
        break;
    default:
        return 0;
    }
    if (vecBuilt.empty())
        return 0;
    t2u_header stBack{};
    FUZZ_CHECK(t2u_parse_header(vecBuilt.data(), vecBuilt.size(), &stBack));
    FUZZ_CHECK(stBack.type == stHdr.type && stBack.handle == stHdr.handle);
    /* Connect requests and answers and closes carry no sequence. */
    if (stHdr.type >= T2U_MSG_DATA_REQUEST)
        FUZZ_CHECK(memcmp(vecBuilt.data(), pu8Data, T2U_HEADER_LEN) == 0);
    uint32_t u32Back = 0;
    if (bField && (stHdr.type == T2U_MSG_CONNECT_RESPONSE || stHdr.type == T2U_MSG_DATA_RESPONSE))
        FUZZ_CHECK(t2u_parse_u32_field(vecBuilt.data(), vecBuilt.size(), &u32Back) && u32Back == u32Field);
    return 0;
}
