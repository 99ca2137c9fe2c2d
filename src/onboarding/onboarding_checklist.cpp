/*
 * Draws a card of steps and keeps its rows in line with the step list it is given. setContent()
 * stores the list, rebuildRows() reuses or replaces the row at each index, and the visibility
 * update comes last. A click, key press or accessible press on a row ends in runAction(), whose
 * callback may call setContent() again while the row is still on the call stack. For that reason
 * rows are hidden at once but deleted later, and callbacks are copied before they are called.
 */
#include "onboarding/onboarding_checklist.h"

#include "core/theme/app_theme.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"
#include "ui/widgets/setting_help_icon.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {
constexpr int markerSize = 24;
constexpr int helpIconSize = 16;
// QRgb is laid out as 0xAARRGGBB, so the leading FF makes both colours opaque.
constexpr QRgb doneGrey = 0xFF9E9E9E;
constexpr QRgb cardBorder = 0xFFE6DFD0;

// The round marker at the start of a row.
class StepMarker : public QWidget {
public:
    // The state is fixed at construction: when a step becomes done, rebuildRows() makes a new row
    // and with it a new marker.
    StepMarker(bool done, int number, QWidget *parent) : QWidget(parent), m_done(done), m_number(number)
    {
        setFixedSize(markerSize, markerSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor primary = QColor::fromRgba(ThemeColors::primary);
        // The 1.5 pixel pen is centred on the outline and reaches 0.75 pixels outwards, so an
        // inset of 1 keeps the ring from being cut off at the widget's edge.
        const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (m_done) {
            p.setPen(Qt::NoPen);
            p.setBrush(primary);
            p.drawEllipse(circle);
            // Asked for at the screen's pixel ratio, so the check mark stays sharp on scaled
            // displays. In the 24 pixel marker it is drawn at offset (24 - 16) / 2 = 4.
            const QPixmap check = appIcon(AppIcon::Check, Qt::white, 16).pixmap(QSize(16, 16), devicePixelRatioF());
            p.drawPixmap(QPoint((width() - 16) / 2, (height() - 16) / 2), check);
            return;
        }
        p.setPen(QPen(primary, 1.5));
        p.setBrush(Qt::white);
        p.drawEllipse(circle);
        QFont f = font();
        f.setPixelSize(12);
        f.setBold(true);
        p.setFont(f);
        p.drawText(rect(), Qt::AlignCenter, QString::number(m_number));
    }

private:
    bool m_done;
    int m_number;
};
} // namespace

// Everything visible is set up here from the step and is not updated afterwards; only the action
// can be exchanged, through setAction(). A step that would look different needs a new row.
OnboardingStepRow::OnboardingStepRow(const OnboardingStep &step, int index, bool isNext, QWidget *parent)
    : QWidget(parent), m_step(step), m_index(index), m_isNext(isNext)
{
    setObjectName(QStringLiteral("onboardingStepRow"));
    setCursor(Qt::PointingHandCursor);
    // The next step is run through its button; the other rows are buttons themselves.
    const QString name = step.isDone ? step.title + QStringLiteral("（完了）") : step.title;
    // The next step's row holds a real button, so it is announced as a group and keeps QWidget's
    // default of taking no focus. That leaves one tab stop per row instead of two for the same
    // action, the help icon aside.
    if (isNext) {
        Accessibility::describe(this, QAccessible::Grouping, name);
    } else {
        Accessibility::describe(this, QAccessible::Button, name);
        setFocusPolicy(Qt::StrongFocus);
    }
    setAccessibleDescription(step.description);
    // A tap anywhere on the row runs the step, and so does the row's "Press".
    Accessibility::setPress(this, [this] { runAction(); });

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 6, 0, 6);
    outer->setSpacing(10);
    // The index counts from 0 and the marker from 1: the row at index 0 shows "1".
    auto *marker = new StepMarker(step.isDone, index + 1, this);
    marker->setObjectName(QStringLiteral("onboardingStepMarker"));
    outer->addWidget(marker, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout();
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(2);
    outer->addLayout(column, 1);

    auto *titleRow = new QHBoxLayout();
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(4);
    m_title = new PlainLabel(step.title, PlainLabel::Wrap::WordWrap, this);
    m_title->setObjectName(QStringLiteral("onboardingStepTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setStrikeOut(step.isDone);
    m_title->setFont(titleFont);
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, QColor::fromRgba(step.isDone ? doneGrey : ThemeColors::strongText));
    m_title->setPalette(titlePalette);
    titleRow->addWidget(m_title, 0);
    // Without a guide page m_helpIcon stays null, and helpIcon() returns that null to its callers.
    if (step.guideUrl) {
        m_helpIcon = new SettingHelpIcon(step.description, step.guideUrl, helpIconSize, this);
        titleRow->addWidget(m_helpIcon, 0, Qt::AlignVCenter);
    }
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    if (isNext) {
        // At the end of the title's line, not on a line of its own: the card stays short enough
        // to leave the dial pad of the phone screen whole beneath it.
        m_button = makeButton(step.actionLabel, ButtonKind::Compact, this);
        m_button->setObjectName(QStringLiteral("onboardingStepButton"));
        connect(m_button, &QPushButton::clicked, this, [this] { runAction(); });
        titleRow->addWidget(m_button, 0, Qt::AlignTop);
    }

    m_description = new PlainLabel(step.description, PlainLabel::Wrap::WordWrap, this);
    m_description->setObjectName(QStringLiteral("onboardingStepDescription"));
    QFont descriptionFont = m_description->font();
    descriptionFont.setPixelSize(12);
    m_description->setFont(descriptionFont);
    QPalette descriptionPalette = m_description->palette();
    descriptionPalette.setColor(QPalette::WindowText, QColor::fromRgba(ThemeColors::softText));
    m_description->setPalette(descriptionPalette);
    column->addWidget(m_description);
}

// Compares the step's fields except onAction, since std::function objects cannot be compared with
// each other. The index is not checked either: rebuildRows() only asks the row at position i about
// step i. isNext counts because it decides on the button and the focus: when step 0 gets done, row
// 1 changes too, though its step is the same.
bool OnboardingStepRow::shows(const OnboardingStep &step, bool isNext) const
{
    return isNext == m_isNext && step.title == m_step.title && step.description == m_step.description
           && step.isDone == m_step.isDone && step.isRequired == m_step.isRequired
           && step.actionLabel == m_step.actionLabel && step.guideUrl == m_step.guideUrl;
}

QString OnboardingStepRow::markerText() const { return m_step.isDone ? QString() : QString::number(m_index + 1); }

// The common end of the row's click, key and accessible press and of the button's click. A step
// without an action does nothing.
void OnboardingStepRow::runAction()
{
    // The action may rebuild the card and so delete this row: copy it first.
    auto action = m_step.onAction;
    if (action) {
        action();
    }
}

void OnboardingStepRow::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // A key that the button leaves unhandled is passed on to its parent, this row. The focus check
    // keeps the next step's row from running the action on such a key.
    if (focusPolicy() != Qt::NoFocus && event->modifiers() == Qt::NoModifier
        && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        event->accept();
        runAction();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingStepRow::paintEvent(QPaintEvent *)
{
    if (hasFocus()) {
        QPainter painter(this);
        Accessibility::paintFocusRing(painter, QRectF(rect()), 8);
    }
}

void OnboardingStepRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Accepting the press makes this row the receiver of the matching release, even when the
        // pointer has left it by then.
        m_pressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void OnboardingStepRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_pressed) {
        m_pressed = false;
        event->accept();
        // Letting go outside the row cancels the click. m_pressed is already cleared, so the
        // action starts with the row back in its resting state.
        if (rect().contains(event->position().toPoint())) {
            runAction();
        }
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

OnboardingChecklist::OnboardingChecklist(const QString &title, QList<OnboardingStep> steps,
                                         std::function<void()> onDismiss, QWidget *parent)
    : AutoHidingWidget(parent), m_onDismiss(std::move(onDismiss))
{
    setObjectName(QStringLiteral("onboardingChecklist"));
    setAttribute(Qt::WA_StyledBackground, false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 12, 12);
    layout->setSpacing(4);

    auto *header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    m_title = new PlainLabel(QString(), PlainLabel::Wrap::WordWrap, this);
    m_title->setObjectName(QStringLiteral("onboardingTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(15);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, QColor::fromRgba(ThemeColors::primary));
    m_title->setPalette(titlePalette);
    header->addWidget(m_title, 1);

    m_dismiss = new QToolButton(this);
    m_dismiss->setObjectName(QStringLiteral("onboardingDismissButton"));
    m_dismiss->setAutoRaise(true);
    m_dismiss->setIcon(appIcon(AppIcon::Close, QColor::fromRgba(ThemeColors::softText), 18));
    m_dismiss->setIconSize(QSize(18, 18));
    m_dismiss->setToolTip(QStringLiteral("閉じる"));
    m_dismiss->setCursor(Qt::PointingHandCursor);
    // The local copy keeps the callable and its captures alive for the whole call. With an empty
    // callback the button does nothing; the card does not hide itself here.
    connect(m_dismiss, &QToolButton::clicked, this, [this] {
        auto dismiss = m_onDismiss;
        if (dismiss) {
            dismiss();
        }
    });
    header->addWidget(m_dismiss, 0, Qt::AlignTop);
    layout->addLayout(header);

    m_rowsLayout = new QVBoxLayout();
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    layout->addLayout(m_rowsLayout);

    // Has to come last: setContent() uses the title label, the close button and the rows' layout
    // made above.
    setContent(title, std::move(steps));
}

// True for an empty list and for one with optional steps only, so a card without any required step
// is not drawn.
bool OnboardingChecklist::allRequiredDone(const QList<OnboardingStep> &steps)
{
    return std::all_of(steps.begin(), steps.end(), [](const OnboardingStep &s) { return !s.isRequired || s.isDone; });
}

// For done, open, open this gives 1. The -1 for a finished list matches no row index, so
// rebuildRows() then marks no row as next.
int OnboardingChecklist::nextStepIndex(const QList<OnboardingStep> &steps)
{
    for (int i = 0; i < steps.size(); ++i) {
        if (!steps[i].isDone) {
            return i;
        }
    }
    return -1;
}

bool OnboardingChecklist::shouldDraw(const QList<OnboardingStep> &steps)
{
    return !steps.isEmpty() && !allRequiredDone(steps);
}

// The steps must be stored before rebuildRows(), which reads m_steps both directly and through
// isDrawn().
void OnboardingChecklist::setContent(const QString &title, QList<OnboardingStep> steps)
{
    m_titleText = title;
    m_steps = std::move(steps);
    m_title->setText(title);
    // Named after the card it closes: a screen may show another close button beside it.
    m_dismiss->setAccessibleName(QStringLiteral("閉じる: ") + title);
    rebuildRows();
    updateAutoVisibility();
}

void OnboardingChecklist::rebuildRows()
{
    // A card that is not drawn keeps no rows at all, even if it has steps.
    const qsizetype wanted = isDrawn() ? m_steps.size() : 0;
    // Taking surplus rows from the end keeps m_rows[i] paired with m_steps[i]: going from three
    // steps to two drops only the last row.
    while (m_rows.size() > wanted) {
        OnboardingStepRow *row = m_rows.takeLast();
        // Hidden now so that it takes no more space in the layout; deleted only back in the event
        // loop, because this row's own action may be running.
        row->hide();
        row->deleteLater();
    }
    const int next = nextStepIndex(m_steps);
    for (int i = 0; i < wanted; ++i) {
        const OnboardingStep &step = m_steps[i];
        if (i < m_rows.size() && m_rows[i]->shows(step, i == next)) {
            // The look is unchanged, but the new action may have captured newer state than the old
            // one. Keeping the row also keeps its keyboard focus.
            m_rows[i]->setAction(step.onAction);
            continue;
        }
        auto *row = new OnboardingStepRow(step, i, i == next, this);
        if (i < m_rows.size()) {
            OnboardingStepRow *old = std::exchange(m_rows[i], row);
            // replaceWidget() hands back the old layout item, which now belongs to the caller.
            // Deleting it frees the item, not the row widget.
            delete m_rowsLayout->replaceWidget(old, row);
            old->hide();
            // Its action may be what refreshed the card: the row goes once that has returned.
            old->deleteLater();
        } else {
            // Reached only when i equals m_rows.size(), so the appended row lands at index i in
            // the list.
            m_rowsLayout->addWidget(row);
            m_rows.append(row);
        }
    }
}

void OnboardingChecklist::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(cardBorder), 1));
    p.setBrush(QColor::fromRgba(ThemeColors::surface));
    // The half pixel inset centres the 1 pixel border on whole pixels and keeps it inside the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}
