/*
 * Device service: identity, host name and service ports.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_sync.h"
#include "src/frame/core_sysval.h"
#include "src/frame/onvif_scopes.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/vmp_msg/vmp_msg.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media_internal.h"
#include "src/ons/ons_pub.h"
#include "src/vmp_msg/vmp_msg_device.h"
#include "src/vmp_msg/vmp_msg_maint.h"

namespace {

// Seconds passed as u32WaitSec to CORE_SyncAsk. A handler that goes through ONS_VMP_SendSync holds
// its SOAP request open for up to about this long, and SetHostname makes two such asks in a row.
constexpr uint32_t kSyncWait = 5;

} // namespace

// Sends an already encoded request to the module named pszDst, waits for the answer and decodes it
// into pstObj. The return value mixes three sources: the transport code, the status the peer
// answered with, or the decoder's code. A caller that must tell these apart passes peStep; the
// others pass nothing and test for 0.
uint32_t ONS_VMP_SendSync(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, const char *pszDst, ONS_ASK_STEP_E *peStep)
{
    ONS_ASK_STEP_E eDummy = ONS_ASK_DONE;
    // Binding a reference to either the caller's variable or a local dummy lets the code below set
    // the step without testing peStep each time.
    ONS_ASK_STEP_E &eAt = peStep != nullptr ? *peStep : eDummy;
    // Set before the ask, so a transport failure other than a missing module leaves with NOT_SENT
    // and needs no assignment of its own.
    eAt = ONS_ASK_NOT_SENT;
    BP_MSG_HEAD_S *pstRsp = nullptr;
    CORE_SYNC_STEP_E eStep = CORE_SYNC_ANSWERED;
    uint32_t u32Ret = CORE_SyncAsk({.hMod = ONS_PUB_GetModuleHandle(), .u32SrcModId = ONS_PUB_GetModuleID(),
                                    .pszDst = pszDst, .u16Command = u16Cmd, .pfnSeq = ONS_PUB_GetSeqNum,
                                    .u32WaitSec = kSyncWait},
                                   pstObj, &pstRsp, &eStep);
    // Tested ahead of the general error check, because a missing module would otherwise be
    // reported as NOT_SENT.
    if (eStep == CORE_SYNC_NO_MODULE) {
        eAt = ONS_ASK_NO_MODULE;
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get module id");
        return u32Ret;
    }
    // pstRsp is dereferenced only past this point; on a transport error it may still be the
    // nullptr it started as.
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send sync message");
        return u32Ret;
    }
    // The peer answered but declined. Its status becomes the return value, read out before the
    // buffer holding it is freed. The response has not been attached to pstObj yet, so it is freed
    // here directly.
    if (pstRsp->u16Status != 0) {
        eAt = ONS_ASK_REFUSED;
        u32Ret = pstRsp->u16Status;
        ONS_LOG(BP_LOG_ERROR, u32Ret, "VMP response Status : %u", u32Ret);
        BP_FreeMsgData(pstRsp);
        return u32Ret;
    }
    (void)VMP_CreateRspMsg(pstObj, pstRsp);
    // From here the response belongs with pstObj. On success it is not freed in this function,
    // since callers go on to read the decoded bodies.
    u32Ret = VMP_Decode_Rsp(pstObj);
    eAt = u32Ret != 0 ? ONS_ASK_UNDECODED : ONS_ASK_DONE;
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode response");
        // Cleared before the free so that pstObj, which outlives this call, does not keep pointing
        // at a released buffer.
        pstObj->pstRspMsg = nullptr;
        BP_FreeMsgData(pstRsp);
    }
    return u32Ret;
}

namespace {

/* The basic and version records of "conf" (600): 0 or 326. */
uint32_t QueryDevmgr(VMP_DEV_BASIC_S *pstBasic, VMP_DEV_VERSION_S *pstVersion)
{
    // Either output pointer may be null when the caller wants just one record, as the host name
    // handlers do with the version.
    VMP_OBJ_PTR<VMP_DEVMGR_QRY_MSG_S> pstObj(VMP_CreateDevmgrQryMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return 326;
    if (VMP_Encode_Req(pstObj.get()) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to encode request");
        // The request will not be sent after a failed encode, so its buffer is released on this
        // path.
        BP_FreeMsgData(pstObj->pstReqMsg);
        return 326;
    }
    pstObj->stUserLog.Body()->u32LoginID = ONS_INNER_LOGIN_ID;
    // Declared after pstObj and before the send. C++ destroys locals in reverse order, so the
    // guard ends first, while the object it points to still exists, and the bodies stay readable
    // until the return.
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    if (ONS_VMP_SendSync(pstObj.get(), VMP_MSG_DEVMGR_QRY, "conf") != 0)
        return 326;
    // Copied by value because pstObj is destroyed on return; a pointer to its body would not
    // survive this function.
    if (pstBasic != nullptr)
        *pstBasic = *pstObj->stBasic.Body();
    if (pstVersion != nullptr)
        *pstVersion = *pstObj->stVersion.Body();
    return 0;
}

// Copies a text field between fixed buffers and terminates the result. The source length is
// bounded by ulSrcSize, so a source that fills its array without a terminator is not read past its
// end. Longer text is cut: a 64-byte target takes at most 63 characters plus the terminator.
// ulSize must be at least 1, because 0 would make ulSize - 1 wrap to a huge value.
void CopyField(char *pszDst, size_t ulSize, const char *pszSrc, size_t ulSrcSize)
{
    const size_t ulLen = strnlen(pszSrc, ulSrcSize);
    const size_t ulCopy = ulLen < ulSize - 1 ? ulLen : ulSize - 1;
    memcpy(pszDst, pszSrc, ulCopy);
    pszDst[ulCopy] = '\0';
}

/* A host name the device can carry: not empty, no control characters
 * (UTF-8 passes). */
bool HostnameAcceptable(const char *pszName)
{
    // An empty name is refused here, as the loop below would let it pass without looking at a
    // single byte.
    if (pszName == nullptr || pszName[0] == '\0')
        return false;
    // The unsigned view matters: where plain char is signed, UTF-8 bytes from 0x80 up would be
    // negative, fall under 0x20 and be rejected as control characters.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(pszName); *p != '\0'; p++)
        if (*p < 0x20 || *p == 0x7F)
            return false;
    return true;
}

} // namespace

namespace {

// Replacement for std::exit in AfterUpgrade, set through ONS_SetProcessExit. While it is null the
// process ends with std::exit(0).
void (*g_pfnOnsExit)(int) = nullptr;

/* After an upgrade answer that left whole: the update daemon takes over and
 * this process ends. Fixed argument vectors, nothing of the request. */
void AfterUpgrade(void *)
{
    // The daemon is started before anything is killed. If it cannot start, the function returns
    // with the other processes untouched and this one still serving.
    if (CORE_StartBgProgressArgv({"/usr/bin/updatedaemon.sh"}) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to start update daemon shell.");
        return;
    }
    (void)CORE_StartProgressArgv({"killall", "-9", "daemon", "mmi_client"});
    // Reached even when killall reports an error, since its result is discarded.
    if (g_pfnOnsExit != nullptr)
        g_pfnOnsExit(0);
    else
        std::exit(0);
}

} // namespace

// Passing nullptr restores the default exit. The pointer is read when AfterUpgrade runs, not when
// the upgrade is requested, so the latest value set before that moment counts.
void ONS_SetProcessExit(void (*pfnExit)(int))
{
    g_pfnOnsExit = pfnExit;
}

// Plain text buffers that carry the device's identity from ONS_DEVICE_GetDeviceInfo to the SOAP
// handler. Being fixed arrays they own no memory, so the handler can keep one on its stack and
// duplicate the strings into the response.
struct ONS_DEVICE_INFO_S {
    char szManufacturer[64];
    char szModel[64];
    char szFirmwareVersion[64];
    char szSerialNumber[64];
    char szHardwareId[32];
};

// Gathers the identity from two places: the vendor name from CORE_GetVendorName, the rest from one
// query to "conf". Returns 321 for a null target and 326 for a failed source. The caller should
// use the struct only after 0.
uint32_t ONS_DEVICE_GetDeviceInfo(ONS_DEVICE_INFO_S *pstInfo)
{
    if (pstInfo == nullptr)
        return 321;
    // Both records come from a single QueryDevmgr call, so the device number and the version texts
    // belong to the same answer.
    VMP_DEV_BASIC_S stBasic{};
    VMP_DEV_VERSION_S stVersion{};
    if (QueryDevmgr(&stBasic, &stVersion) != 0)
        return 326;
    if (CORE_GetVendorName(sizeof(pstInfo->szManufacturer), pstInfo->szManufacturer) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get vendor name");
        return 326;
    }
    CopyField(pstInfo->szModel, sizeof(pstInfo->szModel), stVersion.szModel, sizeof(stVersion.szModel));
    CopyField(pstInfo->szSerialNumber, sizeof(pstInfo->szSerialNumber), stVersion.szSerialNo,
              sizeof(stVersion.szSerialNo));
    CopyField(pstInfo->szFirmwareVersion, sizeof(pstInfo->szFirmwareVersion), stVersion.szSoftVersion,
              sizeof(stVersion.szSoftVersion));
    // The hardware id is the device number in decimal, so device 7 gives "7". An 8-bit number
    // needs at most three digits.
    snprintf(pstInfo->szHardwareId, sizeof(pstInfo->szHardwareId), "%u", stBasic.u8DevNo);
    return 0;
}

extern "C" {

int __tds__GetDeviceInformation(struct soap *pstSoap, struct _tds__GetDeviceInformation *,
                                struct _tds__GetDeviceInformationResponse *pstRsp)
{
    // The current request is published in this global first; the verify and allocation helpers
    // that follow take no soap argument. The other handlers keep the same order.
    gpstOnsCurSoap = pstSoap;
    // On a failed check the handler returns SOAP_FAULT directly, without going through
    // ONS_ProcessResult as the later errors do.
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstRsp == nullptr)
        return ONS_ProcessResult(321);
    // The strings live in this local struct, so they are duplicated below; the response is still
    // needed after this function has returned.
    ONS_DEVICE_INFO_S stInfo{};
    if (ONS_DEVICE_GetDeviceInfo(&stInfo) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to GetDeviceInfo.");
        return ONS_ProcessResult(326);
    }
    pstRsp->Manufacturer = ONS_PUB_SoapStrdup(stInfo.szManufacturer);
    pstRsp->Model = ONS_PUB_SoapStrdup(stInfo.szModel);
    pstRsp->FirmwareVersion = ONS_PUB_SoapStrdup(stInfo.szFirmwareVersion);
    pstRsp->SerialNumber = ONS_PUB_SoapStrdup(stInfo.szSerialNumber);
    pstRsp->HardwareId = ONS_PUB_SoapStrdup(stInfo.szHardwareId);
    return SOAP_OK;
}

int __tds__GetHostname(struct soap *pstSoap, struct _tds__GetHostname *, struct _tds__GetHostnameResponse *pstRsp)
{
    // No ONS_PUB_Verify call is made here. The soap context is handed to ONS_PUB_NoVerify instead
    // of being stored in the global by the handler.
    ONS_PUB_NoVerify(pstSoap);
    if (pstRsp == nullptr)
        return ONS_ProcessResult(320);
    VMP_DEV_BASIC_S stBasic{};
    // The version record is not needed, hence the null second argument.
    if (QueryDevmgr(&stBasic, nullptr) != 0)
        return ONS_ProcessResult(326);
    auto *pstInfo = static_cast<struct tt__HostnameInformation *>(
        ONS_PUB_SoapMallocZero(sizeof(struct tt__HostnameInformation)));
    if (pstInfo == nullptr)
        return ONS_ProcessResult(256);
    // Room for 64 characters and a terminator. CopyField goes through this buffer because the
    // stored name may fill its field completely.
    char szName[65] = {};
    CopyField(szName, sizeof(szName), stBasic.szDevName, sizeof(stBasic.szDevName));
    // Reported as a constant: the name comes from the device's own configuration record.
    pstInfo->FromDHCP = false_;
    pstInfo->Name = ONS_PUB_SoapStrdup(szName);
    pstRsp->HostnameInformation = pstInfo;
    return SOAP_OK;
}

// Changes the name by reading the whole basic record, replacing one field and writing the record
// back. A missing name gives 320, an unacceptable one 281, and a failure on the way to or from
// "conf" 326. The name is checked before any message is sent.
int __tds__SetHostname(struct soap *pstSoap, struct _tds__SetHostname *pstReq, struct _tds__SetHostnameResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstReq->Name == nullptr)
        return ONS_ProcessResult(320);
    if (!HostnameAcceptable(pstReq->Name))
        return ONS_ProcessResult(281);
    // The set message carries the complete basic record. Without this read the other fields would
    // go out as zeros and overwrite the device's settings.
    VMP_DEV_BASIC_S stBasic{};
    if (QueryDevmgr(&stBasic, nullptr) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get dev basic info.");
        return ONS_ProcessResult(326);
    }
    VMP_OBJ_PTR<VMP_DEVMGR_SET_MSG_S> pstObj(VMP_CreateDevmgrSetMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return ONS_ProcessResult(326);
    if (VMP_Encode_Req(pstObj.get()) != 0) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        return ONS_ProcessResult(326);
    }
    // The bodies are filled after the encode call, an order the requests in this code share; keep
    // it when adding fields.
    VMP_USER_LOG_INFO_S *pstLog = pstObj->stUserLog.Body();
    pstLog->u32LoginID = ONS_INNER_LOGIN_ID;
    memcpy(pstLog->szUserName, "admin", 5);
    VMP_DEV_BASIC_S *pstNew = pstObj->stBasic.Body();
    *pstNew = stBasic;
    // Clears the old name first, as CopyField writes no further than its terminator. With
    // "front-door" replaced by "cam", the bytes "t-door" would otherwise remain behind the new
    // name.
    memset(pstNew->szDevName, 0, sizeof(pstNew->szDevName));
    CopyField(pstNew->szDevName, sizeof(pstNew->szDevName), pstReq->Name, strlen(pstReq->Name));
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    if (ONS_VMP_SendSync(pstObj.get(), VMP_MSG_DEVMGR_SET, "conf") != 0)
        return ONS_ProcessResult(326);
    return SOAP_OK;
}

int __tds__GetNetworkProtocols(struct soap *pstSoap, struct _tds__GetNetworkProtocols *pstReq,
                               struct _tds__GetNetworkProtocolsResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invailed para.");
        return ONS_ProcessResult(321);
    }
    CFG_PORT_S stPort{};
    // A failed read does not fail the request: the usual HTTP, RTSP and HTTPS ports are reported
    // in its place.
    if (Cfg_Get(CFG_PORT_CMD, &stPort) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get port cfg.");
        stPort.u16HttpPort = 80;
        stPort.u16RtspPort = 554;
        stPort.u16HttpsPort = 443;
    }
    // One row per protocol in the order of the answer. The row count 3 recurs in the allocation,
    // the loop and the response size, so a new row means changing all of them.
    const struct {
        enum tt__NetworkProtocolType eName;
        uint16_t u16Port;
    } astRows[] = {{tt__NetworkProtocolType__HTTP, stPort.u16HttpPort},
                   {tt__NetworkProtocolType__HTTPS, stPort.u16HttpsPort},
                   {tt__NetworkProtocolType__RTSP, stPort.u16RtspPort}};
    auto *pstProtos = static_cast<struct tt__NetworkProtocol *>(
        ONS_PUB_SoapMallocZero(sizeof(struct tt__NetworkProtocol) * 3));
    if (pstProtos == nullptr)
        return ONS_ProcessResult(256);
    for (size_t i = 0; i < 3; i++) {
        // Port is a pointer to an array of __sizePort values, so each protocol needs its own
        // allocated int. The 16-bit port always fits.
        int *ps32Port = static_cast<int *>(ONS_PUB_SoapMallocZero(sizeof(int)));
        if (ps32Port == nullptr)
            return ONS_ProcessResult(256);
        *ps32Port = astRows[i].u16Port;
        pstProtos[i].Name = astRows[i].eName;
        pstProtos[i].Enabled = true_;
        pstProtos[i].__sizePort = 1;
        pstProtos[i].Port = ps32Port;
    }
    // The response is filled last, so an allocation failure in the loop leaves it without a
    // half-built list.
    pstRsp->__sizeNetworkProtocols = 3;
    pstRsp->NetworkProtocols = pstProtos;
    return SOAP_OK;
}

// Asks "mt" to restart the device under the reboot right. The message text goes into the response
// only after "mt" has accepted the request; any failure in creating, encoding or sending ends as
// 326.
int __tds__SystemReboot(struct soap *pstSoap, struct _tds__SystemReboot *pstReq, struct _tds__SystemRebootResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_REBOOT, 0) != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(320);
    VMP_OBJ_PTR<VMP_MT_RESTART_MSG_S> pstObj(VMP_CreateMtRestartMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create reboot vmp.");
        return ONS_ProcessResult(326);
    }
    if (VMP_Encode_Req(pstObj.get()) != 0) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        return ONS_ProcessResult(326);
    }
    VMP_USER_LOG_INFO_S *pstLog = pstObj->stUserLog.Body();
    pstLog->u32LoginID = ONS_INNER_LOGIN_ID;
    memcpy(pstLog->szUserName, "admin", 5);
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_VMP_SendSync(pstObj.get(), VMP_MSG_MT_RESTART, "mt");
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send restart message Ret:%u.", u32Ret);
        return ONS_ProcessResult(326);
    }
    pstRsp->Message = ONS_PUB_SoapStrdup("System is Rebooting, please wait.");
    return SOAP_OK;
}

// Answers with the address to upload firmware to. It finds the device's own address, asks "mt" for
// a token and a number, puts both into the upload URI and arranges for AfterUpgrade to run once
// the answer has left. The request body is not read.
int __tds__StartFirmwareUpgrade(struct soap *pstSoap, struct _tds__StartFirmwareUpgrade *,
                                struct _tds__StartFirmwareUpgradeResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_UPGRADE, 0) != SOAP_OK)
        return SOAP_FAULT;
    if (pstRsp == nullptr)
        return ONS_ProcessResult(320);
    char szAddr[33] = {};
    uint16_t u16Port = 0;
    // Asked before "mt" is, so a device that cannot name its own address fails with 257 without
    // requesting a token.
    if (ONS_PUB_GetDeviceIPAndPort(sizeof(szAddr), szAddr, &u16Port) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get device IP and port.");
        return ONS_ProcessResult(257);
    }
    VMP_OBJ_PTR<VMP_CHECK_UPDATE_AUTH_MSG_S> pstObj(
        VMP_CreateCheckUpdateAuthMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create message.");
        return ONS_ProcessResult(326);
    }
    if (VMP_Encode_Req(pstObj.get()) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to encode request message.");
        BP_FreeMsgData(pstObj->pstReqMsg);
        return ONS_ProcessResult(326);
    }
    VMP_USER_LOG_INFO_S *pstLog = pstObj->stUserLog.Body();
    pstLog->u32LoginID = ONS_INNER_LOGIN_ID;
    memcpy(pstLog->szUserName, "admin", 5);
    pstLog->stUserAddr.u16Family = 2;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    ONS_ASK_STEP_E eStep = ONS_ASK_DONE;
    const uint32_t u32Ask = ONS_VMP_SendSync(pstObj.get(), VMP_MSG_CHECK_UPDATE_AUTH, "mt", &eStep);
    // The switch only chooses the log line. Whether the request fails is decided by u32Ask below.
    switch (eStep) {
    case ONS_ASK_DONE: break;
    case ONS_ASK_NO_MODULE: ONS_LOG(BP_LOG_ERROR, u32Ask, "Failed to get module ID:%s.", "mt"); break;
    case ONS_ASK_NOT_SENT: ONS_LOG(BP_LOG_ERROR, u32Ask, "Failed to send check update auth message."); break;
    case ONS_ASK_REFUSED: ONS_LOG(BP_LOG_ERROR, u32Ask, "Response message status is error."); break;
    case ONS_ASK_UNDECODED: ONS_LOG(BP_LOG_ERROR, u32Ask, "Failed to decode response message."); break;
    }
    if (u32Ask != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get passwd and public key.");
        return ONS_ProcessResult(326);
    }
    const VMP_UPDATE_AUTH_S *pstAuth = pstObj->stAuth.Body();
    // The token is copied to a terminated buffer because the "%s" in the URI format needs one, and
    // the message field may be full.
    char szPwd[64] = {};
    CopyField(szPwd, sizeof(szPwd), pstAuth->szToken, sizeof(pstAuth->szToken));
    char szUri[256];
    // Doubled percent signs are not needed here: the JSON part is literal text, and just the
    // address, port, token and number are substituted.
    snprintf(szUri, sizeof(szUri),
             "http://%s:%u/cgi-bin/main-cgi?json={\"cmd\":266,\"szUpgradeCmd\":\"upgradebegin\",\"passwd\":\"%s\","
             "\"publicKey\":%u,\"szUserName\":\"admin\",\"u32UserLoginHandle\":4294967295}",
             szAddr, u16Port, szPwd, pstAuth->u32Time);
    // The local copy of the token is wiped as soon as the URI has been built from it.
    memset(szPwd, 0, sizeof(szPwd));
    pstRsp->UploadUri = ONS_PUB_SoapStrdup(szUri);
    // Both times are ISO 8601 durations: 5 seconds before the upload may start and 300 seconds, or
    // 5 minutes, of expected downtime.
    pstRsp->UploadDelay = ONS_PUB_SoapStrdup("PT5S");
    pstRsp->ExpectedDownTime = ONS_PUB_SoapStrdup("PT300S");
    // Registered as the last step. Earlier returns leave the callback unset, so a failed request
    // does not end the process.
    ONS_SetAfterRsp(AfterUpgrade, nullptr);
    return SOAP_OK;
}

} // extern "C"

namespace {

/* A recovery request to "mt" (1502 soft, 1503 hard): 0 or the code. */
template <class T>
uint32_t SendRecover(T *pstRaw, uint16_t u16Cmd)
{
    // Takes ownership of the raw message at once, so every return below releases it. T must offer
    // pstReqMsg and stUserLog, which is what lets the soft and hard messages share this code.
    VMP_OBJ_PTR<T> pstObj(pstRaw);
    // BP_E_NOMEM marks a message that could not be created; the caller picks its log text by this
    // code.
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    if (VMP_Encode_Req(pstObj.get()) != 0) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        // Cleared after the free so that pstObj holds no stale pointer when it is destroyed on
        // return.
        pstObj->pstReqMsg = nullptr;
        return BP_E_GENERAL;
    }
    VMP_USER_LOG_INFO_S *pstLog = pstObj->stUserLog.Body();
    pstLog->u32LoginID = ONS_INNER_LOGIN_ID;
    memcpy(pstLog->szUserName, "admin", 5);
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    return ONS_VMP_SendSync(pstObj.get(), u16Cmd, "mt");
}

// Marks the one kind of scope a client may change. GetScopes uses it to flag entries as
// configurable and SetScopes to find the new name. Comparisons use sizeof - 1 to leave out the
// terminator, which makes them prefix tests.
constexpr const char kNameScope[] = ONVIF_SCOPE_PREFIX "name/";

} // namespace

extern "C" {

// Maps the two ONVIF reset types to two different messages for "mt". Another value is refused with
// 322 before anything is sent. The detailed code is only logged, and the client sees 326 for any
// failure.
int __tds__SetSystemFactoryDefault(struct soap *pstSoap, struct _tds__SetSystemFactoryDefault *pstReq,
                                   struct _tds__SetSystemFactoryDefaultResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(320);
    uint32_t u32Ret = 0;
    if (pstReq->FactoryDefault == tt__FactoryDefaultType__Soft) {
        u32Ret = SendRecover(VMP_CreateMtSimplerecovercfgMsg(ONS_PUB_GetModuleID(), nullptr, nullptr),
                             VMP_MSG_MT_SIMPLERECOVERCFG);
        if (u32Ret == BP_E_NOMEM)
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to create simple recover config vmp.");
        else if (u32Ret != 0)
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send default recover message Ret:%u.", u32Ret);
    } else if (pstReq->FactoryDefault == tt__FactoryDefaultType__Hard) {
        u32Ret = SendRecover(VMP_CreateMtRecovercfgMsg(ONS_PUB_GetModuleID(), nullptr, nullptr), VMP_MSG_MT_RECOVERCFG);
        if (u32Ret == BP_E_NOMEM)
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to create recover default config vmp.");
        else if (u32Ret != 0)
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send restart message Ret:%u.", u32Ret);
    } else {
        return ONS_ProcessResult(322);
    }
    // Success passes through ONS_ProcessResult as well, with 0.
    return ONS_ProcessResult(u32Ret != 0 ? 326 : 0);
}

// Returns all ONVIF_SCOPE_NUM scopes of the store after refreshing the name and the
// address-dependent entry. An address failure is passed on with its own code, while the refresh
// results are ignored and the read of the store decides.
int __tds__GetScopes(struct soap *pstSoap, struct _tds__GetScopes *, struct _tds__GetScopesResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "pstGetScopesResponse is null.");
        return ONS_ProcessResult(320);
    }
    char szIp[33] = {};
    uint32_t u32Ret = ONS_GetDeviceIPBySoap(pstSoap, sizeof(szIp), szIp);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Get local IP failed.");
        return ONS_ProcessResult(u32Ret);
    }
    /* The store is filled on first use: the discovery side may not run in
     * this process. */
    if (ONVIF_Scopes_UpdateNameScope() != 0) {
        (void)ONVIF_Scopes_InitScopes();
        (void)ONVIF_Scopes_UpdateNameScope();
    }
    (void)ONVIF_Scopes_UpdateMacScope(szIp);
    // A contiguous block of rows, handed over as a pointer to its first character together with
    // row count and row width. It starts zeroed, so a row left unfilled reads as an empty string.
    char aszScopes[ONVIF_SCOPE_NUM][ONVIF_SCOPE_LEN] = {};
    if (ONVIF_Scopes_GetScopes(ONVIF_SCOPE_NUM, ONVIF_SCOPE_LEN, &aszScopes[0][0]) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get scopes.");
        return ONS_ProcessResult(326);
    }
    auto *pstScopes =
        static_cast<struct tt__Scope *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__Scope) * ONVIF_SCOPE_NUM));
    if (pstScopes == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc scopes memory by soap.");
        return ONS_ProcessResult(256);
    }
    for (uint32_t i = 0; i < ONVIF_SCOPE_NUM; i++) {
        pstScopes[i].ScopeItem = ONS_PUB_SoapStrdup(aszScopes[i]);
        // Only scopes that begin with the name prefix are marked configurable, matching what
        // SetScopes accepts.
        pstScopes[i].ScopeDef = strncmp(aszScopes[i], kNameScope, sizeof(kNameScope) - 1) == 0
                                    ? tt__ScopeDefinition__Configurable
                                    : tt__ScopeDefinition__Fixed;
    }
    pstRsp->__sizeScopes = ONVIF_SCOPE_NUM;
    pstRsp->Scopes = pstScopes;
    return SOAP_OK;
}

// Sets the device name from the first scope that carries the name prefix. Other scopes in the
// request are ignored, and a list without a name scope, including an empty one, gives 320.
int __tds__SetScopes(struct soap *pstSoap, struct _tds__SetScopes *pstReq, struct _tds__SetScopesResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstReq->Scopes == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param");
        return ONS_ProcessResult(320);
    }
    const char *pszName = nullptr;
    for (int i = 0; i < pstReq->__sizeScopes; i++)
        if (pstReq->Scopes[i] != nullptr && strncmp(pstReq->Scopes[i], kNameScope, sizeof(kNameScope) - 1) == 0) {
            // Points just past the prefix inside the request's own string: for the prefix followed
            // by "Lobby" this is "Lobby". Nothing is copied, so it is valid as long as the
            // request.
            pszName = pstReq->Scopes[i] + sizeof(kNameScope) - 1;
            break;
        }
    if (pszName == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "Not surport, only surport set device name scope");
        return ONS_ProcessResult(320);
    }
    // The length is capped at 63 and passed along, because a longer name is not terminated at that
    // point.
    if (ONS_PUB_SetDevName(strnlen(pszName, 63), pszName) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set dev name");
        return ONS_ProcessResult(320);
    }
    (void)ONVIF_Scopes_UpdateNameScope();
    return SOAP_OK;
}

} // extern "C"
