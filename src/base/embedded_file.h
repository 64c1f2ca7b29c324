#pragma once

#include <QByteArray>

// Links the file at `path` (a string literal, known at build time) into the
// program's read-only data as the bytes <name>Begin .. <name>End, followed by
// one zero byte. Use once, at namespace scope, in one source file; the build
// must recompile that file when the embedded file changes.
#define VQ_EMBED_FILE(name, path)                                                   \
    __asm__(".section .rodata\n"                                                    \
            ".balign 16\n"                                                          \
            ".globl " #name "Begin\n"                                               \
            ".hidden " #name "Begin\n"                                              \
            ".globl " #name "End\n"                                                 \
            ".hidden " #name "End\n" #name "Begin:\n"                               \
            ".incbin \"" path "\"\n" #name "End:\n"                                 \
            ".byte 0\n"                                                             \
            ".previous\n");                                                         \
    extern "C" __attribute__((visibility("hidden"))) const char name##Begin[];      \
    extern "C" __attribute__((visibility("hidden"))) const char name##End[]

namespace base {

// The bytes of an embedded file, without a copy.
inline QByteArray embeddedBytes(const char* begin, const char* end)
{
    return QByteArray::fromRawData(begin, static_cast<qsizetype>(end - begin));
}

}  // namespace base
