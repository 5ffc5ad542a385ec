#pragma once
// Netplay diagnostics: the JSON-lines link log (PSX_NET_DIAG), written when
// due by the pump and by admission. (The link line and the admission wait
// text are in netplay_session.h, the Start traces in psx_pad_io.h, the CD
// bisection in netplay_cd_bisect.h.)

// Writes the link log's next record when one is due.
void psx_netplay_diag_tick();
// The link log's file of this data folder ("<data>/saves/netplay/net_diag.jsonl").
const char* psx_netplay_diag_path();
