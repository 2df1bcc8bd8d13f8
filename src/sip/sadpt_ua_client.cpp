/*
 * The client side of the SIP adapter's user-agent layer: requests built and
 * sent for registrations, calls and subscriptions, and the answers to
 * requests received (sadpt_ua.cpp runs the stack).
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "src/sip/sadpt_ua.h"
#include "src/sip/sadpt_ua_internal.h"

/* ---- client side ---- */

namespace {

// Takes pstMsg over in every case: a failed init frees it here, afterwards it belongs to the
// transaction. Gives the new tid (> 0) or -1. On success *ppstT points at the table entry, through
// which the callers add the rid, cid or did.
int StartClient(SA_UA_S *pstUa, osip_message_t *pstMsg, sadpt_ua::Kind enKind, uint32_t u32CtlId,
                sadpt_ua::Trans **ppstT)
{
    using namespace sadpt_ua;
    osip_transaction_t *pstTr = nullptr;
    // INVITE has a machine of its own in SIP, because its answer may take long and a failure
    // answer is acknowledged inside the transaction. Every other method runs on NICT.
    osip_fsm_type_t enType = MSG_IS_INVITE(pstMsg) ? ICT : NICT;
    if (osip_transaction_init(&pstTr, enType, pstUa->pstOsip, pstMsg) != 0) {
        osip_message_free(pstMsg);
        return -1;
    }
    // The entry and its control id are in place before the machine runs, so whatever happens
    // during RunTrans can already be matched to the owner's request.
    Trans &stT = AddTrans(pstUa, pstTr, enKind, pstMsg);
    stT.u32CtlId = u32CtlId;
    // This only queues the request on the transaction; RunTrans below makes the machine work on
    // it.
    osip_transaction_add_event(pstTr, osip_new_outgoing_sipmessage(pstMsg));
    *ppstT = &stT;
    int tid = stT.tid;
    RunTrans(pstUa, pstTr);
    return tid;
}

} // namespace

// Each request gets a fresh Call-ID and From tag, so it stands alone and needs no record here
// until it is sent.
int UA_MessageBuildRequest(SA_UA_S *pstUa, osip_message_t **ppstMsg, const char *pszMethod, const char *pszTo,
                           const char *pszFrom, const char *pszRoute)
{
    using namespace sadpt_ua;
    static int s_s32CSeq = 20;
    // The counter keeps the sequence number within 1 to 100000: 20 gives 21 for the first request,
    // 99999 gives 100000, and 100000 starts again at 1.
    return BuildRequest(pstUa, ppstMsg, pszMethod, pszRoute, pszTo, pszFrom, NewCallId(pstUa, pszRoute), RandomHex(10),
                        s_s32CSeq++ % 100000 + 1);
}

int UA_MessageSendRequest(SA_UA_S *pstUa, osip_message_t *pstMsg, uint32_t u32CtlId)
{
    using namespace sadpt_ua;
    Trans *pstT = nullptr;
    return StartClient(pstUa, pstMsg, Kind::Msg, u32CtlId, &pstT);
}

// Records the fixed part of a registration (addresses, Call-ID, From tag) under a new rid and lets
// UA_RegisterBuild make the first request from it. A missing From or proxy gives -2; a missing
// contact is allowed and leaves the Contact header out.
int UA_RegisterBuildInitial(SA_UA_S *pstUa, const char *pszFrom, const char *pszProxy, const char *pszContact,
                            int s32Expires, osip_message_t **ppstMsg)
{
    using namespace sadpt_ua;
    if (pszFrom == nullptr || pszProxy == nullptr)
        return -2;
    Reg stR;
    stR.strFrom = pszFrom;
    stR.strProxy = pszProxy;
    stR.strContact = pszContact != nullptr ? pszContact : "";
    stR.strCallId = NewCallId(pstUa, pszProxy);
    stR.strFromTag = RandomHex(10);
    int rid = NextId(pstUa->s32NextRid);
    pstUa->mapReg[rid] = stR;
    // UA_RegisterBuild looks the rid up in the table, so the record must be stored first and is
    // taken out again if the build fails. The rid drawn is used up either way.
    int s32Ret = UA_RegisterBuild(pstUa, rid, s32Expires, ppstMsg);
    if (s32Ret != 0) {
        pstUa->mapReg.erase(rid);
        return s32Ret;
    }
    return rid;
}

// Builds a first REGISTER or a refresh. All requests of one rid share the Call-ID and From tag and
// differ by a rising sequence number, which is how a registrar tells a newer request from an older
// one. s32Expires 0 asks the registrar to end the registration.
int UA_RegisterBuild(SA_UA_S *pstUa, int rid, int s32Expires, osip_message_t **ppstMsg)
{
    using namespace sadpt_ua;
    auto it = pstUa->mapReg.find(rid);
    if (it == pstUa->mapReg.end())
        return -6;
    Reg &stR = it->second;
    // The From address is passed for To as well: in a REGISTER, To names the address being
    // registered. The sequence number goes up even when the build fails, which leaves a harmless
    // gap.
    int s32Ret = BuildRequest(pstUa, ppstMsg, "REGISTER", stR.strProxy.c_str(), stR.strFrom.c_str(),
                              stR.strFrom.c_str(), stR.strCallId, stR.strFromTag, ++stR.s32CSeq);
    if (s32Ret != 0)
        return s32Ret;
    if (!stR.strContact.empty()) {
        std::string str = "<" + stR.strContact + ">";
        osip_message_set_contact(*ppstMsg, str.c_str());
    }
    osip_message_set_header(*ppstMsg, "Expires", std::to_string(s32Expires).c_str());
    return 0;
}

// The rid must still be in the table, so an unregistering request (Expires 0) has to be sent
// before UA_RegisterRemove. The message is taken over even when the rid is unknown.
int UA_RegisterSend(SA_UA_S *pstUa, int rid, osip_message_t *pstMsg, uint32_t u32CtlId)
{
    using namespace sadpt_ua;
    if (pstUa->mapReg.count(rid) == 0) {
        osip_message_free(pstMsg);
        return -6;
    }
    Trans *pstT = nullptr;
    int s32Ret = StartClient(pstUa, pstMsg, Kind::Reg, u32CtlId, &pstT);
    // The transaction carries the rid from here on. The caller gets 0 instead of the tid, since it
    // follows a registration by rid and control id.
    if (s32Ret > 0)
        pstT->rid = rid;
    return s32Ret > 0 ? 0 : s32Ret;
}

// Forgets the record only; nothing is sent to the registrar. Gives -6 for an unknown rid, so a
// second removal fails.
int UA_RegisterRemove(SA_UA_S *pstUa, int rid) { return pstUa->mapReg.erase(rid) == 1 ? 0 : -6; }

int UA_CallBuildInitialInvite(SA_UA_S *pstUa, osip_message_t **ppstMsg, const char *pszTo, const char *pszFrom,
                              const char *pszRoute, const char *pszSubject)
{
    using namespace sadpt_ua;
    // Sequence number 20 starts a new Call-ID, so it cannot clash with another call's.
    // UA_CallBuildAck later repeats this number from the stored copy of the INVITE.
    int s32Ret = BuildRequest(pstUa, ppstMsg, "INVITE", pszRoute, pszTo, pszFrom, NewCallId(pstUa, pszRoute),
                              RandomHex(10), 20);
    if (s32Ret != 0)
        return s32Ret;
    if (pszSubject != nullptr && pszSubject[0] != '\0')
        osip_message_set_header(*ppstMsg, "Subject", pszSubject);
    // The route's host is passed along so that Contact can name the local address facing that
    // peer; the peer sends its later requests in the dialog there.
    AddContact(pstUa, *ppstMsg, HostOfUri(pszRoute).c_str());
    return 0;
}

namespace {

/* Opens the dialog of our first INVITE or SUBSCRIBE and starts its client
 * transaction; the dialog is kept only once the transaction runs. 0, -7
 * (dialogs at the bound: the request is freed) or -1. */
int StartOutgoingDialog(SA_UA_S *pstUa, osip_message_t *pstMsg, sadpt_ua::DlgType enType, sadpt_ua::Kind enKind,
                        uint32_t u32CtlId, sadpt_ua::Dialog **ppstD, sadpt_ua::Trans **ppstT)
{
    using namespace sadpt_ua;
    // Checked before anything is allocated or sent, so a full table costs no ids and leaves no
    // transaction behind. With a bound of 100, the 101st dialog is refused.
    if (pstUa->mapDlg.size() >= pstUa->stLimits.u32MaxDialogs) {
        osip_message_free(pstMsg);
        return -7;
    }
    Dialog stD;
    stD.did = NextId(pstUa->s32NextDid);
    // Only calls get a cid; a subscription is known by its did alone.
    if (enType == DlgType::Call)
        stD.cid = NextId(pstUa->s32NextCid);
    stD.enType = enType;
    stD.bOutgoing = true;
    stD.u32Ref = u32CtlId;
    stD.strCallId = CallIdOf(pstMsg);
    stD.strLocalTag = TagOf(pstMsg->from);
    // The copy must be made before StartClient, which takes pstMsg over. CANCEL, ACK and the
    // closing SUBSCRIBE are later built from this copy.
    osip_message_clone(pstMsg, &stD.pstOurRequest);
    // On failure pstMsg is already freed, so only the copy is left to free. On success the map
    // entry takes over the copy's pointer from the local stD, which is why stD is not cleaned up
    // at the end.
    if (StartClient(pstUa, pstMsg, enKind, u32CtlId, ppstT) <= 0) {
        osip_message_free(stD.pstOurRequest);
        return -1;
    }
    *ppstD = &(pstUa->mapDlg[stD.did] = stD);
    return 0;
}

} // namespace

// Ties the two records together: the transaction gets the cid and the dialog remembers the
// INVITE's tid. The owner gets the cid, which is enough for UA_CallTerminate to cancel the call
// before any answer.
int UA_CallSendInitialInvite(SA_UA_S *pstUa, osip_message_t *pstMsg, uint32_t u32CtlId)
{
    using namespace sadpt_ua;
    Dialog *pstD = nullptr;
    Trans *pstT = nullptr;
    const int s32Ret = StartOutgoingDialog(pstUa, pstMsg, DlgType::Call, Kind::Invite, u32CtlId, &pstD, &pstT);
    if (s32Ret != 0)
        return s32Ret;
    pstT->cid = pstD->cid;
    pstD->s32InviteTid = pstT->tid;
    return pstD->cid;
}

// Works only for a call we started and whose libosip2 dialog exists; otherwise -6. The dialog
// supplies the addressing, the stored INVITE the sequence number.
int UA_CallBuildAck(SA_UA_S *pstUa, int did, osip_message_t **ppstMsg)
{
    using namespace sadpt_ua;
    auto it = pstUa->mapDlg.find(did);
    if (it == pstUa->mapDlg.end() || it->second.pstDlg == nullptr || it->second.pstOurRequest == nullptr)
        return -6;
    Dialog &stD = it->second;
    int s32Ret = BuildInDialog(pstUa, stD.pstDlg, "ACK", ppstMsg);
    if (s32Ret != 0)
        return s32Ret;
    /* The ACK repeats the INVITE's sequence number. */
    osip_cseq_free((*ppstMsg)->cseq);
    (*ppstMsg)->cseq = nullptr;
    // The clone brings the INVITE's method along, so the method is replaced next: "20 INVITE"
    // becomes "20 ACK".
    osip_cseq_clone(stD.pstOurRequest->cseq, &(*ppstMsg)->cseq);
    osip_free((*ppstMsg)->cseq->method);
    (*ppstMsg)->cseq->method = osip_strdup("ACK");
    return 0;
}

// The ACK to a 2xx belongs to no transaction in SIP, so it is sent straight from the socket and no
// timer resends it.
int UA_CallSendAck(SA_UA_S *pstUa, int did, osip_message_t *pstMsg)
{
    using namespace sadpt_ua;
    auto it = pstUa->mapDlg.find(did);
    if (it == pstUa->mapDlg.end()) {
        osip_message_free(pstMsg);
        return -6;
    }
    sockaddr_in stDst;
    osip_uri_t *pstUri = pstMsg->req_uri;
    int s32Ret = -1;
    // The target is the request URI of the ACK, with kSipPort when the URI names no port. If the
    // host cannot be resolved nothing is sent and the result is -1.
    if (pstUri != nullptr && Resolve(pstUri->host, &stDst)) {
        stDst.sin_port = htons(static_cast<uint16_t>(pstUri->port != nullptr ? atoi(pstUri->port) : kSipPort));
        s32Ret = SendRaw(pstUa, pstMsg, stDst);
    }
    if (it->second.pstAck != nullptr)
        osip_message_free(it->second.pstAck);
    // The dialog owns the ACK from here, even when sending failed, and holds one at a time. The
    // caller must not free or reuse pstMsg afterwards.
    it->second.pstAck = pstMsg;
    return s32Ret;
}

// A did that names a call wins; otherwise the call is looked up by cid, which is all the owner has
// before a dialog is reported. Gives -6 when neither matches.
int UA_CallTerminate(SA_UA_S *pstUa, int cid, int did)
{
    using namespace sadpt_ua;
    Dialog *pstD = nullptr;
    auto it = pstUa->mapDlg.find(did);
    if (it != pstUa->mapDlg.end() && it->second.enType == DlgType::Call)
        pstD = &it->second;
    else
        pstD = FindDialogByCall(pstUa, cid);
    if (pstD == nullptr)
        return -6;
    int s32Did = pstD->did;
    if (pstD->bConfirmed && pstD->pstDlg != nullptr) {
        osip_message_t *pstBye = nullptr;
        if (BuildInDialog(pstUa, pstD->pstDlg, "BYE", &pstBye) == 0) {
            Trans *pstT = nullptr;
            StartClient(pstUa, pstBye, Kind::Bye, pstD->u32Ref, &pstT);
        }
        // The dialog goes at once, without waiting for the answer to the BYE. The BYE's
        // transaction already holds the owner's reference as its control id, so its outcome can
        // still be matched.
        FreeDialog(pstUa, s32Did);
        return 0;
    }
    if (pstD->bOutgoing && pstD->pstOurRequest != nullptr) {
        // A CANCEL must match the INVITE it cancels: same request URI, Call-ID, From, To and
        // sequence number, with only the method changed. It is therefore cloned from the stored
        // INVITE and not built as a new request.
        osip_message_t *pstInv = pstD->pstOurRequest;
        osip_message_t *pstCancel = nullptr;
        if (osip_message_init(&pstCancel) != 0)
            return -2;
        osip_message_set_method(pstCancel, osip_strdup("CANCEL"));
        osip_message_set_version(pstCancel, osip_strdup("SIP/2.0"));
        osip_uri_t *pstUri = nullptr;
        osip_uri_clone(pstInv->req_uri, &pstUri);
        osip_message_set_uri(pstCancel, pstUri);
        osip_from_clone(pstInv->from, &pstCancel->from);
        osip_to_clone(pstInv->to, &pstCancel->to);
        osip_call_id_clone(pstInv->call_id, &pstCancel->call_id);
        osip_cseq_clone(pstInv->cseq, &pstCancel->cseq);
        osip_free(pstCancel->cseq->method);
        pstCancel->cseq->method = osip_strdup("CANCEL");
        osip_via_t *pstVia = nullptr, *pstC = nullptr;
        // The top Via is copied with its branch, since the peer finds the INVITE transaction by
        // that branch. A new branch would get 481.
        if (osip_message_get_via(pstInv, 0, &pstVia) >= 0 && osip_via_clone(pstVia, &pstC) == 0)
            osip_list_add(&pstCancel->vias, pstC, -1);
        osip_message_set_max_forwards(pstCancel, "70");
        Trans *pstT = nullptr;
        StartClient(pstUa, pstCancel, Kind::Cancel, pstD->u32Ref, &pstT);
        // The dialog stays in the table here, unlike on the other two paths: the INVITE is still
        // open and its final answer is yet to come, which may even be a 200 that crossed the
        // CANCEL.
        return 0;
    }
    /* An incoming call not answered yet: decline it. */
    auto itT = pstUa->mapTrans.find(pstD->s32InviteTid);
    // Only an INVITE still waiting for its final answer can be declined. If its transaction is
    // gone or already answered, just the dialog is dropped.
    if (itT != pstUa->mapTrans.end() && !itT->second.bFinal)
        AnswerTrans(pstUa, itT->second, BuildResponse(itT->second.pstTr->orig_request, 603, pstD->strLocalTag));
    FreeDialog(pstUa, s32Did);
    return 0;
}

int UA_CallBuildRequest(SA_UA_S *pstUa, int did, const char *pszMethod, osip_message_t **ppstMsg)
{
    using namespace sadpt_ua;
    auto it = pstUa->mapDlg.find(did);
    if (it == pstUa->mapDlg.end() || it->second.enType != DlgType::Call)
        return -6;
    return BuildInDialog(pstUa, it->second.pstDlg, pszMethod, ppstMsg);
}

// Takes pstMsg over in every case. Success is 0, not the tid; the answer is matched by did, cid
// and control id.
int UA_CallSendRequest(SA_UA_S *pstUa, int did, osip_message_t *pstMsg, uint32_t u32CtlId)
{
    using namespace sadpt_ua;
    auto it = pstUa->mapDlg.find(did);
    if (it == pstUa->mapDlg.end()) {
        osip_message_free(pstMsg);
        return -6;
    }
    Trans *pstT = nullptr;
    int s32Ret = StartClient(pstUa, pstMsg, Kind::CallReq, u32CtlId, &pstT);
    if (s32Ret > 0) {
        pstT->did = did;
        pstT->cid = it->second.cid;
    }
    return s32Ret > 0 ? 0 : s32Ret;
}

// Changes the reference used for requests the stack sends later on its own account, the BYE,
// CANCEL or closing SUBSCRIBE. Transactions already running keep the control id they started with.
int UA_CallSetReference(SA_UA_S *pstUa, int did, uint32_t u32Ref)
{
    auto it = pstUa->mapDlg.find(did);
    if (it == pstUa->mapDlg.end())
        return -6;
    it->second.u32Ref = u32Ref;
    return 0;
}

int UA_SubscribeBuildInitial(SA_UA_S *pstUa, osip_message_t **ppstMsg, const char *pszTo, const char *pszFrom,
                             const char *pszRoute, const char *pszEvent, int s32Expires)
{
    using namespace sadpt_ua;
    int s32Ret = BuildRequest(pstUa, ppstMsg, "SUBSCRIBE", pszRoute, pszTo, pszFrom, NewCallId(pstUa, pszRoute),
                              RandomHex(10), 20);
    if (s32Ret != 0)
        return s32Ret;
    osip_message_set_header(*ppstMsg, "Event", pszEvent);
    osip_message_set_header(*ppstMsg, "Expires", std::to_string(s32Expires).c_str());
    AddContact(pstUa, *ppstMsg, HostOfUri(pszRoute).c_str());
    return 0;
}

// Returns the did, since a subscription has no cid. As with the first INVITE, a full dialog table
// gives -7 and pstMsg is gone in every case.
int UA_SubscribeSendInitial(SA_UA_S *pstUa, osip_message_t *pstMsg, uint32_t u32CtlId)
{
    using namespace sadpt_ua;
    Dialog *pstD = nullptr;
    Trans *pstT = nullptr;
    const int s32Ret = StartOutgoingDialog(pstUa, pstMsg, DlgType::SubOut, Kind::Sub, u32CtlId, &pstD, &pstT);
    if (s32Ret != 0)
        return s32Ret;
    pstT->did = pstD->did;
    return pstD->did;
}

// Ends a subscription we made. Once the libosip2 dialog exists, the peer is told with a SUBSCRIBE
// of Expires 0; before that only our record is dropped. The result is 0 even if that request could
// not be built or sent.
int UA_SubscribeRemove(SA_UA_S *pstUa, int did)
{
    using namespace sadpt_ua;
    auto it = pstUa->mapDlg.find(did);
    if (it == pstUa->mapDlg.end() || it->second.enType != DlgType::SubOut)
        return -6;
    Dialog &stD = it->second;
    if (stD.pstDlg != nullptr && stD.pstOurRequest != nullptr) {
        osip_message_t *pstMsg = nullptr;
        if (BuildInDialog(pstUa, stD.pstDlg, "SUBSCRIBE", &pstMsg) == 0) {
            osip_header_t *pstEvent = nullptr;
            // Event is repeated from the first SUBSCRIBE because the peer identifies a
            // subscription by dialog and event package together.
            if (osip_message_header_get_byname(stD.pstOurRequest, "event", 0, &pstEvent) >= 0 && pstEvent != nullptr &&
                pstEvent->hvalue != nullptr)
                osip_message_set_header(pstMsg, "Event", pstEvent->hvalue);
            osip_message_set_header(pstMsg, "Expires", "0");
            AddContact(pstUa, pstMsg, pstMsg->req_uri != nullptr ? pstMsg->req_uri->host : nullptr);
            Trans *pstT = nullptr;
            StartClient(pstUa, pstMsg, Kind::SubRemove, stD.u32Ref, &pstT);
        }
    }
    FreeDialog(pstUa, did);
    return 0;
}

// For requests such as NOTIFY in a subscription the peer made with us; the did of a call or of our
// own subscription gives -6.
int UA_InSubscriptionBuildRequest(SA_UA_S *pstUa, int did, const char *pszMethod, osip_message_t **ppstMsg)
{
    using namespace sadpt_ua;
    auto it = pstUa->mapDlg.find(did);
    if (it == pstUa->mapDlg.end() || it->second.enType != DlgType::SubIn)
        return -6;
    int s32Ret = BuildInDialog(pstUa, it->second.pstDlg, pszMethod, ppstMsg);
    if (s32Ret == 0)
        AddContact(pstUa, *ppstMsg, (*ppstMsg)->req_uri != nullptr ? (*ppstMsg)->req_uri->host : nullptr);
    return s32Ret;
}

int UA_InSubscriptionSendRequest(SA_UA_S *pstUa, int did, osip_message_t *pstMsg, uint32_t u32CtlId)
{
    using namespace sadpt_ua;
    auto it = pstUa->mapDlg.find(did);
    if (it == pstUa->mapDlg.end()) {
        osip_message_free(pstMsg);
        return -6;
    }
    Trans *pstT = nullptr;
    int s32Ret = StartClient(pstUa, pstMsg, Kind::InSubNotify, u32CtlId, &pstT);
    if (s32Ret > 0)
        pstT->did = did;
    return s32Ret > 0 ? 0 : s32Ret;
}

/* ---- answers ---- */

int UA_BuildAnswer(SA_UA_S *pstUa, int tid, int s32Status, osip_message_t **ppstMsg)
{
    using namespace sadpt_ua;
    auto it = pstUa->mapTrans.find(tid);
    // Refuses transactions of our own requests, finished ones and those already marked dead, so a
    // late answer to a cancelled INVITE ends here with -6.
    if (it == pstUa->mapTrans.end() || it->second.enKind != Kind::Server || it->second.bFinal || it->second.bDead ||
        it->second.pstTr->orig_request == nullptr)
        return -6;
    // 100 is outside the range because the stack sends 100 Trying itself; 101 to 699 is left to
    // the owner.
    if (s32Status < 101 || s32Status > 699)
        return -2;
    Trans &stT = it->second;
    osip_message_t *pstReq = stT.pstTr->orig_request;
    std::string strTag;
    // Answers within a dialog must all carry the same To tag, so the dialog's own tag is used.
    // Without a dialog each build draws a new random one.
    auto itD = pstUa->mapDlg.find(stT.did);
    if (itD != pstUa->mapDlg.end())
        strTag = itD->second.strLocalTag;
    else
        strTag = RandomHex(10);
    osip_message_t *pstRsp = BuildResponse(pstReq, s32Status, strTag);
    if (pstRsp == nullptr)
        return -2;
    if (s32Status >= 200 && s32Status < 300 && (MSG_IS_INVITE(pstReq) || MSG_IS_SUBSCRIBE(pstReq))) {
        char szSrc[INET_ADDRSTRLEN] = "127.0.0.1";
        osip_via_t *pstVia = nullptr;
        if (osip_message_get_via(pstReq, 0, &pstVia) >= 0 && pstVia != nullptr && pstVia->host != nullptr)
            snprintf(szSrc, sizeof(szSrc), "%s", pstVia->host);
        std::string strUser;
        if (pstReq->to != nullptr && pstReq->to->url != nullptr && pstReq->to->url->username != nullptr)
            strUser = std::string(pstReq->to->url->username) + "@";
        std::string str = "<sip:" + strUser + LocalIpFor(pstUa, szSrc) + ":" + std::to_string(pstUa->u16Port) + ">";
        osip_message_set_contact(pstRsp, str.c_str());
    }
    *ppstMsg = pstRsp;
    return 0;
}

// Takes pstMsg over in every case. What happens next depends on the status code inside the
// message; s32Status is not looked at.
int UA_SendAnswer(SA_UA_S *pstUa, int tid, int s32Status, osip_message_t *pstMsg)
{
    using namespace sadpt_ua;
    auto it = pstUa->mapTrans.find(tid);
    if (it == pstUa->mapTrans.end() || it->second.enKind != Kind::Server || it->second.bFinal || it->second.bDead) {
        osip_message_free(pstMsg);
        return -6;
    }
    Trans &stT = it->second;
    osip_message_t *pstReq = stT.pstTr->orig_request;
    (void)s32Status;
    int s32Code = pstMsg->status_code;
    /* A SUBSCRIBE's 2xx always says how long the subscription lasts. */
    if (s32Code >= 200 && s32Code < 300 && MSG_IS_SUBSCRIBE(pstReq)) {
        osip_header_t *pstH = nullptr;
        // An Expires set by the owner wins. Only when it is absent is the value the subscriber
        // asked for copied: a request with 3600 gets 3600 back.
        if (osip_message_header_get_byname(pstMsg, "expires", 0, &pstH) < 0 &&
            osip_message_header_get_byname(pstReq, "expires", 0, &pstH) >= 0 && pstH != nullptr && pstH->hvalue != nullptr)
            osip_message_set_header(pstMsg, "Expires", pstH->hvalue);
    }
    auto itD = pstUa->mapDlg.find(stT.did);
    // True only for the request that opened the dialog. A refusal of a later request, such as a
    // re-INVITE, must not take the running dialog down.
    bool bDialogReq = itD != pstUa->mapDlg.end() && itD->second.s32InviteTid == tid;
    if (bDialogReq && s32Code >= 200 && s32Code < 300 && MSG_IS_INVITE(pstReq)) {
        Dialog &stD = itD->second;
        if (stD.pstDlg != nullptr)
            osip_dialog_set_state(stD.pstDlg, DIALOG_CONFIRMED);
        stD.bConfirmed = true;
        osip_message_t *pstCopy = nullptr;
        // AnswerTrans takes pstMsg over, so the copy for the resends has to be made before it.
        osip_message_clone(pstMsg, &pstCopy);
        AnswerTrans(pstUa, stT, pstMsg);
        /* Our 2xx is resent until the ACK (or 64 T1); libosip2 keeps its
         * own copy. */
        if (pstCopy != nullptr && stD.pstDlg != nullptr)
            osip_start_200ok_retransmissions(pstUa->pstOsip, stD.pstDlg, pstCopy, pstUa->fd);
        if (pstCopy != nullptr)
            osip_message_free(pstCopy);
        return 0;
    }
    AnswerTrans(pstUa, stT, pstMsg);
    // A final refusal of the opening request means the dialog never came about, so it is freed. A
    // provisional answer such as 180 leaves it in place.
    if (bDialogReq && s32Code >= 300)
        FreeDialog(pstUa, stT.did);
    return 0;
}
