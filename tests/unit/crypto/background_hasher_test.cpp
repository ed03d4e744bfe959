#include "core/crypto/background_hasher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace korvessa::crypto {
namespace {

// More blocks than are in flight at once, of uneven lengths, so blocks are
// recycled and the order of hashing shows in the digest.
TEST(BackgroundHasher, ManyBlocks_HashInTheOrderGiven) {
    Bytes all;
    Hasher hasher(DigestKind::sha256);
    {
        BackgroundHasher background(hasher);
        for (std::size_t i = 0; i < 3 * BackgroundHasher::kBlocks + 1; ++i) {
            std::uint8_t* block = background.freeBlock();
            const std::size_t len = (i * 7919) % BackgroundHasher::kBlockSize + 1;
            std::memset(block, static_cast<int>(i), len);
            all.insert(all.end(), block, block + len);
            background.hash(block, len);
        }
        background.finish();
        hasher.update(asBytes("tail"));  // usable again once finished
    }
    all.insert(all.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(hasher.finish(), sha256(all));
}

TEST(BackgroundHasher, HashingError_IsRaisedToTheCaller) {
    Hasher spent(DigestKind::sha256);
    spent.finish();
    BackgroundHasher background(spent);
    std::uint8_t* block = background.freeBlock();
    background.hash(block, 1);
    EXPECT_THROW(background.finish(), std::logic_error);
}

}  // namespace
}  // namespace korvessa::crypto
