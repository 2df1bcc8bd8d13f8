/*
 * The device side's MANSCDP notifications to the upper platform: catalog
 * changes and channel status for its catalog subscription, alarms for its
 * alarm subscription (NOTIFY in the subscription dialog), and alarm
 * reports (MESSAGE).
 *
 * The *Body functions write the UTF-8 body (ptm_body.h: every value
 * escaped once, Password always empty, at most PTM_BODY_TEXT_MAX bytes);
 * the encoders read their records from the request message (which for a
 * NOTIFY also carries the subscription's Event field) and wrap the body
 * (ptm_wrap.h). The recorder's own code is the local code of record 131.
 * Results: 0; 102 a missing argument, a notify type or status the body
 * does not take, an alarm type without a GB/T 28181 meaning; 112 a body
 * that does not fit or an alarm without a code; 70204 a record missing;
 * 50201 a settings read. Stateless; any thread.
 */
#ifndef NVR_SIP_PTM_NOTIFY_H
#define NVR_SIP_PTM_NOTIFY_H

#include <cstdint>
#include <string>

#include "src/sip/ptm_fields.h"

/* Notify types 0-4 (ON, OFF, DEL, VLOST, ON) as a one-item catalog,
 * 7 as an alarm (priority 1, time now). */
uint32_t PTM_NotifyBody(const PTM_NOTIFY_BODY_S &st, std::string *pstrBody);
/* Notify types 5 (ADD) and 6 (UPDATE) with the whole catalog item. */
uint32_t PTM_NotifyBodyV2(const PTM_NOTIFY_BODY_S &st, const PTM_CATALOG_ITEM_S &stItem, std::string *pstrBody);
/* Status 2 VLOST, 0 OFF. */
uint32_t PTM_CatalogNotifyBody(const PTM_CATALOG_ITEM_S &st, std::string *pstrBody);
/* Code, priority and position of the alarm's source from the GB/T 28181
 * records; the alarm's own time. */
uint32_t PTM_AlarmNotifyBody(const PTM_ALARM_NOTIFY_S &st, std::string *pstrBody);

uint32_t PTM_NotifyMsgXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, SAI_MSG_HEAD_S **ppstOut);
uint32_t PTM_NotifyMsgXMLEncSG2GBV2(const SAI_MSG_HEAD_S *pstReq, SAI_MSG_HEAD_S **ppstOut);
uint32_t PTM_CatalogNotifyXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, SAI_MSG_HEAD_S **ppstOut);
/* A MESSAGE; u16LocalPort is the device side's SIP port. */
uint32_t PTM_AlarmNotifyXMLEncSG2GB(const SAI_MSG_HEAD_S *pstReq, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut);

#endif
