#pragma once

#include "ui/in_window_dialog.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class PlainLabel;
class QLineEdit;
class QPushButton;

// "外線に発信": the outside number to call from the room's number, typed (digits only) or picked
// from the directory. "発信" closes it only with a number of 0 and 9 or 10 digits; otherwise the
// error shows under the field and the dialog stays.
class OutsideNumberDialog : public InWindowDialog {
    Q_OBJECT
public:
    static constexpr int cancelIndex = 0;
    static constexpr int callIndex = 1;

    explicit OutsideNumberDialog(QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    PlainLabel *errorLabel() const { return m_error; }
    QPushButton *contactsButton() const { return m_contacts; }

    QCoro::Task<std::optional<QString>> ask(QWidget *context);
    // "発信": closes with the trimmed number when it is one, shows the error otherwise.
    void tryCall();
    // "連絡帳から選ぶ": the directory in pick mode; a picked number replaces the field's text.
    QCoro::Task<> pickFromDirectory();

protected:
    void aboutToFinish(const QVariant &value) override;
    void focusFirst() override;

private:
    QLineEdit *m_field = nullptr;
    PlainLabel *m_error = nullptr;
    QPushButton *m_contacts = nullptr;
    std::shared_ptr<QString> m_captured = std::make_shared<QString>();
};

// The confirmation of a phone number tapped in a message: the number large, then what the call
// does; true only from "発信".
QCoro::Task<bool> confirmTappedNumber(QWidget *context, QString number);
