#include "quillet/support/secret_bytes.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using quillet::support::append_wiping;
using quillet::support::wipe_buffer;

// Blocks that go back holding anything but zeros; fresh blocks come zeroed, so bytes never
// written count as wiped.
int g_dirty_blocks = 0;
int g_blocks_returned = 0;

template <class T>
struct CheckingAllocator {
  using value_type = T;
  CheckingAllocator() = default;
  template <class U>
  explicit CheckingAllocator(const CheckingAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(std::calloc(n, sizeof(T))); }
  void deallocate(T* p, std::size_t n) {
    ++g_blocks_returned;
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n * sizeof(T); ++i) {
      if (bytes[i] != 0) {
        ++g_dirty_blocks;
        break;
      }
    }
    std::free(p);
  }
  bool operator==(const CheckingAllocator&) const { return true; }
};

using CheckedBytes = std::vector<std::uint8_t, CheckingAllocator<std::uint8_t>>;
using CheckedText = std::basic_string<char, std::char_traits<char>, CheckingAllocator<char>>;

// The pieces of a released login's reply as the client hands them on, each appended to the
// reader's buffer and then dropped.
const std::vector<std::string> k_pieces = {R"({"username":"rep@example.com",)", R"("password":"hunter2-)",
                                           std::string(300, 'p'), R"(","x":1})"};

template <class Buffer>
void read_and_drop() {
  g_dirty_blocks = 0;
  g_blocks_returned = 0;
  {
    Buffer reply;
    for (const auto& text : k_pieces) {
      Buffer piece(text.begin(), text.end());
      append_wiping(reply, piece);
      wipe_buffer(piece);
    }
    EXPECT_EQ(std::string(reply.begin(), reply.end()), k_pieces[0] + k_pieces[1] + k_pieces[2] + k_pieces[3]);
    wipe_buffer(reply);
  }
  EXPECT_GT(g_blocks_returned, static_cast<int>(k_pieces.size()));  // growth freed old blocks too
  EXPECT_EQ(g_dirty_blocks, 0);
}

TEST(SecretBytes, EveryBlockThatHeldTheReplyIsWipedBeforeItIsFreed) {
  read_and_drop<CheckedBytes>();
  read_and_drop<CheckedText>();
}

}  // namespace
