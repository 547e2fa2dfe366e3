// A GStreamer pipeline around the frei0r filter, run by frei0r_test as a child process so
// that a crash inside the filter fails the test instead of ending it:
//   gst_pipeline IN.rgba WIDTHxHEIGHT FRAMES OUT.rgba [NAME=VALUE | @FRAME NAME=VALUE]...
// appsrc ! frei0r-filter-lumaband ! appsink. Settings before any "@FRAME" are given when the
// element is made, as gst-launch does; "@FRAME" sets the following ones on the playing element
// just before that frame is pushed, after the previous frame came out.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "gst_pipeline: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc < 5) return fail("usage: IN.rgba WIDTHxHEIGHT FRAMES OUT.rgba [NAME=VALUE | @FRAME NAME=VALUE]...");
  int width = 0, height = 0;
  if (std::sscanf(argv[2], "%dx%d", &width, &height) != 2) return fail("bad size " + std::string(argv[2]));
  const int frames = std::atoi(argv[3]);
  const size_t frame_bytes = size_t(width) * size_t(height) * 4;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (input.size() < frame_bytes * size_t(frames)) return fail(std::string(argv[1]) + ": too few frames");

  GstElement* filter = gst_element_factory_make("frei0r-filter-lumaband", "filter");
  if (!filter) return fail("no element frei0r-filter-lumaband (is FREI0R_PATH set and gstreamer1.0-plugins-bad there?)");
  // Settings per frame: index 0 at construction.
  std::vector<std::vector<std::string>> changes(size_t(frames) + 1);
  size_t at = 0;
  for (int i = 5; i < argc; ++i) {
    const std::string a = argv[i];
    if (a[0] == '@') at = size_t(std::atoi(a.c_str() + 1)) + 1;
    else if (at < changes.size()) changes[at].push_back(a);
  }
  auto apply = [&](const std::vector<std::string>& settings) {
    for (const std::string& s : settings) {
      const size_t eq = s.find('=');
      gst_util_set_object_arg(G_OBJECT(filter), s.substr(0, eq).c_str(), s.substr(eq + 1).c_str());
    }
  };
  apply(changes[0]);

  GstElement* pipeline = gst_pipeline_new("pipeline");
  GstElement* src = gst_element_factory_make("appsrc", "src");
  GstElement* sink = gst_element_factory_make("appsink", "sink");
  if (!src || !sink) return fail("no appsrc or appsink (gstreamer1.0-plugins-base)");
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT, width,
                                      "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 5, 1, nullptr);
  g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
  gst_caps_unref(caps);
  g_object_set(sink, "sync", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), src, filter, sink, nullptr);
  if (!gst_element_link_many(src, filter, sink, nullptr)) return fail("cannot link the pipeline");
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return fail("cannot play");

  std::FILE* out = std::fopen(argv[4], "wb");
  if (!out) return fail(std::string(argv[4]) + ": cannot open");
  for (int f = 0; f < frames; ++f) {
    apply(changes[size_t(f) + 1]);
    GstBuffer* buffer = gst_buffer_new_memdup(input.data() + frame_bytes * size_t(f), frame_bytes);
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(guint64(f), GST_SECOND, 5);
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 5;
    if (gst_app_src_push_buffer(GST_APP_SRC(src), buffer) != GST_FLOW_OK) return fail("push failed");
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample) return fail("no frame " + std::to_string(f) + " came out");
    GstMapInfo map;
    GstBuffer* result = gst_sample_get_buffer(sample);
    if (!gst_buffer_map(result, &map, GST_MAP_READ) || map.size != frame_bytes) return fail("bad output frame");
    if (std::fwrite(map.data, 1, map.size, out) != map.size) return fail(std::string(argv[4]) + ": write failed");
    gst_buffer_unmap(result, &map);
    gst_sample_unref(sample);
  }
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  if (std::fclose(out) != 0) return fail(std::string(argv[4]) + ": write failed");
  return 0;
}
