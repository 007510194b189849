// The admission of connections as a unit: the caps per address and per pool, what a slot
// gives back, and the log lines of refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/net/admission.h"

namespace {

using server::Admission;
using Pool = Admission::Pool;
using Refusal = Admission::Refusal;

struct Logged {
  std::vector<std::string> lines;
  Admission::Log log() {
    return [this](std::string_view what, std::string_view detail) {
      lines.push_back(std::string(what) + ": " + std::string(detail));
    };
  }
};

Admission::Limits limits(int per_address, int pool_per_address, int pool) {
  Admission::Limits l;
  l.per_address = per_address;
  l.pool_per_address = pool_per_address;
  l.ssh_handshakes = pool;
  l.header_waits = pool;
  return l;
}

TEST(Admission, EachCapRefusesTheOneBeyondItAndASlotGivesBackWhatItHeld) {
  struct Case {
    const char* name;
    Admission::Limits limits;
    Pool pool;
    int admitted;      // from one address before the refusal
    Refusal refusal;
  };
  const Case cases[] = {
      {"connections of one address", limits(3, 0, 10), Pool::kNone, 3, Refusal::kAddress},
      {"the address's share of a pool", limits(10, 2, 10), Pool::kSshHandshake, 2, Refusal::kPoolShare},
      {"a full pool", limits(10, 0, 4), Pool::kHeaderWait, 4, Refusal::kPoolFull},
      {"per address before the share", limits(2, 5, 10), Pool::kHeaderWait, 2, Refusal::kAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logged logged;
    Admission admission(c.limits, logged.log());
    std::vector<Admission::Slot> held;
    Refusal why;
    for (int i = 0; i < c.admitted; ++i) {
      held.push_back(admission.admit("10.0.0.1", c.pool, &why));
      ASSERT_TRUE(held.back());
      EXPECT_EQ(why, Refusal::kNone);
    }
    EXPECT_FALSE(admission.admit("10.0.0.1", c.pool, &why));
    EXPECT_EQ(why, c.refusal);
    EXPECT_EQ(admission.connections("10.0.0.1"), c.admitted);
    ASSERT_EQ(logged.lines.size(), 1u);
    // A refusal within the minute is counted, not logged.
    EXPECT_FALSE(admission.admit("10.0.0.1", c.pool, &why));
    EXPECT_EQ(logged.lines.size(), 1u);
    // Another address is refused only by a full pool.
    const bool other = static_cast<bool>(admission.admit("10.0.0.2", c.pool, &why));
    EXPECT_EQ(other, c.refusal != Refusal::kPoolFull);
    // One slot given back (by a move, then its end) lets one more in.
    { Admission::Slot moved = std::move(held.back()); }
    held.pop_back();
    EXPECT_TRUE(admission.admit("10.0.0.1", c.pool, &why));
  }
}

TEST(Admission, LeavingThePoolFreesTheShareButNotTheConnectionAndLoginsAreCounted) {
  Admission admission(limits(3, 1, 10), {});
  Refusal why;
  Admission::Slot first = admission.admit("10.0.0.1", Pool::kSshHandshake, &why);
  ASSERT_TRUE(first);
  EXPECT_FALSE(admission.admit("10.0.0.1", Pool::kSshHandshake, &why));
  EXPECT_EQ(why, Refusal::kPoolShare);
  first.leave_pool();
  first.leave_pool();   // once only
  Admission::Slot second = admission.admit("10.0.0.1", Pool::kSshHandshake, &why);
  ASSERT_TRUE(second);
  EXPECT_EQ(admission.connections("10.0.0.1"), 2);
  EXPECT_EQ(admission.before_login("10.0.0.1"), 2);
  first.logged_in();
  first.logged_in();
  EXPECT_EQ(admission.before_login("10.0.0.1"), 1);
  first = Admission::Slot();
  second = Admission::Slot();
  EXPECT_EQ(admission.connections("10.0.0.1"), 0);
  EXPECT_EQ(admission.before_login("10.0.0.1"), 0);
  // A caller without an address (the console) is let in and counts nothing.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(admission.admit("", Pool::kNone, &why));
}

}  // namespace
