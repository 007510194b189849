// The full-screen editor: editing keys, capacity, save and abandon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/terminal/screen_editor.h"

namespace {

using server::ScreenEditor;

// Shared by two tests. The keys are a std::string so that a case can hold the NUL of a CR NUL
// pair; the wanted text has a CR after its last line even where the starting text was empty.
struct Case {
  const char* name;
  const char* start;
  std::string keys;
  const char* want;
};

TEST(ScreenEditor, EditsWithTheKeysATerminalSends) {
  // The cursor starts at the first character of the text, which the keys build on: five Rights in
  // "hello world" stop before the space, and one Down reaches the start of "cd". In the up and
  // down case the extra moves stop at the first and last line, so End and "+" land on "two".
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
    // The capacity of 200 bytes is well above what these cases need, so no key is refused for lack
    // of room.
    ScreenEditor e(c.start, 200, 80, 24);
    std::string screen;
    EXPECT_EQ(e.feed(c.keys, &screen), ScreenEditor::Outcome::kEditing) << c.name;
    EXPECT_EQ(e.text(), c.want) << c.name;
  }
}

TEST(ScreenEditor, KeysSplitAcrossReadsActTheSame) {
  const std::string keys = "ab\x1b[Dc\x1b[3~\rd";
  ScreenEditor whole("", 100, 80, 24);
  std::string s;
  whole.feed(keys, &s);
  ScreenEditor bytewise("", 100, 80, 24);
  // The editor has to remember a half-received escape sequence between calls, since here Esc, "["
  // and the final byte arrive separately.
  for (char k : keys) bytewise.feed(std::string(1, k), &s);
  EXPECT_EQ(bytewise.text(), whole.text());
  // Left puts the cursor between a and b, c goes in there, Delete takes the b, and Enter and d
  // make the second line. Checking the result itself keeps two equally wrong editors from passing.
  EXPECT_EQ(whole.text(), "ac\rd\r");
}

TEST(ScreenEditor, RefusesWhatWouldNotFitWithABell) {
  ScreenEditor e("", 6, 80, 24);   // 5 bytes of text, the terminator is the sixth
  std::string screen;
  e.feed("abcd", &screen);         // "abcd" plus its CR: 5 bytes
  // Cleared so that the bell found below can only come from the keys that no longer fit.
  screen.clear();
  e.feed("e\r", &screen);
  EXPECT_NE(screen.find('\a'), std::string::npos);
  EXPECT_EQ(e.text(), "abcd\r");
  EXPECT_LE(e.text().size(), 5u);
}

// What the line editor leaves: a text that fills the room without a last CR.
TEST(ScreenEditor, AFullTextWithoutItsLastCrIsSavedWithinItsCapacity) {
  // Both texts are 255 bytes, the second as 100 + 1 + 154. With the terminator that fills 256
  // exactly, so adding the usual last CR would go over.
  const std::string full(255, 'a');
  const std::string lines = std::string(100, 'b') + "\r" + std::string(154, 'c');
  for (const std::string& start : {full, lines}) {
    ScreenEditor e(start, 256, 80, 24);
    EXPECT_FALSE(e.cut());
    std::string screen;
    ASSERT_EQ(e.feed("x\x1a", &screen), ScreenEditor::Outcome::kSaved);   // no room for the x
    EXPECT_EQ(e.text(), start);
    // store() is told of 256 bytes although the buffer has 257. Reading the buffer back as a C
    // string needs the terminator to be written, and the guard byte shows that nothing went past
    // the capacity.
    std::vector<char> buffer(257, '#');   // the capacity, and one guard byte
    e.store({buffer.data(), 256});
    EXPECT_EQ(std::string(buffer.data()), start);
    EXPECT_EQ(buffer[256], '#');
  }
}

TEST(ScreenEditor, AStartingTextLongerThanItsCapacityIsCutAndSaysSo) {
  // A capacity of 10 leaves 9 bytes of text beside the terminator, so "jkl" goes. A CR counts as a
  // byte too: "abcd", CR and "efgh" make 9 below. Exactly 9 letters without a last CR still fit
  // and are not reported as cut.
  ScreenEditor e("abcdefghijkl", 10, 80, 24);
  EXPECT_TRUE(e.cut());
  EXPECT_EQ(e.text(), "abcdefghi");
  EXPECT_NE(e.redraw().find("cut to fit"), std::string::npos);
  ScreenEditor lines("abcd\refghijkl\r", 10, 80, 24);
  EXPECT_TRUE(lines.cut());
  EXPECT_EQ(lines.text(), "abcd\refgh");
  ScreenEditor fits("abcdefghi", 10, 80, 24);
  EXPECT_FALSE(fits.cut());
  EXPECT_EQ(fits.redraw().find("cut to fit"), std::string::npos);
}

TEST(ScreenEditor, AnUnfinishedEscapeSequenceEndsAndItsLastByteKeepsItsMeaning) {
  // The byte that breaks a sequence off is handled as if typed alone: Enter splits, DEL erases the
  // b, a new Esc starts a key that moves right. The overlong key differs, as it is dropped through
  // its final C: had the cursor moved, the x would give "axb".
  const Case cases[] = {
      {"a stray Esc before Enter", "ab\r", "\x1b[F\x1b\rc", "ab\rc\r"},
      {"a broken key before Backspace", "ab\r", "\x1b[F\x1b[1\x7f", "a\r"},
      {"a broken key before a second key", "ab\r", "\x1b[\x1b[CX", "aXb\r"},
      {"a stray Esc before a letter keeps the letter", "ab\r", "\x1bxy", "xyab\r"},
      {"an overlong key does nothing", "ab\r", "\x1b[" + std::string(40, '0') + "Cx", "xab\r"},
  };
  for (const Case& c : cases) {
    ScreenEditor e(c.start, 200, 80, 24);
    std::string screen;
    EXPECT_EQ(e.feed(c.keys, &screen), ScreenEditor::Outcome::kEditing) << c.name;
    EXPECT_EQ(e.text(), c.want) << c.name;
  }
  ScreenEditor e("text\r", 200, 80, 24);
  std::string screen;
  // Ctrl-Z must save even in the middle of a broken key, or the user's save would be lost.
  EXPECT_EQ(e.feed("\x1b[1\x1a", &screen), ScreenEditor::Outcome::kSaved);
}

TEST(ScreenEditor, AnEscapeSequenceHoldsNoMoreThanItsBoundWhateverIsTyped) {
  ScreenEditor e("ab\r", 200, 80, 24);
  std::string screen;
  e.feed("\x1b[", &screen);
  const std::string zeros(1 << 20, '0');
  // Eight feeds of 1 MiB go into one sequence that never ends. The C then closes it without moving
  // the cursor, so x lands before "ab".
  for (int i = 0; i < 8; ++i) e.feed(zeros, &screen);
  EXPECT_TRUE(e.overlong_escape());
  EXPECT_EQ(e.feed("Cx", &screen), ScreenEditor::Outcome::kEditing);
  EXPECT_EQ(e.text(), "xab\r");

  // The same bound checked on the parser alone, where start() stands for the Esc.
  server::EscapeSequence seq;
  seq.start();
  seq.feed('[');
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(seq.feed('0'), server::EscapeSequence::Step::kMore);
  EXPECT_TRUE(seq.overlong());
  // Capacity is compared, not size, because it shows the memory held; the factor of two leaves
  // room for the string's own growth.
  EXPECT_LE(seq.parameters().capacity(), 2 * server::EscapeSequence::kMaxParameters);
  EXPECT_EQ(seq.feed('~'), server::EscapeSequence::Step::kComplete);
}

TEST(ScreenEditor, SavesOrAbandonsAndShowsItsKeys) {
  ScreenEditor e("old\r", 100, 80, 24);
  EXPECT_NE(e.redraw().find("Ctrl-Z save"), std::string::npos);
  EXPECT_NE(e.redraw().find("Ctrl-A abandon"), std::string::npos);
  std::string screen;
  // Ctrl-Z ends the feed at once: the x before it is in the text, the bytes after it are not.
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
