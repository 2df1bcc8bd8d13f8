/*
 * Camera clock and time zone: the camera's UTC time set to the recorder's,
 * and its zone as a POSIX TZ string built from the zone-name table.
 */
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bp/bp_time.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"
#include "src/oag/onvif/oag_onvif_internal.h"

namespace {

/* One row of the zone-name table: row i stands for UTC offset i - 12 h. */
struct TzRow {
    // Words from the table file land in these fields through the sscanf in LoadTimeZoneTable,
    // whose widths 7, 7, 7 and 31 are the field sizes less the terminating zero. A change of a
    // size here needs the matching change there.
    char szField1[8];
    char szStdName[8];
    char szDstName[8];
    char szField4[32];
};
// 8 + 8 + 8 + 32 bytes, with no padding between char arrays.
static_assert(sizeof(TzRow) == 56);

/* Bounds of the table file: a longer file or line is cut. */
constexpr size_t kTzMaxLines = 64;
// Counts the newline and the terminating zero, so a line of up to 126 characters plus its newline
// fits in one read.
constexpr size_t kTzLineLen = 128;

// Guards the single fill of g_vecTz. Readers take no lock, so they must run after
// OAG_Onvif_Devicemgmt_InitTimeZoneTable has returned.
std::once_flag g_onceTz;
std::vector<TzRow> g_vecTz; /* written once under g_onceTz, then only read */

// Reads the file line by line into g_vecTz, where the position of a row is its meaning. A failed
// open returns normally, so call_once counts the load as done; the table then stays empty and zone
// strings are built without names.
void LoadTimeZoneTable()
{
    const std::string strPath = SYS_Path("/program/sysres/othersysres/posix_timezone_table.txt");
    FILE *pf = strPath.empty() ? nullptr : fopen(strPath.c_str(), "r");
    if (!pf) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Open time zone table failed, file:%s.", strPath.c_str());
        return;
    }
    char szLine[kTzLineLen];
    // The size is tested before fgets, so a full table stops the loop without reading another
    // line.
    while (g_vecTz.size() < kTzMaxLines && fgets(szLine, sizeof(szLine), pf)) {
        size_t ulLen = strlen(szLine);
        /* The rest of an over-long line is not a row of its own. */
        if (ulLen == sizeof(szLine) - 1 && szLine[ulLen - 1] != '\n') {
            // An int and not a char, because EOF has to differ from each byte value.
            int c;
            while ((c = fgetc(pf)) != EOF && c != '\n') {
            }
        }
        // Zeroed first, so the words a short line lacks are left as empty strings.
        TzRow stRow = {};
        // A blank line yields no word and is skipped without taking an index, so it does not shift
        // the rows after it. One word is enough to make a row.
        if (sscanf(szLine, "%7s %7s %7s %31s", stRow.szField1, stRow.szStdName, stRow.szDstName, stRow.szField4) < 1)
            continue;
        g_vecTz.push_back(stRow);
    }
    fclose(pf);
}

// Hands out a pointer into g_vecTz, which stays valid because the vector does not grow after the
// load. An index outside the table, or an empty table, gives BP_E_PARAM and leaves *ppstRow alone.
uint32_t GetTimeZoneRow(int32_t s32Row, const TzRow **ppstRow)
{
    // The negative test comes first; cast to size_t, a negative index would turn into a huge one.
    if (s32Row < 0 || size_t(s32Row) >= g_vecTz.size())
        return BP_E_PARAM;
    *ppstRow = &g_vecTz[size_t(s32Row)];
    return 0;
}

// Writes minutes as an hour text: -480 with bWholeHours gives "-8", 330 gives "5:30". Without
// bWholeHours the minutes are written even when zero, so 420 gives "7:0".
void FormatOffset(char *pszOut, size_t ulSize, int32_t s32Min, bool bWholeHours)
{
    // The sign is printed apart from the digits because -30 / 60 is 0 and would lose it; this way
    // -30 becomes "-0:30".
    int32_t s32Abs = s32Min < 0 ? -s32Min : s32Min;
    if (bWholeHours && s32Abs % 60 == 0)
        snprintf(pszOut, ulSize, "%d", s32Min / 60);
    else
        snprintf(pszOut, ulSize, "%s%d:%d", s32Min < 0 ? "-" : "", s32Abs / 60, s32Abs % 60);
}

// The request and the parts it points to, kept in one object so that they live equally long. The
// pointers set in OAG_Onvif_SetDateAndTime lead into this same object, so a copy would still point
// at the original.
struct DateTimeReq {
    struct tt__Time stTime;
    struct tt__Date stDate;
    struct tt__DateTime stDateTime;
    struct tt__TimeZone stZone;
    struct _tds__SetSystemDateAndTime stReq;
};

// Sends the request once and drops the content of the response; just the call's result goes back,
// 0 for success. The caller prepares the authentication header beforehand.
int SetOnce(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, struct _tds__SetSystemDateAndTime *pstReq)
{
    struct _tds__SetSystemDateAndTimeResponse stRsp = {};
    return OAG_Onvif_Call(pstSoap, [&] { return soap_call___tds__SetSystemDateAndTime(pstSoap, pszUrl, nullptr, pstReq, &stRsp); });
}

} // namespace

// Later calls return at once, and concurrent first calls wait until the load is finished. The
// result is 0 even when the file could not be read.
uint32_t OAG_Onvif_Devicemgmt_InitTimeZoneTable()
{
    std::call_once(g_onceTz, LoadTimeZoneTable);
    return 0;
}

// The offset has the POSIX sign, positive west of Greenwich, so UTC+8 comes in as -480. With row
// names AAA and BBB, a 60 minute bias, start {2,2,0,2} and end {10,1,0,2} the result is
// "AAA-8BBB,M3.2.0/2,M11.1.0/2". Months are stored from 0 and written from 1.
void OAG_Onvif_Devicemgmt_BuildPosixTZ(int32_t s32PosixMin, const OAG_DST_CFG_S *pstDst, char szOut[48])
{
    char szStd[16] = {0};
    char szDst[16] = {0};
    FormatOffset(szStd, sizeof(szStd), s32PosixMin, true);
    // POSIX takes summer time as one hour ahead when no offset follows its name, so a bias of 60
    // needs no text. A bias of 30 at UTC+8 gives -480 - 30 = -510, written "-8:30".
    if (pstDst->u16BiasMin != 60)
        FormatOffset(szDst, sizeof(szDst), s32PosixMin - int32_t(pstDst->u16BiasMin), false);
    const char *pszStdName = "";
    const char *pszDstName = "";
    const TzRow *pstRow = nullptr;
    // Turns the POSIX sign back to east-positive hours: -480 gives row 12 + 8 = 20, 300 gives 12 -
    // 5 = 7. Half hours are cut toward zero, so -330 uses row 17. Without a row both names stay
    // empty.
    if (GetTimeZoneRow(12 + (-s32PosixMin / 60), &pstRow) == 0) {
        pszStdName = pstRow->szStdName;
        pszDstName = pstRow->szDstName;
    }
    /* Built whole, then cut to the 48-byte field. */
    char szFull[160];
    snprintf(szFull, sizeof(szFull), "%s%s%s%s,M%u.%u.%u/%u,M%u.%u.%u/%u", pszStdName, szStd, pszDstName, szDst,
             pstDst->au8Start[0] + 1u, pstDst->au8Start[1], pstDst->au8Start[2], pstDst->au8Start[3],
             pstDst->au8End[0] + 1u, pstDst->au8End[1], pstDst->au8End[2], pstDst->au8End[3]);
    OAG_Onvif_CopyText(szOut, 48, szFull);
}

// Reads the whole-hour offset out of a TZ string and keeps its sign as written: "CST-8" gives -8.
// Parsing stops at a colon, so "IST-5:30" gives -5. On failure *ps32Offset is not written.
uint32_t OAG_ONVIF_TransTimeZoneFromOnvif(const char *pszTZ, int32_t *ps32Offset)
{
    if (!pszTZ || !ps32Offset) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "input param failed");
        return BP_E_PARAM;
    }
    // The length of the zone name, up to the first sign or digit. POSIX names have at least three
    // letters, so a shorter one is refused.
    size_t ulSkip = strcspn(pszTZ, "+-0123456789");
    if (ulSkip <= 2) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "TZ form %s failed", pszTZ);
        return BP_E_FAILED;
    }
    long s64Off = strtol(pszTZ + ulSkip, nullptr, 10);
    // The range also keeps the later narrowing to int32_t exact.
    if (s64Off < -12 || s64Off > 12) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "TZ form %s, offset %ld failed", pszTZ, s64Off);
        return BP_E_FAILED;
    }
    *ps32Offset = int32_t(s64Off);
    return 0;
}

// Asks the camera for its clock, builds the new setting from the recorder's clock, then tries to
// send it up to three times with less demanding content. The camera's own time is needed first
// because it dates the authentication header of the set request.
uint32_t OAG_Onvif_SetDateAndTime(const char *pszUrl, const char *pszUser, const char *pszPasswd, const void *pUnused,
                                  const OAG_DST_CFG_S *pstDst, uint32_t u32ForceZone)
{
    // pUnused has to be non-null although nothing else here reads it. User and password may be
    // empty strings but not null.
    if (!pszUrl || pszUrl[0] == '\0' || !pszUser || !pszPasswd || !pUnused || !pstDst) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // This context owns the memory behind pstCam, which is read again further down, so it has to
    // live until the camera's time has been converted. The set request gets a context of its own.
    OAG_OnvifSharedCtx stGetCtx;
    OAG_SOAP_CTX_S *pstGet = stGetCtx.Made("Failed to init pstGetTimeSoap object");
    if (!pstGet)
        return BP_E_GENERAL;
    struct _tds__GetSystemDateAndTime stGetReq = {};
    struct _tds__GetSystemDateAndTimeResponse stGetRsp = {};
    auto fnGet = [&] { return soap_call___tds__GetSystemDateAndTime(pstGet, pszUrl, nullptr, &stGetReq, &stGetRsp); };
    // The first attempt goes without credentials. The comma expression then adds them and repeats
    // the call, with the second call's result as the condition; an empty user name ends it without
    // a retry.
    if (OAG_Onvif_Call(pstGet, fnGet)) {
        if (pszUser[0] == '\0' || (OAG_SOAP_PUB_SetAuth(pstGet, pszUser, pszPasswd), OAG_Onvif_Call(pstGet, fnGet))) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get system date and time, url:%s.", pszUrl);
            return BP_E_FAILED;
        }
    }
    const struct tt__SystemDateTime *pstCam = stGetRsp.SystemDateAndTime;
    // Each level is an optional pointer in the answer, so all of them are tested before the fields
    // are read below.
    if (!pstCam || !pstCam->UTCDateTime || !pstCam->UTCDateTime->Time || !pstCam->UTCDateTime->Date) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Get ipc utc system date and time err, url:%s.", pszUrl);
        return BP_E_FAILED;
    }
    int64_t s64Now = SYS_ClockRealTimeSec();
    time_t tNow = time_t(s64Now);
    struct tm stUtc;
    if (!gmtime_r(&tNow, &stUtc)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get system time failed.");
        return BP_E_FAILED;
    }
    struct tm stLocal;
    BP_TIME_ZONE_S stZone = {};
    // Just the zone offset is used from this call; the time sent comes from stUtc.
    BP_GetTimeWithZone(&stLocal, &stZone, pstDst->u16BiasMin);
    int32_t s32OffsetMin = stZone.s32OffsetMin;

    // Zeroed, so that optional parts not filled in below stay null and are left out of the
    // request.
    DateTimeReq stSet = {};
    stSet.stTime = {stUtc.tm_hour, stUtc.tm_min, stUtc.tm_sec};
    // struct tm counts years from 1900 and months from 0: 124 and 0 stand for January 2024.
    stSet.stDate = {stUtc.tm_year + 1900, stUtc.tm_mon + 1, stUtc.tm_mday};
    stSet.stDateTime = {&stSet.stTime, &stSet.stDate};
    stSet.stReq.DateTimeType = tt__SetDateTimeType__Manual;
    stSet.stReq.DaylightSavings = pstDst->u16Enable == 1 ? true_ : false_;
    stSet.stReq.UTCDateTime = &stSet.stDateTime;
    // The request keeps a pointer to this buffer, so it is declared outside the block that fills
    // it.
    char szTZ[48] = {0};
    // Without forcing and without summer time TimeZone stays null, and the request carries no
    // zone.
    if (u32ForceZone == 1 || pstDst->u16Enable == 1) {
        OAG_Onvif_Devicemgmt_InitTimeZoneTable();
        // The offset is east-positive here and POSIX wants west-positive, hence the minus: 480
        // becomes -480 and is written "-8".
        OAG_Onvif_Devicemgmt_BuildPosixTZ(-s32OffsetMin, pstDst, szTZ);
        OAG_LOG(BP_LOG_DETAIL, 0, "Hour=%ld, zone=%s, url=%s\n", 0L, szTZ, pszUrl);
        stSet.stZone.TZ = szTZ;
        stSet.stReq.TimeZone = &stSet.stZone;
    }

    OAG_OnvifSharedCtx stSetCtx;
    OAG_SOAP_CTX_S *pstSetSoap = stSetCtx.Made("Failed to init pstSetTimeSoap object");
    if (!pstSetSoap)
        return BP_E_GENERAL;
    /* The camera checks Created against its own clock. */
    const struct tt__DateTime *pstCamUtc = pstCam->UTCDateTime;
    // Converts the camera's UTC fields to seconds since 1970. timegm is used and not mktime, which
    // would apply the recorder's local zone.
    struct tm stCamTm = {};
    stCamTm.tm_year = pstCamUtc->Date->Year - 1900;
    stCamTm.tm_mon = pstCamUtc->Date->Month - 1;
    stCamTm.tm_mday = pstCamUtc->Date->Day;
    stCamTm.tm_hour = pstCamUtc->Time->Hour;
    stCamTm.tm_min = pstCamUtc->Time->Minute;
    stCamTm.tm_sec = pstCamUtc->Time->Second;
    int64_t s64CamCreated = int64_t(timegm(&stCamTm));
    // timegm gives -1 on failure, and a camera clock at or before the start of 1970 is no use as a
    // date either; the recorder's time then takes its place.
    if (s64CamCreated <= 0)
        s64CamCreated = s64Now;
    bool bCamClock = pszUser[0] != '\0';
    if (bCamClock) {
        OAG_SOAP_PUB_SetAuth(pstSetSoap, pszUser, pszPasswd);
        OAG_Onvif_EncryptHeaderEx(pszUser, pszPasswd, pstSetSoap, s64CamCreated);
    }
    int s32Err = SetOnce(pstSetSoap, pszUrl, &stSet.stReq);
    if (s32Err == 0)
        return 0;
    // Second attempt without the zone, so that a camera which refuses the TZ string can still take
    // the time. Success here returns 0 as well, so the caller cannot tell that the zone was left
    // out.
    stSet.stReq.TimeZone = nullptr;
    if (bCamClock)
        OAG_Onvif_EncryptHeaderEx(pszUser, pszPasswd, pstSetSoap, s64CamCreated);
    else
        OAG_Onvif_EncryptHeader(pszUser, pszPasswd, pstSetSoap);
    s32Err = SetOnce(pstSetSoap, pszUrl, &stSet.stReq);
    if (s32Err == 0)
        return 0;
    OAG_SOAP_PRINT_ERR(pstSetSoap, "Failed to set system date and time, url:%s.", pszUrl);
    // Last attempt, with a header that is not given the camera's time. With an empty user name the
    // second attempt already used that header, so there is nothing new to try.
    if (bCamClock) {
        OAG_Onvif_EncryptHeader(pszUser, pszPasswd, pstSetSoap);
        s32Err = SetOnce(pstSetSoap, pszUrl, &stSet.stReq);
        if (s32Err == 0)
            return 0;
        OAG_SOAP_PRINT_ERR(pstSetSoap, "Failed to set system date and time, url:%s.", pszUrl);
    }
    // The result of the last call, converted to unsigned, and not one of the BP_E codes returned
    // further up.
    return uint32_t(s32Err);
}
