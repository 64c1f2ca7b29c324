// owned-job-parent: starts PROGRAM [ARGUMENTS...] in an owned process job,
// prints "child PID" once the child runs and is attached, then waits until it
// is killed. Tests kill it to see the job's processes end with their owner.
#include "base/errors.h"
#include "platform/process_job.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: owned-job-parent PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const QString program = arguments.takeFirst();
    platform::OwnedProcessJob job;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    platform::prepareJobProcess(child);
    child.start(program, arguments);
    if (!child.waitForStarted(10000)) {
        std::fprintf(stderr, "owned-job-parent: cannot start %s\n", qPrintable(program));
        return 1;
    }
    try {
        job.attachToJob(child.processId());
    } catch (const base::Error& error) {
        std::fprintf(stderr, "owned-job-parent: %s\n", qPrintable(error.message()));
        return 1;
    }
    std::printf("child %lld\n", static_cast<long long>(child.processId()));
    std::fflush(stdout);
    return app.exec();
}
