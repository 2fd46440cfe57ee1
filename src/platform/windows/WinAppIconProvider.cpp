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

// A bitmap of the icon's size read as 32-bit pixels, top row first; empty when it cannot be read.
std::vector<std::uint32_t> pixelsOf(HBITMAP bitmap, int width, int height)
{
    BITMAPINFO request{};
    request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    request.bmiHeader.biWidth = width;
    request.bmiHeader.biHeight = -height; // top-down rows
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) *
                                      static_cast<std::size_t>(height));
    HDC screen = GetDC(nullptr);
    const int lines = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                                &request, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (lines != height)
        pixels.clear();
    return pixels;
}

// The icon's colour bitmap as a 32-bit image (premultiplied alpha, as icons keep it). A 32-bit
// icon carries its transparency in the alpha channel; an older icon without one (every alpha
// 0) has it in its AND mask, whose set bits are the transparent pixels.
QImage imageOfIcon(HICON icon)
{
    ICONINFO info{};
    if (!GetIconInfo(icon, &info))
        return {};
    QImage image;
    BITMAP bitmap{};
    if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) == sizeof bitmap &&
        bitmap.bmWidth > 0 && bitmap.bmHeight > 0) {
        std::vector<std::uint32_t> pixels =
            pixelsOf(info.hbmColor, bitmap.bmWidth, bitmap.bmHeight);
        if (!pixels.empty()) {
            bool anyAlpha = false;
            for (const std::uint32_t pixel : pixels)
                anyAlpha = anyAlpha || (pixel >> 24) != 0;
            if (!anyAlpha) {
                // A mask that cannot be read leaves the icon opaque.
                std::vector<std::uint32_t> mask;
                if (info.hbmMask)
                    mask = pixelsOf(info.hbmMask, bitmap.bmWidth, bitmap.bmHeight);
                for (std::size_t i = 0; i < pixels.size(); ++i) {
                    const bool transparent = !mask.empty() && (mask[i] & 0x00FFFFFFu) != 0;
                    pixels[i] = transparent ? 0u : (pixels[i] | 0xFF000000u);
                }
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
