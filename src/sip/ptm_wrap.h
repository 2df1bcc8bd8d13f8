/*
 * What every MANSCDP body encoder shares: the conversion of the finished
 * UTF-8 body to GBK, the names of command types and DeviceControl
 * elements, and the three wrappers that turn a body into a MESSAGE, an
 * in-subscription NOTIFY or a 2xx answer; and the logged read of an IE.
 *
 * Wrapped messages are allocated with the tracked allocator (owner
 * PTM_MEM_OWNER, ptm_build.h); the caller sends and frees them. Stateless;
 * any thread.
 */
#ifndef NVR_SIP_PTM_WRAP_H
#define NVR_SIP_PTM_WRAP_H

#include <cstdint>

#include "platform/bp/bp_log.h"
#include "src/sip/ptm_fields.h"

/* Converted bodies are built in this many bytes. */
#define PTM_GB_BODY_MAX 4096u

/* UTF-8 to GBK into pcOut of *pu32Len bytes; *pu32Len becomes the
 * converted length. A character GBK lacks becomes "?". 0; 112 for an empty
 * text, bytes that are not UTF-8 or a result that does not fit (never a
 * shortened body); 102 a missing argument. */
uint32_t PTM_XML_UTF8_2_GB2312(const char *pcIn, uint32_t u32InLen, char *pcOut, uint32_t *pu32Len);

/* The body field of a UTF-8 MANSCDP body: converted to GBK (at most
 * PTM_GB_BODY_MAX bytes), media type "application", subtype
 * "MANSCDP+xml". 0; the conversion's code (112); 102; 104. */
uint32_t PTM_MakeBodyField(const char *pcBody, uint32_t u32Len, SAI_IE_BODY_S *pstOut);

/* The "CmdType" text answering a command type 0..18 (RecordCmd and
 * GuardCmd answer "DeviceControl"): 0, or 102. */
uint32_t PTM_GetStringCmdType(uint32_t u32Type, char szOut[64]);
/* The DeviceControl element carrying a GB PTZ command byte: 0; 100 for a
 * byte without one; 102. */
uint32_t PTM_GetStringCmdMod(uint32_t u32GbCode, const char **ppszName);

/*
 * A body to the upper platform as a MESSAGE outside a dialog. From = the
 * pair's second record (with host type 2 its port becomes u16LocalPort),
 * To = the first; the request line goes to the platform address and port
 * of the domain settings with To's user and host name. pstReq gives the
 * stack handle and control id. 0; 102; 104; 112; the settings' read code.
 */
uint32_t PTM_SAI_EncodeMessageMsg(const char *pcBody, uint32_t u32Len, const SAI_MSG_HEAD_S *pstReq,
                                  const PTM_SIP_ADDR_S *pstPair, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut);
/* A body as a NOTIFY in the subscription of pstReq (handle, control id,
 * dialog and its Event field). From = the pair's first record, To = the
 * second. 0; 102; 104; 112; 70204 without an Event field. */
uint32_t PTM_SAI_EncodeNotifyMsg(const char *pcBody, uint32_t u32Len, const SAI_MSG_HEAD_S *pstReq,
                                 const PTM_SIP_ADDR_S *pstPair, SAI_MSG_HEAD_S **ppstOut);
/* A body as the 2xx answer of pstReq (its status-line field says which),
 * sent on stack usHandle with control id 0. 0; 102; 104; 112; the
 * lookup's code without a status-line field. */
uint32_t PTM_SAI_EncodeRespMsg(const char *pcBody, uint32_t u32Len, const SAI_MSG_HEAD_S *pstReq, uint16_t usHandle,
                               SAI_MSG_HEAD_S **ppstOut);

/* The record of IE u32Type of pstMsg into *pst, a failure logged: the
 * read's code (SAI_ReadIE). */
template <typename T>
uint32_t PTM_ReadIE(const SAI_MSG_HEAD_S *pstMsg, uint32_t u32Type, T *pst)
{
    uint32_t u32Ret = SAI_ReadIE(pstMsg, u32Type, pst);
    if (u32Ret != BP_OK)
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_SG, "Get SAI Msg IE failed, err[%u].", u32Ret);
    return u32Ret;
}

#endif
