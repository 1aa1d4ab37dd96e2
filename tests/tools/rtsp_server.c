/* Test RTSP server: serves one video file at rtsp://127.0.0.1:PORT/clip,
 * H.264 over RTP, played at its own frame rate from the start for every
 * client. Loopback only. Usage: rtsp_server PORT FILE */
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc != 3) {
        fprintf(stderr, "usage: rtsp_server PORT FILE\n");
        return 2;
    }
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, argv[1]);
    gchar* launch = g_strdup_printf(
        "( filesrc location=\"%s\" ! decodebin ! videoconvert ! video/x-raw,format=I420 ! "
        "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 bitrate=4000 ! "
        "rtph264pay name=pay0 pt=96 config-interval=1 )",
        argv[2]);
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launch);
    gst_rtsp_media_factory_set_shared(factory, FALSE);
    gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_TCP);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_add_factory(mounts, "/clip", factory);
    g_object_unref(mounts);
    if (gst_rtsp_server_attach(server, NULL) == 0) {
        fprintf(stderr, "rtsp_server: cannot listen on 127.0.0.1:%s\n", argv[1]);
        return 1;
    }
    printf("ready rtsp://127.0.0.1:%s/clip\n", argv[1]);
    fflush(stdout);
    g_main_loop_run(loop);
    g_free(launch);
    return 0;
}
