#pragma once

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class Navigator;
class PlainLabel;
class QToolButton;

// The app bar of a page: the page background, the title centred in bold primary, a back button
// at the left while there is a page to go back to, and optional action buttons at the right.
// The back button pops the page unless it refuses to be popped (then it is not shown at all).
// A full-screen dialog page shows a close button in its place.
class TopBar : public QWidget {
    Q_OBJECT
public:
    explicit TopBar(const QString &title = QString(), QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const { return m_title; }
    // The title as shown: cut with an ellipsis when the bar is too narrow for all of it.
    PlainLabel *titleLabel() const { return m_titleLabel; }

    // Whether the back button appears on its own when the page can go back (default true).
    void setAutomaticBack(bool automatic);
    QToolButton *backButton() const { return m_back; }
    // What the back button does: pops this bar's page when it is on top and allows it.
    // Returns whether the page was popped.
    bool triggerBack();

    // Adds an icon button at the right end.
    QToolButton *addAction(const QIcon &icon, const QString &toolTip);
    // Adds any widget at the right end (the bar takes ownership).
    void addActionWidget(QWidget *widget);
    // A small widget shown 6 px after the title while visible (the bar takes ownership); the
    // title gives way to it.
    void setTitleTrailing(QWidget *widget);
    void setTitleTrailingVisible(bool visible);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateBack();
    void layoutChildren();
    void watchNavigator();

    QString m_title;
    PlainLabel *m_titleLabel = nullptr;
    QToolButton *m_back = nullptr;
    QList<QWidget *> m_actions;
    QWidget *m_trailing = nullptr;
    QPointer<Navigator> m_navigator;
    bool m_automaticBack = true;
    bool m_closeIcon = false;
};
