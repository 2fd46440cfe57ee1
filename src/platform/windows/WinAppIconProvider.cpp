#include "platform/windows/WinAppIconProvider.h"

#include "platform/windows/QtWideText.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tolvin {

namespace {

// The icon's colour bitmap as a 32-bit image (premultiplied alpha, as icons keep it). The
// mask is not needed: 32-bit icons carry their transparency in the alpha channel.
QImage imageOfIcon(HICON icon)
{
    ICONINFO info{};
    if (!GetIconInfo(icon, &info))
        return {};
    QImage image;
    BITMAP bitmap{};
    if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) == sizeof bitmap &&
        bitmap.bmWidth > 0 && bitmap.bmHeight > 0) {
        BITMAPINFO request{};
        request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        request.bmiHeader.biWidth = bitmap.bmWidth;
        request.bmiHeader.biHeight = -bitmap.bmHeight; // top-down rows
        request.bmiHeader.biPlanes = 1;
        request.bmiHeader.biBitCount = 32;
        request.bmiHeader.biCompression = BI_RGB;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(bitmap.bmWidth) *
                                          static_cast<std::size_t>(bitmap.bmHeight));
        HDC screen = GetDC(nullptr);
        const int lines = GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(bitmap.bmHeight),
                                    pixels.data(), &request, DIB_RGB_COLORS);
        ReleaseDC(nullptr, screen);
        if (lines == bitmap.bmHeight) {
            // An icon without an alpha channel (every alpha 0) is opaque.
            bool anyAlpha = false;
            for (const std::uint32_t pixel : pixels)
                anyAlpha = anyAlpha || (pixel >> 24) != 0;
            if (!anyAlpha) {
                for (std::uint32_t& pixel : pixels)
                    pixel |= 0xFF000000u;
            }
            image = QImage(reinterpret_cast<const uchar*>(pixels.data()), bitmap.bmWidth,
                           bitmap.bmHeight, QImage::Format_ARGB32_Premultiplied)
                        .copy();
        }
    }
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    return image;
}

} // namespace

QImage WinAppIconProvider::imageForExecutable(const QString& path)
{
    const std::wstring file = platform::windows::wideFromQString(path);
    HICON large = nullptr;
    if (ExtractIconExW(file.c_str(), 0, &large, nullptr, 1) > 0 && large) {
        QImage image = imageOfIcon(large);
        DestroyIcon(large);
        if (!image.isNull())
            return image;
    }

    // The shell's icon for the file, with COM for the calling thread as the shell needs it; a
    // thread already in another apartment keeps it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    QImage image;
    SHFILEINFOW shellInfo{};
    if (SHGetFileInfoW(file.c_str(), 0, &shellInfo, sizeof shellInfo, SHGFI_ICON) &&
        shellInfo.hIcon) {
        image = imageOfIcon(shellInfo.hIcon);
        DestroyIcon(shellInfo.hIcon);
    }
    if (com == S_OK || com == S_FALSE)
        CoUninitialize();
    return image;
}

QIcon WinAppIconProvider::iconForExecutable(const QString& path)
{
    const QImage image = imageForExecutable(path);
    if (image.isNull())
        return {};
    return QIcon(QPixmap::fromImage(image));
}

std::unique_ptr<IAppIconProvider> makeWinAppIconProvider()
{
    return std::make_unique<WinAppIconProvider>();
}

} // namespace tolvin
