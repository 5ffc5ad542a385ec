#pragma once
// SDL key codes and scancodes the host menus read (SDL's own values).
#include <cstdint>

namespace menu_keys {
constexpr int32_t kBackspace = 8, kTab = 9, kReturn = 13, kEscape = 27, kSpace = 32, kDelete = 127;
constexpr int32_t kMinus = '-', kEquals = '=', kE = 'e', kL = 'l', kS = 's';
constexpr int32_t kF1 = 0x4000003A, kF2 = 0x4000003B, kF10 = 0x40000043;
constexpr int32_t kRight = 0x4000004F, kLeft = 0x40000050, kDown = 0x40000051, kUp = 0x40000052;
constexpr int32_t kKpEnter = 0x40000058;
// Scancodes.
constexpr int kScL = 15, kScReturn = 40, kScEscape = 41, kScBackspace = 42, kScSpace = 44;
constexpr int kScRight = 79, kScLeft = 80, kScDown = 81, kScUp = 82, kScKpEnter = 88;
// Modifier bits.
constexpr uint16_t kModShift = 0x0003, kModCtrl = 0x00C0;
// Pad word bits (active low) in the console's order.
constexpr uint16_t kPadSelect = 0x0001, kPadR3 = 0x0004, kPadUp = 0x0010, kPadRight = 0x0020,
                   kPadDown = 0x0040, kPadLeft = 0x0080, kPadL1 = 0x0400, kPadR1 = 0x0800,
                   kPadTriangle = 0x1000, kPadCircle = 0x2000, kPadCross = 0x4000, kPadSquare = 0x8000;
}  // namespace menu_keys
