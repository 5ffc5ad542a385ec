#pragma once
// Installs the debug server's tables for save states, input routes and the
// built-in plugins (done once when the program is loaded; again after a test
// put the absent tables back).
void debug_state_link_install();
