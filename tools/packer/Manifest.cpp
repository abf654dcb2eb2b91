/*
 * Reads a JSON manifest, checks it and turns it into the Package that an installer is built from.
 * loadManifest parses the text once and then fills the Package section by section, in an order
 * that matters: defaults and generated keys look at what earlier sections put there, and the
 * extraction check needs the final file list. Text goes from UTF-8 to code points and from there
 * to Windows-1252 for config values and stored names, or to UTF-16LE for messages. A problem in
 * the manifest ends the load through fail, which throws InputError with the manifest's path in
 * front, so no half-filled Package reaches the caller.
 */
#include "Manifest.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "AppendedFormat.h"
#include "ConfigKeys.h"
#include "DefaultMessages.h"
#include "FileIo.h"
#include "KeyAliases.h"
#include "MessageFormats.h"
#include "RuntimeArchive.h"
#include "TextEncoding.h"
#include "WindowsNames.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// What the helpers need besides the JSON itself. parseManifest takes it non-const because it sets
// the UTF-8 flag; the later readers get it const.
struct Context {
    std::string manifestPath;
    fs::path baseDirectory;
    // True once at least one ill-formed sequence was replaced by the marker character. While it is
    // false, a marker character in a string is the manifest's own and passes.
    bool hasIllFormedUtf8 = false;
};

// Being noreturn, it lets a function such as valueText end in a fail call without a return value,
// and lets code after a check rely on the checked condition.
[[noreturn]] void fail(const Context& ctx, const std::string& message) {
    throw InputError(ctx.manifestPath + ": " + message);
}

// dump escapes quotes and control characters, but throws on bytes that are not UTF-8. Stored names
// and config bytes are Windows-1252, so they must go through windows1252ToUtf8 before they come
// here.
std::string jsonQuoted(const std::string& s) { return Json(s).dump(); }

// Pads to at least four hex digits, so 0x3B1 gives "U+03B1" and 0x1F600 gives "U+1F600". Even
// eight digits, the prefix and the terminator take 11 of the 16 bytes.
std::string codePointName(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

// Collects the file in 4096-byte chunks, so its size need not be known beforehand.
std::string readWholeFile(const std::string& path) {
    File f = openForReading(path);
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) text.append(chunk, n);
    // fread returns 0 both at the end of the file and on an error; without this test a failed read
    // would pass as a shorter manifest.
    if (std::ferror(f.get())) throw InputError(path + ": read failed");
    return text;
}

// Editors on Windows save UTF-16 by default; the parser would only report a
// stray character at offset 0.
void refuseWideEncodings(const Context& ctx, const std::string& text) {
    // Passes the length explicitly because the patterns contain NUL bytes, which would end a plain
    // C string early. A text shorter than the pattern simply compares unequal.
    const auto starts = [&](const char* bytes, size_t n) { return text.compare(0, n, bytes, n) == 0; };
    const char* encoding = nullptr;
    // UTF-32LE has to be tested before UTF-16LE, since its byte-order mark FF FE 00 00 begins with
    // the UTF-16LE mark FF FE. Files without a mark are recognised by their NUL bytes, as JSON
    // starts with an ASCII character: "{" is 7B 00 in UTF-16LE, 00 7B in UTF-16BE and 7B 00 00 00
    // in UTF-32LE.
    if (starts("\xFF\xFE\0\0", 4) || (text.size() >= 4 && text[0] != '\0' && text.compare(1, 3, "\0\0\0", 3) == 0))
        encoding = "UTF-32LE";
    else if (starts("\0\0\xFE\xFF", 4) || (text.size() >= 4 && text.compare(0, 3, "\0\0\0", 3) == 0))
        encoding = "UTF-32BE";
    else if (starts("\xFF\xFE", 2) || (text.size() >= 2 && text[0] != '\0' && text[1] == '\0'))
        encoding = "UTF-16LE";
    else if (starts("\xFE\xFF", 2) || (text.size() >= 2 && text[0] == '\0' && text[1] != '\0'))
        encoding = "UTF-16BE";
    if (encoding) fail(ctx, std::string("is ") + encoding + " text; the manifest must be UTF-8 (save it as UTF-8)");
}

// Works in three steps: refuse wide encodings, replace ill-formed UTF-8 by a marker, then parse.
// Replacing instead of refusing lets a later check name the field that holds the bad bytes.
Json parseManifest(Context& ctx) {
    int replaced = 0;
    std::string raw;
    try {
        raw = readWholeFile(ctx.manifestPath);
    } catch (const InputError& e) {
        // Does not use fail, because the message from reading already starts with the path and
        // would then show it twice.
        throw InputError(std::string("--manifest ") + e.what());
    }
    // Must see the raw bytes: FF and FE are themselves ill-formed in UTF-8, so after the marking
    // step the byte-order marks could no longer be recognised.
    refuseWideEncodings(ctx, raw);
    const std::string text = markIllFormedUtf8(raw, replaced);
    ctx.hasIllFormedUtf8 = replaced > 0;
    // The DOM keeps only the last of two equal names; catch them while parsing.
    std::vector<std::set<std::string>> namesPerObject;
    // Keeps a stack with one set of names for each object that is still open. In {"a": {"b": 1},
    // "b": 2} the inner "b" goes into the second set, which is popped at the closing brace, so the
    // outer "b" is new in the first set and passes. Arrays need no entry, as names occur in
    // objects alone.
    const auto noDuplicates = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) {
            namesPerObject.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            namesPerObject.pop_back();
        } else if (event == Json::parse_event_t::key &&
                   !namesPerObject.back().insert(parsed.get<std::string>()).second) {
            fail(ctx, "the name " + parsed.dump() + " appears twice in one object");
        }
        // True tells the parser to keep the element; false would drop it from the result.
        return true;
    };
    try {
        return Json::parse(text, noDuplicates);
    } catch (const Json::parse_error& e) {
        const std::string what = e.what();
        // The library's messages begin with a bracketed exception tag; the text after "] " is what
        // a manifest author can use. If no tag is found, the whole message is shown.
        const size_t tagEnd = what.find("] ");
        fail(ctx, "invalid JSON: " + (tagEnd == std::string::npos ? what : what.substr(tagEnd + 2)));
    }
}

void requireObject(const Context& ctx, const Json& value, const std::string& where) {
    if (!value.is_object()) fail(ctx, where + " must be a JSON object");
}

// Turns a misspelt field name into an error; otherwise the field would be ignored and the setting
// silently lost.
void allowOnlyFields(const Context& ctx, const Json& object, const std::string& where,
                     std::initializer_list<const char*> fields) {
    for (const auto& item : object.items()) {
        bool known = false;
        for (const char* f : fields) known = known || item.key() == f;
        if (!known) fail(ctx, where + ": unknown field " + jsonQuoted(item.key()));
    }
}

// The pointer refers into the given object and is valid as long as that object lives unchanged.
// nullptr means the name is absent; a field set to JSON null gives a real pointer, so the type
// check of the caller refuses it instead of treating it as left out.
const Json* optionalField(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::string requireString(const Context& ctx, const Json& value, const std::string& where) {
    if (!value.is_string()) fail(ctx, where + " must be a string");
    return value.get<std::string>();
}

// Looks for the marker that parseManifest put in place of bad bytes. Both conditions count: a
// manifest that was well-formed throughout may contain the marker character itself.
void refuseIllFormed(const Context& ctx, const std::string& utf8, const std::string& where) {
    std::string marker;
    appendUtf8(marker, illFormedMarker);
    if (ctx.hasIllFormedUtf8 && utf8.find(marker) != std::string::npos) fail(ctx, where + ": ill-formed UTF-8");
}

// Manifest text as code points, refusing what the launcher could not keep.
std::u32string decodeText(const Context& ctx, const std::string& utf8, const std::string& where) {
    refuseIllFormed(ctx, utf8, where);
    std::u32string text;
    if (!decodeUtf8(utf8, text)) fail(ctx, where + ": ill-formed UTF-8");
    // The stores keep zero-terminated copies, so a NUL would silently cut the text.
    if (text.find(U'\0') != std::u32string::npos) fail(ctx, where + ": contains a NUL character");
    return text;
}

// Each code point becomes exactly one byte, so the size of the result is also its number of
// characters, which the length checks rely on. The position in the message counts code points from
// 0, not UTF-8 bytes.
std::string toWindows1252(const Context& ctx, const std::u32string& text, const std::string& where) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        const int b = windows1252Byte(text[i]);
        if (b < 0)
            fail(ctx, where + ": character " + codePointName(text[i]) + " at position " + std::to_string(i) +
                          " is not representable in Windows-1252");
        bytes.push_back(static_cast<char>(b));
    }
    return bytes;
}

// The limit itself is still allowed. The caller chooses the unit, so units and limit must both
// count the same thing.
void checkLength(const Context& ctx, size_t units, size_t limit, const char* unitName, const std::string& where) {
    if (units > limit)
        fail(ctx, where + ": " + std::to_string(units) + " " + unitName + ", more than the limit of " +
                      std::to_string(limit));
}

// Accepts an optional minus sign and one to ten digits, and nothing else: "", "-", "+5" and "12a"
// give nullopt. Leading zeros pass, so "007" is key 7.
std::optional<int32_t> parseKeyNumber(const std::string& s) {
    const size_t digitsFrom = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (s.size() == digitsFrom || s.size() - digitsFrom > 10) return std::nullopt;
    for (size_t i = digitsFrom; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    // Cannot throw: the checks above leave at most ten digits, and 9999999999 fits in a long long.
    // A value such as 2147483648 gets this far and is then refused by the 32-bit range test.
    const long long value = std::stoll(s);
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

// Shows both the number and the spelling used, unless they are the same. "extractCount" is
// described as config key 2002 (extractCount) given as "extractCount", while "2002" gives just the
// part before "given as".
std::string describeConfigKey(const std::string& name, int32_t key) {
    const char* alias = aliasForKey(key);
    std::string where = "config key " + std::to_string(key);
    if (alias) where += std::string(" (") + alias + ")";
    return name == std::to_string(key) ? where : where + " given as " + jsonQuoted(name);
}

// Config values are stored as text, so true becomes "1", false "0" and 300 "300". Fractions, null,
// arrays and objects are refused, because there is no agreed text for them.
std::string valueText(const Context& ctx, const Json& value, const std::string& where) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number_integer()) return value.dump();
    fail(ctx, where + ": value must be a string, an integer or a boolean");
}

void addConfigValue(const Context& ctx, Package& package, int32_t key, const std::string& utf8,
                    const std::string& where) {
    std::string bytes = toWindows1252(ctx, decodeText(ctx, utf8, where), where);
    // One byte is one character here, so the byte count is the character count. The application
    // arguments must meet their own limit as well as the general one.
    checkLength(ctx, bytes.size(), AppendedFormat::maxValueUnits, "characters", where);
    if (key == Key::applicationArguments)
        checkLength(ctx, bytes.size(), AppendedFormat::maxApplicationArgumentsChars, "characters", where);
    package.config.push_back({key, std::move(bytes)});
}

// Entries go into the package in the manifest's order, since ordered_json keeps it. Every value
// ends up under a number, whichever way its key was spelt.
void readConfig(const Context& ctx, const Json& config, Package& package) {
    requireObject(ctx, config, "\"config\"");
    std::map<int32_t, std::string> namesByKey;
    for (const auto& item : config.items()) {
        const std::string& name = item.key();
        // A number is tried before an alias.
        std::optional<int32_t> key = parseKeyNumber(name);
        if (!key) key = keyForAlias(name);
        if (!key) fail(ctx, "config: unknown key alias " + jsonQuoted(name) + " (use a key number or a documented alias)");
        // The parser catches just names that are spelt alike. Comparing by number also catches
        // "2002" next to "extractCount", or "2002" next to "02002". configEntry depends on this,
        // because it returns the first entry with a key.
        const auto [previous, fresh] = namesByKey.emplace(*key, name);
        if (!fresh)
            fail(ctx, "config: " + jsonQuoted(previous->second) + " and " + jsonQuoted(name) + " both set key " +
                          std::to_string(*key));
        const std::string where = describeConfigKey(name, *key);
        addConfigValue(ctx, package, *key, valueText(ctx, item.value(), where), where);
    }
}

// Why a text breaks the printf rule of a message the launcher formats; empty when it keeps it.
std::string conversionProblem(int32_t key, const std::u32string& text) {
    // Holds one letter for each argument, in order, with 'f' for a number and anything else for a
    // text. nullptr means that the message is not formatted, so its text may contain whatever it
    // likes, percent signs included.
    const char* arguments = MessageFormats::argumentsOf(key);
    if (!arguments) return {};
    const MessageFormats::Check check = MessageFormats::checkConversions(text.c_str(), text.size(), arguments);
    std::string at;
    // With a position at the end of the text there is no conversion to quote, and the message
    // names none.
    if (check.position < text.size()) {
        // The conversion up to the character where it ends or goes wrong.
        size_t end = check.position + 1;
        // Quotes from the reported position up to the first letter or percent sign, at most 8
        // characters in all. If the position is the "%" of "50% off", the piece is "% o".
        while (end < text.size() && end - check.position < 8) {
            // The test for ASCII comes first because isalpha is undefined for values outside the
            // range of unsigned char.
            const char32_t c = text[end++];
            if (c == '%' || (c < 0x80 && std::isalpha(static_cast<int>(c)))) break;
        }
        std::string piece;
        for (size_t i = check.position; i < end; ++i) appendUtf8(piece, text[i]);
        at = jsonQuoted(piece) + " at position " + std::to_string(check.position);
    }
    std::string reason;
    switch (check.problem) {
    case MessageFormats::Problem::none: return {};
    case MessageFormats::Problem::malformed: reason = at + " is not an allowed conversion"; break;
    case MessageFormats::Problem::wrongKind: reason = at + " is a conversion for another kind of argument"; break;
    case MessageFormats::Problem::tooMany: reason = at + " is one conversion too many"; break;
    case MessageFormats::Problem::tooFew: reason = "it has too few conversions"; break;
    }
    // Spells out the expected arguments for the error message, for example "text, number" for a
    // letter other than 'f' followed by 'f'.
    std::string kinds;
    for (const char* a = arguments; *a; ++a) kinds += std::string(kinds.empty() ? "" : ", ") + (*a == 'f' ? "number" : "text");
    return reason + "; the launcher formats this message with exactly " + std::to_string(std::strlen(arguments)) +
           " argument" + (arguments[1] ? "s" : "") + ", in order: " + kinds +
           " (a number takes %f, %e, %E, %g or %G, a text %S; flags \"-+ #0\", at most two width and two precision "
           "digits, as in %.2f; write a percent sign as %%)";
}

// Serves both the top-level messages and those of each language. Keys must be numbers here; the
// aliases cover config keys and are not looked up.
std::vector<TextEntry> readMessages(const Context& ctx, const Json& messages, const std::string& where) {
    requireObject(ctx, messages, where);
    std::vector<TextEntry> entries;
    for (const auto& item : messages.items()) {
        const std::optional<int32_t> key = parseKeyNumber(item.key());
        if (!key) fail(ctx, where + ": key " + jsonQuoted(item.key()) + " is not a number");
        const std::string entryWhere = where + " key " + std::to_string(*key);
        const std::string utf8 = requireString(ctx, item.value(), entryWhere);
        const std::u32string text = decodeText(ctx, utf8, entryWhere);
        // Runs on the code points, before the encoding step, so the position it reports counts
        // characters of the manifest's text.
        if (const std::string problem = conversionProblem(*key, text); !problem.empty())
            fail(ctx, entryWhere + " " + jsonQuoted(utf8) + ": " + problem);
        std::string bytes = toUtf16le(text);
        // A UTF-16 unit is two bytes, hence the halving. A character beyond U+FFFF is a surrogate
        // pair and counts as two units.
        checkLength(ctx, bytes.size() / 2, AppendedFormat::maxValueUnits, "UTF-16 units", entryWhere);
        entries.push_back({*key, std::move(bytes)});
    }
    return entries;
}

// A language without "messages" is kept with an empty list. Defaults are not filled in for
// languages, but their texts must pass the same conversion check as the top-level ones.
void readLanguages(const Context& ctx, const Json& languages, Package& package) {
    if (!languages.is_array()) fail(ctx, "\"languages\" must be a JSON array");
    // The launcher's locale tags are ASCII, at most 8 characters ("no_NO_NY"); others never match.
    constexpr size_t maxTagLength = 8;
    for (size_t i = 0; i < languages.size(); ++i) {
        const std::string where = "languages[" + std::to_string(i) + "]";
        const Json& set = languages[i];
        requireObject(ctx, set, where);
        allowOnlyFields(ctx, set, where, {"tag", "messages"});
        const Json* tag = optionalField(set, "tag");
        if (!tag) fail(ctx, where + ": missing \"tag\"");
        const std::string tagText = requireString(ctx, *tag, where + " tag");
        // The cast matters: isalnum is undefined for negative values, which a plain char can have
        // for the bytes of a non-ASCII character.
        for (const char c : tagText)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
                fail(ctx, where + ": tag " + jsonQuoted(tagText) + " may hold only letters, digits and \"_\"");
        checkLength(ctx, tagText.size(), maxTagLength, "characters", where + " tag " + jsonQuoted(tagText));
        const Json* messages = optionalField(set, "messages");
        const std::string messagesWhere = where + " (" + jsonQuoted(tagText) + ") messages";
        package.languages.push_back(
            {tagText, messages ? readMessages(ctx, *messages, messagesWhere) : std::vector<TextEntry>{}});
    }
}

// Why a stored name is refused; empty when it is acceptable.
std::string storedNameProblem(const std::string& name) {
    // Expects a Windows-1252 name in which "/" has already become "\\"; a forward slash would not
    // be seen as a separator here.
    if (name.empty()) return "is empty";
    if (name[0] == '\\') return "is absolute";
    if (name.find(':') != std::string::npos) return "holds a drive letter or \":\"";
    if (name.find(AppendedFormat::listSeparator) != std::string::npos)
        return "holds \";\", the separator of the file-name list";
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and accented
    // letters would count as control characters.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::string("<>\"|?*").find(c) != std::string::npos)
            return "holds a character that Windows file names cannot";
    size_t components = 0;
    // Uses <= so that a trailing separator is noticed. For "lib\\" (4 characters) the first pass
    // takes "lib" and sets start to 4; the second finds an empty component and refuses the name.
    // After a normal last component start is size + 1, which ends the loop.
    for (size_t start = 0; start <= name.size(); ++components) {
        const size_t end = std::min(name.find('\\', start), name.size());
        const std::string component = name.substr(start, end - start);
        if (component.empty()) return "has an empty path component";
        if (component == "." || component == "..") return "has a \"" + component + "\" component";
        if (std::string problem = windowsComponentProblem(component); !problem.empty()) return problem;
        start = end + 1;
    }
    // A file name alone counts 1 and "lib\\a.dll" counts 2; "a\\b\\c" counts 3 and is refused.
    // readFiles relies on this when it takes the first separator for the only one.
    if (components > 2) return "has more than one directory level";
    return {};
}

// Content comes either from a file on disk, of which just path and size are recorded here, or from
// text in the manifest, which is stored as it stands. Both ways then share the same checks on the
// stored name.
EmbeddedFile readFileEntry(const Context& ctx, const Json& entry, const std::string& where) {
    requireObject(ctx, entry, where);
    allowOnlyFields(ctx, entry, where, {"source", "sourceText", "name", "extract"});
    const Json* source = optionalField(entry, "source");
    const Json* sourceText = optionalField(entry, "sourceText");
    const Json* name = optionalField(entry, "name");
    if ((source != nullptr) == (sourceText != nullptr)) fail(ctx, where + ": give exactly one of \"source\" and \"sourceText\"");
    // With "source" the name may be left out, as the source's own file name is used instead;
    // inline text has nothing to take a name from.
    if (!name && !source) fail(ctx, where + ": missing \"name\"");

    EmbeddedFile file{};
    if (const Json* extract = optionalField(entry, "extract")) {
        if (!extract->is_boolean()) fail(ctx, where + ": \"extract\" must be true or false");
        file.extract = extract->get<bool>();
    }
    std::string givenName;
    if (source) {
        // Relative sources start at the manifest's directory. An absolute source replaces that
        // directory, which is how the path operator works.
        const fs::path path = ctx.baseDirectory / fs::path(requireString(ctx, *source, where + " source"));
        file.sourcePath = path.string();
        givenName = name ? requireString(ctx, *name, where + " name") : path.filename().string();
        // The overloads with an error code return false instead of throwing, so a failed lookup
        // ends in one of the messages below. The directory test comes before the existence test,
        // since a directory exists too.
        std::error_code error;
        if (!fs::is_regular_file(path, error))
            fail(ctx, where + ": source " + jsonQuoted(file.sourcePath) +
                          (fs::is_directory(path, error) ? " is a directory; a file is expected"
                           : fs::exists(path, error)     ? " is not a regular file"
                                                         : " does not exist"));
        try {
            // The opened file is dropped at once. The attempt makes an unreadable source fail
            // here, with its index in "files", rather than later while the installer is being
            // written.
            openForReading(file.sourcePath);
        } catch (const InputError& e) {
            fail(ctx, where + ": source " + e.what());
        }
        file.size = fs::file_size(path);
    } else {
        givenName = requireString(ctx, *name, where + " name");
        file.inlineContent = requireString(ctx, *sourceText, where + " sourceText");
        // Inline content is kept as UTF-8 bytes, so characters outside Windows-1252 and NUL are
        // fine here, unlike in names. The size below counts bytes: "é" adds 2.
        refuseIllFormed(ctx, file.inlineContent, where + " sourceText");
        file.size = file.inlineContent.size();
    }

    const std::string nameWhere = where + " name " + jsonQuoted(givenName);
    // The order is convert, replace slashes, check. Replacing after the conversion works byte by
    // byte, as each character is a single byte by then.
    std::string stored = toWindows1252(ctx, decodeText(ctx, givenName, nameWhere), nameWhere);
    for (char& c : stored)
        if (c == '/') c = '\\';
    const std::string problem = storedNameProblem(stored);
    if (!problem.empty()) fail(ctx, nameWhere + " " + problem);
    file.storedName = std::move(stored);
    return file;
}

// Keeps two maps from case-folded names to the index of the entry that used them first, one for
// files and one for directories. Several files may share a directory; what is refused is a file
// name used twice, or one name used as both file and directory.
void readFiles(const Context& ctx, const Json& files, Package& package) {
    if (!files.is_array()) fail(ctx, "\"files\" must be a JSON array");
    // Windows compares names without case; a file and a directory cannot share one either.
    std::map<std::string, size_t> fileByName;
    std::map<std::string, size_t> directoryByName;
    const auto refuse = [&](const std::string& where, const EmbeddedFile& file, const char* what, size_t other) {
        fail(ctx, where + ": stored name " + jsonQuoted(windows1252ToUtf8(file.storedName)) + " is already used " +
                      what + " by files[" + std::to_string(other) + "]");
    };
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string where = "files[" + std::to_string(i) + "]";
        EmbeddedFile file = readFileEntry(ctx, files[i], where);
        const std::string folded = foldCase(file.storedName);
        const size_t separator = folded.find('\\');
        // If "Lib\\a.txt" came first, a later file "lib" is found among the directories.
        if (const auto it = fileByName.find(folded); it != fileByName.end()) refuse(where, file, "", it->second);
        if (const auto it = directoryByName.find(folded); it != directoryByName.end())
            refuse(where, file, "as a directory", it->second);
        if (separator != std::string::npos) {
            const std::string directory = folded.substr(0, separator);
            // The opposite order: "lib" came first as a file, and "Lib\\a.txt" now needs it as a
            // directory.
            if (const auto it = fileByName.find(directory); it != fileByName.end())
                fail(ctx, where + ": the directory of stored name " + jsonQuoted(windows1252ToUtf8(file.storedName)) +
                              " is already used as a file name by files[" + std::to_string(it->second) + "]");
            // emplace leaves an existing entry alone, so a conflict is reported against the first
            // file that used the directory.
            directoryByName.emplace(directory, i);
        }
        fileByName.emplace(folded, i);
        package.files.push_back(std::move(file));
    }
}

// The runtime directory becomes the embedded "jre.tar.gz", behind the listed files.
void readRuntime(const Context& ctx, const Json& runtime, Package& package) {
    requireObject(ctx, runtime, "\"runtime\"");
    allowOnlyFields(ctx, runtime, "\"runtime\"", {"directory"});
    const Json* directory = optionalField(runtime, "directory");
    if (!directory) fail(ctx, "\"runtime\": missing \"directory\"");
    const fs::path path = ctx.baseDirectory / fs::path(requireString(ctx, *directory, "\"runtime\" directory"));
    try {
        checkRuntimeDirectory(path.string());
    } catch (const InputError& e) {
        fail(ctx, std::string("\"runtime\" directory ") + e.what());
    }
    // Needs the complete file list, so it runs after readFiles. The constant is compared without
    // folding and must therefore be in folded form itself. A file of that name inside a directory
    // does not clash, because the whole stored name is compared.
    for (size_t i = 0; i < package.files.size(); ++i)
        if (foldCase(package.files[i].storedName) == runtimeArchiveName)
            fail(ctx, "\"runtime\": files[" + std::to_string(i) + "] already has the name " +
                          jsonQuoted(runtimeArchiveName));
    // A non-empty runtimeDirectory is how checkExtraction tells this entry from the listed files.
    // Inserting it before the first kept file turns A (extracted), B (kept) into A, archive, B.
    EmbeddedFile archive{};
    archive.storedName = runtimeArchiveName;
    archive.runtimeDirectory = path.string();
    // Extracted, so it goes before the data that stays in the installer.
    const auto firstKept = std::find_if(package.files.begin(), package.files.end(),
                                        [](const EmbeddedFile& f) { return !f.extract; });
    package.files.insert(firstKept, std::move(archive));
}

// The pointer refers into package.config, so adding a config entry may invalidate it. nullptr
// means that the key is not set.
const TextEntry* configEntry(const Package& package, int32_t key) {
    for (const TextEntry& e : package.config)
        if (e.key == key) return &e;
    return nullptr;
}

bool hasConfigKey(const Package& package, int32_t key) { return configEntry(package, key) != nullptr; }

// Every message the launcher shows gets a text: the manifest's, else the
// default, behind the manifest's in key order. A configuration value under a
// message's key stays the text (the launcher falls back to it for an empty message).
void addDefaultMessages(Package& package) {
    // Needs the config values and the manifest's messages to be read already, or a default would
    // be added beside a text that was given.
    for (size_t i = 0; i < defaultMessageCount; ++i) {
        const DefaultMessage& d = defaultMessages[i];
        bool given = hasConfigKey(package, d.key);
        for (const TextEntry& e : package.messages) given = given || e.key == d.key;
        if (given) continue;
        std::u32string text;
        decodeUtf8(d.text, text);
        // A logic_error and not an InputError: the table belongs to the program, so no change to
        // the manifest could cure this.
        if (!conversionProblem(d.key, text).empty()) throw std::logic_error("default message breaks its format");
        package.messages.push_back({d.key, toUtf16le(text)});
    }
}

// Keys 2002 and 2003 follow from the file list unless the manifest sets them.
void addFileKeys(const Context& ctx, const Json* countField, Package& package) {
    // Stays empty when there is neither an "extractCount" nor a file, and then key 2002 is not
    // written.
    std::optional<int64_t> count;
    if (countField) {
        // Numbers above the signed 64-bit range turn negative in the conversion, so the first
        // comparison refuses them too.
        if (!countField->is_number_integer() || countField->get<int64_t>() < 0 ||
            countField->get<int64_t>() > INT32_MAX)
            fail(ctx, "\"extractCount\" must be a non-negative integer");
        if (hasConfigKey(package, Key::fileCount))
            fail(ctx, "\"extractCount\" conflicts with config key 2002 (extractCount)");
        count = countField->get<int64_t>();
    }
    // Just counts the marked files without looking at their order; checkExtraction finds the cases
    // where order and count disagree.
    if (!package.files.empty() && !count)
        count = std::count_if(package.files.begin(), package.files.end(),
                              [](const EmbeddedFile& f) { return f.extract; });
    if (count && !hasConfigKey(package, Key::fileCount))
        package.config.push_back({Key::fileCount, std::to_string(*count)});
    // Each name is followed by the separator, the last one too, as in "a.txt;lib\\b.dll;". The
    // order is that of package.files, because the launcher matches names and stored files by
    // position.
    if (!package.files.empty() && !hasConfigKey(package, Key::fileNames)) {
        std::string names;
        for (const EmbeddedFile& f : package.files) names += f.storedName + AppendedFormat::listSeparator;
        checkLength(ctx, names.size(), AppendedFormat::maxValueUnits, "characters",
                    "generated file-name list (config key 2003)");
        package.config.push_back({Key::fileNames, std::move(names)});
    }
}

// The number as the launcher reads it (the C library's atoi: blanks, a sign,
// digits; anything else ends it), kept within 32 bits.
int64_t launcherInteger(const std::string& text) {
    size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) return 0;
    const bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    int64_t value = 0;
    // Capping at 2147483648 in each step keeps the next multiplication far from overflow.
    // "99999999999" ends at that cap and is returned as 2147483647; with a minus sign it gives
    // -2147483648. " 12abc" gives 12 and "abc" gives 0.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
    return negative ? -value : std::min<int64_t>(value, INT32_MAX);
}

// The launcher extracts, in order, the files named by the first N non-empty
// names of key 2003 (N from key 2002) and leaves the rest in the installer.
// Every file meant to be extracted must be among them, none marked
// "extract": false may be, and they must not outnumber the stored files
// (the launcher would read past them).
void checkExtraction(const Context& ctx, const Json* countField, bool namesGiven, const Package& package) {
    const TextEntry* countEntry = configEntry(package, Key::fileCount);
    const TextEntry* namesEntry = configEntry(package, Key::fileNames);
    // A missing count is 0, and with 0 or a negative value the loop below collects no names, so
    // nothing is extracted.
    const int64_t count = countEntry ? launcherInteger(countEntry->bytes) : 0;
    std::vector<std::string> names;
    if (namesEntry) {
        size_t start = 0;
        const std::string& list = namesEntry->bytes;
        // Empty names do not use up the count: "a;;b" with a count of 2 yields "a" and "b". If the
        // list runs out first, fewer names than the count are extracted, which is why the checks
        // below use names.size().
        while (start < list.size() && static_cast<int64_t>(names.size()) < count) {
            const size_t end = std::min(list.find(AppendedFormat::listSeparator, start), list.size());
            if (end > start) names.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    const size_t extracted = names.size();
    const std::string countText =
        countField   ? "\"extractCount\" " + std::to_string(count)
        : countEntry ? "config key 2002 (extractCount) " + jsonQuoted(windows1252ToUtf8(countEntry->bytes))
                     : "no config key 2002 (extractCount)";
    const std::string namesText =
        namesGiven ? ", " + std::to_string(extracted) + " names taken from config key 2003 (fileNames)" : "";
    const std::string rule = "the launcher extracts only the first " + std::to_string(extracted) + " of the " +
                             std::to_string(package.files.size()) + " stored files (" + countText + namesText + ")";
    // Comes before the loop over the files, which visits stored files alone and would not notice a
    // surplus name. Three names for two stored files fail here.
    if (extracted > package.files.size())
        fail(ctx, "config key 2003 (fileNames) with " + countText + " makes the launcher extract " +
                      std::to_string(extracted) + " files, but the installer stores only " +
                      std::to_string(package.files.size()) + ": it would read past them");
    // Counts the entries of the manifest's "files", which differs from i once the runtime archive
    // has been passed. In A, archive, B the last one has i = 2 but is reported as files[1].
    size_t listed = 0;
    for (size_t i = 0; i < package.files.size(); ++i) {
        const EmbeddedFile& f = package.files[i];
        const bool runtime = !f.runtimeDirectory.empty();
        const std::string what =
            runtime ? std::string("the runtime archive \"") + runtimeArchiveName + "\" of \"runtime\""
                    : "files[" + std::to_string(listed) + "] " + jsonQuoted(windows1252ToUtf8(f.storedName));
        if (!runtime) ++listed;
        // With two files to extract and a count of 1, the second has i = 1, which is not below 1,
        // so it is reported.
        if (f.extract && i >= extracted)
            fail(ctx, what + " would stay unextracted: " + rule +
                          (runtime ? "; the launcher unpacks a runtime only from an extracted \"jre.tar.gz\""
                                   : "; raise the count, or mark the file \"extract\": false if the Java side reads "
                                     "it from the installer"));
        // Also catches a wrong order when the count was generated: a kept file before an extracted
        // one gives a count of 1, and position 0 holds the kept file. Files to extract must
        // therefore be listed first.
        if (!f.extract && i < extracted)
            fail(ctx, what + " is marked \"extract\": false, but " + countText +
                          " extracts it (the launcher extracts the first files in order)" +
                          "; put the files to extract first, or lower the count");
        // Matters when the manifest sets key 2003 itself: the name at position i is applied to
        // stored file i, whatever that file is called in the package.
        if (runtime && i < extracted && foldCase(names[i]) != runtimeArchiveName)
            fail(ctx, "config key 2003 (fileNames) names the runtime archive " +
                          jsonQuoted(windows1252ToUtf8(names[i])) + " (position " + std::to_string(i + 1) + "); the launcher unpacks a runtime only from \"" +
                          runtimeArchiveName + "\"");
    }
}

// Without a product kind the launcher would not register the natives the
// Java installer needs; an installer is what the packer makes.
void addDefaultProductKind(Package& package) {
    // A value from the manifest wins, even an empty one, since the test is for the key and not for
    // its text.
    if (!hasConfigKey(package, Key::productKind)) package.config.push_back({Key::productKind, "i"});
}

}  // namespace

Package loadManifest(const std::string& path) {
    Context ctx;
    ctx.manifestPath = path;
    // Empty for a bare file name, and relative paths then resolve against the current directory.
    ctx.baseDirectory = fs::path(path).parent_path();
    const Json manifest = parseManifest(ctx);
    requireObject(ctx, manifest, "the manifest");
    allowOnlyFields(ctx, manifest, "the manifest",
                    {"$schema", "checksum", "width", "config", "messages", "languages", "files", "runtime", "extractCount",
                     "resources"});
    // "$schema" only tells editors where the schema is.
    if (const Json* schema = optionalField(manifest, "$schema")) requireString(ctx, *schema, "\"$schema\"");

    Package package;
    if (const Json* checksum = optionalField(manifest, "checksum")) {
        if (!checksum->is_boolean()) fail(ctx, "\"checksum\" must be true or false");
        package.checksum = checksum->get<bool>();
    }
    if (const Json* width = optionalField(manifest, "width")) {
        // The integer test is not redundant: 32.0 compares equal to 32 in the JSON library and
        // would otherwise pass.
        if (!width->is_number_integer() || (*width != 32 && *width != 64))
            fail(ctx, "\"width\" must be 32 or 64 (the processor width of the launcher and of the Java runtime it loads)");
        package.width = width->get<int>();
    }
    // Config comes first because the default messages, the product kind and the file keys each
    // check whether it already sets their key.
    if (const Json* config = optionalField(manifest, "config")) readConfig(ctx, *config, package);
    if (const Json* messages = optionalField(manifest, "messages"))
        package.messages = readMessages(ctx, *messages, "messages");
    addDefaultMessages(package);
    if (const Json* languages = optionalField(manifest, "languages")) readLanguages(ctx, *languages, package);
    if (const Json* files = optionalField(manifest, "files")) readFiles(ctx, *files, package);
    // Must follow "files", as it checks their names and picks its place among them.
    if (const Json* runtime = optionalField(manifest, "runtime")) readRuntime(ctx, *runtime, package);
    addDefaultProductKind(package);
    // Has to be noted before addFileKeys, which may add key 2003 itself; afterwards a generated
    // list would look like one from the manifest.
    const bool namesGiven = hasConfigKey(package, Key::fileNames);
    addFileKeys(ctx, optionalField(manifest, "extractCount"), package);
    // Runs after the file list and both keys are final, since it compares the three with each
    // other.
    checkExtraction(ctx, optionalField(manifest, "extractCount"), namesGiven, package);
    // The callback gives errors found there the same path prefix as all others, and ends the load
    // by throwing.
    if (const Json* resources = optionalField(manifest, "resources"))
        package.resources = readResourceOptions(*resources, ctx.baseDirectory, [&](const std::string& m) { fail(ctx, m); });
    return package;
}
