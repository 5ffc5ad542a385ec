// What every batch flush shares: the count of the place that asked for it,
// the bloom-class marking after a batch's colour draw, and the hand-over of
// the batch's vertices to the other surfaces that mirror VRAM.
#include "render/gl/gl_internal.h"

namespace glr {

BatchSite s_batch_sites[256];

void count_site(int site, int flat) {
  BatchSite* half = s_batch_sites + (flat ? 128 : 0);
  int slot = site & 127;
  for (int probe = 0; probe < 128; ++probe, slot = (slot + 1) & 127) {
    if (half[slot].site == site) {
      ++half[slot].count;
      return;
    }
    if (half[slot].site == 0) {
      half[slot].site = site;
      half[slot].count = 1;
      return;
    }
  }
}

void flush_flat_at(int site) {
  if (!s_fb_n) return;
  count_site(site, 1);
  flush_flat_batch_impl();
}

void flush_tex_at(int site) {
  if (!s_tb_n) return;
  count_site(site, 0);
  flush_tex_batch_impl();
}

void flush_batches(int flat_site, int tex_site) {
  flush_flat_at(flat_site);
  flush_tex_at(tex_site);
}

// Bloom-class marking writes stencil bit 1 under 3D and additive primitives
// for the post effects that read the bloom mask; it runs after a batch's
// colour draw while s_bcls_on is set (the post-effect chain wants a mask).
void bcls_begin(int textured, int additive) {
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  cap_disable(GL_BLEND);
  cap_enable(GL_STENCIL_TEST);
  glStencilMask(2);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  if (!textured) p_glUniform1i(s_geo_uBadd, additive);
}

void bcls_end_geo(int semi, int mask_set, int mask_check) {
  p_glUniform1i(s_geo_uBcls, 0);
  p_glUniform1i(s_geo_uBadd, 0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (semi < 0)
    cap_disable(GL_BLEND);
  else
    apply_psx_blend(semi);
  mask_stencil_ex(mask_set, mask_check);
}

}  // namespace glr
