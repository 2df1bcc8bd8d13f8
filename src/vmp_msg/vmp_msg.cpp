/*
 * The eight common operations of a codec object and the header helpers.
 */
#include "src/vmp_msg/vmp_msg.h"

#include <endian.h>

#include <cstring>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_def.h"

// Forwards coding and handler calls to the function pointers held in a codec object, and fills or
// reads the message headers around them. A requester sets the request header, encodes, then hands
// the answer to VMP_CreateRspMsg before decoding it; the answering side decodes, runs the handler,
// and needs a response attached before encoding one. State stays in the object, apart from the
// sequence counter the caller passes in.
uint32_t VMP_Decode_Req(VMP_MSG_OBJ_S *pstObj)
{
    return pstObj == nullptr ? BP_E_NULL : pstObj->pfnReqDecode(pstObj);
}

uint32_t VMP_Decode_Rsp(VMP_MSG_OBJ_S *pstObj)
{
    return pstObj == nullptr ? BP_E_NULL : pstObj->pfnRspDecode(pstObj);
}

uint32_t VMP_Encode_Req(VMP_MSG_OBJ_S *pstObj)
{
    return pstObj == nullptr ? BP_E_NULL : pstObj->pfnReqEncode(pstObj);
}

uint32_t VMP_Encode_Rsp(VMP_MSG_OBJ_S *pstObj)
{
    return pstObj == nullptr ? BP_E_NULL : pstObj->pfnRspEncode(pstObj);
}

uint32_t VMP_Proc_Msg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    if (pstObj == nullptr)
        return BP_E_NULL;
    // Objects made by a sender carry no handler, so this pointer is checked while the four codec
    // pointers are called directly.
    if (pstObj->pfnProc == nullptr)
        return BP_E_PARAM;
    return pstObj->pfnProc(pstObj, pvModule);
}

void VMP_SetReqMsgHead(uint16_t u16Command, uint32_t u32Seq, uint32_t u32SrcId, uint32_t u32DstId,
                       uint32_t u32SrcHandle, VMP_MSG_OBJ_S *pstObj)
{
    if (pstObj == nullptr || pstObj->pstReqMsg == nullptr)
        return;
    BP_MSG_HEAD_S *pstHead = pstObj->pstReqMsg;
    pstHead->u8Type = BP_MSG_TYPE_REQ;
    pstHead->u16Command = u16Command;
    // The source id fills the top four bits, so equal counters of different modules stay apart:
    // sequence 5 from module 3 becomes 0x30000005.
    pstHead->u32SeqNum = VMP_SeqForModule(u32Seq, u32SrcId);
    pstHead->u32SrcModId = u32SrcId;
    pstHead->u32DstModId = u32DstId;
    pstHead->u32SrcModHandle = u32SrcHandle;
}

uint32_t VMP_CreateRspMsg(VMP_MSG_OBJ_S *pstObj, BP_MSG_HEAD_S *pstRsp)
{
    if (pstObj == nullptr)
        return BP_E_NULL;
    if (pstRsp != nullptr) {
        // Only the pointer is replaced; a response attached earlier is not freed.
        pstObj->pstRspMsg = pstRsp;
        return BP_OK;
    }
    BP_MSG_HEAD_S *pstNew = nullptr;
    if (BP_CreateRespMsg(pstObj->pstReqMsg, &pstNew) != BP_OK || pstNew == nullptr)
        return BP_E_FAILED;
    pstObj->pstRspMsg = pstNew;
    return BP_OK;
}

void VMP_DestroyMsg(VMP_MSG_OBJ_S *pstObj)
{
    if (pstObj == nullptr)
        return;
    const char *pszFile = pstObj->pstDesc != nullptr ? pstObj->pstDesc->pszFile : __FILE__;
    int s32Line = pstObj->pstDesc != nullptr ? pstObj->pstDesc->s32Line : __LINE__;
    // The free gets the address of this local copy, so the caller's own pointer still holds the
    // old address afterwards.
    void *pvObj = pstObj;
    BP_MEM_FreeEx(&pvObj, pszFile, s32Line);
}

uint32_t VMP_SeqNext(VMP_SEQ_COUNTER_S *pstCounter)
{
    uint32_t u32Cur = pstCounter->u32Value.load(std::memory_order_relaxed);
    uint32_t u32Next = 0;
    do {
        // Wraps to 1, so 0 is never handed out: 0 gives 1, and VMP_SEQ_MASK gives 1 again. A
        // failed exchange reloads u32Cur, and the next value is computed afresh.
        u32Next = u32Cur >= VMP_SEQ_MASK ? 1 : u32Cur + 1;
    } while (!pstCounter->u32Value.compare_exchange_weak(u32Cur, u32Next, std::memory_order_relaxed));
    return u32Next;
}

void VMP_SetRspStatus(BP_MSG_HEAD_S *pstRsp, uint32_t u32Code)
{
    if (pstRsp == nullptr)
        return;
    pstRsp->u8Type = u32Code == BP_OK ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    // Only the low 16 bits survive; if they are zero in a failure code, VMP_GetRspStatus reports
    // BP_E_GENERAL.
    pstRsp->u16Status = static_cast<uint16_t>(u32Code);
}

uint32_t VMP_GetRspStatus(const BP_MSG_HEAD_S *pstRsp)
{
    if (pstRsp == nullptr)
        return BP_E_NULL;
    if (pstRsp->u8Type == BP_MSG_TYPE_RSP_OK)
        return BP_OK;
    if (pstRsp->u8Type == BP_MSG_TYPE_RSP_FAIL)
        return pstRsp->u16Status != 0 ? static_cast<uint32_t>(pstRsp->u16Status) : static_cast<uint32_t>(BP_E_GENERAL);
    return BP_E_UNEXPECTED;
}

uint32_t VMP_ParseWireHead(const void *pvHead36, uint32_t *pu32BodyLen)
{
    if (pvHead36 == nullptr || pu32BodyLen == nullptr)
        return BP_E_NULL;
    const auto *pu8 = static_cast<const uint8_t *>(pvHead36);
    if (pu8[0] != 0xBC || pu8[1] != 0xBC)
        return BP_E_PARAM;
    uint32_t u32Raw = 0;
    // Copied bytewise because the buffer may be unaligned. Bytes 00 00 00 10 mean 16 when the
    // byte-order flag is non-zero.
    memcpy(&u32Raw, pu8 + offsetof(BP_MSG_HEAD_S, u32ContentLength), sizeof(u32Raw));
    *pu32BodyLen = pu8[offsetof(BP_MSG_HEAD_S, u8ByteOrder)] != 0 ? be32toh(u32Raw) : le32toh(u32Raw);
    return BP_OK;
}
