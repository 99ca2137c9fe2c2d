#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

// (Only declared here: moc cannot parse <coroutine> ahead of the Qt headers.)
template <typename T>
class OneShot;

class QStackedLayout;

struct NavigatorPageOptions {
    // The page cannot be popped (a lock screen, a forced update).
    bool refusesPop = false;
    // A full-screen dialog pushed like a page; its top bar offers "close" instead of "back".
    bool fullScreenDialog = false;
    // The result a back action (Esc, the mouse Back button, the top bar's back button) closes
    // the page with, asked at that moment; without it a back action closes it without a result.
    std::function<QVariant()> backResult = {};
};

// The page stack of the main window. Only the top page is shown. Pushing a page returns a task
// that completes with the page's result when the page leaves the stack (an invalid QVariant
// when it leaves without one). A page may refuse to be popped: then pop(), popUntilFirst(),
// Esc, the mouse Back button and the top bar's back action all leave it in place.
class Navigator : public QWidget {
    Q_OBJECT
public:
    using PageOptions = NavigatorPageOptions;

    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // The navigator that shows the widget: the nearest one above it, or, for a widget in an
    // in-window dialog of the main window, the navigator of that window's layer host.
    static Navigator *of(const QWidget *widget);

    // Puts the page on top (the navigator takes ownership) and completes with its result once it
    // has been popped. The first page pushed is the first route; its task completes only when
    // the navigator goes away.
    QCoro::Task<QVariant> push(QWidget *page, const QString &routeName, PageOptions options = {});

    // Removes the top page and completes its push with result. Refused (false) when only the
    // first page is shown or when the top page refuses to be popped.
    bool pop(const QVariant &result = {});
    // What every back action does: pops the top page with its back result (see PageOptions).
    // Refused like pop().
    bool back();
    // Pops until the first page is on top, stopping early at a page that refuses to be popped.
    // Returns the number of pages removed.
    int popUntilFirst();

    int depth() const { return static_cast<int>(m_entries.size()); }
    // The route name of the top page; empty when the stack is empty.
    QString topRouteName() const;
    QStringList routeNames() const;
    QWidget *topPage() const;
    bool canPop() const;

    // The page of the stack that holds the widget (the widget itself when it is a page).
    QWidget *pageOf(const QWidget *widget) const;
    int indexOf(const QWidget *page) const;
    bool refusesPop(const QWidget *page) const;
    void setRefusesPop(QWidget *page, bool refuses);
    bool isFullScreenDialog(const QWidget *page) const;

signals:
    // After every push, pop and change of a page's options.
    void stackChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry {
        QPointer<QWidget> page;
        const QObject *key = nullptr; // the page's address, still comparable while it is destroyed
        QString routeName;
        PageOptions options;
        std::shared_ptr<OneShot<QVariant>> result;
        QMetaObject::Connection destroyedConnection;
    };

    // Takes the top entries off the stack and deletes their pages; the caller completes them.
    std::vector<Entry> takeTop(int count);
    static void complete(std::vector<Entry> &taken, const QVariant &result);
    void pageDestroyed(QObject *page);
    void showTop();

    QStackedLayout *m_stack = nullptr;
    std::vector<Entry> m_entries;
};

// The root navigator of the main window (the shell sets it once); null before that and after it
// is gone.
Navigator *navigatorKey();
void setNavigatorKey(Navigator *navigator);
