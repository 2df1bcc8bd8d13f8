/*
 * sgs_dim: the IM blocks and the platform's queries (Catalog, DeviceInfo,
 * DeviceStatus, RecordInfo, PresetQuery, ConfigDownload, DeviceConfig).
 * A query asks the local modules with asynchronous VMP requests, keeps
 * its addressing in a block and answers in MANSCDP MESSAGEs of its own,
 * one step at a time under a 30 s timer. Runs in sgs_dim's context.
 */
#include <algorithm>
#include <cstring>
#include <list>
#include <memory>

#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_stor.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_res.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_answer.h"
#include "src/sip/ptm_parse.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sgs_dim_im.h"
#include "src/sip/sgs_main.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {


// Keeps waiting queries and control commands as numbered blocks and drives a query from the
// platform's request to the final answer. Typically a block is allocated, one or two local modules
// are asked, their answers find the block by the index they bring back, and the result goes out in
// a MESSAGE of our own. The platform's response then brings the next item or ends the block. A 30
// s timer per step ends what stays unanswered. A released block is destroyed at once, so its
// pointer must not be used afterwards.
std::list<std::unique_ptr<DIM_IM_CCB_S>> g_lstIM;
// The index given last; 0 means none yet. AM and NM blocks draw their numbers from it too, through
// DIM_NextCcbIdx.
uint32_t g_u32CcbCounter = 0;

void ImTimeCallBack(uint32_t, void *pArg);

// Reads the command head and checks that it has the type the handler serves. On false *pu32Ret
// holds the code to return; on true it is left as it was. The handlers call it before they make a
// block, so a refusal has nothing to clean up.
bool ReadWantedCmd(const SAI_MSG_HEAD_S *pstMsg, uint32_t u32Want, PTM_CMD_HEAD_S *pstCmd, uint32_t *pu32Ret)
{
    if (SAI_ReadIE(pstMsg, IE_TYPE_CMD_INFO, pstCmd) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get Dev Info IE Failed, err(%u)", SAI_ERR_IE_NOT_FOUND);
        *pu32Ret = SAI_ERR_IE_NOT_FOUND;
        return false;
    }
    // The ID comes from the request, so its end is forced before strncmp or a %s print reads it.
    pstCmd->szDeviceID[sizeof(pstCmd->szDeviceID) - 1] = '\0';
    if (pstCmd->u32CmdType != u32Want) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "CmdType[%u] is err", pstCmd->u32CmdType);
        *pu32Ret = BP_E_PARAM;
        return false;
    }
    return true;
}

/* The DeviceID's channel, kind (preset 1), device type (16), mapping. */
struct ResId {
    // The presets stand where a lookup leaves a member unset, so the comparisons on kind and
    // device type do not read undefined values.
    uint8_t u8Chl = 0;
    uint8_t u8Kind = 1;
    uint8_t u8DevType = 16;
    uint8_t u8Mapping = 0;
};
// Translates a GB code and logs a failure. Callers have to look at u8Kind before they use u8Chl: a
// camera and an alarm input need different calls to turn the number into a resource code.
uint32_t Resolve(const char *pszCode, ResId *pst)
{
    const uint32_t u32Ret =
        PTM_CONF_GetResIDByGBCode(pszCode, &pst->u8Chl, &pst->u8Kind, &pst->u8DevType, &pst->u8Mapping);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get chl res info, err(%u).", u32Ret);
    return u32Ret;
}

// Compares up to the end of the string and at most 48 characters, the size of a block's DeviceID.
// A prefix does not match: 123 and 1234 differ at the fourth character.
bool IsSelf(const char *pszCode, const char *pszOwn)
{
    return strncmp(pszCode, pszOwn, 48) == 0;
}

/* Starts the step timer and sets the block's status. */
uint32_t Step(DIM_IM_CCB_S *pstCB, uint32_t u32Status)
{
    // The timer comes first and the status follows when it runs, so a waiting status goes with an
    // armed timer. On failure the status stays as it was and the callers release the block. They
    // send before they call this, which works because an answer is handled in the same context,
    // after the current handler has returned.
    const uint32_t u32Ret = DIM_IM_StartTimer(pstCB);
    if (u32Ret == BP_OK)
        pstCB->u32Status = u32Status;
    return u32Ret;
}

/* After a request to a local module was sent (u32Sent 0) the block waits
 * for the answer; else, or when its timer cannot start, it is released. */
uint32_t AwaitModule(DIM_IM_CCB_S *pstCB, uint32_t u32Sent)
{
    // A send error is passed through without starting a timer. When the result is not BP_OK the
    // block is already gone, so the caller can do no more than return the code.
    const uint32_t u32Ret = u32Sent == BP_OK ? Step(pstCB, DIM_IM_WAIT_MODULE) : u32Sent;
    if (u32Ret != BP_OK)
        DIM_IM_Release(pstCB);
    return u32Ret;
}

/* The block an answer of a local module is for, by its sender handle;
 * pszNone: the answer's own line when there is none (takes the index). */
DIM_IM_CCB_S *BlockOf(VMP_MSG_OBJ_S *pstObj, const char *pszNone = "Fail to get msg cb by CBIndex(%u)")
{
    if (pstObj == nullptr || pstObj->pstReqMsg == nullptr)
        return nullptr;
    // The answer brings back, as u32SrcModHandle, the block index that DIM_SendVmp put into the
    // request's head. It is delivered in pstReqMsg although it is an answer.
    DIM_IM_CCB_S *pstCB = DIM_IM_GetCBByIndex(pstObj->pstReqMsg->u32SrcModHandle);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Happens when the answer comes after the timer has released the block, or after the blocks
    // were dropped with the registration. The callers then ignore the answer.
    if (pstCB == nullptr)
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, pszNone, pstObj->pstReqMsg->u32SrcModHandle);
#pragma GCC diagnostic pop
    return pstCB;
}

// Reads pstReqMsg without a test, so the caller must know that it is set; a block returned by
// BlockOf is proof of that.
uint32_t AnswerType(const VMP_MSG_OBJ_S *pstObj)
{
    return pstObj->pstReqMsg->u8Type;
}

/* ---- Catalog ---- */

uint32_t SendCatalog(DIM_IM_CCB_S *pstCB, bool bNext)
{
    // The settings are read again for each item, so a change made while a long catalog is going
    // out shows in the items still to come.
    CFG_GB_DOMAIN_S stConf{};
    uint32_t u32Ret = PTM_CONF_GetGBBasicInfo(&stConf);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get basic info, error is %u.", u32Ret);
        return u32Ret;
    }
    // Zeroed on allocation: the copies that stop one byte short of their field rely on this for
    // the end of the string.
    auto upItem = std::make_unique<PTM_CATALOG_ITEM_S>();
    PTM_CATALOG_ITEM_S &st = *upItem;
    st.u32CmdType = pstCB->u32CmdType;
    st.u32SN = pstCB->u32SN;
    memcpy(st.szDeviceID, stConf.szDeviceId, sizeof(st.szDeviceID) - 1);
    memcpy(st.szParentID, stConf.szDeviceId, sizeof(st.szParentID) - 1);
    st.u32SumNum = pstCB->u32TotalRowNum;
    const uint32_t u32NumChl = static_cast<uint32_t>(pstCB->vecChl.size());
    const uint32_t u32NumAlarm = static_cast<uint32_t>(pstCB->vecAlarmIn.size());
    const uint32_t u32Row = pstCB->u32RowNum;
    // The row runs over the channels and then the alarm inputs. With 2 channels and 1 alarm input,
    // rows 0 and 1 are channels, row 2 is vecAlarmIn[0], and the response to that item comes in
    // with row 3 and ends the block. An empty catalog is sent with bNext false; its response comes
    // with bNext true and releases. BP_OK may therefore mean that pstCB no longer exists.
    if (u32Row >= u32NumChl + u32NumAlarm) {
        if (pstCB->u32TotalRowNum != 0 || bNext) {
            /* everything sent and answered */
            DIM_IM_Release(pstCB);
            return BP_OK;
        }
        /* the empty catalog: SumNum 0 and no item */
    } else {
        // One item per MESSAGE, while u32SumNum tells the platform how many to expect in all.
        st.u32ListNum = 1;
        memcpy(st.szCivilCode, stConf.szCivilCode, sizeof(st.szCivilCode));
        st.u16Port = stConf.u16ServerPort;
        /* The digest password never leaves in a catalog (the encoder
         * writes Password empty whatever the record holds). */
        st.u32Parental = 0;
        st.u32SafetyWay = 0;
        st.u32RegisterWay = 1;
        st.u32CertNum = 1;
        st.u32Certifiable = 0;
        st.u32ErrCode = 400;
        st.u32Secrecy = 0;
        if (u32Row < u32NumChl) {
            const DIM_IM_CATALOG_CHL_S &c = pstCB->vecChl[u32Row];
            memcpy(st.szItemID, c.szCode, sizeof(st.szItemID) - 1);
            memcpy(st.szName, c.szName, sizeof(st.szName) - 1);
            memcpy(st.szManufacturer, c.szManufacturer, sizeof(st.szManufacturer) - 1);
            memcpy(st.szModel, c.szModel, sizeof(st.szModel) - 1);
            memcpy(st.szOwner, c.szManufacturer, sizeof(st.szOwner) - 1);
            (void)BP_inet_ntop(&c.stAddr, st.szAddress, sizeof(st.szAddress));
            st.u8Status = c.u8Online;
            // The names differ between the two records: u8CameraNum of the channel goes out as the
            // PTZ type, and u8StreamNum as u8ResNum.
            st.u8PTZType = c.u8CameraNum;
            st.u8ResNum = c.u8StreamNum;
            st.dLongitude = c.dLongitude;
            st.dLatitude = c.dLatitude;
        } else {
            const DIM_IM_CATALOG_ALARMIN_S &a = pstCB->vecAlarmIn[u32Row - u32NumChl];
            memcpy(st.szItemID, a.szCode, sizeof(st.szItemID) - 1);
            // An input of device type 16 is named by its channel, such as A<-3. Other types also
            // show the mapped channel: mapping 2 and channel 3 give D2<-3.
            if (a.stResCode.u8DevType == 16)
                (void)snprintf(st.szName, sizeof(st.szName), "A<-%u", a.stResCode.u8ChlID);
            else
                (void)snprintf(st.szName, sizeof(st.szName), "D%u<-%u", a.stResCode.u8MappingChlIndex,
                               a.stResCode.u8ChlID);
            snprintf(st.szManufacturer, sizeof(st.szManufacturer), "NONE");
            snprintf(st.szModel, sizeof(st.szModel), "NONE");
            snprintf(st.szOwner, sizeof(st.szOwner), "NONE");
            (void)BP_inet_ntop(&stConf.stServerAddr, st.szAddress, sizeof(st.szAddress));
            st.u8Status = 1;
            st.u8PTZType = 3;
            st.u8ResNum = 0;
        }
        // Counted before the send. An error below makes the caller release the block, so the item
        // is not tried again.
        pstCB->u32RowNum++;
    }
    // Returns BP_OK even if the adapter could not send. The timer below then starts as usual and
    // ends the block when no response comes.
    u32Ret = DIM_IM_SendMessage(pstCB->u32CcbIdx, pstCB->stAddr, IE_TYPE_CATALOG_ITEM, &st, sizeof(st),
                                PTM_CatalogRespXMLEncSG2GB);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Trans catalog msg body to GB failed. err is %u", u32Ret);
        return u32Ret;
    }
    u32Ret = Step(pstCB, DIM_IM_WAIT_PLATFORM);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to Start Timer. err is %u", u32Ret);
    return u32Ret;
}

/* Both lists in: the first item goes out. */
void CatalogListsIn(DIM_IM_CCB_S *pstCB)
{
    // The two lists may arrive in either order: the first returns here, the second goes on. The
    // first does not restart the timer, so both have to come within the same 30 s. The status test
    // keeps out a block that is not waiting for a module.
    if (!pstCB->bChlReceived || !pstCB->bAlarmReceived || pstCB->u32Status != DIM_IM_WAIT_MODULE)
        return;
    (void)DIM_IM_StopTimer(pstCB);
    // Counts what was kept, not what the modules reported. Entries without a GB code are already
    // left out, so the sum matches the items that will be sent.
    pstCB->u32TotalRowNum = static_cast<uint32_t>(pstCB->vecChl.size() + pstCB->vecAlarmIn.size());
    const uint32_t u32Ret = SendCatalog(pstCB, false);
    // SendCatalog leaves the block alive on an error, so it is released here. On BP_OK the pointer
    // is not used again.
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to send catalog sai msg. err is %u", u32Ret);
        DIM_IM_Release(pstCB);
    }
}

// Keeps the channels that have a GB code, then checks whether the catalog is complete. A refusal,
// or an answer that cannot be decoded, ends the whole catalog, including alarm inputs already
// received, and no MESSAGE goes out for it.
void CatalogChlList(DIM_IM_CCB_S *pstCB, VMP_GET_VIDEO_CHL_LIST_MSG_S *pstObj)
{
    if (AnswerType(pstObj) != BP_MSG_TYPE_RSP_OK) {
        SGS_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "Failed to proc catalog alarm info resp err, msg type is %u",
                AnswerType(pstObj));
        DIM_IM_Release(pstCB);
        return;
    }
    uint32_t u32Ret = DIM_DecodeAnswer(pstObj);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to VMP_Decode_Rsp.", u32Ret);
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc catalog chl info. err is %u", u32Ret);
        DIM_IM_Release(pstCB);
        return;
    }
    // A repeated answer would add the same channels twice and raise the sum, so the first one
    // stands.
    if (pstCB->bChlReceived) {
        SGS_LOG(BP_LOG_NOTICE, BP_E_PARAM, "Chl info has already exist.");
        return;
    }
    const uint32_t u32Num = pstObj->stChlList.Count();
    for (uint32_t i = 0; i < u32Num; i++) {
        VMP_CHL_ENTRY_S stItem{};
        // Copied out so that the fields are read from an aligned local and not from inside the
        // message.
        memcpy(&stItem, pstObj->stChlList.At(i), sizeof(stItem));
        GB_CAM_CODE_S stCode{};
        // A channel without a code does not fail the catalog, it is skipped. With 4 channels of
        // which 1 has no code, 3 items go out and SumNum is 3 plus the alarm inputs.
        if ((u32Ret = PTM_CONF_GetCamGBInfoByChnID(stItem.stResCode.u8ChlID, &stCode)) != BP_OK) {
            SGS_LOG(BP_LOG_NOTICE, u32Ret, "Failed to get chl gb code by chl id [%u].", stItem.stResCode.u8ChlID);
            continue;
        }
        if (stCode.szCode[0] == '\0')
            continue;
        DIM_IM_CATALOG_CHL_S c{};
        c.u8Online = stItem.u8State;
        c.u8CameraNum = stItem.u8CameraNum;
        c.u8StreamNum = stItem.u8StreamNum;
        c.dLongitude = stCode.dLongitude;
        c.dLatitude = stCode.dLatitude;
        memcpy(c.szCode, stCode.szCode, sizeof(c.szCode) - 1);
        memcpy(c.szName, stItem.szChlName, sizeof(c.szName) - 1);
        memcpy(c.szManufacturer, stItem.szText1, sizeof(c.szManufacturer) - 1);
        memcpy(c.szModel, stItem.szText2, sizeof(c.szModel) - 1);
        c.stAddr = stItem.stAddr;
        c.stResCode = stItem.stResCode;
        pstCB->vecChl.push_back(c);
    }
    if (u32Num == 0)
        SGS_LOG(BP_LOG_NOTICE, 0, "Video chl num is [%u].", u32Num);
    // Set for an empty list as well; otherwise a recorder without channels would wait until the
    // timer ended the block.
    pstCB->bChlReceived = true;
    CatalogListsIn(pstCB);
}

/* ---- DeviceInfo ---- */

uint32_t SendDevInfo(DIM_IM_CCB_S *pstCB, const PTM_DEV_INFO_S &st)
{
    // One MESSAGE carries the whole result. The total becomes 1 here and the row is raised after
    // the send, so the platform's success finds both equal and the block is released without an
    // error line. On an error this method releases the block itself, and the callers must not
    // touch it afterwards.
    pstCB->u32TotalRowNum = 1;
    uint32_t u32Ret = DIM_IM_SendMessage(pstCB->u32CcbIdx, pstCB->stAddr, IE_TYPE_DEV_INFO, &st, sizeof(st),
                                         PTM_QryDevInfoRespXMLEncSG2GB);
    if (u32Ret == BP_OK)
        u32Ret = Step(pstCB, DIM_IM_WAIT_PLATFORM);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Begin to send dev info sai msg. err is %u", u32Ret);
        DIM_IM_Release(pstCB);
        return u32Ret;
    }
    pstCB->u32RowNum++;
    return BP_OK;
}

// Starts the answer with u32Result 0, which stays if the module refuses or no channel matches; the
// success paths set it to 1.
PTM_DEV_INFO_S DevInfoHead(const DIM_IM_CCB_S *pstCB)
{
    PTM_DEV_INFO_S st{};
    st.stHead.u32CmdType = pstCB->u32CmdType;
    st.stHead.u32SN = pstCB->u32SN;
    memcpy(st.stHead.szDeviceID, pstCB->szDeviceID, sizeof(st.stHead.szDeviceID) - 1);
    return st;
}

// Picks the one channel asked for out of rm's list. A refusal, or a list without the channel, is
// still answered, with u32Result 0; an answer that cannot be decoded ends the block without a
// MESSAGE. The caller has stopped the timer before.
void DevInfoChlList(DIM_IM_CCB_S *pstCB, VMP_GET_VIDEO_CHL_LIST_MSG_S *pstObj)
{
    PTM_DEV_INFO_S st = DevInfoHead(pstCB);
    if (AnswerType(pstObj) == BP_MSG_TYPE_RSP_OK) {
        const uint32_t u32Ret = DIM_DecodeAnswer(pstObj);
        if (u32Ret != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to VMP_Decode_Rsp.", u32Ret);
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc dev info msg. err is %u", u32Ret);
            DIM_IM_Release(pstCB);
            return;
        }
        for (uint32_t i = 0; i < pstObj->stChlList.Count(); i++) {
            VMP_CHL_ENTRY_S stItem{};
            memcpy(&stItem, pstObj->stChlList.At(i), sizeof(stItem));
            // Number and resource type both have to match the pair that DIM_IM_QryDevInfo stored
            // in the block.
            if (stItem.stResCode.u8ChlID != pstCB->u32ChanIdx || stItem.stResCode.u8ResType != pstCB->u32ChlType)
                continue;
            st.u32Result = 1;
            memcpy(st.szDeviceName, stItem.szChlName, sizeof(stItem.szChlName) - 1);
            memcpy(st.szDeviceType, stItem.szText2, sizeof(stItem.szText2) - 1);
            memcpy(st.szManufacturer, stItem.szText1, sizeof(stItem.szText1) - 1);
            st.u32MaxCamera = 1;
            break;
        }
    }
    (void)SendDevInfo(pstCB, st);
}

/* ---- DeviceStatus ---- */

uint32_t SendDevStatus(DIM_IM_CCB_S *pstCB, uint32_t u32RespType)
{
    // The callers must set u32TotalRowNum first: a row of 0 against a total of 0 counts as
    // finished, and the block would be released with nothing sent.
    if (pstCB->u32RowNum >= pstCB->u32TotalRowNum) {
        DIM_IM_Release(pstCB);
        return BP_OK;
    }
    auto upSt = std::make_unique<PTM_DEV_STATUS_S>();
    PTM_DEV_STATUS_S &st = *upSt;
    st.stHead.u32CmdType = pstCB->u32CmdType;
    st.stHead.u32SN = pstCB->u32SN;
    memcpy(st.stHead.szDeviceID, pstCB->szDeviceID, sizeof(st.stHead.szDeviceID) - 1);
    st.u8Object = static_cast<uint8_t>(pstCB->u32ChlType);
    st.u8Online = pstCB->u8Online;
    st.u8Record = pstCB->u8Record;
    // Inputs beyond PTM_ALARM_STATUS_MAX are left out of the MESSAGE.
    const size_t ulNum = std::min<size_t>(pstCB->vecAlarmStatus.size(), PTM_ALARM_STATUS_MAX);
    st.u16AlarmNum = static_cast<uint16_t>(ulNum);
    for (size_t i = 0; i < ulNum; i++) {
        const DIM_IM_ALARM_ENTRY_S &e = pstCB->vecAlarmStatus[i];
        // One input without a code fails the whole status: the callers release the block and no
        // partial list goes out.
        if (PTM_CONF_GetAlarmInputGBCodeByChnID(e.stResCode.u8ChlID, e.stResCode.u8MappingChlIndex,
                                                e.stResCode.u8DevType, st.astAlarm[i].szDeviceID) != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to query alarm IN code by chlID %u,mapID %u,devType %u.",
                    e.stResCode.u8ChlID, e.stResCode.u8MappingChlIndex, e.stResCode.u8DevType);
            return BP_E_NOMEM;
        }
        st.astAlarm[i].u8Duty = e.u8Enable;
    }
    // The encoder needs the module's answer type, which the common callback signature does not
    // carry, so the lambda brings a copy of it.
    uint32_t u32Ret = DIM_IM_SendMessage(pstCB->u32CcbIdx, pstCB->stAddr, IE_TYPE_DEV_STATUS, &st, sizeof(st),
                                         [u32RespType](const SAI_MSG_HEAD_S *pstReq, uint16_t u16Port,
                                                       SAI_MSG_HEAD_S **ppstOut) {
                                             return PTM_QryDevStatusRespXMLEncSG2GB(pstReq, u32RespType, u16Port,
                                                                                    ppstOut);
                                         });
    if (u32Ret == BP_OK)
        u32Ret = Step(pstCB, DIM_IM_WAIT_PLATFORM);
    if (u32Ret == BP_OK)
        pstCB->u32RowNum++;
    return u32Ret;
}

/* 760 to "stor" (the recorder or a channel) or "conf" (its alarm inputs). */
uint32_t AskDevStatus(DIM_IM_CCB_S *pstCB, const char *pszDst, uint32_t u32Kind, const VMP_RES_CODE_S *pstRes)
{
    VMP_OBJ_PTR<VMP_QRY_DEV_STATUS_MSG_S> up(SGS_DIM_NewReq(VMP_CreateQryDevStatusMsg));
    if (up == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Create Qry Dev Status Msg failed.");
        return BP_E_NULL;
    }
    SGS_ReqGuard stGuard{up.get()};
    /* the second query of a channel (to "conf") has lines of its own */
    const bool bSub = strcmp(pszDst, "conf") == 0;
    // Encoded first and filled in afterwards through the Body() pointers, then sent. The other
    // requests to local modules keep this order too.
    uint32_t u32Ret = VMP_Encode_Req(up.get());
    if (u32Ret != BP_OK) {
        if (bSub)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Qry Dev chl status VMP_Encode_Req failed.");
        else
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Qry Dev chl status VMP_Encode_Req failed, err(%u).", u32Ret);
        return u32Ret;
    }
    if ((u32Ret = SGS_DIM_UserLog(up->stUserLog.Body(), bSub ? "Get login user info." : "Get login user info, err(%u).")) !=
        BP_OK)
        return u32Ret;
    // The recorder's own status is asked with kind 1 and no resource; a channel's with kind 0 and
    // its resource code.
    if (pstRes != nullptr)
        *up->stResCode.Body() = *pstRes;
    up->stStatusType.Body()->u32Value = u32Kind;
    return DIM_SendVmp(up.get(), VMP_MSG_QRY_DEV_STATUS, pszDst, pstCB->u32CcbIdx,
                       bSub ? "Fail to get CONF module id." : "Fail to get STOR module id, err(%u).");
}

/* ---- RecordInfo ---- */

uint32_t SendRecord(DIM_IM_CCB_S *pstCB)
{
    // Sends the record at u32RowNum, one per MESSAGE, with the total repeated in each. When there
    // are no records, one MESSAGE still goes out with SumNum 0 and no item. On an error the block
    // stays alive and the caller releases it.
    auto upSt = std::make_unique<PTM_RECORD_ITEM_S>();
    PTM_RECORD_ITEM_S &st = *upSt;
    st.stHead.u32CmdType = pstCB->u32CmdType;
    st.stHead.u32SN = pstCB->u32SN;
    // The ID is looked up from the channel instead of being taken from the block, so the answer
    // carries the code configured at this moment.
    uint32_t u32Ret = PTM_CONF_GetCamGBCodeByChnID(pstCB->u32ChanIdx, st.stHead.szDeviceID);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Get Channel GB Code failed. err is %u", u32Ret);
        return u32Ret;
    }
    CFG_CHL_NAME_S stName{};
    // The resource code is the key of the query that follows, so it has to be filled in first.
    CORE_GetChlResCode(pstCB->u32ChanIdx, &stName.stResCode);
    if ((u32Ret = Cfg_Get(CFG_CHL_NAME_CMD, &stName)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to query chl name, err[%u]", u32Ret);
        return u32Ret;
    }
    memcpy(st.szName, stName.szName, sizeof(st.szName) - 1);
    st.u32SumNum = pstCB->u32TotalRowNum;
    if (pstCB->u32TotalRowNum != 0 && pstCB->u32RowNum < pstCB->vecRecords.size()) {
        const VMP_RECORD_FILE_S &r = pstCB->vecRecords[pstCB->u32RowNum];
        st.u32ListNum = 1;
        memcpy(st.szFilePath, r.szFileName, sizeof(st.szFilePath) - 1);
        st.u32Type = pstCB->u32RecordType;
        // A query for type 11 gets the file's own type, with 1, 2, 3, 4, 6, 8 and 9 folded into
        // 10: a file of type 3 is reported as 10, one of type 5 as 5. Other queries get back the
        // type they asked for.
        if (pstCB->u32RecordType == 11) {
            const uint32_t t = r.u32RecordType;
            st.u32Type = (t == 1 || t == 2 || t == 3 || t == 4 || t == 6 || t == 8 || t == 9) ? 10 : t;
        }
        st.u32StartTime = r.u32BeginTime;
        st.u32EndTime = r.u32EndTime;
        st.u32Secrecy = 0;
        DRV_REC_SIZE_S stSize{};
        // The top byte is 0 for device type 16 and 5 for the others; the low byte is the channel
        // counted from 0. Channel 3 gives 0x00000002 for type 16 and 0x05000002 otherwise.
        stSize.u32ResId = ((pstCB->u32DevType == 16 ? 0u : 5u) << 24) | ((pstCB->u32ChanIdx - 1u) & 0xFFu);
        stSize.u32Begin = r.u32BeginTime;
        stSize.u32End = r.u32EndTime;
        // A size that cannot be read stays 0 and the record is still reported.
        if (DRV_DiskCtl(DRV_DISK_OPEN_CHECK, &stSize, sizeof(stSize)) == BP_OK)
            st.u64FileSize = stSize.u64Size;
        else
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get vod file size of chl [%u].", pstCB->u32ChanIdx);
        // Raised before the send, so that the response to this MESSAGE leads to the following
        // record.
        pstCB->u32RowNum++;
    }
    u32Ret = DIM_IM_SendMessage(pstCB->u32CcbIdx, pstCB->stAddr, IE_TYPE_RECORD_LIST, &st, sizeof(st),
                                PTM_QryVodRespXMLEncSG2GB);
    if (u32Ret == BP_OK)
        u32Ret = Step(pstCB, DIM_IM_WAIT_PLATFORM);
    return u32Ret;
}

/* ---- ConfigDownload ---- */

uint32_t SendConfig(DIM_IM_CCB_S *pstCB, const PTM_CONFIG_INFO_S &st)
{
    // The callers set u32TotalRowNum to 1 first; the row raised after a good send then equals it
    // when the platform responds. An error comes back with the block still alive.
    uint32_t u32Ret = DIM_IM_SendMessage(pstCB->u32CcbIdx, pstCB->stAddr, IE_TYPE_CONFIG_INFO, &st, sizeof(st),
                                         PTM_ConfigDownloadRespXMLEncSG2GB);
    if (u32Ret == BP_OK)
        u32Ret = Step(pstCB, DIM_IM_WAIT_PLATFORM);
    if (u32Ret == BP_OK)
        pstCB->u32RowNum++;
    return u32Ret;
}

// Runs when a step has taken 30 s. The argument is the block's index and not its address, so a
// block that has gone in the meantime is noticed by the lookup instead of being read after it was
// freed.
void ImTimeCallBack(uint32_t, void *pArg)
{
    const auto u32Idx = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pArg));
    // DIM_NextCcbIdx does not give out 0, so no block can have it.
    if (u32Idx == 0)
        return;
    DIM_IM_CCB_S *pstCB = DIM_IM_GetCBByIndex(u32Idx);
    if (pstCB == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to get msg cb by CBIndex(%lu)", static_cast<unsigned long>(u32Idx));
        return;
    }
    // Has to be cleared before the release, or DIM_IM_StopTimer would try to unregister a timer
    // that has already fired.
    pstCB->u32Timer = 0; /* one-shot: spent */
    // A record or guard command owes the platform a result, so a silent module is reported as an
    // ERROR there. In the other cases, including such a command that waits for the platform's
    // response, the block is just released and nothing more is sent.
    if (pstCB->u32Status == DIM_IM_WAIT_MODULE &&
        (pstCB->u32CmdType == PTM_CMD_RECORD_CMD || pstCB->u32CmdType == PTM_CMD_GUARD_CMD)) {
        DIM_IM_ManualTimeOut(pstCB);
        return;
    }
    DIM_IM_Release(pstCB);
}

void MtShowIMCcbInfo(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-12s%-12s", "CcbIdx", "ChanIdx", "CmdType", "Status", "DeviceID",
               "ChlType");
    // Runs from the oldest block to the newest, since new ones are added at the tail.
    for (const auto &up : g_lstIM)
        BP_MtPrint(hMod, "\r\n %-12u%-12u%-12u%-12u%-12s%-12u", up->u32CcbIdx, up->u32ChanIdx, up->u32CmdType,
                   up->u32Status, up->szDeviceID, up->u32ChlType);
}

} // namespace

/* ---- Blocks ---- */

uint32_t DIM_NextCcbIdx()
{
    /* Indexes stay within the 24 bits a control id carries, so every
     * platform answer finds its block; 0 is never used. */
    g_u32CcbCounter = g_u32CcbCounter >= 0xFFFFFFu ? 1u : g_u32CcbCounter + 1u;
    // Counts 1, 2 and so on up to 0xFFFFFF, and the one after that is 1 again.
    return g_u32CcbCounter;
}

// Two blocks per channel and 64 on top: 16 analog and 16 digital channels give 64 + 2 x 32 = 128.
// The intake compares DIM_IM_Count with it before it calls a handler; DIM_IM_AllocCB does not
// check it.
uint32_t DIM_IM_Bound()
{
    return 64u + 2u * (DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM());
}

uint32_t DIM_IM_Count()
{
    return static_cast<uint32_t>(g_lstIM.size());
}

// The list owns the block, and the pointer handed out stays valid until that block is released,
// whatever is added or removed around it. A new block is marked free and has no timer, so the
// caller has to bring it to Step or release it; otherwise it would stay in the list and hold a
// place under the bound.
DIM_IM_CCB_S *DIM_IM_AllocCB(const PTM_CMD_HEAD_S &stCmd, const PTM_SIP_ADDR_S &stAddr)
{
    auto up = std::make_unique<DIM_IM_CCB_S>();
    up->u32CcbIdx = DIM_NextCcbIdx();
    up->u32CmdType = stCmd.u32CmdType;
    up->u32SN = stCmd.u32SN;
    memcpy(up->szDeviceID, stCmd.szDeviceID, sizeof(up->szDeviceID) - 1);
    up->stAddr = stAddr;
    g_lstIM.push_back(std::move(up));
    return g_lstIM.back().get();
}

// The lookup masks its argument to 24 bits, so a whole control id finds the same block as the
// plain index. nullptr is a normal result for a block that has ended.
DIM_IM_CCB_S *DIM_IM_GetCBByIndex(uint32_t u32CcbIdx)
{
    return DIM_FindCB(g_lstIM, u32CcbIdx);
}

// Carries the argument inside the pointer value, and the callback has to cast it back. On failure
// *pu32Timer is untouched, so a stored 0 goes on meaning that no timer runs.
uint32_t DIM_StartTimer(uint32_t u32Ms, BP_TMR_PROC_PF pfnProc, uint32_t u32Arg, uint32_t *pu32Timer)
{
    BP_TMR_S stTmr = {.u32Type = BP_TMR_ONESHOT, .u32Expire = u32Ms, .pfnProc = pfnProc,
                      .pArg = reinterpret_cast<void *>(static_cast<uintptr_t>(u32Arg)), .u32TimerId = 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(SGS_DIM_ModHandle(), &stTmr);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to BP_TMR_RegTimerProc. err is %u", u32Ret);
        return u32Ret;
    }
    *pu32Timer = stTmr.u32TimerId;
    return BP_OK;
}

uint32_t DIM_IM_StartTimer(DIM_IM_CCB_S *pstCB)
{
    (void)DIM_IM_StopTimer(pstCB);
    // The earlier timer is dropped first, as u32Timer has room for one id; the new step gets its
    // full 30 s.
    return DIM_StartTimer(DIM_IM_STEP_MS, ImTimeCallBack, pstCB->u32CcbIdx, &pstCB->u32Timer);
}

// May be called on a block without a timer: id 0 returns BP_OK at once. If the platform refuses,
// the id is kept and the code is returned.
uint32_t DIM_IM_StopTimer(DIM_IM_CCB_S *pstCB)
{
    if (pstCB->u32Timer == 0)
        return BP_OK;
    const uint32_t u32Ret = BP_TMR_Unregist(SGS_DIM_ModHandle(), pstCB->u32Timer);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to BP_TMR_Unregist");
        return u32Ret;
    }
    pstCB->u32Timer = 0;
    return BP_OK;
}

// Removal from the list destroys the block, so pstCB is invalid after BP_OK. A block still marked
// as waiting is refused and left as it is; DIM_IM_Release is the way to end one in that state.
uint32_t DIM_IM_DelCB(DIM_IM_CCB_S *pstCB)
{
    if (pstCB->u32Status != DIM_IM_FREE) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "CB stat is not free, can not be deleted.");
        return BP_E_GENERAL;
    }
    (void)DIM_IM_StopTimer(pstCB);
    g_lstIM.remove_if([pstCB](const std::unique_ptr<DIM_IM_CCB_S> &up) { return up.get() == pstCB; });
    return BP_OK;
}

// The status is cleared first because DIM_IM_DelCB refuses anything but a free block.
void DIM_IM_Release(DIM_IM_CCB_S *pstCB)
{
    pstCB->u32Status = DIM_IM_FREE;
    (void)DIM_IM_DelCB(pstCB);
}

/* Every block goes with the registration, whatever it waits for: a block
 * left behind would hold a place under the bound with nobody to answer. */
void DIM_IM_DelAllCB()
{
    // The loop ends because each release takes the front block out of the list: with the status
    // cleared, DIM_IM_DelCB has no ground to refuse.
    while (!g_lstIM.empty())
        DIM_IM_Release(g_lstIM.front().get());
}

// The counter serves AM and NM blocks as well, so a call on its own restarts their numbers too.
// SGS_DIM_Reset resets all three together.
void DIM_IM_Reset()
{
    DIM_IM_DelAllCB();
    g_u32CcbCounter = 0;
}

// Decides, on the platform's response to a block's MESSAGE, between the next item and the end. A
// catalog goes on after a response of any type; the other commands need a success, and a refusal
// leaves them to their timer. Records go out one per success, while the remaining commands are
// finished after a single MESSAGE.
uint32_t DIM_IM_SAIMsgRspProc(uint32_t u32CcbIdx, uint32_t u32Type)
{
    DIM_IM_CCB_S *pstCB = DIM_IM_GetCBByIndex(u32CcbIdx);
    // The timer may have released the block before the response came.
    if (pstCB == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to get msg cb by CBIndex(%u)", u32CcbIdx);
        return BP_E_GENERAL;
    }
    uint32_t u32Ret = BP_OK;
    if (pstCB->u32CmdType == PTM_CMD_CATALOG) {
        /* any answer of the platform paces the next item */
        if ((u32Ret = DIM_IM_StopTimer(pstCB)) != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Stop timer for catalog failed.");
            return u32Ret;
        }
        // On BP_OK the block may already have been released inside, after its last item, so it is
        // touched again only on failure.
        if ((u32Ret = SendCatalog(pstCB, true)) != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to Send catalog sai msg.");
            DIM_IM_Release(pstCB);
        }
        return u32Ret;
    }
    if (u32Type != SAI_MSG_RSP_SUCCESS)
        return BP_OK; /* the timer ends the block */
    if ((u32Ret = DIM_IM_StopTimer(pstCB)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Stop timer failed. err is %u", u32Ret);
        return u32Ret;
    }
    // With 3 records, the first went out when the vod module answered. The successes for the first
    // and second find rows 1 and 2 below 3 and send the next one; the third finds 3 and drops
    // through to the release.
    if (pstCB->u32CmdType == PTM_CMD_RECORD_INFO && pstCB->u32RowNum < pstCB->u32TotalRowNum) {
        if ((u32Ret = SendRecord(pstCB)) == BP_OK)
            return BP_OK;
        // After a failed send the flow runs on to the release below and BP_OK is returned, so the
        // error shows in these lines alone.
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send qry vod msg,type[%u]. err is %u", u32Type, u32Ret);
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc qry vod sai resp msg. err is %u", u32Ret);
    } else if (pstCB->u32RowNum != pstCB->u32TotalRowNum) {
        // A mismatch is just reported, in the wording of the command; the block is released all
        // the same.
        if (pstCB->u32CmdType == PTM_CMD_RECORD_CMD || pstCB->u32CmdType == PTM_CMD_GUARD_CMD)
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                    "Something wrong in __DIM_IM_ManualSAIRspMsgProc[TotalRowNum:%u,RowNum:%u]",
                    pstCB->u32TotalRowNum, pstCB->u32RowNum);
        else if (pstCB->u32CmdType == PTM_CMD_DEVICE_INFO)
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                    "Something wrong in __DIM_IM_QryDevInfoSAIRspMsgProc[TotalRowNum:%u,RowNum:%u]",
                    pstCB->u32TotalRowNum, pstCB->u32RowNum);
        else if (pstCB->u32CmdType == PTM_CMD_DEVICE_STATUS)
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                    "Something wrong in __DIM_IM_QryDevStatSAIRspMsgProc[TotalRowNum:%u,RowNum:%u]",
                    pstCB->u32TotalRowNum, pstCB->u32RowNum);
        else if (pstCB->u32CmdType == PTM_CMD_PRESET_QUERY)
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                    "Something wrong in __DIM_IM_QryPresetSAIRspMsgProc[TotalRowNum:%u,RowNum:%u]",
                    pstCB->u32TotalRowNum, pstCB->u32RowNum);
    }
    DIM_IM_Release(pstCB);
    return BP_OK;
}

uint32_t DIM_IM_SendMessage(uint32_t u32CcbIdx, const PTM_SIP_ADDR_S &stAddr, uint32_t u32Ie, const void *pRec,
                            uint32_t u32RecLen, const DIM_IM_ENC_F &fnEnc)
{
    // Block 5 gets SGS_CTLID_IM | 5, and SGS_DIM_ProcTrans takes the id of the response apart in
    // the same way. Index 0 belongs to no block, so such a MESSAGE carries all ones instead.
    const uint32_t u32CtlId = u32CcbIdx == 0 ? 0xFFFFFFFFu : (SGS_CTLID_IM | (u32CcbIdx & 0xFFFFFFu));
    // Not handed on: after a failed send the caller sees BP_OK, goes on to wait for the platform,
    // and the block ends with its timer.
    uint32_t u32Sent = BP_OK;
    return DIM_SendMessage(u32CtlId, stAddr, u32Ie, pRec, u32RecLen, fnEnc, &u32Sent);
}

namespace {

/* The lines of a MESSAGE's failures, by the field it carries: the field
 * and the reply addressing that could not be added, the encoder's failure
 * (none: its caller logs it) and the failed send (each format takes the
 * error, or nothing). */
struct MSG_TEXTS_S {
    uint32_t u32Ie;
    const char *pszAddField;
    const char *pszAddHead;
    const char *pszEncode;
    const char *pszSend;
};

// Searched by u32Ie, and the first match counts. A field type without a row gets the general lines
// of MsgTextsOf, so a missing row changes the wording of the log and not the sending.
const MSG_TEXTS_S g_astMsgTexts[] = {
    {IE_TYPE_CATALOG_ITEM, "Add Dev Catalog IE failed", "Add Dev Head IE failed", nullptr,
     "Failed to Send msg. err is %u"},
    {IE_TYPE_DEV_INFO, "Add Dev Info IE failed", "Add Dev Head IE failed",
     "Trans qry dev info msg to GB failed. err is %u", "Failed to Send msg. err is %u"},
    {IE_TYPE_DEV_STATUS, "Add Qry Dev Status Info IE failed", "Add Dev Head IE failed",
     "Trans qry dev status msg to GB failed. err is %u", "Failed to Send msg. err is %u"},
    {IE_TYPE_RECORD_LIST, "Add Dev Vod IE failed", "Add Dev Head IE failed", "Encode msg body failed. err is %u",
     "Failed to Send msg. err is %u"},
    {IE_TYPE_PRESET_LIST, "Add Qry Preset List Info IE failed", "Add Dev Head IE failed",
     "Trans qry preset list msg to GB failed. err is %u", "Failed to Send msg. err is %u"},
    {IE_TYPE_CONFIG_INFO, "Add GB config IE failed", "Add Dev Head IE failed", "Trans qry dev info msg to GB failed.",
     "Failed to Send msg."},
    {IE_TYPE_CMD_INFO, "Add Dev Head IE failed", "Add Dev Head IE failed", "Trans qry dev info msg to GB failed.",
     "Failed to Send msg."},
    {IE_TYPE_ALARM_NOTIFY, "Add Alarm Info IE failed", "Add Dev Head IE failed", nullptr,
     "Failed to Send msg. err is %u"},
    {IE_TYPE_ALARM_RESET_RSP, "Add Alarm Reset Info IE failed", "Add Dev Head IE failed", nullptr,
     "Failed to Send msg. err is %u"},
    {IE_TYPE_MANUAL_RESULT, "Add Basic Info IE failed", "Add Sai Head IE failed", nullptr,
     "Failed to Send msg. err is %u"},
};

const MSG_TEXTS_S &MsgTextsOf(uint32_t u32Ie)
{
    // Static because a reference to it is returned and has to outlive the call.
    static const MSG_TEXTS_S s_stOther = {0, "Add field failed", "Add Dev Head IE failed", nullptr,
                                          "Failed to Send msg. err is %u"};
    for (const MSG_TEXTS_S &st : g_astMsgTexts)
        if (st.u32Ie == u32Ie)
            return st;
    return s_stOther;
}

} // namespace

// Builds a request from the record and the addressing, has fnEnc turn it into the outgoing message
// and sends that. The return value covers adding the fields and encoding, while the result of the
// send goes to *pu32Sent. By the return value alone, a caller cannot tell a MESSAGE that left from
// one the adapter refused or one that was not built.
uint32_t DIM_SendMessage(uint32_t u32CtlId, const PTM_SIP_ADDR_S &stAddr, uint32_t u32Ie, const void *pRec,
                         uint32_t u32RecLen, const DIM_IM_ENC_F &fnEnc, uint32_t *pu32Sent)
{
    *pu32Sent = BP_OK;
    const MSG_TEXTS_S &stTexts = MsgTextsOf(u32Ie);
    // Words instead of bytes for the alignment of the head; the limit given to SAI_AddIE below is
    // the size of this buffer and has to stay in step with it.
    std::vector<uint32_t> vecBuf(SA_MAX_SAI_MSG_LEN / 4, 0);
    auto *pstReq = reinterpret_cast<SAI_MSG_HEAD_S *>(vecBuf.data());
    SAI_CreatMsgHeader(static_cast<uint16_t>(SGS_CTRL_GetSIPHandle()), u32CtlId, 0xFFFFFFFFu, 0xFFFFFFFFu,
                       0xFFFFFFFFu, 0xFFFFFFFFu, 255, SAI_MSG_MESSAGE, pstReq);
    if (SAI_AddIE(u32Ie, pRec, u32RecLen, SA_MAX_SAI_MSG_LEN, pstReq) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, SAI_ERR_ADD_IE, "%s", stTexts.pszAddField);
        return SAI_ERR_ADD_IE;
    }
    // The encoder is given the request, the local port and the output pointer, so From and To can
    // reach it only inside the request.
    if (SAI_AddIE(IE_TYPE_SIP_ADDR, &stAddr, sizeof(stAddr), SA_MAX_SAI_MSG_LEN, pstReq) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, SAI_ERR_ADD_IE, "%s", stTexts.pszAddHead);
        return SAI_ERR_ADD_IE;
    }
    SAI_MSG_HEAD_S *pstOut = nullptr;
    uint32_t u32Ret = fnEnc(pstReq, SGS_CTRL_GetSIPPort(), &pstOut);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (u32Ret != BP_OK && stTexts.pszEncode != nullptr)
        SGS_LOG(BP_LOG_ERROR, u32Ret, stTexts.pszEncode, u32Ret); /* the field's own lines */
    // BP_OK without a message means that there was nothing to send, and the caller sees it as
    // success.
    if (u32Ret != BP_OK || pstOut == nullptr)
        return u32Ret;
    if ((u32Ret = SA_SipMsgSend(pstOut)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, stTexts.pszSend, u32Ret);
        *pu32Sent = u32Ret;
    }
#pragma GCC diagnostic pop
    // The adapter does not take the message over, so it is freed here whether or not the send
    // worked.
    BP_MEM_FreeEx(&pstOut, __FILE__, __LINE__);
    return BP_OK;
}

uint32_t DIM_SendVmp(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, const char *pszDst, uint32_t u32Sender,
                     const char *pszNoModule, const char *pszSend)
{
    // Covers the returns below as well. For the caller this means that the request is gone after
    // the call, so its fields have to be filled in before.
    SGS_ReqGuard stGuard{pstObj};
    const uint32_t hMod = SGS_DIM_ModHandle();
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(hMod, pszDst, &u32DstId);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, pszNoModule, u32Ret); /* the caller's lines */
        return u32Ret;
    }
    // u32Sender comes back as u32SrcModHandle in the answer. For a query it is the block index,
    // which BlockOf then looks up.
    VMP_SetReqMsgHead(u16Cmd, SGS_DIM_NextSeq(), SGS_DIM_ModId(), u32DstId, u32Sender, pstObj);
    if ((u32Ret = BP_SendAsyncMsg(hMod, u32DstId, pstObj->pstReqMsg)) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, pszSend, u32Ret);
#pragma GCC diagnostic pop
    return u32Ret;
}

uint32_t DIM_DecodeAnswer(VMP_MSG_OBJ_S *pstObj)
{
    // The answer arrives in pstReqMsg, but the decoder works on the response side, so the same
    // message is attached there for the decode. It is detached again after a success and a failure
    // alike, or the object would go on holding a message that is not its own.
    BP_MSG_HEAD_S *pstAnswer = pstObj->pstReqMsg;
    (void)VMP_CreateRspMsg(pstObj, pstAnswer);
    const uint32_t u32Ret = VMP_Decode_Rsp(pstObj);
    pstObj->pstRspMsg = nullptr; /* the answer stays the platform's */
    return u32Ret;
}

uint32_t SGS_DIM_RegImMtCmd(uint32_t hMod)
{
    static const BP_MT_DESC_S s_stDesc = {BP_MT_KIND_CMD, 0, "IMCcbInfo", "To Display ccb info of im module", 0, 0};
    return BP_MT_RegMtCmd(hMod, MtShowIMCcbInfo, 1, &s_stDesc, nullptr);
}

/* ---- Catalog ---- */

uint32_t DIM_IM_QueryCatalog(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg)
{
    PTM_CMD_HEAD_S stCmd{};
    uint32_t u32Ret = BP_OK;
    if (!ReadWantedCmd(pstMsg, PTM_CMD_CATALOG, &stCmd, &u32Ret))
        return u32Ret;
    // Both requests below carry this block's index, and CatalogListsIn joins their answers. If the
    // second request fails, the block is released although the first is under way; that answer
    // then finds no block and is dropped.
    DIM_IM_CCB_S *pstCB = DIM_IM_AllocCB(stCmd, stAddr);
    {
        VMP_OBJ_PTR<VMP_QUERY_BOOLEAN_LIST_MSG_S> up(SGS_DIM_NewReq(VMP_CreateQueryBooleanListMsg));
        if (up == nullptr) {
            SGS_LOG(BP_LOG_ERROR, BP_E_NULL, "Create Query Boolean List VMP Msg failed");
            // What counts is that the code is not BP_OK: AwaitModule then releases the block and
            // the intake answers 487.
            u32Ret = 101;
        } else if ((u32Ret = VMP_Encode_Req(up.get())) != BP_OK) {
            // DIM_SendVmp frees the request on its own, so a guard is needed just in this branch,
            // which does not reach it.
            SGS_ReqGuard stGuard{up.get()};
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Qry Alarm info of catalog VMP_Encode_Req failed, err(%u).", u32Ret);
        } else {
            u32Ret = DIM_SendVmp(up.get(), VMP_MSG_QUERY_BOOLEAN_LIST, "conf", pstCB->u32CcbIdx,
                                 "Fail to get conf module id, err(%u).");
        }
        if (u32Ret != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to Send Query Alarm In List Msg.");
    }
    // A catalog needs both lists, so the channels are not asked for when the first request failed.
    if (u32Ret == BP_OK) {
        VMP_OBJ_PTR<VMP_GET_VIDEO_CHL_LIST_MSG_S> up(SGS_DIM_NewReq(VMP_CreateGetVideoChlListMsg));
        if (up == nullptr) {
            SGS_LOG(BP_LOG_ERROR, BP_E_NULL, "Create Get Video Chl List Vmp Msg failed");
            u32Ret = 101;
        } else if ((u32Ret = VMP_Encode_Req(up.get())) != BP_OK) {
            SGS_ReqGuard stGuard{up.get()};
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Qry Chl info of catalog VMP_Encode_Req failed, err(%u).", u32Ret);
        } else {
            u32Ret = DIM_SendVmp(up.get(), VMP_MSG_GET_VIDEO_CHL_LIST, "rm", pstCB->u32CcbIdx,
                                 "Fail to get rm module id, err(%u).");
        }
        if (u32Ret != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to Send Chl In List Msg.");
    }
    // One timer covers both requests.
    return AwaitModule(pstCB, u32Ret);
}

// Adds the alarm inputs to the waiting catalog, as CatalogChlList does for the channels. BP_OK is
// returned on all paths; an error ends in the log and, where the answer is unusable, in the
// release of the block.
uint32_t DIM_IM_CatalogAlarmInRsp(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstList = VMP_As<VMP_QUERY_BOOLEAN_LIST_MSG_S>(pstObj);
    if (pstList == nullptr || !SGS_IsAnswer(pstObj))
        return BP_OK;
    DIM_IM_CCB_S *pstCB = BlockOf(pstObj, "Fail to get msg cb by CBIndex[%u].");
    if (pstCB == nullptr)
        return BP_OK;
    // The index belongs to a block of another command; that block is left untouched, with its
    // timer running.
    if (pstCB->u32CmdType != PTM_CMD_CATALOG) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Vmp msg cmd is err! Type is %u", pstCB->u32CmdType);
        return BP_OK;
    }
    if (AnswerType(pstObj) != BP_MSG_TYPE_RSP_OK) {
        SGS_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "Failed to proc catalog alarm info resp err, msg type is %u",
                AnswerType(pstObj));
        DIM_IM_Release(pstCB);
        return BP_OK;
    }
    uint32_t u32Ret = DIM_DecodeAnswer(pstObj);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to VMP_Decode_Rsp.", u32Ret);
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc catalog alarm in info. err is %u", u32Ret);
        DIM_IM_Release(pstCB);
        return BP_OK;
    }
    // The flag keeps a second answer from adding the same inputs again.
    if (pstCB->bAlarmReceived) {
        SGS_LOG(BP_LOG_NOTICE, BP_E_PARAM, "Alarm info has already exist.");
        return BP_OK;
    }
    const uint32_t u32Num = pstList->stList.Count();
    for (uint32_t i = 0; i < u32Num; i++) {
        VMP_RES_NAME_S stItem{};
        memcpy(&stItem, pstList->stList.At(i), sizeof(stItem));
        DIM_IM_CATALOG_ALARMIN_S a{};
        a.stResCode = stItem.stResCode;
        // An input without a code is skipped and so does not count towards SumNum.
        if ((u32Ret = PTM_CONF_GetAlarmInputGBCodeByChnID(stItem.stResCode.u8ChlID, stItem.stResCode.u8MappingChlIndex,
                                                          stItem.stResCode.u8DevType, a.szCode)) != BP_OK) {
            SGS_LOG(BP_LOG_NOTICE, u32Ret, "Failed to get alarm input gb code by chl id [%u].", stItem.stResCode.u8ChlID);
            continue;
        }
        if (a.szCode[0] != '\0')
            pstCB->vecAlarmIn.push_back(a);
    }
    if (u32Num == 0)
        SGS_LOG(BP_LOG_NOTICE, 0, "Alarm in num is [%u].", u32Num);
    // Set for an empty list too, which lets a recorder without alarm inputs finish its catalog.
    pstCB->bAlarmReceived = true;
    CatalogListsIn(pstCB);
    return BP_OK;
}

// The channel list of rm serves two queries, so the block's command type decides: a catalog
// collects the list, a device info query picks one channel from it.
uint32_t DIM_IM_QryChlListVmpMsgRspProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstList = VMP_As<VMP_GET_VIDEO_CHL_LIST_MSG_S>(pstObj);
    if (pstList == nullptr || !SGS_IsAnswer(pstObj)) {
        // Messages of type 0 are passed over silently; others that are not a usable answer get a
        // line.
        if (pstObj != nullptr && pstObj->pstReqMsg != nullptr && pstObj->pstReqMsg->u8Type != 0)
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Resp status(%u) err", pstObj->pstReqMsg->u8Type);
        return BP_OK;
    }
    DIM_IM_CCB_S *pstCB = BlockOf(pstObj);
    if (pstCB == nullptr)
        return BP_OK;
    if (pstCB->u32CmdType == PTM_CMD_CATALOG) {
        // The timer keeps running here, because the alarm inputs may still be missing;
        // CatalogListsIn stops it when both lists are in. For device info one answer is enough, so
        // it is stopped right away.
        CatalogChlList(pstCB, pstList);
    } else if (pstCB->u32CmdType == PTM_CMD_DEVICE_INFO) {
        (void)DIM_IM_StopTimer(pstCB);
        DevInfoChlList(pstCB, pstList);
    } else {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Vmp msg cmd is err! Type is %u", pstCB->u32CmdType);
    }
    return BP_OK;
}

/* ---- DeviceInfo ---- */

uint32_t DIM_IM_QryDevInfo(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg)
{
    PTM_CMD_HEAD_S stCmd{};
    uint32_t u32Ret = BP_OK;
    if (!ReadWantedCmd(pstMsg, PTM_CMD_DEVICE_INFO, &stCmd, &u32Ret))
        return u32Ret;
    CFG_SIP_S stSip{};
    if ((u32Ret = PTM_CONF_GetSIPInfo(&stSip)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get basic info, error is %u.", u32Ret);
        return u32Ret;
    }
    ResId stRes;
    bool bLocal = IsSelf(stCmd.szDeviceID, stSip.szLocalDomain);
    if (!bLocal) {
        if (Resolve(stCmd.szDeviceID, &stRes) != BP_OK)
            return BP_E_GENERAL;
        // A code of another kind than camera, or a camera of device type 16, is answered with the
        // recorder's own data. That leaves cameras of other device types for the search in rm's
        // list.
        bLocal = stRes.u8Kind != GB_CODE_KIND_CAMERA || stRes.u8DevType == 16;
    }
    // Made after the last check that returns directly; from here on an error runs to the release
    // at the end.
    DIM_IM_CCB_S *pstCB = DIM_IM_AllocCB(stCmd, stAddr);
    if (bLocal) {
        VMP_OBJ_PTR<VMP_DEVMGR_QRY_MSG_S> up(SGS_DIM_NewReq(VMP_CreateDevmgrQryMsg));
        if (up == nullptr) {
            SGS_LOG(BP_LOG_ERROR, BP_E_NULL, "Create Dev mgr Qry Msg failed.");
            u32Ret = 101;
        } else {
            SGS_ReqGuard stGuard{up.get()};
            if ((u32Ret = VMP_Encode_Req(up.get())) != BP_OK)
                SGS_LOG(BP_LOG_ERROR, u32Ret, "Qry dev info VMP_Encode_Req failed, err(%u).", u32Ret);
            else if ((u32Ret = SGS_DIM_UserLog(up->stUserLog.Body())) == BP_OK)
                u32Ret = DIM_SendVmp(up.get(), VMP_MSG_DEVMGR_QRY, "conf", pstCB->u32CcbIdx,
                                     "Fail to get CONF module id, err(%u).");
        }
        if (u32Ret != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to Qry Local Dev Info, err(%u).", u32Ret);
    } else {
        // DevInfoChlList searches for this pair, so both have to be stored before the answer
        // comes.
        pstCB->u32ChanIdx = stRes.u8Chl;
        pstCB->u32ChlType = GB_CODE_KIND_CAMERA;
        VMP_OBJ_PTR<VMP_GET_VIDEO_CHL_LIST_MSG_S> up(SGS_DIM_NewReq(VMP_CreateGetVideoChlListMsg));
        if (up == nullptr) {
            u32Ret = 101;
        } else {
            SGS_ReqGuard stGuard{up.get()};
            if ((u32Ret = VMP_Encode_Req(up.get())) == BP_OK)
                u32Ret = DIM_SendVmp(up.get(), VMP_MSG_GET_VIDEO_CHL_LIST, "rm", pstCB->u32CcbIdx,
                                     "Fail to get rm module id, err(%u).");
        }
        if (u32Ret != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to Send Query Chl Info Msg, err(%u).", u32Ret);
    }
    // The timer starts once the request has left; a failure in either place ends the block below
    // and gives the intake a code for its 487.
    if (u32Ret == BP_OK)
        u32Ret = Step(pstCB, DIM_IM_WAIT_MODULE);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send dev status query msg.");
        DIM_IM_Release(pstCB);
    }
    return u32Ret;
}

// Answers a device info query with the recorder's own data from conf. A refusal still produces a
// MESSAGE, with the u32Result 0 that DevInfoHead set; an answer that cannot be decoded ends the
// block without one.
uint32_t DIM_IM_QryDevInfoVmpMsgRspProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstQry = VMP_As<VMP_DEVMGR_QRY_MSG_S>(pstObj);
    if (pstQry == nullptr || !SGS_IsAnswer(pstObj))
        return BP_OK;
    DIM_IM_CCB_S *pstCB = BlockOf(pstObj);
    if (pstCB == nullptr)
        return BP_OK;
    (void)DIM_IM_StopTimer(pstCB);
    PTM_DEV_INFO_S st = DevInfoHead(pstCB);
    if (AnswerType(pstObj) == BP_MSG_TYPE_RSP_OK) {
        const uint32_t u32Ret = DIM_DecodeAnswer(pstObj);
        if (u32Ret != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to VMP_Decode_Rsp.", u32Ret);
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc dev info msg. err is %u", u32Ret);
            DIM_IM_Release(pstCB);
            return BP_OK;
        }
        st.u32Result = 1;
        memcpy(st.szDeviceName, pstQry->stBasic.Body()->szDevName, sizeof(st.szDeviceName) - 1);
        memcpy(st.szDeviceType, pstQry->stVersion.Body()->szModel, sizeof(st.szDeviceType) - 1);
        snprintf(st.szManufacturer, sizeof(st.szManufacturer), "NONE");
        memcpy(st.szFirmware, pstQry->stVersion.Body()->szSoftVersion, sizeof(st.szFirmware) - 1);
        // Analog and digital channels together: 8 and 16 are reported as 24.
        st.u32MaxCamera = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    }
    (void)SendDevInfo(pstCB, st);
    return BP_OK;
}

/* ---- DeviceStatus ---- */

uint32_t DIM_IM_QryDevStat(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg)
{
    PTM_CMD_HEAD_S stCmd{};
    uint32_t u32Ret = BP_OK;
    if (!ReadWantedCmd(pstMsg, PTM_CMD_DEVICE_STATUS, &stCmd, &u32Ret))
        return u32Ret;
    CFG_SIP_S stSip{};
    if ((u32Ret = PTM_CONF_GetSIPInfo(&stSip)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get basic info, error is %u.", u32Ret);
        return u32Ret;
    }
    // The block is made before the ID is resolved, so an unknown ID or a wrong kind travels in
    // u32Ret to AwaitModule, which releases the block.
    DIM_IM_CCB_S *pstCB = DIM_IM_AllocCB(stCmd, stAddr);
    if (IsSelf(stCmd.szDeviceID, stSip.szLocalDomain)) {
        if ((u32Ret = AskDevStatus(pstCB, "stor", 1, nullptr)) != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to qry dev local status, err(%u).", u32Ret);
    } else {
        ResId stRes;
        if ((u32Ret = Resolve(stCmd.szDeviceID, &stRes)) == BP_OK) {
            VMP_RES_CODE_S stCode{};
            if (stRes.u8Kind == GB_CODE_KIND_CAMERA) {
                CORE_GetChlResCode(stRes.u8Chl, &stCode);
                // Kept for the second step: the answer's handler rebuilds the resource code from
                // the channel, and sees by the type that alarm inputs have to be asked for.
                pstCB->u32ChanIdx = stCode.u8ChlID;
                pstCB->u32ChlType = stCode.u8ResType;
                if ((u32Ret = AskDevStatus(pstCB, "stor", 0, &stCode)) != BP_OK)
                    SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to qry Video Chl, err(%u).", u32Ret);
            } else if (stRes.u8Kind == GB_CODE_KIND_ALARM_IN) {
                // The number means an input here and not a channel, so its resource code comes
                // from the call for alarm inputs.
                CORE_GetAlarmInResCode(stRes.u8Chl, &stCode);
                pstCB->u32ChanIdx = stCode.u8ChlID;
                pstCB->u32ChlType = stCode.u8ResType;
                VMP_OBJ_PTR<VMP_QUERY_ALARM_INPUT_MSG_S> up(SGS_DIM_NewReq(VMP_CreateQueryAlarmInputMsg));
                if (up == nullptr) {
                    SGS_LOG(BP_LOG_ERROR, BP_E_NULL, "Create Query Alarm Input Msg failed.");
                    u32Ret = 101;
                } else {
                    SGS_ReqGuard stGuard{up.get()};
                    if ((u32Ret = VMP_Encode_Req(up.get())) != BP_OK)
                        SGS_LOG(BP_LOG_ERROR, u32Ret, "Qry Alarm in status VMP_Encode_Req failed, err(%u).", u32Ret);
                    else if ((u32Ret = SGS_DIM_UserLog(up->stUserLog.Body())) == BP_OK) {
                        *up->stResCode.Body() = stCode;
                        u32Ret = DIM_SendVmp(up.get(), VMP_MSG_QUERY_ALARM_INPUT, "conf", pstCB->u32CcbIdx,
                                             "Fail to get Conf module id, err(%u).");
                    }
                }
                if (u32Ret != BP_OK)
                    SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to qry Alarm in, err(%u).", u32Ret);
            } else {
                SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid res type.");
                u32Ret = BP_E_PARAM;
            }
        }
    }
    return AwaitModule(pstCB, u32Ret);
}

// Serves both steps of a device status query. The first answer, from stor, gives the online and
// record states; for a camera it leads to a second request, to conf, for the alarm inputs. The
// second answer adds those and the status goes out. For the recorder itself the first answer is
// enough.
uint32_t DIM_IM_QryVideoChlStatusVmpMsgRspProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstQry = VMP_As<VMP_QRY_DEV_STATUS_MSG_S>(pstObj);
    if (pstQry == nullptr || pstObj->pstReqMsg == nullptr || pstObj->pstReqMsg->u8Type == 0)
        return BP_OK;
    if (!SGS_IsAnswer(pstObj)) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Resp status(%u) err", AnswerType(pstObj));
        return BP_OK;
    }
    DIM_IM_CCB_S *pstCB = BlockOf(pstObj);
    if (pstCB == nullptr)
        return BP_OK;
    // Worked out before u8SubStep changes below: 1 means that the stor answer is in and this one
    // comes from conf.
    const bool bSecond = pstCB->u32ChlType == GB_CODE_KIND_CAMERA && pstCB->u8SubStep == 1;
    (void)DIM_IM_StopTimer(pstCB);
    uint32_t u32Ret = DIM_DecodeAnswer(pstObj);
    // Only a successful answer that cannot be read ends the block here. After a refusal the flow
    // goes on, and the platform learns of it through the answer type given to SendDevStatus.
    if (u32Ret != BP_OK && AnswerType(pstObj) == BP_MSG_TYPE_RSP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to VMP_Decode_Rsp.", u32Ret);
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc video chl info. err is %u", u32Ret);
        DIM_IM_Release(pstCB);
        return BP_OK;
    }
    // Needed before SendDevStatus, which would take a total of 0 as finished.
    pstCB->u32TotalRowNum = 1;
    if (!bSecond) {
        // Without a result both states keep their initial 0.
        if (u32Ret == BP_OK && pstQry->stResult.Body() != nullptr) {
            pstCB->u8Online = pstQry->stResult.Body()->u8State1;
            pstCB->u8Record = pstQry->stResult.Body()->u8State2;
        }
        if (pstCB->u32ChlType == GB_CODE_KIND_CAMERA && AnswerType(pstObj) == BP_MSG_TYPE_RSP_OK) {
            /* the channel's alarm inputs, still under the block's timer */
            VMP_RES_CODE_S stCode{};
            CORE_GetChlResCode(pstCB->u32ChanIdx, &stCode);
            // Marks the next answer as the second one. Step then starts the timer anew, so conf
            // gets 30 s of its own.
            pstCB->u8SubStep = 1;
            if ((u32Ret = AskDevStatus(pstCB, "conf", 0, &stCode)) == BP_OK)
                u32Ret = Step(pstCB, DIM_IM_WAIT_MODULE);
            if (u32Ret != BP_OK) {
                SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to query sub device.");
                DIM_IM_Release(pstCB);
            }
            return BP_OK;
        }
    } else if (u32Ret == BP_OK) {
        const uint32_t u32Num = pstQry->stEntries.Count();
        if (u32Num > PTM_ALARM_STATUS_MAX)
            SGS_LOG(BP_LOG_NOTICE, BP_E_PARAM, "Error alarm input num %u.", u32Num);
        // Entries past the limit are left out; the line above has reported their number.
        for (uint32_t i = 0; i < std::min(u32Num, PTM_ALARM_STATUS_MAX); i++) {
            VMP_DEV_STATUS_ENTRY_S stE{};
            memcpy(&stE, pstQry->stEntries.At(i), sizeof(stE));
            pstCB->vecAlarmStatus.push_back({stE.stResCode, stE.u8AlarmType, stE.u8Enabled});
        }
    }
    if ((u32Ret = SendDevStatus(pstCB, AnswerType(pstObj))) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Begin to send Video chl status sai msg.");
        DIM_IM_Release(pstCB);
    }
    return BP_OK;
}

// An alarm input counts as online as soon as conf answers. The content is not decoded; whether it
// was a success or a refusal reaches the encoder as the answer type. There is no second step.
uint32_t DIM_IM_QryAlarmInStatusVmpMsgRspProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    if (VMP_As<VMP_QUERY_ALARM_INPUT_MSG_S>(pstObj) == nullptr || pstObj->pstReqMsg == nullptr ||
        pstObj->pstReqMsg->u8Type == 0)
        return BP_OK;
    DIM_IM_CCB_S *pstCB = BlockOf(pstObj);
    if (pstCB == nullptr)
        return BP_OK;
    (void)DIM_IM_StopTimer(pstCB);
    if (!SGS_IsAnswer(pstObj)) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Resp status(%u) err", AnswerType(pstObj));
        DIM_IM_Release(pstCB);
        return BP_OK;
    }
    pstCB->u8Online = 1;
    pstCB->u32TotalRowNum = 1;
    const uint32_t u32Ret = SendDevStatus(pstCB, AnswerType(pstObj));
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Begin to send alarm status sai msg. err is %u", u32Ret);
        DIM_IM_Release(pstCB);
    }
    return BP_OK;
}

/* ---- RecordInfo ---- */

uint32_t DIM_IM_QryVodList(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg)
{
    PTM_CMD_HEAD_S stCmd{};
    uint32_t u32Ret = BP_OK;
    if (!ReadWantedCmd(pstMsg, PTM_CMD_RECORD_INFO, &stCmd, &u32Ret))
        return u32Ret;
    PTM_RECORD_QUERY_S stQry{};
    // The time range and record type travel in a field of their own beside the command head; a
    // request without it is refused before a block is made.
    if (SAI_ReadIE(pstMsg, IE_TYPE_RECORD_QUERY, &stQry) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get Qry Vod IE Failed, err(%u)", SAI_ERR_IE_NOT_FOUND);
        return SAI_ERR_IE_NOT_FOUND;
    }
    ResId stRes;
    if ((u32Ret = Resolve(stCmd.szDeviceID, &stRes)) != BP_OK)
        return u32Ret;
    if (stRes.u8Kind != GB_CODE_KIND_CAMERA) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid of resType(%u).", stRes.u8Kind);
        return BP_E_GENERAL;
    }
    DIM_IM_CCB_S *pstCB = DIM_IM_AllocCB(stCmd, stAddr);
    pstCB->u32RecordType = stQry.u32Type;
    VMP_RES_CODE_S stCode{};
    CORE_GetChlResCode(stRes.u8Chl, &stCode);
    pstCB->u32ChanIdx = stCode.u8ChlID;
    pstCB->u32ChlType = stCode.u8ResType;
    // SendRecord needs the device type later for the size query, besides the channel for the ID
    // and the name.
    pstCB->u32DevType = stCode.u8DevType;
    VMP_OBJ_PTR<VMP_VOD_QRY_MSG_S> up(SGS_DIM_NewReq(VMP_CreateVodQryMsg));
    if (up == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_NULL, "Create Vod Qry Msg failed.");
        u32Ret = 101;
    } else {
        SGS_ReqGuard stGuard{up.get()};
        // Both lists hold one entry. The counts are set before the encoding, and the entries
        // behind At(0) are written after it.
        up->stResCode.SetCount(1);
        up->stRecordType.SetCount(1);
        if ((u32Ret = VMP_Encode_Req(up.get())) != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Qry Vod VMP_Encode_Req failed, err(%u).", u32Ret);
        } else if ((u32Ret = SGS_DIM_UserLog(up->stUserLog.Body())) == BP_OK) {
            *up->stResCode.At(0) = stCode;
            up->stRecordType.At(0)->u32Value = stQry.u32Type;
            up->stTimeRange.Body()->u32Begin = stQry.u32StartTime;
            up->stTimeRange.Body()->u32End = stQry.u32EndTime;
            u32Ret = DIM_SendVmp(up.get(), VMP_MSG_VOD_QRY, "vod", pstCB->u32CcbIdx, "Fail to get vod module id, err(%u).");
        }
    }
    if (u32Ret == BP_OK)
        u32Ret = Step(pstCB, DIM_IM_WAIT_MODULE);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send vod query msg.");
        DIM_IM_Release(pstCB);
    }
    return u32Ret;
}

// Copies the file list into the block and sends the first record; the rest follow at the pace of
// the platform's responses. An empty list is no error: SendRecord then reports a sum of 0.
uint32_t DIM_IM_VodInfoVmpMsgRspProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstQry = VMP_As<VMP_VOD_QRY_MSG_S>(pstObj);
    if (pstQry == nullptr || !SGS_IsAnswer(pstObj))
        return BP_OK;
    DIM_IM_CCB_S *pstCB = BlockOf(pstObj, "Fail to get msg cb, u32CBIndex is %u");
    if (pstCB == nullptr)
        return BP_OK;
    if (DIM_IM_StopTimer(pstCB) != BP_OK)
        return BP_OK;
    if (AnswerType(pstObj) != BP_MSG_TYPE_RSP_OK) {
        SGS_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "Failed to proc vod info resp, type[%u]", AnswerType(pstObj));
        DIM_IM_Release(pstCB);
        return BP_OK;
    }
    uint32_t u32Ret = DIM_DecodeAnswer(pstObj);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to VMP_Decode_Rsp.", u32Ret);
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc record list info. err is %u", u32Ret);
        DIM_IM_Release(pstCB);
        return BP_OK;
    }
    for (uint32_t i = 0; i < pstQry->stRspRecordFile.Count(); i++) {
        VMP_RECORD_FILE_S stR{};
        memcpy(&stR, pstQry->stRspRecordFile.At(i), sizeof(stR));
        // The block keeps copies because the message stays the platform's and later records are
        // sent long after this call.
        pstCB->vecRecords.push_back(stR);
    }
    // Fixed from here on: SendRecord repeats it in each MESSAGE, and DIM_IM_SAIMsgRspProc compares
    // the row with it to find the end.
    pstCB->u32TotalRowNum = static_cast<uint32_t>(pstCB->vecRecords.size());
    if ((u32Ret = SendRecord(pstCB)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to send qry vod resp sai msg. err is %u", u32Ret);
        DIM_IM_Release(pstCB);
    }
    return BP_OK;
}

/* ---- PresetQuery ---- */

uint32_t DIM_IM_QryPresetList(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg)
{
    PTM_CMD_HEAD_S stCmd{};
    uint32_t u32Ret = BP_OK;
    if (!ReadWantedCmd(pstMsg, PTM_CMD_PRESET_QUERY, &stCmd, &u32Ret))
        return u32Ret;
    ResId stRes;
    if (Resolve(stCmd.szDeviceID, &stRes) != BP_OK)
        return BP_E_GENERAL;
    // Checked before the block is made, so a refusal is a plain return and the platform gets a
    // 487.
    if (stRes.u8Kind != GB_CODE_KIND_CAMERA) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid of resType(%u).", stRes.u8Kind);
        return BP_E_GENERAL;
    }
    DIM_IM_CCB_S *pstCB = DIM_IM_AllocCB(stCmd, stAddr);
    pstCB->u32ChanIdx = stRes.u8Chl;
    pstCB->u32ChlType = GB_CODE_KIND_CAMERA;
    VMP_OBJ_PTR<VMP_QUERY_PRESET_MSG_S> up(SGS_DIM_NewReq(VMP_CreateQueryPresetMsg));
    if (up == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_NULL, "Create Query Preset Msg failed");
        u32Ret = 101;
    } else {
        SGS_ReqGuard stGuard{up.get()};
        if ((u32Ret = VMP_Encode_Req(up.get())) != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Query preset VMP_Encode_Req failed, err(%u).", u32Ret);
        } else if ((u32Ret = SGS_DIM_UserLog(up->stUserLog.Body())) == BP_OK) {
            // The resource code is written straight into the encoded request, so this has to come
            // before DIM_SendVmp, which frees it.
            CORE_GetChlResCode(stRes.u8Chl, up->stResCode.Body());
            u32Ret = DIM_SendVmp(up.get(), VMP_MSG_QUERY_PRESET, "ptz", pstCB->u32CcbIdx,
                                 "Fail to get ptz module id, err(%u).");
        }
        if (u32Ret != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send qry preset list msg.");
    }
    return AwaitModule(pstCB, u32Ret);
}

// Turns the preset map from the ptz module into a list of numbers and sends it in one MESSAGE. A
// refusal is still answered, with u32Result 0 and no presets, while an answer that cannot be
// decoded ends the block without a MESSAGE.
uint32_t DIM_IM_QryPresetListVmpMsgRsp(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstQry = VMP_As<VMP_QUERY_PRESET_MSG_S>(pstObj);
    if (pstQry == nullptr || pstObj->pstReqMsg == nullptr || pstObj->pstReqMsg->u8Type == 0)
        return BP_OK;
    DIM_IM_CCB_S *pstCB = BlockOf(pstObj);
    if (pstCB == nullptr || DIM_IM_StopTimer(pstCB) != BP_OK)
        return BP_OK;
    if (!SGS_IsAnswer(pstObj)) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Msg is not Resp Msg, type is %u.", AnswerType(pstObj));
        DIM_IM_Release(pstCB);
        return BP_OK;
    }
    auto upSt = std::make_unique<PTM_PRESET_LIST_S>();
    PTM_PRESET_LIST_S &st = *upSt;
    st.stHead.u32CmdType = pstCB->u32CmdType;
    st.stHead.u32SN = pstCB->u32SN;
    memcpy(st.stHead.szDeviceID, pstCB->szDeviceID, sizeof(st.stHead.szDeviceID) - 1);
    if (AnswerType(pstObj) == BP_MSG_TYPE_RSP_OK) {
        const uint32_t u32Dec = DIM_DecodeAnswer(pstObj);
        if (u32Dec != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, u32Dec, "[err:%u]Failed to VMP_Decode_Rsp.", u32Dec);
            SGS_LOG(BP_LOG_ERROR, u32Dec, "Failed to proc preset list info. err is %u", u32Dec);
            DIM_IM_Release(pstCB);
            return BP_OK;
        }
        // 32 bytes hold 256 bits, one per preset, and the list below has 256 places, so even a
        // full map fits.
        uint8_t au8Mask[32] = {};
        memcpy(au8Mask, pstQry->stRspPresetMap.Body()->au8Map, sizeof(au8Mask));
        uint32_t au32List[256] = {};
        // Preset to the size of the list; after the call it is used as the number of entries.
        uint32_t u32Num = 256;
        PTM_BitMaskToIndexList(au8Mask, &u32Num, au32List);
        st.u32Result = 1;
        // Cut to PTM_PRESET_MAX, and the copy below uses the cut value, so count and content
        // agree.
        st.u32Num = std::min<uint32_t>(u32Num, PTM_PRESET_MAX);
        memcpy(st.au32Preset, au32List, st.u32Num * sizeof(uint32_t));
    }
    pstCB->u32TotalRowNum = 1;
    uint32_t u32Ret = DIM_IM_SendMessage(pstCB->u32CcbIdx, pstCB->stAddr, IE_TYPE_PRESET_LIST, &st, sizeof(st),
                                         PTM_QryPresetRespXMLEncSG2GB);
    if (u32Ret == BP_OK)
        u32Ret = Step(pstCB, DIM_IM_WAIT_PLATFORM);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Begin to send preset list sai msg. err is %u", u32Ret);
        DIM_IM_Release(pstCB);
        return BP_OK;
    }
    // Marks the one MESSAGE as sent, so the platform's success finds nothing left and ends the
    // block without an error line.
    pstCB->u32RowNum = pstCB->u32TotalRowNum;
    return BP_OK;
}

/* ---- ConfigDownload, DeviceConfig ---- */

namespace {

/* Both configuration requests: the request's IE, never an answer, and the
 * device side's own settings. */
uint32_t ReadConfigRequest(const SAI_MSG_HEAD_S *pstMsg, PTM_CONFIG_INFO_S *pstIn, CFG_GB_DOMAIN_S *pstConf)
{
    if (SAI_ReadIE(pstMsg, IE_TYPE_CONFIG_INFO, pstIn) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get config IE failed.");
        return SAI_ERR_IE_NOT_FOUND;
    }
    pstIn->szDeviceID[sizeof(pstIn->szDeviceID) - 1] = '\0';
    // A response is refused here, so that our side does not send an answer to an answer.
    if (pstIn->u8Response == 1) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Message type is response");
        return BP_E_PARAM;
    }
    // Both callers compare the requested DeviceID with the recorder's own from these settings, so
    // a failure here ends the request.
    const uint32_t u32Ret = PTM_CONF_GetGBBasicInfo(pstConf);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get SIP info.");
    return u32Ret;
}

} // namespace

uint32_t DIM_Config_Download(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg)
{
    PTM_CONFIG_INFO_S stIn{};
    CFG_GB_DOMAIN_S stConf{};
    uint32_t u32Ret = ReadConfigRequest(pstMsg, &stIn, &stConf);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Configuration requests carry IE_TYPE_CONFIG_INFO, so the command head that DIM_IM_AllocCB
    // wants is put together here.
    PTM_CMD_HEAD_S stCmd{PTM_CMD_CONFIG_DOWNLOAD, stIn.u32SN, {}};
    memcpy(stCmd.szDeviceID, stIn.szDeviceID, sizeof(stCmd.szDeviceID) - 1);
    // For the recorder's own ID the answer is built from local settings at once: no module is
    // asked, and the block goes straight to waiting for the platform.
    if (IsSelf(stIn.szDeviceID, stConf.szDeviceId)) {
        DIM_IM_CCB_S *pstCB = DIM_IM_AllocCB(stCmd, stAddr);
        PTM_CONFIG_INFO_S st{};
        st.u32SN = stIn.u32SN;
        st.u32Expiration = stConf.u32Expires;
        st.u32HeartBeatInterval = stConf.u16KeepAlive;
        st.u32HeartBeatCount = stConf.u8KeepAliveLost;
        st.u8Response = 1;
        memcpy(st.szDeviceID, pstCB->szDeviceID, sizeof(st.szDeviceID) - 1);
        CFG_DEV_BASIC_S stBasic{};
        if ((u32Ret = Cfg_Get(CFG_DEV_BASIC_CMD, &stBasic)) != BP_OK) {
            BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "Failed to get device basic info.");
        } else {
            memcpy(st.szName, stBasic.szDevName, sizeof(st.szName) - 1);
            // Matches the one MESSAGE that SendConfig sends, so that the platform's success ends
            // the block.
            pstCB->u32TotalRowNum = 1;
            u32Ret = SendConfig(pstCB, st);
        }
        if (u32Ret != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Falied to send self download config msg.");
            DIM_IM_Release(pstCB);
        }
        return u32Ret;
    }
    ResId stRes;
    if ((u32Ret = PTM_CONF_GetResIDByGBCode(stIn.szDeviceID, &stRes.u8Chl, &stRes.u8Kind, &stRes.u8DevType,
                                            &stRes.u8Mapping)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get chl resID.");
        return u32Ret;
    }
    if (stRes.u8Kind != GB_CODE_KIND_CAMERA) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Error res ID %u of code %s.", stRes.u8Kind, stIn.szDeviceID);
        return BP_E_GENERAL;
    }
    // A channel's settings come from oag_ctrl; DIM_IM_GetGBConfigVmpMsgRsp picks this block up
    // again when they arrive.
    DIM_IM_CCB_S *pstCB = DIM_IM_AllocCB(stCmd, stAddr);
    pstCB->u32ChanIdx = stRes.u8Chl;
    VMP_OBJ_PTR<VMP_GET_GB_CONFIG_MSG_S> up(SGS_DIM_NewReq(VMP_CreateGetGbConfigMsg));
    if (up == nullptr) {
        // There is no request to wait for and AwaitModule is not reached, so the block has to be
        // released here.
        DIM_IM_Release(pstCB);
        return BP_E_NOMEM;
    }
    {
        /* a request that fails to leave ends with the timer */
        SGS_ReqGuard stGuard{up.get()};
        if (VMP_Encode_Req(up.get()) != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "VMP_Encode_Req failed.");
        } else {
            CORE_GetChlResCode(stRes.u8Chl, up->stResCode.Body());
            (void)DIM_SendVmp(up.get(), VMP_MSG_GET_GB_CONFIG, "oag_ctrl", pstCB->u32CcbIdx, "Fail to get OAG module id.",
                              "Failed to send msg.");
        }
    }
    // BP_OK is passed whatever became of the send, so the intake answers 200 once the timer runs,
    // and that timer ends a request that did not leave.
    return AwaitModule(pstCB, BP_OK);
}

// Turns the answer of oag_ctrl into the configuration MESSAGE for one channel. A refusal is still
// reported to the platform, while an answer that cannot be decoded, or a message that is no
// answer, ends the block without a MESSAGE.
uint32_t DIM_IM_GetGBConfigVmpMsgRsp(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstQry = VMP_As<VMP_GET_GB_CONFIG_MSG_S>(pstObj);
    if (pstQry == nullptr || pstObj->pstReqMsg == nullptr || pstObj->pstReqMsg->u8Type == 0)
        return BP_OK;
    DIM_IM_CCB_S *pstCB = BlockOf(pstObj);
    if (pstCB == nullptr)
        return BP_OK;
    (void)DIM_IM_StopTimer(pstCB);
    if (!SGS_IsAnswer(pstObj)) {
        SGS_LOG(BP_LOG_ERROR, BP_E_TIMEOUT, "Resp status(%u) err", AnswerType(pstObj));
        DIM_IM_Release(pstCB);
        return BP_OK;
    }
    PTM_CONFIG_INFO_S st{};
    st.u32SN = pstCB->u32SN;
    memcpy(st.szDeviceID, pstCB->szDeviceID, sizeof(st.szDeviceID) - 1);
    if (AnswerType(pstObj) == BP_MSG_TYPE_RSP_OK) {
        if (DIM_DecodeAnswer(pstObj) != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to VMP_Decode_Rsp.");
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to proc VMP msg.");
            DIM_IM_Release(pstCB);
            return BP_OK;
        }
        VMP_GB_CHL_CONFIG_S stC{};
        memcpy(&stC, pstQry->stConfig.Body(), sizeof(stC));
        // The fields are taken by byte offset: three 32-bit values at 0, 4 and 8, one byte at 12,
        // two doubles at 20 and 28, the name at 36 and two arrays at 100 and 116. memcpy is used
        // as 20 and 28 are not multiples of 8. A change to VMP_GB_CHL_CONFIG_S has to be followed
        // here by hand.
        const auto *pu8 = reinterpret_cast<const uint8_t *>(&stC);
        memcpy(&st.u32Expiration, pu8 + 0, 4);
        memcpy(&st.u32HeartBeatInterval, pu8 + 4, 4);
        memcpy(&st.u32HeartBeatCount, pu8 + 8, 4);
        st.u8PositionCap = pu8[12];
        memcpy(&st.dLongitude, pu8 + 20, 8);
        memcpy(&st.dLatitude, pu8 + 28, 8);
        memcpy(st.szName, pu8 + 36, sizeof(st.szName) - 1);
        memcpy(st.au32Res, pu8 + 100, sizeof(st.au32Res));
        memcpy(st.au8DownloadSpeed, pu8 + 116, sizeof(st.au8DownloadSpeed));
        st.u16ConfigType = 0x3;
    } else {
        // Here 1 marks a refusal and 0 a success, the reverse of u32Result in the device info and
        // preset answers.
        st.u32Result = 1;
    }
    st.u8Response = 1;
    pstCB->u32TotalRowNum = 1;
    const uint32_t u32Ret = SendConfig(pstCB, st);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Begin to send download config result sai msg.");
        DIM_IM_Release(pstCB);
    }
    return BP_OK;
}

// Answers a configuration change with one MESSAGE and keeps no block, so nothing waits for the
// platform's response to it. For another ID than the recorder's own, that MESSAGE says ERROR, yet
// the handler returns BP_OK when it could be built, and the intake still answers 200.
uint32_t DIM_Device_Config(const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg)
{
    PTM_CONFIG_INFO_S stIn{};
    CFG_GB_DOMAIN_S stConf{};
    uint32_t u32Ret = ReadConfigRequest(pstMsg, &stIn, &stConf);
    if (u32Ret != BP_OK)
        return u32Ret;
    /* Nothing is stored: the recorder's own ID answers OK, anything else ERROR. */
    const uint32_t u32Ok = IsSelf(stIn.szDeviceID, stConf.szDeviceId) ? 1u : 0u;
    PTM_CMD_HEAD_S stCmd{PTM_CMD_DEVICE_CONFIG, stIn.u32SN, {}};
    memcpy(stCmd.szDeviceID, stIn.szDeviceID, sizeof(stCmd.szDeviceID) - 1);
    // Index 0 stands for no block. The lambda carries the result into the encoder, whose callback
    // signature has no place for it.
    u32Ret = DIM_IM_SendMessage(0, stAddr, IE_TYPE_CMD_INFO, &stCmd, sizeof(stCmd),
                                [u32Ok](const SAI_MSG_HEAD_S *pstReq, uint16_t u16Port, SAI_MSG_HEAD_S **ppstOut) {
                                    return PTM_ResponseXMLEncSG2GB(pstReq, u32Ok, u16Port, ppstOut);
                                });
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Falied to send config result msg.");
    return u32Ret;
}
