/*
 * Camera notification benchmark: alarm records per second
 * that reach the camera-alarm queue from Notify messages of the device
 * simulator (event library listener, topic matching, the kind's alarm
 * filter), next to the simulator's own send rate in the same run. Each
 * Notify carries a motion start and its end, so every message passes the
 * filter.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "src/oag/lib/onvif_event/oag_onvif_event.h"
#include "src/oag/oag_onvif_kind.h"
#include "tests/support/onvif_sim/onvif_sim_peer.h"
#include "tests/support/test_root.h"

namespace {

// Atomic because main polls it while the alarm hook is counting, whichever thread the hook is
// called on.
std::atomic<uint64_t> g_u64Seen{0};
void See(const OAG_ALARM_INFO_S *) { g_u64Seen++; }

// Builds one motion notification whose State is pszState. The wsnt, tt and tns1 prefixes are not
// declared here, so the fragment only works inside an envelope that declares them.
std::string Motion(const char *pszState)
{
    return std::string("<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/"
                       "ConcreteSet\">tns1:VideoSource/MotionAlarm</wsnt:Topic><wsnt:Message><tt:Message "
                       "UtcTime=\"2026-12-13T00:00:00Z\"><tt:Source><tt:SimpleItem Name=\"Source\" Value=\"vsrc1\"/>"
                       "</tt:Source><tt:Data><tt:SimpleItem Name=\"State\" Value=\"") +
           pszState + "\"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>";
}

} // namespace

int main(int argc, char **argv)
{
    const int s32Repeat = argc > 1 ? atoi(argv[1]) : 2000;
    TestRoot stRoot;
    std::filesystem::create_directories(stRoot.Path("/usr/lib"));
    // The event library has to be in place under the test root before OAG_EventInit runs below.
    std::filesystem::copy_file(NVR_EVENT_LIB, stRoot.Path(OAG_ONVIF_EVENT_LIB));
    OnvifSimPeer stSim(stRoot.Dir());
    static OAG_ONVIF_ALARM_CFG_S s_astTable[OAG_ALARM_CFG_ROWS];
    if (!stSim.Started() ||
        OAG_CFG_LoadOnvifAlarmCfg((TestSourceDir() + "/tools/onvifalarmcfg.xml").c_str(), OAG_ALARM_CFG_ROWS,
                                  s_astTable) != 0 ||
        OAG_EventInit() != 0) {
        fprintf(stderr, "set-up failed\n");
        return 1;
    }
    // Set before the camera subscribes, so no record can pass uncounted.
    OAG_Onvif_SetAlarmReportHook(See);
    OAG_DEV_S *pstDev = OAG_DEV_Transmigration_SpawnByType(OAG_LINEIN_ONVIF);
    Dev_SetDevCode(pstDev, "IPC1");
    Dev_SetServiceUrl(pstDev, stSim.DeviceUrl().c_str());
    Dev_SetUserPwd(pstDev, "", "");
    Dev_SetAddr(pstDev, "127.0.0.1", stSim.Port());
    OAG_DEV_PARAM_S stParam = {};
    OAG_DEV_OPEN_PARAM_S stOpen = {&stParam, s_astTable, 0, 1};
    uint32_t u32On = 1;
    if (Dev_OpenDev(pstDev, &stOpen) != 0 || Dev_SetAlarm(pstDev, 0, &u32On) != 0) {
        fprintf(stderr, "camera did not open or subscribe\n");
        return 1;
    }
    // Notifications are triggered only after the simulator has logged the subscription; sent
    // earlier, they would have no subscriber and the count would fall short.
    while (stSim.LogLines("SUBSCRIBE").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Each Notify brings a start and an end, so 2000 repeats make 4000 records. The 2ull keeps the
    // product in 64 bits.
    const uint64_t u64Want = 2ull * s32Repeat;
    auto tBegin = std::chrono::steady_clock::now();
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the rename. Renaming within one directory makes the complete file appear in a
        // single step, never half written.
        std::ofstream(stRoot.Dir() + "/notify.tmp")
            << "repeat " << s32Repeat << "\n" << Motion("true") << Motion("false");
        std::filesystem::rename(stRoot.Dir() + "/notify.tmp", stRoot.Dir() + "/notify");
    }
    // Gives up after 60 s; the rates below are then worked out from the records that did arrive.
    while (g_u64Seen < u64Want && std::chrono::steady_clock::now() - tBegin < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double dSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - tBegin).count();
    // The simulator may log its own figures after the last record was counted, so this waits
    // outside the measured time.
    while (stSim.LogLines("NOTIFY-SENT").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string strSent = stSim.LogLines("NOTIFY-SENT")[0];
    printf("notify messages: %d Notify x 2 records\n", s32Repeat);
    // Halving the record rate gives the Notify rate: 4000 records in 2 s are 2000 records/s and
    // 1000 Notify/s.
    printf("alarm records reaching the queue: %llu in %.3f s = %.0f records/s (%.0f Notify/s)\n",
           static_cast<unsigned long long>(g_u64Seen.load()), dSec, g_u64Seen / dSec, g_u64Seen / dSec / 2);
    printf("simulator's own send (Notify count, Notify/s): %s\n", strSent.c_str() + strlen("NOTIFY-SENT "));
    Dev_SetAlarm(pstDev, 0, nullptr);
    OAG_DEV_Transmigration_KillByType(OAG_LINEIN_ONVIF, pstDev);
    return 0;
}
