// An SMTP sink on loopback for the internet-mail tests: Debian's aiosmtpd (the program the
// environment's TORVA_AIOSMTPD names) keeping every message it takes in a Maildir, started
// and stopped by the test, with a deadline on every wait.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace smtp_sink {

inline int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

inline bool port_open(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

template <typename F>
bool wait_for(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The sink: aiosmtpd writing each message it takes into the Maildir dir. size_limit, when
// above 0, is the largest message it takes; a larger one is refused for good (552).
class Sink {
 public:
  Sink(int port, std::string dir, long size_limit = 0) : port_(port), dir_(std::move(dir)), size_limit_(size_limit) {}
  ~Sink() { stop(); }
  void start() {
    const char* program = std::getenv("TORVA_AIOSMTPD");
    ASSERT_NE(program, nullptr) << "TORVA_AIOSMTPD names the aiosmtpd program";
    const std::string listen = "127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> args = {program, "-n", "-l", listen};
    if (size_limit_ > 0) args.insert(args.end(), {"-s", std::to_string(size_limit_)});
    args.insert(args.end(), {"-c", "aiosmtpd.handlers.Mailbox", dir_});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execv(program, argv.data());
      ::_exit(127);
    }
    ASSERT_TRUE(wait_for([&] { return port_open(port_); })) << "the sink did not start";
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/new", ec)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      out.push_back(s.str());
    }
    return out;
  }

 private:
  int port_;
  std::string dir_;
  long size_limit_;
  pid_t pid_ = 0;
};

}  // namespace smtp_sink
