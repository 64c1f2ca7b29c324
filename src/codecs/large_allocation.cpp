#include "codecs/detail/large_allocation.h"

#include <new>
#include <sys/mman.h>

namespace codecs::detail {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeFrom = std::size_t{4} << 20;

}  // namespace

void* allocateLarge(std::size_t bytes)
{
    void* p = nullptr;
    if (bytes >= kHugeFrom) {
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        p = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
        if (p)
            ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
    } else {
        p = std::malloc(bytes > 0 ? bytes : 1);
    }
    if (!p)
        throw std::bad_alloc();
    return p;
}

}  // namespace codecs::detail
