#pragma once
// A route's guard policy, as data: the route table holds it for each route (routes.hpp), the
// guards apply it (guards.hpp). Neither of those two needs the other.
#include <string_view>
#include <vector>

namespace telvo::localapi {

// Which guards a route takes: the page route only the loopback and Host checks, an API
// route the whole sequence (loopback and Host checks, cross-site test, CORS step, method
// test; see guards.hpp).
enum class Guard { Page, Api };

// The methods an API route accepts, compared exactly; empty: any.
using Methods = std::vector<std::string_view>;

}  // namespace telvo::localapi
