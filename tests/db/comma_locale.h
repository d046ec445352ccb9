#pragma once
// A locale whose decimal separator is a comma, entered for a test and left again, so that
// number texts can be shown not to follow the locale. The build generates de_DE.UTF-8 into
// TARIFA_COMMA_LOCALE_DIR, searched through LOCPATH, for machines that lack one.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>

namespace test_locale {

namespace detail {

// The first of the candidates whose C library number texts have a decimal comma.
inline std::optional<std::locale> firstWithADecimalComma() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "ru_RU.UTF-8", "fr_FR.UTF-8"}) {
        std::optional<std::locale> candidate;
        try {
            candidate.emplace(name);
        } catch (const std::runtime_error&) {
            continue;
        }
        std::locale::global(*candidate);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%g", 6.3);
        std::locale::global(std::locale::classic());
        if (std::string(buf) == "6,3") return candidate;
    }
    return std::nullopt;
}

// Looked for once in the process, among the system's locales first and only then, through
// LOCPATH, among the generated one: glibc's newlocale (2.36) loses the search path it builds
// from LOCPATH at every call, found or not (see tests/fuzz/lsan.supp).
inline const std::optional<std::locale>& commaLocale() {
    static const std::optional<std::locale> found = [] {
        std::optional<std::locale> system = firstWithADecimalComma();
#ifdef TARIFA_COMMA_LOCALE_DIR
        if (!system) {
            setenv("LOCPATH", TARIFA_COMMA_LOCALE_DIR, 0);
            return firstWithADecimalComma();
        }
#endif
        return system;
    }();
    return found;
}

}  // namespace detail

class CommaLocale {
public:
    void enter() {
        if (const std::optional<std::locale>& comma = detail::commaLocale()) {
            std::locale::global(*comma);
            entered_ = true;
            return;
        }
#ifdef TARIFA_COMMA_LOCALE_DIR
        FAIL() << "neither a system locale nor the generated one in " TARIFA_COMMA_LOCALE_DIR
                  " has a decimal comma";
#else
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
#endif
    }
    void leave() {
        if (entered_) std::locale::global(std::locale::classic());
        entered_ = false;
    }

private:
    bool entered_ = false;
};

// A table test that runs each case inside the comma locale.
template <typename Case>
class CommaLocaleTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { locale_.enter(); }
    void TearDown() override { locale_.leave(); }

private:
    CommaLocale locale_;
};

}  // namespace test_locale
