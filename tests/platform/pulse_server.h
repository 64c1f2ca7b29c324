#pragma once

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>

// A private PulseAudio server with one null sink, reachable through PULSE_SERVER while
// it lives. Its monitor source is the default source, so what is played into the sink
// is what a recorder hears.
class PulseServer {
public:
    PulseServer()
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

    // Plays raw 16 kHz mono s16le into the sink; the player runs until stopped.
    QProcess& play(const QByteArray& pcm)
    {
        m_player.start(QStringLiteral("pacat"),
                       {QStringLiteral("--playback"), QStringLiteral("--device=speakers"), QStringLiteral("--rate=16000"),
                        QStringLiteral("--channels=1"), QStringLiteral("--format=s16le"), QStringLiteral("--raw")});
        m_player.waitForStarted(30000);
        m_player.write(pcm);
        return m_player;
    }

    void stop()
    {
        if (m_player.state() != QProcess::NotRunning) {
            m_player.kill();
            m_player.waitForFinished(30000);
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
    QProcess m_player;
    bool m_ready = false;
};
