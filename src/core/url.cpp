#include "core/url.hpp"

#include "base/text.hpp"

namespace telvo::core {

namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Characters allowed unescaped in a host besides letters and digits.
bool hostChar(char c) {
  return isAlpha(c) || isDigit(c) ||
         std::string_view("-._~!$&'()*+,;=:[]<>\"%").find(c) != std::string_view::npos ||
         static_cast<unsigned char>(c) >= 0x80;
}

base::MaybeError checkHost(std::string_view host, std::string_view whole) {
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos)
      return base::Error("parse " + base::quote(whole) + ": missing ']' in host");
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':')
        return base::Error("parse " + base::quote(whole) + ": invalid port " + base::quote(rest) +
                           " after host");
      for (char c : rest.substr(1))
        if (!isDigit(c))
          return base::Error("parse " + base::quote(whole) + ": invalid port " + base::quote(rest) +
                             " after host");
    }
    return std::nullopt;
  }
  auto colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view port = host.substr(colon);
    for (char c : port.substr(1))
      if (!isDigit(c))
        return base::Error("parse " + base::quote(whole) + ": invalid port " + base::quote(port) +
                           " after host");
  }
  for (char c : host)
    if (!hostChar(c))
      return base::Error("parse " + base::quote(whole) + ": invalid character " +
                         base::quote(std::string(1, c)) + " in host name");
  return std::nullopt;
}

}  // namespace

base::MaybeError parseURL(std::string_view text, URL& out) {
  out = URL{};
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F)
      return base::Error("parse " + base::quote(text) +
                         ": net/url: invalid control character in URL");
  std::string_view rest = text.substr(0, text.find('#'));
  // Scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (isAlpha(c)) continue;
    if ((isDigit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return base::Error("parse " + base::quote(text) + ": missing protocol scheme");
      out.scheme = base::toLower(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
    break;
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    out.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!out.scheme.empty() && (rest.empty() || rest.front() != '/')) {
    out.opaque = true;
    out.path = std::string(rest);
    return std::nullopt;
  }
  if (out.scheme.empty()) {
    auto colon = rest.find(':');
    auto slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash))
      return base::Error("parse " + base::quote(text) +
                         ": first path segment in URL cannot contain colon");
  }
  if (rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    auto slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view{} : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
      authority.remove_prefix(at + 1);
    if (auto err = checkHost(authority, text)) return err;
    out.host = std::string(authority);
  }
  out.path = std::string(rest);
  return std::nullopt;
}

}  // namespace telvo::core
