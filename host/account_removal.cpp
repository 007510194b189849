// Deleting an account as the host does it, for every owner (today the sysop tool).
//
// Guarantees:
//  - Every registered module's account-deleted routine (slot 8) runs first, while the
//    account is still stored; during the call host_current_account is the account about
//    to go (on the current channel, whose own account is put back afterwards), and the
//    record and message selections the routines made are dropped afterwards.
//  - Then the account goes with its password and keys, then the mail addressed to it
//    with its attachments, so a later user of the same user-ID never sees it.
//  - One audit line tells what went.
#include <cstring>
#include <string>

#include "host/host_core_internal.h"
#include "host/record_file_internal.h"
#include "host/storage.h"

namespace host {

bool remove_account(std::string_view user_id, std::size_t* mail_removed, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  AccountRecord account{};
  if (!read_account(user_id, &account)) return fail("there is no user " + std::string(user_id));
  // The slots run with the account on the current channel; what the channel held is put back.
  auto& c = core::core();
  const int16_t channel = c.current;
  const AccountRecord held = core::current_channel().account;
  for (const core::Module& m : c.modules) {
    if (m.registration.account_deleted == nullptr) continue;
    core::enter_channel(channel);
    core::current_channel().account = account;
    m.registration.account_deleted();
  }
  core::enter_channel(channel);
  core::current_channel().account = held;
  detail::clear_record_selection();

  const std::string id(account.user_id, strnlen(account.user_id, kUserIdSize));
  const std::vector<MailSummary> mail = list_mail(id);
  if (!delete_account(id)) return fail("cannot delete the account " + id);
  std::size_t removed = 0;
  for (const MailSummary& m : mail) removed += delete_mail(m.number) ? 1 : 0;
  detail::forget_mail_address(id);
  if (mail_removed) *mail_removed = removed;
  audit("account deleted", id + ", " + std::to_string(removed) + " of " + std::to_string(mail.size()) +
                               " messages to it removed");
  return true;
}

}  // namespace host
