/*
 * What the camera manager reports about each camera: online state (10104),
 * base information (10105), capabilities (10115), serial number (10119)
 * and a MAC to forget (10125).
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "src/conf/conf_main.h"
#include "src/frame/core_net.h"
#include "src/frame/core_proc.h"
#include "src/rm/rm_handlers.h"
#include "src/rm/rm_internal.h"
#include "src/sip/sip_cfg_records.h"

namespace {

/* Image capability: record word r holds IE 717 word kImageFrom[r]; -1 stays 0. */
constexpr int kImageFrom[65] = {
    0,  1,  5,  6,  2,  3,  4,  7,  8,  -1, -1, -1, -1, -1, -1, -1, -1, 20, 21, 22, 23, 24,
    12, 13, 14, 15, 16, 28, 29, 30, 31, 32, -1, -1, -1, -1, 17, 18, 19, 9,  10, 11, 25, 26,
    27, 33, -1, -1, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50,
};

/* The GB/T 28181 configuration event of a channel (stLock held): the first
 * one is minor 128, every later one 256. */
uint32_t SendGbCfgEvent(RM_CHL_CB_S &stChl, const RM_GB_CFG_EVENT_S &stBody)
{
    // The event body is not copied here: the event points at the caller's structure, and the cast
    // drops const because the event takes a plain pointer.
    BP_EVENT_S stEv{6, stChl.u32GbCfgSent == 0 ? 128u : 256u, sizeof(stBody), const_cast<RM_GB_CFG_EVENT_S *>(&stBody)};
    const uint32_t u32Ret = BP_SendEvent(RM_Hmod(), &stEv);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to send bp event");
        return u32Ret;
    }
    // The flag is set after a successful send, so a failed first event leaves it 0 and the next
    // attempt goes out as 128 again. RM_ProcPutIPCBaseInfoMsg also reads it to send an event for a
    // camera that has had none, even if nothing changed.
    stChl.u32GbCfgSent = 1;
    return BP_OK;
}

// Looks the channel's name up in the configuration. Any failure, including a channel without a
// record, yields the text NONE, so the caller always gets a terminated string. The precision of 63
// also bounds the read of szName, which therefore needs no terminator within those bytes.
void ChlName(const VMP_RES_CODE_S &stCode, char *pszName, size_t ulSize)
{
    CFG_CHL_NAME_S stRec{};
    stRec.stResCode = stCode;
    if (Cfg_Get(CFG_CHL_NAME_CMD, &stRec) == BP_OK)
        snprintf(pszName, ulSize, "%.*s", 63, stRec.szName);
    else
        snprintf(pszName, ulSize, "%s", "NONE");
}

// Rebuilds the stream part of a channel's abilities from one capability report. Both lists are
// emptied and filled anew, so entries the camera no longer reports disappear. StoreGroups calls it
// with stLock held.
void StoreStreams(RM_CHL_CB_S &stChl, VMP_UPLOAD_IPCCAP_INNER_MSG_S *pstMsg)
{
    RM_IPC_ABILITY_S &stAb = stChl.stAbility;
    const VMP_STREAM_CAP_S &s = *pstMsg->stStreamCap.Body();
    stAb.u32StreamCap = s.u32Cap0;
    stAb.au8StreamB[0] = s.u8VencBits;
    // The record's order differs from the message's (16, 20, 14, 21 by field name), so the bytes
    // are assigned one by one and cannot be replaced by a block copy.
    stAb.au8StreamB[1] = s.u8Cap20;
    stAb.au8StreamB[2] = s.u8Cap14;
    stAb.au8StreamB[3] = s.u8Cap21;
    stAb.au16StreamW[0] = s.u16Cap16;
    stAb.au16StreamW[1] = s.u16Cap18;
    stChl.vecInputModes.clear();
    for (uint32_t i = 0; i < pstMsg->stImageFormat.Count(); i++) {
        const VMP_IMAGE_FORMAT_S &f = *pstMsg->stImageFormat.At(i);
        // Height goes before width in the stored triple.
        stChl.vecInputModes.push_back(RM_INPUT_MODE_S{{f.u16Height, f.u16Width, f.u8FrameRate}});
    }
    /* Each stream entry pairs an IE 633 with the IE 879 at its position: a
     * shorter IE 879 run bounds the count. */
    const uint32_t u32Streams = std::min(pstMsg->stStreamArrayCap.Count(), pstMsg->stStreamArrayExtCap.Count());
    stChl.vecStreams.clear();
    for (uint32_t i = 0; i < u32Streams; i++) {
        const VMP_STREAM_ARRAY_CAP_S &a = *pstMsg->stStreamArrayCap.At(i);
        const VMP_STREAM_ARRAY_EXT_CAP_S &e = *pstMsg->stStreamArrayExtCap.At(i);
        RM_STREAM_CAP_S st{};
        st.au8Head[0] = a.u8Cap0;
        st.au8Head[1] = a.u8Cap1;
        // The entry count comes from the message, so it is capped: a count of 25 reads 20 entries.
        for (uint32_t j = 0; j < a.u16EntryNum && j < 20; j++) {
            uint16_t v[5];
            memcpy(v, a.astEntry[j].au16Value, sizeof(v));
            // The first two values change places: an entry {10, 20, 30, 40, 50} is stored as {20,
            // 10, 30, 40, 50}.
            st.vecItems.push_back(RM_STREAM_ITEM_S{{v[1], v[0], v[2], v[3], v[4]}});
        }
        st.u32Ext = e.u32Cap0;
        memcpy(st.au8Ext, e.au8Block, sizeof(st.au8Ext));
        stChl.vecStreams.push_back(std::move(st));
    }
    // The counts are taken from the finished lists so that they agree with them. u16StreamCapNum
    // is also what the next 10115 report is compared with.
    stAb.u16InputModeNum = static_cast<uint16_t>(stChl.vecInputModes.size());
    stAb.u16StreamCapNum = static_cast<uint16_t>(stChl.vecStreams.size());
}

/* Every group whose presence bit is set replaces its place (stLock held). */
void StoreGroups(RM_CHL_CB_S &stChl, VMP_UPLOAD_IPCCAP_INNER_MSG_S *pstMsg)
{
    // A group whose bit is clear keeps what an earlier report stored, so a camera may send its
    // capabilities in parts.
    RM_IPC_ABILITY_S &stAb = stChl.stAbility;
    const uint32_t u32Mask = pstMsg->u32CapMask;
    if (u32Mask & VMP_CAP_STREAM)
        StoreStreams(stChl, pstMsg);
    if (u32Mask & VMP_CAP_OSD) {
        const VMP_OSD_CAP_S &o = *pstMsg->stOsdCap.Body();
        // These words are not adjacent in the message but are in the record, so they are gathered
        // in a local array before the copy.
        const uint32_t au32A[4] = {o.u32Cap0, o.u32Cap4, o.u32Cap12, o.u32Cap16};
        memcpy(stAb.au32OsdA, au32A, sizeof(au32A));
        memcpy(stAb.au8OsdB, o.au8Cap20, sizeof(stAb.au8OsdB));
        stAb.au32OsdC[0] = o.u32Cap28;
        stAb.au32OsdC[1] = o.u32Cap32;
    }
    if (u32Mask & VMP_CAP_COVER) {
        stAb.au8Mask[0] = pstMsg->stCoverCap.Body()->u8Cap0;
        stAb.au8Mask[1] = pstMsg->stCoverCap.Body()->u8Cap2;
    }
    if (u32Mask & VMP_CAP_ALARM) {
        // Byte 2 of this group has no place in the record; the bytes from 3 on are stored in
        // pairs.
        const uint8_t *c = pstMsg->stAlarmCap.Body()->au8Cap;
        stAb.u8MotionSupport = c[0];
        stAb.u8TamperSupport = c[1];
        stAb.au8Alarm1[0] = c[3];
        stAb.au8Alarm1[1] = c[4];
        stAb.au8Alarm2[0] = c[5];
        stAb.au8Alarm2[1] = c[6];
    }
    if (u32Mask & VMP_CAP_SWITCH) {
        const VMP_SWITCH_CAP_S &w = *pstMsg->stSwitchCap.Body();
        memcpy(stAb.au8AlarmIo, w.au8Cap, sizeof(stAb.au8AlarmIo));
        stAb.au16AlarmIo[0] = w.u16Cap4;
        stAb.au16AlarmIo[1] = w.u16Cap6;
    }
    // An empty audio list leaves the earlier values even with the bit set, because the details
    // below are read from entry 0.
    if ((u32Mask & VMP_CAP_AUDIO) && pstMsg->stAudioCap.Count() != 0) {
        const uint32_t u32Num = std::min<uint32_t>(pstMsg->stAudioCap.Count(), 3);
        // Bit i stands for audio entry i, for the first three entries. Entries whose u8AudioBit is
        // 1, 0, 1 give 1 | 4 = 5. The mask starts from 0 so that bits of an earlier report do not
        // survive.
        stAb.u8AudioMask = 0;
        for (uint32_t i = 0; i < u32Num; i++)
            if (pstMsg->stAudioCap.At(i)->u8AudioBit == 1)
                stAb.u8AudioMask |= static_cast<uint8_t>(1u << i);
        // The channel counts and the remaining values come from the first entry alone; the other
        // entries contribute just their mask bit.
        const VMP_AUDIO_CAP_S &a = *pstMsg->stAudioCap.At(0);
        stAb.u8AudioInNum = a.au8Cap1[0];
        stAb.u8AudioOutNum = a.au8Cap1[1];
        const uint8_t au8Rest[5] = {a.au8Cap1[2], a.au8Cap1[3], a.au8Cap1[4], a.au8Cap1[5], a.u8Cap8};
        memcpy(stAb.au8Audio, au8Rest, sizeof(au8Rest));
        stAb.u8Audio9 = a.u8Cap9;
        stAb.u8AudioNum = static_cast<uint8_t>(u32Num);
    }
    if (u32Mask & VMP_CAP_VRESTORE)
        stAb.u32VideoRestore = pstMsg->stVrestoreCap.Body()->u8Cap0;
    if (u32Mask & VMP_CAP_PTZ) {
        const VMP_PTZ_CAP_S &p = *pstMsg->stPtzCap.Body();
        memcpy(stAb.au8Ptz, p.au8Cap, sizeof(stAb.au8Ptz));
        stAb.u8Ptz16 = p.u8Cap16;
        stAb.au16Ptz[0] = p.u16Cap8;
        stAb.au16Ptz[1] = p.u16Cap12;
        stAb.au16Ptz[2] = p.u16Cap14;
        stAb.u32Ptz20 = p.u32Cap20;
        stAb.au16Ptz24[0] = p.u16Cap24;
        stAb.au16Ptz24[1] = p.u16Cap26;
        stAb.u32Ptz28 = p.u32Cap28;
    }
    if (u32Mask & VMP_CAP_ONVIF_ALARM)
        memcpy(stAb.au32OnvifAlarm, pstMsg->stAlarm4OnvifCap.Body()->au32Value, sizeof(stAb.au32OnvifAlarm));
    if (u32Mask & VMP_CAP_IMAGE) {
        // The largest index in kImageFrom is 50, so every lookup stays inside these 62 words;
        // words 51 to 61 are not kept. For example, record word 4 takes w[2], record word 17 takes
        // w[20], and record word 9 has -1 and becomes 0.
        uint32_t w[62];
        memcpy(w, pstMsg->stImageCap.Body()->au32Value, sizeof(w));
        for (size_t r = 0; r < 65; r++)
            stAb.au32Image[r] = kImageFrom[r] < 0 ? 0 : w[kImageFrom[r]];
    }
    if (u32Mask & VMP_CAP_EXT_ALARM) {
        const VMP_ALARM_EXTERN_CAP_S &x = *pstMsg->stAlarmExternCap.Body();
        stAb.u32AlarmExt = x.u32Cap0;
        stAb.au16AlarmExt[0] = x.u16Cap4;
        stAb.au16AlarmExt[1] = x.u16Cap6;
    }
    if (u32Mask & VMP_CAP_SMART_ALARM) {
        const VMP_SMART_ALARM_CAP_S &m = *pstMsg->stSmartAlarmCap.Body();
        // The smart alarm values lie apart in the message, so they are picked field by field; what
        // lies between them is not stored.
        stAb.au32SmartA[0] = m.u32Cap0;
        stAb.au32SmartA[1] = m.u32Cap36;
        const uint16_t au16[4] = {m.u16Cap40, m.u16Cap42, m.u16Cap44, m.u16Cap46};
        memcpy(stAb.au16SmartB, au16, sizeof(au16));
        stAb.au32SmartC[0] = m.u32Cap80;
        stAb.au32SmartC[1] = m.u32Cap116;
    }
    /* IE 851 and IE 852 keep their own counts. */
    if ((u32Mask & VMP_CAP_FISHEYE) && pstMsg->stFisheyeStreamCap.Count() != 0 &&
        pstMsg->stFisheyeSetupCap.Count() != 0) {
        // The lists are cleared after both counts have been tested: a report with either list
        // empty leaves both old lists in place.
        stChl.vecFishStreams.clear();
        stChl.vecFishSetups.clear();
        for (uint32_t i = 0; i < pstMsg->stFisheyeStreamCap.Count(); i++) {
            RM_FISH_STREAM_S st{};
            // The entry is copied in two parts, its first 8 bytes to the start of the record and
            // the bytes from offset 8 into au8Data, sized by the destination.
            // FisheyeStreamCapEvent later searches by the first word.
            memcpy(&st, pstMsg->stFisheyeStreamCap.At(i), 8);
            memcpy(st.au8Data, reinterpret_cast<const uint8_t *>(pstMsg->stFisheyeStreamCap.At(i)) + 8,
                   sizeof(st.au8Data));
            stChl.vecFishStreams.push_back(st);
        }
        for (uint32_t i = 0; i < pstMsg->stFisheyeSetupCap.Count(); i++) {
            RM_FISH_SETUP_S st{};
            memcpy(st.au32Word, pstMsg->stFisheyeSetupCap.At(i)->au32Value, sizeof(st.au32Word));
            stChl.vecFishSetups.push_back(st);
        }
        stAb.u32FishStreamNum = static_cast<uint32_t>(stChl.vecFishStreams.size());
        stAb.u32FishSetupNum = static_cast<uint32_t>(stChl.vecFishSetups.size());
    }
}

// Tells other modules the stream capability value that belongs to this camera's fisheye stream
// mode. The value comes from the stored fisheye stream list; if no entry matches or the camera
// index is out of range, the event still goes out with value 0. The caller holds stLock.
void FisheyeStreamCapEvent(const RM_CHL_CB_S &stChl, uint32_t u32StreamMode)
{
    uint32_t u32Value = 0;
    const uint8_t u8Idx = stChl.stIpcInfo.u8IpcIdx;
    // The index counts from 1 and each entry has 20 items of 4 bytes; the value is byte 1 of the
    // item. Index 3 reads byte (3 - 1) * 4 + 1 = 9, index 20 reads byte 77. Index 0 has to be kept
    // out because the unsigned subtraction would wrap.
    if (u8Idx >= 1 && u8Idx <= 20) {
        for (const RM_FISH_STREAM_S &st : stChl.vecFishStreams) {
            if (st.au32Word[0] == u32StreamMode) {
                /* items of 4 bytes after the entry's two words */
                u32Value = st.au8Data[(u8Idx - 1u) * 4 + 1];
                // The first entry with the wanted mode wins; later duplicates are not looked at.
                break;
            }
        }
    }
    // Packing and the assertion fix the body at 12 bytes, 8 for the resource code and 4 for the
    // value, as its size is sent along with the event.
    struct __attribute__((packed)) {
        VMP_RES_CODE_S stResCode;
        uint32_t u32Value;
    } stBody{stChl.Code(), u32Value};
    static_assert(sizeof(stBody) == 12);
    BP_EVENT_S stEv{3, 0x2000000, sizeof(stBody), &stBody};
    const uint32_t u32Ret = BP_SendEvent(RM_Hmod(), &stEv);
    // A failed event is logged and no more, so the base information report that led here still
    // goes on.
    if (u32Ret != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to send bp event.");
}

} // namespace

/* 10104. */
uint32_t RM_ProcPutIPCStatusMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PUT_IPC_STATUS_INNER_MSG_S>(pstObj);
    // The result of the request travels in the answer. The handler itself returns BP_OK on each
    // path, also after a decoding error that it has answered.
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        RM_SendCommRsp(pstMsg->pstReqMsg, u32Ret);
        return BP_OK;
    }
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    // Just the low byte counts as the state: 0x101 is taken as 1.
    const uint8_t u8New = static_cast<uint8_t>(pstMsg->stStatus.Body()->u32Status & 0xFF);
    {
        // The lock covers finding the channel, comparing and changing its state and sending the
        // event. It ends before the port mapping update and the answer.
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        RM_CHL_CB_S *pstChl = RM_FindChlByResCode(gpstRmMod, &stCode);
        if (pstChl == nullptr) {
            u32Ret = RM_E_NOT_REGISTERED;
            RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to set IPC status[%d %d %d %d]", stCode.u8DevType,
                   stCode.u8MappingChlIndex, stCode.u8ResType, stCode.u8ChlID);
        } else if (pstChl->u8Status != u8New) {
            // The old state is saved before it is overwritten, since the event depends on both. A
            // report that repeats the current state sends no event and is answered with success.
            const uint8_t u8Old = pstChl->u8Status;
            pstChl->u8Status = u8New;
            /* Only entering or leaving "online" is an event. */
            if (u8Old == RM_STATUS_ONLINE || u8New == RM_STATUS_ONLINE) {
                VMP_RES_CODE_S stData = stCode;
                // Coming online is sent as 64 and leaving it as 128; a change between two other
                // states sends nothing.
                BP_EVENT_S stEv{1, u8New == RM_STATUS_ONLINE ? 64u : 128u, sizeof(stData), &stData};
                if (BP_SendEvent(RM_Hmod(), &stEv) != BP_OK) {
                    RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send bp event");
                    u32Ret = BP_E_GENERAL;
                }
            }
        }
    }
    // The mapping is refreshed on every online report of a known camera, also when the state did
    // not change or the event could not be sent.
    if (u32Ret != RM_E_NOT_REGISTERED && u8New == RM_STATUS_ONLINE)
        RM_PortMappingUpdate(stCode);
    RM_SendCommRsp(pstMsg->pstReqMsg, u32Ret);
    return BP_OK;
}

/* 10105. */
uint32_t RM_ProcPutIPCBaseInfoMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PUT_IPC_BASE_INFO_INNER_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        RM_SendCommRsp(pstMsg->pstReqMsg, u32Ret);
        return BP_OK;
    }
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    // This refers into the request, so all reading from it happens before the answer is sent.
    const VMP_IPC_BASE_INFO_S &stBase = *pstMsg->stBaseInfo.Body();
    const uint32_t u32Streams = pstMsg->stStreamInfo.Count();
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        RM_CHL_CB_S *pstChl = RM_FindChlByResCode(gpstRmMod, &stCode);
        if (pstChl == nullptr) {
            RM_LOG(BP_LOG_ERROR, RM_E_NOT_REGISTERED, "Failed to get RM ipc channel cb");
            RM_SendCommRsp(pstMsg->pstReqMsg, RM_E_NOT_REGISTERED);
            return BP_OK;
        }
        RM_IPC_ABILITY_S &stAb = pstChl->stAbility;
        // The comparison has to come before the assignments below, which overwrite the old values.
        // Kind, address, manufacturer and model count as a change; a new port or connection type
        // is stored without raising an event.
        const bool bChanged = stAb.u8CameraType != stBase.u8ProtoKind ||
                              memcmp(&stAb.stAddr, &stBase.stAddr, sizeof(BP_ADDR_S)) != 0 ||
                              strncmp(stAb.szManufacturer, stBase.szText1, 32) != 0 ||
                              strncmp(stAb.szModel, stBase.szText2, 32) != 0;
        stAb.stAddr = stBase.stAddr;
        stAb.u16Port = stBase.u16Port;
        stAb.u8CameraType = stBase.u8ProtoKind;
        stAb.u8ConnType = stBase.u8Flag;
        // One stream is taken off the count if any stream has slot 2: three streams with one in
        // slot 2 give 2. Several streams in slot 2 still take off one.
        bool bMain2 = false;
        for (uint32_t i = 0; i < u32Streams; i++)
            bMain2 = bMain2 || pstMsg->stStreamInfo.At(i)->u8StreamSlot == 2;
        stAb.u16StreamNum = static_cast<uint16_t>(u32Streams - (bMain2 ? 1 : 0));
        // A reference to the channel's own record: each assignment takes effect in memory at once,
        // which is why the configuration step below needs a copy to go back to.
        CFG_IPC_INFO_S &stBody = pstChl->stIpcInfo;
        if (pstMsg->stDevInfo.Body() != nullptr) {
            stBody.u32FisheyeMode = pstMsg->stDevInfo.Body()->u32FisheyeMode;
            // Modes 1 to 11 lead to the event; without the extra information, stream mode 0 is
            // searched for.
            if (stBody.u32FisheyeMode >= 1 && stBody.u32FisheyeMode <= 11)
                FisheyeStreamCapEvent(*pstChl,
                                      pstMsg->stExtraInfo.Body() != nullptr ? pstMsg->stExtraInfo.Body()->u32Value1 : 0);
        }
        // The precision of 31 cuts the text to fit and also stops the read there, so the message
        // text needs no terminator.
        snprintf(stAb.szManufacturer, sizeof(stAb.szManufacturer), "%.*s", 31, stBase.szText1);
        snprintf(stAb.szModel, sizeof(stAb.szModel), "%.*s", 31, stBase.szText2);
        /* A camera that did not report its network (an empty netmask, as
         * ONVIF cameras send) leaves the stored values. */
        if (pstMsg->stMaskGw.Body() != nullptr && pstMsg->stMaskGw.Body()->u32Netmask != 0) {
            // The netmask decides for both values: a gateway that comes with an empty netmask is
            // not taken over either.
            stBody.u32Netmask = pstMsg->stMaskGw.Body()->u32Netmask;
            stBody.stGateway = pstMsg->stMaskGw.Body()->stGateway;
        }
        stBody.u32CameraType = stBase.u8ProtoKind;
        // One byte longer than the text copied and zeroed, so a MAC text that fills all 32 bytes
        // is still terminated.
        char szMac[33] = {};
        memcpy(szMac, stBase.szText3, 32);
        if (szMac[0] != '\0') {
            // The copy is taken after the fields above were written, so restoring it takes back
            // the MAC and leaves the new netmask, gateway and camera type in memory.
            const CFG_IPC_INFO_S stOld = stBody;
            // A text that does not convert ends the test before Cfg_Set; u32Ret keeps BP_OK and
            // the report is processed further.
            if (CORE_TransCharToMac(szMac, stBody.au8Mac) == BP_OK && (u32Ret = Cfg_Set(CFG_IPC_MODIFY_CMD, &stBody)) != BP_OK) {
                stBody = stOld;
                RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to modify ipc cfg.[err:%u]", u32Ret);
                RM_SendCommRsp(pstMsg->pstReqMsg, u32Ret);
                return BP_OK;
            }
        }
        if (bChanged || pstChl->u32GbCfgSent == 0) {
            // The online and valid fields stay zero in this event; the one sent for 10115 fills
            // them.
            RM_GB_CFG_EVENT_S stEv{};
            stEv.stResCode = stCode;
            // The base information does not supply the name, so it is read from the configuration.
            // The 10115 handler takes it from its message header.
            ChlName(stCode, stEv.szName, sizeof(stEv.szName));
            stEv.u8Kind = stAb.u8CameraType;
            stEv.u8Streams = static_cast<uint8_t>(stAb.u16StreamNum);
            stEv.stAddr = stBase.stAddr;
            snprintf(stEv.szManufacturer, sizeof(stEv.szManufacturer), "%s", stAb.szManufacturer);
            snprintf(stEv.szModel, sizeof(stEv.szModel), "%s", stAb.szModel);
            // A failed event ends the request here, before the resolution record is written.
            if ((u32Ret = SendGbCfgEvent(*pstChl, stEv)) != BP_OK) {
                RM_SendCommRsp(pstMsg->pstReqMsg, u32Ret);
                return BP_OK;
            }
        }
    }
    // From here on just the message and the copied resource code are used, so the lock is no
    // longer needed.
    CFG_GB_RESOLUTION_S stRes{};
    stRes.stResCode = stCode;
    // The record has room for four codes. With two streams the last two stay 0; a fifth stream is
    // ignored.
    for (uint32_t i = 0; i < u32Streams && i < 4; i++) {
        const VMP_VIDEO_INFO_V2_S &v = *pstMsg->stStreamInfo.At(i);
        stRes.au32Code[i] = CORE_GetResolutionCode(v.u16Width, v.u16Height);
    }
    u32Ret = Cfg_Set(CFG_GB_RESOLUTION_CMD, &stRes);
    // A missing record is logged but answered as success; any other configuration error goes back
    // to the sender.
    if (u32Ret == CFG_E_NOREC) {
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_SG, "Failed to cfg_set CFG_GB_RESOLUTION_CMD.Chl ID %u.", stCode.u8ChlID);
        u32Ret = BP_OK;
    }
    RM_SendCommRsp(pstMsg->pstReqMsg, u32Ret);
    return BP_OK;
}

/* 10115. */
uint32_t RM_ProcIPCCapInnerMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_UPLOAD_IPCCAP_INNER_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    const VMP_CHL_HEADER_S &stHead = *pstMsg->stChlHeader.Body();
    const VMP_RES_CODE_S stCode = stHead.stResCode;
    uint32_t u32Ret = BP_OK;
    uint8_t u8Protocol = 0;
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        RM_CHL_CB_S *pstChl = RM_FindChlByResCode(gpstRmMod, &stCode);
        if (pstChl == nullptr) {
            RM_LOG(BP_LOG_ERROR, RM_E_NOT_REGISTERED, "Failed to get RM ipc channel cb");
            RM_SendObjRsp(pstMsg, RM_E_NOT_REGISTERED);
            return BP_OK;
        }
        // The number of streams StoreStreams would keep. If 2 are stored and the report brings 3,
        // an event goes out; a report with the same number but different contents sends none.
        const uint32_t u32NewStreams =
            std::min(pstMsg->stStreamArrayCap.Count(), pstMsg->stStreamArrayExtCap.Count());
        if ((pstMsg->u32CapMask & VMP_CAP_STREAM) && u32NewStreams != pstChl->stAbility.u16StreamCapNum) {
            RM_GB_CFG_EVENT_S stEv{};
            stEv.stResCode = stCode;
            snprintf(stEv.szName, sizeof(stEv.szName), "%.*s", 63, stHead.szName);
            stEv.u8Online = pstChl->u8Status == RM_STATUS_ONLINE ? 1 : 0;
            stEv.u8Valid = 1;
            stEv.u8Kind = pstChl->stAbility.u8CameraType;
            // The address comes from the configured camera record, not from the abilities that
            // 10105 fills.
            stEv.stAddr = pstChl->stIpcInfo.stAddr;
            snprintf(stEv.szManufacturer, sizeof(stEv.szManufacturer), "%s", pstChl->stAbility.szManufacturer);
            snprintf(stEv.szModel, sizeof(stEv.szModel), "%s", pstChl->stAbility.szModel);
            u32Ret = SendGbCfgEvent(*pstChl, stEv);
        }
        // The event goes first and the groups are stored after it succeeds. If it fails, the old
        // stream count remains, so the next report still differs and sends the event again.
        if (u32Ret == BP_OK)
            StoreGroups(*pstChl, pstMsg);
        u8Protocol = pstChl->stIpcInfo.u8Protocol;
        // For protocols 1 and 2 the low 13 bits are set and the higher ones kept: 0x2001 becomes
        // 0x3FFF. For any other protocol the mask is cleared.
        if (u32Ret == BP_OK)
            pstChl->u16CapMask = (u8Protocol == 1 || u8Protocol == 2) ? static_cast<uint16_t>(pstChl->u16CapMask | 0x1FFF)
                                                                      : 0;
    }
    RM_SendObjRsp(pstMsg, u32Ret);
    return BP_OK;
}

/* 10119. */
uint32_t RM_PutSerialNum(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PUT_IPC_SERIAL_NUM_INNER_MSG_S>(pstObj);
    // The answer is created before decoding because the encoding at the end writes into it.
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK)
        return BP_OK;
    if ((u32Ret = VMP_Decode_Req(pstMsg)) != BP_OK) {
        RM_SendObjRsp(pstMsg, u32Ret);
        return BP_OK;
    }
    const VMP_IPC_SERIAL_NUM_S stIn = *pstMsg->stSerialNum.Body();
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        RM_CHL_CB_S *pstChl = RM_FindChlByResCode(gpstRmMod, &stIn.stResCode);
        if (pstChl == nullptr) {
            RM_SendObjRsp(pstMsg, RM_E_NOT_REGISTERED);
            return BP_OK;
        }
        // The number is cut to 31 characters once, and the record below copies the cut text, so
        // memory and configuration get the same string.
        snprintf(pstChl->szSerialNum, sizeof(pstChl->szSerialNum), "%.*s", 31, stIn.szSerialNum);
        CFG_IPC_SERIAL_NUM_S stRec{};
        stRec.stResCode = stIn.stResCode;
        memcpy(stRec.szSerialNum, pstChl->szSerialNum, sizeof(stRec.szSerialNum));
        // A configuration failure is logged and does not alter the answer, which depends on the
        // encoding alone.
        if ((u32Ret = Cfg_Set(CFG_IPC_SERIAL_NUM_CMD, &stRec)) != BP_OK)
            RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to set IPC SerialNum to CFG.");
        // Set under the lock for each stored report, even if the number equals the previous one.
        gbRmSerialChanged = 1;
    }
    RM_SendObjRsp(pstMsg, VMP_Encode_Rsp(pstMsg) == BP_OK ? BP_OK : RM_E_ENCODE);
    return BP_OK;
}

/* 10125. */
uint32_t RM_ProcCleanChannelMacMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_CLEAN_CHANNEL_MAC_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        RM_CHL_CB_S *pstChl = RM_FindChlByResCode(gpstRmMod, &stCode);
        if (pstChl == nullptr) {
            // An unknown camera is not an error for the sender: it is logged and the answer below
            // is still BP_OK.
            RM_LOG(BP_LOG_ERROR, RM_E_NOT_REGISTERED, "Failed to get RM ipc channel cb.");
        } else {
            // The change is tried on a copy. The channel's own MAC is cleared once the
            // configuration has accepted the record, so a failure leaves the two in agreement.
            CFG_IPC_INFO_S stNew = pstChl->stIpcInfo;
            memset(stNew.au8Mac, 0, sizeof(stNew.au8Mac));
            const uint32_t u32Ret = Cfg_Set(CFG_IPC_MODIFY_CMD, &stNew);
            if (u32Ret == BP_OK)
                memset(pstChl->stIpcInfo.au8Mac, 0, sizeof(stNew.au8Mac));
            else
                RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to modify ipc cfg.[err:%u]", u32Ret);
        }
    }
    RM_SendObjRsp(pstMsg, BP_OK);
    return BP_OK;
}

/* The inverse of the image reordering, for the capability answer. */
void RM_ImageCapToIe(const uint32_t au32Record[65], uint32_t *pu32Ie, size_t ulWords)
{
    // Record word 17 goes back to message word 20, for example. Each of the words 0 to 50 has
    // exactly one source, so no value overwrites another. Record words marked -1 are skipped, and
    // words at or beyond ulWords are not written. Anything not written keeps what the caller put
    // there, so the caller has to initialise the buffer.
    for (size_t r = 0; r < 65; r++)
        if (kImageFrom[r] >= 0 && static_cast<size_t>(kImageFrom[r]) < ulWords)
            pu32Ie[kImageFrom[r]] = au32Record[r];
}
