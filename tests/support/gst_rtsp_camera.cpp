/*
 * A camera stand-in for tests: gst-rtsp-server serving one or more mounts,
 * each a gst-launch description, optionally behind Basic or Digest
 * authentication and with a chosen session time-out.
 *
 *   nvr_gst_rtsp_camera [--user U --password P [--digest]] [--timeout S]
 *                       [--address A] [--port N] [--onvif]
 *                       [--backchannel /path "( launch )"] [--log-play]
 *                       [--announce-after N] [--shared]
 *                       /path "( launch description )" [/path2 "(...)"]...
 *
 * --onvif serves every mount with the ONVIF media factory (an ONVIF server:
 * the Require header of the audio back channel is understood);
 * --backchannel gives a mount its back-channel pipeline (an element named
 * "depay_backchannel" takes the client's RTP; its sinks need async=false). --log-play prints
 * "PLAY <path> range=<Range> speed=<Speed>" for every PLAY and then plays
 * the media from where it is (Range and Speed taken off the request);
 * --announce-after N sends an ANNOUNCE naming a foreign session ("foreign")
 * right after the Nth PLAY answer and prints "ANNOUNCE SENT". --shared
 * serves every client of a mount from one pipeline (a relay's shape).
 *
 * Binds a free loopback port (or the address and port given, for a camera
 * in a network namespace of its own) and prints "READY <port>" on stdout
 * once it serves; runs until killed.
 */
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
/* these two headers declare no C linkage of their own */
extern "C" {
#include <gst/rtsp-server/rtsp-onvif-media-factory.h>
#include <gst/rtsp-server/rtsp-onvif-media.h>
#include <gst/rtsp-server/rtsp-onvif-server.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

guint g_u32Timeout = 0;
bool g_bLogPlay = false;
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

void OnClientConnected(GstRTSPServer *, GstRTSPClient *pClient, gpointer)
{
    g_signal_connect(pClient, "new-session", G_CALLBACK(OnNewSession), nullptr);
    g_signal_connect(pClient, "pre-play-request", G_CALLBACK(OnPrePlay), nullptr);
    g_signal_connect(pClient, "play-request", G_CALLBACK(OnPlay), nullptr);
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
    for (int i = 1; i < argc; i++) {
        std::string strArg = argv[i];
        if (strArg == "--user" && i + 1 < argc)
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
    GMainLoop *pLoop = g_main_loop_new(nullptr, FALSE);
    GstRTSPServer *pServer = bOnvif ? gst_rtsp_onvif_server_new() : gst_rtsp_server_new();
    gst_rtsp_server_set_address(pServer, strAddress.c_str());
    gst_rtsp_server_set_service(pServer, strPort.c_str());
    GstRTSPMountPoints *pMounts = gst_rtsp_server_get_mount_points(pServer);
    for (const auto &[strPath, strLaunch] : vecMounts) {
        GstRTSPMediaFactory *pFactory = bOnvif ? gst_rtsp_onvif_media_factory_new() : gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(pFactory, strLaunch.c_str());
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
