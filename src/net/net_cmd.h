/*
 * The commands the network module runs against the live system, kept as
 * argument vectors (never shell text) in a list that handlers build first
 * and run after they answered. Three kinds:
 *   run    a tool, waited for (ip, ...)
 *   start  a daemon (DHCP client, pppd, xl2tpd) that stays in the
 *          foreground as our child; its pid goes into a pid file under the
 *          root, which is removed when the child ends
 *   stop   a daemon by its pid file: the pid is signalled only while
 *          /proc says it still runs that tool; never by name
 *   remove a file under the root (the PPP status file)
 * A list holds at most NET_CMD_BUDGET bytes of arguments (the size of the
 * command buffers the list replaces); an append that does not fit is
 * refused with 102 and the list keeps what it held.
 */
#ifndef NVR_NET_NET_CMD_H
#define NVR_NET_NET_CMD_H

#include <cstdint>
#include <string>
#include <vector>

#define NET_CMD_BUDGET 1000u

enum NET_CMD_KIND_E : uint32_t {
    NET_CMD_RUN = 0,
    NET_CMD_START = 1,
    NET_CMD_STOP = 2,
    NET_CMD_REMOVE = 3, /* remove a file (strPidFile names it) */
};

struct NET_CMD_S {
    NET_CMD_KIND_E enKind;
    std::vector<std::string> vecArgv; /* run, start */
    std::string strPidFile;           /* start, stop: system path */
    std::string strTool;              /* stop: the program the pid must run */
    int32_t s32Signal;                /* stop */
};

struct NET_CMD_LIST_S {
    std::vector<NET_CMD_S> vecCmds;
    uint32_t u32Bytes = 0;

    /* 0, or 102 when the command does not fit the budget. */
    uint32_t Run(std::vector<std::string> vecArgv);
    uint32_t Start(std::vector<std::string> vecArgv, const std::string &strPidFile);
    uint32_t Stop(const std::string &strPidFile, const std::string &strTool, int32_t s32Signal);
    uint32_t Remove(const std::string &strPath);
    bool Empty() const { return vecCmds.empty(); }
    /* One line per command ("run ip route ...", "start udhcpc ... pid P",
     * "stop 9 udhcpc P", "remove P"), for logs and tests. */
    std::string Text() const;
};

/* Runs the list in order. A tool's exit status is not an error (as with
 * the redirected shell commands the list replaces); 100 when a program
 * could not be started or did not end within 30 s of platform time. */
uint32_t NET_RunCmds(const NET_CMD_LIST_S &stCmds);

/* Runs one tool and waits: 0 when it exited with status 0, 100 otherwise
 * (not started, failed or timed out). */
uint32_t NET_RunOne(const std::vector<std::string> &vecArgv);

/* Pid files under the root: "/var/run/<tool>.<ifname>.pid". pppd's is the
 * one its "linkname" option names: "/var/run/ppp-<link>.pid". */
std::string NET_PidFile(const std::string &strTool, const std::string &strIfName);

/* Signals the daemon of a pid file (see "stop" above) and removes the file.
 * 0 also when there was none; 102 for a file that holds no pid. */
uint32_t NET_StopByPidFile(const std::string &strPidFile, const std::string &strTool, int32_t s32Signal);

#endif
