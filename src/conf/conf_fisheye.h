/*
 * Fisheye settings are the work of up to two optional providers that plug
 * into conf (slot 0: fisheye, IE 849 kind 2; slot 1: kind 3). This build
 * installs none: queries answer empty data and a set is refused with 113.
 * The table is filled before conf starts and read only afterwards.
 */
#ifndef NVR_CONF_CONF_FISHEYE_H
#define NVR_CONF_CONF_FISHEYE_H

#include <cstdint>

#include "src/vmp_msg/vmp_types.h"

struct CONF_FISHEYE_PROVIDER_S {
    uint32_t (*pfnInit)();
    void *pReserved1;
    void *pReserved2;
    /* proc(kind, data, message): 0 or an error code. */
    uint32_t (*pfnProc)(uint32_t u32Kind, void *pvData, void *pvMsg);
};

/* First-provider item (24 bytes) and second-provider item (12 bytes). */
struct __attribute__((packed)) CONF_FISHEYE_ITEM_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    uint32_t au32Value[3];    /*  8 */
    uint32_t u32Kind;         /* 20 */
};
static_assert(sizeof(CONF_FISHEYE_ITEM_S) == 24);
struct __attribute__((packed)) CONF_FISHEYE_ITEM2_S {
    VMP_RES_CODE_S stResCode; /* 0 */
    uint32_t u32Value;        /* 8 */
};
static_assert(sizeof(CONF_FISHEYE_ITEM2_S) == 12);
/* A provider's list, allocated with the platform's tracked memory. */
struct CONF_FISHEYE_LIST_S {
    uint32_t u32Num;
    void *pItems;
};

/* Slots 0 and 1; nullptr when absent. */
extern const CONF_FISHEYE_PROVIDER_S *gapstConfFisheye[2];

/* Start-up: each present provider's init. */
void CONF_Fisheye_Init();

struct VMP_PUT_IPC_BASE_INFO_INNER_MSG_S;
/* A camera's basic information (10105, decoded): the first provider learns
 * a fisheye camera's values, the second a camera of kind 3. */
void CONF_Fisheye_PutIPCBasicInfo(const VMP_PUT_IPC_BASE_INFO_INNER_MSG_S *pstMsg);
/* A camera deleted (minor 256) leaves the first provider, a channel gone
 * offline (minor 128) the second. */
void CONF_Fisheye_ProcIPCEvent(const VMP_RES_CODE_S *pstResCode, uint32_t u32Minor);

#endif
