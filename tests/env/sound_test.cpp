// The private PulseAudio server accepts a connection and has the null sink as default.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

namespace {

TEST(TestEnvironment, PulseAudioAcceptsConnectionAndHasNullSink) {
  pa_mainloop* ml = pa_mainloop_new();
  ASSERT_NE(ml, nullptr);
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(ml), "zib-env-test");
  // A 0 only says that connecting has begun; the loop below drives it to an end.
  ASSERT_EQ(pa_context_connect(ctx, nullptr, PA_CONTEXT_NOFLAGS, nullptr), 0);
  pa_context_state_t st;
  // Also ends on a failed or terminated context, which the assertion after it then reports.
  while ((st = pa_context_get_state(ctx)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(st)) {
    pa_mainloop_iterate(ml, 1, nullptr);
  }
  ASSERT_EQ(st, PA_CONTEXT_READY);

  std::string sink;
  // Without captures the lambda converts to the C callback type, so the string travels through
  // user.
  auto cb = [](pa_context*, const pa_server_info* info, void* user) {
    *static_cast<std::string*>(user) = info && info->default_sink_name ? info->default_sink_name : "";
  };
  // The callback runs inside pa_mainloop_iterate, so sink is filled once the loop below ends.
  pa_operation* op = pa_context_get_server_info(ctx, cb, &sink);
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_mainloop_iterate(ml, 1, nullptr);
  pa_operation_unref(op);
  EXPECT_EQ(sink, "zibtest");

  pa_context_disconnect(ctx);
  pa_context_unref(ctx);
  pa_mainloop_free(ml);
}

}  // namespace
