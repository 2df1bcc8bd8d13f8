/*
 * The board profile held in memory. Reading is lazy: the first query after
 * start-up or after a change of root loads the file of the current root.
 */
#include "platform/sys/sys_board.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/bp/bp_types.h"
#include "platform/sys/sys_internal.h"
#include "platform/sys/sys_path.h"

namespace {

// Keeps the board profile as text key/value pairs behind one mutex and answers typed queries from
// it. Each query goes through Lookup, which loads the file if nothing is loaded yet and copies the
// value out under the lock; numbers are parsed from that copy afterwards. The file, a text passed
// in and single set values all end up in the same map, and a load from file or text clears it
// first. Functions with the Locked suffix expect the caller to hold the mutex, which is not
// recursive.
struct BoardState {
    std::mutex mtx; /* guards both members */
    // Means that a load was attempted, not that it succeeded; a failed one sets it too.
    bool bLoaded = false;
    std::map<std::string, std::string> mapVals;
};

/* Never destroyed, as the path state: threads read settings at exit too. */
BoardState &BoardGet()
{
    // C++ runs this initialisation once, even when several threads make the first call together.
    static BoardState *s_pstBoard = new BoardState;
    return *s_pstBoard;
}

// A fixed set, independent of the locale. It includes '\r', so Trim also removes what a CRLF line
// ending leaves behind.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trim(const std::string &str)
{
    size_t ulBegin = 0;
    size_t ulEnd = str.size();
    while (ulBegin < ulEnd && IsBlank(str[ulBegin]))
        ulBegin++;
    while (ulEnd > ulBegin && IsBlank(str[ulEnd - 1]))
        ulEnd--;
    return str.substr(ulBegin, ulEnd - ulBegin);
}

void ParseLine(const std::string &strRaw, std::map<std::string, std::string> &mapVals)
{
    std::string strLine = strRaw;
    for (size_t i = 0; i < strLine.size(); i++) {
        // The cut comes before the search for '=', so "# nics=2" becomes an empty line and sets
        // nothing, while "disks=2 # two" is left as "disks=2 ".
        if (strLine[i] == '#' && (i == 0 || IsBlank(strLine[i - 1]))) {
            strLine.resize(i);
            break;
        }
    }
    // Only the first '=' separates, so "a=b=c" stores "b=c" under "a".
    size_t ulEq = strLine.find('=');
    if (ulEq == std::string::npos)
        return;
    std::string strKey = Trim(strLine.substr(0, ulEq));
    if (strKey.empty())
        return;
    mapVals[strKey] = Trim(strLine.substr(ulEq + 1));
}

/* Ranges of the counts. Channels: a local or IP channel's number travels
 * in one byte of a resource code and of the device ability record (255
 * each, so a linkage rule never needs more than its 2048 channel bits).
 * Alarm inputs and outputs, disk slots, serial, PoE and switch ports: one
 * byte each in the ability record. NICs and bonds: their number is one
 * byte of a resource code. New keys append a row. */
const SYS_BOARD_LIMIT_S g_astLimits[] = {
    {.pszKey = "analog_channels", .s64Default = 0, .s64Min = 0, .s64Max = 255},
    {.pszKey = "digital_channels", .s64Default = 16, .s64Min = 0, .s64Max = 255},
    {.pszKey = "third_digital_channels", .s64Default = 0, .s64Min = 0, .s64Max = 255},
    {.pszKey = "alarm_in", .s64Default = 4, .s64Min = 0, .s64Max = 255},
    {.pszKey = "alarm_out", .s64Default = 2, .s64Min = 0, .s64Max = 255},
    {.pszKey = "nics", .s64Default = 1, .s64Min = 0, .s64Max = 255},
    {.pszKey = "bonds", .s64Default = 0, .s64Min = 0, .s64Max = 255},
    {.pszKey = "disks", .s64Default = 1, .s64Min = 0, .s64Max = 255},
    {.pszKey = "serial_ports", .s64Default = 1, .s64Min = 0, .s64Max = 255},
    {.pszKey = "poe_ports", .s64Default = 0, .s64Min = 0, .s64Max = 255},
    {.pszKey = "switch_ports", .s64Default = 0, .s64Min = 0, .s64Max = 255},
    {.pszKey = "anr_channels", .s64Default = 4, .s64Min = 1, .s64Max = 64},
};

uint32_t LoadLocked(BoardState &st)
{
    st.mapVals.clear();
    // Set before the file is opened, so a missing file is not tried again on every query; callers
    // get their defaults until a reload or a stale mark.
    st.bLoaded = true;
    std::string strFile = SYS_Path(SYS_BOARD_FILE);
    std::ifstream ifs(strFile);
    if (strFile.empty() || !ifs)
        return BP_E_FILE;
    std::string strLine;
    while (std::getline(ifs, strLine))
        ParseLine(strLine, st.mapVals);
    // The loop also ends on a normal end of file; bad() singles out a real read error. Lines
    // parsed before such an error stay in the map.
    return ifs.bad() ? BP_E_FILE : BP_OK;
}

void ParseText(const std::string &strText, std::map<std::string, std::string> &mapVals)
{
    size_t ulPos = 0;
    // With "a=1\n" (size 4) the second pass starts at 4 and parses an empty line, which ParseLine
    // ignores; the position then becomes 5 and the loop ends.
    while (ulPos <= strText.size()) {
        size_t ulNl = strText.find('\n', ulPos);
        if (ulNl == std::string::npos)
            ulNl = strText.size();
        ParseLine(strText.substr(ulPos, ulNl - ulPos), mapVals);
        ulPos = ulNl + 1;
    }
}

/* Copy of one value; false when absent. */
bool Lookup(const char *pszKey, std::string *pstrVal)
{
    if (pszKey == nullptr)
        return false;
    BoardState &st = BoardGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    // The load result is dropped on purpose: after a failure the key is simply absent.
    if (!st.bLoaded)
        LoadLocked(st);
    auto it = st.mapVals.find(pszKey);
    if (it == st.mapVals.end())
        return false;
    *pstrVal = it->second;
    return true;
}

} // namespace

bool SYS_BoardParseInt(const std::string &strVal, int64_t *ps64Val)
{
    std::string str = Trim(strVal);
    // strtoll stops at a NUL, so without this test a number followed by NUL and more text would
    // pass as a whole number.
    if (str.empty() || str.find('\0') != std::string::npos)
        return false;
    size_t ulDigits = (str[0] == '-' || str[0] == '+') ? 1 : 0;
    int s32Base = 10;
    // Needs at least one character after the prefix; a bare "0x" stays decimal and fails below,
    // where parsing stops at the 'x'.
    if (str.size() > ulDigits + 2 && str[ulDigits] == '0' && (str[ulDigits + 1] == 'x' || str[ulDigits + 1] == 'X'))
        s32Base = 16;
    /* strtoll accepts leading blanks and a second sign; we do not. */
    size_t ulFirst = ulDigits + (s32Base == 16 ? 2 : 0);
    if (ulFirst >= str.size() || !isxdigit(static_cast<unsigned char>(str[ulFirst])))
        return false;
    // strtoll sets errno on overflow but never clears it, so a stale value would reject a good
    // number.
    errno = 0;
    char *pszEnd = nullptr;
    long long s64 = strtoll(str.c_str(), &pszEnd, s32Base);
    if (errno != 0 || pszEnd == nullptr || *pszEnd != '\0')
        return false;
    *ps64Val = s64;
    return true;
}

uint32_t SYS_BoardLoad()
{
    BoardState &st = BoardGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    return LoadLocked(st);
}

// Reads nothing itself; the next query loads the file. Values set in memory are lost as well.
void SYS_BoardMarkStale()
{
    BoardState &st = BoardGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    st.bLoaded = false;
    st.mapVals.clear();
}

// Applies no range: a number outside its row in the limits table is returned as stored.
int64_t SYS_BoardGetInt(const char *pszKey, int64_t s64Default)
{
    std::string strVal;
    int64_t s64Val = s64Default;
    if (!Lookup(pszKey, &strVal) || !SYS_BoardParseInt(strVal, &s64Val))
        return s64Default;
    return s64Val;
}

std::string SYS_BoardGetStr(const char *pszKey, const char *pszDefault)
{
    std::string strVal;
    // A key stored with an empty value counts as present, so "" is returned and not the default.
    if (Lookup(pszKey, &strVal))
        return strVal;
    return pszDefault != nullptr ? pszDefault : "";
}

bool SYS_BoardHasKey(const char *pszKey)
{
    std::string strVal;
    return Lookup(pszKey, &strVal);
}

bool SYS_BoardHasFeature(uint32_t u32Id)
{
    std::string strList;
    if (!Lookup("features", &strList))
        return false;
    size_t ulPos = 0;
    while (ulPos <= strList.size()) {
        size_t ulEnd = strList.find(',', ulPos);
        if (ulEnd == std::string::npos)
            ulEnd = strList.size();
        int64_t s64Id = 0;
        // Entries are compared as numbers, so 3 does not match "13", and "0x12" matches 18. Empty
        // or malformed entries are skipped. Widening the id to 64 bits keeps "-1" from matching
        // 0xFFFFFFFF.
        if (SYS_BoardParseInt(strList.substr(ulPos, ulEnd - ulPos), &s64Id) && s64Id == static_cast<int64_t>(u32Id))
            return true;
        ulPos = ulEnd + 1;
    }
    return false;
}

void SYS_BoardLoadText(const std::string &strText)
{
    BoardState &st = BoardGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    st.mapVals.clear();
    // Without this the next query would load the file and replace the text's values.
    st.bLoaded = true;
    ParseText(strText, st.mapVals);
}

const SYS_BOARD_LIMIT_S *SYS_BoardLimits(uint32_t *pu32Num)
{
    // The count is optional; the returned table is static and not the caller's to free.
    if (pu32Num != nullptr)
        *pu32Num = sizeof(g_astLimits) / sizeof(g_astLimits[0]);
    return g_astLimits;
}

uint32_t SYS_BoardCheckLimits(std::string *pstrErr)
{
    for (const SYS_BOARD_LIMIT_S &stLim : g_astLimits) {
        std::string strVal;
        int64_t s64 = stLim.s64Default;
        // An absent key passes, since no stored value needs checking.
        if (!Lookup(stLim.pszKey, &strVal))
            continue;
        bool bNumber = SYS_BoardParseInt(strVal, &s64);
        // Both bounds are allowed: anr_channels accepts 1 and 64, while 0 gives "is out of range;
        // allowed 1..64".
        if (bNumber && s64 >= stLim.s64Min && s64 <= stLim.s64Max)
            continue;
        if (pstrErr != nullptr) {
            char szLine[160];
            snprintf(szLine, sizeof(szLine), "board profile: %s %s; allowed %lld..%lld", stLim.pszKey,
                     bNumber ? "is out of range" : "is not a whole number", static_cast<long long>(stLim.s64Min),
                     static_cast<long long>(stLim.s64Max));
            *pstrErr = szLine;
        }
        return BP_E_PARAM;
    }
    return BP_OK;
}

void SYS_BoardSet(const char *pszKey, const std::string &strVal)
{
    if (pszKey == nullptr || *pszKey == '\0')
        return;
    BoardState &st = BoardGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    // The file must be loaded before the value is stored; otherwise the first query would load it
    // later and clear the value again.
    if (!st.bLoaded)
        LoadLocked(st);
    st.mapVals[pszKey] = strVal;
}
