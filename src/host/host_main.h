#pragma once

namespace host {

// The program: decides what this process is from its command line and its path, then
// hands over to the running instance, or opens the main window with the application.
// Returns the process's exit code.
int runHost(int argc, char** argv);

}  // namespace host
