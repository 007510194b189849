/*
 * Finds a built-in web file by its URL path, in a fixed table that ties each path to a content
 * type and a view of bytes linked into the program.
 */
#include "server/web/web_assets.h"

#include <array>

// Declared as arrays, so the bare name is the address of the symbol; extern "C" keeps that name
// unmangled for the linker.
#define TORVA_WEB_ASSET(name) extern "C" const char name##_start[], name##_end[];
TORVA_WEB_ASSET(torva_web_index_html)
TORVA_WEB_ASSET(torva_web_terminal_js)
TORVA_WEB_ASSET(torva_web_terminal_css)
TORVA_WEB_ASSET(torva_web_xterm_js)
TORVA_WEB_ASSET(torva_web_xterm_css)
TORVA_WEB_ASSET(torva_web_addon_fit_js)
TORVA_WEB_ASSET(torva_web_addon_web_links_js)
#undef TORVA_WEB_ASSET

namespace server {

namespace {

// The end symbol marks one past the last byte, so the difference is the length; nothing is copied.
std::string_view bytes(const char* start, const char* end) {
  return std::string_view(start, static_cast<std::size_t>(end - start));
}

}  // namespace

const WebAsset* find_web_asset(std::string_view path) {
  // Static, because callers keep the returned pointer's views across later writes. Types must stay
  // string literals: serve_get passes type.data() as a C string.
  static const std::array<WebAsset, 7> assets = {{
      {"/index.html", "text/html; charset=utf-8", bytes(torva_web_index_html_start, torva_web_index_html_end)},
      {"/terminal.js", "text/javascript; charset=utf-8", bytes(torva_web_terminal_js_start, torva_web_terminal_js_end)},
      {"/terminal.css", "text/css; charset=utf-8", bytes(torva_web_terminal_css_start, torva_web_terminal_css_end)},
      {"/xterm.js", "text/javascript; charset=utf-8", bytes(torva_web_xterm_js_start, torva_web_xterm_js_end)},
      {"/xterm.css", "text/css; charset=utf-8", bytes(torva_web_xterm_css_start, torva_web_xterm_css_end)},
      {"/addon-fit.js", "text/javascript; charset=utf-8", bytes(torva_web_addon_fit_js_start, torva_web_addon_fit_js_end)},
      {"/addon-web-links.js", "text/javascript; charset=utf-8",
       bytes(torva_web_addon_web_links_js_start, torva_web_addon_web_links_js_end)},
  }};
  for (const auto& asset : assets) {
    // The match is exact, case included; serve_get maps "/" to "/index.html" beforehand.
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace server
