/*
 * PTZ client (tptz): configuration, options and node into the profile's
 * PTZ record, continuous moves and zooms, stop, presets and auxiliary
 * commands. Stateless apart from the caller's record.
 */
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/bp/bp_sys.h"
#include "platform/cfg/cfg.h"
#include "src/frame/core_res.h"
#include "src/oag/onvif/oag_onvif_internal.h"
#include "src/oag/onvif/oag_onvif_ptz_internal.h"
#include "src/ptz/ptz_cfg.h"

namespace {

// Upper limit for the commands counted on a node. It also bounds the list buffer of
// OAG_Onvif_SendAuxiliaryCommand, which takes at most 10 rows of 128 bytes, 1280 bytes.
constexpr uint32_t kMaxAuxCmds = 10;
// Must stay equal to the 128 in the row type of __OAG_Onvif_GetAuxiliaryCommandList, because rows
// of that type are filled with this length as their size.
constexpr size_t kAuxCmdLen = 128;

/* The camera's preset token of a slot from the channel's preset table
 * (record 53), in a working copy owned by "oag_ctrl". 0, 100 (store),
 * 104, 112 (no token). */
uint32_t ReadPresetToken(const OAG_ONVIF_PTZ_PROFILE_S *pstPtz, uint32_t u32Slot, char szToken[32])
{
    // BP_MEM_FreeEx wants the address of a pointer, so the deleter passes the address of its own
    // copy. Held by the unique_ptr, the working copy is released on each of the returns below.
    struct FreeEx {
        void operator()(CFG_PRESET_S *p) const { BP_MEM_FreeEx(&p, __FILE__, __LINE__); }
    };
    std::unique_ptr<CFG_PRESET_S, FreeEx> pCfg(
        static_cast<CFG_PRESET_S *>(BP_MEM_CallocEx(OAG_Ctrl_GetHandle(), 1, sizeof(CFG_PRESET_S), __FILE__, __LINE__)));
    if (!pCfg) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "fail to memory malloc");
        return BP_E_NOMEM;
    }
    // The resource code identifies the channel whose table is wanted, so it goes into the
    // structure before Cfg_Get receives it. Just the low byte of the channel number counts: 0x0103
    // would select channel 3.
    CORE_GetChlResCode(pstPtz->u32ChlNum & 0xFFu, &pCfg->stResCode);
    uint32_t u32Ret = Cfg_Get(CFG_PRESET_CMD, pCfg.get());
    if (u32Ret != 0) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Fail to get cfg.");
        // The store's own code goes to the log only. Callers get BP_E_FAILED for any failure of
        // the store.
        return BP_E_FAILED;
    }
    // u32Slot is used as an index unchecked. Both callers refuse slots from
    // OAG_ONVIF_PTZ_MAX_PRESETS upward beforehand, and a new caller must do the same.
    OAG_Onvif_CopyText(szToken, 32, pCfg->astEntry[u32Slot].szToken);
    return szToken[0] == '\0' ? 112 : 0;
}

/* The aux helpers' shared step: the arguments checked, GetNode at the
 * record's address, fnUse on the node. 0, 100 or 102. */
template <typename Fn>
uint32_t AuxReadNode(const OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd, bool bOut,
                     bool bLogToken, Fn &&fnUse)
{
    // bOut carries the caller's null test of its output pointer, which only fnUse knows. The
    // address and node token are filled by OAG_Onvif_GetPtzConfigurationOptions, so a record that
    // hasn't been through it with success at the camera is refused here.
    if (!pstPtz || pstPtz->szPtzAddr[0] == '\0' || pstPtz->szNodeToken[0] == '\0' || !pszUser || !pszPasswd || !bOut) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_FAILED;
    struct _tptz__GetNode stReq = {soap_strdup(pstSoap, pstPtz->szNodeToken)};
    struct _tptz__GetNodeResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__GetNode(pstSoap, pstPtz->szPtzAddr, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        if (bLogToken)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%ld]Failed to get ptz node, url:%s, node token:%s.", long(s32Err),
                    pstPtz->szPtzAddr, pstPtz->szNodeToken);
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get ptz node, url:%s.", pstPtz->szPtzAddr);
        return BP_E_FAILED;
    }
    // An answer can arrive without a node, so success of the call alone doesn't make the pointer
    // usable.
    if (!stRsp.PTZNode) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Success to get node, but no node info.");
        return BP_E_FAILED;
    }
    /* Commands beyond what the node lists now are never read. */
    uint32_t u32Have = stRsp.PTZNode->AuxiliaryCommands && stRsp.PTZNode->__sizeAuxiliaryCommands > 0
                           ? uint32_t(stRsp.PTZNode->__sizeAuxiliaryCommands) : 0;
    // The command strings live in the memory of stCtx, which ends with this function. fnUse has to
    // copy what it wants to keep. It also runs for a node without commands, with a count of 0, and
    // that is a success.
    fnUse(stRsp.PTZNode->AuxiliaryCommands, u32Have);
    return 0;
}

} // namespace

/* ------------------------------------------------------------ helpers */

const char *OAG_Onvif_PtzUser(const char *pszUser) { return pszUser ? pszUser : ""; }

// Builds the speed structure entirely in the context's memory, so callers neither free it nor use
// it after the context has closed. A null space name stays null in the result. Returns null when
// one of the three parts can't be allocated.
struct tt__PTZSpeed *OAG_Onvif_PtzMakeSpeed(OAG_SOAP_CTX_S *pstSoap, float fPanX, float fTiltY, float fZoomX,
                                           const char *pszPanTiltSpace, const char *pszZoomSpace)
{
    auto *pstSpeed = static_cast<struct tt__PTZSpeed *>(soap_malloc(pstSoap, sizeof(struct tt__PTZSpeed)));
    auto *pstPt = static_cast<struct tt__Vector2D *>(soap_malloc(pstSoap, sizeof(struct tt__Vector2D)));
    auto *pstZoom = static_cast<struct tt__Vector1D *>(soap_malloc(pstSoap, sizeof(struct tt__Vector1D)));
    // Parts that were allocated are left to the context to release. A failure of the outer
    // structure alone isn't logged here, but the callers log a message of their own on null.
    if (!pstSpeed || !pstPt || !pstZoom) {
        if (!pstPt)
            OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to Set PanTiltSpeed.");
        if (!pstZoom)
            OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to Set ZoomSpeed.");
        return nullptr;
    }
    *pstPt = {fPanX, fTiltY, pszPanTiltSpace ? soap_strdup(pstSoap, pszPanTiltSpace) : nullptr};
    *pstZoom = {fZoomX, pszZoomSpace ? soap_strdup(pstSoap, pszZoomSpace) : nullptr};
    *pstSpeed = {pstPt, pstZoom};
    return pstSpeed;
}

// Marks a preset number as present. Numbers start at 1, so one is taken off first: number 10
// becomes index 9, which is byte 1, bit 1, and ORs in the value 2. Bits already set are kept, so a
// caller wanting a fresh picture clears the array first. The array needs a bit for each number up
// to OAG_ONVIF_PTZ_MAX_PRESETS.
void __OAG_Onvif_PtzUpdateBitArray(uint32_t u32PresetNo, uint8_t *pu8Bits)
{
    // Zero has to be refused because the subtraction below would wrap to a huge index.
    if (u32PresetNo == 0 || u32PresetNo > OAG_ONVIF_PTZ_MAX_PRESETS || !pu8Bits) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Param wrong, Idx=%u", u32PresetNo);
        return;
    }
    pu8Bits[(u32PresetNo - 1) / 8] |= uint8_t(1u << ((u32PresetNo - 1) % 8));
}

// Turns a duration text into whole seconds, capped at 65535 to fit the 16-bit result: 70000
// seconds would be stored as 65535 instead of wrapping to 4464. On a failure *pu16Sec isn't
// touched, which OAG_Onvif_GetPtzConfiguration relies on to keep an earlier value.
uint32_t __OAG_ONVIF_TransStayTime(const char *pszText, uint16_t *pu16Sec)
{
    if (!pszText || !pu16Sec) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input param.");
        return BP_E_PARAM;
    }
    uint32_t u32Sec = 0;
    if (OAG_Onvif_PtDurationToSecond(pszText, &u32Sec) != 0) {
        // The search only chooses the log message, telling a text without its 'T' from one that
        // fails later. strnlen limits it to the first 32 characters and stops it at the
        // terminator.
        if (memchr(pszText, 'T', strnlen(pszText, 32)) == nullptr)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Stay Time get T failed.");
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Stay Time get S failed.");
        return BP_E_FAILED;
    }
    *pu16Sec = uint16_t(u32Sec > 0xFFFFu ? 0xFFFFu : u32Sec);
    return 0;
}

/* ----------------------------------------------------- configuration */

uint32_t OAG_Onvif_SetProfileToken(const char *pszToken, OAG_ONVIF_PTZ_PROFILE_S *pstPtz)
{
    // The preset functions working on the record refuse an empty profile token, so this has to be
    // called before them.
    if (!pszToken || !pstPtz) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_Onvif_CopyText(pstPtz->szProfileToken, sizeof(pstPtz->szProfileToken), pszToken);
    return 0;
}

// First step of reading a camera's PTZ setup. It takes the configuration token and node token of
// the first configuration listed and ignores further ones; the options and node reads then use the
// two tokens from pstRef. A null password is sent as an empty one, while a null user is refused.
uint32_t OAG_Onvif_GetPtzConfigurations(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                        OAG_ONVIF_PTZ_CFG_REF_S *pstRef)
{
    if (!pszUrl || pszUrl[0] == '\0' || !pstRef || !pszUser) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, OAG_Onvif_PtzUser(pszPasswd), OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_FAILED;
    struct _tptz__GetConfigurations stReq = {};
    struct _tptz__GetConfigurationsResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__GetConfigurations(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get ptz configurations, url:%s.", pszUrl);
        return BP_E_FAILED;
    }
    // Count and pointer are both tested before entry 0 is read, as either could be missing from an
    // answer.
    if (stRsp.__sizePTZConfiguration <= 0 || !stRsp.PTZConfiguration) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Success to get configures,but no ptz configurations.\n");
        return BP_E_FAILED;
    }
    const struct tt__PTZConfiguration &stCfg = stRsp.PTZConfiguration[0];
    OAG_Onvif_CopyText(pstRef->szPtzCfgToken, sizeof(pstRef->szPtzCfgToken), stCfg.token);
    OAG_Onvif_CopyText(pstRef->szPtzNodeToken, sizeof(pstRef->szPtzNodeToken), stCfg.NodeToken);
    return 0;
}

// Fills the part of the record that moves depend on: address, node token, velocity ranges and
// time-outs. It writes as it goes, so a failure reported late leaves the members stored up to then
// in place.
uint32_t OAG_Onvif_GetPtzConfigurationOptions(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                              const OAG_ONVIF_PTZ_CFG_REF_S *pstRef, OAG_ONVIF_PTZ_PROFILE_S *pstPtz)
{
    if (!pszUrl || pszUrl[0] == '\0' || !pstRef || pstRef->szPtzCfgToken[0] == '\0' ||
        pstRef->szPtzNodeToken[0] == '\0' || !pstPtz || !pszUser) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, OAG_Onvif_PtzUser(pszPasswd), OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_FAILED;
    struct _tptz__GetConfigurationOptions stReq = {soap_strdup(pstSoap, pstRef->szPtzCfgToken)};
    struct _tptz__GetConfigurationOptionsResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__GetConfigurationOptions(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get ptz configuration options, url:%s.", pszUrl);
        return BP_E_FAILED;
    }
    // Stored as soon as the camera has answered, ahead of the checks on its content. A camera that
    // lists no velocity spaces makes the function fail, yet the record then has the address for
    // stop and preset calls and the node token for auxiliary commands.
    OAG_Onvif_CopyText(pstPtz->szNodeToken, sizeof(pstPtz->szNodeToken), pstRef->szPtzNodeToken);
    OAG_Onvif_CopyText(pstPtz->szPtzAddr, sizeof(pstPtz->szPtzAddr), pszUrl);
    const struct tt__PTZConfigurationOptions *pstOpt = stRsp.PTZConfigurationOptions;
    if (!pstOpt || !pstOpt->Spaces) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "ContinuousPanTiltVelocitySpace is null, url:%s.", pszUrl);
        return BP_E_FAILED;
    }
    const struct tt__PTZSpaces &stSpaces = *pstOpt->Spaces;
    // One kind of space is enough, so a camera that only zooms or only pans and tilts is accepted.
    // Members of the kind it lacks keep what the record held before.
    bool bPt = stSpaces.__sizeContinuousPanTiltVelocitySpace > 0 && stSpaces.ContinuousPanTiltVelocitySpace;
    bool bZoom = stSpaces.__sizeContinuousZoomVelocitySpace > 0 && stSpaces.ContinuousZoomVelocitySpace;
    if (!bPt && !bZoom) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Ptz spaces Range is null.");
        return BP_E_FAILED;
    }
    if (bPt) {
        const struct tt__Space2DDescription &stPt = stSpaces.ContinuousPanTiltVelocitySpace[0];
        // Just the first space of each kind is read, and each range is optional in itself. A
        // missing one leaves its pair of limits unchanged.
        if (stPt.XRange) {
            pstPtz->fPanMin = stPt.XRange->Min;
            pstPtz->fPanMax = stPt.XRange->Max;
        }
        if (stPt.YRange) {
            pstPtz->fTiltMin = stPt.YRange->Min;
            pstPtz->fTiltMax = stPt.YRange->Max;
        }
    }
    if (bZoom && stSpaces.ContinuousZoomVelocitySpace[0].XRange) {
        pstPtz->fZoomMin = stSpaces.ContinuousZoomVelocitySpace[0].XRange->Min;
        pstPtz->fZoomMax = stSpaces.ContinuousZoomVelocitySpace[0].XRange->Max;
    }
    // Both limits must be present, because the maximum is what OAG_Onvif_PtzMove sends as its
    // time-out. The ranges above have been stored already when this fails.
    if (!pstOpt->PTZTimeout || !pstOpt->PTZTimeout->Min || !pstOpt->PTZTimeout->Max) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Ptz PTZTimeout is null.");
        return BP_E_FAILED;
    }
    OAG_Onvif_CopyText(pstPtz->szTimeoutMin, sizeof(pstPtz->szTimeoutMin), pstOpt->PTZTimeout->Min);
    OAG_Onvif_CopyText(pstPtz->szTimeoutMax, sizeof(pstPtz->szTimeoutMax), pstOpt->PTZTimeout->Max);
    // Set last, after the ranges and both time-outs, so no failing path of this function raises
    // it.
    pstPtz->u32OptionsValid = 1;
    return 0;
}

// Reads the node named by the configuration reference and keeps two facts from it: how many
// presets it can hold and whether it has a home position. Unlike the configuration reads, it needs
// the password argument as it stands and doesn't replace a null one.
uint32_t OAG_Onvif_GetNode(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                           const OAG_ONVIF_PTZ_CFG_REF_S *pstRef, OAG_ONVIF_PTZ_PROFILE_S *pstPtz)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstRef || pstRef->szPtzNodeToken[0] == '\0' || !pstPtz) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_PARAM;
    struct _tptz__GetNode stReq = {soap_strdup(pstSoap, pstRef->szPtzNodeToken)};
    struct _tptz__GetNodeResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__GetNode(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get ptz node, url:%s.", pszUrl);
        return BP_E_FAILED;
    }
    if (!stRsp.PTZNode) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Success to get node,but no node info.\n");
        return BP_E_FAILED;
    }
    // The camera reports a signed number, which is forced into the range from 0 to
    // OAG_ONVIF_PTZ_MAX_PRESETS, the slots the preset functions accept. The sign is tested first,
    // because -1 converted to unsigned would pass for a huge count and end up as the maximum.
    int s32Max = stRsp.PTZNode->MaximumNumberOfPresets;
    pstPtz->u32MaxPresetNum =
        s32Max < 0 ? 0 : (uint32_t(s32Max) > OAG_ONVIF_PTZ_MAX_PRESETS ? OAG_ONVIF_PTZ_MAX_PRESETS : uint32_t(s32Max));
    pstPtz->u32HomeSupported = stRsp.PTZNode->HomeSupported == true_ ? 1 : 0;
    return 0;
}

// Reads the camera's defaults for one configuration token. Speed, time-out and spaces are all
// optional in the answer; what is missing leaves the record's member as it was and doesn't make
// the call fail.
uint32_t OAG_Onvif_GetPtzConfiguration(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                       const char *pszCfgToken, OAG_ONVIF_PTZ_PROFILE_S *pstPtz)
{
    if (!pszUrl || pszUrl[0] == '\0' || !pszCfgToken || !pstPtz || !pszUser) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, OAG_Onvif_PtzUser(pszPasswd), OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_FAILED;
    struct _tptz__GetConfiguration stReq = {soap_strdup(pstSoap, pszCfgToken)};
    struct _tptz__GetConfigurationResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__GetConfiguration(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get ptz configuration, url:%s.", pszUrl);
        return BP_E_FAILED;
    }
    const struct tt__PTZConfiguration *pstCfg = stRsp.PTZConfiguration;
    if (!pstCfg) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Success to get configures,but no ptz configurations.\n");
        return BP_E_FAILED;
    }
    if (pstCfg->DefaultPTZSpeed && pstCfg->DefaultPTZSpeed->PanTilt) {
        pstPtz->fDefPanSpeed = pstCfg->DefaultPTZSpeed->PanTilt->x;
        pstPtz->fDefTiltSpeed = pstCfg->DefaultPTZSpeed->PanTilt->y;
    }
    if (pstCfg->DefaultPTZSpeed && pstCfg->DefaultPTZSpeed->Zoom)
        pstPtz->fDefZoomSpeed = pstCfg->DefaultPTZSpeed->Zoom->x;
    // The result is dropped deliberately: a default time-out that can't be read is logged by the
    // helper and leaves u16DefTimeout alone, and the other defaults are still taken.
    if (pstCfg->DefaultPTZTimeout)
        (void)__OAG_ONVIF_TransStayTime(pstCfg->DefaultPTZTimeout, &pstPtz->u16DefTimeout);
    // The order here fixes what the indexes of au32DefSpace mean: pan/tilt at even indexes and
    // zoom at odd ones, in the pairs absolute, relative, continuous. Index 4, for example, stands
    // for continuous pan/tilt. Reordering the table would change the record's meaning for its
    // readers.
    const char *const apszSpace[6] = {
        pstCfg->DefaultAbsolutePantTiltPositionSpace,   pstCfg->DefaultAbsoluteZoomPositionSpace,
        pstCfg->DefaultRelativePanTiltTranslationSpace, pstCfg->DefaultRelativeZoomTranslationSpace,
        pstCfg->DefaultContinuousPanTiltVelocitySpace,  pstCfg->DefaultContinuousZoomVelocitySpace};
    // Only the presence of a space name is recorded, not the name. Flags are raised and never
    // lowered here, so a 1 from an earlier read survives.
    for (size_t i = 0; i < 6; i++)
        if (apszSpace[i] && apszSpace[i][0] != '\0')
            pstPtz->au32DefSpace[i] = 1;
    return 0;
}

/* ------------------------------------------------------------ presets */

namespace {

/* GetPresets at pszUrl; the answer's list in *pstRsp. */
uint32_t CallGetPresets(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszProfile,
                        struct _tptz__GetPresetsResponse *pstRsp)
{
    // The request text and the list in the answer both belong to pstSoap. Callers must copy what
    // they need from *pstRsp before that context closes.
    struct _tptz__GetPresets stReq = {soap_strdup(pstSoap, pszProfile)};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__GetPresets(pstSoap, pszUrl, nullptr, &stReq, pstRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get profiletoken[%s]'s presets.", pszProfile);
        return BP_E_FAILED;
    }
    return 0;
}

// Number of presets that may be used from an answer: 0 for a zero or negative count, otherwise at
// most OAG_ONVIF_PTZ_MAX_PRESETS. The loops over the token table and the bit array depend on this
// limit. The list pointer isn't looked at, so callers test it themselves.
uint32_t PresetCount(const struct _tptz__GetPresetsResponse &stRsp)
{
    return stRsp.__sizePreset <= 0 ? 0
                                   : (uint32_t(stRsp.__sizePreset) > OAG_ONVIF_PTZ_MAX_PRESETS
                                          ? OAG_ONVIF_PTZ_MAX_PRESETS
                                          : uint32_t(stRsp.__sizePreset));
}

/* SetPreset with the profile and, when given, a token; the answer's token. */
int CallSetPreset(OAG_SOAP_CTX_S *pstSoap, const OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszToken,
                  char **ppszNewToken)
{
    // The middle member is the preset's name, which isn't sent. Without a token the camera is
    // asked for a new preset; with one, for the existing preset to be stored again at the current
    // position.
    struct _tptz__SetPreset stReq = {soap_strdup(pstSoap, pstPtz->szProfileToken), nullptr,
                                     pszToken ? soap_strdup(pstSoap, pszToken) : nullptr};
    struct _tptz__SetPresetResponse stRsp = {};
    // The new token points into the context's memory and may be null even though the call
    // succeeded. Callers therefore test the result and the token, and copy the token while the
    // context is open.
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__SetPreset(pstSoap, pstPtz->szPtzAddr, nullptr, &stReq, &stRsp); });
    *ppszNewToken = stRsp.PresetToken;
    return s32Err;
}

// Shared check of the calls that work on a filled record. The password isn't tested, since the
// callers turn a null one into an empty text.
bool PresetArgsBad(const OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser)
{
    return !pstPtz || pstPtz->szPtzAddr[0] == '\0' || pstPtz->szProfileToken[0] == '\0' || !pszUser;
}

} // namespace

// Brings the camera's preset list into the record as a count, tokens and presence bits. The
// request goes to the address stored in the record, so the configuration options must have been
// read and the profile token set before.
uint32_t OAG_PTZ_GetPresetsForOnvif(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                    OAG_ONVIF_PTZ_PROFILE_S *pstPtz)
{
    if (!pszUrl || pszUrl[0] == '\0' || !pstPtz || pstPtz->szProfileToken[0] == '\0' || !pszUser) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, OAG_Onvif_PtzUser(pszPasswd), OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_PARAM;
    struct _tptz__GetPresetsResponse stRsp = {};
    uint32_t u32Ret = CallGetPresets(pstSoap, pstPtz->szPtzAddr, pstPtz->szProfileToken, &stRsp);
    if (u32Ret)
        return u32Ret;
    uint32_t u32Num = PresetCount(stRsp);
    pstPtz->u16PresetNum = uint16_t(u32Num);
    if (!stRsp.Preset)
        return 0;
    // The position in the camera's list becomes the slot: the first entry goes to slot 0 and is
    // marked as preset number 1. PresetCount keeps i inside the slots and i + 1 inside the numbers
    // the bit helper accepts.
    for (uint32_t i = 0; i < u32Num; i++) {
        if (stRsp.Preset[i].token)
            OAG_Onvif_CopyText(pstPtz->aszPresetToken[i], sizeof(pstPtz->aszPresetToken[i]), stRsp.Preset[i].token);
        __OAG_Onvif_PtzUpdateBitArray(i + 1, pstPtz->au8PresetBits);
    }
    return 0;
}

// Same request for callers without a record: address and profile token are arguments, and only the
// presence bits come back. They are ORed into au8Bits, whose 32 bytes have room for 256 numbers,
// so the caller clears the array first.
uint32_t OAG_Onvif_GetPresets(const char *pszUrl, const char *pszProfileToken, const char *pszUser,
                              const char *pszPasswd, uint8_t au8Bits[32])
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszProfileToken || pszProfileToken[0] == '\0' || !au8Bits) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_PARAM;
    struct _tptz__GetPresetsResponse stRsp = {};
    uint32_t u32Ret = CallGetPresets(pstSoap, pszUrl, pszProfileToken, &stRsp);
    if (u32Ret)
        return u32Ret;
    if (stRsp.Preset)
        for (uint32_t i = 0; i < PresetCount(stRsp); i++)
            __OAG_Onvif_PtzUpdateBitArray(i + 1, au8Bits);
    return 0;
}

// Has the camera make a new preset at its current position and appends the token it chooses to the
// record. *pu8Slot gets the zero-based slot, and is written on success alone.
uint32_t OAG_Onvif_CreatePreset(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                OAG_ONVIF_PTZ_PROFILE_S *pstPtz, uint8_t *pu8Slot)
{
    if (!pszUrl || pszUrl[0] == '\0' || !pstPtz || pstPtz->szProfileToken[0] == '\0' || !pszUser || !pu8Slot) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // The count is also the next slot, which has to fit the 8-bit result. A count of 255 still
    // passes and gives slot 255; 256 is refused before the camera is asked.
    if (pstPtz->u16PresetNum > 255) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The profile[%s]'s presets reached the max.", pstPtz->szProfileToken);
        return BP_E_FAILED;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, OAG_Onvif_PtzUser(pszPasswd), OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_PARAM;
    char *pszNew = nullptr;
    /* A token-less answer leaves the record as it was. */
    if (CallSetPreset(pstSoap, pstPtz, nullptr, &pszNew) || !pszNew) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create preset, url:%s.", pstPtz->szPtzAddr);
        return BP_E_FAILED;
    }
    // The slot has to be taken before the count goes up. With three presets the new one gets slot
    // 3, the count becomes 4 and number 4 is marked in the bits.
    uint32_t u32Slot = pstPtz->u16PresetNum;
    pstPtz->u16PresetNum++;
    OAG_Onvif_CopyText(pstPtz->aszPresetToken[u32Slot], sizeof(pstPtz->aszPresetToken[u32Slot]), pszNew);
    __OAG_Onvif_PtzUpdateBitArray(u32Slot + 1, pstPtz->au8PresetBits);
    *pu8Slot = uint8_t(u32Slot);
    return 0;
}

// Stores the camera's current position in a given slot, with up to two attempts. The first uses
// the slot's known token, or none if the slot is empty. If that fails or brings no token back, the
// second offers the preset number as the token.
uint32_t OAG_Onvif_SetPreset(const char *pszUser, const char *pszPasswd, uint32_t u32Slot,
                             OAG_ONVIF_PTZ_PROFILE_S *pstPtz)
{
    if (PresetArgsBad(pstPtz, pszUser) || u32Slot >= OAG_ONVIF_PTZ_MAX_PRESETS) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, OAG_Onvif_PtzUser(pszPasswd), OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_PARAM;
    // Points into the record itself, so the copy at the end updates the slot in place.
    char *pszSlot = pstPtz->aszPresetToken[u32Slot];
    char *pszNew = nullptr;
    if (CallSetPreset(pstSoap, pstPtz, pszSlot[0] != '\0' ? pszSlot : nullptr, &pszNew) || !pszNew) {
        char szNum[16];
        // Slots count from 0 and preset numbers from 1, so slot 4 is tried as "5". Sixteen
        // characters hold any 32-bit number with its terminator.
        snprintf(szNum, sizeof(szNum), "%u", u32Slot + 1);
        if (CallSetPreset(pstSoap, pstPtz, szNum, &pszNew) || !pszNew) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set preset, url:%s, presetNum:%u.", pstPtz->szPtzAddr,
                    u32Slot);
            return BP_E_FAILED;
        }
    }
    // The answer's token is stored, not the one sent, because the camera may have chosen another.
    // The record stays as it was when both attempts fail.
    OAG_Onvif_CopyText(pszSlot, sizeof(pstPtz->aszPresetToken[u32Slot]), pszNew);
    __OAG_Onvif_PtzUpdateBitArray(u32Slot + 1, pstPtz->au8PresetBits);
    return 0;
}

// Moves the camera to a stored preset. The token comes from the channel's configured preset table,
// not from the record's own token list, so a slot must be present in that table to be reached. An
// empty slot returns 112 to the caller.
uint32_t OAG_Onvif_GotoPreset(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd,
                              uint32_t u32Slot)
{
    if (PresetArgsBad(pstPtz, pszUser) || u32Slot >= OAG_ONVIF_PTZ_MAX_PRESETS) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    char szToken[32] = {0};
    // Looked up before a context is opened, so an empty slot or an unreadable table ends the call
    // without any contact with the camera.
    uint32_t u32Ret = ReadPresetToken(pstPtz, u32Slot, szToken);
    if (u32Ret)
        return u32Ret;
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, OAG_Onvif_PtzUser(pszPasswd), OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_PARAM;
    // The upper ends of the velocity ranges serve as speed, so the camera travels to the preset as
    // fast as the ranges read from its options allow.
    struct tt__PTZSpeed *pstSpeed =
        OAG_Onvif_PtzMakeSpeed(pstSoap, pstPtz->fPanMax, pstPtz->fTiltMax, pstPtz->fZoomMax, nullptr, nullptr);
    if (!pstSpeed) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Soap malloc failed.");
        return BP_E_NOMEM;
    }
    struct _tptz__GotoPreset stReq = {soap_strdup(pstSoap, pstPtz->szProfileToken), soap_strdup(pstSoap, szToken),
                                      pstSpeed};
    struct _tptz__GotoPresetResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__GotoPreset(pstSoap, pstPtz->szPtzAddr, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to goto preset, url:%s, presetNum:%u.", pstPtz->szPtzAddr, u32Slot);
        return BP_E_FAILED;
    }
    return 0;
}

// Deletes the preset at the camera first and changes the record only once that has succeeded. The
// token to delete is taken from the configured table, as in OAG_Onvif_GotoPreset; that table is
// only read here.
uint32_t OAG_Onvif_RemovePreset(const char *pszUser, const char *pszPasswd, uint32_t u32Slot,
                                OAG_ONVIF_PTZ_PROFILE_S *pstPtz)
{
    if (PresetArgsBad(pstPtz, pszUser) || u32Slot >= OAG_ONVIF_PTZ_MAX_PRESETS) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    char szToken[32] = {0};
    uint32_t u32Ret = ReadPresetToken(pstPtz, u32Slot, szToken);
    if (u32Ret == 112)
        OAG_LOG(BP_LOG_ERROR, BP_E_NULL, "Fail to get preset token.");
    if (u32Ret)
        return u32Ret;
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, OAG_Onvif_PtzUser(pszPasswd), OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_PARAM;
    struct _tptz__RemovePreset stReq = {soap_strdup(pstSoap, pstPtz->szProfileToken), soap_strdup(pstSoap, szToken)};
    struct _tptz__RemovePresetResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__RemovePreset(pstSoap, pstPtz->szPtzAddr, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to remove preset, url:%s, presetNum:%u.", pstPtz->szPtzAddr,
                u32Slot);
        return BP_E_FAILED;
    }
    // The guard keeps the 16-bit count from wrapping from 0 to 65535.
    if (pstPtz->u16PresetNum != 0)
        pstPtz->u16PresetNum--;
    // With its token emptied, the slot is treated as new by a later OAG_Onvif_SetPreset, which
    // then sends no token in its first attempt.
    memset(pstPtz->aszPresetToken[u32Slot], 0, sizeof(pstPtz->aszPresetToken[u32Slot]));
    return 0;
}

/* -------------------------------------------------------------- moves */

uint32_t OAG_Onvif_PtzMoveStop(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd)
{
    // An address is all that is demanded. A null user or password is sent as an empty text, so a
    // stop isn't refused for lack of credentials.
    if (!pstPtz || pstPtz->szPtzAddr[0] == '\0') {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(OAG_Onvif_PtzUser(pszUser), OAG_Onvif_PtzUser(pszPasswd), OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_FAILED;
    // The request takes pointers to its two flags, one for pan/tilt and one for zoom, so both can
    // share this local. With both true the stop ends either kind of move, and the caller needn't
    // know which one is running.
    enum xsd__boolean eTrue = true_;
    struct _tptz__Stop stReq = {soap_strdup(pstSoap, pstPtz->szProfileToken), &eTrue, &eTrue};
    struct _tptz__StopResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__Stop(pstSoap, pstPtz->szPtzAddr, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to stop ptz , url:%s.", pstPtz->szPtzAddr);
        return BP_E_FAILED;
    }
    return 0;
}

// Starts a continuous move with signed velocities; a component of 0 leaves that axis still. The
// function returns once the camera has accepted the request, and the motion goes on until
// OAG_Onvif_PtzMoveStop or the time-out.
uint32_t OAG_Onvif_PtzMove(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd, float fPanX,
                           float fTiltY, float fZoomX)
{
    if (!pstPtz || pstPtz->szPtzAddr[0] == '\0') {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(OAG_Onvif_PtzUser(pszUser), OAG_Onvif_PtzUser(pszPasswd), OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_FAILED;
    // The velocity has the same structure as a speed, so the same helper builds it. Null space
    // names leave the choice of space to the camera.
    struct tt__PTZSpeed *pstSpeed = OAG_Onvif_PtzMakeSpeed(pstSoap, fPanX, fTiltY, fZoomX, nullptr, nullptr);
    if (!pstSpeed) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Soap malloc failed.");
        return BP_E_NOMEM;
    }
    /* An options read that never happened leaves no time-out to send. */
    struct _tptz__ContinuousMove stReq = {
        soap_strdup(pstSoap, pstPtz->szProfileToken), pstSpeed,
        pstPtz->szTimeoutMax[0] != '\0' ? soap_strdup(pstSoap, pstPtz->szTimeoutMax) : nullptr};
    struct _tptz__ContinuousMoveResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__ContinuousMove(pstSoap, pstPtz->szPtzAddr, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to move ptz, url:%s.", pstPtz->szPtzAddr);
        return BP_E_FAILED;
    }
    return 0;
}

namespace {

/* Which range end each component takes: 0 none, -1 the minimum, 1 the
 * maximum. */
struct PtzDir {
    // The sign selects a limit and isn't multiplied in. {-1, 1, 0} takes the pan minimum and the
    // tilt maximum, up and to the left. This also works for ranges that aren't symmetric around 0.
    int8_t s8Pan, s8Tilt, s8Zoom;
};

uint32_t MoveDir(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd, uint32_t u32Speed,
                 PtzDir stDir)
{
    // Tested here as well as in OAG_Onvif_PtzMove, because the ranges are read from the record
    // before that function is reached.
    if (!pstPtz) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // Speeds are given in ninths of the range end: 9 yields the end itself and 0 no motion. For a
    // pan range from -1 to 1, moving left at speed 3 gives 3 / 9 * -1, about -0.33.
    float fS = float(u32Speed) / 9.0f;
    // An unused axis gets exactly 0 without a look at its range, so it stays still even when
    // neither limit is 0.
    auto pick = [fS](int8_t s8End, float fMin, float fMax) { return s8End == 0 ? 0.0f : fS * (s8End < 0 ? fMin : fMax); };
    return OAG_Onvif_PtzMove(pstPtz, pszUser, pszPasswd, pick(stDir.s8Pan, pstPtz->fPanMin, pstPtz->fPanMax),
                             pick(stDir.s8Tilt, pstPtz->fTiltMin, pstPtz->fTiltMax),
                             pick(stDir.s8Zoom, pstPtz->fZoomMin, pstPtz->fZoomMax));
}

} // namespace

// Each use defines one public function that differs from its siblings only in its direction, so
// speed scaling and checks stay in MoveDir. The macro is undefined after the last use.
#define OAG_PTZ_DIR_OP(name, pan, tilt, zoom)                                                                        \
    uint32_t name(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd, uint32_t u32Speed)  \
    {                                                                                                              \
        return MoveDir(pstPtz, pszUser, pszPasswd, u32Speed, PtzDir{pan, tilt, zoom});                             \
    }
// The arguments are pan, tilt and zoom in this order. Up and right stand for the maximum of their
// axis, down and left for the minimum; zooming in takes the zoom maximum and zooming out the
// minimum.
OAG_PTZ_DIR_OP(OAG_Onvif_PtzMoveUp, 0, 1, 0)
OAG_PTZ_DIR_OP(OAG_Onvif_PtzMoveDown, 0, -1, 0)
OAG_PTZ_DIR_OP(OAG_Onvif_PtzMoveLeft, -1, 0, 0)
OAG_PTZ_DIR_OP(OAG_Onvif_PtzMoveRight, 1, 0, 0)
OAG_PTZ_DIR_OP(OAG_Onvif_PtzMoveUpLeft, -1, 1, 0)
OAG_PTZ_DIR_OP(OAG_Onvif_PtzMoveUpRight, 1, 1, 0)
OAG_PTZ_DIR_OP(OAG_Onvif_PtzMoveDownLeft, -1, -1, 0)
OAG_PTZ_DIR_OP(OAG_Onvif_PtzMoveDownRight, 1, -1, 0)
OAG_PTZ_DIR_OP(OAG_Onvif_PtzZoomIn, 0, 0, 1)
OAG_PTZ_DIR_OP(OAG_Onvif_PtzZoomOut, 0, 0, -1)
#undef OAG_PTZ_DIR_OP

/* ------------------------------------------------- auxiliary commands */

uint32_t __OAG_Onvif_GetAuxiliaryCommandNum(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd,
                                            uint32_t *pu32Num)
{
    // The count is capped at kMaxAuxCmds, so a node listing 14 commands is reported as 10. A node
    // without commands gives 0 with a successful result, and *pu32Num isn't written on failure.
    return AuxReadNode(pstPtz, pszUser, pszPasswd, pu32Num != nullptr, true, [&](char **, uint32_t u32Have) {
        *pu32Num = u32Have > kMaxAuxCmds ? kMaxAuxCmds : u32Have;
    });
}

// Copies up to u32Num commands into the caller's rows, so paszCmd must have at least that many.
// The node is fetched again and not remembered from the counting call.
uint32_t __OAG_Onvif_GetAuxiliaryCommandList(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser,
                                             const char *pszPasswd, uint32_t u32Num, char (*paszCmd)[128])
{
    return AuxReadNode(pstPtz, pszUser, pszPasswd, paszCmd != nullptr, false, [&](char **ppszCmd, uint32_t u32Have) {
        // Bounded by the caller's room and by what the node lists now: if it listed five commands
        // when counted and three now, rows 3 and 4 aren't touched. The same goes for a null
        // entry's row, so callers hand in a cleared buffer.
        for (uint32_t i = 0; i < u32Num && i < u32Have; i++)
            if (ppszCmd[i])
                OAG_Onvif_CopyText(paszCmd[i], kAuxCmdLen, ppszCmd[i]);
    });
}

// Sends a command only if the camera's node lists it. That takes three exchanges in sequence, each
// with a context of its own: count the commands, fetch their texts, send. A failure in one of the
// first two is returned with its own code and nothing is sent.
uint32_t OAG_Onvif_SendAuxiliaryCommand(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd,
                                        const char *pszCmd)
{
    if (!pstPtz || pstPtz->szProfileToken[0] == '\0' || pstPtz->szPtzAddr[0] == '\0' || !pszUser || !pszPasswd ||
        !pszCmd) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    uint32_t u32Num = 0;
    uint32_t u32Ret = __OAG_Onvif_GetAuxiliaryCommandNum(pstPtz, pszUser, pszPasswd, &u32Num);
    if (u32Ret) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get ptz auxiliary command number fail, err is:%u.", u32Ret);
        return u32Ret;
    }
    // Handled apart, so that no list of zero rows is ever allocated.
    if (u32Num == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Ptz dose not support any auxiliary command.");
        return BP_E_FAILED;
    }
    {
        // The list lives only in this inner block and is released at its end, before the context
        // for sending is opened. The deleter takes a pointer to a row, the pointer type of an
        // array of rows.
        struct FreeEx {
            void operator()(char (*p)[kAuxCmdLen]) const { BP_MEM_FreeEx(&p, __FILE__, __LINE__); }
        };
        // One row for each counted command, so three commands take 3 * 128 = 384 bytes. The memory
        // comes cleared, so a row that the list call skips reads as an empty text.
        std::unique_ptr<char[][kAuxCmdLen], FreeEx> pList(static_cast<char (*)[kAuxCmdLen]>(
            BP_MEM_CallocEx(OAG_Ctrl_GetHandle(), u32Num, kAuxCmdLen, __FILE__, __LINE__)));
        if (!pList) {
            OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "malloc memory failed.");
            return BP_E_NOMEM;
        }
        u32Ret = __OAG_Onvif_GetAuxiliaryCommandList(pstPtz, pszUser, pszPasswd, u32Num, pList.get());
        if (u32Ret) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get ptz auxiliary command list fail, err is:%u.", u32Ret);
            return u32Ret;
        }
        bool bFound = false;
        // The comparison is exact, case included, over at most 128 characters, and the loop ends
        // at the first match. As the count was capped, a command that the node lists after its
        // tenth isn't found.
        for (uint32_t i = 0; i < u32Num && !bFound; i++)
            bFound = strncmp(pList[i], pszCmd, kAuxCmdLen) == 0;
        if (!bFound) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Ptz auxiliary command(%s) is not support.", pszCmd);
            return BP_E_FAILED;
        }
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    // Opened without a failure text, unlike elsewhere, because the message below adds the result
    // of the initialisation.
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (!pstSoap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%u]OAG_Onvif_Ptz_Soap_Init fail.", stCtx.InitResult());
        return BP_E_FAILED;
    }
    // The caller's text is sent, which the comparison above has matched to one of the node's own
    // commands.
    struct _tptz__SendAuxiliaryCommand stReq = {soap_strdup(pstSoap, pstPtz->szProfileToken), soap_strdup(pstSoap, pszCmd)};
    struct _tptz__SendAuxiliaryCommandResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__SendAuxiliaryCommand(pstSoap, pstPtz->szPtzAddr, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send profile token[%s]'s ptz auxiliary command.",
                pstPtz->szProfileToken);
        return BP_E_FAILED;
    }
    return 0;
}
