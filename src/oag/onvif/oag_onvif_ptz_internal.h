/*
 * What the PTZ clients (moves and presets, tours and the private
 * extension's programs) share inside the library.
 */
#ifndef NVR_OAG_ONVIF_OAG_ONVIF_PTZ_INTERNAL_H
#define NVR_OAG_ONVIF_OAG_ONVIF_PTZ_INTERNAL_H

#include "src/oag/onvif/oag_onvif.h"

/* Preset slots of a camera's PTZ: slot numbers 0 .. OAG_ONVIF_PTZ_MAX_PRESETS - 1. */
inline constexpr uint32_t OAG_ONVIF_PTZ_MAX_PRESETS = 256;
/* What a PTZ client logs when its context does not open. */
inline constexpr const char *OAG_ONVIF_PTZ_INIT_FAIL = "OAG_Onvif_Ptz_Soap_Init fail.";

/* A user or password the caller may leave null: "" (no token) for null. */
const char *OAG_Onvif_PtzUser(const char *pszUser);
/* A speed or velocity made in the context, each part in the given space
 * (none for null); null when memory runs out. */
struct tt__PTZSpeed *OAG_Onvif_PtzMakeSpeed(OAG_SOAP_CTX_S *pstSoap, float fPanX, float fTiltY, float fZoomX,
                                           const char *pszPanTiltSpace, const char *pszZoomSpace);

/* The two ways of writing a cruise (a new tour, or the tour of pszToken). */
uint32_t __OAG_Onvif_CreateCruise(const char *pszUser, const char *pszPasswd, const OAG_ONVIF_PTZ_CRUISE_S *pstCruise,
                                  OAG_ONVIF_PTZ_PROFILE_S *pstPtz);
uint32_t __OAG_Onvif_ModifyCruise(const char *pszToken, OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser,
                                  const char *pszPasswd, const OAG_ONVIF_PTZ_CRUISE_S *pstCruise);

#endif
