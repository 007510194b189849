// A scripted host for scenario tests.
//
// Starts a real host in a fresh temporary data directory with N channels, a message file
// in which every message prints as its number and arguments ("<33|NAME|DESC|FILE>"), an
// empty TORVA.DAT, and the forms module linked into the test binary. A test adds
// accounts, logs users into channels, types lines, runs the host until it is idle, and
// reads what each channel was sent and what the mail base holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_records.h"

namespace scripted {

struct Options {
  int channels = 4;
  int text_size = 2048;
  char command_char = '/';                 // option 2
  std::string edit_key = "EDITOR";         // option 3
  std::string command_key = "GLOBAL";      // option 4
  long bulk_charge = 5;                    // option 5
  std::vector<std::string> refused_words = {"BADWORD"};
  bool load_forms_module = true;
  std::size_t dialogue_stack_size = 0;     // 0 = the runtime's default
  bool durable = false;                    // the databases and files wait for the disk
  // 0: every yield waits for the other channels' turns, so interleavings are the same in
  // every run; the board's default serves a short yielding loop in one turn.
  int yield_budget_us = 0;
  int mail_batch_messages = 64;            // a durable host run's messages committed together
  std::string smtp_relay;                  // internet mail through this relay ("" = off)
  int smtp_retry = 60;                     // seconds before a copy is tried again
};

struct StoredMail {
  MailHeader header;
  std::string text;
};

class ScriptedHost {
 public:
  explicit ScriptedHost(Options options = {});
  ~ScriptedHost();
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  const std::string& data_dir() const;
  std::string path(const std::string& relative) const;       // a file of the data directory
  void write_file(const std::string& relative, const std::string& bytes);

  // Accounts: keys held, credits, screen width; the record can be changed afterwards.
  void add_user(const std::string& user_id, const std::vector<std::string>& keys = {},
                int32_t credits = 100, uint8_t screen_width = 80);
  void remove_user(const std::string& user_id);
  AccountRecord account(const std::string& user_id);

  // Forms stored straight into TORVA.DAT.
  void add_form(const std::string& name, const std::string& description, const std::string& text,
                const std::string& key = "", const std::string& default_file = "");

  void login(int channel, const std::string& user_id);
  void enter_module(int channel, const std::string& first_line = "F");   // enters and runs
  void type(int channel, const std::string& line);                    // delivers and runs
  void queue(int channel, const std::string& line);                   // delivers, does not run
  void run();                                                          // until idle
  void hangup(int channel);
  bool in_module(int channel);

  std::string output(int channel);                 // everything sent since the last read
  std::vector<std::string> messages(int channel);  // the same, as "<N|args>" items only

  std::vector<StoredMail> mail_for(const std::string& user_id);
  int32_t mail_counter();
  std::vector<std::string> audit_lines();
};

}  // namespace scripted
