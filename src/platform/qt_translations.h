#pragma once

// Qt's own texts in Japanese: its file dialog (the one shown where no desktop portal answers),
// standard buttons, the menus of text fields.
namespace QtTranslations {
// Installs Qt's Japanese catalogues (qt_ja: qtbase_ja and the catalogues it names) into the
// application, together with the texts those lack; false when Qt's catalogues are not
// installed. Installing again changes nothing.
bool install();
} // namespace QtTranslations
