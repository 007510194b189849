// Uploads: host_begin_upload records the module's request; after the module's routine
// has returned the host starts the transfer: event 5 (the module names the file in
// host_upload_path), then a capture of text lines into that file, or the owner's own
// transfer through the upload hook.
//
// Guarantees:
//  - Events run with the channel current, outside the module's dialogue.
//  - A whole file gets event 6 and then event 8; a cancelled or failed one gets event 8
//    only, and its partial file is removed.
//  - A whole file is on disk, with its name, before event 6 (on a durable board).
//  - Each captured line ends with CR LF in the file. A line holding only "." ends the
//    capture; "/ABORT" cancels it. A capture may hold at most kCaptureLimit bytes.
//  - While the upload holds the channel its module-state is 0; event 8 puts it back.
//  - Every upload that was asked for ends in one audit line: received with its size, or
//    refused with the reason.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/host_core_internal.h"
#include "host/storage.h"

namespace host::core {

namespace {

constexpr std::size_t kCaptureLimit = 4u << 20;

void event(int16_t channel, int16_t (*routine)(int16_t), int16_t code) {
  if (routine == nullptr) return;
  enter_channel(channel);
  routine(code);
}

// The transfer is over: the audit line, events, output, the channel given back. A whole
// file has no reason; any other has the reason it was refused.
void conclude(int16_t channel, bool whole, std::string_view reason) {
  Channel& ch = *channel_ptr(channel);
  enter_channel(channel);
  const std::string shown = ch.upload_path;
  if (whole) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(resolve_data_path(shown), ec);
    audit_on_channel("upload received", shown + ", " + (ec ? std::string("size unknown") : std::to_string(size) + " bytes"));
  } else {
    audit_on_channel("upload refused", (shown.empty() ? std::string("(no file name)") : shown) + ": " + std::string(reason));
  }
  auto routine = ch.upload_event;
  ch.upload_event = nullptr;
  if (whole) event(channel, routine, kUploadReceived);
  event(channel, routine, kUploadOver);
  flush_output(channel);
}

bool is_abort(std::string_view line) {
  if (line.size() != 6) return false;
  for (std::size_t i = 0; i < 6; ++i) {
    if (std::toupper(static_cast<unsigned char>(line[i])) != "/ABORT"[i]) return false;
  }
  return true;
}

}  // namespace

void start_requested_upload(int16_t channel) {
  Channel& ch = *channel_ptr(channel);
  std::unique_ptr<UploadRequest> request = std::move(ch.upload_request);
  if (!request) return;
  ch.upload_event = request->event;
  std::memset(ch.upload_path, 0, sizeof ch.upload_path);
  event(channel, ch.upload_event, kUploadStarting);
  ch.upload_path[sizeof ch.upload_path - 1] = '\0';
  const std::string shown = ch.upload_path;
  const std::string path = shown.empty() ? std::string() : resolve_caller_path(shown);
  if (path.empty()) {
    print_host_text(ch, "The file cannot be received here.\r");
    conclude(channel, false, "no usable file name");
    return;
  }
  ch.state.module_state = 0;
  Core& c = core();
  if (c.upload_hook && c.upload_hook(channel, path)) {
    ch.external_upload = true;
    return;
  }
  auto upload = std::make_unique<Upload>();
  upload->path = path;
  upload->file = open_file_for_writing(path, "wb");   // on disk when closed whole
  if (upload->file == nullptr) {
    const std::string why = std::string("the file cannot be created: ") + std::strerror(errno);
    print_host_text(ch, "The file cannot be received now.\r");
    conclude(channel, false, why);
    return;
  }
  print_host_text(ch, "Send " + request->what + " as text now: type its lines.\r"
                          "A line holding only \".\" finishes, /ABORT cancels.\r");
  ch.upload = std::move(upload);
}

void upload_line(int16_t channel, std::string_view line) {
  Channel& ch = *channel_ptr(channel);
  Upload& u = *ch.upload;
  if (is_abort(line)) {
    std::fclose(u.file);
    std::remove(u.path.c_str());
    ch.upload.reset();
    print_host_text(ch, "Upload cancelled.\r");
    conclude(channel, false, "cancelled by the caller");
    return;
  }
  if (line == ".") {
    const bool whole = std::fclose(u.file) == 0;
    if (!whole) std::remove(u.path.c_str());
    print_host_text(ch, whole ? "Upload complete: " + std::to_string(u.bytes) + " bytes received.\r"
                              : std::string("The file could not be written; upload failed.\r"));
    ch.upload.reset();
    conclude(channel, whole, "the file could not be written");
    return;
  }
  const bool fits = u.bytes + line.size() + 2 <= kCaptureLimit;
  const bool written = fits && std::fwrite(line.data(), 1, line.size(), u.file) == line.size() &&
                       std::fwrite("\r\n", 1, 2, u.file) == 2;
  if (!written) {
    std::fclose(u.file);
    std::remove(u.path.c_str());
    ch.upload.reset();
    print_host_text(ch, fits ? "The file could not be written; upload failed.\r"
                             : "The file is too large to be received as text; upload failed.\r");
    conclude(channel, false, fits ? std::string("the file could not be written")
                                  : "larger than the text capture limit of " + std::to_string(kCaptureLimit) + " bytes");
    return;
  }
  u.bytes += line.size() + 2;
}

void end_upload(int16_t channel) {
  Channel* ch = channel_ptr(channel);
  if (ch == nullptr) return;
  if (ch->upload || ch->external_upload) {
    enter_channel(channel);
    audit_on_channel("upload refused", std::string(ch->upload_path) + ": the caller hung up");
  }
  if (ch->upload) {
    std::fclose(ch->upload->file);
    std::remove(ch->upload->path.c_str());
    ch->upload.reset();
  }
  ch->upload_request.reset();
  ch->external_upload = false;
  ch->upload_event = nullptr;
}

}  // namespace host::core

int16_t host_begin_upload(const char* what, const char* help, int16_t (*event)(int16_t code)) {
  host::core::Channel& ch = host::core::current_channel();
  if (!ch.in_use || event == nullptr || ch.upload || ch.external_upload) return 0;
  auto request = std::make_unique<host::core::UploadRequest>();
  request->what = what != nullptr ? what : "the file";
  request->help = help != nullptr ? help : "";
  request->event = event;
  ch.upload_request = std::move(request);
  return 1;
}

char* host_upload_path() { return host::core::current_channel().upload_path; }

namespace host {

void set_upload_hook(UploadHook hook) { core::core().upload_hook = std::move(hook); }

void upload_finished(int16_t channel, bool whole) {
  core::Channel* ch = core::channel_ptr(channel);
  if (ch == nullptr || !ch->external_upload) return;
  ch->external_upload = false;
  core::conclude(channel, whole, "the transfer did not complete");
}

}  // namespace host
