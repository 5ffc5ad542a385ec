#pragma once
// Hands the render pass's I/O read filter and store policy to the core.

void render_pass_core_link_install();
