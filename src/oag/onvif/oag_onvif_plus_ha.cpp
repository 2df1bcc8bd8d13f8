/*
 * Private-extension client, hot-standby link (tpl): the host's requests to
 * a backup server. The caller holds the backup server's record locked for
 * the call (a writer's lock where the record changes); no lock is taken here.
 */
#include <cstring>

#include "src/oag/oag_dev.h"
#include "src/oag/onvif/oag_onvif_internal.h"

namespace {

// A record without a service address is refused like a null pointer, because szExtServiceUrl is
// where the requests below are sent. The null test must stay first, since the second test reads
// through the pointer.
bool BadRecord(const OAG_HA_SERVER_S *pstHA) { return !pstHA || pstHA->szExtServiceUrl[0] == '\0'; }

/* AddHostToBackupServer with the members its operation text fills. */
int SendHostInfo(OAG_SOAP_CTX_S *pstSoap, const OAG_HA_SERVER_S *pstHA, const char *pszOp,
                 struct tt__IPAddress *pstAddr, unsigned int *pu32NewHostId)
{
    // The request's members are pointers, so the record's values are copied into locals whose
    // addresses can be handed over. They have to stay in scope until the call below has returned.
    // The ports are widened from 16 bits on the way.
    unsigned int u32HostId = pstHA->u32HostId, u32ServerId = pstHA->u32HAId, u32Value = pstHA->u32HostValue;
    int s32Vmp = pstHA->u16HostVmpPort, s32Onvif = pstHA->u16HostOnvifPort;
    bool bAdd = !strcmp(pszOp, "Add");
    struct tplt__HostInfo stHost = {};
    stHost.HostId = &u32HostId;
    stHost.BackupServerId = &u32ServerId;
    stHost.HostAddress = pstAddr;
    // A null member is left out of the message, so the operation text decides what is sent. "Add"
    // carries both ports and the host value, "ModVMPPort" just VmpPort, "ModONVIFPort" just
    // OnvifPort, and "ModIP" none of the three.
    stHost.VmpPort = bAdd || !strcmp(pszOp, "ModVMPPort") ? &s32Vmp : nullptr;
    stHost.OnvifPort = bAdd || !strcmp(pszOp, "ModONVIFPort") ? &s32Onvif : nullptr;
    stHost.HostValue = bAdd ? &u32Value : nullptr;
    stHost.Operation = soap_strdup(pstSoap, pszOp);
    struct _tpl__AddHostToBackupServer stReq = {&stHost};
    struct _tpl__AddHostToBackupServerResponse stRsp = {};
    OAG_SOAP_PUB_SetAuth(pstSoap, pstHA->szUserName, pstHA->szPassword);
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__AddHostToBackupServer(pstSoap, pstHA->szExtServiceUrl, nullptr, &stReq, &stRsp); });
    // The id is written on success alone; after a failed call the caller's variable keeps its
    // value. Callers that don't want the id pass null.
    if (s32Err == 0 && pu32NewHostId)
        *pu32NewHostId = stRsp.HostId;
    return s32Err;
}

/* What the requests share: the record checked, then a context for fnSend. */
template <typename Fn>
uint32_t WithContext(OAG_HA_SERVER_S *pstHA, Fn &&fnSend)
{
    if (BadRecord(pstHA)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    // The context belongs to this frame. fnSend therefore finishes all its work with it before
    // returning, and just a status code leaves the function.
    OAG_OnvifSharedCtx stCtx;
    if (!stCtx.Get()) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to init soap.");
        return BP_E_GENERAL;
    }
    return fnSend(stCtx.Get());
}

/* The request of a port change: the record keeps the new port whatever
 * the backup server answers. */
uint32_t ModPort(OAG_HA_SERVER_S *pstHA, uint16_t u16Port, bool bVmp)
{
    return WithContext(pstHA, [&](OAG_SOAP_CTX_S *pstSoap) -> uint32_t {
        // The port must be stored before the send, because SendHostInfo reads it from the record
        // and gets no port argument. If WithContext has already given up, for a bad record or a
        // missing context, this body never runs and the old port stays.
        if (bVmp)
            pstHA->u16HostVmpPort = u16Port;
        else
            pstHA->u16HostOnvifPort = u16Port;
        if (SendHostInfo(pstSoap, pstHA, bVmp ? "ModVMPPort" : "ModONVIFPort", nullptr, nullptr)) {
            if (bVmp)
                OAG_SOAP_PRINT_ERR(pstSoap, "Failed to modify host vmp port, url=%s.", pstHA->szExtServiceUrl);
            else
                OAG_SOAP_PRINT_ERR(pstSoap, "Failed to modify host onvif port, url=%s.", pstHA->szExtServiceUrl);
            return BP_E_GENERAL;
        }
        return 0;
    });
}

/* One of the requests without an answer to read; a failure is printed
 * with pszFailFmt, whose one argument is the server's address (texts come
 * from the calls below only). */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void PrintSendFailure(OAG_SOAP_CTX_S *pstSoap, const char *pszFailFmt, const char *pszUrl)
{
    OAG_SOAP_PRINT_ERR(pstSoap, pszFailFmt, pszUrl);
}
#pragma GCC diagnostic pop

// Req and Rsp are deduced from the request and the stub together, so passing a request of the
// wrong type for the stub doesn't compile. The answer is received into stRsp and dropped; a failed
// call comes back as BP_E_GENERAL, whatever the SOAP error was.
template <typename Req, typename Rsp>
uint32_t SendSimple(const OAG_HA_SERVER_S *pstHA, OAG_SOAP_CTX_S *pstSoap, Req *pstReq,
                    int (*pfnCall)(struct soap *, const char *, const char *, Req *, Rsp *), const char *pszFailFmt)
{
    Rsp stRsp = {};
    OAG_SOAP_PUB_SetAuth(pstSoap, pstHA->szUserName, pstHA->szPassword);
    if (OAG_Onvif_Call(pstSoap, [&] { return pfnCall(pstSoap, pstHA->szExtServiceUrl, nullptr, pstReq, &stRsp); })) {
        PrintSendFailure(pstSoap, pszFailFmt, pstHA->szExtServiceUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

} // namespace

// Registers this host with "Add" and keeps the id the server answers with. The change and remove
// requests send that id back from the record, so this call has to succeed before them. A failed
// call returns the code converted from the SOAP error, where the other requests return
// BP_E_GENERAL.
uint32_t OAG_Onvif_Plus_ConnectHAServer(OAG_HA_SERVER_S *pstHA)
{
    if (BadRecord(pstHA)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input is invalid.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Made("Failed to init soap.");
    if (!pstSoap)
        return BP_E_GENERAL;
    struct tt__IPAddress stAddr = {};
    if (OAG_SOAP_PUB_Convert2SoapIP(pstSoap, &pstHA->stHostAddr, &stAddr)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to convert ip to soap ip.");
        return BP_E_GENERAL;
    }
    unsigned int u32NewId = 0;
    if (SendHostInfo(pstSoap, pstHA, "Add", &stAddr, &u32NewId)) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to add host, url=%s.", pstHA->szExtServiceUrl);
        return OAG_SOAP_PUB_ConvertSoapErrCode(pstSoap);
    }
    // The id reaches the record only after a successful answer, so a failed attempt leaves an
    // earlier id in place.
    pstHA->u32HostId = u32NewId;
    return 0;
}

// The new address is sent from pstNewAddr, not from the record. The record takes it over once the
// server has accepted it, the opposite order to ModPort, so after a failure stHostAddr still holds
// the old address.
uint32_t OAG_Onvif_Plus_ModHAHostIP(OAG_HA_SERVER_S *pstHA, const BP_ADDR_S *pstNewAddr)
{
    if (BadRecord(pstHA) || !pstNewAddr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Made("Failed to init soap.");
    if (!pstSoap)
        return BP_E_GENERAL;
    struct tt__IPAddress stAddr = {};
    if (OAG_SOAP_PUB_Convert2SoapIP(pstSoap, pstNewAddr, &stAddr)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to convert ip to soap ip.");
        return BP_E_GENERAL;
    }
    if (SendHostInfo(pstSoap, pstHA, "ModIP", &stAddr, nullptr)) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to modify host ip, url=%s.", pstHA->szExtServiceUrl);
        return BP_E_GENERAL;
    }
    pstHA->stHostAddr = *pstNewAddr;
    return 0;
}

uint32_t OAG_Onvif_Plus_ModHAHostVMPPort(OAG_HA_SERVER_S *pstHA, uint16_t u16Port)
{
    return ModPort(pstHA, u16Port, true);
}

uint32_t OAG_Onvif_Plus_ModHAHostONVIFPort(OAG_HA_SERVER_S *pstHA, uint16_t u16Port)
{
    return ModPort(pstHA, u16Port, false);
}

// Sends the id stored by the connect request. The record isn't changed, so u32HostId still holds
// the old id afterwards.
uint32_t OAG_Onvif_Plus_DisConnectHAServer(OAG_HA_SERVER_S *pstHA)
{
    return WithContext(pstHA, [&](OAG_SOAP_CTX_S *pstSoap) {
        struct _tpl__RemoveHostFromBackupServer stReq = {pstHA->u32HostId};
        return SendSimple(pstHA, pstSoap, &stReq, soap_call___tpl__RemoveHostFromBackupServer, "Failed to remove host, url=%s.");
    });
}

uint32_t OAG_Onvif_Plus_ChangeHostChlInfo(OAG_HA_SERVER_S *pstHA, void *pvChange)
{
    return WithContext(pstHA, [&](OAG_SOAP_CTX_S *pstSoap) {
        uint32_t u32HostId = pstHA->u32HostId;
        // When given, pvChange must point at four readable bytes holding a host id, which replaces
        // the record's id in this request. The copy with memcpy puts no alignment demand on the
        // pointer.
        if (pvChange)
            memcpy(&u32HostId, pvChange, sizeof(u32HostId));
        struct tplt__HostChlInfo stInfo = {u32HostId};
        struct _tpl__ChangeHostChlInfo stReq = {&stInfo};
        return SendSimple(pstHA, pstSoap, &stReq, soap_call___tpl__ChangeHostChlInfo, "Failed to change host channels, url=%s.");
    });
}

uint32_t OAG_Onvif_Plus_SendHostStorageStatus(OAG_HA_SERVER_S *pstHA, uint32_t u32HostId, uint32_t u32Status)
{
    return WithContext(pstHA, [&](OAG_SOAP_CTX_S *pstSoap) -> uint32_t {
        if (u32Status != 1 && u32Status != 2) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid storage status.");
            return BP_E_PARAM;
        }
        // The generated structure wants a plain char pointer, hence the cast; the literals must
        // never be written through it. Status 1 is sent as "normal" and 2 as "abnormal", and other
        // values were refused above.
        struct tplt__HostStorageStatus stStatus = {u32HostId, const_cast<char *>(u32Status == 1 ? "normal" : "abnormal")};
        struct _tpl__SendHostStorageStatus stReq = {&stStatus};
        return SendSimple(pstHA, pstSoap, &stReq, soap_call___tpl__SendHostStorageStatus, "Failed to send storage status, url=%s.");
    });
}

// The host id comes from the argument, not from the record. The request's two counters are int, so
// values up to 2147483647 arrive unchanged.
uint32_t OAG_Onvif_Plus_MoveBackComplete(OAG_HA_SERVER_S *pstHA, uint32_t u32HostId, uint32_t u32First,
                                         uint32_t u32Second)
{
    return WithContext(pstHA, [&](OAG_SOAP_CTX_S *pstSoap) {
        struct _tpl__MoveBackComplete stReq = {u32HostId, int(u32First), int(u32Second)};
        return SendSimple(pstHA, pstSoap, &stReq, soap_call___tpl__MoveBackComplete, "Failed to send move back complete, url=%s.");
    });
}

uint32_t OAG_Onvif_Plus_UpdatePlayRate(OAG_HA_SERVER_S *pstHA, uint32_t u32HostId, uint32_t u32Progress,
                                       uint32_t u32State)
{
    static const char *const kStates[] = {"start", "normal", "abnormal"};
    return WithContext(pstHA, [&](OAG_SOAP_CTX_S *pstSoap) -> uint32_t {
        // States count from 1 and the table from 0: state 3 reads kStates[2], "abnormal". The
        // check has to come before the lookup, because a state of 0 would wrap the unsigned index.
        if (u32State < 1 || u32State > 3) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid storage status.");
            return BP_E_PARAM;
        }
        struct _tpl__UpdateMoveBackProgress stReq = {u32HostId, float(u32Progress),
                                                     const_cast<char *>(kStates[u32State - 1])};
        return SendSimple(pstHA, pstSoap, &stReq, soap_call___tpl__UpdateMoveBackProgress,
                          "Failed to update progress, url=%s.");
    });
}
