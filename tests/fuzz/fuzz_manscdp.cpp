/*
 * What a platform or a camera sends as a MANSCDP body: the bytes through
 * the body translation, taken as GB2312 (no declaration) and as declared
 * UTF-8. Input: a flag byte, then the body.
 *  - flag bit 0: a UTF-8 declaration is put in front of the body.
 * Every appended field lies wholly inside the message, the message never
 * outgrows its 16384 bytes, and nothing allocated outlives the input.
 */
#include <cstring>
#include <string>
#include <vector>

#include "src/sip/ptm_parse.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 1)
        return 0;
    std::string strBody;
    if ((pu8Data[0] & 1) != 0)
        strBody = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    strBody.append(reinterpret_cast<const char *>(pu8Data + 1), ulSize - 1);
    std::vector<uint64_t> vecBuf(16384 / 8, 0);
    auto *pstMsg = reinterpret_cast<SAI_MSG_HEAD_S *>(vecBuf.data());
    uint32_t u32Type = 0xFFFFFFFF;
    const uint32_t u32Ret =
        PTM_XMLParseGB2SG(strBody.data(), static_cast<uint32_t>(strBody.size()), &u32Type, pstMsg);
    FUZZ_CHECK(sizeof(SAI_MSG_HEAD_S) + static_cast<uint64_t>(pstMsg->u32IELen) <= 16384);
    if (u32Ret == 0)
        FUZZ_CHECK(u32Type <= PTM_CMD_DEVICE_INFO_RSP || u32Type == PTM_CMD_NOTHING);
    for (uint32_t u32Ie = IE_TYPE_SIP_ADDR; u32Ie <= IE_TYPE_TCP_SETUP; u32Ie++) {
        const SAI_IE_S *pstIE = nullptr;
        uint32_t u32Got = SAI_GetMsgIE(pstMsg, u32Ie, &pstIE);
        while (u32Got == 0) {
            const auto *pu8Start = reinterpret_cast<const uint8_t *>(pstMsg) + sizeof(SAI_MSG_HEAD_S);
            const auto *pu8Ie = reinterpret_cast<const uint8_t *>(pstIE);
            FUZZ_CHECK(pu8Ie >= pu8Start &&
                       pu8Ie + sizeof(SAI_IE_S) + pstIE->u32IELen <= pu8Start + pstMsg->u32IELen);
            u32Got = SAI_GetNextMsgIE(pstMsg, u32Ie, pstIE, &pstIE);
        }
    }
    return 0;
}
