#pragma once

#include "auth/auth_service.h"
#include "auth/auth_session.h"
#include "auth/hub_account.h"
#include "hub/hub_client.h"

#include <QString>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

// The signed-in session, the hub client and the account operations a test makes for itself, as
// start-up makes them (AppServices), over the fake hub's base URL (by default one where nothing
// answers). While it lives, the static names that still lead to the process's objects
// (AuthService::isAuthenticated, HubRequest::send, ...) lead to these, or to a session made after
// it that still lives; a test that needs a fresh sign-in makes a new one.
//
//     std::optional<TestSession> s;              // in init(): s.emplace(hub.baseUrl());
//     s->signIn(QStringLiteral("T"), 7, QStringLiteral("山田"));
//     UserOtpLogic logic(QStringLiteral("a@b.jp"), s->account(), &view);
class TestSession {
public:
    explicit TestSession(QString baseUrl = QStringLiteral("http://127.0.0.1:9"))
        : m_hub(std::move(baseUrl), m_session), m_account(m_hub, m_session)
    {
        live().push_back(this);
        AuthService::use(&m_account);
    }
    ~TestSession()
    {
        // Whatever the order the sessions of a test end in, the names lead to the newest one left.
        live().erase(std::find(live().begin(), live().end(), this));
        AuthService::use(live().empty() ? nullptr : &live().back()->m_account);
    }
    TestSession(const TestSession &) = delete;
    TestSession &operator=(const TestSession &) = delete;

    AuthSession &session() { return m_session; }
    HubClient &hub() { return m_hub; }
    HubAccount &account() { return m_account; }

    // The state as a sign-in leaves it in memory, without storing it (persist() does) or telling
    // listeners (authRevision); a token of none signs out. Always a new sign-in generation.
    void signIn(std::optional<QString> token, std::optional<qint64> userId = {}, std::optional<QString> name = {},
                std::optional<QString> email = {})
    {
        m_session.clearState();
        m_session.setState(AuthState{std::move(token), userId, std::move(name), std::move(email), std::nullopt});
    }

private:
    static std::vector<TestSession *> &live()
    {
        static std::vector<TestSession *> sessions;
        return sessions;
    }

    AuthSession m_session;
    HubClient m_hub;
    HubAccount m_account;
};
