/*
 * Media client, on-screen display (trt): the camera's OSDs read into a
 * channel's OSD settings and changed settings applied back one OSD at a
 * time (create, modify or delete), with the position, colour and font-size
 * conversions between the recorder's settings and ONVIF.
 */
#include <strings.h>

#include <cmath>
#include <cstring>

#include "platform/cfg/cfg.h"
#include "src/conf/conf_main.h"
#include "src/oag/onvif/oag_onvif_internal.h"

namespace {

// Colour space URI for both directions: sent with the font colour in OAG_Onvif_Media_SetOSD and
// compared with the camera's offer in OAG_Onvif_Media_GetOSDCapability.
const char kYCbCrSpace[] = "http://www.onvif.org/ver10/colorspace/YCbCr";

// Pairs a recorder format code with an ONVIF format text. One code may have several rows, so the
// order of rows in a table matters when a code is turned into text.
struct FormatRow {
    uint8_t u8Code;
    const char *pszText;
};

// A non-owning view of a row array. It lets tables of different lengths go through the same two
// lookups, and the rows must outlive it.
struct FormatTable {
    const FormatRow *pstRows;
    size_t ulNum;
};
// Deduces the row count from the array type, so adding a row to a table needs no separate count to
// be updated.
template <size_t N>
constexpr FormatTable Table(const FormatRow (&aRows)[N])
{
    return {aRows, N};
}

/* The first row of a code is what is written; every row is read. */
const FormatRow kTimeFormats[] = {
    {4, "hh:mm:ss tt"}, {4, "h:mm:ss tt"}, {2, "HH:mm:ss"}, {2, "H:mm:ss"},
    {3, "hh:mm:ss t.t"}, {5, "tt hh:mm:ss"}, {6, "TT hh:mm:ss"},
};
/* Date formats: the ONVIF camera kind's. */
const FormatRow kDateFormatsA[] = {
    {3, "yyyy-MM-dd"},         {4, "MM-dd-yyyy"},      {5, "yyyy MM dd"},          {6, "MM dd yyyy"},
    {7, "yyyy MM dd dddd"},    {8, "MM dd yyyy dddd"}, {9, "dd/MM/yyyy"},          {9, "yyyy dd MMMM"},
    {9, "dddd, yyyy dd MMMM"}, {10, "MM/dd/yyyy"},     {11, "dd MMMM, yyyy"},      {12, "MMMM dd, yyyy"},
    {13, "dddd, dd MMMM, yyyy"}, {14, "dddd, MMMM dd, yyyy"}, {15, "M/d/yyyy"}, {18, "yyyy/MM/dd"},
};
/* The private camera kind's with a non-zero interface language ... */
const FormatRow kDateFormatsB[] = {
    {9, "dd/MM/yyyy"},     {9, "yyyy dd MMMM"},  {9, "dddd, yyyy dd MMMM"},  {10, "MM/dd/yyyy"},
    {11, "dd MMMM, yyyy"}, {12, "MMMM dd, yyyy"}, {13, "dddd, dd MMMM, yyyy"}, {14, "dddd, MMMM dd, yyyy"},
    {18, "yyyy/MM/dd"},
};
/* ... and with language 0. */
const FormatRow kDateFormatsC[] = {
    {3, "yyyy-MM-dd"}, {4, "MM-dd-yyyy"}, {5, "yyyy MM dd"}, {6, "MM dd yyyy"}, {7, "yyyy MM dd dddd"},
    {8, "MM dd yyyy dddd"},
};

/* The recorder's interface language (record 62); 0 when it cannot be read. */
uint8_t DeviceLanguage()
{
    // Zeroed first, then read from the configuration; a failed read returns 0, which for a private
    // camera selects kDateFormatsC in DateTable.
    CFG_DEV_LANG_S stLang = {};
    if (Cfg_Get(CFG_DEV_LANG_CMD, &stLang) != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get device current lang.");
        return 0;
    }
    return stLang.u8LangId;
}

/* The date table of a camera kind (u8Lang: the language, read once per call). */
FormatTable DateTable(uint32_t u32Private, uint8_t u8Lang)
{
    // The language matters just for the private kind, which is why callers pass 0 without reading
    // it for an ONVIF camera. The three tables accept different codes: code 3 exists in A and C
    // but not in B, code 18 in A and B but not in C.
    if (!u32Private)
        return Table(kDateFormatsA);
    return u8Lang != 0 ? Table(kDateFormatsB) : Table(kDateFormatsC);
}

// Returns the text of the first row with this code, so code 9 gives "dd/MM/yyyy" even where "yyyy
// dd MMMM" was read from the camera. A code outside the table gives nullptr, which the caller can
// leave in an optional gSOAP field to omit the element.
const char *FormatText(const FormatTable &stTable, uint8_t u8Code)
{
    for (size_t i = 0; i < stTable.ulNum; i++)
        if (stTable.pstRows[i].u8Code == u8Code)
            return stTable.pstRows[i].pszText;
    return nullptr;
}

// Exact, case-sensitive match, because "hh:mm:ss tt" and "HH:mm:ss" differ in meaning by case. On
// no match or a null text, *pu8Code keeps its old value; OAG_Onvif_Media_GetOSDsInfo relies on
// that by storing a default before the call.
bool FormatCode(const FormatTable &stTable, const char *pszText, uint8_t *pu8Code)
{
    for (size_t i = 0; i < stTable.ulNum; i++)
        if (pszText && !strcmp(stTable.pstRows[i].pszText, pszText)) {
            *pu8Code = stTable.pstRows[i].u8Code;
            return true;
        }
    return false;
}

/* The prepared parts every OSD of one apply carries. */
struct OsdCommon {
    // Either pointer stays null when the camera does not offer the setting, and gSOAP then leaves
    // the element out of the request. The same objects are shared by the OSDs of one apply, so
    // they must not be changed between calls.
    struct tt__OSDColor *pstFontColor;
    int *ps32FontSize;
};

// Builds a "Custom" position from recorder coordinates. The memory comes from the soap context and
// is released with it, so nothing is freed here; returns nullptr when an allocation fails.
struct tt__OSDPosConfiguration *MakePosition(OAG_SOAP_CTX_S *pstSoap, const OAG_ONVIF_OSD_POS_S &stPos)
{
    auto *pstPos = static_cast<struct tt__OSDPosConfiguration *>(soap_malloc(pstSoap, sizeof(struct tt__OSDPosConfiguration)));
    auto *pstVec = static_cast<struct tt__Vector *>(soap_malloc(pstSoap, sizeof(struct tt__Vector)));
    // tt__Vector holds its coordinates as optional pointers, so the two floats need storage that
    // lasts until the request has been sent. One block serves both.
    auto *pfXY = static_cast<float *>(soap_malloc(pstSoap, 2 * sizeof(float)));
    if (!pstPos || !pstVec || !pfXY)
        return nullptr;
    OAG_Onvif_Media_OsdToVector(stPos, &pfXY[0], &pfXY[1]);
    pstVec->x = &pfXY[0];
    pstVec->y = &pfXY[1];
    pstPos->Type = soap_strdup(pstSoap, "Custom");
    pstPos->Pos = pstVec;
    return pstPos;
}

// Builds the text part shared by the date/time, name and overlay OSDs. The caller fills in the
// fields that belong to the type: TimeFormat and DateFormat for "DateAndTime", PlainText for
// "Plain".
struct tt__OSDTextConfiguration *MakeText(OAG_SOAP_CTX_S *pstSoap, const char *pszType, const OsdCommon &stCommon)
{
    auto *pstText = static_cast<struct tt__OSDTextConfiguration *>(soap_malloc(pstSoap, sizeof(struct tt__OSDTextConfiguration)));
    if (!pstText)
        return nullptr;
    // soap_malloc does not clear memory. Fields not set below must be null, or gSOAP would follow
    // stray pointers while serialising the request.
    memset(pstText, 0, sizeof(*pstText));
    pstText->Type = soap_strdup(pstSoap, pszType);
    pstText->FontColor = stCommon.pstFontColor;
    pstText->FontSize = stCommon.ps32FontSize;
    return pstText;
}

// Creates a text OSD and stores the token from the camera's answer in szToken, so that a later
// apply can address the same OSD. On failure szToken keeps its old content.
uint32_t CreateOsd(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszVsc, struct tt__OSDPosConfiguration *pstPos,
                   struct tt__OSDTextConfiguration *pstText, char szToken[64])
{
    struct tt__OSDConfiguration stOsd = {};
    stOsd.VideoSourceConfigurationToken = soap_strdup(pstSoap, pszVsc);
    stOsd.Type = soap_strdup(pstSoap, "Text");
    stOsd.Position = pstPos;
    stOsd.TextString = pstText;
    // The token goes out empty for a new OSD. When ModifyOsd falls back to this method, it carries
    // the token the recorder had stored.
    stOsd.token = soap_strdup(pstSoap, szToken);
    struct _trt__CreateOSD stReq = {&stOsd};
    struct _trt__CreateOSDResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__CreateOSD(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_SOAP_PRINT_ERR(pstSoap, "[err:%d]Failed to create osd, url=%s", s32Err, pszUrl);
        return BP_E_GENERAL;
    }
    OAG_Onvif_CopyText(szToken, 64, stRsp.OSDToken);
    return 0;
}

// Changes an existing OSD by reading it, replacing two parts and writing it back. If it cannot be
// read, a new OSD is created instead and szToken is updated, so a token the camera no longer knows
// does not block the apply.
uint32_t ModifyOsd(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszVsc, struct tt__OSDPosConfiguration *pstPos,
                   struct tt__OSDTextConfiguration *pstText, char szToken[64])
{
    struct _trt__GetOSD stGet = {soap_strdup(pstSoap, szToken)};
    struct _trt__GetOSDResponse stGetRsp = {};
    // A failed call and a successful answer without an OSD are treated alike: both lead to
    // CreateOsd, whose result becomes the result of this method.
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetOSD(pstSoap, pszUrl, nullptr, &stGet, &stGetRsp); }) ||
        !stGetRsp.OSD) {
        uint32_t u32Ret = CreateOsd(pstSoap, pszUrl, pszVsc, pstPos, pstText, szToken);
        if (u32Ret)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create OSD while get OSD failed.");
        return u32Ret;
    }
    // Text and position are swapped inside the structure the camera returned, so its token, type
    // and video source reference go back as they were read.
    stGetRsp.OSD->TextString = pstText;
    stGetRsp.OSD->Position = pstPos;
    struct _trt__SetOSD stSet = {stGetRsp.OSD};
    struct _trt__SetOSDResponse stSetRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__SetOSD(pstSoap, pszUrl, nullptr, &stSet, &stSetRsp); });
    if (s32Err) {
        OAG_SOAP_PRINT_ERR(pstSoap, "[err:%d]Failed to set osd, url=%s", s32Err, pszUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

/* One OSD: modify, create, delete or nothing by enable and token. */
uint32_t ProcOsd(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszVsc, uint32_t u32Enable,
                 struct tt__OSDPosConfiguration *pstPos, struct tt__OSDTextConfiguration *pstText, char szToken[64])
{
    // Enabled with a token means the OSD is already on the camera. This test has to come before
    // the next one, which checks just the enable value and would otherwise create a second OSD.
    if (u32Enable == 1 && szToken[0] != '\0')
        return ModifyOsd(pstSoap, pszUrl, pszVsc, pstPos, pstText, szToken);
    if (u32Enable == 1)
        return CreateOsd(pstSoap, pszUrl, pszVsc, pstPos, pstText, szToken);
    // Disabled without a token needs no request and returns 0. Enable values other than 0 and 1
    // also do nothing.
    if (u32Enable == 0 && szToken[0] != '\0') {
        struct _trt__DeleteOSD stReq = {soap_strdup(pstSoap, szToken)};
        struct _trt__DeleteOSDResponse stRsp = {};
        int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__DeleteOSD(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
        if (s32Err) {
            OAG_SOAP_PRINT_ERR(pstSoap, "[err:%d]Failed to delete osd, url=%s", s32Err, pszUrl);
            return BP_E_GENERAL;
        }
        // Cleared after a successful delete so that enabling the OSD again takes the create
        // branch. If the delete fails, the token stays and the next apply can try again.
        szToken[0] = '\0';
    }
    return 0;
}

// Converts a camera position to recorder coordinates. With no position, or a type it does not know
// and no full coordinate pair, *pstOut is left as the caller set it.
void GetOsdPosition(const struct tt__OSDPosConfiguration *pstPos, OAG_ONVIF_OSD_POS_S *pstOut)
{
    if (!pstPos)
        return;
    // Coordinates win over the named type whenever both are present; the corner names are looked
    // at just when x or y is missing.
    if (pstPos->Pos && pstPos->Pos->x && pstPos->Pos->y) {
        OAG_Onvif_Media_OsdFromVector(*pstPos->Pos->x, *pstPos->Pos->y, pstOut);
        return;
    }
    // Corners in recorder units, with 0,0 at the upper left and 10000,10000 at the lower right. A
    // camera reporting "UpperRight" therefore gives {10000, 0}.
    static const struct {
        const char *pszType;
        uint32_t u32X, u32Y;
    } kCorners[] = {{"UpperLeft", 0, 0}, {"UpperRight", 10000, 0}, {"LowerLeft", 0, 10000}, {"LowerRight", 10000, 10000}};
    for (const auto &st : kCorners)
        if (pstPos->Type && !strcmp(pstPos->Type, st.pszType)) {
            *pstOut = {st.u32X, st.u32Y};
            return;
        }
    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "invalid OSD position.");
}

} // namespace

// Maps recorder units, 0 to 10000 from the upper left, to ONVIF's -1 to 1 with y pointing up;
// hence the opposite sign for y. For {200, 200} the result is x = 0.04 - 1 = -0.96 and y = 1 -
// 0.04 = 0.96.
void OAG_Onvif_Media_OsdToVector(const OAG_ONVIF_OSD_POS_S &stPos, float *pfX, float *pfY)
{
    *pfX = 2.0f * float(stPos.u32X) / 10000.0f - 1.0f;
    *pfY = 1.0f - 2.0f * float(stPos.u32Y) / 10000.0f;
}

// Inverse of OAG_Onvif_Media_OsdToVector for coordinates from -1 to 1. For x = 0.5 and y = 0.5 it
// gives 0.75 * 10000 = 7500 and 10000 - 7500 = 2500. The casts drop the fraction instead of
// rounding.
void OAG_Onvif_Media_OsdFromVector(float fX, float fY, OAG_ONVIF_OSD_POS_S *pstPos)
{
    pstPos->u32X = uint32_t((fX + 1.0f) / 2.0f * 10000.0f);
    pstPos->u32Y = uint32_t(10000.0f - (fY + 1.0f) / 2.0f * 10000.0f);
}

// Limited-range conversion on a 0 to 255 scale: black has Y = 16, and greys have Cb = Cr = 128.
// Pure red (255, 0, 0) gives Y = 81.5, Cb = 90.3 and Cr = 239.9. The coefficients must stay
// matched to those in OAG_Onvif_Media_YCbCrToRgb, or colours would drift on every read and apply.
void OAG_Onvif_Media_RgbToYCbCr(uint8_t u8R, uint8_t u8G, uint8_t u8B, float *pfY, float *pfCb, float *pfCr)
{
    *pfY = 0.257f * u8R + 0.504f * u8G + 0.098f * u8B + 16.0f;
    *pfCb = -0.148f * u8R - 0.291f * u8G + 0.439f * u8B + 128.0f;
    *pfCr = 0.439f * u8R - 0.368f * u8G - 0.071f * u8B + 128.0f;
}

// Inverse of OAG_Onvif_Media_RgbToYCbCr. The red example, Y = 81.535, Cb = 90.26, Cr = 239.945,
// gives about 254.9, 0.07 and 0.16, which round back to 255, 0 and 0.
void OAG_Onvif_Media_YCbCrToRgb(float fY, float fCb, float fCr, uint8_t *pu8R, uint8_t *pu8G, uint8_t *pu8B)
{
    auto clamp = [](float f) -> uint8_t {
        // Adds a half so the cast rounds to the nearest integer. The limits are checked before the
        // cast because converting an out-of-range float to uint8_t is undefined.
        f += 0.5f;
        if (f <= 0.0f)
            return 0;
        return f >= 255.0f ? 255 : uint8_t(f);
    };
    *pu8R = clamp(1.164f * (fY - 16.0f) + 1.596f * (fCr - 128.0f));
    *pu8G = clamp(1.164f * (fY - 16.0f) - 0.813f * (fCr - 128.0f) - 0.392f * (fCb - 128.0f));
    *pu8B = clamp(1.164f * (fY - 16.0f) + 2.017f * (fCb - 128.0f));
}

// Turns a level into a size within the camera's range; level 0 is the largest and 3 the smallest.
// For 16 to 64 the range is 48, so levels 0 to 3 give 64, 56, 40 and 32. A reversed range or an
// unknown level is logged and gives 0.
int32_t OAG_Onvif_Media_FontSizeOfLevel(uint8_t u8Level, int32_t s32Min, int32_t s32Max)
{
    if (s32Max < s32Min) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return 0;
    }
    int32_t r = s32Max - s32Min;
    // Integer division, with each step built on the previous one. OAG_Onvif_Media_FontLevelOfSize
    // repeats this formula, and the two must change together for a level to survive being written
    // and read back.
    int32_t s32Small = s32Min + r / 3, s32Medium = s32Small + r / 6, s32Large = s32Medium + r / 3;
    switch (u8Level) {
    case 0:
        return s32Max;
    case 1:
        return s32Large;
    case 2:
        return s32Medium;
    case 3:
        return s32Small;
    default:
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input OSD FontSize Level:%u.", u8Level);
        return 0;
    }
}

// Finds the level whose band holds the size. The comparisons are strict, so a size produced by
// OAG_Onvif_Media_FontSizeOfLevel falls back into its own level: in 16 to 64, 56 is not above 56
// but is above 40, giving 1. When the range is under 6, the small and medium limits coincide and
// level 2 reads back as 3.
uint8_t OAG_Onvif_Media_FontLevelOfSize(int32_t s32Size, int32_t s32Min, int32_t s32Max)
{
    int32_t r = s32Max - s32Min;
    int32_t s32Small = s32Min + r / 3, s32Medium = s32Small + r / 6, s32Large = s32Medium + r / 3;
    return s32Size > s32Large ? 0 : s32Size > s32Medium ? 1 : s32Size > s32Small ? 2 : 3;
}

// Fills pstCfg from the camera's OSD list. pstCap must already hold the result of
// OAG_Onvif_Media_GetOSDCapability, since it decides whether colour and size are taken and which
// formats serve as fallback.
uint32_t OAG_Onvif_Media_GetOSDsInfo(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                     const char *pszVscToken, uint32_t u32Private, const OAG_ONVIF_OSD_CAP_S *pstCap,
                                     OAG_ONVIF_OSD_CFG_S *pstCfg)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszVscToken || !pstCap || !pstCfg) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object", 104);
    if (!pstSoap)
        return BP_E_NOMEM;
    // Read once and kept, because both the date table and the default date code below depend on it
    // and must agree.
    const uint8_t u8Lang = u32Private ? DeviceLanguage() : 0;
    const FormatTable stDates = DateTable(u32Private, u8Lang);
    struct _trt__GetOSDs stReq = {soap_strdup(pstSoap, pszVscToken)};
    struct _trt__GetOSDsResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetOSDs(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_SOAP_PRINT_ERR(pstSoap, "[err:%d]Failed to get OSDs, url=%s", s32Err, pszUrl);
        return BP_E_GENERAL;
    }
    pstCfg->u32Reserved = 0;
    memset(pstCfg->au8Reserved, 0, sizeof(pstCfg->au8Reserved));
    // The recorder keeps one colour and one font size for the whole channel, so they are taken
    // from the first OSD alone, and just if it has a text part.
    if (stRsp.__sizeOSDs > 0 && stRsp.OSDs && stRsp.OSDs[0].TextString) {
        const struct tt__OSDTextConfiguration *pstText = stRsp.OSDs[0].TextString;
        // X, Y and Z carry Y, Cb and Cr in that order. The u32FontColor flag stands for the camera
        // having offered the YCbCr space, which is what makes this conversion applicable.
        if (pstText->FontColor && pstText->FontColor->Color && pstCap->u32FontColor)
            OAG_Onvif_Media_YCbCrToRgb(pstText->FontColor->Color->X, pstText->FontColor->Color->Y,
                                       pstText->FontColor->Color->Z, &pstCfg->u8Red, &pstCfg->u8Green, &pstCfg->u8Blue);
        if (pstText->FontSize && pstCap->u32FontSize) {
            pstCfg->u8FontPoints = uint8_t(*pstText->FontSize);
            pstCfg->u8FontLevel = OAG_Onvif_Media_FontLevelOfSize(*pstText->FontSize, pstCap->s32FontMin, pstCap->s32FontMax);
        }
    }
    // Enable flags and tokens are set for OSDs that are found but not cleared for absent ones, and
    // overlays are appended from the incoming u8TextNum. The caller therefore has to pass a
    // cleared pstCfg to see exactly what the camera has.
    bool bTimeFound = false, bNameTaken = false;
    for (int i = 0; i < stRsp.__sizeOSDs && stRsp.OSDs; i++) {
        const struct tt__OSDConfiguration &stOsd = stRsp.OSDs[i];
        // An entry without a token could not be modified or deleted later, and image OSDs have no
        // counterpart in the settings. Such entries are logged and skipped, and the rest of the
        // list is still read.
        if (!stOsd.token || !stOsd.Type || strcmp(stOsd.Type, "Text") != 0 || !stOsd.TextString ||
            !stOsd.TextString->Type) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
            continue;
        }
        const struct tt__OSDTextConfiguration *pstText = stOsd.TextString;
        if (!strcmp(pstText->Type, "DateAndTime")) {
            bTimeFound = true;
            pstCfg->u32TimeEnable = 1;
            OAG_Onvif_CopyText(pstCfg->szTimeToken, sizeof(pstCfg->szTimeToken), stOsd.token);
            GetOsdPosition(stOsd.Position, &pstCfg->stTimePos);
            // Defaults go in first because FormatCode leaves its output alone on an unknown text.
            // Time code 2 is "HH:mm:ss". Date code 3 is "yyyy-MM-dd", but kDateFormatsB has no
            // code 3, so a private camera with a non-zero language gets 9, "dd/MM/yyyy".
            pstCfg->u8TimeFormat = 2;
            pstCfg->u8DateFormat = u32Private && u8Lang != 0 ? 9 : 3;
            if (pstText->TimeFormat && !FormatCode(Table(kTimeFormats), pstText->TimeFormat, &pstCfg->u8TimeFormat))
                OAG_LOG(BP_LOG_DETAIL, 0, "Invalid input TimeFormat:%s.", pstText->TimeFormat);
            if (pstText->DateFormat && !FormatCode(stDates, pstText->DateFormat, &pstCfg->u8DateFormat))
                OAG_LOG(BP_LOG_DETAIL, 0, "Invalid input DateFormat:%s.", pstText->DateFormat);
        } else if (!strcmp(pstText->Type, "Plain") && pstText->PlainText) {
            // The first plain text in the camera's order becomes the channel name and the
            // following ones become overlays. With four plain texts, the result is one name and
            // three overlays.
            if (!bNameTaken) {
                bNameTaken = true;
                pstCfg->u32NameEnable = 1;
                OAG_Onvif_CopyText(pstCfg->szNameToken, sizeof(pstCfg->szNameToken), stOsd.token);
                OAG_Onvif_CopyText(pstCfg->szChannelName, sizeof(pstCfg->szChannelName), pstText->PlainText);
                GetOsdPosition(stOsd.Position, &pstCfg->stNamePos);
            } else if (pstCfg->u8TextNum < 6) {
                OAG_ONVIF_OSD_TEXT_S &stText = pstCfg->astText[pstCfg->u8TextNum];
                stText.u32Enable = 1;
                stText.u8Reserved = 0;
                OAG_Onvif_CopyText(stText.szText, sizeof(stText.szText), pstText->PlainText);
                OAG_Onvif_CopyText(pstCfg->aszTextToken[pstCfg->u8TextNum], 64, stOsd.token);
                GetOsdPosition(stOsd.Position, &stText.stPos);
                // Raised last, because the text and its token are stored at the same index and
                // must stay paired for OAG_Onvif_Media_SetOSD.
                pstCfg->u8TextNum++;
            }
        } else {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid Text String Type:%s.", pstText->Type);
        }
    }
    // Without a date/time OSD, formats the camera supports are preset for when one is enabled: the
    // lowest set bit of each mask is the code. A time mask of 0x14 has bits 2 and 4, giving code
    // 2. An empty mask leaves the code as it was.
    if (!bTimeFound) {
        for (uint8_t u8Bit = 0; u8Bit < 32 && pstCap->u32TimeMask; u8Bit++)
            if (pstCap->u32TimeMask & (1u << u8Bit)) {
                pstCfg->u8TimeFormat = u8Bit;
                break;
            }
        for (uint8_t u8Bit = 0; u8Bit < 32 && pstCap->u32DateMask; u8Bit++)
            if (pstCap->u32DateMask & (1u << u8Bit)) {
                pstCfg->u8DateFormat = u8Bit;
                break;
            }
        // Two percent in from the upper-left corner on both axes.
        pstCfg->stTimePos = {200, 200};
    }
    return 0;
}

// Applies the date/time OSD, then the channel name, then the overlays, and stops at the first
// failure; what was sent before stays on the camera. Tokens in pstCfg are updated along the way,
// so the caller should keep the structure even after an error, or OSDs already created lose their
// link to the settings.
uint32_t OAG_Onvif_Media_SetOSD(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                const char *pszVscToken, uint32_t u32Private, const OAG_ONVIF_OSD_CAP_S *pstCap,
                                OAG_ONVIF_OSD_CFG_S *pstCfg)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszVscToken || !pstCap || !pstCfg) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object", 104);
    if (!pstSoap)
        return BP_E_NOMEM;
    OsdCommon stCommon = {};
    // Colour is sent just when the capability flag is set. It is prepared once here and shared by
    // the OSDs that follow.
    if (pstCap->u32FontColor) {
        auto *pstColor = static_cast<struct tt__OSDColor *>(soap_malloc(pstSoap, sizeof(struct tt__OSDColor)));
        auto *pstRgb = static_cast<struct tt__Color *>(soap_malloc(pstSoap, sizeof(struct tt__Color)));
        if (!pstColor || !pstRgb)
            return BP_E_NOMEM;
        memset(pstColor, 0, sizeof(*pstColor));
        OAG_Onvif_Media_RgbToYCbCr(pstCfg->u8Red, pstCfg->u8Green, pstCfg->u8Blue, &pstRgb->X, &pstRgb->Y, &pstRgb->Z);
        pstRgb->Colorspace = soap_strdup(pstSoap, kYCbCrSpace);
        pstColor->Color = pstRgb;
        stCommon.pstFontColor = pstColor;
    }
    if (pstCap->u32FontSize) {
        stCommon.ps32FontSize = static_cast<int *>(soap_malloc(pstSoap, sizeof(int)));
        if (!stCommon.ps32FontSize)
            return BP_E_NOMEM;
        *stCommon.ps32FontSize = OAG_Onvif_Media_FontSizeOfLevel(pstCfg->u8FontLevel, pstCap->s32FontMin, pstCap->s32FontMax);
    }

    struct tt__OSDTextConfiguration *pstText = MakeText(pstSoap, "DateAndTime", stCommon);
    if (!pstText)
        return BP_E_NOMEM;
    // The casts are there because gSOAP declares these fields as plain char pointers. The texts
    // are constants, so nothing may write through them.
    pstText->TimeFormat = const_cast<char *>(FormatText(Table(kTimeFormats), pstCfg->u8TimeFormat));
    // The code is looked up in the table of this camera kind and language. For example, code 3 on
    // a private camera with a non-zero language has no row, so the field stays null and the
    // request carries no date format.
    pstText->DateFormat = const_cast<char *>(
        FormatText(DateTable(u32Private, u32Private ? DeviceLanguage() : 0), pstCfg->u8DateFormat));
    if (!pstText->DateFormat)
        OAG_LOG(BP_LOG_DETAIL, 0, "Invalid input DateFormat:%u.", pstCfg->u8DateFormat);
    if (ProcOsd(pstSoap, pszUrl, pszVscToken, pstCfg->u32TimeEnable, MakePosition(pstSoap, pstCfg->stTimePos), pstText,
                pstCfg->szTimeToken)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Proc OSD Config.");
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Set Time OSD.");
        return BP_E_GENERAL;
    }

    /* The channel-name OSD is never deleted: disabled, it shows nothing. */
    pstText = MakeText(pstSoap, "Plain", stCommon);
    if (!pstText)
        return BP_E_NOMEM;
    // A disabled name is sent as an empty text, so the OSD and its token remain in place.
    pstText->PlainText = soap_strdup(pstSoap, pstCfg->u32NameEnable ? pstCfg->szChannelName : "");
    struct tt__OSDPosConfiguration *pstPos = MakePosition(pstSoap, pstCfg->stNamePos);
    // ProcOsd is bypassed because it would delete a disabled OSD. OAG_Onvif_Media_GetOSDsInfo
    // takes the first plain text as the name, so with the name OSD gone an overlay could be read
    // back in its place. A name without a token is created even when disabled.
    uint32_t u32Ret = pstCfg->szNameToken[0] != '\0'
                          ? ModifyOsd(pstSoap, pszUrl, pszVscToken, pstPos, pstText, pstCfg->szNameToken)
                          : CreateOsd(pstSoap, pszUrl, pszVscToken, pstPos, pstText, pstCfg->szNameToken);
    if (u32Ret) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Proc Channel Name OSD Config.");
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Set Name OSD.");
        return u32Ret;
    }

    // The second limit keeps the index inside the six overlay slots whatever u8TextNum says. Each
    // overlay is decided on its own, so a disabled one with a token is deleted while its
    // neighbours are modified or created.
    for (uint8_t i = 0; i < pstCfg->u8TextNum && i < 6; i++) {
        OAG_ONVIF_OSD_TEXT_S &stOverlay = pstCfg->astText[i];
        pstText = MakeText(pstSoap, "Plain", stCommon);
        if (!pstText)
            return BP_E_NOMEM;
        pstText->PlainText = soap_strdup(pstSoap, stOverlay.szText);
        if (ProcOsd(pstSoap, pszUrl, pszVscToken, stOverlay.u32Enable, MakePosition(pstSoap, stOverlay.stPos), pstText,
                    pstCfg->aszTextToken[i])) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Proc OSD Config.");
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Set Text OSD.");
            return BP_E_GENERAL;
        }
    }
    return 0;
}

// Reads the camera's OSD options into two results: pstCap, which the get and set methods use for
// conversions, and pstAbility, which describes the limits. Flags are raised and mask bits added
// but not cleared, so both structures should come in zeroed.
uint32_t OAG_Onvif_Media_GetOSDCapability(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                          const char *pszVscToken, uint32_t u32Private, OAG_ONVIF_OSD_CAP_S *pstCap,
                                          OAG_ONVIF_OSD_ABILITY_S *pstAbility)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszVscToken || !pstCap || !pstAbility) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object", 104);
    if (!pstSoap)
        return BP_E_NOMEM;
    struct _trt__GetOSDOptions stReq = {soap_strdup(pstSoap, pszVscToken)};
    struct _trt__GetOSDOptionsResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetOSDOptions(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_SOAP_PRINT_ERR(pstSoap, "[err:%d]Failed to get OSD Options, url=%s", s32Err, pszUrl);
        return BP_E_GENERAL;
    }
    const struct tt__OSDConfigurationOptions *pstOpt = stRsp.OSDOptions;
    // The maximum counts are needed for everything that follows, and a camera that lists no OSD
    // type has nothing to offer, so either case ends the call with BP_E_PARAM.
    if (!pstOpt || !pstOpt->MaximumNumberOfOSDs || pstOpt->__sizeType < 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get OSD Options Param, url=%s", pszUrl);
        return BP_E_PARAM;
    }
    const struct tt__MaximumNumberOfOSDs *pstMax = pstOpt->MaximumNumberOfOSDs;
    uint32_t u32Overlays = 0;
    if (pstMax->PlainText && *pstMax->PlainText > 0) {
        /* One plain-text OSD is the channel name's; six overlays at most. */
        pstAbility->u32NameOsd = 1;
        // A maximum of 4 leaves 3 overlays beside the name; a maximum of 10 leaves 9, which is cut
        // to 6. The subtraction cannot wrap because the count was checked to be above 0.
        u32Overlays = uint32_t(*pstMax->PlainText - 1) < 6 ? uint32_t(*pstMax->PlainText - 1) : 6;
    }
    if (pstMax->DateAndTime && *pstMax->DateAndTime > 0)
        pstAbility->u32TimeOsd = 1;
    // With 4 plain texts and one date/time OSD this gives 1 + 1 + 3 = 5.
    pstAbility->u8OsdNum = uint8_t(pstAbility->u32NameOsd + pstAbility->u32TimeOsd + u32Overlays);
    pstAbility->u8TextLen = 20;
    if (const struct tt__OSDTextOptions *pstText = pstOpt->TextOption) {
        // The same table choice as in the get and set methods, so a bit in the mask stands for a
        // code they can translate for this camera.
        const FormatTable stDates = DateTable(u32Private, u32Private ? DeviceLanguage() : 0);
        for (int i = 0; i < pstText->__sizeDateFormat && pstText->DateFormat; i++) {
            uint8_t u8Code = 0;
            // Texts missing from the table are skipped. The code is the bit number, so
            // "yyyy-MM-dd" sets bit 3, or 0x08; the highest code in the tables is 18, which fits
            // the 32-bit mask.
            if (FormatCode(stDates, pstText->DateFormat[i], &u8Code))
                pstCap->u32DateMask |= 1u << u8Code;
        }
        for (int i = 0; i < pstText->__sizeTimeFormat && pstText->TimeFormat; i++) {
            uint8_t u8Code = 0;
            // Several texts can share a bit: "hh:mm:ss tt" and "h:mm:ss tt" both have code 4 and
            // set 0x10.
            if (FormatCode(Table(kTimeFormats), pstText->TimeFormat[i], &u8Code))
                pstCap->u32TimeMask |= 1u << u8Code;
        }
        pstAbility->u32DateMask = pstCap->u32DateMask;
        pstAbility->u32TimeMask = pstCap->u32TimeMask;
        if (pstText->FontSizeRange) {
            // pstCap keeps the limits at full width for the level conversions, while pstAbility
            // gets them narrowed to a byte.
            pstCap->u32FontSize = pstAbility->u32FontSize = 1;
            pstCap->s32FontMin = pstText->FontSizeRange->Min;
            pstCap->s32FontMax = pstText->FontSizeRange->Max;
            pstAbility->u8FontMin = uint8_t(pstText->FontSizeRange->Min);
            pstAbility->u8FontMax = uint8_t(pstText->FontSizeRange->Max);
        }
        const struct tt__ColorOptions *pstColor = pstText->FontColor ? pstText->FontColor->Color : nullptr;
        // Just the first colour space offered is looked at, and the comparison ignores case. If it
        // is not YCbCr, the flag stays unset and font colours are neither read nor sent.
        if (pstColor && pstColor->__sizeColorspaceRange > 0 && pstColor->ColorspaceRange &&
            pstColor->ColorspaceRange[0].Colorspace &&
            !strcasecmp(pstColor->ColorspaceRange[0].Colorspace, kYCbCrSpace))
            pstCap->u32FontColor = pstAbility->u32FontColor = 1;
    }
    // Reached once the options have been read, since the failures above return earlier. It is also
    // set when the camera gives no text options.
    pstAbility->u8Flags |= 0x01;
    return 0;
}
