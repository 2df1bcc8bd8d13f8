/*
 * The device side's MANSCDP answers: catalog, device information, device
 * status, a plain result, the body accepting a catalog SUBSCRIBE, and the
 * record list, preset list, configuration, alarm reset and RecordCmd /
 * GuardCmd answers.
 *
 * The *Body functions write the UTF-8 body (every text value XML-escaped
 * once, the whole body within PTM_BODY_TEXT_MAX bytes or refused with 112,
 * Password always empty); the *XMLEncSG2GB encoders read their records
 * from the request message and wrap the body (ptm_wrap.h). u16LocalPort is
 * the device side's SIP port. Stateless; any thread.
 */
#ifndef NVR_SIP_PTM_ANSWER_H
#define NVR_SIP_PTM_ANSWER_H

#include <cstdint>
#include <string>

#include "src/sip/ptm_body.h"
#include "src/sip/ptm_fields.h"


uint32_t PTM_CatalogRespBody(const PTM_CATALOG_ITEM_S &st, std::string *pstrBody);
uint32_t PTM_DevInfoRespBody(const PTM_DEV_INFO_S &st, std::string *pstrBody);
/* u32RespType 2 success, 3 failure; any other type or an online flag
 * above 1: 0 with no body. */
uint32_t PTM_DevStatusRespBody(const PTM_DEV_STATUS_S &st, uint32_t u32RespType, std::string *pstrBody);
/* bSignedLine: a command type without a name logged as a signed number (the
 * plain result answer's line), else unsigned (record and guard answer). */
uint32_t PTM_ResultRespBody(uint32_t u32Type, uint32_t u32SN, const char *pszDevice, bool bOk, std::string *pstrBody,
                            bool bSignedLine = true);

uint32_t PTM_CatalogRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut);
uint32_t PTM_QryDevInfoRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut);
/* 0 without a message in the cases PTM_DevStatusRespBody builds none. */
uint32_t PTM_QryDevStatusRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint32_t u32RespType, uint16_t u16LocalPort,
                                         SAI_MSG_HEAD_S **ppstOut);
uint32_t PTM_ResponseXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint32_t u32Success, uint16_t u16LocalPort,
                                 SAI_MSG_HEAD_S **ppstOut);
/* The 2xx of a SUBSCRIBE (its status-line field in pstReq) on stack
 * usHandle; u32Error 0 answers OK. */
uint32_t PTM_SubscribeRespXMLEncSG2GB(uint32_t u32Error, const SAI_MSG_HEAD_S *pstReq, uint16_t usHandle,
                                      SAI_MSG_HEAD_S **ppstOut);

/* One recording per body (none with SumNum 0); times in local time. */
uint32_t PTM_QryVodRespBody(const PTM_RECORD_ITEM_S &st, std::string *pstrBody);
/* At most PTM_PRESET_ANSWER_MAX presets are listed, named "Preset_<n>". */
#define PTM_PRESET_ANSWER_MAX 8u
uint32_t PTM_QryPresetRespBody(const PTM_PRESET_LIST_S &st, std::string *pstrBody);
/* Result 0 answers OK with the BasicParam and VideoParamOpt blocks. */
uint32_t PTM_ConfigDownloadRespBody(const PTM_CONFIG_INFO_S &st, std::string *pstrBody);
/* Answers only an alarm input with a GB/T 28181 code (else the lookup's
 * code, 50201); error flag 1 says ERROR. */
uint32_t PTM_AlarmResetRespBody(const PTM_ALARM_RESET_RSP_S &st, std::string *pstrBody);
/* u32RespType 2 OK, 3 ERROR; any other type: 0 with no body. */
uint32_t PTM_ManualRespBody(const PTM_CMD_HEAD_S &st, uint32_t u32RespType, std::string *pstrBody);

uint32_t PTM_QryVodRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut);
uint32_t PTM_QryPresetRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut);
uint32_t PTM_ConfigDownloadRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort,
                                           SAI_MSG_HEAD_S **ppstOut);
uint32_t PTM_AlarmResetRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut);
/* 0 without a message for an answer type other than 2 or 3. */
uint32_t PTM_ManualRespXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint32_t u32RespType, uint16_t u16LocalPort,
                                   SAI_MSG_HEAD_S **ppstOut);

#endif
