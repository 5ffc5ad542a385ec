#pragma once
// The software rasteriser's operation table and the counters the GPU reads.

#include "gpu/gpu_render.h"

// The software back end ("software"): the table current at program load and
// the fallback of gr_set_backend.
extern const RendererBackend SW_BACKEND;
// Triangles drawn perspective-correct.
int sw_perspective_triangle_count();
