/*
 * Settings lines given while no recorder runs (nvrcore --set): each must
 * name a described field with that field's own type and a value it takes,
 * so that a line never writes bytes nobody meant (one byte of a two-byte
 * port, or four bytes over two ports). factory.conf keeps its own, looser
 * reading (cfg_factory.cpp).
 */
#include <string>

#include "platform/cfg/cfg_internal.h"

namespace {

/* "port.0.u16 (the HTTP port), port.2.u16 (the RTSP port), ..." */
std::string Cfg_FieldList(const std::map<uint32_t, const CFG_DESC_S *> &mapDesc,
                          const std::vector<const CFG_FIELD_S *> &vecFields)
{
    // Used in the refusal for an offset that belongs to no field, so the person sees every setting
    // that can be written, in the order of vecFields.
    std::string str;
    for (const CFG_FIELD_S *pstField : vecFields)
        str += (str.empty() ? "" : ", ") + Cfg_FieldName(pstField, mapDesc) + " (" + pstField->pszWhat + ")";
    return str.empty() ? "no field" : str;
}

} // namespace

std::string Cfg_FieldName(const CFG_FIELD_S *pstField, const std::map<uint32_t, const CFG_DESC_S *> &mapDesc)
{
    auto it = mapDesc.find(pstField->u32CfgId);
    // Falls back to the numeric id for an unnamed or unknown record. Cfg_FindByIdOrName accepts
    // either form, so the setting shown in a message can be typed back as a line.
    const std::string strWho = it != mapDesc.end() && it->second->pszName != nullptr
                                   ? std::string(it->second->pszName)
                                   : std::to_string(pstField->u32CfgId);
    return strWho + "." + std::to_string(pstField->u32Offset) + "." + pstField->pszType;
}

std::string Cfg_CheckSetLine(const std::string &strLine, const std::map<uint32_t, const CFG_DESC_S *> &mapDesc,
                             const std::vector<const CFG_FIELD_S *> &vecFields, CFG_SET_ENTRY_S *pstOut)
{
    const std::string strForm = "<name>.<offset>.<type>=<value>, e.g. port.6.u16=7001";
    // Must come before splitting: trimming would silently drop a break at either end, and one
    // inside a text value would be stored with it.
    if (strLine.find_first_of("\r\n") != std::string::npos)
        return "a setting is one line of the form " + strForm + ", and one given holds a line break";
    if (strLine.find('=') == std::string::npos)
        return "a setting is written as " + strForm + ", and one given has no \"=\"";
    CFG_LINE_S stLine;
    // Only the part before '=' is kept for the message, so a line that does not split still never
    // shows its value.
    const std::string strName = strLine.substr(0, strLine.find('='));
    if (!Cfg_SplitLine(strLine, &stLine))
        return "\"" + strName + "\" is not <name>.<offset>.<type> (a setting is written as " + strForm + ")";
    // Filled in before the remaining checks, so a refused line may leave *pstOut partly set; only
    // an empty return makes it usable.
    pstOut->strName = stLine.strWho + "." + stLine.strOffset + "." + stLine.strType;
    const std::string strQ = "\"" + pstOut->strName + "\"";
    const CFG_DESC_S *pstDesc = Cfg_FindByIdOrName(stLine.strWho, mapDesc);
    if (pstDesc == nullptr)
        return strQ + " names no record: no configuration id or name is \"" + stLine.strWho + "\"";
    uint64_t u64Off = 0;
    if (!Cfg_ParseU64(stLine.strOffset, &u64Off))
        return strQ + " has no offset: an offset is a byte number in decimal or 0x hex";
    const uint32_t u32Width = Cfg_TypeWidth(stLine.strType);
    if (u32Width == 0)
        return strQ + " has no type: a type is u8, u16, u32 or str<N> (a text of N bytes)";
    const std::string strRecord = pstDesc->pszName != nullptr ? pstDesc->pszName : std::to_string(pstDesc->u32CfgId);

    /* The field the line starts, or one it runs into. */
    const CFG_FIELD_S *pstAt = nullptr;
    const CFG_FIELD_S *pstInto = nullptr;
    // Looks for a field starting exactly at the offset and, failing that, the first one whose
    // bytes overlap the line's. With a u16 at offset 0, "port.1.u8" covers byte 1 and runs into
    // it, as 1 < 2 and 0 < 2.
    for (const CFG_FIELD_S *pstField : vecFields) {
        if (pstField->u32CfgId != pstDesc->u32CfgId)
            continue;
        const uint64_t u64Beg = pstField->u32Offset;
        const uint64_t u64End = u64Beg + Cfg_TypeWidth(pstField->pszType);
        if (u64Beg == u64Off)
            pstAt = pstField;
        else if (pstInto == nullptr && u64Off < u64End && u64Beg < u64Off + u32Width)
            pstInto = pstField;
    }
    // An exact start takes precedence over an overlap: "port.0.u32" over two u16 ports starts the
    // first field, so it is refused below for its type, not here.
    if (pstAt == nullptr && pstInto != nullptr)
        return strQ + " does not start a field: its bytes run into " + pstInto->pszWhat + " (" +
               Cfg_FieldName(pstInto, mapDesc) + ")";
    if (pstAt == nullptr)
        return strQ + " is no setting that --set writes; it writes " + Cfg_FieldList(mapDesc, vecFields);
    const std::string strField = Cfg_FieldName(pstAt, mapDesc);
    // Comparing the text is enough because Cfg_TypeWidth has already refused other spellings of
    // the same width, such as a str<N> with a leading zero.
    if (stLine.strType != pstAt->pszType)
        return strQ + " is not of its field's type: offset " + std::to_string(pstAt->u32Offset) + " of " + strRecord +
               " is " + pstAt->pszWhat + ", a " + pstAt->pszType + " (" + strField + "=" +
               (std::string(pstAt->pszType).rfind("str", 0) == 0 ? "TEXT" : "N") + ")";

    pstOut->pstField = pstAt;
    // Stays 0 for a text, whose content is carried only in vecBytes.
    pstOut->u64Value = 0;
    const bool bText = stLine.strType.rfind("str", 0) == 0;
    if (!bText) {
        if (!Cfg_ParseU64(stLine.strValue, &pstOut->u64Value))
            return strQ + " has no number after \"=\": " + pstAt->pszWhat + " is a number in decimal or 0x hex";
        // Both ends belong to the range: with limits 1 and 65535, the value 65535 is taken and 0
        // is refused.
        if (pstOut->u64Value < pstAt->u32Min || pstOut->u64Value > pstAt->u32Max)
            return strQ + " is out of range: " + pstAt->pszWhat + " is a number from " +
                   std::to_string(pstAt->u32Min) + " to " + std::to_string(pstAt->u32Max);
    }
    // The wording speaks only of texts because a number has passed its field's range by now, and
    // Cfg_RegFields refuses a range wider than the type.
    if (Cfg_EncodeValue(stLine.strType, stLine.strValue, &pstOut->vecBytes) != nullptr)
        return strQ + " does not fit: " + pstAt->pszWhat + " holds a text of at most " +
               std::to_string(u32Width - 1) + " characters and no NUL";
    return std::string();
}
