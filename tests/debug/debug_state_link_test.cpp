// The tables through which save states, the built-in plugins and host video
// reach the debug server without naming it: wired to the debug server's own
// functions in every program that links it, and neutral when taken away.
#include <gtest/gtest.h>

#include <string>

#include "core/psx_links.h"
#include "debug/debug_input_route.h"
#include "debug/debug_route_file.h"
#include "debug/debug_server.h"
#include "debug/debug_state_link.h"
#include "debug/debug_trace_ranges.h"
#include "debug/event_ring.h"
#include "debug/latency_ring.h"
#include "host/wiring/core_links.h"
#include "video/video_host_link.h"
#include "mods/builtin/builtin_plugins.h"
#include "state/state_debug_link.h"

namespace {

TEST(DebugStateLink, InstalledWithTheProgramByTheDebugServersOwnNames) {
  // Nothing in this test installed it: linking the debug server did.
  const StateDebugLink& l = *g_state_debug_link;
  EXPECT_EQ(l.debug_cpu_ptr, &debug_cpu_ptr);
  EXPECT_EQ(l.debug_recorders_note_observer, &debug_recorders_note_observer);
  EXPECT_EQ(l.event_ring_dump_stream, &event_ring_dump_stream);
  EXPECT_EQ(l.debug_server_dump_watched_writes, &debug_server_dump_watched_writes);
  EXPECT_EQ(l.debug_server_input_route_consumed, &debug_server_input_route_consumed);
  EXPECT_EQ(l.debug_server_apply_dualshock_input, &debug_server_apply_dualshock_input);
  EXPECT_EQ(l.debug_route_file_owns_ports, &debug_route_file_owns_ports);
  EXPECT_EQ(g_builtin_debug_link->debug_server_request, &debug_server_request);
}

TEST(DebugStateLink, WithoutTheDebugServerEveryAnswerIsNeutral) {
  state_link_install_debug(nullptr);
  builtin_link_install_debug(nullptr);
  const StateDebugLink& l = *g_state_debug_link;
  EXPECT_EQ(&l, &kStateAbsentDebugLink);
  EXPECT_EQ(*l.debug_cpu_ptr, nullptr);
  EXPECT_EQ(l.debug_server_input_route_consumed(), 0);
  EXPECT_EQ(l.debug_server_apply_dualshock_input(0xFFFF), 0);
  EXPECT_EQ(l.debug_route_file_owns_ports(), 0);
  EXPECT_EQ(l.event_ring_dump_stream(nullptr), 0);
  EXPECT_EQ(l.debug_server_dump_watched_writes(nullptr, nullptr, 0), 0);
  l.debug_recorders_note_observer(1);
  // The plugin's request reaches nothing: the debug server's flag stays.
  const int requested = debug_server_requested();
  EXPECT_EQ(g_builtin_debug_link->debug_server_request(requested ? 0 : 1), 0);
  EXPECT_EQ(debug_server_requested(), requested);
  debug_state_link_install();
  EXPECT_EQ(g_state_debug_link->debug_cpu_ptr, &debug_cpu_ptr);
  EXPECT_EQ(g_builtin_debug_link->debug_server_request, &debug_server_request);
}

TEST(DebugStateLink, HostVideoNamesTheLatencyBackEndThroughTheHost) {
  const VideoHostLink* saved = g_video_host_link;
  const std::string before = latency_ring_backend() ? latency_ring_backend() : "";
  host_install_core_links();
  ASSERT_EQ(g_video_host_link->latency_ring_set_backend, &latency_ring_set_backend);
  g_video_host_link->latency_ring_set_backend("software");
  EXPECT_STREQ(latency_ring_backend(), "software");
  video_host_link_install(nullptr);
  g_video_host_link->latency_ring_set_backend("opengl");
  EXPECT_STREQ(latency_ring_backend(), "software");
  latency_ring_set_backend(before.c_str());
  video_host_link_install(saved);
  psx_links_reset();
}

}  // namespace
