#include "monitor/speech_worker_main.h"

#include <QCoreApplication>

// The speech worker process that the application starts for each speech pipeline.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return monitor::speechWorkerMain(arguments);
}
