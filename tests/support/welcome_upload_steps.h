// End-to-end support: the form WELCOME sent to SYSOP with a file, step by step, for any
// test client with line() and expect() (TelnetClient, SshClient), with the test message
// source in which every module message prints as "<N|args>".
#pragma once

namespace e2e {

// From the top menu up to the point where the host's upload asks how the file comes.
template <class Client>
void send_welcome_with_upload(Client& c) {
  c.line("F WELCOME");
  c.expect("<34>");
  c.line("W");
  c.expect("<38>");
  c.line("SYSOP");
  c.expect("<74>");
  c.line("Greetings");
  c.expect("<73>");
  c.line("Y");
  c.expect("A ASCII text, Z ZMODEM, X cancel: ");
}

// After the file: the rest of the form's questions, up to "sent to SYSOP".
template <class Client>
void finish_welcome(Client& c) {
  c.expect("<75>");
  c.line("N");
  c.expect("<42|MEETINGDAY>");
  c.line("Friday");
  c.expect("<47|SYSOP>");
}

}  // namespace e2e
