/*
 * The monitoring centre's heartbeat answer: a frame ("QWCMD:", length,
 * document) whose document asks for pictures and sets the heartbeat
 * period. Input: the raw answer bytes as the socket gave them. An accepted
 * frame's document must parse to at most 16 channels and a terminated
 * GUID; the capture note of every kind stays within its bound.
 */
#include <cstring>
#include <string>

#include "platform/bp/bp_log.h"
#include "src/ga/ga_internal.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize > 65536)
        return -1;
    const std::string strRaw(reinterpret_cast<const char *>(pu8Data), ulSize);
    std::string strDoc;
    if (GA_HeartAnswerDoc(strRaw, &strDoc) == 0) {
        FUZZ_CHECK(strDoc.size() <= GA_HEART_RSP_MAX - GA_FRAME_HEAD_LEN);
        FUZZ_CHECK(strDoc.find('\0') == std::string::npos);
    } else {
        /* The document parser is fed whatever arrives as well: an answer
         * through another road must not trip it either. */
        strDoc.assign(strRaw.c_str());
    }
    GA_HEART_RESP_S stResp;
    if (GA_PUB_ProcHeartResp(strDoc.c_str(), &stResp) == 0) {
        FUZZ_CHECK(stResp.u8Count <= sizeof(stResp.au8Chl));
        FUZZ_CHECK(memchr(stResp.szGuid, '\0', sizeof(stResp.szGuid)) != nullptr);
        /* The GUID goes into the capture note, as the agent does. */
        for (uint32_t u32Kind = 0; u32Kind < 8; ++u32Kind) {
            uint32_t u32Type = 0;
            std::string strNote;
            if (GA_PUB_GetCaptureParam(u32Kind, stResp.szGuid, &u32Type, &strNote) == 0)
                FUZZ_CHECK(strNote.size() <= 199);
        }
    }
    return 0;
}
