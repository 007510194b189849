// The audit log as a sysop reads it: each message stored, each charge and each record
// written through the record services is one line naming the channel and its user, and
// none of them holds a message's text or topic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "tests/support/scripted_host.h"
#include "tests/support/tiny_module.h"

namespace {

// ALICE starts with 100 credits and is served on channel 2, which is why each expected line begins
// with that channel and her name. BOB only receives mail and is not logged in.
class AuditTest : public ::testing::Test {
 protected:
  AuditTest() : host_(options()) {
    tiny::install(false);   // its reset slot at login leaves channel 2 the one being served
    host_.add_user("ALICE", {}, 100);
    host_.add_user("BOB");
    host_.login(2, "ALICE");
  }
  static scripted::Options options() {
    scripted::Options o;
    o.load_forms_module = false;
    return o;
  }
  // The audit lines added since the last call, without their time stamps.
  std::vector<std::string> new_lines() {
    // The search for the space that ends the stamp starts at position 11, so an earlier space
    // inside the stamp is passed over. The position reached is kept in seen_, so a call whose
    // result is dropped sets the starting point for the next one.
    const auto all = host_.audit_lines();
    std::vector<std::string> out;
    for (std::size_t i = seen_; i < all.size(); ++i) out.push_back(all[i].substr(all[i].find(' ', 11) + 1));
    seen_ = all.size();
    return out;
  }
  // Builds a message as the host expects it: the header, the text directly after it, and zero
  // bytes that end it. The attachment is named after the message number and written before the
  // message is stored, since the log line reports its size. Returns the number for use in the
  // expected lines.
  int32_t send(const char* to, uint16_t flags, const std::string& attachment = "") {
    const std::string text = "secret words";
    std::vector<char> block(sizeof(MailHeader) + text.size() + 2, '\0');
    auto* h = reinterpret_cast<MailHeader*>(block.data());
    h->number = host_mail_counter();
    std::strcpy(h->sender, "ALICE");
    std::strcpy(h->topic, "private topic");
    h->flags = flags;
    std::memcpy(block.data() + sizeof(MailHeader), text.data(), text.size());
    if (!attachment.empty()) host_.write_file("EMAIL/" + std::to_string(h->number) + ".ATT", attachment);
    EXPECT_EQ(host_write_mail(block.data(), to), 1);
    return h->number;
  }
  scripted::ScriptedHost host_;
  std::size_t seen_ = 0;
};

// The 12 bytes are the length of "secret words" without the zeros behind it. The recipient is
// given once as "bob" and still logged as BOB. A reference is logged with the size of the
// reference itself, 63 bytes.
TEST_F(AuditTest, StoredMessagesAreLoggedWithNumberPartiesSizeAndAttachment) {
  new_lines();
  const int32_t plain = send("bob", 0);
  const int32_t file = send("BOB", kMailAttachment, "abc");
  const int32_t reference = send("BOB", kMailAttachment | kMailReference, std::string(kAttachmentReferenceSize, 'R'));
  const std::string n = std::to_string(file), r = std::to_string(reference);
  EXPECT_EQ(new_lines(), (std::vector<std::string>{
                             "channel 2 user ALICE message stored: number " + std::to_string(plain) +
                                 " from ALICE to BOB, 12 bytes, attachment: none",
                             "channel 2 user ALICE message stored: number " + n + " from ALICE to BOB, 12 bytes, attachment: file EMAIL\\" + n + ".ATT, 3 bytes",
                             "channel 2 user ALICE message stored: number " + r +
                                 " from ALICE to BOB, 12 bytes, attachment: reference EMAIL\\" + r + ".ATT, 63 bytes",
                         }));
  // Goes through the whole log and not only the new lines, looking for words from both the text
  // and the topic.
  for (const auto& line : host_.audit_lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("private"), std::string::npos) << line;
  }
}

// A negative charge is a credit: 100 less 30 leaves 70, and -5 brings it to 75.
TEST_F(AuditTest, AChargeIsLoggedWithTheBalanceAfterIt) {
  new_lines();
  host_charge(30, 1);
  host_charge(-5, 2);
  EXPECT_EQ(new_lines(), (std::vector<std::string>{
                             "channel 2 user ALICE charge: ALICE charged 30 (kind 1), balance after 70",
                             "channel 2 user ALICE charge: ALICE charged -5 (kind 2), balance after 75",
                         }));
}

TEST_F(AuditTest, AHeldSendsChargeSaysWhereItWentAndHowManyMessagesItStored) {
  host_.write_file("LISTS/SALES.DIS", "KEY=\nCOST=10\nBOB\n");
  new_lines();
  // Opening the list is what gives the next charge its name, so the file can be closed again at
  // once.
  FILE* list = host_open_data_file("LISTS\\SALES.DIS", "r", host_lists_folder());
  ASSERT_NE(list, nullptr);
  std::fclose(list);
  ASSERT_EQ(host_can_afford(10), 1);
  send("BOB", 0);
  send("ALICE", 0);
  host_charge(10, 1);
  ASSERT_EQ(host_can_afford(10), 1);   // no list opened for this one: every user
  send("BOB", 0);
  host_charge(10, 1);
  const auto lines = new_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "channel 2 user ALICE charge: ALICE charged 10 (kind 1: a send to the list SALES, 2 messages), "
                      "balance after 90");
  EXPECT_EQ(lines[4], "channel 2 user ALICE charge: ALICE charged 10 (kind 1: a send to every user, 1 message), "
                      "balance after 80");
}

// The logged key, PARTY, is the text at the start of the record, and the sizes are the lengths
// passed in, not the 64 the file was opened with. The deletion takes no key: it acts on the record
// the calls before it left current.
TEST_F(AuditTest, RecordsInsertedChangedAndDeletedAreLoggedWithTheirKey) {
  RecordFile* file = host_open_file("TORVA.DAT", 64);
  ASSERT_NE(file, nullptr);
  host_select_file(file);
  new_lines();
  char record[64] = "PARTY";
  ASSERT_EQ(host_insert_record(record, 20), 1);
  ASSERT_EQ(host_update_record(record, 30), 1);
  ASSERT_EQ(host_insert_record(record, 20), 0);   // taken: nothing written, nothing logged
  ASSERT_EQ(host_delete_record(), 1);
  // The selection is given back before the file is closed, so that no closed file stays selected.
  host_restore_file();
  host_close_file(file);
  EXPECT_EQ(new_lines(), (std::vector<std::string>{
                             "channel 2 user ALICE record inserted: TORVA.DAT PARTY, 20 bytes",
                             "channel 2 user ALICE record changed: TORVA.DAT PARTY, 30 bytes",
                             "channel 2 user ALICE record deleted: TORVA.DAT PARTY",
                         }));
}

}  // namespace
