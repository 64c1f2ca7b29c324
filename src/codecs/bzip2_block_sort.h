#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace codecs {

// Bytes behind the block that the main sort's comparisons may read; they repeat its start.
inline constexpr std::size_t kBzip2Overshoot = 34;

// A fixed-size array that is not zeroed: the sort and the coder write every entry they read, and
// untouched pages of a large array then cost nothing.
template <typename T>
class Bzip2Array {
public:
    void reset(std::size_t size)
    {
        m_data = size ? std::make_unique_for_overwrite<T[]>(size) : nullptr;
        m_size = size;
    }
    T* data() { return m_data.get(); }
    const T* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }
    T* begin() { return m_data.get(); }
    T* end() { return m_data.get() + m_size; }
    const T* begin() const { return m_data.get(); }
    const T* end() const { return m_data.get() + m_size; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }

private:
    std::unique_ptr<T[]> m_data;
    std::size_t m_size = 0;
};

// Working storage of the block sort, sized once per stream for the largest block it will see.
struct Bzip2SortWork {
    explicit Bzip2SortWork(std::size_t blockCapacity = 0) { resize(blockCapacity); }
    void resize(std::size_t blockCapacity);

    // The result: rotation start positions in sorted order.
    Bzip2Array<std::uint32_t> order;
    // Tie-breaking ranks of the main sort, one per block byte and overshoot byte.
    Bzip2Array<std::uint16_t> quadrant;
    // Two-byte bucket boundaries; bit 21 marks a sorted bucket.
    Bzip2Array<std::uint32_t> counters;
    // Equivalence classes and bucket-head bits of the fallback sort.
    Bzip2Array<std::uint32_t> ranks;
    Bzip2Array<std::uint32_t> headBits;
};

enum class Bzip2SortMethod { Fallback, Main, MainThenFallback };

struct Bzip2SortResult {
    bool ok = false;
    // The index of the unrotated block in the order.
    std::uint32_t originPointer = 0;
    Bzip2SortMethod method = Bzip2SortMethod::Fallback;
};

// Sorts the rotations of block[0, n) (Burrows-Wheeler order) into work.order. `block` must have
// room for n + kBzip2Overshoot bytes; the bytes behind n are overwritten. Short blocks, and long
// ones whose comparisons run past the work budget (9 units a byte), take the fallback sort.
// Fails (ok false) only when an internal consistency check does not hold.
Bzip2SortResult bzip2BlockSort(std::uint8_t* block, std::int32_t n, Bzip2SortWork& work);

}  // namespace codecs
