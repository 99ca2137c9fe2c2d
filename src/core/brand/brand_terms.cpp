/*
 * Supplies the product name and user label for a brand, and builds the login texts from the label
 * of the brand current at each call.
 */
#include "core/brand/brand_terms.h"

BrandTerms BrandTerms::forBrand(BrandId brand)
{
    if (static_cast<int>(brand) > 0) {
        return {QStringLiteral("こるばでぃ"), QStringLiteral("こるばでぃ ユーザー")};
    }
    return {QStringLiteral("Fernio"), QStringLiteral("Fernio ユーザー")};
}

BrandTerms BrandTerms::current() { return forBrand(Brand::current()); }

QString BrandTerms::loginRequired() { return current().userLabel + QStringLiteral("ログインが必要"); }

QString BrandTerms::loginRequiredSentence() { return current().userLabel + QStringLiteral("ログインが必要です。"); }
