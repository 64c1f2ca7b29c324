#pragma once

#include <cstddef>

namespace platform {

// The size of the system's large memory pages that a program may ask for, or 0 where it has
// none to give. Large buffers aligned to it and advised below take fewer page faults and fewer
// address-translation misses.
std::size_t largePageSize();

// Asks the system to back [data, data + size) with large pages. Only a hint: where it cannot,
// nothing changes and nothing fails. No Qt here: the codecs call it.
void adviseLargePages(void* data, std::size_t size);

}  // namespace platform
