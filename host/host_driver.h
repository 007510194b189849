// The host as its owner drives it: the BBS server, the local console and the tests.
//
// One host per process. start_host opens the data directory's files and sets up the
// channels; load_module runs a module's initialisation routine; from then on the owner
// feeds complete lines to channels and runs the host until it is idle. Output a channel
// was sent (host_send_output) reaches the owner through the output sink, or is kept
// for take_output when no sink is set.
//
// Fairness: run_until_idle serves every channel with waiting input before it delivers
// queued statuses (status 240 of a yielding dialogue), so a channel that yields in a
// loop never starves the others; a channel that yields is served again at once only
// while its turn stays within Settings::yield_budget_us.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_records.h"

// The host exports what this header declares (host/torva_host.map).
#pragma GCC visibility push(default)
namespace host {

// The text sizes and input lengths start_host takes. The largest text keeps a form record
// (text + 157) and the module's text buffer (text + 1024, with the 29-byte failure text)
// within 16 bits; a text of 256 holds the sample forms of a new data directory, a line of
// 16 the sysop password a new board makes.
inline constexpr int kTextSizeLow = 256;
inline constexpr int kTextSizeHigh = 65535 - 2048;
inline constexpr int kInputLengthLow = 16;
inline constexpr int kInputLengthHigh = 4096;

struct Settings {
  std::string data_dir;               // everything the board keeps lives here
  int channel_count = 32;
  int text_size = 8192;               // capacity of a form text and of message texts
  int input_length = 255;             // longest line a user may type; the excess is refused
  bool durable = true;                // synchronous=FULL on every database
  bool clean_start = true;            // remove leftover uploads and orphan attachments at start;
                                      // a tool that may run beside the server sets it false
  std::string message_source;         // message source compiled into TORVA.MCV at start ("" = TORVA.MSG)
  std::vector<std::string> refused_words;   // words that raise the input rating
  std::string lists_folder = "LISTS";
  std::size_t dialogue_stack_size = 0;      // 0 = the runtime's default
  int yield_budget_us = 500;                // a yielding dialogue's turn: resumed at once
                                            // while within this many microseconds (0 = never)
  int mail_batch_messages = 64;             // durable: messages of a host run committed (and their
  int mail_batch_ms = 50;                   // files synced) together, at most this many, this old
  std::string new_user_class = "USER";
  std::vector<std::string> new_user_keys;
  int32_t new_user_credits = 100;
  // Internet mail (host/internet_mail.h). An empty smtp_relay keeps it off.
  std::string smtp_relay;                   // smtp://HOST:PORT
  std::string smtp_user;                    // both set when the relay asks for a login
  std::string smtp_password;
  std::string mail_domain = "localhost";    // the board's own domain: USERID@mail_domain
  int smtp_give_up = 72;                    // hours a copy is retried before it is given up
  int smtp_retry = 60;                      // seconds before the first retry; doubled each time
  int smtp_timeout = 60;                    // seconds one hand-over to the relay may take
  int mail_out_per_user = 20;               // copies one user's mail may send in an hour
  int mail_out_per_board = 500;             // copies the whole board may send in an hour
  long mail_size_limit = 10L << 20;         // bytes of one message going out or coming in
  bool run_mail_relay = true;               // the relay's thread runs; a tool beside the
                                            // board sets it false and only queues
};

// Open the data directory and set up the channels. Returns false with a reason in
// *error (and nothing opened) when the directory or its files cannot be used.
bool start_host(const Settings& settings, std::string* error);
// A file a module could not open in its initialisation routine: its name as the module
// gave it, and why.
struct SetupFailure {
  std::string file;
  std::string why;
};
// Run a module's exported initialisation routine; it registers itself. False when a record
// file or message file it opened there could not be opened (failures lists them, when given):
// the module would run without it, so its owner does not go on.
bool load_module(void (*init)(), std::vector<SetupFailure>* failures = nullptr);
// Load a module from a shared library and run its _INIT__QX. False with a reason on failure,
// a file its initialisation could not open included (listed in failures, when given).
bool load_module_file(const std::string& path, std::string* error,
                      std::vector<SetupFailure>* failures = nullptr);
// Hang every channel up, run the modules' shutdown routines, close every file.
void stop_host();

// Channels
int16_t connect_channel();                            // a free channel, or -1 when all are busy
// Class 6, account loaded, slot 1 called; the audit line names where the caller came from
// ("127.0.0.1 over telnet") when that is given.
bool login_channel(int16_t channel, std::string_view user_id, std::string_view from = "");
void hangup_channel(int16_t channel);                 // module hang-up routines, channel freed
void enter_module(int16_t channel, int16_t module, std::string_view first_line);
void deliver_line(int16_t channel, std::string_view line);      // queue a complete line
void interrupt_channel(int16_t channel);              // sets flags bit 15
bool run_until_idle(std::size_t max_steps = 0);       // false when max_steps ran out first
bool channel_idle(int16_t channel);                   // no queued input or status
std::size_t waiting_lines(int16_t channel);           // lines queued and not yet routed
// channel_idle costs the same whatever the channel count. busy[channel] = 1 for every
// channel that is not idle, 0 for the others (sized to the channel count).
void busy_channels(std::vector<char>* busy);

// Reads held between runs. A run's reads share one read transaction per database; with
// keep_reads_between_runs(true) those stay open after the run, so the runs of a busy
// moment take their file locks once, until the owner calls end_held_reads (the board
// does so within read_hold_ms). A write of the host still ends them on its file first.
// Another process's writes are not seen while they are held: a tool writing beside the
// board calls wait_until_writes_seen before it reports success.
void keep_reads_between_runs(bool keep);
bool reads_held();
void end_held_reads();
// True once every other reader's snapshot holds this process's last commits; false when
// the limit passed first.
bool wait_until_writes_seen(std::chrono::milliseconds limit);

// What a channel was sent. The sink, when set, gets every host_send_output at once.
using OutputSink = std::function<void(int16_t channel, std::string_view bytes)>;
void set_output_sink(OutputSink sink);
std::string take_output(int16_t channel);

// Lines at the host's own level (module-state 0) go to this handler: the server's menus.
using TopLevelHandler = std::function<void(int16_t channel, std::string_view line)>;
void set_top_level_handler(TopLevelHandler handler);

// When the channel's user leaves a module (its input routine returned 0).
using LeftModuleHandler = std::function<void(int16_t channel)>;
void set_left_module_handler(LeftModuleHandler handler);

// Registered modules: number and display name.
struct ModuleInfo {
  int16_t number;
  std::string name;
};
std::vector<ModuleInfo> modules();

// Delete an account: the modules' account-deleted routines first, then the account with
// its password and keys, then the mail addressed to it (*mail_removed messages). False
// with a reason when there is no such account or it cannot be deleted.
bool remove_account(std::string_view user_id, std::size_t* mail_removed, std::string* error);

UserState& user_state_of(int16_t channel);
AccountRecord& account_of(int16_t channel);

// The owner's own full-screen editor. When the hook returns true it has taken the channel
// and edits text (capacity bytes, terminator included) in place; when its editor ends the
// owner calls finish_edit, and the host calls the module's done routine for the channel.
// Without a hook, or when it returns false, the host's line editor runs.
using EditorHook = std::function<bool(int16_t channel, uint16_t capacity, char* text)>;
void set_editor_hook(EditorHook hook);
void finish_edit(int16_t channel, bool abandoned);
// The owner's own edit of text on the current channel (inside the host's call for it, as
// host_edit_text), in whichever editor runs; done runs when it ends, with the context it
// carries. False when the editor could not be started (done never runs then).
bool edit_text(uint16_t capacity, char* text, std::function<void(bool abandoned)> done);

// The owner's own file transfer. When the hook returns true it receives the file into
// path (a resolved path in the data directory) and calls upload_finished when the
// transfer is over, whole = the file arrived complete. Without a hook, or when it
// returns false, the host captures the file as text lines.
using UploadHook = std::function<bool(int16_t channel, const std::string& path)>;
void set_upload_hook(UploadHook hook);
void upload_finished(int16_t channel, bool whole);

// Colour: whether the markup of the channel's messages becomes ANSI SGR sequences (true)
// or is removed (false, the default).
void set_channel_colour(int16_t channel, bool on);
// The width of the caller's screen now, which the host's own texts are fitted to; 0 (the
// default) fits them to the account's stored width.
void set_channel_width(int16_t channel, int width);
// A paused channel runs nothing: its lines and statuses wait until it is resumed (the
// owner pauses it while the user pages through output). A paused channel with waiting
// work is not idle.
void pause_channel(int16_t channel, bool paused);
// The original name of the file the owner's transfer just put at the channel's upload
// path ("" for none). When the module makes that upload the attachment of a message
// (renames EMAIL\CHAN<n>.TMP to EMAIL\<number>.ATT) and delivers the message, the name is
// stored with it (mail_file_name). The name is kept as a plain file name in UTF-8 (see
// host/upload_names.cpp); what is kept is returned.
std::string set_upload_name(int16_t channel, std::string_view name);
// A file name (UTF-8) as the board's terminals show it: code page 437, '?' for what it
// lacks; never a control byte when the name came through set_upload_name.
std::string terminal_name(std::string_view name);
inline constexpr std::size_t kUploadNameBytes = 63;   // bytes of a kept upload name

// True while the host's editor or upload (or the owner's) holds the channel.
bool channel_held(int16_t channel);

// How often modules have called host_switch_begin and host_switch_end since start_host.
struct SwitchCounts {
  uint64_t begins = 0;
  uint64_t ends = 0;
};
SwitchCounts switch_counts();

}  // namespace host
#pragma GCC visibility pop
