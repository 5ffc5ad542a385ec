/*
 * Gives callers the KESTRALON_BUILD_IDENTITY value through a plain function call.
 */
#include "host/build_identity.h"
#include "host/startup/host_main.h"

const char* kestralon_build_identity() { return KESTRALON_BUILD_IDENTITY; }
