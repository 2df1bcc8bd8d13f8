/*
 * gSOAP declarations of the PTZ client: the ONVIF PTZ service (tptz, ver20)
 * with presets and preset tours, and the private extension's tracks, guard
 * position and PTZ areas (tpl/tplt). Imported by onvif_client.h.
 *
 * Generic tt types first declared here: tt__Vector2D, tt__Vector1D,
 * tt__PTZSpeed, tt__Space2DDescription, tt__Space1DDescription,
 * tt__DurationRange.
 */

/* ------------------------------------------------------------- tt (PTZ) -- */

struct tt__Vector2D { @float x 1; @float y 1; @char *space 0; };
struct tt__Vector1D { @float x 1; @char *space 0; };
struct tt__PTZSpeed { struct tt__Vector2D *PanTilt 0; struct tt__Vector1D *Zoom 0; };
struct tt__Space2DDescription { char *URI 1; struct tt__FloatRange *XRange 1; struct tt__FloatRange *YRange 1; };
struct tt__Space1DDescription { char *URI 1; struct tt__FloatRange *XRange 1; };
/* Durations stay text (PT60S ...), as the camera sent them. */

struct tt__PTZSpaces {
    $int __sizeContinuousPanTiltVelocitySpace;
    struct tt__Space2DDescription *ContinuousPanTiltVelocitySpace;
    $int __sizeContinuousZoomVelocitySpace;
    struct tt__Space1DDescription *ContinuousZoomVelocitySpace;
    /* The speed spaces a node lists (the recorder's own PTZ service). */
    $int __sizePanTiltSpeedSpace;
    struct tt__Space1DDescription *PanTiltSpeedSpace;
    $int __sizeZoomSpeedSpace;
    struct tt__Space1DDescription *ZoomSpeedSpace;
};
struct tt__PTZConfigurationOptions {
    struct tt__PTZSpaces *Spaces 1;
    struct tt__DurationRange *PTZTimeout 1;
};
struct tt__PTZNode {
    char *Name 0;
    struct tt__PTZSpaces *SupportedPTZSpaces 0;
    int MaximumNumberOfPresets 1;
    enum xsd__boolean HomeSupported 1;
    $int __sizeAuxiliaryCommands;
    char **AuxiliaryCommands;
    @char *token 1;
};
struct tt__PTZPreset { char *Name 0; @char *token 0; };

enum tt__PTZPresetTourState { tt__PTZPresetTourState__Idle, tt__PTZPresetTourState__Touring,
    tt__PTZPresetTourState__Paused, tt__PTZPresetTourState__Extended };
enum tt__PTZPresetTourOperation { tt__PTZPresetTourOperation__Start, tt__PTZPresetTourOperation__Stop,
    tt__PTZPresetTourOperation__Pause, tt__PTZPresetTourOperation__Extended };

/* A spot's preset: the token, then open content written as is (the
 * schema's xs:any after the choice). */
struct tt__PTZPresetTourPresetDetail { char *PresetToken 0; _XML __any; };
struct tt__PTZPresetTourSpot {
    struct tt__PTZPresetTourPresetDetail *PresetDetail 1;
    struct tt__PTZSpeed *Speed 0;
    char *StayTime 0;
};
struct tt__PTZPresetTourStatus { enum tt__PTZPresetTourState State 1; };
struct tt__PTZPresetTourStartingCondition { };
struct tt__PresetTour {
    char *Name 0;
    struct tt__PTZPresetTourStatus *Status 1;
    enum xsd__boolean AutoStart 1;
    struct tt__PTZPresetTourStartingCondition *StartingCondition 1;
    $int __sizeTourSpot;
    struct tt__PTZPresetTourSpot *TourSpot;
    @char *token 0;
};
/* The presets a tour spot may name; no position spaces are offered. */
struct tt__PTZPresetTourPresetDetailOptions {
    $int __sizePresetToken;
    char **PresetToken;
    enum xsd__boolean *Home 0;
};
struct tt__PTZPresetTourSpotOptions {
    struct tt__PTZPresetTourPresetDetailOptions *PresetDetail 0;
    struct tt__DurationRange *StayTime 1;
};
struct tt__PTZPresetTourStartingConditionOptions { };
struct tt__PTZPresetTourOptions {
    enum xsd__boolean *AutoStart 0;
    struct tt__PTZPresetTourStartingConditionOptions *StartingCondition 0;
    struct tt__PTZPresetTourSpotOptions *TourSpot 1;
};

/* ---------------------------------------------------------------- tptz -- */

//gsoap tptz schema namespace: http://www.onvif.org/ver20/ptz/wsdl
//gsoap tptz schema elementForm: qualified
//gsoap tptz schema attributeForm: unqualified
//gsoap tptz service name: PTZ
//gsoap tptz service namespace: http://www.onvif.org/ver20/ptz/wsdl

struct _tptz__GetConfigurations { };
struct _tptz__GetConfigurationsResponse {
    $int __sizePTZConfiguration;
    struct tt__PTZConfiguration *PTZConfiguration;
};
struct _tptz__GetConfigurationOptions { char *ConfigurationToken 1; };
struct _tptz__GetConfigurationOptionsResponse { struct tt__PTZConfigurationOptions *PTZConfigurationOptions 0; };
struct _tptz__GetNode { char *NodeToken 1; };
struct _tptz__GetNodeResponse { struct tt__PTZNode *PTZNode 0; };
struct _tptz__GetConfiguration { char *PTZConfigurationToken 1; };
struct _tptz__GetConfigurationResponse { struct tt__PTZConfiguration *PTZConfiguration 0; };
struct _tptz__GetPresets { char *ProfileToken 1; };
struct _tptz__GetPresetsResponse { $int __sizePreset; struct tt__PTZPreset *Preset; };
struct _tptz__SetPreset { char *ProfileToken 1; char *PresetName 0; char *PresetToken 0; };
struct _tptz__SetPresetResponse { char *PresetToken 0; };
struct _tptz__GotoPreset { char *ProfileToken 1; char *PresetToken 1; struct tt__PTZSpeed *Speed 0; };
struct _tptz__GotoPresetResponse { };
struct _tptz__RemovePreset { char *ProfileToken 1; char *PresetToken 1; };
struct _tptz__RemovePresetResponse { };
struct _tptz__ContinuousMove { char *ProfileToken 1; struct tt__PTZSpeed *Velocity 1; char *Timeout 0; };
struct _tptz__ContinuousMoveResponse { };
struct _tptz__Stop { char *ProfileToken 1; enum xsd__boolean *PanTilt 0; enum xsd__boolean *Zoom 0; };
struct _tptz__StopResponse { };
struct _tptz__SendAuxiliaryCommand { char *ProfileToken 1; char *AuxiliaryData 1; };
struct _tptz__SendAuxiliaryCommandResponse { char *AuxiliaryResponse 0; };

struct _tptz__GetPresetTourOptions { char *ProfileToken 1; char *PresetTourToken 0; };
struct _tptz__GetPresetTourOptionsResponse { struct tt__PTZPresetTourOptions *Options 0; };
struct _tptz__GetPresetTours { char *ProfileToken 1; };
struct _tptz__GetPresetToursResponse { $int __sizePresetTour; struct tt__PresetTour *PresetTour; };
struct _tptz__GetPresetTour { char *ProfileToken 1; char *PresetTourToken 1; };
struct _tptz__GetPresetTourResponse { struct tt__PresetTour *PresetTour 0; };
struct _tptz__CreatePresetTour { char *ProfileToken 1; };
struct _tptz__CreatePresetTourResponse { char *PresetTourToken 0; };
struct _tptz__ModifyPresetTour { char *ProfileToken 1; struct tt__PresetTour *PresetTour 0; };
struct _tptz__ModifyPresetTourResponse { };
struct _tptz__OperatePresetTour {
    char *ProfileToken 1;
    char *PresetTourToken 1;
    enum tt__PTZPresetTourOperation Operation 1;
};
struct _tptz__OperatePresetTourResponse { };
struct _tptz__RemovePresetTour { char *ProfileToken 1; char *PresetTourToken 1; };
struct _tptz__RemovePresetTourResponse { };

//gsoap tptz service method-action: GetConfigurations http://www.onvif.org/ver20/ptz/wsdl/GetConfigurations
int __tptz__GetConfigurations(struct _tptz__GetConfigurations *tptz__GetConfigurations,
                              struct _tptz__GetConfigurationsResponse *tptz__GetConfigurationsResponse);
//gsoap tptz service method-action: GetConfigurationOptions http://www.onvif.org/ver20/ptz/wsdl/GetConfigurationOptions
int __tptz__GetConfigurationOptions(struct _tptz__GetConfigurationOptions *tptz__GetConfigurationOptions,
                                    struct _tptz__GetConfigurationOptionsResponse *tptz__GetConfigurationOptionsResponse);
//gsoap tptz service method-action: GetNode http://www.onvif.org/ver20/ptz/wsdl/GetNode
int __tptz__GetNode(struct _tptz__GetNode *tptz__GetNode, struct _tptz__GetNodeResponse *tptz__GetNodeResponse);
//gsoap tptz service method-action: GetConfiguration http://www.onvif.org/ver20/ptz/wsdl/GetConfiguration
int __tptz__GetConfiguration(struct _tptz__GetConfiguration *tptz__GetConfiguration,
                             struct _tptz__GetConfigurationResponse *tptz__GetConfigurationResponse);
//gsoap tptz service method-action: GetPresets http://www.onvif.org/ver20/ptz/wsdl/GetPresets
int __tptz__GetPresets(struct _tptz__GetPresets *tptz__GetPresets, struct _tptz__GetPresetsResponse *tptz__GetPresetsResponse);
//gsoap tptz service method-action: SetPreset http://www.onvif.org/ver20/ptz/wsdl/SetPreset
int __tptz__SetPreset(struct _tptz__SetPreset *tptz__SetPreset, struct _tptz__SetPresetResponse *tptz__SetPresetResponse);
//gsoap tptz service method-action: GotoPreset http://www.onvif.org/ver20/ptz/wsdl/GotoPreset
int __tptz__GotoPreset(struct _tptz__GotoPreset *tptz__GotoPreset, struct _tptz__GotoPresetResponse *tptz__GotoPresetResponse);
//gsoap tptz service method-action: RemovePreset http://www.onvif.org/ver20/ptz/wsdl/RemovePreset
int __tptz__RemovePreset(struct _tptz__RemovePreset *tptz__RemovePreset,
                         struct _tptz__RemovePresetResponse *tptz__RemovePresetResponse);
//gsoap tptz service method-action: ContinuousMove http://www.onvif.org/ver20/ptz/wsdl/ContinuousMove
int __tptz__ContinuousMove(struct _tptz__ContinuousMove *tptz__ContinuousMove,
                           struct _tptz__ContinuousMoveResponse *tptz__ContinuousMoveResponse);
//gsoap tptz service method-action: Stop http://www.onvif.org/ver20/ptz/wsdl/Stop
int __tptz__Stop(struct _tptz__Stop *tptz__Stop, struct _tptz__StopResponse *tptz__StopResponse);
//gsoap tptz service method-action: SendAuxiliaryCommand http://www.onvif.org/ver20/ptz/wsdl/SendAuxiliaryCommand
int __tptz__SendAuxiliaryCommand(struct _tptz__SendAuxiliaryCommand *tptz__SendAuxiliaryCommand,
                                 struct _tptz__SendAuxiliaryCommandResponse *tptz__SendAuxiliaryCommandResponse);
//gsoap tptz service method-action: GetPresetTourOptions http://www.onvif.org/ver20/ptz/wsdl/GetPresetTourOptions
int __tptz__GetPresetTourOptions(struct _tptz__GetPresetTourOptions *tptz__GetPresetTourOptions,
                                 struct _tptz__GetPresetTourOptionsResponse *tptz__GetPresetTourOptionsResponse);
//gsoap tptz service method-action: GetPresetTours http://www.onvif.org/ver20/ptz/wsdl/GetPresetTours
int __tptz__GetPresetTours(struct _tptz__GetPresetTours *tptz__GetPresetTours,
                           struct _tptz__GetPresetToursResponse *tptz__GetPresetToursResponse);
//gsoap tptz service method-action: GetPresetTour http://www.onvif.org/ver20/ptz/wsdl/GetPresetTour
int __tptz__GetPresetTour(struct _tptz__GetPresetTour *tptz__GetPresetTour,
                          struct _tptz__GetPresetTourResponse *tptz__GetPresetTourResponse);
//gsoap tptz service method-action: CreatePresetTour http://www.onvif.org/ver20/ptz/wsdl/CreatePresetTour
int __tptz__CreatePresetTour(struct _tptz__CreatePresetTour *tptz__CreatePresetTour,
                             struct _tptz__CreatePresetTourResponse *tptz__CreatePresetTourResponse);
//gsoap tptz service method-action: ModifyPresetTour http://www.onvif.org/ver20/ptz/wsdl/ModifyPresetTour
int __tptz__ModifyPresetTour(struct _tptz__ModifyPresetTour *tptz__ModifyPresetTour,
                             struct _tptz__ModifyPresetTourResponse *tptz__ModifyPresetTourResponse);
//gsoap tptz service method-action: OperatePresetTour http://www.onvif.org/ver20/ptz/wsdl/OperatePresetTour
int __tptz__OperatePresetTour(struct _tptz__OperatePresetTour *tptz__OperatePresetTour,
                              struct _tptz__OperatePresetTourResponse *tptz__OperatePresetTourResponse);
//gsoap tptz service method-action: RemovePresetTour http://www.onvif.org/ver20/ptz/wsdl/RemovePresetTour
int __tptz__RemovePresetTour(struct _tptz__RemovePresetTour *tptz__RemovePresetTour,
                             struct _tptz__RemovePresetTourResponse *tptz__RemovePresetTourResponse);

/* ------------------------------------------------- tpl (tracks, guard) -- */

/* Tracks: recorded head movements; Operation 0 start, 1 stop. */
struct tplt__TrackOptions { int *MaximumNumberOfTracks 0; };
struct tplt__Track { char *Name 0; @char *token 1; };
struct _tpl__GetTrackOptions { char *ProfileToken 1; };
struct _tpl__GetTrackOptionsResponse { struct tplt__TrackOptions *Options 0; };
struct _tpl__GetTracks { char *ProfileToken 1; };
struct _tpl__GetTracksResponse { $int __sizeTrack; struct tplt__Track *Track; };
struct _tpl__CreateTrack { char *ProfileToken 1; };
struct _tpl__CreateTrackResponse { char *TrackToken 0; };
struct _tpl__OperateTrack { char *ProfileToken 1; char *TrackToken 1; int Operation 1; };
struct _tpl__OperateTrackResponse { };
struct _tpl__OperateTrackRecord { char *ProfileToken 1; char *TrackToken 1; int Operation 1; };
struct _tpl__OperateTrackRecordResponse { };

/* Guard position: where the head returns after an idle time. */
struct tplt__PTZGuardExtension { };
struct tplt__PTZGuardInfo {
    enum xsd__boolean Enabled 1;
    char *GuardTime 1;
    char *GuardMode 1;
    char *TargetToken 1;
    struct tplt__PTZGuardExtension *Extension 0;
};
struct tplt__PTZGuardInfoOptions {
    $int __sizeGuardMode;
    char **GuardMode;
    struct tt__DurationRange *GuardTimeRange 0;
};
struct _tpl__SetPTZGuardInfo { char *ProfileToken 1; struct tplt__PTZGuardInfo *GuardInfo 1; };
struct _tpl__SetPTZGuardInfoResponse { };
struct _tpl__GetPTZGuardInfo { char *ProfileToken 1; };
struct _tpl__GetPTZGuardInfoResponse { struct tplt__PTZGuardInfo *GuardInfo 0; };
struct _tpl__GetPTZGuardInfoOptions { char *ProfileToken 1; };
struct _tpl__GetPTZGuardInfoOptionsResponse { struct tplt__PTZGuardInfoOptions *Options 0; };

/* PTZ area: two corners in -1..1 (x right, y up); Direction 1 zooms out. */
struct tplt__PTZArea {
    struct tt__Vector2D *LeftUpPoint 1;
    struct tt__Vector2D *RightDownPoint 1;
    char *Extension 0;
};
struct _tpl__OperatePTZArea { char *ProfileToken 1; int Direction 1; struct tplt__PTZArea *Area 1; };
struct _tpl__OperatePTZAreaResponse { };

//gsoap tpl service method-action: GetTrackOptions urn:nvrcore:onvif-ext:wsdl/GetTrackOptions
int __tpl__GetTrackOptions(struct _tpl__GetTrackOptions *tpl__GetTrackOptions,
                           struct _tpl__GetTrackOptionsResponse *tpl__GetTrackOptionsResponse);
//gsoap tpl service method-action: GetTracks urn:nvrcore:onvif-ext:wsdl/GetTracks
int __tpl__GetTracks(struct _tpl__GetTracks *tpl__GetTracks, struct _tpl__GetTracksResponse *tpl__GetTracksResponse);
//gsoap tpl service method-action: CreateTrack urn:nvrcore:onvif-ext:wsdl/CreateTrack
int __tpl__CreateTrack(struct _tpl__CreateTrack *tpl__CreateTrack, struct _tpl__CreateTrackResponse *tpl__CreateTrackResponse);
//gsoap tpl service method-action: OperateTrack urn:nvrcore:onvif-ext:wsdl/OperateTrack
int __tpl__OperateTrack(struct _tpl__OperateTrack *tpl__OperateTrack, struct _tpl__OperateTrackResponse *tpl__OperateTrackResponse);
//gsoap tpl service method-action: OperateTrackRecord urn:nvrcore:onvif-ext:wsdl/OperateTrackRecord
int __tpl__OperateTrackRecord(struct _tpl__OperateTrackRecord *tpl__OperateTrackRecord,
                              struct _tpl__OperateTrackRecordResponse *tpl__OperateTrackRecordResponse);
//gsoap tpl service method-action: SetPTZGuardInfo urn:nvrcore:onvif-ext:wsdl/SetPTZGuardInfo
int __tpl__SetPTZGuardInfo(struct _tpl__SetPTZGuardInfo *tpl__SetPTZGuardInfo,
                           struct _tpl__SetPTZGuardInfoResponse *tpl__SetPTZGuardInfoResponse);
//gsoap tpl service method-action: GetPTZGuardInfo urn:nvrcore:onvif-ext:wsdl/GetPTZGuardInfo
int __tpl__GetPTZGuardInfo(struct _tpl__GetPTZGuardInfo *tpl__GetPTZGuardInfo,
                           struct _tpl__GetPTZGuardInfoResponse *tpl__GetPTZGuardInfoResponse);
//gsoap tpl service method-action: GetPTZGuardInfoOptions urn:nvrcore:onvif-ext:wsdl/GetPTZGuardInfoOptions
int __tpl__GetPTZGuardInfoOptions(struct _tpl__GetPTZGuardInfoOptions *tpl__GetPTZGuardInfoOptions,
                                  struct _tpl__GetPTZGuardInfoOptionsResponse *tpl__GetPTZGuardInfoOptionsResponse);
//gsoap tpl service method-action: OperatePTZArea urn:nvrcore:onvif-ext:wsdl/OperatePTZArea
int __tpl__OperatePTZArea(struct _tpl__OperatePTZArea *tpl__OperatePTZArea,
                          struct _tpl__OperatePTZAreaResponse *tpl__OperatePTZAreaResponse);
