/*
 * Module "ga", the guard agent: present when the board accepts its feature.
 * Registration with the picture callback of its recording pictures, the
 * command table, the events it hears (restart and shutdown, a failed
 * driver picture, driver alarms) and the maintenance commands.
 */
#include <cstring>

#include "platform/bp/bp_mt.h"
#include "platform/cfg/cfg.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_res.h"
#include "src/ga/ga_internal.h"
#include "src/vmp_msg/vmp_msg_plan.h"
#include "src/vmp_msg/vmp_msg_snap_vod.h"

namespace {

// Links the guard agent into the recorder's module framework and hands work to the rest of the
// agent. Module_GA_Ctor links the descriptor, through which Module_GA_Create builds the object;
// __mod_init then installs the hooks for registration, start and teardown. Requests pass through
// __mod_recv and the command table to their handlers, which can answer with GA_CommonRspSend,
// while events arrive in ProcEvent and maintenance commands in the Mt functions. They share the
// one GaState object and the module pointer g_pstGa. Threads must have ended before the module is
// torn down, so __mod_deinit stops them first.
CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_GA_Create, 0, "ga"};
// The current module object: set in __mod_init, cleared in __mod_deinit and null outside that
// span. Other code reaches it through GaMod and GaHmod.
GA_MOD_S *g_pstGa = nullptr;

// Each row ties a command number to its message type, the function that creates the message object
// and the handler that runs it. __mod_recv looks requests up here and Module_GA_CmdRows exposes
// the same rows, so a new command needs just one row.
const CORE_CMD_ROW_S g_astGaCmds[] = {
    CORE_CMD_ROW(639, VMP_SET_GA_INFO_MSG_S, VMP_CreateSetGaInfoMsg, GA_SetGaInfoProc),
    CORE_CMD_ROW(640, VMP_GET_GA_INFO_MSG_S, VMP_CreateGetGaInfoMsg, GA_GetGaInfoProc),
    CORE_CMD_ROW(641, VMP_PUT_GA_MANUAL_OPERATION_MSG_S, VMP_CreatePutGaManualOperationMsg, GA_ManualOperProc),
    CORE_CMD_ROW(11018, VMP_PIC_GRAB_REPORT_INNER_MSG_S, VMP_CreatePicGrabReportInnerMsg, GA_ProcPlanCapture),
    CORE_CMD_ROW(11021, VMP_NOTIFY_GA_GRAB_PIC_INNER_MSG_S, VMP_CreateNotifyGaGrabPicInnerMsg, GA_ProcAlarmCapture),
};

// Serves the three registrations made in __mod_reg and branches on the major number, then checks
// the minor again. The context pointer is ignored, so it does not matter that the registrations
// pass different ones.
void ProcEvent(const BP_EVENT_S *pstEv, void *)
{
    GA_STATE_S &s = GaState();
    if (pstEv->u32Major == 3) {
        if (pstEv->u32Minor != 0x100000) {
            GA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error event id[%u].", pstEv->u32Minor);
            return;
        }
        uint32_t u32Task = 0;
        // Starts as an error so that an event with no data, or too little, takes the failure path
        // below and is logged with task 0.
        uint32_t u32Ret = BP_E_NULL;
        // The task id is the four bytes at offset 16, hence at least 16 + 4 = 20 bytes. memcpy
        // reads it without assuming that the event data is aligned.
        if (pstEv->pData != nullptr && pstEv->u32DataLen >= 20) {
            memcpy(&u32Task, static_cast<const uint8_t *>(pstEv->pData) + 16, sizeof(u32Task));
            GA_LOG(BP_LOG_DETAIL, 0, "###Proc drv failed to capture, TaskId:%u.", u32Task);
            // The driver will deliver no picture for this task, so the capture is released here
            // instead of from the picture callback.
            u32Ret = GA_ReleaseData(u32Task);
        }
        if (u32Ret != BP_OK) {
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to release data for task[%u].", u32Ret, u32Task);
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to Proc EV_MEDIA_VIDEO_SNAP_ABNORMAL.", u32Ret);
        }
        return;
    }
    if (pstEv->u32Major == 9) {
        GA_LOG(BP_LOG_DETAIL, 0, "Debug: enEvTypeMajor[%u],TypeMinor[%u].", pstEv->u32Major, pstEv->u32Minor);
        // The registration for major 9 takes any minor; those other than 1 and 4 are dropped here
        // after the detail log.
        if (pstEv->u32Minor != 1 && pstEv->u32Minor != 4)
            return;
        ALARM_EVENT_S stAlarm{};
        // The alarm is queued only if the driver's data could be converted, because || stops at
        // the first failure. It gets a fresh GUID and the present time as its trigger time; both
        // kinds of failure share one log line.
        if (CORE_FillDrvAlarmToAlarmEvent(pstEv->pData, pstEv->u32DataLen, &stAlarm) != BP_OK ||
            GA_ProcAlarmInfo(GA_PUB_GUID_rand().c_str(), stAlarm.stResCode, GA_Now(), stAlarm.u16AlarmType) != BP_OK)
            GA_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add alarm info .");
        return;
    }
    if (pstEv->u32Major == 1) {
        if (pstEv->u32Minor != 1 && pstEv->u32Minor != 512) {
            GA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Err sys event, MajorType[%u], MinorType[%u].", pstEv->u32Major,
                   pstEv->u32Minor);
            GA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to Proc Sys Event.");
            return;
        }
        // The last log entry, sub type 601, is sent only while the centre is reachable, and before
        // the timers are stopped.
        if (GA_IsOnline())
            GA_OperLogThread(601);
        GA_StopHeartTimer();
        GA_StopTimer(s.u32LogTimer);
        GA_StopTimer(s.u32RandomTimer);
        return;
    }
    GA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error enEvTypeMajor[%u].", pstEv->u32Major);
}

/* ---- Maintenance ---- */

std::string Hms(uint32_t u32Sec)
{
    // Large enough for any 32-bit value: the hours take at most 7 digits (4294967295 / 3600 =
    // 1193046), which gives 13 characters and the NUL.
    char ac[16];
    // Seconds of the day to clock text: 45296 gives 45296 / 3600 = 12, 45296 / 60 % 60 = 34 and
    // 45296 % 60 = 56, so "12:34:56".
    snprintf(ac, sizeof(ac), "%.2u:%.2u:%.2u", u32Sec / 3600, u32Sec / 60 % 60, u32Sec % 60);
    return ac;
}

// Prints the live online and picture flags next to the stored settings, then the channels that
// have some capture enabled. A failed read of the settings ends it with one message.
void MtConfig(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    GA_BASIC_CFG_S b{};
    std::vector<GA_CHL_CFG_S> vecChl;
    if (GA_ReadInfo(&b, &vecChl) != BP_OK) {
        BP_MtPrint(hMod, "\r\n Falied to get guard agent basic from cfg.");
        return;
    }
    uint32_t u32Online = 0;
    {
        // u32IsOnline is a plain integer guarded by mtxOnline. It is copied in a scope of its own
        // so that the mutex is free again before the printing starts.
        std::lock_guard<std::mutex> lk(GaState().mtxOnline);
        u32Online = GaState().u32IsOnline;
    }
    // Zeroed because the result of the conversion is ignored: if nothing is written, the address
    // prints as empty text.
    char szAddr[64] = {};
    (void)BP_inet_ntop(&b.stServerIP, szAddr, sizeof(szAddr));
    BP_MtPrint(hMod, "\r\n Display GA Module Config:");
    BP_MtPrint(hMod, "\r\n %-24s:%u", "IsOnline", u32Online);
    BP_MtPrint(hMod, "\r\n %-24s:%u", "PicStorFlag", GaState().u32PicStorFlag.load());
    // The precision caps the output at 64 characters even if no NUL comes earlier in the field.
    BP_MtPrint(hMod, "\r\n %-24s:%.64s", "DevAgentID", b.szDevAgentID);
    BP_MtPrint(hMod, "\r\n %-24s:%s", "ServerIP", szAddr);
    BP_MtPrint(hMod, "\r\n %-24s:%u", "ServerPort", b.u16ServerPort);
    BP_MtPrint(hMod, "\r\n %-24s:%u", "EnableFlag", b.u32EnableFlag);
    BP_MtPrint(hMod, "\r\n %-24s:%u", "Expire", b.u8Expire);
    BP_MtPrint(hMod, "\r\n %-24s:%u", "LogExpire", b.u8LogExpire);
    BP_MtPrint(hMod, "\r\n %-24s:%u", "RandomCapExpire", b.u8RandomCapExpire);
    BP_MtPrint(hMod, "\r\n %-24s:%u", "BeforeAlarmTime", b.u32BeforeAlarmTime);
    BP_MtPrint(hMod, "\r\n %-24s:%u", "AfterAlarmTime", b.u32AfterAlarmTime);
    BP_MtPrint(hMod, "\r\n %-24s:%u", "CapInterval", b.u8CapInterval);
    BP_MtPrint(hMod, "\r\n %-24s:%u", "Resolution(3:CIF,0:D1)", b.u8Resolution);
    uint32_t u32Count = 0;
    for (const GA_CHL_CFG_S &e : vecChl) {
        // The table has an entry per channel, configured or not. One with both time points and
        // random capture off is neither printed nor counted.
        if (e.u32TimePoint1Enable == 0 && e.u32TimePoint2Enable == 0 && e.u32EnableRandom == 0)
            continue;
        u32Count++;
        BP_MtPrint(hMod, "\r\n %-24s:%u", "ChannelID", e.u8ChannelID);
        BP_MtPrint(hMod, "\r\n %-24s:%u", "EnableRandom", e.u32EnableRandom);
        // The time is printed even when its switch, in brackets, is 0; a channel appears as soon
        // as one of its three switches is on.
        BP_MtPrint(hMod, "\r\n %-24s:%s(%u)", "TimePoint1", Hms(e.u32TimePoint1).c_str(), e.u32TimePoint1Enable);
        BP_MtPrint(hMod, "\r\n %-24s:%s(%u)", "TimePoint2", Hms(e.u32TimePoint2).c_str(), e.u32TimePoint2Enable);
    }
    BP_MtPrint(hMod, "\r\n *******Enable capture channel count:%u\r\n ", u32Count);
}

void MtCaptureList(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    GA_STATE_S &s = GaState();
    // Task fields change under mtxCap too, so it is held for the whole listing. Capture work that
    // needs the list waits until the printing is done, so nothing called in this loop may take
    // mtxCap again.
    std::lock_guard<std::mutex> lk(s.mtxCap);
    BP_MtPrint(hMod, "\r\n Capture Task Num: %u", static_cast<uint32_t>(s.lstCap.size()));
    for (const GA_CAPTURE_TASK_S &t : s.lstCap)
        BP_MtPrint(hMod,
                   "\r\n CBIndex:%u TaskId:%u VodId:%u ChlID:%u CapType:%u Resolution:%u RequireCap:%u "
                   "CapturedNum:%u Interval:%u TimerId:%u BeginTime:%u",
                   t.u16CBIndex, t.u32TaskId, t.u32VodId, t.stRes.u8MappingChlIndex, t.u32CapType, t.u8Resolution,
                   t.u8RequireCap, t.u8CapturedNum, t.u8Interval, t.u32TimerId, t.u32BeginTime);
}

void MtAlarmList(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    GA_STATE_S &s = GaState();
    // Held over the count and the loop so that both show the same list; adding or taking an alarm
    // waits meanwhile.
    std::lock_guard<std::mutex> lk(s.mtxAlarm);
    BP_MtPrint(hMod, "\r\n Alarm Task Num: %u", static_cast<uint32_t>(s.dqAlarm.size()));
    for (const GA_ALARM_NODE_S &a : s.dqAlarm)
        BP_MtPrint(hMod, "\r\n ChlID:%u AlarmType:%u MsgType:%u TriggerTime:%u", a.stRes.u8MappingChlIndex,
                   a.u16AlarmType, a.u16MsgType, a.u32TriggerTime);
}

// Fetches the command's first parameter. On failure it prints the caller's text, passed as an
// argument and not as the format, and the caller must return without using the value.
bool MtInt(const BP_MT_PARAMS_S *pstParams, uint32_t hMod, const char *pszFail, int64_t *ps64)
{
    if (BP_MT_GetIntParam(pstParams, 0, ps64) != BP_OK) {
        BP_MtPrint(hMod, "%s", pszFail);
        return false;
    }
    return true;
}

void MtStorPic(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64 = 0;
    if (MtInt(pstParams, hMod, "\r\nGet param failed", &s64))
        GaState().u32PicStorFlag = static_cast<uint32_t>(s64);
}

/* Reads 146, lets fn change it and stores it; false (reported) on a failure. */
template <class F>
bool MtBasic(uint32_t hMod, const char *pszSetFail, F fn)
{
    // A record never stored reads as all zero and counts as success, so fn may be given an empty
    // record.
    GA_BASIC_CFG_S b{};
    if (GA_GetBasicRec(&b) != BP_OK) {
        BP_MtPrint(hMod, "\r\n Falied to get guard agent basic from cfg.");
        return false;
    }
    // fn does its own reporting when it refuses; the stored record then stays as it was.
    if (!fn(b))
        return false;
    // The whole record is written back, which is why it was read first: fields that fn did not
    // touch keep their values.
    if (Cfg_Set(CFG_GA_BASIC_CMD, &b) != BP_OK) {
        BP_MtPrint(hMod, "%s", pszSetFail);
        return false;
    }
    return true;
}

void MtLogInterval(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64 = 0;
    if (!MtInt(pstParams, hMod, "\r\nGet interval failed", &s64))
        return;
    (void)MtBasic(hMod, "\r\n Falied to set guard agent basic cfg.", [&](GA_BASIC_CFG_S &b) {
        b.u8LogExpire = static_cast<uint8_t>(s64);
        const uint32_t u32Id = GaState().u32LogTimer.load();
        // An id of 0 means no log timer is running. The new interval is then just stored and no
        // timer is started here.
        if (u32Id != 0) {
            // The interval is in seconds and the timer wants milliseconds: 120 becomes 120000. The
            // id in the last field names the running timer to change, and the callback is given
            // again with it. Sub type 0 asks for the entries of the last period.
            BP_TMR_S st{BP_TMR_PERIODIC, static_cast<uint32_t>(s64) * 1000u,
                        [](uint32_t, void *) { GA_OperLogThread(0); }, nullptr, u32Id};
            const uint32_t u32Ret = BP_TMR_ModifyTimerExpr(GaHmod(), &st);
            // A timer that could not be changed is logged, yet the interval is still stored.
            if (u32Ret != BP_OK)
                GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to modify timer for log send.", u32Ret);
        }
        return true;
    });
}

void MtRandomInterval(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64 = 0;
    if (!MtInt(pstParams, hMod, "\r\n Get interval failed.", &s64))
        return;
    /* The field is 8 bits: longer periods are kept as its largest value. */
    const auto u8Val = static_cast<uint8_t>(s64 > 255 ? 255 : s64);
    (void)MtBasic(hMod, "\r\n Falied to set guard agent basic cfg.", [&](GA_BASIC_CFG_S &b) {
        // Zero is refused before anything is changed, so neither the record nor a running timer is
        // touched.
        if (u8Val == 0) {
            BP_MtPrint(hMod, "\r\n Failed to add random capture.");
            return false;
        }
        b.u8RandomCapExpire = u8Val;
        const uint32_t u32Id = GaState().u32RandomTimer.load();
        if (u32Id != 0) {
            // The period is changed by stopping the timer, which clears its slot, and enabling
            // random capture anew. With no timer running, only the setting changes. An input of
            // 300 arrives here as 255.
            GA_StopTimer(GaState().u32RandomTimer);
            const uint32_t u32Ret = GA_EnableRandomCapture(u8Val);
            if (u32Ret != BP_OK)
                GA_LOG(BP_LOG_SEVERE, u32Ret, "[err:%u]Failed to modify timer for random capture.", u32Ret);
        }
        return true;
    });
}

void MtExpire(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64 = 0;
    if (!MtInt(pstParams, hMod, "\r\n Get expire failed", &s64))
        return;
    (void)MtBasic(hMod, "\r\n Falied to set guard agent cfg.", [&](GA_BASIC_CFG_S &b) {
        const uint32_t u32Ret = GA_ModifyHeartTimer(static_cast<uint32_t>(s64));
        // BP_E_NOTFOUND is tolerated without a log line. Whatever the result, the new value in
        // minutes is stored.
        if (u32Ret != BP_OK && u32Ret != BP_E_NOTFOUND)
            GA_LOG(BP_LOG_SEVERE, u32Ret, "[err:%u]Failed to modify timer for heart send.", u32Ret);
        b.u8Expire = static_cast<uint8_t>(s64);
        return true;
    });
}

// Registers one command with at most one integer parameter; a null prompt means it takes none. The
// trailing nullptr ends the variable list of parameter descriptions.
uint32_t RegMt(uint32_t hMod, BP_MT_PROC_PF pfn, const char *pszName, const char *pszHelp, const char *pszPrompt,
               int32_t s32Max)
{
    BP_MT_DESC_S stCmd{BP_MT_KIND_CMD, 0, pszName, pszHelp, 0, 0};
    if (pszPrompt == nullptr)
        return BP_MT_RegMtCmd(hMod, pfn, 1, &stCmd, nullptr);
    // A maximum of 1 marks an on/off switch with the range 0 to 1; other parameters start at 1,
    // for example 1 to 120 for log_interval.
    BP_MT_DESC_S stParam{BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", pszPrompt, s32Max == 1 ? 0 : 1, s32Max};
    return BP_MT_RegMtCmd(hMod, pfn, 1, &stCmd, &stParam, nullptr);
}

// Registers the module first, since the events and maintenance commands need the handle this
// yields. The first failure ends the sequence and its code is returned.
uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    // Static because the module information keeps a pointer to it, which must stay valid after
    // this function returns.
    static const BP_GRAB_CB_S s_stGrabCb{GA_GRAB_KIND, 0, GA_GrabPollCallBack, 0, 0};
    // The mask and the callback record must be in place before Module_RegProc, which registers the
    // module with them. __mod_init set GA_MASK alone; the grab bit is added here together with
    // pvExt.
    pstMod->stModInfo.u32Mask = GA_MASK | BP_MOD_MASK_GRAB;
    pstMod->stModInfo.pvExt = const_cast<BP_GRAB_CB_S *>(&s_stGrabCb);
    // Module_RegProc moves this on as it proceeds, so after a failure it tells which step to name
    // in the log.
    MODULE_REG_STEP_E enStep = MODULE_REG_INIT;
    uint32_t u32Ret = Module_RegProc(pstMod, Module_DefaultMsgProc, pstMod, &enStep);
    if (u32Ret != BP_OK) {
        if (enStep == MODULE_REG_INIT)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]GA BP_ModInit failed.", u32Ret);
        else if (enStep == MODULE_REG_MODULE_ID)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]GA GetModuleID failed.", u32Ret);
        else
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]GA reg msg proc failed.", u32Ret);
        return u32Ret;
    }
    const uint32_t hMod = pstMod->hModHandle;
    // The minors work as bit masks: 513 is 512 + 1, the two system events ProcEvent accepts, and
    // 0xFFFFFFFF covers the whole of major 9.
    const BP_EVENT_REG_S astEv[] = {
        {1, 513, ProcEvent, nullptr}, {3, 0x100000, ProcEvent, nullptr}, {9, 0xFFFFFFFF, ProcEvent, pstMod}};
    if ((u32Ret = BP_RegEvent(hMod, &astEv[0])) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]GA reg sys event proc failed.", u32Ret);
        return u32Ret;
    }
    if ((u32Ret = BP_RegEvent(hMod, &astEv[1])) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]GA reg drv media event proc failed.", u32Ret);
        return u32Ret;
    }
    if ((u32Ret = BP_RegEvent(hMod, &astEv[2])) != BP_OK)
        return u32Ret;
    const struct {
        BP_MT_PROC_PF pfn;
        const char *pszName, *pszHelp, *pszPrompt;
        int32_t s32Max;
    } astMt[] = {
        {MtConfig, "config", "To display ga module config.", nullptr, 0},
        {MtCaptureList, "capturelist", "To display ga capture task list.", nullptr, 0},
        {MtAlarmList, "alarmlist", "To display ga alarm list.", nullptr, 0},
        {MtStorPic, "stor_pic_enable", "set picture stor enable.", "stor_pic_enable (please input:0-1)", 1},
        {MtLogInterval, "log_interval", "set interval to send log message.", "Log Send Interval (please input:1-120)",
         120},
        {MtRandomInterval, "random_interval", "set interval of random capture.",
         "Random Cap Interval (please input:1-300)", 300},
        {MtExpire, "expire", "set expire for device.", "Expire (please input:1-60)", 60},
    };
    for (const auto &m : astMt)
        if ((u32Ret = RegMt(hMod, m.pfn, m.pszName, m.pszHelp, m.pszPrompt, m.s32Max)) != BP_OK) {
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]GA __mod_reg_mt failed.", u32Ret);
            return u32Ret;
        }
    return BP_OK;
}

uint32_t __mod_start(CORE_MOD_S *pstMod)
{
    // The agent's own set-up comes before BP_ModStart; if it fails, the module is not started.
    const uint32_t u32Ret = GA_Init();
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_SEVERE, u32Ret, "[err:%u]Init guard agent failed.", u32Ret);
        return u32Ret;
    }
    return BP_ModStart(pstMod->hModHandle);
}

uint32_t __mod_deinit(CORE_MOD_S *pstMod)
{
    // Wakes the agent's threads and waits for them before the object goes, since they may still
    // use the module handle.
    GA_StopAll();
    const uint32_t u32Ret = Module_DefaultDeInit(pstMod);
    // The pointer is only compared, not followed, as the default teardown has already run on the
    // object. The test leaves g_pstGa alone if it points to another module object.
    if (reinterpret_cast<GA_MOD_S *>(pstMod) == g_pstGa)
        g_pstGa = nullptr;
    return u32Ret;
}

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    // Only requests become message objects; for other message types there is nothing to run and
    // the caller gets null.
    if (pstMsg->u8Type != BP_MSG_TYPE_REQ)
        return nullptr;
    return CORE_CreateFromTable(g_astGaCmds, pstMod->u32ModId, pstMsg);
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, GA_MASK);
    // Valid because stMod is the first member of GA_MOD_S and Module_GA_Create asks for an object
    // of that full size.
    auto *pstGa = reinterpret_cast<GA_MOD_S *>(pstMod);
    pstGa->u32Seq = 1;
    g_pstGa = pstGa;
    // GaState is static and outlives a module object, so what an earlier one left behind, such as
    // the stop flag, must be reset before new threads start.
    GA_ResetState();
    pstMod->pfnReg = __mod_reg;
    pstMod->pfnStart = __mod_start;
    pstMod->pfnDeInit = __mod_deinit;
    return BP_OK;
}

} // namespace

GA_STATE_S &GaState()
{
    // Built on the first call, which C++ makes safe between threads, and then kept until the
    // program ends.
    static GA_STATE_S s_stState;
    return s_stState;
}

GA_MOD_S *GaMod() { return g_pstGa; }

// Gives 0 when no module object exists, so callers need not check the pointer themselves.
uint32_t GaHmod() { return g_pstGa == nullptr ? 0 : g_pstGa->stMod.hModHandle; }

// Sends the answer held in the message object and returns u32Code, not the result of the send, so
// a handler can end with a return of this call. A send failure is only logged.
uint32_t GA_CommonRspSend(uint32_t u32Code, VMP_MSG_OBJ_S *pstObj)
{
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    // The answer is taken out of the object because it is freed below; the object must not keep a
    // pointer to it. A second call finds null and sends nothing.
    pstObj->pstRspMsg = nullptr;
    if (pstRsp == nullptr)
        return u32Code;
    pstRsp->u8Type = u32Code == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    // The status field has 16 bits; the module's own codes, up to 51203, fit below 65536.
    pstRsp->u16Status = static_cast<uint16_t>(u32Code);
    // A failure answer carries no body, even if the handler had already filled one in.
    if (u32Code != 0)
        pstRsp->u32ContentLength = 0;
    const uint32_t u32Ret = BP_SendRespMsg(GaHmod(), pstRsp);
    if (u32Ret != BP_OK)
        GA_LOG(BP_LOG_ERROR, u32Ret, "Failed to send vmp msg. err is %u", u32Ret);
    BP_FreeMsgData(pstRsp);
    return u32Code;
}

std::span<const CORE_CMD_ROW_S> Module_GA_CmdRows()
{
    return g_astGaCmds;
}

CORE_MOD_S *Module_GA_Create(const char *pszName)
{
    // The size passed is that of GA_MOD_S, not CORE_MOD_S, so that there is room for the sequence
    // number behind the common part.
    return Module_CreateObj(pszName, sizeof(GA_MOD_S), __mod_init, __mod_recv);
}

void Module_GA_Ctor()
{
    uint32_t u32Ret = Module_LinkDescIfAble(&gstDesc, GA_ABILITY);
    /* A board without the feature is no fault. */
    if (u32Ret != 0)
        CORE_LOG(u32Ret == BP_E_NOTSUPP ? BP_LOG_DETAIL : BP_LOG_SEVERE, u32Ret,
                 "[err:%u]BP ability set guard agent failed!.", u32Ret);
}
