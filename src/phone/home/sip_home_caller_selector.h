#pragma once

#include "ui/app_icons.h"

#include <QList>
#include <QString>
#include <QWidget>

class QComboBox;

// One caller selector row of the phone home screen: a grey icon, the caption and a drop-down of
// choices, each with the id it stands for ("発信プレフィックス: ", "発信元: ").
class SipHomeCallerSelector : public QWidget {
    Q_OBJECT
public:
    struct Choice {
        QString text;
        qint64 id = 0;
    };

    SipHomeCallerSelector(AppIcon icon, const QString &caption, QWidget *parent);

    // Replaces the choices and shows the one at selected; that is no choice of the user's.
    void setChoices(const QList<Choice> &choices, int selected);

signals:
    // The user chose the item of that id.
    void chosen(qint64 id);

private:
    QComboBox *m_combo = nullptr;
    bool m_filling = false;
};
