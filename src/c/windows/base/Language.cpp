/*
 * Turns a Windows language identifier into a Java locale tag and splits such tags into their
 * parts. selectLocaleTag takes the identifier from the regional format or the interface language,
 * as the command line decides, and hands it to localeTagFor, which searches the table at most
 * twice. The chosen tag is returned to the caller and not stored here.
 */
#include "base/Language.h"

#include <windows.h>

#include <cstring>

#include "base/DiagnosticLog.h"
#include "base/SystemLibrary.h"

namespace {

struct LocaleEntry {
    WORD id;
    const char* tag;
};

// Windows language identifiers to the Java runtime's locale tags (with its
// historical codes: "iw" Hebrew, "in" Indonesian, "no_NO_NY", "sr_CS").
// Ids below 0x400 are bare primary languages. Sorted by id.
constexpr LocaleEntry localeTable[] = {
    {0x0001, "ar"}, {0x0002, "bg"}, {0x0003, "ca"}, {0x0004, "zh"}, {0x0005, "cs"}, {0x0006, "da"},
    {0x0007, "de"}, {0x0008, "el"}, {0x0009, "en"}, {0x000A, "es"}, {0x000B, "fi"}, {0x000C, "fr"},
    {0x000D, "iw"}, {0x000E, "hu"}, {0x000F, "is"}, {0x0010, "it"}, {0x0011, "ja"}, {0x0012, "ko"},
    {0x0013, "nl"}, {0x0014, "no"}, {0x0015, "pl"}, {0x0016, "pt"}, {0x0017, "rm"}, {0x0018, "ro"},
    {0x0019, "ru"}, {0x001A, "sr"}, {0x001B, "sk"}, {0x001C, "sq"}, {0x001D, "sv"}, {0x001E, "th"},
    {0x001F, "tr"}, {0x0020, "ur"}, {0x0021, "in"}, {0x0022, "uk"}, {0x0023, "be"}, {0x0024, "sl"},
    {0x0025, "et"}, {0x0026, "lv"}, {0x0027, "lt"}, {0x0029, "fa"}, {0x002A, "vi"}, {0x002B, "hy"},
    {0x002C, "az"}, {0x002D, "eu"}, {0x002F, "mk"}, {0x0031, "ts"}, {0x0032, "tn"}, {0x0034, "xh"},
    {0x0035, "zu"}, {0x0036, "af"}, {0x0037, "ka"}, {0x0038, "fo"}, {0x0039, "hi"}, {0x003A, "mt"},
    {0x003C, "gd"}, {0x003D, "yi"}, {0x003E, "ms"}, {0x003F, "kk"}, {0x0040, "ky"}, {0x0041, "sw"},
    {0x0043, "uz"}, {0x0044, "tt"}, {0x0046, "pa"}, {0x0047, "gu"}, {0x0049, "ta"}, {0x004A, "te"},
    {0x004B, "kn"}, {0x004E, "mr"}, {0x004F, "sa"}, {0x0050, "mn"}, {0x0056, "gl"}, {0x0401, "ar_SA"},
    {0x0402, "bg_BG"}, {0x0403, "ca_ES"}, {0x0404, "zh_TW"}, {0x0405, "cs_CZ"}, {0x0406, "da_DK"},
    {0x0407, "de_DE"}, {0x0408, "el_GR"}, {0x0409, "en_US"}, {0x040A, "es_ES"}, {0x040B, "fi_FI"},
    {0x040C, "fr_FR"}, {0x040D, "iw_IL"}, {0x040E, "hu_HU"}, {0x040F, "is_IS"}, {0x0410, "it_IT"},
    {0x0411, "ja_JP"}, {0x0412, "ko_KR"}, {0x0413, "nl_NL"}, {0x0414, "no_NO"}, {0x0415, "pl_PL"},
    {0x0416, "pt_BR"}, {0x0417, "rm_CH"}, {0x0418, "ro_RO"}, {0x0419, "ru_RU"}, {0x041A, "hr_HR"},
    {0x041B, "sk_SK"}, {0x041C, "sq_AL"}, {0x041D, "sv_SE"}, {0x041E, "th_TH"}, {0x041F, "tr_TR"},
    {0x0420, "ur_PK"}, {0x0421, "in_ID"}, {0x0422, "uk_UA"}, {0x0423, "be_BY"}, {0x0424, "sl_SI"},
    {0x0425, "et_EE"}, {0x0426, "lv_LV"}, {0x0427, "lt_LT"}, {0x0429, "fa_IR"}, {0x042A, "vi_VN"},
    {0x042B, "hy_AM"}, {0x042C, "az_AZ"}, {0x042D, "eu_ES"}, {0x042F, "mk_MK"}, {0x0431, "ts"},
    {0x0432, "tn_BW"}, {0x0434, "xh"}, {0x0435, "zu"}, {0x0436, "af_ZA"}, {0x0437, "ka_GE"},
    {0x0438, "fo_FO"}, {0x0439, "hi_IN"}, {0x043A, "mt_MT"}, {0x043C, "gd_GB"}, {0x043D, "yi"},
    {0x043E, "ms_MY"}, {0x043F, "kk_KZ"}, {0x0440, "ky_KG"}, {0x0441, "sw_KE"}, {0x0443, "uz_UZ"},
    {0x0444, "tt"}, {0x0446, "pa_IN"}, {0x0447, "gu_IN"}, {0x0449, "ta_IN"}, {0x044A, "te_IN"},
    {0x044B, "kn_IN"}, {0x044E, "mr_IN"}, {0x044F, "sa_IN"}, {0x0450, "mn_MN"}, {0x0456, "gl_ES"},
    {0x0801, "ar_IQ"}, {0x0804, "zh_CN"}, {0x0807, "de_CH"}, {0x0809, "en_GB"}, {0x080A, "es_MX"},
    {0x080C, "fr_BE"}, {0x0810, "it_CH"}, {0x0812, "ko_KR"}, {0x0813, "nl_BE"}, {0x0814, "no_NO_NY"},
    {0x0816, "pt_PT"}, {0x0818, "ro_MD"}, {0x0819, "ru_MD"}, {0x081A, "sr_CS"}, {0x081D, "sv_FI"},
    {0x082C, "az_AZ"}, {0x083C, "ga_IE"}, {0x083E, "ms_BN"}, {0x0843, "uz_UZ"}, {0x0C01, "ar_EG"},
    {0x0C04, "zh_HK"}, {0x0C07, "de_AT"}, {0x0C09, "en_AU"}, {0x0C0A, "es_ES"}, {0x0C0C, "fr_CA"},
    {0x0C1A, "sr_CS"}, {0x1001, "ar_LY"}, {0x1004, "zh_SG"}, {0x1007, "de_LU"}, {0x1009, "en_CA"},
    {0x100A, "es_GT"}, {0x100C, "fr_CH"}, {0x1401, "ar_DZ"}, {0x1404, "zh_MO"}, {0x1407, "de_LI"},
    {0x1409, "en_NZ"}, {0x140A, "es_CR"}, {0x140C, "fr_LU"}, {0x1801, "ar_MA"}, {0x1809, "en_IE"},
    {0x180A, "es_PA"}, {0x180C, "fr_MC"}, {0x1C01, "ar_TN"}, {0x1C09, "en_ZA"}, {0x1C0A, "es_DO"},
    {0x2001, "ar_OM"}, {0x2009, "en_JM"}, {0x200A, "es_VE"}, {0x2401, "ar_YE"}, {0x2409, "en"},
    {0x240A, "es_CO"}, {0x2801, "ar_SY"}, {0x2809, "en_BZ"}, {0x280A, "es_PE"}, {0x2C01, "ar_JO"},
    {0x2C09, "en_TT"}, {0x2C0A, "es_AR"}, {0x3001, "ar_LB"}, {0x3009, "en_ZW"}, {0x300A, "es_EC"},
    {0x3401, "ar_KW"}, {0x3409, "en_PH"}, {0x340A, "es_CL"}, {0x3801, "ar_AE"}, {0x380A, "es_UY"},
    {0x3C01, "ar_BH"}, {0x3C0A, "es_PY"}, {0x4001, "ar_QA"}, {0x400A, "es_BO"}, {0x440A, "es_SV"},
    {0x480A, "es_HN"}, {0x4C0A, "es_NI"}, {0x500A, "es_PR"},
};

// Linear search for the exact id. nullptr tells localeTagFor to try a wider match; if an id were
// entered twice, the first entry would win.
const char* findTag(WORD id) {
    for (const LocaleEntry& e : localeTable)
        if (e.id == id) return e.tag;
    return nullptr;
}

}  // namespace

std::string localeTagFor(WORD languageId) {
    const char* tag = findTag(languageId);
    // The low ten bits of a language identifier are its primary language, the bits above them the
    // regional variant. 0x1C0C is not in the table, so masking gives 0x000C and the tag "fr"; an
    // id that matches neither way, such as 0, ends as "en".
    if (!tag) tag = findTag(languageId & 0x3FF);
    return tag ? tag : "en";
}

// Looked up by name in kernel32.dll and tested before the call; when it is absent, selectLocaleTag
// stays with the regional format.
const SystemFunction<LANGID(WINAPI*)()> uiLanguage{L"kernel32.dll", "GetUserDefaultUILanguage"};

std::string selectLocaleTag(const ArgumentList& arguments) {
    // Start from the regional format, which also remains the answer when the interface language
    // cannot be asked for below.
    WORD id = LOWORD(GetUserDefaultLCID());
    static const std::wstring option = L"-Dsun.locale.formatasdefault=";
    bool formatAsDefault = false;
    for (const std::wstring& arg : arguments) {
        // Later arguments override earlier ones: the option with "true" followed by the option
        // with "false" ends as false, as does any value other than exactly "true". Arguments
        // without this prefix change nothing.
        if (arg == option + L"true")
            formatAsDefault = true;
        else if (arg.compare(0, option.size(), option) == 0)
            formatAsDefault = false;
    }
    logInfo(L"sun.locale.formatasdefault is %S", formatAsDefault ? "true" : "false");
    // Without the option the interface language replaces the regional one: a German interface
    // (0x0407) with Swiss formats (0x0807) gives "de_DE", and with the option "de_CH".
    if (!formatAsDefault) {
        if (uiLanguage) id = uiLanguage();
    }
    std::string tag = localeTagFor(id);
    logInfo(L"language/country is %S", tag.c_str());
    return tag;
}

// Every tag in the table starts with a two-letter language, so the first two characters suffice;
// "no_NO_NY" gives "no".
std::string languageCodeOf(const std::string& tag) { return tag.substr(0, 2); }

// Five characters mean language, underscore and country: "de_CH" gives "CH", while "de" gives an
// empty string.
std::string countryCodeOf(const std::string& tag) { return tag.size() == 5 ? tag.substr(3, 2) : std::string(); }
