#include "core/self_check.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "core/app_version.h"
#include "core/atomic_file.h"

#include <cstdio>
#include <cstdlib>

namespace core {
namespace {

SelfCheckRunner& selfCheckRunner()
{
    static SelfCheckRunner runner;
    return runner;
}

base::Task<base::Json> runChecks(QString nonce, bool withModel)
{
    const SelfCheckRunner runner = selfCheckRunner();
    if (!runner)
        throw base::StateError(QStringLiteral("this build has no self-check"));
    const base::Future<base::Json> checked = runner(std::move(nonce), withModel);
    base::Json report = co_await checked;
    co_return report;
}

bool reportIsOk(const base::Json& report)
{
    if (!report.is_object())
        return false;
    const auto ok = report.find("ok");
    return ok != report.end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace

void setSelfCheckRunner(SelfCheckRunner runner)
{
    selfCheckRunner() = std::move(runner);
}

SelfCheckArguments parseSelfCheckArguments(const QStringList& arguments)
{
    SelfCheckArguments parsed;
    if (arguments.size() >= 2 && !arguments.at(1).startsWith(QLatin1String("--")))
        parsed.reportPath = arguments.at(1);
    parsed.withModel = arguments.contains(QStringLiteral("--with-model"));
    const qsizetype nonceAt = arguments.indexOf(QStringLiteral("--nonce"));
    if (nonceAt >= 0 && nonceAt + 1 < arguments.size())
        parsed.nonce = arguments.at(nonceAt + 1);
    return parsed;
}

base::Json selfCheckFailureReport(const QString& error)
{
    base::Json report = base::Json::object();
    report["format"] = kSelfCheckFormat;
    report["version"] = kApplicationVersion;
    report["edition"] = kSelfCheckEdition;
    report["ok"] = false;
    report["problems"] = base::Json::array({"exception"});
    report["error"] = error.toStdString();
    return report;
}

base::Task<int> runSelfCheckCommand(QStringList arguments)
{
    const SelfCheckArguments parsed = parseSelfCheckArguments(arguments);
    base::Json report;
    try {
        const base::Future<base::Json> checked = runChecks(parsed.nonce, parsed.withModel);
        report = co_await checked;
        if (!report.is_object())
            throw base::FormatError(QStringLiteral("the self-check gave no report"));
    } catch (const std::exception& error) {
        report = selfCheckFailureReport(base::errorMessage(error));
    }
    const int verdict = reportIsOk(report) ? 0 : 1;
    if (!parsed.reportPath)
        co_return verdict;
    bool written = true;
    try {
        const base::Future<void> writing =
            writeTextAtomicAsync(*parsed.reportPath, QString::fromStdString(base::indentedJson(report)),
                                 FileAccess::Shared);
        co_await writing;
    } catch (const std::exception& error) {
        base::logDiagnostic(QStringLiteral("self-check report: ") + base::errorMessage(error));
        written = false;
    }
    co_return written ? verdict : 2;
}

base::Task<void> runSelfCheckMode(QStringList arguments)
{
    const base::Future<int> running = runSelfCheckCommand(std::move(arguments));
    const int exitCode = co_await running;
    std::fflush(nullptr);
    // The process ends here: nothing of the normal start may run after it.
    std::_Exit(exitCode);
}

}  // namespace core
