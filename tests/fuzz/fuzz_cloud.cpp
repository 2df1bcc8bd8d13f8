/*
 * What the cloud's servers send: STUN answers (RFC 3489) and the XML
 * answers of the cloud service. Input: a selector byte (0 STUN datagram,
 * 1 service answer, 2 unbind answer), then the bytes. A STUN message that
 * decodes must encode again to one that decodes to the same addresses and
 * strings; the mapped-address reader must agree with the decoder.
 */
#include <cstring>
#include <string>

#include "platform/bp/bp_log.h"
#include "src/cloud/cloud.h"
#include "src/cloud/cloud_stun.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

bool SameAddr(bool bHasA, const StunAtrAddress4 &stA, bool bHasB, const StunAtrAddress4 &stB)
{
    return bHasA == bHasB && (!bHasA || (stA.ipv4.addr == stB.ipv4.addr && stA.ipv4.port == stB.ipv4.port));
}

bool SameStr(bool bHasA, const StunAtrString &stA, bool bHasB, const StunAtrString &stB)
{
    return bHasA == bHasB && (!bHasA || (stA.sizeValue == stB.sizeValue && memcmp(stA.value, stB.value, stA.sizeValue) == 0));
}

void FuzzStun(const char *pcData, uint32_t u32Len)
{
    StunMsgRec stMsg;
    int s32Ok = stunDecodeMessage(pcData, u32Len, &stMsg);
    char szIp[16] = {};
    uint32_t u32Port = 0;
    FUZZ_CHECK(stunReadMappedAddress(pcData, static_cast<int>(u32Len), szIp, &u32Port) == s32Ok);
    if (s32Ok != 1)
        return;
    FUZZ_CHECK(u32Port <= 0xFFFF && strlen(szIp) < sizeof(szIp));
    FUZZ_CHECK(!stMsg.hasUsername || stMsg.username.sizeValue < STUN_MAX_STRING);
    char acOut[STUN_MAX_MESSAGE];
    uint32_t u32Out = stunEncodeMessage(stMsg, acOut, sizeof(acOut), nullptr);
    FUZZ_CHECK(u32Out >= 20 && u32Out <= sizeof(acOut));
    StunMsgRec stBack;
    FUZZ_CHECK(stunDecodeMessage(acOut, u32Out, &stBack) == 1);
    FUZZ_CHECK(stBack.msgHdr.msgType == stMsg.msgHdr.msgType && memcmp(stBack.msgHdr.id, stMsg.msgHdr.id, 16) == 0);
    FUZZ_CHECK(SameAddr(stMsg.hasMappedAddress, stMsg.mappedAddress, stBack.hasMappedAddress, stBack.mappedAddress));
    FUZZ_CHECK(SameAddr(stMsg.hasChangedAddress, stMsg.changedAddress, stBack.hasChangedAddress, stBack.changedAddress));
    FUZZ_CHECK(SameAddr(stMsg.hasSourceAddress, stMsg.sourceAddress, stBack.hasSourceAddress, stBack.sourceAddress));
    FUZZ_CHECK(SameStr(stMsg.hasUsername, stMsg.username, stBack.hasUsername, stBack.username));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 1 || ulSize > 65536)
        return -1;
    const char *pcBody = reinterpret_cast<const char *>(pu8Data) + 1;
    const uint32_t u32Len = static_cast<uint32_t>(ulSize - 1);
    switch (pu8Data[0] % 3) {
    case 0:
        FuzzStun(pcBody, u32Len);
        break;
    case 1: {
        /* The service's answer arrives as a string (libcurl's body). */
        std::string strText(pcBody, u32Len);
        (void)__CLOUD_XmlParseRespMsg(strText.c_str());
        break;
    }
    default: {
        std::string strText(pcBody, u32Len);
        std::string strResult;
        if (__CLOUD_XmlParseUnboundRspMsg(strText.c_str(), &strResult) == 0)
            FUZZ_CHECK(strResult.size() <= strText.size());
        break;
    }
    }
    return 0;
}
