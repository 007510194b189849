// deliver_form_mail, create_attachment and copy_file_with_progress against a small fake
// host: the MailHeader block byte for byte, the flags, the attachment files, the progress
// dots and yields, and a hang-up that abandons a copy in the middle of a yield.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "forms/copy_state.h"
#include "forms/delivery.h"
#include "host/host_api.h"
#include "runtime/dialogue.h"

namespace fs = std::filesystem;

// ---- The fake host: one channel, a data directory of its own, and a record of calls.
namespace {

// The host functions below read and write this record, and the fixture holds one per test, so
// counters and recorded calls start afresh each time.
struct FakeHost {
  fs::path data_dir;
  int16_t channel = 3;
  // host_mail_counter increments before it returns, so the first message of a test is number 42.
  // Several tests name attachment(42) and attachment(43) outright and depend on this start value.
  int32_t counter = 41;
  AccountRecord account{};
  std::string output;
  std::vector<std::vector<char>> mail_blocks;
  std::vector<std::string> mail_recipients;
  std::vector<std::string> audits;
  int yields = 0;
  bool accept_mail = true;   // what host_write_mail answers
  int hang_up_at_yield = 0;   // nonzero: the n-th yield never returns (the channel hung up)
  // Borrowed, and dereferenced only at the chosen yield. It must point to a jmp_buf whose setjmp
  // was called in a function that is still running.
  std::jmp_buf* hang_up = nullptr;
};
// The host API is made of free functions, so this pointer is how they reach the running test's
// fake. It is set in SetUp and cleared in TearDown; a host call outside that span would
// dereference null.
FakeHost* g_fake = nullptr;

// Maps a backslash path into the test's data directory. An empty result means refusal, which
// callers must check before touching the disk. The checks run after the slashes are converted, so
// a leading backslash and "..\secret" are both caught.
fs::path resolve(const char* dos) {
  std::string p(dos);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.empty() || p[0] == '/' || p.find("..") != std::string::npos) return {};
  return g_fake->data_dir / p;
}

}  // namespace

int16_t host_channel() { return g_fake->channel; }
int16_t host_channel_count() { return 16; }
AccountRecord* host_current_account() { return &g_fake->account; }
int32_t host_mail_counter() { return ++g_fake->counter; }
uint16_t host_today() { return 0x5A96; }
uint16_t host_now() { return 0x6B21; }
void host_print_text(const char* text) { g_fake->output += text; }
// Stores a copy of the block before answering, so a refused message is recorded too. The length is
// not passed in and has to be worked out from the text, which must therefore be zero-terminated.
int16_t host_write_mail(const void* block, const char* recipient) {
  auto* header = static_cast<const MailHeader*>(block);
  const char* text = static_cast<const char*>(block) + sizeof(MailHeader);
  // The 2 covers the text's terminator and one further byte. With the 215-byte header and the 10
  // characters of "The text.\r" that makes 227 bytes.
  std::size_t size = sizeof(MailHeader) + std::strlen(text) + 2;
  const char* bytes = static_cast<const char*>(block);
  g_fake->mail_blocks.emplace_back(bytes, bytes + size);
  g_fake->mail_recipients.emplace_back(recipient);
  // Both sides are character pointers here, so this compares addresses, not contents: the
  // recipient argument must be the block's own recipient2 field, and an equal string elsewhere
  // would fail.
  EXPECT_EQ(recipient, header->recipient2);
  return g_fake->accept_mail ? 1 : 0;
}
// Opens a file only if it lies under confined_to, or under the data directory when that is null.
// The path is taken relative to the folder: LISTS/SALES.DIS against FILES gives
// "../LISTS/SALES.DIS" and is refused and audited. The folder itself gives "." and passes, so
// opening a directory is left to fopen.
FILE* host_open_data_file(const char* path, const char* mode, const char* confined_to) {
  fs::path p = resolve(path);
  const fs::path folder = g_fake->data_dir / (confined_to ? confined_to : "");
  const std::string within = p.lexically_relative(folder).string();
  if (p.empty() || within.empty() || within.rfind("..", 0) == 0) {
    g_fake->audits.push_back(std::string("path refused: ") + path);
    return nullptr;
  }
  return std::fopen(p.c_str(), mode);
}
int16_t host_rename_data_file(const char* from, const char* to) {
  fs::path a = resolve(from), b = resolve(to);
  // fs::rename would replace an existing file on POSIX systems, so an occupied target is turned
  // down explicitly.
  if (a.empty() || b.empty() || !fs::exists(a) || fs::exists(b)) return 0;
  fs::rename(a, b);
  return 1;
}
int16_t host_remove_data_file(const char* path) {
  fs::path p = resolve(path);
  // fs::remove returns false when nothing was there, so 0 covers both a refused path and a missing
  // file.
  return !p.empty() && fs::remove(p) ? 1 : 0;
}
void host_audit(const char* condition, const char* detail) {
  g_fake->audits.push_back(std::string(condition) + " " + detail);
}
// The count rises before the comparison, so 1 means the first yield and 0 never matches. The jump
// drops the frames of the copy and the delivery without returning through them; whatever they hold
// must be reachable from the channel's copy state to be released.
void dialogue_yield() {
  ++g_fake->yields;
  if (g_fake->hang_up_at_yield == g_fake->yields) std::longjmp(*g_fake->hang_up, 1);
}

namespace {

// A file that cannot be opened reads as an empty string, just like an empty file, so tests that
// care about existence ask fs::exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
  // and the file closed before the code under test opens it.
  std::ofstream(p, std::ios::binary) << bytes;
}

// Gives each test its own directory, named after the process and the test so that parallel runs do
// not collide, and a zeroed form state in which a test sets only the choices it needs.
class DeliveryUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.data_dir = fs::temp_directory_path() /
                    ("torva_delivery_" + std::to_string(::getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(fake.data_dir);
    // Opening a file for writing does not create folders, so EMAIL has to exist before any
    // attachment can be made.
    fs::create_directories(fake.data_dir / "EMAIL");
    std::strcpy(fake.account.user_id, "ALICE");
    g_fake = &fake;
    // Must come before text_buffer is set, since it would wipe the pointer.
    std::memset(&state, 0, sizeof state);
    std::strcpy(text, "The text.\r");
    state.text_buffer = text;
  }
  void TearDown() override {
    // The copy record belongs to the channel, not the fixture, so it is released while the
    // directory and g_fake still exist and cannot leak into the next test.
    release_copy_state(fake.channel);
    fs::remove_all(fake.data_dir);
    g_fake = nullptr;
  }

  // Needs at least one recorded message, since back() on an empty vector is undefined.
  const MailHeader& last_header() {
    return *reinterpret_cast<const MailHeader*>(fake.mail_blocks.back().data());
  }
  fs::path attachment(int32_t number) {
    return fake.data_dir / "EMAIL" / (std::to_string(number) + ".ATT");
  }

  FakeHost fake;
  ChannelFormState state;
  char text[256];
};

TEST_F(DeliveryUnit, TheBlockIsTheHeaderThenTheTextWithEveryOtherByteZero) {
  std::string topic(60, 'T');
  (void)deliver_form_mail("BOB", &state, topic.c_str(), "");
  ASSERT_EQ(fake.mail_blocks.size(), 1u);
  const std::vector<char>& block = fake.mail_blocks[0];
  ASSERT_EQ(block.size(), 217u + std::strlen(text));

  // Starting from zeros makes the comparison cover the unused tail of each field too, for instance
  // bytes 7 to 33 after "BOB".
  std::vector<char> want(block.size(), 0);
  auto put = [&](std::size_t at, const std::string& bytes) {
    std::memcpy(want.data() + at, bytes.data(), bytes.size());
  };
  int32_t number = 42;
  std::memcpy(want.data(), &number, 4);
  put(4, "BOB");
  put(34, "ALICE");
  put(64, "BOB");
  // Only 50 of the 60 characters are kept, so byte 144 onwards must be zero up to the date at 202.
  put(94, topic.substr(0, 50));
  uint16_t date = 0x5A96, time = 0x6B21;
  std::memcpy(want.data() + 202, &date, 2);
  std::memcpy(want.data() + 204, &time, 2);
  put(215, text);
  EXPECT_EQ(block, want);
  EXPECT_EQ(fake.counter, 42);
  EXPECT_EQ(fake.mail_recipients[0], "BOB");
}

// The id fields start 30 bytes apart, at 4, 34 and 64, which leaves 29 characters and a
// terminator. The sender's id has no terminator of its own, so the copy must be bounded by length.
TEST_F(DeliveryUnit, UserIdsOfThirtyOrMoreCharactersAreCutToTheirFields) {
  std::string long_id(40, 'L');
  std::memset(fake.account.user_id, 'S', sizeof fake.account.user_id);   // no terminator
  (void)deliver_form_mail(long_id.c_str(), &state, "t", "");
  const MailHeader& h = last_header();
  EXPECT_EQ(std::string(h.recipient), std::string(29, 'L'));
  EXPECT_EQ(std::string(h.recipient2), std::string(29, 'L'));
  EXPECT_EQ(std::string(h.sender), std::string(29, 'S'));
}

TEST_F(DeliveryUnit, FlagsAndAttachmentFilesForEveryChoice) {
  write_file(fake.data_dir / "FILES" / "PRICES.TXT", "price list");
  const char* def = "FILES\\PRICES.TXT";   // 16 characters
  // A carried file gives 0xC0, by_reference adds 0x20 and flag10 adds 0x10, so all three make
  // 0xF0. A reference stores the path instead of the contents, zero-filled to 63 bytes: 16
  // characters and 47 zeros here.
  struct Case {
    int16_t attach, from_default, by_reference, flag10;
    bool upload_made;
    uint16_t flags;
    std::string attached;   // "" = no attachment file
  } cases[] = {
      {0, 0, 0, 0, false, 0x00, ""},
      {0, 0, 0, 1, false, 0x10, ""},
      {1, 0, 0, 0, true, 0xC0, "uploaded bytes"},
      {1, 0, 0, 1, true, 0xD0, "uploaded bytes"},
      {1, 1, 0, 0, false, 0xC0, "price list"},
      {1, 1, 0, 1, false, 0xD0, "price list"},
      {1, 1, 1, 0, false, 0xE0, std::string(def) + std::string(63 - 16, '\0')},
      {1, 1, 1, 1, false, 0xF0, std::string(def) + std::string(63 - 16, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Written afresh for each upload case because delivery uses the file up, as the check at the
    // end of the loop confirms. The 3 is the fake's channel number.
    if (c.upload_made) write_file(fake.data_dir / "EMAIL" / "CHAN3.TMP", "uploaded bytes");
    state.attach = c.attach;
    state.from_default = c.from_default;
    state.by_reference = c.by_reference;
    state.flag10 = c.flag10;
    (void)deliver_form_mail("BOB", &state, "t", def);
    EXPECT_EQ(last_header().flags, c.flags);
    EXPECT_EQ(last_header().number, fake.counter);
    if (c.attached.empty()) {
      EXPECT_FALSE(fs::exists(attachment(fake.counter)));
    } else {
      EXPECT_EQ(read_file(attachment(fake.counter)), c.attached);
    }
    EXPECT_FALSE(fs::exists(fake.data_dir / "EMAIL" / "CHAN3.TMP"));
  }
  EXPECT_TRUE(fake.audits.empty());
}

TEST_F(DeliveryUnit, AReferenceOfSixtyThreeCharactersHasNoTerminator) {
  // 6 characters of folder and 57 of name fill the 63-byte record exactly, leaving no room for
  // padding.
  std::string name = "FILES\\" + std::string(57, 'N');
  write_file(fake.data_dir / "FILES" / std::string(57, 'N'), "x");
  state.attach = state.from_default = state.by_reference = 1;
  (void)deliver_form_mail("BOB", &state, "t", name.c_str());
  EXPECT_EQ(read_file(attachment(42)), name);
  EXPECT_EQ(last_header().flags, 0xE0);
}

// Error paths: a message never claims a file it does not carry, and the counter still
// moves once for it.
TEST_F(DeliveryUnit, AnAttachmentThatCannotBeMadeIsAuditedAndNotFlagged) {
  struct Case {
    const char* what;
    int16_t from_default, by_reference;
    const char* default_file;
    bool block_attachment;   // a folder in the way of EMAIL\<n>.ATT
    // Expected wherever a copy gets its source open, even if the attachment then cannot be created
    // or the source proves to be a folder. References never print it.
    bool printed_copying;
  } cases[] = {
      {"no upload", 0, 0, "", false, false},
      {"missing default file, copy", 1, 0, "FILES\\GONE.TXT", false, false},
      {"missing default file, reference", 1, 1, "FILES\\GONE.TXT", false, false},
      {"path outside the data directory", 1, 0, "..\\secret", false, false},
      {"empty default file", 1, 0, "", false, false},
      {"attachment cannot be created, copy", 1, 0, "FILES\\OK.TXT", true, true},
      {"attachment cannot be created, reference", 1, 1, "FILES\\OK.TXT", true, false},
      {"the default file is a folder", 1, 0, "FILES", false, true},
      {"a file outside the files folder, copy", 1, 0, "ACCOUNTS.DAT", false, false},
      {"a file outside the files folder, reference", 1, 1, "ACCOUNTS.DAT", false, false},
      {"a distribution file, copy", 1, 0, "LISTS\\SALES.DIS", false, false},
      {"another message's attachment, reference", 1, 1, "EMAIL\\1.ATT", false, false},
  };
  write_file(fake.data_dir / "FILES" / "OK.TXT", "fine");
  // These files really exist, so the cases naming them fail because of where the files lie, not
  // because they are missing.
  write_file(fake.data_dir / "ACCOUNTS.DAT", "every password hash");
  write_file(fake.data_dir / "LISTS" / "SALES.DIS", "PRIVATE\n0\nALICE\n");
  write_file(fake.data_dir / "EMAIL" / "1.ATT", "someone else's file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.audits.clear();
    fake.output.clear();
    int32_t before = fake.counter;
    // The next message takes number before + 1, and a folder already at that path makes creating
    // the file fail.
    if (c.block_attachment) fs::create_directories(attachment(before + 1));
    state.attach = 1;
    state.from_default = c.from_default;
    state.by_reference = c.by_reference;
    (void)deliver_form_mail("BOB", &state, "t", c.default_file);
    EXPECT_EQ(fake.counter, before + 1);
    EXPECT_EQ(last_header().number, before + 1);
    EXPECT_EQ(last_header().flags, 0);
    EXPECT_EQ(fake.output.find("\rCopying file: ") != std::string::npos, c.printed_copying);
    bool audited = false;
    for (const std::string& a : fake.audits)
      if (a.rfind("ATTACHMENT NOT MADE", 0) == 0) audited = true;
    EXPECT_TRUE(audited);
    if (!c.block_attachment) {
      EXPECT_FALSE(fs::exists(attachment(before + 1)));
    }
  }
}

TEST_F(DeliveryUnit, AMessageTheHostRefusesLeavesNoAttachmentAndSaysSo) {
  write_file(fake.data_dir / "FILES" / "OK.TXT", "fine");
  state.attach = state.from_default = 1;
  EXPECT_EQ(deliver_form_mail("BOB", &state, "t", "FILES\\OK.TXT"), SendResult::kDelivered);
  EXPECT_TRUE(fs::exists(attachment(42)));

  // The refused message still uses up number 43. Its attachment must go, while that of the
  // earlier, accepted message stays.
  fake.accept_mail = false;
  EXPECT_EQ(deliver_form_mail("GONE", &state, "t", "FILES\\OK.TXT"), SendResult::kRefused);
  EXPECT_EQ(fake.counter, 43);
  EXPECT_FALSE(fs::exists(attachment(43)));
  EXPECT_TRUE(fs::exists(attachment(42)));
}

TEST_F(DeliveryUnit, ACopyPrintsADotAndYieldsEvery64Blocks) {
  // The sizes sit around 128-byte blocks, a partial one counting as a block: 8064 bytes are 63
  // blocks and give no dot, 8065 reach the 64th and give one, and 16385 make 129 blocks and still
  // two dots.
  struct Case {
    std::size_t size;
    int dots;
  } cases[] = {{0, 0}, {1, 0}, {8064, 0}, {8065, 1}, {16384, 2}, {16385, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string content(c.size, '\0');
    // The i >> 8 term makes neighbouring 256-byte stretches differ, so a lost or repeated block
    // shows up in the comparison.
    for (std::size_t i = 0; i < c.size; ++i) content[i] = char(i * 7 + (i >> 8));
    write_file(fake.data_dir / "FILES" / "SRC.BIN", content);
    fake.output.clear();
    fake.yields = 0;
    EXPECT_EQ(copy_file_with_progress("FILES\\SRC.BIN", "EMAIL\\COPY.ATT"), Copied::kWhole);
    EXPECT_EQ(fake.output, "\rCopying file: " + std::string(std::size_t(c.dots), '.') + "\r");
    EXPECT_EQ(fake.yields, c.dots);
    EXPECT_EQ(read_file(fake.data_dir / "EMAIL" / "COPY.ATT"), content);
    // A finished copy must leave no stream in the record, or a later release would close it a
    // second time.
    const ChannelCopyState* held = copy_state(fake.channel);
    EXPECT_EQ(held->source, nullptr);
    EXPECT_EQ(held->destination, nullptr);
  }
}

// Linux only, as it lists /proc/self/fd. The listing's own descriptor is counted in every call, so
// it cancels out when two results are compared.
int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(DeliveryUnit, AHangupDuringACopyYieldLeavesNoFileNoDescriptorAndNoBlock) {
  // 64 KiB is 512 blocks, enough for 8 yields, so a hang-up at the second falls well inside the
  // copy.
  write_file(fake.data_dir / "FILES" / "BIG.BIN", std::string(64 * 1024, 'b'));
  state.attach = state.from_default = 1;
  int descriptors = open_descriptors();
  std::jmp_buf hang_up;
  fake.hang_up = &hang_up;
  fake.hang_up_at_yield = 2;
  // setjmp first returns 0 and the delivery runs; the jump makes it return 1, which skips the
  // block. FAIL is reached only if the delivery came back normally.
  if (setjmp(hang_up) == 0) {
    (void)deliver_form_mail("BOB", &state, "t", "FILES\\BIG.BIN");
    FAIL() << "the copy should have been abandoned";
  }
  // The dialogue's stack is gone; what the hang-up routine releases:
  EXPECT_TRUE(fs::exists(attachment(42)));
  // The unsent mail block is still held by the channel's record, which is what lets the release
  // below find it.
  EXPECT_NE(copy_state(fake.channel)->mail_block, nullptr);
  release_copy_state(fake.channel);
  EXPECT_FALSE(fs::exists(attachment(42)));
  EXPECT_EQ(open_descriptors(), descriptors);
  EXPECT_TRUE(fake.mail_blocks.empty());
  EXPECT_EQ(copy_state(fake.channel)->mail_block, nullptr);
  release_copy_state(fake.channel);   // again: nothing left to do
}

// The global command delivers on a channel whose dialogue may be stopped in a copy: a
// delivery that cannot stop must leave that copy's record, mail block included, alone.
TEST_F(DeliveryUnit, ADeliveryThatDoesNotCopyLeavesTheChannelsCopyRecordAlone) {
  write_file(fake.data_dir / "FILES" / "OK.TXT", "fine");
  // Only its address matters: it marks the record as belonging to a stopped copy, and any delivery
  // that took over or cleared the record would change the pointer.
  char stopped_copy_block = 0;
  copy_state(fake.channel)->mail_block = &stopped_copy_block;
  struct Case {
    int16_t attach, from_default, by_reference;
  } cases[] = {{0, 0, 0}, {1, 1, 1}};
  for (const Case& c : cases) {
    state.attach = c.attach;
    state.from_default = c.from_default;
    state.by_reference = c.by_reference;
    EXPECT_EQ(deliver_form_mail("BOB", &state, "t", "FILES\\OK.TXT"), SendResult::kDelivered);
    EXPECT_EQ(copy_state(fake.channel)->mail_block, &stopped_copy_block);
  }
  // Must be cleared before TearDown, whose release would otherwise treat the address of a local
  // variable as a mail block to give back.
  copy_state(fake.channel)->mail_block = nullptr;
}

TEST_F(DeliveryUnit, ChannelsKeepTheirCopyStatesApart) {
  ChannelCopyState* a = copy_state(2);
  ChannelCopyState* b = copy_state(40);   // beyond the channel count: the table grows
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Both records are looked up again, so the comparison does not depend on earlier pointers
  // staying valid when the table grows.
  EXPECT_NE(copy_state(2), copy_state(40));
  EXPECT_EQ(copy_state(-1), nullptr);
  EXPECT_STREQ(copy_state(40)->destination_path, "");
}

}  // namespace
