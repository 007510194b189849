// The module's spine: registration and options, the per-channel state at the start of a
// dialogue and at login, the in-use markers, and what hang-up frees.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "forms/form_file.h"
#include "forms/module.h"
#include "host/host_api.h"
#include "host/host_driver.h"
#include "macro/macro_table.h"
#include "tests/support/forms_board.h"

using forms_board::Board;
using forms_board::has;
using forms_board::msg;
using forms_board::Seen;

namespace {

// The module is found among the registered ones by its number, and the options are then compared
// with the values the board starts with. A record is as long as the text size plus 157, here 2205
// bytes, and the scratch area has the same size, so a whole record fits into it.
TEST_F(Board, TheModuleRegistersUnderItsDisplayNameAndReadsItsOptions) {
  bool found = false;
  for (const host::ModuleInfo& m : host::modules()) {
    if (m.number == g_forms.module_number) {
      found = true;
      EXPECT_EQ(m.name, "Forms Library");
    }
  }
  EXPECT_TRUE(found);
  EXPECT_STREQ(g_forms.edit_key, "EDITOR");
  EXPECT_STREQ(g_forms.command_key, "GLOBAL");
  EXPECT_EQ(g_forms.command_char, '/');
  EXPECT_EQ(g_forms.bulk_charge, 5);
  EXPECT_EQ(g_forms.text_size, 2048);
  EXPECT_EQ(g_forms.record_length, 2048 + 157);
  EXPECT_EQ(host_scratch_size(), 2048 + 157);
}

// The field holds 25 characters and no terminator; the host reads it to its end.
TEST(Registration, ALongDisplayNameIsCutAt25Characters) {
  scripted::Options options;
  // The module is loaded by hand further down, because the file with the display name must be in
  // place before its start-up routine runs.
  options.load_forms_module = false;
  scripted::ScriptedHost board(options);
  board.write_file("TORVA.MDF", "A Library Of Forms With A Very Long Name\r\nMore.\r\n");
  host::load_module(&_INIT__QX);
  // A reference to the array keeps its size, so the string is built from exactly 25 characters.
  // Building it from a pointer alone would read past the field, which has no terminator.
  const auto& field = g_forms.registration.description;
  EXPECT_EQ(std::string(field, sizeof field), "A Library Of Forms With A");
  std::string registered;
  for (const host::ModuleInfo& m : host::modules()) {
    if (m.number == g_forms.module_number) registered = m.name;
  }
  EXPECT_EQ(registered, "A Library Of Forms With A");
}

// Zero is a valid charge and must not be taken for a missing option and replaced by some other
// value.
TEST(Registration, BulkChargeAtZeroIsKept) {
  scripted::Options options;
  options.bulk_charge = 0;
  scripted::ScriptedHost board(options);
  EXPECT_EQ(g_forms.bulk_charge, 0);
}

// Option 2 decides whether the global command exists; the main menu prompts again after
// the command took a line, and a line the command does not take reaches the menu.
TEST(GlobalCommand, OptionTwoSwitchesTheCommandOnOrOff) {
  struct Case {
    // The character '0' switches the command off and does not become the command's own character:
    // "0F MEMO PAUL" goes to the main menu as an unknown form name and no mail is sent.
    char command_char;
    const char* line;
    std::size_t mails;
    std::vector<std::string> wanted;
  } cases[] = {
      {'/', "/F MEMO PAUL", 1, {msg(MSG_SENT, {"PAUL"}), msg(MSG_MAIN_PROMPT)}},
      {'0', "0F MEMO PAUL", 0, {msg(MSG_MAIN_NO_FORM), msg(MSG_MAIN_PROMPT)}},
      {'0', "/F MEMO PAUL", 0, {msg(MSG_MAIN_NO_FORM), msg(MSG_MAIN_PROMPT)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    scripted::Options options;
    options.command_char = c.command_char;
    scripted::ScriptedHost board(options);
    // GLOBAL is the key the command asks for. EDITOR decides the wording of the menu's refusal,
    // which for PAUL would be MSG_NO_SUCH_FORM.
    board.add_user("EDITH", {"EDITOR", "GLOBAL"});
    board.add_user("PAUL");
    board.add_form("MEMO", "A memo", "For @@TOUSERID\r");
    board.login(0, "EDITH");
    board.enter_module(0, "F");
    board.output(0);
    board.type(0, c.line);
    EXPECT_EQ(board.messages(0), c.wanted);
    EXPECT_EQ(board.mail_for("PAUL").size(), c.mails);
  }
}

TEST_F(Board, ADialogueStartsWithAZeroedChannelState) {
  host().login(0, "PAUL");
  ChannelFormState& state = g_forms.states[0];
  // The fields are set after login, because login itself clears some of them. What is found zeroed
  // below was therefore zeroed on entering the module.
  state.wrap_width = 74;
  state.attach = 1;
  state.flag10 = 1;
  host().enter_module(0, "F");
  ChannelFormState zero{};
  // Comparing the whole structure also covers fields that are added to it later.
  EXPECT_EQ(std::memcmp(&state, &zero, sizeof zero), 0);
}

// The wrap width outlives a login and is only zeroed when a dialogue starts, while the four
// attachment fields must be gone as soon as the next user logs in.
TEST_F(Board, LoginClearsOnlyTheAttachmentState) {
  ChannelFormState& state = g_forms.states[2];
  state.wrap_width = 74;
  state.attach = 1;
  state.from_default = 1;
  state.by_reference = 1;
  state.flag10 = 1;
  host().login(2, "PAUL");
  EXPECT_EQ(state.wrap_width, 74);
  EXPECT_EQ(state.attach + state.from_default + state.by_reference + state.flag10, 0);
}

// The marker is 0 at the main menu, 1 in a form's menu and 2 once T is chosen there, and each X
// takes it down one step. The query compares names without regard to case and leaves out the
// channel passed to it: skipping channel 1 gives 2, skipping channel 0, the only user of the form,
// gives 0, and kSkipNone counts all channels.
TEST_F(Board, MarkersFollowTheMenusAndAreSeenByOtherChannels) {
  host().add_form("MEMO", "A memo", "");
  enter(0, "EDITH");
  EXPECT_EQ(g_forms.in_use[0], 0);
  say(0, "MEMO");
  EXPECT_EQ(g_forms.in_use[0], 1);
  say(0, "T");
  EXPECT_EQ(g_forms.in_use[0], 2);
  EXPECT_EQ(highest_use_by_others("memo", 1), 2);
  EXPECT_EQ(highest_use_by_others("MEMO", 0), 0);
  EXPECT_EQ(highest_use_by_others("MEMO", kSkipNone), 2);
  say(0, "X");
  EXPECT_EQ(g_forms.in_use[0], 1);
  say(0, "X");
  EXPECT_EQ(g_forms.in_use[0], 0);
  EXPECT_EQ(highest_use_by_others("MEMO", kSkipNone), 0);
}

TEST_F(Board, HangUpAtTheMainMenuFreesNothingAndTheChannelStartsAfresh) {
  enter(0, "PAUL");
  ChannelFormState& state = g_forms.states[0];
  // The buffer is planted while no form is open, so the marker is still 0 and hang-up must not
  // touch the pointer.
  char* buffer = static_cast<char*>(std::malloc(16));
  state.text_buffer = buffer;
  host().hangup(0);
  EXPECT_EQ(state.text_buffer, buffer);   // marker 0: left for the next start to zero
  EXPECT_EQ(g_forms.in_use[0], 0);
  // The hang-up left the buffer alone, so the test frees it and clears the pointer, which would
  // otherwise dangle.
  std::free(buffer);
  state.text_buffer = nullptr;
  EXPECT_EQ(enter(0, "PAUL"), (Seen{msg(MSG_VERSION_BANNER, {"1.10"}), msg(MSG_MAIN_PROMPT)}));
}

TEST_F(Board, HangUpInTheMiddleOfASendFreesWhatTheSendHeld) {
  host().add_form("MEMO", "A memo", "");
  // Opening the form raises the marker to 1. Unlike in the test above, hang-up now has to release
  // what the channel holds.
  open_form(0, "EDITH", "MEMO");
  open_form(1, "EDITH", "MEMO");
  ChannelFormState& state = g_forms.states[0];
  // The file, the text buffer and the macro table are put into the state by hand, which gives the
  // channel the holdings of a send without running one.
  state.distribution = std::tmpfile();
  state.text_buffer = static_cast<char*>(std::calloc(1, g_forms.text_size + kTextBufferExtra));
  state.macros = create_macro_table();
  host().hangup(0);
  // Everything is released (the leak checker of the sanitized build sees to the memory).
  EXPECT_EQ(state.distribution, nullptr);
  EXPECT_EQ(state.text_buffer, nullptr);
  EXPECT_EQ(state.macros, nullptr);
  EXPECT_EQ(g_forms.in_use[0], 0);
  // The form is free for changes by the channel that stayed.
  EXPECT_EQ(say(1, "K"), (Seen{msg(MSG_KEY_PROMPT)}));
}

// A name is reserved as soon as it is given in the NEW dialogue, before a record of it exists.
// Channel 1 is refused and stays at the name prompt, so after the hang-up it can repeat the name
// without typing NEW again.
TEST_F(Board, HangUpDuringCreationFreesTheName) {
  enter(0, "EDITH");
  say(0, "NEW");
  say(0, "PENDING");
  enter(1, "EDITH");
  say(1, "NEW");
  EXPECT_EQ(say(1, "PENDING"), (Seen{msg(MSG_FORM_IN_USE), msg(MSG_NEW_NAME_PROMPT)}));
  host().hangup(0);
  EXPECT_EQ(say(1, "PENDING"), (Seen{msg(MSG_DESCRIPTION_OF, {"PENDING"}), msg(MSG_DESCRIPTION_PROMPT)}));
}

TEST_F(Board, HangUpInTheEditorFreesTheFormAndKeepsItsStoredText) {
  host().add_form("MEMO", "A memo", "Stored\r");
  open_form(0, "EDITH", "MEMO");
  say(0, "M");
  host().type(0, "Never saved");
  EXPECT_EQ(g_forms.in_use[0], 2);
  host().hangup(0);
  EXPECT_EQ(g_forms.in_use[0], 0);
  open_form(1, "EDITH", "MEMO");
  EXPECT_EQ(say(1, "K"), (Seen{msg(MSG_KEY_PROMPT)}));
  // K left channel 1 at the key prompt. X gets it back to the form menu, where V is understood.
  say(1, "X");
  std::string shown;
  host().type(1, "V");
  shown = host().output(1);
  EXPECT_NE(shown.find("<37>Stored\r\r"), std::string::npos) << shown;
}

// A completed edit is stored at the next line; a hang-up before that line stores it too,
// in the form menu's M and in creation alike. An abandoned edit is not stored.
TEST_F(Board, HangUpAfterACompletedEditStoresTheText) {
  struct Case {
    // Each case uses a form of its own, so the text stored by one cannot show up in the check of
    // the other.
    const char* form;
    const char* leave;
    MessageNumber outcome;
    bool stored;
  } cases[] = {
      {"KEPT", "/A", MSG_EDITOR_ABANDONED, false},
      {"MEMO", "/S", MSG_EDITOR_DONE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leave);
    host().add_form(c.form, "A memo", "Stored\r");
    open_form(0, "EDITH", c.form);
    say(0, "M");
    host().type(0, "Changed text");
    EXPECT_EQ(say(0, c.leave), (Seen{msg(c.outcome)}));
    // No line follows the editor's closing message, so storing the text is left to the hang-up.
    // The unstored mark must be 0 afterwards in both cases, whether the text was stored or
    // dropped.
    host().hangup(0);
    EXPECT_EQ(g_forms.edit_unstored[0], 0);
    open_form(1, "EDITH", c.form);
    const std::string shown = output_of(1, "V");
    EXPECT_EQ(shown.find("Changed text") != std::string::npos, c.stored) << shown;
    // The old text stands at the start either way: the typed line is added to it and does not
    // replace it.
    EXPECT_NE(shown.find("<37>Stored\r"), std::string::npos) << shown;
    host().hangup(1);
  }

  // FRESH is not in the file yet, so opening it from channel 1 shows that the hang-up inserted the
  // whole new form and not just a changed text.
  enter(0, "EDITH");
  say(0, "NEW");
  say(0, "FRESH");
  say(0, "A fresh form");
  say(0, "");
  host().type(0, "New text");
  EXPECT_EQ(say(0, "/S"), (Seen{msg(MSG_EDITOR_DONE)}));
  host().hangup(0);
  open_form(1, "EDITH", "FRESH");
  const std::string shown = output_of(1, "V");
  EXPECT_NE(shown.find("<37>New text"), std::string::npos) << shown;
}

// A message source without a key for option 3 or 4 would make every caller an editor or
// a sender: the board does not start on it.
TEST(Registration, AnEmptyEditOrCommandKeyKeepsTheBoardFromStarting) {
  for (bool edit : {true, false}) {
    scripted::Options options;
    (edit ? options.edit_key : options.command_key) = "";
    try {
      scripted::ScriptedHost board(options);
      // Reached only when the constructor returns. The expected path is the exception, and its
      // text must name the option concerned, so a start that fails for another reason does not
      // pass.
      ADD_FAILURE() << "the host started with an empty " << (edit ? "edit" : "command") << " key";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(edit ? "option 3 (the edit key) is empty" : "option 4 (the command key) is empty"),
                std::string::npos)
          << e.what();
    }
  }
}

// ---- Names and trims, which need no channel

TEST(FormNames, AcceptableNamesHaveTwoToTwelveCharactersAndNoSpace) {
  // The table sits on the limits: 12 letters are accepted and 13 are not. A space is refused at
  // any place in the name, but a tab is not counted as a space.
  struct Case {
    const char* name;
    bool unacceptable;
  } cases[] = {
      {"", true},          {"A", true},           {"AB", false},
      {"ABCDEFGHIJKL", false}, {"ABCDEFGHIJKLM", true}, {"MY FORM", true},
      {" AB", true},       {"AB ", true},         {"A\tB", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_unacceptable(c.name), c.unacceptable);
  }
}

// Trimming stops at the first character that is not a space, and a tab is such a character:
// "\tAB\t " loses only its last space.
TEST(Trims, OnlySpacesAreRemovedAtTheRequestedEnds) {
  struct Case {
    const char* text;
    const char* trailing;
    const char* leading;
    const char* both;
  } cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"  AB  ", "  AB", "AB  ", "AB"},
      {"A B", "A B", "A B", "A B"},
      {"\tAB\t ", "\tAB\t", "\tAB\t ", "\tAB\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The trims work in place, so the text is copied afresh before each call. The longest entry
    // has six characters and fits easily.
    char text[16];
    std::strcpy(text, c.text);
    trim_trailing(text);
    EXPECT_STREQ(text, c.trailing);
    std::strcpy(text, c.text);
    trim_leading(text);
    EXPECT_STREQ(text, c.leading);
    std::strcpy(text, c.text);
    trim_both(text);
    EXPECT_STREQ(text, c.both);
  }
}

}  // namespace
