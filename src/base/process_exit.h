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

// Runs the teardown (once in the process, whoever calls first), then exit().
[[noreturn]] void psx_exit(int status);
