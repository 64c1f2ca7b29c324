#pragma once

#include <QString>

// The settings file's place is kept for the whole process, so every test of
// an executable shares this one data root (a temporary folder).
const QString& sharedDataRoot();
