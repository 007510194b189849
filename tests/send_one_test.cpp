// Sending a form to one user: the recipient prompt, the topic, the questions that end a
// send, a recipient that vanishes, and hang-ups in the middle.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "forms/module.h"
#include "forms/send_pipeline.h"
#include "host/host_records.h"
#include "tests/support/send_one_steps.h"

using namespace send_one_steps;

namespace {

// Each test starts with ALICE on channel 0 at the form menu of HELLO. The form asks for no blanks,
// so the receipt question is the last one, and it has a default file, so a Y to the file question
// opens the attachment menu instead of starting an upload.
class SendToOneUser : public SendOneBoard {
 protected:
  void SetUp() override {
    // The base set-up comes first because the lines after it already use the host and its
    // accounts.
    SendOneBoard::SetUp();
    host.write_file("FILES/INFO.TXT", "info");
    host.add_form("HELLO", "Greeting card", "Hello @@TOUSERID.\r", "", "FILES\\INFO.TXT");
    open_form(0, "HELLO");
  }
};

TEST_F(SendToOneUser, APlainSendDeliversOneMessageAndPrintsMessage47) {
  std::vector<std::string> seen = answer(0, {"W"});
  EXPECT_TRUE(in_order(seen, {msg(MSG_RECIPIENT_PROMPT)}));
  // The four answers are the recipient, an empty topic, no file and no receipt. The empty topic is
  // why the description appears as the topic below.
  seen = answer(0, {"BOB", "", "N", "N"});
  EXPECT_TRUE(in_order(seen, {msg(MSG_TOPIC_PROMPT), msg(MSG_FILE_PROMPT), msg(MSG_RECEIPT_PROMPT), msg(MSG_SENT, {"BOB"})}));
  std::vector<scripted::StoredMail> mail = host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].text, "Hello BOB.\r");
  EXPECT_STREQ(mail[0].header.topic, "Greeting card");
  EXPECT_TRUE(host.in_module(0));
}

TEST_F(SendToOneUser, TheRecipientPromptAnswersHelpUnknownNamesAndX) {
  struct Case {
    const char* line;
    std::vector<std::string> wanted;
  } cases[] = {
      {"?", {msg(MSG_RECIPIENT_HELP), msg(MSG_RECIPIENT_PROMPT)}},
      {"NOBODY", {msg(MSG_RECIPIENT_PROMPT)}},
      {"", {msg(MSG_RECIPIENT_PROMPT)}},
  };
  answer(0, {"W"});
  // The cases run within one open send: every rejected answer leaves the recipient prompt waiting
  // for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> seen = answer(0, {c.line});
    EXPECT_TRUE(in_order(seen, c.wanted));
    EXPECT_FALSE(has(seen, msg(MSG_TOPIC_PROMPT)));
  }
  std::vector<std::string> seen = answer(0, {"x"});
  EXPECT_FALSE(has(seen, msg(MSG_RECIPIENT_PROMPT)));
  EXPECT_FALSE(has(seen, msg(MSG_TOPIC_PROMPT)));
  EXPECT_TRUE(host.mail_for("BOB").empty());
  // Back at the form menu: W starts a new send.
  EXPECT_TRUE(has(answer(0, {"W"}), msg(MSG_RECIPIENT_PROMPT)));
}

// The last case shows that X in the attachment menu leaves only that menu and goes on to the
// receipt question; a second X there ends the send.
TEST_F(SendToOneUser, XAsTheWholeAnswerToAnyQuestionEndsWithNothingSent) {
  struct Case {
    std::vector<std::string> lines;   // after W and the recipient
  } cases[] = {
      {{"X"}},              // topic
      {{"", "x"}},          // file?
      {{"", "N", "X"}},     // receipt?
      {{"", "Y", "X", "X"}},   // attachment menu X, then X to the receipt question
  };
  // The counter is compared at the end to show that an abandoned send does not use up a message
  // number.
  int32_t counter = host.mail_counter();
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& line : c.lines) trace += "[" + line + "]";
    SCOPED_TRACE(trace);
    // Starting again with W works only if the X of the previous case really led back to the form
    // menu.
    answer(0, {"W", "BOB"});
    for (const std::string& line : c.lines) host.type(0, line);
    std::vector<std::string> seen = host.messages(0);
    EXPECT_FALSE(has(seen, msg(MSG_SENT, {"BOB"})));
    EXPECT_FALSE(has(seen, msg(MSG_BLANKS_INTRO)));
  }
  EXPECT_TRUE(host.mail_for("BOB").empty());
  EXPECT_EQ(host.mail_counter(), counter);
}

TEST_F(SendToOneUser, TheTopicIsTheTypedLineCutTo50OrTheDescription) {
  std::string sixty(60, 't');
  answer(0, {"W", "BOB", sixty, "N", "N"});
  answer(0, {"W", "BOB", "Short topic", "N", "N"});
  answer(0, {"W", "BOB", "", "N", "N"});
  std::vector<scripted::StoredMail> mail = host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 3u);
  std::vector<std::string> topics;
  for (const scripted::StoredMail& m : mail) topics.push_back(m.header.topic);
  // Sorting makes the check independent of the order in which mail is returned. Capitals sort
  // before small letters, so the line of t's comes last.
  std::sort(topics.begin(), topics.end());
  EXPECT_EQ(topics, (std::vector<std::string>{"Greeting card", "Short topic", sixty.substr(0, 50)}));
}

TEST_F(SendToOneUser, AnExpansionThatWouldNotFitSendsNothingAndShowsWhy) {
  // The form has 1908 characters. Putting 200 in place of the 6 of "@@LONG" makes 2102, more than
  // the text buffer takes.
  std::string text = "@@LONG\r" + std::string(1900, 'a') + "\r";
  host.add_form("FULL", "Nearly full", text);
  // X leaves the form that SetUp opened, so that the next name is read at the main prompt.
  host.type(0, "X");
  open_form(0, "FULL");
  int32_t counter = host.mail_counter();
  answer(0, {"W", "BOB", "", "N", "N"});
  std::vector<std::string> seen = answer(0, {std::string(200, 'v')});
  EXPECT_TRUE(has(seen, msg(MSG_EXPANSION_FAILED, {"Message too large to expand."})));
  EXPECT_FALSE(has(seen, msg(MSG_SENT, {"BOB"})));
  EXPECT_TRUE(host.mail_for("BOB").empty());
  // The expansion comes before a message number is taken, so its failure leaves the counter as it
  // was.
  EXPECT_EQ(host.mail_counter(), counter);
  // The next send of a form that fits goes out.
  host.type(0, "X");
  open_form(0, "HELLO");
  EXPECT_TRUE(has(answer(0, {"W", "BOB", "", "N", "N"}), msg(MSG_SENT, {"BOB"})));
}

TEST_F(SendToOneUser, ASenderMaySendToThemselves) {
  // The name is typed in small letters and still finds the account, whose own spelling appears in
  // the message and in the mail.
  std::vector<std::string> seen = answer(0, {"W", "alice", "", "N", "N"});
  EXPECT_TRUE(has(seen, msg(MSG_SENT, {"ALICE"})));
  std::vector<scripted::StoredMail> mail = host.mail_for("ALICE");
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_STREQ(mail[0].header.sender, "ALICE");
  EXPECT_STREQ(mail[0].header.recipient, "ALICE");
}

TEST_F(SendToOneUser, ARecipientDeletedAfterTheChoiceGetsNothingAndIsAudited) {
  int32_t counter = host.mail_counter();
  answer(0, {"W", "BOB", "", "N"});
  host.remove_user("BOB");
  // BOB is deleted after he was accepted as recipient but before the last answer, so the send has
  // to look him up again before it goes on.
  host.type(0, "N");
  // The notice is plain text, so the raw output is read instead of the numbered messages.
  std::string output = host.output(0);
  EXPECT_EQ(output.find(msg(MSG_SENT, {"BOB"})), std::string::npos);
  EXPECT_NE(output.find("no longer exists"), std::string::npos);
  // This is noticed before a number is taken, unlike a deletion while the blanks are being asked.
  EXPECT_EQ(host.mail_counter(), counter);
  bool audited = false;
  for (const std::string& line : host.audit_lines())
    if (line.find("VANISHING USER ERROR: BOB") != std::string::npos) audited = true;
  EXPECT_TRUE(audited);
  // The board goes on: the next send to another user works.
  host.add_user("CAROL");
  std::vector<std::string> seen = answer(0, {"W", "CAROL", "", "N", "N"});
  EXPECT_TRUE(has(seen, msg(MSG_SENT, {"CAROL"})));
}

TEST_F(SendToOneUser, ARecipientDeletedWhileBlanksAreAskedGetsNothingAndNoFileIsLeft) {
  host.add_form("ASK", "Asks", "Dear @@WHO\r", "", "FILES\\INFO.TXT");
  host.type(0, "X");
  open_form(0, "ASK");
  // Y opens the attachment menu, C chooses from it without an upload, and N declines the receipt.
  // The dialogue then waits at the blank with an attachment already chosen.
  std::vector<std::string> seen = answer(0, {"W", "BOB", "", "Y", "C", "N"});
  EXPECT_TRUE(has(seen, msg(MSG_BLANK_PROMPT, {"WHO"})));
  host.remove_user("BOB");
  int32_t counter = host.mail_counter();
  host.type(0, "Bob");
  std::string output = host.output(0);
  EXPECT_EQ(output.find(msg(MSG_SENT, {"BOB"})), std::string::npos);
  EXPECT_NE(output.find("could not be delivered"), std::string::npos);
  // The number is already taken when the mail is refused, so the counter has moved on by one. An
  // attachment file under that number would belong to no message, which is why the next check
  // expects none.
  EXPECT_EQ(host.mail_counter(), counter + 1);
  EXPECT_FALSE(file_exists(host.path("EMAIL/" + std::to_string(counter + 1) + ".ATT")));
}

TEST_F(SendToOneUser, AHangupWhileBlanksAreAskedLeavesTheNextDialogueClean) {
  host.add_form("ASK", "Asks", "Dear @@WHO\r");
  host.hangup(0);
  host.login(0, "ALICE");
  open_form(0, "ASK");
  std::vector<std::string> seen = answer(0, {"W", "BOB", "", "N", "N"});
  EXPECT_TRUE(has(seen, msg(MSG_BLANK_PROMPT, {"WHO"})));
  host.hangup(0);   // the macro table and text buffer are freed (the ASan build checks)

  host.login(0, "ALICE");
  open_form(0, "ASK");
  seen = answer(0, {"W", "BOB", "", "N", "N"});
  // The second session begins with the introduction and the first blank again, so no answer or
  // table of the cut-off send is used.
  EXPECT_TRUE(in_order(seen, {msg(MSG_BLANKS_INTRO), msg(MSG_BLANK_PROMPT, {"WHO"})}));
  seen = answer(0, {"Bob"});
  EXPECT_TRUE(has(seen, msg(MSG_SENT, {"BOB"})));
  ASSERT_EQ(host.mail_for("BOB").size(), 1u);
  EXPECT_EQ(host.mail_for("BOB")[0].text, "Dear Bob\r");
  EXPECT_EQ(host.mail_for("BOB")[0].header.flags, 0);
}

// The send holds its buffer and table from their making to its end: whichever way it ends,
// the channel's state refers to neither afterwards, and its attachment state is reset.
TEST_F(SendToOneUser, EveryEndOfTheSendLeavesNoBufferOrTableBehind) {
  host.add_form("ASK", "Asks", "Dear @@WHO\r");
  host.add_form("FULL", "Nearly full", "@@LONG\r" + std::string(1900, 'a') + "\r");
  struct Case {
    const char* what;
    const char* form;
    std::vector<std::string> lines;
    bool recipient_vanishes;   // BOB is deleted before the last line
    std::string seen;          // a message the end shows
  } cases[] = {
      {"delivered", "HELLO", {"W", "BOB", "", "N", "N"}, false, msg(MSG_SENT, {"BOB"})},
      {"X at the receipt question", "HELLO", {"W", "BOB", "", "Y", "C", "X"}, false, ""},
      {"blanks abandoned", "ASK", {"W", "BOB", "", "N", "N", "X", "Y"}, false, msg(MSG_NOT_SENT)},
      {"expansion failed", "FULL", {"W", "BOB", "", "N", "N", std::string(200, 'v')}, false,
       msg(MSG_EXPANSION_FAILED, {"Message too large to expand."})},
      {"recipient vanished before the blanks", "HELLO", {"W", "BOB", "", "N", "N"}, true, ""},
      {"message refused after the blanks", "ASK", {"W", "BOB", "", "N", "N", "Bob"}, true, ""},
  };
  // A reference to the state of channel 0, so the checks in the loop see what each ending left
  // there.
  const ChannelFormState& state = g_forms.states[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every ending leads back to the form menu, so X can leave it before the next case opens its
    // own form.
    host.type(0, "X");
    open_form(0, c.form);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      // The deletion falls just before the final answer: the receipt answer for HELLO and the
      // blank for ASK, which are two different points of failure.
      if (c.recipient_vanishes && i + 1 == c.lines.size()) host.remove_user("BOB");
      host.type(0, c.lines[i]);
    }
    std::vector<std::string> seen = host.messages(0);
    if (!c.seen.empty()) {
      EXPECT_TRUE(has(seen, c.seen));
    }
    EXPECT_EQ(state.text_buffer, nullptr);
    EXPECT_EQ(state.macros, nullptr);
    // The case that ends at the receipt question had chosen an attachment with Y and C, so this
    // also shows that an unused choice is dropped.
    EXPECT_EQ(state.attach + state.from_default + state.by_reference + state.flag10, 0);
    // The account is put back, since the cases after this one send to BOB again.
    if (c.recipient_vanishes) host.add_user("BOB");
  }
}

}  // namespace

namespace {

TEST_F(SendToOneUser, WhenTheLookupOffersAChoiceTheNextAnswerGoesStraightToIt) {
  host.add_user("CARL");
  host.add_user("CAROL");
  // CAR fits both CARL and CAROL, so the lookup offers a list, and the 2 typed next picks CAROL.
  // The recipient prompt must not come between the list and that answer.
  std::vector<std::string> seen = answer(0, {"W", "CAR"});
  EXPECT_EQ(count(seen, msg(MSG_RECIPIENT_PROMPT)), 1);
  EXPECT_FALSE(has(seen, msg(MSG_TOPIC_PROMPT)));
  seen = answer(0, {"2"});
  EXPECT_FALSE(has(seen, msg(MSG_RECIPIENT_PROMPT)));
  EXPECT_TRUE(has(seen, msg(MSG_TOPIC_PROMPT)));
  seen = answer(0, {"", "N", "N"});
  EXPECT_TRUE(has(seen, msg(MSG_SENT, {"CAROL"})));
}

// Uploads through the host's text capture: lines, then "." ends it, "/ABORT" cancels.
class Upload : public SendOneBoard {
 protected:
  // The two forms differ in their default file: without one a Y starts the upload directly, with
  // one it shows the attachment menu first.
  void SetUp() override {
    SendOneBoard::SetUp();
    host.add_form("PLAIN", "No default", "Plain\r");
    host.write_file("FILES/INFO.TXT", "info");
    host.add_form("WITHFILE", "Has default", "With\r", "", "FILES\\INFO.TXT");
  }
  // An attachment is stored under the number of its message.
  std::string attachment(int32_t number) {
    return host.path("EMAIL/" + std::to_string(number) + ".ATT");
  }
};

TEST_F(Upload, YesForAFormWithoutDefaultFileUploadsAtOnceAndAttachesIt) {
  open_form(0, "PLAIN");
  std::vector<std::string> seen = answer(0, {"W", "BOB", "", "Y"});
  EXPECT_FALSE(has(seen, msg(MSG_ATTACH_MENU)));
  EXPECT_FALSE(has(seen, msg(MSG_RECEIPT_PROMPT)));
  seen = answer(0, {"first line", "second line", "."});
  EXPECT_TRUE(has(seen, msg(MSG_RECEIPT_PROMPT)));
  seen = answer(0, {"Y"});
  EXPECT_TRUE(has(seen, msg(MSG_SENT, {"BOB"})));
  std::vector<scripted::StoredMail> mail = host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].header.flags, kMailAttachment | kMailFlag10);
  // Each captured line is stored with a carriage return and line feed, and the closing "." is not
  // part of the file.
  EXPECT_EQ(read_file(attachment(mail[0].header.number)), "first line\r\nsecond line\r\n");
  // The upload is collected in a temporary file named after the channel, which must be gone once
  // the message has its attachment.
  EXPECT_FALSE(file_exists(host.path("EMAIL/CHAN0.TMP")));
}

TEST_F(Upload, ACancelledUploadSendsTheMessageWithoutAttachment) {
  open_form(0, "WITHFILE");
  std::vector<std::string> seen = answer(0, {"W", "BOB", "", "Y", "Q", ""});
  // The three are the menu after Y and one more after each of the two answers it does not know.
  EXPECT_EQ(count(seen, msg(MSG_ATTACH_MENU)), 3) << "Q and an empty line bring the menu again";
  // The abort drops the line already typed and goes on to the receipt question, so the message
  // itself is still sent.
  seen = answer(0, {"U", "partial", "/ABORT"});
  EXPECT_EQ(count(seen, msg(MSG_RECEIPT_PROMPT)), 1);
  seen = answer(0, {"N"});
  EXPECT_TRUE(has(seen, msg(MSG_SENT, {"BOB"})));
  std::vector<scripted::StoredMail> mail = host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].header.flags, 0);
  EXPECT_FALSE(file_exists(attachment(mail[0].header.number)));
}

TEST_F(Upload, TwoChannelsUploadingAtOnceUseTheirOwnFiles) {
  host.add_user("CAROL");
  host.login(2, "CAROL");
  open_form(0, "PLAIN");
  open_form(2, "PLAIN");
  answer(0, {"W", "BOB", "", "Y", "from alice"});
  answer(2, {"W", "BOB", "", "Y", "from carol"});
  EXPECT_TRUE(file_exists(host.path("EMAIL/CHAN0.TMP")));
  EXPECT_TRUE(file_exists(host.path("EMAIL/CHAN2.TMP")));
  // Channel 2 finishes while the upload on channel 0 is still open. If they shared a file, one
  // text would turn up in the other or vanish.
  answer(2, {"more from carol", ".", "N"});
  answer(0, {".", "N"});
  std::vector<scripted::StoredMail> mail = host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 2u);
  // The expected text is chosen by sender, so the order of the two mails does not matter.
  for (const scripted::StoredMail& m : mail) {
    SCOPED_TRACE(m.header.sender);
    EXPECT_EQ(m.header.flags, kMailAttachment);
    std::string want = std::string(m.header.sender) == "ALICE"
                           ? "from alice\r\n"
                           : "from carol\r\nmore from carol\r\n";
    EXPECT_EQ(read_file(attachment(m.header.number)), want);
  }
}

}  // namespace

namespace {

// A global command typed at a prompt of the send takes the line; the host then hands the
// module an empty line marked for a new prompt, which is not taken as an answer.
TEST(PromptUntilTyped, ALineTakenByTheGlobalCommandBringsThePromptAgain) {
  scripted::ScriptedHost host;
  host.add_user("ALICE", {"GLOBAL"});
  host.add_user("BOB");
  host.add_form("HELLO", "Greeting card", "Hello.\r");
  host.login(0, "ALICE");
  host.enter_module(0);
  host.type(0, "HELLO");
  host.type(0, "W");
  host.type(0, "BOB");
  // Clears the earlier messages, so that the topic prompt counted below can only be a new one.
  host.messages(0);
  host.type(0, "/F HELLO BOB");   // sends at once, from the host's context
  std::vector<std::string> seen = host.messages(0);
  EXPECT_EQ(count(seen, msg(MSG_TOPIC_PROMPT)), 1);
  // An empty line is a valid topic answer. Had the host's empty line been taken as one, the file
  // question would have followed.
  EXPECT_FALSE(has(seen, msg(MSG_FILE_PROMPT)));
  ASSERT_EQ(host.mail_for("BOB").size(), 1u);

  seen = [&] {
    for (const char* line : {"Typed topic", "N", "N"}) host.type(0, line);
    return host.messages(0);
  }();
  EXPECT_TRUE(has(seen, msg(MSG_SENT, {"BOB"})));
  std::vector<scripted::StoredMail> mail = host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 2u);
  // One mail comes from the global command and one from the dialogue, so exactly one has the typed
  // topic, which shows that the interrupted send kept its place.
  int typed = 0;
  for (const scripted::StoredMail& m : mail) typed += std::string(m.header.topic) == "Typed topic";
  EXPECT_EQ(typed, 1);
}

}  // namespace

namespace {

// Making a buffer or table again frees the one the state held; a release from the state
// (what the hang-up routine does while the dialogue is stopped) before the holder's end
// leaves the holder nothing to free twice. The sanitized build checks both.
TEST(SendBuffers, MakingAgainFreesTheOldOneAndAReleaseBeforeTheHoldersEndFreesOnce) {
  scripted::ScriptedHost host;
  ChannelFormState state{};
  {
    // Frees what the state still holds when the block ends, so the buffer made last needs no
    // explicit release.
    SendBuffersHeld held(&state);
    ASSERT_EQ(make_text_buffer(&state), Made::kMade);
    ASSERT_EQ(make_text_buffer(&state), Made::kMade);
    ASSERT_EQ(make_message_table(&state), Made::kMade);
    ASSERT_EQ(make_message_table(&state), Made::kMade);
    ASSERT_NE(state.text_buffer, nullptr);
    ASSERT_NE(state.macros, nullptr);
    // Sets both pointers to null while the holder is still alive, so its end has to cope with a
    // state that was emptied in between.
    release_send_buffers(&state);
    EXPECT_EQ(state.text_buffer, nullptr);
    EXPECT_EQ(state.macros, nullptr);
    // Gives the holder something to free again, so the null check after the block tests its own
    // release and not the explicit one.
    ASSERT_EQ(make_text_buffer(&state), Made::kMade);
  }
  EXPECT_EQ(state.text_buffer, nullptr);
  EXPECT_EQ(state.macros, nullptr);
}

}  // namespace
