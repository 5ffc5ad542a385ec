#pragma once
// Host input as the session sets it up and shuts it down and the host frame
// drives it: the player seats, the mapping and binds files, the per-frame
// sampling and the event pump.

#include "input/host_events.h"
#include "input/host_seats.h"
#include "input/input_mapping.h"
#include "input/pad_sampling.h"
