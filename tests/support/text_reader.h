// End-to-end support: the text waits every test client shares. A client appends what
// arrives to buffer() in read_some and says when nothing more can come (at_end); expect
// and drain take from that buffer. Every wait has a deadline, so a test that goes wrong
// fails instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace e2e {

// Whether part appears anywhere in text a client was shown.
inline bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class TextReader {
 public:
  virtual ~TextReader() = default;

  // Read until text appears; everything read up to and including it. Fails the test on
  // the deadline (the client's own when none is given) or at the end of the stream, and
  // then returns all that came.
  std::string expect(const std::string& text) { return expect(text, expect_deadline_); }
  std::string expect(const std::string& text, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const auto at = data_.find(text);
      if (at != std::string::npos) {
        std::string got = data_.substr(0, at + text.size());
        data_.erase(0, at + text.size());
        return got;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || at_end()) {
        ADD_FAILURE() << "expected \"" << text << "\" " << (at_end() ? end_words_ : "in time") << "; got "
                      << shown(data_);
        std::string got;
        got.swap(data_);
        return got;
      }
      read_some(std::min(left, std::chrono::milliseconds(50)));
    }
  }
  // Everything that arrives within the time.
  std::string drain(std::chrono::milliseconds wait = std::chrono::milliseconds(200)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until && !eof_) read_some(std::chrono::milliseconds(20));
    std::string got;
    got.swap(data_);
    return got;
  }

  // What came, for a failure: all of it when short, else its size, head and tail (a flood's
  // end says more than its middle).
  static std::string shown(const std::string& got) {
    constexpr std::size_t kShown = 600;
    if (got.size() <= 2 * kShown) return "\"" + got + "\"";
    return std::to_string(got.size()) + " bytes: \"" + got.substr(0, kShown) + "\" ... \"" +
           got.substr(got.size() - kShown) + "\"";
  }

  // Bytes received so far and not yet returned by expect or drain.
  std::string& buffer() { return data_; }
  // Append to buffer() what arrives within wait; set eof_ when the stream has ended.
  virtual void read_some(std::chrono::milliseconds wait) = 0;

 protected:
  // end_words: how a failed expect names the end of the stream ("before ssh ended").
  TextReader(std::chrono::milliseconds expect_deadline, const char* end_words)
      : expect_deadline_(expect_deadline), end_words_(end_words) {}
  virtual bool at_end() const { return eof_; }

  std::string data_;
  bool eof_ = false;

 private:
  std::chrono::milliseconds expect_deadline_;
  const char* end_words_;
};

}  // namespace e2e
