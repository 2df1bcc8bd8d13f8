/*
 * Event service: the topic message of one platform event, the fixed topic
 * set (GetEventProperties), the service's capabilities and its GetServices
 * entry.
 */
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_res.h"
#include "src/ons/ons.h"
#include "src/ons/ons_event.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_internal.h"

namespace {

constexpr uint32_t kMajorAlarm = 0;
constexpr uint32_t kMajorSys = 1;
// Minors are matched as whole values in BuildSys, not tested as bit masks. A value with two bits
// set, such as 192 (64 + 128), matches no case and ends in the default branch.
constexpr uint32_t kMinorAddrChanged = 2;
constexpr uint32_t kMinorOnline = 64;
constexpr uint32_t kMinorOffline = 128;
constexpr uint32_t kMinorDeleted = 256;
constexpr uint32_t kMinorBandwidth = 0x800000;
// Four uint32_t words. BuildSys demands exactly this length before it copies into its array of the
// same size, so the two must change together.
constexpr uint32_t kBandwidthLen = 16;

/* Taken only by the event thread, which builds every message. */
uint32_t g_u32ObjectId = 1;

// Token of a channel: at least three digits, zero padded, then a fixed "00". Channel 1 gives
// "00100", channel 12 gives "01200". The width is a minimum, so 1000 gives "100000". The largest
// uint32_t has ten digits and needs 13 bytes with the suffix and terminator, which fits the
// buffer.
std::string SrcToken(uint32_t u32Chl)
{
    char sz[16];
    snprintf(sz, sizeof(sz), "%03u00", u32Chl);
    return sz;
}

std::string Num(uint32_t u32)
{
    return std::to_string(u32);
}

// Formats seconds since 1970 as UTC text; 0 gives "1970-01-01T00:00:00Z". gmtime_r keeps the local
// time zone out of it, which the literal Z at the end depends on, and it writes to the caller's
// struct instead of a shared static one.
std::string UtcText(int64_t s64Time)
{
    const time_t t = static_cast<time_t>(s64Time);
    struct tm stTm{};
    gmtime_r(&t, &stTm);
    char sz[32];
    strftime(sz, sizeof(sz), "%Y-%m-%dT%H:%M:%SZ", &stTm);
    return sz;
}

/* The analytics rows (line, face, field) share their sources. */
void AnalyticsSource(ONS_EVENT_MSG_S *pstMsg, const std::string &strTok, const char *pszRule)
{
    // One token serves as both the video source and the analytics configuration, so the two items
    // of a channel are equal. The assignment replaces the whole list, leaving only the rule name
    // to differ between callers.
    pstMsg->vecSource = {{"VideoSourceConfigurationToken", strTok},
                         {"VideoAnalyticsConfigurationToken", strTok},
                         {"Rule", pszRule}};
}

// Parses the record, splits its type into a base type and a start or end flag, then lets the
// switch choose topic and items. Time and operation are set before the type is known to have a
// message, so after a non-zero return pstMsg may be half filled and must not be delivered.
uint32_t BuildAlarm(const void *pData, uint32_t u32Len, ONS_EVENT_MSG_S *pstMsg)
{
    ALARM_EVENT_S stEv{};
    uint32_t u32Time = 0;
    /* The 32-byte record and its time, then an optional attached text. */
    const uint32_t u32Ret = CORE_AlarmEventParse(pData, u32Len, ONS_PUB_GetModuleID(), &stEv, &u32Time);
    // Whatever code the parser gives, the caller sees BP_E_PARAM; the parser's own code is not
    // passed on.
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "u32ParamLen is %u,but alarm struct len is %u, or pEventParam is null.",
                u32Len, static_cast<uint32_t>(sizeof(CORE_ALARM_EVENT_DATA_S)));
        return BP_E_PARAM;
    }
    // The attached text goes into no message, so it is released here once, before the many returns
    // below. From here on only the type and the resource code of stEv are read.
    CORE_AlarmEventFreeExt(&stEv);
    pstMsg->s32PropertyOp = tt__PropertyOperation__Changed;
    // The alarm carries the time from its own record, not the time of building, so waiting in the
    // queue does not shift it.
    pstMsg->s64UtcTime = u32Time;
    const uint16_t u16Type = stEv.u16AlarmType;
    // An end is reported as the start's type plus ALARM_TYPE_END_OFFSET. For example,
    // ALARM_TYPE_AUDIO + ALARM_TYPE_END_OFFSET gives bStart false and base type ALARM_TYPE_AUDIO,
    // so one case below serves both and strState tells them apart ("1" or "0"). The cast is there
    // because the subtraction is done in int.
    const bool bStart = u16Type < ALARM_TYPE_END_OFFSET;
    const uint16_t u16Base = bStart ? u16Type : static_cast<uint16_t>(u16Type - ALARM_TYPE_END_OFFSET);
    // Two channel numbers are in play: the token uses the one ONS_MEDIA_ChlOfResCode derives from
    // the resource code, while u8Chl is the raw id from that code. The raw id goes into items such
    // as VideoLoss, InputToken and SlotIndex.
    const std::string strTok = SrcToken(ONS_MEDIA_ChlOfResCode(&stEv.stResCode));
    const std::string strState = bStart ? "1" : "0";
    const uint8_t u8Map = stEv.stResCode.u8MappingChlIndex;
    const uint8_t u8Chl = stEv.stResCode.u8ChlID;
    /* Ends exist for the first five types only. */
    if (!bStart && u16Base > ALARM_TYPE_AUDIO) {
        // Without this exit, the end of a line crossing would be sent as a fresh crossing and use
        // up an ObjectId, because the cases after ALARM_TYPE_AUDIO do not look at bStart. The test
        // relies on the numeric order of the types: a new type that has an end must be numbered at
        // or below ALARM_TYPE_AUDIO, or be let through here.
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Enter default, u16AlarmType is %u.", u16Type);
        return BP_E_GENERAL;
    }
    // The topic and item names in these cases are repeated in kTopicSet, which is what clients are
    // told to expect. Adding or renaming an item means editing both places.
    switch (u16Base) {
    case ALARM_TYPE_MOTION:
        pstMsg->strTopic = "tns1:VideoSource/MotionAlarm";
        pstMsg->vecSource = {{"VideoSourceConfigurationToken", strTok}, {"DetectWindow", "0"}};
        pstMsg->vecData = {{"State", strState}};
        return 0;
    case ALARM_TYPE_VIDEO_LOSS:
        pstMsg->strTopic = "tns1:VideoSource/VideoLossAlarm";
        pstMsg->vecSource = {{"VideoSourceConfigurationToken", strTok}, {"VideoLoss", Num(u8Chl)}};
        pstMsg->vecData = {{"State", strState}};
        return 0;
    case ALARM_TYPE_TAMPER:
        pstMsg->strTopic = "tns1:VideoSource/GlobalSceneChange/ImagingService";
        pstMsg->vecSource = {{"VideoSourceConfigurationToken", strTok}, {"MaskWindow", "0"}};
        pstMsg->vecData = {{"State", strState}};
        return 0;
    case ALARM_TYPE_ALARM_IN: {
        // With mapping index 0 and channel 3 the token is "AlarmInput_3"; with mapping index 2 it
        // is "AlarmInput_D2_3". Both numbers are 8 bits wide, so the longest form,
        // "AlarmInput_D255_255", takes 19 characters and fits.
        char szInput[32];
        if (u8Map == 0)
            snprintf(szInput, sizeof(szInput), "AlarmInput_%u", u8Chl);
        else
            snprintf(szInput, sizeof(szInput), "AlarmInput_D%u_%u", u8Map, u8Chl);
        pstMsg->strTopic = "tns1:Device/Trigger/DigitalInput";
        pstMsg->vecSource = {{"VideoSourceConfigurationToken", strTok}, {"InputToken", szInput}};
        pstMsg->vecData = {{"LogicalState", strState}};
        return 0;
    }
    case ALARM_TYPE_AUDIO:
        pstMsg->strTopic = "tns1:AudioAnalytics/Audio/DetectedSound";
        pstMsg->vecSource = {{"AudioSourceConfigurationToken", strTok},
                             {"AudioAnalyticsConfigurationToken", strTok},
                             {"Rule", "MyAudioDetector"}};
        // This case writes "true" and "false" where the others write "1" and "0"; xsd:boolean
        // accepts both forms. UTCTime is the clock at the moment of building, so it can be later
        // than the message's own time, which comes from the record.
        pstMsg->vecData = {{"isSoundDetected", bStart ? "true" : "false"},
                           {"UTCTime", UtcText(SYS_ClockRealTimeSec())}};
        return 0;
    case ALARM_TYPE_LINE_CROSS:
        pstMsg->strTopic = "tns1:RuleEngine/LineDetector/Crossed";
        AnalyticsSource(pstMsg, strTok, "MyLineDetectorRule");
        // The counter is shared by the line, face and field cases: a crossing, a face and an
        // intrusion in that order get 1, 2 and 3. The ids are therefore unique across the three
        // topics but not consecutive within one. After 4294967295 the unsigned counter wraps to 0.
        pstMsg->vecData = {{"ObjectId", Num(g_u32ObjectId++)}};
        return 0;
    case ALARM_TYPE_FACE:
        pstMsg->strTopic = "tns1:RuleEngine/FaceRecognitionDetector/ObjectIsRecognized";
        AnalyticsSource(pstMsg, strTok, "MyFaceDetectorRule");
        pstMsg->vecData = {{"ObjectId", Num(g_u32ObjectId++)}};
        return 0;
    case ALARM_TYPE_INTRUSION:
        pstMsg->strTopic = "tns1:RuleEngine/FieldDetector/ObjectsInside";
        AnalyticsSource(pstMsg, strTok, "MyFieldDetectorRule");
        // The only message with a key: the ObjectId goes here and not into the data, matching the
        // tt:Key entry of ObjectsInside in kTopicSet. For the other messages vecKey stays empty
        // and ONS_Event_ToSoap leaves the Key element out.
        pstMsg->vecKey = {{"ObjectId", Num(g_u32ObjectId++)}};
        pstMsg->vecData = {{"IsInside", "true"}};
        return 0;
    case ALARM_TYPE_DISK_OFFLINE:
        pstMsg->strTopic = "tns1:UserAlarm/DiskOffline";
        pstMsg->vecSource = {{"DiskOffline", "Disk Offline alarm"}, {"DiskCabinetIndex", "0"}, {"SlotIndex", Num(u8Chl)}};
        // The state can be a constant because ends of the disk and login types were already turned
        // away above; only starts get this far.
        pstMsg->vecData = {{"State", "true"}};
        return 0;
    case ALARM_TYPE_DISK_ERR:
        pstMsg->strTopic = "tns1:UserAlarm/DiskAbnormal";
        pstMsg->vecSource = {{"DiskAbnormal", "Disk Abnormal alarm"},
                             {"DiskCabinetIndex", "0"},
                             {"SlotIndex", Num(u8Chl)},
                             {"AbnormalReason", "Unknow reason"}};
        pstMsg->vecData = {{"State", "true"}};
        return 0;
    case ALARM_TYPE_ILLEGAL_ACCESS:
        pstMsg->strTopic = "tns1:UserAlarm/IllegalLogin";
        pstMsg->vecSource = {{"IllegalLogin", "Illegal Login alarm"}, {"DevChannel", Num(u8Chl)}};
        pstMsg->vecData = {{"State", "true"}};
        return 0;
    default:
        // Reached by a start whose type has no case. The log shows the type as received, before
        // any offset was taken off.
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Enter default, u16AlarmType is %u.", u16Type);
        return BP_E_GENERAL;
    }
}

// Unlike an alarm, a system event is given no time from its payload, so the message is stamped
// with the clock when it is built. It is also marked Initialized, where alarms are marked Changed.
// Both are set before the minor is checked, so the message counts only when 0 is returned.
uint32_t BuildSys(uint32_t u32Minor, const void *pData, uint32_t u32Len, ONS_EVENT_MSG_S *pstMsg)
{
    if (pData == nullptr || u32Len == 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param, u32EvTypeMinor is %u, pEventParam is null.", u32Minor);
        return BP_E_PARAM;
    }
    ONS_LOG(BP_LOG_DETAIL, 0, "The system event is: %u.", u32Minor);
    pstMsg->s64UtcTime = SYS_ClockRealTimeSec();
    pstMsg->s32PropertyOp = tt__PropertyOperation__Initialized;
    // Shared exit for a payload of the wrong size. Each case compares the length for equality
    // before its memcpy, so the copy cannot read past the end of pData; a new case with a payload
    // needs the same test first.
    const auto WrongLen = [&] {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param, u32EvTypeMinor is %u, u32ParamLen is %u.", u32Minor, u32Len);
        return BP_E_PARAM;
    };
    switch (u32Minor) {
    case kMinorOnline:
    case kMinorOffline:
    case kMinorDeleted: {
        if (u32Len != sizeof(VMP_RES_CODE_S))
            return WrongLen();
        // Copied into a local struct instead of casting pData, because nothing here guarantees
        // that the untyped buffer is aligned for the struct.
        VMP_RES_CODE_S stRes{};
        memcpy(&stRes, pData, sizeof(stRes));
        pstMsg->strTopic = "tns1:Configuration/Profile";
        // Online, offline and deleted share this topic and this source; only the Configuration
        // value differs: "1" for online, "0" for offline and "2" for deleted.
        pstMsg->vecSource = {{"Token", SrcToken(ONS_MEDIA_ChlOfResCode(&stRes))}};
        /* a simple item: an element item must hold an element, never a bare
         * state text */
        pstMsg->vecData = {{"Configuration", u32Minor == kMinorOnline ? "1" : u32Minor == kMinorOffline ? "0" : "2"}};
        return 0;
    }
    case kMinorBandwidth: {
        if (u32Len != kBandwidthLen)
            return WrongLen();
        // Only the last two of the four words are sent: word 2 as the total and word 3 as the
        // remaining bandwidth. A payload of {0, 0, 100, 40} gives TotalBandwidth "100" and
        // RemainingBandwidth "40".
        uint32_t au32[4] = {};
        memcpy(au32, pData, sizeof(au32));
        pstMsg->strTopic = "tns1:UserAlarm/BandwidthChange";
        pstMsg->vecSource = {{"BandwidthChange", "Bandwidth has changed"}};
        pstMsg->vecData = {{"TotalBandwidth", Num(au32[2])}, {"RemainingBandwidth", Num(au32[3])}};
        return 0;
    }
    // Falls into the default branch, so an address change is logged and answered with BP_E_GENERAL
    // exactly like an unknown minor.
    case kMinorAddrChanged:
        /* Nothing a subscriber could read from it: no message. */
    default:
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid param, u32EvTypeMinor is %u.", u32Minor);
        return BP_E_GENERAL;
    }
}

// Copies into the context's memory, so the answer can be written out without depending on how long
// the message's own strings live. The copy is freed with the context, not by the caller.
char *Dup(struct soap *pstSoap, const std::string &str)
{
    return soap_strdup(pstSoap, str.c_str());
}

// Turns name and value pairs into the library's list, all in the context's memory. An empty vector
// gives a zeroed list and not nullptr, so the caller can read nullptr as out of memory and the
// element still appears, just without items.
struct tt__ItemList *EventItems(struct soap *pstSoap, const std::vector<ONS_EVENT_ITEM_S> &vec)
{
    auto *pstList = static_cast<struct tt__ItemList *>(soap_malloc(pstSoap, sizeof(struct tt__ItemList)));
    if (pstList == nullptr)
        return nullptr;
    memset(pstList, 0, sizeof(*pstList));
    if (vec.empty())
        return pstList;
    // This array is not zeroed, unlike the list above. The loop has to set the members of each
    // entry, and a member added to the item type must be set there too.
    auto *pst = static_cast<struct tt__SimpleItem *>(soap_malloc(pstSoap, sizeof(struct tt__SimpleItem) * vec.size()));
    if (pst == nullptr)
        return nullptr;
    for (size_t i = 0; i < vec.size(); i++) {
        pst[i].Name = Dup(pstSoap, vec[i].strName);
        pst[i].Value = Dup(pstSoap, vec[i].strValue);
    }
    // In gSOAP structures the count and the pointer belong together: the serializer walks as many
    // entries as the count says. They are set last, once the entries are filled.
    pstList->__sizeSimpleItem = static_cast<int>(vec.size());
    pstList->SimpleItem = pst;
    return pstList;
}

// Zeroing matters because the serializer follows the pointer members: a null one is left out, a
// stray one would be followed. No constructor runs, so T must be a plain C structure or enum. The
// memory belongs to the context and is not freed singly.
template <class T>
T *Zalloc(struct soap *pstSoap)
{
    void *pv = soap_malloc(pstSoap, sizeof(T));
    if (pv != nullptr)
        memset(pv, 0, sizeof(T));
    return static_cast<T *>(pv);
}

// A null address gives a null reference, which is how the optional reference elements are left out
// of a notification.
struct wsa5__EndpointReferenceType *Reference(struct soap *pstSoap, const char *pszAddr)
{
    if (pszAddr == nullptr)
        return nullptr;
    auto *pst = Zalloc<struct wsa5__EndpointReferenceType>(pstSoap);
    if (pst != nullptr)
        pst->Address = soap_strdup(pstSoap, pszAddr);
    return pst;
}

// Used both as the dialect of each topic sent and as one of the dialects announced by
// GetEventProperties, so the two cannot drift apart.
constexpr const char *kConcreteSet = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";

/* The fixed topic set: one root element per topic path, no white space
 * between elements. */
const char kTopicSet[] =
    "<tns1:Device><Trigger><DigitalInput wstop:topic=\"true\"><tt:MessageDescription IsProperty=\"false\">"
    "<tt:Source><tt:SimpleItemDescription Name=\"VideoSourceConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
    "<tt:SimpleItemDescription Name=\"InputToken\" Type=\"tt:ReferenceToken\"/></tt:Source>"
    "<tt:Data><tt:SimpleItemDescription Name=\"LogicalState\" Type=\"xsd:boolean\"/></tt:Data>"
    "</tt:MessageDescription></DigitalInput></Trigger></tns1:Device>"
    "<tns1:VideoSource><MotionAlarm wstop:topic=\"true\"><tt:MessageDescription IsProperty=\"false\">"
    "<tt:Source><tt:SimpleItemDescription Name=\"VideoSourceConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
    "<tt:SimpleItemDescription Name=\"DetectWindow\" Type=\"tt:ReferenceToken\"/></tt:Source>"
    "<tt:Data><tt:SimpleItemDescription Name=\"State\" Type=\"xsd:boolean\"/></tt:Data>"
    "</tt:MessageDescription></MotionAlarm></tns1:VideoSource>"
    /* Sent for video loss, so listed for clients that validate against it. */
    "<tns1:VideoSource><VideoLossAlarm wstop:topic=\"true\"><tt:MessageDescription IsProperty=\"false\">"
    "<tt:Source><tt:SimpleItemDescription Name=\"VideoSourceConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
    "<tt:SimpleItemDescription Name=\"VideoLoss\" Type=\"xsd:int\"/></tt:Source>"
    "<tt:Data><tt:SimpleItemDescription Name=\"State\" Type=\"xsd:boolean\"/></tt:Data>"
    "</tt:MessageDescription></VideoLossAlarm></tns1:VideoSource>"
    "<tns1:VideoSource><GlobalSceneChange><ImagingService wstop:topic=\"true\">"
    "<tt:MessageDescription IsProperty=\"false\">"
    "<tt:Source><tt:SimpleItemDescription Name=\"VideoSourceConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
    "<tt:SimpleItemDescription Name=\"MaskWindow\" Type=\"tt:ReferenceToken\"/></tt:Source>"
    "<tt:Data><tt:SimpleItemDescription Name=\"State\" Type=\"xsd:boolean\"/></tt:Data>"
    "</tt:MessageDescription></ImagingService></GlobalSceneChange></tns1:VideoSource>"
    "<tns1:UserAlarm><tns1:DiskOffline wstop:topic=\"true\"><tt:MessageDescription IsProperty=\"false\">"
    "<tt:Source><tt:SimpleItemDescription Name=\"DiskOffline\" Type=\"xsd:string\"/>"
    "<tt:SimpleItemDescription Name=\"DiskCabinetIndex\" Type=\"xsd:string\"/>"
    "<tt:SimpleItemDescription Name=\"SlotIndex\" Type=\"xsd:string\"/></tt:Source>"
    "<tt:Data><tt:ElementItemDescription Name=\"State\" Type=\"xsd:boolean\"/></tt:Data>"
    "</tt:MessageDescription></tns1:DiskOffline>"
    "<tns1:DiskAbnormal wstop:topic=\"true\"><tt:MessageDescription IsProperty=\"false\">"
    "<tt:Source><tt:SimpleItemDescription Name=\"DiskAbnormal\" Type=\"xsd:string\"/>"
    "<tt:SimpleItemDescription Name=\"DiskCabinetIndex\" Type=\"xsd:string\"/>"
    "<tt:SimpleItemDescription Name=\"SlotIndex\" Type=\"xsd:string\"/>"
    "<tt:SimpleItemDescription Name=\"AbnormalReason\" Type=\"xsd:string\"/></tt:Source>"
    "<tt:Data><tt:ElementItemDescription Name=\"State\" Type=\"xsd:boolean\"/></tt:Data>"
    "</tt:MessageDescription></tns1:DiskAbnormal>"
    "<tns1:IllegalLogin wstop:topic=\"true\"><tt:MessageDescription IsProperty=\"false\">"
    "<tt:Source><tt:SimpleItemDescription Name=\"IllegalLogin\" Type=\"xsd:string\"/>"
    "<tt:SimpleItemDescription Name=\"DevChannel\" Type=\"xsd:int\"/></tt:Source>"
    "<tt:Data><tt:SimpleItemDescription Name=\"State\" Type=\"xsd:boolean\"/></tt:Data>"
    "</tt:MessageDescription></tns1:IllegalLogin>"
    "<tns1:BandwidthChange wstop:topic=\"true\"><tt:MessageDescription IsProperty=\"true\">"
    "<tt:Source><tt:SimpleItemDescription Name=\"BandwidthChange\" Type=\"xsd:string\"/></tt:Source>"
    "<tt:Data><tt:SimpleItemDescription Name=\"TotalBandwidth\" Type=\"xsd:integer\"/>"
    "<tt:SimpleItemDescription Name=\"RemainingBandwidth\" Type=\"xsd:integer\"/></tt:Data>"
    "</tt:MessageDescription></tns1:BandwidthChange></tns1:UserAlarm>"
    "<tns1:Configuration><Profile wstop:topic=\"true\"><tt:MessageDescription IsProperty=\"false\">"
    "<tt:Source><tt:SimpleItemDescription Name=\"Token\" Type=\"tt:ReferenceToken\"/></tt:Source>"
    "<tt:Data><tt:SimpleItemDescription Name=\"Configuration\" Type=\"xsd:int\"/></tt:Data>"
    "</tt:MessageDescription></Profile></tns1:Configuration>"
    "<tns1:AudioAnalytics><Audio><DetectedSound wstop:topic=\"true\"><tt:MessageDescription IsProperty=\"true\">"
    "<tt:Source><tt:SimpleItemDescription Name=\"AudioSourceConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
    "<tt:SimpleItemDescription Name=\"AudioAnalyticsConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
    "<tt:SimpleItemDescription Name=\"Rule\" Type=\"xsd:string\"/></tt:Source>"
    "<tt:Data><tt:SimpleItemDescription Name=\"isSoundDetected\" Type=\"xsd:boolean\"/>"
    "<tt:SimpleItemDescription Name=\"UTCTime\" Type=\"xsd:dateTime\"/></tt:Data>"
    "</tt:MessageDescription></DetectedSound></Audio></tns1:AudioAnalytics>"
    "<tns1:RuleEngine><LineDetector><Crossed wstop:topic=\"true\"><tt:MessageDescription IsProperty=\"true\">"
    "<tt:Source><tt:SimpleItemDescription Name=\"VideoSourceConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
    "<tt:SimpleItemDescription Name=\"VideoAnalyticsConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
    "<tt:SimpleItemDescription Name=\"Rule\" Type=\"xsd:string\"/></tt:Source>"
    "<tt:Data><tt:SimpleItemDescription Name=\"ObjectId\" Type=\"xsd:integer\"/></tt:Data>"
    "</tt:MessageDescription></Crossed></LineDetector>"
    "<FieldDetector><ObjectsInside wstop:topic=\"true\"><tt:MessageDescription IsProperty=\"true\">"
    "<tt:Source><tt:SimpleItemDescription Name=\"VideoSourceConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
    "<tt:SimpleItemDescription Name=\"VideoAnalyticsConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
    "<tt:SimpleItemDescription Name=\"Rule\" Type=\"xsd:string\"/></tt:Source>"
    "<tt:Key><tt:SimpleItemDescription Name=\"ObjectId\" Type=\"xsd:integer\"/></tt:Key>"
    "<tt:Data><tt:SimpleItemDescription Name=\"IsInside\" Type=\"xsd:boolean\"/></tt:Data>"
    "</tt:MessageDescription></ObjectsInside></FieldDetector>"
    "<FaceRecognitionDetector><ObjectIsRecognized wstop:topic=\"true\"><tt:MessageDescription IsProperty=\"true\">"
    "<tt:Source><tt:SimpleItemDescription Name=\"VideoSourceConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
    "<tt:SimpleItemDescription Name=\"VideoAnalyticsConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
    "<tt:SimpleItemDescription Name=\"Rule\" Type=\"xsd:string\"/></tt:Source>"
    "<tt:Data><tt:SimpleItemDescription Name=\"ObjectId\" Type=\"xsd:integer\"/></tt:Data>"
    "</tt:MessageDescription></ObjectIsRecognized></FaceRecognitionDetector></tns1:RuleEngine>";

constexpr int kMaxProducers = 64;
// Both limits are announced twice, as text in ONS_EVENT_ServiceCapsXml and as numbers in
// GetServiceCapabilities. The value equals ONS_EVENT_MAX_SUBSCRIBE but is not derived from it, so
// changing one does not change the other.
constexpr int kMaxPullPoints = 64;

// Copies the strings and the array that holds them into the current context's memory. The number
// of strings is not handed back: the caller sets the matching __size field by hand, and it must
// equal the length of the list, for example 2 for the two topic dialects.
char **StrArray(std::initializer_list<const char *> il)
{
    auto **ppsz = static_cast<char **>(ONS_PUB_SoapMallocZero(sizeof(char *) * il.size()));
    if (ppsz == nullptr)
        return nullptr;
    size_t i = 0;
    for (const char *psz : il)
        ppsz[i++] = ONS_PUB_SoapStrdup(psz);
    return ppsz;
}

const char kRspActionProps[] = "http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesResponse";

} // namespace

// Clears the message, then hands over by major type. Clearing first lets a caller reuse one
// object: vecKey, for instance, is set by a single alarm type and would otherwise carry an old
// ObjectId into the next message.
uint32_t ONS_Event_BuildMessage(uint32_t u32Major, uint32_t u32Minor, const void *pData, uint32_t u32Len,
                                ONS_EVENT_MSG_S *pstMsg)
{
    if (pstMsg == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid null input param");
        return BP_E_PARAM;
    }
    ONS_LOG(BP_LOG_DETAIL, 0, "Begin Create notify msg, Alarmtype[%lx][%d]", static_cast<unsigned long>(u32Major), u32Minor);
    *pstMsg = ONS_EVENT_MSG_S{};
    // The minor is not passed on for alarms, since their type is inside the record. For system
    // events the minor alone selects the message.
    if (u32Major == kMajorAlarm)
        return BuildAlarm(pData, u32Len, pstMsg);
    if (u32Major == kMajorSys)
        return BuildSys(u32Minor, pData, u32Len, pstMsg);
    // An unknown major counts as a wrong parameter. BP_E_GENERAL is used for a known major whose
    // type or minor has no message.
    ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Enter default, enEvTypeMajor is %u.", u32Major);
    return BP_E_PARAM;
}

// Builds the library's tree for one recipient from the shared message, which is only read, so the
// same message can be converted again for the next one with other references. pstOut is linked up
// only after the pieces are checked, so on failure it stays zeroed. Pieces already allocated need
// no clean-up here; they go with the context.
uint32_t ONS_Event_ToSoap(struct soap *pstSoap, const ONS_EVENT_MSG_S &stMsg, const char *pszSubscriptionRef,
                          const char *pszProducerRef, struct wsnt__NotificationMessageHolderType *pstOut)
{
    memset(pstOut, 0, sizeof(*pstOut));
    auto *pstTopic = Zalloc<struct wsnt__TopicExpressionType>(pstSoap);
    auto *pstHolder = Zalloc<struct _wsnt__NotificationMessageHolderType_Message>(pstSoap);
    auto *pstTt = Zalloc<struct _tt__Message>(pstSoap);
    // The operation is an optional attribute and so a pointer in the library's structure. It needs
    // storage in the context, because a local variable would be gone by the time the answer is
    // written.
    auto *penOp = Zalloc<enum tt__PropertyOperation>(pstSoap);
    if (pstTopic == nullptr || pstHolder == nullptr || pstTt == nullptr || penOp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Fail to malloc notify msg");
        return BP_E_NOMEM;
    }
    // Points at the constant itself, without a copy. The cast only satisfies the library's char *
    // member; the text must not be written through it.
    pstTopic->Dialect = const_cast<char *>(kConcreteSet);
    pstTopic->__mixed = Dup(pstSoap, stMsg.strTopic);
    *penOp = static_cast<enum tt__PropertyOperation>(stMsg.s32PropertyOp);
    pstTt->UtcTime = static_cast<time_t>(stMsg.s64UtcTime);
    pstTt->PropertyOperation = penOp;
    pstTt->Source = EventItems(pstSoap, stMsg.vecSource);
    // Key is the one part left out when it has no items. That is why the check below accepts a
    // null Key when vecKey is empty, while a null Source or Data always means memory ran out.
    pstTt->Key = stMsg.vecKey.empty() ? nullptr : EventItems(pstSoap, stMsg.vecKey);
    pstTt->Data = EventItems(pstSoap, stMsg.vecData);
    if (pstTt->Source == nullptr || pstTt->Data == nullptr || (!stMsg.vecKey.empty() && pstTt->Key == nullptr))
        return BP_E_NOMEM;
    pstHolder->tt__Message = pstTt;
    pstOut->Topic = pstTopic;
    pstOut->Message = pstHolder;
    pstOut->SubscriptionReference = Reference(pstSoap, pszSubscriptionRef);
    pstOut->ProducerReference = Reference(pstSoap, pszProducerRef);
    return 0;
}

// The same capabilities as __tev__GetServiceCapabilities returns, written as XML text because the
// GetServices entry takes them as a ready-made fragment. A change to one must be made in the
// other.
char *ONS_EVENT_ServiceCapsXml()
{
    char szBuf[1024];
    snprintf(szBuf, sizeof(szBuf),
             "<tev:Capabilities WSSubscriptionPolicySupport=\"true\" WSPullPointSupport=\"true\" "
             "WSPausableSubscriptionManagerInterfaceSupport=\"false\" MaxNotificationProducers=\"%d\" "
             "MaxPullPoints=\"%d\" PersistentNotificationStorage=\"false\"></tev:Capabilities>",
             kMaxProducers, kMaxPullPoints);
    return ONS_PUB_SoapStrdup(szBuf);
}

// Fills the basic row first and adds the capabilities only on request. If they cannot be
// allocated, the error is logged and the row stays as it is without them, so the rest of the
// GetServices answer is not lost.
void ONS_EVENT_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc)
{
    char szXAddr[128];
    (void)snprintf(szXAddr, sizeof(szXAddr), "http://%s:%u/onvif/event", pszAddr != nullptr ? pszAddr : "",
                   static_cast<unsigned>(u16Port));
    ONS_PUB_FillService(pstSvc, pszAddr, szXAddr, 2, 40, 0, nullptr);
    if (s32IncludeCap != 1 || pstSvc == nullptr || pstSvc->Version == nullptr)
        return;
    auto *pstCaps =
        static_cast<struct _tds__Service_Capabilities *>(ONS_PUB_SoapMallocZero(sizeof(struct _tds__Service_Capabilities)));
    // The order of the test matters: the text is created and stored only if the structure exists.
    // The structure is attached to the row afterwards, so a row never points to capabilities
    // without text.
    if (pstCaps == nullptr || (pstCaps->__any = ONS_EVENT_ServiceCapsXml()) == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory.");
        return;
    }
    pstSvc->Capabilities = pstCaps;
}

// gSOAP writes the same header structure into the answer that it filled from the request, so
// fields left alone would be sent back to the client. Without a header there is nothing to clear
// and no Action is added.
void ONS_EVENT_RspAction(struct soap *pstSoap, const char *pszAction)
{
    struct SOAP_ENV__Header *pstHdr = pstSoap->header;
    if (pstHdr == nullptr)
        return;
    // Must be worked out before the fields are cleared. Any one of To, Action or MessageID counts
    // as addressing: a request with only a MessageID gets an Action in its answer, one with only a
    // ReplyTo does not.
    const bool bWsa = pstHdr->wsa__To != nullptr || pstHdr->wsa__Action != nullptr || pstHdr->wsa__MessageID != nullptr;
    pstHdr->wsa__To = nullptr;
    pstHdr->wsa__From = nullptr;
    pstHdr->wsa__ReplyTo = nullptr;
    pstHdr->wsa__FaultTo = nullptr;
    pstHdr->wsa__MessageID = nullptr;
    pstHdr->wsa__RelatesTo = nullptr;
    pstHdr->wsa__Action = bWsa ? soap_strdup(pstSoap, pszAction) : nullptr;
}

extern "C" {

int __tev__GetEventProperties(struct soap *pstSoap, struct _tev__GetEventProperties *pstReq,
                              struct _tev__GetEventPropertiesResponse *pstRsp)
{
    // Comes first because ONS_PUB_Verify takes no context argument, and the ONS_PUB_Soap helpers
    // used below allocate from the current context.
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    // Set before the parameters are checked, so it is already in the header when one of the error
    // returns below is taken.
    ONS_EVENT_RspAction(pstSoap, kRspActionProps);
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(BP_E_PARAM);
    pstRsp->__sizeTopicNamespaceLocation = 1;
    pstRsp->TopicNamespaceLocation = StrArray({"http://www.onvif.org/onvif/ver10/topics/topicns.xml"});
    // The topic set is reported as fixed because it is the constant kTopicSet and does not change
    // while the service runs.
    pstRsp->wsnt__FixedTopicSet = true_;
    // The fragment uses prefixes such as tns1, tt, wstop and xsd without declaring them, so they
    // have to be declared by the XML around it.
    pstRsp->wstop__TopicSet = ONS_PUB_SoapStrdup(kTopicSet);
    pstRsp->__sizeTopicExpressionDialect = 2;
    pstRsp->wsnt__TopicExpressionDialect =
        StrArray({"http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete", kConcreteSet});
    pstRsp->__sizeMessageContentFilterDialect = 1;
    pstRsp->MessageContentFilterDialect = StrArray({"http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter"});
    pstRsp->__sizeMessageContentSchemaLocation = 1;
    pstRsp->MessageContentSchemaLocation = StrArray({"http://www.onvif.org/onvif/ver10/schema/onvif.xsd"});
    // The allocations are checked together at the end. The counts are already set by then, so a
    // null array must not reach the serializer; the error result is returned instead.
    if (pstRsp->TopicNamespaceLocation == nullptr || pstRsp->wstop__TopicSet == nullptr ||
        pstRsp->wsnt__TopicExpressionDialect == nullptr || pstRsp->MessageContentFilterDialect == nullptr ||
        pstRsp->MessageContentSchemaLocation == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return ONS_ProcessResult(BP_E_NOMEM);
    }
    return SOAP_OK;
}

int __tev__GetServiceCapabilities(struct soap *pstSoap, struct _tev__GetServiceCapabilities *pstReq,
                                  struct _tev__GetServiceCapabilitiesResponse *pstRsp)
{
    // This request is answered without the ONS_PUB_Verify check that GetEventProperties makes, so
    // a client can read the capabilities before it logs in.
    ONS_PUB_NoVerify(pstSoap);
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(BP_E_PARAM);
    auto *pstCaps = static_cast<struct tev__Capabilities *>(ONS_PUB_SoapMallocZero(sizeof(struct tev__Capabilities)));
    // The attributes are optional and therefore pointers, so each value needs storage that lasts
    // until the answer is written. One true and one false are enough: each is shared by two
    // attributes, so changing the value behind a pointer would change both.
    auto *penTrue = static_cast<enum xsd__boolean *>(ONS_PUB_SoapMallocZero(sizeof(enum xsd__boolean)));
    auto *penFalse = static_cast<enum xsd__boolean *>(ONS_PUB_SoapMallocZero(sizeof(enum xsd__boolean)));
    auto *ps32Producers = static_cast<int *>(ONS_PUB_SoapMallocZero(sizeof(int)));
    auto *ps32Pull = static_cast<int *>(ONS_PUB_SoapMallocZero(sizeof(int)));
    if (pstCaps == nullptr || penTrue == nullptr || penFalse == nullptr || ps32Producers == nullptr ||
        ps32Pull == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return ONS_ProcessResult(BP_E_NOMEM);
    }
    *penTrue = true_;
    *penFalse = false_;
    *ps32Producers = kMaxProducers;
    *ps32Pull = kMaxPullPoints;
    pstCaps->WSSubscriptionPolicySupport = penTrue;
    pstCaps->WSPullPointSupport = penTrue;
    pstCaps->WSPausableSubscriptionManagerInterfaceSupport = penFalse;
    pstCaps->MaxNotificationProducers = ps32Producers;
    pstCaps->MaxPullPoints = ps32Pull;
    pstCaps->PersistentNotificationStorage = penFalse;
    pstRsp->Capabilities = pstCaps;
    return SOAP_OK;
}

} // extern "C"
