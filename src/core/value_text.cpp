/*
 * Flattens a JSON value to text by walking it recursively into one string; arrays and objects are
 * written inline, so {"a":[true,null,"x"]} becomes "map[a:[true <nil> x]]".
 */
#include "core/value_text.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "core/float_text.hpp"

namespace telvo::core::json {

namespace {

void appendValueText(std::string& out, const Any& v, bool nested) {
  switch (v.type()) {
    case Any::value_t::null:
      // A null on its own gives nothing, but inside a container it keeps its place visible.
      if (nested) out += "<nil>";
      break;
    case Any::value_t::string:
      out += v.get_ref<const std::string&>();
      break;
    case Any::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Any::value_t::number_float:
    case Any::value_t::number_integer:
    case Any::value_t::number_unsigned:
      // Integers pass through double too, so beyond 2^53 neighbouring ones can print alike.
      out += formatFloatG(v.get<double>());
      break;
    case Any::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& el : v) {
        if (!first) out += ' ';
        first = false;
        appendValueText(out, el, true);
      }
      out += ']';
      break;
    }
    case Any::value_t::object: {
      out += "map[";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ' ';
        first = false;
        out += it.key();
        out += ':';
        appendValueText(out, it.value(), true);
      }
      out += ']';
      break;
    }
    default:
      break;
  }
}

}  // namespace

std::string valueText(const Any& v) {
  std::string out;
  appendValueText(out, v, false);
  out = base::trimSpace(out);
  // Also empties a top-level string that reads "<nil>", which the walk copies as it is.
  if (out == "<nil>") out.clear();
  return out;
}

}  // namespace telvo::core::json
