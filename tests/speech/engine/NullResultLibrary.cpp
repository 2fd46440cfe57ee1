// A stand-in for the sherpa-onnx C library whose recognizer gives no result at all, which the
// real library does not do on demand: it shows how the binding reports that case.

#include <cstdint>

namespace {
int recognizer;
int stream;
} // namespace

extern "C" {

__attribute__((visibility("default"))) const void* SherpaOnnxCreateOfflineRecognizer(const void*)
{
    return &recognizer;
}
__attribute__((visibility("default"))) void SherpaOnnxDestroyOfflineRecognizer(const void*) {}
__attribute__((visibility("default"))) const void* SherpaOnnxCreateOfflineStream(const void*)
{
    return &stream;
}
__attribute__((visibility("default"))) void SherpaOnnxDestroyOfflineStream(const void*) {}
__attribute__((visibility("default"))) void
SherpaOnnxAcceptWaveformOffline(const void*, std::int32_t, const float*, std::int32_t)
{}
__attribute__((visibility("default"))) void SherpaOnnxDecodeOfflineStream(const void*, const void*)
{}
__attribute__((visibility("default"))) const void* SherpaOnnxGetOfflineStreamResult(const void*)
{
    return nullptr;
}
__attribute__((visibility("default"))) void SherpaOnnxDestroyOfflineRecognizerResult(const void*) {}
__attribute__((visibility("default"))) const void* SherpaOnnxCreateOfflinePunctuation(const void*)
{
    return nullptr;
}
__attribute__((visibility("default"))) void SherpaOnnxDestroyOfflinePunctuation(const void*) {}
__attribute__((visibility("default"))) const char* SherpaOnnxGetVersionStr()
{
    return "null-result";
}

} // extern "C"
