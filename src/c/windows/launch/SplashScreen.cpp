/*
 * Shows the splash image through functions of the runtime's splashscreen.dll, in the size that
 * fits the primary monitor. A nonzero showSplash runs openSplash, which asks queryMonitorDpi for
 * the scale, loads the library, picks an image resource and hands its bytes over, passing them
 * through scaleSplashImage first when the variant is too far off. The library's entry points and
 * the shown flag live in the one global splash, which is used without a lock. The library must be
 * loaded before anything can be shown, and closing has an effect only after a showing.
 */
#include "launch/SplashScreen.h"

#include <d2d1.h>
#include <wincodec.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "base/DiagnosticLog.h"
#include "base/Dialogs.h"
#include "base/SystemLibrary.h"
#include "base/WinHandles.h"
#include "runtime/RuntimeState.h"

namespace {

constexpr WORD splashImageBaseId = 10000;
// The highest offset searched, which stands for scale 1 + 0.25 x 64 = 17.
constexpr int maxSplashOffset = 64;
// The DPI that Windows treats as 100 percent, so 144 DPI is scale 1.5.
constexpr float baseDpi = 96.0f;
// Windows 10's mode; older headers lack its name.
constexpr auto highQualityCubic = static_cast<WICBitmapInterpolationMode>(4);

// These ids must agree with the interface types of the ComRefs that receive the objects: the
// creating calls write through a void**, so the compiler cannot notice a mismatch.
constexpr CLSID wicFactoryClass = {0xCACAF262, 0x9370, 0x4615, {0xA1, 0x3B, 0x9F, 0x55, 0x39, 0xDA, 0x4C, 0x0A}};
constexpr IID wicFactoryInterface = {0xEC5EC8A9, 0xC395, 0x4314, {0x9C, 0x77, 0x54, 0xD7, 0xA9, 0x35, 0xFF, 0x70}};
constexpr GUID pngContainer = {0x1B7CFAF4, 0x713F, 0x473C, {0xBB, 0xCD, 0x61, 0x37, 0x42, 0x5F, 0xAE, 0xAF}};
constexpr GUID pixelFormat32bppBgra = {0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0F}};
constexpr IID d2dFactoryInterface = {0x06152247, 0x6F50, 0x465A, {0x92, 0x45, 0x11, 0x8B, 0xFD, 0x3B, 0x60, 0x07}};

// The library's entries are plain C functions.
using SplashInitFn = void(__cdecl*)();
using SplashLoadMemoryFn = int(__cdecl*)(void* data, int size);
using SplashSetScaleFactorFn = void(__cdecl*)(float scale);
using SplashCloseFn = void(__cdecl*)();

// Like the other entries below, this one is looked up at run time and can be absent, so it is
// tested before it is called.
const SystemFunction<HRESULT(WINAPI*)(HMONITOR, int type, UINT* dpiX, UINT* dpiY)> getDpiForMonitor{
    L"shcore.dll", "GetDpiForMonitor"};
const SystemFunction<HRESULT(WINAPI*)(D2D1_FACTORY_TYPE, REFIID, const void* options, void** factory)> d2dCreateFactory{
    L"D2d1.dll", "D2D1CreateFactory"};
// ole32 is not among the launcher's imports.
const SystemFunction<HRESULT(WINAPI*)(void*, DWORD)> coInitializeEx{L"ole32.dll", "CoInitializeEx"};
const SystemFunction<void(WINAPI*)()> coUninitialize{L"ole32.dll", "CoUninitialize"};
const SystemFunction<HRESULT(WINAPI*)(REFCLSID, IUnknown*, DWORD, REFIID, void**)> coCreateInstance{L"ole32.dll",
                                                                                                   "CoCreateInstance"};
const SystemFunction<HRESULT(WINAPI*)(HGLOBAL, BOOL, IStream**)> createStream{L"ole32.dll", "CreateStreamOnHGlobal"};
const SystemFunction<HRESULT(WINAPI*)(IStream*, HGLOBAL*)> getMemory{L"ole32.dll", "GetHGlobalFromStream"};

// The process-wide state of the splash. The function pointers stay null until loadSplashLibrary
// has found them, and setScaleFactor may stay null even then, which openSplash takes as a library
// without scaling.
struct SplashState {
    std::optional<std::optional<float>> uiScale;  // read once; inner empty when absent
    SplashCloseFn close = nullptr;
    SplashInitFn init = nullptr;
    SplashLoadMemoryFn loadMemory = nullptr;
    SplashSetScaleFactorFn setScaleFactor = nullptr;
    // Set once by openSplash and not reset by closing, so a later nonzero showSplash does not open
    // a second splash.
    bool shown = false;
};
SplashState splash;

// A decimal number with an optional sign, fraction and exponent, the whole
// text; absent otherwise or when it overflows. (Our own: the C library's
// wcstod brings 25 KB of hexadecimal and long double parsing.)
std::optional<double> decimalNumber(const wchar_t* text) {
    const wchar_t* p = text;
    while (*p == L' ' || *p == L'\t') ++p;
    bool negative = *p == L'-';
    if (*p == L'+' || *p == L'-') ++p;
    // All digits are gathered as one whole number while exponent counts the decimal places: "1.25"
    // gives value 125 and exponent -2, and the division by 100 at the end yields 1.25.
    double value = 0;
    int digits = 0, exponent = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p, ++digits) value = value * 10 + (*p - L'0');
    if (*p == L'.')
        for (++p; *p >= L'0' && *p <= L'9'; ++p, ++digits, --exponent) value = value * 10 + (*p - L'0');
    // Refuses texts such as "", "-" or "." that hold no digit; "5." and ".5" both pass.
    if (digits == 0) return std::nullopt;
    if (*p == L'e' || *p == L'E') {
        ++p;
        bool down = *p == L'-';
        if (*p == L'+' || *p == L'-') ++p;
        if (!(*p >= L'0' && *p <= L'9')) return std::nullopt;
        int given = 0;
        // The cap keeps the int from overflowing on a long exponent: at most 100000 x 10 + 9 is
        // computed before it is cut back.
        for (; *p >= L'0' && *p <= L'9'; ++p) given = std::min(given * 10 + (*p - L'0'), 100000);
        exponent += down ? -given : given;
    }
    // Anything left over, even a trailing blank, makes the whole text invalid.
    if (*p != L'\0') return std::nullopt;
    double power = 1;  // past 10^400 every double overflows
    // With the loop stopped at 400, power may become infinite: a negative exponent then gives 0, a
    // positive one a value that the finite check turns away.
    for (int n = std::min(exponent < 0 ? -exponent : exponent, 400); n > 0; --n) power *= 10;
    value = exponent < 0 ? value / power : value * power;
    if (!std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

// J2D_UISCALE as a scale factor; absent when not a positive decimal number, or
// when its percentage, which picks the image variant, does not fit an int.
std::optional<float> uiScaleOverride() {
    // The outer optional tells whether the variable has been read, so an absent or unusable value
    // is also remembered and later changes to the environment are not seen.
    if (splash.uiScale) return *splash.uiScale;
    std::optional<float> scale;
    wchar_t text[64];
    DWORD length = GetEnvironmentVariableW(L"J2D_UISCALE", text, 64);
    // 0 means unset or empty. When the buffer is too small the call returns the size it needs, 64
    // or more, and text must not be used.
    if (length > 0 && length < 64) {
        std::optional<double> value = decimalNumber(text);
        if (value && *value > 0 && *value * 100 <= INT_MAX) scale = static_cast<float>(*value);
    }
    splash.uiScale = scale;
    return scale;
}

// A resource found in the executable. A null resource means that there is no such variant; data
// can be null by itself when loading fails, and size is then 0.
struct ImageResource {
    HRSRC resource = nullptr;
    void* data = nullptr;
    DWORD size = 0;
};

// The data points into the loaded executable image, so it stays valid for the life of the process
// and is not freed. The type 10 is RT_RCDATA.
ImageResource splashResource(int offset) {
    ImageResource image;
    HMODULE self = GetModuleHandleW(nullptr);
    image.resource = FindResourceW(self, MAKEINTRESOURCEW(splashImageBaseId + offset), MAKEINTRESOURCEW(10));
    if (!image.resource) return image;
    HGLOBAL loaded = LoadResource(self, image.resource);
    image.data = loaded ? LockResource(loaded) : nullptr;
    image.size = image.data ? SizeofResource(self, image.resource) : 0;
    return image;
}

// The variant for the start offset, else the nearest above it, else below it, else 10000.
int findSplashOffset(int start) {
    if (splashResource(start).resource) return start;
    // Larger variants come first because shrinking an image loses less than enlarging it. With
    // offsets 0, 2 and 4 present, start 3 gives 4, not 2.
    for (int offset = start + 1; offset <= maxSplashOffset; ++offset)
        if (splashResource(offset).resource) return offset;
    // A start beyond the highest offset skips the loop above and begins here at 64. Offset 0 is
    // left to the final return, which does not check that it exists.
    for (int offset = std::min(start - 1, maxSplashOffset); offset >= 1; --offset)
        if (splashResource(offset).resource) return offset;
    return 0;
}

// The path number tells in the log which branch supplied the image: 1 a rescaled copy, 2 a variant
// as it is, 3 the base image without scaling.
void logLoad(int path, int result, const ImageResource& image, const void* data, DWORD size) {
    logInfo(L"splash load memory returned %d %d (%p, %p, %d)", path, result, image.resource, data, static_cast<int>(size));
}

bool loadSplashLibrary() {
    const std::string path = getJvmHome() + "\\bin\\splashscreen.dll";
    logInfo(L"loading splashscreen dll from %S", path.c_str());
    HMODULE library = LoadLibraryA(path.c_str());  // stays loaded: its window lives on
    if (!library) {
        logError(L"Could not load splashscreen.dll");
        return false;
    }
    splash.close = moduleFunction<SplashCloseFn>(library, "SplashClose");
    splash.init = moduleFunction<SplashInitFn>(library, "SplashInit");
    splash.loadMemory = moduleFunction<SplashLoadMemoryFn>(library, "SplashLoadMemory");
    // These three are required. Without them the function fails before openSplash sets shown, so
    // the pointers that were found are not called.
    if (!splash.close || !splash.init || !splash.loadMemory) {
        logError(L"Could not find functions in splashscreen.dll");
        return false;
    }
    // Optional: when it is missing, openSplash falls back to the base image.
    splash.setScaleFactor = moduleFunction<SplashSetScaleFactorFn>(library, "SplashSetScaleFactor");
    return true;
}

// Hands a rescaled copy to the library; false when rescaling failed.
bool loadRescaled(float ratio, float scale, const ImageResource& image) {
    logInfo(L"scaling splash image %f", ratio);
    ComRef<IStream> stream = scaleSplashImage(ratio, image.data, image.size);
    // The block belongs to the stream, which frees it on its last release, so it is only locked
    // and unlocked here and stream must outlive its use.
    HGLOBAL memory = nullptr;
    STATSTG stat{};
    if (!stream.get() || !getMemory || FAILED(getMemory(stream.get(), &memory)) ||
        FAILED(stream->Stat(&stat, STATFLAG_NONAME)))
        return false;
    void* data = GlobalLock(memory);
    if (!data) return false;
    // The length comes from the stream because the memory block itself may be larger than the PNG
    // written into it.
    const DWORD size = static_cast<DWORD>(stat.cbSize.QuadPart);
    // The image now has the size for the full scale, so the library is told that scale and not the
    // variant's own.
    splash.setScaleFactor(scale);
    const int result = splash.loadMemory(data, static_cast<int>(size));
    logLoad(1, result, image, data, size);
    GlobalUnlock(memory);
    // True means that an image was handed over. The library's own result is only logged and does
    // not lead to a second attempt.
    return true;
}

void openSplash() {
    // The -1 survives when queryMonitorDpi gets no answer, and the scale then becomes 1.
    float dpiX = -1, dpiY = -1;
    queryMonitorDpi(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), dpiX, dpiY);
    const float scale = dpiX > 0 ? dpiX / baseDpi : 1.0f;
    logInfo(L"scale factor %f", scale);
    if (splash.shown || !loadSplashLibrary()) return;
    splash.init();
    if (splash.setScaleFactor && scale > 1.0f) {
        // Turns the scale into an offset in steps of 25 percent, rounded down: 168 DPI is scale
        // 1.75, and (175 - 100) / 25 = 3.
        const int start = (static_cast<int>(100 * scale) - 100) / 25;
        logInfo(L"idOffset start %d", start);
        const int offset = findSplashOffset(start);
        const ImageResource image = splashResource(offset);
        const float imageScale = 1.0f + 0.25f * offset;
        // How far the chosen variant is from the wanted size. For scale 1.75 with offset 4 it is
        // 1.75 / 2.0 = 0.875, outside the 10 percent tolerance, so the image is rescaled.
        const float ratio = scale / imageScale;
        if ((ratio <= 1.1f && ratio >= 0.9f) || !loadRescaled(ratio, scale, image)) {
            // The variant is used unchanged, because it is close enough or rescaling failed, so
            // the library gets the scale the image was made for.
            splash.setScaleFactor(imageScale);
            const int result = splash.loadMemory(image.data, static_cast<int>(image.size));
            logLoad(2, result, image, image.data, image.size);
        }
        logInfo(L"setting scale factor %f", scale);
    } else {
        const ImageResource image = splashResource(0);
        const int result = splash.loadMemory(image.data, static_cast<int>(image.size));
        logLoad(3, result, image, image.data, image.size);
    }
    splash.shown = true;
    // An error box must not sit behind the splash.
    setBeforeErrorHook([] { showSplash(0); });
}

}  // namespace

// Callers preset both values to recognise a missing answer. The override comes first and applies
// to every monitor; 1.25 gives 120 DPI.
void queryMonitorDpi(HMONITOR monitor, float& dpiX, float& dpiY) {
    if (const std::optional<float> scale = uiScaleOverride()) {
        dpiX = dpiY = *scale * baseDpi;
        return;
    }
    if (getDpiForMonitor) {
        UINT x = 0, y = 0;
        if (SUCCEEDED(getDpiForMonitor(monitor, 0 /* effective DPI */, &x, &y))) {
            dpiX = static_cast<float>(x);
            dpiY = static_cast<float>(y);
        }
        // Once shcore has the function its failure is final: the Direct2D branch serves only
        // systems without it.
        return;
    }
    ComRef<ID2D1Factory> factory;
    if (!d2dCreateFactory || FAILED(d2dCreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, d2dFactoryInterface, nullptr,
                                                     reinterpret_cast<void**>(factory.put()))))
        return;
    // This is one value for the whole desktop, so monitor plays no part here.
    factory->GetDesktopDpi(&dpiX, &dpiY);
}

// Decodes the first frame, scales it and encodes it as PNG into a growing memory stream. Each step
// runs only while hr is a success, so the first failure skips the rest and result stays null.
ComRef<IStream> scaleSplashImage(float ratio, const void* data, DWORD size) {
    if (!coInitializeEx || !coUninitialize || !coCreateInstance || !createStream || !data) return {};
    // A thread that already has another apartment keeps it; only our own initialisation is undone.
    const bool initialized = SUCCEEDED(coInitializeEx(nullptr, COINIT_MULTITHREADED));
    ComRef<IStream> result;
    {
        // The imaging objects live in this inner block so that they are released before
        // coUninitialize runs below.
        ComRef<IStream> memory;
        ComRef<IWICImagingFactory> factory;
        ComRef<IWICStream> input;
        ComRef<IWICBitmapDecoder> decoder;
        ComRef<IWICBitmapFrameDecode> frame;
        ComRef<IWICBitmapScaler> scaler;
        ComRef<IWICStream> output;
        ComRef<IWICBitmapEncoder> encoder;
        ComRef<IWICBitmapFrameEncode> target;
        UINT width = 0, height = 0;
        WICPixelFormatGUID format = pixelFormat32bppBgra;
        HRESULT hr = coCreateInstance(wicFactoryClass, nullptr, CLSCTX_INPROC_SERVER, wicFactoryInterface,
                                      reinterpret_cast<void**>(factory.put()));
        if (SUCCEEDED(hr)) hr = factory->CreateStream(input.put());
        // The stream reads straight from data without copying it, so the bytes must stay valid
        // until encoding is done.
        if (SUCCEEDED(hr)) hr = input->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)), size);
        if (SUCCEEDED(hr)) hr = factory->CreateDecoderFromStream(input.get(), nullptr, WICDecodeMetadataCacheOnLoad, decoder.put());
        if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.put());
        if (SUCCEEDED(hr)) hr = factory->CreateBitmapScaler(scaler.put());
        if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
        if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&format);
        if (SUCCEEDED(hr)) {
            OSVERSIONINFOW version{};
            version.dwOSVersionInfoSize = sizeof version;
            // Windows reports version 10 only to a program whose manifest declares support for it;
            // otherwise a lower number comes back and the Fant mode is used.
            GetVersionExW(&version);
            WICBitmapInterpolationMode mode =
                version.dwMajorVersion >= 10 ? highQualityCubic : WICBitmapInterpolationModeFant;
            // The exact product, cut: in single precision 300 x 0.8333333 (just below 250) rounds up to
            // 250 on x86-64 but not in the x87 unit of the 32-bit build.
            const UINT scaledWidth = static_cast<UINT>(static_cast<double>(width) * ratio),
                       scaledHeight = static_cast<UINT>(static_cast<double>(height) * ratio);
            hr = scaler->Initialize(frame.get(), scaledWidth, scaledHeight, mode);
            // A system that refuses the newer mode gets a second try with Fant; a failure with
            // Fant itself is final.
            if (FAILED(hr) && mode == highQualityCubic) {
                mode = WICBitmapInterpolationModeFant;
                hr = scaler->Initialize(frame.get(), scaledWidth, scaledHeight, mode);
            }
            logInfo(L"interpolation mode %d %d %d %p", static_cast<int>(mode), static_cast<int>(version.dwMajorVersion),
                    static_cast<int>(version.dwMinorVersion), reinterpret_cast<void*>(static_cast<ULONG_PTR>(hr)));
        }
        // With a null handle the stream allocates its own memory, and TRUE makes it free that
        // memory on its last release.
        if (SUCCEEDED(hr)) hr = createStream(nullptr, TRUE, memory.put());
        if (SUCCEEDED(hr)) hr = factory->CreateStream(output.put());
        if (SUCCEEDED(hr)) hr = output->InitializeFromIStream(memory.get());
        if (SUCCEEDED(hr)) hr = factory->CreateEncoder(pngContainer, nullptr, encoder.put());
        if (SUCCEEDED(hr)) hr = encoder->Initialize(output.get(), WICBitmapEncoderNoCache);
        if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(target.put(), nullptr);
        if (SUCCEEDED(hr)) hr = target->Initialize(nullptr);
        // The encoder may replace format with the nearest one it supports, which is why it takes a
        // pointer.
        if (SUCCEEDED(hr)) hr = target->SetPixelFormat(&format);
        // No size was set on the frame, so it takes the dimensions of the scaler.
        if (SUCCEEDED(hr)) hr = target->WriteSource(scaler.get(), nullptr);
        // The frame has to be committed before the encoder, whose commit completes the file.
        if (SUCCEEDED(hr)) hr = target->Commit();
        if (SUCCEEDED(hr)) hr = encoder->Commit();
        // A stream whose encoding failed holds no usable image: the caller then shows the variant itself.
        if (SUCCEEDED(hr)) result = std::move(memory);
    }
    // A success also covers a thread that was already initialised in the same mode; that call
    // counts too and needs its own matching release.
    if (initialized) coUninitialize();
    return result;
}

void showSplash(int show) {
    if (show != 0) {
        openSplash();
        return;
    }
    // The shown test makes closing harmless when no splash was opened, as in a run that stops at
    // an early error.
    if (splash.shown && splash.close) splash.close();
}

// Checks the same offsets as the search for a variant and only looks the resources up, without
// loading the library.
bool hasSplashImage() {
    for (int offset = 0; offset <= maxSplashOffset; ++offset)
        if (splashResource(offset).resource) return true;
    return false;
}
