#include "menu/published_picture.h"

namespace psx_menu {
namespace {
// The host runs on the thread that initialised the program.
const std::thread::id s_main_thread = std::this_thread::get_id();
}  // namespace
bool on_main_thread() { return std::this_thread::get_id() == s_main_thread; }
}  // namespace psx_menu
