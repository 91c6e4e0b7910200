#include "shell/event_bus.h"

#include "shell/bridge.h"
#include "shell/host_window.h"
#include "shell/window_registry.h"

namespace zc {

void EventBus::emit_event(const QString& name, const QString& payload_json, const QString& source,
                          const QString* target) {
    for (HostWindow* w : windows_.all()) {
        if (!w->bridge()) continue;
        if (target && w->label() != *target) continue;
        emit w->bridge()->event(QStringLiteral("bus"), name, payload_json, source);
    }
}

}  // namespace zc
