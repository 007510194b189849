// The module's upload, opened over the module: the caller chooses how the file comes (an
// ASCII capture, ZMODEM through rz, or the browser's file picker), then that screen takes
// the place of the choice until the upload ends and the module is told.
//
// Guarantees: an ASCII capture keeps the file only when the user ended it with "."; a
// capture beyond the upload limit is refused whole. A browser's file arrives as the
// upload's .part file and becomes the upload only when it came whole. Either is on disk
// with its name before the module hears of it (durable boards).
#include <cctype>
#include <filesystem>

#include "host/colour_markup.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/screens/screens.h"

namespace server {

namespace fs = std::filesystem;

void upload_refused(Connection& c, const std::string& upload_path, std::string_view why) {
  host::audit("upload refused", "channel " + std::to_string(c.channel) + ", user-ID \"" + c.user_id + "\", " +
                                    upload_path + ": " + std::string(why));
}

void end_upload(Board& board, Connection& c, bool whole) {
  board.back(c);
  host::upload_finished(c.channel, whole);
}

namespace {

std::string free_space(const std::string& folder) {
  std::error_code ec;
  const fs::space_info space = fs::space(folder, ec);
  return ec ? std::string("unknown") : std::to_string(space.available);
}

// The upload's lines: held by the board, never seen by the host.
class UploadScreen : public Screen {
 public:
  UploadScreen(Board& board, Connection& c, std::string path) : Screen(board, c), path_(std::move(path)) {}
  std::string where() const override { return "file transfer"; }
  bool own_line(std::string_view line) override {
    take(line);
    return true;
  }
  void line(std::string_view) override {}

 protected:
  virtual void take(std::string_view line) = 0;
  const std::string path_;   // where the file goes
};

class CaptureScreen final : public UploadScreen {
 public:
  using UploadScreen::UploadScreen;

 private:
  void take(std::string_view line) override {
    const auto limit = board_.settings().upload_limit;
    if (line != ".") {
      if (!overflow_ && capture_.size() + line.size() + 2 > static_cast<std::size_t>(limit)) {
        overflow_ = true;
        upload_refused(c_, path_, "text beyond the upload limit of " + std::to_string(limit) + " bytes");
      }
      if (!overflow_) {
        capture_.append(line);
        capture_.append("\r\n");
      }
      return;
    }
    bool whole = !overflow_;
    if (overflow_) {
      board_.say(c_, "The text was longer than the upload limit of " + std::to_string(limit) +
                         " bytes; nothing was kept.\n");
    }
    if (whole) {
      // On disk with its name before the module hears of it (durable boards).
      const std::string part = path_ + ".part";
      whole = host::write_file_durably(part, capture_) && host::rename_durably(part, path_);
      std::error_code ec;
      if (!whole) {
        fs::remove(part, ec);
        upload_refused(c_, path_, "the text could not be stored (" +
                                      free_space(fs::path(part).parent_path().string()) + " bytes free)");
      }
      board_.say(c_, whole ? "Text received (" + size_text(capture_.size()) + ").\n"
                           : "The text could not be stored.\n");
    }
    capture_.clear();
    end_upload(board_, c_, whole);
  }

  std::string capture_;
  bool overflow_ = false;
};

// The page shows a file picker and sends the file to a one-time address.
class BrowserUploadScreen final : public UploadScreen {
 public:
  BrowserUploadScreen(Board& board, Connection& c, std::string path)
      : UploadScreen(board, c, std::move(path)), ticket_(board.new_ticket()) {}

  uint64_t ticket() const override { return ticket_; }

  bool offer() {
    Board& board = board_;
    const int16_t ch = c_.channel;
    const uint64_t ticket = ticket_;
    const std::string part = path_ + ".part";
    return c_.transport->offer_upload(
        part, static_cast<uint64_t>(board.settings().upload_limit),
        [&board, ch, ticket, part, this](bool whole, uint64_t size, const std::string& name, const std::string& why) {
          if (board.awaiting(ch, ticket) != nullptr) {
            done(whole, size, name, why);
          } else if (whole) {
            std::error_code ec;
            fs::remove(part, ec);
          }
        });
  }

 private:
  void take(std::string_view line) override {
    if (line.empty() || std::toupper(static_cast<unsigned char>(line.front())) != 'X') {
      board_.say(c_, "The board waits for the file from your browser; X cancels.\n");
      return;
    }
    ticket_ = 0;
    c_.transport->withdraw_upload();
    board_.say(c_, "Upload cancelled.\n");
    end_upload(board_, c_, false);
  }

  void done(bool whole, uint64_t size, const std::string& name, const std::string& why) {
    Board& board = board_;
    Connection& c = c_;
    ticket_ = 0;
    const std::string part = path_ + ".part";
    std::error_code ec;
    // The page's file was synced as it ended; its new name is on disk before the module hears.
    const bool stored = whole && host::rename_durably(part, path_);
    if (!stored) {
      fs::remove(part, ec);
      upload_refused(c, path_, why.empty() ? "not stored" : why);
      board.say(c, "\nThe upload failed (" + (why.empty() ? std::string("the file could not be stored") : why) +
                       "); no file was kept.\n");
      end_upload(board, c, false);   // this screen is left
    } else {
      const std::string kept = host::set_upload_name(c.channel, name);
      board.say(c, "\nFile received (" + size_text(size) + ")" +
                       (kept.empty() ? std::string() : ": " + host::escape_markup(host::terminal_name(kept))) +
                       ".\n");
      end_upload(board, c, true);   // this screen is left
    }
    board.settle();
    board.flush(c);
  }

  uint64_t ticket_;   // the upload this screen waits for; 0 once it ended
};

class UploadChoice final : public UploadScreen {
 public:
  using UploadScreen::UploadScreen;

 private:
  void take(std::string_view line) override {
    // The letter alone: a word ("Abort", "Zip") is no choice rather than a transfer.
    const char choice = line.size() != 1 ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(line.front())));
    Board& board = board_;
    Connection& c = c_;
    if (choice == 'A') {
      board.enter(c, std::make_unique<CaptureScreen>(board, c, path_));   // this screen is left
      board.say(c, "Send the text now; a line holding only a dot (.) ends it.\n");
    } else if (choice == 'Z' && c.transport->carries_transfers()) {
      start_receive(board, c, path_);
    } else if (choice == 'B' && c.transport->carries_links()) {
      auto browser = std::make_unique<BrowserUploadScreen>(board, c, path_);
      if (!browser->offer()) {
        board.say(c, "The upload could not be started.\n");
        end_upload(board, c, false);
        return;
      }
      board.enter(c, std::move(browser));
      board.say(c, "Choose the file in the box the page shows now (X here cancels).\n");
    } else if (choice == 'X') {
      board.say(c, "Upload cancelled.\n");
      end_upload(board, c, false);
    } else {
      board.say(c, c.transport->carries_links()
                       ? "{error}There is no such choice;{/} type A for ASCII text, B from your browser, or X to cancel: "
                       : "{error}There is no such choice;{/} type A for ASCII text, Z for ZMODEM, or X to cancel: ");
    }
  }
};

}  // namespace

void open_upload_choice(Board& board, Connection& c, const std::string& path) {
  host::set_upload_name(c.channel, "");
  board.open_over(c, std::make_unique<UploadChoice>(board, c, path));
  board.say(c, c.transport->carries_links()
                   ? "\nHow will you send the file? A ASCII text, B from your browser, X cancel: "
                   : "\nHow will you send the file? A ASCII text, Z ZMODEM, X cancel: ");
}

}  // namespace server
