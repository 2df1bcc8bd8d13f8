/*
 * OSD and text overlays (see conf_osd.h): the list, the board's regions,
 * the channel-name list and set (704, 705), the text-overlay query and set
 * (720, 721), the camera manager's report (10114) and the push to cameras
 * (10302).
 */
#include "src/conf/conf_osd.h"

#include <cstring>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_osd.h"
#include "src/conf/conf_handlers.h"
#include "src/conf/conf_proxy.h"
#include "src/frame/core_res.h"
#include "src/frame/core_text.h"
#include "src/rm/rm_func.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// The OSD state of all channels, shared by every handler here. CONF_OSD_CreateList fills it from
// the records for local channels and leaves camera nodes blank until the camera's report. Local
// sets change a node and draw it at once; camera sets queue an element built from the node, and
// CONF_OSD_SaveOSDInfo updates the node after the camera accepted it. Nodes are stored by value,
// so a pointer to one is good only until the list is rebuilt or cleared.
std::vector<CONF_OSD_NODE_S> gpstConfOsdList; /* channel order, local first */

// Linear search that compares every byte of the code, so a code differing in any field finds
// nothing. The result points into the list and lets callers modify the node; a miss is already
// logged when null is returned.
CONF_OSD_NODE_S *conf_osd_FindNode(const VMP_RES_CODE_S &stCode)
{
    for (CONF_OSD_NODE_S &stNode : gpstConfOsdList)
        if (memcmp(&stNode.stResCode, &stCode, sizeof(stCode)) == 0)
            return &stNode;
    CONF_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find OSD node!");
    return nullptr;
}

/* A text cut to fit a field of N bytes (at most 63 bytes) on a character
 * boundary, 0-filled. */
template <size_t N>
void CutText(char (&szDst)[N], const char *pszSrc, size_t ulSrcMax)
{
    // The upper bound matches acTmp: at most N - 1 = 63 bytes are copied and the last byte remains
    // 0.
    static_assert(N >= 2 && N <= 64);
    char acTmp[64] = {};
    // Copies by count and does not stop at a terminator, so the source must be readable for the
    // smaller of ulSrcMax and N - 1 bytes. With N = 64, a source of 32 copies 32 bytes and one of
    // 64 copies 63, leaving room for the final 0.
    memcpy(acTmp, pszSrc, ulSrcMax < N - 1 ? ulSrcMax : N - 1);
    CORE_TruncateUTF8(static_cast<uint32_t>(strnlen(acTmp, N - 1)), acTmp);
    // The whole field is written, not just the text, since names are later compared with memcmp
    // over their full size.
    memcpy(szDst, acTmp, N);
}

// Wire format 0 becomes driver value 2 and 1 becomes 0. Anything else is logged and gives 1, so
// the clock is still drawn.
uint8_t conf_osd_ConvertTimeType4Drv(uint8_t u8Fmt)
{
    if (u8Fmt == 0)
        return 2;
    if (u8Fmt == 1)
        return 0;
    CONF_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to convert time type,[%d]!", u8Fmt);
    return 1;
}

// Maps 0, 1, 2 to 0, 1, 4 through the table; the size test works because the entries are single
// bytes. From 3 on the value is logged and 0 is used.
uint8_t conf_osd_ConvertDateType4Drv(uint8_t u8Fmt)
{
    static const uint8_t s_au8Drv[] = {0, 1, 4};
    if (u8Fmt < sizeof(s_au8Drv))
        return s_au8Drv[u8Fmt];
    CONF_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to convert date type,[%d]!", u8Fmt);
    return 0;
}

// Fills what all regions have in common; the callers add their text or time formats. The enable
// state is not part of it, as Draw expresses that by the command it picks.
DRV_OSD_REGION_S RegionHead(const VMP_RES_CODE_S &stCode, uint8_t u8Kind, uint8_t u8Index, uint32_t u32X,
                            uint32_t u32Y, const VMP_OSD_ATTR_S &stAttr)
{
    DRV_OSD_REGION_S st{};
    uint32_t u32Idx = 0;
    (void)CORE_PackCfgIndex(stCode.u8ChlID, 0, 0, 0, &u32Idx);
    st.u32Chl = u32Idx;
    st.u8Kind = u8Kind;
    st.u8Index = u8Index;
    // The driver's position fields have 16 bits, so only the low half of the stored value is
    // passed: 70000 would arrive as 4464.
    st.u16X = static_cast<uint16_t>(u32X);
    st.u16Y = static_cast<uint16_t>(u32Y);
    st.u8AttrA = stAttr.u8AttrA;
    st.u8AttrB = stAttr.u8AttrB;
    st.u8AttrC = stAttr.u8AttrC;
    // Both formats hold 5 for name and text regions; DrawTime overwrites them with converted
    // values.
    st.u8TimeFormat = 5;
    st.u8DateFormat = 5;
    st.u8One = 1;
    return st;
}

uint32_t Draw(uint32_t u32Enable, uint32_t u32ShowCmd, DRV_OSD_REGION_S *pstRegion)
{
    // Only the value 1 shows the region; 0 and any other value hide it. The region is passed in
    // both cases, so its channel, kind and index must be filled even for hiding.
    return DRV_MediaProc(u32Enable == 1 ? u32ShowCmd : DRV_MEDIA_HIDE_OSD, pstRegion, sizeof(*pstRegion));
}

uint32_t DrawTime(const CONF_OSD_NODE_S &stNode)
{
    DRV_OSD_REGION_S st = RegionHead(stNode.stResCode, DRV_OSD_KIND_TIME, 0, stNode.stTime.u32X, stNode.stTime.u32Y,
                                     stNode.stAttr);
    // An unknown format does not abort the drawing, because both converters fall back to a fixed
    // value after logging.
    st.u8TimeFormat = conf_osd_ConvertTimeType4Drv(stNode.stTime.u8TimeFormat);
    st.u8DateFormat = conf_osd_ConvertDateType4Drv(stNode.stTime.u8DateFormat);
    const uint32_t u32Ret = Draw(stNode.stTime.u32Enable, DRV_MEDIA_SET_TIME_OSD, &st);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set time OSD, err[%d]", static_cast<int>(u32Ret));
    return u32Ret;
}

/* The name region with the given text, or the stored name without one. */
uint32_t DrawName(const CONF_OSD_NODE_S &stNode, const char *pszName)
{
    DRV_OSD_REGION_S st = RegionHead(stNode.stResCode, DRV_OSD_KIND_NAME, 0, stNode.stNameOsd.u32X,
                                     stNode.stNameOsd.u32Y, stNode.stAttr);
    // Declared outside the condition because pszName may point into it until the text is cut
    // below.
    CFG_CHL_NAME_S stName{stNode.stResCode, {}};
    // The record is read only when no name was passed. If the read fails, pszName stays null and
    // the region goes out with empty text instead of the call failing.
    if (pszName == nullptr && Cfg_Get(CFG_CHL_NAME_CMD, &stName) == 0)
        pszName = stName.szName;
    st.u32TextSize = DRV_OSD_TEXT_LEN;
    if (pszName != nullptr)
        CutText(st.szText, pszName, 64);
    const uint32_t u32Ret = Draw(stNode.stNameOsd.u32Enable, DRV_MEDIA_SET_TEXT_OSD, &st);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set name OSD, err[%d]", static_cast<int>(u32Ret));
    return u32Ret;
}

uint32_t conf_osd_SetTextOverlayToDrv(const CONF_OSD_NODE_S &stNode)
{
    // Every position is sent, disabled ones as a hide, so overlays switched off disappear. The
    // first failure ends the loop: earlier positions are already drawn, later ones are not.
    for (uint8_t i = 0; i < CONF_OSD_TEXT_NUM; i++) {
        const CONF_TEXT_OVERLAY_S &stText = stNode.astText[i];
        DRV_OSD_REGION_S st = RegionHead(stNode.stResCode, DRV_OSD_KIND_TEXT, i, stText.u32X, stText.u32Y,
                                         stNode.stAttr);
        st.u32TextSize = DRV_OSD_TEXT_LEN;
        CutText(st.szText, stText.szText, sizeof(stText.szText));
        const uint32_t u32Ret = Draw(stText.u32Enable, DRV_MEDIA_SET_TEXT_OSD, &st);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set textoverlay to drive!");
            return u32Ret;
        }
    }
    return BP_OK;
}

// The overlay's own index is not taken over: the node keeps overlays by position, and callers
// place them in the order received.
CONF_TEXT_OVERLAY_S FromIe(const VMP_TEXT_OVERLAY_S &stIe)
{
    CONF_TEXT_OVERLAY_S st{};
    st.u32Enable = stIe.u32Enable;
    st.u32X = stIe.u32X;
    st.u32Y = stIe.u32Y;
    st.u8Attr = stIe.u8Attr;
    CutText(st.szText, stIe.szText, sizeof(stIe.szText));
    return st;
}

// The reverse of FromIe: the position in the node becomes the index in the message.
VMP_TEXT_OVERLAY_S ToIe(uint8_t u8Index, const CONF_TEXT_OVERLAY_S &st)
{
    VMP_TEXT_OVERLAY_S stIe{};
    stIe.u8Index = u8Index;
    stIe.u8Attr = st.u8Attr;
    stIe.u32Enable = st.u32Enable;
    stIe.u32X = st.u32X;
    stIe.u32Y = st.u32Y;
    CutText(stIe.szText, st.szText, sizeof(st.szText));
    return stIe;
}

/* Copies overlays into the node; a local node's six are written to 36. */
uint32_t conf_osd_SaveTextOverlayInfo(CONF_OSD_NODE_S &stNode, uint32_t u32Num, const CONF_TEXT_OVERLAY_S *pstText)
{
    // Positions from u32Num on keep their old content, and entries beyond CONF_OSD_TEXT_NUM are
    // ignored. With u32Num = 2 only positions 0 and 1 change.
    for (uint32_t i = 0; i < u32Num && i < CONF_OSD_TEXT_NUM; i++)
        stNode.astText[i] = pstText[i];
    // Camera overlays live in the list only; device type 16 alone has a record.
    if (stNode.stResCode.u8DevType != 16)
        return BP_OK;
    // The record holds all positions, so it is built from the merged node and not from the
    // overlays passed in. If the write fails, the node already has the new values and the error is
    // returned.
    CFG_TEXT_OVERLAY_S stRec{stNode.stResCode, {}};
    memcpy(stRec.astText, stNode.astText, sizeof(stRec.astText));
    const uint32_t u32Ret = Cfg_Set(CFG_TEXT_OVERLAY_CMD, &stRec);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to save textoverlay info to conf file!");
    return u32Ret;
}

/* A camera element from the node: the given name (else the stored one)
 * and the given overlays replacing the node's by position. */
uint32_t conf_osd_FillOSDFromNode(const VMP_RES_CODE_S &stCode, const char *pszName,
                                  const std::vector<CONF_TEXT_OVERLAY_S> &vecText, CONF_OSD_INFO_S *pstElem)
{
    const CONF_OSD_NODE_S *pstNode = conf_osd_FindNode(stCode);
    if (pstNode == nullptr)
        return BP_E_PARAM;
    *pstElem = CONF_OSD_INFO_S{};
    pstElem->stResCode = stCode;
    // Must stay in scope until CutText has run, since pszName may point into it. If no name can be
    // read, the element's name stays empty.
    CFG_CHL_NAME_S stName{stCode, {}};
    if (pszName == nullptr && Cfg_Get(CFG_CHL_NAME_CMD, &stName) == 0)
        pszName = stName.szName;
    if (pszName != nullptr)
        CutText(pstElem->szName, pszName, 64);
    pstElem->stAttr = pstNode->stAttr;
    pstElem->stTime = pstNode->stTime;
    pstElem->stNameOsd = pstNode->stNameOsd;
    // The node's overlays go in first and the given ones on top: with one entry in vecText,
    // position 0 is new and the rest are the node's.
    memcpy(pstElem->astText, pstNode->astText, sizeof(pstElem->astText));
    for (size_t i = 0; i < vecText.size() && i < CONF_OSD_TEXT_NUM; i++)
        pstElem->astText[i] = vecText[i];
    // The element always carries the full set, so CONF_OSD_SaveOSDInfo later stores every position
    // and not just those the client named.
    pstElem->u8TextNum = CONF_OSD_TEXT_NUM;
    return BP_OK;
}

uint32_t __CONF_ProxyOSDReqMsg(CONF_PROXY_CTX_S *pstCtx, uint32_t)
{
    uint32_t u32Num = 0;
    void **ppvElems = CONF_Proxy_DupElem(pstCtx, &u32Num);
    if (ppvElems == nullptr)
        return BP_E_GENERAL;
    VMP_OBJ_PTR<VMP_SET_OSD_INNER_MSG_S> pstObj(
        VMP_CreateSetOsdInnerMsg(gpstConfMod->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create vmp msg.");
        return BP_E_NOMEM;
    }
    // Each list gets one entry per element, so index i means the same channel in all of them. The
    // counts are set before encoding and the entries filled afterwards.
    pstObj->stChlHeader.SetCount(u32Num);
    pstObj->stTimeOsd.SetCount(u32Num);
    pstObj->stNameOsd.SetCount(u32Num);
    pstObj->stOsdAttr.SetCount(u32Num);
    pstObj->SetOverlaysPerChl(CONF_OSD_TEXT_NUM);
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret == 0) {
        for (uint32_t i = 0; i < u32Num; i++) {
            CONF_OSD_INFO_S stElem{};
            // Works on a local copy, so the element's storage needs no particular alignment.
            memcpy(&stElem, ppvElems[i], sizeof(stElem));
            char szName[64] = {};
            CutText(szName, stElem.szName, sizeof(stElem.szName));
            VMP_FillChlHeader(pstObj->stChlHeader.At(i), &stElem.stResCode, szName);
            *pstObj->stOsdAttr.At(i) = stElem.stAttr;
            *pstObj->stNameOsd.At(i) = stElem.stNameOsd;
            *pstObj->stTimeOsd.At(i) = stElem.stTime;
            // The overlays of all channels lie in one flat list: overlay 1 of channel 2 is entry 2
            // * CONF_OSD_TEXT_NUM + 1. SetOverlaysPerChl above must use the same factor.
            for (uint8_t j = 0; j < CONF_OSD_TEXT_NUM; j++)
                *pstObj->stTextOverlay.At(i * CONF_OSD_TEXT_NUM + j) = ToIe(j, stElem.astText[j]);
        }
        VMP_SetReqMsgHead(VMP_MSG_SET_OSD_INNER, CONF_CurSeq(), gpstConfMod->stMod.u32ModId, 0,
                          gpstConfMod->stMod.hModHandle, pstObj.get());
        u32Ret = CONF_Proxy_Commit(pstCtx, pstObj->pstReqMsg);
    }
    // Common exit for success, failed encode and failed commit. The message may not exist after a
    // failed encode, hence the test.
    if (pstObj->pstReqMsg != nullptr)
        BP_FreeMsgData(pstObj->pstReqMsg);
    return u32Ret;
}

/* Ends a 705/721: no camera element, status 0; else the push (the answer
 * then follows the camera side). */
uint32_t FinishOsd(CONF_PROXY_CTX_S *pstCtx, BP_MSG_HEAD_S *pstReq, uint32_t u32Walk)
{
    // The last argument is 0 because __CONF_ProxyOSDReqMsg does not use it.
    return CONF_Proxy_FinishChain(pstCtx, pstReq, u32Walk, CONF_Proxy_SameAfterCode<CONF_OSD_INFO_S>,
                                  __CONF_ProxyOSDReqMsg, 0);
}

// Tells other modules that a channel's name changed. It returns nothing: by the time it runs the
// name is stored, so a failed look-up or send is only logged and does not fail the client's
// request.
void __CONF_SendGBDevNameEvent(const VMP_RES_CODE_S &stCode, const char *pszName)
{
    RM_CHL_INFO_S stInfo{};
    stInfo.stResCode = stCode;
    uint32_t u32Ret = RM_GetChlInfo(&stInfo);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get chl info, err[%u]", u32Ret);
        return;
    }
    CONF_GB_DEV_NAME_EV_S stEv{};
    stEv.stResCode = stCode;
    CutText(stEv.szName, pszName, 64);
    stEv.u8Online = stInfo.u8Online;
    stEv.u8Found = stInfo.u8Valid;
    stEv.u8Kind = stInfo.u8Kind;
    stEv.u8Kind2 = stInfo.u8Streams;
    stEv.stAddr = stInfo.stAddr;
    CutText(stEv.szText1, stInfo.szManufacturer, sizeof(stInfo.szManufacturer));
    CutText(stEv.szText2, stInfo.szModel, sizeof(stInfo.szModel));
    // The event refers to stEv on the stack, so that structure has to stay in scope until
    // BP_SendEvent returns.
    BP_EVENT_S stEvent{6, EV_GB_DEV_NAME_CHANGED, sizeof(stEv), &stEv};
    u32Ret = BP_SendEvent(gpstConfMod->stMod.hModHandle, &stEvent);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send bp event.Err[%u].", u32Ret);
}

// Applies a name to the picture. A local channel is drawn immediately; for a camera an element is
// queued in pstCtx and takes effect only when FinishOsd pushes it. Both ways need a node and give
// BP_E_PARAM without one. A null name means the stored one.
uint32_t CONF_OSD_CfgNameOSD(const VMP_RES_CODE_S &stCode, const char *pszName, CONF_PROXY_CTX_S *pstCtx)
{
    if (stCode.u8DevType == 16) {
        const CONF_OSD_NODE_S *pstNode = conf_osd_FindNode(stCode);
        return pstNode == nullptr ? BP_E_PARAM : DrawName(*pstNode, pszName);
    }
    CONF_OSD_INFO_S stElem{};
    const uint32_t u32Ret = conf_osd_FillOSDFromNode(stCode, pszName, {}, &stElem);
    if (u32Ret == 0)
        CONF_Proxy_AddElem(pstCtx, &stElem, sizeof(stElem));
    return u32Ret;
}

uint32_t CONF_OSD_CfgTextOverlayOsd(const VMP_RES_CODE_S &stCode, const std::vector<CONF_TEXT_OVERLAY_S> &vecText,
                                    CONF_PROXY_CTX_S *pstCtx)
{
    // Without overlays there is nothing to apply, so a request that carries none is refused for
    // its first target.
    if (vecText.empty())
        return BP_E_PARAM;
    CONF_OSD_NODE_S *pstNode = conf_osd_FindNode(stCode);
    if (pstNode == nullptr)
        return BP_E_PARAM;
    const uint32_t u32Num = static_cast<uint32_t>(vecText.size() < CONF_OSD_TEXT_NUM ? vecText.size() : CONF_OSD_TEXT_NUM);
    if (stCode.u8DevType == 16) {
        // Drawing uses a copy with the new overlays merged in, and the node itself is changed by
        // the save below. Positions the request leaves out are redrawn with their present content.
        CONF_OSD_NODE_S stDraw = *pstNode;
        for (uint32_t i = 0; i < u32Num; i++)
            stDraw.astText[i] = vecText[i];
        (void)conf_osd_SetTextOverlayToDrv(stDraw); /* logged; the overlays are still stored */
        return conf_osd_SaveTextOverlayInfo(*pstNode, u32Num, vecText.data());
    }
    /* A camera keeps the overlays the request does not name. */
    CONF_OSD_INFO_S stElem{};
    // The node is not changed for a camera here; that waits for its answer in
    // CONF_OSD_SaveOSDInfo. The null name makes the element carry the stored one.
    const uint32_t u32Ret = conf_osd_FillOSDFromNode(stCode, nullptr, vecText, &stElem);
    if (u32Ret == 0)
        CONF_Proxy_AddElem(pstCtx, &stElem, sizeof(stElem));
    return u32Ret;
}

/* One local channel of a 701: the carried blocks into the node (a block
 * not carried stays as stored), record 31, then time and name drawn. */
uint32_t conf_osd_CfgOsd4One(const VMP_RES_CODE_S &stCode, const VMP_CHANNEL_BASIC_CFG_MSG_S *pstMsg,
                             const char *pszName)
{
    CONF_OSD_NODE_S *pstNode = conf_osd_FindNode(stCode);
    if (pstNode == nullptr)
        return BP_E_PARAM;
    if (pstMsg->stTimeDateOsd.Body() != nullptr)
        pstNode->stTime = *pstMsg->stTimeDateOsd.Body();
    if (pstMsg->stNameOsd.Body() != nullptr)
        pstNode->stNameOsd = *pstMsg->stNameOsd.Body();
    if (pstMsg->stOsdAttr.Body() != nullptr)
        pstNode->stAttr = *pstMsg->stOsdAttr.Body();
    // The record is written before anything is drawn, and a failed write returns without drawing.
    // The node has taken the new blocks by then.
    const CFG_OSD_S stRec{stCode, pstNode->stNameOsd, pstNode->stTime, pstNode->stAttr};
    uint32_t u32Ret = Cfg_Set(CFG_OSD_CMD, &stRec);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to save osd info to conf file!");
        return u32Ret;
    }
    // Name and time are both drawn even if the time fails, and the time's error takes precedence
    // in the result.
    u32Ret = DrawTime(*pstNode);
    const uint32_t u32Name = DrawName(*pstNode, pszName);
    return u32Ret != 0 ? u32Ret : u32Name;
}

/* One camera channel of a 701: an element from the node with the carried
 * blocks (and the new name for the named channel) for the proxy. */
uint32_t conf_osd_FillOSDFromIEGroup(const VMP_RES_CODE_S &stCode, const VMP_CHANNEL_BASIC_CFG_MSG_S *pstMsg,
                                     const char *pszName, CONF_PROXY_CTX_S *pstCtx)
{
    // Starts from the node so that blocks the request does not carry repeat the present setting.
    // The carried ones are laid over the element alone; the node follows once the camera has
    // accepted them.
    CONF_OSD_INFO_S stElem{};
    const uint32_t u32Ret = conf_osd_FillOSDFromNode(stCode, pszName, {}, &stElem);
    if (u32Ret != 0)
        return u32Ret;
    if (pstMsg->stTimeDateOsd.Body() != nullptr)
        stElem.stTime = *pstMsg->stTimeDateOsd.Body();
    if (pstMsg->stNameOsd.Body() != nullptr)
        stElem.stNameOsd = *pstMsg->stNameOsd.Body();
    if (pstMsg->stOsdAttr.Body() != nullptr)
        stElem.stAttr = *pstMsg->stOsdAttr.Body();
    CONF_Proxy_AddElem(pstCtx, &stElem, sizeof(stElem));
    return BP_OK;
}

/* A 701's name and blocks for the named channel (which takes the new
 * name) and its copy-to channels (which keep theirs). */
uint32_t CONF_OSD_CfgChannelBasicOsd(const VMP_CHANNEL_BASIC_CFG_MSG_S *pstMsg, const CFG_CHL_NAME_S &stNew,
                                     CONF_PROXY_CTX_S *pstCtx)
{
    // Stored before the loop, so the name survives even when a later drawing step fails.
    uint32_t u32Ret = Cfg_Set(CFG_CHL_NAME_CMD, &stNew);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to save channel name to conf file!");
        return u32Ret;
    }
    // The named channel must stay at index 0, since the loop gives the new name to that entry
    // only. The others get null and so fall back to their own stored name.
    std::vector<VMP_RES_CODE_S> vecCodes{stNew.stResCode};
    for (uint32_t i = 0; i < pstMsg->stCopyTo.Count(); i++)
        vecCodes.push_back(*pstMsg->stCopyTo.At(i));
    // The result is part of the loop condition: the first failing channel ends the walk, and those
    // before it keep their changes.
    for (size_t i = 0; i < vecCodes.size() && u32Ret == 0; i++) {
        const char *pszName = i == 0 ? stNew.szName : nullptr;
        u32Ret = vecCodes[i].u8DevType == 16 ? conf_osd_CfgOsd4One(vecCodes[i], pstMsg, pszName)
                                             : conf_osd_FillOSDFromIEGroup(vecCodes[i], pstMsg, pszName, pstCtx);
    }
    return u32Ret;
}

} // namespace

// Builds the list and puts the stored OSD on the local channels' pictures. A read or drawing error
// returns at once, and the list then holds only the channels finished before it.
uint32_t CONF_OSD_CreateList()
{
    gpstConfOsdList.clear();
    const uint32_t u32A = DEV_GET_ACHANN_NUM();
    // Channel numbers start at 1, local ones first. With 4 local and 8 camera channels, 1 to 4 are
    // read from records and drawn, while 5 to 12 get a node with nothing but its code.
    for (uint32_t n = 1; n <= u32A + DEV_GET_DCHANN_NUM(); n++) {
        CONF_OSD_NODE_S stNode{};
        CORE_GetChlResCode(n, &stNode.stResCode);
        if (n <= u32A) {
            CFG_OSD_S stOsd{stNode.stResCode, {}, {}, {}};
            CFG_TEXT_OVERLAY_S stText{stNode.stResCode, {}};
            uint32_t u32Ret = Cfg_Get(CFG_OSD_CMD, &stOsd);
            // A missing record is no error: the structure keeps its zeros, and the overlays are
            // still read. Any other code stops the start-up.
            if (u32Ret == 0 || u32Ret == CFG_E_NOREC)
                u32Ret = Cfg_Get(CFG_TEXT_OVERLAY_CMD, &stText);
            if (u32Ret != 0 && u32Ret != CFG_E_NOREC) {
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get OSD info, err[%d]", static_cast<int>(u32Ret));
                return u32Ret;
            }
            stNode.stNameOsd = stOsd.stName;
            stNode.stTime = stOsd.stTime;
            stNode.stAttr = stOsd.stAttr;
            memcpy(stNode.astText, stText.astText, sizeof(stNode.astText));
            // Drawn from the local node, which joins the list only after name, time and overlays
            // have all succeeded.
            u32Ret = DrawName(stNode, nullptr);
            if (u32Ret == 0)
                u32Ret = DrawTime(stNode);
            if (u32Ret == 0)
                u32Ret = conf_osd_SetTextOverlayToDrv(stNode);
            if (u32Ret != 0)
                return u32Ret;
        }
        gpstConfOsdList.push_back(stNode);
    }
    return BP_OK;
}

void CONF_OSD_DestroyList() { gpstConfOsdList.clear(); }

// Hands out a copy, so the caller cannot alter the list. On false pstOut is left as it was.
bool CONF_OSD_GetNode(const VMP_RES_CODE_S *pstResCode, CONF_OSD_NODE_S *pstOut)
{
    const CONF_OSD_NODE_S *pstNode = conf_osd_FindNode(*pstResCode);
    if (pstNode != nullptr)
        *pstOut = *pstNode;
    return pstNode != nullptr;
}

uint32_t CONF_OSD_SaveOSDInfo(const void *pvElem, VMP_MSG_OBJ_S *pstAnswer)
{
    CONF_OSD_INFO_S stElem{};
    uint32_t u32Ret = 0;
    // On false nothing is saved and u32Ret, 0 unless the call changed it, is returned.
    if (!CONF_Proxy_AcceptedElem(pvElem, pstAnswer, &VMP_SET_OSD_INNER_MSG_S::stRspChlSetResult, &stElem, &u32Ret))
        return u32Ret;
    CONF_OSD_NODE_S *pstNode = conf_osd_FindNode(stElem.stResCode);
    if (pstNode == nullptr)
        return BP_E_PARAM;
    pstNode->stAttr = stElem.stAttr;
    pstNode->stNameOsd = stElem.stNameOsd;
    pstNode->stTime = stElem.stTime;
    // The name is missing from this save because the request handlers have already written it to
    // its record. The overlays go through the common routine, which skips the record for a camera.
    return conf_osd_SaveTextOverlayInfo(*pstNode, stElem.u8TextNum, stElem.astText);
}

uint32_t CONF_ProcQueryChannelNameReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_CHANNEL_NAME_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg, err=%d", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_DECODE);
    }
    // The list is released by this function. Every path after a successful call passes the single
    // free below, so do not add a return in between.
    RM_CHL_NAME_S *pstList = nullptr;
    uint16_t u16Num = 0;
    u32Ret = RM_GetVideoChannelNameList(&pstList, &u16Num);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get video channel name list, err=%d", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret == 0) {
        pstMsg->stRspChlHeader.SetCount(u16Num);
        u32Ret = VMP_Encode_Rsp(pstMsg);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
    } else {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response msg, err=%d", static_cast<int>(u32Ret));
    }
    // Runs only if the response was created and encoded, because the entries it fills exist only
    // then.
    for (uint32_t i = 0; u32Ret == 0 && i < u16Num; i++) {
        char szName[64] = {};
        CutText(szName, pstList[i].szName, sizeof(pstList[i].szName));
        VMP_FillChlHeader(pstMsg->stRspChlHeader.At(i), &pstList[i].stResCode, szName);
    }
    BP_MEM_FreeEx(&pstList, __FILE__, __LINE__);
    // Which reply is possible depends on how far the response got: without a response message a
    // plain status answer is sent, otherwise the response itself carries the status.
    if (pstMsg->pstRspMsg == nullptr)
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

uint32_t CONF_ProcSetChannelNameReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_CHANNEL_NAME_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 0);
    if (u32Ret != 0)
        return u32Ret;
    CONF_PROXY_CTX_S *pstCtx = CONF_Proxy_AllocOrAnswer(hMod, pstMsg->pstReqMsg);
    if (pstCtx == nullptr)
        return BP_E_NOMEM;
    for (uint32_t i = 0; i < pstMsg->stChlHeader.Count(); i++) {
        const VMP_CHL_HEADER_S *pstHdr = pstMsg->stChlHeader.At(i);
        // The old name has to be read before the new one is stored, since it decides further down
        // whether a change event is due.
        CFG_CHL_NAME_S stOld{pstHdr->stResCode, {}};
        u32Ret = Cfg_Get(CFG_CHL_NAME_CMD, &stOld);
        if (u32Ret == CFG_E_NOREC)
            u32Ret = 0; /* a channel never named has the empty name */
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get CFG_CHL_NAME_CMD");
            break;
        }
        CFG_CHL_NAME_S stNew{pstHdr->stResCode, {}};
        CutText(stNew.szName, pstHdr->szName, sizeof(pstHdr->szName));
        CONF_OptLog(504, &stNew.stResCode, pstMsg->stUserLog.Body());
        u32Ret = Cfg_Set(CFG_CHL_NAME_CMD, &stNew);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set CFG_CHL_NAME_CMD, err[%d]", static_cast<int>(u32Ret));
            break;
        }
        // Compares the full fields, not just the text up to the terminator. An unchanged name
        // raises no event but is still applied to the picture below.
        if (memcmp(stOld.szName, stNew.szName, sizeof(stNew.szName)) != 0)
            __CONF_SendGBDevNameEvent(stNew.stResCode, stNew.szName);
        u32Ret = CONF_OSD_CfgNameOSD(stNew.stResCode, stNew.szName, pstCtx);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set name OSD, err[%d]", static_cast<int>(u32Ret));
            break;
        }
    }
    // Reached after a break as well, so the context is ended and the request concluded on every
    // path. Channels handled before a failure keep their new name.
    return FinishOsd(pstCtx, pstMsg->pstReqMsg, u32Ret);
}

uint32_t CONF_ProcTextOverlayQueryReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_TEXT_OVERLAY_QRY_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_QueryOpening(pstMsg);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    const CONF_OSD_NODE_S *pstNode = conf_osd_FindNode(stCode);
    if (pstNode == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to query textoverlay info, err[%d]", BP_E_PARAM);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_PARAM);
    }
    CFG_CHL_NAME_S stName{stCode, {}};
    /* An unnamed channel answers an empty name. */
    const uint32_t u32Name = Cfg_Get(CFG_CHL_NAME_CMD, &stName);
    // A name that cannot be read is logged but does not fail the query; the overlays are what was
    // asked for.
    if (u32Name != 0 && u32Name != CFG_E_NOREC)
        CONF_LOG(BP_LOG_ERROR, u32Name, "Failed to get chl name, err[%d]", static_cast<int>(u32Name));
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret == 0)
        u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
        // Creating may fail before a response message exists; then a plain status answer is sent.
        // If only the encoding failed, the response object carries the error.
        if (pstMsg->pstRspMsg == nullptr)
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    VMP_FillChlHeader(pstMsg->stRspChlHeader.Body(), &stCode, stName.szName);
    // All positions are returned, unused ones included, each with its position as index.
    for (uint8_t i = 0; i < CONF_OSD_TEXT_NUM; i++)
        *pstMsg->stRspTextOverlay.At(i) = ToIe(i, pstNode->astText[i]);
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}

uint32_t CONF_ProcTextOverlayCfgReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_TEXT_OVERLAY_CFG_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 515);
    if (u32Ret != 0)
        return u32Ret;
    CONF_PROXY_CTX_S *pstCtx = CONF_Proxy_AllocOrAnswer(hMod, pstMsg->pstReqMsg);
    if (pstCtx == nullptr)
        return BP_E_NOMEM;
    // Converted once and shared by all targets, so the named channel and its copies get the same
    // overlays. Entries beyond CONF_OSD_TEXT_NUM are dropped.
    std::vector<CONF_TEXT_OVERLAY_S> vecText;
    for (uint32_t i = 0; i < pstMsg->stTextOverlay.Count() && i < CONF_OSD_TEXT_NUM; i++)
        vecText.push_back(FromIe(*pstMsg->stTextOverlay.At(i)));
    // The named channel comes first, then the copy-to channels. Since the walk ends at the first
    // failure, an error on the named channel keeps the copies unchanged.
    std::vector<VMP_RES_CODE_S> vecT{*pstMsg->stResCode.Body()};
    for (uint32_t i = 0; i < pstMsg->stCopyToChl.Count(); i++)
        vecT.push_back(*pstMsg->stCopyToChl.At(i));
    for (const VMP_RES_CODE_S &stT : vecT) {
        u32Ret = CONF_OSD_CfgTextOverlayOsd(stT, vecText, pstCtx);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to config texoverlay, err[%d]", static_cast<int>(u32Ret));
            break;
        }
    }
    return FinishOsd(pstCtx, pstMsg->pstReqMsg, u32Ret);
}

uint32_t CONF_ProcPushIPCOsdMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PUT_IPC_OSD_INNER_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to decode the request message", static_cast<unsigned long>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_DECODE);
    }
    const VMP_CHL_HEADER_S *pstHdr = pstMsg->stChlHeader.Body();
    // A report cannot add a channel: the node must already be in the list, otherwise the camera
    // side is answered BP_E_PARAM.
    CONF_OSD_NODE_S *pstNode = conf_osd_FindNode(pstHdr->stResCode);
    if (pstNode == nullptr) {
        u32Ret = BP_E_PARAM;
    } else {
        CutText(pstNode->szName, pstHdr->szName, sizeof(pstHdr->szName));
        pstNode->stTime = *pstMsg->stTimeOsd.Body();
        pstNode->stNameOsd = *pstMsg->stNameOsd.Body();
        pstNode->stAttr = *pstMsg->stOsdAttr.Body();
        // A report describes the complete state, so positions it does not carry are cleared,
        // unlike in a client set, where they are kept. With 2 overlays reported, positions 0 and 1
        // are taken and the rest become empty.
        for (uint32_t i = 0; i < CONF_OSD_TEXT_NUM; i++)
            pstNode->astText[i] = i < pstMsg->stTextOverlay.Count() ? FromIe(*pstMsg->stTextOverlay.At(i))
                                                                     : CONF_TEXT_OVERLAY_S{};
        // The reported name is also written to the record, which is where DrawName and the queries
        // read it. If that fails the node keeps the report's data and the answer carries the
        // error.
        CFG_CHL_NAME_S stName{pstHdr->stResCode, {}};
        memcpy(stName.szName, pstNode->szName, sizeof(stName.szName));
        u32Ret = Cfg_Set(CFG_CHL_NAME_CMD, &stName);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set chl name cfg.");
    }
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to save push osd info", static_cast<unsigned long>(u32Ret));
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
}

uint32_t CONF_ProcChlBasicInfoQueryReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_CHANNEL_BASIC_QUERY_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_QueryOpening(pstMsg);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    CFG_CHL_NAME_S stName{stCode, {}};
    u32Ret = Cfg_Get(CFG_CHL_NAME_CMD, &stName);
    if (u32Ret != 0 && u32Ret != CFG_E_NOREC) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query Chl name, err=%d", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    // The blocks are answered from the list; the camera is not asked. Only the name comes from its
    // record, where a missing one counts as an empty name.
    const CONF_OSD_NODE_S *pstNode = conf_osd_FindNode(stCode);
    if (pstNode == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to query OSD info, err=%d", BP_E_PARAM);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_PARAM);
    }
    if ((u32Ret = VMP_CreateRspMsg(pstMsg, nullptr)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg, err=%d", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    // From here a response message exists, so an encoding error travels in it instead of in a
    // plain status answer.
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
    } else {
        char szName[64] = {};
        CutText(szName, stName.szName, sizeof(stName.szName));
        VMP_FillChlHeader(pstMsg->stChlHeader.Body(), &stCode, szName);
        *pstMsg->stTimeDateOsd.Body() = pstNode->stTime;
        *pstMsg->stNameOsd.Body() = pstNode->stNameOsd;
        *pstMsg->stOsdAttr.Body() = pstNode->stAttr;
    }
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

uint32_t CONF_ProcChlBasicInfoCfgReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_CHANNEL_BASIC_CFG_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", pstMsg->pstReqMsg->u16Command);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_DECODE);
    }
    const VMP_CHL_HEADER_S *pstHdr = pstMsg->stChlHeader.Body();
    // The user data is part of the message, so this check can only follow the decoding. It stands
    // before the context is allocated and before anything is written, so a refused user changes
    // nothing.
    if ((u32Ret = CONF_CheckAuth(pstMsg->stUserLog.Body(), nullptr, USER_AUTH_CONFIG)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to check auth, err[%d]", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    CONF_PROXY_CTX_S *pstCtx = CONF_Proxy_AllocOrAnswer(hMod, pstMsg->pstReqMsg);
    if (pstCtx == nullptr)
        return BP_E_NOMEM;
    CONF_OptLog(503, &pstHdr->stResCode, pstMsg->stUserLog.Body());
    // Read before CONF_OSD_CfgChannelBasicOsd overwrites the record; afterwards the old name could
    // no longer be compared.
    CFG_CHL_NAME_S stOld{pstHdr->stResCode, {}};
    u32Ret = Cfg_Get(CFG_CHL_NAME_CMD, &stOld);
    if (u32Ret == CFG_E_NOREC)
        u32Ret = 0; /* a channel never named has the empty name */
    CFG_CHL_NAME_S stNew{pstHdr->stResCode, {}};
    CutText(stNew.szName, pstHdr->szName, sizeof(pstHdr->szName));
    // One chain, so each step runs only if the one before succeeded. The name event therefore
    // comes last and is skipped when any channel of the walk failed, even though the new name may
    // already be stored.
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get CFG_CHL_NAME_CMD");
    else if ((u32Ret = CONF_OSD_CfgChannelBasicOsd(pstMsg, stNew, pstCtx)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to config chl osd, err[%d]", static_cast<int>(u32Ret));
    else if (memcmp(stOld.szName, stNew.szName, sizeof(stNew.szName)) != 0)
        __CONF_SendGBDevNameEvent(stNew.stResCode, stNew.szName);
    // Every outcome of the chain ends here, with u32Ret holding the first error or 0.
    return FinishOsd(pstCtx, pstMsg->pstReqMsg, u32Ret);
}
