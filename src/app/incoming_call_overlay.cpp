#include "app/incoming_call_overlay.h"

#include "phone/incoming/incoming_call_screen.h"
#include "sip/call_ui_state.h"
#include "ui/accessibility.h"

#include <QApplication>
#include <QKeyEvent>

namespace {
// The actions stored at the moment of the tap; a cleared state has none, and nothing happens.
void runAnswer()
{
    const IncomingCallUiState::Action action = IncomingCallUiState::answerAction();
    if (action) {
        action();
    }
}

void runDecline()
{
    const IncomingCallUiState::Action action = IncomingCallUiState::declineAction();
    if (action) {
        action();
    }
}
} // namespace

IncomingCallOverlay::IncomingCallOverlay(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("incomingCallOverlay"));
    setFocusPolicy(Qt::StrongFocus);
    // The layer that holds the incoming call screen (read as its dialog).
    Accessibility::describe(this, QAccessible::Grouping, QString());
    IncomingCallUiState::notifier().listen(this, [this] { rebuild(); });
    // While shown, the keyboard focus stays on the screen, even when something beneath (a dialog
    // that opens) takes it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (m_screen && !isHidden() && now && now != this && !isAncestorOf(now) && now->window() == window()) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_screen && !isHidden()) {
                        m_screen->setFocus(Qt::OtherFocusReason);
                    }
                },
                Qt::QueuedConnection);
        }
    });
    rebuild();
}

IncomingCallScreen *IncomingCallOverlay::screen() const { return isHidden() ? nullptr : m_screen.data(); }

void IncomingCallOverlay::rebuild()
{
    const auto &snapshot = IncomingCallUiState::notifier().value();
    if (m_screen) {
        // Hidden at once and deleted later; a tap that still reaches it finds no stored action.
        m_screen->hide();
        m_screen->deleteLater();
        m_screen = nullptr;
    }
    if (!snapshot) {
        hide();
        return;
    }
    m_screen = new IncomingCallScreen(snapshot->from, runAnswer, runDecline, this);
    m_screen->setGeometry(rect());
    m_screen->show();
    show();
    raise();
    m_screen->setFocus(Qt::OtherFocusReason);
}

void IncomingCallOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_screen) {
        m_screen->setGeometry(rect());
    }
}

void IncomingCallOverlay::keyPressEvent(QKeyEvent *event) { event->accept(); }

void IncomingCallOverlay::keyReleaseEvent(QKeyEvent *event) { event->accept(); }
