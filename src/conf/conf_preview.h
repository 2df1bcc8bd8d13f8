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

/* Descriptor of record 61. */
const CFG_DESC_S *CONF_PreviewCfgDesc();

#endif
