/*
 * The ONVIF camera stand-in seen from a test: starts tests/support/onvif_sim
 * in its own process with a scenario file in the test's root, waits for
 * its port, and reads its request log.
 */
#ifndef NVR_TESTS_SUPPORT_ONVIF_SIM_PEER_H
#define NVR_TESTS_SUPPORT_ONVIF_SIM_PEER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_process.h"

class OnvifSimPeer {
public:
    /* strDir: a directory of the test (scenario, log and port file go
     * there); strBind: the address to listen on; vecPrefix: a command
     * prefix (e.g. "ip netns exec NS") or empty. */
    OnvifSimPeer(const std::string &strDir, const std::string &strBind = "127.0.0.1",
                 const std::vector<std::string> &vecPrefix = {}, const std::string &strDiscoveryIf = "");
    ~OnvifSimPeer();
    OnvifSimPeer(const OnvifSimPeer &) = delete;
    OnvifSimPeer &operator=(const OnvifSimPeer &) = delete;

    bool Started() const { return m_u16Port != 0; }
    uint16_t Port() const { return m_u16Port; }
    /* http://ADDR:PORT/onvif/device_service (and media_service). */
    std::string DeviceUrl() const;
    std::string MediaUrl() const;
    std::string Url(const std::string &strService) const;
    /* The camera's stream address, rtsp://ADDR:PORT/strPath: PORT is one
     * this test holds and nothing listens on, so a recorder pulling the
     * default stream finds the camera's stream refused and sends its login
     * nowhere else. */
    std::string StreamUrl(const std::string &strPath) const;
    /* Replaces the scenario (read by the simulator on every request). */
    void SetScenario(const std::string &strText) const;
    /* Writes a file next to the scenario; returns its path. */
    std::string WriteFile(const std::string &strName, const std::string &strContent) const;
    std::string Log() const;
    void ClearLog() const;
    /* Lines of the log that start with strPrefix. */
    std::vector<std::string> LogLines(const std::string &strPrefix) const;
    /* Request bodies logged for operation strOp, in order. */
    std::vector<std::string> Requests(const std::string &strOp) const;
    /* Moves the camera's own clock on by u32Ms (what it does over time
     * happens then, logged before this returns); false when it did not
     * answer. */
    bool Advance(uint32_t u32Ms) const;

private:
    std::string m_strDir;
    std::string m_strBind;
    uint16_t m_u16Port = 0;
    uint16_t m_u16StreamPort = 0;
    std::unique_ptr<TestProcess> m_pProc;
};

#endif
