#include "core/json_read.hpp"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/float_text.hpp"

namespace telvo::core::json {

namespace {

// Builds a Doc, appending object members instead of merging duplicates.
class DocBuilder {
 public:
  explicit DocBuilder(Doc& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Doc::number_integer_t v) { return put(v); }
  bool number_unsigned(Doc::number_unsigned_t v) { return put(v); }
  bool number_float(Doc::number_float_t v, const std::string&) { return put(v); }
  bool string(std::string& v) { return put(std::move(v)); }
  bool binary(Doc::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Doc::object()); }
  bool key(std::string& k) {
    auto& obj = stack_.back()->get_ref<Doc::object_t&>();
    obj.emplace_back(std::move(k), nullptr);
    pending_ = &obj.back().second;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Doc::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    errorPosition = position;
    errorText = ex.what();
    return false;
  }

  static constexpr size_t kMaxDepth = 1000;
  std::size_t errorPosition = 0;
  std::string errorText;
  bool depthExceeded = false;

 private:
  Doc* slot() {
    if (stack_.empty()) return &root_;
    Doc* top = stack_.back();
    if (top->is_array()) {
      top->get_ref<Doc::array_t&>().emplace_back();
      return &top->get_ref<Doc::array_t&>().back();
    }
    return pending_;
  }
  bool put(Doc v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(Doc v) {
    // Nesting is bounded: converting and writing values recurse once per level.
    if (stack_.size() >= kMaxDepth) {
      depthExceeded = true;
      return false;
    }
    Doc* s = slot();
    *s = std::move(v);
    stack_.push_back(s);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Doc& root_;
  std::vector<Doc*> stack_;
  Doc* pending_ = nullptr;
};

bool onlySpace(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

std::string cleanParserMessage(const std::string& what) {
  // nlohmann prefixes "[json.exception.parse_error.101] "; the rest describes the fault.
  auto pos = what.find("] ");
  return pos == std::string::npos ? what : what.substr(pos + 2);
}

const char* const kBOMError = "invalid character 'ï' looking for beginning of value";

bool isHex4(std::string_view s, size_t i, unsigned& cp) {
  if (i + 4 > s.size()) return false;
  cp = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return false;
    cp = cp * 16 + static_cast<unsigned>(d);
  }
  return true;
}

// Replaces invalid UTF-8 bytes and unpaired surrogate escapes by U+FFFD, as JSON readers of
// the CAD service and its pages do, so that one stray byte does not make a whole answer
// unreadable. Returns the text unchanged (no copy) when there is nothing to replace.
std::string_view sanitize(std::string_view text, std::string& storage) {
  std::string out;
  bool changed = false;
  size_t copied = 0;  // text[0, copied) is already in out
  const auto replace = [&](size_t at, size_t len, std::string_view with) {
    if (!changed) out.reserve(text.size() + 16);
    changed = true;
    out.append(text.substr(copied, at - copied));
    out.append(with);
    copied = at + len;
  };
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\' && i + 1 < text.size()) {
      unsigned cp = 0, low = 0;
      if (text[i + 1] != 'u' || !isHex4(text, i + 2, cp)) {
        i += 2;
        continue;
      }
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 12 <= text.size() && text[i + 6] == '\\' &&
          text[i + 7] == 'u' && isHex4(text, i + 8, low) && low >= 0xDC00 && low <= 0xDFFF) {
        i += 12;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        replace(i, 6, "\\ufffd");
        i += 6;
      } else {
        i += 6;
      }
      continue;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    if (base::decodeRune(text, i, len) < 0) replace(i, 1, "\xEF\xBF\xBD");
    i += len;
  }
  if (!changed) return text;
  out.append(text.substr(copied));
  storage = std::move(out);
  return storage;
}

// Decoding a large text costs a few times its size in passing (the parser's token buffer
// and, on an error, its message quoting the token): only a few at a time, so that many large
// bodies arriving together cost their own size and not that several times over.
constexpr size_t kLargeText = 64 << 10;
constexpr int kLargeDecodes = 2;

// A mutex and a condition rather than std::counting_semaphore: libstdc++'s semaphore can lose
// a wake-up under contention (GCC bug 98033), and a lost one leaves a handler waiting forever.
class LargeDecodeSlot {
 public:
  explicit LargeDecodeSlot(size_t size) : held_(size > kLargeText) {
    if (!held_) return;
    std::unique_lock lock(mu_);
    freed_.wait(lock, [] { return free_ > 0; });
    --free_;
  }
  ~LargeDecodeSlot() {
    if (!held_) return;
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    freed_.notify_one();
  }
  LargeDecodeSlot(const LargeDecodeSlot&) = delete;
  LargeDecodeSlot& operator=(const LargeDecodeSlot&) = delete;

 private:
  static inline std::mutex mu_;
  static inline std::condition_variable freed_;
  static inline int free_ = kLargeDecodes;
  bool held_;
};

base::MaybeError parse(std::string_view input, Doc& out, bool whole) {
  out = nullptr;
  if (input.substr(0, 3) == "\xEF\xBB\xBF") return base::Error(kBOMError);
  if (onlySpace(input)) return base::Error(whole ? "unexpected end of JSON input" : "EOF");
  LargeDecodeSlot slot(input.size());
  std::string storage;
  const std::string_view text = sanitize(input, storage);
  DocBuilder builder(out);
  bool ok = Doc::sax_parse(text.begin(), text.end(), &builder,
                           nlohmann::detail::input_format_t::json, whole);
  if (ok) return std::nullopt;
  out = nullptr;
  if (builder.depthExceeded) return base::Error("exceeded max depth");
  // Reaching past the end of the input before the value was complete is "cut short"; an
  // offending last byte is a syntax error.
  if (builder.errorPosition > text.size() &&
      builder.errorText.find("; expected end of input") == std::string::npos)
    return base::Error(whole ? "unexpected end of JSON input" : "unexpected EOF");
  return base::Error(cleanParserMessage(builder.errorText));
}

}  // namespace

base::MaybeError parseFirstValue(std::string_view text, Doc& out) {
  return parse(text, out, false);
}

base::MaybeError parseWhole(std::string_view text, Doc& out) {
  return parse(text, out, true);
}

Any toAny(const Doc& doc) {
  switch (doc.type()) {
    case Doc::value_t::object: {
      Any obj = Any::object();
      for (auto it = doc.begin(); it != doc.end(); ++it) obj[it.key()] = toAny(it.value());
      return obj;
    }
    case Doc::value_t::array: {
      Any arr = Any::array();
      for (const auto& el : doc) arr.push_back(toAny(el));
      return arr;
    }
    case Doc::value_t::string:
      return doc.get_ref<const std::string&>();
    case Doc::value_t::boolean:
      return doc.get<bool>();
    case Doc::value_t::number_integer:
    case Doc::value_t::number_unsigned:
    case Doc::value_t::number_float:
      // Numbers of unknown shape are held as doubles, as the CAD service's peers read them.
      return doc.get<double>();
    default:
      return nullptr;
  }
}

namespace detail {

std::string kindOf(const Doc& v) {
  switch (v.type()) {
    case Doc::value_t::object:
      return "object";
    case Doc::value_t::array:
      return "array";
    case Doc::value_t::string:
      return "string";
    case Doc::value_t::boolean:
      return "bool";
    case Doc::value_t::number_float:
      return "number " + formatFloatJSON(v.get<double>());
    case Doc::value_t::number_unsigned:
    case Doc::value_t::number_integer:
      return "number " + v.dump();
    default:
      return "null";
  }
}

base::Error typeError(const Doc& v, std::string_view type, const Ctx& ctx) {
  std::string msg = "json: cannot unmarshal " + kindOf(v);
  if (ctx.record.empty()) {
    msg += " into value of type ";
  } else {
    msg += " into field ";
    msg += ctx.record;
    msg += '.';
    msg += ctx.key;
    msg += " of type ";
  }
  msg += type;
  return base::Error(msg);
}

}  // namespace detail

}  // namespace telvo::core::json
