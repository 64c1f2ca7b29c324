#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace codecs::detail {

// Uninitialised storage for a work buffer. From a few MiB on it is aligned to and advised for
// huge pages, so that its first touch costs one page fault per 2 MiB instead of 512. Throws
// std::bad_alloc.
void* allocateLarge(std::size_t bytes);

struct LargeAllocationDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

template <class T>
using LargeArray = std::unique_ptr<T[], LargeAllocationDeleter>;

template <class T>
LargeArray<T> allocateLargeArray(std::size_t count)
{
    return LargeArray<T>(static_cast<T*>(allocateLarge(count * sizeof(T))));
}

}  // namespace codecs::detail
