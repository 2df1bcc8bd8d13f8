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
 */
#include <glib-unix.h>
#include <gst/gst.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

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
};

void OnHandoff(GstElement *, GstBuffer *, GstPad *, gpointer pv)
{
    static_cast<Replay *>(pv)->uBuffers++;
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
    (void)gst_pad_link(pstPad, pstSinkPad);
    gst_object_unref(pstSinkPad);
}

gboolean OnTick(gpointer pv)
{
    auto *pst = static_cast<Replay *>(pv);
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

int main(int argc, char **argv)
{
    gst_init(&argc, &argv);
    if (argc != 6) {
        fprintf(stderr, "usage: %s URL BEGIN END RATE BUFFERS\n", argv[0]);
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
