// Batches converted on worker threads and handed back in the order they were
// given: one thread reads and writes, the workers convert meanwhile, and so
// does the reading thread while it waits for a batch.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace krestel {

template <class Batch>
class OrderedBatches {
public:
    // Starts `workers` threads (at least 1) that run `convert` on the batches
    // given, any batch on any worker. Those the system cannot start (no
    // memory for their stacks, a process limit) are done without: the
    // calling thread converts what no worker takes, so the output is the
    // same, only slower.
    OrderedBatches(int workers, std::function<void(Batch&)> convert) : convert_(std::move(convert))
    {
        for (int n = 0; n < (workers < 1 ? 1 : workers); ++n) {
            try {
                threads_.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }

    // Waits for the batches under way; those given and not taken are dropped.
    ~OrderedBatches()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        queued_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    OrderedBatches(const OrderedBatches&) = delete;
    OrderedBatches& operator=(const OrderedBatches&) = delete;

    // Queues a batch for conversion.
    void Give(Batch batch)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            slots_.push_back(Slot{std::move(batch), false, nullptr});
        }
        queued_.notify_one();
    }

    // Batches given and not yet taken.
    std::size_t Outstanding() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return slots_.size();
    }

    // The oldest batch not yet taken, once converted; rethrows what its
    // conversion threw. Only with Outstanding() > 0. While it waits, the
    // calling thread converts batches no worker has started.
    Batch Take()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!slots_.front().done) {
            if (next_ < slots_.size())
                ConvertNext(lock);
            else
                converted_.wait(lock);
        }
        Slot slot = std::move(slots_.front());
        slots_.pop_front();
        --next_;
        lock.unlock();
        if (slot.error)
            std::rethrow_exception(slot.error);
        return std::move(slot.batch);
    }

    // The whole flow, on the calling thread: `read(ended)` gives the next
    // batch and sets `ended` when the input has ended (or reading should
    // stop); `write(batch)` takes the converted batches in order and gives
    // false to stop. Enough batches are kept ahead to keep every worker busy,
    // few enough to keep the memory flat. False when `write` stopped it.
    template <class Read, class Write>
    bool ReadConvertWrite(Read read, Write write)
    {
        const std::size_t ahead = 2 * threads_.size() + 2;
        bool ended = false;
        for (;;) {
            while (!ended && Outstanding() < ahead)
                Give(read(ended));
            if (Outstanding() == 0)
                return true;
            Batch batch = Take();
            if (!write(batch))
                return false;
        }
    }

private:
    struct Slot {
        Batch batch;
        bool done;
        std::exception_ptr error;
    };

    // Converts the first batch no one has started; `lock` is held on entry
    // and on return, not during the conversion.
    void ConvertNext(std::unique_lock<std::mutex>& lock)
    {
        // References into a deque survive pushes and pops at its ends.
        Slot& slot = slots_[next_++];
        lock.unlock();
        try {
            convert_(slot.batch);
        } catch (...) {
            slot.error = std::current_exception();
        }
        lock.lock();
        slot.done = true;
        converted_.notify_all();
    }

    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            queued_.wait(lock, [this] { return closing_ || next_ < slots_.size(); });
            if (closing_)
                return;
            ConvertNext(lock);
        }
    }

    std::function<void(Batch&)> convert_;
    mutable std::mutex mutex_;
    std::condition_variable queued_, converted_;
    std::deque<Slot> slots_;   // given, not yet taken, oldest first
    std::size_t next_ = 0;     // index in slots_ of the first batch no worker has started
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace krestel
