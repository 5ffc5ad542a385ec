#pragma once
// The compiler back end of automatic overlay compilation: gcc or tcc.
//
// The requested back end (from the game configuration) can be overridden
// with PSX_OVERLAY_BACKEND ("gcc", "tcc", "auto-no-gcc" or "auto"; any other
// value is ignored); "auto" takes gcc when a gcc toolchain is available,
// else tcc, and "auto-no-gcc" always tcc.

inline constexpr int kOverlayBackendGcc = 1;
inline constexpr int kOverlayBackendAuto = 2;
inline constexpr int kOverlayBackendTcc = 3;
inline constexpr int kOverlayBackendAutoNoGcc = 4;

// The effective back end (kOverlayBackendGcc or kOverlayBackendTcc), kept as
// the active one; the decision is written into overlay_backend_last_msg.
int overlay_backend_resolve(const char* requested, int gcc_toolchain);
// "gcc", "tcc", "auto-no-gcc", or "auto" for any other type.
const char* overlay_backend_name(int type);
// The last resolved back end (0 before the first resolution).
int overlay_backend_active();
const char* overlay_backend_last_msg();
