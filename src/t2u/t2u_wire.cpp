/*
 * Builds and reads the tunnel's datagrams. Every builder starts from NewDgram, which lays out the
 * header and a zeroed body with padding, and then writes its own fields over the zeros. On receipt
 * t2u_parse_header checks length, magic and version, and the two body parsers check their own
 * lengths but not the message type, so the caller must pick the right one. Numbers travel in
 * big-endian order, and no state is kept between calls.
 */
#include "src/t2u/t2u_wire.h"

#include <cstring>

namespace {

void PutU16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void PutU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        // Shifts by 24, 16, 8 and 0, so the highest byte comes first.
        p[i] = uint8_t(v >> (24 - 8 * i));
    }
}

void PutU64(uint8_t *p, uint64_t v)
{
    PutU32(p, uint32_t(v >> 32));
    PutU32(p + 4, uint32_t(v));
}

uint32_t GetU32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

/* A datagram of header + u32BodyLen field bytes + padding, all zero beyond
 * the header. */
std::vector<uint8_t> NewDgram(uint16_t u16Type, uint64_t u64Handle, uint32_t u32Seq, size_t bodyLen)
{
    std::vector<uint8_t> vec(T2U_HEADER_LEN + bodyLen + T2U_PAD_LEN, 0);
    PutU32(&vec[0], T2U_MAGIC);
    PutU16(&vec[4], T2U_VERSION);
    PutU16(&vec[6], u16Type);
    PutU64(&vec[8], u64Handle);
    PutU32(&vec[16], u32Seq);
    return vec;
}

} // namespace

// A datagram that is too short leaves pstOut untouched, while a wrong magic or version returns
// false with the fields already filled in.
bool t2u_parse_header(const uint8_t *pBuf, size_t len, t2u_header *pstOut)
{
    if (len < T2U_MIN_DGRAM) {
        return false;
    }
    pstOut->magic = GetU32(pBuf);
    pstOut->version = uint16_t((pBuf[4] << 8) | pBuf[5]);
    pstOut->type = uint16_t((pBuf[6] << 8) | pBuf[7]);
    pstOut->handle = (uint64_t(GetU32(pBuf + 8)) << 32) | GetU32(pBuf + 12);
    pstOut->sequence = GetU32(pBuf + 16);
    return pstOut->magic == T2U_MAGIC && pstOut->version == T2U_VERSION;
}

std::vector<uint8_t> t2u_build_connect_request(uint64_t u64Handle, const std::string &strService)
{
    // The extra byte stays zero and ends the name, which t2u_parse_service looks for.
    std::vector<uint8_t> vec = NewDgram(T2U_MSG_CONNECT_REQUEST, u64Handle, 0, strService.size() + 1);
    memcpy(&vec[T2U_HEADER_LEN], strService.data(), strService.size());
    return vec;
}

std::vector<uint8_t> t2u_build_connect_response(uint64_t u64Handle, uint32_t u32Result)
{
    std::vector<uint8_t> vec = NewDgram(T2U_MSG_CONNECT_RESPONSE, u64Handle, 0, 4);
    PutU32(&vec[T2U_HEADER_LEN], u32Result);
    return vec;
}

std::vector<uint8_t> t2u_build_close(uint64_t u64Handle)
{
    return NewDgram(T2U_MSG_CLOSE, u64Handle, 0, 0);
}

std::vector<uint8_t> t2u_build_data_request(uint64_t u64Handle, uint32_t u32Seq, const uint8_t *pData, size_t len)
{
    std::vector<uint8_t> vec = NewDgram(T2U_MSG_DATA_REQUEST, u64Handle, u32Seq, len);
    if (len > 0) {
        memcpy(&vec[T2U_HEADER_LEN], pData, len);
    }
    return vec;
}

std::vector<uint8_t> t2u_build_data_response(uint64_t u64Handle, uint32_t u32Seq, int32_t s32Value)
{
    std::vector<uint8_t> vec = NewDgram(T2U_MSG_DATA_RESPONSE, u64Handle, u32Seq, 4);
    // A negative value keeps its bits, so -1 travels as 0xFFFFFFFF and the receiver casts it back.
    PutU32(&vec[T2U_HEADER_LEN], uint32_t(s32Value));
    return vec;
}

std::vector<uint8_t> t2u_build_retrans_request(uint64_t u64Handle, uint32_t u32Seq)
{
    return NewDgram(T2U_MSG_RETRANS_REQUEST, u64Handle, u32Seq, 0);
}

bool t2u_parse_u32_field(const uint8_t *pBuf, size_t len, uint32_t *pu32Out)
{
    // Counts the padding too, so a body shorter than four bytes is refused and not read from the
    // padding.
    if (len < T2U_HEADER_LEN + 4 + T2U_PAD_LEN) {
        return false;
    }
    *pu32Out = GetU32(pBuf + T2U_HEADER_LEN);
    return true;
}

bool t2u_parse_service(const uint8_t *pBuf, size_t len, std::string *pstrOut)
{
    // Also keeps the length passed to memchr from wrapping below zero.
    if (len <= T2U_HEADER_LEN) {
        return false;
    }
    const uint8_t *pName = pBuf + T2U_HEADER_LEN;
    const void *pZero = memchr(pName, 0, len - T2U_HEADER_LEN);
    if (pZero == nullptr) {
        return false;
    }
    pstrOut->assign(reinterpret_cast<const char *>(pName), size_t(static_cast<const uint8_t *>(pZero) - pName));
    return true;
}
