#pragma once
// Chat word filter (masks listed words in incoming chat lines) and the
// chat report message builder.
#include <cstddef>

// Masks every listed word in the UTF-8 text (NUL-terminated within
// `capacity`): each character of a match becomes '*'. The number of
// matches; the buffer is rewritten only when it is above 0. Fails open:
// invalid UTF-8 or a text of more than 1,024 characters is left as it was.
int znet_chat_filter_apply(char* text, size_t capacity);
// Copies `src` (cut to capacity - 1 bytes) into `dst` and filters the copy.
int znet_chat_filter_copy(const char* src, char* dst, size_t capacity);
bool znet_chat_filter_enabled();
int znet_chat_filter_word_count();
// Replaces the loaded list by `text` (one entry a line, '~' for substring
// entries), as the built-in list is read (null: the built-in list again);
// ZNET_CHAT_FILTER is read again.
// For tests and tools that bring their own list.
void znet_chat_filter_load_words(const char* text);

struct ChatReportContext {
  const char* game;
  const char* game_version;
  const char* platform;
  const char* server;
  const char* lobby;
  const char* scope;
};

// The `chat_report` lobby message into `out`: its length, or 0 when it
// cannot be built (no id, too small a buffer).
int znet_chat_report_build(char* out, size_t capacity, const char* const* ids, int count, const char* reason,
                           const char* note, const ChatReportContext* context);
