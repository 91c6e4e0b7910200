#pragma once
// The event bus between windows: a host event to every window of our own pages, or to one
// label. Remote pages have no bridge and so never hear it.

#include <QString>

namespace zc {

class WindowRegistry;

class EventBus {
public:
    explicit EventBus(WindowRegistry& windows) : windows_(windows) {}
    // GUI thread. source is the sending window's label (empty for the host itself).
    void emit_event(const QString& name, const QString& payload_json, const QString& source,
                    const QString* target = nullptr);

private:
    WindowRegistry& windows_;
};

}  // namespace zc
