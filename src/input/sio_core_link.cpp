/*
 * Gives the core its serial-port entry points as one constant table of function pointers, filled
 * by position, so its order must match PsxSioLink.
 */
#include "input/sio_core_link.h"

#include "core/psx_links.h"
#include "input/sio.h"

namespace {
const PsxSioLink kLink = {sio_read,    sio_write,         sio_tick,
                          sio_advance, sio_cycles_to_irq, sio_card_handoff_on_imask,
                          sio_card_protocol_active, sio_get_seq, sio_quiet,
                          sio_read_stationary,      sio_reads_repeated};
}

void sio_core_link_install() { psx_link_install_sio(&kLink); }
