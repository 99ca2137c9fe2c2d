/*
 * Draws the tasks of SyncStatusCenter as a column of one-line widgets. Each change of the list
 * passes through onStatuses: redraw matches widgets to entries by label, syncTicker starts or
 * stops the moving dots, and scheduleRemovals arms a one-shot timer for a finished task. When that
 * timer fires, the task is taken out of the centre itself, and a later redraw drops its line.
 * redraw has to come before scheduleRemovals, which looks in m_lines to learn which labels have
 * gone.
 */
#include "sip/ui/sync_status_bar.h"

#include "core/theme/theme_paint.h"
#include "ui/accessibility.h"

#include "base/clock.h"

#include <QPaintEvent>
#include <QPainter>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

SyncStatusLine::SyncStatusLine(QWidget *parent) : QWidget(parent)
{
    Accessibility::describe(this, QAccessible::StaticText, QString());
    setFont(ThemePaint::pixelFont(font(), 11));
    // The ignored width keeps a long text from widening the window; paintEvent cuts it to the
    // width the layout grants.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void SyncStatusLine::setLine(const QString &text, const QColor &color)
{
    // redraw calls this for every line on each tick, so a finished line, whose text stays the
    // same, costs no repaint.
    if (text == m_text && color == m_color) {
        return;
    }
    // Taken before m_text is overwritten. The size hint depends on the text alone, so a mere
    // colour change repaints without a new layout pass.
    const bool resized = text != m_text;
    m_text = text;
    m_color = color;
    Accessibility::setName(this, text);
    if (resized) {
        updateGeometry();
    }
    update();
}

QSize SyncStatusLine::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_text), fm.height()};
}

// Zero width lets the line shrink as far as the layout likes, while one row of text stays in
// height.
QSize SyncStatusLine::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void SyncStatusLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color);
    const QFontMetrics fm(font());
    // Drawn as plain text, never interpreted.
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fm.elidedText(m_text, Qt::ElideRight, width()));
}

SyncStatusBar::SyncStatusBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sync-status-bar"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_ticker = new AppTimer(this);
    m_ticker->setInterval(tickMs);
    connect(m_ticker, &AppTimer::timeout, this, &SyncStatusBar::tick);
    SyncStatusCenter::statuses().listen(this, [this] { onStatuses(); });
    redraw();
    // A line already finished stays until the list next changes; only then is its removal due.
    syncTicker();
}

// Removals still pending are dropped, so this bar no longer takes those tasks out of the centre.
// The timers were created with the bar as parent, which is why they are stopped here and not
// deleted.
SyncStatusBar::~SyncStatusBar()
{
    m_ticker->stop();
    for (auto *timer : std::as_const(m_removals)) {
        timer->stop();
    }
    m_removals.clear();
}

// Only a running task uses the dots argument; a finished one has the full nine. With label "A" and
// 3 dots, running gives "A同期..." and done gives "A同期.........完了しました".
QString SyncStatusBar::lineText(const SyncStatus &status, int dots)
{
    QString text = status.label + QStringLiteral("同期");
    switch (status.phase) {
    case SyncPhase::running:
        return text + QString(dots, QLatin1Char('.'));
    case SyncPhase::done:
        return text + QString(maxDots, QLatin1Char('.')) + QStringLiteral("完了しました");
    case SyncPhase::failed:
        return text + QString(maxDots, QLatin1Char('.')) + QStringLiteral("失敗しました");
    }
    return text;
}

QColor SyncStatusBar::lineColor(SyncPhase phase)
{
    return phase == SyncPhase::failed ? QColor(QStringLiteral("#E83929")) : QColor(QStringLiteral("#555555"));
}

// Walks the layout because the hash m_lines has no order.
QStringList SyncStatusBar::lineTexts() const
{
    QStringList out;
    for (int i = 0; i < m_layout->count(); ++i) {
        if (auto *line = qobject_cast<SyncStatusLine *>(m_layout->itemAt(i)->widget())) {
            out << line->text();
        }
    }
    return out;
}

SyncStatusLine *SyncStatusBar::lineFor(const QString &label) const { return m_lines.value(label, nullptr); }

bool SyncStatusBar::tickerRunning() const { return m_ticker->isActive(); }

void SyncStatusBar::onStatuses()
{
    redraw();
    syncTicker();
    scheduleRemovals();
}

// Reuses the widget of a label that stays, so its place and text change without a new widget. The
// label is the only key, so the list must not hold the same label twice.
void SyncStatusBar::redraw()
{
    const auto &list = SyncStatusCenter::statuses().value();
    QSet<QString> labels;
    for (const auto &s : list) {
        labels.insert(s.label);
    }
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        if (!labels.contains(it.key())) {
            m_layout->removeWidget(it.value());
            delete it.value();
            it = m_lines.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = 0; i < list.size(); ++i) {
        const auto &status = list.at(i);
        SyncStatusLine *line = m_lines.value(status.label, nullptr);
        if (!line) {
            line = new SyncStatusLine(this);
            line->setObjectName(QStringLiteral("sync-status-") + status.label);
            m_lines.insert(status.label, line);
        }
        line->setLine(lineText(status, m_dots), lineColor(status.phase));
        // Positions before i are already right. With A, B on screen and the list B, A, step 0
        // moves B to the top and step 1 finds A in place. A new line has index -1 and is inserted
        // here.
        if (m_layout->indexOf(line) != i) {
            m_layout->removeWidget(line);
            m_layout->insertWidget(i, line);
        }
        line->show();
    }
    if (list.isEmpty()) {
        // Without margins an empty bar has no height.
        m_layout->setContentsMargins(0, 0, 0, 0);
    } else {
        m_layout->setContentsMargins(12, 2, 12, 4);
    }
    updateGeometry();
}

void SyncStatusBar::syncTicker()
{
    const auto &list = SyncStatusCenter::statuses().value();
    const bool running =
        std::any_of(list.begin(), list.end(), [](const SyncStatus &s) { return s.phase == SyncPhase::running; });
    // The dots move only where someone can see them: a hidden bar costs no timer.
    if (!running || !isVisible()) {
        m_ticker->stop();
        return;
    }
    // A ticker that already runs is left alone, so a change of the list does not throw the dots
    // back to three.
    if (!m_ticker->isActive()) {
        m_dots = minDots;
        m_ticker->start();
    }
}

void SyncStatusBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    syncTicker();
}

// Only the dots stop while hidden; the removal timers run on, so finished tasks still leave the
// centre.
void SyncStatusBar::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    syncTicker();
}

// The count runs 3, 4 and so on to 9 and then back to 3: seven steps of 400 ms, or 2.8 s a round.
void SyncStatusBar::tick()
{
    m_dots = m_dots >= maxDots ? minDots : m_dots + 1;
    redraw();
}

// Gives each finished task one timer, counted from the first time this bar sees it finished. Later
// list changes do not restart it.
void SyncStatusBar::scheduleRemovals()
{
    // A line that went away needs no removal any more.
    for (auto it = m_removals.begin(); it != m_removals.end();) {
        if (!m_lines.contains(it.key())) {
            it.value()->stop();
            it.value()->deleteLater();
            it = m_removals.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &status : SyncStatusCenter::statuses().value()) {
        const QString label = status.label;
        if (status.phase == SyncPhase::running) {
            // The task runs again, so the timer of its earlier result must not remove the new run.
            // take() gives null when no timer is pending.
            if (auto *timer = m_removals.take(label)) {
                timer->stop();
                timer->deleteLater();
            }
            continue;
        }
        if (m_removals.contains(label)) {
            continue;
        }
        auto *timer = new AppTimer(this);
        timer->setSingleShot(true);
        connect(timer, &AppTimer::timeout, this, [this, label, timer] {
            // The hash entry goes before the task does, because the removal can lead back here
            // through the listener. The comparison spares a newer timer under the same label, and
            // deleteLater is used because this timer is still emitting its signal.
            if (m_removals.value(label) == timer) {
                m_removals.remove(label);
            }
            timer->deleteLater();
            SyncStatusCenter::remove(label);
        });
        m_removals.insert(label, timer);
        timer->start(removalMs);
    }
}
