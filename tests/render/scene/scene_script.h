// The scene scripts the OpenGL and Vulkan back ends are compared with the
// software rasteriser by (glscene, vkscene): one line per operation-table
// call, run through whichever table the tool chose.
//
// Script lines (numbers decimal or 0x hex; # starts a comment):
//   fill X Y W H C                 copy SX SY DX DY W H
//   upload X Y W H SEED            words from a small generator seeded SEED
//   upload_fill X Y W H C          every word C
//   upload_ramp X Y W H            a smooth 15-bit ramp (red with x, green with y)
//   poke X Y C                     read X Y (prints "read X Y C")
//   semi ENABLED MODE              mask SET CHECK
//   window WORD                    mod R G B RAW
//   area X1 Y1 X2 Y2               offset X Y
//   dither ON                      filter MODE
//   flat_tri X0 Y0 X1 Y1 X2 Y2 C   gouraud_tri X0 Y0 C0 X1 Y1 C1 X2 Y2 C2
//   tex_tri X0 Y0 U0 V0 X1 Y1 U1 V1 X2 Y2 U2 V2 CX CY PAGE
//   shaded_tex_tri X0 Y0 U0 V0 C0 X1 Y1 U1 V1 C1 X2 Y2 U2 V2 C2 CX CY PAGE RAW
//   flat_rect X Y W H C            tex_rect X Y W H U V CX CY PAGE
//   tex_rect_scaled X Y W H U0 V0 U1 V1 CX CY PAGE
//   line X0 Y0 X1 Y1 C             shaded_line X0 Y0 C0 X1 Y1 C1
//   checkpoint                     the VRAM as it is now goes to OUT.pre
//                                  (what is drawn after it is the drawn region)
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct RendererBackend;

// Runs the script at `path` through `table`. `checkpoint` is called at each
// checkpoint line and answers whether it could write the VRAM. Returns 0,
// or 2 (with a message on stderr naming `tool`, the file and the line) when
// the script cannot be read or a line is wrong.
int scene_script_run(const char* tool, const std::string& path, const RendererBackend& table,
                     const std::function<bool()>& checkpoint);

// Writes 1024 x 512 VRAM words to `path`, little-endian; false on failure.
bool scene_write_vram(const std::string& path, const uint16_t* words);
