/*
 * The media store and the media, encoder, OSD and receiver services of
 * module "ons" in-process: fake "rm", "conf" and "oag_ctrl" that answer
 * from tables through the real codecs, the server thread stopped so the
 * test thread serves each request (ONS_ServeFd) and applies the channel
 * events, all on the virtual clock.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "platform/sys/sys_board.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_sysval.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/net/net_cfg.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_osd.h"
#include "src/ons/ons_pub.h"
#include "src/rm/rm_cfg.h"
#include "src/rm/rm_internal.h"
#include "src/vmp_msg/vmp_msg_chl_cfg.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"
#include "src/vmp_msg/vmp_msg_chl_osd.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"
#include "src/vmp_msg/vmp_msg_live.h"
#include "tests/frame/test_adapter_env.h"

namespace {

/* ---- The fake peers: tables per global channel (the code's u8ChlID) ---- */

struct RM_CHL_S {
    // Cap copies these bytes whole into the alarm item of a capability answer. Entries 3 and 4 are
    // the grid size: the 22 and 18 here come back as Columns="22" Rows="18" in the motion engine
    // that the analytics test reads.
    uint8_t au8Alarm[7] = {255, 1, 1, 22, 18, 1, 1}; /* IE 596: motion grid and tamper usable */
    uint32_t au32Geo[8] = {1, 2, 3, 4, 0, 0, 0, 0};  /* IE 680 */
    uint8_t u8Ptz = 1;                              /* IE 600 byte 0 */
    VMP_STREAM_CAP_S stStream{};                    /* IE 593 */
    // The outer index is the stream's position in the answer, the inner vectors are that stream's
    // resolutions in order. Cap sends the inner size as u16EntryNum and copies the entries without
    // a bound of its own, so an inner vector must not outgrow astEntry.
    std::vector<std::vector<VMP_STREAM_ARRAY_ENTRY_S>> vecStreams; /* IE 633 per stream */
    VMP_OSD_CAP_S stOsd{};                          /* IE 594 */
};

// What "conf" holds for one channel. Set requests overwrite these fields in place, so a test can
// read them afterwards to see what the module wrote. A channel that no test prepared gets these
// defaults on its first request, because the handlers look it up with operator[].
struct CONF_CHL_S {
    std::vector<VMP_VIDEO_INFO_V2_S> vecStreams;
    std::vector<VMP_STREAM_AUDIO_INFO_S> vecAudio;
    bool bPtz = true;
    VMP_PTZ_INFO_S stPtz{};
    uint32_t au32Enable[2] = {1, 1};
    VMP_MOTION_AREA_INFO_S stMotion{};
    // The corners are on a 0..10000 scale: 1000, 2000 and 9000, 8000 come back from the module as
    // 10, 20 and 90, 80 after division by 100.
    VMP_TAMPER_AREA_INFO_S stTamper{0, 1, {}, 1000, 2000, 9000, 8000};
    char szName[64] = "Gate";
    VMP_TIME_DATE_OSD_S stTime{};
    VMP_NAME_OSD_S stNameOsd{};
    VMP_OSD_ATTR_S stAttr{};
    VMP_TEXT_OVERLAY_S astText[VMP_TEXT_OVERLAY_NUM]{};
};

// One enabled stream with fixed rates. The type goes into the slot field: 0 is main, 1 sub, 2 the
// event stream and 3 the third stream. Format 6, the default, is H.264 and 7 is H.265. Smooth 3 is
// what the private encoder list is expected to show as its smoothing value.
VMP_VIDEO_INFO_V2_S Stream(uint8_t u8Type, uint16_t u16W, uint16_t u16H, uint8_t u8Format = 6)
{
    VMP_VIDEO_INFO_V2_S st{};
    st.u8StreamSlot = u8Type;
    st.u8StreamStatus = 1;
    st.u8VencFormat = u8Format;
    st.u32Quality = 4;
    st.u32Smooth = 3;
    st.u32FrameRate = 25;
    st.u32BitRate = 2048;
    st.u32Gop = 50;
    st.u16Width = u16W;
    st.u16Height = u16H;
    return st;
}

/* A module that answers what the store, encoder and OSD paths ask, from
 * its tables, through the real codecs; every request is kept. */
class TablePeer {
public:
    // Becomes a module of the platform under the given name, so that "ons" reaches it as it would
    // the real one. The handler is registered before the module starts, so no message can arrive
    // without one. The checks are EXPECT because ASSERT needs a plain void function and cannot
    // stand in a constructor.
    explicit TablePeer(const char *pszName)
    {
        CORE_MOD_INFO_S stInfo = {};
        snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", pszName);
        stInfo.u32Attr = 1;
        stInfo.u32Mask = 15;
        EXPECT_EQ(0u, BP_ModInit(&stInfo, &m_hMod));
        EXPECT_EQ(0u, BP_GetModuleID(m_hMod, pszName, &m_u32Id));
        EXPECT_EQ(0u, BP_RegMsgProc(m_hMod, &TablePeer::Proc, this));
        EXPECT_EQ(0u, BP_ModStart(m_hMod));
    }
    // The module goes down in the destructor's body, before the mutex and the tables are
    // destroyed, because Proc works on them through the raw pointer registered in the constructor.
    // That same pointer is why copying is deleted.
    ~TablePeer() { (void)BP_ModDeInit(m_hMod); }
    TablePeer(const TablePeer &) = delete;
    TablePeer &operator=(const TablePeer &) = delete;

    // Guards the tables and the kept messages. Proc holds it for the whole of an answer, so a test
    // takes it to change a table but must let go before Serve or Event: the request would then
    // wait for a peer that waits for the test. It is not recursive, so Count and Last must not be
    // called under it either.
    std::mutex m_mtx;
    std::map<uint8_t, RM_CHL_S> m_mapRm;
    std::map<uint8_t, CONF_CHL_S> m_mapConf;
    // Looked up before the command switch, so an entry overrides a command the peer can otherwise
    // answer. The refused request has already been kept by then and still shows in Count.
    std::map<uint16_t, uint16_t> m_mapFail; /* command -> refusal status */
    std::map<uint8_t, std::string> m_mapChlText; /* 11062 answers by global channel; others refused */
    // Copies in order of arrival, over the whole life of the peer and never cleared. A test that
    // wants the messages of one step compares Count before and after it.
    std::vector<std::vector<uint8_t>> m_vecMsgs;

    size_t Count(uint16_t u16Cmd)
    {
        // Counts by command alone, so requests and one-way messages of the same command add up.
        std::lock_guard lk(m_mtx);
        size_t n = 0;
        for (const auto &v : m_vecMsgs)
            n += reinterpret_cast<const BP_MSG_HEAD_S *>(v.data())->u16Command == u16Cmd ? 1 : 0;
        return n;
    }
    /* The last message of a command (header and body). */
    std::vector<uint8_t> Last(uint16_t u16Cmd)
    {
        // The message is returned as a copy because another thread may append to the vector, and
        // so move its elements, once the lock is released.
        std::lock_guard lk(m_mtx);
        for (auto it = m_vecMsgs.rbegin(); it != m_vecMsgs.rend(); ++it)
            if (reinterpret_cast<const BP_MSG_HEAD_S *>(it->data())->u16Command == u16Cmd)
                return *it;
        // Empty when the command has not been seen. Callers check for that, or wait for Count,
        // before they read a header out of the result.
        return {};
    }
    // Lets the fixture send platform events in this module's name.
    uint32_t Handle() const { return m_hMod; }

private:
    // Runs on a platform thread, not on the test thread, hence the lock. It keeps a copy of the
    // message, then refuses it if m_mapFail says so, or hands it to the handler of its command. It
    // returns 0 on every path, since a refusal travels in the response message and not in the
    // return value.
    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        auto *p = static_cast<TablePeer *>(pArg);
        std::lock_guard lk(p->m_mtx);
        const auto *pu8 = reinterpret_cast<const uint8_t *>(pstMsg);
        p->m_vecMsgs.emplace_back(pu8, pu8 + BP_MsgValidLen(pstMsg));
        // Anything but a request is kept and left unanswered. The forced I-frame is such a
        // message: it arrives as type 1, and its sender does not wait for an answer.
        if (pstMsg->u8Type != 0)
            return 0;
        auto it = p->m_mapFail.find(pstMsg->u16Command);
        if (it != p->m_mapFail.end()) {
            p->Refuse(pstMsg, it->second);
            return 0;
        }
        switch (pstMsg->u16Command) {
        case VMP_MSG_QRY_CHL_CAP:
            p->Cap(pstMsg);
            break;
        case VMP_MSG_QRY_PROFILES_INFO_INNER:
            p->Profiles(pstMsg);
            break;
        case VMP_MSG_QUERY_STREAM_INFO:
            p->Streams(pstMsg);
            break;
        case VMP_MSG_SET_STREAM_INFO:
            p->SetStreams(pstMsg);
            break;
        case VMP_MSG_CHANNEL_BASIC_QUERY:
            p->Basic(pstMsg);
            break;
        case VMP_MSG_CHANNEL_BASIC_CFG:
            p->SetBasic(pstMsg);
            break;
        case VMP_MSG_TEXT_OVERLAY_QRY:
            p->Texts(pstMsg);
            break;
        case VMP_MSG_TEXT_OVERLAY_CFG:
            p->SetTexts(pstMsg);
            break;
        case VMP_MSG_QUERY_CHANNEL_BASIC_INFO_INNER:
            p->ChlText(pstMsg);
            break;
        default:
            // A request the peer has no table for gets a failed answer with status 102, so that
            // the asking side has a result to act on instead of none.
            p->Refuse(pstMsg, 102);
        }
        return 0;
    }
    // Answers with a bare header: failure type and status, no body. The response is created here
    // and freed here after it is sent. ASSERT leaves this function only, and the caller goes on.
    void Refuse(BP_MSG_HEAD_S *pstMsg, uint16_t u16Status)
    {
        BP_MSG_HEAD_S *pstRsp = nullptr;
        ASSERT_EQ(0u, BP_CreateRespMsg(pstMsg, &pstRsp));
        pstRsp->u8Type = BP_MSG_TYPE_RSP_FAIL;
        pstRsp->u16Status = u16Status;
        (void)BP_SendRespMsg(m_hMod, pstRsp);
        BP_FreeMsgData(pstRsp);
    }
    /* Encodes the object's answer, lets fnFill write the bodies, sends. */
    template <class T, class F>
    void Reply(T *pstObj, F fnFill)
    {
        // Takes over the object that Open returned, so it is released on leaving, also when the
        // ASSERT below returns early. Handlers must not touch the object after Reply.
        VMP_OBJ_PTR<T> pstOwn(pstObj);
        // Encoding lays out the response from the counts and presence marks set so far. Those must
        // therefore be complete before Reply is called, and the bodies can be written only after
        // this step, which is why they come in as fnFill.
        ASSERT_EQ(0u, VMP_Encode_Rsp(pstObj));
        fnFill(pstObj);
        pstObj->pstRspMsg->u8Type = BP_MSG_TYPE_RSP_OK;
        pstObj->pstRspMsg->u16Status = 0;
        (void)BP_SendRespMsg(m_hMod, pstObj->pstRspMsg);
        // The response buffer is freed separately from its object. The pointer is cleared so that
        // the object holds no freed memory when pstOwn releases it at the end of the scope.
        BP_FreeMsgData(pstObj->pstRspMsg);
        pstObj->pstRspMsg = nullptr;
    }
    template <class T>
    T *Open(BP_MSG_HEAD_S *pstMsg, T *pstObj)
    {
        // Decodes the request and prepares an empty response, the start shared by the handlers.
        // The caller owns the returned object and passes it on to Reply, or to a VMP_OBJ_PTR as
        // ChlText does when it refuses. ASSERT is not possible in a function that returns a value,
        // so a failure is recorded and the code runs on.
        EXPECT_NE(nullptr, pstObj);
        EXPECT_EQ(0u, VMP_Decode_Req(pstObj));
        EXPECT_EQ(0u, VMP_CreateRspMsg(pstObj, nullptr));
        (void)pstMsg;
        return pstObj;
    }

    // Answers just the capabilities whose bits the request carries. The mask goes back in the
    // answer and decides which items the encoded response has, so the fill step asks each item for
    // its body and skips it when that is null.
    void Cap(BP_MSG_HEAD_S *pstMsg)
    {
        auto *o = Open(pstMsg, VMP_CreateQryChlCapMsg(m_u32Id, pstMsg, nullptr));
        const uint32_t u32Want = o->stCapMask.Body()->u32CapMask;
        // An unprepared channel is created here with the defaults of RM_CHL_S and answered, not
        // refused. A test that wants a refusal sets m_mapFail.
        const RM_CHL_S &c = m_mapRm[o->stChlHeader.Body()->stResCode.u8ChlID];
        o->u32CapMask = u32Want;
        // Arrays need their length before encoding. When the stream capability was not asked for,
        // no length is set here.
        if (u32Want & VMP_CAP_STREAM) {
            o->stStreamArrayCap.SetCount(static_cast<uint32_t>(c.vecStreams.size()));
            o->stStreamArrayExtCap.SetCount(static_cast<uint32_t>(c.vecStreams.size()));
        }
        Reply(o, [&](VMP_QRY_CHL_CAP_MSG_S *r) {
            // A null body means that the request did not ask for this item, and the same holds for
            // the four items after it. The copies use the size of the table's array, so the item's
            // field must be at least that large.
            if (auto *p = r->stAlarmCap.Body())
                memcpy(p->au8Cap, c.au8Alarm, sizeof(c.au8Alarm));
            if (auto *p = r->stAlarm4OnvifCap.Body())
                memcpy(p->au32Value, c.au32Geo, sizeof(c.au32Geo));
            if (auto *p = r->stPtzCap.Body())
                p->au8Cap[0] = c.u8Ptz;
            if (auto *p = r->stStreamCap.Body())
                *p = c.stStream;
            if (auto *p = r->stOsdCap.Body())
                *p = c.stOsd;
            for (uint32_t s = 0; s < r->stStreamArrayCap.Count(); s++) {
                VMP_STREAM_ARRAY_CAP_S *pa = r->stStreamArrayCap.At(s);
                // The entry number tells the module how many resolutions of the fixed array are
                // real. With Camera's defaults this is 2, 2 and 1 for the three streams.
                pa->u16EntryNum = static_cast<uint16_t>(c.vecStreams[s].size());
                for (size_t i = 0; i < c.vecStreams[s].size(); i++)
                    pa->astEntry[i] = c.vecStreams[s][i];
            }
        });
    }
    void ChlText(BP_MSG_HEAD_S *pstMsg)
    {
        auto *o = Open(pstMsg, VMP_CreateQueryChannelBasicInfoInnerMsg(m_u32Id, pstMsg, nullptr));
        // Uses find and not operator[]: here an unknown channel has to be told apart from one with
        // a text, because the module leaves the text out of its answer when the request is
        // refused.
        auto it = m_mapChlText.find(o->stResCode.Body()->u8ChlID);
        if (it == m_mapChlText.end()) {
            // Open has already created a response for this request, and Refuse creates its own.
            // The first one is freed and cleared, and pstOwn releases the object, so that exactly
            // one answer is sent and nothing leaks.
            VMP_OBJ_PTR<VMP_QUERY_CHANNEL_BASIC_INFO_INNER_MSG_S> pstOwn(o);
            BP_FreeMsgData(o->pstRspMsg);
            o->pstRspMsg = nullptr;
            Refuse(pstMsg, 102);
            return;
        }
        Reply(o, [&](VMP_QUERY_CHANNEL_BASIC_INFO_INNER_MSG_S *r) {
            snprintf(r->stBasicInfo.Body()->szInfo, sizeof(r->stBasicInfo.Body()->szInfo), "%s", it->second.c_str());
        });
    }
    // The one answer from which the module gets a channel's streams, audio, PTZ, motion and tamper
    // settings together. The lengths and the PTZ presence are set first, the values are filled in
    // by the lambda after encoding.
    void Profiles(BP_MSG_HEAD_S *pstMsg)
    {
        auto *o = Open(pstMsg, VMP_CreateQryProfilesInfoInnerMsg(m_u32Id, pstMsg, nullptr));
        const CONF_CHL_S &c = m_mapConf[o->stResCode.Body()->u8ChlID];
        const auto u32N = static_cast<uint32_t>(c.vecStreams.size());
        o->stVideoInfoV1.SetCount(u32N);
        o->stVideoInfoV2.SetCount(u32N);
        o->stExtendStream.SetCount(u32N);
        o->stAudio.SetCount(static_cast<uint32_t>(c.vecAudio.size()));
        // With bPtz false the item is left out of the encoded answer. The fill step tests the same
        // flag before it writes through the body pointer.
        o->stPtzInfo.u32Present = c.bPtz ? 1 : 0;
        o->stEnable.SetCount(2);
        Reply(o, [&](VMP_QRY_PROFILES_INFO_INNER_MSG_S *r) {
            for (uint32_t i = 0; i < u32N; i++)
                *r->stVideoInfoV2.At(i) = c.vecStreams[i];
            for (uint32_t i = 0; i < r->stAudio.Count(); i++)
                *r->stAudio.At(i) = c.vecAudio[i];
            if (c.bPtz)
                *r->stPtzInfo.Body() = c.stPtz;
            r->stEnable.At(0)->u32Value = c.au32Enable[0];
            r->stEnable.At(1)->u32Value = c.au32Enable[1];
            // Motion sensitivity 60 and, below, tamper sensitivity 40 are fixed rather than taken
            // from the table. The analytics test looks for the "60" in the motion engine's first
            // item.
            r->stMotionSensitive.Body()->u32Sensitive = 60;
            *r->stMotionArea.Body() = c.stMotion;
            r->stTamperSensitive.Body()->u32Sensitive = 40;
            *r->stTamperArea.Body() = c.stTamper;
        });
    }
    // Reads the same stream table as Profiles, so a change made through SetStreams shows in both
    // answers.
    void Streams(BP_MSG_HEAD_S *pstMsg)
    {
        auto *o = Open(pstMsg, VMP_CreateQueryStreamInfoMsg(m_u32Id, pstMsg, nullptr));
        const CONF_CHL_S &c = m_mapConf[o->stResCode.Body()->u8ChlID];
        const auto u32N = static_cast<uint32_t>(c.vecStreams.size());
        o->stVideoInfoV1.SetCount(u32N);
        o->stVideoInfoV2.SetCount(u32N);
        Reply(o, [&](VMP_QUERY_STREAM_INFO_MSG_S *r) {
            for (uint32_t i = 0; i < u32N; i++)
                *r->stVideoInfoV2.At(i) = c.vecStreams[i];
        });
    }
    void SetStreams(BP_MSG_HEAD_S *pstMsg)
    {
        auto *o = Open(pstMsg, VMP_CreateSetStreamInfoMsg(m_u32Id, pstMsg, nullptr));
        CONF_CHL_S &c = m_mapConf[o->stResCode.Body()->u8ChlID];
        // A write replaces the whole list, it does not merge. The module has to send back the
        // streams it did not change as well, and the encoder test checks that four streams are
        // still there after its writes.
        c.vecStreams.clear();
        for (uint32_t i = 0; i < o->stVideoInfoV2.Count(); i++)
            c.vecStreams.push_back(*o->stVideoInfoV2.At(i));
        Reply(o, [](VMP_SET_STREAM_INFO_MSG_S *) {});
    }
    void Basic(BP_MSG_HEAD_S *pstMsg)
    {
        auto *o = Open(pstMsg, VMP_CreateChannelBasicQryReqMsg(m_u32Id, pstMsg, nullptr));
        // The code of the request goes back in the answer's channel header together with the
        // stored name. The name is thus part of the channel's basic data and not of the name
        // display.
        const VMP_RES_CODE_S stCode = *o->stResCode.Body();
        const CONF_CHL_S &c = m_mapConf[stCode.u8ChlID];
        Reply(o, [&](VMP_CHANNEL_BASIC_QUERY_MSG_S *r) {
            VMP_FillChlHeader(r->stChlHeader.Body(), &stCode, c.szName);
            *r->stTimeDateOsd.Body() = c.stTime;
            *r->stNameOsd.Body() = c.stNameOsd;
            *r->stOsdAttr.Body() = c.stAttr;
        });
    }
    void SetBasic(BP_MSG_HEAD_S *pstMsg)
    {
        auto *o = Open(pstMsg, VMP_CreateChannelBasicCfgReqMsg(m_u32Id, pstMsg, nullptr));
        CONF_CHL_S &c = m_mapConf[o->stChlHeader.Body()->stResCode.u8ChlID];
        // The name is taken from every write, at full length including its terminator. The two
        // display records below are optional in the request, and one that is absent leaves the
        // stored one as it was.
        memcpy(c.szName, o->stChlHeader.Body()->szName, sizeof(c.szName));
        if (o->stTimeDateOsd.Body() != nullptr)
            c.stTime = *o->stTimeDateOsd.Body();
        if (o->stNameOsd.Body() != nullptr)
            c.stNameOsd = *o->stNameOsd.Body();
        Reply(o, [](VMP_CHANNEL_BASIC_CFG_MSG_S *) {});
    }
    void Texts(BP_MSG_HEAD_S *pstMsg)
    {
        auto *o = Open(pstMsg, VMP_CreateTextOverlayQryMsg(m_u32Id, pstMsg, nullptr));
        const VMP_RES_CODE_S stCode = *o->stResCode.Body();
        const CONF_CHL_S &c = m_mapConf[stCode.u8ChlID];
        Reply(o, [&](VMP_TEXT_OVERLAY_QRY_MSG_S *r) {
            VMP_FillChlHeader(r->stRspChlHeader.Body(), &stCode, c.szName);
            // Every slot is sent, enabled or not, so that the module can find a free one by its
            // enable word.
            for (uint32_t i = 0; i < VMP_TEXT_OVERLAY_NUM; i++)
                *r->stRspTextOverlay.At(i) = c.astText[i];
        });
    }
    void SetTexts(BP_MSG_HEAD_S *pstMsg)
    {
        auto *o = Open(pstMsg, VMP_CreateTextOverlayCfgMsg(m_u32Id, pstMsg, nullptr));
        CONF_CHL_S &c = m_mapConf[o->stResCode.Body()->u8ChlID];
        // Entries go by position from slot 0. The second bound keeps a longer request inside
        // astText, and slots past the end of a shorter request keep their old content.
        for (uint32_t i = 0; i < o->stTextOverlay.Count() && i < VMP_TEXT_OVERLAY_NUM; i++)
            c.astText[i] = *o->stTextOverlay.At(i);
        Reply(o, [](VMP_TEXT_OVERLAY_CFG_MSG_S *) {});
    }

    uint32_t m_hMod = 0;
    uint32_t m_u32Id = 0;
};

// The resource code of a camera: device type 17, the camera's own number in byte 2 and its global
// channel in byte 7. Profile tokens show bytes 0, 1, 2, 4 and 7, so Ipc(4, 5) appears as
// "token:17/0/4/1/5/s0". With one analog channel in front, the global channel is the camera number
// plus 1.
VMP_RES_CODE_S Ipc(uint8_t u8Mapping, uint8_t u8Global)
{
    return VMP_RES_CODE_S{17, 0, u8Mapping, 0, 1, 0, 0, u8Global};
}

bool Has(const std::string &strHay, const std::string &strNeedle)
{
    return strHay.find(strNeedle) != std::string::npos;
}

size_t CountOf(const std::string &strHay, const std::string &strNeedle)
{
    size_t n = 0;
    // The search goes on one character after a hit, not after its end, so overlapping hits would
    // count too. The needles used here are tags and tokens that cannot overlap themselves.
    for (size_t ulAt = strHay.find(strNeedle); ulAt != std::string::npos; ulAt = strHay.find(strNeedle, ulAt + 1))
        n++;
    return n;
}

/* The recorder: 1 analog and 40 camera channels unless a test's fixture
 * says otherwise; authentication off. */
class OnsMediaEnv : public AdapterEnv {
protected:
    // A derived fixture overrides these two to get another board. They are read from SetUp, which
    // runs on the finished object, so the override takes effect. Global channels count the analog
    // ones first and the cameras after them.
    virtual uint32_t Analog() const { return 1; }
    virtual uint32_t Digital() const { return 40; }
    /* Records of other owners a fixture reads. */
    virtual void MoreDescs() {}

    void SetUp() override
    {
        uint32_t u32Num = 0;
        // The records must be known to the configuration before AdapterEnv::SetUp, and the Cfg_Get
        // and Cfg_Set calls further down rely on them.
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, CONF_CfgDescs, NET_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        // A failed ASSERT inside MoreDescs returns from MoreDescs only. The wrapper passes that
        // on, so SetUp stops there too.
        ASSERT_NO_FATAL_FAILURE(MoreDescs());
        AdapterEnv::SetUp();
        // Both numbers have to stand before the module starts, because the store creates a source
        // for every channel at start-up, long before a camera comes online.
        SYS_BoardSet("analog_channels", std::to_string(Analog()));
        SYS_BoardSet("digital_channels", std::to_string(Digital()));
        CFG_PORT_S stPort{};
        ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
        // A free port for the module's own listener, so that test processes running side by side
        // do not collide.
        stPort.u16OnvifPort = VmpFreePort();
        ASSERT_EQ(0u, Cfg_Set(CFG_PORT_CMD, &stPort));
        // Serve sends its requests without credentials, which works only with authentication
        // switched off.
        const uint32_t u32Off = 0;
        ASSERT_EQ(0u, Cfg_Set(CFG_ONVIF_AUTH_CMD, &u32Off));
        // The peers are up before "ons" starts, so a question it asks during start-up already
        // finds someone to answer.
        m_pRm = std::make_unique<TablePeer>("rm");
        m_pConf = std::make_unique<TablePeer>("conf");
        m_pCtrl = std::make_unique<TablePeer>("oag_ctrl");
        m_pstOns = Module_Ons_Create("ons");
        ASSERT_NE(nullptr, m_pstOns);
        ASSERT_EQ(0u, Module_Reg(m_pstOns));
        ASSERT_EQ(0u, Module_Start(m_pstOns));
        /* The test thread plays the server thread from here on. */
        ONS_StopServer();
    }
    void TearDown() override
    {
        // The order undoes SetUp. The module's state goes first, while the peers it talks to still
        // exist, then the peers, then the platform. The module record is freed last because it was
        // handed to Module_Reg and the platform may use it until it is down.
        ONS_ResetForTest();
        m_pRm.reset();
        m_pConf.reset();
        m_pCtrl.reset();
        AdapterEnv::TearDown();
        BP_MEM_FreeEx(&m_pstOns, __FILE__, __LINE__);
    }

    /* A camera channel with main, sub and third streams, audio, PTZ and a
     * 22 x 18 grid. */
    void Camera(uint8_t u8Global, std::vector<VMP_VIDEO_INFO_V2_S> vecStreams = {})
    {
        // Types 0, 1 and 3, without the event stream 2, give profiles s0, s1 and s2. Camera fills
        // the tables only. The store learns of the channel when a test sends the online event.
        if (vecStreams.empty())
            vecStreams = {Stream(0, 1920, 1080), Stream(1, 704, 576), Stream(3, 352, 288)};
        // This lock and the one on "rm" are both held to the end. That cannot block a peer for
        // good, since Proc takes no lock but its own.
        std::lock_guard lk(m_pConf->m_mtx);
        CONF_CHL_S &c = m_pConf->m_mapConf[u8Global];
        c.vecStreams = vecStreams;
        // Assigned anew on every call, so a table whose audio an earlier step cleared has sound
        // again.
        c.vecAudio = {VMP_STREAM_AUDIO_INFO_S{0, 0, 0, 1, 64, 0, 0}};
        // The PTZ test reads these back as an absolute and a continuous pan and tilt space, with
        // no absolute zoom space, and the 5 as the default timeout "PT5S".
        c.stPtz.au32Value[0] = 1;
        c.stPtz.au32Value[4] = 1;
        c.stPtz.u16Value = 5;
        std::lock_guard lk2(m_pRm->m_mtx);
        RM_CHL_S &r = m_pRm->m_mapRm[u8Global];
        r.stStream.u8VencBits = 0x80;
        // The limits of the GOV length, 10 to 100. The encoder test has 101 refused and 10
        // accepted, and the options test finds both as Min and Max.
        r.stStream.u16Cap16 = 10;
        r.stStream.u16Cap18 = 100;
        r.stStream.u8Cap20 = 1;
        // Each entry is width, height, lowest and highest bit rate. The module applies the first
        // entry's range to the whole stream. For 1280 x 720 on the main stream, 300 is therefore
        // refused although its own entry starts at 256, and 8192 is accepted although its own
        // entry ends at 4096.
        r.vecStreams = {{{{1920, 1080, 512, 8192, 0}, {}}, {{1280, 720, 256, 4096, 0}, {}}},
                        {{{704, 576, 128, 2048, 0}, {}}, {{352, 288, 64, 1024, 0}, {}}},
                        {{{352, 288, 32, 512, 0}, {}}}};
        r.stOsd.u32Cap0 = 1;
        // The number of displays the camera has. The options test expects a total of 8 and 7 of
        // them for plain text.
        r.stOsd.au8Cap20[0] = 8;
        // Bits are format codes. Time codes 2 and 4 stand for "HH:mm:ss" and "hh:mm:ss tt".
        r.stOsd.u32Cap28 = (1u << 2) | (1u << 4);
        // Date codes 3 and 9 stand for "yyyy-MM-dd" and "dd/MM/yyyy". A format whose bit is not
        // set must not be offered.
        r.stOsd.u32Cap32 = (1u << 3) | (1u << 9);
    }
    /* A channel event through the platform, applied as the server thread
     * applies it between requests. */
    void Event(uint32_t u32Minor, const VMP_RES_CODE_S &stCode)
    {
        // Minor 64 brings a channel online, 128 takes it offline, and 256 removes its profiles as
        // well. The event structure wants a non-const pointer, which is the one reason for the
        // cast.
        BP_EVENT_S stEv = {.u32Major = 1, .u32Minor = u32Minor, .u32DataLen = sizeof(stCode),
                           .pData = const_cast<VMP_RES_CODE_S *>(&stCode)};
        ASSERT_EQ(0u, BP_SendEvent(m_pRm->Handle(), &stEv));
        // Two steps are needed. First the platform must have delivered the event to the module.
        // Then it is applied on this thread, because the server thread that would do so has been
        // stopped. Without the second step the store would stay as it was.
        ASSERT_TRUE(ModSettled(m_pstOns->hModHandle));
        ONS_DrainSysEvents();
    }
    /* One request served on this thread through a loopback connection. */
    std::string Serve(const std::string &strBody)
    {
        // The body is pasted in as it is, so it must be well-formed and may use only the prefixes
        // declared here. The envelope is finished before the header is built because
        // Content-Length is its size in bytes.
        const std::string strEnv =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
            "xmlns:trv=\"http://www.onvif.org/ver10/receiver/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
            "xmlns:tpl=\"urn:nvrcore:onvif-ext:wsdl\" xmlns:tplt=\"urn:nvrcore:onvif-ext:schema\"><s:Body>" +
            strBody + "</s:Body></s:Envelope>";
        const std::string strReq = "POST /onvif/media HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml; "
                                   "charset=utf-8\r\nContent-Length: " +
                                   std::to_string(strEnv.size()) + "\r\nConnection: close\r\n\r\n" + strEnv;
        // Client and server ends both live on this one thread, so each step must be able to finish
        // without the other side running. The port is left at 0 for the system to choose, and
        // getsockname puts the chosen one into stAddr for connect.
        const int s32Listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in stAddr{};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t ulLen = sizeof(stAddr);
        EXPECT_EQ(0, bind(s32Listen, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
        EXPECT_EQ(0, listen(s32Listen, 1));
        EXPECT_EQ(0, getsockname(s32Listen, reinterpret_cast<sockaddr *>(&stAddr), &ulLen));
        const int s32Client = socket(AF_INET, SOCK_STREAM, 0);
        // Completes before accept is called, because the kernel finishes the handshake for a
        // listening socket and queues the connection. The backlog of 1 is enough for it.
        EXPECT_EQ(0, connect(s32Client, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
        const int s32Served = accept(s32Listen, nullptr, nullptr);
        close(s32Listen);
        // The whole request is in the socket before the server reads, so ONS_ServeFd finds it
        // complete. MSG_NOSIGNAL turns a closed peer into an error return instead of a signal that
        // would end the test program.
        EXPECT_EQ(static_cast<ssize_t>(strReq.size()), send(s32Client, strReq.data(), strReq.size(), MSG_NOSIGNAL));
        (void)ONS_ServeFd(s32Served);
        std::string strRsp;
        char szBuf[4096];
        for (;;) {
            // The answer has been written by the time ONS_ServeFd returns, so what can be read is
            // already there. Not waiting means that the loop ends on an empty socket as well as on
            // a closed one. Nothing reads during the call itself, so the answer has to fit into
            // the socket buffers.
            const ssize_t n = recv(s32Client, szBuf, sizeof(szBuf), MSG_DONTWAIT);
            if (n <= 0)
                break;
            strRsp.append(szBuf, static_cast<size_t>(n));
        }
        close(s32Client);
        return strRsp;
    }
    std::vector<std::string> ProfileTokens()
    {
        std::vector<std::string> vec;
        // Keeps the order of the store, which the tests compare along with the tokens.
        for (uint32_t i = 0; i < ONS_MEDIA_ProfileCount(); i++)
            vec.emplace_back(ONS_MEDIA_ProfileAt(i)->token);
        return vec;
    }
    const struct tt__Profile *Profile(const std::string &strToken)
    {
        // Look the profile up again after an event: going offline or online a second time removes
        // and rebuilds the channel's profiles, and a pointer from before may no longer hold.
        return ONS_MEDIA_GetProfileByToken(strToken.c_str());
    }

    std::unique_ptr<TablePeer> m_pRm;
    std::unique_ptr<TablePeer> m_pConf;
    std::unique_ptr<TablePeer> m_pCtrl;
    CORE_MOD_S *m_pstOns = nullptr;
};

/* ---- Store ------------------------------------------------------------------------ */

TEST_F(OnsMediaEnv, StartUpHoldsTheDeviceAudioProfileAndEverySource)
{
    // With no camera online there is one profile, that of the recorder's own audio. It has device
    // type 16, carries sound and no video source, and heads the list in the later tests too.
    EXPECT_EQ(std::vector<std::string>{"token:16/0/0/3/1/s0"}, ProfileTokens());
    const struct tt__Profile *p = Profile("token:16/0/0/3/1/s0");
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("DevProfile_ResChl1", p->Name);
    ASSERT_NE(nullptr, p->AudioSourceConfiguration);
    EXPECT_STREQ("00001", p->AudioSourceConfiguration->token);
    ASSERT_NE(nullptr, p->AudioEncoderConfiguration);
    EXPECT_STREQ("G711", p->AudioEncoderConfiguration->Encoding);
    EXPECT_EQ(nullptr, p->VideoSourceConfiguration);
    // The first three digits of a configuration token are the global channel, the last two the
    // stream. These are the analog channel 1, the first camera at 2 and the last camera at 1 + 40
    // = 41.
    for (const char *pszToken : {"00100", "00200", "04100"}) {
        SCOPED_TRACE(pszToken);
        EXPECT_NE(nullptr, ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_VIDEO_SOURCE, pszToken));
        EXPECT_NE(nullptr, ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_AUDIO_SOURCE, pszToken));
    }
    // Channel 42 is one past the end of the board.
    EXPECT_EQ(nullptr, ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_VIDEO_SOURCE, "04200"));
    /* No channel online: the encoder list is empty and still a success. */
    const std::string strRsp = Serve("<trt:GetVideoEncoderConfigurations/>");
    EXPECT_TRUE(Has(strRsp, "200 OK")) << strRsp;
    EXPECT_FALSE(Has(strRsp, "<trt:Configurations")) << strRsp;
}

TEST_F(OnsMediaEnv, OnlineChannelBuildsItsProfilesByTheTables)
{
    // The cases run on the same channel one after the other, online, checked and offline again.
    // Each therefore also shows that the one before left nothing behind. The last two columns are
    // the profile tokens and the encoder tokens expected for them, index by index.
    struct {
        const char *pszName;
        std::vector<VMP_VIDEO_INFO_V2_S> vecStreams;
        bool bAudio;
        bool bCapFails;
        std::vector<std::string> vecTokens;
        std::vector<std::string> vecEncoders;
    } astCases[] = {
        {"main, sub, event and third", {Stream(0, 1920, 1080), Stream(1, 704, 576), Stream(2, 352, 288),
                                        Stream(3, 640, 360)}, true, false,
         {"token:17/0/4/1/5/s0", "token:17/0/4/1/5/s1", "token:17/0/4/1/5/s2"}, {"00500", "00501", "00502"}},
        {"no audio", {Stream(0, 1280, 720)}, false, false, {"token:17/0/4/1/5/s0"}, {"00500"}},
        {"capability query refused", {Stream(0, 1280, 720), Stream(1, 640, 360)}, true, true,
         {"token:17/0/4/1/5/s0", "token:17/0/4/1/5/s1"}, {"00500", "00501"}},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        Camera(5, stCase.vecStreams);
        {
            std::lock_guard lk(m_pConf->m_mtx);
            if (!stCase.bAudio)
                m_pConf->m_mapConf[5].vecAudio.clear();
        }
        {
            std::lock_guard lk(m_pRm->m_mtx);
            // A refusal set by one case would otherwise stay in force for the next.
            m_pRm->m_mapFail.clear();
            if (stCase.bCapFails)
                m_pRm->m_mapFail[VMP_MSG_QRY_CHL_CAP] = 102;
        }
        // Camera 4 is global channel 5, which gives "17/0/4/1/5" in the profile tokens and "005"
        // in the configuration tokens.
        Event(64, Ipc(4, 5));
        std::vector<std::string> vecExpect = {"token:16/0/0/3/1/s0"};
        vecExpect.insert(vecExpect.end(), stCase.vecTokens.begin(), stCase.vecTokens.end());
        EXPECT_EQ(vecExpect, ProfileTokens());
        for (size_t i = 0; i < stCase.vecTokens.size(); i++) {
            const struct tt__Profile *p = Profile(stCase.vecTokens[i]);
            ASSERT_NE(nullptr, p);
            const std::string strName = i == 0 ? std::string("MediaProfile_Channel5_MainStream")
                                               : "MediaProfile_Channel5_SubStream" + std::to_string(i);
            EXPECT_EQ(strName, p->Name);
            ASSERT_NE(nullptr, p->VideoEncoderConfiguration);
            EXPECT_EQ(stCase.vecEncoders[i], p->VideoEncoderConfiguration->token);
            ASSERT_NE(nullptr, p->VideoSourceConfiguration);
            EXPECT_STREQ("00500", p->VideoSourceConfiguration->token);
            /* Bounds are the first stream's size whatever the profile. */
            EXPECT_EQ(stCase.vecStreams[0].u16Width, p->VideoSourceConfiguration->Bounds->width);
            // The profiles of a channel share one video source configuration, so its use count is
            // the number of profiles: 3, 1 and 2 in the three cases.
            EXPECT_EQ(static_cast<int>(stCase.vecTokens.size()), p->VideoSourceConfiguration->UseCount);
            EXPECT_EQ(stCase.bAudio, p->AudioSourceConfiguration != nullptr);
            EXPECT_EQ(stCase.bAudio, p->AudioEncoderConfiguration != nullptr);
            // A refused capability query costs the channel its analytics and PTZ parts but not its
            // profiles, which rest on the answer from "conf".
            EXPECT_EQ(!stCase.bCapFails, p->VideoAnalyticsConfiguration != nullptr);
            EXPECT_EQ(!stCase.bCapFails, p->PTZConfiguration != nullptr);
            // Each stream with a profile has a second, private encoder record under the same
            // token.
            EXPECT_NE(nullptr, ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_VIDEO_ENCODER_PLUS, stCase.vecEncoders[i].c_str()));
        }
        /* The event stream's entry is left out, the third stream takes s2. */
        if (stCase.vecTokens.size() == 3) {
            // The widths tell the two apart: 640 belongs to the third stream, 352 would be the
            // event stream's.
            EXPECT_EQ(640, Profile(stCase.vecTokens[2])->VideoEncoderConfiguration->Resolution->Width);
        }
        /* The audio source stays for the channel's life; the rest goes. */
        Event(128, Ipc(4, 5));
        EXPECT_EQ(std::vector<std::string>{"token:16/0/0/3/1/s0"}, ProfileTokens());
        EXPECT_EQ(nullptr, ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_VIDEO_ENCODER, "00500"));
        EXPECT_EQ(nullptr, ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_VIDEO_ENCODER_PLUS, "00500"));
        EXPECT_EQ(nullptr, ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_AUDIO_ENCODER, "00500"));
        EXPECT_EQ(nullptr, ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_VIDEO_ANALYTICS, "00500"));
        auto *pstVsrc = static_cast<struct tt__VideoSourceConfiguration *>(
            ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_VIDEO_SOURCE, "00500"));
        ASSERT_NE(nullptr, pstVsrc);
        // Back to the state after start-up: the source record stays, used by no profile and
        // without a size.
        EXPECT_EQ(0, pstVsrc->UseCount);
        EXPECT_EQ(0, pstVsrc->Bounds->width);
    }
}

TEST_F(OnsMediaEnv, AnalyticsAndPtzRecordsCarryTheCameraGeometry)
{
    Camera(5);
    {
        std::lock_guard lk(m_pConf->m_mtx);
        // Marks the first eight cells of the top row as active. The delay set below comes back as
        // the second item of the motion rule, the "3" checked further down.
        m_pConf->m_mapConf[5].stMotion.au8Bitmap[0] = 0xFF;
        m_pConf->m_mapConf[5].stMotion.u16AlarmOnDelay = 3;
    }
    Event(64, Ipc(4, 5));
    const struct tt__Profile *p = Profile("token:17/0/4/1/5/s0");
    ASSERT_NE(nullptr, p);
    const struct tt__VideoAnalyticsConfiguration *pstAna = p->VideoAnalyticsConfiguration;
    ASSERT_NE(nullptr, pstAna);
    EXPECT_STREQ("00500", pstAna->token);
    // Two modules and two rules, motion first and tamper second. The indexes used below depend on
    // that order.
    ASSERT_EQ(2, pstAna->AnalyticsEngineConfiguration->__sizeAnalyticsModule);
    ASSERT_EQ(2, pstAna->RuleEngineConfiguration->__sizeRule);
    const struct tt__Config &stMotion = pstAna->AnalyticsEngineConfiguration->AnalyticsModule[0];
    EXPECT_STREQ("tt:CellMotionEngine", stMotion.Type);
    EXPECT_STREQ("60", stMotion.Parameters->SimpleItem[0].Value);
    EXPECT_TRUE(Has(stMotion.Parameters->ElementItem[0].__any, "Columns=\"22\" Rows=\"18\"")) << stMotion.Parameters->ElementItem[0].__any;
    const struct tt__Config &stRule = pstAna->RuleEngineConfiguration->Rule[0];
    EXPECT_STREQ("ActiveCells", stRule.Parameters->SimpleItem[3].Name);
    EXPECT_STREQ("3", stRule.Parameters->SimpleItem[1].Value);
    /* Tamper area: the camera's 0..10000 corners over 100. */
    EXPECT_TRUE(Has(pstAna->RuleEngineConfiguration->Rule[1].Parameters->ElementItem[0].__any,
                    "<tt:Point x=\"10.000000\" y=\"20.000000\"/><tt:Point x=\"90.000000\" y=\"20.000000\"/>"));
    ASSERT_NE(nullptr, p->PTZConfiguration);
    EXPECT_STREQ("ptz_node00500", p->PTZConfiguration->NodeToken);
    EXPECT_STREQ("PT5S", p->PTZConfiguration->DefaultPTZTimeout);
    EXPECT_NE(nullptr, p->PTZConfiguration->DefaultAbsolutePantTiltPositionSpace);
    EXPECT_EQ(nullptr, p->PTZConfiguration->DefaultAbsoluteZoomPositionSpace);
    EXPECT_NE(nullptr, p->PTZConfiguration->DefaultContinuousPanTiltVelocitySpace);
    /* Sharing: three profiles, one analytics and one PTZ record. */
    EXPECT_EQ(3, pstAna->UseCount);
    EXPECT_EQ(3, p->PTZConfiguration->UseCount);
}

TEST_F(OnsMediaEnv, OfflineRemovesByPrefixAndSecondOnlineRebuilds)
{
    /* Cameras 3 and 33 (global channels 4 and 34). */
    Camera(4);
    Camera(34);
    Event(64, Ipc(3, 4));
    Event(64, Ipc(33, 34));
    // One device profile and three for each of the two cameras.
    EXPECT_EQ(7u, ONS_MEDIA_ProfileCount());
    /* A second online event rebuilds the set: same tokens, no duplicates,
     * use counts as after one build. */
    Camera(4, {Stream(0, 1280, 720), Stream(1, 640, 360)});
    Event(64, Ipc(3, 4));
    // 1 + 2 + 3: the rebuilt camera has two streams now. Had the old set been kept, there would be
    // more profiles and higher use counts.
    EXPECT_EQ(6u, ONS_MEDIA_ProfileCount());
    ASSERT_NE(nullptr, Profile("token:17/0/3/1/4/s0"));
    EXPECT_EQ(2, Profile("token:17/0/3/1/4/s0")->VideoSourceConfiguration->UseCount);
    EXPECT_EQ(1280, Profile("token:17/0/3/1/4/s0")->VideoEncoderConfiguration->Resolution->Width);
    const std::string strEncoders = Serve("<trt:GetVideoEncoderConfigurations/>");
    EXPECT_EQ(1u, CountOf(strEncoders, "token=\"00400\"")) << strEncoders;
    // The third stream of channel 4 is gone after the rebuild, while channel 34 still has its own.
    // Its token "03402" also shows that the digits are those of the global channel, not of camera
    // 33.
    EXPECT_EQ(0u, CountOf(strEncoders, "token=\"00402\"")) << strEncoders;
    EXPECT_EQ(1u, CountOf(strEncoders, "token=\"03402\"")) << strEncoders;
    /* Camera 3's offline leaves camera 33 ("token:17/0/3/1/4/s" is no
     * prefix of its tokens). */
    Event(128, Ipc(3, 4));
    // The two cameras' tokens are alike up to "17/0/3", so a shorter prefix for the removal would
    // take camera 33 along.
    EXPECT_EQ((std::vector<std::string>{"token:16/0/0/3/1/s0", "token:17/0/33/1/34/s0", "token:17/0/33/1/34/s1",
                                        "token:17/0/33/1/34/s2"}),
              ProfileTokens());
    Event(256, Ipc(33, 34));
    EXPECT_EQ(1u, ONS_MEDIA_ProfileCount());
}

TEST(OnsMediaCells, ActiveCellsPackOnlyTheGridAndFitTheirBuffer)
{
    // The bytes are the cells over eight, rounded up, and at most the bitmap's 256. 22 x 18 is 396
    // cells, or 49.5 and so 50 bytes, and 16 x 12 is 24 bytes. 255 x 255 would need 8129 and is
    // cut to 256. An empty grid gives an empty result.
    struct {
        uint32_t u32Cols;
        uint32_t u32Rows;
        size_t ulBytes;
    } astCases[] = {{22, 18, 50}, {16, 12, 24}, {255, 255, 256}, {0, 0, 0}};
    uint8_t au8Bitmap[256];
    // Neighbouring bytes differ by 37 modulo 256 and are never equal, which is the worst case for
    // a run-length code.
    for (size_t i = 0; i < sizeof(au8Bitmap); i++)
        au8Bitmap[i] = static_cast<uint8_t>(i * 37 + 11); /* no runs: PackBits grows it */
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(std::to_string(stCase.u32Cols) + "x" + std::to_string(stCase.u32Rows));
        /* Exactly the documented room: a write past it is caught. */
        std::vector<char> vecText(ONS_MEDIA_CELLS_TEXT_LEN);
        ASSERT_EQ(0u, ONS_MEDIA_ActiveCellsText(au8Bitmap, stCase.u32Cols, stCase.u32Rows, vecText.size(),
                                                vecText.data()));
        // The longest text possible: 256 bytes without runs go out as two literal blocks of 128
        // with one length byte each, 258 in all, and Base64 makes 258 / 3 * 4 = 344 characters of
        // them.
        EXPECT_LE(strlen(vecText.data()), 344u);
        uint8_t au8Packed[300] = {};
        // Undoes both steps and compares with the input. The text is thereby checked for what it
        // means and not for one particular way of packing it.
        const long lPacked = ONS_PUB_Base64_Decode(vecText.data(), au8Packed, sizeof(au8Packed));
        ASSERT_GE(lPacked, 0);
        uint8_t au8Out[300] = {};
        EXPECT_EQ(static_cast<long>(stCase.ulBytes),
                  ONS_PUB_PackBits_Decode(au8Packed, static_cast<size_t>(lPacked), au8Out, sizeof(au8Out)));
        EXPECT_EQ(0, memcmp(au8Out, au8Bitmap, stCase.ulBytes));
    }
}

/* ---- Token grammar and the channel mapping ------------------------------ */

TEST_F(OnsMediaEnv, TokenParsersReadTheirFieldsAndRefuseTheRest)
{
    // Filled with marks beforehand. The token has five numbers for bytes 0, 1, 2, 4 and 7. The
    // marks AA, BB and CC in bytes 3, 5 and 6 must survive, so a caller has to clear the code
    // itself if it needs those bytes defined.
    VMP_RES_CODE_S stCode{0xEE, 0xEE, 0xEE, 0xAA, 0xEE, 0xBB, 0xCC, 0xEE};
    ASSERT_EQ(0u, ONS_MEDIA_GetResCodeByProfileToken("token:17/0/12/1/12/s2", &stCode));
    EXPECT_EQ((std::vector<uint8_t>{17, 0, 12, 0xAA, 1, 0xBB, 0xCC, 12}),
              std::vector<uint8_t>(reinterpret_cast<uint8_t *>(&stCode), reinterpret_cast<uint8_t *>(&stCode) + 8));
    // Columns are the result, the channel index and the stream. A camera's index is its number
    // plus the analog channels, 12 + 1 = 13, an analog channel's is its own number, and the device
    // audio profile has 0. In the last row the colon is absent: the channel is refused and left at
    // 0, yet the stream is still read.
    struct {
        const char *pszToken;
        uint32_t u32Ret;
        uint8_t u8Chl;
        uint8_t u8Stream;
    } astProfile[] = {
        {"token:17/0/12/1/12/s2", 0, 13, 2}, /* camera 12 follows the one analog channel */
        {"token:16/0/1/1/1/s1", 0, 1, 1},
        {"token:16/0/0/3/1/s0", 0, 0, 0},
        {"token17/0/12/1/12/s2", 112, 0, 2},
    };
    for (const auto &st : astProfile) {
        SCOPED_TRACE(st.pszToken);
        uint8_t u8Chl = 0;
        uint8_t u8Stream = 0;
        EXPECT_EQ(st.u32Ret, ONS_MEDIA_GetChlIndexByProfileToken(st.pszToken, &u8Chl));
        EXPECT_EQ(st.u8Chl, u8Chl);
        // This parser looks at the stream part alone and succeeds even for the token that the
        // channel parser refuses. Its success says nothing about the rest of the token.
        EXPECT_EQ(0u, ONS_MEDIA_GetStreamTypeByToken(st.pszToken, &u8Stream));
        EXPECT_EQ(st.u8Stream, u8Stream);
    }
    /* Only four separators after ":": the fifth number is missing. */
    EXPECT_EQ(112u, ONS_MEDIA_GetResCodeByProfileToken("token:17/0/12/1/12", &stCode));
    EXPECT_EQ(112u, ONS_MEDIA_GetResCodeByProfileToken("nocolon", &stCode));
    // The channel number is checked against the board of 41. "00301" is channel 3, a camera, so
    // type 17 and mapping 3 - 1 = 2. "00100" is the analog channel with type 16 and mapping 1, and
    // "04100" is camera 40. Channel 42 is refused, and a refusal leaves the code at zero.
    struct {
        const char *pszToken;
        uint32_t u32Ret;
        uint8_t u8Mapping;
        uint8_t u8DevType;
        uint8_t u8Stream;
    } astConfig[] = {
        {"00301", 0, 2, 17, 1}, {"00100", 0, 1, 16, 0}, {"04100", 0, 40, 17, 0},
        {"000xx", 112, 0, 0, 0}, {"04200", 112, 0, 0, 0}, {"256", 112, 0, 0, 0},
    };
    for (const auto &st : astConfig) {
        SCOPED_TRACE(st.pszToken);
        VMP_RES_CODE_S stC{};
        EXPECT_EQ(st.u32Ret, ONS_MEDIA_GetResCodeByConfigToken(st.pszToken, &stC));
        EXPECT_EQ(st.u8Mapping, stC.u8MappingChlIndex);
        EXPECT_EQ(st.u8DevType, stC.u8DevType);
        uint8_t u8Stream = 0xFF;
        // As with profile tokens, the stream is read without judging the channel: the refused
        // tokens succeed here with stream 0.
        EXPECT_EQ(0u, ONS_MEDIA_GetStreamTypeByConfigToken(st.pszToken, &u8Stream));
        EXPECT_EQ(st.u8Stream, u8Stream);
    }
    // The last two digits are the display, 0 to 7. From 8 on the token is refused with 321 and the
    // index is not written.
    struct {
        const char *pszToken;
        uint32_t u32Ret;
        uint32_t u32Index;
    } astOsd[] = {{"00300", 0, 0}, {"00307", 0, 7}, {"00308", 321, 0}, {"00399", 321, 0}, {"000xx", 321, 0}};
    for (const auto &st : astOsd) {
        SCOPED_TRACE(st.pszToken);
        VMP_RES_CODE_S stC{};
        uint32_t u32Index = 0;
        EXPECT_EQ(st.u32Ret, ONS_MEDIA_ParseOsdToken(st.pszToken, &stC, &u32Index));
        EXPECT_EQ(st.u32Index, u32Index);
    }
    // The word is found regardless of case and of what stands before it, and the number after it
    // is zero-based. "Receiver3" lacks the word and is refused.
    struct {
        const char *pszToken;
        uint32_t u32Ret;
        uint32_t u32Index;
    } astReceiver[] = {{"ReceiverToken0", 0, 0}, {"xReceiverToken3", 0, 3}, {"receivertoken19", 0, 19},
                       {"Receiver3", 321, 0}};
    for (const auto &st : astReceiver) {
        SCOPED_TRACE(st.pszToken);
        uint32_t u32Index = 0;
        EXPECT_EQ(st.u32Ret, ONS_RECEIVER_ParseToken(st.pszToken, &u32Index));
        EXPECT_EQ(st.u32Index, u32Index);
    }
}

class OnsMediaSmallBoard : public OnsMediaEnv {
protected:
    uint32_t Digital() const override { return 4; }
};

TEST_F(OnsMediaSmallBoard, CameraOfGlobalChannelTwoIsNamedTwoEverywhere)
{
    /* 1 analog and 4 camera channels: the first camera is global channel 2. */
    Camera(2);
    // Camera 1 is global channel 2. The two numbers differ here, so a place that mixes them up
    // shows 1 where 2 is expected.
    Event(64, Ipc(1, 2));
    const struct tt__Profile *p = Profile("token:17/0/1/1/2/s0");
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("00200", p->VideoSourceConfiguration->token);
    EXPECT_STREQ("00200", p->VideoSourceConfiguration->SourceToken);
    EXPECT_STREQ("00200", p->VideoEncoderConfiguration->token);
    EXPECT_STREQ("MediaProfile_Channel2_MainStream", p->Name);
    const std::string strRsp =
        Serve("<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP"
              "</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>token:17/0/1/1/2/s1</trt:ProfileToken>"
              "</trt:GetStreamUri>");
    EXPECT_TRUE(Has(strRsp, RtspAt("/unicast/c2/s1/live"))) << strRsp;
    /* Receivers: one per channel, the last one channel 5. */
    const std::string strRecv = Serve("<trv:GetReceivers/>");
    // One analog and four camera channels make five receivers. Their tokens count from 0, the
    // channels from 1, so ReceiverToken4 belongs to channel 5.
    EXPECT_EQ(5u, CountOf(strRecv, "<tt:Token>ReceiverToken")) << strRecv;
    EXPECT_TRUE(Has(strRecv, "<tt:Token>ReceiverToken4</tt:Token>")) << strRecv;
    EXPECT_TRUE(Has(strRecv, RtspAt("/unicast/c5/s0/live"))) << strRecv;
    EXPECT_TRUE(Has(strRecv, "<tt:Mode>AlwaysConnect</tt:Mode>")) << strRecv;
    EXPECT_TRUE(Has(Serve("<trv:GetServiceCapabilities/>"), "SupportedReceivers=\"5\""));
    /* The OSD of global channel 2 goes to the camera's resource code. */
    EXPECT_TRUE(Has(Serve("<trt:GetOSDs><trt:ConfigurationToken>00200</trt:ConfigurationToken></trt:GetOSDs>"),
                    "200 OK"));
    const std::vector<uint8_t> vecQry = m_pConf->Last(VMP_MSG_CHANNEL_BASIC_QUERY);
    ASSERT_FALSE(vecQry.empty());
    VMP_RES_CODE_S stAsked{};
    // Reads the code straight from the raw request: past the message header, the user log record
    // and the four bytes in front of each of the two items.
    memcpy(&stAsked, vecQry.data() + BP_MSG_HEAD_LEN + 4 + sizeof(VMP_USER_LOG_INFO_S) + 4, sizeof(stAsked));
    EXPECT_EQ(17, stAsked.u8DevType);
    // On the wire the camera goes by its own number 1 again, although the client asked for channel
    // 2.
    EXPECT_EQ(1, stAsked.u8MappingChlIndex);
}

/* ---- Media service ------------------------------------------------------------ */

TEST_F(OnsMediaEnv, GetProfilesSortsByChannelThenStream)
{
    // The higher channel comes online first, so an answer in order of arrival would fail. Sorting
    // the tokens as text would fail as well, since "17/0/10" sorts before "17/0/2".
    Camera(11);
    Camera(3);
    Event(64, Ipc(10, 11));
    Event(64, Ipc(2, 3));
    const std::string strRsp = Serve("<trt:GetProfiles/>");
    const std::vector<std::string> vecOrder = {"token:16/0/0/3/1/s0", "token:17/0/2/1/3/s0", "token:17/0/2/1/3/s1",
                                               "token:17/0/2/1/3/s2", "token:17/0/10/1/11/s0", "token:17/0/10/1/11/s1"};
    size_t ulAt = 0;
    for (const std::string &str : vecOrder) {
        SCOPED_TRACE(str);
        // Each search starts at the previous hit. A token is found only if it stands behind the
        // one before it, and that makes this a check of the order.
        const size_t ulFound = strRsp.find("token=\"" + str + "\"", ulAt);
        ASSERT_NE(std::string::npos, ulFound) << strRsp;
        ulAt = ulFound;
    }
    EXPECT_TRUE(Has(strRsp, "<tt:Width>1920</tt:Width>")) << strRsp;
}

TEST_F(OnsMediaEnv, StreamUriTakesUdpAndRtspOnly)
{
    Camera(3);
    Event(64, Ipc(2, 3));
    const auto Uri = [&](const char *pszStream, const char *pszProto, const char *pszToken) {
        return Serve(std::string("<trt:GetStreamUri><trt:StreamSetup><tt:Stream>") + pszStream +
                     "</tt:Stream><tt:Transport><tt:Protocol>" + pszProto +
                     "</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>" + pszToken +
                     "</trt:ProfileToken></trt:GetStreamUri>");
    };
    // UDP and RTSP get the same address, while other transports and multicast are refused as a
    // stream setup. The device audio profile has an address too, as channel 0. The last token is
    // well formed but its camera is not online, which makes it an unknown profile.
    struct {
        const char *pszStream;
        const char *pszProto;
        const char *pszToken;
        const char *pszExpect;
    } astCases[] = {
        {"RTP-Unicast", "RTSP", "token:17/0/2/1/3/s1", "<tt:Uri>{RTSP}/unicast/c3/s1/live</tt:Uri>"},
        {"RTP-Unicast", "UDP", "token:17/0/2/1/3/s1", "<tt:Uri>{RTSP}/unicast/c3/s1/live</tt:Uri>"},
        {"RTP-Unicast", "RTSP", "token:16/0/0/3/1/s0", "/unicast/c0/s0/live"},
        {"RTP-Unicast", "TCP", "token:17/0/2/1/3/s1", "ter:InvalidStreamSetup"},
        {"RTP-Unicast", "HTTP", "token:17/0/2/1/3/s1", "ter:InvalidStreamSetup"},
        {"RTP-Multicast", "RTSP", "token:17/0/2/1/3/s1", "ter:InvalidStreamSetup"},
        {"RTP-Unicast", "RTSP", "token:17/0/9/1/10/s0", "ter:NoProfile"},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(std::string(st.pszProto) + " " + st.pszToken);
        const std::string strRsp = Uri(st.pszStream, st.pszProto, st.pszToken);
        std::string strExpect = st.pszExpect;
        // The address contains the port, known only at run time, so the table carries a
        // placeholder. The 6 is its length.
        if (const size_t ulAt = strExpect.find("{RTSP}"); ulAt != std::string::npos)
            strExpect.replace(ulAt, 6, RtspAt(""));
        EXPECT_TRUE(Has(strRsp, strExpect)) << strRsp;
    }
}

TEST_F(OnsMediaEnv, SnapshotUriIsTheWebServersAndNeedsNoProfile)
{
    // No camera is online here. The address is made from the token alone: "17/0/2/1/3/s1" becomes
    // configuration token 00301 inside the percent-encoded query. What cannot be read as a token
    // is refused.
    const std::string strRsp =
        Serve("<trt:GetSnapshotUri><trt:ProfileToken>token:17/0/2/1/3/s1</trt:ProfileToken></trt:GetSnapshotUri>");
    EXPECT_TRUE(Has(strRsp, "http://127.0.0.1:" + std::to_string(CfgPorts().u16HttpPort) +
                                "/cgi-bin/main-cgi?json=%7B%22cmd%22:827,%22url%22:%2200301%22%7D"))
        << strRsp;
    EXPECT_TRUE(Has(Serve("<trt:GetSnapshotUri><trt:ProfileToken>bad</trt:ProfileToken></trt:GetSnapshotUri>"),
                    "ter:NoProfile"));
}

TEST_F(OnsMediaEnv, SynchronizationPointAsksTheCameraWithoutWaiting)
{
    Camera(3);
    Event(64, Ipc(2, 3));
    EXPECT_TRUE(Has(Serve("<trt:SetSynchronizationPoint><trt:ProfileToken>token:17/0/2/1/3/s1</trt:ProfileToken>"
                          "</trt:SetSynchronizationPoint>"),
                    "200 OK"));
    // The service answers the client without waiting for the camera, so the message may reach the
    // peer after Serve has returned. Checking at once would be a race.
    ASSERT_TRUE(WaitUntil([&] { return m_pCtrl->Count(VMP_MSG_FORCE_IFRAME) == 1; }));
    const std::vector<uint8_t> vecMsg = m_pCtrl->Last(VMP_MSG_FORCE_IFRAME);
    const auto *pstHead = reinterpret_cast<const BP_MSG_HEAD_S *>(vecMsg.data());
    EXPECT_EQ(1, pstHead->u8Type);
    VMP_RES_CODE_S stCode{};
    uint32_t u32Stream = 0;
    // The body holds a four-byte lead and the eight-byte resource code, then another four bytes
    // and the stream word.
    memcpy(&stCode, vecMsg.data() + BP_MSG_HEAD_LEN + 4, sizeof(stCode));
    memcpy(&u32Stream, vecMsg.data() + BP_MSG_HEAD_LEN + 4 + 8 + 4, sizeof(u32Stream));
    EXPECT_EQ(2, stCode.u8MappingChlIndex);
    // The stream word counts from 1: the token's s1 goes out as 2.
    EXPECT_EQ(2u, u32Stream);
    EXPECT_TRUE(Has(Serve("<trt:SetSynchronizationPoint><trt:ProfileToken>token:17/0/9/1/10/s0</trt:ProfileToken>"
                          "</trt:SetSynchronizationPoint>"),
                    "ter:NoProfile"));
    // Still the one message from before, so an unknown profile is turned down before anything is
    // sent.
    EXPECT_EQ(1u, m_pCtrl->Count(VMP_MSG_FORCE_IFRAME));
}

TEST_F(OnsMediaEnv, SourcesAndCapabilitiesCountEveryChannel)
{
    const std::string strVideo = Serve("<trt:GetVideoSources/>");
    // 1 + 40 channels, online or not. The audio list below has one more, the device's own source
    // "00001", and that one comes first.
    EXPECT_EQ(41u, CountOf(strVideo, "<trt:VideoSources ")) << strVideo;
    EXPECT_TRUE(Has(strVideo, "token=\"04100\"")) << strVideo;
    const std::string strAudio = Serve("<trt:GetAudioSources/>");
    EXPECT_EQ(42u, CountOf(strAudio, "<trt:AudioSources ")) << strAudio;
    EXPECT_LT(strAudio.find("token=\"00001\""), strAudio.find("token=\"00100\""));
    // Three profiles for each of the 41 channels. The same number has to appear in the three
    // places a client may ask for it: here, in the device capabilities and in the service list.
    EXPECT_TRUE(Has(Serve("<trt:GetServiceCapabilities/>"), "MaximumNumberOfProfiles=\"123\""));
    const std::string strCaps =
        Serve("<tds:GetCapabilities><tds:Category>Media</tds:Category></tds:GetCapabilities>");
    EXPECT_TRUE(Has(strCaps, "<tt:MaximumNumberOfProfiles>123</tt:MaximumNumberOfProfiles>")) << strCaps;
    EXPECT_TRUE(Has(strCaps, "<tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP>")) << strCaps;
    const std::string strSvc =
        Serve("<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>");
    EXPECT_TRUE(Has(strSvc, "MaximumNumberOfProfiles=\"123\"")) << strSvc;
    EXPECT_TRUE(Has(strSvc, "SupportedReceivers=\"41\"")) << strSvc;
    EXPECT_FALSE(Has(Serve("<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>"),
                     "trt:Capabilities"));
}

/* ---- Encoder ----------------------------------------------------------------------- */

std::string SetEncoder(const char *pszToken, const std::string &strQuality, int s32W, int s32H, int s32Fps,
                       int s32Bitrate, int s32Gov)
{
    // A complete request in which just the values under test vary. The quality is a string so that
    // a case can send a fraction such as 0.5.
    return std::string("<trt:SetVideoEncoderConfiguration><trt:Configuration token=\"") + pszToken +
           "\"><tt:Name>x</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution>"
           "<tt:Width>" + std::to_string(s32W) + "</tt:Width><tt:Height>" + std::to_string(s32H) +
           "</tt:Height></tt:Resolution><tt:Quality>" + strQuality + "</tt:Quality><tt:RateControl><tt:FrameRateLimit>" +
           std::to_string(s32Fps) + "</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>" +
           std::to_string(s32Bitrate) + "</tt:BitrateLimit></tt:RateControl><tt:H264><tt:GovLength>" +
           std::to_string(s32Gov) + "</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264><tt:Multicast>"
           "<tt:Address><tt:Type>IPv4</tt:Type></tt:Address><tt:Port>0</tt:Port><tt:TTL>0</tt:TTL><tt:AutoStart>false"
           "</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout></trt:Configuration>"
           "<trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>";
}

TEST_F(OnsMediaEnv, EncoderSettingsAreCheckedWrittenAndMirrored)
{
    // The main stream starts as H.265, format 7, so that the change to H.264 can be seen
    // afterwards.
    Camera(3, {Stream(0, 1920, 1080, 7), Stream(1, 704, 576), Stream(2, 352, 288), Stream(3, 352, 288)});
    Event(64, Ipc(2, 3));
    // A case with u16Refuse set passes the module's own checks and is turned down by "conf". The
    // accepted case stands last, so that the checks after the loop see its values in the peer and
    // in the store.
    struct {
        const char *pszName;
        const char *pszToken;
        std::string strQuality;
        int s32W, s32H, s32Fps, s32Bitrate, s32Gov;
        uint16_t u16Refuse;
        const char *pszExpect;
    } astCases[] = {
        {"frame rate 31", "00300", "85", 1920, 1080, 31, 4096, 50, 0, "Argument Value"},
        {"quality 0.5", "00300", "0.5", 1920, 1080, 25, 4096, 50, 0, "Argument Value"},
        /* The first resolution's range (512..8192) holds for 1280 x 720 too. */
        {"bit rate under the first entry", "00300", "85", 1280, 720, 25, 300, 50, 0, "Argument Value"},
        {"unknown resolution", "00300", "85", 1000, 1000, 25, 4096, 50, 0, "Argument Value"},
        {"GOV above the range", "00300", "85", 1920, 1080, 25, 4096, 101, 0, "Argument Value"},
        {"refused by conf", "00300", "85", 1920, 1080, 25, 4096, 50, 50101, "ter:ConfigurationConflict"},
        {"unknown token", "00309", "85", 1920, 1080, 25, 4096, 50, 0, "ter:NoConfig"},
        {"main stream", "00300", "85", 1280, 720, 30, 8192, 10, 0, "200 OK"},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszName);
        {
            std::lock_guard lk(m_pConf->m_mtx);
            m_pConf->m_mapFail.clear();
            if (st.u16Refuse != 0)
                m_pConf->m_mapFail[VMP_MSG_SET_STREAM_INFO] = st.u16Refuse;
        }
        // The kept messages add up over the loop, so the number is compared with the one before
        // the request. The case refused by "conf" counts as a write too, because the peer keeps a
        // message before it refuses it.
        const size_t ulWrites = m_pConf->Count(VMP_MSG_SET_STREAM_INFO);
        const std::string strRsp =
            Serve(SetEncoder(st.pszToken, st.strQuality, st.s32W, st.s32H, st.s32Fps, st.s32Bitrate, st.s32Gov));
        EXPECT_TRUE(Has(strRsp, st.pszExpect)) << strRsp;
        /* Only a request that passed the checks reaches "conf". */
        EXPECT_EQ(ulWrites + (st.u16Refuse != 0 || Has(st.pszExpect, "200") ? 1u : 0u),
                  m_pConf->Count(VMP_MSG_SET_STREAM_INFO));
    }
    /* What "conf" got: quality 85 as level 4, H.264 on the main and the
     * event stream, the other streams untouched. */
    {
        // The block ends the lock before the next Serve, whose request could otherwise find the
        // peer blocked.
        std::lock_guard lk(m_pConf->m_mtx);
        const std::vector<VMP_VIDEO_INFO_V2_S> &vec = m_pConf->m_mapConf[3].vecStreams;
        ASSERT_EQ(4u, vec.size());
        // Quality has steps on the camera's side: 85 becomes level 4, and level 4 reads back as
        // 80, not as the number the client sent.
        EXPECT_EQ(4u, vec[0].u32Quality);
        EXPECT_EQ(30u, vec[0].u32FrameRate);
        EXPECT_EQ(8192u, vec[0].u32BitRate);
        EXPECT_EQ(10u, vec[0].u32Gop);
        EXPECT_EQ(1280, vec[0].u16Width);
        EXPECT_EQ(6, vec[0].u8VencFormat);
        EXPECT_EQ(6, vec[2].u8VencFormat);
        EXPECT_EQ(704, vec[1].u16Width);
    }
    /* The store reads back 80; the private record lost its H.265 mark. */
    const std::string strRsp =
        Serve("<trt:GetVideoEncoderConfiguration><trt:ConfigurationToken>00300</trt:ConfigurationToken>"
              "</trt:GetVideoEncoderConfiguration>");
    EXPECT_TRUE(Has(strRsp, "<tt:Quality>80</tt:Quality>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:Width>1280</tt:Width>")) << strRsp;
    auto *pstPlus = static_cast<struct tplt__VideoEncoderConfiguration *>(
        ONS_MEDIA_GetConfig(ONS_MEDIA_CFG_VIDEO_ENCODER_PLUS, "00300"));
    ASSERT_NE(nullptr, pstPlus);
    // A null pointer is how the private record says that the stream is not H.265.
    EXPECT_EQ(nullptr, pstPlus->Encoding);
}

TEST_F(OnsMediaEnv, EncoderOptionsComeFromTheStreamsCapability)
{
    Camera(3);
    Event(64, Ipc(2, 3));
    // Token 00301 is the sub stream, so its own two sizes are offered and the main stream's 1920
    // is not. The bit rate range is that of its first entry, 128 to 2048, and not the 64 to 1024
    // of the second.
    const std::string strRsp =
        Serve("<trt:GetVideoEncoderConfigurationOptions><trt:ConfigurationToken>00301</trt:ConfigurationToken>"
              "</trt:GetVideoEncoderConfigurationOptions>");
    EXPECT_TRUE(Has(strRsp, "<tt:Width>704</tt:Width><tt:Height>576</tt:Height>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:Width>352</tt:Width>")) << strRsp;
    EXPECT_FALSE(Has(strRsp, "<tt:Width>1920</tt:Width>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:GovLengthRange><tt:Min>10</tt:Min><tt:Max>100</tt:Max></tt:GovLengthRange>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:BitrateRange><tt:Min>128</tt:Min><tt:Max>2048</tt:Max></tt:BitrateRange>")) << strRsp;
    EXPECT_TRUE(Has(Serve("<trt:GetVideoEncoderConfigurationOptions><trt:ConfigurationToken>00309"
                          "</trt:ConfigurationToken></trt:GetVideoEncoderConfigurationOptions>"),
                    "ter:NoConfig"));
}

/* The private list holds one record per profile of every online channel,
 * the H.265 mark only where the stream is H.265 (the event stream has no
 * profile of its own). */
TEST_F(OnsMediaEnv, PrivateEncoderListHoldsEveryStreamsRecord)
{
    const std::string strList = "<tpl:GetVideoEncoderConfigurations/>";
    const std::string strEmpty = Serve(strList);
    // No channel online is an empty list and not a fault.
    EXPECT_TRUE(Has(strEmpty, "<tpl:GetVideoEncoderConfigurationsResponse></tpl:GetVideoEncoderConfigurationsResponse>"))
        << strEmpty;
    // Main and event streams are both H.265. The mark is expected once, for the main stream, and
    // the tokens run 00300 to 00302 although there are four streams.
    Camera(3, {Stream(0, 1920, 1080, 7), Stream(1, 704, 576), Stream(2, 1920, 1080, 7), Stream(3, 352, 288)});
    Event(64, Ipc(2, 3));
    const std::string strRsp = Serve(strList);
    std::vector<std::string> vecTokens;
    // Collects the text between each token tag and the next "<". The 12 is the length of
    // "<tplt:token>".
    for (size_t ulAt = 0; (ulAt = strRsp.find("<tplt:token>", ulAt)) != std::string::npos; ulAt++)
        vecTokens.push_back(strRsp.substr(ulAt + 12, strRsp.find('<', ulAt + 12) - ulAt - 12));
    EXPECT_EQ((std::vector<std::string>{"00300", "00301", "00302"}), vecTokens) << strRsp;
    EXPECT_EQ(1u, CountOf(strRsp, "<tplt:Encoding>0</tplt:Encoding>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tplt:Name>VideoEncoderConfig_Channel3_MainStream</tplt:Name>")) << strRsp;
    EXPECT_EQ(3u, CountOf(strRsp, "<tplt:Smoothing>3</tplt:Smoothing>")) << strRsp;
}

/* ---- OSD -------------------------------------------------------------------------------- */

TEST(OnsMediaOsd, PositionsAndFormatsByTable)
{
    float fX = 0, fY = 0;
    // The vector holds pointers, so the values assigned to fX and fY in the loop reach it without
    // building it again.
    struct tt__Vector stVec{&fX, &fY};
    // Positions run from -1 to 1 with y upwards, the camera's from 0 to 10000 with y downwards.
    // The centre 0, 0 becomes 5000, 5000 and -1, 1 the upper left corner 0, 0. Coordinates win
    // over a named corner, as the last row shows. Custom without coordinates, or with one outside
    // the range, is refused with 102.
    struct {
        const char *pszType;
        float fX, fY;
        bool bPos;
        uint32_t u32Ret, u32X, u32Y;
    } astCases[] = {
        {"LowerRight", 0, 0, false, 0, 10000, 10000}, {"UpperRight", 0, 0, false, 0, 10000, 0},
        {"LowerLeft", 0, 0, false, 0, 0, 10000},      {"Custom", 0, 0, false, 102, 0, 0},
        {"Custom", 1.5f, 0, true, 102, 0, 0},         {"Custom", 0, 0, true, 0, 5000, 5000},
        {"Custom", -1, 1, true, 0, 0, 0},             {"UpperLeft", 1, -1, true, 0, 10000, 10000},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(std::string(st.pszType) + " " + std::to_string(st.fX));
        fX = st.fX;
        fY = st.fY;
        struct tt__OSDPosConfiguration stPos{const_cast<char *>(st.pszType), st.bPos ? &stVec : nullptr};
        // Start values that no case expects, so an output left unwritten would be noticed.
        uint32_t u32X = 7, u32Y = 7;
        EXPECT_EQ(st.u32Ret, ONS_MEDIA_GetOSDPosition(&stPos, &u32X, &u32Y));
        if (st.u32Ret == 0) {
            EXPECT_EQ(st.u32X, u32X);
            EXPECT_EQ(st.u32Y, u32Y);
        }
    }
    EXPECT_STREQ("dd/MM/yyyy", ONS_MEDIA_OsdDateText(9));
    EXPECT_STREQ("yyyy-MM-dd", ONS_MEDIA_OsdDateText(3));
    // A code outside the table falls back to the format of code 3. An unknown date text below
    // becomes code 3 and an unknown time text code 2.
    EXPECT_STREQ("yyyy-MM-dd", ONS_MEDIA_OsdDateText(99));
    EXPECT_STREQ("hh:mm:ss tt", ONS_MEDIA_OsdTimeText(4));
    EXPECT_STREQ("HH:mm:ss", ONS_MEDIA_OsdTimeText(2));
    EXPECT_EQ(3, ONS_MEDIA_OsdDateCode("not a format"));
    // Several texts may share a code: this one is stored as 9, and 9 reads back as "dd/MM/yyyy".
    EXPECT_EQ(9, ONS_MEDIA_OsdDateCode("yyyy dd MMMM"));
    EXPECT_EQ(2, ONS_MEDIA_OsdTimeCode("whenever"));
}

std::string CreateText(const char *pszType, const std::string &strText)
{
    return std::string("<trt:CreateOSD><trt:OSD token=\"\"><tt:VideoSourceConfigurationToken>00300"
                       "</tt:VideoSourceConfigurationToken><tt:Type>Text</tt:Type><tt:Position><tt:Type>UpperLeft"
                       "</tt:Type></tt:Position><tt:TextString><tt:Type>") +
           pszType + "</tt:Type><tt:DateFormat>dd/MM/yyyy</tt:DateFormat><tt:PlainText>" + strText +
           "</tt:PlainText></tt:TextString></trt:OSD></trt:CreateOSD>";
}

TEST_F(OnsMediaEnv, OsdsAreReadChangedAndWrittenThroughConf)
{
    Camera(3);
    {
        /* Six displays: four text slots at most. */
        std::lock_guard lk(m_pRm->m_mtx);
        m_pRm->m_mapRm[3].stOsd.au8Cap20[0] = 6;
    }
    {
        std::lock_guard lk(m_pConf->m_mtx);
        CONF_CHL_S &c = m_pConf->m_mapConf[3];
        // The date code 9 is what the first answer shows as "dd/MM/yyyy". The 77 is a value the
        // module has no use for and must hand back untouched, checked at the end.
        c.stTime = {1, 77, 0, 0, 2, 9, {}};
        // Display indexes 0 and 1 are the date and time and the channel name, so text slots 0 and
        // 1 are displays 2 and 3.
        for (int i = 0; i < 2; i++) {
            c.astText[i].u32Enable = 1;
            snprintf(c.astText[i].szText, sizeof(c.astText[i].szText), "text%d", i);
        }
    }
    std::string strRsp = Serve("<trt:GetOSDs><trt:ConfigurationToken>00300</trt:ConfigurationToken></trt:GetOSDs>");
    // Date and time, channel name and the two texts.
    EXPECT_EQ(4u, CountOf(strRsp, "<trt:OSDs ")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:DateFormat>dd/MM/yyyy</tt:DateFormat>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:PlainText>Gate</tt:PlainText>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:ChannelName>true</tt:ChannelName>")) << strRsp;
    // The steps build on each other and must stay in this order. The third and fourth text take
    // slots 2 and 3, so tokens 00304 and 00305. After that the camera's limit is reached, and a
    // further text goes to display 1, the channel name. The deletion works once: the second time
    // the display is no longer there.
    struct {
        const char *pszName;
        std::string strBody;
        const char *pszExpect;
    } astCases[] = {
        {"date and time already there", CreateText("DateAndTime", ""), "ter:MaxOSDs"},
        {"third text takes slot 2", CreateText("Plain", "third"), "<trt:OSDToken>00304</trt:OSDToken>"},
        {"text slots up to the camera's 6 - 2", CreateText("Plain", "fourth"), "<trt:OSDToken>00305</trt:OSDToken>"},
        {"no slot free: the name display", CreateText("Plain", "renamed"), "<trt:OSDToken>00301</trt:OSDToken>"},
        {"index 8 names no display", "<trt:GetOSD><trt:OSDToken>00308</trt:OSDToken></trt:GetOSD>", "Argument Value"},
        {"position out of range",
         "<trt:SetOSD><trt:OSD token=\"00302\"><tt:VideoSourceConfigurationToken>00302</tt:VideoSourceConfigurationToken>"
         "<tt:Type>Text</tt:Type><tt:Position><tt:Type>Custom</tt:Type><tt:Pos x=\"1.5\" y=\"0\"/></tt:Position>"
         "</trt:OSD></trt:SetOSD>",
         "The paramters could not be set"},
        {"lower right corner",
         "<trt:SetOSD><trt:OSD token=\"00302\"><tt:VideoSourceConfigurationToken>00302</tt:VideoSourceConfigurationToken>"
         "<tt:Type>Text</tt:Type><tt:Position><tt:Type>LowerRight</tt:Type></tt:Position><tt:TextString><tt:Type>Plain"
         "</tt:Type><tt:PlainText>text0</tt:PlainText></tt:TextString></trt:OSD></trt:SetOSD>",
         "200 OK"},
        {"delete a text display", "<trt:DeleteOSD><trt:OSDToken>00303</trt:OSDToken></trt:DeleteOSD>", "200 OK"},
        {"delete it again", "<trt:DeleteOSD><trt:OSDToken>00303</trt:OSDToken></trt:DeleteOSD>", "ter:NoConfig"},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszName);
        strRsp = Serve(st.strBody);
        EXPECT_TRUE(Has(strRsp, st.pszExpect)) << strRsp;
    }
    // Taken after the last Serve, because the peer needs the same mutex to answer.
    std::lock_guard lk(m_pConf->m_mtx);
    const CONF_CHL_S &c = m_pConf->m_mapConf[3];
    // The text that found no free slot became the channel's name, and the name display was
    // switched on with it.
    EXPECT_STREQ("renamed", c.szName);
    EXPECT_EQ(1u, c.stNameOsd.u32Enable);
    // The lower right corner asked for display 2, which is text slot 0.
    EXPECT_EQ(10000u, c.astText[0].u32X);
    EXPECT_EQ(10000u, c.astText[0].u32Y);
    EXPECT_STREQ("fourth", c.astText[3].szText);
    // Deleting clears the enable word and leaves the text in its slot. Whether a slot is free must
    // therefore be judged by the enable word and not by the text.
    EXPECT_EQ(0u, c.astText[1].u32Enable);
    EXPECT_STREQ("text1", c.astText[1].szText);
    /* The date-and-time display's carried word went back unchanged. */
    EXPECT_EQ(77u, c.stTime.u32Carried);
}

TEST_F(OnsMediaEnv, OsdOptionsListTheCameraFormats)
{
    Camera(3);
    const std::string strRsp =
        Serve("<trt:GetOSDOptions><trt:ConfigurationToken>00300</trt:ConfigurationToken></trt:GetOSDOptions>");
    // All 8 displays of the camera, of which 7 may be plain text.
    EXPECT_TRUE(Has(strRsp, "Total=\"8\"")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "PlainText=\"7\"")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "<tt:DateFormat>yyyy-MM-dd</tt:DateFormat><tt:DateFormat>dd/MM/yyyy</tt:DateFormat>")) << strRsp;
    // This text is accepted on input but is not among the two formats whose bits the camera has
    // set.
    EXPECT_FALSE(Has(strRsp, "yyyy dd MMMM")) << strRsp;
    // Either order of the two time formats will do, but both must be there, side by side.
    EXPECT_TRUE(Has(strRsp, "<tt:TimeFormat>HH:mm:ss</tt:TimeFormat><tt:TimeFormat>hh:mm:ss tt</tt:TimeFormat>") ||
                Has(strRsp, "<tt:TimeFormat>hh:mm:ss tt</tt:TimeFormat><tt:TimeFormat>HH:mm:ss</tt:TimeFormat>"))
        << strRsp;
}

TEST_F(OnsMediaEnv, ReceiverByTokenAndItsRefusals)
{
    std::string strRsp = Serve("<trv:GetReceiver><trv:ReceiverToken>xReceiverToken3</trv:ReceiverToken></trv:GetReceiver>");
    // The token comes back as the client wrote it, prefix included, and number 3 means channel 4.
    // No camera needs to be online for this.
    EXPECT_TRUE(Has(strRsp, "<tt:Token>xReceiverToken3</tt:Token>")) << strRsp;
    EXPECT_TRUE(Has(strRsp, "/unicast/c4/s0/live")) << strRsp;
    strRsp = Serve("<trv:GetReceiver><trv:ReceiverToken>Receiver3</trv:ReceiverToken></trv:GetReceiver>");
    EXPECT_TRUE(Has(strRsp, "Argument Value")) << strRsp;
}

/* ---- The recorder as a backup server's host ------------------------------------------ */

/* 1 analog and 15 camera channels, the camera records of "rm" readable. */
class OnsHostBoard : public OnsMediaEnv {
protected:
    uint32_t Digital() const override { return 15; }
    void MoreDescs() override
    {
        // These records hold the cameras' names, addresses and serial numbers. The test writes
        // them with Cfg_Set, so they have to be registered before the fixture starts the platform.
        uint32_t u32Num = 0;
        const CFG_DESC_S *pastDesc = RM_CfgDescs(&u32Num);
        ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
    }
    static std::vector<std::string> All(const std::string &strHay, const std::string &strPattern)
    {
        std::vector<std::string> vec;
        // The result is the first group of each match, so the pattern must have one.
        const std::regex re(strPattern);
        for (std::sregex_iterator it(strHay.begin(), strHay.end(), re), end; it != end; ++it)
            vec.push_back((*it)[1]);
        return vec;
    }
    /* The item of one channel in an answer. */
    static std::string Item(const std::string &strRsp, const std::string &strToken)
    {
        // The "<" behind the token keeps the search from accepting a longer token with the same
        // start. The piece begins at the token and ends with the channel, so a check on it cannot
        // be met by another channel's data. An unknown token gives an empty string.
        const size_t ulAt = strRsp.find("<tplt:VideoSourceToken>" + strToken + "<");
        if (ulAt == std::string::npos)
            return "";
        return strRsp.substr(ulAt, strRsp.find("</tpl:Channel>", ulAt) - ulAt);
    }
};

TEST_F(OnsHostBoard, ChannelBasicInfoAnswersTheChannelsThatResolveInChannelOrder)
{
    /* nothing online: no channel to answer */
    EXPECT_TRUE(Has(Serve("<tpl:GetChannelBasicInfo/>"), "ter:Action"));

    // Brought online out of order, so that the ascending answer shows sorting. One analog channel
    // stands in front, hence the global number minus 1.
    for (uint8_t u8Global : {12, 3, 7}) {
        Camera(u8Global);
        Event(64, Ipc(static_cast<uint8_t>(u8Global - 1), u8Global));
    }
    /* channel 3: every record; channel 7: an IPv6 camera; channel 12: only
     * the text "oag_ctrl" keeps */
    CFG_CHL_NAME_S stName{};
    stName.stResCode = Ipc(2, 3);
    snprintf(stName.szName, sizeof(stName.szName), "Gate");
    ASSERT_EQ(0u, Cfg_Set(CFG_CHL_NAME_CMD, &stName));
    CFG_IPC_INFO_S stIpc{};
    stIpc.stResCode = Ipc(2, 3);
    stIpc.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    ASSERT_EQ(1, inet_pton(AF_INET, "192.0.2.33", stIpc.stAddr.au8Addr));
    // Chosen with a leading zero byte and hex letters: the answer must keep the zeros and use
    // small letters without separators.
    const uint8_t au8Mac[] = {0x00, 0x12, 0xAB, 0xCD, 0xEF, 0x01};
    memcpy(stIpc.au8Mac, au8Mac, sizeof(au8Mac));
    ASSERT_EQ(0u, Cfg_Set(CFG_IPC_INFO_CMD, &stIpc));
    CFG_IPC_SERIAL_NUM_S stSerial{};
    stSerial.stResCode = Ipc(2, 3);
    snprintf(stSerial.szSerialNum, sizeof(stSerial.szSerialNum), "SN0003");
    ASSERT_EQ(0u, Cfg_Set(CFG_IPC_SERIAL_NUM_CMD, &stSerial));
    // Channel 7 gets an address but no serial number, and its item must then leave that element
    // out.
    CFG_IPC_INFO_S stIpc6{};
    stIpc6.stResCode = Ipc(6, 7);
    stIpc6.stAddr.u16Family = BP_ADDR_FAMILY_IPV6;
    ASSERT_EQ(1, inet_pton(AF_INET6, "2001:db8::7", stIpc6.stAddr.au8Addr));
    ASSERT_EQ(0u, Cfg_Set(CFG_IPC_INFO_CMD, &stIpc6));
    {
        std::lock_guard lk(m_pCtrl->m_mtx);
        // Channels 3 and 7 have no entry here, so the peer refuses their texts. Their items are
        // still given, without the extension.
        m_pCtrl->m_mapChlText[12] = "lobby camera";
    }

    const std::string strRsp = Serve("<tpl:GetChannelBasicInfo/>");
    // All three cameras appear, since any one of the sources is enough for an item, and they stand
    // in channel order.
    EXPECT_EQ((std::vector<std::string>{"00300", "00700", "01200"}), All(strRsp, "<tplt:VideoSourceToken>([^<]*)<"))
        << strRsp;
    const std::string str3 = Item(strRsp, "00300");
    EXPECT_TRUE(Has(str3, "<tplt:Name>Gate</tplt:Name>")) << str3;
    EXPECT_TRUE(Has(str3, "<tplt:MAC>0012abcdef01</tplt:MAC>")) << str3;
    EXPECT_TRUE(Has(str3, "<tt:Type>IPv4</tt:Type><tt:IPv4Address>192.0.2.33</tt:IPv4Address>")) << str3;
    EXPECT_TRUE(Has(str3, "<tplt:SerialNumber>SN0003</tplt:SerialNumber>")) << str3;
    EXPECT_FALSE(Has(str3, "<tplt:Extension>")) << str3;
    const std::string str7 = Item(strRsp, "00700");
    EXPECT_TRUE(Has(str7, "<tt:Type>IPv6</tt:Type><tt:IPv6Address>2001:db8::7</tt:IPv6Address>")) << str7;
    EXPECT_FALSE(Has(str7, "<tplt:SerialNumber>")) << str7;
    const std::string str12 = Item(strRsp, "01200");
    EXPECT_TRUE(Has(str12, "<tplt:Extension><tplt:Text>lobby camera</tplt:Text></tplt:Extension>")) << str12;
    // Nothing was stored about this camera's address, and no empty element may stand in for it.
    EXPECT_FALSE(Has(str12, "<tplt:Address>")) << str12;

    /* one channel by its token; a token no channel has */
    const std::string strOne =
        Serve("<tpl:GetChannelBasicInfo><tpl:VideoSourceToken>00700</tpl:VideoSourceToken></tpl:GetChannelBasicInfo>");
    EXPECT_EQ(std::vector<std::string>{"00700"}, All(strOne, "<tplt:VideoSourceToken>([^<]*)<")) << strOne;
    // Channel 5 exists on this board but no camera of it came online, so its token is refused.
    EXPECT_TRUE(Has(Serve("<tpl:GetChannelBasicInfo><tpl:VideoSourceToken>00500</tpl:VideoSourceToken>"
                          "</tpl:GetChannelBasicInfo>"),
                    "ter:NoConfig"));
}

} // namespace
