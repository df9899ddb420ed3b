#include "sim.hpp"

#include <random>

#include "core/json_write.hpp"

namespace telvo::cadsim {

Reply jsonReply(unsigned status, std::string json) {
  json += '\n';
  return {status, std::move(json), "application/json"};
}

Reply errorReply(unsigned status, std::string_view error, std::string_view message) {
  std::string out;
  core::json::Writer w(out);
  w.beginObject();
  w.key("error");
  w.string(error);
  w.key("message");
  w.string(message);
  w.endObject();
  return jsonReply(status, std::move(out));
}

std::string newAccessToken() {
  std::random_device source;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    uint32_t word = source();
    for (int j = 0; j < 8; ++j, word >>= 4) token += kHex[word & 0xF];
  }
  return token;
}

}  // namespace telvo::cadsim
