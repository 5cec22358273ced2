/*
 * Checks the default heap's edge cases, and then fills, fragments and empties an arena built
 * inside a caller's block.
 */
#include "platform/memory/memory.h"

#include <array>
#include <vector>

#include <gmock/gmock.h>

namespace {

TEST(Memory, DefaultHeapServesFillsAndCopies) {
  EXPECT_EQ(MMemAlloc(kDefaultHeap, -1), nullptr);
  MMemFree(kDefaultHeap, nullptr);

  void* const block = MMemAlloc(kDefaultHeap, 3);
  ASSERT_NE(block, nullptr);
  // Only the low byte of the value counts, so 0x107 fills with 7.
  MMemSet(block, 0x107, 3);
  std::array<uint8_t, 4> copy{};
  MMemCpy(copy.data(), block, 3);
  EXPECT_THAT(copy, testing::ElementsAre(7, 7, 7, 0));
  MMemFree(kDefaultHeap, block);
}

TEST(Memory, ArenaStaysInsideItsBlockAndReusesWhatIsFreed) {
  constexpr int kPiece = 100;
  std::vector<uint8_t> block(4097);
  EXPECT_EQ(MMemMgrCreate(block.data(), 8), kDefaultHeap);
  // The odd start forces the arena to align its pieces itself and still stay inside the block.
  const MemoryContext arena = MMemMgrCreate(block.data() + 1, 4096);
  ASSERT_NE(arena, kDefaultHeap);

  std::vector<uint8_t*> pieces;
  while (auto* piece = static_cast<uint8_t*>(MMemAlloc(arena, kPiece))) {
    ASSERT_TRUE(piece > block.data() && piece + kPiece <= block.data() + block.size());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(piece) % 16, 0u);
    MMemSet(piece, static_cast<int>(pieces.size()), kPiece);
    pieces.push_back(piece);
  }
  ASSERT_GE(pieces.size(), 30u);
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_THAT(std::vector(pieces[i], pieces[i] + kPiece), testing::Each(i));
  }

  // Freeing every other piece leaves holes too small for 300 bytes. Freeing the rest must join
  // them again, or 3900 bytes would not fit.
  for (size_t i = 0; i < pieces.size(); i += 2) MMemFree(arena, pieces[i]);
  EXPECT_EQ(MMemAlloc(arena, 3 * kPiece), nullptr);
  for (size_t i = 1; i < pieces.size(); i += 2) MMemFree(arena, pieces[i]);
  EXPECT_NE(MMemAlloc(arena, 3900), nullptr);
  MMemMgrDestroy(arena);
}

}  // namespace
