/*
 * Records the store's tests and the crash writer register: an unkeyed
 * record, a keyed one whose key is not at offset 0, a keyed record with a
 * pointer (stored through a codec), and the records the crash writer fills
 * with one byte value each.
 */
#ifndef NVR_TESTS_PLATFORM_CFG_CFG_TEST_RECORDS_H
#define NVR_TESTS_PLATFORM_CFG_CFG_TEST_RECORDS_H

#include <cstdint>

#include "platform/cfg/cfg.h"

#define TCFG_BOX 9001u   /* TCFG_BOX_S, unkeyed */
#define TCFG_CHL 9002u   /* TCFG_CHL_S, keyed by au8Code */
#define TCFG_LIST 9003u  /* TCFG_LIST_S, keyed by au8Key, codec */
#define TCFG_KEEP 9004u  /* TCFG_BOX_S layout, unkeyed, kept on simple recovery */

struct __attribute__((packed)) TCFG_BOX_S {
    uint32_t u32Count; /* 0, default 4 */
    uint16_t u16Port;  /* 4, default 8000 */
    uint8_t au8Pad[2]; /* 6 */
    char szName[32];   /* 8, default "box" */
};
static_assert(sizeof(TCFG_BOX_S) == 40);

struct __attribute__((packed)) TCFG_CHL_S {
    uint32_t u32Seq;     /* 0 */
    uint8_t au8Code[8];  /* 4: key, a resource code */
    char szName[36];     /* 12 */
};
static_assert(sizeof(TCFG_CHL_S) == 48);

/* A record that holds a pointer: the caller provides pu16Items with room
 * for u32Cap items; u32Num are used. */
struct TCFG_LIST_S {
    uint8_t au8Key[4];
    uint32_t u32Num;
    uint32_t u32Cap;
    uint16_t *pu16Items;
};

/* Crash writer records: every byte but the key holds one value (1..250),
 * so a torn write shows. */
#define TCFG_CRASH_SMALL 9101u /* unkeyed, 24 bytes */
#define TCFG_CRASH_LARGE 9102u /* unkeyed, 20000 bytes: spans pages */
#define TCFG_CRASH_KEYED 9103u /* keyed, 8192 bytes, u32 key at offset 100 */
#define TCFG_CRASH_KEY_OFF 100u
#define TCFG_CRASH_KEYS 4u
#define TCFG_CRASH_SLOTS (2u + TCFG_CRASH_KEYS)
#define TCFG_CRASH_MAX 20000u

/* One slot of the crash records: id, size, key (keyed only). */
struct TCFG_SLOT_S {
    uint32_t u32CfgId;
    uint32_t u32Size;
    bool bKeyed;
    uint32_t u32Key;
};
const TCFG_SLOT_S *TCfg_Slot(uint32_t u32Slot);
/* Next value of a slot's chain; 0 stands for "absent" (keyed, never set). */
inline uint8_t TCfg_NextVal(uint8_t u8Val) { return static_cast<uint8_t>(u8Val % 250 + 1); }
/* Fill / read back a slot's record: *pu8Val the common byte, false when the
 * bytes differ (torn). */
void TCfg_Fill(const TCFG_SLOT_S *pstSlot, uint8_t u8Val, uint8_t *pu8Rec);
bool TCfg_Uniform(const TCFG_SLOT_S *pstSlot, const uint8_t *pu8Rec, uint8_t *pu8Val);

/* Registers every record above (idempotent). */
uint32_t TCfg_RegAll();

#endif
