// Accounts: records keyed by the normalized user-ID, password hashes, keys held.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_api.h"
#include "host/storage.h"
#include "tests/support/temp_data_dir.h"

namespace {

// Checks the account store through the host:: functions and through the record-file interface
// under them. Two plain tests pin down host_normalize_key, on which the lookups rest: a user-ID
// finds its record whatever its case or extra spaces. The AccountsTest tests each open their own
// data directory, write records built by account(), then read them back under other spellings.
// Passwords and keys hang on an account, so the record has to be written before either can be set,
// and deleting it takes both away. Refused calls are followed up with reads showing that nothing
// was stored.
AccountRecord account(const char* user_id, int32_t credits = 100) {
  AccountRecord a{};
  std::strncpy(a.user_id, user_id, sizeof a.user_id - 1);
  std::strncpy(a.real_name, "Real Name", sizeof a.real_name - 1);
  a.credits = credits;
  a.screen_width = 80;
  return a;
}

// Runs a text through host_normalize_key in a field prefilled with 0x55, so bytes the function
// fails to clear stay visible. The copy includes the text's terminator when it fits.
std::string normalized(const char* text) {
  char key[kUserIdSize];
  std::memset(key, 0x55, sizeof key);
  std::memcpy(key, text, std::min(std::strlen(text) + 1, sizeof key));
  host_normalize_key(key);
  std::string out(key, strnlen(key, sizeof key));
  // The whole rest of the field has to be zero, not just the byte that ends the key: for "SYSOP"
  // that means byte 5 up to the end.
  for (std::size_t i = out.size(); i < sizeof key; ++i)
    EXPECT_EQ(key[i], 0) << "byte " << i << " of " << text;
  return out;
}

TEST(NormalizeKey, UpperCasesTrimsCollapsesAndZeroFills) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"john doe", "JOHN DOE"},
      {"  John   Doe  ", "JOHN DOE"},
      {"SYSOP", "SYSOP"},
      {"", ""},
      {"    ", ""},
      {"a  b  c", "A B C"},
      {"x1-y_2", "X1-Y_2"},
      {"tab\there", "TAB\tHERE"},   // only spaces count
      {"abcdefghijklmnopqrstuvwxyz12", "ABCDEFGHIJKLMNOPQRSTUVWXYZ12"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalized(c.text), c.want) << '"' << c.text << '"';
}

TEST(NormalizeKey, AFieldWithoutTerminatorIsCutTo29Characters) {
  char key[kUserIdSize];
  // With no zero byte anywhere in the field, the function has to stop at the field's size by
  // itself and give up the last character for a terminator.
  std::memset(key, 'q', sizeof key);
  host_normalize_key(key);
  EXPECT_EQ(std::string(key, strnlen(key, sizeof key)), std::string(29, 'Q'));
  EXPECT_EQ(key[29], 0);
}

class AccountsTest : public ::testing::Test {
 protected:
  // Storage has to be open before a test body makes its first host:: call.
  void SetUp() override { dir.open(); }
  testsupport::TempDataDir dir;
};

TEST_F(AccountsTest, WriteReadListAndDeleteWithoutRegardToCaseOrSpacing) {
  ASSERT_TRUE(host::write_account(account("John Doe", 42)));
  ASSERT_TRUE(host::write_account(account("alice")));
  AccountRecord read{};
  ASSERT_TRUE(host::read_account("john  doe", &read));
  // Normalizing serves the lookup; the record keeps the user-ID as it was written.
  EXPECT_STREQ(read.user_id, "John Doe");
  EXPECT_EQ(int32_t{read.credits}, 42);
  // The order follows the normalized keys, ALICE before JOHN DOE. Neither the order of writing nor
  // plain byte order, where 'J' sorts before 'a', would give this list.
  EXPECT_EQ(host::list_accounts(), (std::vector<std::string>{"alice", "John Doe"}));

  AccountRecord changed = account("JOHN DOE", 7);
  ASSERT_TRUE(host::write_account(changed));   // the same account, replaced
  ASSERT_TRUE(host::read_account("John Doe", &read));
  EXPECT_EQ(int32_t{read.credits}, 7);
  // Still two: "JOHN DOE" has the same key as "John Doe", so the write replaced that record
  // instead of adding a third.
  EXPECT_EQ(host::list_accounts().size(), 2u);

  EXPECT_TRUE(host::delete_account("john doe"));
  EXPECT_FALSE(host::read_account("John Doe", &read));
  EXPECT_FALSE(host::delete_account("john doe"));
}

TEST_F(AccountsTest, AnEmptyOrUnterminatedUserIdIsRefused) {
  // Three spaces normalize to an empty key, which cannot name an account.
  EXPECT_FALSE(host::write_account(account("   ")));
  AccountRecord unterminated{};
  // host_normalize_key would cut such a field to 29 characters, but write_account refuses it, so
  // no account arises under a shortened name.
  std::memset(unterminated.user_id, 'A', sizeof unterminated.user_id);
  EXPECT_FALSE(host::write_account(unterminated));
  EXPECT_TRUE(host::list_accounts().empty());
}

TEST_F(AccountsTest, GetEqualOnTheAccountsFileUsesTheNormalizedKey) {
  ASSERT_TRUE(host::write_account(account("John Doe")));
  // host_acquire is given no file and works on the selected one, so the accounts file is selected
  // first and host_restore_file ends the selection.
  host_select_file(host_accounts_file());
  char key[kUserIdSize] = "  john   doe ";
  host_normalize_key(key);
  ASSERT_EQ(host_acquire(nullptr, key, 0, kGetEqual), 1);
  // The found record lands in the file's record_buffer, which starts with the user-ID, so the
  // buffer can be compared as a string.
  EXPECT_STREQ(host_accounts_file()->record_buffer, "John Doe");
  // "JOHN" is just the beginning of the stored key; kGetEqual wants the whole key and finds
  // nothing.
  EXPECT_EQ(host_acquire(nullptr, "JOHN", 0, kGetEqual), 0);
  host_restore_file();
}

TEST_F(AccountsTest, PasswordsAreStoredAsHashesAndChecked) {
  ASSERT_TRUE(host::write_account(account("Carol")));
  const std::string secret = "correct horse battery";
  ASSERT_TRUE(host::set_password("carol", secret));
  EXPECT_TRUE(host::check_password("CAROL", secret));
  struct Case {
    const char* user;
    // A std::string and not a char pointer, because the last case holds a zero byte: its 13 bytes
    // would end after "correct" as a C string.
    std::string password;
  } wrong[] = {{"Carol", "correct horse batter"}, {"Carol", ""}, {"Carol", "Correct horse battery"},
               {"Nobody", secret}, {"Carol", std::string("correct\0horse", 13)}};
  // Near misses: the last letter missing, an empty password, another case, an unknown user with
  // the right password, and a zero byte inside. Passwords are compared exactly, unlike user-IDs.
  for (const Case& c : wrong) EXPECT_FALSE(host::check_password(c.user, c.password)) << c.password;

  host::close_storage();   // everything on disk now
  for (const char* file : {"ACCOUNTS.DAT", "ACCOUNTS.DAT-wal", "AUDIT.LOG"}) {
    std::string bytes = dir.read_file(file);
    EXPECT_EQ(bytes.find(secret), std::string::npos) << file;
  }
  // "$y$" is the prefix crypt(3) gives yescrypt hashes. Finding it shows that a hash did reach the
  // file, so the search for the plain text above was not passed by an empty one.
  EXPECT_NE(dir.read_file("ACCOUNTS.DAT").find("$y$"), std::string::npos);
  dir.open();
  EXPECT_TRUE(host::check_password("carol", secret));
  ASSERT_TRUE(host::set_password("carol", "new one"));
  EXPECT_FALSE(host::check_password("carol", secret));
  EXPECT_TRUE(host::check_password("carol", "new one"));
}

TEST_F(AccountsTest, APasswordNeedsAnAccountAndGoesWithIt) {
  EXPECT_FALSE(host::set_password("ghost", "pw"));
  ASSERT_TRUE(host::write_account(account("Dave")));
  ASSERT_TRUE(host::set_password("Dave", "pw"));
  ASSERT_TRUE(host::delete_account("dave"));
  ASSERT_TRUE(host::write_account(account("Dave")));
  // The account is new under an old name. Had the hash outlived the deletion, the former password
  // would open it.
  EXPECT_FALSE(host::check_password("Dave", "pw"));
}

TEST_F(AccountsTest, KeysAreHeldWithoutRegardToCaseAndTheSysopHoldsEveryKey) {
  ASSERT_TRUE(host::write_account(account("Eve")));
  ASSERT_TRUE(host::write_account(account("Sysop")));
  ASSERT_TRUE(host::set_account_keys("eve", {"Editor", "GLOBAL"}));
  struct Case {
    const char* user;
    const char* key;
    bool held;
  } cases[] = {
      {"Eve", "", true},           {"Nobody", "", true},
      {"Eve", "EDITOR", true},     {"EVE", "editor", true},
      {"Eve", "global", true},     {"Eve", "OTHER", false},
      {"Eve", "EDIT", false},      {"sysop", "ANYTHING", true},
      {" SYSOP ", "EDITOR", true}, {"Eve", "EDITOREDITOREDITOR", false},
  };
  // An empty key name means no key is needed, so even an unknown user passes. "EDIT" fails because
  // a key must match in full, not as a beginning, and the sysop passes for a key nobody was given.
  for (const Case& c : cases)
    EXPECT_EQ(host::account_has_key(c.user, c.key), c.held) << c.user << " / " << c.key;
  EXPECT_EQ(host::account_keys("EVE"), (std::vector<std::string>{"Editor", "GLOBAL"}));
}

TEST_F(AccountsTest, SetKeysReplacesTheSetAndRefusesBadNamesOrUnknownUsers) {
  ASSERT_TRUE(host::write_account(account("Frank")));
  ASSERT_TRUE(host::set_account_keys("Frank", {"A", "B"}));
  ASSERT_TRUE(host::set_account_keys("Frank", {"C"}));
  EXPECT_EQ(host::account_keys("frank"), (std::vector<std::string>{"C"}));
  // One bad name refuses the whole call: 16 characters are one too many, so the good name "D" is
  // not stored either and the earlier set {"C"} stays.
  EXPECT_FALSE(host::set_account_keys("Frank", {"D", std::string(16, 'K')}));
  EXPECT_FALSE(host::set_account_keys("Frank", {""}));
  EXPECT_EQ(host::account_keys("frank"), (std::vector<std::string>{"C"}));
  EXPECT_FALSE(host::set_account_keys("ghost", {"A"}));
  ASSERT_TRUE(host::delete_account("frank"));
  ASSERT_TRUE(host::write_account(account("Frank")));
  // As with the password, an account created again under the same name must not inherit the keys
  // of the deleted one.
  EXPECT_TRUE(host::account_keys("frank").empty());
}

}  // namespace

namespace {

TEST_F(AccountsTest, AnUpdateChangesOnlyItsFieldsOfTheStoredRecord) {
  ASSERT_TRUE(host::write_account(account("Bob", 10)));
  AccountRecord session{};
  ASSERT_TRUE(host::read_account("Bob", &session));   // a session's copy, soon stale
  AccountRecord changed = account("Bob", 500);
  std::strcpy(changed.class_name, "GOLD");
  ASSERT_TRUE(host::write_account(changed));            // the sysop meanwhile

  AccountRecord after{};
  // The change is applied to the record as stored now, not to a copy the caller read earlier.
  // Writing back the session's copy would have reset the credits from 500 to 10 and lost the class
  // name.
  ASSERT_TRUE(host::update_account("bob", [](AccountRecord& a) { a.screen_width = 60; }, &after));
  AccountRecord stored{};
  ASSERT_TRUE(host::read_account("Bob", &stored));
  EXPECT_EQ(stored.credits, 500);
  EXPECT_STREQ(stored.class_name, "GOLD");
  EXPECT_EQ(stored.screen_width, 60);
  // The out parameter receives the record exactly as stored, so a caller can refresh its stale
  // copy from it.
  EXPECT_EQ(std::memcmp(&after, &stored, sizeof stored), 0);

  EXPECT_FALSE(host::update_account("Nobody", [](AccountRecord&) {}));
  // The user-ID is the record's key; an update that would turn Bob into Eve is refused, and no
  // record for Eve appears.
  EXPECT_FALSE(host::update_account("Bob", [](AccountRecord& a) { std::strcpy(a.user_id, "Eve"); }));
  EXPECT_FALSE(host::read_account("Eve", &stored));
}

TEST_F(AccountsTest, ANewAccountIsStoredWithItsPasswordAndKeysOrNotAtAll) {
  // create_account takes a finished hash, not the password, and refuses text that is not a hash,
  // such as "plain".
  const std::string hash = host::hash_password("secret-pw");
  ASSERT_TRUE(host::create_account(account("New One"), hash, {"MEMBERS", "SALES"}));
  EXPECT_TRUE(host::check_password("NEW ONE", "secret-pw"));
  EXPECT_EQ(host::account_keys("new one"), (std::vector<std::string>{"MEMBERS", "SALES"}));

  struct Case {
    const char* what;
    const char* user_id;
    std::string hash;
    std::vector<std::string> keys;
  } cases[] = {
      {"a bad key name", "Second", hash, {"MEMBERS", "A KEY LONGER THAN 15"}},
      {"no hash", "Third", "", {}},
      {"a hash that is not one", "Fourth", "plain", {}},
      {"a look-alike user-ID", "NEWONE", hash, {}},
      {"a look-alike user-ID", "N EW ONE", hash, {}},
  };
  // Each refused creation must leave no record, hash or keys. "NEWONE" and "N EW ONE" have keys
  // other than "NEW ONE", so a plain key lookup would miss the clash; they are refused because
  // they match once the spaces are dropped.
  for (const Case& c : cases) {
    EXPECT_FALSE(host::create_account(account(c.user_id), c.hash, c.keys)) << c.what;
    AccountRecord stored{};
    EXPECT_FALSE(host::read_account(c.user_id, &stored)) << c.what;
    EXPECT_TRUE(host::password_hash(c.user_id).empty()) << c.what;
    EXPECT_TRUE(host::account_keys(c.user_id).empty()) << c.what;
  }
  EXPECT_EQ(host::list_accounts(), (std::vector<std::string>{"New One"}));
}

TEST_F(AccountsTest, UserIdsThatDifferOnlyInSpacesLookAlike) {
  ASSERT_TRUE(host::write_account(account("SYSOP")));
  ASSERT_TRUE(host::write_account(account("Bob Smith")));
  // All spaces are dropped and case is ignored before comparing: "S Y S O P" becomes SYSOP, "Bo
  // bSmith" becomes BOBSMITH. An account's own user-ID counts as taken too.
  for (const char* id : {"SYSOP", "sys op", "S Y S O P", "  SY SOP ", "BOBSMITH", "bob  smith", "Bo bSmith"})
    EXPECT_TRUE(host::user_id_look_alike_taken(id)) << id;
  // The spaceless forms must be equal in full; a longer "SYSOPX" or a shorter "BOB" is another
  // name.
  for (const char* id : {"SYSOP X", "SYSOPX", "BOB SMITHS", "BOB"})
    EXPECT_FALSE(host::user_id_look_alike_taken(id)) << id;
  EXPECT_EQ(host::spaceless_user_id(" n e w "), "NEW");
}

}  // namespace
