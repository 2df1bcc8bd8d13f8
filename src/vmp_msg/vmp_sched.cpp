/*
 * Schedule sections, linkage blocks and record-type tables.
 */
#include "src/vmp_msg/vmp_sched.h"

#include "platform/bp/bp_types.h"

namespace {

// Decides whether a day plan is active at a given second and with which type, and translates
// record-type codes to bit masks and back. A caller picks the plan row with VMP_SchedDayRow and
// hands it to VMP_SchedEval, which unpacks the row's sections one by one until one covers the
// time. The two record-type directions use separate constant tables and are not exact inverses:
// code 4 becomes the motion and alarm mask, which comes back as code 3. No state is kept between
// calls.
struct RecTypeRow {
    uint32_t u32Code;
    uint64_t u64Mask;
    // Handed out beside the mask because the mask alone is ambiguous: codes 3 and 4 have identical
    // bits and differ only in this flag.
    bool bAny;
};

// Codes must stay unique, since the lookup stops at the first match. The numbering has gaps (6, 7
// and 11), so the table is searched by code and must not be indexed by it.
constexpr RecTypeRow kRecTypes[] = {
    {0, VMP_REC_MASK_NORMAL, false},
    {1, VMP_REC_MASK_MOTION, false},
    {2, VMP_REC_MASK_ALARM, false},
    {3, VMP_REC_MASK_MOTION | VMP_REC_MASK_ALARM, false},
    {4, VMP_REC_MASK_MOTION | VMP_REC_MASK_ALARM, true},
    {5, VMP_REC_MASK_MANUAL, false},
    {8, VMP_REC_MASK_VIDEO_LOSS, false},
    {9, VMP_REC_MASK_TYPE9, false},
    {10, VMP_REC_MASK_ALL, true},
    {12, VMP_REC_MASK_TYPE12, false},
    {13, VMP_REC_MASK_TYPE13, false},
    {14, VMP_REC_MASK_TYPE14, false},
    {15, VMP_REC_MASK_TYPE9 | VMP_REC_MASK_TYPE12 | VMP_REC_MASK_TYPE13 | VMP_REC_MASK_TYPE14, true},
    {16, VMP_REC_MASK_TYPE16, false},
};

/* Mask back to code: the first row whose bits are all set wins. */
struct MaskTypeRow {
    uint64_t u64Bits;
    uint32_t u32Code;
};

// Order is priority. The combined motion and alarm row has to come first, otherwise a mask with
// both would match the motion row and give 1 instead of 3. Manual stands last, so it is reported
// only when no row above it matches.
constexpr MaskTypeRow kMaskTypes[] = {
    {VMP_REC_MASK_MOTION | VMP_REC_MASK_ALARM, 3},
    {VMP_REC_MASK_MOTION, 1},
    {VMP_REC_MASK_ALARM, 2},
    {VMP_REC_MASK_VIDEO_LOSS, 8},
    {VMP_REC_MASK_TYPE9, 9},
    {VMP_REC_MASK_TYPE12, 12},
    {VMP_REC_MASK_TYPE13, 13},
    {VMP_REC_MASK_TYPE14, 14},
    {VMP_REC_MASK_TYPE16, 16},
    {VMP_REC_MASK_MANUAL, 5},
};

} // namespace

// The start minute is included and the end minute excluded, so adjoining sections never both cover
// a second. A section from minute 480 to 600 covers seconds 28800 to 35999.
bool VMP_SchedSectionCovers(uint32_t u32Section, uint32_t u32SecOfDay)
{
    VMP_SCHED_SECTION_S st = VMP_SchedSectionUnpack(u32Section);
    // An empty or reversed section covers nothing. Times do not wrap at midnight: 1320 to 360 is
    // rejected here, so such a span needs one section on each of the two days.
    if (st.u16EndMin <= st.u16StartMin)
        return false;
    return u32SecOfDay >= st.u16StartMin * 60u && u32SecOfDay < st.u16EndMin * 60u;
}

// A holiday takes its own row and the weekday is then ignored. Otherwise the modulo keeps the row
// within 0 to 6, so a weekday given as 7 lands on row 0.
uint32_t VMP_SchedDayRow(uint32_t u32Weekday, bool bHoliday)
{
    return bHoliday ? VMP_SCHED_HOLIDAY_ROW : u32Weekday % 7u;
}

bool VMP_SchedEval(const VMP_PLAN_S *pstPlan, uint32_t u32Row, uint32_t u32SecOfDay, uint8_t *pu8Type)
{
    // Set before the arguments are checked, so that every false return leaves the caller with
    // VMP_SCHED_TYPE_NONE rather than a stale type. The pointer may be null when only the yes or
    // no answer matters.
    if (pu8Type != nullptr)
        *pu8Type = static_cast<uint8_t>(VMP_SCHED_TYPE_NONE);
    // The row bound protects the array index below; a null plan or a second beyond the day counts
    // as not scheduled, with no separate error.
    if (pstPlan == nullptr || u32Row >= VMP_SCHED_DAY_NUM || u32SecOfDay >= VMP_SCHED_DAY_SECONDS)
        return false;
    // Slot order settles overlaps: the lowest covering slot supplies the type. Unused or
    // non-matching slots are skipped without ending the scan, so sections need not be sorted or
    // packed together.
    for (uint32_t i = 0; i < VMP_SCHED_SECTION_NUM; ++i) {
        uint32_t u32Section = pstPlan->au32Section[u32Row][i];
        if (!VMP_SchedSectionCovers(u32Section, u32SecOfDay))
            continue;
        if (pu8Type != nullptr)
            *pu8Type = VMP_SchedSectionUnpack(u32Section).u8Type;
        return true;
    }
    return false;
}

uint32_t VMP_RecTypeToMask(uint32_t u32Code, uint64_t *pu64Mask, bool *pbAny)
{
    // These defaults are what the caller gets for a code without a row: an empty mask and a false
    // flag.
    uint64_t u64Mask = 0;
    bool bAny = false;
    for (const RecTypeRow &stRow : kRecTypes) {
        if (stRow.u32Code == u32Code) {
            u64Mask = stRow.u64Mask;
            bAny = stRow.bAny;
            break;
        }
    }
    // Both outputs are optional and are written even when the return value is BP_E_PARAM.
    if (pu64Mask != nullptr)
        *pu64Mask = u64Mask;
    if (pbAny != nullptr)
        *pbAny = bAny;
    // Only the range decides the result, not whether a row was found. A code within the limit but
    // absent from the table gives BP_OK with mask 0, so a caller that needs a real type has to
    // look at the mask too.
    return u32Code > VMP_REC_TYPE_MAX ? BP_E_PARAM : BP_OK;
}

// Bits beyond those of the matching row are ignored, so a mask with several types set is reduced
// to one code and the others are lost.
uint32_t VMP_RecMaskToType(uint64_t u64Mask)
{
    for (const MaskTypeRow &stRow : kMaskTypes)
        if ((u64Mask & stRow.u64Bits) == stRow.u64Bits)
            return stRow.u32Code;
    // No row matched, which includes an empty mask. The result is 0, the code that kRecTypes gives
    // to normal recording, so it cannot be used to detect an unknown mask.
    return 0;
}
