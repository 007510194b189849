// The host's line editor and text upload as a module uses them, and the hooks through
// which an owner supplies its own editor and transfer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "tests/support/scripted_host.h"
#include "tests/support/tiny_module.h"

namespace {

struct Done {
  int16_t channel;
  int16_t abandoned;
};
// The routines given to the host are plain functions without a context argument, so they record
// into globals, which the fixture clears for each test.
std::vector<Done> g_done;
std::vector<std::pair<int16_t, int16_t>> g_events;   // (channel, code)
// Room for 39 characters and the terminator; the overflow test counts on exactly this size.
char g_text[40];

// The channel is outside the module while the editor has it. Setting module_state puts the user
// back; without it the next line typed would not reach the module.
int16_t editor_done(int16_t abandoned) {
  g_done.push_back({host_channel(), abandoned});
  host_user_state()->module_state = tiny::module().number;
  host_print_text("<done>");
  return 1;
}

// Plays the module's part in an upload: it names the target when asked at the start and returns to
// the module at the end. The codes arrive as 5 for starting, 6 for received and 8 for over.
int16_t upload_event(int16_t code) {
  g_events.emplace_back(host_channel(), code);
  if (code == kUploadStarting) std::strcpy(host_upload_path(), host_upload_name(host_channel()).text);
  if (code == kUploadOver) host_user_state()->module_state = tiny::module().number;
  return code == kUploadReceived ? 0 : 1;
}

class EditorUploadTest : public ::testing::Test {
 protected:
  EditorUploadTest() : host_(options()) {
    g_done.clear();
    g_events.clear();
    tiny::install(false);
    host_.add_user("ALICE");
    host_.login(1, "ALICE");
  }
  static scripted::Options options() {
    scripted::Options o;
    o.load_forms_module = false;
    return o;
  }
  // Enter the module, whose first line starts the editor on g_text with the given text.
  void edit(const std::string& text) {
    // Texts passed in must be at most 39 characters, since nothing here limits the copy.
    std::strcpy(g_text, text.c_str());
    tiny::module().on_input = [] {
      host_edit_text(sizeof g_text, g_text, 0, 0, 0, editor_done, 0);
      return int16_t{1};
    };
    host::enter_module(1, tiny::module().number, "edit");
    host_.run();
    // Removed once the editor is running; otherwise the first line typed after the edit would
    // start another one.
    tiny::module().on_input = nullptr;
    // While editing, the channel is held and its user is not in the module. The output is then
    // read away so that tests see only what follows.
    EXPECT_TRUE(host::channel_held(1));
    EXPECT_FALSE(host_.in_module(1));
    host_.output(1);
  }
  void upload() {
    tiny::module().on_input = [] {
      host_begin_upload("the file", "?", upload_event);
      // The first event comes after the routine has returned, so a module can finish its own work
      // before upload_event is called.
      EXPECT_TRUE(g_events.empty());   // nothing starts inside the module's routine
      return int16_t{1};
    };
    host::enter_module(1, tiny::module().number, "send");
    host_.run();
    tiny::module().on_input = nullptr;
  }
  bool audited(const std::string& text) {
    for (const auto& line : host_.audit_lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // Opened in binary so that CR LF pairs arrive unchanged on every platform.
  std::string file(const std::string& name) {
    std::ifstream in(host_.path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  scripted::ScriptedHost host_;
};

TEST_F(EditorUploadTest, EditorCommandsChangeTheTextThatIsSaved) {
  struct Case {
    std::string start;
    std::vector<std::string> lines;
    std::string saved;
  };
  const Case cases[] = {
      {"", {"one", "two"}, "one\rtwo"},
      {"a\rb\rc", {"/D 2"}, "a\rc"},
      {"a\rc", {"/I 2", "b1", "b2", ".", "d"}, "a\rb1\rb2\rc\rd"},
      {"a\rb", {"/E 1", "A"}, "A\rb"},
      {"a", {"/L", "/?", "/D 9", "/E x", "/Q", "b"}, "a\rb"},
      {"a\r", {"b"}, "a\rb"},
  };
  for (const Case& c : cases) {
    g_done.clear();
    edit(c.start);
    for (const auto& line : c.lines) host_.type(1, line);
    host_.type(1, "/s");
    EXPECT_EQ(std::string(g_text), c.saved) << c.start;
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].channel, 1);
    EXPECT_EQ(g_done[0].abandoned, 0);
    EXPECT_FALSE(host::channel_held(1));
    EXPECT_TRUE(host_.in_module(1));   // the done routine put the module back
  }
}

TEST_F(EditorUploadTest, AbandoningLeavesTheTextUnchanged) {
  // Both spellings abandon, so the first letter is enough. The edits before it never reach g_text,
  // which the editor writes on saving.
  for (const std::string command : {"/A", "/abt"}) {
    g_done.clear();
    edit("keep\rthis");
    host_.type(1, "more");
    host_.type(1, "/D 1");
    host_.type(1, command);
    EXPECT_STREQ(g_text, "keep\rthis");
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].abandoned, 1);
    EXPECT_NE(host_.output(1).find("<done>"), std::string::npos);
  }
}

TEST_F(EditorUploadTest, ALineThatWouldOverflowIsRefusedAndNothingIsLost) {
  edit(std::string(30, 'a'));   // 30 of 39 characters
  host_.type(1, "12345678");    // 30 + CR + 8 = 39: fits exactly
  host_.type(1, "x");           // would make 41
  EXPECT_NE(host_.output(1).find("does not fit"), std::string::npos);
  host_.type(1, "/E 2");
  host_.type(1, "123456789");   // would replace 8 by 9 characters: refused, line kept
  host_.type(1, "/S");
  EXPECT_EQ(std::string(g_text), std::string(30, 'a') + "\r12345678");
}

TEST_F(EditorUploadTest, StatusesWaitWhileTheEditorHoldsTheChannel) {
  edit("a");
  host_inject_status(1, 240);
  host_.run();
  // The status has been injected but must not have reached the module yet.
  EXPECT_TRUE(tiny::slots(1).empty() || tiny::slots(1).back() != "status");
  tiny::module().calls.clear();
  host_.type(1, "/S");
  // It was kept, not dropped: ending the edit delivers it, and it is the module's only call, as /S
  // itself went to the editor.
  EXPECT_EQ(tiny::slots(1), std::vector<std::string>{"status"});
}

// Returning true tells the host that the owner does the editing. The channel then stays held, and
// the done routine uncalled, until the owner calls finish_edit.
TEST_F(EditorUploadTest, AnOwnersEditorTakesOverThroughTheHook) {
  host::set_editor_hook([](int16_t, uint16_t capacity, char* text) {
    std::snprintf(text, capacity, "from the owner");
    return true;
  });
  edit("old");
  EXPECT_TRUE(g_done.empty());
  host::finish_edit(1, false);
  EXPECT_STREQ(g_text, "from the owner");
  ASSERT_EQ(g_done.size(), 1u);
  EXPECT_EQ(g_done[0].channel, 1);
  EXPECT_FALSE(host::channel_held(1));
  host::set_editor_hook(nullptr);
}

TEST_F(EditorUploadTest, AWholeUploadReportsEvents568AndStoresLinesWithCrLf) {
  upload();
  EXPECT_EQ(g_events, (std::vector<std::pair<int16_t, int16_t>>{{1, kUploadStarting}}));
  EXPECT_TRUE(host::channel_held(1));
  host_.type(1, "first line");
  host_.type(1, "");
  host_.type(1, "third");
  host_.type(1, ".");
  EXPECT_EQ(g_events, (std::vector<std::pair<int16_t, int16_t>>{{1, kUploadStarting}, {1, kUploadReceived}, {1, kUploadOver}}));
  // The empty line is stored as well: 12 + 2 + 7 = 21 bytes, the size in the audit line. The
  // closing dot is not stored.
  EXPECT_EQ(file("EMAIL/CHAN1.TMP"), "first line\r\n\r\nthird\r\n");
  EXPECT_FALSE(host::channel_held(1));
  EXPECT_TRUE(host_.in_module(1));
  EXPECT_TRUE(audited("channel 1 user ALICE upload received: EMAIL\\CHAN1.TMP, 21 bytes"));
}

// Over is reported however an upload ends here, so a module can return from it in one place; a
// missing Received is what tells it that there is no file.
TEST_F(EditorUploadTest, ACancelledOrImpossibleUploadReportsOnlyEvent8) {
  upload();
  host_.type(1, "partial");
  host_.type(1, "/abort");
  EXPECT_EQ(g_events, (std::vector<std::pair<int16_t, int16_t>>{{1, kUploadStarting}, {1, kUploadOver}}));
  EXPECT_FALSE(std::filesystem::exists(host_.path("EMAIL/CHAN1.TMP")));

  g_events.clear();
  // The first upload's last event put the user back in the module, so the next line typed reaches
  // this routine. Its path leads out of the host's directory and is refused before any line is
  // taken.
  tiny::module().on_input = [] {
    host_begin_upload("the file", "?", [](int16_t code) {
      g_events.emplace_back(host_channel(), code);
      if (code == kUploadStarting) std::strcpy(host_upload_path(), "..\\..\\outside.txt");
      return int16_t{1};
    });
    return int16_t{1};
  };
  host_.type(1, "again");
  EXPECT_EQ(g_events, (std::vector<std::pair<int16_t, int16_t>>{{1, kUploadStarting}, {1, kUploadOver}}));
  EXPECT_FALSE(host::channel_held(1));
  EXPECT_TRUE(audited("channel 1 user ALICE upload refused: EMAIL\\CHAN1.TMP: cancelled by the caller"));
  EXPECT_TRUE(audited("upload refused: ..\\..\\outside.txt: no usable file name"));
}

TEST_F(EditorUploadTest, AnOwnersTransferTakesOverThroughTheHook) {
  std::string got_path;
  // The hook gets the real path, with forward slashes, while the audit log writes the same file
  // with a backslash.
  host::set_upload_hook([&](int16_t, const std::string& path) {
    got_path = path;
    return true;
  });
  upload();
  EXPECT_NE(got_path.find("EMAIL/CHAN1.TMP"), std::string::npos);
  EXPECT_TRUE(host::channel_held(1));
  // The owner must report the end itself; until then the channel stays held. True produces
  // Received and Over, false a refusal in the log.
  host::upload_finished(1, true);
  EXPECT_EQ(g_events, (std::vector<std::pair<int16_t, int16_t>>{{1, 5}, {1, 6}, {1, 8}}));
  g_events.clear();
  upload();
  host::upload_finished(1, false);
  EXPECT_TRUE(audited("upload refused: EMAIL\\CHAN1.TMP: the transfer did not complete"));
  // The hook refers to got_path, so it has to be removed before that local goes out of scope.
  host::set_upload_hook(nullptr);
}

TEST_F(EditorUploadTest, HangupDuringAnUploadRemovesThePartialFile) {
  upload();
  host_.type(1, "partial");
  host_.hangup(1);
  EXPECT_FALSE(std::filesystem::exists(host_.path("EMAIL/CHAN1.TMP")));
  // No Over event follows a hang-up. The host removes the partial file by itself, so a module must
  // not wait for the event to clean up.
  EXPECT_EQ(g_events, (std::vector<std::pair<int16_t, int16_t>>{{1, 5}}));
  EXPECT_TRUE(audited("channel 1 user ALICE upload refused: EMAIL\\CHAN1.TMP: the caller hung up"));
}

}  // namespace
