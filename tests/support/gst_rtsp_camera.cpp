/*
 * A camera stand-in for tests: gst-rtsp-server serving one or more mounts,
 * each a gst-launch description, optionally behind Basic or Digest
 * authentication and with a chosen session time-out.
 *
 *   nvr_gst_rtsp_camera [--user U --password P [--digest]] [--timeout S]
 *                       [--address A] [--port N]
 *                       /path "( launch description )" [/path2 "(...)"]...
 *
 * Binds a free loopback port (or the address and port given, for a camera
 * in a network namespace of its own) and prints "READY <port>" on stdout
 * once it serves; runs until killed.
 */
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

guint g_u32Timeout = 0;

void OnNewSession(GstRTSPClient *, GstRTSPSession *pSession, gpointer)
{
    if (g_u32Timeout != 0)
        gst_rtsp_session_set_timeout(pSession, g_u32Timeout);
}

void OnClientConnected(GstRTSPServer *, GstRTSPClient *pClient, gpointer)
{
    g_signal_connect(pClient, "new-session", G_CALLBACK(OnNewSession), nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    gst_init(&argc, &argv);
    std::string strUser, strPassword, strAddress = "127.0.0.1", strPort = "0";
    bool bDigest = false;
    std::vector<std::pair<std::string, std::string>> vecMounts;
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
        else if (strArg == "--timeout" && i + 1 < argc)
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
    GstRTSPServer *pServer = gst_rtsp_server_new();
    gst_rtsp_server_set_address(pServer, strAddress.c_str());
    gst_rtsp_server_set_service(pServer, strPort.c_str());
    GstRTSPMountPoints *pMounts = gst_rtsp_server_get_mount_points(pServer);
    for (const auto &[strPath, strLaunch] : vecMounts) {
        GstRTSPMediaFactory *pFactory = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(pFactory, strLaunch.c_str());
        gst_rtsp_media_factory_set_shared(pFactory, FALSE);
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
