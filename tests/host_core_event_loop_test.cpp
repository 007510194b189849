// The event loop as a module sees it: login and hang-up slots, the routing order of a
// line, entering and leaving a module, statuses and their fairness, interrupts, the
// switch counts, output, scratch areas, many channels, account deletion, and the fatal stop.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "host/channel_set.h"
#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "tests/support/scripted_host.h"
#include "tests/support/tiny_module.h"

namespace {

// A yield budget of 0 sends a yielding channel back into the round after each pass, which makes
// the order of calls predictable. With the forms module left out, the recorded calls come from the
// small test module alone.
scripted::Options options(int channels = 4, int yield_budget_us = 0) {
  scripted::Options o;
  o.load_forms_module = false;
  o.channels = channels;
  o.yield_budget_us = yield_budget_us;
  return o;
}

// The small test module records each call made to it, while lines that reach the top level and
// channels that leave a module are noted here through the two handlers. A test can thus tell who
// received a line.
class EventLoopTest : public ::testing::Test {
 protected:
  explicit EventLoopTest(scripted::Options o = options()) : host_(std::move(o)) {
    number_ = tiny::install();
    host_.add_user("ALICE");
    host_.add_user("BOB");
    host::set_top_level_handler([this](int16_t ch, std::string_view line) {
      top_.push_back(std::to_string(ch) + ":" + std::string(line));
    });
    host::set_left_module_handler([this](int16_t ch) { left_.push_back(ch); });
  }
  void login_and_enter(int channel, const std::string& user) {
    host_.login(channel, user);
    host::enter_module(static_cast<int16_t>(channel), number_, "");
    host_.run();
    // Login and the empty selecting line have already caused calls. They are dropped so that a
    // test sees only what it starts itself.
    tiny::module().calls.clear();
  }
  scripted::ScriptedHost host_;
  int16_t number_ = 0;
  std::vector<std::string> top_;
  std::vector<int16_t> left_;

  // Channels 0 and 1 in the module; a line on channel 0 starts a loop that yields
  // `passes` times, each pass running pass(); channel 1 has two lines queued behind it.
  std::vector<std::string> run_yielding_loop(const char* line, int passes, std::function<void()> pass = nullptr) {
    login_and_enter(0, "ALICE");
    login_and_enter(1, "BOB");
    // The line on channel 0 injects the first status and each pass injects the next until the
    // count is reached, so five passes give exactly five statuses. Channel 1 injects none, and its
    // two lines show when others get their turn.
    int done = 0;
    tiny::module().on_input = [] {
      if (host_channel() == 0) host_inject_status(0, 240);
      // A result of 1 keeps the user in the module, where 0 would send the user back to the top
      // level.
      return int16_t{1};
    };
    tiny::module().on_status = [&] {
      if (pass) pass();
      if (++done < passes) host_inject_status(0, 240);
    };
    host_.queue(0, line);
    host_.queue(1, "one");
    host_.queue(1, "two");
    host_.run();
    return call_order();
  }

  // Writes each call as one short string: "0:long loop" is a line on channel 0 and "0s240" is
  // status 240 on the same channel.
  std::vector<std::string> call_order() const {
    std::vector<std::string> order;
    for (const auto& c : tiny::module().calls) {
      order.push_back(std::to_string(c.channel) + (c.slot == "status" ? "s" + std::to_string(c.status) : ":" + c.line));
    }
    return order;
  }
};

// The board's setting: a yielding channel is served again at once within a budget.
class YieldBudgetTest : public EventLoopTest {
 protected:
  static constexpr int kBudgetUs = 2000;
  YieldBudgetTest() : EventLoopTest(options(4, kBudgetUs)) {}
};

TEST_F(EventLoopTest, LoginLoadsTheAccountAndCallsSlotOneWithTheChannelCurrent) {
  // All flags are set beforehand, so finding 0 afterwards shows that login cleared them and not
  // that they had been clear all along.
  host::user_state_of(2).flags = 0xFFFF;
  host_.login(2, "alice");
  EXPECT_EQ(tiny::slots(2), std::vector<std::string>{"reset"});
  EXPECT_EQ(host::user_state_of(2).user_class, kUserClassLoggedIn);
  EXPECT_EQ(host::user_state_of(2).flags, 0);
  EXPECT_EQ(host::user_state_of(2).module_state, 0);
  EXPECT_STREQ(host::account_of(2).user_id, "ALICE");
  // A login with an unknown name is refused by the return value.
  EXPECT_FALSE(host::login_channel(3, "NOBODY"));
}

TEST_F(EventLoopTest, HangupCallsSlotSixAndFreesTheChannel) {
  host_declare_scratch(64);
  login_and_enter(1, "BOB");
  // The area is filled and a line is left waiting, so that hang-up has something to clear:
  // afterwards all 64 bytes are zero and the channel counts as idle.
  std::memset(host_scratch_of(1), 'x', 64);
  host_.queue(1, "pending");
  host::hangup_channel(1);
  EXPECT_EQ(tiny::slots(1), std::vector<std::string>{"hangup"});
  EXPECT_EQ(host::user_state_of(1).user_class, 0);
  EXPECT_EQ(host::user_state_of(1).module_state, 0);
  EXPECT_EQ(host::account_of(1).user_id[0], '\0');
  const char* scratch = static_cast<const char*>(host_scratch_of(1));
  EXPECT_EQ(std::count(scratch, scratch + 64, '\0'), 64);
  EXPECT_TRUE(host::channel_idle(1));
  EXPECT_EQ(host::connect_channel(), 1);
}

// The module is told the name in its stored spelling, BOB, although "bob" was asked for. ALICE
// must be back as the account of channel 0 afterwards. A second removal fails with a message and
// must not call the module for a user who no longer exists.
TEST_F(EventLoopTest, DeletingAnAccountCallsSlotEightFirstAndTakesItsMailAlong) {
  login_and_enter(0, "ALICE");
  std::vector<char> block(sizeof(MailHeader) + 8, '\0');
  auto* header = reinterpret_cast<MailHeader*>(block.data());
  header->number = host_mail_counter();
  std::strcpy(header->sender, "ALICE");
  std::strcpy(block.data() + sizeof(MailHeader), "hello");
  ASSERT_EQ(host_write_mail(block.data(), "BOB"), 1);

  std::size_t removed = 0;
  std::string error;
  ASSERT_TRUE(host::remove_account("bob", &removed, &error)) << error;
  ASSERT_EQ(tiny::module().calls.size(), 1u);
  const tiny::Call& call = tiny::module().calls.front();
  EXPECT_EQ(call.slot, "deleted");
  EXPECT_EQ(call.line, "BOB");
  EXPECT_EQ(removed, 1u);
  EXPECT_TRUE(host_.mail_for("BOB").empty());
  AccountRecord gone{};
  EXPECT_FALSE(host::read_account("BOB", &gone));
  EXPECT_STREQ(host::account_of(0).user_id, "ALICE");   // the channel's own account is back

  tiny::module().calls.clear();
  EXPECT_FALSE(host::remove_account("bob", &removed, &error));
  EXPECT_NE(error.find("no user"), std::string::npos);
  EXPECT_TRUE(tiny::module().calls.empty());
  bool logged = false;
  for (const auto& line : host_.audit_lines()) logged = logged || line.find("account deleted: BOB") != std::string::npos;
  EXPECT_TRUE(logged);
}

// The module did not see the command, so it gets an empty line with the reprompt flag set and can
// show its prompt again. The flag is up for that call only and must be down afterwards, or the
// next real line would be taken for a reprompt.
TEST_F(EventLoopTest, GlobalCommandsComeFirstAndTheModulePromptsAgainAfterThem) {
  login_and_enter(0, "ALICE");
  host_.type(0, "!cmd");
  ASSERT_EQ(tiny::module().calls.size(), 2u);
  EXPECT_EQ(tiny::module().calls[0].slot, "global");
  EXPECT_EQ(tiny::module().calls[1].slot, "input");
  EXPECT_EQ(tiny::module().calls[1].line, "");
  EXPECT_EQ(tiny::module().calls[1].flags & kFlagReprompt, kFlagReprompt);
  EXPECT_EQ(host::user_state_of(0).flags & kFlagReprompt, 0);
  EXPECT_EQ(host_.output(0), "global ran\r");
}

// The same line that the global command took in the test above reaches the module unchanged while
// this flag is set.
TEST_F(EventLoopTest, FlagBitZeroKeepsLinesFromTheGlobalCommands) {
  login_and_enter(0, "ALICE");
  host::user_state_of(0).flags |= kFlagLoggingIn;
  host_.type(0, "!cmd");
  ASSERT_EQ(tiny::module().calls.size(), 1u);
  EXPECT_EQ(tiny::module().calls[0].slot, "input");
  EXPECT_EQ(tiny::module().calls[0].line, "!cmd");
}

TEST_F(EventLoopTest, TheTopLevelGetsLinesOutsideModulesAndGlobalCommandsStillComeFirst) {
  host_.login(0, "ALICE");
  host_.type(0, "hello");
  host_.type(0, "!cmd");
  EXPECT_EQ(top_, std::vector<std::string>{"0:hello"});
  EXPECT_EQ(tiny::slots(0), (std::vector<std::string>{"reset", "global"}));
}

TEST_F(EventLoopTest, TheSelectingLineIsTheModulesFirstInputAheadOfTypeAhead) {
  host_.login(0, "ALICE");
  host_.queue(0, "type ahead");
  host::enter_module(0, number_, "!x LIST");   // not offered to the global commands
  host_.run();
  // The calls made at login are in the record too, so only the input calls are compared.
  std::vector<std::string> lines;
  for (const auto& c : tiny::module().calls) {
    if (c.slot == "input") lines.push_back(c.line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"!x LIST", "type ahead"}));
}

// Nobody has logged in on channel 3. The request is dropped without a call to the module.
TEST_F(EventLoopTest, OnlyLoggedInUsersEnterAModule) {
  host::enter_module(3, number_, "x");
  host_.run();
  EXPECT_FALSE(host_.in_module(3));
  EXPECT_TRUE(tiny::slots(3).empty());
}

// After the result 0 the handler for leaving is told the channel once, and the next line typed
// there goes to the top level.
TEST_F(EventLoopTest, AResultOfZeroTakesTheUserBackToTheTopLevel) {
  login_and_enter(0, "ALICE");
  tiny::module().on_input = [] { return int16_t{0}; };
  host_.type(0, "X");
  EXPECT_FALSE(host_.in_module(0));
  EXPECT_EQ(left_, std::vector<int16_t>{0});
  host_.type(0, "menu");
  EXPECT_EQ(top_, std::vector<std::string>{"0:menu"});
}

// With no budget the channels take turns: the line that starts the loop, "one", the first pass,
// "two". Only then do the other four passes follow each other, since channel 1 has nothing left.
TEST_F(EventLoopTest, AYieldingChannelDoesNotStarveAnother) {
  EXPECT_EQ(run_yielding_loop("long loop", 5), (std::vector<std::string>{"0:long loop", "1:one", "0s240", "1:two",
                                                                          "0s240", "0s240", "0s240", "0s240"}));
}

// A yielding dialogue is resumed by its statuses: the lines typed meanwhile wait, and
// count as waiting, until the channel has no status queued, then come once each, in order.
TEST_F(EventLoopTest, LinesWaitBehindTheirChannelsQueuedStatusAndComeOnceInOrder) {
  login_and_enter(0, "ALICE");
  int passes = 0;
  tiny::module().on_input = [] {
    // Only "list" starts the loop. If "a" and "b" injected a status as well, the passes could no
    // longer be told apart.
    if (std::strcmp(host_input(), "list") == 0) host_inject_status(0, 240);
    return int16_t{1};
  };
  tiny::module().on_status = [&] {
    // Both lines are still counted during each of the three passes, so a module can see that input
    // is waiting although it is not handed over yet.
    EXPECT_EQ(host::waiting_lines(0), 2u);
    if (++passes < 3) host_inject_status(0, 240);
  };
  for (const char* line : {"list", "a", "b"}) host_.queue(0, line);
  host_.run();
  EXPECT_EQ(call_order(), (std::vector<std::string>{"0:list", "0s240", "0s240", "0s240", "0:a", "0:b"}));
  EXPECT_EQ(host::waiting_lines(0), 0u);
}

// Five empty passes fit into the budget of 2000 microseconds, so channel 1 gets its first line
// only after the last of them.
TEST_F(YieldBudgetTest, AShortYieldingLoopFinishesInItsOwnTurn) {
  EXPECT_EQ(run_yielding_loop("short list", 5), (std::vector<std::string>{"0:short list", "0s240", "0s240", "0s240",
                                                                           "0s240", "0s240", "1:one", "1:two"}));
}

TEST_F(YieldBudgetTest, ALongYieldingLoopIsCutAtTheBudgetAndOthersAreServed) {
  const std::vector<std::string> order = run_yielding_loop("long loop", 20, [] {   // half the budget each
    // Each pass spins for 1000 microseconds, so two of them use up the budget. The limits of 5 and
    // 9 places leave some room for timing.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kBudgetUs / 2);
    while (std::chrono::steady_clock::now() < until) {
    }
  });
  // One starting line, 20 passes and the two lines of channel 1 make 23 calls.
  ASSERT_EQ(order.size(), 23u);
  const auto one = std::find(order.begin(), order.end(), "1:one");
  const auto two = std::find(order.begin(), order.end(), "1:two");
  EXPECT_LT(one - order.begin(), 5) << "channel 1 waited for more than the budget";
  EXPECT_LT(two - order.begin(), 9);
  EXPECT_EQ(order.back(), "0s240");
}

TEST(ChannelSet, NextFindsEveryMemberInOrderAcrossWordsAndGroups) {
  host::core::ChannelSet set;
  set.resize(32767);
  // The members sit on both sides of the borders: 63 and 64 for a word, 4095 and 4096 for a group
  // of 64 words, and 32766 as the last place in a set of 32767.
  const std::vector<std::size_t> members = {0, 1, 63, 64, 4095, 4096, 4097, 8191, 20000, 32766};
  for (std::size_t m : members) set.insert(m);
  set.insert(32767);   // outside: ignored
  EXPECT_EQ(set.count(), members.size());
  std::vector<std::size_t> seen;
  // The search includes the position it is given, so the loop has to go on from i + 1, or it would
  // find the same member again and again.
  for (std::size_t i = set.next(0); i != host::core::ChannelSet::npos; i = set.next(i + 1)) seen.push_back(i);
  EXPECT_EQ(seen, members);
  set.erase(4096);
  // Erasing a member that is already gone changes nothing. The final count is therefore lower by
  // three, for 4096, 4097 and 32766, and not by four.
  set.erase(4096);
  EXPECT_EQ(set.next(4096), 4097u);
  set.erase(4097);
  EXPECT_EQ(set.next(4096), 8191u);
  set.erase(32766);
  EXPECT_EQ(set.next(20001), host::core::ChannelSet::npos);
  EXPECT_EQ(set.count(), members.size() - 3);
}

// Status 7 arrives at the handler as it was injected. The handler then injects a new status each
// time, so the run can only end at its limit of 50, and it returns false because work is left.
TEST_F(EventLoopTest, UnknownStatusesGoToTheDefaultAndRunUntilIdleStopsAtItsLimit) {
  login_and_enter(0, "ALICE");
  tiny::module().on_status = [] { host_inject_status(0, 240); };   // never ends
  host_inject_status(0, 7);
  EXPECT_FALSE(host::run_until_idle(50));
  EXPECT_EQ(tiny::module().calls[0].status, 7);
  EXPECT_FALSE(host::channel_idle(0));
}

TEST_F(EventLoopTest, ABoundedRunResumesWhereItStopped) {
  host_.login(0, "ALICE");
  host_.login(1, "BOB");
  host_.login(2, "ALICE");
  host_.queue(0, "a");
  host_.queue(1, "b");
  host_.queue(2, "c");
  // With a limit of 1 each call serves one line and the next call goes on with the following
  // channel. The first serves "a"; "again" then waits behind "b" and "c", and the fourth call
  // serves it and returns true because nothing is left.
  EXPECT_FALSE(host::run_until_idle(1));
  host_.queue(0, "again");   // typed after its turn: the others come first
  EXPECT_FALSE(host::run_until_idle(1));
  EXPECT_FALSE(host::run_until_idle(1));
  EXPECT_TRUE(host::run_until_idle(1));
  // The run stopped after channel 0; a pass from channel 1 on finds nothing, and the
  // run still sees the line before it.
  host_.queue(0, "last");
  EXPECT_TRUE(host::run_until_idle());
  EXPECT_EQ(top_, (std::vector<std::string>{"0:a", "1:b", "2:c", "0:again", "0:last"}));
}

// A channel is busy through a waiting line, as channel 0 is, or a waiting status, as channel 1 is.
// Channel 2 is logged in with nothing queued and channel 3 is unused, and both count as idle.
TEST_F(EventLoopTest, BusyChannelsAgreeWithChannelIdle) {
  login_and_enter(0, "ALICE");
  login_and_enter(1, "BOB");
  host_.login(2, "ALICE");
  host_.queue(0, "typed");          // a line waits
  host_inject_status(1, 240);       // a status waits
  std::vector<char> busy;
  host::busy_channels(&busy);
  ASSERT_EQ(busy.size(), 4u);
  for (int16_t ch = 0; ch < 4; ++ch) EXPECT_EQ(busy[ch] != 0, !host::channel_idle(ch)) << "channel " << ch;
  EXPECT_EQ(busy, (std::vector<char>{1, 1, 0, 0}));
  host_.run();
  host::busy_channels(&busy);
  EXPECT_EQ(busy, (std::vector<char>{0, 0, 0, 0}));
}

// The flag is still up while the next line is handled, so the module can notice the interrupt, and
// it is down once that call is over.
TEST_F(EventLoopTest, InterruptSetsBit15UntilTheNextLineIsRouted) {
  login_and_enter(0, "ALICE");
  host::interrupt_channel(0);
  EXPECT_EQ(host::user_state_of(0).flags & kFlagInterrupt, kFlagInterrupt);
  host_.type(0, "after");
  EXPECT_EQ(tiny::module().calls.at(0).flags & kFlagInterrupt, kFlagInterrupt);
  EXPECT_EQ(host::user_state_of(0).flags & kFlagInterrupt, 0);
}

TEST_F(EventLoopTest, SwitchHooksAreCounted) {
  // Differences are compared, because the counters may already stand above zero. The last begin
  // has no end, which shows that the two are counted separately.
  const auto before = host::switch_counts();
  host_switch_begin();
  host_switch_end();
  host_switch_begin();
  const auto after = host::switch_counts();
  EXPECT_EQ(after.begins - before.begins, 2u);
  EXPECT_EQ(after.ends - before.ends, 1u);
}

TEST_F(EventLoopTest, OutputReachesTheSinkOnlyWhenSent) {
  login_and_enter(0, "ALICE");
  std::vector<std::string> sent;
  host::set_output_sink([&](int16_t ch, std::string_view bytes) {
    sent.push_back(std::to_string(ch) + ":" + std::string(bytes));
  });
  tiny::module().on_input = [] {
    host_print_text("one\r");
    EXPECT_NE(host_output_pending(), 0);
    // Sending empties the pending output at once, so the sink is called twice, with one piece each
    // time, instead of once with both.
    host_send_output(host_channel());
    EXPECT_EQ(host_output_pending(), 0);
    host_print_text("two\r");   // still collected when the routine returns: the host sends it
    return int16_t{1};
  };
  host_.type(0, "x");
  EXPECT_EQ(sent, (std::vector<std::string>{"0:one\r", "0:two\r"}));
  // The sink refers to a local vector and is removed before that vector is gone.
  host::set_output_sink(nullptr);
}

// Each channel finds its 300 bytes zeroed and fills them with its number plus one. The last byte
// of area 0 and the first of area 1 are then compared, where an overlap would show.
TEST_F(EventLoopTest, ScratchAreasAreZeroedAndPerChannel) {
  host_declare_scratch(300);
  EXPECT_EQ(host_scratch_size(), 300);
  login_and_enter(0, "ALICE");
  login_and_enter(1, "BOB");
  tiny::module().on_input = [] {
    auto* s = static_cast<unsigned char*>(host_scratch());
    EXPECT_EQ(std::count(s, s + 300, 0), 300);
    std::memset(s, host_channel() + 1, 300);
    return int16_t{1};
  };
  host_.type(0, "x");
  host_.type(1, "x");
  EXPECT_EQ(static_cast<unsigned char*>(host_scratch_of(0))[299], 1);
  EXPECT_EQ(static_cast<unsigned char*>(host_scratch_of(1))[0], 2);
}

// A channel's area of a whole form record: areas do not overlap, and clearing one zeroes
// all of it and gives its pages back, so a waiting dialogue that has not written to its
// area costs no memory for it.
TEST_F(EventLoopTest, ScratchAreaClearedGivesItsPagesBack) {
  // The size is not a multiple of a page, so areas placed back to back would share a page.
  constexpr std::size_t kSize = 8349;
  host_declare_scratch(kSize);
  login_and_enter(0, "ALICE");
  login_and_enter(1, "BOB");
  // Counts the pages of an area that are in memory. mincore needs an address at the start of a
  // page, so the start is rounded down and the length grows by the same amount. An area of 8349
  // bytes that starts on a 4096-byte page spans three pages. Bit 0 of each result byte marks a
  // resident page, and the -1 for a failed call fits neither expectation below.
  auto resident_pages = [](int16_t channel) {
    const long page = sysconf(_SC_PAGESIZE);
    const auto at = reinterpret_cast<std::uintptr_t>(host_scratch_of(channel));
    const std::uintptr_t first = at & ~std::uintptr_t(page - 1);
    const std::size_t length = at + kSize - first;
    std::vector<unsigned char> in((length + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(first), length, in.data()) != 0) return -1;
    return static_cast<int>(std::count_if(in.begin(), in.end(), [](unsigned char v) { return (v & 1) != 0; }));
  };
  // The variable is static so that the handler can use it without a capture. It is set back after
  // use, so a repeated run of the test starts with filling again.
  static bool clear = false;
  tiny::module().on_input = [] {
    auto* s = static_cast<unsigned char*>(host_scratch());
    if (clear) {
      host_clear_scratch();
    } else {
      std::memset(s, host_channel() + 1, kSize);
    }
    return int16_t{1};
  };
  host_.type(0, "fill");
  host_.type(1, "fill");
  EXPECT_GT(resident_pages(1), 0);
  clear = true;
  host_.type(1, "clear");
  clear = false;
  // The pages are counted before the bytes are read, because reading the area can bring its pages
  // back into memory.
  EXPECT_EQ(resident_pages(1), 0);
  const auto* area = static_cast<const unsigned char*>(host_scratch_of(1));
  EXPECT_EQ(std::count(area, area + kSize, 0), static_cast<long>(kSize));
  // Clearing must stop at the area's edge: each byte of channel 0 still holds the 1 it was filled
  // with.
  const auto* other = static_cast<const unsigned char*>(host_scratch_of(0));
  EXPECT_EQ(std::count(other, other + kSize, 1), static_cast<long>(kSize));
}

TEST(ManyChannels, TenThousandChannelsStartAndServeCheaply) {
  scripted::ScriptedHost host(options(10000));
  const int16_t number = tiny::install(false);
  // Ten thousand areas of 8349 bytes come to about 83 million bytes if all are written to. Only
  // channel 9999, the highest number, is used here.
  host_declare_scratch(8349);
  host.add_user("ALICE");
  host.login(9999, "ALICE");
  host::enter_module(9999, number, "hello");
  host.run();
  EXPECT_EQ(host_channel_count(), 10000);
  EXPECT_EQ(tiny::slots(9999), (std::vector<std::string>{"reset", "input"}));
}

TEST(FatalStop, FormatsTheValueRunsShutdownOnceAndExitsWithThree) {
  scripted::ScriptedHost host(options());
  tiny::install(false);
  tiny::module().calls.clear();
  // The block runs in a child process, so neither the exit nor the module registered in it affects
  // the other tests. The pattern also fixes the order: the first message, then the shutdown
  // routine, then the message of the nested call, and an exit code of 3.
  EXPECT_EXIT(
      {
        static ModuleRegistration r{};
        r.shutdown = [] {
          std::fprintf(stderr, "shutdown ran\n");
          host_fatal("AGAIN %u", 2);   // re-entry: no second round of shutdowns
        };
        host_register_module(&r);
        host_fatal("UNKNOWN CLASS: %u", 7);
      },
      ::testing::ExitedWithCode(3), "fatal: UNKNOWN CLASS: 7(.|\n)*shutdown ran\n.*fatal: AGAIN 2");
}

}  // namespace
