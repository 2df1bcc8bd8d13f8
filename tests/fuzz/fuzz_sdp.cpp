/*
 * What a platform or a camera sends as SDP or as a MANSRTSP INFO body.
 * Input: a flag byte, then the text.
 *  - flag bit 0 clear: an SDP offer or answer through the SDP reader and
 *    the session lookup, and as a camera's answer through the reader of
 *    its video's payload type and codec;
 *  - flag bit 0 set: an INFO body through the playback control reader, for
 *    a playback (bit 1 clear) or a download (bit 1 set).
 * Every field appended lies inside the message and the record's texts stay
 * terminated.
 */
#include <cstring>
#include <string>
#include <vector>

#include "src/sip/ptm_sdp.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 1)
        return 0;
    const std::string strText(reinterpret_cast<const char *>(pu8Data + 1), ulSize - 1);
    if ((pu8Data[0] & 1) == 0) {
        PTM_SDP_INFO_S st{};
        if (PTM_SDP_Parsing(strText.c_str(), &st) == 0) {
            FUZZ_CHECK(memchr(st.szSessionName, '\0', sizeof(st.szSessionName)) != nullptr);
            FUZZ_CHECK(memchr(st.szUri, '\0', sizeof(st.szUri)) != nullptr);
            FUZZ_CHECK(memchr(st.szConnAddr, '\0', sizeof(st.szConnAddr)) != nullptr);
            FUZZ_CHECK(st.u32StreamIndex >= 1 && st.u32StreamIndex <= 3);
            FUZZ_CHECK(st.u32DownloadSpeed >= 51 && st.u32DownloadSpeed <= 54);
            uint32_t u32Srv = 0;
            if (PTM_SDP_SrvTypeParse(&st, &u32Srv) == 0)
                FUZZ_CHECK(u32Srv <= 2);
        }
        const PTM_SDP_VIDEO_S stVideo = PTM_SDP_VideoOfAnswer(strText, st.stF.u32Codec);
        FUZZ_CHECK(stVideo.u8VideoPt <= 127);
        FUZZ_CHECK(stVideo.u8Codec == 2 || stVideo.u8Codec == 3);
        return 0;
    }
    std::vector<uint64_t> vecBuf(1024 / 8, 0);
    auto *pstMsg = reinterpret_cast<SAI_MSG_HEAD_S *>(vecBuf.data());
    const uint32_t u32Srv = (pu8Data[0] & 2) != 0 ? 2 : 1;
    if (PTM_SDP_CallInfoGB2SG(u32Srv, strText.c_str(), pstMsg, 1024) == 0) {
        FUZZ_CHECK(sizeof(SAI_MSG_HEAD_S) + static_cast<uint64_t>(pstMsg->u32IELen) <= 1024);
        uint32_t u32Scale = 0;
        if (SAI_ReadIE(pstMsg, IE_TYPE_SCALE, &u32Scale) == 0)
            FUZZ_CHECK(u32Scale <= 13 || (u32Scale >= 51 && u32Scale <= 54) || u32Scale == 100 || u32Scale == 101);
    }
    return 0;
}
