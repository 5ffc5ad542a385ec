/*
 * Gathers the menu-side functions in one constant table and hands host input its address, so input
 * reaches them through pointers.
 */
#include "menu/menu_core_link.h"

#include "input/input_links.h"
#include "menu/host_osd.h"
#include "menu/psx_disc_tray.h"
#include "menu/psx_runtime_menu.h"
#include "menu/psx_savestate_menu.h"

namespace {

// Filled by position: entries must follow the field order of InputMenuLink, as two with the same
// signature could swap unnoticed.
const InputMenuLink kInputLink = {host_osd_push,
                                  host_volume_adjust,
                                  psx_disc_tray_cycle,
                                  savestate_menu_open,
                                  savestate_menu_toggle,
                                  savestate_submit_slot,
                                  savestate_input_guard_active,
                                  psx_runtime_menu_open,
                                  psx_runtime_menu_is_open};

}  // namespace

void menu_core_link_install() { input_link_install_menu(&kInputLink); }
