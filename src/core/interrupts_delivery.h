#pragma once
// Interrupt delivery to compiled code.

// Non-zero while a guest exception handler runs.
int psx_get_in_exception();
