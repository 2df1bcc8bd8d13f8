/*
 * What a platform sends the device side's media sessions: 11016 records of
 * INVITE (random SDP) and INFO (random MANSRTSP) through the intake of
 * "sgs_dsm" and its state table. There is no "media" or "vod" and no SIP
 * stack here, so every request fails where it would leave the process.
 * Input:
 *  - byte 0: 0 INVITE, 1 INFO, 2 ACK, 3 BYE, 4 CANCEL (to a session made
 *    first), 5 a bare event into the state table;
 *  - byte 1: state of the made session (may lie out of range);
 *  - byte 2: its service type; byte 3: the event of mode 5;
 *  - the rest: the body (SDP or MANSRTSP).
 * Invariants: an INVITE that cannot go on leaves no session; an INFO to a
 * live session leaves it as it was; the state never leaves its range by
 * the table's hand.
 */
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/cfg/cfg.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_path.h"
#include "src/main/core_main.h"
#include "src/sip/ptm.h"
#include "src/sip/sgs_main.h"
#include "src/sip/sgs_sm.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

const char *const kCam = "34020000001320000001";

void PutField(VMP_SAI_TRANS_S *pstTrans, size_t ulOffset, uint32_t u32Type, const void *pValue, uint32_t u32Len)
{
    auto *pu8Rec = reinterpret_cast<uint8_t *>(pstTrans);
    const uint32_t u32One = 1;
    memcpy(pu8Rec + ulOffset, &u32One, 4);
    const SAI_IE_S stHead = {u32Type, u32Len};
    memcpy(pu8Rec + ulOffset + 4, &stHead, sizeof(stHead));
    memcpy(pu8Rec + ulOffset + 4 + sizeof(stHead), pValue, u32Len);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    FuzzMakeRoot("sgs_session");
    if (SYS_MakeDirs(SYS_Path("/etc/nvrcore")) != 0 || SYS_MakeDirs(SYS_Path("/tmp")) != 0)
        FuzzFail("SYS_MakeDirs");
    if (CORE_RegCfgRecords() != 0 || Cfg_Init(CFG_INIT_NORMAL) != 0)
        FuzzFail("Cfg_Init");
    SYS_BoardSet("analog_channels", "0");
    SYS_BoardSet("digital_channels", "4");
    GB_CAM_CODE_S st{};
    st.stResCode.u8ChlID = 1;
    (void)snprintf(st.szCode, sizeof(st.szCode), "%s", kCam);
    if (PTM_CONF_SetCamGBInfoByChnID(&st) != 0)
        FuzzFail("camera code");
    const uint32_t au32Res[4] = {5, 2, 0, 0};
    if (PTM_SetResolutionInfo(0, au32Res) != 0)
        FuzzFail("resolution codes");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 4)
        return 0;
    static const uint32_t s_au32Types[] = {SAI_MSG_INVITE, SAI_MSG_CALL_INFO, SAI_MSG_ACK, SAI_MSG_BYE,
                                           SAI_MSG_CANCEL};
    const uint32_t u32Mode = pu8Data[0] % 6;
    SGS_SM_ListReset();
    if (u32Mode == 5) {
        SGS_SM_CCB_S *pstCcb = SGS_SM_ListAllocNode();
        pstCcb->State = pu8Data[1];
        pstCcb->SrvType = pu8Data[2];
        const uint8_t u8Before = pstCcb->State;
        PTM_MEDIA_IP_S stIp{};
        SGS_SM_INVITE_OK_S stOk{};
        const void *pData = pu8Data[3] == SGS_SM_EVENT_INVITE ? static_cast<const void *>(&stIp) : &stOk;
        const uint32_t u32Ret = SGS_SM_StateProc(pstCcb, pu8Data[3], pData);
        if (u8Before >= SGS_SM_STATE_BUTT || pu8Data[3] >= SGS_SM_EVENT_BUTT)
            FUZZ_CHECK(u32Ret == BP_E_PARAM && pstCcb->State == u8Before);
        FUZZ_CHECK(pstCcb->State < SGS_SM_STATE_BUTT || pstCcb->State == u8Before);
        SGS_SM_ListReset();
        return 0;
    }
    auto upTrans = std::make_unique<VMP_SAI_TRANS_S>();
    memset(upTrans.get(), 0, sizeof(VMP_SAI_TRANS_S));
    upTrans->stHead.u32MsgType = s_au32Types[u32Mode];
    upTrans->stHead.u32CtlId = 0xFFFFFFFFu;
    upTrans->stHead.u32Did = 7;
    upTrans->stHead.u32Tid = 9;
    SAI_IE_FROM_S stTo{};
    stTo.u8UserPresent = 1;
    stTo.u16UserLen = static_cast<uint16_t>(strlen(kCam));
    memcpy(stTo.szUser, kCam, strlen(kCam));
    PutField(upTrans.get(), offsetof(VMP_SAI_TRANS_S, stTo), SAI_IE_TYPE_TO, &stTo, sizeof(stTo));
    auto upBody = std::make_unique<SAI_IE_BODY_S>();
    const size_t ulText = std::min<size_t>(ulSize - 4, SAI_BODY_MAX);
    memcpy(upBody->szBody, pu8Data + 4, ulText);
    upBody->u32BodyLen = static_cast<uint32_t>(ulText);
    PutField(upTrans.get(), offsetof(VMP_SAI_TRANS_S, stBody), SAI_IE_TYPE_BODY, upBody.get(),
             static_cast<uint32_t>(offsetof(SAI_IE_BODY_S, szBody) + ulText));
    SGS_SM_CCB_S stMade{};
    if (u32Mode != 0) {
        SGS_SM_CCB_S *pstCcb = SGS_SM_ListAllocNode();
        pstCcb->State = pu8Data[1] % (SGS_SM_STATE_BUTT + 1);
        pstCcb->SrvType = pu8Data[2] % 5;
        pstCcb->SipHead.did = 7;
        pstCcb->SipHead.tid = 9;
        pstCcb->StartTime = 1797235200;
        pstCcb->EndTime = 1797235800;
        pstCcb->LastRangeTime = 0xFFFFFFFFu;
        stMade = *pstCcb;
    }
    SGS_DSM_ProcTrans(*upTrans);
    if (u32Mode == 0) {
        /* "media" and "vod" are not there: the request cannot leave */
        FUZZ_CHECK(SGS_SM_ListCount() == 0);
    } else if (u32Mode == 1 && stMade.SrvType != SGS_SM_SRV_PLAYBACK && stMade.SrvType != SGS_SM_SRV_DOWNLOAD) {
        const SGS_SM_CCB_S *pstCcb = SGS_SM_ListFindByIndex(stMade.Index);
        FUZZ_CHECK(pstCcb != nullptr && pstCcb->Scale == stMade.Scale && pstCcb->RangeTime == stMade.RangeTime);
    }
    SGS_SM_ListWalk([](SGS_SM_CCB_S &st) { FUZZ_CHECK(memchr(st.UniCode, '\0', sizeof(st.UniCode)) != nullptr); });
    SGS_SM_ListReset();
    return 0;
}
