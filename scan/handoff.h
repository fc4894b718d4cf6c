// A loader's result handed to the worker: what std::promise and std::future
// do, with their names. The standard library sets a promise through a
// once-flag whose completion always wakes its waiters with a system call,
// whether or not anyone waits: one call for every file of a scan. Here the
// setter wakes the worker only when it waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vidarium {

template <typename Result> class HandoffPromise;

namespace handoff {
template <typename Result> struct State {
    std::mutex Mutex;
    std::condition_variable Ready;
    std::optional<Result> Value;
    std::exception_ptr Fault;
    bool Done = false;
};
} // namespace handoff

// The worker's end. Empty (not valid) until it is given a promise's.
template <typename Result> class Handoff {
public:
    Handoff() = default;

    bool valid() const { return state_ != nullptr; }

    // Waits as long as `wait` at most.
    template <typename Rep, typename Period>
    std::future_status wait_for(const std::chrono::duration<Rep, Period>& wait) const {
        std::unique_lock lock(state_->Mutex);
        return state_->Ready.wait_for(lock, wait, [this] { return state_->Done; })
                   ? std::future_status::ready
                   : std::future_status::timeout;
    }

    // The result, or the fault raised in its place (a promise destroyed
    // unset raises std::future_errc::broken_promise). Once: it leaves the
    // handoff empty.
    Result get() {
        std::shared_ptr<handoff::State<Result>> state = std::move(state_);
        std::unique_lock lock(state->Mutex);
        state->Ready.wait(lock, [&] { return state->Done; });
        if (state->Fault) {
            std::rethrow_exception(state->Fault);
        }
        return std::move(*state->Value);
    }

private:
    friend class HandoffPromise<Result>;
    explicit Handoff(std::shared_ptr<handoff::State<Result>> state) : state_(std::move(state)) {}
    std::shared_ptr<handoff::State<Result>> state_;
};

// The loader's end.
template <typename Result> class HandoffPromise {
public:
    HandoffPromise() : state_(std::make_shared<handoff::State<Result>>()) {}
    HandoffPromise(const HandoffPromise&) = delete;
    HandoffPromise& operator=(const HandoffPromise&) = delete;
    // Unset, it leaves a broken promise: the work was dropped before it ran.
    ~HandoffPromise() {
        {
            const std::lock_guard lock(state_->Mutex);
            if (state_->Done) {
                return; // the common case: no fault made for every file
            }
        }
        std::exception_ptr broken;
        try {
            broken = std::make_exception_ptr(std::future_error(std::future_errc::broken_promise));
        } catch (...) {
            broken = std::current_exception();
        }
        Finish({}, broken);
    }

    Handoff<Result> get_future() { return Handoff<Result>(state_); }

    void set_value(Result value) { Finish(std::move(value), {}); }
    void set_exception(const std::exception_ptr& fault) { Finish({}, fault); }

private:
    void Finish(std::optional<Result> value, const std::exception_ptr& fault) {
        {
            const std::lock_guard lock(state_->Mutex);
            if (state_->Done) {
                return;
            }
            state_->Value = std::move(value);
            state_->Fault = fault;
            state_->Done = true;
        }
        // No system call unless the worker waits.
        state_->Ready.notify_all();
    }

    std::shared_ptr<handoff::State<Result>> state_;
};

} // namespace vidarium
