// Hostile text in the login and registration fields, over telnet to a real board: each
// gets its answer (the password prompt, "Login incorrect.", the user-ID rule, the prompt
// again), no account is made, no password is ever logged, and the board still lets a real
// user in afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/crash/crash_board.h"
#include "tests/support/board_process.h"

namespace {

using namespace std::chrono_literals;

struct Hostile {
  const char* name;
  std::string text;
};

const std::vector<Hostile> kHostile = {
    {"over-long", std::string(400, 'Q')},
    {"over-long words", "Q " + std::string(120, 'W') + " " + std::string(200, 'E')},
    {"control bytes", "Q\x01\x07\x1b[2J\x7f\x1bZ"},
    {"embedded NUL", std::string("QA\0QB", 5)},
    {"bit 7", "Q\xc3\xa9\xfe\x80\x9b"},
    {"printf conversions", "%n%n%s%s%x%p%999999d%ld%"},
    {"dot-dot path", "..\\..\\..\\etc\\passwd"},
    {"absolute path", "/etc/passwd"},
    {"SQL quotes", "'); DROP TABLE accounts; --"},
    {"SQL double quotes", "\" OR \"1\"=\"1"},
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Read until one of the texts arrives; the one that came first (consumed with everything
// before it), or "" when none came in time.
std::string first_of(e2e::TelnetClient& c, const std::vector<std::string>& texts) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    std::size_t best = std::string::npos;
    std::string found;
    for (const std::string& t : texts) {
      const std::size_t at = c.buffer().find(t);
      if (at < best) best = at, found = t;
    }
    if (!found.empty()) {
      c.buffer().erase(0, best + found.size());
      return found;
    }
    c.read_some(20ms);
  }
  return "";
}

TEST(HostileLogin, EveryFieldGetsItsAnswerAndNothingIsStoredOrLogged) {
  e2e::BoardProcess board;
  // Every hostile user-ID is a failed login from this address: their growing delay is
  // kept short, so the run is not about it.
  board.start({"--login-backoff-max", "1"});
  const std::string accounts_before = board.sysop({"user", "list"}).output;
  const std::string id_prompt = "User-ID (or NEW to register): ";
  const std::string new_id_prompt = "Choose a user-ID (2 to 29 letters, digits and spaces): ";
  const std::string password_prompt = "Choose a password (at least 6 characters): ";
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.name);
    {   // as a user-ID and (marked) as its password
      e2e::TelnetClient c(board.port());
      c.expect(id_prompt);
      c.line(h.text);
      const std::string asked = first_of(c, {"Password: ", id_prompt});   // a line erased to nothing asks again
      ASSERT_NE(asked, "");
      if (asked == "Password: ") {
        c.line("PW-MARK" + h.text);
        c.expect("Login incorrect.");
      }
    }
    {   // as the user-ID and as the password of a registration, left by hanging up
      e2e::TelnetClient c(board.port());
      c.expect(id_prompt);
      c.line("NEW");
      c.expect(new_id_prompt);
      c.line(h.text);
      // Refused by the user-ID rule, asked again for a line erased to nothing, or taken
      // when what is left is a user-ID ("QA\0QB" arrives as QAQB).
      const std::string answer = first_of(c, {"2 to 29 letters, digits and spaces.", "At most 29 characters",
                                              new_id_prompt, password_prompt});
      ASSERT_NE(answer, "");
      if (answer != password_prompt) {
        if (answer != new_id_prompt) c.expect(new_id_prompt);
        c.line("Fine User");
        c.expect(password_prompt);
      }
      c.line("PW-MARK" + h.text);
      EXPECT_NE(first_of(c, {"Type the password again: ", "At most 128 characters"}), "");
    }
  }
  e2e::TelnetClient sysop(board.port());
  crash::log_in(sysop, "SYSOP", e2e::kSysopPassword);
  sysop.close();
  ASSERT_EQ(board.stop(), 0);
  EXPECT_EQ(board.sysop({"user", "list"}).output, accounts_before);
  for (const std::string& line : board.audit_lines()) EXPECT_FALSE(has(line, "PW-MARK")) << line;
  crash::expect_whole_databases(board);
}

}  // namespace
