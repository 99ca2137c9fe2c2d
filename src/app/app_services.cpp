#include "app/app_services.h"

#include "auth/auth_service.h"

#include <utility>

AppServices::AppServices(QString hubBaseUrl)
    : m_hub(std::move(hubBaseUrl), m_session), m_account(m_hub, m_session), m_before(AuthService::use(&m_account))
{}

AppServices::~AppServices() { AuthService::use(m_before); }
