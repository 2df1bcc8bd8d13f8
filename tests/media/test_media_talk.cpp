/*
 * Two-way talk through "media": a client talks with a camera whose audio
 * ffmpeg sends as u-law RTP (the test plays "oag_ctrl" and answers the
 * camera-side set-up and start), the camera's audio reaches the client and
 * the client's audio the camera's back-channel port; the stop rules of the
 * gateway, the 5 s guard and the camera's errors.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"
#include "src/media/media_audio.h"
#include "src/rm/rm_internal.h"
#include "src/vmp_msg/vmp_msg_chl_talk.h"
#include "src/vmp_msg/vmp_msg_live.h"
#include "src/vmp_msg/vmp_msg_vod_ie.h"
#include "tests/media/media_audio.h"
#include "tests/media/media_env.h"

namespace {

// The two codes differ only in their fifth number, 5 for the audio input and 6 for the audio
// output. The recorder's own points used further down start with 16 instead of 17, so the first
// number tells camera points from local ones.
constexpr VMP_RES_CODE_S kCamIn = {17, 0, 1, 0, 5, 0, 0, 1};
constexpr VMP_RES_CODE_S kCamOut = {17, 0, 1, 0, 6, 0, 0, 1};

// Builds a loopback end; fields not set here stay 0. In these tests kind 0 is the end the client
// sends from, kind 1 the end it receives at, and kind 3 an end on the camera's side.
VMP_MEDIA_ADDR_S Addr(uint8_t u8Kind, uint16_t u16Port)
{
    VMP_MEDIA_ADDR_S st{};
    st.u8Kind = u8Kind;
    st.u16Port = u16Port;
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &st.stAddr);
    return st;
}

/* RTP payloads reaching a socket until ulBytes are in or u32Ms of real
 * time pass without a packet. The first comes only once the sending
 * process (ffmpeg) is up, which a loaded machine may take seconds for. */
std::vector<uint8_t> Payloads(int s32Fd, size_t ulBytes, uint32_t u32Ms, std::vector<uint8_t> *pvecRaw = nullptr)
{
    // May hold less than ulBytes when the wait runs out, so callers check the size, or more,
    // because a packet is taken whole.
    std::vector<uint8_t> vec;
    uint8_t au8[2048];
    pollfd st{s32Fd, POLLIN, 0};
    // The wait starts afresh for each packet, so the whole call can last longer than u32Ms while
    // packets keep coming. A timeout gives 0 and an error -1, and both end the loop.
    while (vec.size() < ulBytes && poll(&st, 1, static_cast<int>(u32Ms)) == 1) {
        ssize_t l = recv(s32Fd, au8, sizeof(au8), 0);
        // 12 bytes is the fixed RTP header. A packet with nothing behind it, or a failed recv with
        // its -1, adds no payload and does not end the loop.
        if (l > 12) {
            vec.insert(vec.end(), au8 + 12, au8 + l);
            // Overwritten by every packet with a payload, so the caller ends up with the last one,
            // header included.
            if (pvecRaw != nullptr)
                pvecRaw->assign(au8, au8 + l);
        }
    }
    return vec;
}

class MediaTalk : public MediaEnv {
protected:
    /* Camera 1 online with one audio input and one output. */
    void CameraWithAudio()
    {
        StartMedia(1, true);
        ReportCamera(1, 1);
        {
            // The lock covers both the lookup and the two writes, since pstChl points into the
            // shared channel table. The inner scope drops it before Online, and the audio counts
            // are in place by the time the camera is reported online.
            std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
            const VMP_RES_CODE_S stCode = MdCam(1);
            RM_CHL_CB_S *pstChl = RM_FindChlByResCode(gpstRmMod, &stCode);
            ASSERT_NE(nullptr, pstChl);
            pstChl->stAbility.u8AudioInNum = 1;
            pstChl->stAbility.u8AudioOutNum = 1;
        }
        Online(1);
        Settle();
        // Four points: the recorder's line input and line output, then the camera's input and
        // output. AudioResourcesAndOutputs checks the same four in that order.
        ASSERT_EQ(4u, MD_AUDIO_ResList().size());
    }
    /* A 103 for the camera's points, sent without waiting for the answer. */
    VmpRequest TalkReq(uint16_t u16From, uint16_t u16To, uint32_t u32Login = 0)
    {
        // The order matters: input point before output point, then the client's sending end before
        // its receiving end. A login of 0 means "use the fixture's login", so a request that
        // really claims id 0 has to be built by hand, as ClientTalksWithCamera does for its stop.
        // The caller keeps the returned request because its Seq() is needed to find the answer
        // later.
        return VmpRequest(VMP_MSG_MEDIA_START_TALK, m_stClient.NextSeq())
            .UserLog(u32Login != 0 ? u32Login : m_u32LoginId)
            .Ie(VMP_IE_RES_CODE, kCamIn)
            .Ie(VMP_IE_RES_CODE, kCamOut)
            .Ie(VMP_IE_MEDIA_ADDR, Addr(0, u16From))
            .Ie(VMP_IE_MEDIA_ADDR, Addr(1, u16To))
            .Ie(VMP_IE_TRANS_PROTOCOL, VMP_U32_S{0});
    }
    /* The n-th 10004: answered with the camera's RTP ends (back channel
     * first) and u-law 8000 Hz twice. */
    void AnswerTalkSetup(size_t n, uint16_t u16BackPort, uint16_t u16Status = 0)
    {
        // n counts from 0 while WaitCmd takes how many must have arrived, hence n + 1: for the
        // first talk n is 0 and one request is awaited.
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_TALK_FOR_IPC, n + 1));
        const size_t i = m_pOag->IndexOfCmd(VMP_MSG_MEDIA_SETUP_TALK_FOR_IPC, n);
        VmpRequest stBody(0, 0);
        // This request serves just to encode the elements; its command and sequence number of 0 go
        // away with the head below.
        stBody.Ie(VMP_IE_MEDIA_ADDR, Addr(3, u16BackPort)).Ie(VMP_IE_MEDIA_ADDR, Addr(3, 0));
        const uint32_t au32Fmt[3] = {0, 2, 0};
        stBody.Ie(VMP_IE_AUDIO_SETUP, au32Fmt, 12).Ie(VMP_IE_AUDIO_SETUP, au32Fmt, 12);
        std::vector<uint8_t> vec = stBody.Bytes();
        // Bytes() starts with the message head, while AnswerKeptWith is handed the body alone.
        vec.erase(vec.begin(), vec.begin() + BP_MSG_HEAD_LEN);
        ASSERT_EQ(0u, m_pOag->AnswerKeptWith(i, vec, u16Status));
    }
    /* The media port the n-th 10004 names for the camera's audio. */
    uint16_t CameraAudioPort(size_t n)
    {
        // A function that returns a value cannot use ASSERT_TRUE, so a missing address is reported
        // by EXPECT_TRUE and the port stays 0, which ClientTalksWithCamera then rejects.
        VMP_MEDIA_ADDR_S st{};
        EXPECT_TRUE(MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_SETUP_TALK_FOR_IPC, n)), VMP_IE_MEDIA_ADDR, &st));
        return st.u16Port;
    }
    /* A request from a module to media, not waited for. */
    void SendFrom(FakeModule &stFrom, const VmpRequest &stReq)
    {
        const std::vector<uint8_t> vec = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        // The message is created with its full size, head included, because the copy below brings
        // the head along with the body.
        ASSERT_EQ(0u, BP_CreateLengthMsg(stFrom.Id(), static_cast<uint32_t>(vec.size()), &pstMsg));
        memcpy(pstMsg, vec.data(), vec.size());
        // Has to come after the memcpy, which overwrites the whole head. The length counts the
        // body without the head.
        pstMsg->u32ContentLength = static_cast<uint32_t>(vec.size()) - BP_MSG_HEAD_LEN;
        ASSERT_EQ(0u, stFrom.SendTo(m_pstMedia->u32ModId, pstMsg));
        // The sender releases its own message once SendTo has returned.
        BP_FreeMsgData(pstMsg);
    }
    uint32_t Sent(uint16_t u16Cmd) { return static_cast<uint32_t>(m_pOag->CountCmd(u16Cmd)); }
};

/* The whole road: 103 -> 10004 -> 10005 -> answer; ffmpeg's tone from the
 * camera reaches the client, the client's RTP the camera's back-channel
 * port; the stop rules of the gateway and 10006 at the end. */
TEST_F(MediaTalk, ClientTalksWithCamera)
{
    CameraWithAudio();
    // Taken with the camera online but before the talk, so the equal count at the end shows that
    // the talk left no driver node behind.
    const size_t ulNodes = DRV_SDNodeList().size();
    uint16_t u16Recv = 0, u16Back = 0;
    const int s32Recv = MdUdpBound(&u16Recv);
    // This socket plays the camera's back-channel receiver. Being bound before the talk starts, it
    // queues whatever arrives until Payloads reads it.
    const int s32Back = MdUdpBound(&u16Back);
    uint16_t u16From = 0;
    // The client sends its RTP from this bound socket, so the packets carry the same source port
    // that the request names.
    const int s32From = MdUdpBound(&u16From);
    const VmpRequest stReq = TalkReq(u16From, u16Recv);
    // Sent without waiting: the answer comes only after 10004 and 10005 have been answered, and
    // this same thread has to give those answers.
    ASSERT_TRUE(m_stClient.Send(stReq));
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_TALK_FOR_IPC, 1));
    const uint16_t u16CamAudio = CameraAudioPort(0);
    ASSERT_NE(0, u16CamAudio);
    VMP_U32_S stTask{};
    // The handle in the camera-side set-up is noted here and compared below with the one the
    // client gets, as both sides must name the same talk.
    ASSERT_TRUE(MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_SETUP_TALK_FOR_IPC)), VMP_IE_HANDLE, &stTask));
    AnswerTalkSetup(0, u16Back);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_TALK_FOR_IPC, 1));
    AnswerCmd(VMP_MSG_MEDIA_START_TALK_FOR_IPC, 0);
    VmpFrame stRsp;
    ASSERT_TRUE(m_stClient.WaitResponse(stReq.Seq(), &stRsp, kTestWaitMs));
    ASSERT_EQ(0, stRsp.stHead.u16Status);
    VMP_U32_S stHandle{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_HANDLE, &stHandle));
    EXPECT_EQ(stTask.u32Value, stHandle.u32Value);
    std::vector<VMP_MEDIA_ADDR_S> vecAddr;
    for (const VmpIe &st : stRsp.vecIes)
        if (st.u16Type == VMP_IE_MEDIA_ADDR && st.vecBody.size() >= sizeof(VMP_MEDIA_ADDR_S)) {
            // Copied with memcpy because the element body is a plain byte vector with no promise
            // of alignment for the structure.
            vecAddr.emplace_back();
            memcpy(&vecAddr.back(), st.vecBody.data(), sizeof(VMP_MEDIA_ADDR_S));
        }
    ASSERT_EQ(2u, vecAddr.size());
    // The answer lists the receiving end (kind 1) first and the sending end (kind 0) second, the
    // reverse of the request. The second one's port is where the client must send its audio.
    EXPECT_EQ(1, vecAddr[0].u8Kind);
    EXPECT_EQ(0, vecAddr[1].u8Kind);
    ASSERT_NE(0, vecAddr[1].u16Port);
    Settle();
    ASSERT_EQ(1u, MD_Audio_IO_List().size());
    // The client sends from one port and receives on another, so the talk has two stream-out
    // nodes. CameraFailuresEndTheTalk shows that equal ends give one.
    EXPECT_EQ(2u, MD_Audio_IO_List().front()->SONum);

    /* the camera's tone, as ffmpeg sends it, reaches the client */
    TestProcess stCam({TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi",
                       "-i", "sine=frequency=1000:sample_rate=8000", "-t", "3", "-c:a", "pcm_mulaw", "-ar", "8000",
                       "-ac", "1", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(u16CamAudio)},
                      m_pRoot->Dir());
    // At 8000 one-byte samples a second this asks for one second of the three that ffmpeg sends in
    // real time. The check below is content with half a second, 4000 samples.
    const std::vector<uint8_t> vecHeard = Payloads(s32Recv, 8000, kTestWaitMs);
    ASSERT_GE(vecHeard.size(), 4000u) << "the client heard " << vecHeard.size() << " samples";
    EXPECT_TRUE(MdToneAt(MdDecodeUlaw(vecHeard.data(), vecHeard.size()), 1000));

    /* the client's RTP (the same tone) reaches the camera's back channel */
    sockaddr_in stTo{};
    stTo.sin_family = AF_INET;
    stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stTo.sin_port = htons(vecAddr[1].u16Port);
    // Sends what was heard back in pieces of 160 samples, 20 ms each, at most 8000 / 160 = 50
    // packets. A tail shorter than 160 is left out, so no read goes past the end of vecHeard.
    for (size_t ul = 0; ul + 160 <= vecHeard.size() && ul < 8000; ul += 160) {
        // 172 is the 12-byte header plus 160 samples. 0x80 marks RTP version 2 and the following 0
        // is the payload type. Bytes 2 and 3 take the sample offset, so offset 320 gives 1 and 64;
        // the timestamp and source id stay 0.
        uint8_t au8[172] = {0x80, 0, static_cast<uint8_t>(ul >> 8), static_cast<uint8_t>(ul)};
        memcpy(au8 + 12, vecHeard.data() + ul, 160);
        ASSERT_EQ(172, sendto(s32From, au8, sizeof(au8), 0, reinterpret_cast<sockaddr *>(&stTo), sizeof(stTo)));
    }
    std::vector<uint8_t> vecRaw;
    const std::vector<uint8_t> vecBack = Payloads(s32Back, 4000, kTestWaitMs, &vecRaw);
    ASSERT_GE(vecBack.size(), 4000u);
    // The mask drops the marker bit, which shares this byte with the payload type.
    EXPECT_EQ(0, vecRaw[1] & 0x7F) << "payload type 0";
    EXPECT_TRUE(MdToneAt(MdDecodeUlaw(vecBack.data(), vecBack.size()), 1000));
    // The tone has been checked by now, so a sender that may still be running is ended before the
    // stop rules are tried.
    stCam.Kill();

    /* another login, or one claiming login id 0, may not stop it */
    const uint32_t u32Other = Login("admin", "123456");
    // Both stops name a talk that exists, so the refusal can come only from the login. 0 is tried
    // as well as a real second login, so that a zero id does not pass as a wildcard.
    for (uint32_t u32Login : {u32Other, 0u}) {
        SCOPED_TRACE(u32Login);
        EXPECT_EQ(BP_E_NOAUTH, Call(VmpRequest(VMP_MSG_MEDIA_STOP_TALK, m_stClient.NextSeq())
                                        .UserLog(u32Login)
                                        .Ie(VMP_IE_HANDLE, stHandle))
                                   .stHead.u16Status);
    }
    // The refused stops must have no side effect: the talk is still listed and the camera has not
    // been told to release anything.
    EXPECT_EQ(1u, MD_Audio_IO_List().size());
    EXPECT_EQ(0u, Sent(VMP_MSG_MEDIA_RELEASE_TALK_FOR_IPC));
    EXPECT_EQ(0, Call(Req(VMP_MSG_MEDIA_STOP_TALK).Ie(VMP_IE_HANDLE, stHandle)).stHead.u16Status);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_RELEASE_TALK_FOR_IPC, 1));
    VMP_U32_S stReleased{};
    ASSERT_TRUE(MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_RELEASE_TALK_FOR_IPC)), VMP_IE_HANDLE, &stReleased));
    EXPECT_EQ(stHandle.u32Value, stReleased.u32Value);
    // The first stop used up the handle, so repeating it finds no talk.
    EXPECT_EQ(MD_E_TALK_NOT_FOUND,
              Call(Req(VMP_MSG_MEDIA_STOP_TALK).Ie(VMP_IE_HANDLE, stHandle)).stHead.u16Status);
    Settle();
    EXPECT_TRUE(MD_Audio_IO_List().empty());
    for (const auto &st : MD_AUDIO_ResList())
        EXPECT_EQ(0u, st.u32Used) << "points idle again";
    // Compared after Settle, so that the work started by the stop has had time to finish.
    EXPECT_EQ(ulNodes, DRV_SDNodeList().size()) << "the talk's driver nodes are gone";
    close(s32Recv);
    close(s32Back);
    close(s32From);
}

/* The camera side fails or stays silent: the client gets 50903 or (after
 * 5 s of platform time) 50905, 10006 goes out because a request did, and
 * the points are free again. Equal client ends give one stream-out node. */
TEST_F(MediaTalk, CameraFailuresEndTheTalk)
{
    CameraWithAudio();
    // Names the point at which a case leaves the normal course. kEqualEnds runs through to a
    // working talk and so covers the successful end as well.
    enum Step { kSetupError, kStartError, kSilent, kEqualEnds };
    const struct {
        const char *pszName;
        Step enStep;
        uint16_t u16Expect;
    } astCases[] = {
        {"set-up refused", kSetupError, MD_E_TALK_IPC_FAILED},
        {"start refused", kStartError, MD_E_TALK_IPC_FAILED},
        {"no answer", kSilent, MD_E_TALK_IPC_TIMEOUT},
        {"equal ends", kEqualEnds, 0},
    };
    // The fake camera side counts requests over the whole test, so these totals run on through the
    // cases. After the four cases set-ups stand at 1, 2, 3, 4, starts at 0, 1, 1, 2 and releases
    // at 1, 2, 3, 4.
    size_t ulSetups = 0, ulStarts = 0, ulReleases = 0;
    for (const auto &c : astCases) {
        SCOPED_TRACE(c.pszName);
        const uint16_t u16Port = MdFreeUdpPort();
        // Apart from the equal-ends case the client's sending port is two above its receiving
        // port, which makes the ends differ.
        const VmpRequest stReq = TalkReq(c.enStep == kEqualEnds ? u16Port : static_cast<uint16_t>(u16Port + 2), u16Port);
        ASSERT_TRUE(m_stClient.Send(stReq));
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_TALK_FOR_IPC, ulSetups + 1));
        if (c.enStep == kSilent) {
            // Lets media finish handling the request before the clock moves; otherwise the guard
            // might be armed after the jump and run out later than expected.
            Settle();
            SYS_ClockAdvance(4900);
            Settle();
            EXPECT_EQ(1u, MD_Audio_IO_List().size()) << "still waiting at 4.9 s";
            // Brings the total to 4900 + 200 = 5100 ms, just past the 5 s guard.
            SYS_ClockAdvance(200);
        } else {
            AnswerTalkSetup(ulSetups, 0, c.enStep == kSetupError ? 50001 : 0);
            // After a refused set-up no 10005 is expected, so ulStarts must not move, or the next
            // case would wait for a request that never comes.
            if (c.enStep != kSetupError) {
                ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_TALK_FOR_IPC, ulStarts + 1));
                AnswerCmd(VMP_MSG_MEDIA_START_TALK_FOR_IPC, ulStarts, c.enStep == kStartError ? 50001 : 0);
                ulStarts++;
            }
        }
        ulSetups++;
        VmpFrame stRsp;
        ASSERT_TRUE(m_stClient.WaitResponse(stReq.Seq(), &stRsp, kTestWaitMs));
        // The camera's own status 50001 does not reach the client; it is turned into the talk
        // module's error code.
        EXPECT_EQ(c.u16Expect, stRsp.stHead.u16Status);
        Settle();
        // Only this case leaves a running talk, so it needs a stop before the shared checks below.
        // In the other three the failure itself has ended the talk.
        if (c.enStep == kEqualEnds) {
            ASSERT_EQ(1u, MD_Audio_IO_List().size());
            EXPECT_EQ(1u, MD_Audio_IO_List().front()->SONum);
            VMP_U32_S stHandle{};
            ASSERT_TRUE(stRsp.IeAs(VMP_IE_HANDLE, &stHandle));
            EXPECT_EQ(0, Call(Req(VMP_MSG_MEDIA_STOP_TALK).Ie(VMP_IE_HANDLE, stHandle)).stHead.u16Status);
        }
        // Holds for the refused set-up too: a release goes to the camera as soon as a 10004 has
        // been sent, whatever the answer was.
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_RELEASE_TALK_FOR_IPC, ++ulReleases));
        Settle();
        EXPECT_TRUE(MD_Audio_IO_List().empty());
        for (const auto &st : MD_AUDIO_ResList())
            EXPECT_EQ(0u, st.u32Used);
    }
    /* a point that is not listed, and points of two kinds */
    const VMP_RES_CODE_S stLineIn = {16, 0, 0, 0, 3, 0, 0, 1};
    // The line input belongs to the recorder and kCamOut to the camera, so the pair is refused.
    // The ports are placeholders, as no media flows.
    EXPECT_EQ(MD_E_TALK_BAD_POINT,
              Call(Req(VMP_MSG_MEDIA_START_TALK)
                       .Ie(VMP_IE_RES_CODE, stLineIn)
                       .Ie(VMP_IE_RES_CODE, kCamOut)
                       .Ie(VMP_IE_MEDIA_ADDR, Addr(0, 9))
                       .Ie(VMP_IE_MEDIA_ADDR, Addr(1, 9))
                       .Ie(VMP_IE_TRANS_PROTOCOL, VMP_U32_S{0}))
                  .stHead.u16Status);
    // The bad pair was turned down before the camera was asked, so the count of set-ups has not
    // grown.
    EXPECT_EQ(ulSetups, m_pOag->CountCmd(VMP_MSG_MEDIA_SETUP_TALK_FOR_IPC));
}

/* A client talks with the recorder's own line input and output: the line
 * input's board WAV (1500 Hz) reaches the client, and the 2 s of 1 kHz
 * tone ffmpeg sends from the client end up in line output 1's WAV file,
 * as long as sent (+-5 %). The line output is locked while the talk runs. */
TEST_F(MediaTalk, ClientTalksWithLineAudio)
{
    // The folder and the WAV file are made first, then named to the board, all before StartMedia.
    // The board setting takes the path without the prefix that SYS_Path puts in front.
    ASSERT_EQ(0u, SYS_MakeDirs(SYS_Path("/var")));
    ASSERT_TRUE(MdMakeToneWav(SYS_Path("/var/line1.wav"), 1500, 1.0, m_pRoot->Dir()));
    SYS_BoardSet("line_in1_wav", "/var/line1.wav");
    StartMedia(1, true);
    Settle();
    uint16_t u16Recv = 0;
    const int s32Recv = MdUdpBound(&u16Recv);
    const VMP_RES_CODE_S stLineIn = {16, 0, 0, 0, 3, 0, 0, 1}, stLineOut = {16, 0, 0, 0, 4, 0, 0, 1};
    // Call can wait here, because a talk between the client and the recorder's own audio needs no
    // answer from this thread on the way.
    VmpFrame stRsp = Call(Req(VMP_MSG_MEDIA_START_TALK)
                              .Ie(VMP_IE_RES_CODE, stLineIn)
                              .Ie(VMP_IE_RES_CODE, stLineOut)
                              .Ie(VMP_IE_MEDIA_ADDR, Addr(0, static_cast<uint16_t>(u16Recv + 1)))
                              .Ie(VMP_IE_MEDIA_ADDR, Addr(1, u16Recv))
                              .Ie(VMP_IE_TRANS_PROTOCOL, VMP_U32_S{0}));
    ASSERT_EQ(0, stRsp.stHead.u16Status);
    EXPECT_EQ(0u, m_pOag->CountCmd(VMP_MSG_MEDIA_SETUP_TALK_FOR_IPC)) << "a local talk asks no camera";
    std::vector<VMP_MEDIA_ADDR_S> vecAddr;
    for (const VmpIe &st : stRsp.vecIes)
        if (st.u16Type == VMP_IE_MEDIA_ADDR && st.vecBody.size() >= sizeof(VMP_MEDIA_ADDR_S)) {
            vecAddr.emplace_back();
            memcpy(&vecAddr.back(), st.vecBody.data(), sizeof(VMP_MEDIA_ADDR_S));
        }
    ASSERT_EQ(2u, vecAddr.size());
    Settle();
    // Through these tests the bind state reads 2 while a talk holds the line output, 1 when the
    // display has bound a source to it and 0 when it has none.
    EXPECT_EQ(2, MD_AO_State().u8BindState) << "the line output is locked";
    /* a second talk on the same points is refused */
    EXPECT_EQ(MD_E_TALK_RES_BUSY, Call(Req(VMP_MSG_MEDIA_START_TALK)
                                           .Ie(VMP_IE_RES_CODE, stLineIn)
                                           .Ie(VMP_IE_RES_CODE, stLineOut)
                                           .Ie(VMP_IE_MEDIA_ADDR, Addr(0, 9))
                                           .Ie(VMP_IE_MEDIA_ADDR, Addr(1, 9))
                                           .Ie(VMP_IE_TRANS_PROTOCOL, VMP_U32_S{0}))
                                      .stHead.u16Status);

    // 4000 samples are half a second of the line input's tone. It is checked before the client
    // sends anything, and 1500 Hz cannot be mistaken for the client's 1000 Hz.
    const std::vector<uint8_t> vecHeard = Payloads(s32Recv, 4000, kTestWaitMs);
    ASSERT_GE(vecHeard.size(), 4000u);
    EXPECT_TRUE(MdToneAt(MdDecodeUlaw(vecHeard.data(), vecHeard.size()), 1500)) << "the line input's tone";

    TestProcess stClient({TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi",
                          "-i", "sine=frequency=1000:sample_rate=8000", "-t", "2", "-c:a", "pcm_mulaw", "-ar", "8000",
                          "-ac", "1", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(vecAddr[1].u16Port)},
                         m_pRoot->Dir());
    int s32Code = -1;
    // Waits for the sender to finish, so the file is measured against the full two seconds.
    ASSERT_TRUE(stClient.Wait(kTestProcessWaitMs, &s32Code));
    ASSERT_EQ(0, s32Code) << stClient.Stderr();
    std::vector<uint8_t> vecWav;
    // The file may still be growing after ffmpeg has ended, so it is read again until it is long
    // enough. 15200 is 16000 less 5 %, the same lower bound as in the check below, which also sets
    // the upper one at 16800.
    ASSERT_TRUE(WaitUntil([&] { return MdReadUlawWav(DRV_AudioLineOutPath(1), &vecWav) && vecWav.size() >= 15200; }))
        << vecWav.size() << " samples";
    EXPECT_NEAR(16000.0, static_cast<double>(vecWav.size()), 800.0);
    EXPECT_TRUE(MdToneAt(MdDecodeUlaw(vecWav.data(), vecWav.size()), 1000));

    VMP_U32_S stHandle{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_HANDLE, &stHandle));
    EXPECT_EQ(0, Call(Req(VMP_MSG_MEDIA_STOP_TALK).Ie(VMP_IE_HANDLE, stHandle)).stHead.u16Status);
    Settle();
    EXPECT_EQ(0, MD_AO_State().u8BindState) << "unlocked, back to no source";
    EXPECT_TRUE(MD_Audio_IO_List().empty());
    close(s32Recv);
}

/* The RTSP server's talk with a camera: the audio set-up goes out as
 * 10050 and its answer comes back to "ons" with the camera's end, the
 * back-channel set-up names the same task and uses the same block (10051),
 * play sends 10005 and is answered after it, the camera's audio reaches
 * the RTSP connection handed over at play in '$' frames, stop sends 10006. */
TEST_F(MediaTalk, RtspServerTalkRoad)
{
    CameraWithAudio();
    FakeModule &stOns = AddModule("ons", FakeModule::Mode::Answer);
    int as32Rtsp[2];
    // The pair stands in for an RTSP client's connection: media is given end 1 at play, and the
    // test reads end 0 as the client would.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, as32Rtsp));
    // Does not wait for an answer, since the test has to play the camera side before media can
    // reply.
    auto Send = [&](const VmpRequest &stReq) {
        const std::vector<uint8_t> vec = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        ASSERT_EQ(0u, BP_CreateLengthMsg(stOns.Id(), static_cast<uint32_t>(vec.size()), &pstMsg));
        memcpy(pstMsg, vec.data(), vec.size());
        pstMsg->u32ContentLength = static_cast<uint32_t>(vec.size()) - BP_MSG_HEAD_LEN;
        ASSERT_EQ(0u, stOns.SendTo(m_pstMedia->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
    };
    // The sequence number carries the direction, 501 for the camera's audio and 502 for the back
    // channel, so an answer can be matched to its request. A task of 0 opens a new talk; a handle
    // from an earlier answer joins that talk. The connection is left at 0 here, because it is
    // handed over at play.
    auto Setup = [&](const VMP_RES_CODE_S &stPoint, uint32_t u32Dir, uint32_t u32Task) {
        return VmpRequest(VMP_MSG_UPONVIF_SETUP_TALK, 500 + u32Dir)
            .UserLog(VMP_LOGIN_ID_INNER)
            .Ie(VMP_IE_RES_CODE, stPoint)
            .Ie(VMP_IE_TRANS_PROTOCOL, VMP_U32_S{2})
            .Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{1})
            .Ie(VMP_IE_MEDIA_ADDR, Addr(0, 0))
            .Ie(IE_FD, VMP_U32_S{0})
            .Ie(VMP_IE_TALK_DIRECTION, VMP_U32_S{u32Dir})
            .Ie(VMP_IE_HANDLE, VMP_U32_S{u32Task});
    };
    // Like AnswerTalkSetup but with one address and one format, as each of these set-ups covers
    // one direction. It awaits the first request of its command, so it fits one use per command.
    auto AnswerOneWay = [&](uint16_t u16Cmd, uint16_t u16Port) {
        ASSERT_TRUE(WaitCmd(u16Cmd, 1));
        VmpRequest stBody(0, 0);
        const uint32_t au32Fmt[3] = {0, 2, 0};
        stBody.Ie(VMP_IE_MEDIA_ADDR, Addr(3, u16Port)).Ie(VMP_IE_AUDIO_SETUP, au32Fmt, 12);
        std::vector<uint8_t> vec = stBody.Bytes();
        vec.erase(vec.begin(), vec.begin() + BP_MSG_HEAD_LEN);
        ASSERT_EQ(0u, m_pOag->AnswerKeptWith(m_pOag->IndexOfCmd(u16Cmd), vec));
    };
    // ulBefore is how many messages "ons" had before this answer, and so also the answer's index.
    // The steps below pass 0, 1, 2, 3 and 4 in turn, and a stray message would shift them all.
    auto Answer = [&](size_t ulBefore) {
        EXPECT_TRUE(stOns.WaitCount(ulBefore + 1));
        VmpFrame st;
        st.stHead = stOns.Head(ulBefore);
        st.vecBody = stOns.Body(ulBefore);
        st.vecIes = RmParseIes(st.vecBody);
        return st;
    };

    Send(Setup(kCamIn, 1, 0));
    // Nothing listens on port 41000; it is a number to recognise when it comes back in the answer
    // to "ons".
    AnswerOneWay(VMP_MSG_MEDIA_SETUP_AUDIO_FOR_IPC, 41000);
    VmpFrame stRsp = Answer(0);
    ASSERT_EQ(0, stRsp.stHead.u16Status);
    EXPECT_EQ(VMP_MSG_UPONVIF_SETUP_TALK, stRsp.stHead.u16Command);
    EXPECT_EQ(501u, stRsp.stHead.u32SeqNum) << "the requester's sequence number";
    VMP_MEDIA_ADDR_S stCam{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_MEDIA_ADDR, &stCam));
    EXPECT_EQ(41000, stCam.u16Port) << "the camera's end as received";
    EXPECT_EQ(3, stCam.u8Kind);
    VMP_U32_S stTask{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_HANDLE, &stTask));
    ASSERT_NE(0u, stTask.u32Value);

    // Passing the handle of the first set-up makes the back channel join that talk; the same
    // handle in the answer and the single listed block below confirm it.
    Send(Setup(kCamOut, 2, stTask.u32Value));
    AnswerOneWay(VMP_MSG_MEDIA_SETUP_BACKCHL_FOR_IPC, 41002);
    stRsp = Answer(1);
    ASSERT_EQ(0, stRsp.stHead.u16Status);
    VMP_U32_S stTask2{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_HANDLE, &stTask2));
    EXPECT_EQ(stTask.u32Value, stTask2.u32Value);
    Settle();
    ASSERT_EQ(1u, MD_Audio_IO_List().size()) << "both set-ups on one block";
    EXPECT_EQ(MD_LOGIN_INNER, MD_Audio_IO_List().front()->u32LoginID);

    // The socket is passed as a bare descriptor number, which works because media runs in the same
    // process as the test.
    Send(VmpRequest(VMP_MSG_UPONVIF_PLAY_TALK, 510)
             .UserLog(VMP_LOGIN_ID_INNER)
             .Ie(VMP_IE_HANDLE, stTask)
             .Ie(IE_FD, VMP_U32_S{static_cast<uint32_t>(as32Rtsp[1])}));
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_TALK_FOR_IPC, 1));
    Settle();
    // Two answers so far, one for each set-up. The 10005 has gone out but is not answered yet, so
    // play must still be pending.
    EXPECT_EQ(2u, stOns.Count()) << "play is answered after the camera";
    /* the camera audio node was set up at play: its port (the camera side
     * of an inner talk reads the camera over RTSP and is not told it) */
    ASSERT_TRUE(MD_Audio_IO_List().front()->ppstSI[0] && MD_Audio_IO_List().front()->ppstSI[0]->pstStageInfo);
    // Read from the block itself because no message gives this port to the test. The pointers
    // leading to it are checked in the line before.
    const uint16_t u16CamAudio = MD_Audio_IO_List().front()->ppstSI[0]->pstStageInfo[1].u16LocalPort;
    AnswerCmd(VMP_MSG_MEDIA_START_TALK_FOR_IPC, 0);
    stRsp = Answer(2);
    EXPECT_EQ(0, stRsp.stHead.u16Status);
    EXPECT_EQ(510u, stRsp.stHead.u32SeqNum);

    /* the camera's audio goes to the RTSP connection, framed on channel 2 */
    ASSERT_NE(0, u16CamAudio);
    // A header starting with 0x80 and 160 filler bytes; the checks below look at the framing and
    // not at the samples.
    std::vector<uint8_t> vecPkt(12 + 160, 0x33);
    vecPkt[0] = 0x80;
    // Three packets go out although one frame is enough for the checks, so a single lost datagram
    // does not fail the test.
    for (int i = 0; i < 3; i++) {
        const int s32Fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in stTo{};
        stTo.sin_family = AF_INET;
        stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        stTo.sin_port = htons(u16CamAudio);
        (void)sendto(s32Fd, vecPkt.data(), vecPkt.size(), 0, reinterpret_cast<sockaddr *>(&stTo), sizeof(stTo));
        close(s32Fd);
    }
    uint8_t au8Head[4] = {};
    pollfd stPfd{as32Rtsp[0], POLLIN, 0};
    ASSERT_EQ(1, poll(&stPfd, 1, 3000));
    // MSG_WAITALL is needed because a stream socket may hand over fewer than four bytes at a time.
    ASSERT_EQ(4, recv(as32Rtsp[0], au8Head, 4, MSG_WAITALL));
    EXPECT_EQ('$', au8Head[0]);
    EXPECT_EQ(2, au8Head[1]);
    // The length is big-endian and counts the whole RTP packet with its header: 0 and 172 give 12
    // + 160.
    EXPECT_EQ(172, au8Head[2] << 8 | au8Head[3]);

    Send(VmpRequest(VMP_MSG_UPONVIF_STOP_TALK, 520).UserLog(VMP_LOGIN_ID_INNER).Ie(VMP_IE_HANDLE, stTask));
    stRsp = Answer(3);
    EXPECT_EQ(0, stRsp.stHead.u16Status);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_RELEASE_TALK_FOR_IPC, 1));
    Settle();
    EXPECT_TRUE(MD_Audio_IO_List().empty());
    /* a stop for a talk that is gone, a point of no known kind (no answer) */
    Send(VmpRequest(VMP_MSG_UPONVIF_STOP_TALK, 521).UserLog(VMP_LOGIN_ID_INNER).Ie(VMP_IE_HANDLE, stTask));
    // The handle went with the first stop, yet "ons" still gets an answer, one that carries the
    // error.
    EXPECT_EQ(MD_E_TALK_NOT_FOUND, Answer(4).stHead.u16Status);
    // The first number 18 is neither the recorder's 16 nor the camera's 17. The count stays at 5,
    // for two set-ups, one play and two stops, which shows that this request is dropped without a
    // reply.
    Send(Setup(VMP_RES_CODE_S{18, 0, 1, 0, 5, 0, 0, 1}, 1, 0));
    Settle();
    EXPECT_EQ(5u, stOns.Count());
    close(as32Rtsp[0]);
    close(as32Rtsp[1]);
}

/* The talk resource list (505), the line input's gain (748), the outputs
 * (750: BNC and HDMI enable, source, gain) and the local display's binding
 * of the line output (724) against a talk that holds it. */
TEST_F(MediaTalk, AudioResourcesAndOutputs)
{
    CameraWithAudio();
    const VMP_RES_CODE_S stLineIn = {16, 0, 0, 0, 3, 0, 0, 1}, stLineOut = {16, 0, 0, 0, 4, 0, 0, 1};
    /* 505: line input, line output, then the camera's points */
    VmpFrame stRsp = Call(Req(VMP_MSG_MEDIA_QRY_TALKLIST));
    ASSERT_EQ(0, stRsp.stHead.u16Status);
    std::vector<VMP_RES_CODE_S> vecListed;
    for (const VmpIe &st : stRsp.vecIes)
        if (st.u16Type == VMP_IE_TALK_RES && st.vecBody.size() == sizeof(VMP_TALK_RES_S)) {
            vecListed.emplace_back();
            // Only the resource code at the start of the entry is copied; the rest of the
            // structure is not compared.
            memcpy(&vecListed.back(), st.vecBody.data(), sizeof(VMP_RES_CODE_S));
        }
    const std::vector<VMP_RES_CODE_S> vecWant = {stLineIn, stLineOut, kCamIn, kCamOut};
    // Sizes are compared first with ASSERT, as the loop below indexes both lists by the wanted
    // size.
    ASSERT_EQ(vecWant.size(), vecListed.size());
    for (size_t i = 0; i < vecWant.size(); i++)
        EXPECT_EQ(0, memcmp(&vecWant[i], &vecListed[i], sizeof(VMP_RES_CODE_S))) << i;
    EXPECT_EQ(50800, Call(VmpRequest(VMP_MSG_MEDIA_QRY_TALKLIST, m_stClient.NextSeq()).UserLog(m_u32LoginId + 99))
                         .stHead.u16Status)
        << "a login id that is not logged in";

    /* 748 and 750 as the local display sends them (no right asked of it) */
    FakeModule &stMmi = AddModule("mmi", FakeModule::Mode::Answer);
    auto Mmi = [&](uint16_t u16Cmd) { return VmpRequest(u16Cmd, m_stClient.NextSeq()).UserLog(VMP_LOGIN_ID_INNER); };
    /* 748: the line input's gain */
    EXPECT_EQ(0, AskAs(stMmi, Mmi(VMP_MSG_AUDIO_IN_PARAM_SET).Ie(VMP_IE_AUDIO_IO_PARAM, VMP_AUDIO_IO_PARAM_S{42}),
                       m_pstMedia)
                     .stHead.u16Status);
    EXPECT_EQ(42, DRV_AudioInGain());

    /* 750: the BNC output and one HDMI output bound to channel 1's audio */
    const uint32_t u32Bnc = 0x0B000000u, u32Hdmi = 0x0C000001u, u32Src = 0x04000000u;
    // Fills the list as 66 plain words, two blocks of 33: a count and then 32 slots. Words 0 to 32
    // are for BNC and words 33 to 65 for HDMI. With one BNC output, word 0 is 1, word 1 is
    // 0x0B000000, word 33 is 1 and word 34 is 0x0C000001.
    auto Out750 = [&](uint32_t u32Enable, std::vector<uint32_t> vecBnc, uint32_t u32Gain = 0) {
        VMP_AUDIO_OUT_PARAM_S stList{};
        uint32_t au32[66] = {};
        au32[0] = static_cast<uint32_t>(vecBnc.size());
        // The limit of 32 keeps the BNC ids from running into the HDMI count at word 33.
        for (size_t i = 0; i < vecBnc.size() && i < 32; i++)
            au32[1 + i] = vecBnc[i];
        au32[33] = 1;
        au32[34] = u32Hdmi;
        memcpy(&stList, au32, sizeof(stList));
        VmpRequest st = Mmi(VMP_MSG_AUDIO_OUT_PARAM_SET)
                            .Ie(VMP_IE_RES_CODE, stLineOut)
                            .Ie(VMP_IE_ENABLED, VMP_U32_S{u32Enable})
                            .Ie(VMP_IE_DECODE_POINT, VMP_U32_S{u32Src});
        // A gain of 0 means that the request carries no gain element at all.
        if (u32Gain != 0)
            st.Ie(VMP_IE_AUDIO_IO_PARAM, VMP_AUDIO_IO_PARAM_S{u32Gain});
        st.Ie(VMP_IE_AUDIO_OUT_PARAM, stList);
        return AskAs(stMmi, st, m_pstMedia).stHead.u16Status;
    };
    EXPECT_EQ(0, Out750(1, {u32Bnc}, 7));
    DRV_AUDIO_OUT_STATE_S stBnc{}, stHdmi{};
    ASSERT_TRUE(DRV_AudioOutGet(u32Bnc, &stBnc));
    ASSERT_TRUE(DRV_AudioOutGet(u32Hdmi, &stHdmi));
    EXPECT_EQ(1u, stBnc.u32Enable);
    EXPECT_EQ(u32Src, stBnc.u32Source);
    EXPECT_EQ(7, stBnc.u8Gain);
    EXPECT_EQ(1u, stHdmi.u32Enable);
    EXPECT_EQ(7, stHdmi.u8Gain);
    Settle();
    // The first two entries are the line input and the line output, as the list above showed. A
    // sum of 1 means that one of them is taken and the other idle.
    EXPECT_EQ(1u, MD_AUDIO_ResList().begin()->u32Used + std::next(MD_AUDIO_ResList().begin())->u32Used)
        << "the line output is in use";
    auto LineTalk = [&] {
        return Call(Req(VMP_MSG_MEDIA_START_TALK)
                        .Ie(VMP_IE_RES_CODE, stLineIn)
                        .Ie(VMP_IE_RES_CODE, stLineOut)
                        .Ie(VMP_IE_MEDIA_ADDR, Addr(0, 9))
                        .Ie(VMP_IE_MEDIA_ADDR, Addr(1, 11))
                        .Ie(VMP_IE_TRANS_PROTOCOL, VMP_U32_S{0}));
    };
    EXPECT_EQ(MD_E_TALK_RES_BUSY, LineTalk().stHead.u16Status) << "the BNC output holds the line output";
    // Disabling the BNC output gives the line output back, which the talk started further down
    // depends on.
    EXPECT_EQ(0, Out750(0, {u32Bnc}));
    ASSERT_TRUE(DRV_AudioOutGet(u32Bnc, &stBnc));
    EXPECT_EQ(0u, stBnc.u32Enable);
    // Refused for its second BNC id. It must not take the line output either, or the talk that
    // follows would find it busy.
    EXPECT_EQ(50200, Out750(1, {u32Bnc, u32Bnc + 1})) << "one BNC output only";

    /* a talk locks the line output: 750 is refused, 724 waits for its end */
    VmpFrame stTalk = LineTalk();
    ASSERT_EQ(0, stTalk.stHead.u16Status);
    // The same request succeeded before the talk, so the lock is what refuses it now.
    EXPECT_EQ(MD_E_TALK_RES_BUSY, Out750(1, {u32Bnc}));
    ASSERT_TRUE(DRV_AudioOutGet(u32Bnc, &stBnc));
    EXPECT_EQ(0u, stBnc.u32Enable) << "the refused 750 changed nothing";
    VMP_AUDIO_BIND_S stBind{};
    stBind.stSrcResCode = MdCam(3);
    stBind.stOutResCode = stLineOut;
    stBind.u8SrcKind = 4;
    // Sent without waiting for an answer; the test looks at the output's state instead.
    SendFrom(stMmi, VmpRequest(VMP_MSG_SET_AUDIO_CHL_FOR_MMI, 7)
                        .Ie(VMP_IE_AUDIO_BIND, stBind)
                        .Ie(VMP_IE_AUDIO_OUT_PARAM, VMP_AUDIO_OUT_PARAM_S{}));
    Settle();
    EXPECT_EQ(2, MD_AO_State().u8BindState);
    ASSERT_TRUE(DRV_AudioOutGet(u32Bnc, &stBnc));
    // Still the source set by the first 750, 0x04000000. The binding asked for is kept aside until
    // the talk lets go.
    EXPECT_EQ(u32Src, stBnc.u32Source) << "no binding while the talk holds the output";
    VMP_U32_S stHandle{};
    ASSERT_TRUE(stTalk.IeAs(VMP_IE_HANDLE, &stHandle));
    EXPECT_EQ(0, Call(Req(VMP_MSG_MEDIA_STOP_TALK).Ie(VMP_IE_HANDLE, stHandle)).stHead.u16Status);
    Settle();
    // Ending the talk applies the waiting binding with no further request, so the state goes to 1
    // and not to 0 as it does after a talk with nothing waiting.
    EXPECT_EQ(1, MD_AO_State().u8BindState);
    ASSERT_TRUE(DRV_AudioOutGet(u32Bnc, &stBnc));
    // The source counts channels from 0: kind 4 in the top byte and channel 3 as index 2 give
    // 0x04000002.
    EXPECT_EQ((4u << 24) + 2u, stBnc.u32Source) << "bound to channel 3 after the talk";
}

/* The local display's talk (104) between the line input/output and two
 * local devices of its own: always two stream-out nodes; the line input's
 * WAV reaches line output 2 and audio input 1's WAV line output 1. */
TEST_F(MediaTalk, LocalDisplayTalkUsesItsDevices)
{
    ASSERT_EQ(0u, SYS_MakeDirs(SYS_Path("/var")));
    // The two files get different tones, so each output can be traced to its input.
    ASSERT_TRUE(MdMakeToneWav(SYS_Path("/var/line1.wav"), 1500, 1.0, m_pRoot->Dir()));
    ASSERT_TRUE(MdMakeToneWav(SYS_Path("/var/mic1.wav"), 500, 1.0, m_pRoot->Dir()));
    SYS_BoardSet("line_in1_wav", "/var/line1.wav");
    SYS_BoardSet("audio_in1_wav", "/var/mic1.wav");
    StartMedia(1, false);
    FakeModule &stMmi = AddModule("mmi", FakeModule::Mode::Answer);
    const VMP_RES_CODE_S stLineIn = {16, 0, 0, 0, 3, 0, 0, 1}, stLineOut = {16, 0, 0, 0, 4, 0, 0, 1};
    const VMP_RES_CODE_S stMic = {16, 0, 0, 0, 5, 0, 0, 1}, stSpeaker = {16, 0, 0, 0, 4, 0, 0, 2};
    // The line input and output come first, then the display's own input and output. No media
    // addresses are given, because both sides are local devices.
    VmpFrame stRsp = AskAs(stMmi,
                           VmpRequest(VMP_MSG_MEDIA_START_TALK4MMI, 1)
                               .UserLog(VMP_LOGIN_ID_INNER)
                               .Ie(VMP_IE_RES_CODE, stLineIn)
                               .Ie(VMP_IE_RES_CODE, stLineOut)
                               .Ie(VMP_IE_RES_CODE, stMic)
                               .Ie(VMP_IE_RES_CODE, stSpeaker)
                               .Ie(VMP_IE_TRANS_PROTOCOL, VMP_U32_S{0}),
                           m_pstMedia);
    ASSERT_EQ(0, stRsp.stHead.u16Status);
    VMP_U32_S stHandle{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_HANDLE, &stHandle));
    Settle();
    ASSERT_EQ(1u, MD_Audio_IO_List().size());
    EXPECT_EQ(2u, MD_Audio_IO_List().front()->SONum);
    EXPECT_EQ(MD_LOGIN_LOCAL, MD_Audio_IO_List().front()->u32LoginID);
    // Pairs an output with the tone expected there. The crossing is the point: output 2 must carry
    // the line input's 1500 Hz and output 1 the microphone's 500 Hz.
    for (const auto &c : {std::pair<uint32_t, int>{2, 1500}, std::pair<uint32_t, int>{1, 500}}) {
        SCOPED_TRACE(c.first);
        std::vector<uint8_t> vecWav;
        // The file is read again until it holds half a second, 4000 samples, which is enough for
        // the tone check.
        ASSERT_TRUE(WaitUntil([&] { return MdReadUlawWav(DRV_AudioLineOutPath(c.first), &vecWav) && vecWav.size() >= 4000; }))
            << vecWav.size();
        EXPECT_TRUE(MdToneAt(MdDecodeUlaw(vecWav.data(), vecWav.size()), c.second));
    }
    SendFrom(stMmi, VmpRequest(VMP_MSG_MEDIA_STOP_TALK, 2).UserLog(VMP_LOGIN_ID_INNER).Ie(VMP_IE_HANDLE, stHandle));
    Settle();
    EXPECT_TRUE(MD_Audio_IO_List().empty());
}

/* A media or HTTP port change ends every client's talk (10006 to the
 * camera) and leaves the local display's; a stream-capability event of
 * state 0 takes the camera's audio points away with the talk on them, one
 * of state 1 brings them back. */
TEST_F(MediaTalk, PortChangeAndCameraStateEndTalks)
{
    CameraWithAudio();
    // Picks out the camera's points by device type 17, leaving out the recorder's line input and
    // output.
    auto CamPoints = [] {
        size_t n = 0;
        for (const auto &st : MD_AUDIO_ResList())
            n += st.stResCode.u8DevType == 17 ? 1 : 0;
        return n;
    };
    ASSERT_EQ(2u, CamPoints());
    size_t ulTalks = 0;
    // Runs one client talk up to its answer. ulTalks is used first as the index of this talk's
    // requests and then raised, so afterwards it equals the number of talks started so far, and
    // with it the number of releases to expect. The ports have no sockets behind them, as no audio
    // is checked here.
    auto ClientTalk = [&] {
        const VmpRequest stReq = TalkReq(9000, 9002);
        ASSERT_TRUE(m_stClient.Send(stReq));
        AnswerTalkSetup(ulTalks, 9004);
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_TALK_FOR_IPC, ulTalks + 1));
        AnswerCmd(VMP_MSG_MEDIA_START_TALK_FOR_IPC, ulTalks);
        ulTalks++;
        VmpFrame stRsp;
        ASSERT_TRUE(m_stClient.WaitResponse(stReq.Seq(), &stRsp, kTestWaitMs));
        ASSERT_EQ(0, stRsp.stHead.u16Status);
    };
    FakeModule &stMmi = AddModule("mmi", FakeModule::Mode::Answer);
    const VMP_RES_CODE_S stLineIn = {16, 0, 0, 0, 3, 0, 0, 1}, stLineOut = {16, 0, 0, 0, 4, 0, 0, 1};
    const VMP_RES_CODE_S stMic = {16, 0, 0, 0, 5, 0, 0, 1}, stSpeaker = {16, 0, 0, 0, 4, 0, 0, 2};
    // Started before the client talks and never stopped, so it has to outlive every event raised
    // below.
    ASSERT_EQ(0, AskAs(stMmi,
                       VmpRequest(VMP_MSG_MEDIA_START_TALK4MMI, 1)
                           .UserLog(VMP_LOGIN_ID_INNER)
                           .Ie(VMP_IE_RES_CODE, stLineIn)
                           .Ie(VMP_IE_RES_CODE, stLineOut)
                           .Ie(VMP_IE_RES_CODE, stMic)
                           .Ie(VMP_IE_RES_CODE, stSpeaker)
                           .Ie(VMP_IE_TRANS_PROTOCOL, VMP_U32_S{0}),
                       m_pstMedia)
                     .stHead.u16Status);

    // One pass for each of the two port-change events. Both start a fresh client talk, as the
    // event before has ended the last one.
    for (uint32_t u32Minor : {0x10000u, 0x400000u}) {
        SCOPED_TRACE(u32Minor);
        ClientTalk();
        Settle();
        ASSERT_EQ(2u, MD_Audio_IO_List().size());
        const uint32_t u32Port = 8080;
        Raise(1, u32Minor, &u32Port, sizeof(u32Port));
        // Each pass ends one talk, so the release count must reach 1 in the first and 2 in the
        // second.
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_RELEASE_TALK_FOR_IPC, ulTalks));
        Settle();
        ASSERT_EQ(1u, MD_Audio_IO_List().size());
        EXPECT_EQ(MD_LOGIN_LOCAL, MD_Audio_IO_List().front()->u32LoginID) << "the local display talks on";
    }

    ClientTalk();
    Settle();
    // Packed so that the state follows the resource code with no padding, since the event data is
    // passed on as raw bytes.
    struct __attribute__((packed)) {
        VMP_RES_CODE_S stCode;
        uint32_t u32Cap;
    } stCap{MdCam(1), 0};
    // State 0 removes the camera's two points. The client's talk has to end with them and send the
    // third release, while the local talk uses none of them and stays.
    Raise(3, 0x2000000, &stCap, sizeof(stCap));
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_RELEASE_TALK_FOR_IPC, ulTalks));
    Settle();
    EXPECT_EQ(0u, CamPoints());
    ASSERT_EQ(1u, MD_Audio_IO_List().size());
    EXPECT_EQ(MD_LOGIN_LOCAL, MD_Audio_IO_List().front()->u32LoginID);
    // The same event with state 1 lists the points again; the talk that ran on them is not checked
    // for a return.
    stCap.u32Cap = 1;
    Raise(3, 0x2000000, &stCap, sizeof(stCap));
    Settle();
    EXPECT_EQ(2u, CamPoints());
}

} // namespace
