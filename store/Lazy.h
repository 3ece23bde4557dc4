#pragma once

#include <memory>

// An object made on first use and owned from then on: the data-access objects, checkers
// and calculators that a record, a window or an output needs only once it needs them.
// The type may be incomplete where a Lazy member is declared; it must be complete where
// get() is called and where the owner is destroyed.
template <class T> class Lazy
{
public:
    T& get()
    {
        if (!m_object)
            m_object = std::make_unique<T>();
        return *m_object;
    }
    T* operator->() { return &get(); }
    // Whether the object has been made.
    explicit operator bool() const { return m_object != nullptr; }
    // Releases the object; the next get() makes a new one.
    void reset() { m_object.reset(); }

private:
    std::unique_ptr<T> m_object;
};
