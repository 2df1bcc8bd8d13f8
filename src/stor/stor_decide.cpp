/* The recording decision and the stream block (see stor.h). */
#include <cstdio>
#include <cstring>

#include "src/stor/stor.h"

// Row i belongs to A[i] in STOR_Decide, and the second column is the reason bit set for it. That
// function also uses fixed indexes 0, 1 and 7 and the loop range 2 to 6, so moving or inserting a
// row means changing them as well.
const STOR_KIND_S g_astStorKinds[STOR_ALARM_KIND_NUM] = {
    {1, 0x004, 0},  /* motion */
    {2, 0x008, 1},  /* alarm */
    {8, 0x010, 2},  /* video loss */
    {9, 0x020, 3},  /* abnormal audio */
    {13, 0x200, 5}, /* line crossing */
    {12, 0x100, 4}, /* face */
    {14, 0x400, 6}, /* intrusion */
    {16, 0x040, 201}, /* point of sale */
};

namespace {

bool SectionIn(uint32_t u32Section, std::initializer_list<uint32_t> lst)
{
    for (uint32_t u32 : lst)
        if (u32 == u32Section)
            return true;
    return false;
}

} // namespace

STOR_DECISION_S STOR_Decide(uint32_t T, const uint32_t A[STOR_ALARM_KIND_NUM], uint32_t M)
{
    STOR_DECISION_S st = {0, 0};
    // Section 0 wants a recording with no alarm present; active alarms only add their reason bits
    // to the normal one.
    if (T == 0) {
        st.u64Reasons = STOR_REASON_NORMAL;
        for (uint32_t i = 0; i < STOR_ALARM_KIND_NUM; i++)
            if (A[i] == 1)
                st.u64Reasons |= g_astStorKinds[i].u64Reason;
        st.u32Wish = 1;
    }
    // Section 4 is in this list and the next, so either alarm is enough there: T=4 with only
    // A[1]=1 gives reasons 0x008 and wish 1.
    if (SectionIn(T, {1, 4, 10}) && A[0] == 1) {
        st.u64Reasons |= 0x004;
        st.u32Wish = 1;
    }
    if (SectionIn(T, {2, 4, 10}) && A[1] == 1) {
        st.u64Reasons |= 0x008;
        st.u32Wish = 1;
    }
    // Both alarms must be active at once: T=3 with only A[0]=1 leaves the wish at 0. For section
    // 10 the two tests above have already set these bits.
    if (SectionIn(T, {3, 10}) && A[0] == 1 && A[1] == 1) {
        st.u64Reasons |= 0x00C;
        st.u32Wish = 1;
    }
    // The manual request is tested without regard to the section, so it gives a wish of 1 even
    // where no section rule matches.
    if (M == 1) {
        st.u64Reasons |= STOR_REASON_MANUAL;
        st.u32Wish = 1;
    }
    // Rows 0 and 1 are handled above and row 7 below, because those also apply to sections other
    // than 10.
    if (T == 10)
        for (uint32_t i = 2; i <= 6; i++)
            if (A[i] == 1) {
                st.u64Reasons |= g_astStorKinds[i].u64Reason;
                st.u32Wish = 1;
            }
    if (SectionIn(T, {10, 16}) && A[7] == 1) {
        st.u64Reasons |= 0x040;
        st.u32Wish = 1;
    }
    return st;
}

uint32_t STOR_Whence(uint64_t u64Reasons, uint32_t u32Enable)
{
    // The result is 0 only when an event reason is present and the stream is not yet enabled.
    return (u64Reasons == 0 || u64Reasons == STOR_REASON_NORMAL || u32Enable != 0) ? 1 : 0;
}

uint32_t STOR_CommandFor(uint32_t u32Enable, uint32_t u32Wish)
{
    // Equal values include 0 and 0, so a stream that is off and stays off also gets the update
    // command.
    if (u32Enable == u32Wish)
        return DRV_SR_UPDATE_STREAM;
    return u32Wish == 1 ? DRV_SR_START_STREAM : DRV_SR_STOP_STREAM;
}

uint8_t STOR_ChanType(const VMP_RES_CODE_S &stResCode, uint8_t u8StreamIndex)
{
    if (stResCode.u8DevType == 16)
        return u8StreamIndex == 1 ? DRV_SR_TYPE_LOCAL_SUB : DRV_SR_TYPE_LOCAL_MAIN;
    return u8StreamIndex == 1 ? DRV_SR_TYPE_CAM_SUB : DRV_SR_TYPE_CAM_MAIN;
}

void STOR_BuildStreamBlock(const STOR_BLOCK_IN_S &stIn, const CFG_STOR_PARAM_S &stPara, SR_STREAM_INFO_S *pst)
{
    memset(pst, 0, sizeof(*pst));
    // The memset above leaves the camera code empty when there is no name; a name that is too long
    // is cut and still terminated.
    if (stIn.pszCamName != nullptr)
        snprintf(pst->szCamCode, sizeof(pst->szCamCode), "%s", stIn.pszCamName);
    snprintf(pst->szResCode, sizeof(pst->szResCode), "%03u", stPara.u8DiskGroup);
    pst->u8ChanType = STOR_ChanType(stIn.stResCode, stIn.u8StreamIndex);
    pst->u8SlotId = stIn.stResCode.u8SlotID;
    pst->u8PortId = stIn.stResCode.u8PortID;
    // Channel ids count from 1 in the resource code and from 0 in the driver block, so 1 becomes
    // 0.
    pst->u8ChanId = static_cast<uint8_t>(stIn.stResCode.u8ChlID - 1);
    const uint32_t T = stIn.u32Section;
    const uint16_t u16Bef = stPara.u16AlmBefTime;
    /* An event section: the pre-record time matters; past the byte's range
     * the longest it can say. */
    if (T != 0 && T != 7 && T != 17 && T != STOR_SECTION_NONE)
        pst->u8PreAlarmTm = static_cast<uint8_t>(u16Bef > 255 ? 255 : u16Bef);
    pst->u64RecType = stIn.u64Reasons;
    pst->u32Cap = stPara.u32VideoQuota;
    pst->u32Whence = stIn.u32Whence;
    pst->u8HostId = stIn.u8HostId;
}

void STOR_ToRedunBlock(SR_STREAM_INFO_S *pst)
{
    // Rewrites a block that is already built: the quota, disk command and group fields change,
    // while camera code, channel, reasons and pre-record time stay as they were.
    pst->u32Cap = 0;
    pst->u32DiskCmd = 2;
    memset(pst->szResCode, 0, sizeof(pst->szResCode));
    snprintf(pst->szResCode, sizeof(pst->szResCode), "000");
    memset(pst->szNewGroup, 0, sizeof(pst->szNewGroup));
}
