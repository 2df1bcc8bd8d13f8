/*
 * Log records seen while a test runs: the platform's log sink is pointed at
 * the trap for its lifetime. Fixtures use Severe() to fail a test on an
 * unexpected level-5 line.
 */
#ifndef NVR_TESTS_SUPPORT_LOG_TRAP_H
#define NVR_TESTS_SUPPORT_LOG_TRAP_H

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bp/bp_log.h"

class LogTrap {
public:
    LogTrap() { BP_LOG_SetSink(&LogTrap::Sink, this); }
    ~LogTrap() { BP_LOG_SetSink(nullptr, nullptr); }
    LogTrap(const LogTrap &) = delete;
    LogTrap &operator=(const LogTrap &) = delete;

    /* Records whose text contains strText. */
    size_t Count(const std::string &strText)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        size_t ulNum = 0;
        for (const auto &str : m_vecLines)
            ulNum += str.find(strText) != std::string::npos ? 1 : 0;
        return ulNum;
    }
    bool Has(const std::string &strText) { return Count(strText) != 0; }
    std::vector<std::string> Severe()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_vecSevere;
    }
    /* Takes the level-5 records containing strText off the list a fixture
     * fails on (a test that expects them): how many there were. */
    size_t TakeSevere(const std::string &strText)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        const size_t ulBefore = m_vecSevere.size();
        std::erase_if(m_vecSevere, [&](const std::string &str) { return str.find(strText) != std::string::npos; });
        return ulBefore - m_vecSevere.size();
    }
    /* The message texts, without level, place and code: what a module's
     * own format string made of the record. */
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        std::vector<std::string> vec;
        for (const auto &str : m_vecLines) {
            const size_t ulPlace = str.find("] (");
            const size_t ulText = ulPlace == std::string::npos ? ulPlace : str.find(") ", ulPlace + 3);
            vec.push_back(ulText == std::string::npos ? str : str.substr(ulText + 2));
        }
        return vec;
    }
    /* Whether a record's text is exactly strText, byte for byte. */
    bool HasText(const std::string &strText)
    {
        const std::vector<std::string> vec = Texts();
        return std::find(vec.begin(), vec.end(), strText) != vec.end();
    }
    /* Records of level error and above. */
    std::vector<std::string> Errors()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_vecErrors;
    }

private:
    static void Sink(uint32_t u32Level, uint32_t, uint32_t, const char *pszLine, void *pArg)
    {
        auto *p = static_cast<LogTrap *>(pArg);
        std::lock_guard<std::mutex> lk(p->m_mtx);
        p->m_vecLines.emplace_back(pszLine);
        if (u32Level >= BP_LOG_ERROR)
            p->m_vecErrors.emplace_back(pszLine);
        if (u32Level >= BP_LOG_SEVERE)
            p->m_vecSevere.emplace_back(pszLine);
    }
    std::mutex m_mtx;
    std::vector<std::string> m_vecLines;
    std::vector<std::string> m_vecSevere;
    std::vector<std::string> m_vecErrors;
};

#endif
