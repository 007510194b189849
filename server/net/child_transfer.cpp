/*
 * Runs a program as a child process and carries bytes between its two pipes and a pair of
 * callbacks, driven by the event loop. start forks the child and watches its output and a pidfd;
 * from_client queues input and write_pending drains it as the pipe allows. When the pidfd reports
 * the exit, reap reads what is left, collects the status and calls done. The watches hold a bare
 * pointer to the object, so close_fds has to remove them before it goes.
 */
#include "server/net/child_transfer.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace server {

namespace {

// Gives a descriptor that polls readable once the process exits, or -1 on failure.
int pidfd_open_of(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::unique_ptr<ChildTransfer> ChildTransfer::start(EventLoop& loop,
                                                    const std::vector<std::string>& argv,
                                                    const std::string& folder, ToClient to_client,
                                                    Done done) {
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return nullptr;
  }
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the fork and exec below.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come, so the child checks
    // that its parent is still the same.
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    // Blocked and ignored signals survive exec. The loop may have blocked SIGINT and SIGTERM and
    // it ignores SIGPIPE, so the program gets the defaults back.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    // The copies made by dup2 lack the close-on-exec flag, so they stay open across exec while the
    // original pipe ends close.
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 2);
    if (chdir(folder.c_str()) != 0) _exit(126);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the server. A non-zero code such
    // as 127 reaches done as false.
    _exit(127);
  }
  // While the parent kept its copy of the child's write end, read_output would never see the end
  // of the output.
  close(to_child[0]);
  close(from_child[1]);
  if (pid < 0) {
    close(to_child[1]);
    close(from_child[0]);
    return nullptr;
  }
  std::unique_ptr<ChildTransfer> t(new ChildTransfer(loop));
  t->pid_ = pid;
  t->in_fd_ = to_child[1];
  t->out_fd_ = from_child[0];
  t->to_client_ = std::move(to_client);
  t->done_ = std::move(done);
  // Only the parent's ends become non-blocking; the child still sees ordinary blocking pipes.
  fcntl(t->in_fd_, F_SETFL, O_NONBLOCK);
  fcntl(t->out_fd_, F_SETFL, O_NONBLOCK);
  t->pid_fd_ = pidfd_open_of(pid);
  if (t->pid_fd_ < 0) return nullptr;   // the destructor kills and reaps the child
  ChildTransfer* self = t.get();
  loop.watch(t->out_fd_, EPOLLIN, [self](uint32_t) { self->read_output(); });
  loop.watch(t->pid_fd_, EPOLLIN, [self](uint32_t) { self->reap(); });
  return t;
}

ChildTransfer::~ChildTransfer() {
  // A positive pid_ is a child not yet reaped, so its number can't have passed to another process.
  // The kill comes first because waitpid blocks until the exit.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  close_fds();
}

void ChildTransfer::close_fds() {
  for (int* fd : {&in_fd_, &out_fd_, &pid_fd_}) {
    if (*fd >= 0) {
      // Unwatched before closing, because the loop files watches by descriptor number and the
      // number may soon be reused.
      loop_.unwatch(*fd);
      close(*fd);
      *fd = -1;
    }
  }
}

void ChildTransfer::from_client(std::string_view bytes) {
  if (in_fd_ < 0) return;
  const bool was_empty = pending_.empty();
  pending_.append(bytes);
  // If bytes were already waiting, an EPOLLOUT watch is set to drain them, and these go out behind
  // them in order.
  if (was_empty) write_pending();
}

void ChildTransfer::write_pending() {
  while (!pending_.empty() && in_fd_ >= 0) {
    const ssize_t n = write(in_fd_, pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ChildTransfer* self = this;
      // watch fails on a descriptor that is already registered, so the old one goes first; on the
      // first pass unwatch does nothing.
      loop_.unwatch(in_fd_);
      loop_.watch(in_fd_, EPOLLOUT, [self](uint32_t) { self->write_pending(); });
      return;
    }
    pending_.clear();   // the child closed its input: nothing more will be read
    loop_.unwatch(in_fd_);
    close(in_fd_);
    in_fd_ = -1;
    return;
  }
  // An empty pipe is always writable, so a watch left on would wake the loop without end.
  if (in_fd_ >= 0) loop_.unwatch(in_fd_);
}

void ChildTransfer::hold_output(bool on) {
  if (held_ == on) return;
  held_ = on;
  if (out_fd_ < 0) return;
  if (on) {
    loop_.unwatch(out_fd_);
    return;
  }
  ChildTransfer* self = this;
  loop_.watch(out_fd_, EPOLLIN, [self](uint32_t) { self->read_output(); });
}

void ChildTransfer::read_output() {
  char buffer[16384];
  while (out_fd_ >= 0) {
    const ssize_t n = read(out_fd_, buffer, sizeof buffer);
    if (n > 0) {
      to_client_(std::string_view(buffer, static_cast<std::size_t>(n)));
      if (held_ && pid_ > 0) return;   // the rest waits in the pipe until the caller takes more
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    loop_.unwatch(out_fd_);   // end of the child's output
    close(out_fd_);
    out_fd_ = -1;
  }
}

void ChildTransfer::reap() {
  // done runs at most once, as pid_ is -1 after the first reaping.
  if (pid_ <= 0) return;
  held_ = false;   // the child is gone: what is left in its pipe (one pipe's worth) goes out
  read_output();
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return;
  pid_ = -1;
  close_fds();
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // Moved to a local so that the callback stays alive if it destroys this object, and nothing here
  // touches a member after the call.
  Done done = std::move(done_);
  if (done) done(ok);   // may destroy this object
}

}  // namespace server
