/*
 * RTSP request framing, parsing and response text.
 */
#include "src/ons/ons_rtsp_parse.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "src/ons/ons.h"

namespace {

// Longest value accepted for CSeq and for the headers read through OnsOptHeader. ONS_RTSP_RsqParse
// sizes szTmp as this plus one, so the two must stay tied together for the terminator to fit.
constexpr uint32_t kHeaderValueMax = 127;
constexpr uint32_t kTransportMax = 511;
// Limit for both npt times and for the clock end time. OnsNptTime applies it before any digit is
// read.
constexpr uint32_t kTimeTextMax = 31;
/* The ONVIF streaming feature tag of the audio back channel. */
constexpr char kBackChannelTag[] = "www.onvif.org/ver20/backchannel";
// sizeof counts the terminating NUL, hence the minus one. The Require check in ONS_RTSP_RsqParse
// compares exactly this many characters, so an edit of the tag that changes its length stops the
// build here.
static_assert(sizeof(kBackChannelTag) - 1 == 31);

// One row serves both directions: ONS_RTSP_RsqParse goes from name to enum, ignoring case, and
// ONS_RTSP_MethodName goes from enum to name.
struct OnsRtspMethod {
    const char *pszName;
    ONS_RTSP_METHOD_E enMethod;
};
// Row order does not matter, because the parser compares whole words by length first. SETUP and
// SET_PARAMETER therefore cannot be mistaken for each other. A method added here also belongs in
// the Public text of ONS_RTSP_FillBaseRsp.
const OnsRtspMethod kMethods[] = {
    {"SET_PARAMETER", ONS_RTSP_SET_PARAMETER}, {"OPTIONS", ONS_RTSP_OPTIONS},   {"DESCRIBE", ONS_RTSP_DESCRIBE},
    {"SETUP", ONS_RTSP_SETUP},                 {"PLAY", ONS_RTSP_PLAY},         {"TEARDOWN", ONS_RTSP_TEARDOWN},
    {"PAUSE", ONS_RTSP_PAUSE},                 {"GET_PARAMETER", ONS_RTSP_GET_PARAMETER},
};

// The text repeats the number because ONS_RTSP_BuildRsp prints it directly after "RTSP/1.0 " and
// adds no code of its own.
struct OnsRtspStatus {
    uint16_t u16Code;
    const char *pszText;
};
// A status without a row here cannot be sent: ONS_RTSP_StatusText returns null for it and
// ONS_RTSP_BuildRsp fails.
const OnsRtspStatus kStatus[] = {
    {100, "100 Continue"},
    {200, "200 OK"},
    {201, "201 SuccessCreated"},
    {202, "202 SuccessAccepted"},
    {203, "203 SuccessNoContent"},
    {204, "204 SuccessPartialContent"},
    {250, "250 SuccessLowOnStorage"},
    {300, "300 MultipleChoices"},
    {301, "301 RedirectPermMoved"},
    {302, "302 RedirectTempMoved"},
    {303, "303 RedirectSeeOther"},
    {304, "304 RedirectNotModified"},
    {305, "305 UseProxy"},
    {400, "400 Bad Request"},
    {401, "401 Unauthorized"},
    {402, "402 PaymentRequired"},
    {403, "403 ClientForbidden"},
    {404, "404 ClientNotFound"},
    {405, "405 ClientMethodNotAllowed"},
    {406, "406 NotAcceptable"},
    {407, "407 ProxyAuthenticationRequired"},
    {408, "408 RequestTimeout"},
    {409, "409 ClientConflict"},
    {410, "410 Gone"},
    {411, "411 LengthRequired"},
    {412, "412 PreconditionFailed"},
    {413, "413 RequestEntityTooLarge"},
    {414, "414 RequestURITooLarge"},
    {415, "415 UnsupportedMediaType"},
    {451, "451 ClientParameterNotUnderstood"},
    {452, "452 ClientConferenceNotFound"},
    {453, "453 ClientNotEnoughBandwidth"},
    {454, "454 ClientSessionNotFound"},
    {455, "455 ClientMethodNotValidInState"},
    {456, "456 ClientHeaderFieldNotValid"},
    {457, "457 ClientInvalidRange"},
    {458, "458 ClientReadOnlyParameter"},
    {459, "459 ClientAggregateOptionNotAllowed"},
    {460, "460 ClientAggregateOptionAllowed"},
    {461, "461 ClientUnsupportedTransport"},
    {462, "462 ClientDestinationUnreachable"},
    {500, "500 ServerInternal"},
    {501, "501 ServerNotImplemented"},
    {502, "502 ServerBadGateway"},
    {503, "503 ServerUnavailable"},
    {504, "504 Gateway Time-out"},
    {505, "505 RTSP Version not supported"},
    {551, "551 RAIServerOptionNotSupported"},
};
static_assert(sizeof(kStatus) / sizeof(kStatus[0]) == 48);

// Maps a Scale or Speed value to the play status code stored in u32PlayStatus. Values are kept as
// integers times 100 so that fractions such as 0.25 can be compared exactly.
struct OnsRtspSpeed {
    int32_t s32Value; /* Scale x 100 */
    uint32_t u32Code;
};
// The lookup needs an exact match, so a speed between two rows is refused. For example 0.5 becomes
// 50 and gives 8, -2 becomes -200 and gives 17, while 3 becomes 300 and has no row. Both 1 and 200
// give 9.
const OnsRtspSpeed kSpeeds[] = {
    {25, 7},        {-25, 6},       {50, 8},        {-50, 5},       {100, 9},       {20000, 9},
    {-100, 4},      {-20000, 4},    {200, 22},      {-200, 17},     {400, 23},      {-400, 16},
    {800, 24},      {-800, 15},     {1600, 25},     {-1600, 14},    {20200, 10},    {-20200, 3},
    {20400, 11},    {-20400, 2},    {20800, 12},    {-20800, 1},    {21600, 13},    {-21600, 0},
    {25500, 102},   {-25500, 103},
};

/* Case-insensitive search in a bounded text. */
const char *OnsFindNoCase(std::string_view sv, std::string_view svKey)
{
    if (svKey.size() > sv.size())
        return nullptr;
    // The bound is written as a sum, and the size check above has already ruled out a longer key,
    // so each comparison stays inside the view, which need not be NUL-terminated.
    for (size_t i = 0; i + svKey.size() <= sv.size(); ++i) {
        if (strncasecmp(sv.data() + i, svKey.data(), svKey.size()) == 0)
            return sv.data() + i;
    }
    return nullptr;
}

// Compares against the ASCII range directly, so the result does not depend on the locale and a
// negative char is harmless, unlike with isdigit.
bool OnsIsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/* The first decimal digit run of a text (at most 9 digits, so it fits u32):
 * its value and the position after it, or false. */
bool OnsNumAfter(std::string_view sv, uint32_t *pu32Val, size_t *pulEnd)
{
    size_t i = 0;
    // Leading text that is not a digit is skipped, so "=5000" yields 5000. Callers that need the
    // number at the very start test the first character themselves.
    while (i < sv.size() && !OnsIsDigit(sv[i]))
        ++i;
    if (i == sv.size())
        return false;
    size_t ulRun = 0;
    while (i + ulRun < sv.size() && OnsIsDigit(sv[i + ulRun]))
        ++ulRun;
    // The run is measured first so that an absurdly long number gets its own log line. Runs of 11
    // to 127 digits are refused without a log by the loop below.
    if (ulRun > 127) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_PARAM, "The num-str excend 128.");
        return false;
    }
    uint64_t u64Val = 0;
    size_t ulDigits = 0;
    for (; i < sv.size() && OnsIsDigit(sv[i]); ++i) {
        // Ten digits are let through, since UINT32_MAX has ten. The largest such value,
        // 9999999999, fits the 64-bit sum. Leading zeros count as digits too.
        if (++ulDigits > 10)
            return false;
        u64Val = u64Val * 10 + static_cast<uint64_t>(sv[i] - '0');
    }
    // Sorts out the ten-digit values: 4294967295 passes and 4294967296 is refused. The outputs are
    // written after this point, so a failure leaves them untouched.
    if (u64Val > UINT32_MAX)
        return false;
    *pu32Val = static_cast<uint32_t>(u64Val);
    // The end position is optional; callers that do not look at what follows the number pass null.
    if (pulEnd != nullptr)
        *pulEnd = i;
    return true;
}

/* A whole text of decimal digits that fits u32. */
bool OnsParseU32(std::string_view sv, uint32_t *pu32Val)
{
    size_t ulEnd = 0;
    uint32_t u32Val = 0;
    // OnsNumAfter alone would accept "x12" by skipping the x and "12x" by stopping early. The
    // first-digit test and the end test close both cases.
    if (sv.empty() || !OnsIsDigit(sv[0]) || !OnsNumAfter(sv, &u32Val, &ulEnd) || ulEnd != sv.size())
        return false;
    *pu32Val = u32Val;
    return true;
}

// Copies a view into a C string, cutting it to ulSize - 1 characters and always writing the
// terminator. ulSize must be at least 1, since 0 would wrap around in the subtraction. Callers for
// which a cut value would be wrong check the length beforehand.
void OnsCopy(std::string_view sv, char *pszOut, size_t ulSize)
{
    const size_t ulLen = sv.size() < ulSize - 1 ? sv.size() : ulSize - 1;
    memcpy(pszOut, sv.data(), ulLen);
    pszOut[ulLen] = '\0';
}

/* Value of the header whose line begins with svKey (the first such line):
 * after the name and its blanks up to the CR of a CRLF. False when absent,
 * or (with *pbBroken) when the line has no CRLF. */
bool OnsHeader(std::string_view svText, std::string_view svKey, std::string_view *psvValue, bool *pbBroken)
{
    *pbBroken = false;
    // Starting after the first line feed keeps the request line itself out of the search.
    size_t ulPos = svText.find('\n');
    while (ulPos != std::string_view::npos) {
        const size_t ulLine = ulPos + 1;
        // svKey includes the colon, so the name must be followed by it directly. When the text
        // ends in a line feed, ulLine equals the size and the subtraction gives 0, not a wrapped
        // number.
        if (svText.size() - ulLine >= svKey.size() &&
            strncasecmp(svText.data() + ulLine, svKey.data(), svKey.size()) == 0) {
            size_t ulBegin = ulLine + svKey.size();
            // An empty value is not an error here: for "Session: \r\n" the position stops at the
            // CR, the value becomes an empty view and the result is true. Callers decide whether
            // empty is acceptable.
            while (ulBegin < svText.size() && (svText[ulBegin] == ' ' || svText[ulBegin] == '\t'))
                ++ulBegin;
            const size_t ulCr = svText.find('\r', ulBegin);
            // No CR in the rest of the text means that the value has no end. This is reported as
            // broken rather than absent, so that callers can refuse it instead of treating an
            // optional header as not sent.
            if (ulCr == std::string_view::npos) {
                /* The rest of the line; credentials are never logged. */
                std::string strRest(svText.substr(ulBegin, svText.find('\n', ulBegin) - ulBegin));
                // 13 is the length of "Authorization". Comparing that many characters covers the
                // key with its colon, and the size test keeps the comparison inside shorter keys.
                if (svKey.size() >= 13 && strncasecmp(svKey.data(), "Authorization", 13) == 0)
                    strRest = "(credentials withheld)";
                ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Find %s error,pcParamIndex is %s.", std::string(svKey).c_str(),
                        strRest.c_str());
                *pbBroken = true;
                return false;
            }
            // The bound is tested first because the CR may be the last byte of the text.
            if (ulCr + 1 >= svText.size() || svText[ulCr + 1] != '\n') {
                ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Find %s, but simple verify is error.", std::string(svKey).c_str());
                *pbBroken = true;
                return false;
            }
            *psvValue = svText.substr(ulBegin, ulCr - ulBegin);
            return true;
        }
        // Continues from the start of the line just rejected, so each round moves on by at least
        // one line.
        ulPos = svText.find('\n', ulLine);
    }
    // *pbBroken is still false here, which is how callers tell a missing header from a malformed
    // one.
    return false;
}

/* Logs the field (0 hours, 1 minutes, 2 seconds) that cannot be read from
 * the rest of a time text. */
void OnsHmsFieldFail(int s32Field, std::string_view svAt)
{
    // The view is not NUL-terminated, so it needs a copy before it can be printed with %s.
    const std::string strAt(svAt);
    if (s32Field == 0)
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to get hour, TimeStr is: %s.", strAt.c_str());
    else if (s32Field == 1)
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to get minute, TimeStr is: %s.", strAt.c_str());
    else
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to get second, TimeStr is: %s.", strAt.c_str());
}

/* hours:minutes:seconds, fractions ignored. */
bool OnsHmsToSecond(std::string_view sv, uint32_t *pu32Sec)
{
    uint32_t au32[3] = {0, 0, 0};
    // Each round takes one number off the front and, for the first two, the colon behind it.
    // "1:02:03.5" gives 1, 2 and 3 and leaves ".5", for a result of 3723 seconds.
    for (int i = 0; i < 3; ++i) {
        size_t ulEnd = 0;
        if (sv.empty() || !OnsIsDigit(sv[0]) || !OnsNumAfter(sv, &au32[i], &ulEnd)) {
            OnsHmsFieldFail(i, sv);
            return false;
        }
        sv.remove_prefix(ulEnd);
        if (i < 2) {
            // A missing colon is logged as a failure of the next field, because that is the one
            // which cannot be reached.
            if (sv.empty() || sv[0] != ':') {
                OnsHmsFieldFail(i + 1, sv);
                return false;
            }
            sv.remove_prefix(1);
        }
    }
    // What may follow the seconds is nothing or a fraction; any other tail makes the time invalid.
    if (!sv.empty() && sv[0] != '.')
        return false;
    // Hours have no limit of their own; they are bounded by the 32-bit check below.
    if (au32[1] >= 60 || au32[2] >= 60)
        return false;
    // Hours are widened before multiplying, because a 32-bit product would wrap. The largest time
    // that passes is 1193046:28:15, which is exactly 4294967295 seconds.
    const uint64_t u64Sec = static_cast<uint64_t>(au32[0]) * 3600 + au32[1] * 60 + au32[2];
    if (u64Sec > UINT32_MAX)
        return false;
    *pu32Sec = static_cast<uint32_t>(u64Sec);
    return true;
}

/* Plain seconds, fractions ignored. */
bool OnsPlainSecond(std::string_view sv, uint32_t *pu32Sec)
{
    size_t ulEnd = 0;
    // The number goes straight to the caller's variable, so *pu32Sec may have changed even when
    // the tail then makes the result false.
    if (sv.empty() || !OnsIsDigit(sv[0]) || !OnsNumAfter(sv, pu32Sec, &ulEnd))
        return false;
    // "12" and "12.5" both give 12, while "12s" is refused.
    return ulEnd == sv.size() || sv[ulEnd] == '.';
}

// Reads one end of an npt range. OnsRange picks bHms once for the whole range, so both ends must
// share a form: in "npt=10-0:01:00" the colon selects the clock form and the plain 10 is refused.
bool OnsNptTime(std::string_view sv, bool bHms, uint32_t *pu32Sec)
{
    if (sv.size() > kTimeTextMax)
        return false;
    return bHms ? OnsHmsToSecond(sv, pu32Sec) : OnsPlainSecond(sv, pu32Sec);
}

/* "YYYYMMDDTHHMMSS" (anything after the seconds ignored) as UTC seconds.
 * A valid time before 1970 is the earliest time when bEarliest is set
 * (0, which playback reads as "from the start"): clients whose clock is
 * counted from 1900 open with "clock=19000101T000000Z-". */
bool OnsClockTime(std::string_view sv, uint32_t *pu32Sec, bool bEarliest)
{
    uint32_t u32Date = 0;
    uint32_t u32Time = 0;
    size_t ulEnd = 0;
    // No first-digit test here, unlike for the time part below: text before the date is skipped,
    // which OnsRange relies on when a clock range has no equals sign.
    if (!OnsNumAfter(sv, &u32Date, &ulEnd)) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "ONS_NumStr_GetValue fail.");
        return false;
    }
    if (ulEnd >= sv.size() || (sv[ulEnd] != 'T' && sv[ulEnd] != 't')) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "pcTemp Not equel 'T'.");
        return false;
    }
    sv.remove_prefix(ulEnd + 1);
    // The time digits must follow the T directly. Without the first-digit test, OnsNumAfter would
    // skip over whatever stands between them.
    if (sv.empty() || !OnsIsDigit(sv[0]) || !OnsNumAfter(sv, &u32Time, &ulEnd))
        return false;
    // The digits are split by place value: 20240229 gives year 2024, month 2 and day 29, and
    // 134509 gives 13 hours, 45 minutes and 9 seconds.
    const uint32_t y = u32Date / 10000, mo = u32Date / 100 % 100, d = u32Date % 100;
    const uint32_t h = u32Time / 10000, mi = u32Time / 100 % 100, s = u32Time % 100;
    // February is listed with 29 days; the condition below takes the 29th away again when the year
    // is not a leap year.
    static const uint8_t au8Days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool bLeap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month range has to be tested before the day, since the month indexes the table.
    if (mo < 1 || mo > 12 || d < 1 || d > au8Days[mo - 1] || (mo == 2 && d == 29 && !bLeap) || h > 23 || mi > 59 ||
        s > 59)
        return false;
    // The date has already passed the calendar check, so an impossible day before 1970 is still
    // refused. The split also avoids a negative result from timegm.
    if (y < 1970) {
        if (!bEarliest)
            return false;
        *pu32Sec = 0;
        return true;
    }
    // struct tm counts years from 1900 and months from 0. Zeroing it first leaves the remaining
    // fields, such as the daylight saving flag, defined.
    struct tm stTm {};
    stTm.tm_year = static_cast<int>(y) - 1900;
    stTm.tm_mon = static_cast<int>(mo) - 1;
    stTm.tm_mday = static_cast<int>(d);
    stTm.tm_hour = static_cast<int>(h);
    stTm.tm_min = static_cast<int>(mi);
    stTm.tm_sec = static_cast<int>(s);
    // timegm reads the fields as UTC, so the process time zone has no influence, which mktime
    // would not guarantee.
    const int64_t s64Sec = static_cast<int64_t>(timegm(&stTm));
    // The result is stored in 32 bits, which reach to 2106-02-07 06:28:15 UTC; later times are
    // refused rather than wrapped.
    if (s64Sec < 0 || s64Sec > UINT32_MAX)
        return false;
    *pu32Sec = static_cast<uint32_t>(s64Sec);
    return true;
}

// Fills the npt fields (type 0) or the clock fields (type 1) from a Range value and returns 0 or
// an error code. The fields of the chosen form are zeroed first, so an end of 0 means that no end
// was given. ONS_RTSP_RsqParse turns any error from here into BP_E_GENERAL.
uint32_t OnsRange(std::string_view sv, ONS_RTSP_INFO_S *pstInfo)
{
    if (OnsFindNoCase(sv, "npt") != nullptr) {
        pstInfo->u32RangeType = 0;
        pstInfo->u32NptBegin = 0;
        pstInfo->u32NptEnd = 0;
        // "npt=now-" succeeds with begin and end both 0; the rest of the value is not examined.
        if (OnsFindNoCase(sv, "now") != nullptr)
            return 0;
        const bool bHms = sv.find(':') != std::string_view::npos;
        const size_t ulEq = sv.find('=');
        if (ulEq == std::string_view::npos) {
            ONS_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Invalid input Range[%s].", std::string(sv).c_str());
            return BP_E_PARAM;
        }
        std::string_view svTimes = sv.substr(ulEq + 1);
        // Without a dash the position is npos, and the substr below then takes the whole text as
        // the begin time. The begin is mandatory: "npt=-20" leaves it empty and is refused.
        const size_t ulDash = svTimes.find('-');
        std::string_view svBegin = svTimes.substr(0, ulDash);
        if (!OnsNptTime(svBegin, bHms, &pstInfo->u32NptBegin)) {
            ONS_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Invalid input Range[%s].", std::string(sv).c_str());
            return BP_E_PARAM;
        }
        std::string_view svEnd = ulDash == std::string_view::npos ? std::string_view() : svTimes.substr(ulDash + 1);
        // Anything after a blank behind the end time is dropped before parsing.
        svEnd = svEnd.substr(0, svEnd.find(' '));
        // An open range such as "npt=10-" is valid; the log line is informational and the end
        // stays 0.
        if (svEnd.empty()) {
            ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Input Range[%s] with no end time.", std::string(sv).c_str());
            return 0;
        }
        if (!OnsNptTime(svEnd, bHms, &pstInfo->u32NptEnd)) {
            ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to get npt time, Range is: %s.", std::string(sv).c_str());
            return BP_E_GENERAL;
        }
        return 0;
    }
    if (OnsFindNoCase(sv, "clock") != nullptr) {
        pstInfo->u32RangeType = 1;
        pstInfo->u32ClockBegin = 0;
        pstInfo->u32ClockEnd = 0;
        const size_t ulEq = sv.find('=');
        // Without an equals sign the word "clock" stays in the text, and OnsClockTime skips it on
        // its way to the first digit.
        std::string_view svTimes = ulEq == std::string_view::npos ? sv : sv.substr(ulEq + 1);
        const size_t ulDash = svTimes.find('-');
        if (!OnsClockTime(svTimes.substr(0, ulDash), &pstInfo->u32ClockBegin, true)) {
            ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to trans play begin time to U32.");
            ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to get clock time, Range is %s.", std::string(sv).c_str());
            return BP_E_GENERAL;
        }
        if (ulDash == std::string_view::npos)
            return 0;
        std::string_view svEnd = svTimes.substr(ulDash + 1);
        // Cuts the zone letter and whatever follows it. Without one, npos keeps the whole rest.
        const size_t ulZ = svEnd.find_first_of("Zz");
        svEnd = svEnd.substr(0, ulZ);
        // An end without a T is treated as not given, so "clock=20240101T000000Z-" is an open
        // range with u32ClockEnd left at 0.
        if (svEnd.empty() || svEnd.find_first_of("Tt") == std::string_view::npos)
            return 0;
        // The end is parsed without the earliest rule: a time before 1970 would become 0, which
        // already stands for no end.
        if (svEnd.size() > kTimeTextMax || !OnsClockTime(svEnd, &pstInfo->u32ClockEnd, false)) {
            ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to trans play end time to U32.");
            ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to get clock time, Range is %s.", std::string(sv).c_str());
            return BP_E_GENERAL;
        }
        return 0;
    }
    ONS_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Wrong time range form[%s].", std::string(sv).c_str());
    return BP_E_PARAM;
}

/* "name=first[-second]": the pair; without a second number first + 1.
 * bInterleaved: the pair is the interleaved channels (else client ports). */
bool OnsPortPair(std::string_view svValue, std::string_view svName, bool bInterleaved, uint32_t u32Max,
                 uint32_t au32Out[2])
{
    const char *pcAt = OnsFindNoCase(svValue, svName);
    // An absent parameter is not an error; the caller's pair simply keeps its earlier values.
    if (pcAt == nullptr)
        return true;
    std::string_view sv = svValue.substr(static_cast<size_t>(pcAt - svValue.data()) + svName.size());
    // Limits the search to this parameter. Otherwise, OnsNumAfter could skip from an empty value
    // into the digits of the next one.
    const size_t ulSemi = sv.find(';');
    sv = sv.substr(0, ulSemi);
    uint32_t u32First = 0;
    size_t ulEnd = 0;
    // The view still begins with the equals sign, which OnsNumAfter skips. For
    // "client_port=5000-5001" this reads 5000 and leaves ulEnd on the dash.
    if (!OnsNumAfter(sv, &u32First, &ulEnd) || u32First > u32Max) {
        if (bInterleaved)
            ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Get aulInterleaved[0] fail,trangsport is %s.",
                    std::string(svValue).c_str());
        else
            ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Get aulClientPort[0] fail,trangsport is %s.",
                    std::string(svValue).c_str());
        return false;
    }
    uint32_t u32Second = 0;
    // The bounds test comes first so that the dash and the digit after it can be read. The digit
    // test matters because OnsNumAfter would otherwise skip other characters to find a number.
    if (ulEnd + 1 < sv.size() && sv[ulEnd] == '-' && OnsIsDigit(sv[ulEnd + 1]) &&
        OnsNumAfter(sv.substr(ulEnd + 1), &u32Second, nullptr) && u32Second <= u32Max) {
        au32Out[1] = u32Second;
    } else {
        // A dash with an unusable second number is logged but not refused; the pair then falls
        // back to first + 1, as if the second had been left out.
        if (ulEnd < sv.size() && sv[ulEnd] == '-') {
            if (bInterleaved)
                ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Get aulInterleaved[1] fail,trangsport is %s.",
                        std::string(svValue).c_str());
            else
                ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Get aulClientPort[1] fail,trangsport is %s.",
                        std::string(svValue).c_str());
        }
        // The implied second number must be in range as well, so a lone client port 65535 or a
        // lone channel 255 is refused. At this point nothing has been written to au32Out.
        if (u32First + 1 > u32Max)
            return false;
        au32Out[1] = u32First + 1;
    }
    au32Out[0] = u32First;
    return true;
}

// Fills the transport fields from a Transport value. Only a bad client port or channel pair makes
// it fail; an unusable destination is logged and marked as not given.
bool OnsTransport(std::string_view sv, ONS_RTSP_INFO_S *pstInfo)
{
    pstInfo->u8Tcp = OnsFindNoCase(sv, "RTP/AVP/TCP") != nullptr ? 1 : 0;
    // Unicast is the default: a value that names neither mode counts as unicast.
    pstInfo->u32Unicast = OnsFindNoCase(sv, "multicast") == nullptr ? 1 : 0;
    const char *pcDest = OnsFindNoCase(sv, "destination");
    if (pcDest != nullptr) {
        std::string_view svDest = sv.substr(static_cast<size_t>(pcDest - sv.data()));
        const size_t ulEq = svDest.find('=');
        // A destination without an equals sign becomes an empty view and ends up in the log branch
        // below.
        svDest = ulEq == std::string_view::npos ? std::string_view() : svDest.substr(ulEq + 1);
        svDest = svDest.substr(0, svDest.find(';'));
        char szDest[ONS_RTSP_ADDR_LEN] = {};
        struct in_addr stAddr {};
        pstInfo->u32DestinationGiven = 0;
        // Strictly smaller than the buffer leaves room for the terminator, so OnsCopy cannot cut
        // an address into a different valid one.
        if (!svDest.empty() && svDest.size() < sizeof(szDest)) {
            OnsCopy(svDest, szDest, sizeof(szDest));
            // inet_pton accepts full dotted IPv4 addresses only, so host names and short forms
            // such as "10.1" are refused. It needs a C string, hence the copy in szDest.
            if (inet_pton(AF_INET, szDest, &stAddr) == 1) {
                OnsCopy(svDest, pstInfo->szDestination, sizeof(pstInfo->szDestination));
                pstInfo->u32DestinationGiven = 1;
            }
        }
        if (pstInfo->u32DestinationGiven == 0) {
            // The logged text is capped at 31 characters, since the client chooses its length.
            const std::string strDest(svDest.substr(0, 31));
            ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to parse client IP address. Destination is %s.", strDest.c_str());
            ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to get destination client IP, destination=%s, client IP addr=%s.",
                    strDest.c_str(), pstInfo->szPeerAddr);
        }
    }
    /* A port names 16 bits and an interleaved channel the one byte of a '$'
     * frame: larger numbers would be cut to another port or channel. */
    if (!OnsPortPair(sv, "client_port", false, 65535, pstInfo->au32ClientPort) ||
        !OnsPortPair(sv, "interleaved", true, 255, pstInfo->au32Interleaved)) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "ONS_RTSP_GetTransInfo fail.");
        return false;
    }
    return true;
}

/* Optional header with a bounded value: 0 absent, 1 present, -1 too long
 * or broken. */
int OnsOptHeader(std::string_view svText, std::string_view svKey, const char *pszTooLong, std::string_view *psv)
{
    bool bBroken = false;
    // A broken header is an error even though the header is optional, whereas a missing one is
    // normal.
    if (!OnsHeader(svText, svKey, psv, &bBroken))
        return bBroken ? -1 : 0;
    if (psv->size() > kHeaderValueMax) {
        // The message is passed as an argument to %s, not as the format itself.
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "%s", pszTooLong);
        return -1;
    }
    return 1;
}

/* The request line "METHOD url RTSP/x": method token and URL. */
bool OnsRequestLine(std::string_view svText, std::string_view *psvMethod, std::string_view *psvUrl)
{
    const std::string_view svLine = svText.substr(0, svText.find_first_of("\r\n"));
    // Without a blank the position is npos, and the whole line becomes the method. The method is
    // set before any failure, so that ONS_RTSP_RsqParse can tell an unknown method from a bad URL.
    const size_t ulSp = svLine.find(' ');
    *psvMethod = svLine.substr(0, ulSp);
    *psvUrl = std::string_view();
    if (ulSp == std::string_view::npos)
        return false;
    std::string_view svRest = svLine.substr(ulSp + 1);
    while (!svRest.empty() && svRest[0] == ' ')
        svRest.remove_prefix(1);
    // A second blank is required, since it separates the URL from the version word.
    const size_t ulSp2 = svRest.find(' ');
    if (ulSp2 == std::string_view::npos) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Find URL error,pcParamIndex is %s.", std::string(svRest).c_str());
        return false;
    }
    *psvUrl = svRest.substr(0, ulSp2);
    // Of the version word only the first letter is looked at, in either case. The URL must start
    // with "rtsp" in any case, and its length is tested before the comparison.
    if (ulSp2 + 1 >= svRest.size() || (svRest[ulSp2 + 1] != 'R' && svRest[ulSp2 + 1] != 'r') ||
        psvUrl->size() < 4 || strncasecmp(psvUrl->data(), "rtsp", 4) != 0) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Find URL, but simple verify is error.");
        return false;
    }
    return true;
}

// Reads the CSeq number for both ONS_RTSP_PeekCSeq and ONS_RTSP_RsqParse. False covers a header
// that is missing, broken, empty, too long or not a plain 32-bit number, and *pu32CSeq is then
// left unchanged.
bool OnsCSeq(std::string_view svText, uint32_t *pu32CSeq)
{
    std::string_view sv;
    bool bBroken = false;
    if (!OnsHeader(svText, "CSeq:", &sv, &bBroken))
        return false;
    if (sv.empty()) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "cseq is null.");
        return false;
    }
    if (sv.size() > kHeaderValueMax) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "The length of cseq exceed 128.");
        return false;
    }
    // OnsParseU32 accepts nothing but digits, so blanks before the CR have to go first: "CSeq: 7 "
    // is read as 7.
    while (!sv.empty() && (sv.back() == ' ' || sv.back() == '\t'))
        sv.remove_suffix(1);
    if (!OnsParseU32(sv, pu32CSeq)) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to parse CSeq");
        return false;
    }
    return true;
}

// Logs a parse failure and hands the code back, so that callers can log and return in one
// statement.
uint32_t OnsFail(uint32_t u32Ret)
{
    ONS_LOG(BP_LOG_DETAIL, u32Ret, "__ONS_RTSP_Parse fail.");
    return u32Ret;
}

/* Bounded formatting into the response text. */
struct OnsRspOut {
    char *pszOut;
    size_t ulSize;
    // Length of the text so far, without the terminator. It stays below ulSize, so the
    // subtractions ulSize - ulLen below cannot wrap.
    size_t ulLen = 0;
    // Once false it stays false and later additions do nothing. This lets ONS_RTSP_BuildRsp chain
    // its calls and test the result once at the end.
    bool bOk = true;
    // The indexes are 2 and 3 because the implicit object pointer counts as the first argument.
    __attribute__((format(printf, 2, 3))) void Add(const char *pszFmt, ...)
    {
        if (!bOk)
            return;
        va_list ap;
        va_start(ap, pszFmt);
        const int s32N = vsnprintf(pszOut + ulLen, ulSize - ulLen, pszFmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted to write, so a result equal to the free space
        // already means that the text was cut to fit the terminator.
        if (s32N < 0 || static_cast<size_t>(s32N) >= ulSize - ulLen) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "BP_snprintf error.");
            bOk = false;
            return;
        }
        ulLen += static_cast<size_t>(s32N);
    }
    // Appends counted bytes, for a body that comes with a length instead of relying on a
    // terminator.
    void AddBytes(const char *pc, size_t ulLenAdd)
    {
        if (!bOk)
            return;
        // Equality fails too, because one byte is kept for the NUL written below.
        if (ulLenAdd >= ulSize - ulLen) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Snprintf error.");
            bOk = false;
            return;
        }
        memcpy(pszOut + ulLen, pc, ulLenAdd);
        ulLen += ulLenAdd;
        pszOut[ulLen] = '\0';
    }
};

/* A quoted-string value of a challenge may hold no quote, backslash or
 * line break. */
bool OnsQuotable(const char *psz)
{
    return strpbrk(psz, "\"\\\r\n") == nullptr;
}

} // namespace

// Gives an empty text, not null, for a method without a row, such as ONS_RTSP_METHOD_BUTT, so the
// result can be printed directly.
const char *ONS_RTSP_MethodName(uint32_t u32Method)
{
    for (const auto &stRow : kMethods) {
        if (stRow.enMethod == u32Method)
            return stRow.pszName;
    }
    return "";
}

// Returns null for a code without a row, so callers must test the result before using it.
const char *ONS_RTSP_StatusText(uint32_t u32Status)
{
    for (const auto &stRow : kStatus) {
        if (stRow.u16Code == u32Status)
            return stRow.pszText;
    }
    return nullptr;
}

// Turns a Scale or Speed text into its play status code from kSpeeds. On any error *pu32Status is
// left unchanged.
uint32_t ONS_RTSP_GetPlayStatus(const char *pszValue, uint32_t *pu32Status)
{
    if (pszValue == nullptr || pu32Status == nullptr)
        return BP_E_PARAM;
    char *pcEnd = nullptr;
    // strtod sets errno on overflow or underflow but does not clear it on success, so an older
    // value would look like a failure.
    errno = 0;
    const double dValue = strtod(pszValue, &pcEnd);
    /* Out-of-range values would make the conversion to int undefined. */
    if (pcEnd == pszValue || errno != 0 || !std::isfinite(dValue) || std::fabs(dValue) > 1000000.0) {
        // Infinity and not-a-number are logged as 0.0.
        ONS_LOG(BP_LOG_DETAIL, ONS_RTSP_E_PLAY_STATUS, "Invalid input vod play status: %f.",
                std::isfinite(dValue) ? dValue : 0.0);
        return ONS_RTSP_E_PLAY_STATUS;
    }
    // The conversion cuts toward zero, so 1.009 becomes 100 and counts as normal speed. The limit
    // checked above keeps the product within 100000000, which fits 32 bits.
    const auto s32Value = static_cast<int32_t>(dValue * 100);
    for (const auto &stRow : kSpeeds) {
        if (stRow.s32Value == s32Value) {
            *pu32Status = stRow.u32Code;
            return 0;
        }
    }
    ONS_LOG(BP_LOG_DETAIL, ONS_RTSP_E_PLAY_STATUS, "Invalid input vod play status: %f.", dValue);
    return ONS_RTSP_E_PLAY_STATUS;
}

// Classifies the start of a receive buffer and gives the length of the first frame, to be called
// again once that frame has been consumed. *pu32Len is 0 for the results MORE and TOO_LONG.
ONS_RTSP_FRAME_E ONS_RTSP_NextFrame(const uint8_t *pu8Data, uint32_t u32Len, uint32_t *pu32Len)
{
    *pu32Len = 0;
    if (pu8Data == nullptr || u32Len == 0)
        return ONS_RTSP_FRAME_MORE;
    if (pu8Data[0] == '$') {
        // The frame header has four bytes, the last two being the payload length, high byte first.
        // Bytes 00 10 give 4 + 16 = 20. The total is not compared with u32Len, so the frame may
        // still be incomplete when this returns.
        if (u32Len < 4)
            return ONS_RTSP_FRAME_MORE;
        *pu32Len = 4u + ((static_cast<uint32_t>(pu8Data[2]) << 8) | pu8Data[3]);
        return ONS_RTSP_FRAME_INTERLEAVED;
    }
    const std::string_view sv(reinterpret_cast<const char *>(pu8Data), u32Len);
    const size_t ulEnd = sv.find("\r\n\r\n");
    // Without an end of headers the request may still be arriving, but waiting stops once the
    // buffered bytes reach the limit.
    if (ulEnd == std::string_view::npos)
        return u32Len >= ONS_RTSP_MAX_MSG_LEN ? ONS_RTSP_FRAME_TOO_LONG : ONS_RTSP_FRAME_MORE;
    // The 4 covers the CRLF pair that was found. The sum is 64 bits wide so that a declared body
    // near UINT32_MAX cannot wrap it into a small total.
    uint64_t u64Total = ulEnd + 4;
    /* A declared body belongs to its request: it is skipped with it rather
     * than read as the next request. */
    std::string_view svLen;
    bool bBroken = false;
    // Only the headers are searched, so a body line cannot pass for Content-Length. The 2 keeps
    // the CRLF of the last header line, which OnsHeader requires.
    if (OnsHeader(sv.substr(0, ulEnd + 2), "Content-Length:", &svLen, &bBroken)) {
        while (!svLen.empty() && (svLen.back() == ' ' || svLen.back() == '\t'))
            svLen.remove_suffix(1);
        uint32_t u32Body = 0;
        // With an unreadable length there is no telling where the next request starts, so this is
        // reported like an oversized one.
        if (!OnsParseU32(svLen, &u32Body))
            return ONS_RTSP_FRAME_TOO_LONG;
        u64Total += u32Body;
    }
    // Tested before the completeness check, so that an oversized request is refused at once
    // instead of being waited for.
    if (u64Total > ONS_RTSP_MAX_MSG_LEN)
        return ONS_RTSP_FRAME_TOO_LONG;
    if (u64Total > u32Len)
        return ONS_RTSP_FRAME_MORE;
    *pu32Len = static_cast<uint32_t>(u64Total);
    return ONS_RTSP_FRAME_REQUEST;
}

// Gets the CSeq alone, without judging the rest of the request, and works on exactly u32Len bytes.
bool ONS_RTSP_PeekCSeq(const char *pszText, uint32_t u32Len, uint32_t *pu32CSeq)
{
    if (pszText == nullptr || pu32CSeq == nullptr)
        return false;
    return OnsCSeq(std::string_view(pszText, u32Len), pu32CSeq);
}

// Parses one request into *pstInfo: method, CSeq and session first, then the mandatory headers,
// then each value in turn. Many fields are written only when their header is present, so the
// caller must hand in an initialised structure. On failure it is partly filled, with the method
// set. The result is 0, BP_E_PARAM, BP_E_NOTSUPP, BP_E_NOAUTH or BP_E_GENERAL.
uint32_t ONS_RTSP_RsqParse(const char *pszText, uint32_t u32Len, ONS_RTSP_INFO_S *pstInfo)
{
    if (pszText == nullptr || pstInfo == nullptr || u32Len == 0)
        return BP_E_PARAM;
    // The text ends at the first NUL if there is one within u32Len.
    const std::string_view svText(pszText, strnlen(pszText, u32Len));

    /* Method: the request line's first word, in any case. */
    std::string_view svMethod;
    std::string_view svUrl;
    // The result is kept and judged later, so that an unknown method is reported as such even when
    // its URL is bad as well.
    const bool bLineOk = OnsRequestLine(svText, &svMethod, &svUrl);
    pstInfo->u8Method = ONS_RTSP_METHOD_BUTT;
    for (const auto &stRow : kMethods) {
        // Equal lengths are required first, so neither "PLA" nor "PLAYX" matches PLAY.
        if (svMethod.size() == strlen(stRow.pszName) &&
            strncasecmp(svMethod.data(), stRow.pszName, svMethod.size()) == 0) {
            pstInfo->u8Method = stRow.enMethod;
            break;
        }
    }
    /* The CSeq is read first: every answer, a refusal too, carries it. */
    const bool bCSeq = OnsCSeq(svText, &pstInfo->u32CSeq);
    if (pstInfo->u8Method == ONS_RTSP_METHOD_BUTT) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_NOTSUPP, "Rtsp methed not suport,szRTSPTmp is %s.",
                std::string(svMethod.substr(0, 15)).c_str());
        ONS_LOG(BP_LOG_DETAIL, BP_E_NOTSUPP, "Get RTSP msg type fail.");
        return BP_E_NOTSUPP;
    }
    const bool bNeedSession = pstInfo->u8Method == ONS_RTSP_PLAY || pstInfo->u8Method == ONS_RTSP_TEARDOWN;

    std::string_view svSession;
    bool bBroken = false;
    const bool bSession = OnsHeader(svText, "Session:", &svSession, &bBroken);
    // Copied before the checks below can refuse the request, because ONS_RTSP_FillBaseRsp puts
    // szSession into the answer. An overlong value is not cut but left out here and refused
    // further down.
    if (bSession && svSession.size() < ONS_RTSP_SESSION_LEN)
        OnsCopy(svSession, pstInfo->szSession, sizeof(pstInfo->szSession));

    uint32_t u32Pre = 0;
    std::string_view svTransport;
    std::string_view svAuth;
    // The order decides the error code. Authorization comes last, so BP_E_NOAUTH is returned for a
    // request that is otherwise complete. The chain also fills svTransport for SETUP, and svAuth,
    // which are used below.
    if (!bLineOk) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "ONS_RTSP_GetIndexTabVal fail, get url fail.");
        u32Pre = BP_E_GENERAL;
    } else if (!bCSeq) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "ONS_RTSP_GetIndexTabVal fail.");
        u32Pre = BP_E_GENERAL;
    } else if (bNeedSession && !bSession) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "ONS_RTSP_GetIndexTabVal fail, PLAY and TEARDOWN must have session.");
        u32Pre = BP_E_GENERAL;
    } else if (pstInfo->u8Method == ONS_RTSP_SETUP && !OnsHeader(svText, "Transport:", &svTransport, &bBroken)) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "ONS_RTSP_GetIndexTabVal fail, SETUP must have transport.");
        u32Pre = BP_E_GENERAL;
    } else if (!OnsHeader(svText, "Authorization:", &svAuth, &bBroken)) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_NOAUTH, "No permission.");
        u32Pre = bBroken ? BP_E_GENERAL : BP_E_NOAUTH;
    }
    if (u32Pre != 0) {
        ONS_LOG(BP_LOG_DETAIL, u32Pre, "__ONS_RTSP_PreParse fail(error code %u).", u32Pre);
        return u32Pre;
    }

    /* URL */
    if (svUrl.size() >= ONS_RTSP_URL_LEN) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "The length of url exceed 512.");
        return OnsFail(BP_E_GENERAL);
    }
    OnsCopy(svUrl, pstInfo->szUrl, sizeof(pstInfo->szUrl));
    OnsCopy(svUrl, pstInfo->szUrlAsSent, sizeof(pstInfo->szUrlAsSent));
    // szUrl is lowered in place so that the search for "replay" below matches any spelling, while
    // szUrlAsSent keeps the client's letters.
    for (char *pc = pstInfo->szUrl; *pc != '\0'; ++pc) {
        if (*pc >= 'A' && *pc <= 'Z')
            *pc = static_cast<char>(*pc - 'A' + 'a');
    }
    /* Authorization (never logged: it carries credentials) */
    if (svAuth.empty()) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_NOAUTH, "Authorization is null.");
        return OnsFail(BP_E_NOAUTH);
    }
    if (svAuth.size() >= ONS_RTSP_AUTH_LEN) {
        ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "The length of Authorization exceed 1024(length:%d).",
                static_cast<int>(svAuth.size()));
        return OnsFail(BP_E_GENERAL);
    }
    OnsCopy(svAuth, pstInfo->szAuthorization, sizeof(pstInfo->szAuthorization));
    /* Session type */
    pstInfo->u32SessionType = strstr(pstInfo->szUrl, "replay") != nullptr ? ONS_RTSP_SESSION_VOD : ONS_RTSP_SESSION_LIVE;
    std::string_view svRequire;
    // The tag overrides the type taken from the URL. It is compared with its exact case and at the
    // start of the value. A Require header that is broken or too long is treated like an absent
    // one and does not fail the request.
    if (OnsOptHeader(svText, "Require:", "The length of Require exceed 128.", &svRequire) == 1 &&
        svRequire.substr(0, sizeof(kBackChannelTag) - 1) == kBackChannelTag)
        pstInfo->u32SessionType = ONS_RTSP_SESSION_TALK;
    /* Session */
    if (bSession) {
        if (svSession.size() >= ONS_RTSP_SESSION_LEN) {
            ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "The length of Session exceed 32.");
            return OnsFail(BP_E_GENERAL);
        }
        // An empty session is tolerated for the other methods; PLAY and TEARDOWN need one to act
        // on.
        if (svSession.empty() && bNeedSession) {
            ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Session is null in PLAY or TEARDOWN.");
            return OnsFail(BP_E_GENERAL);
        }
    }
    /* Transport */
    if (!svTransport.empty() || OnsHeader(svText, "Transport:", &svTransport, &bBroken)) {
        if (svTransport.size() > kTransportMax) {
            ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "The length of transport exceed 512.");
            return OnsFail(BP_E_GENERAL);
        }
        if (!OnsTransport(svTransport, pstInfo))
            return OnsFail(BP_E_GENERAL);
    }
    /* Range */
    std::string_view sv;
    int s32Has = OnsOptHeader(svText, "Range:", "The length of range exceed 128.", &sv);
    if (s32Has < 0)
        return OnsFail(BP_E_GENERAL);
    if (s32Has == 1) {
        pstInfo->u32RangeGiven = 1;
        const uint32_t u32Ret = OnsRange(sv, pstInfo);
        if (u32Ret != 0) {
            ONS_LOG(BP_LOG_DETAIL, u32Ret, "ONS_RTSP_GetRangeInfo fail,szTmp is %s", std::string(sv).c_str());
            // The specific code stays in the log; the caller gets BP_E_GENERAL.
            return OnsFail(BP_E_GENERAL);
        }
    }
    /* Play status: later headers win. */
    char szTmp[kHeaderValueMax + 1];
    // Remembers what Scale alone asked for, because Speed, Rate-Control and Immediate may
    // overwrite u32PlayStatus before the user agent is examined.
    uint32_t u32ScaleStatus = 0;
    pstInfo->u32PlayStatus = ONS_RTSP_PLAY_NORMAL;
    struct {
        const char *pszKey;
        const char *pszTooLong;
    } const astSpeed[] = {{"Scale:", "The length of Scale exceed 128."}, {"Speed:", "The length of Speed exceed 128."}};
    // Scale is handled before Speed, so when both are present the status of Speed stays.
    for (size_t i = 0; i < 2; ++i) {
        s32Has = OnsOptHeader(svText, astSpeed[i].pszKey, astSpeed[i].pszTooLong, &sv);
        if (s32Has < 0)
            return OnsFail(BP_E_GENERAL);
        if (s32Has == 0)
            continue;
        // strtod needs a terminated string. The value fits uncut because OnsOptHeader has limited
        // it to kHeaderValueMax.
        OnsCopy(sv, szTmp, sizeof(szTmp));
        if (ONS_RTSP_GetPlayStatus(szTmp, &pstInfo->u32PlayStatus) != 0) {
            if (i == 0)
                ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "ONS_Get_PlayStatus fail, Scale is %s.", szTmp);
            else
                ONS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "ONS_Get_PlayStatus fail, Speed is %s.", szTmp);
            return OnsFail(BP_E_GENERAL);
        }
        if (i == 0)
            u32ScaleStatus = pstInfo->u32PlayStatus;
    }
    s32Has = OnsOptHeader(svText, "Rate-Control:", "The length of RateControl exceed 128.", &sv);
    if (s32Has < 0)
        return OnsFail(BP_E_GENERAL);
    if (s32Has == 1) {
        /* "yes" is the default pacing at the asked Scale or Speed, which
         * it keeps (clients in the ONVIF mode send it with every PLAY);
         * anything else leaves the pacing to the client. */
        pstInfo->u32RateControl = sv == "yes" ? 1 : 0;
        // 24 is also the code that kSpeeds gives for a Scale of 8.
        if (pstInfo->u32RateControl == 0)
            pstInfo->u32PlayStatus = 24;
    }
    s32Has = OnsOptHeader(svText, "Immediate:", "The length of stImmediateHeader exceed 128.", &sv);
    if (s32Has < 0)
        return OnsFail(BP_E_GENERAL);
    if (s32Has == 1) {
        // The header resets the status to normal whatever its value; the value itself only sets
        // the flag.
        pstInfo->u32Immediate = sv == "yes" ? 1 : 0;
        pstInfo->u32PlayStatus = ONS_RTSP_PLAY_NORMAL;
    }
    s32Has = OnsOptHeader(svText, "User-Agent:", "The length of User-Agent exceed 128.", &sv);
    if (s32Has < 0)
        return OnsFail(BP_E_GENERAL);
    if (s32Has == 1) {
        const size_t ulHost = sv.find("Host");
        pstInfo->u32UaHost = ulHost != std::string_view::npos ? 1 : 0;
        pstInfo->u32UaHostNum = 0;
        if (ulHost != std::string_view::npos) {
            const std::string_view svNum = sv.substr(ulHost + 4);
            // The digits must follow "Host" directly: "Host12" gives 12, while "Host 12" leaves 0.
            // A number too large for 32 bits also leaves 0, which is why the result can be
            // ignored.
            if (!svNum.empty() && OnsIsDigit(svNum[0]))
                (void)OnsNumAfter(svNum, &pstInfo->u32UaHostNum, nullptr);
        }
        // For this user agent the status of Scale is restored, undoing what Speed, Rate-Control
        // and Immediate set above. That is why this test comes after them.
        if (sv.find("IMCP") != std::string_view::npos)
            pstInfo->u32PlayStatus = u32ScaleStatus;
    }
    // Placed last so that PAUSE overrides the status and session type derived from the headers and
    // the URL.
    if (pstInfo->u8Method == ONS_RTSP_PAUSE) {
        pstInfo->u32PlayStatus = ONS_RTSP_PLAY_PAUSE;
        pstInfo->u32SessionType = ONS_RTSP_SESSION_VOD;
    }
    return 0;
}

// Writes a response in two stages: all texts are checked first, then the lines are appended
// through OnsRspOut. *pulLen is set to 0 up front and becomes nonzero only on success, so callers
// must go by it and the result, not by the buffer.
uint32_t ONS_RTSP_BuildRsp(const ONS_RTSP_RSP_S *pstRsp, char *pszOut, size_t ulSize, size_t *pulLen)
{
    if (pstRsp == nullptr || pszOut == nullptr || ulSize == 0 || pulLen == nullptr)
        return BP_E_PARAM;
    *pulLen = 0;
    pszOut[0] = '\0';
    const char *pszStatus = ONS_RTSP_StatusText(pstRsp->u16Status);
    if (pszStatus == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Can't find match one.");
        return BP_E_GENERAL;
    }
    /* Texts that become header values must stay on their line; the
     * challenge's are quoted strings. */
    const char *const apszTexts[] = {pstRsp->szSession, pstRsp->szDestination,
                                     pstRsp->pszPublic != nullptr ? pstRsp->pszPublic : "", pstRsp->szRange,
                                     pstRsp->szRtpInfo};
    // A line break inside one of these values would let it add header lines of its own to the
    // answer.
    for (const char *psz : apszTexts) {
        if (strnlen(psz, ONS_RTSP_RSP_LEN) == ONS_RTSP_RSP_LEN || strpbrk(psz, "\r\n") != nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "ONS_RTSP_BuildRsp fail.");
            return BP_E_GENERAL;
        }
    }
    // Both are checked for every status, although they are printed only with 401.
    for (const char *psz : {static_cast<const char *>(pstRsp->szRealm), static_cast<const char *>(pstRsp->szNonce)}) {
        if (strnlen(psz, ONS_RTSP_NONCE_LEN) == ONS_RTSP_NONCE_LEN || !OnsQuotable(psz)) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "ONS_RTSP_BuildRsp fail.");
            return BP_E_GENERAL;
        }
    }
    // A digest challenge cannot be answered without a realm and a nonce, so an incomplete 401 is
    // refused instead of sent.
    if (pstRsp->u16Status == 401 && (pstRsp->szNonce[0] == '\0' || pstRsp->szRealm[0] == '\0')) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "ONS_RTSP_BuildRsp fail.");
        return BP_E_GENERAL;
    }
    // AddBytes copies u32Len bytes from szText, so the length has to stay within that array.
    if (pstRsp->pstBody != nullptr && pstRsp->pstBody->u32Len > sizeof(pstRsp->pstBody->szText)) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "ONS_RTSP_BuildRsp fail.");
        return BP_E_GENERAL;
    }
    OnsRspOut stOut{pszOut, ulSize};
    stOut.Add("RTSP/1.0 %s\r\n", pszStatus);
    stOut.Add("CSeq: %u\r\n", pstRsp->u32CSeq);
    if (pstRsp->u32Transport != 0) {
        stOut.Add("Transport: %s", pstRsp->u8Tcp != 0 ? "RTP/AVP/TCP" : "RTP/AVP");
        stOut.Add(";%s", pstRsp->u32Unicast == 1 ? "unicast" : "multicast");
        // Over TCP the media travels in interleaved channels, so ports and a destination are
        // written for the other case only.
        if (pstRsp->u8Tcp != 0) {
            stOut.Add(";interleaved=%u-%u", pstRsp->au32Interleaved[0], pstRsp->au32Interleaved[1]);
        } else {
            if (pstRsp->szDestination[0] != '\0')
                stOut.Add(";destination=%s", pstRsp->szDestination);
            stOut.Add(";client_port=%u-%u", pstRsp->au32ClientPort[0], pstRsp->au32ClientPort[1]);
            stOut.Add(";server_port=%u-%u", pstRsp->au32ServerPort[0], pstRsp->au32ServerPort[1]);
            if (pstRsp->u32SessionType == ONS_RTSP_SESSION_VOD)
                stOut.Add(";mode=\"RECORD\"");
        }
        // Ends the line that the calls above built up in pieces.
        stOut.Add("\r\n");
    }
    // The flag must be exactly 1. The line then looks like "Date: 05 Mar 2024 07:08:09 GMT".
    if (pstRsp->u32Date == 1) {
        const time_t tTime = static_cast<time_t>(pstRsp->u32DateTime);
        struct tm stTm {};
        char szDate[64];
        static const char *const apszMon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        /* Month names in English whatever the process locale. */
        if (gmtime_r(&tTime, &stTm) == nullptr)
            return BP_E_GENERAL;
        (void)snprintf(szDate, sizeof(szDate), "%02d %s %d %02d:%02d:%02d GMT", stTm.tm_mday, apszMon[stTm.tm_mon],
                       stTm.tm_year + 1900, stTm.tm_hour, stTm.tm_min, stTm.tm_sec);
        stOut.Add("Date: %s\r\n", szDate);
    }
    if (pstRsp->szSession[0] != '\0')
        stOut.Add("Session: %s\r\n", pstRsp->szSession);
    if (pstRsp->szRange[0] != '\0')
        stOut.Add("Range: %s\r\n", pstRsp->szRange);
    if (pstRsp->szRtpInfo[0] != '\0')
        stOut.Add("RTP-Info: %s\r\n", pstRsp->szRtpInfo);
    // Null means no Public line; ONS_RTSP_FillBaseRsp sets the text for OPTIONS.
    if (pstRsp->pszPublic != nullptr)
        stOut.Add("Public: %s\r\n", pstRsp->pszPublic);
    if (pstRsp->u16Status == 401) {
        stOut.Add("WWW-Authenticate: Digest realm=\"%s\", nonce=\"%s\", stale=\"%s\"\r\n", pstRsp->szRealm,
                  pstRsp->szNonce, pstRsp->u32Stale != 0 ? "TRUE" : "FALSE");
        // Basic goes out as a second challenge line, so a client can choose between the two
        // schemes.
        if (pstRsp->u32OfferBasic != 0)
            stOut.Add("WWW-Authenticate: Basic realm=\"%s\"\r\n", pstRsp->szRealm);
    }
    if (pstRsp->pstBody != nullptr) {
        stOut.Add("Content-Type: %s\r\n", pstRsp->pstBody->u32Kind == 0 ? "application/sdp" : "text/Parameters");
        // The 2 counts the CRLF that the last Add below puts after the body, so 100 bytes of text
        // are declared as 102. The second CRLF here is the empty line that ends the headers.
        stOut.Add("Content-Length: %u\r\n\r\n", pstRsp->pstBody->u32Len + 2);
        stOut.AddBytes(pstRsp->pstBody->szText, pstRsp->pstBody->u32Len);
    }
    // Has two roles: without a body it is the empty line that ends the headers, and with one it is
    // the closing CRLF included in Content-Length.
    stOut.Add("\r\n");
    // A single test covers every addition above. The buffer is emptied so that a cut response
    // cannot be taken for a whole one.
    if (!stOut.bOk) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "ONS_RTSP_BuildRsp fail.");
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "ONS_RTSP_ConvertRTSP fail, err is %d", BP_E_GENERAL);
        pszOut[0] = '\0';
        return BP_E_GENERAL;
    }
    *pulLen = stOut.ulLen;
    return 0;
}

// Prepares the answer for a parsed request: status 200 with its CSeq and session. It resets the
// whole structure, so it must run before the caller sets any field of its own.
void ONS_RTSP_FillBaseRsp(const ONS_RTSP_INFO_S *pstInfo, ONS_RTSP_RSP_S *pstRsp)
{
    if (pstInfo == nullptr || pstRsp == nullptr)
        return;
    *pstRsp = ONS_RTSP_RSP_S{};
    pstRsp->u16Status = 200;
    pstRsp->u32CSeq = pstInfo->u32CSeq;
    // Copies the whole array with its terminator. An empty session leaves the text empty, and
    // ONS_RTSP_BuildRsp then writes no Session line.
    memcpy(pstRsp->szSession, pstInfo->szSession, sizeof(pstRsp->szSession));
    // The names are those of kMethods and should change together with it. The pointer refers to a
    // string literal, so nobody has to free it.
    if (pstInfo->u8Method == ONS_RTSP_OPTIONS)
        pstRsp->pszPublic = "OPTIONS,DESCRIBE,SETUP,PLAY,TEARDOWN,PAUSE,GET_PARAMETER,SET_PARAMETER";
}
