#pragma once
// The lockstep checkers of interpreted against compiled code: the block
// checker and the function checker, each with a record-only switch and a
// frame window, and their first divergence as JSON for the debug server.
// Neither checker runs yet: the switches are kept and the reports say that
// nothing was found.

// Record-only switch of the block checker and of the function checker.
void ls_set_record_only(int on);
void ls_func_set_record_only(int on);
// Frame window (first and last frame) of each checker.
void ls_set_window(int first_frame, int last_frame);
void ls_func_set_window(int first_frame, int last_frame);
// The checker's first divergence as one JSON object in buf (never more than
// size bytes, NUL included); returns the length written.
int ls_get_diverge_json(char* buf, int size);
int ls_get_func_json(char* buf, int size);
