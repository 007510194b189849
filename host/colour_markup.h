// Colour and attribute markup for the board's texts: the message source (TORVA.MSG) and
// the board's own texts mark words with tokens such as {key}F{/}, which become ANSI SGR
// sequences for a terminal that takes them and vanish for any other.
//
// Tokens: {bold} {underline} {reverse}; the colours {black} {red} {green} {yellow} {blue}
// {magenta} {cyan} {white}; the roles {key} (a key to type), {prompt}, {error} and {title};
// {/} back to plain text. {{ is a literal "{". Tokens add up until {/}.
//
// Guarantees:
//  - Only the texts given here are read as markup: an argument or a user's data printed
//    into a text is never interpreted (escape_markup doubles its "{" where data is joined
//    into a marked text).
//  - Rendering never fails: a "{" that does not open a known token is printed as it is.
//    check_markup (used when the message source is compiled) names an unknown token.
//  - The only escape bytes rendering ever makes are "ESC [ digits/; m".
#pragma once

#include <string>
#include <string_view>

// The host exports what this header declares (host/torva_host.map).
#pragma GCC visibility push(default)
namespace host {

// marked with its tokens made SGR sequences (colour) or removed (no colour), appended to out.
void append_markup(std::string& out, std::string_view marked, bool colour);
std::string render_markup(std::string_view marked, bool colour);

// data with every "{" doubled, so that joined into a marked text it prints as it is.
std::string escape_markup(std::string_view data);

// False with a reason when text holds a token-shaped "{word}" that is no known token.
bool check_markup(std::string_view text, std::string* error);

// The sequence that ends every attribute ("" without colour).
inline constexpr std::string_view kPlainSgr = "\x1b[0m";

}  // namespace host
#pragma GCC visibility pop
