/*
 * Picks the decoder for a Content-Encoding value and unpacks a body with zlib or Brotli. coding_of
 * reduces the header to at most one coding, the ContentDecoder constructor opens the matching
 * library state, and feed passes each piece of input to the loop for that library. Both loops get
 * their output room from grow and append to the caller's vector, trimming what was not filled. The
 * limit applies to the vector's whole size, so bytes that were there before the first feed count
 * too. Library state and the end mark live in State between calls.
 */
#include "http_decode.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>

#include "quillet/common/text.hpp"

namespace quillet::support::detail {

namespace {

constexpr std::size_t k_out_step = 64 << 10;

// Gives `out` room for one more step (never past `limit`); the room begins at the returned offset.
std::size_t grow(std::vector<std::uint8_t>& out, std::size_t limit) {
  // With a limit of 100000 and 65536 bytes present, 34464 are left, so the room is 34465. At
  // exactly 100000 bytes the room is 1: a stream that ends there leaves it unused and passes,
  // while one more byte makes the size 100001 and the caller answers too_large.
  const std::size_t at = out.size();
  // One byte past the limit is room enough to tell that the limit was passed.
  const std::size_t room = at > limit ? 1 : std::min(k_out_step, limit - at + (limit - at < k_out_step ? 1 : 0));
  out.resize(at + room);
  return at;
}

}  // namespace

// Empty items and "identity" are skipped, so "gzip, identity" gives gzip. A second real coding
// fails even when it repeats the first, because only one decoder is run per body.
Result<std::optional<Coding>> coding_of(std::string_view content_encoding) {
  std::optional<Coding> found;
  std::string_view rest = content_encoding;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view word = rest.substr(0, comma);
    while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
    const std::string item = common::ascii_lower(word);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty() || item == "identity") continue;
    std::optional<Coding> coding;
    if (item == "gzip" || item == "x-gzip") coding = Coding::gzip;
    else if (item == "deflate") coding = Coding::deflate;
    else if (item == "br") coding = Coding::br;
    // The error quotes the whole header value, not just the item that was refused.
    if (!coding || found) return fail("unrecognized content encoding: " + std::string(content_encoding));
    found = coding;
  }
  return found;
}

struct ContentDecoder::State {
  Coding coding;
  z_stream z{};
  bool z_open = false;
  bool raw_deflate_tried = false;
  // Set at the first decoded byte; from then on a data error is final and the bare deflate format
  // is no longer tried.
  bool produced = false;
  BrotliDecoderState* br = nullptr;
  bool ended = false;

  void open_zlib(int window_bits) {
    if (z_open) inflateEnd(&z);
    // Zeroing selects zlib's default allocator and clears the input fields, which inflateInit2
    // reads. A failed init leaves z_open false, so neither feed nor the destructor touches the
    // stream.
    z = z_stream{};
    z_open = inflateInit2(&z, window_bits) == Z_OK;
  }

  Outcome feed_zlib(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, std::size_t limit) {
    const std::size_t start = out.size();
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    while (!ended && (z.avail_in > 0 || out.size() == start)) {
      const std::size_t at = grow(out, limit);
      // Taken afresh on each pass, since the resize in grow may have moved the buffer.
      z.next_out = out.data() + at;
      z.avail_out = static_cast<uInt>(out.size() - at);
      const int rc = inflate(&z, Z_NO_FLUSH);
      out.resize(out.size() - z.avail_out);
      // Tested before the return code, so even a stream that ends in this step is refused when it
      // passed the limit. `out` then holds the extra byte.
      if (out.size() > limit) return Outcome::too_large;
      if (out.size() > at) produced = true;
      if (rc == Z_STREAM_END) {
        // Another gzip member may follow; anything else after the end is ignored.
        if (coding == Coding::gzip && z.avail_in >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b) {
          // The reset leaves the input position alone, so the next member is decoded from the rest
          // of the same input and appended to the same output.
          inflateReset(&z);
          continue;
        }
        ended = true;
        break;
      }
      if (rc == Z_DATA_ERROR && coding == Coding::deflate && !produced && !raw_deflate_tried) {
        // Some servers send "deflate" as a bare deflate stream, without the zlib wrapper.
        raw_deflate_tried = true;
        open_zlib(-MAX_WBITS);
        if (!z_open) return Outcome::corrupt;
        out.resize(start);
        return feed_zlib(in, out, limit);
      }
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // wants more input
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Outcome::corrupt;
      if (z.avail_in == 0 && z.avail_out > 0) break;
    }
    return Outcome::ok;
  }

  Outcome feed_br(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, std::size_t limit) {
    const std::uint8_t* next_in = in.data();
    std::size_t avail_in = in.size();
    // A result that asks for more output matches none of the branches below and simply goes round
    // again with new room; the loop ends at the stream's end, an error or a lack of input.
    while (!ended) {
      const std::size_t at = grow(out, limit);
      std::uint8_t* next_out = out.data() + at;
      std::size_t avail_out = out.size() - at;
      const auto rc = BrotliDecoderDecompressStream(br, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.resize(out.size() - avail_out);
      if (out.size() > limit) return Outcome::too_large;
      if (rc == BROTLI_DECODER_RESULT_SUCCESS) ended = true;
      else if (rc == BROTLI_DECODER_RESULT_ERROR) return Outcome::corrupt;
      else if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) break;
    }
    return Outcome::ok;
  }
};

ContentDecoder::ContentDecoder(Coding coding) : m_state(std::make_unique<State>()) {
  m_state->coding = coding;
  if (coding == Coding::br) {
    m_state->br = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  } else {
    m_state->open_zlib(MAX_WBITS + 32);  // gzip or zlib, told apart by the header
  }
}

ContentDecoder::~ContentDecoder() {
  if (m_state->z_open) inflateEnd(&m_state->z);
  if (m_state->br != nullptr) BrotliDecoderDestroyInstance(m_state->br);
}

ContentDecoder::Outcome ContentDecoder::feed(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                                             std::size_t limit) {
  if (in.empty() || m_state->ended) return Outcome::ok;
  if (m_state->coding == Coding::br) {
    // The decoder could not be created; the constructor has no way to report that, so it shows up
    // here as corrupt input.
    if (m_state->br == nullptr) return Outcome::corrupt;
    return m_state->feed_br(in, out, limit);
  }
  if (!m_state->z_open) return Outcome::corrupt;
  return m_state->feed_zlib(in, out, limit);
}

// Needed to notice a body that was cut off: feed answers ok when input runs out in the middle of a
// stream, and only this stays false.
bool ContentDecoder::ended() const { return m_state->ended; }

}  // namespace quillet::support::detail
