/*
 * What an RTSP client sends the recorder's RTSP server: a byte stream cut
 * into reads, queued in a connection's buffer, framed ('$' frames skipped
 * whole), each request read into its record, its Authorization value and
 * URL read by the login layer's parsers, and its answer written.
 */
#include <cstdint>
#include <cstring>
#include <vector>

#include "src/ons/ons_rtsp_internal.h"
#include "src/ons/ons_rtsp_parse.h"
#include "src/ons/railway_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulLen)
{
    if (ulLen == 0)
        return 0;
    /* First byte: the size of each read (1..256), as a socket may cut. */
    const size_t ulChunk = static_cast<size_t>(pu8Data[0]) + 1;
    ++pu8Data;
    --ulLen;
    RW_BUFFER_S *pstBuf = RW_Buffer_Create();
    if (pstBuf == nullptr)
        return 0;
    uint64_t u64Skip = 0;
    for (size_t ulOff = 0; ulOff < ulLen;) {
        size_t ulRead = ulLen - ulOff < ulChunk ? ulLen - ulOff : ulChunk;
        const uint8_t *pu8Read = pu8Data + ulOff;
        ulOff += ulRead;
        const size_t ulSkipNow = u64Skip < ulRead ? static_cast<size_t>(u64Skip) : ulRead;
        u64Skip -= ulSkipNow;
        pu8Read += ulSkipNow;
        ulRead -= ulSkipNow;
        if (RW_Buffer_Append(pstBuf, pu8Read, static_cast<uint32_t>(ulRead)) != 0)
            break;
        for (;;) {
            uint32_t u32Frame = 0;
            const uint32_t u32Have = RW_Buffer_ReadableBytes(pstBuf);
            const ONS_RTSP_FRAME_E enKind = ONS_RTSP_NextFrame(RW_Buffer_Peek(pstBuf), u32Have, &u32Frame);
            if (enKind == ONS_RTSP_FRAME_MORE)
                break;
            if (enKind == ONS_RTSP_FRAME_TOO_LONG) {
                uint32_t u32CSeq = 0;
                std::vector<char> vecText(u32Have + 1);
                memcpy(vecText.data(), RW_Buffer_Peek(pstBuf), u32Have);
                (void)ONS_RTSP_PeekCSeq(vecText.data(), u32Have, &u32CSeq);
                RW_Buffer_Destory(&pstBuf);
                return 0;
            }
            if (enKind == ONS_RTSP_FRAME_INTERLEAVED) {
                if (u32Frame > u32Have)
                    u64Skip = u32Frame - u32Have;
                RW_Buffer_Retrieve(pstBuf, u32Frame);
                continue;
            }
            /* Exactly the request and its zero: a read past it is caught. */
            std::vector<char> vecText(u32Frame + 1);
            memcpy(vecText.data(), RW_Buffer_Peek(pstBuf), u32Frame);
            RW_Buffer_Retrieve(pstBuf, u32Frame);
            ONS_RTSP_INFO_S stInfo{};
            (void)ONS_RTSP_RsqParse(vecText.data(), u32Frame, &stInfo);
            ONS_RTSP_DIGEST_S stDigest;
            (void)ONS_RTSP_ParseDigest(stInfo.szAuthorization, &stDigest);
            ONS_RTSP_URL_S stUrl;
            (void)ONS_RTSP_ParseLiveUrl(stInfo.szUrl, &stUrl);
            ONS_RTSP_RSP_S stRsp;
            ONS_RTSP_FillBaseRsp(&stInfo, &stRsp);
            stRsp.u32Transport = 1;
            stRsp.u8Tcp = stInfo.u8Tcp;
            stRsp.u32Unicast = stInfo.u32Unicast;
            memcpy(stRsp.au32Interleaved, stInfo.au32Interleaved, sizeof(stRsp.au32Interleaved));
            memcpy(stRsp.au32ClientPort, stInfo.au32ClientPort, sizeof(stRsp.au32ClientPort));
            memcpy(stRsp.szDestination, stInfo.szDestination, sizeof(stRsp.szDestination));
            char szOut[ONS_RTSP_RSP_LEN];
            size_t ulOut = 0;
            (void)ONS_RTSP_BuildRsp(&stRsp, szOut, sizeof(szOut), &ulOut);
        }
    }
    RW_Buffer_Destory(&pstBuf);
    return 0;
}
