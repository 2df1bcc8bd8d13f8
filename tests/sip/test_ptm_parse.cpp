/*
 * MANSCDP bodies into command types and fields: GB2312 and UTF-8 bodies,
 * the CmdType decision, the per-command translations and the bodies that
 * are refused before the loader sees them.
 */
#include <iconv.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/sip/ptm_parse.h"

namespace {

/* UTF-8 to GB2312 with the system's converter (the sender's side). */
std::string ToGb(const std::string &strUtf8)
{
    // iconv_open takes the target encoding first and the source second, so this handle reads UTF-8
    // and writes GB2312.
    iconv_t cd = iconv_open("GB2312", "UTF-8");
    // iconv_open reports failure as (iconv_t)-1, not as null. The check is an EXPECT because
    // gtest's ASSERT macros return without a value and cannot be used in a function that returns a
    // string.
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // GB2312 needs at most two bytes where UTF-8 needs two or three, and ASCII stays at one, so
    // the output cannot outgrow this buffer. The 13 bytes of "大门 camera" get 30 bytes of room and
    // fill 11.
    std::string strOut(strUtf8.size() * 2 + 4, '\0');
    char *pcIn = const_cast<char *>(strUtf8.data());
    size_t ulIn = strUtf8.size();
    char *pcOut = strOut.data();
    size_t ulOut = strOut.size();
    // iconv moves both pointers and counts both sizes down as it works, so afterwards ulOut holds
    // the unused part of the buffer. It returns (size_t)-1 for a character that GB2312 lacks or
    // for input that is cut short.
    EXPECT_NE(iconv(cd, &pcIn, &ulIn, &pcOut, &ulOut), static_cast<size_t>(-1));
    iconv_close(cd);
    // Cuts off the unused tail, which would otherwise go to the parser as zero bytes. With 30
    // bytes of room and 19 left over, 11 remain.
    strOut.resize(strOut.size() - ulOut);
    return strOut;
}

// Result of one parser call together with the memory its fields are written to. The type starts at
// 0xFFFFFFFF, the value the tables expect for a refused body, so a type written on such a path
// shows up as a mismatch.
struct Parsed {
    uint32_t u32Ret = 0;
    uint32_t u32Type = 0xFFFFFFFF;
    // Elements of uint64_t give the message head 8-byte alignment, and 16384 / 8 of them give
    // 16384 zeroed bytes. The "= std::vector(...)" form is needed: braces would build a
    // two-element list of the size and the zero.
    std::vector<uint64_t> vecBuf = std::vector<uint64_t>(16384 / 8, 0);
    // The pointer is worked out from the vector on each call and not stored, so it stays right
    // when a Parsed is returned by value. What it returns is valid only while this object lives.
    SAI_MSG_HEAD_S *Msg() { return reinterpret_cast<SAI_MSG_HEAD_S *>(vecBuf.data()); }
    /* every field of the type, in order */
    template <typename T>
    std::vector<T> All(uint32_t u32IeType)
    {
        std::vector<T> vec;
        const SAI_IE_S *pst = nullptr;
        // The first field comes from SAI_GetMsgIE and the following ones from SAI_GetNextMsgIE,
        // which goes on from the field just read. Any non-zero return ends the walk, so a type
        // that is absent gives an empty vector.
        uint32_t u32Ret = SAI_GetMsgIE(Msg(), u32IeType, &pst);
        while (u32Ret == 0) {
            T st{};
            // Copies no more than the smaller of the two sizes: a short field leaves the rest of
            // st zero, and a long one is cut to T. That lets All<uint8_t> serve as a counter for
            // fields of any type, taking just the first byte of each.
            memcpy(&st, SAI_IeValue(pst), std::min<size_t>(sizeof(T), pst->u32IELen));
            vec.push_back(st);
            u32Ret = SAI_GetNextMsgIE(Msg(), u32IeType, pst, &pst);
        }
        return vec;
    }
    // Returns the length kept in the message head as it stands. The tests compare it only with
    // zero, to show that no field was left behind.
    uint32_t FieldCount() { return Msg()->u32IELen; }
};

// Runs the parser on a fresh, zeroed buffer, so no case sees fields from the one before. The
// length is passed explicitly and cut or malformed bodies go in unchanged.
Parsed Parse(const std::string &strBody)
{
    Parsed p;
    p.u32Ret = PTM_XMLParseGB2SG(strBody.data(), static_cast<uint32_t>(strBody.size()), &p.u32Type, p.Msg());
    return p;
}

// Wrats strInner in a top element, with an optional XML declaration in front; a null pszDecl
// leaves the declaration out. The encoding is only a label here: the bytes are not converted, so
// text outside ASCII must still go through ToGb to match a GB2312 label. strInner is not escaped,
// which lets tests insert broken markup.
std::string Doc(const char *pszTop, const std::string &strInner, const char *pszDecl = "GB2312")
{
    std::string str;
    if (pszDecl != nullptr)
        str = std::string("<?xml version=\"1.0\" encoding=\"") + pszDecl + "\"?>\r\n";
    return str + "<" + pszTop + ">\r\n" + strInner + "</" + pszTop + ">\r\n";
}

// Walks one table through the decision on command type, which depends on the top element as well
// as on CmdType: Alarm gives 19 under Query and 13 under Response.
TEST(PtmParse, CommandTypesFromCmdTypeAndTopElement)
{
    const std::string strId = "<SN>17</SN><DeviceID>34020000001320000001</DeviceID>";
    struct Case {
        const char *pszName;
        std::string strBody;
        // u32Field is the field type that must appear exactly once; 0 means that no field is
        // looked up.
        uint32_t u32Ret, u32Type, u32Field;
    };
    // RecordCmd decides the type even though GuardCmd stands before it in the text, so document
    // order does not settle it. Refusals differ in code: 100 for text that is not XML, 112 for an
    // unexpected top element, PTM_E_XML_NODE for a missing or unknown command. The broadcast
    // notify returns 102 and still reports type 20.
    const Case astCases[] = {
        {"catalog query", Doc("Query", "<CmdType>Catalog</CmdType>" + strId), 0, 0, IE_TYPE_CMD_INFO},
        {"short DeviceControl", Doc("Control", "<CmdType>Device</CmdType>" + strId + "<PTZCmd>A50F0008801F0000</PTZCmd>"),
         0, 1, IE_TYPE_DEV_CONTROL},
        {"record before guard",
         Doc("Control", "<CmdType>DeviceControl</CmdType>" + strId + "<GuardCmd>SetGuard</GuardCmd><RecordCmd>Record</RecordCmd>"),
         0, 3, IE_TYPE_RECORD_CMD},
        {"teleboot", Doc("Control", "<CmdType>DeviceControl</CmdType>" + strId + "<TeleBoot>Boot</TeleBoot>"), 0, 7,
         IE_TYPE_CMD_INFO},
        {"control without command", Doc("Control", "<CmdType>DeviceControl</CmdType>" + strId), PTM_E_XML_NODE,
         0xFFFFFFFF, 0},
        {"device config answer", Doc("Response", "<CmdType>DeviceConfig</CmdType>" + strId + "<Result>OK</Result>"), 0,
         99, 0},
        {"alarm subscription", Doc("Query", "<CmdType>Alarm</CmdType>" + strId + "<AlarmMethod>5</AlarmMethod>"), 0,
         19, IE_TYPE_ALARM_SUBSCRIBE},
        {"alarm answer", Doc("Response", "<CmdType>Alarm</CmdType>" + strId + "<Result>OK</Result>"), 0, 13,
         IE_TYPE_ALARM_RSP},
        {"broadcast notify", Doc("Notify", "<CmdType>Broadcast</CmdType>" + strId), 102, 20, 0},
        {"device info query", Doc("Query", "<CmdType>DeviceInfo</CmdType>" + strId), 0, 5, IE_TYPE_CMD_INFO},
        {"keepalive", Doc("Notify", "<CmdType>Keepalive</CmdType>" + strId + "<Status>OK</Status>"), 0, 11,
         IE_TYPE_CMD_INFO},
        {"unknown command", Doc("Query", "<CmdType>Unheard</CmdType>" + strId), PTM_E_XML_NODE, 0xFFFFFFFF, 0},
        {"no top element", Doc("Other", "<CmdType>Catalog</CmdType>" + strId), 112, 0xFFFFFFFF, 0},
        {"empty CmdType", Doc("Query", "<CmdType></CmdType>" + strId), PTM_E_XML_NODE, 0xFFFFFFFF, 0},
        {"not XML", "<Query><CmdType>Catalog</Query>", 100, 0xFFFFFFFF, 0},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        Parsed p = Parse(c.strBody);
        EXPECT_EQ(p.u32Ret, c.u32Ret);
        EXPECT_EQ(p.u32Type, c.u32Type);
        // Cases without an expected field end here. The empty message is checked only when the
        // call succeeded, as for the device config answer.
        if (c.u32Field == 0) {
            if (c.u32Ret == 0) {
                EXPECT_EQ(p.FieldCount(), 0u);
            }
            continue;
        }
        EXPECT_EQ(p.All<uint8_t>(c.u32Field).size(), 1u);
        // An alarm subscription must be carried by its own field alone, without the general
        // command field that a catalog query gets.
        if (c.u32Type == 19) {
            EXPECT_TRUE(p.All<uint8_t>(IE_TYPE_CMD_INFO).empty());
        }
    }
}

// The same catalog answer in four encodings must give the same item, with the name as UTF-8 each
// time.
TEST(PtmParse, EncodingsAndWholeTrimmedTexts)
{
    const std::string strName = "大门 camera";
    // The spaces around 17 test trimming. The item has no Info element, so the PTZ type and
    // resolution checked below are the values used when nothing was sent.
    const std::string strInner = "<CmdType>Catalog</CmdType><SN> 17 </SN><DeviceID>34020000002000000001</DeviceID>"
                                 "<SumNum>1</SumNum><DeviceList Num=\"1\"><Item><DeviceID>34020000001320000001</DeviceID>"
                                 "<Name>" + strName + "</Name></Item></DeviceList>";
    struct Case {
        const char *pszName;
        std::string strBody;
    };
    // The undeclared body holds GB2312 bytes, so it passes only if a missing declaration is read
    // as GB2312. The UTF-8 body skips ToGb to agree with its label.
    const Case astCases[] = {
        {"GB2312", ToGb(Doc("Response", strInner, "GB2312"))},
        {"gb2312", ToGb(Doc("Response", strInner, "gb2312"))},
        {"no declaration", ToGb(Doc("Response", strInner, nullptr))},
        {"UTF-8", Doc("Response", strInner, "UTF-8")},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        Parsed p = Parse(c.strBody);
        ASSERT_EQ(p.u32Ret, 0u);
        auto vec = p.All<PTM_CATALOG_ITEM_S>(IE_TYPE_CATALOG_ITEM);
        // Must be an ASSERT, because the lines below index vec[0].
        ASSERT_EQ(vec.size(), 1u);
        EXPECT_EQ(vec[0].u32SN, 17u); /* " 17 " read as 17 */
        EXPECT_STREQ(vec[0].szName, strName.c_str()); /* the whole text, spaces inside kept */
        EXPECT_EQ(vec[0].u8PTZType, 1u);
        EXPECT_EQ(vec[0].u8ResNum, 1u);
        EXPECT_EQ(vec[0].au32Res[0], 0u);
    }
    /* a UTF-8 body sent without declaration is not GB2312: refused whole */
    Parsed p = Parse(Doc("Response", strInner, nullptr));
    // The name starts with the bytes E5 A4 A7 E9 97 A8. Read in pairs, 97 would have to open a
    // character, but GB2312 characters use bytes from A1 upward.
    EXPECT_EQ(p.u32Ret, PTM_E_XML_NODE);
    EXPECT_EQ(p.FieldCount(), 0u);
}

TEST(PtmParse, LongGbCatalogParsedWhole)
{
    /* items as cameras send them: as many as one message of fields holds */
    std::string strItems;
    uint32_t u32Num = 0;
    // The size is counted in UTF-8. Conversion takes one byte off each of the seven Chinese
    // characters in an item, so the finished body is checked again below.
    while (strItems.size() < 7400) {
        // Fifteen fixed digits and a five-digit counter make a 20-digit id, such as
        // 34020000001320000007 for item 7.
        char sz[64];
        (void)snprintf(sz, sizeof(sz), "340200000013200%05u", u32Num);
        strItems += std::string("<Item><DeviceID>") + sz + "</DeviceID><Event>ADD</Event><Name>通道摄像机" +
                    std::to_string(u32Num) + "</Name><Manufacturer>厂商</Manufacturer><Model>IPC-Model-2000</Model>"
                    "<Owner>Owner</Owner><CivilCode>340200</CivilCode><Address>Building 5, gate 2</Address>"
                    "<Parental>0</Parental><ParentID>34020000002000000001</ParentID><Status>ON</Status>"
                    "<Info><PTZType>3</PTZType><Resolution>6/3</Resolution></Info><Latitude>30.25</Latitude></Item>";
        u32Num++;
    }
    const std::string strBody = ToGb(Doc("Response", "<CmdType>Catalog</CmdType><SN>9</SN><DeviceID>34020000002000000001"
                                                     "</DeviceID><SumNum>" + std::to_string(u32Num) +
                                                     "</SumNum><DeviceList Num=\"" + std::to_string(u32Num) + "\">" +
                                                     strItems + "</DeviceList>"));
    // Keeps the test meaningful if the item text changes: the body must be long, yet below the
    // parser's size limit.
    ASSERT_GT(strBody.size(), 7000u);
    ASSERT_LT(strBody.size(), PTM_BODY_MAX);
    Parsed p = Parse(strBody);
    ASSERT_EQ(p.u32Ret, 0u);
    auto vec = p.All<PTM_CATALOG_ITEM_S>(IE_TYPE_CATALOG_ITEM);
    ASSERT_EQ(vec.size(), u32Num);
    // Checking the last item shows that the tail of the body was read too. back() is valid because
    // the size was just matched with u32Num, which is at least 1.
    const PTM_CATALOG_ITEM_S &stLast = vec.back();
    EXPECT_EQ(std::string(stLast.szName), "通道摄像机" + std::to_string(u32Num - 1));
    EXPECT_EQ(stLast.u8Event, 5u);
    EXPECT_EQ(stLast.u8PTZType, 3u);
    EXPECT_EQ(stLast.u8ResNum, 2u);
    EXPECT_EQ(stLast.au32Res[1], 3u);
    // 30.25 is exact in binary, so comparing doubles for equality is sound.
    EXPECT_EQ(stLast.dLatitude, 30.25);
    EXPECT_EQ(stLast.u32ListNum, u32Num);
}

// Each body here must give the same error code, leave the type at its start value and leave no
// field.
TEST(PtmParse, RefusedBodiesLeaveNothing)
{
    std::string strWide = "<CmdType>Catalog</CmdType><SN>1</SN><DeviceID>1</DeviceID>";
    for (int i = 0; i < 3000; i++)
        strWide += "<a/>";
    std::string strDeep = "<CmdType>Catalog</CmdType><SN>1</SN><DeviceID>1</DeviceID>";
    for (int i = 0; i < 20; i++)
        strDeep = "<d>" + strDeep + "</d>";
    // A1 opens a two-byte GB2312 character and 20 is too low to be its second byte. One case below
    // cuts the same body right after A1, so the second byte is absent.
    std::string strBadGb = Doc("Query", "<CmdType>Catalog</CmdType><SN>1</SN><DeviceID>\xA1\x20</DeviceID>");
    const std::string kUtf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    struct Case {
        const char *pszName;
        std::string strBody;
    };
    // C0 AF is a two-byte spelling of "/", which UTF-8 allows only as the single byte 2F. E4 B8
    // starts a three-byte character whose last byte never comes.
    const Case astCases[] = {
        {"3000 elements", Doc("Query", strWide)},
        {"20 levels", Doc("Query", strDeep)},
        {"not GB2312", strBadGb},
        {"cut GB2312 character", strBadGb.substr(0, strBadGb.find("\xA1") + 1)},
        /* the XML reader would take FE FF as a switch to UTF-16 and read
         * past the end */
        {"byte-order mark bytes in UTF-8", kUtf8 + "<Response><CmdType>DeviceInfo</CmdType><SN>17</SN><DeviceID>3"
                                                  "</DeviceID><DeviceName>d</Dev\xFE\xFF\xFF\xF7iceName>"
                                                  "</Response>"},
        /* the reader would end its own holder and make what follows unowned */
        {"close tag never opened", Doc("Query", "<CmdType>Catalog</CmdType><SN>1</SN><DeviceID>1</DeviceID></body>x")},
        {"close tag ended by a slash", Doc("Query", "<CmdType>Catalog</CmdType><SN>1</SN><DeviceID>1</DeviceID></body/x")},
        {"overlong UTF-8", kUtf8 + "<Query><CmdType>Catalog</CmdType><SN>1</SN><DeviceID>\xC0\xAF</DeviceID></Query>"},
        {"cut UTF-8 character", kUtf8 + "<Query><CmdType>Catalog</CmdType><SN>1</SN><DeviceID>\xE4\xB8"},
        {"over 8191 bytes", Doc("Query", "<CmdType>Catalog</CmdType><SN>1</SN><DeviceID>1</DeviceID><x>" +
                                             std::string(8200, 'x') + "</x>")},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        Parsed p = Parse(c.strBody);
        EXPECT_EQ(p.u32Ret, PTM_E_XML_NODE);
        EXPECT_EQ(p.u32Type, 0xFFFFFFFFu);
        EXPECT_EQ(p.FieldCount(), 0u);
    }
    /* 16 levels and 2000 elements still pass */
    std::string strOk = "<CmdType>Catalog</CmdType><SN>1</SN><DeviceID>1</DeviceID>";
    // 1900 elements of four bytes take 7600 bytes, which keeps the whole body under the 8191-byte
    // limit.
    for (int i = 0; i < 1900; i++)
        strOk += "<a/>";
    // The top element, 14 wrappers and the command elements inside make exactly 16 levels. CmdType
    // must still be found at that depth for the call to return 0.
    for (int i = 0; i < 14; i++)
        strOk = "<d>" + strOk + "</d>";
    EXPECT_EQ(Parse(Doc("Query", strOk)).u32Ret, 0u);
}

// Each block builds its own body and ends its own SCOPED_TRACE. A failed ASSERT leaves the whole
// test, so later blocks then do not run.
TEST(PtmParse, CommandTranslations)
{
    const std::string strId = "<SN>5</SN><DeviceID>34020000001320000001</DeviceID>";
    {
        SCOPED_TRACE("lookup leaves the item: the next item's Name is taken");
        // Item A has no Name, and the forward lookup runs on into item B, so A takes "second" as
        // its name.
        Parsed p = Parse(Doc("Response", "<CmdType>Catalog</CmdType>" + strId + "<SumNum>2</SumNum><DeviceList Num=\"2\">"
                                          "<Item><DeviceID>A</DeviceID></Item><Item><DeviceID>B</DeviceID><Name>second"
                                          "</Name></Item></DeviceList>"));
        ASSERT_EQ(p.u32Ret, 0u);
        auto vec = p.All<PTM_CATALOG_ITEM_S>(IE_TYPE_CATALOG_ITEM);
        ASSERT_EQ(vec.size(), 2u);
        EXPECT_STREQ(vec[0].szItemID, "A");
        EXPECT_STREQ(vec[0].szName, "second");
    }
    {
        SCOPED_TRACE("catalog with Num 0");
        // An item is present, but Num says 0: the whole body is refused and no field is kept.
        Parsed p = Parse(Doc("Response", "<CmdType>Catalog</CmdType>" + strId + "<SumNum>1</SumNum><DeviceList Num=\"0\">"
                                          "<Item><DeviceID>A</DeviceID><Name/></Item></DeviceList>"));
        EXPECT_EQ(p.u32Ret, PTM_E_XML_NODE);
        EXPECT_EQ(p.FieldCount(), 0u);
    }
    struct Vod {
        const char *pszType;
        uint32_t u32Ret, u32Want;
    };
    // "al" gives 10 and "all" gives 11, so a shorter word must not be taken for the longer one. An
    // unknown word is refused with 112, and its u32Want is never read.
    for (const Vod &v : {Vod{"al", 0, 10}, Vod{"all", 0, 11}, Vod{"t", 0, 0}, Vod{"manual", 0, 5}, Vod{"xyz", 112, 0}}) {
        SCOPED_TRACE(v.pszType);
        Parsed p = Parse(Doc("Query", "<CmdType>RecordInfo</CmdType>" + strId +
                                          "<StartTime>2024-01-02T03:04:05</StartTime><EndTime>2024-01-02T04:04:05</EndTime>"
                                          "<Type>" + v.pszType + "</Type>"));
        ASSERT_EQ(p.u32Ret, v.u32Ret);
        if (v.u32Ret != 0)
            continue;
        auto vec = p.All<PTM_RECORD_QUERY_S>(IE_TYPE_RECORD_QUERY);
        ASSERT_EQ(vec.size(), 1u);
        EXPECT_EQ(vec[0].u32Type, v.u32Want);
        // 03:04:05 to 04:04:05 is one hour, 3600 seconds. The difference holds whatever the start
        // converts to, and the next check compares the start with the converter itself.
        EXPECT_EQ(vec[0].u32EndTime - vec[0].u32StartTime, 3600u);
        EXPECT_EQ(vec[0].u32StartTime, PTM_GBTimeToSec("2024-01-02T03:04:05"));
    }
    {
        SCOPED_TRACE("PTZCmd bytes whatever their checksum; 15 characters refused");
        Parsed p = Parse(Doc("Control", "<CmdType>DeviceControl</CmdType>" + strId + "<PTZCmd>A50F0008801F0000</PTZCmd>"));
        ASSERT_EQ(p.u32Ret, 0u);
        auto vec = p.All<PTM_DEV_CONTROL_S>(IE_TYPE_DEV_CONTROL);
        ASSERT_EQ(vec.size(), 1u);
        // Two hex digits make one byte, so the 16 characters fill these eight bytes in order.
        const uint8_t au8[8] = {0xA5, 0x0F, 0x00, 0x08, 0x80, 0x1F, 0x00, 0x00};
        EXPECT_EQ(memcmp(vec[0].au8Cmd, au8, 8), 0);
        EXPECT_EQ(Parse(Doc("Control", "<CmdType>DeviceControl</CmdType>" + strId + "<PTZCmd>A50F0008801F000</PTZCmd>"))
                      .u32Ret,
                  PTM_E_XML_NODE);
    }
    {
        SCOPED_TRACE("alarm from a camera");
        Parsed p = Parse(Doc("Notify", "<CmdType>Alarm</CmdType>" + strId + "<AlarmPriority>4</AlarmPriority><AlarmTime>"
                                         "2024-01-02T03:04:05</AlarmTime><AlarmMethod>5</AlarmMethod><Info><AlarmType>6"
                                         "</AlarmType><AlarmTypeParam><EventType>2</EventType></AlarmTypeParam></Info>"));
        ASSERT_EQ(p.u32Ret, 0u);
        auto vec = p.All<PTM_ALARM_INFO_S>(IE_TYPE_ALARM_INFO);
        ASSERT_EQ(vec.size(), 1u);
        // Alarm under Notify gives 14, against 19 for a query and 13 for an answer.
        EXPECT_EQ(vec[0].u32CmdType, 14u);
        EXPECT_EQ(vec[0].u8Priority, 4u);
        EXPECT_EQ(vec[0].u8Method, 5u);
        EXPECT_EQ(vec[0].u16AlarmType, 6u);
        EXPECT_EQ(vec[0].u8EventType, 2u);
        // The alarm time stays as the text that was sent, unlike the record query's times, which
        // become seconds.
        EXPECT_STREQ(vec[0].szAlarmTime, "2024-01-02T03:04:05");
    }
    {
        SCOPED_TRACE("config download answer");
        Parsed p = Parse(Doc("Response", "<CmdType>ConfigDownload</CmdType>" + strId + "<Result>OK</Result><BasicParam>"
                                           "<Name/><Expiration>3600</Expiration><HeartBeatInterval>60</HeartBeatInterval>"
                                           "<HeartBeatCount>3</HeartBeatCount><Longitude>120.5</Longitude></BasicParam>"
                                           "<VideoParamOpt><Resolution>1/2/3/4/5</Resolution></VideoParamOpt>"));
        ASSERT_EQ(p.u32Ret, 0u);
        auto vec = p.All<PTM_CONFIG_INFO_S>(IE_TYPE_CONFIG_INFO);
        ASSERT_EQ(vec.size(), 1u);
        EXPECT_EQ(vec[0].u8Response, 1u);
        // "OK" reads as 1 in this field, while the device info answer below stores 0 for the same
        // word.
        EXPECT_EQ(vec[0].u32Result, 1u);
        EXPECT_EQ(vec[0].u32HeartBeatInterval, 60u);
        EXPECT_EQ(vec[0].dLongitude, 120.5);
        // The index counts from zero, so entry 3 of 1/2/3/4/5 is 4.
        EXPECT_EQ(vec[0].au32Res[3], 4u);
    }
    {
        SCOPED_TRACE("device info answer");
        Parsed p = Parse(Doc("Response", "<CmdType>DeviceInfo</CmdType>" + strId + "<Result>OK</Result><DeviceName>cam"
                                           "</DeviceName><Channel>2</Channel>"));
        ASSERT_EQ(p.u32Ret, 0u);
        // DeviceInfo under Response is type 22; the same CmdType under Query is 5.
        EXPECT_EQ(p.u32Type, 22u);
        auto vec = p.All<PTM_DEV_INFO_RSP_S>(IE_TYPE_DEV_INFO_RSP);
        ASSERT_EQ(vec.size(), 1u);
        EXPECT_EQ(vec[0].u8Result, 0u);
        EXPECT_EQ(vec[0].u16Channel, 2u);
        EXPECT_STREQ(vec[0].szDeviceName, "cam");
    }
    {
        SCOPED_TRACE("drag zoom needs every number");
        // Stops before LengthY and leaves DragZoomIn open, so each use below must close it. The
        // second use is well-formed XML and is refused only because LengthY is absent.
        const std::string strZoom = "<DragZoomIn><Length>1</Length><Width>2</Width><MidPointX>3</MidPointX><MidPointY>4"
                                    "</MidPointY><LengthX>5</LengthX>";
        Parsed p = Parse(Doc("Control", "<CmdType>DeviceControl</CmdType>" + strId + strZoom + "<LengthY>6</LengthY></DragZoomIn>"));
        ASSERT_EQ(p.u32Ret, 0u);
        EXPECT_EQ(p.u32Type, 8u);
        auto vec = p.All<PTM_DRAG_ZOOM_S>(IE_TYPE_DRAG_ZOOM);
        ASSERT_EQ(vec.size(), 1u);
        EXPECT_EQ(vec[0].u16LengthY, 6u);
        EXPECT_EQ(vec[0].u16MidPointX, 3u);
        EXPECT_EQ(Parse(Doc("Control", "<CmdType>DeviceControl</CmdType>" + strId + strZoom + "</DragZoomIn>")).u32Ret,
                  PTM_E_XML_NODE);
    }
}

} // namespace
