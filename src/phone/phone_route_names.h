#pragma once

#include <QString>

// The names of the pages the phone screen opens, in a header of their own: the phone's logic
// names the page it asks for without depending on the page's widgets. The phone's own pages take
// their route names from here; the hub account and sign-in pages, below the phone, name theirs
// themselves, and the route table's test holds both equal.
namespace PhoneRouteName {
inline const QString callHistory = QStringLiteral("call-history");
inline const QString sipSettings = QStringLiteral("sip-settings");
inline const QString account = QStringLiteral("account");
inline const QString userLogin = QStringLiteral("login");
inline const QString directoryPick = QStringLiteral("directory-pick");
} // namespace PhoneRouteName
