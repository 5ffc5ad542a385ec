#pragma once
// Command lines without a shell: a command text is split into the words of
// an argument vector by the usual quoting rules, and anything that only a
// shell would give a meaning to is refused rather than passed on, so a
// command is run exactly as written and nothing in it can run a second
// command.
//
// Words are separated by blanks (space, tab, CR, LF). Single quotes keep
// everything up to the next single quote; double quotes keep everything up
// to the next unescaped double quote, with \\, \", \$ and \` escapes; a
// backslash outside quotes keeps the next character. An unquoted | & ; < >
// ( ) ` or $, or a $ or ` inside double quotes, is refused.

#include <string>
#include <vector>

namespace psx {

enum class CommandSplitError {
  none = 0,
  needs_shell,      // `bad_char` holds the character
  unclosed_quote,
  lone_backslash,   // a backslash ends the text
};

// Splits `text`; on failure returns false, leaves `words` empty and tells
// why (and which character) through the outputs (each may be null).
bool split_command_words(const std::string& text, std::vector<std::string>* words,
                         CommandSplitError* error, char* bad_char);

// One argument quoted for a POSIX shell, so that a shell would hand it to
// the command as one argument exactly as it is (for printed command lines).
std::string quote_shell_word(const std::string& word);

}  // namespace psx
