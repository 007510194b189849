// Colour markup: the token table and the one scanner that renders and checks texts.
#include "host/colour_markup.h"

#include <cctype>

namespace host {

namespace {

struct Token {
  std::string_view name;
  std::string_view sgr;   // parameters of ESC [ ... m
};

// A name added here must be at most 12 characters, all lowercase letters or "/", or token_length
// will never match it.
constexpr Token kTokens[] = {
    {"/", "0"},          {"bold", "1"},       {"underline", "4"}, {"reverse", "7"},
    {"black", "30"},     {"red", "31"},       {"green", "32"},    {"yellow", "33"},
    {"blue", "34"},      {"magenta", "35"},   {"cyan", "36"},     {"white", "37"},
    {"key", "1;33"},     {"prompt", "1;36"},  {"error", "1;31"},  {"title", "1"},
};

const Token* find_token(std::string_view name) {
  for (const Token& t : kTokens) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// The length of a token-shaped "{word}" at text[at] ("{" then letters or "/", then "}"),
// or 0 when none starts there.
std::size_t token_length(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  // The cap of 12 characters keeps the scan short when a brace opens a long run of letters.
  while (i < text.size() && i - at <= 12 &&
         (std::islower(static_cast<unsigned char>(text[i])) || text[i] == '/')) {
    ++i;
  }
  // Refuses an empty word, a text that ends before the brace closes, and any other character in
  // the word. For "{key}" at 0, i stops at 4 and the result is 5, both braces counted.
  if (i == at + 1 || i >= text.size() || text[i] != '}') return 0;
  return i - at + 1;
}

}  // namespace

void append_markup(std::string& out, std::string_view marked, bool colour) {
  for (std::size_t i = 0; i < marked.size(); ++i) {
    const char ch = marked[i];
    if (ch != '{') {
      // The text up to the next brace goes in at once.
      const std::size_t brace = marked.find('{', i);
      const std::size_t end = brace == std::string_view::npos ? marked.size() : brace;
      out.append(marked.substr(i, end - i));
      // One short of the brace, because the loop's own increment then lands on it.
      i = end - 1;
      continue;
    }
    // Tested before the token, so "{{key}" prints "{key}" and is not taken as markup.
    if (i + 1 < marked.size() && marked[i + 1] == '{') {
      out.push_back('{');
      ++i;
      continue;
    }
    const std::size_t length = token_length(marked, i);
    const Token* token = length > 0 ? find_token(marked.substr(i + 1, length - 2)) : nullptr;
    // Only the brace is printed here; the rest of the unknown word follows as ordinary text on the
    // next pass.
    if (token == nullptr) {
      out.push_back(ch);
      continue;
    }
    if (colour) {
      out += "\x1b[";
      out += token->sgr;
      out += 'm';
    }
    i += length - 1;
  }
}

std::string render_markup(std::string_view marked, bool colour) {
  std::string out;
  // A first estimate only: with colour the result can be longer, as "{/}" is 3 characters and its
  // sequence 4.
  out.reserve(marked.size());
  append_markup(out, marked, colour);
  return out;
}

std::string escape_markup(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (char ch : data) {
    out.push_back(ch);
    if (ch == '{') out.push_back('{');
  }
  return out;
}

// Stops at the first unknown token. error may be null, and it is left untouched when the text
// passes.
bool check_markup(std::string_view text, std::string* error) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') continue;
    if (i + 1 < text.size() && text[i + 1] == '{') {
      ++i;
      continue;
    }
    const std::size_t length = token_length(text, i);
    // A length of 0 is a brace that rendering prints as it is, such as "{Key}" with its capital,
    // so it is no error.
    if (length == 0 || find_token(text.substr(i + 1, length - 2)) != nullptr) continue;
    std::string known;
    for (const Token& t : kTokens) known += (known.empty() ? "{" : " {") + std::string(t.name) + "}";
    if (error) {
      *error = "unknown markup \"" + std::string(text.substr(i, length)) + "\" (known: " + known +
               "; {{ prints a brace)";
    }
    return false;
  }
  return true;
}

}  // namespace host
