#include "core/json_compare.hpp"

#include <cstring>
#include <nlohmann/json.hpp>

namespace telvo::core::json {

bool sameAny(const Any& a, const Any& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Any::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
        if (x.key() != y.key() || !sameAny(x.value(), y.value())) return false;
      return true;
    }
    case Any::value_t::array:
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameAny);
    case Any::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
      return a == b;
  }
}

}  // namespace telvo::core::json
