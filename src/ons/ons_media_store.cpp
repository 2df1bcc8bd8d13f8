/*
 * The media configuration store: profiles and configurations per channel,
 * built when a channel comes online from the registry's capability answer
 * (506) and the configuration module's profile information (11009), and
 * removed when it goes offline or is deleted. Changed only on the server
 * thread; no lock.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <type_traits>

#include "src/frame/core_sync.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_media_internal.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"

namespace {

// Event ids taken by ONS_MEDIA_ProcIPCEvent. They are compared for equality, not tested as bits,
// so an id that combines two of them is refused as invalid.
constexpr uint32_t kEvOnline = 64;
constexpr uint32_t kEvOffline = 128;
constexpr uint32_t kEvDeleted = 256;
constexpr uint32_t kStoreEvAddrChanged = 2;
// Seconds to wait for the capability answer. The profile query that follows has its own limit of
// ONS_MEDIA_SYNC_WAIT, so one online event can hold the calling thread for up to 10 + 5 seconds.
constexpr uint32_t kCapWait = 10;
constexpr uint32_t kCapMask = 0x188;
// Size of the name and token buffers in the records, terminator included. The longest token that
// can be stored or looked up therefore has kLen - 1 characters; snprintf cuts anything longer.
constexpr size_t kLen = ONS_MEDIA_TOKEN_LEN;

// The gSOAP structures hold plain char pointers, while much of the text here is literals or
// std::string buffers. The cast only satisfies the type: the text must not be written through the
// result.
char *Txt(const char *psz)
{
    return const_cast<char *>(psz);
}

/* ---- Records: the gSOAP structure first, then what it points into ---- */

struct MULTICAST_S {
    // Link() stores addresses of the object's own members, so it has to run on the object at its
    // final place. A copy made afterwards would still point into the source object.
    struct tt__MulticastConfiguration st{};
    struct tt__IPAddress stAddr{};
    char szAddr[32] = {};
    void Link()
    {
        stAddr.Type = tt__IPType__IPv4;
        stAddr.IPv4Address = szAddr;
        st.Address = &stAddr;
        st.AutoStart = false_;
    }
};

// One record per channel, made by ONS_MEDIA_Init and shared by all profiles of that channel.
// st.UseCount is the number of profiles that refer to it and falls back to 0 while the channel is
// offline.
struct VSRC_S {
    struct tt__VideoSourceConfiguration st{};
    struct tt__IntRectangle stBounds{};
    char szName[kLen] = {};
    char szToken[kLen] = {};
    char szSource[kLen] = {};
};

struct ASRC_S {
    struct tt__AudioSourceConfiguration st{};
    char szName[kLen] = {};
    char szToken[kLen] = {};
    char szSource[kLen] = {};
};

// One record per stream, so its use count is 1 once its profile is built. stRes, stRate and stH264
// hold the values that st points to; changing them in place changes what each profile shows.
struct VENC_S {
    struct tt__VideoEncoderConfiguration st{};
    struct tt__VideoResolution stRes{};
    struct tt__VideoRateControl stRate{};
    struct tt__H264Configuration stH264{};
    MULTICAST_S stMc;
    char szName[kLen] = {};
    char szToken[kLen] = {};
};

struct AENC_S {
    struct tt__AudioEncoderConfiguration st{};
    MULTICAST_S stMc;
    char szName[kLen] = {};
    char szToken[kLen] = {};
};

/* A module or rule: its simple and element items. */
struct CONFIG_ITEMS_S {
    struct tt__ItemList stList{};
    // Capacity is four simple and two element items, and callers must keep to it: the counters are
    // used directly as indexes. The motion rule fills all four simple items and the tamper module
    // both element items, so one more item there needs larger arrays.
    struct tt__SimpleItem astSimple[4]{};
    struct _tt__ItemList_ElementItem astElement[2]{};
    std::string astrSimpleName[4];
    std::string astrSimpleValue[4];
    std::string astrElementName[2];
    std::string astrElementXml[2];
    int s32Simple = 0;
    int s32Element = 0;
    void Simple(const char *pszName, const std::string &strValue)
    {
        // Only the strings are stored here. The list sees the new item after the next Link(),
        // which must follow the last change because assigning a std::string can move its buffer.
        astrSimpleName[s32Simple] = pszName;
        astrSimpleValue[s32Simple++] = strValue;
    }
    void Element(const char *pszName, const std::string &strXml)
    {
        astrElementName[s32Element] = pszName;
        astrElementXml[s32Element++] = strXml;
    }
    /* Points the list into the strings (once they are final). */
    void Link()
    {
        for (int i = 0; i < s32Simple; i++)
            astSimple[i] = {Txt(astrSimpleName[i].c_str()), Txt(astrSimpleValue[i].c_str())};
        for (int i = 0; i < s32Element; i++) {
            astElement[i].__any = Txt(astrElementXml[i].c_str());
            astElement[i].Name = Txt(astrElementName[i].c_str());
        }
        // An empty list gets a null array with size 0, as for a tamper rule without simple items.
        // Link() rebuilds everything from the counters, so it may be run again after each change.
        stList.__sizeSimpleItem = s32Simple;
        stList.SimpleItem = s32Simple > 0 ? astSimple : nullptr;
        stList.__sizeElementItem = s32Element;
        stList.ElementItem = s32Element > 0 ? astElement : nullptr;
    }
};

// Modules and rules are filled in parallel: slot n of astModule belongs with slot n of astRule.
// The name and type arrays hold the modules at 0 and 1 and the rules at 2 and 3, so the rule of
// slot 1 has its name in astrNames[3]. s32Num is the number of slots in use.
struct ANALYTICS_S {
    struct tt__VideoAnalyticsConfiguration st{};
    struct tt__AnalyticsEngineConfiguration stEngine{};
    struct tt__RuleEngineConfiguration stRules{};
    struct tt__Config astModule[2]{};
    struct tt__Config astRule[2]{};
    CONFIG_ITEMS_S astModuleItems[2];
    CONFIG_ITEMS_S astRuleItems[2];
    std::string astrNames[4];
    std::string astrTypes[4];
    int s32Num = 0;
    char szName[kLen] = {};
    char szToken[kLen] = {};
};

// st reaches its speeds and limits through chains of pointers inside this record, for example
// PanTiltLimits to stPanTiltLimits to stPanTiltRange to stPanRange. The whole chain lives and dies
// with the record.
struct PTZ_S {
    struct tt__PTZConfiguration st{};
    struct tt__PTZSpeed stSpeed{};
    struct tt__Vector2D stPanTilt{};
    struct tt__Vector1D stZoom{};
    struct tt__PanTiltLimits stPanTiltLimits{};
    struct tt__Space2DDescription stPanTiltRange{};
    struct tt__FloatRange stPanRange{};
    struct tt__FloatRange stTiltRange{};
    struct tt__ZoomLimits stZoomLimits{};
    struct tt__Space1DDescription stZoomRange{};
    struct tt__FloatRange stZoomX{};
    char szName[kLen] = {};
    char szToken[kLen] = {};
    char szNode[kLen] = {};
    char szTimeout[kLen] = {};
};

// Companion of the VENC_S with the same token. No profile points to it; the equal token is the
// only tie, and ReleaseProfile uses it to remove both together. The optional values of st are
// pointers to the plain fields below.
struct VENC_PLUS_S {
    struct tplt__VideoEncoderConfiguration st{};
    int s32UseCount = 0;
    int s32Encoding = 0;
    float fSmoothing = 0;
    char szName[kLen] = {};
    char szToken[kLen] = {};
};

// The pst pointers do not own anything: the lists in g_stStore own the records, and each pointer
// set here stands for one count in the UseCount of its target. The st member points to the same
// targets for gSOAP, so both sets have to be filled together.
struct PROFILE_S {
    struct tt__Profile st{};
    enum xsd__boolean eFixed = true_;
    char szName[kLen] = {};
    char szToken[kLen] = {};
    VMP_RES_CODE_S stCode{};
    VSRC_S *pstVsrc = nullptr;
    ASRC_S *pstAsrc = nullptr;
    VENC_S *pstVenc = nullptr;
    AENC_S *pstAenc = nullptr;
    ANALYTICS_S *pstAna = nullptr;
    PTZ_S *pstPtz = nullptr;
};

/* A channel's stream entry and what the build reads of the two answers. */
struct STREAM_ENTRY_S {
    // The field order matters, because QueryChlProfileInfo fills the entry by position. Height
    // comes before width here, whereas the resolution structure built from it takes width first.
    uint8_t u8Type = 0;
    uint8_t u8Format = 0;
    uint32_t u32Quality = 0;
    uint32_t u32Smoothing = 0;
    uint32_t u32FrameRate = 0;
    uint32_t u32BitRate = 0;
    uint32_t u32Gov = 0;
    uint16_t u16Height = 0;
    uint16_t u16Width = 0;
};

struct AUDIO_ENTRY_S {
    uint32_t u32Format = 0;
    uint32_t u32BitRate = 0;
    uint32_t u32SampleIndex = 0;
};

// Filled in two steps: QueryChlCap sets what the channel can do, then QueryChlProfileInfo adds the
// settings and reads the motion and tamper parts only if the first step allowed them. The defaults
// describe a channel without streams, audio, analytics or PTZ.
struct CHL_PROFILE_INFO_S {
    uint32_t u32StreamNum = 0;
    STREAM_ENTRY_S astStream[3];
    uint32_t u32AudioNum = 0;
    AUDIO_ENTRY_S astAudio[3];
    bool bPtz = false;
    bool bPtzDesc = false;
    uint32_t au32Space[6] = {};
    uint16_t u16PtzTimeout = 0;
    // Nine values in three groups of pan, tilt and zoom: default speeds at 0 to 2, lower limits at
    // 3 to 5 and upper limits at 6 to 8. The pan range is thus afPtz[3] to afPtz[6].
    float afPtz[9] = {};
    bool bMotion = false;
    bool bTamper = false;
    bool bMotionOn = false;
    bool bTamperOn = false;
    uint16_t u16OnDelay = 0;
    uint16_t u16OffDelay = 0;
    uint16_t u16MinCount = 0;
    uint32_t u32MotionSens = 0;
    uint32_t u32TamperSens = 0;
    uint32_t au32TamperArea[4] = {};
    uint8_t au8Bitmap[256] = {};
    uint8_t u8Columns = 0;
    uint8_t u8Rows = 0;
    int32_t s32MotionX = 0;
    int32_t s32MotionY = 0;
    int32_t s32TamperX = 0;
    int32_t s32TamperY = 0;
    float fMotionScaleX = 0;
    float fMotionScaleY = 0;
    float fTamperScaleX = 0;
    float fTamperScaleY = 0;
    // Corners of the tamper module's whole field as x0, y0, x1, y1. The range 0 to 100 is the
    // scale that the tamper area is brought to when it is read.
    float afField[4] = {0, 0, 100, 100};
};

// Records are held by pointer because they point into themselves and into each other. Moving the
// unique_ptr or changing the list leaves the record at its address, so those pointers stay good
// until the record is erased.
template <class T>
using LIST = std::list<std::unique_ptr<T>>;

struct STORE_S {
    // Set at the end of ONS_MEDIA_Init and cleared by ONS_MEDIA_Destroy. Channel events are
    // refused while it is false, since a build needs the source records that Init makes.
    bool bReady = false;
    LIST<PROFILE_S> lstProfiles;
    LIST<VSRC_S> lstVsrc;
    LIST<ASRC_S> lstAsrc;
    LIST<VENC_S> lstVenc;
    LIST<AENC_S> lstAenc;
    LIST<ANALYTICS_S> lstAna;
    LIST<PTZ_S> lstPtz;
    LIST<VENC_PLUS_S> lstVencPlus;
};
STORE_S g_stStore;

template <class T>
T *FindByToken(LIST<T> &lst, const char *pszToken)
{
    // A null token or one too long for a record's buffer cannot match, and the length test stops
    // after kLen + 1 bytes. With duplicate tokens the first record in the list wins, which is why
    // leftovers are purged before a rebuild.
    if (pszToken == nullptr || strnlen(pszToken, kLen + 1) > kLen - 1)
        return nullptr;
    for (auto &p : lst)
        if (strcmp(p->szToken, pszToken) == 0)
            return p.get();
    return nullptr;
}

// Removes a record by address and thereby frees it. A null or unknown pointer changes nothing, so
// the result of FindByToken can be passed in without a test.
template <class T>
void Erase(LIST<T> &lst, const T *pst)
{
    for (auto it = lst.begin(); it != lst.end(); ++it)
        if (it->get() == pst) {
            lst.erase(it);
            return;
        }
}

/* Drops one reference; a channel's own configurations go with their last
 * profile, the source configurations stay for the store's life. */
void ReleaseProfile(PROFILE_S *pstP)
{
    // Every profile of the channel holds one count. With three streams the count goes 3, 2, 1, 0,
    // and at 0 the bounds are cleared because they came from the main stream of a channel that is
    // now gone.
    if (pstP->pstVsrc != nullptr && --pstP->pstVsrc->st.UseCount <= 0) {
        pstP->pstVsrc->st.UseCount = 0;
        pstP->pstVsrc->stBounds = {};
    }
    if (pstP->pstAsrc != nullptr && pstP->pstAsrc->st.UseCount > 0)
        pstP->pstAsrc->st.UseCount--;
    if (pstP->pstVenc != nullptr && --pstP->pstVenc->st.UseCount <= 0) {
        // The companion record must go first: its lookup reads the token out of the encoder
        // record, which the next line frees.
        Erase(g_stStore.lstVencPlus, FindByToken(g_stStore.lstVencPlus, pstP->pstVenc->szToken));
        Erase(g_stStore.lstVenc, pstP->pstVenc);
    }
    if (pstP->pstAenc != nullptr && --pstP->pstAenc->st.UseCount <= 0)
        Erase(g_stStore.lstAenc, pstP->pstAenc);
    if (pstP->pstAna != nullptr && --pstP->pstAna->st.UseCount <= 0)
        Erase(g_stStore.lstAna, pstP->pstAna);
    if (pstP->pstPtz != nullptr && --pstP->pstPtz->st.UseCount <= 0)
        Erase(g_stStore.lstPtz, pstP->pstPtz);
    // Some targets may have been freed above. Only the pst pointers are cleared; those in st keep
    // their old values, so the caller has to drop the profile right after this call.
    pstP->pstVsrc = nullptr;
    pstP->pstAsrc = nullptr;
    pstP->pstVenc = nullptr;
    pstP->pstAenc = nullptr;
    pstP->pstAna = nullptr;
    pstP->pstPtz = nullptr;
}

void RemoveProfilesByPrefix(const VMP_RES_CODE_S &stCode)
{
    char szPrefix[kLen];
    // The text must match the token format in AddProfileByChl. The closing "/s" keeps channels
    // apart: "token:1/0/0/2/5/s" matches streams s0 and s1 of channel 5 but not
    // "token:1/0/0/2/55/s0".
    snprintf(szPrefix, sizeof(szPrefix), "token:%d/%d/%d/%d/%d/s", stCode.u8DevType, stCode.u8DevIndex,
             stCode.u8MappingChlIndex, stCode.u8ResType, stCode.u8ChlID);
    const size_t ulPrefix = strlen(szPrefix);
    for (auto it = g_stStore.lstProfiles.begin(); it != g_stStore.lstProfiles.end();) {
        if (strncmp((*it)->szToken, szPrefix, ulPrefix) == 0) {
            // The references are released while the profile still exists, because the pointers to
            // its configurations are read from it. erase then returns the next element, so the
            // loop does not step past one.
            ReleaseProfile(it->get());
            it = g_stStore.lstProfiles.erase(it);
        } else {
            ++it;
        }
    }
}

/* Configurations of a channel that no profile references (left by a
 * failed build): a rebuild would otherwise find them first by token. */
template <class T>
void PurgeUnused(LIST<T> &lst, uint32_t u32Chl)
{
    // The channel's tokens start with its number in three digits: for channel 7 the head "007"
    // matches "00700" and "00701".
    char szHead[8];
    snprintf(szHead, sizeof(szHead), "%03u", u32Chl);
    for (auto it = lst.begin(); it != lst.end();) {
        // A private record has no count to go by, so every one of the channel is dropped. This is
        // right only once the channel's profiles are gone, and the caller has to remove those
        // first.
        int s32Use = 0;
        if constexpr (std::is_same_v<T, VENC_PLUS_S>)
            s32Use = 0; /* follows its encoder record */
        else
            s32Use = (*it)->st.UseCount;
        if (s32Use <= 0 && strncmp((*it)->szToken, szHead, 3) == 0)
            it = lst.erase(it);
        else
            ++it;
    }
}

/* ---- Code tables ---------------------------------------------------------------- */

enum tt__VideoEncoding VideoEncoding(uint8_t u8Format)
{
    // Format 7 is the one that NewVideoEncoderPlus marks as H.265. An unknown format is logged and
    // still gives H264, so the stream keeps a usable encoder record instead of failing the build.
    switch (u8Format) {
    case 6:
    case 7: /* H.265 shows as H.264 here and is marked in the private record */
        return tt__VideoEncoding__H264;
    case 3:
        return tt__VideoEncoding__JPEG;
    case 2:
        return tt__VideoEncoding__MPEG4;
    default:
        /* 0: the camera's encoding is not known yet; no fault. */
        ONS_LOG(u8Format == 0 ? BP_LOG_DETAIL : BP_LOG_ERROR, BP_E_PARAM, "Video encode format %u is not support.",
                u8Format);
        return tt__VideoEncoding__H264;
    }
}

// The result is stored in the record without a copy, so it has to be a string literal. Formats 1
// and 2 share one name, and an unknown format falls back to G711 after a log entry.
const char *AudioEncoding(uint32_t u32Format)
{
    if (u32Format == 1 || u32Format == 2)
        return "G711";
    if (u32Format == 3)
        return "G726";
    ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Audio encode format %d is not support.", static_cast<int>(u32Format));
    return "G711";
}

int AudioSampleRate(uint32_t u32Index)
{
    // Rates in kHz, picked by position: index 5 gives 44. An index of 8 or more is logged and
    // gives 0, which does not stop the build.
    static constexpr int kRates[] = {8, 16, 22, 24, 32, 44, 48, 96};
    if (u32Index < sizeof(kRates) / sizeof(kRates[0]))
        return kRates[u32Index];
    ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invaild audio sampleRate.");
    return 0;
}

float FloatBits(uint32_t u32)
{
    // The word already holds the bit pattern of a float, so it is copied and not converted:
    // 0x3F800000 becomes 1.0. memcpy does this without breaking the aliasing rules.
    float f = 0;
    memcpy(&f, &u32, sizeof(f));
    return f;
}

/* ---- The two queries ---------------------------------------------------------- */

/* Capability query: its failures leave the channel without analytics and
 * PTZ; only a codec that cannot be made ends the build. */
uint32_t QueryChlCap(const VMP_RES_CODE_S &stCode, CHL_PROFILE_INFO_S *pstInfo)
{
    VMP_OBJ_PTR<VMP_QRY_CHL_CAP_MSG_S> pstObj(VMP_CreateQryChlCapMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    // Creation and encoding fail along one path, so the object and its request message are each
    // tested before the message is freed. A failure here is returned as an error, unlike a failed
    // exchange further down.
    if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != 0) {
        if (pstObj != nullptr && pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Query channel capability failed.");
        return BP_E_GENERAL;
    }
    pstObj->stUserLog.Body()->u32LoginID = ONS_INNER_LOGIN_ID;
    pstObj->stUserLog.Body()->stUserAddr.u16Family = 2;
    pstObj->stChlHeader.Body()->stResCode = stCode;
    pstObj->stCapMask.Body()->u32CapMask = kCapMask;
    // Declared after pstObj so that it ends first, while the object still exists. The decoded
    // parts point into the answer that it releases, hence everything needed later is copied to
    // pstInfo before returning.
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_QRY_CHL_CAP, "rm", kCapWait);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send get alarm cap error:%u.", u32Ret);
        return 0;
    }
    if (const VMP_ALARM_CAP_S *pstAlarm = pstObj->stAlarmCap.Body()) {
        // Both alarm kinds need two bytes to agree before they count as supported. These flags
        // decide later whether the settings are read and whether an analytics record is made at
        // all.
        pstInfo->bMotion = pstAlarm->au8Cap[0] == 255 && pstAlarm->au8Cap[5] == 1;
        pstInfo->bTamper = pstAlarm->au8Cap[1] != 0 && pstAlarm->au8Cap[6] == 1;
        pstInfo->u8Columns = pstAlarm->au8Cap[3];
        pstInfo->u8Rows = pstAlarm->au8Cap[4];
    }
    if (const VMP_ALARM4ONVIF_CAP_S *pstGeo = pstObj->stAlarm4OnvifCap.Body()) {
        // Eight words: four signed offsets, x and y for motion and then for tamper, followed by
        // four scales in the same order that carry float bits.
        uint32_t pu32[8];
        memcpy(pu32, pstGeo->au32Value, sizeof(pu32));
        pstInfo->s32MotionX = static_cast<int32_t>(pu32[0]);
        pstInfo->s32MotionY = static_cast<int32_t>(pu32[1]);
        pstInfo->s32TamperX = static_cast<int32_t>(pu32[2]);
        pstInfo->s32TamperY = static_cast<int32_t>(pu32[3]);
        pstInfo->fMotionScaleX = FloatBits(pu32[4]);
        pstInfo->fMotionScaleY = FloatBits(pu32[5]);
        pstInfo->fTamperScaleX = FloatBits(pu32[6]);
        pstInfo->fTamperScaleY = FloatBits(pu32[7]);
    }
    if (const VMP_PTZ_CAP_S *pstPtz = pstObj->stPtzCap.Body())
        pstInfo->bPtz = pstPtz->au8Cap[0] != 0;
    return 0;
}

uint32_t QueryChlProfileInfo(const VMP_RES_CODE_S &stCode, CHL_PROFILE_INFO_S *pstInfo)
{
    VMP_OBJ_PTR<VMP_QRY_PROFILES_INFO_INNER_MSG_S> pstObj(
        VMP_CreateQryProfilesInfoInnerMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_GENERAL;
    pstObj->stUserLog.u32Present = 1;
    if (VMP_Encode_Req(pstObj.get()) != 0) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        return BP_E_GENERAL;
    }
    *pstObj->stResCode.Body() = stCode;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    // The step tells an answer that could not be decoded from a refusal or a failed send. The two
    // are logged differently, but the caller gets BP_E_GENERAL for both.
    ONS_ASK_STEP_E eStep = ONS_ASK_DONE;
    const uint32_t u32Ret =
        ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_QRY_PROFILES_INFO_INNER, "conf", ONS_MEDIA_SYNC_WAIT, &eStep);
    if (eStep == ONS_ASK_UNDECODED) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "channel code VMP_Decode_Rsp Failed[%lu]", static_cast<unsigned long>(u32Ret));
        return BP_E_GENERAL;
    }
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Query channel stream info failed[%lu]", static_cast<unsigned long>(u32Ret));
        return BP_E_GENERAL;
    }
    // Entries of slot 2 are skipped and the rest close up: slots 0, 1, 2 and 3 become entries 0, 1
    // and 2, the last one from slot 3. Names and tokens are later numbered by this position, and
    // entry 0 is treated as the main stream. No more than three are kept.
    for (uint32_t i = 0; i < pstObj->stVideoInfoV2.Count() && pstInfo->u32StreamNum < 3; i++) {
        const VMP_VIDEO_INFO_V2_S *p = pstObj->stVideoInfoV2.At(i);
        if (p->u8StreamSlot == 2)
            continue;
        pstInfo->astStream[pstInfo->u32StreamNum++] =
            STREAM_ENTRY_S{p->u8StreamSlot, p->u8VencFormat, p->u32Quality, p->u32Smooth, p->u32FrameRate,
                           p->u32BitRate, p->u32Gop, p->u16Height, p->u16Width};
    }
    // Up to three audio entries are kept, but the build uses only the first one for the channel's
    // audio encoder.
    for (uint32_t i = 0; i < pstObj->stAudio.Count() && pstInfo->u32AudioNum < 3; i++) {
        const VMP_STREAM_AUDIO_INFO_S *p = pstObj->stAudio.At(i);
        pstInfo->astAudio[pstInfo->u32AudioNum++] = AUDIO_ENTRY_S{p->u32ParamB, p->u32ParamC, p->u32ParamD};
    }
    // The description counts only if its part was marked present. bPtzDesc then joins bPtz from
    // the capability answer; NewPtz runs only when both are true.
    if (const VMP_PTZ_INFO_S *p = pstObj->stPtzInfo.Body(); p != nullptr && pstObj->stPtzInfo.u32Present != 0) {
        pstInfo->bPtzDesc = true;
        memcpy(pstInfo->au32Space, p->au32Value, sizeof(pstInfo->au32Space));
        pstInfo->u16PtzTimeout = p->u16Value;
        for (int i = 0; i < 9; i++)
            pstInfo->afPtz[i] = FloatBits(p->au32Value2[i]);
    }
    // Switches are found by position, motion at 0 and tamper at 1. Tamper therefore needs two
    // entries even on a channel without motion detection. If the entry is missing, the kind stays
    // supported but keeps its default settings.
    if (pstInfo->bMotion && pstObj->stEnable.Count() >= 1) {
        pstInfo->bMotionOn = pstObj->stEnable.At(0)->u32Value != 0;
        if (const VMP_SENSITIVE_S *p = pstObj->stMotionSensitive.Body())
            pstInfo->u32MotionSens = p->u32Sensitive;
        if (const VMP_MOTION_AREA_INFO_S *p = pstObj->stMotionArea.Body()) {
            pstInfo->u16OnDelay = p->u16AlarmOnDelay;
            pstInfo->u16OffDelay = p->u16AlarmOffDelay;
            pstInfo->u16MinCount = p->u8MinCount;
            memcpy(pstInfo->au8Bitmap, p->au8Bitmap, sizeof(pstInfo->au8Bitmap));
        }
    }
    if (pstInfo->bTamper && pstObj->stEnable.Count() >= 2) {
        pstInfo->bTamperOn = pstObj->stEnable.At(1)->u32Value != 0;
        if (const VMP_SENSITIVE_S *p = pstObj->stTamperSensitive.Body())
            pstInfo->u32TamperSens = p->u32Sensitive;
        if (const VMP_TAMPER_AREA_INFO_S *p = pstObj->stTamperArea.Body()) {
            // Brings the corners to the 0 to 100 scale of the module's field. The division is on
            // integers and drops the rest: 2550 becomes 25 and 10000 becomes 100.
            pstInfo->au32TamperArea[0] = p->u32TopLeftX / 100;
            pstInfo->au32TamperArea[1] = p->u32TopLeftY / 100;
            pstInfo->au32TamperArea[2] = p->u32BottomRightX / 100;
            pstInfo->au32TamperArea[3] = p->u32BottomRightY / 100;
        }
    }
    return 0;
}

/* ---- Record makers ---------------------------------------------------------------- */

void LinkVsrc(VSRC_S *p)
{
    // Ties st to the buffers of the same record. The record must already be on the heap, where it
    // stays put; the texts themselves may be written before or after this.
    p->st.Name = p->szName;
    p->st.token = p->szToken;
    p->st.SourceToken = p->szSource;
    p->st.Bounds = &p->stBounds;
}

void LinkAsrc(ASRC_S *p)
{
    p->st.Name = p->szName;
    p->st.token = p->szToken;
    p->st.SourceToken = p->szSource;
}

// Name and token are copied, and cut if too long, but pszEncoding is kept as a pointer and must
// outlive the record. The use count stays 0 here: whoever attaches the encoder to a profile raises
// it.
std::unique_ptr<AENC_S> NewAudioEncoder(const char *pszName, const char *pszToken, const char *pszEncoding,
                                        int s32Bitrate, int s32SampleRate)
{
    auto p = std::make_unique<AENC_S>();
    snprintf(p->szName, kLen, "%s", pszName);
    snprintf(p->szToken, kLen, "%s", pszToken);
    p->stMc.Link();
    p->st.Name = p->szName;
    p->st.token = p->szToken;
    p->st.Encoding = Txt(pszEncoding);
    p->st.Bitrate = s32Bitrate;
    p->st.SampleRate = s32SampleRate;
    p->st.Multicast = &p->stMc.st;
    p->st.SessionTimeout = Txt("PT60S");
    return p;
}

std::string StrPrintf(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));
std::string StrPrintf(const char *pszFmt, ...)
{
    // Text beyond 511 characters is cut without notice, which would leave an XML fragment with no
    // closing tags. Keep the fragments built with this well below that size.
    char szBuf[512];
    va_list ap;
    va_start(ap, pszFmt);
    vsnprintf(szBuf, sizeof(szBuf), pszFmt, ap);
    va_end(ap);
    return szBuf;
}

// Turns two opposite corners into four points going round the rectangle. For 0, 0, 100, 100 they
// are (0,0), (100,0), (100,100) and (0,100); any other order of the last two would make the
// outline cross itself.
std::string Polygon(float x0, float y0, float x1, float y1)
{
    return StrPrintf("<tt:PolygonConfiguration><tt:Polygon><tt:Point x=\"%f\" y=\"%f\"/><tt:Point x=\"%f\" y=\"%f\"/>"
                  "<tt:Point x=\"%f\" y=\"%f\"/><tt:Point x=\"%f\" y=\"%f\"/></tt:Polygon></tt:PolygonConfiguration>",
                  x0, y0, x1, y0, x1, y1, x0, y1);
}

// Builds one module and one rule for each supported alarm kind, motion first. With tamper alone,
// tamper takes slot 0. *ppOut is set only on success, and the caller must not call this with
// neither kind supported if it wants a filled record.
uint32_t NewAnalytics(uint32_t u32Chl, const CHL_PROFILE_INFO_S &stInfo, std::unique_ptr<ANALYTICS_S> *ppOut)
{
    auto p = std::make_unique<ANALYTICS_S>();
    snprintf(p->szName, kLen, "AnalyticsConfig_Channel%d", u32Chl);
    snprintf(p->szToken, kLen, "%03u00", u32Chl);
    int s32Num = 0;
    if (stInfo.bMotion) {
        CONFIG_ITEMS_S &stMod = p->astModuleItems[s32Num];
        // A detector that is switched off is still listed, with sensitivity "0", so its module and
        // rule keep their places.
        stMod.Simple("Sensitivity", stInfo.bMotionOn ? StrPrintf("%u", stInfo.u32MotionSens) : "0");
        stMod.Element("Layout", StrPrintf("<tt:CellLayout Columns=\"%u\" Rows=\"%u\"><tt:Transformation><tt:Translate "
                                       "x=\"%f\" y=\"%f\"/><tt:Scale x=\"%f\" y=\"%f\"/></tt:Transformation>"
                                       "</tt:CellLayout>",
                                       stInfo.u8Columns, stInfo.u8Rows, static_cast<double>(stInfo.s32MotionX),
                                       static_cast<double>(stInfo.s32MotionY), stInfo.fMotionScaleX,
                                       stInfo.fMotionScaleY));
        char szCells[ONS_MEDIA_CELLS_TEXT_LEN] = {};
        // Turns the cell bitmap into the text of the ActiveCells item, using the grid size from
        // the capability answer. A failure gives up the whole analytics record and with it the
        // channel's build.
        if (ONS_MEDIA_ActiveCellsText(stInfo.au8Bitmap, stInfo.u8Columns, stInfo.u8Rows, sizeof(szCells), szCells) !=
            0) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Channel[%u] add motion rule failed.", u32Chl);
            return BP_E_GENERAL;
        }
        CONFIG_ITEMS_S &stRule = p->astRuleItems[s32Num];
        stRule.Simple("MinCount", StrPrintf("%u", stInfo.u16MinCount));
        stRule.Simple("AlarmOnDelay", StrPrintf("%u", stInfo.u16OnDelay));
        stRule.Simple("AlarmOffDelay", StrPrintf("%u", stInfo.u16OffDelay));
        stRule.Simple("ActiveCells", szCells);
        p->astrNames[s32Num] = "MyCellMotionModule";
        p->astrTypes[s32Num] = "tt:CellMotionEngine";
        p->astrNames[2 + s32Num] = "MyMotionDetectorRule";
        p->astrTypes[2 + s32Num] = "tt:CellMotionDetector";
        s32Num++;
    }
    if (stInfo.bTamper) {
        CONFIG_ITEMS_S &stMod = p->astModuleItems[s32Num];
        stMod.Simple("Sensitivity", stInfo.bTamperOn ? StrPrintf("%u", stInfo.u32TamperSens) : "0");
        stMod.Element("Transformation",
                      StrPrintf("<tt:Transformation><tt:Translate x=\"%f\" y=\"%f\"/><tt:Scale x=\"%f\" y=\"%f\"/>"
                             "</tt:Transformation>",
                             static_cast<double>(stInfo.s32TamperX), static_cast<double>(stInfo.s32TamperY),
                             stInfo.fTamperScaleX, stInfo.fTamperScaleY));
        stMod.Element("Field", Polygon(stInfo.afField[0], stInfo.afField[1], stInfo.afField[2], stInfo.afField[3]));
        CONFIG_ITEMS_S &stRule = p->astRuleItems[s32Num];
        stRule.Element("Field", Polygon(static_cast<float>(stInfo.au32TamperArea[0]),
                                        static_cast<float>(stInfo.au32TamperArea[1]),
                                        static_cast<float>(stInfo.au32TamperArea[2]),
                                        static_cast<float>(stInfo.au32TamperArea[3])));
        p->astrNames[s32Num] = "MyTamperModule";
        p->astrTypes[s32Num] = "tt:TamperEngine";
        p->astrNames[2 + s32Num] = "MyTamperDetectorRule";
        p->astrTypes[2 + s32Num] = "tt:TamperDetector";
        s32Num++;
    }
    p->s32Num = s32Num;
    // Linking waits until every string is final, as the structures take raw pointers into them.
    // Moving the unique_ptr afterwards is harmless because the record itself does not move.
    for (int i = 0; i < s32Num; i++) {
        p->astModuleItems[i].Link();
        p->astRuleItems[i].Link();
        p->astModule[i] = {&p->astModuleItems[i].stList, Txt(p->astrNames[i].c_str()), Txt(p->astrTypes[i].c_str())};
        p->astRule[i] = {&p->astRuleItems[i].stList, Txt(p->astrNames[2 + i].c_str()),
                         Txt(p->astrTypes[2 + i].c_str())};
    }
    p->stEngine = {s32Num, p->astModule};
    p->stRules = {s32Num, p->astRule};
    p->st.Name = p->szName;
    p->st.token = p->szToken;
    p->st.AnalyticsEngineConfiguration = &p->stEngine;
    p->st.RuleEngineConfiguration = &p->stRules;
    *ppOut = std::move(p);
    return 0;
}

std::unique_ptr<PTZ_S> NewPtz(uint32_t u32Chl, const CHL_PROFILE_INFO_S &stInfo)
{
    static constexpr const char *kPtPosition = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace";
    static constexpr const char *kZoomPosition = "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace";
    static constexpr const char *kPtTranslation =
        "http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationGenericSpace";
    static constexpr const char *kZoomTranslation = "http://www.onvif.org/ver10/tptz/ZoomSpaces/TranslationGenericSpace";
    static constexpr const char *kPtVelocity = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace";
    static constexpr const char *kZoomVelocity = "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace";
    static constexpr const char *kPtSpeed = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/GenericSpeedSpace";
    static constexpr const char *kZoomSpeed = "http://www.onvif.org/ver10/tptz/ZoomSpaces/ZoomGenericSpeedSpace";
    auto p = std::make_unique<PTZ_S>();
    snprintf(p->szName, kLen, "PTZConfig_Channel%d", u32Chl);
    snprintf(p->szToken, kLen, "%03u00", u32Chl);
    // For channel 7 the configuration token is "00700" and the node token "ptz_node00700". The
    // timeout is written as an ISO 8601 duration, so 10 gives "PT10S".
    snprintf(p->szNode, kLen, "ptz_node%03d00", u32Chl);
    snprintf(p->szTimeout, kLen, "PT%dS", stInfo.u16PtzTimeout);
    p->st.Name = p->szName;
    p->st.token = p->szToken;
    p->st.NodeToken = p->szNode;
    // One flag per default space, in the order absolute, relative, continuous, each with pan/tilt
    // before zoom. Any value other than 1 leaves the pointer null, and gSOAP then omits the
    // optional element.
    const uint32_t *pu32 = stInfo.au32Space;
    p->st.DefaultAbsolutePantTiltPositionSpace = pu32[0] == 1 ? Txt(kPtPosition) : nullptr;
    p->st.DefaultAbsoluteZoomPositionSpace = pu32[1] == 1 ? Txt(kZoomPosition) : nullptr;
    p->st.DefaultRelativePanTiltTranslationSpace = pu32[2] == 1 ? Txt(kPtTranslation) : nullptr;
    p->st.DefaultRelativeZoomTranslationSpace = pu32[3] == 1 ? Txt(kZoomTranslation) : nullptr;
    p->st.DefaultContinuousPanTiltVelocitySpace = pu32[4] == 1 ? Txt(kPtVelocity) : nullptr;
    p->st.DefaultContinuousZoomVelocitySpace = pu32[5] == 1 ? Txt(kZoomVelocity) : nullptr;
    const float *pf = stInfo.afPtz;
    p->stPanTilt = {pf[0], pf[1], Txt(kPtSpeed)};
    p->stZoom = {pf[2], Txt(kZoomSpeed)};
    p->stSpeed = {&p->stPanTilt, &p->stZoom};
    p->st.DefaultPTZSpeed = &p->stSpeed;
    p->st.DefaultPTZTimeout = p->szTimeout;
    // Each range pairs a lower limit with the upper limit three places further on: pan 3 and 6,
    // tilt 4 and 7, zoom 5 and 8. The limits are given in the velocity spaces, whatever the flags
    // above say.
    p->stPanRange = {pf[3], pf[6]};
    p->stTiltRange = {pf[4], pf[7]};
    p->stPanTiltRange = {Txt(kPtVelocity), &p->stPanRange, &p->stTiltRange};
    p->stPanTiltLimits = {&p->stPanTiltRange};
    p->st.PanTiltLimits = &p->stPanTiltLimits;
    p->stZoomX = {pf[5], pf[8]};
    p->stZoomRange = {Txt(kZoomVelocity), &p->stZoomX};
    p->stZoomLimits = {&p->stZoomRange};
    p->st.ZoomLimits = &p->stZoomLimits;
    return p;
}

std::unique_ptr<VENC_S> NewVideoEncoder(uint32_t u32Chl, uint32_t u32Index, const STREAM_ENTRY_S &stE)
{
    auto p = std::make_unique<VENC_S>();
    if (u32Index == 0)
        snprintf(p->szName, kLen, "VideoEncoderConfig_Channel%d_MainStream", u32Chl);
    else
        snprintf(p->szName, kLen, "VideoEncoderConfig_Channel%d_SubStream%d", u32Chl, u32Index);
    // Channel 7 with index 1 gives "00701". The private record must use the same format, and index
    // 0 gives the same text as the channel's analytics and PTZ tokens; this causes no clash
    // because each kind has its own list.
    snprintf(p->szToken, kLen, "%03u%02u", u32Chl, u32Index);
    p->stMc.Link();
    p->st.Name = p->szName;
    p->st.token = p->szToken;
    p->st.Encoding = VideoEncoding(stE.u8Format);
    p->stRes = {stE.u16Width, stE.u16Height};
    p->st.Resolution = &p->stRes;
    (void)ONS_MEDIA_QualityOfLevel(stE.u32Quality, &p->st.Quality);
    // Order is frame rate, encoding interval, bit rate; the interval is fixed at 1. The quality
    // above stays 0 if its level is not in the table, as the record starts zeroed and that failure
    // is ignored.
    p->stRate = {static_cast<int>(stE.u32FrameRate), 1, static_cast<int>(stE.u32BitRate)};
    p->st.RateControl = &p->stRate;
    p->stH264 = {static_cast<int>(stE.u32Gov), Txt("Baseline")};
    p->st.H264 = &p->stH264;
    p->st.Multicast = &p->stMc.st;
    p->st.SessionTimeout = Txt("PT60S");
    return p;
}

void LinkVencPlus(VENC_PLUS_S *p, bool bH265)
{
    p->st.Name = p->szName;
    p->st.token = p->szToken;
    p->st.UseCount = &p->s32UseCount;
    p->s32Encoding = 0;
    // A null pointer leaves the element out, so its mere presence marks H.265 and the value behind
    // it stays 0. Running this again with another bH265 switches the mark on or off.
    p->st.Encoding = bH265 ? &p->s32Encoding : nullptr;
    p->st.Smoothing = &p->fSmoothing;
}

std::unique_ptr<VENC_PLUS_S> NewVideoEncoderPlus(uint32_t u32Chl, uint32_t u32Index, const STREAM_ENTRY_S &stE)
{
    auto p = std::make_unique<VENC_PLUS_S>();
    if (u32Index == 0)
        snprintf(p->szName, kLen, "VideoEncoderConfig_Channel%u_MainStream", u32Chl);
    else
        snprintf(p->szName, kLen, "VideoEncoderConfig_Channel%u_SubStream%u", u32Chl, u32Index);
    // Must stay equal to the token made in NewVideoEncoder; otherwise the private record would not
    // be found when its encoder is removed.
    snprintf(p->szToken, kLen, "%03u%02u", u32Chl, u32Index);
    p->fSmoothing = static_cast<float>(stE.u32Smoothing);
    LinkVencPlus(p.get(), stE.u8Format == 7);
    return p;
}

/* Builds a channel's configurations and profiles (the old set, if any,
 * is gone already). */
uint32_t AddProfileByChl(const VMP_RES_CODE_S &stCode)
{
    // Runs the two queries, makes the records the channel's streams share, then one profile per
    // stream. Shared records enter the store with count 0 and gain one per profile. If a later
    // step fails, those already stored stay behind unused until PurgeUnused removes them at the
    // next online event.
    const uint32_t u32Chl = ONS_MEDIA_ChlOfResCode(&stCode);
    CHL_PROFILE_INFO_S stInfo;
    uint32_t u32Ret = QueryChlCap(stCode, &stInfo);
    if (u32Ret != 0)
        return u32Ret;
    if (QueryChlProfileInfo(stCode, &stInfo) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Query profile info failed.");
        return BP_E_GENERAL;
    }
    char szSrc[kLen];
    ONS_MEDIA_CreateSrcTokenByChlIndex(u32Chl, sizeof(szSrc), szSrc);
    ASRC_S *pstAsrc = nullptr;
    AENC_S *pstAenc = nullptr;
    if (stInfo.u32AudioNum > 0) {
        // Source records are not created here. They exist for the channel numbers that
        // ONS_MEDIA_Init covered, so a channel with audio outside that range ends the build.
        pstAsrc = FindByToken(g_stStore.lstAsrc, szSrc);
        if (pstAsrc == nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Query AudioSource config info failed.");
            return BP_E_GENERAL;
        }
        char szName[kLen];
        snprintf(szName, sizeof(szName), "AudioEncoderConfig_Channel%d_MainStream", u32Chl);
        const AUDIO_ENTRY_S &stA = stInfo.astAudio[0];
        g_stStore.lstAenc.push_back(NewAudioEncoder(szName, szSrc, AudioEncoding(stA.u32Format),
                                                    static_cast<int>(stA.u32BitRate),
                                                    AudioSampleRate(stA.u32SampleIndex)));
        pstAenc = g_stStore.lstAenc.back().get();
    }
    ANALYTICS_S *pstAna = nullptr;
    if (stInfo.bMotion || stInfo.bTamper) {
        std::unique_ptr<ANALYTICS_S> p;
        u32Ret = NewAnalytics(u32Chl, stInfo, &p);
        if (u32Ret != 0)
            return u32Ret;
        g_stStore.lstAna.push_back(std::move(p));
        pstAna = g_stStore.lstAna.back().get();
    }
    PTZ_S *pstPtz = nullptr;
    // The capability alone is not enough: without the description there would be no spaces, speeds
    // or limits to fill in.
    if (stInfo.bPtz && stInfo.bPtzDesc) {
        g_stStore.lstPtz.push_back(NewPtz(u32Chl, stInfo));
        pstPtz = g_stStore.lstPtz.back().get();
    }
    for (uint32_t i = 0; i < stInfo.u32StreamNum; i++) {
        const STREAM_ENTRY_S &stE = stInfo.astStream[i];
        auto pstP = std::make_unique<PROFILE_S>();
        pstP->stCode = stCode;
        if (i == 0)
            snprintf(pstP->szName, kLen, "MediaProfile_Channel%d_MainStream", u32Chl);
        else
            snprintf(pstP->szName, kLen, "MediaProfile_Channel%d_SubStream%d", u32Chl, i);
        snprintf(pstP->szToken, kLen, "token:%d/%d/%d/%d/%d/s%d", stCode.u8DevType, stCode.u8DevIndex,
                 stCode.u8MappingChlIndex, stCode.u8ResType, stCode.u8ChlID, i);
        pstP->st.Name = pstP->szName;
        pstP->st.token = pstP->szToken;
        pstP->st.fixed = &pstP->eFixed;
        // The lookup comes before any count is raised. On this return the unfinished profile is
        // simply dropped without ReleaseProfile, so a count taken earlier would stay too high.
        VSRC_S *pstVsrc = FindByToken(g_stStore.lstVsrc, szSrc);
        if (pstVsrc == nullptr)
            return BP_E_GENERAL;
        // All profiles share this source, so its bounds come from entry 0 for each stream. If the
        // main stream is 1920x1080 and a sub stream 640x480, the bounds stay 1920x1080.
        pstVsrc->stBounds = {0, 0, stInfo.astStream[0].u16Width, stInfo.astStream[0].u16Height};
        pstVsrc->st.UseCount++;
        pstP->pstVsrc = pstVsrc;
        pstP->st.VideoSourceConfiguration = &pstVsrc->st;
        if (pstAsrc != nullptr) {
            pstAsrc->st.UseCount++;
            pstP->pstAsrc = pstAsrc;
            pstP->st.AudioSourceConfiguration = &pstAsrc->st;
        }
        // Unlike the audio, analytics and PTZ records, the video encoder is made anew for each
        // stream. Three streams thus leave three video encoders with count 1 and one audio encoder
        // with count 3.
        g_stStore.lstVenc.push_back(NewVideoEncoder(u32Chl, i, stE));
        pstP->pstVenc = g_stStore.lstVenc.back().get();
        pstP->pstVenc->st.UseCount++;
        pstP->st.VideoEncoderConfiguration = &pstP->pstVenc->st;
        if (pstAenc != nullptr) {
            pstAenc->st.UseCount++;
            pstP->pstAenc = pstAenc;
            pstP->st.AudioEncoderConfiguration = &pstAenc->st;
        }
        if (pstAna != nullptr) {
            pstAna->st.UseCount++;
            pstP->pstAna = pstAna;
            pstP->st.VideoAnalyticsConfiguration = &pstAna->st;
        }
        if (pstPtz != nullptr) {
            pstPtz->st.UseCount++;
            pstP->pstPtz = pstPtz;
            pstP->st.PTZConfiguration = &pstPtz->st;
        }
        g_stStore.lstVencPlus.push_back(NewVideoEncoderPlus(u32Chl, i, stE));
        // Ownership passes to the store as the last step, when all pointers and counts are in
        // place; pstP is empty afterwards.
        g_stStore.lstProfiles.push_back(std::move(pstP));
    }
    return 0;
}

uint32_t AddDevProfile()
{
    // Resource code of the device itself, which gets one audio-only profile. With no video source
    // in it, the lookups by source token pass over this profile.
    constexpr VMP_RES_CODE_S kDevCode{16, 0, 0, 0, 3, 0, 0, 1};
    char szToken[kLen];
    ONS_MEDIA_CreateDevAudioToken(sizeof(szToken), szToken);
    auto pstAsrc = std::make_unique<ASRC_S>();
    snprintf(pstAsrc->szName, kLen, "AudioSourceConfig_DevResId%u", 1u);
    snprintf(pstAsrc->szToken, kLen, "%s", szToken);
    snprintf(pstAsrc->szSource, kLen, "%s", szToken);
    LinkAsrc(pstAsrc.get());
    pstAsrc->st.UseCount = 1;
    char szName[kLen];
    snprintf(szName, sizeof(szName), "AudioEncCfg_DevResID%u", 1u);
    auto pstAenc = NewAudioEncoder(szName, szToken, "G711", 0, 8);
    pstAenc->st.UseCount = 1;
    auto pstP = std::make_unique<PROFILE_S>();
    pstP->stCode = kDevCode;
    snprintf(pstP->szName, kLen, "DevProfile_ResChl%u", kDevCode.u8ChlID);
    snprintf(pstP->szToken, kLen, "token:%u/%u/%u/%u/%u/s%d", kDevCode.u8DevType, kDevCode.u8DevIndex,
             kDevCode.u8MappingChlIndex, kDevCode.u8ResType, kDevCode.u8ChlID, 0);
    pstP->st.Name = pstP->szName;
    pstP->st.token = pstP->szToken;
    pstP->st.fixed = &pstP->eFixed;
    // The raw pointers are taken before the records move into the lists. They remain valid, since
    // only the ownership moves. Both counts were set to 1 for this single profile.
    pstP->pstAsrc = pstAsrc.get();
    pstP->st.AudioSourceConfiguration = &pstAsrc->st;
    pstP->pstAenc = pstAenc.get();
    pstP->st.AudioEncoderConfiguration = &pstAenc->st;
    g_stStore.lstAsrc.push_back(std::move(pstAsrc));
    g_stStore.lstAenc.push_back(std::move(pstAenc));
    g_stStore.lstProfiles.push_back(std::move(pstP));
    return 0;
}

} // namespace

uint32_t ONS_MEDIA_QualityOfLevel(uint32_t u32Level, float *pfQuality)
{
    // Levels run against quality: level 0 is the best at 100 and level 31 gives 10. Only the
    // listed levels match, with no rounding, so 4 gives 80 while 5 is refused.
    static constexpr struct {
        uint32_t u32Level;
        float fQuality;
    } kTable[] = {{0, 100}, {1, 90}, {4, 80}, {8, 70}, {12, 60}, {16, 50}, {20, 40}, {24, 30}, {28, 20}, {31, 10}};
    for (const auto &st : kTable)
        if (st.u32Level == u32Level) {
            *pfQuality = st.fQuality;
            return 0;
        }
    ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invaild video encode format.");
    return BP_E_PARAM;
}

uint32_t ONS_MEDIA_Ask(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, const char *pszDst, uint32_t u32WaitSec,
                       ONS_ASK_STEP_E *peStep)
{
    ONS_ASK_STEP_E eDummy = ONS_ASK_DONE;
    // Lets the steps below be recorded without a null test each time. The value starts as
    // ONS_ASK_NOT_SENT and therefore also covers failures of the exchange other than an unknown
    // module.
    ONS_ASK_STEP_E &eAt = peStep != nullptr ? *peStep : eDummy;
    eAt = ONS_ASK_NOT_SENT;
    BP_MSG_HEAD_S *pstRsp = nullptr;
    CORE_SYNC_STEP_E eStep = CORE_SYNC_ANSWERED;
    uint32_t u32Ret = CORE_SyncAsk({.hMod = ONS_PUB_GetModuleHandle(), .u32SrcModId = ONS_PUB_GetModuleID(),
                                    .pszDst = pszDst, .u16Command = u16Cmd, .pfnSeq = ONS_PUB_GetSeqNum,
                                    .u32WaitSec = u32WaitSec},
                                   pstObj, &pstRsp, &eStep);
    if (eStep == CORE_SYNC_NO_MODULE) {
        eAt = ONS_ASK_NO_MODULE;
        ONS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to get module id:%s.", u32Ret, pszDst);
        return u32Ret;
    }
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send message %u to %s.", u16Cmd, pszDst);
        return u32Ret;
    }
    // The exchange worked but the other module refused. Its status becomes the return value, and
    // the answer is freed here because it was not handed to the object; the same goes for an
    // answer that cannot be decoded.
    if (pstRsp->u16Status != 0) {
        eAt = ONS_ASK_REFUSED;
        u32Ret = pstRsp->u16Status;
        ONS_LOG(BP_LOG_ERROR, u32Ret, "VMP response Status : %u", u32Ret);
        BP_FreeMsgData(pstRsp);
        return u32Ret;
    }
    u32Ret = CORE_SyncDecode(pstObj, pstRsp);
    if (u32Ret != 0) {
        eAt = ONS_ASK_UNDECODED;
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode response msg Ret:%u.", u32Ret);
        BP_FreeMsgData(pstRsp);
        return u32Ret;
    }
    eAt = ONS_ASK_DONE;
    /* The decoded IEs point into the answer: it goes with the caller's
     * guard. */
    pstObj->pstRspMsg = pstRsp;
    return 0;
}

uint32_t ONS_MEDIA_Init()
{
    // Starts from an empty store, so a repeated call drops all channel profiles. They return only
    // with the next online event of each channel.
    ONS_MEDIA_Destroy();
    const uint32_t u32Num = ONS_MEDIA_ChannelCount();
    // Channel numbers start at 1. Video and audio source of a channel get the same token text,
    // which also serves as the source's own token; the two stay apart by living in separate lists.
    for (uint32_t n = 1; n <= u32Num; n++) {
        auto pstV = std::make_unique<VSRC_S>();
        snprintf(pstV->szName, kLen, "VideoSourceConfig_Channel%d", n);
        ONS_MEDIA_CreateSrcTokenByChlIndex(n, kLen, pstV->szToken);
        memcpy(pstV->szSource, pstV->szToken, kLen);
        LinkVsrc(pstV.get());
        g_stStore.lstVsrc.push_back(std::move(pstV));
        auto pstA = std::make_unique<ASRC_S>();
        snprintf(pstA->szName, kLen, "AudioSourceConfig_Channel%d", n);
        ONS_MEDIA_CreateSrcTokenByChlIndex(n, kLen, pstA->szToken);
        memcpy(pstA->szSource, pstA->szToken, kLen);
        LinkAsrc(pstA.get());
        g_stStore.lstAsrc.push_back(std::move(pstA));
    }
    (void)AddDevProfile();
    g_stStore.bReady = true;
    return 0;
}

void ONS_MEDIA_Destroy()
{
    // Profiles are released while the lists still own the configurations they point to. The fresh
    // STORE_S then frees what is left, the sources included, and every pointer handed out earlier
    // becomes invalid.
    for (auto &p : g_stStore.lstProfiles)
        ReleaseProfile(p.get());
    g_stStore = STORE_S{};
}

void ONS_MEDIA_ResetForTest()
{
    (void)ONS_MEDIA_Init();
}

uint32_t ONS_MEDIA_ProcIPCEvent(uint32_t u32Class, uint32_t u32Id, const VMP_RES_CODE_S *pstCode)
{
    if (pstCode == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return BP_E_PARAM;
    }
    if (u32Class != 1 || !g_stStore.bReady) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid event.");
        return BP_E_PARAM;
    }
    if (u32Id == kEvOnline) {
        /* A second online event rebuilds the channel's set: its old
         * profiles and their unused configurations go first. */
        RemoveProfilesByPrefix(*pstCode);
        // The purge follows the removal of the profiles, because it drops private records without
        // looking at a count. Source lists are left out: their records must survive with count 0.
        const uint32_t u32Chl = ONS_MEDIA_ChlOfResCode(pstCode);
        PurgeUnused(g_stStore.lstVenc, u32Chl);
        PurgeUnused(g_stStore.lstVencPlus, u32Chl);
        PurgeUnused(g_stStore.lstAenc, u32Chl);
        PurgeUnused(g_stStore.lstAna, u32Chl);
        PurgeUnused(g_stStore.lstPtz, u32Chl);
        // The old set is already gone at this point, so after a failed build the channel may have
        // no profiles until another online event succeeds.
        if (AddProfileByChl(*pstCode) != 0) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Ons Media proc IPC online event failed.");
            return BP_E_PARAM;
        }
        return 0;
    }
    if (u32Id == kEvOffline || u32Id == kEvDeleted) {
        RemoveProfilesByPrefix(*pstCode);
        return 0;
    }
    if (u32Id == kStoreEvAddrChanged)
        return 0;
    ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid event.");
    return BP_E_PARAM;
}

struct tt__Profile *ONS_MEDIA_GetProfileByToken(const char *pszToken)
{
    if (pszToken == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "input param failed.");
        return nullptr;
    }
    PROFILE_S *p = FindByToken(g_stStore.lstProfiles, pszToken);
    if (p == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "The media profile does not exist (token %s).", pszToken);
        return nullptr;
    }
    // Points into the store and is not a copy. It holds until the profile is removed by an
    // offline, deleted or repeated online event, or by a new Init.
    return &p->st;
}

uint32_t ONS_MEDIA_GetResCodeBySrcToken(const char *pszToken, VMP_RES_CODE_S *pstCode)
{
    if (pszToken == nullptr || pstCode == nullptr || strnlen(pszToken, kLen) > kLen - 1) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "ONS_MEDIA_GetResCodeBySrcToken input param failed.");
        return BP_E_GENERAL;
    }
    // The search goes through the profiles and not the source list, since only profiles carry the
    // resource code. A channel that is offline is therefore not found although its source record
    // exists. The first hit is enough, as a channel's profiles share one code.
    for (auto &p : g_stStore.lstProfiles)
        if (p->pstVsrc != nullptr && strcmp(p->pstVsrc->szSource, pszToken) == 0) {
            *pstCode = p->stCode;
            return 0;
        }
    ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Can't find ResCode by SourceToken %s.", pszToken);
    return BP_E_GENERAL;
}

uint32_t ONS_MEDIA_SetAnalyticsItem(const struct tt__Config *pstCfg, bool bElement, int s32Index, const char *pszValue)
{
    if (pstCfg == nullptr || pszValue == nullptr || s32Index < 0)
        return BP_E_PARAM;
    // pstCfg is recognised by its address, not by name or content. It has to be an element of the
    // store's own module or rule arrays; a copied tt__Config matches nothing and ends in
    // BP_E_GENERAL.
    for (auto &p : g_stStore.lstAna) {
        for (int k = 0; k < 2; k++) {
            CONFIG_ITEMS_S *pstItems = nullptr;
            if (pstCfg == &p->astModule[k])
                pstItems = &p->astModuleItems[k];
            else if (pstCfg == &p->astRule[k])
                pstItems = &p->astRuleItems[k];
            if (pstItems == nullptr)
                continue;
            // The index counts only the items in use, separately for simple and element items. A
            // motion rule has four simple items, so 0 to 3 are accepted and 4 gives BP_E_PARAM.
            if (bElement ? s32Index >= pstItems->s32Element : s32Index >= pstItems->s32Simple)
                return BP_E_PARAM;
            (bElement ? pstItems->astrElementXml : pstItems->astrSimpleValue)[s32Index] = pszValue;
            // The assignment may have moved the string's buffer, so the list is pointed at the
            // text again. Without this the structure could refer to freed memory.
            pstItems->Link();
            return 0;
        }
    }
    return BP_E_GENERAL;
}

uint32_t ONS_MEDIA_GetResCodeByVideoSrcCfgToken(const char *pszToken, VMP_RES_CODE_S *pstCode)
{
    if (pszToken == nullptr || pstCode == nullptr || strnlen(pszToken, kLen) > kLen - 1)
        return BP_E_GENERAL;
    for (auto &p : g_stStore.lstProfiles)
        if (p->pstVsrc != nullptr && strcmp(p->pstVsrc->szToken, pszToken) == 0) {
            *pstCode = p->stCode;
            return 0;
        }
    ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Can't find ResCode by VideoSrcCfgToken %s.", pszToken);
    return BP_E_GENERAL;
}

uint32_t ONS_MEDIA_GetResCodeByChlIndex(uint32_t u32Chl, VMP_RES_CODE_S *pstCode)
{
    if (pstCode == nullptr)
        return BP_E_GENERAL;
    for (auto &p : g_stStore.lstProfiles)
        if (u32Chl != 0 && ONS_MEDIA_ChlOfResCode(&p->stCode) == u32Chl) {
            *pstCode = p->stCode;
            return 0;
        }
    ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Can't find ResCode by channel index:%u.", u32Chl);
    return BP_E_GENERAL;
}

void *ONS_MEDIA_GetConfig(uint32_t u32Type, const char *pszToken)
{
    if (pszToken == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "pcConfigToken is null.");
        return nullptr;
    }
    // The address of the whole record is returned, untyped. It serves as the address of the gSOAP
    // structure only because st is the first member of each record, so nothing may be put before
    // it.
    void *pRecord = nullptr;
    switch (u32Type) {
    case ONS_MEDIA_CFG_VIDEO_SOURCE:
        pRecord = FindByToken(g_stStore.lstVsrc, pszToken);
        break;
    case ONS_MEDIA_CFG_AUDIO_SOURCE:
        pRecord = FindByToken(g_stStore.lstAsrc, pszToken);
        break;
    case ONS_MEDIA_CFG_VIDEO_ENCODER:
        pRecord = FindByToken(g_stStore.lstVenc, pszToken);
        break;
    case ONS_MEDIA_CFG_AUDIO_ENCODER:
        pRecord = FindByToken(g_stStore.lstAenc, pszToken);
        break;
    case ONS_MEDIA_CFG_VIDEO_ANALYTICS:
        pRecord = FindByToken(g_stStore.lstAna, pszToken);
        break;
    case ONS_MEDIA_CFG_PTZ:
        pRecord = FindByToken(g_stStore.lstPtz, pszToken);
        break;
    case ONS_MEDIA_CFG_VIDEO_ENCODER_PLUS:
        pRecord = FindByToken(g_stStore.lstVencPlus, pszToken);
        break;
    default:
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "config type %d failed", static_cast<int>(u32Type));
        return nullptr;
    }
    if (pRecord == nullptr)
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "get config info (config type %d, token %s) failed",
                static_cast<int>(u32Type), pszToken);
    return pRecord;
}

namespace {

// Copies the structures into one array from ONS_PUB_SoapMallocZero. The copy is shallow: names,
// tokens and nested structures still point into the store, so the array must be used before the
// store changes. An empty list gives u32EmptyCode with count 0 and a null array.
template <class R, class T>
uint32_t CopyAll(LIST<T> &lst, uint32_t u32EmptyCode, int *ps32Count, void **ppArray)
{
    *ps32Count = 0;
    *ppArray = nullptr;
    if (lst.empty())
        return u32EmptyCode;
    auto *pst = static_cast<R *>(ONS_PUB_SoapMallocZero(sizeof(R) * lst.size()));
    if (pst == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return BP_E_NOMEM;
    }
    int i = 0;
    for (auto &p : lst)
        pst[i++] = p->st;
    *ps32Count = i;
    *ppArray = pst;
    return 0;
}

} // namespace

uint32_t ONS_MEDIA_GetConfigs(uint32_t u32Type, int *ps32Count, void **ppArray)
{
    if (ps32Count == nullptr || ppArray == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invaild input param.");
        return BP_E_PARAM;
    }
    // The code for an empty list depends on the type: 294 for audio sources and encoders, 295 for
    // PTZ and BP_E_GENERAL for the others. A type with no case here, video analytics among them,
    // ends in the default branch.
    switch (u32Type) {
    case ONS_MEDIA_CFG_VIDEO_SOURCE:
        return CopyAll<struct tt__VideoSourceConfiguration>(g_stStore.lstVsrc, BP_E_GENERAL, ps32Count, ppArray);
    case ONS_MEDIA_CFG_AUDIO_SOURCE:
        return CopyAll<struct tt__AudioSourceConfiguration>(g_stStore.lstAsrc, 294, ps32Count, ppArray);
    case ONS_MEDIA_CFG_VIDEO_ENCODER:
        return CopyAll<struct tt__VideoEncoderConfiguration>(g_stStore.lstVenc, BP_E_GENERAL, ps32Count, ppArray);
    case ONS_MEDIA_CFG_AUDIO_ENCODER:
        return CopyAll<struct tt__AudioEncoderConfiguration>(g_stStore.lstAenc, 294, ps32Count, ppArray);
    case ONS_MEDIA_CFG_PTZ:
        return CopyAll<struct tt__PTZConfiguration>(g_stStore.lstPtz, 295, ps32Count, ppArray);
    case ONS_MEDIA_CFG_VIDEO_ENCODER_PLUS:
        return CopyAll<struct tplt__VideoEncoderConfiguration>(g_stStore.lstVencPlus, BP_E_GENERAL, ps32Count,
                                                               ppArray);
    default:
        *ps32Count = 0;
        *ppArray = nullptr;
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Config type %d is not support.", static_cast<int>(u32Type));
        return BP_E_GENERAL;
    }
}

uint32_t ONS_MEDIA_ProfileCount()
{
    return static_cast<uint32_t>(g_stStore.lstProfiles.size());
}

struct tt__Profile *ONS_MEDIA_ProfileAt(uint32_t u32Index)
{
    // Walks the list and counts the index down: for index 2 the test sees 2, 1, 0 and returns the
    // third profile. An index past the end gives null. Positions shift when profiles are added or
    // removed, so an index must not be kept.
    for (auto &p : g_stStore.lstProfiles)
        if (u32Index-- == 0)
            return &p->st;
    return nullptr;
}

uint32_t ONS_MEDIA_UpdateVideoEncoder(const char *pszToken, float fQuality, int s32Width, int s32Height,
                                      int s32FrameRate, int s32Bitrate, int s32Gov)
{
    VENC_S *p = FindByToken(g_stStore.lstVenc, pszToken);
    if (p == nullptr)
        return 292;
    // Values are changed in place and the pointers in st are left alone, so the profile that
    // refers to this encoder shows them at once. Encoding and H.264 profile keep what the build
    // gave them.
    p->st.Quality = fQuality;
    p->stRes = {s32Width, s32Height};
    p->stRate = {s32FrameRate, 1, s32Bitrate};
    p->stH264.GovLength = s32Gov;
    return 0;
}

uint32_t ONS_MEDIA_UpdateVideoEncoderPlus(const char *pszToken, bool bH265, float fSmoothing)
{
    VENC_PLUS_S *p = FindByToken(g_stStore.lstVencPlus, pszToken);
    if (p == nullptr)
        return 292;
    p->fSmoothing = fSmoothing;
    // Linking again applies the encoding mark for the new setting. The smoothing needs no
    // relinking, since st already points to the field.
    LinkVencPlus(p, bH265);
    return 0;
}
