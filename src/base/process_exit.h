// Ending the process from inside a run. exit() runs the handlers registered
// with atexit and the destructors of function-local statics in the reverse
// order of their registration, so whatever registered after the run's
// teardown (the graphics driver's compiler and worker queues register on
// their first use, during play) is already gone when the teardown runs from
// an atexit handler: a shader the teardown still draws with then meets a
// destroyed compiler. psx_exit runs the teardown first, then exits.
#pragma once

// The work to do before exit's handlers: at most one, replaced by the next
// call (nullptr: none).
void psx_exit_set_teardown(void (*teardown)());

// Runs the teardown (once in the process, whoever calls first), then exit()
// with psx_exit_status(status).
[[noreturn]] void psx_exit(int status);

// A failure found while the run ends (a save that could not reach its
// file): a run that would end with status 0 ends with 1 instead, so that
// whoever started it sees that something needs the player's attention.
void psx_exit_note_failure();
// `status`, or 1 in place of 0 once a failure was noted.
int psx_exit_status(int status);
