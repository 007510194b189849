// The dialogue runtime against the recording host: starts and resumptions, the hook
// order, the dispatcher's codes, input discarding, status 240, call-outs, command
// input, release, user classes, stack settings and the guard page.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "runtime/dialogue.h"
#include "runtime/dialogue_stacks.h"
#include "runtime/dialogue_state.h"
#include "tests/support/runtime_test_host.h"

namespace {

using test_host::Call;
using test_host::Event;

// Cases that take a fresh channel count up from 0, so a table that does so can hold at most eight
// cases. The out-of-range checks use kChannels itself as the first invalid channel number.
constexpr int16_t kChannels = 8;
constexpr uint16_t kScratchSize = 64;

// What main_routine runs once a dialogue has started. It is a plain function pointer, so the
// lambdas assigned to it cannot capture, and a test shares data with its body through static
// locals or globals. The fixtures do not reset it, so a test that depends on the body assigns it
// before typing the first line.
void (*g_body)() = [] { dialogue_wait_line(); };

// This routine and main_routine leave notes in the host's event list, so a test can place them
// among the host calls. On a fresh start "restore" comes first and "main" second, which is why
// several tests look at note [1] to prove that the main routine began again.
void context_restore() { test_host::note("restore"); }
void main_routine() {
  test_host::note("main");
  g_body();
}

// Frame addresses, not addresses of locals: the sanitizer may keep locals elsewhere.
bool on_stack_of(int16_t channel, const void* address) {
  // The stack is the half-open range from dialogue.stack up to, but not including, dialogue.stack
  // + stack_size. The channel indexes the contexts unchecked, so callers must pass a valid one.
  const runtime::DialogueContext& dialogue = runtime::g_runtime.contexts[channel];
  const auto* p = static_cast<const uint8_t*>(address);
  return p >= dialogue.stack && p < dialogue.stack + runtime::g_runtime.stack_size;
}

// Looks through the stacks of all channels, since a routine meant for the host's stack must not
// run on another channel's stack either.
bool on_any_dialogue_stack(const void* address) {
  for (int16_t channel = 0; channel < runtime::g_runtime.channel_count; ++channel) {
    if (on_stack_of(channel, address)) return true;
  }
  return false;
}

bool active(int16_t channel) { return runtime::g_runtime.contexts[channel].active != 0; }

std::string input_text() { return host_input(); }

// The defaults of 0 and empty text stand for calls that record no value or text. Tests compare
// whole events, so a value the host recorded but the test left out makes the comparison fail.
Event ev(Call call, int16_t channel, int16_t value = 0, std::string text = {}) {
  return Event{call, channel, value, std::move(text)};
}
Event note(int16_t channel, std::string text) { return ev(Call::kNote, channel, 0, std::move(text)); }

class Dialogue : public ::testing::Test {
 protected:
  // The size must be set before dialogue_setup, which takes it when it maps the stacks. Asking for
  // 0 selects the default and undoes whatever size a stack test left behind in this process.
  void SetUp() override {
    test_host::reset(kChannels, kScratchSize);
    dialogue_set_stack_size(0);
    dialogue_setup(context_restore, main_routine, nullptr, nullptr);
  }
};

// ---- Starting and resuming

TEST_F(Dialogue, FreshStartZeroesScratchRunsRestoreAndRunsOnTheChannelStack) {
  // Dirties the area first, so the zeros seen by the body can only come from the start of the
  // dialogue.
  std::memset(test_host::scratch(2), 0xab, kScratchSize);
  static bool scratch_zero;
  static bool on_own_stack;
  g_body = [] {
    const uint8_t* area = static_cast<const uint8_t*>(host_scratch());
    scratch_zero = std::all_of(area, area + kScratchSize, [](uint8_t b) { return b == 0; });
    on_own_stack = on_stack_of(host_channel(), __builtin_frame_address(0));
    dialogue_wait_line();
  };
  EXPECT_EQ(test_host::type_line(2, "hello"), kResumeWaitLine);
  EXPECT_TRUE(scratch_zero);
  EXPECT_TRUE(on_own_stack);
  EXPECT_TRUE(active(2));
  // No begin hook before a fresh start; the wait shows begin, end, begin.
  const std::vector<Event> want = {ev(Call::kRestoreInput, 2), note(2, "restore"), note(2, "main"),
                                   ev(Call::kSwitchBegin, 2), ev(Call::kSwitchEnd, 2),
                                   ev(Call::kSwitchBegin, 2)};
  EXPECT_EQ(test_host::events(), want);
}

// The body notes its line only after the wait returns, so the note's position shows when the
// dialogue itself runs again.
TEST_F(Dialogue, ResumptionShowsBeginThenEndInsideTheDialogue) {
  g_body = [] {
    for (;;) {
      dialogue_wait_line();
      test_host::note("line " + input_text());
    }
  };
  test_host::type_line(1, "first");
  // Drops the events of the fresh start, so the list below holds one resumption only.
  test_host::clear_events();
  EXPECT_EQ(test_host::type_line(1, "second"), kResumeWaitLine);
  // The first begin and end belong to the entry into the dialogue and must both come before its
  // note. The begin, end, begin after the note is the next wait, the same three that the first
  // wait of a fresh start shows.
  const std::vector<Event> want = {ev(Call::kRestoreInput, 1), note(1, "restore"),
                                   ev(Call::kSwitchBegin, 1),  ev(Call::kSwitchEnd, 1),
                                   note(1, "line second"),     ev(Call::kSwitchBegin, 1),
                                   ev(Call::kSwitchEnd, 1),    ev(Call::kSwitchBegin, 1)};
  EXPECT_EQ(test_host::events(), want);
}

TEST_F(Dialogue, PingPongKeepsTheDialoguesStateAcrossManyLines) {
  // Both counters live only in the dialogue's own frame, so a switch that damaged the stack or a
  // saved register would spoil the running sum. The line "start" is used up by the fresh start and
  // never reaches std::stol, because the body waits before it reads.
  g_body = [] {
    long sum = 0;
    for (int lines = 1;; ++lines) {
      dialogue_wait_line();
      sum += std::stol(input_text());
      test_host::print(std::to_string(lines) + ":" + std::to_string(sum) + "\r");
    }
  };
  test_host::type_line(0, "start");
  std::string want;
  long sum = 0;
  // Line n carries n * 3, so the output begins "1:3", "2:9", "3:18" and ends with "200:60300".
  for (int n = 1; n <= 200; ++n) {
    ASSERT_EQ(test_host::type_line(0, std::to_string(n * 3)), kResumeWaitLine);
    sum += n * 3;
    want += std::to_string(n) + ":" + std::to_string(sum) + "\r";
  }
  EXPECT_EQ(test_host::sent_output(0), want);
}

TEST_F(Dialogue, InterleavedDialoguesEachKeepTheirOwnPlace) {
  g_body = [] {
    const int16_t channel = host_channel();
    for (int count = 1;; ++count) {
      test_host::print(std::to_string(channel) + "." + std::to_string(count) + " ");
      dialogue_wait_line();
    }
  };
  std::vector<std::string> want(kChannels);
  std::vector<int> lines(kChannels, 0);
  // A fixed seed gives the same order of channels in every run, so a failure can be repeated.
  unsigned seed = 12345;
  for (int step = 0; step < 500; ++step) {
    seed = seed * 1103515245u + 12345u;
    // The upper bits pick the channel. The lowest three bits of this generator repeat every eight
    // steps, which would make the interleaving a short fixed cycle.
    const int16_t channel = int16_t((seed >> 16) % kChannels);
    ASSERT_EQ(test_host::type_line(channel, "x"), kResumeWaitLine);
    ++lines[channel];
    want[channel] += std::to_string(channel) + "." + std::to_string(lines[channel]) + " ";
  }
  for (int16_t channel = 0; channel < kChannels; ++channel) {
    EXPECT_EQ(test_host::sent_output(channel), want[channel]) << "channel " << channel;
  }
}

// ---- Stops and the dispatcher

int16_t g_call_out_result = 1;
// The note marks where the call-out ran, so it can be compared with the moment the output was
// sent.
int16_t note_and_return() {
  test_host::note("call-out");
  return g_call_out_result;
}

// Each way of stopping is tried with and without output. The cases run on channels 0 to 5, one
// each, so every case is a fresh start and no output is carried over from the one before.
TEST_F(Dialogue, PendingOutputIsSentBeforeTheHostRegainsControlAndOnlyThen) {
  struct Case {
    const char* name;
    void (*stop)();
    bool print_first;
  };
  static const Case* current;
  const Case cases[] = {
      {"wait", [] { dialogue_wait_line(); }, true},
      {"wait", [] { dialogue_wait_line(); }, false},
      {"yield", [] { dialogue_yield(); }, true},
      {"yield", [] { dialogue_yield(); }, false},
      {"call-out", [] { dialogue_call_out(note_and_return); }, true},
      {"call-out", [] { dialogue_call_out(note_and_return); }, false},
  };
  // The last wait is there for the yield and the call-out: if they were resumed, the body would
  // stop there instead of running off its end.
  g_body = [] {
    if (current->print_first) test_host::print("prompt");
    current->stop();
    dialogue_wait_line();
  };
  int16_t channel = 0;
  for (const Case& c : cases) {
    current = &c;
    test_host::clear_events();
    EXPECT_EQ(test_host::type_line(channel, "go"), kResumeWaitLine) << c.name;
    const std::vector<Event> sent = test_host::events_of({Call::kSendOutput});
    const std::vector<Event> want_sent =
        c.print_first ? std::vector<Event>{ev(Call::kSendOutput, channel, 0, "prompt")} : std::vector<Event>{};
    EXPECT_EQ(sent, want_sent) << c.name << (c.print_first ? " with output" : " without output");
    // The output goes out first: before the yield's status or the call-out routine.
    const std::vector<Event> order = test_host::events_of({Call::kSendOutput, Call::kInjectStatus, Call::kNote});
    // Entries 0 and 1 are the notes "restore" and "main", so entry 2 is the first thing the stop
    // itself caused. For a yield or a call-out it must be the output, with the status or the
    // "call-out" note behind it.
    if (c.print_first) {
      ASSERT_GT(order.size(), 2u);
      EXPECT_EQ(order[1], note(channel, "main")) << c.name;
      EXPECT_EQ(order[2].call, Call::kSendOutput) << c.name;
    }
    ++channel;
  }
}

TEST_F(Dialogue, EndingReturnsZeroReleasesAndLeavesOutputUnsent) {
  struct Case {
    const char* name;
    void (*body)();
  };
  const Case cases[] = {
      {"dialogue_end", [] {
         test_host::print("bye");
         dialogue_end();
       }},
      {"main routine returns", [] { test_host::print("bye"); }},
      {"end after a wait", [] {
         dialogue_wait_line();
         test_host::print("bye");
         dialogue_end();
       }},
  };
  for (const Case& c : cases) {
    // All cases use channel 3, so host and runtime are both set up anew. Otherwise pending output
    // of "bye" would run on from one case into the next.
    test_host::reset(kChannels, kScratchSize);
    dialogue_setup(context_restore, main_routine, nullptr, nullptr);
    g_body = c.body;
    int16_t code = test_host::type_line(3, "x");
    // Only the case that waits first gets here. Its first line ends in a wait, and this second one
    // lets it print and end. The other two have already returned kResumeEnded.
    if (code == kResumeWaitLine) code = test_host::type_line(3, "y");
    EXPECT_EQ(code, kResumeEnded) << c.name;
    EXPECT_FALSE(active(3)) << c.name;
    EXPECT_EQ(test_host::pending_output(3), "bye") << c.name;
    EXPECT_TRUE(test_host::events_of({Call::kSendOutput}).empty()) << c.name;
    // The channel's next line starts the main routine again.
    test_host::clear_events();
    g_body = [] { dialogue_wait_line(); };
    EXPECT_EQ(test_host::type_line(3, "again"), kResumeWaitLine) << c.name;
    EXPECT_EQ(test_host::events_of({Call::kNote})[1], note(3, "main")) << c.name;
  }
}

TEST_F(Dialogue, YieldReturnsOneAndInjectsExactlyOneStatus240) {
  g_body = [] {
    test_host::print("working");
    dialogue_yield();
    test_host::note("after yield");
    dialogue_wait_line();
    test_host::note("after wait");
    dialogue_wait_line();
  };
  EXPECT_EQ(test_host::type_line(4, "go"), kResumeWaitLine);
  const std::vector<Event> want = {ev(Call::kSendOutput, 4, 0, "working"),
                                   ev(Call::kInjectStatus, 4, kStatusYield)};
  EXPECT_EQ(test_host::events_of({Call::kSendOutput, Call::kInjectStatus}), want);

  // Everything up to here came from one typed line. The status must now run the body just as far
  // as the next wait: "after yield" appears, "after wait" does not, and no further status is
  // injected.
  test_host::clear_events();
  test_host::deliver_status(4, kStatusYield);
  EXPECT_EQ(test_host::events_of({Call::kNote}), (std::vector<Event>{note(4, "restore"), note(4, "after yield")}));
  EXPECT_TRUE(test_host::events_of({Call::kInjectStatus, Call::kDefaultStatus}).empty());
}

TEST_F(Dialogue, LineBeforeTheYieldsStatusEndsTheYieldAndTheStatusThenResumesTheWait) {
  static std::string seen_after_wait;
  // Whichever resumption comes first ends a yield, be it the status or a typed line. The status is
  // not withdrawn when a line wins, so a wait can return without a new line and the body then sees
  // the old text again.
  g_body = [] {
    dialogue_yield();
    test_host::note("after yield: " + input_text());
    dialogue_wait_line();
    seen_after_wait = input_text();
    dialogue_wait_line();
  };
  test_host::type_line(5, "go");
  test_host::clear_events();
  EXPECT_EQ(test_host::type_line(5, "typed ahead"), kResumeWaitLine);
  EXPECT_EQ(test_host::events_of({Call::kNote})[1], note(5, "after yield: typed ahead"));
  // The status from the yield arrives while the dialogue waits: it resumes the wait,
  // which returns with the line the host holds.
  test_host::deliver_status(5, kStatusYield);
  EXPECT_EQ(seen_after_wait, "typed ahead");
  EXPECT_TRUE(test_host::events_of({Call::kInjectStatus}).empty());
}

// The status routine has no code to return: the ended dialogue gives the channel back to
// the host through its module-state, which a dialogue that goes on leaves alone.
TEST_F(Dialogue, DialogueEndingInsideTheStatusRoutineIsReleasedAndGivesTheChannelBack) {
  g_body = [] {
    dialogue_yield();
    dialogue_yield();
    dialogue_end();
  };
  // A value other than 0 makes the change visible. The first status only moves the dialogue from
  // one yield to the next and must leave the 3 alone. The second runs dialogue_end, and the state
  // becomes 0.
  test_host::user(6).module_state = 3;
  test_host::type_line(6, "go");
  test_host::deliver_status(6, kStatusYield);
  EXPECT_TRUE(active(6));
  EXPECT_EQ(test_host::user(6).module_state, 3);
  test_host::deliver_status(6, kStatusYield);
  EXPECT_FALSE(active(6));
  EXPECT_EQ(test_host::user(6).module_state, 0);
  test_host::clear_events();
  g_body = [] { dialogue_wait_line(); };
  EXPECT_EQ(test_host::type_line(6, "next"), kResumeWaitLine);
  EXPECT_EQ(test_host::events_of({Call::kNote})[1], note(6, "main"));
}

// Status 3 goes straight to the default handling, even while a dialogue waits. Status 240 first
// restores the input, and only then does an idle channel fall back to the default, hence the extra
// call in that row.
TEST_F(Dialogue, StatusRoutineOnlyTakes240ForAnActiveDialogue) {
  struct Case {
    const char* name;
    bool start_dialogue;
    int16_t status;
    std::vector<Call> want;
  };
  const Case cases[] = {
      {"other status, idle", false, 3, {Call::kDefaultStatus}},
      {"other status, waiting", true, 3, {Call::kDefaultStatus}},
      {"240, idle", false, kStatusYield, {Call::kRestoreInput, Call::kDefaultStatus}},
      {"240, waiting", true, kStatusYield,
       {Call::kRestoreInput, Call::kSwitchBegin, Call::kSwitchEnd, Call::kSwitchBegin, Call::kSwitchEnd,
        Call::kSwitchBegin}},
  };
  g_body = [] {
    for (;;) dialogue_wait_line();
  };
  int16_t channel = 0;
  for (const Case& c : cases) {
    if (c.start_dialogue) test_host::type_line(channel, "x");
    test_host::clear_events();
    test_host::deliver_status(channel, c.status);
    std::vector<Call> calls;
    // The notes of the restore and main routines are left out, so the lists in the table name host
    // calls only.
    for (const Event& e : test_host::events()) {
      if (e.call != Call::kNote) calls.push_back(e.call);
    }
    EXPECT_EQ(calls, c.want) << c.name;
    EXPECT_EQ(active(channel), c.start_dialogue) << c.name;
    ++channel;
  }
}

TEST_F(Dialogue, CallOutResultReplacesTheCodeWithoutASecondDispatch) {
  struct Case {
    int16_t result;
    int16_t want;
  };
  // The code the host gets for each call-out result: 0, 1 and 7 pass through, while 200 comes back
  // as 1. The 0 is the telling case, since the host sees the same code as for an ended dialogue
  // although this one stays active.
  const Case cases[] = {{0, 0}, {1, 1}, {200, 1}, {7, 7}};
  static bool ran_on_host_stack;
  g_body = [] {
    for (;;) {
      dialogue_call_out([] {
        // The frame address is taken inside the call-out routine and tested against all the
        // dialogue stacks, so true means that it ran on none of them.
        ran_on_host_stack = !on_any_dialogue_stack(__builtin_frame_address(0));
        return g_call_out_result;
      });
      test_host::note("after call-out");
    }
  };
  // This line already runs the first call-out. Each later line therefore resumes behind the
  // previous call-out, notes "after call-out" and goes round to a new one, which returns the
  // result set just before the line was typed.
  test_host::type_line(1, "start");
  for (const Case& c : cases) {
    g_call_out_result = c.result;
    test_host::clear_events();
    EXPECT_EQ(test_host::type_line(1, "x"), c.want) << "result " << c.result;
    EXPECT_TRUE(ran_on_host_stack);
    EXPECT_TRUE(active(1)) << "a call-out result of 0 must not release the dialogue";
    EXPECT_TRUE(test_host::events_of({Call::kInjectStatus}).empty()) << "result " << c.result;
    EXPECT_EQ(test_host::events_of({Call::kNote}).back(), note(1, "after call-out"));
  }
}

// ---- Input: discarding on interrupt, command input

TEST_F(Dialogue, InterruptDiscardsInputOnlyWhenALineResumesTheDialogue) {
  struct Seen {
    std::string input;
    int16_t words;
    bool cursor_at_start;
    bool first_word_at_start;
  };
  static Seen seen;
  // The snapshot is taken before the wait, so after each resumption it holds what the dialogue
  // finds on waking.
  g_body = [] {
    for (;;) {
      seen = {input_text(), host_word_count(), host_command_cursor() == host_input(),
              host_words()[0] == host_input()};
      dialogue_wait_line();
    }
  };
  enum How { kFreshStart, kLine, kStatus };
  struct Case {
    const char* name;
    How how;
    bool discards;
  };
  const Case cases[] = {
      {"fresh start", kFreshStart, false},
      {"line resumes", kLine, true},
      {"status 240 resumes", kStatus, false},
  };
  int16_t channel = 0;
  for (const Case& c : cases) {
    // The dialogue is started before the interrupt flag is set. Set earlier, the flag would be met
    // by the fresh start and not by the resumption under test.
    if (c.how != kFreshStart) test_host::type_line(channel, "before");
    test_host::user(channel).flags = kFlagInterrupt;
    test_host::clear_events();
    // A status brings no line of its own, so the channel is selected and the line put in place by
    // hand. The body can then show that the input was left whole.
    if (c.how == kStatus) {
      test_host::select_channel(channel);
      test_host::set_line("abc def");
      test_host::deliver_status(channel, kStatusYield);
    } else {
      test_host::type_line(channel, "abc def");
    }
    const bool discarded = !test_host::events_of({Call::kDiscardInput}).empty();
    EXPECT_EQ(discarded, c.discards) << c.name;
    if (c.discards) {
      EXPECT_EQ(test_host::events_of({Call::kDiscardInput})[0], ev(Call::kDiscardInput, channel)) << c.name;
      EXPECT_EQ(seen.input, "") << c.name;
      EXPECT_EQ(seen.words, 0) << c.name;
    } else {
      EXPECT_EQ(seen.input, "abc def") << c.name;
      EXPECT_EQ(seen.words, 2) << c.name;
    }
    EXPECT_TRUE(seen.cursor_at_start) << c.name;
    // With the input discarded there are no words, yet host_words()[0] must still point at the
    // start of the input, so code that looks at the first word without checking the count does not
    // read an old position.
    if (c.discards) {
      EXPECT_TRUE(seen.first_word_at_start) << c.name;
    }
    ++channel;
  }
}

TEST_F(Dialogue, NeedCommandsUsesTypeAheadOrSendsAndWaits) {
  g_body = [] {
    dialogue_need_commands();
    test_host::note("reading commands");
    for (;;) dialogue_wait_line();
  };
  // Command characters remain: nothing is sent, nothing waits before they are read.
  test_host::type_line(0, "AB");
  // The switch hook is in the filter on purpose: had the dialogue waited before reading the
  // commands, kSwitchBegin would stand ahead of kBeginCommands.
  const std::vector<Event> seen =
      test_host::events_of({Call::kNote, Call::kBeginCommands, Call::kSwitchBegin});
  const std::vector<Event> want = {note(0, "restore"), note(0, "main"), ev(Call::kBeginCommands, 0),
                                   note(0, "reading commands")};
  ASSERT_GE(seen.size(), want.size());
  // Only the beginning is compared, because the wait that follows adds switch events of its own.
  EXPECT_EQ(std::vector<Event>(seen.begin(), seen.begin() + std::ptrdiff_t(want.size())), want);
  EXPECT_TRUE(test_host::events_of({Call::kSendOutput}).empty());
  // None remain: the output is sent even with nothing pending, then the dialogue waits.
  test_host::clear_events();
  // A line of blanks counts as having no command characters, so dialogue_need_commands sends and
  // waits. The body has not moved past that call, and the "C" typed next lets it go on.
  EXPECT_EQ(test_host::type_line(1, "   "), kResumeWaitLine);
  EXPECT_EQ(test_host::events_of({Call::kSendOutput, Call::kBeginCommands}),
            (std::vector<Event>{ev(Call::kSendOutput, 1, 0, "")}));
  test_host::clear_events();
  test_host::type_line(1, "C");
  EXPECT_EQ(test_host::events_of({Call::kBeginCommands, Call::kNote}),
            (std::vector<Event>{note(1, "restore"), ev(Call::kBeginCommands, 1), note(1, "reading commands")}));
}

// ---- Release and restart

TEST_F(Dialogue, HangUpReleasesAndTheNextLineStartsAfreshOnTheSameStack) {
  // One entry is added for each run from the beginning. Lines "one" and "two" share the first run,
  // and "three" after the release makes the second, so two entries are expected.
  static std::vector<const void*> frames;
  static std::vector<bool> scratch_zero;
  g_body = [] {
    frames.push_back(__builtin_frame_address(0));
    const uint8_t* area = static_cast<const uint8_t*>(host_scratch());
    scratch_zero.push_back(std::all_of(area, area + kScratchSize, [](uint8_t b) { return b == 0; }));
    // Leaves the area full of 0x5a after the check, so the second run finds zeros only if the new
    // start cleared it.
    std::memset(host_scratch(), 0x5a, kScratchSize);
    for (;;) dialogue_wait_line();
  };
  test_host::type_line(7, "one");
  test_host::type_line(7, "two");
  dialogue_release(7);
  EXPECT_FALSE(active(7));
  dialogue_release(-1);       // out of range: ignored
  dialogue_release(kChannels);
  EXPECT_EQ(test_host::type_line(7, "three"), kResumeWaitLine);
  ASSERT_EQ(frames.size(), 2u) << "the main routine must start again from its beginning";
  EXPECT_EQ(frames[0], frames[1]) << "a fresh start begins at the top of the same stack";
  EXPECT_TRUE(on_stack_of(7, frames[1]));
  EXPECT_EQ(scratch_zero, (std::vector<bool>{true, true}));
}

// ---- User classes

class ClassSelection : public ::testing::Test {
 protected:
  // Only the host is reset here. The routines for the user classes are arguments of
  // dialogue_setup, so each test calls it with its own.
  void SetUp() override { test_host::reset(kChannels, kScratchSize); }
};

TEST_F(ClassSelection, AClassWithoutARoutineIsRefusedInAnOrderlyWay) {
  struct Case {
    uint16_t user_class;
    bool class4_registered;
    int16_t want_code;
    const char* want_audit;   // nullptr: none
  };
  // Class 4 needs the routine given as the third argument of dialogue_setup. Without it the line
  // returns kResumeEnded, one audit entry names the class and no dialogue is left active. Class 6
  // needs no routine of its own and runs the main one.
  const Case cases[] = {
      {4, false, kResumeEnded, "NO ROUTINE FOR CLASS|4"},
      {5, false, kResumeEnded, "NO ROUTINE FOR CLASS|5"},
      {4, true, kResumeWaitLine, nullptr},
      {6, false, kResumeWaitLine, nullptr},
  };
  g_body = [] { dialogue_wait_line(); };
  for (const Case& c : cases) {
    test_host::reset(kChannels, kScratchSize);
    dialogue_setup(context_restore, main_routine, c.class4_registered ? main_routine : nullptr, nullptr);
    test_host::user(2).user_class = c.user_class;
    EXPECT_EQ(test_host::type_line(2, "x"), c.want_code) << "class " << c.user_class;
    EXPECT_EQ(active(2), c.want_audit == nullptr) << "class " << c.user_class;
    const std::vector<Event> audits = test_host::events_of({Call::kAudit});
    if (c.want_audit != nullptr) {
      EXPECT_EQ(audits, (std::vector<Event>{ev(Call::kAudit, 2, 0, c.want_audit)}));
    } else {
      EXPECT_TRUE(audits.empty());
    }
  }
}

TEST_F(ClassSelection, AnUnknownClassIsFatal) {
  dialogue_setup(context_restore, main_routine, nullptr, nullptr);
  test_host::user(1).user_class = 9;
  // The statement runs in a child process, so the fatal exit ends the child and the test goes on.
  // The text is matched against what the child wrote to its standard error.
  EXPECT_DEATH(test_host::type_line(1, "x"), "UNKNOWN CLASS: 9");
}

// ---- Stacks: size setting, high water, guard page, allocation failure

TEST(DialogueStacks, StackSizeIsRoundedToPagesAndTakenAtSetUp) {
  const std::size_t page = runtime::page_size();
  struct Case {
    std::size_t requested;
    std::size_t want;
  };
  // Asking for 0 gives the default. With pages of 4096 bytes, 5000 becomes (5000 + 4095) / 4096 =
  // 2 pages, or 8192, and 128 KiB is already a whole number of pages and stays as it is.
  const Case cases[] = {{0, runtime::kDefaultStackSize}, {5000, (5000 + page - 1) / page * page},
                        {128 * 1024, 128 * 1024}};
  for (const Case& c : cases) {
    test_host::reset(2, kScratchSize);
    dialogue_set_stack_size(c.requested);
    dialogue_setup(context_restore, main_routine, nullptr, nullptr);
    EXPECT_EQ(dialogue_stack_size(), c.want) << c.requested;
  }
}

__attribute__((noinline)) void use_stack(std::size_t bytes) {
  std::vector<char> unused;   // keeps the frame from being a leaf the compiler can shrink
  char* block = static_cast<char*>(__builtin_alloca(bytes));
  std::memset(block, 0x33, bytes);
  // Tells the compiler that the block may be read here, so it cannot drop the memset and leave the
  // stack untouched.
  __asm__ volatile("" : : "r"(block) : "memory");
}

// use_stack has returned by the time the mark is read, so the result must be the deepest point
// reached and not the present depth. The upper bound allows 8192 bytes for the other frames on the
// stack. Channels that never ran or do not exist report 0.
TEST_F(Dialogue, HighWaterReportsTheDeepestStackUse) {
  g_body = [] {
    use_stack(20000);
    dialogue_wait_line();
  };
  EXPECT_EQ(dialogue_stack_high_water(3), 0u) << "an untouched stack";
  test_host::type_line(3, "x");
  const std::size_t high = dialogue_stack_high_water(3);
  EXPECT_GE(high, 20000u);
  EXPECT_LT(high, 20000u + 8192u);
  EXPECT_EQ(dialogue_stack_high_water(4), 0u);
  EXPECT_EQ(dialogue_stack_high_water(-1), 0u);
  EXPECT_EQ(dialogue_stack_high_water(kChannels), 0u);
}

// Being volatile, it must be read again at each level, so the compiler cannot treat the recursion
// as endless and change it on that ground.
volatile bool g_keep_recursing = true;

// Adding frame[0] after the call keeps this from being a tail call that could become a loop. A
// frame's 512 bytes are far less than a page, so the descent lands in the guard page and does not
// step over it.
__attribute__((noinline)) int recurse_forever(int depth) {
  volatile char frame[512];
  frame[0] = char(depth);
  if (!g_keep_recursing) return frame[0];
  return recurse_forever(depth + 1) + frame[0];
}

TEST_F(Dialogue, OverflowIntoTheGuardPageStopsWithTheChannelNamed) {
  g_body = [] {
    recurse_forever(0);
    dialogue_wait_line();
  };
  EXPECT_DEATH(test_host::type_line(2, "x"), "dialogue stack overflow on channel 2");
}

TEST_F(Dialogue, AFaultOutsideTheGuardPagesKeepsItsUsualAction) {
  // A page without access rights that belongs to no dialogue stack. Touching it raises the same
  // signal as a stack overflow, so only the address tells the two apart.
  void* page = mmap(nullptr, runtime::page_size(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  volatile int* forbidden = static_cast<volatile int*>(page);
#if defined(TORVA_ASAN)
  EXPECT_DEATH(*forbidden = 1, "SEGV");   // the sanitizer's own report
#else
  // The process must die of the signal itself. A handler that reported an overflow here, or exited
  // with a code, would fail the test. The empty pattern accepts whatever is printed.
  EXPECT_EXIT(*forbidden = 1, ::testing::KilledBySignal(SIGSEGV), "");
#endif
}

// GoogleTest runs suites whose names end in DeathTest before the others. The huge size stays set
// in the test process afterwards, since only dialogue_setup runs in the child.
TEST(DialogueStacksDeathTest, AStackThatCannotBeMappedIsFatal) {
  test_host::reset(2, kScratchSize);
  // 2 to the power of 60 bytes is more than the address space of a process can hold. Setting the
  // size succeeds, and the failure comes when dialogue_setup maps the stacks.
  dialogue_set_stack_size(std::size_t(1) << 60);
  EXPECT_DEATH(dialogue_setup(context_restore, main_routine, nullptr, nullptr), "DOSALLOCSEG ERROR 12!");
}

TEST_F(Dialogue, AStopOutsideADialogueIsFatalInsteadOfCorruptingTheHost) {
  g_body = [] {
    // A call-out routine runs on the host's stack, so a yield inside it has no dialogue to
    // suspend, and a switch there would save the host's place as if it were the dialogue's. The
    // return type is spelled out because a plain 1 would make the lambda return int, which does
    // not fit the int16_t routine expected.
    dialogue_call_out([]() -> int16_t {
      dialogue_yield();
      return 1;
    });
  };
  EXPECT_DEATH(test_host::type_line(1, "x"), "DIALOGUE OPERATION OUTSIDE A DIALOGUE ON CHANNEL 1");
}

}  // namespace
