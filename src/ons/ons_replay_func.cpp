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

// Reads only the leading channel number and ignores the rest, so "C5/B100/E200" gives 5. The
// output is written only on success.
uint32_t ONS_SE_GetChlByRecToken(const char *pszToken, uint8_t *pu8Chl)
{
    // The null check on the token is needed here: __trp__GetReplayUri passes the client's
    // RecordingToken on without looking at it.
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
    // The count of 3 covers the numbers only; the word "smart" was already found by
    // ONS_Replay_PackUri. Begin and end must be present but do not enter the address:
    // "C3/B100/E200/smart" ends in /c3/replay/smart/.
    if (sscanf(pszToken, "C%hhu/B%u/E%u/smart", &u8Chl, &u32Begin, &u32End) != 3) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input recording token[%s].", pszToken);
        return BP_E_PARAM;
    }
    const int s32Len = snprintf(szUri, sizeof(szUri), "rtsp://%s:%u/c%u/replay/smart/", stAddr.szHost,
                                static_cast<unsigned>(stAddr.u16Port), static_cast<unsigned>(u8Chl));
    // snprintf returns the length it wanted to write, so a value of 128 or more means the address
    // was cut. It is refused, since a shortened address would lead elsewhere.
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
    // The channel goes straight into stAddr, which is this function's own copy.
    // "C2/B100/E200/type6/x" gives channel 2, mask 6 and relation "x"; without the relation only
    // four values are read and the token is refused. The width 31 leaves room for the zero in
    // szRel.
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
    // Reading stops after the third number, so text behind it is ignored: "C1/B100/E200" gives
    // channel 1 and the range 100 to 200.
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

// Chooses the address form by a word found in the token and returns the chosen packer's code
// unchanged. Both strings are copied into bounded buffers first, so an overlong token or host is
// cut.
uint32_t ONS_Replay_PackUri(const char *pszToken, const char *pszHost, uint16_t u16Port, char (&szUri)[128])
{
    if (pszToken == nullptr || pszHost == nullptr)
        return BP_E_PARAM;
    char szToken[128] = {};
    snprintf(szToken, sizeof(szToken), "%s", pszToken);
    CORE_REPLAY_ADDR_S stAddr{};
    snprintf(stAddr.szHost, sizeof(stAddr.szHost), "%s", pszHost);
    stAddr.u16Port = u16Port;
    // The special forms must be tried before the common one, whose pattern is their beginning:
    // "C1/B10/E20/smart" would also pass as a common token and lose its kind. A token holding both
    // words is taken as smart.
    if (strstr(szToken, "smart") != nullptr)
        return PackSmartUri(szToken, stAddr, szUri);
    if (strstr(szToken, "type") != nullptr)
        return PackTypeUri(szToken, stAddr, szUri);
    return PackCommonUri(szToken, stAddr, szUri);
}

// Returns 0, 320 for missing input, 104 when the address cannot be copied, and 334 for a failed
// lookup or packing. The underlying code of a 334 goes only to the log.
uint32_t ONS_Replay_GetReplayUri(const struct _trp__GetReplayUri *pstReq, struct _trp__GetReplayUriResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->RecordingToken == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid null input param");
        return 320;
    }
    char szToken[128] = {};
    snprintf(szToken, sizeof(szToken), "%s", pstReq->RecordingToken);
    char szHost[64] = {};
    uint16_t u16Http = 0;
    CFG_PORT_S stPort{};
    // The port from this call is not used for the address, which needs the RTSP port from the port
    // configuration. That is read only if this call succeeds, so u32Ret keeps the first failure.
    uint32_t u32Ret = ONS_PUB_GetDeviceIPAndPort(sizeof(szHost), szHost, &u16Http);
    if (u32Ret == 0)
        u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get device IP and port, recording token is: %s.", szToken);
    } else {
        char szUri[128] = {};
        u32Ret = ONS_Replay_PackUri(szToken, szHost, stPort.u16RtspPort, szUri);
        if (u32Ret == 0) {
            // szUri lives on the stack, while the response is written out after this function
            // returns, so it needs a copy that lasts as long as the soap context.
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
    // The channel is needed first because the playback right is checked per channel. The packers
    // later read the channel from the same token again; both readings must agree, or the right
    // would be checked for one channel and the address made for another.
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

namespace {

/* The replay configuration is not kept: reads give an all-zero one. */
uint32_t GetReplayConfiguration(struct soap *pstSoap, struct _trp__GetReplayConfigurationResponse *pstRsp)
{
    if (pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid null input param");
        return 321;
    }
    // soap_malloc does not clear the memory, so each member of the structure has to be set here
    // before the response is written.
    auto *pstCfg = static_cast<struct tt__ReplayConfiguration *>(soap_malloc(pstSoap, sizeof(struct tt__ReplayConfiguration)));
    if (pstCfg == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return 256;
    }
    // PT0S is the XML Schema duration of zero seconds.
    pstCfg->SessionTimeout = soap_strdup(pstSoap, "PT0S");
    pstRsp->Configuration = pstCfg;
    return pstCfg->SessionTimeout != nullptr ? 0 : 256;
}

// Both flags point to one shared true value, which is fine while they are equal; a flag that
// should differ needs its own allocation. The memory belongs to the soap context, so sharing it
// causes no double free.
uint32_t GetReplayCapabilities(struct soap *pstSoap, struct _trp__GetServiceCapabilitiesResponse *pstRsp)
{
    if (pstRsp == nullptr)
        return BP_E_PARAM;
    auto *pstCaps = static_cast<struct trp__Capabilities *>(soap_malloc(pstSoap, sizeof(struct trp__Capabilities)));
    auto *penTrue = static_cast<enum xsd__boolean *>(soap_malloc(pstSoap, sizeof(enum xsd__boolean)));
    if (pstCaps == nullptr || penTrue == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return 256;
    }
    *penTrue = true_;
    pstCaps->ReversePlayback = penTrue;
    // A null pointer makes gSOAP leave this optional element out of the answer.
    pstCaps->SessionTimeoutRange = nullptr;
    // USCORE is how gSOAP writes an underscore of the XML name in a C identifier.
    pstCaps->RTP_USCORERTSP_USCORETCP = penTrue;
    pstRsp->Capabilities = pstCaps;
    return 0;
}

} // namespace

extern "C" {

int __trp__GetReplayConfiguration(struct soap *pstSoap, struct _trp__GetReplayConfiguration *,
                                  struct _trp__GetReplayConfigurationResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(GetReplayConfiguration(pstSoap, pstRsp));
}

// Needs the configuration right, checked with channel 0, and a non-null configuration, then
// reports success without storing anything. A later read still answers PT0S.
int __trp__SetReplayConfiguration(struct soap *pstSoap, struct _trp__SetReplayConfiguration *pstReq,
                                  struct _trp__SetReplayConfigurationResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstReq->Configuration == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid null input param");
        return ONS_ProcessResult(321);
    }
    return 0;
}

int __trp__GetServiceCapabilities(struct soap *pstSoap, struct _trp__GetServiceCapabilities *,
                                  struct _trp__GetServiceCapabilitiesResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    ONS_PUB_NoVerify(pstSoap);
    return ONS_ProcessResult(GetReplayCapabilities(pstSoap, pstRsp));
}

} // extern "C"

// The capability text repeats what GetReplayCapabilities returns as a structure, so the two have
// to be kept the same.
void ONS_REPLAY_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc)
{
    char szXAddr[128];
    (void)snprintf(szXAddr, sizeof(szXAddr), "http://%s:%u/onvif/replay", pszAddr != nullptr ? pszAddr : "",
                   static_cast<unsigned>(u16Port));
    ONS_PUB_FillService(pstSvc, pszAddr, szXAddr, 2, 21, s32IncludeCap,
                        "<trp:Capabilities ReversePlayback=\"true\" RTP_RTSP_TCP=\"true\"></trp:Capabilities>");
}
