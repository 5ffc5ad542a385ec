/*
 * Splits a command text in one left-to-right pass, with one branch for blanks, each quoting form,
 * shell characters and plain characters. Quoted and unquoted pieces append to the same word until
 * a blank ends it. The quoting function goes the other way, turning one argument into shell text.
 */
#include "base/command_words.h"

namespace psx {

bool split_command_words(const std::string& text, std::vector<std::string>* words_out,
                         CommandSplitError* error, char* bad_char) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto fail = [&](CommandSplitError e, char c) {
    if (error) *error = e;
    if (bad_char) *bad_char = c;
    if (words_out) words_out->clear();
    return false;
  };
  while (i < n) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // Tested by flag rather than by word length, so a quoted empty argument survives: a '' b
      // gives three words.
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const std::size_t close = text.find('\'', i + 1);
      if (close == std::string::npos) return fail(CommandSplitError::unclosed_quote, c);
      // Appends without ending the word, so a'b c'd becomes the single word ab cd.
      word.append(text, i + 1, close - i - 1);
      i = close + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        const char d = text[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        // A backslash before any other character is kept as it is: "\n" yields a backslash and an
        // n.
        if (d == '\\' && i + 1 < n &&
            (text[i + 1] == '\\' || text[i + 1] == '"' || text[i + 1] == '$' || text[i + 1] == '`')) {
          word.push_back(text[i + 1]);
          i += 2;
          continue;
        }
        if (d == '$' || d == '`') return fail(CommandSplitError::needs_shell, d);
        word.push_back(d);
        ++i;
      }
      if (!closed) return fail(CommandSplitError::unclosed_quote, '"');
    } else if (c == '\\') {
      if (i + 1 >= n) return fail(CommandSplitError::lone_backslash, c);
      word.push_back(text[i + 1]);
      i += 2;
    } else if (c == '|' || c == '&' || c == ';' || c == '<' || c == '>' || c == '(' || c == ')' ||
               c == '`' || c == '$') {
      return fail(CommandSplitError::needs_shell, c);
    } else {
      word.push_back(c);
      ++i;
    }
  }
  // The last word has no blank after it to push it.
  if (in_word) words.push_back(std::move(word));
  if (error) *error = CommandSplitError::none;
  if (words_out) *words_out = std::move(words);
  return true;
}

std::string quote_shell_word(const std::string& word) {
  // An unquoted empty word would vanish from the command line.
  if (word.empty()) return "''";
  bool plain = true;
  for (char c : word) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' ||
                      c == '=' || c == '@' || c == '%';
    if (!safe) {
      plain = false;
      break;
    }
  }
  if (plain) return word;
  std::string out = "'";
  for (char c : word) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

}  // namespace psx
