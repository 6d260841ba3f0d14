#pragma once

// Owners of GLib and GObject references, so every reference this library
// takes is dropped on every path.

#include <glib-object.h>

#include <utility>

namespace zevrat::window {

template<typename T> class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a full or a sunk floating one).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Takes a new reference of its own.
    static GObjectPtr retain(T* object)
    {
        if (object)
            g_object_ref(object);
        return GObjectPtr(object);
    }
    GObjectPtr(GObjectPtr&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    GObjectPtr& operator=(GObjectPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    GObjectPtr(GObjectPtr const& other)
        : m_object(other.m_object)
    {
        if (m_object)
            g_object_ref(m_object);
    }
    ~GObjectPtr()
    {
        if (m_object)
            g_object_unref(m_object);
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    explicit GObjectPtr(T* object)
        : m_object(object)
    {
    }
    T* m_object = nullptr;
};

}
