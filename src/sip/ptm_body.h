/*
 * The MANSCDP body every encoder of the translation layer builds: UTF-8
 * text under a GB2312 declaration (the wrappers convert it on the way
 * out), every text value XML-escaped once, and at most PTM_BODY_TEXT_MAX
 * bytes: a body that would outgrow them is refused whole (112), never
 * sent shortened. Single-threaded per object.
 */
#ifndef NVR_SIP_PTM_BODY_H
#define NVR_SIP_PTM_BODY_H

#include <cstdint>
#include <cstring>
#include <string>

#define PTM_BODY_TEXT_MAX 4096u

class PTM_BodyText {
public:
    /* Starts with the declaration line. */
    PTM_BodyText();
    /* Markup as it stands. */
    void Raw(const std::string &str);
    /* "<tag>value</tag>\r\n" with the value escaped. */
    void Elem(const char *pszTag, const std::string &strValue);
    void Num(const char *pszTag, uint64_t u64);
    /* 0, or 112 (logged) when something did not fit. */
    uint32_t Check() const;
    /* Check(), then the text into *pstr on success. */
    uint32_t Take(std::string *pstr) const;

private:
    std::string m_str;
    bool m_bOver = false;
};

/* A fixed text array up to its first NUL. */
template <size_t N>
std::string PTM_Text(const char (&ac)[N])
{
    return std::string(ac, strnlen(ac, N));
}
/* The part of a catalog item that answers and notifications share, from
 * Address to Status (T: either item record; same field names). */
template <class T>
void PTM_BodyItemSharedPart(PTM_BodyText *pstBody, const T &st, const std::string &strAddr)
{
    pstBody->Elem("Address", strAddr);
    pstBody->Num("Parental", st.u32Parental);
    pstBody->Elem("ParentID", PTM_Text(st.szParentID));
    pstBody->Num("SafetyWay", st.u32SafetyWay);
    pstBody->Num("RegisterWay", st.u32RegisterWay);
    pstBody->Num("CertNum", st.u32CertNum);
    pstBody->Num("Certifiable", st.u32Certifiable);
    pstBody->Num("ErrCode", st.u32ErrCode);
    pstBody->Elem("EndTime", "2039-12-12T22:28:57");
    pstBody->Num("Secrecy", st.u32Secrecy);
    pstBody->Elem("IPAddress", strAddr);
    pstBody->Num("Port", st.u16Port);
    pstBody->Elem("Password", ""); /* never a password in a body */
    pstBody->Elem("Status", st.u8Status == 1 ? "ON" : "OFF");
}
/* "%lf" of a double. */
std::string PTM_FixedText(double d);
/* Seconds since 1970 as the recorder's local time, "%Y-%m-%dT%H:%M:%S". */
std::string PTM_LocalTimeText(int64_t s64Utc);
/* The recorder's local time now, same format. */
std::string PTM_NowText();

#endif
