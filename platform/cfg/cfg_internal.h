/*
 * Shared between the store's own files; not for callers.
 */
#ifndef NVR_PLATFORM_CFG_CFG_INTERNAL_H
#define NVR_PLATFORM_CFG_CFG_INTERNAL_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/cfg/cfg.h"
#include "platform/cfg/cfg_file.h"

/* One factory override: bytes to place at an offset of an unkeyed record. */
struct CFG_FACTORY_ENTRY_S {
    uint32_t u32CfgId;
    uint32_t u32Offset;
    std::vector<uint8_t> vecBytes;
};

/* Parse the factory settings text against the registered descriptors.
 * Lines that cannot be applied are logged (line number and reason, never
 * the value) and skipped; pvecSkipped, when given, gets the same as
 * "line N: reason" for each. Entries come back in file order. Throws only
 * std::bad_alloc. */
std::vector<CFG_FACTORY_ENTRY_S> Cfg_FactoryParse(const std::string &strText,
                                                  const std::map<uint32_t, const CFG_DESC_S *> &mapDesc,
                                                  std::vector<std::string> *pvecSkipped = nullptr);

/* The parts of a settings line "<who>.<offset>.<type>=<value>": the left
 * side trimmed and cut at its two dots, the value trimmed. */
struct CFG_LINE_S {
    std::string strWho;
    std::string strOffset;
    std::string strType;
    std::string strValue;
};
/* False when the line has no '=' or its left side is not three dotted parts. */
bool Cfg_SplitLine(const std::string &strLine, CFG_LINE_S *pstLine);
/* Decimal or 0x-prefixed hexadecimal, the whole text, no sign. */
bool Cfg_ParseU64(const std::string &str, uint64_t *pu64Val);
/* The descriptor a line's <who> names (decimal id or short name), or nullptr. */
const CFG_DESC_S *Cfg_FindByIdOrName(const std::string &strWho, const std::map<uint32_t, const CFG_DESC_S *> &mapDesc);
/* Bytes of a line type: 1, 2, 4, N for str<N>; 0 for none. */
uint32_t Cfg_TypeWidth(const std::string &strType);
/* The bytes of one value of a line type; nullptr, or the reason (a log
 * text that never holds the value). */
const char *Cfg_EncodeValue(const std::string &strType, const std::string &strVal, std::vector<uint8_t> *pvecOut);

/* One settings line checked against its field (Cfg_CheckSetLine). */
struct CFG_SET_ENTRY_S {
    const CFG_FIELD_S *pstField;
    std::string strName;           /* the line's setting as given: "port.6.u16" */
    std::vector<uint8_t> vecBytes; /* the field's new bytes */
    uint64_t u64Value;             /* numbers: the new value */
};
/* The setting a field is written as: "port.6.u16" (the id when the record
 * has no name). */
std::string Cfg_FieldName(const CFG_FIELD_S *pstField, const std::map<uint32_t, const CFG_DESC_S *> &mapDesc);
/* Checks one settings line against the registered fields, without the
 * database: its form, a record that exists, a field there of the line's
 * type, a value in the field's range. "" with *pstOut filled, or the
 * reason as one sentence without a final full stop, naming the line's
 * setting, never its value. Throws only std::bad_alloc. */
std::string Cfg_CheckSetLine(const std::string &strLine, const std::map<uint32_t, const CFG_DESC_S *> &mapDesc,
                             const std::vector<const CFG_FIELD_S *> &vecFields, CFG_SET_ENTRY_S *pstOut);

#endif
