/*
 * Pure tables of the schedule and linkage IEs, shared by the handlers that
 * fill and read them (no platform call, any context may call):
 *
 * - the 32-bit schedule section of IE 9 (start minute in bits 0-11, end
 *   minute in bits 12-23, section type in bits 24-31), its 8 day rows
 *   (Monday to Sunday, then the holiday) of 8 sections, and whether a
 *   moment lies inside a section and of which type;
 * - the channel blocks of the linkage IEs 527 and 744: N = ceil(channels /
 *   32) blocks, channel n is bit (n-1) % 32 of block (n-1) / 32;
 * - the record type codes and the bits of the recording store's record-type
 *   mask.
 */
#ifndef NVR_VMP_MSG_VMP_SCHED_H
#define NVR_VMP_MSG_VMP_SCHED_H

#include <cstdint>

#include "src/vmp_msg/vmp_types.h"

/* ---- Schedule sections ------------------------------------------------- */

#define VMP_SCHED_DAY_NUM 8u     /* rows: 0 Monday .. 6 Sunday, 7 the holiday */
#define VMP_SCHED_HOLIDAY_ROW 7u
#define VMP_SCHED_SECTION_NUM 8u /* sections per row */
#define VMP_SCHED_TYPE_NONE 255u /* the type reported when no section covers the moment */
#define VMP_SCHED_DAY_SECONDS 86400u

/* One section unpacked. */
struct VMP_SCHED_SECTION_S {
    uint16_t u16StartMin; /* minute of the day, 12 bits */
    uint16_t u16EndMin;   /* exclusive, 12 bits */
    uint8_t u8Type;       /* record schedules: STOR_REC_TYPE_E */
};

/* The section word (each field cut to its width). */
constexpr uint32_t VMP_SchedSectionPack(uint32_t u32StartMin, uint32_t u32EndMin, uint32_t u32Type)
{
    return (u32StartMin & 0xFFFu) | ((u32EndMin & 0xFFFu) << 12) | ((u32Type & 0xFFu) << 24);
}

constexpr VMP_SCHED_SECTION_S VMP_SchedSectionUnpack(uint32_t u32Section)
{
    return VMP_SCHED_SECTION_S{static_cast<uint16_t>(u32Section & 0xFFFu),
                               static_cast<uint16_t>((u32Section >> 12) & 0xFFFu),
                               static_cast<uint8_t>(u32Section >> 24)};
}

/* Whether the section covers second u32SecOfDay of the day: from start x 60
 * up to, not including, end x 60. A section whose end is not above its
 * start (an all-zero word among them) covers nothing. */
bool VMP_SchedSectionCovers(uint32_t u32Section, uint32_t u32SecOfDay);

/* The row of a day: the holiday row on a day the holiday list marks, else
 * the row of its weekday (0 Monday .. 6 Sunday; larger values wrap). */
uint32_t VMP_SchedDayRow(uint32_t u32Weekday, bool bHoliday);

/* Whether second u32SecOfDay of day row u32Row lies inside a section of the
 * schedule; the first covering section (lowest index) decides, and its type
 * goes to *pu8Type (VMP_SCHED_TYPE_NONE when none covers it, or for a row
 * or second out of range). pu8Type may be nullptr. */
bool VMP_SchedEval(const VMP_PLAN_S *pstPlan, uint32_t u32Row, uint32_t u32SecOfDay, uint8_t *pu8Type);

/* ---- Linkage channel blocks -------------------------------------------- */

/* N: the number of IE 527 (and IE 744) elements for this many channels. */
constexpr uint32_t VMP_LinkBlockNum(uint32_t u32ChlNum)
{
    return u32ChlNum / 32u + (u32ChlNum % 32u != 0 ? 1u : 0u);
}
/* Block and bit of global channel n (from 1). */
constexpr uint32_t VMP_LinkChlBlock(uint32_t u32Chl) { return (u32Chl - 1u) / 32u; }
constexpr uint32_t VMP_LinkChlBit(uint32_t u32Chl) { return (u32Chl - 1u) % 32u; }

/* ---- Record type codes and masks --------------------------------------- */

/* Bits of the recording store's 64-bit record-type mask. */
enum VMP_REC_MASK_E : uint64_t {
    VMP_REC_MASK_MANUAL = 0x01,
    VMP_REC_MASK_MOTION = 0x04,
    VMP_REC_MASK_ALARM = 0x08,
    VMP_REC_MASK_VIDEO_LOSS = 0x10,
    VMP_REC_MASK_TYPE9 = 0x20,
    VMP_REC_MASK_TYPE16 = 0x40,
    VMP_REC_MASK_NORMAL = 0x80,
    VMP_REC_MASK_TYPE12 = 0x100,
    VMP_REC_MASK_TYPE13 = 0x200,
    VMP_REC_MASK_TYPE14 = 0x400,
};

/* Code 10, all types: every bit but manual and normal in the low word, the
 * whole high word. */
#define VMP_REC_MASK_ALL 0xFFFFFFFFFFFFFF7Eull
#define VMP_REC_TYPE_MAX 254u

/* The mask bits of a record type code and whether the code means its bits
 * with the relation "any" (codes 4, 10, 15) rather than "all". Codes that
 * select no bit (6, 7, 11 and codes without a meaning) give mask 0. 0; 102
 * for a code above 254 (mask 0). Either out pointer may be nullptr. */
uint32_t VMP_RecTypeToMask(uint32_t u32Code, uint64_t *pu64Mask, bool *pbAny);

/* The record type code of a mask, the first rule that matches: motion and
 * alarm both 3, motion 1, alarm 2, video loss 8, then 9, 12, 13, 14, 16,
 * manual 5; none of these bits 0. */
uint32_t VMP_RecMaskToType(uint64_t u64Mask);

#endif
