/*
 * Analytics service pieces shared with the fuzz harness: the settings
 * record of one request and the readers of what clients send (no state).
 */
#ifndef NVR_ONS_ONS_ANALYTICS_H
#define NVR_ONS_ONS_ANALYTICS_H

#include <cstddef>
#include <cstdint>

struct tt__ItemList;

struct ONS_ANA_TAMPER_AREA_S {
    uint8_t u8AreaNo;
    uint8_t u8Enable;
    uint32_t u32X1;
    uint32_t u32Y1;
    uint32_t u32X2;
    uint32_t u32Y2;
};

/* A channel's analytics abilities and settings during one request. */
struct ONS_ANA_INFO_S {
    uint32_t u32MotionPresent;
    uint32_t u32TamperPresent;
    uint32_t u32MotionSens; /* 1..100 */
    uint32_t u32TamperSens;
    float afMotionTranslate[2];
    float afMotionScale[2];
    float afTamperTranslate[2];
    float afTamperScale[2];
    float afTamperField[4]; /* min x, min y, max x, max y */
    uint8_t u8Columns;
    uint8_t u8Rows;
    uint32_t u32MinCount;   /* 1..396 cells of the reference grid */
    uint32_t u32OnDelayMs;  /* 1000..100000 */
    uint32_t u32OffDelay;
    uint8_t au8Cells[1024];
    uint8_t u8TamperAreas;  /* 0..4 */
    ONS_ANA_TAMPER_AREA_S astTamper[4];
};

inline constexpr uint32_t ONS_ANA_GRID_CELLS = 396; /* the 22 x 18 reference grid */

/* Percent of the reference grid <-> minimum cell count: a count is
 * written as its percentage rounded up, a percentage read back rounded
 * down, so an unchanged value comes back as it was. */
uint32_t ONS_ANA_MinCountToPercent(uint32_t u32MinCount);
uint32_t ONS_ANA_PercentToMinCount(uint32_t u32Percent);

/* Keeps the tags of a parameter's XML and drops all text between them,
 * into a buffer of the text's length + 1 (the caller frees it with
 * free()): 0, 102 or 104. */
uint32_t ONS_ANA_PreParseXML(const char *pszText, size_t ulLen, char **ppszOut);
/* A rule's parameters into the record: kind 1 cell motion (simple items,
 * ActiveCells Base64 of PackBits), kind 2 tamper (the Field polygons):
 * 0, 100, 102 or 104. */
uint32_t ONS_ANA_ParseRuleParameters(uint32_t u32Kind, const struct tt__ItemList *pstList, ONS_ANA_INFO_S *pstInfo);
/* A module's parameters: kind 1 cell motion (sensitivity, cell layout),
 * kind 2 tamper (sensitivity, field, transformation). */
uint32_t ONS_ANA_ParseModuleParameters(uint32_t u32Kind, const struct tt__ItemList *pstList, ONS_ANA_INFO_S *pstInfo);
/* The ActiveCells text of the record's first ceil(columns x rows / 8) cell
 * bytes into pszOut of ulSize: 0 or 112 (does not fit). */
uint32_t ONS_ANA_ActiveCellsText(const ONS_ANA_INFO_S &stInfo, size_t ulSize, char *pszOut);

#endif
