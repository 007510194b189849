// The terminal page and the scripts it loads, built into the program, so the board
// serves exactly the files it was built with and needs nothing at run time.
#pragma once

#include <string_view>

namespace server {

struct WebAsset {
  std::string_view path;    // "/index.html"
  std::string_view type;    // its Content-Type
  std::string_view body;
};

// The asset served at path, or nullptr.
const WebAsset* find_web_asset(std::string_view path);

}  // namespace server
