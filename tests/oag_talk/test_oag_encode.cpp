/*
 * A camera's changed encoding reaches the modules: the running live client
 * of the stream describes it again, and the answer raises the encoding
 * event (major 3, minor 0x200000) with the channel and stream. The camera
 * is gst-rtsp-server; the live stream goes through the workers.
 */
#include <gtest/gtest.h>

#include "platform/drv/drv_media.h"
#include "src/oag/oag_onvif_kind.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "tests/oag_wk/wk_env.h"
#include "tests/support/fake_module.h"

using namespace wktest;

namespace {

using Ctor = VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF);

// Live() splits this 64-bit id into two 32-bit words for the stream node: low 0x00000001, then
// high 0x71.
constexpr uint64_t kLiveMixer = 0x7100000001ull;
// Payload type 96 and H.264 are what the describe has to find here; the test reads both back from
// the event data.
const char *const kVideo = "( videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=10/1 ! "
                           "openh264enc ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=1 )";

class EncodeTest : public WkTest {
protected:
    void SetUp() override
    {
        WkTest::SetUp();
        // The port is read from the running camera process, so the URL can only be built after
        // this, and a port of 0 ends the setup.
        m_pCamera = std::make_unique<Peer>(
            std::vector<std::string>{TestBinary("tests/support/nvr_gst_rtsp_camera"), "--onvif", "/live", kVideo},
            s_pRoot->Dir());
        ASSERT_NE(m_pCamera->Port(), 0);
        m_stKind.strTalkUrl = "rtsp://127.0.0.1:" + std::to_string(m_pCamera->Port()) + "/live";
    }
    void TearDown() override
    {
        DRV_SDResetAll();
        m_pCamera.reset();
        WkTest::TearDown();
    }
    // Sends one step of a live stream and returns its answer: 10001 sets up, 10002 starts, and any
    // other value falls through to the release, 10003. The task number travels as the handle, so
    // all three steps of one stream must pass the same one.
    MsgPtr Live(uint16_t u16Cmd, uint32_t u32Task)
    {
        if (u16Cmd == 10001)
            return AskWith<VMP_MEDIA_SETUP_FOR_IPC_MSG_S>(
                reinterpret_cast<Ctor>(VMP_CreateMediaSetupForIpcMsg), 10001,
                [](VMP_MEDIA_SETUP_FOR_IPC_MSG_S *pst) { pst->stMediaAddr.SetCount(1); },
                [&](VMP_MEDIA_SETUP_FOR_IPC_MSG_S *pst) {
                    *pst->stResCode.Body() = ResCode();
                    pst->stStreamIndex.Body()->u32Value = 1;
                    *pst->stStreamNode.Body() = {0, static_cast<uint32_t>(kLiveMixer),
                                                 static_cast<uint32_t>(kLiveMixer >> 32)};
                    pst->stTransProtocol.Body()->u32Value = 1;
                    pst->stHandle.Body()->u32Value = u32Task;
                    VMP_MEDIA_ADDR_S &st = *pst->stMediaAddr.At(0);
                    st = {};
                    st.u8Kind = 1;
                    st.u16Port = 42000;
                    st.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
                    memcpy(st.stAddr.au8Addr, "\x7f\x00\x00\x01", 4);
                });
        // Generic because the start and release messages are different types that both carry a
        // result code and a handle.
        auto fnFill = [&](auto *pst) {
            *pst->stResCode.Body() = ResCode();
            pst->stHandle.Body()->u32Value = u32Task;
        };
        if (u16Cmd == 10002)
            return AskWith<VMP_MEDIA_START_FOR_IPC_MSG_S>(reinterpret_cast<Ctor>(VMP_CreateMediaStartForIpcMsg),
                                                          10002, [](VMP_MEDIA_START_FOR_IPC_MSG_S *) {}, fnFill);
        return AskWith<VMP_MEDIA_RELEASE_FOR_IPC_MSG_S>(reinterpret_cast<Ctor>(VMP_CreateMediaReleaseForIpcMsg), 10003,
                                                        [](VMP_MEDIA_RELEASE_FOR_IPC_MSG_S *) {}, fnFill);
    }

    std::unique_ptr<Peer> m_pCamera;
};

} // namespace

/* Without a running stream nothing is described; with the main stream
 * running, the describe raises the event for stream 1 with H.264. */
TEST_F(EncodeTest, EncodingChangeRaisesTheEventForTheRunningStream)
{
    // Subscribes before the first describe, so an event raised by either refused call would also
    // be recorded.
    FakeModule watcher("encwatch", FakeModule::Mode::Answer);
    watcher.TakeEvents(3, 0x200000);
    struct Call {
        uint8_t u8Stream;
        uint32_t u32Ret;
    } stCall = {0, 0};
    // Captures nothing, so it can be passed as a plain function pointer; the Call behind pv takes
    // the stream in and brings the describe's result out. That result is separate from what
    // OAG_SM_WithDev returns, hence two checks per call.
    auto fnDescribe = [](OAG_DEV_S *pstDev, void *pv) {
        auto *pst = static_cast<Call *>(pv);
        pst->u32Ret = OAG_Priv_DescribeLiveAgain(pstDev, pst->u8Stream);
    };
    ASSERT_EQ(OAG_SM_WithDev("IPC3", fnDescribe, &stCall), 0u);
    EXPECT_EQ(stCall.u32Ret, 51030u) << "no device channel yet";

    ASSERT_EQ(Status(Live(10001, 700)), 0u);
    ASSERT_EQ(Status(Live(10002, 700)), 0u);
    // The describe counts streams from 0, while the setup's stream index and byte 8 of the event
    // use 1 for the main stream. So 1 here asks for the sub stream, which task 700 never set up.
    stCall = {1, 0};
    ASSERT_EQ(OAG_SM_WithDev("IPC3", fnDescribe, &stCall), 0u);
    EXPECT_EQ(stCall.u32Ret, 51039u) << "the sub stream does not run";
    EXPECT_TRUE(watcher.Events().empty());

    stCall = {0, 0};
    ASSERT_EQ(OAG_SM_WithDev("IPC3", fnDescribe, &stCall), 0u);
    EXPECT_EQ(stCall.u32Ret, 0u);
    // The event may arrive after the describe has returned, so poll for it; the assertion also
    // keeps Events()[0] from reading an empty list.
    ASSERT_TRUE(WaitFor([&] { return !watcher.Events().empty(); }));
    std::vector<uint8_t> vecData = watcher.Events()[0];
    // The size must hold before the copy and the fixed offsets below: the result code leads, and
    // bytes 8 to 10 hold stream, payload type and encoding.
    ASSERT_EQ(vecData.size(), 16u);
    VMP_RES_CODE_S stRes = {};
    memcpy(&stRes, vecData.data(), sizeof(stRes));
    EXPECT_EQ(stRes.u8MappingChlIndex, kMapping);
    EXPECT_EQ(stRes.u8ChlID, kGlobalChl);
    EXPECT_EQ(vecData[8], 1u);  /* main stream */
    EXPECT_EQ(vecData[9], 96u); /* video payload type */
    EXPECT_EQ(vecData[10], 2u); /* H.264 */
    EXPECT_EQ(Status(Live(10003, 700)), 0u);
}
