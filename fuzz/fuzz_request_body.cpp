// Request bodies as every endpoint reads them. The first byte picks the destination record
// and the Content-Type; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/any_json.hpp"
#include "core/config.hpp"
#include "core/json_schema.hpp"
#include "core/json_write.hpp"
#include "core/records.hpp"
#include "edge/http.hpp"
#include "edge/json_body.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace telvo;
namespace json = core::json;

// A record with every kind of field the decoder knows, nested ones included.
struct Probe {
  std::string text;
  int64_t number = 0;
  bool flag = false;
  std::vector<std::string> list;
  std::map<std::string, int64_t> counts;
  std::optional<core::CADActivity> activity;
  std::vector<core::CADAssignment> assignments;
  core::json::Any raw;
};
constexpr auto jsonSchema(const Probe*) {
  return json::schema(
      "Probe", json::field("text", &Probe::text), json::field("number", &Probe::number),
      json::field("flag", &Probe::flag), json::field("list", &Probe::list),
      json::field("counts", &Probe::counts), json::field("activity", &Probe::activity),
      json::field("assignments", &Probe::assignments), json::field("raw", &Probe::raw));
}

constexpr const char* kContentTypes[] = {"application/json", "Application/JSON; charset=utf-8",
                                         "text/plain", ""};

// A body that decodes re-encodes to JSON that decodes again to the same encoding.
template <class T>
void readAndReencode(const edge::Request& req) {
  T first;
  if (edge::readJSON(req, first)) return;
  const std::string once = core::json::encode(first);
  edge::Request again;
  again.headers = {{"Content-Type", "application/json"}};
  again.body = once;
  T second;
  if (auto err = edge::readJSON(again, second))
    fuzz::fail("re-encoded record does not read back: " + err->message, once);
  const std::string twice = core::json::encode(second);
  fuzz::check(twice == once, "re-encoding is not stable", once + "\n" + twice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  edge::Request req;
  const char* type = kContentTypes[(pick >> 4) % std::size(kContentTypes)];
  if (*type) req.headers = {{"Content-Type", type}};
  // The server hands the handler at most the first MiB.
  req.body.assign(reinterpret_cast<const char*>(data + 1), std::min(size - 1, edge::kMaxBodyBytes));

  switch (pick % 3) {
    case 0:
      readAndReencode<core::ActionRequest>(req);
      break;
    case 1:
      readAndReencode<core::Config>(req);
      break;
    default:
      readAndReencode<Probe>(req);
      break;
  }
  return 0;
}
