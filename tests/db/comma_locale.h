#pragma once
// A locale whose decimal separator is a comma, entered for a test and left again, so that
// number texts can be shown not to follow the locale. The build generates de_DE.UTF-8 into
// TARIFA_COMMA_LOCALE_DIR, searched through LOCPATH, for machines that lack it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <locale>
#include <stdexcept>
#include <string>

namespace test_locale {

class CommaLocale {
public:
    void enter() {
#ifdef TARIFA_COMMA_LOCALE_DIR
        setenv("LOCPATH", TARIFA_COMMA_LOCALE_DIR, 0);
#endif
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "ru_RU.UTF-8", "fr_FR.UTF-8"}) {
            try {
                std::locale::global(std::locale(name));
            } catch (const std::runtime_error&) {
                continue;
            }
            char buf[16];
            std::snprintf(buf, sizeof buf, "%g", 6.3);
            if (std::string(buf) == "6,3") {
                entered_ = true;
                return;
            }
        }
        std::locale::global(std::locale::classic());
#ifdef TARIFA_COMMA_LOCALE_DIR
        FAIL() << "the generated comma locale in " TARIFA_COMMA_LOCALE_DIR " cannot be entered";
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
