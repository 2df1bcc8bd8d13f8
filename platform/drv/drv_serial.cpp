/*
 * RS-485 ports on pseudo-terminals.
 */
#include "platform/drv/drv_serial.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/bp/bp_types.h"
#include "platform/drv/drv_devinfo.h"
#include "platform/sys/sys_path.h"

namespace {

// The driver owns both ends of the pair: the master is the map key and the slave is kept here, so
// a peer leaving does not hang up the master. u32Index is what the duplicate check and the link
// name go by.
struct SerialPort {
    int s32Slave;
    uint32_t u32Index;
    DRV_SERIAL_PARAM_S stLine; /* the settings last applied */
};

std::mutex g_mtxSerial;
std::map<int, SerialPort> g_mapPorts; /* by master descriptor; under g_mtxSerial */

std::string LinkPath(uint32_t u32Index)
{
    return SYS_Path("/var/run/nvrsim") + "/serial" + std::to_string(u32Index);
}

// Returns B0 for a rate outside the table. B0 is free to mean that because termios reads it as
// hang up, so no line may run at it.
speed_t BaudOf(uint32_t u32Baud)
{
    static const struct {
        uint32_t u32Baud;
        speed_t spd;
    } s_astBauds[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                      {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
    for (const auto &st : s_astBauds)
        if (st.u32Baud == u32Baud)
            return st.spd;
    return B0;
}

/* Applies the block's line settings to the slave's terminal (the one a
 * peer sees; the master's own settings do not reach it). A pseudo-terminal
 * keeps only the speed: the kernel drops data bits and parity, so the
 * driver also remembers what was asked (DRV_SerialGetLine). */
uint32_t Apply(int s32Fd, const DRV_SERIAL_PARAM_S &stParam)
{
    // Changes gather in this copy and reach the terminal in the one tcsetattr at the end, so a
    // block refused halfway leaves the port as it was.
    struct termios stTio;
    if (tcgetattr(s32Fd, &stTio) != 0)
        return BP_E_GENERAL;
    cfmakeraw(&stTio);
    if (stParam.u32LineCfg != 0) {
        const speed_t spd = BaudOf(stParam.u32LineCfg);
        if (spd == B0)
            return BP_E_PARAM;
        cfsetispeed(&stTio, spd);
        cfsetospeed(&stTio, spd);
    }
    if (const uint8_t u8Bits = stParam.au8LineCfg[0]; u8Bits != 0) {
        if (u8Bits < 5 || u8Bits > 8)
            return BP_E_PARAM;
        // The table starts at five bits, hence the offset: 7 data bits take entry 2, CS7.
        static const tcflag_t s_aSizes[] = {CS5, CS6, CS7, CS8};
        stTio.c_cflag = (stTio.c_cflag & ~CSIZE) | s_aSizes[u8Bits - 5];
    }
    switch (stParam.au8LineCfg[1]) {
    case 0: stTio.c_cflag &= ~(PARENB | PARODD); break;
    case 1: stTio.c_cflag |= PARENB | PARODD; break;
    case 2: stTio.c_cflag = (stTio.c_cflag | PARENB) & ~PARODD; break;
    default: return BP_E_PARAM;
    }
    switch (stParam.au8LineCfg[2]) {
    case 0: break;
    case 1: stTio.c_cflag &= ~CSTOPB; break;
    case 2: stTio.c_cflag |= CSTOPB; break;
    default: return BP_E_PARAM;
    }
    return tcsetattr(s32Fd, TCSANOW, &stTio) == 0 ? BP_OK : BP_E_GENERAL;
}

bool IsRs485(uint32_t u32Index)
{
    // A first index of 255 means the board has no such port. With first index 1 and two ports, 1
    // and 2 pass while 0 and 3 are refused.
    const uint32_t u32First = DEV_GET_COM_485_PORT_ID();
    return u32First != 255 && u32Index >= u32First && u32Index < u32First + DEV_GET_COM_485_NUM();
}

} // namespace

uint32_t DRV_SerialOpen(uint8_t *pu8Block)
{
    DRV_SERIAL_PARAM_S stParam;
    memcpy(&stParam, pu8Block, sizeof(stParam));
    if (!IsRs485(stParam.u8PortIdx))
        return BP_E_PARAM;
    // Held from the duplicate check to the map insertion, so two opens of one port cannot both
    // pass the check.
    std::lock_guard<std::mutex> lk(g_mtxSerial);
    for (const auto &[s32Fd, stPort] : g_mapPorts)
        if (stPort.u32Index == stParam.u8PortIdx)
            return BP_E_GENERAL;
    int s32Master = -1;
    int s32Slave = -1;
    if (openpty(&s32Master, &s32Slave, nullptr, nullptr, nullptr) != 0)
        return BP_E_GENERAL;
    struct termios stTio;
    if (tcgetattr(s32Master, &stTio) == 0) {
        cfmakeraw(&stTio);
        (void)tcsetattr(s32Master, TCSANOW, &stTio);
    }
    // The 9600 default goes in before Apply, which leaves the speed alone when the block's baud
    // rate is 0.
    if (tcgetattr(s32Slave, &stTio) == 0) {
        cfmakeraw(&stTio);
        cfsetispeed(&stTio, B9600);
        cfsetospeed(&stTio, B9600);
        (void)tcsetattr(s32Slave, TCSANOW, &stTio);
    }
    uint32_t u32Ret = Apply(s32Slave, stParam);
    const std::string strLink = LinkPath(stParam.u8PortIdx);
    // symlink fails when the name exists, so a link left by an earlier run is removed first.
    if (u32Ret == BP_OK) {
        (void)SYS_MakeDirs(SYS_Path("/var/run/nvrsim"), 0755);
        (void)unlink(strLink.c_str());
        char szName[64] = {};
        if (ptsname_r(s32Master, szName, sizeof(szName)) != 0 || symlink(szName, strLink.c_str()) != 0)
            u32Ret = BP_E_GENERAL;
    }
    // Nothing is in the map yet and the caller's block is untouched, so closing the two
    // descriptors undoes the open.
    if (u32Ret != BP_OK) {
        close(s32Master);
        close(s32Slave);
        return u32Ret;
    }
    g_mapPorts[s32Master] = SerialPort{s32Slave, stParam.u8PortIdx, stParam};
    stParam.s32Fd = s32Master;
    memcpy(pu8Block, &stParam, sizeof(stParam));
    return BP_OK;
}

// The port is found by the master descriptor handed out at open; the block's port index plays no
// part. The settings go to the slave, and are remembered just when Apply took them.
uint32_t DRV_SerialSet(const uint8_t *pu8Block)
{
    DRV_SERIAL_PARAM_S stParam;
    memcpy(&stParam, pu8Block, sizeof(stParam));
    std::lock_guard<std::mutex> lk(g_mtxSerial);
    auto it = g_mapPorts.find(stParam.s32Fd);
    if (it == g_mapPorts.end())
        return BP_E_PARAM;
    const uint32_t u32Ret = Apply(it->second.s32Slave, stParam);
    if (u32Ret == BP_OK)
        it->second.stLine = stParam;
    return u32Ret;
}

// Closes the master as well as the slave, so the caller must not close the descriptor it got from
// open itself.
uint32_t DRV_SerialClose(const uint8_t *pu8Block)
{
    DRV_SERIAL_PARAM_S stParam;
    memcpy(&stParam, pu8Block, sizeof(stParam));
    std::lock_guard<std::mutex> lk(g_mtxSerial);
    auto it = g_mapPorts.find(stParam.s32Fd);
    if (it == g_mapPorts.end())
        return BP_E_PARAM;
    (void)unlink(LinkPath(it->second.u32Index).c_str());
    close(it->second.s32Slave);
    close(it->first);
    // Comes last, because the link name and both descriptors are read through the iterator.
    g_mapPorts.erase(it);
    return BP_OK;
}

// The map is keyed by descriptor, so finding a port by its index means walking it.
std::string DRV_SerialSlavePath(uint32_t u32PortIdx)
{
    std::lock_guard<std::mutex> lk(g_mtxSerial);
    for (const auto &[s32Fd, stPort] : g_mapPorts)
        if (stPort.u32Index == u32PortIdx)
            return LinkPath(u32PortIdx);
    return "";
}

bool DRV_SerialGetLine(uint32_t u32PortIdx, DRV_SERIAL_PARAM_S *pstLine)
{
    std::lock_guard<std::mutex> lk(g_mtxSerial);
    for (const auto &[s32Fd, stPort] : g_mapPorts) {
        if (stPort.u32Index == u32PortIdx) {
            *pstLine = stPort.stLine;
            return true;
        }
    }
    return false;
}
