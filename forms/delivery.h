// Mail delivery of a prepared text, with its attachment file.
#pragma once

#include <cstdint>

#include "forms/module.h"

void deliver_form_mail(const char* recipient, ChannelFormState* state, const char* topic,
                       const char* default_file);
void create_attachment(MailHeader* header, ChannelFormState* state, const char* default_file);
// source is a default file: it opens only inside the files folder FILES/.
int16_t copy_file_with_progress(const char* source, const char* destination);
// 1 when the host took the message of the last deliver_form_mail, 0 when it refused it (the
// recipient's account is gone, the mail base failed; its attachment file is then removed).
// Valid right after the call, before the dialogue stops again.
int16_t last_mail_delivered();
