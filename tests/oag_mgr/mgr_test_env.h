/*
 * The camera manager's test environment: 4 analog and 16 digital channels,
 * the virtual clock, "oag_mgr" itself, and test modules standing in for the
 * modules it pushes to ("rm", "conf", "ptz", "mt", "smart", "alarm",
 * "spnp"). Each test module keeps every message it gets in arrival order
 * and answers requests with 0, or with the code the test set for a command.
 * A test camera kind takes the place of the private-extension kind: its open
 * answers what the test scripts and it counts the configuration codes it is
 * given.
 */
#ifndef NVR_TESTS_OAG_MGR_MGR_TEST_ENV_H
#define NVR_TESTS_OAG_MGR_MGR_TEST_ENV_H

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/frame/core_mod.h"
#include "src/oag/oag_dev.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/oag/oag_test_env.h"
#include "tests/support/log_trap.h"
#include "tests/support/test_root.h"

namespace mgrtest {

using oagtest::MsgPtr;
using oagtest::WaitFor;

/* A module that keeps what it gets and answers requests. */
class Peer {
public:
    explicit Peer(const char *pszName);
    ~Peer();
    uint32_t Handle() const { return m_hMod; }
    uint32_t Id() const;
    /* Answer requests of this command with type 3 and this code (0: type 2). */
    void FailWith(uint16_t u16Cmd, uint32_t u32Code);
    /* Commands received so far, in order. */
    std::vector<uint16_t> Commands();
    /* Copies of the received messages of a command. */
    std::vector<MsgPtr> Take(uint16_t u16Cmd);
    size_t Count(uint16_t u16Cmd);
    void Clear();
    /* Arrival stamps (one counter for every peer) of a command's messages. */
    std::vector<uint64_t> Stamps(uint16_t u16Cmd);

private:
    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg);
    uint32_t m_hMod = 0;
    std::mutex m_mtx;
    std::vector<MsgPtr> m_vecMsgs;
    std::vector<uint64_t> m_vecStamps;
    std::map<uint16_t, uint32_t> m_mapFail;
};

/* What the test kind does and saw (one camera kind for all test cameras). */
struct KindScript {
    std::atomic<uint32_t> u32OpenResult{0};
    std::atomic<uint32_t> u32Opens{0};
    std::mutex mtx;
    std::vector<std::string> vecPasswords; /* password of each open */
    std::vector<uint32_t> vecSetCodes;     /* set-configuration codes, in order */
    std::vector<uint32_t> vecSetArgs;      /* first word of each set argument (code 5: its code type) */
    std::atomic<uint32_t> u32EncodeCap{0}; /* capability read (code 35) */
    std::atomic<uint8_t> u8SmartCapH265{0};
    std::atomic<bool> bNoCameraName{false}; /* the camera's overlays carry no name */
    /* Runs inside the basic-information read (under mtx), as a modify
     * arriving while the camera is being read. */
    std::function<void()> fnInBasicInfo;
};
KindScript &Kind();
void InstallTestKind(uint32_t u32AccessType);
void RemoveTestKind(uint32_t u32AccessType);

/* The fixture: root, store, test modules and "oag_mgr". */
class MgrTest : public ::testing::Test {
protected:
    MgrTest();
    void SetUp() override;
    void TearDown() override;

    /* 10100 for one camera of channel u8Chl (mapping index) at the
     * address; answers the response status (type 3 status or 0). */
    uint32_t AddCamera(const std::vector<uint8_t> &vecChl, const char *pszAddr, uint8_t u8Protocol,
                       const char *pszUser = "admin", const char *pszPasswd = "pw");
    /* Any request object made by the test, sent to "oag_mgr" synchronously. */
    uint32_t SendToMgr(uint16_t u16Cmd, VMP_MSG_OBJ_S *pstObj);
    /* 10103: the channel forced into a state; the response status. */
    uint32_t KickOff(uint8_t u8Chl, uint32_t u32State);
    /* Waits until the channel's record is in that state. */
    bool WaitState(uint32_t u32Chl, uint8_t u8State);
    uint8_t State(uint32_t u32Chl);
    /* The states "rm" was told for a channel, in order. */
    std::vector<uint32_t> ReportedStates(uint32_t u32Chl);
    /* Runs one poll: moves the clock 5 s and waits until the timers ran. */
    void Poll();

    TestRoot m_root;
    LogTrap m_log;
    CORE_MOD_S *m_pstMgr = nullptr;
    std::unique_ptr<Peer> m_pRm, m_pConf, m_pPtz, m_pMt, m_pSmart, m_pAlarm, m_pSpnp, m_pTest;
};

VMP_RES_CODE_S ChlCode(uint8_t u8Chl);
/* true when no load thread works on the channel (or it has no record). */
bool LoadIdle(uint32_t u32Chl);
/* Minor types of the operation-log entries of major 4, oldest first. */
std::vector<uint32_t> OptLogMinors();

} // namespace mgrtest

#endif
