#include "ui/session_start.h"

#include "controller/session_controller.h"
#include "controller/session_start_action.h"
#include "controller/speech_evidence.h"
#include "platform/desktop_api.h"
#include "ui/host_guard_calls.h"
#include "ui/join_screen.h"
#include "ui/prewarm.h"

#include <memory>

namespace ui {

void installSessionStart()
{
    // Both live as long as the process: a controller may still use them
    // while the application ends.
    static platform::DesktopApi* desktop = platform::createDesktopApi().release();
    static HostGuardCalls* guard = new HostGuardCalls;

    setJoinStartAction([](std::shared_ptr<controller::JoinContext> context) -> base::Future<void> {
        controller::SessionStartServices services;
        services.makeController = [](const session::SessionDescriptor& descriptor,
                                     const session::CandidateIdentity& candidate,
                                     const monitor::DetectionCatalogue& catalogue) {
            controller::SessionServices sessionServices;
            sessionServices.desktop = desktop;
            sessionServices.guard = guard;
            // The microphone and the speakers, with the worker the notice's pre-warm started.
            controller::SpeechServices speech;
            speech.takePrewarmedWorker = takePrewarmedSpeechWorker;
            controller::useSpeechEvidence(sessionServices, std::move(speech));
            return std::make_shared<controller::SessionController>(descriptor, candidate, catalogue,
                                                                   std::move(sessionServices));
        };
        return controller::startSessionFromJoin(std::move(context), std::move(services));
    });
}

}  // namespace ui
