/*
 * Turns the words of a script line into values a native can be called with, and turns values back
 * into JSON or readable text. A token goes through scriptArgument, which takes a kept variable,
 * builds an object or array by tag or parameter type, or parses a primitive. Lists pass through
 * one common item form before they become Java arrays. On the way out, jsonValue walks the object
 * graph recursively down to a depth limit. The kept variables are the state shared between
 * commands, read both for whole arguments and for numbers inside other tokens.
 */
#include "ScriptValues.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "Trace.h"

namespace testvm {

namespace {

// Has no lock of its own: the script commands hold vmLock() while they set, read or resolve
// variables.
std::map<std::string, ScriptValue> variables;

// Arrays get the type 'L' as well, so a test for 'L' covers every reference. The jobject is simply
// the Object pointer cast, and jsonOf casts it back.
ScriptValue reference(Object* object) {
    ScriptValue v;
    v.type = 'L';
    v.value.l = reinterpret_cast<jobject>(object);
    return v;
}

// References, floats and doubles count as 0 here; only the integral types and booleans carry over.
long long numberOf(const ScriptValue& v) {
    switch (v.type) {
    case 'Z': return v.value.z;
    case 'B': return v.value.b;
    case 'C': return v.value.c;
    case 'S': return v.value.s;
    case 'I': return v.value.i;
    case 'J': return v.value.j;
    default: return 0;
    }
}

// A number token: decimal, 0x hex, or "$NAME" of a variable holding a number.
long long number(const std::string& token) {
    // Base 0 lets strtoll pick the radix from the prefix: "0x10" is 16, and a leading zero means
    // octal, so "010" is 8. Text that is no number, including "$NAME" of an unset variable, gives
    // 0.
    ScriptValue v;
    if (token.size() > 1 && token[0] == '$' && variable(token.substr(1), v)) return numberOf(v);
    return strtoll(token.c_str(), nullptr, 0);
}

// In an item from a JSON list only the member named by kind is filled. An item from a plain list
// is marked isText but has all three filled, because the array type is not known yet when it is
// parsed.
struct JsonItem {
    enum Kind { isNull, isBool, isNumber, isText } kind = isNull;
    bool flag = false;
    long long number = 0;
    std::u16string text;
};

void skipBlanks(const std::string& s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// Expects i on the opening quote and leaves it just past the closing one. False means an unknown
// or cut-off escape, or a missing closing quote.
bool parseJsonText(const std::string& s, size_t& i, std::u16string& out) {
    // Bytes are gathered and converted together, since a character of several UTF-8 bytes cannot
    // be converted one byte at a time.
    std::string run;  // UTF-8 bytes not converted yet
    auto flush = [&] {
        std::wstring w = wide(run);
        out.append(w.begin(), w.end());
        run.clear();
    };
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            flush();
            ++i;
            return true;
        }
        if (c != '\\') {
            run += c;
            continue;
        }
        if (++i >= s.size()) return false;
        // strchr also matches the terminating zero, so *simple must be checked to keep a zero byte
        // from passing as an escape.
        const char* simple = strchr("\"\\/bfnrt", s[i]);
        if (simple && *simple) {
            // The two strings run in parallel: 'n' is at index 5 of the escape letters, and index
            // 5 here is the line feed.
            run += "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"];
        } else if (s[i] == 'u' && i + 4 < s.size()) {
            // The pending bytes must go out first or the escaped character would land ahead of the
            // text before it. Each escape is one UTF-16 unit, so a character beyond the basic
            // plane takes two of them. The index ends on the last hex digit and the loop steps
            // past it.
            flush();
            out += static_cast<char16_t>(strtol(s.substr(i + 1, 4).c_str(), nullptr, 16));
            i += 4;
        } else {
            return false;
        }
    }
    return false;
}

// A flat JSON list of null, true, false, integers and strings.
bool parseJsonList(const std::string& s, std::vector<JsonItem>& items) {
    size_t i = 0;
    skipBlanks(s, i);
    if (i >= s.size() || s[i++] != '[') return false;
    skipBlanks(s, i);
    if (i < s.size() && s[i] == ']') return true;
    for (;;) {
        skipBlanks(s, i);
        JsonItem item;
        if (i < s.size() && s[i] == '"') {
            item.kind = JsonItem::isText;
            if (!parseJsonText(s, i, item.text)) return false;
        } else {
            // A bare word runs to the next comma, bracket or blank. Anything but true, false and
            // null goes through number(), so a list such as [$h,0x10] can use variables and hex.
            size_t end = s.find_first_of(",] \t", i);
            std::string word = s.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end == std::string::npos ? s.size() : end;
            if (word == "true" || word == "false") {
                item.kind = JsonItem::isBool;
                item.flag = word == "true";
            } else if (word != "null") {
                item.kind = JsonItem::isNumber;
                item.number = number(word);
            }
        }
        items.push_back(item);
        skipBlanks(s, i);
        if (i < s.size() && s[i] == ']') return true;
        if (i >= s.size() || s[i++] != ',') return false;
    }
}

// The elements of a list token: a JSON list, or plain "a,b,c" (no empty
// or null elements).
std::vector<JsonItem> listItems(const std::string& token) {
    std::vector<JsonItem> items;
    if (!token.empty() && token[0] == '[') {
        // After a syntax error the items read so far are still returned, so the array is built
        // from them.
        if (!parseJsonList(token, items)) writeOutput("bad JSON list: " + token);
        return items;
    }
    for (const std::string& part : splitAt(token, ',')) {
        JsonItem item;
        item.kind = JsonItem::isText;
        std::wstring w = wide(part);
        item.text.assign(w.begin(), w.end());
        // All readings are filled in, and the array builder takes the one it needs: "true" is kept
        // as text, as the number 1 and as a set flag.
        item.number = part == "true" ? 1 : number(part);
        item.flag = part == "true";
        items.push_back(item);
    }
    return items;
}

// The values are copied as raw bytes, so T must have exactly the size of the element that type
// names, as jint has for 'I'. Empty input skips the copy because its data() may be null.
template <typename T>
Object* primitiveArray(char type, const std::vector<T>& values) {
    Object* array = newArray(findClass(std::string("[") + type), values.size());
    if (!values.empty()) memcpy(array->primitives.data(), values.data(), values.size() * sizeof(T));
    return array;
}

// Numbers are narrowed to T, so 255 in a byte list is stored as -1. A null in a JSON list becomes
// 0.
template <typename T>
Object* numberArray(char type, const std::string& token) {
    std::vector<T> values;
    for (const JsonItem& item : listItems(token))
        values.push_back(static_cast<T>(item.kind == JsonItem::isBool ? item.flag : item.number));
    return primitiveArray(type, values);
}

Object* stringArray(const std::string& token) {
    std::vector<JsonItem> items = listItems(token);
    Object* array = newArray(findClass("[Ljava/lang/String;"), items.size());
    for (size_t i = 0; i < items.size(); ++i)
        array->elements[i] = items[i].kind == JsonItem::isNull ? nullptr : newString(items[i].text);
    return array;
}

// An empty tag or "bytes" means a list of numbers; the other tags encode the text itself.
Object* byteArray(const std::string& tag, const std::string& text) {
    std::vector<jbyte> bytes;
    if (tag == "utf16z") {
        std::wstring w = wide(text) + L'\0';
        // Low byte first, as Windows lays out wide text: "A" becomes 41 00 00 00, with the last
        // two bytes being the zero.
        for (wchar_t c : w) {
            bytes.push_back(static_cast<jbyte>(c & 0xFF));
            bytes.push_back(static_cast<jbyte>(c >> 8));
        }
    } else if (tag == "ansiz") {
        std::wstring w = wide(text);
        // The length -1 makes the count include the terminating zero, so the second call writes it
        // into the buffer too.
        int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string ansi(n, '\0');
        WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, &ansi[0], n, nullptr, nullptr);
        bytes.assign(ansi.begin(), ansi.end());
    } else if (tag == "hex") {
        // Two digits make a byte, so "0A0B" gives 10 and 11; an odd digit at the end is dropped.
        for (size_t i = 0; i + 1 < text.size(); i += 2)
            bytes.push_back(static_cast<jbyte>(strtol(text.substr(i, 2).c_str(), nullptr, 16)));
    } else {
        return numberArray<jbyte>('B', text);
    }
    return primitiveArray('B', bytes);
}

// An object of a class whose constructor takes one value into one field.
Object* boxed(const char* className, const char* fieldName, const char* descriptor, jvalue value) {
    // The field is written directly and no constructor is called here. The jvalue must have the
    // member set that matches the descriptor. An unknown class gives null.
    Class* cls = findClass(className);
    if (!cls) return nullptr;
    Object* box = newObject(cls);
    box->fields[findField(cls, fieldName, descriptor, false)] = value;
    return box;
}

// j covers all eight bytes of the union, so numberValue(0) also serves to clear a value before a
// narrower member is set.
jvalue numberValue(long long n) {
    jvalue v{};
    v.j = n;
    return v;
}

jvalue objectValue(Object* object) {
    jvalue v{};
    v.l = reinterpret_cast<jobject>(object);
    return v;
}

Object* classMirror(const std::string& name) {
    std::string internal = name;
    std::replace(internal.begin(), internal.end(), '.', '/');
    Class* cls = findClass(internal);
    return cls ? cls->mirror : nullptr;
}

// "CLASS.NAME(DESCRIPTOR)" as a java/lang/reflect/Method.
Object* reflectedMethod(const std::string& text) {
    // The search for the dot runs backwards from the parenthesis, so it finds the one before the
    // method name. "java.lang.String.length()I" splits into java.lang.String, length and ()I.
    size_t paren = text.find('('), dot = text.rfind('.', paren);
    if (paren == std::string::npos || dot == std::string::npos) return nullptr;
    std::string className = text.substr(0, dot), name = text.substr(dot + 1, paren - dot - 1);
    std::replace(className.begin(), className.end(), '.', '/');
    Class* cls = findClass(className);
    Method* method = nullptr;
    // The token does not say whether the method is static, so an instance method is looked for
    // first and a static one only if there is none.
    for (bool isStatic : {false, true})
        if (cls && !method) method = findMethod(cls, name, text.substr(paren), isStatic);
    if (!method) return nullptr;
    Object* o = newObject(findClass("java/lang/reflect/Method"));
    o->reflected = method;
    return o;
}

Object* awtPeer(long long window) {
    return boxed("sun/awt/windows/WComponentPeer", "hwnd", "J", numberValue(window));
}

// Only the chain from the window's peer to the peer's hwnd is filled in, which is what leads a
// native from the Window to its handle.
Object* awtWindow(long long window) {
    Class* cls = findClass("java/awt/Window");
    Object* w = newObject(cls);
    w->fields[findField(cls, "peer", "Ljava/awt/peer/ComponentPeer;", false)] = objectValue(awtPeer(window));
    return w;
}

// A reference value from a tagged token, or from the parameter type.
Object* objectArgument(const std::string& type, const std::string& token, bool& known) {
    known = true;
    // A known tag wins over the parameter type. An unknown one is no error: "C:\dir" has the tag
    // "C", matches nothing, and the later branches use the whole token. Text that itself starts
    // with a tag needs "text:" in front, so "text:int:5" gives the string "int:5".
    size_t colon = token.find(':');
    std::string tag = colon == std::string::npos ? "" : token.substr(0, colon);
    std::string text = colon == std::string::npos ? token : token.substr(colon + 1);
    if (tag == "text") return newString(text);
    if (tag == "int") return boxed("java/lang/Integer", "value", "I", [&] { jvalue v{}; v.i = static_cast<jint>(number(text)); return v; }());
    if (tag == "long") return boxed("java/lang/Long", "value", "J", numberValue(number(text)));
    if (tag == "bool") return boxed("java/lang/Boolean", "value", "Z", [&] { jvalue v{}; v.z = text == "true"; return v; }());
    if (tag == "expand")
        return boxed("com/ferrovane/api/windows/WinRegistry$ExpandString", "value", "Ljava/lang/String;",
                     objectValue(newString(text)));
    if (tag == "class") return classMirror(text);
    if (tag == "hex" || tag == "utf16z" || tag == "ansiz" || tag == "bytes") return byteArray(tag, text);
    if (tag == "strings") return stringArray(text);
    if (tag == "ints") return numberArray<jint>('I', text);
    if (tag == "longs") return numberArray<jlong>('J', text);
    if (tag == "booleans") return numberArray<jboolean>('Z', text);
    if (tag == "method") return reflectedMethod(text);
    if (tag == "awtwindow") return awtWindow(number(text));
    if (tag == "peer") return awtPeer(number(text));
    if (type == "Ljava/lang/Class;") return classMirror(token);
    if (type == "[B") return byteArray("", token);
    if (type == "[I") return numberArray<jint>('I', token);
    if (type == "[J") return numberArray<jlong>('J', token);
    if (type == "[Z") return numberArray<jboolean>('Z', token);
    if (type == "[Ljava/lang/String;") return stringArray(token);
    if (type == "Ljava/awt/Window;") return awtWindow(number(token));
    if (type == "Ljava/lang/reflect/Method;") return reflectedMethod(token);
    // For any other type a String is still returned, and known tells the caller to report the
    // mismatch.
    known = type == "Ljava/lang/String;" || type == "Ljava/lang/Object;" || type.empty();
    return newString(token);
}

std::string hexOf(const std::vector<unsigned char>& bytes) {
    std::string out;
    char pair[3];
    for (unsigned char b : bytes) {
        snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

// Declared ahead because jsonOf and jsonObject call each other.
std::string jsonObject(Object* o, int depth);

// Primitives read the same in JSON as in Java.
std::string jsonOf(char type, const jvalue& v, int depth) {
    if (type == 'V') return "null";
    return type == 'L' ? jsonObject(reinterpret_cast<Object*>(v.l), depth) : describe(type, v);
}

std::string jsonObject(Object* o, int depth) {
    if (!o) return "null";
    const std::string& name = o->cls->name;
    if (name == "java/lang/String") return jsonString(utf8(o->chars));
    // Objects can refer back to themselves, so the limit is what ends the recursion. Nulls and
    // strings are handled above it and print in full at any depth.
    if (depth > 8) return jsonString("...");
    if (name == "[B") return "{\"hex\":\"" + hexOf(o->primitives) + "\"}";
    if (name[0] == '[') {
        std::string out = "[";
        char type = name[1];
        size_t n = arrayLength(o);
        for (size_t i = 0; i < n; ++i) {
            jvalue element{};
            // References are held in elements, while primitives lie packed in one byte buffer.
            // With four-byte elements, element 2 is read from bytes 8 to 11.
            if (type == 'L' || type == '[')
                element.l = reinterpret_cast<jobject>(o->elements[i]);
            else
                memcpy(&element, o->primitives.data() + i * elementSize(type), elementSize(type));
            // An inner array is passed on as 'L', the one type jsonOf treats as a reference.
            out += (i ? "," : "") + jsonOf(type == '[' ? 'L' : type, element, depth + 1);
        }
        return out + "]";
    }
    std::string out = "{\"class\":" + jsonString(dottedName(name));
    // Class mirrors and reflected methods are printed by name, since what they stand for is held
    // outside their Java fields.
    if (o->mirrorOf) return out + ",\"name\":" + jsonString(dottedName(o->mirrorOf->name)) + "}";
    if (o->reflected)
        return out + ",\"name\":" + jsonString(o->reflected->name) + ",\"descriptor\":" + jsonString(o->reflected->descriptor) + "}";
    out += ",\"fields\":{";
    bool first = true;
    // Starts at the object's own class and climbs, so inherited fields come last. The values are
    // keyed by the Field's address, and a field that was never written prints as zero or null.
    for (Class* c = o->cls; c; c = c->super)
        for (const Field& f : c->fields) {
            if (f.isStatic) continue;
            auto it = o->fields.find(&f);
            char type = f.descriptor[0] == '[' ? 'L' : f.descriptor[0];
            out += std::string(first ? "" : ",") + jsonString(f.name) + ":" +
                   jsonOf(type, it == o->fields.end() ? jvalue{} : it->second, depth + 1);
            first = false;
        }
    return out + "}}";
}

}  // namespace

ScriptValue scriptArgument(const std::string& type, const std::string& token) {
    ScriptValue v;
    if (token.size() > 1 && token[0] == '$' && variable(token.substr(1), v)) {
        // A variable fits when it and the parameter are both references or both primitives. An
        // empty type, as "let" passes, takes either.
        if (type.empty() || (type[0] == 'L' || type[0] == '[') == (v.type == 'L')) {
            if (!type.empty() && v.type != 'L') {
                // The number is fitted to the parameter's type: a kept long 0x100000002 passed as
                // an int arrives as 2.
                long long n = numberOf(v);
                v.type = type[0];
                v.value = numberValue(0);
                switch (type[0]) {
                case 'Z': v.value.z = n != 0; break;
                case 'J': v.value.j = n; break;
                default: v.value.i = static_cast<jint>(n); break;
                }
            }
            return v;
        }
        // This only reports; the token is then read below as if it were a literal.
        writeOutput("variable " + token + " does not fit " + type);
    } else if (token.size() > 1 && token[0] == '$' &&
               token.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", 1) == std::string::npos) {
        writeOutput("variable " + token.substr(1) + " is not set");
    }
    // Without a type the value is always a reference: "let x 5" keeps the String "5", and "let x
    // int:5" a java.lang.Integer.
    char letter = type.empty() ? 'L' : type[0];
    if (letter == 'L' || letter == '[') {
        // Checked before any tag or type, so the string "null" has to be written "text:null".
        if (token == "null") return reference(nullptr);
        bool known = false;
        Object* o = objectArgument(type, token, known);
        if (!known) writeOutput("no value of " + type + " from " + token);
        return reference(o);
    }
    // The word "null", which prepareNative supplies for a missing argument, parses as 0 or false
    // here.
    v.type = letter;
    switch (letter) {
    case 'Z': v.value.z = token == "true" || number(token) != 0; break;
    case 'J': v.value.j = number(token); break;
    case 'B': v.value.b = static_cast<jbyte>(number(token)); break;
    case 'C': v.value.c = static_cast<jchar>(number(token)); break;
    case 'S': v.value.s = static_cast<jshort>(number(token)); break;
    case 'F': v.value.f = static_cast<jfloat>(atof(token.c_str())); break;
    case 'D': v.value.d = atof(token.c_str()); break;
    default: v.value.i = static_cast<jint>(number(token)); break;
    }
    return v;
}

void setVariable(const std::string& name, const ScriptValue& value) { variables[name] = value; }

bool variable(const std::string& name, ScriptValue& value) {
    // Answered before the map is searched, so a value kept under the name "pid" is never read
    // back.
    if (name == "pid") {
        value.type = 'I';
        value.value = numberValue(0);
        value.value.i = static_cast<jint>(GetCurrentProcessId());
        return true;
    }
    auto it = variables.find(name);
    // The caller's value is left untouched when the name is unknown.
    if (it == variables.end()) return false;
    value = it->second;
    return true;
}

std::string jsonValue(const ScriptValue& value) { return jsonOf(value.type, value.value, 0); }

std::string describeValue(const ScriptValue& value) { return value.type == 'V' ? "void" : describe(value.type, value.value); }

}  // namespace testvm
