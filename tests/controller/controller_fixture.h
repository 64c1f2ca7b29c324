#pragma once

#include "base/errors.h"
#include "base/json.h"
#include "base/time_text.h"
#include "controller/relay_hooks.h"
#include "controller/session_controller.h"
#include "core/run_registry.h"
#include "evidence/build_signer.h"
#include "platform/machine_settings.h"
#include "platform/screen_capture.h"
#include "session/identifiers.h"
#include "session/session_descriptor.h"
#include "support/evidence_verifier.h"
#include "support/manual_loop.h"
#include "support/scripted_desktop.h"
#include "support/scripted_guard.h"
#include "support/scripted_protection.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace controllertest {

inline constexpr char kStart[] = "2026-12-26T06:45:12.345Z";
inline constexpr char kExaminerKey[] = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
// RFC 8032, section 7.1, test 1.
inline constexpr char kSeedHex[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr char kKeyId[] = "0123456789abcdef";

evidence::BuildSigner testSigner();
session::SessionDescriptor testDescriptor();
QByteArray readFile(const QString& path);
std::vector<base::Json> readEvents(const QString& runFolder);
std::vector<QString> kindsOf(const std::vector<base::Json>& events);

// Machine settings given by the test.
class FakeMachineSettings final : public platform::MachineSettings {
public:
    std::optional<QString> zone = QStringLiteral("Europe/Paris");
    std::optional<platform::TimeSyncService> timeSync;
    std::optional<bool> autoZone;
    std::map<platform::FirmwareValue, QString> firmware;

    std::optional<QString> timeZoneName() override { return zone; }
    std::optional<platform::TimeSyncService> timeSyncService() override { return timeSync; }
    std::optional<bool> automaticTimeZone() override { return autoZone; }
    std::optional<QString> firmwareValue(platform::FirmwareValue value) override
    {
        const auto found = firmware.find(value);
        if (found == firmware.end())
            return std::nullopt;
        return found->second;
    }
};

class FakeLiveQueue final : public controller::LiveItemQueue {
public:
    std::vector<std::pair<QString, base::Json>> items;
    controller::PendingItemCounts counts;
    int stops = 0;
    void add(const QString& kind, base::Json data) override { items.emplace_back(kind, std::move(data)); }
    controller::PendingItemCounts pendingCounts() const override { return counts; }
    std::optional<base::Future<void>> delivery;
    std::optional<base::Future<void>> draining() const override { return delivery; }
    void stopRelayQueue() noexcept override { ++stops; }
};

class FakeLiveClient final : public controller::LiveRelayClient {
public:
    struct Progress {
        std::int64_t seq;
        QString head;
        std::optional<QString> fingerprint;
        bool end;
    };
    std::vector<Progress> progress;
    int closes = 0;
    bool holdProgress = false;
    base::Future<void> postRelayProgress(std::int64_t seq, QString head, std::optional<QString> fingerprint,
                                         bool end) override
    {
        progress.push_back({seq, head, fingerprint, end});
        if (holdProgress)
            return base::Completer<void>().future();
        return base::Future<void>::ready();
    }
    struct Item {
        base::Json event;
        QString runFolder;
        QStringList files;
    };
    std::vector<Item> sentItems;
    base::Future<void> sendLiveItem(base::Json event, QString runFolder, QStringList files) override
    {
        sentItems.push_back({std::move(event), std::move(runFolder), std::move(files)});
        return base::Future<void>::ready();
    }
    void closeRelayClient() noexcept override { ++closes; }
};

// A screen of the given size in one colour; grabs can be made to give nothing
// or to fail.
class ScriptedScreen final : public platform::ScreenGrabber {
public:
    int width = 1600;
    int height = 900;
    int grabs = 0;
    int nothingFor = 0;  // the next n grabs give nothing
    int failFor = 0;     // the next n grabs throw std::bad_alloc
    std::optional<platform::ScreenArea> virtualScreen() override { return platform::ScreenArea{0, 0, width, height}; }
    std::optional<QByteArray> grab(const platform::ScreenArea&, int outputWidth, int outputHeight) override
    {
        ++grabs;
        if (failFor > 0) {
            --failFor;
            throw std::bad_alloc();
        }
        if (nothingFor > 0) {
            --nothingFor;
            return std::nullopt;
        }
        return QByteArray(qsizetype(outputWidth) * outputHeight * 4, char(0x60));
    }
};

// A session over real run folders in a temporary data root, with a scripted
// desktop, host, relay and sealing.
class ControllerTest : public testing::Test {
protected:
    ControllerTest();

    controller::SessionServices services();
    std::unique_ptr<controller::SessionController> makeController(const session::SessionDescriptor& descriptor);
    // Runs beginSession to its end; answers its failure text, or "" on success.
    QString begin(controller::SessionController& controller);
    std::optional<QString> finish(controller::SessionController& controller);
    core::RunRegistry registry();
    QStringList runFolders() const;

    testsupport::ManualLoop loop;
    QTemporaryDir root;
    QString workDir;
    QStringList outputFolders;
    testsupport::ScriptedDesktop desktop;
    testsupport::ScriptedGuard guard;
    std::shared_ptr<FakeMachineSettings> machine = std::make_shared<FakeMachineSettings>();
    std::shared_ptr<testsupport::MemoryUserStore> store = std::make_shared<testsupport::MemoryUserStore>();
    std::shared_ptr<testsupport::ScriptedProtection> protection = std::make_shared<testsupport::ScriptedProtection>();
    ScriptedScreen screen;
    std::vector<QString> signatureAsks;
    std::shared_ptr<FakeLiveQueue> liveQueue = std::make_shared<FakeLiveQueue>();
    std::vector<std::shared_ptr<FakeLiveClient>> liveClients;
    controller::DeliverLiveItem deliver;  // the controller's delivery, as the queue got it
    bool holdNewClientsProgress = false;
    std::vector<std::tuple<base::WallTime, std::int64_t, bool>> tickSteps;
    int heartbeats = 0;
    std::vector<QString> openedUrls;
    // What the sealing saw: the folder's check, its events and whether clean-exit was there.
    struct Sealed {
        QString target;
        QStringList problems;
        std::vector<base::Json> events;
        bool cleanExitPresent = false;
        QString publicKeyBase64;
    };
    std::vector<Sealed> sealed;
    std::optional<base::FileSystemError> sealFailure;
};

}  // namespace controllertest
