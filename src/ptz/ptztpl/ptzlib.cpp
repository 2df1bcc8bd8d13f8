/*
 * PTZ protocol templates: loader, tokeniser and builder.
 */
#include "src/ptz/ptztpl/ptzlib.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

#include "platform/bp/bp_log.h"

#define PTZLIB_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

namespace {

// PTZLIB_Init refuses a longer directory before it touches the installed protocols.
constexpr size_t PTZLIB_PATH_MAX = 128;
// Limit for the whole "dir/name.ini" text, terminator not counted. It can bite even when directory
// and name each pass their own check: a 128-character directory leaves 148 - 128 - 5 = 15
// characters for the name.
constexpr size_t PTZLIB_FILE_PATH_MAX = 148;
// Must stay below the size of szName in PTZLIB_PROTOCOL_S, so that the name and its terminator fit
// uncut.
constexpr size_t PTZLIB_NAME_MAX = 20;
constexpr size_t PTZLIB_LINE_BUF = 128;

// One command as a row of tokens, where token i produces byte i of the command that is sent.
struct PTZLIB_CMD_TEMPLATE_S {
    uint32_t u32Cmd; /* 0: free slot */
    // Used entries of as16Token; handed to the caller as the command length.
    uint32_t u32TokenNum;
    // Each entry is either a PTZ_TOKEN_ code, replaced by a computed byte when the command is
    // built, or a plain number whose low byte is sent as it is. Unused entries are 0.
    int16_t as16Token[PTZLIB_TOKEN_MAX];
};

// Everything read from one ini file. InstallProtocolFactory fills it line by line through
// ParseLine and puts it in g_lstProtocol; after that PTZLIB_GetPtzCmdBuffer and
// PTZLIB_IsCruiseSupported only read it. Numbers whose key is missing from the file stay 0, except
// u32SendTimes.
struct PTZLIB_PROTOCOL_S {
    uint32_t u32ProtocolId;
    char szName[24];
    uint32_t u32MinSpeed;
    // Full scale for pan and tilt speed: a speed parameter of 9 maps to this value.
    uint32_t u32MaxSpeed;
    // Counts the lines that matched a command key, including those DoCmdInstall refused.
    uint32_t u32CmdLines;
    uint32_t u32CmdInterval;
    uint32_t u32SendTimes;
    // 1 once a SPEEDSET= line has been met, otherwise 0.
    uint32_t u32SpeedSet;
    // The value sent for preset 1; preset n is sent as n + u32PresetBegin - 1.
    uint32_t u32PresetBegin;
    // Highest preset number accepted, counted before u32PresetBegin is applied.
    uint32_t u32PresetNum;
    uint32_t u32CruiseBegin;
    // Highest cruise number accepted; 0 means the protocol has no cruise support.
    uint32_t u32CruiseNum;
    uint32_t u32CruisePointNum;
    uint32_t u32CruiseMinDelay;
    uint32_t u32CruiseMaxDelay;
    uint32_t u32CruiseMinSpeed;
    uint32_t u32CruiseMaxSpeed;
    uint32_t u32CruiseRunBase;
    uint32_t u32TrackBegin;
    uint32_t u32TrackNum;
    uint32_t u32TrackRunBase;
    PTZLIB_CMD_TEMPLATE_S astCmd[PTZLIB_CMD_SLOTS];
    std::string strCheckSum; /* the text after "CHECKSUM=", line end included */
};

/* Newest first: of two protocols with one id the one installed last is found. */
std::list<PTZLIB_PROTOCOL_S> g_lstProtocol;

// Ties the key text of an ini line to a command code. ParseLine searches it by text, PTZLIB_KeyOf
// by code.
struct PTZLIB_KEY_S {
    const char *pszKey;
    uint32_t u32Cmd;
};

/* The 85 command keys. */
const PTZLIB_KEY_S g_astKeys[PTZLIB_KEY_NUM] = {
    {"IRISCLOSESTOP=", PTZ_IRISCLOSESTOP}, {"IRISCLOSE=", PTZ_IRISCLOSE},
    {"IRISOPENSTOP=", PTZ_IRISOPENSTOP}, {"IRISOPEN=", PTZ_IRISOPEN},
    {"FOCUSNEARSTOP=", PTZ_FOCUSNEARSTOP}, {"FOCUSNEAR=", PTZ_FOCUSNEAR},
    {"FOCUSFARSTOP=", PTZ_FOCUSFARSTOP}, {"FOCUSFAR=", PTZ_FOCUSFAR},
    {"ZOOMTELESTOP=", PTZ_ZOOMTELESTOP}, {"ZOOMTELE=", PTZ_ZOOMTELE},
    {"ZOOMWIDESTOP=", PTZ_ZOOMWIDESTOP}, {"ZOOMWIDE=", PTZ_ZOOMWIDE},
    {"TILTUPSTOP=", PTZ_TILTUPSTOP}, {"TILTUP=", PTZ_TILTUP},
    {"TILTDOWNSTOP=", PTZ_TILTDOWNSTOP}, {"TILTDOWN=", PTZ_TILTDOWN},
    {"TILTUPTELESTOP=", PTZ_TILTUPTELESTOP}, {"TILTUPTELE=", PTZ_TILTUPTELE},
    {"TILTDOWNTELESTOP=", PTZ_TILTDOWNTELESTOP}, {"TILTDOWNTELE=", PTZ_TILTDOWNTELE},
    {"TILTUPWIDESTOP=", PTZ_TILTUPWIDESTOP}, {"TILTUPWIDE=", PTZ_TILTUPWIDE},
    {"TILTDOWNWIDESTOP=", PTZ_TILTDOWNWIDESTOP}, {"TILTDOWNWIDE=", PTZ_TILTDOWNWIDE},
    {"PANRIGHTSTOP=", PTZ_PANRIGHTSTOP}, {"PANRIGHT=", PTZ_PANRIGHT},
    {"PANLEFTSTOP=", PTZ_PANLEFTSTOP}, {"PANLEFT=", PTZ_PANLEFT},
    {"PANRIGHTTELESTOP=", PTZ_PANRIGHTTELESTOP}, {"PANRIGHTTELE=", PTZ_PANRIGHTTELE},
    {"PANLEFTTELESTOP=", PTZ_PANLEFTTELESTOP}, {"PANLEFTTELE=", PTZ_PANLEFTTELE},
    {"PANRIGHTWIDESTOP=", PTZ_PANRIGHTWIDESTOP}, {"PANRIGHTWIDE=", PTZ_PANRIGHTWIDE},
    {"PANLEFTWIDESTOP=", PTZ_PANLEFTWIDESTOP}, {"PANLEFTWIDE=", PTZ_PANLEFTWIDE},
    {"PRESAVE=", PTZ_PRESAVE}, {"PRECALL=", PTZ_PRECALL}, {"PREDEL=", PTZ_PREDEL},
    {"LEFTUPSTOP=", PTZ_LEFTUPSTOP}, {"LEFTUP=", PTZ_LEFTUP},
    {"LEFTDOWNSTOP=", PTZ_LEFTDOWNSTOP}, {"LEFTDOWN=", PTZ_LEFTDOWN},
    {"LEFTUPTELESTOP=", PTZ_LEFTUPTELESTOP}, {"LEFTUPTELE=", PTZ_LEFTUPTELE},
    {"LEFTDOWNTELESTOP=", PTZ_LEFTDOWNTELESTOP}, {"LEFTDOWNTELE=", PTZ_LEFTDOWNTELE},
    {"LEFTUPWIDESTOP=", PTZ_LEFTUPWIDESTOP}, {"LEFTUPWIDE=", PTZ_LEFTUPWIDE},
    {"LEFTDOWNWIDESTOP=", PTZ_LEFTDOWNWIDESTOP}, {"LEFTDOWNWIDE=", PTZ_LEFTDOWNWIDE},
    {"RIGHTUPSTOP=", PTZ_RIGHTUPSTOP}, {"RIGHTUP=", PTZ_RIGHTUP},
    {"RIGHTDOWNSTOP=", PTZ_RIGHTDOWNSTOP}, {"RIGHTDOWN=", PTZ_RIGHTDOWN},
    {"RIGHTUPTELESTOP=", PTZ_RIGHTUPTELESTOP}, {"RIGHTUPTELE=", PTZ_RIGHTUPTELE},
    {"RIGHTDOWNTELESTOP=", PTZ_RIGHTDOWNTELESTOP}, {"RIGHTDOWNTELE=", PTZ_RIGHTDOWNTELE},
    {"RIGHTUPWIDESTOP=", PTZ_RIGHTUPWIDESTOP}, {"RIGHTUPWIDE=", PTZ_RIGHTUPWIDE},
    {"RIGHTDOWNWIDESTOP=", PTZ_RIGHTDOWNWIDESTOP}, {"RIGHTDOWNWIDE=", PTZ_RIGHTDOWNWIDE},
    {"ALLSTOP=", PTZ_ALLSTOP}, {"SPEEDSET=", PTZ_SPEEDSET},
    {"BRUSHON=", PTZ_BRUSHON}, {"BRUSHOFF=", PTZ_BRUSHOFF},
    {"LIGHTON=", PTZ_LIGHTON}, {"LIGHTOFF=", PTZ_LIGHTOFF},
    {"HEATON=", PTZ_HEATON}, {"HEATOFF=", PTZ_HEATOFF},
    {"INFRAREDON=", PTZ_INFRAREDON}, {"INFRAREDOFF=", PTZ_INFRAREDOFF},
    {"TRACKRUN=", PTZ_TRACKRUN}, {"TRACKSTOP=", PTZ_TRACKSTOP},
    {"TRACKRECORDSTART=", PTZ_TRACKRECORDSTART}, {"TRACKRECORDSTOP=", PTZ_TRACKRECORDSTOP},
    {"CRUISERUN=", PTZ_CRUISERUN}, {"CRUISESTOP=", PTZ_CRUISESTOP}, {"CRUISEDEL=", PTZ_CRUISEDEL},
    {"CRUISEADDPRESET=", PTZ_CRUISEADDPRESET}, {"CRUISEADDSTART=", PTZ_CRUISEADDSTART},
    {"CRUISEADDSTOP=", PTZ_CRUISEADDSTOP},
    {"SNOWREMOVALON=", PTZ_SNOWREMOVALON}, {"SNOWREMOVALOFF=", PTZ_SNOWREMOVALOFF},
};

// Ties a key to the field it fills by pointer to member, so a new numeric setting needs a field
// and a table row but no parsing code.
struct PTZLIB_NUM_KEY_S {
    const char *pszKey;
    uint32_t PTZLIB_PROTOCOL_S::*pu32Field;
};

// The '=' belongs to each key. Without it "CRUISENUM" style names could match as the beginning of
// a longer key, and the order of the rows would start to matter.
const PTZLIB_NUM_KEY_S g_astNumKeys[] = {
    {"PROTOCOLID=", &PTZLIB_PROTOCOL_S::u32ProtocolId},
    {"MINSPEED=", &PTZLIB_PROTOCOL_S::u32MinSpeed},
    {"MAXSPEED=", &PTZLIB_PROTOCOL_S::u32MaxSpeed},
    {"CMDINTERVAL=", &PTZLIB_PROTOCOL_S::u32CmdInterval},
    {"CMDSENDTIMES=", &PTZLIB_PROTOCOL_S::u32SendTimes},
    {"PRESETBEGIN=", &PTZLIB_PROTOCOL_S::u32PresetBegin},
    {"PRESETNUM=", &PTZLIB_PROTOCOL_S::u32PresetNum},
    {"CRUISEBEGIN=", &PTZLIB_PROTOCOL_S::u32CruiseBegin},
    {"CRUISENUM=", &PTZLIB_PROTOCOL_S::u32CruiseNum},
    {"CRUISEPOINTNUM=", &PTZLIB_PROTOCOL_S::u32CruisePointNum},
    {"CRUISEMINDELAY=", &PTZLIB_PROTOCOL_S::u32CruiseMinDelay},
    {"CRUISEMAXDELAY=", &PTZLIB_PROTOCOL_S::u32CruiseMaxDelay},
    {"CRUISEMINSPEED=", &PTZLIB_PROTOCOL_S::u32CruiseMinSpeed},
    {"CRUISEMAXSPEED=", &PTZLIB_PROTOCOL_S::u32CruiseMaxSpeed},
    {"CRUISERUNBASE=", &PTZLIB_PROTOCOL_S::u32CruiseRunBase},
    {"TRACKBEGIN=", &PTZLIB_PROTOCOL_S::u32TrackBegin},
    {"TRACKNUM=", &PTZLIB_PROTOCOL_S::u32TrackNum},
    {"TRACKRUNBASE=", &PTZLIB_PROTOCOL_S::u32TrackRunBase},
};

// Case-sensitive and anchored at the first character, so a line with leading blanks matches no
// key.
bool StartsWith(const char *psz, const char *pszKey) { return strncmp(psz, pszKey, strlen(pszKey)) == 0; }

/* The token's characters are the keyword's first ones (the token is not
 * longer): a keyword followed directly by the line end is not one. */
bool IsLeadingPart(const std::string &strTok, const char *pszKeyword)
{
    // The size test comes first because strncmp over the token's length alone would accept a
    // shorter keyword only by chance. "PRE" is a leading part of "PRESET", while "PRESET1" is too
    // long for it.
    return strTok.size() <= strlen(pszKeyword) && strncmp(strTok.c_str(), pszKeyword, strTok.size()) == 0;
}

// Turns one piece of text between commas into a token. The tests run in a fixed order and the
// first match wins, so moving a row or a step can change how existing ini files are read.
int16_t ClassifyToken(const std::string &strTok)
{
    // Matched with IsLeadingPart, so abbreviations resolve to the first row they fit: "P" gives
    // PAN and "PRE" gives PRESET. "PAN1" is longer than "PAN", fails that row and goes on to its
    // own.
    static const struct {
        const char *pszWord;
        int16_t s16Token;
    } astLeading[] = {
        {"PAN", PTZ_TOKEN_PAN}, {"TILT", PTZ_TOKEN_TILT}, {"PAN1", PTZ_TOKEN_PAN1}, {"TILT1", PTZ_TOKEN_TILT1},
        {"PRESET", PTZ_TOKEN_PRESET}, {"PRESET1", PTZ_TOKEN_PRESET1}, {"PRESET2", PTZ_TOKEN_PRESET2},
        {"PRESET3", PTZ_TOKEN_PRESET3}, {"PRESET4", PTZ_TOKEN_PRESET4}, {"PRESET5", PTZ_TOKEN_PRESET5},
        {"PRESET6", PTZ_TOKEN_PRESET6},
    };
    // Matched as prefixes, so trailing text such as the line end does no harm. SPEED1 and SPEED2
    // must stay ahead of SPEED, which would otherwise take them both.
    static const struct {
        const char *pszWord;
        int16_t s16Token;
    } astBegins[] = {
        {"TARGET1", PTZ_TOKEN_TARGET1}, {"TARGET2", PTZ_TOKEN_TARGET2}, {"TARGET3", PTZ_TOKEN_TARGET3},
        {"TARGET4", PTZ_TOKEN_TARGET4}, {"SPEED1", PTZ_TOKEN_SPEED1}, {"SPEED2", PTZ_TOKEN_SPEED2},
        {"CRUISE", PTZ_TOKEN_CRUISE}, {"SPEED", PTZ_TOKEN_SPEED}, {"DELAY", PTZ_TOKEN_DELAY},
        {"TRACK", PTZ_TOKEN_TRACK},
    };
    for (const auto &st : astLeading)
        if (IsLeadingPart(strTok, st.pszWord))
            return st.s16Token;
    // Tested as a prefix, so the word is recognised even as the last token of a line, with the
    // line end still attached.
    if (StartsWith(strTok.c_str(), "CHECK"))
        return PTZ_TOKEN_CHECK;
    // Numbered forms such as "TARGET1" are longer than the keyword, fail here and are picked up by
    // the table below.
    if (IsLeadingPart(strTok, "TARGET"))
        return PTZ_TOKEN_TARGET;
    for (const auto &st : astBegins)
        if (StartsWith(strTok.c_str(), st.pszWord))
            return st.s16Token;
    // Whatever is no keyword is read as a decimal number. Text without leading digits, a bare line
    // end included, becomes 0.
    return static_cast<int16_t>(strtol(strTok.c_str(), nullptr, 10));
}

// Returns the index of the first slot holding the code, or PTZLIB_CMD_SLOTS when there is none.
// Searching for 0 finds the first free slot.
uint32_t FindCmd(uint32_t u32Cmd, const PTZLIB_PROTOCOL_S &stProto)
{
    uint32_t i = 0;
    while (i < PTZLIB_CMD_SLOTS && stProto.astCmd[i].u32Cmd != u32Cmd)
        i++;
    return i;
}

/* One command line: its value becomes the tokens of the first free slot. */
void DoCmdInstall(uint32_t u32Cmd, const char *pszValue, PTZLIB_PROTOCOL_S &stProto)
{
    // Slots are filled in file order and an earlier line with the same key is not looked for. When
    // a key is installed twice, FindCmd later stops at the first one.
    const uint32_t u32Slot = FindCmd(0, stProto);
    if (u32Slot >= PTZLIB_CMD_SLOTS) {
        PTZLIB_LOG(BP_LOG_ERROR, 1, "ptz cmd already full %d", static_cast<int>(PTZLIB_CMD_SLOTS));
        return;
    }
    // Tokens are collected here and copied only when the whole line has been accepted, so a
    // refused line leaves its slot free.
    int16_t as16Tok[PTZLIB_TOKEN_MAX] = {};
    uint32_t u32Num = 0;
    const char *psz = pszValue;
    // Runs of commas count as one separator, here and after each token, so ",,1,,2" yields two
    // tokens and no empty one. An empty token would match the first keyword in ClassifyToken.
    while (*psz == ',')
        psz++;
    while (*psz != '\0') {
        const char *pszComma = strchr(psz, ',');
        const std::string strTok = pszComma == nullptr ? std::string(psz) : std::string(psz, pszComma);
        /* Cutting a command would send a different one: refuse it whole. */
        if (u32Num == PTZLIB_TOKEN_MAX) {
            PTZLIB_LOG(BP_LOG_ERROR, 1, "%s: command %#x has more than %u tokens, dropped", stProto.szName,
                       u32Cmd, PTZLIB_TOKEN_MAX);
            return;
        }
        as16Tok[u32Num++] = ClassifyToken(strTok);
        if (pszComma == nullptr)
            break;
        psz = pszComma;
        while (*psz == ',')
            psz++;
    }
    PTZLIB_CMD_TEMPLATE_S &stSlot = stProto.astCmd[u32Slot];
    memcpy(stSlot.as16Token, as16Tok, sizeof(as16Tok));
    stSlot.u32TokenNum = u32Num;
    // A non-zero code is what marks the slot as taken.
    stSlot.u32Cmd = u32Cmd;
}

/* Unsigned decimal number right after the key; false when there is none. */
bool ReadNumber(const char *psz, uint32_t *pu32)
{
    // strtoul alone would also accept blanks and a sign, and would turn "-1" into a huge number.
    // On false the target keeps its earlier value.
    if (*psz < '0' || *psz > '9')
        return false;
    *pu32 = static_cast<uint32_t>(strtoul(psz, nullptr, 10));
    return true;
}

// Sorts one line into a command, a number or the checksum expression; a line that fits none is
// ignored. For repeated numeric keys and CHECKSUM= the last valid line counts.
void ParseLine(const char *pszLine, PTZLIB_PROTOCOL_S &stProto)
{
    // Because each key ends in '=', "TILTUP=" cannot match a "TILTUPTELE=" line, and the order of
    // the table does not matter here.
    for (const PTZLIB_KEY_S &stKey : g_astKeys) {
        if (!StartsWith(pszLine, stKey.pszKey))
            continue;
        DoCmdInstall(stKey.u32Cmd, pszLine + strlen(stKey.pszKey), stProto);
        stProto.u32CmdLines++;
        if (stKey.u32Cmd == PTZ_SPEEDSET)
            stProto.u32SpeedSet = 1;
        return;
    }
    for (const PTZLIB_NUM_KEY_S &stKey : g_astNumKeys) {
        if (StartsWith(pszLine, stKey.pszKey)) {
            (void)ReadNumber(pszLine + strlen(stKey.pszKey), &(stProto.*stKey.pu32Field));
            return;
        }
    }
    if (StartsWith(pszLine, "CHECKSUM="))
        stProto.strCheckSum = pszLine + strlen("CHECKSUM=");
}

// Loads one ini file and installs it at the front of the list. On a path or open error it logs,
// adds nothing and lets PTZLIB_Init go on with the next file.
void InstallProtocolFactory(const char *pszDir, const char *pszName)
{
    char szPath[PTZLIB_FILE_PATH_MAX + 1];
    const int s32Len = snprintf(szPath, sizeof(szPath), "%s/%s.ini", pszDir, pszName);
    // snprintf returns the length it wanted to write, so this also catches a path that was cut.
    if (s32Len < 0 || static_cast<size_t>(s32Len) > PTZLIB_FILE_PATH_MAX) {
        PTZLIB_LOG(BP_LOG_ERROR, 1, "Input len invalid");
        PTZLIB_LOG(BP_LOG_ERROR, 1, "install FactoryName %s Path %s Failed", pszName, pszDir);
        return;
    }
    FILE *pFile = fopen(szPath, "r");
    if (pFile == nullptr) {
        PTZLIB_LOG(BP_LOG_ERROR, 1, "open file %s failed", szPath);
        PTZLIB_LOG(BP_LOG_ERROR, 1, "install FactoryName %s Path %s Failed", pszName, szPath);
        return;
    }
    // Value initialisation matters: it zeroes the command codes, which marks the slots as free,
    // and the numeric settings.
    PTZLIB_PROTOCOL_S stProto{};
    // Default for files without CMDSENDTIMES=; it has to be set before the lines are parsed, or it
    // would override the file.
    stProto.u32SendTimes = 1;
    snprintf(stProto.szName, sizeof(stProto.szName), "%s", pszName);
    char szLine[PTZLIB_LINE_BUF];
    // fgets keeps the line end, so the last token of a command and the checksum text normally
    // carry it.
    while (fgets(szLine, sizeof(szLine), pFile) != nullptr)
        ParseLine(szLine, stProto);
    fclose(pFile);
    g_lstProtocol.push_front(std::move(stProto));
}

/* Byte of a checksum reference ('1'..'8' = position 1..8), when it names a
 * position already written. */
bool RefByte(char c, const uint8_t *pu8Cmd, uint32_t u32Written, uint32_t *pu32)
{
    // Positions count from 1, so position n exists once n bytes have been written; '3' is refused
    // while u32Written is 2.
    if (c < '1' || c > '8' || static_cast<uint32_t>(c - '0') > u32Written)
        return false;
    *pu32 = pu8Cmd[c - '1'];
    return true;
}

/* Left to right, no precedence; bounded by the stored length (the text has
 * no terminator of its own). */
uint32_t CheckSum(const std::string &strExpr, const uint8_t *pu8Cmd, uint32_t u32Written)
{
    uint32_t u32Val = 0;
    const size_t n = strExpr.size();
    size_t i = 0;
    auto ReadNum = [&](size_t &j) {
        uint32_t u32Num = 0;
        while (j < n && strExpr[j] >= '0' && strExpr[j] <= '9')
            u32Num = u32Num * 10 + static_cast<uint32_t>(strExpr[j++] - '0');
        return u32Num;
    };
    while (i < n) {
        const char c = strExpr[i];
        uint32_t u32Ref = 0;
        // A bare digit replaces the running value, while a reference to a byte not yet written
        // leaves it alone. References are single digits: in "+12" the '2' is a new load.
        if (c >= '1' && c <= '8') {
            if (RefByte(c, pu8Cmd, u32Written, &u32Ref))
                u32Val = u32Ref;
            i++;
        } else if (c == '+' || c == '-' || c == '*' || c == '/' || c == '^') {
            if (i + 1 < n && RefByte(strExpr[i + 1], pu8Cmd, u32Written, &u32Ref)) {
                switch (c) {
                case '+': u32Val += u32Ref; break;
                case '-': u32Val -= u32Ref; break;
                case '*': u32Val *= u32Ref; break;
                // Division by a zero byte is left out and the value stays as it was.
                case '/':
                    if (u32Ref != 0)
                        u32Val /= u32Ref;
                    break;
                default: u32Val ^= u32Ref; break;
                }
            }
            // The character after an operator is consumed even if it was no usable reference, so
            // it is not taken for a load.
            i += 2;
        } else if (c == '&') {
            size_t j = i + 1;
            const size_t uStart = j;
            const uint32_t u32Num = ReadNum(j);
            // A '&' without a number is ignored; masking with the 0 from ReadNum would wipe the
            // result.
            if (j > uStart)
                u32Val &= u32Num;
            i = j;
        } else if (c == '$') {
            size_t j = i + 1;
            // '$' loads a decimal constant instead of a byte, 0 if no digits follow; the rest up
            // to the next comma is skipped.
            u32Val = ReadNum(j);
            while (j < n && strExpr[j] != ',')
                j++;
            i = j;
        } else {
            i++;
        }
    }
    return u32Val;
}

// One character for a value of ten or more: 9 gives '9', 10 gives 'A' (10 + 55 = 65), 12 gives
// 'C'.
uint8_t DigitChar(uint32_t u32V) { return static_cast<uint8_t>(u32V <= 9 ? '0' + u32V : u32V + 55); }

// The pointer leads into a list node. It stays valid while further protocols are added, but not
// after PTZLIB_Init or PTZLIB_DeInit clears the list.
const PTZLIB_PROTOCOL_S *FindProtocol(uint32_t u32Id)
{
    for (const PTZLIB_PROTOCOL_S &st : g_lstProtocol)
        if (st.u32ProtocolId == u32Id)
            return &st;
    return nullptr;
}

} // namespace

// Replaces the installed protocols with those from the ini files in one directory. Returns 1 for a
// bad argument or an unreadable directory, and 0 otherwise, even if single files failed to load.
uint32_t PTZLIB_Init(const char *pszPath)
{
    if (pszPath == nullptr) {
        PTZLIB_LOG(BP_LOG_ERROR, 1, "Input NULL Ptr");
        return 1;
    }
    if (strlen(pszPath) > PTZLIB_PATH_MAX) {
        PTZLIB_LOG(BP_LOG_ERROR, 1, "%s length bigger %u", pszPath, static_cast<unsigned>(PTZLIB_PATH_MAX));
        return 1;
    }
    // Bad arguments return above and keep the old protocols; from here on they are gone, also when
    // scandir fails.
    g_lstProtocol.clear();
    struct dirent **ppstList = nullptr;
    // The sorted order decides between files with one protocol id: the later name is installed
    // last, lands in front and is the one found.
    const int s32Num = scandir(pszPath, &ppstList, nullptr, alphasort);
    if (s32Num < 0) {
        PTZLIB_LOG(BP_LOG_ERROR, 1, "opendir %s Failed ", pszPath);
        return 1;
    }
    for (int i = 0; i < s32Num; i++) {
        const char *pszEntry = ppstList[i]->d_name;
        if (strcmp(pszEntry, ".") != 0 && strcmp(pszEntry, "..") != 0 && strstr(pszEntry, ".ini") != nullptr) {
            while (*pszEntry == '.')
                pszEntry++;
            // "dome.ini" gives "dome"; InstallProtocolFactory adds the extension again. Longer
            // names than PTZLIB_NAME_MAX are passed over without a log entry.
            const size_t uLen = strcspn(pszEntry, ".");
            if (uLen <= PTZLIB_NAME_MAX)
                InstallProtocolFactory(pszPath, std::string(pszEntry, uLen).c_str());
        }
        // scandir allocates each entry and the array separately. pszEntry points into this entry,
        // so it can be freed only after the install.
        free(ppstList[i]);
    }
    free(ppstList);
    return 0;
}

// Builds the bytes of one command from its template. Returns 0 on success, 1 for a null pointer or
// an index out of range, 2 for an unknown protocol and 3 for a command the protocol lacks. pstBuf
// may be partly filled when an index check fails, so its content counts only after 0.
uint32_t PTZLIB_GetPtzCmdBuffer(uint32_t u32ProtocolId, const PTZ_CMD_S *pstCmd, uint32_t u32Addr,
                                PTZLIB_CMD_BUF_S *pstBuf)
{
    if (pstCmd == nullptr || pstBuf == nullptr) {
        PTZLIB_LOG(BP_LOG_ERROR, 1, "Input NULL Ptr");
        return 1;
    }
    const PTZLIB_PROTOCOL_S *pstProto = FindProtocol(u32ProtocolId);
    if (pstProto == nullptr) {
        PTZLIB_LOG(BP_LOG_ERROR, 2, "Input FactoryNo %lu invalid", static_cast<unsigned long>(u32ProtocolId));
        return 2;
    }
    const uint32_t u32Slot = FindCmd(pstCmd->u32Cmd, *pstProto);
    if (u32Slot >= PTZLIB_CMD_SLOTS) {
        PTZLIB_LOG(BP_LOG_ERROR, 3, "not found cmd  %lu", static_cast<unsigned long>(pstCmd->u32Cmd));
        return 3;
    }
    const PTZLIB_CMD_TEMPLATE_S &stTpl = pstProto->astCmd[u32Slot];
    // Catches a key with an empty value, whose first token is 0, and also command code 0, for
    // which FindCmd returns a free slot. A template therefore cannot start with a literal 0.
    if (stTpl.as16Token[0] == 0) {
        PTZLIB_LOG(BP_LOG_ERROR, 3, "Input Factory %s unsupport cmd %x", pstProto->szName, pstCmd->u32Cmd);
        return 3;
    }
    pstBuf->u32Len = stTpl.u32TokenNum;
    pstBuf->u32Interval = pstProto->u32CmdInterval;
    pstBuf->u32SendTimes = pstProto->u32SendTimes;
    pstBuf->u32SpeedSet = pstProto->u32SpeedSet;

    uint32_t P = pstCmd->u32Param1;
    const uint32_t T = pstCmd->u32Param2;
    const uint32_t D = pstCmd->u32Param3;
    const uint32_t A = u32Addr;
    const uint32_t S = pstProto->u32MaxSpeed;
    const uint32_t u32Code = pstCmd->u32Cmd;
    if (u32Code == PTZ_PRESAVE || u32Code == PTZ_PRECALL || u32Code == PTZ_PREDEL || u32Code == PTZ_CRUISEADDPRESET) {
        if (u32Code == PTZ_CRUISEADDPRESET) {
            // This command packs two numbers into the first parameter: the cruise point in the
            // upper 16 bits, the preset in the lower. 0x00020005 is point 2, preset 5. The point
            // must be checked before the mask removes it.
            if ((P >> 16) > pstProto->u32CruisePointNum) {
                PTZLIB_LOG(BP_LOG_ERROR, 1, "Too many points in a cruise: cur=%lu, max=%lu",
                           static_cast<unsigned long>(P >> 16), static_cast<unsigned long>(pstProto->u32CruisePointNum));
                return 1;
            }
            P &= 0xFFFFu;
        }
        if (P > pstProto->u32PresetNum) {
            PTZLIB_LOG(BP_LOG_ERROR, 1, "Preset index invalid: cur=%lu, max=%lu", static_cast<unsigned long>(P),
                       static_cast<unsigned long>(pstProto->u32PresetNum));
            return 1;
        }
        // Maps the caller's numbering onto the protocol's: with u32PresetBegin 10, preset 1
        // becomes 10 and preset 3 becomes 12. The range check has to precede this, since it
        // compares the caller's number.
        P = P + pstProto->u32PresetBegin - 1;
    }
    // Scales a speed step to the protocol's range. Multiplying first keeps the fraction: with a
    // maximum of 63, step 4 gives 252 / 9 = 28, whereas 4 / 9 would already be 0.
    const uint32_t u32Pan = S * P / 9;
    const uint32_t u32Tilt = S * T / 9;
    // The PRESET1 to PRESET6 digits come from this low byte of the number mapped above.
    const uint32_t u32P8 = P % 256;
    for (uint32_t i = 0; i < stTpl.u32TokenNum && i < PTZLIB_CMD_MAX_BYTES; i++) {
        const int16_t s16Tok = stTpl.as16Token[i];
        uint32_t u32Byte = 0;
        switch (s16Tok) {
        case PTZ_TOKEN_PAN: u32Byte = u32Pan; break;
        case PTZ_TOKEN_TILT: u32Byte = u32Tilt; break;
        case PTZ_TOKEN_PRESET: u32Byte = P; break;
        // Only bytes before this position are visible to the expression, so the token must follow
        // the bytes it sums.
        case PTZ_TOKEN_CHECK:
            if (pstProto->strCheckSum.empty())
                continue;
            u32Byte = CheckSum(pstProto->strCheckSum, pstBuf->au8Cmd, i);
            break;
        case PTZ_TOKEN_TARGET: u32Byte = A; break;
        // Decimal digits as characters, lowest first: address 123 gives '3' for TARGET1, '2' for
        // TARGET2 and '1' for TARGET3.
        case PTZ_TOKEN_TARGET1: u32Byte = '0' + A % 10; break;
        case PTZ_TOKEN_TARGET2: u32Byte = '0' + (A % 100) / 10; break;
        case PTZ_TOKEN_TARGET3: u32Byte = '0' + A / 100; break;
        case PTZ_TOKEN_TARGET4: u32Byte = '0' + (A / 1000) % 10; break;
        case PTZ_TOKEN_SPEED1: u32Byte = '0' + u32Pan % 10; break;
        case PTZ_TOKEN_SPEED2: u32Byte = '0' + (u32Pan % 256) / 10; break;
        case PTZ_TOKEN_PRESET1: u32Byte = '0' + u32P8 % 10; break;
        case PTZ_TOKEN_PRESET2: u32Byte = '0' + (u32P8 % 100) / 10; break;
        case PTZ_TOKEN_PRESET3: u32Byte = '0' + u32P8 / 100; break;
        // Tens as a single character, so PRESET4 and PRESET1 together cover 0 to 255 in two: 123
        // gives 'C' and '3'. PRESET6 and PRESET5 do the same after adding 64: 187 gives 'I' and
        // '7'.
        case PTZ_TOKEN_PRESET4: u32Byte = DigitChar(u32P8 / 10); break;
        case PTZ_TOKEN_PRESET5: u32Byte = '0' + ((u32P8 + 64) % 256) % 10; break;
        case PTZ_TOKEN_PRESET6: u32Byte = DigitChar(((u32P8 + 64) % 256) / 10); break;
        case PTZ_TOKEN_PAN1: u32Byte = DigitChar(u32Pan % 256); break;
        case PTZ_TOKEN_TILT1: u32Byte = DigitChar(u32Tilt % 256); break;
        case PTZ_TOKEN_CRUISE:
        case PTZ_TOKEN_CRUISERUN:
            if (P > pstProto->u32CruiseNum) {
                PTZLIB_LOG(BP_LOG_ERROR, 1, "Cruise index invalid: cur=%lu, max=%lu", static_cast<unsigned long>(P),
                           static_cast<unsigned long>(pstProto->u32CruiseNum));
                return 1;
            }
            u32Byte = P + (s16Tok == PTZ_TOKEN_CRUISE ? pstProto->u32CruiseBegin : pstProto->u32CruiseRunBase) - 1;
            break;
        case PTZ_TOKEN_SPEED: {
            // Signed, so that a minimum above the maximum interpolates downwards instead of
            // wrapping.
            const int32_t s32Min = static_cast<int32_t>(pstProto->u32CruiseMinSpeed);
            const int32_t s32Max = static_cast<int32_t>(pstProto->u32CruiseMaxSpeed);
            // Steps 0 to 8 are spread from the minimum in ninths, and anything above gets the
            // maximum. With 10 and 46, step 4 gives 10 + 4 * 36 / 9 = 26.
            if (T > 8)
                u32Byte = pstProto->u32CruiseMaxSpeed;
            else if (s32Min == s32Max)
                u32Byte = pstProto->u32CruiseMinSpeed;
            else
                u32Byte = static_cast<uint32_t>(s32Min + static_cast<int32_t>(T) * (s32Max - s32Min) / 9);
            break;
        }
        case PTZ_TOKEN_DELAY:
            // Limits the delay to the protocol's range: with 5 and 60, a request of 3 becomes 5,
            // 30 stays and 90 becomes 60.
            u32Byte = D < pstProto->u32CruiseMinDelay ? pstProto->u32CruiseMinDelay
                      : D < pstProto->u32CruiseMaxDelay ? D
                                                       : pstProto->u32CruiseMaxDelay;
            break;
        case PTZ_TOKEN_TRACK: continue;
        default: u32Byte = static_cast<uint16_t>(s16Tok); break;
        }
        // Keeps the low byte only, so wider results and literal numbers are reduced modulo 256
        // here.
        pstBuf->au8Cmd[i] = static_cast<uint8_t>(u32Byte);
    }
    return 0;
}

// An unknown protocol id answers false, the same as a protocol whose file has no CRUISENUM= or
// sets it to 0.
bool PTZLIB_IsCruiseSupported(uint32_t u32ProtocolId)
{
    const PTZLIB_PROTOCOL_S *pstProto = FindProtocol(u32ProtocolId);
    return pstProto != nullptr && pstProto->u32CruiseNum != 0;
}

void PTZLIB_DeInit() { g_lstProtocol.clear(); }

// Reverse lookup in the key table. The text includes the '=' and is a string literal, so the
// caller must not free it; an unknown code gives nullptr.
const char *PTZLIB_KeyOf(uint32_t u32Cmd)
{
    for (const PTZLIB_KEY_S &stKey : g_astKeys)
        if (stKey.u32Cmd == u32Cmd)
            return stKey.pszKey;
    return nullptr;
}
