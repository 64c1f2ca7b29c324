#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace codecs::detail {

// A fixed-size array whose elements start uninitialised: the encoder's large work buffers are
// always written before they are read, and zeroing them would only touch pages for nothing.
template <class T>
class RawArray {
    static_assert(std::is_trivially_default_constructible_v<T>);

public:
    RawArray() = default;
    explicit RawArray(std::size_t size) : m_data(new T[size]), m_size(size) {}

    T* data() { return m_data.get(); }
    const T* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }
    T* begin() { return data(); }
    T* end() { return data() + m_size; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + m_size; }

private:
    std::unique_ptr<T[]> m_data;
    std::size_t m_size = 0;
};

}  // namespace codecs::detail
