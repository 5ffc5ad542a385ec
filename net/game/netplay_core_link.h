#pragma once
// Hands the netplay driver's status and pump to the core, the CD bisection
// window and simulation tick to the CD-ROM drive, the self-check and the
// start trace to host input, and rollback's last good block to the GPU.

void netplay_core_link_install();
