#include "widescreen/render_pass_core_link.h"

#include "core/psx_links.h"
#include "widescreen/render_pass.h"

namespace {
const PsxRenderPassLink kLink = {render_pass_mmio_read_allowed, render_pass_store_to};
}

void render_pass_core_link_install() { psx_link_install_render_pass(&kLink); }
