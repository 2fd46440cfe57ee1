#pragma once

#include <atomic>
#include <map>
#include <string>
#include <variant>

namespace tolvin {

// Header pairs, name to value, both bytes; names compared exactly (case matters).
using HttpHeaders = std::map<std::string, std::string>;

// The server answered with an HTTP status (any status: 401 and 500 are answers too).
struct HttpResponse
{
    int statusCode = 0;
    std::string body;
    HttpHeaders headers; // the first of a repeated name
};

// No answer. Codes: -1 unsupported method, no reply object or a request that failed inside
// (an exception); -2 cancelled; -3 no application object; -4 a body longer than the client
// takes; otherwise the network framework's error number, with "Network error: " and its text.
struct NetworkError
{
    int code = 0;
    std::string message;
};

using HttpResult = std::variant<HttpResponse, NetworkError>;

class ICancellableTask
{
public:
    virtual ~ICancellableTask() = default;
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

// Set once by `cancel`, never cleared; written and read on different threads.
class CancellationToken final : public ICancellableTask
{
public:
    void cancel() override { m_cancelled.store(true); }
    bool isCancelled() const override { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled{false};
};

} // namespace tolvin
