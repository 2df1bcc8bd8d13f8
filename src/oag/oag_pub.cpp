/*
 * Keeps the handles and ids of the control and common modules and offers helpers to the code
 * around them: value and text conversions, a rewrite of XML tags, configuration reads, user
 * checks, an address change and the sending of prepared responses. OAG_PUB_ModifyDevIp sends under
 * the control module's handle and id, so OAG_SetCtrlModule has to run before it. Apart from those
 * values and a sequence counter nothing is remembered between calls; results go into the caller's
 * buffers. Return conventions differ: many helpers give a BP code, others a 1/0 flag or the value
 * itself.
 */
#include "src/oag/oag_pub.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_net.h"
#include "src/frame/core_sync.h"
#include "src/frame/core_text.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/oag/oag_mgr.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {
// Zero until the setters run. Each value is atomic by itself, so readers need no lock, but a
// handle and its id are stored one after the other and not as a pair.
std::atomic<uint32_t> g_hCtrl{0};
std::atomic<uint32_t> g_u32CtrlId{0};
std::atomic<uint32_t> g_hCommon{0};
std::atomic<uint32_t> g_u32CommonId{0};
std::atomic<uint32_t> g_u32PubSeq{1}; /* requests sent here on behalf of "oag_ctrl" */

// The position in this table is the enum value handed out, so 8000 gives 0 and 48000 gives 6.
// Reordering or inserting a rate changes the meaning of the values after it.
const uint32_t g_au32Rates[] = {8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};

/* A stored text field as a view, never past its size. */
std::string_view Field(const char *psz, size_t ulSize)
{
    // strnlen lets a field that fills its array without a terminator still give a valid view. The
    // view borrows the field's memory and must not outlive it.
    return {psz, strnlen(psz, ulSize)};
}

/* Appends text to the work buffer of OAG_PUB_DeleteNodeProperty. */
struct XML_OUT_S {
    // The struct only points at the buffer; the caller owns it. ulSize must be at least 1, because
    // Put subtracts the terminator's byte from it.
    char *pcBuf;
    size_t ulSize; /* including the terminator */
    size_t ulUsed;
    bool Put(const char *pc, size_t ulLen)
    {
        // A piece that does not fit is refused whole, so the buffer never holds half of one and
        // its last byte stays free for the terminator.
        if (ulUsed + ulLen > ulSize - 1) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Buff space is not enough.");
            return false;
        }
        memcpy(pcBuf + ulUsed, pc, ulLen);
        ulUsed += ulLen;
        return true;
    }
};

// Gives the index counted from the start of the text, not from ulFrom. SIZE_MAX means not found,
// which includes a start at or past the end; callers must replace it before using it as an index.
size_t FindFrom(const char *pszText, size_t ulLen, size_t ulFrom, char c)
{
    const void *pv = ulFrom < ulLen ? memchr(pszText + ulFrom, c, ulLen - ulFrom) : nullptr;
    return pv == nullptr ? SIZE_MAX : static_cast<size_t>(static_cast<const char *>(pv) - pszText);
}
} // namespace

void OAG_SetCtrlModule(uint32_t hMod, uint32_t u32ModId)
{
    g_hCtrl = hMod;
    g_u32CtrlId = u32ModId;
}

void OAG_SetCommonModule(uint32_t hMod, uint32_t u32ModId)
{
    g_hCommon = hMod;
    g_u32CommonId = u32ModId;
}

uint32_t OAG_Ctrl_GetHandle() { return g_hCtrl; }
uint32_t OAG_Ctrl_GetModId() { return g_u32CtrlId; }
uint32_t OAG_Common_GetHandle() { return g_hCommon; }
uint32_t OAG_Common_GetModId() { return g_u32CommonId; }

// An unknown rate returns BP_E_GENERAL and leaves *pu8Enum as it was, so the caller must check the
// result before using it.
uint32_t OAG_PUB_GetSampleEnumByVal(uint32_t u32Rate, uint8_t *pu8Enum)
{
    if (pu8Enum == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return BP_E_PARAM;
    }
    for (uint8_t i = 0; i < sizeof(g_au32Rates) / sizeof(g_au32Rates[0]); i++) {
        if (g_au32Rates[i] == u32Rate) {
            *pu8Enum = i;
            return BP_OK;
        }
    }
    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Enter default(%u).", u32Rate);
    return BP_E_GENERAL;
}

uint32_t OAG_PUB_GetAudioFormatByPType(uint32_t u32PType, uint32_t *pu32Format)
{
    if (pu32Format == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param");
        return BP_E_PARAM;
    }
    // Payload type 8 becomes format 1 and payload type 0 becomes format 2. Since 0 is a valid
    // input, the error test looks at the result, where 0 marks an unsupported type; no real format
    // may therefore be 0.
    uint32_t u32Format = u32PType == 8 ? 1 : u32PType == 0 ? 2 : 0;
    if (u32Format == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Enter default.u32PayLoadType is %u.", u32PType);
        return BP_E_GENERAL;
    }
    *pu32Format = u32Format;
    return BP_OK;
}

// Gives the index of the first entry equal to the text, case included. Choose u32NotFound outside
// 0 to u32Num - 1, or a miss looks like a hit.
uint32_t OAG_Pub_GetEnumByString(const char *const *ppszTable, uint32_t u32Num, const char *pszText,
                                 uint32_t u32NotFound)
{
    // The first entry is read whatever u32Num says, so a table needs at least one. A null there
    // refuses the whole table, while later nulls are gaps that the loop steps over.
    if (ppszTable == nullptr || ppszTable[0] == nullptr || pszText == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return u32NotFound;
    }
    for (uint32_t i = 0; i < u32Num; i++)
        if (ppszTable[i] != nullptr && strcmp(ppszTable[i], pszText) == 0)
            return i;
    return u32NotFound;
}

// Bits 0 to 12 are set here; the mask for reading below has the same bits plus 13 and 14.
uint32_t OAG_PUB_GetPutCapMask() { return 0x1FFF; }
uint32_t OAG_PUB_GetGetCapMask() { return 0x7FFF; }

// Hands the caller's buffer back so the call can stand inside an expression; a null buffer comes
// back as null. Number 7 gives "IPC7".
char *OAG_PUB_MakeDevCode(uint32_t u32Num, uint32_t u32Size, char *pszBuf)
{
    if (pszBuf != nullptr)
        (void)BP_snprintf(pszBuf, u32Size, "IPC%u", u32Num);
    return pszBuf;
}

// Rewrites the text in place, tag by tag, dropping the namespace prefix from tag names and copying
// no text between tags: "<a:b>x</a:b>" becomes "<b></b>". When the loop stops early, what was
// collected so far still replaces the input and BP_OK is returned.
uint32_t OAG_PUB_DeleteNodeProperty(char *pszXml)
{
    if (pszXml == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input pcXmlBuffer is null.");
        return BP_E_PARAM;
    }
    const size_t ulText = strlen(pszXml);
    const size_t ulL = ulText + 1;
    OAG_LOG(BP_LOG_DETAIL, BP_OK, "buffer is: %s, len: %u.", pszXml, static_cast<uint32_t>(ulL));
    // Work memory is as large as the text with its terminator, so the result fits back into the
    // caller's buffer. It is zeroed, which also clears the tail behind a shorter result.
    std::unique_ptr<char[]> upWork(new (std::nothrow) char[ulL]());
    if (upWork == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc pcXmlBufferTmp memory.");
        return BP_E_NOMEM;
    }
    XML_OUT_S stOut = {upWork.get(), ulL, 0};
    size_t s = 0;
    while (s < ulText) {
        size_t p = FindFrom(pszXml, ulText, s, '<');
        if (p == SIZE_MAX)
            p = s;
        // p is below ulText, so looking at p + 1 reaches the terminator at the furthest.
        if (!stOut.Put(pszXml + p, 1) || pszXml[p + 1] == '\0')
            break;
        if (pszXml[p + 1] == '/') {
            if (!stOut.Put("/", 1))
                break;
            p++;
        }
        size_t gt = FindFrom(pszXml, ulText, s, '>');
        const bool bGt = gt != SIZE_MAX;
        if (!bGt)
            gt = ulText - 1;
        size_t colon = FindFrom(pszXml, ulText, s, ':');
        if (colon == SIZE_MAX)
            colon = p;
        size_t sp = FindFrom(pszXml, ulText, s, ' ');
        if (sp == SIZE_MAX)
            sp = gt;
        // A colon counts as the end of a prefix only before the first space or the closing
        // bracket. In "<b x="c:d">" the space is at 2 and the colon at 7, so copying starts right
        // after the bracket and the attribute stays whole.
        size_t ulStart = colon <= std::min(sp, gt) ? colon + 1 : p + 1;
        if (stOut.ulUsed >= ulL - 1 || !bGt) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
            break;
        }
        if (ulStart <= gt && !stOut.Put(pszXml + ulStart, gt - ulStart + 1))
            break;
        s = gt + 1;
    }
    upWork[std::min(stOut.ulUsed, ulL - 1)] = '\0';
    memcpy(pszXml, upWork.get(), ulL);
    return BP_OK;
}

// Swaps one default password for the other in pszPasswd and returns 1; in every other case it
// returns 0 and leaves the buffer alone. This lets a caller try the second default after the
// first, or the reverse.
uint32_t OAG_Pub_AdaptiveIpcPasswd(const char *pszUser, uint32_t u32CmpLen, uint32_t u32PwdSize, char *pszPasswd)
{
    if (pszUser == nullptr || pszPasswd == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Input Param.");
        return 0;
    }
    OAG_MGR_DEF_CRED_S stCred;
    OAG_Mgr_GetDefaultCred(&stCred);
    std::string_view svUser = Field(stCred.szUser, sizeof(stCred.szUser));
    std::string_view svFirst = Field(stCred.szPasswdA, sizeof(stCred.szPasswdA));
    std::string_view svSecond = Field(stCred.szPasswdB, sizeof(stCred.szPasswdB));
    // A default set with an empty part counts as absent; otherwise an empty password from the
    // caller could match an empty default and be replaced.
    if (svUser.empty() || svFirst.empty() || svSecond.empty())
        return 0;
    /* the default user compared like strncmp over the caller's length */
    if (strncmp(pszUser, std::string(svUser).c_str(), u32CmpLen) != 0)
        return 0;
    // Copied with a bounded length because the caller's buffer may be full without a terminator,
    // which the comparisons below need.
    std::string strPasswd(pszPasswd, strnlen(pszPasswd, u32PwdSize));
    const std::string_view *psvNew = nullptr;
    if (strncmp(strPasswd.c_str(), std::string(svFirst).c_str(), u32PwdSize) == 0)
        psvNew = &svSecond;
    else if (strncmp(strPasswd.c_str(), std::string(svSecond).c_str(), u32PwdSize) == 0)
        psvNew = &svFirst;
    if (psvNew == nullptr)
        return 0;
    (void)BP_snprintf(pszPasswd, u32PwdSize, "%.*s", static_cast<int>(psvNew->size()), psvNew->data());
    return 1;
}

// Buffers under 64 bytes are refused before the configuration is read, so the name is left
// untouched in that case.
uint32_t OAG_PUB_GetDevName(uint32_t u32Size, char *pszName)
{
    if (pszName == nullptr || u32Size < 64) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalied param, name len is %u", u32Size);
        return BP_E_PARAM;
    }
    CFG_DEV_BASIC_S stBasic = {};
    uint32_t u32Ret = Cfg_Get(CFG_DEV_BASIC_CMD, &stBasic);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Get dev basic cfg info fail(cmd:%d)", static_cast<int>(CFG_DEV_BASIC_CMD));
        return u32Ret;
    }
    std::string_view sv = Field(stBasic.szDevName, sizeof(stBasic.szDevName));
    (void)BP_snprintf(pszName, u32Size, "%.*s", static_cast<int>(sv.size()), sv.data());
    return BP_OK;
}

// A failed read answers 1, so the caller cannot tell it from a configuration whose second address
// is really removed.
uint32_t OAG_PUB_GetConfigNetFlag()
{
    NET_NETWORK_EX_S stEx = {};
    if (Cfg_Get(CFG_NETWORK_EX_CMD, &stEx) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get config net flag.");
        return 1;
    }
    return stEx.bSecondIpRemoved;
}

uint32_t OAG_PUB_GetDevPortInfo(CFG_PORT_S *pstPort)
{
    if (pstPort == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NULL, "Null point.");
        return BP_E_NULL;
    }
    uint32_t u32Ret = Cfg_Get(CFG_PORT_CMD, pstPort);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get port.");
    return u32Ret;
}

// Answers 1 for allowed and 0 for refused, not a BP code; a null user is refused as well.
uint32_t OAG_PUB_CheckConfigAuth(const char *pszUser)
{
    if (pszUser == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "pcUser is NULL");
        return 0;
    }
    if (USER_CheckChannelAuth(pszUser, 0, 0) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "Failed to check auth, user is %s", pszUser);
        return 0;
    }
    return 1;
}

// The stored password is encoded and compared with the caller's cipher, so nothing is decoded
// here. pszCipher must come from the same encoding as CORE_Text2Cipher to match.
uint32_t OAG_PUB_ModDevAddr_CheckAuth(const char *pszUser, const char *pszCipher)
{
    if (pszUser == nullptr || pszCipher == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return BP_E_PARAM;
    }
    char szPasswd[21] = {};
    uint32_t u32Ret = USER_GetUserPasswd(pszUser, sizeof(szPasswd), szPasswd, 0, nullptr, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get passwd, user is %s.", pszUser);
        return u32Ret;
    }
    char szCipher[64] = {};
    u32Ret = CORE_Text2Cipher(szPasswd, static_cast<uint32_t>(strlen(szPasswd)), sizeof(szCipher), szCipher);
    // Cleared ahead of the result check so that the failure return passes through it too.
    memset(szPasswd, 0, sizeof(szPasswd));
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode passwd, user is %s.", pszUser);
        return u32Ret;
    }
    if (strcmp(szCipher, pszCipher) != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Check auth fail.");
        return BP_E_GENERAL;
    }
    return BP_OK;
}

// Blocks the calling thread while the "net" module answers, with a wait of 5 seconds given to the
// request. A result other than BP_OK may come from building, sending or the module's own status.
uint32_t OAG_PUB_ModifyDevIp(const char *pszUser, const VMP_RES_CODE_S *pstNic, const OAG_PUB_NIC_SET_S *pstSet)
{
    if (pszUser == nullptr || pstNic == nullptr || pstSet == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return BP_E_PARAM;
    }
    const uint32_t hCtrl = OAG_Ctrl_GetHandle();
    VMP_OBJ_PTR<VMP_SET_NIC_INFO_MSG_S> pstObj(VMP_CreateSetNicInfoMsg(OAG_Ctrl_GetModId(), nullptr, nullptr));
    if (pstObj == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to create set nic info vmp.");
        return BP_E_NULL;
    }
    // Marked before encoding, since the IPv4 body is fetched and filled in only after the request
    // has been encoded.
    pstObj->stIpv4.u32Present = 1;
    if (VMP_Encode_Req(pstObj.get()) != BP_OK) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        OAG_LOG(BP_LOG_ERROR, BP_E_NULL, "Encode req fail.");
        return BP_E_NULL;
    }
    VMP_USER_LOG_INFO_S *pstUser = pstObj->stUserLog.Body();
    (void)BP_snprintf(pstUser->szUserName, sizeof(pstUser->szUserName), "%s", pszUser);
    pstUser->u32LoginID = 0xFFFFFFFF;
    *pstObj->stResCode.Body() = *pstNic;
    // The block is reset first so that members not assigned below carry their default values
    // instead of leftovers.
    VMP_NIC_ADDR_S *pstAddr = pstObj->stIpv4.Body();
    *pstAddr = VMP_NIC_ADDR_S{};
    pstAddr->stAddr = pstSet->stAddr;
    pstAddr->u32Mask = pstSet->u32Mask;
    pstAddr->stGateway = pstSet->stGateway;
    BP_MSG_HEAD_S *pstRsp = nullptr;
    CORE_SYNC_STEP_E eStep = CORE_SYNC_ANSWERED;
    uint32_t u32Ret = CORE_SyncAsk({.hMod = hCtrl, .u32SrcModId = OAG_Ctrl_GetModId(), .pszDst = "net",
                                    .u16Command = VMP_MSG_SET_NIC_INFO,
                                    .pfnSeq = [] { return g_u32PubSeq.fetch_add(1); }, .u32WaitSec = 5},
                                   pstObj.get(), &pstRsp, &eStep);
    // The step separates a destination that could not be found from other failures; both return
    // before pstRsp is touched.
    if (eStep == CORE_SYNC_NO_MODULE) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get module id.");
        return u32Ret;
    }
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send message.");
        return u32Ret;
    }
    // The status is taken out before the reply is freed, and freeing it is this function's duty.
    u32Ret = pstRsp->u16Status;
    BP_FreeMsgData(pstRsp);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "VMP response error.");
    return u32Ret;
}

// pstObj must already hold a response message, as it is used without a check. The response is
// freed whether or not sending worked, and a send failure is only logged, so BP_OK does not prove
// delivery.
uint32_t OAG_PUB_SendOwnRsp(uint32_t hMod, VMP_MSG_OBJ_S *pstObj, uint32_t u32Status)
{
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    pstRsp->u8Type = u32Status != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = static_cast<uint16_t>(u32Status);
    uint32_t u32Ret = BP_SendRespMsg(hMod, pstRsp);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response msg, err is: %u.", u32Ret);
    BP_FreeMsgData(pstRsp);
    // Cleared so that the object no longer points at the freed message.
    pstObj->pstRspMsg = nullptr;
    return BP_OK;
}
