#include "core/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace telvo::core::json {

namespace {

// Shortest round-trip digits of d: sign, digit string and the decimal exponent of its
// first digit (d = 0.D x 10^point).
struct Digits {
  bool negative = false;
  std::string digits;
  int point = 0;
};

Digits shortestDigits(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, res.ptr - buf);
  Digits out;
  if (!s.empty() && s[0] == '-') {
    out.negative = true;
    s.remove_prefix(1);
  }
  auto e = s.find('e');
  for (char c : s.substr(0, e))
    if (c != '.') out.digits += c;
  out.point = std::atoi(std::string(s.substr(e + 1)).c_str()) + 1;
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

std::string fixedForm(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  const int nd = static_cast<int>(d.digits.size());
  if (d.digits == "0") return out + "0";
  if (d.point <= 0) {
    out += "0.";
    out.append(-d.point, '0');
    out += d.digits;
  } else if (d.point >= nd) {
    out += d.digits;
    out.append(d.point - nd, '0');
  } else {
    out += d.digits.substr(0, d.point);
    out += '.';
    out += d.digits.substr(d.point);
  }
  return out;
}

std::string exponentForm(const Digits& d, bool trimExponentZero) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  int exp = d.point - 1;
  out += 'e';
  out += exp < 0 ? '-' : '+';
  int abs = exp < 0 ? -exp : exp;
  if (abs < 10 && !(trimExponentZero && exp < 0)) out += '0';
  out += std::to_string(abs);
  return out;
}

}  // namespace

std::string formatFloatG(double d) {
  Digits dg = shortestDigits(d);
  int exp = dg.point - 1;
  if (dg.digits != "0" && (exp < -4 || exp >= 6)) return exponentForm(dg, false);
  return fixedForm(dg);
}

std::string formatFloatJSON(double d) {
  double abs = std::fabs(d);
  Digits dg = shortestDigits(d);
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) return exponentForm(dg, true);
  return fixedForm(dg);
}

}  // namespace telvo::core::json
