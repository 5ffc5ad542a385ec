#pragma once
// Netplay as the input tests see it: never active unless a test says so.
namespace fake_netplay {
void set_active(bool active);
}
