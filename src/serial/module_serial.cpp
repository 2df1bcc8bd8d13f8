/*
 * Module "serial": owns the RS-485 ports. They are opened through the
 * media driver at registration and stay open; one receive thread watches
 * them and passes what a port in transparent mode receives to the local
 * display module "mmi" (1816). Clients list the ports (504), read one
 * port's settings (1100) and change them (1101).
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_devinfo.h"
#include "platform/drv/drv_serial.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/frame/user_func.h"
#include "src/serial/serial.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "src/vmp_msg/vmp_msg_time.h"

namespace {

#define SERIAL_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

// The most events fetched by one epoll_wait call; further ready ports are returned by the next
// call.
constexpr uint32_t SERIAL_MAX_EVENTS = 10;
// The largest chunk passed on in one message, so the data field of that message must hold at least
// this many bytes.
constexpr uint32_t SERIAL_READ_MAX = 256;
// Limits one wait for the port to accept more bytes, not the whole write.
constexpr int SERIAL_WRITE_WAIT_MS = 1000;
constexpr uint8_t SERIAL_KIND_RS485 = 3;
constexpr uint8_t SERIAL_KIND_OTHER = 4;
// This value together with SERIAL_RES_PORT marks a resource code as a local serial port. PortCode
// writes the pair, and the handlers of 1100 and 1101 refuse a code with anything else.
constexpr uint8_t SERIAL_DEV_LOCAL = 16;
constexpr uint8_t SERIAL_RES_PORT = 9;

// A port that was opened, configured and added to epoll. Ports that failed have no entry, so a
// lookup tells whether a port can be used.
struct SERIAL_PORT_S {
    uint32_t u32Index;
    int32_t s32Fd;
};

/* The module's own state (C++ members live behind a pointer: the module
 * object itself is zeroed memory). */
struct SERIAL_STATE_S {
    uint32_t u32ReqSeq = 1;                /* receive thread only */
    std::vector<SERIAL_PORT_S> vecPorts;   /* built before the thread starts, then only read */
    int s32Epoll = -1;                     /* -1 when closed */
    int s32TimeOut = -1;                   /* of epoll_wait: -1 waits without limit */
    int s32Wake = -1;                      /* eventfd that ends the receive thread */
    // Atomic because the thread that takes the module down sets it while the receive thread reads
    // it without the mutex.
    std::atomic<bool> bStop{false};
    std::mutex mtxThread;
    std::condition_variable cvThread;
    bool bThreadRunning = false; /* under mtxThread */
};

// The base object has to stay the first member: the framework hands out CORE_MOD_S pointers that
// are cast to this type and back.
struct SERIAL_MOD_S {
    CORE_MOD_S stMod;
    SERIAL_STATE_S *pstState;
};

// Set when the ports are opened and cleared when the module is taken down. SERIAL_Write and
// SERIAL_ModParam reach the ports through it, and the handlers take the module handle from it.
SERIAL_MOD_S *g_pstSerial = nullptr;

// The value 255 means that the device has no such port; callers test for it before they count up
// from the first index.
uint32_t Rs485First() { return DEV_GET_COM_485_PORT_ID(); }

// The range excludes its end: with first port 1 and two ports, 1 and 2 match and 3 does not.
bool IsRs485(uint32_t u32Index)
{
    const uint32_t u32First = Rs485First();
    return u32First != 255 && u32Index >= u32First && u32Index < u32First + DEV_GET_COM_485_NUM();
}

/* A port never configured reads as its index and zeros. */
uint32_t GetSerialCfg(uint32_t u32Index, CFG_SERIAL_S *pstCfg)
{
    *pstCfg = CFG_SERIAL_S{};
    // The index is the key of the lookup and has to be in the record before Cfg_Get.
    pstCfg->u32PortIdx = u32Index;
    const uint32_t u32Ret = Cfg_Get(CFG_SERIAL_CMD, pstCfg);
    // The record is reset again so that the defaults do not depend on what the failed lookup left
    // in it. Other errors are returned, and the record is then not to be used.
    if (u32Ret == CFG_E_NOREC) {
        *pstCfg = CFG_SERIAL_S{};
        pstCfg->u32PortIdx = u32Index;
        return BP_OK;
    }
    return u32Ret;
}

// Turns a stored configuration into the driver's parameter block. The descriptor is -1 when the
// port has yet to be opened.
DRV_SERIAL_PARAM_S DrvParam(int32_t s32Fd, const CFG_SERIAL_S &stCfg)
{
    DRV_SERIAL_PARAM_S st{};
    st.s32Fd = s32Fd;
    st.u32LineCfg = stCfg.u32LineCfg;
    memcpy(st.au8LineCfg, stCfg.au8LineCfg, sizeof(st.au8LineCfg));
    st.u8PortIdx = static_cast<uint8_t>(stCfg.u32PortIdx);
    return st;
}

// The driver closes a port by its descriptor; the other fields stay zero. The result is ignored
// because the callers could do nothing more with the port.
void ClosePort(int32_t s32Fd)
{
    DRV_SERIAL_PARAM_S st{};
    st.s32Fd = s32Fd;
    (void)DRV_PerpCtl(DRV_PERP_SERIAL_CLOSE, &st, sizeof(st));
}

// Finds an open port by index, or returns null if it is not open or the module is not set up. The
// pointer leads into vecPorts and is valid until CloseAll empties it. No lock is taken, as the
// list does not change while the receive thread runs.
const SERIAL_PORT_S *__SERIAL_GetNode(uint32_t u32Index)
{
    if (g_pstSerial == nullptr || g_pstSerial->pstState == nullptr)
        return nullptr;
    for (const SERIAL_PORT_S &st : g_pstSerial->pstState->vecPorts)
        if (st.u32Index == u32Index)
            return &st;
    return nullptr;
}

/* Opens one port: its descriptor, or -1 (logged). */
int32_t OpenOne(SERIAL_MOD_S *pstSer, uint32_t u32Index)
{
    CFG_SERIAL_S stCfg;
    uint32_t u32Ret = GetSerialCfg(u32Index, &stCfg);
    if (u32Ret != 0) {
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Failed to get config of serial (index:%u).", u32Index);
        return -1;
    }
    // The block goes in with descriptor -1 and comes back with the one the driver opened. The same
    // block then carries that descriptor into the call that applies the line settings.
    DRV_SERIAL_PARAM_S stParam = DrvParam(-1, stCfg);
    if ((u32Ret = DRV_PerpCtl(DRV_PERP_SERIAL_OPEN, &stParam, sizeof(stParam))) != 0) {
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Failed to open serial (index:%u)", u32Index);
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Failed to open serial (index:%u).", u32Index);
        return -1;
    }
    const int32_t s32Fd = stParam.s32Fd;
    if ((u32Ret = DRV_PerpCtl(DRV_PERP_SERIAL_SET, &stParam, sizeof(stParam))) != 0) {
        // The port is not in vecPorts yet, so CloseAll would not find it; each failure after the
        // opening has to close it here.
        ClosePort(s32Fd);
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Failed to set serial (index:%u)", u32Index);
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Failed to open serial (index:%u).", u32Index);
        return -1;
    }
    // SERIAL_Write relies on this: a full output buffer must return EAGAIN instead of blocking. It
    // also keeps the receive thread from hanging in read.
    const int s32Flags = fcntl(s32Fd, F_GETFL);
    (void)fcntl(s32Fd, F_SETFL, s32Flags | O_NONBLOCK);
    epoll_event stEv{};
    // One-shot: after an event the port stays silent until ReadPort arms it again. The event
    // carries the port index, not the descriptor, and the receive thread looks the port up by it.
    stEv.events = EPOLLIN | EPOLLONESHOT;
    stEv.data.u32 = u32Index;
    if (epoll_ctl(pstSer->pstState->s32Epoll, EPOLL_CTL_ADD, s32Fd, &stEv) != 0) {
        SERIAL_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add fd %d to epoll for error(%s).", s32Fd, strerror(errno));
        SERIAL_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add serial (index:%u) to epoll.", u32Index);
        ClosePort(s32Fd);
        return -1;
    }
    return s32Fd;
}

/* 1816 to "mmi" with one received chunk. */
void SendToMmi(SERIAL_MOD_S *pstSer, const uint8_t *pu8Data, uint32_t u32Len)
{
    // Without a module of that name the chunk is dropped silently.
    uint32_t u32MmiId = 0;
    if (BP_GetModuleID(pstSer->stMod.hModHandle, "mmi", &u32MmiId) != 0)
        return;
    VMP_OBJ_PTR<VMP_SERIAL_RECV_DATA_MSG_S> pstObj(
        VMP_CreateSerialRecvDataMsg(pstSer->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        SERIAL_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create msg");
        return;
    }
    // The sequence number needs no lock because this function runs on the receive thread alone.
    VMP_SetReqMsgHead(VMP_MSG_SERIAL_RECV_DATA, pstSer->pstState->u32ReqSeq++, pstSer->stMod.u32ModId, u32MmiId,
                      pstSer->stMod.hModHandle, pstObj.get());
    // Encoding comes first and the body is filled afterwards, the same order as in the query
    // handlers.
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret == 0) {
        VMP_SERIAL_DATA_S *pstData = pstObj->stData.Body();
        pstData->u32Len = u32Len;
        memcpy(pstData->au8Data, pu8Data, u32Len);
        u32Ret = BP_SendAsyncMsg(pstSer->stMod.hModHandle, u32MmiId, pstObj->pstReqMsg);
    }
    if (u32Ret != 0)
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Failed to send serial data (%u bytes) to mmi", u32Len);
    // Reached after success and failure alike, so the request data is freed once in either case.
    BP_FreeMsgData(pstObj->pstReqMsg);
}

// Reads one chunk, forwards it if the port is in transparent mode, and arms the port again. Data
// is read in the other modes too and then discarded; left unread, it would make the port report
// itself ready again at once.
void ReadPort(SERIAL_MOD_S *pstSer, const SERIAL_PORT_S &stPort)
{
    uint8_t au8Buf[SERIAL_READ_MAX];
    const ssize_t s64Read = read(stPort.s32Fd, au8Buf, sizeof(au8Buf));
    if (s64Read > 0) {
        // The mode is looked up for each chunk, so a change made through 1101 applies from the
        // next chunk on without restarting the thread.
        CFG_SERIAL_S stCfg;
        if (GetSerialCfg(stPort.u32Index, &stCfg) == 0 && stCfg.u32Mode == SERIAL_MODE_TRANSPARENT)
            SendToMmi(pstSer, au8Buf, static_cast<uint32_t>(s64Read));
    }
    // This has to happen after every read, also an empty or failed one, or the one-shot port would
    // report nothing more. Bytes still waiting raise a new event at once: 600 bytes arrive as
    // chunks of 256, 256 and 88.
    epoll_event stEv{};
    stEv.events = EPOLLIN | EPOLLONESHOT;
    stEv.data.u32 = stPort.u32Index;
    if (epoll_ctl(pstSer->pstState->s32Epoll, EPOLL_CTL_MOD, stPort.s32Fd, &stEv) != 0)
        SERIAL_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to modify fd %d for err(%s).", stPort.s32Fd, strerror(errno));
}

// Body of the receive thread: waits for readable ports and handles them one after another until
// bStop is set. It has no time limit, so a stop needs the wake-up descriptor to get it out of
// epoll_wait.
void *__SERIAL_WaitEvent(void *pvArg)
{
    auto *pstSer = static_cast<SERIAL_MOD_S *>(pvArg);
    epoll_event astEv[SERIAL_MAX_EVENTS];
    while (!pstSer->pstState->bStop) {
        const int s32Num = epoll_wait(pstSer->pstState->s32Epoll, astEv, SERIAL_MAX_EVENTS, pstSer->pstState->s32TimeOut);
        if (s32Num < 0) {
            // An interrupted wait is normal and is repeated without a log entry.
            if (errno != EINTR)
                SERIAL_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "__SERIAL_WaitEvent epoll(%d) wait event error(%s).",
                           pstSer->pstState->s32Epoll, strerror(errno));
            continue;
        }
        // The flag is tested before each event too, so a stop does not have to wait for the rest
        // of the batch.
        for (int i = 0; i < s32Num && !pstSer->pstState->bStop; i++) {
            if ((astEv[i].events & EPOLLIN) == 0)
                continue;
            // The wake-up descriptor carries UINT32_MAX, for which no port exists. The lookup
            // returns null, nothing is read, and the loop condition then sees bStop.
            const SERIAL_PORT_S *pstPort = __SERIAL_GetNode(astEv[i].data.u32);
            if (pstPort != nullptr)
                ReadPort(pstSer, *pstPort);
        }
    }
    // The thread's last use of the shared state. The mutex is held while notifying, so
    // __mod_deinit cannot go on to delete the state before the guard has released it.
    std::lock_guard<std::mutex> lk(pstSer->pstState->mtxThread);
    pstSer->pstState->bThreadRunning = false;
    pstSer->pstState->cvThread.notify_all();
    return nullptr;
}

// Releases the ports and both descriptors. It must not run beside the receive thread, which uses
// all of them. Setting the descriptors to -1 and emptying the list makes a second call harmless.
void CloseAll(SERIAL_MOD_S *pstSer)
{
    for (const SERIAL_PORT_S &st : pstSer->pstState->vecPorts)
        ClosePort(st.s32Fd);
    pstSer->pstState->vecPorts.clear();
    if (pstSer->pstState->s32Epoll >= 0)
        close(pstSer->pstState->s32Epoll);
    pstSer->pstState->s32Epoll = -1;
    if (pstSer->pstState->s32Wake >= 0)
        close(pstSer->pstState->s32Wake);
    pstSer->pstState->s32Wake = -1;
}

/* Opens the RS-485 ports first ... first + n - 1. A port that does not
 * open is logged and left out; the others stay open. */
uint32_t __SERIAL_OpenAllSerial(SERIAL_MOD_S *pstSer)
{
    // Set before anything can fail: the handlers need the module handle even if no port opens, and
    // the receive thread finds its ports through this pointer.
    g_pstSerial = pstSer;
    const uint32_t u32Num = DEV_GET_COM_485_NUM();
    const uint32_t u32First = Rs485First();
    pstSer->pstState->vecPorts.clear();
    pstSer->pstState->s32Epoll = epoll_create1(EPOLL_CLOEXEC);
    pstSer->pstState->s32TimeOut = -1;
    if (pstSer->pstState->s32Epoll < 0) {
        SERIAL_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create epoll that's size is %u for err:%s.", u32Num,
                   strerror(errno));
        SERIAL_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create epoll that's size is %u.", u32Num);
        // Success is returned although no port is open: the module goes on answering queries for
        // the list and for stored settings.
        return BP_OK;
    }
    pstSer->pstState->s32Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Unlike the ports, this descriptor is not one-shot, and its counter is not read back. Once
    // written it stays readable, so a stop that arrives between two waits is not lost.
    epoll_event stWake{};
    stWake.events = EPOLLIN;
    stWake.data.u32 = UINT32_MAX;
    if (pstSer->pstState->s32Wake < 0 || epoll_ctl(pstSer->pstState->s32Epoll, EPOLL_CTL_ADD, pstSer->pstState->s32Wake, &stWake) != 0) {
        SERIAL_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to add the wake-up descriptor to epoll (%s).", strerror(errno));
        // Without a wake-up descriptor the receive thread could not be ended, so it is not
        // started.
        CloseAll(pstSer);
        return BP_OK;
    }
    // With first port 1 and two ports this opens 1 and 2. If port 1 fails, the list holds port 2
    // alone, so a position in the list is not a port index.
    for (uint32_t i = 0; i < u32Num && u32First != 255; i++) {
        const int32_t s32Fd = OpenOne(pstSer, u32First + i);
        if (s32Fd >= 0)
            pstSer->pstState->vecPorts.push_back(SERIAL_PORT_S{u32First + i, s32Fd});
    }
    pstSer->pstState->bStop = false;
    // Set before the thread exists. If the thread set it itself, __mod_deinit could find it false
    // too early and close the ports while the thread was starting.
    pstSer->pstState->bThreadRunning = true;
    if (BP_thr_create(__SERIAL_WaitEvent, pstSer) != 0) {
        SERIAL_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create the serial receive thread.");
        pstSer->pstState->bThreadRunning = false;
        CloseAll(pstSer);
    }
    return BP_OK;
}

/* ---- Answers ---- */

void SendObjRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Result)
{
    // Answers a request in one of two ways: with the prepared response if all went well, otherwise
    // with a bare header that carries the error code. In both cases the prepared response is used
    // up.
    const uint32_t hMod = g_pstSerial->stMod.hModHandle;
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    // The response is detached from its object because this function frees it itself; the object
    // must not refer to it any longer.
    pstObj->pstRspMsg = nullptr;
    if (pstRsp == nullptr || u32Result != 0) {
        // After an error the response may be partly filled, so it is thrown away and the answer is
        // built from the request's header.
        if (pstRsp != nullptr)
            BP_FreeMsgData(pstRsp);
        (void)CORE_SendNoBobyRspByReqHeader(hMod, u32Result, pstObj->pstReqMsg);
        return;
    }
    pstRsp->u8Type = BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = 0;
    const uint32_t u32Ret = BP_SendRespMsg(hMod, pstRsp);
    if (u32Ret != 0)
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response msg[%u], err[%u]", pstRsp->u16Command, u32Ret);
    BP_FreeMsgData(pstRsp);
}

/* The request itself becomes the answer (the platform owns it; only its
 * header and length change). */
uint32_t __SERIAL_SendCommRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Result)
{
    BP_MSG_HEAD_S *pstRsp = nullptr;
    uint32_t u32Ret = BP_CreateRespMsg(pstObj->pstReqMsg, &pstRsp);
    if (u32Ret != 0) {
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response msg, err[%u]", u32Ret);
        return u32Ret;
    }
    pstRsp->u8Type = u32Result == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    // The status field has 16 bits: 50101 fits, while a code above 65535 would lose its upper
    // part.
    pstRsp->u16Status = static_cast<uint16_t>(u32Result);
    if ((u32Ret = BP_SendRespMsg(g_pstSerial->stMod.hModHandle, pstRsp)) != 0)
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response msg[%u], err[%u]", pstRsp->u16Command, u32Ret);
    BP_FreeMsgData(pstRsp);
    // Returns the request's result, not that of sending, so a handler can answer and return in a
    // single statement.
    return u32Result;
}

// Builds the resource code under which clients address a port; fields not set here are zero. The
// index is kept in 8 bits.
VMP_RES_CODE_S PortCode(uint32_t u32Index)
{
    VMP_RES_CODE_S st{};
    st.u8DevType = SERIAL_DEV_LOCAL;
    st.u8ResType = SERIAL_RES_PORT;
    st.u8ChlID = static_cast<uint8_t>(u32Index);
    return st;
}

/* ---- Handlers ---- */

uint32_t SERIAL_ProcQuerySerialListReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_SERIAL_LIST_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "VMP_CreateRspMsg fail");
        return u32Ret;
    }
    if ((u32Ret = VMP_Decode_Req(pstMsg)) != 0) {
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", pstMsg->pstReqMsg->u16Command);
        // The sender gets this fixed code whatever the decoder returned; the original one is in
        // the log entry above.
        u32Ret = 50101;
    } else if ((u32Ret = CORE_CheckLiveCaller(g_pstSerial->stMod.hModHandle, pstMsg->pstReqMsg,
                                              pstMsg->stUserLog.Body())) != 0) {
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Serial list asked without a live login");
    } else {
        const uint32_t u32Num = DEV_GET_COM_485_NUM();
        // The number of entries has to be known before encoding, as it determines the size of the
        // answer.
        pstMsg->stPorts.SetCount(u32Num);
        if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0) {
            SERIAL_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail");
        } else {
            const uint32_t u32First = Rs485First();
            // The list follows the device's port count, not vecPorts, so a port that failed to
            // open is listed too. If the first index is 255, the entries keep a zero code and the
            // other kind.
            for (uint32_t k = 0; k < u32Num; k++) {
                VMP_SERIAL_PORT_S *pstPort = pstMsg->stPorts.At(k);
                *pstPort = VMP_SERIAL_PORT_S{};
                pstPort->u8PortKind = SERIAL_KIND_OTHER;
                if (u32First != 255) {
                    pstPort->stResCode = PortCode(u32First + k);
                    pstPort->u8PortKind = SERIAL_KIND_RS485;
                }
            }
        }
    }
    SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

uint32_t SERIAL_ProcQuerySerialReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_SERIAL_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "VMP_CreateRspMsg fail");
        return u32Ret;
    }
    // Each step of the chain below runs only if the one before it succeeded. The first failure
    // leaves its code in u32Ret, and the single answer at the end serves all cases.
    CFG_SERIAL_S stCfg{};
    const VMP_RES_CODE_S *pstCode = nullptr;
    if ((u32Ret = VMP_Decode_Req(pstMsg)) != 0) {
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%u]", pstMsg->pstReqMsg->u16Command);
        u32Ret = 50101;
    } else if ((u32Ret = CORE_CheckLiveCaller(g_pstSerial->stMod.hModHandle, pstMsg->pstReqMsg,
                                              pstMsg->stUserLog.Body())) != 0) {
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Serial query asked without a live login");
    } else if ((pstCode = pstMsg->stResCode.Body()) == nullptr || pstCode->u8DevType != SERIAL_DEV_LOCAL ||
               pstCode->u8ResType != SERIAL_RES_PORT) {
        u32Ret = BP_E_PARAM;
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Invalid parameter, not a serial port");
    } else if ((u32Ret = GetSerialCfg(pstCode->u8ChlID, &stCfg)) != 0) {
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Failed to get serial(index:%u) config errno %u.", pstCode->u8ChlID, u32Ret);
    } else if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0) {
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail");
    } else {
        VMP_SERIAL_PARAM_S *pstParam = pstMsg->stParam.Body();
        *pstParam = VMP_SERIAL_PARAM_S{};
        pstParam->stResCode = *pstCode;
        // An index outside the RS-485 range is not refused: it is answered with the other kind and
        // its stored settings, or zeros if there are none.
        pstParam->u8PortKind = IsRs485(pstCode->u8ChlID) ? SERIAL_KIND_RS485 : SERIAL_KIND_OTHER;
        pstParam->u32LineCfg = stCfg.u32LineCfg;
        memcpy(pstParam->au8LineCfg, stCfg.au8LineCfg, sizeof(pstParam->au8LineCfg));
        *pstMsg->stMode.Body() = VMP_SERIAL_MODE_S{static_cast<uint8_t>(stCfg.u32Mode), {}};
    }
    SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

uint32_t SERIAL_ProcSetSerialReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_SERIAL_MSG_S>(pstObj);
    // The steps are ordered: decode, check the caller, check the port, save, apply. Each failure
    // answers at once and ends the request, so nothing is saved for a caller who was turned down.
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%u]", pstMsg->pstReqMsg->u16Command);
        return __SERIAL_SendCommRsp(pstMsg, 50101);
    }
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_SERIAL_PARAM_S *pstParam = pstMsg->stParam.Body();
    if (pstParam == nullptr) {
        SERIAL_LOG(BP_LOG_ERROR, BP_E_PARAM, "Serial set without port settings");
        return __SERIAL_SendCommRsp(pstMsg, BP_E_PARAM);
    }
    // The resource code is copied once, and the same copy is used for the permission check, the
    // operation log and the settings.
    const VMP_RES_CODE_S stCode = pstParam->stResCode;
    /* A client must say who asks; requests of other modules may not. */
    if (pstUser == nullptr && CORE_IsFromGateway(g_pstSerial->stMod.hModHandle, pstMsg->pstReqMsg)) {
        SERIAL_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "USER_CheckAuth fail, err[%u]", BP_E_NOAUTH);
        return __SERIAL_SendCommRsp(pstMsg, BP_E_NOAUTH);
    }
    if (pstUser != nullptr) {
        // The name in the message may fill its field without a terminator; the extra zero byte
        // supplies one.
        char szName[sizeof(pstUser->szUserName) + 1] = {};
        memcpy(szName, pstUser->szUserName, sizeof(pstUser->szUserName));
        if ((u32Ret = USER_CheckAuth(szName, pstUser->u32LoginID, &stCode, USER_AUTH_CONFIG)) != 0) {
            SERIAL_LOG(BP_LOG_ERROR, u32Ret, "USER_CheckAuth fail, err[%u]", u32Ret);
            return __SERIAL_SendCommRsp(pstMsg, u32Ret);
        }
        (void)CORE_WriteOptLog(3, 502, &stCode, szName, &pstUser->stUserAddr);
    }
    if (stCode.u8DevType != SERIAL_DEV_LOCAL || stCode.u8ResType != SERIAL_RES_PORT) {
        SERIAL_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid parameter, devType=%u, resType=%u", stCode.u8DevType,
                   stCode.u8ResType);
        return __SERIAL_SendCommRsp(pstMsg, BP_E_PARAM);
    }
    // The record is built from zeros and replaces the stored one entirely; values are not merged
    // with the earlier settings.
    CFG_SERIAL_S stCfg{};
    stCfg.u32PortIdx = stCode.u8ChlID;
    stCfg.u32LineCfg = pstParam->u32LineCfg;
    memcpy(stCfg.au8LineCfg, pstParam->au8LineCfg, sizeof(stCfg.au8LineCfg));
    // A request without a mode gets one from the device: transparent if it has analogue channels
    // by DEV_GET_ACHANN_NUM, PTZ if that number is 0.
    if (pstMsg->stMode.Body() != nullptr)
        stCfg.u32Mode = pstMsg->stMode.Body()->u8Mode;
    else
        stCfg.u32Mode = DEV_GET_ACHANN_NUM() != 0 ? SERIAL_MODE_TRANSPARENT : SERIAL_MODE_PTZ;
    // For index 0 nothing is saved or applied, and the request is still answered with success.
    if (stCfg.u32PortIdx != 0) {
        if ((u32Ret = Cfg_Set(CFG_SERIAL_CMD, &stCfg)) != 0) {
            SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Failed to set serial(index:%u.) errno(%u).", stCfg.u32PortIdx, u32Ret);
            return __SERIAL_SendCommRsp(pstMsg, u32Ret);
        }
        // Applied after saving. For a port that is not open this returns BP_E_PARAM although the
        // settings are stored; OpenOne reads them when the port is next opened.
        if ((u32Ret = SERIAL_ModParam(&stCfg)) != 0) {
            SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Failed to set config of serial errno[%u].", u32Ret);
            return __SERIAL_SendCommRsp(pstMsg, u32Ret);
        }
    }
    return __SERIAL_SendCommRsp(pstMsg, 0);
}

/* ---- Module ---- */

const CORE_CMD_ROW_S g_astSerialCmds[] = {
    CORE_CMD_ROW(504, VMP_QUERY_SERIAL_LIST_MSG_S, VMP_CreateQuerySerialListMsg, SERIAL_ProcQuerySerialListReqMsg),
    CORE_CMD_ROW(1100, VMP_QUERY_SERIAL_MSG_S, VMP_CreateQuerySerialMsg, SERIAL_ProcQuerySerialReqMsg),
    CORE_CMD_ROW(1101, VMP_SET_SERIAL_MSG_S, VMP_CreateSetSerialMsg, SERIAL_ProcSetSerialReqMsg),
};

/* Requests of the table; other commands and answers are ignored. */
VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg->u8Type != BP_MSG_TYPE_REQ)
        return nullptr;
    return CORE_CreateFromTable(g_astSerialCmds, pstMod->u32ModId, pstMsg);
}

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    // A device without RS-485 ports registers nothing. __mod_start and __mod_deinit make the same
    // test, and the three have to agree so that nothing is started or undone that was not
    // registered.
    if (DEV_GET_COM_485_NUM() == 0)
        return BP_OK;
    const uint32_t u32Ret = Module_RegProc(pstMod, Module_DefaultMsgProc, pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    (void)__SERIAL_OpenAllSerial(reinterpret_cast<SERIAL_MOD_S *>(pstMod));
    return BP_OK;
}

uint32_t __mod_start(CORE_MOD_S *pstMod)
{
    return DEV_GET_COM_485_NUM() == 0 ? BP_OK : Module_DefaultStart(pstMod);
}

/* Tests take a module down: the receive thread ends before the ports
 * close. */
uint32_t __mod_deinit(CORE_MOD_S *pstMod)
{
    auto *pstSer = reinterpret_cast<SERIAL_MOD_S *>(pstMod);
    // The flag is set before the wake-up, so the thread finds it when epoll_wait returns; the
    // other way round it could go back to waiting.
    pstSer->pstState->bStop = true;
    if (pstSer->pstState->s32Wake >= 0) {
        // An eventfd accepts writes of 8 bytes, hence the 64-bit value.
        const uint64_t u64One = 1;
        (void)!write(pstSer->pstState->s32Wake, &u64One, sizeof(u64One));
    }
    {
        std::unique_lock<std::mutex> lk(pstSer->pstState->mtxThread);
        // The condition covers a thread that has already ended and one that was not started, as
        // bThreadRunning is false in both cases and the wait returns at once.
        pstSer->pstState->cvThread.wait(lk, [pstSer] { return !pstSer->pstState->bThreadRunning; });
    }
    // The thread has ended, so the descriptors can go. The global pointer is cleared before the
    // state is deleted, and only if it still refers to this module.
    CloseAll(pstSer);
    if (g_pstSerial == pstSer)
        g_pstSerial = nullptr;
    delete pstSer->pstState;
    pstSer->pstState = nullptr;
    return DEV_GET_COM_485_NUM() == 0 ? BP_OK : Module_DefaultDeInit(pstMod);
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    auto *pstSer = reinterpret_cast<SERIAL_MOD_S *>(pstMod);
    Module_SetInfo(pstMod, pszName, 15);
    // Created with new because the module object is plain zeroed memory, in which no constructor
    // runs. __mod_deinit deletes it.
    pstSer->pstState = new SERIAL_STATE_S();
    pstMod->pfnReg = __mod_reg;
    pstMod->pfnStart = __mod_start;
    pstMod->pfnDeInit = __mod_deinit;
    return BP_OK;
}

} // namespace

// Sends a command to an open port and returns BP_OK once the port has accepted every byte. The
// caller's thread does the writing and may wait; an empty or null buffer and a port that is not
// open give BP_E_PARAM.
uint32_t SERIAL_Write(uint32_t u32PortIdx, const uint8_t *pu8Data, uint32_t u32Len)
{
    const SERIAL_PORT_S *pstPort = __SERIAL_GetNode(u32PortIdx);
    if (pstPort == nullptr || pstPort->s32Fd < 0 || u32Len == 0 || pu8Data == nullptr)
        return BP_E_PARAM;
    /* The descriptor is non-blocking (the receive thread polls it): a
     * command is written whole or reported, never cut silently. */
    uint32_t u32Done = 0;
    // Of 100 bytes the port may take 60 at first: u32Done becomes 60, the next write returns
    // EAGAIN, poll waits for room, and the remaining 40 follow from offset 60.
    while (u32Done < u32Len) {
        const ssize_t s64 = write(pstPort->s32Fd, pu8Data + u32Done, u32Len - u32Done);
        if (s64 > 0) {
            u32Done += static_cast<uint32_t>(s64);
            continue;
        }
        if (s64 < 0 && errno == EINTR)
            continue;
        // Only a real error ends the write here. EAGAIN, or a write that took nothing, goes on to
        // wait for room.
        if (s64 < 0 && errno != EAGAIN) {
            SERIAL_LOG(BP_LOG_ERROR, BP_E_GENERAL, "write to serial (index:%u) failed (%s)", u32PortIdx,
                       strerror(errno));
            return BP_E_GENERAL;
        }
        /* The line's own pace, not the platform's clock: a port that takes
         * nothing for a second has failed. */
        pollfd stPfd{pstPort->s32Fd, POLLOUT, 0};
        // Zero means the time ran out and a negative value an error; both leave the loop and are
        // reported below. The second starts afresh with each wait, so a slow port that keeps
        // accepting bytes may take longer in total.
        if (poll(&stPfd, 1, SERIAL_WRITE_WAIT_MS) <= 0)
            break;
    }
    if (u32Done < u32Len) {
        SERIAL_LOG(BP_LOG_ERROR, BP_E_GENERAL, "serial (index:%u) took %u of %u bytes in time", u32PortIdx, u32Done,
                   u32Len);
        return BP_E_GENERAL;
    }
    (void)fsync(pstPort->s32Fd);
    return BP_OK;
}

// Applies settings to a port that is already open, keeping its descriptor. It does not save them;
// the 1101 handler does that before it calls here.
uint32_t SERIAL_ModParam(const CFG_SERIAL_S *pstCfg)
{
    // A null configuration and a port that is not open end in the same error.
    const SERIAL_PORT_S *pstPort = pstCfg == nullptr ? nullptr : __SERIAL_GetNode(pstCfg->u32PortIdx);
    if (pstPort == nullptr) {
        SERIAL_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get node by index %u", pstCfg == nullptr ? 0 : pstCfg->u32PortIdx);
        return BP_E_PARAM;
    }
    DRV_SERIAL_PARAM_S stParam = DrvParam(pstPort->s32Fd, *pstCfg);
    const uint32_t u32Ret = DRV_PerpCtl(DRV_PERP_SERIAL_SET, &stParam, sizeof(stParam));
    if (u32Ret != 0)
        SERIAL_LOG(BP_LOG_ERROR, u32Ret, "Failed to set serial (index:%u) 's config errno %u.", pstCfg->u32PortIdx,
                   u32Ret);
    return u32Ret;
}

std::span<const CORE_CMD_ROW_S> Module_Serial_CmdRows()
{
    // The rows are a constant array with static lifetime, so the returned span stays valid for the
    // whole run.
    return g_astSerialCmds;
}

CORE_MOD_S *Module_Serial_Create(const char *pszName)
{
    // The size passed is that of the larger type, which leaves room for the state pointer behind
    // the base object.
    return Module_CreateObj(pszName, sizeof(SERIAL_MOD_S), __mod_init, __mod_recv);
}
