#pragma once

#include <QPointer>
#include <QWidget>

class IncomingCallScreen;

// The topmost layer of the window: while the call state holds an incoming call, the incoming
// call screen covers every page and every in-window dialog, and nothing beneath it takes a
// click, a key or the focus. Without one it is hidden and lets everything through. It holds no
// state of its own: it shows what IncomingCallUiState holds, and its buttons run the actions
// stored there at the moment of the tap (none stored: nothing happens).
class IncomingCallOverlay : public QWidget {
    Q_OBJECT
public:
    explicit IncomingCallOverlay(QWidget *parent = nullptr);

    // The screen shown now, or null while hidden.
    IncomingCallScreen *screen() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Keys that the screen does not use stop here, so none reaches a dialog or page beneath.
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void rebuild();

    QPointer<IncomingCallScreen> m_screen;
};
