/*
 * The camera side's MANSCDP requests to GB/T 28181 cameras: catalog
 * (query and subscription), device information and configuration
 * queries, DeviceConfig, DeviceControl (guard, reboot, alarm reset,
 * I-frame), drag zoom and PTZCmd.
 *
 * The *Body functions write the UTF-8 "Query" or "Control" body
 * (ptm_body.h: values escaped once, at most PTM_BODY_TEXT_MAX bytes, else
 * 112) for a given SN and DeviceID. The *XMLEnc encoders read their
 * records from a template message (IE_TYPE_SG_DEST and the command's own
 * record), take a new SN (SGC_GetSN) and return the complete request
 * built by PTM_CommonCmdTransToSai; the template stays the caller's, the
 * new message (tracked memory) is the caller's to send and free.
 * Results: 0; 102 a missing argument or a command the body cannot carry;
 * 100 a PTZ byte without a DeviceControl element; 104; 112; 70204 a
 * record missing. Stateless but for the SN; any thread.
 */
#ifndef NVR_SIP_PTM_REQUEST_H
#define NVR_SIP_PTM_REQUEST_H

#include <cstdint>
#include <string>

#include "src/sip/ptm.h"
#include "src/sip/ptm_fields.h"

/* Query bodies: PTM_CMD_CATALOG, PTM_CMD_DEVICE_INFO, PTM_CMD_CONFIG_DOWNLOAD. */
uint32_t PTM_QueryCmdBody(uint32_t u32Cmd, uint32_t u32SN, const std::string &strDevice, std::string *pstrBody);
/* DeviceConfig to the record's DeviceID: the name only, or with
 * Expiration and the heartbeat settings. */
uint32_t PTM_DeviceConfigBody(const PTM_CONFIG_INFO_S &st, uint32_t u32SN, bool bNameOnly, std::string *pstrBody);
/* DeviceControl of command type 4 GuardCmd, 7 TeleBoot, 15 AlarmCmd or
 * 16 IFameCmd. */
uint32_t PTM_DevCtrlCmdBody(uint32_t u32CmdType, uint32_t u32SN, const std::string &strDevice, std::string *pstrBody);
/* DragZoomIn / DragZoomOut (or PTZCmd) by the GB byte of the zoom code. */
uint32_t PTM_ZoomCmdBody(const PTM_ZOOM_CMD_S &st, uint32_t u32SN, const std::string &strDevice,
                         std::string *pstrBody);
/* The PTZCmd text inside the element of the command's GB byte. */
uint32_t PTM_PtzCmdBody(const PTM_PTZ_CMD_S &st, uint32_t u32SN, const std::string &strDevice,
                        std::string *pstrBody);

/*
 * A camera-side request of the template's type (its handle and message
 * type; Expires and Event fields copied when present): From = local code
 * at the local address and port of IE_TYPE_SG_DEST, To and request line =
 * the camera's code at its address and port, Contact = From, and the body
 * converted to GBK. 0; 70204 without IE_TYPE_SG_DEST; 112 a body that
 * cannot be converted; 104; 102.
 */
uint32_t PTM_CommonCmdTransToSai(const char *pcBody, uint32_t u32Len, const SAI_MSG_HEAD_S *pstTpl,
                                 SAI_MSG_HEAD_S **ppstOut);

uint32_t PTM_SubCatalogCmdXMLEnc(const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut);
/* *pu32SN: the SN sent, to match the camera's answers. */
uint32_t PTM_CatalogCmdXMLEnc(const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut, uint32_t *pu32SN);
uint32_t PTM_GetDevInfoCmdXMLEnc(const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut);
uint32_t PTM_ConfigDownloadXMLEnc(const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut);
/* These two also read IE_TYPE_CONFIG_INFO (its DeviceID is the target). */
uint32_t PTM_ConfigDeviceNameXMLEnc(const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut);
uint32_t PTM_DeviceConfigXMLEnc(const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut);
uint32_t PTM_DevCtrlCmdXMLEnc(const SAI_MSG_HEAD_S *pstTpl, uint32_t u32CmdType, SAI_MSG_HEAD_S **ppstOut);
/* Also IE_TYPE_ZOOM_CMD / IE_TYPE_PTZ_CMD. */
uint32_t PTM_ZoomCmdXMLEnc(const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut);
uint32_t PTM_PtzCmdXMLEnc(const SAI_MSG_HEAD_S *pstTpl, SAI_MSG_HEAD_S **ppstOut);

#endif
