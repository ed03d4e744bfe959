#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/crypto/digest.h"

namespace korvessa::crypto {

// Feeds a Hasher on a thread of its own while the caller goes on with a
// block's other work (copying it, scanning it). The caller takes a free
// block, fills it, and hands it over; blocks are hashed in that order. Eight
// blocks in flight let either side run on while the other waits for a
// processor, which on a busy machine is most of the gain over hashing inline.
//
//   BackgroundHasher background(hasher);
//   while (...) { auto* b = background.freeBlock(); fill b; ...; background.hash(b, n); }
//   background.finish();   // hasher is complete and may be used again here
class BackgroundHasher {
public:
    static constexpr std::size_t kBlockSize = 1u << 20;
    static constexpr std::size_t kBlocks = 8;

    explicit BackgroundHasher(Hasher& hasher);
    BackgroundHasher(const BackgroundHasher&) = delete;
    BackgroundHasher& operator=(const BackgroundHasher&) = delete;
    ~BackgroundHasher();  // hashes what is queued, then joins

    // A block of kBlockSize to fill; waits while all are queued. Rethrows an
    // error of the hashing thread.
    std::uint8_t* freeBlock();
    // Queues the first `len` bytes of a block from freeBlock.
    void hash(std::uint8_t* block, std::size_t len);
    // Waits until every queued block is hashed; rethrows a hashing error.
    void finish();

private:
    void run();
    void rethrow();

    Hasher& m_hasher;
    std::array<std::unique_ptr<std::uint8_t[]>, kBlocks> m_storage;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::uint8_t*> m_free;
    std::deque<std::pair<std::uint8_t*, std::size_t>> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::thread m_thread;  // last: starts once everything above is ready
};

}  // namespace korvessa::crypto
