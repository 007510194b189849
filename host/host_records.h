// Records shared between the host and the modules it loads.
//
// Every record here has a fixed byte layout that modules and stored files rely on.
// Multi-byte integers are little-endian (asserted below); texts are NUL-terminated
// byte strings inside their fields. Each offset is checked with static_assert, so a
// layout change fails the build instead of corrupting a stored record.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

static_assert(std::endian::native == std::endian::little, "record layouts are little-endian");

// Per-channel user state the host keeps; modules read the class and flags words and
// write the module-state word.
//   0 class word | 2..5 reserved | 6 module-state word | 8..19 reserved | 20 flags word | 22..23 reserved
struct UserState {
  uint16_t user_class;    // 6 = a logged-in user; the host never enters a module for another class
  uint16_t reserved_2;
  uint16_t reserved_4;
  int16_t module_state;   // number of the module that gets the channel's lines; 0 = the host's own menus
  uint8_t reserved_8[12];
  uint16_t flags;         // kFlag* bits below
  uint16_t reserved_22;
};
static_assert(std::is_trivially_copyable_v<UserState>);
static_assert(sizeof(UserState) == 24);
static_assert(offsetof(UserState, user_class) == 0);
static_assert(offsetof(UserState, module_state) == 6);
static_assert(offsetof(UserState, flags) == 20);

inline constexpr uint16_t kUserClassLoggedIn = 6;

// Flags word bits.
inline constexpr uint16_t kFlagLoggingIn = 0x0001;  // user is logging in or registering: no global commands
inline constexpr uint16_t kFlagReprompt = 0x0002;   // a global command took the last line: prompt again
inline constexpr uint16_t kFlagInterrupt = 0x8000;  // the user interrupted: drop pending input

// The host's record of one user account (key 0 = user-ID), 338 bytes. Only the
// fields below are defined; every other byte is reserved and kept zero.
//   0 user-ID[30] | 30..39 reserved | 40 real name[30] | 70,100,130,160 address lines[30]
//   190 phone[19] | 209 screen width (u8) | 210 screen height (u8) | 211 terminal options (u8)
//   212..213 reserved | 214 creation date (u16)
//   216 date of last use (u16) | 218..255 reserved | 256 class[20] | 276 days left (i16)
//   278..279 reserved | 280 credits (i32) | 284 total credits (i32) | 288 total paid (i32)
//   292 birthday[46]
#pragma pack(push, 1)
struct AccountRecord {
  char user_id[30];
  uint8_t reserved_30[10];
  char real_name[30];
  char address1[30];
  char address2[30];
  char address3[30];
  char address4[30];
  char phone[19];
  uint8_t screen_width;
  uint8_t screen_height;        // lines per page; 0 = the terminal's (see kTerminalHeightSet)
  uint8_t terminal_options;     // kTerminal* bits below
  uint8_t reserved_212[2];
  uint16_t creation_date;
  uint16_t last_use_date;
  uint8_t reserved_218[38];
  char class_name[20];
  int16_t days_left;
  uint8_t reserved_278[2];
  int32_t credits;
  int32_t total_credits;
  int32_t total_paid;
  char birthday[46];
};
#pragma pack(pop)
static_assert(std::is_trivially_copyable_v<AccountRecord>);
static_assert(sizeof(AccountRecord) == 338);
static_assert(offsetof(AccountRecord, user_id) == 0);
static_assert(offsetof(AccountRecord, real_name) == 40);
static_assert(offsetof(AccountRecord, address1) == 70);
static_assert(offsetof(AccountRecord, address2) == 100);
static_assert(offsetof(AccountRecord, address3) == 130);
static_assert(offsetof(AccountRecord, address4) == 160);
static_assert(offsetof(AccountRecord, phone) == 190);
static_assert(offsetof(AccountRecord, screen_width) == 209);
static_assert(offsetof(AccountRecord, screen_height) == 210);
static_assert(offsetof(AccountRecord, terminal_options) == 211);
static_assert(offsetof(AccountRecord, creation_date) == 214);
static_assert(offsetof(AccountRecord, last_use_date) == 216);
static_assert(offsetof(AccountRecord, class_name) == 256);
static_assert(offsetof(AccountRecord, days_left) == 276);
static_assert(offsetof(AccountRecord, credits) == 280);
static_assert(offsetof(AccountRecord, total_credits) == 284);
static_assert(offsetof(AccountRecord, total_paid) == 288);
static_assert(offsetof(AccountRecord, birthday) == 292);

// Terminal option bits of an account (the board's, not the module's).
inline constexpr uint8_t kTerminalHeightSet = 0x01;   // screen_height was chosen: 0 there = no pause
inline constexpr uint8_t kTerminalColourOn = 0x02;    // colour always
inline constexpr uint8_t kTerminalColourOff = 0x04;   // colour never (neither bit: by terminal type)
inline constexpr uint8_t kTerminalWidthSet = 0x08;    // the board's screens keep screen_width, not the terminal's

inline constexpr std::size_t kUserIdSize = 30;  // a user-ID has at most 29 characters

// What the interactive user lookup found: the user-ID text at byte 16.
struct FoundUser {
  uint8_t reserved_0[16];
  char user_id[30];
};
static_assert(offsetof(FoundUser, user_id) == 16);

// The block handed to host_write_mail: this header immediately followed by the text.
//   0 number (i32) | 4 recipient[30] | 34 sender[30] | 64 recipient again[30] | 94 topic[51]
//   145 empty text[57] | 202 date (u16) | 204 time (u16) | 206 zero word | 208 flags (u16)
//   210 reserved[5] | 215 text, NUL-terminated, then one more zero byte
#pragma pack(push, 1)
struct MailHeader {
  int32_t number;
  char recipient[30];
  char sender[30];
  char recipient2[30];
  char topic[51];
  char empty[57];
  uint16_t date;
  uint16_t time;
  uint16_t zero_word;
  uint16_t flags;
  uint8_t reserved[5];
};
#pragma pack(pop)
static_assert(std::is_trivially_copyable_v<MailHeader>);
static_assert(sizeof(MailHeader) == 215);
static_assert(offsetof(MailHeader, number) == 0);
static_assert(offsetof(MailHeader, recipient) == 4);
static_assert(offsetof(MailHeader, sender) == 34);
static_assert(offsetof(MailHeader, recipient2) == 64);
static_assert(offsetof(MailHeader, topic) == 94);
static_assert(offsetof(MailHeader, empty) == 145);
static_assert(offsetof(MailHeader, date) == 202);
static_assert(offsetof(MailHeader, time) == 204);
static_assert(offsetof(MailHeader, zero_word) == 206);
static_assert(offsetof(MailHeader, flags) == 208);
// The most characters a message's topic holds: its field less the terminator. Whoever
// writes mail (the forms module, the board's mail reader) cuts a topic to it.
inline constexpr std::size_t kTopicLength = sizeof(MailHeader::topic) - 1;

// Mail header flag bits.
inline constexpr uint16_t kMailAttachment = 0xC0;  // EMAIL\<number>.ATT belongs to the message
inline constexpr uint16_t kMailReference = 0x20;   // ... and it holds an AttachmentReference
inline constexpr uint16_t kMailFlag10 = 0x10;      // the sender asked for a receipt

// An attachment that names a file instead of copying it: exactly 63 bytes, the name
// followed by zero bytes (no terminator when the name has 63 characters).
inline constexpr std::size_t kAttachmentReferenceSize = 63;

// The module's registration with the host: a 25-byte display name (zero bytes after a
// shorter one; a name of 25 characters fills it with no terminator), then nine slots.
struct ModuleRegistration {
  char description[25];
  int16_t (*channel_reset)();   // 1: called at every login on a channel
  int16_t (*input)();           // 2: a line for a channel inside the module
  void (*status)();             // 3: a status for a channel inside the module
  void (*slot4)();              // 4: unused
  void (*slot5)();              // 5: unused
  void (*hangup)();             // 6: the channel hung up (host_channel is it)
  void (*daily)();              // 7: the host's daily clean-up
  void (*account_deleted)();    // 8: an account is about to be deleted
  void (*shutdown)();           // 9: the host stops
};
