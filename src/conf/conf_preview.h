/*
 * The local display's preview layouts: record 61, one per video output,
 * read and written through a block whose table of A + D windows the caller
 * provides (the channel registry edits the same records when a camera goes).
 */
#ifndef NVR_CONF_CONF_PREVIEW_H
#define NVR_CONF_CONF_PREVIEW_H

#include <cstddef>
#include <cstdint>

#include "platform/cfg/cfg.h"
#include "src/vmp_msg/vmp_types.h"

#define CFG_MMI_PREVIEW_CMD 61u
/* First code byte of an empty window. */
#define CONF_PREVIEW_EMPTY '!'

/* One window of a layout (wire and store form). */
struct __attribute__((packed)) CONF_PREVIEW_ENTRY_S {
    uint8_t u8WinNo;          /* 0 window number */
    uint8_t au8Reserved[3];   /* 1 */
    VMP_RES_CODE_S stResCode; /* 4 the channel shown, or '!' first: empty */
};
static_assert(sizeof(CONF_PREVIEW_ENTRY_S) == 12);

/* 61: the block through which a layout is read and written. The table has
 * DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM() entries, index = window
 * position; a read fills it (windows a shorter stored layout lacks come
 * back empty), a write stores it. */
struct CFG_MMI_PREVIEW_S {
    uint8_t u8Reserved0;                 /* 0 */
    VMP_RES_CODE_S stVoCode;             /* 1 key: the video output */
    uint8_t au8Reserved1[3];             /* 9 */
    CONF_PREVIEW_ENTRY_S *pstEntries;    /* the caller's table */
};
static_assert(offsetof(CFG_MMI_PREVIEW_S, stVoCode) == 1);

#define CFG_VO_CMD 90u
#define CFG_VO_SLOT_CMD 91u
#define CONF_VO_PER_SLOT 16u

/* 90: the settings of one video output (settings A-E and values F-H are
 * the display program's). */
struct __attribute__((packed)) CFG_VO_S {
    uint8_t u8SetA;           /*  0 */
    uint8_t u8SetB;           /*  1 */
    uint8_t u8SetC;           /*  2 */
    uint8_t u8SetD;           /*  3 1: a change of A raises no event */
    uint16_t u16SetE;         /*  4 */
    uint8_t au8Reserved0[2];  /*  6 */
    uint32_t u32ValF;         /*  8 */
    uint32_t u32ValG;         /* 12 */
    uint32_t u32ValH;         /* 16 */
    char szName[32];          /* 20 */
    VMP_RES_CODE_S stVoCode;  /* 52 key */
    uint8_t au8Reserved1[12]; /* 60 */
};
static_assert(sizeof(CFG_VO_S) == 72);

/* 91: the video outputs of one slot. */
struct __attribute__((packed)) CFG_VO_SLOT_S {
    uint32_t u32Slot;                   /*  0 key: 0 .. slots - 1 */
    uint32_t u32Reserved0;              /*  4 */
    uint32_t u32VoNum;                  /*  8 */
    uint8_t au8Reserved1[44];           /* 12 */
    uint32_t u32Present;                /* 56 non-zero: the slot exists */
    CFG_VO_S astVo[CONF_VO_PER_SLOT];   /* 60 */
};
static_assert(sizeof(CFG_VO_SLOT_S) == 1212);

/* Descriptor of record 61. */
const CFG_DESC_S *CONF_PreviewCfgDesc();

#endif
