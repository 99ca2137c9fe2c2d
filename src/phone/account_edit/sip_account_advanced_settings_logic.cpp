/*
 * Keeps the choices of the advanced settings apart from their widgets. The constructor copies the
 * input into working members, the user's choices change those copies, and `changed()` tells the
 * screen to redraw from them. Picks that need a sign-in go through `refuse()`, which leaves the
 * state alone and offers the login page. `save()` alone checks the interval text, and it hands the
 * finished settings to the view.
 */
#include "phone/account_edit/sip_account_advanced_settings_logic.h"

#include "auth/auth_service.h"
#include "base/task_util.h"
#include "core/brand/brand_terms.h"

std::optional<QString> validateKeepAliveIntervalText(const std::optional<QString> &text)
{
    const QString trimmed = text.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("送信間隔を入力してください");
    }
    bool ok = false;
    // An integer too large for int fails here like letters do, so "99999999999" gets the digits
    // sentence, while "100" converts and gets the range sentence.
    const int value = trimmed.toInt(&ok, 10);
    if (!ok) {
        return QStringLiteral("半角数字で入力してください");
    }
    if (value < 1 || value > 99) {
        return QStringLiteral("1〜99 秒の範囲で入力してください");
    }
    return std::nullopt;
}

QString dtmfModeText(DtmfMode mode)
{
    switch (mode) {
    case DtmfMode::autoMode:
        return QStringLiteral("オート（自動選択）");
    case DtmfMode::rfc2833:
        return QStringLiteral("RFC 2833 / 4733");
    case DtmfMode::sipInfo:
        return QStringLiteral("SIP INFO");
    case DtmfMode::inband:
        return QStringLiteral("in-band（音声帯域内）");
    }
    // Reached only by a value outside the enum. Without a default label, a compiler that checks
    // switches can point out a new enumerator that has no text.
    return {};
}

QString keepAliveMethodText(KeepAliveMethod method)
{
    switch (method) {
    case KeepAliveMethod::options:
        return QStringLiteral("OPTIONS");
    case KeepAliveMethod::crlf:
        return QStringLiteral("CRLF");
    case KeepAliveMethod::stun:
        return QStringLiteral("STUN");
    case KeepAliveMethod::none:
        return QStringLiteral("なし（送信しない）");
    }
    return {};
}

QString mediaEncryptionText(MediaEncryption encryption)
{
    switch (encryption) {
    case MediaEncryption::autoMode:
        return QStringLiteral("自動");
    case MediaEncryption::none:
        return QStringLiteral("なし");
    case MediaEncryption::required:
        return QStringLiteral("必須");
    }
    return {};
}

QString mediaEncryptionNote(MediaEncryption encryption)
{
    switch (encryption) {
    case MediaEncryption::autoMode:
        return QStringLiteral("相手が求めたときだけ音声を暗号化します。");
    case MediaEncryption::none:
        return QStringLiteral("音声を暗号化しません。");
    case MediaEncryption::required:
        return QStringLiteral("必ず音声を暗号化します。相手が対応していないと通話できません。");
    }
    return {};
}

QString codecLabel(const QString &id)
{
    for (const AudioCodec &codec : AudioCodec::all()) {
        if (codec.id == id) {
            return codec.label;
        }
    }
    return id;
}

SipAccountAdvancedSettingsLogic::SipAccountAdvancedSettingsLogic(AdvancedSettingsInput input,
                                                                 AdvancedSettingsView *view, QObject *parent)
    : QObject(parent), m_input(std::move(input)), m_view(view), m_method(m_input.keepAliveMethod),
      m_dtmf(m_input.dtmfMode), m_encryption(m_input.mediaEncryption), m_codecs(m_input.codecs),
      m_intervalText(QString::number(m_input.keepAliveInterval))
{}

QStringList SipAccountAdvancedSettingsLogic::disabledCodecs() const
{
    QStringList out;
    for (const AudioCodec &codec : AudioCodec::all()) {
        if (!m_codecs.contains(codec.id)) {
            out << codec.id;
        }
    }
    return out;
}

void SipAccountAdvancedSettingsLogic::setIntervalText(const QString &text) { m_intervalText = text; }

bool SipAccountAdvancedSettingsLogic::isTls() const { return m_input.transport.toUpper() == QLatin1String("TLS"); }

// False for a disabled codec as well, so it answers only whether an enabled one may be switched
// off.
bool SipAccountAdvancedSettingsLogic::canUntick(const QString &id) const
{
    return m_codecs.contains(id) && m_codecs.size() > 1;
}

QString SipAccountAdvancedSettingsLogic::loginRequiredText(const QString &feature)
{
    return feature + QStringLiteral(" を利用するには、") + BrandTerms::loginRequiredSentence();
}

// The feature is taken by value because the coroutine suspends: a reference to the caller's string
// could dangle by then.
QCoro::Task<> SipAccountAdvancedSettingsLogic::refuse(QString feature)
{
    AdvancedSettingsView *view = m_view;
    const bool login =
        co_await whileAlive(this, view->askLogin(BrandTerms::loginRequired(), loginRequiredText(feature)));
    if (!login) {
        co_return;
    }
    co_await whileAlive(this, view->openLogin());
    // Signing in does not apply the refused choice. The screen is only redrawn, and the user has
    // to pick again.
    emit changed();
}

QCoro::Task<> SipAccountAdvancedSettingsLogic::toggleCodec(QString id, bool enable)
{
    if (!AuthService::isAuthenticated()) {
        // Emitted before the dialog opens, so the box already shows the unchanged state while the
        // question is up.
        emit changed();
        co_await refuse(codecFeature);
        co_return;
    }
    if (enable) {
        // A newly enabled codec goes last, as the least preferred, and the check keeps the list
        // free of duplicates.
        if (!m_codecs.contains(id)) {
            m_codecs.append(id);
        }
    } else if (m_codecs.size() > 1) {
        m_codecs.removeAll(id);
    }
    emit changed();
}

QCoro::Task<> SipAccountAdvancedSettingsLogic::reorderCodec(int from, int to)
{
    if (!AuthService::isAuthenticated()) {
        emit changed();
        co_await refuse(codecFeature);
        co_return;
    }
    if (from < 0 || from >= m_codecs.size()) {
        co_return;
    }
    // `to` is a gap counted before the removal. Taking the item out shifts later ones down by one,
    // so moving 0 to gap 2 in A, B, C inserts at 1 and gives B, A, C.
    if (from < to) {
        --to;
    }
    // Absorbs moves past either end: up from the first row asks for -1 and stays at 0.
    to = std::clamp(to, 0, static_cast<int>(m_codecs.size()) - 1);
    const QString id = m_codecs.takeAt(from);
    m_codecs.insert(to, id);
    emit changed();
}

QCoro::Task<> SipAccountAdvancedSettingsLogic::chooseDtmfMode(DtmfMode mode)
{
    if (mode != DtmfMode::autoMode && !AuthService::isAuthenticated()) {
        ++m_dtmfRefusals;
        emit changed();
        co_await refuse(dtmfFeature);
        co_return;
    }
    m_dtmf = mode;
    emit changed();
}

QCoro::Task<> SipAccountAdvancedSettingsLogic::chooseKeepAliveMethod(KeepAliveMethod method)
{
    if (method != KeepAliveMethod::options && !AuthService::isAuthenticated()) {
        ++m_keepAliveRefusals;
        emit changed();
        co_await refuse(keepAliveFeature);
        co_return;
    }
    m_method = method;
    // The interval is not used with this method, so an old error about it must not linger.
    if (m_method == KeepAliveMethod::none) {
        m_intervalError.reset();
    }
    emit changed();
}

void SipAccountAdvancedSettingsLogic::chooseMediaEncryption(MediaEncryption encryption)
{
    m_encryption = encryption;
    emit changed();
}

void SipAccountAdvancedSettingsLogic::save()
{
    // With no keep-alive the typed text is ignored and the interval from the input is returned, so
    // a text such as "0" cannot block the save.
    int interval = m_input.keepAliveInterval;
    if (m_method != KeepAliveMethod::none) {
        m_intervalError = validateKeepAliveIntervalText(m_intervalText);
        if (m_intervalError) {
            emit changed();
            return;
        }
        // Cannot fail, as the same trimmed text has just passed the validation.
        interval = m_intervalText.trimmed().toInt();
    }
    AdvancedSettings result;
    result.keepAliveMethod = m_method;
    result.keepAliveInterval = interval;
    result.dtmfMode = m_dtmf;
    // The toggles keep at least one codec of a filled list, but the input itself may come in
    // empty.
    result.codecs = m_codecs.isEmpty() ? AudioCodec::defaultList() : m_codecs;
    result.mediaEncryption = m_encryption;
    m_view->close(result);
}
