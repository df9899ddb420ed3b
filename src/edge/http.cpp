#include "edge/http.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace telvo::edge {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

const std::string* find(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (sameName(k, name)) return &v;
  return nullptr;
}

// Decodes a query component: '+' is a space. False when an escape is broken.
bool unescapeQuery(std::string_view s, std::string& out) {
  std::string plus(s);
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return base::percentDecode(plus, out);
}

}  // namespace

std::string Request::header(std::string_view name) const {
  const std::string* v = find(headers, name);
  return v ? *v : std::string();
}

bool Request::hasHeader(std::string_view name) const {
  return find(headers, name) != nullptr;
}

std::string Request::queryValue(std::string_view name) const {
  std::string_view q = rawQuery;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (part.empty() || part.find(';') != std::string_view::npos) continue;
    auto eq = part.find('=');
    std::string_view key = part.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
    // A pair whose escapes are broken is passed over, as query parsers do.
    std::string k, v;
    if (!unescapeQuery(key, k) || !unescapeQuery(value, v)) continue;
    if (k == name) return v;
  }
  return {};
}

void Reply::set(std::string_view name, std::string_view value) {
  erase(name);
  headers.emplace_back(std::string(name), std::string(value));
}

void Reply::erase(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return sameName(h.first, name); });
}

std::string Reply::header(std::string_view name) const {
  const std::string* v = find(headers, name);
  return v ? *v : std::string();
}

}  // namespace telvo::edge
