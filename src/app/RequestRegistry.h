#pragma once

#include "cloud/RequestManager.h"
#include "ui/TrayServices.h"

namespace tolvin::app {

// The request registry as the tray sees it: busy while any request runs, and "Отменить запрос"
// cancels them all.
class RequestRegistryView final : public ui::IRequestRegistry
{
public:
    explicit RequestRegistryView(RequestManager& requests) : m_requests(requests) {}

    bool hasActiveRequests() const override { return m_requests.hasActiveRequests(); }
    void setChangedCallback(std::function<void()> callback) override
    {
        m_requests.setChangedCallback(std::move(callback));
    }
    void cancelAll() override { m_requests.cancelAll(); }

private:
    RequestManager& m_requests;
};

} // namespace tolvin::app
