// The host core's own state, shared by its units (channels, input, output, messages,
// event loop, editor, upload, modules). Nothing outside host/ includes this header.
//
// Invariants:
//  (1) There is one Core per process; core() is it. Every field is touched only on the
//      host's thread.
//  (2) A channel is in use from connect_channel to hangup_channel; a free channel holds
//      zeroed state, no queued lines, no output, no editor and no upload.
//  (3) current is the channel the host is serving; before each call into a module the
//      host sets it (enter_channel) and clears the message selection stack.
//  (4) While a channel's editor or upload is active, lines go to it and statuses for the
//      channel wait in the queue.
//  (5) A channel's record is made the first time anything asks for it (channel_ptr);
//      a configured channel nobody used costs one pointer.
//  (6) with_lines holds exactly the channels whose line queue is not empty (push_line,
//      pop_line, clear_lines keep it); free_channels exactly the channels not in use;
//      Channel::queued_statuses counts the channel's entries in Core::statuses.
//  (7) While a channel is paused (its owner waits for the user to page through output)
//      its lines and statuses wait in their queues; nothing of the channel runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/channel_set.h"
#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/scratch_areas.h"

namespace host::core {

// The host's line editor while it holds a channel (line_editor.cpp).
struct Editor {
  std::vector<std::string> lines;       // the copy being edited; the module's buffer is untouched
  int insert_at = -1;                   // >= 0: typed lines go before this line
  int replace = -1;                     // >= 0: the next typed line replaces this line
};

// A text capture while it holds a channel (ascii_upload.cpp).
struct Upload {
  std::FILE* file = nullptr;
  std::string path;                     // resolved path of the file being written
  std::size_t bytes = 0;
};

// A line waiting for a channel: to_module lines skip the global commands (the line that
// selected a module, handed to it as its first input).
struct QueuedLine {
  std::string text;
  bool to_module = false;
};

// What the module asked for with host_begin_upload; the host starts it after the call.
struct UploadRequest {
  std::string what;
  std::string help;
  int16_t (*event)(int16_t code) = nullptr;
};

inline constexpr std::size_t kUploadPathSize = 256;

struct Channel {
  bool in_use = false;
  UserState state{};
  AccountRecord account{};
  bool scratch_used = false;            // its area in Core::scratch was handed out

  // Input: the last line, split into words in place.
  std::vector<char> input;              // input_length + 1 bytes
  std::string typed;                    // the line as it was delivered
  std::string joined;                   // the line as last parsed: NULs placed by parsing restore to it
  std::vector<char*> words;
  int16_t word_count = 0;
  char* cursor = nullptr;

  std::deque<QueuedLine> lines;
  std::string output;                   // collected, not yet sent
  std::size_t column = 0;               // where the printed text left the cursor
  std::string kept;                     // sent while no output sink is set

  std::unique_ptr<Editor> editor;
  bool external_editor = false;         // the owner's editor holds the channel
  uint16_t edit_capacity = 0;
  char* edit_text = nullptr;
  int16_t (*edit_done)(int16_t abandoned) = nullptr;
  std::function<void(bool abandoned)> owner_edit_done;   // an edit the owner began (edit_text)

  std::unique_ptr<UploadRequest> upload_request;
  std::unique_ptr<Upload> upload;
  bool external_upload = false;         // the owner's transfer holds the channel
  int16_t (*upload_event)(int16_t code) = nullptr;
  char upload_path[kUploadPathSize] = {};

  bool colour = false;                  // message markup becomes SGR sequences for this user
  int columns = 0;                      // the screen width the owner set; 0 = the account's
  bool paused = false;                  // the owner shows a page of output: no line, no status
  std::string upload_name;              // the original name of the last upload into CHAN<n>.TMP
  int32_t named_message = 0;            // the message whose attachment took that upload
  std::string copied_name;              // the name of the last file read from FILES/ (a copy's source)
  bool output_held = false;             // it stored a message of a batch not yet on disk

  uint32_t queued_statuses = 0;         // entries for this channel in Core::statuses
};

struct Module {
  ModuleRegistration registration;
  std::string name;
};

struct Core {
  bool started = false;
  Settings settings;
  std::vector<std::unique_ptr<Channel>> channels;   // made at first use
  ChannelSet with_lines;                            // channels with a queued line
  ChannelSet free_channels;                         // channels not in use
  int16_t current = 0;
  int16_t status = 0;
  std::size_t resume_at = 0;                        // where the next run's pass begins: 0, or
                                                    // where a run cut short by its step limit stopped
  std::deque<std::pair<int16_t, int16_t>> statuses;   // (channel, status), in order of injection
  std::vector<Module> modules;                        // module number n is modules[n - 1]
  std::vector<int16_t (*)()> global_commands;
  uint16_t scratch_size = 0;
  ScratchAreas scratch;                               // host_scratch_size bytes a channel
  uint64_t switch_begins = 0;
  uint64_t switch_ends = 0;
  bool in_fatal = false;
  bool in_module_setup = false;                       // inside a module's initialisation routine
  std::vector<SetupFailure> setup_failures;           // files it could not open there

  OutputSink sink;
  TopLevelHandler top_level;
  LeftModuleHandler left_module;
  EditorHook editor_hook;
  UploadHook upload_hook;

  MessageFile* selected_messages = nullptr;
  std::vector<MessageFile*> message_stack;
};

Core& core();
Channel* channel_ptr(int16_t channel);     // nullptr when out of range; made at first use
const Channel* existing_channel(int16_t channel);   // nullptr when out of range or never used
Channel& current_channel();                // the channel being served (channel 0 before start)

// Make channel the one being served, before a call into a module or a callback.
void enter_channel(int16_t channel);

// Settle the send whose credits the channel holds, with what it owes (credit_holds.cpp);
// called at hang-up, after the modules' hang-up routines.
void settle_credit_hold(int16_t channel);
// What a held send did, for its charge's audit line: a distribution list the channel
// opened (its name, no folder or extension), a message it stored.
void note_list_opened(int16_t channel, std::string_view name);
void note_held_send_message(int16_t channel);

// A channel's line queue; each keeps Core::with_lines true.
void push_line(int16_t channel, QueuedLine line, bool at_front = false);
QueuedLine pop_line(int16_t channel);
void clear_lines(int16_t channel);

// Input.
void set_input_line(Channel& ch, std::string_view line);   // store, split, cursor at start
void prepare_input(Channel& ch);                           // buffers sized for the settings

// A file a module could not open; kept when it happens in the module's initialisation.
void note_open_failure(std::string_view file, std::string_view why);

// Messages. compile_messages refuses a source without the options the forms module needs.
bool compile_messages(const std::string& source_path, const std::string& target_path,
                      std::string* error);
// The compiled file used as it is when its source is missing: checked the same way.
bool check_compiled_messages(const std::string& path, std::string* error);
void forget_message_file(MessageFile* file);               // drop it from the selection
void close_all_message_files();

// Editor and upload.
void start_editor(Channel& ch, uint16_t capacity, char* text, int16_t (*done)(int16_t));
void editor_line(int16_t channel, std::string_view line);
void end_editor(int16_t channel);                          // hang-up: drop without done
void start_requested_upload(int16_t channel);
void upload_line(int16_t channel, std::string_view line);
void end_upload(int16_t channel);                          // hang-up: drop the partial file

// Modules.
Module* module_by_number(int16_t number);
void call_shutdown_slots();

// Upload names (upload_names.cpp): a rename of the current channel's upload into a
// message's attachment, and the message stored, keep the upload's original name.
void note_rename(const std::string& from, const std::string& to);
void note_mail_stored(int32_t number);
// A file name as the board keeps it: UTF-8, no folder, no control characters, shortened
// to kUploadNameBytes; "" when nothing is left.
std::string plain_file_name(std::string_view given);

// Output.
void flush_output(int16_t channel);                        // send what is collected
// A channel that stored a message of the open mail batch keeps what it prints until the
// batch is on disk (host/mail_base.cpp): then release_output sends it on.
void hold_output(int16_t channel);
void release_output(int16_t channel);
void print_host_text(Channel& ch, std::string_view text);  // append a host text, fitted to the screen
void print_module_text(Channel& ch, std::string_view text);  // append a module's text as it is

}  // namespace host::core
