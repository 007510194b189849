// Users as a module sees them on its channel: keys held, credits, the user lookup,
// and the audit lines a module writes.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "tests/support/scripted_host.h"
#include "tests/support/tiny_module.h"

namespace {

// Each test starts with two sessions already inside the same small module: Eve on channel 0 with
// the Editor key and 100 credits, the Sysop on channel 1 with no keys and no credits. Host calls
// are made through in_module, so they run as part of a module's input handling on the chosen
// channel.
class UsersTest : public ::testing::Test {
 protected:
  UsersTest() : board(options()) {}
  // Static because the constructor calls it to build board, at a point where module_number is not
  // yet initialised.
  static scripted::Options options() {
    scripted::Options o;
    o.channels = 2;
    o.load_forms_module = false;
    return o;
  }
  void SetUp() override {
    // The order matters: entering the module needs the number that install returns, and login
    // needs the accounts to exist.
    module_number = tiny::install(false);
    board.add_user("Eve", {"Editor"}, 100);
    board.add_user("Sysop", {}, 0);
    for (const char* id : {"John Doe", "John Smith", "Jane", "Bob"}) board.add_user(id);
    board.login(0, "Eve");
    board.login(1, "Sysop");
    for (int16_t ch : {0, 1}) host::enter_module(ch, module_number, "");
    board.run();
    board.output(0);
    board.output(1);
  }
  // Run `action` inside a call from the host into the module on the channel.
  void in_module(int channel, std::function<void()> action) {
    // The one handler serves both channels, so each use replaces the last. Callers read the locals
    // their action filled in as soon as this helper returns, which means board.type must have run
    // the handler by then.
    tiny::module().on_input = [action] {
      action();
      host_send_output(host_channel());
      return int16_t{1};
    };
    board.type(channel, "go");
  }
  // In these tests 1 means found, -1 no match and -2 several matches listed. The found user is
  // read inside the same module call, and just when the result is not negative.
  int16_t lookup(int channel, const char* text, std::string* found = nullptr) {
    int16_t result = 0;
    in_module(channel, [&] {
      result = host_lookup_user(text);
      if (found) *found = result >= 0 ? host_found_user()->user_id : "";
    });
    return result;
  }

  // Copies of packed fields, so that no reference binds to them.
  int32_t credits_in_memory() { return host::account_of(0).credits; }
  // The charge tests compare this with credits_in_memory, so a change that reaches just one of the
  // two copies fails.
  int32_t credits_stored() { return board.account("Eve").credits; }

  scripted::ScriptedHost board;
  int16_t module_number = 0;
};

TEST_F(UsersTest, KeysAreThoseOfTheChannelsUserAndTheSysopHoldsEvery) {
  // Matching ignores case, and a null or empty key counts as held. Eve lacks GLOBAL, while the
  // Sysop holds it although the account was created with no keys.
  struct Case {
    int channel;
    const char* key;
    int16_t held;
  } cases[] = {{0, "", 1},     {0, nullptr, 1},  {0, "EDITOR", 1}, {0, "editor", 1},
               {0, "GLOBAL", 0}, {1, "GLOBAL", 1}, {1, "", 1}};
  for (const Case& c : cases) {
    // Starts at -1, which is neither answer, so a handler that never ran cannot pass a case.
    int16_t held = -1;
    in_module(c.channel, [&] { held = host_has_key(c.key); });
    EXPECT_EQ(held, c.held) << "channel " << c.channel << " key " << (c.key ? c.key : "(null)");
  }
}

TEST_F(UsersTest, ACreditCheckAndAChargeWorkOnTheStoredBalance) {
  // Both start at the opposite of the expected answer, so a call that does nothing fails.
  int16_t afford_all = 0, afford_more = 1;
  in_module(0, [&] {
    afford_all = host_can_afford(100);
    afford_more = host_can_afford(101);
    host_charge(30, 1);
  });
  EXPECT_EQ(afford_all, 1);
  EXPECT_EQ(afford_more, 0);
  EXPECT_EQ(credits_in_memory(), 70);
  EXPECT_EQ(credits_stored(), 70);

  AccountRecord stored = board.account("Eve");   // the sysop adds credits meanwhile
  stored.credits = 500;
  ASSERT_TRUE(host::write_account(stored));
  // The last charge left 70, so a check for 500 passes only if it picks up the record just
  // written. Charging 10 then leaves 490 in both copies.
  in_module(0, [&] {
    afford_more = host_can_afford(500);
    host_charge(10, 1);
  });
  EXPECT_EQ(afford_more, 1);
  EXPECT_EQ(credits_in_memory(), 490);
  EXPECT_EQ(credits_stored(), 490);

  stored.credits = 5;                              // another session of Eve spent the rest
  ASSERT_TRUE(host::write_account(stored));
  // No charge follows here: the refused check alone must bring the balance in memory from 490 down
  // to the stored 5.
  in_module(0, [&] { afford_more = host_can_afford(10); });
  EXPECT_EQ(afford_more, 0);
  EXPECT_EQ(credits_in_memory(), 5);
}

TEST_F(UsersTest, AChargeNeverTakesTheBalanceBelowZeroNorWrapsIt) {
  // A charge stops at zero: 20 less 30 gives 0. A negative amount adds, so -5 less -10 gives 5,
  // and the sum stops at INT32_MAX. Taking 100 from INT32_MIN + 5 would wrap to a large positive
  // number in 32 bits, so that balance must stay as it is.
  struct Case {
    int32_t balance;
    int32_t amount;
    int32_t after;
  } cases[] = {{100, 30, 70},   {20, 30, 0},  {0, 5, 0},
               {INT32_MIN + 5, 100, INT32_MIN + 5},   // already below zero: nothing to take
               {-5, -10, 5},    {INT32_MAX - 5, -100, INT32_MAX}};
  for (const Case& c : cases) {
    // Reading the record afresh keeps its other fields as the host last stored them while the
    // balance is replaced.
    AccountRecord stored = board.account("Eve");
    stored.credits = c.balance;
    ASSERT_TRUE(host::write_account(stored));
    in_module(0, [&] { host_charge(c.amount, 1); });
    EXPECT_EQ(credits_in_memory(), c.after) << c.balance << " - " << c.amount;
    EXPECT_EQ(credits_stored(), c.after) << c.balance << " - " << c.amount;
  }
}

TEST_F(UsersTest, ACheckHoldsItsAmountUntilTheChargeSettlesIt) {
  // SetUp gave this channel to the Sysop, so after the new login the module has to be entered
  // again.
  board.login(1, "Eve");   // a second session of the same user
  host::enter_module(1, module_number, "");
  board.run();
  int16_t first = 0, second = 1, third = 0;
  in_module(0, [&] { first = host_can_afford(60); });
  in_module(1, [&] { second = host_can_afford(60); });   // 100 less the 60 held
  // A charge of nothing still settles the check: it frees the 60 held for channel 0, and the third
  // check sees all 100 again.
  in_module(0, [] { host_charge(0, 1); });                 // the first send sent nothing
  in_module(1, [&] { third = host_can_afford(60); });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(third, 1);

  in_module(1, [] { host_charge_due(60); });   // the second send delivered, then hung up
  board.hangup(1);
  EXPECT_EQ(credits_stored(), 40);
  // 100 less 60 leaves 40. Were the 60 of channel 1 still held after the hangup, this check would
  // be refused.
  in_module(0, [&] { first = host_can_afford(40); });
  EXPECT_EQ(first, 1);
}

TEST_F(UsersTest, LookupFindsAnExactOrUniquePrefixMatch) {
  // Case and surplus blanks are ignored. The underscore and percent sign are plain characters, not
  // wildcards, or "J_HN DOE" would find John Doe. An overlong text that begins with a real name is
  // not cut down to fit it.
  struct Case {
    const char* text;
    int16_t result;
    const char* found;
  } cases[] = {
      {"john doe", 1, "John Doe"}, {"  JOHN   DOE ", 1, "John Doe"}, {"bo", 1, "Bob"},
      {"jan", 1, "Jane"},          {"xyz", -1, ""},                  {"", -1, ""},
      {"J_HN DOE", -1, ""},        {"J%", -1, ""},
      {"john doe and a great many more letters", -1, ""},
  };
  for (const Case& c : cases) {
    std::string found;
    EXPECT_EQ(lookup(0, c.text, &found), c.result) << c.text;
    EXPECT_EQ(found, c.found) << c.text;
  }
}

TEST_F(UsersTest, SeveralMatchesAreListedAndTheNextTextIsTheChoice) {
  EXPECT_EQ(lookup(0, "jo"), -2);
  std::string shown = board.output(0);
  EXPECT_NE(shown.find("1. John Doe\r"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2. John Smith\r"), std::string::npos) << shown;
  std::string found;
  EXPECT_EQ(lookup(0, "2", &found), 1);
  EXPECT_EQ(found, "John Smith");

  EXPECT_EQ(lookup(0, "j"), -2);   // three match
  EXPECT_EQ(lookup(0, "bob", &found), 1) << "a text that is no choice is looked up afresh";
  EXPECT_EQ(found, "Bob");

  EXPECT_EQ(lookup(0, "jo"), -2);
  // With the list dropped, "1" is an ordinary text again, and no user's name begins with it.
  in_module(0, [] { host_reset_lookup(); });
  EXPECT_EQ(lookup(0, "1"), -1) << "the choice was dropped";
}

TEST_F(UsersTest, APendingChoiceBelongsToItsChannel) {
  EXPECT_EQ(lookup(0, "jo"), -2);
  // Channel 1 has no list of its own, so "1" is looked up as a name there. That must not use up
  // the list waiting on channel 0.
  EXPECT_EQ(lookup(1, "1"), -1);
  std::string found;
  EXPECT_EQ(lookup(0, "1", &found), 1);
  EXPECT_EQ(found, "John Doe");
}

TEST_F(UsersTest, TheListHoldsAtMostTenAndAChosenUserMustStillExist) {
  // The zero padding keeps name order and number order the same, so the tenth entry is Member10;
  // unpadded, Member10 would sort before Member2.
  for (int i = 1; i <= 12; ++i) board.add_user("Member" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  EXPECT_EQ(lookup(0, "member"), -2);
  std::string shown = board.output(0);
  EXPECT_NE(shown.find("10. Member10\r"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Member11"), std::string::npos) << shown;
  EXPECT_EQ(lookup(0, "11"), -1);

  EXPECT_EQ(lookup(0, "member"), -2);
  // Entry 3 was Member03. Removing it between the list and the choice must give no match, not the
  // next user along.
  board.remove_user("Member03");
  EXPECT_EQ(lookup(0, "3"), -1);
}

TEST_F(UsersTest, AModulesAuditLineNamesTheChannelAndItsUser) {
  in_module(0, [] { host_audit("UNABLE TO UPDATE CURRENT: X", "form"); });
  std::vector<std::string> lines = board.audit_lines();
  // Stops the test before back() is called on an empty vector.
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("channel 0 user Eve UNABLE TO UPDATE CURRENT: X: form"),
            std::string::npos)
      << lines.back();
}

}  // namespace

// What the board keeps of callers beside the account: the list of last callers keeps the
// newest calls only, a user's own choices are written field by field, and all of it goes
// with the account when it is deleted.
TEST(CallerRecords, LastCallersAreTrimmedChoicesKeptAndAllGoesWithTheAccount) {
  scripted::Options o;
  o.channels = 1;
  o.load_forms_module = false;
  scripted::ScriptedHost board(o);
  board.add_user("Ann");
  board.add_user("Bob");
  EXPECT_EQ(host::caller_options("ann").last_call.at, 0);
  // Odd times are Ann's calls and even ones Bob's. With 3 as the number to keep, times 5, 4 and 3
  // remain, newest first.
  for (int64_t at = 1; at <= 5; ++at) ASSERT_TRUE(host::record_call(at % 2 ? "Ann" : "Bob", "telnet", at, 3));
  const auto calls = host::last_callers(10);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].at, 5);
  EXPECT_EQ(calls[0].user_id, "Ann");
  EXPECT_EQ(calls[2].at, 3);
  EXPECT_EQ(host::caller_options("ANN").last_call.at, 5);

  ASSERT_TRUE(host::set_refuses_messages("Ann", true));
  ASSERT_TRUE(host::set_news_seen("Ann", "stamp"));
  // The call, the refusal and the news stamp were written separately, so finding all three shows
  // that no write cleared another's field.
  const host::CallerOptions ann = host::caller_options("Ann");
  EXPECT_TRUE(ann.refuses_messages);
  EXPECT_EQ(ann.news_seen, "stamp");
  EXPECT_EQ(ann.last_call.transport, "telnet");
  EXPECT_FALSE(host::set_refuses_messages("Nobody", true));

  const auto users = host::list_users();
  ASSERT_GE(users.size(), 2u);
  ASSERT_TRUE(host::delete_account("Ann"));
  EXPECT_FALSE(host::caller_options("Ann").refuses_messages);
  for (const auto& call : host::last_callers(10)) EXPECT_NE(call.user_id, "Ann");
}
