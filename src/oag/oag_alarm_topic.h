/*
 * Camera alarm topics: the table read from onvifalarmcfg.xml that tells,
 * per manufacturer and model, which notification topics and message items
 * mean which recorder alarm. Rows, entries and items are handed whole to
 * the camera event library, so their layouts are fixed: naturally aligned
 * with the padding spelled out (pointers are 8 bytes on this platform).
 */
#ifndef NVR_OAG_OAG_ALARM_TOPIC_H
#define NVR_OAG_OAG_ALARM_TOPIC_H

#include <cstddef>
#include <cstdint>

#define OAG_ALARM_CFG_ROWS 32
#define OAG_ALARM_CFG_FILE "/program/sysres/xml/onvifalarmcfg.xml"
#define OAG_E_ALARM_ATTR 51011u
#define OAG_E_ALARM_COUNT 51012u
#define OAG_E_ALARM_FULL 51013u

/* One SimpleItem of a Source, Key or Data element. */
struct OAG_ONVIF_SIMPLE_ITEM_S {
    uint32_t u32NameMarked;  /*  0 1: the name carried "_NUM_n" */
    uint32_t u32ValueMarked; /*  4 */
    uint32_t u32NameIndex;   /*  8 n of the name's marker */
    uint32_t u32ValueIndex;  /* 12 */
    char szName[32];         /* 16 */
    char szValue[32];        /* 48 */
};
static_assert(sizeof(OAG_ONVIF_SIMPLE_ITEM_S) == 80);

/* One Alarm_Type: a topic and its items. */
struct OAG_ONVIF_ALARM_PARSE_CFG_S {
    int32_t s32AlarmType;                 /*   0 above 1000: end of type - 1000 */
    char szTopic[256];                    /*   4 */
    char szDesc[128];                     /* 260 */
    uint32_t u32SourceNum;                /* 388 */
    OAG_ONVIF_SIMPLE_ITEM_S *pstSource;   /* 392 */
    uint32_t u32KeyNum;                   /* 400 */
    uint32_t u32Pad1;                     /* 404 */
    OAG_ONVIF_SIMPLE_ITEM_S *pstKey;      /* 408 */
    uint32_t u32DataNum;                  /* 416 */
    uint32_t u32Pad2;                     /* 420 */
    OAG_ONVIF_SIMPLE_ITEM_S *pstData;     /* 424 */
};
static_assert(sizeof(OAG_ONVIF_ALARM_PARSE_CFG_S) == 432);
static_assert(offsetof(OAG_ONVIF_ALARM_PARSE_CFG_S, pstSource) == 392);
static_assert(offsetof(OAG_ONVIF_ALARM_PARSE_CFG_S, pstData) == 424);

/* One row: a manufacturer, model (or "COMMON") and firmware. */
struct OAG_ONVIF_ALARM_CFG_S {
    char szManufacturer[32];               /*   0 */
    char szModel[32];                      /*  32 */
    char szFirmware[64];                   /*  64 */
    uint32_t u32TopicNum;                  /* 128 0: empty row */
    uint32_t u32Pad1;                      /* 132 */
    OAG_ONVIF_ALARM_PARSE_CFG_S *pstTopic; /* 136 */
    uint32_t u32PropNum;                   /* 144 event properties (a subscription's copy) */
    uint32_t u32Pad2;                      /* 148 */
    OAG_ONVIF_ALARM_PARSE_CFG_S *pstProp;  /* 152 owned by the copy that holds it */
    uint32_t au32SmartFlag[4];             /* 160 */
};
static_assert(sizeof(OAG_ONVIF_ALARM_CFG_S) == 176);
static_assert(offsetof(OAG_ONVIF_ALARM_CFG_S, pstProp) == 152);

/* Fills rows of pstTable (u32Max of them, zeroed) from the file under the
 * root. 0 or the last manufacturer's code; rows read stay on failure. */
uint32_t OAG_CFG_InitOnvifAlarmCfg(uint32_t u32Max, OAG_ONVIF_ALARM_CFG_S *pstTable);
/* The same from a file path (tests). */
uint32_t OAG_CFG_LoadOnvifAlarmCfg(const char *pszPath, uint32_t u32Max, OAG_ONVIF_ALARM_CFG_S *pstTable);
/* Splits an item text at "_NUM_0" / "_NUM_1". 0; 102 without argument. */
uint32_t OAG_CFG_SimpleItemNodeParse(const char *pszText, uint32_t *pu32Marked, uint32_t *pu32Index,
                                     char szOut[32]);
/* The camera's row: first non-empty row of the manufacturer whose model is
 * the camera's or begins with "COMMON" (case-insensitive); none: nullptr. */
const OAG_ONVIF_ALARM_CFG_S *OAG_CFG_FindAlarmRow(const OAG_ONVIF_ALARM_CFG_S *pstTable, uint32_t u32Rows,
                                                  const char *pszManufacturer, const char *pszModel);
/* The table the device layer loaded at start (32 rows). */
OAG_ONVIF_ALARM_CFG_S *OAG_CFG_AlarmTable();

#endif
