#include "src/main/core_main.h"
#include "src/conf/conf_main.h"
#include "src/plan/plan.h"
#include "src/rm/rm_cfg.h"
#include "src/snap/snap.h"
#include "src/stor/stor_cfg.h"
#include "src/stor/stor_disk.h"
#include "src/stor/stor.h"
#include "src/oag/oag_mgr.h"
#include "src/media/media.h"
#include "src/ptz/ptz_cfg.h"
#include "src/spnp/spnp.h"
#include "src/smart/smart_common.h"
#include "src/sip/sip_cfg_records.h"

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <climits>
#include <malloc.h>
#include <unistd.h>

#include "platform/bp/bp_web.h"
#include "platform/cfg/cfg.h"
#include "platform/cfg/cfg_file.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_lock.h"
#include "platform/sys/sys_path.h"
#include "src/frame/adpt.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_net.h"
#include "src/net/net_cfg.h"
#include "src/net/net_ddns.h"
#include "src/net/net_email.h"
#include "src/net/net_ftp.h"
#include "src/net/net_upgrade.h"
#include "src/net/net_feature.h"
#include "src/frame/core_res.h"
#include "src/frame/core_stop.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_rtsp.h"
#include "src/mt/mt.h"
#include "src/oag/onvif/oag_onvif.h"

uint32_t gbDrvInited = 0;

namespace {

/* Link order of the constructors: the driver first, then the descriptor
 * modules in the order their descriptors are linked. */
void (*const gapfnCoreCtors[])() = {
    CORE_DrvInitCtor, Module_Smart_Ctor,   Module_Anr_Ctor,    Module_Fwd_Ctor,   Module_GA_Ctor,
    Module_Ons_Ctor,  Module_SgsCtrl_Ctor, Module_SgsDim_Ctor, Module_SgsDsm_Ctor, NET_Vpn_Ctor,
    NET_4g_Ctor,      STOR_AnrHookInstall,
    /* Replenishment streams of the media module. */
    MD_Anr_HookCtor, MD_Anr_MtHookCtor,
    /* The ONVIF client's smart-alarm hooks (the fisheye hooks stay empty). */
    OAG_Onvif_SmartAlarm_Ctor, OAG_Onvif_SmartAudio_Ctor, OAG_Onvif_SmartLine_Ctor, OAG_Onvif_SmartFace_Ctor,
    OAG_Onvif_SmartField_Ctor, OAG_Onvif_SmartPeopleCnt_Ctor,
    /* The analytics options fill their slots of "smart". */
    SMART_FaceDetectCtor, SMART_IntrusionCtor, SMART_LineDetectCtor, SMART_AudioDetectCtor,
    /* The network module's firmware transfers report to the maintenance
     * module's camera-upgrade state machine. */
    [] {
        g_pfnNetUpgradeFsm = MT_Upgrade_FSM;
        g_pfnNetUpgradeModify = MT_Upgrade_ModifyDataProc;
    },
};

const CORE_MOD_ENTRY_S gstCoreModTable[] = {
    {"net", Module_Net_Create, nullptr},
    {"conf", Module_Conf_Create, nullptr},
    {"adapter", Module_Adapter_Create, nullptr},
    {"stor", Module_Stor_Create, nullptr},
    {"alarm", Module_Alarm_Create, nullptr},
    {"linkage", Module_Linkage_Create, nullptr},
    {"media", Module_Media_Create, nullptr},
    {"plan", Module_Plan_Create, nullptr},
    {"rm", Module_Rm_Create, nullptr},
    {"user", Module_User_Create, nullptr},
    {"vod", Module_Vod_Create, nullptr},
    {"ptz", Module_Ptz_Create, nullptr},
    {"snap", Module_Snap_Create, nullptr},
    {"spnp", Module_Spnp_Create, nullptr},
    {"serial", Module_Serial_Create, nullptr},
    {"oag_ctrl", Module_OagCtrl_Create, nullptr},
    {"oag_mgr", Module_OagMgr_Create, nullptr},
    {"oag_common", Module_OagCommon_Create, nullptr},
    {"mt", Module_Mt_Create, nullptr},
};
constexpr uint32_t CORE_MOD_NUM = sizeof(gstCoreModTable) / sizeof(gstCoreModTable[0]);
static_assert(CORE_MOD_NUM == 19);

constexpr int gas32DumpSignals[] = {SIGILL, SIGBUS, SIGSEGV, SIGFPE, SIGABRT};

uint32_t __MAIN_InitPortFile()
{
    CFG_HTTPS_S stHttps = {};
    bool bHttpsOn = true;
    if (Cfg_Get(CFG_HTTPS_CMD, &stHttps) != 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to get https cfg, use default");
        bHttpsOn = false;
    } else {
        bHttpsOn = stHttps.u32Enable != 0;
    }

    CFG_PORT_S stPort = {};
    if (Cfg_Get(CFG_PORT_CMD, &stPort) != 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to get port cfg,use default");
        stPort.u16HttpPort = 80;
        stPort.u16RtspPort = 554;
        stPort.u16MediaPort = 7070;
        stPort.u16SdkPort = 6060;
        stPort.u16HttpsPort = 443;
        stPort.u16OnvifPort = 82;
    }

    PORT_LIST_S stList = {{stPort.u16HttpPort, stPort.u16RtspPort, stPort.u16MediaPort, stPort.u16SdkPort,
                           static_cast<uint16_t>(bHttpsOn ? stPort.u16HttpsPort : 0), stPort.u16OnvifPort}};
    uint32_t u32Ret = PORT_InitFile(&stList);
    if (u32Ret != 0)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed in init port.cfg.ret is %u.", u32Ret);
    return u32Ret;
}

/* "core_ready" tells the platform that start-up is complete; it gets no
 * id, handler or start. */
uint32_t __MOD_Run_Finish()
{
    CORE_MOD_INFO_S stInfo = {};
    snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", "core_ready");
    uint32_t hMod = 0;
    uint32_t u32Ret = BP_ModInit(&stInfo, &hMod);
    if (u32Ret != 0)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "[CORE] Failed to register %s module", "core_ready");
    return u32Ret;
}

void __MAIN_Usage(const char *pszProg)
{
    fprintf(stderr, "usage: %s [--root DIR] [--set SETTING=VALUE]... | --help | --version\n", pszProg);
}

void __MAIN_Help()
{
    printf("usage: nvrcore [--root DIR] [--set SETTING=VALUE]...\n"
           "Runs the recorder in the foreground until SIGTERM or Ctrl-C.\n"
           "  --root DIR   every system path (logs, settings, the port file, system tools) lives\n"
           "               under DIR (default /; a relative DIR is taken from the current directory);\n"
           "               make one with: bash tools/mkroot.sh DIR\n"
           "  --set SETTING=VALUE\n"
           "               starts nothing: writes the setting (a factory.conf line of a service port, e.g.\n"
           "               port.6.u16=7001) into the root's configuration database, keeps every other\n"
           "               setting and exits; only while no recorder runs on the root. Each line must\n"
           "               give its field's own type and a value it takes (a port from 1 to 65535 that no\n"
           "               other service has); one refused line sets none, and a damaged database is\n"
           "               refused and left as it is, with its log (see docs/configuration.md)\n"
           "  --help       this text\n"
           "  --version    the program's version (a box reports its board profile's sw_version)\n"
           "Environment: NVR_CLOCK=virtual or NVR_CLOCK=scale:N runs the platform clock virtually or N times\n"
           "faster. Maintenance commands of a running recorder: nvrmt --root DIR list.\n");
}

/* The board profile says what the simulated box has; without it the
 * recorder would run a box of defaults nobody chose. False (told on
 * stderr) when the root was not prepared. */
bool __MAIN_RootPrepared(const char *pszRoot)
{
    const std::string strBoard = SYS_Path(SYS_BOARD_FILE);
    if (access(strBoard.c_str(), R_OK) == 0)
        return true;
    fprintf(stderr,
            "nvrcore: %s is not a prepared root: %s is missing.\n"
            "nvrcore: make it with: bash tools/mkroot.sh %s\n",
            pszRoot, strBoard.c_str(), pszRoot);
    return false;
}

/* The fields nvrcore --set writes: the service ports, each a port of its
 * own (the port record's six, as a client's port settings keep them apart,
 * and the GB/T 28181 camera side's, which shares UDP with the client
 * port; its 0 keeps that side off). */
constexpr uint32_t CORE_SET_GROUP_PORTS = 1;
const CFG_FIELD_S gastSetFields[] = {
    {.u32CfgId = CFG_PORT_CMD, .u32Offset = offsetof(CFG_PORT_S, u16HttpPort), .pszType = "u16", .u32Min = 1,
     .u32Max = 65535, .u32Group = CORE_SET_GROUP_PORTS, .pszWhat = "the HTTP port"},
    {.u32CfgId = CFG_PORT_CMD, .u32Offset = offsetof(CFG_PORT_S, u16RtspPort), .pszType = "u16", .u32Min = 1,
     .u32Max = 65535, .u32Group = CORE_SET_GROUP_PORTS, .pszWhat = "the RTSP port"},
    {.u32CfgId = CFG_PORT_CMD, .u32Offset = offsetof(CFG_PORT_S, u16MediaPort), .pszType = "u16", .u32Min = 1,
     .u32Max = 65535, .u32Group = CORE_SET_GROUP_PORTS, .pszWhat = "the media port"},
    {.u32CfgId = CFG_PORT_CMD, .u32Offset = offsetof(CFG_PORT_S, u16SdkPort), .pszType = "u16", .u32Min = 1,
     .u32Max = 65535, .u32Group = CORE_SET_GROUP_PORTS, .pszWhat = "the client message port"},
    {.u32CfgId = CFG_PORT_CMD, .u32Offset = offsetof(CFG_PORT_S, u16HttpsPort), .pszType = "u16", .u32Min = 1,
     .u32Max = 65535, .u32Group = CORE_SET_GROUP_PORTS, .pszWhat = "the HTTPS port"},
    {.u32CfgId = CFG_PORT_CMD, .u32Offset = offsetof(CFG_PORT_S, u16OnvifPort), .pszType = "u16", .u32Min = 1,
     .u32Max = 65535, .u32Group = CORE_SET_GROUP_PORTS, .pszWhat = "the ONVIF port"},
    {.u32CfgId = CFG_SIP_CMD, .u32Offset = offsetof(CFG_SIP_S, u16SipPort), .pszType = "u16", .u32Min = 0,
     .u32Max = 65535, .u32Group = CORE_SET_GROUP_PORTS, .pszWhat = "the GB/T 28181 camera side's SIP port"},
};

/* The factory settings file's lines that making the database skipped,
 * one line each on the terminal (the store logs them too). */
void MainSayFactorySkipped(const CFG_OPEN_NOTE_S &stNote)
{
    const std::string strFactory = SYS_Path(CFG_FACTORY_FILE);
    for (const std::string &strSkipped : stNote.vecFactory)
        fprintf(stderr, "nvrcore: %s %s; that line is skipped, the file's other lines apply\n", strFactory.c_str(),
                strSkipped.c_str());
    if (stNote.u32FactorySkipped > stNote.vecFactory.size())
        fprintf(stderr, "nvrcore: %s: %zu more lines are skipped, each named in the core log\n", strFactory.c_str(),
                static_cast<size_t>(stNote.u32FactorySkipped) - stNote.vecFactory.size());
}

/* What the start's open of the configuration database found and did, said
 * on the terminal: a damaged database it moved aside (or could not), the
 * factory settings file's lines it skipped. */
void MainSayCfgOpen()
{
    CFG_OPEN_NOTE_S stNote{};
    if (Cfg_GetOpenNote(&stNote) != 0)
        return;
    const std::string strDb = SYS_Path(CFG_DB_FILE);
    if (!stNote.strDamage.empty() && !stNote.strKeptAs.empty()) {
        const std::string strKept = SYS_Path(stNote.strKeptAs.c_str());
        const std::string strLog = stNote.bLogKept ? ", its log as " + strKept + "-wal" : "";
        fprintf(stderr,
                "nvrcore: the configuration database %s was damaged (%s): the recorder starts on factory "
                "settings, in a new database made from %s; the damaged one is kept as %s%s, untouched (see "
                "docs/configuration.md)\n",
                strDb.c_str(), stNote.strDamage.c_str(), SYS_Path(CFG_FACTORY_FILE).c_str(), strKept.c_str(),
                strLog.c_str());
    } else if (!stNote.strDamage.empty()) {
        fprintf(stderr,
                "nvrcore: the configuration database %s is damaged (%s) and could not be moved aside (%s): the "
                "recorder does not start (see docs/configuration.md)\n",
                strDb.c_str(), stNote.strDamage.c_str(), stNote.strMoveFailed.c_str());
    }
    MainSayFactorySkipped(stNote);
}

/* nvrcore --set: writes settings into the database of a root no recorder
 * runs on (the caller holds its lock), all or none, and leaves the
 * database one file. 0, or the status of the failure, said in one
 * sentence on stderr; the store's own lines go to the core log, as in a
 * run, never to the terminal. */
int MainSetOffline(const std::vector<const char *> &vecSet)
{
    const std::string strDb = SYS_Path(CFG_DB_FILE);
    (void)BP_LOG_CommonLogInit();
    const BP_LOG_S stCoreLog = {"core", "/var/log/core.log", BP_LOG_CHL_CORE};
    (void)BP_Add_Log(&stCoreLog);
    uint32_t u32Ret = CORE_RegCfgRecords();
    if (u32Ret == 0)
        u32Ret = Cfg_RegFields(gastSetFields, sizeof(gastSetFields) / sizeof(gastSetFields[0]));
    std::string strDamage;
    if (u32Ret == 0)
        u32Ret = Cfg_InitAsFound(&strDamage);
    CFG_OPEN_NOTE_S stNote{};
    (void)Cfg_GetOpenNote(&stNote);
    if (!strDamage.empty()) {
        /* A log beside it may hold the newest settings: it stays too. */
        const bool bLog = access((strDb + "-wal").c_str(), F_OK) == 0;
        fprintf(stderr,
                "nvrcore: --set: nothing was set: the configuration database %s is damaged (%s); it is left as it "
                "is, untouched%s (a start of the recorder would move it aside as cfg.db.damaged%s and make a new "
                "one from factory.conf, every setting at its factory value; see docs/configuration.md).\n",
                strDb.c_str(), strDamage.c_str(), bLog ? ", with its log cfg.db-wal" : "",
                bLog ? ", its log with it," : "");
        return static_cast<int>(u32Ret);
    }
    if (u32Ret != 0 && !stNote.strUnchecked.empty()) {
        fprintf(stderr,
                "nvrcore: --set: nothing was set: the configuration database %s could not be checked (%s); it is "
                "left as it is.\n",
                strDb.c_str(), stNote.strUnchecked.c_str());
        return static_cast<int>(u32Ret);
    }
    if (u32Ret != 0) {
        fprintf(stderr, "nvrcore: --set: nothing was set: the configuration database %s cannot be opened (%u).\n",
                strDb.c_str(), u32Ret);
        return static_cast<int>(u32Ret);
    }
    std::string strWhy;
    u32Ret = Cfg_SetLines(std::vector<std::string>(vecSet.begin(), vecSet.end()), &strWhy);
    if (u32Ret != 0) {
        fprintf(stderr, "nvrcore: --set: nothing was set: %s; see docs/configuration.md.\n", strWhy.c_str());
        /* A database made for this call goes again: the next start
         * still reads factory.conf. */
        if (!Cfg_CreatedAtOpen() || Cfg_RemoveCreated() != 0)
            (void)Cfg_Close();
        return static_cast<int>(u32Ret);
    }
    u32Ret = Cfg_Close();
    if (u32Ret != 0) {
        fprintf(stderr, "nvrcore: the configuration database %s could not be checkpointed (%u)\n", strDb.c_str(),
                u32Ret);
        return static_cast<int>(u32Ret);
    }
    MainSayFactorySkipped(stNote);
    for (const char *pszLine : vecSet) {
        const std::string strLine(pszLine);
        const std::string strName = strLine.substr(0, strLine.find('='));
        CORE_LOG(BP_LOG_NOTICE, 0, "%s set while no recorder ran", strName.c_str());
        printf("nvrcore: %s set in %s\n", strName.c_str(), strDb.c_str());
    }
    /* Kept only when there was something to keep. */
    if (stNote.bCreated)
        printf("nvrcore: the root had no configuration database, so it was made from %s first: every other "
               "setting is at its factory value; start the recorder again\n",
               SYS_Path(CFG_FACTORY_FILE).c_str());
    else
        printf("nvrcore: every other setting is kept; start the recorder again\n");
    return 0;
}

} // namespace

/* Every configuration record the subsystems own, registered in one place
 * before the store opens (the store itself knows none). */
uint32_t CORE_RegCfgRecords()
{
    uint32_t u32Ret = Cfg_RegDesc(CORE_LinkageCfgDesc());
    if (u32Ret != 0)
        return u32Ret;
    using DESCS_PF = const CFG_DESC_S *(*)(uint32_t *);
    for (DESCS_PF pfnDescs :
         {CORE_SysValCfgDescs, NET_CfgDescs, DDNS_CfgDescs, EMAIL_CfgDescs, FTP_CfgDescs, USER_CfgDescs, ADPT_CfgDescs,
          CONF_CfgDescs, MT_CfgDescs, RM_CfgDescs, PLAN_CfgDescs, SNAP_CfgDescs, STOR_CfgDescs, STOR_DiskCfgDescs,
          OAG_MGR_CfgDescs, MD_CfgDescs, PTZ_CfgDescs, SPNP_CfgDescs, SIP_CfgDescs, ONS_CfgDescs}) {
        uint32_t u32Num = 0;
        const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
        u32Ret = Cfg_RegDescs(pastDesc, u32Num);
        if (u32Ret != 0)
            return u32Ret;
    }
    return SIP_RegCfgHandlers();
}

void CORE_DrvInitCtor()
{
    uint32_t u32Ret = DRV_Init();
    if (u32Ret == 0)
        gbDrvInited = 1;
    else
        printf("######DRV Init Failed, error=%u!!!\n", u32Ret);
}

void CORE_RunCtors()
{
    for (auto pfnCtor : gapfnCoreCtors)
        pfnCtor();
}

uint32_t Main_ModuleRun(CORE_MOD_ENTRY_S *pstTable, uint32_t u32Num)
{
    for (uint32_t i = 0; i < u32Num; i++) {
        pstTable[i].pstMod = pstTable[i].pfnCreate(pstTable[i].pszName);
        if (pstTable[i].pstMod == nullptr) {
            CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[CORE] Failed to create %s module", pstTable[i].pszName);
            return BP_E_GENERAL;
        }
    }
    for (uint32_t i = 0; i < u32Num; i++) {
        uint64_t u64Begin = SYS_ClockMonoMs();
        uint32_t u32Ret = Module_Reg(pstTable[i].pstMod);
        printf("Register module %s %ds\n", pstTable[i].pszName,
               static_cast<int>((SYS_ClockMonoMs() - u64Begin) / 1000));
        if (u32Ret != 0) {
            CORE_LOG(BP_LOG_ERROR, u32Ret, "[CORE] Failed to register %s module", pstTable[i].pszName);
            return BP_E_GENERAL;
        }
    }
    for (uint32_t i = 0; i < u32Num; i++) {
        uint32_t u32Ret = Module_Start(pstTable[i].pstMod);
        if (u32Ret != 0) {
            CORE_LOG(BP_LOG_ERROR, u32Ret, "[CORE] Failed to start %s module", pstTable[i].pszName);
            return BP_E_GENERAL;
        }
        printf("[CORE] Start %s module ok...\n", pstTable[i].pszName);
    }
    return 0;
}

bool CORE_MainInfo(int argc, char **argv)
{
    if (argc != 2)
        return false;
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        __MAIN_Help();
        return true;
    }
    if (strcmp(argv[1], "--version") == 0) {
        printf("nvrcore %s\n", NVR_VERSION);
        return true;
    }
    return false;
}

int CORE_Main(int argc, char **argv)
{
    const char *pszRoot = "/";
    std::vector<const char *> vecSet;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            pszRoot = argv[++i];
        } else if (strcmp(argv[i], "--set") == 0 && i + 1 < argc) {
            vecSet.push_back(argv[++i]);
        } else {
            __MAIN_Usage(argv[0]);
            return static_cast<int>(BP_E_PARAM);
        }
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    /* One allocator arena, before the first thread: a recorder runs a
     * reader thread or more per channel, and each arena of its own would
     * keep its own free and spare memory (some 100 KB an arena, and blocks
     * that outlive a burst), where the threads' own caches already keep
     * the lock off the packet path. */
    (void)mallopt(M_ARENA_MAX, 1);
    /* Before the first thread: every thread inherits SIGTERM and SIGINT
     * blocked, so only the stop thread takes them. --set starts nothing. */
    if (vecSet.empty() && CORE_StopInstall() != 0)
        fprintf(stderr, "nvrcore: no orderly stop: the stop thread did not start\n");
    /* The ONVIF server ends the process after an upgrade: without exit
     * handlers, which would pull state away from running threads. */
    ONS_SetProcessExit(CORE_HandOverExit);
    /* A relative root is the caller's, from the current directory. */
    char acReal[PATH_MAX];
    if (pszRoot[0] != '/' && realpath(pszRoot, acReal) == nullptr) {
        fprintf(stderr, "nvrcore: --root %s: no such directory\n", pszRoot);
        return static_cast<int>(BP_E_PARAM);
    }
    if (pszRoot[0] != '/')
        pszRoot = acReal;
    if (SYS_SetRoot(pszRoot) != 0) {
        fprintf(stderr, "nvrcore: --root %s: a root has no \"..\" parts\n", pszRoot);
        return static_cast<int>(BP_E_PARAM);
    }
    if (!__MAIN_RootPrepared(pszRoot))
        return static_cast<int>(BP_E_PARAM);
    std::string strLockErr;
    if (const uint32_t u32Lock = SYS_RootLock(&strLockErr); u32Lock != 0) {
        fprintf(stderr, "nvrcore: %s\n", strLockErr.c_str());
        return static_cast<int>(u32Lock);
    }
    SYS_BoardLoad();
    /* Tables and messages are sized from the board's counts: a count out
     * of range stops here, before anything is allocated from it. */
    std::string strBoardErr;
    if (SYS_BoardCheckLimits(&strBoardErr) != 0) {
        fprintf(stderr, "nvrcore: %s\n", strBoardErr.c_str());
        return static_cast<int>(BP_E_PARAM);
    }
    if (!vecSet.empty())
        return MainSetOffline(vecSet);
    /* The battery clock: the recorder's time as it was last saved. */
    (void)BP_RtcLoad();
    CORE_RunCtors();

    struct sigaction stAct = {};
    stAct.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &stAct, nullptr);
    signal(SIGPIPE, SIG_IGN);
    for (int s32Sig : gas32DumpSignals)
        BP_SigSetupDumpStack(s32Sig);

    uint32_t hSysMt = 0;
    (void)BP_MT_RegSysMtCmd("coresys", "mem mng table", &hSysMt);

    if (gbDrvInited == 0)
        return static_cast<int>(BP_E_GENERAL);

    for (;;) {
        uint32_t u32Ready = 0;
        (void)DRV_MediaIf(0x1015, &u32Ready, sizeof(u32Ready));
        if (u32Ready != 0)
            break;
        SYS_ClockSleepMs(200);
    }

    uint32_t u32Ret = BP_LOG_CommonLogInit();
    if (u32Ret != 0)
        return static_cast<int>(u32Ret);
    /* The media module's channel gets a file too: a recorder run as a
     * service would otherwise lose its lines with the terminal. */
    const BP_LOG_S astLogs[] = {
        {"core", "/var/log/core.log", BP_LOG_CHL_CORE},
        {"oag", "/var/log/oag.log", BP_LOG_CHL_OAG},
        {"media", "/var/log/media.log", BP_LOG_CHL_MEDIA},
    };
    for (const auto &stLog : astLogs)
        (void)BP_Add_Log(&stLog);

    CORE_LOG(BP_LOG_NOTICE, 0, "----------------Core Start----------------");

    /* The operation log's store; writes before it opens are refused. */
    u32Ret = BP_LOG_SpecLogInit(0);
    if (u32Ret != 0)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to open the operation log.ret is %u", u32Ret);

    if (DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM() > 64) {
        u32Ret = BP_SetFDLimit(2048);
        if (u32Ret != 0) {
            CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to set fd max num");
            return static_cast<int>(u32Ret);
        }
    }

    u32Ret = CORE_RegCfgRecords();
    if (u32Ret == 0)
        u32Ret = Cfg_Init(1);
    MainSayCfgOpen();
    if (u32Ret != 0) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed in CFG init.ret is %u", u32Ret);
        return static_cast<int>(u32Ret);
    }
    (void)Cfg_LinkPicDirToDrv(0);

    u32Ret = __MAIN_InitPortFile();
    if (u32Ret != 0)
        return static_cast<int>(u32Ret);

    /* Support staff reach the maintenance commands from here on. */
    (void)BP_MT_StartServer();

    CORE_MOD_ENTRY_S astTable[CORE_MOD_NUM];
    memcpy(astTable, gstCoreModTable, sizeof(astTable));
    u32Ret = Main_ModuleRun(astTable, CORE_MOD_NUM);
    if (u32Ret != 0)
        return static_cast<int>(u32Ret);

    u32Ret = Module_RunDescMods();
    if (u32Ret != 0)
        return static_cast<int>(u32Ret);

    u32Ret = __MOD_Run_Finish();
    if (u32Ret != 0)
        return static_cast<int>(u32Ret);
    PORT_MarkStarted();

    /* The web server's port is one more port a person must hear about. */
    BP_WEB_SetListenFailHook(
        [](uint16_t u16Port, int s32Errno) { PORT_ReportOpenFailure(PORT_SVC_HTTP, u16Port, s32Errno); });
    /* Only now is every socket kind's handler registered: a socket of a kind
     * without one would be closed. */
    (void)BP_SOCK_StartServer();

    /* Waits in host time and wakes on a command: with a virtual platform
     * clock, "clock advance" is the only thing that moves it. */
    for (;;) {
        (void)BP_MT_ExecSysMtCmd(hSysMt);
        (void)BP_MT_WaitSysMtCmd(hSysMt, 1000);
    }
}
