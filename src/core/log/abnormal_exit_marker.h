#pragma once

#include "base/one_shot.h"
#include "base/serial_queue.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// A small marker file, "running.marker" in the log folder, that exists only while the program
// runs. Found at the next start, it means the previous run did not end cleanly, and the debug
// log says so together with the last step that run had recorded (the breadcrumb).
//
// Marker writes and its deletion run through one chain, in call order, so a breadcrumb written
// just before the exit cannot recreate the file after its deletion. Once the clean exit has been
// recorded the marker stays deleted for the rest of the run.
class AbnormalExitMarker {
public:
    static AbnormalExitMarker &instance();

    static inline const QString initialBreadcrumb = QStringLiteral("app start");

    // Reports the previous run and writes the marker for this one. Never throws.
    QCoro::Task<> init(std::optional<QString> version);
    // Records the last step and rewrites the marker (when init found the log folder).
    QCoro::Task<> setBreadcrumb(QString text);
    // Deletes the marker through the chain, after the writes queued before it.
    QCoro::Task<> markCleanExit();
    // Deletes the marker at once, without the event loop: for the application's quit, when
    // steps still waiting in the chain may never run. Writes still waiting do not recreate it.
    void markCleanExitNow();

    QString breadcrumb() const { return m_breadcrumb; }
    std::optional<QString> markerPath() const { return m_file; }

    // Test support: the state of a fresh process (a new run of the program).
    void resetForTests();
    // Test support: queues a step that holds the chain until the returned event fires, as a
    // slow disk would.
    std::shared_ptr<OneShotEvent> holdChainForTests();

private:
    AbnormalExitMarker();
    QCoro::Task<> write();
    void removeMarker();
    static QString readPrevious(const QString &path);

    SerialQueue m_chain;
    std::optional<QString> m_file;
    QString m_breadcrumb = initialBreadcrumb;
    std::optional<QString> m_version;
    bool m_removed = false;
};
