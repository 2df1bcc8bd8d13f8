/*
 * Imaging operations that act: iris one step open or closed (ONVIF or the
 * private extension), continuous focus and its stop, scenes and the reset
 * to the camera's defaults (private extension).
 */
#include <cstring>

#include "src/oag/onvif/oag_onvif_imaging_internal.h"

namespace {

/* Iris steps in dB, from fully open down. */
constexpr float kIrisSteps[] = {0, -1, -3, -4, -6, -7, -9, -10, -12, -13, -15, -16, -18, -19, -22, -24};
// Sixteen steps, the last (index 15) being -24. Both step functions stop at the first neighbour
// that matches, so the table has to stay in strictly descending order, and its last entry has to
// be the most closed one.
constexpr size_t kIrisStepNum = sizeof(kIrisSteps) / sizeof(kIrisSteps[0]);

// Keeps a stepped iris inside what the camera reported. The steps are fixed numbers and know
// nothing of the range, so a step may land outside it: with a range of -20 to 0, closing from -19
// gives -22 in the table and -20 after this clamp.
float ClampIris(const OAG_ONVIF_IMAGING_RANGE_S &stRange, float f)
{
    if (f < stRange.stIris.fMin)
        return stRange.stIris.fMin;
    if (f > stRange.stIris.fMax)
        return stRange.stIris.fMax;
    return f;
}

// Ties a scene code of the camera side to the two forms the extension uses for it, a name and a
// type number. The codes are also joined into a mask by GetSceneOptions, and 0 has to stay unused
// because SceneCodeOfName returns it for an unknown name.
struct SceneRow {
    uint32_t u32Code;
    const char *pszName;
    int s32Type;
};
// The type number alone does not identify a scene: the last four rows carry type 0 just as
// "Custom" does, and only their names tell them apart. GetScene and GetSceneOptions turn a bare
// type into 1 << type without consulting this table, so the codes of the first eight rows have to
// equal that value for the name and type routes to agree.
constexpr SceneRow kScenes[] = {
    {OAG_IMAGE_SCENE_CUSTOM, "Custom", 0},           {OAG_IMAGE_SCENE_INDOOR, "Indoor", 1},
    {OAG_IMAGE_SCENE_COMMON, "Common", 2},           {OAG_IMAGE_SCENE_PLATE, "Plate", 3},
    {OAG_IMAGE_SCENE_STARLIGHT, "Starlight", 4},     {OAG_IMAGE_SCENE_OBJECTIVE, "Objective", 5},
    {OAG_IMAGE_SCENE_HIGHSENSITIVE, "Highsensitive", 6}, {OAG_IMAGE_SCENE_LIGHTNIBITION, "Lightnibition", 7},
    {OAG_IMAGE_SCENE_WDR, "WDR", 0},                 {OAG_IMAGE_SCENE_STANDARD, "Standard", 0},
    {OAG_IMAGE_SCENE_BRIGHT, "Bright", 0},           {OAG_IMAGE_SCENE_VIVID, "Vivid", 0},
};

/* A scene name's code (exact); 0 for an unknown name. */
uint32_t SceneCodeOfName(const char *pszName)
{
    // The comparison is case-sensitive, so "indoor" does not find "Indoor". The name must not be
    // null; both callers test for that first.
    for (const SceneRow &row : kScenes)
        if (!strcmp(row.pszName, pszName))
            return row.u32Code;
    return 0;
}

// The address and the token must hold text, whereas user and password only have to be non-null:
// empty ones pass.
bool BadArgs(const char *pszUrl, const char *pszToken, const char *pszUser, const char *pszPasswd)
{
    return !OAG_Img_Text(pszUrl) || !OAG_Img_Text(pszToken) || !pszUser || !pszPasswd;
}

/* Reads the current scene; null (after its log) when it cannot. */
struct _tpl__GetCurrentSceneTypeResponse *ReadScene(OAG_SOAP_CTX_S *pstSoap, const char *pszPlusUrl,
                                                     const char *pszToken, struct _tpl__GetCurrentSceneTypeResponse *pstRsp)
{
    // The token copy lives in the context's memory, as does the reply that pstRsp is filled with,
    // so the caller may use the result only while its context is open.
    struct _tpl__GetCurrentSceneType stReq = {soap_strdup(pstSoap, pszToken)};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__GetCurrentSceneType(pstSoap, pszPlusUrl, nullptr, &stReq, pstRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get scene, OnvifPlusURL:%s.", pszPlusUrl);
        return nullptr;
    }
    // SetScene has to send this token back, so a reply without one is a failure even if it names
    // the scene. GetScene goes through the same check.
    if (!pstRsp->CurrentSceneToken) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "CurrentSceneToken field is empty, OnvifPlusURL:%s.", pszPlusUrl);
        return nullptr;
    }
    return pstRsp;
}

/* The focus options, asked on a context of their own. */
void GetMoveOption(const char *pszUrl, OAG_ONVIF_IMAGING_RANGE_S *pstRange, const char *pszToken, const char *pszUser,
                   const char *pszPasswd)
{
    // Only plain floats are copied out of the reply, so nothing in pstRange refers to this context
    // once it closes. A failure here is not reported to the caller: u32FocusFlag stays 0, Move
    // goes on with the speeds it already has, and the next Move asks again.
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Imaging_SoapInit, __OAG_Onvif_Imaging_SoapDeinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap");
    if (!pstSoap)
        return;
    struct _timg__GetMoveOptions stReq = {soap_strdup(pstSoap, pszToken)};
    struct _timg__GetMoveOptionsResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___timg__GetMoveOptions(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        __OAG_Onvif_Imaging_SoapError(pstSoap, "Failed to soap_call___timg__GetMoveOptions");
        return;
    }
    // Set on any successful reply, even one without a continuous speed range. In that case
    // stFocusSpeed keeps its former values and the camera is not asked again through this record.
    pstRange->u32FocusFlag = 1;
    // Each level of the reply may be absent, so each pointer is tested before the next is
    // followed.
    if (stRsp.MoveOptions && stRsp.MoveOptions->Continuous && stRsp.MoveOptions->Continuous->Speed) {
        pstRange->stFocusSpeed.fMin = stRsp.MoveOptions->Continuous->Speed->Min;
        pstRange->stFocusSpeed.fMax = stRsp.MoveOptions->Continuous->Speed->Max;
    }
}

} // namespace

// Opens the iris by one table step, in place. A value of 0 or above is already at or past the
// fully open end, so it skips the table and is only clamped.
void __OAG_Onvif_Imaging_IncreaseIris(const OAG_ONVIF_IMAGING_RANGE_S *pstRange, float *pfIris)
{
    if (!pstRange || !pfIris) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return;
    }
    float f = *pfIris;
    if (f < 0) {
        // Used when the loop finds nothing, which means the value lies below -24: -30 becomes -24.
        f = kIrisSteps[kIrisStepNum - 1];
        for (size_t i = 0; i + 1 < kIrisStepNum; i++) {
            // Takes the nearest entry above the value. -5 first satisfies the test against -6 and
            // becomes -4; -6 itself also matches there, because of the >=, and becomes -4 as well,
            // so a value already on a step still moves.
            if (*pfIris >= kIrisSteps[i + 1]) {
                f = kIrisSteps[i];
                break;
            }
        }
    }
    *pfIris = ClampIris(*pstRange, f);
}

// Closes the iris by one table step, in place; the counterpart of IncreaseIris. A value at or
// below -24 has no further step and is only clamped.
void __OAG_Onvif_Imaging_DecreaseIris(const OAG_ONVIF_IMAGING_RANGE_S *pstRange, float *pfIris)
{
    if (!pstRange || !pfIris) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return;
    }
    float f = *pfIris;
    // Anything above fully open first comes down to 0 instead of going straight to -1.
    if (f > 0) {
        f = 0;
    } else if (f > kIrisSteps[kIrisStepNum - 1]) {
        for (size_t i = 0; i + 1 < kIrisStepNum; i++) {
            // The strict comparison makes a value that sits on a step move on to the next one: -6
            // is not above -6 but is above -7, so it becomes -7. A value between steps, such as
            // -5, goes to -6.
            if (*pfIris > kIrisSteps[i + 1]) {
                f = kIrisSteps[i + 1];
                break;
            }
        }
    }
    *pfIris = ClampIris(*pstRange, f);
}

// Reads the camera's present iris, moves it one step and writes it back, all on one context.
// Direction 1 opens; every other value closes. The step starts from what the camera reports and
// not from a remembered value, so the read has to succeed before anything is sent.
uint32_t OAG_Onvif_Imaging_SetIris(const char *pszImagingUrl, const char *pszVideoSourceToken, const char *pszUser,
                                   const char *pszPasswd, uint32_t u32Direction,
                                   const OAG_ONVIF_IMAGING_RANGE_S *pstRange)
{
    if (BadArgs(pszImagingUrl, pszVideoSourceToken, pszUser, pszPasswd) || !pstRange) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // The context owns the memory behind the reply. It must stay open until the set call is over,
    // because the outgoing request reuses pointers taken from that reply.
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Imaging_SoapInit, __OAG_Onvif_Imaging_SoapDeinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap");
    if (!pstSoap)
        return stCtx.InitResult();
    struct _timg__GetImagingSettings stGet = {soap_strdup(pstSoap, pszVideoSourceToken)};
    struct _timg__GetImagingSettingsResponse stGot = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___timg__GetImagingSettings(pstSoap, pszImagingUrl, nullptr, &stGet, &stGot); })) {
        __OAG_Onvif_Imaging_SoapError(pstSoap, "Failed to get image setting.");
        return BP_E_GENERAL;
    }
    // A reply without exposure settings is an error, while exposure settings without an iris,
    // tested below, mean there is nothing to step: that returns 0 and sends nothing.
    if (!stGot.ImagingSettings || !stGot.ImagingSettings->Exposure) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get image succeed, but the exposure field is null.");
        return BP_E_GENERAL;
    }
    struct tt__Exposure20 *pstGotExp = stGot.ImagingSettings->Exposure;
    if (!pstGotExp->Iris)
        return 0;
    // Worked on as a local copy. The request later points at this variable, so it has to live
    // until the set call returns.
    float fIris = *pstGotExp->Iris;
    if (u32Direction == 1)
        __OAG_Onvif_Imaging_IncreaseIris(pstRange, &fIris);
    else
        __OAG_Onvif_Imaging_DecreaseIris(pstRange, &fIris);
    /* Only the exposure's mode, priority and window go back, with the new iris. */
    struct tt__Exposure20 stExp = {};
    // Priority and Window are taken over as the reply holds them, without allocating anything;
    // Window still points into the reply.
    stExp.Mode = pstGotExp->Mode;
    stExp.Priority = pstGotExp->Priority;
    stExp.Window = pstGotExp->Window;
    stExp.Iris = &fIris;
    struct tt__ImagingSettings20 stSettings = {};
    stSettings.Exposure = &stExp;
    enum xsd__boolean ePersist = true_;
    // Open was given the credentials for the read; the write is a second request on the same
    // context and gets them put on again. SetIrisPlus and SetScene follow the same order.
    __OAG_Onvif_Imaging_SoapAuth(pstSoap, pszUser, pszPasswd);
    struct _timg__SetImagingSettings stSet = {soap_strdup(pstSoap, pszVideoSourceToken), &stSettings, &ePersist};
    struct _timg__SetImagingSettingsResponse stSetRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___timg__SetImagingSettings(pstSoap, pszImagingUrl, nullptr, &stSet, &stSetRsp); })) {
        __OAG_Onvif_Imaging_SoapError(pstSoap, "Failed to set image setting.");
        return BP_E_GENERAL;
    }
    return 0;
}

// Does the same step as SetIris at the private address, but changes the iris inside the received
// settings and returns that whole object, so the other values the camera reported go back with it.
// Direction 1 opens, every other value closes.
uint32_t OAG_Onvif_Imaging_SetIrisPlus(const char *pszPlusUrl, const char *pszVideoSourceToken, const char *pszUser,
                                       const char *pszPasswd, uint32_t u32Direction,
                                       const OAG_ONVIF_IMAGING_RANGE_S *pstRange)
{
    if (BadArgs(pszPlusUrl, pszVideoSourceToken, pszUser, pszPasswd) || !pstRange) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Imaging_SoapInit, __OAG_Onvif_Imaging_SoapDeinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap");
    if (!pstSoap)
        return stCtx.InitResult();
    struct _tpl__GetImagingSettings stGet = {soap_strdup(pstSoap, pszVideoSourceToken)};
    struct _tpl__GetImagingSettingsResponse stGot = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__GetImagingSettings(pstSoap, pszPlusUrl, nullptr, &stGet, &stGot); })) {
        __OAG_Onvif_Imaging_SoapError(pstSoap, "Failed to get tpl image setting.");
        return BP_E_GENERAL;
    }
    if (!stGot.ImagingSettings || !stGot.ImagingSettings->Exposure) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get tpl image succeed, but the Exposure field is null.");
        return BP_E_GENERAL;
    }
    // Points into the reply itself, so stepping through this pointer already alters the settings
    // that are sent below. With no iris reported, the function returns 0 without sending.
    float *pfIris = stGot.ImagingSettings->Exposure->Iris;
    if (!pfIris)
        return 0;
    if (u32Direction == 1)
        __OAG_Onvif_Imaging_IncreaseIris(pstRange, pfIris);
    else
        __OAG_Onvif_Imaging_DecreaseIris(pstRange, pfIris);
    __OAG_Onvif_Imaging_SoapAuth(pstSoap, pszUser, pszPasswd);
    struct _tpl__SetImagingSettings stSet = {soap_strdup(pstSoap, pszVideoSourceToken), stGot.ImagingSettings};
    struct _tpl__SetImagingSettingsResponse stSetRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__SetImagingSettings(pstSoap, pszPlusUrl, nullptr, &stSet, &stSetRsp); })) {
        __OAG_Onvif_Imaging_SoapError(pstSoap, "Failed to set tpl image setting.");
        return BP_E_GENERAL;
    }
    return 0;
}

// Starts a continuous focus movement; it goes on until Stop is called or the camera ends it.
// pstRange is not const because the first call may fill in the focus speeds, which later calls
// with the same record then reuse.
uint32_t OAG_Onvif_Imaging_Move(const char *pszImagingUrl, OAG_ONVIF_IMAGING_RANGE_S *pstRange,
                                const char *pszVideoSourceToken, const char *pszUser, const char *pszPasswd,
                                uint32_t u32Direction)
{
    if (BadArgs(pszImagingUrl, pszVideoSourceToken, pszUser, pszPasswd) || !pstRange) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid param");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Imaging_SoapInit, __OAG_Onvif_Imaging_SoapDeinit);
    // Checks the init result itself instead of calling Open, and puts the credentials on just
    // before the move, after the options query has had its own round trip on another context.
    if (stCtx.InitResult() != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to init soap");
        return stCtx.InitResult();
    }
    if (pstRange->u32FocusFlag == 0)
        GetMoveOption(pszImagingUrl, pstRange, pszVideoSourceToken, pszUser, pszPasswd);
    // Half of the sum is the middle of the speed range: 1 to 7 gives 4.
    float fSpeed = (pstRange->stFocusSpeed.fMin + pstRange->stFocusSpeed.fMax) * 0.5f;
    // A symmetric range such as -1 to 1 has its middle at 0, which would not move the lens, and so
    // do speeds that were never filled in. Both use 1 instead.
    if (fSpeed == 0.0f)
        fSpeed = 1.0f;
    // Direction 1 is the negative speed, which in ONVIF moves the focus nearer; every other value
    // keeps the sign of the middle speed.
    if (u32Direction == 1)
        fSpeed = -fSpeed;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Get();
    __OAG_Onvif_Imaging_SoapAuth(pstSoap, pszUser, pszPasswd);
    // Request, focus record and speed are chained by pointers to locals of this function, so they
    // must stay in scope until the call returns. Only the continuous form of the move is filled.
    struct tt__ContinuousFocus stCont = {fSpeed};
    struct tt__FocusMove stFocus = {&stCont};
    struct _timg__Move stReq = {soap_strdup(pstSoap, pszVideoSourceToken), &stFocus};
    struct _timg__MoveResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___timg__Move(pstSoap, pszImagingUrl, nullptr, &stReq, &stRsp); })) {
        __OAG_Onvif_Imaging_SoapError(pstSoap, "Failed to soap_call___timg__Move");
        return BP_E_GENERAL;
    }
    return 0;
}

// Ends a focus movement started by Move. pstRange has to be non-null but is not read beyond that
// check.
uint32_t OAG_Onvif_Imaging_Stop(const char *pszImagingUrl, const OAG_ONVIF_IMAGING_RANGE_S *pstRange,
                                const char *pszVideoSourceToken, const char *pszUser, const char *pszPasswd)
{
    if (BadArgs(pszImagingUrl, pszVideoSourceToken, pszUser, pszPasswd) || !pstRange) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid param");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Imaging_SoapInit, __OAG_Onvif_Imaging_SoapDeinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap");
    if (!pstSoap)
        return stCtx.InitResult();
    struct _timg__Stop stReq = {soap_strdup(pstSoap, pszVideoSourceToken)};
    struct _timg__StopResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___timg__Stop(pstSoap, pszImagingUrl, nullptr, &stReq, &stRsp); })) {
        __OAG_Onvif_Imaging_SoapError(pstSoap, "Failed to soap_call___timg__Stop");
        return BP_E_GENERAL;
    }
    return 0;
}

// Asks the camera to go back to its own image defaults. The resulting values are not returned, so
// a caller that shows them has to read the settings afterwards.
uint32_t OAG_Onvif_Imaging_SetDefault(const char *pszPlusUrl, const char *pszVideoSourceToken, const char *pszUser,
                                      const char *pszPasswd)
{
    if (BadArgs(pszPlusUrl, pszVideoSourceToken, pszUser, pszPasswd)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Imaging_SoapInit, __OAG_Onvif_Imaging_SoapDeinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Init stDevSoap fail.");
    if (!pstSoap)
        return stCtx.InitResult();
    struct _tpl__SetImagingSettingDefault stReq = {soap_strdup(pstSoap, pszVideoSourceToken)};
    struct _tpl__SetImagingSettingDefaultResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__SetImagingSettingDefault(pstSoap, pszPlusUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set default, OnvifPlusURL:%s.", pszPlusUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

// Takes one scene code, not a mask: two codes joined together match no row and are refused. The
// current scene is read first because the request is addressed by the scene token found there, not
// by the video source token.
uint32_t OAG_Onvif_Imaging_SetScene(const char *pszPlusUrl, const char *pszVideoSourceToken, const char *pszUser,
                                    const char *pszPasswd, uint32_t u32Scene)
{
    if (BadArgs(pszPlusUrl, pszVideoSourceToken, pszUser, pszPasswd)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Imaging_SoapInit, __OAG_Onvif_Imaging_SoapDeinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Init stDevSoap fail.");
    if (!pstSoap)
        return stCtx.InitResult();
    struct _tpl__GetCurrentSceneTypeResponse stCur = {};
    if (!ReadScene(pstSoap, pszPlusUrl, pszVideoSourceToken, &stCur))
        return BP_E_GENERAL;
    const SceneRow *pstRow = nullptr;
    // Runs through the whole table, so a code listed twice would resolve to its last row, whereas
    // SceneCodeOfName returns the first match. Codes and names should therefore each stay unique.
    for (const SceneRow &row : kScenes)
        if (row.u32Code == u32Scene)
            pstRow = &row;
    if (!pstRow) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Scenetype:%u is error, OnvifPlusURL:%s.", u32Scene, pszPlusUrl);
        return BP_E_GENERAL;
    }
    __OAG_Onvif_Imaging_SoapAuth(pstSoap, pszUser, pszPasswd);
    // Type and name go out together. For "WDR" the type is 0, the same as for "Custom", so the
    // name is what carries the choice.
    struct _tpl__SetCurrentSceneType stReq = {soap_strdup(pstSoap, stCur.CurrentSceneToken), pstRow->s32Type,
                                              soap_strdup(pstSoap, pstRow->pszName)};
    struct _tpl__SetCurrentSceneTypeResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__SetCurrentSceneType(pstSoap, pszPlusUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set scene, OnvifPlusURL:%s.", pszPlusUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

// Reports the current scene as a code, going by the name if the reply has one and by the type
// number otherwise. The output is written only on success.
uint32_t OAG_Onvif_Imaging_GetScene(const char *pszPlusUrl, const char *pszVideoSourceToken, const char *pszUser,
                                    const char *pszPasswd, uint32_t *pu32Scene)
{
    if (BadArgs(pszPlusUrl, pszVideoSourceToken, pszUser, pszPasswd) || !pu32Scene) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Imaging_SoapInit, __OAG_Onvif_Imaging_SoapDeinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Init stDevSoap fail.");
    if (!pstSoap)
        return stCtx.InitResult();
    struct _tpl__GetCurrentSceneTypeResponse stCur = {};
    if (!ReadScene(pstSoap, pszPlusUrl, pszVideoSourceToken, &stCur))
        return BP_E_GENERAL;
    uint32_t u32Code = 0;
    // A name that is present but unknown ends in an error; the type is not tried as a second
    // chance, since type 0 stands for several scenes.
    if (stCur.SceneName) {
        u32Code = SceneCodeOfName(stCur.SceneName);
        if (u32Code == 0) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the SceneType:%s is undefined, OnvifPlusURL:%s.", stCur.SceneName,
                    pszPlusUrl);
            return BP_E_GENERAL;
        }
    } else {
        // A missing type becomes -1 and falls into the same range check as a bad one. The check
        // also bounds the shift below, where type 3 gives code 8.
        const int s32Type = stCur.SceneType ? *stCur.SceneType : -1;
        if (s32Type < 0 || s32Type > 7) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Scenetype:%u is undefined, OnvifPlusURL:%s.", unsigned(s32Type),
                    pszPlusUrl);
            return BP_E_GENERAL;
        }
        u32Code = 1u << s32Type;
    }
    *pu32Scene = u32Code;
    return 0;
}

// Collects the scenes the camera offers into one mask, from the list of names if there is one and
// otherwise from the list of types. Unknown entries are logged and left out, so success with a
// mask of 0 is possible when no entry was recognised.
uint32_t OAG_Onvif_Imaging_GetSceneOptions(const char *pszPlusUrl, const char *pszVideoSourceToken,
                                           const char *pszUser, const char *pszPasswd, uint32_t *pu32SceneMask)
{
    if (BadArgs(pszPlusUrl, pszVideoSourceToken, pszUser, pszPasswd) || !pu32SceneMask) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Imaging_SoapInit, __OAG_Onvif_Imaging_SoapDeinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Init stDevSoap fail.");
    if (!pstSoap)
        return stCtx.InitResult();
    struct _tpl__GetSceneTypeOptions stReq = {soap_strdup(pstSoap, pszVideoSourceToken)};
    struct _tpl__GetSceneTypeOptionsResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__GetSceneTypeOptions(pstSoap, pszPlusUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get scene type options, OnvifPlusURL:%s.", pszPlusUrl);
        return BP_E_GENERAL;
    }
    if (!stRsp.SceneTypeOptions) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "SceneTypeOptions field is empty, OnvifPlusURL:%s.", pszPlusUrl);
        return BP_E_GENERAL;
    }
    const struct tplt__SceneTypeOptions &stOpt = *stRsp.SceneTypeOptions;
    uint32_t u32Mask = 0;
    if (stOpt.__sizeSceneName != 0 && stOpt.SceneName) {
        const uint8_t u8Num = static_cast<uint8_t>(stOpt.__sizeSceneName);
        for (uint8_t i = 0; i < u8Num; i++) {
            const char *pszName = stOpt.SceneName[i];
            // A null entry ends the reading of the list, but the scenes gathered before it are
            // kept and still returned.
            if (!pszName) {
                OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "the SceneType[%u] is error, OnvifPlusURL:%s.", unsigned(i),
                        pszPlusUrl);
                break;
            }
            uint32_t u32Code = SceneCodeOfName(pszName);
            // The unknown name's code of 0 may go on to the OR below, where it changes nothing.
            if (u32Code == 0)
                OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "the SceneType:%s is undefined, OnvifPlusURL:%s.", pszName,
                        pszPlusUrl);
            u32Mask |= u32Code;
        }
    } else if (stOpt.__sizeSceneType != 0 && stOpt.SceneType) {
        const uint8_t u8Num = static_cast<uint8_t>(stOpt.__sizeSceneType);
        for (uint8_t i = 0; i < u8Num; i++) {
            // Types 1, 3 and 9 give 2 | 8 = 10, with the 9 only logged.
            const int s32Type = stOpt.SceneType[i];
            if (s32Type >= 0 && s32Type <= 7)
                u32Mask |= 1u << s32Type;
            else
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the SceneType:%u is undefined, OnvifPlusURL:%s.",
                        unsigned(s32Type), pszPlusUrl);
        }
    } else {
        // Reached when neither list has entries. This is an error and leaves the caller's mask
        // untouched, unlike a list holding only unknown scenes.
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "SceneType num is 0, OnvifPlusURL:%s.", pszPlusUrl);
        return BP_E_GENERAL;
    }
    *pu32SceneMask = u32Mask;
    return 0;
}
