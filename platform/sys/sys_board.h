/*
 * The board profile: what this box has. A key=value file under the root
 * ("/etc/nvrcore/board.conf"). The simulated media driver answers its counts
 * from it and the platform's abilities come from its "features" list.
 * Unknown keys are kept, so later parts of the board can add their own.
 *
 * File format: one "key = value" per line, blanks around key and value
 * dropped; a '#' at the start of a line or after a blank starts a comment
 * (so "vendor=NVR#2" keeps its '#'); lines without '=' or with an empty key
 * are ignored; a later line wins over an earlier one with the same key.
 * Numbers are decimal or 0x-prefixed hexadecimal; a value that is not a
 * whole number reads as the caller's default.
 *
 * Keys (the driver's default when absent in brackets):
 *   analog_channels        local video inputs                          [0]
 *   digital_channels       IP camera channels                          [16]
 *   third_digital_channels IP channels of third-party access           [0]
 *   alarm_in, alarm_out    alarm inputs and outputs                    [4, 2]
 *   nics                   network interfaces                          [1]
 *   bonds                  bond (virtual) interfaces                   [0]
 *   serial_ports           RS-485/RS-232 ports                         [1]
 *   poe_ports              PoE ports of the built-in switch            [0]
 *   switch_ports           ports of the built-in switch (0: none)      [0]
 *   switch_type            kind of the built-in switch                 [0]
 *   switch<N>.ifname       interface of switch port N; poe<N>.power,
 *                          poe<N>.status, switch_power1, switch_power2:
 *                          PoE values (platform/drv/drv_switch.h)     ["", 0]
 *   disks                  disk slots                                  [1]
 *   slots                  video output slots                          [1]
 *   serial_number          the recorder's serial number text           [""]
 *   vendor                 vendor name (also "mfg.VENDOR_NAME")        ["NVR"]
 *   sw_version             software version text                       [""]
 *   build_date             build date of that software ("2026-01-31")  [""]
 *   version_a, version_b   device version texts A and B (DRV_SysCtl)   [""]
 *   fw_stage_max           bytes the firmware staging area holds       [536870912]
 *   mt_upload_recv_ms      receive time-out of a firmware upload, ms   [30000]
 *   mt_file_max            largest file a client may name for upgrade,
 *                          import or language package, bytes           [1073741824]
 *   features               comma-separated ability ids, "3,5,9,18"     [""]
 *   mfg.<KEY>              manufacturing value <KEY> ("mfg.REGION_CODE")
 *   nic<N>.mac             MAC of NIC index N (from 0), "00:11:22:33:44:55"
 *   nic<N>.ip, .mask, .gw  its IPv4 address, netmask and gateway (dotted)
 *   nic<N>.ip6, .prefix6, .gw6   its IPv6 address, prefix length, gateway
 *   nic<N>.link            "0" when its cable is out                   [1]
 *   bond<N>.*              the same for bond interface N
 *   talk_audio_formats     talk audio format bits (DEV_GET_AUDIO_TALK_CAP) [0x3]
 *   talk_audio_rates       talk sample-rate bits                       [0x1]
 *   tolva_cap              decoding of the cameras' extended encode modes,
 *                          bit 0 basic, bit 1 advanced (DEV_GET_TOLVA_CAP) [3]
 *   anr_channels           gaps replenished from cameras at once (play
 *                          threads of "anr", DEV_GET_ANR_CHAN_NUM)     [4]
 *   main_venc_sizes, aux_venc_sizes, vdec_codecs   encoder picture-size and
 *                          decoder codec bit sets           [0xFF, 0x0F, 0x6]
 *   support_snap           1: pictures can be captured                 [0]
 *   snap_channels          channels pictures can be taken of           [0]
 *   vod_snap, redundancy, screenshot   1: pictures from playback,
 *                          redundant recording, display screenshots    [0]
 *   raid_types             RAID kinds supported, a bit set             [0]
 *   rs232_ports, rs422_ports   serial ports of those kinds             [0]
 *   rs485_ports            RS-485 ports                     [serial_ports]
 *   rs485_port_id          number of the first RS-485 port (255 without
 *                          RS-485 ports)                               [1]
 *   defence_zones          alarm defence zones                         [0]
 *   net_disks              network disks                               [0]
 *   dev_type               device type number                          [0]
 *   manu_text1..3          the three manufacturer texts                [""]
 *   snap_min_gap_ms        minimum picture capture gap in ms       [1000]
 *   snap_resolutions       snapshot picture sizes offered, "WxH,WxH"
 *                          (at most 11)               [704x576,352x288]
 *   sd_queue_packets       packets a stream mixer keeps for its tap  [4096]
 *   disk<N>.size_mb        size of the disk in slot index N, MB (0: empty) [0]
 *   netdisk<N>.size_mb     size of network disk N (DEU 254), MB        [0]
 *   netdisk<N>.deu         its disk unit: 254, or external unit 252 or
 *                          253 (listed after the local slots all the same) [254]
 *   disk_count_scale       each byte the recording store writes counts
 *                          this many times                             [1]
 *   stor_segment_s         longest recording segment, seconds          [300]
 *   disk_format_ms         how long a format shows progress, ms       [2000]
 *   drv_init_fail          tests: DRV_Init returns this code when not 0 [0]
 *   drv_ready_polls        tests: readiness polls answered "not ready"
 *                          before the driver reports ready             [0]
 *
 * The counts above have ranges (SYS_BoardLimits: 0..255 each, the number
 * fields that carry them); start-up stops on a count outside its range.
 *
 * The profile is read on first use and again whenever the root changes;
 * all functions are thread-safe.
 */
#ifndef NVR_PLATFORM_SYS_BOARD_H
#define NVR_PLATFORM_SYS_BOARD_H

#include <cstdint>
#include <string>

#define SYS_BOARD_FILE "/etc/nvrcore/board.conf"

/* (Re)reads the profile. 0, or 107 when the file is missing or unreadable
 * (the defaults then stand). Values set with SYS_BoardSet are dropped. */
uint32_t SYS_BoardLoad();
/* Values; the default when the key is absent or not a number. */
int64_t SYS_BoardGetInt(const char *pszKey, int64_t s64Default);
std::string SYS_BoardGetStr(const char *pszKey, const char *pszDefault);
/* Whether the profile holds the key at all (its value may be empty). */
bool SYS_BoardHasKey(const char *pszKey);
/* Whether "features" (comma-separated ability ids) lists u32Id. */
bool SYS_BoardHasFeature(uint32_t u32Id);
/* Tests: set a value in memory, on top of the profile read so far. */
void SYS_BoardSet(const char *pszKey, const std::string &strVal);

/* Tests and fuzzing: replaces the profile by one read from this text (the
 * file's format). */
void SYS_BoardLoadText(const std::string &strText);

/* A count the rest of the system sizes tables and messages from, with the
 * range the fields that carry it allow. */
struct SYS_BOARD_LIMIT_S {
    const char *pszKey;
    int64_t s64Default; /* the driver's default when absent */
    int64_t s64Min;
    int64_t s64Max;
};
/* The limits, in the order they are checked. */
const SYS_BOARD_LIMIT_S *SYS_BoardLimits(uint32_t *pu32Num);
/* Checks every limited count of the profile as read. 0, or 102 with one
 * line (no line break) naming the first key out of range, or not a whole
 * number, and its range in *pstrErr. Start-up stops on 102 before anything
 * is sized from a count. */
uint32_t SYS_BoardCheckLimits(std::string *pstrErr);

/* Parses a whole value as a number (decimal, or hexadecimal after "0x").
 * False, *ps64Val untouched, when it is not one. */
bool SYS_BoardParseInt(const std::string &strVal, int64_t *ps64Val);

#endif
