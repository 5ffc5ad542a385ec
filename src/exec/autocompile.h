#pragma once
// Automatic overlay compilation, as the run report and the debug server read
// it.

// The degraded reason; null when the compiler is not degraded.
const char* autocompile_degraded_reason();
