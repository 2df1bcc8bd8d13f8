/*
 * An ONVIF back-channel client over GStreamer's rtspsrc: it plays a talk
 * address (backchannel=onvif, TCP; audio only), finds the send-only stream the server
 * offers and pushes a G.711 tone into it as RTP (A-law with payload type 8
 * when the stream is PCMA, else u-law with 0), through rtspsrc's
 * "push-backchannel-buffer" action, then ends the session.
 *
 *   nvr_gst_talk_client URL PACKETS [HZ [SENT [HOLD [HEARD]]]]
 *
 * PACKETS of 20 ms (160 samples) each, a tone of HZ (1000 by default) whose
 * loudness changes from packet to packet, so that no two packets carry the
 * same samples; SENT: a file that gets every payload pushed, in order,
 * whole once "pushed N" is printed; HOLD: a file whose creation ends the
 * session, which stays up meanwhile (the other end, not a time, says when
 * what was sent has arrived: a server may drop what it still holds at the
 * session's end); HEARD: a file that gets the payload of every RTP packet
 * of the audio the server sends (its receive-only track).
 * Prints "backchannel stream N", "encoding NAME" and "pushed N"; exit 0
 * when every packet went out, 1 on any error.
 */
#include <gst/gst.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Talk {
    GstElement *pstPipe = nullptr;
    GstElement *pstSrc = nullptr;
    GMainLoop *pstLoop = nullptr;
    int s32Stream = -1;
    GstCaps *pstCaps = nullptr;
    unsigned uPackets = 0;
    double dHz = 1000.0;
    unsigned uPushed = 0;
    unsigned uEarly = 0; /* ticks before the back channel took a packet */
    bool bStarted = false;
    bool bAlaw = false;
    FILE *pstSent = nullptr;
    FILE *pstHeard = nullptr;
    const char *pszHold = nullptr;
    int s32Exit = 1;
};

/* G.711 A-law of a 16-bit sample. */
uint8_t LinearToAlaw(int16_t s16)
{
    int s32 = s16 >> 3; /* 13 bits */
    const int s32Sign = s32 >= 0 ? 0x80 : 0;
    if (s32 < 0)
        s32 = -s32 - 1;
    if (s32 > 0xFFF)
        s32 = 0xFFF;
    int s32Exp = 0;
    for (int v = s32 >> 5; v != 0 && s32Exp < 7; v >>= 1)
        s32Exp++;
    const int s32Mant = s32Exp == 0 ? (s32 >> 1) & 0x0F : (s32 >> s32Exp) & 0x0F;
    return static_cast<uint8_t>((s32Sign | (s32Exp << 4) | s32Mant) ^ 0x55);
}

/* G.711 u-law of a 16-bit sample. */
uint8_t LinearToUlaw(int16_t s16)
{
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    int s32 = s16;
    const int s32Sign = s32 < 0 ? 0x80 : 0;
    if (s32 < 0)
        s32 = -s32;
    if (s32 > kClip)
        s32 = kClip;
    s32 += kBias;
    int s32Exp = 7;
    for (int m = 0x4000; (s32 & m) == 0 && s32Exp > 0; m >>= 1)
        s32Exp--;
    const int s32Mant = (s32 >> (s32Exp + 3)) & 0x0F;
    return static_cast<uint8_t>(~(s32Sign | (s32Exp << 4) | s32Mant));
}

gboolean OnSelectStream(GstElement *, guint uId, GstCaps *pstCaps, gpointer pv)
{
    auto *pst = static_cast<Talk *>(pv);
    const GstStructure *pstS = gst_caps_get_structure(pstCaps, 0);
    gchar *pszCaps = gst_caps_to_string(pstCaps);
    fprintf(stderr, "stream %u: %s\n", uId, pszCaps);
    g_free(pszCaps);
    /* a talk carries audio only: its video track is left out */
    if (g_strcmp0(gst_structure_get_string(pstS, "media"), "video") == 0)
        return FALSE;
    if (gst_structure_has_field(pstS, "a-sendonly")) {
        pst->s32Stream = static_cast<int>(uId);
        gst_caps_replace(&pst->pstCaps, pstCaps);
        const char *pszEnc = gst_structure_get_string(pstS, "encoding-name");
        pst->bAlaw = g_strcmp0(pszEnc, "PCMA") == 0;
        printf("backchannel stream %u\nencoding %s\n", uId, pszEnc != nullptr ? pszEnc : "?");
        fflush(stdout);
    }
    return TRUE;
}

/* The RTP payload of each packet the server sends, into the HEARD file. */
GstPadProbeReturn OnHeard(GstPad *, GstPadProbeInfo *pstInfo, gpointer pv)
{
    auto *pst = static_cast<Talk *>(pv);
    GstBuffer *pstBuf = GST_PAD_PROBE_INFO_BUFFER(pstInfo);
    GstMapInfo stMap;
    if (pstBuf == nullptr || !gst_buffer_map(pstBuf, &stMap, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const size_t ulHead = stMap.size >= 12 ? 12 + 4 * (stMap.data[0] & 0x0F) : stMap.size;
    if (ulHead < stMap.size) {
        (void)fwrite(stMap.data + ulHead, 1, stMap.size - ulHead, pst->pstHeard);
        (void)fflush(pst->pstHeard);
    }
    gst_buffer_unmap(pstBuf, &stMap);
    return GST_PAD_PROBE_OK;
}

void OnPadAdded(GstElement *, GstPad *pstPad, gpointer pv)
{
    auto *pst = static_cast<Talk *>(pv);
    if (pst->pstHeard != nullptr)
        gst_pad_add_probe(pstPad, GST_PAD_PROBE_TYPE_BUFFER, OnHeard, pst, nullptr);
    GstElement *pstSink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(pstSink, "async", FALSE, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(pst->pstPipe), pstSink);
    gst_element_sync_state_with_parent(pstSink);
    GstPad *pstSinkPad = gst_element_get_static_pad(pstSink, "sink");
    (void)gst_pad_link(pstPad, pstSinkPad);
    gst_object_unref(pstSinkPad);
}

/* One RTP packet of the tone each call; the last one ends the loop. The
 * pipeline of a live source is PLAYING before the RTSP exchange is done:
 * the ticks wait for the back channel's stream first. */
/* Quits once no app source inside rtspsrc (the back channel's) holds a
 * packet not yet written to the connection. */
gboolean Drained(gpointer pv)
{
    auto *pst = static_cast<Talk *>(pv);
    guint64 u64Queued = 0;
    GstIterator *pstIt = gst_bin_iterate_recurse(GST_BIN(pst->pstSrc));
    GValue stItem = G_VALUE_INIT;
    while (gst_iterator_next(pstIt, &stItem) == GST_ITERATOR_OK) {
        GstElement *pstElem = GST_ELEMENT(g_value_get_object(&stItem));
        GstElementFactory *pstFactory = gst_element_get_factory(pstElem);
        if (pstFactory != nullptr && strcmp(GST_OBJECT_NAME(pstFactory), "appsrc") == 0) {
            guint64 u64Bytes = 0;
            g_object_get(pstElem, "current-level-bytes", &u64Bytes, nullptr);
            u64Queued += u64Bytes;
        }
        g_value_reset(&stItem);
    }
    g_value_unset(&stItem);
    gst_iterator_free(pstIt);
    if (u64Queued != 0 || (pst->pszHold != nullptr && access(pst->pszHold, F_OK) != 0))
        return TRUE;
    g_main_loop_quit(pst->pstLoop);
    return FALSE;
}

gboolean PushOne(gpointer pv)
{
    auto *pst = static_cast<Talk *>(pv);
    if (pst->s32Stream < 0) {
        if (++pst->uEarly < 500)
            return TRUE;
        fprintf(stderr, "no back channel offered\n");
        g_main_loop_quit(pst->pstLoop);
        return FALSE;
    }
    constexpr unsigned kSamples = 160;
    std::vector<uint8_t> vec(12 + kSamples);
    const unsigned uSeq = pst->uPushed;
    const uint32_t u32Ts = uSeq * kSamples;
    vec[0] = 0x80;
    vec[1] = pst->bAlaw ? 8 : 0;
    vec[2] = static_cast<uint8_t>(uSeq >> 8);
    vec[3] = static_cast<uint8_t>(uSeq);
    for (int i = 0; i < 4; i++)
        vec[4 + i] = static_cast<uint8_t>(u32Ts >> (24 - 8 * i));
    vec[8] = 0x12;
    vec[9] = 0x34;
    vec[10] = 0x56;
    vec[11] = 0x78;
    const double dLoud = 6000.0 + 3000.0 * std::sin(2.0 * M_PI * uSeq / 37.0) + 7.0 * (uSeq % 97);
    for (unsigned i = 0; i < kSamples; i++) {
        const double d = dLoud * std::sin(2.0 * M_PI * pst->dHz * (u32Ts + i) / 8000.0);
        vec[12 + i] = pst->bAlaw ? LinearToAlaw(static_cast<int16_t>(d)) : LinearToUlaw(static_cast<int16_t>(d));
    }
    GstBuffer *pstBuf = gst_buffer_new_memdup(vec.data(), vec.size());
    GstSample *pstSample = gst_sample_new(pstBuf, pst->pstCaps, nullptr, nullptr);
    gst_buffer_unref(pstBuf);
    GstFlowReturn enRet = GST_FLOW_ERROR;
    /* older rtspsrc versions take the sample's reference, newer ones do
     * not: an extra one costs at most a leak in this short client */
    gst_sample_ref(pstSample);
    g_signal_emit_by_name(pst->pstSrc, "push-backchannel-buffer", static_cast<guint>(pst->s32Stream), pstSample,
                          &enRet);
    gst_sample_unref(pstSample);
    if (enRet != GST_FLOW_OK && pst->uPushed == 0 && ++pst->uEarly < 500)
        return TRUE; /* the back channel is not played yet: again */
    if (enRet != GST_FLOW_OK) {
        fprintf(stderr, "push failed: %s\n", gst_flow_get_name(enRet));
        g_main_loop_quit(pst->pstLoop);
        return FALSE;
    }
    if (pst->pstSent != nullptr)
        (void)fwrite(vec.data() + 12, 1, kSamples, pst->pstSent);
    if (++pst->uPushed < pst->uPackets)
        return TRUE;
    if (pst->pstSent != nullptr)
        (void)fflush(pst->pstSent);
    printf("pushed %u\n", pst->uPushed);
    fflush(stdout);
    pst->s32Exit = 0;
    /* rtspsrc queues what is pushed and writes it from its own thread: the
     * session ends once that queue is empty, not at the last push */
    g_timeout_add(10, Drained, pst);
    return FALSE;
}

gboolean OnBus(GstBus *, GstMessage *pstMsg, gpointer pv)
{
    auto *pst = static_cast<Talk *>(pv);
    switch (GST_MESSAGE_TYPE(pstMsg)) {
    case GST_MESSAGE_ERROR: {
        GError *pstErr = nullptr;
        gchar *pszDbg = nullptr;
        gst_message_parse_error(pstMsg, &pstErr, &pszDbg);
        fprintf(stderr, "error: %s (%s)\n", pstErr->message, pszDbg != nullptr ? pszDbg : "");
        g_error_free(pstErr);
        g_free(pszDbg);
        g_main_loop_quit(pst->pstLoop);
        break;
    }
    case GST_MESSAGE_STATE_CHANGED:
        if (GST_MESSAGE_SRC(pstMsg) == GST_OBJECT(pst->pstPipe) && !pst->bStarted) {
            GstState enNew = GST_STATE_NULL;
            gst_message_parse_state_changed(pstMsg, nullptr, &enNew, nullptr);
            if (enNew == GST_STATE_PLAYING) {
                pst->bStarted = true;
                g_timeout_add(10, PushOne, pst);
            }
        }
        break;
    default:
        break;
    }
    return TRUE;
}

gboolean OnTimeout(gpointer pv)
{
    fprintf(stderr, "timed out\n");
    g_main_loop_quit(static_cast<Talk *>(pv)->pstLoop);
    return FALSE;
}

} // namespace

int main(int argc, char **argv)
{
    gst_init(&argc, &argv);
    if (argc < 3 || argc > 7) {
        fprintf(stderr, "usage: %s URL PACKETS [HZ [SENT [HOLD [HEARD]]]]\n", argv[0]);
        return 2;
    }
    Talk st;
    st.uPackets = static_cast<unsigned>(strtoul(argv[2], nullptr, 10));
    if (argc >= 4)
        st.dHz = strtod(argv[3], nullptr);
    if (argc >= 5 && (st.pstSent = fopen(argv[4], "wb")) == nullptr)
        return 2;
    if (argc >= 6 && argv[5][0] != '\0')
        st.pszHold = argv[5];
    if (argc == 7 && (st.pstHeard = fopen(argv[6], "wb")) == nullptr)
        return 2;
    st.pstPipe = gst_pipeline_new("talk");
    st.pstSrc = gst_element_factory_make("rtspsrc", nullptr);
    if (st.pstSrc == nullptr || st.uPackets == 0)
        return 1;
    g_object_set(st.pstSrc, "location", argv[1], "backchannel", 1 /* onvif */, "protocols", 4 /* tcp */, "latency", 0,
                 nullptr);
    gst_bin_add(GST_BIN(st.pstPipe), st.pstSrc);
    g_signal_connect(st.pstSrc, "select-stream", G_CALLBACK(OnSelectStream), &st);
    g_signal_connect(st.pstSrc, "pad-added", G_CALLBACK(OnPadAdded), &st);
    st.pstLoop = g_main_loop_new(nullptr, FALSE);
    GstBus *pstBus = gst_element_get_bus(st.pstPipe);
    gst_bus_add_watch(pstBus, OnBus, &st);
    gst_object_unref(pstBus);
    /* a held session waits for the other end as well */
    g_timeout_add_seconds(st.pszHold != nullptr ? 90 : 30, OnTimeout, &st);
    gst_element_set_state(st.pstPipe, GST_STATE_PLAYING);
    g_main_loop_run(st.pstLoop);
    gst_element_set_state(st.pstPipe, GST_STATE_NULL); /* TEARDOWN */
    gst_object_unref(st.pstPipe);
    if (st.pstCaps != nullptr)
        gst_caps_unref(st.pstCaps);
    g_main_loop_unref(st.pstLoop);
    if (st.pstSent != nullptr)
        (void)fclose(st.pstSent);
    if (st.pstHeard != nullptr)
        (void)fclose(st.pstHeard);
    return st.s32Exit;
}
