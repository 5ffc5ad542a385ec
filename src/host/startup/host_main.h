#pragma once
// Program entry: the whole start-up sequence of the kestralon executable, from
// the early answers (help, plugin audit) through the command line, the data
// folder, the game configuration and the player's settings to the hand-over
// to the launcher and the session. Returns the process exit status.

int kestralon_main(int argc, char** argv);

// The build identity: 64 lower-case hexadecimal digits fixed when the program
// is built.
const char* kestralon_build_identity();
