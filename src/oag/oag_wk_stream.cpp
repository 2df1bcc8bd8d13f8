/*
 * Stream, overlay, mask and tamper settings of the workers (707, 10302,
 * 10110, 10109) and the image template and default (10127, 727). Each turns
 * the request into the block of one set code for the device API; the
 * device record keeps what the camera took (bit-rate limits, overlay
 * tokens) and, for the image handlers, what it reads back afterwards.
 */
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/bp/bp.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_wk.h"
#include "src/oag/onvif/oag_onvif.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"
#include "src/vmp_msg/vmp_msg_chl_image.h"
#include "src/vmp_msg/vmp_msg_chl_osd.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"

namespace {

// These codes choose the block that OAG_SM_SetDevConfig and OAG_SM_GetDevConfig work on. The block
// type is paired with its code by hand at each call, so the two must be changed together.
constexpr uint32_t kCfgStream = 5;
constexpr uint32_t kCfgDisplay = 6;
constexpr uint32_t kCfgOsd = 7;
constexpr uint32_t kCfgPrivacy = 11;
constexpr uint32_t kCfgTamper = 14;
constexpr uint32_t kCfgTemplate = 31;
constexpr uint32_t kCfgAdvanced = 43;
constexpr uint32_t kCfgDefault = 44;
// Answered when an area index is too high for the camera. It still fits the 16 bits of a response
// status.
constexpr uint32_t kAreaMax = 50203;
// Size of the mask set a request has to bring, and exclusive limit of an area index: 0 to 3 are
// valid.
constexpr uint32_t kMaskAreas = 4;

/* Where each handler's own result word lies in an IE 5009 value. The
 * readers of the answer take the word at 4, so it is written there too. */
constexpr uint32_t kResultTamper = 8;
// The word takes bytes 12 to 15, so an entry must be at least 16 bytes long for this handler.
constexpr uint32_t kResultOsd = 12;

// Stores the result twice, in the common field and at the offset of the calling handler. The
// offset is not checked here, so it must leave four bytes inside the entry.
void SetResult(VMP_CHL_SET_RESULT_S *pstEntry, uint8_t u8Chl, uint32_t u32Offset, uint32_t u32Result)
{
    pstEntry->u8ChlID = u8Chl;
    pstEntry->u32Result = u32Result;
    memcpy(reinterpret_cast<uint8_t *>(pstEntry) + u32Offset, &u32Result, sizeof(u32Result));
}

/* ---- 707 ---- */

OAG_VIDEO_STREAM_CFG_S StreamFromV2(const VMP_VIDEO_INFO_V2_S &st)
{
    // Both request versions are turned into this one block, so the code behind it need not know
    // which one arrived. u8RecStreamMode is in neither and is set later by SetStreamInfo. A field
    // added here usually needs its counterpart in StreamFromV1.
    OAG_VIDEO_STREAM_CFG_S stCfg = {};
    stCfg.u8StreamIndex = st.u8StreamSlot;
    stCfg.u8Status = st.u8StreamStatus;
    stCfg.u8Encoding = st.u8VencFormat;
    stCfg.u8PrivVidMode = st.u8VidMode;
    stCfg.u16Height = st.u16Height;
    stCfg.u16Width = st.u16Width;
    stCfg.u32BitRate = st.u32BitRate;
    stCfg.u32Quality = st.u32Quality;
    stCfg.u32FrameRate = st.u32FrameRate;
    stCfg.u32Smooth = st.u32Smooth;
    stCfg.u32Gop = st.u32Gop;
    stCfg.u16Height2 = st.u16Height2;
    stCfg.u16Width2 = st.u16Width2;
    stCfg.u8FrameRate2 = st.u8FrameRate2;
    return stCfg;
}

// The older entry has the same settings in narrower fields: bit rate in 16 bits, and quality,
// frame rate, smoothing and GOP in 8. They are only widened here, so no value changes, but a bit
// rate above 65535 can come only through the newer entry.
OAG_VIDEO_STREAM_CFG_S StreamFromV1(const VMP_VIDEO_INFO_V1_S &st)
{
    OAG_VIDEO_STREAM_CFG_S stCfg = {};
    stCfg.u8StreamIndex = st.u8StreamSlot;
    stCfg.u8Status = st.u8StreamStatus;
    stCfg.u8Encoding = st.u8VencFormat;
    stCfg.u8PrivVidMode = st.u8VidMode;
    stCfg.u16Height = st.u16Height;
    stCfg.u16Width = st.u16Width;
    stCfg.u32BitRate = st.u16BitRate;
    stCfg.u32Quality = st.u8Quality;
    stCfg.u32FrameRate = st.u8FrameRate;
    stCfg.u32Smooth = st.u8Smooth;
    stCfg.u32Gop = st.u8Gop;
    stCfg.u16Height2 = st.u16Height2;
    stCfg.u16Width2 = st.u16Width2;
    stCfg.u8FrameRate2 = st.u8FrameRate2;
    return stCfg;
}

/* The record keeps the bit-rate limit of each stream in the profile of
 * its stream type (the entries' order is the client's: an event stream
 * among them must not take the third stream's place); never changes the
 * answer. */
void SetLocalDevStream(uint8_t u8Mapping, uint32_t u32StreamType, uint32_t u32BitRate)
{
    // Looks the record up again by itself because SetDevStream has already released its own.
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(u8Mapping, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to serch devinfo chlID:%u.", u8Mapping);
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "[err:%u]Failed to set local dev stream cfg.", BP_E_PARAM);
        return;
    }
    const int s32Profile = OAG_Dev_ProfileOfStreamType(u32StreamType);
    // A stream type without a profile is logged and leaves the record alone. The check also keeps
    // a negative number from being used as an array index.
    if (s32Profile < 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid parm, dev code is %s.", pstDev->szDevCode);
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "[err:%u]Failed to set local dev stream cfg.", BP_E_PARAM);
    } else {
        // The parameters are shared with other users of the record, so the write is done under its
        // settings lock. The lock ends with this block, before the record is released.
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        pstDev->stParam.astProfile[s32Profile].u32BitRateLimit = u32BitRate;
    }
    OAG_Dev_ReleaseDev(pstDev);
}

// Sends one stream to one camera and holds the record just for that call. The caller may use
// pstCfg again afterwards, since it is the caller's own block.
uint32_t SetDevStream(uint8_t u8Mapping, OAG_VIDEO_STREAM_CFG_S *pstCfg)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(u8Mapping, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to serch devinfo chlID:%u.", u8Mapping);
        return BP_E_PARAM;
    }
    uint32_t u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, kCfgStream, 0, pstCfg);
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

// Applies every stream of the request to the request's own channel and then to each channel of the
// copy list. It stops at the first failure and returns that code; what was set before stays set.
// Two copy channels and three streams make up to 3 x 3 = 9 camera calls.
uint32_t SetStreamInfo(VMP_SET_STREAM_INFO_MSG_S *pstMsg)
{
    // One entry of the newer kind is enough to make it the source for all streams; the older
    // entries are then ignored.
    const bool bV2 = pstMsg->stVideoInfoV2.Count() != 0;
    const uint32_t u32Streams = bV2 ? pstMsg->stVideoInfoV2.Count() : pstMsg->stVideoInfoV1.Count();
    // The extension is matched to the streams by index, so it is used only if it has exactly one
    // entry per stream. Otherwise each stream gets record mode 4.
    const bool bExt = pstMsg->stExtendStream.Count() == u32Streams;
    // The 1 stands for the request's own channel. It is c = 0 in the loop, so copy channel number
    // c is found at index c - 1.
    const uint32_t u32Chls = 1 + pstMsg->stCopyTo.Count();
    for (uint32_t c = 0; c < u32Chls; c++) {
        const uint8_t u8Mapping =
            c == 0 ? pstMsg->stResCode.Body()->u8MappingChlIndex : pstMsg->stCopyTo.At(c - 1)->u8MappingChlIndex;
        for (uint32_t i = 0; i < u32Streams; i++) {
            OAG_VIDEO_STREAM_CFG_S stCfg =
                bV2 ? StreamFromV2(*pstMsg->stVideoInfoV2.At(i)) : StreamFromV1(*pstMsg->stVideoInfoV1.At(i));
            stCfg.u8RecStreamMode = bExt ? pstMsg->stExtendStream.At(i)->u8RecStreamMode : 4;
            uint32_t u32Ret = SetDevStream(u8Mapping, &stCfg);
            if (u32Ret != BP_OK) {
                OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to set dev stream cfg.", u32Ret);
                OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to set stream info.", u32Ret);
                return u32Ret;
            }
            // Done only after the camera accepted the stream, so that the record does not show a
            // limit the camera refused.
            SetLocalDevStream(u8Mapping, stCfg.u8StreamIndex, stCfg.u32BitRate);
        }
    }
    return BP_OK;
}

/* ---- 10302 ---- */

/* The OSD block of channel i: the request's overlays, then the tokens the
 * record holds for the camera's existing ones. */
void FillOsd(const VMP_SET_OSD_INNER_MSG_S *pstMsg, uint32_t i, OAG_ONVIF_OSD_CFG_S *pst)
{
    // The parts belonging to a channel are found by the same index i in separate runs. All of them
    // must therefore have an entry for i before this is called.
    const VMP_CHL_HEADER_S &stChl = *pstMsg->stChlHeader.At(i);
    const VMP_OSD_ATTR_S &stAttr = *pstMsg->stOsdAttr.At(i);
    const VMP_TIME_DATE_OSD_S &stTime = *pstMsg->stTimeOsd.At(i);
    const VMP_NAME_OSD_S &stName = *pstMsg->stNameOsd.At(i);
    (void)BP_snprintf(pst->szChannelName, sizeof(pst->szChannelName), "%.63s", stChl.szName);
    // These attributes have no named field in the block and are passed on in its reserved ones.
    pst->u32Reserved = stAttr.u32AttrWord;
    pst->au8Reserved[0] = stAttr.u8AttrA;
    pst->au8Reserved[1] = stAttr.u8AttrB;
    pst->au8Reserved[2] = stAttr.u8AttrC;
    pst->u8FontLevel = stAttr.u8FontLevel;
    pst->u8FontPoints = stAttr.u8FontSize;
    pst->u8Red = stAttr.u8ColorRed;
    pst->u8Green = stAttr.u8ColorGreen;
    pst->u8Blue = stAttr.u8ColorBlue;
    pst->u32TimeEnable = stTime.u32Enable;
    pst->stTimePos = {stTime.u32X, stTime.u32Y};
    pst->u8TimeFormat = stTime.u8TimeFormat;
    pst->u8DateFormat = stTime.u8DateFormat;
    pst->u32NameEnable = stName.u32Enable;
    pst->stNamePos = {stName.u32X, stName.u32Y};
    // On return here u8TextNum stays 0 from the zeroed block, so the text entries are not
    // announced to the camera side.
    if (pstMsg->OverlaysPerChl() != VMP_TEXT_OVERLAY_NUM)
        return; /* texts only when every channel carries its six */
    pst->u8TextNum = VMP_TEXT_OVERLAY_NUM;
    for (uint32_t t = 0; t < VMP_TEXT_OVERLAY_NUM; t++) {
        // The texts of all channels lie one after another, six for each. Text 2 of channel 1 is at
        // 1 * 6 + 2 = 8.
        const VMP_TEXT_OVERLAY_S &stText = *pstMsg->stTextOverlay.At(i * VMP_TEXT_OVERLAY_NUM + t);
        pst->astText[t].u32Enable = stText.u32Enable;
        pst->astText[t].stPos = {stText.u32X, stText.u32Y};
        pst->astText[t].u8Reserved = stText.u8Attr;
        (void)BP_snprintf(pst->astText[t].szText, sizeof(pst->astText[t].szText), "%.63s", stText.szText);
    }
}

/* Token i of the block: date and time, channel name, then the six texts. */
char *BlockToken(OAG_ONVIF_OSD_CFG_S *pst, uint32_t i)
{
    // Tokens 0 and 1 have fields of their own, and 2 to 7 map to text tokens 0 to 5. An index of 8
    // or more is not caught here. The record's aszOsdToken uses the same order, which is what lets
    // SetOsdInfo copy in both directions with one loop.
    return i == 0 ? pst->szTimeToken : i == 1 ? pst->szNameToken : pst->aszTextToken[i - 2];
}

// Sets the overlays of channel i in three steps: tokens from the record into the block, the camera
// call, tokens from the block back into the record. The settings lock is taken separately for the
// first and last step, so other users of the record are not kept waiting for the camera.
uint32_t SetOsdInfo(const VMP_SET_OSD_INNER_MSG_S *pstMsg, uint32_t i)
{
    const VMP_RES_CODE_S &stRes = pstMsg->stChlHeader.At(i)->stResCode;
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to serch devinfo chlID:%u.", stRes.u8MappingChlIndex);
        return BP_E_PARAM;
    }
    // Allocated zeroed, which matters because FillOsd may return before the text fields are
    // written.
    auto *pstCfg = static_cast<OAG_ONVIF_OSD_CFG_S *>(
        BP_MEM_CallocEx(OAG_Ctrl_GetHandle(), 1, sizeof(OAG_ONVIF_OSD_CFG_S), __FILE__, __LINE__));
    if (pstCfg == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Malloc pstOagOSDInfo memory failed.");
        OAG_Dev_ReleaseDev(pstDev);
        return BP_E_NOMEM;
    }
    FillOsd(pstMsg, i, pstCfg);
    {
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        // Eight tokens: time, name and six texts. Each copy takes at most 63 characters plus the
        // terminator, so both sides need 64 bytes for a token.
        for (uint32_t t = 0; t < 8; t++)
            (void)BP_snprintf(BlockToken(pstCfg, t), 64, "%.63s", pstDev->aszOsdToken[t]);
    }
    uint32_t u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, kCfgOsd, 0, pstCfg);
    // The block is written back only on success; after a failure the record keeps the tokens it
    // had, and the next request starts from those.
    if (u32Ret == BP_OK) {
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        for (uint32_t t = 0; t < 8; t++)
            (void)BP_snprintf(pstDev->aszOsdToken[t], 64, "%.63s", BlockToken(pstCfg, t));
    }
    // The block and the record are both given back on this common path, whatever the camera
    // answered.
    BP_MEM_FreeEx(&pstCfg, __FILE__, __LINE__);
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

/* ---- 10110, 10109 ---- */

uint32_t SetDevPrivacyMask(const VMP_SET_IPC_PRIVACY_MASK_INNER_MSG_S *pstMsg, const VMP_RES_CODE_S &stRes)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to serch devinfo chlID:%u.", stRes.u8MappingChlIndex);
        return BP_E_PARAM;
    }
    // The masks are collected in a local block first. The camera is not called until all four
    // areas have been checked, so a bad index changes nothing on it.
    OAG_PRIVACY_MASK_S stCfg = {};
    stCfg.stResCode = stRes;
    stCfg.u32Enable = pstMsg->stEnabled.Body()->u32Value;
    for (uint32_t i = 0; i < kMaskAreas; i++) {
        // Reads exactly four areas without asking how many there are. The handler has to refuse
        // shorter requests before calling this.
        const VMP_TAMPER_AREA_INFO_S &stArea = *pstMsg->stArea.At(i);
        if (stArea.u8AreaIndex >= kMaskAreas) {
            OAG_Dev_ReleaseDev(pstDev);
            OAG_LOG(BP_LOG_ERROR, kAreaMax, "beyond sdk max area num");
            return kAreaMax;
        }
        // The slot is chosen by the area's own index, not by its place in the request, so the
        // order of the areas does not matter. If two areas have the same index, the later one
        // replaces the earlier.
        OAG_PRIVACY_MASK_AREA_S &st = stCfg.astArea[stArea.u8AreaIndex];
        st = {stArea.u8Enable, stArea.u32TopLeftX, stArea.u32TopLeftY, stArea.u32BottomRightX,
              stArea.u32BottomRightY};
    }
    // The mapping index counts from 1 while the channel argument here counts from 0: mapping index
    // 1 gives 0. The tamper set does the same.
    uint32_t u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, stRes.u8MappingChlIndex - 1, kCfgPrivacy, 0, &stCfg);
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

uint32_t SetDevTamperProof(const VMP_SET_IPC_TAMPER_PROOF_INNER_MSG_S *pstMsg, const VMP_RES_CODE_S &stRes)
{
    // Checked before the lookup, so this exit has no record to release. The bodies are read
    // without further checks below.
    if (pstMsg->stEnabled.Body() == nullptr || pstMsg->stSensitive.Body() == nullptr || pstMsg->stArea.Count() == 0)
        return BP_E_PARAM;
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to serch devinfo chlID:%u.", stRes.u8MappingChlIndex);
        return BP_E_PARAM;
    }
    const VMP_TAMPER_AREA_INFO_S &stArea = *pstMsg->stArea.At(0);
    // The block holds a single area, so only index 0 can be set. Further areas in the request are
    // not looked at.
    if (stArea.u8AreaIndex != 0) {
        OAG_Dev_ReleaseDev(pstDev);
        OAG_LOG(BP_LOG_ERROR, kAreaMax, "The area index[%u] is beyond the tamper area num of the IPC.",
                stArea.u8AreaIndex);
        return kAreaMax;
    }
    OAG_TAMPER_PROOF_S stCfg = {};
    stCfg.stResCode = stRes;
    stCfg.u32Enable = pstMsg->stEnabled.Body()->u32Value;
    stCfg.u32Sensitivity = pstMsg->stSensitive.Body()->u32Sensitive;
    stCfg.u8AreaEnable = stArea.u8Enable;
    stCfg.u32Left = stArea.u32TopLeftX;
    stCfg.u32Top = stArea.u32TopLeftY;
    stCfg.u32Right = stArea.u32BottomRightX;
    stCfg.u32Bottom = stArea.u32BottomRightY;
    uint32_t u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, stRes.u8MappingChlIndex - 1, kCfgTamper, 0, &stCfg);
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

/* ---- 10127, 727: read-backs into the record ---- */

enum ReadBack : uint32_t { kReadDisplay = 1, kReadAdvanced = 2, kReadTemplate = 4 };

/* Reads the camera's image settings into the record; failures only
 * logged. Nothing is held across a camera call. */
void RefreshImage(OAG_DEV_LIST_S *pstDev, uint32_t u32What)
{
    // Each part follows one pattern: read into a local buffer, then copy it into the record under
    // the settings lock. When a read fails, the record keeps its former values and the next part
    // is still tried.
    if ((u32What & kReadDisplay) != 0) {
        uint8_t au8Display[12] = {};
        if (OAG_SM_GetDevConfig(pstDev->szDevCode, 0, kCfgDisplay, 0, au8Display) != BP_OK) {
            OAG_LOG(BP_LOG_DETAIL, BP_E_FAILED, "refresh display param failed, szDevCode is: %s.", pstDev->szDevCode);
        } else {
            std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
            memcpy(pstDev->au8Display, au8Display, sizeof(au8Display));
        }
    }
    if ((u32What & kReadAdvanced) != 0) {
        OAG_IMAGE_ADVANCED_S stAdv = {};
        if (OAG_SM_GetDevConfig(pstDev->szDevCode, 0, kCfgAdvanced, 0, &stAdv) != BP_OK) {
            OAG_LOG(BP_LOG_DETAIL, BP_E_FAILED, "refresh advanced image param failed, szDevCode is: %s.",
                    pstDev->szDevCode);
        } else {
            std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
            // The length is that of the record's array, so OAG_IMAGE_ADVANCED_S must be at least
            // that large.
            memcpy(pstDev->au32AdvImage, &stAdv, sizeof(pstDev->au32AdvImage));
        }
    }
    if ((u32What & kReadTemplate) != 0) {
        uint32_t au32Template[2] = {};
        if (OAG_SM_GetDevConfig(pstDev->szDevCode, 0, kCfgTemplate, 0, au32Template) != BP_OK) {
            OAG_LOG(BP_LOG_DETAIL, BP_E_FAILED, "refresh image template param failed, szDevCode is: %s.",
                    pstDev->szDevCode);
        } else {
            std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
            memcpy(pstDev->au32ImageTemplate, au32Template, sizeof(au32Template));
        }
    }
}

// Sends the template to the camera, reads the image settings back and puts them to "conf". The
// function's result is that of the put; the camera's own result goes to the log.
uint32_t SetImageTemplate(const VMP_SET_IPC_IMAGE_TEMPLATE_INNER_MSG_S *pstMsg)
{
    const uint8_t u8Mapping = pstMsg->stResCode.Body()->u8MappingChlIndex;
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(u8Mapping, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to serch devinfo chlID:%u.", u8Mapping);
        return BP_E_PARAM;
    }
    // Copied into a local array, so the camera call gets a block of its own and not the request's
    // memory.
    uint32_t au32Template[2] = {pstMsg->stTemplate.Body()->au32Template[0], pstMsg->stTemplate.Body()->au32Template[1]};
    uint32_t u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, kCfgTemplate, 0, au32Template);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]set image template failed, DevCode is : %s.", u32Ret, pstDev->szDevCode);
    // Display and advanced values are read because a template can alter them. The read comes
    // before the put, which takes its values from the record.
    RefreshImage(pstDev, kReadDisplay | kReadAdvanced);
    u32Ret = OAG_Mgr_PutIpcImageInfo("conf", pstDev);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "put ipc basic info to conf failed, szDevCode is: %s.", pstDev->szDevCode);
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

// Resets the image settings if the flag is 1, then refreshes the record and puts both the image
// values and the template to "conf". As with the template set, the result tells how the puts went,
// not what the camera said.
uint32_t SetImageParaDefault(const VMP_SET_IMAGE_PARAMETER_DEFAULT_MSG_S *pstMsg)
{
    const uint8_t u8Mapping = pstMsg->stResCode.Body()->u8MappingChlIndex;
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(u8Mapping, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to search devinfo chlID:%u.", u8Mapping);
        return BP_E_PARAM;
    }
    if (pstMsg->stEnabled.Body()->u32Value == 1) {
        // This code carries no settings, so it is the one set call here without a block.
        uint32_t u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, kCfgDefault, 0, nullptr);
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_DETAIL, u32Ret, "[err:%u]set image to default failed, DevCode is : %s.", u32Ret,
                    pstDev->szDevCode);
    } else {
        // Another flag value does not end the request. The camera is left alone, but its settings
        // are still read back and stored.
        OAG_LOG(BP_LOG_DETAIL, BP_E_PARAM, "set image to default flag is error.");
    }
    RefreshImage(pstDev, kReadDisplay | kReadAdvanced | kReadTemplate);
    uint32_t u32Ret = OAG_Mgr_PutIpcImageInfo("conf", pstDev);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "put ipc basic info to CONF failed, szDevCode is: %s.", pstDev->szDevCode);
    } else {
        // The template is put only after the image values were accepted, so the first failing put
        // decides the result.
        u32Ret = OAG_Mgr_PutIpcCurrentImageTemplate("conf", pstDev);
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "put ipc Image Template to CONF failed, szDevCode is: %s.",
                    pstDev->szDevCode);
    }
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

} // namespace

uint32_t OAG_Ctrl_Sub_ProcSetStreamInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_SET_STREAM_INFO_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    // The lines below use the decoded request and send a response without creating one, so both
    // must be ready when OAG_Wk_Begin returns true. When it returns false, nothing more is done
    // here.
    if (!OAG_Wk_Begin(pstMsg, pstMod, OAG_WK_BEGIN_SETTINGS))
        return BP_OK;
    return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, SetStreamInfo(pstMsg));
}

// Prepares one result entry per channel and then lets OAG_Wk_BatchRule drive SetOsdInfo. It does
// its own creating and decoding, because one decode error has to be answered differently from the
// rest.
uint32_t OAG_Ctrl_Sub_ProcSetOSDInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_SET_OSD_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_OK;
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to creat rsp msg.", u32Ret);
        return BP_OK;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        /* fewer overlay entries than channels: a missing argument */
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Decode req failed.", u32Ret);
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret == BP_E_PARAM ? BP_E_PARAM : OAG_E_DECODE);
    }
    const uint32_t u32Num = pstMsg->stChlHeader.Count();
    // Has to be set before encoding, which makes room for the entries that the second lambda
    // fills.
    pstMsg->stRspChlSetResult.SetCount(u32Num);
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]VMP_Encode_Rsp  failed.", u32Ret);
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, OAG_E_DECODE);
    }
    // The first function sets one channel, the second stores that channel's result in the entry
    // with the same index. The returned value becomes the status of the whole answer.
    u32Ret = OAG_Wk_BatchRule(
        u32Num, false, [pstMsg](uint32_t i) { return SetOsdInfo(pstMsg, i); },
        [pstMsg](uint32_t i, uint32_t u32Result) {
            SetResult(pstMsg->stRspChlSetResult.At(i), pstMsg->stChlHeader.At(i)->stResCode.u8ChlID, kResultOsd,
                      u32Result);
        });
    return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
}

// The masks of one request go to all listed channels. There are no entries for single channels in
// this answer, so the loop stops at the first failure and its code is the status; channels before
// it have already been changed.
uint32_t OAG_Ctrl_Sub_ProcSetPrivacyMaskInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_SET_IPC_PRIVACY_MASK_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (!OAG_Wk_Begin(pstMsg, pstMod, OAG_WK_BEGIN_SETTINGS))
        return BP_OK;
    const uint32_t u32Num = pstMsg->stResCode.Count();
    if (u32Num == 0)
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, BP_E_FAILED);
    /* "conf" sends all four areas; fewer would leave the camera's other
     * masks to chance */
    uint32_t u32Ret = pstMsg->stArea.Count() < kMaskAreas ? BP_E_PARAM : BP_OK;
    // Starting with the area check's result in u32Ret keeps the loop from running at all when
    // areas are missing.
    for (uint32_t i = 0; i < u32Num && u32Ret == BP_OK; i++)
        u32Ret = SetDevPrivacyMask(pstMsg, *pstMsg->stResCode.At(i));
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to set dev privacy mask cfg.", u32Ret);
    return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
}

// Uses the per-channel entries like the overlay handler, so a failure can be seen for each
// channel, unlike in the privacy mask answer. An empty channel list is refused after encoding.
uint32_t OAG_Ctrl_Sub_ProcSetTamperProofInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_SET_IPC_TAMPER_PROOF_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (!OAG_Wk_Begin(pstMsg, pstMod, OAG_WK_BEGIN_SETTINGS))
        return BP_OK;
    const uint32_t u32Num = pstMsg->stResCode.Count();
    pstMsg->stResult.SetCount(u32Num);
    uint32_t u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]VMP_Encode_Rsp  failed.", u32Ret);
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, OAG_E_DECODE);
    }
    if (u32Num == 0)
        return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, BP_E_FAILED);
    u32Ret = OAG_Wk_BatchRule(
        u32Num, false, [pstMsg](uint32_t i) { return SetDevTamperProof(pstMsg, *pstMsg->stResCode.At(i)); },
        [pstMsg](uint32_t i, uint32_t u32Result) {
            SetResult(pstMsg->stResult.At(i), pstMsg->stResCode.At(i)->u8ChlID, kResultTamper, u32Result);
        });
    return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
}

uint32_t OAG_Ctrl_Sub_ProcSetIPCImageTemplate(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_SET_IPC_IMAGE_TEMPLATE_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (!OAG_Wk_Begin(pstMsg, pstMod, OAG_WK_BEGIN_SETTINGS))
        return BP_OK;
    // The argument is evaluated first, so the camera call and the read-back are over before the
    // answer leaves.
    return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, SetImageTemplate(pstMsg));
}

// Adds one log line to what SetImageParaDefault reports and answers with its result.
uint32_t OAG_Ctrl_Sub_ProcSetImageParaDefault(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_SET_IMAGE_PARAMETER_DEFAULT_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (!OAG_Wk_Begin(pstMsg, pstMod, OAG_WK_BEGIN_SETTINGS))
        return BP_OK;
    uint32_t u32Ret = SetImageParaDefault(pstMsg);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "[err:%u]Failed to set image parameter to default.", u32Ret);
    return OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, u32Ret);
}

namespace {

constexpr uint32_t kCfgVideoMode = 57;
constexpr uint32_t kCfgVideoEnc = 56;
constexpr uint32_t kCfgCap = 35;
constexpr uint32_t kCapEncoder = 8;      /* capability kind: the encoder */
constexpr uint32_t kCapGroupStream = 1;  /* group mask of the stream capabilities */

/* After a new video input mode: the encoders and the encoder capability
 * read back and put to "conf" and "rm"; failures only logged. */
void RefreshVideoEncoder(uint8_t u8Mapping)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(u8Mapping, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to find device by chlIndex:%u.", u8Mapping);
        return;
    }
    /* read into a copy: the record's parameters change under its lock */
    auto pstParam = std::make_unique<OAG_DEV_PARAM_S>();
    {
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        *pstParam = pstDev->stParam;
    }
    // The copy goes in already filled, so whatever this read does not touch keeps the record's
    // present values when it is stored back. No lock is held during the camera call.
    uint32_t u32Ret = OAG_SM_GetDevConfig(pstDev->szDevCode, 0, kCfgVideoEnc, 0, pstParam.get());
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get video info, szDevCode:%s", pstDev->szDevCode);
    } else {
        // The record must be updated before the puts below, as they are given only the record and
        // not the copy.
        OAG_Dev_StoreCamInfo(pstDev, *pstParam);
        u32Ret = OAG_Mgr_PutIpcAudioVideoInfo("conf", pstDev);
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to put ipc basic info to conf, szDevCode is: %s.", pstDev->szDevCode);
        else if ((u32Ret = OAG_Mgr_PutIpcAudioVideoInfo("rm", pstDev)) != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to put ipc basic info to rm fail, szDevCode is: %s.",
                    pstDev->szDevCode);
    }
    // A set pointer means that a capability block is in use. Replacing it here would take it away
    // from its user, so this read is left out.
    if (pstDev->pstIpcCap != nullptr) {
        /* a load of the camera manager uses the capability block now */
        OAG_LOG(BP_LOG_NOTICE, BP_OK, "Capability of %s is being read, not read again.", pstDev->szDevCode);
    } else if (auto *pstCap = new (std::nothrow) OAG_MGR_IPC_CAP_S(); pstCap == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No Memory.");
    } else {
        pstCap->u32Mask = kCapEncoder;
        // The put to "rm" receives the record and not the block, so the block has to be attached
        // to the record until that call is over.
        pstDev->pstIpcCap = pstCap;
        u32Ret = OAG_SM_GetDevConfig(pstDev->szDevCode, 0, kCfgCap, 0, pstCap);
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get ipc cap, code=%s", pstDev->szDevCode);
        else if ((u32Ret = OAG_Mgr_PutIpcCapabilityInfo("rm", kCapGroupStream, pstDev)) != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to put ipc cap to RM, code=%s", pstDev->szDevCode);
        // Detached before the delete, so the record never points to freed memory. Clearing it also
        // lets the next refresh read the capability again. It is done after a failed read or put
        // as well.
        pstDev->pstIpcCap = nullptr;
        delete pstCap;
    }
    OAG_Dev_ReleaseDev(pstDev);
}

/* Makes the response at the end: the request answers only then. */
uint32_t SendReponse(uint32_t hMod, VMP_MSG_OBJ_S *pstObj, uint32_t u32Status)
{
    // Unlike the answer functions with a ready response, this one hands a creation error back to
    // the caller, since no answer was sent.
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg, err is %u. ", u32Ret);
        return u32Ret;
    }
    return OAG_PUB_SendOwnRsp(hMod, pstObj, u32Status);
}

} // namespace

// Sets the input mode and, on success, refreshes what the recorder knows of the encoders before
// answering. The requester therefore waits for the read-back too, but a failure in it does not
// change the BP_OK it receives.
uint32_t OAG_Ctrl_Sub_ProcSetVideoMode(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_SET_IMAGE_FORMAT_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_OK;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request");
        return SendReponse(pstMod->hModHandle, pstMsg, u32Ret);
    }
    const uint8_t u8Mapping = pstMsg->stResCode.Body()->u8MappingChlIndex;
    const VMP_IMAGE_FORMAT_S &stFormat = *pstMsg->stImageFormat.Body();
    // The values are placed by position: height, width, frame rate. A change in the order of the
    // structure's members would swap them silently.
    OAG_ONVIF_VIN_MODE_S stMode = {stFormat.u16Height, stFormat.u16Width, stFormat.u8FrameRate};
    // The device code is built from the mapping index instead of being read from the record, so no
    // lookup or release is needed here. Index 5 gives "IPC5", and the longest, "IPC255", fits
    // easily.
    char szCode[32] = {};
    (void)BP_snprintf(szCode, sizeof(szCode), "IPC%u", u8Mapping);
    u32Ret = OAG_SM_SetDevConfig(szCode, 0, kCfgVideoMode, 0, &stMode);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set video mode, devcode is:%s", szCode);
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set video mode");
        return SendReponse(pstMod->hModHandle, pstMsg, u32Ret);
    }
    // Called only after the camera took the mode. It looks up the record itself, so a missing one
    // ends the refresh but not the request.
    RefreshVideoEncoder(u8Mapping);
    return SendReponse(pstMod->hModHandle, pstMsg, BP_OK);
}
