/*
 * MANSCDP bodies of the GB/T 28181 camera side: bounded reading of the
 * cameras' XML and the PTZ control code built from a command block.
 */
#ifndef NVR_SIP_SGC_XML_H
#define NVR_SIP_SGC_XML_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "src/sip/sgc_camera.h"

/* A camera body above this is refused unread. */
#define SGC_XML_MAX_BODY 8192u

/* The text of the first <pszTag>...</pszTag> inside the first u32Len bytes of
 * pszBody; false when the body is too long, the tag is missing or open, or
 * the text does not fit ulOutLen (NUL included). */
bool SGC_XmlGet(const char *pszBody, size_t ulLen, const char *pszTag, char *pszOut, size_t ulOutLen);

/* Escapes &, <, >, " and ' so a text cannot change the body around it. */
std::string SGC_XmlEscape(const std::string &strText);

/* The 16 hexadecimal characters of the PTZ control code for a command block
 * (code, first present, first, second present, second, 0, 0); false for a
 * command the code cannot carry. */
bool SGC_PtzCode(const SGC_PTZ_CMD_S *pstCmd, char szOut[17]);

#endif
