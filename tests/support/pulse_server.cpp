#include "support/pulse_server.h"

#include <QFile>

#include <chrono>

namespace testsupport {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr int kClientLimitMs = 30000;

void end(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(kClientLimitMs);
    }
}

}  // namespace

PulseServer::PulseServer(Layout layout)
    : PulseServer(layout, SinkFormat{})
{
}

PulseServer::PulseServer(Layout layout, const SinkFormat& speakers)
{
    m_hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    m_previousServer = qgetenv("PULSE_SERVER");
    start(layout, speakers);
}

PulseServer::~PulseServer()
{
    stop();
    if (m_hadServer)
        qputenv("PULSE_SERVER", m_previousServer);
    else
        qunsetenv("PULSE_SERVER");
}

void PulseServer::start(Layout layout, const SinkFormat& speakers)
{
    m_socket = m_folder.filePath(QStringLiteral("native"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_folder.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.path());
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_folder.filePath(QStringLiteral("pulse")));
    environment.remove(QStringLiteral("PULSE_SERVER"));
    environment.remove(QStringLiteral("DISPLAY"));
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    QString sink = QStringLiteral("module-null-sink sink_name=speakers rate=%1 channels=%2")
                       .arg(speakers.rate)
                       .arg(speakers.channels);
    if (!speakers.sampleFormat.isEmpty())
        sink += QStringLiteral(" format=") + speakers.sampleFormat;
    m_server.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--disallow-exit"), QStringLiteral("--use-pid-file=no"),
                    QStringLiteral("--system=false"), QStringLiteral("--load=") + sink,
                    QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + m_socket,
                    QStringLiteral("--log-target=stderr")});
    if (!m_server.waitForStarted(kClientLimitMs))
        return;
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(m_socket));
    // The server answers once a client's request to it succeeds.
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline && m_server.state() == QProcess::Running) {
        if (pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakers")})) {
            m_ready = true;
            break;
        }
        m_server.waitForFinished(50);
    }
    if (!m_ready)
        return;
    if (layout == Layout::OneSink) {
        m_ready = pactl({QStringLiteral("set-default-source"), QStringLiteral("speakers.monitor")});
        return;
    }
    m_ready = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=room"),
                     QStringLiteral("rate=16000"), QStringLiteral("channels=1")})
              && pactl({QStringLiteral("set-default-source"), QStringLiteral("room.monitor")});
}

QString PulseServer::log()
{
    return QString::fromLocal8Bit(m_server.readAll());
}

bool PulseServer::pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    return process.waitForFinished(kClientLimitMs) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

QProcess& PulseServer::play(const QByteArray& pcm, const QString& sink, int rate, int channels)
{
    auto player = std::make_unique<QProcess>();
    player->setProcessChannelMode(QProcess::MergedChannels);
    player->start(QStringLiteral("pacat"),
                  {QStringLiteral("--playback"), QStringLiteral("--device=") + sink,
                   QStringLiteral("--rate=") + QString::number(rate), QStringLiteral("--channels=") + QString::number(channels),
                   QStringLiteral("--format=s16le"), QStringLiteral("--raw"), QStringLiteral("--latency-msec=100")});
    player->waitForStarted(kClientLimitMs);
    player->write(pcm);
    player->closeWriteChannel();
    m_players.push_back(Player{sink, std::move(player)});
    return *m_players.back().process;
}

QByteArray PulseServer::afterSilence(const QByteArray& pcm, int rate, int channels)
{
    return QByteArray(rate * channels * 2 * 3 / 10, '\0') + pcm;
}

QString PulseServer::playersReport()
{
    QString report;
    for (const Player& player : m_players) {
        QProcess& process = *player.process;
        report += QStringLiteral("pacat to %1: %2, exit %3: %4\n")
                      .arg(player.sink,
                           process.state() == QProcess::NotRunning ? QStringLiteral("ended") : QStringLiteral("running"))
                      .arg(process.exitCode())
                      .arg(QString::fromLocal8Bit(process.readAll()).trimmed());
    }
    return report;
}

void PulseServer::stop()
{
    for (const Player& player : m_players)
        end(*player.process);
    end(m_server);
}

}  // namespace testsupport
