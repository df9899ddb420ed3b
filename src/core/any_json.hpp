#pragma once
// A JSON value kept as the CAD service sent it (text, number, null, object or array) and
// written back the same. The records that carry one are included almost everywhere, so
// the value sits behind a pointer and this header names the JSON library only by its
// forward declarations; core/json_read.hpp, json_write.hpp and json_compare.hpp read,
// write and compare it.
#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace telvo::core {

namespace json {
// An arbitrary JSON value: objects hold their keys sorted, numbers are doubles.
using Any = nlohmann::json;
}  // namespace json

class AnyJSON {
 public:
  AnyJSON() = default;  // null
  // Implicit, so that a parsed value can be assigned as it is.
  AnyJSON(json::Any value);

  bool isNull() const;
  // The value; a null one when none was set.
  const json::Any& value() const;

 private:
  // Shared and never changed: copies of the records (every snapshot takes some) cost a
  // reference count, not a copy of the value. Empty means null.
  std::shared_ptr<const json::Any> value_;
};

}  // namespace telvo::core
