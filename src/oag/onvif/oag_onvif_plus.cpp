/*
 * Private-extension client (tpl): named commands with "true"/"false"
 * values (detections, their arming plans), the camera's alarm inputs, its
 * UPnP mapping, the disconnect store, its upgrade status, its private
 * services and the abilities that depend on its extension version.
 */
#include <strings.h>

#include <cstring>

#include "src/conf/conf_boolean.h"
#include "src/oag/onvif/oag_onvif_internal.h"

namespace {

// One row per plan kind, the row's position being the kind number that callers pass in.
// PlanCommand picks one of the two names, and a null there makes it refuse the request before
// anything is sent.
struct PlanRow {
    const char *pszEnable;
    const char *pszFull; /* null: no full-week plan */
};

/* By OAG_PLUS_PLAN_TYPE_E. */
const PlanRow kPlans[] = {
    {"video_lost_enable_plan", "video_lost_full_plan"},
    {"motion_enable_plan", "motion_full_plan"},
    {"tamper_enable_plan", "tamper_full_plan"},
    {"input_enable_plan", "input_full_plan"},
    {"sound_enable_plan", "sound_full_plan"},
    {"smartalarm_snapshot_switch", nullptr},
    {"cross_line_enable_plan", "cross_line_full_plan"},
    {"introsion_zone_enable_plan", "introsion_zone_full_plan"},
    {"face_detect_enable_plan", "face_detect_full_plan"},
    {"people_count_enable_plan", "people_count_full_plan"},
};
// Taken from the table itself, so a new row widens the accepted range by one; with the ten rows
// here, kinds 0 to 9 pass and 10 is refused.
constexpr uint32_t kPlanNum = sizeof(kPlans) / sizeof(kPlans[0]);
// Must stay equal to the position of the "input_..." row in kPlans. If rows are inserted before it
// or reordered, the input number would be appended to the wrong command.
constexpr uint32_t kPlanInput = 3;

// Exactly 1 means on; any other number, 2 for instance, is sent as "false".
// OAG_Onvif_Plus_EnableUPNP differs, as it takes any nonzero switch as on.
const char *SwitchText(uint32_t u32Switch) { return u32Switch == 1 ? "true" : "false"; }

/* The command of a plan kind (an input's carries its number); false for
 * an unknown kind or a kind without that command. */
bool PlanCommand(uint32_t u32Kind, uint32_t u32Input, bool bFull, char szCmd[64])
{
    // The range check has to come before the table is indexed. szCmd is left unwritten on both
    // false returns, so callers must not read it then.
    if (u32Kind >= kPlanNum)
        return false;
    const char *pszBase = bFull ? kPlans[u32Kind].pszFull : kPlans[u32Kind].pszEnable;
    // Kind 5 has no full-week command, so asking for it with bFull set ends here, while its enable
    // command still works.
    if (!pszBase)
        return false;
    // Inputs have one command each, formed by adding the number directly to the name: kind 3 with
    // input 2 and bFull false gives "input_enable_plan2". For the other kinds u32Input is ignored.
    if (u32Kind == kPlanInput)
        snprintf(szCmd, 64, "%s%u", pszBase, u32Input);
    else
        OAG_Onvif_CopyText(szCmd, 64, pszBase);
    return true;
}

} // namespace

// Sends one named command with a text value for the given token; the plan, tamper and motion
// metadata setters all end here. The reply's content is not looked at, so 0 means that the call
// succeeded, not that the new value was read back.
uint32_t __OAG_Onvif_Plus_SendCommand(const char *pszUrl, const char *pszToken, const char *pszUser,
                                      const char *pszPasswd, const char *pszCmd, const char *pszValue)
{
    // Token and command must be non-empty, but the value need only be non-null: an empty value is
    // passed on to the camera.
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken || pszToken[0] == '\0' || !pszCmd || pszCmd[0] == '\0' ||
        !pszValue) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (!pstSoap)
        return BP_E_NOMEM;
    // The members are filled by position: token, command, value. The soap_strdup copies belong to
    // the soap context's memory, so nothing is freed by hand here.
    struct _tpl__SendCommand stReq = {soap_strdup(pstSoap, pszToken), soap_strdup(pstSoap, pszCmd),
                                      soap_strdup(pstSoap, pszValue)};
    struct _tpl__SendCommandResponse stRsp = {};
    // A nonzero result from OAG_Onvif_Call is a failure. The lambda captures by reference, so the
    // request and reply structs must stay in scope until the call returns.
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__SendCommand(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to call SendCommand, cmd=%s, token=%s, url=%s", pszCmd, pszToken, pszUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

// Turns a plan kind into its enable command and sends the switch as text: kind 1 with switch 1
// sends "motion_enable_plan" with "true". u32Input matters for kind 3 alone.
uint32_t OAG_Onvif_Plus_EnablePlan(const char *pszUrl, const char *pszToken, const char *pszUser,
                                   const char *pszPasswd, uint32_t u32Kind, uint32_t u32Input, uint32_t u32Switch)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken || pszToken[0] == '\0')
        return BP_E_PARAM;
    char szCmd[64];
    // The kind is settled before any request goes out, so an unknown one costs no network traffic
    // and comes back as BP_E_PARAM.
    if (!PlanCommand(u32Kind, u32Input, false, szCmd)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param enPlanType[%u].", u32Kind);
        return BP_E_PARAM;
    }
    // The result is handed back unchanged, so a caller can tell BP_E_PARAM, BP_E_NOMEM and
    // BP_E_GENERAL apart, although the log line below carries BP_E_GENERAL for each of them.
    uint32_t u32Ret = __OAG_Onvif_Plus_SendCommand(pszUrl, pszToken, pszUser, pszPasswd, szCmd, SwitchText(u32Switch));
    if (u32Ret)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to enable alarm plan, ret=%u, url=%s", u32Ret, pszUrl);
    return u32Ret;
}

// Same path as OAG_Onvif_Plus_EnablePlan, but with the table's full-week name: kind 0 with switch
// 0 sends "video_lost_full_plan" with "false". Kind 5 has no such name and returns BP_E_PARAM.
uint32_t OAG_Onvif_Plus_SetFullPlan(const char *pszUrl, const char *pszToken, const char *pszUser,
                                    const char *pszPasswd, uint32_t u32Kind, uint32_t u32Input, uint32_t u32Switch)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken || pszToken[0] == '\0')
        return BP_E_PARAM;
    char szCmd[64];
    if (!PlanCommand(u32Kind, u32Input, true, szCmd)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param enPlanType[%u]", u32Kind);
        return BP_E_PARAM;
    }
    uint32_t u32Ret = __OAG_Onvif_Plus_SendCommand(pszUrl, pszToken, pszUser, pszPasswd, szCmd, SwitchText(u32Switch));
    if (u32Ret)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to enable alarm  full plan, ret=%u, url=%s.", u32Ret, pszUrl);
    return u32Ret;
}

// Reads back the command that OAG_Onvif_Plus_EnablePlan writes. The first four letters of the
// answer are compared without regard to case, so "TRUE" gives 1, while "false" or "1" gives 0. The
// output is written on success alone and otherwise keeps the caller's value.
uint32_t OAG_Onvif_Plus_GetCommandEnable(const char *pszUrl, const char *pszToken, const char *pszUser,
                                         const char *pszPasswd, uint32_t u32Kind, uint32_t u32Input,
                                         uint32_t *pu32Enable)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken || pszToken[0] == '\0' || !pu32Enable) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input null param.");
        return BP_E_PARAM;
    }
    char szCmd[64];
    // Passing false selects the enable name, so the state of a full-week plan cannot be asked for
    // through this function.
    if (!PlanCommand(u32Kind, u32Input, false, szCmd)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param commandType[%d].", int(u32Kind));
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (!pstSoap)
        return BP_E_NOMEM;
    struct _tpl__GetCommand stReq = {soap_strdup(pstSoap, pszToken), soap_strdup(pstSoap, szCmd)};
    struct _tpl__GetCommandResponse stRsp = {};
    // A reply without a value counts as a failure too, since there would be nothing to compare.
    // The order matters: the reply is inspected once the call itself has succeeded.
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__GetCommand(pstSoap, pszUrl, nullptr, &stReq, &stRsp); }) ||
        !stRsp.Value) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get command %s, url=%s", szCmd, pszUrl);
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get command enable, ret=%u, url=%s", 112u, pszUrl);
        return BP_E_GENERAL;
    }
    *pu32Enable = strncasecmp(stRsp.Value, "true", 4) == 0 ? 1 : 0;
    return 0;
}

// Switches the detection itself with the fixed command "tamper_enable", which is separate from the
// arming plan "tamper_enable_plan" in kPlans. An empty token passes the check here but is refused
// by __OAG_Onvif_Plus_SendCommand, again with BP_E_PARAM.
uint32_t OAG_Onvif_Plus_EnableTamperProof(const char *pszUrl, const char *pszToken, const char *pszUser,
                                          const char *pszPasswd, uint32_t u32Switch)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken)
        return BP_E_PARAM;
    uint32_t u32Ret =
        __OAG_Onvif_Plus_SendCommand(pszUrl, pszToken, pszUser, pszPasswd, "tamper_enable", SwitchText(u32Switch));
    if (u32Ret)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to enable tamper proof, url=%s", pszUrl);
    return u32Ret;
}

// Works like the tamper switch, with the fixed command "motion_metadata" and no plan kind. The
// switch must be exactly 1 to turn it on.
uint32_t OAG_Onvif_Plus_EnableMotionsMetadata(const char *pszUrl, const char *pszToken, const char *pszUser,
                                              const char *pszPasswd, uint32_t u32Switch)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken)
        return BP_E_PARAM;
    uint32_t u32Ret =
        __OAG_Onvif_Plus_SendCommand(pszUrl, pszToken, pszUser, pszPasswd, "motion_metadata", SwitchText(u32Switch));
    if (u32Ret)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to enable motions metadata, url=%s", pszUrl);
    return u32Ret;
}

// Reads the camera's mapping, changes its enable member and writes the whole structure back, so
// the other settings go back as they were received. If the camera is already in the wanted state,
// it returns 0 without a write.
uint32_t OAG_Onvif_Plus_EnableUPNP(const char *pszUrl, const char *pszUser, const char *pszPasswd, uint32_t u32Switch)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd))
        return BP_E_PARAM;
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (!pstSoap)
        return BP_E_NOMEM;
    struct _tpl__GetUpnpMapInfo stGet = {};
    struct _tpl__GetUpnpMapInfoResponse stGetRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__GetUpnpMapInfo(pstSoap, pszUrl, nullptr, &stGet, &stGetRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get upnp map info, url=%s", pszUrl);
        return BP_E_GENERAL;
    }
    // Without the current mapping there is nothing to change and send back, so an empty reply is
    // an error and not taken as "off".
    if (!stGetRsp.UpnpMapInfo) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid upnp map infos, url=%s", pszUrl);
        return BP_E_GENERAL;
    }
    // Both sides are reduced to 0 or 1 before they are compared. A switch of 5 against a camera
    // value of 1 becomes 1 against 1, and no write follows.
    uint32_t u32Now = stGetRsp.UpnpMapInfo->Enable ? 1 : 0;
    uint32_t u32Want = u32Switch ? 1 : 0;
    if (u32Now == u32Want)
        return 0;
    stGetRsp.UpnpMapInfo->Enable = int(u32Want);
    // The same context now carries a second request, so the credentials are put on it again before
    // the call.
    OAG_SOAP_PUB_SetAuth(pstSoap, pszUser, pszPasswd);
    // The request points at the structure from the first reply, which lives in the context's
    // memory; the context must therefore stay open until the write has finished.
    struct _tpl__SetUpnpMapInfo stSet = {stGetRsp.UpnpMapInfo};
    struct _tpl__SetUpnpMapInfoResponse stSetRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__SetUpnpMapInfo(pstSoap, pszUrl, nullptr, &stSet, &stSetRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to set upnp map info, url=%s", pszUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

// Hands on the camera's status number as it is, with no mapping to codes of this program. The
// output is untouched on failure.
uint32_t OAG_Onvif_Plus_GetUpdateStatus(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                        uint32_t *pu32Status)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pu32Status)
        return BP_E_PARAM;
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (!pstSoap)
        return BP_E_NOMEM;
    struct _tpl__GetHttpUpdateStatus stReq = {};
    struct _tpl__GetHttpUpdateStatusResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__GetHttpUpdateStatus(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get http update status, url=%s", pszUrl);
        return BP_E_GENERAL;
    }
    *pu32Status = uint32_t(stRsp.Status);
    return 0;
}

// Fills the caller's array in the order the camera lists its inputs. The number of entries filled
// is not returned, so the caller should preset the array in order to recognise the ones left
// untouched.
uint32_t OAG_Onvif_Plus_GetDigitalInputs(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                         OAG_ALARM_IN_INFO_S *pstInputs, uint32_t u32Num)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstInputs)
        return BP_E_PARAM;
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (!pstSoap)
        return BP_E_NOMEM;
    struct _tpl__GetDigitalInputs stReq = {};
    struct _tpl__GetDigitalInputsResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__GetDigitalInputs(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get digital inputs, url=%s", pszUrl);
        return BP_E_GENERAL;
    }
    const struct tplt__DigitalInputList *pstList = stRsp.DigitalInputs;
    // A missing list is an error, whereas a list with no entries passes the loop below and returns
    // 0 with nothing written.
    if (!pstList) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid DigitalInput, pointer is null, url=%s", pszUrl);
        return BP_E_GENERAL;
    }
    // Stops at the shorter of the two lengths: with u32Num 4 and two inputs in the reply, entries
    // 0 and 1 are written and 2 and 3 keep their content.
    for (uint32_t i = 0; i < u32Num && int(i) < pstList->__sizeInput && pstList->Input; i++) {
        const struct tplt__DigitalInput &stIn = pstList->Input[i];
        pstInputs[i].u8Enable = stIn.Enable == 1 ? 1 : 0;
        // The camera's 0 becomes 2 and any other value becomes 1. OAG_Onvif_Plus_SetDigitalInput
        // goes the opposite way, sending 1 for a RunMode of 1 and 0 for anything else.
        pstInputs[i].u8Type = stIn.Type == 0 ? 2 : 1;
        // An input without a name leaves the caller's earlier text in place.
        if (stIn.Name)
            OAG_Onvif_CopyText(pstInputs[i].szName, sizeof(pstInputs[i].szName), stIn.Name);
    }
    return 0;
}

namespace {

/* The token of the n-th input (from 1) the device I/O service lists. */
bool InputTokenByIndex(const char *pszIoUrl, const char *pszUser, const char *pszPasswd, uint32_t u32Index,
                       char szToken[64])
{
    // The lookup goes to the standard ONVIF device I/O service (tmd) at its own address, unlike
    // the private tpl calls around it, and uses a context of its own.
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (!pstSoap)
        return false;
    struct _tmd__GetDigitalInputs stReq = {};
    struct _tmd__GetDigitalInputsResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tmd__GetDigitalInputs(pstSoap, pszIoUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get digital inputs, uri=%s", pszIoUrl);
        return false;
    }
    if (!stRsp.DigitalInputs) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid DigitalInputs, pointer is null");
        return false;
    }
    // Numbers start at 1, so 0 must be refused before 1 is subtracted, or the unsigned index would
    // wrap. With two inputs listed, 1 and 2 are accepted and 3 is refused. The token is looked at
    // last, once the index is known to be in range.
    if (u32Index == 0 || u32Index > uint32_t(stRsp.__sizeDigitalInputs) || !stRsp.DigitalInputs[u32Index - 1].token)
        return false;
    // The array parameter is really a pointer, so sizeof would not give its length; the 64 must
    // match the caller's buffer.
    OAG_Onvif_CopyText(szToken, 64, stRsp.DigitalInputs[u32Index - 1].token);
    return true;
}

} // namespace

// Needs two services: the input's token is looked up by number at pszIoUrl, then the setting goes
// to the private service at pszUrl. A failed lookup, context or call returns BP_E_GENERAL, and no
// setting is sent without a token.
uint32_t OAG_Onvif_Plus_SetDigitalInput(const char *pszUrl, const char *pszIoUrl, const char *pszUser,
                                        const char *pszPasswd, const CFG_SWITCH_IN_S *pstCfg)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszIoUrl || pszIoUrl[0] == '\0' || !pstCfg) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return BP_E_PARAM;
    }
    char szToken[64] = {0};
    if (!InputTokenByIndex(pszIoUrl, pszUser, pszPasswd, pstCfg->stResCode.u8ChlID, szToken)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get input token by idx, url=%s", pszIoUrl);
        return BP_E_GENERAL;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (!pstSoap)
        return BP_E_GENERAL;
    // Filled by position: token, type, enable. Both numbers are narrowed to 0 or 1, and anything
    // other than exactly 1 is sent as 0.
    struct _tpl__SetDigitalInputConfiguration stReq = {soap_strdup(pstSoap, szToken), pstCfg->stBody.RunMode == 1 ? 1 : 0,
                                                       pstCfg->stBody.bIsEnable == 1 ? 1 : 0};
    struct _tpl__SetDigitalInputConfigurationResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__SetDigitalInputConfiguration(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to set digital alarm input, uri=%s", pszUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

// Sends one configuration that joins a video source, a video encoder and a single server address.
// Both tokens must be non-empty, while the address may be empty but not null.
uint32_t OAG_Onvif_Plus_SetDisconnectStore(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                           const char *pszSrcToken, const char *pszAddr, const char *pszEncToken)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszSrcToken || pszSrcToken[0] == '\0' || !pszAddr ||
        !pszEncToken || pszEncToken[0] == '\0') {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input is invalid.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap.");
    if (!pstSoap)
        return BP_E_GENERAL;
    // The address member is an array of strings, so even one address needs a pointer array around
    // it. It is taken from the context's memory like the strings and needs no separate free.
    auto **ppszAddr = static_cast<char **>(soap_malloc(pstSoap, sizeof(char *)));
    if (!ppszAddr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to soap_malloc.");
        return BP_E_NOMEM;
    }
    ppszAddr[0] = soap_strdup(pstSoap, pszAddr);
    struct tplt__DisconnectStoreConfiguration stCfg = {};
    stCfg.VideoSourceToken = soap_strdup(pstSoap, pszSrcToken);
    stCfg.__sizeServerAddress = 1;
    stCfg.ServerAddress = ppszAddr;
    stCfg.VideoEncoderToken = soap_strdup(pstSoap, pszEncToken);
    // The request refers to the local stCfg instead of copying it, so stCfg must outlive the call
    // below.
    struct _tpl__SetDisconnectStoreConfiguration stReq = {&stCfg};
    struct _tpl__SetDisconnectStoreConfigurationResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] {
        return soap_call___tpl__SetDisconnectStoreConfiguration(pstSoap, pszUrl, nullptr, &stReq, &stRsp);
    });
    if (s32Err) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to set disconnect store, soap err:%d, url=%s.", s32Err, pszUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

// Reads the private service's abilities into flags. Flags are set to 1 but not cleared here, so
// the caller must zero the structure first or old flags will remain.
uint32_t OAG_Onvif_Plus_GetServices(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                    OAG_PLUS_SERVICE_CAP_S *pstCap)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstCap)
        return BP_E_PARAM;
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (!pstSoap)
        return BP_E_NOMEM;
    struct _tpl__GetServiceCapabilities stReq = {};
    struct _tpl__GetServiceCapabilitiesResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__GetServiceCapabilities(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to call GetServiceCapabilities, url=%s", pszUrl);
        return BP_E_GENERAL;
    }
    const struct tplt__ServiceCapabilities *pstAns = stRsp.Capabilities;
    // An answer without capabilities gives BP_E_NULL, which lets the caller tell it from a failed
    // call with BP_E_GENERAL.
    if (!pstAns) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NULL, "ONVIF PLUS Service Capabilities is NULL, url=%s", pszUrl);
        return BP_E_NULL;
    }
    // Pairs each optional member of the reply with the flag it sets; a further ability needs just
    // another row. A null pointer means that the camera did not send the member, and it is treated
    // like any value other than 1: the flag stays as it was.
    const struct {
        const int *ps32Member;
        uint32_t *pu32Flag;
    } kRead[] = {{pstAns->Ability3, &pstCap->u32FlagA}, {pstAns->Ability4, &pstCap->u32FlagB},
                 {pstAns->Ability6, &pstCap->u32FlagC}, {pstAns->Ability7, &pstCap->u32FlagD},
                 {pstAns->Ability8, &pstCap->u32FlagE}};
    for (const auto &st : kRead)
        if (st.ps32Member && *st.ps32Member == 1)
            *st.pu32Flag = 1;
    return 0;
}

// Works out two abilities from the extension version without contacting the camera. Below 1.11 the
// configurable flag depends on s32Value, with -1 meaning no; from 1.11 on both abilities are
// granted whatever s32Value is.
void OAG_Onvif_Plus_GetIPCShowUpgradeCap(int32_t s32Major, int32_t s32Minor, int32_t s32Value,
                                         OAG_PLUS_ENC_CAP_S *pstCap)
{
    if (!pstCap)
        return;
    // For example, version 1.10 with value -1 gives 0 and 0, version 1.10 with value 3 gives 1 and
    // 0, and version 1.11 with value -1 gives 1 and 1.
    if (OAG_Onvif_CompareVersion(s32Major, s32Minor, 1, 11) < 0) {
        pstCap->u8CanBeCfg = s32Value != -1 ? 1 : 0;
        pstCap->u8ImageFormatCap = 0;
    } else {
        pstCap->u8CanBeCfg = 1;
        pstCap->u8ImageFormatCap = 1;
    }
    OAG_LOG(BP_LOG_DETAIL, 0, "IPC Plus version(%d,%d), u8CanBeCfg=%u, u8ImageFormatCap=%u", s32Major, s32Minor,
            pstCap->u8CanBeCfg, pstCap->u8ImageFormatCap);
}
