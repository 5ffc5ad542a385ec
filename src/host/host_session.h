#pragma once
// The hand-over from start-up to the game session: on "play", start-up calls
// this once with everything it settled.

#include "host/start_choices.h"

// Runs the session loop and shuts down; returns the process exit status.
int host_session_run(StartChoices& choices, const char* argv0);
