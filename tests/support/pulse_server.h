#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace testsupport {

// A private PulseAudio server for one test, on a socket in a folder of its
// own, reachable through PULSE_SERVER while it lives. Its default sink is the
// null sink "speakers". With one sink, the microphone (the default source)
// hears the speakers' monitor, so what is played is what a recorder hears.
// With a room, the microphone hears the null sink "room" instead: sound can
// reach the microphone, the speakers, or both.
class PulseServer {
public:
    enum class Layout { OneSink, SpeakersAndRoom };
    // How "speakers" holds its samples; the format empty for the server's own.
    struct SinkFormat {
        int rate = 16000;
        int channels = 1;
        QString sampleFormat;
    };

    explicit PulseServer(Layout layout = Layout::OneSink);
    PulseServer(Layout layout, const SinkFormat& speakers);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // The server answers and its sinks and sources are in place.
    bool isReady() const { return m_ready; }
    // What the server wrote so far.
    QString log();
    QString folder() const { return m_folder.path(); }

    // Runs pactl against this server; true when it succeeded.
    bool pactl(const QStringList& arguments);

    // Plays raw s16le at `rate` and `channels` into `sink`; the player ends
    // when it has played it (or when stopped). Players keep a short buffer: a
    // stream that starts while others play with a long one makes the null
    // sink rewind, and its monitor then drops what the new stream plays.
    QProcess& play(const QByteArray& pcm, const QString& sink = QStringLiteral("speakers"), int rate = 16000,
                   int channels = 1);

    // `pcm` after 300 ms of silence. The null sink's monitor can miss the first
    // milliseconds of a new stream (up to 30 ms seen), and the recogniser has
    // given a sentence with its first samples missing no text at all: a sound
    // played after this silence loses only silence.
    static QByteArray afterSilence(const QByteArray& pcm, int rate = 16000, int channels = 1);

    // Each player's sink, state, exit code and what it wrote, one line each:
    // for the message of a test that heard less than it played.
    QString playersReport();

    // Ends the players and the server; its socket refuses from then on.
    void stop();

private:
    void start(Layout layout, const SinkFormat& speakers);

    QTemporaryDir m_folder;
    QString m_socket;
    QProcess m_server;
    struct Player {
        QString sink;
        std::unique_ptr<QProcess> process;
    };
    std::vector<Player> m_players;
    QByteArray m_previousServer;
    bool m_hadServer = false;
    bool m_ready = false;
};

}  // namespace testsupport
