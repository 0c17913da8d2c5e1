#pragma once
// The desktop application's process-wide state, created once by the entry
// point and handed to every command that takes the state argument.
//
// Threads: any thread may read or write it. The session slot's mutex is held
// only for one look-up or one swap, never across a wait; `keep_running` is an
// atomic switch. Lifetime: lives until the program exits.
#include <atomic>
#include <memory>
#include <mutex>

#include "core/session/app_services.hpp"
#include "core/session/consent.hpp"
#include "core/session/session_control.hpp"
#include "desktop/commands/path_set.hpp"

namespace varnel::desktop::inline commands {

class DownloadTable;
std::shared_ptr<DownloadTable> new_download_table();

struct AppState {
    // Consent mode off, no window channel yet (the setup step installs it).
    std::shared_ptr<core::ConsentState> consent = core::new_consent_state(core::ConsentMode::Off);
    // Reply senders of the questions shown in the window, by question id.
    std::shared_ptr<core::PendingConsents> pending_consents = std::make_shared<core::PendingConsents>();

    // The control of the device loop the window drives, if any.
    std::shared_ptr<core::SessionControl> current_control() const {
        std::lock_guard lk(control_m_);
        return control_;
    }
    // Puts `next` in the slot and gives back what it held.
    std::shared_ptr<core::SessionControl> swap_control(std::shared_ptr<core::SessionControl> next) {
        std::lock_guard lk(control_m_);
        std::swap(control_, next);
        return next;
    }

    // With keep-running on, closing the window hides it instead of quitting.
    std::atomic<bool> keep_running{false};

    // The files the user dropped on the window or chose in the open dialog.
    std::shared_ptr<PathSet> picked_paths = std::make_shared<PathSet>();
    // The open downloads and the finished ones.
    std::shared_ptr<DownloadTable> downloads = new_download_table();

private:
    mutable std::mutex control_m_;
    std::shared_ptr<core::SessionControl> control_;
};

}  // namespace varnel::desktop::commands
