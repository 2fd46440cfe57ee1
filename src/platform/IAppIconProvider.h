#pragma once

class QIcon;
class QImage;
class QString;

namespace tolvin {

// The icon of an executable file; callable from any thread.
class IAppIconProvider
{
public:
    virtual ~IAppIconProvider() = default;
    // Empty when the file has no icon.
    virtual QIcon iconForExecutable(const QString& path) = 0;
    // The file's first large icon; a null image when it has none.
    virtual QImage imageForExecutable(const QString& path) = 0;
};

} // namespace tolvin
