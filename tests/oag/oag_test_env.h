/*
 * Camera-side test environment: a root with 4 analog and 16 digital
 * channels (so a mapping index never equals a global channel number), the
 * virtual platform clock, the modules the RTSP client answers through
 * ("oag_ctrl", "oag_common") and a test "media" module that sends requests
 * and collects every answer. Camera stand-ins: gst-rtsp-server clips made
 * by ffmpeg, and the scripted Python peer.
 */
#ifndef NVR_TESTS_OAG_OAG_TEST_ENV_H
#define NVR_TESTS_OAG_OAG_TEST_ENV_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <atomic>
#include <memory>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "platform/sys/sys_clock.h"
#include "src/oag/oag_dev.h"
#include "tests/support/log_trap.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

namespace oagtest {

constexpr auto kHang = std::chrono::seconds(30);

struct MsgFree {
    void operator()(BP_MSG_HEAD_S *p) const { BP_FreeMsgData(p); }
};
using MsgPtr = std::unique_ptr<BP_MSG_HEAD_S, MsgFree>;

/* Polls until pred holds (real time, bounded: only reached on a hang). */
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds tmMax = std::chrono::duration_cast<std::chrono::milliseconds>(kHang))
{
    auto tpEnd = std::chrono::steady_clock::now() + tmMax;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > tpEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/* Takes every camera out of the list, so that no poll, check or request
 * finds one any more, and waits until whoever still holds one (a check or
 * load of the camera manager, the reachability test a poll started a
 * moment ago, whose answer comes back through the manager's queue) has
 * given it back; then closes each at the device layer and frees it. Runs
 * while the modules still do: a stopped module drops what is queued for
 * it, and with that its uses of a record. false when a camera stayed
 * held (it is then left as it is). */
inline bool RetireDevs()
{
    std::vector<OAG_DEV_LIST_S *> vecHeld;
    for (uint32_t i = 1; i <= OAG_Dev_GetMaxDevNum(); i++) {
        OAG_DEV_LIST_S *pst = nullptr;
        if (OAG_Dev_GetDev(i, &pst) == 1)
            vecHeld.push_back(pst);
    }
    OAG_Dev_DelAllDev();
    const bool bIdle = WaitFor([&] {
        for (OAG_DEV_LIST_S *pst : vecHeld) {
            std::lock_guard<std::mutex> lk(pst->mtxUsing);
            if (pst->u8UsingCount != 1)
                return false;
        }
        return true;
    });
    if (!bIdle)
        return false;
    for (OAG_DEV_LIST_S *pst : vecHeld) {
        (void)OAG_SM_CloseDevice(pst->szDevCode);
        OAG_Dev_ReleaseDev(pst);
    }
    return true;
}

/* A module that collects every message it gets. */
class Collector {
public:
    uint32_t Start(const char *pszName)
    {
        CORE_MOD_INFO_S stInfo{};
        strncpy(stInfo.szModName, pszName, sizeof(stInfo.szModName) - 1);
        stInfo.u32Attr = 1;
        stInfo.u32Mask = 15;
        EXPECT_EQ(BP_ModInit(&stInfo, &m_hMod), 0u) << pszName;
        EXPECT_EQ(BP_RegMsgProc(m_hMod, &Collector::Proc, this), 0u);
        EXPECT_EQ(BP_ModStart(m_hMod), 0u);
        return m_hMod;
    }
    uint32_t Handle() const { return m_hMod; }
    uint32_t Id() const { return BP_ModIdOfHandle(m_hMod); }
    /* The next message with that command (any type); nullptr on a hang. */
    MsgPtr Wait(uint16_t u16Cmd, std::chrono::milliseconds tmMax = std::chrono::duration_cast<std::chrono::milliseconds>(kHang))
    {
        std::unique_lock<std::mutex> lk(m_mtx);
        MsgPtr pOut;
        m_cv.wait_for(lk, tmMax, [&] {
            for (auto it = m_dq.begin(); it != m_dq.end(); ++it) {
                if ((*it)->u16Command == u16Cmd) {
                    pOut = std::move(*it);
                    m_dq.erase(it);
                    return true;
                }
            }
            return false;
        });
        return pOut;
    }
    size_t Pending()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_dq.size();
    }

private:
    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        auto *pThis = static_cast<Collector *>(pArg);
        BP_MSG_HEAD_S *pstCopy = nullptr;
        if (BP_CopyVmpMsg(0, pstMsg, &pstCopy) != 0)
            return 0;
        std::lock_guard<std::mutex> lk(pThis->m_mtx);
        pThis->m_dq.emplace_back(pstCopy);
        pThis->m_cv.notify_all();
        return 0;
    }
    uint32_t m_hMod = 0;
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::deque<MsgPtr> m_dq;
};

/* Moves the virtual clock and returns once every timer due by then has run
 * its callback: a sentinel timer of hMod due at that very moment fires
 * after them. */
void AdvanceSettled(uint32_t hMod, uint32_t u32Ms);

/* A free even UDP port pair opened as the mixer's stream-in pair; 0 when
 * none was found. */
uint16_t OpenUdpPair(uint64_t u64Mixer);

/* A started helper process that prints "READY <port>" first. */
class Peer {
public:
    Peer(const std::vector<std::string> &vecArgv, const std::string &strDir)
        : m_proc(vecArgv, strDir)
    {
        EXPECT_TRUE(m_proc.WaitFor([this] { return m_proc.Stdout().find("READY ") != std::string::npos; }, 30000))
            << m_proc.Stderr();
        std::string strOut = m_proc.Stdout();
        size_t ulPos = strOut.find("READY ");
        if (ulPos != std::string::npos)
            m_u16Port = static_cast<uint16_t>(std::stoi(strOut.substr(ulPos + 6)));
    }
    uint16_t Port() const { return m_u16Port; }
    std::string Out() const { return m_proc.Stdout(); }
    std::string Err() const { return m_proc.Stderr(); }
    /* Lines of the log that start with strPrefix. */
    std::vector<std::string> Lines(const std::string &strPrefix) const
    {
        std::vector<std::string> vec;
        std::string strOut = m_proc.Stdout();
        size_t ulPos = 0;
        while (ulPos < strOut.size()) {
            size_t ulEnd = strOut.find('\n', ulPos);
            std::string strLine = strOut.substr(ulPos, ulEnd == std::string::npos ? std::string::npos : ulEnd - ulPos);
            if (strLine.rfind(strPrefix, 0) == 0)
                vec.push_back(strLine);
            if (ulEnd == std::string::npos)
                break;
            ulPos = ulEnd + 1;
        }
        return vec;
    }
    bool WaitLines(const std::string &strPrefix, size_t ulNum)
    {
        return m_proc.WaitFor([&] { return Lines(strPrefix).size() >= ulNum; }, 30000);
    }
    TestProcess &Proc() { return m_proc; }

private:
    TestProcess m_proc;
    uint16_t m_u16Port = 0;
};

/* Full path of a program found on PATH (the name itself when none). */
std::string Which(const std::string &strName);

/* Runs a program and returns its stdout (tests only: fixed argument
 * vectors, no shell). */
std::string RunCapture(const std::vector<std::string> &vecArgv, const std::string &strDir);

/* Clips made once per test binary with ffmpeg, and what ffprobe and the
 * elementary stream say about them. */
struct Clip {
    std::string strPath;
    std::string strLaunch;      /* gst-launch description of a mount */
    uint32_t u32VideoFrames;    /* ffprobe's count */
    std::vector<uint8_t> vecSps; /* first parameter sets of the stream */
    std::vector<uint8_t> vecPps;
};
enum ClipKind { CLIP_H264_PCMU, CLIP_H264, CLIP_H265 };
const Clip &GetClip(ClipKind enKind);
std::string ScratchDir();

} // namespace oagtest

#endif
