/*
 * Recording and event search sessions of the ONVIF search service: each
 * find operation makes a session that sends one record query to "vod" and
 * keeps the client's latest results request until the answer (or the
 * request's wait time) lets it answer.
 */
#ifndef NVR_ONS_ONS_SEARCH_FUNC_H
#define NVR_ONS_ONS_SEARCH_FUNC_H

#include <cstdint>
#include <string>

#include "platform/bp/bp.h"

struct soap;

/* The row of the record type table: name, code sent to "vod", mask bit. */
struct ONS_SE_RECORD_TYPE_S {
    const char *pszName; /* nullptr: a row never matched */
    uint32_t u32Code;
    uint32_t u32Bit;
};
inline constexpr uint32_t ONS_SE_RECORD_TYPE_NUM = 11;
extern const ONS_SE_RECORD_TYPE_S gstOnsSeRecordTypeTbl[ONS_SE_RECORD_TYPE_NUM];

/* Tear-down of both session lists (the lists themselves need no start):
 * every session is freed, its timers cancelled and its kept request
 * dropped; the counters start again. */
void ONS_SE_SearchListDeinit();

/* Takes a successful answer of "vod" to a search query (201 or 226): true
 * when it was one (whether or not a session still waits for it). */
bool ONS_SE_TakeVodAnswer(const BP_MSG_HEAD_S *pstMsg);

/* Channel of a standard search session: 0, 102 or 112 (no such session). */
uint32_t ONS_SE_GetChlBySearchToken(const char *pszToken, uint8_t *pu8Chl);

/* Channel of an extended (private) search session: 0, 102 or 112. */
uint32_t ONS_SE_GetChlByExtSearchToken(const char *pszToken, uint8_t *pu8Chl);

/* Receive halves of the deferred results operations (ons_soap_defer). */
int ONS_SE_RecvGetRecordingSearchResults(struct soap *pstSoap);
int ONS_SE_RecvGetEventSearchResults(struct soap *pstSoap);
int ONS_SE_RecvGetExtRecordingSearchResults(struct soap *pstSoap);

/* "search-session" dump: 0 all standard sessions, else SearchToken[n]. */
std::string ONS_SE_DumpSessions(uint32_t u32Id);

/* What a RecordingInformationFilter text asks for. */
struct ONS_SE_FILTER_S {
    bool bTime;          /* the two quoted times read */
    uint32_t u32Begin;
    uint32_t u32End;
    uint32_t u32TrackType; /* 3 video only, 0 video and audio */
    bool bHost;
    uint32_t u32Host;
};
/* Reads a filter text (times only with bParseTime): 0, or 325 when it
 * names audio without video. */
uint32_t ONS_SE_ParseFilter(const char *pszFilter, bool bParseTime, ONS_SE_FILTER_S *pstOut);

/* Duration readers shared by the results operations (tests). */
uint32_t ONS_SE_ParseKeepAliveTime(const char *pszText, uint32_t *pu32Sec);
uint32_t ONS_SE_GetWaitTime(const char *pszText);

/* Tests: sessions listed, keep-alive and wait timers armed, the next
 * token counter value. */
uint32_t ONS_SE_SessionCountForTest();
uint32_t ONS_SE_ArmedTimersForTest();
void ONS_SE_SetTokenCounterForTest(uint32_t u32Value);

#endif
