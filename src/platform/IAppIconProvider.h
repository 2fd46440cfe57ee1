#pragma once

#include <QString>

class QIcon;
class QImage;

namespace tolvin {

// The icons of programs, by executable path or name.
class IAppIconProvider
{
public:
    virtual ~IAppIconProvider() = default;
    // A null image when no icon can be obtained; callable from several worker threads at once.
    virtual QImage imageForExecutable(const QString& executable) = 0;
    // The icon made from imageForExecutable; null when that image is null. GUI thread.
    virtual QIcon iconForExecutable(const QString& executable) = 0;
};

} // namespace tolvin
