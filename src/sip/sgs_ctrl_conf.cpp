/*
 * sgs_ctrl: the client messages that read and change the device side's
 * settings (610, 611) and the recorder's own SIP settings of the camera
 * side (623, 624), and the camera side's answer to a port change (11017).
 * Everything here runs in sgs_ctrl's platform context.
 */
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/drv/drv.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_res.h"
#include "src/frame/user_func.h"
#include "src/rm/rm_cfg.h"
#include "src/sip/ptm.h"
#include "src/sip/sgs_main.h"

// Serves the clients' reads and changes of the stored SIP settings. A change is decoded,
// authorised and logged, then checked and saved; the saves read the old record first, so that
// differences can be raised as events. A read sizes and encodes the answer before filling it. A
// port change outlives its handler: the client's answer is parked in g_lstCtrlCB under the
// sequence number of the notify request until the camera side replies or a timer expires. The list
// has no lock and relies on all its users running in one platform context.
#define SGS_E_CONFLICT 50242u
#define SGS_E_SAVE 50202u
#define SGS_E_READ 50201u
#define SGS_E_ENCODE 50102u
// Upper bound of parked answers; at the limit a further port change is refused before anything is
// sent to the camera side.
#define SGS_CTRL_CB_MAX 100u
// The client waits at most 20 seconds for the result of a port change, after which TimeOutProc
// answers with BP_E_TIMEOUT.
#define SGS_CTRL_NOTIFY_WAIT_MS 20000u

namespace {

/* A set-SIP request whose answer waits for the camera side. */
struct CTRL_CB_S {
    uint32_t u32Index;
    // The port to write back to the store when the camera side refuses the new one.
    uint16_t u16OldPort;
    // Must be unregistered when the camera side answers first, or it would still fire for a block
    // that is gone.
    uint32_t u32Timer;
    uint32_t u32Seq;          /* of the 11017 request: the search key */
    // Owned by the block while it is in the list: whoever removes the block has to free this
    // message, after sending it where an answer is due.
    BP_MSG_HEAD_S *pstRsp;    /* the client's parked answer */
    // Kept here because the timer callback receives just the sequence number, yet needs the handle
    // to send the answer.
    uint32_t hMod;
};
std::list<CTRL_CB_S> g_lstCtrlCB;

// Upper limit of the camera channel numbers, which run from 1 with the local channels first and
// the IPC channels after them, as ChannelOfKey computes.
uint32_t CamNum()
{
    return DEV_GET_DCHANN_NUM() + DEV_GET_ACHANN_NUM();
}
uint32_t AlarmInNum()
{
    // Eight inputs are reserved for each DCHANN channel besides the device's own. With 4 own
    // inputs and 16 such channels the limit is 4 + 8 * 16 = 132.
    return DEV_GET_ALARM_IN_NUM() + 8 * DEV_GET_DCHANN_NUM();
}
uint32_t AudioOutNum()
{
    return DEV_GET_DCHANN_NUM();
}

/* Sends the prepared answer: type 2 status 0, or type 3 with the code. */
uint32_t Answer(uint32_t hMod, BP_MSG_HEAD_S *pstRsp, uint32_t u32Ret)
{
    // The message is used up by this function, since it is freed even when the send fails. The
    // status field has 16 bits, which the codes defined above fit: 50242 is below 65536.
    pstRsp->u8Type = u32Ret == BP_OK ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    pstRsp->u16Status = static_cast<uint16_t>(u32Ret);
    const uint32_t u32Send = BP_SendRespMsg(hMod, pstRsp);
    BP_FreeMsgData(pstRsp);
    return u32Send;
}

// pvMod must be the module's CORE_MOD_S; it is cast without a check.
uint32_t ModHandle(void *pvMod)
{
    return static_cast<CORE_MOD_S *>(pvMod)->hModHandle;
}

// Bounds the read at GB_CODE_LEN, so a code that fills its field without a terminator can still be
// compared and logged.
std::string Code48(const char *psz)
{
    return std::string(psz, strnlen(psz, GB_CODE_LEN));
}

// Copies between fixed text fields of different sizes. The source needs no terminator, the result
// has one, and a text longer than ulCap - 1 is cut. Clearing the whole target first leaves no old
// bytes behind the text. ulCap must be at least 1.
void CopyText(char *pszDst, size_t ulCap, const char *pszSrc, size_t ulSrcCap)
{
    memset(pszDst, 0, ulCap);
    const size_t ulLen = strnlen(pszSrc, ulSrcCap);
    memcpy(pszDst, pszSrc, ulLen < ulCap - 1 ? ulLen : ulCap - 1);
}

// Raises one configuration event. u32Bits tells what changed; the two codes are given for a
// changed item and are null for changes of the device as a whole, which leaves those fields empty.
uint32_t RaiseConf(uint32_t hMod, const VMP_RES_CODE_S &stRes, uint32_t u32Bits, const char *pszOld,
                   const char *pszNew)
{
    SGS_GB_CONF_NOTIFY_INFO_S st{};
    st.stResCode = stRes;
    st.u32Bits = u32Bits;
    if (pszOld != nullptr)
        CopyText(st.szOldCode, sizeof(st.szOldCode), pszOld, GB_CODE_LEN);
    if (pszNew != nullptr)
        CopyText(st.szNewCode, sizeof(st.szNewCode), pszNew, GB_CODE_LEN);
    return PTM_SendGbConfEvent(hMod, &st);
}

// The resource code used in events that concern the device itself and not one of its channels or
// inputs.
VMP_RES_CODE_S DeviceRes()
{
    VMP_RES_CODE_S st{};
    st.u8ResType = 16;
    return st;
}

/* The channel a camera item's key names (1 to the camera count), 0 for
 * none: the channel number of a full resource code or of a key that holds
 * the channel alone, else the channel of its device type and mapping. */
uint32_t ChannelOfKey(const VMP_RES_CODE_S &stKey)
{
    // With 4 local and 8 IPC channels, an IPC key with mapping index 3 gives channel 4 + 3 = 7.
    // Index 9 gives 13, which is above the 12 cameras, so the result is 0. A channel number in the
    // key takes precedence over the mapping.
    uint32_t u32Chl = stKey.u8ChlID;
    if (u32Chl == 0 && stKey.u8MappingChlIndex != 0) {
        if (stKey.u8DevType == CORE_DEV_TYPE_LOCAL)
            u32Chl = stKey.u8MappingChlIndex;
        else if (stKey.u8DevType == CORE_DEV_TYPE_IPC)
            u32Chl = DEV_GET_ACHANN_NUM() + stKey.u8MappingChlIndex;
    }
    return u32Chl <= CamNum() ? u32Chl : 0;
}

/* Every camera item names a channel of its own: an item written where no
 * reader looks for it would be lost without a word. */
uint32_t CamItemsValid(const VMP_SET_GB_INFO_MSG_S &stMsg)
{
    // One element more than there are cameras, because the channel numbers index it directly from
    // 1.
    std::vector<bool> vecSeen(CamNum() + 1, false);
    for (uint32_t i = 0; i < stMsg.stCameraCodes.Count(); i++) {
        VMP_RES_CODE_S stKey{};
        memcpy(&stKey, stMsg.stCameraCodes.At(i)->au8Key, sizeof(stKey));
        const uint32_t u32Chl = ChannelOfKey(stKey);
        if (u32Chl == 0 || vecSeen[u32Chl]) {
            SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Camera item %u names %s channel (%u).", i + 1,
                    u32Chl == 0 ? "no" : "an already named", u32Chl);
            return BP_E_PARAM;
        }
        vecSeen[u32Chl] = true;
    }
    return BP_OK;
}

/* A kind's stored list, at most u32Num entries; a kind never written is empty. */
template <typename T>
uint32_t ReadList(uint16_t u16Kind, uint32_t u32Num, std::vector<T> *pvec)
{
    // The vector is sized to the full capacity first, since the configuration call writes straight
    // into its storage.
    pvec->assign(u32Num, T{});
    if (u32Num == 0)
        return BP_OK;
    // u16Num goes in as the capacity and is used afterwards as the number of entries found, to
    // which the vector is then cut.
    GB_CODE_LIST_QUERY_S stQ = {u16Kind, static_cast<uint16_t>(u32Num), pvec->data()};
    const uint32_t u32Ret = Cfg_Get(CFG_GB_CODE_LIST_CMD, &stQ);
    // A missing record is a normal state of a device that was never configured, so callers see an
    // empty list and no error.
    if (u32Ret == CFG_E_NOREC) {
        pvec->clear();
        return BP_OK;
    }
    if (u32Ret != BP_OK)
        return u32Ret;
    pvec->resize(stQ.u16Num);
    return BP_OK;
}

// Writes the given entries as the list of their kind. An empty vector is passed as a null pointer
// with count 0. The count is narrowed to 16 bits, so a list must stay below 65536 entries.
template <typename T>
uint32_t WriteList(uint16_t u16Kind, std::vector<T> &vec)
{
    GB_CODE_LIST_QUERY_S stQ = {u16Kind, static_cast<uint16_t>(vec.size()), vec.empty() ? nullptr : vec.data()};
    return Cfg_Set(CFG_GB_CODE_LIST_CMD, &stQ);
}

/* A code held by a camera attached to a channel conflicts. */
bool __SGS_CTRL_IsDigitalIDConflicted(const char *pszCode)
{
    // A null code counts as a conflict, so that a caller refuses it.
    if (pszCode == nullptr)
        return true;
    CFG_IPC_INFO_S stIpc{};
    CopyText(stIpc.szResId, sizeof(stIpc.szResId), pszCode, GB_CODE_LEN);
    const uint32_t u32Ret = Cfg_Get(CFG_IPC_BY_CODE_CMD, &stIpc);
    if (u32Ret == BP_OK) {
        SGS_LOG(BP_LOG_ERROR, SGS_E_CONFLICT, "Code %s conflicted with digital channel(%u).", pszCode,
                stIpc.stResCode.u8MappingChlIndex);
        return true;
    }
    // Just these two codes mean that no camera holds the code. Any other failure leaves the
    // question open and is reported as a conflict, so a change is refused when it cannot be
    // checked.
    if (u32Ret == 50100 || u32Ret == CFG_E_NOREC)
        return false;
    SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get.err is %u", u32Ret);
    return true;
}

/* Uniqueness of codes by a 128-bucket hash of their last two characters. */
class CodeHash {
public:
    // Adds a code, or returns SGS_E_CONFLICT if the same text was added before. Empty codes are
    // skipped, so that several items without a code can stand side by side.
    uint32_t Add(const char *psz)
    {
        const std::string str = Code48(psz);
        if (str.empty())
            return BP_OK;
        const uint8_t u8Last = static_cast<uint8_t>(str.back());
        const uint8_t u8Prev = str.size() > 1 ? static_cast<uint8_t>(str[str.size() - 2]) : 0;
        // Three bits of the last character but one and four bits of the last give an index from 0
        // to 127. For a code ending in "45", 0x34 gives 4 and 0x35 gives 5, so the bucket is 0x45,
        // or 69. Endings such as "01" and "81" share a bucket, which is why the chain is compared
        // in full.
        std::vector<std::string> &vecChain = m_avecBuckets[((u8Prev & 7u) << 4) | (u8Last & 0xFu)];
        for (const std::string &strOld : vecChain) {
            if (strOld == str) {
                SGS_LOG(BP_LOG_ERROR, SGS_E_CONFLICT, "Res code %s repeated.", str.c_str());
                SGS_LOG(BP_LOG_ERROR, SGS_E_CONFLICT, "Failed to fill hash node.Err code:%u", SGS_E_CONFLICT);
                return SGS_E_CONFLICT;
            }
        }
        vecChain.push_back(str);
        return BP_OK;
    }

private:
    // The array size must match the seven index bits used in Add.
    std::vector<std::string> m_avecBuckets[128];
};

// Checks a whole request before its lists are written: item counts and camera keys first, then
// that the server code, the recorder's own domain code and the codes of all three lists differ
// from each other. Lists left out of the request are not compared with their stored codes.
uint32_t __SGS_CTRL_IsSetGBInfoValid(const VMP_SET_GB_INFO_MSG_S &stMsg)
{
    const VMP_GB_BASIC_INFO_S &stBasic = *stMsg.stBasicInfo.Body();
    /* More items than the device has inputs would be written as they come. */
    if (stMsg.stAlarmInCodes.Count() > AlarmInNum()) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Alarm input num in config %u over the set number %u.", AlarmInNum(),
                stMsg.stAlarmInCodes.Count());
        return BP_E_PARAM;
    }
    // Camera keys are checked here only when the count fits. An empty list leaves the stored
    // cameras alone, and a list of any other length is refused by __SGS_CTRL_SaveGBCamList before
    // it writes.
    if (stMsg.stCameraCodes.Count() == CamNum() && CamItemsValid(stMsg) != BP_OK)
        return BP_E_PARAM;
    char szServer[GB_CODE_LEN] = {};
    CopyText(szServer, sizeof(szServer), stBasic.szGbCode, sizeof(stBasic.szGbCode));
    if (__SGS_CTRL_IsDigitalIDConflicted(szServer)) {
        SGS_LOG(BP_LOG_ERROR, SGS_E_CONFLICT, "Code %s conflicted.", szServer);
        return SGS_E_CONFLICT;
    }
    CFG_SIP_S stSip{};
    uint32_t u32Ret = Cfg_Get(CFG_SIP_CMD, &stSip);
    if (u32Ret != BP_OK)
        return u32Ret;
    CodeHash stHash;
    // The recorder's own domain code goes in first, so a server, camera, alarm or audio code equal
    // to it is found as a repetition.
    u32Ret = stHash.Add(stSip.szLocalDomain);
    if (u32Ret == BP_OK)
        u32Ret = stHash.Add(szServer);
    // The loop conditions test u32Ret, so the first conflict ends this loop and skips the ones
    // after it.
    for (uint32_t i = 0; u32Ret == BP_OK && i < stMsg.stCameraCodes.Count(); i++)
        u32Ret = stHash.Add(stMsg.stCameraCodes.At(i)->szGbCode);
    for (uint32_t i = 0; u32Ret == BP_OK && i < stMsg.stAlarmInCodes.Count(); i++)
        u32Ret = stHash.Add(stMsg.stAlarmInCodes.At(i)->szGbCode);
    for (uint32_t i = 0; u32Ret == BP_OK && i < stMsg.stIpcCodes.Count(); i++)
        u32Ret = stHash.Add(stMsg.stIpcCodes.At(i)->szGbCode);
    return u32Ret;
}

// Replaces the stored camera list and raises an event for each channel whose code or position
// changed. The list must cover all cameras, because the write replaces it as a whole.
uint32_t __SGS_CTRL_SaveGBCamList(uint32_t hMod, const VMP_SET_GB_INFO_MSG_S &stMsg)
{
    const uint32_t u32Num = stMsg.stCameraCodes.Count();
    if (u32Num != CamNum()) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Camera num in config %u not equal to the set number %hu.", CamNum(),
                static_cast<uint16_t>(u32Num));
        return BP_E_PARAM;
    }
    std::vector<GB_CAM_CODE_S> vecOld;
    // The old list has to be read before the write, as it is the only source for the comparison
    // below.
    uint32_t u32Ret = ReadList(GB_CODE_KIND_CAMERA, CamNum(), &vecOld);
    if (u32Ret != BP_OK)
        return u32Ret;
    std::vector<GB_CAM_CODE_S> vecNew(u32Num);
    for (uint32_t i = 0; i < u32Num; i++) {
        // The item is read by byte offset: key at 0, option at 9, code at 12, latitude at 60 and
        // longitude at 68. SGS_CTRL_GetGBInfoProc writes the same offsets, so both must change
        // together.
        const auto *pu8 = reinterpret_cast<const uint8_t *>(stMsg.stCameraCodes.At(i));
        GB_CAM_CODE_S &st = vecNew[i];
        /* stored under the key the readers look up, whatever form the
         * client gave (CamItemsValid made sure it names a channel) */
        VMP_RES_CODE_S stKey{};
        memcpy(&stKey, pu8, sizeof(stKey));
        // Only the channel number is kept of the key; the other members stay zero.
        st.stResCode.u8ChlID = static_cast<uint8_t>(ChannelOfKey(stKey));
        st.u8Option = pu8[9];
        CopyText(st.szCode, sizeof(st.szCode), reinterpret_cast<const char *>(pu8 + 12), GB_CODE_LEN);
        // The doubles are copied bytewise because offsets 60 and 68 are not multiples of eight, so
        // they may not be aligned in the message.
        memcpy(&st.dLatitude, pu8 + 60, sizeof(double));
        memcpy(&st.dLongitude, pu8 + 68, sizeof(double));
    }
    if ((u32Ret = WriteList(GB_CODE_KIND_CAMERA, vecNew)) != BP_OK)
        return u32Ret;
    uint32_t u32EvRet = BP_OK;
    for (const GB_CAM_CODE_S &stOld : vecOld) {
        for (const GB_CAM_CODE_S &stNew : vecNew) {
            // Old and new entries are paired by channel number, not by position, so a client may
            // send the channels in any order. A channel without a stored entry raises no event.
            if (stNew.stResCode.u8ChlID != stOld.stResCode.u8ChlID)
                continue;
            uint32_t u32Bits = 0;
            // Coordinates are compared with a tolerance of 1e-11, so that tiny rounding
            // differences do not raise a position event.
            if (std::fabs(stNew.dLongitude - stOld.dLongitude) >= 1e-11 ||
                std::fabs(stNew.dLatitude - stOld.dLatitude) >= 1e-11)
                u32Bits |= SGS_CONF_POSITION;
            if (strncmp(stNew.szCode, stOld.szCode, GB_CODE_LEN) != 0)
                u32Bits |= SGS_CONF_CODE;
            if (u32Bits == 0)
                continue;
            SGS_LOG(BP_LOG_DETAIL, 0, "Cam(%u) info notify:%u.Dev code old(%s),New(%s).", stOld.stResCode.u8ChlID,
                    u32Bits, Code48(stOld.szCode).c_str(), Code48(stNew.szCode).c_str());
            // The list is already stored here. A failed event can therefore make the request fail
            // although the new codes are in force.
            u32EvRet = RaiseConf(hMod, stOld.stResCode, u32Bits, stOld.szCode, stNew.szCode);
            if (u32EvRet != BP_OK)
                SGS_LOG(BP_LOG_ERROR, u32EvRet, "Failed to send confige notify msg. err is %u.", u32EvRet);
        }
    }
    return u32EvRet;
}

// Replaces the stored alarm input list. Unlike cameras, fewer items than the device has inputs are
// accepted; the upper limit was checked in __SGS_CTRL_IsSetGBInfoValid.
uint32_t __SGS_CTRL_SaveGBAlarmInputList(uint32_t hMod, const VMP_SET_GB_INFO_MSG_S &stMsg)
{
    if (AlarmInNum() == 0) {
        SGS_LOG(BP_LOG_NOTICE, 0, "There is no alarm in dev.");
        return BP_OK;
    }
    std::vector<GB_ALARM_IN_CODE_S> vecOld;
    uint32_t u32Ret = ReadList(GB_CODE_KIND_ALARM_IN, AlarmInNum(), &vecOld);
    if (u32Ret != BP_OK)
        return u32Ret;
    std::vector<GB_ALARM_IN_CODE_S> vecNew(stMsg.stAlarmInCodes.Count());
    for (uint32_t i = 0; i < vecNew.size(); i++) {
        // In an alarm item the option is at offset 8 and the code at 16, unlike in a camera item.
        const auto *pu8 = reinterpret_cast<const uint8_t *>(stMsg.stAlarmInCodes.At(i));
        VMP_RES_CODE_S stRes{};
        memcpy(&stRes, pu8, sizeof(stRes));
        // The key is brought into the stored form first, so that it can be compared with the
        // stored entries below.
        vecNew[i].stResCode = SIP_GbEntryKey(GB_CODE_KIND_ALARM_IN, stRes);
        vecNew[i].u8Option = pu8[8];
        CopyText(vecNew[i].szCode, GB_CODE_LEN, reinterpret_cast<const char *>(pu8 + 16), GB_CODE_LEN);
    }
    if ((u32Ret = WriteList(GB_CODE_KIND_ALARM_IN, vecNew)) != BP_OK)
        return u32Ret;
    uint32_t u32EvRet = BP_OK;
    for (const GB_ALARM_IN_CODE_S &stOld : vecOld) {
        for (const GB_ALARM_IN_CODE_S &stNew : vecNew) {
            // An alarm input is identified by channel, mapping index and device type together, so
            // all three must match before its code is compared.
            if (stNew.stResCode.u8ChlID != stOld.stResCode.u8ChlID ||
                stNew.stResCode.u8MappingChlIndex != stOld.stResCode.u8MappingChlIndex ||
                stNew.stResCode.u8DevType != stOld.stResCode.u8DevType ||
                strncmp(stNew.szCode, stOld.szCode, GB_CODE_LEN) == 0)
                continue;
            u32EvRet = RaiseConf(hMod, stOld.stResCode, SGS_CONF_CODE, stOld.szCode, stNew.szCode);
            if (u32EvRet != BP_OK)
                SGS_LOG(BP_LOG_ERROR, u32EvRet, "Failed to send confige notify msg. err is %u.", u32EvRet);
        }
    }
    return u32EvRet;
}

// Replaces the stored audio output list, which must have exactly one item for each output. The
// client's resource code is stored as it came, and events are matched by channel number alone.
uint32_t __SGS_CTRL_SaveGBAudioOutPutList(uint32_t hMod, const VMP_SET_GB_INFO_MSG_S &stMsg)
{
    if (AudioOutNum() == 0) {
        SGS_LOG(BP_LOG_NOTICE, 0, "There is no audio output in dev.");
        return BP_OK;
    }
    const uint32_t u32Num = stMsg.stIpcCodes.Count();
    if (u32Num != AudioOutNum()) {
        SGS_LOG(BP_LOG_WARN, BP_E_PARAM, "Audio output num in config %u not equal to the set number %hu.",
                AudioOutNum(), static_cast<uint16_t>(u32Num));
        return BP_E_PARAM;
    }
    std::vector<GB_AUDIO_OUT_CODE_S> vecOld;
    uint32_t u32Ret = ReadList(GB_CODE_KIND_AUDIO_OUT, AudioOutNum(), &vecOld);
    if (u32Ret != BP_OK)
        return u32Ret;
    std::vector<GB_AUDIO_OUT_CODE_S> vecNew(u32Num);
    for (uint32_t i = 0; i < u32Num; i++) {
        // An audio item has no option byte: the code follows at offset 8.
        const auto *pu8 = reinterpret_cast<const uint8_t *>(stMsg.stIpcCodes.At(i));
        memcpy(&vecNew[i].stResCode, pu8, sizeof(VMP_RES_CODE_S));
        CopyText(vecNew[i].szCode, GB_CODE_LEN, reinterpret_cast<const char *>(pu8 + 8), GB_CODE_LEN);
    }
    if ((u32Ret = WriteList(GB_CODE_KIND_AUDIO_OUT, vecNew)) != BP_OK)
        return u32Ret;
    uint32_t u32EvRet = BP_OK;
    for (const GB_AUDIO_OUT_CODE_S &stOld : vecOld) {
        for (const GB_AUDIO_OUT_CODE_S &stNew : vecNew) {
            if (stNew.stResCode.u8ChlID != stOld.stResCode.u8ChlID ||
                strncmp(stNew.szCode, stOld.szCode, GB_CODE_LEN) == 0)
                continue;
            u32EvRet = RaiseConf(hMod, stOld.stResCode, SGS_CONF_CODE, stOld.szCode, stNew.szCode);
            if (u32EvRet != BP_OK)
                SGS_LOG(BP_LOG_ERROR, u32EvRet, "Failed to send confige notify msg.");
        }
    }
    return u32EvRet;
}

/* The request's basic information laid over the stored record: the bytes
 * 610 does not carry (the recorder's SIP port and ID among them) stay. */
void MergeBasic(const VMP_GB_BASIC_INFO_S &stIe, const CFG_GB_DOMAIN_S &stOld, CFG_GB_DOMAIN_S *pstNew)
{
    *pstNew = stOld;
    // The flags are, in order, enable, lost keepalives, TCP setup and TCP mode.
    // SGS_CTRL_GetGBInfoProc fills them in the same order.
    pstNew->u8Enable = stIe.au8Flags[0];
    pstNew->u8KeepAliveLost = stIe.au8Flags[1];
    pstNew->u8TcpSetup = stIe.au8Flags[2];
    pstNew->u8TcpMode = stIe.au8Flags[3];
    pstNew->u32Expires = stIe.u32Value;
    pstNew->stServerAddr = stIe.stAddr;
    // The first of the two port fields carries the keepalive interval; the server port is in the
    // second.
    pstNew->u16KeepAlive = stIe.au16Port[0];
    pstNew->u16ServerPort = stIe.au16Port[1];
    CopyText(pstNew->szServerId, sizeof(pstNew->szServerId), stIe.szGbCode, sizeof(stIe.szGbCode));
    CopyText(pstNew->szServerDomain, sizeof(pstNew->szServerDomain), stIe.szText1, sizeof(stIe.szText1));
    CopyText(pstNew->szCivilCode, sizeof(pstNew->szCivilCode), stIe.szText2, sizeof(stIe.szText2));
    CopyText(pstNew->szUserName, sizeof(pstNew->szUserName), stIe.szText3, sizeof(stIe.szText3));
    CopyText(pstNew->szPassword, sizeof(pstNew->szPassword), stIe.szText4, sizeof(stIe.szText4));
    /* Reads answer the password empty: an empty one keeps the stored
     * password only for the same platform and user, so it never follows
     * the credentials to another platform. */
    const bool bSamePeer = strncmp(pstNew->szServerId, stOld.szServerId, sizeof(stOld.szServerId)) == 0 &&
                           memcmp(&pstNew->stServerAddr, &stOld.stServerAddr, sizeof(BP_ADDR_S)) == 0 &&
                           strncmp(pstNew->szUserName, stOld.szUserName, sizeof(stOld.szUserName)) == 0;
    // Without this a client that sends back what it read would erase the password, since reads
    // return it empty.
    if (pstNew->szPassword[0] == '\0' && bSamePeer)
        memcpy(pstNew->szPassword, stOld.szPassword, sizeof(stOld.szPassword));
}

// Saves the platform settings if something changed and tells the rest of the device which group of
// settings it was.
uint32_t __SGS_CTRL_SaveGBBasicInfo(uint32_t hMod, const VMP_GB_BASIC_INFO_S &stIe)
{
    CFG_GB_DOMAIN_S stOld{};
    uint32_t u32Ret = Cfg_Get(CFG_GB_DOMAIN_CMD, &stOld);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get.err is %u.", u32Ret);
        return u32Ret;
    }
    CFG_GB_DOMAIN_S stNew{};
    // The comparison runs on the merged record, so a password kept from the store does not count
    // as a change.
    MergeBasic(stIe, stOld, &stNew);
    uint32_t u32Bits = 0;
    // Keepalive interval, registration expiry and the number of lost keepalives are reported as
    // registration parameters, apart from the connection settings below.
    if (stNew.u16KeepAlive != stOld.u16KeepAlive || stNew.u32Expires != stOld.u32Expires ||
        stNew.u8KeepAliveLost != stOld.u8KeepAliveLost)
        u32Bits |= SGS_CONF_REG_PARAM;
    // A change of the platform's address, identity or credentials, of the transport or of the
    // enable flag concerns the connection itself. One request can set both bits.
    if (stNew.u16ServerPort != stOld.u16ServerPort || stNew.u8Enable != stOld.u8Enable ||
        stNew.stServerAddr.u16Family != stOld.stServerAddr.u16Family ||
        memcmp(stNew.stServerAddr.au8Addr, stOld.stServerAddr.au8Addr, 16) != 0 ||
        stNew.u8TcpSetup != stOld.u8TcpSetup || stNew.u8TcpMode != stOld.u8TcpMode ||
        strncmp(stNew.szServerId, stOld.szServerId, sizeof(stOld.szServerId)) != 0 ||
        strncmp(stNew.szUserName, stOld.szUserName, sizeof(stOld.szUserName)) != 0 ||
        strncmp(stNew.szPassword, stOld.szPassword, 48) != 0 ||
        strncmp(stNew.szServerDomain, stOld.szServerDomain, sizeof(stOld.szServerDomain)) != 0)
        u32Bits |= SGS_CONF_CONNECTION;
    // A new civil code alone is stored without an event. If that is unchanged too, the write is
    // skipped.
    if (u32Bits == 0 && strncmp(stNew.szCivilCode, stOld.szCivilCode, sizeof(stOld.szCivilCode)) == 0)
        return BP_OK;
    if ((u32Ret = Cfg_Set(CFG_GB_DOMAIN_CMD, &stNew)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_set. err is %u.", u32Ret);
        return u32Ret;
    }
    if (u32Bits != 0 && (u32Ret = RaiseConf(hMod, DeviceRes(), u32Bits, nullptr, nullptr)) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send confige notify msg. err is %u.", u32Ret);
    return u32Ret;
}

/* 0: go on with the rest of the request; 1: answered by the switch alone. */
uint32_t __SGS_CTRL_GBSwitchOperate(uint32_t hMod, uint8_t u8Enable, bool *pbDone)
{
    *pbDone = true;
    CFG_GB_DOMAIN_S stConf{};
    uint32_t u32Ret = Cfg_Get(CFG_GB_DOMAIN_CMD, &stConf);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get.");
        return u32Ret;
    }
    // With the stored and requested states equal, a request with the switch on goes on to the rest
    // of its settings, and one with it off ends here with success and changes nothing.
    if (u8Enable == stConf.u8Enable) {
        *pbDone = u8Enable != 1;
        return BP_OK;
    }
    // Switching on only lets the request continue. The flag itself is stored last, by
    // __SGS_CTRL_SaveGBBasicInfo, after the lists are saved and the stack is open.
    if (stConf.u8Enable != 1) {
        *pbDone = false;
        return BP_OK;
    }
    // Switching off stores nothing but the flag: the other settings in the request are ignored and
    // the stored ones stay for the next start.
    stConf.u8Enable = u8Enable;
    if ((u32Ret = Cfg_Set(CFG_GB_DOMAIN_CMD, &stConf)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_set.");
        return u32Ret;
    }
    // A failed event does not stop the shutdown: the close is still scheduled, and the caller gets
    // the error.
    if ((u32Ret = RaiseConf(hMod, DeviceRes(), SGS_CONF_CONNECTION, nullptr, nullptr)) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send confige notify msg.");
    /* switched off: the port closes after the unregistration */
    SGS_CTRL_CloseStackLater();
    return u32Ret;
}

/* Request decoded and its answer prepared: 0 or the failing step's code
 * (logged). */
template <typename T>
uint32_t DecodeAndPrepare(T *pstMsg)
{
    // Decoding comes first because VMP_CreateRspMsg builds the answer from the decoded request.
    // When either step fails no answer is sent.
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req. err is %u.", u32Ret);
        return u32Ret;
    }
    if ((u32Ret = VMP_CreateRspMsg(pstMsg, nullptr)) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to createRspMsg. err is %u", u32Ret);
    return u32Ret;
}

/* Decode, answer prepared, right checked, operation logged; 0 when the
 * handler goes on. Otherwise the answer is sent (or nothing can be). */
template <typename T>
bool BeginSet(T *pstMsg, void *pvMod, BP_MSG_HEAD_S **ppstRsp)
{
    uint32_t u32Ret = DecodeAndPrepare(pstMsg);
    if (u32Ret != BP_OK)
        return false;
    *ppstRsp = pstMsg->pstRspMsg;
    // The answer now belongs to the handler. Clearing the member leaves one owner, which matters
    // because a port change keeps the answer after the message object is done with.
    pstMsg->pstRspMsg = nullptr;
    const VMP_USER_LOG_INFO_S &stUser = *pstMsg->stUserLog.Body();
    const std::string strUser = VMP_UserName(stUser);
    // The right is checked before the operation is logged, so a refused request leaves no entry in
    // the operation log. On refusal the answer has been sent and freed, and the caller must not
    // use it again.
    if ((u32Ret = USER_CheckAuth(strUser.c_str(), stUser.u32LoginID, nullptr, 0)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to CheckAuth. err is %u", u32Ret);
        (void)Answer(ModHandle(pvMod), *ppstRsp, u32Ret);
        return false;
    }
    (void)CORE_WriteOptLog(3, 500, nullptr, strUser.c_str(), &stUser.stUserAddr);
    return true;
}

// Applies a request in a fixed order: switch, check, lists, stack, basic settings. Each list is
// stored on its own, so an error in a later step leaves the earlier lists written.
uint32_t SetGBInfo(uint32_t hMod, const VMP_SET_GB_INFO_MSG_S &stMsg)
{
    bool bDone = false;
    uint32_t u32Ret = __SGS_CTRL_GBSwitchOperate(hMod, stMsg.stBasicInfo.Body()->au8Flags[0], &bDone);
    // The error is tested before bDone, because the switch leaves bDone set when it fails.
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to operate GB switch.");
        return u32Ret;
    }
    if (bDone)
        return BP_OK;
    if ((u32Ret = __SGS_CTRL_IsSetGBInfoValid(stMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Set GB Info msg parameter invalid.Err code:%u.", u32Ret);
        return u32Ret;
    }
    // An empty list means that the client does not change this kind. BP_E_PARAM reaches the client
    // unchanged, so it can tell a wrong item count from a failed save.
    if (stMsg.stCameraCodes.Count() != 0 && (u32Ret = __SGS_CTRL_SaveGBCamList(hMod, stMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to save camera list. err is %u.", u32Ret);
        return u32Ret == BP_E_PARAM ? u32Ret : SGS_E_SAVE;
    }
    if (stMsg.stAlarmInCodes.Count() != 0 && (u32Ret = __SGS_CTRL_SaveGBAlarmInputList(hMod, stMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to save alarm input list. err is %u.", u32Ret);
        return SGS_E_SAVE;
    }
    if (stMsg.stIpcCodes.Count() != 0 && (u32Ret = __SGS_CTRL_SaveGBAudioOutPutList(hMod, stMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to save audio output list.");
        return u32Ret == BP_E_PARAM ? u32Ret : SGS_E_SAVE;
    }
    /* switched on (or staying on): the stack listens before the
     * registration hears of the change */
    if (stMsg.stBasicInfo.Body()->au8Flags[0] == 1 && (u32Ret = SGS_CTRL_OpenStack()) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to save GB basic info. err is %u.", u32Ret);
        return SGS_E_SAVE;
    }
    if ((u32Ret = __SGS_CTRL_SaveGBBasicInfo(hMod, *stMsg.stBasicInfo.Body())) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to save GB basic info. err is %u.", u32Ret);
        return SGS_E_SAVE;
    }
    // Comes last, when lists and basic settings are all in the store.
    SGS_CTRL_NotePlatform();
    return BP_OK;
}

// Checks a new local ID against the stored platform code, the stored alarm and camera codes and
// the codes of attached cameras. It mirrors the check of the other request, where the local code
// is compared with the new list codes.
uint32_t __SGS_CTRL_IsSetSIPInfoValid(const VMP_SIP_INFO_S &stInfo)
{
    CFG_GB_DOMAIN_S stConf{};
    uint32_t u32Ret = Cfg_Get(CFG_GB_DOMAIN_CMD, &stConf);
    if (u32Ret != BP_OK)
        return u32Ret;
    const std::string strNew = Code48(stInfo.szLocalId);
    bool bConflict = strNew == Code48(stConf.szServerId);
    std::vector<GB_ALARM_IN_CODE_S> vecAlarm;
    std::vector<GB_CAM_CODE_S> vecCam;
    // The second list is read only if the first succeeded, so u32Ret holds the code of the read
    // that failed.
    if ((u32Ret = ReadList(GB_CODE_KIND_ALARM_IN, AlarmInNum(), &vecAlarm)) != BP_OK ||
        (u32Ret = ReadList(GB_CODE_KIND_CAMERA, CamNum(), &vecCam)) != BP_OK)
        return u32Ret;
    for (const auto &st : vecAlarm)
        bConflict = bConflict || strNew == Code48(st.szCode);
    for (const auto &st : vecCam)
        bConflict = bConflict || strNew == Code48(st.szCode);
    // The configuration is searched for an attached camera only if the comparisons above found no
    // conflict.
    bConflict = bConflict || __SGS_CTRL_IsDigitalIDConflicted(strNew.c_str());
    if (bConflict) {
        SGS_LOG(BP_LOG_ERROR, SGS_E_CONFLICT, "Code %s conflicted.", strNew.c_str());
        return SGS_E_CONFLICT;
    }
    return BP_OK;
}

void TimeOutProc(uint32_t, void *pArg);

/* Tells the camera side its port moved; the client's answer waits. */
uint32_t __SGS_CTRL_GBParamNotify(uint32_t hMod, uint32_t u32ModId, uint16_t u16OldPort, uint16_t u16NewPort,
                                  BP_MSG_HEAD_S *pstRsp)
{
    // The camera side is found by its module name, so the name must match the one it registers.
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(hMod, "oag_ctrl", &u32DstId);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get Dst module ID by name %s.", "oag_ctrl");
        return u32Ret;
    }
    // The limit is tested before the message is made, so a full list never leaves a notification
    // without a block to receive its reply.
    if (g_lstCtrlCB.size() >= SGS_CTRL_CB_MAX) {
        SGS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Ctrl CB num over %u.", SGS_CTRL_CB_MAX);
        SGS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "[err:%u]Failed to alloc ctrl CB.", BP_E_NOMEM);
        return BP_E_NOMEM;
    }
    VMP_OBJ_PTR<VMP_GB_PARAM_NOTIFY_MSG_S> upObj(VMP_CreateGbParamNotifyMsg(u32ModId, nullptr, nullptr));
    if (upObj == nullptr) {
        SGS_LOG(BP_LOG_ERROR, 50002, "Failed to create SAI VMP msg.");
        return 50002;
    }
    if ((u32Ret = VMP_Encode_Req(upObj.get())) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to encode VMP msg.", u32Ret);
        BP_FreeMsgData(upObj->pstReqMsg);
        return u32Ret;
    }
    // The port is filled in after the encoding, just as the get handlers fill their answers after
    // VMP_Encode_Rsp.
    upObj->stParam.Body()->u16SipPort = u16NewPort;
    VMP_SetReqMsgHead(VMP_MSG_GB_PARAM_NOTIFY, SGS_CTRL_NextSeq(), u32ModId, u32DstId, hMod, upObj.get());
    // The sequence number is saved before the request is freed; it is the key for both the reply
    // and the timeout.
    const uint32_t u32Seq = upObj->pstReqMsg->u32SeqNum;
    u32Ret = BP_SendAsyncMsg(hMod, u32DstId, upObj->pstReqMsg);
    BP_FreeMsgData(upObj->pstReqMsg);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to send VMP msg.", u32Ret);
        return u32Ret;
    }
    // The timer argument is the sequence number itself and not a pointer to the block, so a timer
    // that fires after the block is gone finds nothing instead of reading freed memory.
    BP_TMR_S stTmr = {.u32Type = BP_TMR_ONESHOT,
                      .u32Expire = SGS_CTRL_NOTIFY_WAIT_MS,
                      .pfnProc = TimeOutProc,
                      .pArg = reinterpret_cast<void *>(static_cast<uintptr_t>(u32Seq)),
                      .u32TimerId = 0};
    if ((u32Ret = BP_TMR_RegTimerProc(hMod, &stTmr)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to reg timer of ctrl param notify.", u32Ret);
        return u32Ret;
    }
    // The block is added only after the send and the timer have succeeded, so on any error the
    // client's answer still belongs to the caller. The reply cannot overtake this step, because
    // its handler runs in the same context.
    g_lstCtrlCB.push_back(CTRL_CB_S{static_cast<uint32_t>(g_lstCtrlCB.size() + 1), u16OldPort, stTmr.u32TimerId, u32Seq,
                                pstRsp, hMod});
    return BP_OK;
}

// Linear search; the list holds at most SGS_CTRL_CB_MAX entries. The end iterator means that the
// request was already answered or timed out.
std::list<CTRL_CB_S>::iterator FindCB(uint32_t u32Seq)
{
    for (auto it = g_lstCtrlCB.begin(); it != g_lstCtrlCB.end(); ++it)
        if (it->u32Seq == u32Seq)
            return it;
    return g_lstCtrlCB.end();
}

// Answers the client when the camera side stays silent. The timer fires once, so it needs no
// unregistering, and a reply that arrives later finds no block and is dropped.
void TimeOutProc(uint32_t, void *pArg)
{
    const auto u32Seq = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pArg));
    auto it = FindCB(u32Seq);
    if (it == g_lstCtrlCB.end()) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find CB by index %lu.", static_cast<unsigned long>(u32Seq));
        return;
    }
    /* The camera side never answered: the new port stays written. */
    (void)Answer(it->hMod, it->pstRsp, BP_E_TIMEOUT);
    g_lstCtrlCB.erase(it);
}

// Saves the recorder's SIP settings. On return *ppstRsp tells who answers: null means that it is
// parked until the camera side replies, otherwise the caller sends it with the returned code.
uint32_t SetSIPInfo(uint32_t hMod, uint32_t u32ModId, const VMP_SIP_INFO_S &stInfo, BP_MSG_HEAD_S **ppstRsp)
{
    uint32_t u32Ret = __SGS_CTRL_IsSetSIPInfoValid(stInfo);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "SIP Info invalid.Err is %u", u32Ret);
        return u32Ret;
    }
    CFG_SIP_S stOld{};
    if ((u32Ret = Cfg_Get(CFG_SIP_CMD, &stOld)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get.err is %u.", u32Ret);
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to save GB basic info.Err is %u", u32Ret);
        return SGS_E_SAVE;
    }
    CFG_SIP_S stNew{};
    // The message body and the stored record are copied as one block, so their layouts must stay
    // the same; the assertion checks just the size.
    static_assert(sizeof(stNew) == sizeof(stInfo));
    memcpy(&stNew, &stInfo, sizeof(stNew));
    stNew.szLocalDomain[sizeof(stNew.szLocalDomain) - 1] = '\0';
    uint32_t u32Bits = 0;
    // Heartbeat changes and a new local domain have their own event bits. The port has none,
    // because it is announced to the camera side by a request of its own.
    if (stNew.u8HeartBeatCount != stOld.u8HeartBeatCount || stNew.u16HeartBeatInterval != stOld.u16HeartBeatInterval)
        u32Bits |= SGS_CONF_CAMERA_SIP;
    if (strncmp(stNew.szLocalDomain, stOld.szLocalDomain, GB_CODE_LEN) != 0)
        u32Bits |= SGS_CONF_REG_PARAM;
    if (u32Bits == 0 && stNew.u16SipPort == stOld.u16SipPort)
        return BP_OK;
    // The new port is stored before the camera side is asked. If that refuses,
    // SGS_CTRL_GBParamNotifyRspProc writes the old port back.
    if ((u32Ret = Cfg_Set(CFG_SIP_CMD, &stNew)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_set.err is %u.", u32Ret);
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to save GB basic info.Err is %u", u32Ret);
        return SGS_E_SAVE;
    }
    if (u32Bits != 0 && (u32Ret = RaiseConf(hMod, DeviceRes(), u32Bits, nullptr, nullptr)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send config notify msg.err is %u.", u32Ret);
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to save GB basic info.Err is %u", u32Ret);
        return SGS_E_SAVE;
    }
    // Without a port change the request is complete and is answered at once. Going from 5060 to
    // 5061 with nothing else changed skips the event and continues with the notification.
    if (stNew.u16SipPort == stOld.u16SipPort)
        return BP_OK;
    if ((u32Ret = __SGS_CTRL_GBParamNotify(hMod, u32ModId, stOld.u16SipPort, stNew.u16SipPort, *ppstRsp)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send GB param change notify msg.");
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to save GB basic info.Err is %u", u32Ret);
        return SGS_E_SAVE;
    }
    *ppstRsp = nullptr; /* parked in its control block */
    return BP_OK;
}

} // namespace

// Handles 610. After BeginSet fails there is nothing left to answer; otherwise the code of
// SetGBInfo decides between a success and a failure answer.
uint32_t SGS_CTRL_SetGBInfoProc(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    auto *pstMsg = VMP_As<VMP_SET_GB_INFO_MSG_S>(pstObj);
    BP_MSG_HEAD_S *pstRsp = nullptr;
    if (pstMsg == nullptr || !BeginSet(pstMsg, pvMod, &pstRsp))
        return BP_E_GENERAL;
    return Answer(ModHandle(pvMod), pstRsp, SetGBInfo(ModHandle(pvMod), *pstMsg));
}

// Handles 611: gathers the platform settings and the three code lists, puts one camera item per
// channel into the answer and adds the registration state.
uint32_t SGS_CTRL_GetGBInfoProc(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    auto *pstMsg = VMP_As<VMP_GET_GB_INFO_MSG_S>(pstObj);
    if (pstMsg == nullptr)
        return BP_E_GENERAL;
    uint32_t u32Ret = DecodeAndPrepare(pstMsg);
    if (u32Ret != BP_OK)
        return u32Ret;
    const uint32_t hMod = ModHandle(pvMod);
    /* The settings carry a password: only a user with the right reads them. */
    const VMP_USER_LOG_INFO_S &stUser = *pstMsg->stUserLog.Body();
    if ((u32Ret = USER_CheckAuth(VMP_UserName(stUser).c_str(), stUser.u32LoginID, nullptr, 0)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to CheckAuth. err is %u", u32Ret);
        return Answer(hMod, pstMsg->pstRspMsg, u32Ret);
    }
    CFG_GB_DOMAIN_S stConf{};
    if ((u32Ret = Cfg_Get(CFG_GB_DOMAIN_CMD, &stConf)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get. err is %u", u32Ret);
        return Answer(hMod, pstMsg->pstRspMsg, SGS_E_READ);
    }
    std::vector<GB_ALARM_IN_CODE_S> vecAlarm;
    std::vector<GB_CAM_CODE_S> vecCam;
    std::vector<GB_AUDIO_OUT_CODE_S> vecAudio;
    if (ReadList(GB_CODE_KIND_ALARM_IN, AlarmInNum(), &vecAlarm) != BP_OK ||
        ReadList(GB_CODE_KIND_CAMERA, CamNum(), &vecCam) != BP_OK ||
        ReadList(GB_CODE_KIND_AUDIO_OUT, AudioOutNum(), &vecAudio) != BP_OK)
        return Answer(hMod, pstMsg->pstRspMsg, SGS_E_READ);
    /* Every channel has its item, in channel order, named by the
     * channel's resource code (one never coded has an empty code); a
     * client that fills in what it read writes each where it is found. */
    std::vector<GB_CAM_CODE_S> vecByChl(CamNum());
    // Stored entries may be missing or in another order. With four cameras and entries for
    // channels 3 and 1, the result is 1, an empty 2, 3 and an empty 4.
    for (uint32_t c = 1; c <= CamNum(); c++) {
        for (const GB_CAM_CODE_S &st : vecCam)
            if (st.stResCode.u8ChlID == c) {
                vecByChl[c - 1] = st;
                break;
            }
        // The resource code is taken from the channel, because the stored key holds just a channel
        // number. It must come after the copy, which would overwrite it.
        CORE_GetChlResCode(c, &vecByChl[c - 1].stResCode);
    }
    vecCam.swap(vecByChl);
    // Padded with empty entries to one per output, since a set request with any other count is
    // refused.
    vecAudio.resize(AudioOutNum());
    // The counts must be set before VMP_Encode_Rsp, which lays out the answer; the item pointers
    // are fetched only after it.
    pstMsg->stAlarmInCodes.SetCount(static_cast<uint32_t>(vecAlarm.size()));
    pstMsg->stCameraCodes.SetCount(static_cast<uint32_t>(vecCam.size()));
    pstMsg->stIpcCodes.SetCount(static_cast<uint32_t>(vecAudio.size()));
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode_rsp. err is %u", u32Ret);
        return Answer(hMod, pstMsg->pstRspMsg, SGS_E_ENCODE);
    }
    for (uint32_t i = 0; i < vecAlarm.size(); i++) {
        // The offsets in these three loops are those that the save functions read, so what a
        // client reads can be sent back unchanged.
        auto *pu8 = reinterpret_cast<uint8_t *>(pstMsg->stAlarmInCodes.At(i));
        memcpy(pu8, &vecAlarm[i].stResCode, sizeof(VMP_RES_CODE_S));
        pu8[8] = vecAlarm[i].u8Option;
        CopyText(reinterpret_cast<char *>(pu8 + 16), GB_CODE_LEN, vecAlarm[i].szCode, GB_CODE_LEN);
    }
    for (uint32_t i = 0; i < vecCam.size(); i++) {
        auto *pu8 = reinterpret_cast<uint8_t *>(pstMsg->stCameraCodes.At(i));
        memcpy(pu8, &vecCam[i].stResCode, sizeof(VMP_RES_CODE_S));
        pu8[9] = vecCam[i].u8Option;
        pu8[10] = 1;
        CopyText(reinterpret_cast<char *>(pu8 + 12), GB_CODE_LEN, vecCam[i].szCode, GB_CODE_LEN);
        memcpy(pu8 + 60, &vecCam[i].dLatitude, sizeof(double));
        memcpy(pu8 + 68, &vecCam[i].dLongitude, sizeof(double));
    }
    for (uint32_t i = 0; i < vecAudio.size(); i++) {
        auto *pu8 = reinterpret_cast<uint8_t *>(pstMsg->stIpcCodes.At(i));
        memcpy(pu8, &vecAudio[i].stResCode, sizeof(VMP_RES_CODE_S));
        CopyText(reinterpret_cast<char *>(pu8 + 8), GB_CODE_LEN, vecAudio[i].szCode, GB_CODE_LEN);
    }
    VMP_GB_BASIC_INFO_S &stIe = *pstMsg->stBasicInfo.Body();
    stIe.au8Flags[0] = stConf.u8Enable;
    stIe.au8Flags[1] = stConf.u8KeepAliveLost;
    stIe.au8Flags[2] = stConf.u8TcpSetup;
    stIe.au8Flags[3] = stConf.u8TcpMode;
    stIe.u32Value = stConf.u32Expires;
    stIe.stAddr = stConf.stServerAddr;
    stIe.au16Port[0] = stConf.u16KeepAlive;
    stIe.au16Port[1] = stConf.u16ServerPort;
    CopyText(stIe.szGbCode, sizeof(stIe.szGbCode), stConf.szServerId, sizeof(stConf.szServerId));
    CopyText(stIe.szText1, sizeof(stIe.szText1), stConf.szServerDomain, sizeof(stConf.szServerDomain));
    CopyText(stIe.szText2, sizeof(stIe.szText2), stConf.szCivilCode, sizeof(stConf.szCivilCode));
    CopyText(stIe.szText3, sizeof(stIe.szText3), stConf.szUserName, sizeof(stConf.szUserName));
    /* The password never leaves: an empty one in 610 keeps it. */
    memset(stIe.szText4, 0, sizeof(stIe.szText4));
    (void)SGS_RM_QryRegStatus(&pstMsg->stRegStatus.Body()->u8RegStatus, &pstMsg->stRegStatus.Body()->u8RegError);
    return Answer(hMod, pstMsg->pstRspMsg, BP_OK);
}

// Handles 623. The code goes out here unless the answer was parked for a port change, in which
// case the reply handler or the timeout sends it.
uint32_t SGS_CTRL_SetSIPInfoProc(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    auto *pstMsg = VMP_As<VMP_SET_SIP_INFO_MSG_S>(pstObj);
    BP_MSG_HEAD_S *pstRsp = nullptr;
    if (pstMsg == nullptr || !BeginSet(pstMsg, pvMod, &pstRsp))
        return BP_E_GENERAL;
    const auto *pstMod = static_cast<CORE_MOD_S *>(pvMod);
    const uint32_t u32Ret = SetSIPInfo(pstMod->hModHandle, pstMod->u32ModId, *pstMsg->stSipInfo.Body(), &pstRsp);
    return pstRsp == nullptr ? BP_OK : Answer(pstMod->hModHandle, pstRsp, u32Ret);
}

// Handles 624 by returning the stored SIP record as one block. It is copied in after the encoding,
// when the body has its place in the answer.
uint32_t SGS_CTRL_GetSIPInfoProc(VMP_MSG_OBJ_S *pstObj, void *pvMod)
{
    auto *pstMsg = VMP_As<VMP_GET_SIP_INFO_MSG_S>(pstObj);
    if (pstMsg == nullptr)
        return BP_E_GENERAL;
    uint32_t u32Ret = DecodeAndPrepare(pstMsg);
    if (u32Ret != BP_OK)
        return u32Ret;
    const uint32_t hMod = ModHandle(pvMod);
    CFG_SIP_S stSip{};
    if ((u32Ret = Cfg_Get(CFG_SIP_CMD, &stSip)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get.err is %u", u32Ret);
        return Answer(hMod, pstMsg->pstRspMsg, SGS_E_READ);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode_rsp.err is %u", u32Ret);
        return Answer(hMod, pstMsg->pstRspMsg, SGS_E_ENCODE);
    }
    memcpy(&pstMsg->stSipInfo.Body()->stInfo, &stSip, sizeof(stSip));
    return Answer(hMod, pstMsg->pstRspMsg, BP_OK);
}

// Receives the camera side's verdict on a new port, passes it to the waiting client and restores
// the old port if the change was refused.
uint32_t SGS_CTRL_GBParamNotifyRspProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    if (pstObj == nullptr || pstObj->pstReqMsg == nullptr)
        return BP_E_GENERAL;
    const BP_MSG_HEAD_S &stHead = *pstObj->pstReqMsg;
    auto it = FindCB(stHead.u32SeqNum);
    if (it == g_lstCtrlCB.end()) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get CB of cseq %u.", stHead.u32SeqNum);
        return BP_E_GENERAL;
    }
    // A timer that cannot be stopped is harmless: when it fires, its sequence number no longer
    // matches a block.
    if (BP_TMR_Unregist(it->hMod, it->u32Timer) != BP_OK)
        SGS_LOG(BP_LOG_WARN, BP_E_GENERAL, "Failed to stop timer of ID %lu.", static_cast<unsigned long>(it->u32Timer));
    BP_MSG_HEAD_S *pstRsp = it->pstRsp;
    const bool bOk = stHead.u8Type == BP_MSG_TYPE_RSP_OK;
    // Type and status are forwarded as received, so the client sees the camera side's own error
    // code.
    pstRsp->u8Type = stHead.u8Type;
    pstRsp->u16Status = stHead.u16Status;
    (void)BP_SendRespMsg(it->hMod, pstRsp);
    BP_FreeMsgData(pstRsp);
    if (!bOk) {
        /* The camera side stays on the old port: the store says so again. */
        CFG_SIP_S stSip{};
        uint32_t u32Ret = Cfg_Get(CFG_SIP_CMD, &stSip);
        if (u32Ret != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get. err is %u.", u32Ret);
        else {
            // The record is read again and only its port replaced, so other settings saved while
            // the reply was outstanding are kept.
            stSip.u16SipPort = it->u16OldPort;
            if ((u32Ret = Cfg_Set(CFG_SIP_CMD, &stSip)) != BP_OK)
                SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_set. err is %u.", u32Ret);
        }
    }
    // Erased last, because the old port is still read from the block above.
    g_lstCtrlCB.erase(it);
    return BP_OK;
}

// Number of clients still waiting for the result of a port change.
uint32_t SGS_CTRL_CBCount()
{
    return static_cast<uint32_t>(g_lstCtrlCB.size());
}

// Drops all waiting port changes: timers are stopped so that none fires later, and the parked
// answers are freed without being sent.
void SGS_CTRL_ResetCBs()
{
    for (CTRL_CB_S &st : g_lstCtrlCB) {
        (void)BP_TMR_Unregist(st.hMod, st.u32Timer);
        BP_FreeMsgData(st.pstRsp);
    }
    g_lstCtrlCB.clear();
}
