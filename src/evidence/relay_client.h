#pragma once

#include "base/errors.h"
#include "base/future.h"
#include "core/relay_interfaces.h"
#include "session/identifiers.h"
#include "session/session_descriptor.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace evidence {

// Relay delivery goes over https to any host, or over http to 127.0.0.1 and
// localhost only: true when the trimmed text parses as such an address.
bool isAllowedRelayUrl(const QString& text);
inline bool isAllowedRelayAddress(const QString& text) { return isAllowedRelayUrl(text); }
// The same rule for an address already parsed.
bool isAllowedRelayAddress(const QUrl& url);

// The relay answered with a status outside 200..299.
class RelayStatusError : public base::Error {
public:
    RelayStatusError(int status, QUrl address);
    int status() const { return m_status; }
    const QUrl& address() const { return m_address; }

private:
    int m_status;
    QUrl m_address;
};

// The relay could not be reached, or the connection broke before an answer.
class RelayUnreachableError : public base::Error {
public:
    using base::Error::Error;
};

// What a failed delivery to the relay means for the item.
enum class RelayFailure {
    Transient,  // unreachable, timed out, 408, 429, or any answer but 4xx: the relay may take it later
    Refused,    // any other 4xx answer: the relay will not take it
    Local,      // the item could not be built, sealed or sent from here
};
RelayFailure classifyRelayFailure(const std::exception_ptr& failure);

// The address as diagnostics and events may show it: without user name,
// password, query or fragment, which may carry a secret.
QString addressForMessages(const QUrl& address);

// One progress post: the last record written and the chain's hash after it.
struct RelayProgress {
    QString run;
    std::int64_t seq = 0;
    QString head;
    QString t;                   // moment of sending
    bool end = false;            // only the post that ends the run
    std::optional<QString> seal; // the sealed package's short fingerprint
};
// {run, seq, head, t[, end: true][, seal]}.
base::Json relayProgressJson(const RelayProgress& progress);

inline constexpr std::chrono::seconds kRelayOpenLimit{15};
inline constexpr std::chrono::seconds kRelayRequestLimit{60};
inline constexpr std::chrono::seconds kRelayChunkLimit{180};
// The relay answers with short acknowledgements; a longer body fails the request.
inline constexpr qsizetype kMaxRelayAnswerBytes = 1'048'576;

// The HTTP client of one session's relay. Every request carries the write
// token as a bearer token, follows no redirect, and goes through the proxy
// that findRelayProxy chooses for its address. Lives on the loop thread; its
// time limits run on the loop's clock.
class RelayClient final : public core::RelayConnection {
public:
    using Headers = std::vector<std::pair<QByteArray, QByteArray>>;
    // Chooses "DIRECT" or "PROXY host:port" for an address.
    using ProxyChooser = std::function<QString(const QUrl& address)>;

    // `relayUrl` should pass isAllowedRelayUrl; requests to any other address fail.
    RelayClient(const QString& relayUrl, QString sessionId, ProxyChooser chooseProxy = {});
    ~RelayClient() override;
    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    // The relay address, ending with "/".
    const QUrl& base() const { return m_base; }
    const QString& sessionId() const { return m_sessionId; }

    // base + "v1/sessions/" + sessionId + "/" + path.
    QUrl relaySessionUrl(const QString& path) const;

    // Sends one request and answers the response body. Opening the connection
    // has kRelayOpenLimit; after that, the response head and every piece of
    // the body must each arrive within `timeout` (base::TimeoutError). Another
    // status than 2xx fails with RelayStatusError; network and proxy errors,
    // and a body above kMaxRelayAnswerBytes, pass as base::Error. After closeRelayClient every request fails.
    base::Future<QByteArray> relayRequest(QByteArray method, QUrl address, QByteArray body, QByteArray contentType,
                                          QString token, Headers headers = {},
                                          std::chrono::milliseconds timeout = kRelayRequestLimit);

    // POST fingerprints: the progress as compact JSON.
    base::Future<QByteArray> sendProgress(QString token, RelayProgress progress);
    // POST items: a sealed live item, with X-Run.
    base::Future<QByteArray> postRelayItem(QString token, QString runName, QByteArray body);
    // PUT packages/<packageId>/<index>: one chunk of the sealed package, with
    // X-Chunks and X-Sha256 (of the whole package); 180 s limit.
    base::Future<QByteArray> uploadPackageChunk(QString token, QByteArray bytes, std::int64_t chunkCount,
                                                std::int64_t index, QString packageId, QString packageSha256);

    // Aborts every request in flight and refuses new ones. Never throws.
    void closeRelayClient() noexcept override;
    bool isClosed() const { return m_closed; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    QUrl m_base;
    QString m_sessionId;
    bool m_closed = false;
};

// What the delivery of one run needs: the session, the run, the candidate,
// the folder of the run folders and the client of the session's relay.
struct RelayRunContext {
    session::SessionDescriptor descriptor;
    QString runName;
    session::CandidateIdentity candidate;
    QString runsFolder;
    std::shared_ptr<RelayClient> client;

    QString writeToken() const { return descriptor.relayWriteToken.value_or(QString()); }
};

// Whether relay delivery is active for the descriptor: both relayUrl and
// relayWriteToken are set and the address is allowed.
bool isRelayDeliveryAllowed(const session::SessionDescriptor& descriptor);

// The context of a run; its run name is the last path component of `runFolder`.
RelayRunContext makeRelayRunContext(const session::SessionDescriptor& descriptor, const QString& runFolder,
                                    const session::CandidateIdentity& candidate, const QString& runsFolder,
                                    RelayClient::ProxyChooser chooseProxy = {});

// Posts the run's progress, stamped now.
base::Future<QByteArray> postRelayProgress(const RelayRunContext& context, std::int64_t seq, QString head,
                                           std::optional<QString> seal = std::nullopt, bool end = false);

}  // namespace evidence
