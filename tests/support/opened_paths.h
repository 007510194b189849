// Watching which files the process opens: the test binary that links opened_paths.cpp
// defines fopen, open, openat (and their 64-bit names) and syscall (for openat2) in front
// of the C library, for the host library, SQLite and the module alike, and notes every
// path while a watch runs.
// A test proves with it that no outside text made the board open a file outside its data
// directory.
#pragma once

#include <string>
#include <vector>

namespace opened_paths {

void start();                       // forget earlier notes and note every open from now on
std::vector<std::string> stop();    // stop noting; the paths opened, made absolute

// The paths of `opened` outside `data_dir` that are not the system's own files (devices,
// /proc, /sys, time-zone data).
std::vector<std::string> outside(const std::vector<std::string>& opened, const std::string& data_dir);

}  // namespace opened_paths
