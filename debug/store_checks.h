#pragma once
// Whether any debug recorder looks at guest RAM stores now (the parity
// trace's watch or the card-data write watcher). The memory bus reads the
// flag through its debug link: while it is 0 every store may take the plain
// path, which calls neither recorder.

extern int g_debug_store_checks_live;
// Recomputes the flag; the recorders call it whenever their state changes.
void debug_store_checks_refresh();
