#pragma once
// The runtime menu drawn with Dear ImGui inside an ImGui frame the caller has
// begun, and the OpenGL 3 renderer side of ImGui behind this library (the
// SDL platform side is in the SDL layer). The mouse, touch and text entry act
// on the model directly; keyboard and gamepad navigation arrive as the
// model's input codes, so the menu window takes no ImGui navigation except
// while a text field is edited.

struct ZelvarRuntimeUi;

// Draws the open menu and then the toast; with the menu closed only the
// toast when one is set. Nothing without a model, without a current ImGui
// context or when the display size is not positive. Runs under the caller's
// lock on the model.
void zelvar_runtime_ui_render_imgui(ZelvarRuntimeUi* ui);

// Builds the current context's font at 18 x `scale` pixels and sets the
// global font scale to 1 / `scale`, so text stays sharp on dense displays
// (ImGui 1.86 has no rasterizer density). Rebuilds the OpenGL font texture
// when the renderer side is running.
void runtime_ui_imgui_build_fonts(float scale);

// The OpenGL 3 renderer side for the current ImGui context and OpenGL
// context ("#version 330 core" shaders); false when it could not start.
bool runtime_ui_imgui_gl_init();
void runtime_ui_imgui_gl_shutdown();
void runtime_ui_imgui_gl_new_frame();
// Draws ImGui's draw data of the finished frame into the bound framebuffer.
void runtime_ui_imgui_gl_render();
// Recreates the OpenGL font texture from the current context's atlas (after
// the caller rebuilt its fonts).
void runtime_ui_imgui_gl_rebuild_fonts_texture();
// Clears the bound framebuffer (viewport w x h) to the colour.
void runtime_ui_imgui_gl_clear(int w, int h, float r, float g, float b, float a);
