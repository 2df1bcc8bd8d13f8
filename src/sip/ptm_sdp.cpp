/*
 * SDP offers, answers and MANSRTSP playback control (ptm_sdp.h).
 *
 * libosip2's SDP parser refuses the GB/T 28181 lines y= and f=: a pre-pass
 * takes them out of the text first and reads them itself.
 */
#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_sdp.h"

// Translates between the SDP and MANSRTSP texts of SIP messages and the module's SAI messages,
// which carry typed elements. An INVITE body passes through the y=/f= pre-pass, then libosip2,
// into a PTM_SDP_INFO_S; the service type is read from its session name, and the device code,
// stream and TCP role are settled before the outgoing message is written. The answer path goes the
// other way: elements are read from one message, SDP text is built, and it is stored as the body
// of a 200 reply. Playback control scans its text directly and keeps no parsed record. Nothing is
// kept between calls, so a caller only has to keep the order init, parse, service type, free when
// it uses the parser on its own.
#define PTM_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_SG, __VA_ARGS__)

namespace {

// Speed code for normal download speed. The codes above it are 52 for 2x, 53 for 4x and 54 for 8x,
// and both the offer parser and ScaleCode use this numbering.
constexpr uint32_t kSpeedX1 = 51;

// Deleter that lets a unique_ptr own the libosip2 message, so each early return of the parser
// releases it.
struct SdpDel {
    void operator()(sdp_message_t *p) const { sdp_message_free(p); }
};

/* A number as the offers carry it, compared in single precision. */
bool NumIs(const char *psz, double dWant)
{
    // strtod stops at the first character that is not part of a number, so "2", "2.0" and "2x" all
    // equal 2. Text without a number gives 0, which matches none of the speeds asked for here.
    const auto f = static_cast<float>(strtod(psz, nullptr));
    return f == static_cast<float>(dWant);
}

/* Takes the y= and f= lines out of the text: 0 or 112 (a y= that is not a
 * decimal u32). */
uint32_t PrePass(const char *pszSdp, std::string *pstrRest, PTM_SDP_INFO_S *pst, bool *pbHasF)
{
    // The text is split by hand so that the remaining lines can be rebuilt for libosip2 with
    // uniform CRLF endings, whatever the sender used. Empty lines are dropped.
    const std::string strIn(pszSdp);
    size_t ulPos = 0;
    while (ulPos < strIn.size()) {
        size_t ulEnd = strIn.find('\n', ulPos);
        // A last line without a newline is still handled: the next position becomes the end of the
        // text and the loop stops after it.
        const size_t ulNext = ulEnd == std::string::npos ? strIn.size() : ulEnd + 1;
        std::string strLine = strIn.substr(ulPos, ulNext - ulPos);
        std::string strBare = strLine;
        while (!strBare.empty() && (strBare.back() == '\n' || strBare.back() == '\r'))
            strBare.pop_back();
        // rfind with position 0 can only match at the start of the line, so this is a prefix test.
        if (strBare.rfind("y=", 0) == 0) {
            const std::string strV = strBare.substr(2);
            // At most ten digits are let through before the range test, so strtoull cannot
            // overflow: 4294967295 is accepted, 4294967296 has ten digits as well but fails the
            // comparison.
            if (strV.empty() || strV.size() > 10 || strV.find_first_not_of("0123456789") != std::string::npos ||
                strtoull(strV.c_str(), nullptr, 10) > 0xFFFFFFFFull) {
                PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "failed to get ssrc while parse sdp message!");
                return BP_E_GENERAL;
            }
            // With several y= lines the last one stays, since each overwrites the value.
            pst->u32Ssrc = static_cast<uint32_t>(strtoull(strV.c_str(), nullptr, 10));
        } else if (strBare.rfind("f=", 0) == 0) {
            *pbHasF = true;
            const std::string strV = strBare.substr(2);
            // Whatever stands before the first slash is skipped. "f=v/2/4/25/1/4000" gives 2, 4,
            // 25, 1, 4000 and a sixth value of 0: codec 2, resolution 4, and the rest goes to
            // au32Rest.
            const char *pc = strchr(strV.c_str(), '/');
            uint32_t au32[6] = {};
            for (int i = 0; i < 6 && pc != nullptr && *pc == '/'; i++) {
                char *pcEnd = nullptr;
                unsigned long ul = strtoul(pc + 1, &pcEnd, 10);
                // An empty field also becomes 0, because strtoul converts nothing and leaves pcEnd
                // on the next slash, so later fields keep their position.
                au32[i] = ul > 0xFFFFFFFFul ? 0 : static_cast<uint32_t>(ul);
                pc = pcEnd;
                // Steps over trailing text in a field, such as a letter after the digits, to reach
                // the next slash or the end.
                while (*pc != '\0' && *pc != '/')
                    pc++;
            }
            pst->stF.u32Codec = au32[0];
            pst->stF.u32Resolution = au32[1];
            // au32Rest has to fit in the four values left after codec and resolution, as its own
            // size sets the number of bytes copied.
            memcpy(pst->stF.au32Rest, au32 + 2, sizeof(pst->stF.au32Rest));
        } else if (!strBare.empty()) {
            pstrRest->append(strBare).append("\r\n");
        }
        ulPos = ulNext;
    }
    return BP_OK;
}

/* The value of the first attribute named pszName (case-insensitive) of
 * the media description (or the session with -1), nullptr when none. */
const char *Attr(sdp_message_t *pSdp, int s32Media, const char *pszName, int s32From = 0, int *ps32At = nullptr)
{
    // Has no upper bound of its own; the end is the null field name libosip2 returns past the last
    // attribute. Starting at s32From and reporting the hit through ps32At lets a caller walk
    // repeated attributes.
    for (int i = s32From;; i++) {
        const char *pszField = sdp_message_a_att_field_get(pSdp, s32Media, i);
        if (pszField == nullptr)
            return nullptr;
        if (strcasecmp(pszField, pszName) == 0) {
            if (ps32At != nullptr)
                *ps32At = i;
            const char *pszVal = sdp_message_a_att_value_get(pSdp, s32Media, i);
            // An attribute present without a value yields an empty string, so nullptr keeps the
            // single meaning of "not there".
            return pszVal == nullptr ? "" : pszVal;
        }
    }
}

// Picks the stream number, 1 to 3, from the i= text or else from HX-StreamType. An i= line decides
// alone: with an unknown text the result is 1 and the attribute is not looked at. Both comparisons
// are case-sensitive.
uint32_t StreamIndexOf(const char *pszInfo, const char *pszHx)
{
    if (pszInfo != nullptr) {
        if (strcmp(pszInfo, "primary") == 0)
            return 1;
        if (strcmp(pszInfo, "second") == 0)
            return 2;
        if (strcmp(pszInfo, "third") == 0)
            return 3;
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "sdp get i info is invalid which is (%s)!", pszInfo);
        return 1;
    }
    if (pszHx == nullptr) {
        PTM_LOG(BP_LOG_DETAIL, BP_OK, "failed to get HX-StreamType while parse sdp message!");
        return 1;
    }
    // The attribute counts sub streams while the result counts streams, hence SubStream1 is 2.
    // SubStream2 and SubStream3 share 3, the highest index; any other text means the main stream,
    // 1.
    if (strcmp(pszHx, "SubStream1") == 0)
        return 2;
    if (strcmp(pszHx, "SubStream2") == 0 || strcmp(pszHx, "SubStream3") == 0)
        return 3;
    return 1;
}

// Takes the array by reference so that its size comes from the type; a pointer would not compile.
// A null source leaves the target as it was, which suits optional SDP lines.
template <size_t N>
void CopyCString(char (&ac)[N], const char *psz)
{
    if (psz != nullptr)
        (void)BP_snprintf(ac, N, "%s", psz);
}

} // namespace

// Allocates the record that PTM_SDP_Parsing fills. The caller owns it and gives it back through
// PTM_SDP_Parse_Free. The nothrow form turns a failed allocation into BP_E_NOMEM instead of an
// exception.
uint32_t PTM_SDP_Parse_Init(PTM_SDP_INFO_S **ppst)
{
    if (ppst == nullptr)
        return BP_E_PARAM;
    *ppst = new (std::nothrow) PTM_SDP_INFO_S();
    if (*ppst == nullptr) {
        PTM_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to alloc memory of size %u B.",
                static_cast<uint32_t>(sizeof(PTM_SDP_INFO_S)));
        return BP_E_NOMEM;
    }
    return BP_OK;
}

// Accepts nullptr, as delete does nothing with it.
void PTM_SDP_Parse_Free(PTM_SDP_INFO_S *pst)
{
    delete pst;
}

// Fills the record step by step, so after an error it may be partly written and should not be
// used. A t= line, a connection address and a video description with port and protocol are
// required; the other values have fallbacks.
uint32_t PTM_SDP_Parsing(const char *pszSdp, PTM_SDP_INFO_S *pst)
{
    if (pszSdp == nullptr || pst == nullptr)
        return BP_E_PARAM;
    std::string strRest;
    bool bHasF = false;
    // Must run before the library sees the text, and strRest, not pszSdp, is what gets parsed
    // afterwards.
    uint32_t u32Ret = PrePass(pszSdp, &strRest, pst, &bHasF);
    if (u32Ret != BP_OK)
        return u32Ret;
    sdp_message_t *pRaw = nullptr;
    if (sdp_message_init(&pRaw) != 0) {
        PTM_LOG(BP_LOG_ERROR, BP_E_NOMEM, "failed to init sdp message!");
        return BP_E_NOMEM;
    }
    // Takes ownership straight after init, before the first return that would otherwise leak the
    // message.
    std::unique_ptr<sdp_message_t, SdpDel> upSdp(pRaw);
    /* the library's parser looks a few bytes past the terminator of some
     * malformed texts: zeros after it keep those reads inside the buffer */
    strRest.append(16, '\0');
    if (sdp_message_parse(pRaw, strRest.c_str()) != 0) {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "failed to parse sdp string to osip sdp message!");
        return BP_E_GENERAL;
    }
    CopyCString(pst->szSessionName, sdp_message_s_name_get(pRaw));
    CopyCString(pst->szUri, sdp_message_u_uri_get(pRaw));
    const char *pszStart = sdp_message_t_start_time_get(pRaw, 0);
    const char *pszStop = sdp_message_t_stop_time_get(pRaw, 0);
    if (pszStart == nullptr || pszStop == nullptr) {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "sdp get time failed!");
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "failed to get time while parse sdp message!");
        return BP_E_GENERAL;
    }
    pst->u32StartTime = static_cast<uint32_t>(strtoul(pszStart, nullptr, 10));
    pst->u32StopTime = static_cast<uint32_t>(strtoul(pszStop, nullptr, 10));
    // Finds the index of the last media description by probing until the library reports the end;
    // -1 means the offer has none.
    int s32Last = -1;
    while (sdp_message_endof_media(pRaw, s32Last + 1) == 0)
        s32Last++;
    // The session's c= line has priority; the last media description is asked only when the
    // session has none.
    const char *pszConn = sdp_message_c_addr_get(pRaw, -1, 0);
    if (pszConn == nullptr && s32Last >= 0)
        pszConn = sdp_message_c_addr_get(pRaw, s32Last, 0);
    if (pszConn == nullptr && s32Last < 0) {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid of sdp msg, no connection info!");
        return BP_E_GENERAL;
    }
    if (pszConn == nullptr) {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "sdp get connecion info failed!");
        return BP_E_GENERAL;
    }
    CopyCString(pst->szConnAddr, pszConn);
    if (!bHasF)
        PTM_LOG(BP_LOG_DETAIL, BP_OK, "sdp get f info failed.");
    // Attributes are taken from the last media description, whereas the port and protocol below
    // come from the first one named video. With a single m= line both are the same.
    const int s32AttrMedia = s32Last; /* -1: the session's own attributes */
    const char *pszInfo = sdp_message_i_info_get(pRaw, -1);
    if (pszInfo == nullptr && s32Last >= 0)
        pszInfo = sdp_message_i_info_get(pRaw, s32Last);
    pst->u32StreamIndex = StreamIndexOf(pszInfo, Attr(pRaw, s32AttrMedia, "HX-StreamType"));
    pst->u32DownloadSpeed = kSpeedX1;
    int s32At = -1;
    const char *pszSpeed = nullptr;
    // Each round resumes one past the previous hit, so with repeated downloadspeed attributes the
    // last one counts. Values other than 2, 4 and 8 give 51, the same as a missing attribute.
    while ((pszSpeed = Attr(pRaw, s32AttrMedia, "downloadspeed", s32At + 1, &s32At)) != nullptr)
        pst->u32DownloadSpeed = NumIs(pszSpeed, 8) ? 54 : NumIs(pszSpeed, 4) ? 53 : NumIs(pszSpeed, 2) ? 52 : 51;
    int s32Video = -1;
    for (int i = 0; i <= s32Last && s32Video < 0; i++) {
        const char *pszMedia = sdp_message_m_media_get(pRaw, i);
        if (pszMedia != nullptr && strcasecmp(pszMedia, "video") == 0)
            s32Video = i;
    }
    if (s32Video < 0) {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "sdp get media info failed!");
        return BP_E_GENERAL;
    }
    const char *pszPort = sdp_message_m_port_get(pRaw, s32Video);
    if (pszPort == nullptr) {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "sdp get video media port failed! err is %u.", BP_E_GENERAL);
        return BP_E_GENERAL;
    }
    const unsigned long ulPort = strtoul(pszPort, nullptr, 10);
    // A port beyond 16 bits becomes 0 rather than being cut down to some other port: 70000 would
    // otherwise turn into 4464.
    pst->u16VideoPort = static_cast<uint16_t>(ulPort > 0xFFFF ? 0 : ulPort);
    const char *pszProto = sdp_message_m_proto_get(pRaw, s32Video);
    if (pszProto == nullptr) {
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "sdp get video media protocol failed! err is %u.", BP_E_PARAM);
        return BP_E_PARAM;
    }
    // Both spellings of RTP over TCP are accepted, in any letter case. A protocol that is not
    // recognised is treated as RTP over UDP.
    if (strcasecmp(pszProto, "TCP/RTP/AVP") == 0 || strcasecmp(pszProto, "RTP/AVP/TCP") == 0)
        pst->u32Transport = PTM_TRANS_RTP_TCP;
    else if (strcasecmp(pszProto, "TCP") == 0)
        pst->u32Transport = PTM_TRANS_TCP;
    else
        pst->u32Transport = PTM_TRANS_RTP_UDP;
    const char *pszSetup = Attr(pRaw, s32AttrMedia, "setup");
    // A missing setup attribute is kept apart from a value other than "active", because the INVITE
    // path chooses its own default when the offer says nothing.
    pst->u32TcpSetup = pszSetup == nullptr ? PTM_SETUP_NONE
                       : strcmp(pszSetup, "active") == 0 ? PTM_SETUP_ACTIVE
                                                          : PTM_SETUP_OTHER;
    return BP_OK;
}

// Maps the session name to the service type without regard to case. The position in the table is
// the result, so the order of the names must stay in step with the PTM_SRV_ values that callers
// compare it with.
uint32_t PTM_SDP_SrvTypeParse(const PTM_SDP_INFO_S *pst, uint32_t *pu32Srv)
{
    if (pst == nullptr || pu32Srv == nullptr)
        return BP_E_PARAM;
    const char *const apsz[] = {"Play", "Playback", "Download"};
    for (uint32_t i = 0; i < 3; i++) {
        if (strcasecmp(pst->szSessionName, apsz[i]) == 0) {
            *pu32Srv = i;
            return BP_OK;
        }
    }
    PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Pasing Srv Type failed which sessionName is (%s).", pst->szSessionName);
    return BP_E_GENERAL;
}

namespace {

// Starts an outgoing message. The element length is set to 0 so that the elements added afterwards
// begin in an empty message; call it before the first AddU32 or SAI_AddIE.
void MediaHead(SAI_MSG_HEAD_S *pst, uint32_t u32Type)
{
    SAI_CreatMsgHeader(0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 255, u32Type, pst);
    pst->u32IELen = 0;
}

// Appends one 32-bit element and logs a failure, typically so that callers can chain several in
// one condition and stop at the first error.
uint32_t AddU32(uint32_t u32Type, uint32_t u32Val, SAI_MSG_HEAD_S *pst, uint32_t u32Max)
{
    uint32_t u32Ret = SAI_AddIE(u32Type, &u32Val, sizeof(u32Val), u32Max, pst);
    if (u32Ret != BP_OK)
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add IE(%u) to SAI message", u32Type);
    return u32Ret;
}

/* Play: the stream the channel's resolution codes name for the offer's f=. */
uint32_t LiveStreamIndex(const char *pszCode, const PTM_SDP_INFO_S &st, uint32_t *pu32Index)
{
    uint8_t u8Chl = 0, u8Kind = 0, u8DevType = 0, u8Mapping = 0;
    uint32_t u32Ret = PTM_CONF_GetResIDByGBCode(pszCode, &u8Chl, &u8Kind, &u8DevType, &u8Mapping);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get res ID by code %s.", pszCode);
        return u32Ret;
    }
    uint32_t au32Res[4] = {};
    // Channel numbers from the code lookup start at 1 and the resolution table is indexed from 0,
    // so channel 3 reads entry 2. A channel of 0 reads entry 0 instead of wrapping around.
    if ((u32Ret = PTM_GetChlResolutionInfo(u8Chl == 0 ? 0 : u8Chl - 1u, au32Res)) != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get resolution of chl %u.", u8Chl);
        return u32Ret;
    }
    *pu32Index = st.u32StreamIndex;
    // With no first resolution code there is nothing to compare, and the index parsed from i= or
    // HX-StreamType stands.
    if (au32Res[0] == 0)
        return BP_OK;
    // Stream index for each of the four resolution positions; the fourth leads back to stream 1.
    // If the codes are 6, 5, 4, 0, an offer with resolution 5 gets stream 2. An offer without f=
    // has resolution 0, which no compared entry can equal, so it keeps the parsed index.
    const uint32_t au32Index[4] = {1, 2, 3, 1};
    for (uint32_t i = 0; i < 4 && au32Res[i] != 0; i++) {
        if (au32Res[i] == st.stF.u32Resolution) {
            *pu32Index = au32Index[i];
            break;
        }
    }
    return BP_OK;
}

// Decides the TCP role for live video. A configured u8TcpSetup other than 0 overrides the offer: 2
// gives role 0, anything else role 1. With 0 the offer's setup value is passed on, or 1 when it
// had none.
uint32_t LiveTcpRole(const PTM_SDP_INFO_S &st, uint32_t *pu32Role)
{
    CFG_GB_DOMAIN_S stGb{};
    uint32_t u32Ret = PTM_CONF_GetGBBasicInfo(&stGb);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to get GB basic info.");
        return u32Ret;
    }
    if (stGb.u8TcpSetup == 0)
        *pu32Role = st.u32TcpSetup == PTM_SETUP_NONE ? 1 : st.u32TcpSetup;
    else
        *pu32Role = stGb.u8TcpSetup == 2 ? 0 : 1;
    return BP_OK;
}

} // namespace

// Turns an INVITE's SDP into a SAI_MSG_PTM_SDP message. pstOut is not touched until parsing and
// all lookups have succeeded; an error after that point leaves it partly built, so use it only
// when the result is BP_OK.
uint32_t PTM_SDP_InviteGB2SG(const char *pszBody, const char *pszToUser, SAI_MSG_HEAD_S *pstOut, uint32_t u32Max)
{
    if (pszBody == nullptr || pszToUser == nullptr || pstOut == nullptr)
        return BP_E_PARAM;
    PTM_SDP_INFO_S *pRaw = nullptr;
    uint32_t u32Ret = PTM_SDP_Parse_Init(&pRaw);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to init SDP parse.");
        return u32Ret;
    }
    // From here the record is freed on each return. st is only a reference into it and must not
    // outlive this function.
    std::unique_ptr<PTM_SDP_INFO_S, void (*)(PTM_SDP_INFO_S *)> up(pRaw, PTM_SDP_Parse_Free);
    PTM_SDP_INFO_S &st = *pRaw;
    if ((u32Ret = PTM_SDP_Parsing(pszBody, &st)) != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to parsing sdp while proc inivite sip message.");
        return u32Ret;
    }
    uint32_t u32Srv = 0;
    if ((u32Ret = PTM_SDP_SrvTypeParse(&st, &u32Srv)) != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to parsing srv type while proc inivite sip message.");
        return u32Ret;
    }
    if (u32Srv != PTM_SRV_PLAY && u32Srv != PTM_SRV_PLAYBACK && u32Srv != PTM_SRV_DOWNLOAD) {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid srv type while proc inivite sip message.");
        return BP_E_GENERAL;
    }
    // A live request names its device in the To user. For recordings the code is the part of the
    // u= line before the colon, so "34020000001320000001:0" gives the 20 digits; without a colon
    // the whole line is used.
    char szCode[PTM_CODE_LEN] = {};
    if (u32Srv == PTM_SRV_PLAY) {
        CopyCString(szCode, pszToUser);
    } else {
        const char *pcColon = strchr(st.szUri, ':');
        const size_t ulLen = pcColon == nullptr ? strlen(st.szUri) : static_cast<size_t>(pcColon - st.szUri);
        // An overlong code is refused rather than shortened, which could name a different device.
        // The limit leaves one byte of the zeroed buffer free, so the copy stays terminated.
        if (ulLen > PTM_CODE_LEN - 1) {
            PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid len of devCode(%s)", st.szUri);
            return BP_E_GENERAL;
        }
        memcpy(szCode, st.szUri, ulLen);
    }
    PTM_MEDIA_IP_S stIp{};
    stIp.u16Port = st.u16VideoPort;
    // An address that does not convert does not end the request; the element then goes out with
    // the IPv4 family set.
    if (BP_inet_pton(BP_ADDR_FAMILY_IPV4, st.szConnAddr, &stIp.stAddr) != BP_OK)
        stIp.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    uint32_t u32Index = st.u32StreamIndex;
    // Recordings start from role 0 when the offer has no setup. For live video LiveTcpRole below
    // replaces this value, and its default there is 1.
    uint32_t u32Role = st.u32TcpSetup == PTM_SETUP_NONE ? 0 : st.u32TcpSetup;
    if (u32Srv == PTM_SRV_PLAY) {
        if ((u32Ret = LiveStreamIndex(szCode, st, &u32Index)) != BP_OK || (u32Ret = LiveTcpRole(st, &u32Role)) != BP_OK)
            return u32Ret;
    }
    MediaHead(pstOut, SAI_MSG_PTM_SDP);
    if ((u32Ret = AddU32(IE_TYPE_SRV_TYPE, u32Srv, pstOut, u32Max)) != BP_OK)
        return u32Ret;
    if ((u32Ret = SAI_AddIE(IE_TYPE_DEV_CODE, szCode, sizeof(szCode), u32Max, pstOut)) != BP_OK ||
        (u32Ret = SAI_AddIE(IE_TYPE_MEDIA_IP, &stIp, sizeof(stIp), u32Max, pstOut)) != BP_OK ||
        (u32Ret = AddU32(IE_TYPE_TRANS_PROTOCOL, st.u32Transport, pstOut, u32Max)) != BP_OK)
        return u32Ret;
    // Start and end time belong to recordings, the speed to downloads only and the stream index to
    // live video only. A reader of the message must therefore check the service type before asking
    // for these elements.
    if (u32Srv != PTM_SRV_PLAY && ((u32Ret = AddU32(IE_TYPE_START_TIME, st.u32StartTime, pstOut, u32Max)) != BP_OK ||
                                   (u32Ret = AddU32(IE_TYPE_END_TIME, st.u32StopTime, pstOut, u32Max)) != BP_OK))
        return u32Ret;
    if (u32Srv == PTM_SRV_DOWNLOAD && (u32Ret = AddU32(IE_TYPE_SCALE, st.u32DownloadSpeed, pstOut, u32Max)) != BP_OK)
        return u32Ret;
    if ((u32Ret = AddU32(IE_TYPE_SSRC, st.u32Ssrc, pstOut, u32Max)) != BP_OK)
        return u32Ret;
    if (u32Srv == PTM_SRV_PLAY && (u32Ret = AddU32(IE_TYPE_STREAM_INDEX, u32Index, pstOut, u32Max)) != BP_OK)
        return u32Ret;
    return AddU32(IE_TYPE_TCP_SETUP, u32Role, pstOut, u32Max);
}

namespace {

// Reads one element into a variable and logs a failure. T is deduced from the pointer, so passing
// &szCode keeps the whole array type and not just a char.
template <typename T>
uint32_t Field(const SAI_MSG_HEAD_S *pstIn, uint32_t u32Type, T *pst)
{
    uint32_t u32Ret = SAI_ReadIE(pstIn, u32Type, pst);
    if (u32Ret != BP_OK)
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Get SAI Msg IE failed, err[%u].", u32Ret);
    return u32Ret;
}

// Builds the 200 reply with the SDP answer for one of the three services. u32Srv comes from the
// wrappers below and selects the session name, the time line and the file size; the service type
// element must be present but does not choose the form.
uint32_t AnswerSdp(uint32_t u32Srv, const SAI_MSG_HEAD_S *pstIn, SAI_MSG_HEAD_S *pstOut, uint32_t u32Max)
{
    if (pstIn == nullptr || pstOut == nullptr)
        return BP_E_PARAM;
    uint32_t u32SrvIn = 0, u32Trans = 0, u32Ssrc = 0, u32Start = 0, u32Stop = 0, u32Role = 0;
    uint64_t u64Size = 0;
    char szCode[PTM_CODE_LEN] = {};
    PTM_MEDIA_IP_S stIp{};
    uint32_t u32Ret = BP_OK;
    if ((u32Ret = Field(pstIn, IE_TYPE_SRV_TYPE, &u32SrvIn)) != BP_OK ||
        (u32Ret = Field(pstIn, IE_TYPE_DEV_CODE, &szCode)) != BP_OK ||
        (u32Ret = Field(pstIn, IE_TYPE_TRANS_PROTOCOL, &u32Trans)) != BP_OK ||
        (u32Ret = Field(pstIn, IE_TYPE_SSRC, &u32Ssrc)) != BP_OK ||
        (u32Ret = Field(pstIn, IE_TYPE_MEDIA_IP, &stIp)) != BP_OK)
        return u32Ret;
    if (u32Srv != PTM_SRV_PLAY && ((u32Ret = Field(pstIn, IE_TYPE_START_TIME, &u32Start)) != BP_OK ||
                                   (u32Ret = Field(pstIn, IE_TYPE_END_TIME, &u32Stop)) != BP_OK))
        return u32Ret;
    // The file size is mandatory for a download, as it is announced in the a=filesize line.
    if (u32Srv == PTM_SRV_DOWNLOAD && (u32Ret = Field(pstIn, IE_TYPE_FILE_SIZE, &u64Size)) != BP_OK)
        return u32Ret;
    if ((u32Ret = SAI_ReadIE(pstIn, IE_TYPE_TCP_SETUP, &u32Role)) != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Get SAI Msg IE failed.");
        return u32Ret;
    }
    // The code comes out of a message and may fill the array, so the last byte is forced to zero
    // before it is used as a string.
    szCode[sizeof(szCode) - 1] = '\0';
    char szAddr[64] = {};
    // The answer is written with "IN IP4" in both the o= and c= lines, so the address is formatted
    // as IPv4 whatever family the element holds.
    stIp.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    (void)BP_inet_ntop(&stIp.stAddr, szAddr, sizeof(szAddr));
    const char *const apszName[] = {"Play", "Playback", "Download"};
    std::string str = "v=0\r\n";
    str += std::string("o=") + szCode + " 0 0 IN IP4 " + szAddr + "\r\n";
    str += std::string("s=") + apszName[u32Srv] + "\r\n";
    str += std::string("c=IN IP4 ") + szAddr + "\r\n";
    str += u32Srv == PTM_SRV_PLAY ? std::string("t=0 0\r\n")
                                   : "t=" + std::to_string(u32Start) + " " + std::to_string(u32Stop) + "\r\n";
    char szLine[96];
    const uint32_t u32Port = stIp.u16Port;
    if (u32Trans == PTM_TRANS_TCP)
        (void)snprintf(szLine, sizeof(szLine), "m=video %u tcp 96\r\n", u32Port);
    else if (u32Trans == PTM_TRANS_RTP_UDP)
        (void)snprintf(szLine, sizeof(szLine), "m=video %u RTP/AVP 96\r\n", u32Port);
    else
        (void)snprintf(szLine, sizeof(szLine), "m=video %u TCP/RTP/AVP 96\r\n", u32Port);
    str += szLine;
    // Mirrors the else branch above: any transport that is neither plain TCP nor RTP over UDP was
    // written as TCP/RTP/AVP. Only this form carries the setup and connection lines. Keep the two
    // tests in step.
    const bool bRtpTcp = u32Trans != PTM_TRANS_TCP && u32Trans != PTM_TRANS_RTP_UDP;
    if (bRtpTcp && u32Srv == PTM_SRV_PLAY)
        str += "a=rtpmap:96 PS/90000\r\n";
    if (bRtpTcp) {
        (void)snprintf(szLine, sizeof(szLine), "a=setup:%s\r\n", u32Role != 0 ? "active" : "passive");
        str += szLine;
        str += "a=connection:new\r\n";
    }
    str += "a=sendonly\r\n";
    str += "a=rtpmap:96 PS/90000\r\n";
    if (u32Srv == PTM_SRV_DOWNLOAD) {
        (void)snprintf(szLine, sizeof(szLine), "a=filesize:%llu\r\n", static_cast<unsigned long long>(u64Size));
        str += szLine;
    }
    // The SSRC is padded to ten digits, so 200001 is written as 0000200001. Ten digits hold the
    // largest 32-bit value.
    char szY[32];
    (void)snprintf(szY, sizeof(szY), "y=%010u\r\n", u32Ssrc);
    str += szY;
    // Checked before the copy into the fixed szBody, which has no bound of its own.
    if (str.size() > SAI_BODY_MAX) {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_snprintf, possible string too long.");
        return BP_E_GENERAL;
    }
    auto upBody = std::make_unique<SAI_IE_BODY_S>();
    upBody->u8HasBodyType = 1;
    upBody->u16TypeLen = SAI_SetText(upBody->szType, sizeof(upBody->szType), "application");
    upBody->u16SubTypeLen = SAI_SetText(upBody->szSubType, sizeof(upBody->szSubType), "sdp");
    upBody->u32BodyLen = static_cast<uint32_t>(str.size());
    memcpy(upBody->szBody, str.data(), str.size());
    // Takes over the request's header so that the reply keeps its addressing and handle fields.
    // The copied element length describes the elements of pstIn, so it has to be reset before
    // anything is added. pstOut must be a separate buffer.
    memcpy(pstOut, pstIn, sizeof(SAI_MSG_HEAD_S));
    pstOut->u32IELen = 0;
    const SAI_IE_STATUS_LINE_S stStatus = {.u16Status = 200, .au8Res = {}};
    if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_STATUS_LINE, &stStatus, sizeof(stStatus), u32Max, pstOut)) != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add IE(%u) to SAI message", 1u);
        return u32Ret;
    }
    // Adds only the used part of the body record to the message: the fields before szBody, the
    // text and one byte for its terminator. The full structure would waste space up to u32Max.
    const auto u32BodyIe = static_cast<uint32_t>(offsetof(SAI_IE_BODY_S, szBody) + str.size() + 1);
    if ((u32Ret = SAI_AddIE(SAI_IE_TYPE_BODY, upBody.get(), u32BodyIe, u32Max, pstOut)) != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add IE(%u) to SAI message", 12u);
        return u32Ret;
    }
    return BP_OK;
}

} // namespace

uint32_t PTM_SDP_PlaySG2GB(const SAI_MSG_HEAD_S *pstIn, SAI_MSG_HEAD_S *pstOut, uint32_t u32Max)
{
    return AnswerSdp(PTM_SRV_PLAY, pstIn, pstOut, u32Max);
}

uint32_t PTM_SDP_PlaybackSG2GB(const SAI_MSG_HEAD_S *pstIn, SAI_MSG_HEAD_S *pstOut, uint32_t u32Max)
{
    return AnswerSdp(PTM_SRV_PLAYBACK, pstIn, pstOut, u32Max);
}

uint32_t PTM_SDP_DownloadSG2GB(const SAI_MSG_HEAD_S *pstIn, SAI_MSG_HEAD_S *pstOut, uint32_t u32Max)
{
    return AnswerSdp(PTM_SRV_DOWNLOAD, pstIn, pstOut, u32Max);
}

namespace {

// Converts a Scale value to the code of the service. Downloads use 51 to 54. Playback uses the
// position in adScale, so "2.0" gives 10 and "-1" gives 4; an unlisted value gives 9, the position
// of normal speed. Reordering the table changes the codes sent.
uint32_t ScaleCode(uint32_t u32Srv, const char *psz)
{
    if (u32Srv == PTM_SRV_DOWNLOAD)
        return NumIs(psz, 8) ? 54 : NumIs(psz, 4) ? 53 : NumIs(psz, 2) ? 52 : 51;
    const double adScale[] = {-16, -8, -4, -2, -1, -0.5, -0.25, 0.25, 0.5, 1, 2, 4, 8, 16};
    for (uint32_t i = 0; i < 14; i++) {
        if (NumIs(psz, adScale[i]))
            return i;
    }
    return 9;
}

} // namespace

// Reads a MANSRTSP control body and sends on a scale code, a start position or both. Live video
// has no such control and is refused. All text errors return before MediaHead, so pstOut is
// unchanged then.
uint32_t PTM_SDP_CallInfoGB2SG(uint32_t u32Srv, const char *pszBody, SAI_MSG_HEAD_S *pstOut, uint32_t u32Max)
{
    if (pszBody == nullptr || pstOut == nullptr)
        return BP_E_PARAM;
    if (u32Srv != PTM_SRV_PLAYBACK && u32Srv != PTM_SRV_DOWNLOAD) {
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid of srv type(%u) while ptm proc call info msg.", u32Srv);
        return BP_E_PARAM;
    }
    const std::string str(pszBody);
    bool bScale = false, bRange = false;
    uint32_t u32Scale = 0, u32Range = 0;
    // The method is found by searching the whole text, with PLAY tested first.
    if (str.find("PLAY") != std::string::npos) {
        size_t ulAt = str.find("Scale: ");
        if (ulAt != std::string::npos) {
            // Skips the seven characters of "Scale: ". The value ends at the newline, less a
            // preceding carriage return; a value without a line end, or an empty one, is an error.
            ulAt += 7;
            size_t ulEnd = str.find('\n', ulAt);
            if (ulEnd != std::string::npos && ulEnd > ulAt && str[ulEnd - 1] == '\r')
                ulEnd--;
            if (ulEnd == std::string::npos || ulEnd == ulAt) {
                PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find end or end invalid.");
                return BP_E_GENERAL;
            }
            u32Scale = ScaleCode(u32Srv, str.substr(ulAt, std::min<size_t>(ulEnd - ulAt, 15)).c_str());
            bScale = true;
        }
        ulAt = str.find("Range: npt=");
        if (ulAt != std::string::npos) {
            // Skips the eleven characters of "Range: npt=".
            ulAt += 11;
            if (str.find("now", ulAt) != std::string::npos) {
                // A range starting at "now" asks to go on from the current position, so it is sent
                // as the resume code, replacing any Scale value read above, and no start time is
                // sent.
                bScale = true;
                u32Scale = PTM_SCALE_RESUME;
            } else {
                const size_t ulDash = str.find('-', ulAt);
                if (ulDash == std::string::npos) {
                    PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find ntp end char '-'.");
                    return BP_E_GENERAL;
                }
                if (ulDash == ulAt) {
                    PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find end or end invalid.");
                    return BP_E_GENERAL;
                }
                // Only whole seconds are kept: "npt=120.5-" gives 120, as strtoul stops at the
                // point.
                const std::string strV = str.substr(ulAt, std::min<size_t>(ulDash - ulAt, 10));
                u32Range = static_cast<uint32_t>(strtoul(strV.c_str(), nullptr, 10));
                bRange = true;
            }
        }
        PTM_LOG(BP_LOG_DETAIL, BP_OK, "play ctrl parsing sdp %s.", str.c_str());
        PTM_LOG(BP_LOG_DETAIL, BP_OK, "play ctrl parsing (%u, %u) scale(%u) time(%u).", bScale ? 1u : 0u,
                bRange ? 1u : 0u, u32Scale, u32Range);
        if (u32Scale == PTM_SCALE_RESUME)
            bRange = false;
        // A PLAY with neither a scale nor a range carries nothing to act on and is rejected.
        if (!bScale && !bRange)
            return BP_E_GENERAL;
    } else if (str.find("PAUSE") != std::string::npos || str.find("TEARDOWN") != std::string::npos) {
        // Both methods are passed on as the pause code; the message does not tell them apart.
        bScale = true;
        u32Scale = PTM_SCALE_PAUSE;
    } else {
        return BP_E_GENERAL;
    }
    MediaHead(pstOut, SAI_MSG_PTM_PLAY_CTRL);
    uint32_t u32Ret = BP_OK;
    if (bScale && (u32Ret = AddU32(IE_TYPE_SCALE, u32Scale, pstOut, u32Max)) != BP_OK)
        return u32Ret;
    if (bRange && (u32Ret = AddU32(IE_TYPE_RANGE_TIME, u32Range, pstOut, u32Max)) != BP_OK)
        return u32Ret;
    return BP_OK;
}

// Finds the video codec and payload type in an answer. Codec 3 is H.265 and 2 is H.264. The codec
// from f= is applied first and only 5 sets it; a matching rtpmap naming either format then
// overrides it, while one such as PS/90000 leaves it alone.
PTM_SDP_VIDEO_S PTM_SDP_VideoOfAnswer(const std::string &strSdp, uint32_t u32FCodec)
{
    PTM_SDP_VIDEO_S st;
    if (u32FCodec == 5)
        st.u8Codec = 3;
    bool bVideo = false; /* the first m=video line was met */
    std::string strPt;   /* its first format, when it is a payload type */
    for (size_t ulPos = 0; ulPos < strSdp.size();) {
        // find returns npos on the last line without a newline; taking the smaller value turns
        // that into the end of the text.
        const size_t ulEnd = std::min(strSdp.find('\n', ulPos), strSdp.size());
        std::string strLine = strSdp.substr(ulPos, ulEnd - ulPos);
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        ulPos = ulEnd + 1;
        // Only the first complete m=video line is used. One with fewer than three fields is
        // skipped without setting bVideo, so a later line can still serve.
        if (!bVideo && strLine.rfind("m=video ", 0) == 0) {
            /* m=video <port> <proto> <fmt> ... */
            const size_t ulProto = strLine.find(' ', 8);
            const size_t ulFmt = ulProto == std::string::npos ? ulProto : strLine.find(' ', ulProto + 1);
            if (ulFmt == std::string::npos)
                continue;
            bVideo = true;
            // In "m=video 6000 RTP/AVP 96 98" the spaces found are at 12 and 20, and the format is
            // "96". If no space follows, the wrapped length is clipped by substr to the rest of
            // the line.
            const std::string strFmt = strLine.substr(ulFmt + 1, strLine.find(' ', ulFmt + 1) - ulFmt - 1);
            /* no payload type of ours: no rtpmap matches it */
            if (!strFmt.empty() && strFmt.size() <= 3 && strspn(strFmt.c_str(), "0123456789") == strFmt.size() &&
                std::stoul(strFmt) <= 127) {
                strPt = strFmt;
                st.u8VideoPt = static_cast<uint8_t>(std::stoul(strFmt));
            }
        } else if (!strPt.empty() && strLine.rfind("a=rtpmap:" + strPt + " ", 0) == 0) {
            // Ten is the length of "a=rtpmap:" plus the space; with payload type 96 the encoding
            // name starts at offset 12.
            const std::string strName = strLine.substr(10 + strPt.size());
            if (strName.rfind("H265/", 0) == 0 || strName.rfind("H.265/", 0) == 0)
                st.u8Codec = 3;
            else if (strName.rfind("H264/", 0) == 0)
                st.u8Codec = 2;
        }
    }
    return st;
}

#undef PTM_LOG
