/*
 * Create functions of every module of the process, and the constructors of
 * the modules that link themselves into the descriptor list.
 */
#ifndef NVR_FRAME_CORE_MODULES_H
#define NVR_FRAME_CORE_MODULES_H

#include <span>

#include "src/frame/core_cmd_table.h"
#include "src/frame/core_mod.h"

/* Built-in modules, in table order. */
CORE_MOD_S *Module_Net_Create(const char *pszName);
CORE_MOD_S *Module_Conf_Create(const char *pszName);
CORE_MOD_S *Module_Adapter_Create(const char *pszName);
CORE_MOD_S *Module_Stor_Create(const char *pszName);
CORE_MOD_S *Module_Alarm_Create(const char *pszName);
CORE_MOD_S *Module_Linkage_Create(const char *pszName);
CORE_MOD_S *Module_Media_Create(const char *pszName);
CORE_MOD_S *Module_Plan_Create(const char *pszName);
CORE_MOD_S *Module_Rm_Create(const char *pszName);
CORE_MOD_S *Module_User_Create(const char *pszName);
CORE_MOD_S *Module_Vod_Create(const char *pszName);
CORE_MOD_S *Module_Ptz_Create(const char *pszName);
CORE_MOD_S *Module_Snap_Create(const char *pszName);
CORE_MOD_S *Module_Spnp_Create(const char *pszName);
CORE_MOD_S *Module_Serial_Create(const char *pszName);
CORE_MOD_S *Module_OagCtrl_Create(const char *pszName);
CORE_MOD_S *Module_OagMgr_Create(const char *pszName);
CORE_MOD_S *Module_OagCommon_Create(const char *pszName);
CORE_MOD_S *Module_Mt_Create(const char *pszName);

/* Descriptor modules. */
CORE_MOD_S *Module_Smart_Create(const char *pszName);
CORE_MOD_S *Module_Anr_Create(const char *pszName);
CORE_MOD_S *Module_Fwd_Create(const char *pszName);
CORE_MOD_S *Module_GA_Create(const char *pszName);
CORE_MOD_S *Module_Ons_Create(const char *pszName);
CORE_MOD_S *Module_SgsCtrl_Create(const char *pszName);
CORE_MOD_S *Module_SgsDim_Create(const char *pszName);
CORE_MOD_S *Module_SgsDsm_Create(const char *pszName);

/* Their constructors, run in this order by CORE_RunCtors (link order). */
void Module_Smart_Ctor();
void Module_Anr_Ctor();
void Module_Fwd_Ctor();
void Module_GA_Ctor();
void Module_Ons_Ctor();
void Module_SgsCtrl_Ctor();
void Module_SgsDim_Ctor();
void Module_SgsDsm_Ctor();

/* The requests a module's row table serves (its answers to its own
 * requests aside), for the check of the gateway's routes against them. */
std::span<const CORE_CMD_ROW_S> Module_User_CmdRows();
std::span<const CORE_CMD_ROW_S> Module_Conf_CmdRows();
std::span<const CORE_CMD_ROW_S> Module_Mt_CmdRows();
std::span<const CORE_CMD_ROW_S> Module_Media_CmdRows();
std::span<const CORE_CMD_ROW_S> Module_Vod_CmdRows();
std::span<const CORE_CMD_ROW_S> Module_Ptz_CmdRows();
std::span<const CORE_CMD_ROW_S> Module_Serial_CmdRows();
std::span<const CORE_CMD_ROW_S> Module_Rm_CmdRows();
std::span<const CORE_CMD_ROW_S> Module_SgsCtrl_CmdRows();
std::span<const CORE_CMD_ROW_S> Module_Net_CmdRows();
std::span<const CORE_CMD_ROW_S> Module_Snap_CmdRows();
std::span<const CORE_CMD_ROW_S> Module_Plan_CmdRows();
std::span<const CORE_CMD_ROW_S> Module_GA_CmdRows();
std::span<const CORE_CMD_ROW_S> Module_Spnp_CmdRows();

#endif
