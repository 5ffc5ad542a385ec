/*
 * Builds two constant tables of function pointers, one for the CD-ROM drive and one for the SPU,
 * and passes their addresses to the core.
 */
#include "cdrom/cdrom_core_link.h"

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_host.h"
#include "cdrom/spu.h"
#include "core/psx_links.h"

namespace {
const PsxCdromLink kCdromLink = {cdrom_read, cdrom_write, cdrom_advance, cdrom_cycles_to_irq,
                                 cdrom_load_in_progress};
const PsxSpuLink kSpuLink = {spu_read, spu_write, spu_ctrl_read};
}  // namespace

void cdrom_core_link_install() {
  psx_link_install_cdrom(&kCdromLink);
  psx_link_install_spu(&kSpuLink);
}
