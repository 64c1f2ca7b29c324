#include "platform/command_line.h"

#include <cstring>

namespace platform {

void hideCommandLineArguments(int argc, char** argv) noexcept
{
    // /proc/<pid>/cmdline shows the bytes of the argument area as they are
    // now, so overwriting the strings in place is what hides them.
    for (int i = 1; i < argc && argv && argv[i]; ++i)
        std::memset(argv[i], 0, std::strlen(argv[i]));
}

}  // namespace platform
