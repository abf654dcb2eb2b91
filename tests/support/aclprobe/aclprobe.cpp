// aclprobe KIND NAME: prints the DACL of a file (KIND "file") or a registry
// key (KIND "key", named as "CURRENT_USER\\Software\\...") in the SDDL form,
// so tests can read what an access-control native left behind. Exit code 1
// and the error number on failure.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fwprintf(stderr, L"usage: aclprobe file|key NAME\n");
        return 2;
    }
    SE_OBJECT_TYPE type = wcscmp(argv[1], L"key") == 0 ? SE_REGISTRY_KEY : SE_FILE_OBJECT;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetNamedSecurityInfoW(argv[2], type, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                                        &descriptor);
    if (error != ERROR_SUCCESS) {
        printf("error %lu\n", error);
        return 1;
    }
    LPSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              &text, nullptr)) {
        printf("error %lu\n", GetLastError());
        return 1;
    }
    printf("%s\n", text);
    LocalFree(text);
    LocalFree(descriptor);
    return 0;
}
