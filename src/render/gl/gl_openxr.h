#pragma once
// The colour conversion a VR swapchain copy uses: a texture drawn over
// (0, 0, width, height) of the bound draw framebuffer, optionally upside
// down, with the present gamma applied and, for a linear swapchain, the sRGB
// encoding removed. Every GL state it touches is put back.

#include <cstdint>

// texture: a GL texture name. 1 when drawn, 0 when the program or the
// present vertex array is missing.
int openxr_color_draw(uint32_t texture, int width, int height, int flip, int linear, float gamma);

// At shutdown: the conversion program is deleted (with a context) and
// forgotten, so a new context builds its own.
void openxr_forget_gl(int have_context);

// Fills a VR swapchain image (`texture`, width x height, of the session's
// swapchain format) with one eye (0 left, 1 right) of the published stereo
// pair, right side up: a plain blit for an sRGB swapchain at gamma 1, else
// the colour conversion above. 1 when copied; 0 without a published eye or
// when the image cannot be drawn to.
int openxr_copy_eye(int eye, uint32_t texture, int width, int height);
// Fills a VR swapchain image with the flat picture last presented in the
// window (the native-surface rectangle): a blit for an sRGB swapchain, else
// the conversion (no gamma: the window picture carries it). 1 when copied
// without a GL error.
int openxr_copy_native(const void* unused, uint32_t texture, int width, int height);
namespace glr {
// The window rectangle (x, y, w, h) of the last presented picture.
extern int s_native_surface_rect[4];
// Native-surface mode: the flat window picture shown to the headset as a
// quad layer at a distance (metres) and width (metres), units per metre for
// the session. Pending: a picture was presented since the last VR frame.
extern int s_native_surface_enabled, s_native_surface_pending;
extern double s_native_surface_distance, s_native_surface_width, s_native_surface_units;
}  // namespace glr
// Stores the native-surface settings (the mod service checked them) and
// drops a pending picture.
void gl_renderer_openxr_native_surface_set(int enabled, double distance_m, double width_m, double units_per_meter);
int gl_renderer_openxr_native_surface_enabled();
// The buffer swap's VR step (window W x H): a picture presented since the
// last one, outside a render pass, inside the window, goes to the session as
// a quad frame of the native picture. The pending mark is dropped in every
// case.
void openxr_native_surface_frame(int W, int H);
// Draws the mod surfaces into an eye; 1 when there are none to draw.
int openxr_surface_draw(int eye);

#include "widescreen/vr_facade.h"
// The six vertices (clip x, y, z, w, then u, v) of a mod surface seen by
// eye `eye` of the given poses and fields of view (left, right, up, down
// angles); 0 when it is not drawn (inverted field of view, behind the eye or
// closer than 2 cm, or facing a viewer at its own place).
int openxr_surface_vertices(const PsxOpenxrSurface& s, const PsxOpenxrEyePose eyes[2], const float fov[2][4],
                            int eye, float out[36]);
// Draws up to two surfaces into the published stereo set's eye `eye`
// (blended over it); 0 without that eye or the surface program.
int openxr_surface_draw_list(int eye, const PsxOpenxrSurface* const* surfaces, int count,
                             const PsxOpenxrEyePose eyes[2], const float fov[2][4]);
