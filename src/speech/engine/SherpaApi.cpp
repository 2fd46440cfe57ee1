/*
 * Binds the sherpa-onnx C library at run time and hands callers a table of its functions. loadApi
 * opens the library once per folder, fills an Api through resolve, and keeps it in a mutex-guarded
 * static map for later calls. nemoTransducerConfig builds the struct that createOfflineRecognizer
 * takes, while loadedModulePath and shortPath answer questions about modules and paths. Windows
 * and Linux each have their own openLibrary, findSymbol, loadedModulePath and shortPath; strings
 * cross this interface as UTF-8 and become UTF-16 just around the Windows calls.
 */
#include "speech/engine/SherpaApi.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace tolvin::speech::sherpa {

namespace {

#ifdef _WIN32

std::wstring toWide(const std::string& text)
{
    // MultiByteToWideChar treats a length of zero as an error, so empty text has to leave before
    // the call.
    if (text.empty())
        return {};
    // The first call only measures and the second fills the buffer. The length is passed
    // explicitly, so n counts no terminator: the two UTF-8 bytes of "é" give n = 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

std::string fromWide(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string text(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), n, nullptr,
                        nullptr);
    return text;
}

// Returns null and fills `error` on failure; on success `error` is left as it was.
void* openLibrary(const std::string& path, std::string& error)
{
    // The altered search path makes Windows look for the DLL's own dependencies, such as the ONNX
    // runtime, beside the DLL when `path` is a full path, instead of beside the executable.
    HMODULE module = LoadLibraryExW(toWide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        error = "LoadLibrary failed, error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* findSymbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

#else

void* openLibrary(const std::string& path, std::string& error)
{
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, rather than at the
    // first call into the library. RTLD_LOCAL keeps its symbols from serving libraries loaded
    // later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Reading dlerror also clears it, so the text is taken once and kept; a second call would
        // return null.
        const char* text = dlerror();
        error = text ? text : "dlopen failed";
    }
    return handle;
}

void* findSymbol(void* library, const char* name)
{
    return dlsym(library, name);
}

#endif

// Leaves `fn` untouched when the symbol is missing. The cast takes its type from the Api field, so
// nothing checks that the field's signature matches the library's function.
template <typename Fn> bool resolve(void* library, const char* name, Fn& fn, std::string& error)
{
    void* symbol = findSymbol(library, name);
    if (!symbol) {
        error = std::string("missing function ") + name;
        return false;
    }
    fn = reinterpret_cast<Fn>(symbol);
    return true;
}

// The && chain stops at the first missing function, so `error` names that one and later fields
// stay null. loadApi discards such a partly filled table.
bool resolveAll(void* library, Api& api, std::string& error)
{
    return resolve(library, "SherpaOnnxCreateOfflineRecognizer", api.createOfflineRecognizer,
                   error) &&
           resolve(library, "SherpaOnnxDestroyOfflineRecognizer", api.destroyOfflineRecognizer,
                   error) &&
           resolve(library, "SherpaOnnxCreateOfflineStream", api.createOfflineStream, error) &&
           resolve(library, "SherpaOnnxDestroyOfflineStream", api.destroyOfflineStream, error) &&
           resolve(library, "SherpaOnnxAcceptWaveformOffline", api.acceptWaveformOffline, error) &&
           resolve(library, "SherpaOnnxDecodeOfflineStream", api.decodeOfflineStream, error) &&
           resolve(library, "SherpaOnnxGetOfflineStreamResult", api.getOfflineStreamResult,
                   error) &&
           resolve(library, "SherpaOnnxDestroyOfflineRecognizerResult",
                   api.destroyOfflineRecognizerResult, error) &&
           resolve(library, "SherpaOnnxCreateOfflinePunctuation", api.createOfflinePunctuation,
                   error) &&
           resolve(library, "SherpaOnnxDestroyOfflinePunctuation", api.destroyOfflinePunctuation,
                   error) &&
           resolve(library, "SherpaOnnxGetVersionStr", api.getVersionStr, error);
}

} // namespace

RecognizerConfig nemoTransducerConfig(const TransducerFiles& files, std::int32_t threads,
                                      const std::string& decodingMethod,
                                      std::int32_t maxActivePaths)
{
    RecognizerConfig config;
    // Zeroes the fields not set below, including the byte blocks that hold the place of other
    // model families; left unset they would reach the library as stray pointers.
    std::memset(&config, 0, sizeof config);
    config.featConfig = {16000, 80};
    config.modelConfig.transducer = {files.encoder.c_str(), files.decoder.c_str(),
                                     files.joiner.c_str()};
    config.modelConfig.tokens = files.tokens.c_str();
    config.modelConfig.numThreads = threads;
    config.modelConfig.provider = "cpu";
    config.modelConfig.modelType = "nemo_transducer";
    config.decodingMethod = decodingMethod.c_str();
    config.maxActivePaths = maxActivePaths;
    return config;
}

const char* libraryFileName()
{
#ifdef _WIN32
    return "sherpa-onnx-c-api.dll";
#else
    return "libsherpa-onnx-c-api.so";
#endif
}

const char* runtimeFileName()
{
#ifdef _WIN32
    return "onnxruntime.dll";
#else
    return "libonnxruntime.so";
#endif
}

const Api* loadApi(const std::string& folder, std::string& error)
{
    static std::mutex mutex;
    // Loaded libraries stay loaded: handles from them may outlive any one recognizer.
    static std::map<std::string, Api> loaded;
    // Held during loading as well, so two threads asking for a new folder at once cannot both load
    // it and the map is never read while it changes.
    std::lock_guard lock(mutex);
    // The key is the folder text as given, so two spellings of one folder get separate entries.
    // Failures are not stored, and a later call tries again.
    if (auto it = loaded.find(folder); it != loaded.end())
        return &it->second;
    // With an empty folder the bare file name goes to the system's search; with "/opt/m" on Linux
    // the path becomes "/opt/m/libsherpa-onnx-c-api.so".
    std::string path = libraryFileName();
    if (!folder.empty())
        path = folder + "/" + path;
    void* library = openLibrary(path, error);
    if (!library)
        return nullptr;
    Api api;
    if (!resolveAll(library, api, error))
        return nullptr;
    // Map nodes do not move when other folders are added, so the returned pointer stays valid.
    return &loaded.emplace(folder, api).first->second;
}

#ifdef _WIN32

std::string loadedModulePath(const char* fileName)
{
    HMODULE module = GetModuleHandleW(toWide(fileName).c_str());
    if (!module)
        return "(not loaded)";
    std::wstring buffer(260, L'\0');
    // A result that fills the buffer means the path was cut off, so the size doubles, 260 to 520
    // and so on, until n is smaller than the buffer.
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, buffer.data(), DWORD(buffer.size()));
        if (n == 0)
            return "(unavailable)";
        if (n < buffer.size()) {
            buffer.resize(n);
            return fromWide(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string shortPath(const std::string& path)
{
    const std::wstring wide = toWide(path);
    // Called without a buffer, this returns the size needed with the terminator; the second call
    // returns the length without it. A 19-character short path gives n = 20 and written = 19, so
    // written >= n means the path outgrew the buffer in between.
    const DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (n == 0)
        return path;
    std::wstring buffer(n, L'\0');
    const DWORD written = GetShortPathNameW(wide.c_str(), buffer.data(), n);
    if (written == 0 || written >= n)
        return path;
    buffer.resize(written);
    return fromWide(buffer);
}

#else

std::string loadedModulePath(const char* fileName)
{
    // The callback is passed as a plain C function pointer and cannot capture, so its input and
    // its result travel through this struct.
    struct Search
    {
        std::string_view name;
        std::string path;
        bool found = false;
    } search{fileName, {}, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (!info->dlpi_name)
                return 0;
            const std::string_view path(info->dlpi_name);
            const auto slash = path.rfind('/');
            // Compares the whole last path component: "/usr/lib/libonnxruntime.so" matches
            // "libonnxruntime.so", but "libonnxruntime.so.1" does not.
            const auto base = slash == std::string_view::npos ? path : path.substr(slash + 1);
            if (base != s->name)
                return 0;
            s->found = true;
            s->path = std::string(path);
            // A non-zero return ends the walk, so the first match wins.
            return 1;
        },
        &search);
    if (!search.found)
        return "(not loaded)";
    return search.path.empty() ? "(unavailable)" : search.path;
}

// Linux file systems have no short names.
std::string shortPath(const std::string& path)
{
    return path;
}

#endif

} // namespace tolvin::speech::sherpa
