// Callers who meet each other, end to end over telnet with two and three callers: a
// message to a caller who is on, refusing messages, the user list and its setting, the
// last callers and the news at login, and the sysop menu (and that no one else reaches it).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/board_process.h"

namespace {

using namespace std::chrono_literals;
using e2e::BoardProcess;
using e2e::contains;
using e2e::TelnetClient;

constexpr const char* kMenuPrompt = "Your choice: ";
constexpr const char* kWhoPrompt = "P message, R refuse, Enter back: ";

// From the top menu, through who is online, a message to the user-ID.
std::string send_message(TelnetClient& from, const std::string& to, const std::string& text) {
  from.line("O");
  from.expect(kWhoPrompt);
  from.line("P " + to);
  from.expect("sends nothing):");
  from.line(text);
  return from.expect(kWhoPrompt);
}

bool has_audit(const BoardProcess& board, const std::string& what) {
  for (const auto& l : board.audit_lines())
    if (contains(l, what)) return true;
  return false;
}

// A caller at rest at the top menu gets the message at once, with his prompt asked
// again; one writing a message in the full-screen editor gets nothing until he is back
// at a prompt; the audit log names sender and target, never the text.
TEST(Callers, AMessageReachesItsTargetAtHisNextPromptAndNotInTheEditor) {
  BoardProcess board;
  board.start();
  board.add_user("Ann", "ann-pass");
  board.add_user("Bob", "bob-pass");
  board.add_user("Cy", "cy-pass");
  TelnetClient ann(board.port()), bob(board.port()), cy(board.port());
  ann.log_in("Ann", "ann-pass");
  bob.terminal_type("XTERM");
  bob.log_in("Bob", "bob-pass");
  cy.log_in("Cy", "cy-pass");

  EXPECT_TRUE(contains(send_message(ann, "cy", "lunch at noon?"), "Sent to cy"));
  const std::string at_cy = cy.expect(kMenuPrompt);
  EXPECT_TRUE(contains(at_cy, "Message from Ann: lunch at noon?")) << at_cy;

  // Bob in the full-screen editor, writing to Ann.
  bob.line("M");
  bob.expect("back: ");
  bob.line("W");
  bob.expect("Write to");
  bob.line("Ann");
  bob.expect("Topic");
  bob.line("Hello");
  bob.expect("Ctrl-Z");
  bob.send("typed so far");
  bob.drain(200ms);
  ann.line("P Bob");
  ann.expect("sends nothing):");
  ann.line("secret words");
  ann.expect(kWhoPrompt);
  EXPECT_FALSE(contains(bob.drain(300ms), "Message from")) << "inside the editor";
  bob.send("\x1a");   // sends the mail; back at the mail reader's prompt
  const std::string after = bob.expect("secret words");   // in colour on this terminal
  EXPECT_TRUE(contains(after, "sent to Ann.")) << after;
  EXPECT_TRUE(contains(after, "Message from Ann:")) << after;
  EXPECT_LT(after.find("sent to Ann."), after.find("Message from Ann:")) << "after the editor, at the prompt";
  bob.expect("back: ");

  EXPECT_TRUE(has_audit(board, "Ann to Bob (12 characters)"));
  for (const auto& l : board.audit_lines()) EXPECT_FALSE(contains(l, "secret words")) << l;
}

// A caller who refuses messages gets none, and the sender is told; the choice is kept in
// his account for his next call. Length and rate are bounded, each with its own answer.
TEST(Callers, RefusedTooLongAndTooManyMessagesAreNotSentAndTheSenderIsTold) {
  BoardProcess board;
  board.start({"--message-length", "20", "--messages-per-minute", "2"});
  board.add_user("Ann", "ann-pass");
  board.add_user("Bob", "bob-pass");
  {
    TelnetClient bob(board.port());
    bob.log_in("Bob", "bob-pass");
    bob.line("O");
    bob.expect(kWhoPrompt);
    bob.line("R");
    bob.expect("You now refuse messages");
  }
  TelnetClient ann(board.port()), bob(board.port());
  ann.log_in("Ann", "ann-pass");
  bob.log_in("Bob", "bob-pass");
  EXPECT_TRUE(contains(send_message(ann, "Bob", "hi"), "Bob does not take messages"));
  EXPECT_FALSE(contains(bob.drain(300ms), "Message from"));
  EXPECT_TRUE(has_audit(board, "Ann to Bob (refuses messages)"));

  bob.line("O");
  bob.expect(kWhoPrompt);
  bob.line("R");
  bob.expect("You now accept messages");
  EXPECT_TRUE(contains(send_message(ann, "Bob", "this one is far too long"), "longer than 20"));
  ann.line("P Nobody");
  EXPECT_TRUE(contains(ann.expect(kWhoPrompt), "Nobody is not on now"));
  ann.line("P Bob");
  ann.expect("sends nothing):");
  ann.line("one");
  ann.expect(kWhoPrompt);
  ann.line("P Bob");
  ann.expect("sends nothing):");
  ann.line("two");
  ann.expect(kWhoPrompt);
  ann.line("P Bob");
  ann.expect("sends nothing):");
  ann.line("three");
  EXPECT_TRUE(contains(ann.expect(kWhoPrompt), "too many messages"));
  const std::string got = bob.expect("Message from Ann: two");
  EXPECT_TRUE(contains(got, "Message from Ann: one")) << got;
  EXPECT_FALSE(contains(got + bob.drain(300ms), "three"));
  ann.line("P Bob");
  ann.expect("sends nothing):");
  ann.line("X");
  EXPECT_TRUE(contains(ann.expect(kWhoPrompt), "Nothing sent."));
  EXPECT_FALSE(contains(bob.drain(300ms), "Message from")) << "X alone is no message";
  EXPECT_TRUE(has_audit(board, "(messages_per_minute)"));
}

// At who is online a letter counts alone or with its user-ID after a space: a word is no
// choice (it neither switches refusing nor names a caller), and ? explains the prompt.
TEST(Callers, AWordAtWhoIsOnlineIsNoChoice) {
  BoardProcess board;
  board.start();
  board.add_user("Ann", "ann-pass");
  TelnetClient ann(board.port());
  ann.log_in("Ann", "ann-pass");
  ann.line("O");
  ann.expect(kWhoPrompt);
  for (const auto& [typed, answer] : std::vector<std::pair<const char*, const char*>>{
           {"Rob", "There is no such choice; type P, R, ? for help, or Enter to go back."},
           {"please", "There is no such choice"},
           {"Q", "There is no such choice"},
           {"?", "Enter or X goes back to the top menu."}}) {
    ann.line(typed);
    const std::string got = ann.expect(kWhoPrompt);
    EXPECT_TRUE(contains(got, answer)) << typed << ": " << got;
    EXPECT_FALSE(contains(got, "You now")) << typed << ": " << got;
    EXPECT_FALSE(contains(got, "is not on now")) << typed << ": " << got;
  }
  ann.line("P");
  ann.expect("(user-ID; Enter or X goes back): ");
  ann.line("X");
  EXPECT_FALSE(contains(ann.expect(kWhoPrompt), "is not on now"));
  ann.line("X");
  ann.expect(kMenuPrompt);
}

// The user list shows user-IDs and names, user-IDs alone, or nothing, as the setting says;
// a search finds a part of either.
TEST(Callers, TheUserListHonoursItsSetting) {
  struct Case {
    const char* setting;
    bool lists;
    bool names;
  };
  for (const Case& k : std::vector<Case>{{"names", true, true}, {"ids", true, false}, {"off", false, false}}) {
    SCOPED_TRACE(k.setting);
    BoardProcess board;
    board.start({"--user-list", k.setting});
    board.add_user("Ann", "ann-pass", {"--real-name", "Ann Zephyr"});
    board.add_user("Bob", "bob-pass", {"--real-name", "Bob Brown"});
    TelnetClient bob(board.port());
    const std::string menu = bob.log_in("Bob", "bob-pass");
    EXPECT_EQ(contains(menu, "User list"), k.lists) << menu;
    bob.line("U");
    if (!k.lists) {
      const std::string refused = bob.expect(kMenuPrompt);
      EXPECT_TRUE(contains(refused, "keeps its user list private")) << refused;
      continue;
    }
    bob.expect("X = back): ");
    bob.line("");
    const std::string all = bob.expect("X = back): ");
    EXPECT_TRUE(contains(all, "Ann")) << all;
    EXPECT_TRUE(contains(all, "never")) << all;   // Ann has not called
    EXPECT_EQ(contains(all, "Ann Zephyr"), k.names) << all;
    EXPECT_TRUE(contains(all, "3 users")) << all;  // with the sysop
    bob.line("zeph");
    const std::string found = bob.expect("X = back): ");
    EXPECT_EQ(contains(found, "Ann"), k.names) << found;
    EXPECT_FALSE(contains(found, "Bob ")) << found;
    bob.line("X");
    bob.expect(kMenuPrompt);
  }
}

// The lists of callers read whole at 40 columns as at 80: who is online (O, and the sysop's
// W) with each caller's place in words, the user list and the last callers, no row wider
// than the screen, the columns laid out alike.
TEST(Callers, TheListsOfCallersFitTheScreenFrom40Columns) {
  const auto widest = [](const std::string& text) {
    std::size_t most = 0, at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string row = text.substr(at, nl - at);
      if (!row.empty() && row.back() == '\r') row.pop_back();
      most = std::max(most, row.size());
    }
    return most;
  };
  for (const int width : {40, 80}) {
    SCOPED_TRACE(width);
    BoardProcess board;
    board.start();
    board.add_user("Ann", "ann-pass", {"--real-name", "Ann Zephyr"});
    TelnetClient sysop(board.port()), ann(board.port());
    sysop.window_size(width, 24);
    sysop.log_in("SYSOP", e2e::kSysopPassword);
    ann.log_in("Ann", "ann-pass");
    ann.line("U");
    ann.expect("X = back): ");

    sysop.line("O");
    const std::string who = sysop.expect(kWhoPrompt);
    EXPECT_TRUE(contains(who, "  SYSOP   who is online ")) << who;
    EXPECT_TRUE(contains(who, "  Ann     user list ")) << who;
    EXPECT_LT(widest(who), static_cast<std::size_t>(width)) << who;
    sysop.line("");
    sysop.expect(kMenuPrompt);
    sysop.line("S");
    sysop.expect("Sysop: ");
    sysop.line("W");
    const std::string at_sysop = sysop.expect("Sysop: ");
    EXPECT_TRUE(contains(at_sysop, "  SYSOP   sysop menu ")) << at_sysop;
    EXPECT_LT(widest(at_sysop.substr(0, at_sysop.rfind('\n'))), static_cast<std::size_t>(width)) << at_sysop;
    sysop.line("X");
    sysop.expect(kMenuPrompt);

    sysop.line("U");
    sysop.expect("X = back): ");
    sysop.line("");
    const std::string users = sysop.expect("X = back): ");
    EXPECT_TRUE(contains(users, "  User-ID Real name")) << users;
    EXPECT_TRUE(contains(users, "  Ann     Ann Zephyr")) << users;
    EXPECT_TRUE(contains(users, width >= 80 ? "System Operator" : "System Oper")) << users;
    EXPECT_LT(widest(users.substr(0, users.rfind('\n'))), static_cast<std::size_t>(width)) << users;
    sysop.line("X");
    sysop.expect(kMenuPrompt);
    sysop.line("L");
    const std::string last = sysop.expect("Enter to go back: ");
    EXPECT_TRUE(contains(last, "  User-ID Called")) << last;
    EXPECT_TRUE(contains(last, "  Ann     ")) << last;
    EXPECT_TRUE(contains(last, " telnet")) << last;
    EXPECT_LT(widest(last.substr(0, last.rfind('\n'))), static_cast<std::size_t>(width)) << last;
  }
}

// The last call is told at login and the last callers are listed; the news is shown once
// each time it changes.
TEST(Callers, LastCallersAndNewsAtLogin) {
  BoardProcess board;
  board.start();
  board.add_user("Ann", "ann-pass");
  board.write_file("NEWS.TXT", "The board moves on Friday.\n");
  {
    TelnetClient ann(board.port());
    const std::string first = ann.log_in("Ann", "ann-pass");
    EXPECT_TRUE(contains(first, "This is your first call.")) << first;
    EXPECT_TRUE(contains(first, "The board moves on Friday.")) << first;
  }
  TelnetClient ann(board.port());
  const std::string second = ann.log_in("Ann", "ann-pass");
  EXPECT_TRUE(contains(second, "You last called ")) << second;
  EXPECT_TRUE(contains(second, " over telnet.")) << second;
  EXPECT_FALSE(contains(second, "moves on Friday")) << "the same news is not shown twice";
  ann.line("L");
  const std::string list = ann.expect("Enter to go back: ");
  EXPECT_TRUE(contains(list, "Last callers")) << list;
  EXPECT_NE(list.find("Ann "), list.rfind("Ann ")) << "both calls are listed: " << list;
  ann.line("");
  ann.expect(kMenuPrompt);

  board.write_file("NEWS.TXT", "Friday is off: we stay.\n");
  TelnetClient again(board.port());
  EXPECT_TRUE(contains(again.log_in("Ann", "ann-pass"), "Friday is off: we stay."));
}

// The sysop's menu: who is on, a broadcast that reaches every caller, a user's credits,
// key and class changed as the sysop tool does and audited with what changed, and a
// hang-up.
TEST(Callers, TheSysopHangsUpBroadcastsAndChangesCredits) {
  BoardProcess board;
  board.start();
  board.add_user("Ann", "ann-pass");
  board.add_user("Bob", "bob-pass");
  TelnetClient sysop(board.port()), ann(board.port()), bob(board.port());
  EXPECT_TRUE(contains(sysop.log_in("SYSOP", e2e::kSysopPassword), "Sysop menu"));
  ann.log_in("Ann", "ann-pass");
  bob.log_in("Bob", "bob-pass");
  sysop.line("S");
  sysop.expect("Sysop: ");
  sysop.line("W");
  const std::string who = sysop.expect("Sysop: ");
  EXPECT_TRUE(contains(who, "Ann") && contains(who, "Bob")) << who;

  // X backs out of each of the menu's own prompts: no line "X" to everyone, no user "X".
  for (const char* letter : {"B", "H", "U"}) {
    sysop.line(letter);
    sysop.expect("Enter or X goes back):");
    sysop.line("X");
    const std::string back = sysop.expect("Sysop: ");
    EXPECT_FALSE(contains(back, "Sent to")) << letter << ": " << back;
    EXPECT_FALSE(contains(back, "X is not on")) << letter << ": " << back;
    EXPECT_FALSE(contains(back, "no user X")) << letter << ": " << back;
  }
  sysop.line("B");
  sysop.expect("Enter or X goes back):");
  sysop.line("Closing in five minutes");
  EXPECT_TRUE(contains(sysop.expect("Sysop: "), "Sent to 2 callers."));
  EXPECT_TRUE(contains(ann.expect(kMenuPrompt), "From the sysop to everyone: Closing in five minutes"));
  bob.expect("Closing in five minutes");

  sysop.line("U Ann");
  const std::string shown = sysop.expect("Enter done: ");
  EXPECT_TRUE(contains(shown, "Credits: 100")) << shown;
  sysop.line("C 250");
  EXPECT_TRUE(contains(sysop.expect("Enter done: "), "Credits: 250"));
  sysop.line("A FORMEDIT");
  EXPECT_TRUE(contains(sysop.expect("Enter done: "), "FORMEDIT"));
  sysop.line("L GUEST");
  sysop.expect("Enter done: ");
  sysop.line("C lots");
  EXPECT_TRUE(contains(sysop.expect("Enter done: "), "whole number"));
  // A word is no change, and a key not held is told rather than passed over.
  for (const auto& [typed, answer] : std::vector<std::pair<const char*, const char*>>{
           {"Leave", "There is no such change; type C and the credits"},
           {"?", "or Enter (or X) when done."},
           {"R NOSUCH", "Ann holds no key NOSUCH;"}}) {
    sysop.line(typed);
    const std::string got = sysop.expect("Enter done: ");
    EXPECT_TRUE(contains(got, answer)) << typed << ": " << got;
    EXPECT_FALSE(contains(got, "Class:")) << typed << ": nothing changed: " << got;
  }
  sysop.line("");
  sysop.expect("Sysop: ");
  const std::string line = board.user_line("Ann");
  EXPECT_TRUE(contains(line, "class=GUEST\tcredits=250")) << line;
  EXPECT_TRUE(contains(line, "FORMEDIT")) << line;
  // At the menu a word is no choice: no hang-up of "ello", no line to everyone; a letter
  // that takes no value counts alone: no list, no leaving the menu.
  for (const auto& [typed, answer] : std::vector<std::pair<const char*, const char*>>{
           {"hello", "There is no such choice; type one of the letters shown"},
           {"Bob", "There is no such choice; type one of the letters shown"},
           {"users", "There is no such choice; type one of the letters shown"},
           {"L 20", "There is no such choice; L takes nothing after it"},
           {"l x", "There is no such choice; L takes nothing after it"},
           {"W all", "There is no such choice; W takes nothing after it"},
           {"X now", "There is no such choice; X takes nothing after it"}}) {
    sysop.line(typed);
    const std::string got = sysop.expect("Sysop: ");
    EXPECT_TRUE(contains(got, answer)) << typed << ": " << got;
    EXPECT_FALSE(contains(got, "Last callers") || contains(got, "Top menu")) << typed << ": " << got;
  }
  EXPECT_TRUE(has_audit(board, "Ann: credits 100 -> 250 (by SYSOP)"));
  EXPECT_TRUE(has_audit(board, "Ann: class USER -> GUEST"));

  sysop.line("H Bob");
  EXPECT_TRUE(contains(sysop.expect("Sysop: "), "Hung up Bob."));
  EXPECT_TRUE(bob.closed_by_peer());
  EXPECT_TRUE(has_audit(board, "SYSOP hung up Bob"));
  sysop.line("X");
  sysop.expect(kMenuPrompt);
}

// No key of the top menu, in either case or with anything after it, takes another caller
// to the sysop menu, nor is it shown to him; a class the setting names gets it.
TEST(Callers, OnlyTheSysopReachesTheSysopMenu) {
  BoardProcess board;
  board.start({"--sysop-classes", "HELPER"});
  board.add_user("Bob", "bob-pass");
  board.add_user("Hal", "hal-pass", {"--class", "HELPER"});
  TelnetClient bob(board.port());
  const std::string menu = bob.log_in("Bob", "bob-pass");
  EXPECT_FALSE(contains(menu, "Sysop menu")) << menu;
  for (const char* key : {"S", "s", "S W", "sysop", "S H SYSOP", "!", "$", "#", "*"}) {
    bob.line(key);
    const std::string answer = bob.expect(kMenuPrompt);
    EXPECT_TRUE(contains(answer, "no such choice")) << key << ": " << answer;
    EXPECT_FALSE(contains(answer, "Sysop: ")) << key;
  }
  EXPECT_FALSE(contains(board.audit_lines().back(), "sysop menu"));
  TelnetClient hal(board.port());
  EXPECT_TRUE(contains(hal.log_in("Hal", "hal-pass"), "Sysop menu"));
  hal.line("S");
  hal.expect("Sysop: ");
}

// New mail that arrives while a caller is on is told at his next top-menu prompt, once,
// and only mail he has not been shown: what the mail list showed him is no news.
TEST(Callers, NewMailIsAnnouncedAtTheNextTopMenuPrompt) {
  BoardProcess board;
  board.start();
  board.add_user("Ann", "ann-pass");
  board.add_user("Bob", "bob-pass");
  TelnetClient ann(board.port()), bob(board.port());
  ann.log_in("Ann", "ann-pass");
  bob.log_in("Bob", "bob-pass");
  ann.line("M");
  ann.expect("back: ");
  const auto write_to_bob = [&ann](const std::string& topic) {
    ann.line("W");
    ann.expect("Write to");
    ann.line("Bob");
    ann.expect("Topic");
    ann.line(topic);
    ann.expect("/S");
    ann.line("See you");
    ann.line("/S");
    ann.expect("sent to Bob");
  };
  write_to_bob("News");
  bob.line("");
  EXPECT_TRUE(contains(bob.expect(kMenuPrompt), "New mail has arrived: 1 message"));
  bob.line("");
  EXPECT_FALSE(contains(bob.expect(kMenuPrompt), "New mail")) << "told once";

  // Mail that came while Bob was at the menu, listed when he went into the reader, and
  // mail that came after the list was shown.
  write_to_bob("Listed");
  bob.line("M");
  EXPECT_TRUE(contains(bob.expect("back: "), "Listed"));
  bob.line("X");
  EXPECT_FALSE(contains(bob.expect(kMenuPrompt), "New mail")) << "the list showed it";
  bob.line("M");
  bob.expect("back: ");
  write_to_bob("After the list");
  bob.line("X");
  EXPECT_TRUE(contains(bob.expect(kMenuPrompt), "New mail has arrived: 1 message."));
}

// Internet mail stored by the sysop tool, another process on the same files, counts in the
// login notice and the menu, and what arrives while the caller is on is told at his next
// top-menu prompt: only the messages new since the last notice, once.
TEST(Callers, MailStoredByAnotherProcessIsCountedAndAnnounced) {
  BoardProcess board;
  board.start();
  board.add_user("Bob", "bob-pass");
  board.write_file("inbound.eml", "From: Ann <ann@example.org>\r\nSubject: Hello\r\n\r\nSee you.\r\n");
  auto deliver = [&] {
    const auto r = e2e::run_command({"/bin/sh", "-c", "exec \"$0\" --data-dir \"$1\" mail deliver --to bob@localhost < \"$1/inbound.eml\"",
                                     TORVA_SYSOP_PROGRAM, board.dir()});
    ASSERT_EQ(r.status, 0) << r.output;
  };
  deliver();
  TelnetClient bob(board.port());
  const std::string shown = bob.log_in("Bob", "bob-pass");
  EXPECT_TRUE(contains(shown, "You have 1 new message (1 in all): type M to read it.")) << shown;
  EXPECT_TRUE(contains(shown, "Read your mail (1 message, 1 new)")) << shown;
  EXPECT_FALSE(contains(shown, "New mail has arrived")) << "what was there at login is not new";
  deliver();
  deliver();
  bob.line("");
  EXPECT_TRUE(contains(bob.expect(kMenuPrompt), "New mail has arrived: 2 messages"));
  bob.line("");
  EXPECT_FALSE(contains(bob.expect(kMenuPrompt), "New mail")) << "told once";
}

}  // namespace
