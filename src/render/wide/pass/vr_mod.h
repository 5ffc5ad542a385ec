#pragma once
// The mod-facing OpenXR switches: enabling is refused while a VR frame is
// open or a render pass runs; otherwise the VR facade decides (this build
// has no back end and refuses every enable request).

int psx_mod_openxr_enable(int on);
void psx_mod_openxr_recenter();
