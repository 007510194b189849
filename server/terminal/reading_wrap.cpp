// Mail re-wrapped for a narrower screen (reading_wrap.h).
#include "server/terminal/reading_wrap.h"

#include <cctype>
#include <vector>

namespace server {

namespace {

// An empty line counts as blank too, so wrap_for_reading() may call front() on the lines that are
// not.
bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// " JS> hi" is quoted; "abcd>" is not, because the scan stops after three letters and finds 'd'
// instead of '>'.
bool quoted(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  const std::size_t start = i;
  while (i < line.size() && i - start < 3 && std::isalnum(static_cast<unsigned char>(line[i]))) ++i;
  return i < line.size() && line[i] == '>';
}

// In "A\r\nB" the LF lands at the head of the second piece and is trimmed there. The views point
// into text, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\r', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && line.front() == '\n') line.remove_prefix(1);
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// text broken into lines of at most columns at its spaces, each line ended with CR.
void break_into(std::string& out, std::string_view text, std::size_t columns) {
  while (text.size() > columns) {
    // The search includes the position just past the limit, so a word that fills the line exactly
    // stays whole: "hello world" at 5 columns is cut at index 5 into "hello" and "world".
    std::size_t cut = text.rfind(' ', columns);
    // When no space is found this wraps round to 0, and the branch below replaces it.
    std::size_t next = cut + 1;
    // A cut at 0 would give an empty line, so a space there is treated like no space.
    if (cut == std::string_view::npos || cut == 0) {
      cut = columns;   // one word longer than the line
      next = columns;
    }
    std::string_view head = text.substr(0, cut);
    while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
    out.append(head);
    out.push_back('\r');
    text.remove_prefix(next);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  out.append(text);
  out.push_back('\r');
}

}  // namespace

// At 10 columns, "the quick brown" CR "fox" is joined into one paragraph and comes back as "the
// quick" CR "brown fox".
std::string wrap_for_reading(std::string_view text, std::size_t columns) {
  if (columns == 0) return std::string(text);
  const std::vector<std::string_view> lines = split_lines(text);
  bool fits = true;
  for (std::string_view line : lines) fits = fits && line.size() <= columns;
  if (fits) return std::string(text);

  std::string out;
  std::string paragraph;
  // Has to run before any line that stands on its own, and once after the loop, or the collected
  // words would come out late or not at all.
  auto end_paragraph = [&] {
    if (paragraph.empty()) return;
    break_into(out, paragraph, columns);
    paragraph.clear();
  };
  for (std::string_view line : lines) {
    if (blank(line)) {
      end_paragraph();
      out.append(line);
      out.push_back('\r');
    } else if (quoted(line) || line.front() == ' ') {
      end_paragraph();
      std::string_view rest = line;
      while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
      break_into(out, rest, columns);
    } else {
      std::string_view words = line;
      while (!words.empty() && words.back() == ' ') words.remove_suffix(1);
      if (!paragraph.empty()) paragraph.push_back(' ');
      paragraph.append(words);
    }
  }
  end_paragraph();
  // break_into() ends every piece with CR; a text that left its last line open gets that last one
  // taken off.
  if (!text.empty() && text.back() != '\r' && text.back() != '\n' && !out.empty()) out.pop_back();
  return out;
}

}  // namespace server
