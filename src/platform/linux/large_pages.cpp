#include "platform/large_pages.h"

#include <cstdint>
#include <cstdio>
#include <sys/mman.h>

namespace platform {

namespace {

// Transparent large pages, as far as the kernel offers them to a program that asks.
std::size_t readLargePageSize()
{
    if (std::FILE* mode = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re")) {
        char text[128] = {};
        const std::size_t n = std::fread(text, 1, sizeof text - 1, mode);
        std::fclose(mode);
        text[n] = 0;
        // The selected mode is the bracketed one; "[never]" gives nothing.
        for (const char* p = text; *p; ++p)
            if (p[0] == '[' && p[1] == 'n')
                return 0;
    } else {
        return 0;
    }
    unsigned long long size = 0;
    if (std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "re")) {
        if (std::fscanf(file, "%llu", &size) != 1)
            size = 0;
        std::fclose(file);
    }
    // A power of two, and more than the ordinary page, or nothing.
    if (size <= 4096 || (size & (size - 1)) != 0)
        return 0;
    return static_cast<std::size_t>(size);
}

}  // namespace

std::size_t largePageSize()
{
    static const std::size_t size = readLargePageSize();
    return size;
}

void adviseLargePages(void* data, std::size_t size)
{
#ifdef MADV_HUGEPAGE
    const std::size_t page = largePageSize();
    if (page == 0 || data == nullptr)
        return;
    // Only whole large pages inside the range can be backed by one.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace platform
