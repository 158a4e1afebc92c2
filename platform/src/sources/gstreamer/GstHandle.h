#pragma once

#include <gst/gst.h>

#include <utility>

namespace KorosPlatform {

// How one kind of GStreamer reference is given back, taken again and made a full reference.
template <class T>
struct GstReferenceTraits {
    // GstObject and everything derived from it.
    static void unref(T* object) { gst_object_unref(object); }
    static T* ref(T* object) { return static_cast<T*>(gst_object_ref(object)); }
    // A floating reference becomes a full one; the count does not change.
    static void sink(T* object)
    {
        if (g_object_is_floating(object)) {
            gst_object_ref_sink(object);
        }
    }
};

template <>
struct GstReferenceTraits<GstCaps> {
    static void unref(GstCaps* caps) { gst_caps_unref(caps); }
    static GstCaps* ref(GstCaps* caps) { return gst_caps_ref(caps); }
    static void sink(GstCaps*) {}
};

template <>
struct GstReferenceTraits<GstMessage> {
    static void unref(GstMessage* message) { gst_message_unref(message); }
    static GstMessage* ref(GstMessage* message) { return gst_message_ref(message); }
    static void sink(GstMessage*) {}
};

template <>
struct GstReferenceTraits<GstSample> {
    static void unref(GstSample* sample) { gst_sample_unref(sample); }
    static GstSample* ref(GstSample* sample) { return gst_sample_ref(sample); }
    static void sink(GstSample*) {}
};

template <>
struct GstReferenceTraits<GstBuffer> {
    static void unref(GstBuffer* buffer) { gst_buffer_unref(buffer); }
    static GstBuffer* ref(GstBuffer* buffer) { return gst_buffer_ref(buffer); }
    static void sink(GstBuffer*) {}
};

// Structures, errors and strings are not counted: "ref" makes a copy.
template <>
struct GstReferenceTraits<GstStructure> {
    static void unref(GstStructure* structure) { gst_structure_free(structure); }
    static GstStructure* ref(GstStructure* structure) { return gst_structure_copy(structure); }
    static void sink(GstStructure*) {}
};

template <>
struct GstReferenceTraits<GError> {
    static void unref(GError* error) { g_error_free(error); }
    static GError* ref(GError* error) { return g_error_copy(error); }
    static void sink(GError*) {}
};

template <>
struct GstReferenceTraits<gchar> {
    static void unref(gchar* text) { g_free(text); }
    static gchar* ref(gchar* text) { return g_strdup(text); }
    static void sink(gchar*) {}
};

// Owner of exactly one GStreamer reference (or one copy, for structures, errors and strings).
template <class T>
class GstHandle {
public:
    GstHandle() noexcept = default;

    // Takes over a reference the caller owns. A floating one is sunk, so that the handle owns a
    // full reference and a bin that takes the object adds a reference of its own.
    static GstHandle adopt(T* object) noexcept
    {
        GstHandle handle;
        handle.m_object = object;
        if (object) {
            GstReferenceTraits<T>::sink(object);
        }
        return handle;
    }

    // Takes a reference (or copy) of its own.
    static GstHandle retained(T* object) noexcept
    {
        return adopt(object ? GstReferenceTraits<T>::ref(object) : nullptr);
    }

    GstHandle(const GstHandle& other) noexcept
        : m_object(other.m_object ? GstReferenceTraits<T>::ref(other.m_object) : nullptr)
    {
    }
    GstHandle(GstHandle&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GstHandle& operator=(GstHandle other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GstHandle() { reset(); }

    T* get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    // Hands the reference to the caller.
    T* release() noexcept { return std::exchange(m_object, nullptr); }

    void reset() noexcept
    {
        if (T* object = std::exchange(m_object, nullptr)) {
            GstReferenceTraits<T>::unref(object);
        }
    }

    // For out-parameters that hand over a reference: gst_message_parse_error(message, error.out(), ...).
    T** out() noexcept
    {
        reset();
        return &m_object;
    }

private:
    T* m_object = nullptr;
};

} // namespace KorosPlatform
