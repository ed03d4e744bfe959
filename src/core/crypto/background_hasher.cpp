/*
 * Runs a Hasher on one worker thread, fed through a queue of pointers into eight preallocated 1
 * MiB blocks. The caller takes a block with freeBlock, fills it and queues it with hash; the
 * worker hashes blocks in queue order and returns each one to the free list. One mutex and one
 * condition variable guard the free list, the queue, the busy and stop flags and the first error,
 * which freeBlock and finish rethrow on the caller's thread.
 */
#include "core/crypto/background_hasher.h"

namespace korvessa::crypto {

BackgroundHasher::BackgroundHasher(Hasher& hasher) : m_hasher(hasher) {
    for (auto& block : m_storage) {
        block = std::make_unique<std::uint8_t[]>(kBlockSize);
        m_free.push_back(block.get());
    }
    m_thread = std::thread([this] { run(); });
}

BackgroundHasher::~BackgroundHasher() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

std::uint8_t* BackgroundHasher::freeBlock() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_free.empty() || m_error; });
    rethrow();
    std::uint8_t* block = m_free.front();
    m_free.pop_front();
    return block;
}

void BackgroundHasher::hash(std::uint8_t* block, std::size_t len) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.emplace_back(block, len);
    }
    m_changed.notify_all();
}

void BackgroundHasher::finish() {
    std::unique_lock lock(m_mutex);
    // m_busy covers a block already popped but still being hashed; an empty queue alone would let
    // finish return early.
    m_changed.wait(lock, [this] { return m_queue.empty() && !m_busy; });
    rethrow();
}

void BackgroundHasher::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        // The worker returns only once the queue is empty, so the destructor still hashes
        // everything queued before it joins.
        if (m_queue.empty()) return;
        const auto [block, len] = m_queue.front();
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();
        std::exception_ptr error;
        try {
            m_hasher.update({block, len});
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        m_busy = false;
        if (error && !m_error) m_error = error;
        m_free.push_back(block);
        m_changed.notify_all();
    }
}

void BackgroundHasher::rethrow() {
    if (m_error) std::rethrow_exception(m_error);
}

}  // namespace korvessa::crypto
