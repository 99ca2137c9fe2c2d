#pragma once

#include "sip/sync/sync_status_center.h"

#include <QColor>
#include <QHash>
#include <QString>
#include <QWidget>

class AppTimer;
class QVBoxLayout;

// One line of the sync status bar: one line of plain text, cut with an ellipsis.
class SyncStatusLine : public QWidget {
    Q_OBJECT
public:
    explicit SyncStatusLine(QWidget *parent = nullptr);

    void setLine(const QString &text, const QColor &color);
    const QString &text() const { return m_text; }
    const QColor &color() const { return m_color; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QColor m_color;
};

// The lines of SyncStatusCenter along the bottom of a screen: one per task, its label, "同期" and
// moving dots while it runs, its result for 3 s after this bar saw it finish. Takes no space
// while the list is empty. Each bar keeps its own dot ticker (running only while the bar is
// visible) and removal timers.
class SyncStatusBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int tickMs = 400;
    static constexpr int removalMs = 3000;
    static constexpr int minDots = 3;
    static constexpr int maxDots = 9;

    explicit SyncStatusBar(QWidget *parent = nullptr);
    ~SyncStatusBar() override;

    // The text of one line for a phase and a dot count.
    static QString lineText(const SyncStatus &status, int dots);
    static QColor lineColor(SyncPhase phase);

    // What the bar shows, in order (tests).
    QStringList lineTexts() const;
    SyncStatusLine *lineFor(const QString &label) const;
    int dotCount() const { return m_dots; }
    bool tickerRunning() const;
    bool removalPending(const QString &label) const { return m_removals.contains(label); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void onStatuses();
    void redraw();
    void syncTicker();
    void scheduleRemovals();
    void tick();

    QVBoxLayout *m_layout = nullptr;
    AppTimer *m_ticker = nullptr;
    int m_dots = minDots;
    QHash<QString, SyncStatusLine *> m_lines;
    QHash<QString, AppTimer *> m_removals;
};
