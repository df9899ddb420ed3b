#pragma once
// The simulator's whole state. It lives on the one thread that runs the I/O context, so
// it needs no lock.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/any_json.hpp"
#include "core/json_schema.hpp"
#include "world.hpp"

namespace telvo::cadsim {

// An answer; JSON bodies end with a newline.
struct Reply {
  unsigned status = 200;
  std::string body;
  std::string contentType = "application/json";
};

Reply jsonReply(unsigned status, std::string json);
Reply errorReply(unsigned status, std::string_view error, std::string_view message);

// One request as the handlers see it: the path is the target without its query, still
// percent-encoded.
struct Request {
  std::string method;
  std::string path;
  std::string authorization;
  std::string body;
  bool fromWebPage = false;  // carried an Origin header: a browser page sent it
};

// A field action as received, for GET /sim/requests.
struct RecordedAction {
  std::string method;
  std::string path;
  core::json::Any body;  // the parsed body, its raw text when it is not JSON, null when empty
};
constexpr auto jsonSchema(const RecordedAction*) {
  using T = RecordedAction;
  return core::json::schema("RecordedAction", core::json::field("method", &T::method),
                            core::json::field("path", &T::path),
                            core::json::field("body", &T::body));
}

// The answer that replaces the next field action.
struct ScriptedFailure {
  int64_t status = 0;
  std::string error;
  std::string message;
};
constexpr auto jsonSchema(const ScriptedFailure*) {
  using T = ScriptedFailure;
  return core::json::schema("ScriptedFailure", core::json::field("status", &T::status),
                            core::json::field("error", &T::error),
                            core::json::field("message", &T::message));
}

struct Sim {
  World world = demoWorld();
  std::string token;
  bool revoked = false;
  std::optional<ScriptedFailure> failNext;
  std::vector<RecordedAction> requests;
  int64_t nextActivityID = 1;
};

// A fresh access token: 64 hexadecimal digits from the system's random source.
std::string newAccessToken();

}  // namespace telvo::cadsim
