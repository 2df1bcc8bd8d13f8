/*
 * Camera answers from memory for the ONVIF client (the gSOAP transport
 * seam of src/oag/onvif): every connection the client opens reads the
 * next answer of the input, what it sends is dropped. Answers are HTTP
 * responses separated by NUL bytes (a NUL never occurs in HTTP or XML
 * text); a connection after the last answer fails like a refused one.
 */
#ifndef NVR_TESTS_FUZZ_FUZZ_SOAP_H
#define NVR_TESTS_FUZZ_FUZZ_SOAP_H

#include <cstddef>
#include <cstdint>

/* Sets the seam once, before any client call. */
void FuzzSoapInstall();
/* The answers of the next client calls (kept by the caller meanwhile). */
void FuzzSoapFeed(const uint8_t *pu8Data, size_t ulLen);
/* Connections opened since the last feed. */
uint32_t FuzzSoapConnects();

#endif
