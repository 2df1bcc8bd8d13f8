/*
 * Recording search and replay against the device simulator: spans from
 * data-present events, the polling of queued searches, the source filter,
 * the summary and the replay address.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/oag/oag_pub.h"
#include "src/oag/onvif/oag_onvif.h"
#include "tests/onvif/onvif_test_env.h"

namespace {

/* One result: time (seconds), IsDataPresent value (null: no item). */
using Event = std::pair<int, const char *>;

// Builds one page of search results as XML text. Each event becomes a result of recording rec1,
// with its time written twice, in tt:Time and in UtcTime. A null value gives an item of another
// name, so the result has a time but says nothing about data being present.
std::string ResultsBody(const char *pszState, const std::vector<Event> &vec)
{
    std::string str = std::string("<tse:GetEventSearchResultsResponse><tse:ResultList><tt:SearchState>") + pszState +
                      "</tt:SearchState>";
    for (const auto &[s32T, pszValue] : vec) {
        char szTime[32];
        // Event times are small offsets from this base, so an offset of 10 is written as
        // 2026-01-01T00:00:10Z. The expected spans use the same offsets.
        time_t t = 1767225600 + s32T; /* 2026-01-01T00:00:00Z */
        struct tm stTm;
        // UTC conversion keeps the text in step with its Z suffix, whatever time zone the test
        // machine is set to.
        gmtime_r(&t, &stTm);
        strftime(szTime, sizeof(szTime), "%Y-%m-%dT%H:%M:%SZ", &stTm);
        str += std::string("<tt:Result><tt:RecordingToken>rec1</tt:RecordingToken><tt:TrackToken>v</tt:TrackToken>"
                           "<tt:Time>") + szTime + "</tt:Time><tt:Event><wsnt:Message><tt:Message UtcTime=\"" + szTime +
               "\"><tt:Data>" +
               (pszValue ? std::string("<tt:SimpleItem Name=\"IsDataPresent\" Value=\"") + pszValue + "\"/>"
                         : std::string("<tt:SimpleItem Name=\"Other\" Value=\"x\"/>")) +
               "</tt:Data></tt:Message></wsnt:Message></tt:Event><tt:StartStateEvent>false</tt:StartStateEvent>"
               "</tt:Result>";
    }
    return str + "</tse:ResultList></tse:GetEventSearchResultsResponse>";
}

using OnvifSearch = OnvifSimSuite;

// Runs one fetch per case and checks the return code, the spans and the number of requests. The
// expected counts show the polling rule: a first answer of Searching or Completed ends the fetch
// after one call, while a search that began as Queued is read on until Completed.
TEST_F(OnvifSearch, SpansAndPolling)
{
    struct {
        const char *pszName;
        // With one Queued entry that repeats, the fetch gives up with 112 after seven requests.
        // Five Queued answers followed by Completed still succeed, on the sixth.
        std::vector<std::pair<const char *, std::vector<Event>>> vecAnswers; /* call 1, 2, ...; last repeats */
        // An open span closes at this time when it is given, otherwise at the last result. A start
        // at 30 with 30 as the last result has no length and is dropped, while a start at 3 with a
        // last result at 6 gives 3 to 6.
        uint32_t u32End; /* the search's end (seconds), 0 for none */
        uint32_t u32Ret;
        std::vector<std::pair<uint32_t, uint32_t>> vecSpans;
        size_t ulCalls;
    } const kCases[] = {
        {"true, false, true without a search end: the open span has no length yet",
         {{"Searching", {{10, "true"}, {20, "false"}, {30, "true"}}}}, 0, 0, {{10, 20}}, 1},
        {"true, false, true: the open span ends with the search",
         {{"Searching", {{10, "true"}, {20, "false"}, {30, "true"}}}}, 40, 0, {{10, 20}, {30, 40}}, 1},
        {"recorded straight through: one completed page, one span to the search end",
         {{"Completed", {{0, "true"}}}}, 60, 0, {{0, 60}}, 1},
        {"false first ignored, true twice keeps the first start",
         {{"Searching", {{5, "false"}, {10, "true"}, {15, "true"}, {20, "false"}, {25, nullptr}, {26, "maybe"}}}},
         0, 0, {{10, 20}}, 1},
        {"queued then results then completed, the completed page read too",
         {{"Queued", {}}, {"Searching", {{1, "true"}, {2, "false"}}}, {"Searching", {{3, "true"}, {4, "false"}}},
          {"Completed", {{5, "true"}, {6, "false"}}}},
         0, 0, {{1, 2}, {3, 4}, {5, 6}}, 4},
        {"a span open across pages ends at the last result",
         {{"Queued", {}}, {"Searching", {{1, "true"}, {2, "false"}, {3, "true"}}}, {"Completed", {{5, "true"}, {6, "true"}}}},
         0, 0, {{1, 2}, {3, 6}}, 3},
        {"a single completed page is read", {{"Completed", {{1, "true"}, {2, "false"}}}}, 0, 0, {{1, 2}}, 1},
        {"six queued answers", {{"Queued", {}}}, 60, 112, {}, 7},
        {"five queued, then completed", {{"Queued", {}}, {"Queued", {}}, {"Queued", {}}, {"Queued", {}},
                                          {"Queued", {}}, {"Completed", {}}}, 0, 0, {}, 6},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string strRules;
        // Every answer but the last is tied to its call number, and the last gets the plain rule
        // that serves the remaining calls. Three answers give body-nth 1, body-nth 2 and body.
        for (size_t i = 0; i < c.vecAnswers.size(); i++) {
            std::string strFile = Sim().WriteFile("results" + std::to_string(i) + ".xml",
                                                  ResultsBody(c.vecAnswers[i].first, c.vecAnswers[i].second));
            strRules += (i + 1 < c.vecAnswers.size() ? "body-nth GetEventSearchResults " + std::to_string(i + 1) + " "
                                                     : std::string("body GetEventSearchResults ")) +
                        strFile + "\n";
        }
        // The request count checked at the end of the case relies on counting from this scenario
        // on, since all cases share one simulator.
        UseScenario(strRules);
        // An absent search end has to stay 0 and must not become the base time, which would be a
        // real end. The last two values are the result limit and the wait in seconds.
        OAG_ONVIF_EVENT_FETCH_S stFetch = {"search1", c.u32End != 0 ? 1767225600 + c.u32End : 0, 0, 10};
        char szRec[64] = {0};
        OAG_ONVIF_RECORD_SPAN_LIST_S stList = {};
        EXPECT_EQ(OAG_Onvif_Search_GetEventSearchResults(Sim().Url("search").c_str(), "admin", "secret", &stFetch,
                                                         sizeof(szRec), szRec, &stList),
                  c.u32Ret);
        std::vector<std::pair<uint32_t, uint32_t>> vecGot;
        // Taking the base time off again turns the absolute times back into the table's offsets.
        for (uint32_t i = 0; i < stList.u32Num; i++)
            vecGot.push_back({stList.pstSpans[i].u32Start - 1767225600, stList.pstSpans[i].u32End - 1767225600});
        EXPECT_EQ(vecGot, c.vecSpans);
        EXPECT_EQ(Sim().Requests("GetEventSearchResults").size(), c.ulCalls);
        // The recording token comes from the results, so it is checked just for the cases that
        // yield a span.
        if (!c.vecSpans.empty()) {
            EXPECT_STREQ(szRec, "rec1");
        }
        // The span array belongs to the caller. The pointer stays null when no span was stored, as
        // in the queued cases, hence the test before freeing.
        if (stList.pstSpans)
            BP_MEM_FreeEx(&stList.pstSpans, __FILE__, __LINE__);
    }
}

// Covers the limit on stored spans first, then the text of the requests and the remaining search
// and replay calls.
TEST_F(OnvifSearch, SpanCapAndRequests)
{
    std::vector<Event> vec;
    // Makes 1100 separate spans of one second each, such as 0 to 1 and 2 to 3, from 2200 results.
    // That is 100 spans more than the list is expected to hold.
    for (int i = 0; i < 1100; i++) {
        vec.push_back({2 * i, "true"});
        vec.push_back({2 * i + 1, "false"});
    }
    UseScenario("body GetEventSearchResults " + Sim().WriteFile("big.xml", ResultsBody("Searching", vec)) + "\n");
    OAG_ONVIF_EVENT_FETCH_S stFetch = {"search1", 0, 50, 10};
    char szRec[64] = {0};
    OAG_ONVIF_RECORD_SPAN_LIST_S stList = {};
    EXPECT_EQ(OAG_Onvif_Search_GetEventSearchResults(Sim().Url("search").c_str(), "admin", "secret", &stFetch,
                                                     sizeof(szRec), szRec, &stList),
              0u);
    // Spans past the limit are left out and the call still returns 0, so a caller is not told by
    // the return code that the list was cut.
    EXPECT_EQ(stList.u32Num, 1000u);
    auto vecReq = Sim().Requests("GetEventSearchResults");
    // Has to stop the test on failure, because the next lines index the first request.
    ASSERT_EQ(vecReq.size(), 1u);
    EXPECT_NE(vecReq[0].find("<tse:MaxResults>50<"), std::string::npos);
    EXPECT_NE(vecReq[0].find("<tse:WaitTime>PT10S<"), std::string::npos);
    BP_MEM_FreeEx(&stList.pstSpans, __FILE__, __LINE__);

    /* The source filter. */
    UseScenario("");
    // The two times are 86400 seconds apart, which is why the request must run from the first to
    // the second of January. The 60 goes out as the keep-alive time PT60S.
    OAG_ONVIF_EVENT_QUERY_S stQuery = {1767225600, 1767312000, 0, 60, 1, 0, 3, 12};
    char szToken[64];
    ASSERT_EQ(OAG_Onvif_Search_FindEvents(Sim().Url("search").c_str(), "admin", "secret", &stQuery, sizeof(szToken),
                                          szToken),
              0u);
    EXPECT_STREQ(szToken, "search1");
    auto vecFind = Sim().Requests("FindEvents");
    ASSERT_EQ(vecFind.size(), 1u);
    // The angle brackets in the searched texts pin the whole value, so Host30 would not pass for
    // Host3.
    for (const char *pszWant : {">01200<", ">Host3<", "<tse:KeepAliveTime>PT60S<", "<tse:IncludeStartState>false<",
                                "<tse:StartPoint>2026-01-01T00:00:00Z<", "<tse:EndPoint>2026-01-02T00:00:00Z<"})
        EXPECT_NE(vecFind[0].find(pszWant), std::string::npos) << pszWant;
    // The limit has to be missing from the request altogether; sending it with some other value
    // would fail here.
    EXPECT_EQ(vecFind[0].find("MaxMatches"), std::string::npos);
    EXPECT_EQ(OAG_Onvif_Search_EndSearch(Sim().Url("search").c_str(), "admin", "secret", "search1"), 0u);
    OAG_ONVIF_RECORDING_SUMMARY_S stSum = {};
    EXPECT_EQ(OAG_Onvif_Search_GetRecordingSummary(Sim().Url("search").c_str(), "admin", "secret", &stSum), 0u);
    EXPECT_EQ(stSum.u32NumRecordings, 2u);
    EXPECT_EQ(stSum.u32DataFrom, 1767225600u);
    char szUri[512];
    EXPECT_EQ(OAG_Onvif_Replay_GetReplayUrl(Sim().Url("replay").c_str(), "admin", "secret", "rec1", sizeof(szUri), szUri),
              0u);
    EXPECT_EQ(std::string(szUri), Sim().StreamUrl("replay"));
    // The replay address is asked for with TCP as the transport.
    EXPECT_NE(Sim().Requests("GetReplayUri")[0].find(">TCP<"), std::string::npos);
    EXPECT_EQ(OAG_Onvif_Search_EndSearch(Sim().Url("search").c_str(), "admin", "secret", ""), 102u);
}

} // namespace
