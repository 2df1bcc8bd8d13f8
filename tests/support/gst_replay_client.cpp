/*
 * A playback client over GStreamer's rtspsrc in its ONVIF mode: it seeks
 * to a clock range at a rate before the first PLAY (rtspsrc keeps the seek
 * and sends it as the PLAY's Range and Scale), counts the video buffers
 * that arrive, and on SIGUSR1 pauses the pipeline (rtspsrc sends PAUSE);
 * a second SIGUSR1 ends the session with TEARDOWN.
 *
 *   nvr_gst_replay_client URL BEGIN END RATE BUFFERS
 *
 * BEGIN and END are UTC seconds since 1970 (rtspsrc counts its clock
 * ranges from 1900). Prints "played N" once BUFFERS video buffers came,
 * "paused" after the pause, and "buffers N" at the end; exit 0 when the
 * buffers came and the session was paused, 1 on any error or after 60 s.
 *
 *   nvr_gst_replay_client URL seek SECONDS
 *
 * A player seeking in a replay (rtspsrc in its plain mode, npt ranges):
 * plays from the start, after the first pictures seeks to SECONDS (a
 * flushing seek: PAUSE, then PLAY with the new Range), and plays on to the
 * end of the stream. Prints "start T" (the stream time of the first
 * picture), "seeked T" (the first after the seek), "eos N T" (pictures
 * after the seek, the stream time of the last) with times in seconds;
 * exit 0 at EOS, 1 on any error or after 60 s.
 */
#include <glib-unix.h>
#include <gst/gst.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/* Seconds from 1900-01-01 to 1970-01-01. */
constexpr guint64 kEpoch1900 = 2208988800ull;

struct Replay {
    GstElement *pstPipe = nullptr;
    GstElement *pstSrc = nullptr;
    GMainLoop *pstLoop = nullptr;
    std::atomic<unsigned> uBuffers{0};
    unsigned uWant = 0;
    bool bPlayed = false;
    bool bPaused = false;
    int s32Exit = 1;
    /* seek mode */
    bool bSeekMode = false;
    double dSeekTo = 0;
    std::atomic<bool> bSeekSent{false};
    std::atomic<bool> bFlushed{false}; /* the seek's flush reached the sink: buffers after it are the new range's */
    std::atomic<unsigned> uAfter{0};
    std::atomic<int64_t> s64Last{-1}; /* stream time of the last buffer, ns */
};

/* Stream time of a buffer at its sink pad (-1: none). */
int64_t StreamTime(GstPad *pstPad, GstBuffer *pstBuf)
{
    GstEvent *pstEv = gst_pad_get_sticky_event(pstPad, GST_EVENT_SEGMENT, 0);
    if (pstEv == nullptr || !GST_BUFFER_PTS_IS_VALID(pstBuf)) {
        if (pstEv != nullptr)
            gst_event_unref(pstEv);
        return -1;
    }
    const GstSegment *pstSeg = nullptr;
    gst_event_parse_segment(pstEv, &pstSeg);
    const guint64 u64 = gst_segment_to_stream_time(pstSeg, GST_FORMAT_TIME, GST_BUFFER_PTS(pstBuf));
    gst_event_unref(pstEv);
    return u64 == GST_CLOCK_TIME_NONE ? -1 : static_cast<int64_t>(u64);
}

void OnHandoff(GstElement *, GstBuffer *pstBuf, GstPad *pstPad, gpointer pv)
{
    auto *pst = static_cast<Replay *>(pv);
    const unsigned u = pst->uBuffers++;
    if (!pst->bSeekMode)
        return;
    const int64_t s64 = StreamTime(pstPad, pstBuf);
    if (u == 0) {
        printf("start %.3f\n", static_cast<double>(s64) / GST_SECOND);
        fflush(stdout);
    }
    if (!pst->bFlushed)
        return;
    if (pst->uAfter++ == 0) {
        printf("seeked %.3f\n", static_cast<double>(s64) / GST_SECOND);
        fflush(stdout);
    }
    pst->s64Last = s64;
}

/* The seek's flush at the sink: what comes next is of the new range. */
GstPadProbeReturn OnSinkEvent(GstPad *, GstPadProbeInfo *pstInfo, gpointer pv)
{
    auto *pst = static_cast<Replay *>(pv);
    if (pst->bSeekSent && GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(pstInfo)) == GST_EVENT_FLUSH_STOP)
        pst->bFlushed = true;
    return GST_PAD_PROBE_OK;
}

void OnPadAdded(GstElement *, GstPad *pstPad, gpointer pv)
{
    auto *pst = static_cast<Replay *>(pv);
    GstCaps *pstCaps = gst_pad_get_current_caps(pstPad);
    const bool bVideo = pstCaps != nullptr &&
                        g_strcmp0(gst_structure_get_string(gst_caps_get_structure(pstCaps, 0), "media"), "video") == 0;
    if (pstCaps != nullptr)
        gst_caps_unref(pstCaps);
    GstElement *pstSink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(pstSink, "async", FALSE, "sync", FALSE, nullptr);
    if (bVideo) {
        g_object_set(pstSink, "signal-handoffs", TRUE, nullptr);
        g_signal_connect(pstSink, "handoff", G_CALLBACK(OnHandoff), pst);
    }
    gst_bin_add(GST_BIN(pst->pstPipe), pstSink);
    gst_element_sync_state_with_parent(pstSink);
    GstPad *pstSinkPad = gst_element_get_static_pad(pstSink, "sink");
    if (bVideo)
        gst_pad_add_probe(pstSinkPad, GST_PAD_PROBE_TYPE_EVENT_FLUSH, OnSinkEvent, pst, nullptr);
    GstPad *pstInPad = pstSinkPad;
    GstElement *pstDepay = nullptr;
    if (bVideo && pst->bSeekMode) {
        /* frames, not packets: the depayloader gives one buffer a picture */
        pstDepay = gst_element_factory_make("rtph264depay", nullptr);
        gst_bin_add(GST_BIN(pst->pstPipe), pstDepay);
        (void)gst_element_link(pstDepay, pstSink);
        gst_element_sync_state_with_parent(pstDepay);
        pstInPad = gst_element_get_static_pad(pstDepay, "sink");
    }
    (void)gst_pad_link(pstPad, pstInPad);
    if (pstInPad != pstSinkPad)
        gst_object_unref(pstInPad);
    gst_object_unref(pstSinkPad);
}

gboolean OnTick(gpointer pv)
{
    auto *pst = static_cast<Replay *>(pv);
    if (pst->bSeekMode) {
        if (!pst->bSeekSent && pst->uBuffers >= 3) {
            pst->bSeekSent = true;
            const gint64 s64To = static_cast<gint64>(pst->dSeekTo * GST_SECOND);
            if (!gst_element_seek_simple(pst->pstPipe, GST_FORMAT_TIME,
                                         static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), s64To)) {
                fprintf(stderr, "seek refused\n");
                g_main_loop_quit(pst->pstLoop);
                return FALSE;
            }
        }
        return TRUE;
    }
    if (!pst->bPlayed && pst->uBuffers >= pst->uWant) {
        pst->bPlayed = true;
        printf("played %u\n", pst->uBuffers.load());
        fflush(stdout);
    }
    return TRUE;
}

gboolean OnUsr1(gpointer pv)
{
    auto *pst = static_cast<Replay *>(pv);
    if (!pst->bPaused) {
        pst->bPaused = true;
        if (gst_element_set_state(pst->pstPipe, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
            fprintf(stderr, "pause failed\n");
            g_main_loop_quit(pst->pstLoop);
            return FALSE;
        }
        printf("paused\n");
        fflush(stdout);
        return TRUE;
    }
    pst->s32Exit = pst->bPlayed ? 0 : 1;
    g_main_loop_quit(pst->pstLoop);
    return FALSE;
}

gboolean OnBus(GstBus *, GstMessage *pstMsg, gpointer pv)
{
    auto *pst = static_cast<Replay *>(pv);
    if (GST_MESSAGE_TYPE(pstMsg) == GST_MESSAGE_EOS && pst->bSeekMode) {
        printf("eos %u %.3f\n", pst->uAfter.load(), static_cast<double>(pst->s64Last.load()) / GST_SECOND);
        fflush(stdout);
        pst->s32Exit = pst->uAfter > 0 ? 0 : 1;
        g_main_loop_quit(pst->pstLoop);
    }
    if (GST_MESSAGE_TYPE(pstMsg) == GST_MESSAGE_ERROR) {
        GError *pstErr = nullptr;
        gchar *pszDbg = nullptr;
        gst_message_parse_error(pstMsg, &pstErr, &pszDbg);
        fprintf(stderr, "error: %s (%s)\n", pstErr->message, pszDbg != nullptr ? pszDbg : "");
        g_error_free(pstErr);
        g_free(pszDbg);
        g_main_loop_quit(pst->pstLoop);
    }
    return TRUE;
}

gboolean OnTimeout(gpointer pv)
{
    fprintf(stderr, "timed out\n");
    g_main_loop_quit(static_cast<Replay *>(pv)->pstLoop);
    return FALSE;
}

} // namespace

/* The seek mode: a plain npt player. */
int SeekMain(const char *pszUrl, double dTo)
{
    Replay st;
    st.bSeekMode = true;
    st.dSeekTo = dTo;
    st.pstPipe = gst_pipeline_new("seek");
    st.pstSrc = gst_element_factory_make("rtspsrc", nullptr);
    if (st.pstSrc == nullptr)
        return 1;
    /* time stamps from the RTP times alone (buffer mode none), as a player
     * of recordings takes them */
    g_object_set(st.pstSrc, "location", pszUrl, "protocols", 4 /* tcp */, "latency", 0, "buffer-mode", 0, nullptr);
    gst_bin_add(GST_BIN(st.pstPipe), st.pstSrc);
    g_signal_connect(st.pstSrc, "pad-added", G_CALLBACK(OnPadAdded), &st);
    st.pstLoop = g_main_loop_new(nullptr, FALSE);
    GstBus *pstBus = gst_element_get_bus(st.pstPipe);
    gst_bus_add_watch(pstBus, OnBus, &st);
    gst_object_unref(pstBus);
    g_timeout_add(20, OnTick, &st);
    g_timeout_add_seconds(60, OnTimeout, &st);
    gst_element_set_state(st.pstPipe, GST_STATE_PLAYING);
    g_main_loop_run(st.pstLoop);
    gst_element_set_state(st.pstPipe, GST_STATE_NULL); /* TEARDOWN */
    gst_object_unref(st.pstPipe);
    g_main_loop_unref(st.pstLoop);
    return st.s32Exit;
}

int main(int argc, char **argv)
{
    gst_init(&argc, &argv);
    if (argc == 4 && strcmp(argv[2], "seek") == 0)
        return SeekMain(argv[1], strtod(argv[3], nullptr));
    if (argc != 6) {
        fprintf(stderr, "usage: %s URL BEGIN END RATE BUFFERS | URL seek SECONDS\n", argv[0]);
        return 2;
    }
    Replay st;
    const guint64 u64Begin = strtoull(argv[2], nullptr, 10);
    const guint64 u64End = strtoull(argv[3], nullptr, 10);
    const double dRate = strtod(argv[4], nullptr);
    st.uWant = static_cast<unsigned>(strtoul(argv[5], nullptr, 10));
    st.pstPipe = gst_pipeline_new("replay");
    st.pstSrc = gst_element_factory_make("rtspsrc", nullptr);
    if (st.pstSrc == nullptr || st.uWant == 0 || dRate == 0.0)
        return 1;
    g_object_set(st.pstSrc, "location", argv[1], "onvif-mode", TRUE, "protocols", 4 /* tcp */, "latency", 0,
                 nullptr);
    gst_bin_add(GST_BIN(st.pstPipe), st.pstSrc);
    g_signal_connect(st.pstSrc, "pad-added", G_CALLBACK(OnPadAdded), &st);
    /* before the pipeline starts: rtspsrc keeps it for its first PLAY */
    GstEvent *pstSeek = gst_event_new_seek(dRate, GST_FORMAT_TIME,
                                           static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE | GST_SEEK_FLAG_TRICKMODE),
                                           GST_SEEK_TYPE_SET, (u64Begin + kEpoch1900) * GST_SECOND, GST_SEEK_TYPE_SET,
                                           (u64End + kEpoch1900) * GST_SECOND);
    if (!gst_element_send_event(st.pstSrc, pstSeek)) {
        fprintf(stderr, "seek refused\n");
        return 1;
    }
    st.pstLoop = g_main_loop_new(nullptr, FALSE);
    GstBus *pstBus = gst_element_get_bus(st.pstPipe);
    gst_bus_add_watch(pstBus, OnBus, &st);
    gst_object_unref(pstBus);
    g_timeout_add(20, OnTick, &st);
    g_unix_signal_add(SIGUSR1, OnUsr1, &st);
    g_timeout_add_seconds(60, OnTimeout, &st);
    gst_element_set_state(st.pstPipe, GST_STATE_PLAYING);
    g_main_loop_run(st.pstLoop);
    printf("buffers %u\n", st.uBuffers.load());
    fflush(stdout);
    gst_element_set_state(st.pstPipe, GST_STATE_NULL); /* TEARDOWN */
    gst_object_unref(st.pstPipe);
    g_main_loop_unref(st.pstLoop);
    return st.s32Exit;
}
