/*
 * What the recorder is: the software ability record built at start-up from
 * the customisation record, and the custom language merged into the
 * interface's language files. The record is written once in conf's
 * start-up and read only afterwards (any thread).
 */
#ifndef NVR_CONF_CONF_DEVINFO_H
#define NVR_CONF_CONF_DEVINFO_H

#include <cstdint>
#include <string>
#include <vector>

/* 149: the customisation record (mt registers it; read only). */
#ifndef CFG_CUSTOM_MADE_CMD
#define CFG_CUSTOM_MADE_CMD 149u
#endif
#define CONF_CUSTOM_MADE_LEN 3236u
/* Fields read from it, by byte offset. */
#define CONF_CUSTOM_TEXT_A_OFF 128u /* 32 characters */
#define CONF_CUSTOM_KIND_OFF 164u   /* u32 */
#define CONF_CUSTOM_WORD1_OFF 172u  /* u32 each */
#define CONF_CUSTOM_WORD2_OFF 176u
#define CONF_CUSTOM_WORD3_OFF 180u
#define CONF_CUSTOM_TEXT_B_OFF 1344u /* at most 31 characters */

/* The language id of the custom (imported) language. */
#define CONF_LANG_CUSTOM 31u
/* The imported package and the files of the merge (rooted by SYS_Path). */
#define CONF_LANG_PACKAGE "/var/runtime/translation.zip"
#define CONF_LANG_BASE_DIR "/program/sysres/xml"
#define CONF_LANG_OUT_DIR "/tmp"
/* The one entry taken from the package and its inflated size cap. */
#define CONF_LANG_ENTRY "translation.xml"
#define CONF_LANG_ENTRY_MAX (4u * 1024u * 1024u)

/* The software abilities answered before login. */
struct CONF_SOFT_ABILITY_S {
    uint32_t u32Flag = 0;                   /* 1 - kind when the kind is below 2, else 0 */
    std::vector<uint32_t> avecList[3];      /* one word each: bytes 172, 176, 180 */
    uint32_t au32Word[5] = {};              /* 9791, 8351, 0, 0x1a01a1b, 0 */
};
extern CONF_SOFT_ABILITY_S gstSoftAbilityEnum;

/* Start-up: the record, then the custom language when the package exists
 * and the language is the custom one. 0, or the store's code / 104 (start-up
 * stops). A bad package fails the merge only: logged at severe, 0. */
uint32_t __CONF_InitAbility();
/* The merge of the package into the three language files. 0 or a code;
 * the outputs are written whole or not at all. */
uint32_t __CONF_InitCustomLang();

/* The customisation record, read into a buffer of its own: 0 or the
 * store's code. */
uint32_t CONF_ReadCustomMade(std::vector<uint8_t> *pvecRec);

#endif
