/*
 * Log queries on the operation log, the HTTPS switch with the web-server
 * stand-in, device settings, and one table of bad requests over every
 * handler.
 */
#include <filesystem>

#include "src/conf/conf_custom_protocol.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/frame/port_cfg.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/conf/conf_env.h"

namespace {

// Fills the operation log with records whose fields follow from their number, then queries them
// over the protocol and works the expected fields back from a position in the answer. WriteLog
// puts the records in, Page builds a paged query over the range they cover, and Entries unpacks
// the log entries of a response. The remaining tests send settings through the same client and
// compare the answer with the stored configuration, the port file or the traffic that reached the
// camera side.
class ConfLog : public ConfEnv {
protected:
    /* n records, minor i + 1, time base + i, link byte i, "u<i>", detail. */
    void WriteLog(uint32_t n, uint32_t u32Base)
    {
        for (uint32_t i = 0; i < n; i++) {
            CORE_OPT_LOG_S st{};
            st.u32Time = u32Base + i;
            st.u16Major = 3;
            // The minor wraps after 1000 and is never 0: record 999 gets 1000 and record 1000 gets
            // 1 again.
            st.u16Minor = static_cast<uint16_t>(1 + i % 1000);
            snprintf(st.szUserName, sizeof(st.szUserName), "u%u", i);
            // Only the low byte of the number survives the cast, so record 256 has link byte 0
            // again. The paging test masks with 0xFF for this reason.
            st.u8LinkFlag = static_cast<uint8_t>(i);
            st.au8Reserved[0] = 0x5A;
            snprintf(st.szDetail, sizeof(st.szDetail), "detail %u", i);
            // ASSERT_EQ returns from this helper only. After a failed write the calling test is
            // marked as failed but still runs on with a shorter log.
            ASSERT_EQ(0u, BP_LOG_SpecLogWrite(&st, sizeof(st)));
        }
    }
    // The range is inclusive and fits 2100 records written from base 1000000, the last one at
    // 1002099. The 0 next to major 3 must exclude no record, since minors from 1 to 1000 all count
    // towards the expected total. Without pu32Extra the extra IE is left out altogether, which is
    // not the same request as one with an extra of 0.
    VmpRequest Page(uint32_t u32Size, uint32_t u32No, const uint32_t *pu32Extra = nullptr)
    {
        VmpRequest stReq = Req(VMP_MSG_LOG_QUERY_BY_PAGE);
        stReq.Ie(VMP_IE_LOG_TYPE, VMP_LOG_TYPE_S{3, 0})
            .Ie(VMP_IE_TIME_RANGE, VMP_TIME_RANGE_S{1000000, 1000000 + 2099})
            .Ie(VMP_IE_LOG_PAGE, VMP_LOG_PAGE_S{u32Size, u32No});
        if (pu32Extra != nullptr)
            stReq.Ie(VMP_IE_LOG_PAGE_EXTRA, VMP_U32_S{*pu32Extra});
        return stReq;
    }
    // Keeps the order of the response, which the tests rely on for newest first. A body shorter
    // than the entry struct is skipped and so shows up as a missing entry in the caller's size
    // check; of a longer body only the leading struct is read.
    static std::vector<VMP_LOG_ENTRY_S> Entries(const VmpFrame &stRsp)
    {
        std::vector<VMP_LOG_ENTRY_S> vec;
        for (const VmpIe &stIe : stRsp.vecIes) {
            if (stIe.u16Type != VMP_IE_LOG_ENTRY || stIe.vecBody.size() < sizeof(VMP_LOG_ENTRY_S))
                continue;
            // Copied out rather than cast, because the bytes of a vector need not be aligned for
            // the struct.
            VMP_LOG_ENTRY_S st{};
            memcpy(&st, stIe.vecBody.data(), sizeof(st));
            vec.push_back(st);
        }
        return vec;
    }
};

} // namespace

TEST_F(ConfLog, PagesCapsAndTheFlashFallback)
{
    WriteLog(2100, 1000000);
    const uint32_t u32Ten = 10;
    // A page starts at (number - 1) * size + 1: page 3 of 50 starts at 101. The extra lengthens
    // the page to 60 without moving its start. A size of 3000 is cut to 2000 entries, and page 30
    // of 100 would start at 2901, beyond the 2100 records, so it is empty but still a success.
    const struct {
        uint32_t u32Size, u32No;
        const uint32_t *pu32Extra;
        uint32_t u32Entries;
        uint32_t u32FirstIndex; /* newest first, from 1 */
    } kRows[] = {
        {50, 3, nullptr, 50, 101},
        {50, 3, &u32Ten, 60, 101},
        {3000, 1, nullptr, 2000, 1},
        {100, 30, nullptr, 0, 0},
    };
    // Both read paths have to give identical answers, so the whole table runs once with the forced
    // read status at 0 and once at 1.
    for (int s32Flash = 0; s32Flash < 2; s32Flash++) {
        BP_LOG_SpecLogForceReadStatus(s32Flash);
        for (const auto &r : kRows) {
            SCOPED_TRACE(std::to_string(r.u32Size) + " page " + std::to_string(r.u32No) + " flash " +
                         std::to_string(s32Flash));
            VmpFrame stRsp = Call(Page(r.u32Size, r.u32No, r.pu32Extra));
            ASSERT_EQ(stRsp.stHead.u16Status, 0);
            const std::vector<VMP_LOG_ENTRY_S> vec = Entries(stRsp);
            ASSERT_EQ(vec.size(), r.u32Entries);
            // The total counts the matching records and not those on the page, so it stays 2100
            // even for the capped and the empty page.
            VMP_U32_S stTotal{};
            ASSERT_TRUE(stRsp.IeAs(VMP_IE_LOG_TOTAL, &stTotal));
            EXPECT_EQ(stTotal.u32Value, 2100u);
            if (vec.empty())
                continue;
            /* Record number k (newest first) was written as 2100 - k. */
            const uint32_t u32Written = 2100 - r.u32FirstIndex;
            // Worked for the first row: index 101 is record 1999, so the time is 1001999, the user
            // "u1999" and the text "detail 1999".
            EXPECT_EQ(vec[0].u32Time, 1000000 + u32Written);
            std::string strUser = "u"; /* appended: a prefixed temporary trips GCC 12's -Wrestrict at -O3 */
            strUser += std::to_string(u32Written);
            EXPECT_STREQ(vec[0].szUserName, strUser.c_str());
            VMP_LOG_EXTRA_S stExtra{};
            ASSERT_TRUE(stRsp.IeAs(VMP_IE_LOG_EXTRA, &stExtra));
            // The link byte sits in the low half and the first reserved byte in the high half.
            // Record 1999 has link byte 0xCF, which gives 0x5ACF.
            EXPECT_EQ(stExtra.u16Extra, static_cast<uint16_t>((u32Written & 0xFF) | 0x5A00));
            VMP_LOG_DETAIL_S stText{};
            ASSERT_TRUE(stRsp.IeAs(VMP_IE_LOG_TEXT, &stText));
            EXPECT_STREQ(stText.szText, ("detail " + std::to_string(u32Written)).c_str());
        }
    }
    BP_LOG_SpecLogForceReadStatus(0);
    // A zero size and a zero page number are refused with different codes; pages are counted from
    // 1.
    EXPECT_EQ(Status(Page(0, 1)), 50212u);
    EXPECT_EQ(Status(Page(10, 0)), 102u);
}

TEST_F(ConfLog, QueryConvertsTheRangeAndTimesToLocalTime)
{
    CORE_CFG_TIME_S stTime{};
    ASSERT_EQ(0u, Cfg_Get(CFG_TIME_CMD, &stTime));
    // The zone is set before the query because the handler is expected to use the configured one
    // for both directions: the range from local to UTC, the entry times from UTC to local.
    stTime.u32TimeZone = 27; /* +08:00 */
    ASSERT_EQ(0u, Cfg_Set(CFG_TIME_CMD, &stTime));
    WriteLog(30, 2000000);
    /* Local range [2000000 + 8 h + 10, + 19]: UTC records 10 to 19. */
    const uint32_t u32Local = 2000000 + 8 * 3600;
    // The records lie at 2000000 to 2000029 and the requested range is 2028810 to 2028819. A query
    // that left out the conversion would match nothing, so the count of 10 already proves the
    // shift of the range.
    for (int s32Flash = 0; s32Flash < 2; s32Flash++) {
        BP_LOG_SpecLogForceReadStatus(s32Flash);
        VmpFrame stRsp = Call(Req(VMP_MSG_LOG_QUERY)
                                  .Ie(VMP_IE_LOG_TYPE, VMP_LOG_TYPE_S{3, 0})
                                  .Ie(VMP_IE_TIME_RANGE, VMP_TIME_RANGE_S{u32Local + 10, u32Local + 19}));
        ASSERT_EQ(stRsp.stHead.u16Status, 0);
        const std::vector<VMP_LOG_ENTRY_S> vec = Entries(stRsp);
        ASSERT_EQ(vec.size(), 10u) << "flash " << s32Flash;
        // Record 19 was written at 2000019 and has to come back as 2028819. This proves the second
        // conversion, on the way out.
        EXPECT_EQ(vec[0].u32Time, u32Local + 19) << "newest first, in local time";
        EXPECT_EQ(vec[9].u32Time, u32Local + 10);
    }
}

TEST_F(ConfLog, HttpsOffStopsTheWebServerAndWritesPortZero)
{
    std::filesystem::create_directories(m_pRoot->Path("/var/tmp"));
    std::filesystem::create_directories(m_pRoot->Path("/usr/bin"));
    // The link bears the name under which the web program is looked up inside the test root. Its
    // target is made absolute because a relative target would be resolved from the directory of
    // the link, not from the working directory of the test.
    std::filesystem::create_symlink(
        std::filesystem::absolute(TestSourceDir() + "/tools/stand-ins/webserver-standin").lexically_normal(),
        m_pRoot->Path("/usr/bin/" CORE_WEB_PROGRAM));
    CFG_PORT_S stPort{};
    ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
    // Started directly and not by a request, so that there is a running background process for the
    // switch-off to stop. The wait for a count of 1 keeps the later count of 0 from being met
    // before the server was ever up.
    ASSERT_EQ(0u, CORE_ServerHttps(1, stPort.u16HttpsPort));
    ASSERT_TRUE(WaitUntil([] { return CORE_ReapBgProgress() == 1; }));

    // Zero-initialised, so the enable word is already 0, which means off.
    VMP_HTTPS_PARAM_S stOff{};
    ASSERT_EQ(0u, Status(Req(VMP_MSG_SET_HTTPS_PARAM).Ie(VMP_IE_HTTPS_PARAM, stOff)));
    EXPECT_TRUE(WaitUntil([] { return CORE_ReapBgProgress() == 0; })) << "the HTTPS server was stopped";
    CFG_HTTPS_S stHttps{};
    ASSERT_EQ(0u, Cfg_Get(CFG_HTTPS_CMD, &stHttps));
    EXPECT_EQ(stHttps.u32Enable, 0u);
    // The line end belongs to the search text: it ties the match to the whole value, where
    // "https=44" alone would also be found in "https=443".
    EXPECT_NE(m_pRoot->ReadFile(PORT_CFG_FILE).find("https=0\n"), std::string::npos);

    /* On again: the port comes back to the file, no server is started. */
    VMP_HTTPS_PARAM_S stOn{};
    stOn.u32Enable = 1;
    // Filler that must not reach the configuration. Had the handler copied the whole request
    // struct, the reserved byte checked below would read 0x77.
    memset(stOn.au8Reserved, 0x77, sizeof(stOn.au8Reserved));
    ASSERT_EQ(0u, Status(Req(VMP_MSG_SET_HTTPS_PARAM).Ie(VMP_IE_HTTPS_PARAM, stOn)));
    EXPECT_NE(m_pRoot->ReadFile(PORT_CFG_FILE).find("https=" + std::to_string(stPort.u16HttpsPort) + "\n"),
              std::string::npos);
    ASSERT_EQ(0u, Cfg_Get(CFG_HTTPS_CMD, &stHttps));
    EXPECT_EQ(stHttps.au8Reserved[5], 0) << "only the enable word is taken";
    EXPECT_EQ(0u, CORE_ReapBgProgress());
    VMP_HTTPS_PARAM_S stQ{};
    ASSERT_TRUE(Call(VmpRequest(VMP_MSG_QRY_HTTPS_PARAM, m_stClient.NextSeq())).IeAs(VMP_IE_HTTPS_PARAM, &stQ));
    EXPECT_EQ(stQ.u32Enable, 1u);
}

TEST_F(ConfLog, DeviceSettingsRoundTrip)
{
    CFG_CUSTOM_PROTOCOL_S stProto{};
    stProto.u32ProtocolNo = 100;
    stProto.u32ProtocolType = CONF_CUSTOM_PROTOCOL_TYPE_RTSP;
    stProto.u16Port = 8554;
    snprintf(stProto.szMainPath, sizeof(stProto.szMainPath), "%s", "live/main");
    ASSERT_EQ(0u, Status(Req(VMP_MSG_SET_CPROTOCOL).Ie(VMP_IE_CUSTOM_PROTOCOL, stProto)));
    // Built without Req, so it lacks the IE 2 that Req adds; this query is answered without it.
    VmpFrame stRsp = Call(VmpRequest(VMP_MSG_QRY_CPROTOCOL, m_stClient.NextSeq())
                              .Ie(VMP_IE_CUSTOM_PROTOCOL_NO, VMP_CUSTOM_PROTOCOL_NO_S{100}));
    CFG_CUSTOM_PROTOCOL_S stBack{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_CUSTOM_PROTOCOL, &stBack));
    // Compares the whole record byte by byte, reserved bytes included. Both structs start zeroed,
    // so parts that were never set compare equal.
    EXPECT_EQ(0, memcmp(&stBack, &stProto, sizeof(stBack)));
    VmpFrame stList = Call(VmpRequest(VMP_MSG_QRY_CPROTOCOL_LIST, m_stClient.NextSeq()));
    size_t ulItems = 0;
    for (const VmpIe &stIe : stList.vecIes)
        ulItems += stIe.u16Type == VMP_IE_CUSTOM_PROTOCOL_ITEM ? 1 : 0;
    // The list reports all 32 slots, although this test has set a single one.
    EXPECT_EQ(ulItems, 32u);

    /* The camera clock flag goes to the camera side only when it changes. */
    const size_t ulBefore = m_pOag->CountCmd(VMP_MSG_SET_SYNC_IPC_TIME_FLAG);
    // One message for three requests means the stored flag starts at 1: the first 1 changes
    // nothing, the first 0 is passed on, and the second 0 is again no change.
    for (uint32_t u32Flag : {1u, 0u, 0u}) {
        VMP_SYNC_IPC_TIME_S stSync{};
        stSync.u32SyncFlag = u32Flag;
        ASSERT_EQ(0u, Status(Req(VMP_MSG_SET_SYNC_IPC_TIME_FLAG).Ie(VMP_IE_SYNC_IPC_TIME, stSync)));
    }
    EXPECT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_SYNC_IPC_TIME_FLAG, ulBefore + 1));
    EXPECT_EQ(m_pOag->CountCmd(VMP_MSG_SET_SYNC_IPC_TIME_FLAG), ulBefore + 1);

    ASSERT_EQ(0u, Status(Req(VMP_MSG_BUZZER_INFO_SET).Ie(VMP_IE_BUZZER_INFO, VMP_BUZZER_INFO_S{30, {}})));
    VMP_BUZZER_INFO_S stBuzzer{};
    ASSERT_TRUE(Call(Req(VMP_MSG_BUZZER_INFO_QRY)).IeAs(VMP_IE_BUZZER_INFO, &stBuzzer));
    EXPECT_EQ(stBuzzer.u16Duration, 30);
    uint32_t u32Logs = 0;
    // The count is taken right before the language request, so entries written by the earlier
    // settings do not disturb the comparison.
    BP_LOG_SpecLogStat(&u32Logs, nullptr);
    ASSERT_EQ(0u, Status(Req(VMP_MSG_DEV_LANG_CFG).Ie(VMP_IE_DEV_LANG, VMP_DEV_LANG_S{2})));
    uint32_t u32LogsAfter = 0;
    BP_LOG_SpecLogStat(&u32LogsAfter, nullptr);
    EXPECT_EQ(u32LogsAfter, u32Logs) << "a language set writes no operation-log entry";
    VMP_DEV_LANG_S stLang{};
    ASSERT_TRUE(Call(Req(VMP_MSG_DEV_LANG_QRY)).IeAs(VMP_IE_DEV_LANG, &stLang));
    EXPECT_EQ(stLang.u32LangId, 2u);
}

/* Truncated, missing or wrong-type IEs: each handler's own answer, nothing changed. */
TEST_F(ConfLog, BadRequestsOverEveryHandler)
{
    // A well-formed camera channel, so that rows carrying it are refused for the IE that is absent
    // and not for the channel.
    const VMP_RES_CODE_S stCam{17, 0, 1, 0, 1, 0, 0, 1};
    const uint8_t au8Short[3] = {1, 2, 3};
    struct Row {
        const char *pszName;
        VmpRequest stReq;
        // Three meanings: 0 stands for any non-zero status, 0xFFFF for silence, and any other
        // value has to match exactly.
        uint32_t u32Status; /* 0xFFFF: no answer from conf (the gateway's 114 later) */
    };
    // Requests made through R carry the IE 2 from Req; rows that are about its absence or its
    // length build a bare VmpRequest instead.
    auto R = [&](uint16_t u16Cmd) { return Req(u16Cmd); };
    const std::vector<Row> vecRows = {
        {"602 short IE 2", VmpRequest(VMP_MSG_TIME_QUERY, m_stClient.NextSeq()).Ie(VMP_IE_USER_LOG, au8Short, 3), 0},
        {"603 no flags", R(VMP_MSG_TIME_CFG).Ie(VMP_IE_TIME_ZONE, VMP_TIME_ZONE_S{}), 0},
        {"608 no IE 2", VmpRequest(VMP_MSG_DEV_LANG_QRY, m_stClient.NextSeq()), 0xFFFF},
        {"609 short", R(VMP_MSG_DEV_LANG_CFG).Ie(VMP_IE_DEV_LANG, au8Short, 3), 0},
        {"636 no duration", R(VMP_MSG_BUZZER_INFO_SET), 50101},
        {"649 no flag", R(VMP_MSG_SET_SYNC_IPC_TIME_FLAG), 50101},
        {"652 no flag", R(VMP_MSG_SET_UPONVIF_AUTHEN), 50101},
        {"668 short record", R(VMP_MSG_SET_CPROTOCOL).Ie(VMP_IE_CUSTOM_PROTOCOL, au8Short, 3), 0},
        {"669 no number", VmpRequest(VMP_MSG_QRY_CPROTOCOL, m_stClient.NextSeq()), 0},
        {"686 no IE 2", VmpRequest(VMP_MSG_SET_AUTO_STREAM_TYPE_CONF, m_stClient.NextSeq()), 0},
        {"702 no channel", R(VMP_MSG_QUERY_VIDEO_PARAMETER), 50101},
        {"703 no picture", R(VMP_MSG_SET_VIDEO_PARAMETER).Ie(VMP_IE_RES_CODE, stCam), 50101},
        {"706 short channel", R(VMP_MSG_QUERY_STREAM_INFO).Ie(VMP_IE_RES_CODE, au8Short, 3), 50101},
        {"707 no streams", R(VMP_MSG_SET_STREAM_INFO).Ie(VMP_IE_RES_CODE, stCam), 50101},
        {"725 no channel", R(VMP_MSG_QRY_ADVANCED_IMAGE_PARA), 50101},
        {"726 no exposure", R(VMP_MSG_SET_ADVANCED_IMAGE_PARA).Ie(VMP_IE_RES_CODE, stCam), 50101},
        {"727 no IE 8", R(VMP_MSG_SET_IMAGE_PARAMETER_DEFAULT).Ie(VMP_IE_RES_CODE, stCam), 50101},
        {"728 no channel", R(VMP_MSG_QRY_IMAGE_PARAMETER_STATUS), 50101},
        {"751 no channel", R(VMP_MSG_QRY_STREAM_AUDIO_INFO), 50101},
        {"752 no entries", R(VMP_MSG_SET_STREAM_AUDIO_INFO).Ie(VMP_IE_RES_CODE, stCam), 50101},
        {"755 no channels", R(VMP_MSG_QRY_STREAM_VIDEO_INFO_LIST), 50101},
        {"764 no format", R(VMP_MSG_SET_IMAGE_FORMAT).Ie(VMP_IE_RES_CODE, stCam), 50101},
        {"1225 no switch", R(VMP_MSG_SET_HTTPS_PARAM), 50101},
        {"1601 no range", R(VMP_MSG_LOG_QUERY).Ie(VMP_IE_LOG_TYPE, VMP_LOG_TYPE_S{}), 0xFFFF},
        {"1602 no IE 2", VmpRequest(VMP_MSG_LOG_QUERY_BY_PAGE, m_stClient.NextSeq())
                             .Ie(VMP_IE_LOG_TYPE, VMP_LOG_TYPE_S{})
                             .Ie(VMP_IE_TIME_RANGE, VMP_TIME_RANGE_S{0, 1})
                             .Ie(VMP_IE_LOG_PAGE, VMP_LOG_PAGE_S{10, 1}),
         105},
        {"1602 no page", R(VMP_MSG_LOG_QUERY_BY_PAGE).Ie(VMP_IE_LOG_TYPE, VMP_LOG_TYPE_S{}), 0},
        {"1710 no channel", R(VMP_MSG_QUERY_IPC_IMAGE_TEMPLATE), 50101},
        {"1711 no template", R(VMP_MSG_SET_IPC_IMAGE_TEMPLATE).Ie(VMP_IE_RES_CODE, stCam), 50101},
    };
    // Snapshot for the time rows: a 603 request without flags must not be applied even in part.
    CORE_CFG_TIME_S stTimeBefore{};
    ASSERT_EQ(0u, Cfg_Get(CFG_TIME_CMD, &stTimeBefore));
    const int64_t s64Clock = SYS_ClockRealTimeSec();
    for (const Row &r : vecRows) {
        SCOPED_TRACE(r.pszName);
        VmpFrame stRsp;
        // Silence can only be shown by waiting, so each such row costs the full 300 ms. Send is
        // used because Call would expect an answer.
        if (r.u32Status == 0xFFFF) {
            ASSERT_TRUE(m_stClient.Send(r.stReq));
            EXPECT_FALSE(m_stClient.WaitResponse(r.stReq.Seq(), &stRsp, 300));
            continue;
        }
        ASSERT_TRUE(m_stClient.Call(r.stReq, &stRsp, kConfMs));
        EXPECT_EQ(stRsp.stHead.u8Type, 3);
        if (r.u32Status != 0)
            EXPECT_EQ(stRsp.stHead.u16Status, r.u32Status);
        else
            EXPECT_NE(stRsp.stHead.u16Status, 0) << "the decoder's code";
        EXPECT_TRUE(stRsp.vecIes.empty()) << "a failure carries no IEs";
    }
    CORE_CFG_TIME_S stTimeAfter{};
    ASSERT_EQ(0u, Cfg_Get(CFG_TIME_CMD, &stTimeAfter));
    EXPECT_EQ(0, memcmp(&stTimeBefore, &stTimeAfter, sizeof(stTimeAfter)));
    EXPECT_EQ(SYS_ClockRealTimeSec(), s64Clock);
    // Covers the camera rows above all: they have to be refused before a message goes out to the
    // camera side.
    EXPECT_EQ(m_pOag->Count(), 0u) << "nothing went to the camera side";
}
