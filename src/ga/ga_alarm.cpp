/*
 * Guard-agent alarm reports (11021 from "linkage" and the driver's alarm
 * events) through the alarm list and its send thread, and the operator's
 * manual operations (641): notes and pictures.
 */
#include <cstring>

#include "platform/cfg/cfg.h"
#include "src/frame/user_func.h"
#include "src/ga/ga_internal.h"
#include "src/vmp_msg/vmp_msg_plan.h"

namespace {

bool IsGaAlarm(uint16_t u16Type)
{
    static const uint16_t s_au16[] = {1, 2, 4, 201, 206, 403, 412, 414, 1001, 1002, 1004};
    for (uint16_t u16 : s_au16)
        if (u16 == u16Type)
            return true;
    return false;
}

// Looks the alarm type up in a fixed table and fills both outputs, for example 1001 gives main 1
// and sub 351. A type without a row is logged and gives 0 and 0, so the caller has defined values
// in either case.
void AlarmTypeToLogType(uint16_t u16Type, uint16_t *pu16Main, uint16_t *pu16Sub)
{
    static const struct {
        uint16_t u16Type, u16Main, u16Sub;
    } s_astMap[] = {{1, 1, 350},    {1001, 1, 351}, {2, 1, 352},    {1002, 1, 353}, {4, 1, 356},
                    {1004, 1, 357}, {206, 2, 401},  {403, 2, 402},  {1206, 4, 400}};
    for (const auto &e : s_astMap)
        if (e.u16Type == u16Type) {
            *pu16Main = e.u16Main;
            *pu16Sub = e.u16Sub;
            return;
        }
    GA_LOG(BP_LOG_DETAIL, 0, "Unknown alarm type[%u].", u16Type);
    *pu16Main = 0;
    *pu16Sub = 0;
}

// Builds the report and tries to deliver it, with mtxAlarm free because the attempts and their
// pauses can last long. The node has already left the queue, so an alarm that cannot be sent here
// is dropped.
void SendOneAlarm(const GA_ALARM_NODE_S &stNode)
{
    GA_BASIC_CFG_S stBasic{};
    if (GA_ReadBasic(&stBasic) != BP_OK)
        return;
    GA_SERVER_S stServer{};
    GA_MakeServer(stBasic, &stServer);
    GA_OPT_LOG_S stLog{};
    AlarmTypeToLogType(stNode.u16AlarmType, &stLog.u16Main, &stLog.u16Sub);
    memcpy(stLog.au8Res, &stNode.stRes, sizeof(stLog.au8Res));
    std::string strDesc, strNote;
    const uint32_t u32Ret = GA_PUB_GetOperationDescribe(stLog, &strDesc);
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to get operation describe.", u32Ret);
    } else {
        GA_LOG(BP_LOG_DETAIL, 0, "MainType:%u, SubType:%u, szDescribe:%s.", stLog.u16Main, stLog.u16Sub,
               strDesc.c_str());
        strNote = GA_Base64(strDesc);
        if (strNote.size() > GA_NOTE_LEN - 1)
            strNote.resize(GA_NOTE_LEN - 1);
    }
    /* The IP-camera flag reads the alarm's own resource code. */
    stLog.u16Main = 1;
    // The main type is overwritten after the description was made from the mapped one. Moved
    // further up, it would make GA_PUB_GetOperationDescribe see main type 1 for an alarm such as
    // 206, which maps to 2.
    const uint32_t u32Channel = GA_IpcFlag(stLog);
    char szTime[64] = {};
    if (!GA_TimeText(stNode.u32TriggerTime, szTime))
        return;
    uint32_t u32Send = BP_OK;
    // Each attempt sends the same time text and GUID. A false GA_Sleep ends the work at once,
    // without the final error line.
    for (uint32_t i = 0; i < GA_ATTEMPTS; i++) {
        if ((u32Send = GA_SendAlarmMessage(stServer, u32Channel, stNode.u16MsgType, szTime, stNode.szGuid,
                                           strNote.c_str())) == BP_OK)
            return;
        GA_LOG(BP_LOG_DETAIL, u32Send, "[err:%u]Failed to send alarm msg to ga, count[%u].", u32Send, i + 1);
        if (!GA_Sleep(1000))
            return;
    }
    GA_LOG(BP_LOG_ERROR, u32Send, "[err:%u]Falied to send alarm msg to ga.", u32Send);
}

// Body of the alarm thread. pv is not a pointer to data but the generation number that
// GA_StartAlarmThread packed into it. The loop lives as long as u32AlarmRun holds that number, so
// a later start or a 0 ends this thread after its current step.
void AlarmSend(void *pv)
{
    GA_STATE_S &s = GaState();
    const auto u32Gen = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pv));
    while (s.u32AlarmRun.load() == u32Gen) {
        if (!GA_IsOnline()) {
            // Alarms found in the queue while offline are thrown away and not kept for the
            // reconnection.
            GA_ClearAlarms();
            if (!GA_Sleep(500))
                break;
            continue;
        }
        GA_ALARM_NODE_S stNode;
        bool bHave = false;
        {
            // Copy and removal happen under the lock, the sending after it. GA_ProcAlarmInfo needs
            // the same mutex, so holding it through the network attempts would block whoever
            // reports the next alarm.
            std::lock_guard<std::mutex> lk(s.mtxAlarm);
            if (!s.dqAlarm.empty()) {
                stNode = s.dqAlarm.front();
                s.dqAlarm.pop_front();
                bHave = true;
            }
        }
        if (!bHave) {
            if (!GA_Sleep(1000))
                break;
            continue;
        }
        SendOneAlarm(stNode);
    }
    // A thread that was replaced must leave the queue alone, because the alarms in it now belong
    // to its successor.
    if (s.u32AlarmRun.load() == u32Gen)
        GA_ClearAlarms();
}

struct ManualText {
    uint32_t u32Kind;
    char szText[128];
    uint16_t u16Main;
    uint16_t u16Sub;
};

void ManualTextSend(void *pv)
{
    // Ownership is taken before anything else, so the early returns below free the object too.
    std::unique_ptr<ManualText> p(static_cast<ManualText *>(pv));
    if (!GA_IsOnline())
        return;
    GA_BASIC_CFG_S stBasic{};
    uint32_t u32Ret = GA_GetBasicRec(&stBasic);
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to get guard agent basic from cfg, cmd:%u.", u32Ret,
               CFG_GA_BASIC_CMD);
        return;
    }
    GA_SERVER_S stServer{};
    GA_MakeServer(stBasic, &stServer);
    GA_OPER_CMD_S stCmd{};
    if (!GA_TimeText(GA_Now(), stCmd.szTriggerTime))
        return;
    stCmd.u16Type = p->u32Kind == 7 ? 29 : 30;
    stCmd.u16Channel = 0;
    // Appended piece by piece: the text field may fill its array without an end mark.
    std::string strNote(" ");
    strNote += GA_PUB_GetManualString(1, p->u16Main);
    strNote += ',';
    strNote += GA_PUB_GetManualString(0, p->u16Sub);
    strNote += ',';
    strNote.append(p->szText, strnlen(p->szText, sizeof(p->szText)));
    // The plain text is cut before encoding, so the encoder gets at most 199 bytes: 67 groups of
    // up to three, which make 268 Base64 characters.
    if (strNote.size() > 199)
        strNote.resize(199);
    snprintf(stCmd.szNote, sizeof(stCmd.szNote), "%s", GA_Base64(strNote).c_str());
    for (uint32_t i = 0; i < GA_ATTEMPTS; i++) {
        if ((u32Ret = GA_SendManualOperMessage(stServer, stCmd)) == BP_OK)
            return;
        GA_LOG(BP_LOG_DETAIL, u32Ret, "[err:%u]Falied to send Manual msg to ga, count[%u].", u32Ret, i + 1);
        if (!GA_Sleep(1000))
            return;
    }
    GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to send Manual message to guard agent.", u32Ret);
}

} // namespace

void GA_ClearAlarms()
{
    GA_STATE_S &s = GaState();
    std::lock_guard<std::mutex> lk(s.mtxAlarm);
    s.dqAlarm.clear();
}

uint32_t GA_StartAlarmThread()
{
    static std::atomic<uint32_t> s_u32Gen{0};
    // 0 in u32AlarmRun means that no thread should run, so the counter steps over it on overflow:
    // after 4294967295 the first increment gives 0 and the second gives 1.
    const uint32_t u32Gen = ++s_u32Gen == 0 ? ++s_u32Gen : s_u32Gen.load();
    // Must be set before the thread starts: AlarmSend compares it on its first pass and would
    // leave at once if it still saw the old value.
    GaState().u32AlarmRun = u32Gen;
    const uint32_t u32Ret = GA_ThreadStart(AlarmSend, reinterpret_cast<void *>(static_cast<uintptr_t>(u32Gen)));
    if (u32Ret != BP_OK)
        GaState().u32AlarmRun = 0;
    return u32Ret;
}

// Queues a report for the alarm thread; BP_OK means queued, not sent. It checks neither the type
// nor the link, which is left to the caller and to AlarmSend.
uint32_t GA_ProcAlarmInfo(const char *pszGuid, const VMP_RES_CODE_S &stRes, uint32_t u32Time, uint16_t u16Type)
{
    if (pszGuid == nullptr)
        return BP_E_PARAM;
    GA_ALARM_NODE_S stNode;
    stNode.stRes = stRes;
    stNode.u16AlarmType = u16Type;
    (void)GA_PUB_TransMsgType(1, u16Type, nullptr, &stNode.u16MsgType);
    stNode.u32TriggerTime = u32Time;
    snprintf(stNode.szGuid, sizeof(stNode.szGuid), "%s", pszGuid);
    GA_LOG(BP_LOG_DETAIL, 0, "#####Add alarm#alarmsrc chlID:%u,time:%u,alarmtype:%u,guid:%s.",
           stRes.u8MappingChlIndex, u32Time, u16Type, pszGuid);
    GA_STATE_S &s = GaState();
    std::lock_guard<std::mutex> lk(s.mtxAlarm);
    // At the limit the oldest alarm gives way, so the newest gets in and the queue does not grow
    // past GA_ALARM_MAX.
    if (s.dqAlarm.size() >= GA_ALARM_MAX)
        s.dqAlarm.pop_front();
    s.dqAlarm.push_back(stNode);
    return BP_OK;
}

// Handles the linkage message: one alarm report, plus a capture task for each channel it names.
// The response is created first, because the later exits answer through it; before that point a
// failure can merely be returned.
uint32_t GA_ProcAlarmCapture(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_NOTIFY_GA_GRAB_PIC_INNER_MSG_S>(pstObj);
    if (pstMsg == nullptr || VMP_CreateRspMsg(pstMsg, nullptr) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, BP_E_FAILED, "[err:%u]Failed to creat rsp msg.", BP_E_FAILED);
        return BP_E_FAILED;
    }
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Decode req failed.", u32Ret);
        return GA_CommonRspSend(GA_E_DECODE, pstMsg);
    }
    // Being offline is not an error for the sender: it gets BP_OK although nothing is queued. The
    // same holds for a type outside the filter below.
    if (!GA_IsOnline())
        return GA_CommonRspSend(BP_OK, pstMsg);
    const VMP_ALARM_TYPE_TIME_S &stAlarm = *pstMsg->stAlarm.Body();
    if (!IsGaAlarm(stAlarm.u16AlarmType)) {
        GA_LOG(BP_LOG_DETAIL, 0, "Ga is not supported: alarmtype(%u)", stAlarm.u16AlarmType);
        GA_LOG(BP_LOG_DETAIL, 0, "Ga is not supported: alarmtype(%u)", stAlarm.u16AlarmType);
        return GA_CommonRspSend(BP_OK, pstMsg);
    }
    // One GUID goes to the alarm report and to all its pictures, so they can be matched to each
    // other.
    const std::string strGuid = GA_PUB_GUID_rand();
    if ((u32Ret = GA_ProcAlarmInfo(strGuid.c_str(), *pstMsg->stResCode.Body(), stAlarm.u32Time,
                                   stAlarm.u16AlarmType)) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to add alarm task for alarm linkage.", u32Ret);
        u32Ret = BP_E_GENERAL;
    } else if (pstMsg->stSnapChannels.Count() != 0) {
        std::vector<VMP_RES_CODE_S> vecChl;
        for (uint32_t i = 0; i < pstMsg->stSnapChannels.Count(); i++)
            vecChl.push_back(*pstMsg->stSnapChannels.At(i));
        if ((u32Ret = GA_AddAlarmCaptureTask(strGuid.c_str(), stAlarm.u32Time, vecChl)) != BP_OK)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to add alarm capture task.", u32Ret);
    }
    if (u32Ret != BP_OK)
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to add alarm link capture task.", u32Ret);
    return GA_CommonRspSend(u32Ret, pstMsg);
}

// Values 7 and 8 are text operations, sent by a thread of their own; the others become one capture
// task for each listed channel. The login is checked before the link state, so a refused user gets
// the refusal and not GA_E_OFFLINE.
uint32_t GA_ManualOperProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PUT_GA_MANUAL_OPERATION_MSG_S>(pstObj);
    if (pstMsg == nullptr || VMP_CreateRspMsg(pstMsg, nullptr) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to create rsp msg. err is %u", BP_E_FAILED);
        return BP_E_FAILED;
    }
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "Failed in decode_req.err is %u", u32Ret);
        return GA_CommonRspSend(GA_E_DECODE, pstMsg);
    }
    const VMP_USER_LOG_INFO_S &stUser = *pstMsg->stUserLog.Body();
    const std::string strUser = VMP_UserName(stUser);
    if ((u32Ret = USER_CheckAuth(strUser.c_str(), stUser.u32LoginID, nullptr, 0)) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "Failed to CheckAuth. err is %u", u32Ret);
        return GA_CommonRspSend(u32Ret, pstMsg);
    }
    if (!GA_IsOnline())
        return GA_CommonRspSend(GA_E_OFFLINE, pstMsg);
    const VMP_GA_MANUAL_OPERATION_S &stOp = *pstMsg->stOperation.Body();
    // A field without an end mark gives the full array size here. The text operations refuse that,
    // while the capture branch builds its string from the length.
    const size_t ulLen = strnlen(stOp.szDescribe, sizeof(stOp.szDescribe));
    if (stOp.u32Value == 7 || stOp.u32Value == 8) {
        if (ulLen >= sizeof(stOp.szDescribe)) {
            GA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param, describe string len: %u.", static_cast<uint32_t>(ulLen));
            return GA_CommonRspSend(BP_E_PARAM, pstMsg);
        }
        auto p = std::make_unique<ManualText>();
        p->u32Kind = stOp.u32Value;
        memcpy(p->szText, stOp.szDescribe, ulLen);
        p->szText[ulLen] = '\0';
        p->u16Main = stOp.u16Value1;
        p->u16Sub = stOp.u16Value2;
        if ((u32Ret = GA_ThreadStart(ManualTextSend, p.get())) != BP_OK) {
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to call creat manual text send thread", u32Ret);
            GA_LOG(BP_LOG_ERROR, u32Ret, "Falied to creat manual text send thread.");
            return GA_CommonRspSend(u32Ret, pstMsg);
        }
        // Released after the start succeeded and not before, so that on failure p still frees the
        // object. The thread may already have deleted it; release does not touch the object.
        p.release();
        return GA_CommonRspSend(BP_OK, pstMsg);
    }
    GA_BASIC_CFG_S stBasic{};
    if ((u32Ret = GA_GetBasicRec(&stBasic)) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to get guard agent basic from cfg, cmd:%u.", u32Ret,
               CFG_GA_BASIC_CMD);
        return GA_CommonRspSend(GA_E_CFG_GET, pstMsg);
    }
    uint32_t u32CapType = 0;
    std::string strNote;
    const std::string strText(stOp.szDescribe, ulLen);
    (void)GA_PUB_GetCaptureParam(stOp.u32Value, strText.c_str(), &u32CapType, &strNote);
    for (uint32_t i = 0; i < pstMsg->stChannels.Count(); i++) {
        const VMP_RES_CODE_S &stRes = *pstMsg->stChannels.At(i);
        GA_CAPTURE_TASK_S stTask;
        stTask.stRes = stRes;
        stTask.u32CapType = u32CapType;
        snprintf(stTask.szGuid, sizeof(stTask.szGuid), "%s", GA_PUB_GUID_rand().c_str());
        snprintf(stTask.szNote, sizeof(stTask.szNote), "%s", strNote.empty() ? "" : GA_Base64(strNote).c_str());
        stTask.u8Resolution = stBasic.u8Resolution;
        stTask.u8RequireCap = 1;
        stTask.u32BeginTime = GA_Now();
        if ((u32Ret = GA_AddCaptureTask(stTask)) != BP_OK)
            GA_LOG(BP_LOG_ERROR, u32Ret, "Failed to add capture task, ChlID[%u].", stRes.u8MappingChlIndex);
    }
    return GA_CommonRspSend(u32Ret, pstMsg);
}
