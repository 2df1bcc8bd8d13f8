/*
 * Cron table edits by file I/O. A line that came partly from outside (an
 * NTP server name) stays one line: a line break is refused here, so no
 * text can add a second cron entry.
 */
#include "platform/sys/sys_cron.h"

#include <mutex>
#include <sstream>
#include <vector>

#include "platform/sys/sys_file.h"
#include "platform/sys/sys_path.h"
#include "platform/sys/sys_run.h"

namespace {

std::mutex g_mtxCron; /* serialises read-modify-write of the table */

std::vector<std::string> SplitLines(const std::string &strText)
{
    std::vector<std::string> vec;
    std::istringstream in(strText);
    std::string strLine;
    while (std::getline(in, strLine))
        vec.push_back(strLine);
    return vec;
}

} // namespace

uint32_t SYS_CronEdit(const char *pszDropToken, const std::string &strAppend)
{
    if (strAppend.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        return 102;
    std::lock_guard<std::mutex> lk(g_mtxCron);
    const std::string strPath = SYS_Path(SYS_CRONTAB);
    std::string strOld;
    uint32_t u32Ret = SYS_ReadFile(strPath, &strOld);
    if (u32Ret == 108)
        strOld.clear();
    else if (u32Ret != 0)
        return u32Ret;
    std::string strNew;
    for (const std::string &strLine : SplitLines(strOld)) {
        if (pszDropToken != nullptr && pszDropToken[0] != '\0' && strLine.find(pszDropToken) != std::string::npos)
            continue;
        strNew += strLine;
        strNew += '\n';
    }
    if (!strAppend.empty()) {
        strNew += strAppend;
        strNew += '\n';
    }
    return SYS_WriteFileAtomic(strPath, strNew, 0644);
}

uint32_t SYS_CronReload()
{
    SYS_RUN_OPT_S stOpt;
    stOpt.u32TimeoutMs = 10000;
    int32_t s32Status = 0;
    /* No crond running is normal; only the start counts. */
    (void)SYS_RunWait({"killall", "crond"}, &s32Status, &stOpt);
    SYS_RUN_OPT_S stOpt2;
    stOpt2.u32TimeoutMs = 10000;
    return SYS_RunWait({"crond"}, &s32Status, &stOpt2);
}

uint32_t SYS_CronCount(const char *pszToken)
{
    std::lock_guard<std::mutex> lk(g_mtxCron);
    std::string strText;
    if (SYS_ReadFile(SYS_Path(SYS_CRONTAB), &strText) != 0)
        return 0;
    uint32_t u32Num = 0;
    for (const std::string &strLine : SplitLines(strText))
        u32Num += strLine.find(pszToken) != std::string::npos ? 1 : 0;
    return u32Num;
}
