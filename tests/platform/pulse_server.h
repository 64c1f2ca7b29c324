#pragma once

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <memory>
#include <vector>

// A private PulseAudio server with one null sink, reachable through PULSE_SERVER while
// it lives. Its monitor source is the default source, so what is played into the sink
// is what a recorder hears. With a room, the microphone hears the null sink "room"
// instead, and the default sink "speakers" is what the speakers play: sound can reach
// the microphone, the speakers, or both.
class PulseServer {
public:
    enum class Layout { OneSink, SpeakersAndRoom };

    explicit PulseServer(Layout layout = Layout::OneSink)
    {
        m_socket = m_dir.filePath(QStringLiteral("native"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        environment.insert(QStringLiteral("HOME"), m_dir.path());
        environment.remove(QStringLiteral("PULSE_SERVER"));
        m_server.setProcessEnvironment(environment);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--disallow-exit"), QStringLiteral("--use-pid-file=no"),
                        QStringLiteral("--system=false"),
                        QStringLiteral("--load=module-null-sink sink_name=speakers rate=16000 channels=1"),
                        QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + m_socket,
                        QStringLiteral("--log-target=stderr")});
        qputenv("PULSE_SERVER", ("unix:" + m_socket).toLocal8Bit());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_server.state() == QProcess::NotRunning)
                break;
            if (pactl({QStringLiteral("set-default-source"), QStringLiteral("speakers.monitor")})) {
                m_ready = true;
                break;
            }
            QThread::msleep(50);
        }
        if (m_ready && layout == Layout::SpeakersAndRoom) {
            m_ready = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                             QStringLiteral("sink_name=room"), QStringLiteral("rate=16000"),
                             QStringLiteral("channels=1")})
                      && pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakers")})
                      && pactl({QStringLiteral("set-default-source"), QStringLiteral("room.monitor")});
        }
    }

    ~PulseServer()
    {
        stop();
        qunsetenv("PULSE_SERVER");
    }

    bool isReady() const { return m_ready; }
    QString log() { return QString::fromLocal8Bit(m_server.readAll()); }

    bool pactl(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // Plays raw 16 kHz mono s16le into `sink`; the player ends when it has played it
    // (or when stopped). Players keep a short buffer: a stream that starts while
    // others play with a long one makes the null sink rewind, and its monitor then
    // drops what the new stream plays.
    QProcess& play(const QByteArray& pcm, const QString& sink = QStringLiteral("speakers"))
    {
        auto player = std::make_unique<QProcess>();
        player->start(QStringLiteral("pacat"),
                      {QStringLiteral("--playback"), QStringLiteral("--device=") + sink, QStringLiteral("--rate=16000"),
                       QStringLiteral("--channels=1"), QStringLiteral("--format=s16le"), QStringLiteral("--raw"),
                       QStringLiteral("--latency-msec=100")});
        player->waitForStarted(30000);
        player->write(pcm);
        player->closeWriteChannel();
        m_players.push_back(std::move(player));
        return *m_players.back();
    }

    void stop()
    {
        for (const auto& player : m_players) {
            if (player->state() != QProcess::NotRunning) {
                player->kill();
                player->waitForFinished(30000);
            }
        }
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished(30000);
        }
    }

private:
    QTemporaryDir m_dir;
    QString m_socket;
    QProcess m_server;
    std::vector<std::unique_ptr<QProcess>> m_players;
    bool m_ready = false;
};
