/*
 * Talk data channel: a thin container, attached to a device channel under
 * kind 3, around one talk data object that holds the two RTSP clients of a
 * two-way audio talk: the camera's audio (audio client) and the recorder's
 * audio to the camera over the ONVIF back channel (back-channel client).
 * The object answers the worker's setup itself, with fixed audio
 * parameters, once the camera has accepted the SETUP; starting plays the
 * audio client and, once that is answered, the back-channel client.
 *
 * The RTSP client's callbacks carry a 32-bit argument: the object is found
 * again through its number in a table, so a callback that comes after the
 * object is gone finds nothing.
 */
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/bp/bp.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_dev_chl_onvif.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"

namespace {

// Runs a talk by chaining the callbacks of two RTSP clients. For talk type 3, setup describes the
// audio client, whose first callback describes the back channel, whose callback in turn answers
// the worker; start plays the audio client, and its second callback plays the back channel. Types
// 1 and 2 set up one client, which answers through its own callback. The container channel
// forwards setup, start, close and clear to this data object. Callbacks find the object by u32CbId
// in g_mapCb, which is guarded by g_mtxCb.
struct OAG_TALK_DATA_S : OAG_CHL_S {
    OAG_RTSP_CLIENT_S stAudioClient;
    OAG_RTSP_CLIENT_S stBackChlClient;
    uint32_t u32Reserved;
    // 1 from a successful PLAY of the audio client until close or clear. Meanwhile a further setup
    // returns at once and a further start only raises m_u32RealCount.
    uint32_t bStarted;
    uint16_t u16ClientPort;
    uint16_t u16Reserved;
    uint32_t u32CbId; /* the callbacks' argument */

    ~OAG_TALK_DATA_S() override;
};

// The channel the device channel sees. Its hooks check their parameters, pass the call on to
// pTalkData and keep ulReferredCount.
struct OAG_CHL_TALK_S : OAG_CHL_S {
    // Owned by the container: created in Chl_Init, freed in Chl_DestroyTalkChl, and not null in a
    // channel that Chl_Init returned, so the hooks use it unchecked.
    OAG_TALK_DATA_S *pTalkData;
};

/* ---- Callback arguments ---- */

std::mutex g_mtxCb;
// Plain pointers without ownership. An entry lives from Chl_CreatTalkdata until the destructor of
// its object.
std::map<uint32_t, OAG_TALK_DATA_S *> g_mapCb;
uint32_t g_u32NextCb = 1;

// Hands out the numbers in rising order and skips 0: after 4294967295 the counter wraps to 0 and
// is set to 1 at once.
uint32_t CbRegister(OAG_TALK_DATA_S *pst)
{
    std::lock_guard<std::mutex> lk(g_mtxCb);
    uint32_t u32Id = g_u32NextCb++;
    if (g_u32NextCb == 0)
        g_u32NextCb = 1;
    g_mapCb[u32Id] = pst;
    return u32Id;
}

// A number that is no longer in the table gives nullptr, which the callbacks turn into BP_E_PARAM
// instead of touching an object.
OAG_TALK_DATA_S *CbFind(uint32_t u32Id)
{
    std::lock_guard<std::mutex> lk(g_mtxCb);
    auto it = g_mapCb.find(u32Id);
    return it == g_mapCb.end() ? nullptr : it->second;
}

// Overrides the base's virtual destructor, so deleting the object through an OAG_CHL_S pointer
// also takes its number out of the table.
OAG_TALK_DATA_S::~OAG_TALK_DATA_S()
{
    std::lock_guard<std::mutex> lk(g_mtxCb);
    g_mapCb.erase(u32CbId);
}

/* ---- Talk address ---- */

/* Stream profile 0's address of the transport (at most 511 characters) and
 * the RTSP port behind the device's address text in it (554 without).
 * 102 for a stream type other than 5, or a camera without ONVIF data. */
uint32_t __OAG_Talk_GetRtspInfo(OAG_DEV_S *pstDev, const OAG_LIVE_STREAM_PARAM_S *pstParam, char szUrl[512],
                                uint16_t *pu16Port)
{
    if (pstParam->u32StreamType != 5) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Stream err(%u).", pstParam->u32StreamType);
        return BP_E_PARAM;
    }
    if (!OAG_Onvif_GetTalkUrl(pstDev, pstParam->u32TransProtocol, szUrl, 512))
        return BP_E_PARAM;
    *pu16Port = 554;
    size_t ulAddr = strlen(pstDev->szAddress);
    // The port is looked for only behind the address text: ":8554" there gives 8554. An empty
    // address would match at the very start of the URL and is therefore treated as not found.
    const char *pc = ulAddr == 0 ? nullptr : strstr(szUrl, pstDev->szAddress);
    unsigned short u16Port = 0;
    if (pc != nullptr && sscanf(pc + ulAddr, ":%hu", &u16Port) == 1)
        *pu16Port = u16Port;
    return BP_OK;
}

/* ---- Answers to the worker ---- */

enum TalkAnswer : uint8_t { kAnswerAudio, kAnswerBackChl, kAnswerTalk };

/* The fixed audio parameters: IE 501 {3, port 0, IPv4 0.0.0.0} and IE 504
 * {8000 Hz, G.711 u-law} (its third word not written). */
void FillFixed(VMP_MEDIA_ADDR_S *pstAddr, VMP_AUDIO_SETUP_S *pstAudio)
{
    // Either pointer may be null; that part is then left out and the other still filled.
    if (pstAddr != nullptr) {
        pstAddr->u8Kind = 3;
        pstAddr->u16Port = 0;
        pstAddr->stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        memset(pstAddr->stAddr.au8Addr, 0, sizeof(pstAddr->stAddr.au8Addr));
    }
    if (pstAudio != nullptr) {
        const uint32_t au32Audio[2] = {0, 2};
        memcpy(pstAudio, au32Audio, sizeof(au32Audio));
    }
}

// Any nonzero code makes a failure answer: 102 goes out as the failure type with status 102. The
// message stays with the caller, which releases it after the send.
void __OAG_TALK_SendVmpRsp(uint32_t u32Ret, BP_MSG_HEAD_S *pstRsp)
{
    pstRsp->u8Type = u32Ret != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = static_cast<uint16_t>(u32Ret);
    if (BP_SendRespMsg(OAG_Ctrl_GetHandle(), pstRsp) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to SendResponse");
}

/* Answers the request parked on the client with the codec of its kind. */
uint32_t SendSetupAnswer(OAG_RTSP_CLIENT_S *pstClient, TalkAnswer enKind)
{
    // A null client means the callback's object is gone, and a null pstVmpRsp means no request
    // waits for an answer. Both stop here, before anything is created.
    if (pstClient == nullptr || pstClient->pstVmpRsp == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param");
        return BP_E_PARAM;
    }
    VMP_MSG_OBJ_S *pstObj = nullptr;
    if (enKind == kAnswerTalk)
        pstObj = VMP_CreateMediaSetupTalkForIpcMsg(OAG_Ctrl_GetModId(), nullptr, nullptr);
    else if (enKind == kAnswerAudio)
        pstObj = VMP_CreateMediaSetupAudioForIpcMsg(OAG_Ctrl_GetModId(), nullptr, nullptr);
    else
        pstObj = VMP_CreateMediaSetupBackchlForIpcMsg(OAG_Ctrl_GetModId(), nullptr, nullptr);
    if (pstObj == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "%s", enKind == kAnswerTalk ? "Failed to allocate memory" : "Failed to create msg");
        return BP_E_NOMEM;
    }
    // Remembered before VMP_CreateRspMsg gets the client's parked message, so that the free below
    // still reaches the message the object was created with, whatever the object points to by
    // then.
    BP_MSG_HEAD_S *pstOwnReq = pstObj->pstReqMsg;
    (void)VMP_CreateRspMsg(pstObj, pstClient->pstVmpRsp);
    uint32_t u32Ret = VMP_Encode_Rsp(pstObj);
    // A failed encode does not end the function: the code is sent as a failure answer, so the
    // worker is not left waiting, and all the releases below still run.
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "%s", enKind == kAnswerTalk ? "Encode rsp msg fail." : "Encode rsp msg fail");
    } else if (enKind == kAnswerTalk) {
        auto *pst = static_cast<VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S *>(pstObj);
        // The talk answer has two addresses and two audio setups, and both pairs get the same
        // fixed values.
        for (uint32_t i = 0; i < 2; i++)
            FillFixed(pst->stRspMediaAddr.At(i), pst->stAudioSetup.At(i));
    } else {
        // Audio and back-channel answers are both filled through the audio struct, so the two
        // message kinds must keep the same layout for these IEs.
        auto *pst = static_cast<VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S *>(pstObj);
        FillFixed(pst->stRspMediaAddr.Body(), pst->stAudioSetup.Body());
    }
    __OAG_TALK_SendVmpRsp(u32Ret, pstClient->pstVmpRsp);
    if (enKind == kAnswerAudio)
        OAG_LOG(BP_LOG_DETAIL, 0, "oag snd to media setup audio rsp");
    // Three separate releases: the object's own request, the answer parked on the client, and last
    // the object itself.
    BP_FreeMsgData(pstOwnReq);
    (void)Rtsp_freeVmpResponseMsg(pstClient);
    VMP_DestroyMsg(pstObj);
    return u32Ret;
}

// First callback of the audio client for talk type 1, where the request is parked on that client.
uint32_t __OAG_Talk_SendSetupAudioVmpRsp(uint32_t u32Arg)
{
    OAG_TALK_DATA_S *pst = CbFind(u32Arg);
    return SendSetupAnswer(pst != nullptr ? &pst->stAudioClient : nullptr, kAnswerAudio);
}

// The counterpart for talk type 2: the back-channel client holds the request and answers it.
uint32_t __OAG_Talk_SendSetupBackChlVmpRsp(uint32_t u32Arg)
{
    OAG_TALK_DATA_S *pst = CbFind(u32Arg);
    return SendSetupAnswer(pst != nullptr ? &pst->stBackChlClient : nullptr, kAnswerBackChl);
}

// Last link of the type 3 setup. The answer leaves from the back-channel client because
// __OAG_Talk_SetupTalk parks the request there, so it is sent only after both clients have been
// through their setup.
uint32_t __OAG_Talk_SendSetupTalkResponse(uint32_t u32Arg)
{
    OAG_TALK_DATA_S *pst = CbFind(u32Arg);
    return SendSetupAnswer(pst != nullptr ? &pst->stBackChlClient : nullptr, kAnswerTalk);
}

// Middle link of the type 3 setup: runs as the audio client's first callback and starts the back
// channel's own DESCRIBE.
uint32_t __OAG_Talk_DescribeBackchl(uint32_t u32Arg)
{
    OAG_TALK_DATA_S *pst = CbFind(u32Arg);
    return pst != nullptr ? Rtsp_describe(&pst->stBackChlClient) : BP_E_PARAM;
}

// Second callback of the audio client, run when its PLAY is answered; this keeps the back channel
// from playing before the audio does.
uint32_t __OAG_Talk_PlayBackchl(uint32_t u32Arg)
{
    OAG_TALK_DATA_S *pst = CbFind(u32Arg);
    return pst != nullptr ? Rtsp_play(&pst->stBackChlClient) : BP_E_PARAM;
}

/* ---- Talk data object ---- */

void MarkAudioOnly(OAG_RTSP_CLIENT_S *pstClient)
{
    std::lock_guard<std::recursive_mutex> lk(pstClient->mtxClient);
    if (pstClient->m_poSession != nullptr)
        pstClient->m_poSession->u32AudioOnly = 1;
}

// Address and credentials come from the device, but the device code from the talk data object,
// which __Talk_setup names before it forwards the setup. A failure is returned with nothing
// released; that is up to the caller.
uint32_t InitClient(OAG_TALK_DATA_S *pst, OAG_RTSP_CLIENT_S *pstClient, OAG_DEV_S *pstDev, uint16_t u16Port,
                    const OAG_LIVE_STREAM_PARAM_S *pstParam, uint64_t u64Mixer)
{
    uint32_t u32Ret = Rtsp_init(pstClient, pstDev->szAddress, u16Port, pst->szDevCode, pstDev->szUserName,
                                pstDev->szPassword, pstParam->u32TransProtocol, u64Mixer);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to init rtsp.");
        return u32Ret;
    }
    MarkAudioOnly(pstClient);
    return BP_OK;
}

// Talk type 1: the camera's audio goes to the receive mixer and receive port. Failures up to the
// parking of the request release the client here; a failing describe is only returned, and
// __Talk_setup then asks the data object to close.
uint32_t __OAG_Talk_SetupAudio(OAG_TALK_DATA_S *pst, OAG_DEV_S *pstDev, const OAG_LIVE_STREAM_PARAM_S *pstParam,
                               const char *pszUrl, uint16_t u16Port)
{
    OAG_RTSP_CLIENT_S *pstClient = &pst->stAudioClient;
    pstClient->u32BackChl = 0;
    uint32_t u32Ret = InitClient(pst, pstClient, pstDev, u16Port, pstParam, pstParam->u64RecvMixerId);
    if (u32Ret != BP_OK) {
        (void)Rtsp_release(pstClient);
        return u32Ret;
    }
    (void)Rtsp_setURL(pstClient, pszUrl);
    u32Ret = Rtsp_setVmpResponseMsgByRequest(pstClient, static_cast<BP_MSG_HEAD_S *>(pstParam->pstReqMsg));
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set vmp rsp.");
        (void)Rtsp_release(pstClient);
        return u32Ret;
    }
    (void)Rtsp_setClientPort(pstClient, pstParam->u16RecvPort);
    (void)Rtsp_setCallback(pstClient, __OAG_Talk_SendSetupAudioVmpRsp, pst->u32CbId, __OAG_Talk_PlayBackchl,
                           pst->u32CbId);
    return Rtsp_describe(pstClient);
}

// Talk type 2: the send mixer feeds the back channel. No second callback is set, because no other
// client has to play after this one.
uint32_t __OAG_Talk_SetupBackchl(OAG_TALK_DATA_S *pst, OAG_DEV_S *pstDev, const OAG_LIVE_STREAM_PARAM_S *pstParam,
                                 const char *pszUrl, uint16_t u16Port)
{
    OAG_RTSP_CLIENT_S *pstClient = &pst->stBackChlClient;
    pstClient->u32BackChl = 1;
    uint32_t u32Ret = InitClient(pst, pstClient, pstDev, u16Port, pstParam, pstParam->u64SendMixerId);
    if (u32Ret != BP_OK) {
        (void)Rtsp_release(pstClient);
        return u32Ret;
    }
    u32Ret = Rtsp_setVmpResponseMsgByRequest(pstClient, static_cast<BP_MSG_HEAD_S *>(pstParam->pstReqMsg));
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set rsp.");
        (void)Rtsp_release(pstClient);
        return u32Ret;
    }
    (void)Rtsp_setClientPort(pstClient, pstParam->u16RecvPort);
    (void)Rtsp_setURL(pstClient, pszUrl);
    (void)Rtsp_setCallback(pstClient, __OAG_Talk_SendSetupBackChlVmpRsp, pst->u32CbId, nullptr, 0);
    return Rtsp_describe(pstClient);
}

// Talk type 3 prepares both clients fully before the first DESCRIBE, since the audio client's
// callback goes straight on to the back channel and expects its address, port and callback to be
// there.
uint32_t __OAG_Talk_SetupTalk(OAG_TALK_DATA_S *pst, OAG_DEV_S *pstDev, const OAG_LIVE_STREAM_PARAM_S *pstParam,
                              const char *pszUrl, uint16_t u16Port)
{
    pst->stBackChlClient.u32BackChl = 1;
    pst->stAudioClient.u32BackChl = 0;
    // Releases both clients together, also when only the first was initialised, so that a failed
    // setup does not leave half a talk.
    auto fnRelease = [&] {
        (void)Rtsp_release(&pst->stAudioClient);
        (void)Rtsp_release(&pst->stBackChlClient);
    };
    uint32_t u32Ret = InitClient(pst, &pst->stAudioClient, pstDev, u16Port, pstParam, pstParam->u64RecvMixerId);
    if (u32Ret == BP_OK)
        u32Ret = InitClient(pst, &pst->stBackChlClient, pstDev, u16Port, pstParam, pstParam->u64SendMixerId);
    if (u32Ret != BP_OK) {
        fnRelease();
        return u32Ret;
    }
    // Only the back-channel client gets the request: it finishes last, and one request must have
    // one answer.
    u32Ret = Rtsp_setVmpResponseMsgByRequest(&pst->stBackChlClient, static_cast<BP_MSG_HEAD_S *>(pstParam->pstReqMsg));
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set vmp rsp.");
        fnRelease();
        return u32Ret;
    }
    (void)Rtsp_setClientPort(&pst->stAudioClient, pstParam->u16RecvPort);
    (void)Rtsp_setClientPort(&pst->stBackChlClient, pstParam->u16SendPort);
    (void)Rtsp_setURL(&pst->stAudioClient, pszUrl);
    (void)Rtsp_setURL(&pst->stBackChlClient, pszUrl);
    (void)Rtsp_setCallback(&pst->stAudioClient, __OAG_Talk_DescribeBackchl, pst->u32CbId, __OAG_Talk_PlayBackchl,
                           pst->u32CbId);
    (void)Rtsp_setCallback(&pst->stBackChlClient, __OAG_Talk_SendSetupTalkResponse, pst->u32CbId, nullptr, 0);
    return Rtsp_describe(&pst->stAudioClient);
}

// Setup hook of the data object: refuses missing parameters, resolves address and port once for
// whichever clients are used, then branches on the talk type.
uint32_t __OAG_Talk_SetupAudioAndBackchl(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, uint32_t, int32_t *)
{
    auto *pst = static_cast<OAG_TALK_DATA_S *>(pstChl);
    auto *pstParam = static_cast<OAG_LIVE_STREAM_PARAM_S *>(pvParam);
    if (pst == nullptr || pstDev == nullptr || pstParam == nullptr)
        return BP_E_PARAM;
    if (pst->bStarted == 1)
        return BP_OK;
    char szUrl[512] = {};
    uint16_t u16Port = 554;
    uint32_t u32Ret = __OAG_Talk_GetRtspInfo(pstDev, pstParam, szUrl, &u16Port);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get rtsp info.");
        return u32Ret;
    }
    pst->u16ClientPort = pstParam->u16RecvPort;
    // 1 is the camera's audio alone, 2 the back channel alone, 3 both. Any other value fails with
    // BP_E_GENERAL before a client is touched.
    switch (pstParam->u32TalkChlType) {
    case 1:
        return __OAG_Talk_SetupAudio(pst, pstDev, pstParam, szUrl, u16Port);
    case 2:
        return __OAG_Talk_SetupBackchl(pst, pstDev, pstParam, szUrl, u16Port);
    case 3:
        return __OAG_Talk_SetupTalk(pst, pstDev, pstParam, szUrl, u16Port);
    default:
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Enter default(%u).", pstParam->u32TalkChlType);
        return BP_E_GENERAL;
    }
}

// Ends both sessions without looking at m_u32RealCount; the hook __TalkData_close, which differs
// only in the case of one letter, does the counting. A failed teardown is logged and the releases
// still follow, so bStarted ends at 0 either way.
void __TalkData_Close(OAG_TALK_DATA_S *pst)
{
    if (pst == nullptr)
        return;
    if (Rtsp_tearDown(&pst->stAudioClient) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to teardown talk rtsp teardown.");
    if (Rtsp_tearDown(&pst->stBackChlClient) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to teardown talk backchannel rtsp teardown.");
    (void)Rtsp_release(&pst->stAudioClient);
    (void)Rtsp_release(&pst->stBackChlClient);
    pst->bStarted = 0;
    pst->u32Reserved = 0;
}

uint32_t __TalkData_start(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, uint32_t, int32_t)
{
    auto *pst = static_cast<OAG_TALK_DATA_S *>(pstChl);
    auto *pstParam = static_cast<OAG_LIVE_STREAM_PARAM_S *>(pvParam);
    if (pst == nullptr || pstDev == nullptr || pstParam == nullptr)
        return BP_E_PARAM;
    // An additional start of a running talk sends nothing to the camera and is only counted.
    if (pst->bStarted == 1) {
        pst->m_u32RealCount++;
        return BP_OK;
    }
    // The start request waits on the back-channel client, the last of the two to play.
    uint32_t u32Ret =
        Rtsp_setVmpResponseMsgByRequest(&pst->stBackChlClient, static_cast<BP_MSG_HEAD_S *>(pstParam->pstReqMsg));
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set vmp response msg by request msg");
        return u32Ret;
    }
    u32Ret = Rtsp_play(&pst->stAudioClient);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to start rtsp because of failing to play.");
        // A failed audio PLAY ends both clients, so the next attempt has to begin with setup
        // again.
        __TalkData_Close(pst);
        return u32Ret;
    }
    pst->bStarted = 1;
    pst->m_u32RealCount++;
    return BP_OK;
}

uint32_t __TalkData_close(OAG_CHL_S *pstChl, OAG_DEV_S *, void *, int32_t lHandle)
{
    auto *pst = static_cast<OAG_TALK_DATA_S *>(pstChl);
    if (pst == nullptr || lHandle < 0)
        return BP_E_PARAM;
    // The zero test keeps the unsigned count from wrapping. A count of 1 falls to 0 silently; 2
    // falls to 1, which is logged, and the sessions are ended all the same.
    if (pst->m_u32RealCount != 0 && --pst->m_u32RealCount > 0)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "m_u32RealCount is err, value is %d.", static_cast<int>(pst->m_u32RealCount));
    __TalkData_Close(pst);
    OAG_LOG(BP_LOG_DETAIL, 0, "Close talkdata channel success, dev code is %s.", pst->szDevCode);
    return BP_OK;
}

// Used when the whole channel is cleared: asks for no handle and sets the count to 0 however many
// starts there were.
void __TalkData_clear(OAG_CHL_S *pstChl, OAG_DEV_S *)
{
    auto *pst = static_cast<OAG_TALK_DATA_S *>(pstChl);
    if (pst == nullptr)
        return;
    if (Rtsp_tearDown(&pst->stAudioClient) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to process rtsp teardown.");
    if (Rtsp_tearDown(&pst->stBackChlClient) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to process rtsp teardown.");
    (void)Rtsp_release(&pst->stAudioClient);
    (void)Rtsp_release(&pst->stBackChlClient);
    pst->m_u32RealCount = 0;
    pst->bStarted = 0;
    pst->u32Reserved = 0;
}

void __TalkData_destroy(OAG_CHL_S *pstChl, OAG_DEV_S *) { OAG_CHL_Free(pstChl); }

/* ---- Talk data channel ---- */

uint32_t __Talk_setup(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, uint32_t, int32_t *plHandle)
{
    auto *pst = static_cast<OAG_CHL_TALK_S *>(pstChl);
    if (pst == nullptr || pstDev == nullptr || pvParam == nullptr || plHandle == nullptr)
        return BP_E_PARAM;
    Chl_setName(pst->pTalkData, pst->szDevCode);
    Chl_setOwner(pst->pTalkData, pstDev);
    uint32_t u32Ret = Chl_setupChl(pst->pTalkData, pstDev, pvParam, 0, plHandle);
    if (u32Ret == BP_OK) {
        pst->ulReferredCount++;
        return BP_OK;
    }
    if (Chl_closeChl(pst->pTalkData, pstDev, pvParam, *plHandle) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to close closeChl.");
    return u32Ret;
}

uint32_t __Talk_start(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, uint32_t, int32_t lHandle)
{
    auto *pst = static_cast<OAG_CHL_TALK_S *>(pstChl);
    if (pst == nullptr || pstDev == nullptr || pvParam == nullptr || lHandle < 0)
        return BP_E_PARAM;
    uint32_t u32Ret = Chl_startChl(pst->pTalkData, pstDev, pvParam, 0, lHandle);
    if (u32Ret == BP_OK) {
        pst->ulReferredCount++;
        return BP_OK;
    }
    // Covers a start that failed before PLAY, with the clients still set up. After a failed PLAY
    // the data object has closed itself already, and its count of 0 is not lowered again.
    if (Chl_closeChl(pst->pTalkData, pstDev, pvParam, lHandle) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to close closeChl.");
    return u32Ret;
}

uint32_t __Talk_close(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, void *pvParam, int32_t lHandle)
{
    auto *pst = static_cast<OAG_CHL_TALK_S *>(pstChl);
    if (pst == nullptr || pstDev == nullptr || pvParam == nullptr || lHandle < 0)
        return BP_E_PARAM;
    uint32_t u32Ret = Chl_closeChl(pst->pTalkData, pstDev, pvParam, lHandle);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to close talkdatachl.");
    // The reference is given back even when the data object reports an error, and a count of 0
    // stays 0.
    if (pst->ulReferredCount != 0)
        pst->ulReferredCount--;
    OAG_LOG(BP_LOG_DETAIL, 0, "Close chanel, ulReferredCount :%u.", pst->ulReferredCount);
    return u32Ret;
}

void __Talk_clear(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev)
{
    auto *pst = static_cast<OAG_CHL_TALK_S *>(pstChl);
    Chl_clearChl(pst->pTalkData, pstDev);
    pst->ulReferredCount = 0;
}

/* Unlike a bare record, the destroy takes its talk data object along: a
 * talk channel cleared with its device channel leaves nothing behind. */
void __Talk_destroy(OAG_CHL_S *pstChl, OAG_DEV_S *) { (void)Chl_DestroyTalkChl(pstChl); }

} // namespace

OAG_CHL_S *Chl_CreatTalkdata()
{
    auto *pst = OAG_CHL_New<OAG_TALK_DATA_S>();
    if (pst == nullptr)
        return nullptr;
    OAG_CHL_FillDataStubs(pst);
    pst->_setupChl = __OAG_Talk_SetupAudioAndBackchl;
    pst->_startChl = __TalkData_start;
    pst->_closeChl = __TalkData_close;
    pst->_clearChl = __TalkData_clear;
    pst->_destroyChl = __TalkData_destroy;
    pst->u32Reserved = 0;
    pst->bStarted = 0;
    pst->u16ClientPort = 0;
    pst->u16Reserved = 0;
    // The number must exist before the first setup, which hands it to the RTSP clients as the
    // callback argument.
    pst->u32CbId = CbRegister(pst);
    return pst;
}

// Builds container and data object together; if the data object cannot be made, the container is
// freed again and the caller gets nullptr.
OAG_CHL_S *Chl_Init()
{
    auto *pst = OAG_CHL_New<OAG_CHL_TALK_S>();
    if (pst == nullptr)
        return nullptr;
    OAG_CHL_FillDataStubs(pst);
    pst->_setupChl = __Talk_setup;
    pst->_startChl = __Talk_start;
    pst->_closeChl = __Talk_close;
    pst->_clearChl = __Talk_clear;
    pst->_destroyChl = __Talk_destroy;
    pst->pTalkData = static_cast<OAG_TALK_DATA_S *>(Chl_CreatTalkdata());
    if (pst->pTalkData == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create talkdata");
        OAG_CHL_Free(pst);
        return nullptr;
    }
    return pst;
}

uint32_t Chl_DestroyTalkChl(OAG_CHL_S *pstChl)
{
    auto *pst = static_cast<OAG_CHL_TALK_S *>(pstChl);
    if (pst == nullptr)
        return BP_OK;
    // The data object goes first, while the container still holds the pointer to it; its
    // destructor also withdraws the callback number.
    OAG_CHL_Free(pst->pTalkData);
    pst->pTalkData = nullptr;
    OAG_CHL_Free(pst);
    return BP_OK;
}
