/*
 * Process start-up: the constructors that run before the modules, the
 * driver wait, logs, configuration, port file, and the creation,
 * registration and start of every module in a fixed order.
 */
#ifndef NVR_MAIN_CORE_MAIN_H
#define NVR_MAIN_CORE_MAIN_H

#include "src/frame/core_mod.h"
#include "src/frame/port_cfg.h"

/* Set by CORE_DrvInitCtor when the media driver came up. */
extern uint32_t gbDrvInited;

/* The first constructor: DRV_Init and the driver-ready flag. */
void CORE_DrvInitCtor();

/* Runs the constructors in link order: the driver first, then the
 * descriptor modules and feature hooks. Once per process. */
void CORE_RunCtors();

/* Creates every module of the table, then registers every one, then starts
 * every one. 0 or 112 (the failure is logged with the module's name). */
uint32_t Main_ModuleRun(CORE_MOD_ENTRY_S *pstTable, uint32_t u32Num);

/* Registers every configuration record the subsystems own (before
 * Cfg_Init). 0 or the store's code. */
uint32_t CORE_RegCfgRecords();

/* "--help" or "--version" alone: prints the help or the version on stdout
 * and gives true (the process then exits 0); false for any other
 * arguments. */
bool CORE_MainInfo(int argc, char **argv);

/* The whole start-up and the maintenance loop. Returns only on failure, with
 * the code; SIGTERM and SIGINT end the process through the orderly stop
 * (core_stop.h), exit status 0. Options: --root DIR; --set SETTING=VALUE
 * (repeatable) starts nothing: it writes those settings into the root's
 * database while no recorder runs and returns 0, or the failure's status. */
int CORE_Main(int argc, char **argv);

#endif
