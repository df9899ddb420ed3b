#pragma once
// Text helpers shared by every floor: Unicode trimming, lower-casing and folding,
// quoting, and URL escaping. The Unicode tables come from utf8proc; nothing here touches
// the operating system.
#include <string>
#include <string_view>

namespace telvo::base {

// Removes leading and trailing Unicode white space.
std::string trimSpace(std::string_view s);
// Unicode simple lower-case mapping of every character; invalid bytes are kept.
std::string toLower(std::string_view s);
// Trimmed, then lower-cased: how names, codes and values from clients are compared.
std::string lowerTrim(std::string_view s);
// Equal under Unicode simple case folding.
bool equalFold(std::string_view a, std::string_view b);
// Double-quoted form with backslash escapes for non-printable characters.
std::string quote(std::string_view s);
// Form-encoding of a query component: space becomes '+'.
std::string queryEscape(std::string_view s);
// Escaping of one path segment ('/' is escaped).
std::string pathSegmentEscape(std::string_view s);
// An id can stand as one path segment: not empty, "." or "..", which a path's resolution
// would take for the segment missing or a step up (and %2E may be decoded before it).
bool standsAsSegment(std::string_view id);
// Escaping of a whole path ('/' is kept).
std::string pathEscape(std::string_view s);
// Decodes %XX escapes; false on a malformed escape.
bool percentDecode(std::string_view s, std::string& out);
// Removes every trailing '/'.
std::string trimTrailingSlashes(std::string_view s);

// Decodes one UTF-8 character at s[i]; returns its code point and sets len.
// An invalid sequence yields -1 with len 1.
long decodeRune(std::string_view s, size_t i, size_t& len);
void appendRune(std::string& out, long cp);
// The length of the longest prefix of `s` of at most `max` bytes that does not split a
// UTF-8 character (an invalid byte counts as a character of its own).
size_t utf8PrefixLength(std::string_view s, size_t max);

}  // namespace telvo::base
