// A lazily started coroutine that another coroutine can co_await, so that a device's run reads
// as straight-line code while one event loop drives every device of a run.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace tarnel {

namespace task_detail {

struct PromiseBase {
    std::coroutine_handle<> continuation = std::noop_coroutine();

    std::suspend_always initial_suspend() noexcept { return {}; }
    // Hands control back to whoever awaited this task; the top task returns to the loop.
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> h) noexcept {
            return h.promise().continuation;
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    // Kept for whoever awaits the task (or, for a top task, the loop): a device's run that
    // throws ends that device, not the program.
    void unhandled_exception() { error = std::current_exception(); }
    void RethrowIfFailed() const {
        if (error) {
            std::rethrow_exception(error);
        }
    }
    std::exception_ptr error;
};

template <typename T>
struct Promise : PromiseBase {
    std::optional<T> value;
    void return_value(T v) { value = std::move(v); }
    T Take() {
        RethrowIfFailed();
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    void return_void() {}
    void Take() { RethrowIfFailed(); }
};

}  // namespace task_detail

template <typename T = void>
class [[nodiscard]] Task {
  public:
    struct promise_type : task_detail::Promise<T> {
        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
    };

    Task() = default;
    Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Task& operator=(Task&& other) noexcept {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (m_handle) {
            m_handle.destroy();
        }
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
        m_handle.promise().continuation = caller;
        return m_handle;
    }
    T await_resume() { return m_handle.promise().Take(); }

    // For the loop that runs a top task.
    std::coroutine_handle<> handle() const { return m_handle; }
    bool done() const { return !m_handle || m_handle.done(); }
    // What a finished top task returned (it must not have thrown).
    T Result() { return m_handle.promise().Take(); }
    // What a finished task threw, if it did.
    std::exception_ptr error() const { return m_handle ? m_handle.promise().error : nullptr; }

  private:
    explicit Task(std::coroutine_handle<promise_type> handle) : m_handle(handle) {}
    std::coroutine_handle<promise_type> m_handle;
};

}  // namespace tarnel
