/*
 * The test camera's PTZ requests (tptz, ver20): configurations, node,
 * presets, auxiliary commands and preset tours as the published schema
 * defines them, and the private extension's track, guard and area
 * requests. Imported by onvif_sim_service.h.
 */

enum tt__PTZPresetTourState { tt__PTZPresetTourState__Idle, tt__PTZPresetTourState__Touring,
  tt__PTZPresetTourState__Paused, tt__PTZPresetTourState__Extended };
/* Each enum here numbers its values from 0 on its own, so Extended is 3 for states and operations
   but 2 for directions. Do not carry a number from one enum over to another. */
enum tt__PTZPresetTourOperation { tt__PTZPresetTourOperation__Start, tt__PTZPresetTourOperation__Stop,
  tt__PTZPresetTourOperation__Pause, tt__PTZPresetTourOperation__Extended };
enum tt__PTZPresetTourDirection { tt__PTZPresetTourDirection__Forward, tt__PTZPresetTourDirection__Backward,
  tt__PTZPresetTourDirection__Extended };

/* Holds open content: __any points to __size XML fragments kept as literal text, so elements
   unknown to this header are preserved instead of being mapped to members. The other extension
   structs of the tour types work the same way. */
struct tt__PTZPresetTourTypeExtension { $int __size; _XML *__any; };
/* The choice, then the schema's xs:any (open content after it). */
struct tt__PTZPresetTourPresetDetail {
  /* The alternatives are separate optional pointers rather than a union, so the declaration does
     not enforce that just one is chosen. Code reading a spot must find the member that is not null
     and allow for none or several. */
  char *PresetToken 0;
  enum xsd__boolean *Home 0;
  struct tt__PTZVector *PTZPosition 0;
  struct tt__PTZPresetTourTypeExtension *TypeExtension 0;
  /* The open content comes last because it takes the elements that no named member matched. __size
     must stay directly before __any, as gSOAP reads the two as one counted array. */
  $int __size;
  _XML *__any;
};
struct tt__PTZPresetTourSpotExtension { $int __size; _XML *__any; };
/* Only PresetDetail is required. StayTime is kept as the text that was sent, so a duration such as
   PT10S arrives as that string and not as 10 seconds. */
struct tt__PTZPresetTourSpot {
  struct tt__PTZPresetTourPresetDetail *PresetDetail 1;
  struct tt__PTZSpeed *Speed 0;
  char *StayTime 0;
  struct tt__PTZPresetTourSpotExtension *Extension 0;
};
struct tt__PTZPresetTourStatusExtension { $int __size; _XML *__any; };
/* State is required and held by value, with Idle as 0. CurrentTourSpot reuses the type of the
   tour's own spots and is null when no spot is reported. */
struct tt__PTZPresetTourStatus {
  enum tt__PTZPresetTourState State 1;
  struct tt__PTZPresetTourSpot *CurrentTourSpot 0;
  struct tt__PTZPresetTourStatusExtension *Extension 0;
};
struct tt__PTZPresetTourStartingConditionExtension { $int __size; _XML *__any; };
/* All members are optional, so an empty element is a valid starting condition. RecurringTime is a
   pointer so that a count of 0 differs from no count, and RandomPresetOrder is an attribute,
   unlike the members before it. */
struct tt__PTZPresetTourStartingCondition {
  int *RecurringTime 0;
  char *RecurringDuration 0;
  enum tt__PTZPresetTourDirection *Direction 0;
  struct tt__PTZPresetTourStartingConditionExtension *Extension 0;
  @enum xsd__boolean *RandomPresetOrder 0;
};
struct tt__PTZPresetTourExtension { $int __size; _XML *__any; };
/* Status, AutoStart and StartingCondition are required even when a client sends the tour in a
   modify request, while the name, the spots and the token may be missing. */
struct tt__PresetTour {
  char *Name 0;
  struct tt__PTZPresetTourStatus *Status 1;
  enum xsd__boolean AutoStart 1;
  struct tt__PTZPresetTourStartingCondition *StartingCondition 1;
  /* Counts the TourSpot elements and must stay right before that pointer. Three spots give
     __sizeTourSpot 3 and entries [0] to [2]; a tour without spots gives 0, and then TourSpot must
     not be read. */
  $int __sizeTourSpot;
  struct tt__PTZPresetTourSpot *TourSpot 0;
  struct tt__PTZPresetTourExtension *Extension 0;
  /* An attribute of the tour element, not a child. It is optional here, so it can be null even
     where a request depends on it to say which tour is meant. */
  @char *token 0;
};

struct _tptz__GetConfigurations { };
/* The response structs have no members, so the lists and settings of an answer cannot be returned
   through them; the handler has to write such content itself. */
struct _tptz__GetConfigurationsResponse { };
struct _tptz__GetConfigurationOptions { char *ConfigurationToken 1; };
struct _tptz__GetConfigurationOptionsResponse { };
struct _tptz__GetNode { char *NodeToken 1; };
struct _tptz__GetNodeResponse { };
/* The element is called PTZConfigurationToken here but ConfigurationToken in the options request
   above. gSOAP matches elements by member name, so making the two alike would stop one of them
   from being recognised. */
struct _tptz__GetConfiguration { char *PTZConfigurationToken 1; };
struct _tptz__GetConfigurationResponse { };
struct _tptz__GetPresets { char *ProfileToken 1; };
struct _tptz__GetPresetsResponse { };
/* In ONVIF a PresetToken names an existing preset to overwrite, and leaving it out asks for a new
   one. Both optional members can therefore be null in a valid request. */
struct _tptz__SetPreset { char *ProfileToken 1; char *PresetName 0; char *PresetToken 0; };
struct _tptz__SetPresetResponse { };
/* A null Speed means the client gave none, which is different from a speed of zero. */
struct _tptz__GotoPreset { char *ProfileToken 1; char *PresetToken 1; struct tt__PTZSpeed *Speed 0; };
struct _tptz__GotoPresetResponse { };
struct _tptz__RemovePreset { char *ProfileToken 1; char *PresetToken 1; };
struct _tptz__RemovePresetResponse { };
struct _tptz__SendAuxiliaryCommand { char *ProfileToken 1; char *AuxiliaryData 1; };
struct _tptz__SendAuxiliaryCommandResponse { };
/* The tour token is optional here, so options can be asked for without naming a tour; the requests
   that fetch, operate or remove a single tour require it. */
struct _tptz__GetPresetTourOptions { char *ProfileToken 1; char *PresetTourToken 0; };
struct _tptz__GetPresetTourOptionsResponse { };
struct _tptz__GetPresetTours { char *ProfileToken 1; };
struct _tptz__GetPresetToursResponse { };
struct _tptz__GetPresetTour { char *ProfileToken 1; char *PresetTourToken 1; };
struct _tptz__GetPresetTourResponse { };
/* Takes no tour content, just the profile. A client fills in the tour afterwards with
   ModifyPresetTour, so it needs the token of the new tour from the answer. */
struct _tptz__CreatePresetTour { char *ProfileToken 1; };
struct _tptz__CreatePresetTourResponse { };
/* Has no PresetTourToken of its own: the tour to change is identified only by the token attribute
   inside PresetTour. A handler must check that attribute for null before using it. */
struct _tptz__ModifyPresetTour { char *ProfileToken 1; struct tt__PresetTour *PresetTour 1; };
struct _tptz__ModifyPresetTourResponse { };
/* Operation is a required enum held by value, so a name outside the four listed is rejected while
   parsing and does not reach the handler. */
struct _tptz__OperatePresetTour { char *ProfileToken 1; char *PresetTourToken 1; enum tt__PTZPresetTourOperation Operation 1; };
struct _tptz__OperatePresetTourResponse { };
struct _tptz__RemovePresetTour { char *ProfileToken 1; char *PresetTourToken 1; };
struct _tptz__RemovePresetTourResponse { };

/* Request and response are each one parameter whose name is the body element, as the leading
   double underscore asks of gSOAP. Keep the parameter names in step with the structs above, since
   a client's message is matched by them. */
int __tptz__GetConfigurations(struct _tptz__GetConfigurations *tptz__GetConfigurations, struct _tptz__GetConfigurationsResponse *tptz__GetConfigurationsResponse);
int __tptz__GetConfigurationOptions(struct _tptz__GetConfigurationOptions *tptz__GetConfigurationOptions, struct _tptz__GetConfigurationOptionsResponse *tptz__GetConfigurationOptionsResponse);
int __tptz__GetNode(struct _tptz__GetNode *tptz__GetNode, struct _tptz__GetNodeResponse *tptz__GetNodeResponse);
int __tptz__GetConfiguration(struct _tptz__GetConfiguration *tptz__GetConfiguration, struct _tptz__GetConfigurationResponse *tptz__GetConfigurationResponse);
int __tptz__GetPresets(struct _tptz__GetPresets *tptz__GetPresets, struct _tptz__GetPresetsResponse *tptz__GetPresetsResponse);
int __tptz__SetPreset(struct _tptz__SetPreset *tptz__SetPreset, struct _tptz__SetPresetResponse *tptz__SetPresetResponse);
int __tptz__GotoPreset(struct _tptz__GotoPreset *tptz__GotoPreset, struct _tptz__GotoPresetResponse *tptz__GotoPresetResponse);
int __tptz__RemovePreset(struct _tptz__RemovePreset *tptz__RemovePreset, struct _tptz__RemovePresetResponse *tptz__RemovePresetResponse);
int __tptz__SendAuxiliaryCommand(struct _tptz__SendAuxiliaryCommand *tptz__SendAuxiliaryCommand, struct _tptz__SendAuxiliaryCommandResponse *tptz__SendAuxiliaryCommandResponse);
int __tptz__GetPresetTourOptions(struct _tptz__GetPresetTourOptions *tptz__GetPresetTourOptions, struct _tptz__GetPresetTourOptionsResponse *tptz__GetPresetTourOptionsResponse);
int __tptz__GetPresetTours(struct _tptz__GetPresetTours *tptz__GetPresetTours, struct _tptz__GetPresetToursResponse *tptz__GetPresetToursResponse);
int __tptz__GetPresetTour(struct _tptz__GetPresetTour *tptz__GetPresetTour, struct _tptz__GetPresetTourResponse *tptz__GetPresetTourResponse);
int __tptz__CreatePresetTour(struct _tptz__CreatePresetTour *tptz__CreatePresetTour, struct _tptz__CreatePresetTourResponse *tptz__CreatePresetTourResponse);
int __tptz__ModifyPresetTour(struct _tptz__ModifyPresetTour *tptz__ModifyPresetTour, struct _tptz__ModifyPresetTourResponse *tptz__ModifyPresetTourResponse);
int __tptz__OperatePresetTour(struct _tptz__OperatePresetTour *tptz__OperatePresetTour, struct _tptz__OperatePresetTourResponse *tptz__OperatePresetTourResponse);
int __tptz__RemovePresetTour(struct _tptz__RemovePresetTour *tptz__RemovePresetTour, struct _tptz__RemovePresetTourResponse *tptz__RemovePresetTourResponse);

/* The private extension: tracks, guard position, PTZ areas. */
struct tplt__PTZGuardExtension { };
/* The four settings are required together, so a client cannot switch Enabled alone but has to send
   the time, mode and target as well. GuardTime and GuardMode are plain text, and checking them is
   left to the code that reads them. */
struct tplt__PTZGuardInfo {
  enum xsd__boolean Enabled 1;
  char *GuardTime 1;
  char *GuardMode 1;
  char *TargetToken 1;
  struct tplt__PTZGuardExtension *Extension 0;
};
/* Two required corners describe the area, and nothing here makes the first lie above and left of
   the second. Extension is a text element in this type, not a struct as in the guard settings. */
struct tplt__PTZArea { struct tt__Vector2D *LeftUpPoint 1; struct tt__Vector2D *RightDownPoint 1; char *Extension 0; };
struct _tpl__GetTrackOptions { char *ProfileToken 1; };
struct _tpl__GetTrackOptionsResponse { };
struct _tpl__GetTracks { char *ProfileToken 1; };
struct _tpl__GetTracksResponse { };
struct _tpl__CreateTrack { char *ProfileToken 1; };
struct _tpl__CreateTrackResponse { };
/* Operation is a bare integer, unlike the enum used for preset tours. Any int that parses reaches
   the handler, so unknown values have to be dealt with there. */
struct _tpl__OperateTrack { char *ProfileToken 1; char *TrackToken 1; int Operation 1; };
struct _tpl__OperateTrackResponse { };
/* Same members as OperateTrack but a separate message element, so the two stay distinct operations
   and an Operation number must be read according to which request carried it. */
struct _tpl__OperateTrackRecord { char *ProfileToken 1; char *TrackToken 1; int Operation 1; };
struct _tpl__OperateTrackRecordResponse { };
struct _tpl__SetPTZGuardInfo { char *ProfileToken 1; struct tplt__PTZGuardInfo *GuardInfo 1; };
struct _tpl__SetPTZGuardInfoResponse { };
struct _tpl__GetPTZGuardInfo { char *ProfileToken 1; };
struct _tpl__GetPTZGuardInfoResponse { };
struct _tpl__GetPTZGuardInfoOptions { char *ProfileToken 1; };
struct _tpl__GetPTZGuardInfoOptionsResponse { };
/* Direction is an unchecked integer too, and it is required along with the area, so neither has a
   default to fall back on. */
struct _tpl__OperatePTZArea { char *ProfileToken 1; int Direction 1; struct tplt__PTZArea *Area 1; };
struct _tpl__OperatePTZAreaResponse { };

/* These share the tpl prefix with the private imaging operations, so a new name here must not
   repeat one used there: both would declare the same C function and the same message element. */
int __tpl__GetTrackOptions(struct _tpl__GetTrackOptions *tpl__GetTrackOptions, struct _tpl__GetTrackOptionsResponse *tpl__GetTrackOptionsResponse);
int __tpl__GetTracks(struct _tpl__GetTracks *tpl__GetTracks, struct _tpl__GetTracksResponse *tpl__GetTracksResponse);
int __tpl__CreateTrack(struct _tpl__CreateTrack *tpl__CreateTrack, struct _tpl__CreateTrackResponse *tpl__CreateTrackResponse);
int __tpl__OperateTrack(struct _tpl__OperateTrack *tpl__OperateTrack, struct _tpl__OperateTrackResponse *tpl__OperateTrackResponse);
int __tpl__OperateTrackRecord(struct _tpl__OperateTrackRecord *tpl__OperateTrackRecord, struct _tpl__OperateTrackRecordResponse *tpl__OperateTrackRecordResponse);
int __tpl__SetPTZGuardInfo(struct _tpl__SetPTZGuardInfo *tpl__SetPTZGuardInfo, struct _tpl__SetPTZGuardInfoResponse *tpl__SetPTZGuardInfoResponse);
int __tpl__GetPTZGuardInfo(struct _tpl__GetPTZGuardInfo *tpl__GetPTZGuardInfo, struct _tpl__GetPTZGuardInfoResponse *tpl__GetPTZGuardInfoResponse);
int __tpl__GetPTZGuardInfoOptions(struct _tpl__GetPTZGuardInfoOptions *tpl__GetPTZGuardInfoOptions, struct _tpl__GetPTZGuardInfoOptionsResponse *tpl__GetPTZGuardInfoOptionsResponse);
int __tpl__OperatePTZArea(struct _tpl__OperatePTZArea *tpl__OperatePTZArea, struct _tpl__OperatePTZAreaResponse *tpl__OperatePTZAreaResponse);
