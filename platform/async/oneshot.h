#pragma once
// A one-shot channel: one value from one sender to one receiver. Dropping
// the sender without sending closes the channel, which wakes the receiver.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::async {

namespace detail {
template <typename T>
struct OneshotState {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
    bool taken = false;
};

// What either end holds: the shared state, let go of (closing the end's side)
// when the end is dropped or assigned over. Move-only.
template <typename T, bool IsSender>
class OneshotEnd {
public:
    OneshotEnd() = default;
    explicit OneshotEnd(std::shared_ptr<OneshotState<T>> s) : state_(std::move(s)) {}
    OneshotEnd(const OneshotEnd&) = delete;
    OneshotEnd& operator=(const OneshotEnd&) = delete;
    OneshotEnd(OneshotEnd&&) noexcept = default;
    OneshotEnd& operator=(OneshotEnd&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotEnd() { close(); }

protected:
    void close() {
        auto state = std::move(state_);
        if (!state) return;
        if constexpr (IsSender) {
            {
                std::lock_guard lock(state->mutex);
                state->sender_gone = true;
            }
            state->cv.notify_all();
        } else {
            std::lock_guard lock(state->mutex);
            state->receiver_gone = true;
            state->value.reset();
        }
    }

    std::shared_ptr<OneshotState<T>> state_;
};
}  // namespace detail

enum class RecvStatus { Value, Closed, Timeout };

template <typename T>
class OneshotSender : private detail::OneshotEnd<T, true> {
    using End = detail::OneshotEnd<T, true>;
    using End::state_;

public:
    using End::End;

    // Consumes the sender. False when the receiver is gone or the sender
    // was already used; the value is dropped then.
    bool send(T value) {
        auto state = std::move(state_);
        if (!state) return false;
        {
            std::lock_guard lock(state->mutex);
            state->sender_gone = true;
            if (state->receiver_gone) return false;
            state->value.emplace(std::move(value));
        }
        state->cv.notify_all();
        return true;
    }

    // Whether the receiver was dropped (nobody will read a value).
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_gone;
    }
};

template <typename T>
class OneshotReceiver : private detail::OneshotEnd<T, false> {
    using End = detail::OneshotEnd<T, false>;
    using End::state_;

public:
    using End::End;

    // Blocks until the value arrives (returned) or the channel closes (nullopt).
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [&] { return state_->value.has_value() || state_->sender_gone; });
        return take(lock);
    }

    // Waits at most `timeout`.
    template <typename Rep, typename Period>
    RecvStatus recv_for(std::chrono::duration<Rep, Period> timeout, std::optional<T>& out) {
        if (!state_) return RecvStatus::Closed;
        std::unique_lock lock(state_->mutex);
        if (!state_->cv.wait_for(lock, timeout,
                                 [&] { return state_->value.has_value() || state_->sender_gone; }))
            return RecvStatus::Timeout;
        out = take(lock);
        return out ? RecvStatus::Value : RecvStatus::Closed;
    }

    // Never blocks: the value when it has arrived, else nullopt (see is_closed()).
    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        return take(lock);
    }

    // True once no value can arrive any more (sender dropped or value taken).
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->taken || (state_->sender_gone && !state_->value);
    }

private:
    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (!state_->value) return std::nullopt;
        std::optional<T> out(std::move(state_->value));
        state_->value.reset();
        state_->taken = true;
        return out;
    }
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace platform::async
