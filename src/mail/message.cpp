/*
 * Turns a raw message into a MailMessage using GMime. parseMessage parses the message with parser
 * options shared with decodeHeaderText, so a header decodes the same way alone or inside a
 * message. It reads subject, sender and date from the headers, then walks every MIME part. Inline
 * text is gathered into one string, after the subject, and attachments are collected with their
 * decoded bytes. That string is then scanned by findLinks and searched for "发票". initOnce must run
 * before any GMime call, and each public function calls it itself.
 */
#include "mail/message.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <gmime/gmime.h>

namespace ivbk::mail {

namespace {

// Holds a GObject reference and drops it with g_object_unref. A null pointer is skipped, so an
// empty GPtr can be destroyed.
template <typename T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GFreeDeleter {
  void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

// g_mime_init runs once per process, even when several threads parse at the same moment.
void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

GMimeParserOptions* parserOptions() {
  // Built once and never changed: the options are shared by every parse.
  static GMimeParserOptions* options = [] {
    GMimeParserOptions* o = g_mime_parser_options_new();
    // Mail from Chinese senders often carries raw GBK bytes in its headers.
    const char* charsets[] = {"UTF-8", "GB18030", nullptr};
    // The list must end with nullptr. UTF-8 is tried before GB18030, which also covers GBK bytes.
    g_mime_parser_options_set_fallback_charsets(o, charsets);
    // Loose mode decodes encoded words and parameters that do not strictly follow the RFCs,
    // instead of leaving them as raw text.
    g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    return o;
  }();
  return options;
}

// Writes the part's content through its data wrapper into a memory stream, which undoes the
// transfer encoding, and copies the bytes out. A part without content gives an empty string.
std::string decodedContent(GMimePart* part) {
  GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
  if (!wrapper) return {};
  GPtr<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(wrapper, out.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// A link in mail text stops at control characters, space, any non-ASCII byte (so it ends before a
// following Chinese word), quotes, angle brackets and closing brackets.
bool endsLink(unsigned char c) {
  return c <= ' ' || c >= 0x80 || c == '"' || c == '\'' || c == '<' || c == '>' || c == ')' || c == ']' || c == '`';
}

}  // namespace

std::vector<std::string> findLinks(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t http = text.find("http", pos);
    if (http == std::string_view::npos) break;
    const std::string_view rest = text.substr(http);
    const size_t schemeLen = rest.starts_with("https://") ? 8 : rest.starts_with("http://") ? 7 : 0;
    if (schemeLen == 0) {
      // A bare "http" that starts no scheme: skip its four letters and search on.
      pos = http + 4;
      continue;
    }
    size_t end = http + schemeLen;
    while (end < text.size() && !endsLink(static_cast<unsigned char>(text[end]))) ++end;
    std::string link(text.substr(http, end - http));
    for (size_t amp; (amp = link.find("&amp;")) != std::string::npos;) link.replace(amp, 5, "&");
    while (!link.empty() && (link.back() == '.' || link.back() == ',' || link.back() == ';')) link.pop_back();
    if (link.size() > schemeLen && std::find(out.begin(), out.end(), link) == out.end()) out.push_back(link);
    pos = end;
  }
  return out;
}

std::string decodeHeaderText(std::string_view raw) {
  initOnce();
  // A failed decode gives null, and then the raw text is returned unchanged.
  GText text(g_mime_utils_header_decode_text(parserOptions(), std::string(raw).c_str()));
  return text ? std::string(text.get()) : std::string(raw);
}

Result<MailMessage> parseMessage(std::string_view raw) {
  initOnce();
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), parserOptions()));
  if (!message) return fail("邮件格式无法识别");

  MailMessage out;
  if (const char* subject = g_mime_message_get_subject(message.get())) out.subject = subject;
  if (InternetAddressList* from = g_mime_message_get_from(message.get())) {
    GText text(internet_address_list_to_string(from, nullptr, FALSE));
    if (text) out.from = text.get();
  }
  if (GDateTime* date = g_mime_message_get_date(message.get())) out.date = g_date_time_to_unix(date);

  // The subject comes first, so a link or the word 发票 in the subject counts like one in the body.
  std::string text = out.subject;
  GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message.get()));
  for (bool more = g_mime_part_iter_is_valid(iter); more; more = g_mime_part_iter_next(iter)) {
    GMimeObject* current = g_mime_part_iter_get_current(iter);
    if (!GMIME_IS_PART(current)) continue;
    GMimePart* part = GMIME_PART(current);
    const char* filename = g_mime_part_get_filename(part);
    // A part with a file name counts as an attachment even when its disposition is inline.
    const bool attachment = filename || g_mime_part_is_attachment(part);
    // A picture the HTML text shows by its Content-ID (the platform's logo, a banner) is part
    // of the text, not an attached invoice, unless the sender marked it as an attachment.
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(current);
    if (g_mime_object_get_content_id(current) &&
        g_mime_content_type_is_type(g_mime_object_get_content_type(current), "image", "*") &&
        !(disposition && g_mime_content_disposition_is_attachment(disposition))) {
      continue;
    }
    // Each inline text part, plain or HTML, is added on its own line. A text part with a file name
    // is kept as an attachment instead.
    if (!attachment && GMIME_IS_TEXT_PART(current)) {
      GText body(g_mime_text_part_get_text(GMIME_TEXT_PART(current)));
      if (body) {
        text += "\n";
        text += body.get();
      }
      continue;
    }
    if (attachment) out.attachments.push_back({filename ? filename : "", decodedContent(part)});
  }
  g_mime_part_iter_free(iter);

  out.links = findLinks(text);
  out.mentionsInvoice = text.find("发票") != std::string::npos;
  return out;
}

}  // namespace ivbk::mail
