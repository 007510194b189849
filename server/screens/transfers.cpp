// ZMODEM transfers through rz and sz, each a screen holding the channel while it runs:
// the caller's bytes go to the child, the child's to the caller.
//
// Guarantees:
//  - rz receives into a folder of its own (EMAIL/ZMODEM<channel>); the file is moved to
//    the upload path only when rz succeeded and exactly one file arrived; the folder is
//    removed afterwards, and with the screen. An upload is on disk under its path,
//    content and name, before the module is told it arrived (on a durable board). A
//    failed or cancelled transfer reports failure to the host. The name the caller's side
//    gave the file is kept for the message it becomes the attachment of.
//  - The transport runs binary-clean for the transfer's duration (telnet: BINARY mode,
//    IAC doubled and undoubled between the socket and the child).
//  - An upload beyond upload_limit is cancelled and nothing of it kept.
#include <filesystem>
#include <vector>

#include "host/colour_markup.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/net/child_transfer.h"
#include "server/screens/screens.h"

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

class TransferScreen final : public Screen {
 public:
  // upload_path: where a receive's file goes ("" for a send); folder: the transfer's own
  // (removed with the screen).
  TransferScreen(Board& board, Connection& c, std::string upload_path, std::string folder)
      : Screen(board, c), upload_path_(std::move(upload_path)), folder_(std::move(folder)),
        ticket_(board.new_ticket()) {}
  ~TransferScreen() override { closing(); }

  Input input() const override { return Input::kKeys; }
  std::string where() const override { return "file transfer"; }
  uint64_t ticket() const override { return ticket_; }
  bool takes_notices() const override { return false; }
  void hold_output(bool on) override {
    if (transfer_) transfer_->hold_output(on);
  }
  void closing() override {
    transfer_.reset();   // kills the child
    remove_folder();
  }
  void line(std::string_view) override {}

  // Run the child in dir; false when it cannot be started (the transport is as it was).
  bool start(const std::vector<std::string>& argv, const std::string& dir) {
    Board& board = board_;
    Connection* conn = &c_;
    const int16_t ch = c_.channel;
    const uint64_t ticket = ticket_;
    c_.transport->set_binary(true);
    transfer_ = ChildTransfer::start(
        board.loop(), argv, dir,
        [&board, conn](std::string_view b) {
          conn->transport->send(b);
          board.flush(*conn);
        },
        [&board, ch, ticket, this](bool ok) {
          if (board.awaiting(ch, ticket) != nullptr) done(ok);
        });
    if (!transfer_) c_.transport->set_binary(false);
    return transfer_ != nullptr;
  }

  // The caller's bytes, for the child.
  void keys(std::string_view data) override {
    if (!transfer_ || too_large_) return;
    transfer_->from_client(data);
    if (upload_path_.empty()) return;
    wire_bytes_ += data.size();
    if (wire_bytes_ < kUploadCheckEvery) return;
    wire_bytes_ = 0;
    if (!over_limit()) return;
    // Too large: the receiver is stopped, the sender told to cancel; the rest of the
    // ending runs from the loop, outside this read.
    transfer_.reset();
    c_.transport->send(std::string_view(kZmodemCancel, sizeof kZmodemCancel - 1));
    Board& board = board_;
    const int16_t ch = c_.channel;
    const uint64_t ticket = ticket_;
    board.loop().add_timer(std::chrono::milliseconds(0), [&board, ch, ticket, this] {
      if (board.awaiting(ch, ticket) != nullptr) done(false);
    });
  }

 private:
  bool over_limit() {
    if (too_large_) return true;
    if (folder_bytes(folder_) <= static_cast<std::uintmax_t>(board_.settings().upload_limit)) return false;
    too_large_ = true;
    return true;
  }

  void remove_folder() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
  }

  void done(bool ok) {
    Board& board = board_;
    Connection& c = c_;
    ticket_ = 0;
    transfer_.reset();   // the child has been reaped; nothing of it runs after this call
    c.transport->set_binary(false);
    c.lines.clear();
    c.transfer_residue_until = EventLoop::Clock::now() + std::chrono::milliseconds(300);
    c.residue_o = 2;   // "OO"
    c.residue_all = too_large_;
    if (upload_path_.empty()) {
      remove_folder();
      board.back(c);   // this screen is left
      board.say(c, ok ? "\nTransfer complete.\n" : "\nThe transfer failed or was cancelled.\n");
      c.screen().prompt_again();
      board.flush(c);
      return;
    }
    bool whole = false;
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    const bool too_large = over_limit();
    const auto limit = board.settings().upload_limit;
    std::string why, received;
    if (too_large) {
      why = "larger than the upload limit of " + std::to_string(limit) + " bytes";
    } else if (!ok) {
      why = "the transfer failed or was cancelled (" + free_space(folder_) + " bytes free)";
    } else if (files.size() != 1) {
      why = std::to_string(files.size()) + " files arrived instead of one";
    } else {
      const std::string name = files.front().filename().string();
      const auto size = fs::file_size(files.front(), ec);
      whole = host::rename_durably(files.front().string(), upload_path_);
      if (!whole) why = "the file could not be stored (" + free_space(folder_) + " bytes free)";
      const std::string kept = host::set_upload_name(c.channel, whole ? name : "");
      received = host::escape_markup(host::terminal_name(kept)) + (ec ? std::string() : ": " + size_text(size));
    }
    remove_folder();
    if (!whole) upload_refused(c, upload_path_, why);
    if (too_large) {
      board.say(c, "\n{error}The file is larger than the upload limit of " + std::to_string(limit) +
                       " bytes;{/} the transfer was cancelled and nothing was kept.\n");
    } else {
      board.say(c, whole ? "\nFile received. " + received + ".\n"
                         : "\n{error}The transfer failed or was cancelled;{/} no file was kept.\n");
    }
    end_upload(board, c, whole);   // this screen is left
    board.settle();
    board.flush(c);
  }

  std::unique_ptr<ChildTransfer> transfer_;
  std::string upload_path_;
  std::string folder_;
  uint64_t ticket_;                 // the transfer's; 0 once it has ended
  std::size_t wire_bytes_ = 0;      // ZMODEM bytes from the caller since the last size check
  bool too_large_ = false;
};

}  // namespace

void start_receive(Board& board, Connection& c, const std::string& upload_path) {
  std::error_code ec;
  const fs::path folder = fs::path(host::data_dir()) / "EMAIL" / ("ZMODEM" + std::to_string(c.channel));
  fs::remove_all(folder, ec);
  if (!fs::create_directories(folder, ec)) {
    board.say(c, "The transfer could not be started.\n");
    end_upload(board, c, false);
    return;
  }
  board.release_pager(c);
  auto screen = std::make_unique<TransferScreen>(board, c, upload_path, folder.string());
  board.say(c, "Start your ZMODEM upload now (Ctrl-X five times cancels).\n");
  if (!screen->start({"rz", "-b", "-q", "-y"}, folder.string())) {
    screen.reset();   // removes the folder
    board.say(c, "The transfer could not be started.\n");
    end_upload(board, c, false);
    return;
  }
  board.enter(c, std::move(screen));
}

bool start_send(Board& board, Connection& c, const std::string& path, const std::string& name) {
  if (!c.transport->carries_transfers()) return false;
  const int16_t ch = c.channel;
  board.release_pager(c);
  fs::path file = path;
  std::string own_folder;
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
      own_folder = folder.string();
      file = named;
    } else {
      fs::remove_all(folder, ec);
    }
  }
  auto screen = std::make_unique<TransferScreen>(board, c, std::string(), own_folder);
  if (!screen->start({"sz", "-b", "-q", file.filename().string()}, file.parent_path().string())) return false;
  board.open_over(c, std::move(screen));
  return true;
}

}  // namespace server
