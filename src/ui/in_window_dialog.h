#pragma once

#include "ui/modal_layer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class PlainLabel;

// A dialog inside the main window: a title, a content (a widget or a plain text) and a row of
// buttons on a white card over a scrim. showIn() completes with the index of the chosen
// button, or Cancelled for Esc, a tap on the scrim (when dismissible) or when the dialog goes away.
class InWindowDialog : public ModalLayer {
    Q_OBJECT
public:
    static constexpr int Cancelled = -1;
    // Text: a secondary action (cancel, close). Filled: the dialog's main action. Destructive: a
    // main action that deletes or leaves something, filled in red. Every dialog uses these, so
    // all dialog buttons share one look.
    enum class ButtonRole { Text, Filled, Destructive };

    explicit InWindowDialog(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    // Plain text content (never rendered as rich text).
    void setText(const QString &text);
    // Any content widget; the dialog takes ownership. Scrolls when it is taller than the window.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

    // Adds a button at the right end of the row and returns its index.
    int addButton(const QString &label, ButtonRole role = ButtonRole::Text);
    QPushButton *button(int index) const;
    int buttonCount() const { return static_cast<int>(m_buttons.size()); }
    // The button that Enter chooses when the focus is not on another button.
    void setDefaultButton(int index) { m_defaultButton = index; }

    // Shows the dialog over the context's window and completes with the chosen button's index.
    QCoro::Task<int> showIn(QWidget *context);
    // Chooses the button of that index (Cancelled closes without a choice).
    void done(int index);

    // A message with buttons, the last one filled; completes with the chosen index or Cancelled.
    static QCoro::Task<int> showMessage(QWidget *context, const QString &title, const QString &text,
                                        const QStringList &buttons);
    // A question with a cancel and a confirm button; true only when confirmed.
    static QCoro::Task<bool> confirm(QWidget *context, const QString &title, const QString &text,
                                     const QString &confirmLabel, const QString &cancelLabel, bool destructive = false);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    PlainLabel *m_title = nullptr;
    ModalScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QHBoxLayout *m_buttonRow = nullptr;
    QWidget *m_buttonBar = nullptr;
    QList<QPushButton *> m_buttons;
    int m_defaultButton = -1;
};

struct TextInputOptions {
    QString title;
    QString hint;
    QString initialText;
    QString acceptLabel = QStringLiteral("OK");
    QString cancelLabel = QStringLiteral("キャンセル");
    // Shows dots instead of the characters (PINs, passwords).
    bool password = false;
    // When false, the accept button and Enter work only once the text is not blank.
    bool allowEmpty = true;
    int maxLength = 0; // 0: no limit
};

// A dialog that asks for one line of text. ask() completes with the text as typed, or none when
// cancelled.
class TextInputDialog : public InWindowDialog {
    Q_OBJECT
public:
    explicit TextInputDialog(const TextInputOptions &options, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }
    static constexpr int cancelIndex = 0;
    static constexpr int acceptIndex = 1;

    QCoro::Task<std::optional<QString>> ask(QWidget *context);
    static QCoro::Task<std::optional<QString>> ask(QWidget *context, const TextInputOptions &options);

protected:
    void aboutToFinish(const QVariant &value) override;
    void focusFirst() override;

private:
    void updateAccept();

    QLineEdit *m_edit = nullptr;
    bool m_allowEmpty = true;
    std::shared_ptr<QString> m_captured = std::make_shared<QString>();
};
