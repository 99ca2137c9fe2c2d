#pragma once

#include "onboarding/auto_hiding_widget.h"
#include "onboarding/onboarding_step.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class PlainLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class SettingHelpIcon;

// One row of the checklist: a round marker (a check mark when done, else the step's number), the
// title (struck through and grey when done), a help icon when the step has a guide page, only in
// the next step's row a button at the end of the title's line, and the description. A tap
// anywhere on the row runs the step's action, done or not.
class OnboardingStepRow : public QWidget {
    Q_OBJECT
public:
    OnboardingStepRow(const OnboardingStep &step, int index, bool isNext, QWidget *parent = nullptr);

    int index() const { return m_index; }
    bool isDone() const { return m_step.isDone; }
    // The marker's text: the step's number, or empty when it shows the check mark.
    QString markerText() const;
    PlainLabel *titleLabel() const { return m_title; }
    PlainLabel *descriptionLabel() const { return m_description; }
    SettingHelpIcon *helpIcon() const { return m_helpIcon; }
    QPushButton *actionButton() const { return m_button; }
    // Whether the row shows that step in that place as it is now (its action aside).
    bool shows(const OnboardingStep &step, bool isNext) const;
    // The step's action anew, for a row that shows the step as it is.
    void setAction(std::function<void()> action) { m_step.onAction = std::move(action); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void runAction();

    OnboardingStep m_step;
    int m_index;
    bool m_isNext;
    PlainLabel *m_title = nullptr;
    PlainLabel *m_description = nullptr;
    SettingHelpIcon *m_helpIcon = nullptr;
    QPushButton *m_button = nullptr;
    bool m_pressed = false;
};

// A getting-started card: the title in bold with a small close icon, then one row per step. It
// draws nothing (hidden, taking no space) when it has no steps or when every required step is
// done, whatever the optional steps say.
class OnboardingChecklist : public AutoHidingWidget {
    Q_OBJECT
public:
    OnboardingChecklist(const QString &title, QList<OnboardingStep> steps, std::function<void()> onDismiss,
                        QWidget *parent = nullptr);

    // Draws the card for the current state of its steps: a row whose step looks as it did stays
    // as it is (taking the step's action), the others are made anew.
    void setContent(const QString &title, QList<OnboardingStep> steps);

    QString title() const { return m_titleText; }
    QList<OnboardingStepRow *> rows() const { return m_rows; }
    QToolButton *dismissButton() const { return m_dismiss; }
    // Whether the card draws anything.
    bool isDrawn() const { return shouldDraw(m_steps); }

    // Every required step is done.
    static bool allRequiredDone(const QList<OnboardingStep> &steps);
    // The first step not done, required or not; -1 when every step is done.
    static int nextStepIndex(const QList<OnboardingStep> &steps);
    static bool shouldDraw(const QList<OnboardingStep> &steps);

    bool hasContent() const override { return isDrawn(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildRows();

    QString m_titleText;
    QList<OnboardingStep> m_steps;
    std::function<void()> m_onDismiss;
    PlainLabel *m_title = nullptr;
    QToolButton *m_dismiss = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<OnboardingStepRow *> m_rows;
};
