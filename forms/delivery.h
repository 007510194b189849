// Mail delivery of a prepared text, with its attachment file.
#pragma once

#include <cstdint>

#include "forms/module.h"

void deliver_form_mail(const char* recipient, ChannelFormState* state, const char* topic,
                       const char* default_file);
void create_attachment(MailHeader* header, ChannelFormState* state, const char* default_file);
int16_t copy_file_with_progress(const char* source, const char* destination);
