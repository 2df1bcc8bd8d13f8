/*
 * The factory settings file: one field per line,
 *   <id or name>.<offset>.<type>=<value>
 * with type u8, u16, u32 (decimal or 0x hex, host byte order) or str<N>
 * (text of at most N-1 bytes, zero-padded to N). '#' starts a comment
 * line. Only unkeyed records stored as raw bytes can be set this way.
 */
#include <charconv>
#include <cstring>

#include "platform/bp/bp_log.h"
#include "platform/cfg/cfg_internal.h"

namespace {

/* Longest text field a factory line may fill. */
constexpr uint32_t CFG_FACTORY_STR_MAX = 4096;

// Strips blanks, tabs and line ends from both ends, so a file with CRLF line ends parses like one
// with LF. Text of nothing but such characters comes back empty.
std::string Cfg_Trim(const std::string &str)
{
    const char *pszWs = " \t\r\n";
    size_t sBeg = str.find_first_not_of(pszWs);
    if (sBeg == std::string::npos)
        return std::string();
    size_t sEnd = str.find_last_not_of(pszWs);
    return str.substr(sBeg, sEnd - sBeg + 1);
}

} // namespace

// Succeeds only when from_chars consumes the whole text, so "12ab", a leading sign, an inner blank
// or a number above 64 bits is refused. On "12ab" the output has already become 12, so callers
// must not use it after a false return.
bool Cfg_ParseU64(const std::string &str, uint64_t *pu64Val)
{
    const char *pBeg = str.data();
    const char *pEnd = str.data() + str.size();
    int s32Base = 10;
    // from_chars does not take the 0x prefix itself, so it is cut off here. A bare "0x" is too
    // short for this branch and fails as decimal, stopping at the x.
    if (str.size() > 2 && str[0] == '0' && (str[1] == 'x' || str[1] == 'X')) {
        pBeg += 2;
        s32Base = 16;
    }
    if (pBeg == pEnd)
        return false;
    auto stRes = std::from_chars(pBeg, pEnd, *pu64Val, s32Base);
    return stRes.ec == std::errc() && stRes.ptr == pEnd;
}

bool Cfg_SplitLine(const std::string &strLine, CFG_LINE_S *pstLine)
{
    // The first '=' divides the line, so the value may itself contain '=' or dots. With
    // "port.6.u16 = 7001" the left side trims to "port.6.u16" and the value to "7001".
    size_t sEq = strLine.find('=');
    if (sEq == std::string::npos)
        return false;
    std::string strLeft = Cfg_Trim(strLine.substr(0, sEq));
    size_t sDot1 = strLeft.find('.');
    size_t sDot2 = sDot1 == std::string::npos ? std::string::npos : strLeft.find('.', sDot1 + 1);
    // Exactly two dots are required. The output is filled only after this check, so a refused line
    // leaves it unchanged. Blanks around the inner dots are kept and become part of the pieces.
    if (sDot2 == std::string::npos || strLeft.find('.', sDot2 + 1) != std::string::npos)
        return false;
    pstLine->strWho = strLeft.substr(0, sDot1);
    pstLine->strOffset = strLeft.substr(sDot1 + 1, sDot2 - sDot1 - 1);
    pstLine->strType = strLeft.substr(sDot2 + 1);
    pstLine->strValue = Cfg_Trim(strLine.substr(sEq + 1));
    return true;
}

const CFG_DESC_S *Cfg_FindByIdOrName(const std::string &strWho, const std::map<uint32_t, const CFG_DESC_S *> &mapDesc)
{
    uint64_t u64Id = 0;
    // Text that parses as a number is looked up only as an id, in decimal or hex, and never falls
    // through to the names. A record whose name were all digits could therefore not be reached by
    // that name.
    if (Cfg_ParseU64(strWho, &u64Id)) {
        auto it = mapDesc.find(static_cast<uint32_t>(u64Id));
        // The lookup above used the id cut to 32 bits, so 4294967297 would have found record 1;
        // the range test discards such a match.
        return u64Id <= UINT32_MAX && it != mapDesc.end() ? it->second : nullptr;
    }
    for (const auto &[u32Id, pstDesc] : mapDesc)
        if (pstDesc->pszName != nullptr && strWho == pstDesc->pszName)
            return pstDesc;
    return nullptr;
}

uint32_t Cfg_TypeWidth(const std::string &strType)
{
    if (strType == "u8")
        return 1;
    if (strType == "u16")
        return 2;
    if (strType == "u32")
        return 4;
    uint64_t u64N = 0;
    // A bare "str" fails in the parse, so strType[3] is read only when it exists. Refusing a
    // leading 0 rules out "str016" and "str0x10", which leaves one spelling per width and lets
    // types be compared as plain text.
    if (strType.rfind("str", 0) != 0 || !Cfg_ParseU64(strType.substr(3), &u64N) || u64N == 0 ||
        u64N > CFG_FACTORY_STR_MAX || strType[3] == '0')
        return 0;
    return static_cast<uint32_t>(u64N);
}

// Numbers are checked against their width and copied in host byte order; texts are zero-padded to
// the full field. The output is written only on success, and the returned reasons are string
// literals that nobody frees.
const char *Cfg_EncodeValue(const std::string &strType, const std::string &strVal, std::vector<uint8_t> *pvecOut)
{
    uint32_t u32Width = 0;
    if (strType == "u8")
        u32Width = 1;
    else if (strType == "u16")
        u32Width = 2;
    else if (strType == "u32")
        u32Width = 4;
    if (u32Width != 0) {
        uint64_t u64Val = 0;
        if (!Cfg_ParseU64(strVal, &u64Val))
            return "its value is not a number in decimal or 0x hex";
        // Bits left above the field's width mean the value is too large: 70000 >> 16 is 1, so it
        // does not fit a u16, while 65535 gives 0.
        if (u32Width < 8 && u64Val >> (u32Width * 8) != 0)
            return u32Width == 1 ? "its value does not fit a u8" : u32Width == 2 ? "its value does not fit a u16"
                                                                              : "its value does not fit a u32";
        pvecOut->resize(u32Width);
        /* Records hold host-order fields. */
        if (u32Width == 1) {
            (*pvecOut)[0] = static_cast<uint8_t>(u64Val);
        } else if (u32Width == 2) {
            uint16_t u16 = static_cast<uint16_t>(u64Val);
            memcpy(pvecOut->data(), &u16, 2);
        } else {
            uint32_t u32 = static_cast<uint32_t>(u64Val);
            memcpy(pvecOut->data(), &u32, 4);
        }
        return nullptr;
    }
    if (strType.rfind("str", 0) == 0) {
        const uint32_t u32N = Cfg_TypeWidth(strType);
        if (u32N == 0)
            return "its type is no text width: str<N> takes N from 1 to 4096";
        // One byte stays reserved for the terminating zero, so str<8> takes up to 7 bytes and
        // str<1> takes only an empty text.
        if (strVal.size() >= u32N)
            return "its text is too long: a str<N> holds N-1 characters at most";
        if (strVal.find('\0') != std::string::npos)
            return "its text holds a NUL";
        // Filling the whole field with zeros first both terminates the text and clears what a
        // longer, earlier text would leave behind it.
        pvecOut->assign(u32N, 0);
        memcpy(pvecOut->data(), strVal.data(), strVal.size());
        return nullptr;
    }
    return "its type is none of u8, u16, u32 and str<N>";
}

// Works line by line: split, find the record, encode the value, then collect the entry. A bad line
// costs only itself, and the rest of the text is still read. The returned entries own their bytes
// and do not refer back to the text.
std::vector<CFG_FACTORY_ENTRY_S> Cfg_FactoryParse(const std::string &strText,
                                                  const std::map<uint32_t, const CFG_DESC_S *> &mapDesc,
                                                  std::vector<std::string> *pvecSkipped)
{
    std::vector<CFG_FACTORY_ENTRY_S> vecOut;
    uint32_t u32Line = 0;
    size_t sPos = 0;
    while (sPos < strText.size()) {
        size_t sEol = strText.find('\n', sPos);
        // A last line without a newline runs to the end of the text; the position then moves one
        // past the size, which ends the loop.
        if (sEol == std::string::npos)
            sEol = strText.size();
        std::string strLine = Cfg_Trim(strText.substr(sPos, sEol - sPos));
        sPos = sEol + 1;
        // Counted before blank and comment lines are skipped, so the reported number matches what
        // an editor shows.
        u32Line++;
        if (strLine.empty() || strLine[0] == '#')
            continue;

        /* What is wrong names the line's setting (its left side), never its
         * value: a line may hold a password. A line that does not split has
         * no setting to name. */
        std::string strWhy;
        CFG_FACTORY_ENTRY_S stEntry{};
        CFG_LINE_S stLine;
        const CFG_DESC_S *pstDesc = nullptr;
        uint64_t u64Off = 0;
        if (!Cfg_SplitLine(strLine, &stLine)) {
            strWhy = strLine.find('=') == std::string::npos
                         ? "it has no \"=\" (a line is <name>.<offset>.<type>=<value>)"
                         : "it is not <name>.<offset>.<type>=<value>";
        } else {
            const std::string strQ = "\"" + stLine.strWho + "." + stLine.strOffset + "." + stLine.strType + "\"";
            // The order of these tests matters: the record must be found before its key length and
            // codec are read, and the value is encoded before its size can be compared with the
            // record.
            if ((pstDesc = Cfg_FindByIdOrName(stLine.strWho, mapDesc)) == nullptr) {
                strWhy = strQ + " names no record: no configuration id or name is \"" + stLine.strWho + "\"";
            } else if (pstDesc->u32KeyLen != 0 || pstDesc->pstCodec != nullptr) {
                strWhy = strQ + " names a record kept per object or not as plain bytes, which this file cannot set";
            } else if (!Cfg_ParseU64(stLine.strOffset, &u64Off)) {
                strWhy = strQ + " has no offset: an offset is a byte number in decimal or 0x hex";
            } else if (const char *pszWhy = Cfg_EncodeValue(stLine.strType, stLine.strValue, &stEntry.vecBytes);
                       pszWhy != nullptr) {
                strWhy = strQ + ": " + pszWhy;
            } else if (u64Off + stEntry.vecBytes.size() > pstDesc->u32Size) {
                strWhy = strQ + " lies beyond its record of " + std::to_string(pstDesc->u32Size) + " bytes";
            }
        }
        if (!strWhy.empty()) {
            BP_LOG(BP_LOG_ERROR, BP_E_PARAM, BP_LOG_CHL_CORE, "Factory setting at line %u skipped: %s", u32Line,
                   strWhy.c_str());
            if (pvecSkipped != nullptr)
                pvecSkipped->push_back("line " + std::to_string(u32Line) + ": " + strWhy);
            continue;
        }
        stEntry.u32CfgId = pstDesc->u32CfgId;
        stEntry.u32Offset = static_cast<uint32_t>(u64Off);
        // File order is kept, so when two lines set the same bytes the later entry follows the
        // earlier one.
        vecOut.push_back(std::move(stEntry));
    }
    return vecOut;
}
