/*
 * What reaches the camera side from a camera: one received SIP message as
 * the adapter converts it (an SAI message), with any fields present and any
 * bytes in them, handed to the DIM dispatcher against one configured
 * camera whose registration state the input also picks. Input:
 *  - byte 0: the message type (index into the types below); bit 6 makes
 *    an answer one to an INVITE for the media sessions' (DSM) dispatcher,
 *    which takes every message after the DIM one;
 *  - byte 1: the camera's state: bits 0-1 registration state, bit 2
 *    on-line, bit 3 a challenge outstanding, bit 4 an empty password;
 *  - byte 2: the control id's top byte;
 *  - bytes 3-4: which of the 11 non-body fields are present (bit i);
 *  - per present field, in order: a u16 length and that many value bytes;
 *  - the rest: the body text.
 * No stack exists, so every answer fails to leave; nothing the dispatcher
 * takes of the camera's block may stay taken.
 */
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "src/sip/sgc_main.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

const uint32_t kTypes[] = {10, 33, 31, 32, 7, 8, 3, 13, 16, 17, 18, 15};
const uint32_t kFields[] = {4, 5, 2, 9, 3, 8, 0, 1, 13, 16, 10};
const char *const kCode = "34020000001320000001";

SGC_LOGIN_CB_S *Block()
{
    static bool s_bDone = [] {
        SGC_BASIC_CONF_S stConf{};
        snprintf(stConf.szLocalCode, sizeof(stConf.szLocalCode), "%s", "3402000000");
        SGC_SetBasicConf(&stConf);
        SGC_LOGIN_PARAM_S st{};
        snprintf(st.szGBCode, sizeof(st.szGBCode), "%s", kCode);
        snprintf(st.szPassword, sizeof(st.szPassword), "%s", "pw");
        st.u32Expires = 3600;
        st.u16KAInterval = 60;
        st.u8KAFailCount = 3;
        /* The camera side's login list holds its blocks by plain pointer in
         * a static list, whose destructor at exit forgets them: the block is
         * freed through the list first, or the leak check at the end of a
         * replayed input reports it. */
        (void)std::atexit(SGC_Dev_ClearLoginList);
        return SGC_RM_LoginBlock(1, &st, nullptr, nullptr) == 0;
    }();
    FUZZ_CHECK(s_bDone);
    return SGC_Dev_GetLoginCB(1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 5)
        return 0;
    SGC_LOGIN_CB_S *pstCB = Block();
    FUZZ_CHECK(pstCB != nullptr);
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        pstCB->u8CBStatus = pu8Data[1] & 3u;
        pstCB->u8IsOnline = (pu8Data[1] >> 2) & 1u;
        snprintf(pstCB->szNonce, sizeof(pstCB->szNonce), "%s", (pu8Data[1] & 8u) != 0 ? "\"0123abcd\"" : "");
        snprintf(pstCB->szPassword, sizeof(pstCB->szPassword), "%s", (pu8Data[1] & 16u) != 0 ? "" : "pw");
        pstCB->u32SrcIp = 0x7F000002;
        pstCB->u16SrcPort = 5060;
    }
    auto upBuf = std::make_unique<uint8_t[]>(SA_MAX_SAI_MSG_LEN);
    memset(upBuf.get(), 0, SA_MAX_SAI_MSG_LEN);
    auto *pstMsg = reinterpret_cast<SAI_MSG_HEAD_S *>(upBuf.get());
    const uint32_t u32Type = kTypes[pu8Data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
    SAI_CreatMsgHeader(0, static_cast<uint32_t>(pu8Data[2]) << 24 | 5u, 0, 0, 0, 0,
                       (pu8Data[0] & 0x80) != 0 ? 10u : 33u, u32Type, pstMsg);
    const uint32_t u32Mask = pu8Data[3] | (pu8Data[4] << 8);
    size_t ulPos = 5;
    for (size_t i = 0; i < sizeof(kFields) / sizeof(kFields[0]); i++) {
        if ((u32Mask & (1u << i)) == 0 || ulSize - ulPos < 2)
            continue;
        size_t ulLen = pu8Data[ulPos] | (pu8Data[ulPos + 1] << 8);
        ulPos += 2;
        ulLen = ulLen < ulSize - ulPos ? ulLen : ulSize - ulPos;
        (void)SAI_AddIE(kFields[i], pu8Data + ulPos, static_cast<uint32_t>(ulLen), SA_MAX_SAI_MSG_LEN, pstMsg);
        ulPos += ulLen;
    }
    auto upBody = std::make_unique<SAI_IE_BODY_S>();
    memset(upBody.get(), 0, sizeof(SAI_IE_BODY_S));
    const size_t ulText = ulSize - ulPos < SAI_BODY_MAX ? ulSize - ulPos : SAI_BODY_MAX;
    memcpy(upBody->szBody, pu8Data + ulPos, ulText);
    upBody->u32BodyLen = static_cast<uint32_t>(ulText);
    (void)SAI_AddIE(SAI_IE_TYPE_BODY, upBody.get(), static_cast<uint32_t>(offsetof(SAI_IE_BODY_S, szBody) + ulText),
                    SA_MAX_SAI_MSG_LEN, pstMsg);
    (void)SGC_DIM_MsgProc(pstMsg);
    /* the media sessions' dispatch: an answer to an INVITE (its SDP read),
     * a camera's BYE; with no session open none may appear */
    if ((pu8Data[0] & 0x40) != 0)
        pstMsg->u32ReqMsgType = 13;
    (void)SGC_DSM_MsgProc(pstMsg);
    FUZZ_CHECK(SGC_DSM_BlockCount() == 0);
    /* every use the dispatcher took is given back: the login's and ours */
    {
        std::lock_guard<std::mutex> lk(pstCB->mtxCount);
        FUZZ_CHECK(pstCB->u8UsingCount == 2);
    }
    SGC_Dev_ReleaseDev(pstCB);
    return 0;
}
