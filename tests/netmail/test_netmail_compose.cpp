/*
 * Mail composition: the producer's output read back by Python's email
 * package (headers, encoded words, MIME layout, the exact picture bytes),
 * and the alarm texts from the shipped language files.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bp/bp_time.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_clock.h"
#include "src/conf/conf_main.h"
#include "src/net/net_email.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/test_wait.h"

namespace {

/* 2024-01-02 03:04:05 UTC. */
constexpr int64_t kUtc = 1704164645;

// Copies the 28 shipped text files into the test root, one for each language index 0 to 27 that
// AlarmTexts walks through. A name missing here makes that index fail there.
void InstallLanguages(const TestRoot &stRoot)
{
    for (const char *psz : {"zh", "en", "zh_TW", "ja", "ko", "fr", "es", "ru", "de", "fa", "pl", "id", "th", "pt",
                            "ar", "iw", "it", "el", "cs", "tr", "da", "no", "ro", "du", "sk", "hu", "bul", "cro"}) {
        const std::string strName = std::string("email_") + psz + ".xml";
        std::ifstream is(TestSourceDir() + "/tools/email/" + strName);
        std::stringstream ss;
        ss << is.rdbuf();
        // A file that can't be opened leaves the stream empty and is caught here by name. ASSERT
        // leaves only this helper, so SetUp still goes on after the failure.
        ASSERT_FALSE(ss.str().empty()) << strName;
        stRoot.WriteFile("/program/sysres/email/" + strName, ss.str());
    }
}

// The offset is in minutes, positive east of UTC: 480 gives +0800. TearDown doesn't put the zone
// back, so each test sets its own before it builds or formats anything.
void SetZone(int32_t s32OffMin)
{
    BP_TIME_ZONE_S stZone{s32OffMin, 0, 0, 0};
    BP_DST_RULE_S stDst{};
    ASSERT_EQ(0u, BP_SetTimeWithZone(0, &stZone, nullptr, &stDst));
}

// The same seed gives the same bytes on every run, so the result can be compared with what comes
// out of the mail. Only the start and end markers are real; nothing here decodes the picture.
// ulSize must be at least 2, or the index ulSize - 2 wraps.
std::vector<uint8_t> Jpeg(size_t ulSize, uint32_t u32Seed)
{
    std::mt19937 gen(u32Seed);
    std::vector<uint8_t> vec(ulSize);
    for (auto &u : vec)
        u = static_cast<uint8_t>(gen());
    // With ulSize 5 this gives FF D8, one random byte, FF D9.
    vec[0] = 0xFF, vec[1] = 0xD8, vec[ulSize - 2] = 0xFF, vec[ulSize - 1] = 0xD9;
    return vec;
}

/* The whole message as libcurl would read it, in reads of ulStep bytes. */
std::string Drain(EMAIL_OBJ_S *pst, size_t ulStep)
{
    std::string str;
    std::vector<char> vec(ulStep);
    // Element size 1 makes the returned count a byte count. The first 0 ends the mail; a call
    // after that is expected to start again from the top.
    for (size_t n; (n = Email_GetData(vec.data(), 1, ulStep, pst)) != 0;) {
        EXPECT_LE(n, ulStep);
        str.append(vec.data(), n);
    }
    return str;
}

// Builds a mail in C++ and lets a separate parser judge it, so a mistake in the composer can't
// hide behind the same mistake in the test. Check must run before Attachment, which reads the
// files the script leaves in the root.
class MailCompose : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The record descriptions have to be registered before Cfg_Init, which starts the store
        // that SetLang later writes to.
        for (auto pfn : {EMAIL_CfgDescs, CONF_CfgDescs}) {
            uint32_t u32Num = 0;
            const CFG_DESC_S *past = pfn(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(past, u32Num));
        }
        ASSERT_EQ(0u, Cfg_Init(CFG_INIT_NORMAL));
        InstallLanguages(m_stRoot);
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        SYS_ClockSetRealTime(kUtc);
    }
    void TearDown() override
    {
        Cfg_DeInit();
        // The clock mode is not part of the fixture and would otherwise stay virtual for later
        // tests in the same process.
        SYS_ClockSetMode(SYS_CLOCK_REAL);
    }
    /* Python's reading of the message: key=value lines, attachments in files. */
    std::map<std::string, std::string> Check(const std::string &strMail)
    {
        const std::string strFile = m_stRoot.Dir() + "/mail.eml";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the script opens it. Binary mode keeps the CR LF pairs as composed.
        std::ofstream(strFile, std::ios::binary) << strMail;
        TestProcess p({"python3", TestSourceDir() + "/tests/support/mail_check.py", strFile, m_stRoot.Dir()},
                      m_stRoot.Dir());
        // Starts as a failing value, so a script that never finishes can't pass for exit code 0.
        int s32Code = -1;
        EXPECT_TRUE(p.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << p.Stderr();
        std::map<std::string, std::string> map;
        std::istringstream is(p.Stdout());
        for (std::string strLine; std::getline(is, strLine);) {
            // Splits at the first '=' only, so "subject=a=b" gives the value "a=b". Lines without
            // one are skipped.
            const size_t ulEq = strLine.find('=');
            if (ulEq != std::string::npos)
                map[strLine.substr(0, ulEq)] = strLine.substr(ulEq + 1);
        }
        return map;
    }
    // A missing file reads as an empty vector, which equals none of the pictures.
    std::vector<uint8_t> Attachment(int n) const
    {
        std::ifstream is(m_stRoot.Dir() + "/att_" + std::to_string(n), std::ios::binary);
        return {std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>()};
    }
    TestRoot m_stRoot;
};

// The second index of astRcpt picks the kind: 0 is To, 1 is Cc, 2 is Bcc. The first is a group,
// and the To line joins the enabled entries of all groups in order.
CFG_EMAIL_S Settings()
{
    CFG_EMAIL_S st{};
    snprintf(st.szSenderAddr, sizeof(st.szSenderAddr), "nvr@example.test");
    snprintf(st.szSenderName, sizeof(st.szSenderName), "Recorder \xC3\xA9t\xC3\xA9");
    auto Rcpt = [&](int g, int k, const char *pszAddr, const char *pszName) {
        st.astRcpt[g][k].u32Enable = 1;
        snprintf(st.astRcpt[g][k].szAddr, sizeof(st.astRcpt[g][k].szAddr), "%s", pszAddr);
        snprintf(st.astRcpt[g][k].szName, sizeof(st.astRcpt[g][k].szName), "%s", pszName);
    };
    Rcpt(0, 0, "to1@example.test", "First");
    Rcpt(1, 0, "to2@example.test", "");
    Rcpt(0, 1, "cc1@example.test", "Copy");
    Rcpt(0, 2, "bcc1@example.test", "Hidden");
    // An address in a switched-off slot: it must not turn up in the mail just because the text is
    // filled in.
    st.astRcpt[2][0].u32Enable = 0;
    snprintf(st.astRcpt[2][0].szAddr, sizeof(st.astRcpt[2][0].szAddr), "off@example.test");
    return st;
}

/* A picture mail through Python's parser, in the three zones the Date line
 * must carry, read in steps that split every piece. */
TEST_F(MailCompose, PictureMailParsesBackExactly)
{
    const CFG_EMAIL_S stCfg = Settings();
    // The sizes 512007, 7681 and 5 leave 0, 1 and 2 bytes over when divided by three, the three
    // endings a base64 encoder has to handle.
    const std::vector<uint8_t> vecA = Jpeg(500 * 1024 + 7, 1), vecB = Jpeg(7681, 2), vecC = Jpeg(5, 3);
    /* A subject long enough to need several encoded words. */
    const std::string strSubject = "Alarm \xE4\xB8\xAD\xE6\x96\x87 " + std::string(120, 'x') + " \xE2\x82\xAC end";
    const std::string strBody = "line one\nline two " + std::string(600, 'y') + "\n";
    struct ROW_S {
        int32_t s32Off;
        const char *pszZone;
        size_t ulStep;
    } const kRows[] = {{480, "+0800", 16384}, {-330, "-0530", 7}, {0, "+0000", 1000}};
    for (const ROW_S &r : kRows) {
        SCOPED_TRACE(r.pszZone);
        // The same moment falls on different days: 11:04:05 on 2 January at +0800, but 21:34:05 on
        // 1 January at -0530.
        SetZone(r.s32Off);
        EMAIL_OBJ_S *pst = Email_Create(&stCfg, strSubject.c_str());
        ASSERT_NE(nullptr, pst);
        Email_AddCfgRecipients(pst, &stCfg);
        Email_AddHeader(pst, "X-Mailer: NVR");
        Email_AddHeader(pst, "X-Priority: 1");
        Email_AddBody(pst, nullptr, strBody.data(), static_cast<uint32_t>(strBody.size()));
        Email_AddPicAttachment(pst, vecA.data(), static_cast<uint32_t>(vecA.size()), "A2_20240102110405.jpg", nullptr);
        Email_AddPicAttachment(pst, vecB.data(), static_cast<uint32_t>(vecB.size()), "A2_20240102110406.jpg", nullptr);
        Email_AddPicAttachment(pst, vecC.data(), static_cast<uint32_t>(vecC.size()), nullptr, nullptr);
        const std::string strMail = Drain(pst, r.ulStep);
        /* A second read of the same object gives the same text. */
        EXPECT_EQ(strMail, Drain(pst, 4096));
        Email_Destroy(pst);

        auto m = Check(strMail);
        EXPECT_EQ("0", m["defects"]);
        EXPECT_EQ("0", m["bare_lf"]);
        // 998 characters is the longest line the mail format allows, not counting CR LF.
        EXPECT_LE(std::stoi(m["max_line"]), 998);
        EXPECT_NE(std::string::npos, m["date"].find(r.pszZone)) << m["date"];
        // The script reports seconds: -330 minutes becomes -19800. This catches a wrong sign on
        // the half hour, which the hour alone would not show.
        EXPECT_EQ(std::to_string(r.s32Off * 60), m["date_offset"]);
        EXPECT_EQ(strSubject, m["subject"]);
        EXPECT_EQ("Recorder \xC3\xA9t\xC3\xA9 <nvr@example.test>", m["from"]);
        EXPECT_EQ("First <to1@example.test>, <to2@example.test>", m["to"]);
        EXPECT_EQ("Copy <cc1@example.test>", m["cc"]);
        // Uses count because m["bcc"] would insert the key. The raw text is searched as well, so a
        // blind address in any other header fails too.
        EXPECT_EQ(0u, m.count("bcc"));
        EXPECT_EQ(std::string::npos, strMail.find("bcc1@example.test"));
        EXPECT_EQ(std::string::npos, strMail.find("off@example.test"));
        EXPECT_EQ("1.0", m["mime-version"]);
        EXPECT_EQ("NVR", m["x-mailer"]);
        EXPECT_EQ("1", m["x-priority"]);
        EXPECT_EQ("multipart/mixed,multipart/alternative,text/plain,image/jpeg,image/jpeg,image/jpeg", m["layout"]);
        // The script prints line ends as '|', which keeps the body on one key=value line; the last
        // one is the body's closing newline.
        EXPECT_EQ("line one|line two " + std::string(600, 'y') + "|", m["body"]);
        EXPECT_EQ("utf-8", m["charset"]);
        ASSERT_EQ("3", m["attachments"]);
        EXPECT_EQ("A2_20240102110405.jpg", m["att_0"]);
        EXPECT_EQ("UNNAMED", m["att_2"]);
        EXPECT_TRUE(Attachment(0) == vecA);
        EXPECT_TRUE(Attachment(1) == vecB);
        EXPECT_TRUE(Attachment(2) == vecC);
    }
}

/* A mail without pictures or subject is still a well-formed MIME mail. */
TEST_F(MailCompose, PlainMailWithoutPictures)
{
    SetZone(0);
    CFG_EMAIL_S stCfg = Settings();
    stCfg.szSenderName[0] = '\0';
    EMAIL_OBJ_S *pst = Email_Create(&stCfg, "abc");
    // Settings also holds Cc entries, yet no Cc line is expected below: Email_Create takes only
    // the sender, and recipients come from separate calls.
    Email_AddTo(pst, "a@example.test", nullptr);
    Email_AddBody(pst, nullptr, "hello", 5);
    const std::string strMail = Drain(pst, 100);
    Email_Destroy(pst);
    EXPECT_NE(std::string::npos, strMail.find("\r\nFrom: <nvr@example.test>\r\n"));
    // Plain ASCII is encoded too: the three bytes of "abc" become "YWJj" with no padding.
    EXPECT_NE(std::string::npos, strMail.find("\r\nSubject: =?utf-8?B?YWJj?=\r\n"));
    EXPECT_EQ(std::string::npos, strMail.find("Cc:"));
    auto m = Check(strMail);
    EXPECT_EQ("0", m["defects"]);
    // Without pictures there is no outer multipart/mixed part.
    EXPECT_EQ("multipart/alternative,text/plain", m["layout"]);
    EXPECT_EQ("hello", m["body"]);
    EXPECT_EQ("0", m["attachments"]);
}

// The test mail takes its language from this stored record, while alarm mails carry theirs in
// u32Language.
void SetLang(uint8_t u8Lang)
{
    CFG_DEV_LANG_S st{};
    st.u8LangId = u8Lang;
    ASSERT_EQ(0u, Cfg_Set(CFG_DEV_LANG_CMD, &st));
}

/* Subjects and bodies of alarm mails from the shipped files. */
TEST_F(MailCompose, AlarmTexts)
{
    SetZone(0);
    EMAIL_ALARM_TEXT_S st;
    st.u32Language = 1;
    st.u32AlarmType = 1;
    st.u32AlarmTime = static_cast<uint32_t>(kUtc);
    st.strDevName = "Box";
    st.strDevSerial = "SN1";
    st.strChlName = "Gate";
    st.strChlDesc = "D1";
    st.bPicture = true;
    st.strSnapChl = "D5";
    std::string strBody, strSubject;
    ASSERT_EQ(0u, __Generate_AlarmEmailBody(st, &strBody, &strSubject));
    EXPECT_EQ("Recorder alarm(Motion detection, Channel: D1, Pictures of: D5)", strSubject);
    EXPECT_EQ("An alarm has occurred.\nAlarm time: 01/02/2024 03:04:05 AM\nCamera name: Gate\n"
              "Device name: Box\nSerial number: SN1\n",
              strBody);

    st.u32AlarmType = 202; /* no key */
    st.bPicture = false;
    ASSERT_EQ(0u, __Generate_AlarmEmailBody(st, &strBody, &strSubject));
    // The empty type text leaves its comma behind. The picture part is gone although strSnapChl is
    // still set, so bPicture alone decides it.
    EXPECT_EQ("Recorder alarm(, Channel: D1)", strSubject);

    st.u32AlarmType = 4; /* alarm input: no camera line */
    ASSERT_EQ(0u, __Generate_AlarmEmailBody(st, &strBody, &strSubject));
    EXPECT_EQ(std::string::npos, strBody.find("Camera name"));
    st.u32AlarmType = 206; /* no channel */
    ASSERT_EQ(0u, __Generate_AlarmEmailBody(st, &strBody, &strSubject));
    // strChlDesc is still "D1" here; the alarm type is what drops the channel.
    EXPECT_EQ("Recorder alarm(Disk offline)", strSubject);

    /* Every index has a file; 28 has none. */
    for (uint32_t u = 0; u <= 27; ++u) {
        st.u32Language = u;
        EXPECT_EQ(0u, __Generate_AlarmEmailBody(st, &strBody, &strSubject)) << u;
    }
    st.u32Language = 28;
    // An index without a file has its own status, 102, apart from the 100 for a file that is there
    // but can't be used.
    EXPECT_EQ(102u, __Generate_AlarmEmailBody(st, &strBody, &strSubject));

    /* A file without an element, and one that does not parse. */
    m_stRoot.WriteFile("/program/sysres/email/email_en.xml", "<Email><AlarmSubject>x</AlarmSubject></Email>");
    st.u32Language = 1;
    // English worked earlier in this test, so the status also shows that the file is read again on
    // each call.
    EXPECT_EQ(100u, __Generate_AlarmEmailBody(st, &strBody, &strSubject));
    m_stRoot.WriteFile("/program/sysres/email/email_en.xml", "<Email><AlarmSubject>x</Email");
    EXPECT_EQ(100u, __Generate_AlarmEmailBody(st, &strBody, &strSubject));

    // Index 0 uses a file that is still whole; index 1 below meets the broken English one.
    SetLang(0);
    ASSERT_EQ(0u, __Generate_TestEmailBody(&strBody, &strSubject));
    EXPECT_EQ("Recorder test e-mail", strSubject);
    SetLang(1);
    EXPECT_EQ(100u, __Generate_TestEmailBody(&strBody, &strSubject));
}

TEST_F(MailCompose, TimeTextsAndPictureNames)
{
    SetZone(0);
    // kUtc is 11045 s later, which is 03:04:05.
    const int64_t kMidnight = 1704153600; /* 2024-01-02 00:00:00 */
    struct ROW_S {
        uint32_t u32Lang;
        int64_t s64Time;
        const char *pszText;
    } const kRows[] = {
        {1, kMidnight + 15 * 60, "01/02/2024 00:15:00 AM"}, {1, kMidnight + 12 * 3600 + 5 * 60, "01/02/2024 12:05:00 PM"},
        {1, kMidnight + 13 * 3600, "01/02/2024 01:00:00 PM"}, {0, kUtc, "2024/01/02 03:04:05"},
        {2, kUtc, "01/02/2024 03:04:05"},  {5, kUtc, "02/01/2024 03:04:05"}, {8, kUtc, "02.01.2024 03:04:05"},
        {13, kUtc, "02-01-2024 03:04:05"}, {25, kUtc, "2024.01.02 03:04:05"}, {4, kUtc, "2024-01-02 03:04:05"},
        {40, kUtc, "2024-01-02 03:04:05"},
    };
    // Only language 1 uses the 12-hour clock, and its midnight hour stays 00 while 13:00 becomes
    // 01 PM. Index 40 has no format of its own and gets the year-first form with dashes.
    for (const ROW_S &r : kRows)
        EXPECT_EQ(r.pszText, __Email_GetTimeText(r.u32Lang, static_cast<uint32_t>(r.s64Time))) << r.u32Lang;
    EXPECT_EQ("A2_20240102030405.jpg", __Email_GetPicName(static_cast<uint32_t>(kUtc), "A2"));
    SetZone(480);
    // The name holds local time: 03:04:05 plus 480 minutes is 11:04:05.
    EXPECT_EQ("A2_20240102110405.jpg", __Email_GetPicName(static_cast<uint32_t>(kUtc), "A2"));
}

} // namespace
