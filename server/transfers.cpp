// Uploads (ASCII capture or ZMODEM through rz), ZMODEM downloads through sz, and the
// full-screen editor, each holding the channel while it runs.
//
// Guarantees:
//  - rz receives into a folder of its own (EMAIL/ZMODEM<channel>); the file is moved to
//    the upload path only when rz succeeded and exactly one file arrived; the folder is
//    removed afterwards. An upload is on disk under its path, content and name, before
//    the module is told it arrived (on a durable board). A failed or cancelled transfer
//    reports failure to the host. The name the caller's side gave the file is kept for
//    the message it becomes the attachment of.
//  - The transport runs binary-clean for the transfer's duration (telnet: BINARY mode,
//    IAC doubled and undoubled between the socket and the child).
//  - An ASCII capture keeps the file only when the user ended it with "."; a capture
//    beyond the text limit is refused whole.
#include <cctype>
#include <cstring>
#include <filesystem>

#include "host/colour_markup.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "server/board.h"

namespace server {

namespace fs = std::filesystem;

namespace {

// ZMODEM's cancel: eight CAN, then as many backspaces to wipe them from a plain terminal.
constexpr char kZmodemCancel[] = "\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b";
// ZMODEM input between two checks of the size received so far.
constexpr std::size_t kUploadCheckEvery = 64 * 1024;

std::uintmax_t folder_bytes(const std::string& folder) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec)) total += entry.file_size(ec);
  }
  return total;
}

std::string free_space(const std::string& folder) {
  std::error_code ec;
  const fs::space_info space = fs::space(folder, ec);
  return ec ? std::string("unknown") : std::to_string(space.available);
}

}  // namespace

void Board::upload_refused(Connection& c, std::string_view why) {
  host::audit("upload refused", "channel " + std::to_string(c.channel) + ", user-ID \"" + c.user_id + "\", " +
                                    c.upload_path + ": " + std::string(why));
}

bool Board::upload_over_limit(Connection& c) {
  if (c.upload_too_large) return true;
  if (folder_bytes(c.transfer_folder) <= static_cast<std::uintmax_t>(settings_.upload_limit)) return false;
  c.upload_too_large = true;
  return true;
}

bool Board::upload_hook(int16_t channel, const std::string& path) {
  Connection* c = connection(channel);
  if (c == nullptr || c->local) return false;   // the console gets the host's text capture
  host::set_upload_name(channel, "");
  c->upload_path = path;
  c->mode = Mode::kUploadChoice;
  say(*c, c->transport->carries_links()
              ? "\nHow will you send the file? A ASCII text, B from your browser, X cancel: "
              : "\nHow will you send the file? A ASCII text, Z ZMODEM, X cancel: ");
  return true;
}

void Board::upload_choice_line(Connection& c, std::string_view line) {
  const char choice = line.empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(line.front())));
  if (choice == 'A') {
    c.mode = Mode::kAsciiCapture;
    c.capture.clear();
    c.capture_overflow = false;
    say(c, "Send the text now; a line holding only a dot (.) ends it.\n");
  } else if (choice == 'Z' && c.transport->carries_transfers()) {
    start_receive(c);
  } else if (choice == 'B' && c.transport->carries_links()) {
    start_browser_upload(c);
  } else if (choice == 'X') {
    say(c, "Upload cancelled.\n");
    end_upload(c, false);
  } else {
    say(c, c.transport->carries_links() ? "A, B or X, please: " : "A, Z or X, please: ");
  }
}

// The page shows a file picker and sends the file to a one-time address; it arrives as
// the upload's .part file and becomes the upload only when it came whole.
void Board::start_browser_upload(Connection& c) {
  const uint64_t ticket = ++next_ticket_;
  const int16_t ch = c.channel;
  const std::string part = c.upload_path + ".part";
  if (!c.transport->offer_upload(part, static_cast<uint64_t>(settings_.upload_limit),
                                 [this, ch, ticket](bool whole, uint64_t size, const std::string& name,
                                                    const std::string& why) {
                                   browser_upload_done(ch, ticket, whole, size, name, why);
                                 })) {
    say(c, "The upload could not be started.\n");
    end_upload(c, false);
    return;
  }
  c.browser_upload = ticket;
  c.mode = Mode::kBrowserUpload;
  say(c, "Choose the file in the box the page shows now (X here cancels).\n");
}

void Board::browser_upload_line(Connection& c, std::string_view line) {
  if (line.empty() || std::toupper(static_cast<unsigned char>(line.front())) != 'X') {
    say(c, "The board waits for the file from your browser; X cancels.\n");
    return;
  }
  c.browser_upload = 0;
  c.transport->withdraw_upload();
  say(c, "Upload cancelled.\n");
  end_upload(c, false);
}

void Board::browser_upload_done(int16_t channel, uint64_t ticket, bool whole, uint64_t size,
                                const std::string& name, const std::string& why) {
  Connection* c = connection(channel);
  const std::string part = c != nullptr ? c->upload_path + ".part" : std::string();
  if (c == nullptr || c->hanging_up || c->mode != Mode::kBrowserUpload || c->browser_upload != ticket) {
    std::error_code ec;
    if (!part.empty() && whole) fs::remove(part, ec);
    return;
  }
  c->browser_upload = 0;
  std::error_code ec;
  // The page's file was synced as it ended; its new name is on disk before the module hears.
  const bool stored = whole && host::rename_durably(part, c->upload_path);
  if (!stored) {
    fs::remove(part, ec);
    upload_refused(*c, why.empty() ? "not stored" : why);
    say(*c, "\nThe upload failed (" + (why.empty() ? std::string("the file could not be stored") : why) +
                "); no file was kept.\n");
    end_upload(*c, false);
  } else {
    const std::string kept = host::set_upload_name(channel, name);
    say(*c, "\nFile received (" + std::to_string(size) + " bytes)" +
                (kept.empty() ? std::string() : ": " + host::escape_markup(host::terminal_name(kept))) + ".\n");
    end_upload(*c, true);
  }
  settle();
  flush(*c);
}

void Board::capture_line(Connection& c, std::string_view line) {
  if (line != ".") {
    if (!c.capture_overflow && c.capture.size() + line.size() + 2 > static_cast<std::size_t>(settings_.upload_limit)) {
      c.capture_overflow = true;
      upload_refused(c, "text beyond the upload limit of " + std::to_string(settings_.upload_limit) + " bytes");
    }
    if (!c.capture_overflow) {
      c.capture.append(line);
      c.capture.append("\r\n");
    }
    return;
  }
  bool whole = !c.capture_overflow;
  if (c.capture_overflow) {
    say(c, "The text was longer than the upload limit of " + std::to_string(settings_.upload_limit) +
               " bytes; nothing was kept.\n");
  }
  if (whole) {
    // On disk with its name before the module hears of it (durable boards).
    const std::string part = c.upload_path + ".part";
    whole = host::write_file_durably(part, c.capture) && host::rename_durably(part, c.upload_path);
    std::error_code ec;
    if (!whole) {
      fs::remove(part, ec);
      upload_refused(c, "the text could not be stored (" + free_space(fs::path(part).parent_path().string()) +
                            " bytes free)");
    }
    say(c, whole ? "Text received (" + std::to_string(c.capture.size()) + " bytes).\n"
                 : "The text could not be stored.\n");
  }
  c.capture.clear();
  end_upload(c, whole);
}

void Board::start_receive(Connection& c) {
  std::error_code ec;
  const fs::path folder = fs::path(host::data_dir()) / "EMAIL" / ("ZMODEM" + std::to_string(c.channel));
  fs::remove_all(folder, ec);
  if (!fs::create_directories(folder, ec)) {
    say(c, "The transfer could not be started.\n");
    end_upload(c, false);
    return;
  }
  release_pager(c);
  c.transfer_folder = folder.string();
  c.transfer_is_upload = true;
  c.upload_wire_bytes = 0;
  c.upload_too_large = false;
  c.after_transfer = Mode::kModule;
  const int16_t ch = c.channel;
  say(c, "Start your ZMODEM upload now (Ctrl-X five times cancels).\n");
  c.transport->set_binary(true);
  Connection* conn = &c;
  c.transfer = ChildTransfer::start(
      loop_, {"rz", "-b", "-q", "-y"}, c.transfer_folder,
      [this, conn](std::string_view b) {
        conn->transport->send(b);
        flush(*conn);
      },
      [this, ch](bool ok) { transfer_done(ch, ok); });
  if (!c.transfer) {
    c.transport->set_binary(false);
    fs::remove_all(folder, ec);
    c.transfer_folder.clear();
    say(c, "The transfer could not be started.\n");
    end_upload(c, false);
    return;
  }
  c.mode = Mode::kTransfer;
}

bool Board::start_send(Connection& c, const std::string& path, Mode after, const std::string& name) {
  if (!c.transport->carries_transfers()) return false;
  const int16_t ch = c.channel;
  release_pager(c);
  fs::path file = path;
  if (!name.empty() && name != file.filename().string()) {
    // sz names the file by its path's last part: a link under the name, in a folder of
    // the transfer's own (removed when it ends, or with the connection).
    std::error_code ec;
    const fs::path folder = fs::path(host::data_dir()) / "EMAIL" / ("ZMODEM" + std::to_string(ch));
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    const fs::path named = folder / fs::path(name).filename();
    fs::create_hard_link(file, named, ec);
    if (ec) fs::copy_file(file, named, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
      c.transfer_folder = folder.string();
      file = named;
    } else {
      fs::remove_all(folder, ec);
    }
  }
  c.transfer_is_upload = false;
  c.after_transfer = after;
  c.transport->set_binary(true);
  Connection* conn = &c;
  c.transfer = ChildTransfer::start(
      loop_, {"sz", "-b", "-q", file.filename().string()}, file.parent_path().string(),
      [this, conn](std::string_view b) {
        conn->transport->send(b);
        flush(*conn);
      },
      [this, ch](bool ok) { transfer_done(ch, ok); });
  if (!c.transfer) {
    c.transport->set_binary(false);
    remove_transfer_folder(c);
    return false;
  }
  c.mode = Mode::kTransfer;
  return true;
}

void Board::remove_transfer_folder(Connection& c) {
  if (c.transfer_folder.empty()) return;
  std::error_code ec;
  fs::remove_all(c.transfer_folder, ec);
  c.transfer_folder.clear();
}

void Board::transfer_done(int16_t channel, bool ok) {
  Connection* c = connection(channel);
  if (c == nullptr || c->hanging_up) return;
  c->transfer.reset();   // the child has been reaped; nothing of it runs after this call
  c->transport->set_binary(false);
  c->lines.clear();
  c->transfer_residue_until = EventLoop::Clock::now() + std::chrono::milliseconds(300);
  c->residue_all = c->upload_too_large;
  if (!c->transfer_is_upload) {
    remove_transfer_folder(*c);
    c->mode = c->after_transfer;
    say(*c, ok ? "\nTransfer complete.\n" : "\nThe transfer failed or was cancelled.\n");
    mail_prompt(*c);
    flush(*c);
    return;
  }
  bool whole = false;
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(c->transfer_folder, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  const bool too_large = upload_over_limit(*c);
  std::string why, received;
  if (too_large) {
    why = "larger than the upload limit of " + std::to_string(settings_.upload_limit) + " bytes";
  } else if (!ok) {
    why = "the transfer failed or was cancelled (" + free_space(c->transfer_folder) + " bytes free)";
  } else if (files.size() != 1) {
    why = std::to_string(files.size()) + " files arrived instead of one";
  } else {
    const std::string name = files.front().filename().string();
    const auto size = fs::file_size(files.front(), ec);
    whole = host::rename_durably(files.front().string(), c->upload_path);
    if (!whole) why = "the file could not be stored (" + free_space(c->transfer_folder) + " bytes free)";
    const std::string kept = host::set_upload_name(channel, whole ? name : "");
    received = host::escape_markup(host::terminal_name(kept)) + (ec ? std::string() : ": " + size_text(size));
  }
  remove_transfer_folder(*c);
  if (!whole) upload_refused(*c, why);
  if (too_large) {
    say(*c, "\n{error}The file is larger than the upload limit of " + std::to_string(settings_.upload_limit) +
                " bytes;{/} the transfer was cancelled and nothing was kept.\n");
  } else {
    say(*c, whole ? "\nFile received. " + received + ".\n"
                  : "\n{error}The transfer failed or was cancelled;{/} no file was kept.\n");
  }
  end_upload(*c, whole);
  settle();
  flush(*c);
}

void Board::upload_input(Connection& c, std::string_view data) {
  if (!c.transfer || c.upload_too_large) return;
  c.transfer->from_client(data);
  if (!c.transfer_is_upload) return;
  c.upload_wire_bytes += data.size();
  if (c.upload_wire_bytes < kUploadCheckEvery) return;
  c.upload_wire_bytes = 0;
  if (!upload_over_limit(c)) return;
  // Too large: the receiver is stopped, the sender told to cancel; the rest of the ending
  // runs from the loop, outside this read.
  c.transfer.reset();
  c.transport->send(std::string_view(kZmodemCancel, sizeof kZmodemCancel - 1));
  const int16_t ch = c.channel;
  loop_.add_timer(std::chrono::milliseconds(0), [this, ch] { transfer_done(ch, false); });
}

void Board::end_upload(Connection& c, bool whole) {
  c.mode = Mode::kModule;
  host::upload_finished(c.channel, whole);
}

bool Board::editor_hook(int16_t channel, uint16_t capacity, char* text) {
  Connection* c = connection(channel);
  if (c == nullptr || !full_screen(*c) || capacity < 2) return false;
  c->edit_text = text;
  c->edit_capacity = capacity;
  c->editor = std::make_unique<ScreenEditor>(std::string_view(text, strnlen(text, capacity)), capacity,
                                             session_width(*c), c->height);
  if (c->editor->cut()) {
    host::audit("editor text cut", "channel " + std::to_string(channel) + ": the text had no end within its " +
                                       std::to_string(capacity) + " bytes and was cut to fit");
  }
  release_pager(*c);
  c->mode = Mode::kEditor;
  c->transport->send(c->editor->redraw());
  return true;
}

void Board::editor_keys(Connection& c, std::string_view keys) {
  std::string screen;
  const bool overlong_before = c.editor->overlong_escape();
  const ScreenEditor::Outcome outcome = c.editor->feed(keys, &screen);
  c.transport->send(screen);
  if (!overlong_before && c.editor->overlong_escape()) {
    host::audit("editor input", "channel " + std::to_string(c.channel) + ": an escape sequence longer than " +
                                    std::to_string(EscapeSequence::kMaxParameters) + " bytes was dropped");
  }
  if (outcome == ScreenEditor::Outcome::kEditing) return;
  const bool abandoned = outcome == ScreenEditor::Outcome::kAbandoned;
  if (!abandoned) c.editor->store({c.edit_text, c.edit_capacity});
  c.editor.reset();
  c.edit_text = nullptr;
  if (c.mail_draft) {   // a message being written: its done routine sends it
    c.mode = Mode::kMail;
  } else {
    c.mode = Mode::kModule;
    say(c, abandoned ? "Edit abandoned.\n" : "Editing done: press Enter to store the text.\n");
  }
  host::finish_edit(c.channel, abandoned);
}

}  // namespace server
