#pragma once

#include "platform/IAppIconProvider.h"

#include <memory>

namespace tolvin {

// Executable icons through the shell: the file's first large icon, or the shell's icon for it.
// No state; callable from several threads at once.
class WinAppIconProvider final : public IAppIconProvider
{
public:
    QIcon iconForExecutable(const QString& path) override;
    QImage imageForExecutable(const QString& path) override;
};

std::unique_ptr<IAppIconProvider> makeWinAppIconProvider();

} // namespace tolvin
