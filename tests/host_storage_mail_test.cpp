// The mail base: delivery, reading, deleting, the mail counter, the clean start.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_api.h"
#include "host/storage.h"
#include "tests/support/temp_data_dir.h"

namespace {

void put(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// A header-and-text block as the module hands it over.
std::vector<char> block(int32_t number, const std::string& to, const std::string& from,
                        const std::string& topic, const std::string& text, uint16_t flags = 0) {
  MailHeader h{};
  h.number = number;
  put(h.recipient, sizeof h.recipient, to);
  put(h.sender, sizeof h.sender, from);
  put(h.recipient2, sizeof h.recipient2, to);
  put(h.topic, sizeof h.topic, topic);
  h.date = 0x5A21;
  h.time = 0x6320;
  h.flags = flags;
  std::vector<char> b(sizeof h + text.size() + 2, 0);
  std::memcpy(b.data(), &h, sizeof h);
  std::memcpy(b.data() + sizeof h, text.data(), text.size());
  return b;
}

int16_t deliver(const std::vector<char>& b) {
  return host_write_mail(b.data(), b.data() + offsetof(MailHeader, recipient2));
}

class MailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.open();
    for (const char* id : {"Alice", "Bob"}) {
      AccountRecord a{};
      std::strcpy(a.user_id, id);
      ASSERT_TRUE(host::write_account(a));
    }
  }
  testsupport::TempDataDir dir;
};

// Numbers are reserved in blocks: within a run they go up by one across block ends;
// after a restart they go on above every number handed out (the rest of a block is
// skipped, never reused), also when nothing was handed out in the run before.
TEST_F(MailTest, TheCounterIncreasesByOneAndIsNeverReusedAcrossReopening) {
  EXPECT_EQ(host::current_mail_counter(), 0);
  for (int32_t expected = 1; expected <= 600; ++expected)
    ASSERT_EQ(host_mail_counter(), expected);
  EXPECT_EQ(host::current_mail_counter(), 600);
  dir.reopen();
  EXPECT_GE(host::current_mail_counter(), 600);
  int32_t next = host_mail_counter();
  EXPECT_GT(next, 600);
  EXPECT_EQ(host_mail_counter(), next + 1);
  dir.reopen();
  dir.reopen();
  EXPECT_GT(host_mail_counter(), next + 1);
}

// A message stored with a number above the counter takes the counter along in the same
// statement, so its number is not handed out again, even once the message is deleted.
TEST_F(MailTest, AStoredNumberAboveTheCounterRaisesItForGood) {
  std::vector<int32_t> handed_out{host_mail_counter()};
  ASSERT_EQ(deliver(block(1001, "Alice", "Bob", "t", "x")), 1);
  EXPECT_EQ(host::current_mail_counter(), 1001);
  handed_out.push_back(host_mail_counter());
  EXPECT_EQ(handed_out.back(), 1002);
  ASSERT_EQ(deliver(block(5000, "Alice", "Bob", "t", "x")), 1);
  ASSERT_TRUE(host::delete_mail(5000));
  dir.reopen();
  int32_t next = host_mail_counter();
  EXPECT_GT(next, 5000);
  for (int32_t n : handed_out) EXPECT_GT(next, n);
}

TEST_F(MailTest, AnExhaustedCounterHandsOutNothingAcrossReopening) {
  ASSERT_EQ(deliver(block(INT32_MAX - 1, "Alice", "Bob", "t", "x")), 1);
  EXPECT_EQ(host_mail_counter(), INT32_MAX);
  EXPECT_EQ(host_mail_counter(), 0);
  dir.reopen();
  EXPECT_EQ(host_mail_counter(), 0);
  EXPECT_NE(dir.read_file("AUDIT.LOG").find("the mail counter is exhausted"), std::string::npos);
}

TEST_F(MailTest, AtStartTheCounterMovesAboveTheHighestStoredMessage) {
  ASSERT_EQ(deliver(block(500, "Alice", "Bob", "t", "text")), 1);
  dir.reopen();
  EXPECT_EQ(host::current_mail_counter(), 500);
  EXPECT_EQ(host_mail_counter(), 501);
}

TEST_F(MailTest, AWrittenMessageIsListedReadAndDeletedInTheRecipientsMailbox) {
  int32_t n = host_mail_counter();
  std::string text = "Line one\rLine two\r";
  ASSERT_EQ(deliver(block(n, "Alice", "Bob", "Greetings", text, kMailFlag10)), 1);
  ASSERT_EQ(deliver(block(host_mail_counter(), "Bob", "Alice", "Reply", "x")), 1);

  std::vector<host::MailSummary> box = host::list_mail("alice");
  ASSERT_EQ(box.size(), 1u);
  EXPECT_EQ(box[0].number, n);
  EXPECT_EQ(box[0].sender, "Bob");
  EXPECT_EQ(box[0].topic, "Greetings");
  EXPECT_EQ(box[0].date, 0x5A21);
  EXPECT_EQ(box[0].time, 0x6320);
  EXPECT_EQ(box[0].flags, kMailFlag10);

  dir.reopen();   // delivered durably
  MailHeader header{};
  std::string read;
  ASSERT_TRUE(host::read_mail(n, &header, &read));
  EXPECT_EQ(read, text);
  EXPECT_EQ(int32_t{header.number}, n);
  EXPECT_STREQ(header.recipient2, "Alice");
  EXPECT_STREQ(header.sender, "Bob");

  EXPECT_TRUE(host::delete_mail(n));
  EXPECT_FALSE(host::read_mail(n, &header, &read));
  EXPECT_TRUE(host::list_mail("Alice").empty());
  EXPECT_FALSE(host::delete_mail(n));
  EXPECT_EQ(host::list_mail("Bob").size(), 1u);
}

// count_mail counts one mailbox (its name in any case) above a number: the messages, the
// unseen ones and the highest, and agrees with the whole list.
TEST_F(MailTest, MailIsCountedAboveANumberWithoutListingIt) {
  std::vector<int32_t> alice;
  for (int i = 0; i < 4; ++i) {
    alice.push_back(host_mail_counter());
    ASSERT_EQ(deliver(block(alice.back(), "Alice", "Bob", "t", "x")), 1);
  }
  ASSERT_EQ(deliver(block(host_mail_counter(), "Bob", "Alice", "t", "x")), 1);   // not hers, and the highest
  ASSERT_TRUE(host::mark_mail_seen(alice[1]));
  ASSERT_TRUE(host::mark_mail_seen(alice[3]));
  const struct {
    const char* box;
    int32_t above, messages, unseen, newest;
  } cases[] = {
      {"Alice", 0, 4, 2, alice[3]},        {"aLiCe", alice[0], 3, 1, alice[3]},
      {"Alice", alice[2], 1, 0, alice[3]}, {"Alice", alice[3], 0, 0, 0},
      {"Carol", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.box) + " above " + std::to_string(c.above));
    const host::MailCount n = host::count_mail(c.box, c.above);
    EXPECT_EQ(n.messages, c.messages);
    EXPECT_EQ(n.unseen, c.unseen);
    EXPECT_EQ(n.newest, c.newest);
  }
  const auto box = host::list_mail("Alice");
  EXPECT_EQ(static_cast<std::size_t>(host::count_mail("Alice").messages), box.size());
}

TEST_F(MailTest, DeletingAMessageRemovesItsAttachment) {
  int32_t n = host_mail_counter();
  ASSERT_EQ(deliver(block(n, "Alice", "Bob", "file", "see file", kMailAttachment)), 1);
  std::string att = "EMAIL/" + std::to_string(n) + ".ATT";
  dir.write_file(att, "attached bytes");
  ASSERT_TRUE(host::delete_mail(n));
  EXPECT_FALSE(std::filesystem::exists(dir.path(att)));
}

// Error paths of delivery: nothing is stored, the reason is logged.
TEST_F(MailTest, DeliveryIsRefusedForAnUnknownRecipientATakenNumberOrNoNumber) {
  int32_t n = host_mail_counter();
  EXPECT_EQ(deliver(block(n, "Nobody", "Bob", "t", "x")), 0);
  ASSERT_EQ(deliver(block(n, "Alice", "Bob", "first", "x")), 1);
  EXPECT_EQ(deliver(block(n, "Bob", "Alice", "second", "y")), 0);
  EXPECT_EQ(deliver(block(0, "Bob", "Alice", "zero", "y")), 0);
  EXPECT_EQ(host_write_mail(nullptr, "Bob"), 0);
  EXPECT_TRUE(host::list_mail("Bob").empty());
  ASSERT_EQ(host::list_mail("Alice").size(), 1u);
  EXPECT_EQ(host::list_mail("Alice")[0].topic, "first");
  std::string log = dir.read_file("AUDIT.LOG");
  EXPECT_NE(log.find("no account Nobody"), std::string::npos) << log;
  EXPECT_NE(log.find("is taken"), std::string::npos) << log;
}

TEST_F(MailTest, TheMailboxIsTheRecipientWithoutRegardToCaseOrSpacing) {
  AccountRecord a{};
  std::strcpy(a.user_id, "John Doe");
  ASSERT_TRUE(host::write_account(a));
  ASSERT_EQ(deliver(block(host_mail_counter(), "JOHN  DOE", "Bob", "t", "x")), 1);
  EXPECT_EQ(host::list_mail("john doe").size(), 1u);
}

TEST_F(MailTest, TheCleanStartRemovesUploadLeftoversAndAttachmentsNoMessageOwns) {
  int32_t owned = host_mail_counter();
  ASSERT_EQ(deliver(block(owned, "Alice", "Bob", "t", "x", kMailAttachment)), 1);
  std::string kept = std::to_string(owned) + ".ATT";
  for (const std::string& name : {kept, std::string("999.ATT"), std::string("CHAN3.TMP"),
                                  std::string("CHAN4.TMP.part"), std::string("NOTE.ATT"),
                                  std::string("KEEP.TXT"), std::string("ZMODEM2/half.bin")})
    dir.write_file("EMAIL/" + name, "bytes");
  dir.reopen();
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path("EMAIL")))
    left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{kept, "KEEP.TXT"}));
  std::string log = dir.read_file("AUDIT.LOG");
  for (const char* gone : {"999.ATT", "CHAN3.TMP", "CHAN4.TMP.part", "NOTE.ATT", "ZMODEM2"})
    EXPECT_NE(log.find(std::string("removed EMAIL/") + gone), std::string::npos) << gone;
}

// A long run of deliveries never stalls on a large checkpoint and never lets the WAL
// grow with the run: it is copied into the database in the background and started
// again, and closing leaves no WAL behind.
TEST_F(MailTest, TheWalStaysBoundedDuringALongRunAndIsEmptiedAtClose) {
  const std::string text(3000, 'm');
  const std::string wal = dir.path("MAIL.DB-wal");
  const int messages = 4000;   // unbounded, a WAL of about 50 MB
  std::uintmax_t largest = 0;
  for (int i = 0; i < messages; ++i) {
    ASSERT_EQ(deliver(block(host_mail_counter(), "Alice", "Bob", "t", text)), 1);
    if (i % 100 == 0) largest = std::max(largest, std::filesystem::file_size(wal));
  }
  EXPECT_LT(largest, 16u << 20) << "the WAL grew with the run";
  EXPECT_EQ(host::list_mail("Alice").size(), static_cast<std::size_t>(messages));
  host::close_storage();
  EXPECT_FALSE(std::filesystem::exists(wal) && std::filesystem::file_size(wal) > 0);
  dir.open();
  EXPECT_EQ(host::list_mail("Alice").size(), static_cast<std::size_t>(messages));
}

}  // namespace
