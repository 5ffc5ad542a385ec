#include "host/host_session.h"

#include <cstdio>

#include "host/start_refusals.h"

int host_session_run(StartChoices& /*choices*/, const char* /*argv0*/) {
  // The session (BIOS, devices, window, guest scheduler) is not part of this
  // build yet, so a start that reaches it is refused: the run ends with a
  // reason the player and the run report can read, never as if it had played.
  std::fprintf(stderr, "kestralon: the game session is not part of this build yet\n");
  std::fflush(stderr);
  const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::session_unavailable);
  return refuse_start(spec.code, spec.title, start_refusal_text_session_unavailable(),
                      s_player_message_seq);
}
