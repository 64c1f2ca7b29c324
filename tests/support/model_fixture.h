#pragma once

#include <QString>

namespace testsupport {

// The local model server that scripts/install-model-server built, as the build
// placed it beside the program; empty when it was not built.
QString builtModelServer();

// The tiny random-weight fixture model, written once per test program into a
// temporary folder; empty (with the reason on standard error) when it cannot
// be written.
QString fixtureModel();

}  // namespace testsupport
