#pragma once
// Hands host input the window, run flags, folders and host actions it uses.
void host_install_input_link();
