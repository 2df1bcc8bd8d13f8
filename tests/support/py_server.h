/*
 * A test peer written in Python under tests/support: the script gets a
 * working directory and its extra arguments, writes the port it listens on
 * into DIR/port and keeps what it received in files of that directory.
 */
#ifndef NVR_TESTS_SUPPORT_PY_SERVER_H
#define NVR_TESTS_SUPPORT_PY_SERVER_H

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/test_wait.h"

class PyServer {
public:
    explicit PyServer(std::string strScript) : m_strScript(std::move(strScript)) {}

    bool Start(const std::string &strDir, const std::vector<std::string> &vecArgs)
    {
        m_strDir = strDir;
        std::vector<std::string> vecArgv = {"/usr/bin/python3", TestSourceDir() + "/tests/support/" + m_strScript,
                                            strDir};
        vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
        m_pProc = std::make_unique<TestProcess>(vecArgv, strDir);
        /* A Python start: a process's time, not a request's (a crash ends
         * the wait at once). */
        return m_pProc->WaitFor([this] { return Port() != 0; }, kTestProcessWaitMs);
    }
    uint16_t Port() const
    {
        std::ifstream is(m_strDir + "/port");
        int n = 0;
        return (is >> n) ? static_cast<uint16_t>(n) : 0;
    }
    std::string Read(const std::string &strName) const
    {
        std::ifstream is(m_strDir + "/" + strName, std::ios::binary);
        std::stringstream ss;
        ss << is.rdbuf();
        return ss.str();
    }
    std::string Stderr() const { return m_pProc->Stderr(); }

private:
    std::string m_strScript;
    std::string m_strDir;
    std::unique_ptr<TestProcess> m_pProc;
};

#endif
