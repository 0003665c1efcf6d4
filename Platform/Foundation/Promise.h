#pragma once

#include "Error.h"
#include "RunLoop.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

template<typename T>
class Promise;

namespace promise_detail {

template<typename T>
struct IsPromise : std::false_type { };
template<typename T>
struct IsPromise<Promise<T>> : std::true_type {
    using Value = T;
};

// What a promise is settled with: a value or an error; nothing while it is pending.
template<typename T>
using Outcome = std::variant<std::monostate, T, Error>;

// The state a promise and its resolver share. Settling is allowed from any thread, once; every
// continuation runs on the main run loop, on a later turn, in the order they were attached. A
// continuation added after the promise settled is posted at once.
template<typename T>
struct State {
    std::mutex mutex;
    Outcome<T> outcome;
    std::vector<std::function<void(const Outcome<T>&)>> continuations;

    bool settle(Outcome<T> result)
    {
        std::vector<std::function<void(const Outcome<T>&)>> waiting;
        std::shared_ptr<const Outcome<T>> settled;
        {
            std::lock_guard lock(mutex);
            if (outcome.index() != 0)
                return false;
            outcome = std::move(result);
            waiting.swap(continuations);
            if (!waiting.empty())
                settled = std::make_shared<const Outcome<T>>(outcome);
        }
        for (auto& continuation : waiting) {
            RunLoop::main().post([continuation = std::move(continuation), settled] { continuation(*settled); });
        }
        return true;
    }

    void attach(std::function<void(const Outcome<T>&)> continuation)
    {
        std::shared_ptr<const Outcome<T>> settled;
        {
            std::lock_guard lock(mutex);
            if (outcome.index() == 0) {
                continuations.push_back(std::move(continuation));
                return;
            }
            settled = std::make_shared<const Outcome<T>>(outcome);
        }
        RunLoop::main().post([continuation = std::move(continuation), settled] { continuation(*settled); });
    }
};

} // namespace promise_detail

// The settling side of a pending promise. Any thread; the first fulfil or reject counts, later
// ones are ignored. Dropping every resolver of a promise that never settled leaves it pending:
// its continuations (and whatever they hold) are freed with the promise.
template<typename T>
class PromiseResolver {
public:
    void fulfill(T value) const { m_state->settle(promise_detail::Outcome<T>(std::in_place_index<1>, std::move(value))); }
    void reject(Error error) const { m_state->settle(promise_detail::Outcome<T>(std::in_place_index<2>, std::move(error))); }

private:
    friend class Promise<T>;
    explicit PromiseResolver(std::shared_ptr<promise_detail::State<T>> state) : m_state(std::move(state)) { }
    std::shared_ptr<promise_detail::State<T>> m_state;
};

// A value that arrives later, or an error. Several values travel as one struct. Continuations
// (then, catchError, done) run on the main run loop, never inside the call that attaches them,
// and a continuation may return a new promise that the chain then follows. A copy is another
// handle on the same promise.
template<typename T>
class Promise {
public:
    using Resolver = PromiseResolver<T>;

    // A pending promise and the resolver that settles it.
    static std::pair<Promise, Resolver> pending()
    {
        auto state = std::make_shared<promise_detail::State<T>>();
        return { Promise(state), Resolver(state) };
    }
    static Promise fulfilled(T value)
    {
        auto [promise, resolver] = pending();
        resolver.fulfill(std::move(value));
        return promise;
    }
    static Promise rejected(Error error)
    {
        auto [promise, resolver] = pending();
        resolver.reject(std::move(error));
        return promise;
    }

    // On fulfilment, `body` with the value; its result (a value, or a promise to follow) fulfils
    // the returned promise. A rejection passes through untouched.
    template<typename F>
    auto then(F body) const
    {
        using Result = std::invoke_result_t<F, const T&>;
        if constexpr (promise_detail::IsPromise<Result>::value) {
            using U = typename promise_detail::IsPromise<Result>::Value;
            auto [next, resolver] = Promise<U>::pending();
            m_state->attach([body = std::move(body), resolver](const promise_detail::Outcome<T>& outcome) {
                if (outcome.index() == 2)
                    resolver.reject(std::get<2>(outcome));
                else
                    body(std::get<1>(outcome)).forwardTo(resolver);
            });
            return next;
        } else {
            static_assert(!std::is_void_v<Result>, "use done() for a continuation without a result");
            auto [next, resolver] = Promise<Result>::pending();
            m_state->attach([body = std::move(body), resolver](const promise_detail::Outcome<T>& outcome) {
                if (outcome.index() == 2)
                    resolver.reject(std::get<2>(outcome));
                else
                    resolver.fulfill(body(std::get<1>(outcome)));
            });
            return next;
        }
    }

    // On rejection, `recover` with the error; the promise it returns is followed (it may fulfil
    // with a value, or reject with the same or another error). A fulfilment passes through.
    Promise catchError(std::function<Promise(const Error&)> recover) const
    {
        auto [next, resolver] = pending();
        m_state->attach([recover = std::move(recover), resolver](const promise_detail::Outcome<T>& outcome) {
            if (outcome.index() == 1)
                resolver.fulfill(std::get<1>(outcome));
            else
                recover(std::get<2>(outcome)).forwardTo(resolver);
        });
        return next;
    }

    // The end of a chain: one of the two runs, on the main run loop.
    void done(std::function<void(const T&)> fulfilled, std::function<void(const Error&)> rejected) const
    {
        m_state->attach([fulfilled = std::move(fulfilled), rejected = std::move(rejected)](const promise_detail::Outcome<T>& outcome) {
            if (outcome.index() == 1) {
                if (fulfilled)
                    fulfilled(std::get<1>(outcome));
            } else if (rejected) {
                rejected(std::get<2>(outcome));
            }
        });
    }

    bool isPending() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->outcome.index() == 0;
    }

    // Settles `resolver` as this promise settles.
    void forwardTo(const Resolver& resolver) const
    {
        m_state->attach([resolver](const promise_detail::Outcome<T>& outcome) {
            if (outcome.index() == 1)
                resolver.fulfill(std::get<1>(outcome));
            else
                resolver.reject(std::get<2>(outcome));
        });
    }

private:
    explicit Promise(std::shared_ptr<promise_detail::State<T>> state) : m_state(std::move(state)) { }
    std::shared_ptr<promise_detail::State<T>> m_state;
};

} // namespace platform
