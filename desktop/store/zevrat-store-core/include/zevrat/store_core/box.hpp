#pragma once

// An owned value on the heap, for the few types of the tree that contain
// themselves (a notification action carries a command, which may carry a
// notification with actions again). A Box is a plain value: copying it copies
// the pointee to its full depth, and two boxes compare by their contents. A
// Box always holds a value, except after it has been moved from.

#include <compare>
#include <memory>
#include <utility>

namespace zevrat::store_core {

template<typename T> class Box {
public:
    Box()
        : m_value(std::make_unique<T>())
    {
    }
    Box(T value)
        : m_value(std::make_unique<T>(std::move(value)))
    {
    }
    Box(Box const& other)
        : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr)
    {
    }
    Box(Box&&) noexcept = default;
    Box& operator=(Box const& other)
    {
        if (this != &other)
            m_value = other.m_value ? std::make_unique<T>(*other.m_value) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    T& operator*() { return *m_value; }
    T const& operator*() const { return *m_value; }
    T* operator->() { return m_value.get(); }
    T const* operator->() const { return m_value.get(); }
    T* get() { return m_value.get(); }
    T const* get() const { return m_value.get(); }

    friend bool operator==(Box const& a, Box const& b)
    {
        if (!a.m_value || !b.m_value)
            return a.m_value == b.m_value;
        return *a.m_value == *b.m_value;
    }

private:
    std::unique_ptr<T> m_value;
};

}
