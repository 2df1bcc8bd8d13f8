/*
 * Tunnel datagrams. Every field is big-endian; every datagram ends with 4
 * zero bytes of padding, so the shortest is 24 bytes.
 */
#ifndef NVR_T2U_T2U_WIRE_H
#define NVR_T2U_T2U_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t T2U_MAGIC = 0x5432552E; /* "T2U." in wire order */
constexpr uint16_t T2U_VERSION = 1;
constexpr size_t T2U_HEADER_LEN = 20;
constexpr size_t T2U_PAD_LEN = 4;
constexpr size_t T2U_MIN_DGRAM = T2U_HEADER_LEN + T2U_PAD_LEN;
constexpr size_t T2U_MAX_PAYLOAD = 1400;
constexpr size_t T2U_MAX_DGRAM = T2U_MIN_DGRAM + T2U_MAX_PAYLOAD; /* 1424 */

enum T2U_MSG_E : uint16_t {
    T2U_MSG_CONNECT_REQUEST = 0,
    T2U_MSG_CONNECT_RESPONSE = 1,
    T2U_MSG_CLOSE = 2,
    T2U_MSG_DATA_REQUEST = 4,
    T2U_MSG_DATA_RESPONSE = 5,
    T2U_MSG_RETRANS_REQUEST = 6,
};

#pragma pack(push, 1)
struct t2u_header {
    uint32_t magic;    /* 0  */
    uint16_t version;  /* 4  */
    uint16_t type;     /* 6  */
    uint64_t handle;   /* 8  */
    uint32_t sequence; /* 16 */
};
#pragma pack(pop)
static_assert(sizeof(t2u_header) == T2U_HEADER_LEN);
static_assert(offsetof(t2u_header, handle) == 8);
static_assert(offsetof(t2u_header, sequence) == 16);

/* Header in host order; false when the datagram is no tunnel message
 * (shorter than 24 bytes, other magic or version). */
bool t2u_parse_header(const uint8_t *pBuf, size_t len, t2u_header *pstOut);

/* Datagram builders (header + fields + padding). */
std::vector<uint8_t> t2u_build_connect_request(uint64_t u64Handle, const std::string &strService);
std::vector<uint8_t> t2u_build_connect_response(uint64_t u64Handle, uint32_t u32Result);
std::vector<uint8_t> t2u_build_close(uint64_t u64Handle);
std::vector<uint8_t> t2u_build_data_request(uint64_t u64Handle, uint32_t u32Seq, const uint8_t *pData, size_t len);
std::vector<uint8_t> t2u_build_data_response(uint64_t u64Handle, uint32_t u32Seq, int32_t s32Value);
std::vector<uint8_t> t2u_build_retrans_request(uint64_t u64Handle, uint32_t u32Seq);

/* The 32-bit field after the header (connect result, data response value);
 * the datagram must be at least 28 bytes. */
bool t2u_parse_u32_field(const uint8_t *pBuf, size_t len, uint32_t *pu32Out);
/* The service name of a connect request: false when its zero byte is not
 * inside the datagram. */
bool t2u_parse_service(const uint8_t *pBuf, size_t len, std::string *pstrOut);

#endif
