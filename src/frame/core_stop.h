/*
 * The orderly stop of the process. SIGTERM and SIGINT (the restart and
 * shutdown scripts, an upgrade, Ctrl-C) are taken by one thread with
 * sigwait, so no work runs in a signal handler. The stop closes every
 * recording (media flushed, index rows final), makes the operation log and
 * the settings durable and exits 0; a watchdog ends the process after a
 * bound of host time whatever still runs.
 *
 * The maintenance module closes the recordings the same way before it hands
 * the box to a script or tool that ends the process.
 */
#ifndef NVR_FRAME_CORE_STOP_H
#define NVR_FRAME_CORE_STOP_H

#include <cstdint>

/* How long a stop may take before the watchdog ends the process, in ms of
 * host time (a virtual platform clock may never move again). */
#define CORE_STOP_BOUND_MS 3000u
/* Exit status when the watchdog ended the process: recordings may be open. */
#define CORE_STOP_TIMEOUT_EXIT 114

/* Blocks SIGTERM and SIGINT in the calling thread, and so in every thread
 * created after it, resets their dispositions to the default (a shell
 * starts background jobs with SIGINT ignored, and an ignored signal never
 * reaches sigwait) and starts the thread that waits for them. Call on the
 * initial thread before any other thread exists. 0, or 112 when the thread
 * could not start (the mask is then restored). */
uint32_t CORE_StopInstall();

/* Stops recording for good: every open segment is closed and no stream
 * writes again (DRV_SRShutdown); logged with pszWhy (what takes over).
 * Any thread; calling it again is harmless. */
void CORE_StopRecording(const char *pszWhy);

/* What the stop thread does once signal s32Sig came: arms the watchdog
 * (u32BoundMs of host time, then exit CORE_STOP_TIMEOUT_EXIT without taking
 * any lock), logs the stop, runs pfnStop and exits 0 without running exit
 * handlers (other threads still run). Never returns. The stop thread passes
 * its own work; tests pass one that hangs. */
[[noreturn]] void CORE_StopExit(int s32Sig, uint32_t u32BoundMs, void (*pfnStop)(int s32Sig));

/* Stops the worker pools (the alarm e-mail jobs): their threads have ended,
 * none in the middle of a mail, when it returns. Any thread but a pool's
 * own; calling it again is harmless. */
void CORE_StopWorkerPools();

/* The exit status of a start-up that failed with u32Code: the code when it
 * fits a status (1 to 255), else 112: the low byte of a module's five-digit
 * code could be 0 (a start that went well) or any other status. */
int CORE_FailedStartStatus(uint32_t u32Code);

/* Whether a start-up that fails now leaves no configuration database
 * behind: true when this start created it from the factory settings and no
 * peer's credentials were checked since (so nobody can have changed a
 * setting). The next start then reads the factory settings file again, and
 * a port moved there takes effect. Any thread. */
bool CORE_FailedStartDropsCfg();

/* Ends a start-up that failed with u32Code: the worker pools stop, the
 * configuration database goes when CORE_FailedStartDropsCfg says so and is
 * otherwise checkpointed into its one file and closed (Cfg_Close), output
 * and the operation log are flushed, and the process exits with
 * CORE_FailedStartStatus without running exit handlers (the modules that
 * started still run threads, and a static destructor of a running thread
 * aborts). When a stop on a signal is under way it finishes instead (exit
 * 0). Never returns. */
[[noreturn]] void CORE_FailedStartExit(uint32_t u32Code);

/* Ends the process for a program that takes the box over (the update
 * daemon after an upgrade over ONVIF): recordings stop, the worker pools
 * stop, the operation log and the settings are made durable and the
 * process exits with s32Status without running exit handlers. When another
 * end is under way it finishes instead. Never returns. */
[[noreturn]] void CORE_HandOverExit(int s32Status);

#endif
