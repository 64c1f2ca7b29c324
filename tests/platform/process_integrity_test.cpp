#include "platform/process_integrity.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

QString testProgram()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

// Code of this program that nothing runs: the test patches one of its bytes.
extern "C" __attribute__((noinline, used)) int processIntegrityPatchTarget(int value)
{
    return value * 7 + 3;
}

TEST(ProcessIntegrity, AnUntouchedProcessShowsNothing)
{
    EXPECT_EQ(platform::attachedTracer(), std::nullopt);
    const QStringList files = platform::ownCodeFiles();
    ASSERT_FALSE(files.isEmpty());
    EXPECT_EQ(files.front(), testProgram());
    EXPECT_TRUE(platform::modifiedCodeFiles(files).isEmpty());
}

TEST(ProcessIntegrity, AnAttachedTracerIsSeen)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Seize the test process without stopping it, say so, and wait to be ended.
        char result = ::ptrace(PTRACE_SEIZE, parent, nullptr, nullptr) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &result, 1);
        ::pause();
        ::_exit(0);
    }
    // The child may trace its parent only when the parent allows it.
    ::prctl(PR_SET_PTRACER, child, 0, 0, 0);
    char seized = 0;
    ASSERT_EQ(::read(ready[0], &seized, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    const std::optional<platform::Tracer> tracer = platform::attachedTracer();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::prctl(PR_SET_PTRACER, 0, 0, 0, 0);
    ASSERT_EQ(seized, 'y') << "the test process could not be traced";
    ASSERT_TRUE(tracer.has_value());
    EXPECT_EQ(tracer->pid, child);
    EXPECT_EQ(tracer->program, testProgram());
    EXPECT_EQ(platform::attachedTracer(), std::nullopt);
}

TEST(ProcessIntegrity, PatchedCodeIsSeenAndRestoredCodeIsNot)
{
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    auto* target = reinterpret_cast<volatile std::uint8_t*>(&processIntegrityPatchTarget);
    void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(target) & ~std::uintptr_t(pageSize - 1));
    ASSERT_EQ(::mprotect(page, pageSize, PROT_READ | PROT_WRITE | PROT_EXEC), 0);
    const std::uint8_t original = *target;
    *target = original ^ 0xCC;
    const QStringList patched = platform::modifiedCodeFiles({testProgram()});
    *target = original;
    const QStringList restored = platform::modifiedCodeFiles({testProgram()});
    ::mprotect(page, pageSize, PROT_READ | PROT_EXEC);
    EXPECT_EQ(patched, QStringList{testProgram()});
    EXPECT_TRUE(restored.isEmpty());
}

}  // namespace
