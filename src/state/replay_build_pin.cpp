// The pin is kept in a unit of its own: it changes with every revision, and
// only this unit is rebuilt for it.
#include "state/build_pin.h"

const char* replay_build_pin_raw() { return KESTRALON_BUILD_PIN; }
