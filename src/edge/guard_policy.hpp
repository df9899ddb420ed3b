#pragma once
// A route's guard policy, as data: each route holds it (route.hpp), and the guard steps the
// program gives its route table apply it. The edge only passes it on.
#include <string_view>
#include <vector>

namespace telvo::edge {

// Which guards a route takes: the page route only the loopback and Host checks, an API
// route the whole sequence (loopback and Host checks, cross-site test, CORS step, method
// test), which the program's guards define.
enum class Guard { Page, Api };

// The methods an API route accepts, compared exactly; empty: any.
using Methods = std::vector<std::string_view>;

}  // namespace telvo::edge
