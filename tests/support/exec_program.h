// Test and benchmark support: the last step of a forked child that runs a program.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace e2e {

// Replaces the child with argv[0] run with argv: the path as given, or looked up on PATH
// when search_path is set. A program that cannot be run ends the child with status 127.
[[noreturn]] inline void exec_program(const std::vector<std::string>& argv, bool search_path = false) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (search_path) execvp(args[0], args.data());
  else execv(args[0], args.data());
  _exit(127);
}

}  // namespace e2e
