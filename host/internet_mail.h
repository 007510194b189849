// Internet mail: a user's confirmed address, forwarding of his board mail to it, the
// notices a failed copy leaves for him, and mail from outside stored in a mailbox.
//
// Guarantees:
//  - An address is confirmed only by the sysop tool or by the code mailed to it; nothing
//    but that code ever goes to an address that is not confirmed.
//  - A copy of a message is queued in the mail base in the same commit as the message
//    itself, only when its sender is a user of the board, its recipient forwards to a
//    confirmed address, internet mail is on (smtp_relay) and the hourly limits allow it
//    (mail_out_per_user, mail_out_per_board); a limit that bites is logged, and the
//    recipient finds a notice at his next login.
//  - The relay's thread (host/smtp_relay.cpp) hands queued copies over and removes each
//    one in the commit that follows the relay's acknowledgement.
//  - No value from a user or a message (topic, names, file names) reaches a header line
//    other than its own: line breaks and control characters are taken out first.
// Every call runs on the thread that owns the storage.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The host exports what this header declares (host/torva_host.map).
#pragma GCC visibility push(default)
namespace host {

// True for a plain internet address, local@domain, that may go in a header.
bool valid_mail_address(std::string_view address);

// The internet address of a board user: his user-ID with spaces as dots, @mail_domain.
std::string board_mail_address(std::string_view user_id);

struct MailAddress {
  std::string address;   // confirmed; "" when he has none
  bool forward = false;  // his mail is copied to it
};
MailAddress mail_address(std::string_view user_id);

enum class AddressRequest {
  kMailed,        // a code is queued to the address
  kNotAnAddress,  // address is not valid_mail_address
  kNoUser,
  kMailOff,       // the board sends no internet mail (smtp_relay is empty)
  kLimited,       // mail_out_per_user or mail_out_per_board of this hour is used up
  kFailed,        // the mail base could not store it (logged)
};
// A top-menu screen asks for an address: a new code is mailed to it (an earlier one is
// void), valid for a day and three tries. The confirmed address, if any, stays until the
// code is typed.
AddressRequest mail_address_request(std::string_view user_id, std::string_view address);

enum class AddressConfirm {
  kConfirmed,   // the address the code went to is his confirmed address now
  kWrongCode,   // tries are left
  kNoCode,      // none asked for, expired, or its tries used up (it is void now)
  kFailed,
};
AddressConfirm mail_address_confirm(std::string_view user_id, std::string_view code);

// The sysop's way: address confirmed at once; "" removes it (and forwarding with it).
bool set_mail_address(std::string_view user_id, std::string_view address);

enum class ForwardingSet { kSet, kNoAddress, kNoUser, kFailed };
ForwardingSet mail_forwarding(std::string_view user_id, bool on);

// What went wrong with his internet mail since he last asked (a copy given up, a copy not
// sent over a limit); taken from the mail base as they are returned. A login screen shows
// them.
std::vector<std::string> take_mail_notices(std::string_view user_id);

// One message from outside, as an MTA's pipe hands it, stored in the mailbox it is for.
// envelope_to is the recipient the MTA names ("" = the first of the message's own To
// addresses in mail_domain). The codes are those MTAs understand (sysexits).
enum class InboundResult : int {
  kStored = 0,
  kDataError = 65,   // malformed, or larger than mail_size_limit
  kNoUser = 67,      // not USERID@mail_domain of a user of the board
  kTryLater = 75,    // the board could not store it now
};
InboundResult deliver_inbound_mail(std::string_view message, std::string_view envelope_to, std::string* detail);

}  // namespace host
#pragma GCC visibility pop
