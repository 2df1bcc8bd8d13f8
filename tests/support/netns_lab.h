/*
 * Network namespaces for tests that need real peers on their own links:
 * namespaces with unique names, veth pairs between them, commands run
 * inside one. Everything made is removed when the object goes (deleting a
 * namespace removes its veth ends). Needs root and iproute2; Usable()
 * tells whether the host allows it.
 */
#ifndef NVR_TESTS_SUPPORT_NETNS_LAB_H
#define NVR_TESTS_SUPPORT_NETNS_LAB_H

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_process.h"

class NetNsLab {
public:
    /* strOutDir receives the captured output of the commands run. */
    explicit NetNsLab(const std::string &strOutDir);
    ~NetNsLab();
    NetNsLab(const NetNsLab &) = delete;
    NetNsLab &operator=(const NetNsLab &) = delete;

    /* true when namespaces can be made here (root, iproute2). */
    static bool Usable();
    /* A new namespace; returns its unique name (loopback up). */
    std::string AddNs(const std::string &strTag);
    /* A veth pair between two namespaces, each end named and addressed
     * ("10.1.2.3/24"), both up. false on failure. */
    bool Link(const std::string &strNsA, const std::string &strIfA, const std::string &strAddrA,
              const std::string &strNsB, const std::string &strIfB, const std::string &strAddrB);
    /* Runs a command in a namespace and waits (10 s): its exit code, -1 when
     * it did not end in time. */
    int Exec(const std::string &strNs, const std::vector<std::string> &vecArgv, std::string *pstrOut = nullptr);
    /* The argv that runs vecArgv in a namespace, for a caller that keeps
     * the process itself. */
    static std::vector<std::string> ExecArgv(const std::string &strNs, const std::vector<std::string> &vecArgv);
    /* Starts a long-running command in a namespace; killed with the lab. */
    TestProcess &Spawn(const std::string &strNs, const std::vector<std::string> &vecArgv);
    /* A socket (socket(2) arguments) made inside a namespace, for a test
     * thread that plays a peer there; -1 on failure. Only the calling
     * thread enters the namespace, and only for the call. */
    static int Socket(const std::string &strNs, int s32Type);

private:
    std::string m_strOutDir;
    std::vector<std::string> m_vecNs;
    std::vector<std::unique_ptr<TestProcess>> m_vecProcs;
    unsigned m_uSeq = 0;
};

#endif
