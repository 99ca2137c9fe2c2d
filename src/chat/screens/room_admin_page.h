#pragma once

#include "ui/navigator.h"

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <type_traits>

namespace RoomAdminUi {

// Opens a room management page (settings, participants, files) on the navigator of `context`:
// make() builds the page once a navigator is found. Every back action closes it with
// result(page), asked at that moment while the page lives (false after). Completes with the
// page's result, or an empty one when `context` has no navigator.
template <typename Make, typename Result>
QCoro::Task<QVariant> openPage(QWidget *context, QString routeName, Make make, Result result)
{
    using Page = std::remove_pointer_t<std::invoke_result_t<Make>>;
    Navigator *navigator = Navigator::of(context);
    if (!navigator) {
        co_return QVariant();
    }
    Page *page = make();
    QPointer<Page> guard(page);
    Navigator::PageOptions options;
    options.backResult = [guard, result] { return QVariant(guard ? result(*guard) : false); };
    co_return co_await navigator->push(page, routeName, options);
}

} // namespace RoomAdminUi
