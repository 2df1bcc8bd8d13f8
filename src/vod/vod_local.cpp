/*
 * Module "vod": the local display's playback and integrated opens.
 */
#include "src/vod/vod_internal.h"

namespace vod {

/* ---- Local display and integrated opens ---- */

/* The session sequence number of a local-display open: the low word is
 * the display's value (IE 10). */
uint64_t LocalSeq(uint32_t u32Display)
{
    // With a stream number of 0x0000000500000007 and display 3 the result is 0x0000000500000003.
    // The mask constant must be 64 bits wide, or the upper half would be lost.
    return (MD_GetStreamSeqNo() & 0xFFFFFFFF00000000ull) | u32Display;
}

/* Creates the session of a successful open (caller holds mtx). */
VOD_CB_S &AddSession(uint32_t u32Login, uint32_t u32Task, uint32_t u32Begin, uint32_t u32End, uint32_t u32Kind,
                     uint32_t u32Ability, uint32_t u32Opera, const VMP_RES_CODE_S &stRes)
{
    VOD_CB_S stCb;
    stCb.LoginHandle = u32Login;
    stCb.VodHandle = u32Task;
    stCb.BeginTime = u32Begin;
    stCb.EndTime = u32End;
    stCb.SessionKind = u32Kind;
    stCb.AbilityFlag = u32Ability;
    stCb.OperaType = u32Opera;
    stCb.ChlCount = 1;
    // The opening channel's task number is also the session's VodHandle, so ChlCount starts at 1
    // to agree with the list.
    stCb.lstChl.push_back(VOD_CHL_S{u32Task, stRes});
    Ctx().lstCb.push_front(std::move(stCb));
    // The reference points into the shared list, so it may be used only while the caller still
    // holds mtx. stCb itself has been moved from by now.
    return Ctx().lstCb.front();
}

namespace {

/* After the driver's set-up of task u32Task (its result u32SetUp): BP_OK
 * with the answer encoded, or the code the request was answered with (a
 * failed set-up VOD_ERR_DRV_CTRL; a failed encoding its own, the task
 * stopped). */
uint32_t SetUpAnswer(VMP_MSG_OBJ_S *pstObj, uint32_t u32SetUp, uint32_t u32Task)
{
    // No task is stopped on this path, as the driver reported that none was set up. Callers go on
    // only on BP_OK, so they rely on Answer handing back the failure code it was given.
    if (u32SetUp != BP_OK) {
        VOD_LOG(SetUpLogLevel(u32SetUp), u32SetUp, "Failed to setup VOD .err is %u", u32SetUp);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    // The callers write their response fields after this call has succeeded, and create the
    // session after it too. A failed encoding therefore leaves only the driver's task to undo.
    const uint32_t u32Ret = VMP_Encode_Rsp(pstObj);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail. err is %u", u32Ret);
        (void)DrvTask(DRV_VOD_STOP, u32Task);
        return Answer(pstObj, u32Ret);
    }
    return BP_OK;
}

} // namespace

// Plays a named recording on the local display. The order is room, file check, driver set-up,
// encoding, session, response fields, so a refusal before the set-up leaves nothing to release.
uint32_t __OpenMMI(VMP_MSG_OBJ_S *pstObj, VMP_VOD_OPEN_MMI_MSG_S *pstMsg)
{
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = BP_OK;
    // An exemption value of 1 skips the room check and stores AbilityFlag 0 in the session. With
    // other values the open is checked and stored with flag 1.
    const bool bCounted = pstMsg->stAbilityExempt.Body()->u32Value != 1;
    // The lock is held from the room check until the session is in the list. Otherwise two opens
    // could both see the last free place and both take it.
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    if (bCounted && !RoomForOne())
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    const VMP_RECORD_FILE_S &stFile = *pstMsg->stRecordFile.Body();
    if ((u32Ret = NamedFileOk(stFile, stRes)) != BP_OK)
        return Answer(pstObj, u32Ret);
    DRV_VOD_SETUP_S stBlk{};
    stBlk.u32ResId = ResIdOf(stRes, pstMsg->stStorType.Body());
    stBlk.u32Begin = stFile.u32BeginTime;
    stBlk.u32End = stFile.u32EndTime;
    // strnlen bounds the read when the name fills its field without a terminator. A shorter name
    // is ended by the zeroes already in stBlk.
    memcpy(stBlk.szName, stFile.szFileName, strnlen(stFile.szFileName, sizeof(stFile.szFileName)));
    stBlk.u64SessionSeq = LocalSeq(pstMsg->stDecodePoint.Body()->u32Value);
    // There is no descriptor to pass here, which is marked by -1 because 0 is a valid descriptor.
    stBlk.s32RtspFd = -1;
    stBlk.u32BlockTime = __VOD_GetBlockTime();
    // The driver writes the new task number into stBlk, so u32Task has a meaning only after this
    // call has succeeded.
    u32Ret = DRV_VodCtl(DRV_VOD_SETUP, &stBlk, sizeof(stBlk));
    if ((u32Ret = SetUpAnswer(pstObj, u32Ret, stBlk.u32Task)) != BP_OK)
        return u32Ret;
    (void)AddSession(pstUser != nullptr ? pstUser->u32LoginID : 0, stBlk.u32Task, stFile.u32BeginTime,
                     stFile.u32EndTime, VOD_KIND_LOCAL, bCounted ? 1 : 0, 0, stRes);
    // The client gets the same number the session keeps as VodHandle. A later join request sends
    // it back to find the session.
    pstMsg->stRspHandle.Body()->u32Value = stBlk.u32Task;
    VOD_LOG(BP_LOG_DETAIL, 0, "Succeed ,the u32VodId is %u", stBlk.u32Task);
    // A request without user information still leaves an operation record with the same code 457,
    // written directly.
    if (pstUser != nullptr)
        OptLog(457, &stRes, pstUser);
    else
        (void)CORE_WriteOptLog(3, 457, &stRes, "", nullptr);
    return Answer(pstObj, BP_OK);
}

/* The non-empty components of a path. */
/* An external file for the local display: a regular file inside a
 * mounted backup root, given as the device sees it. Control characters,
 * "." and ".." components and symbolic links anywhere on the way are
 * refused (102); the file is opened from the root's descriptor one
 * component at a time without following links. *ps32Fd owns the file,
 * *pstrReal its rooted path. */
uint32_t VOD_OpenExternalFile(const char *pszPath, size_t ulMax, int *ps32Fd, std::string *pstrReal)
{
    std::string strRooted;
    if (CORE_BackupPathRooted(pszPath, ulMax, &strRooted) != BP_OK)
        return BP_E_PARAM;
    char acReal[PATH_MAX];
    // realpath resolves links, dots and doubled slashes, so a path that contained one comes back
    // changed and fails the comparison. A file that does not exist fails here too.
    if (realpath(strRooted.c_str(), acReal) == nullptr || strRooted != acReal)
        return BP_E_PARAM;
    for (const std::string &strRoot : DRV_BackupRoots()) {
        // The added slash keeps a root from matching a longer sibling: with root /mnt/usb1, the
        // path /mnt/usb10/a.mp4 is skipped. A path equal to the root itself does not match either.
        if (strRooted.rfind(strRoot + "/", 0) != 0)
            continue;
        // The tree may change after the realpath check, so the walk below repeats the refusal of
        // links on the descriptors themselves. What gets checked at the end is then the very file
        // that is handed out.
        int s32Dir = open(strRoot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // For root /mnt/usb1 and path /mnt/usb1/dir/a.mp4 this gives "dir" and "a.mp4": the first
        // is opened as a directory, the second as the file.
        const std::vector<std::string> vecBelow = CORE_SplitPath(strRooted.substr(strRoot.size() + 1));
        for (size_t i = 0; s32Dir >= 0 && i < vecBelow.size(); i++) {
            const bool bLast = i + 1 == vecBelow.size();
            // O_NONBLOCK on the last component keeps open from hanging on a FIFO, which the
            // regular-file test then refuses. The earlier components must be directories.
            const int s32Next = openat(s32Dir, vecBelow[i].c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (bLast ? O_NONBLOCK : O_DIRECTORY));
            // One descriptor is held at a time: the parent is closed whether or not openat
            // succeeded. A failure puts -1 into s32Dir, which ends the loop and is caught by the
            // test below.
            close(s32Dir);
            s32Dir = s32Next;
        }
        struct stat st;
        // With no components below the root, s32Dir is still the root directory. The descriptor
        // test comes first so that fstat is not called on -1.
        if (s32Dir < 0 || vecBelow.empty() || fstat(s32Dir, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (s32Dir >= 0)
                close(s32Dir);
            return BP_E_PARAM;
        }
        *ps32Fd = s32Dir;
        *pstrReal = strRooted;
        // Ownership of the descriptor passes to the caller, who has to close it. The outputs are
        // written on this path only, so after a failure they keep their earlier values.
        return BP_OK;
    }
    return BP_E_PARAM;
}

// Plays a file from a backup medium on the local display. It follows the path of __OpenMMI, but
// passes an open descriptor and takes the length from the driver instead of a recorded time span.
uint32_t __OpenExFileMMI(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_OPEN_EX_FILE_MMI_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    // There is no exemption here: the open needs a free place, and its session is stored with
    // AbilityFlag 1.
    if (!RoomForOne())
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    const char *pszPath = pstMsg->stFilePath.Body()->szPath;
    int s32Fd = -1;
    std::string strReal;
    if (pszPath[0] == '\0' || VOD_OpenExternalFile(pszPath, sizeof(VMP_FILE_PATH_EX_S), &s32Fd, &strReal) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Extern File is Invalid!");
        return Answer(pstObj, BP_E_PARAM);
    }
    /* The driver plays the file this module opened, not the name. */
    DRV_VOD_SETUP_S stBlk{};
    snprintf(stBlk.szName, sizeof(stBlk.szName), "%s", strReal.c_str());
    stBlk.u64SessionSeq = LocalSeq(pstMsg->stDecodePoint.Body()->u32Value);
    stBlk.s32RtspFd = s32Fd;
    stBlk.u32BlockTime = __VOD_GetBlockTime();
    uint32_t u32Ret = DRV_VodCtl(DRV_VOD_SETUP, &stBlk, sizeof(stBlk));
    // Closed straight after the call, on success and failure alike, so none of the returns below
    // has to release it. The descriptor is only lent to the driver for the length of the call.
    close(s32Fd);
    if ((u32Ret = SetUpAnswer(pstObj, u32Ret, stBlk.u32Task)) != BP_OK)
        return u32Ret;
    (void)AddSession(pstUser != nullptr ? pstUser->u32LoginID : 0, stBlk.u32Task, 0, stBlk.u32FileLen, VOD_KIND_LOCAL,
                     1, 0, VMP_RES_CODE_S{});
    // The time range reported next is shifted by 10000 against the one kept in the session. For a
    // u32FileLen of 600 the session holds 0 to 600 and the client is told 10000 to 10600.
    pstMsg->stRspHandle.Body()->u32Value = stBlk.u32Task;
    *pstMsg->stRspTimeRange.Body() = VMP_TIME_RANGE_S{10000, stBlk.u32FileLen + 10000};
    VOD_LOG(BP_LOG_DETAIL, 0, "Succeed ,the u32VodId is %u", stBlk.u32Task);
    OptLog(457, nullptr, pstUser);
    return Answer(pstObj, BP_OK);
}

// Adds a channel to a session that is already open. No new session is made and no response field
// is written, so there is no encoding step and the answer carries only the result code.
uint32_t __JoinGroupMMI(VMP_MSG_OBJ_S *pstObj, VMP_VOD_JOIN_MMI_MSG_S *pstMsg)
{
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = BP_OK;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    // The pointer refers to an entry of the shared list, so the lock taken above must stay held
    // until the last change to pstCb.
    VOD_CB_S *pstCb = FindOwnCB(pstObj, pstUser, pstMsg->stHandle.Body()->u32Value);
    if (pstCb == nullptr)
        return Answer(pstObj, VOD_ERR_NO_CB);
    if (!RoomToJoin(*pstCb))
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    DRV_VOD_JOIN_S stBlk{};
    // The group is named by the task number of the channel that opened the session. The joined
    // channel gets a task of its own, which the driver returns in stSetup.u32Task.
    stBlk.u32Group = pstCb->VodHandle;
    stBlk.stSetup.u32ResId = ResIdOf(stRes, pstMsg->stStorType.Body());
    stBlk.stSetup.u64SessionSeq = LocalSeq(pstMsg->stDecodePoint.Body()->u32Value);
    stBlk.stSetup.s32RtspFd = -1;
    stBlk.stSetup.u32BlockTime = __VOD_GetBlockTime();
    if ((u32Ret = DRV_VodCtl(DRV_VOD_JOIN, &stBlk, sizeof(stBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup VOD .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    // The list and ChlCount must change together, and only after the driver has accepted the join.
    // New channels go to the front, so the opening one stays last.
    pstCb->lstChl.push_front(VOD_CHL_S{stBlk.stSetup.u32Task, stRes});
    pstCb->ChlCount++;
    pstCb->SessionKind = VOD_KIND_LOCAL;
    return Answer(pstObj, BP_OK);
}

// Opens by channel and time span instead of by file name, through the driver's integrated set-up.
// The session is marked with OperaType 1, where the named-file open stores 0.
uint32_t __VOD_OpenMMIByIntg(VMP_MSG_OBJ_S *pstObj, VMP_VOD_OPEN_MMI_BY_INTG_MSG_S *pstMsg)
{
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = BP_OK;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    if (!RoomForOne())
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    const VMP_TIME_RANGE_S &stSpan = *pstMsg->stTimeRange.Body();
    DRV_VOD_INTG_S stBlk{};
    stBlk.u32ResId = ResIdOf(stRes, nullptr);
    stBlk.u32Begin = stSpan.u32Begin;
    stBlk.u32End = stSpan.u32End;
    stBlk.u64SessionSeq = pstMsg->stDecodePoint.Body()->u32Value;
    stBlk.u32BlockTime = __VOD_GetBlockTime();
    u32Ret = DRV_VodCtl(DRV_VOD_SETUP_INTG, &stBlk, sizeof(stBlk));
    if ((u32Ret = SetUpAnswer(pstObj, u32Ret, stBlk.u32Task)) != BP_OK)
        return u32Ret;
    (void)AddSession(pstUser != nullptr ? pstUser->u32LoginID : 0, stBlk.u32Task, stSpan.u32Begin, stSpan.u32End,
                     VOD_KIND_LOCAL, 1, 1, stRes);
    pstMsg->stRspHandle.Body()->u32Value = stBlk.u32Task;
    VOD_LOG(BP_LOG_DETAIL, 0, "Succeed ,the u32VodId is %u", stBlk.u32Task);
    OptLog(457, &stRes, pstUser);
    return Answer(pstObj, BP_OK);
}

// A missing transport gives 1, the values 1 and 2 are kept, and the rest become 0. So 2 stays 2,
// while 0 and 7 both give 0.
uint32_t VOD_ConverTransType(const VMP_U32_S *pstTrans)
{
    if (pstTrans == nullptr)
        return 1;
    return pstTrans->u32Value == 1 || pstTrans->u32Value == 2 ? pstTrans->u32Value : 0;
}

uint32_t __VOD_OpenNetByIntg(VMP_MSG_OBJ_S *pstObj, VMP_VOD_OPEN_NET_BY_INTG_MSG_S *pstMsg)
{
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = BP_OK;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    if (!RoomForOne())
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    CFG_PORT_S stPort{};
    // Read before the driver is asked for anything, so a failure here can return without stopping
    // a task.
    if ((u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort)) != BP_OK)
        return Answer(pstObj, u32Ret);
    const VMP_TIME_RANGE_S &stSpan = *pstMsg->stTimeRange.Body();
    const VMP_MEDIA_ADDR_S &stClient = *pstMsg->stClientAddr.Body();
    DRV_VOD_INTG_S stBlk{};
    stBlk.u32ResId = ResIdOf(stRes, nullptr);
    stBlk.u32Begin = stSpan.u32Begin;
    stBlk.u32End = stSpan.u32End;
    stBlk.u32Net = 1;
    stBlk.u64SessionSeq = MD_GetStreamSeqNo();
    // The low bits hold the encoding plus one, or 4 when the request names none, and 0xC0 is added
    // in each case. Encoding 0 gives 0xC1, encoding 2 gives 0xC3, and a missing one gives 0xC4.
    stBlk.u32StreamMode = (pstMsg->stEncType.Body() != nullptr ? pstMsg->stEncType.Body()->u32Value + 1 : 4) | 0xC0;
    stBlk.s32Ssrc = stBlk.s32Ssrc2 = -1;
    stBlk.u32Trans = VOD_ConverTransType(pstMsg->stTransport.Body());
    // The address must be copied before the port. The port then goes into the first two bytes of
    // au8Reserved in network order, for example 554 as 02 2A, and a later copy would overwrite it.
    stBlk.stClient = stClient.stAddr;
    const uint16_t u16Client = htons(stClient.u16Port);
    memcpy(stBlk.stClient.au8Reserved, &u16Client, 2);
    stBlk.stLocal.u16Family = stClient.stAddr.u16Family;
    // Only an explicit 0 counts as UDP. A request without a transport uses the media port, in step
    // with the 1 that VOD_ConverTransType returns for it.
    const bool bUdp = pstMsg->stTransport.Body() != nullptr && pstMsg->stTransport.Body()->u32Value == 0;
    const uint16_t u16RecPort = htons(bUdp ? 0 : stPort.u16MediaPort);
    memcpy(stBlk.stLocal.au8Reserved, &u16RecPort, 2);
    stBlk.u32One = 1;
    stBlk.u32NatMode = 2;
    stBlk.s32RtspFd = pstMsg->stFd.Body() != nullptr ? static_cast<int32_t>(pstMsg->stFd.Body()->u32Value) : -1;
    stBlk.u32BlockTime = __VOD_GetBlockTime();
    // stLocal and au8Token are read from the block after this call to build the answer, so the
    // block has to outlive the set-up.
    u32Ret = DRV_VodCtl(DRV_VOD_SETUP_INTG, &stBlk, sizeof(stBlk));
    if ((u32Ret = SetUpAnswer(pstObj, u32Ret, stBlk.u32Task)) != BP_OK)
        return u32Ret;
    // The reference is kept so that bGated can be set on the stored session. Both steps happen
    // under the same lock, so no other holder of mtx sees the session with the flag not yet set.
    VOD_CB_S &stCb = AddSession(pstUser != nullptr ? pstUser->u32LoginID : 0, stBlk.u32Task, stSpan.u32Begin,
                                stSpan.u32End, VOD_KIND_MEDIA_PORT, 1, 1, stRes);
    /* The RTSP server's smart playback (its socket named, from inside the
     * process) is gated as its common playback is. */
    stCb.bGated = pstMsg->stFd.Body() != nullptr && !CORE_IsFromGateway(Hmod(), pstObj->pstReqMsg);
    pstMsg->stRspHandle.Body()->u32Value = stBlk.u32Task;
    *pstMsg->stRspMediaAddr.Body() = VMP_MEDIA_ADDR_S{4, 0, stPort.u16HttpPort, stBlk.stLocal};
    // Exactly 16 bytes are copied, without looking for a terminator, so both fields must be at
    // least that long.
    memcpy(pstMsg->stRspSession.Body(), stBlk.au8Token, 16);
    VOD_LOG(BP_LOG_DETAIL, 0, "Succeed ,the u32VodId is %u", stBlk.u32Task);
    OptLog(457, &stRes, pstUser);
    return Answer(pstObj, BP_OK);
}

} // namespace vod
