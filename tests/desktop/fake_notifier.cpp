// A stand-in for the desktop's notification service on the session bus, for the desktop
// tests: it prints each notice it is asked to show as one JSON line, and on the lines
// "click ID" and "dismiss ID" from its input it tells the bus that the user clicked or
// dismissed that notice.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTextStream>
#include <QVariantMap>
#include <cstdio>

// Serves the bus interface named in the class info. Slots and signals marked Q_SCRIPTABLE are the
// ones main() exports; the slots record calls on standard output, and the signals are emitted by
// main() from input lines.
class Notifier : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public slots:
    Q_SCRIPTABLE uint Notify(const QString& app, uint replaces, const QString& icon,
                             const QString& summary, const QString& body,
                             const QStringList& actions, const QVariantMap& hints, int timeout) {
        Q_UNUSED(icon);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        // Zero means that no notice is replaced, so new ids start at 1. After two new notices with
        // ids 1 and 2, a call with replaces = 1 answers 1 and leaves last_ at 2.
        const uint id = replaces ? replaces : ++last_;
        QJsonObject line{{"id", int(id)},
                         {"app", app},
                         {"summary", summary},
                         {"body", body},
                         {"actions", QJsonArray::fromStringList(actions)}};
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
        // Output to a pipe is buffered in blocks; without the flush a waiting test would not see
        // the line yet.
        std::fflush(stdout);
        return id;
    }
    Q_SCRIPTABLE void CloseNotification(uint id) {
        std::printf("{\"closed\":%u}\n", id);
        std::fflush(stdout);
    }
    Q_SCRIPTABLE QStringList GetCapabilities() { return {"actions", "body"}; }

signals:
    Q_SCRIPTABLE void ActionInvoked(uint id, const QString& action_key);
    Q_SCRIPTABLE void NotificationClosed(uint id, uint reason);

private:
    uint last_ = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Notifier notifier;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Fails when another process already owns the name, in which case the object is not registered
    // at all.
    if (!bus.registerService(QStringLiteral("org.freedesktop.Notifications")) ||
        !bus.registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), &notifier,
            QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals)) {
        std::fprintf(stderr, "fake_notifier: cannot take the name on the session bus\n");
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QTextStream in(stdin);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        const QStringList words = in.readLine().split(QLatin1Char(' '));
        // A line must be exactly a command and an id separated by one space; others are skipped.
        if (words.size() != 2) return;
        const uint id = words[1].toUInt();
        if (words[0] == QLatin1String("click")) emit notifier.ActionInvoked(id, "default");
        // In the notification protocol, reason 2 means dismissed by the user.
        if (words[0] == QLatin1String("dismiss")) emit notifier.NotificationClosed(id, 2);
    });
    // Printed only after the name and object are registered, so a test that waits for this line
    // can send notices at once.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_notifier.moc"
