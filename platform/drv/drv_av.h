/*
 * libav loaded on first use. The recorder does not link libavformat,
 * libavcodec, libavutil or libswscale: libavcodec alone pulls in some 135
 * shared libraries, resident from the process's start, while a recorder
 * that only records needs none of them. Playback, backup, picture grabs
 * and clip import call libav through this table instead; the first call
 * of DrvAvGet loads the libraries of the major versions the recorder was
 * built against.
 *
 * Use:
 *     const DrvAv *pAv = DrvAvGet();
 *     if (pAv == nullptr)
 *         return <the operation's failure>; // logged once already
 *     pAv->avformat_open_input(&pCtx, ...);
 *
 * Include the libav headers for their types, macros and inline helpers
 * (AVERROR, av_q2d, av_make_q need no entry), but never call a libav
 * function by its own name: it would link the library again. So would an
 * inline helper that calls one (avio_tell calls avio_seek, av_err2str
 * av_strerror): call what it calls through the table. A function the
 * table lacks is added to its library's list below (nm -D tells the
 * library); its member takes its type from the header. nm -D
 * --undefined-only of nvrcore lists no av or sws function when all is
 * well.
 */
#ifndef NVR_PLATFORM_DRV_DRV_AV_H
#define NVR_PLATFORM_DRV_DRV_AV_H

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

/* The functions of each library, X(name) each. */
#define DRV_AV_FORMAT_FNS(X)       \
    X(av_find_best_stream)         \
    X(av_find_input_format)        \
    X(av_read_frame)               \
    X(av_write_frame)              \
    X(av_write_trailer)            \
    X(avformat_alloc_context)      \
    X(avformat_alloc_output_context2) \
    X(avformat_close_input)        \
    X(avformat_find_stream_info)   \
    X(avformat_free_context)       \
    X(avformat_new_stream)         \
    X(avformat_open_input)         \
    X(avformat_write_header)       \
    X(avio_alloc_context)          \
    X(avio_context_free)           \
    X(avio_flush)

#define DRV_AV_CODEC_FNS(X)        \
    X(av_bsf_alloc)                \
    X(av_bsf_free)                 \
    X(av_bsf_get_by_name)          \
    X(av_bsf_init)                 \
    X(av_bsf_receive_packet)       \
    X(av_bsf_send_packet)          \
    X(av_new_packet)               \
    X(av_packet_alloc)             \
    X(av_packet_free)              \
    X(av_packet_unref)             \
    X(avcodec_alloc_context3)      \
    X(avcodec_find_decoder)        \
    X(avcodec_find_encoder)        \
    X(avcodec_free_context)        \
    X(avcodec_open2)               \
    X(avcodec_parameters_copy)     \
    X(avcodec_receive_frame)       \
    X(avcodec_receive_packet)      \
    X(avcodec_send_frame)          \
    X(avcodec_send_packet)

#define DRV_AV_UTIL_FNS(X)         \
    X(av_frame_alloc)              \
    X(av_frame_free)               \
    X(av_frame_get_buffer)         \
    X(av_free)                     \
    X(av_freep)                    \
    X(av_malloc)                   \
    X(av_rescale_q)                \
    X(av_rescale_q_rnd)

#define DRV_AV_SCALE_FNS(X)        \
    X(sws_freeContext)             \
    X(sws_getCoefficients)         \
    X(sws_getContext)              \
    X(sws_scale)                   \
    X(sws_setColorspaceDetails)

/* Every function of all four lists, X(name) each. */
#define DRV_AV_ALL_FNS(X) DRV_AV_FORMAT_FNS(X) DRV_AV_CODEC_FNS(X) DRV_AV_UTIL_FNS(X) DRV_AV_SCALE_FNS(X)

/* One member per function, named and typed as libav declares it. */
struct DrvAv {
#define DRV_AV_MEMBER(name) decltype(&::name) name;
    DRV_AV_ALL_FNS(DRV_AV_MEMBER)
#undef DRV_AV_MEMBER
};

/* The table, complete, loaded by the first call (any thread; callers
 * racing it wait for the one load). nullptr when a library or a function
 * could not be loaded: that is logged once, and every later call answers
 * nullptr again. The table lives as long as the process; nothing frees it. */
const DrvAv *DrvAvGet();

/* Tests: while set, DrvAvGet answers nullptr as if the libraries were
 * missing (the table itself stays loaded, or unloaded, as it was). */
void DrvAvFailForTest(bool bFail);

/* The libraries DrvAvGet loads, by soname: format, codec, util, scale. */
extern const char *const g_apszDrvAvLibs[4];

/* Loads the table from the four libraries named (in the order above) into
 * *pst. False, with dlerror()'s text in *pstrErr and *pst unchanged, when
 * a library or a function is missing. DrvAvGet's loader; tests give it
 * names that do not fit. */
bool DrvAvLoad(const char *const apszLibs[4], DrvAv *pst, std::string *pstrErr);

#endif
