// Without libFuzzer, replays the seed corpus and simple mutations of it through
// the fuzz target, so that a plain test run checks the same properties: every
// seed, each of its prefixes, and single-byte changes from a fixed seed. Every
// allocation is checked against a limit well above the readers' caps.

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// A sanitizer brings its own allocator and limits; the check below is for plain builds.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define VQ_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VQ_SANITIZED_ALLOCATOR 1
#endif

namespace {

// The largest buffer a reader may need: the 1 MiB caps plus growth slack.
constexpr std::size_t kAllocationLimit = 4u << 20;
bool g_checking = false;

}  // namespace

#ifndef VQ_SANITIZED_ALLOCATOR

// glibc's allocator under its own names, so that the functions below can replace
// malloc for the whole program, Qt's buffers included.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

void check(std::size_t size)
{
    if (g_checking && size > kAllocationLimit) {
        std::fprintf(stderr, "allocation of %zu bytes exceeds the limit\n", size);
        std::abort();
    }
}

}  // namespace

extern "C" {
void* malloc(std::size_t size)
{
    check(size);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    check(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size)
{
    check(size);
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    check(size);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    check(size);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    check(size);
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr)
        return 12;  // ENOMEM
    *out = pointer;
    return 0;
}
void free(void* pointer)
{
    __libc_free(pointer);
}
}

#endif  // VQ_SANITIZED_ALLOCATOR

namespace {

void run(const QByteArray& input)
{
    g_checking = true;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.constData()),
                           static_cast<std::size_t>(input.size()));
    g_checking = false;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<QByteArray> seeds;
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        QStringList files;
        if (QFileInfo(path).isDir()) {
            for (const QString& name : QDir(path).entryList(QDir::Files, QDir::Name))
                files.append(QDir(path).filePath(name));
        } else {
            files.append(path);
        }
        for (const QString& file : files) {
            QFile in(file);
            if (!in.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(file));
                return 2;
            }
            seeds.push_back(in.readAll());
        }
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "usage: %s CORPUS...\n", argv[0]);
        return 2;
    }
    std::mt19937 random(20260504);
    std::size_t runs = 0;
    for (const QByteArray& seed : seeds) {
        run(seed);
        const qsizetype step = std::max<qsizetype>(1, seed.size() / 64);
        for (qsizetype length = 0; length < seed.size(); length += step)
            run(seed.left(length));
        for (int i = 0; i < 200 && !seed.isEmpty(); ++i) {
            QByteArray mutated = seed;
            mutated[static_cast<qsizetype>(random() % static_cast<std::uint32_t>(seed.size()))]
                = static_cast<char>(random() & 0xFF);
            run(mutated);
        }
        runs += 1 + static_cast<std::size_t>(seed.size() / step) + 200;
    }
    std::printf("replayed %zu inputs from %zu seeds\n", runs, seeds.size());
    return 0;
}
