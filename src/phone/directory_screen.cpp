/*
 * Fills the contacts page edge to edge with a single placeholder that says the directory is not
 * available yet; pickMode is stored but does not alter the layout.
 */
#include "phone/directory_screen.h"

#include "ui/widgets/placeholder_page.h"

#include <QVBoxLayout>

DirectoryScreen::DirectoryScreen(bool pickMode, QWidget *parent) : QWidget(parent), m_pickMode(pickMode)
{
    setObjectName(QStringLiteral("directoryScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PlaceholderPage(QStringLiteral("連絡帳"),
                                          QStringLiteral("連絡帳はこのバージョンではまだ利用できません。"), this));
}
