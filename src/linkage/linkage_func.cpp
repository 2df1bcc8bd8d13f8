/*
 * The action road of the linkage module: an alarm start runs the actions
 * of its source's rule in a fixed order (monitor, buzzer, e-mail, PTZ,
 * alarm output, record, snapshot, pop-up) and remembers in a status node
 * what must be undone; the alarm's end undoes record, snapshot, alarm
 * output, buzzer and monitor from that node without reading the rule
 * again. Also the guard-agent notice, channels deleted and cameras
 * (re)added while a linkage runs.
 */
#include <bit>
#include <cstring>
#include <new>

#include "platform/drv/drv.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_optlog.h"
#include "src/frame/led_func.h"
#include "src/linkage/linkage_internal.h"
#include "src/rm/rm_func.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// LINK_AlarmEvent passes this to BP_Ability_Get; the "ga" notice goes out when that call returns 0
// and the value it reads is 1.
constexpr uint32_t kGaAbility = 3;
constexpr uint16_t kPtzPresetCall = 0x0602;
constexpr uint16_t kPtzCruise = 0x1001;
constexpr uint16_t kPtzTrack = 0x0F01;

/* A sender's codec object and the request it encoded, both freed at the
 * end of the scope. */
template <class T>
struct LinkReq {
    VMP_OBJ_PTR<T> p;
    explicit LinkReq(T *pst) : p(pst) {}
    ~LinkReq()
    {
        // The destructor body runs before the member p is destroyed, so the request can still be
        // reached through the object here. Both pointers are tested because a sender may leave
        // early, after a failed create or before a request exists.
        if (p != nullptr && p->pstReqMsg != nullptr)
            BP_FreeMsgData(p->pstReqMsg);
    }
    // A copy would hand the same request buffer to BP_FreeMsgData twice.
    LinkReq(const LinkReq &) = delete;
    LinkReq &operator=(const LinkReq &) = delete;
};

uint32_t LinkModId() { return g_pstLink->stMod.u32ModId; }
uint32_t LinkHmod() { return g_pstLink->stMod.hModHandle; }

uint32_t LookUp(const char *pszName, uint32_t *pu32Id) { return BP_GetModuleID(LinkHmod(), pszName, pu32Id); }

/* Header (the running sequence number, counted on unless bKeepSeq) and
 * send. */
uint32_t SendReq(uint16_t u16Cmd, uint32_t u32Dst, VMP_MSG_OBJ_S *pstObj, bool bKeepSeq = false)
{
    // The object must have been through VMP_Encode_Req before it comes here, since pstReqMsg is
    // what gets sent. The buffer stays with the caller, whose LinkReq frees it after the send.
    LINK_CTRL_S &c = LinkCtrl();
    VMP_SetReqMsgHead(u16Cmd, c.u32ReqSeq, LinkModId(), u32Dst, LinkHmod(), pstObj);
    // The number is used up before the result of the send is known, so a failed send leaves a gap
    // in the sequence. With bKeepSeq the next request carries the same number again.
    if (!bKeepSeq)
        c.u32ReqSeq++;
    return BP_SendAsyncMsg(LinkHmod(), u32Dst, pstObj->pstReqMsg);
}

// A bytewise compare: every field counts, and so would any padding. A status node is found again
// only by a code that equals the stored one in each byte.
bool SameCode(const VMP_RES_CODE_S &a, const VMP_RES_CODE_S &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

void SetChl(std::vector<uint32_t> &vec, uint32_t u32Chl, bool bOn)
{
    // Channels count from 1: channel 33 gives word 1, bit 0. Channel 0 wraps to a huge word index
    // in the unsigned subtraction and is dropped by the range test below, as is a channel beyond
    // the set.
    const uint32_t u32Word = (u32Chl - 1) / 32;
    if (u32Word >= vec.size())
        return;
    const uint32_t u32Bit = 1u << ((u32Chl - 1) % 32);
    vec[u32Word] = bOn ? (vec[u32Word] | u32Bit) : (vec[u32Word] & ~u32Bit);
}

/* ---- Guard-agent notice ---- */

/* bGrab: the notice with snapshot channels (its own log texts). */
uint32_t GaMsgSend(const ALARM_EVENT_S &e, uint32_t u32Time, const std::vector<VMP_RES_CODE_S> &vecChl, bool bGrab)
{
    auto fnSendFail = [bGrab](uint32_t u32Code) {
        if (bGrab)
            LINK_LOG(BP_LOG_ERROR, u32Code, "[err:%u]Failed to send ga grab msg.", u32Code);
        else
            LINK_LOG(BP_LOG_ERROR, u32Code, "[err:%u]Failed to send alarm msg to ga.", u32Code);
    };
    // Returns the first error code after logging it; both callers log it once more with their own
    // text and carry on, so a missing "ga" module does not hold up the linkage.
    uint32_t u32Dst = 0;
    uint32_t u32Ret = LookUp("ga", &u32Dst);
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to get module id.", u32Ret);
        return u32Ret;
    }
    LinkReq<VMP_NOTIFY_GA_GRAB_PIC_INNER_MSG_S> stReq(VMP_CreateNotifyGaGrabPicInnerMsg(LinkModId(), nullptr, nullptr));
    if (stReq.p == nullptr) {
        LINK_LOG(BP_LOG_ERROR, LINK_E_CODEC, "Failed to creat ga grab msg.");
        return LINK_E_CODEC;
    }
    // The count is set before VMP_Encode_Req and the bodies are filled after it. The other senders
    // with counts or presence flags keep the same order; a count changed after the encoding would
    // no longer match the encoded request.
    stReq.p->stSnapChannels.SetCount(static_cast<uint32_t>(vecChl.size()));
    if ((u32Ret = VMP_Encode_Req(stReq.p.get())) != 0) {
        fnSendFail(u32Ret);
        return u32Ret;
    }
    *stReq.p->stResCode.Body() = e.stResCode;
    VMP_ALARM_TYPE_TIME_S *pstAlarm = stReq.p->stAlarm.Body();
    pstAlarm->u16AlarmType = e.u16AlarmType;
    pstAlarm->u32Time = u32Time;
    for (uint32_t i = 0; i < vecChl.size(); i++)
        *stReq.p->stSnapChannels.At(i) = vecChl[i];
    if ((u32Ret = SendReq(VMP_MSG_NOTIFY_GA_GRAB_PIC_INNER, u32Dst, stReq.p.get())) != 0)
        fnSendFail(u32Ret);
    return u32Ret;
}

void SendAlarmMsg2Ga(const ALARM_EVENT_S &e, uint32_t u32Time)
{
    const uint32_t u32Ret = GaMsgSend(e, u32Time, {}, false);
    if (u32Ret != 0)
        LINK_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to send alarm msg to Ga.", u32Ret);
}

/* A rule with the snapshot bit: the notice carries its snapshot channels.
 * With an empty set the plain notice still goes, so every start reaches
 * the guard agent. */
void ActGaGrab(const ALARM_EVENT_S &e, uint32_t u32Time, const LINK_RULE_S &stRule)
{
    LINK_STATUS_NODE_S *pstNode = LINK_GetStatusNode(e.u16AlarmType, e.u32Serial, e.stResCode);
    if (pstNode == nullptr) {
        LINK_LOG(BP_LOG_ERROR, BP_E_NOMEM, "pstLinkActStatus is NULL.");
        return;
    }
    // The set is copied into the node before anything is sent, because GrabResume walks vecGrabChl
    // at the alarm's end. When ActGrab runs later for the same start, it assigns the set again
    // from the rule it was given.
    pstNode->vecGrabChl.assign(stRule.pu32SnapChlMap, stRule.pu32SnapChlMap + stRule.u32ChlWords);
    std::vector<VMP_RES_CODE_S> vecChl;
    for (uint32_t n : LINK_SetChannels(stRule.pu32SnapChlMap, stRule.u32ChlWords)) {
        vecChl.push_back(LINK_ChlCode(n));
        LINK_LOG(BP_LOG_DETAIL, 0, "Ga Grab linkage chl:%u.", vecChl.back().u8ChlID);
    }
    if (vecChl.empty()) {
        SendAlarmMsg2Ga(e, u32Time);
        return;
    }
    const uint32_t u32Ret = GaMsgSend(e, u32Time, vecChl, true);
    if (u32Ret != 0)
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Send msg to Ga failed(%u).", u32Ret);
}

void SendAlarm2Ga(const ALARM_EVENT_S &e, uint32_t u32Time)
{
    // Types above the offset are alarm ends. They have no snapshot rule to look up and go straight
    // to the plain notice at the bottom, as does a start whose rule cannot be read or lacks the
    // snapshot bit.
    if (e.u16AlarmType <= ALARM_TYPE_END_OFFSET) {
        LINK_RULE_BUF stRule;
        // The key is asked for with bGa true, which matters for type 203: here its rule is looked
        // up under the alarm's own source, while ActStart reads it under the device code.
        if (stRule.InitResult() == 0 &&
            stRule.Read(LINK_RuleKey(e.stResCode, e.u16AlarmType, true), e.u16AlarmType) == 0 &&
            (stRule.Rule().u16ActFlag & LINK_ACT_SNAP) != 0) {
            ActGaGrab(e, u32Time, stRule.Rule());
            return;
        }
    }
    SendAlarmMsg2Ga(e, u32Time);
}

/* ---- The actions ---- */

void ActMonitor(const ALARM_EVENT_S &e, const LINK_RULE_S &stRule)
{
    // The node is fetched before the message goes out, so that running out of memory stops the
    // action while there is still nothing to undo.
    LINK_STATUS_NODE_S *pstNode = LINK_GetStatusNode(e.u16AlarmType, e.u32Serial, e.stResCode);
    if (pstNode == nullptr) {
        LINK_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No Memory.");
        return;
    }
    std::vector<VMP_RES_CODE_S> vecChl;
    for (uint32_t n : LINK_SetChannels(stRule.pu32MonitorChlMap, stRule.u32ChlWords))
        vecChl.push_back(LINK_ChlCode(n));
    // One state of 1 goes with each channel; MonitorResume sends the same list with 0. If the send
    // fails the node stays as it was. A missing "mmi" module counts as success, so the node is
    // marked in that case too.
    if (LINK_MonMsgSend(e.u32Serial, vecChl, std::vector<uint32_t>(vecChl.size(), 1)) != 0)
        return;
    pstNode->u32Seq = e.u32Serial;
    pstNode->u32MonitorFlag = 1;
    pstNode->vecMonChl.assign(stRule.pu32MonitorChlMap, stRule.pu32MonitorChlMap + stRule.u32ChlWords);
}

template <size_t N>
void CopyText(char (&szDst)[N], const char *pszSrc, size_t ulSrcLen)
{
    // The length is bounded by both buffers, so the source needs no terminator. With N = 32 and a
    // 64-byte source field without a terminator, 31 characters are copied and the last byte ends
    // the string.
    const size_t ulLen = strnlen(pszSrc, std::min(ulSrcLen, N - 1));
    memcpy(szDst, pszSrc, ulLen);
    szDst[ulLen] = '\0';
}

bool IsAbnormalAlarm(uint32_t t)
{
    switch (t) {
    // The same nine types are looked up under the device code in LINK_RuleKey. They belong to no
    // channel, so ActEmail sends them without a channel name or label; a type added to one list
    // usually concerns the other.
    case 201: case 204: case 205: case 206: case 403: case 404: case 410: case 411: case 417:
        return true;
    default:
        return false;
    }
}

void ActEmail(const ALARM_EVENT_S &e, uint32_t u32Time)
{
    const VMP_RES_CODE_S &r = e.stResCode;
    const uint32_t t = e.u16AlarmType;
    CFG_DEV_BASIC_S stBasic{};
    // The mail is put together in full before a message is created. A failed read of the device
    // name, the serial number, the language or the channel name gives up the mail, not the
    // linkage: ActStart goes on with the next action.
    uint32_t u32Ret = Cfg_Get(CFG_DEV_BASIC_CMD, &stBasic);
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to get device basic cfg.", static_cast<unsigned long>(u32Ret));
        return;
    }
    DRV_SYS_BASIC_INFO_S stSn{};
    if ((u32Ret = DRV_SysCtl(DRV_SYS_GET_BASIC_INFO, &stSn, sizeof(stSn))) != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to get dev SN. ret is %d", static_cast<int>(u32Ret));
        return;
    }
    CFG_DEV_LANG_S stLang{};
    if ((u32Ret = Cfg_Get(CFG_DEV_LANG_CMD, &stLang)) != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to get device current lang");
        return;
    }
    // Zeroed at the start, so the fields that a branch below does not fill go out as empty text.
    VMP_EMAIL_ALARM_S stMail{};
    stMail.u16Language = stLang.u8LangId;
    stMail.u16AlarmType = static_cast<uint16_t>(t);
    stMail.u32AlarmTime = u32Time;
    CopyText(stMail.szDevName, stBasic.szDevName, sizeof(stBasic.szDevName));
    CopyText(stMail.szDevSerial, stSn.szSerialNo, sizeof(stSn.szSerialNo));
    if (IsAbnormalAlarm(t)) {
        LINK_LOG(BP_LOG_NOTICE, 0, "This is Abnormal Alarm!");
    } else if (t == ALARM_TYPE_ALARM_IN) {
        // The label names the input: local input 3 gives "A<-3", and input 1 of the camera with
        // mapping index 2 gives "D2<-1". A code that fits neither case leaves the label empty.
        if (r.u8ResType == CORE_RES_ALARM_IN && r.u8DevType == CORE_DEV_TYPE_LOCAL)
            (void)BP_snprintf(stMail.szChlLabel, sizeof(stMail.szChlLabel), "A<-%u", r.u8ChlID);
        else if (r.u8ResType == CORE_RES_ALARM_IN && r.u8DevType == CORE_DEV_TYPE_IPC)
            (void)BP_snprintf(stMail.szChlLabel, sizeof(stMail.szChlLabel), "D%u<-%u", r.u8MappingChlIndex, r.u8ChlID);
    } else {
        // The remaining types belong to a channel: its configured name is looked up by the alarm's
        // code, and the label holds the mapping index, "A4" for a local channel and "D4" for a
        // camera.
        CFG_CHL_NAME_S stName{};
        stName.stResCode = r;
        if ((u32Ret = Cfg_Get(CFG_CHL_NAME_CMD, &stName)) != 0) {
            LINK_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to get channel name.", static_cast<unsigned long>(u32Ret));
            return;
        }
        CopyText(stMail.szChlName, stName.szName, sizeof(stName.szName));
        if (r.u8DevType == CORE_DEV_TYPE_LOCAL)
            (void)BP_snprintf(stMail.szChlLabel, sizeof(stMail.szChlLabel), "A%u", r.u8MappingChlIndex);
        else if (r.u8DevType == CORE_DEV_TYPE_IPC)
            (void)BP_snprintf(stMail.szChlLabel, sizeof(stMail.szChlLabel), "D%u", r.u8MappingChlIndex);
    }

    uint32_t u32Dst = 0;
    // Adds one general line after the specific one, so each failure from here on is logged twice.
    auto fnFail = [](uint32_t u32Code) {
        LINK_LOG(BP_LOG_ERROR, u32Code, "[err:%lu]Failed to Send Link Upload Email.", static_cast<unsigned long>(u32Code));
    };
    if ((u32Ret = LookUp("net", &u32Dst)) != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "[err:%ld]Failed to get module id.", static_cast<long>(u32Ret));
        return fnFail(u32Ret);
    }
    LinkReq<VMP_EMAIL_ALARM_UPLOAD_INNER_MSG_S> stReq(VMP_CreateEmailAlarmUploadInnerMsg(LinkModId(), nullptr, nullptr));
    if (stReq.p == nullptr) {
        LINK_LOG(BP_LOG_ERROR, LINK_E_CODEC, "Failed to creat AlarmEmailUpload cmd msg.");
        return fnFail(LINK_E_CODEC);
    }
    if ((u32Ret = VMP_Encode_Req(stReq.p.get())) != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to Encode Req.", static_cast<unsigned long>(u32Ret));
        return fnFail(u32Ret);
    }
    *stReq.p->stAlarm.Body() = stMail;
    *stReq.p->stResCode.Body() = r;
    if ((u32Ret = SendReq(VMP_MSG_EMAIL_ALARM_UPLOAD_INNER, u32Dst, stReq.p.get())) != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to send Email Alarm Upload cmd msg.",
                 static_cast<unsigned long>(u32Ret));
        fnFail(u32Ret);
    }
}

uint32_t PtzMsgSend(const VMP_RES_CODE_S &stChl, uint8_t u8Act, uint8_t u8No)
{
    uint16_t u16Cmd = 0;
    // The action is turned into a command before any lookup, so an action type outside these three
    // is refused with BP_E_PARAM and no message is created.
    switch (u8Act) {
    case LINK_PTZ_PRESET: u16Cmd = kPtzPresetCall; break;
    case LINK_PTZ_CRUISE: u16Cmd = kPtzCruise; break;
    case LINK_PTZ_TRACK: u16Cmd = kPtzTrack; break;
    default:
        LINK_LOG(BP_LOG_ERROR, BP_E_PARAM, "[err:%lu]Failed to send ptz cmd msg.", static_cast<unsigned long>(BP_E_PARAM));
        return BP_E_PARAM;
    }
    uint32_t u32Dst = 0;
    uint32_t u32Ret = LookUp("ptz", &u32Dst);
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "[err:%ld]Failed to get module id.", static_cast<long>(u32Ret));
        return u32Ret;
    }
    LinkReq<VMP_PTZ_COMMAND_MSG_S> stReq(VMP_CreatePtzCommandMsg(LinkModId(), nullptr, nullptr));
    if (stReq.p == nullptr) {
        LINK_LOG(BP_LOG_ERROR, LINK_E_CODEC, "Failed to creat ptz cmd msg.");
        return LINK_E_CODEC;
    }
    if ((u32Ret = VMP_Encode_Req(stReq.p.get())) == 0) {
        *stReq.p->stResCode.Body() = stChl;
        stReq.p->stPtzCmd.Body()->u16Cmd = u16Cmd;
        stReq.p->stPtzCmd.Body()->u8Param1 = u8No;
        u32Ret = SendReq(VMP_MSG_PTZ_COMMAND, u32Dst, stReq.p.get());
    }
    if (u32Ret != 0)
        LINK_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to send ptz cmd msg.", static_cast<unsigned long>(u32Ret));
    return u32Ret;
}

void ActPtz(const LINK_RULE_S &stRule)
{
    // All three arrays are needed: the set picks the channels, the other two say what each one
    // does.
    if (stRule.pu32PtzChlMap == nullptr || stRule.pu8PtzActType == nullptr || stRule.pu8PtzActNo == nullptr)
        return;
    // Action type and number are kept per channel, counted from 0, so channel 5 uses entry 4. A
    // failed send does not stop the channels after it. Nothing goes into the status node, because
    // ActEnd does not undo PTZ.
    for (uint32_t n : LINK_SetChannels(stRule.pu32PtzChlMap, stRule.u32ChlWords)) {
        const VMP_RES_CODE_S stChl = LINK_ChlCode(n);
        if (!LINK_ChlPresent(stChl)) {
            LINK_LOG(BP_LOG_NOTICE, 0, "Channel is not added.");
            continue;
        }
        (void)PtzMsgSend(stChl, stRule.pu8PtzActType[n - 1], stRule.pu8PtzActNo[n - 1]);
    }
}

/* The outputs of a local mask and camera bytes: local output 8b + j + 1,
 * then output j of camera channel i + 1. bCheck leaves out the cameras
 * whose channel is not registered. */
std::vector<VMP_RES_CODE_S> ListOutputs(const std::vector<uint8_t> &vecLocal, const std::vector<uint8_t> &vecIpc,
                                        bool bCheck, std::vector<uint8_t> *pvecLocalOut,
                                        std::vector<uint8_t> *pvecIpcOut)
{
    std::vector<VMP_RES_CODE_S> vecOut;
    // Bits are taken from the lowest up: byte 1 with value 0x05 gives local outputs 9 and 11. The
    // output vectors, when given, must be at least as long as the input ones, since they are
    // indexed with the same b and i.
    for (uint32_t b = 0; b < vecLocal.size(); b++)
        for (uint32_t j = 0; j < 8; j++)
            if ((vecLocal[b] >> j & 1u) != 0) {
                VMP_RES_CODE_S st{};
                CORE_GetAlarmOutResCode(8 * b + j + 1, &st);
                vecOut.push_back(st);
                if (pvecLocalOut != nullptr)
                    (*pvecLocalOut)[b] |= static_cast<uint8_t>(1u << j);
            }
    // The smaller of the camera count and the vector length bounds the loop, so neither a short
    // vector is overrun nor a camera beyond the device's number is asked for.
    const uint32_t u32D = std::min<uint32_t>(DEV_GET_DCHANN_NUM(), static_cast<uint32_t>(vecIpc.size()));
    for (uint32_t i = 0; i < u32D; i++) {
        if (vecIpc[i] == 0)
            continue;
        if (bCheck) {
            // RM_IsDevAdded is asked about the channel, not the output, so the code is made for
            // output 1 of the camera and then turned into its channel code. A camera that is
            // skipped here does not enter pvecIpcOut either.
            VMP_RES_CODE_S stChl{};
            CORE_GetIpcAlarmOutResCode(i + 1, 1, &stChl);
            CORE_FillIpcChlResCode(&stChl);
            if (RM_IsDevAdded(&stChl) == 0) {
                LINK_LOG(BP_LOG_NOTICE, 0, "[err:]Channel is not online.");
                continue;
            }
        }
        // One byte holds the eight outputs of one camera: vecIpc[2] = 0x03 gives outputs 1 and 2
        // of camera channel 3.
        for (uint32_t j = 1; j <= 8; j++)
            if ((vecIpc[i] >> (j - 1) & 1u) != 0) {
                VMP_RES_CODE_S st{};
                CORE_GetIpcAlarmOutResCode(i + 1, j, &st);
                vecOut.push_back(st);
                if (pvecIpcOut != nullptr)
                    (*pvecIpcOut)[i] |= static_cast<uint8_t>(1u << (j - 1));
            }
    }
    return vecOut;
}

void ActAmOut(const ALARM_EVENT_S &e, const LINK_RULE_S &stRule)
{
    LINK_STATUS_NODE_S *pstNode = LINK_GetStatusNode(e.u16AlarmType, e.u32Serial, e.stResCode);
    if (pstNode == nullptr || stRule.pu8AlarmOutMap == nullptr || stRule.pu8IpcAlarmOutMap == nullptr)
        return;
    const std::vector<uint8_t> vecLocal(stRule.pu8AlarmOutMap, stRule.pu8AlarmOutMap + stRule.u32AlarmOutBytes);
    // The rule keeps one byte per channel bit, which makes 32 bytes for each word of the channel
    // sets.
    const std::vector<uint8_t> vecIpc(stRule.pu8IpcAlarmOutMap, stRule.pu8IpcAlarmOutMap + 32u * stRule.u32ChlWords);
    std::vector<uint8_t> vecLocalNew(pstNode->vecLocalOut.size(), 0);
    std::vector<uint8_t> vecIpcNew(pstNode->vecIpcOut.size(), 0);
    // Each result vector grows to the longer of the node's and the rule's length, because
    // ListOutputs indexes it with the rule's positions. Both start as zeros, so they end up
    // holding just the outputs of this start.
    vecLocalNew.resize(std::max(vecLocalNew.size(), vecLocal.size()));
    vecIpcNew.resize(std::max(vecIpcNew.size(), vecIpc.size()));
    const std::vector<VMP_RES_CODE_S> vecOut = ListOutputs(vecLocal, vecIpc, true, &vecLocalNew, &vecIpcNew);
    if (vecOut.empty())
        return;
    // The node takes over the new sets only once the message is out; after a failure it still
    // describes the outputs switched on before.
    if (LINK_AmOutMsgSend(e.u16AlarmType, vecOut) != 0)
        return;
    pstNode->vecLocalOut = vecLocalNew;
    pstNode->vecIpcOut = vecIpcNew;
}

void ActStor(const ALARM_EVENT_S &e, const LINK_RULE_S &stRule)
{
    if (stRule.pu32RecChlMap == nullptr)
        return;
    LINK_STATUS_NODE_S *pstNode = LINK_GetStatusNode(e.u16AlarmType, e.u32Serial, e.stResCode);
    if (pstNode == nullptr)
        return;
    for (uint32_t n : LINK_SetChannels(stRule.pu32RecChlMap, stRule.u32ChlWords)) {
        const VMP_RES_CODE_S stChl = LINK_ChlCode(n);
        if (!LINK_ChlPresent(stChl)) {
            LINK_LOG(BP_LOG_NOTICE, 0, "Channel is not added.");
            continue;
        }
        LINK_LOG(BP_LOG_DETAIL, 0, "LINK_STOR_Rescode_u8ChlID[%u], LINK_STOR_AlarmType[%u]", stChl.u8ChlID,
                 pstNode->u16AlarmType);
        // The extra data of the alarm goes along with the start; the stop in StorResume sends
        // none. A bit is set in vecStorChl only for a channel whose message was sent, so the undo
        // and LINK_ProcIpcAdd leave out skipped and failed channels.
        const uint32_t u32Ret =
            LINK_StorMsgSend(e.stResCode, 1, pstNode->u16AlarmType, stChl, e.u32ExtLen, e.pExtData);
        if (u32Ret == 0)
            SetChl(pstNode->vecStorChl, n, true);
        else
            LINK_LOG(BP_LOG_DETAIL, u32Ret, "__LINK_Stor_Msg_Send[Act_Stor] failed, err=%u", u32Ret);
    }
    // The flag says that a record linkage is running, even if no channel could be started.
    // LINK_ProcIpcAdd tests it together with the channel's bit.
    pstNode->u32Seq = e.u32Serial;
    pstNode->u16StorFlag = 1;
}

uint32_t GrabMsgSend(uint16_t u16Start, uint16_t u16Type, const VMP_RES_CODE_S &stChl)
{
    // Kind 0 means that the type has no snapshot kind. LINK_GrabKind knows types 1, 2, 4 and 5, so
    // a snapshot action on another type ends here with BP_E_GENERAL, for the start as well as the
    // stop.
    const uint16_t u16Kind = LINK_GrabKind(u16Type);
    if (u16Kind == 0) {
        LINK_LOG(BP_LOG_ERROR, BP_E_GENERAL, "pstIEGrabCtrl->u16AlarmType=%d.", static_cast<int>(u16Type));
        LINK_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%lu]Failed to send record ctrl msg.",
                 static_cast<unsigned long>(BP_E_GENERAL));
        return BP_E_GENERAL;
    }
    uint32_t u32Dst = 0;
    uint32_t u32Ret = LookUp("snap", &u32Dst);
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to get module id.", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    LinkReq<VMP_PIC_GRAB_CTRL_MSG_S> stReq(VMP_CreatePicGrabCtrlMsg(LinkModId(), nullptr, nullptr));
    if (stReq.p == nullptr) {
        LINK_LOG(BP_LOG_ERROR, LINK_E_CODEC, "Failed to creat record ctrl msg.");
        return LINK_E_CODEC;
    }
    if ((u32Ret = VMP_Encode_Req(stReq.p.get())) == 0) {
        *stReq.p->stResCode.Body() = stChl;
        *stReq.p->stGrabCtrl.Body() = VMP_GRAB_CTRL_S{u16Kind, u16Start};
        u32Ret = SendReq(VMP_MSG_PIC_GRAB_CTRL, u32Dst, stReq.p.get());
    }
    if (u32Ret != 0)
        LINK_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to send record ctrl msg.", static_cast<unsigned long>(u32Ret));
    return u32Ret;
}

void ActGrab(const ALARM_EVENT_S &e, const LINK_RULE_S &stRule)
{
    LINK_STATUS_NODE_S *pstNode = LINK_GetStatusNode(e.u16AlarmType, e.u32Serial, e.stResCode);
    if (pstNode == nullptr || stRule.pu32SnapChlMap == nullptr) {
        LINK_LOG(BP_LOG_ERROR, BP_E_NOMEM, "pstLinkActStatus is NULL.");
        return;
    }
    // Unlike the record set, this is the rule's whole set, stored before the sends. GrabResume
    // therefore sends a stop to every channel of the rule, whether or not its start went out.
    pstNode->vecGrabChl.assign(stRule.pu32SnapChlMap, stRule.pu32SnapChlMap + stRule.u32ChlWords);
    for (uint32_t n : LINK_SetChannels(stRule.pu32SnapChlMap, stRule.u32ChlWords)) {
        const VMP_RES_CODE_S stChl = LINK_ChlCode(n);
        if (LINK_ChlPresent(stChl))
            (void)GrabMsgSend(1, pstNode->u16AlarmType, stChl);
        else
            LINK_LOG(BP_LOG_NOTICE, 0, "Channel is not added.");
    }
    pstNode->u32Seq = e.u32Serial;
    pstNode->u32GrabFlag = 1;
}

void PopWindowSend()
{
    uint32_t u32Dst = 0;
    uint32_t u32Ret = LookUp("mmi", &u32Dst);
    if (u32Ret != 0) {
        /* The local display runs outside this process where it runs at all. */
        LINK_LOG(BP_LOG_NOTICE, u32Ret, "Failed to get %s module id.", "mmi");
        return;
    }
    LinkReq<VMP_POP_WINDOW_MSG_S> stReq(VMP_CreatePopWindowMsg(LinkModId(), nullptr, nullptr));
    if (stReq.p == nullptr || VMP_Encode_Req(stReq.p.get()) != 0) {
        LINK_LOG(BP_LOG_ERROR, LINK_E_CODEC, "Failed to create VMP msg.");
        return;
    }
    // The pop-up is sent with the current sequence number and does not use it up, so the next
    // request carries that number too. No trace of it is left in the status node, as there is
    // nothing to undo at the end.
    if ((u32Ret = SendReq(VMP_MSG_POP_WINDOW, u32Dst, stReq.p.get(), true)) != 0)
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to send VMP msg.");
}

/* ---- The undo ---- */

void StorResume(LINK_STATUS_NODE_S &stNode)
{
    // LINK_SetChannels returns a list of its own, so bits can be cleared in the set while the loop
    // runs. A channel whose stop fails keeps its bit. The type sent is the node's start type, so
    // start and stop get the same record kind.
    for (uint32_t n : LINK_SetChannels(stNode.vecStorChl.data(), static_cast<uint32_t>(stNode.vecStorChl.size()))) {
        const VMP_RES_CODE_S stChl = LINK_ChlCode(n);
        LINK_LOG(BP_LOG_DETAIL, 0, "LINK_STOR_RESUME_Rescode_u8ChlID[%u], LINK_STOR_RESUME_AlarmType[%u]", stChl.u8ChlID,
                 stNode.u16AlarmType);
        const uint32_t u32Ret = LINK_StorMsgSend(stNode.stResCode, 0, stNode.u16AlarmType, stChl, 0, nullptr);
        if (u32Ret == 0)
            SetChl(stNode.vecStorChl, n, false);
        else
            LINK_LOG(BP_LOG_DETAIL, u32Ret, "__LINK_Stor_Msg_Send[Act_StorResume] failed, err=%u", u32Ret);
    }
}

void GrabResume(LINK_STATUS_NODE_S *pstNode, const ALARM_EVENT_S &e)
{
    if (pstNode == nullptr)
        return;
    // The node's start type is used, not the type of the end event: LINK_GrabKind has no entry for
    // end types and would refuse them. The set itself stays in the node until the next start
    // assigns it.
    for (uint32_t n : LINK_SetChannels(pstNode->vecGrabChl.data(), static_cast<uint32_t>(pstNode->vecGrabChl.size())))
        (void)GrabMsgSend(0, pstNode->u16AlarmType, LINK_ChlCode(n));
    pstNode->u32Seq = e.u32Serial;
    pstNode->u32GrabFlag = 0;
}

void AmOutResume(LINK_STATUS_NODE_S *pstNode, uint16_t u16EndType)
{
    if (pstNode == nullptr) {
        LINK_LOG(BP_LOG_NOTICE, 0, "The linkage status is not find");
        return;
    }
    // The outputs come from the node, which already leaves out the cameras skipped at the start,
    // so the check is off. A camera removed since then is still sent its release.
    const std::vector<VMP_RES_CODE_S> vecOut =
        ListOutputs(pstNode->vecLocalOut, pstNode->vecIpcOut, false, nullptr, nullptr);
    if (vecOut.empty())
        return;
    // The end type is passed on as it came, since LINK_AmOutMsgSend derives its kind byte from it.
    // When the send fails the sets are kept and the outputs stay noted as on.
    if (LINK_AmOutMsgSend(u16EndType, vecOut) != 0)
        return;
    std::fill(pstNode->vecLocalOut.begin(), pstNode->vecLocalOut.end(), 0);
    std::fill(pstNode->vecIpcOut.begin(), pstNode->vecIpcOut.end(), 0);
}

void MonitorResume(LINK_STATUS_NODE_S *pstNode, const ALARM_EVENT_S &e)
{
    if (pstNode == nullptr) {
        LINK_LOG(BP_LOG_NOTICE, BP_E_NULL, "failed to get link status node. (AlarmType %u)",
                 static_cast<uint32_t>(e.u16AlarmType));
        return;
    }
    std::vector<VMP_RES_CODE_S> vecChl;
    for (uint32_t n : LINK_SetChannels(pstNode->vecMonChl.data(), static_cast<uint32_t>(pstNode->vecMonChl.size())))
        vecChl.push_back(LINK_ChlCode(n));
    // The counterpart of ActMonitor: the same channels with state 0, under the serial number of
    // the end event. Flag and set are cleared only after success, so after a failure
    // LINK_SystemEvent still treats the node as showing.
    const uint32_t u32Ret = LINK_MonMsgSend(e.u32Serial, vecChl, std::vector<uint32_t>(vecChl.size(), 0));
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to send link monitor.");
        return;
    }
    pstNode->u32Seq = e.u32Serial;
    pstNode->u32MonitorFlag = 0;
    std::fill(pstNode->vecMonChl.begin(), pstNode->vecMonChl.end(), 0);
}

void ActStart(const ALARM_EVENT_S &e, uint32_t u32Time)
{
    LINK_RULE_BUF stBuf;
    if (stBuf.InitResult() != 0)
        return;
    const uint16_t t = e.u16AlarmType;
    // A rule that cannot be read and a rule without any action look the same from here: nothing is
    // done and no status node is made.
    if (stBuf.Read(LINK_RuleKey(e.stResCode, t, false), t) != 0 || stBuf.Rule().u16ActFlag == 0)
        return;
    // A reference into stBuf, which has to outlive all the actions below.
    const LINK_RULE_S &stRule = stBuf.Rule();
    const uint16_t u16Act = stRule.u16ActFlag;
    // The bits are tested one by one, so a rule may ask for several actions, and an action that
    // fails does not keep the later ones from running.
    if ((u16Act & LINK_ACT_MONITOR) != 0)
        ActMonitor(e, stRule);
    if ((u16Act & LINK_ACT_BUZZER) != 0)
        (void)LINK_BuzzerLinkProc(&e.stResCode, t);
    if ((u16Act & LINK_ACT_EMAIL) != 0)
        ActEmail(e, u32Time);
    if ((u16Act & LINK_ACT_PTZ) != 0)
        ActPtz(stRule);
    if ((u16Act & LINK_ACT_ALARM_OUT) != 0)
        ActAmOut(e, stRule);
    if ((u16Act & LINK_ACT_RECORD) != 0)
        ActStor(e, stRule);
    if ((u16Act & LINK_ACT_SNAP) != 0)
        ActGrab(e, stRule);
    if ((u16Act & LINK_ACT_POPUP) != 0)
        PopWindowSend();
}

void ActEnd(const ALARM_EVENT_S &e)
{
    const uint16_t t = e.u16AlarmType;
    // An end type is the start type plus the offset, so the subtraction gives the type the node
    // was filed under. The end must also carry the same resource code as the start, byte for byte,
    // or no node is found.
    LINK_STATUS_NODE_S *pstNode =
        LINK_FindStatusNode(static_cast<uint16_t>(t - ALARM_TYPE_END_OFFSET), e.stResCode);
    if (pstNode != nullptr) {
        // The record flag goes down before the stops are sent, and it stays down even if one of
        // them fails, so LINK_ProcIpcAdd starts no recording for an alarm that is over.
        pstNode->u16StorFlag = 0;
        StorResume(*pstNode);
        pstNode->u32Seq = e.u32Serial;
    }
    // These calls are made without a node too. GrabResume then returns silently, the alarm output
    // and monitor steps log it, and the buzzer is handled in any case, as it works from the event
    // and not from the node.
    GrabResume(pstNode, e);
    AmOutResume(pstNode, t);
    (void)LINK_BuzzerLinkResumeProc(&e.stResCode, t);
    MonitorResume(pstNode, e);
}

void ActProc(const ALARM_EVENT_S &e, uint32_t u32Time)
{
    const uint16_t t = e.u16AlarmType;
    // The LED follows alarms of the local device alone, for the alarm input and types 201 and 203.
    // It goes by the event itself, so it is switched whether or not a rule exists. The ends 1201
    // and 1203 are written out as numbers.
    if (e.stResCode.u8DevType == CORE_DEV_TYPE_LOCAL) {
        if (t == ALARM_TYPE_ALARM_IN || t == 201 || t == 203)
            (void)LED_AlarmLight(1);
        else if (t == ALARM_TYPE_ALARM_IN + ALARM_TYPE_END_OFFSET || t == 1201 || t == 1203)
            (void)LED_AlarmLight(0);
    }
    // The offset itself still counts as a start; the first end type is one above it.
    if (t <= ALARM_TYPE_END_OFFSET)
        ActStart(e, u32Time);
    else
        ActEnd(e);
}

} // namespace

/* ---- Shared helpers ---- */

uint32_t LINK_ChlWords() { return (DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM() + 31u) / 32u; }

uint32_t LINK_LocalOutBytes()
{
    // Rounded up to whole bytes: 8 outputs need one byte, 9 need two. A device without outputs
    // still gets one byte, so vecLocalOut is not empty.
    const uint32_t u32Bytes = (DEV_GET_ALARM_OUT_NUM() + 7u) / 8u;
    return u32Bytes == 0 ? 1u : u32Bytes;
}

std::vector<uint32_t> LINK_SetChannels(const uint32_t *pu32Set, uint32_t u32Words)
{
    std::vector<uint32_t> vec;
    // A null set counts as empty, so a caller that only wants the list need not test the pointer.
    if (pu32Set == nullptr)
        return vec;
    // The reverse of SetChl: bit b of word w is channel 32 * w + b + 1, so word 1 with value 0x1
    // gives channel 33. The list comes out in ascending order.
    for (uint32_t w = 0; w < u32Words; w++)
        for (uint32_t b = 0; b < 32; b++)
            if ((pu32Set[w] >> b & 1u) != 0)
                vec.push_back(32 * w + b + 1);
    return vec;
}

bool LINK_ChlPresent(const VMP_RES_CODE_S &stChl)
{
    // A local channel counts as present without a lookup; the others must be registered with RM.
    return stChl.u8DevType == CORE_DEV_TYPE_LOCAL || RM_IsDevAdded(&stChl) != 0;
}

VMP_RES_CODE_S LINK_RuleKey(const VMP_RES_CODE_S &stSrc, uint32_t u32Type, bool bGa)
{
    switch (u32Type) {
    // Type 203 depends on who asks: the guard-agent notice uses the source's own rule, the action
    // road the device's.
    case 203:
        return bGa ? stSrc : LINK_DEV_RES_CODE;
    // These alarms concern the device as a whole, so their rule is stored under one fixed code,
    // whatever source the event names.
    case 201: case 204: case 205: case 206: case 403: case 404: case 410: case 411: case 417: case 1206:
        return LINK_DEV_RES_CODE;
    default:
        return stSrc;
    }
}

uint16_t LINK_RecordKind(uint32_t u32Type)
{
    // Types without a line of their own fall to kind 2, so a recording can be asked for with any
    // type, in contrast to LINK_GrabKind. An end type such as 1001 would also land there, which is
    // why the callers pass the start type.
    switch (u32Type) {
    case 1: return 1;
    case 2: return 8;
    case 5: return 9;
    case 6: return 13;
    case 7: return 12;
    case 8: return 14;
    case 207: return 16;
    default: return 2;
    }
}

uint16_t LINK_GrabKind(uint32_t u32Type)
{
    // 0 is not a kind but the sign that the type takes no snapshots; GrabMsgSend turns it into an
    // error.
    switch (u32Type) {
    case 1: return 1;
    case 4: return 2;
    case 2: return 5;
    case 5: return 9;
    default: return 0;
    }
}

LINK_STATUS_NODE_S *LINK_FindStatusNode(uint16_t u16Type, const VMP_RES_CODE_S &stCode)
{
    // Type and code together identify a node. Two sources with the same alarm type, or two types
    // from one source, are undone independently.
    for (LINK_STATUS_NODE_S &st : LinkCtrl().lstStatus)
        if (st.u16AlarmType == u16Type && SameCode(st.stResCode, stCode))
            return &st;
    return nullptr;
}

LINK_STATUS_NODE_S *LINK_GetStatusNode(uint16_t u16Type, uint32_t u32Seq, const VMP_RES_CODE_S &stCode)
{
    // A node that exists already is returned untouched, with its old serial number and sets: the
    // several actions of one start share it, and so does a repeated start. The actions that record
    // u32Seq write it themselves.
    LINK_STATUS_NODE_S *pstNode = LINK_FindStatusNode(u16Type, stCode);
    if (pstNode != nullptr)
        return pstNode;
    const uint32_t u32W = LINK_ChlWords();
    try {
        // The node is filled completely before it enters the list, so running out of memory part
        // way leaves no half-built node behind. The caller gets null and has to test for it.
        LINK_STATUS_NODE_S stNew;
        stNew.stResCode = stCode;
        stNew.u16AlarmType = u16Type;
        stNew.u32Seq = u32Seq;
        // The sets are sized for the device's present channel count and filled with zeros, so
        // before the first action the undo finds nothing in them. vecIpcOut has one byte per
        // channel bit, the others one bit per channel or output.
        stNew.vecStorChl.assign(u32W, 0);
        stNew.vecGrabChl.assign(u32W, 0);
        stNew.vecLocalOut.assign(LINK_LocalOutBytes(), 0);
        stNew.vecIpcOut.assign(32u * u32W, 0);
        stNew.vecMonChl.assign(u32W, 0);
        LinkCtrl().lstStatus.push_front(std::move(stNew));
    } catch (const std::bad_alloc &) {
        LINK_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc alarm ability ctrl");
        return nullptr;
    }
    return &LinkCtrl().lstStatus.front();
}

/* ---- Senders ---- */

uint32_t LINK_MonMsgSend(uint32_t u32Seq, const std::vector<VMP_RES_CODE_S> &vecChl,
                         const std::vector<uint32_t> &vecFlag)
{
    uint32_t u32Dst = 0;
    uint32_t u32Ret = LookUp("mmi", &u32Dst);
    if (u32Ret != 0) {
        /* The local display runs outside this process where it runs at
         * all: nobody to tell is not a failure of the linkage. */
        LINK_LOG(BP_LOG_NOTICE, u32Ret, "Failed to get module id.");
        return 0;
    }
    LinkReq<VMP_LINK_MONITOR_MSG_S> stReq(VMP_CreateLinkMonitorMsg(LinkModId(), nullptr, nullptr));
    if (stReq.p == nullptr) {
        LINK_LOG(BP_LOG_ERROR, LINK_E_CODEC, "Failed to creat link monitor msg.");
        return LINK_E_CODEC;
    }
    // Channels and states are paired by index; if the lists differ in length, the surplus of the
    // longer one is dropped.
    const uint32_t u32Num = static_cast<uint32_t>(std::min(vecChl.size(), vecFlag.size()));
    stReq.p->stChannels.SetCount(u32Num);
    stReq.p->stStates.SetCount(u32Num);
    if ((u32Ret = VMP_Encode_Req(stReq.p.get())) == 0) {
        stReq.p->stSerial.Body()->u32Value = u32Seq;
        for (uint32_t i = 0; i < u32Num; i++) {
            *stReq.p->stChannels.At(i) = vecChl[i];
            stReq.p->stStates.At(i)->u32Value = vecFlag[i];
        }
        u32Ret = SendReq(VMP_MSG_LINK_MONITOR, u32Dst, stReq.p.get());
    }
    if (u32Ret != 0)
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to send linkage msg.");
    return u32Ret;
}

uint32_t LINK_StorMsgSend(const VMP_RES_CODE_S &stSrc, uint16_t u16Start, uint16_t u16Type,
                          const VMP_RES_CODE_S &stChl, uint32_t u32ExtLen, const void *pExt)
{
    uint32_t u32Dst = 0;
    uint32_t u32Ret = LookUp("stor", &u32Dst);
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to get module id.", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    LinkReq<VMP_RECORD_CTRL_MSG_S> stReq(VMP_CreateRecordCtrlMsg(LinkModId(), nullptr, nullptr));
    if (stReq.p == nullptr) {
        LINK_LOG(BP_LOG_ERROR, LINK_E_CODEC, "Failed to creat record ctrl msg.");
        return LINK_E_CODEC;
    }
    // Position data is sent only when there is both a pointer and a length. Its presence flag has
    // to be set before the encoding, as the body is written into the encoded request further down.
    const bool bExt = pExt != nullptr && u32ExtLen != 0;
    stReq.p->stUserLog.u32Present = 0;
    stReq.p->stSrcResCode.u32Present = 1;
    stReq.p->stPosData.u32Present = bExt ? 1 : 0;
    if ((u32Ret = VMP_Encode_Req(stReq.p.get())) == 0) {
        *stReq.p->stResCode.Body() = stChl;
        *stReq.p->stCtrl.Body() = VMP_RECORD_CTRL_S{LINK_RecordKind(u16Type), u16Start};
        *stReq.p->stSrcResCode.Body() = stSrc;
        if (bExt) {
            VMP_POS_DATA_S *pstPos = stReq.p->stPosData.Body();
            // The length is cut to ALARM_EXT_MAX first and the copy uses the cut value, so longer
            // data is shortened and cannot run past the buffer.
            pstPos->u32DataLen = std::min<uint32_t>(u32ExtLen, ALARM_EXT_MAX);
            memcpy(pstPos->au8Data, pExt, pstPos->u32DataLen);
        }
        u32Ret = SendReq(VMP_MSG_RECORD_CTRL, u32Dst, stReq.p.get());
    }
    if (u32Ret != 0)
        LINK_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to send record ctrl msg.", static_cast<unsigned long>(u32Ret));
    return u32Ret;
}

uint32_t LINK_AmOutMsgSend(uint16_t u16Type, const std::vector<VMP_RES_CODE_S> &vecOut)
{
    uint32_t u32Dst = 0;
    uint32_t u32Ret = LookUp("conf", &u32Dst);
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to get module id.", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    LinkReq<VMP_MANUALLY_ACTION_OUTPUT_MSG_S> stReq(VMP_CreateManuallyActionOutputMsg(LinkModId(), nullptr, nullptr));
    if (stReq.p == nullptr) {
        LINK_LOG(BP_LOG_ERROR, LINK_E_CODEC, "Failed to creat alarmout action msg.");
        return LINK_E_CODEC;
    }
    stReq.p->stUserLog.SetCount(0);
    stReq.p->stOutputs.SetCount(static_cast<uint32_t>(vecOut.size()));
    if ((u32Ret = VMP_Encode_Req(stReq.p.get())) == 0) {
        // The kind follows the alarm type: 2 gives 3, 403 gives 2, and an end type such as 1002
        // keeps 4, as do 0 and 400, which lie outside both ranges.
        uint8_t u8Kind = 4;
        if (u16Type >= 1 && u16Type <= 399)
            u8Kind = 3;
        else if (u16Type >= 401 && u16Type <= 999)
            u8Kind = 2;
        *stReq.p->stAction.Body() = VMP_ALARM_OUT_ACTION_S{1, u8Kind, {}};
        for (uint32_t i = 0; i < vecOut.size(); i++)
            *stReq.p->stOutputs.At(i) = vecOut[i];
        u32Ret = SendReq(VMP_MSG_MANUALLY_ACTION_OUTPUT, u32Dst, stReq.p.get());
    }
    if (u32Ret != 0)
        LINK_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to send alarmout action msg.", static_cast<unsigned long>(u32Ret));
    return u32Ret;
}

/* ---- Events ---- */

void LINK_AlarmEvent(const BP_EVENT_S *pstEvent, void *)
{
    // An event without data is dropped silently; one that has data but does not parse is logged.
    if (pstEvent == nullptr || pstEvent->pData == nullptr || pstEvent->u32DataLen == 0)
        return;
    ALARM_EVENT_S e{};
    uint32_t u32Time = 0;
    const uint32_t u32Ret = CORE_AlarmEventParse(pstEvent->pData, pstEvent->u32DataLen, LinkModId(), &e, &u32Time);
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Alarm event len[%u] error.", pstEvent->u32DataLen);
        return;
    }
    uint32_t u32Ga = 0;
    // The notice goes first and does not depend on the action road: it is sent for ends as well,
    // and also when ActProc finds no rule.
    if (BP_Ability_Get(kGaAbility, &u32Ga) == 0 && u32Ga == 1)
        SendAlarm2Ga(e, u32Time);
    ActProc(e, u32Time);
    // Released last, because ActStor passes e.pExtData on to the recording request while ActProc
    // runs.
    CORE_AlarmEventFreeExt(&e);
}

void LINK_SystemEvent(const BP_EVENT_S *pstEvent, void *)
{
    // Other system events arrive here as well and are passed over without a log line.
    if (pstEvent == nullptr || pstEvent->u32Major != 1 || pstEvent->u32Minor != 0x100)
        return;
    if (pstEvent->pData == nullptr || pstEvent->u32DataLen != sizeof(VMP_RES_CODE_S)) {
        LINK_LOG(BP_LOG_ERROR, BP_E_PARAM, "Alarm event len[%u] error.", pstEvent->u32DataLen);
        return;
    }
    // Copied out of the event, so nothing is assumed about the alignment of pData.
    VMP_RES_CODE_S stDel;
    memcpy(&stDel, pstEvent->pData, sizeof(stDel));
    for (LINK_STATUS_NODE_S &st : LinkCtrl().lstStatus) {
        // Nodes whose monitor linkage is not running have nothing on display to take back.
        if (st.u32MonitorFlag != 1)
            continue;
        // Each running linkage that shows the deleted channel sends one message with that channel
        // alone and state 0, under the serial number it was started with. The node's set is left
        // as it is, so MonitorResume still lists the channel at the end.
        for (uint32_t n : LINK_SetChannels(st.vecMonChl.data(), static_cast<uint32_t>(st.vecMonChl.size())))
            if (SameCode(LINK_ChlCode(n), stDel))
                (void)LINK_MonMsgSend(st.u32Seq, {stDel}, {0});
    }
}

uint32_t LINK_ProcIpcAdd(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_IPC_ADD_INNER_MSG_S>(pstObj);
    if (pstMsg == nullptr)
        return BP_E_PARAM;
    // The response is created before the request is decoded, so that a request that cannot be
    // decoded still gets an answer. The two returns above and below this call are the only ways
    // out without one.
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Creat rsp msg fail, err is %x.", u32Ret);
        return u32Ret;
    }
    if ((u32Ret = VMP_Decode_Req(pstMsg)) != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Decode req msg fail, err id %x.", u32Ret);
    } else {
        // The first failed send ends both loops through u32Ret; the channels after it are not
        // looked at, and the code goes into the response.
        for (uint32_t i = 0; i < pstMsg->stAddChl.Count() && u32Ret == 0; i++) {
            VMP_ADD_CHL_S stAdd;
            memcpy(&stAdd, pstMsg->stAddChl.At(i), sizeof(stAdd));
            const uint32_t n = stAdd.stResCode.u8ChlID;
            for (LINK_STATUS_NODE_S &st : LinkCtrl().lstStatus) {
                // Channel 0 and channels beyond the set are ruled out before LINK_ChlInSet reads
                // the word. A set bit means that a start was sent for this channel earlier, so the
                // recording is asked for again now that the camera is back, without the alarm's
                // extra data.
                if (st.u16StorFlag != 1 || n == 0 || (n - 1) / 32 >= st.vecStorChl.size() ||
                    !LINK_ChlInSet(st.vecStorChl.data(), n))
                    continue;
                u32Ret = LINK_StorMsgSend(st.stResCode, 1, st.u16AlarmType, stAdd.stResCode, 0, nullptr);
                if (u32Ret != 0) {
                    LINK_LOG(BP_LOG_ERROR, u32Ret, "Link tor msg send failed:%u.", u32Ret);
                    LINK_LOG(BP_LOG_ERROR, u32Ret, "Link tor msg send failed:%u.", u32Ret);
                    LINK_LOG(BP_LOG_ERROR, u32Ret, "Act stor by adding IPC fail, err id %x", u32Ret);
                    break;
                }
            }
        }
    }
    // The response is taken out of the object and freed here after the send, so the object is not
    // left with a pointer to freed memory.
    BP_MSG_HEAD_S *pstRsp = pstMsg->pstRspMsg;
    pstMsg->pstRspMsg = nullptr;
    pstRsp->u8Type = u32Ret == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    // The status field has 16 bits, so a larger code arrives cut to its lower half; u8Type is set
    // from the full value and tells success from failure.
    pstRsp->u16Status = static_cast<uint16_t>(u32Ret);
    if (BP_SendRespMsg(LinkHmod(), pstRsp) != 0)
        LINK_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Send response Failed.");
    BP_FreeMsgData(pstRsp);
    return u32Ret;
}
