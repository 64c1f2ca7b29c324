#pragma once

namespace platform {

// Blanks every argument after the program path in this process's own command
// line, as the other processes of the machine see it (on Linux, anyone may
// read /proc/<pid>/cmdline), once the caller has copied what it needs. An
// exam link carries the relay's write token and the access code.
void hideCommandLineArguments(int argc, char** argv) noexcept;

}  // namespace platform
