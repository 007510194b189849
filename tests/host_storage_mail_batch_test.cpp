// Batches of the mail base on a durable board: the messages a host run stores are seen
// by another reader of MAIL.DB only once their batch is committed, and what the storing
// channel prints reaches its caller only then, so no caller is told of a message that a
// power cut could still take. (The power-cut tests check the same on the disk itself.)
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "tests/support/scripted_host.h"
#include "tests/support/tiny_module.h"

namespace {

// Messages in MAIL.DB as another connection sees them: what is committed.
int committed_messages(const std::string& path) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM mail", -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
      count = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return count;
}

int16_t store_message_to(const char* to) {
  std::vector<char> block(sizeof(MailHeader) + 8, '\0');
  auto* h = reinterpret_cast<MailHeader*>(block.data());
  h->number = host_mail_counter();
  std::strcpy(h->recipient, to);
  std::strcpy(h->recipient2, to);
  std::strcpy(h->sender, "ALICE");
  std::strcpy(block.data() + sizeof(MailHeader), "Hello");
  return host_write_mail(block.data(), h->recipient2);
}

// A message to BOB with EMAIL\<number>.ATT written through the host's file service, as
// the module writes a reference or a copy; 0 when the file or the message failed.
int32_t store_with_file(const std::string& bytes) {
  const int32_t number = host_mail_counter();
  FILE* file = host_open_data_file(host_attachment_name(number).text, "wb", nullptr);
  if (file == nullptr) return 0;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) return 0;
  std::vector<char> block(sizeof(MailHeader) + 8, '\0');
  auto* h = reinterpret_cast<MailHeader*>(block.data());
  h->number = number;
  h->flags = kMailAttachment;
  std::strcpy(h->recipient, "BOB");
  std::strcpy(h->recipient2, "BOB");
  std::strcpy(h->sender, "ALICE");
  return host_write_mail(block.data(), h->recipient2) == 1 ? number : 0;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

scripted::Options options(bool durable, int batch) {
  scripted::Options o;
  o.load_forms_module = false;
  o.durable = durable;
  o.mail_batch_messages = batch;
  return o;
}

// What a step saw after each message it stored: the messages committed, and the highest
// message whose "stored" line had reached the caller.
struct Seen {
  std::vector<int> committed;
  std::vector<int> told;
};

class MailBatchTest : public ::testing::Test {
 protected:
  void start(bool durable, int batch) {
    host_.reset();
    host_ = std::make_unique<scripted::ScriptedHost>(options(durable, batch));
    number_ = tiny::install();
    host_->add_user("ALICE");
    host_->add_user("BOB");
    host_->login(0, "ALICE");
    host::enter_module(0, number_, "");
    host_->run();
    host_->output(0);
  }
  // One line on channel 0 whose step stores `messages` messages to BOB, printing a line
  // after each.
  Seen store_in_one_step(int messages, const std::function<void()>& after = nullptr) {
    Seen seen;
    sent_.clear();
    std::string& sent = sent_;
    tiny::module().on_input = [&]() -> int16_t {
      for (int i = 1; i <= messages; ++i) {
        EXPECT_EQ(store_message_to("BOB"), 1);
        host_print_text(("\rstored " + std::to_string(i) + "\r").c_str());
        host_send_output(host_channel());
        sent += host_->output(0);
        seen.committed.push_back(committed_messages(host_->path("MAIL.DB")));
        int told = 0;
        while (sent.find("stored " + std::to_string(told + 1) + "\r") != std::string::npos) ++told;
        seen.told.push_back(told);
      }
      if (after) after();
      return 1;
    };
    host_->type(0, "go");
    return seen;
  }
  std::unique_ptr<scripted::ScriptedHost> host_;
  int16_t number_ = 0;
  std::string sent_;   // what reached channel 0's caller during the step
};

TEST_F(MailBatchTest, AMessageIsCommittedWithItsBatchAndItsSenderToldOnlyThen) {
  struct Case {
    bool durable;
    int batch;
    std::vector<int> committed;   // after each of 7 messages
  };
  const Case cases[] = {
      {true, 3, {0, 0, 3, 3, 3, 6, 6}},
      {true, 64, {0, 0, 0, 0, 0, 0, 0}},
      {true, 1, {1, 2, 3, 4, 5, 6, 7}},    // batches of one: every message commits alone
      {false, 3, {1, 2, 3, 4, 5, 6, 7}},   // nothing to sync: every message commits alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("durable " + std::to_string(c.durable) + ", batch " + std::to_string(c.batch));
    start(c.durable, c.batch);
    const Seen seen = store_in_one_step(7);
    EXPECT_EQ(seen.committed, c.committed);
    for (std::size_t i = 0; i < seen.told.size(); ++i)
      EXPECT_LE(seen.told[i], seen.committed[i]) << "told of message " << seen.told[i] << " before it was committed";
    // The run's end commits the last batch, and the caller then has every line.
    EXPECT_EQ(committed_messages(host_->path("MAIL.DB")), 7);
    EXPECT_NE((sent_ + host_->output(0)).find("stored 7"), std::string::npos);
    EXPECT_EQ(host_->mail_for("BOB").size(), 7u);
  }
}

TEST_F(MailBatchTest, OtherUsesOfTheMailBaseLeavingTheModuleAndTheOwnersScreensCommitAtOnce) {
  start(true, 64);
  int before_list = -1;
  store_in_one_step(2, [&] {
    EXPECT_EQ(host::list_mail("BOB").size(), 2u);
    before_list = committed_messages(host_->path("MAIL.DB"));
  });
  EXPECT_EQ(before_list, 2) << "a reader of the mail base saw messages not yet committed";

  // The module's last words, held for the batch, come before what the owner shows next.
  int committed_when_left = -1;
  std::string output_when_left;
  host::set_left_module_handler([&](int16_t channel) {
    committed_when_left = committed_messages(host_->path("MAIL.DB"));
    output_when_left = host::take_output(channel);
  });
  tiny::module().on_input = []() -> int16_t {
    store_message_to("BOB");
    host_print_text("\rlast words\r");
    return 0;
  };
  host_->type(0, "leave");
  EXPECT_EQ(committed_when_left, 3);
  EXPECT_NE(output_when_left.find("last words"), std::string::npos);

  // The owner's own screens tell their callers directly, past the channel's output: what
  // they store commits at once.
  int committed_at_top = -1;
  host::set_top_level_handler([&](int16_t, std::string_view) {
    store_message_to("BOB");
    committed_at_top = committed_messages(host_->path("MAIL.DB"));
  });
  host_->type(0, "compose");
  EXPECT_EQ(committed_at_top, 4);
}

// Within a batch an attachment equal to one already held is a second name of that file
// (so the batch syncs one inode); one that differs, or is too large to keep in memory, or
// any attachment on a board that is not durable, is a file of its own. Every name reads
// as its own message's bytes.
TEST_F(MailBatchTest, EqualAttachmentsOfABatchAreOneFileAndEveryNameReadsItsOwnBytes) {
  const std::string reference = "FILES\\PRICES.TXT" + std::string(47, '\0');
  const std::string large(300 * 1024, 'x');
  struct Case {
    bool durable;
    std::vector<std::string> files;
    std::vector<int> same_file_as;   // index of the first file of the same inode
  } cases[] = {
      {true, {reference, reference, "other", reference, "other"}, {0, 0, 2, 0, 2}},
      {true, {reference, reference + "x", reference}, {0, 1, 0}},   // one byte more: not equal
      {true, {large, large}, {0, 1}},
      {true, {"", ""}, {0, 0}},
      {false, {reference, reference}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("durable " + std::to_string(c.durable) + ", " + std::to_string(c.files.size()) + " files of " +
                 std::to_string(c.files[0].size()) + " bytes");
    start(c.durable, 64);
    std::vector<int32_t> numbers;
    tiny::module().on_input = [&]() -> int16_t {
      for (const std::string& bytes : c.files) numbers.push_back(store_with_file(bytes));
      return 1;
    };
    host_->type(0, "go");
    ASSERT_EQ(numbers.size(), c.files.size());
    ASSERT_EQ(committed_messages(host_->path("MAIL.DB")), static_cast<int>(c.files.size()));
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      ASSERT_NE(numbers[i], 0) << i;
      const std::string path = host_->path("EMAIL/" + std::to_string(numbers[i]) + ".ATT");
      EXPECT_EQ(slurp(path), c.files[i]) << path;
      const struct stat own = stat_of(path);
      const struct stat first = stat_of(host_->path("EMAIL/" + std::to_string(numbers[c.same_file_as[i]]) + ".ATT"));
      EXPECT_EQ(own.st_ino == first.st_ino, true) << "message " << numbers[i] << " should share its file";
      for (std::size_t j = 0; j < numbers.size(); ++j) {
        if (c.same_file_as[j] == c.same_file_as[i]) continue;
        EXPECT_NE(own.st_ino, stat_of(host_->path("EMAIL/" + std::to_string(numbers[j]) + ".ATT")).st_ino)
            << "messages " << numbers[i] << " and " << numbers[j] << " differ but share a file";
      }
    }
  }
}

// A write through the host's file services into a name of EMAIL/ that shares its file
// with others changes only that name: whether it empties the file, appends or writes in
// place. A rename onto such a name, a delete and a read leave the others as they were.
TEST_F(MailBatchTest, WritingOneNameOfASharedAttachmentLeavesTheOtherNamesBytes) {
  struct Case {
    const char* mode;
    const char* written;
    const char* then;   // the written name's bytes after the write
  } cases[] = {
      {"wb", "new", "new"},
      {"ab", "+more", "shared bytes+more"},
      {"r+b", "SH", "SHared bytes"},
  };
  for (bool durable : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("mode ") + c.mode + (durable ? ", durable" : ""));
      start(durable, 64);
      host_->write_file("EMAIL/1.ATT", "shared bytes");
      ASSERT_EQ(::link(host_->path("EMAIL/1.ATT").c_str(), host_->path("EMAIL/2.ATT").c_str()), 0);
      ASSERT_EQ(::link(host_->path("EMAIL/1.ATT").c_str(), host_->path("EMAIL/3.ATT").c_str()), 0);
      FILE* file = host_open_data_file("EMAIL\\2.ATT", c.mode, nullptr);
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(std::fwrite(c.written, 1, std::strlen(c.written), file), std::strlen(c.written));
      EXPECT_EQ(std::fclose(file), 0);
      EXPECT_EQ(slurp(host_->path("EMAIL/2.ATT")), c.then);
      EXPECT_EQ(slurp(host_->path("EMAIL/1.ATT")), "shared bytes");
      EXPECT_EQ(slurp(host_->path("EMAIL/3.ATT")), "shared bytes");
      EXPECT_EQ(stat_of(host_->path("EMAIL/1.ATT")).st_nlink, 2u);

      host_->write_file("EMAIL/CHAN0.TMP", "uploaded");
      EXPECT_EQ(host_rename_data_file("EMAIL\\CHAN0.TMP", "EMAIL\\3.ATT"), 1);
      EXPECT_EQ(slurp(host_->path("EMAIL/3.ATT")), "uploaded");
      EXPECT_EQ(slurp(host_->path("EMAIL/1.ATT")), "shared bytes");
      FILE* read = host_open_data_file("EMAIL\\1.ATT", "rb", "EMAIL");
      ASSERT_NE(read, nullptr) << "a shared attachment is not one of the board's own files";
      std::fclose(read);
    }
  }
}

// A held file whose name goes to another file in the middle of a batch (a sysop's rename
// in EMAIL/): the next equal attachment is a name of the held file when it still has a
// name (linked through its descriptor), else a file of its own; never a name of the file
// now under the old name. The audit line gives each message's size.
TEST_F(MailBatchTest, AHeldFileWhoseNameWentToAnotherFileIsNeverLinkedThroughThatName) {
  for (int names_before : {1, 2}) {
    SCOPED_TRACE(std::to_string(names_before) + " names before the rename");
    start(true, 64);
    std::vector<int32_t> numbers;
    tiny::module().on_input = [&]() -> int16_t {
      for (int i = 0; i < names_before; ++i) numbers.push_back(store_with_file("the same bytes"));
      host_->write_file("EMAIL/other", "another file");
      EXPECT_EQ(::rename(host_->path("EMAIL/other").c_str(),
                         host_->path("EMAIL/" + std::to_string(numbers.front()) + ".ATT").c_str()),
                0);
      numbers.push_back(store_with_file("the same bytes"));
      return 1;
    };
    host_->type(0, "go");
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(names_before + 1));
    EXPECT_EQ(committed_messages(host_->path("MAIL.DB")), names_before + 1);
    const std::string last = host_->path("EMAIL/" + std::to_string(numbers.back()) + ".ATT");
    EXPECT_EQ(slurp(last), "the same bytes");
    EXPECT_EQ(slurp(host_->path("EMAIL/" + std::to_string(numbers.front()) + ".ATT")), "another file");
    if (names_before == 2) {
      EXPECT_EQ(stat_of(last).st_ino, stat_of(host_->path("EMAIL/" + std::to_string(numbers[1]) + ".ATT")).st_ino);
    }
    EXPECT_NE(slurp(host_->path("AUDIT.LOG")).find("EMAIL\\" + std::to_string(numbers.back()) + ".ATT, 14 bytes"),
              std::string::npos);
  }
}

// A module that writes a message's file a second time in the same batch gets a file of
// its own for it, not the shared one.
TEST_F(MailBatchTest, AnAttachmentWrittenAgainInItsBatchStopsSharingItsFile) {
  start(true, 64);
  int32_t first = 0, second = 0;
  tiny::module().on_input = [&]() -> int16_t {
    first = store_with_file("same");
    second = store_with_file("same");
    FILE* file = host_open_data_file(host_attachment_name(second).text, "wb", nullptr);
    if (file != nullptr) {
      std::fputs("changed", file);
      EXPECT_EQ(std::fclose(file), 0);
    }
    return 1;
  };
  host_->type(0, "go");
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_EQ(slurp(host_->path("EMAIL/" + std::to_string(first) + ".ATT")), "same");
  EXPECT_EQ(slurp(host_->path("EMAIL/" + std::to_string(second) + ".ATT")), "changed");
}

}  // namespace
