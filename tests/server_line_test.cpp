// Line assembly: line ends, editing keys, the length limit, interrupts, masked input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/terminal/line_assembler.h"

namespace {

using server::LineAssembler;

// The input is a std::string because some cases hold a NUL byte, which a plain C string would end
// at; those are built with an explicit length. Finished lines are listed in order without their
// line ends, and pending is the text typed since the last one.
struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
  std::string pending;
};

TEST(LineAssembler, EndsAndEditsLines) {
  // Some literals are split, as in "\x7f" "c", because a hex escape takes in all hex digits after
  // it: "\x7fc" would be one oversized character, not DEL and then c.
  const Case cases[] = {
      {"CR LF ends one line", "abc\r\ndef\r\n", {"abc", "def"}, ""},
      {"CR NUL ends one line", std::string("abc\r\0def\r\0", 10), {"abc", "def"}, ""},
      {"bare LF ends a line", "abc\ndef\n", {"abc", "def"}, ""},
      {"bare CR ends a line", "abc\rdef\r", {"abc", "def"}, ""},
      {"CR CR is two lines", "a\r\rb\r", {"a", "", "b"}, ""},
      {"backspace erases", "abx\bc\r", {"abc"}, ""},
      {"DEL erases", "abx\x7f" "c\r", {"abc"}, ""},
      {"backspace on empty line does nothing", "\b\ba\r", {"a"}, ""},
      {"Ctrl-U clears the line", "wrong\x15right\r", {"right"}, ""},
      {"cursor keys are dropped", "a\x1b[Ab\x1bOCc\x1b[3~\r", {"abc"}, ""},
      {"tab becomes a space", "a\tb\r", {"a b"}, ""},
      {"other control characters are dropped", "a\x01\x02" "b\r", {"ab"}, ""},
      {"unfinished line stays pending", "abc\r\nde", {"abc"}, "de"},
      {"high bytes are kept", "\xe9t\xe9\r", {"\xe9t\xe9"}, ""},
      {"a stray Esc before Enter still ends the line", "?\x1b\r", {"?"}, ""},
      {"a stray Esc before CR NUL still ends the line", std::string("?\x1b\r\0x\r", 6), {"?", "x"}, ""},
      {"a broken cursor key ends at Enter", "ab\x1b[12\r", {"ab"}, ""},
      {"a stray Esc before a letter keeps the letter", "a\x1bxb\r", {"axb"}, ""},
      {"a second Esc starts a sequence of its own", "a\x1b\x1b[Ab\r", {"ab"}, ""},
      {"a broken key ends at Backspace, which erases", "ab\x1b[\x7f" "c\r", {"ac"}, ""},
      {"a long sequence is dropped to its end", "a\x1b[" + std::string(1000, '0') + "Cb\r", {"ab"}, ""},
  };
  for (const Case& c : cases) {
    // Whole, then one byte at a time: the outcome must be the same.
    for (bool bytewise : {false, true}) {
      LineAssembler a(80);
      LineAssembler::Output out;
      if (bytewise) {
        // The view points at the loop's own copy of one byte, so it is good only during the call.
        // Whatever spans calls, such as a CR whose LF is still to come or a half-read cursor key,
        // has to live in the assembler, while out gathers the lines of all the calls.
        for (char ch : c.input) a.feed(std::string_view(&ch, 1), &out);
      } else {
        a.feed(c.input, &out);
      }
      EXPECT_EQ(out.lines, c.lines) << c.name << (bytewise ? " (bytewise)" : "");
      EXPECT_EQ(a.pending(), c.pending) << c.name;
    }
  }
}

TEST(LineAssembler, EchoesWhatWasTypedAndItsErasure) {
  LineAssembler a(80);
  LineAssembler::Output out;
  a.feed("ab\bc\x15z\r\n", &out);
  // Each erased character is echoed as backspace, space, backspace. The first \b wipes the b;
  // Ctrl-U then finds "ac" and wipes two, giving two more triples before the z.
  EXPECT_EQ(out.echo, "ab\b \bc\b \b\b \bz\r\n");
}

TEST(LineAssembler, RefusesCharactersBeyondTheLimitWithABell) {
  LineAssembler a(4);
  LineAssembler::Output out;
  // The first four letters fill the line; e and f are dropped with one bell each, and Enter still
  // ends the line.
  a.feed("abcdef\r", &out);
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0], "abcd");
  EXPECT_EQ(out.echo, "abcd\a\a\r\n");
  // After erasing, there is room again.
  out = {};
  // The same assembler goes on with a fresh output: four letters fill it, the backspace leaves
  // three, and X takes the fourth place.
  a.feed("abcd\bX\r", &out);
  EXPECT_EQ(out.lines[0], "abcX");
}

TEST(LineAssembler, CtrlXClearsTheLineAndReportsAnInterrupt) {
  LineAssembler a(80);
  LineAssembler::Output out;
  // One read carries the interrupt and the text after it, so "next" must survive while "half" is
  // thrown away.
  a.feed("half\x18next\r", &out);
  EXPECT_TRUE(out.interrupted);
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0], "next");
}

TEST(LineAssembler, CtrlXAfterABrokenCursorKeyStillInterruptsAndTheNextLetterCounts) {
  // Ctrl-X arrives inside an unfinished sequence, once after its parameters have begun and once
  // straight after Esc. It must end the sequence as well as clear the line; otherwise the S would
  // be taken as the key's last byte and lost.
  for (const std::string& input : {std::string("LI\x1b[1\x18S\r"), std::string("LI\x1b\x18S\r")}) {
    LineAssembler a(80);
    LineAssembler::Output out;
    a.feed(input, &out);
    EXPECT_TRUE(out.interrupted);
    EXPECT_EQ(out.lines, std::vector<std::string>{"S"});
    EXPECT_EQ(out.echo, "LI\b \b\b \bS\r\n");
  }
}

TEST(LineAssembler, MaskedInputIsTakenButNotEchoed) {
  LineAssembler a(80);
  a.set_masked(true);
  LineAssembler::Output out;
  // Editing still works while masked: the backspace takes off the t and "!" follows. Neither the
  // letters nor the erasure is echoed, only the line end.
  a.feed("secret\b!\r\n", &out);
  EXPECT_EQ(out.lines[0], "secre!");
  EXPECT_EQ(out.echo, "\r\n");
}

}  // namespace
