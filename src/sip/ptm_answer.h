/*
 * The device side's MANSCDP answers: catalog, device information, device
 * status, a plain result and the body accepting a catalog SUBSCRIBE.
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

#include "src/sip/ptm_fields.h"

#define PTM_BODY_TEXT_MAX 4096u

std::string PTM_XmlEscape(const std::string &str);

uint32_t PTM_CatalogRespBody(const PTM_CATALOG_ITEM_S &st, std::string *pstrBody);
uint32_t PTM_DevInfoRespBody(const PTM_DEV_INFO_S &st, std::string *pstrBody);
/* u32RespType 2 success, 3 failure; any other type or an online flag
 * above 1: 0 with no body. */
uint32_t PTM_DevStatusRespBody(const PTM_DEV_STATUS_S &st, uint32_t u32RespType, std::string *pstrBody);
uint32_t PTM_ResultRespBody(uint32_t u32Type, uint32_t u32SN, const char *pszDevice, bool bOk, std::string *pstrBody);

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

#endif
