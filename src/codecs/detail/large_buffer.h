#pragma once

#include "platform/large_pages.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace codecs::detail {

// Frees a buffer from allocateLargeBuffer with the alignment it was made with.
struct LargeBufferRelease {
    std::size_t alignment = 0;
    void operator()(std::uint8_t* data) const
    {
        if (alignment == 0)
            delete[] data;
        else
            ::operator delete[](data, std::align_val_t{alignment});
    }
};

// An uninitialised byte buffer; only written bytes are ever read.
using LargeBuffer = std::unique_ptr<std::uint8_t[], LargeBufferRelease>;

// A decoder's window or history: when it spans one large page or more, it starts on one and
// asks to be backed by them, so that filling it takes one page fault per large page instead of
// one per small one (for a 2 MiB window, some 500 faults fewer). Its pages are still placed
// only as the output reaches them.
inline LargeBuffer allocateLargeBuffer(std::size_t size)
{
    const std::size_t page = platform::largePageSize();
    if (page == 0 || size < page)
        return LargeBuffer(new std::uint8_t[size], LargeBufferRelease{});
    auto* data = static_cast<std::uint8_t*>(::operator new[](size, std::align_val_t{page}));
    platform::adviseLargePages(data, size);
    return LargeBuffer(data, LargeBufferRelease{page});
}

}  // namespace codecs::detail
