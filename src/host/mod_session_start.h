#pragma once
// The mod session start: every session begins from a clean slate of
// mod-owned host state, the plugins of the committed plan are activated and
// what they chose is applied. False refuses the start (the reason was
// printed).

#include <string>

bool begin_mod_session(bool netplay);
// The savestate content scope the last session start established ("invalid"
// when it could not), which the savestate set-up applies again.
const std::string& mod_session_content_scope();
