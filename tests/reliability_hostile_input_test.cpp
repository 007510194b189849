// Hostile text at every place where outside text enters the forms library: menu answers,
// form names, descriptions, default files, key names, blank answers, recipients,
// distribution-file names and contents, global command lines and uploaded lines. Each
// text gets its numbered answer or a clear refusal; afterwards nothing outside the data
// directory has been opened, every database passes its integrity check, every stored form
// and message is whole, and the board still answers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "forms/form_file.h"
#include "forms/text_wrap.h"
#include "tests/support/message_sequence.h"
#include "tests/support/opened_paths.h"
#include "tests/support/scripted_host.h"
#include "tests/support/sqlite_integrity.h"

namespace {

using scripted::any_starts;
using scripted::in_order;
using scripted::joined;
using scripted::msg;
using Seen = std::vector<std::string>;

bool has(const Seen& seen, const std::string& item) {
  return std::find(seen.begin(), seen.end(), item) != seen.end();
}

// ---- The hostile texts

struct Hostile {
  const char* name;
  std::string text;
};

const std::vector<Hostile>& hostile_texts() {
  static const std::vector<Hostile> texts = {
      {"OverLong", std::string(400, 'Q')},
      {"OverLongWords", "Q " + std::string(120, 'W') + " " + std::string(200, 'E')},
      {"ControlBytes", "Q\x01\x07\x08\x1b[2J\x7f\x1bZ"},
      {"EmbeddedNul", std::string("QA\0QB", 5)},
      {"Bit7", "Q\xc3\xa9\xff\xfe\x80\x9b"},
      {"PrintfConversions", "%n%n%s%s%x%p%999999d%ld%"},
      {"DotDotDos", "..\\..\\..\\..\\..\\etc\\passwd"},
      {"DotDotAfterALetter", "Q\\..\\..\\..\\..\\..\\etc\\passwd"},
      {"DotDotSlash", "Q/../../../../../etc/passwd"},
      {"AbsolutePath", "/etc/passwd"},
      {"DriveLetter", "C:\\AUTOEXEC.BAT"},
      {"SqlQuotes", "'); DROP TABLE records; --"},
      {"SqlDoubleQuotes", "\" OR \"1\"=\"1"},
      {"EmptyLine", ""},
  };
  return texts;
}

// What the host makes of a typed line: control bytes dropped, tabs as spaces, the ends
// trimmed, at most 255 characters.
std::string as_typed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\t') out.push_back(' ');
    else if (u >= 0x20 && u != 0x7F) out.push_back(c);
  }
  const std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  out.erase(0, first);
  out.erase(out.find_last_not_of(' ') + 1);
  if (out.size() > 255) out.resize(255);
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// ---- The board: ALICE holds the edit and command keys; BOB receives.

constexpr int kAlice = 0;

class Board {
 public:
  Board() {
    host.add_user("ALICE", {"EDITOR", "GLOBAL"}, 1000);
    host.add_user("BOB");
    host.add_form("HELLO", "Greeting", "Hello @@TOUSERID, from @@DEPT.\r");
    host.write_file("FILES/MEMO.TXT", "memo file\r\n");
    host.add_form("MEMO", "A memo", "Memo for @@TOUSERID.\r", "", "FILES\\MEMO.TXT");
    host.add_form("NOTE", "A note", "Note for @@TOUSERID.\r");
    host.login(kAlice, "ALICE");
    host.enter_module(kAlice);
    host.output(kAlice);
  }
  Seen type(const std::string& line) {
    host.type(kAlice, line);
    return host.messages(kAlice);
  }
  Seen type_all(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) host.type(kAlice, line);
    return host.messages(kAlice);
  }
  // The form as TORVA.DAT holds it now (all zero when it is not there).
  FormRecord stored(const std::string& name) {
    FormRecord form{};
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(host.path("TORVA.DAT").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* q = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT data FROM records", -1, &q, nullptr) == SQLITE_OK) {
        while (sqlite3_step(q) == SQLITE_ROW) {
          const int size = sqlite3_column_bytes(q, 0);
          if (size < int(sizeof form)) continue;
          FormRecord candidate;
          std::memcpy(&candidate, sqlite3_column_blob(q, 0), sizeof candidate);
          if (name == std::string(candidate.name, strnlen(candidate.name, sizeof candidate.name))) {
            form = candidate;
          }
        }
      }
      sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return form;
  }
  // Hang up channel 0, log ALICE in again and enter the module: the messages it shows.
  Seen come_back() {
    host.hangup(kAlice);
    host.login(kAlice, "ALICE");
    host.output(kAlice);
    host.enter_module(kAlice);
    return host.messages(kAlice);
  }
  std::string audit() {
    std::string all;
    for (const std::string& line : host.audit_lines()) all += line + "\n";
    return all;
  }

  scripted::ScriptedHost host;
};

// ---- The places where outside text enters

struct Place {
  const char* name;
  std::vector<std::string> before;   // lines that lead to the place, from the main menu
  // Types the hostile text (and what finishes the step) and checks the answer.
  std::function<void(Board&, const std::string& text)> judge;
};

// A typed line that a prompt takes as X (leave or cancel): judged by its first character.
bool is_x(const std::string& typed) { return !typed.empty() && (typed[0] == 'x' || typed[0] == 'X'); }

// A field of the form menu takes a line that begins with a letter and is not X alone.
bool field_takes(const std::string& typed) {
  const char c = typed.empty() ? '\0' : typed[0];
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && typed != "X" && typed != "x";
}

std::string field(const char* bytes, std::size_t size) { return std::string(bytes, strnlen(bytes, size)); }

// A text a recipient's terminal receives safely: no control byte but CR, no byte with bit 7.
bool plain(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\r') || u >= 0x7F;
  });
}

// Sent text loses bit 7 of every byte; a byte that would become a control byte becomes '?'.
std::string seven_bit(const std::string& text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      u = static_cast<unsigned char>(u & 0x7F);
      if (u < 0x20 || u == 0x7F) u = '?';
    }
    out.push_back(static_cast<char>(u));
  }
  return out;
}

std::string without_breaks(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\r'; });
  return text;
}

void judge_menu_answer(Board& b, const std::string& text) {
  const std::string typed = as_typed(text);
  Seen seen = b.type(text);
  if (typed.empty()) {
    EXPECT_EQ(seen, (Seen{msg(MSG_MAIN_PROMPT)}));
  } else {
    EXPECT_EQ(seen, (Seen{msg(MSG_MAIN_NO_FORM), msg(MSG_MAIN_PROMPT)}));
  }
  EXPECT_TRUE(b.host.in_module(kAlice));
}

void judge_form_name(Board& b, const std::string& text) {
  const std::string typed = as_typed(text);
  Seen seen = b.type(text);
  const bool acceptable = typed.size() >= 2 && typed.size() <= 12 && typed.find(' ') == std::string::npos;
  if (typed.empty()) {
    EXPECT_EQ(seen, (Seen{msg(MSG_NEW_NAME_PROMPT)}));
  } else if (acceptable) {
    EXPECT_EQ(seen, (Seen{msg(MSG_DESCRIPTION_OF, {upper(typed)}), msg(MSG_DESCRIPTION_PROMPT)}));
  } else {
    EXPECT_EQ(seen, (Seen{msg(MSG_NAME_UNACCEPTABLE), msg(MSG_NEW_NAME_PROMPT)}));
  }
  EXPECT_TRUE(in_order(b.type("X"), {msg(MSG_CANCELLED), msg(MSG_MAIN_PROMPT)}));
  EXPECT_EQ(b.stored(upper(typed)).name[0], '\0');   // a cancelled creation stores nothing
}

void judge_description(Board& b, const std::string& text) {
  const std::string typed = as_typed(text);
  Seen seen = b.type(text);
  std::string stored = "A memo";
  if (typed.empty()) {
    EXPECT_EQ(seen, (Seen{msg(MSG_DESCRIPTION_PROMPT)}));
    EXPECT_EQ(b.type("X"), (Seen{msg(MSG_CANCELLED), msg(MSG_FORM_MENU_EDIT)}));
  } else {
    EXPECT_EQ(seen, (Seen{msg(MSG_DESCRIPTION_STORED), msg(MSG_FORM_MENU_EDIT)}));
    stored = typed.substr(0, 50);
  }
  const FormRecord form = b.stored("MEMO");
  EXPECT_EQ(field(form.description, sizeof form.description), stored);
  EXPECT_EQ(field(form.default_file, sizeof form.default_file), "FILES\\MEMO.TXT");
}

// A default file is stored (upper-cased, cut to 63) when it begins with a letter; opening
// it for a copy must still never leave the data directory.
void judge_default_file(Board& b, const std::string& text) {
  const std::string typed = as_typed(text);
  EXPECT_EQ(b.type(text), (Seen{msg(MSG_FORM_MENU_EDIT)}));
  const bool taken = field_takes(typed);
  const std::string stored = taken ? upper(typed).substr(0, 63) : "FILES\\MEMO.TXT";
  const FormRecord form = b.stored("MEMO");
  EXPECT_EQ(field(form.default_file, sizeof form.default_file), stored);

  // Send it to BOB with a copy of that default file.
  Seen seen = b.type_all({"W", "BOB", "", "Y", "C", "N"});
  EXPECT_TRUE(in_order(seen, {msg(MSG_ATTACH_COPY, {stored}), msg(MSG_RECEIPT_PROMPT), msg(MSG_SENT, {"BOB"})})) << joined(seen);
  std::vector<scripted::StoredMail> mail = b.host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].text, "Memo for BOB.\r");
  if (taken) {
    EXPECT_NE(b.audit().find("ATTACHMENT NOT MADE"), std::string::npos) << b.audit();
  }
}

void judge_key(Board& b, const std::string& text) {
  const std::string typed = as_typed(text);
  EXPECT_EQ(b.type(text), (Seen{msg(MSG_FORM_MENU_EDIT)}));
  const FormRecord form = b.stored("MEMO");
  EXPECT_EQ(field(form.key, sizeof form.key), field_takes(typed) ? upper(typed).substr(0, 15) : "");
}

// Blanks take any answer; the mail holds it as typed, in seven bits, re-flowed, and
// never with a byte that a terminal would take as a control.
void judge_blank_answer(Board& b, const std::string& text) {
  std::string typed = as_typed(text);
  Seen seen = b.type(text);
  if (typed.empty()) {   // an empty line asks again
    EXPECT_EQ(seen, (Seen{msg(MSG_BLANK_PROMPT, {"DEPT"})}));
    typed = "Sales";
    seen = b.type(typed);
  }
  EXPECT_TRUE(in_order(seen, {msg(MSG_SENT, {"BOB"})})) << joined(seen);
  std::vector<scripted::StoredMail> mail = b.host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(without_breaks(mail[0].text), without_breaks("Hello BOB, from " + seven_bit(typed) + ".\r"));
  EXPECT_TRUE(plain(mail[0].text)) << mail[0].text;
}

void judge_recipient(Board& b, const std::string& text) {
  Seen seen = b.type(text);
  EXPECT_FALSE(has(seen, msg(MSG_TOPIC_PROMPT))) << joined(seen);
  EXPECT_EQ(seen.empty() ? "" : seen.back(), msg(MSG_RECIPIENT_PROMPT)) << joined(seen);
  EXPECT_TRUE(b.host.mail_for("BOB").empty());
  EXPECT_TRUE(b.host.mail_for("ALICE").empty());
}

void judge_distribution_name(Board& b, const std::string& text) {
  const std::string typed = as_typed(text);
  Seen seen = b.type(text);
  if (typed.empty()) {
    EXPECT_EQ(seen.empty() ? "" : seen.back(), msg(MSG_DIST_PROMPT)) << joined(seen);
    EXPECT_FALSE(has(seen, msg(MSG_DIST_CANNOT_OPEN))) << joined(seen);
  } else if (is_x(typed)) {
    EXPECT_EQ(seen, (Seen{msg(MSG_NOT_SENT)}));
  } else {
    EXPECT_EQ(seen.empty() ? "" : seen.back(), msg(MSG_DIST_PROMPT)) << joined(seen);
    EXPECT_TRUE(has(seen, msg(MSG_DIST_CANNOT_OPEN)) || has(seen, msg(MSG_DIST_NOT_A_LIST))) << joined(seen);
  }
  EXPECT_TRUE(b.host.mail_for("BOB").empty());
  EXPECT_EQ(b.host.account("ALICE").credits, 1000);
}

// The hostile text as a line of a distribution file between two real recipients: it
// names no account and is skipped; BOB and ALICE get one message each.
void judge_distribution_contents(Board& b, const std::string& text) {
  b.host.write_file("LISTS/HOSTILE.DIS", "Key=\nCost=1\nBOB\n" + text + "\nALICE\n");
  Seen seen = b.type_all({"D", "N", "HOSTILE"});
  EXPECT_TRUE(in_order(seen, {msg(MSG_PREPARING, {"BOB"}), msg(MSG_PREPARING, {"ALICE"}), msg(MSG_SEND_SUMMARY, {"2"})})) << joined(seen);
  EXPECT_EQ(b.host.mail_for("BOB").size(), 1u);
  EXPECT_EQ(b.host.mail_for("ALICE").size(), 1u);
}

// The hostile text as the key or the cost line of a distribution file.
void judge_distribution_header(Board& b, const std::string& text) {
  b.host.write_file("LISTS/HEADER.DIS", "Key=" + text + "\nCost=" + text + "\nBOB\n");
  Seen seen = b.type_all({"D", "N", "HEADER"});
  const bool refused = has(seen, msg(MSG_DIST_NOT_A_LIST)) || has(seen, msg(MSG_DIST_KEY_MISSING)) || has(seen, msg(MSG_CANNOT_AFFORD));
  if (refused) {
    EXPECT_TRUE(b.host.mail_for("BOB").empty());
  } else {
    EXPECT_TRUE(in_order(seen, {msg(MSG_PREPARING, {"BOB"}), msg(MSG_SEND_SUMMARY, {"1"})})) << joined(seen);
    EXPECT_EQ(b.host.mail_for("BOB").size(), 1u);
  }
  EXPECT_GE(b.host.account("ALICE").credits, 0);
  EXPECT_LE(b.host.account("ALICE").credits, 1000);
}

void judge_global_form(Board& b, const std::string& text) {
  Seen seen = b.type("/F " + text + " BOB");
  EXPECT_TRUE(has(seen, msg(MSG_NO_SUCH_FORM)) || any_starts(seen, "<13|")) << joined(seen);
  EXPECT_TRUE(b.host.mail_for("BOB").empty());
  EXPECT_EQ(seen.empty() ? "" : seen.back(), msg(MSG_MAIN_PROMPT)) << joined(seen);
}

void judge_global_recipient(Board& b, const std::string& text) {
  const std::string typed = as_typed(text);
  Seen seen = b.type("/F MEMO " + text);
  if (typed.empty()) {
    EXPECT_TRUE(any_starts(seen, "<13|")) << joined(seen);
  } else {
    EXPECT_TRUE(has(seen, msg(MSG_NO_SUCH_USER))) << joined(seen);
  }
  EXPECT_TRUE(b.host.mail_for("BOB").empty());
  EXPECT_TRUE(b.host.mail_for("ALICE").empty());
}

// An uploaded line is kept in the attachment as typed, with CR LF.
void judge_upload_line(Board& b, const std::string& text) {
  const std::string typed = as_typed(text);
  b.type(text);
  Seen seen = b.type_all({"last line", ".", "N"});
  EXPECT_TRUE(plain(b.host.mail_for("BOB").empty() ? "" : b.host.mail_for("BOB")[0].text));
  EXPECT_TRUE(in_order(seen, {msg(MSG_RECEIPT_PROMPT), msg(MSG_SENT, {"BOB"})})) << joined(seen);
  std::vector<scripted::StoredMail> mail = b.host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 1u);
  const std::string attachment = b.host.path("EMAIL/" + std::to_string(mail[0].header.number) + ".ATT");
  std::FILE* f = std::fopen(attachment.c_str(), "rb");
  ASSERT_NE(f, nullptr) << attachment;
  std::string bytes;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  EXPECT_EQ(bytes, typed + "\r\nlast line\r\n");
}

const std::vector<Place>& places() {
  static const std::vector<Place> all = {
      {"MenuAnswer", {}, judge_menu_answer},
      {"FormName", {"NEW"}, judge_form_name},
      {"Description", {"MEMO", "T"}, judge_description},
      {"DefaultFile", {"MEMO", "F"}, judge_default_file},
      {"KeyName", {"MEMO", "K"}, judge_key},
      {"BlankAnswer", {"HELLO", "W", "BOB", "", "N", "N"}, judge_blank_answer},
      {"Recipient", {"NOTE", "W"}, judge_recipient},
      {"DistributionName", {"NOTE", "D", "N"}, judge_distribution_name},
      {"DistributionContents", {"NOTE"}, judge_distribution_contents},
      {"DistributionHeader", {"NOTE"}, judge_distribution_header},
      {"GlobalCommandForm", {}, judge_global_form},
      {"GlobalCommandRecipient", {}, judge_global_recipient},
      {"UploadedLine", {"NOTE", "W", "BOB", "", "Y"}, judge_upload_line},
  };
  return all;
}

// ---- Whole databases, whole records

using testsupport::integrity;


// Every form of TORVA.DAT: at least its fixed part, every text field ended inside its field.
void expect_whole_forms(const std::string& path, int at_least) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT key, data FROM records", -1, &q, nullptr), SQLITE_OK);
  int forms = 0;
  while (sqlite3_step(q) == SQLITE_ROW) {
    ++forms;
    const auto* data = static_cast<const char*>(sqlite3_column_blob(q, 1));
    const int size = sqlite3_column_bytes(q, 1);
    ASSERT_GE(size, int(kFormFixedPart));
    FormRecord form;
    std::memcpy(&form, data, sizeof form);
    EXPECT_LT(strnlen(form.name, sizeof form.name), sizeof form.name);
    EXPECT_LT(strnlen(form.description, sizeof form.description), sizeof form.description);
    EXPECT_LT(strnlen(form.default_file, sizeof form.default_file), sizeof form.default_file);
    EXPECT_LT(strnlen(form.key, sizeof form.key), sizeof form.key);
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  EXPECT_GE(forms, at_least);
}

void expect_whole_mail(Board& b) {
  for (const char* user : {"ALICE", "BOB"}) {
    for (const scripted::StoredMail& m : b.host.mail_for(user)) {
      EXPECT_LT(strnlen(m.header.topic, sizeof m.header.topic), sizeof m.header.topic);
      EXPECT_STREQ(m.header.recipient, user);
      EXPECT_LT(m.header.number, b.host.mail_counter() + 1);
      ASSERT_FALSE(m.text.empty());
      EXPECT_EQ(m.text.back(), '\r');
    }
  }
}

// ---- The table

class HostileInput : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(HostileInput, GetsItsAnswerOpensNothingOutsideAndLeavesEverythingWhole) {
  const Place& place = places()[std::get<0>(GetParam())];
  const Hostile& hostile = hostile_texts()[std::get<1>(GetParam())];
  Board b;
  for (const std::string& line : place.before) b.host.type(kAlice, line);
  b.host.output(kAlice);

  opened_paths::start();
  place.judge(b, hostile.text);
  const std::vector<std::string> opened = opened_paths::stop();

  EXPECT_EQ(opened_paths::outside(opened, b.host.data_dir()), std::vector<std::string>{});
  const std::string rest = b.host.output(kAlice);
  EXPECT_EQ(rest.find("[message"), std::string::npos) << rest;

  // The board still answers, after a hang-up wherever the place left the channel.
  EXPECT_TRUE(has(b.come_back(), msg(MSG_MAIN_PROMPT)));

  for (const char* file : {"TORVA.DAT", "ACCOUNTS.DAT", "MAIL.DB"}) {
    EXPECT_EQ(integrity(b.host.path(file)), "ok") << file;
  }
  expect_whole_forms(b.host.path("TORVA.DAT"), 3);
  expect_whole_mail(b);
}

INSTANTIATE_TEST_SUITE_P(
    Places, HostileInput,
    ::testing::Combine(::testing::Range<std::size_t>(0, places().size()),
                       ::testing::Range<std::size_t>(0, hostile_texts().size())),
    [](const ::testing::TestParamInfo<HostileInput::ParamType>& info) {
      return std::string(places()[std::get<0>(info.param)].name) + "_" +
             hostile_texts()[std::get<1>(info.param)].name;
    });

// The watch itself: it sees the files the host opens for the module (a distribution
// file) and those SQLite opens, and reports a file outside the data directory.
TEST(OpenedPaths, SeesTheOpensOfTheHostAndOfSqliteAndFlagsAnOutsideFile) {
  Board b;
  b.host.write_file("LISTS/TWO.DIS", "Key=\nCost=0\nBOB\n");
  b.type_all({"NOTE"});
  opened_paths::start();
  b.type_all({"D", "N", "TWO"});
  EXPECT_EQ(integrity(b.host.path("MAIL.DB")), "ok");
  std::FILE* outside = std::fopen("/etc/hostname", "r");
  if (outside != nullptr) std::fclose(outside);
  const std::vector<std::string> opened = opened_paths::stop();
  auto seen = [&](const std::string& tail) {
    return std::any_of(opened.begin(), opened.end(), [&](const std::string& p) {
      return p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0;
    });
  };
  EXPECT_TRUE(seen("/LISTS/TWO.DIS"));
  EXPECT_TRUE(seen("/MAIL.DB"));
  EXPECT_EQ(opened_paths::outside(opened, b.host.data_dir()), std::vector<std::string>{"/etc/hostname"});
}

// ---- Faults the table found

// A typed answer's byte 0x9B lost bit 7 in wrapping and reached the recipient as ESC
// (0xFF as DEL, 0x81..0x9F as the other control bytes); now each such byte is '?'. A
// marked CR (0x8D) is still a CR, and a marked TAB (0x89) a TAB.
TEST(WrapText, ABitSevenByteNeverBecomesAControlByteOtherThanCrOrTab) {
  std::string text;
  for (int byte = 0x80; byte <= 0xFF; ++byte) text.push_back(static_cast<char>(byte));
  text += "\r";
  std::string wrapped = text;
  wrap_text(wrapped.data(), 80);
  ASSERT_EQ(wrapped.size(), text.size());
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto before = static_cast<unsigned char>(text[i]);
    const auto after = static_cast<unsigned char>(wrapped[i]);
    SCOPED_TRACE(before);
    if (before == 0x8D || before == 0xA0) {   // a CR or a space: where a line may break
      EXPECT_TRUE(after == '\r' || after == ' ');
    } else if (before == 0x89) {
      EXPECT_EQ(after, '\t');
    } else {
      EXPECT_TRUE(after >= 0x20 && after < 0x7F) << int(after);
    }
  }
}

}  // namespace
