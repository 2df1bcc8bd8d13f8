/*
 * The capability answer (506): a camera channel's stored groups written
 * back to the bytes they came from, local channels from the board.
 */
#include <cstring>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "src/rm/rm_handlers.h"
#include "src/rm/rm_internal.h"

namespace {

/* Picture sizes by encoder capability bit: {width, height}. */
constexpr uint16_t kPicSize[][2] = {{176, 144},  {352, 288},   {704, 576},   {720, 576},
                                    {1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};

/* What one channel's answer holds, copied under the lock. */
struct CapCopy {
    // Sent as the protocol value even when no camera record is copied, so a channel that is not a
    // camera reports 2. A camera overwrites it with its own protocol.
    uint8_t u8Protocol = 2;
    bool bIpc = false;
    bool bLocal = false;
    // Value-initialised, so every ability field is zero until a camera's record is copied over it.
    RM_IPC_ABILITY_S stAb{};
    std::vector<RM_INPUT_MODE_S> vecInputModes;
    std::vector<RM_STREAM_CAP_S> vecStreams;
    std::vector<RM_FISH_STREAM_S> vecFishStreams;
    std::vector<RM_FISH_SETUP_S> vecFishSetups;
};

// Turns a bit set of picture sizes into stream entries. Bit b selects row b of kPicSize, and
// entries are packed without gaps in table order. With u32Set = 0x21, bits 0 and 5 are set, so
// entry 0 is 176x144, entry 1 is 1920x1080 and u16EntryNum is 2. u16Last goes unchanged into the
// fifth value of each entry.
void LocalStream(uint32_t u32Set, uint16_t u16Last, VMP_STREAM_ARRAY_CAP_S *pst)
{
    uint16_t n = 0;
    // Bits beyond the table are ignored. The limit of 20 is the same one FillIpc uses for
    // astEntry; with eight rows the table ends first, but the limit matters if rows are added.
    for (uint32_t b = 0; b < sizeof(kPicSize) / sizeof(kPicSize[0]) && n < 20; b++) {
        if ((u32Set & (1u << b)) == 0)
            continue;
        pst->astEntry[n++] = VMP_STREAM_ARRAY_ENTRY_S{{kPicSize[b][0], kPicSize[b][1], 128, 4096, u16Last}, {}};
    }
    pst->u16EntryNum = n;
}

/* A camera channel's stored groups, with the support flags. */
void FillIpc(const CapCopy &c, VMP_QRY_CHL_CAP_MSG_S *pstMsg)
{
    const RM_IPC_ABILITY_S &a = c.stAb;
    // One flag, derived from the protocol and not from the stored abilities, goes into several
    // groups below. Protocols 1 and 2 give 1, others give 0.
    const uint8_t u8Sup = (c.u8Protocol == 1 || c.u8Protocol == 2) ? 1 : 0;
    // Body() is tested for each group because one may have no body in this answer, and such a
    // group is simply skipped. The image formats and stream arrays are filled inside this branch,
    // so they depend on the stream group having a body.
    if (VMP_STREAM_CAP_S *s = pstMsg->stStreamCap.Body()) {
        s->u32Cap0 = a.u32StreamCap;
        s->u32Cap4 = 0;
        s->u16Cap8 = 5;
        s->u16Cap10 = 853;
        s->u8StreamNum = static_cast<uint8_t>(a.u16StreamCapNum);
        uint32_t u32Codecs = DEV_GetVdecCodecSet();
        // u8VencBits is one byte, so bit 0x1000 would be lost in the cast. It is folded into 0x80
        // before the mask is applied. For example, a decoder set of 0x1040 becomes 0x10C0, and
        // with a camera byte of 0xC1 the result is 0xC0: only codecs present on both sides are
        // reported.
        if (u32Codecs & 0x1000)
            u32Codecs |= 0x80;
        s->u8VencBits = static_cast<uint8_t>(a.au8StreamB[0] & u32Codecs);
        s->u8Cap20 = a.au8StreamB[1];
        s->u8Cap14 = a.au8StreamB[2];
        s->u8Cap21 = a.au8StreamB[3];
        s->u16Cap16 = a.au16StreamW[0];
        s->u16Cap18 = a.au16StreamW[1];
        // The count was set from c.vecInputModes.size() before encoding, which is what makes the
        // same index valid in the vector. The other counted groups rely on the same pairing.
        for (uint32_t i = 0; i < pstMsg->stImageFormat.Count(); i++) {
            // Elements 1 and 0 are stored in the opposite order to the message, so they are
            // swapped on the way out.
            const RM_INPUT_MODE_S &m = c.vecInputModes[i];
            *pstMsg->stImageFormat.At(i) = VMP_IMAGE_FORMAT_S{m.au16Val[1], m.au16Val[0],
                                                              static_cast<uint8_t>(m.au16Val[2]), {}};
        }
        for (uint32_t i = 0; i < pstMsg->stStreamArrayCap.Count(); i++) {
            const RM_STREAM_CAP_S &st = c.vecStreams[i];
            VMP_STREAM_ARRAY_CAP_S *p = pstMsg->stStreamArrayCap.At(i);
            p->u8Cap0 = st.au8Head[0];
            p->u8Cap1 = st.au8Head[1];
            p->u16EntryNum = static_cast<uint16_t>(st.vecItems.size());
            for (size_t j = 0; j < st.vecItems.size() && j < 20; j++) {
                // Same swap as for the image formats: v[1] lands where LocalStream puts the width
                // and v[0] where it puts the height. The remaining three values keep their order.
                const uint16_t *v = st.vecItems[j].au16Val; /* not packed */
                p->astEntry[j] = VMP_STREAM_ARRAY_ENTRY_S{{v[1], v[0], v[2], v[3], v[4]}, {}};
            }
            // The extension array shares the index of the stream array. Both counts come from the
            // same u32Streams and must stay equal.
            VMP_STREAM_ARRAY_EXT_CAP_S *e = pstMsg->stStreamArrayExtCap.At(i);
            e->u32Cap0 = st.u32Ext;
            memcpy(e->au8Block, st.au8Ext, sizeof(e->au8Block));
        }
    }
    if (VMP_OSD_CAP_S *o = pstMsg->stOsdCap.Body()) {
        o->u32Cap0 = a.au32OsdA[0];
        o->u32Cap4 = a.au32OsdA[1];
        o->u32Cap8 = u8Sup;
        o->u32Cap12 = a.au32OsdA[2];
        o->u32Cap16 = a.au32OsdA[3];
        memcpy(o->au8Cap20, a.au8OsdB, sizeof(o->au8Cap20));
        o->u32Cap28 = a.au32OsdC[0];
        o->u32Cap32 = a.au32OsdC[1];
    }
    if (VMP_COVER_CAP_S *p = pstMsg->stCoverCap.Body())
        *p = VMP_COVER_CAP_S{a.au8Mask[0], u8Sup, a.au8Mask[1], 0};
    if (VMP_ALARM_CAP_S *p = pstMsg->stAlarmCap.Body()) {
        const uint8_t au8[7] = {a.u8MotionSupport, a.u8TamperSupport, u8Sup, a.au8Alarm1[0], a.au8Alarm1[1],
                                a.au8Alarm2[0], a.au8Alarm2[1]};
        memcpy(p->au8Cap, au8, sizeof(au8));
    }
    if (VMP_SWITCH_CAP_S *p = pstMsg->stSwitchCap.Body()) {
        memcpy(p->au8Cap, a.au8AlarmIo, sizeof(p->au8Cap));
        p->u16Cap4 = a.au16AlarmIo[0];
        p->u16Cap6 = a.au16AlarmIo[1];
        // Wider than u8Sup: protocol 3 also counts here, so 1, 2 and 3 all give 1.
        p->u8Cap8 = (u8Sup != 0 || c.u8Protocol == 3) ? 1 : 0;
    }
    for (uint32_t i = 0; i < pstMsg->stAudioCap.Count(); i++) {
        VMP_AUDIO_CAP_S *p = pstMsg->stAudioCap.At(i);
        // Entry i takes bit i of the mask. With a mask of 0x05, entries 0 and 2 get 1 and entry 1
        // gets 0. The other fields are the same in each entry.
        p->u8AudioBit = (a.u8AudioMask >> i) & 1;
        p->au8Cap1[0] = a.u8AudioInNum;
        p->au8Cap1[1] = a.u8AudioOutNum;
        memcpy(&p->au8Cap1[2], a.au8Audio, 4);
        p->u8Cap7 = u8Sup;
        p->u8Cap8 = a.au8Audio[4];
        p->u8Cap9 = a.u8Audio9;
    }
    if (VMP_VRESTORE_CAP_S *p = pstMsg->stVrestoreCap.Body())
        *p = VMP_VRESTORE_CAP_S{static_cast<uint8_t>(a.u32VideoRestore), u8Sup, {}};
    if (VMP_PTZ_CAP_S *p = pstMsg->stPtzCap.Body()) {
        memcpy(p->au8Cap, a.au8Ptz, sizeof(p->au8Cap));
        p->u8Cap6 = u8Sup;
        p->u16Cap8 = a.au16Ptz[0];
        p->u16Cap12 = a.au16Ptz[1];
        p->u16Cap14 = a.au16Ptz[2];
        p->u8Cap16 = a.u8Ptz16;
        p->u32Cap20 = a.u32Ptz20;
        p->u16Cap24 = a.au16Ptz24[0];
        p->u16Cap26 = a.au16Ptz24[1];
        p->u32Cap28 = a.u32Ptz28;
    }
    if (VMP_ALARM4ONVIF_CAP_S *p = pstMsg->stAlarm4OnvifCap.Body())
        memcpy(p->au32Value, a.au32OnvifAlarm, sizeof(p->au32Value));
    if (VMP_IMAGE_CAP_S *p = pstMsg->stImageCap.Body()) {
        // The 65 stored words are converted to 62 message words. The output starts at zero, so a
        // word the conversion leaves alone goes out as zero and not as stack content.
        uint32_t au32Rec[65], au32Ie[62] = {};
        memcpy(au32Rec, a.au32Image, sizeof(au32Rec));
        RM_ImageCapToIe(au32Rec, au32Ie, 62);
        memcpy(p->au32Value, au32Ie, sizeof(au32Ie));
    }
    if (VMP_ALARM_EXTERN_CAP_S *p = pstMsg->stAlarmExternCap.Body()) {
        p->u32Cap0 = a.u32AlarmExt;
        p->u16Cap4 = a.au16AlarmExt[0];
        p->u16Cap6 = a.au16AlarmExt[1];
    }
    if (VMP_SMART_ALARM_CAP_S *p = pstMsg->stSmartAlarmCap.Body()) {
        p->u32Cap0 = a.au32SmartA[0];
        p->u32Cap36 = a.au32SmartA[1];
        p->u16Cap40 = a.au16SmartB[0];
        p->u16Cap42 = a.au16SmartB[1];
        p->u16Cap44 = a.au16SmartB[2];
        p->u16Cap46 = a.au16SmartB[3];
        p->u32Cap80 = a.au32SmartC[0];
        p->u32Cap116 = a.au32SmartC[1];
    }
    for (uint32_t i = 0; i < pstMsg->stFisheyeStreamCap.Count(); i++) {
        // Written as raw bytes: the two stored words fill the first 8 bytes and au8Data follows
        // directly at offset 8.
        auto *p = reinterpret_cast<uint8_t *>(pstMsg->stFisheyeStreamCap.At(i));
        memcpy(p, c.vecFishStreams[i].au32Word, 8);
        memcpy(p + 8, c.vecFishStreams[i].au8Data, sizeof(c.vecFishStreams[i].au8Data));
    }
    for (uint32_t i = 0; i < pstMsg->stFisheyeSetupCap.Count(); i++)
        memcpy(pstMsg->stFisheyeSetupCap.At(i)->au32Value, c.vecFishSetups[i].au32Word, 12);
}

/* The local channel defaults. */
void FillLocal(VMP_QRY_CHL_CAP_MSG_S *pstMsg)
{
    // Only the first five bytes of the group are set here; the rest keep what the message already
    // holds.
    if (VMP_ALARM_CAP_S *p = pstMsg->stAlarmCap.Body()) {
        const uint8_t au8[5] = {4, 1, 1, 22, 18};
        memcpy(p->au8Cap, au8, sizeof(au8));
    }
    for (uint32_t i = 0; i < pstMsg->stAudioCap.Count(); i++) {
        VMP_AUDIO_CAP_S *p = pstMsg->stAudioCap.At(i);
        const uint8_t au8[8] = {1, 6, 3, 0, 0, 255, 1, 1};
        memcpy(p, au8, sizeof(au8));
    }
    if (VMP_COVER_CAP_S *p = pstMsg->stCoverCap.Body())
        *p = VMP_COVER_CAP_S{4, 1, 0, 0};
    if (VMP_OSD_CAP_S *o = pstMsg->stOsdCap.Body()) {
        o->u32Cap8 = 1;
        o->au8Cap20[0] = 6;
    }
    if (VMP_PTZ_CAP_S *p = pstMsg->stPtzCap.Body())
        p->u8Cap6 = 1;
    if (VMP_SWITCH_CAP_S *p = pstMsg->stSwitchCap.Body()) {
        // The input and output counts are read from the board at each query and narrowed to one
        // byte. The other values in this group are constants.
        const uint8_t au8[4] = {static_cast<uint8_t>(DEV_GET_ALARM_IN_NUM()), 3,
                                static_cast<uint8_t>(DEV_GET_ALARM_OUT_NUM()), 3};
        memcpy(p->au8Cap, au8, sizeof(au8));
        p->u16Cap4 = 5;
        p->u16Cap6 = 3600;
        p->u8Cap8 = 1;
    }
    if (VMP_STREAM_CAP_S *s = pstMsg->stStreamCap.Body()) {
        s->u32Cap0 = 0xFFFF;
        s->u32Cap4 = 0xFFFFFFFF;
        s->u16Cap8 = 5;
        s->u16Cap10 = 853;
        s->u8StreamNum = 255;
        s->u8VencBits = 0x40;
        s->u8Cap14 = 1;
        s->u16Cap16 = 25;
        s->u16Cap18 = 25;
        // The handler sets two streams only for the local device type and zero for other types
        // that are not cameras, so entries 0 and 1 may be absent. Entry 0 describes the main
        // stream and entry 1 the auxiliary one.
        if (pstMsg->stStreamArrayCap.Count() >= 2) {
            LocalStream(DEV_GetMainVencPicSizeSet(), 1536, pstMsg->stStreamArrayCap.At(0));
            LocalStream(DEV_GetAuxVencPicSizeSet(), 512, pstMsg->stStreamArrayCap.At(1));
        }
    }
}

} // namespace

/* 506. */
uint32_t RM_ProcQueryIPCCapMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    // Failures are reported to the requester in the response; the function itself returns BP_OK on
    // every path.
    auto *pstMsg = VMP_As<VMP_QRY_CHL_CAP_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    // A copy, so the rewriting below changes only the lookup and leaves the code in the message
    // header as it was received.
    VMP_RES_CODE_S stCode = pstMsg->stChlHeader.Body()->stResCode;
    /* An alarm input or output answers for its video channel. */
    if (stCode.u8ResType == 7 || stCode.u8ResType == 8) {
        if (stCode.u8DevType == RM_DEV_TYPE_LOCAL) {
            // Every local alarm resource maps to the same fixed channel values, keeping the device
            // index, slot and port. Only the device type is read from it afterwards, because
            // FillLocal does not depend on the channel.
            stCode = VMP_RES_CODE_S{RM_DEV_TYPE_LOCAL, stCode.u8DevIndex, 1, stCode.u8Reserved, 1, stCode.u8SlotID,
                                    stCode.u8PortID, 1};
        } else if (stCode.u8DevType == RM_DEV_TYPE_IPC) {
            stCode.u8ResType = 1;
            // Camera channel numbers start after the DEV_GET_ACHANN_NUM() channels. With 16 of
            // those, mapping index 3 becomes channel 19.
            stCode.u8ChlID = static_cast<uint8_t>(stCode.u8MappingChlIndex + DEV_GET_ACHANN_NUM());
        }
    }
    CapCopy c;
    if (stCode.u8DevType == RM_DEV_TYPE_IPC) {
        // The lock covers the lookup and the copy, and is released at the end of this block.
        // pstChl must not be used after that; encoding and filling work from c alone.
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        const RM_CHL_CB_S *pstChl = RM_FindChlByResCode(gpstRmMod, &stCode);
        if (pstChl == nullptr) {
            RM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Wrong Rescode.");
            RM_SendObjRsp(pstMsg, BP_E_PARAM);
            return BP_OK;
        }
        c.bIpc = true;
        c.u8Protocol = pstChl->stIpcInfo.u8Protocol;
        c.stAb = pstChl->stAbility;
        c.vecInputModes = pstChl->vecInputModes;
        c.vecStreams = pstChl->vecStreams;
        c.vecFishStreams = pstChl->vecFishStreams;
        c.vecFishSetups = pstChl->vecFishSetups;
    }
    // The order matters from here on: the mask and counts are set first, then the message is
    // encoded, and only then are the group bodies filled in.
    pstMsg->u32CapMask = pstMsg->stCapMask.Body()->u32CapMask;
    // A camera reports as many streams as it has stored, a local channel two, any other device
    // type none.
    const uint32_t u32Streams = c.bIpc ? static_cast<uint32_t>(c.vecStreams.size())
                                       : (stCode.u8DevType == RM_DEV_TYPE_LOCAL ? 2u : 0u);
    pstMsg->stImageFormat.SetCount(static_cast<uint32_t>(c.vecInputModes.size()));
    pstMsg->stStreamArrayCap.SetCount(u32Streams);
    pstMsg->stStreamArrayExtCap.SetCount(u32Streams);
    pstMsg->stAudioCap.SetCount(c.bIpc ? c.stAb.u8AudioNum : 0u);
    pstMsg->stFisheyeStreamCap.SetCount(static_cast<uint32_t>(c.vecFishStreams.size()));
    pstMsg->stFisheyeSetupCap.SetCount(static_cast<uint32_t>(c.vecFishSetups.size()));
    const uint32_t u32Ret = VMP_Encode_Rsp(pstMsg);
    // When encoding fails no group is filled, and the reply carries the encoder's error code.
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
        RM_SendObjRsp(pstMsg, u32Ret);
        return BP_OK;
    }
    pstMsg->stProtocol.Body()->u32Value = c.u8Protocol;
    if (c.bIpc)
        FillIpc(c, pstMsg);
    else
        FillLocal(pstMsg);
    // Sent last, once the protocol and all groups are written into the message.
    RM_SendObjRsp(pstMsg, BP_OK);
    return BP_OK;
}
