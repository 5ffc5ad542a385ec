#pragma once
// Text formatting that is safe inside a signal handler: no allocation, no
// locks, no locale. The crash reports are built with it because they are
// written from the crash-signal handler as well as from ordinary code.
//
// A subset of printf: flags '-' and '0', a field width, the length modifiers
// h, hh, l, ll and z, and the conversions d, i, u, x, X, s, c and %%.
// Precision and '*' are not supported (the conversion is written literally).

#include <cstdarg>
#include <cstddef>

namespace psx {

// Like vsnprintf: writes at most size - 1 characters and a terminator (when
// size > 0) and returns the length the whole text would have.
std::size_t sig_vsnprintf(char* buf, std::size_t size, const char* format, va_list args);
std::size_t sig_snprintf(char* buf, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace psx
