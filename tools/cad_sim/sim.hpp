#pragma once
// The simulator's whole state. It lives on the one thread that runs the I/O context, so
// it needs no lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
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

// The answer that replaces the next field action.
struct ScriptedFailure {
  int64_t status = 0;
  std::string error;
  std::string message;
};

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

template <>
struct telvo::core::json::Schema<telvo::cadsim::RecordedAction> {
  using T = telvo::cadsim::RecordedAction;
  static constexpr std::string_view name = "RecordedAction";
  static constexpr auto fields = std::make_tuple(field("method", &T::method),
                                                 field("path", &T::path), field("body", &T::body));
};

template <>
struct telvo::core::json::Schema<telvo::cadsim::ScriptedFailure> {
  using T = telvo::cadsim::ScriptedFailure;
  static constexpr std::string_view name = "ScriptedFailure";
  static constexpr auto fields = std::make_tuple(
      field("status", &T::status), field("error", &T::error), field("message", &T::message));
};
