/*
 * Helpers every part of the module shares: the driver form of addresses,
 * the node block head, node deletion and the one node-id generator.
 */
#include <arpa/inet.h>

#include <cstdio>

#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_text.h"
#include "src/media/media.h"
#include "src/media/media_audio.h"

// The port takes bytes 2 and 3, over the address's reserved bytes, so it must be copied after the
// address. Port 554 is 0x022A; a low-byte-first host swaps it to 0x2A02, which lies in memory as
// 02 2A.
void MD_AddrToDrv(const BP_ADDR_S &stAddr, uint16_t u16HostPort, uint8_t *pu8Out)
{
    memcpy(pu8Out, &stAddr, sizeof(stAddr));
    /* network order: swapped only on a host that stores the low byte first */
    uint16_t u16Port = CORE_IsBigEndian() != 0 ? u16HostPort : static_cast<uint16_t>(u16HostPort << 8 | u16HostPort >> 8);
    memcpy(pu8Out + 2, &u16Port, 2);
}

// The reverse of MD_AddrToDrv. The reserved bytes received the port with the copy and are cleared
// at the end, since addresses are compared with memcmp elsewhere.
void MD_AddrFromDrv(const uint8_t *pu8In, BP_ADDR_S *pstAddr, uint16_t *pu16HostPort)
{
    memcpy(pstAddr, pu8In, sizeof(*pstAddr));
    uint16_t u16Port;
    memcpy(&u16Port, pu8In + 2, 2);
    *pu16HostPort = CORE_IsBigEndian() != 0 ? u16Port : static_cast<uint16_t>(u16Port << 8 | u16Port >> 8);
    pstAddr->au8Reserved[0] = pstAddr->au8Reserved[1] = 0;
}

// The driver takes the node id as decimal text: id 4711 is written as "4711" with its end zero, in
// a field of 64 bytes from offset 12.
void MdNodeBlock::PutHead(uint64_t u64MixerId, uint32_t u32NodeId)
{
    Put64(0, u64MixerId);
    Put32(8, 1);
    snprintf(reinterpret_cast<char *>(au8 + 12), 64, "%u", u32NodeId);
}

void MdNodeBlock::PutAddr(size_t ulOff, const BP_ADDR_S &stAddr, uint16_t u16HostPort)
{
    MD_AddrToDrv(stAddr, u16HostPort, au8 + ulOff);
}

void MdNodeBlock::GetAddr(size_t ulOff, BP_ADDR_S *pstAddr, uint16_t *pu16HostPort) const
{
    MD_AddrFromDrv(au8 + ulOff, pstAddr, pu16HostPort);
}

void MdNodeBlock::PutModes(const MD_MEDIA_INFO_S &m)
{
    uint32_t u32Val = 0;
    CORE_Conver2DrvNatMode(m.u8NatFlag, &u32Val);
    Put32(MD_BLK_NAT, u32Val);
    CORE_Conver2DrvLinkMode(m.u8LinkMode, &u32Val);
    Put32(MD_BLK_LINK_MODE, u32Val);
    CORE_Conver2DrvStreamMode(m.u8EncType, m.u8StreamPrefix, &u32Val);
    Put32(MD_BLK_STREAM_MODE, u32Val);
}

// A driver failure is logged and not returned, so callers go on with their own cleanup whatever
// the driver says.
void MD_DeleteDRVSDNode(uint32_t u32NodeId, uint64_t u64MixerId)
{
    MdNodeBlock stBlk;
    stBlk.PutHead(u64MixerId, u32NodeId);
    uint32_t u32Ret = DRV_SDCtl(DRV_SD_RELEASE_NODE, stBlk.au8, MdNodeBlock::kLen);
    if (u32Ret != BP_OK)
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to delete sd node(%ul),uaid=%d,mixerid=%ul", u32NodeId,
               static_cast<int>(u32NodeId), static_cast<unsigned>(u64MixerId));
}

// Starts at the low 32 bits of the millisecond clock and counts up past ids in use: with 5000 and
// 5001 live, 5000 becomes 5002. Nothing reserves the result, so the caller has to store it in its
// node before the next draw.
uint32_t MD_DrawNodeId()
{
    gstMd.u32NodeCandidate = static_cast<uint32_t>(BP_GetMilliSecTime());
    /* Task numbers are handed to clients; every live id is checked so two
     * nodes never share one, and 0 (no node) is skipped. */
    while (gstMd.u32NodeCandidate == 0 || MD_SI_IsStageNodeId(gstMd.u32NodeCandidate) ||
           MD_IO_ListGetNodeByTaskNo(gstMd.u32NodeCandidate) != nullptr || MD_Audio_IdInUse(gstMd.u32NodeCandidate))
        gstMd.u32NodeCandidate++;
    return gstMd.u32NodeCandidate;
}

MD_ENC_POINT_S MD_EncPoint(const VMP_RES_CODE_S &stCode, uint8_t u8Stream)
{
    MD_ENC_POINT_S st = {};
    st.stResCode = stCode;
    st.u8StreamIndex = u8Stream;
    return st;
}

// Packs kind, slot, port and channel into one word. Stream 1, slot 0, port 2, channel 3 of a
// device type other than 16 with resource type 1 gives 5 << 24 | 2 << 8 | 2, that is 0x05000202.
uint32_t MD_LocalNodeCode(const MD_ENC_POINT_S &stPoint)
{
    const VMP_RES_CODE_S &c = stPoint.stResCode;
    uint32_t u32Kind = 0;
    uint32_t u32Mid = 0;
    if (c.u8DevType == 16 && c.u8ResType == 1) {
        u32Kind = stPoint.u8StreamIndex == 1 ? 0 : 1;
    } else if (c.u8ResType == 1) {
        static const uint32_t s_au32Kind[] = {0, 5, 6, 7, 30};
        u32Kind = stPoint.u8StreamIndex < 5 ? s_au32Kind[stPoint.u8StreamIndex] : 0;
        u32Mid = static_cast<uint32_t>(c.u8SlotID) << 16 | static_cast<uint32_t>(c.u8PortID) << 8;
    }
    // Channels count from 1 here and from 0 in the driver code; an index of 0 stays 0 instead of
    // wrapping around.
    uint32_t u32Low = c.u8MappingChlIndex == 0 ? 0 : c.u8MappingChlIndex - 1u;
    return u32Kind << 24 | u32Mid | u32Low;
}

bool MD_FromGateway(const BP_MSG_HEAD_S *pstReq)
{
    uint32_t u32Gw = 0;
    // If the gateway's module id cannot be found, the request counts as not coming from the
    // gateway.
    return BP_GetModuleID(gstMd.hMod, "adapter", &u32Gw) == BP_OK && pstReq->u32SrcModId == u32Gw;
}
