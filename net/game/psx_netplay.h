#pragma once
// The netplay driver's status and traffic pump, as the device service uses
// them.

// Non-zero while a netplay session is started and open.
int psx_netplay_active();
// Moves netplay traffic; nothing without a running session.
void psx_netplay_pump();
// The guest address of the last good basic block recorded by rollback.
unsigned psx_netplay_rb_sticky_bb_pc();
