/*
 * The codec engine over every registered codec. Input: codec index (2
 * bytes, little-endian, taken modulo the registry's size), a flags byte
 * (bit 0: response direction), then the message body (IEs). The body
 * becomes a message of exactly its own size, so the sanitizer sees any
 * read past it. A decoder must only hand out IEs that lie whole inside the
 * message; a request that decodes must then be answerable: a full response
 * encodes and decodes again. No block may stay behind.
 */
#include <cstring>

#include "platform/bp/bp_msg.h"
#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

constexpr uint32_t kOwner = 941;

/* Every IE the object found lies inside the message; its bytes are read so
 * the sanitizer checks them. */
void CheckInside(VMP_MSG_OBJ_S *pstObj, const VMP_DIR_DESC_S *pstDir, const BP_MSG_HEAD_S *pstMsg, uint32_t u32Len)
{
    const auto *pu8Base = reinterpret_cast<const uint8_t *>(pstMsg);
    volatile uint8_t u8Sum = 0;
    for (uint32_t i = 0; i < pstDir->u8IeNum; ++i) {
        const VMP_IE_DESC_S &stE = pstDir->pstIe[i];
        uint32_t u32N = stE.u8Kind == VMP_KIND_RUN   ? VMP_SlotNum(pstObj, &stE)
                        : stE.u8Kind == VMP_KIND_REP ? stE.u16Bound
                        : stE.u8Kind == VMP_KIND_CHOICE ? 0
                                                        : 1;
        for (uint32_t k = 0; k < u32N; ++k) {
            BP_MSG_IE_S *pstIe = VMP_SlotIe(pstObj, &stE, k);
            if (pstIe == nullptr)
                continue;
            const auto *pu8Ie = reinterpret_cast<const uint8_t *>(pstIe);
            FUZZ_CHECK(pu8Ie >= pu8Base + BP_MSG_HEAD_LEN);
            uint64_t u64End = static_cast<uint64_t>(pu8Ie - pu8Base) + sizeof(BP_MSG_IE_S) +
                              VmpOccurrenceBody(pstObj, &stE);
            FUZZ_CHECK(u64End <= u32Len);
            for (const uint8_t *p = pu8Ie; p < pu8Base + u64End; ++p)
                u8Sum = static_cast<uint8_t>(u8Sum + *p);
        }
    }
}

BP_MSG_HEAD_S *MakeMsg(const uint8_t *pu8Body, size_t ulLen, bool bRsp)
{
    BP_MSG_HEAD_S *pstMsg = nullptr;
    if (BP_CreateLengthMsg(kOwner, static_cast<uint32_t>(BP_MSG_HEAD_LEN + ulLen), &pstMsg) != 0)
        FuzzFail("BP_CreateLengthMsg");
    pstMsg->u8Type = bRsp ? 1 : 0;
    if (ulLen != 0)
        memcpy(reinterpret_cast<uint8_t *>(pstMsg) + BP_MSG_HEAD_LEN, pu8Body, ulLen);
    return pstMsg;
}

/* A full response to a decoded request encodes, and decodes again. */
void AnswerFully(const VMP_MSG_DESC_S *pstDesc, VMP_MSG_OBJ_S *pstObj, uint32_t u32Count)
{
    if (!pstDesc->stRsp.u8HasIe)
        return;
    if (VMP_CreateRspMsg(pstObj, nullptr) != 0)
        FuzzFail("VMP_CreateRspMsg");
    VmpMsgPtr pRsp(pstObj->pstRspMsg);
    VmpFillFull(pstObj, &pstDesc->stRsp, u32Count);
    if (VMP_Encode_Rsp(pstObj) != 0)
        return; /* a full response may exceed the message: refused, not overrun */
    VmpMsgPtr pCopy = VmpExactCopy(kOwner, pRsp.get());
    VmpObjPtr pRecv(pstDesc->pfnCreate(kOwner, pCopy.get(), nullptr));
    FUZZ_CHECK(pRecv != nullptr);
    FUZZ_CHECK(VMP_CreateRspMsg(pRecv.get(), pCopy.get()) == 0);
    uint32_t u32Ret = VMP_Decode_Rsp(pRecv.get());
    if (VmpDirDecodable(&pstDesc->stRsp))
        FUZZ_CHECK(u32Ret == 0);
    if (u32Ret == 0)
        CheckInside(pRecv.get(), &pstDesc->stRsp, pCopy.get(), BP_MsgValidLen(pCopy.get()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE); /* decoders log every refusal */
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 3 || ulSize > 3 + 65536)
        return -1;
    uint32_t u32Num = VMP_GetMsgDescNum();
    const VMP_MSG_DESC_S *pstDesc = VMP_GetMsgDesc((pu8Data[0] | (pu8Data[1] << 8)) % u32Num);
    const bool bRsp = (pu8Data[2] & 1) != 0;
    const uint32_t u32Count = 1 + (pu8Data[2] >> 1) % 8;
    const VMP_DIR_DESC_S *pstDir = bRsp ? &pstDesc->stRsp : &pstDesc->stReq;
    {
        VmpMsgPtr pMsg(MakeMsg(pu8Data + 3, ulSize - 3, bRsp));
        VmpObjPtr pObj(pstDesc->pfnCreate(kOwner, pMsg.get(), nullptr));
        FUZZ_CHECK(pObj != nullptr);
        uint32_t u32Ret;
        if (bRsp) {
            FUZZ_CHECK(VMP_CreateRspMsg(pObj.get(), pMsg.get()) == 0);
            u32Ret = VMP_Decode_Rsp(pObj.get());
        } else {
            u32Ret = VMP_Decode_Req(pObj.get());
        }
        if (u32Ret == 0) {
            CheckInside(pObj.get(), pstDir, pMsg.get(), static_cast<uint32_t>(BP_MSG_HEAD_LEN + ulSize - 3));
            if (!bRsp)
                AnswerFully(pstDesc, pObj.get(), u32Count);
        }
    }
    FUZZ_CHECK(BP_MEM_OwnerBlocks(kOwner) == 0);
    return 0;
}
