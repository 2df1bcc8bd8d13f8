/*
 * The snapshot address GetSnapshotUri hands out,
 * "/cgi-bin/main-cgi?json={"cmd":827,"url":"CCCSS"}" on the HTTP port: the
 * web server hands its requests over with the ONVIF ones, and they are
 * answered here with a JPEG of channel CCC's newest live key frame. An
 * address of a channel or stream SS the recorder does not have is 404.
 *
 * A picture of a channel is live view: the request must carry HTTP Digest
 * credentials (RFC 7616, MD5, qop "auth" or none) of a user with the live
 * view right on that channel. A missing or stale nonce gets a challenge; a
 * known user's wrong password counts in the failed-login table like one on
 * the ONVIF and RTSP servers, and a locked (peer, user) pair is refused
 * unchecked.
 *
 * Pictures take up to a key-frame interval to come, so one worker thread
 * answers them, not the ONVIF server thread; at most 8 wait for it, more
 * are answered 503 at once.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/bp/bp_http.h"
#include "platform/drv/drv_snap.h"
#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_rtsp_internal.h"

namespace {

constexpr size_t kMaxQueued = 8;
constexpr uint32_t kKeyWaitMs = 3000;
constexpr int kSnapSendTimeoutS = 3;
constexpr uint32_t kSnapRightLive = 4;
constexpr uint32_t kCmdSnapshot = 827;
constexpr const char *kPath = "/cgi-bin/main-cgi";

struct SnapJob {
    int s32Fd = -1;
    BP_HTTP_HEAD_S stHead{};
    std::string strReq;
};

struct SnapWorker {
    std::mutex mtx;
    std::condition_variable cv;
    std::deque<SnapJob> dqJobs;
    std::thread thr;
    bool bStop = false;
};
SnapWorker &g_stSnap = *new SnapWorker;

/* One JSON member value: a number or a string without escapes. */
bool JsonValue(std::string_view &sv, std::string *pstrOut)
{
    if (sv.empty())
        return false;
    if (sv.front() == '"') {
        const size_t ulEnd = sv.find('"', 1);
        if (ulEnd == std::string_view::npos)
            return false;
        const std::string_view svText = sv.substr(1, ulEnd - 1);
        if (svText.find('\\') != std::string_view::npos)
            return false;
        pstrOut->assign(svText);
        sv.remove_prefix(ulEnd + 1);
        return true;
    }
    size_t ulLen = 0;
    while (ulLen < sv.size() && ulLen < 10 && sv[ulLen] >= '0' && sv[ulLen] <= '9')
        ulLen++;
    if (ulLen == 0)
        return false;
    pstrOut->assign(sv.substr(0, ulLen));
    sv.remove_prefix(ulLen);
    return true;
}

void SkipBlanks(std::string_view &sv)
{
    while (!sv.empty() && (sv.front() == ' ' || sv.front() == '\t'))
        sv.remove_prefix(1);
}

bool Take(std::string_view &sv, char c)
{
    SkipBlanks(sv);
    if (sv.empty() || sv.front() != c)
        return false;
    sv.remove_prefix(1);
    SkipBlanks(sv);
    return true;
}

bool SnapAllDigits(const std::string &str)
{
    return !str.empty() && str.find_first_not_of("0123456789") == std::string::npos;
}

/* Peer address of the connection, for the failed-login table. */
bool PeerOf(int s32Fd, BP_ADDR_S *pstPeer, char *pszText, size_t ulSize)
{
    struct sockaddr_storage stAddr{};
    socklen_t ulLen = sizeof(stAddr);
    if (getpeername(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), &ulLen) != 0 ||
        ONS_PUB_ConvertComSockaddr(&stAddr, ulSize, pszText, nullptr) != 0)
        return false;
    *pstPeer = BP_ADDR_S{};
    pstPeer->u16Family = 2;
    in_addr stIn{};
    if (inet_pton(AF_INET, pszText, &stIn) == 1)
        memcpy(pstPeer->au8Addr, &stIn, 4);
    return true;
}

void SendAll(int s32Fd, const std::string &str)
{
    struct timeval stTv = {kSnapSendTimeoutS, 0};
    (void)setsockopt(s32Fd, SOL_SOCKET, SO_SNDTIMEO, &stTv, sizeof(stTv));
    size_t ulSent = 0;
    while (ulSent < str.size()) {
        const ssize_t lLen = send(s32Fd, str.data() + ulSent, str.size() - ulSent, MSG_NOSIGNAL);
        if (lLen <= 0)
            return;
        ulSent += static_cast<size_t>(lLen);
    }
}

void Reply(int s32Fd, const char *pszStatus, const std::string &strHeaders = "", const std::string &strBody = "")
{
    SendAll(s32Fd, std::string("HTTP/1.1 ") + pszStatus + "\r\n" + strHeaders + "Content-Length: " +
                       std::to_string(strBody.size()) + "\r\nConnection: close\r\n\r\n" + strBody);
}

void Challenge(int s32Fd, bool bStale)
{
    char szRealm[64] = {};
    char szNonce[64] = {};
    if (ONS_AUTH_HttpChallenge(szRealm, sizeof(szRealm), szNonce, sizeof(szNonce)) != 0) {
        Reply(s32Fd, "503 Service Unavailable");
        return;
    }
    Reply(s32Fd, "401 Unauthorized",
          std::string("WWW-Authenticate: Digest realm=\"") + szRealm + "\", nonce=\"" + szNonce +
              "\", qop=\"auth\", algorithm=MD5" + (bStale ? ", stale=true" : "") + "\r\n");
}

/* The login and right: true when the request may have the picture; false
 * when an answer has been sent. */
bool Admit(const SnapJob &stJob, uint32_t u32Chl)
{
    char szAuth[1024] = {};
    ONS_RTSP_DIGEST_S stDigest{};
    if (!BP_HttpHeader(stJob.strReq.data(), stJob.stHead.ulHeadLen, "Authorization", szAuth, sizeof(szAuth)) ||
        !ONS_RTSP_ParseDigest(szAuth, &stDigest)) {
        Challenge(stJob.s32Fd, false);
        return false;
    }
    if (!ONS_AUTH_HttpNonceValid(stDigest.szNonce)) {
        Challenge(stJob.s32Fd, true);
        return false;
    }
    BP_ADDR_S stPeer{};
    char szPeer[64] = {};
    /* The answer must be for this very address, not one it was replayed from. */
    if (!PeerOf(stJob.s32Fd, &stPeer, szPeer, sizeof(szPeer)) || strcmp(stDigest.szUri, stJob.stHead.szTarget) != 0) {
        Reply(stJob.s32Fd, "400 Bad Request");
        return false;
    }
    if (USER_CheckPasswdFailPair(&stPeer, stDigest.szUser) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "Locked login of %s from %s", stDigest.szUser, szPeer);
        Reply(stJob.s32Fd, "403 Forbidden");
        return false;
    }
    const USER_DIGEST_S stCtx{.pszUserName = stDigest.szUser,
                              .pszRealm = stDigest.szRealm,
                              .pszNonce = stDigest.szNonce,
                              .pszUri = stDigest.szUri,
                              .pszResponse = stDigest.szResponse,
                              .pszQop = stDigest.szQop[0] != '\0' ? stDigest.szQop : nullptr,
                              .pszCnonce = stDigest.szCnonce,
                              .pszNc = stDigest.szNc};
    uint32_t u32Dynamic = 0;
    const uint32_t u32Ret = USER_CheckDigest(stJob.stHead.szMethod, &stCtx, &u32Dynamic);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to check digest auth of %s from %s", stDigest.szUser, szPeer);
        if (u32Ret != USER_ERR_NO_USER)
            (void)USER_RecordPasswdFailure(&stPeer, stDigest.szUser);
        Challenge(stJob.s32Fd, false);
        return false;
    }
    if (USER_CheckChannelAuth(stDigest.szUser, u32Chl, kSnapRightLive) != 0) {
        Reply(stJob.s32Fd, "403 Forbidden");
        return false;
    }
    return true;
}

void Serve(const SnapJob &stJob)
{
    uint32_t u32Chl = 0;
    uint32_t u32Stream = 0;
    if (!ONS_SNAP_ParseTarget(stJob.stHead.szTarget, &u32Chl, &u32Stream)) {
        Reply(stJob.s32Fd, "400 Bad Request");
        return;
    }
    if (u32Chl == 0 || u32Chl > ONS_MEDIA_ChannelCount() || u32Stream > 2) {
        Reply(stJob.s32Fd, "404 Not Found");
        return;
    }
    if (!Admit(stJob, u32Chl))
        return;
    /* No camera, or no such stream of it: the client's wrong address, not
     * a fault here. Only a channel that has the stream waits for a
     * picture (an offline one's is 503). */
    if (ONS_RTSP_StreamExists(u32Chl, u32Stream) != 0) {
        ONS_LOG(BP_LOG_NOTICE, BP_E_NOTFOUND, "No snapshot stream %u of channel %u", u32Stream, u32Chl);
        Reply(stJob.s32Fd, "404 Not Found");
        return;
    }
    std::vector<uint8_t> vecJpeg;
    const uint32_t u32Ret = DRV_SnapLiveJpeg(u32Chl, kKeyWaitMs, &vecJpeg);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "No picture of channel %u", u32Chl);
        Reply(stJob.s32Fd, "503 Service Unavailable");
        return;
    }
    Reply(stJob.s32Fd, "200 OK", "Content-Type: image/jpeg\r\n",
          std::string(reinterpret_cast<const char *>(vecJpeg.data()), vecJpeg.size()));
}

void WorkerProc()
{
    pthread_setname_np(pthread_self(), "ons:snap");
    for (;;) {
        SnapJob stJob;
        {
            std::unique_lock lk(g_stSnap.mtx);
            g_stSnap.cv.wait(lk, [] { return g_stSnap.bStop || !g_stSnap.dqJobs.empty(); });
            if (g_stSnap.bStop)
                return;
            stJob = std::move(g_stSnap.dqJobs.front());
            g_stSnap.dqJobs.pop_front();
        }
        Serve(stJob);
        close(stJob.s32Fd);
    }
}

} // namespace

bool ONS_SNAP_ParseTarget(const char *pszTarget, uint32_t *pu32Chl, uint32_t *pu32Stream)
{
    if (pszTarget == nullptr || pu32Chl == nullptr || pu32Stream == nullptr)
        return false;
    const std::string_view svTarget(pszTarget);
    const std::string strLead = std::string(kPath) + "?json=";
    if (svTarget.substr(0, strLead.size()) != strLead)
        return false;
    std::string_view svJson = svTarget.substr(strLead.size());
    svJson = svJson.substr(0, svJson.find('&'));
    char szJson[512];
    if (!BP_HttpUnescape(std::string(svJson).c_str(), szJson, sizeof(szJson)))
        return false;
    std::string_view sv(szJson);
    if (!Take(sv, '{'))
        return false;
    std::string strCmd;
    std::string strUrl;
    bool bFirst = true;
    while (!Take(sv, '}')) {
        if (!bFirst && !Take(sv, ','))
            return false;
        bFirst = false;
        std::string strKey;
        std::string strValue;
        if (sv.empty() || sv.front() != '"' || !JsonValue(sv, &strKey) || !Take(sv, ':') || !JsonValue(sv, &strValue))
            return false;
        if (strKey == "cmd")
            strCmd = strValue;
        else if (strKey == "url")
            strUrl = strValue;
    }
    if (!sv.empty() || strCmd != std::to_string(kCmdSnapshot) || strUrl.size() != 5 || !SnapAllDigits(strUrl))
        return false;
    *pu32Chl = static_cast<uint32_t>(std::stoul(strUrl.substr(0, 3)));
    *pu32Stream = static_cast<uint32_t>(std::stoul(strUrl.substr(3)));
    return true;
}

bool ONS_SNAP_IsSnapshotRequest(const BP_HTTP_HEAD_S *pstHead)
{
    if (pstHead == nullptr || strcmp(pstHead->szMethod, "GET") != 0)
        return false;
    const size_t ulLen = strlen(kPath);
    return strncmp(pstHead->szTarget, kPath, ulLen) == 0 &&
           (pstHead->szTarget[ulLen] == '\0' || pstHead->szTarget[ulLen] == '?');
}

void ONS_SNAP_Take(int s32Fd, const BP_HTTP_HEAD_S &stHead, std::string &&strReq)
{
    {
        std::lock_guard lk(g_stSnap.mtx);
        if (!g_stSnap.bStop && g_stSnap.dqJobs.size() < kMaxQueued) {
            if (!g_stSnap.thr.joinable())
                g_stSnap.thr = std::thread(WorkerProc);
            g_stSnap.dqJobs.push_back(SnapJob{s32Fd, stHead, std::move(strReq)});
            g_stSnap.cv.notify_one();
            return;
        }
    }
    Reply(s32Fd, "503 Service Unavailable");
    close(s32Fd);
}

void ONS_SNAP_Reset()
{
    std::thread thr;
    {
        std::lock_guard lk(g_stSnap.mtx);
        g_stSnap.bStop = true;
        thr = std::move(g_stSnap.thr);
        g_stSnap.cv.notify_all();
    }
    if (thr.joinable())
        thr.join();
    std::lock_guard lk(g_stSnap.mtx);
    for (const SnapJob &stJob : g_stSnap.dqJobs)
        close(stJob.s32Fd);
    g_stSnap.dqJobs.clear();
    g_stSnap.bStop = false;
}
