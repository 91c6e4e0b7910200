/*
 * Opens the desktop's sound settings by looking for each candidate program in turn and starting
 * the first one that is installed, detached from this process.
 */
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "../system_settings.h"

namespace zc::platform {

std::vector<std::vector<std::string>> microphone_settings_candidates() {
    return {{"gnome-control-center", "sound"},
            {"systemsettings", "kcm_pulseaudio"},
            {"pavucontrol", "--tab=4"}};
}

Status open_microphone_settings() {
    for (const auto& c : microphone_settings_candidates()) {
        const QString program = QStandardPaths::findExecutable(QString::fromStdString(c.front()));
        if (program.isEmpty()) continue;
        QStringList args;
        for (size_t i = 1; i < c.size(); ++i) args << QString::fromStdString(c[i]);
        // Only a missing program moves the search on to the next candidate; one that is found but
        // cannot be started ends it.
        if (!QProcess::startDetached(program, args))
            return error("The sound settings (" + c.front() + ") could not be started.");
        return done();
    }
    return error(no_sound_settings_error);
}

}  // namespace zc::platform
