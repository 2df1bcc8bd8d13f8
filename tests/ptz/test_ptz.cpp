/*
 * Module "ptz" in-process: local heads on the RS-485 pseudo-terminals
 * (bytes checked with a Pelco-D decoder written from the public frame
 * description), camera channels through a test "oag_ctrl", presets,
 * cruises, tracks, the guard cache and the two events.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "src/ptz/ptz.h"
#include "src/vmp_msg/vmp_msg_chl_preset.h"
#include "src/vmp_msg/vmp_msg_ptz.h"
#include "tests/ptz/ptz_env.h"
#include "tests/support/mt_client.h"

namespace {

/* Pelco-D: 0xFF, address, command 1, command 2, data 1, data 2, checksum
 * (sum of bytes 2 to 6 modulo 256). */
struct PelcoD {
    // The sync byte and checksum are left out because DecodePelcoD checks them. The order is that
    // of the frame, so expected frames can be written as plain lists such as {1, 0, 0x07, 0, 5}.
    uint8_t u8Addr, u8Cmd1, u8Cmd2, u8Data1, u8Data2;
    bool operator==(const PelcoD &o) const
    {
        return u8Addr == o.u8Addr && u8Cmd1 == o.u8Cmd1 && u8Cmd2 == o.u8Cmd2 && u8Data1 == o.u8Data1 &&
               u8Data2 == o.u8Data2;
    }
};

std::ostream &operator<<(std::ostream &os, const PelcoD &f)
{
    // GoogleTest uses this to print frames when a comparison fails. The text takes 16 characters,
    // well inside the buffer.
    char ac[64];
    snprintf(ac, sizeof(ac), "{%02X %02X %02X %02X %02X}", f.u8Addr, f.u8Cmd1, f.u8Cmd2, f.u8Data1, f.u8Data2);
    return os << ac;
}

/* Every frame of the bytes; a byte string that is not whole valid frames
 * fails the test. */
std::vector<PelcoD> DecodePelcoD(const std::string &str)
{
    std::vector<PelcoD> vec;
    EXPECT_EQ(0u, str.size() % 7) << "not whole frames";
    // Leftover bytes at the end are not decoded: 16 bytes give two frames and one failed
    // expectation. The checks do not stop the loop, so the caller still gets the frames to
    // compare.
    for (size_t i = 0; i + 7 <= str.size(); i += 7) {
        const auto *p = reinterpret_cast<const uint8_t *>(str.data() + i);
        EXPECT_EQ(0xFF, p[0]) << "sync of frame at " << i;
        // The sum is computed as int and the cast keeps its low byte. For the call {1, 0, 7, 0, 5}
        // it is 13, so the last byte must be 0x0D.
        EXPECT_EQ(static_cast<uint8_t>(p[1] + p[2] + p[3] + p[4] + p[5]), p[6]) << "checksum of frame at " << i;
        vec.push_back(PelcoD{p[1], p[2], p[3], p[4], p[5]});
    }
    return vec;
}

// In the test templates this is both the pan stop and the all-stop. Where a test must tell two
// stops apart, one of them needs other data.
const PelcoD kStop{1, 0, 0, 0, 0};

/* One IE as an answer body. */
template <class T>
std::vector<uint8_t> IeBody(uint16_t u16Type, const T &st)
{
    // Type and length take two bytes each in host order, and the length counts the payload alone,
    // without these four bytes.
    std::vector<uint8_t> vec(4 + sizeof(T));
    const uint16_t au16[2] = {u16Type, static_cast<uint16_t>(sizeof(T))};
    memcpy(vec.data(), au16, 4);
    memcpy(vec.data() + 4, &st, sizeof(T));
    return vec;
}


// Adds two small templates and the helpers for building requests and moving the clock. Local
// commands are checked as bytes on the serial line, camera commands as messages that "oag_ctrl"
// received.
class PtzTest : public PtzEnv {
protected:
    void AddTemplates() override
    {
        /* A head that takes its speed apart (SPEEDSET=) and protocol 5,
         * both with Pelco-D frames. */
        m_pRoot->WriteFile("/program/sysres/ptztemplate/SPD.ini",
                           "PROTOCOLID=3\nMAXSPEED=63\nPRESETBEGIN=1\nPRESETNUM=255\nCHECKSUM=+2+3+4+5+6&255\n"
                           "SPEEDSET=255,TARGET,0,95,PAN,TILT,CHECK\n"
                           "PANRIGHT=255,TARGET,0,2,PAN,0,CHECK\nPANRIGHTSTOP=255,TARGET,0,0,0,0,CHECK\n"
                           "PRECALL=255,TARGET,0,7,0,PRESET,CHECK\n");
        // Zoom stop carries 9 in its last data byte only so that a test can tell it from the
        // all-stop that follows it.
        m_pRoot->WriteFile("/program/sysres/ptztemplate/P5.ini",
                           "PROTOCOLID=5\nCHECKSUM=+2+3+4+5+6&255\n"
                           "ZOOMTELESTOP=255,TARGET,0,0,0,9,CHECK\nALLSTOP=255,TARGET,0,0,0,0,CHECK\n");
    }
    /* Channel 1's head: protocol, address 1, port 1 in PTZ mode. */
    void LocalHead(uint8_t u8Protocol)
    {
        // The port has to be in PTZ mode, as commands for a port in mode 2 are refused. The head's
        // record is written straight to the configuration, and a later call with another protocol
        // replaces it.
        ASSERT_EQ(0, SetPort(1, 1));
        CFG_PTZ_S st{Chl(0), 1, u8Protocol, 1, 1};
        ASSERT_EQ(0u, Cfg_Set(56, &st));
    }
    /* Moves the clock by whole seconds; each second's timers have run in
     * the module's context before the next. */
    void Ticks(uint32_t u32N)
    {
        // The clock moves one second at a time because a jump of several would not show what the
        // module does on each tick. The one-shot timer registered with the PTZ module falls due
        // together with the second, and the loop waits for it before moving on.
        for (uint32_t i = 0; i < u32N; i++) {
            std::atomic<bool> bFired{false};
            BP_TMR_S stTmr{};
            stTmr.u32Type = BP_TMR_ONESHOT;
            stTmr.u32Expire = 1000;
            // The callback is a plain function pointer, so the lambda cannot capture anything and
            // the flag has to travel through pArg.
            stTmr.pfnProc = [](uint32_t, void *pv) { static_cast<std::atomic<bool> *>(pv)->store(true); };
            stTmr.pArg = &bFired;
            ASSERT_EQ(0u, BP_TMR_RegTimerProc(m_pstPtz->hModHandle, &stTmr));
            SYS_ClockAdvance(1000);
            ASSERT_TRUE(WaitUntil([&] { return bFired.load(); }));
        }
    }
    VmpRequest Cmd(uint32_t n, uint16_t u16Cmd, uint8_t u8P1 = 0, uint8_t u8P2 = 0, const char *pszAddr = "0.0.0.0")
    {
        VMP_PTZ_CMD_S st{};
        st.u16Cmd = u16Cmd;
        st.u8Param1 = u8P1;
        st.u8Param2 = u8P2;
        return Req(407, pszAddr).Ie(5, Chl(n)).Ie(560, st);
    }
    // The point number keeps the full size of the list even when the array cannot hold it, so a
    // cruise that is too long still announces its real length. Dwell values differ per point, 10
    // for the first and 11 for the second.
    static VMP_CRUISE_S Cruise(uint16_t u16No, std::vector<uint8_t> vecPresets)
    {
        VMP_CRUISE_S st{};
        st.u16CruiseNo = u16No;
        st.u16PointNum = static_cast<uint16_t>(vecPresets.size());
        for (size_t i = 0; i < vecPresets.size() && i < VMP_CRUISE_POINT_MAX; i++)
            st.astPoint[i] = VMP_CRUISE_POINT_S{vecPresets[i], 0, static_cast<uint16_t>(10 + i), 5, 0};
        return st;
    }
    static CFG_PRESET_S Presets(uint32_t n)
    {
        CFG_PRESET_S st{};
        st.stResCode = Chl(n);
        const uint32_t u32Ret = Cfg_Get(CFG_PRESET_CMD, &st);
        // A channel without a record is no failure: it reads as a table in which no preset is set.
        EXPECT_TRUE(u32Ret == 0 || u32Ret == CFG_E_NOREC);
        return st;
    }
    // Lists the 407 commands in the order they arrived, whether or not the fake has answered them.
    std::vector<VMP_PTZ_CMD_S> OagCommands()
    {
        std::vector<VMP_PTZ_CMD_S> vec;
        for (size_t i = 0; i < m_pOag->Count(); i++) {
            if (m_pOag->Head(i).u16Command != 407)
                continue;
            VmpFrame st;
            const std::vector<uint8_t> vecMsg = m_pOag->Bytes(i);
            VMP_PTZ_CMD_S stCmd{};
            if (VmpParseFrame(vecMsg.data(), vecMsg.size(), &st) && st.IeAs(560, &stCmd))
                vec.push_back(stCmd);
        }
        return vec;
    }
};

// A cruise uploaded to a local channel is programmed into the head at once as a pattern, and is
// stored as well so that it can be queried.
TEST_F(PtzTest, CruiseUploadReachesTheLocalHead)
{
    LocalHead(1);
    // Setting a port without giving a mode is accepted too.
    ASSERT_EQ(0, SetPort(2, -1));
    // The peer must be reading before the upload, since a port nobody reads fills up and times
    // out.
    SlaveCapture stCap(DRV_SerialSlavePath(1), m_pRoot->Dir());
    const auto tStart = std::chrono::steady_clock::now();
    ASSERT_EQ(0, Status(Req(406).Ie(5, Chl(0)).Ie(559, Cruise(1, {4, 9, 0}))));
    // Six frames of seven bytes are expected: stop, pattern start, three preset calls and pattern
    // stop.
    ASSERT_TRUE(stCap.WaitBytes(6 * 7));
    const auto tLast = std::chrono::steady_clock::now();
    printf("406 request to the last byte at the peer: %.1f ms\n",
           std::chrono::duration<double, std::milli>(tLast - tStart).count());
    /* Delete (stop), pattern start of cruise 2, one call per point (preset
     * index + 1 with PRESETBEGIN 1), pattern stop. */
    const std::vector<PelcoD> vecWant = {kStop,           {1, 0, 0x1F, 0, 2}, {1, 0, 0x07, 0, 5},
                                         {1, 0, 0x07, 0, 10}, {1, 0, 0x07, 0, 1}, {1, 0, 0x21, 0, 0}};
    EXPECT_EQ(vecWant, DecodePelcoD(stCap.Bytes()));

    /* The cruise is stored and listed. */
    VmpFrame st = Call(Req(405).Ie(5, Chl(0)));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, st.stHead.u8Type);
    VMP_CRUISE_S stGot{};
    ASSERT_TRUE(st.IeAs(559, &stGot));
    EXPECT_EQ(1, stGot.u16CruiseNo);
    EXPECT_EQ(3, stGot.u16PointNum);
    EXPECT_EQ(9, stGot.astPoint[1].u8PresetNo);
    CFG_CRUISE_S stRec{};
    stRec.stResCode = Chl(0);
    ASSERT_EQ(0u, PTZ_CfgCruiseGet(&stRec));
    EXPECT_EQ(1u, stRec.u32Num);
    // The record numbers cruises from 1 while the request numbers them from 0, so cruise 1 is
    // stored as 2. The pattern start frame carries the same 2.
    EXPECT_EQ(2u, stRec.astCruise[0].u32CruiseId);

    /* 407 acts on camera channels only: a pan on the local channel is
     * answered and sends nothing. */
    EXPECT_EQ(0, Status(Cmd(0, PTZ_PANRIGHT, 5, 5)));
    EXPECT_EQ(0, Status(Req(412).Ie(5, Chl(0)).Ie(706, VMP_CRUISE_ID_S{3})));
    // Still 42 bytes: neither the pan nor the 412 for a cruise that was not uploaded has reached
    // the line.
    EXPECT_EQ(6u * 7, stCap.Bytes().size());
    EXPECT_EQ(0u, m_pOag->CountCmd(407));
}

TEST_F(PtzTest, SpeedSetAndProtocolFiveOrders)
{
    LocalHead(3);
    SlaveCapture stCap(DRV_SerialSlavePath(1), m_pRoot->Dir());
    // The speeds 9 and 3 are scaled to the template's MAXSPEED of 63. The speed frame below shows
    // 63 and 21, seven times each value.
    const PTZ_CMD_S stPan{PTZ_PANRIGHT, 9, 3, 0};
    ASSERT_EQ(0u, PTZ_SendPtzCmd(0, &stPan));
    ASSERT_TRUE(stCap.WaitBytes(14));
    // With a SPEEDSET entry the speeds go out in a frame of their own ahead of the movement. The
    // pan frame itself has only the pan speed, as its template line says.
    EXPECT_EQ((std::vector<PelcoD>{{1, 0, 95, 63, 21}, {1, 0, 2, 63, 0}}), DecodePelcoD(stCap.Bytes()));
    const PTZ_CMD_S stStop{PTZ_PANRIGHTSTOP, 9, 3, 0};
    // Preset 7 goes out as 7. The points of an uploaded cruise count from 0 and gain one on the
    // way, so the two callers number presets differently.
    const PTZ_CMD_S stCall{PTZ_PRECALL, 7, 0, 0};
    ASSERT_EQ(0u, PTZ_SendPtzCmd(0, &stStop));
    ASSERT_EQ(0u, PTZ_SendPtzCmd(0, &stCall));
    ASSERT_TRUE(stCap.WaitBytes(28));
    const std::vector<PelcoD> vec = DecodePelcoD(stCap.Bytes());
    // Pan took two frames, stop and preset call one each, which shows that neither of the latter
    // sends a speed frame first.
    ASSERT_EQ(4u, vec.size());
    EXPECT_EQ(kStop, vec[2]);
    EXPECT_EQ((PelcoD{1, 0, 7, 0, 7}), vec[3]);

    /* Protocol 5: zoom stop, at least 50 ms of platform time, all-stop. */
    LocalHead(5);
    const PTZ_CMD_S stAll{PTZ_ALLSTOP, 0, 0, 0};
    uint32_t u32Ret = 1;
    // The call blocks between its two frames until the simulated clock moves, so it needs its own
    // thread while the test advances the time.
    std::thread th([&] { u32Ret = PTZ_SendPtzCmd(0, &stAll); });
    ASSERT_TRUE(stCap.WaitBytes(35));
    // The clock may only move once the sender is waiting on it. Advanced too early, the 49 ms
    // would pass before the pause began and the test would prove nothing.
    ASSERT_TRUE(WaitUntil([] { return SYS_ClockWaiterCount() > 0; }));
    SYS_ClockAdvance(49);
    EXPECT_FALSE(stCap.WaitBytes(42, 100)) << "the all-stop came before 50 ms";
    SYS_ClockAdvance(1);
    // The thread writes u32Ret, so it must have ended before the value is read.
    th.join();
    EXPECT_EQ(0u, u32Ret);
    ASSERT_TRUE(stCap.WaitBytes(42));
    const std::vector<PelcoD> vecAll = DecodePelcoD(stCap.Bytes());
    ASSERT_EQ(6u, vecAll.size());
    EXPECT_EQ((PelcoD{1, 0, 0, 0, 9}), vecAll[4]);
    EXPECT_EQ(kStop, vecAll[5]);

    /* A port in transparent mode carries no PTZ bytes. */
    ASSERT_EQ(0, SetPort(1, 2));
    // The same preset call succeeded in PTZ mode above, so the port's mode is what makes the
    // difference.
    EXPECT_EQ(112u, PTZ_SendPtzCmd(0, &stCall));
}

TEST_F(PtzTest, CameraCommandAnsweredOrTimedOut)
{
    EXPECT_EQ(0, Status(Cmd(1, PTZ_PANLEFT, 4, 2)));
    const std::vector<VMP_PTZ_CMD_S> vec = OagCommands();
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ(PTZ_PANLEFT, vec[0].u16Cmd);
    EXPECT_EQ(4, vec[0].u8Param1);
    EXPECT_EQ(2, vec[0].u8Param2);

    // From here on requests are kept instead of answered, and the test picks the moment and the
    // status of each answer.
    m_pOag->SetMode(FakeModule::Mode::Silent);
    /* a command the camera refused (a focus move): its status, no success */
    const VmpRequest stFocus = Cmd(1, 0x204);
    ASSERT_TRUE(m_stClient.Send(stFocus));
    // WaitCmd counts all 407 messages including the one answered earlier, so this is the second.
    // AnswerKept counts only those kept while silent, so the same message is number 0 there.
    ASSERT_TRUE(m_pOag->WaitCmd(407, 2));
    ASSERT_EQ(0u, m_pOag->AnswerKept(0, 50507));
    VmpFrame stRefused;
    ASSERT_TRUE(m_stClient.WaitResponse(stFocus.Seq(), &stRefused, kPtzWaitMs));
    EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stRefused.stHead.u8Type);
    EXPECT_EQ(50507, stRefused.stHead.u16Status);

    const VmpRequest stReq = Cmd(1, PTZ_TILTUP, 3, 3);
    ASSERT_TRUE(m_stClient.Send(stReq));
    ASSERT_TRUE(m_pOag->WaitCmd(407, 3));
    // One tick short of the limit: after 19 the client must still be waiting, and the 20th brings
    // status 114.
    Ticks(19);
    VmpFrame st;
    EXPECT_FALSE(m_stClient.WaitResponse(stReq.Seq(), &st, 100)) << "answered before 20 ticks";
    Ticks(1);
    ASSERT_TRUE(m_stClient.WaitResponse(stReq.Seq(), &st, kPtzWaitMs));
    EXPECT_EQ(114, st.stHead.u16Status);
    /* The late answer finds nothing parked. */
    m_pOag->AnswerKept(1);
    // The timeout has already removed the request, so an answer that comes later can only be
    // logged.
    EXPECT_TRUE(m_pLog->WaitFor("Failed to put cache"));
}

TEST_F(PtzTest, PresetSaveAndDeleteKeepTheTable)
{
    // Only the save command is held back. The fake goes on answering the others, so the rest of
    // the test needs no further set-up.
    m_pOag->SetCmdMode(11061, FakeModule::Mode::Silent);
    const VmpRequest stSave = Req(400).Ie(5, Chl(2)).Ie(555, VMP_U32_S{7});
    ASSERT_TRUE(m_stClient.Send(stSave));
    ASSERT_TRUE(m_pOag->WaitCmd(11061));
    VMP_PRESET_TOKEN_S stTok{};
    snprintf(stTok.szToken, sizeof(stTok.szToken), "Gate");
    // The camera's answer carries the token under which it saved the preset, and that token is
    // what the table must keep.
    ASSERT_EQ(0u, m_pOag->AnswerKeptWith(0, IeBody(907, stTok)));
    VmpFrame st;
    ASSERT_TRUE(m_stClient.WaitResponse(stSave.Seq(), &st, kPtzWaitMs));
    EXPECT_EQ(0, st.stHead.u16Status);
    CFG_PRESET_S stRec = Presets(2);
    EXPECT_EQ(1u, stRec.astEntry[7].u32Status);
    // The stored number is the index plus one: index 7 becomes preset number 8.
    EXPECT_EQ(8u, stRec.astEntry[7].u32PresetNo);
    EXPECT_STREQ("Gate", stRec.astEntry[7].szToken);
    st = Call(Req(401).Ie(5, Chl(2)));
    VMP_PRESET_MAP_S stMap{};
    ASSERT_TRUE(st.IeAs(556, &stMap));
    // One bit stands for each preset, lowest first, so index 7 sets the top bit of the first byte:
    // 1 << 7 is 0x80.
    EXPECT_EQ(0x80, stMap.au8Map[0]);

    /* The camera fails the delete: the preset goes anyway. */
    m_pOag->SetCmdMode(11066, FakeModule::Mode::Fail);
    EXPECT_EQ(0, Status(Req(409).Ie(5, Chl(2)).Ie(555, VMP_U32_S{7})));
    stRec = Presets(2);
    EXPECT_EQ(0u, stRec.astEntry[7].u32Status);
    // The token goes together with the status, so no old name stays behind in the free entry.
    EXPECT_STREQ("", stRec.astEntry[7].szToken);

    /* A failed save reaches the client and stores nothing. */
    m_pOag->SetCmdMode(11061, FakeModule::Mode::Fail);
    m_pOag->SetFailStatus(50500);
    EXPECT_EQ(50500, Status(Req(400).Ie(5, Chl(2)).Ie(555, VMP_U32_S{3})));
    // A save is recorded only after the camera has confirmed it, the opposite of the delete above,
    // which ignores the camera's failure.
    EXPECT_EQ(0u, Presets(2).astEntry[3].u32Status);
    /* A local channel: success, nothing stored. */
    EXPECT_EQ(0, Status(Req(400).Ie(5, Chl(0)).Ie(555, VMP_U32_S{3})));
    EXPECT_EQ(0u, Presets(0).astEntry[3].u32Status);
}

TEST_F(PtzTest, CameraPresetListKeepsNamedOnes)
{
    CFG_PRESET_S stRec{};
    stRec.stResCode = Chl(1);
    // The camera will report A and B only. C must go because it is not in the list, and the second
    // A because its name is already taken by the first entry.
    const char *apsz[] = {"A", "B", "C", "A"};
    for (uint32_t i = 0; i < 4; i++) {
        stRec.astEntry[i] = PTZ_PRESET_ENTRY_S{1, i + 1, {}};
        snprintf(stRec.astEntry[i].szToken, sizeof(stRec.astEntry[i].szToken), "%s", apsz[i]);
    }
    ASSERT_EQ(0u, Cfg_Set(CFG_PRESET_CMD, &stRec));
    FakeModule &stMgr = AddModule("oag_mgr", FakeModule::Mode::Answer);
    VMP_OBJ_PTR<VMP_PTZ_PRESET_PUT_INNER_MSG_S> pstObj(VMP_CreatePtzPresetPutInnerMsg(stMgr.Id(), nullptr, nullptr));
    ASSERT_NE(nullptr, pstObj);
    // The number of tokens has to be set before encoding, and the fields are filled in afterwards,
    // once the message they live in exists.
    pstObj->stPresetToken.SetCount(2);
    ASSERT_EQ(0u, VMP_Encode_Req(pstObj.get()));
    *pstObj->stResCode.Body() = Chl(1);
    snprintf(pstObj->stPresetToken.At(0)->szToken, 32, "A");
    snprintf(pstObj->stPresetToken.At(1)->szToken, 32, "B");
    VMP_SetReqMsgHead(11060, 5, stMgr.Id(), m_pstPtz->u32ModId, stMgr.Handle(), pstObj.get());
    ASSERT_EQ(0u, stMgr.SendTo(m_pstPtz->u32ModId, pstObj->pstReqMsg));
    // SendTo leaves the request with the sender, so the test frees it itself.
    BP_FreeMsgData(pstObj->pstReqMsg);
    // The answer comes back under the same command number, so the fake that sent the request finds
    // it among its received messages.
    ASSERT_TRUE(stMgr.WaitCmd(11060));
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stMgr.Head(stMgr.IndexOfCmd(11060)).u8Type);
    stRec = Presets(1);
    EXPECT_EQ(1u, stRec.astEntry[0].u32Status);
    EXPECT_EQ(1u, stRec.astEntry[1].u32Status);
    EXPECT_EQ(0u, stRec.astEntry[2].u32Status);
    EXPECT_EQ(0u, stRec.astEntry[3].u32Status) << "only the first of two equal names stays";
}

TEST_F(PtzTest, GuardCacheAndItsRequests)
{
    VMP_PTZ_GUARD_S stG{30, 0, 5};
    /* Nothing cached: switching off has nothing to send. */
    EXPECT_EQ(112, Status(Req(413).Ie(5, Chl(1)).Ie(8, VMP_U32_S{0}).Ie(883, stG)));
    // The refusal must come from the PTZ module itself, without bothering the camera.
    EXPECT_EQ(0u, m_pOag->CountCmd(11054));
    EXPECT_EQ(112, Status(Req(414).Ie(5, Chl(1))));

    m_pOag->SetCmdMode(11054, FakeModule::Mode::Silent);
    const VmpRequest stFirst = Req(413).Ie(5, Chl(1)).Ie(8, VMP_U32_S{1}).Ie(883, stG);
    // The two requests differ only in the idle time, 30 and 60, so the query further down shows
    // which one was cached.
    stG.u32IdleSec = 60;
    const VmpRequest stSecond = Req(413).Ie(5, Chl(1)).Ie(8, VMP_U32_S{1}).Ie(883, stG);
    ASSERT_TRUE(m_stClient.Send(stFirst));
    ASSERT_TRUE(m_pOag->WaitCmd(11054, 1));
    ASSERT_TRUE(m_stClient.Send(stSecond));
    ASSERT_TRUE(m_pOag->WaitCmd(11054, 2));
    // The second request is answered first. A newer guard request for a channel takes the place of
    // the one still waiting, so only this answer finds its request.
    ASSERT_EQ(0u, m_pOag->AnswerKept(1));
    VmpFrame st;
    ASSERT_TRUE(m_stClient.WaitResponse(stSecond.Seq(), &st, kPtzWaitMs));
    EXPECT_EQ(0, st.stHead.u16Status);
    /* The first was dropped: its answer finds nothing. */
    ASSERT_EQ(0u, m_pOag->AnswerKept(0));
    EXPECT_TRUE(m_pLog->WaitFor("Failed to qry info"));
    // The client gets no answer to the replaced request, not even an error.
    EXPECT_FALSE(m_stClient.WaitResponse(stFirst.Seq(), &st, 100));

    st = Call(Req(414).Ie(5, Chl(1)));
    VMP_U32_S stEn{};
    VMP_PTZ_GUARD_S stGot{};
    ASSERT_TRUE(st.IeAs(8, &stEn));
    ASSERT_TRUE(st.IeAs(883, &stGot));
    EXPECT_EQ(1u, stEn.u32Value);
    // The cache holds the values of the confirmed request, 60 rather than 30.
    EXPECT_EQ(60u, stGot.u32IdleSec);
    EXPECT_EQ(5u, stGot.u32GuardIndex);

    /* Off again: the cached values travel with enable 0; unanswered, 114. */
    const VmpRequest stOff = Req(413).Ie(5, Chl(1)).Ie(8, VMP_U32_S{0}).Ie(883, VMP_PTZ_GUARD_S{});
    ASSERT_TRUE(m_stClient.Send(stOff));
    ASSERT_TRUE(m_pOag->WaitCmd(11054, 3));
    VmpFrame stFwd;
    // The index counts from 0, so 2 picks the third 11054 message, the one for switching off.
    const std::vector<uint8_t> vecMsg = m_pOag->Bytes(m_pOag->IndexOfCmd(11054, 2));
    ASSERT_TRUE(VmpParseFrame(vecMsg.data(), vecMsg.size(), &stFwd));
    ASSERT_TRUE(stFwd.IeAs(883, &stGot));
    // The client sent an empty guard structure, so the 60 here can only come from the cache.
    EXPECT_EQ(60u, stGot.u32IdleSec);
    Ticks(20);
    ASSERT_TRUE(m_stClient.WaitResponse(stOff.Seq(), &st, kPtzWaitMs));
    EXPECT_EQ(114, st.stHead.u16Status);
}

/* The camera manager's setting is cached and shown by "guard cb"; a
 * parked request by "preset cache". */
TEST_F(PtzTest, MaintenancePrints)
{
    FakeModule &stMgr = AddModule("oag_mgr", FakeModule::Mode::Answer);
    VMP_OBJ_PTR<VMP_PTZ_GUARD_PUT_INNER_MSG_S> pstObj(VMP_CreatePtzGuardPutInnerMsg(stMgr.Id(), nullptr, nullptr));
    ASSERT_EQ(0u, VMP_Encode_Req(pstObj.get()));
    *pstObj->stResCode.Body() = Chl(4);
    pstObj->stEnabled.Body()->u32Value = 1;
    *pstObj->stGuard.Body() = VMP_PTZ_GUARD_S{45, 1, 3};
    VMP_SetReqMsgHead(11053, 6, stMgr.Id(), m_pstPtz->u32ModId, stMgr.Handle(), pstObj.get());
    ASSERT_EQ(0u, stMgr.SendTo(m_pstPtz->u32ModId, pstObj->pstReqMsg));
    BP_FreeMsgData(pstObj->pstReqMsg);
    ASSERT_TRUE(stMgr.WaitCmd(11053));
    // The row shows the channel counted from 0, hence 4 for Chl(4), then the enable flag and the
    // three guard values. The text is matched with its column spacing, so a change to the print
    // layout fails here.
    EXPECT_NE(std::string::npos, TestRunMt("run ptz guard cb").find("4           1           45          1           3"));

    // An answered request would leave the cache at once, so the camera has to stay silent for the
    // row to be seen.
    m_pOag->SetCmdMode(407, FakeModule::Mode::Silent);
    ASSERT_TRUE(m_stClient.Send(Cmd(2, PTZ_PREDEL, 6)));
    ASSERT_TRUE(m_pOag->WaitCmd(407));
    const std::string str = TestRunMt("run ptz preset cache");
    EXPECT_NE(std::string::npos, str.find("TimeOut(s)")) << str;
    // The row starts with channel 2 and preset 6 and ends with the full 20 seconds, because the
    // clock has not moved since the request.
    EXPECT_NE(std::string::npos, str.find("2           6           0           0           1539        20")) << str;
}

TEST_F(PtzTest, StreamStartRestoresARunningTrack)
{
    // Stands for a track that was running earlier. Without this record the stream events would
    // have nothing to restore.
    CFG_CRUISE_STATUS_S stStatus{Chl(3), 1, 1, 2};
    ASSERT_EQ(0u, Cfg_Set(CFG_CRUISE_STATUS_CMD, &stStatus));
    // Packed because the event passes these bytes as they lie in memory, and padding after the
    // resource code would shift the two numbers.
    struct __attribute__((packed)) {
        VMP_RES_CODE_S stRes;
        uint32_t u32Num;
        uint32_t u32Mask;
    } stEv{Chl(3), 2, 3};
    ASSERT_EQ(0u, m_pLinkage->RaiseEvent(5, 4, &stEv, sizeof(stEv)));
    stEv.u32Mask = 1;
    ASSERT_EQ(0u, m_pLinkage->RaiseEvent(5, 4, &stEv, sizeof(stEv)));
    ASSERT_TRUE(m_pOag->WaitCmd(407));
    // Two events were raised, with masks 3 and 1, but only one command may follow. The wait for a
    // second one is meant to run out.
    EXPECT_FALSE(m_pOag->WaitCmd(407, 2, 100));
    const std::vector<VMP_PTZ_CMD_S> vec = OagCommands();
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ(PTZ_TRACKRUN, vec[0].u16Cmd);
    EXPECT_EQ(1, vec[0].u8Param1);
}

TEST_F(PtzTest, OneLogEntryPerBurstAndLinkageUnchecked)
{
    // Reads the log again on each call, so the numbers below are running totals and not entries
    // per step.
    auto Count459 = [] {
        const std::vector<uint32_t> v = OptLogMinors();
        return std::count(v.begin(), v.end(), 459u);
    };
    EXPECT_EQ(0, Status(Cmd(1, PTZ_PANLEFT, 1, 1)));
    EXPECT_EQ(0, Status(Cmd(1, PTZ_PANLEFTSTOP)));
    // The pan and its stop share one entry, since they come from the same address within the time
    // limit.
    EXPECT_EQ(1, Count459());
    SYS_ClockAdvance(15000);
    EXPECT_EQ(0, Status(Cmd(1, PTZ_PANLEFT, 1, 1)));
    EXPECT_EQ(1, Count459()) << "each within 20 s of the one before";
    EXPECT_EQ(0, Status(Cmd(1, PTZ_PANLEFT, 1, 1, "10.0.0.9")));
    EXPECT_EQ(2, Count459()) << "another address";
    // 21 seconds is just over the limit of 20, so the same user at the same address gets a new
    // entry.
    SYS_ClockAdvance(21000);
    EXPECT_EQ(0, Status(Cmd(1, PTZ_PANLEFT, 1, 1, "10.0.0.9")));
    EXPECT_EQ(3, Count459());

    /* From "linkage" (by the header's source): no IE 2, no right, no entry. */
    VMP_OBJ_PTR<VMP_PTZ_COMMAND_MSG_S> pstObj(VMP_CreatePtzCommandMsg(m_pLinkage->Id(), nullptr, nullptr));
    ASSERT_EQ(0u, VMP_Encode_Req(pstObj.get()));
    *pstObj->stResCode.Body() = Chl(2);
    *pstObj->stPtzCmd.Body() = VMP_PTZ_CMD_S{PTZ_PRECALL, 2, 0, {}};
    VMP_SetReqMsgHead(407, 9, m_pLinkage->Id(), m_pstPtz->u32ModId, m_pLinkage->Handle(), pstObj.get());
    ASSERT_EQ(0u, m_pLinkage->SendTo(m_pstPtz->u32ModId, pstObj->pstReqMsg));
    BP_FreeMsgData(pstObj->pstReqMsg);
    ASSERT_TRUE(m_pLinkage->WaitCmd(407));
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, m_pLinkage->Head(m_pLinkage->IndexOfCmd(407)).u8Type);
    // The command from "linkage" was carried out but adds nothing to the log, so the total stays
    // at 3.
    EXPECT_EQ(3, Count459());
}

TEST_F(PtzTest, DeletedChannelLosesItsOwnStateOnly)
{
    // Both channels get the same preset, track and cruise, so any difference afterwards comes from
    // the deletion.
    for (uint32_t n : {1u, 2u}) {
        CFG_PRESET_S stRec{};
        stRec.stResCode = Chl(n);
        stRec.astEntry[0] = PTZ_PRESET_ENTRY_S{1, 1, {'X'}};
        ASSERT_EQ(0u, Cfg_Set(CFG_PRESET_CMD, &stRec));
        ASSERT_EQ(0, Status(Req(403).Ie(5, Chl(n)).Ie(557, VMP_TRACK_INDEX_S{0, {}})));
        ASSERT_EQ(0, Status(Req(406).Ie(5, Chl(n)).Ie(559, Cruise(0, {1, 2}))));
    }
    const VMP_RES_CODE_S stDel = Chl(1);
    ASSERT_EQ(0u, m_pLinkage->RaiseEvent(1, 256, &stDel, sizeof(stDel)));
    // The event is handled in the module's own time, so the test waits until the first preset has
    // gone before it checks the rest.
    ASSERT_TRUE(WaitUntil([&] { return Presets(1).astEntry[0].u32Status == 0; }));
    EXPECT_EQ(1u, Presets(2).astEntry[0].u32Status);
    // Expected values per channel: the deleted one has no track bit and no cruise, its neighbour
    // still has bit 0 of the track map and one cruise.
    for (const auto &[n, u8Bits, u16Cruises] : {std::tuple{1u, 0, 0}, std::tuple{2u, 1, 1}}) {
        SCOPED_TRACE(n);
        VmpFrame st = Call(Req(402).Ie(5, Chl(n)));
        VMP_TRACK_STATUS_S stTrack{};
        ASSERT_TRUE(st.IeAs(558, &stTrack));
        EXPECT_EQ(u8Bits, stTrack.au8TrackMap[0]);
        st = Call(Req(405).Ie(5, Chl(n)));
        VMP_U32_S stState{};
        ASSERT_TRUE(st.IeAs(707, &stState));
        EXPECT_EQ(u16Cruises, stState.u32Value);
    }
}

/* 410 and 411 ask the camera and wait; its failure status reaches the
 * client as it is. */
TEST_F(PtzTest, CreatePresetAndCruiseAskTheCamera)
{
    m_pOag->SetCmdMode(410, FakeModule::Mode::Silent);
    m_pOag->SetCmdMode(411, FakeModule::Mode::Silent);
    const VmpRequest stPreset = Req(410).Ie(5, Chl(2));
    ASSERT_TRUE(m_stClient.Send(stPreset));
    ASSERT_TRUE(m_pOag->WaitCmd(410));
    // The camera chooses the index. The 12 from its answer must reach the client and also mark
    // entry 12 as used.
    ASSERT_EQ(0u, m_pOag->AnswerKeptWith(0, IeBody(555, VMP_U32_S{12})));
    VmpFrame st;
    ASSERT_TRUE(m_stClient.WaitResponse(stPreset.Seq(), &st, kPtzWaitMs));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, st.stHead.u8Type) << st.stHead.u16Status;
    VMP_U32_S stIdx{};
    ASSERT_TRUE(st.IeAs(555, &stIdx));
    EXPECT_EQ(12u, stIdx.u32Value);
    EXPECT_EQ(1u, Presets(2).astEntry[12].u32Status);
    /* A local channel: success without asking. */
    EXPECT_EQ(0, Status(Req(410).Ie(5, Chl(0))));
    // The count has not grown, so the request for the local channel was not passed on.
    EXPECT_EQ(1u, m_pOag->CountCmd(410));

    const VmpRequest stFail = Req(410).Ie(5, Chl(2));
    ASSERT_TRUE(m_stClient.Send(stFail));
    ASSERT_TRUE(m_pOag->WaitCmd(410, 2));
    ASSERT_EQ(0u, m_pOag->AnswerKept(1, 50500));
    ASSERT_TRUE(m_stClient.WaitResponse(stFail.Seq(), &st, kPtzWaitMs));
    EXPECT_EQ(50500, st.stHead.u16Status);

    const VmpRequest stCruise = Req(411).Ie(5, Chl(3));
    ASSERT_TRUE(m_stClient.Send(stCruise));
    ASSERT_TRUE(m_pOag->WaitCmd(411));
    // Kept requests are numbered across commands: two 410 requests came before, so this first 411
    // is number 2.
    ASSERT_EQ(0u, m_pOag->AnswerKeptWith(2, IeBody(559, Cruise(2, {3, 4}))));
    ASSERT_TRUE(m_stClient.WaitResponse(stCruise.Seq(), &st, kPtzWaitMs));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, st.stHead.u8Type) << st.stHead.u16Status;
    // The cruise the camera made up is stored without a separate upload, so the list query finds
    // it.
    st = Call(Req(405).Ie(5, Chl(3)));
    VMP_CRUISE_S stGot{};
    ASSERT_TRUE(st.IeAs(559, &stGot));
    EXPECT_EQ(2, stGot.u16CruiseNo);
    EXPECT_EQ(2, stGot.u16PointNum);
    EXPECT_EQ(102, Status(Req(411).Ie(5, Chl(0)))) << "cameras only";
}

TEST_F(PtzTest, BadInputIsRefused)
{
    // Each code breaks one part of a valid channel: a resource type other than 1, channel ID 0,
    // mapping index 5 with only four cameras, and channel ID 6 with five channels in all.
    VMP_RES_CODE_S stAlarm = Chl(1);
    stAlarm.u8ResType = 7;
    VMP_RES_CODE_S stZero = Chl(1);
    stZero.u8ChlID = 0;
    VMP_RES_CODE_S stMap = Chl(4);
    stMap.u8MappingChlIndex = 5;
    VMP_RES_CODE_S stHigh = Chl(4);
    stHigh.u8ChlID = 6;
    // Both a command and a query are tried, as each request has to check the channel for itself.
    for (const VMP_RES_CODE_S &stRes : {stAlarm, stZero, stMap, stHigh}) {
        EXPECT_EQ(102, Status(Req(407).Ie(5, stRes).Ie(560, VMP_PTZ_CMD_S{PTZ_PANLEFT, 1, 1, {}})));
        EXPECT_EQ(102, Status(Req(401).Ie(5, stRes)));
    }
    // These requests name a valid channel but exceed a limit: cruise number 4, nine points, track
    // index 1 and again cruise 4. They get 50103, whereas a bad channel gets 102.
    EXPECT_EQ(50103, Status(Req(406).Ie(5, Chl(1)).Ie(559, Cruise(4, {1}))));
    EXPECT_EQ(50103, Status(Req(406).Ie(5, Chl(1)).Ie(559, Cruise(0, {1, 2, 3, 4, 5, 6, 7, 8, 9}))));
    EXPECT_EQ(50103, Status(Req(403).Ie(5, Chl(1)).Ie(557, VMP_TRACK_INDEX_S{1, {}})));
    EXPECT_EQ(50103, Status(Req(412).Ie(5, Chl(1)).Ie(706, VMP_CRUISE_ID_S{4})));
    /* A client that does not say who asks; a query without a live login. */
    EXPECT_EQ(105, Status(VmpRequest(407, m_stClient.NextSeq()).Ie(5, Chl(1)).Ie(560, VMP_PTZ_CMD_S{})));
    // Adding 5 gives a login id that was not handed out. The exact status is left open, only
    // success is ruled out.
    EXPECT_NE(0, Status(VmpRequest(401, m_stClient.NextSeq()).UserLog(m_u32Login + 5).Ie(5, Chl(1))));
    EXPECT_NE(0, Status(VmpRequest(414, m_stClient.NextSeq()).UserLog(m_u32Login + 5).Ie(5, Chl(1))));
    /* A 3D location must be empty or the whole picture. */
    const VMP_PTZ_ZOOM_AREA_S stPart{PTZ_ZOOMLOCATION, {50, 50, 10, 10, 704, 576}, {}};
    const VMP_PTZ_ZOOM_AREA_S stEmpty{PTZ_ZOOMLOCATION, {50, 50, 0, 0, 704, 576}, {}};
    // Part of the picture, 10 by 10 out of 704 by 576, is refused. The same position with zero
    // width and height counts as empty and goes on to the camera.
    EXPECT_EQ(50507, Status(Req(408).Ie(5, Chl(1)).Ie(639, stPart)));
    EXPECT_EQ(0, Status(Req(408).Ie(5, Chl(1)).Ie(639, stEmpty)));
    EXPECT_TRUE(m_pOag->WaitCmd(408));
}

} // namespace

namespace {

// Leaves out the PTZ module so that the test can damage the root first and then watch the
// registration itself fail.
class PtzNoTemplateTest : public PtzEnv {
protected:
    bool WithPtz() override { return false; }
};

/* With analog channels the templates are needed: registration fails, and
 * with it the start-up. */
TEST_F(PtzNoTemplateTest, MissingTemplateDirectoryFailsRegistration)
{
    for (const char *pszTpl : {"PELCOD.ini", "PELCOP.ini"})
        ASSERT_EQ(0, unlink(m_pRoot->Path(std::string("/program/sysres/ptztemplate/") + pszTpl).c_str()));
    // rmdir removes only an empty directory, so this also confirms that the two shipped templates
    // were all it held.
    ASSERT_EQ(0, rmdir(m_pRoot->Path("/program/sysres/ptztemplate").c_str()));
    // Kept in the fixture's member so that TearDown ends and frees the module although its
    // registration fails.
    m_pstPtz = Module_Ptz_Create("ptz");
    ASSERT_NE(nullptr, m_pstPtz);
    EXPECT_EQ(112u, Module_Reg(m_pstPtz));
    EXPECT_TRUE(m_pLog->Has("PTZLIB_Init fail"));
}

} // namespace
