#pragma once
// The WinHTTP backend's own gzip decoding, for a WinHTTP that cannot decode answers itself
// (Wine 8 refuses WINHTTP_OPTION_DECOMPRESSION): the body is inflated as it arrives, and
// at most `limit` decoded bytes are kept, however far the rest would inflate.
#include <cstddef>
#include <memory>
#include <string>

namespace telvo::cad {

class GzipInflater {
 public:
  explicit GzipInflater(size_t limit);
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Decodes `n` compressed bytes onto `out`, up to the limit; false on a corrupt stream.
  bool add(const char* data, size_t n, std::string& out);
  // The limit is reached: the rest need not be read.
  bool full(const std::string& out) const { return out.size() >= limit_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> z_;
  size_t limit_;
  bool ended_ = false;
};

// Whether a Content-Encoding value names gzip.
bool isGzipEncoding(const std::string& contentEncoding);

}  // namespace telvo::cad
