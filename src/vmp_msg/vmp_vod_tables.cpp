/*
 * Playback tables: play commands, record types, replay URLs, paging.
 */
#include "src/vmp_msg/vmp_vod_tables.h"

#include <cstdio>

#include "platform/bp/bp_types.h"
#include "src/vmp_msg/vmp_sched.h"

namespace {

// Shorthands that keep the rows below short; a row reads code, engine speed, kind, weight,
// keep-speed, keep-command. {23, 4, S, 4, 0, 0} is code 23 at engine speed 4, counted four times
// against the capacity.
constexpr uint8_t S = VMP_PLAY_KIND_SPEED;
constexpr uint8_t F = VMP_PLAY_KIND_FRAME;

/* Every code "vod_play" accepts. Codes 100 to 104 keep the last speed (101
 * resumes it); 104 also keeps the current command code. */
constexpr VMP_PLAY_CMD_INFO_S kPlayCmds[] = {
    {0, -2016, S, 1, 0, 0},    {1, -2008, S, 1, 0, 0},    {2, -2004, S, 1, 0, 0},    {3, -2002, S, 1, 0, 0},
    {4, -2001, S, 1, 0, 0},    {5, -12, S, 1, 0, 0},      {6, -14, S, 1, 0, 0},      {7, 14, S, 1, 0, 0},
    {8, 12, S, 1, 0, 0},       {9, 1, S, 1, 0, 0},        {10, 2002, S, 1, 0, 0},    {11, 2004, S, 1, 0, 0},
    {12, 2008, S, 1, 0, 0},    {13, 2016, S, 1, 0, 0},    {14, -2016, S, 1, 0, 0},   {15, -2008, S, 1, 0, 0},
    {16, -2004, S, 1, 0, 0},   {17, -2002, S, 1, 0, 0},
    /* Fast forward counted 2, 4, 8 and 16 times against the capacity. */
    {22, 2, S, 2, 0, 0},       {23, 4, S, 4, 0, 0},       {24, 8, S, 8, 0, 0},       {25, 16, S, 16, 0, 0},
    /* Downloads. */
    {51, 1001, S, 1, 0, 0},    {52, 1002, S, 2, 0, 0},    {53, 1004, S, 4, 0, 0},    {54, 1008, S, 8, 0, 0},
    {55, 1040, S, 1, 0, 0},
    {100, 0, VMP_PLAY_KIND_PAUSE, 1, 1, 0},
    {101, 0, VMP_PLAY_KIND_RESUME, 1, 1, 0},
    {102, 3001, F, 1, 1, 0},   {103, -4001, F, 1, 1, 0},  {104, 3003, F, 1, 1, 1},   {105, 3002, F, 1, 0, 0},
    {2000, -2256, S, 1, 0, 0}, {2001, -2128, S, 1, 0, 0}, {2002, -2064, S, 1, 0, 0}, {2003, -2032, S, 1, 0, 0},
    {2004, -2016, S, 1, 0, 0}, {2005, -2008, S, 1, 0, 0}, {2006, -2004, S, 1, 0, 0}, {2007, -2002, S, 1, 0, 0},
    {2008, -2001, S, 1, 0, 0}, {2009, -12, S, 1, 0, 0},   {2010, -14, S, 1, 0, 0},   {2011, -18, S, 1, 0, 0},
    {2012, 18, S, 1, 0, 0},    {2013, 14, S, 1, 0, 0},    {2014, 12, S, 1, 0, 0},    {2015, 1, S, 1, 0, 0},
    {2016, 2002, S, 1, 0, 0},  {2017, 2004, S, 1, 0, 0},  {2018, 2008, S, 1, 0, 0},  {2019, 2016, S, 1, 0, 0},
    {2020, 2032, S, 1, 0, 0},  {2021, 2064, S, 1, 0, 0},  {2022, 2128, S, 1, 0, 0},  {2023, 2256, S, 1, 0, 0},
    {3014, -2016, S, 1, 0, 0}, {3015, -2008, S, 1, 0, 0}, {3016, -2004, S, 1, 0, 0}, {3017, -2002, S, 1, 0, 0},
    {3018, -1, S, 1, 0, 0},    {3021, -18, S, 1, 0, 0},   {3022, 18, S, 1, 0, 0},
    {3025, 2, S, 2, 0, 0},     {3026, 4, S, 4, 0, 0},     {3027, 8, S, 8, 0, 0},     {3028, 16, S, 16, 0, 0},
};

/* GB/T 28181 "Scale" values, in the order of play codes 13 down to 0. */
constexpr double kScales[] = {16, 8, 4, 2, 1, 0.5, 0.25, -0.25, -0.5, -1, -2, -4, -8, -16};

/* Codes that stand for several types and so fix their own relation. */
bool IsMixedCode(uint32_t u32Code)
{
    // Code 11 belongs here although it selects no mask bit, so a search that names it together
    // with IE 884 is refused just like one with code 3.
    return u32Code == 3 || u32Code == 4 || u32Code == 10 || u32Code == 11 || u32Code == 15;
}

} // namespace

// Linear search over the static table, so the returned row stays valid for the life of the process
// and is not to be freed. The codes have gaps: 18 to 21, for example, give nullptr.
const VMP_PLAY_CMD_INFO_S *VMP_VodPlayCmdInfo(uint32_t u32Cmd)
{
    for (const VMP_PLAY_CMD_INFO_S &stRow : kPlayCmds)
        if (stRow.u32Cmd == u32Cmd)
            return &stRow;
    return nullptr;
}

// Example: from {3029, 3003}, code 13 hands over 2016 and leaves {13, 2016}; code 100 hands over 0
// and leaves {100, 2016}; code 101 then hands over 2016 again and leaves {101, 2016}.
uint32_t VMP_VodPlayCmdApply(VMP_VOD_PLAY_STATE_S *pstState, uint32_t u32Cmd, VMP_VOD_PLAY_STEP_S *pstStep)
{
    if (pstState == nullptr || pstStep == nullptr)
        return BP_E_NULL;
    const VMP_PLAY_CMD_INFO_S *pstInfo = VMP_VodPlayCmdInfo(u32Cmd);
    // Both refusals come before the first write, so neither the state nor the step is half filled.
    if (pstInfo == nullptr)
        return BP_E_PARAM;
    pstStep->u8Kind = pstInfo->u8Kind;
    pstStep->u8Weight = pstInfo->u8Weight;
    // The resume row itself holds 0; the speed has to come from the state, which pause left alone.
    pstStep->s32Speed = pstInfo->u8Kind == VMP_PLAY_KIND_RESUME ? pstState->s32LastSpeed : pstInfo->s32Speed;
    // Code 105 has this flag clear, unlike 102 to 104, so its 3002 becomes the value a later 101
    // hands over.
    if (!pstInfo->u8KeepSpeed)
        pstState->s32LastSpeed = pstInfo->s32Speed;
    // After code 104 the state still names the command before it.
    if (!pstInfo->u8KeepCmd)
        pstState->u32CurCmd = u32Cmd;
    return BP_OK;
}

// Exact comparison of doubles works here because every listed scale is a binary fraction; a value
// that is merely close falls to the default.
uint32_t VMP_VodScaleToPlayCmd(double dScale, bool bDownload)
{
    if (bDownload) {
        if (dScale == 8)
            return 54;
        if (dScale == 4)
            return 53;
        if (dScale == 2)
            return 52;
        return 51;
    }
    // The position gives the code, so the order and the 14 entries of kScales must stay: index 0
    // (16) gives 13, index 5 (0.5) gives 8, index 13 (-16) gives 0.
    for (uint32_t i = 0; i < sizeof(kScales) / sizeof(kScales[0]); ++i)
        if (dScale == kScales[i])
            return 13 - i;
    // Code 9 is normal forward play; 0, 3 and NaN all end here.
    return 9;
}

uint32_t VMP_VodSearchRecType(const uint32_t *pu32Code, uint32_t u32Num, const uint32_t *pu32Relation,
                              VMP_VOD_REC_FILTER_S *pstOut)
{
    // A null list is fine when the count is 0; the result is then mask 0, no type filter.
    if (pstOut == nullptr || (pu32Code == nullptr && u32Num != 0))
        return BP_E_NULL;
    // Collected in a local, so *pstOut is untouched when a later code is refused.
    VMP_VOD_REC_FILTER_S stFilter{0, VMP_REC_RELATION_ALL};
    for (uint32_t i = 0; i < u32Num; ++i) {
        uint64_t u64Mask = 0;
        if (VMP_RecTypeToMask(pu32Code[i], &u64Mask, nullptr) != BP_OK)
            return BP_E_PARAM;
        if (pu32Relation != nullptr && IsMixedCode(pu32Code[i]))
            return BP_E_PARAM;
        // Masks 0x04 and 0x08 join to 0x0C; a code with mask 0 adds nothing.
        stFilter.u64Mask |= u64Mask;
    }
    if (pu32Relation != nullptr) {
        // Only the low byte counts: 0x101 means "or", 2 means "and".
        stFilter.u32Relation = (*pu32Relation & 0xFF) == 1 ? VMP_REC_RELATION_ANY : VMP_REC_RELATION_ALL;
    } else if (u32Num != 0) {
        // The first code alone decides, so {4, 1} gives "or" and {1, 4} gives "and". The result
        // can be ignored because the loop has already accepted this code.
        bool bAny = false;
        (void)VMP_RecTypeToMask(pu32Code[0], nullptr, &bAny);
        stFilter.u32Relation = bAny ? VMP_REC_RELATION_ANY : VMP_REC_RELATION_ALL;
    }
    *pstOut = stFilter;
    return BP_OK;
}

uint32_t VMP_VodBuildReplayUrl(char *pszUrl, const char *pszAddr, uint16_t u16RtspPort, uint8_t u8ChlIndex,
                               const VMP_TIME_RANGE_S *pstSpan, const uint64_t *pu64Mask,
                               const uint32_t *pu32Relation)
{
    if (pszUrl == nullptr || pszAddr == nullptr)
        return BP_E_NULL;
    // Emptied before the relation is checked, so a refused relation also leaves an empty string;
    // after a null argument the buffer is untouched.
    pszUrl[0] = '\0';
    uint32_t u32Relation = pu32Relation != nullptr ? *pu32Relation : VMP_REC_RELATION_ALL;
    // Checked even when no mask is given and the relation stays out of the URL. The whole word
    // counts here, not the low byte as in VMP_VodSearchRecType: 0x101 is refused.
    if (u32Relation != VMP_REC_RELATION_ALL && u32Relation != VMP_REC_RELATION_ANY)
        return BP_E_PARAM;
    const char *pszRelation = u32Relation == VMP_REC_RELATION_ANY ? "or" : "and";
    const unsigned uPort = u16RtspPort;
    const unsigned uChl = u8ChlIndex;
    int s32Len;
    // Port 554, channel 3, span 100 to 200, mask 12 and relation 1 end in
    // ":554/c3/b100/e200/replay/type12/or/".
    if (pstSpan == nullptr && pu64Mask == nullptr)
        s32Len = snprintf(pszUrl, VMP_REPLAY_URL_MAX, "rtsp://%s:%u/c%u/replay/", pszAddr, uPort, uChl);
    else if (pu64Mask == nullptr)
        s32Len = snprintf(pszUrl, VMP_REPLAY_URL_MAX, "rtsp://%s:%u/c%u/b%u/e%u/replay/", pszAddr, uPort, uChl,
                          static_cast<unsigned>(pstSpan->u32Begin), static_cast<unsigned>(pstSpan->u32End));
    else if (pstSpan == nullptr)
        s32Len = snprintf(pszUrl, VMP_REPLAY_URL_MAX, "rtsp://%s:%u/c%u/replay/type%llu/%s/", pszAddr, uPort, uChl,
                          static_cast<unsigned long long>(*pu64Mask), pszRelation);
    else
        s32Len = snprintf(pszUrl, VMP_REPLAY_URL_MAX, "rtsp://%s:%u/c%u/b%u/e%u/replay/type%llu/%s/", pszAddr,
                          uPort, uChl, static_cast<unsigned>(pstSpan->u32Begin),
                          static_cast<unsigned>(pstSpan->u32End), static_cast<unsigned long long>(*pu64Mask),
                          pszRelation);
    // snprintf returns the length the full text needs without its NUL, so 127 still fits and 128
    // means the last character was cut. A cut URL is wiped rather than handed out.
    if (s32Len < 0 || static_cast<uint32_t>(s32Len) >= VMP_REPLAY_URL_MAX) {
        pszUrl[0] = '\0';
        return BP_E_GENERAL;
    }
    return BP_OK;
}

// Pages count from 0: size 20, page 2 gives entries 40 to 59.
uint32_t VMP_VodPageSpan(uint32_t u32PageSize, uint32_t u32PageNo, uint32_t *pu32First, uint32_t *pu32Last)
{
    if (pu32First == nullptr || pu32Last == nullptr)
        return BP_E_NULL;
    // Widened before multiplying; the largest 32-bit size and page still fit in 64 bits, so the
    // range test below sees the true value.
    uint64_t u64First = static_cast<uint64_t>(u32PageSize) * u32PageNo;
    uint64_t u64Last = u64First + u32PageSize - 1;
    // Size 0 on page 0 makes u64Last wrap, which the size test catches as well. Size 2, page
    // 0x7FFFFFFF ends exactly at UINT32_MAX and is the last page accepted for that size.
    if (u32PageSize <= 1 || u64Last > UINT32_MAX)
        return BP_E_PARAM;
    *pu32First = static_cast<uint32_t>(u64First);
    *pu32Last = static_cast<uint32_t>(u64Last);
    return BP_OK;
}
