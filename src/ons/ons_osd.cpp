/*
 * On-screen displays of a channel: one date-and-time display, one
 * channel-name display and six text displays. Nothing is kept here: every
 * operation reads the channel's displays from "conf" (700, 720), changes
 * them and writes them back (701, 721). Tokens are NNNii: the global
 * channel and the display index (00 date and time, 01 name, 02-07 text).
 */
#include <cstdio>
#include <cstring>

#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_media_internal.h"
#include "src/ons/ons_osd.h"
#include "src/ons/ons_req_util.h"
#include "src/vmp_msg/vmp_msg_chl_cfg.h"
#include "src/vmp_msg/vmp_msg_chl_osd.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"

namespace {

// The fault that SetOSD and CreateOSD answer when ONS_MEDIA_GetOSDPosition refuses the requested
// position.
constexpr uint32_t kPositionRefused = 283;
using ons_fault::kNoConfig;
using ons_fault::kInvalidArgVal;
using ons_fault::kConfigModify;
// CreateOSD answers this fault when the date-and-time display is already enabled, and also when
// the write of the new display fails.
constexpr uint32_t kMaxOsds = 341;
// Stored coordinates run from 0 to 10000 with the origin at the upper left and y growing
// downwards. The SOAP side uses -1 to 1 with y growing upwards, so both conversions flip y.
constexpr uint32_t kScale = 10000;

// Pairs a format text of the SOAP side with the code kept in the configuration. Several texts may
// share a code, so text to code is many-to-one and the way back yields one text per code.
struct FORMAT_ROW_S {
    const char *pszText;
    uint8_t u8Code;
};

// Row order matters where a code repeats, since TextOfCode takes the first match. Code 9 stands on
// three rows and reads back as "dd/MM/yyyy", so a display set with "yyyy dd MMMM" is later
// reported with that text.
const FORMAT_ROW_S kDateRows[] = {
    {"yyyy-MM-dd", 3},         {"MM-dd-yyyy", 4},           {"yyyy MM dd", 5},          {"MM dd yyyy", 6},
    {"yyyy MM dd dddd", 7},    {"MM dd yyyy dddd", 8},      {"dd/MM/yyyy", 9},          {"MM/dd/yyyy", 10},
    {"dd MMMM, yyyy", 11},     {"MMMM dd, yyyy", 12},       {"dddd, dd MMMM, yyyy", 13}, {"dddd, MMMM dd, yyyy", 14},
    {"M/d/yyyy", 15},          {"yyyy/MM/dd", 18},          {"yyyy dd MMMM", 9},        {"dddd, yyyy dd MMMM", 9},
};
// Codes 4 and 2 each stand on two rows. The forms with the two-digit hour come first and are the
// ones reported: 4 gives "hh:mm:ss tt" and 2 gives "HH:mm:ss".
const FORMAT_ROW_S kTimeRows[] = {
    {"hh:mm:ss tt", 4}, {"h:mm:ss tt", 4},  {"HH:mm:ss", 2},    {"H:mm:ss", 2},
    {"hh:mm:ss t.t", 3}, {"tt hh:mm:ss", 5}, {"TT hh:mm:ss", 6},
};

/* The row's text of a code, or none. */
template <size_t N>
const char *TextOfCode(const FORMAT_ROW_S (&astRows)[N], uint8_t u8Code)
{
    // Row 0 is tested here and the loop goes on from row 1, which together make one scan in table
    // order.
    if (u8Code == astRows[0].u8Code)
        return astRows[0].pszText;
    for (size_t i = 1; i < N; i++)
        if (astRows[i].u8Code == u8Code)
            return astRows[i].pszText;
    // No row has the code. The public wrappers turn this into their default text, so their callers
    // never get null.
    return nullptr;
}

/* The code of a row's text: true and the code, or false. */
template <size_t N>
bool CodeOfText(const FORMAT_ROW_S (&astRows)[N], const char *pszText, uint8_t *pu8Code)
{
    // The match is exact and case-sensitive, so "hh:mm:ss" does not match "HH:mm:ss". When nothing
    // matches, the caller's code is left as it was.
    for (size_t i = 0; i < N; i++)
        if (strcmp(astRows[i].pszText, pszText) == 0) {
            *pu8Code = astRows[i].u8Code;
            return true;
        }
    return false;
}

// One text display as it travels between ReadTexts and WriteTexts. The defaults describe an empty,
// disabled slot, which is what WriteTexts sends for slots that were not filled.
struct TEXT_SLOT_S {
    uint32_t u32Enable = 0;
    uint32_t u32X = 0;
    uint32_t u32Y = 0;
    // Taken from u8Attr on reading and put back there on writing; nothing in between changes it.
    uint8_t u8Carried = 0;
    char szText[64] = {};
};

/* One channel's displays, read for a request and dropped after it. */
struct CHL_OSDS_S {
    // Must be set before any read, because each request for the channel copies it to say which
    // channel is meant.
    VMP_RES_CODE_S stCode{};
    // Derived from stCode by the handlers; it supplies the first three digits of the tokens and
    // the channel number in the logs.
    uint32_t u32Chl = 0;
    char szName[64] = {};
    VMP_OSD_ATTR_S stAttr{};
    VMP_TIME_DATE_OSD_S stTime{};
    VMP_NAME_OSD_S stNameOsd{};
    // Number of slots whose enable flag was 1 when read, not the number of slots holding a text.
    // CreateOSD uses it both as the slot to fill and in its limit check.
    uint32_t u32TextCount = 0;
    TEXT_SLOT_S astText[VMP_TEXT_OVERLAY_NUM];
};

// What the channel's OSD capability allows. u32Max counts all displays together, the date and time
// included. In the two masks, bit n set means that the format with code n is supported.
struct OSD_OPTIONS_S {
    bool bDateTime = false;
    uint32_t u32Max = 0;
    uint32_t u32TimeMask = 0;
    uint32_t u32DateMask = 0;
};

// Stamps a request with the service's own internal login instead of the SOAP user's. The handlers
// therefore have to check the user's rights themselves before they come here.
void InnerUser(VMP_USER_LOG_INFO_S *pst)
{
    pst->u32LoginID = ONS_INNER_LOGIN_ID;
    pst->stUserAddr.u16Family = 2;
}

// Fills the name, the common attributes and the date-and-time and name displays from one query.
// The caller's structure is touched only after a good answer, so a failed read leaves its earlier
// values in place.
uint32_t ReadBasic(CHL_OSDS_S *pst)
{
    VMP_OBJ_PTR<VMP_CHANNEL_BASIC_QUERY_MSG_S> pstObj(
        VMP_CreateChannelBasicQryReqMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    // A failed encode may already have allocated pstReqMsg. The response guard does not exist yet
    // at this point, so the message data is freed by hand.
    if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != 0) {
        if (pstObj != nullptr && pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return BP_E_NOMEM;
    }
    InnerUser(pstObj->stUserLog.Body());
    *pstObj->stResCode.Body() = pst->stCode;
    // Declared after pstObj and therefore destroyed before it, so the raw pointer it holds is
    // still valid when its turn comes. Keep this order.
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret =
        ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_CHANNEL_BASIC_QUERY, "conf", ONS_MEDIA_SYNC_WAIT);
    if (u32Ret != 0)
        return u32Ret;
    // The precision of 63 bounds the read as well as the write, so a name that fills its field
    // without a terminator is still copied correctly and cut to 63 characters.
    snprintf(pst->szName, sizeof(pst->szName), "%.*s", 63, pstObj->stChlHeader.Body()->szName);
    pst->stAttr = *pstObj->stOsdAttr.Body();
    pst->stTime = *pstObj->stTimeDateOsd.Body();
    pst->stNameOsd = *pstObj->stNameOsd.Body();
    return 0;
}

// Reads the text displays and closes up the gaps: entries with an empty text are skipped and the
// others take the next slot. With texts in entries 0 and 2, they land in slots 0 and 1 and get
// display indexes 02 and 03.
uint32_t ReadTexts(CHL_OSDS_S *pst)
{
    VMP_OBJ_PTR<VMP_TEXT_OVERLAY_QRY_MSG_S> pstObj(
        VMP_CreateTextOverlayQryMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != 0) {
        if (pstObj != nullptr && pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return BP_E_NOMEM;
    }
    InnerUser(pstObj->stUserLog.Body());
    *pstObj->stResCode.Body() = pst->stCode;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_TEXT_OVERLAY_QRY, "conf", ONS_MEDIA_SYNC_WAIT);
    if (u32Ret != 0)
        return u32Ret;
    uint32_t u32Slot = 0;
    pst->u32TextCount = 0;
    // u32Slot grows at most once per round and so never passes i, which keeps it inside astText.
    for (uint32_t i = 0; i < VMP_TEXT_OVERLAY_NUM; i++) {
        const VMP_TEXT_OVERLAY_S *p = pstObj->stRspTextOverlay.At(i);
        if (p == nullptr || p->szText[0] == '\0')
            continue;
        TEXT_SLOT_S &stSlot = pst->astText[u32Slot++];
        stSlot.u32Enable = p->u32Enable;
        stSlot.u32X = p->u32X;
        stSlot.u32Y = p->u32Y;
        stSlot.u8Carried = p->u8Attr;
        snprintf(stSlot.szText, sizeof(stSlot.szText), "%.*s", 63, p->szText);
        // A disabled entry that still has a text keeps its slot but is not counted.
        if (p->u32Enable == 1 && pst->u32TextCount < VMP_TEXT_OVERLAY_NUM)
            pst->u32TextCount++;
    }
    return 0;
}

// Sends the date-and-time display, the name display and the common attributes as whole blocks,
// with the name in the channel header. Unchanged fields therefore go out with the values that
// ReadBasic put into the structure.
uint32_t WriteBasic(const CHL_OSDS_S &st)
{
    VMP_OBJ_PTR<VMP_CHANNEL_BASIC_CFG_MSG_S> pstObj(
        VMP_CreateChannelBasicCfgReqMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    // The optional blocks are marked present before VMP_Encode_Req and filled after it. A block
    // added to this message needs both steps, in this order.
    pstObj->stTimeDateOsd.u32Present = 1;
    pstObj->stNameOsd.u32Present = 1;
    pstObj->stOsdAttr.u32Present = 1;
    if (VMP_Encode_Req(pstObj.get()) != 0) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        return BP_E_NOMEM;
    }
    InnerUser(pstObj->stUserLog.Body());
    VMP_FillChlHeader(pstObj->stChlHeader.Body(), &st.stCode, st.szName);
    *pstObj->stTimeDateOsd.Body() = st.stTime;
    *pstObj->stNameOsd.Body() = st.stNameOsd;
    *pstObj->stOsdAttr.Body() = st.stAttr;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_CHANNEL_BASIC_CFG, "conf", ONS_MEDIA_SYNC_WAIT);
    // Just this code is logged here; other codes go back unlogged, and the handlers turn each of
    // them into a fault of their own.
    if (u32Ret == BP_E_FAILED)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send set time and channel OSD message.");
    return u32Ret;
}

// Replaces the whole set of text displays, not a single one. A change to one slot must start from
// ReadTexts, or the other texts are overwritten with empty ones.
uint32_t WriteTexts(const CHL_OSDS_S &st)
{
    VMP_OBJ_PTR<VMP_TEXT_OVERLAY_CFG_MSG_S> pstObj(
        VMP_CreateTextOverlayCfgMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    // The number of entries is fixed before encoding; the entries are then reached with At() after
    // it.
    pstObj->stTextOverlay.SetCount(VMP_TEXT_OVERLAY_NUM);
    if (VMP_Encode_Req(pstObj.get()) != 0) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        return BP_E_NOMEM;
    }
    InnerUser(pstObj->stUserLog.Body());
    *pstObj->stResCode.Body() = st.stCode;
    for (uint32_t i = 0; i < VMP_TEXT_OVERLAY_NUM; i++) {
        VMP_TEXT_OVERLAY_S *p = pstObj->stTextOverlay.At(i);
        if (p == nullptr)
            return BP_E_GENERAL;
        const TEXT_SLOT_S &stSlot = st.astText[i];
        // The slot number becomes the stored index, so gaps closed by ReadTexts stay closed after
        // a write.
        p->u8Index = static_cast<uint8_t>(i);
        p->u8Attr = stSlot.u8Carried;
        p->u32Enable = stSlot.u32Enable;
        p->u32X = stSlot.u32X;
        p->u32Y = stSlot.u32Y;
        // The length is that of the message's field, so TEXT_SLOT_S::szText must never be made
        // shorter than it.
        memcpy(p->szText, stSlot.szText, sizeof(p->szText));
    }
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_TEXT_OVERLAY_CFG, "conf", ONS_MEDIA_SYNC_WAIT);
    if (u32Ret == BP_E_FAILED)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send set text OSD message.");
    return u32Ret;
}

/* Both reads; one may fail, not both: 0 or 100. */
uint32_t ReadAll(CHL_OSDS_S *pst)
{
    // The second read runs even if the first one failed. The half that failed keeps the defaults
    // of CHL_OSDS_S: zero positions, an empty name or no counted texts.
    const uint32_t u32Basic = ReadBasic(pst);
    if (u32Basic != 0)
        ONS_LOG(BP_LOG_ERROR, u32Basic, "Get channel[%u]'s TimeOsd and ChannOsd failed.", pst->u32Chl);
    const uint32_t u32Texts = ReadTexts(pst);
    if (u32Texts != 0)
        ONS_LOG(BP_LOG_ERROR, u32Texts, "Get channel[%u]'s TextOsd failed.", pst->u32Chl);
    if (u32Basic != 0 && u32Texts != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_FAILED, "Get no OSDs in Channel[%u].", pst->u32Chl);
        return BP_E_FAILED;
    }
    return 0;
}

// Asks "rm" for the channel's capabilities, unlike the display reads and writes, which go to
// "conf". The mask narrows the query to the OSD part.
uint32_t GetOsdOptions(const VMP_RES_CODE_S &stCode, OSD_OPTIONS_S *pstOut)
{
    VMP_OBJ_PTR<VMP_QRY_CHL_CAP_MSG_S> pstObj(VMP_CreateQryChlCapMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != 0) {
        if (pstObj != nullptr && pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return BP_E_NOMEM;
    }
    InnerUser(pstObj->stUserLog.Body());
    pstObj->stChlHeader.Body()->stResCode = stCode;
    pstObj->stCapMask.Body()->u32CapMask = VMP_CAP_OSD;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_QRY_CHL_CAP, "rm", ONS_MEDIA_SYNC_WAIT);
    if (u32Ret != 0)
        return u32Ret;
    // The answer may come without an OSD block although the request itself succeeded, so the
    // pointer is tested before its fields are used.
    const VMP_OSD_CAP_S *p = pstObj->stOsdCap.Body();
    if (p == nullptr)
        return BP_E_GENERAL;
    *pstOut = {p->u32Cap0 == 1, p->au8Cap20[0], p->u32Cap28, p->u32Cap32};
    return 0;
}

// The coordinates of the SOAP vector are optional and therefore pointers, so each value needs its
// own memory that lasts as long as the answer. Gives null when that memory cannot be had.
float *FloatOf(float f)
{
    auto *p = ONS_SoapZero<float>();
    if (p != nullptr)
        *p = f;
    return p;
}

/* One display in the answer's memory: 0 or 104. */
uint32_t FillDisplay(const CHL_OSDS_S &st, uint32_t u32Index, struct tt__OSDConfiguration *pstOut)
{
    char szToken[16];
    // Three digits of channel and two of index: channel 5 with index 2 gives "00502". The
    // remainder keeps the channel part at three digits, so the token always fits the buffer.
    snprintf(szToken, sizeof(szToken), "%03u%02u", st.u32Chl % 1000, u32Index);
    uint32_t u32X = 0;
    uint32_t u32Y = 0;
    const char *pszText = nullptr;
    bool bName = false;
    if (u32Index == 0) {
        u32X = st.stTime.u32X;
        u32Y = st.stTime.u32Y;
    } else if (u32Index == 1) {
        u32X = st.stNameOsd.u32X;
        u32Y = st.stNameOsd.u32Y;
        pszText = st.szName;
        bName = true;
    } else {
        // Text displays start at index 2, so index 3 is slot 1. The caller must not pass an index
        // above VMP_TEXT_OVERLAY_NUM + 1.
        const TEXT_SLOT_S &stSlot = st.astText[u32Index - 2];
        u32X = stSlot.u32X;
        u32Y = stSlot.u32Y;
        pszText = stSlot.szText;
    }
    auto *pstPos = ONS_SoapZero<struct tt__OSDPosConfiguration>();
    auto *pstVec = ONS_SoapZero<struct tt__Vector>();
    auto *pstText = ONS_SoapZero<struct tt__OSDTextConfiguration>();
    auto *pstExt = ONS_SoapZero<struct tt__OSDTextConfigurationExtension>();
    pstOut->token = ONS_PUB_SoapStrdup(szToken);
    pstOut->VideoSourceConfigurationToken = pstOut->token;
    pstOut->Type = const_cast<char *>("Text");
    // One test covers all the blocks above and the token; it must stay ahead of the first use of
    // any of them.
    if (pstPos == nullptr || pstVec == nullptr || pstText == nullptr || pstExt == nullptr || pstOut->token == nullptr)
        return BP_E_NOMEM;
    // Inverse of ONS_MEDIA_GetOSDPosition. A stored x of 2500 gives 2 * 0.25 - 1 = -0.5, and a
    // stored y of 2500 gives 1 - 0.5 = 0.5, above the centre.
    pstVec->x = FloatOf(2.0f * static_cast<float>(u32X) / kScale - 1.0f);
    pstVec->y = FloatOf(1.0f - 2.0f * static_cast<float>(u32Y) / kScale);
    pstPos->Type = const_cast<char *>("Custom");
    pstPos->Pos = pstVec;
    pstOut->Position = pstPos;
    if (u32Index == 0) {
        pstText->Type = const_cast<char *>("DateAndTime");
        // The texts are literals and are cast only because the SOAP fields are not const; they
        // must not be written to.
        pstText->DateFormat = const_cast<char *>(ONS_MEDIA_OsdDateText(st.stTime.u8DateFormat));
        pstText->TimeFormat = const_cast<char *>(ONS_MEDIA_OsdTimeText(st.stTime.u8TimeFormat));
    } else {
        pstText->Type = const_cast<char *>("Plain");
        // A copy is needed because pszText points into the handler's local structure, which is
        // gone when the answer is sent.
        pstText->PlainText = ONS_PUB_SoapStrdup(pszText);
    }
    // Ready-made XML that tells the client whether this plain text is the channel name or a free
    // text.
    pstExt->__any = const_cast<char *>(bName ? "<tt:ChannelName>true</tt:ChannelName>"
                                             : "<tt:ChannelName>false</tt:ChannelName>");
    pstText->Extension = pstExt;
    pstOut->TextString = pstText;
    return 0;
}

// bBasic tells which of the two writes was tried and so picks the message. pszToken is the OSD
// token in SetOSD but the video source configuration token in CreateOSD.
void LogWriteFailed(uint32_t u32Code, bool bBasic, const char *pszToken)
{
    if (bBasic)
        ONS_LOG(BP_LOG_ERROR, u32Code, "Get configuration[%s]'s TimeOsd and ChannOsd failed.", pszToken);
    else
        ONS_LOG(BP_LOG_ERROR, u32Code, "Get configuration[%s]'s TextOsd failed.", pszToken);
}

/* The channel's displays for an OSD token: 0, 292 or 321. */
uint32_t ReadByToken(const char *pszToken, CHL_OSDS_S *pst, uint32_t *pu32Index, bool bDelete)
{
    // Fills stCode and the display index together. A refused token passes its own code on to the
    // client, without any query being sent.
    const uint32_t u32Ret = ONS_MEDIA_ParseOsdToken(pszToken, &pst->stCode, pu32Index);
    if (u32Ret != 0)
        return u32Ret;
    // Has to precede ReadAll, whose log lines print the channel.
    pst->u32Chl = ONS_MEDIA_ChlOfResCode(&pst->stCode);
    if (ReadAll(pst) != 0) {
        // bDelete changes nothing but the log text; the result is the same for both callers.
        if (bDelete)
            ONS_LOG(BP_LOG_ERROR, kNoConfig, "Get Osd[%s] failed.", pszToken);
        else
            ONS_LOG(BP_LOG_ERROR, kNoConfig, "Get configuration[%s]'s TimeOsd and ChannOsd failed.", pszToken);
        return kNoConfig;
    }
    return 0;
}

} // namespace

// Turns a SOAP position into stored coordinates. Explicit coordinates come first, and a named
// corner counts only when Pos is absent altogether. On refusal the outputs are left untouched.
uint32_t ONS_MEDIA_GetOSDPosition(const struct tt__OSDPosConfiguration *pstPos, uint32_t *pu32X, uint32_t *pu32Y)
{
    static constexpr struct {
        const char *pszType;
        uint32_t u32X;
        uint32_t u32Y;
    } kCorners[] = {{"UpperLeft", 0, 0}, {"UpperRight", kScale, 0}, {"LowerLeft", 0, kScale}, {"LowerRight", kScale, kScale}};
    // A Pos that lacks x or y matches neither branch and is refused, even if Type names a corner.
    if (pstPos != nullptr && pstPos->Pos != nullptr && pstPos->Pos->x != nullptr && pstPos->Pos->y != nullptr) {
        const float fX = *pstPos->Pos->x;
        const float fY = *pstPos->Pos->y;
        // The limits themselves are allowed, and NaN fails the comparisons. For x = -0.5 the
        // result is 0.25 * 10000 = 2500; for y = 0.5 it is 10000 - 0.75 * 10000 = 2500. Fractions
        // are cut off, not rounded.
        if (fX >= -1 && fX <= 1 && fY >= -1 && fY <= 1) {
            *pu32X = static_cast<uint32_t>((fX + 1) / 2 * kScale);
            *pu32Y = static_cast<uint32_t>(kScale - (fY + 1) / 2 * kScale);
            return 0;
        }
    } else if (pstPos != nullptr && pstPos->Pos == nullptr && pstPos->Type != nullptr) {
        // "Custom" is not among the corners, so it is refused here when it comes without
        // coordinates.
        for (const auto &st : kCorners)
            if (strncmp(pstPos->Type, st.pszType, strlen(st.pszType)) == 0) {
                *pu32X = st.u32X;
                *pu32Y = st.u32Y;
                return 0;
            }
    }
    ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "invalid OSD position.");
    return BP_E_PARAM;
}

// Three outcomes: a known text gives its code, an unknown one gives 3, the code of "yyyy-MM-dd",
// and a missing one gives 0. No row has code 0, so it is later reported with the default text.
uint8_t ONS_MEDIA_OsdDateCode(const char *pszText)
{
    if (pszText == nullptr)
        return 0;
    uint8_t u8Code = 0;
    if (CodeOfText(kDateRows, pszText, &u8Code))
        return u8Code;
    ONS_LOG(BP_LOG_DETAIL, 0, "Use the default date enum.");
    return 3;
}

// Works like ONS_MEDIA_OsdDateCode, with 2, the code of "HH:mm:ss", for an unknown text and 0 for
// a missing one.
uint8_t ONS_MEDIA_OsdTimeCode(const char *pszText)
{
    if (pszText == nullptr)
        return 0;
    uint8_t u8Code = 0;
    if (CodeOfText(kTimeRows, pszText, &u8Code))
        return u8Code;
    ONS_LOG(BP_LOG_DETAIL, 0, "Use the default time enum.");
    return 2;
}

// Never null: a code without a row, such as 0, gives the text of code 3, matching the default that
// ONS_MEDIA_OsdDateCode uses.
const char *ONS_MEDIA_OsdDateText(uint8_t u8Code)
{
    const char *pszText = TextOfCode(kDateRows, u8Code);
    if (pszText != nullptr)
        return pszText;
    ONS_LOG(BP_LOG_DETAIL, 0, "Use the default date format.");
    return "yyyy-MM-dd";
}

// Never null either; the fallback is the text of code 2, the default of ONS_MEDIA_OsdTimeCode.
const char *ONS_MEDIA_OsdTimeText(uint8_t u8Code)
{
    const char *pszText = TextOfCode(kTimeRows, u8Code);
    if (pszText != nullptr)
        return pszText;
    ONS_LOG(BP_LOG_DETAIL, 0, "Use the default time format.");
    return "HH:mm:ss";
}

extern "C" {

int __trt__GetOSDs(struct soap *pstSoap, struct _trt__GetOSDs *pstReq, struct _trt__GetOSDsResponse *pstRsp)
{
    // The memory and result helpers take no soap argument, so the current context is published
    // before any of them is called.
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr || pstReq->ConfigurationToken == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    CHL_OSDS_S st;
    if (ONS_MEDIA_GetResCodeByConfigToken(pstReq->ConfigurationToken, &st.stCode) != 0) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input configtoken[%s].", pstReq->ConfigurationToken);
        return ONS_ProcessResult(kInvalidArgVal);
    }
    st.u32Chl = ONS_MEDIA_ChlOfResCode(&st.stCode);
    if (ReadAll(&st) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Get configuration[%s]'s TimeOsd and ChannOsd failed.",
                pstReq->ConfigurationToken);
        return ONS_ProcessResult(kNoConfig);
    }
    // The date-and-time and name displays are listed whatever their enable flags say. With two
    // enabled texts this gives four entries, whose tokens end in 00 to 03.
    const uint32_t u32Num = 2 + st.u32TextCount;
    auto *pst = ONS_SoapZero<struct tt__OSDConfiguration>(u32Num);
    if (pst == nullptr)
        return ONS_ProcessResult(BP_E_NOMEM);
    for (uint32_t i = 0; i < u32Num; i++)
        if (FillDisplay(st, i, &pst[i]) != 0)
            return ONS_ProcessResult(BP_E_NOMEM);
    // The list is attached once all entries are filled, so a failure on the way leaves the answer
    // empty.
    pstRsp->__sizeOSDs = static_cast<int>(u32Num);
    pstRsp->OSDs = pst;
    return SOAP_OK;
}

int __trt__GetOSD(struct soap *pstSoap, struct _trt__GetOSD *pstReq, struct _trt__GetOSDResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr || pstReq->OSDToken == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    CHL_OSDS_S st;
    uint32_t u32Index = 0;
    // The token alone yields both the channel and the display index; the request carries no
    // configuration token.
    uint32_t u32Ret = ONS_MEDIA_ParseOsdToken(pstReq->OSDToken, &st.stCode, &u32Index);
    if (u32Ret != 0)
        return ONS_ProcessResult(u32Ret);
    st.u32Chl = ONS_MEDIA_ChlOfResCode(&st.stCode);
    /* Only the message of the display asked for must answer. */
    u32Ret = u32Index <= 1 ? ReadBasic(&st) : ReadTexts(&st);
    // Whatever the query returned, the client gets kNoConfig; the display index just picks the log
    // line.
    if (u32Ret != 0) {
        if (u32Index <= 1)
            ONS_LOG(BP_LOG_ERROR, kNoConfig, "Get OSD[%s]'s TimeOsd and ChannOsd failed.", pstReq->OSDToken);
        else
            ONS_LOG(BP_LOG_ERROR, kNoConfig, "Get OSD[%s]'s TextOsd failed.", pstReq->OSDToken);
        return ONS_ProcessResult(kNoConfig);
    }
    auto *pst = ONS_SoapZero<struct tt__OSDConfiguration>();
    if (pst == nullptr || FillDisplay(st, u32Index, pst) != 0)
        return ONS_ProcessResult(BP_E_NOMEM);
    pstRsp->OSD = pst;
    return SOAP_OK;
}

// Changes one existing display by reading the channel's displays, altering one of them in memory
// and writing back the message it belongs to. A request that changes nothing succeeds without a
// write.
int __trt__SetOSD(struct soap *pstSoap, struct _trt__SetOSD *pstReq, struct _trt__SetOSDResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr || pstReq->OSD == nullptr || pstReq->OSD->token == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input param.");
        return ONS_ProcessResult(kInvalidArgVal);
    }
    const struct tt__OSDConfiguration *pstOsd = pstReq->OSD;
    CHL_OSDS_S st;
    uint32_t u32Index = 0;
    uint32_t u32Ret = ReadByToken(pstOsd->token, &st, &u32Index, false);
    if (u32Ret != 0)
        return ONS_ProcessResult(u32Ret);
    // These zeros, the upper left corner, are what gets stored when the request has no Position.
    uint32_t u32X = 0;
    uint32_t u32Y = 0;
    if (pstOsd->Position != nullptr && ONS_MEDIA_GetOSDPosition(pstOsd->Position, &u32X, &u32Y) != 0)
        return ONS_ProcessResult(kPositionRefused);
    const struct tt__OSDTextConfiguration *pstText = pstOsd->TextString;
    // Selects the write at the end: the date-and-time and name displays share one message, the
    // texts have another.
    bool bBasic = true;
    if (u32Index == 0) {
        const uint8_t u8Date = ONS_MEDIA_OsdDateCode(pstText != nullptr ? pstText->DateFormat : nullptr);
        const uint8_t u8Time = ONS_MEDIA_OsdTimeCode(pstText != nullptr ? pstText->TimeFormat : nullptr);
        VMP_TIME_DATE_OSD_S &stT = st.stTime;
        // Codes are compared, not texts, so switching between two texts that share a code counts
        // as no change.
        if (stT.u32X == u32X && stT.u32Y == u32Y && stT.u8DateFormat == u8Date && stT.u8TimeFormat == u8Time)
            return SOAP_OK;
        // Positional: the time code comes before the date code. Both are uint8_t, so the compiler
        // would not notice a swap. u32Carried goes back as it was read.
        stT = {1, stT.u32Carried, u32X, u32Y, u8Time, u8Date, {}};
    } else if (u32Index == 1) {
        const char *pszName = pstText != nullptr && pstText->PlainText != nullptr ? pstText->PlainText : "";
        // Compares the 63 characters that can be stored, so a longer name with the same beginning
        // counts as unchanged.
        if (st.stNameOsd.u32X == u32X && st.stNameOsd.u32Y == u32Y && strncmp(st.szName, pszName, 63) == 0)
            return SOAP_OK;
        st.stNameOsd = {1, u32X, u32Y};
        snprintf(st.szName, sizeof(st.szName), "%.*s", 63, pszName);
    } else {
        bBasic = false;
        TEXT_SLOT_S &stSlot = st.astText[u32Index - 2];
        // A missing text is treated as an empty one, as for the channel name above.
        const char *pszPlain = pstText != nullptr && pstText->PlainText != nullptr ? pstText->PlainText : "";
        if (stSlot.u32X == u32X && stSlot.u32Y == u32Y && strncmp(stSlot.szText, pszPlain, 63) == 0)
            return SOAP_OK;
        // Setting a text also switches its display on. u8Carried is left alone and returns as it
        // was read.
        stSlot.u32Enable = 1;
        stSlot.u32X = u32X;
        stSlot.u32Y = u32Y;
        snprintf(stSlot.szText, sizeof(stSlot.szText), "%.*s", 63, pszPlain);
    }
    u32Ret = bBasic ? WriteBasic(st) : WriteTexts(st);
    if (u32Ret != 0) {
        LogWriteFailed(kConfigModify, bBasic, pstOsd->token);
        return ONS_ProcessResult(kConfigModify);
    }
    return SOAP_OK;
}

// Enables a date-and-time, text or channel-name display, chosen by the type asked for and the room
// left, and answers the token built from the chosen index. Nothing is written until the choice is
// made.
int __trt__CreateOSD(struct soap *pstSoap, struct _trt__CreateOSD *pstReq, struct _trt__CreateOSDResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    // Position is mandatory here, whereas SetOSD accepts a request without one.
    if (pstReq == nullptr || pstRsp == nullptr || pstReq->OSD == nullptr ||
        pstReq->OSD->VideoSourceConfigurationToken == nullptr || pstReq->OSD->Position == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input param.");
        return ONS_ProcessResult(kInvalidArgVal);
    }
    const struct tt__OSDConfiguration *pstOsd = pstReq->OSD;
    CHL_OSDS_S st;
    if (ONS_MEDIA_GetResCodeByConfigToken(pstOsd->VideoSourceConfigurationToken, &st.stCode) != 0)
        return ONS_ProcessResult(kInvalidArgVal);
    st.u32Chl = ONS_MEDIA_ChlOfResCode(&st.stCode);
    OSD_OPTIONS_S stOpt;
    // Needed before the choice below, because the total number of displays limits how many texts
    // may be added.
    if (GetOsdOptions(st.stCode, &stOpt) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Channel[%d] get Config OSD options failed.", st.u32Chl);
        return ONS_ProcessResult(kNoConfig);
    }
    if (ReadAll(&st) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Channel[%d] get configuration TimeOsd and ChannOsd failed.", st.u32Chl);
        return ONS_ProcessResult(kNoConfig);
    }
    uint32_t u32X = 0;
    uint32_t u32Y = 0;
    if (ONS_MEDIA_GetOSDPosition(pstOsd->Position, &u32X, &u32Y) != 0)
        return ONS_ProcessResult(kPositionRefused);
    const struct tt__OSDTextConfiguration *pstText = pstOsd->TextString;
    // These defaults describe the channel-name display, the last resort; the other two branches
    // override what differs for them.
    uint32_t u32Index = 1;
    bool bBasic = true;
    if (pstText != nullptr && pstText->Type != nullptr && strncmp(pstText->Type, "DateAndTime", 11) == 0) {
        // A channel has a single date-and-time display, so a second one is refused rather than
        // replacing the first.
        if (st.stTime.u32Enable == 1) {
            ONS_LOG(BP_LOG_ERROR, kMaxOsds, "Channel[%d]'s time osd is already exist.", st.u32Chl);
            return ONS_ProcessResult(kMaxOsds);
        }
        st.stTime.u32Enable = 1;
        st.stTime.u32X = u32X;
        st.stTime.u32Y = u32Y;
        // A format that is left out keeps the one read from the configuration; SetOSD stores 0 in
        // that case.
        if (pstText->DateFormat != nullptr)
            st.stTime.u8DateFormat = ONS_MEDIA_OsdDateCode(pstText->DateFormat);
        if (pstText->TimeFormat != nullptr)
            st.stTime.u8TimeFormat = ONS_MEDIA_OsdTimeCode(pstText->TimeFormat);
        u32Index = 0;
    } else if (st.u32TextCount < VMP_TEXT_OVERLAY_NUM && st.u32TextCount + 2 < stOpt.u32Max) {
        // The 2 in the limit stands for the date-and-time and name displays. With a maximum of 6,
        // a fourth text is accepted since 3 + 2 < 6, but a fifth is not since 4 + 2 = 6.
        TEXT_SLOT_S &stSlot = st.astText[st.u32TextCount];
        stSlot.u32Enable = 1;
        stSlot.u32X = u32X;
        stSlot.u32Y = u32Y;
        if (pstText != nullptr && pstText->PlainText != nullptr)
            snprintf(stSlot.szText, sizeof(stSlot.szText), "%.*s", 63, pstText->PlainText);
        // Taken before the count goes up, so that it names the slot just filled: a count of 3
        // means slot 3 and index 5.
        u32Index = st.u32TextCount + 2;
        st.u32TextCount++;
        bBasic = false;
    } else {
        /* No text slot free: the request takes the channel-name display. */
        st.stNameOsd = {1, u32X, u32Y};
        // Without a plain text the display is enabled with the name the channel already has.
        if (pstText != nullptr && pstText->PlainText != nullptr)
            snprintf(st.szName, sizeof(st.szName), "%.*s", 63, pstText->PlainText);
    }
    const uint32_t u32Ret = bBasic ? WriteBasic(st) : WriteTexts(st);
    if (u32Ret != 0) {
        LogWriteFailed(kMaxOsds, bBasic, pstOsd->VideoSourceConfigurationToken);
        return ONS_ProcessResult(kMaxOsds);
    }
    char szToken[16];
    // Must keep the layout that FillDisplay uses, so that the client finds the same token in
    // GetOSDs. Channel 12 with index 5 gives "01205".
    snprintf(szToken, sizeof(szToken), "%03u%02u", st.u32Chl % 1000, u32Index);
    pstRsp->OSDToken = ONS_PUB_SoapStrdup(szToken);
    return ONS_ProcessResult(pstRsp->OSDToken == nullptr ? static_cast<uint32_t>(BP_E_NOMEM) : 0u);
}

// Deleting means clearing the enable flag and writing the display back; position, format and text
// are kept. A display that is not enabled is reported as missing.
int __trt__DeleteOSD(struct soap *pstSoap, struct _trt__DeleteOSD *pstReq, struct _trt__DeleteOSDResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr || pstReq->OSDToken == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input param.");
        return ONS_ProcessResult(kInvalidArgVal);
    }
    CHL_OSDS_S st;
    uint32_t u32Index = 0;
    uint32_t u32Ret = ReadByToken(pstReq->OSDToken, &st, &u32Index, true);
    if (u32Ret != 0)
        return ONS_ProcessResult(u32Ret);
    if (u32Index == 0) {
        if (st.stTime.u32Enable != 1) {
            ONS_LOG(BP_LOG_ERROR, kNoConfig, "Channel[%u] have no time osd.", st.u32Chl);
            return ONS_ProcessResult(kNoConfig);
        }
        // The name display and the common attributes go out in the same message with the values
        // just read.
        st.stTime.u32Enable = 0;
        u32Ret = WriteBasic(st);
    } else if (u32Index == 1) {
        if (st.stNameOsd.u32Enable != 1) {
            ONS_LOG(BP_LOG_ERROR, kNoConfig, "Channel[%u] have no name osd.", st.u32Chl);
            return ONS_ProcessResult(kNoConfig);
        }
        st.stNameOsd.u32Enable = 0;
        u32Ret = WriteBasic(st);
    } else {
        TEXT_SLOT_S &stSlot = st.astText[u32Index - 2];
        if (stSlot.u32Enable != 1) {
            ONS_LOG(BP_LOG_ERROR, kNoConfig, "TextOsd[%u] of Channel[%u] does not exist.", u32Index - 2, st.u32Chl);
            return ONS_ProcessResult(kNoConfig);
        }
        // The text stays in its slot. As ReadTexts skips only empty texts, the slot remains
        // occupied and the texts behind it keep their indexes, and with them their tokens.
        stSlot.u32Enable = 0;
        u32Ret = WriteTexts(st);
        if (u32Ret != 0)
            ONS_LOG(BP_LOG_ERROR, kNoConfig, "Delete OSD[%s] TextOsd failed.", pstReq->OSDToken);
    }
    // Every failed write reaches the client as kNoConfig, whichever message it was.
    return ONS_ProcessResult(u32Ret != 0 ? kNoConfig : 0);
}

int __trt__GetOSDOptions(struct soap *pstSoap, struct _trt__GetOSDOptions *pstReq,
                         struct _trt__GetOSDOptionsResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr || pstReq->ConfigurationToken == nullptr)
        return ONS_ProcessResult(kInvalidArgVal);
    VMP_RES_CODE_S stCode{};
    if (ONS_MEDIA_GetResCodeByConfigToken(pstReq->ConfigurationToken, &stCode) != 0) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input configtoken[%s].", pstReq->ConfigurationToken);
        return ONS_ProcessResult(kInvalidArgVal);
    }
    OSD_OPTIONS_S stOpt;
    if (GetOsdOptions(stCode, &stOpt) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoConfig, "Get Config[%s]'s OSD options failed.", pstReq->ConfigurationToken);
        return ONS_ProcessResult(kNoConfig);
    }
    auto *pstOpt = ONS_SoapZero<struct tt__OSDConfigurationOptions>();
    auto *pstMax = ONS_SoapZero<struct tt__MaximumNumberOfOSDs>();
    auto *pstTextOpt = ONS_SoapZero<struct tt__OSDTextOptions>();
    auto **ppszTypes = ONS_SoapZero<char *>(1);
    auto **ppszPos = ONS_SoapZero<char *>(5);
    auto **ppszTextTypes = ONS_SoapZero<char *>(2);
    // The two format lists get room for their whole tables, so the filtering below cannot overrun
    // them.
    auto **ppszDates = ONS_SoapZero<char *>(sizeof(kDateRows) / sizeof(kDateRows[0]));
    auto **ppszTimes = ONS_SoapZero<char *>(sizeof(kTimeRows) / sizeof(kTimeRows[0]));
    auto *ps32Dt = ONS_SoapZero<int>(2);
    if (pstOpt == nullptr || pstMax == nullptr || pstTextOpt == nullptr || ppszTypes == nullptr || ppszPos == nullptr ||
        ppszTextTypes == nullptr || ppszDates == nullptr || ppszTimes == nullptr || ps32Dt == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return ONS_ProcessResult(BP_E_NOMEM);
    }
    // Splits the total: with a maximum of 8 and date and time supported, the two numbers are 1 and
    // 7. The second covers the channel name as well as the free texts.
    ps32Dt[0] = stOpt.bDateTime ? 1 : 0;
    ps32Dt[1] = static_cast<int>(stOpt.u32Max) - ps32Dt[0];
    pstMax->Total = static_cast<int>(stOpt.u32Max);
    // Date, Time and DateAndTime point to the same number, so changing one of them through its
    // pointer changes all three.
    pstMax->Date = &ps32Dt[0];
    pstMax->Time = &ps32Dt[0];
    pstMax->DateAndTime = &ps32Dt[0];
    pstMax->PlainText = &ps32Dt[1];
    ppszTypes[0] = const_cast<char *>("Text");
    int i = 0;
    // Five names for the five entries allocated above; the count given to pstOpt below must change
    // with them.
    for (const char *psz : {"Custom", "UpperLeft", "UpperRight", "LowerLeft", "LowerRight"})
        ppszPos[i++] = const_cast<char *>(psz);
    ppszTextTypes[0] = const_cast<char *>("Plain");
    ppszTextTypes[1] = const_cast<char *>("DateAndTime");
    int s32Dates = 0;
    // Offers a format when the bit of its code is set; code 9, for example, needs mask 0x200. The
    // test against 32 keeps the shift within the mask's width. The two excluded texts share code 9
    // with "dd/MM/yyyy", which stands for it alone.
    for (const FORMAT_ROW_S &st : kDateRows)
        if (st.u8Code < 32 && (stOpt.u32DateMask & (1u << st.u8Code)) != 0 && strcmp(st.pszText, "yyyy dd MMMM") != 0 &&
            strcmp(st.pszText, "dddd, yyyy dd MMMM") != 0)
            ppszDates[s32Dates++] = const_cast<char *>(st.pszText);
    int s32Times = 0;
    // Same filter for the times. The excluded texts are the second rows of codes 4 and 2, so each
    // supported code is offered once, with the text that GetOSD would report.
    for (const FORMAT_ROW_S &st : kTimeRows)
        if (st.u8Code < 32 && (stOpt.u32TimeMask & (1u << st.u8Code)) != 0 && strcmp(st.pszText, "h:mm:ss tt") != 0 &&
            strcmp(st.pszText, "H:mm:ss") != 0)
            ppszTimes[s32Times++] = const_cast<char *>(st.pszText);
    *pstTextOpt = {2, ppszTextTypes, nullptr, s32Dates, ppszDates, s32Times, ppszTimes, nullptr};
    *pstOpt = {pstMax, 1, ppszTypes, 5, ppszPos, pstTextOpt};
    // Attached last, so the earlier error returns leave the answer without options.
    pstRsp->OSDOptions = pstOpt;
    return SOAP_OK;
}

} // extern "C"
