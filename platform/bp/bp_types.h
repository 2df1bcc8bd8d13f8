/*
 * Result codes and wire types shared by every layer of the process.
 */
#ifndef NVR_PLATFORM_BP_TYPES_H
#define NVR_PLATFORM_BP_TYPES_H

#include <cstddef>
#include <cstdint>

/* One code space for the whole process: 0 success, 100-115 shared codes,
 * five-digit codes owned by the modules. */
enum BP_RESULT_E : uint32_t {
    BP_OK = 0,
    BP_E_FAILED = 100,     /* operation failed (a call failed) */
    BP_E_NULL = 101,       /* missing input */
    BP_E_PARAM = 102,      /* invalid parameter; no module serves the command */
    BP_E_NOMOD = 103,      /* module not found */
    BP_E_NOMEM = 104,      /* out of memory */
    BP_E_NOAUTH = 105,     /* no permission */
    BP_E_FILE = 107,       /* file error */
    BP_E_NOTFOUND = 108,   /* not found */
    BP_E_GENERAL = 112,    /* general failure */
    BP_E_NOTSUPP = 113,    /* not supported */
    BP_E_TIMEOUT = 114,    /* time-out */
    BP_E_UNEXPECTED = 115, /* unexpected command or status */
};

/* 20-byte network address as it travels in IEs and records.
 * offset 0 u16 family (2 IPv4, 10 IPv6), 2 reserved, 4 address bytes
 * (an IPv4 address in the first 4). */
struct __attribute__((packed)) BP_ADDR_S {
    uint16_t u16Family;
    uint8_t au8Reserved[2];
    uint8_t au8Addr[16];
};
static_assert(sizeof(BP_ADDR_S) == 20);

#define BP_ADDR_FAMILY_IPV4 2
#define BP_ADDR_FAMILY_IPV6 10

#endif
