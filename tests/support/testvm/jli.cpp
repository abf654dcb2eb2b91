// A runtime's argument-file library as the launcher uses it: an "@file"
// option becomes the file's tokens (blanks and line ends separate, double
// quotes group, "#" starts a comment line); other options are left alone.
// Calls are traced as "jli".
#include <windows.h>

#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Trace.h"

namespace {

// Crosses the DLL boundary, so the order and types of the fields are a contract with the caller.
struct ArgumentList {
    char** elements;
    size_t count;
    size_t capacity;
};

std::vector<std::string> fileTokens(std::istream& in) {
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        // Only blanks and tabs separate tokens here, so a carriage return left over would become
        // part of the last one.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        // Only a leading # makes a comment: "a #b" gives the tokens a and #b.
        if (first != std::string::npos && line[first] == '#') continue;
        for (std::string& token : testvm::quotedTokens(line, " \t")) out.push_back(std::move(token));
    }
    return out;
}

char* copyOf(const std::string& text) {
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

extern "C" JNIEXPORT void JNICALL JLI_InitArgProcessing(jboolean hasJavaArgs, jboolean disableArgFile) {
    // jboolean is an unsigned char; comparing with 0 selects the bool overload, where the bare
    // value would be ambiguous.
    testvm::TraceEvent("jli").add("call", "JLI_InitArgProcessing").add("hasJavaArgs", hasJavaArgs != 0)
        .add("disableArgFile", disableArgFile != 0).write();
}

extern "C" JNIEXPORT ArgumentList* JNICALL JLI_PreprocessArg(const char* argument, jboolean expandSourceOption) {
    testvm::TraceEvent("jli").add("call", "JLI_PreprocessArg").add("argument", argument).add("expandSourceOption",
        expandSourceOption != 0).write();
    // Null tells the caller that the argument is not an argument file. A file that cannot be
    // opened gives a list with count 0 instead.
    if (argument[0] != '@') return nullptr;
    std::ifstream in(argument + 1);
    std::vector<std::string> words = fileTokens(in);
    auto* list = static_cast<ArgumentList*>(malloc(sizeof(ArgumentList)));
    // The extra slot keeps the request above zero bytes when there are no tokens; count leaves it
    // out.
    list->elements = static_cast<char**>(malloc((words.size() + 1) * sizeof(char*)));
    list->count = list->capacity = words.size();
    for (size_t i = 0; i < words.size(); ++i) list->elements[i] = copyOf(words[i]);
    return list;
}

extern "C" JNIEXPORT void JNICALL JLI_MemFree(void* memory) {
    testvm::TraceEvent("jli").add("call", "JLI_MemFree").write();
    // Frees a single block. The strings, the elements array and the list are separate allocations,
    // so each needs its own call, the list last.
    free(memory);
}
