/* A stand-in for a Java runtime's "bin\splashscreen.dll": records every call
 * in "splash-record.txt" beside itself, one line each:
 *   init
 *   scale FACTOR
 *   load SIZE WIDTHxHEIGHT result RESULT    (the image decoded, or "undecodable")
 *   close
 * writes the bytes of the n-th loaded image to "splash-image-N.bin" beside
 * itself, and shows a decoded image in a borderless window of its size
 * (class "FvnTestSplash", centred on the screen) until SplashClose.
 * Built without SplashSetScaleFactor (FVN_SPLASH_NO_SCALE) or without
 * SplashClose (FVN_SPLASH_NO_CLOSE) for the launcher's fallbacks. */
#define COBJMACROS
#include <windows.h>
#include <wincodec.h>
#include <stdio.h>

/* Logs the splash calls it receives and shows the loaded image from a thread of its own. DllMain
   fixes the output directory, which the log and the image copies depend on. SplashLoadMemory saves
   the bytes, starts the window thread and waits for its event, which comes after the first paint
   or a failed decode. That thread then pumps messages until SplashClose posts WM_CLOSE and waits
   for it to end. The state is global and describes one image at a time. */
static wchar_t directory[MAX_PATH];
/* Raised before the image is saved, so file numbers start at 1; loads that can't be decoded count
   too. */
static int loads;
/* Set by the window thread before it signals ready, and read by SplashClose on the caller's
   thread. */
static HWND window;
static HANDLE windowThread;

/* Passed from the loading thread to the window thread. The loader fills in data, size and ready;
   the window thread supplies the dimensions, pixels and result, then sets ready to hand them back.
   The data pointer is borrowed from the caller, not copied. */
struct Image {
    const BYTE* data;
    int size;
    UINT width, height;
    BYTE* pixels; /* 32-bit premultiplied BGRA, top-down */
    HANDLE ready;
    int result;
};

/* Opens and closes the file for each line, so a test can read the record while the DLL is still
   loaded. If the file can't be opened, the line is dropped and the splash call goes on. */
static void record(const char* line) {
    wchar_t path[MAX_PATH + 32];
    _snwprintf(path, MAX_PATH + 32, L"%ls\\splash-record.txt", directory);
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    char text[256];
    int length = snprintf(text, sizeof text, "%s\n", line);
    DWORD written;
    WriteFile(file, text, (DWORD)length, &written, NULL);
    CloseHandle(file);
}

static void saveImage(const void* data, int size) {
    wchar_t path[MAX_PATH + 32];
    _snwprintf(path, MAX_PATH + 32, L"%ls\\splash-image-%d.bin", directory, loads);
    /* CREATE_ALWAYS replaces a file left by an earlier run. An empty image still leaves an empty
       file. */
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written;
    if (size > 0) WriteFile(file, data, (DWORD)size, &written, NULL);
    CloseHandle(file);
}

/* Runs a chain in which each step needs the one before: after the first failure hr stays failed
   and the rest is skipped. Returns 1 with the size and pixels filled in, or 0. COM must already be
   initialized on the calling thread. */
static int decode(struct Image* image) {
    IWICImagingFactory* factory = NULL;
    IWICStream* stream = NULL;
    IWICBitmapDecoder* decoder = NULL;
    IWICBitmapFrameDecode* frame = NULL;
    IWICFormatConverter* converter = NULL;
    HRESULT hr = CoCreateInstance(&CLSID_WICImagingFactory, NULL, CLSCTX_INPROC_SERVER, &IID_IWICImagingFactory,
                                  (void**)&factory);
    if (SUCCEEDED(hr)) hr = IWICImagingFactory_CreateStream(factory, &stream);
    /* The stream reads straight from the caller's memory, so that memory has to stay valid until
       the stream is released below. */
    if (SUCCEEDED(hr)) hr = IWICStream_InitializeFromMemory(stream, (BYTE*)image->data, (DWORD)image->size);
    if (SUCCEEDED(hr))
        hr = IWICImagingFactory_CreateDecoderFromStream(factory, (IStream*)stream, NULL, WICDecodeMetadataCacheOnLoad,
                                                        &decoder);
    if (SUCCEEDED(hr)) hr = IWICBitmapDecoder_GetFrame(decoder, 0, &frame);
    if (SUCCEEDED(hr)) hr = IWICBitmapFrameDecode_GetSize(frame, &image->width, &image->height);
    if (SUCCEEDED(hr)) hr = IWICImagingFactory_CreateFormatConverter(factory, &converter);
    /* Whatever the source format, the frame becomes 32-bit BGRA, the one layout the paint code
       handles. */
    if (SUCCEEDED(hr))
        hr = IWICFormatConverter_Initialize(converter, (IWICBitmapSource*)frame, &GUID_WICPixelFormat32bppPBGRA,
                                            WICBitmapDitherTypeNone, NULL, 0.0, WICBitmapPaletteTypeCustom);
    if (SUCCEEDED(hr)) {
        /* Four bytes per pixel without row padding: a 320x200 image has rows of 1280 bytes and
           takes 256000 bytes. */
        image->pixels = HeapAlloc(GetProcessHeap(), 0, (SIZE_T)image->width * image->height * 4);
        hr = image->pixels ? IWICFormatConverter_CopyPixels(converter, NULL, image->width * 4,
                                                            image->width * image->height * 4, image->pixels)
                           : E_OUTOFMEMORY;
    }
    /* An early failure leaves the later pointers null, hence the checks. The pixels are a separate
       copy and outlive these objects. */
    if (converter) IWICFormatConverter_Release(converter);
    if (frame) IWICBitmapFrameDecode_Release(frame);
    if (decoder) IWICBitmapDecoder_Release(decoder);
    if (stream) IWICStream_Release(stream);
    if (factory) IWICImagingFactory_Release(factory);
    return SUCCEEDED(hr);
}

/* What windowProc paints. It is set before the window is created, because painting reads it
   without a null check. */
static struct Image* shown;

static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        BITMAPINFO info = {0};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = (LONG)shown->width;
        /* A negative height marks the rows as top-down, matching the decoded pixels; a positive
           one would show the image upside down. */
        info.bmiHeader.biHeight = -(LONG)shown->height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        StretchDIBits(dc, 0, 0, (int)shown->width, (int)shown->height, 0, 0, (int)shown->width, (int)shown->height,
                      shown->pixels, &info, DIB_RGB_COLORS, SRCCOPY);
        EndPaint(hwnd, &paint);
        return 0;
    }
    /* Closing runs in steps: WM_CLOSE destroys the window, WM_DESTROY posts the quit message, and
       that ends the loop in windowMain. */
    if (message == WM_CLOSE) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

/* Decoding, window creation and the message loop share this thread, since a window's messages go
   to the thread that created it. The caller can therefore go on working while the splash stays up. */
static DWORD WINAPI windowMain(void* argument) {
    struct Image* image = argument;
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    image->result = decode(image);
    if (!image->result) {
        /* Signalled on failure too, or the loader would sit out its full 10 s wait. */
        SetEvent(image->ready);
        CoUninitialize();
        return 0;
    }
    shown = image;
    WNDCLASSW windowClass = {0};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(NULL);
    windowClass.lpszClassName = L"FvnTestSplash";
    windowClass.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    RegisterClassW(&windowClass);
    /* Centres the window: a 320-pixel image on a 1920-pixel screen starts at x = 800. An image
       wider than the screen gets a negative x and overhangs both sides equally. */
    int x = (GetSystemMetrics(SM_CXSCREEN) - (int)image->width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - (int)image->height) / 2;
    window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"FvnTestSplash", L"fvn test splash",
                             WS_POPUP | WS_VISIBLE, x, y, (int)image->width, (int)image->height, NULL, NULL,
                             windowClass.hInstance, NULL);
    /* Paints right away instead of waiting for the loop, so the image has been drawn before the
       loader is released. */
    UpdateWindow(window);
    SetEvent(image->ready);
    MSG message;
    /* GetMessageW returns 0 for WM_QUIT and -1 on an error, so the comparison with 0 stops the
       loop in both cases. */
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    CoUninitialize();
    return 0;
}

__declspec(dllexport) void SplashInit(void) { record("init"); }

#ifndef FVN_SPLASH_NO_SCALE
/* %f prints six decimals, so a factor of 1.5 is recorded as "scale 1.500000". */
__declspec(dllexport) void SplashSetScaleFactor(float scale) {
    char line[64];
    snprintf(line, sizeof line, "scale %f", (double)scale);
    record(line);
}
#endif

/* Returns 1 once the image is decoded and its window set up, else 0, and records the same value.
   The call blocks while the window thread gets that far. */
__declspec(dllexport) int SplashLoadMemory(void* data, int size) {
    ++loads;
    saveImage(data, size);
    /* Static because the window thread keeps painting from it after this function has returned. */
    static struct Image image;
    image.data = data;
    image.size = size;
    image.ready = CreateEventW(NULL, TRUE, FALSE, NULL);
    image.result = 0;
    /* Without data no thread is started, and the result stays 0 from above. */
    if (size > 0 && data) {
        windowThread = CreateThread(NULL, 0, windowMain, &image, 0, NULL);
        /* The limit keeps a stuck decode from hanging the caller for good. */
        if (windowThread) WaitForSingleObject(image.ready, 10000);
    }
    char line[96];
    if (image.result)
        snprintf(line, sizeof line, "load %d %ux%u result 1", size, image.width, image.height);
    else
        snprintf(line, sizeof line, "load %d undecodable result 0", size);
    record(line);
    return image.result;
}

#ifndef FVN_SPLASH_NO_CLOSE
__declspec(dllexport) void SplashClose(void) {
    /* Posted rather than destroyed directly, because DestroyWindow works just from the thread that
       owns the window. */
    if (window) PostMessageW(window, WM_CLOSE, 0, 0);
    /* Waiting for the thread means the window is normally gone by the time "close" appears in the
       record. */
    if (windowThread) WaitForSingleObject(windowThread, 10000);
    record("close");
}
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        /* Cuts the DLL's own path at its last backslash: C:\jre\bin\splashscreen.dll becomes
           C:\jre\bin. The loop stops with length just past the backslash, so length - 1 is the
           position to overwrite. If there is none, the directory becomes empty. */
        DWORD length = GetModuleFileNameW(instance, directory, MAX_PATH);
        while (length > 0 && directory[length - 1] != L'\\') --length;
        directory[length > 0 ? length - 1 : 0] = 0;
    }
    return TRUE;
}
