/* The router's 75 rows, in the order of the three module tables. */
#include "src/oag/oag_ctrl.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// Maps a message command number to the function that builds its message object, the route it takes
// and, on worker rows, a handler. The rows form one constant table: callers can take it whole with
// its length or look up a single command, and both ways hand out pointers into the same static
// storage. A separate calculation spreads camera mapping indexes over a given number of workers.
// Nothing here changes at run time, so no call order or lock is needed.
template <auto Ctor>
VMP_MSG_OBJ_S *Make(uint32_t u32Owner, BP_MSG_HEAD_S *pstMsg, VMP_PROC_PF pfnProc)
{
    // Ctor is a template argument, so each constructor gets its own instantiation while all share
    // one signature and fit the same table column. The constructor's result must convert
    // implicitly to VMP_MSG_OBJ_S *.
    return Ctor(u32Owner, pstMsg, pfnProc);
}

// The paste builds the constructor's name: W(403, StartRecordTrack, ...) yields
// Make<VMP_CreateStartRecordTrackMsg>. A misspelt name therefore fails to compile.
#define W(cmd, ctor, proc) {cmd, Make<VMP_Create##ctor##Msg>, OAG_ROUTE_WORKER, proc}
#define M(cmd, ctor) {cmd, Make<VMP_Create##ctor##Msg>, OAG_ROUTE_MGR, nullptr}
#define C(cmd, ctor) {cmd, Make<VMP_Create##ctor##Msg>, OAG_ROUTE_COMMON, nullptr}

// Numbers ascend within each route's block but not across the table (603 follows 11066), so a
// binary search over the whole would fail. Tell the routes apart by the route field, not by a null
// handler: 10142 is a worker row and has none.
const OAG_ROUTE_ROW_S g_astRows[] = {
    W(403, StartRecordTrack, OAG_Ctrl_Sub_ProcTrackRecStartMsg),
    W(404, StopRecordTrack, OAG_Ctrl_Sub_ProcTrackRecStopMsg),
    W(406, SetCruise, OAG_Ctrl_Sub_ProcSetCruiseMsg),
    W(407, PtzCommand, OAG_Ctrl_Sub_ProcPtzCmdMsg),
    W(408, PtzZoom, OAG_Ctrl_Sub_ProcPtzZoomMsg),
    W(410, CreatePreset, OAG_Ctrl_Sub_ProcCreatePreset),
    W(411, CreateCruise, OAG_Ctrl_Sub_ProcCreateCruise),
    W(412, DelCruise, OAG_Ctrl_Sub_ProcDeleteCruiseMsg),
    W(707, SetStreamInfo, OAG_Ctrl_Sub_ProcSetStreamInfo),
    W(727, SetImageParameterDefault, OAG_Ctrl_Sub_ProcSetImageParaDefault),
    W(753, IpcRecovery, OAG_Ctrl_Sub_ProcSetIpcFactoryDefault),
    W(754, GetSnapshot, OAG_Ctrl_Sub_ProcGetSnapshot),
    W(1004, ManuallyActionOutput, OAG_Ctrl_Sub_ProcActAlarmOut),
    W(1715, ForceIframe, OAG_Ctrl_Sub_ProcFIFMsg),
    W(10001, MediaSetupForIpc, OAG_Ctrl_Sub_ProcSetupMsg),
    W(10002, MediaStartForIpc, OAG_Ctrl_Sub_ProcStartMsg),
    W(10003, MediaReleaseForIpc, OAG_Ctrl_Sub_ProcStopMsg),
    W(10004, MediaSetupTalkForIpc, OAG_Ctrl_Sub_ProcSetupTalkMsg),
    W(10005, MediaStartTalkForIpc, OAG_Ctrl_Sub_ProcStartTalkMsg),
    W(10006, MediaReleaseTalkForIpc, OAG_Ctrl_Sub_ProcStopTalkMsg),
    W(10046, MediaDescribe, OAG_Ctrl_Sub_ProcDescribeMsg),
    W(10050, MediaSetupAudioForIpc, OAG_Ctrl_Sub_ProcSetupAudioMsg),
    W(10051, MediaSetupBackchlForIpc, OAG_Ctrl_Sub_ProcSetupBackChlMsg),
    W(10052, SetAdvancedImageParaInner, OAG_Ctrl_Sub_ProcSetAdvancedImage),
    W(10108, SetIpcMovDetectionInner, OAG_Ctrl_Sub_ProcSetMovDetectInfo),
    W(10109, SetIpcTamperProofInner, OAG_Ctrl_Sub_ProcSetTamperProofInfo),
    W(10110, SetIpcPrivacyMaskInner, OAG_Ctrl_Sub_ProcSetPrivacyMaskInfo),
    W(10121, IpcaddrModbyucastInner, OAG_Ctrl_Sub_ProcSetIPCAddrByUcast),
    W(10127, SetIpcImageTemplateInner, OAG_Ctrl_Sub_ProcSetIPCImageTemplate),
    W(10132, RebootIpcInner, OAG_Ctrl_Sub_ProcRebootIPC),
    W(10135, SetVideoParameterInner, OAG_Ctrl_Sub_ProcSetVideoDisplay),
    W(10139, SetAbnorAudioInner, OAG_Ctrl_Sub_ProcSetAudioDetectParam),
    W(10142, SetFisheyeInfoInner, nullptr),
    W(10145, SetImageFormatInner, OAG_Ctrl_Sub_ProcSetVideoMode),
    W(10300, SetAlarmInputInner, OAG_Ctrl_Sub_ProcSetAlarmIn),
    W(10301, SetAlarmOutputInner, OAG_Ctrl_Sub_ProcSetAlarmOut),
    W(10302, SetOsdInner, OAG_Ctrl_Sub_ProcSetOSDInfo),
    W(11012, UpgradeIpcInner, OAG_Ctrl_Sub_ProcSetIpcUpgrade),
    W(11013, UpgradeIpcStatInner, OAG_Ctrl_Sub_ProcQryIpcUpgrade),
    W(11025, AnrQueryRecInner, OAG_Ctrl_Sub_ProcQryRecordFiles),
    W(11035, SmartSetBasicInfoInner, OAG_Ctrl_Sub_ProcSetSmartBasicInfo),
    W(11036, SmartSetFacedetectInfoInner, OAG_Ctrl_Sub_ProcSetFaceDetectParam),
    W(11037, SmartSetIntrusionInfoInner, OAG_Ctrl_Sub_ProcSetFieldDetectParam),
    W(11038, SmartSetLinedetectInfoInner, OAG_Ctrl_Sub_ProcSetLineDetectParam),
    W(11039, SmartSetPeoplecntInfoInner, OAG_Ctrl_Sub_ProcSetPeopleCountParam),
    W(11043, PlaySpeedFwdInn, OAG_Ctrl_Sub_ProcAdjustPlaySpeed),
    W(11054, PtzGuardSetInner, OAG_Ctrl_Sub_ProcSetPtzGuard),
    W(11059, GetGbConfig, OAG_Ctrl_Sub_ProcGetGBConfMsg),
    W(11061, PtzPresetSetInner, OAG_Ctrl_Sub_ProcSetPresetMsg),
    W(11062, QueryChannelBasicInfoInner, OAG_Ctrl_Sub_ProcQryChlBasicInfo),
    W(11066, PtzPresetDelInner, OAG_Ctrl_Sub_ProcDeletePresetMsg),
    M(603, TimeCfg),
    M(649, SetSyncIpcTimeFlag),
    M(659, HaLinkCtrl),
    M(10100, IpcAddInner),
    M(10101, IpcMod),
    M(10102, IpcDel),
    M(10103, MediaKickoffForIpc),
    M(10122, IpcSetStatusInner),
    M(10128, NotifyNtpIsdoneInner),
    M(10201, AlarmGuard),
    M(11007, MainstreamChangeInner),
    M(11017, GbParamNotify),
    C(660, HaChlChange),
    C(661, HaVideoPlayRate),
    C(662, HADelChlVideo),
    C(663, HaSendStorStatus),
    C(746, IpcaddrMod),
    C(1705, ProbeByFamily),
    C(1706, ProbeByIp),
    C(1707, GetProbedIpc),
    C(10116, ProbeByFamilyInner),
    C(10117, GetProbedIpcInner),
    C(10120, IpcaddrModbybcastInner),
    C(10137, ProbeBySpecifyIpInner),
};
// Adding or removing a row means changing this number too. It catches a lost row, but not a wrong
// or repeated command number.
static_assert(sizeof(g_astRows) / sizeof(g_astRows[0]) == 75);

#undef W
#undef M
#undef C

} // namespace

const OAG_ROUTE_ROW_S *OAG_Ctrl_RouteRows(uint32_t *pu32Num)
{
    // The count is optional; a caller that passes null still gets the table.
    if (pu32Num != nullptr)
        *pu32Num = sizeof(g_astRows) / sizeof(g_astRows[0]);
    return g_astRows;
}

// Linear search in table order. If a command were listed twice, the first row would win and the
// later one would never be found.
const OAG_ROUTE_ROW_S *OAG_Ctrl_FindRoute(uint16_t u16Cmd)
{
    // The loop must bind by reference: the address returned below has to point into the table, not
    // at a copy that dies with the iteration.
    for (const OAG_ROUTE_ROW_S &stRow : g_astRows) {
        if (stRow.u16Cmd == u16Cmd)
            return &stRow;
    }
    return nullptr;
}

// Workers are numbered from 1, and a mapping index gets the same worker as long as u32N stays the
// same. With 4 workers, mappings 1 to 4 give 1 to 4, and mapping 5 gives 1 again.
uint32_t OAG_Ctrl_WorkerOf(uint8_t u8Mapping, uint32_t u32N)
{
    // Avoids a division by zero; 0 is never a worker number, so it can only mean there are no
    // workers.
    if (u32N == 0)
        return 0;
    // The inner cast keeps the subtraction in 8 bits: mapping 0 wraps to 255, which with 4 workers
    // gives 255 % 4 + 1 = 4, still in range.
    return (static_cast<uint32_t>(static_cast<uint8_t>(u8Mapping - 1))) % u32N + 1;
}
