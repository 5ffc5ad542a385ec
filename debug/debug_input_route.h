#pragma once
// The debug server's input route player, as the rest of the program sees it.

// 1 once the loaded input route has been played to its end.
int debug_server_input_route_consumed();
