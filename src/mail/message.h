#pragma once
// What a fetched message holds for the library: its attachments (names decoded from any of
// the header encodings mail programs use, GBK and GB18030 included), the links in its text,
// and what identifies it to the user.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace ivbk::mail {

struct Attachment {
  std::string name;     // as sent, decoded; may be empty or unsafe as a file name
  std::string content;  // decoded bytes
};

struct MailMessage {
  std::string subject;
  std::string from;
  std::optional<std::time_t> date;  // the Date header
  std::vector<Attachment> attachments;
  std::vector<std::string> links;   // http(s) links of the text parts, first seen first
  bool mentionsInvoice = false;     // "发票" in the subject or the text
};

Result<MailMessage> parseMessage(std::string_view raw);

// A header's text with its encoded words decoded (GBK and GB18030 included), as in a message.
std::string decodeHeaderText(std::string_view raw);

// The http(s) links in a text, in order, each once ("&amp;" of HTML undone).
std::vector<std::string> findLinks(std::string_view text);

}  // namespace ivbk::mail
