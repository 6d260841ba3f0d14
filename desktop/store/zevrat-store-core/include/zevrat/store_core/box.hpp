#pragma once

// An owned value on the heap, for the few types of the tree that contain
// themselves (a notification action carries a command, which may carry a
// notification with actions again), and for the few patch kinds much larger
// than the rest. A Box is a plain value: copying it copies the pointee to its
// full depth, and two boxes compare by their contents. A default or moved-from
// Box allocates nothing and reads as a default value; the first change
// through it allocates.

#include <compare>
#include <memory>
#include <utility>

namespace zevrat::store_core {

template<typename T> class Box {
public:
    Box() = default;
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

    T& operator*() { return *get(); }
    T const& operator*() const { return *get(); }
    T* operator->() { return get(); }
    T const* operator->() const { return get(); }
    T* get()
    {
        if (!m_value)
            m_value = std::make_unique<T>();
        return m_value.get();
    }
    T const* get() const { return m_value ? m_value.get() : &empty(); }

    friend bool operator==(Box const& a, Box const& b)
    {
        if (a.m_value == b.m_value)
            return true;
        return *a == *b;
    }

private:
    static T const& empty()
    {
        static T const value {};
        return value;
    }

    std::unique_ptr<T> m_value;
};

// The value a variant alternative stands for, whether it is held in place or
// in a box.
template<typename T> T& unbox(T& value)
{
    return value;
}
template<typename T> T& unbox(Box<T>& value)
{
    return *value;
}
template<typename T> T const& unbox(Box<T> const& value)
{
    return *value;
}

}
