#pragma once
// The start-up overlay worker: one thread that prepares the overlay cache, the
// compile tier and the overlay loader while the launcher runs. Start-up starts
// it when the game configuration enables the overlay cache and joins it before
// anything reads what it prepares.

#include <exception>
#include <functional>

#include "host/startup_state.h"

// The worker's work for the configuration's overlay values.
void host_overlay_worker_body(const StartupGameValues& game);

// Starts the worker thread running `body` (timed as the overlay_worker launch
// stage). Nothing happens while a worker is already running.
void host_overlay_worker_start(std::function<void()> body);
bool host_overlay_worker_running();
// Joins the worker (timed as the overlay_join stage) and returns the exception
// it stored, or null when it ended without a failure or none was running.
std::exception_ptr host_overlay_worker_join();
