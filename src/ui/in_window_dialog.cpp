/*
 * Builds a modal card from a title, scrolling content and buttons, and turns the user's choice
 * into a coroutine result. A click passes the button's index through done() to finish() as a
 * QVariant; showIn() awaits that value and reads an invalid one as Cancelled. Buttons are known by
 * the order in which they were added, which the default button and the two fixed indexes of
 * TextInputDialog rely on. The static helpers create a dialog and never delete it, since it
 * deletes itself once finished. TextInputDialog therefore copies its text into a shared string
 * that outlives it.
 */
#include "ui/in_window_dialog.h"

#include "base/one_shot.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int cardPaddingH = 24;
constexpr int cardPaddingTop = 22;
constexpr int cardPaddingBottom = 16;
constexpr int titleGap = 14;
constexpr int buttonGap = 18;
} // namespace

InWindowDialog::InWindowDialog(QWidget *parent) : ModalLayer(Placement::Centered, parent)
{
    auto *layout = new QVBoxLayout(card());
    layout->setContentsMargins(cardPaddingH, cardPaddingTop, cardPaddingH, cardPaddingBottom);
    // The gaps are margins inside the title and the button bar instead of layout spacing, so they
    // vanish while that part is hidden.
    layout->setSpacing(0);

    m_title = new PlainLabel(QString(), PlainLabel::Wrap::WordWrap, card());
    m_title->setObjectName(QStringLiteral("dialogTitle"));
    m_title->setContentsMargins(0, 0, 0, titleGap);
    m_title->hide();
    layout->addWidget(m_title);

    m_scroll = new ModalScrollArea(card());
    m_scroll->hide();
    layout->addWidget(m_scroll, 1);

    m_buttonBar = new QWidget(card());
    m_buttonRow = new QHBoxLayout(m_buttonBar);
    m_buttonRow->setContentsMargins(0, buttonGap, 0, 0);
    m_buttonRow->setSpacing(8);
    m_buttonRow->addStretch(1);
    m_buttonBar->hide();
    layout->addWidget(m_buttonBar);
}

void InWindowDialog::setTitle(const QString &title)
{
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
    setAccessibleName(title);
    updateCardGeometry();
}

void InWindowDialog::setText(const QString &text)
{
    auto *label = new PlainLabel(text, PlainLabel::Wrap::WordWrap);
    label->setObjectName(QStringLiteral("dialogContent"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setContent(label);
}

void InWindowDialog::setContent(QWidget *content)
{
    // Without this return, setting the present content again would schedule the very widget being
    // shown for deletion.
    if (m_content == content) {
        return;
    }
    if (m_content) {
        // The old content leaves the scroll area first and is deleted from the event loop, so
        // content replaced from one of its own signals still exists when its handler returns.
        m_scroll->takeWidget();
        m_content->deleteLater();
    }
    m_content = content;
    m_scroll->setContent(content);
    m_scroll->setVisible(content != nullptr);
    updateCardGeometry();
}

int InWindowDialog::addButton(const QString &label, ButtonRole role)
{
    // One look for the buttons of every dialog: the main action filled (red when it destroys
    // something), the others as text, all of one height on one baseline.
    auto *button =
        makeButton(label, role == ButtonRole::Text ? ButtonKind::DialogText : ButtonKind::DialogFilled, m_buttonBar);
    if (role == ButtonRole::Destructive) {
        setDestructive(button, true);
    }
    // The size before the append is the new index: 0 for the first button, 1 for the second.
    // Buttons are never removed, so the index held by the click handler stays right.
    const int index = static_cast<int>(m_buttons.size());
    m_buttons << button;
    m_buttonRow->addWidget(button, 0, Qt::AlignVCenter);
    m_buttonBar->show();
    connect(button, &QPushButton::clicked, this, [this, index] { done(index); });
    updateCardGeometry();
    return index;
}

QPushButton *InWindowDialog::button(int index) const
{
    // Any index out of range gives null, including the initial default of -1, for which Enter then
    // does nothing.
    return index >= 0 && index < m_buttons.size() ? m_buttons[index] : nullptr;
}

QCoro::Task<int> InWindowDialog::showIn(QWidget *context)
{
    auto slot = resultSlot();
    openOver(context);
    // Only locals from here on: the dialog deletes itself once it has finished.
    const QVariant value = co_await *slot;
    // Validity is what tells the cases apart, since 0 is a real choice: the first button.
    co_return value.isValid() ? value.toInt() : Cancelled;
}

void InWindowDialog::done(int index)
{
    // Every negative index closes without a choice, not only Cancelled.
    if (index < 0) {
        finish(QVariant());
    } else {
        finish(QVariant(index));
    }
}

void InWindowDialog::keyPressEvent(QKeyEvent *event)
{
    // The keypad's Enter arrives with the keypad flag: it is no key held. With Shift, Ctrl, Alt or
    // Meta held, Enter chooses nothing.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // A focused button of this dialog comes before the default one: with the focus on the
        // cancel button, Enter cancels. From elsewhere, such as a text field, the default button
        // is clicked if it is enabled.
        auto *focused = qobject_cast<QPushButton *>(QApplication::focusWidget());
        if (focused && m_buttons.contains(focused)) {
            focused->click();
        } else if (QPushButton *chosen = button(m_defaultButton); chosen && chosen->isEnabled()) {
            chosen->click();
        }
        // Accepted even when no button was clicked, so the key does not travel on to a parent
        // widget.
        event->accept();
        return;
    }
    ModalLayer::keyPressEvent(event);
}

QCoro::Task<int> InWindowDialog::showMessage(QWidget *context, const QString &title, const QString &text,
                                             const QStringList &buttons)
{
    auto *dialog = new InWindowDialog;
    dialog->setTitle(title);
    dialog->setText(text);
    for (int i = 0; i < buttons.size(); ++i) {
        // With three labels, 0 and 1 are text buttons and 2 is filled and the default. An empty
        // list leaves the default at -1.
        dialog->addButton(buttons[i], i == buttons.size() - 1 ? ButtonRole::Filled : ButtonRole::Text);
    }
    dialog->setDefaultButton(static_cast<int>(buttons.size()) - 1);
    co_return co_await dialog->showIn(context);
}

QCoro::Task<bool> InWindowDialog::confirm(QWidget *context, const QString &title, const QString &text,
                                          const QString &confirmLabel, const QString &cancelLabel, bool destructive)
{
    auto *dialog = new InWindowDialog;
    dialog->setTitle(title);
    dialog->setText(text);
    dialog->addButton(cancelLabel);
    const int confirmIndex =
        dialog->addButton(confirmLabel, destructive ? ButtonRole::Destructive : ButtonRole::Filled);
    dialog->setDefaultButton(confirmIndex);
    const int chosen = co_await dialog->showIn(context);
    // The dialog may be gone by now, so only locals are compared. Cancelled is -1 and never equals
    // confirmIndex, which is 1 here.
    co_return chosen == confirmIndex;
}

TextInputDialog::TextInputDialog(const TextInputOptions &options, QWidget *parent)
    : InWindowDialog(parent), m_allowEmpty(options.allowEmpty)
{
    setTitle(options.title);
    m_edit = new QLineEdit;
    m_edit->setObjectName(QStringLiteral("dialogInput"));
    m_edit->setPlaceholderText(options.hint);
    m_edit->setText(options.initialText);
    m_edit->setAccessibleName(options.hint.isEmpty() ? options.title : options.hint);
    if (options.password) {
        m_edit->setEchoMode(QLineEdit::Password);
    }
    if (options.maxLength > 0) {
        // QLineEdit cuts the text it already holds to a new limit, so a longer initial text is
        // shortened here.
        m_edit->setMaxLength(options.maxLength);
    }
    setContent(m_edit);
    // This order has to match cancelIndex (0) and acceptIndex (1).
    addButton(options.cancelLabel);
    addButton(options.acceptLabel, ButtonRole::Filled);
    setDefaultButton(acceptIndex);
    connect(m_edit, &QLineEdit::textChanged, this, &TextInputDialog::updateAccept);
    // The initial text was set before the signal was connected, so the button's first state is
    // worked out by hand.
    updateAccept();
}

void TextInputDialog::updateAccept()
{
    if (QPushButton *accept = button(acceptIndex)) {
        // Trimming serves the test only; ask() returns the text with its spaces. Disabling the
        // button also stops Enter, because keyPressEvent() checks isEnabled().
        accept->setEnabled(m_allowEmpty || !m_edit->text().trimmed().isEmpty());
    }
}

// Stores the text whatever the result is; ask() ignores it unless the accept button was chosen.
void TextInputDialog::aboutToFinish(const QVariant &) { *m_captured = m_edit->text(); }

void TextInputDialog::focusFirst()
{
    m_edit->setFocus(Qt::OtherFocusReason);
    // With the initial text selected, typing replaces it.
    m_edit->selectAll();
}

QCoro::Task<std::optional<QString>> TextInputDialog::ask(QWidget *context)
{
    // This second owner keeps the string alive after the dialog and its m_captured are destroyed.
    auto captured = m_captured;
    const int chosen = co_await showIn(context);
    if (chosen != acceptIndex) {
        co_return std::nullopt;
    }
    const QString text = *captured;
    co_return text;
}

QCoro::Task<std::optional<QString>> TextInputDialog::ask(QWidget *context, const TextInputOptions &options)
{
    auto *dialog = new TextInputDialog(options);
    co_return co_await dialog->ask(context);
}
