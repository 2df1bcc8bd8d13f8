/*
 * What reaches the device side's intake from the platform: one received
 * SIP message as sgs_ctrl flattens it (the 11016 record), with any slots
 * present and any values in them. Input:
 *  - byte 0: the SAI message type (index into the types below);
 *  - byte 1: the control id's owner byte;
 *  - bytes 2-4: which of the 17 slots are present (bit i: slot i);
 *  - per present slot but the body, in slot order: a u16 length and that
 *    many value bytes (cut to the slot);
 *  - the rest: the body text; a body whose length field lies comes when
 *    bit 7 of byte 1 is set.
 * The intake reads every slot through its head; nothing it allocates
 * outlives the input.
 */
#include <cstddef>
#include <cstring>
#include <memory>

#include "src/sip/sgs_dim_im.h"
#include "src/sip/sgs_main.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

const uint32_t kTypes[] = {33, 32, 8, 7, 3, 6, 13, 16, 10, 31, 26, 28};

struct Slot {
    uint32_t u32Type;
    size_t ulOffset;
    size_t ulSize;
};
#define SLOT(t, m) {t, offsetof(VMP_SAI_TRANS_S, m), sizeof(VMP_SAI_TRANS_S::m)}
const Slot kSlots[] = {
    SLOT(4, stFrom),  SLOT(5, stTo),        SLOT(2, stVia),          SLOT(9, stCallId), SLOT(3, stCSeq),
    SLOT(8, stContact), SLOT(7, stRecordRoute), SLOT(11, stMaxForwards), SLOT(0, stRequestLine),
    SLOT(1, stStatusLine), SLOT(21, stSubject), SLOT(18, stEvent), SLOT(10, stExpires),
    SLOT(16, stWwwAuthenticate), SLOT(13, stAuthorization), SLOT(22, stDate), SLOT(12, stBody),
};
#undef SLOT

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 5)
        return 0;
    auto upTrans = std::make_unique<VMP_SAI_TRANS_S>();
    memset(upTrans.get(), 0, sizeof(VMP_SAI_TRANS_S));
    upTrans->stHead.u32MsgType = kTypes[pu8Data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
    upTrans->stHead.u32ReqMsgType = (pu8Data[0] & 0x80) != 0 ? 10 : 33;
    upTrans->stHead.u32CtlId = static_cast<uint32_t>(pu8Data[1] & 0x7F) << 24;
    const uint32_t u32Mask = pu8Data[2] | (pu8Data[3] << 8) | (pu8Data[4] << 16);
    size_t ulPos = 5;
    auto *pu8Rec = reinterpret_cast<uint8_t *>(upTrans.get());
    for (size_t i = 0; i < sizeof(kSlots) / sizeof(kSlots[0]); i++) {
        const Slot &st = kSlots[i];
        if ((u32Mask & (1u << i)) == 0)
            continue;
        const uint32_t u32One = 1;
        memcpy(pu8Rec + st.ulOffset, &u32One, 4);
        const size_t ulCap = st.ulSize - 4 - sizeof(SAI_IE_S);
        uint32_t u32Len = 0;
        if (st.u32Type == SAI_IE_TYPE_BODY) {
            SAI_IE_BODY_S *pstBody = reinterpret_cast<SAI_IE_BODY_S *>(pu8Rec + st.ulOffset + 4 + sizeof(SAI_IE_S));
            const size_t ulText = ulSize - ulPos < SAI_BODY_MAX ? ulSize - ulPos : SAI_BODY_MAX;
            memcpy(pstBody->szBody, pu8Data + ulPos, ulText);
            pstBody->u32BodyLen = (pu8Data[1] & 0x80) != 0 ? 0xFFFFu : static_cast<uint32_t>(ulText);
            u32Len = static_cast<uint32_t>(offsetof(SAI_IE_BODY_S, szBody) + ulText);
            ulPos = ulSize;
        } else {
            if (ulSize - ulPos < 2)
                break;
            size_t ulLen = pu8Data[ulPos] | (pu8Data[ulPos + 1] << 8);
            ulPos += 2;
            ulLen = ulLen < ulSize - ulPos ? ulLen : ulSize - ulPos;
            ulLen = ulLen < ulCap ? ulLen : ulCap;
            memcpy(pu8Rec + st.ulOffset + 4 + sizeof(SAI_IE_S), pu8Data + ulPos, ulLen);
            ulPos += ulLen;
            u32Len = static_cast<uint32_t>(ulLen);
        }
        const SAI_IE_S stHead = {st.u32Type, u32Len};
        memcpy(pu8Rec + st.ulOffset + 4, &stHead, sizeof(stHead));
    }
    SGS_DIM_ProcTrans(*upTrans);
    /* a query or command that could not go on leaves no block behind */
    FUZZ_CHECK(DIM_IM_Count() == 0);
    /* a slot reads back no longer than the slot, whatever its head says */
    for (const Slot &st : kSlots) {
        const SAI_IE_S *pstIE = SGS_TransField(upTrans.get(), st.u32Type);
        if (pstIE != nullptr) {
            const auto *pu8Ie = reinterpret_cast<const uint8_t *>(pstIE);
            FUZZ_CHECK(pu8Ie == pu8Rec + st.ulOffset + 4);
        }
    }
    return 0;
}
