/*
 * Starts a child program with its output sent to files, then polls it until it exits, a condition
 * holds or time runs out. Running() is where the child is reaped: Wait, WaitFor and Kill all go
 * through it, and the exit code it stores is what Wait hands back. Output is read afresh from the
 * files on each call, so it can be looked at while the child still runs. The free functions locate
 * programs and pick a value from the last row of a semicolon-separated statistics file.
 */
#include "tests/support/test_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/test_root.h"

extern char **environ;

namespace {

std::string ReadAll(const std::string &strPath)
{
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream ifs(strPath, std::ios::binary);
    std::stringstream ss;
    ss << ifs.rdbuf();
    return ss.str();
}

} // namespace

TestProcess::TestProcess(const std::vector<std::string> &vecArgv, const std::string &strOutDir,
                         const std::vector<std::string> &vecEnv)
{
    /* Files of their own: two runs of one program in one directory (a
     * quick one ending before the next is spawned) must not truncate each
     * other's output. */
    static std::atomic<uint32_t> s_u32Serial{0};
    // "/usr/bin/sipp" in process 120 gives "sipp.120.1" on the first start. Without a slash, npos
    // + 1 wraps to 0 and the whole name is kept. An empty vecArgv throws here, from at().
    const std::string strName = vecArgv.at(0).substr(vecArgv.at(0).find_last_of('/') + 1) + "." +
                                std::to_string(getpid()) + "." + std::to_string(++s_u32Serial);
    m_strOut = strOutDir + "/" + strName + ".out";
    m_strErr = strOutDir + "/" + strName + ".err";

    posix_spawn_file_actions_t stActs;
    posix_spawn_file_actions_init(&stActs);
    // A child that reads its stdin gets end of file at once instead of waiting on the test's own
    // input.
    posix_spawn_file_actions_addopen(&stActs, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&stActs, 1, m_strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&stActs, 2, m_strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<char *> vecArgs;
    for (const auto &s : vecArgv)
        vecArgs.push_back(const_cast<char *>(s.c_str()));
    vecArgs.push_back(nullptr);
    /* A variable given here replaces the inherited one of that name. */
    auto fnName = [](const std::string &s) { return s.substr(0, s.find('=')); };
    std::vector<std::string> vecEnvAll;
    for (char **pp = environ; *pp != nullptr; pp++) {
        std::string strVar(*pp);
        bool bGiven = false;
        for (const auto &s : vecEnv)
            bGiven = bGiven || fnName(s) == fnName(strVar);
        if (!bGiven)
            vecEnvAll.push_back(std::move(strVar));
    }
    for (const auto &s : vecEnv)
        vecEnvAll.push_back(s);
    // Pointers are taken only once vecEnvAll is complete: a later push_back could move the strings
    // and leave them dangling.
    std::vector<char *> vecEnvp;
    for (auto &s : vecEnvAll)
        vecEnvp.push_back(s.data());
    vecEnvp.push_back(nullptr);

    /* A bare program name is looked up on the PATH. */
    int s32Err = posix_spawnp(&m_pid, vecArgs[0], &stActs, nullptr, vecArgs.data(), vecEnvp.data());
    posix_spawn_file_actions_destroy(&stActs);
    // The spawn call returns its error number. The destructor does not run when a constructor
    // throws, so the file actions are released before this.
    if (s32Err != 0)
        throw std::runtime_error("posix_spawn failed for " + vecArgv[0]);
}

TestProcess::~TestProcess()
{
    Kill();
}

bool TestProcess::Running()
{
    // Once reaped, the pid may be given to another process, so it is not waited on again.
    if (m_bReaped)
        return false;
    int s32Status = 0;
    pid_t r = waitpid(m_pid, &s32Status, WNOHANG);
    if (r == m_pid) {
        m_bReaped = true;
        // A child ended by SIGKILL (9) reports 137.
        m_s32Code = WIFEXITED(s32Status) ? WEXITSTATUS(s32Status) : 128 + WTERMSIG(s32Status);
        return false;
    }
    return true;
}

bool TestProcess::Wait(uint32_t u32Ms, int *ps32Code)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
    // The state is checked before the clock, so u32Ms of 0 still makes one check. On time-out
    // *ps32Code is left untouched.
    while (Running()) {
        if (std::chrono::steady_clock::now() >= tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ps32Code != nullptr)
        *ps32Code = m_s32Code;
    return true;
}

void TestProcess::Kill()
{
    if (m_pid > 0 && Running()) {
        kill(m_pid, SIGKILL);
        // Waiting after the signal reaps the child, so no zombie is left behind.
        Wait(10000, nullptr);
    }
}

std::string TestProcess::Stdout() const
{
    return ReadAll(m_strOut);
}

std::string TestProcess::Stderr() const
{
    return ReadAll(m_strErr);
}

bool TestProcess::WaitFor(const std::function<bool()> &fnReady, uint32_t u32Ms)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
    for (;;) {
        if (fnReady())
            return true;
        // The last call catches a condition met between the check above and the exit, such as
        // output written just before the child ended.
        if (!Running() || std::chrono::steady_clock::now() >= tEnd)
            return fnReady();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string TestBinary(const std::string &strRel)
{
    return TestBuildDir() + "/" + strRel;
}

std::string TestWhich(const std::string &strName)
{
    const char *pszPath = getenv("PATH");
    std::stringstream ss(pszPath != nullptr ? pszPath : "");
    std::string strDir;
    while (std::getline(ss, strDir, ':')) {
        std::string strFull = strDir + "/" + strName;
        if (access(strFull.c_str(), X_OK) == 0)
            return strFull;
    }
    return strName;
}

std::string SippStatText(const std::string &strPath, const std::string &strName)
{
    std::ifstream ifs(strPath);
    std::string strHead, strLine, strLast;
    std::getline(ifs, strHead);
    while (std::getline(ifs, strLine))
        if (!strLine.empty())
            strLast = strLine;
    std::stringstream ssHead(strHead), ssLast(strLast);
    std::string strCol, strVal;
    // Heading and row are walked in step: "A;B;C" over "1;2;3" gives "2" for B. A row shorter than
    // the heading ends the search.
    while (std::getline(ssHead, strCol, ';') && std::getline(ssLast, strVal, ';'))
        if (strCol == strName)
            return strVal;
    return "";
}

long SippStatColumn(const std::string &strPath, const std::string &strName)
{
    const std::string strVal = SippStatText(strPath, strName);
    return strVal.empty() ? -1 : strtol(strVal.c_str(), nullptr, 10);
}

