// End-to-end support: an lrzsz program (sz or rz) run in a folder with its data bridged to
// a test client (TelnetClient, SshClient: anything with send, read_some, buffer and fd),
// for ZMODEM both ways against the board. Returns whether the program ended with status 0;
// the board's words after the transfer are left in the client's buffer.
// TORVA_NEEDS_LRZSZ() opens a test that needs the programs: where the build found no sz or
// rz, the test says so and is reported skipped instead of failing for a missing program.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/exec_program.h"
#ifdef TORVA_LRZSZ_MISSING
#define TORVA_NEEDS_LRZSZ() GTEST_SKIP() << TORVA_LRZSZ_MISSING
#else
#define TORVA_NEEDS_LRZSZ() static_cast<void>(0)
#endif

namespace e2e {

template <class Client>
bool run_lrzsz(Client& c, const std::vector<std::string>& argv, const std::string& folder) {
  std::signal(SIGPIPE, SIG_IGN);   // sz may be gone while its last input is written
  int to_sz[2], from_sz[2];
  if (pipe(to_sz) != 0 || pipe(from_sz) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(to_sz[0], 0);
    dup2(from_sz[1], 1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    close(to_sz[1]);
    close(from_sz[0]);
    if (chdir(folder.c_str()) != 0) _exit(126);
    e2e::exec_program(argv, true);
  }
  close(to_sz[0]);
  close(from_sz[1]);
  auto forward = [&](const std::string& data) {
    std::size_t at = 0;
    while (at < data.size()) {
      const ssize_t n = write(to_sz[1], data.data() + at, data.size() - at);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  };
  // What reached the program last: the board's closing words may arrive before the
  // program has gone and be forwarded to it; they are put back for the test to read.
  std::string recent;
  auto forward_and_keep = [&](const std::string& data) {
    forward(data);
    recent += data;
    if (recent.size() > 8192) recent.erase(0, recent.size() - 8192);
  };
  forward_and_keep(c.buffer());
  c.buffer().clear();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool sz_open = true;
  while (sz_open && std::chrono::steady_clock::now() < until) {
    pollfd p[2] = {{from_sz[0], POLLIN, 0}, {c.fd(), POLLIN, 0}};
    if (poll(p, 2, 100) <= 0) continue;
    if (p[0].revents) {
      char buffer[16384];
      const ssize_t n = read(from_sz[0], buffer, sizeof buffer);
      if (n <= 0) sz_open = false;
      else c.send(std::string(buffer, static_cast<std::size_t>(n)));   // escaped as the client's wire wants
    }
    if (p[1].revents) {
      c.read_some(std::chrono::milliseconds(0));   // decoded as the client's wire wants
      forward_and_keep(c.buffer());
      c.buffer().clear();
    }
  }
  close(to_sz[1]);
  close(from_sz[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::size_t said = std::string::npos;
  for (const char* words : {"\r\nFile received.", "\r\nTransfer complete.", "\r\nThe transfer failed",
                            "\r\nThe file is larger"}) {
    said = std::min(said, recent.find(words));
  }
  if (said != std::string::npos) c.buffer().insert(0, recent.substr(said));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The download the board has just offered ("Start your ZMODEM download now."), taken by rz
// into folder (made when missing), up to the board's "Transfer complete.". False when rz failed.
template <class Client>
bool receive_by_rz(Client& c, const std::string& folder) {
  std::filesystem::create_directories(folder);
  if (!run_lrzsz(c, {"rz", "-b", "-q", "-y"}, folder)) return false;
  c.expect("Transfer complete.");
  return true;
}

}  // namespace e2e
