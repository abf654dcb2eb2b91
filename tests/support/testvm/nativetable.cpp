// Prints, as one JSON object, the launcher's registration table ("launcher":
// class, method, descriptor, export name) and the test VM's class model
// ("testvm", from the jvm.dll given as the only argument), for the test that
// checks both against the Java compiler's descriptors.
#include <windows.h>

#include <cstdio>
#include <string>

#include "JsonString.h"
#include "natives/NativeRegistration.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: nativetable JVM_DLL\n");
        return 2;
    }
    HMODULE vm = LoadLibraryA(argv[1]);
    auto model = vm ? reinterpret_cast<const char* (*)()>(GetProcAddress(vm, "testvmClassModel")) : nullptr;
    if (!model) {
        fprintf(stderr, "nativetable: no class model in %s\n", argv[1]);
        return 1;
    }
    std::string out = "{\"launcher\":[";
    bool first = true;
    for (const NativeClass& cls : nativeClasses()) {
        for (const NativeMethod& m : cls.methods) {
            out += std::string(first ? "" : ",") + "{\"class\":" + jsonString(std::string(platformPackage) + cls.name) +
                   ",\"method\":" + jsonString(m.name) + ",\"descriptor\":" + jsonString(m.descriptor) +
                   ",\"export\":" + jsonString(nativeExportName(cls.name, m)) + "}";
            first = false;
        }
    }
    out += std::string("],\"testvm\":") + model() + "}\n";
    fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
