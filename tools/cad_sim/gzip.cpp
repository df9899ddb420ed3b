/*
 * Compresses a whole answer in one call and decides from the request's Accept-Encoding whether the
 * client takes it.
 */
#include "gzip.hpp"

#include <zlib.h>

#include <stdexcept>

#include "base/text.hpp"

namespace telvo::cadsim {

std::string gzipped(std::string_view data) {
  z_stream z{};
  // 15 window bits, +16 for the gzip wrapper.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: cannot start");
  // deflateBound needs the initialised stream; its upper bound lets a single deflate call with
  // Z_FINISH complete. The surplus is cut off afterwards.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // Frees the stream's state before the check below can throw.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: cannot compress");
  return out;
}

bool acceptsGzip(std::string_view acceptEncoding) {
  while (!acceptEncoding.empty()) {
    const auto comma = acceptEncoding.find(',');
    // Without a comma the whole rest is the item, and the list then becomes empty, which ends the
    // loop. For "br, gzip;q=0.5" br is skipped; in gzip's parameter the 5 is neither 0 nor a dot,
    // so the answer is true.
    std::string_view item = acceptEncoding.substr(0, comma);
    acceptEncoding = comma == std::string_view::npos ? "" : acceptEncoding.substr(comma + 1);
    const auto semi = item.find(';');
    const std::string coding = base::trimSpace(item.substr(0, semi));
    if (!base::equalFold(coding, "gzip") && !base::equalFold(coding, "x-gzip") && coding != "*")
      continue;
    if (semi == std::string_view::npos) return true;
    std::string param = base::trimSpace(item.substr(semi + 1));
    // q=0, q=0.0, q=0.000: refused.
    if ((param.starts_with("q=") || param.starts_with("Q=")) &&
        param.find_first_not_of("0.", 2) == std::string::npos)
      continue;
    return true;
  }
  return false;
}

}  // namespace telvo::cadsim
