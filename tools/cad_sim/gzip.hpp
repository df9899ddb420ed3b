#pragma once
// gzip for answers that the client asked to come compressed (the simulator's and the test
// fakes'), with zlib.
#include <string>
#include <string_view>

namespace telvo::cadsim {

// `data` as one gzip member.
std::string gzipped(std::string_view data);

// Whether an Accept-Encoding value takes gzip: listed (or `*`), and not with q=0.
bool acceptsGzip(std::string_view acceptEncoding);

}  // namespace telvo::cadsim
