/*
 * Maintenance commands for support staff. A module registers commands with
 * BP_MT_RegMtCmd; the command runs in the module's dispatcher context and
 * prints with BP_MtPrint. The system set ("coresys") runs from the main loop
 * through BP_MT_ExecSysMtCmd. A local control socket under the root
 * ("/var/run/nvrcore.mt", mode 0600) lets tools/nvrmt list and run every
 * command of a running process: "nvrmt --root DIR run <module> <command
 * words...> [parameters...]". Parameters are checked against their
 * descriptors before the command runs; a refused request gets an error text
 * and runs nothing.
 *
 * Every function is thread-safe.
 */
#ifndef NVR_PLATFORM_BP_MT_H
#define NVR_PLATFORM_BP_MT_H

#include "platform/bp/bp_types.h"

#define BP_MT_KIND_CMD 0x1004u     /* a command level: {0x1004, 0, name, help, 0, 0} */
#define BP_MT_KIND_PARAM 0x1002u   /* a parameter: {0x1002, type, "<Integer>", help, min, max} */
#define BP_MT_KIND_STRPARAM 0x1001u /* a text parameter: {0x1001, type, "<String>", help, min len, max len} */
#define BP_MT_PARAM_INT 0x1000005u /* integer parameter type */
#define BP_MT_PARAM_STR 0x1000006u /* string parameter type */

/* A parameter of kind BP_MT_KIND_PARAM is an integer unless its type is
 * BP_MT_PARAM_STR; one of kind BP_MT_KIND_STRPARAM is text, bounded in
 * length. Integers may be written in decimal or 0x-hex. */
struct BP_MT_DESC_S {
    uint32_t u32Kind;
    uint32_t u32Type;
    const char *pszName;
    const char *pszHelp;
    int32_t s32Min;
    int32_t s32Max; /* below s32Min or negative (-1, 0xFFFFFFFF): no upper bound */
};

/* The parameters of one call, as the operator typed them. */
struct BP_MT_PARAMS_S;
typedef void (*BP_MT_PROC_PF)(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);

/* hMod, handler, number of command levels (1-8), then that many
 * BP_MT_DESC_S* levels followed by at most 8 parameter descriptors, ended
 * by nullptr. Descriptors are copied. The operator may leave out trailing
 * parameters (the handler then finds them absent). 0; 101; 102 (bad
 * descriptor, or the module already has this command); 103 (unknown
 * module). A module's commands are forgotten once it is gone. */
uint32_t BP_MT_RegMtCmd(uint32_t hMod, BP_MT_PROC_PF pfnProc, uint32_t u32Levels, ...);
/* Integer or string parameter i (from 0) of a call: 0, or 108 when absent
 * or of the other type. A string stays valid while the handler runs. */
uint32_t BP_MT_GetIntParam(const BP_MT_PARAMS_S *pstParams, uint32_t u32Index, int64_t *ps64Val);
uint32_t BP_MT_GetStrParam(const BP_MT_PARAMS_S *pstParams, uint32_t u32Index, const char **ppszVal);
/* Output of the running command (to the operator's connection): from the
 * thread running the command, or from any thread with the handle of the
 * module whose command is running. Dropped when no operator waits. At most
 * 1 MiB per run is kept. */
void BP_MtPrint(uint32_t hMod, const char *pszFmt, ...) __attribute__((format(printf, 2, 3)));

/* The system command set, with its own commands: "help", "list", "mem"
 * (memory per owner), "modules", "loglevel [<1-5>]", "clock" (mode and
 * time) and "clock advance <ms>" (virtual clock only). The operator runs
 * them as "run <set name> ...". 0, 101, 102 (bad or duplicate name). */
uint32_t BP_MT_RegSysMtCmd(const char *pszSetName, const char *pszHelp, uint32_t *phSet);
/* Runs, in the calling thread, the system-set commands the operator has
 * asked for since the last call (from the main loop). 0, or 108 for an
 * unknown set. */
uint32_t BP_MT_ExecSysMtCmd(uint32_t hSet);
/* Waits until a system-set command of hSet is pending, at most u32HostMs
 * of host time (never the platform clock, which may be virtual and move
 * only through these commands). 1 when one is pending, else 0. */
uint32_t BP_MT_WaitSysMtCmd(uint32_t hSet, uint32_t u32HostMs);
/* Requests waiting for BP_MT_ExecSysMtCmd (tests). */
uint32_t BP_MT_SysPending(uint32_t hSet);

/* Starts the control socket and its thread (idempotent). A stale socket
 * file is replaced; one that still answers is left alone (100). 0, 100,
 * 102 (path too long) or 107. An operator waits at most 30 s of platform
 * time for a command (then "114 no answer in time"). */
uint32_t BP_MT_StartServer();
/* Stops the control socket: waiting operators get an answer, the socket
 * file is removed (tests; the process itself never stops it). */
void BP_MT_StopServer();
/* The control socket's whole exchange on one connected socket: answers
 * each request line until the peer closes (tests and fuzzing drive the
 * server's own loop through a socket pair). */
void BP_MT_ServeConn(int s32Fd);
/* Tests: stops the server and forgets every command and set. */
void BP_MT_ResetAll();

#endif
