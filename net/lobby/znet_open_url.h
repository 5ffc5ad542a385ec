#pragma once
// Opens a web address in the user's browser through the desktop's URL
// opener programs, detached from this program.

// 1 when an opener was started and did not report failure within two
// seconds, 0 otherwise (only http:// and https:// addresses are opened).
int znet_open_url(const char* url);
