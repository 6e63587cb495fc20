/*
 * Maps an address's domain to a known IMAP server from a fixed table. Company services have an
 * empty domain, so providers lists them but providerFor never matches them.
 */
#include "mail/providers.h"

#include <array>

#include "common/text.h"

namespace ivbk::mail {

namespace {

constexpr std::array kProviders = {
    Provider{"QQ 邮箱", "qq.com", "imap.qq.com", 993, true},
    Provider{"QQ 邮箱", "foxmail.com", "imap.qq.com", 993, true},
    Provider{"网易 163 邮箱", "163.com", "imap.163.com", 993, true},
    Provider{"网易 126 邮箱", "126.com", "imap.126.com", 993, true},
    Provider{"网易 yeah 邮箱", "yeah.net", "imap.yeah.net", 993, true},
    Provider{"Outlook", "outlook.com", "outlook.office365.com", 993, false},
    Provider{"Outlook", "hotmail.com", "outlook.office365.com", 993, false},
    Provider{"Outlook", "live.com", "outlook.office365.com", 993, false},
    Provider{"阿里邮箱", "aliyun.com", "imap.aliyun.com", 993, false},
    // Company mail services serve many domains; the user picks them by name.
    Provider{"腾讯企业邮箱", "", "imap.exmail.qq.com", 993, true},
    Provider{"Exchange Online", "", "outlook.office365.com", 993, false},
    Provider{"阿里企业邮箱", "", "imap.qiye.aliyun.com", 993, false},
};

}  // namespace

std::span<const Provider> providers() { return kProviders; }

std::optional<Provider> providerFor(std::string_view address) {
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string domain = toLowerAscii(trim(address.substr(at + 1)));
  for (const Provider& p : kProviders) {
    // The empty-domain check stops an address ending in '@' from matching a company row.
    if (!p.domain.empty() && p.domain == domain) return p;
  }
  return std::nullopt;
}

}  // namespace ivbk::mail
