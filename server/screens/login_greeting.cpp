// What a caller is told as the login succeeds, besides the new-mail notice: when they last
// called and over what, and the board's news (NEWS.TXT in the data directory), shown once
// each time the sysop changes it. The call is recorded for the list of last callers.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>

#include "host/colour_markup.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/screens/screens.h"

namespace server {

std::string call_time_text(int64_t at) {
  const std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

namespace {

// The news file's stamp: its change time and size, "" when there is none.
std::string news_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_size);
}

void show_news(Board& board, Connection& c) {
  const std::string path = host::data_dir() + "/" + kNewsFile;
  const std::string stamp = news_stamp(path);
  if (stamp.empty() || host::caller_options(c.user_id).news_seen == stamp) return;
  std::ifstream in(path, std::ios::binary);
  std::string text;
  const auto limit = static_cast<std::size_t>(board.settings().news_size);
  text.resize(limit + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  if (text.size() > limit) {
    text.resize(limit);
    host::audit("news", std::string(kNewsFile) + " is longer than news_size: shown cut to " + std::to_string(limit) + " bytes");
  }
  std::erase(text, '\r');
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  board.say(c, "\n{title}News{/}\n" + host::escape_markup(text));
  host::set_news_seen(c.user_id, stamp);
}

}  // namespace

void greet_caller(Board& board, Connection& c) {
  const host::CallRecord last = host::caller_options(c.user_id).last_call;
  if (last.at > 0) {
    board.say(c, "Welcome back, " + host::escape_markup(c.user_id) + ". You last called " +
                     call_time_text(last.at) + (last.transport.empty() ? "" : " over " + host::escape_markup(last.transport)) +
                     ".\n");
  } else {
    board.say(c, "Welcome, " + host::escape_markup(c.user_id) + ". This is your first call.\n");
  }
  host::record_call(c.user_id, c.transport->kind(), static_cast<int64_t>(std::time(nullptr)),
                    static_cast<std::size_t>(board.settings().last_callers));
  c.mail_announced = std::max(c.mail_announced, host::count_mail(c.user_id).newest);
  show_news(board, c);
}

}  // namespace server
