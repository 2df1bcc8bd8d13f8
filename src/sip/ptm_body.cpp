/*
 * The MANSCDP body being built (ptm_body.h).
 */
#include "src/sip/ptm_body.h"

#include <cstdio>
#include <ctime>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "platform/bp/bp_time.h"
#include "src/frame/core_xml.h"

// Collects an XML body piece by piece and refuses it as a whole if a piece did not fit. Elem and
// Num both end in Raw, which is where the size is checked; an oversized piece sets m_bOver, which
// is not cleared again, so callers can append freely and test once through Take. The time helpers
// share one format.
PTM_BodyText::PTM_BodyText()
{
    Raw("<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n");
}

void PTM_BodyText::Raw(const std::string &str)
{
    // The bound is strict: at most 4095 bytes are stored. The declaration line counts too.
    if (m_str.size() + str.size() >= PTM_BODY_TEXT_MAX)
        m_bOver = true;
    else
        m_str += str;
}

void PTM_BodyText::Elem(const char *pszTag, const std::string &strValue)
{
    Raw(std::string("<") + pszTag + ">" + CORE_XmlEscape(strValue) + "</" + pszTag + ">\r\n");
}

void PTM_BodyText::Num(const char *pszTag, uint64_t u64)
{
    Raw(std::string("<") + pszTag + ">" + std::to_string(u64) + "</" + pszTag + ">\r\n");
}

uint32_t PTM_BodyText::Check() const
{
    if (!m_bOver)
        return BP_OK;
    BP_LOG(BP_LOG_ERROR, BP_E_GENERAL, BP_LOG_CHL_SG, "Failed to call BP_snprintf, possible string too long.");
    return BP_E_GENERAL;
}

uint32_t PTM_BodyText::Take(std::string *pstr) const
{
    uint32_t u32Ret = Check();
    if (u32Ret == BP_OK)
        *pstr = m_str;
    return u32Ret;
}

std::string PTM_FixedText(double d)
{
    // The largest finite double needs 309 digits before the point, so 400 bytes hold any value
    // with its six decimals.
    char sz[400];
    (void)snprintf(sz, sizeof(sz), "%lf", d);
    return sz;
}

namespace {

std::string TmText(const struct tm &stTm)
{
    char sz[64] = {};
    (void)strftime(sz, sizeof(sz), "%Y-%m-%dT%H:%M:%S", &stTm);
    return sz;
}

} // namespace

std::string PTM_LocalTimeText(int64_t s64Utc)
{
    struct tm stTm = {};
    (void)BP_LocalTime(s64Utc, &stTm);
    return TmText(stTm);
}

std::string PTM_NowText()
{
    struct tm stTm = {};
    BP_TIME_ZONE_S stZone{};
    (void)BP_GetTimeWithZone(&stTm, &stZone, 0);
    return TmText(stTm);
}
