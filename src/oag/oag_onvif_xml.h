/*
 * XML helpers of the camera-access side: the content of ONVIF analytics
 * items and the private extension's texts are read with Mini-XML after
 * these steps.
 */
#ifndef NVR_OAG_OAG_ONVIF_XML_H
#define NVR_OAG_OAG_ONVIF_XML_H

#include <cstdint>

#include <mxml.h>

/* Copies pszIn into pszOut without the characters between a '>' and the
 * next '<' (the text between elements, whitespace included). u32Count is
 * the size of pszOut: at most u32Count - 1 characters are copied and the
 * copy is always terminated. 0, or 102 without source or destination. */
uint32_t OAG_Onvif_PreParseXML(const char *pszIn, uint32_t u32Count, char *pszOut);
/* The number of elements named exactly pszName below pstNode (all
 * depths); 0 without an argument. */
uint32_t OAG_Onvif_GetChildNodeCnt(mxml_node_t *pstNode, const char *pszName);
/* Reads an ISO 8601 duration "PT[nH][nM][n[.f]S]" into seconds. 0; 102 for
 * a missing argument, a text without "PT", an unreadable or negative part
 * or a sum past 32 bits (the out value is then unchanged). */
uint32_t OAG_Onvif_TransPtTimeToSecond(const char *pszText, uint32_t *pu32Sec);

#endif
