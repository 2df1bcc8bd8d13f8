/*
 * Replay service: a recording token from a search becomes an RTSP address
 * on the recorder's own RTSP server. The body finds the token's channel
 * before the login, so an unknown token is refused without credentials.
 */
#include <cstdio>
#include <cstring>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/frame/core_proc.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"

uint32_t ONS_SE_GetChlByRecToken(const char *pszToken, uint8_t *pu8Chl)
{
    if (pszToken == nullptr || pu8Chl == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return BP_E_PARAM;
    }
    unsigned char u8Chl = 0;
    if (sscanf(pszToken, "C%hhu", &u8Chl) != 1) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get chl(%s).", pszToken);
        return BP_E_PARAM;
    }
    *pu8Chl = u8Chl;
    return 0;
}

namespace {

/* "C%hhu/B%u/E%u/smart": the channel's smart replay address. */
uint32_t PackSmartUri(const char *pszToken, const CORE_REPLAY_ADDR_S &stAddr, char (&szUri)[128])
{
    unsigned char u8Chl = 0;
    unsigned int u32Begin = 0;
    unsigned int u32End = 0;
    if (sscanf(pszToken, "C%hhu/B%u/E%u/smart", &u8Chl, &u32Begin, &u32End) != 3) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input recording token[%s].", pszToken);
        return BP_E_PARAM;
    }
    const int s32Len = snprintf(szUri, sizeof(szUri), "rtsp://%s:%u/c%u/replay/smart/", stAddr.szHost,
                                static_cast<unsigned>(stAddr.u16Port), static_cast<unsigned>(u8Chl));
    if (s32Len < 0 || static_cast<size_t>(s32Len) >= sizeof(szUri)) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input recordingtoken[%s].", pszToken);
        return BP_E_PARAM;
    }
    return 0;
}

/* "C%hhu/B%u/E%u/type%llu/<relation>": the typed replay address. */
uint32_t PackTypeUri(const char *pszToken, CORE_REPLAY_ADDR_S stAddr, char (&szUri)[128])
{
    unsigned int u32Begin = 0;
    unsigned int u32End = 0;
    unsigned long long u64Mask = 0;
    char szRel[32] = {};
    if (sscanf(pszToken, "C%hhu/B%u/E%u/type%llu/%31s", &stAddr.u8Chl, &u32Begin, &u32End, &u64Mask, szRel) != 5) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input recording token[%s].", pszToken);
        return BP_E_PARAM;
    }
    const VMP_TIME_RANGE_S stRange{u32Begin, u32End};
    CORE_REPLAY_TYPE_S stType{};
    stType.u64RecType = u64Mask;
    snprintf(stType.szType, sizeof(stType.szType), "%s", szRel);
    const uint32_t u32Ret = CORE_PackTypeReplayUrl(&stAddr, &stRange, &stType, sizeof(szUri), szUri);
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Faild to pack record type replay url by token[%s].", pszToken);
    return u32Ret;
}

/* "C%hhu/B%u/E%u": the common replay address. */
uint32_t PackCommonUri(const char *pszToken, CORE_REPLAY_ADDR_S stAddr, char (&szUri)[128])
{
    unsigned int u32Begin = 0;
    unsigned int u32End = 0;
    if (sscanf(pszToken, "C%hhu/B%u/E%u", &stAddr.u8Chl, &u32Begin, &u32End) != 3) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input recording token[%s].", pszToken);
        return BP_E_PARAM;
    }
    const VMP_TIME_RANGE_S stRange{u32Begin, u32End};
    const uint32_t u32Ret = CORE_PackCommonReplayUrl(&stAddr, &stRange, sizeof(szUri), szUri);
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Faild to pack common replay url by token[%s].", pszToken);
    return u32Ret;
}

} // namespace

uint32_t ONS_Replay_GetReplayUri(const struct _trp__GetReplayUri *pstReq, struct _trp__GetReplayUriResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->RecordingToken == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid null input param");
        return 320;
    }
    char szToken[128] = {};
    snprintf(szToken, sizeof(szToken), "%s", pstReq->RecordingToken);
    CORE_REPLAY_ADDR_S stAddr{};
    uint16_t u16Http = 0;
    CFG_PORT_S stPort{};
    uint32_t u32Ret = ONS_PUB_GetDeviceIPAndPort(sizeof(stAddr.szHost), stAddr.szHost, &u16Http);
    if (u32Ret == 0)
        u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get device IP and port, recording token is: %s.", szToken);
    } else {
        stAddr.u16Port = stPort.u16RtspPort;
        char szUri[128] = {};
        if (strstr(szToken, "smart") != nullptr)
            u32Ret = PackSmartUri(szToken, stAddr, szUri);
        else if (strstr(szToken, "type") != nullptr)
            u32Ret = PackTypeUri(szToken, stAddr, szUri);
        else
            u32Ret = PackCommonUri(szToken, stAddr, szUri);
        if (u32Ret == 0) {
            pstRsp->Uri = ONS_PUB_SoapStrdup(szUri);
            return pstRsp->Uri != nullptr ? 0 : 104;
        }
    }
    ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to package replay uri by recording token[%s].", szToken);
    return 334;
}

extern "C" {

int __trp__GetReplayUri(struct soap *pstSoap, struct _trp__GetReplayUri *pstReq,
                        struct _trp__GetReplayUriResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    uint8_t u8Chl = 0;
    if (pstReq == nullptr)
        return ONS_ProcessResult(320);
    const uint32_t u32Ret = ONS_SE_GetChlByRecToken(pstReq->RecordingToken, &u8Chl);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_DETAIL, u32Ret, "Invalid RecordingToken.");
        return ONS_ProcessResult(320);
    }
    if (ONS_PUB_VerifyByChl(USER_AUTH_PLAYBACK, u8Chl) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(ONS_Replay_GetReplayUri(pstReq, pstRsp));
}

} // extern "C"
