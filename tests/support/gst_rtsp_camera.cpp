/*
 * A camera stand-in for tests: gst-rtsp-server serving one or more mounts,
 * each a gst-launch description, optionally behind Basic or Digest
 * authentication and with a chosen session time-out.
 *
 *   nvr_gst_rtsp_camera [--user U --password P [--digest]] [--timeout S]
 *                       [--address A] [--port N] [--onvif]
 *                       [--backchannel /path "( launch )"] [--log-play]
 *                       [--log-answers] [--announce-after N] [--shared]
 *                       /path "( launch description )" [/path2 "(...)"]...
 *
 * --onvif serves every mount with the ONVIF media factory (an ONVIF server:
 * the Require header of the audio back channel is understood);
 * --backchannel gives a mount its back-channel pipeline (an element named
 * "depay_backchannel" takes the client's RTP; its sinks need async=false). --log-play prints
 * "PLAY <path> range=<Range> speed=<Speed>" for every PLAY and then plays
 * the media from where it is (Range and Speed taken off the request);
 * --log-answers prints "ANSWER <status> <n> ms" for every answer it has sent,
 * n the time it took from the request's handling on.
 * An element named "stamp" gives what passes it its decoding time as
 * presentation time where it has none (an elementary stream in a loop).
 * --announce-after N sends an ANNOUNCE naming a foreign session ("foreign")
 * right after the Nth PLAY answer and prints "ANNOUNCE SENT". --shared
 * serves every client of a mount from one pipeline (a relay's shape), which
 * runs from the first client on.
 *
 * Binds a free loopback port (or the address and port given, for a camera
 * in a network namespace of its own) and prints "READY <port>" on stdout
 * once it serves; runs until killed.
 *
 *   nvr_gst_rtsp_camera --ps-rtp HOST:PORT --ssrc N [--h264 | --h265] [--size WxH]
 *                       [--audio] [--frames N]
 *
 * --ps-rtp plays a GB/T 28181 camera's media instead: MPEG-PS over RTP
 * (payload type 96, UDP) to HOST:PORT from a test picture of the size given
 * (320x240 unless told), 25 frames a second, a key frame every 25. H.264
 * goes through GStreamer's mpegpsmux (whose stream map comes only now and
 * then), H.265 through the board's own packer. The RTP is cut here: one
 * time stamp (90 kHz) per frame, the marker on its last packet, at most
 * 1400 bytes a packet, the SSRC given. --audio adds a tone: MP3 in the
 * muxer's stream, G.711 A-law in the packer's (stream id 0xC0, in the
 * unit of the video frame that follows it). Prints "READY <local port>" once the
 * socket is open and exits after N frames (--frames; 0: runs until killed).
 */
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
/* these two headers declare no C linkage of their own */
extern "C" {
#include <gst/rtsp-server/rtsp-onvif-media-factory.h>
#include <gst/rtsp-server/rtsp-onvif-media.h>
#include <gst/rtsp-server/rtsp-onvif-server.h>
}

#include <arpa/inet.h>
#include <gst/app/gstappsink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/drv/drv_ps.h"

namespace {

guint g_u32Timeout = 0;
bool g_bLogPlay = false;
bool g_bLogAnswers = false;
int g_s32AnnounceAfter = 0;
int g_s32Plays = 0;

void Say(const std::string &str)
{
    printf("%s\n", str.c_str());
    fflush(stdout);
}

std::string Header(GstRTSPMessage *pMsg, GstRTSPHeaderField enField)
{
    gchar *pszValue = nullptr;
    if (gst_rtsp_message_get_header(pMsg, enField, &pszValue, 0) != GST_RTSP_OK || pszValue == nullptr)
        return "";
    return pszValue;
}

GstRTSPStatusCode OnPrePlay(GstRTSPClient *, GstRTSPContext *pCtx, gpointer)
{
    if (!g_bLogPlay || pCtx->request == nullptr)
        return GST_RTSP_STS_OK;
    const GstRTSPUrl *pUrl = pCtx->uri;
    std::string strPath = pUrl != nullptr && pUrl->abspath != nullptr ? pUrl->abspath : "";
    Say("PLAY " + strPath + " range=" + Header(pCtx->request, GST_RTSP_HDR_RANGE) +
        " speed=" + Header(pCtx->request, GST_RTSP_HDR_SPEED));
    gst_rtsp_message_remove_header(pCtx->request, GST_RTSP_HDR_RANGE, -1);
    gst_rtsp_message_remove_header(pCtx->request, GST_RTSP_HDR_SPEED, -1);
    return GST_RTSP_STS_OK;
}

gboolean SendAnnounce(gpointer pv)
{
    auto *pClient = static_cast<GstRTSPClient *>(pv);
    GstRTSPMessage *pMsg = nullptr;
    gst_rtsp_message_new_request(&pMsg, GST_RTSP_ANNOUNCE, "rtsp://camera/replay");
    gst_rtsp_message_add_header(pMsg, GST_RTSP_HDR_CSEQ, "1");
    /* the server writes the Session header of the session it is given */
    GstRTSPSession *pForeign = gst_rtsp_session_new("foreign");
    GstRTSPResult enRes = gst_rtsp_client_send_message(pClient, pForeign, pMsg);
    g_object_unref(pForeign);
    gst_rtsp_message_free(pMsg);
    Say(enRes == GST_RTSP_OK ? "ANNOUNCE SENT" : "ANNOUNCE FAILED");
    g_object_unref(pClient);
    return G_SOURCE_REMOVE;
}

void OnPlay(GstRTSPClient *pClient, GstRTSPContext *, gpointer)
{
    if (g_s32AnnounceAfter > 0 && ++g_s32Plays == g_s32AnnounceAfter)
        g_timeout_add(100, SendAnnounce, g_object_ref(pClient));
}

void OnNewSession(GstRTSPClient *, GstRTSPSession *pSession, gpointer)
{
    if (g_u32Timeout != 0)
        gst_rtsp_session_set_timeout(pSession, g_u32Timeout);
}

/* An element named "stamp" in a mount's description: what leaves it gets
 * its decoding time as its presentation time where it has none. An H.264
 * elementary stream read in a loop (multifilesrc loop=true ! h264parse) has
 * decoding times only, running on across the loops; without B-frames they
 * are the presentation times the payloader and the server's pacing need. A
 * camera so made sends until it is killed. */
GstPadProbeReturn StampPts(GstPad *, GstPadProbeInfo *pInfo, gpointer)
{
    GstBuffer *pBuf = gst_pad_probe_info_get_buffer(pInfo);
    if (pBuf != nullptr && !GST_BUFFER_PTS_IS_VALID(pBuf) && GST_BUFFER_DTS_IS_VALID(pBuf)) {
        pBuf = gst_buffer_make_writable(pBuf);
        GST_BUFFER_PTS(pBuf) = GST_BUFFER_DTS(pBuf);
        GST_PAD_PROBE_INFO_DATA(pInfo) = pBuf;
    }
    return GST_PAD_PROBE_OK;
}

void OnMediaConfigure(GstRTSPMediaFactory *pFactory, GstRTSPMedia *pMedia, gpointer pvServer)
{
    if (GstElement *pBin = gst_rtsp_media_get_element(pMedia)) {
        if (GstElement *pStamp = gst_bin_get_by_name_recurse_up(GST_BIN(pBin), "stamp")) {
            if (GstPad *pPad = gst_element_get_static_pad(pStamp, "src")) {
                gst_pad_add_probe(pPad, GST_PAD_PROBE_TYPE_BUFFER, StampPts, nullptr, nullptr);
                gst_object_unref(pPad);
            }
            gst_object_unref(pStamp);
        }
        gst_object_unref(pBin);
    }
    /* A shared pipeline runs from its first client on, as a camera's
     * encoder does: the camera holds it prepared. Otherwise the last client
     * leaving (one that asked only DESCRIBE leaves at once) unprepares it,
     * and every DESCRIBE until that ends is refused 503. */
    if (gst_rtsp_media_factory_is_shared(pFactory)) {
        GstRTSPThreadPool *pPool = gst_rtsp_server_get_thread_pool(static_cast<GstRTSPServer *>(pvServer));
        GstRTSPThread *pThread = gst_rtsp_thread_pool_get_thread(pPool, GST_RTSP_THREAD_TYPE_MEDIA, nullptr);
        g_object_unref(pPool);
        if (pThread == nullptr || !gst_rtsp_media_prepare(pMedia, pThread))
            Say("HOLD FAILED");
    }
}

/* An answer sent, with the time the camera took over it: from its request
 * reaching the handler (a request without a "pre-" signal counts from the
 * last that had one). */
struct SentAnswer {
    guint u32Code;
    gint64 s64TookUs;
};

gboolean SayAnswer(gpointer pv)
{
    auto *pst = static_cast<SentAnswer *>(pv);
    Say("ANSWER " + std::to_string(pst->u32Code) + " " + std::to_string(pst->s64TookUs / 1000) + " ms");
    delete pst;
    return G_SOURCE_REMOVE;
}

GstRTSPStatusCode OnRequestStart(GstRTSPClient *pClient, GstRTSPContext *, gpointer)
{
    auto *ps64 = static_cast<gint64 *>(g_object_get_data(G_OBJECT(pClient), "request-start-us"));
    if (ps64 != nullptr)
        *ps64 = g_get_monotonic_time();
    return GST_RTSP_STS_OK;
}

/* The signal comes before the answer is written, in the same dispatch of
 * the main loop: the line is printed from an idle source, once the bytes are
 * on their way, so a test that read it knows the peer can read them. */
void OnSendMessage(GstRTSPClient *pClient, gpointer, GstRTSPMessage *pMsg, gpointer)
{
    GstRTSPStatusCode enCode = GST_RTSP_STS_INVALID;
    if (gst_rtsp_message_get_type(pMsg) != GST_RTSP_MESSAGE_RESPONSE ||
        gst_rtsp_message_parse_response(pMsg, &enCode, nullptr, nullptr) != GST_RTSP_OK)
        return;
    auto *ps64 = static_cast<gint64 *>(g_object_get_data(G_OBJECT(pClient), "request-start-us"));
    const gint64 s64Took = ps64 != nullptr && *ps64 != 0 ? g_get_monotonic_time() - *ps64 : 0;
    g_idle_add(SayAnswer, new SentAnswer{static_cast<guint>(enCode), s64Took});
}

void OnClientConnected(GstRTSPServer *, GstRTSPClient *pClient, gpointer)
{
    if (g_bLogAnswers) {
        g_object_set_data_full(G_OBJECT(pClient), "request-start-us", g_new0(gint64, 1), g_free);
        for (const char *pszSignal : {"pre-options-request", "pre-describe-request", "pre-setup-request",
                                      "pre-play-request", "pre-get-parameter-request", "pre-teardown-request"})
            g_signal_connect(pClient, pszSignal, G_CALLBACK(OnRequestStart), nullptr);
        g_signal_connect(pClient, "send-message", G_CALLBACK(OnSendMessage), nullptr);
    }
    g_signal_connect(pClient, "new-session", G_CALLBACK(OnNewSession), nullptr);
    g_signal_connect(pClient, "pre-play-request", G_CALLBACK(OnPrePlay), nullptr);
    g_signal_connect(pClient, "play-request", G_CALLBACK(OnPlay), nullptr);
}

/* The PS camera: RTP of one program stream over one UDP socket. */
class PsRtpSender {
public:
    PsRtpSender(int s32Fd, uint32_t u32Ssrc) : m_s32Fd(s32Fd), m_u32Ssrc(u32Ssrc) {}

    /* One frame's PS bytes as RTP packets of one stamp, marker on the last. */
    bool SendFrame(const uint8_t *pu8, size_t ulLen, uint32_t u32Ts)
    {
        constexpr size_t kMaxPayload = DRV_PS_RTP_MAX - 12;
        for (size_t ulOff = 0; ulOff < ulLen;) {
            const size_t ulPart = std::min(kMaxPayload, ulLen - ulOff);
            const bool bLast = ulOff + ulPart == ulLen;
            uint8_t au8[DRV_PS_RTP_MAX];
            au8[0] = 0x80;
            au8[1] = static_cast<uint8_t>(DRV_PS_PT | (bLast ? 0x80 : 0));
            au8[2] = static_cast<uint8_t>(m_u16Seq >> 8);
            au8[3] = static_cast<uint8_t>(m_u16Seq);
            for (int i = 0; i < 4; i++) {
                au8[4 + i] = static_cast<uint8_t>(u32Ts >> (24 - 8 * i));
                au8[8 + i] = static_cast<uint8_t>(m_u32Ssrc >> (24 - 8 * i));
            }
            memcpy(au8 + 12, pu8 + ulOff, ulPart);
            if (send(m_s32Fd, au8, 12 + ulPart, 0) != static_cast<ssize_t>(12 + ulPart)) {
                perror("send");
                return false;
            }
            m_u16Seq++;
            ulOff += ulPart;
        }
        return true;
    }

private:
    int m_s32Fd;
    uint32_t m_u32Ssrc;
    uint16_t m_u16Seq = 0;
};

/* A muxer's program stream cut back into frames: a frame starts at the
 * pack header before a video PES that carries a PTS (the muxer may split
 * a frame over several PES packets, each with its pack header). */
class PsFrameCutter {
public:
    explicit PsFrameCutter(PsRtpSender *pSender) : m_pSender(pSender) {}

    bool Take(const uint8_t *pu8, size_t ulLen)
    {
        m_vec.insert(m_vec.end(), pu8, pu8 + ulLen);
        for (;;) {
            if (m_ulPos + 6 > m_vec.size())
                return true;
            if (m_vec[m_ulPos] != 0 || m_vec[m_ulPos + 1] != 0 || m_vec[m_ulPos + 2] != 1) {
                fprintf(stderr, "muxer output lost its start codes\n");
                return false;
            }
            const uint8_t u8Id = m_vec[m_ulPos + 3];
            size_t ulUnit = 0;
            if (u8Id == 0xBA) {
                if (m_ulPos + 14 > m_vec.size())
                    return true;
                ulUnit = 14 + (m_vec[m_ulPos + 13] & 7u);
                if (!m_bPackOpen)
                    m_ulPackAt = m_ulPos;
                m_bPackOpen = true;
            } else if (u8Id == 0xB9) {
                ulUnit = 4;
            } else {
                ulUnit = 6 + ((static_cast<size_t>(m_vec[m_ulPos + 4]) << 8) | m_vec[m_ulPos + 5]);
                if (u8Id == 0xE0 && m_ulPos + 14 <= m_vec.size() && (m_vec[m_ulPos + 7] & 0x80) != 0) {
                    const uint8_t *p = m_vec.data() + m_ulPos + 9;
                    const uint64_t u64Pts = (static_cast<uint64_t>(p[0] & 0x0E) << 29) | (p[1] << 22) |
                                            ((p[2] >> 1) << 15) | (p[3] << 7) | (p[4] >> 1);
                    const size_t ulStart = m_bPackOpen ? m_ulPackAt : m_ulPos;
                    if (m_bFrame && !Flush(ulStart))
                        return false;
                    m_bFrame = true;
                    m_u32Ts = static_cast<uint32_t>(u64Pts);
                }
                if (u8Id == 0xE0 || u8Id == 0xC0)
                    m_bPackOpen = false;
            }
            if (m_ulPos + ulUnit > m_vec.size())
                return true;
            m_ulPos += ulUnit;
        }
    }
    /* The last frame (end of stream). */
    bool Finish() { return !m_bFrame || Flush(m_ulPos); }

private:
    /* Sends the frame in hand, which ends at ulEnd. */
    bool Flush(size_t ulEnd)
    {
        if (!m_pSender->SendFrame(m_vec.data(), ulEnd, m_u32Ts))
            return false;
        m_vec.erase(m_vec.begin(), m_vec.begin() + static_cast<long>(ulEnd));
        m_ulPos -= ulEnd;
        m_ulPackAt -= std::min(m_ulPackAt, ulEnd);
        return true;
    }

    PsRtpSender *m_pSender;
    std::vector<uint8_t> m_vec; /* from the frame in hand's first byte */
    size_t m_ulPos = 0;         /* next unit to read */
    size_t m_ulPackAt = 0;      /* the pack header the next PES belongs to */
    bool m_bPackOpen = false;
    bool m_bFrame = false;
    uint32_t m_u32Ts = 0;
};

/* An audio frame waiting for the next video frame's unit. */
struct PendingAudio {
    std::vector<uint8_t> vecData;
    uint64_t u64Pts;
};

uint64_t Pts90k(GstBuffer *pBuf)
{
    const GstClockTime u64Pts = GST_BUFFER_PTS_IS_VALID(pBuf) ? GST_BUFFER_PTS(pBuf) : 0;
    return gst_util_uint64_scale(u64Pts, 90000, GST_SECOND);
}

int PsRtpMain(const std::string &strDest, uint32_t u32Ssrc, bool bH265, bool bAudio, const std::string &strSize,
              uint32_t u32Frames)
{
    const size_t ulColon = strDest.rfind(':');
    unsigned uWidth = 0, uHeight = 0;
    sockaddr_in stDest{};
    stDest.sin_family = AF_INET;
    if (ulColon == std::string::npos || inet_pton(AF_INET, strDest.substr(0, ulColon).c_str(), &stDest.sin_addr) != 1 ||
        sscanf(strSize.c_str(), "%ux%u", &uWidth, &uHeight) != 2 || uWidth == 0 || uHeight == 0) {
        fprintf(stderr, "bad --ps-rtp or --size\n");
        return 2;
    }
    stDest.sin_port = htons(static_cast<uint16_t>(atoi(strDest.c_str() + ulColon + 1)));
    const int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s32Fd < 0 || connect(s32Fd, reinterpret_cast<sockaddr *>(&stDest), sizeof(stDest)) != 0) {
        perror("socket");
        return 1;
    }
    sockaddr_in stLocal{};
    socklen_t ulLocal = sizeof(stLocal);
    (void)getsockname(s32Fd, reinterpret_cast<sockaddr *>(&stLocal), &ulLocal);

    /* Audio buffers of one video frame's length (40 ms), as many as the
     * frames, so both branches of the muxer end together. */
    const std::string strCount = u32Frames != 0 ? " num-buffers=" + std::to_string(u32Frames) : std::string();
    const std::string strRaw = "videotestsrc is-live=true" + strCount +
                               " ! video/x-raw,format=I420,width=" + std::to_string(uWidth) +
                               ",height=" + std::to_string(uHeight) + ",framerate=25/1 ! ";
    std::string strLaunch;
    if (bH265) {
        strLaunch = strRaw + "x265enc speed-preset=ultrafast tune=zerolatency key-int-max=25 ! h265parse"
                             " config-interval=-1 ! video/x-h265,stream-format=byte-stream,alignment=au"
                             " ! appsink name=sink sync=false";
        if (bAudio)
            strLaunch += " audiotestsrc is-live=true samplesperbuffer=320" + strCount +
                         " ! audio/x-raw,rate=8000,channels=1 ! alawenc ! appsink name=asink sync=false";
    } else {
        strLaunch = "mpegpsmux name=mux ! appsink name=sink sync=false " + strRaw +
                    "openh264enc gop-size=25 ! h264parse config-interval=-1"
                    " ! video/x-h264,stream-format=byte-stream,alignment=au ! mux.";
        if (bAudio)
            strLaunch += " audiotestsrc is-live=true samplesperbuffer=1280" + strCount +
                         " ! audio/x-raw,rate=32000,channels=1 ! lamemp3enc ! mpegaudioparse ! mux.";
    }
    GError *pErr = nullptr;
    GstElement *pPipe = gst_parse_launch(strLaunch.c_str(), &pErr);
    if (pPipe == nullptr) {
        fprintf(stderr, "pipeline: %s\n", pErr != nullptr ? pErr->message : "?");
        return 1;
    }
    GstAppSink *pSink = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pPipe), "sink"));
    GstElement *pAudioElem = gst_bin_get_by_name(GST_BIN(pPipe), "asink");
    GstAppSink *pAudioSink = pAudioElem != nullptr ? GST_APP_SINK(pAudioElem) : nullptr;
    if (gst_element_set_state(pPipe, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        fprintf(stderr, "pipeline does not play\n");
        return 1;
    }
    printf("READY %u\n", ntohs(stLocal.sin_port));
    fflush(stdout);

    PsRtpSender stSender(s32Fd, u32Ssrc);
    PsFrameCutter stCutter(&stSender);
    DrvPsPacker stPacker;
    stPacker.s32Codec = DRV_CODEC_H265;
    stPacker.u8AudioType = pAudioSink != nullptr ? DRV_PS_TYPE_G711A : 0;
    std::vector<PendingAudio> vecAudio;
    std::vector<uint8_t> vecPs;
    bool bOk = true;
    while (bOk) {
        /* the board's packer: audio frames ride in the next video frame's unit */
        for (GstSample *pA = nullptr;
             pAudioSink != nullptr && (pA = gst_app_sink_try_pull_sample(pAudioSink, 0)) != nullptr;) {
            GstBuffer *pBuf = gst_sample_get_buffer(pA);
            GstMapInfo stMap;
            if (pBuf != nullptr && gst_buffer_map(pBuf, &stMap, GST_MAP_READ)) {
                vecAudio.push_back({std::vector<uint8_t>(stMap.data, stMap.data + stMap.size), Pts90k(pBuf)});
                gst_buffer_unmap(pBuf, &stMap);
            }
            gst_sample_unref(pA);
        }
        GstSample *pSample = gst_app_sink_try_pull_sample(pSink, 20 * GST_MSECOND);
        if (pSample == nullptr) {
            if (gst_app_sink_is_eos(pSink))
                break;
            continue;
        }
        GstBuffer *pBuf = gst_sample_get_buffer(pSample);
        GstMapInfo stMap;
        if (pBuf != nullptr && gst_buffer_map(pBuf, &stMap, GST_MAP_READ)) {
            if (bH265) {
                const uint64_t u64Ts = Pts90k(pBuf);
                vecPs.clear();
                stPacker.PackVideo(stMap.data, stMap.size, !GST_BUFFER_FLAG_IS_SET(pBuf, GST_BUFFER_FLAG_DELTA_UNIT),
                                   u64Ts, &vecPs);
                for (const PendingAudio &st : vecAudio)
                    stPacker.PackAudio(st.vecData.data(), st.vecData.size(), st.u64Pts, &vecPs);
                vecAudio.clear();
                bOk = stSender.SendFrame(vecPs.data(), vecPs.size(), static_cast<uint32_t>(u64Ts));
            } else {
                bOk = stCutter.Take(stMap.data, stMap.size);
            }
            gst_buffer_unmap(pBuf, &stMap);
        }
        gst_sample_unref(pSample);
    }
    if (bOk && !bH265)
        bOk = stCutter.Finish();
    gst_element_set_state(pPipe, GST_STATE_NULL);
    if (pAudioElem != nullptr)
        gst_object_unref(pAudioElem);
    gst_object_unref(pSink);
    gst_object_unref(pPipe);
    close(s32Fd);
    return bOk ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    gst_init(&argc, &argv);
    std::string strUser, strPassword, strAddress = "127.0.0.1", strPort = "0";
    bool bDigest = false;
    bool bOnvif = false;
    bool bShared = false;
    std::vector<std::pair<std::string, std::string>> vecMounts;
    std::map<std::string, std::string> mapBackChl;
    std::string strPsDest, strSize = "320x240";
    uint32_t u32Ssrc = 0, u32Frames = 0;
    bool bH265 = false, bAudio = false;
    for (int i = 1; i < argc; i++) {
        std::string strArg = argv[i];
        if (strArg == "--ps-rtp" && i + 1 < argc)
            strPsDest = argv[++i];
        else if (strArg == "--ssrc" && i + 1 < argc)
            u32Ssrc = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 10));
        else if (strArg == "--h265" || strArg == "--h264")
            bH265 = strArg == "--h265";
        else if (strArg == "--audio")
            bAudio = true;
        else if (strArg == "--size" && i + 1 < argc)
            strSize = argv[++i];
        else if (strArg == "--frames" && i + 1 < argc)
            u32Frames = static_cast<uint32_t>(atoi(argv[++i]));
        else if (strArg == "--user" && i + 1 < argc)
            strUser = argv[++i];
        else if (strArg == "--password" && i + 1 < argc)
            strPassword = argv[++i];
        else if (strArg == "--digest")
            bDigest = true;
        else if (strArg == "--address" && i + 1 < argc)
            strAddress = argv[++i];
        else if (strArg == "--port" && i + 1 < argc)
            strPort = argv[++i];
        else if (strArg == "--onvif")
            bOnvif = true;
        else if (strArg == "--shared")
            bShared = true;
        else if (strArg == "--log-play")
            g_bLogPlay = true;
        else if (strArg == "--log-answers")
            g_bLogAnswers = true;
        else if (strArg == "--announce-after" && i + 1 < argc)
            g_s32AnnounceAfter = atoi(argv[++i]);
        else if (strArg == "--backchannel" && i + 2 < argc) {
            mapBackChl[argv[i + 1]] = argv[i + 2];
            i += 2;
        } else if (strArg == "--timeout" && i + 1 < argc)
            g_u32Timeout = static_cast<guint>(atoi(argv[++i]));
        else if (strArg[0] == '/' && i + 1 < argc) {
            vecMounts.emplace_back(strArg, argv[i + 1]);
            i++;
        } else {
            fprintf(stderr, "bad argument %s\n", argv[i]);
            return 2;
        }
    }
    if (!strPsDest.empty())
        return PsRtpMain(strPsDest, u32Ssrc, bH265, bAudio, strSize, u32Frames);
    GMainLoop *pLoop = g_main_loop_new(nullptr, FALSE);
    GstRTSPServer *pServer = bOnvif ? gst_rtsp_onvif_server_new() : gst_rtsp_server_new();
    gst_rtsp_server_set_address(pServer, strAddress.c_str());
    gst_rtsp_server_set_service(pServer, strPort.c_str());
    GstRTSPMountPoints *pMounts = gst_rtsp_server_get_mount_points(pServer);
    for (const auto &[strPath, strLaunch] : vecMounts) {
        GstRTSPMediaFactory *pFactory = bOnvif ? gst_rtsp_onvif_media_factory_new() : gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(pFactory, strLaunch.c_str());
        g_signal_connect(pFactory, "media-configure", G_CALLBACK(OnMediaConfigure), pServer);
        if (bOnvif)
            gst_rtsp_media_factory_set_media_gtype(pFactory, GST_TYPE_RTSP_ONVIF_MEDIA);
        if (auto it = mapBackChl.find(strPath); bOnvif && it != mapBackChl.end())
            gst_rtsp_onvif_media_factory_set_backchannel_launch(GST_RTSP_ONVIF_MEDIA_FACTORY(pFactory),
                                                                it->second.c_str());
        gst_rtsp_media_factory_set_shared(pFactory, bShared ? TRUE : FALSE);
        if (!strUser.empty())
            gst_rtsp_media_factory_add_role(pFactory, "user", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN,
                                            TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE,
                                            nullptr);
        gst_rtsp_mount_points_add_factory(pMounts, strPath.c_str(), pFactory);
    }
    g_object_unref(pMounts);
    if (!strUser.empty()) {
        GstRTSPAuth *pAuth = gst_rtsp_auth_new();
        GstRTSPToken *pToken =
            gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "user", nullptr);
        if (bDigest) {
            gst_rtsp_auth_set_supported_methods(pAuth, GST_RTSP_AUTH_DIGEST);
            gst_rtsp_auth_add_digest(pAuth, strUser.c_str(), strPassword.c_str(), pToken);
        } else {
            gchar *pszBasic = gst_rtsp_auth_make_basic(strUser.c_str(), strPassword.c_str());
            gst_rtsp_auth_add_basic(pAuth, pszBasic, pToken);
            g_free(pszBasic);
        }
        gst_rtsp_token_unref(pToken);
        gst_rtsp_server_set_auth(pServer, pAuth);
        g_object_unref(pAuth);
    }
    g_signal_connect(pServer, "client-connected", G_CALLBACK(OnClientConnected), nullptr);
    if (gst_rtsp_server_attach(pServer, nullptr) == 0) {
        fprintf(stderr, "attach failed\n");
        return 1;
    }
    printf("READY %d\n", gst_rtsp_server_get_bound_port(pServer));
    fflush(stdout);
    g_main_loop_run(pLoop);
    return 0;
}
