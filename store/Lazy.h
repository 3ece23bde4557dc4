#pragma once

#include <memory>
#include <tuple>
#include <utility>

// An object made on first use and owned from then on: the data-access objects, checkers
// and calculators that a record, a window or an output needs only once it needs them.
// `Args` are what the object is made from, given when the Lazy is (a data-access object's
// RegisterLocation), so that the object is made from what its owner was handed rather than
// from what the process finds later. The type may be incomplete where a Lazy member is
// declared; it must be complete where get() is called and where the owner is destroyed.
template <class T, class... Args> class Lazy
{
public:
    explicit Lazy(Args... args) : m_args(std::move(args)...) {}

    T& get()
    {
        if (!m_object)
            m_object = std::apply([](const Args&... args) { return std::make_unique<T>(args...); }, m_args);
        return *m_object;
    }
    T* operator->() { return &get(); }
    // Whether the object has been made.
    explicit operator bool() const { return m_object != nullptr; }
    // Releases the object; the next get() makes a new one.
    void reset() { m_object.reset(); }

private:
    std::tuple<Args...> m_args;
    std::unique_ptr<T> m_object;
};
