// Threads kept for the life of their owner (a library context) and lent to
// each of its calls: a call's tasks run on them and on the calling thread, so
// calls start no threads of their own, and several calls at once share them.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace krestel {

class WorkerPool {
public:
    // `workers` threads besides the callers, started by the first Run that
    // needs them.
    explicit WorkerPool(int workers)
        : wanted_(workers > 0 ? static_cast<std::size_t>(workers) : 0), owner_(::getpid()), state_(new State)
    {
    }

    // Only when no Run is under way.
    ~WorkerPool()
    {
        if (::getpid() != owner_) {
            // A copy in a forked child: the threads are the parent's, and a
            // lock may have been held when it forked. Left as it is.
            state_.release();
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(state_->mutex);
            state_->closing = true;
        }
        state_->queued.notify_all();
        for (std::thread& thread : state_->threads)
            thread.join();
    }

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs task(0) ... task(count - 1), each once, on the calling thread and
    // the workers, and returns when all have returned; then rethrows the first
    // exception a task threw. Throws std::system_error, before running any
    // task, when the workers cannot all be started (those started stay for
    // the next Run). Safe from several threads at once.
    void Run(std::size_t count, const std::function<void(std::size_t)>& task)
    {
        if (wanted_ == 0 || count <= 1 || ::getpid() != owner_) {
            for (std::size_t i = 0; i < count; ++i)
                task(i);
            return;
        }
        State& state = *state_;
        std::unique_lock<std::mutex> lock(state.mutex);
        while (state.threads.size() < wanted_)
            state.threads.emplace_back([&state] { Work(state); });
        Job job{&task, count, 0, 0, {}};
        state.jobs.push_back(&job);
        state.queued.notify_all();
        while (job.next < job.count)
            RunOne(state, job, lock);
        state.finished.wait(lock, [&job] { return job.done == job.count; });
        lock.unlock();
        if (job.error)
            std::rethrow_exception(job.error);
    }

private:
    struct Job {
        const std::function<void(std::size_t)>* task;
        std::size_t count;
        std::size_t next = 0;  // the first task no thread has taken
        std::size_t done = 0;
        std::exception_ptr error;
    };

    struct State {
        std::mutex mutex;
        std::condition_variable queued, finished;
        std::deque<Job*> jobs;  // with tasks not yet taken, oldest first
        std::vector<std::thread> threads;
        bool closing = false;
    };

    // Takes the next task of `job` and runs it; `lock` is held on entry and
    // on return, not during the task. The job outlives this: its caller
    // waits for every task to be done.
    static void RunOne(State& state, Job& job, std::unique_lock<std::mutex>& lock)
    {
        const std::size_t i = job.next++;
        if (job.next == job.count)
            state.jobs.erase(std::find(state.jobs.begin(), state.jobs.end(), &job));
        lock.unlock();
        std::exception_ptr error;
        try {
            (*job.task)(i);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !job.error)
            job.error = error;
        if (++job.done == job.count)
            state.finished.notify_all();
    }

    static void Work(State& state)
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        for (;;) {
            state.queued.wait(lock, [&state] { return state.closing || !state.jobs.empty(); });
            if (state.closing)
                return;
            RunOne(state, *state.jobs.front(), lock);
        }
    }

    const std::size_t wanted_;
    const pid_t owner_;
    std::unique_ptr<State> state_;
};

}  // namespace krestel
