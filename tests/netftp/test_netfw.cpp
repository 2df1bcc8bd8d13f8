/*
 * Camera firmware transfer of the "net" module: downloads from busybox
 * httpd (which answers byte ranges) behind a relay that stalls the first
 * transfer mid-file, into the simulated staging area; posts of the staged
 * image to a fake camera after the wait on the virtual clock; outcomes on
 * a stand-in upgrade state machine.
 */
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "src/mt/mt.h"
#include "src/net/net_upgrade.h"
#include "src/net/net_upgrade_image.h"
#include "src/vmp_msg/vmp_msg_poe.h"
#include "tests/net/net_module_env.h"

namespace {

// Drives the module's firmware download and post requests over local HTTP and judges them by three
// things: the steps it reports through two function pointers, the staged file, and what the helper
// processes leave in their folders. The stubs behind those pointers fill one log shared by the
// tests, and both sides take its mutex. A test starts its servers, sends a request through Inner,
// and then waits for a (step, key) pair, because an answer of 0 only means that the job was taken.
// In these tests step 2 is a finished download, 5 a finished post and 6 a failure.
struct FsmLog {
    std::mutex mtx;
    std::vector<std::pair<uint32_t, uint8_t>> vecSteps;
    uint32_t u32Percents = 0;
    uint16_t u16LastPercent = 0;
};
FsmLog &Fsm()
{
    // One log serves the whole process, built on the first call, so entries outlive a test unless
    // SetUp clears them.
    static FsmLog s;
    return s;
}
// Keeps repeats and arrival order, which lets a test compare the whole list and notice an extra
// step.
uint32_t FsmStub(uint32_t u32Step, uint8_t u8Key)
{
    std::lock_guard<std::mutex> lk(Fsm().mtx);
    Fsm().vecSteps.emplace_back(u32Step, u8Key);
    return 0;
}
uint32_t ModifyStub(uint32_t u32Field, uint8_t, const void *pValue)
{
    std::lock_guard<std::mutex> lk(Fsm().mtx);
    if (u32Field == MT_FIELD_STAT) {
        // The value is read as two 16-bit numbers, the second being a percentage when the first is
        // 2: {2, 100} sets u16LastPercent to 100, and other pairs are ignored.
        uint16_t au16[2];
        memcpy(au16, pValue, sizeof(au16));
        if (au16[0] == 2) {
            Fsm().u32Percents++;
            Fsm().u16LastPercent = au16[1];
        }
    }
    return 0;
}

class NetFw : public NetEnv {
protected:
    void SetUp() override
    {
        // The hooks go in before NetEnv::SetUp and come out after NetEnv::TearDown, so they cover
        // everything the base fixture runs in between.
        g_pfnNetUpgradeFsm = FsmStub;
        g_pfnNetUpgradeModify = ModifyStub;
        {
            // The inner block drops the lock before NetEnv::SetUp; a stub called during that
            // set-up would otherwise block on it.
            std::lock_guard<std::mutex> lk(Fsm().mtx);
            Fsm().vecSteps.clear();
            Fsm().u32Percents = 0;
        }
        NET_UpgradeFwLimitsForTest(1, 0);
        NetEnv::SetUp();
        // Needs the root that NetEnv::SetUp provides. Child processes get this full path, while
        // WriteFile and ReadFile take paths inside the root.
        m_strDir = m_pRoot->Path("/fw");
        m_pRoot->WriteFile("/fw/www/.keep", "");
        m_pRoot->WriteFile("/fw/relay/.keep", "");
        m_pRoot->WriteFile("/fw/cam/.keep", "");
    }
    void TearDown() override
    {
        NetEnv::TearDown();
        NET_UpgradeFwLimitsForTest(0, 0);
        g_pfnNetUpgradeFsm = nullptr;
        g_pfnNetUpgradeModify = nullptr;
    }
    // The same size and seed give the same bytes, so a test can compare whole images. Unsigned
    // arithmetic wraps by design, and bits 16 to 23 are taken because the low bits of such a
    // generator repeat quickly. With seed 0, x goes from 1 to 0x41C67EA6 and the first byte is
    // 0xC6.
    static std::string Bytes(size_t ulSize, uint32_t u32Seed)
    {
        std::string str(ulSize, '\0');
        uint32_t x = u32Seed * 2654435761u + 1;
        for (auto &c : str) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 16);
        }
        return str;
    }
    /* busybox httpd on the www folder, and the relay in front of it that
     * stalls the first answer after u32Stall bytes. The relay's port. */
    uint16_t StartServers(uint32_t u32Stall)
    {
        const uint16_t u16Http = VmpFreePort();
        m_pHttpd = std::make_unique<TestProcess>(
            std::vector<std::string>{"busybox", "httpd", "-f", "-p", "127.0.0.1:" + std::to_string(u16Http), "-h",
                                     m_strDir + "/www"},
            m_strDir);
        m_pRelay = std::make_unique<TestProcess>(
            std::vector<std::string>{"/usr/bin/python3", TestSourceDir() + "/tests/support/fw_relay.py", "relay",
                                     m_strDir + "/relay", std::to_string(u16Http), std::to_string(u32Stall)},
            m_strDir);
        // The relay is ready once its port file holds a number. A timeout is recorded as a failure
        // but the function still returns, with 0 as the port.
        EXPECT_TRUE(m_pRelay->WaitFor([&] { return Port("relay") != 0; }, kTestProcessWaitMs));
        return Port("relay");
    }
    uint16_t StartCamera(int s32Status)
    {
        m_pCamera = std::make_unique<TestProcess>(
            std::vector<std::string>{"/usr/bin/python3", TestSourceDir() + "/tests/support/fw_relay.py", "camera",
                                     m_strDir + "/cam", std::to_string(s32Status)},
            m_strDir);
        EXPECT_TRUE(m_pCamera->WaitFor([&] { return Port("cam") != 0; }, kTestProcessWaitMs));
        return Port("cam");
    }
    // A missing, empty or non-numeric file gives 0, which callers take as "not started yet".
    uint16_t Port(const std::string &strWho) const
    {
        std::ifstream is(m_strDir + "/" + strWho + "/port");
        int n = 0;
        return (is >> n) ? static_cast<uint16_t>(n) : 0;
    }
    // Calls fnFill twice around the encoding: first with false to set which optional elements are
    // present, then with true to write their bodies. A filler must therefore not touch a body in
    // the first pass. The result is the status in the module's answer.
    template <class T, class FILL>
    uint16_t Inner(T *(*pfnCreate)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF), uint16_t u16Cmd, FILL fnFill)
    {
        VMP_OBJ_PTR<T> pstObj(pfnCreate(m_pWatch->Id(), nullptr, nullptr));
        VMP_SetReqMsgHead(u16Cmd, 1, m_pWatch->Id(), m_pstNet->u32ModId, m_pWatch->Handle(), pstObj.get());
        fnFill(pstObj.get(), false);
        EXPECT_EQ(0u, VMP_Encode_Req(pstObj.get()));
        fnFill(pstObj.get(), true);
        // Counted before sending, so an earlier answer to the same command is not mistaken for
        // this one: with one already seen, it waits for two and reads index 1.
        const size_t ulBefore = m_pWatch->CountCmd(u16Cmd);
        EXPECT_EQ(0u, m_pWatch->SendTo(m_pstNet->u32ModId, pstObj->pstReqMsg));
        // The request stays the sender's to free; clearing the pointer keeps the later clean-up of
        // pstObj from meeting freed memory.
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
        EXPECT_TRUE(m_pWatch->WaitCmd(u16Cmd, ulBefore + 1));
        return m_pWatch->Head(m_pWatch->IndexOfCmd(u16Cmd, ulBefore)).u16Status;
    }
    // Returns the answer to the request, not the outcome of the transfer, which arrives later as a
    // step carrying u8Key. Without bWithRes the element holding the key is left out.
    uint16_t Download(const std::string &strUrl, uint8_t u8Key, bool bWithRes = true)
    {
        return Inner(VMP_CreateSystemDownloadInnerMsg, VMP_MSG_SYSTEM_DOWNLOAD_INNER,
                     [&](VMP_SYSTEM_DOWNLOAD_INNER_MSG_S *p, bool bBodies) {
                         if (!bBodies) {
                             p->stResCode.u32Present = bWithRes ? 1 : 0;
                             return;
                         }
                         snprintf(p->stFilePath.Body()->szPath, 128, "/tmp/fw.bin");
                         snprintf(p->stUrl.Body()->szUrl, 256, "%s", strUrl.c_str());
                         if (bWithRes) {
                             VMP_RES_CODE_S st{};
                             st.u8MappingChlIndex = u8Key;
                             *p->stResCode.Body() = st;
                         }
                     });
    }
    // A null pszFile leaves the path element out, and the staged image is what gets posted.
    uint16_t Post(const std::string &strUrl, uint8_t u8Key, const char *pszFile = nullptr)
    {
        return Inner(VMP_CreateUpgradeIpcInnerMsg, VMP_MSG_SET_IPC_UPGRADE_INNER,
                     [&](VMP_UPGRADE_IPC_INNER_MSG_S *p, bool bBodies) {
                         if (!bBodies) {
                             p->stSource.u32Present = 1;
                             p->stFilePath.u32Present = pszFile != nullptr ? 1 : 0;
                             return;
                         }
                         if (pszFile != nullptr)
                             snprintf(p->stFilePath.Body()->szPath, 128, "%s", pszFile);
                         VMP_RES_CODE_S st{};
                         st.u8MappingChlIndex = u8Key;
                         *p->stResCode.Body() = st;
                         snprintf(p->stSource.Body()->szUrl, 256, "%s", strUrl.c_str());
                     });
    }
    // Searches the whole log at each poll, so a step that came before the call also counts and
    // order is not checked. The lock is released between polls to let the stubs add entries.
    static bool WaitStep(uint32_t u32Step, uint8_t u8Key, uint32_t u32Ms = 20000)
    {
        return WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lk(Fsm().mtx);
                for (const auto &st : Fsm().vecSteps)
                    if (st.first == u32Step && st.second == u8Key)
                        return true;
                return false;
            },
            u32Ms);
    }
    static std::vector<std::pair<uint32_t, uint8_t>> Steps()
    {
        std::lock_guard<std::mutex> lk(Fsm().mtx);
        return Fsm().vecSteps;
    }
    std::string Staged() const { return m_pRoot->ReadFile("/var/fwstage/ipc_image.bin"); }

    std::string m_strDir;
    std::unique_ptr<TestProcess> m_pHttpd, m_pRelay, m_pCamera;
};

/* A transfer that stalls mid-file resumes from the bytes it has: the
 * staged image equals the source, the length is kept, progress reaches
 * 100. */
TEST_F(NetFw, DownloadResumesAfterAStall)
{
    const std::string strImage = Bytes(100000, 1);
    m_pRoot->WriteFile("/fw/www/fw.bin", strImage);
    const uint16_t u16Relay = StartServers(40000);
    ASSERT_NE(0, u16Relay);
    EXPECT_EQ(0u, Download("http://127.0.0.1:" + std::to_string(u16Relay) + "/fw.bin", 3));
    ASSERT_TRUE(WaitStep(2, 3)) << m_pRoot->ReadFile("/fw/relay/requests");
    // The full list is compared: the stall must not show up as a failure or a second step.
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint8_t>>{{2, 3}}), Steps());
    EXPECT_TRUE(Staged() == strImage);
    EXPECT_EQ(strImage.size(), NET_GetIpcUpgradeImageLen());
    const std::string strReq = m_pRoot->ReadFile("/fw/relay/requests");
    EXPECT_NE(std::string::npos, strReq.find("GET /fw.bin HTTP/1.1\t-")) << strReq;
    // Equal bytes alone would also pass after a restart from zero; the Range header shows that the
    // transfer went on from an offset.
    EXPECT_NE(std::string::npos, strReq.find("Range: bytes=")) << strReq;
    // Taken only after the calls to WaitStep and Steps, which lock the same non-recursive mutex
    // themselves.
    std::lock_guard<std::mutex> lk(Fsm().mtx);
    EXPECT_EQ(100u, Fsm().u16LastPercent);
}

/* Exactly two chunks; a missing file (404) and a second transfer while
 * the buffer is taken both fail in the state machine; no camera: 102. */
TEST_F(NetFw, ChunksBusyBufferAndFailures)
{
    // Two chunks of 16384 bytes, so the data ends exactly on a chunk boundary with no short last
    // piece.
    const std::string strImage = Bytes(32768, 2);
    m_pRoot->WriteFile("/fw/www/fw.bin", strImage);
    const uint16_t u16Relay = StartServers(20000);
    const std::string strBase = "http://127.0.0.1:" + std::to_string(u16Relay);
    /* The first transfer stalls for a second: meanwhile the buffer is taken. */
    EXPECT_EQ(0u, Download(strBase + "/fw.bin", 1));
    // Once the relay has logged a request, the first download is under way, and only then can the
    // second one find the buffer taken.
    ASSERT_TRUE(WaitUntil([&] { return !m_pRoot->ReadFile("/fw/relay/requests").empty(); }));
    EXPECT_EQ(0u, Download(strBase + "/fw.bin", 2));
    ASSERT_TRUE(WaitStep(6, 2));
    ASSERT_TRUE(WaitStep(2, 1));
    EXPECT_TRUE(Staged() == strImage);
    EXPECT_EQ(32768u, NET_GetIpcUpgradeImageLen());

    EXPECT_EQ(0u, Download(strBase + "/missing.bin", 4));
    ASSERT_TRUE(WaitStep(6, 4));
    EXPECT_EQ(0u, Download("ftp://127.0.0.1:" + std::to_string(u16Relay) + "/fw.bin", 5));
    ASSERT_TRUE(WaitStep(6, 5));
    // Here the request itself is refused, so the status is checked at once and there is no step to
    // wait for.
    EXPECT_EQ(102u, Download(strBase + "/fw.bin", 0, false));
    EXPECT_EQ(32768u, NET_GetIpcUpgradeImageLen()) << "failed downloads keep the last image";
}

/* The post waits 20 s of platform time, then sends the staged image of
 * the length last set; a camera answering 500 fails the upgrade. */
TEST_F(NetFw, PostAfterTheWait)
{
    const std::string strImage = Bytes(50000, 3);
    m_pRoot->WriteFile("/fw/www/fw.bin", strImage);
    // Far more than the 50000 bytes of the image, so the relay never stalls in this test.
    const uint16_t u16Relay = StartServers(1u << 30);
    EXPECT_EQ(0u, Download("http://127.0.0.1:" + std::to_string(u16Relay) + "/fw.bin", 7));
    ASSERT_TRUE(WaitStep(2, 7));

    const uint16_t u16Cam = StartCamera(200);
    EXPECT_EQ(0u, Post("http://127.0.0.1:" + std::to_string(u16Cam) + "/upgrade", 7));
    // 19000 ms is just short of the wait and nothing may have reached the camera; the next 1000 ms
    // complete the 20000.
    Advance(19000);
    EXPECT_TRUE(m_pRoot->ReadFile("/fw/cam/post_0").empty());
    Advance(1000);
    ASSERT_TRUE(WaitStep(5, 7));
    EXPECT_TRUE(m_pRoot->ReadFile("/fw/cam/post_0") == strImage);

    /* With a file the file goes, whatever is staged. */
    const std::string strFile = Bytes(40000, 4);
    // Written inside the simulated root, yet passed to the module by its plain path.
    m_pRoot->WriteFile("/tmp/ipc_fw.bin", strFile);
    EXPECT_EQ(0u, Post("http://127.0.0.1:" + std::to_string(u16Cam) + "/upgrade", 9, "/tmp/ipc_fw.bin"));
    Advance(20000);
    ASSERT_TRUE(WaitStep(5, 9));
    EXPECT_TRUE(m_pRoot->ReadFile("/fw/cam/post_1") == strFile);

    // The old port file must be blanked before the next start, or StartCamera would at once return
    // the port of the camera just stopped.
    m_pCamera.reset();
    m_pRoot->WriteFile("/fw/cam/port", "");
    const uint16_t u16Bad = StartCamera(500);
    EXPECT_EQ(0u, Post("http://127.0.0.1:" + std::to_string(u16Bad) + "/upgrade", 8));
    Advance(20000);
    ASSERT_TRUE(WaitStep(6, 8));
    // Looks for a late success for only 100 ms, as the failure step has already arrived.
    EXPECT_FALSE(WaitStep(5, 8, 100));
}

} // namespace
