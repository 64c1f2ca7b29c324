#pragma once

#include <cstddef>
#include <cstdio>
#include <fstream>

#include <sys/resource.h>

// A sanitizer reserves terabytes of address space for its shadow memory, so
// limits on the address space only make sense in plain builds.
#if defined(__SANITIZE_ADDRESS__)
#define VQ_ADDRESS_SPACE_IS_SHADOWED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define VQ_ADDRESS_SPACE_IS_SHADOWED 1
#endif
#endif

namespace testsupport {

inline constexpr bool kAddressSpaceLimitWorks =
#ifdef VQ_ADDRESS_SPACE_IS_SHADOWED
    false;
#else
    true;
#endif

// Bytes of address space the process has mapped now.
inline std::size_t mappedBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * 4096;
}

// Bytes of the process's resident memory now.
inline std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

// Limits this process's address space, as `ulimit -v` does; meant for a forked
// child (a death test), where an allocation past the limit fails with
// std::bad_alloc instead of taking the machine's memory.
inline bool limitAddressSpace(std::size_t bytes)
{
    const rlimit limit{bytes, bytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        std::perror("setrlimit");
        return false;
    }
    return true;
}

}  // namespace testsupport
