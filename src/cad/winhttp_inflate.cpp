#include "cad/winhttp_inflate.hpp"

#include <zlib.h>

#include <algorithm>

#include "base/text.hpp"

namespace telvo::cad {

struct GzipInflater::Stream {
  z_stream z{};
  bool ready = false;
};

GzipInflater::GzipInflater(size_t limit) : z_(std::make_unique<Stream>()), limit_(limit) {
  // 15 window bits, +16: a gzip wrapper only.
  z_->ready = inflateInit2(&z_->z, 15 + 16) == Z_OK;
}

GzipInflater::~GzipInflater() {
  if (z_->ready) inflateEnd(&z_->z);
}

bool GzipInflater::add(const char* data, size_t n, std::string& out) {
  if (!z_->ready) return false;
  z_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z_->z.avail_in = static_cast<uInt>(n);
  char chunk[16 * 1024];
  while (!ended_ && !full(out) && z_->z.avail_in > 0) {
    const size_t room = std::min(sizeof chunk, limit_ - out.size());
    z_->z.next_out = reinterpret_cast<Bytef*>(chunk);
    z_->z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z_->z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
    out.append(chunk, room - z_->z.avail_out);
    if (rc == Z_STREAM_END) ended_ = true;
    if (rc == Z_BUF_ERROR && z_->z.avail_out > 0) break;  // needs more input
  }
  return true;
}

bool isGzipEncoding(const std::string& contentEncoding) {
  const std::string coding = base::trimSpace(contentEncoding);
  return base::equalFold(coding, "gzip") || base::equalFold(coding, "x-gzip");
}

}  // namespace telvo::cad
