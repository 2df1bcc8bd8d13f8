/*
 * PTZ protocol templates: turns one PTZ command into the bytes a head on an
 * RS-485 line understands. Each protocol is a text file "<name>.ini" of
 * "KEY=value" lines: numeric settings, a checksum expression and, per
 * command key, a comma-separated list of literal bytes and placeholders.
 *
 * The library depends on nothing but the platform's log. It is filled once
 * (PTZLIB_Init) before the PTZ module starts and only read afterwards; it
 * has no lock, so every call after loading must come from one context.
 */
#ifndef NVR_PTZ_PTZTPL_PTZLIB_H
#define NVR_PTZ_PTZTPL_PTZLIB_H

#include <cstdint>

/* PTZ command codes of the whole system: high byte the function, low byte
 * the operation (01 stops what 02 starts, 03 what 04 starts; switches 01
 * on, 02 off; 0x1x / 0x2x: the movement while zooming tele / wide). */
enum PTZ_CMD_E : uint32_t {
    PTZ_IRISCLOSESTOP = 0x0101, PTZ_IRISCLOSE = 0x0102, PTZ_IRISOPENSTOP = 0x0103, PTZ_IRISOPEN = 0x0104,
    PTZ_FOCUSNEARSTOP = 0x0201, PTZ_FOCUSNEAR = 0x0202, PTZ_FOCUSFARSTOP = 0x0203, PTZ_FOCUSFAR = 0x0204,
    PTZ_ZOOMTELESTOP = 0x0301, PTZ_ZOOMTELE = 0x0302, PTZ_ZOOMWIDESTOP = 0x0303, PTZ_ZOOMWIDE = 0x0304,
    PTZ_TILTUPSTOP = 0x0401, PTZ_TILTUP = 0x0402, PTZ_TILTDOWNSTOP = 0x0403, PTZ_TILTDOWN = 0x0404,
    PTZ_TILTUPTELESTOP = 0x0411, PTZ_TILTUPTELE = 0x0412, PTZ_TILTDOWNTELESTOP = 0x0413, PTZ_TILTDOWNTELE = 0x0414,
    PTZ_TILTUPWIDESTOP = 0x0421, PTZ_TILTUPWIDE = 0x0422, PTZ_TILTDOWNWIDESTOP = 0x0423, PTZ_TILTDOWNWIDE = 0x0424,
    PTZ_PANRIGHTSTOP = 0x0501, PTZ_PANRIGHT = 0x0502, PTZ_PANLEFTSTOP = 0x0503, PTZ_PANLEFT = 0x0504,
    PTZ_PANRIGHTTELESTOP = 0x0511, PTZ_PANRIGHTTELE = 0x0512, PTZ_PANLEFTTELESTOP = 0x0513, PTZ_PANLEFTTELE = 0x0514,
    PTZ_PANRIGHTWIDESTOP = 0x0521, PTZ_PANRIGHTWIDE = 0x0522, PTZ_PANLEFTWIDESTOP = 0x0523, PTZ_PANLEFTWIDE = 0x0524,
    PTZ_PRESAVE = 0x0601, PTZ_PRECALL = 0x0602, PTZ_PREDEL = 0x0603,
    PTZ_LEFTUPSTOP = 0x0701, PTZ_LEFTUP = 0x0702, PTZ_LEFTDOWNSTOP = 0x0703, PTZ_LEFTDOWN = 0x0704,
    PTZ_LEFTUPTELESTOP = 0x0711, PTZ_LEFTUPTELE = 0x0712, PTZ_LEFTDOWNTELESTOP = 0x0713, PTZ_LEFTDOWNTELE = 0x0714,
    PTZ_LEFTUPWIDESTOP = 0x0721, PTZ_LEFTUPWIDE = 0x0722, PTZ_LEFTDOWNWIDESTOP = 0x0723, PTZ_LEFTDOWNWIDE = 0x0724,
    PTZ_RIGHTUPSTOP = 0x0801, PTZ_RIGHTUP = 0x0802, PTZ_RIGHTDOWNSTOP = 0x0803, PTZ_RIGHTDOWN = 0x0804,
    PTZ_RIGHTUPTELESTOP = 0x0811, PTZ_RIGHTUPTELE = 0x0812, PTZ_RIGHTDOWNTELESTOP = 0x0813, PTZ_RIGHTDOWNTELE = 0x0814,
    PTZ_RIGHTUPWIDESTOP = 0x0821, PTZ_RIGHTUPWIDE = 0x0822, PTZ_RIGHTDOWNWIDESTOP = 0x0823, PTZ_RIGHTDOWNWIDE = 0x0824,
    PTZ_ALLSTOP = 0x0901, PTZ_SPEEDSET = 0x0904,
    PTZ_BRUSHON = 0x0A01, PTZ_BRUSHOFF = 0x0A02,
    PTZ_LIGHTON = 0x0B01, PTZ_LIGHTOFF = 0x0B02,
    PTZ_HEATON = 0x0C01, PTZ_HEATOFF = 0x0C02,
    PTZ_INFRAREDON = 0x0D01, PTZ_INFRAREDOFF = 0x0D02,
    PTZ_TRACKRUN = 0x0F01, PTZ_TRACKSTOP = 0x0F02, PTZ_TRACKRECORDSTART = 0x0F03, PTZ_TRACKRECORDSTOP = 0x0F04,
    PTZ_CRUISERUN = 0x1001, PTZ_CRUISESTOP = 0x1002, PTZ_CRUISEDEL = 0x1003, PTZ_CRUISEADDPRESET = 0x1004,
    PTZ_CRUISEADDSTART = 0x1005, PTZ_CRUISEADDSTOP = 0x1006,
    PTZ_CRUISESET = 0x1007, /* a whole route at once; cameras only, no key */
    PTZ_ZOOMAMPLIFY = 0x1101, PTZ_ZOOMNARROW = 0x1102, PTZ_ZOOMLOCATION = 0x1103, /* cameras only */
    PTZ_SNOWREMOVALON = 0x1201, PTZ_SNOWREMOVALOFF = 0x1202,
};

/* One command: for movements and PTZ_SPEEDSET param1 is the pan and param2
 * the tilt speed (9 = the protocol's MAXSPEED); presets take the preset
 * number (from 1) in param1; cruise run, delete and add-start the cruise
 * number; PTZ_CRUISEADDPRESET the preset number in param1's low and the
 * point number (from 1) in its high 16 bits, the speed in param2 and the
 * dwell in param3. */
struct PTZ_CMD_S {
    uint32_t u32Cmd;
    uint32_t u32Param1;
    uint32_t u32Param2;
    uint32_t u32Param3;
};

#define PTZLIB_CMD_MAX_BYTES 20u
#define PTZLIB_TOKEN_MAX 18u
#define PTZLIB_CMD_SLOTS 96u
#define PTZLIB_KEY_NUM 85u

/* Filled by PTZLIB_GetPtzCmdBuffer; the caller clears it before each call. */
struct PTZLIB_CMD_BUF_S {
    uint32_t u32Len;       /* bytes of the command (its token count) */
    uint32_t u32Interval;  /* CMDINTERVAL */
    uint32_t u32SendTimes; /* CMDSENDTIMES */
    uint32_t u32SpeedSet;  /* 1: the protocol has SPEEDSET= */
    uint8_t au8Cmd[PTZLIB_CMD_MAX_BYTES];
};

/* Placeholder tokens; every other token value is a literal byte. */
enum PTZ_TEMPLATE_TOKEN_E : int16_t {
    PTZ_TOKEN_PAN = -1, PTZ_TOKEN_TILT = -2, PTZ_TOKEN_PRESET = -3, PTZ_TOKEN_CHECK = -4,
    PTZ_TOKEN_TARGET = -5, PTZ_TOKEN_TARGET1 = -6, PTZ_TOKEN_TARGET2 = -7, PTZ_TOKEN_TARGET3 = -8,
    PTZ_TOKEN_TARGET4 = -9, PTZ_TOKEN_SPEED1 = -10, PTZ_TOKEN_SPEED2 = -11, PTZ_TOKEN_PRESET1 = -12,
    PTZ_TOKEN_PRESET2 = -13, PTZ_TOKEN_PRESET3 = -14, PTZ_TOKEN_PRESET4 = -15, PTZ_TOKEN_PRESET5 = -16,
    PTZ_TOKEN_PRESET6 = -17, PTZ_TOKEN_PAN1 = -18, PTZ_TOKEN_TILT1 = -19, PTZ_TOKEN_CRUISE = -20,
    PTZ_TOKEN_CRUISERUN = -21, PTZ_TOKEN_SPEED = -22, PTZ_TOKEN_DELAY = -23, PTZ_TOKEN_TRACK = -24,
};

/* Loads every "*.ini" of the directory (in name order, so of two files with
 * one PROTOCOLID the later name wins). 0, or 1 for a NULL or too long path
 * or a directory that cannot be opened. A bad file or line is logged and
 * skipped. */
uint32_t PTZLIB_Init(const char *pszPath);
/* Builds one command for the head at u32Addr. 0; 1 NULL input or a range
 * error; 2 no protocol with that id; 3 the protocol does not have the
 * command. */
uint32_t PTZLIB_GetPtzCmdBuffer(uint32_t u32ProtocolId, const PTZ_CMD_S *pstCmd, uint32_t u32Addr,
                                PTZLIB_CMD_BUF_S *pstBuf);
/* True when the protocol is loaded and stores cruise routes (CRUISENUM). */
bool PTZLIB_IsCruiseSupported(uint32_t u32ProtocolId);
void PTZLIB_DeInit();

/* The template key of a code ("PANLEFT=") or NULL when it has none. */
const char *PTZLIB_KeyOf(uint32_t u32Cmd);

#endif
