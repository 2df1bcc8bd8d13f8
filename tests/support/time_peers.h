/*
 * Real time peers for tests: GNU date and zdump as daylight-saving
 * oracles, and chronyd as an NTP server on a free loopback port (the copy
 * tools/setup.sh unpacks, or the host's). The host
 * programs are linked into the test root, since the command runner starts
 * nothing from outside it. chronyd runs with -x: it never sets the host
 * clock.
 */
#ifndef NVR_TESTS_SUPPORT_TIME_PEERS_H
#define NVR_TESTS_SUPPORT_TIME_PEERS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

/* Seconds since 1970 of a UTC calendar time (month from 1). */
int64_t TestUtc(int s32Year, int s32Mon, int s32Day, int s32Hour = 0, int s32Min = 0, int s32Sec = 0);

/* Links /usr/bin/<name> (or /usr/sbin) of the host into the current root
 * unless something is there already. True when the program is reachable. */
bool TimePeerLinkHostTool(const std::string &strName);

/* UTC offsets in seconds (east positive) and DST flags that GNU date gives
 * for the instants under the POSIX TZ string. Empty on failure. */
struct DateOracleRow {
    int64_t s64Utc;
    int32_t s32OffsetSec;
    bool bDst;
};
std::vector<DateOracleRow> DateOracle(const std::string &strTz, const std::vector<int64_t> &vecUtc);

/* The UTC instants at which the zone changes between standard and
 * daylight time in [u32FromYear, u32ToYear], from "zdump -v", with the
 * DST flag that starts there. */
struct ZdumpChange {
    int64_t s64Utc;
    bool bDstAfter;
};
std::vector<ZdumpChange> ZdumpChanges(const std::string &strZone, uint32_t u32FromYear, uint32_t u32ToYear);

/* chronyd serving time on 127.0.0.1:Port() while the object lives. */
class ChronyPeer {
public:
    ChronyPeer();
    ~ChronyPeer();
    ChronyPeer(const ChronyPeer &) = delete;
    ChronyPeer &operator=(const ChronyPeer &) = delete;
    bool Ok() const { return m_pid > 0; }
    uint16_t Port() const { return m_u16Port; }

private:
    void Stop();
    pid_t m_pid = -1;
    uint16_t m_u16Port = 0;
};

#endif
