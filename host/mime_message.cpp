// Building and reading internet messages with GMime (host/mime_message.h).
#include "host/mime_message.h"

#include <gmime/gmime.h>
#include <libxml/HTMLparser.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "host/text_convert.h"

namespace host::mime {
namespace {

// GObject references released when they leave scope.
struct Unref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
// Holds the reference a GMime constructor hands to its caller. Pointers from getters such as
// g_mime_part_get_content are borrowed and stay raw: wrapping one here would drop a reference that
// its parent still owns.
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

// Copies the bytes out, because the array belongs to the memory stream and goes when the stream is
// released.
std::string stream_bytes(GMimeStream* stream) {
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// The text of an HTML part: block elements and <br> end a line, scripts and styles say
// nothing.
void html_text(xmlNode* node, std::string* out) {
  // Walks the siblings in this loop and goes down to children by recursion, so text comes out in
  // document order. A null node, as from a document without a root, adds nothing.
  for (; node != nullptr; node = node->next) {
    if (node->type == XML_TEXT_NODE && node->content) {
      *out += reinterpret_cast<const char*>(node->content);
      continue;
    }
    if (node->type != XML_ELEMENT_NODE) continue;
    const std::string name = reinterpret_cast<const char*>(node->name);
    if (name == "script" || name == "style" || name == "head") continue;
    html_text(node->children, out);
    // The line end follows the element's content, so nested blocks each add one:
    // <div><p>a</p></div> yields "a" and two line ends.
    static const char* const kBlocks[] = {"br", "p", "div", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6",
                                          "blockquote", "pre", "table", "ul", "ol"};
    for (const char* block : kBlocks) {
      if (name == block) {
        *out += '\n';
        break;
      }
    }
  }
}

std::string text_of_html(const std::string& html) {
  // read_part supplies HTML that is already UTF-8, whatever charset the part was sent in, so the
  // encoding is stated and not left to detection. NONET keeps the parser from fetching anything
  // over the network.
  htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                  HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  if (doc == nullptr) return {};
  std::string out;
  html_text(xmlDocGetRootElement(doc), &out);
  xmlFreeDoc(doc);
  return out;
}

// The decoded content of a part.
std::string part_bytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return {};
  Ref<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, out.get());
  return stream_bytes(out.get());
}

// Walks the part tree depth first and fills in as it goes. HTML is set aside in html, since a
// plain part may still follow; parse_message decides between them after the walk.
void read_part(GMimeObject* object, Incoming* in, std::string* html) {
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
      read_part(g_mime_multipart_get_part(multipart, i), in, html);
    return;
  }
  if (!GMIME_IS_PART(object)) return;   // an attached message counts for nothing
  GMimePart* part = GMIME_PART(object);
  const char* file_name = g_mime_part_get_filename(part);
  // A file name alone makes a part a file, so a named text part does not become the body. The
  // first file is kept; later ones are dropped here and do not fall through to the text handling.
  if (g_mime_part_is_attachment(part) || file_name != nullptr) {
    if (in->has_file) return;
    in->has_file = true;
    in->file_name = file_name ? file_name : "";
    in->file_bytes = part_bytes(part);
    return;
  }
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!GMIME_IS_TEXT_PART(object) || type == nullptr) return;
  char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(object));   // UTF-8
  if (text == nullptr) return;
  // The first non-empty text of each type wins; an empty part leaves the place open for a later
  // one.
  if (g_mime_content_type_is_type(type, "text", "plain") && in->text.empty()) in->text = text;
  else if (g_mime_content_type_is_type(type, "text", "html") && html->empty()) *html = text;
  // The text getter returns a fresh string that the caller must free, unlike the borrowed file
  // name above.
  g_free(text);
}

}  // namespace

void mime_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mime_init();
    xmlInitParser();
  });
}

// Makes a text fit for a single header line: a run of control characters becomes one space, or
// nothing at the start, so "a\r\nb" gives "a b" and a line break cannot begin another header.
std::string header_value(std::string_view text, std::size_t max) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool blank = u < 0x20 || u == 0x7F;
    if (blank) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.size() > max) {
    // Steps back over UTF-8 continuation bytes so the cut does not split a character. With max 4,
    // "abcé" is 5 bytes; out[4] is a continuation byte, out[3] is the lead byte, so "abc" remains.
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

std::string utf8_from_board(std::string_view text) { return convert_text("UTF-8", "IBM437", text, '?'); }
std::string board_from_utf8(std::string_view text) { return convert_text("IBM437", "UTF-8", text, '?'); }

// Message, multipart and part each take their own reference to what is put into them, so the local
// Refs can go at the end of their scope while the tree stays whole.
std::string build_message(const Outgoing& m) {
  mime_init();
  Ref<GMimeMessage> message(g_mime_message_new(TRUE));
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, header_value(m.from_name).c_str(),
                             header_value(m.from_address).c_str());
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, nullptr, header_value(m.to_address).c_str());
  g_mime_message_set_subject(message.get(), header_value(m.subject).c_str(), "utf-8");
  g_mime_message_set_message_id(message.get(), header_value(m.message_id).c_str());
  GDateTime* date = g_date_time_new_from_unix_utc(m.date);
  g_mime_message_set_date(message.get(), date);
  g_date_time_unref(date);

  Ref<GMimeTextPart> text(g_mime_text_part_new_with_subtype("plain"));
  g_mime_text_part_set_charset(text.get(), "utf-8");
  // The body goes in unconverted, so m.text must already be UTF-8 to match the declared charset.
  g_mime_text_part_set_text(text.get(), m.text.c_str());
  g_mime_part_set_content_encoding(GMIME_PART(text.get()), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  if (!m.has_file) {
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(text.get()));
  } else {
    Ref<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
    Ref<GMimePart> file(g_mime_part_new_with_type("application", "octet-stream"));
    Ref<GMimeStream> bytes(g_mime_stream_mem_new_with_buffer(m.file_bytes.data(), m.file_bytes.size()));
    // DEFAULT marks these bytes as not yet encoded; the base64 set on the part below is applied
    // when the message is written.
    Ref<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(bytes.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(file.get(), content.get());
    g_mime_object_set_disposition(GMIME_OBJECT(file.get()), GMIME_DISPOSITION_ATTACHMENT);
    g_mime_part_set_filename(file.get(), header_value(m.file_name).c_str());
    g_mime_part_set_content_encoding(file.get(), GMIME_CONTENT_ENCODING_BASE64);
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(file.get()));
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
  }
  GMimeFormatOptions* format = g_mime_format_options_new();
  // Internet mail requires CRLF line ends.
  g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
  Ref<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), format, out.get());
  g_mime_format_options_free(format);
  return stream_bytes(out.get());
}

// On false, why holds the reason and in is left empty, as both refusals come before the first
// field is filled. Missing recipients, subject or body are accepted and leave their fields empty.
bool parse_message(std::string_view bytes, Incoming* in, std::string* why) {
  mime_init();
  *in = Incoming{};
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) {
    *why = "not an internet message";
    return false;
  }
  InternetAddressList* from = g_mime_message_get_from(message.get());
  InternetAddress* first = from && internet_address_list_length(from) > 0 ? internet_address_list_get_address(from, 0) : nullptr;
  // Only the first From entry counts, and an address group there is refused because it has no
  // address of its own.
  if (first == nullptr || !INTERNET_ADDRESS_IS_MAILBOX(first)) {
    *why = "no From address";
    return false;
  }
  in->from = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first));
  InternetAddressList* to = g_mime_message_get_to(message.get());
  for (int i = 0; to && i < internet_address_list_length(to); ++i) {
    InternetAddress* a = internet_address_list_get_address(to, i);
    // Groups are skipped, not expanded; the mailboxes are joined with ", ".
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    if (!in->to.empty()) in->to += ", ";
    in->to += internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
  }
  const char* subject = g_mime_message_get_subject(message.get());
  in->subject = subject ? subject : "";
  std::string html;
  if (GMimeObject* body = g_mime_message_get_mime_part(message.get())) read_part(body, in, &html);
  // HTML is the fallback, used only when no plain part had text, whichever came first in the
  // message.
  if (in->text.empty() && !html.empty()) in->text = text_of_html(html);
  return true;
}

}  // namespace host::mime
