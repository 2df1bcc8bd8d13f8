/*
 * Maintenance commands of the simulated board (drv_board_mt.h).
 */
#include "platform/drv/drv_board_mt.h"

#include "platform/bp/bp_mt.h"
#include "platform/bp/bp_types.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_alarm.h"
#include "platform/drv/drv_nic.h"
#include "platform/drv/drv_vod.h"

namespace {

// Lets a person act on the simulated board through maintenance commands: network cables, removable
// devices and local alarm sources. The descriptors declare the command words and their parameters,
// and the registration at the end strings them together under the shared word "board", with one
// handler for each command. A handler reads its parameters by position, prints the usage if one
// cannot be read, calls the driver and prints the outcome to the module that ran it. The handlers
// keep no state of their own.
const BP_MT_DESC_S s_stBoard = {BP_MT_KIND_CMD, 0, "board", "Simulated board: cables and devices", 0, 0};
const BP_MT_DESC_S s_stLink = {BP_MT_KIND_CMD, 0, "link", "Pull (0) or plug (1) a NIC's cable", 0, 0};
const BP_MT_DESC_S s_stNic = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "NIC from 1", 1, 255};
const BP_MT_DESC_S s_stUp = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "0 cable out, 1 cable in", 0, 1};

// Parameter positions count only the values, not the words "board link": 0 is the NIC and 1 the
// cable state.
void __DRV_MtLink(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64Nic = 0, s64Up = 0;
    // Returning here keeps the initial zeros from reaching the driver as if they had been typed.
    if (BP_MT_GetIntParam(pstParams, 0, &s64Nic) != BP_OK || BP_MT_GetIntParam(pstParams, 1, &s64Up) != BP_OK) {
        BP_MtPrint(hMod, "\r\nusage: board link <nic from 1> <0|1>");
        return;
    }
    // The command counts NICs from 1 and the driver call from 0, so NIC 1 is passed as 0. The
    // declared range 1 to 255 becomes 0 to 254, which fits the uint8_t.
    const uint32_t u32Ret = DRV_NicCarrier(static_cast<uint8_t>(s64Nic - 1), s64Up != 0);
    if (u32Ret != BP_OK) {
        BP_MtPrint(hMod, "\r\nnic%lld: link not changed, err %u", static_cast<long long>(s64Nic), u32Ret);
        return;
    }
    BP_MtPrint(hMod, "\r\nnic%lld: cable %s", static_cast<long long>(s64Nic), s64Up != 0 ? "in" : "out");
}

const BP_MT_DESC_S s_stUsb = {BP_MT_KIND_CMD, 0, "usb", "Plug (1) or unplug (0) a removable device", 0, 0};
const BP_MT_DESC_S s_stUsbName = {BP_MT_KIND_STRPARAM, BP_MT_PARAM_STR, "<String>", "device name", 1, 32};
const BP_MT_DESC_S s_stPlug = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "0 unplug, 1 plug", 0, 1};

void __DRV_MtUsb(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    const char *pszName = nullptr;
    int64_t s64Plug = 0;
    if (BP_MT_GetStrParam(pstParams, 0, &pszName) != BP_OK || BP_MT_GetIntParam(pstParams, 1, &s64Plug) != BP_OK) {
        BP_MtPrint(hMod, "\r\nusage: board usb <name> <0|1>");
        return;
    }
    // The name is not checked here but left to the driver call; a result other than BP_OK prints
    // the name message, without the code.
    if (DRV_RemovablePlug(pszName, s64Plug != 0) != BP_OK) {
        BP_MtPrint(hMod, "\r\n%s: not a device name (letters, digits, _ and -)", pszName);
        return;
    }
    BP_MtPrint(hMod, "\r\n%s: %s (/media/%s)", pszName, s64Plug != 0 ? "plugged" : "unplugged", pszName);
}

const BP_MT_DESC_S s_stAlarm = {BP_MT_KIND_CMD, 0, "alarm", "Raise (1) or end (0) a local alarm source", 0, 0};
const BP_MT_DESC_S s_stKind = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>",
                               "1 motion, 2 video loss, 3 tamper, 4 alarm input", 1, 4};
const BP_MT_DESC_S s_stNum = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "channel or input from 1", 1, 255};
const BP_MT_DESC_S s_stOn = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "1 raise, 0 end", 0, 1};

void __DRV_MtAlarm(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64Kind = 0, s64Num = 0, s64On = 0;
    if (BP_MT_GetIntParam(pstParams, 0, &s64Kind) != BP_OK || BP_MT_GetIntParam(pstParams, 1, &s64Num) != BP_OK ||
        BP_MT_GetIntParam(pstParams, 2, &s64On) != BP_OK) {
        BP_MtPrint(hMod, "\r\nusage: board alarm <kind 1-4> <number from 1> <0|1>");
        return;
    }
    // Unlike the NIC number, the channel or input number goes to the driver as typed, from 1:
    // "board alarm 4 2 1" raises kind 4, number 2.
    const uint32_t u32Ret =
        DRV_AlarmRaise(static_cast<uint32_t>(s64Kind), static_cast<uint32_t>(s64Num), s64On != 0);
    if (u32Ret != BP_OK) {
        BP_MtPrint(hMod, "\r\nalarm %lld/%lld: not raised, err %u", static_cast<long long>(s64Kind),
                   static_cast<long long>(s64Num), u32Ret);
        return;
    }
    BP_MtPrint(hMod, "\r\nalarm %lld/%lld: %s", static_cast<long long>(s64Kind), static_cast<long long>(s64Num),
               s64On != 0 ? "raised" : "ended");
}

} // namespace

// Each list gives the command words first, then the parameters in the order the handler reads
// them, and ends with nullptr. Swapping two parameter descriptors here would make a handler take
// one value for the other, so change both places together.
void DRV_BoardMtReg(uint32_t hMod)
{
    (void)BP_MT_RegMtCmd(hMod, __DRV_MtLink, 2, &s_stBoard, &s_stLink, &s_stNic, &s_stUp, nullptr);
    (void)BP_MT_RegMtCmd(hMod, __DRV_MtUsb, 2, &s_stBoard, &s_stUsb, &s_stUsbName, &s_stPlug, nullptr);
    (void)BP_MT_RegMtCmd(hMod, __DRV_MtAlarm, 2, &s_stBoard, &s_stAlarm, &s_stKind, &s_stNum, &s_stOn, nullptr);
}
