/* Network namespaces and veth pairs for tests. */
#include "tests/support/netns_lab.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Both the commands and Usable() go by this one path, so a host that has ip installed elsewhere
// counts as unusable.
const char kIp[] = "/usr/sbin/ip";

// A command that outlasts the wait gives -1 and leaves *pstrOut as it was; a null pstrOut means
// the caller does not want the text.
int RunWait(const std::vector<std::string> &vecArgv, const std::string &strOutDir, std::string *pstrOut)
{
    TestProcess stProc(vecArgv, strOutDir);
    int s32Code = -1;
    if (!stProc.Wait(kTestProcessWaitMs, &s32Code))
        return -1;
    if (pstrOut != nullptr)
        *pstrOut = stProc.Stdout();
    return s32Code;
}

} // namespace

NetNsLab::NetNsLab(const std::string &strOutDir) : m_strOutDir(strOutDir) {}

NetNsLab::~NetNsLab()
{
    // A namespace lives on after its name is deleted while a process is still in it, and members
    // are destroyed after this body runs, so the list has to be emptied here.
    m_vecProcs.clear(); /* kills the spawned commands first */
    for (const std::string &strNs : m_vecNs)
        (void)RunWait({kIp, "netns", "del", strNs}, m_strOutDir, nullptr);
}

bool NetNsLab::Usable()
{
    return geteuid() == 0 && access(kIp, X_OK) == 0;
}

std::string NetNsLab::AddNs(const std::string &strTag)
{
    // With process 4242, tag "cam" and a first call this gives "nvr4242cam0". The counter moves on
    // even when the add fails, so a name is not tried twice.
    const std::string strNs = "nvr" + std::to_string(getpid()) + strTag + std::to_string(m_uSeq++);
    if (RunWait({kIp, "netns", "add", strNs}, m_strOutDir, nullptr) != 0)
        return std::string();
    // Recorded once the add has worked, so the destructor does not delete a namespace that was
    // never made.
    m_vecNs.push_back(strNs);
    (void)Exec(strNs, {kIp, "link", "set", "lo", "up"});
    return strNs;
}

bool NetNsLab::Link(const std::string &strNsA, const std::string &strIfA, const std::string &strAddrA,
                    const std::string &strNsB, const std::string &strIfB, const std::string &strAddrB)
{
    /* Made in A with both ends, then B's end moved. */
    if (Exec(strNsA, {kIp, "link", "add", strIfA, "type", "veth", "peer", "name", strIfB}) != 0 ||
        Exec(strNsA, {kIp, "link", "set", strIfB, "netns", strNsB}) != 0)
        return false;
    // The chain stops at the first failure. What was made by then stays in the namespaces and goes
    // with them.
    return Exec(strNsA, {kIp, "addr", "add", strAddrA, "dev", strIfA}) == 0 &&
           Exec(strNsA, {kIp, "link", "set", strIfA, "up"}) == 0 &&
           Exec(strNsB, {kIp, "addr", "add", strAddrB, "dev", strIfB}) == 0 &&
           Exec(strNsB, {kIp, "link", "set", strIfB, "up"}) == 0;
}

std::vector<std::string> NetNsLab::ExecArgv(const std::string &strNs, const std::vector<std::string> &vecArgv)
{
    std::vector<std::string> vec{kIp, "netns", "exec", strNs};
    vec.insert(vec.end(), vecArgv.begin(), vecArgv.end());
    return vec;
}

int NetNsLab::Exec(const std::string &strNs, const std::vector<std::string> &vecArgv, std::string *pstrOut)
{
    return RunWait(ExecArgv(strNs, vecArgv), m_strOutDir, pstrOut);
}

TestProcess &NetNsLab::Spawn(const std::string &strNs, const std::vector<std::string> &vecArgv)
{
    const std::vector<std::string> vec = ExecArgv(strNs, vecArgv);
    /* Its own output files: later commands share the program name "ip". */
    const std::string strDir = m_strOutDir + "/spawn" + std::to_string(m_vecProcs.size());
    (void)mkdir(strDir.c_str(), 0700);
    // The list holds pointers, so the reference returned stays good when later calls make the list
    // grow.
    m_vecProcs.push_back(std::make_unique<TestProcess>(vec, strDir));
    return *m_vecProcs.back();
}

int NetNsLab::Socket(const std::string &strNs, int s32Type)
{
    // setns() moves one thread, so the way back must be this thread's namespace, which /proc/self
    // would not give on a thread other than the main one.
    const int s32Own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int s32Ns = open(("/run/netns/" + strNs).c_str(), O_RDONLY | O_CLOEXEC);
    int s32Sock = -1;
    if (s32Own >= 0 && s32Ns >= 0 && setns(s32Ns, CLONE_NEWNET) == 0) {
        // A socket stays in the namespace it was made in, so the thread can go back at once and
        // still use it.
        s32Sock = socket(AF_INET, s32Type | SOCK_CLOEXEC, 0);
        if (setns(s32Own, CLONE_NEWNET) != 0) {
            /* This thread would stay in the wrong namespace: nothing may go on. */
            abort();
        }
    }
    if (s32Own >= 0)
        close(s32Own);
    if (s32Ns >= 0)
        close(s32Ns);
    return s32Sock;
}
