// Input: each channel's last line, split into words in place, and read as command
// characters.
//
// Guarantees:
//  - host_input() is the channel's line buffer (input_length + 1 bytes). Parsing puts a
//    NUL after every word; host_restore_input turns exactly those NULs back into the
//    spaces they were, so a word pointer then reaches to the end of the line. Restoring
//    a line with no words changes nothing (an emptied line stays empty).
//  - The command cursor starts at the beginning of each new line. Command characters are
//    read across words: host_begin_commands joins the words back first.
//  - The rating counts the refused words of the settings that occur in the line as whole
//    words (letters and digits bounded by anything else), without regard to case; every
//    occurrence counts.
//  - The length and the rating describe the line as typed, or the empty line once its
//    first byte is NUL (an interrupt empties the line in place): a line as typed never
//    starts with a NUL, since parsing keeps leading spaces.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "host/host_core_internal.h"

namespace host::core {

namespace {

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

void parse(Channel& ch) {
  char* line = ch.input.data();
  ch.joined.assign(line);
  ch.words.clear();
  char* p = line;
  while (*p != '\0') {
    while (*p == ' ') *p++ = '\0';
    if (*p == '\0') break;
    ch.words.push_back(p);
    while (*p != '\0' && *p != ' ') ++p;
  }
  // Leading spaces stay: a NUL there would empty the line instead of splitting it.
  for (std::size_t i = 0; i < ch.joined.size() && ch.joined[i] == ' '; ++i) line[i] = ' ';
  ch.word_count = static_cast<int16_t>(ch.words.size());
  ch.words.push_back(nullptr);
  if (ch.word_count == 0) ch.words[0] = line;
}

void restore(Channel& ch) {
  if (ch.word_count <= 0 || ch.input.empty()) return;
  char* line = ch.input.data();
  const std::size_t n = std::min(ch.joined.size(), ch.input.size() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (line[i] == '\0' && ch.joined[i] == ' ') line[i] = ' ';
  }
}

// The line the length and the rating describe.
std::string_view described_line(const Channel& ch) {
  if (ch.input.empty() || ch.input[0] == '\0') return {};
  return ch.typed;
}

}  // namespace

void prepare_input(Channel& ch) {
  const std::size_t size = static_cast<std::size_t>(std::max(core().settings.input_length, 1)) + 1;
  if (ch.input.size() != size) ch.input.assign(size, '\0');
  if (ch.words.empty()) ch.words.assign(1, ch.input.data());
  if (ch.cursor == nullptr) ch.cursor = ch.input.data();
}

void set_input_line(Channel& ch, std::string_view line) {
  prepare_input(ch);
  const std::size_t n = std::min(line.size(), ch.input.size() - 1);
  std::memcpy(ch.input.data(), line.data(), n);
  ch.input[n] = '\0';
  ch.typed.assign(ch.input.data(), n);
  parse(ch);
  ch.cursor = ch.input.data();
}

}  // namespace host::core

using host::core::Channel;
using host::core::current_channel;

char* host_input() {
  Channel& ch = current_channel();
  host::core::prepare_input(ch);
  return ch.input.data();
}

int16_t& host_word_count() { return current_channel().word_count; }

char** host_words() {
  Channel& ch = current_channel();
  host::core::prepare_input(ch);
  return ch.words.data();
}

char*& host_command_cursor() {
  Channel& ch = current_channel();
  host::core::prepare_input(ch);
  return ch.cursor;
}

uint16_t host_input_length() {
  return static_cast<uint16_t>(host::core::described_line(current_channel()).size());
}

int16_t host_input_rating() {
  const std::string_view line = host::core::described_line(current_channel());
  int count = 0;
  for (const std::string& word : host::core::core().settings.refused_words) {
    if (word.empty()) continue;
    for (std::size_t at = 0; at + word.size() <= line.size(); ++at) {
      if (at > 0 && host::core::is_word_char(line[at - 1])) continue;
      const std::size_t end = at + word.size();
      if (end < line.size() && host::core::is_word_char(line[end])) continue;
      bool same = true;
      for (std::size_t k = 0; k < word.size() && same; ++k) {
        same = std::toupper(static_cast<unsigned char>(line[at + k])) ==
               std::toupper(static_cast<unsigned char>(word[k]));
      }
      if (same) ++count;
    }
  }
  return static_cast<int16_t>(std::min(count, 32767));
}

void host_restore_input() { host::core::restore(current_channel()); }

void host_parse_input() {
  Channel& ch = current_channel();
  host::core::prepare_input(ch);
  host::core::parse(ch);
}

void host_begin_commands() {
  Channel& ch = current_channel();
  host::core::prepare_input(ch);
  host::core::restore(ch);
  char* begin = ch.input.data();
  char* end = begin + std::strlen(begin);
  if (ch.cursor < begin || ch.cursor > end) ch.cursor = end;
}

char host_next_command_char() {
  char*& cursor = host_command_cursor();
  while (*cursor == ' ') ++cursor;
  if (*cursor == '\0') return 0;
  const char c = *cursor++;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

char* host_rest_of_commands() {
  char*& cursor = host_command_cursor();
  while (*cursor == ' ') ++cursor;
  char* rest = cursor;
  cursor += std::strlen(cursor);
  return rest;
}

int16_t host_commands_done() {
  char* p = host_command_cursor();
  while (*p == ' ') ++p;
  return *p == '\0' ? 1 : 0;
}

void host_discard_input(int16_t channel) {
  host::core::clear_lines(channel);
}
