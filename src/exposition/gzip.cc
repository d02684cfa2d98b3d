/*
 * Compresses a whole buffer with zlib's deflate in gzip framing. Input is fed in slices of at most
 * UINT_MAX bytes, because zlib counts bytes in a uInt. Output is drained through a 16 KiB buffer
 * on each pass until deflate reports the end of the stream. Z_FINISH is requested once the last
 * slice has been handed over.
 */
#include "exposition/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

namespace pagetally::exposition {
namespace {

constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip header and trailer
// This is zlib's usual memory level.
constexpr int kMemLevel = 8;

// zlib may leave msg null, in which case the numeric code is used.
std::string ZlibReason(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  return "zlib error " + std::to_string(code);
}

}  // namespace

Result<std::string> GzipCompress(std::string_view data) {
  z_stream stream{};
  int rc = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                        Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return Fail("gzip: " + ZlibReason(stream, rc));

  std::string out;
  std::array<unsigned char, 16384> chunk{};
  size_t offset = 0;
  int flush = Z_NO_FLUSH;
  do {
    // Input is refilled only when the previous slice is used up. For empty input, take is 0 and
    // offset already equals the size, so Z_FINISH is set on the first pass and a bare gzip header
    // and trailer result.
    if (stream.avail_in == 0 && flush != Z_FINISH) {
      const size_t take = std::min<size_t>(data.size() - offset, UINT_MAX);
      // zlib's interface is not const-correct; it never writes the input.
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + offset));
      stream.avail_in = static_cast<uInt>(take);
      offset += take;
      if (offset == data.size()) flush = Z_FINISH;
    }
    stream.next_out = chunk.data();
    stream.avail_out = static_cast<uInt>(chunk.size());
    rc = deflate(&stream, flush);
    // Only Z_STREAM_ERROR ends in failure; deflateEnd still runs first, so zlib's state is
    // released.
    if (rc == Z_STREAM_ERROR) {
      std::string reason = ZlibReason(stream, rc);
      deflateEnd(&stream);
      return Fail("gzip: " + reason);
    }
    // The bytes produced this pass are the buffer size minus what deflate left unused.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - stream.avail_out);
  } while (rc != Z_STREAM_END);
  deflateEnd(&stream);
  return out;
}

}  // namespace pagetally::exposition
