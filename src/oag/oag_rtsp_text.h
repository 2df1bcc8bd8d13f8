/* Text helpers of the RTSP client: header look-up by name at a line start,
 * case-insensitive, within one message. */
#ifndef NVR_OAG_OAG_RTSP_TEXT_H
#define NVR_OAG_OAG_RTSP_TEXT_H

#include <cstddef>
#include <cstdint>

/* Start of the value of header pszName ("CSeq:") in the first ulLen bytes,
 * or nullptr. The name matches in any letter case at the start of a line. */
const char *OAG_RTSP_FindHeader(const char *pcText, size_t ulLen, const char *pszName);
/* The decimal digits of a header value up to CR, LF or ';' (other
 * characters skipped). False when absent, empty or above 15 digits. */
bool OAG_RTSP_HeaderNumber(const char *pcText, size_t ulLen, const char *pszName, uint64_t *pu64Val);
/* Value with blanks at both ends removed, up to CR LF; false when absent,
 * empty or not below ulRoom. */
bool OAG_RTSP_HeaderValue(const char *pcText, size_t ulLen, const char *pszName, char *pszOut, size_t ulRoom);
/* Case-insensitive search of pszNeedle in the first ulLen bytes. */
const char *OAG_RTSP_FindNoCase(const char *pcText, size_t ulLen, const char *pszNeedle);

#endif
