/*
 * A child process for end-to-end tests: started with an argument vector
 * (a bare program name is looked up on PATH),
 * its stdout and stderr captured to files, waited for with a real-time
 * bound, killed (SIGKILL) when the object goes away.
 */
#ifndef NVR_TESTS_SUPPORT_TEST_PROCESS_H
#define NVR_TESTS_SUPPORT_TEST_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_wait.h"

class TestProcess {
public:
    /* strOutDir: where "<name>.<pid>.<n>.out" and ".err" are written, files
     * of this process alone; vecEnv
     * ("NAME=value") is added to the inherited environment, replacing a
     * variable of the same name. */
    TestProcess(const std::vector<std::string> &vecArgv, const std::string &strOutDir,
                const std::vector<std::string> &vecEnv = {});
    ~TestProcess();
    TestProcess(const TestProcess &) = delete;
    TestProcess &operator=(const TestProcess &) = delete;

    pid_t Pid() const { return m_pid; }
    /* Waits up to u32Ms for the exit; true with the exit code (or 128 +
     * signal) in *ps32Code. A wait for a process that must end takes
     * kTestProcessWaitMs: only a hang waits that long. */
    bool Wait(uint32_t u32Ms, int *ps32Code);
    bool Running();
    void Kill();
    std::string Stdout() const;
    std::string Stderr() const;
    /* Polls up to u32Ms until fnReady() is true; false on time-out or when
     * the process ended first. */
    bool WaitFor(const std::function<bool()> &fnReady, uint32_t u32Ms);

private:
    pid_t m_pid = -1;
    bool m_bReaped = false;
    int m_s32Code = 0;
    std::string m_strOut;
    std::string m_strErr;
};

/* Path of a built executable of the project (tools/nvrmt, nvrcore, ...),
 * relative to the build directory. */
std::string TestBinary(const std::string &strRel);
/* Full path of a host program (ffmpeg, ffprobe, ...) found on PATH; the
 * name itself when none is found. */
std::string TestWhich(const std::string &strName);

/* A column of the last line of sipp's statistics file (-trace_stat) as
 * written; "" when there is none. */
std::string SippStatText(const std::string &strPath, const std::string &strName);
/* A counter of the last line of sipp's statistics file (-trace_stat), by
 * column name; -1 when there is no such column. */
long SippStatColumn(const std::string &strPath, const std::string &strName);

#endif
