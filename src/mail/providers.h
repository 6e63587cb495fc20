#pragma once
// The IMAP servers of the common mail providers, so that an address alone fills in the rest.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ivbk::mail {

struct Provider {
  std::string_view name;    // shown to the user
  std::string_view domain;  // the address's domain; empty for a company mail service
  std::string_view host;
  int port = 993;
  // The provider wants an authorisation code made in its web mail, not the login password.
  bool needsAuthCode = false;
};

std::span<const Provider> providers();
// The provider of an address by its domain (letter case ignored); none for other domains.
std::optional<Provider> providerFor(std::string_view address);

}  // namespace ivbk::mail
