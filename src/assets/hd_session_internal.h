#pragma once
// What the residency blob (hd_residency.cpp) needs of the session
// (hd_textures.cpp): its H pack and the VRAM it reads.

#include <cstdint>

struct HdTexturePack;

// The open H pack, null without a session or with a D-layout pack.
HdTexturePack* hd_session_h_pack();
// The bound VRAM (1024 x 512 words), null when none is bound.
const uint16_t* hd_session_vram();
