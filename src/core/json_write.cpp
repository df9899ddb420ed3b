/*
 * Appends JSON text straight to the caller's string, which must outlive the Writer. Each begin
 * call pushes a flag onto empty_ and the matching end call pops it. Before a value or key,
 * beforeValue reads the top flag to decide on a comma and line break, while key sets afterKey_ so
 * that its value gets neither. Begin and end calls must pair up: an end call with nothing open
 * would read the back of an empty vector.
 */
#include "core/json_write.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "core/float_text.hpp"

namespace telvo::core::json {

namespace {

// Bytes that go out as they are; everything else takes the slow path below.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> t{};
  // 0x7f counts as plain; bytes from 0x80 up stay false, so they reach the UTF-8 decoding.
  for (int c = 0x20; c < 0x80; ++c)
    t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();

bool plainByte(unsigned char c) {
  return kPlainByte[c];
}

}  // namespace

void writeEscaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  // Every path through the body must set len to the bytes it consumed, or the loop would not
  // advance. The continue statements inside the switch belong to this loop.
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    // Runs of plain bytes are copied whole: most texts are nothing else.
    size_t end = i;
    while (end < s.size() && plainByte(static_cast<unsigned char>(s[end]))) ++end;
    if (end > i) {
      out.append(s.data() + i, end - i);
      len = end - i;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      len = 1;
      switch (c) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        default:
          break;
      }
      // Other control characters and < > &.
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
      continue;
    }
    long cp = base::decodeRune(s, i, len);
    if (cp < 0) {
      out += "\\ufffd";
    } else if (cp == 0x2028) {
      out += "\\u2028";
    } else if (cp == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
  }
  out += '"';
}

void Writer::newline() {
  if (indent_.empty()) return;
  out_ += '\n';
  for (size_t i = 0; i < empty_.size(); ++i) out_ += indent_;
}

// At the top level nothing is open, so no separator is written.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (empty_.empty()) return;
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  newline();
}

void Writer::beginObject() {
  beforeValue();
  out_ += '{';
  empty_.push_back(true);
}

// The flag is popped before the line break, so the closing brace is indented like the line that
// opened it. An object without members stays "{}" even with an indent.
void Writer::endObject() {
  bool wasEmpty = empty_.back();
  empty_.pop_back();
  if (!wasEmpty) newline();
  out_ += '}';
}

void Writer::beginArray() {
  beforeValue();
  out_ += '[';
  empty_.push_back(true);
}

void Writer::endArray() {
  bool wasEmpty = empty_.back();
  empty_.pop_back();
  if (!wasEmpty) newline();
  out_ += ']';
}

void Writer::key(std::string_view k) {
  beforeValue();
  writeEscaped(out_, k);
  out_ += indent_.empty() ? ":" : ": ";
  afterKey_ = true;
}

void Writer::string(std::string_view s) {
  beforeValue();
  writeEscaped(out_, s);
}

void Writer::integer(int64_t v) {
  beforeValue();
  out_ += std::to_string(v);
}

void Writer::number(double v) {
  beforeValue();
  out_ += formatFloatJSON(v);
}

void Writer::boolean(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

void Writer::any(const Any& v) {
  switch (v.type()) {
    case Any::value_t::object:
      beginObject();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        any(it.value());
      }
      endObject();
      break;
    case Any::value_t::array:
      beginArray();
      for (const auto& el : v) any(el);
      endArray();
      break;
    case Any::value_t::string:
      string(v.get_ref<const std::string&>());
      break;
    case Any::value_t::boolean:
      boolean(v.get<bool>());
      break;
    case Any::value_t::number_integer:
      integer(v.get<int64_t>());
      break;
    // Unsigned values are converted to double and so share the float formatting.
    case Any::value_t::number_unsigned:
    case Any::value_t::number_float:
      number(v.get<double>());
      break;
    default:
      null();
      break;
  }
}

}  // namespace telvo::core::json
