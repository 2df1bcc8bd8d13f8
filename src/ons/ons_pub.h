/*
 * Pure helpers of the ONVIF server: address checks, the device name, and
 * the Base64 and PackBits coders. Usable from any thread (the device name
 * write goes through the configuration store).
 */
#ifndef NVR_ONS_ONS_PUB_H
#define NVR_ONS_ONS_PUB_H

#include <cstddef>
#include <cstdint>

/* 1 for a unicast IPv4 address in dotted form, else 0 (all-zero,
 * broadcast, multicast and loopback refused). */
int ONS_PUB_VerifyIP(const char *pszIp);
/* 1 when the address and the gateway are hosts of one network under the
 * mask (all dotted texts), else 0. */
int ONS_PUB_VerifyIPAndGateway(const char *pszIp, const char *pszGateway, const char *pszMask);
/* The dotted mask of a prefix length (0 and above 32: 0.0.0.0) into 31
 * bytes: 0 or 102. */
uint32_t ONS_PUB_NetMask_Len2Str(uint32_t u32Len, char *pszOut);
/* Writes the device name (at most 64 characters) into the basic record:
 * 0, 102 or the store's code. */
uint32_t ONS_PUB_SetDevName(size_t ulLen, const char *pszName);

/* Standard Base64 with padding into pszOut of ulOutSize bytes (at least
 * 4 * ((ulLen + 2) / 3) + 1): pszOut, or nullptr when it does not fit. */
char *ONS_PUB_Base64_Encode(const uint8_t *pu8Data, size_t ulLen, size_t ulOutSize, char *pszOut);
/* Decodes a terminated Base64 text into at most ulCap bytes: the byte
 * count, or -1 for a missing argument or an output that would not fit
 * (nothing beyond ulCap is written). Characters outside the alphabet count
 * as 63; a group with "=" ends the text. */
long ONS_PUB_Base64_Decode(const char *pszText, uint8_t *pu8Out, size_t ulCap);
/* PackBits: the packed length, or -1 for a missing argument. The output
 * needs ulLen + (ulLen + 127) / 128 bytes. */
long ONS_PUB_PackBits_Encode(const uint8_t *pu8In, size_t ulLen, uint8_t *pu8Out);
/* Unpacks at most ulCap bytes, never reading past ulInLen input bytes:
 * the unpacked length or -1 for a missing argument. */
long ONS_PUB_PackBits_Decode(const uint8_t *pu8In, size_t ulInLen, uint8_t *pu8Out, size_t ulCap);

#endif
