// The values of the script's native calls: arguments made from script
// tokens, variables, and results in the JSON form the trace records. The
// syntax is listed at the top of Script.cpp. Callers hold the VM lock.
#pragma once

#include <string>
#include <vector>

#include "TestVm.h"

namespace testvm {

// A value as the script keeps it: its descriptor type letter ('L' for every
// reference, 'V' for none) and the internal value.
struct ScriptValue {
    char type = 'V';
    jvalue value{};
};

// The argument for a parameter of the given descriptor type ("I",
// "Ljava/lang/String;", "[Z"); an empty type takes the token's tag, else text.
ScriptValue scriptArgument(const std::string& type, const std::string& token);

void setVariable(const std::string& name, const ScriptValue& value);
// False when no variable of that name was set.
bool variable(const std::string& name, ScriptValue& value);

// The value as JSON: null, true/false, numbers, strings, lists for arrays
// ({"hex": ...} for byte arrays), {"class": ..., "fields": {...}} for
// other objects.
std::string jsonValue(const ScriptValue& value);
// The value as Java's toString would give it ("void" for none).
std::string describeValue(const ScriptValue& value);

}  // namespace testvm
