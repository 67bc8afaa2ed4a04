#pragma once
// Buffers that hold a secret (a released login, a bearer token) are overwritten before their
// memory goes back to the allocator: when they are dropped, and when they grow, since growing
// moves the bytes to a new block and frees the old one as it is.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>

namespace quillet::support {

/// Overwrites the bytes of `buffer` with zeros (OPENSSL_cleanse, which the compiler keeps) and
/// empties it. Any thread.
template <class Buffer>
void wipe_buffer(Buffer& buffer) {
  if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size() * sizeof(*buffer.data()));
  buffer.clear();
}

/// Appends `bytes` to `out`; when `out` has to grow, its old block is wiped before it is freed.
template <class Buffer, class Bytes>
void append_wiping(Buffer& out, const Bytes& bytes) {
  const std::size_t needed = out.size() + bytes.size();
  if (needed > out.capacity()) {
    Buffer grown(out.get_allocator());
    grown.reserve(std::max(needed, 2 * out.capacity()));
    grown.insert(grown.end(), out.begin(), out.end());
    std::swap(out, grown);
    wipe_buffer(grown);
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace quillet::support
