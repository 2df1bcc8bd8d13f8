/*
 * The private extension's PTZ programs: tracks (recorded head paths), the
 * guard position (where the head returns after an idle time) and PTZ areas
 * (zoom into, out of, or centre on a part of the picture).
 */
#include <cstdio>
#include <cstring>

#include "src/oag/onvif/oag_onvif_internal.h"
#include "src/oag/onvif/oag_onvif_ptz_internal.h"

namespace {

// Stands in TargetToken for a guard without a target: the largest unsigned 32-bit number, written
// as text. TransGuardIdx2Token gives it out for index 0 and also for a slot whose stored token is
// empty.
const char *const kNoTarget = "4294967295";
// The position in this table is the mode number kept in u32Mode and the bit number set in
// u32GuardModes, so the order is fixed: 0 preset, 1 tour, 2 track. TransGuardIdx2Token and
// TransGuardToken2Idx choose their token table by the same numbers; a mode added here needs a
// branch in both and a higher kGuardModeNum.
const char *const kGuardModes[] = {"PresetGuard", "PresetTourGuard", "TrackGuard"};
constexpr uint32_t kGuardModeNum = 3;
// One past the last valid mode, so it must stay equal to kGuardModeNum. A guard read with this
// mode cannot be written back, since OAG_Onvif_SetPtzGuardInfo refuses modes from kGuardModeNum
// up.
constexpr uint32_t kUnknownMode = 3;

// The order of the tests matters: pstPtz is checked before its token is read. An empty profile
// token counts as missing because the track requests name the profile by it.
bool TrackArgsBad(const char *pszUrl, const OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd)
{
    return OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstPtz || pstPtz->szProfileToken[0] == '\0';
}

/* OperateTrack and OperateTrackRecord: command 1 starts (operation 0),
 * 2 stops (operation 1). */
template <typename Req, typename Rsp>
uint32_t TrackCommand(const char *pszUrl, OAG_ONVIF_PTZ_PROFILE_S *pstPtz, uint32_t u32Cmd, const char *pszUser,
                      const char *pszPasswd, uint32_t u32Slot, bool bRecord,
                      int (*pfnCall)(struct soap *, const char *, const char *, Req *, Rsp *))
{
    // Slot 0 is the only one let through, which also keeps the aszTrackToken[u32Slot] reads below
    // inside the table.
    if (TrackArgsBad(pszUrl, pstPtz, pszUser, pszPasswd) || u32Slot != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // In this file the token is written by OAG_Onvif_GetTracks and OAG_Onvif_CreateTrack. While
    // the slot is empty there is no track to name, so no request is sent.
    if (pstPtz->aszTrackToken[u32Slot][0] == '\0') {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The profile[%s] trackroute[%u]'s token is null.", pstPtz->szProfileToken,
                u32Slot);
        return BP_E_PARAM;
    }
    // Refusing other commands here lets the request below treat everything that is not 1 as a
    // stop. The result is the general failure code, not BP_E_PARAM as for the checks above.
    if (u32Cmd != 1 && u32Cmd != 2) {
        if (bRecord)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input track record operation[%u].", u32Cmd);
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input track operate operation[%u].", u32Cmd);
        return BP_E_FAILED;
    }
    // The init and deinit functions are handed over as a pair and stCtx lives until the function
    // ends, so the returns below do no cleanup of their own.
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "OAG_Onvif_Ptz_Soap_Init fail.");
    if (!pstSoap)
        return BP_E_FAILED;
    // The braces fill the members in order: profile token, track token, operation. Both request
    // types must keep that layout for this template to serve them. The string copies belong to the
    // context.
    Req stReq = {soap_strdup(pstSoap, pstPtz->szProfileToken), soap_strdup(pstSoap, pstPtz->aszTrackToken[u32Slot]),
                 u32Cmd == 1 ? 0 : 1};
    Rsp stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return pfnCall(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        if (bRecord)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                    "Failed to operate tracktoken[%s]'s record command[%u], errcode is:[%ld].",
                    pstPtz->aszTrackToken[u32Slot], u32Cmd, long(s32Err));
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to operate tracktoken[%s]'s command[%u], errcode is:[%ld].",
                    pstPtz->aszTrackToken[u32Slot], u32Cmd, long(s32Err));
        return BP_E_FAILED;
    }
    return 0;
}

/* The target token of a guard: "4294967295" for none. 0 or 102. */
uint32_t TransGuardIdx2Token(const OAG_ONVIF_PTZ_PROFILE_S *pstPtz, uint32_t u32Mode, uint32_t u32Idx,
                             const char **ppszToken)
{
    // Stays null unless a branch accepts the mode and index together, so the one test below
    // catches an unknown mode and an index past the table alike. Indexes are slot + 1: mode 1 with
    // index 3 gives aszTourToken[2], while mode 2 with index 2 matches nothing and fails.
    const char *pszToken = nullptr;
    // Tested before the mode, so "no target" is accepted with whatever mode is given, and u32Idx -
    // 1 in the later branches cannot wrap below zero.
    if (u32Idx == 0)
        pszToken = kNoTarget;
    else if (u32Mode == 0 && u32Idx <= 256)
        pszToken = pstPtz->aszPresetToken[u32Idx - 1];
    else if (u32Mode == 1 && u32Idx <= 4)
        pszToken = pstPtz->aszTourToken[u32Idx - 1];
    else if (u32Mode == 2 && u32Idx == 1)
        pszToken = pstPtz->aszTrackToken[0];
    if (!pszToken) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid Guard Mode:%u, or Invalid Guard Index:%u.", u32Mode, u32Idx);
        return BP_E_PARAM;
    }
    *ppszToken = pszToken[0] != '\0' ? pszToken : kNoTarget;
    return 0;
}

/* The index (slot + 1) of the camera's target token in the mode's table. */
void TransGuardToken2Idx(const OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszToken, OAG_ONVIF_PTZ_GUARD_S *pstGuard)
{
    // This function has no result to return. On each failing path it only logs, and u32Index keeps
    // the value it had on entry.
    if (!pszToken) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input param.");
        return;
    }
    // A pointer to rows of 32 characters lets one loop search all three tables; a table with
    // another row length would not compile here. u32Num is the loop's only bound, so it must be
    // the row count of the table chosen beside it.
    const char(*paszTable)[32] = nullptr;
    uint32_t u32Num = 0;
    switch (pstGuard->u32Mode) {
    case 0: paszTable = pstPtz->aszPresetToken; u32Num = 256; break;
    case 1: paszTable = pstPtz->aszTourToken; u32Num = 4; break;
    case 2: paszTable = pstPtz->aszTrackToken; u32Num = 1; break;
    default:
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Guard Mode:%u.", pstGuard->u32Mode);
        return;
    }
    /* An empty slot holds no token, so it never matches. */
    for (uint32_t i = 0; i < u32Num; i++)
        if (paszTable[i][0] != '\0' && strncmp(paszTable[i], pszToken, sizeof(paszTable[i])) == 0 &&
            strlen(pszToken) < sizeof(paszTable[i])) {
            // The strncmp stays within the 32-byte row, and the length test turns down a longer
            // camera token that merely agrees in its first 32 characters. A match in row 4 gives
            // index 5, which keeps 0 free for "no target".
            pstGuard->u32Index = i + 1;
            return;
        }
    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Can not Find Guard Token:%s, Guard Mode:%u.", pszToken, pstGuard->u32Mode);
}

// The comparison is exact, including case. pszMode must not be null; both callers test it first.
uint32_t GuardMode2Enum(const char *pszMode)
{
    for (uint32_t i = 0; i < kGuardModeNum; i++)
        if (strcmp(pszMode, kGuardModes[i]) == 0)
            return i;
    return kUnknownMode;
}

// pvA and pvB are whatever further pointers the caller needs to be set, tested only for null.
// GuardRead has one such pointer and passes it twice.
bool GuardArgsBad(const char *pszUrl, const char *pszUser, const char *pszPasswd, const char *pszProfile,
                  const void *pvA, const void *pvB)
{
    return OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszProfile || !pvA || !pvB;
}

/* A private request that carries only the profile token. */
template <typename Req, typename Rsp>
int ProfileOnlyCall(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszProfile,
                    int (*pfnCall)(struct soap *, const char *, const char *, Req *, Rsp *), Rsp *pstRsp)
{
    // The braces set the first member and zero the others, so this helper fits only request types
    // whose first member is the profile token.
    Req stReq = {soap_strdup(pstSoap, pszProfile)};
    return OAG_Onvif_Call(pstSoap, [&] { return pfnCall(pstSoap, pszUrl, nullptr, &stReq, pstRsp); });
}

/* The track requests' shared step in the caller's context: arguments,
 * context, the profile-only call (its error in *ps32Err). 0, 100, 102. */
template <typename Req, typename Rsp>
uint32_t TrackCall(OAG_OnvifLocalCtx &stCtx, const char *pszUrl, const OAG_ONVIF_PTZ_PROFILE_S *pstPtz,
                   const char *pszUser, const char *pszPasswd, const char *pszInitLog,
                   int (*pfnCall)(struct soap *, const char *, const char *, Req *, Rsp *), Rsp *pstRsp, int *ps32Err)
{
    // On this path, and when the context does not open, *ps32Err is not written. Callers therefore
    // set it to 0 beforehand and take a non-zero value as the sign that the request itself failed
    // and still needs its own log line.
    if (TrackArgsBad(pszUrl, pstPtz, pszUser, pszPasswd)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // The context is opened in the caller's object, not in a local one, because the reply's
    // pointers lead to memory gSOAP manages in that context and the caller reads them after this
    // function returns.
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, pszInitLog);
    if (!pstSoap)
        return BP_E_FAILED;
    *ps32Err = ProfileOnlyCall(pstSoap, pszUrl, pstPtz->szProfileToken, pfnCall, pstRsp);
    // The result is flattened to one failure code; the detailed gSOAP error goes out through
    // ps32Err for the caller's log.
    return *ps32Err ? 100 : 0;
}

/* The guard reads' shared step in the caller's shared context; a failed
 * call is printed in the words of the read (the options or the setting).
 * 0, 102, 104, 112. */
template <typename Req, typename Rsp>
uint32_t GuardRead(OAG_OnvifSharedCtx &stCtx, const char *pszUrl, const char *pszUser, const char *pszPasswd,
                   const char *pszProfile, const void *pvOut, bool bOptions,
                   int (*pfnCall)(struct soap *, const char *, const char *, Req *, Rsp *), Rsp *pstRsp)
{
    // This runs before the context is opened, so a bad argument costs no setup. The caller's
    // output is only tested here; the caller fills it from *pstRsp afterwards.
    if (GuardArgsBad(pszUrl, pszUser, pszPasswd, pszProfile, pvOut, pvOut)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object.", 104);
    if (!pstSoap)
        return BP_E_NOMEM;
    int s32Err = ProfileOnlyCall(pstSoap, pszUrl, pszProfile, pfnCall, pstRsp);
    // The error is printed here because the macro is given the context in which the call has just
    // failed. The caller needs to add nothing and just passes the code on.
    if (s32Err) {
        if (bOptions)
            OAG_SOAP_PRINT_ERR(pstSoap, "[err:%d]Failed to Get PTZ Guard Info Options, url=%s", s32Err, pszUrl);
        else
            OAG_SOAP_PRINT_ERR(pstSoap, "[err:%d]Failed to Get PTZ Guard Info, url=%s", s32Err, pszUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

} // namespace

/* ------------------------------------------------------------- tracks */

uint32_t OAG_Onvif_GetTrackOptions(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                   OAG_ONVIF_PTZ_PROFILE_S *pstPtz)
{
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    struct _tpl__GetTrackOptionsResponse stRsp = {};
    int s32Err = 0;
    uint32_t u32Ret = TrackCall(stCtx, pszUrl, pstPtz, pszUser, pszPasswd, "Init stPlusSoap fail.",
                                soap_call___tpl__GetTrackOptions, &stRsp, &s32Err);
    if (u32Ret) {
        // A non-zero s32Err means the arguments had passed TrackCall's test, so pstPtz can be read
        // for the message. For a bad argument pstPtz may be null, and TrackCall has already logged
        // that case.
        if (s32Err)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get profiletoken[%s]'s trackOptions, errcode is:[%ld].",
                    pstPtz->szProfileToken, long(s32Err));
        return u32Ret;
    }
    // Each level of the reply may be absent. Missing options or a missing maximum count as "not
    // supported", and the function still returns 0: a maximum of 0 gives 0, a maximum of 2 gives
    // 1.
    pstPtz->u32TrackSupported =
        stRsp.Options && stRsp.Options->MaximumNumberOfTracks && *stRsp.Options->MaximumNumberOfTracks > 0 ? 1 : 0;
    return 0;
}

// Keeps just the first track. A camera that reports three gives u8TrackNum 1 and the token of
// Track[0], in line with the single slot TrackCommand accepts.
uint32_t OAG_Onvif_GetTracks(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                             OAG_ONVIF_PTZ_PROFILE_S *pstPtz)
{
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    struct _tpl__GetTracksResponse stRsp = {};
    int s32Err = 0;
    uint32_t u32Ret = TrackCall(stCtx, pszUrl, pstPtz, pszUser, pszPasswd, "Init stPlusSoap fail.",
                                soap_call___tpl__GetTracks, &stRsp, &s32Err);
    if (u32Ret) {
        if (s32Err)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get profiletoken[%s]'s tracks, errcode is:[%ld].",
                    pstPtz->szProfileToken, long(s32Err));
        return u32Ret;
    }
    pstPtz->u8TrackNum = stRsp.__sizeTrack > 0 ? 1 : 0;
    if (stRsp.Track && stRsp.__sizeTrack > 0)
        OAG_Onvif_CopyText(pstPtz->aszTrackToken[0], sizeof(pstPtz->aszTrackToken[0]), stRsp.Track[0].token);
    return 0;
}

// The new track's token goes into slot 0 over whatever was there, so a later
// OAG_Onvif_OperateTrack or OAG_Onvif_TrackRecord on this record addresses the new track.
uint32_t OAG_Onvif_CreateTrack(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                               OAG_ONVIF_PTZ_PROFILE_S *pstPtz)
{
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    struct _tpl__CreateTrackResponse stRsp = {};
    int s32Err = 0;
    uint32_t u32Ret = TrackCall(stCtx, pszUrl, pstPtz, pszUser, pszPasswd, "OAG_Onvif_Ptz_Soap_Init fail.",
                                soap_call___tpl__CreateTrack, &stRsp, &s32Err);
    // Bad arguments or a context that did not open: TrackCall's code is returned unchanged, and
    // pstPtz must not be read because it may be null.
    if (u32Ret && !s32Err)
        return u32Ret;
    /* A track without a token could never be run: not made. */
    if (s32Err || !stRsp.TrackToken) {
        // An errcode of 0 in this message means that the camera accepted the request but sent no
        // token.
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create profiletoken[%s]'s tracks, errcode is:[%ld].",
                pstPtz->szProfileToken, long(s32Err));
        return BP_E_FAILED;
    }
    // Count and token change only after the camera has confirmed the track, so a failed creation
    // leaves the record as it was.
    pstPtz->u8TrackNum = 1;
    OAG_Onvif_CopyText(pstPtz->aszTrackToken[0], sizeof(pstPtz->aszTrackToken[0]), stRsp.TrackToken);
    return 0;
}

// Runs or stops a recorded track. The request and reply types of TrackCommand are deduced from the
// gSOAP function passed in; the false flag affects only the log wording.
uint32_t OAG_Onvif_OperateTrack(const char *pszUrl, OAG_ONVIF_PTZ_PROFILE_S *pstPtz, uint32_t u32Cmd,
                                const char *pszUser, const char *pszPasswd, uint32_t u32Slot)
{
    return TrackCommand(pszUrl, pstPtz, u32Cmd, pszUser, pszPasswd, u32Slot, false, soap_call___tpl__OperateTrack);
}

// Starts or stops the recording of a track, through the same checks and command numbers as
// OAG_Onvif_OperateTrack. The track must already have a token in slot 0.
uint32_t OAG_Onvif_TrackRecord(const char *pszUrl, OAG_ONVIF_PTZ_PROFILE_S *pstPtz, uint32_t u32Cmd,
                               const char *pszUser, const char *pszPasswd, uint32_t u32Slot)
{
    return TrackCommand(pszUrl, pstPtz, u32Cmd, pszUser, pszPasswd, u32Slot, true, soap_call___tpl__OperateTrackRecord);
}

/* -------------------------------------------------------------- guard */

uint32_t OAG_Onvif_SetPtzGuardInfo(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                   const char *pszProfileToken, const OAG_ONVIF_PTZ_PROFILE_S *pstPtz,
                                   const OAG_ONVIF_PTZ_GUARD_S *pstGuard)
{
    if (GuardArgsBad(pszUrl, pszUser, pszPasswd, pszProfileToken, pstPtz, pstGuard)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    // Has to come before kGuardModes is indexed by this value. TransGuardIdx2Token would not catch
    // it in each case, since it accepts index 0 without looking at the mode.
    if (pstGuard->u32Mode >= kGuardModeNum) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Guard Mode:%u.", pstGuard->u32Mode);
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to Trans Guard Mode to String.");
        return BP_E_PARAM;
    }
    const char *pszTarget = nullptr;
    // pszTarget is not a copy: it points into the profile record or at kNoTarget, which is why it
    // is duplicated into the context for the request.
    if (TransGuardIdx2Token(pstPtz, pstGuard->u32Mode, pstGuard->u32Index, &pszTarget) != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to Trans Guard Index to Token.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object.", 104);
    if (!pstSoap)
        return BP_E_NOMEM;
    // Memory from soap_malloc belongs to the context and is not freed by hand, so the return below
    // is right even if just one of the two allocations succeeded.
    auto *pstInfo = static_cast<struct tplt__PTZGuardInfo *>(soap_malloc(pstSoap, sizeof(struct tplt__PTZGuardInfo)));
    auto *pstExt = static_cast<struct tplt__PTZGuardExtension *>(soap_malloc(pstSoap, sizeof(struct tplt__PTZGuardExtension)));
    if (!pstInfo || !pstExt) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Soap malloc failed.");
        return BP_E_NOMEM;
    }
    char szTime[24];
    // The time is sent as an ISO 8601 duration in seconds only: 90 becomes PT90S, not PT1M30S. The
    // longest 32-bit value needs 13 characters and the end mark, so 24 bytes suffice.
    snprintf(szTime, sizeof(szTime), "PT%uS", pstGuard->u32GuardTime);
    *pstInfo = {pstGuard->u32Enable == 1 ? true_ : false_, soap_strdup(pstSoap, szTime),
                soap_strdup(pstSoap, kGuardModes[pstGuard->u32Mode]), soap_strdup(pstSoap, pszTarget), pstExt};
    struct _tpl__SetPTZGuardInfo stReq = {soap_strdup(pstSoap, pszProfileToken), pstInfo};
    struct _tpl__SetPTZGuardInfoResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__SetPTZGuardInfo(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_SOAP_PRINT_ERR(pstSoap, "[err:%d]Failed to Set PTZ Guard Info, url=%s", s32Err, pszUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

// Fills pstGuard field by field: enable, mode, index, time. A failure at the time therefore
// returns an error with the earlier fields already updated.
uint32_t OAG_Onvif_GetPtzGuardInfo(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                   const char *pszProfileToken, const OAG_ONVIF_PTZ_PROFILE_S *pstPtz,
                                   OAG_ONVIF_PTZ_GUARD_S *pstGuard)
{
    OAG_OnvifSharedCtx stCtx;
    struct _tpl__GetPTZGuardInfoResponse stRsp = {};
    // GuardRead takes one pointer to test, so the two are folded into one: if either is null, null
    // is passed and the call ends with BP_E_PARAM.
    uint32_t u32Ret = GuardRead(stCtx, pszUrl, pszUser, pszPasswd, pszProfileToken, pstPtz && pstGuard ? pstGuard : nullptr,
                                false, soap_call___tpl__GetPTZGuardInfo, &stRsp);
    if (u32Ret)
        return u32Ret;
    const struct tplt__PTZGuardInfo *pstInfo = stRsp.GuardInfo;
    // A call can succeed and still bring no guard data. The separate code lets the caller tell
    // this from a failed request.
    if (!pstInfo) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NULL, "PTZ Guard Info is NULL, url=%s", pszUrl);
        return BP_E_NULL;
    }
    pstGuard->u32Enable = pstInfo->Enabled == true_ ? 1 : 0;
    if (!pstInfo->GuardMode) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input param.");
    } else {
        // The mode must be stored before TransGuardToken2Idx runs, because that function picks its
        // token table by u32Mode. An unknown mode is logged but does not end the read.
        pstGuard->u32Mode = GuardMode2Enum(pstInfo->GuardMode);
        if (pstGuard->u32Mode == kUnknownMode)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Unsupported PTZ Guard Mode:%s.", pstInfo->GuardMode);
    }
    TransGuardToken2Idx(pstPtz, pstInfo->TargetToken, pstGuard);
    // Of the single fields, only the time can make the read fail; its parser's error code is
    // passed on as it is.
    u32Ret = OAG_Onvif_PtDurationToSecond(pstInfo->GuardTime, &pstGuard->u32GuardTime);
    if (u32Ret) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Parse Guard Time:%s.",
                pstInfo->GuardTime ? pstInfo->GuardTime : "");
        return u32Ret;
    }
    return 0;
}

uint32_t OAG_Onvif_GetPtzGuardInfoOptions(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                          const char *pszProfileToken, OAG_ONVIF_PTZ_CAP_S *pstCap)
{
    OAG_OnvifSharedCtx stCtx;
    struct _tpl__GetPTZGuardInfoOptionsResponse stRsp = {};
    uint32_t u32Ret = GuardRead(stCtx, pszUrl, pszUser, pszPasswd, pszProfileToken, pstCap,
                                true, soap_call___tpl__GetPTZGuardInfoOptions, &stRsp);
    if (u32Ret)
        return u32Ret;
    const struct tplt__PTZGuardInfoOptions *pstOpt = stRsp.Options;
    if (!pstOpt) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NULL, "PTZ Guard Info Options is NULL, url=%s", pszUrl);
        return BP_E_NULL;
    }
    // Modes are collected with OR and nothing is cleared first, so bits already set in
    // u32GuardModes stay set. The loop does not run when the list is null.
    for (int i = 0; pstOpt->GuardMode && i < pstOpt->__sizeGuardMode; i++) {
        if (!pstOpt->GuardMode[i]) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input param.");
            continue;
        }
        // The mode number becomes a bit: "TrackGuard" is 2 and sets 4, and all three modes
        // together give 7. A name not in kGuardModes is logged at detail level and skipped, so the
        // modes that are known still count.
        uint32_t u32Mode = GuardMode2Enum(pstOpt->GuardMode[i]);
        if (u32Mode == kUnknownMode)
            OAG_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Unsupported PTZ Guard Mode:%s.", pstOpt->GuardMode[i]);
        else
            pstCap->u32GuardModes |= 1u << u32Mode;
    }
    const struct tt__DurationRange *pstRange = pstOpt->GuardTimeRange;
    // The range is used only when both ends are present; otherwise the two limits in pstCap keep
    // their values and the call still succeeds.
    if (pstRange && pstRange->Min && pstRange->Max) {
        // Both ends are parsed into locals first, so an unreadable maximum does not leave a new
        // minimum beside an old maximum.
        uint32_t u32Min = 0, u32Max = 0;
        u32Ret = OAG_Onvif_PtDurationToSecond(pstRange->Min, &u32Min);
        if (u32Ret) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Parse Min Guard Time:%s", pstRange->Min);
            return u32Ret;
        }
        u32Ret = OAG_Onvif_PtDurationToSecond(pstRange->Max, &u32Max);
        if (u32Ret) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Parse Max Guard Time:%s", pstRange->Max);
            return u32Ret;
        }
        // Clamped before narrowing to 16 bits: 70000 seconds becomes 65535, where a plain cast
        // would give 4464.
        pstCap->u16MinGuard = uint16_t(u32Min > 0xFFFFu ? 0xFFFFu : u32Min);
        pstCap->u16MaxGuard = uint16_t(u32Max > 0xFFFFu ? 0xFFFFu : u32Max);
    }
    return 0;
}

/* --------------------------------------------------------------- area */

uint32_t OAG_Onvif_OperatePtzArea(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd,
                                  uint32_t u32ZoomOut, uint32_t u32Locate, const OAG_ONVIF_PTZ_AREA_S *pstArea)
{
    // The request goes to the address in the profile record, so that must be filled. The picture
    // size must not be zero because it is the divisor below.
    if (!pstPtz || pstPtz->szProfileToken[0] == '\0' || pstPtz->szPtzAddr[0] == '\0' || !pstArea ||
        pstArea->u16PicWidth == 0 || pstArea->u16PicHeight == 0 || !pszUser || !pszPasswd) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // Widened to signed 32 bits because the differences below can be negative. With 16-bit inputs
    // no sum goes beyond 262140 in size, so nothing overflows.
    const int32_t s32W = pstArea->u16PicWidth, s32H = pstArea->u16PicHeight;
    const int32_t s32Cx = pstArea->u16CenterX, s32Cy = pstArea->u16CenterY;
    const int32_t s32Aw = pstArea->u16Width, s32Ah = pstArea->u16Height;
    // Pixels, with y growing downwards, become a range of -1 to 1 with y growing upwards and 0 at
    // the picture's centre. In a 1000 x 500 picture, an area of 200 x 100 centred on (500, 250)
    // gives the left upper corner (-0.2, 0.2) and the right lower corner (0.2, -0.2).
    const float fX1 = float(2 * s32Cx - s32Aw - s32W) / float(s32W);
    const float fY1 = float(s32Ah + s32H - 2 * s32Cy) / float(s32H);
    const float fX2 = float(2 * s32Cx + s32Aw - s32W) / float(s32W);
    const float fY2 = float(s32H - s32Ah - 2 * s32Cy) / float(s32H);
    // Centring needs a point, not an area: the corners are equal just when width and height are
    // both 0. Comparing floats exactly works because both sides come from small whole numbers over
    // the same divisor.
    if (u32Locate == 1 && (fX1 != fX2 || fY1 != fY2)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                "Ptz Operation is ZoomLocation, but LeftupPoint is not equal to RightDownPoint.");
        return BP_E_FAILED;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    // Opened without a message of its own, so that the log line below can include the init result.
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (!pstSoap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%u]OAG_Onvif_Ptz_Soap_Init fail.", stCtx.InitResult());
        return BP_E_FAILED;
    }
    auto *pstLeftUp = static_cast<struct tt__Vector2D *>(soap_malloc(pstSoap, sizeof(struct tt__Vector2D)));
    auto *pstRightDown = static_cast<struct tt__Vector2D *>(soap_malloc(pstSoap, sizeof(struct tt__Vector2D)));
    auto *pstZone = static_cast<struct tplt__PTZArea *>(soap_malloc(pstSoap, sizeof(struct tplt__PTZArea)));
    if (!pstLeftUp || !pstRightDown || !pstZone) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Soap malloc failed.");
        return BP_E_NOMEM;
    }
    *pstLeftUp = {fX1, fY1, nullptr};
    *pstRightDown = {fX2, fY2, nullptr};
    *pstZone = {pstLeftUp, pstRightDown, nullptr};
    // Only the value 1 asks for zooming out; any other value is sent as 0. u32Locate is not sent
    // at all: a centring request differs by its two equal corners.
    struct _tpl__OperatePTZArea stReq = {soap_strdup(pstSoap, pstPtz->szProfileToken), u32ZoomOut == 1 ? 1 : 0, pstZone};
    struct _tpl__OperatePTZAreaResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__OperatePTZArea(pstSoap, pstPtz->szPtzAddr, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%ld]Failed to operate profile token[%s]'s ptz area.", long(s32Err),
                pstPtz->szProfileToken);
        return BP_E_FAILED;
    }
    return 0;
}
