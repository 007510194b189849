// The full-screen editor: editing keys, capacity, save and abandon.
#include <gtest/gtest.h>

#include "server/screen_editor.h"

namespace {

using server::ScreenEditor;

// Feeds raw terminal bytes to a ScreenEditor and checks the text, the outcome and the screen
// output that come back. Each table case gets a fresh editor with the cursor on the first
// character, so keys have to move it before they can edit elsewhere. Lines end in a bare CR, which
// text() adds to a last line that was typed without one.
struct Case {
  const char* name;
  const char* start;
  std::string keys;
  const char* want;
};

TEST(ScreenEditor, EditsWithTheKeysATerminalSends) {
  const Case cases[] = {
      {"typing into an empty text", "", "abc", "abc\r"},
      {"Enter splits the line at the cursor", "hello world\r", "\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\r", "hello\r world\r"},
      {"CR LF and CR NUL are one Enter", "", std::string("a\r\nb\r\0c", 7), "a\rb\rc\r"},
      {"Backspace at a line start joins it to the one above", "ab\rcd\r", "\x1b[B\x7f", "abcd\r"},
      {"Delete removes the character under the cursor", "abc\r", "\x1b[3~", "bc\r"},
      {"Ctrl-D at a line end joins the next line", "ab\rcd\r", "\x1b[F\x04", "abcd\r"},
      {"Home and End move within the line", "mid\r", "\x1b[F!\x1b[H>", ">mid!\r"},
      {"ESC O keys move too", "ab\r", "\x1bOCX", "aXb\r"},
      {"up and down keep within the text", "one\rtwo\r", "\x1b[A\x1b[A\x1b[B\x1b[B\x1b[B\x1b[F+", "one\rtwo+\r"},
      {"left at a line start goes to the end of the line above", "ab\rcd\r", "\x1b[B\x1b[D+", "ab+\rcd\r"},
      {"trailing empty lines are dropped", "text\r", "\x1b[F\r\r\r", "text\r"},
      {"LF in the starting text is dropped", "a\r\nb\r\n", "", "a\rb\r"},
  };
  for (const Case& c : cases) {
    // The capacity of 200 is far above what these cases need, so no key is refused for lack of
    // room.
    ScreenEditor e(c.start, 200, 80, 24);
    std::string screen;
    EXPECT_EQ(e.feed(c.keys, &screen), ScreenEditor::Outcome::kEditing) << c.name;
    EXPECT_EQ(e.text(), c.want) << c.name;
  }
}

TEST(ScreenEditor, KeysSplitAcrossReadsActTheSame) {
  // Traced: "ab", left onto the b, c gives "acb", Delete takes the b, Enter and d open a second
  // line.
  const std::string keys = "ab\x1b[Dc\x1b[3~\rd";
  ScreenEditor whole("", 100, 80, 24);
  std::string s;
  whole.feed(keys, &s);
  ScreenEditor bytewise("", 100, 80, 24);
  // One byte per call cuts every escape sequence apart, so the editor has to remember a half-read
  // one between calls.
  for (char k : keys) bytewise.feed(std::string(1, k), &s);
  EXPECT_EQ(bytewise.text(), whole.text());
  EXPECT_EQ(whole.text(), "ac\rd\r");
}

TEST(ScreenEditor, RefusesWhatWouldNotFitWithABell) {
  ScreenEditor e("", 6, 80, 24);   // 5 bytes of text, the terminator is the sixth
  std::string screen;
  e.feed("abcd", &screen);         // "abcd" plus its CR: 5 bytes
  screen.clear();
  // With its CR, a fifth letter would make 6 bytes, one over the limit.
  e.feed("e\r", &screen);
  EXPECT_NE(screen.find('\a'), std::string::npos);
  EXPECT_EQ(e.text(), "abcd\r");
  EXPECT_LE(e.text().size(), 5u);
}

TEST(ScreenEditor, SavesOrAbandonsAndShowsItsKeys) {
  ScreenEditor e("old\r", 100, 80, 24);
  EXPECT_NE(e.redraw().find("Ctrl-Z save"), std::string::npos);
  EXPECT_NE(e.redraw().find("Ctrl-A abandon"), std::string::npos);
  std::string screen;
  // Ctrl-Z ends the edit at once: the bytes behind it in the same call do not reach the text.
  EXPECT_EQ(e.feed("x\x1a" "ignored", &screen), ScreenEditor::Outcome::kSaved);
  EXPECT_EQ(e.text(), "xold\r");
  ScreenEditor a("old\r", 100, 80, 24);
  EXPECT_EQ(a.feed("zzz\x01", &screen), ScreenEditor::Outcome::kAbandoned);
}

TEST(ScreenEditor, TheScreenFollowsTheCursorDownALongText) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "line " + std::to_string(i) + "\r";
  ScreenEditor e(text, 4000, 80, 10);
  std::string screen;
  for (int i = 0; i < 40; ++i) e.feed("\x1b[B", &screen);
  screen.clear();
  e.feed("\x1b[B", &screen);
  EXPECT_NE(screen.find("line 41"), std::string::npos);
  EXPECT_EQ(screen.find("line 0\r"), std::string::npos);
}

}  // namespace
