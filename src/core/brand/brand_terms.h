#pragma once

#include "core/brand/brand.h"

#include <QString>

// Texts of the running brand that screens put into sentences.
struct BrandTerms {
    QString productName;
    QString userLabel;

    static BrandTerms current();
    static BrandTerms forBrand(BrandId brand);
    // The user label followed by "ログインが必要" (a dialog title).
    static QString loginRequired();
    // The user label followed by "ログインが必要です。".
    static QString loginRequiredSentence();
};
