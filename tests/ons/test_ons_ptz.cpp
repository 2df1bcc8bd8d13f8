/*
 * The PTZ, imaging, device IO and privacy-mask services of module "ons"
 * in-process: fake "rm", "conf" and "ptz" answer through the real codecs
 * and record every message; the test thread serves each request (the server
 * thread stopped) on the virtual clock, so move time-outs fall due only when
 * a test moves the clock.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/sys/sys_clock.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/sys_board.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_sysval.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/frame/user_internal.h"
#include "src/net/net_cfg.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_ptz.h"
#include "src/ons/ons_pub.h"
#include "src/ons/ons_analytics.h"
#include "src/ons/ons_deviceio.h"
#include "src/vmp_msg/vmp_msg_alarm_io.h"
#include "src/vmp_msg/vmp_msg_chl_cfg.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"
#include "src/vmp_msg/vmp_msg_chl_preset.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"
#include "src/vmp_msg/vmp_msg_ptz.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/support/test_process.h"

namespace {

/* One message a fake received: its command and what the test reads of it. */
struct SEEN_S {
    // Selects which of the fields below carry data. The rest stay zero, because OnMsg starts from
    // a zeroed record. A request that fails to decode is still recorded with its command number,
    // so Count() includes it while its fields read as zero.
    uint16_t u16Cmd;
    VMP_PTZ_CMD_S stPtz;        /* 407 */
    // Element 0 is the zoom command and elements 1 to 6 are the six area figures, so a test can
    // compare the whole message as one row of seven integers.
    uint16_t au16Zoom[7];       /* 408 */
    uint32_t u32Number;         /* 400, 409: preset; 412: cruise */
    VMP_CRUISE_S stCruise;      /* 406 */
    VMP_VIDEO_DISPLAY_PARAM_S stDisplay;    /* 703 */
    VMP_VIDEO_DISPLAY_PARAM_EXT_S stExt;    /* 703 */
    VMP_ALARM_OUT_INFO_S stOut;             /* 1003 */
    VMP_MOTION_AREA_INFO_EX_S stMotion;     /* 713 */
    // Zero also stands for a message that came without a sensitivity block, so a zero here does
    // not prove that a zero was sent.
    uint32_t u32Sens;                       /* 713, 719 */
    std::vector<VMP_TAMPER_AREA_INFO_S> vecAreas; /* 719 */
    // For 1004 this is the first output of the message's list; later entries are not kept.
    VMP_RES_CODE_S stCode;                  /* 1003, 1004 */
    uint8_t u8Action;                       /* 1004 */
};

/* "rm", "conf" or "ptz": answers what the PTZ service asks, from its
 * tables, through the real codecs. */
class PtzPeer {
public:
    // Hands `this` to the message callback as its argument, so a peer has to stay at one address
    // for its whole life. That is why copying is deleted below and the fixture holds its peers
    // through unique_ptr. The callback is registered before the module starts, so the first
    // message already finds it.
    explicit PtzPeer(const char *pszName)
    {
        CORE_MOD_INFO_S stInfo = {};
        snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", pszName);
        stInfo.u32Attr = 1;
        stInfo.u32Mask = 15;
        EXPECT_EQ(0u, BP_ModInit(&stInfo, &m_hMod));
        EXPECT_EQ(0u, BP_GetModuleID(m_hMod, pszName, &m_u32Id));
        EXPECT_EQ(0u, BP_RegMsgProc(m_hMod, &PtzPeer::Proc, this));
        EXPECT_EQ(0u, BP_ModStart(m_hMod));
    }
    // The destructor body runs before the members are destroyed, so the module is taken down while
    // the mutex, the tables and the record that Proc uses still exist.
    ~PtzPeer() { (void)BP_ModDeInit(m_hMod); }
    PtzPeer(const PtzPeer &) = delete;
    PtzPeer &operator=(const PtzPeer &) = delete;

    // Proc holds this through the whole of OnMsg, sending the answer included. std::mutex is not
    // recursive, so nothing reached from OnMsg may call Seen(), Count(), Clear() or Commands().
    std::mutex m_mtx;
    // An entry stays in force until a test erases it, and it overrides the normal answer for that
    // command. The refused request is still recorded.
    std::map<uint16_t, uint16_t> m_mapFail; /* command -> refusal status */
    // The tests change u16Cap8 (number of presets), u16Cap12 and u16Cap14 (shortest and longest
    // tour stay in seconds), and au8Cap[0], which decides whether the configuration options offer
    // a PTZ timeout.
    VMP_PTZ_CAP_S stPtzCap{{1, 0, 0, 0, 1, 0}, 0, 0, 0, {}, 0, 0, 0, {}, 0, 0, 0};
    // When false, Cap() removes bit 0x80 from the answered mask, so the answer goes out without
    // that capability.
    bool bPtzCap = true;
    VMP_PRESET_MAP_S stPresets{};
    // Each cruise is paired with its state value. The answer splits the pairs into two parallel
    // lists of the same length, so entry i of one belongs to entry i of the other.
    std::vector<std::pair<VMP_CRUISE_S, uint32_t>> vecCruises;
    // The number given out when the service asks for a new preset. The "set new" case expects to
    // meet this 3 again, both in the following set message and in the token of the answer.
    uint32_t u32NewPreset = 3;
    uint16_t u16NewCruise = 1;
    // Brightness 90, contrast 50 and saturation 60, then a fourth value, 7, that the imaging
    // settings do not touch. The imaging test looks for the 7 in each write to see that the
    // service carries it along.
    VMP_VIDEO_DISPLAY_PARAM_S stDisplay{90, 50, 60, 7, {}};
    // Sharpness is the 80. The small numbers around it are markers: a write that rebuilt the block
    // instead of modifying what was read would lose them.
    VMP_VIDEO_DISPLAY_PARAM_EXT_S stDisplayExt{{1, 2}, 80, {3, 4}, {}};
    uint32_t u32SharpnessCap = 1;
    std::vector<VMP_RES_CODE_S> vecOutputs;
    std::vector<VMP_RES_CODE_S> vecInputs;
    // Alarm type 2 and a delay of 10 s, which the relay list shows as PT10S. The relay settings
    // test also expects type 2 in the block the service writes.
    VMP_ALARM_OUT_INFO_S stOutInfo{"Door", 2, {}, 10};
    // Shortest and longest relay delay in seconds, as "rm" reports them in its switch capability.
    // The service refuses delays outside this range and offers the pair as "0 65535" in its
    // options.
    uint16_t u16DelayMin = 0;
    uint16_t u16DelayMax = 65535;
    uint8_t u8MaskMax = 4;
    uint8_t u8MaskSupport = 1;
    // One switch for the channel's masks as a whole, separate from the enable byte in each slot of
    // astMask. The mask test starts with it at 0 and expects the first accepted mask to turn it
    // on.
    uint32_t u32MaskEnable = 1;
    VMP_TAMPER_AREA_INFO_S astMask[4]{};
    // Bytes 3 and 4 are the grid size: 22 * 18 = 396 cells, the base for converting between a
    // minimum cell count and a percentage.
    uint8_t au8Alarm[7] = {0xFF, 1, 0, 22, 18, 1, 1}; /* IE 596: both engines, 22 x 18 */
    uint32_t u32MotionSens = 60;
    // The 5 is the alarm-on delay in seconds, reported to clients as 5000 ms. The 33 is the
    // minimum count as a percentage of the 396 cells, reported as 130. The bitmap starts empty and
    // is filled by the tests that need it.
    VMP_MOTION_AREA_INFO_EX_S stMotionEx{{}, 5, 7, 33, {}};
    uint32_t u32TamperSens = 40;
    // The left edge, 2468, does not divide evenly by 100, so the loss in the conversion to client
    // units is visible: it is reported as 24 and comes back as 2400.
    std::vector<VMP_TAMPER_AREA_INFO_S> vecTamper{{0, 1, {}, 2468, 1200, 7500, 9000}};

    // Returns a copy taken under the lock, so a test can walk through it while the peer's callback
    // goes on recording.
    std::vector<SEEN_S> Seen()
    {
        std::lock_guard lk(m_mtx);
        return m_vecSeen;
    }
    // Empties the record alone. The tables and the refusals in m_mapFail keep what earlier
    // requests or the test put there.
    void Clear()
    {
        std::lock_guard lk(m_mtx);
        m_vecSeen.clear();
    }
    size_t Count(uint16_t u16Cmd)
    {
        std::lock_guard lk(m_mtx);
        size_t n = 0;
        for (const SEEN_S &st : m_vecSeen)
            n += st.u16Cmd == u16Cmd ? 1 : 0;
        return n;
    }
    /* The 407 commands in order: {code, first, second}. */
    std::vector<std::vector<int>> Commands()
    {
        std::vector<std::vector<int>> vec;
        // Seen() takes the lock and releases it before the loop starts. The returned copy lives
        // until the loop ends, because the range-for holds a reference to it.
        for (const SEEN_S &st : Seen())
            if (st.u16Cmd == VMP_MSG_PTZ_COMMAND)
                vec.push_back({st.stPtz.u16Cmd, st.stPtz.u8Param1, st.stPtz.u8Param2});
        return vec;
    }
    uint32_t Handle() const { return m_hMod; }
    // For messages that a timer sends from another thread, where a direct Count() could come too
    // early. It is satisfied by more than ulNum as well, so the callers compare the exact command
    // list or count afterwards where that matters.
    bool WaitCount(uint16_t u16Cmd, size_t ulNum) { return WaitUntil([&] { return Count(u16Cmd) >= ulNum; }); }

private:
    // A static bridge from the C callback to the object: pArg is the `this` given at registration.
    // The lock is taken here once, so OnMsg and its helpers work on the tables without locking
    // again.
    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        auto *p = static_cast<PtzPeer *>(pArg);
        // Messages of another type than 0 are neither recorded nor answered.
        if (pstMsg->u8Type != 0)
            return 0;
        std::lock_guard lk(p->m_mtx);
        p->OnMsg(pstMsg);
        return 0;
    }
    // Works in two passes. The first switch decodes requests that carry data, notes what the tests
    // look at and, for motion, tamper and masks, updates the tables. Then the message is recorded
    // and a set refusal is sent if there is one. Otherwise the second switch builds the answer
    // from the tables.
    void OnMsg(BP_MSG_HEAD_S *pstMsg)
    {
        SEEN_S stSeen{};
        stSeen.u16Cmd = pstMsg->u16Command;
        switch (pstMsg->u16Command) {
        case VMP_MSG_PTZ_COMMAND: {
            VMP_OBJ_PTR<VMP_PTZ_COMMAND_MSG_S> o(VMP_CreatePtzCommandMsg(m_u32Id, pstMsg, nullptr));
            if (VMP_Decode_Req(o.get()) == 0)
                stSeen.stPtz = *o->stPtzCmd.Body();
            break;
        }
        case VMP_MSG_PTZ_ZOOM: {
            VMP_OBJ_PTR<VMP_PTZ_ZOOM_MSG_S> o(VMP_CreatePtzZoomMsg(m_u32Id, pstMsg, nullptr));
            if (VMP_Decode_Req(o.get()) == 0) {
                stSeen.au16Zoom[0] = o->stZoomArea.Body()->u16ZoomCmd;
                // Twelve bytes are six 16-bit figures. They fill elements 1 to 6 behind the
                // command in element 0.
                memcpy(&stSeen.au16Zoom[1], o->stZoomArea.Body()->au16Area, 12);
            }
            break;
        }
        case VMP_MSG_SET_PRESET: {
            VMP_OBJ_PTR<VMP_SET_PRESET_MSG_S> o(VMP_CreateSetPresetMsg(m_u32Id, pstMsg, nullptr));
            if (VMP_Decode_Req(o.get()) == 0)
                stSeen.u32Number = o->stPresetIndex.Body()->u32Value;
            break;
        }
        case VMP_MSG_DEL_PRESET: {
            VMP_OBJ_PTR<VMP_DEL_PRESET_MSG_S> o(VMP_CreateDelPresetMsg(m_u32Id, pstMsg, nullptr));
            if (VMP_Decode_Req(o.get()) == 0)
                stSeen.u32Number = o->stPresetId.Body()->u32Value;
            break;
        }
        case VMP_MSG_SET_CRUISE: {
            VMP_OBJ_PTR<VMP_SET_CRUISE_MSG_S> o(VMP_CreateSetCruiseMsg(m_u32Id, pstMsg, nullptr));
            if (VMP_Decode_Req(o.get()) == 0)
                stSeen.stCruise = *o->stCruise.Body();
            break;
        }
        case VMP_MSG_DEL_CRUISE: {
            VMP_OBJ_PTR<VMP_DEL_CRUISE_MSG_S> o(VMP_CreateDelCruiseMsg(m_u32Id, pstMsg, nullptr));
            if (VMP_Decode_Req(o.get()) == 0)
                stSeen.u32Number = o->stCruiseId.Body()->u32CruiseNo;
            break;
        }
        case VMP_MSG_SET_VIDEO_PARAMETER: {
            VMP_OBJ_PTR<VMP_SET_VIDEO_PARAMETER_MSG_S> o(VMP_CreateSetVideoParameterMsg(m_u32Id, pstMsg, nullptr));
            if (VMP_Decode_Req(o.get()) == 0) {
                stSeen.stDisplay = *o->stDisplay.Body();
                // The extra block is optional in this message. Without it the recorded sharpness
                // stays 0, which no row of the imaging test expects.
                if (o->stDisplayExt.Body() != nullptr)
                    stSeen.stExt = *o->stDisplayExt.Body();
            }
            break;
        }
        case VMP_MSG_SET_ALARM_OUTPUT: {
            VMP_OBJ_PTR<VMP_SET_ALARM_OUTPUT_MSG_S> o(VMP_CreateSetAlarmOutputMsg(m_u32Id, pstMsg, nullptr));
            if (VMP_Decode_Req(o.get()) == 0) {
                stSeen.stCode = *o->stResCode.Body();
                if (o->stOutInfo.Body() != nullptr)
                    stSeen.stOut = *o->stOutInfo.Body();
            }
            break;
        }
        case VMP_MSG_MANUALLY_ACTION_OUTPUT: {
            VMP_OBJ_PTR<VMP_MANUALLY_ACTION_OUTPUT_MSG_S> o(
                VMP_CreateManuallyActionOutputMsg(m_u32Id, pstMsg, nullptr));
            if (VMP_Decode_Req(o.get()) == 0) {
                stSeen.u8Action = o->stAction.Body()->u8State;
                // The list may be empty, so its count is checked before the first entry is read.
                if (o->stOutputs.Count() > 0)
                    stSeen.stCode = *o->stOutputs.At(0);
            }
            break;
        }
        case VMP_MSG_MOV_DETEC_CFG: {
            VMP_OBJ_PTR<VMP_MOV_DETEC_CFG_MSG_S> o(VMP_CreateMovDetecCfgMsg(m_u32Id, pstMsg, nullptr));
            // A message without the extended grid changes nothing: neither the record's motion
            // fields nor the tables are touched, although the message is still counted.
            if (VMP_Decode_Req(o.get()) == 0 && o->stAreaGridEx.Body() != nullptr) {
                stSeen.stMotion = *o->stAreaGridEx.Body();
                stSeen.u32Sens = o->stSensitive.Body() != nullptr ? o->stSensitive.Body()->u32Sensitive : 0;
                // The write goes into the table that the next query is answered from. The
                // round-trip tests depend on this: what the service wrote is what it reads back.
                stMotionEx = stSeen.stMotion;
                u32MotionSens = stSeen.u32Sens;
            }
            break;
        }
        case VMP_MSG_VIDEO_PROOF_CFG: {
            VMP_OBJ_PTR<VMP_VIDEO_PROOF_CFG_MSG_S> o(VMP_CreateVideoProofCfgMsg(m_u32Id, pstMsg, nullptr));
            if (VMP_Decode_Req(o.get()) == 0) {
                stSeen.u32Sens = o->stSensitive.Body() != nullptr ? o->stSensitive.Body()->u32Sensitive : 0;
                for (uint32_t i = 0; i < o->stArea.Count(); i++)
                    stSeen.vecAreas.push_back(*o->stArea.At(i));
                // The whole list is replaced, not merged, so a message without areas leaves "conf"
                // with none.
                vecTamper = stSeen.vecAreas;
                u32TamperSens = stSeen.u32Sens;
            }
            break;
        }
        case VMP_MSG_AREAMGR_PRIVACYMASK_SET: {
            VMP_OBJ_PTR<VMP_AREAMGR_PRIVACYMASK_SET_MSG_S> o(
                VMP_CreateAreamgrPrivacymaskSetMsg(m_u32Id, pstMsg, nullptr));
            if (VMP_Decode_Req(o.get()) == 0) {
                u32MaskEnable = o->stEnabled.Body()->u32Value;
                // The bound of 4 protects astMask. Slots beyond the count of the message keep the
                // rectangle they had.
                for (uint32_t i = 0; i < o->stMask.Count() && i < 4; i++)
                    astMask[i] = *o->stMask.At(i);
            }
            break;
        }
        default:
            break;
        }
        // Recorded before any answer leaves, so once Serve() has returned, the requests the
        // service waited for are already in the record. The 703 branch below also relies on this
        // message being the last entry.
        m_vecSeen.push_back(stSeen);
        auto it = m_mapFail.find(pstMsg->u16Command);
        // A refusal comes after recording, so the tests can count attempts that were turned down.
        // Motion, tamper and mask writes have reached the tables by now, whereas a refused display
        // write has not, since that one is stored in the second switch.
        if (it != m_mapFail.end()) {
            Answer(pstMsg, it->second);
            return;
        }
        switch (pstMsg->u16Command) {
        case VMP_MSG_QRY_CHL_CAP:
            Cap(pstMsg);
            break;
        case VMP_MSG_QRY_PROFILES_INFO_INNER:
            Profiles(pstMsg);
            break;
        case VMP_MSG_QUERY_PRESET:
            Reply(VMP_CreateQueryPresetMsg(m_u32Id, pstMsg, nullptr),
                  [&](VMP_QUERY_PRESET_MSG_S *r) { *r->stRspPresetMap.Body() = stPresets; });
            break;
        case VMP_MSG_CREATE_PRESET:
            Reply(VMP_CreateCreatePresetMsg(m_u32Id, pstMsg, nullptr),
                  [&](VMP_CREATE_PRESET_MSG_S *r) { r->stPresetId.Body()->u32Value = u32NewPreset; });
            break;
        case VMP_MSG_CREATE_CRUISE:
            Reply(VMP_CreateCreateCruiseMsg(m_u32Id, pstMsg, nullptr),
                  [&](VMP_CREATE_CRUISE_MSG_S *r) { r->stCruise.Body()->u16CruiseNo = u16NewCruise; });
            break;
        case VMP_MSG_QUERY_CRUISE: {
            auto *o = Open(VMP_CreateQueryCruiseMsg(m_u32Id, pstMsg, nullptr));
            // List lengths have to be set between opening the response and encoding it, as the
            // encoder lays out the message by them. So this branch opens the object itself and
            // passes false to Reply, which would otherwise open it a second time.
            o->stRspCruise.SetCount(static_cast<uint32_t>(vecCruises.size()));
            o->stRspCruiseState.SetCount(static_cast<uint32_t>(vecCruises.size()));
            Reply(o, [&](VMP_QUERY_CRUISE_MSG_S *r) {
                for (size_t i = 0; i < vecCruises.size(); i++) {
                    *r->stRspCruise.At(static_cast<uint32_t>(i)) = vecCruises[i].first;
                    r->stRspCruiseState.At(static_cast<uint32_t>(i))->u32Value = vecCruises[i].second;
                }
            }, false);
            break;
        }
        case VMP_MSG_QUERY_VIDEO_PARAMETER:
            Reply(VMP_CreateQueryVideoParameterMsg(m_u32Id, pstMsg, nullptr),
                  [&](VMP_QUERY_VIDEO_PARAMETER_MSG_S *r) {
                      *r->stDisplay.Body() = stDisplay;
                      *r->stDisplayExt.Body() = stDisplayExt;
                  });
            break;
        case VMP_MSG_SET_VIDEO_PARAMETER: {
            // The record just pushed is reused instead of decoding again. This point is reached
            // when no refusal is set, so a refused write leaves the old display values for the
            // next query.
            const SEEN_S &stLast = m_vecSeen.back();
            stDisplay = stLast.stDisplay;
            stDisplayExt = stLast.stExt;
            Answer(pstMsg, 0);
            break;
        }
        case VMP_MSG_QUERY_BOOLEAN_LIST:
        case VMP_MSG_QUERY_BOOLEAN_LIST_EX: {
            // Both commands use the same codec and differ in the list they ask for: the plain one
            // gets the inputs, the EX one the outputs.
            const std::vector<VMP_RES_CODE_S> &vec =
                pstMsg->u16Command == VMP_MSG_QUERY_BOOLEAN_LIST ? vecInputs : vecOutputs;
            auto *o = Open(VMP_CreateQueryBooleanListMsg(m_u32Id, pstMsg, nullptr));
            o->stList.SetCount(static_cast<uint32_t>(vec.size()));
            Reply(o, [&](VMP_QUERY_BOOLEAN_LIST_MSG_S *r) {
                for (size_t i = 0; i < vec.size(); i++)
                    r->stList.At(static_cast<uint32_t>(i))->stResCode = vec[i];
            }, false);
            break;
        }
        case VMP_MSG_QUERY_ALARM_OUTPUT:
            Reply(VMP_CreateQueryAlarmOutputMsg(m_u32Id, pstMsg, nullptr),
                  [&](VMP_QUERY_ALARM_OUTPUT_MSG_S *r) { *r->stOutInfo.Body() = stOutInfo; });
            break;
        case VMP_MSG_MOV_DETEC_QRY: {
            auto *o = Open(VMP_CreateMovDetecQryMsg(m_u32Id, pstMsg, nullptr));
            // The area kind and the presence flag are set before encoding, because the fill
            // function below writes into blocks that must already have their place in the message.
            o->u16AreaKind = 2;
            o->stSensitive.u32Present = 1;
            Reply(o, [&](VMP_MOV_DETEC_QRY_MSG_S *r) {
                r->stEnabled.Body()->u32Value = 1;
                r->stSensitive.Body()->u32Sensitive = u32MotionSens;
                *r->stAreaGridEx.Body() = stMotionEx;
            }, false);
            break;
        }
        case VMP_MSG_VIDEO_PROOF_QRY: {
            auto *o = Open(VMP_CreateVideoProofQryMsg(m_u32Id, pstMsg, nullptr));
            o->stSensitive.u32Present = 1;
            o->stArea.SetCount(static_cast<uint32_t>(vecTamper.size()));
            Reply(o, [&](VMP_VIDEO_PROOF_QRY_MSG_S *r) {
                r->stEnabled.Body()->u32Value = 1;
                r->stSensitive.Body()->u32Sensitive = u32TamperSens;
                for (size_t i = 0; i < vecTamper.size(); i++)
                    *r->stArea.At(static_cast<uint32_t>(i)) = vecTamper[i];
            }, false);
            break;
        }
        case VMP_MSG_AREAMGR_PRIVACYMASK_QRY: {
            auto *o = Open(VMP_CreateAreamgrPrivacymaskQryMsg(m_u32Id, pstMsg, nullptr));
            // Four entries go out whether they are used or not, so the position in the list is the
            // slot number. An unused slot is recognised by its enable byte of 0.
            o->stMask.SetCount(4);
            Reply(o, [&](VMP_AREAMGR_PRIVACYMASK_QRY_MSG_S *r) {
                r->stEnabled.Body()->u32Value = u32MaskEnable;
                for (uint32_t i = 0; i < 4; i++)
                    *r->stMask.At(i) = astMask[i];
            }, false);
            break;
        }
        default:
            Answer(pstMsg, 0); /* the status is all the service reads */
        }
    }
    // Sends an answer of status only, with no body: status 0 becomes an OK response, any other
    // value a failure carrying that status. The response is created, sent and freed here.
    void Answer(BP_MSG_HEAD_S *pstMsg, uint16_t u16Status)
    {
        BP_MSG_HEAD_S *pstRsp = nullptr;
        ASSERT_EQ(0u, BP_CreateRespMsg(pstMsg, &pstRsp));
        pstRsp->u8Type = u16Status == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
        pstRsp->u16Status = u16Status;
        (void)BP_SendRespMsg(m_hMod, pstRsp);
        BP_FreeMsgData(pstRsp);
    }
    // Decoding comes first, since the callers read the request (Cap() needs the requested mask)
    // before they shape the response. The checks are EXPECT because ASSERT can only be used in
    // functions that return void. The same pointer comes back so that the call can be chained.
    template <class T>
    T *Open(T *pstObj)
    {
        EXPECT_NE(nullptr, pstObj);
        EXPECT_EQ(0u, VMP_Decode_Req(pstObj));
        EXPECT_EQ(0u, VMP_CreateRspMsg(pstObj, nullptr));
        return pstObj;
    }
    // Takes over pstObj and sends its response. A caller that must set counts or presence flags
    // opens the object first and passes bOpen as false; for the others Reply opens it here.
    template <class T, class F>
    void Reply(T *pstObj, F fnFill, bool bOpen = true)
    {
        if (bOpen)
            Open(pstObj);
        VMP_OBJ_PTR<T> pstOwn(pstObj);
        ASSERT_EQ(0u, VMP_Encode_Rsp(pstObj));
        // The fill function runs after the encode because it writes through Body() and At() into
        // the message that was just laid out. Filling earlier would find no place to write to.
        fnFill(pstObj);
        pstObj->pstRspMsg->u8Type = BP_MSG_TYPE_RSP_OK;
        pstObj->pstRspMsg->u16Status = 0;
        (void)BP_SendRespMsg(m_hMod, pstObj->pstRspMsg);
        BP_FreeMsgData(pstObj->pstRspMsg);
        // The response has been freed by hand, so the pointer is cleared before pstOwn disposes of
        // the object at the end of the function and could meet it again.
        pstObj->pstRspMsg = nullptr;
    }
    void Cap(BP_MSG_HEAD_S *pstMsg)
    {
        auto *o = Open(VMP_CreateQryChlCapMsg(m_u32Id, pstMsg, nullptr));
        const uint32_t u32Want = o->stCapMask.Body()->u32CapMask;
        // The answered mask decides which capability blocks the response contains. With bPtzCap
        // false, bit 0x80 is taken out of whatever was asked for; the other bits stay.
        o->u32CapMask = bPtzCap ? u32Want : (u32Want & ~0x80u);
        Reply(o, [&](VMP_QRY_CHL_CAP_MSG_S *r) {
            // Body() gives null for a block that is not in the answer, so each block is tested
            // before it is filled. One function can therefore answer queries for different sets of
            // capabilities.
            if (auto *p = r->stPtzCap.Body())
                *p = stPtzCap;
            if (auto *p = r->stAlarmCap.Body())
                memcpy(p->au8Cap, au8Alarm, sizeof(au8Alarm));
            if (auto *p = r->stImageCap.Body())
                p->au32Value[3] = u32SharpnessCap;
            if (auto *p = r->stSwitchCap.Body()) {
                p->u16Cap4 = u16DelayMin;
                p->u16Cap6 = u16DelayMax;
            }
            if (auto *p = r->stCoverCap.Body()) {
                p->u8Cap0 = u8MaskMax;
                p->u8Cap1 = u8MaskSupport;
            }
            if (auto *p = r->stStreamCap.Body()) {
                // Fixed stream figures that no test here varies.
                p->u8VencBits = 0x80;
                p->u16Cap16 = 10;
                p->u16Cap18 = 100;
                p->u8Cap20 = 1;
            }
        }, false);
    }
    void Profiles(BP_MSG_HEAD_S *pstMsg)
    {
        auto *o = Open(VMP_CreateQryProfilesInfoInnerMsg(m_u32Id, pstMsg, nullptr));
        // As with the other lists, the counts and the PTZ presence flag are set before the encode.
        // The PTZ block makes this a camera whose profile can take PTZ requests.
        o->stVideoInfoV1.SetCount(1);
        o->stVideoInfoV2.SetCount(1);
        o->stExtendStream.SetCount(1);
        o->stPtzInfo.u32Present = 1;
        o->stEnable.SetCount(2);
        Reply(o, [&](VMP_QRY_PROFILES_INFO_INNER_MSG_S *r) {
            VMP_VIDEO_INFO_V2_S &st = *r->stVideoInfoV2.At(0);
            // The entry lies inside the encoded message, so it is cleared first and then given the
            // few values that matter; fields not named below go out as zero.
            st = {};
            st.u8StreamStatus = 1;
            st.u8VencFormat = 6;
            st.u32FrameRate = 25;
            st.u32BitRate = 2048;
            st.u16Width = 1920;
            st.u16Height = 1080;
            VMP_PTZ_INFO_S &stPtz = *r->stPtzInfo.Body();
            stPtz = {};
            stPtz.au32Value[0] = 1;
            stPtz.au32Value[4] = 1;
            stPtz.u16Value = 5;
            r->stEnable.At(0)->u32Value = 1;
            r->stEnable.At(1)->u32Value = 1;
        }, false);
    }

    uint32_t m_hMod = 0;
    uint32_t m_u32Id = 0;
    // Guarded by m_mtx. It grows until Clear() is called, which is why the table-driven tests
    // clear it at the start of each case.
    std::vector<SEEN_S> m_vecSeen;
};

// Resource code of a camera channel: its own mapping index and its channel number on the recorder.
// With one analog channel in front, the first camera is global channel 2, hence Ipc(1, 2), and the
// third is Ipc(3, 4).
VMP_RES_CODE_S Ipc(uint8_t u8Mapping, uint8_t u8Global)
{
    return VMP_RES_CODE_S{17, 0, u8Mapping, 0, 1, 0, 0, u8Global};
}

bool Has(const std::string &strHay, const std::string &strNeedle)
{
    return strHay.find(strNeedle) != std::string::npos;
}

/* The innermost subcode of a fault answer ("" for none). */
std::string Fault(const std::string &strRsp)
{
    // Subcodes are nested, the outer one written first, so the last match is the innermost.
    const size_t ulAt = strRsp.rfind("Value>ter:");
    if (ulAt == std::string::npos)
        return "";
    // Six characters skip "Value>" and leave the "ter:" prefix in the result, so the tests compare
    // the complete name, such as "ter:Action".
    const size_t ulBegin = ulAt + 6;
    return strRsp.substr(ulBegin, strRsp.find('<', ulBegin) - ulBegin);
}

/* A WS-Security UsernameToken with a password digest of a fixed nonce and
 * the current time. */
std::string DigestHeader(const std::string &strUser, const std::string &strPwd)
{
    // Moves on with each call: the first nonce holds the bytes 31 to 46, the second 62 to 77. Two
    // headers made within the same second therefore still differ.
    static uint8_t s_u8Nonce = 1;
    uint8_t au8Nonce[16];
    for (size_t i = 0; i < sizeof(au8Nonce); i++)
        au8Nonce[i] = static_cast<uint8_t>(s_u8Nonce * 31 + i);
    s_u8Nonce++;
    char szCreated[32];
    const time_t t = static_cast<time_t>(SYS_ClockRealTimeSec()) /* the device's clock */;
    struct tm stTm{};
    gmtime_r(&t, &stTm);
    strftime(szCreated, sizeof(szCreated), "%Y-%m-%dT%H:%M:%SZ", &stTm);
    // The digest covers the raw nonce bytes, the creation time as text and the password, in this
    // order. The Base64 form of the nonce is used in the header alone; hashing that text instead
    // would give a digest the service does not accept.
    std::string strIn(reinterpret_cast<const char *>(au8Nonce), sizeof(au8Nonce));
    strIn += std::string(szCreated) + strPwd;
    uint8_t au8Sha[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(strIn.data()), strIn.size(), au8Sha);
    // Both buffers have room to spare: 20 digest bytes become 28 Base64 characters and 16 nonce
    // bytes become 24, each plus the terminator.
    char szDigest[64];
    char szNonce[64];
    EXPECT_NE(nullptr, ONS_PUB_Base64_Encode(au8Sha, sizeof(au8Sha), sizeof(szDigest), szDigest));
    EXPECT_NE(nullptr, ONS_PUB_Base64_Encode(au8Nonce, sizeof(au8Nonce), sizeof(szNonce), szNonce));
    return "<s:Header><wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-wssecurity-secext-1.0.xsd\" xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-wssecurity-utility-1.0.xsd\"><wsse:UsernameToken><wsse:Username>" +
           strUser +
           "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
           szDigest + "</wsse:Password><wsse:Nonce>" + szNonce + "</wsse:Nonce><wsu:Created>" + szCreated +
           "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>";
}

/* Both subcodes of a fault answer, "outer/inner" ("" for none). */
std::string Fault2(const std::string &strRsp)
{
    // The first match is the outer subcode and Fault() supplies the last. An answer with a single
    // subcode gives the same name on both sides of the slash.
    const size_t ulFirst = strRsp.find("Value>ter:");
    if (ulFirst == std::string::npos)
        return "";
    const size_t ulBegin = ulFirst + 6;
    return strRsp.substr(ulBegin, strRsp.find('<', ulBegin) - ulBegin) + "/" + Fault(strRsp);
}

// The profile of the camera that SetUp() brings online. The third figure is the mapping index and
// the fifth the global channel, matching Ipc(1, 2). Tests change these two to 9 for a well-formed
// token that belongs to no profile.
constexpr const char *kProfile = "token:17/0/1/1/2/s0";

/* The recorder: one analog and four camera channels, the camera of global
 * channel 2 online with PTZ; authentication off unless a test turns it on. */
class OnsPtzEnv : public AdapterEnv {
protected:
    // The order matters: configuration descriptors, then the base fixture, then board and port
    // settings, then the fake peers, and last the real "user" and "ons" modules. The peers are
    // there before "ons" starts, so whatever it asks from then on finds someone to answer.
    void SetUp() override
    {
        uint32_t u32Num = 0;
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, CONF_CfgDescs, NET_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        AdapterEnv::SetUp();
        SYS_BoardSet("analog_channels", "1");
        SYS_BoardSet("digital_channels", "4");
        CFG_PORT_S stPort{};
        ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
        // Starting "ons" opens its server for a moment, so it gets a port that is free on the test
        // machine. The server thread is stopped again further down.
        stPort.u16OnvifPort = VmpFreePort();
        ASSERT_EQ(0u, Cfg_Set(CFG_PORT_CMD, &stPort));
        const uint32_t u32Off = 0;
        ASSERT_EQ(0u, Cfg_Set(CFG_ONVIF_AUTH_CMD, &u32Off));
        m_pRm = std::make_unique<PtzPeer>("rm");
        m_pConf = std::make_unique<PtzPeer>("conf");
        m_pPtz = std::make_unique<PtzPeer>("ptz");
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        m_pstOns = Module_Ons_Create("ons");
        ASSERT_NE(nullptr, m_pstOns);
        ASSERT_EQ(0u, Module_Reg(m_pstOns));
        ASSERT_EQ(0u, Module_Start(m_pstOns));
        ONS_StopServer();
        Online(Ipc(1, 2));
        // Whatever reached "ptz" while the camera came online is dropped, so the tests that expect
        // an empty record start from one.
        m_pPtz->Clear();
    }
    void TearDown() override
    {
        // "ons" is reset first, while its peers still exist, and the peers go before the base
        // fixture. The two module objects created in SetUp() are freed last, after the base
        // teardown, and the fixture is responsible for them.
        ONS_ResetForTest();
        m_pRm.reset();
        m_pConf.reset();
        m_pPtz.reset();
        AdapterEnv::TearDown();
        USER_ResetForTest();
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
        BP_MEM_FreeEx(&m_pstOns, __FILE__, __LINE__);
    }
    // Announces a camera the way "rm" does. The event is sent, ModSettled() waits until the module
    // has worked off its queue, and the drain then handles the system events on the test thread.
    // The final check is for kProfile, so the function serves for the camera of that profile.
    void Online(const VMP_RES_CODE_S &stCode)
    {
        // The event's data pointer is not const, so the const_cast is needed to hand over the
        // caller's code; its address is valid for the duration of the send.
        BP_EVENT_S stEv = {.u32Major = 1, .u32Minor = 64, .u32DataLen = sizeof(stCode),
                           .pData = const_cast<VMP_RES_CODE_S *>(&stCode)};
        ASSERT_EQ(0u, BP_SendEvent(m_pRm->Handle(), &stEv));
        ASSERT_TRUE(ModSettled(m_pstOns->hModHandle));
        ONS_DrainSysEvents();
        ASSERT_NE(nullptr, ONS_MEDIA_GetProfileByToken(kProfile));
    }
    // Sends one request through a real loopback connection and serves it on the calling thread, so
    // when it returns the request is completely handled. The service is recognised by the
    // namespace of the body: imaging, device IO and analytics requests go to the same HTTP path as
    // PTZ ones.
    std::string Serve(const std::string &strBody, const std::string &strHeader = "")
    {
        const std::string strEnv =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
            "xmlns:tpl=\"urn:nvrcore:onvif-ext:wsdl\" xmlns:tplt=\"urn:nvrcore:onvif-ext:schema\" "
            "xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\" xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\" "
            "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\">" +
            strHeader + "<s:Body>" + strBody + "</s:Body></s:Envelope>";
        const std::string strReq = "POST /onvif/ptz HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml; "
                                   "charset=utf-8\r\nContent-Length: " +
                                   std::to_string(strEnv.size()) + "\r\nConnection: close\r\n\r\n" + strEnv;
        const int s32Listen = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the system picks a free one at bind(). getsockname() then reads
        // back which one it was for the connect below.
        sockaddr_in stAddr{};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t ulLen = sizeof(stAddr);
        EXPECT_EQ(0, bind(s32Listen, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
        EXPECT_EQ(0, listen(s32Listen, 1));
        EXPECT_EQ(0, getsockname(s32Listen, reinterpret_cast<sockaddr *>(&stAddr), &ulLen));
        const int s32Client = socket(AF_INET, SOCK_STREAM, 0);
        // connect() completes against the listen queue without anyone in accept() yet, which is
        // what lets a single thread play both ends.
        EXPECT_EQ(0, connect(s32Client, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
        const int s32Served = accept(s32Listen, nullptr, nullptr);
        // The listener is no longer needed once the connection is accepted. s32Served is passed on
        // to ONS_ServeFd and is not closed here.
        close(s32Listen);
        // The whole request is written before anybody reads it, so it has to fit into the socket
        // buffers; a much larger body would block here. MSG_NOSIGNAL turns a closed connection
        // into an error return instead of a SIGPIPE that would end the test program.
        EXPECT_EQ(static_cast<ssize_t>(strReq.size()), send(s32Client, strReq.data(), strReq.size(), MSG_NOSIGNAL));
        (void)ONS_ServeFd(s32Served);
        std::string strRsp;
        char szBuf[4096];
        for (;;) {
            // ONS_ServeFd has returned, so its answer is already waiting in the socket. Reading
            // without blocking ends the loop when that is used up, even if the other side were
            // still open.
            const ssize_t n = recv(s32Client, szBuf, sizeof(szBuf), MSG_DONTWAIT);
            if (n <= 0)
                break;
            strRsp.append(szBuf, static_cast<size_t>(n));
        }
        close(s32Client);
        return strRsp;
    }
    std::string Move(const std::string &strVelocity, const std::string &strTimeout = "",
                     const std::string &strProfile = kProfile)
    {
        // An empty strTimeout leaves the Timeout element out altogether instead of sending an
        // empty one. Without it no move timer is armed.
        return Serve("<tptz:ContinuousMove><tptz:ProfileToken>" + strProfile + "</tptz:ProfileToken><tptz:Velocity>" +
                     strVelocity + "</tptz:Velocity>" +
                     (strTimeout.empty() ? "" : "<tptz:Timeout>" + strTimeout + "</tptz:Timeout>") +
                     "</tptz:ContinuousMove>");
    }
    std::string StopMove()
    {
        // Sent without the PanTilt and Zoom flags; the head is stopped all the same.
        return Serve(std::string("<tptz:Stop><tptz:ProfileToken>") + kProfile + "</tptz:ProfileToken></tptz:Stop>");
    }
    /* xmllint's value of an XPath over an answer's envelope, one node a
     * line ("" when xmllint cannot read the envelope or finds nothing). */
    std::string XPath(const std::string &strRsp, const std::string &strExpr)
    {
        const std::string strFile = m_pRoot->Dir() + "/answer.xml";
        // The envelope begins after the blank line that ends the HTTP headers, hence the offset of
        // 4. An answer without that line produces an empty file, which xmllint rejects, and the
        // result is "".
        const size_t ulAt = strRsp.find("\r\n\r\n");
        std::ofstream(strFile, std::ios::binary | std::ios::trunc)
            << (ulAt == std::string::npos ? std::string() : strRsp.substr(ulAt + 4));
        // Needs xmllint at this path. If it cannot run, the function returns "" and the
        // comparisons in the callers fail, which is the first thing to check when all the XPath
        // tests break together.
        TestProcess stTool({"/usr/bin/xmllint", "--xpath", strExpr, strFile}, m_pRoot->Dir());
        int s32Code = -1;
        if (!stTool.Wait(kTestProcessWaitMs, &s32Code) || s32Code != 0)
            return "";
        std::string str = stTool.Stdout();
        // Trailing line breaks and blanks added by the tool are cut, so string values can be
        // compared directly.
        while (!str.empty() && (str.back() == '\n' || str.back() == ' '))
            str.pop_back();
        return str;
    }
    bool Armed()
    {
        const VMP_RES_CODE_S st = Ipc(1, 2);
        VMP_RES_CODE_S stKey{};
        // Move timers are kept per resource code, not per profile, so the token is resolved
        // through the media table to get the key.
        EXPECT_EQ(0u, ONS_MEDIA_GetResCodeByProfileToken(kProfile, &stKey));
        (void)st;
        return ONS_PTZ_TimerArmed(&stKey);
    }

    // The work is divided as on the device: "rm" answers for capabilities and stream profiles,
    // "conf" keeps picture, relay, mask, motion and tamper settings, and "ptz" receives what moves
    // the head along with presets and cruises.
    std::unique_ptr<PtzPeer> m_pRm;
    std::unique_ptr<PtzPeer> m_pConf;
    std::unique_ptr<PtzPeer> m_pPtz;
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstOns = nullptr;
};

// Takes the numbers as text, so that a test decides the exact spelling that reaches the parser.
std::string PanTilt(const char *pszX, const char *pszY)
{
    return std::string("<tt:PanTilt x=\"") + pszX + "\" y=\"" + pszY + "\"/>";
}
std::string Zoom(const char *pszX)
{
    return std::string("<tt:Zoom x=\"") + pszX + "\"/>";
}

// The all-stop in the form that Commands() returns: code, first parameter, second parameter.
const std::vector<int> kAllStop = {0x901, 0, 0};

/* An XPath of elements by local name, prefix-free: "A/B" is every B child
 * of every A. */
std::string Path(const std::string &strPath)
{
    std::string str = "/";
    size_t ulBegin = 0;
    for (;;) {
        const size_t ulEnd = strPath.find('/', ulBegin);
        // For the last step ulEnd is npos. The length is then far larger than the rest of the
        // string, and substr() simply takes what remains.
        str += "/*[local-name()='" + strPath.substr(ulBegin, ulEnd - ulBegin) + "']";
        if (ulEnd == std::string::npos)
            return str;
        ulBegin = ulEnd + 1;
    }
}

/* Serialized XML in short, prefixes and namespace declarations dropped:
 * Name[attribute=value ...](children) with text in quotes, siblings
 * apart by a space. */
std::string XmlOutline(const std::string &strXml)
{
    // Walks through the text from tag to tag without building a tree. It is meant for what xmllint
    // prints: an element written as <a/> gives "a" and one written as <a></a> gives "a()", so it
    // depends on empty elements being printed in the short form.
    static const std::regex kAttr("([\\w:]+)=\"([^\"]*)\"");
    std::string str;
    bool bApart = false;
    size_t i = 0;
    while (i < strXml.size()) {
        // At a tag the piece ends at its '>', in text at the next '<'. npos means that the input
        // ends first; both branches below cope with that, and the loop then stops.
        const size_t ulEnd = strXml.find('<', i) == i ? strXml.find('>', i) : strXml.find('<', i);
        if (strXml[i] != '<') {
            std::string strText = strXml.substr(i, ulEnd - i);
            i = ulEnd;
            // Text of nothing but blanks and line breaks disappears: the first erase removes it
            // all, and in the second npos + 1 is 0, which is harmless on the empty string.
            // Indentation between elements therefore leaves no trace in the outline.
            strText.erase(0, strText.find_first_not_of(" \n"));
            strText.erase(strText.find_last_not_of(" \n") + 1);
            if (!strText.empty()) {
                str += (bApart ? " '" : "'") + strText + "'";
                bApart = true;
            }
            continue;
        }
        std::string strTag = strXml.substr(i + 1, ulEnd - i - 1);
        i = ulEnd == std::string::npos ? strXml.size() : ulEnd + 1;
        if (strTag.starts_with("/")) {
            str += ")";
            bApart = true;
            continue;
        }
        const bool bEmpty = strTag.ends_with("/");
        // The name ends at the first blank or slash, so "Min", "Min/" and "Min a=..." all give
        // "Min".
        std::string strName = strTag.substr(0, strTag.find_first_of(" /"));
        if (bApart)
            str += ' ';
        // Without a prefix find() returns npos, and npos + 1 is 0, so the whole name is kept. The
        // same trick is used for attribute names below.
        str += strName.substr(strName.find(':') + 1);
        std::string strAttrs;
        for (std::sregex_iterator it(strTag.begin(), strTag.end(), kAttr), end; it != end; ++it) {
            const std::string strAttr = (*it)[1];
            // Namespace declarations are skipped because xmllint repeats those in scope on the
            // nodes it prints, and they would clutter the expected strings.
            if (strAttr.starts_with("xmlns"))
                continue;
            if (!strAttrs.empty())
                strAttrs += ' ';
            strAttrs += strAttr.substr(strAttr.find(':') + 1) + "=" + (*it)[2].str();
        }
        if (!strAttrs.empty())
            str += "[" + strAttrs + "]";
        if (!bEmpty)
            str += "(";
        // After an empty element the next sibling needs a blank in front. After an opening tag the
        // first child follows the bracket directly.
        bApart = bEmpty;
    }
    return str;
}

/* ---- Durations and tokens ----------------------------------------------------- */

TEST(OnsPtzText, DurationsAndTokensByTheirRules)
{
    // A month counts 30 days and a year 12 such months, so P1Y is 360 * 86400 = 31104000 s.
    // Fractions are cut: PT1.5S gives 1. A bare "PT" is accepted as 0, while "PTS", with a unit
    // but no number, is refused with 320.
    const struct {
        const char *pszText;
        uint32_t u32Ret;
        uint32_t u32Sec;
    } astDur[] = {
        {"PT10S", 0, 10},         {"PT1M30S", 0, 90},        {"P1M", 0, 2592000}, {"P1Y", 0, 31104000},
        {"P1DT2H", 0, 93600},     {"PT1.5S", 0, 1},          {"PT-5S", 320, 0},   {"10S", 320, 0},
        {"PTS", 320, 0},          {"", 320, 0},              {"PT", 0, 0},        {"PT65535S", 0, 65535},
        {"PT0000000000000000000000000000000000000000001S", 0, 0}, /* cut at 31 characters: no designator left */
    };
    for (const auto &st : astDur) {
        SCOPED_TRACE(st.pszText);
        // No row expects 7, so a function that returned success without writing its result would
        // be noticed. After a refusal the output is not looked at.
        uint32_t u32Sec = 7;
        EXPECT_EQ(st.u32Ret, ONS_PTZ_DurationToSeconds(st.pszText, &u32Sec));
        if (st.u32Ret == 0) {
            EXPECT_EQ(st.u32Sec, u32Sec);
        }
    }
    // Text in front of the digits is skipped, so "Preset_12" is 12 and "Door 7" is 7. Without
    // digits the result is preset 0, not an error. 254 is the highest number taken; 255 and a
    // number too long for an integer are both refused with 112.
    const struct {
        const char *pszText;
        uint32_t u32Ret;
        uint32_t u32Id;
    } astTok[] = {
        {"5", 0, 5},     {"Preset_12", 0, 12}, {"007", 0, 7},   {"255", 112, 0}, {"Door", 0, 0},
        {"", 0, 0},      {"Door 7", 0, 7},     {"254", 0, 254}, {"99999999999999999999999", 112, 0},
    };
    for (const auto &st : astTok) {
        SCOPED_TRACE(st.pszText);
        // Again a value that no row expects, to reveal an output that was left unwritten.
        uint32_t u32Id = 77;
        EXPECT_EQ(st.u32Ret, ONS_PTZ_TransTokenToPresetId(st.pszText, &u32Id));
        if (st.u32Ret == 0) {
            EXPECT_EQ(st.u32Id, u32Id);
        }
    }
    // The track token is compared as text, not as a number: "00" and a "0" with a blank are
    // refused, although they would convert to zero.
    for (const char *psz : {"1", "00", "", " 0", "0 "})
        EXPECT_FALSE(ONS_PTZ_IsValidTrackToken(psz)) << psz;
    EXPECT_TRUE(ONS_PTZ_IsValidTrackToken("0"));
}

/* ---- Moves ---------------------------------------------------------------------------- */

TEST_F(OnsPtzEnv, VelocityBecomesCommandsBySignAndSpeed)
{
    // The speeds fit the magnitude times nine with the fraction cut: 0.5 gives 4.5 and goes out as
    // 4, 0.3 gives 2.7 and goes out as 2, and 0.05 gives 0. Pan speed is the first parameter and
    // tilt speed the second. Zoom out has its speed in the first parameter, zoom in in the second.
    const struct {
        const char *pszName;
        std::string strVel;
        std::string strFault;
        std::vector<std::vector<int>> vecCmds;
    } astCases[] = {
        {"both speeds: no stop first", PanTilt("0.5", "0.5"), "", {{0x802, 4, 4}}},
        {"pan only: stop first", PanTilt("0.5", "0"), "", {kAllStop, {0x502, 4, 0}}},
        {"left down", PanTilt("-1", "-0.3"), "", {{0x704, 9, 2}}},
        {"left", PanTilt("-0.2", "0"), "", {kAllStop, {0x504, 1, 0}}},
        {"up", PanTilt("0", "1"), "", {kAllStop, {0x402, 0, 9}}},
        {"right down", PanTilt("0.9", "-0.9"), "", {{0x804, 8, 8}}},
        {"too slow for a speed", PanTilt("0.05", "0"), "", {kAllStop, {0x502, 0, 0}}},
        {"zoom out: no stop first", Zoom("-1"), "", {{0x304, 9, 0}}},
        {"zoom in: stop first", Zoom("1"), "", {kAllStop, {0x302, 0, 9}}},
        {"all zero: only the stop", PanTilt("0", "0") + Zoom("0"), "", {kAllStop}},
        {"pan and zoom", PanTilt("0.5", "0.5") + Zoom("-0.5"), "", {{0x802, 4, 4}, {0x304, 4, 0}}},
        {"out of range", PanTilt("1.2", "0"), "ter:InvalidTranslation", {}},
        {"zoom out of range", Zoom("-1.01"), "ter:InvalidTranslation", {}},
        {"no vector", "", "ter:InvalidArgs", {}},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszName);
        m_pPtz->Clear();
        // These moves carry no timeout, so no timer is left behind. An armed timer would put an
        // all-stop in front of the next case's move, and "left down" would not match.
        const std::string strRsp = Move(st.strVel);
        EXPECT_EQ(st.strFault, Fault(strRsp)) << strRsp;
        // The complete list is compared, so the test also shows that a refused velocity sends
        // nothing, not even the stop.
        EXPECT_EQ(st.vecCmds, m_pPtz->Commands());
    }
}

TEST_F(OnsPtzEnv, RefusalsOfTheHeadAndOfTheProfile)
{
    /* A refused all-stop ends the move before the pan command. */
    m_pPtz->m_mapFail[VMP_MSG_PTZ_COMMAND] = 50101;
    // The status refuses the all-stop that a pan-only move sends first. The list compared next
    // holds that one entry, so the pan command was not attempted.
    EXPECT_EQ("ter:Action", Fault(Move(PanTilt("0.5", "0"))));
    EXPECT_EQ(std::vector<std::vector<int>>{kAllStop}, m_pPtz->Commands());
    m_pPtz->m_mapFail.clear();
    m_pPtz->Clear();
    /* A well-formed token of no profile, a token that names no channel. */
    EXPECT_EQ("ter:NoPTZProfile", Fault(Move(PanTilt("0.5", "0"), "", "token:17/0/9/1/9/s0")));
    EXPECT_EQ("ter:InvalidArgs", Fault(Move(PanTilt("0.5", "0"), "", "nonsense")));
    EXPECT_TRUE(m_pPtz->Commands().empty());
    /* Stop sends all-stop whatever the flags say. */
    EXPECT_EQ("", Fault(Serve(std::string("<tptz:Stop><tptz:ProfileToken>") + kProfile +
                              "</tptz:ProfileToken><tptz:PanTilt>false</tptz:PanTilt><tptz:Zoom>false</tptz:Zoom>"
                              "</tptz:Stop>")));
    EXPECT_EQ(std::vector<std::vector<int>>{kAllStop}, m_pPtz->Commands());
}

TEST_F(OnsPtzEnv, AuxiliaryCommandsMatchTheTableExactly)
{
    // The text is looked up as it stands: a different case or a trailing blank is enough for a
    // refusal, so nothing is trimmed or folded before the search.
    const struct {
        const char *pszData;
        int s32Cmd; /* 0: refused with ter:Action */
    } astCases[] = {
        {"tt:Wiper|On", 0xA01}, {"tt:Wiper|Off", 0xA02}, {"tt:IRLamp|On", 0xD01},  {"tt:SnowRemoving|Off", 0x1202},
        {"tt:wiper|on", 0},     {"tt:Wiper|On ", 0},     {"", 0},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszData);
        m_pPtz->Clear();
        const std::string strRsp =
            Serve(std::string("<tptz:SendAuxiliaryCommand><tptz:ProfileToken>") + kProfile +
                  "</tptz:ProfileToken><tptz:AuxiliaryData>" + st.pszData +
                  "</tptz:AuxiliaryData></tptz:SendAuxiliaryCommand>");
        // A refused text must not reach the head at all. An accepted one arrives as an ordinary
        // 407 command with both parameters 0.
        if (st.s32Cmd == 0) {
            EXPECT_EQ("ter:Action", Fault(strRsp)) << strRsp;
            EXPECT_TRUE(m_pPtz->Commands().empty());
        } else {
            EXPECT_EQ("", Fault(strRsp)) << strRsp;
            EXPECT_EQ((std::vector<std::vector<int>>{{st.s32Cmd, 0, 0}}), m_pPtz->Commands());
        }
    }
}

/* ---- Move timers on the virtual clock ----------------------------------------------- */

TEST_F(OnsPtzEnv, TimeoutStopsTheHeadOnce)
{
    EXPECT_EQ("", Fault(Move(PanTilt("0.5", "0.5"), "PT5S")));
    EXPECT_TRUE(Armed());
    // One millisecond short of the 5 s. ModSettled() then gives a timer that fired too early the
    // chance to be handled; without it, a count of 1 would prove little.
    Advance(4999);
    ASSERT_TRUE(ModSettled(m_pstOns->hModHandle));
    EXPECT_EQ(1u, m_pPtz->Count(VMP_MSG_PTZ_COMMAND));
    Advance(1);
    // The expiry is handled on another thread, so the test waits for the second command before it
    // compares the list.
    ASSERT_TRUE(m_pPtz->WaitCount(VMP_MSG_PTZ_COMMAND, 2));
    ASSERT_TRUE(ModSettled(m_pstOns->hModHandle));
    EXPECT_EQ((std::vector<std::vector<int>>{{0x802, 4, 4}, kAllStop}), m_pPtz->Commands());
    EXPECT_FALSE(Armed());
    // A further minute on the clock shows that the timer fires once and does not repeat.
    Advance(60000);
    ASSERT_TRUE(ModSettled(m_pstOns->hModHandle));
    EXPECT_EQ(2u, m_pPtz->Count(VMP_MSG_PTZ_COMMAND));
}

TEST_F(OnsPtzEnv, SecondMoveCancelsAndRearmsAndStopCancels)
{
    EXPECT_EQ("", Fault(Move(PanTilt("0.5", "0.5"), "PT5S")));
    // On the virtual clock the first timer is due at 5000 ms. The second move comes at 3000 and is
    // due at 8000. The checks at 5500 and 8000 tell a cancelled first timer apart from one that
    // still runs.
    Advance(3000);
    /* The armed timer is cancelled: all-stop goes first even for a move
     * that would not need one. */
    EXPECT_EQ("", Fault(Move(PanTilt("-0.5", "0.5"), "PT5S")));
    EXPECT_EQ((std::vector<std::vector<int>>{{0x802, 4, 4}, kAllStop, {0x702, 4, 4}}), m_pPtz->Commands());
    Advance(2500); /* past the first timer's end: nothing */
    ASSERT_TRUE(ModSettled(m_pstOns->hModHandle));
    EXPECT_EQ(3u, m_pPtz->Count(VMP_MSG_PTZ_COMMAND));
    Advance(2500); /* the second one's end */
    ASSERT_TRUE(m_pPtz->WaitCount(VMP_MSG_PTZ_COMMAND, 4));
    EXPECT_FALSE(Armed());

    /* Stop cancels; an unreadable time-out arms 10 s. */
    m_pPtz->Clear();
    EXPECT_EQ("", Fault(Move(PanTilt("0.5", "0.5"), "7")));
    EXPECT_TRUE(Armed());
    // One millisecond before the 10 s default ends, so the timer is still armed when the Stop
    // arrives.
    Advance(9999);
    ASSERT_TRUE(ModSettled(m_pstOns->hModHandle));
    EXPECT_EQ(1u, m_pPtz->Count(VMP_MSG_PTZ_COMMAND));
    EXPECT_EQ("", Fault(StopMove()));
    EXPECT_FALSE(Armed());
    Advance(60000);
    ASSERT_TRUE(ModSettled(m_pstOns->hModHandle));
    // One all-stop in the list, the one from the Stop request. The cancelled timer has added none
    // although its time has long passed.
    EXPECT_EQ((std::vector<std::vector<int>>{{0x802, 4, 4}, kAllStop}), m_pPtz->Commands());
}

/* Arms, cancels and expiries racing from several threads (a channel that
 * moves and stops, another that fills the table past its slots): every
 * timer's argument is freed once (the sanitizers watch), nothing hangs, and
 * once the clock has passed every time-out nothing is armed. */
TEST_F(OnsPtzEnv, MovesStopsAndExpiriesFromSeveralThreads)
{
    VMP_RES_CODE_S stA{};
    ASSERT_EQ(0u, ONS_MEDIA_GetResCodeByProfileToken(kProfile, &stA));
    // This camera is not brought online. The timer functions are called directly with its code and
    // need no profile.
    const VMP_RES_CODE_S stB = Ipc(3, 4);
    std::atomic<bool> bStop{false};
    std::thread thMove([&] {
        for (int i = 0; i < 150; i++) {
            (void)ONS_PTZ_CancelMoveTimer(stA);
            // Time-outs alternate between 1 and 2 s, so with the clock running some timers expire
            // while others are being cancelled or replaced.
            EXPECT_EQ(0u, ONS_PTZ_ArmMoveTimer(stA, 1 + i % 2));
        }
    });
    std::thread thStop([&] {
        for (int i = 0; i < 150; i++)
            (void)ONS_PTZ_CancelMoveTimer(stA);
    });
    std::thread thFill([&] {
        for (int i = 0; i < 20; i++)
            EXPECT_EQ(0u, ONS_PTZ_ArmMoveTimer(stB, 1));
    });
    std::thread thClock([&] {
        while (!bStop.load()) {
            // Half-second steps let a 1 s timer run out after two rounds, so expiries fall in the
            // middle of the arming and cancelling.
            SYS_ClockAdvance(500);
            std::this_thread::yield();
        }
    });
    thMove.join();
    thStop.join();
    thFill.join();
    // Set after the three working threads are joined, so the clock keeps moving for as long as
    // they arm and cancel.
    bStop = true;
    thClock.join();
    // More than the longest time-out of 2 s, so whatever is still armed is due by now. The wait
    // below is needed because the expiries are handled on another thread.
    Advance(3000);
    ASSERT_TRUE(ModSettled(m_pstOns->hModHandle));
    ASSERT_TRUE(WaitUntil([&] { return !ONS_PTZ_TimerArmed(&stA) && !ONS_PTZ_TimerArmed(&stB); }));
    ASSERT_TRUE(ModSettled(m_pstOns->hModHandle));
}

/* Time-outs armed while every slot is taken stay out of the table, yet
 * module stop cancels and frees them like the others: none is left to a
 * callback that a stopped module never runs. */
TEST_F(OnsPtzEnv, TimersBeyondTheTableAreFreedOnModuleStop)
{
    const uint32_t hMod = m_pstOns->hModHandle;
    // The number of memory blocks the module owns serves as the measure: each armed timer adds
    // one, and after the stop the count must be back at this figure.
    const size_t ulBlocks = BP_MEM_OwnerBlocks(hMod);
    const VMP_RES_CODE_S stB = Ipc(3, 4);
    // Three more than there are channels, so some of the timers no longer find a slot in the
    // table.
    const uint32_t u32Arms = ONS_MEDIA_ChannelCount() + 3u;
    for (uint32_t i = 0; i < u32Arms; i++)
        ASSERT_EQ(0u, ONS_PTZ_ArmMoveTimer(stB, 60));
    EXPECT_EQ(ulBlocks + u32Arms, BP_MEM_OwnerBlocks(hMod));
    // Called directly in place of a full module stop, so the block count can still be read
    // afterwards through the same handle.
    ONS_PTZ_Deinit();
    EXPECT_EQ(ulBlocks, BP_MEM_OwnerBlocks(hMod));
    Advance(61000); /* nothing left to fire, nothing freed twice */
    ASSERT_TRUE(ModSettled(hMod));
    EXPECT_EQ(ulBlocks, BP_MEM_OwnerBlocks(hMod));
    // Timers cancelled by the stop go silently: no all-stop is sent for them.
    EXPECT_EQ(0u, m_pPtz->Count(VMP_MSG_PTZ_COMMAND));
}

/* A time-out the platform cannot arm stops the head before the fault; one
 * beyond the timer's range still waits instead of firing early. */
TEST_F(OnsPtzEnv, UnarmableTimeoutStopsTheHead)
{
    // The move has already gone out when arming 0 s fails, so the head is running. The all-stop in
    // the list is what ends it before the fault is returned.
    EXPECT_EQ("ter:Action", Fault(Move(PanTilt("0.5", "0.5"), "PT0S")));
    EXPECT_EQ((std::vector<std::vector<int>>{{0x802, 4, 4}, kAllStop}), m_pPtz->Commands());
    EXPECT_FALSE(Armed());
    m_pPtz->Clear();
    // A year of 31104000 s is 31104000000 ms, more than 32 bits can hold. After a day on the clock
    // the timer must still be armed and the move must still be the one command sent.
    EXPECT_EQ("", Fault(Move(PanTilt("0.5", "0.5"), "P1Y")));
    Advance(24u * 3600u * 1000u);
    ASSERT_TRUE(ModSettled(m_pstOns->hModHandle));
    EXPECT_TRUE(Armed());
    EXPECT_EQ(1u, m_pPtz->Count(VMP_MSG_PTZ_COMMAND));
}

/* ---- Presets ------------------------------------------------------------------------------ */

TEST_F(OnsPtzEnv, PresetsByTokenRule)
{
    const std::string strProf = std::string("<tptz:ProfileToken>") + kProfile + "</tptz:ProfileToken>";
    // The preset rules seen through the service. "Door" has no digits and goes to preset 0, and
    // the name "Door 7" alone picks number 7. The same refusal of 255 is reported as NoConfig when
    // going to or removing a preset, and as NoToken when setting one.
    const struct {
        const char *pszName;
        std::string strBody;
        std::string strFault;
        uint16_t u16Cmd;  /* message expected at "ptz", 0: none */
        uint32_t u32Num;  /* its preset number (407: the command's first parameter) */
        std::string strAnswer;
    } astCases[] = {
        {"goto 5", "<tptz:GotoPreset>" + strProf + "<tptz:PresetToken>5</tptz:PresetToken></tptz:GotoPreset>", "",
         VMP_MSG_PTZ_COMMAND, 5, ""},
        {"goto Preset_12", "<tptz:GotoPreset>" + strProf + "<tptz:PresetToken>Preset_12</tptz:PresetToken></tptz:GotoPreset>",
         "", VMP_MSG_PTZ_COMMAND, 12, ""},
        {"goto 007", "<tptz:GotoPreset>" + strProf + "<tptz:PresetToken>007</tptz:PresetToken></tptz:GotoPreset>", "",
         VMP_MSG_PTZ_COMMAND, 7, ""},
        {"goto 255", "<tptz:GotoPreset>" + strProf + "<tptz:PresetToken>255</tptz:PresetToken></tptz:GotoPreset>",
         "ter:NoConfig", 0, 0, ""},
        {"goto Door", "<tptz:GotoPreset>" + strProf + "<tptz:PresetToken>Door</tptz:PresetToken></tptz:GotoPreset>", "",
         VMP_MSG_PTZ_COMMAND, 0, ""},
        {"set by token", "<tptz:SetPreset>" + strProf + "<tptz:PresetToken>9</tptz:PresetToken></tptz:SetPreset>", "",
         VMP_MSG_SET_PRESET, 9, "<tptz:PresetToken>9</tptz:PresetToken>"},
        {"set by name Door 7", "<tptz:SetPreset>" + strProf + "<tptz:PresetName>Door 7</tptz:PresetName></tptz:SetPreset>",
         "", VMP_MSG_SET_PRESET, 7, "<tptz:PresetToken>7</tptz:PresetToken>"},
        {"set new", "<tptz:SetPreset>" + strProf + "</tptz:SetPreset>", "", VMP_MSG_SET_PRESET, 3,
         "<tptz:PresetToken>3</tptz:PresetToken>"},
        {"set 255", "<tptz:SetPreset>" + strProf + "<tptz:PresetToken>255</tptz:PresetToken></tptz:SetPreset>",
         "ter:NoToken", 0, 0, ""},
        {"remove 12", "<tptz:RemovePreset>" + strProf + "<tptz:PresetToken>p12</tptz:PresetToken></tptz:RemovePreset>",
         "", VMP_MSG_DEL_PRESET, 12, ""},
        {"remove 300", "<tptz:RemovePreset>" + strProf + "<tptz:PresetToken>300</tptz:PresetToken></tptz:RemovePreset>",
         "ter:NoConfig", 0, 0, ""},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszName);
        m_pPtz->Clear();
        const std::string strRsp = Serve(st.strBody);
        EXPECT_EQ(st.strFault, Fault(strRsp)) << strRsp;
        const std::vector<SEEN_S> vec = m_pPtz->Seen();
        if (st.u16Cmd == 0) {
            // A token refused for its number must be turned down before "ptz" hears anything.
            EXPECT_TRUE(vec.empty());
            continue;
        }
        ASSERT_FALSE(vec.empty());
        // The last message counts, because setting a preset without a token first asks "ptz" for a
        // new number and then stores the position under it.
        const SEEN_S &stLast = vec.back();
        EXPECT_EQ(st.u16Cmd, stLast.u16Cmd);
        if (st.u16Cmd == VMP_MSG_PTZ_COMMAND) {
            // Going to a preset is an ordinary 407 command, 0x602, with the preset number as its
            // first parameter.
            EXPECT_EQ((std::vector<int>{0x602, static_cast<int>(st.u32Num), 0}), m_pPtz->Commands().back());
        } else {
            EXPECT_EQ(st.u32Num, stLast.u32Number);
        }
        if (!st.strAnswer.empty()) {
            EXPECT_TRUE(Has(strRsp, st.strAnswer)) << strRsp;
        }
    }

    /* The list: bits 0..254 in order, bit 255 never. */
    m_pPtz->stPresets.au8Map[0] = 0x09;
    m_pPtz->stPresets.au8Map[31] = 0x80;
    std::string strRsp = Serve("<tptz:GetPresets>" + strProf + "</tptz:GetPresets>");
    EXPECT_TRUE(Has(strRsp, "token=\"0\"") && Has(strRsp, "token=\"3\"")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:Name>3</tt:Name>")) << strRsp;
    EXPECT_FALSE(Has(strRsp, "255")) << strRsp;
    // With no number to be had for a new preset, the service reports that there are too many,
    // whatever status "ptz" gave.
    m_pPtz->m_mapFail[VMP_MSG_CREATE_PRESET] = 50101;
    EXPECT_EQ("ter:TooManyPresets", Fault(Serve("<tptz:SetPreset>" + strProf + "</tptz:SetPreset>")));
}

TEST_F(OnsPtzEnv, PresetRightAndProfileCheckedBeforeTheHead)
{
    uint32_t u32On = 1;
    ASSERT_EQ(0u, Cfg_Set(CFG_ONVIF_AUTH_CMD, &u32On));
    /* An unknown profile token: refused before any login is asked. */
    const std::string strGoto = "<tptz:PresetToken>1</tptz:PresetToken></tptz:GotoPreset>";
    EXPECT_EQ("ter:InvalidArgs",
              Fault(Serve("<tptz:GotoPreset><tptz:ProfileToken>nonsense</tptz:ProfileToken>" + strGoto)));
    /* Without credentials the login is refused. */
    const std::string strRsp =
        Serve(std::string("<tptz:GotoPreset><tptz:ProfileToken>") + kProfile + "</tptz:ProfileToken>" + strGoto);
    EXPECT_TRUE(Has(strRsp, "Sender not Authorized")) << strRsp;
    // Neither the bad token nor the missing login may reach the head.
    EXPECT_TRUE(m_pPtz->Seen().empty());

    /* The PTZ right counts per channel: on channel 1 only, channel 2 is
     * refused; on channel 2 the head moves. */
    const struct {
        const char *pszUser;
        // Bit n - 1 stands for channel n: 1 << 0 is channel 1 and 1 << 1 is channel 2, the channel
        // of kProfile.
        uint32_t u32PtzChls;
        bool bAllowed;
    } astCases[] = {{"ptzone", 1u << 0, false}, {"ptztwo", 1u << 1, true}};
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszUser);
        m_pPtz->Clear();
        USER_INFO_S stUser{};
        snprintf(stUser.szUserName, sizeof(stUser.szUserName), "%s", st.pszUser);
        snprintf(stUser.szPassword, sizeof(stUser.szPassword), "%s", "pass-word9");
        snprintf(stUser.szPlainPwd, sizeof(stUser.szPlainPwd), "%s", "pass-word9");
        stUser.u8UserType = 1;
        stUser.u32AuthNum = 1;
        stUser.u32Order = 10;
        stUser.astAuth[0].au32Bits[0] = 0xFFFFFFFF; /* live everywhere */
        // Word 0 of the rights is live view and word 1 is PTZ. Live view is granted everywhere, so
        // the outcome depends on the PTZ word alone.
        stUser.astAuth[0].au32Bits[1] = st.u32PtzChls;
        ASSERT_EQ(0u, Cfg_Set(CFG_USER_LIST_CMD, &stUser));
        // The user has to be in the configuration first; the reload then makes the user module
        // take in the changed list before the login is tried.
        ASSERT_EQ(0u, USER_LoadUserList());
        const std::string strHeader = DigestHeader(st.pszUser, "pass-word9");
        const std::string strAns = Serve(
            std::string("<tptz:GotoPreset><tptz:ProfileToken>") + kProfile + "</tptz:ProfileToken>" + strGoto,
            strHeader);
        // The refusal has to appear exactly when the user is not allowed, so one line checks both
        // directions.
        EXPECT_EQ(!st.bAllowed, Has(strAns, "Sender not Authorized")) << strAns;
        EXPECT_EQ(st.bAllowed ? 1u : 0u, m_pPtz->Count(VMP_MSG_PTZ_COMMAND));
    }
}

/* ---- Tours ---------------------------------------------------------------------------------- */

TEST_F(OnsPtzEnv, ToursAreWrittenAndRunByNumber)
{
    const std::string strProf = std::string("<tptz:ProfileToken>") + kProfile + "</tptz:ProfileToken>";
    // Spot i refers to preset i + 1. A null stay leaves the StayTime element out, which is a
    // different case from an empty one.
    auto Spots = [](int n, const char *pszStay) {
        std::string str;
        for (int i = 0; i < n; i++)
            str += std::string("<tt:TourSpot><tt:PresetDetail><tt:PresetToken>") + std::to_string(i + 1) +
                   "</tt:PresetToken></tt:PresetDetail>" +
                   (pszStay != nullptr ? std::string("<tt:StayTime>") + pszStay + "</tt:StayTime>" : "") +
                   "</tt:TourSpot>";
        return str;
    };
    // The tour token is "2" in each of the cases, and the cruise written to "ptz" must carry that
    // number.
    auto Modify = [&](int n, const char *pszStay) {
        return "<tptz:ModifyPresetTour>" + strProf + "<tptz:PresetTour token=\"2\"><tt:Status><tt:State>Idle</tt:State>"
               "</tt:Status><tt:AutoStart>false</tt:AutoStart><tt:StartingCondition/>" + Spots(n, pszStay) +
               "</tptz:PresetTour></tptz:ModifyPresetTour>";
    };
    // A bare 45 is read as seconds. PT400S and a missing stay both end up as 10 s instead of being
    // refused. Of twenty spots the first 16 are sent, so the fault in that row comes from the
    // refusal by "ptz", not from the number of spots.
    const struct {
        const char *pszName;
        std::string strBody;
        uint16_t u16Refuse; /* "ptz" refuses 406 with this status, 0 accepts */
        std::string strFault;
        uint16_t u16Points;
        uint16_t u16Stay;
    } astCases[] = {
        {"three spots of 45", Modify(3, "45"), 0, "", 3, 45},
        {"PT400S is 10 s", Modify(2, "PT400S"), 0, "", 2, 10},
        {"no stay is 10 s", Modify(1, nullptr), 0, "", 1, 10},
        {"PT1M", Modify(1, "PT1M"), 0, "", 1, 60},
        {"twenty spots: 16 sent, refused", Modify(20, "PT5S"), 50101, "ter:Action", 16, 5},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszName);
        m_pPtz->Clear();
        // The refusal is set or removed for each case, so one row cannot influence the next.
        if (st.u16Refuse != 0)
            m_pPtz->m_mapFail[VMP_MSG_SET_CRUISE] = st.u16Refuse;
        else
            m_pPtz->m_mapFail.erase(VMP_MSG_SET_CRUISE);
        EXPECT_EQ(st.strFault, Fault(Serve(st.strBody)));
        // Holds for the refused case too, because the fake records a message before it turns it
        // down.
        ASSERT_EQ(1u, m_pPtz->Count(VMP_MSG_SET_CRUISE));
        const VMP_CRUISE_S stC = m_pPtz->Seen().back().stCruise;
        EXPECT_EQ(2, stC.u16CruiseNo);
        EXPECT_EQ(st.u16Points, stC.u16PointNum);
        EXPECT_EQ(st.u16Stay, stC.astPoint[0].u16DwellTime);
        // The request names no speed, so this 5 is filled in by the service.
        EXPECT_EQ(5, stC.astPoint[0].u8Speed);
        EXPECT_EQ(1, stC.astPoint[0].u8PresetNo);
    }
    m_pPtz->m_mapFail.clear();

    // Pause sends the same command as Stop. The tour number travels as the first parameter.
    const struct {
        const char *pszOp;
        int s32Cmd;
    } astOps[] = {{"Start", 0x1001}, {"Stop", 0x1002}, {"Pause", 0x1002}};
    for (const auto &st : astOps) {
        SCOPED_TRACE(st.pszOp);
        m_pPtz->Clear();
        EXPECT_EQ("", Fault(Serve("<tptz:OperatePresetTour>" + strProf +
                                  "<tptz:PresetTourToken>3</tptz:PresetTourToken><tptz:Operation>" + st.pszOp +
                                  "</tptz:Operation></tptz:OperatePresetTour>")));
        EXPECT_EQ((std::vector<std::vector<int>>{{st.s32Cmd, 3, 0}}), m_pPtz->Commands());
    }

    /* A stay above 9999 s is answered whole. */
    VMP_CRUISE_S stC{};
    stC.u16CruiseNo = 1;
    stC.u16PointNum = 1;
    // Preset 4 with a stay of 65535 s, the largest value the 16-bit field can hold.
    stC.astPoint[0] = {4, 0, 65535, 7, 0};
    m_pPtz->vecCruises = {{stC, 1}, {VMP_CRUISE_S{}, 0}};
    std::string strRsp = Serve("<tptz:GetPresetTours>" + strProf + "</tptz:GetPresetTours>");
    EXPECT_TRUE(Has(strRsp, "PT65535S")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:PresetToken>4</tt:PresetToken>")) << strRsp;
    // Neither entry in the table has the number 2, so a single tour is looked up by its number and
    // not by its place in the list.
    strRsp = Serve("<tptz:GetPresetTour>" + strProf + "<tptz:PresetTourToken>2</tptz:PresetTourToken></tptz:GetPresetTour>");
    EXPECT_EQ("ter:NoProfile", Fault(strRsp)) << strRsp; /* 342 */
    // With four cruises present the service refuses a fifth. After the list is cut to one, a new
    // tour is created and gets the number the fake hands out, 1.
    m_pPtz->vecCruises.assign(4, {stC, 1});
    EXPECT_EQ("ter:TooManyPresetTours", Fault(Serve("<tptz:CreatePresetTour>" + strProf + "</tptz:CreatePresetTour>")));
    m_pPtz->vecCruises.resize(1);
    strRsp = Serve("<tptz:CreatePresetTour>" + strProf + "</tptz:CreatePresetTour>");
    EXPECT_TRUE(Has(strRsp, "<tptz:PresetTourToken>1</tptz:PresetTourToken>")) << strRsp;
}

TEST_F(OnsPtzEnv, TourOptionsOfferEveryPresetNumberAndTheStayRange)
{
    const std::string strOpt = std::string("<tptz:GetPresetTourOptions><tptz:ProfileToken>") + kProfile +
                               "</tptz:ProfileToken></tptz:GetPresetTourOptions>";
    // Each figure has its own fallback: 256 presets, 5 s as the shortest and 300 s as the longest
    // stay. In the fourth row the minimum of 50 exceeds the maximum of 20, so the minimum gives
    // way to 5 while PT20S is kept.
    const struct {
        const char *pszName;
        bool bRefuse; /* "rm" refuses the capability query */
        uint16_t u16Presets, u16MinStay, u16MaxStay;
        int s32Presets; /* tokens 0 up to this one less */
        const char *pszMin, *pszMax;
    } astCases[] = {
        {"the head's figures", false, 16, 3, 120, 16, "PT3S", "PT120S"},
        {"no preset count: 256", false, 0, 2, 60, 256, "PT2S", "PT60S"},
        {"no maximum: 300 s", false, 8, 7, 0, 8, "PT7S", "PT300S"},
        {"maximum below minimum: minimum 5 s", false, 8, 50, 20, 8, "PT5S", "PT20S"},
        {"no capability: defaults", true, 16, 3, 120, 256, "PT5S", "PT300S"},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszName);
        m_pRm->stPtzCap.u16Cap8 = st.u16Presets;
        m_pRm->stPtzCap.u16Cap12 = st.u16MinStay;
        m_pRm->stPtzCap.u16Cap14 = st.u16MaxStay;
        if (st.bRefuse)
            m_pRm->m_mapFail[VMP_MSG_QRY_CHL_CAP] = 50101;
        else
            m_pRm->m_mapFail.clear();
        const std::string strRsp = Serve(strOpt);
        ASSERT_EQ("", Fault(strRsp)) << strRsp;
        std::string strTokens;
        // Writes out the expected tokens from 0 up to the count less one, in the form that
        // XmlOutline() gives them.
        for (int i = 0; i < st.s32Presets; i++)
            strTokens += "PresetToken('" + std::to_string(i) + "') ";
        // The whole structure is compared at once, so an extra element, a missing one or a changed
        // order fails the test as well.
        EXPECT_EQ("Options(AutoStart('false') StartingCondition TourSpot(PresetDetail(" + strTokens +
                      "Home('false')) StayTime(Min('" + st.pszMin + "') Max('" + st.pszMax + "'))))",
                  XmlOutline(XPath(strRsp, Path("GetPresetTourOptionsResponse/Options"))));
    }
    m_pRm->m_mapFail.clear();
}

/* ---- Tracks and area zoom ---------------------------------------------------------------- */

TEST_F(OnsPtzEnv, AreaZoomOnTheReferenceFrame)
{
    // Coordinates from -1 to 1 are mapped onto a frame of 1024 by 768 with y pointing down: x =
    // -0.5 becomes 256 and 0.5 becomes 768, which gives a centre of 512 and a width of 512. In
    // height, 0.5 becomes 192 and -0.5 becomes 576: centre 384, height 384.
    const struct {
        const char *pszName;
        int s32Dir;
        const char *pszP1;
        const char *pszP2;
        std::string strFault;
        // Command, centre x and y, width and height, then the frame size. Two equal points give no
        // area, and the command changes to 0x1103, whatever the direction. Corners in the wrong
        // order keep the zoom command and the centre, but the size goes out as 0 by 0.
        std::vector<int> vecArea; /* empty: nothing sent */
    } astCases[] = {
        {"zoom in", 0, "x=\"-0.5\" y=\"0.5\"", "x=\"0.5\" y=\"-0.5\"", "", {0x1101, 512, 384, 512, 384, 1024, 768}},
        {"zoom out", 1, "x=\"-0.5\" y=\"0.5\"", "x=\"0.5\" y=\"-0.5\"", "", {0x1102, 512, 384, 512, 384, 1024, 768}},
        {"same point: centre", 0, "x=\"0\" y=\"0\"", "x=\"0\" y=\"0\"", "", {0x1103, 512, 384, 0, 0, 1024, 768}},
        {"corner", 0, "x=\"1\" y=\"1\"", "x=\"1\" y=\"1\"", "", {0x1103, 1024, 0, 0, 0, 1024, 768}},
        {"reversed corners: no size", 0, "x=\"0.5\" y=\"-0.5\"", "x=\"-0.5\" y=\"0.5\"", "",
         {0x1101, 512, 384, 0, 0, 1024, 768}},
        {"outside", 0, "x=\"1.5\" y=\"0\"", "x=\"0\" y=\"0\"", "ter:Action", {}},
        {"bad direction", 2, "x=\"0\" y=\"0\"", "x=\"0.1\" y=\"0\"", "ter:InvalidArgVal", {}},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszName);
        m_pPtz->Clear();
        const std::string strRsp =
            Serve(std::string("<tpl:OperatePTZArea><tpl:ProfileToken>") + kProfile + "</tpl:ProfileToken><tpl:Direction>" +
                  std::to_string(st.s32Dir) + "</tpl:Direction><tpl:Area><tplt:LeftUpPoint " + st.pszP1 +
                  "/><tplt:RightDownPoint " + st.pszP2 + "/></tpl:Area></tpl:OperatePTZArea>");
        EXPECT_EQ(st.strFault, Fault(strRsp)) << strRsp;
        const std::vector<SEEN_S> vec = m_pPtz->Seen();
        if (st.vecArea.empty()) {
            EXPECT_TRUE(vec.empty());
            continue;
        }
        ASSERT_EQ(1u, vec.size());
        // The seven 16-bit values are widened to int so that a mismatch prints as readable
        // numbers.
        EXPECT_EQ(st.vecArea, std::vector<int>(vec[0].au16Zoom, vec[0].au16Zoom + 7));
    }
}

TEST_F(OnsPtzEnv, OnlyTrackZeroRunsAndRecords)
{
    const std::string strProf = std::string("<tpl:ProfileToken>") + kProfile + "</tpl:ProfileToken>";
    // Running a track uses the 407 command, while recording has messages of its own, so u16Msg
    // tells which kind is expected; 0 means that nothing may be sent. The token is checked as
    // text, which is why "00" is refused.
    const struct {
        const char *pszOp;
        const char *pszToken;
        int s32Op;
        std::string strFault;
        uint16_t u16Msg;
        int s32Cmd;
    } astCases[] = {
        {"OperateTrack", "0", 0, "", VMP_MSG_PTZ_COMMAND, 0xF01},
        {"OperateTrack", "0", 2, "", VMP_MSG_PTZ_COMMAND, 0xF02},
        {"OperateTrack", "1", 0, "ter:InvalidInputToken", 0, 0},
        {"OperateTrack", "00", 0, "ter:InvalidInputToken", 0, 0},
        {"OperateTrack", "0", 3, "ter:ActionNotSupported", 0, 0},
        {"OperateTrackRecord", "0", 0, "", VMP_MSG_START_RECORD_TRACK, 0},
        {"OperateTrackRecord", "0", 1, "", VMP_MSG_STOP_RECORD_TRACK, 0},
        {"OperateTrackRecord", "0", 2, "ter:ActionNotSupported", 0, 0},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(std::string(st.pszOp) + " " + st.pszToken + " " + std::to_string(st.s32Op));
        m_pPtz->Clear();
        const std::string strRsp = Serve(std::string("<tpl:") + st.pszOp + ">" + strProf + "<tpl:TrackToken>" +
                                         st.pszToken + "</tpl:TrackToken><tpl:Operation>" + std::to_string(st.s32Op) +
                                         "</tpl:Operation></tpl:" + st.pszOp + ">");
        EXPECT_EQ(st.strFault, Fault(strRsp)) << strRsp;
        const std::vector<SEEN_S> vec = m_pPtz->Seen();
        if (st.u16Msg == 0) {
            EXPECT_TRUE(vec.empty());
            continue;
        }
        ASSERT_EQ(1u, vec.size());
        EXPECT_EQ(st.u16Msg, vec[0].u16Cmd);
        // The recording messages have no command code to compare; for them the message number is
        // the whole check.
        if (st.u16Msg == VMP_MSG_PTZ_COMMAND) {
            EXPECT_EQ((std::vector<int>{st.s32Cmd, 0, 0}), m_pPtz->Commands()[0]);
        }
    }
    std::string strRsp = Serve("<tpl:GetTracks>" + strProf + "</tpl:GetTracks>");
    EXPECT_TRUE(Has(strRsp, "token=\"0\"")) << strRsp;
    // Both are refused even for token "0", so the one track is neither made nor removed by
    // clients.
    for (const char *pszOp : {"CreateTrack", "DeleteTrack"}) {
        SCOPED_TRACE(pszOp);
        EXPECT_EQ("ter:ActionNotSupported", Fault(Serve(std::string("<tpl:") + pszOp + ">" + strProf +
                                                        "<tpl:TrackToken>0</tpl:TrackToken></tpl:" + pszOp + ">")));
    }
}

/* ---- Nodes and options ------------------------------------------------------------------------ */

TEST_F(OnsPtzEnv, NodeIsFixedAndOptionsFollowTheCapability)
{
    std::string strRsp = Serve("<tptz:GetNodes/>");
    EXPECT_TRUE(Has(strRsp, "token=\"ptz_node00200\"")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:MaximumNumberOfPresets>256</tt:MaximumNumberOfPresets>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "PanTiltSpaces/VelocityGenericSpace")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "ZoomSpaces/ZoomGenericSpeedSpace")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "tt:SnowRemoving|On")) << strRsp;
    // The shorter form of the node token is accepted next to the listed one, and the answer
    // repeats the form that was asked for. Number 009 belongs to no channel of this recorder.
    strRsp = Serve("<tptz:GetNode><tptz:NodeToken>ptz_node002</tptz:NodeToken></tptz:GetNode>");
    EXPECT_TRUE(Has(strRsp, "token=\"ptz_node002\"")) << strRsp;
    EXPECT_EQ("ter:NoEntity", Fault(Serve("<tptz:GetNode><tptz:NodeToken>ptz_node009</tptz:NodeToken></tptz:GetNode>")));

    strRsp = Serve("<tptz:GetConfigurationOptions><tptz:ConfigurationToken>00200</tptz:ConfigurationToken>"
                   "</tptz:GetConfigurationOptions>");
    EXPECT_TRUE(Has(strRsp, "<tt:Min>PT1S</tt:Min>") && Has(strRsp, "<tt:Max>PT30S</tt:Max>")) << strRsp;
    // Without this capability the timeout range disappears from the options, while the movement
    // spaces are still described.
    m_pRm->stPtzCap.au8Cap[0] = 0;
    strRsp = Serve("<tptz:GetConfigurationOptions><tptz:ConfigurationToken>00200</tptz:ConfigurationToken>"
                   "</tptz:GetConfigurationOptions>");
    EXPECT_FALSE(Has(strRsp, "PTZTimeout>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "Spaces")) << strRsp;
    EXPECT_EQ("ter:NoPTZConfiguration",
              Fault(Serve("<tptz:GetConfigurationOptions><tptz:ConfigurationToken>00900</tptz:ConfigurationToken>"
                          "</tptz:GetConfigurationOptions>")));
}

/* ---- Imaging ------------------------------------------------------------------------------ */

TEST_F(OnsPtzEnv, ImagingSettingsOneWritePerChangedValue)
{
    // Values are checked and written one after the other, so a bad contrast does not take back the
    // brightness already written. White balance is different: its presence is refused before
    // anything is written, although brightness stands first. The iris goes to the head as a
    // command and not to "conf".
    const struct {
        const char *pszName;
        std::string strSettings;
        uint16_t u16Refuse703;
        std::string strFault;
        std::vector<std::vector<int>> vecWrites; /* per 703: brightness, contrast, saturation, sharpness */
        std::vector<std::vector<int>> vecHead;   /* PTZ commands */
    } astCases[] = {
        {"fraction cut", "<tt:Brightness>127.9</tt:Brightness>", 0, "", {{127, 50, 60, 80}}, {}},
        {"unchanged: nothing sent", "<tt:Brightness>90</tt:Brightness>", 0, "", {}, {}},
        {"above range", "<tt:Brightness>256</tt:Brightness>", 0, "ter:SettingsInvalid", {}, {}},
        {"below range", "<tt:Contrast>-1</tt:Contrast>", 0, "ter:SettingsInvalid", {}, {}},
        {"each change its own write, carrying the earlier",
         "<tt:Brightness>10</tt:Brightness><tt:Contrast>20</tt:Contrast>", 0, "",
         {{10, 50, 60, 80}, {10, 20, 60, 80}}, {}},
        {"a later refusal keeps the earlier write", "<tt:Brightness>100</tt:Brightness><tt:Contrast>300</tt:Contrast>",
         0, "ter:SettingsInvalid", {{100, 50, 60, 80}}, {}},
        {"sharpness travels in the extra block", "<tt:Sharpness>30</tt:Sharpness>", 0, "", {{90, 50, 60, 30}}, {}},
        {"white balance not offered", "<tt:Brightness>10</tt:Brightness><tt:WhiteBalance><tt:Mode>AUTO</tt:Mode>"
         "</tt:WhiteBalance>", 0, "ter:NoImagingForSource", {}, {}},
        {"write refused", "<tt:Brightness>10</tt:Brightness>", 50101, "ter:NoImagingForSource", {{10, 50, 60, 80}}, {}},
        {"iris 0 closes", "<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:Iris>0</tt:Iris></tt:Exposure>", 0, "", {},
         {{0x102, 0, 0}}},
        {"iris 0.1 opens", "<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:Iris>0.1</tt:Iris></tt:Exposure>", 0, "", {},
         {{0x104, 0, 0}}},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszName);
        {
            // An accepted write changes the fake's tables, so each case starts again from 90, 50,
            // 60 and 80. The braces end the lock before Clear(), which takes the same mutex and
            // would block for good.
            std::lock_guard lk(m_pConf->m_mtx);
            m_pConf->stDisplay = VMP_VIDEO_DISPLAY_PARAM_S{90, 50, 60, 7, {}};
            m_pConf->stDisplayExt = VMP_VIDEO_DISPLAY_PARAM_EXT_S{{1, 2}, 80, {3, 4}, {}};
            m_pConf->m_mapFail.clear();
            if (st.u16Refuse703 != 0)
                m_pConf->m_mapFail[VMP_MSG_SET_VIDEO_PARAMETER] = st.u16Refuse703;
        }
        m_pConf->Clear();
        m_pPtz->Clear();
        const std::string strRsp =
            Serve("<timg:SetImagingSettings><timg:VideoSourceToken>00200</timg:VideoSourceToken><timg:ImagingSettings>" +
                  st.strSettings + "</timg:ImagingSettings></timg:SetImagingSettings>");
        EXPECT_EQ(st.strFault, Fault(strRsp)) << strRsp;
        std::vector<std::vector<int>> vecWrites;
        for (const SEEN_S &stSeen : m_pConf->Seen()) {
            // The record also holds the queries the service makes to learn the present values; the
            // writes are what is compared.
            if (stSeen.u16Cmd != VMP_MSG_SET_VIDEO_PARAMETER)
                continue;
            vecWrites.push_back({stSeen.stDisplay.u8Brightness, stSeen.stDisplay.u8Contrast,
                                 stSeen.stDisplay.u8Saturation, stSeen.stExt.u8Sharpness});
            EXPECT_EQ(7, stSeen.stDisplay.u8Adjust); /* the fourth value passes through */
            // A marker next to the sharpness in the extra block. It survives when the service
            // modifies the block it has read instead of building a new one.
            EXPECT_EQ(4, stSeen.stExt.au8Setting3[1]);
        }
        EXPECT_EQ(st.vecWrites, vecWrites);
        EXPECT_EQ(st.vecHead, m_pPtz->Commands());
    }
    m_pConf->m_mapFail.clear();

    // A token that names no channel is reported as NoSource, while a known channel whose settings
    // cannot be read gives NoImagingForSource.
    std::string strRsp =
        Serve("<timg:GetImagingSettings><timg:VideoSourceToken>00900</timg:VideoSourceToken></timg:GetImagingSettings>");
    EXPECT_EQ("ter:NoSource", Fault(strRsp)) << strRsp;
    m_pConf->m_mapFail[VMP_MSG_QUERY_VIDEO_PARAMETER] = 50101;
    strRsp =
        Serve("<timg:GetImagingSettings><timg:VideoSourceToken>00200</timg:VideoSourceToken></timg:GetImagingSettings>");
    EXPECT_EQ("ter:NoImagingForSource", Fault(strRsp)) << strRsp;
    m_pConf->m_mapFail.clear();
    strRsp =
        Serve("<timg:GetImagingSettings><timg:VideoSourceToken>00200</timg:VideoSourceToken></timg:GetImagingSettings>");
    EXPECT_TRUE(Has(strRsp, "<tt:Brightness>90</tt:Brightness>") && Has(strRsp, "<tt:Sharpness>80</tt:Sharpness>"))
        << strRsp;
}

TEST_F(OnsPtzEnv, ImagingOptionsFocusAndIris)
{
    const std::string strOpt = "<timg:GetOptions><timg:VideoSourceToken>00200</timg:VideoSourceToken></timg:GetOptions>";
    std::string strRsp = Serve(strOpt);
    EXPECT_TRUE(Has(strRsp, "Sharpness")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "Iris")) << strRsp;
    // The Sharpness entry follows this capability on the next request, without bringing the camera
    // online again.
    m_pRm->u32SharpnessCap = 0;
    strRsp = Serve(strOpt);
    EXPECT_FALSE(Has(strRsp, "Sharpness")) << strRsp;
    // The sign alone picks the direction: zero and negative speeds both give 0x202, positive ones
    // 0x204. The size of the speed is not passed on, so both parameters are 0.
    const struct {
        const char *pszSpeed;
        int s32Cmd;
    } astMove[] = {{"0", 0x202}, {"-0.5", 0x202}, {"0.3", 0x204}};
    for (const auto &st : astMove) {
        SCOPED_TRACE(st.pszSpeed);
        m_pPtz->Clear();
        EXPECT_EQ("", Fault(Serve(std::string("<timg:Move><timg:VideoSourceToken>00200</timg:VideoSourceToken>"
                                              "<timg:Focus><tt:Continuous><tt:Speed>") +
                                  st.pszSpeed + "</tt:Speed></tt:Continuous></timg:Focus></timg:Move>")));
        EXPECT_EQ((std::vector<std::vector<int>>{{st.s32Cmd, 0, 0}}), m_pPtz->Commands());
    }
    m_pPtz->Clear();
    EXPECT_EQ("", Fault(Serve("<timg:Stop><timg:VideoSourceToken>00200</timg:VideoSourceToken></timg:Stop>")));
    // Stopping sends two commands in this order: one from the 0x1xx group that the iris settings
    // use and one from the 0x2xx group of the focus moves.
    EXPECT_EQ((std::vector<std::vector<int>>{{0x101, 0, 0}, {0x201, 0, 0}}), m_pPtz->Commands());
}

/* ---- Device IO ------------------------------------------------------------------------------- */

TEST(OnsDeviceIoText, RelayTokensAndDelays)
{
    // "AlarmOutput_n" is an output of the recorder itself (type 16), "AlarmOutput_Dc_n" output n
    // of camera c (type 17, with c as the mapping index). Numbers run from 1 to 255, and leading
    // zeros are accepted. Text after the number, a missing part or a different case is refused.
    const struct {
        const char *pszToken;
        bool bOk;
        VMP_RES_CODE_S stCode;
    } astTok[] = {
        {"AlarmOutput_2", true, {16, 0, 0, 0, 8, 0, 0, 2}},
        {"AlarmOutput_D5_1", true, {17, 0, 5, 0, 8, 0, 0, 1}},
        {"AlarmOutput_007", true, {16, 0, 0, 0, 8, 0, 0, 7}},
        {"AlarmOutput_0", false, {}},
        {"AlarmOutput_256", false, {}},
        {"AlarmOutput_1a", false, {}},
        {"AlarmOutput_D5", false, {}},
        {"AlarmOutput_D5_", false, {}},
        {"AlarmOutput_D_1", false, {}},
        {"AlarmOutput_D0_1", false, {}},
        {"AlarmOutput_", false, {}},
        {"AlarmInput_1", false, {}},
        {"alarmoutput_1", false, {}},
    };
    for (const auto &st : astTok) {
        SCOPED_TRACE(st.pszToken);
        VMP_RES_CODE_S stCode{};
        EXPECT_EQ(st.bOk ? 0u : 102u, ONS_DEVICEIO_GetResCodeByRelayOutputToken(st.pszToken, &stCode));
        if (st.bOk) {
            // Compared byte for byte, so the fields that should be zero are checked too.
            EXPECT_EQ(0, memcmp(&st.stCode, &stCode, sizeof(stCode)));
        }
    }
    // A parser of its own, with other rules than the PTZ one: "PTS" is 0 here and refused there,
    // and days are refused here and accepted there. A number too large for 32 bits ends at
    // 0xFFFFFFFF instead of wrapping round.
    const struct {
        const char *pszText;
        uint32_t u32Ret;
        uint32_t u32Sec;
    } astDelay[] = {
        {"PT1M30S", 0, 90}, {"PT2H", 0, 7200},   {"PT20H", 0, 72000}, {"PT65535S", 0, 65535},
        {"PTS", 0, 0},      {"P1D", 102, 0},     {"1S", 102, 0},      {"PT1H1M1S", 0, 3661},
        {"PT99999999999999999999H", 0, 0xFFFFFFFF},
    };
    for (const auto &st : astDelay) {
        SCOPED_TRACE(st.pszText);
        uint32_t u32Sec = 1;
        EXPECT_EQ(st.u32Ret, ONS_DEVICEIO_ParseDuration(st.pszText, &u32Sec));
        if (st.u32Ret == 0) {
            EXPECT_EQ(st.u32Sec, u32Sec);
        }
    }
}

TEST_F(OnsPtzEnv, RelaySettingsCheckModeTokenAndDelayRange)
{
    m_pRm->u16DelayMin = 5;
    m_pRm->u16DelayMax = 65535;
    auto Settings = [](const char *pszToken, const char *pszMode, const char *pszDelay) {
        return std::string("<tds:SetRelayOutputSettings><tds:RelayOutputToken>") + pszToken +
               "</tds:RelayOutputToken><tds:Properties><tt:Mode>" + pszMode + "</tt:Mode><tt:DelayTime>" + pszDelay +
               "</tt:DelayTime><tt:IdleState>closed</tt:IdleState></tds:Properties></tds:SetRelayOutputSettings>";
    };
    // Twenty hours are 72000 s. Cut to 16 bits that would be 72000 - 65536 = 6464, which lies
    // inside the range, so the limits have to be applied to the full value. The row with both a
    // bad mode and a bad token shows that the mode is checked first.
    const struct {
        const char *pszName;
        std::string strBody;
        std::string strFault;
        int s32Delay; /* -1: nothing written */
    } astCases[] = {
        {"ninety seconds", Settings("AlarmOutput_2", "Bistable", "PT1M30S"), "", 90},
        {"two hours", Settings("AlarmOutput_D5_1", "Bistable", "PT2H"), "", 7200},
        {"twenty hours is not 6464 s", Settings("AlarmOutput_2", "Bistable", "PT20H"), "ter:InvalidArgVal/ter:ModeError", -1},
        {"below the minimum", Settings("AlarmOutput_2", "Bistable", "PT3S"), "ter:InvalidArgVal/ter:ModeError", -1},
        {"no PT", Settings("AlarmOutput_2", "Bistable", "P1D"), "ter:InvalidArgVal/ter:ModeError", -1},
        {"mode before token", Settings("nonsense", "Monostable", "PT10S"), "ter:ActionNotSupported/ter:ModeError", -1},
        {"unknown token", Settings("AlarmOutput_256", "Bistable", "PT10S"), "ter:InvalidArgVal/ter:RelayToken", -1},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszName);
        m_pConf->Clear();
        const std::string strRsp = Serve(st.strBody);
        // Both subcodes are compared, since the inner ModeError is shared by a wrong delay and a
        // wrong mode; the outer one tells them apart.
        EXPECT_EQ(st.strFault, Fault2(strRsp)) << strRsp;
        const std::vector<SEEN_S> vec = m_pConf->Seen();
        if (st.s32Delay < 0) {
            EXPECT_EQ(0u, m_pConf->Count(VMP_MSG_SET_ALARM_OUTPUT));
            continue;
        }
        ASSERT_EQ(1u, m_pConf->Count(VMP_MSG_SET_ALARM_OUTPUT));
        EXPECT_EQ(static_cast<uint32_t>(st.s32Delay), vec.back().stOut.u32Delay);
        // The request says nothing about this type. It is the value the fake holds in stOutInfo,
        // so the service has to keep it when it writes the new delay.
        EXPECT_EQ(2, vec.back().stOut.u8AlarmType);
    }
}

TEST_F(OnsPtzEnv, RelayStateListAndOptions)
{
    const struct {
        const char *pszState;
        int s32Action;
    } astStates[] = {{"active", 1}, {"inactive", 0}};
    for (const auto &st : astStates) {
        SCOPED_TRACE(st.pszState);
        m_pConf->Clear();
        EXPECT_EQ("", Fault(Serve(std::string("<tmd:SetRelayOutputState><tmd:RelayOutputToken>AlarmOutput_D5_1"
                                              "</tmd:RelayOutputToken><tmd:LogicalState>") +
                                  st.pszState + "</tmd:LogicalState></tmd:SetRelayOutputState>")));
        ASSERT_EQ(1u, m_pConf->Count(VMP_MSG_MANUALLY_ACTION_OUTPUT));
        const SEEN_S stSeen = m_pConf->Seen().back();
        EXPECT_EQ(st.s32Action, stSeen.u8Action);
        // "D5_1" taken apart: camera 5 is the mapping index and output 1 the channel number.
        EXPECT_EQ(5, stSeen.stCode.u8MappingChlIndex);
        EXPECT_EQ(1, stSeen.stCode.u8ChlID);
    }
    m_pConf->vecOutputs = {{16, 0, 0, 0, 8, 0, 0, 1}, {16, 0, 0, 0, 8, 0, 0, 2}, {17, 0, 5, 0, 8, 0, 0, 1}};
    std::string strRsp = Serve("<tmd:GetRelayOutputs/>");
    EXPECT_TRUE(Has(strRsp, "token=\"AlarmOutput_2\"") && Has(strRsp, "token=\"AlarmOutput_D5_1\"")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:DelayTime>PT10S</tt:DelayTime>") && Has(strRsp, "<tt:IdleState>closed")) << strRsp;
    // With two outputs left, "AlarmOutput_3" is still a well-formed token, so the refusal shows
    // that the service also looks for it in the list from "conf".
    m_pConf->vecOutputs.resize(2);
    EXPECT_EQ("ter:RelayToken",
              Fault(Serve("<tmd:GetRelayOutputOptions><tmd:RelayOutputToken>AlarmOutput_3</tmd:RelayOutputToken>"
                          "</tmd:GetRelayOutputOptions>")));
    strRsp = Serve("<tmd:GetRelayOutputOptions><tmd:RelayOutputToken>AlarmOutput_2</tmd:RelayOutputToken>"
                   "</tmd:GetRelayOutputOptions>");
    EXPECT_TRUE(Has(strRsp, "0 65535")) << strRsp;
    /* The one mode the settings take, the delay range, not discrete, in the
     * schema's order. */
    EXPECT_EQ("RelayOutputOptions[token=AlarmOutput_2](Mode('Bistable') DelayTimes('0 65535') Discrete('false'))",
              XmlOutline(XPath(strRsp, Path("RelayOutputOptions"))));
    m_pConf->vecInputs = {{16, 0, 0, 0, 7, 0, 0, 3}, {17, 0, 2, 0, 7, 0, 0, 1}};
    strRsp = Serve("<tmd:GetDigitalInputs/>");
    EXPECT_TRUE(Has(strRsp, "token=\"AlarmInput_3\"") && Has(strRsp, "token=\"AlarmInput_D2_1\"")) << strRsp;
}

/* ---- Privacy masks ---------------------------------------------------------------------------- */

std::string Points(const std::vector<std::pair<const char *, const char *>> &vec)
{
    // The point count is taken from the list, so it agrees with the points that follow, also in
    // the case with three of them.
    std::string str = "<tplt:Area><tplt:PointCount>" + std::to_string(vec.size()) + "</tplt:PointCount>";
    for (const auto &[pszX, pszY] : vec)
        str += std::string("<tplt:Point x=\"") + pszX + "\" y=\"" + pszY + "\"/>";
    return str + "</tplt:Area>";
}

std::string CreateMask(const std::string &strArea)
{
    return "<tpl:CreatePrivacyMask><tpl:PrivacyMask><tplt:VideoSource><tplt:VideoSourceToken>00200"
           "</tplt:VideoSourceToken></tplt:VideoSource>" +
           strArea + "</tpl:PrivacyMask></tpl:CreatePrivacyMask>";
}

TEST_F(OnsPtzEnv, MasksAreAxisParallelRectanglesInFourSlots)
{
    // With the channel's switch off the list must come back empty, and without a fault.
    m_pConf->u32MaskEnable = 0;
    std::string strRsp = Serve("<tpl:GetPrivacyMasks><tpl:VideoSourceToken>00200</tpl:VideoSourceToken></tpl:GetPrivacyMasks>");
    EXPECT_EQ("", Fault(strRsp)) << strRsp;
    EXPECT_FALSE(Has(strRsp, "privacy_mask_token")) << strRsp;

    // Coordinates are turned into ten-thousandths of the picture, with y pointing down: x = -1
    // gives 0, 0 gives 5000 and 0.5 gives 7500, while y = 1 gives 0 and -1 gives 10000. The order
    // of the corners is free, but the four must form an upright rectangle.
    const struct {
        const char *pszName;
        std::vector<std::pair<const char *, const char *>> vecPts;
        std::string strFault;
        std::vector<uint32_t> vecRect; /* written to the slot: x1, y1, x2, y2 */
    } astCases[] = {
        {"corners in order", {{"-1", "1"}, {"0", "1"}, {"0", "0"}, {"-1", "0"}}, "", {0, 0, 5000, 5000}},
        {"corners shuffled", {{"0.5", "-1"}, {"-0.5", "0"}, {"0.5", "0"}, {"-0.5", "-1"}}, "", {2500, 5000, 7500, 10000}},
        {"rotated square", {{"0", "0.5"}, {"0.5", "0"}, {"0", "-0.5"}, {"-0.5", "0"}}, "ter:InvalidArgVal", {}},
        {"three points", {{"0", "0"}, {"0.5", "0"}, {"0.5", "0.5"}}, "ter:InvalidArgVal", {}},
        {"a repeated corner", {{"0", "0"}, {"0.5", "0"}, {"0.5", "0.5"}, {"0", "0"}}, "ter:InvalidArgVal", {}},
        {"outside", {{"-1.5", "1"}, {"0", "1"}, {"0", "0"}, {"-1.5", "0"}}, "ter:InvalidArgVal", {}},
        {"third", {{"-1", "-1"}, {"1", "-1"}, {"1", "1"}, {"-1", "1"}}, "", {0, 0, 10000, 10000}},
        {"fourth", {{"0", "0"}, {"0.2", "0"}, {"0.2", "0.2"}, {"0", "0.2"}}, "", {5000, 4000, 6000, 5000}},
        {"fifth: full", {{"0", "0"}, {"0.2", "0"}, {"0.2", "0.2"}, {"0", "0.2"}}, "ter:MaxPrivacyMasks", {}},
    };
    // Moves on with accepted masks only, so the refused cases in between must not use up a slot.
    // The token counts from 1, hence the + 1 where it is compared.
    uint32_t u32Slot = 0;
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszName);
        m_pConf->Clear();
        strRsp = Serve(CreateMask(Points(st.vecPts)));
        EXPECT_EQ(st.strFault, Fault(strRsp)) << strRsp;
        if (st.vecRect.empty()) {
            // Refused areas and the fifth mask must not cause a write to "conf".
            EXPECT_EQ(0u, m_pConf->Count(VMP_MSG_AREAMGR_PRIVACYMASK_SET));
            continue;
        }
        EXPECT_TRUE(Has(strRsp, "privacy_mask_token_1_" + std::to_string(u32Slot + 1))) << strRsp;
        const VMP_TAMPER_AREA_INFO_S &a = m_pConf->astMask[u32Slot];
        EXPECT_EQ(1u, m_pConf->u32MaskEnable);
        EXPECT_EQ(1, a.u8Enable);
        EXPECT_EQ(st.vecRect, (std::vector<uint32_t>{a.u32TopLeftX, a.u32TopLeftY, a.u32BottomRightX, a.u32BottomRightY}));
        u32Slot++;
    }
    strRsp = Serve("<tpl:GetPrivacyMasks><tpl:VideoSourceToken>00200</tpl:VideoSourceToken></tpl:GetPrivacyMasks>");
    for (int i = 1; i <= 4; i++)
        EXPECT_TRUE(Has(strRsp, "privacy_mask_token_1_" + std::to_string(i))) << strRsp;
    /* A token of another channel's index, of slot 5: refused. */
    for (const char *pszTok : {"privacy_mask_token_2_1", "privacy_mask_token_1_5", "privacy_mask_token__1"}) {
        SCOPED_TRACE(pszTok);
        EXPECT_EQ("ter:InvalidArgVal",
                  Fault(Serve(std::string("<tpl:GetPrivacyMask><tpl:VideoSourceToken>00200</tpl:VideoSourceToken>"
                                          "<tpl:Token>") + pszTok + "</tpl:Token></tpl:GetPrivacyMask>")));
    }
    strRsp = Serve("<tpl:GetPrivacyMask><tpl:VideoSourceToken>00200</tpl:VideoSourceToken><tpl:Token>"
                   "privacy_mask_token_1_1</tpl:Token></tpl:GetPrivacyMask>");
    EXPECT_TRUE(Has(strRsp, "x=\"0\"") && Has(strRsp, "x=\"-1\"")) << strRsp;
    EXPECT_EQ("", Fault(Serve("<tpl:DeletePrivacyMask><tpl:VideoSourceToken>00200</tpl:VideoSourceToken><tpl:Token>"
                              "privacy_mask_token_1_2</tpl:Token></tpl:DeletePrivacyMask>")));
    // Deleting clears both the enable byte and the rectangle of slot 2. The channel's switch stays
    // on, as other masks are still in use.
    EXPECT_EQ(0, m_pConf->astMask[1].u8Enable);
    EXPECT_EQ(0u, m_pConf->astMask[1].u32BottomRightX);
    EXPECT_EQ(1u, m_pConf->u32MaskEnable);
    // Slot 2 is free again, so the refusal that follows comes from the missing support and not
    // from a full table.
    m_pRm->u8MaskSupport = 0;
    EXPECT_EQ("ter:ActionNotSupported",
              Fault(Serve(CreateMask(Points({{"0", "0"}, {"0.2", "0"}, {"0.2", "0.2"}, {"0", "0.2"}})))));
}

/* ---- Analytics -------------------------------------------------------------------------- */

TEST(OnsAnalyticsText, MinCountPercentRoundTrips)
{
    // Writing rounds up on the base of 396 cells: 131 cells are 33.08 % and become 34, and a
    // single cell becomes 1 % and not 0. Rounding down here would lose a percent with each read
    // and write.
    const struct {
        uint32_t u32MinCount;
        uint32_t u32Percent;
    } astWrite[] = {{131, 34}, {134, 34}, {130, 33}, {1, 1}, {396, 100}, {4, 2}};
    for (const auto &st : astWrite)
        EXPECT_EQ(st.u32Percent, ONS_ANA_MinCountToPercent(st.u32MinCount)) << st.u32MinCount;
    /* Any percentage read back and written again stays itself. */
    for (uint32_t u32Pct = 1; u32Pct <= 100; u32Pct++) {
        // Reading rounds down and writing rounds up. One percent is 3.96 cells, so the rounded
        // count stays above the next lower percentage, and the same percentage comes back.
        uint32_t u32 = u32Pct;
        for (int i = 0; i < 5; i++)
            u32 = ONS_ANA_MinCountToPercent(ONS_ANA_PercentToMinCount(u32));
        EXPECT_EQ(u32Pct, u32);
    }
    EXPECT_EQ(134u, ONS_ANA_PercentToMinCount(34));
}

TEST(OnsAnalyticsText, PreParseKeepsTagsOnly)
{
    // Text between and after tags is dropped, including the line breaks of an indented document.
    // Text in front of the first tag and a tag that is not closed are kept as they are.
    const struct {
        const char *pszIn;
        const char *pszOut;
    } astCases[] = {
        {"<a x=\"1\">text<b/> tail </a>", "<a x=\"1\"><b/></a>"},
        {"lead<a>", "lead<a>"},
        {"<a>\n  <b>\n</a>", "<a><b></a>"},
        {"", ""},
        {"<unclosed", "<unclosed"},
    };
    for (const auto &st : astCases) {
        char *psz = nullptr;
        ASSERT_EQ(0u, ONS_ANA_PreParseXML(st.pszIn, strlen(st.pszIn), &psz));
        EXPECT_STREQ(st.pszOut, psz);
        // The function hands back a buffer that the caller owns and must release with free().
        free(psz);
    }
}

std::string RulesBody(const char *pszOp, const std::string &strRules)
{
    return std::string("<tan:") + pszOp + "><tan:ConfigurationToken>00200</tan:ConfigurationToken>" + strRules +
           "</tan:" + pszOp + ">";
}

// Takes the values as text, so a test can pass back exactly what an earlier answer contained, or
// something that is out of range.
std::string MotionRuleXml(const std::string &strMin, const std::string &strOn, const std::string &strOff,
                          const std::string &strCells)
{
    return "<tan:Rule Name=\"MyMotionDetectorRule\" Type=\"tt:CellMotionDetector\"><tt:Parameters>"
           "<tt:SimpleItem Name=\"MinCount\" Value=\"" + strMin + "\"/><tt:SimpleItem Name=\"AlarmOnDelay\" Value=\"" +
           strOn + "\"/><tt:SimpleItem Name=\"AlarmOffDelay\" Value=\"" + strOff +
           "\"/><tt:SimpleItem Name=\"ActiveCells\" Value=\"" + strCells + "\"/></tt:Parameters></tan:Rule>";
}

std::string TamperRuleXml(const std::string &strPoints)
{
    return "<tan:Rule Name=\"MyTamperDetectorRule\" Type=\"tt:TamperDetector\"><tt:Parameters>"
           "<tt:ElementItem Name=\"Field\"><tt:PolygonConfiguration><tt:Polygon>" + strPoints +
           "</tt:Polygon></tt:PolygonConfiguration></tt:ElementItem></tt:Parameters></tan:Rule>";
}

/* The value of a simple item in an answer. */
std::string ItemValue(const std::string &strRsp, const std::string &strName)
{
    // Relies on Name being followed by Value with one blank in between. The first match is
    // returned, so for "Sensitivity" in the module list this is the cell motion module.
    const size_t ulAt = strRsp.find("Name=\"" + strName + "\" Value=\"");
    if (ulAt == std::string::npos)
        return "";
    // Fifteen characters surround the name: six for Name=" and nine for the closing quote, the
    // blank and Value=".
    const size_t ulBegin = ulAt + strName.size() + 15;
    return strRsp.substr(ulBegin, strRsp.find('"', ulBegin) - ulBegin);
}

TEST_F(OnsPtzEnv, RulesRoundTripWithoutDrift)
{
    // Fifty bytes hold 400 bits, just enough for the 396 cells. The bytes behind them stay zero
    // and are checked below.
    memset(m_pConf->stMotionEx.au8Bitmap, 0xFF, 50);
    const std::string strGet = "<tan:GetRules><tan:ConfigurationToken>00200</tan:ConfigurationToken></tan:GetRules>";
    std::string strRsp = Serve(strGet);
    ASSERT_EQ("", Fault(strRsp)) << strRsp;
    EXPECT_LT(strRsp.find("MyMotionDetectorRule"), strRsp.find("MyTamperDetectorRule")) << strRsp;
    EXPECT_EQ("130", ItemValue(strRsp, "MinCount"));     /* 33 % of 396, rounded down */
    EXPECT_EQ("5000", ItemValue(strRsp, "AlarmOnDelay")); /* seconds to milliseconds */
    /* 22 x 18 cells all active: 50 bytes 0xFF pack into 0xCF 0xFF. */
    EXPECT_EQ("z/8=", ItemValue(strRsp, "ActiveCells"));
    EXPECT_TRUE(Has(strRsp, "x=\"24.000000\" y=\"12.000000\"")) << strRsp; /* 2468 / 100 */

    /* Five unchanged round trips keep 33 %; the tamper corner drops its
     * last two digits once. */
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        m_pConf->Clear();
        strRsp = Serve(strGet);
        // The motion rule is built from the values just read, so a rounding error would add up
        // over the five rounds. The tamper corners are given as whole numbers, the way a client
        // would send them back.
        const std::string strModify = RulesBody(
            "ModifyRules",
            MotionRuleXml(ItemValue(strRsp, "MinCount"), ItemValue(strRsp, "AlarmOnDelay"),
                          ItemValue(strRsp, "AlarmOffDelay"), ItemValue(strRsp, "ActiveCells")) +
                TamperRuleXml("<tt:Point x=\"24\" y=\"12\"/><tt:Point x=\"75\" y=\"12\"/><tt:Point x=\"75\" y=\"90\"/>"
                              "<tt:Point x=\"24\" y=\"90\"/>"));
        EXPECT_EQ("", Fault(Serve(strModify)));
        ASSERT_EQ(1u, m_pConf->Count(VMP_MSG_MOV_DETEC_CFG));
        ASSERT_EQ(1u, m_pConf->Count(VMP_MSG_VIDEO_PROOF_CFG));
        EXPECT_EQ(33, m_pConf->stMotionEx.u8MinCount);
        EXPECT_EQ(5, m_pConf->stMotionEx.u16AlarmOnDelay);
        EXPECT_EQ(0xFF, m_pConf->stMotionEx.au8Bitmap[49]);
        // The byte after the fifty unpacked ones: it shows that unpacking stops at the end of the
        // data.
        EXPECT_EQ(0, m_pConf->stMotionEx.au8Bitmap[50]);
        ASSERT_EQ(1u, m_pConf->vecTamper.size());
        // 24 * 100 = 2400. The 68 that was cut when 2468 was first reported is gone, but further
        // rounds take nothing more away.
        EXPECT_EQ(2400u, m_pConf->vecTamper[0].u32TopLeftX);
        EXPECT_EQ(9000u, m_pConf->vecTamper[0].u32BottomRightY);
    }
    /* 131 cells go out as 34 %, which read back as 134 and go out as 34 % again. */
    const std::string strCells = "z/8=";
    EXPECT_EQ("", Fault(Serve(RulesBody("ModifyRules", MotionRuleXml("131", "5000", "7", strCells)))));
    EXPECT_EQ(34, m_pConf->stMotionEx.u8MinCount);
    strRsp = Serve(strGet);
    EXPECT_EQ("134", ItemValue(strRsp, "MinCount"));
    EXPECT_EQ("", Fault(Serve(RulesBody("ModifyRules", MotionRuleXml("134", "5000", "7", strCells)))));
    EXPECT_EQ(34, m_pConf->stMotionEx.u8MinCount);
}

TEST_F(OnsPtzEnv, RuleChangesCheckedAndBounded)
{
    // A pattern that differs from the 0xFF that "z/8=" unpacks to, so it is visible whether the
    // cells were kept or replaced.
    memset(m_pConf->stMotionEx.au8Bitmap, 0x0F, 50);
    const std::string strTooLong(400, 'A'); /* 300 bytes decoded: more than the buffer */
    // The rows share one state: the row with cells that are too long must leave 0x0F in place, and
    // the next one replaces it, so their order matters. Deleting or creating a detector amounts to
    // a write with zero sensitivity, which is refused. The names reported by GetRules are not the
    // ones DeleteRules acts on.
    const struct {
        const char *pszName;
        std::string strBody;
        std::string strFault;
        size_t ulMotionWrites;
        int s32Bitmap0; /* -1: not looked at */
    } astCases[] = {
        {"alarm-on delay 999 ms", RulesBody("ModifyRules", MotionRuleXml("130", "999", "7", "z/8=")), "ter:ConfigurationConflict", 0, -1},
        {"minimum count 0", RulesBody("ModifyRules", MotionRuleXml("0", "5000", "7", "z/8=")), "ter:ConfigurationConflict", 0, -1},
        {"cells too long: that parse fails, cells kept",
         RulesBody("ModifyRules", "<tan:Rule Name=\"x\" Type=\"tt:CellMotionDetector\"><tt:Parameters><tt:SimpleItem "
                                  "Name=\"ActiveCells\" Value=\"" + strTooLong + "\"/></tt:Parameters></tan:Rule>"),
         "", 1, 0x0F},
        {"lower-case names", RulesBody("ModifyRules", "<tan:Rule Name=\"x\" Type=\"tt:CellMotionDetector\"><tt:Parameters>"
                                       "<tt:SimpleItem Name=\"activecells\" Value=\"z/8=\"/></tt:Parameters></tan:Rule>"),
         "", 1, 0xFF},
        {"delete by reported names: nothing", RulesBody("DeleteRules", "<tan:RuleName>MyMotionDetectorRule</tan:RuleName>"
                                                        "<tan:RuleName>MyTamperDetectorRule</tan:RuleName>"), "", 0, -1},
        {"delete a detector: zero sensitivity refused", RulesBody("DeleteRules", "<tan:RuleName>CellMotionDetector</tan:RuleName>"),
         "ter:ConfigurationConflict", 0, -1},
        {"create: zero sensitivity refused", RulesBody("CreateRules", MotionRuleXml("130", "5000", "7", "z/8=")),
         "ter:ConfigurationConflict", 0, -1},
        {"a rule without name", RulesBody("ModifyRules", "<tan:Rule Type=\"tt:CellMotionDetector\"/>"), "ter:RuleNotExistent", 0, -1},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszName);
        m_pConf->Clear();
        const std::string strRsp = Serve(st.strBody);
        EXPECT_EQ(st.strFault, Fault(strRsp)) << strRsp;
        EXPECT_EQ(st.ulMotionWrites, m_pConf->Count(VMP_MSG_MOV_DETEC_CFG));
        if (!st.strFault.empty()) {
            // A fault must leave the tamper settings alone as well, so a refused request does not
            // get half of its changes through.
            EXPECT_EQ(0u, m_pConf->Count(VMP_MSG_VIDEO_PROOF_CFG));
        }
        if (st.s32Bitmap0 >= 0) {
            EXPECT_EQ(st.s32Bitmap0, m_pConf->stMotionEx.au8Bitmap[0]);
        }
    }
}

TEST_F(OnsPtzEnv, ModulesReportAndTakeSensitivity)
{
    const std::string strGet =
        "<tan:GetAnalyticsModules><tan:ConfigurationToken>00200</tan:ConfigurationToken></tan:GetAnalyticsModules>";
    std::string strRsp = Serve(strGet);
    ASSERT_EQ("", Fault(strRsp)) << strRsp;
    // The cell layout may appear as plain XML or as escaped text within the answer; either form
    // satisfies the test.
    EXPECT_TRUE(Has(strRsp, "Columns=\"22\" Rows=\"18\"") || Has(strRsp, "Columns=&quot;22&quot;")) << strRsp;
    EXPECT_EQ("60", ItemValue(strRsp, "Sensitivity"));
    // The first module is valid and the second has a sensitivity of 101, one above the limit, so
    // the request as a whole has to be refused. The layout of 30 by 20 differs on purpose from the
    // 22 by 18 that "rm" reports.
    const std::string strModify =
        "<tan:ModifyAnalyticsModules><tan:ConfigurationToken>00200</tan:ConfigurationToken>"
        "<tan:AnalyticsModule Name=\"MyCellMotionModule\" Type=\"tt:CellMotionEngine\"><tt:Parameters>"
        "<tt:SimpleItem Name=\"Sensitivity\" Value=\"80\"/><tt:ElementItem Name=\"Layout\"><tt:CellLayout "
        "Columns=\"30\" Rows=\"20\"><tt:Transformation><tt:Translate x=\"-1\" y=\"-1\"/><tt:Scale x=\"0.1\" y=\"0.1\"/>"
        "</tt:Transformation></tt:CellLayout></tt:ElementItem></tt:Parameters></tan:AnalyticsModule>"
        "<tan:AnalyticsModule Name=\"MyTamperModule\" Type=\"tt:TamperEngine\"><tt:Parameters>"
        "<tt:SimpleItem Name=\"Sensitivity\" Value=\"101\"/></tt:Parameters></tan:AnalyticsModule>"
        "</tan:ModifyAnalyticsModules>";
    EXPECT_EQ("ter:ConfigurationConflict", Fault(Serve(strModify)));
    // Works on a copy and replaces the first "101" in the text, which is the tamper sensitivity; a
    // change to strModify must not bring in an earlier one.
    const std::string strGood = std::string(strModify).replace(strModify.find("101"), 3, "55");
    m_pConf->Clear();
    EXPECT_EQ("", Fault(Serve(strGood)));
    EXPECT_EQ(80u, m_pConf->u32MotionSens);
    EXPECT_EQ(55u, m_pConf->u32TamperSens);
    /* The grid stays the one "rm" reports. */
    strRsp = Serve(strGet);
    EXPECT_EQ("80", ItemValue(strRsp, "Sensitivity"));
    EXPECT_TRUE(Has(strRsp, "Columns=\"22\"") || Has(strRsp, "Columns=&quot;22&quot;")) << strRsp;
}

/* ---- Supported modules and rules, read by xmllint --------------------------------------------- */

TEST_F(OnsPtzEnv, SupportedModulesAndRulesDescribeTheirItemsAndEvents)
{
    // Builds the expected outline of one or more item descriptions in the notation of
    // XmlOutline(), with a blank between them. pszKind is "Simple" or "Element", the start of the
    // element name.
    auto Items = [](const char *pszKind, std::initializer_list<std::pair<const char *, const char *>> lst) {
        std::string str;
        for (const auto &[pszName, pszType] : lst)
            str += std::string(str.empty() ? "" : " ") + pszKind + "ItemDescription[Name=" + pszName + " Type=" + pszType + "]";
        return str;
    };
    // The source part is the same in the four descriptions, so it is written once here and put
    // into each by Desc.
    const std::string strSource = "Source(" +
                                  Items("Simple", {{"VideoSourceConfigurationToken", "tt:ReferenceToken"},
                                                   {"VideoAnalyticsConfigurationToken", "tt:ReferenceToken"},
                                                   {"Rule", "xs:string"}}) +
                                  ")";
    /* One description: the parameters, then the one event with its source,
     * data and topic. */
    auto Desc = [&](const char *pszName, const std::string &strParams, const char *pszData, const char *pszTopic) {
        return std::string("[Name=") + pszName + "](Parameters(" + strParams + ") Messages[IsProperty=true](" +
               strSource + " Data(" + Items("Simple", {{pszData, "xs:boolean"}}) + ") ParentTopic('" + pszTopic + "')))";
    };
    const char *pszMotionTopic = "tns1:RuleEngine/CellMotionDetector/Motion";
    const char *pszTamperTopic = "tns1:RuleEngine/TamperDetector/Tamper";
    // A module and the rule for the same kind of detection announce the same event: equal data
    // item and equal topic. They differ in name and parameters.
    const std::string strMotionModule =
        Desc("tt:CellMotionEngine",
             Items("Simple", {{"Sensitivity", "xs:integer"}}) + " " + Items("Element", {{"Layout", "tt:CellLayout"}}),
             "IsMotion", pszMotionTopic);
    const std::string strTamperModule =
        Desc("tt:TamperEngine",
             Items("Simple", {{"Sensitivity", "xs:integer"}}) + " " +
                 Items("Element", {{"Transformation", "tt:Transformation"}, {"Field", "tt:PolygonConfiguration"}}),
             "IsTamper", pszTamperTopic);
    const std::string strMotionRule = Desc("tt:CellMotionDetector",
                                           Items("Simple", {{"MinCount", "xs:integer"},
                                                            {"AlarmOnDelay", "xs:integer"},
                                                            {"AlarmOffDelay", "xs:integer"},
                                                            {"ActiveCells", "xs:base64Binary"}}),
                                           "IsMotion", pszMotionTopic);
    const std::string strTamperRule = Desc("tt:TamperDetector", Items("Element", {{"Field", "tt:PolygonConfiguration"}}),
                                           "IsTamper", pszTamperTopic);
    // The four combinations of the two engines, with the descriptions expected for each. Where
    // both are present the motion entry comes first, and the comparison below insists on that
    // order.
    const struct {
        const char *pszName;
        uint8_t u8Motion; /* IE 596 byte 0: 0xFF offers cell motion */
        uint8_t u8Tamper; /* byte 1: non-zero offers tamper */
        std::vector<std::string> vecModules;
        std::vector<std::string> vecRules;
    } astCaps[] = {
        {"both engines", 0xFF, 1, {strMotionModule, strTamperModule}, {strMotionRule, strTamperRule}},
        {"cell motion only", 0xFF, 0, {strMotionModule}, {strMotionRule}},
        {"tamper only", 0, 1, {strTamperModule}, {strTamperRule}},
        {"neither", 0, 0, {}, {}},
    };
    const struct {
        const char *pszOp;
        const char *pszList;
        const char *pszLocation;
        const char *pszDesc;
        bool bRules;
    } astOps[] = {
        {"GetSupportedAnalyticsModules", "SupportedAnalyticsModules", "AnalyticsModuleContentSchemaLocation",
         "AnalyticsModuleDescription", false},
        {"GetSupportedRules", "SupportedRules", "RuleContentSchemaLocation", "RuleDescription", true},
    };
    for (const auto &stCap : astCaps) {
        // Changed directly in the table of "rm", so each request has to ask for the capability
        // again instead of relying on what was known when the camera came online.
        m_pRm->au8Alarm[0] = stCap.u8Motion;
        m_pRm->au8Alarm[1] = stCap.u8Tamper;
        for (const auto &stOp : astOps) {
            SCOPED_TRACE(std::string(stCap.pszName) + " " + stOp.pszOp);
            const std::string strRsp = Serve(std::string("<tan:") + stOp.pszOp +
                                             "><tan:ConfigurationToken>00200</tan:ConfigurationToken></tan:" +
                                             stOp.pszOp + ">");
            const std::vector<std::string> &vecDescs = stOp.bRules ? stCap.vecRules : stCap.vecModules;
            if (vecDescs.empty()) {
                // With neither engine present the answer is a fault and not an empty list.
                EXPECT_EQ("ter:NoConfig", Fault(strRsp)) << strRsp;
                continue;
            }
            ASSERT_EQ("", Fault(strRsp)) << strRsp;
            /* The item types are QNames: their "xs" prefix is declared, and
             * the schema location names that namespace. */
            EXPECT_EQ("http://www.w3.org/2001/XMLSchema", XPath(strRsp, "string(/*/namespace::*[name()='xs'])"));
            std::string strWant = std::string(stOp.pszList) + "(" + stOp.pszLocation +
                                  "('http://www.w3.org/2001/XMLSchema')";
            for (const std::string &str : vecDescs) {
                strWant += ' ';
                strWant += stOp.pszDesc;
                strWant += str;
            }
            // Compares the complete list with its location, names, parameters and events, so a
            // description too many fails just as a missing one does.
            EXPECT_EQ(strWant + ")", XmlOutline(XPath(strRsp, Path(stOp.pszList))));
        }
    }
}

} // namespace
